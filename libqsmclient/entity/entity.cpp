#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/entityentryfactory.h"
#include "libqsmclient/jobs/capture.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include "common/helpers/logcategory.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/captureProxies.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/services/types.h"
#include "rimefold/failuretext.h"

#include <QDebug>

namespace QsmClient {

namespace {

constexpr int baseLoadingSteps = 9;

// What each step reads, in the user's words: %1 is the entity.
const char* const stepTexts[baseLoadingSteps + 1] = {
    "",
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading whether the remote display of %1 is in use"),
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading the captures of %1"),
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading the flags of %1"),
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading the plugs %1 can capture on"),
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading the plugs of %1"),
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading the states %1 may take"),
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading the state of %1"),
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading the entry of %1"),
    QT_TRANSLATE_NOOP("QsmClient::GenericEntity", "Reading the id of %1"),
};

} // namespace

GenericEntityPrivate::~GenericEntityPrivate()
{
    entityPrx.reset();
    if (entry)
        entry->deleteLater();
    if (localEntry)
        localEntry->deleteLater();
    topology = nullptr;
    qDeleteAll(captures);
}

void GenericEntityPrivate::silence()
{
    topology = nullptr;
    // A load cut short sends nothing more: the answers still out end no step.
    loading = false;
    // Blocked signals are not delivered: the pushes of its handle, and its own.
    q->blockSignals(true);
    if (entityPrx)
        entityPrx->blockSignals(true);
    for (Capture* capture : qAsConst(captures))
        capture->blockSignals(true);
}

GenericEntity::GenericEntity(GenericEntityPrivate* dd, QObject* parent)
    : QObject(parent)
    , d(dd)
{
    d->q = this;
}

GenericEntity::~GenericEntity() { delete d; }

qint64 GenericEntity::getId() const { return d->id; }
EntityEntry* GenericEntity::getEntry() const { return d->entry; }
qint64 GenericEntity::getEntryId() const { return d->entry ? d->entry->getID() : -1; }
Qsm::Status GenericEntity::getStatus() const { return d->status; }
bool GenericEntity::isDefined() const { return d->status != Qsm::Status::Undefined; }
bool GenericEntity::isStarted() const { return d->status == Qsm::Status::Started; }
QString GenericEntity::getNodeName() const { return d->nodeName; }
int GenericEntity::getFlags() const { return d->flags; }
bool GenericEntity::isRemoteDisplayUsed() const { return d->remoteDisplayUsed; }
QStringList GenericEntity::getNodeList() const { return d->nodeList; }
QList<int> GenericEntity::getAvailableInterfacesForCapture() const { return d->availableInterfacesForCapture; }
QList<Qsm::Status> GenericEntity::getAllowedStatus() const { return d->allowedStatuses; }
QMap<int, Qsm::Plug> GenericEntity::getPlugs() const { return d->plugs; }
Topology* GenericEntity::topology() const { return d->topology; }
bool GenericEntity::isLoaded() const { return d->loaded; }

QString GenericEntity::getShortName() const
{
    const EntityEntry* entry = _currentEntry();
    return entry ? entry->getShortName() : QString();
}

QString GenericEntity::getLongName() const
{
    const EntityEntry* entry = _currentEntry();
    return entry ? entry->getLongName() : QString();
}

QString GenericEntity::iceId() const
{
    if (!d->entry || !d->entry->entityEntry())
        return QString();
    return QString::fromStdString(d->entry->entityEntry()->ice_id());
}

void GenericEntity::refresh() { Q_EMIT refreshed(this); }

// ---- Loading -------------------------------------------------------------------------

void GenericEntity::_load(EntityHandle prx, Topology* topology)
{
    // One chain per entity, whatever calls this again.
    if (d->loadStarted)
        return;
    d->loadStarted = true;
    d->entityPrx = std::move(prx);
    d->topology = topology;
    d->loading = true;
    if (d->entityPrx.isNull()) {
        qWarning().noquote() << tr("An entity without a remote object cannot load");
        d->loadFailed = true;
        d->finish();
        return;
    }
    d->remoteCallCount = baseLoadingSteps;
    d->baseStep = baseLoadingSteps;
    // Its signals are stored on the master, in one request, before anything is read: a
    // change made after a read is still pushed, and applied once the entity has loaded.
    _followPushes();
    d->pushes.subscribeThenRead(this, "the entity", [this] {
        d->subscribed = true;
        if (d->loading)
            _startReading();
    });
    d->next();
}

void GenericEntity::_preload(qint64 id, std::shared_ptr<Qsm::EntityEntry> entry)
{
    if (d->loadStarted)
        return;
    d->id = id;
    d->idKnown = true;
    d->knownEntry = std::move(entry);
}

void GenericEntity::_addLoadingCall()
{
    if (d->loading)
        ++d->remoteCallCount;
}

void GenericEntity::_callEnded()
{
    if (!d->loading)
        return;
    --d->remoteCallCount;
    if (d->remoteCallCount < 0) {
        qCritical().noquote() << QStringLiteral("GenericEntity::_checkLoading() Invalid remoteCallCount value=%1")
                                     .arg(d->remoteCallCount);
        return;
    }
    if (d->remoteCallCount == 0)
        d->finish();
}

void GenericEntity::_loadingFailed(const QString& step, std::exception_ptr failure)
{
    if (!d->loading)
        return;
    detail::logFailure(failure, step);
    d->loadFailed = true;
    d->finish();
}

void GenericEntityPrivate::stepEnded()
{
    if (!loading)
        return;
    // The next base step goes out before this one is counted: the chain never waits on
    // the kinds' extra calls, and a step is sent exactly once.
    next();
    q->_callEnded();
}

void GenericEntityPrivate::next()
{
    GenericEntityPrivate* const d = this;
    // The id and the entry go one at a time; the reads of the state after them need
    // nothing from one another and go out together, so an entity waits for one round
    // trip for all of them instead of one each.
    while (d->loading && d->baseStep > 0) {
        const int step = d->baseStep;
        // The id never changes, and a known entry is not read again: what comes before the
        // first read of the entity's state does not wait for its subscriptions.
        if (!d->subscribed && (step < 8 || (step == 8 && !d->knownEntry))) {
            d->readsWaiting = true;
            return;
        }
        if (step < 8 && !d->entry)
            return;
        sendStep(step);
        if (step > 8)
            return;
    }
}

void GenericEntityPrivate::sendStep(int step)
{
    GenericEntityPrivate* const d = this;
    GenericEntity* const q = this->q;
    d->baseStep = step - 1;
    auto& prx = d->entityPrx;
    // A step whose answer the entity cannot do without ends loading as failed; the others
    // are logged and loading goes on without their data.
    auto fatal = guarded(q, [q, d, step](std::exception_ptr failure) {
        q->_loadingFailed(GenericEntity::tr(stepTexts[step]).arg(d->named()), failure);
    });
    auto skipped = guarded(q, [d, step](std::exception_ptr failure) {
        detail::logFailure(failure, GenericEntity::tr(stepTexts[step]).arg(d->named()));
        d->stepEnded();
    });
    switch (step) {
    case 9:
        if (d->idKnown) {
            d->stepEnded();
            break;
        }
        prx->getIdAsync(guarded(q,
                                [d](long id) {
                                    d->id = id;
                                    d->stepEnded();
                                }),
                        fatal);
        break;
    case 8:
        if (d->knownEntry) {
            q->_loadEntryData(std::move(d->knownEntry));
            break;
        }
        prx->getEntryAsync(guarded(q,
                                   [q, d, fatal](std::shared_ptr<Qsm::EntityEntry> entry) mutable {
                                       if (!entry) {
                                           fatal(std::make_exception_ptr(std::runtime_error("no entry")));
                                           return;
                                       }
                                       const QPointer<GenericEntity> alive(q);
                                       q->_loadEntryData(std::move(entry));
                                       // The reads after the entry need not wait for the node map.
                                       if (alive)
                                           d->next();
                                   }),
                           fatal);
        break;
    case 7:
        prx->getStatusAsync(guarded(q,
                                    [q, d](Qsm::Status status) {
                                        const bool done = q->_handleStatusData(status,
                                                                               guarded(q, [d](const QString& nodeName) {
                                                                                   d->nodeName = nodeName;
                                                                                   d->stepEnded();
                                                                               }));
                                        if (done)
                                            d->stepEnded();
                                    }),
                            skipped);
        break;
    case 6:
        prx->getAllowedStatusesAsync(guarded(q,
                                             [d](Qsm::StatusList statuses) {
                                                 d->allowedStatuses = statuses;
                                                 d->stepEnded();
                                             }),
                                     skipped);
        break;
    case 5:
        prx->getPlugsAsync(guarded(q,
                                   [d](Qsm::PlugMap plugs) {
                                       d->replacePlugs(plugs);
                                       d->stepEnded();
                                   }),
                           skipped);
        break;
    case 4:
        prx->getAvailablePlugsForCaptureAsync(guarded(q,
                                                      [d](Strovex::IntList interfaces) {
                                                          d->setCaptureInterfaces(interfaces);
                                                          d->stepEnded();
                                                      }),
                                              skipped);
        break;
    case 3:
        prx->getFlagsAsync(guarded(q,
                                   [d](int flags) {
                                       d->flags = flags;
                                       d->stepEnded();
                                   }),
                           skipped);
        break;
    case 2:
        prx->getCapturesAsync(guarded(q,
                                      [q, d](Strovex::IntList ids) {
                                          // The next step is asked first; the captures follow.
                                          QPointer<GenericEntity> alive(q);
                                          d->stepEnded();
                                          if (!detail::listedCountAccepted(ids.size(), GenericEntity::tr("captures")))
                                              return;
                                          for (const int id : ids) {
                                              if (!alive)
                                                  return;
                                              d->downloadCapture(id);
                                          }
                                      }),
                              skipped);
        break;
    case 1:
        prx->isRemoteDisplayInUseAsync(guarded(q,
                                               [d](bool used) {
                                                   d->remoteDisplayUsed = used;
                                                   d->stepEnded();
                                               }),
                                       skipped);
        break;
    default:
        break;
    }
}

void GenericEntityPrivate::finish()
{
    GenericEntityPrivate* const d = this;
    GenericEntity* const q = this->q;
    if (!d->loading)
        return;
    d->loading = false;
    d->loaded = !d->loadFailed && d->entry && d->id >= 0;
    if (!d->loaded) {
        // Nothing to follow: the topology drops the object.
        d->pushes.drop();
        Q_EMIT q->loaded();
        return;
    }
    q->_init();
}

void GenericEntity::_loadEntryData(std::shared_ptr<Qsm::EntityEntry> entry)
{
    auto* made = EntryFactory::createEntityEntry(entry, this);
    if (!made) {
        _loadingFailed(tr("Reading the entry of %1").arg(d->named()),
                       std::make_exception_ptr(std::runtime_error("the entry has no client class")));
        return;
    }
    d->entry = made;
    Session* session = Session::instance();
    if (!session) {
        _loadingFailed(tr("Reading the nodes that can run %1").arg(d->named()),
                       std::make_exception_ptr(std::runtime_error("no session")));
        return;
    }
    session->getEntryNodeInfoMap(entry,
                                 guarded(this,
                                         [this](QMap<QString, std::shared_ptr<Qsm::NodeInfoPrx>> nodes) {
                                             d->nodeList = nodes.keys();
                                             d->stepEnded();
                                         }),
                                 guarded(this, [this](std::exception_ptr) {
                                     // Logged by the session; the entity loads with no node to offer.
                                     d->stepEnded();
                                 }));
    d->entry->setEntityStatus(Qsm::Status::Undefined);
}

void GenericEntity::_followPushes()
{
    Qsm::ProxyEntity* proxy = d->entityPrx.get();
    auto& pushes = d->pushes;
    pushes.subscribe(proxy, &Qsm::ProxyEntity::capturableInterfacesListChanged, this,
                     [this](const Strovex::IntList& interfaces) { d->setCaptureInterfaces(interfaces); });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::captureJobDelete, this,
                     [this](int captureId) { d->captureDeleted(captureId); });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::entryChanged, this, [this] {
        d->entityPrx->getEntryAsync(
            guarded(this, &GenericEntity::entryUpdatedSlot), guarded(this, [this](std::exception_ptr failure) {
                detail::logFailure(failure, tr("Reading the changed entry of %1").arg(d->named()));
            }));
    });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::interfaceUsed, this,
                     [this](int captureId) { d->downloadCapture(captureId); });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::interfaceReleased, this,
                     [this](int captureId) { d->captureReleased(captureId); });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::plugListChanged, this, [this](const Qsm::PlugMap& plugs) {
        d->replacePlugs(plugs);
        refresh();
    });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::plugReleased, this, [this](long long plugId) {
        d->setPlugUsed(plugId, false);
        refresh();
    });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::plugUsed, this, [this](long long plugId) {
        d->setPlugUsed(plugId, true);
        refresh();
    });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::statusChanged, this, [this](Qsm::Status status, long long index) {
        // Only a newer event counts: pushes of one entity may overtake one another.
        if (d->lastStatusIndex >= index)
            return;
        d->lastStatusIndex = index;
        _handleStatusData(status, guarded(this, [this](const QString& nodeName) {
                              d->nodeName = nodeName;
                              refresh();
                          }));
    });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::currentSnapshotChanged, this,
                     [this](const Qsm::Snapshot& snapshot) { Q_EMIT currentSnapshotChanged(snapshot); });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::snapshotDeleted, this,
                     [this](const QString& name) { Q_EMIT snapshotDeleted(name); });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::allowedStatusListChanged, this, [this] {
        d->entityPrx->getAllowedStatusesAsync(guarded(this,
                                                      [this](Qsm::StatusList statuses) {
                                                          // The list comes after its status push: what the GUI
                                                          // enabled from the status alone must be read again.
                                                          if (statuses == d->allowedStatuses)
                                                              return;
                                                          d->allowedStatuses = statuses;
                                                          refresh();
                                                      }),
                                              guarded(this, [](std::exception_ptr) {
                                                  // The old list stays until the next change.
                                              }));
    });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::remoteDisplayTaken, this, [this] {
        d->remoteDisplayUsed = true;
        Q_EMIT remoteDisplayTaken();
    });
    pushes.subscribe(proxy, &Qsm::ProxyEntity::remoteDisplayReleased, this, [this] {
        d->remoteDisplayUsed = false;
        Q_EMIT remoteDisplayReleased();
    });
}

void GenericEntity::_startReading()
{
    if (d->readsWaiting) {
        d->readsWaiting = false;
        d->next();
    }
}

void GenericEntity::_init()
{
    const QPointer<GenericEntity> alive(this);
    Q_EMIT loaded();
    // The pushes that came while it loaded, in their order: a change the reads missed shows,
    // one they already held changes nothing.
    if (alive)
        d->pushes.release(this);
}

// ---- Status --------------------------------------------------------------------------

bool GenericEntity::_handleStatusData(Qsm::Status status, std::function<void(QString)> nodeNameCallback)
{
    bool done = true;
    if (status != d->status) {
        d->status = status;
        if (status == Qsm::Status::Undefined) {
            d->nodeName.clear();
        } else if (d->nodeName.isEmpty() && d->entityPrx) {
            // No failure handler: the name stays empty until the next change asks again,
            // but a loading step still ends.
            const bool loadingStep = d->loading;
            auto callback = nodeNameCallback;
            d->entityPrx->getNodeNameAsync([callback](QString name) mutable { callback(name); },
                                           [callback, loadingStep](std::exception_ptr) mutable {
                                               if (loadingStep)
                                                   callback(QString());
                                           });
            done = false;
        }
    }
    Q_EMIT statusChanged(this);
    return done;
}

void GenericEntityPrivate::statusChangeFailed(GenericEntity* q, const QString& falseText,
                                              const std::exception_ptr& failure)
{
    qDebug().noquote() << "_statusChangeFailedSlot";
    // The master's reason in words, the machine by name: the same sentence in the log and
    // for the window (what Ice said stays at debug level and under the box's Details).
    QString reason;
    try {
        std::rethrow_exception(failure);
    } catch (const Qsm::EntityError& e) {
        Rimefold::failureText(failure);
        reason = e.details.isEmpty() ? e.reason : QStringLiteral("%1 (%2)").arg(e.reason, e.details);
    } catch (const Qsm::RightError& e) {
        Rimefold::failureText(failure);
        reason = GenericEntity::tr("permission denied (%1)").arg(e.reason);
    } catch (...) {
        reason = Rimefold::failureText(std::current_exception());
    }
    const QString sentence = GenericEntity::tr("%1: %2").arg(falseText.arg(q->getShortName()), reason);
    qCritical().noquote() << sentence;
    Q_EMIT q->commandFailed(sentence);
}

void GenericEntityPrivate::statusChangeRefused(GenericEntity* q, const QString& falseText)
{
    const QString text = falseText.arg(q->getShortName());
    qCritical().noquote() << text;
    Q_EMIT q->commandFailed(GenericEntity::tr("%1: the master refused it.").arg(text));
}

namespace {

bool allows(const Qsm::StatusList& allowed, Qsm::Status status) { return allowed.contains(status); }

// Sends one run-state operation: a false answer is logged with `falseText`, a failure
// reported as a status change failure. Nothing is sent on an entity that never loaded.
template<class Call>
void sendStatusOperation(GenericEntity* q, GenericEntityPrivate* d, const char* debugLine, const QString& falseText,
                         Call call)
{
    if (d->entityPrx.isNull())
        return;
    auto result = guarded(q, [q, debugLine, falseText](bool ok) {
        if (debugLine)
            qDebug().noquote() << debugLine;
        if (!ok)
            GenericEntityPrivate::statusChangeRefused(q, falseText);
    });
    auto failure = guarded(
        q, [q, falseText](std::exception_ptr e) { GenericEntityPrivate::statusChangeFailed(q, falseText, e); });
    call(d->entityPrx.get(), result, failure);
}

} // namespace

void GenericEntity::define(const QString& nodeName)
{
    if (d->status != Qsm::Status::Undefined || !allows(d->allowedStatuses, Qsm::Status::Stopped)) {
        qWarning().noquote() << tr("Aborting 'define' operation. Entity %1 (%2) is already defined.")
                                    .arg(getShortName())
                                    .arg(d->id);
        return;
    }
    if (!d->nodeList.contains(nodeName)) {
        qWarning().noquote() << tr("Aborting 'define' operation. Entity %1 (%2) is not supported by node %3")
                                    .arg(getShortName())
                                    .arg(d->id)
                                    .arg(nodeName);
        return;
    }
    sendStatusOperation(
        this, d, nullptr, tr("Unable to define entity %1"),
        [nodeName](auto* prx, auto result, auto failure) { prx->defineAsync(nodeName, result, failure); });
}

void GenericEntity::start()
{
    if (d->status != Qsm::Status::Stopped || !allows(d->allowedStatuses, Qsm::Status::Started)) {
        qWarning().noquote() << tr("Aborting 'start' operation. Current entity %1 (%2) state forbid this operation.")
                                    .arg(getShortName())
                                    .arg(d->id);
        return;
    }
    sendStatusOperation(this, d, nullptr, tr("Unable to start entity %1"),
                        [](auto* prx, auto result, auto failure) { prx->startAsync(result, failure); });
}

void GenericEntity::shutdown()
{
    sendStatusOperation(this, d, "_shutdownSlot", tr("Unable to shutdown entity %1"),
                        [](auto* prx, auto result, auto failure) { prx->shutdownAsync(result, failure); });
}

void GenericEntity::stop()
{
    const bool running = d->status == Qsm::Status::Started || d->status == Qsm::Status::PmSuspended;
    if (!running || !allows(d->allowedStatuses, Qsm::Status::Stopped)) {
        qWarning().noquote() << tr("Aborting 'stop' operation. Entity %1 (%2) is not currently started")
                                    .arg(getShortName())
                                    .arg(d->id);
        return;
    }
    sendStatusOperation(this, d, "_stopSlot", tr("Unable to stop entity %1"),
                        [](auto* prx, auto result, auto failure) { prx->stopAsync(result, failure); });
}

void GenericEntity::undefine()
{
    if (d->status == Qsm::Status::Undefined) {
        qWarning().noquote() << tr("Aborting 'undefine' operation. Entity %1 (%2) is not currently defined.")
                                    .arg(getShortName())
                                    .arg(d->id);
        return;
    }
    sendStatusOperation(this, d, nullptr, tr("Unable to undefine entity %1"),
                        [](auto* prx, auto result, auto failure) { prx->undefineAsync(result, failure); });
}

void GenericEntity::destroy()
{
    if (d->topology && d->loaded)
        d->topology->removeEntity(d->id);
}

// ---- Entry and nodes -----------------------------------------------------------------

EntityEntry* GenericEntity::_currentEntry() const { return d->localEntry ? d->localEntry : d->entry; }

EntityEntry* GenericEntity::_localEntry()
{
    if (!d->localEntry && d->entry)
        d->localEntry = qobject_cast<EntityEntry*>(d->entry->duplicateCatalogItem(this));
    return d->localEntry;
}

void GenericEntity::_resetLocalEntry()
{
    delete d->localEntry;
    d->localEntry = nullptr;
}

void GenericEntity::setShortName(const QString& shortName)
{
    if (shortName == getShortName())
        return;
    EntityEntry* copy = _localEntry();
    if (copy && copy->validateShortName(shortName) == Changed)
        updateEntry(copy);
}

void GenericEntity::updateEntry(EntityEntry* entry)
{
    if (!entry || d->entityPrx.isNull())
        return;
    // On a refusal the master keeps its version; the local copy stays until the next one.
    d->entityPrx->updateEntryAsync(
        entry->entityEntry(),
        guarded(this,
                [this](bool stored) {
                    if (!stored)
                        qWarning().noquote()
                            << tr("The master did not store the entry of entity %1").arg(getShortName());
                }),
        guarded(this, [this](std::exception_ptr failure) {
            detail::logFailure(failure, tr("Saving the entry of %1").arg(d->named()));
        }));
}

void GenericEntity::entryUpdatedSlot(std::shared_ptr<Qsm::EntityEntry> entry)
{
    if (!entry || !d->entry)
        return;
    _resetLocalEntry();
    d->entry->setSourceCatalogItem(entry);
    d->entry->refreshProperties();
    refreshNodeList();
    Q_EMIT entryChanged(this);
}

void GenericEntity::refreshNodeList()
{
    Session* session = Session::instance();
    if (!session || !d->entry)
        return;
    session->getEntryNodeInfoMap(d->entry->entityEntry(),
                                 guarded(this, [this](QMap<QString, std::shared_ptr<Qsm::NodeInfoPrx>> nodes) {
                                     d->nodeList = nodes.keys();
                                     refresh();
                                 }));
}

void GenericEntity::addNode(const QString& nodeName)
{
    if (d->nodeList.contains(nodeName))
        return;
    d->nodeList.append(nodeName);
    refresh();
}

void GenericEntity::removeNode(const QString& nodeName)
{
    if (d->nodeList.removeAll(nodeName) > 0)
        refresh();
}

// ---- Plugs ---------------------------------------------------------------------------

void GenericEntityPrivate::replacePlugs(const Qsm::PlugMap& plugs)
{
    GenericEntityPrivate* const d = this;
    d->plugs.clear();
    // Ascending 64-bit keys: of two that narrow alike, the later wins.
    for (auto it = plugs.cbegin(); it != plugs.cend(); ++it)
        d->plugs.insert(static_cast<int>(it.key()), it.value());
}

void GenericEntityPrivate::setPlugUsed(long long plugId, bool used)
{
    GenericEntityPrivate* const d = this;
    auto it = d->plugs.find(static_cast<int>(plugId));
    if (it != d->plugs.end())
        it->used = used;
}

void GenericEntityPrivate::setCaptureInterfaces(const QList<int>& interfaces)
{
    GenericEntityPrivate* const d = this;
    GenericEntity* const q = this->q;
    d->availableInterfacesForCapture = interfaces;
    Q_EMIT q->availableInterfacesForCaptureChanged(d->availableInterfacesForCapture);
}

QMap<int, Qsm::Plug> GenericEntity::getAvailablePlugs() const
{
    QMap<int, Qsm::Plug> available;
    for (const Qsm::Plug& plug : qAsConst(d->plugs)) {
        if (!plug.used)
            available.insert(static_cast<int>(plug.id), plug);
    }
    return available;
}

QMap<int, QString> GenericEntity::getAvailablePlugsDisplayName() const
{
    QMap<int, QString> names;
    const QMap<int, Qsm::Plug> available = getAvailablePlugs();
    for (auto it = available.cbegin(); it != available.cend(); ++it)
        names.insert(it.key(), it.value().name);
    return names;
}

// ---- Captures ------------------------------------------------------------------------

void GenericEntity::createCaptureJob(const Qsm::CaptureJobOptions&)
{
    qWarning().noquote() << tr("Not supported yet.");
}

void GenericEntityPrivate::captureStartFailed(const std::exception_ptr& failure)
{
    GenericEntity* const q = this->q;
    // A refusal's reason as the master wrote it, else the failure in a sentence.
    const QString message = GenericEntity::tr("Couldn't create capture job for entity %1: %2")
                                .arg(q->getShortName(), Rimefold::failureText(failure));
    qCWarning(Qsm::captureLogCat).noquote() << message;
    Q_EMIT q->createCaptureJobFailed(message);
}

void GenericEntityPrivate::downloadCapture(int captureId)
{
    GenericEntityPrivate* const d = this;
    GenericEntity* const q = this->q;
    if (d->entityPrx.isNull())
        return;
    const quint64 read = ++d->captureReads;
    d->newestCaptureRead.insert(captureId, read);
    d->entityPrx->getCaptureByIdAsync(
        captureId,
        guarded(q,
                [q, d, captureId, read](std::shared_ptr<Qsm::CapturePrx> prx) {
                    Session* session = Session::instance();
                    if (!prx || !session)
                        return;
                    // Read without a wait: a push of another capture may come meanwhile.
                    Capture::create(
                        CaptureHandle(prx, session->adapter()), captureId, q,
                        [q, d, captureId, read](Capture* capture) {
                            // Two reads of one capture may answer out of order.
                            if (d->newestCaptureRead.value(captureId) != read) {
                                delete capture;
                                return;
                            }
                            if (Capture* replaced = d->captures.value(captureId, nullptr))
                                replaced->deleteLater();
                            d->captures.insert(captureId, capture);
                            Q_EMIT q->captureJobUseInterface(captureId);
                        },
                        [q, captureId](const QString& failure) {
                            qWarning().noquote() << GenericEntity::tr("Capture %1 of entity %2 could not be read: %3")
                                                        .arg(captureId)
                                                        .arg(q->getShortName(), failure);
                        });
                }),
        guarded(q, [this, captureId](std::exception_ptr failure) {
            detail::logFailure(failure, GenericEntity::tr("Reading the capture %1 of %2").arg(captureId).arg(named()));
        }));
}

void GenericEntityPrivate::captureReleased(int captureId)
{
    GenericEntityPrivate* const d = this;
    GenericEntity* const q = this->q;
    Capture* capture = d->captures.value(captureId, nullptr);
    if (!capture) {
        Q_EMIT q->captureJobReleasedInterface(captureId);
        return;
    }
    // A capture's normal end: information, not a warning.
    qInfo().noquote() << GenericEntity::tr("The capture %1 on %2 has ended; interface %3 is free again.")
                             .arg(captureId)
                             .arg(q->getShortName())
                             .arg(capture->getInterface());
    // The capture re-reads its running flag and description, then the release is told.
    QPointer<GenericEntity> alive(q);
    capture->refresh([alive, captureId] {
        if (alive)
            Q_EMIT alive->captureJobReleasedInterface(captureId);
    });
}

void GenericEntityPrivate::captureDeleted(int captureId)
{
    GenericEntityPrivate* const d = this;
    GenericEntity* const q = this->q;
    d->newestCaptureRead.remove(captureId);
    // Receivers of the signal may still use the object until the event loop runs.
    if (Capture* capture = d->captures.take(captureId))
        capture->deleteLater();
    Q_EMIT q->removeCaptureFiles(captureId);
}

Capture* GenericEntity::getCapture(int captureId) const { return d->captures.value(captureId, nullptr); }
QHash<int, Capture*> GenericEntity::getCapturesHash() const { return d->captures; }

bool GenericEntity::hasAnyCaptureRunning() const
{
    for (const Capture* capture : qAsConst(d->captures)) {
        if (capture->isRunning())
            return true;
    }
    return false;
}

// ---- Entity --------------------------------------------------------------------------

Entity::Entity(EntityPrivate* dd, QObject* parent)
    : GenericEntity(dd, parent)
{}

Entity::~Entity() = default;

std::shared_ptr<Qsm::EntityLayout> Entity::getLayout() const
{
    return std::dynamic_pointer_cast<Qsm::EntityLayout>(d->layout);
}

void Entity::_setLayout(const std::shared_ptr<Qsm::EntityLayout>& layout)
{
    if (d->acceptLayout(layout))
        Q_EMIT layoutChanged();
}

bool GenericEntityPrivate::acceptLayout(const std::shared_ptr<Qsm::Layout>& layout)
{
    GenericEntityPrivate* const d = this;
    // The drawing carries 32 bits of the id: compare the same truncation.
    if (!layout || layout == d->layout || layout->entityId != static_cast<qint32>(d->id))
        return false;
    d->layout = layout;
    return true;
}

void Entity::_startCapture(const Qsm::CaptureJobOptions& options)
{
    if (d->entityPrx.isNull())
        return;
    d->entityPrx->startCaptureAsync(
        options,
        guarded(this,
                [](int) {
                    // The capture arrives with the master's interfaceUsed push.
                }),
        guarded(this, [this](std::exception_ptr failure) { d->captureStartFailed(failure); }));
}

// ---- Diode and topology gate ---------------------------------------------------------

DiodeEntity::DiodeEntity(QObject* parent)
    : Entity(new EntityPrivate, parent)
{}
DiodeEntity::~DiodeEntity() = default;
void DiodeEntity::createCaptureJob(const Qsm::CaptureJobOptions& options) { _startCapture(options); }

TopologyGateEntity::TopologyGateEntity(QObject* parent)
    : Entity(new EntityPrivate, parent)
{}
TopologyGateEntity::~TopologyGateEntity() = default;
void TopologyGateEntity::createCaptureJob(const Qsm::CaptureJobOptions& options) { _startCapture(options); }

} // namespace QsmClient

#include "moc_diode.cpp"
#include "moc_entity.cpp"
#include "moc_topologygate.cpp"
