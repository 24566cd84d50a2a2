#include "libqsmclient/topology/topology.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/entity_p.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/jobs/privatefolder.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/connected_p.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topologymanager.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/subscriptionbatch.h"
#include "rimefold/sync.h"
#include "strovex/transfer/filetransferclient.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <optional>

namespace QsmClient {

namespace {

// From the Slice type id of an entity's entry to the client class that stands for it.
const QHash<QString, const QMetaObject*>& entityClasses()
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

// The client class name that stands for an entry's Slice type id; empty when none does.
QString metaClassName(const QString& typeId)
{
    const QMetaObject* meta = entityClasses().value(typeId, nullptr);
    return meta ? QString::fromUtf8(meta->className()) : QString();
}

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

bool sameOptions(const Qsm::TopologyLayoutOptions& a, const Qsm::TopologyLayoutOptions& b)
{
    return a.width == b.width && a.height == b.height && a.backgroundColor == b.backgroundColor
        && a.hasBackgroundImage == b.hasBackgroundImage;
}

// Placements compare by object: two records fetched apart differ once either holds one.
bool sameLayout(const Qsm::TopologyLayout& a, const Qsm::TopologyLayout& b)
{
    return sameOptions(a.options, b.options) && a.entityLayouts == b.entityLayouts && a.wireLayouts == b.wireLayouts;
}

// The critical line of a refused or failed creation or removal: a rights refusal gives
// its reason, anything else its own text.
void logRequestFailure(const std::exception_ptr& failure, const char* rightText, const char* otherText)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Qsm::RightError& e) {
        qCritical().noquote() << Topology::tr(rightText).arg(e.reason);
    } catch (const std::exception& e) {
        qCritical().noquote() << Topology::tr(otherText).arg(QString::fromUtf8(e.what()));
    } catch (...) {
        qCritical().noquote() << Topology::tr(otherText).arg(QStringLiteral("?"));
    }
}

constexpr int topologyLoadingTasks = 6;
// How long unloading waits for a running content load.
constexpr int unloadWaitMs = 30000;
// Content items loading at once: each item's own calls go one after another, so the
// load is only as fast as the number of chains in flight; 32 left client, router and
// master idle between replies, while past about 128 nothing more is gained. Replies are
// separate events, so the GUI thread still serves other events in between.
constexpr int contentWindow = 128;

// A wire's id from its side of a link ("wireId:end"); -1 while it is being created.
qint64 wireIdOf(const Qsm::TopologyLink& link) { return parseSide(link.wireEndpoint).id; }

} // namespace

class TopologyPrivate
{
public:
    explicit TopologyPrivate(Topology* q)
        : q(q)
    {}
    virtual ~TopologyPrivate()
    {
        qDeleteAll(wires);
        qDeleteAll(entities);
        delete entry;
        topologyProxy.reset();
    }

    Topology* q;
    TopologyHandle topologyProxy;
    qint64 topologyId = 0;
    TopologyEntry* entry = nullptr;
    bool isModified = false;
    Qsm::TopologyLayout layout;
    QList<qint64> connectedUsers;
    bool isContentLoaded = false;
    QHash<qint64, GenericEntity*> entities;
    QHash<qint64, GenericEntity*> wires;
    QHash<qint64, GenericEntity*> entitiesByEntryId;
    QList<qint64> pendingWires;
    QMultiHash<qint64, Qsm::TopologyLink> links;
    QMap<int, Qsm::BalancingBehaviorInfo> behaviorMap;
    int remainingCalls = 0;
    // Content items started and not yet ended, at most contentWindow.
    int itemsInFlight = 0;
    // Content items still to start, ascending id: entities, then (after the links) wires.
    Qsm::LongEntityMap entitiesToLoad;
    QList<qint64> wiresToLoad;
    // The drawing read when the content load started: the items' layouts, and which of
    // the master's entities are wires. Without it each item asks for its own layout.
    std::optional<Qsm::TopologyLayout> contentLayout;
    // Answers of the first two content requests still awaited.
    int contentStartCalls = 0;
    // Bumped by each unloading: answers of an earlier content load change nothing.
    int contentRun = 0;
    bool fillingWindow = false;
    bool isLoaded = false;
    bool loadFailed = false;
    bool linksRequested = false;
    bool contentLoading = false;
    int minimalWidth = 0;
    int minimalHeight = 0;
    detail::LoadOnce loading;
    // The content's push connections, cut on unloading (other objects' stay).
    QList<QMetaObject::Connection> contentConnections;
    // Pushed additions under way; a removal pushed meanwhile takes the id out.
    QSet<qint64> expectedEntities;
    QSet<qint64> expectedWires;
    // While loading, entities are made in ascending id: the kinds wait here for lower ids.
    struct Creation
    {
        bool settled = false;
        std::function<void()> create; // empty: skipped
    };
    QMap<qint64, Creation> creationQueue;
    QPointer<Strovex::FileTransferClient> backgroundDownloadClient;

    // Loading sequence.
    void checkLoading();
    void callEnded();
    void loadFailedAt(const QString& step, std::exception_ptr failure);
    void init();
    // The failure callback of a call whose failure changes nothing: logged.
    auto logged()
    {
        return guarded(q, [](std::exception_ptr failure) { detail::logFailure(failure, QStringLiteral("Topology")); });
    }
    auto loadFailure(const QString& step)
    {
        return guarded(q, [this, step](std::exception_ptr failure) { loadFailedAt(step, failure); });
    }
    // One loading step: its progress line, one request (`call` gets the answer and failure
    // callbacks), the answer stored, then the next step; a failure ends the loading.
    template<class Call, class Store>
    void loadStep(const QString& step, Call call, Store store)
    {
        q->_sendInfoUI(step);
        call(guarded(q,
                     [this, store](auto&& answer) mutable {
                         store(std::forward<decltype(answer)>(answer));
                         callEnded();
                     }),
             loadFailure(step));
    }

    // Content.
    void contentStarted(int run);
    void contentCallEnded();
    // A content item of load `run` has ended, loaded or not.
    void itemEnded(int run);
    void fillWindow();
    void requestLinks();
    void finishContent();
    void connectContent();
    void handleEntityProxy(qint64 id, const std::shared_ptr<Qsm::EntityPrx>& prx, bool loading);
    // Its connection known: the handle, then its entry for the kind.
    template<class Skip>
    void entityConnected(qint64 id, const std::shared_ptr<Qsm::EntityPrx>& prx, bool loading, int run, Skip skip);
    void createEntity(qint64 id, const QMetaObject* meta, const EntityHandle& handle,
                      const std::shared_ptr<Qsm::EntityEntry>& entry, bool loading);
    void flushCreationQueue();
    // An entity or wire has loaded: its layout (from the drawing, or asked for), then
    // `place` enters it; during the content load that ends its task, afterwards
    // `announce` tells it. A failed load or a dropped layout request drops the object.
    template<class Item, class Layout, class Request, class Place, class Announce>
    void itemLoaded(Item* item, bool loading, QSet<qint64>& expected, const std::shared_ptr<Layout>& known,
                    Request request, Place place, Announce announce);
    void entityLoaded(Entity* entity, bool loading);
    void handleEntityData(Entity* entity, const std::shared_ptr<Qsm::EntityLayout>& layout);
    void recordLinks(qint64 wireId, const QList<Qsm::TopologyLink>& list, bool warn);
    bool endsPresent(qint64 wireId, bool warn) const;
    void handleTopologyLink(const Qsm::TopologyLink& link, bool loading);
    void handlePendingWire(qint64 wireId);
    void wireLoaded(WireEntity* wire, bool loading);
    void setWireEnd(GenericEntity* wire, int wireEnd, const QString& entitySide);
    void setWireEnds(WireEntity* wire);

    // Pushes.
    void entityAdded(qint64 entityId);
    void entityRemoved(qint64 entityId);
    void wireAdded(qint64 wireId);
    void wireRemoved(qint64 wireId);
    void plugged(const QString& wireSide, const QString& entitySide);
    void unplugged(const QString& wireSide, const QString& entitySide);
    void entityLayoutChanged(const std::shared_ptr<Qsm::EntityLayout>& layout);
    void wireLayoutChanged(const std::shared_ptr<Qsm::WireLayout>& layout);
    void layoutPushed(const Qsm::TopologyLayout& layout);
    void layoutOptionsPushed(const Qsm::TopologyLayoutOptions& options);
    void sendLayoutOptions(const Qsm::TopologyLayoutOptions& options);
    void sendRemoval(qint64 id, const char* refusedText);
    // Cluster changes: node joins and leaves, and the master's class refresh.
    void connectMonitor();
    void nodeAdded(const QString& nodeName);
    void nodeRemoved(const QString& nodeName);
    void refreshClassName(const QString& className);
    bool monitorConnected = false;
    void entityEntryUpdated(EntityEntry* entry);
    QPointer<Strovex::FileTransferClient> backgroundUploadClient;
};

Topology::Topology(QObject* parent)
    : QObject(parent)
    , d(new TopologyPrivate(this))
{
    // The signals' object types, by name, for queued connections and observers.
    static const bool registered = [] {
        qRegisterMetaType<QsmClient::Topology*>();
        qRegisterMetaType<QsmClient::Entity*>();
        qRegisterMetaType<QsmClient::WireEntity*>();
        qRegisterMetaType<QsmClient::GenericEntity*>();
        return true;
    }();
    Q_UNUSED(registered)
}

Topology::~Topology()
{
    // A running transfer stops before the state its handlers use goes away.
    for (Strovex::FileTransferClient* client : {d->backgroundDownloadClient.data(), d->backgroundUploadClient.data()}) {
        if (client) {
            client->disconnect(this);
            delete client;
        }
    }
    delete d;
}

qint64 Topology::topologyId() const { return d->topologyId; }
TopologyEntry* Topology::topologyEntry() const { return d->entry; }
bool Topology::isModified() const { return d->isModified; }
bool Topology::isContentLoaded() const { return d->isContentLoaded; }
QUuid Topology::getUuid() const { return d->entry ? d->entry->getUUID() : QUuid(); }
const QMap<int, Qsm::BalancingBehaviorInfo>& Topology::getMapBehavior() const { return d->behaviorMap; }
QList<qint64> Topology::connectedUsers() const { return d->connectedUsers; }
bool Topology::_isLoaded() const { return d->isLoaded; }
bool Topology::loadFailed() const { return d->loadFailed; }

void Topology::setMinimalSize(int width, int height)
{
    d->minimalWidth = width;
    d->minimalHeight = height;
}

void Topology::setConnectedUsers(const QList<qint64>& users) { d->connectedUsers = users; }

void Topology::addConnectedUser(qint64 userId)
{
    d->connectedUsers.append(userId);
    Q_EMIT connectedUserAdded(userId);
}

void Topology::removeConnectedUser(qint64 userId)
{
    if (d->connectedUsers.removeOne(userId))
        Q_EMIT connectedUserRemoved(userId);
}

// ---- Loading -------------------------------------------------------------------------

void Topology::_sendInfoUI(const QString& step)
{
    detail::sendSubInfo(
        tr("[%1/%2] get %3").arg(topologyLoadingTasks + 1 - d->remainingCalls).arg(topologyLoadingTasks).arg(step), 6);
}

void Topology::_load(TopologyHandle prx)
{
    if (!d->topologyProxy.isNull() || d->loading.ended())
        return;
    if (prx.isNull()) {
        d->loadFailedAt(tr("ID"), nullptr);
        return;
    }
    d->topologyProxy = std::move(prx);
    d->remainingCalls = topologyLoadingTasks;
    d->checkLoading();
}

void TopologyPrivate::loadFailedAt(const QString& step, std::exception_ptr failure)
{
    if (failure)
        detail::logFailure(failure, QStringLiteral("Topology"));
    qWarning().noquote() << Topology::tr("Loading the topology failed at step '%1'").arg(step);
    loadFailed = true;
    remainingCalls = 0;
    init();
}

void TopologyPrivate::checkLoading()
{
    auto* proxy = topologyProxy.get();
    switch (remainingCalls) {
    case 6:
        loadStep(
            Topology::tr("ID"), [proxy](auto answer, auto failed) { proxy->getIdAsync(answer, failed); },
            [this](long id) { topologyId = id; });
        break;
    case 5: {
        auto* manager = qobject_cast<TopologyManager*>(q->parent());
        const TopologyManagerHandle handle = manager ? manager->_handle() : TopologyManagerHandle();
        if (handle.isNull()) {
            q->_sendInfoUI(Topology::tr("Topology connected users"));
            callEnded();
            break;
        }
        loadStep(
            Topology::tr("Topology connected users"),
            [handle, id = topologyId](auto answer, auto failed) { handle->getTopologyUsersAsync(id, answer, failed); },
            [this](QList<long long> users) { q->setConnectedUsers(users); });
        break;
    }
    case 4:
        loadStep(
            Topology::tr("Layout"), [proxy](auto answer, auto failed) { proxy->getLayoutAsync(answer, failed); },
            [this](Qsm::TopologyLayout received) { layout = std::move(received); });
        break;
    case 3: {
        const QString step = Topology::tr("Entry + Screenshot + Rights");
        q->_sendInfoUI(step);
        // Entry, then its screenshot, then its rights: one step.
        auto rights = [this, step] {
            topologyProxy->getACLsAsync(guarded(q,
                                                [this](Strovex::ACLList acls) {
                                                    entry->_updateACLList(std::move(acls));
                                                    callEnded();
                                                }),
                                        loadFailure(step));
        };
        auto makeEntry = [this](const std::shared_ptr<Qsm::TopologyEntry>& slice, const QByteArray& png) {
            QPixmap pixmap;
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                pixmap.loadFromData(png, "PNG");
            entry = new TopologyEntry(slice, pixmap, q);
        };
        proxy->getEntryAsync(
            guarded(q,
                    [this, step, rights, makeEntry](std::shared_ptr<Qsm::TopologyEntry> slice) {
                        if (!slice) {
                            loadFailedAt(step, nullptr);
                            return;
                        }
                        auto* manager = qobject_cast<TopologyManager*>(q->parent());
                        const TopologyCatalogHandle catalog = manager ? manager->_topologyCatalog()
                                                                      : TopologyCatalogHandle();
                        if (catalog.isNull()) {
                            makeEntry(slice, QByteArray());
                            rights();
                            return;
                        }
                        // Without its screenshot the entry is still made.
                        auto noScreenshot = guarded(q, [slice, rights, makeEntry](std::exception_ptr failure) {
                            detail::logFailure(failure, QStringLiteral("Topology"));
                            makeEntry(slice, QByteArray());
                            rights();
                        });
                        catalog->getScreenshotAsync(slice->id,
                                                    guarded(q,
                                                            [slice, rights, makeEntry](QByteArray png) {
                                                                makeEntry(slice, png);
                                                                rights();
                                                            }),
                                                    noScreenshot);
                    }),
            loadFailure(step));
        break;
    }
    case 2:
        loadStep(
            Topology::tr("Is modified flag"),
            [proxy](auto answer, auto failed) { proxy->isModifiedAsync(answer, failed); },
            [this](bool modified) { isModified = modified; });
        break;
    case 1:
        loadStep(
            Topology::tr("Balancing behaviour map"),
            [proxy](auto answer, auto failed) { proxy->getBehaviorMapAsync(answer, failed); },
            [this](Qsm::BalancingBehaviorMap map) { behaviorMap = std::move(map); });
        break;
    case 0:
        init();
        break;
    default:
        qCritical() << "Topology::_checkLoading() : Unexpected remoteCallCount=" << remainingCalls
                    << " NB_TASKS=" << topologyLoadingTasks;
        loadFailed = true;
        init();
        break;
    }
}

void TopologyPrivate::callEnded()
{
    if (detail::sessionAborted()) {
        init();
        return;
    }
    --remainingCalls;
    checkLoading();
}

void TopologyPrivate::init()
{
    if (loading.ended())
        return;
    isLoaded = true;
    remainingCalls = 0;
    if (!loadFailed && entry) {
        auto* proxy = topologyProxy.get();
        QObject::connect(proxy, &Qsm::ProxyTopology::modified, q, [this](QUuid, bool modified) {
            if (modified != isModified) {
                isModified = modified;
                Q_EMIT q->topologyChanged();
            }
        });
        QObject::connect(proxy, &Qsm::ProxyTopology::entryModified, q, [this](QUuid) {
            topologyProxy->getEntryAsync(guarded(q,
                                                 [this](std::shared_ptr<Qsm::TopologyEntry> slice) {
                                                     if (!slice || !entry)
                                                         return;
                                                     entry->setSourceCatalogItem(slice);
                                                     Q_EMIT q->topologyChanged();
                                                 }),
                                         logged());
        });
        QObject::connect(proxy, &Qsm::ProxyTopology::layoutChanged, q, [this] {
            topologyProxy->getLayoutAsync(guarded(q, [this](Qsm::TopologyLayout l) { layoutPushed(l); }), logged());
        });
        QObject::connect(proxy, &Qsm::ProxyTopology::layoutOptionsChanged, q, [this] {
            topologyProxy->getLayoutOptionsAsync(
                guarded(q, [this](Qsm::TopologyLayoutOptions o) { layoutOptionsPushed(o); }), logged());
        });
        QObject::connect(proxy, &Qsm::ProxyTopology::aclsChanged, q, [this](Strovex::ACLList acls) {
            if (entry)
                entry->_updateACLList(std::move(acls));
        });
        if (Session* session = Session::instance()) {
            if (EntityEntryCatalog* catalog = session->entityEntryCatalog())
                QObject::connect(catalog, &EntityEntryCatalog::entityUpdated, q,
                                 [this](EntityEntry* updated) { entityEntryUpdated(updated); });
        }
    } else {
        loadFailed = true;
    }
    loading.end([this] { Q_EMIT q->loaded(); });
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
    d->entitiesToLoad.clear();
    d->wiresToLoad.clear();
    d->contentLayout.reset();
    // The drawing and the entity handles are asked for together; items start once both
    // have answered.
    d->contentStartCalls = 2;
    const int run = d->contentRun;
    // Either answer, or its failure (logged), counts towards the start. Without the
    // drawing each item asks for its own layout.
    auto request = [this, run](auto call, auto store) {
        call(guarded(this,
                     [this, run, store](auto answer) mutable {
                         if (run != d->contentRun)
                             return;
                         store(std::move(answer));
                         d->contentStarted(run);
                     }),
             guarded(this, [this, run](std::exception_ptr failure) {
                 if (run != d->contentRun)
                     return;
                 detail::logFailure(failure, QStringLiteral("Topology"));
                 d->contentStarted(run);
             }));
    };
    auto* proxy = d->topologyProxy.get();
    request([proxy](auto done, auto failed) { proxy->getLayoutAsync(done, failed); },
            [this](Qsm::TopologyLayout layout) { d->contentLayout = std::move(layout); });
    request([proxy](auto done, auto failed) { proxy->getEntitiesAsync(done, failed); },
            [this](Qsm::LongEntityMap proxies) { d->entitiesToLoad = std::move(proxies); });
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
    if (!linksRequested)
        requestLinks();
    else
        finishContent();
}

void TopologyPrivate::itemEnded(int run)
{
    if (run != contentRun)
        return;
    --itemsInFlight;
    contentCallEnded();
}

// Starts the next items, ascending id, up to the window; an item that ends at once
// (skipped) frees its place for the next within the same pass.
void TopologyPrivate::fillWindow()
{
    if (fillingWindow)
        return;
    fillingWindow = true;
    while (contentLoading && itemsInFlight < contentWindow) {
        if (!linksRequested && !entitiesToLoad.isEmpty()) {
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

void TopologyPrivate::requestLinks()
{
    linksRequested = true;
    remainingCalls = 1;
    const int run = contentRun;
    topologyProxy->getTopologyLinksAsync(guarded(q,
                                                 [this, run](Qsm::LongLinkListMap all) {
                                                     if (run != contentRun)
                                                         return;
                                                     for (auto it = all.cbegin(); it != all.cend(); ++it) {
                                                         recordLinks(it.key(), it.value(), false);
                                                         if (it.value().isEmpty())
                                                             continue;
                                                         if (endsPresent(it.key(), false))
                                                             wiresToLoad.append(it.key());
                                                         else
                                                             pendingWires.append(it.key());
                                                     }
                                                     remainingCalls += wiresToLoad.size();
                                                     contentCallEnded();
                                                 }),
                                         guarded(q, [this, run](std::exception_ptr failure) {
                                             if (run != contentRun)
                                                 return;
                                             detail::logFailure(failure, QStringLiteral("Topology"));
                                             contentCallEnded();
                                         }));
}

void TopologyPrivate::finishContent()
{
    contentLoading = false;
    isContentLoaded = true;
    remainingCalls = 0;
    // Later items ask for their own layouts: the drawing read at the start is old by then.
    contentLayout.reset();
    connectContent();
    connectMonitor();
    Q_EMIT q->contentLoaded();
}

void TopologyPrivate::connectContent()
{
    const Rimefold::SubscriptionBatch batch;
    auto* proxy = topologyProxy.get();
    contentConnections << QObject::connect(proxy, &Qsm::ProxyTopology::entityAdded, q,
                                           [this](Ice::Long, Ice::Long entityId) { entityAdded(entityId); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::entityRemoved, q,
                                           [this](Ice::Long entityId) { entityRemoved(entityId); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::entityLayoutChanged, q,
                                           [this](std::shared_ptr<Qsm::EntityLayout> l) { entityLayoutChanged(l); })
                       << QObject::connect(
                              proxy, &Qsm::ProxyTopology::entityPlugged, q,
                              [this](QString wireSide, QString entitySide) { plugged(wireSide, entitySide); })
                       << QObject::connect(
                              proxy, &Qsm::ProxyTopology::entityUnplugged, q,
                              [this](QString wireSide, QString entitySide) { unplugged(wireSide, entitySide); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::wireAdded, q,
                                           [this](Ice::Long, Ice::Long wireId) { wireAdded(wireId); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::wireRemoved, q,
                                           [this](Ice::Long wireId) { wireRemoved(wireId); })
                       << QObject::connect(proxy, &Qsm::ProxyTopology::wireLayoutChanged, q,
                                           [this](std::shared_ptr<Qsm::WireLayout> l) { wireLayoutChanged(l); });
}

void Topology::unloadContent()
{
    if (d->contentLoading) {
        // Let the running load end; bounded, so a lost master cannot hold the GUI.
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &Topology::contentLoaded, &loop, &QEventLoop::quit);
        bound.start(unloadWaitMs);
        if (d->contentLoading)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (d->contentLoading)
            qWarning().noquote() << tr("The topology's content did not finish loading; unloading it anyway");
    }
    for (const QMetaObject::Connection& connection : qAsConst(d->contentConnections))
        disconnect(connection);
    d->contentConnections.clear();
    const auto entities = d->entities;
    const auto wires = d->wires;
    d->entities.clear();
    d->wires.clear();
    d->entitiesByEntryId.clear();
    qDeleteAll(entities);
    qDeleteAll(wires);
    // Objects still loading (a load cut short) go too.
    for (auto* left : findChildren<GenericEntity*>(QString(), Qt::FindDirectChildrenOnly))
        delete left;
    // Answers still on their way belong to this load and change nothing now.
    ++d->contentRun;
    d->remainingCalls = 0;
    d->itemsInFlight = 0;
    d->contentStartCalls = 0;
    d->entitiesToLoad.clear();
    d->wiresToLoad.clear();
    d->contentLayout.reset();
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
        qWarning().noquote() << Topology::tr("Entity %1 could not be reached: %2")
                                    .arg(id)
                                    .arg(QString::fromUtf8(e.what()));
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
                          guarded(q, [skip](std::exception_ptr failure) {
                              detail::logFailure(failure, QStringLiteral("Topology"));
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
                detail::logFailure(failure, QStringLiteral("Topology"));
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
    // The wires' end names are computed from the entities, so a rename needs no update there.
    QObject::connect(entity, &GenericEntity::entryChanged, q, [this](GenericEntity* generic) {
        if (auto* e = qobject_cast<Entity*>(generic))
            Q_EMIT q->entityEntryChanged(e);
    });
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
                qWarning().noquote() << Topology::tr("A wire could not be reached: %1").arg(QString::fromUtf8(e.what()));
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

// The entry keeps the master's "entityId:plug" end texts (empty for a free end), so an
// entry sent back carries them unchanged; names for display are computed by the wire.
void TopologyPrivate::setWireEnd(GenericEntity* wire, int wireEnd, const QString& entitySide)
{
    auto* w = qobject_cast<WireEntity*>(wire);
    WireEntry* entry = w ? w->wireEntry() : nullptr;
    if (!entry)
        return;
    if (wireEnd == 0)
        entry->setFromEntity(entitySide);
    else
        entry->setToEntity(entitySide);
}

void TopologyPrivate::setWireEnds(WireEntity* wire)
{
    // Oldest first, so a later link of the same end wins.
    const QList<Qsm::TopologyLink> wireLinks = links.values(wire->getId());
    for (auto it = wireLinks.crbegin(); it != wireLinks.crend(); ++it)
        setWireEnd(wire, parseSide(it->wireEndpoint).port, it->entityEndpoint);
}

// ---- Pushes --------------------------------------------------------------------------

void TopologyPrivate::entityAdded(qint64 entityId)
{
    if (entities.contains(entityId) || expectedEntities.contains(entityId))
        return;
    expectedEntities.insert(entityId);
    topologyProxy->getEntityAsync(entityId,
                                  guarded(q,
                                          [this, entityId](std::shared_ptr<Qsm::EntityPrx> prx) {
                                              if (expectedEntities.contains(entityId))
                                                  handleEntityProxy(entityId, prx, false);
                                          }),
                                  guarded(q, [this, entityId](std::exception_ptr failure) {
                                      detail::logFailure(failure, QStringLiteral("Topology"));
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
    topologyProxy->getTopologyLinkAsync(wireId,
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
                                            detail::logFailure(failure, QStringLiteral("Topology"));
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
    setWireEnd(wires.value(wireSide.id, nullptr), wireSide.port, entitySideText);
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

// ---- Layout --------------------------------------------------------------------------

Qsm::TopologyLayout Topology::layout() const { return d->layout; }

void TopologyPrivate::sendLayoutOptions(const Qsm::TopologyLayoutOptions& options)
{
    if (topologyProxy.isNull())
        return;
    // A refused change is simply never pushed back.
    topologyProxy->setLayoutOptionsAsync(options, guarded(q, [] {}), logged());
}

void Topology::setLayoutInformation(int width, int height, const QString& color, bool hasBackgroundImage)
{
    Qsm::TopologyLayoutOptions options = d->layout.options;
    options.width = qMax(width, d->minimalWidth);
    options.height = qMax(height, d->minimalHeight);
    options.backgroundColor = color;
    options.hasBackgroundImage = hasBackgroundImage;
    if (sameOptions(options, d->layout.options))
        return;
    d->sendLayoutOptions(options);
}

void Topology::setSize(int width, int height)
{
    setLayoutInformation(width, height, d->layout.options.backgroundColor, d->layout.options.hasBackgroundImage);
}

void Topology::setBackgroundColor(const QString& color)
{
    setLayoutInformation(d->layout.options.width, d->layout.options.height, color, d->layout.options.hasBackgroundImage);
}

void Topology::updateEntityLayout(const std::shared_ptr<Qsm::EntityLayout>& layout)
{
    if (!d->topologyProxy.isNull() && layout)
        d->topologyProxy->updateEntityLayoutAsync(layout, guarded(this, [] {}), d->logged());
}

void Topology::updateWireLayout(const std::shared_ptr<Qsm::WireLayout>& layout)
{
    if (!d->topologyProxy.isNull() && layout)
        d->topologyProxy->updateWireLayoutAsync(layout, guarded(this, [] {}), d->logged());
}

void TopologyPrivate::layoutPushed(const Qsm::TopologyLayout& received)
{
    if (sameLayout(layout, received))
        return;
    layout = received;
    Q_EMIT q->topologyLayoutChanged();
}

void TopologyPrivate::layoutOptionsPushed(const Qsm::TopologyLayoutOptions& options)
{
    if (sameOptions(options, layout.options))
        return;
    layout.options.width = options.width;
    layout.options.height = options.height;
    layout.options.backgroundColor = options.backgroundColor;
    layout.options.hasBackgroundImage = options.hasBackgroundImage;
    if (options.hasBackgroundImage)
        q->downloadBackground();
    else
        Q_EMIT q->topologyLayoutOptionsChanged();
}

// ---- Lookups -------------------------------------------------------------------------

GenericEntity* Topology::getEntityById(qint64 entityId) const { return d->entities.value(entityId, nullptr); }

QHash<qint64, GenericEntity*> Topology::getEntities(bool withWires) const
{
    QHash<qint64, GenericEntity*> all = d->entities;
    if (withWires) {
        for (auto it = d->wires.cbegin(); it != d->wires.cend(); ++it)
            all.insert(it.key(), it.value());
    }
    return all;
}

QHash<qint64, GenericEntity*> Topology::getWires() const { return d->wires; }
WireEntity* Topology::getWireById(qint64 wireId) const { return qobject_cast<WireEntity*>(d->wires.value(wireId)); }
QMultiHash<qint64, Qsm::TopologyLink> Topology::getLinks() const { return d->links; }
QList<Qsm::TopologyLink> Topology::getLinksByWireId(qlonglong wireId) const { return d->links.values(wireId); }
QList<qint64> Topology::pendingWires() const { return d->pendingWires; }

// ---- Background image ----------------------------------------------------------------

QString Topology::getBackgroundTempPath() const
{
    return privateCacheFolder(QStringLiteral("topologies/") + getUuid().toString(QUuid::WithoutBraces))
        + QStringLiteral("/background.data");
}

void Topology::removeTempBackground()
{
    const QString path = getBackgroundTempPath();
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

void Topology::downloadBackground()
{
    if (d->topologyProxy.isNull())
        return;
    auto failed = [this](const QString& reason) { Q_EMIT backgroundDownloadFailed(reason); };
    d->topologyProxy->getBackgroundImageProxyAsync(
        guarded(this,
                [this, failed](std::shared_ptr<Strovex::FileTransferPrx> prx) {
                    Session* session = Session::instance();
                    const QString path = getBackgroundTempPath();
                    const QString folder = QFileInfo(path).path();
                    if (!prx || !session || !makePrivateFolder(QFileInfo(folder).path()) || !makePrivateFolder(folder)) {
                        failed(tr("The background image cannot be stored"));
                        return;
                    }
                    // One download at a time: a newer one replaces a running one.
                    if (d->backgroundDownloadClient) {
                        d->backgroundDownloadClient->disconnect(this);
                        d->backgroundDownloadClient->deleteLater();
                    }
                    // Whatever sits under the name (a planted symlink included) is replaced, never followed.
                    const QFileInfo existing(path);
                    if ((existing.exists() || existing.isSymLink()) && (existing.isDir() || !QFile::remove(path))) {
                        failed(tr("The background image cannot be stored"));
                        return;
                    }
                    Strovex::FileTransferClient* client = nullptr;
                    try {
                        // Throws once the session's adapter is gone (a logout meanwhile).
                        client = new Strovex::FileTransferClient(prx, session->adapter(), this);
                    } catch (...) {
                        detail::logFailure(std::current_exception(), QStringLiteral("Topology"));
                        failed(tr("The background image cannot be stored"));
                        return;
                    }
                    d->backgroundDownloadClient = client;
                    connect(client, &Strovex::FileTransferClient::transferIsFinished, this, [this, client] {
                        client->deleteLater();
                        Q_EMIT topologyLayoutOptionsChanged();
                    });
                    connect(client, &Strovex::FileTransferClient::transferFailed, this,
                            [this, client](const QString& reason) {
                                client->deleteLater();
                                Q_EMIT backgroundDownloadFailed(reason);
                            });
                    client->start(path, false);
                }),
        guarded(this, [failed](std::exception_ptr failure) {
            detail::logFailure(failure, QStringLiteral("Topology"));
            failed(tr("The background image could not be requested"));
        }));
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
                [](Qsm::EntityTopologyLinkStruct made) {
                    if (!made.entity)
                        qWarning().noquote() << tr("Failed to create entity");
                }),
        guarded(this, [this, entryId](std::exception_ptr failure) {
            logRequestFailure(failure, QT_TR_NOOP("Entry instantiation failed with the following error: %1"),
                              QT_TR_NOOP("Entry instantiation failed with unknown error: %1"));
            Q_EMIT entityCreationFailed(entryId);
        }));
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
                                  std::function<void(QMap<qint64, QString>)> placed)
{
    if (d->topologyProxy.isNull())
        return;
    Qsm::LongDefineInfoMap request;
    for (const qint64 id : entityIds)
        request.insert(id, Qsm::DefineInfo{id, true, QString(), QString()});
    d->topologyProxy->computeDefineInfosAsync(
        request, static_cast<Qsm::BalancingBehavior>(behavior),
        guarded(this,
                [placed = std::move(placed)](Qsm::LongDefineInfoMap reply) {
                    QMap<qint64, QString> nodes;
                    for (auto it = reply.cbegin(); it != reply.cend(); ++it)
                        nodes.insert(it.key(), it->nodeName);
                    placed(nodes);
                }),
        guarded(this, [](std::exception_ptr failure) {
            logRequestFailure(failure, QT_TR_NOOP("Automatic placement failed with the following error: %1"),
                              QT_TR_NOOP("Automatic placement failed with unknown error: %1"));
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
                                                 d->logged());
}

// ---- Entry ---------------------------------------------------------------------------

void Topology::updateEntry(TopologyEntry* edited)
{
    if (!edited) {
        qWarning().noquote() << tr("Topology::updateEntry => p_entry is nullptr");
        return;
    }
    if (d->topologyProxy.isNull())
        return;
    // Values only: the caller's copy may be gone when the rights' answer comes.
    const std::shared_ptr<Qsm::TopologyEntry> value = edited->topologyEntry();
    const QString name = edited->getShortName();
    const auto prx = Ice::uncheckedCast<Qsm::TopologyPrx>(d->topologyProxy->emitterProxy());
    auto sendData = [prx, value] {
        // The answer is not awaited; the master's entryModified push shows the result.
        prx->updateEntryAsync(
            value, [](bool) {},
            [](std::exception_ptr failure) { detail::logFailure(failure, QStringLiteral("Topology")); });
    };
    const QList<Strovex::AccessControlList> acls = edited->aclList();
    if (d->entry && acls == d->entry->aclList()) {
        sendData();
        return;
    }
    d->topologyProxy->setACLsAsync(
        acls,
        guarded(this,
                [sendData, name](bool accepted) {
                    if (accepted)
                        sendData();
                    else
                        qCritical().noquote() << tr("Unable to update '%1' access control policies.").arg(name);
                }),
        d->logged());
}

void TopologyPrivate::entityEntryUpdated(EntityEntry* updated)
{
    if (!updated)
        return;
    if (GenericEntity* entity = entitiesByEntryId.value(updated->getID(), nullptr))
        entity->entryUpdatedSlot(updated->entityEntry());
}

// ---- Background upload -----------------------------------------------------------------

void Topology::uploadBackground(const QString& localFile)
{
    if (d->topologyProxy.isNull()) {
        Q_EMIT backgroundUploadFailed(tr("The topology is not open"));
        return;
    }
    if (!QFileInfo(localFile).isFile()) {
        Q_EMIT backgroundUploadFailed(tr("The image '%1' cannot be read").arg(localFile));
        return;
    }
    d->topologyProxy->getBackgroundImageProxyAsync(
        guarded(this,
                [this, localFile](std::shared_ptr<Strovex::FileTransferPrx> prx) {
                    Session* session = Session::instance();
                    if (!prx || !session) {
                        Q_EMIT backgroundUploadFailed(tr("The background image could not be requested"));
                        return;
                    }
                    if (d->backgroundUploadClient) {
                        d->backgroundUploadClient->disconnect(this);
                        d->backgroundUploadClient->deleteLater();
                    }
                    Strovex::FileTransferClient* client = nullptr;
                    try {
                        client = new Strovex::FileTransferClient(prx, session->adapter(), this);
                    } catch (...) {
                        detail::logFailure(std::current_exception(), QStringLiteral("Topology"));
                        Q_EMIT backgroundUploadFailed(tr("The background image could not be sent"));
                        return;
                    }
                    d->backgroundUploadClient = client;
                    connect(client, &Strovex::FileTransferClient::transferIsFinished, this, [this, client] {
                        client->deleteLater();
                        Qsm::TopologyLayoutOptions options = d->layout.options;
                        options.hasBackgroundImage = true;
                        d->sendLayoutOptions(options);
                    });
                    connect(client, &Strovex::FileTransferClient::transferFailed, this,
                            [this, client](const QString& reason) {
                                client->deleteLater();
                                Q_EMIT backgroundUploadFailed(reason);
                            });
                    client->startUpload(localFile, false);
                }),
        guarded(this, [this](std::exception_ptr failure) {
            detail::logFailure(failure, QStringLiteral("Topology"));
            Q_EMIT backgroundUploadFailed(tr("The background image could not be requested"));
        }));
}

// ---- Nodes and classes ---------------------------------------------------------------

// Made once, at the first end of a content load, and kept: with no content the slots find
// no entity.
void TopologyPrivate::connectMonitor()
{
    Session* session = Session::instance();
    PlatformMonitor* monitor = session ? session->platformMonitor() : nullptr;
    if (monitorConnected || !monitor)
        return;
    monitorConnected = true;
    QObject::connect(monitor, &PlatformMonitor::nodeAdded, q, [this](const QString& node) { nodeAdded(node); });
    QObject::connect(monitor, &PlatformMonitor::nodeRemoved, q, [this](const QString& node) { nodeRemoved(node); });
    QObject::connect(monitor, &PlatformMonitor::refreshClassName, q,
                     [this](const QString& className) { refreshClassName(className); });
}

void TopologyPrivate::nodeAdded(const QString& nodeName)
{
    if (topologyProxy.isNull() || entities.isEmpty())
        return;
    topologyProxy->getBuildableEntriesForNodeAsync(
        nodeName,
        guarded(q,
                [this, nodeName](QList<long long> ids) {
                    for (const long long id : ids) {
                        if (auto* entity = qobject_cast<Entity*>(entities.value(id, nullptr)))
                            entity->addNode(nodeName);
                    }
                }),
        logged());
}

void TopologyPrivate::nodeRemoved(const QString& nodeName)
{
    for (GenericEntity* generic : QHash<qint64, GenericEntity*>(entities)) {
        if (auto* entity = qobject_cast<Entity*>(generic))
            entity->removeNode(nodeName);
    }
}

void TopologyPrivate::refreshClassName(const QString& className)
{
    const QString localClassName = metaClassName(className);
    if (localClassName.isEmpty())
        return;
    for (GenericEntity* generic : QHash<qint64, GenericEntity*>(entities)) {
        auto* entity = qobject_cast<Entity*>(generic);
        if (entity && QString::fromUtf8(entity->metaObject()->className()) == localClassName)
            entity->refreshNodeList();
    }
}

} // namespace QsmClient
