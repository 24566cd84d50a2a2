#include "platform/standin/core/masteri.h"

#include "platform/master/masterservice.h"
#include "platform/standin/core/callgate.h"
#include "platform/standin/core/controli.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/entity/entityi.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/topology/topogatemanager.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/callerlog.h"

#include <QFileInfo>
#include <QSettings>

#include <climits>
#include <cstdio>
#include <type_traits>

namespace Standin {

namespace {

// Flushed at once because stdout is usually block-buffered when piped, and a process waiting for
// the line would not see it in time.
void announce(const std::string& line)
{
    std::fprintf(stdout, "corvanel-master: %s\n", line.c_str());
    std::fflush(stdout);
}

// Walks the tree depth first, a parent's name ahead of its children's. A right without a name adds
// nothing itself, but its sub-rights are still visited.
void collectRightNames(const QList<Qsm::Rights::Right>& rights, QStringList& names)
{
    for (const auto& right : rights) {
        if (!right.name.isEmpty())
            names << right.name;
        collectRightNames(right.subRights, names);
    }
}

// The rights of the three kinds of catalog item.
QStringList catalogRightNames()
{
    // The trees may share names, so the list can hold duplicates; both callers remove them after
    // adding their own names.
    QStringList names;
    collectRightNames(Qsm::Rights::entityEntryTree, names);
    collectRightNames(Qsm::Rights::folderTree, names);
    collectRightNames(Qsm::Rights::topologyEntryTree, names);
    return names;
}

bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

} // namespace

MasterI::MasterI() = default;

MasterI::~MasterI() = default;

bool MasterI::_init()
{
    if (!Strovex::MasterI::_init())
        return false;

    QSettings settings(Strovex::instance()->configFileName(), QSettings::IniFormat);
    // The codec has to be set before the first value is read, or non-ASCII paths in the file would
    // be decoded wrongly.
    settings.setIniCodec("UTF-8");
    QString root = settings.value(QStringLiteral("Standin/storageRoot")).toString();
    // Without a setting the files go beside the database: /data/master.db gives /data/standin.
    if (root.isEmpty())
        root = QFileInfo(_getDatabaseName()).absolutePath() + QStringLiteral("/standin");
    _setStorageRoot(root);
    raiseIdBase(settings.value(QStringLiteral("Standin/idBase"), 0).toLongLong());
    _setKeepState(settings.value(QStringLiteral("Standin/keepState"), false).toBool());
    bool sized = false;
    const qint64 isoMb = settings.value(QStringLiteral("Standin/maxIsoUploadMB")).toLongLong(&sized);
    // `sized` is false for a missing or non-numeric value, and the limit already in services()
    // then stays. A setting of 2 gives 2097152 bytes.
    if (sized && isoMb > 0)
        services().maxIsoUploadBytes = isoMb * 1024 * 1024;
    // Reads one positive limit, leaving `bound` untouched when the value is missing, not a number,
    // or not above 0. The value is capped at INT_MAX before the multiplication, which is done in
    // qint64, so even the largest unit, 1024 * 1024, cannot overflow it. The result is then cast
    // to the type of the field passed in; a maxBackgroundKB of 512 becomes 524288.
    const auto readBound = [&settings](const char* key, qint64 unit, auto& bound) {
        bool ok = false;
        const qint64 value = settings.value(QLatin1String("Standin/") + QLatin1String(key)).toLongLong(&ok);
        if (ok && value > 0)
            bound = std::remove_reference_t<decltype(bound)>(qMin<qint64>(value, INT_MAX) * unit);
    };
    readBound("maxCustomResourceKB", 1024, services().maxCustomResourceBytes);
    readBound("maxCustomResources", 1, services().maxCustomResources);
    readBound("maxCustomResourcesMB", 1024 * 1024, services().maxCustomResourcesTotalBytes);
    readBound("maxBackgroundKB", 1024, services().maxBackgroundBytes);
    readBound("maxImportListKB", 1024, services().maxImportListBytes);
    // The capture pace: tests run fast captures, benchmarks large ones.
    EntityTimings timings = entityTimings();
    const int tickMs = settings.value(QStringLiteral("Standin/captureTickMs")).toInt();
    const int perTick = settings.value(QStringLiteral("Standin/capturePacketsPerTick")).toInt();
    // toInt() gives 0 for a missing or unreadable value, so such a setting keeps the current
    // timing.
    if (tickMs > 0)
        timings.captureTickMs = tickMs;
    if (perTick > 0)
        timings.packetsPerTick = perTick;
    // `timings` is a copy; the changes take effect only through this call.
    setEntityTimings(timings);
    _setAdapter(adapter(), transferAdapter());
    settings.beginGroup(QStringLiteral("Strovex"));
    services().realNodes = settings.beginReadArray(QStringLiteral("authorizedNodes")) > 0;
    settings.endArray();
    settings.endGroup();

    // Comes ahead of the areas, so a control channel that cannot be opened stops the start before
    // they are initialised.
    if (!_startControl())
        return false;

    // Needs everything above: the areas start with the storage root, limits, timings and adapters
    // already set.
    initAreas();

    // The master and the framework's own objects answer behind the call log as well.
    const auto self = Strovex::MasterI::instance();
    // The gate shares ownership of its servant, so it takes the shared pointer from instance().
    // When the process's instance is another object, this one is not put behind a gate.
    if (self.get() == this) {
        // An Ice adapter refuses to add an identity already in use, so the direct registration is
        // removed first. That there was none is no error.
        try {
            adapter()->remove(getIdentity());
        } catch (const Ice::NotRegisteredException&) {
        }
        adapter()->add(std::make_shared<CallGate>(self, "master"), getIdentity());
        _remember(QStringLiteral("master"), self);
    }
    for (const QString& name : {QStringLiteral("userManager"), QStringLiteral("SessionManager"),
                                QStringLiteral("HSetManager"), QStringLiteral("ACLManager")}) {
        const Ice::Identity identity = Ice::stringToIdentity(name.toStdString());
        // A name without a registered servant is skipped. For the others the gate takes over the
        // same identity, so proxies that clients hold stay valid.
        if (auto servant = adapter()->find(identity)) {
            adapter()->remove(identity);
            adapter()->add(std::make_shared<CallGate>(servant, name.toStdString()), identity);
            // Its signals are the servant's, not the log's wrapper's.
            _remember(name, Strovex::servantBehindNaming(servant));
        }
    }
    return true;
}

void MasterI::_release()
{
    // Null when no control channel was configured. destroy() waits for requests still running on
    // the adapter, so no ControlI call is in progress while releaseAll() runs.
    if (_controlAdapter)
        _controlAdapter->destroy();
    _controlAdapter.reset();
    releaseAll();
}

// Sessions all share the object name "session", so the log does not tell them apart by name.
std::shared_ptr<Ice::Object> MasterI::_sessionServant(const std::shared_ptr<Ice::Object>& session)
{
    return std::make_shared<CallGate>(session, "session");
}

bool MasterI::_startControl()
{
    const auto properties = communicator()->getProperties();
    // It hands out other clients' calls and changes what every client sees: tests ask
    // for it, a deployed master has none.
    const std::string endpoints = properties->getProperty("StandinControl.Endpoints");
    // Having no endpoints counts as success: _init() goes on without a control channel.
    if (endpoints.empty())
        return true;
    // Opening the endpoints can fail, for example on a port in use; the false returned below then
    // makes _init() fail too.
    try {
        _controlAdapter = communicator()->createObjectAdapterWithEndpoints("StandinControl", endpoints);
    } catch (const Ice::Exception& error) {
        std::fprintf(stderr, "corvanel-master: cannot open the stand-in's control channel on \"%s\": %s\n",
                     endpoints.c_str(), error.what());
        return false;
    }
    // The control channel changes what every client sees: loopback only.
    for (const auto& endpoint : _controlAdapter->getEndpoints()) {
        // An endpoint whose info is not directly an IPEndpointInfo gives null here and is refused
        // as well. One such endpoint among several refuses the whole channel.
        const auto ip = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(endpoint->getInfo());
        if (!ip || !isLoopbackHost(ip->host)) {
            std::fprintf(stderr, "corvanel-master: the stand-in's control channel must be on loopback, not \"%s\"\n",
                         endpoint->toString().c_str());
            // The adapter has not been activated yet, so no request was dispatched on the refused
            // endpoint.
            _controlAdapter->destroy();
            _controlAdapter = nullptr;
            return false;
        }
    }
    // Added before activate(), so the first request already finds the servant.
    _controlAdapter->add(std::make_shared<ControlI>(), Ice::Identity{"standin-control", ""});
    _controlAdapter->activate();
    // The adapter reports the port it really bound, so with port 0 configured this line tells a
    // reader which one to use.
    announce("control on " + _controlAdapter->getEndpoints().front()->toString());
    return true;
}

void MasterI::_registerACLTargetTypes()
{
    Strovex::MasterI::_registerACLTargetTypes();
    const auto acl = aclManager();
    acl->registerACLTargetType(QString::fromStdString(Qsm::Folder::ice_staticId()), ACL_TARGET_FOLDER);
    acl->registerACLTargetType(QString::fromStdString(Qsm::Entry::ice_staticId()), ACL_TARGET_ENTRY);
    acl->registerACLTargetType(QString::fromStdString(Qsm::TopologyEntry::ice_staticId()), ACL_TARGET_TOPOLOGYENTRY);
    // These nine type ids share one target type, so access lists treat machines, switches, wires
    // and the rest alike as entity entries.
    for (const std::string& id :
         {Qsm::EntityEntry::ice_staticId(), Qsm::MachineEntry::ice_staticId(), Qsm::DomainEntry::ice_staticId(),
          Qsm::SwitchEntry::ice_staticId(), Qsm::WireEntry::ice_staticId(), Qsm::HybridNetcardEntry::ice_staticId(),
          Qsm::WifiAPEntry::ice_staticId(), Qsm::TopologyGateEntry::ice_staticId(), Qsm::DiodeEntry::ice_staticId()})
        acl->registerACLTargetType(QString::fromStdString(id), ACL_TARGET_ENTITYENTRY);
    acl->registerACLTargetType(QString::fromStdString(Qsm::TopoGateDescription::ice_staticId()), ACL_TARGET_TOPOGATE);
}

void MasterI::_registerRights()
{
    Strovex::MasterI::_registerRights();
    QStringList names = catalogRightNames();
    names << RIGHT_ISO_MANAGER_ISO_MANAGE << RIGHT_TOPO_GATES_MANAGE << RIGHT_CUSTOM_RESOURCES_MANAGE
          << RIGHT_ENTITY_CREATE << RIGHT_TOPOLOGY_CREATE << RIGHT_TOPOLOGY_TRANSFER << RIGHT_ENTITY_TRANSFER;
    // Some of the names added by hand may already come from the trees; each is registered once.
    names.removeDuplicates();
    for (const QString& name : names)
        aclManager()->registerAccessRight(name);
}

// Like the other plain getters here, this returns what services() holds at the moment, without
// taking the state lock.
std::shared_ptr<Qsm::EntityCatalogPrx> MasterI::getEntityCatalog(const Ice::Current&)
{
    return services().entityCatalogPrx;
}

std::shared_ptr<Qsm::TopologyCatalogPrx> MasterI::getTopologyCatalog(const Ice::Current&)
{
    return services().topologyCatalogPrx;
}

std::shared_ptr<Qsm::TopologyManagerPrx> MasterI::getTopologyManager(const Ice::Current&)
{
    return services().topologyManagerPrx;
}

std::shared_ptr<Qsm::EntryPropertiesManagerPrx> MasterI::getEntryPropertiesManager(const Ice::Current&)
{
    return services().entryPropertiesPrx;
}

std::shared_ptr<Qsm::JobManagerPrx> MasterI::getJobManager(const Ice::Current&) { return services().jobManagerPrx; }

std::shared_ptr<Qsm::MacAddressManagerPrx> MasterI::getMacAddressManager(const Ice::Current&)
{
    return services().macAddressesPrx;
}

Qsm::NodeInfoMap MasterI::getEntryNodeInfoMap(std::shared_ptr<Qsm::EntityEntry> e, const Ice::Current&)
{
    // Every node of the stand-in can host every kind of entity, but a hybrid network card
    // bound to a node only that node (define refuses any other).
    StateLock lock(stateMutex());
    const auto card = std::dynamic_pointer_cast<Qsm::HybridNetcardEntry>(e);
    // A null entry fails the cast and gets the full map, like an entry of another kind or a card
    // bound to no node.
    if (!card || card->nodeName.isEmpty())
        return services().nodeInfoPrxs;
    Qsm::NodeInfoMap only;
    // With nodes n1 and n2, a card bound to n2 gets a map of n2 alone; a card bound to a name not
    // in the map gets an empty one.
    const auto node = services().nodeInfoPrxs.constFind(card->nodeName);
    if (node != services().nodeInfoPrxs.constEnd())
        only.insert(node.key(), node.value());
    return only;
}

Strovex::NodeInfoMap MasterI::getNodeInfoMap(const Ice::Current& current) const
{
    // Taken before realNodes is read and held through the framework's call as well, so that call
    // runs under the state lock.
    StateLock lock(stateMutex());
    if (services().realNodes)
        return Strovex::MasterI::getNodeInfoMap(current);
    // The two map types differ, so the entries are copied one by one, each proxy converted to the
    // framework's type.
    Strovex::NodeInfoMap map;
    for (auto it = services().nodeInfoPrxs.cbegin(); it != services().nodeInfoPrxs.cend(); ++it)
        map[it.key()] = it.value();
    return map;
}

Strovex::VersionInfo MasterI::getVersionInfo(const Ice::Current& current) { return getStrovexVersionInfo(current); }

std::shared_ptr<Qsm::CatalogImporterPrx> MasterI::getCatalogImporter(const Ice::Current&)
{
    return services().catalogImporterPrx;
}

std::shared_ptr<Qsm::CustomResourceManagerPrx> MasterI::getCustomResourceManager(const Ice::Current&)
{
    return services().customResourcesPrx;
}

std::shared_ptr<Qsm::IsoManagerPrx> MasterI::getIsoManager(const Ice::Current&) { return services().isoManagerPrx; }

std::shared_ptr<Qsm::EntryMakerPrx> MasterI::getEntryMaker(const Ice::Current&) { return services().entryMakerPrx; }

std::shared_ptr<Qsm::TopoGateManagerPrx> MasterI::getTopoGateManager(const Ice::Current&)
{
    return services().topoGatesPrx;
}

std::shared_ptr<Strovex::FileTransferPrx> MasterI::downloadClient(Qsm::ClientType clientType,
                                                                  const Ice::Current& current)
{
    // Tested before the call, so a client gets a QsmError with a readable sentence when no hook is
    // set.
    const auto& hook = services().downloadClient;
    if (!hook)
        throw Qsm::QsmError(QStringLiteral("No client package is available."));
    return hook(clientType, current);
}

} // namespace Standin

namespace Platform {

// Only constructs the service; settings, control channel and areas wait for _init().
std::shared_ptr<Strovex::MasterI> createMasterService() { return std::make_shared<Standin::MasterI>(); }

QStringList operatorRights()
{
    // Catalog items and topologies, but neither new entities nor the shared stores, nor
    // the management of access lists (which would grant every right on the items).
    QStringList names = Standin::catalogRightNames();
    names << RIGHT_TOPOLOGY_CREATE;
    // The removals come after the names are gathered, since the catalog trees may contain the two
    // withheld rights. Removing a name that is not in the list does nothing.
    names.removeDuplicates();
    names.removeAll(RIGHT_ENTITY_CREATE);
    names.removeAll(Strovex::rightManageTarget);
    return names;
}

} // namespace Platform

#include "moc_masteri.cpp"
