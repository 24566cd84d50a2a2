#pragma once
// What the topology manager and its deletions share inside the library: the manager's
// private data and the notes a deletion keeps of what was stored.

#include "libqsmclient/topology/topologymanager.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/entityinfo.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/connected_p.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topology_p.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/entityinfoProxies.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "rimefold/handoff.h"
#include "rimefold/subscriptionbatch.h"
#include "rimefold/sync.h"

#include <Ice/Ice.h>
#include <Ice/InputStream.h>
#include <Ice/OutputStream.h>

#include <QDebug>
#include <QEventLoop>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <future>
#include <mutex>
#include <utility>

namespace QsmClient {

inline constexpr int managerLoadingTasks = 2;
// How long a deletion waits for its own copy of the topology to load, and for its content.
inline constexpr int deletionLoadWaitMs = 120000;
// Entity removals of a deletion in flight together: enough that a link's latency is paid
// a few times, not once per handful (200 removals at 20 ms a call: 7 round trips, not
// 25); few enough that the session's other calls queue behind a few dozen at the master.
inline constexpr int removalWindow = 32;

// The master's own encoding of what a deletion notes: read back by the next session.
template<class T>
inline QByteArray encoded(const T& value)
{
    Session* session = Session::instance();
    if (!session || !session->communicator())
        return QByteArray();
    try {
        Ice::OutputStream out(session->communicator());
        out.startEncapsulation();
        out.write(value);
        out.writePendingValues();
        out.endEncapsulation();
        std::vector<Ice::Byte> bytes;
        out.finished(bytes);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    } catch (const std::exception& e) {
        qWarning().noquote() << TopologyManager::tr("A deletion's note could not be encoded (%1).")
                                    .arg(Rimefold::failureClause(e));
        return QByteArray();
    }
}

template<class T>
inline bool decoded(const QByteArray& bytes, T* value)
{
    Session* session = Session::instance();
    if (!session || !session->communicator() || bytes.isEmpty())
        return false;
    try {
        const auto* begin = reinterpret_cast<const Ice::Byte*>(bytes.constData());
        Ice::InputStream in(session->communicator(), std::make_pair(begin, begin + bytes.size()));
        in.startEncapsulation();
        in.read(*value);
        in.readPendingValues();
        in.endEncapsulation();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The drawing of a loaded copy, keyed by entry ids: the entity ids change from one load
// to the next, the entries stay.
inline Qsm::TopologyLayout drawingOf(Topology* topology)
{
    Qsm::TopologyLayout drawing;
    const QHash<qint64, GenericEntity*> all = topology->getEntities(true);
    for (GenericEntity* item : all) {
        if (auto* entity = qobject_cast<Entity*>(item)) {
            if (const auto layout = entity->getLayout())
                drawing.entityLayouts.insert(entity->getEntryId(),
                                             std::static_pointer_cast<Qsm::EntityLayout>(layout->ice_clone()));
        } else if (auto* wire = qobject_cast<WireEntity*>(item)) {
            if (const auto layout = wire->getLayout())
                drawing.wireLayouts.insert(wire->getEntryId(),
                                           std::static_pointer_cast<Qsm::WireLayout>(layout->ice_clone()));
        }
    }
    return drawing;
}

inline QSet<qlonglong> keySet(const QList<long long>& keys)
{
    QSet<qlonglong> set;
    for (const long long key : keys)
        set.insert(key);
    return set;
}

// Same entities and wires: what a restore compares.
inline bool sameContent(const Qsm::TopologyEntry& a, const Qsm::TopologyEntry& b)
{
    return keySet(a.entityEntries.keys()) == keySet(b.entityEntries.keys())
        && keySet(a.wireEntries.keys()) == keySet(b.wireEntries.keys());
}

class TopologyManagerPrivate
{
public:
    explicit TopologyManagerPrivate(TopologyManager* q)
        : q(q)
    {}
    virtual ~TopologyManagerPrivate()
    {
        qDeleteAll(topologies);
        topologies.clear();
        qDeleteAll(retired);
        retired.clear();
        topologyManagerPrx.reset();
    }

    TopologyManager* q;
    TopologyManagerHandle topologyManagerPrx;
    TopologyCatalogHandle topologyCatalog;
    QHash<QUuid, Topology*> topologies;
    // Opening requests of this client not yet registered, with the callers waiting on each.
    QHash<QUuid, QList<TopologyManager::TopologyCallback>> loadingTopologies;
    // Unloads of this client not answered yet, with the openings waiting on each: the
    // topology they would get is going away.
    QHash<QUuid, QList<TopologyManager::TopologyCallback>> unloadingTopologies;
    // Topologies this client unloaded, by topology id, until the master's push says they
    // are gone: an opening meanwhile builds a new one.
    QHash<qlonglong, Topology*> retired;
    QList<qlonglong> topologyIdList;
    // Entity information records to load: the session's list (in ascending entity id), then pushed ones.
    struct PendingInfo
    {
        qlonglong entityId;
        std::shared_ptr<Qsm::EntityInfoPrx> prx;
        // Pushed (not the session's list): loaded beside the list's.
        bool pushed;
    };
    QList<PendingInfo> pendingInfos;
    QSet<qlonglong> infosInFlight;
    // Removed by the master while their load ran: dropped when it ends.
    QSet<qlonglong> removedInFlight;
    // The session's list is loading; its items not yet started.
    bool listLoading = false;
    int listRemaining = 0;
    bool pumping = false;
    // The session is going: nothing more loads (the loads outlive the session's own load).
    bool infosStopped = false;
    QHash<qlonglong, QPointer<EntityInfo>> loadingInfos;
    EntityInfoHash* entityInfoHash = nullptr;
    // Screenshots of saved topologies whose entries the catalog does not know yet.
    QHash<qlonglong, QByteArray> pendingScreenshots;
    // UUIDs a deletion loads as its own copy: a pushed load of them builds nothing.
    QSet<QUuid> syncLoading;
    // Deletions that a lost connection ended before the session heard of the loss: the
    // box that tells the loss names them with the others in flight.
    QList<CutWork> deletionsLost;
    int currentTask = 0;
    detail::LoadOnce loading;

    void sendMainInfo(const QString& taskName)
    {
        detail::sendSubInfo(
            TopologyManager::tr("[%1/%2] Loading '%3'").arg(currentTask).arg(managerLoadingTasks).arg(taskName), 3);
    }
    // The line of one list item, `remaining` counting it.
    static void sendItemInfo(int remaining, const QString& itemName, qlonglong id)
    {
        detail::sendSubInfo(TopologyManager::tr("Remaining %1 Loading '%2' ID=%3").arg(remaining).arg(itemName).arg(id),
                            5);
    }
    void loadTopologies();
    void pumpEntityInfos();
    void startEntityInfo(const PendingInfo& pending);
    void loadEntityInfo(qlonglong entityId, const std::shared_ptr<Qsm::EntityInfoPrx>& prx,
                        const std::function<void(const QString&)>& refuse);
    void buildEntityInfo(qlonglong entityId, const std::shared_ptr<Qsm::EntityInfoPrx>& prx,
                         const std::function<void(const QString&)>& refuse);
    static void unreachable(qlonglong entityId, const QString& why, const std::function<void(const QString&)>& refuse);
    void entityInfoEnded(qlonglong entityId, EntityInfo* info);
    void nextTopology();
    void addEntityInfo(qlonglong entityId, const QString& proxyText);
    void removeEntityInfo(qlonglong entityId);
    void handleScreenshotData(const QByteArray& data, qlonglong entryId);
    static TopologyEntryCatalog* entryCatalog();
    void init();
    void buildTopology(const std::shared_ptr<Qsm::TopologyPrx>& prx, TopologyManager::TopologyCallback done);
    void buildTopologyConnected(const std::shared_ptr<Qsm::TopologyPrx>& prx, TopologyManager::TopologyCallback done);
    Topology* registerTopology(Topology* topology);
    void finishOpening(const QUuid& uuid, Topology* topology);
    void finishUnloading(const QUuid& uuid, bool unloaded);
    // The master has let go of load `id`: copies of it built from its push and still
    // loading end quietly once loaded, never handed out.
    void letGoLoadingCopies(qlonglong id);
    // The failure callback of a call whose failure changes nothing: logged, `what` saying
    // what failed in the user's words.
    auto logged(const QString& what)
    {
        return guarded(q, [what](std::exception_ptr failure) { detail::logFailure(failure, what); });
    }
    // "the topology "<name>"" of the catalog's entry for `uuid`, for the log lines.
    static QString named(const QUuid& uuid)
    {
        const TopologyEntryCatalog* catalog = entryCatalog();
        const TopologyEntry* entry = catalog ? catalog->topologyEntryByUUID(uuid) : nullptr;
        return entry ? TopologyManager::tr("the topology \"%1\"").arg(entry->getShortName())
                     : TopologyManager::tr("the topology");
    }
};

} // namespace QsmClient
