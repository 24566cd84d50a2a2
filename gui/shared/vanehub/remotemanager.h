#pragma once
// The one registry of open consoles: fetches a machine's display record, creates the
// console's client and worker, makes its view and publishes a screenshot of every open
// console each second. Console ids are the entities' 64-bit ids.

#include "gui/shared/vanehub/remotedisplayinfo.h"
#include "gui/shared/vanehub/usbmanager.h"
#include "gui/shared/vanehub/worker.h"
#include "vanehub/vanehub_export.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;

namespace RemoteAccess {

class KeyboardEventFilter;
class RemoteClient;
class RemoteView;
class RemoteViewFactory;

// Created once by the main window (create, the window as parent). GUI thread only; the
// display record's fetch answers on the GUI thread too (the client model delivers every
// reply through the event loop).
class VANEHUB_EXPORT RemoteManager : public QObject
{
    Q_OBJECT

public:
    struct ContainingTopologyInfo
    {
        qint64 topologyId = 0;
        QString topologyName;
    };

    // Why a display record could not be fetched.
    struct FetchFailure
    {
        // The user lacks the right to the display.
        bool rightError = false;
        QString reason;
    };
    using FetchSuccess = std::function<void(const RemoteDisplayInfo&)>;
    using FetchError = std::function<void(const FetchFailure&)>;

    // What the manager needs of a machine to open its console; entityconsole.h builds it
    // from a client entity. `fetch` starts the asynchronous fetch and calls one of its
    // two callbacks later (or none: the manager's timeout ends the request then).
    struct ConsoleRequest
    {
        qint64 id = 0;
        QString shortName;
        // Qsm::Status: 3 started, 5 paused, 7 suspended by power management.
        int status = 0;
        std::function<void(FetchSuccess, FetchError)> fetch;
    };

    // Makes the singleton once. Without a main window, a `parent` that has the signal
    // sessionDisconnecting() stands for it.
    static void create(QObject* parent);
    static RemoteManager* instance();
    ~RemoteManager() override;

    // Requests the console of a started, paused or suspended machine; a machine whose
    // console is open or being opened gets needToChangeIndex instead.
    void newConnection(const ConsoleRequest& request, const ContainingTopologyInfo& topology);
    // Opens console `id` with a fetched record; false (and connectionError) when no
    // worker here serves its type.
    bool openConnection(qint64 id, RemoteDisplayInfo info);
    // Closes the console and opens it again with the same record.
    void reconnect(qint64 id);
    // Ends console `id`; cancels it while its record is being fetched.
    void closeConnection(qint64 id);
    bool hasClient(qint64 id) const;
    // True while console `id` is open: it has a client whose connection has not ended.
    bool isOpen(qint64 id) const;
    // True while the record of `id` is being fetched.
    bool isRequested(qint64 id) const;

    // Views, names and screenshots.
    RemoteView* createRemoteView(qint64 id);
    // Null once the GUI destroyed the view.
    RemoteView* getRemoteView(qint64 id) const;
    RemoteDisplayInfo remoteDisplayInfo(qint64 id) const;
    QImage screenshot(qint64 id) const;
    QString getShortNameById(qint64 id) const;
    QPair<QString, QString> getShortNameWithTopologyById(qint64 id) const;
    bool updateShortname(qint64 id, const QString& name);
    void updateTopologyName(qint64 topologyId, const QString& name);
    // USB redirection: a SPICE console whose worker has a redirection channel.
    bool canRedirectUsb(qint64 id) const;
    // Null when `id` is not open or its worker redirects no USB.
    UsbManager* usbManager(qint64 id) const;
    // Another open console that holds `device` redirected, or -1. Nothing takes a device
    // from one console for another: callers offer only devices no one holds.
    qint64 usbDeviceConnected(UsbDevice device, qint64 id) const;

    // How long a display record's fetch may take before it fails (30 s).
    void setFetchTimeout(int milliseconds) { _fetchTimeoutMs = milliseconds; }

Q_SIGNALS:
    void connectionOpened(qint64 id);
    void connectionEnded(qint64 id);
    void connectionError(qint64 id, QString message);
    void screenshotChanged(qint64 id, QImage image);
    void needToChangeIndex(qint64 id);
    void nameChanged(qint64 id);
    void usbDeviceReset(qint64 id, bool deviceConnected);
    void canRedirectUsbChanged(qint64 id);
    void spiceAgentStatusChanged(qint64 id, bool present);
    // Console `id`'s view took the keyboard (its keys, shortcuts included, go to the
    // guest) or gave it back.
    void keyboardHeld(qint64 id, bool held);

public Q_SLOTS:
    void remoteViewClosedSlot(qint64 id);

private Q_SLOTS:
    void _timerOut();
    void _usbDevicesResetSlot(qint64 id);
    void _canRedirectUsbChangedSlot(qint64 id);
    void _closeAllConnections();

private:
    // The worker table: filled by the plug-ins' registrars (and the tests), read by the
    // clients.
    friend struct WorkerRegistrar;
    friend class RemoteClient;
    friend class RemoteManagerTest;

    explicit RemoteManager(QObject* parent);

    // The worker table (filled while the plug-ins load).
    static void _registerWorker(RemoteDisplayType type, RegisterRemoteWorkerInformation info);
    static bool _canHandle(RemoteDisplayType type);
    // A parentless worker of the class registered for info.type, with empty data.
    static Worker* _createWorker(const RemoteDisplayInfo& info);

    bool _createClient(qint64 id, const RemoteDisplayInfo& info);
    void _clientEnded(RemoteClient* client);
    void _fetchSucceeded(qint64 id, quint64 generation, const RemoteDisplayInfo& info);
    void _fetchFailed(qint64 id, quint64 generation, const FetchFailure& failure);
    // A client taken out of the table: closed, freed once its end has come.
    void _retire(RemoteClient* client, bool announceEnd);

    RemoteViewFactory* _remoteViewFactory = nullptr;
    KeyboardEventFilter* _keyboardEventFilter = nullptr;
    QHash<qint64, QPointer<RemoteView>> _remoteViews;
    QHash<qint64, RemoteClient*> _clients;
    QList<QPointer<RemoteClient>> _retired;
    QHash<qint64, QPair<QString, ContainingTopologyInfo>> _names;
    // Fetches in flight: id to the generation of the request (a late or cancelled
    // answer carries an older one).
    QHash<qint64, quint64> _requests;
    quint64 _generation = 0;
    int _fetchTimeoutMs = 30000;
    QTimer* _timer = nullptr;

    static RemoteManager* _instance;
};

} // namespace RemoteAccess
