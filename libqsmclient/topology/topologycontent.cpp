#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topology_p.h"

#include "libqsmclient/catalog/entityinfo.h"
#include "libqsmclient/entity/entity_p.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/session/connected_p.h"
#include "libqsmclient/session/disposal.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topologymanager.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "rimefold/failuretext.h"
#include "rimefold/sync.h"

#include <QDebug>
#include <QMetaMethod>
#include <QSet>

#include <utility>

namespace QsmClient {

namespace {

// One side of a link: "id:port"; a part that is no number reads 0.
struct LinkSide
{
    qint64 id = 0;
    int port = 0;
};

LinkSide parseSide(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    return {parts.first().toLongLong(), parts.last().toInt()};
}

// The drawing carries 32 bits of an id: an entity or wire matches a layout by the same
// truncation, so ids above 2^31 still find their layouts.
template<class Hash>
GenericEntity* byLayoutId(const Hash& hash, qint32 layoutId)
{
    if (GenericEntity* direct = hash.value(layoutId, nullptr))
        return direct;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        if (static_cast<qint32>(it.key()) == layoutId)
            return it.value();
    }
    return nullptr;
}

// The critical line of a refused or failed creation or removal: a rights refusal gives
// its reason, anything else its own text.
void logRequestFailure(const std::exception_ptr& failure, const char* rightText, const char* otherText)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Qsm::RightError& e) {
        qCritical().noquote() << Topology::tr(rightText).arg(e.reason);
    } catch (...) {
        qCritical().noquote() << Topology::tr(otherText).arg(Rimefold::failureText(std::current_exception()));
    }
}

// The master's reason for a refused request, or the error's own text.
QString requestFailureText(const std::exception_ptr& failure) { return Rimefold::failureText(failure); }

// A placement refusal: a master whose operation declares no exception sends it as an
// unknown one, whose text names only Ice types.
QString placementFailureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::UnknownUserException&) {
        return Topology::tr("the master refused the placement");
    } catch (...) {
        return requestFailureText(failure);
    }
}

// Content items loading at once. An item waits for a few round trips (its entry, its
// subscriptions, then its reads sent together), so the load is only as fast as the
// items in flight: at 128 the 200 entities and 300 wires of a large lab loaded in
// waves, each leaving client, router and master idle at its end; 512 loads such a
// topology in one wave and keeps a larger one's calls in flight bounded. The GUI thread
// still serves other events between the batches of replies.
constexpr int contentWindow = 512;

// A wire's id from its side of a link ("wireId:end"); -1 while it is being created.
qint64 wireIdOf(const Qsm::TopologyLink& link) { return parseSide(link.wireEndpoint).id; }

} // namespace

const QHash<QString, const QMetaObject*>& TopologyPrivate::entityClasses()
{
    static const QHash<QString, const QMetaObject*> classes{
        {QString::fromStdString(Qsm::WireEntry::ice_staticId()), &WireEntity::staticMetaObject},
        {QString::fromStdString(Qsm::DomainEntry::ice_staticId()), &DomainEntity::staticMetaObject},
        {QString::fromStdString(Qsm::SwitchEntry::ice_staticId()), &SwitchEntity::staticMetaObject},
        {QString::fromStdString(Qsm::HybridNetcardEntry::ice_staticId()), &HybridNetcardEntity::staticMetaObject},
        {QString::fromStdString(Qsm::WifiAPEntry::ice_staticId()), &WifiAPEntity::staticMetaObject},
        {QString::fromStdString(Qsm::TopologyGateEntry::ice_staticId()), &TopologyGateEntity::staticMetaObject},
        {QString::fromStdString(Qsm::DiodeEntry::ice_staticId()), &DiodeEntity::staticMetaObject},
    };
    return classes;
}

// ---- Content -------------------------------------------------------------------------

void Topology::loadContent()
{
    if (d->contentLoading || d->isContentLoaded || d->loadFailed || !d->isLoaded || d->topologyProxy.isNull())
        return;
    d->contentLoading = true;
    d->linksRequested = false;
    d->remainingCalls = 1;
    d->itemsInFlight = 0;
    d->itemsDone = 0;
    d->itemsKnown = 0;
    d->entitiesToLoad.clear();
    d->wiresToLoad.clear();
    d->contentLayout.reset();
    d->connectContent(d->contentRun);
}

// The drawing, the entity handles and the links are asked for together; items start once
// all three have answered.
void TopologyPrivate::readContent()
{
    contentStartCalls = 3;
    const int run = contentRun;
    // Each answer, or its failure (logged), counts towards the start. Without the
    // drawing each item asks for its own layout; without the links no wire loads.
    auto request =
        [this, run](auto call, auto store,
                    const char* failureText = QT_TRANSLATE_NOOP("QsmClient::Topology", "Reading the content of %1")) {
            call(guarded(q,
                         [this, run, store](auto answer) mutable {
                             if (run != contentRun)
                                 return;
                             store(std::move(answer));
                             contentStarted(run);
                         }),
                 guarded(q, [this, run, failureText](std::exception_ptr failure) {
                     if (run != contentRun)
                         return;
                     detail::logFailure(failure, Topology::tr(failureText).arg(named()));
                     contentStarted(run);
                 }));
        };
    auto* proxy = topologyProxy.get();
    request([proxy](auto done, auto failed) { proxy->getLayoutAsync(done, failed); },
            [this](Qsm::TopologyLayout layout) { contentLayout = std::move(layout); });
    request([proxy](auto done, auto failed) { proxy->getEntitiesAsync(done, failed); },
            [this](Qsm::LongEntityMap proxies) { entitiesToLoad = std::move(proxies); });
    request([proxy](auto done, auto failed) { proxy->getTopologyLinksAsync(done, failed); },
            [this](Qsm::LongLinkListMap all) { contentLinks = std::move(all); },
            QT_TRANSLATE_NOOP("QsmClient::Topology", "Reading the wires of %1"));
}

void TopologyPrivate::contentStarted(int run)
{
    if (run != contentRun || --contentStartCalls > 0)
        return;
    // The master lists its wires among its entities; they load after the links.
    if (contentLayout) {
        for (auto it = contentLayout->wireLayouts.cbegin(); it != contentLayout->wireLayouts.cend(); ++it)
            entitiesToLoad.remove(it.key());
    }
    remainingCalls += entitiesToLoad.size();
    itemsKnown += entitiesToLoad.size();
    takeLinks();
    contentCallEnded();
}

void TopologyPrivate::contentCallEnded()
{
    if (!contentLoading)
        return;
    if (--remainingCalls > 0) {
        fillWindow();
        return;
    }
    finishContent();
}

void TopologyPrivate::itemEnded(int run)
{
    if (run != contentRun)
        return;
    --itemsInFlight;
    ++itemsDone;
    Q_EMIT q->contentProgress(itemsDone, itemsKnown);
    if (run != contentRun)
        return;
    contentCallEnded();
}

// Starts the next items, ascending id, up to the window, the wires once every entity has
// started; an item that ends at once (skipped) frees its place for the next within the
// same pass.
void TopologyPrivate::fillWindow()
{
    if (fillingWindow)
        return;
    fillingWindow = true;
    while (contentLoading && itemsInFlight < contentWindow) {
        if (!entitiesToLoad.isEmpty()) {
            const qint64 id = entitiesToLoad.firstKey();
            const auto prx = entitiesToLoad.take(id);
            ++itemsInFlight;
            handleEntityProxy(id, prx, true);
        } else if (linksRequested && !wiresToLoad.isEmpty()) {
            ++itemsInFlight;
            handleTopologyLink(links.value(wiresToLoad.takeFirst()), true);
        } else {
            break;
        }
    }
    fillingWindow = false;
}

// Every wire with links loads beside the entities: only its showing needs its ends,
// which finishContent checks once every entity has loaded.
void TopologyPrivate::takeLinks()
{
    linksRequested = true;
    const Qsm::LongLinkListMap all = std::exchange(contentLinks, {});
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        recordLinks(it.key(), it.value(), false);
        if (!it.value().isEmpty())
            wiresToLoad.append(it.key());
    }
    remainingCalls += wiresToLoad.size();
    itemsKnown += wiresToLoad.size();
}

void TopologyPrivate::finishContent()
{
    // A wire whose end did not load waits for that entity, as one that came before it.
    for (const qint64 wireId : wires.keys()) {
        if (endsPresent(wireId, false)) {
            if (auto* wire = qobject_cast<WireEntity*>(wires.value(wireId)))
                setWireEnds(wire);
            continue;
        }
        wires.take(wireId)->deleteLater();
        pendingWires.append(wireId);
    }
    contentLoading = false;
    isContentLoaded = true;
    remainingCalls = 0;
    // Later items ask for their own layouts: the drawing read at the start is old by then.
    contentLayout.reset();
    connectMonitor();
    const QPointer<Topology> alive(q);
    const int run = contentRun;
    Q_EMIT q->contentLoaded();
    // The pushes held during the load, in their order, as if they came now: a change the
    // reads missed shows, one they already held changes nothing.
    if (alive && run == contentRun)
        heldPushes.release(q, [this, run] { return run == contentRun; });
}

void TopologyPrivate::followPush(std::function<void()> apply) { heldPushes.follow(std::move(apply)); }

// The content's signals are stored on the master, in one two-way request, before anything
// is read: every change made after a read is then pushed. Pushes that come while the content
// loads wait for its end.
void TopologyPrivate::connectContent(int run)
{
    auto* proxy = topologyProxy.get();
    const QList<QMetaMethod> contentSignals{QMetaMethod::fromSignal(&Qsm::ProxyTopology::entityAdded),
                                            QMetaMethod::fromSignal(&Qsm::ProxyTopology::entityRemoved),
                                            QMetaMethod::fromSignal(&Qsm::ProxyTopology::entityLayoutChanged),
                                            QMetaMethod::fromSignal(&Qsm::ProxyTopology::entityPlugged),
                                            QMetaMethod::fromSignal(&Qsm::ProxyTopology::entityUnplugged),
                                            QMetaMethod::fromSignal(&Qsm::ProxyTopology::wireAdded),
                                            QMetaMethod::fromSignal(&Qsm::ProxyTopology::wireRemoved),
                                            QMetaMethod::fromSignal(&Qsm::ProxyTopology::wireLayoutChanged)};
    heldPushes.subscribeThenRead(proxy, contentSignals, q, "the topology's content", [this, run] {
        if (run == contentRun)
            readContent();
    });
    // These send nothing more: the signals are subscribed above.
    contentConnections << QObject::connect(
        proxy, &Qsm::ProxyTopology::entityAdded, q,
        [this](Ice::Long, Ice::Long id) { followPush([this, id] { entityAdded(id); }); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::entityRemoved, q,
                                           [this](Ice::Long id) { followPush([this, id] { entityRemoved(id); }); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::entityLayoutChanged, q,
                                           [this](std::shared_ptr<Qsm::EntityLayout> l) {
                                               followPush([this, l] { entityLayoutChanged(l); });
                                           })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::entityPlugged, q,
                                           [this](QString wire, QString entity) {
                                               followPush([this, wire, entity] { plugged(wire, entity); });
                                           })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::entityUnplugged, q,
                                           [this](QString wire, QString entity) {
                                               followPush([this, wire, entity] { unplugged(wire, entity); });
                                           })
                       << QObject::connect(
                              proxy, &Qsm::ProxyTopology::wireAdded, q,
                              [this](Ice::Long, Ice::Long id) { followPush([this, id] { wireAdded(id); }); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::wireRemoved, q,
                                           [this](Ice::Long id) { followPush([this, id] { wireRemoved(id); }); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::wireLayoutChanged, q,
                                           [this](std::shared_ptr<Qsm::WireLayout> l) {
                                               followPush([this, l] { wireLayoutChanged(l); });
                                           });
}

void TopologyPrivate::silence(GenericEntity* entity) { entity->d->silence(); }

void Topology::unloadContent()
{
    // A running load is cut short, without a wait: this runs from a push or a click, and
    // its answers still on the way change nothing once the run below has moved on.
    if (d->contentLoading)
        qDebug().noquote() << tr("Unloading the content of %1 while it still loads").arg(d->named());
    for (const QMetaObject::Connection& connection : qAsConst(d->contentConnections))
        disconnect(connection);
    d->contentConnections.clear();
    const auto entities = d->entities;
    const auto wires = d->wires;
    d->entities.clear();
    d->wires.clear();
    d->entitiesByEntryId.clear();
    {
        // Thousands of objects: let go of at once, they held the window for most of a second
        // (their destructors, their unsubscriptions, the allocator). They leave this object
        // now, silenced, and are deleted over the next passes of the event loop, after
        // whatever was handed over before them (a view's items that show them).
        // In the order of this object's children, each leaving from the front of the list:
        // in the hashes' order each searched and shifted a list of every entity and wire.
        QSet<QObject*> doomed;
        for (GenericEntity* entity : entities)
            doomed.insert(entity);
        for (GenericEntity* wire : wires)
            doomed.insert(wire);
        QList<QObject*> going;
        going.reserve(doomed.size());
        const QObjectList kids = children();
        for (QObject* kid : kids) {
            // Objects still loading (a load cut short) are children outside the tables.
            if (doomed.remove(kid) || qobject_cast<GenericEntity*>(kid))
                going.append(kid);
        }
        // Any that is not its child.
        for (QObject* other : qAsConst(doomed))
            going.append(other);
        for (QObject* object : qAsConst(going)) {
            TopologyPrivate::silence(static_cast<GenericEntity*>(object));
            object->setParent(nullptr);
        }
        Disposal::deleteObjects(std::move(going));
    }
    // Answers still on their way belong to this load and change nothing now.
    ++d->contentRun;
    d->remainingCalls = 0;
    d->itemsInFlight = 0;
    d->contentStartCalls = 0;
    d->entitiesToLoad.clear();
    d->wiresToLoad.clear();
    d->contentLayout.reset();
    d->contentLinks.clear();
    d->heldPushes.drop();
    d->linksRequested = false;
    d->contentLoading = false;
    d->links.clear();
    d->pendingWires.clear();
    d->expectedEntities.clear();
    d->expectedWires.clear();
    d->creationQueue.clear();
    d->isContentLoaded = false;
}

void TopologyPrivate::handleEntityProxy(qint64 id, const std::shared_ptr<Qsm::EntityPrx>& prx, bool loading)
{
    const int run = contentRun;
    auto skip = [this, id, loading, run] {
        if (loading) {
            if (run != contentRun)
                return;
            creationQueue[id] = {true, {}};
            flushCreationQueue();
            itemEnded(run);
        } else {
            expectedEntities.remove(id);
        }
    };
    if (!prx || !Session::instance()) {
        skip();
        return;
    }
    if (loading)
        creationQueue.insert(id, {false, {}});
    detail::whenConnected(
        q, prx, [this, id, prx, loading, run, skip] { entityConnected(id, prx, loading, run, skip); },
        [this, id, loading, run, skip](std::exception_ptr failure) {
            if (loading && run != contentRun)
                return;
            detail::logFailure(failure, Topology::tr("Entity %1 could not be reached").arg(id));
            skip();
        });
}

template<class Skip>
void TopologyPrivate::entityConnected(qint64 id, const std::shared_ptr<Qsm::EntityPrx>& prx, bool loading, int run,
                                      Skip skip)
{
    if (loading && run != contentRun)
        return;
    Session* session = Session::instance();
    if (!session) {
        skip();
        return;
    }
    EntityHandle handle;
    try {
        handle = EntityHandle(prx, session->adapter());
    } catch (const std::exception& e) {
        qWarning().noquote() << Topology::tr("Entity %1 could not be reached: %2").arg(id).arg(Rimefold::failureText(e));
        skip();
        return;
    }
    // The kind comes from the entry's type id; no waiting inside a reply. The entity
    // takes this entry instead of reading it again.
    handle->getEntryAsync(guarded(q,
                                  [this, id, handle, loading, run, skip](std::shared_ptr<Qsm::EntityEntry> entry) {
                                      if (loading && run != contentRun)
                                          return;
                                      const QString type = entry ? QString::fromStdString(entry->ice_id()) : QString();
                                      const QMetaObject* meta = entityClasses().value(type, nullptr);
                                      if (!meta || meta == &WireEntity::staticMetaObject) {
                                          if (!meta)
                                              qWarning().noquote()
                                                  << Topology::tr("Entity is unrecognized (type:'%1').").arg(type);
                                          skip();
                                          return;
                                      }
                                      if (!loading) {
                                          createEntity(id, meta, handle, entry, false);
                                          return;
                                      }
                                      creationQueue[id] = {true, [this, id, meta, handle, entry] {
                                                               createEntity(id, meta, handle, entry, true);
                                                           }};
                                      flushCreationQueue();
                                  }),
                          guarded(q, [this, skip](std::exception_ptr failure) {
                              detail::logFailure(failure, Topology::tr("Reading an entity of %1").arg(named()));
                              skip();
                          }));
}

// Makes the waiting entities whose lower ids are all settled.
void TopologyPrivate::flushCreationQueue()
{
    while (!creationQueue.isEmpty() && creationQueue.first().settled) {
        const std::function<void()> create = creationQueue.take(creationQueue.firstKey()).create;
        if (create)
            create();
    }
}

void TopologyPrivate::createEntity(qint64 id, const QMetaObject* meta, const EntityHandle& handle,
                                   const std::shared_ptr<Qsm::EntityEntry>& entry, bool loading)
{
    QObject* object = meta->newInstance(Q_ARG(QObject*, q));
    auto* entity = qobject_cast<Entity*>(object);
    if (!entity) {
        delete object;
        if (loading)
            itemEnded(contentRun);
        else
            expectedEntities.remove(id);
        return;
    }
    entity->_preload(id, entry);
    QObject::connect(entity, &GenericEntity::loaded, q, [this, entity, loading] { entityLoaded(entity, loading); });
    entity->_load(handle, q);
}

template<class Item, class Layout, class Request, class Place, class Announce>
void TopologyPrivate::itemLoaded(Item* item, bool loading, QSet<qint64>& expected, const std::shared_ptr<Layout>& known,
                                 Request request, Place place, Announce announce)
{
    const int run = contentRun;
    auto drop = [this, loading, run](Item* dropped) {
        dropped->deleteLater();
        if (loading)
            itemEnded(run);
    };
    if (!item->isLoaded()) {
        qWarning().noquote() << (qobject_cast<WireEntity*>(item)
                                     ? Topology::tr("A wire of the topology could not be loaded")
                                     : Topology::tr("An entity of the topology could not be loaded"));
        drop(item);
        return;
    }
    // Removed (or content unloaded) while it was loading: it never shows.
    if (!loading && !expected.remove(item->getId())) {
        drop(item);
        return;
    }
    QPointer<Item> alive(item);
    auto settle = [this, alive, loading, run, place, announce](const std::shared_ptr<Layout>& layout) {
        if (loading && run != contentRun)
            return;
        if (alive && place(alive.data(), layout) && !loading)
            announce(alive.data());
        if (loading)
            itemEnded(run);
    };
    if (loading && known) {
        settle(known);
        return;
    }
    request(item->getId(), guarded(q, settle), guarded(q, [this, alive, loading, run](std::exception_ptr failure) {
                detail::logFailure(failure, Topology::tr("Reading where an item stands in %1").arg(named()));
                if (alive)
                    alive->deleteLater();
                if (loading)
                    itemEnded(run);
            }));
}

void TopologyPrivate::entityLoaded(Entity* entity, bool loading)
{
    const auto known = contentLayout ? contentLayout->entityLayouts.value(entity->getId()) : nullptr;
    itemLoaded(
        entity, loading, expectedEntities, known,
        [this](qint64 id, auto done, auto failed) { topologyProxy->getEntityLayoutAsync(id, done, failed); },
        [this](Entity* loaded, const std::shared_ptr<Qsm::EntityLayout>& layout) {
            handleEntityData(loaded, layout);
            return true;
        },
        [this](Entity* loaded) { Q_EMIT q->entityCreated(loaded); });
}

void TopologyPrivate::handleEntityData(Entity* entity, const std::shared_ptr<Qsm::EntityLayout>& layout)
{
    entity->_setLayout(layout);
    entities.insert(entity->getId(), entity);
    if (entity->getEntry())
        entitiesByEntryId.insert(entity->getEntry()->getID(), entity);
    QObject::connect(entity, &GenericEntity::statusChanged, q, [this](GenericEntity* generic) {
        if (auto* e = qobject_cast<Entity*>(generic))
            Q_EMIT q->entityStatusChanged(e);
    });
    QObject::connect(entity, &GenericEntity::refreshed, q, [this](GenericEntity* generic) {
        if (auto* e = qobject_cast<Entity*>(generic))
            Q_EMIT q->entityRefreshed(e);
    });
    QObject::connect(entity, &GenericEntity::entryChanged, q,
                     [this](GenericEntity* generic) { entityEntryChanged(generic); });
    for (const qint64 wireId : QList<qint64>(pendingWires))
        handlePendingWire(wireId);
}

void TopologyPrivate::recordLinks(qint64 wireId, const QList<Qsm::TopologyLink>& list, bool)
{
    for (const Qsm::TopologyLink& link : list)
        links.insert(wireId, link);
}

// Free ends (empty entity side) need no entity.
bool TopologyPrivate::endsPresent(qint64 wireId, bool warn) const
{
    bool present = true;
    for (const Qsm::TopologyLink& link : links.values(wireId)) {
        if (link.entityEndpoint.isEmpty())
            continue;
        const qint64 entityId = parseSide(link.entityEndpoint).id;
        if (!entities.contains(entityId)) {
            if (warn)
                qWarning().noquote() << Topology::tr(
                                            "Topology::_getTopologyLinks => %1 is not present into entityHash map")
                                            .arg(entityId);
            present = false;
        }
    }
    return present;
}

void TopologyPrivate::handleTopologyLink(const Qsm::TopologyLink& link, bool loading)
{
    const int run = contentRun;
    auto skip = [this, loading, run] {
        if (loading)
            itemEnded(run);
    };
    if (link.wireEndpoint.isEmpty() || !link.wire || !Session::instance()) {
        qDebug() << " Topology::_handleTopologyLink : parameter Qsm::TopologyLink link is null";
        skip();
        return;
    }
    detail::whenConnected(
        q, link.wire,
        [this, link, loading, run, skip] {
            Session* session = Session::instance();
            if (loading && run != contentRun)
                return;
            WireHandle handle;
            try {
                if (session)
                    handle = WireHandle(link.wire, session->adapter());
            } catch (const std::exception& e) {
                qWarning().noquote() << Topology::tr("A wire could not be reached: %1").arg(Rimefold::failureText(e));
            }
            if (handle.isNull()) {
                skip();
                return;
            }
            auto* wire = new WireEntity(q);
            // The link names the wire: its loading need not ask for the id.
            if (wireIdOf(link) >= 0)
                wire->_preload(wireIdOf(link), nullptr);
            QObject::connect(wire, &GenericEntity::loaded, q, [this, wire, loading] { wireLoaded(wire, loading); });
            wire->_loadWire(handle, q);
        },
        [this, loading, run, skip](std::exception_ptr failure) {
            if (loading && run != contentRun)
                return;
            detail::logFailure(failure, Topology::tr("A wire could not be reached"));
            skip();
        });
}

void TopologyPrivate::handlePendingWire(qint64 wireId)
{
    if (!links.contains(wireId)) {
        pendingWires.removeAll(wireId);
        return;
    }
    if (!endsPresent(wireId, false))
        return;
    pendingWires.removeOne(wireId);
    if (contentLoading) {
        ++remainingCalls;
        ++itemsInFlight;
        handleTopologyLink(links.value(wireId), true);
    } else {
        // After the content has loaded the wire is announced like any added wire.
        expectedWires.insert(wireId);
        handleTopologyLink(links.value(wireId), false);
    }
}

void TopologyPrivate::wireLoaded(WireEntity* wire, bool loading)
{
    const auto known = contentLayout ? contentLayout->wireLayouts.value(wire->getId()) : nullptr;
    itemLoaded(
        wire, loading, expectedWires, known,
        [this](qint64 id, auto done, auto failed) { topologyProxy->getWireLayoutAsync(id, done, failed); },
        [this](WireEntity* loaded, const std::shared_ptr<Qsm::WireLayout>& layout) {
            // Built twice (a push crossing the load): the first one stays.
            if (wires.contains(loaded->getId())) {
                loaded->deleteLater();
                return false;
            }
            loaded->setLayout(layout);
            wires.insert(loaded->getId(), loaded);
            setWireEnds(loaded);
            return true;
        },
        [this](WireEntity* loaded) { Q_EMIT q->wireCreated(loaded); });
}

// The entry's end labels are the client's own ("shortName:plug", empty for a free end);
// the master never sees them.
void TopologyPrivate::setWireEnd(GenericEntity* wire, int wireEnd, const QString& label)
{
    auto* w = qobject_cast<WireEntity*>(wire);
    WireEntry* entry = w ? w->wireEntry() : nullptr;
    if (!entry)
        return;
    if (wireEnd == 0)
        entry->setFromEntity(label);
    else
        entry->setToEntity(label);
}

QString TopologyPrivate::endLabel(const GenericEntity* entity, int plug)
{
    return QStringLiteral("%1:%2").arg(entity->getShortName()).arg(plug);
}

// An end whose entity has not loaded yet keeps its label until finishContent.
void TopologyPrivate::setWireEnds(WireEntity* wire)
{
    // Oldest first, so a later link of the same end wins.
    const QList<Qsm::TopologyLink> wireLinks = links.values(wire->getId());
    for (auto it = wireLinks.crbegin(); it != wireLinks.crend(); ++it) {
        const int wireEnd = parseSide(it->wireEndpoint).port;
        if (it->entityEndpoint.isEmpty()) {
            setWireEnd(wire, wireEnd, QString());
            continue;
        }
        const LinkSide entitySide = parseSide(it->entityEndpoint);
        if (const GenericEntity* entity = entities.value(entitySide.id, nullptr))
            setWireEnd(wire, wireEnd, endLabel(entity, entitySide.port));
    }
}

void TopologyPrivate::entityEntryChanged(GenericEntity* generic)
{
    auto* entity = qobject_cast<Entity*>(generic);
    if (!entity)
        return;
    const auto warn = [](const QString& text) { qWarning().noquote() << text; };
    if (!entities.contains(entity->getId())) {
        warn(Topology::tr("Topology::_entityEntryChangedSlot => %1 is not present into entityHash map")
                 .arg(entity->getId()));
        Q_EMIT q->entityEntryChanged(entity);
        return;
    }
    const auto all = links;
    for (const Qsm::TopologyLink& link : all) {
        if (!link.entityEndpoint.contains(QLatin1Char(':'))) {
            warn(Topology::tr("Topology::_entityEntryChangedSlot => l_entitySide = %1 no ':' separator")
                     .arg(link.entityEndpoint));
            continue;
        }
        const LinkSide entitySide = parseSide(link.entityEndpoint);
        if (entitySide.id != entity->getId())
            continue;
        if (!link.wireEndpoint.contains(QLatin1Char(':'))) {
            warn(Topology::tr("Topology::_entityEntryChangedSlot => l_wireSide = %1 no ':' separator")
                     .arg(link.wireEndpoint));
            continue;
        }
        const LinkSide wireSide = parseSide(link.wireEndpoint);
        GenericEntity* wire = wires.value(wireSide.id, nullptr);
        if (!wire) {
            warn(Topology::tr("Topology::_entityEntryChangedSlot => %1 is not present into wireHash map")
                     .arg(wireSide.id));
            continue;
        }
        setWireEnd(wire, wireSide.port, endLabel(entity, entitySide.port));
    }
    Q_EMIT q->entityEntryChanged(entity);
}

// ---- Pushes --------------------------------------------------------------------------

void TopologyPrivate::entityAdded(qint64 entityId)
{
    if (entities.contains(entityId) || expectedEntities.contains(entityId))
        return;
    expectedEntities.insert(entityId);
    topologyProxy->getEntityAsync(
        entityId,
        guarded(q,
                [this, entityId](std::shared_ptr<Qsm::EntityPrx> prx) {
                    if (expectedEntities.contains(entityId))
                        handleEntityProxy(entityId, prx, false);
                }),
        guarded(q, [this, entityId](std::exception_ptr failure) {
            detail::logFailure(failure, Topology::tr("Reading the new entity %1 of %2").arg(entityId).arg(named()));
            expectedEntities.remove(entityId);
        }));
}

void TopologyPrivate::entityRemoved(qint64 entityId)
{
    expectedEntities.remove(entityId);
    GenericEntity* entity = entities.take(entityId);
    if (!entity)
        return;
    // Another entity built from the same entry keeps its mapping.
    if (entity->getEntry() && entitiesByEntryId.value(entity->getEntry()->getID()) == entity)
        entitiesByEntryId.remove(entity->getEntry()->getID());
    Q_EMIT q->entityRemoved(entityId);
    delete entity;
}

void TopologyPrivate::wireAdded(qint64 wireId)
{
    if (wires.contains(wireId) || expectedWires.contains(wireId))
        return;
    expectedWires.insert(wireId);
    topologyProxy->getTopologyLinkAsync(
        wireId,
        guarded(q,
                [this, wireId](Qsm::TopologyLinkList list) {
                    if (!expectedWires.contains(wireId))
                        return;
                    if (list.isEmpty()) {
                        expectedWires.remove(wireId);
                        return;
                    }
                    links.remove(wireId);
                    recordLinks(wireId, list, true);
                    if (endsPresent(wireId, true)) {
                        handleTopologyLink(list.first(), false);
                    } else {
                        expectedWires.remove(wireId);
                        pendingWires.append(wireId);
                    }
                }),
        guarded(q, [this, wireId](std::exception_ptr failure) {
            detail::logFailure(failure, Topology::tr("Reading the new wire %1 of %2").arg(wireId).arg(named()));
            expectedWires.remove(wireId);
        }));
}

void TopologyPrivate::wireRemoved(qint64 wireId)
{
    expectedWires.remove(wireId);
    // A pending wire goes with its links, so it is never built later.
    pendingWires.removeAll(wireId);
    links.remove(wireId);
    GenericEntity* wire = wires.take(wireId);
    if (!wire)
        return;
    Q_EMIT q->wireRemoved(wireId);
    delete wire;
}

void TopologyPrivate::plugged(const QString& wireSideText, const QString& entitySideText)
{
    const LinkSide wireSide = parseSide(wireSideText);
    const LinkSide entitySide = parseSide(entitySideText);
    for (Qsm::TopologyLink link : links.values(wireSide.id)) {
        if (parseSide(link.wireEndpoint).port != wireSide.port)
            continue;
        links.remove(wireSide.id, link);
        link.entityEndpoint = entitySideText;
        links.insert(wireSide.id, link);
    }
    if (const GenericEntity* entity = entities.value(entitySide.id, nullptr))
        setWireEnd(wires.value(wireSide.id, nullptr), wireSide.port, endLabel(entity, entitySide.port));
    Q_EMIT q->entityPlugged(entitySide.id, wireSide.id);
}

void TopologyPrivate::unplugged(const QString& wireSideText, const QString& entitySideText)
{
    const LinkSide wireSide = parseSide(wireSideText);
    const LinkSide entitySide = parseSide(entitySideText);
    for (Qsm::TopologyLink link : links.values(wireSide.id)) {
        if (parseSide(link.wireEndpoint).port != wireSide.port)
            continue;
        links.remove(wireSide.id, link);
        link.entityEndpoint.clear();
        links.insert(wireSide.id, link);
    }
    setWireEnd(wires.value(wireSide.id, nullptr), wireSide.port, QString());
    Q_EMIT q->entityUnplugged(entitySide.id, wireSide.id, wireSide.port);
}

void TopologyPrivate::entityLayoutChanged(const std::shared_ptr<Qsm::EntityLayout>& layout)
{
    if (!layout)
        return;
    auto* entity = qobject_cast<Entity*>(byLayoutId(entities, layout->entityId));
    if (!entity) {
        if (!byLayoutId(entities, layout->entityId))
            qCritical().noquote() << Topology::tr("Entity %1 was not found. Unable to update layout")
                                         .arg(layout->entityId);
        return;
    }
    entity->_setLayout(layout);
}

void TopologyPrivate::wireLayoutChanged(const std::shared_ptr<Qsm::WireLayout>& layout)
{
    if (!layout)
        return;
    if (auto* wire = qobject_cast<WireEntity*>(byLayoutId(wires, layout->entityId)))
        wire->setLayout(layout);
}

// ---- Entity and wire requests --------------------------------------------------------

void Topology::createEntity(qint64 entryId, const std::shared_ptr<Qsm::Layout>& layout,
                            const QList<Qsm::TopologyLink>& linkList)
{
    if (d->topologyProxy.isNull()) {
        qCritical().noquote() << tr("Entry instantiation failed with unknown error: %1")
                                     .arg(tr("the topology is not open"));
        Q_EMIT entityCreationFailed(entryId);
        return;
    }
    d->topologyProxy->createEntityFromEntryIdAsync(
        entryId, layout, linkList,
        guarded(this,
                [this, entryId](Qsm::EntityTopologyLinkStruct made) {
                    if (made.entity)
                        return;
                    qWarning().noquote() << tr("Failed to create entity");
                    // Nothing will come for this request: whoever waits for it stops.
                    Q_EMIT entityCreationFailed(entryId);
                }),
        guarded(this, [this, entryId](std::exception_ptr failure) {
            logRequestFailure(failure, QT_TR_NOOP("Entry instantiation failed with the following error: %1"),
                              QT_TR_NOOP("Entry instantiation failed with unknown error: %1"));
            Q_EMIT entityCreationFailed(entryId);
        }));
}

void Topology::cloneEntity(qint64 entryId, const std::shared_ptr<Qsm::EntityLayout>& layout, qint64 entryModelId,
                           std::function<void(int, qint64, int, int)> started, std::function<void(QString)> failed)
{
    auto refused = [this, entryId, failed](const QString& reason) {
        Q_EMIT entityCreationFailed(entryId);
        if (failed)
            failed(reason);
    };
    if (d->topologyProxy.isNull()) {
        const QString reason = tr("the topology is not open");
        qCritical().noquote() << tr("Entry instantiation failed with unknown error: %1").arg(reason);
        refused(reason);
        return;
    }
    const int x = layout ? layout->x : 0;
    const int y = layout ? layout->y : 0;
    d->topologyProxy->createEntityFromClonedEntryIdAsync(
        entryId, layout, entryModelId,
        guarded(this,
                [entryId, x, y, started = std::move(started), refused](int jobId) {
                    if (jobId == 0) {
                        const QString reason = tr("The master refused to clone entry %1").arg(entryId);
                        qCritical().noquote() << reason;
                        refused(reason);
                        return;
                    }
                    if (started)
                        started(jobId, entryId, x, y);
                }),
        guarded(this, [refused](std::exception_ptr failure) {
            logRequestFailure(failure, QT_TR_NOOP("Entry instantiation failed with the following error: %1"),
                              QT_TR_NOOP("Entry instantiation failed with unknown error: %1"));
            refused(requestFailureText(failure));
        }));
}

void TopologyPrivate::sendPlugging(bool plug, qint64 entityId, int entityPortId, qint64 wireId, int wirePortId,
                                   std::function<void(Qsm::TopologyLink)> done, std::function<void(QString)> failed)
{
    const Qsm::TopologyLink link{nullptr, QStringLiteral("%1:%2").arg(entityId).arg(entityPortId),
                                 QStringLiteral("%1:%2").arg(wireId).arg(wirePortId)};
    const char* refusedText = plug ? QT_TR_NOOP("Unable to plug entity side %1 into wire side %2: %3")
                                   : QT_TR_NOOP("Unable to unplug entity side %1 from wire side %2: %3");
    auto refused = [link, refusedText, failed](const QString& reason) {
        qWarning().noquote() << Topology::tr(refusedText).arg(link.entityEndpoint, link.wireEndpoint, reason);
        if (failed)
            failed(reason);
    };
    if (topologyProxy.isNull()) {
        refused(Topology::tr("the topology is not open"));
        return;
    }
    auto answered = guarded(q, [link, done = std::move(done), refused](bool agreed) {
        if (!agreed) {
            refused(Topology::tr("the master refused"));
            return;
        }
        if (done)
            done(link);
    });
    auto broken = guarded(q, [refused](std::exception_ptr failure) { refused(requestFailureText(failure)); });
    if (plug)
        topologyProxy->plugEntityAsync(entityId, entityPortId, wireId, wirePortId, std::move(answered),
                                       std::move(broken));
    else
        topologyProxy->unplugEntityAsync(entityId, entityPortId, wireId, wirePortId, std::move(answered),
                                         std::move(broken));
}

void Topology::plugEntity(qint64 entityId, int entityPortId, qint64 wireId, int wirePortId,
                          std::function<void(Qsm::TopologyLink)> done, std::function<void(QString)> failed)
{
    d->sendPlugging(true, entityId, entityPortId, wireId, wirePortId, std::move(done), std::move(failed));
}

void Topology::unplugEntity(qint64 entityId, int entityPortId, qint64 wireId, int wirePortId,
                            std::function<void(Qsm::TopologyLink)> done, std::function<void(QString)> failed)
{
    d->sendPlugging(false, entityId, entityPortId, wireId, wirePortId, std::move(done), std::move(failed));
}

void TopologyPrivate::sendRemoval(qint64 id, const char* refusedText)
{
    if (topologyProxy.isNull())
        return;
    topologyProxy->removeEntityAsync(id,
                                     guarded(q,
                                             [id, refusedText](bool removed) {
                                                 if (!removed)
                                                     qCritical().noquote() << Topology::tr(refusedText).arg(id);
                                             }),
                                     guarded(q, [](std::exception_ptr failure) {
                                         logRequestFailure(
                                             failure, QT_TR_NOOP("Entity removal failed with the following error: %1"),
                                             QT_TR_NOOP("Entity removal failed with unknown error: %1"));
                                     }));
}

void Topology::removeEntity(qint64 entityId) { d->sendRemoval(entityId, QT_TR_NOOP("Unable to remove entity %1")); }

void Topology::removeWire(qint64 wireId) { d->sendRemoval(wireId, QT_TR_NOOP("Unable to remove wire %1")); }

void Topology::computeDefineInfos(const QList<qint64>& entityIds, int behavior,
                                  std::function<void(QMap<qint64, QString>)> placed,
                                  std::function<void(QString)> failed)
{
    QMap<qint64, QString> request;
    for (const qint64 id : entityIds)
        request.insert(id, QString());
    computeDefineInfos(request, behavior, std::move(placed), std::move(failed));
}

void Topology::computeDefineInfos(const QMap<qint64, QString>& chosenNodes, int behavior,
                                  std::function<void(QMap<qint64, QString>)> placed,
                                  std::function<void(QString)> failed)
{
    if (d->topologyProxy.isNull())
        return;
    Qsm::LongDefineInfoMap request;
    QStringList names;
    for (auto it = chosenNodes.cbegin(); it != chosenNodes.cend(); ++it) {
        request.insert(it.key(), Qsm::DefineInfo{it.key(), true, it.value(), QString()});
        const GenericEntity* entity = d->entities.value(it.key());
        names << (entity ? entity->getShortName() : QString::number(it.key()));
    }
    // The first few by name: the sentence stays readable for a whole topology.
    constexpr int namedAtMost = 10;
    QString named = names.mid(0, namedAtMost).join(QStringLiteral(", "));
    if (names.size() > namedAtMost)
        named = tr("%1 and %2 more").arg(named).arg(names.size() - namedAtMost);
    d->topologyProxy->computeDefineInfosAsync(
        request, static_cast<Qsm::BalancingBehavior>(behavior),
        guarded(this,
                [placed = std::move(placed)](Qsm::LongDefineInfoMap reply) {
                    QMap<qint64, QString> nodes;
                    for (auto it = reply.cbegin(); it != reply.cend(); ++it)
                        nodes.insert(it.key(), it->nodeName);
                    placed(nodes);
                }),
        guarded(this, [named, failed = std::move(failed)](std::exception_ptr failure) {
            // The one failure form: this sentence is the Logs line and the caller's box.
            const QString sentence = tr("Could not compute where to define %1: %2\nNothing was defined.")
                                         .arg(named, Rimefold::endedSentence(placementFailureText(failure)));
            qCritical().noquote() << sentence;
            if (failed)
                failed(sentence);
        }));
}

bool Topology::_removeEntitySync(qint64 entityId)
{
    if (d->topologyProxy.isNull())
        return false;
    const auto prx = Ice::uncheckedCast<Qsm::TopologyPrx>(d->topologyProxy->emitterProxy());
    return sync(prx->removeEntityAsync(entityId));
}

void Topology::addWire(const std::shared_ptr<Qsm::WireLayout>& layout, const QString& from, const QString& to)
{
    if (d->topologyProxy.isNull())
        return;
    auto wireEntry = std::make_shared<Qsm::WireEntry>();
    wireEntry->shortName = tr("Wire");
    // The master numbers the new wire: "-1" stands for it on the wire side.
    const Qsm::TopologyLinkList links{Qsm::TopologyLink{nullptr, from, QStringLiteral("-1:0")},
                                      Qsm::TopologyLink{nullptr, to, QStringLiteral("-1:1")}};
    d->topologyProxy->createEntityFromEntryAsync(wireEntry, layout, links,
                                                 guarded(this,
                                                         [](Qsm::EntityTopologyLinkStruct made) {
                                                             if (!made.entity)
                                                                 qWarning().noquote() << tr("Failed to create wire");
                                                         }),
                                                 d->logged(tr("Adding a wire to %1").arg(d->named())));
}

namespace {

bool runs(Qsm::Status status)
{
    return status != Qsm::Status::Unknown && status != Qsm::Status::Undefined && status != Qsm::Status::Stopped;
}

QString definedName(const QString& name, Qsm::Status status)
{
    return runs(status) ? Topology::tr("%1 (running)").arg(name) : name;
}

} // namespace

void Topology::readDefinedEntities(std::function<void(QStringList, QString)> answered)
{
    if (d->isContentLoaded) {
        QStringList names;
        for (const GenericEntity* entity : d->entities) {
            const Qsm::Status status = entity->getStatus();
            if (status != Qsm::Status::Undefined && status != Qsm::Status::Unknown)
                names << definedName(entity->getShortName(), status);
        }
        names.sort(Qt::CaseInsensitive);
        answered(names, QString());
        return;
    }
    if (d->topologyProxy.isNull()) {
        answered({}, tr("The topology is not connected."));
        return;
    }
    // Not held here: the master's list of its entities, their states from the cluster's
    // entity information (which wires have none of).
    d->topologyProxy->getEntitiesAsync(
        guarded(this,
                [answered](Qsm::LongEntityMap entities) {
                    Session* session = Session::instance();
                    TopologyManager* manager = session ? session->topologyManager() : nullptr;
                    EntityInfoHash* infos = manager ? manager->entityInfoHash() : nullptr;
                    QStringList names;
                    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
                        const EntityInfo* info = infos ? infos->getEntityInfo(it.key()) : nullptr;
                        if (!info)
                            continue;
                        const Qsm::Status status = info->getStatus();
                        if (status != Qsm::Status::Undefined && status != Qsm::Status::Unknown)
                            names << definedName(info->getShortName(), status);
                    }
                    names.sort(Qt::CaseInsensitive);
                    answered(names, QString());
                }),
        guarded(this, [answered](std::exception_ptr failure) { answered({}, Rimefold::failureText(failure)); }));
}

} // namespace QsmClient
