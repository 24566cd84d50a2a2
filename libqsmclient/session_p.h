#pragma once
// The session's loaded state: every remote handle and manager it owns.

#include "libqsmclient/qsmclientfwd.h"

#include "common/catalogimporterProxies.h"
#include "common/customresourcemanagerProxies.h"
#include "common/entitycatalogProxies.h"
#include "common/entrymakerProxies.h"
#include "common/entrypropertiesmanagerProxies.h"
#include "common/isomanagerProxies.h"
#include "common/jobmanagerProxies.h"
#include "common/macaddressmanagerProxies.h"
#include "common/masterProxies.h"
#include "common/topogatemanagerProxies.h"
#include "common/topologycatalogProxies.h"
#include "common/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "strovex/accessrightsProxies.h"
#include "strovex/hsetmanagerProxies.h"
#include "strovex/sessionManager.h"
#include "strovex/sessionManagerProxies.h"
#include "strovex/usermanagerProxies.h"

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
    Strovex::SessionInfo sessionInformation;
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
