/*
 * Keeps the client's copy of one topology in step with the master. A load subscribes to the
 * description's pushes first, then reads the description in six asynchronous steps, one after the
 * other, and ends by emitting loaded() and letting the held pushes through. Edits of the layout
 * and the entry work the other way round: they only send a request, and the cached values change
 * when the master's push arrives and its handler applies it. Topology is the public face;
 * TopologyPrivate, which it owns and deletes, holds the state and runs the load. Handlers of
 * remote answers are tied to the topology with guarded(), because an answer may come long after
 * the call.
 */
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topology_p.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entity/entity_p.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/failuretext.h"
#include "rimefold/subscriptionbatch.h"

#include <Ice/LocalException.h>

#include <QDebug>
#include <QGuiApplication>
#include <QPixmap>

namespace QsmClient {

namespace {

// The client class name that stands for an entry's Slice type id; empty when none does.
QString metaClassName(const QString& typeId)
{
    // An unknown type id gives a null meta object, hence an empty name, which refreshClassName
    // takes as "nothing to refresh".
    const QMetaObject* meta = TopologyPrivate::entityClasses().value(typeId, nullptr);
    return meta ? QString::fromUtf8(meta->className()) : QString();
}

// These are the same four fields that layoutOptionsPushed copies. A field added to the options has
// to be added in both places, or a change to it alone is dropped as no change.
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

// The load counts down from this value and checkLoading has one case per step, labelled 6 to 1.
// Adding a step means raising this and adding a case with the new highest number, since the first
// case run is the one equal to this constant.
constexpr int topologyLoadingTasks = 6;

} // namespace

// Content goes first, then the entry, and the proxy last, so the proxy is still there while wires
// and entities are being destroyed.
TopologyPrivate::~TopologyPrivate()
{
    {
        // The inner block bounds the batch: it ends after the last entity is deleted and before
        // the entry and the proxy go.
        const Rimefold::SubscriptionBatch releases;
        qDeleteAll(wires);
        qDeleteAll(entities);
    }
    delete entry;
    topologyProxy.reset();
}

Topology::Topology(QObject* parent)
    : QObject(parent)
    , d(new TopologyPrivate(this))
{
    // The signals' object types, by name, for queued connections and observers.
    static const bool registered = [] {
        // The initialiser of the static runs once per process, at the first construction, however
        // many topologies are made later.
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
            // Disconnected before the delete, so nothing the client emits while it is destroyed
            // can reach a handler of this half-destroyed object.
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
// A null QUuid until the load has made the entry, and for good when the load fails before that
// step.
QUuid Topology::getUuid() const { return d->entry ? d->entry->getUUID() : QUuid(); }
// Returned by reference to the member: it must not be kept beyond the topology's life, and the
// load's last step replaces its contents.
const QMap<int, Qsm::BalancingBehaviorInfo>& Topology::getMapBehavior() const { return d->behaviorMap; }
QList<qint64> Topology::connectedUsers() const { return d->connectedUsers; }
bool Topology::_isLoaded() const { return d->isLoaded; }
bool Topology::loadFailed() const { return d->loadFailed; }

// Stores the floor without resizing anything. It takes effect at the next setLayoutInformation,
// which setSize and setBackgroundColor also go through.
void Topology::setMinimalSize(int width, int height)
{
    d->minimalWidth = width;
    d->minimalHeight = height;
}

// Replaces the whole list without a signal; the load uses it, and loaded() tells observers that
// the list is there.
void Topology::setConnectedUsers(const QList<qint64>& users) { d->connectedUsers = users; }

void Topology::addConnectedUser(qint64 userId)
{
    d->connectedUsers.append(userId);
    Q_EMIT connectedUserAdded(userId);
}

// Takes out one occurrence and signals only if there was one, so a removal for a user who is not
// listed stays silent.
void Topology::removeConnectedUser(qint64 userId)
{
    if (d->connectedUsers.removeOne(userId))
        Q_EMIT connectedUserRemoved(userId);
}

// ---- Loading -------------------------------------------------------------------------

void Topology::_sendInfoUI(const QString& step)
{
    // The step number comes from the countdown: with 6 calls remaining it is 6 + 1 - 6 = 1, shown
    // as [1/6]; with 1 remaining it is [6/6]. It must therefore be called before callEnded lowers
    // the count.
    detail::sendSubInfo(
        tr("[%1/%2] get %3").arg(topologyLoadingTasks + 1 - d->remainingCalls).arg(topologyLoadingTasks).arg(step), 6);
}

void Topology::_load(TopologyHandle prx, TopologyManagerHandle manager, TopologyCatalogHandle catalog)
{
    // A proxy already held means a load was started; an ended load also covers one that failed
    // without ever getting a proxy. In both cases a second call changes nothing.
    if (!d->topologyProxy.isNull() || d->loading.ended())
        return;
    if (prx.isNull()) {
        // No proxy is an ordinary failed load: loaded() is still emitted, so a caller waiting for
        // it is not left hanging.
        d->loadFailedAt(tr("ID"), nullptr);
        return;
    }
    d->topologyProxy = std::move(prx);
    d->topologyManager = std::move(manager);
    d->topologyCatalog = std::move(catalog);
    d->remainingCalls = topologyLoadingTasks;
    // Its signals are stored on the master, in one request, before anything is read: a
    // change made after a read is still pushed, and applied once the topology has loaded.
    d->followDescription();
    // The first read starts from this callback, not from here. The proxy and the count must be set
    // by now, as checkLoading uses both at once.
    d->descriptionPushes.subscribeThenRead(this, "the topology", [this] { d->checkLoading(); });
}

// The entry exists only from the third step of the load on, so messages about earlier steps use
// the form without a name.
QString TopologyPrivate::named() const
{
    return entry ? Topology::tr("the topology \"%1\"").arg(entry->getShortName()) : Topology::tr("the topology");
}

// Changes how failures are reported, not what is requested: an object that no longer exists is
// then expected and goes to the debug log.
void Topology::_setLeaving() { d->leaving = true; }

// Rethrows the stored exception to sort it by type. A missing object is reported as a closed
// topology, at debug or info level; anything else falls through the empty catch to the general
// failure log.
void TopologyPrivate::loggedFailure(const std::exception_ptr& failure, const QString& what) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::ObjectNotExistException&) {
        if (leaving) {
            qDebug().noquote() << Topology::tr("%1: the topology is already gone").arg(what);
        } else {
            // Closed on the master by another client: its unload push comes on a connection
            // of its own, and may still be on its way.
            qInfo().noquote() << Topology::tr("%1: the topology was closed on the master meanwhile").arg(what);
        }
        return;
    } catch (...) {
    }
    detail::logFailure(failure, what);
}

// Ends the load as failed. The failure may be null, as when there is no proxy or the master
// answers without an entry; then only the step is logged.
void TopologyPrivate::loadFailedAt(const QString& step, std::exception_ptr failure)
{
    const QString what = Topology::tr("Opening %1").arg(named());
    bool gone = false;
    // The null test has to come first, since rethrowing a null exception_ptr is undefined
    // behaviour.
    if (failure && (leaving || unasked)) {
        try {
            std::rethrow_exception(failure);
        } catch (const Ice::ObjectNotExistException&) {
            gone = true;
        } catch (...) {
        }
    }
    if (gone) {
        // Closed on the master before it had loaded here, and nobody waits for it.
        qDebug().noquote() << Topology::tr("%1: the topology is already gone").arg(what);
    } else {
        if (failure)
            detail::logFailure(failure, what);
        qWarning().noquote() << Topology::tr("Loading the topology failed at step '%1'").arg(step);
    }
    // Set before init(), which reads it to choose between connecting to the catalog and dropping
    // the held pushes.
    loadFailed = true;
    remainingCalls = 0;
    init();
}

// One turn of the load's state machine: remainingCalls picks the step, and callEnded lowers it and
// comes back here. With 4 remaining, for instance, the layout is read; its end makes the count 3,
// and the entry is next. Steps thus never overlap, and a later one can rely on what an earlier one
// stored.
void TopologyPrivate::checkLoading()
{
    auto* proxy = topologyProxy.get();
    switch (remainingCalls) {
    case 6:
        // Must stay first: the next step sends the id stored here.
        loadStep(
            Topology::tr("ID"), [proxy](auto answer, auto failed) { proxy->getIdAsync(answer, failed); },
            [this](long id) { topologyId = id; });
        break;
    case 5: {
        // The request holds its own copy of the handle, because init() resets the member when the
        // load ends.
        const TopologyManagerHandle handle = topologyManager;
        if (handle.isNull()) {
            q->_sendInfoUI(Topology::tr("Topology connected users"));
            // Without a manager the user list is skipped but still counted, so the countdown goes
            // on to the layout and the user list stays as it was.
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
            // QPixmap needs a QGuiApplication. In a program that has only a core application the
            // entry is made with an empty pixmap.
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                pixmap.loadFromData(png, "PNG");
            // The topology is passed as parent, but the private destructor deletes the entry
            // itself, before QObject would delete the remaining children.
            entry = new TopologyEntry(slice, pixmap, q);
        };
        proxy->getEntryAsync(
            guarded(q,
                    [this, step, rights, makeEntry](std::shared_ptr<Qsm::TopologyEntry> slice) {
                        // An answer without an entry fails the load, as the steps and pushes that
                        // follow have nothing to apply to.
                        if (!slice) {
                            loadFailedAt(step, nullptr);
                            return;
                        }
                        const TopologyCatalogHandle catalog = topologyCatalog;
                        // With no catalog there is nowhere to ask for a picture, so the step goes
                        // straight on to the rights.
                        if (catalog.isNull()) {
                            makeEntry(slice, QByteArray());
                            rights();
                            return;
                        }
                        // Without its screenshot the entry is still made.
                        auto noScreenshot = guarded(q, [slice, rights, makeEntry](std::exception_ptr failure) {
                            detail::logFailure(
                                failure,
                                Topology::tr("Reading the picture of the topology \"%1\"").arg(slice->shortName));
                            makeEntry(slice, QByteArray());
                            rights();
                        });
                        // Exactly one of the two handlers runs for an answer, and both make the
                        // entry before asking for the rights.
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
        // Reached when the count is outside 0 to 6. The load is ended as failed rather than left
        // without a next step.
        loadFailed = true;
        init();
        break;
    }
}

void TopologyPrivate::callEnded()
{
    // When the session is aborted the remaining steps are not requested; the load ends here.
    if (detail::sessionAborted()) {
        init();
        return;
    }
    --remainingCalls;
    checkLoading();
}

// The single end of a load, good or bad. Failure, abort and the normal countdown all come here,
// and the first one wins: later calls return at once, so loaded() is emitted once.
void TopologyPrivate::init()
{
    if (loading.ended())
        return;
    isLoaded = true;
    remainingCalls = 0;
    // The two handles serve the load alone and are released with it; the topology's own proxy is
    // kept for edits and pushes.
    topologyManager.reset();
    topologyCatalog.reset();
    if (!loadFailed && entry) {
        if (Session* session = Session::instance()) {
            // Connected only after a good load, with the topology as context, so Qt removes the
            // connection when the topology is destroyed.
            if (EntityEntryCatalog* catalog = session->entityEntryCatalog())
                QObject::connect(catalog, &EntityEntryCatalog::entityUpdated, q,
                                 [this](EntityEntry* updated) { entityEntryUpdated(updated); });
        }
    } else {
        // Also covers a load that ended before an entry was made, such as an aborted one: without
        // an entry the topology counts as failed. The held pushes are then dropped, as there is no
        // complete state to apply them to.
        loadFailed = true;
        descriptionPushes.drop();
    }
    // A slot of loaded() may delete the topology, and this object with it. The pointer is tested
    // first below, so that no member is touched after that.
    const QPointer<Topology> alive(q);
    loading.end([this] { Q_EMIT q->loaded(); });
    // The pushes held during the load, in their order, as if they came now.
    if (alive && !loadFailed)
        descriptionPushes.release(q);
}

// Registers the handlers for the master's pushes. Some pushes carry the new value (the modified
// flag, the rights); the others only say that something changed, and the handler reads the value
// back.
void TopologyPrivate::followDescription()
{
    auto* proxy = topologyProxy.get();
    descriptionPushes.subscribe(proxy, &Qsm::ProxyTopology::modified, q, [this](QUuid, bool modified) {
        // The flag may have been read after the change that caused a held push. The comparison
        // keeps such a push from signalling a change twice.
        if (modified != isModified) {
            isModified = modified;
            Q_EMIT q->topologyChanged();
        }
    });
    descriptionPushes.subscribe(proxy, &Qsm::ProxyTopology::entryModified, q, [this](QUuid) {
        topologyProxy->getEntryAsync(guarded(q,
                                             [this](std::shared_ptr<Qsm::TopologyEntry> slice) {
                                                 // Tested when the answer comes, not when it is asked
                                                 // for; an empty answer leaves the entry as it was.
                                                 if (!slice || !entry)
                                                     return;
                                                 // Updates the existing entry object in place, so
                                                 // pointers handed out by topologyEntry() stay valid.
                                                 entry->setSourceCatalogItem(slice);
                                                 Q_EMIT q->topologyChanged();
                                             }),
                                     logged(Topology::tr("Reading the changes of %1").arg(named())));
    });
    descriptionPushes.subscribe(proxy, &Qsm::ProxyTopology::layoutChanged, q, [this] {
        topologyProxy->getLayoutAsync(guarded(q, [this](Qsm::TopologyLayout l) { layoutPushed(l); }),
                                      logged(Topology::tr("Reading the layout of %1").arg(named())));
    });
    descriptionPushes.subscribe(proxy, &Qsm::ProxyTopology::layoutOptionsChanged, q, [this] {
        topologyProxy->getLayoutOptionsAsync(
            guarded(q, [this](Qsm::TopologyLayoutOptions o) { layoutOptionsPushed(o); }),
            logged(Topology::tr("Reading the layout options of %1").arg(named())));
    });
    descriptionPushes.subscribe(proxy, &Qsm::ProxyTopology::aclsChanged, q, [this](Strovex::ACLList acls) {
        if (entry)
            entry->_updateACLList(std::move(acls));
    });
}

// ---- Layout --------------------------------------------------------------------------

Qsm::TopologyLayout Topology::layout() const { return d->layout; }

void TopologyPrivate::sendLayoutOptions(const Qsm::TopologyLayoutOptions& options)
{
    if (topologyProxy.isNull())
        return;
    // A refused change is simply never pushed back.
    topologyProxy->setLayoutOptionsAsync(options, guarded(q, [] {}),
                                         logged(Topology::tr("Saving the layout options of %1").arg(named())));
}

// Raises the size to the minimum, compares the result with the cached options and sends it if
// something differs. With a minimum width of 800, a request for 500 becomes 800; if the width is
// already 800 and the rest is unchanged, nothing is sent.
void Topology::setLayoutInformation(int width, int height, const QString& color, bool hasBackgroundImage)
{
    // A copy: the cached layout is left alone, since the master may refuse the change.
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
    // The current size passes through the minimum again. If the minimum was raised to 800 after
    // the width was set to 600, changing the colour also asks for 800.
    setLayoutInformation(d->layout.options.width, d->layout.options.height, color, d->layout.options.hasBackgroundImage);
}

void Topology::updateEntityLayout(const std::shared_ptr<Qsm::EntityLayout>& layout)
{
    // The lambda captures by reference, so it is valid only during this call; what has to outlive
    // the call must be copied into the request. A null layout or a topology without a proxy sends
    // nothing.
    if (!d->topologyProxy.isNull() && layout)
        d->sendEdit(tr("Moving an entity in %1").arg(d->named()),
                    [&](auto done, auto failed) { d->topologyProxy->updateEntityLayoutAsync(layout, done, failed); });
}

void Topology::updateWireLayout(const std::shared_ptr<Qsm::WireLayout>& layout)
{
    if (!d->topologyProxy.isNull() && layout)
        d->sendEdit(tr("Moving a wire in %1").arg(d->named()),
                    [&](auto done, auto failed) { d->topologyProxy->updateWireLayoutAsync(layout, done, failed); });
}

// Adds edits still waiting for an answer to those whose connection was cut. With 2 in flight and 1
// cut it gives 3.
int Topology::unconfirmedEdits() const { return d->editsInFlight + d->editsCut; }

// Tells a lost connection from an answer. The order of the catches matters:
// ObjectNotExistException is a RequestFailedException, and that is a LocalException, so the
// general one placed first would swallow both. The two specific ones mean the server replied,
// hence false.
bool TopologyPrivate::connectionFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::ObjectNotExistException&) {
        return false;
    } catch (const Ice::RequestFailedException&) {
        return false;
    } catch (const Ice::LocalException&) {
        // Lost, refused, timed out, or a communicator already going: the master may
        // never have seen it.
        return true;
    } catch (...) {
    }
    return false;
}

// Replaces the whole cached layout, options and placements together. Placements are compared by
// pointer, so a freshly read layout that has any counts as changed even when its values are equal.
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
    // Copied field by field so that the entity and wire placements in the same cached layout are
    // kept.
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
    // A copy of the hash: adding the wires below changes the caller's result and not the stored
    // entities. The entities themselves are shared and still belong to the topology.
    QHash<qint64, GenericEntity*> all = d->entities;
    if (withWires) {
        for (auto it = d->wires.cbegin(); it != d->wires.cend(); ++it)
            all.insert(it.key(), it.value());
    }
    return all;
}

QHash<qint64, GenericEntity*> Topology::getWires() const { return d->wires; }
// A missing id gives a null pointer, which qobject_cast passes through as null.
WireEntity* Topology::getWireById(qint64 wireId) const { return qobject_cast<WireEntity*>(d->wires.value(wireId)); }
QMultiHash<qint64, Qsm::TopologyLink> Topology::getLinks() const { return d->links; }
QList<Qsm::TopologyLink> Topology::getLinksByWireId(qlonglong wireId) const { return d->links.values(wireId); }
QList<qint64> Topology::pendingWires() const { return d->pendingWires; }

// ---- Entry ---------------------------------------------------------------------------

void Topology::updateEntry(TopologyEntry* edited, std::function<void(QString)> failed)
{
    if (!edited) {
        qWarning().noquote() << tr("Topology::updateEntry => p_entry is nullptr");
        return;
    }
    if (d->topologyProxy.isNull())
        return;
    // Values only: the caller's copy may be gone when the answers come.
    const std::shared_ptr<Qsm::TopologyEntry> value = edited->topologyEntry();
    // The name now in use, not the edited one, so that a message about a failed renaming names the
    // topology the user still sees.
    const QString name = d->entry ? d->entry->getShortName() : edited->getShortName();
    // The one failure form: the sentence is one Logs line, and the caller's box.
    auto tell = [failed](const QString& sentence) {
        qCritical().noquote() << sentence;
        if (failed)
            failed(sentence);
    };
    auto why = [](const std::exception_ptr& failure) {
        // The general text is the fallback; a rights error that carries a reason of its own
        // replaces it, unless that reason is empty.
        QString reason = Rimefold::failureText(failure);
        if (const std::optional<QString> own = detail::refusalReason<Qsm::RightError>(failure); own && !own->isEmpty())
            reason = *own;
        return Rimefold::endedSentence(reason);
    };
    // An unchecked cast makes no remote call, so the interface thread does not wait here.
    const auto prx = Ice::uncheckedCast<Qsm::TopologyPrx>(d->topologyProxy->emitterProxy());
    // Kept as a function because it has two starting points: at once when the rights are
    // unchanged, or after the master has accepted the new ones.
    auto sendData = [this, prx, value, name, tell, why] {
        prx->updateEntryAsync(
            value,
            guarded(this,
                    [name, tell](bool done) {
                        // A refusal comes as a normal answer of false, not as an exception, and
                        // needs its own message.
                        if (!done)
                            tell(tr("The topology \u201c%1\u201d was not changed: the master refused it. Changing "
                                    "its properties takes the right to change the topology.")
                                     .arg(name));
                    }),
            guarded(this, [name, tell, why](std::exception_ptr failure) {
                // Both values go into one arg() call, which fills them in together: a topology
                // named "Plan %2" keeps its name as written.
                tell(tr("The topology \u201c%1\u201d was not changed: %2").arg(name, why(failure)));
            }));
    };
    const QList<Strovex::AccessControlList> acls = edited->aclList();
    // With no entry to compare with, the rights are sent as if they had changed.
    if (d->entry && acls == d->entry->aclList()) {
        sendData();
        return;
    }
    // Rights go before data, and the data is sent only from the accepting answer. A refusal or
    // failure here therefore leaves both untouched, as the messages say.
    d->topologyProxy->setACLsAsync(
        acls,
        guarded(this,
                [sendData, name, tell](bool accepted) {
                    if (accepted)
                        sendData();
                    else
                        tell(tr("The rights of \u201c%1\u201d were not changed: the master refused it. Changing "
                                "them takes the right to change the topology's rights.\nNothing was saved.")
                                 .arg(name));
                }),
        guarded(this, [name, tell, why](std::exception_ptr failure) {
            tell(tr("The rights of \u201c%1\u201d were not changed: %2\nNothing was saved.").arg(name, why(failure)));
        }));
}

void TopologyPrivate::entityEntryUpdated(EntityEntry* updated)
{
    if (!updated)
        return;
    // The catalog reports entries from everywhere; one that no entity here was made from finds
    // nothing and is ignored.
    if (GenericEntity* entity = entitiesByEntryId.value(updated->getID(), nullptr))
        entity->entryUpdatedSlot(updated->entityEntry());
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
    // Set only once a monitor was found, so a call made while there is none leaves the next call
    // free to connect.
    monitorConnected = true;
    QObject::connect(monitor, &PlatformMonitor::nodeAdded, q, [this](const QString& node) { nodeAdded(node); });
    QObject::connect(monitor, &PlatformMonitor::nodeRemoved, q, [this](const QString& node) { nodeRemoved(node); });
    QObject::connect(monitor, &PlatformMonitor::refreshClassName, q,
                     [this](const QString& className) { refreshClassName(className); });
}

void TopologyPrivate::nodeAdded(const QString& nodeName)
{
    // With no entities there is nothing to add the node to, and the request is spared.
    if (topologyProxy.isNull() || entities.isEmpty())
        return;
    topologyProxy->getBuildableEntriesForNodeAsync(
        nodeName,
        guarded(q,
                [this, nodeName](QList<long long> ids) {
                    for (const long long id : ids) {
                        // Looked up when the answer comes, since an entity may have gone since the
                        // request; an id not found gives null and is passed over.
                        if (auto* entity = qobject_cast<Entity*>(entities.value(id, nullptr)))
                            entity->addNode(nodeName);
                    }
                }),
        logged(Topology::tr("Reading what the node %1 can run in %2").arg(nodeName, named())));
}

void TopologyPrivate::nodeRemoved(const QString& nodeName)
{
    // Iterates over a copy, cheap thanks to Qt's implicit sharing, so that a change to the hash
    // during the loop does not invalidate the iterators.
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
        // Compares the object's most derived class by name, so an entity of a subclass does not
        // match its base class.
        if (entity && QString::fromUtf8(entity->metaObject()->className()) == localClassName)
            entity->refreshNodeList();
    }
}

} // namespace QsmClient

#include "moc_topology.cpp"
