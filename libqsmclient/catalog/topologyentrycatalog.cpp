/*
 * Keeps a local cache of the master's topology entries, filled once by a load and then kept up to
 * date by pushes. The load is a chain of asynchronous steps: subscribe, read the locks, read the
 * id list, then fetch the entries one after another. `addEntry` serves both the load and later
 * additions, and sets of ids record what is still under way, so that pushes arriving between two
 * replies are neither lost nor announced too early. Edits, fixes, pictures and clones started by
 * the user go to the master and show their progress as the entry's synchronization status.
 */
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/catalog/catalog_p.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/jobs/job.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/entries/topologyentry.h"
#include "rimefold/baseqprx.h"
#include "rimefold/handoff.h"
#include "strovex/slice/acltarget.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <utility>

namespace QsmClient {

namespace {

const char* const topologyCatalogName = "the topology catalog";

// `what` says what failed in the user's words.
void logTopologyCatalogFailure(const std::exception_ptr& failure, const QString& what)
{
    detail::logFailure(failure, what);
}

// Builds the failure handler for requests whose failure changes nothing in the cache: it only
// writes the log line. Requests that others wait for need a handler that also continues or ends
// the chain, as in `addEntry`.
std::function<void(std::exception_ptr)> loggedAs(const QObject* context, const QString& what)
{
    return guarded(context, [what](std::exception_ptr failure) { logTopologyCatalogFailure(failure, what); });
}

// A topology's name in quotes for the log lines, else its id.
QString topologyName(const QHash<qlonglong, TopologyEntry*>& entries, qlonglong id)
{
    // Callers build this text when they send the request, since the entry may be gone when the
    // failure arrives. Entry 12 called Lab gives "Lab" in quotes; with no such entry the text is
    // 12.
    if (const TopologyEntry* entry = entries.value(id))
        return QStringLiteral("\"%1\"").arg(entry->getShortName());
    return QString::number(id);
}

// Bytes that are no PNG give a null pixmap: the entry is still shown. Without a GUI
// application (a headless client) no pixmap can exist: the entry goes without.
QPixmap screenshotFrom(const QByteArray& bytes)
{
    QPixmap pixmap;
    if (!bytes.isEmpty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        pixmap.loadFromData(bytes, "PNG");
    return pixmap;
}

} // namespace

// Holds the cache and the bookkeeping of additions, the load and clone jobs. An id that comes by
// push is first in `pendingAdditions`, then cached and in `unannounced` while its rights are read,
// and finally just cached. A lookup can therefore find an entry before `topologyAdded` was emitted
// for it.
class TopologyEntryCatalogPrivate : public CatalogPrivate
{
public:
    explicit TopologyEntryCatalogPrivate(TopologyEntryCatalog* q)
        : q(q)
    {}
    ~TopologyEntryCatalogPrivate() override
    {
        // The hash owns its entries: they are deleted here or, when the master removes one, in
        // `entryRemovedSlot`.
        qDeleteAll(topologyEntries);
        topologyEntries.clear();
    }

    // Null when there is no proxy. The public requests check for that; the load steps and push
    // slots do not, because they are reached only through `subscribe`, which `_load` calls after
    // its own check.
    Qsm::ProxyTopologyCatalog* catalog() const { return topologyCatalog.isNull() ? nullptr : topologyCatalog.get(); }

    void subscribe();
    void readLocks();
    void loadEntryList();
    void loadNext();
    void stepEnded();
    void init();
    bool stopIfAborted();

    // Fetches the entry's screenshot and rights, caches it, then runs `done` with it (null
    // when nothing was cached: no entry, already cached, or a failed request).
    void addEntry(qlonglong id, std::function<void(TopologyEntry*)> done);
    TopologyEntry* handleScreenshotData(const QByteArray& bytes, const std::shared_ptr<Qsm::TopologyEntry>& entry);

    void entryAddedSlot(qlonglong id);
    void entryChangedSlot(qlonglong id);
    // Topology entries whose entity entries changed in this pass of the event loop: said
    // once each after it (opening or unloading locks and unlocks thousands, one push each).
    QSet<qlonglong> updatedByEntities;
    void entryRemovedSlot(qlonglong id);
    void entryACLsChangedSlot(qlonglong id, const Strovex::ACLList& acls);
    void screenshotUpdatedSlot(qlonglong id);
    void cloneJobStarted(qlonglong entryId, int jobId);
    void cloneJobLoaded(int jobId, Job* job);
    void cloneJobFinished(int jobId);

    // Clone job id to the source entry's id, and the jobs followed.
    QHash<int, qlonglong> cloneJobEntries;
    // A job may be deleted elsewhere while it is followed; the pointer then reads as null and
    // `cloneJobFinished` has nothing to delete.
    QHash<int, QPointer<Job>> cloneJobs;

    TopologyEntryCatalog* const q;
    TopologyCatalogHandle topologyCatalog;
    QHash<qlonglong, TopologyEntry*> topologyEntries;
    // Ids added through `entryAddedSlot` whose data is not cached yet. The initial load does not
    // enter its ids here. Each way out of `addEntry` before or at caching must take the id out
    // again, or later additions of the same id would be ignored.
    QList<qlonglong> pendingAdditions;
    // Pending additions removed before they were cached: their data is stale.
    QSet<qlonglong> cancelledAdditions;
    // Cached, their rights still being read: not announced yet. A change meanwhile is in the
    // entry that topologyAdded hands over, so it is not told on its own.
    QSet<qlonglong> unannounced;
    // A change read while its addition is still under way: newer than what the addition read.
    QHash<qlonglong, std::shared_ptr<Qsm::TopologyEntry>> changedWhileAdded;
    void announceUpdate(TopologyEntry* entry);
    // The ids of the running load and the index of the next one to request; the list is emptied
    // when the load ends.
    QList<qlonglong> entriesToLoad;
    int nextToLoad = 0;
    detail::LoadOnce loading;
};

TopologyEntryCatalog::TopologyEntryCatalog(QObject* parent)
    : Catalog(new TopologyEntryCatalogPrivate(this), parent)
{}

TopologyEntryCatalog::~TopologyEntryCatalog() = default;

// The cast holds because the constructor hands a `TopologyEntryCatalogPrivate` to the base class.
TopologyEntryCatalogPrivate* TopologyEntryCatalog::p() const { return static_cast<TopologyEntryCatalogPrivate*>(d); }

Qsm::ProxyCatalog* TopologyEntryCatalog::_catalogProxy() const { return p()->catalog(); }

// ---- Loading ----

void TopologyEntryCatalog::_load(TopologyCatalogHandle catalog)
{
    TopologyEntryCatalogPrivate* const p = this->p();
    p->topologyCatalog = std::move(catalog);
    // A fresh object starts a new load: `init` returns early as long as the old one counts as
    // ended.
    p->loading = detail::LoadOnce();
    detail::sendSubInfo(tr("[1/2] Load Locked/Unlocked Entries List"), 2);
    if (!p->catalog()) {
        // Without a proxy the load ends at once, so whoever waits for `loaded()` is not left
        // waiting.
        p->init();
        return;
    }
    p->subscribe();
}

// The locks are read before the entries because `handleScreenshotData` asks `isEntryLocked` while
// it creates each one. A failed read does not stop the load: the entry list is read all the same.
void TopologyEntryCatalogPrivate::readLocks()
{
    catalog()->getLockedEntriesAsync(
        guarded(q,
                [this](const Qsm::LockTypeLongHash& locked) {
                    if (stopIfAborted())
                        return;
                    q->_setLockedEntries(locked);
                    loadEntryList();
                }),
        detail::failureEnds(q, TopologyEntryCatalog::tr("Reading which topologies are locked"), [this] {
            if (!stopIfAborted())
                loadEntryList();
        }));
}

// Asked at the start of each load step. On an aborted session it ends the load through `init`, so
// the caller must return at once when this gives true and send nothing more.
bool TopologyEntryCatalogPrivate::stopIfAborted()
{
    if (detail::sessionAborted()) {
        init();
        return true;
    }
    return false;
}

void TopologyEntryCatalogPrivate::loadEntryList()
{
    // Without the id list there is nothing to fetch, so a failure here ends the load, unlike a
    // failure to read the locks.
    catalog()->getEntriesAsync(
        guarded(q,
                [this](const Strovex::LongList& ids) {
                    if (stopIfAborted())
                        return;
                    detail::sendSubInfo(TopologyEntryCatalog::tr("[2/2] Loading Entries Task"), 2);
                    entriesToLoad = ids;
                    nextToLoad = 0;
                    loadNext();
                }),
        detail::failureEnds(q, TopologyEntryCatalog::tr("Reading the topology catalog"), [this] { init(); }));
}

// One entry at a time, in the master's order: entry, screenshot, rights.
void TopologyEntryCatalogPrivate::loadNext()
{
    // This is also the continuation of `addEntry`, so an abort noticed between two entries stops
    // the chain here.
    if (stopIfAborted())
        return;
    if (nextToLoad >= entriesToLoad.size()) {
        // Clone jobs already running are followed on their (now cached) entries.
        catalog()->getCloneJobsAsync(guarded(q,
                                             [this](const Qsm::LongIntMap& jobs) {
                                                 for (auto it = jobs.cbegin(); it != jobs.cend(); ++it)
                                                     cloneJobStarted(it.key(), it.value());
                                             }),
                                     loggedAs(q, TopologyEntryCatalog::tr("Reading the topologies' clone jobs")));
        // The load ends without waiting for the clone jobs requested above. Their reply can come
        // later, when the entries it refers to are already cached.
        init();
        return;
    }
    const qlonglong id = entriesToLoad.at(nextToLoad);
    // `arg` fills the lowest remaining number each time, so the id goes to %1 although it stands
    // last. With three ids, of which the second is 42, the text is "[2/3] Loading entry ID=42".
    detail::sendSubInfo(
        TopologyEntryCatalog::tr("[%2/%3] Loading entry ID=%1").arg(id).arg(nextToLoad + 1).arg(entriesToLoad.size()),
        3);
    // The index moves on before the request is sent, because its callback calls `loadNext` again.
    // The callback ignores whether an entry was cached, so one that cannot be read is skipped and
    // the others still load.
    ++nextToLoad;
    addEntry(id, [this](TopologyEntry*) { loadNext(); });
}

// The common end of the load, reached after the last entry, on an abort, after a failed list read
// or without a proxy. The check makes further calls harmless. `endHolding` comes last, so that
// pushes held back during the load work on the cache the load has built.
void TopologyEntryCatalogPrivate::init()
{
    if (loading.ended())
        return;
    entriesToLoad.clear();
    loading.end([this] { Q_EMIT q->loaded(); });
    endHolding(q);
}

// The catalog's signals are stored on the master before anything is read; their pushes
// wait for the end of the load.
void TopologyEntryCatalogPrivate::subscribe()
{
    Qsm::ProxyTopologyCatalog* proxy = catalog();
    using Qsm::ProxyTopologyCatalog;
    // `readLocks` is passed as the continuation, so reading starts after the subscription. In the
    // opposite order, a change made between the read and the subscription would reach the cache by
    // neither way.
    followEntries(proxy, q,
                  {QMetaMethod::fromSignal(&ProxyTopologyCatalog::cloneJobStarted),
                   QMetaMethod::fromSignal(&ProxyTopologyCatalog::screenshotUpdated)},
                  topologyCatalogName, [this] { readLocks(); },
                  {[this](qlonglong id) { entryAddedSlot(id); }, [this](qlonglong id) { entryChangedSlot(id); },
                   [this](qlonglong id) { entryRemovedSlot(id); },
                   [this](qlonglong id, const Strovex::ACLList& acls) { entryACLsChangedSlot(id, acls); }});
    // These two signals belong to topologies alone and are not among the four slots handed to
    // `followEntries`, so they are connected here.
    pushes.connect(proxy, &ProxyTopologyCatalog::cloneJobStarted, q,
                   [this](Ice::Long entryId, Ice::Int jobId) { cloneJobStarted(entryId, jobId); });
    pushes.connect(proxy, &ProxyTopologyCatalog::screenshotUpdated, q,
                   [this](Ice::Long id) { screenshotUpdatedSlot(id); });
}

// ---- Creating entries ----

void TopologyEntryCatalogPrivate::addEntry(qlonglong id, std::function<void(TopologyEntry*)> done)
{
    // Used for the first two requests, when nothing is cached yet: all marks of the id are dropped
    // and `done` gets null. A failed rights read has its own handler, because by then the entry is
    // cached and stays.
    auto failed = [this, id, done](std::exception_ptr failure) {
        logTopologyCatalogFailure(failure, TopologyEntryCatalog::tr("Reading the topology %1").arg(id));
        pendingAdditions.removeAll(id);
        changedWhileAdded.remove(id);
        cancelledAdditions.remove(id);
        done(nullptr);
    };
    catalog()->getTopologyEntryAsync(
        id,
        guarded(q,
                [this, id, done, failed](const std::shared_ptr<Qsm::TopologyEntry>& entry) {
                    if (entry)
                        detail::sendSubInfo(TopologyEntryCatalog::tr("Loading data of %1").arg(entry->shortName), 4);
                    // An addition pushed for an id that is already cached ends here after one
                    // read: `done` gets null and no second `topologyAdded` is emitted.
                    if (!entry || topologyEntries.contains(id) || cancelledAdditions.remove(id)) {
                        pendingAdditions.removeAll(id);
                        changedWhileAdded.remove(id);
                        done(nullptr);
                        return;
                    }
                    catalog()->getScreenshotAsync(
                        id,
                        guarded(q,
                                [this, id, entry, done](const Qsm::ScreenshotData& bytes) {
                                    // An abort counts only while the load is running. `done` must
                                    // still be called, since it leads to `loadNext`, which then
                                    // ends the load.
                                    if (detail::sessionAborted() && !loading.ended()) {
                                        pendingAdditions.removeAll(id);
                                        changedWhileAdded.remove(id);
                                        done(nullptr);
                                        return;
                                    }
                                    // Removed or cached meanwhile: nothing to add.
                                    const bool removed = cancelledAdditions.remove(id);
                                    if (removed) {
                                        qDebug().noquote()
                                            << QStringLiteral("Topology entry %1 was removed meanwhile: its "
                                                              "data is dropped")
                                                   .arg(id);
                                    }
                                    // Checked again because the picture took another round trip.
                                    // Inserting over a cached entry would replace the pointer in
                                    // the hash, and nothing would delete the old object.
                                    if (removed || topologyEntries.contains(id)) {
                                        pendingAdditions.removeAll(id);
                                        changedWhileAdded.remove(id);
                                        done(nullptr);
                                        return;
                                    }
                                    handleScreenshotData(bytes, entry);
                                    // From here a change finds the entry in the cache, so the id
                                    // is no longer pending. `unannounced`, set while caching,
                                    // takes over and keeps updates quiet until the rights are
                                    // read.
                                    pendingAdditions.removeAll(id);
                                    // The rights follow; loading waits for them.
                                    catalog()->getACLsForCatalogItemAsync(
                                        id,
                                        guarded(q,
                                                [this, id, done](const Strovex::ACLList& acls) {
                                                    // The mark goes before `done` runs, as `done` may
                                                    // emit `topologyAdded`; an update that a slot of
                                                    // that signal causes is then announced normally.
                                                    unannounced.remove(id);
                                                    // The entry is looked up again instead of being
                                                    // captured: a removal during the rights read has
                                                    // deleted it, and `done` then gets null.
                                                    TopologyEntry* cached = topologyEntries.value(id);
                                                    if (cached)
                                                        cached->_updateACLList(acls);
                                                    done(cached);
                                                }),
                                        guarded(q, [this, id, entry, done](std::exception_ptr failure) {
                                            // The entry is kept without the rights from this read
                                            // and is handed to `done`, so a pushed addition is
                                            // still announced.
                                            logTopologyCatalogFailure(
                                                failure,
                                                TopologyEntryCatalog::tr("Reading the rights of the topology \"%1\"")
                                                    .arg(entry->shortName));
                                            unannounced.remove(id);
                                            done(topologyEntries.value(id));
                                        }));
                                }),
                        guarded(q, failed));
                }),
        guarded(q, failed));
}

TopologyEntry* TopologyEntryCatalogPrivate::handleScreenshotData(const QByteArray& bytes,
                                                                 const std::shared_ptr<Qsm::TopologyEntry>& entry)
{
    // A change that arrived during the addition was read later than `entry`, so it wins. `take`
    // also clears it, and a later addition of the same id cannot pick up old data.
    const std::shared_ptr<Qsm::TopologyEntry> newer = changedWhileAdded.take(entry->id);
    auto* created = new TopologyEntry(newer ? newer : entry, screenshotFrom(bytes), nullptr);
    detail::sendSubInfo(TopologyEntryCatalog::tr("Entry created : ACL Management"), 5);
    created->setLocked(q->isEntryLocked(created->getID()));
    topologyEntries.insert(created->getID(), created);
    // Marked for the load as well, although the load announces no single entries; the reply to the
    // rights request clears the mark in both cases.
    unannounced.insert(created->getID());
    return created;
}

// ---- Pushes ----

void TopologyEntryCatalogPrivate::entryAddedSlot(qlonglong id)
{
    // A repeated push for an id under way starts no second chain of requests.
    if (pendingAdditions.contains(id))
        return;
    pendingAdditions.append(id);
    // A mark left from an earlier addition would make `addEntry` throw away the data of this new
    // one.
    cancelledAdditions.remove(id);
    addEntry(id, [this](TopologyEntry* created) {
        if (created)
            Q_EMIT q->topologyAdded(created);
    });
}

// Reads the entry again and then chooses by the state at the time of the reply: no entry on the
// master counts as a removal, a cached entry gets the new data, a pending one keeps it for
// `handleScreenshotData`, and an unknown id becomes an addition.
void TopologyEntryCatalogPrivate::entryChangedSlot(qlonglong id)
{
    catalog()->getTopologyEntryAsync(
        id,
        guarded(q,
                [this, id](const std::shared_ptr<Qsm::TopologyEntry>& entry) {
                    if (!entry) {
                        entryRemovedSlot(id);
                        return;
                    }
                    if (TopologyEntry* cached = topologyEntries.value(id)) {
                        cached->setSourceCatalogItem(entry);
                        cached->refreshProperties();
                        announceUpdate(cached);
                        return;
                    }
                    if (pendingAdditions.contains(id)) {
                        changedWhileAdded.insert(id, entry);
                        return;
                    }
                    entryAddedSlot(id);
                }),
        loggedAs(q, TopologyEntryCatalog::tr("Reading the changed topology %1").arg(topologyName(topologyEntries, id))));
}

// Call this for each change to a cached entry instead of emitting `topologyUpdated` directly;
// otherwise listeners could hear of an update to an entry whose `topologyAdded` is still to come.
void TopologyEntryCatalogPrivate::announceUpdate(TopologyEntry* entry)
{
    if (!unannounced.contains(entry->getID()))
        Q_EMIT q->topologyUpdated(entry);
}

void TopologyEntryCatalogPrivate::entryRemovedSlot(qlonglong id)
{
    // An addition under way cannot be called back, so it is marked, and `addEntry` drops its data
    // when the next reply comes.
    if (pendingAdditions.contains(id))
        cancelledAdditions.insert(id);
    unannounced.remove(id);
    changedWhileAdded.remove(id);
    TopologyEntry* entry = topologyEntries.take(id);
    if (!entry)
        return;
    // The entry has left the hash but is not deleted yet: slots called directly no longer find it
    // by id, while pointers they still hold stay valid until the emit returns.
    Q_EMIT q->topologyRemoved(id);
    delete entry;
}

void TopologyEntryCatalogPrivate::entryACLsChangedSlot(qlonglong id, const Strovex::ACLList& acls)
{
    if (TopologyEntry* entry = topologyEntries.value(id))
        entry->_updateACLList(acls);
    else
        entryAddedSlot(id);
}

void TopologyEntryCatalogPrivate::screenshotUpdatedSlot(qlonglong id)
{
    if (!topologyEntries.contains(id))
        return;
    catalog()->getScreenshotAsync(
        id,
        guarded(q,
                [this, id](const Qsm::ScreenshotData& bytes) {
                    // Looked up again, since the entry may have been removed while the picture was
                    // on its way.
                    TopologyEntry* entry = topologyEntries.value(id);
                    if (!entry)
                        return;
                    entry->setScreenshot(screenshotFrom(bytes));
                    announceUpdate(entry);
                }),
        loggedAs(
            q,
            TopologyEntryCatalog::tr("Reading the picture of the topology %1").arg(topologyName(topologyEntries, id))));
}

void TopologyEntryCatalog::_updateEntryLockedStatus(qlonglong entryId, bool locked)
{
    if (TopologyEntry* entry = p()->topologyEntries.value(entryId)) {
        entry->setLocked(locked);
        p()->announceUpdate(entry);
    }
}

void TopologyEntryCatalog::_entityUpdatedSlot(EntityEntry* entityEntry)
{
    if (!entityEntry)
        return;
    const qlonglong id = entityEntry->getID();
    // The copy of the hash keeps the iteration steady; its data is shared, so it costs little.
    const auto entries = p()->topologyEntries;
    for (TopologyEntry* entry : entries) {
        if (!entry->usesEntityEntry(id))
            continue;
        entry->updateEntityEntry(entityEntry);
        // An empty set means that no announcement is waiting, so only the first change starts the
        // timer. If three entity changes touch topologies 7, 7 and 9 in one pass, one timer runs
        // and announces 7 and 9 once each.
        if (p()->updatedByEntities.isEmpty()) {
            QTimer::singleShot(0, this, [this] {
                // The set is emptied before anything is announced. A slot that causes another
                // entity change then finds it empty and starts a new timer, and the set being
                // walked does not change.
                const QSet<qlonglong> updated = std::exchange(p()->updatedByEntities, {});
                for (const qlonglong topologyId : updated) {
                    if (TopologyEntry* changed = p()->topologyEntries.value(topologyId))
                        p()->announceUpdate(changed);
                }
            });
        }
        p()->updatedByEntities.insert(entry->getID());
    }
}

// ---- Lookups and state ----

TopologyEntry* TopologyEntryCatalog::topologyEntryByID(qlonglong topologyEntryId)
{
    return p()->topologyEntries.value(topologyEntryId);
}

TopologyEntry* TopologyEntryCatalog::topologyEntryByUUID(const QUuid& uuid) const
{
    // The cache is keyed by id, so a UUID is found by walking all entries; null means that none
    // matches.
    const auto entries = p()->topologyEntries;
    for (TopologyEntry* entry : entries) {
        if (entry->getUUID() == uuid)
            return entry;
    }
    return nullptr;
}

QList<TopologyEntry*> TopologyEntryCatalog::getTopologyEntries() const { return p()->topologyEntries.values(); }

// Replies call this with an id alone. An entry removed in the meantime is ignored, so they need
// not check for it first.
void TopologyEntryCatalog::_setTopologySyncing(qlonglong topologyEntryId, SynchronizationStatus status)
{
    if (TopologyEntry* entry = p()->topologyEntries.value(topologyEntryId)) {
        entry->setSyncStatus(status);
        p()->announceUpdate(entry);
    }
}

// ---- Update ----

void TopologyEntryCatalog::updateTopologyEntry(TopologyEntry* entry)
{
    TopologyEntryCatalogPrivate* const p = this->p();
    if (!entry || !p->topologyEntries.contains(entry->getID()) || !p->catalog()) {
        qWarning() << tr("Topology not in cache. Could not request update");
        return;
    }
    // Only values are kept: the caller's object may be gone when the replies come.
    const qlonglong id = entry->getID();
    // The name the catalog shows, for a change that is not saved.
    const QString shown = p->topologyEntries.value(id)->getShortName();
    const std::shared_ptr<Qsm::Entry> value = entry->entry();
    _setTopologySyncing(id, Syncing);
    // Only the user's own edits come here: each refusal or failure is told in the one
    // failure form, its sentence a Logs line and the window's box.
    auto failed = [this, id, shown](const QString& why) {
        _setTopologySyncing(id, SyncFailed);
        // Both values go into one `arg` call, so a name that itself contains %2 is not filled in.
        // For a topology called Lab that the master turns down, the sentence reads: The topology
        // “Lab” was not changed: the master refused it.
        const QString sentence = tr("The topology \u201c%1\u201d was not changed: %2").arg(shown, why);
        qCritical().noquote() << sentence;
        Q_EMIT topologyUpdateFailed(sentence);
    };
    // Kept as a callable because it runs either at once or from the reply to the rights request;
    // it captures values and not `entry`.
    auto sendData = [this, p, value, failed, id] {
        p->catalog()->updateEntryAsync(value,
                                       guarded(this,
                                               [this, failed, id](bool result) {
                                                   if (result)
                                                       _setTopologySyncing(id, NotSyncing);
                                                   else
                                                       failed(tr("the master refused it."));
                                               }),
                                       guarded(this, [failed](std::exception_ptr failure) {
                                           // What Ice said goes to the debug output (failureText);
                                           // a refusal's own reason is the master's words.
                                           QString why = Rimefold::failureText(failure);
                                           // The general failure text is replaced only when the
                                           // master gave a reason that is not empty.
                                           const std::optional<QString> reason =
                                               detail::refusalReason<Qsm::QsmError>(failure);
                                           if (reason && !reason->isEmpty())
                                               why = *reason;
                                           failed(Rimefold::endedSentence(why));
                                       }));
    };
    // Unchanged rights are not written again; the data goes out directly.
    if (!entry->aclListEdited()) {
        sendData();
        return;
    }
    // Rights refused or failed: nothing was written, so the entry is as it was (not
    // failed); both are told as a rights change that was not saved.
    p->catalog()->setACLsForCatalogItemAsync(
        id, entry->aclList(),
        guarded(this,
                [this, sendData, id, shown](bool result) {
                    if (result) {
                        sendData();
                        return;
                    }
                    _setTopologySyncing(id, NotSyncing);
                    _aclFailed(tr("The topology \u201c%1\u201d was not changed: the master refused it.").arg(shown));
                }),
        guarded(this, [this, id, shown](std::exception_ptr failure) {
            _setTopologySyncing(id, NotSyncing);
            _aclFailed(_aclFailureText(failure, shown));
        }));
}

// ---- Fix and screenshot ----

void TopologyEntryCatalog::fixTopologyEntry(TopologyEntry* entry)
{
    TopologyEntryCatalogPrivate* const p = this->p();
    if (!entry || !p->topologyEntries.contains(entry->getID()) || !p->catalog()) {
        qWarning() << tr("Topology not in cache. Could not request fix");
        return;
    }
    const qlonglong id = entry->getID();
    const QString name = entry->getShortName();
    _setTopologySyncing(id, Syncing);
    // The two bad outcomes leave different states: a reply of false logs the message and returns
    // to `NotSyncing`, while a failed request ends in `SyncFailed`.
    p->catalog()->fixTopologyEntryAsync(entry->topologyEntry(),
                                        guarded(this,
                                                [this, id, name](bool fixed) {
                                                    _setTopologySyncing(id, NotSyncing);
                                                    if (!fixed)
                                                        qCritical() << tr("Could not fix topology '%1'").arg(name);
                                                }),
                                        guarded(this, [this, id, name](std::exception_ptr failure) {
                                            logTopologyCatalogFailure(failure,
                                                                      tr("Fixing the topology \"%1\"").arg(name));
                                            _setTopologySyncing(id, SyncFailed);
                                        }));
}

// True means that the request was sent, not that the picture was stored; that shows later in the
// status. The cached picture is not touched here: it changes when a `screenshotUpdated` push makes
// `screenshotUpdatedSlot` read it from the master.
bool TopologyEntryCatalog::setScreenshot(qlonglong topologyEntryId, const QByteArray& data)
{
    TopologyEntryCatalogPrivate* const p = this->p();
    TopologyEntry* entry = p->topologyEntries.value(topologyEntryId);
    if (!entry || !p->catalog()) {
        qWarning() << tr("Topology not in cache. Could not set screenshot fix");
        return false;
    }
    _setTopologySyncing(topologyEntryId, Syncing);
    p->catalog()->setScreenshotAsync(
        topologyEntryId, data,
        guarded(this,
                [this, p, topologyEntryId](bool stored) {
                    // The reply needs the entry's name as well, so it looks the entry up and says
                    // nothing if it was removed.
                    TopologyEntry* cached = p->topologyEntries.value(topologyEntryId);
                    if (!cached)
                        return;
                    _setTopologySyncing(topologyEntryId, stored ? NotSyncing : SyncFailed);
                    if (!stored)
                        qCritical() << tr("Could not set screenshot for topology '%1'").arg(cached->getShortName());
                }),
        guarded(this,
                [this, topologyEntryId,
                 name = topologyName(p->topologyEntries, topologyEntryId)](std::exception_ptr failure) {
                    logTopologyCatalogFailure(failure, tr("Saving the picture of the topology %1").arg(name));
                    _setTopologySyncing(topologyEntryId, SyncFailed);
                }));
    return true;
}

// Reports through exactly one of the two callbacks once the outcome is known. Both must be set,
// because they are called without a check and an empty `std::function` throws.
void TopologyEntryCatalog::getEntriesSize(const QList<qlonglong>& ids, std::function<void(qint64)> onSize,
                                          std::function<void()> onFailure)
{
    Qsm::ProxyTopologyCatalog* catalog = p()->catalog();
    if (!catalog) {
        // Queued, so that the caller is not called back before this method has returned.
        Rimefold::invokeQueued(this, [onFailure] { onFailure(); });
        return;
    }
    QList<long long> values;
    for (const qlonglong id : ids)
        values << id;
    catalog->getEntriesSizeAsync(values, guarded(this, [onSize](long long size) { onSize(size); }),
                                 guarded(this, [onFailure](std::exception_ptr failure) {
                                     logTopologyCatalogFailure(failure, tr("Reading the size of the topologies"));
                                     onFailure();
                                 }));
}

// ---- Cloning ----

void TopologyEntryCatalog::cloneTopologyEntry(TopologyEntry* entry, const QStringList& names,
                                              Qsm::EntryCloneType cloneType, Qsm::EntityCloneJobFlags flags,
                                              bool groupClone, std::shared_ptr<Strovex::Group> group)
{
    TopologyEntryCatalogPrivate* const p = this->p();
    // The id and name are taken from the cached entry, not from the object passed in, which serves
    // only to find it.
    TopologyEntry* cached = entry ? p->topologyEntries.value(entry->getID()) : nullptr;
    if (!cached || !p->catalog()) {
        qWarning() << tr("Topology not in cache. Could not request clone");
        return;
    }
    const qlonglong id = cached->getID();
    const QString name = cached->getShortName();
    _setTopologySyncing(id, Syncing);
    p->catalog()->cloneTopologyAsync(
        id, cloneType, flags, names, groupClone, group,
        guarded(this,
                [this, id, name](int jobId) {
                    // A job id other than 0 means that the copy has started. The entry then stays
                    // `Syncing`, and the `cloneJobStarted` push leads to the job whose end clears
                    // the status.
                    if (jobId != 0)
                        return;
                    _setTopologySyncing(id, SyncFailed);
                    const QString sentence = tr("Could not clone \u201c%1\u201d: the master did not start the copy.")
                                                 .arg(name);
                    qCritical().noquote() << sentence;
                    Q_EMIT topologyCloningFailed(sentence);
                }),
        guarded(this, [this, id, name](std::exception_ptr failure) {
            _setTopologySyncing(id, NotSyncing);
            Q_EMIT topologyCloningFailed(cloneFailureText(failure, name));
        }));
}

// Reached by push and, at the end of the load, for jobs that were already running. Jobs of entries
// not in the cache are ignored, as there is no status to show.
void TopologyEntryCatalogPrivate::cloneJobStarted(qlonglong entryId, int jobId)
{
    if (!topologyEntries.contains(entryId))
        return;
    // Stored before the job is requested, because `cloneJobLoaded` gets only the job id and finds
    // the entry through this table.
    cloneJobEntries.insert(jobId, entryId);
    Session* session = Session::instance();
    JobManager* manager = session ? session->jobManager() : nullptr;
    if (!manager) {
        cloneJobLoaded(jobId, nullptr);
        return;
    }
    manager->getJob(jobId, guarded(q, [this, jobId](Job* job) { cloneJobLoaded(jobId, job); }));
}

// A job the master cannot give (null) ends like a finished one: the entry never stays busy.
void TopologyEntryCatalogPrivate::cloneJobLoaded(int jobId, Job* job)
{
    const qlonglong entryId = cloneJobEntries.value(jobId, 0);
    // Only a job that can still finish is followed. One that runs at progress 0.4 is connected;
    // one at 1.0 is treated as ended, even if it still counts as running.
    if (job && job->isRunning() && job->getProgress() != 1.0) {
        q->_setTopologySyncing(entryId, Syncing);
        cloneJobs.insert(jobId, job);
        QObject::connect(job, &Job::finished, q, [this](int id) { cloneJobFinished(id); });
        // This slot only writes a log line; the status and the tables are cleared in
        // `cloneJobFinished`. If the job has already been taken out there, the lookup gives -1 and
        // nothing is logged.
        QObject::connect(job, &Job::cancelled, q, [this](int id) {
            const qlonglong source = cloneJobEntries.value(id, -1);
            if (TopologyEntry* entry = source == -1 ? nullptr : topologyEntries.value(source))
                qCritical() << TopologyEntryCatalog::tr("Clone job %1 for topology entry %2 (%3) was cancelled")
                                   .arg(QString::number(id), entry->getShortName(), QString::number(source));
        });
        return;
    }
    // Not followed (ended already, or none): nothing of it is kept until the logout.
    q->_setTopologySyncing(entryId, NotSyncing);
    cloneJobEntries.remove(jobId);
    if (job)
        job->deleteLater();
}

// Runs inside the job's own `finished` signal, so the job must not be deleted on the spot;
// `deleteLater` waits for the event loop. `take` reads and clears both tables in one step, so
// nothing of the job stays behind.
void TopologyEntryCatalogPrivate::cloneJobFinished(int jobId)
{
    q->_setTopologySyncing(cloneJobEntries.take(jobId), NotSyncing);
    if (Job* job = cloneJobs.take(jobId))
        job->deleteLater();
}

} // namespace QsmClient

#include "moc_topologyentrycatalog.cpp"
