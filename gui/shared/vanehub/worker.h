#pragma once
// The base of the console workers (one class per console protocol) and the process-wide
// table of worker classes by display type that the plug-ins fill while they load.

#include "gui/shared/vanehub/remotedisplayinfo.h"
#include "vanehub/vanehub_export.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

namespace RemoteAccess {

class Display;
class UsbManager;

// Speaks one console protocol. Made parentless by the manager's _createWorker, owned by
// its RemoteClient, which gives it its data with setInfo and drives it with the
// openConnection/closeConnection signals (a concrete worker connects them to its own
// slots in its constructor). GUI thread only.
class VANEHUB_EXPORT Worker : public QObject
{
    Q_OBJECT

public:
    explicit Worker(QObject* parent = nullptr);
    ~Worker() override;

    // The display views see this console through; the caller owns it.
    virtual Display* createDisplay() = 0;
    virtual UsbManager* usbManager();
    virtual bool canRedirectUsb();

    void setInfo(RemoteDisplayInfo info);
    const RemoteDisplayInfo& info() const { return _info; }

Q_SIGNALS:
    void connectionEnded();
    void connectionError(QString message);
    void canRedirectUsbChanged();
    void spiceAgentStatusChanged(bool present);
    // Commands from the owner.
    void openConnection();
    void closeConnection();

protected:
    RemoteDisplayInfo _info;
};

struct RegisterRemoteWorkerInformation
{
    QMetaObject metaObject;
    bool needsOpenGl = false;
};

// A worker header defines one static registrar at namespace scope: its initialiser, run
// while the plug-in loads, is the only call into the table (RemoteManager::_registerWorker).
struct VANEHUB_EXPORT WorkerRegistrar
{
    WorkerRegistrar(RemoteDisplayType type, const RegisterRemoteWorkerInformation& info);
};

} // namespace RemoteAccess
