#pragma once
// The session's loaded state: every remote handle and manager it owns.

#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/qsmclientfwd.h"

#include "common/slice/catalogs/catalogimporterProxies.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/catalogs/entrymakerProxies.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/jobs/jobmanagerProxies.h"
#include "common/slice/services/customresourcemanagerProxies.h"
#include "common/slice/services/entrypropertiesmanagerProxies.h"
#include "common/slice/services/isomanagerProxies.h"
#include "common/slice/services/macaddressmanagerProxies.h"
#include "common/slice/services/masterProxies.h"
#include "common/slice/topology/topogatemanagerProxies.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "strovex/slice/accessrightsProxies.h"
#include "strovex/slice/hsetmanagerProxies.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/sessionManagerProxies.h"
#include "strovex/slice/usermanagerProxies.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>

namespace QsmClient {

class SessionPrivate
{
public:
    SessionPrivate();
    virtual ~SessionPrivate();

    // Deletes the managers (later: one of them may be waiting lower on the stack),
    // destroys the Qt proxies of the handles and empties the storage maps.
    void clear();

    QSharedPointer<Strovex::SessionHelper> sessionHelper;
    SessionManagerHandle sessionManagerPrx;
    Strovex::SessionInfo sessionInformation{};
    UserManagerHandle userManagerPrx;
    std::shared_ptr<Strovex::AuthManagerPrx> authManagerPrx;
    HSetManagerHandle hSetManagerPrx;
    ACLManagerHandle aclManagerPrx;
    MasterHandle masterPrx;
    CatalogImporterHandle catalogImporterPrx;
    EntityCatalogHandle entityCatalogPrx;
    EntryPropertiesManagerHandle entryPropertiesManagerPrx;
    JobManagerHandle jobManagerPrx;
    MacAddressManagerHandle macAddressManagerPrx;
    TopologyCatalogHandle topologyCatalogPrx;
    TopologyManagerHandle topologyManagerPrx;
    ResourceManagerHandle resourceManagerPrx;
    IsoManagerHandle isoManagerPrx;
    EntryMakerHandle entryMakerPrx;
    TopoGateManagerHandle topoGateManagerPrx;
    // Handles' answers that came before their task, and the task waiting for its answer.
    detail::InOrder handleReplies;

    CatalogImporter* catalogImporter = nullptr;
    EntityEntryCatalog* entityEntryCatalog = nullptr;
    EntryPropertiesManager* entryPropertiesManager = nullptr;
    JobManager* jobManager = nullptr;
    MacAddressManager* macAddressManager = nullptr;
    PlatformMonitor* platformMonitor = nullptr;
    TopologyEntryCatalog* topologyEntryCatalog = nullptr;
    TopologyManager* topologyManager = nullptr;
    UserManager* userManager = nullptr;
    HSetManager* hSetManager = nullptr;
    ACLManager* aclManager = nullptr;
    ResourceManager* resourceManager = nullptr;
    IsoManager* isoManager = nullptr;
    EntryMaker* entryMaker = nullptr;
    LockableObjectManager* lockableObjectManager = nullptr;
    TopoGateManager* topoGateManager = nullptr;

    QMap<QString, QString> entityCatalogStorageMap;
    QMap<QString, QString> topologyCatalogStorageMap;
    int remote = 0;

private:
    void _deletePtr();
    void _clearPtr();
    void _clearProxies();
    void _destroyProxies();
};

} // namespace QsmClient
