#pragma once
// The root of the client object model: the connected session and its eighteen loading
// tasks, owner of every remote handle and manager of the client.

#include "libqsmclient/session/cutwork.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QEventLoop;

namespace Ice {
class ObjectAdapter;
class Communicator;
} // namespace Ice

namespace QsmClient {

// Process-wide singleton created over a connected framework session. `load` runs the
// eighteen loading tasks one after the other in a nested event loop (user input is
// processed meanwhile) and reports progress with stepInfo/subInfo; the master's handles
// that tasks 1 to 16 take are all asked for at once as the loading starts. Afterwards every
// client object reaches the managers through instance(). GUI thread only.
class QSMCLIENT_EXPORT Session : public QObject
{
    Q_OBJECT

public:
    static constexpr int NB_TASKS = 18;

    static Session* instance();
    // The first call creates the session over `sessionHelper`; later calls return it
    // unchanged.
    static Session* create(QSharedPointer<Strovex::SessionHelper> sessionHelper, QObject* parent = nullptr);
    // Runs the loading; true only when it completed and the session is connected. False
    // without a session, after an abort, a lost connection or a quit while loading.
    static bool load();
    // Ends a running loading at once (abortEnded once, load() false); returns the session.
    static Session* abortCreation();

    ~Session() override;

    std::shared_ptr<Ice::ObjectAdapter> adapter() const;
    std::shared_ptr<Ice::Communicator> communicator() const;
    std::shared_ptr<Strovex::User> user() const;
    QString userName() const;
    Strovex::SessionInfo sessionInformation();
    // The master's address as this client reaches it (the session information's
    // `localAddress`), for the GUI, which stays free of Ice types.
    QString masterAddress() const;
    QString getMasterName() const;
    // The router's address as the user gave it ("127.0.0.1:4063").
    QString serverAddress() const;

    // Work that the lost connection cut short; filled as the loss is handled, before
    // disconnected().
    QList<CutWork> workCutByLoss() const { return _cutByLoss; }

    CatalogImporter* catalogImporter();
    EntityEntryCatalog* entityEntryCatalog();
    EntryPropertiesManager* entryPropertiesManager();
    JobManager* jobManager();
    MacAddressManager* macAddressManager();
    TopologyManager* topologyManager();
    TopologyEntryCatalog* topologyEntryCatalog();
    PlatformMonitor* platformMonitor() const;
    UserManager* userManager();
    HSetManager* hSetManager();
    ACLManager* aclManager();
    ResourceManager* resourceManager();
    IsoManager* isoManager();
    EntryMaker* entryMaker();
    LockableObjectManager* lockableObjectManager() const;
    TopoGateManager* topoGateManager();

    QMap<QString, QString> entityCatalogStorageMap();
    QMap<QString, QString> topologyCatalogStorageMap();

    bool connected() const { return _connected; }
    bool aborted() const { return _aborted; }

    // Emits subInfo while loading; nothing once connected.
    void sendSubInfo(const QString& info, int level);
    // Logs out: disconnecting() first, then the framework session ends and disconnected()
    // follows once every manager and handle is released.
    void disconnectSession();

    // The master's nodes that can host `entry`, by name; nothing when the session has no
    // master any more. Failures are logged and the callback is not called.
    void getEntryNodeInfoMap(const std::shared_ptr<Qsm::EntityEntry>& entry,
                             std::function<void(QMap<QString, std::shared_ptr<Qsm::NodeInfoPrx>>)> callback);
    // The same; a failure (logged) or a missing master reaches `failed`.
    void getEntryNodeInfoMap(const std::shared_ptr<Qsm::EntityEntry>& entry,
                             std::function<void(QMap<QString, std::shared_ptr<Qsm::NodeInfoPrx>>)> callback,
                             std::function<void(std::exception_ptr)> failed);

Q_SIGNALS:
    void loaded();
    void stepInfo(QString step, QString info);
    void subInfo(QString info, int level);
    void disconnected();
    void disconnecting();
    void abortEnded();

protected Q_SLOTS:
    void _remoteMethodFailedSlot(std::exception_ptr exception);
    void _loadSessionInfoSlot(Strovex::SessionInfo sessionInformation);
    void _loadHSetManagerPrxSlot(std::shared_ptr<Strovex::HSetManagerPrx> hSetManagerPrx);
    void _loadACLManagerPrxSlot(std::shared_ptr<Strovex::ACLManagerPrx> aclManagerPrx);
    void _loadUserManagerPrxSlot(std::shared_ptr<Strovex::UserManagerPrx> userManagerPrx);
    void _loadAuthManagerPrxSlot(std::shared_ptr<Strovex::AuthManagerPrx> authManagerPrx);
    void _loadSessionManagerPrxSlot(std::shared_ptr<Strovex::SessionManagerPrx> sessionManagerPrx);
    void _loadCatalogImporterPrxSlot(std::shared_ptr<Qsm::CatalogImporterPrx> catalogImporterPrx);
    void _loadEntityCatalogPrxSlot(std::shared_ptr<Qsm::EntityCatalogPrx> entityCatalogPrx);
    void _loadEntryPropertiesManagerPrxSlot(std::shared_ptr<Qsm::EntryPropertiesManagerPrx> entryPropertiesManagerPrx);
    void _loadJobManagerPrxSlot(std::shared_ptr<Qsm::JobManagerPrx> jobManagerPrx);
    void _loadMacAddressManagerPrxSlot(std::shared_ptr<Qsm::MacAddressManagerPrx> macAddressManagerPrx);
    void _loadTopologyCatalogPrxSlot(std::shared_ptr<Qsm::TopologyCatalogPrx> topologyCatalogPrx);
    void _loadTopologyManagerPrxSlot(std::shared_ptr<Qsm::TopologyManagerPrx> topologyManagerPrx);
    void _loadResourceManagerPrxSlot(std::shared_ptr<Qsm::CustomResourceManagerPrx> managerPrx);
    void _loadIsoManagerPrxSlot(std::shared_ptr<Qsm::IsoManagerPrx> managerPrx);
    void _loadEntryMakerPrxSlot(std::shared_ptr<Qsm::EntryMakerPrx> makerPrx);
    void _loadTopoGateManagerPrxSlot(std::shared_ptr<Qsm::TopoGateManagerPrx> topoGateManagerPrx);
    void _loadEntityCatalogGetFileStoragesSlot(QMap<QString, QString> entityFileStorageMap);
    void _loadTopologyCatalogGetFileStoragesSlot(QMap<QString, QString> topologyFileStorageMap);
    void _sendTaskInfo(QString strStep, QString strInfo = QString());
    void _callEnded();
    void _loadEntityEntryCatalogSlot();
    void _disconnectedSlot();

public Q_SLOTS:
    QSharedPointer<Strovex::SessionHelper> sessionHelper();

private:
    explicit Session(QObject* parent);

    // One row of the task table (session.cpp).
    struct LoadingStep;
    static const LoadingStep& _step(int task);

    void _load();
    void _checkLoading();
    void _startTask(int task);
    // Asks the master for every task's handle at once; each answer waits for its task.
    void _askHandles();
    // The answer (or failure) of task `task`'s handle: delivered now when the task waits
    // for it, else kept until it starts.
    void _answered(int task, std::function<void()> deliver);
    void _takeAnswer(int task);
    void _init();
    void _loadUserManager();
    void _loadEntityEntryCatalog();
    // Ends the running loading: the nested loop exits with `code`.
    void _endLoading(int code);
    // A task whose reply carried no object: logged, and the task ends.
    void _taskFailed(const QString& why);
    template<class Handle, class Prx>
    bool _buildHandle(Handle& handle, const std::shared_ptr<Prx>& prx, const char* what);

    SessionPrivate* d;
    bool _connected = false;
    QEventLoop* _eventLoop = nullptr;
    int _taskIndex = 0;
    bool _aborted = false;
    // Loading is over without completing (aborted or torn down): task ends are ignored.
    bool _loadingOver = false;
    bool _loadingStarted = false;
    bool _abortEnded = false;
    bool _tornDown = false;
    QList<CutWork> _cutByLoss;

    static Session* _singleton;
};

} // namespace QsmClient
