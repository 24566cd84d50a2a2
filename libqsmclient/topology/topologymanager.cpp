/*
 * Mirrors the master's open topologies and entity information on the client and keeps both in step
 * with it. Loading starts in _load, which reads the entity list, then builds the open topologies
 * one after another, and ends in init(), where the master's pushes are connected and loaded is
 * reported; entity information keeps arriving beside this in a window of parallel loads. A
 * topology from a reply or push goes through buildTopology and, once loaded, registerTopology,
 * which keeps one instance per UUID. Openings and unloads of the same UUID are queued against each
 * other, so callers waiting on it share an answer. Replies arrive asynchronously, so tables are
 * updated before callbacks run and objects that may have gone are held by QPointer.
 */
#include "libqsmclient/topology/topologymanager.h"
#include "libqsmclient/topology/topologymanager_p.h"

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

namespace {
// Entity information loads sent together: a cluster's thousands neither wait on one
// another nor queue ahead of every other call of the session.
constexpr int entityInfoWindow = 64;
} // namespace


TopologyManager::TopologyManager(QObject* parent)
    : QObject(parent)
    , d(new TopologyManagerPrivate(this))
{}

// The child topologies are deleted afterwards by ~QObject, when d is already gone, so nothing in
// their destruction may reach back through d.
TopologyManager::~TopologyManager() { delete d; }

// ---- Loading -------------------------------------------------------------------------

void TopologyManager::_load(TopologyManagerHandle topologyManager, TopologyCatalogHandle topologyCatalog)
{
    // A second call, or one after loading has ended, must not replace the handles that requests
    // under way are using.
    if (!d->topologyManagerPrx.isNull() || d->loading.ended())
        return;
    d->topologyManagerPrx = std::move(topologyManager);
    d->topologyCatalog = std::move(topologyCatalog);
    // Without a manager there is nothing to read or subscribe to, but the load still has to end:
    // init() skips the connections and reports loaded.
    if (d->topologyManagerPrx.isNull()) {
        d->init();
        return;
    }
    d->currentTask = 1;
    d->sendMainInfo(tr("Entity Infos List"));
    // Created only when there is a manager to fill it, which is why the entity methods test it for
    // null before use.
    d->entityInfoHash = new EntityInfoHash(this);
    if (Session* session = Session::instance()) {
        connect(session, &Session::disconnecting, this, [this] {
            // The flag goes up before the queue is emptied, so a connection answer arriving later
            // builds no mirror and the pump starts nothing more.
            d->infosStopped = true;
            d->pendingInfos.clear();
            // The table is emptied before the deletes, so code run by a destructor finds no
            // half-deleted entries in it. A mirror that has already gone reads as null through its
            // QPointer, and deleting null does nothing.
            const auto loading = std::exchange(d->loadingInfos, {});
            for (const QPointer<EntityInfo>& info : loading)
                delete info.data();
        });
    }
    // Both outcomes go on to loadTopologies(): a failed entity list costs the entity table its
    // first content, not the session its load.
    d->topologyManagerPrx->getListEntityInfoAsync(guarded(this,
                                                          [this](Qsm::EntityInfoMap infos) {
                                                              detail::sendSubInfo(
                                                                  tr("Entities infos:%1").arg(infos.size()), 4);
                                                              // Counts down as list records are started, for the
                                                              // progress display; pushed records do not touch it.
                                                              d->listRemaining = int(infos.size());
                                                              for (auto it = infos.cbegin(); it != infos.cend(); ++it)
                                                                  d->pendingInfos.append({it.key(), it.value(), false});
                                                              // Set after the queue is filled and before the pump
                                                              // runs, because the pump drops unsent list records
                                                              // on an abort only while this is set.
                                                              d->listLoading = true;
                                                              d->pumpEntityInfos();
                                                              // The session does not wait for them:
                                                              // thousands of entities would hold the
                                                              // login for seconds. Each enters the
                                                              // table as it arrives.
                                                              d->loadTopologies();
                                                          }),
                                                  guarded(this, [this](std::exception_ptr failure) {
                                                      detail::logFailure(failure, tr("Reading the entities' states"));
                                                      d->loadTopologies();
                                                  }));
}

void TopologyManagerPrivate::loadTopologies()
{
    // An aborted session still goes through init(), since that is where the load is ended.
    if (detail::sessionAborted()) {
        init();
        return;
    }
    currentTask = 2;
    sendMainInfo(TopologyManager::tr("Topologies List"));
    // The ids are worked off by nextTopology(); a failure skips straight to init(), so the session
    // loads with no topologies open.
    topologyManagerPrx->getTopologiesAsync(
        guarded(q,
                [this](QList<long long> ids) {
                    detail::sendSubInfo(TopologyManager::tr("Topologies:%1").arg(ids.size()), 4);
                    topologyIdList = ids;
                    nextTopology();
                }),
        guarded(q, [this](std::exception_ptr failure) {
            detail::logFailure(failure, TopologyManager::tr("Reading the open topologies"));
            init();
        }));
}

// The entity information records of the session's list, then the pushed ones, load together
// (at most entityInfoWindow at once) beside the rest of the session's load, each loaded
// mirror going into the table.
void TopologyManagerPrivate::pumpEntityInfos()
{
    // A load that ends while it is being started calls back into this method through
    // entityInfoEnded. The nested call returns here and the outer loop, which reads both sizes
    // afresh on each turn, picks up the freed slot.
    if (pumping || infosStopped)
        return;
    pumping = true;
    // On an abort the list records not yet sent are dropped, while pushed ones stay queued. Loads
    // already in flight are left to end by themselves.
    if (listLoading && (detail::sessionAborted() || !Session::instance())) {
        for (auto it = pendingInfos.begin(); it != pendingInfos.end();) {
            if (!it->pushed)
                it = pendingInfos.erase(it);
            else
                ++it;
        }
    }
    // The index moves on only past records that have to wait, because takeAt() shifts the rest
    // down. With entities 7, 7, 9 queued and nothing in flight, the first 7 starts, the second is
    // skipped at index 0, and 9 starts from index 1; the second 7 is taken when the first load
    // ends and pumps again.
    for (int i = 0; i < pendingInfos.size() && infosInFlight.size() < entityInfoWindow;) {
        // The same entity's earlier load ends first.
        if (infosInFlight.contains(pendingInfos.at(i).entityId)) {
            ++i;
            continue;
        }
        const PendingInfo next = pendingInfos.takeAt(i);
        // The value before the decrement is shown, so a list of three reports 3, 2, 1.
        if (!next.pushed)
            sendItemInfo(listRemaining--, TopologyManager::tr("Entity Info"), next.entityId);
        // Entered before the start, so that a load ending at once finds its own entry to remove
        // and not one added after it.
        infosInFlight.insert(next.entityId);
        startEntityInfo(next);
    }
    pumping = false;
    // The list phase is over when nothing is in flight and no list record is queued. A pushed load
    // still in flight keeps it open a little longer, and the pump run at that load's end closes
    // it.
    if (listLoading && infosInFlight.isEmpty()
        && std::none_of(pendingInfos.cbegin(), pendingInfos.cend(), [](const PendingInfo& p) { return !p.pushed; }))
        listLoading = false;
}

// The common end of an entity load, with or without a mirror. It frees the slot, decides whether
// the mirror enters the table, and pumps so that the next record can use the slot; a null info
// means no mirror was built.
void TopologyManagerPrivate::entityInfoEnded(qlonglong entityId, EntityInfo* info)
{
    infosInFlight.remove(entityId);
    loadingInfos.remove(entityId);
    // Takes the removal mark away together with the slot, so a later load of the same entity
    // starts without it.
    const bool removed = removedInFlight.remove(entityId);
    if (info) {
        const QString refusal = info->_refusal();
        if (!refusal.isEmpty())
            qWarning().noquote() << TopologyManager::tr("Refused the entity information of entity %1: %2")
                                        .arg(entityId)
                                        .arg(refusal);
        // The mirror is dropped when the entity was removed during the load, was refused or has
        // gone, or when the table is absent or already has one for this id. deleteLater() is
        // needed because this can run inside the mirror's own loaded signal.
        if (removed || !refusal.isEmpty() || info->_gone() || !entityInfoHash || entityInfoHash->hasEntityInfo(entityId))
            info->deleteLater();
        else
            entityInfoHash->_addEntityInfo(info);
    }
    pumpEntityInfos();
}

void TopologyManagerPrivate::startEntityInfo(const PendingInfo& pending)
{
    const qlonglong entityId = pending.entityId;
    // List records carry no refusal callback, so a connection failure is worded by unreachable()
    // itself.
    if (!pending.pushed) {
        loadEntityInfo(entityId, pending.prx, {});
        return;
    }
    // No type check first (a reopening pushes thousands): an object that is no entity
    // information fails both reads and is refused then.
    loadEntityInfo(entityId, pending.prx, [entityId](const QString& why) {
        qWarning().noquote() << TopologyManager::tr("Refused the entity information of entity %1: %2")
                                    .arg(entityId)
                                    .arg(why);
    });
}

// Gets a connection first and then hands over to buildEntityInfo(). Whichever way it goes, the
// entity's slot must be released exactly once, either by entityInfoEnded() or, after a disconnect,
// by removing it directly.
void TopologyManagerPrivate::loadEntityInfo(qlonglong entityId, const std::shared_ptr<Qsm::EntityInfoPrx>& prx,
                                            const std::function<void(const QString&)>& refuse)
{
    // A proxy fresh from a reply has no connection yet: its handle would wait for one (the
    // router learning the object, a round trip) before the next load could start.
    if (prx && !prx->ice_getCachedConnection()) {
        try {
            prx->ice_getConnectionAsync(guarded(q,
                                                [this, entityId, prx, refuse](std::shared_ptr<Ice::Connection>) {
                                                    buildEntityInfo(entityId, prx, refuse);
                                                }),
                                        guarded(q, [this, entityId, prx, refuse](std::exception_ptr failure) {
                                            // After a disconnect the slot is released without
                                            // pumping or logging, since nothing more is to be
                                            // loaded.
                                            if (infosStopped) {
                                                infosInFlight.remove(entityId);
                                                return;
                                            }
                                            // Removed meanwhile: nothing to reach.
                                            if (removedInFlight.contains(entityId)) {
                                                entityInfoEnded(entityId, nullptr);
                                                return;
                                            }
                                            // Rethrown so that the failure can be sorted by type.
                                            try {
                                                std::rethrow_exception(failure);
                                            } catch (const Ice::CollocationOptimizationException&) {
                                                // A collocated object is served in this process and
                                                // has no connection to give. That is no failure: the
                                                // build goes ahead and ends the load itself, hence
                                                // the return before entityInfoEnded() below.
                                                buildEntityInfo(entityId, prx, refuse);
                                                return;
                                            } catch (const std::exception& e) {
                                                unreachable(entityId, Rimefold::failureText(e), refuse);
                                            } catch (...) {
                                                unreachable(entityId, Rimefold::failureText(std::current_exception()),
                                                            refuse);
                                            }
                                            // No mirror exists yet, so the load ends with null,
                                            // which frees the slot for the next record.
                                            entityInfoEnded(entityId, nullptr);
                                        }));
            // The callbacks above now own the rest of this load; falling through would build the
            // mirror twice. Only the collocation exception, thrown by the call itself, leads on to
            // the direct build below.
            return;
        } catch (const Ice::CollocationOptimizationException&) {
        }
    }
    buildEntityInfo(entityId, prx, refuse);
}

// Reports a load that could not reach its object, through the caller's refusal if there is one and
// as a general warning otherwise. It leaves the slot alone; ending the load is up to the caller.
void TopologyManagerPrivate::unreachable(qlonglong entityId, const QString& why,
                                         const std::function<void(const QString&)>& refuse)
{
    if (refuse)
        refuse(why);
    else
        qWarning().noquote() << TopologyManager::tr("The entity information %1 could not be reached: %2")
                                    .arg(entityId)
                                    .arg(why);
}

void TopologyManagerPrivate::buildEntityInfo(qlonglong entityId, const std::shared_ptr<Qsm::EntityInfoPrx>& prx,
                                             const std::function<void(const QString&)>& refuse)
{
    Session* session = Session::instance();
    // Checked again here because the disconnect may have come while the connection was being made.
    if (infosStopped) {
        infosInFlight.remove(entityId);
        return;
    }
    // Removed while its connection was made: not read.
    if (removedInFlight.contains(entityId)) {
        // Ended from the event loop, after the current callback has returned. Until then the id
        // stays in flight, so a new push for the same entity waits in the queue.
        QTimer::singleShot(0, q, [this, entityId] { entityInfoEnded(entityId, nullptr); });
        return;
    }
    // The handle stays null when there is no proxy, no session, or the constructor throws, and all
    // three cases leave through the same exit below.
    EntityInfoHandle handle;
    try {
        if (prx && session)
            handle = EntityInfoHandle(prx, session->adapter());
    } catch (const std::exception& e) {
        unreachable(entityId, Rimefold::failureText(e), refuse);
    }
    if (handle.isNull()) {
        // This point can be reached from within the pump's loop, so the end is posted instead of
        // called and the next pump starts from the event loop.
        QTimer::singleShot(0, q, [this, entityId] { entityInfoEnded(entityId, nullptr); });
        return;
    }
    auto* info = new EntityInfo(q);
    // The mirror is listed and connected before _load(), so a disconnect during the load can
    // delete it and a loaded signal sent from inside _load() is not missed.
    loadingInfos.insert(entityId, info);
    QObject::connect(info, &EntityInfo::loaded, q, [this, entityId, info] { entityInfoEnded(entityId, info); });
    info->_load(entityId, handle);
}

// A pushed proxy text is parsed with its error caught, and a proxy whose object is no
// entity information is refused (it knows neither read); nothing escapes the push's
// dispatch.
void TopologyManagerPrivate::addEntityInfo(qlonglong entityId, const QString& proxyText)
{
    Session* session = Session::instance();
    // Nothing to do if the table does not exist, already has the entity, or there is no session to
    // parse the proxy with.
    if (!entityInfoHash || entityInfoHash->hasEntityInfo(entityId) || !session)
        return;
    // A load under way will deliver this entity, so the push adds nothing. If the entity was
    // removed during that load, its result will be thrown away, and the new push has to be queued
    // behind it.
    if (infosInFlight.contains(entityId) && !removedInFlight.contains(entityId))
        return;
    // One queued record per entity is enough, whether it came from the list or from a push.
    if (std::any_of(pendingInfos.cbegin(), pendingInfos.cend(),
                    [entityId](const PendingInfo& p) { return p.entityId == entityId; }))
        return;
    auto refuse = [entityId](const QString& why) {
        qWarning().noquote() << TopologyManager::tr("Refused the entity information of entity %1: %2")
                                    .arg(entityId)
                                    .arg(why);
    };
    std::shared_ptr<Qsm::EntityInfoPrx> prx;
    try {
        const auto communicator = session->communicator();
        const auto base = communicator ? communicator->stringToProxy(proxyText.toStdString()) : nullptr;
        if (!base) {
            // The text comes from the push and may be of any length, so the log takes at most 200
            // characters of it.
            refuse(TopologyManager::tr("no proxy in '%1'").arg(proxyText.left(200)));
            return;
        }
        // The unchecked cast makes no call to the master, so the push handler does not block on a
        // round trip.
        prx = Ice::uncheckedCast<Qsm::EntityInfoPrx>(base);
    } catch (const std::exception& e) {
        refuse(Rimefold::failureText(e));
        return;
    }
    // Queued even when a slot is free: the pump alone decides when to start, which keeps the
    // window limit and the one-load-per-entity rule.
    pendingInfos.append(PendingInfo{entityId, prx, true});
    pumpEntityInfos();
}

void TopologyManagerPrivate::removeEntityInfo(qlonglong entityId)
{
    // An entity can be queued, in flight or in the table, and all three are handled. For example,
    // entity 5 is loading, is removed and then pushed again: the removal marks the running load,
    // the push queues a second one, the first mirror is discarded at its end, and the second load
    // then starts.
    pendingInfos.erase(std::remove_if(pendingInfos.begin(), pendingInfos.end(),
                                      [entityId](const PendingInfo& p) { return p.entityId == entityId; }),
                       pendingInfos.end());
    if (infosInFlight.contains(entityId))
        removedInFlight.insert(entityId);
    if (entityInfoHash)
        entityInfoHash->_removeEntityInfo(entityId);
}

// One topology at a time, in the master's order; each ends, built or not.
void TopologyManagerPrivate::nextTopology()
{
    // The end of the list and an abort both finish here; clearing the ids matters for the abort,
    // where some are left.
    if (detail::sessionAborted() || topologyIdList.isEmpty()) {
        topologyIdList.clear();
        init();
        return;
    }
    const qlonglong id = topologyIdList.first();
    // Reported before the id is taken off, so the count includes the current topology: three ids
    // show 3, 2, 1.
    sendItemInfo(topologyIdList.size(), TopologyManager::tr("Topology"), id);
    topologyIdList.removeFirst();
    topologyManagerPrx->getTopologyByIdAsync(
        id,
        guarded(q,
                [this](std::shared_ptr<Qsm::TopologyPrx> prx) {
                    // The next request goes out when this topology has finished, also when the
                    // answer is null, so one that cannot be built does not stop the chain.
                    buildTopology(prx, [this](Topology*) { nextTopology(); });
                }),
        guarded(q, [this, id](std::exception_ptr failure) {
            detail::logFailure(failure, TopologyManager::tr("Reading the open topology %1").arg(id));
            nextTopology();
        }));
}

void TopologyManagerPrivate::init()
{
    // Several paths lead here, and a call after the end must not connect the signals a second
    // time.
    if (loading.ended())
        return;
    if (!topologyManagerPrx.isNull()) {
        // One subscription request for the manager's signals.
        const Rimefold::SubscriptionBatch batch;
        // The connections are made while the batch is alive; it is destroyed at the end of this
        // block, before the load is ended.
        auto* proxy = topologyManagerPrx.get();
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::addEntityInfo, q,
                         [this](Ice::Long entityId, QString text) { addEntityInfo(entityId, text); });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::removeEntityInfo, q,
                         [this](Ice::Long entityId) { removeEntityInfo(entityId); });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::topologyLoaded, q, [this](QUuid uuid, Ice::Long id) {
            // A topology that is held, or is being opened from this client, gets registered by
            // that other path, so it is not fetched again.
            if (topologies.value(uuid) || loadingTopologies.contains(uuid) || syncLoading.contains(uuid))
                return;
            // The empty callback marks the copy as one nobody here asked for, which lets an unload
            // push drop it while it is still loading.
            topologyManagerPrx->getTopologyByIdAsync(
                id, guarded(q, [this](std::shared_ptr<Qsm::TopologyPrx> prx) { buildTopology(prx, {}); }),
                logged(TopologyManager::tr("Reading the newly opened %1").arg(named(uuid))));
        });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::topologyUnloaded, q,
                         [this](QUuid uuid, Ice::Long id, bool isDeleted) {
                             // Ours, opened again meanwhile: only the old one goes.
                             if (Topology* old = retired.take(id)) {
                                 old->_setLeaving();
                                 if (!topologies.contains(uuid))
                                     Q_EMIT q->topologyUnloaded(uuid, isDeleted);
                                 old->deleteLater();
                                 return;
                             }
                             Topology* held = topologies.value(uuid);
                             // The same UUID can be held under a newer id than the one this push
                             // speaks of; that newer load must stay.
                             if (held && held->topologyId() != id)
                                 return; // about an earlier load of it
                             if (held)
                                 held->_setLeaving();
                             else
                                 letGoLoadingCopies(id);
                             // Sent before the table entry is removed, so receivers can still look
                             // the topology up by its UUID.
                             Q_EMIT q->topologyUnloaded(uuid, isDeleted);
                             if (held) {
                                 topologies.remove(uuid);
                                 held->deleteLater();
                             }
                         });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::topologyModified, q,
                         [this](QUuid uuid, bool modified) { Q_EMIT q->topologyModified(uuid, modified); });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::userOpenedTopology, q,
                         [this](Ice::Long userId, Ice::Long topologyId) {
                             // The push carries the topology's id; if no held topology has it, the
                             // change of users is ignored.
                             if (Topology* topology = q->topologyById(topologyId))
                                 topology->addConnectedUser(userId);
                         });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::userClosedTopology, q,
                         [this](Ice::Long userId, Ice::Long topologyId) {
                             if (Topology* topology = q->topologyById(topologyId))
                                 topology->removeConnectedUser(userId);
                         });
    }
    // Reached with or without a manager, so whoever waits for loaded is answered in both cases.
    loading.end([this] { Q_EMIT q->loaded(); });
}

// ---- Building and registering --------------------------------------------------------

// A proxy fresh from a reply has no connection yet, and the handle would wait for one
// inside this dispatch, where the connection's own answer cannot be delivered: the
// connection is asked for first, without waiting.
void TopologyManagerPrivate::buildTopology(const std::shared_ptr<Qsm::TopologyPrx>& prx,
                                           TopologyManager::TopologyCallback done)
{
    // A null proxy goes on as well, because buildTopologyConnected() answers it with null and the
    // caller is not left waiting.
    if (!prx || prx->ice_getCachedConnection()) {
        buildTopologyConnected(prx, std::move(done));
        return;
    }
    try {
        prx->ice_getConnectionAsync(
            guarded(q, [this, prx, done](std::shared_ptr<Ice::Connection>) { buildTopologyConnected(prx, done); }),
            guarded(q, [this, prx, done](std::exception_ptr failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const Ice::CollocationOptimizationException&) {
                    buildTopologyConnected(prx, done);
                    return;
                } catch (const std::exception& e) {
                    qWarning().noquote() << TopologyManager::tr("The topology could not be reached: %1")
                                                .arg(Rimefold::failureText(e));
                }
                // The attempt ends here without a topology, and the callback has to hear it:
                // nextTopology() and finishOpening() depend on the answer to go on.
                if (done)
                    done(nullptr);
            }));
    } catch (const Ice::CollocationOptimizationException&) {
        // The lambdas hold copies of the callback, so it is still intact after the throw.
        buildTopologyConnected(prx, std::move(done));
    }
}

void TopologyManagerPrivate::buildTopologyConnected(const std::shared_ptr<Qsm::TopologyPrx>& prx,
                                                    TopologyManager::TopologyCallback done)
{
    // The callback is optional, so the exits of this method go through this wrapper instead of
    // testing it each time.
    auto finish = [done](Topology* topology) {
        if (done)
            done(topology);
    };
    Session* session = Session::instance();
    if (!prx || !session) {
        finish(nullptr);
        return;
    }
    TopologyHandle handle;
    try {
        handle = TopologyHandle(prx, session->adapter());
    } catch (const std::exception& e) {
        qWarning().noquote() << TopologyManager::tr("The topology could not be reached: %1")
                                    .arg(Rimefold::failureText(e));
        finish(nullptr);
        return;
    }
    auto* topology = new Topology(q);
    QObject::connect(topology, &Topology::loaded, q, [this, topology, finish] {
        // Or let go by the master while it loaded here.
        if (topology->loadFailed() || (topology->d->unasked && topology->d->leaving)) {
            topology->deleteLater();
            finish(nullptr);
            return;
        }
        // The caller may be handed another object than the one built here, if the same UUID was
        // registered in the meantime.
        finish(registerTopology(topology));
    });
    // Set before _load(), because the loaded handler and letGoLoadingCopies() both read it while
    // the load is running.
    topology->d->unasked = !done;
    topology->_load(handle, topologyManagerPrx, topologyCatalog);
}

void TopologyManagerPrivate::letGoLoadingCopies(qlonglong id)
{
    // Copies still loading are not in the topologies table, so they are found as direct children
    // of the manager. Only marked here, they are deleted by the loaded handler when their load
    // ends.
    for (Topology* copy : q->findChildren<Topology*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (copy->d->unasked && !copy->d->isLoaded && copy->topologyId() == id)
            copy->_setLeaving();
    }
}

Topology* TopologyManagerPrivate::registerTopology(Topology* topology)
{
    const QUuid uuid = topology->getUuid();
    Topology* held = topologies.value(uuid);
    // Two loads of one topology can overlap, for instance an opening and a push. The first to
    // finish is kept, and the later copy is discarded and its caller given the held one.
    if (held && held != topology) {
        topology->deleteLater();
        return held;
    }
    if (!held) {
        // Inserted before the signal, so receivers of topologyAdded find it by its UUID.
        topologies.insert(uuid, topology);
        Q_EMIT q->topologyAdded(topology);
    }
    return topology;
}

// Once the master has unloaded it, the held topology is no longer handed out; the
// openings that waited then load it afresh (or get the held one back when it stays).
void TopologyManagerPrivate::finishUnloading(const QUuid& uuid, bool unloaded)
{
    // The waiting list is taken out first: loadTopologyByUUID() looks there before anything else
    // and would queue the callbacks again if it were still present.
    const auto callbacks = unloadingTopologies.take(uuid);
    if (unloaded) {
        // The object is kept under its id until the master's unload push arrives and deletes it,
        // while the UUID is free for a new load.
        if (Topology* held = topologies.take(uuid))
            retired.insert(held->topologyId(), held);
    }
    for (const auto& callback : callbacks)
        q->loadTopologyByUUID(uuid, callback);
}

// Every caller waiting on `uuid` gets the same answer.
void TopologyManagerPrivate::finishOpening(const QUuid& uuid, Topology* topology)
{
    // Taken out before the callbacks run, so an opening requested from inside one does not join a
    // list that is already being answered.
    const auto callbacks = loadingTopologies.take(uuid);
    // A callback may delete the topology; those after it then get null instead of a dangling
    // pointer.
    QPointer<Topology> alive(topology);
    for (const auto& callback : callbacks) {
        if (callback)
            callback(alive);
    }
}

void TopologyManager::loadTopologyByUUID(const QUuid& uuid, TopologyCallback callback)
{
    // The held one is being unloaded: the answer decides what this opening gets.
    auto unloading = d->unloadingTopologies.find(uuid);
    if (unloading != d->unloadingTopologies.end()) {
        unloading->append(std::move(callback));
        return;
    }
    // A held topology is answered at once, so the callback can run before this method returns.
    if (Topology* held = topologyByUUID(uuid)) {
        if (callback)
            callback(held);
        return;
    }
    // Opening needs the entry's id, and without either catalog there is no way to get it from the
    // UUID.
    if (d->topologyManagerPrx.isNull() || uuid.isNull() || (!d->entryCatalog() && d->topologyCatalog.isNull())) {
        if (callback)
            callback(nullptr);
        return;
    }
    // A request for this topology is already out: wait for its answer.
    auto waiting = d->loadingTopologies.find(uuid);
    if (waiting != d->loadingTopologies.end()) {
        waiting->append(std::move(callback));
        return;
    }
    // The session's catalog knows the entry; without that catalog the master is asked.
    TopologyEntryCatalog* catalog = d->entryCatalog();
    if (catalog && !catalog->topologyEntryByUUID(uuid)) {
        if (callback)
            callback(nullptr);
        return;
    }
    // Registered before the request goes out, so further openings of this UUID wait for its
    // answer. From here on each path must end in finishOpening(), or those callers would wait
    // forever.
    d->loadingTopologies.insert(uuid, {std::move(callback)});
    auto failed = guarded(this, [this, uuid](std::exception_ptr failure) {
        detail::logFailure(failure, tr("Opening %1").arg(TopologyManagerPrivate::named(uuid)));
        d->finishOpening(uuid, nullptr);
    });
    // The master loads by entry id, not by UUID. Both ways of finding that id use this step, and
    // share the same failure handler.
    auto load = [this, uuid, failed](qlonglong entryId) {
        d->topologyManagerPrx->loadTopologyAsync(
            entryId,
            guarded(this,
                    [this, uuid](std::shared_ptr<Qsm::TopologyPrx> prx) {
                        d->buildTopology(prx, [this, uuid](Topology* topology) { d->finishOpening(uuid, topology); });
                    }),
            failed);
    };
    if (catalog) {
        load(catalog->topologyEntryByUUID(uuid)->getID());
        return;
    }
    d->topologyCatalog->getEntryByUuidAsync(
        uuid,
        guarded(this,
                [this, uuid, load](std::shared_ptr<Qsm::Entry> entry) {
                    auto topologyEntry = std::dynamic_pointer_cast<Qsm::TopologyEntry>(entry);
                    // An unknown UUID or an entry of another kind fails the cast and ends the
                    // opening with null.
                    if (!topologyEntry || d->topologyManagerPrx.isNull()) {
                        d->finishOpening(uuid, nullptr);
                        return;
                    }
                    load(topologyEntry->id);
                }),
        failed);
}

void TopologyManager::createTopology(const QString& name, const QString& catalogName, int width, int height,
                                     const QString& color, bool flag, TopologyCallback callback)
{
    if (d->topologyManagerPrx.isNull()) {
        if (callback)
            callback(nullptr);
        return;
    }
    Qsm::TopologyLayoutOptions options;
    options.width = width;
    options.height = height;
    options.backgroundColor = color;
    options.hasBackgroundImage = flag;
    // If the new topology is also built because of a topologyLoaded push, registerTopology() keeps
    // the first copy and both paths end with that one.
    d->topologyManagerPrx->createTopologyAsync(
        name, catalogName, options,
        guarded(this, [this, callback](std::shared_ptr<Qsm::TopologyPrx> prx) { d->buildTopology(prx, callback); }),
        guarded(this, [callback, name](std::exception_ptr failure) {
            detail::logFailure(failure, tr("Creating the topology \"%1\"").arg(name));
            if (callback)
                callback(nullptr);
        }));
}

// ---- Save, unload, close ----------------------------------------------------------

void TopologyManager::saveTopology(Topology* topology, std::function<void(QUuid, bool, QString)> callback,
                                   const QByteArray& screenshot)
{
    // The refusal still reaches the caller, with a null UUID when there was no topology to name.
    if (!topology || d->topologyManagerPrx.isNull()) {
        if (callback)
            callback(topology ? topology->getUuid() : QUuid(), false, tr("The topology is not open"));
        return;
    }
    // The UUID is copied because the topology may have gone by the time the reply comes, and the
    // callback still has to name it.
    const QUuid uuid = topology->getUuid();
    QPointer<Topology> alive(topology);
    d->topologyManagerPrx->saveTopologyAsync(
        topology->topologyId(),
        guarded(this,
                [this, alive, uuid, callback, screenshot](bool ok) {
                    // The screenshot is taken over only after a successful save and while the
                    // topology and its entry still exist.
                    if (ok && alive && alive->topologyEntry())
                        d->handleScreenshotData(screenshot, alive->topologyEntry()->getID());
                    if (callback)
                        callback(uuid, ok, QString());
                }),
        guarded(this, [uuid, callback](std::exception_ptr failure) {
            // A refusal by the master gives its own reason; any other failure is turned into a
            // general text.
            const QString why = detail::refusalReason<Qsm::SaveError>(failure).value_or(Rimefold::failureText(failure));
            if (callback)
                callback(uuid, false, why);
        }));
}

void TopologyManager::unloadTopologyByUUID(const QUuid& uuid)
{
    Topology* topology = topologyByUUID(uuid);
    if (!topology || d->topologyManagerPrx.isNull()) {
        qWarning().noquote() << tr("Topology is not in cache. Could not request unload.");
        return;
    }
    QPointer<TopologyEntry> entry = topology->topologyEntry();
    if (!entry) {
        qCritical() << "Unreferenced topology entry with UUID=" << uuid;
        return;
    }
    const QString name = entry->getShortName();
    entry->setSyncStatus(Syncing);
    // The mark is cleared on every outcome.
    auto clear = [entry] {
        if (entry)
            entry->setSyncStatus(NotSyncing);
    };
    // The key alone marks the unload as running, and openings that come now are queued under it. A
    // repeated unload must not replace the list, or the openings already waiting would lose their
    // answer.
    if (!d->unloadingTopologies.contains(uuid))
        d->unloadingTopologies.insert(uuid, {});
    // Its reads still under way may now find it gone; a refused unload keeps it.
    topology->_setLeaving();
    const QPointer<Topology> unloading(topology);
    // Undoes the leaving mark when the master keeps the topology; the pointer guards against its
    // having been deleted meanwhile.
    auto kept = [unloading] {
        if (unloading)
            unloading->d->leaving = false;
    };
    d->topologyManagerPrx->unloadTopologyAsync(
        topology->topologyId(),
        guarded(this,
                [this, uuid, name, clear, kept](bool ok) {
                    if (!ok) {
                        qCritical().noquote() << tr("Could not unload topology '%1'").arg(name);
                        kept();
                    }
                    clear();
                    // Comes last, since it answers the waiting openings: after a refusal they
                    // receive the held topology, which by then is no longer marked as leaving or
                    // syncing.
                    d->finishUnloading(uuid, ok);
                }),
        guarded(this, [this, uuid, name, clear, kept](std::exception_ptr failure) {
            // The state is restored before finishUnloading() for the same reason; the failure is
            // logged afterwards, with the master's reason if it was a matter of rights.
            kept();
            clear();
            d->finishUnloading(uuid, false);
            try {
                std::rethrow_exception(failure);
            } catch (const Qsm::RightError& e) {
                qCritical().noquote() << tr("Unable to unload topology: '%1'").arg(e.reason);
            } catch (...) {
                detail::logFailure(failure, tr("Unloading the topology \"%1\"").arg(name));
            }
        }));
}

void TopologyManager::closeTopologyByUUID(const QUuid& uuid)
{
    Topology* topology = topologyByUUID(uuid);
    if (!topology || d->topologyManagerPrx.isNull())
        return;
    // Neither answer changes anything here: the topology stays in the table until an unload or a
    // push removes it.
    d->topologyManagerPrx->closeTopologyAsync(topology->topologyId(), guarded(this, [](bool) {}),
                                              guarded(this, [](std::exception_ptr) {}));
}

TopologyEntry* TopologyManager::duplicateEntryByUUID(const QUuid& uuid, QObject* parent) const
{
    // The entry of the open topology is preferred, and the catalog's is the fallback. The result
    // is null when neither has one.
    Topology* topology = topologyByUUID(uuid);
    TopologyEntry* entry = topology ? topology->topologyEntry() : nullptr;
    if (!entry) {
        TopologyEntryCatalog* catalog = d->entryCatalog();
        entry = catalog ? catalog->topologyEntryByUUID(uuid) : nullptr;
    }
    return entry ? qobject_cast<TopologyEntry*>(entry->duplicateCatalogItem(parent)) : nullptr;
}

// ---- Screenshots and entry updates ----------------------------------------------------

TopologyEntryCatalog* TopologyManagerPrivate::entryCatalog()
{
    Session* session = Session::instance();
    return session ? session->topologyEntryCatalog() : nullptr;
}

void TopologyManagerPrivate::handleScreenshotData(const QByteArray& data, qlonglong entryId)
{
    TopologyEntryCatalog* catalog = entryCatalog();
    // Right after a save the catalog may not list the entry yet. The image is then kept until
    // _topologyEntryAddedSlot() reports that entry, and a later image for the same id replaces it.
    if (catalog && catalog->topologyEntryByID(entryId)) {
        catalog->setScreenshot(entryId, data);
        return;
    }
    pendingScreenshots.insert(entryId, data);
}

void TopologyManager::_topologyEntryAddedSlot(TopologyEntry* entry)
{
    if (!entry)
        return;
    const qlonglong entryId = entry->getID();
    if (!d->pendingScreenshots.contains(entryId))
        return;
    TopologyEntryCatalog* catalog = d->entryCatalog();
    // Checked before the image is taken out, so it stays pending if the catalog cannot accept it
    // yet.
    if (!catalog || !catalog->topologyEntryByID(entryId))
        return;
    catalog->setScreenshot(entryId, d->pendingScreenshots.take(entryId));
}

void TopologyManager::updateEntry(TopologyEntry* entry, std::function<void(QString)> failed)
{
    if (!entry)
        return;
    // An open topology handles the change of its own entry; the catalog is used for topologies
    // that are not open.
    if (Topology* topology = topologyByUUID(entry->getUUID())) {
        topology->updateEntry(entry, std::move(failed));
        return;
    }
    if (TopologyEntryCatalog* catalog = d->entryCatalog())
        catalog->updateTopologyEntry(entry);
}

// Null until _load() has been given a manager.
EntityInfoHash* TopologyManager::entityInfoHash() const { return d->entityInfoHash; }

// ---- Lookups -------------------------------------------------------------------------

Topology* TopologyManager::topologyByUUID(const QUuid& uuid) const { return d->topologies.value(uuid, nullptr); }

// The table is keyed by UUID, so a lookup by the id of the loaded topology has to walk through it.
Topology* TopologyManager::topologyById(qlonglong topologyId) const
{
    for (Topology* topology : d->topologies) {
        if (topology && topology->topologyId() == topologyId)
            return topology;
    }
    return nullptr;
}

// The entry id differs from the topology id: it names the catalog entry, and a held topology
// without an entry is passed over.
Topology* TopologyManager::topologyByEntryId(qlonglong entryId) const
{
    for (Topology* topology : d->topologies) {
        if (topology && topology->topologyEntry() && topology->topologyEntry()->getID() == entryId)
            return topology;
    }
    return nullptr;
}

// Returns a separate list, so a caller may open or unload topologies while iterating; the pointers
// in it are still owned by the manager.
QList<Topology*> TopologyManager::topologies() const { return d->topologies.values(); }

} // namespace QsmClient

#include "moc_topologymanager.cpp"
