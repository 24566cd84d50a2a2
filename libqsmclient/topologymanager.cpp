#include "libqsmclient/topologymanager.h"

#include "libqsmclient/entry/topology.h"
#include "libqsmclient/loading_p.h"
#include "libqsmclient/session.h"
#include "libqsmclient/topology.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/sync.h"

#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QSet>

namespace QsmClient {

namespace {
constexpr int loadingTasks = 2;
} // namespace

class TopologyManagerPrivate
{
public:
    explicit TopologyManagerPrivate(TopologyManager* q)
        : q(q)
    {
    }
    virtual ~TopologyManagerPrivate()
    {
        qDeleteAll(topologies);
        topologies.clear();
        topologyManagerPrx.reset();
    }

    TopologyManager* q;
    TopologyManagerHandle topologyManagerPrx;
    TopologyCatalogHandle topologyCatalog;
    QHash<QUuid, Topology*> topologies;
    // Opening requests of this client not yet registered, with the callers waiting on each.
    QHash<QUuid, QList<TopologyManager::TopologyCallback>> loadingTopologies;
    QList<qlonglong> topologyIdList;
    int currentTask = 0;
    detail::LoadOnce loading;

    void sendMainInfo(const QString& taskName)
    {
        detail::sendSubInfo(TopologyManager::tr("[%1/%2] Loading '%3'").arg(currentTask).arg(loadingTasks).arg(taskName),
                            3);
    }
    void loadTopologies();
    void nextTopology();
    void init();
    void buildTopology(const std::shared_ptr<Qsm::TopologyPrx>& prx, TopologyManager::TopologyCallback done);
    void buildTopologyConnected(const std::shared_ptr<Qsm::TopologyPrx>& prx, TopologyManager::TopologyCallback done);
    Topology* registerTopology(Topology* topology);
    void finishOpening(const QUuid& uuid, Topology* topology);
    auto logged()
    {
        return guarded(q, [](std::exception_ptr failure) {
            detail::logFailure(failure, QStringLiteral("TopologyManager"));
        });
    }
};

TopologyManager::TopologyManager(QObject* parent)
    : QObject(parent)
    , d(new TopologyManagerPrivate(this))
{
}

TopologyManager::~TopologyManager()
{
    delete d;
}

TopologyManagerHandle TopologyManager::_handle() const { return d->topologyManagerPrx; }
TopologyCatalogHandle TopologyManager::_topologyCatalog() const { return d->topologyCatalog; }

// ---- Loading -------------------------------------------------------------------------

void TopologyManager::_load(TopologyManagerHandle topologyManager, TopologyCatalogHandle topologyCatalog)
{
    if (!d->topologyManagerPrx.isNull() || d->loading.ended())
        return;
    d->topologyManagerPrx = std::move(topologyManager);
    d->topologyCatalog = std::move(topologyCatalog);
    if (d->topologyManagerPrx.isNull()) {
        d->init();
        return;
    }
    d->currentTask = 1;
    d->sendMainInfo(tr("Entity Infos List"));
    d->topologyManagerPrx->getListEntityInfoAsync(guarded(this,
                                                          [this](Qsm::EntityInfoMap infos) {
                                                              detail::sendSubInfo(tr("Entities infos:%1").arg(infos.size()),
                                                                                  4);
                                                              d->loadTopologies();
                                                          }),
                                                  guarded(this, [this](std::exception_ptr failure) {
                                                      detail::logFailure(failure, QStringLiteral("TopologyManager"));
                                                      d->loadTopologies();
                                                  }));
}

void TopologyManagerPrivate::loadTopologies()
{
    if (detail::sessionAborted()) {
        init();
        return;
    }
    currentTask = 2;
    sendMainInfo(TopologyManager::tr("Topologies List"));
    topologyManagerPrx->getTopologiesAsync(guarded(q,
                                                   [this](QList<long long> ids) {
                                                       detail::sendSubInfo(
                                                           TopologyManager::tr("Topologies:%1").arg(ids.size()), 4);
                                                       topologyIdList = ids;
                                                       nextTopology();
                                                   }),
                                           guarded(q, [this](std::exception_ptr failure) {
                                               detail::logFailure(failure, QStringLiteral("TopologyManager"));
                                               init();
                                           }));
}

// One topology at a time, in the master's order; each ends, built or not.
void TopologyManagerPrivate::nextTopology()
{
    if (detail::sessionAborted() || topologyIdList.isEmpty()) {
        topologyIdList.clear();
        init();
        return;
    }
    const qlonglong id = topologyIdList.first();
    detail::sendSubInfo(TopologyManager::tr("Remaining %1 Loading '%2' ID=%3")
                            .arg(topologyIdList.size())
                            .arg(TopologyManager::tr("Topology"))
                            .arg(id),
                        5);
    topologyIdList.removeFirst();
    topologyManagerPrx->getTopologyByIdAsync(
        id, guarded(q, [this](std::shared_ptr<Qsm::TopologyPrx> prx) { buildTopology(prx, [this](Topology*) { nextTopology(); }); }),
        guarded(q, [this](std::exception_ptr failure) {
            detail::logFailure(failure, QStringLiteral("TopologyManager"));
            nextTopology();
        }));
}

void TopologyManagerPrivate::init()
{
    if (loading.ended())
        return;
    if (!topologyManagerPrx.isNull()) {
        auto* proxy = topologyManagerPrx.get();
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::topologyLoaded, q, [this](QUuid uuid, Ice::Long id) {
            if (topologies.value(uuid) || loadingTopologies.contains(uuid))
                return;
            topologyManagerPrx->getTopologyByIdAsync(
                id, guarded(q, [this](std::shared_ptr<Qsm::TopologyPrx> prx) { buildTopology(prx, {}); }), logged());
        });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::topologyUnloaded, q,
                         [this](QUuid uuid, Ice::Long, bool isDeleted) {
                             Q_EMIT q->topologyUnloaded(uuid, isDeleted);
                             if (Topology* topology = topologies.take(uuid))
                                 topology->deleteLater();
                         });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::topologyModified, q,
                         [this](QUuid uuid, bool modified) { Q_EMIT q->topologyModified(uuid, modified); });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::userOpenedTopology, q,
                         [this](Ice::Long userId, Ice::Long topologyId) {
                             if (Topology* topology = q->topologyById(topologyId))
                                 topology->addConnectedUser(userId);
                         });
        QObject::connect(proxy, &Qsm::ProxyTopologyManager::userClosedTopology, q,
                         [this](Ice::Long userId, Ice::Long topologyId) {
                             if (Topology* topology = q->topologyById(topologyId))
                                 topology->removeConnectedUser(userId);
                         });
    }
    loading.end([this] { Q_EMIT q->loaded(); });
}

// ---- Building and registering --------------------------------------------------------

// A proxy fresh from a reply has no connection yet, and the handle would wait for one
// inside this dispatch, where the connection's own answer cannot be delivered: the
// connection is asked for first, without waiting.
void TopologyManagerPrivate::buildTopology(const std::shared_ptr<Qsm::TopologyPrx>& prx,
                                           TopologyManager::TopologyCallback done)
{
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
                                                .arg(QString::fromUtf8(e.what()));
                }
                if (done)
                    done(nullptr);
            }));
    } catch (const Ice::CollocationOptimizationException&) {
        buildTopologyConnected(prx, std::move(done));
    }
}

void TopologyManagerPrivate::buildTopologyConnected(const std::shared_ptr<Qsm::TopologyPrx>& prx,
                                                    TopologyManager::TopologyCallback done)
{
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
                                    .arg(QString::fromUtf8(e.what()));
        finish(nullptr);
        return;
    }
    auto* topology = new Topology(q);
    QObject::connect(topology, &Topology::loaded, q, [this, topology, finish] {
        if (topology->_loadFailed()) {
            topology->deleteLater();
            finish(nullptr);
            return;
        }
        finish(registerTopology(topology));
    });
    topology->_load(handle);
}

Topology* TopologyManagerPrivate::registerTopology(Topology* topology)
{
    const QUuid uuid = topology->getUuid();
    Topology* held = topologies.value(uuid);
    if (held && held != topology) {
        topology->deleteLater();
        return held;
    }
    if (!held) {
        topologies.insert(uuid, topology);
        Q_EMIT q->topologyAdded(topology);
    }
    return topology;
}

// Every caller waiting on `uuid` gets the same answer.
void TopologyManagerPrivate::finishOpening(const QUuid& uuid, Topology* topology)
{
    const auto callbacks = loadingTopologies.take(uuid);
    QPointer<Topology> alive(topology);
    for (const auto& callback : callbacks) {
        if (callback)
            callback(alive);
    }
}

void TopologyManager::loadTopologyByUUID(const QUuid& uuid, TopologyCallback callback)
{
    if (Topology* held = topologyByUUID(uuid)) {
        if (callback)
            callback(held);
        return;
    }
    if (d->topologyManagerPrx.isNull() || d->topologyCatalog.isNull() || uuid.isNull()) {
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
    d->loadingTopologies.insert(uuid, {std::move(callback)});
    auto failed = guarded(this, [this, uuid](std::exception_ptr failure) {
        detail::logFailure(failure, QStringLiteral("TopologyManager"));
        d->finishOpening(uuid, nullptr);
    });
    d->topologyCatalog->getEntryByUuidAsync(
        uuid,
        guarded(this,
                [this, uuid, failed](std::shared_ptr<Qsm::Entry> entry) {
                    auto topologyEntry = std::dynamic_pointer_cast<Qsm::TopologyEntry>(entry);
                    if (!topologyEntry || d->topologyManagerPrx.isNull()) {
                        d->finishOpening(uuid, nullptr);
                        return;
                    }
                    d->topologyManagerPrx->loadTopologyAsync(
                        topologyEntry->id,
                        guarded(this,
                                [this, uuid](std::shared_ptr<Qsm::TopologyPrx> prx) {
                                    d->buildTopology(prx, [this, uuid](Topology* topology) {
                                        d->finishOpening(uuid, topology);
                                    });
                                }),
                        failed);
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
    d->topologyManagerPrx->createTopologyAsync(
        name, catalogName, options,
        guarded(this, [this, callback](std::shared_ptr<Qsm::TopologyPrx> prx) { d->buildTopology(prx, callback); }),
        guarded(this, [callback](std::exception_ptr failure) {
            detail::logFailure(failure, QStringLiteral("TopologyManager"));
            if (callback)
                callback(nullptr);
        }));
}

// ---- Save, unload, close ----------------------------------------------------------

void TopologyManager::saveTopology(Topology* topology, std::function<void(QUuid, bool, QString)> callback,
                                   const QByteArray& screenshot)
{
    if (!topology || d->topologyManagerPrx.isNull()) {
        if (callback)
            callback(topology ? topology->getUuid() : QUuid(), false, tr("The topology is not open"));
        return;
    }
    const QUuid uuid = topology->getUuid();
    QPointer<Topology> alive(topology);
    d->topologyManagerPrx->saveTopologyAsync(
        topology->topologyId(),
        guarded(this,
                [this, alive, uuid, callback, screenshot](bool ok) {
                    if (ok && alive && alive->topologyEntry() && !d->topologyCatalog.isNull()) {
                        TopologyEntry* entry = alive->topologyEntry();
                        QPointer<TopologyEntry> marked(entry);
                        entry->setSyncStatus(Syncing);
                        auto ended = [marked](SynchronizationStatus status) {
                            if (marked)
                                marked->setSyncStatus(status);
                        };
                        d->topologyCatalog->setScreenshotAsync(
                            entry->getID(), screenshot,
                            guarded(this, [ended](bool stored) { ended(stored ? NotSyncing : SyncFailed); }),
                            guarded(this, [ended](std::exception_ptr failure) {
                                detail::logFailure(failure, QStringLiteral("TopologyManager"));
                                ended(SyncFailed);
                            }));
                    }
                    if (callback)
                        callback(uuid, ok, QString());
                }),
        guarded(this, [uuid, callback](std::exception_ptr failure) {
            QString why;
            try {
                std::rethrow_exception(failure);
            } catch (const Qsm::SaveError& e) {
                why = e.reason;
            } catch (const std::exception& e) {
                why = TopologyManager::tr("Unknown exception: %1").arg(QString::fromUtf8(e.what()));
            } catch (...) {
                why = TopologyManager::tr("Unknown exception: %1").arg(QStringLiteral("?"));
            }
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
    d->topologyManagerPrx->unloadTopologyAsync(topology->topologyId(),
                                               guarded(this,
                                                       [name, clear](bool ok) {
                                                           if (!ok)
                                                               qCritical().noquote()
                                                                   << tr("Could not unload topology '%1'").arg(name);
                                                           clear();
                                                       }),
                                               guarded(this, [clear](std::exception_ptr failure) {
                                                   clear();
                                                   try {
                                                       std::rethrow_exception(failure);
                                                   } catch (const Qsm::RightError& e) {
                                                       qCritical().noquote()
                                                           << tr("Unable to unload topology: '%1'").arg(e.reason);
                                                   } catch (...) {
                                                       detail::logFailure(failure, QStringLiteral("TopologyManager"));
                                                   }
                                               }));
}

void TopologyManager::_unloadTopologySync(Topology* topology)
{
    if (!topology || d->topologyManagerPrx.isNull()) {
        qWarning().noquote() << tr("Topology is not in cache. Could not request unload.");
        return;
    }
    QPointer<TopologyEntry> entry = topology->topologyEntry();
    if (!entry) {
        qCritical() << "Unreferenced topologyentry for ID=" << topology->topologyId();
        return;
    }
    const QString name = entry->getShortName();
    const qint64 topologyId = topology->topologyId();
    entry->setSyncStatus(Syncing);
    struct Clear
    {
        QPointer<TopologyEntry> entry;
        ~Clear()
        {
            if (entry)
                entry->setSyncStatus(NotSyncing);
        }
    } clear{entry};
    // Bounded wait; pushes and other replies go on meanwhile.
    const auto prx = Ice::uncheckedCast<Qsm::TopologyManagerPrx>(d->topologyManagerPrx->emitterProxy());
    if (!sync(prx->unloadTopologyAsync(topologyId)))
        qCritical() << "unable to unload topology " << name;
}

void TopologyManager::closeTopologyByUUID(const QUuid& uuid)
{
    Topology* topology = topologyByUUID(uuid);
    if (!topology || d->topologyManagerPrx.isNull())
        return;
    d->topologyManagerPrx->closeTopologyAsync(topology->topologyId(), guarded(this, [](bool) {}),
                                              guarded(this, [](std::exception_ptr) {}));
}

TopologyEntry* TopologyManager::duplicateEntryByUUID(const QUuid& uuid, QObject* parent) const
{
    Topology* topology = topologyByUUID(uuid);
    TopologyEntry* entry = topology ? topology->topologyEntry() : nullptr;
    return entry ? qobject_cast<TopologyEntry*>(entry->duplicateCatalogItem(parent)) : nullptr;
}

// ---- Lookups -------------------------------------------------------------------------

Topology* TopologyManager::topologyByUUID(const QUuid& uuid) const { return d->topologies.value(uuid, nullptr); }

Topology* TopologyManager::topologyById(qlonglong topologyId) const
{
    for (Topology* topology : d->topologies) {
        if (topology && topology->topologyId() == topologyId)
            return topology;
    }
    return nullptr;
}

Topology* TopologyManager::topologyByEntryId(qlonglong entryId) const
{
    for (Topology* topology : d->topologies) {
        if (topology && topology->topologyEntry() && topology->topologyEntry()->getID() == entryId)
            return topology;
    }
    return nullptr;
}

QList<Topology*> TopologyManager::topologies() const { return d->topologies.values(); }

} // namespace QsmClient
