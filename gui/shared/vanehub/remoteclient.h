#pragma once
// One open console: its worker, its display and its connection data.

#include "gui/shared/vanehub/remotedisplayinfo.h"

#include <QImage>
#include <QObject>
#include <QPointer>

namespace RemoteAccess {

class Display;
class UsbManager;
class Worker;

// Made by the RemoteManager, which owns it. The worker comes from the worker table at
// construction (null when no worker serves the type: the client then stays inert). The
// destructor deletes the display at once and the worker through the event loop.
class RemoteClient : public QObject
{
    Q_OBJECT

public:
    explicit RemoteClient(RemoteDisplayInfo info, QObject* parent = nullptr);
    ~RemoteClient() override;

    // Starts the worker's connection, then keeps the display it makes.
    void openConnection();
    // Asks the worker to end; its end comes back as connectionEnded(id).
    void closeConnection();

    qint64 id() const { return _id; }
    void setId(qint64 id) { _id = id; }
    Display* display() const { return _display; }
    RemoteDisplayInfo info() const { return _info; }
    QImage getScreenShot() const;
    UsbManager* usbManager() const;
    bool canRedirectUsb() const;
    Worker* worker() const { return _worker; }

Q_SIGNALS:
    void connectionEnded(qint64 id);
    void connectionError(qint64 id, QString message);
    void canRedirectUsbChanged();
    void spiceAgentStatusChanged(bool present);

public Q_SLOTS:
    void connectionEnd();
    void connectionErrorSlot(QString message);

private:
    Display* _display = nullptr;
    RemoteDisplayInfo _info;
    QPointer<Worker> _worker;
    qint64 _id = 0;
};

} // namespace RemoteAccess
