/*
 * Keeps a local copy of the master's folders and entity entries in two hashes by id, and announces
 * changes by signals. `_load` starts a chain of asynchronous reads: clone jobs, folders level by
 * level, locked entries, entry ids, then records with their rights. `init` ends that chain on
 * success, failure or abort and deals with the pushes held meanwhile. Later pushes mostly name
 * just an id; the slots read the record and hand it to the intake methods. `requestedEntries` and
 * `cancelledEntries` settle an addition and a removal that cross. The catalog deletes the objects
 * it hands out once their removal is announced.
 */
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/entityentrycatalog_p.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/entityentryfactory.h"
#include "libqsmclient/entry/entityentryinfoupdater.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <QDebug>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace QsmClient {

void detail::logEntityCatalogFailure(const std::exception_ptr& failure, const QString& what)
{
    logFailure(failure, what);
}

// Names an item for a log line: its quoted short name if cached, else the bare id. Callers build
// the text when they send the request, so the name is still there if the item goes before the
// reply.
QString EntityEntryCatalogPrivate::itemName(qlonglong id) const
{
    if (const EntityEntry* entry = entityEntries.value(id))
        return QStringLiteral("\"%1\"").arg(entry->getShortName());
    if (const FolderEntry* folder = folders.value(id))
        return QStringLiteral("\"%1\"").arg(folder->getShortName());
    return QString::number(id);
}

// The failure handler for requests with nothing to undo or continue: it logs and leaves the cache
// as it was.
std::function<void(std::exception_ptr)> EntityEntryCatalogPrivate::logged(const QString& what) const
{
    return guarded(q, [what](std::exception_ptr failure) { detail::logEntityCatalogFailure(failure, what); });
}

// Runs from the base class destructor, when the EntityEntryCatalog part of `q` is already gone, so
// nothing is announced for the objects deleted here.
EntityEntryCatalogPrivate::~EntityEntryCatalogPrivate()
{
    qDeleteAll(entityEntries);
    entityEntries.clear();
    qDeleteAll(folders);
    folders.clear();
}

EntityEntryCatalog::EntityEntryCatalog(QObject* parent)
    : Catalog(new EntityEntryCatalogPrivate(this), parent)
{}

EntityEntryCatalog::~EntityEntryCatalog() = default;

// The cast holds because this class's constructor passes an EntityEntryCatalogPrivate and the
// pointer `d` is const.
EntityEntryCatalogPrivate* EntityEntryCatalog::p() const { return static_cast<EntityEntryCatalogPrivate*>(d); }

Qsm::ProxyCatalog* EntityEntryCatalog::_catalogProxy() const { return p()->catalog(); }

// ---- Loading ----

void EntityEntryCatalog::_load(EntityCatalogHandle catalog, TopologyManagerHandle topologyManager)
{
    EntityEntryCatalogPrivate* const p = this->p();
    p->entityCatalogPrx = std::move(catalog);
    p->topologyManagerPrx = std::move(topologyManager);
    // `init` does nothing once the load has ended, so a new load needs a fresh object to be able
    // to end.
    p->loading = detail::LoadOnce();
    p->taskCounter = 0;
    // Connected before the catalog is read, because taking in a locked entry during the load
    // already asks for its state.
    if (!p->topologyManagerPrx.isNull()) {
        connect(p->topologyManagerPrx.get(), &Qsm::ProxyTopologyManager::requestEntityInfo, this,
                [p](Ice::Long entryId) { p->entityInfoReady(entryId); });
    }
    // Without a catalog there is nothing to subscribe to or read; the load ends at once.
    if (!p->catalog()) {
        p->init();
        return;
    }
    p->subscribe();
}

void EntityEntryCatalogPrivate::sendSubInfo(const QString& name)
{
    // For the second task this gives "[2/3] Loading Task : 'Folders'". The 3 is the number of
    // tasks, so it changes with them.
    detail::sendSubInfo(EntityEntryCatalog::tr("[%2/%3] Loading Task : '%1'").arg(name).arg(taskCounter).arg(3), 2);
}

// Does more than test: on an abort it also ends the load. A caller that gets true has to return
// without starting another request.
bool EntityEntryCatalogPrivate::stopIfAborted()
{
    if (detail::sessionAborted()) {
        init();
        return true;
    }
    return false;
}

void EntityEntryCatalogPrivate::loadCloneJobs()
{
    taskCounter = 1;
    sendSubInfo(EntityEntryCatalog::tr("Clone Jobs"));
    catalog()->getCloneJobsAsync(
        guarded(q,
                [this](const Qsm::LongIntMap& jobs) {
                    if (stopIfAborted())
                        return;
                    detail::sendSubInfo(EntityEntryCatalog::tr("Clone jobs to parse:%1").arg(jobs.size()), 3);
                    // The cache is still empty: each job is fetched when its entry arrives.
                    int remaining = jobs.size();
                    // The count passed along falls with each job: three jobs are handed over with
                    // 3, 2 and 1.
                    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it)
                        parseCloneJobData(it.key(), it.value(), remaining--);
                    loadFolders();
                }),
        detail::failureEnds(q, EntityEntryCatalog::tr("Reading the entity catalog's clone jobs"), [this] {
            // Missing clone jobs do not stop the load; the folders are read all the same.
            if (!stopIfAborted())
                loadFolders();
        }));
}

// The folders come one level of the tree at a time: each folder's record, rights and
// sub-folder ids are asked together, and every folder of a level at once. Once the tree
// is in, it is taken in as the walk one folder at a time did: depth first, parents
// before children, with the same progress lines.
void EntityEntryCatalogPrivate::loadFolders()
{
    taskCounter = 2;
    sendSubInfo(EntityEntryCatalog::tr("Folders"));
    // Clears what an earlier walk may have left; a leftover id would count as already asked and be
    // skipped.
    fetchedFolders.clear();
    rootFolders.clear();
    // Parent id 0 is the root, so this asks for the top-level folders.
    catalog()->getFoldersAsync(
        0,
        guarded(q,
                [this](const Strovex::LongList& ids) {
                    // A reply that comes after the load has ended must not start the walk again.
                    if (loading.ended() || stopIfAborted())
                        return;
                    rootFolders = ids;
                    fetchFolderLevel(ids);
                }),
        detail::failureEnds(q, EntityEntryCatalog::tr("Reading the entity catalog's folders"), [this] {
            // `rootFolders` is still empty here, so this takes in nothing and goes on to the
            // entries.
            if (!loading.ended() && !stopIfAborted())
                takeInFetchedFolders();
        }));
}

void EntityEntryCatalogPrivate::fetchFolderLevel(const QList<long long>& ids)
{
    folderLevel.clear();
    for (const long long id : ids) {
        // A folder listed twice (or in a loop) is asked once.
        if (id != 0 && !fetchedFolders.contains(id)) {
            // The empty record marks the id as asked before its replies come. That catches a
            // repeat in this list as well as one in a deeper level.
            fetchedFolders.insert(id, FetchedFolder());
            folderLevel << id;
        }
    }
    // No new ids means that the level above had no further sub-folders: the tree is complete.
    if (folderLevel.isEmpty()) {
        takeInFetchedFolders();
        return;
    }
    // Three requests go out for each folder, so a level of 4 folders waits for 12 replies. The
    // count is set before the first request is sent.
    levelRepliesDue = 3 * folderLevel.size();
    // Each reply or failure counts once; a failure was logged as the catalog's.
    auto failed = [this] {
        return detail::failureEnds(q, EntityEntryCatalog::tr("Reading the entity catalog's folders"),
                                   [this] { folderLevelReplied(); });
    };
    for (const long long id : std::as_const(folderLevel)) {
        catalog()->getFolderAsync(id,
                                  guarded(q,
                                          [this, id](const std::shared_ptr<Qsm::Folder>& folder) {
                                              FetchedFolder& fetched = fetchedFolders[id];
                                              fetched.folder = folder;
                                              // Tells a null reply, meaning the folder is gone,
                                              // from a read that failed and left the record empty.
                                              fetched.folderRead = true;
                                              folderLevelReplied();
                                          }),
                                  failed());
        catalog()->getACLsForCatalogItemAsync(id,
                                              guarded(q,
                                                      [this, id](const Strovex::ACLList& acls) {
                                                          FetchedFolder& fetched = fetchedFolders[id];
                                                          fetched.acls = acls;
                                                          // Without this mark a failed read would look like an
                                                          // empty list and would be applied to the folder.
                                                          fetched.aclsRead = true;
                                                          folderLevelReplied();
                                                      }),
                                              failed());
        catalog()->getFoldersAsync(id,
                                   guarded(q,
                                           [this, id](const Strovex::LongList& children) {
                                               fetchedFolders[id].children = children;
                                               folderLevelReplied();
                                           }),
                                   failed());
    }
}

void EntityEntryCatalogPrivate::folderLevelReplied()
{
    // Counts one reply down. With 12 due, the first eleven return here and the twelfth builds the
    // next level. After an end or an abort nothing is counted.
    if (loading.ended() || stopIfAborted() || --levelRepliesDue > 0)
        return;
    // The next level: the sub-folders of the folders that came, in their order.
    QList<long long> next;
    for (const long long id : std::as_const(folderLevel)) {
        const FetchedFolder& fetched = fetchedFolders[id];
        // Sub-folders of a folder without a record are left out, as they would have no parent in
        // the cache.
        if (fetched.folder && fetched.folder->id != 0)
            next += fetched.children;
    }
    fetchFolderLevel(next);
}

void EntityEntryCatalogPrivate::takeInFetchedFolders()
{
    // `folderAdded` is emitted inside this loop, and a listener may delete the catalog; the loop
    // therefore checks this pointer before it uses members again.
    const QPointer<EntityEntryCatalog> alive(q);
    QList<long long> queue = rootFolders;
    qlonglong total = queue.size();
    if (total != 0)
        detail::sendSubInfo(EntityEntryCatalog::tr("Total folders to upload:%1").arg(total), 3);
    while (!queue.isEmpty()) {
        if (!alive || stopIfAborted())
            return;
        // Taken before the folder leaves the queue, so the last folder shows 1 and not 0.
        const int remaining = queue.size();
        // A copy, because it is still needed after `handleFolderData` has emitted its signal.
        const FetchedFolder fetched = fetchedFolders.value(queue.takeFirst());
        if (!fetched.folder) {
            // Removed meanwhile: nothing to show. (A failed read was logged.)
            if (fetched.folderRead)
                qWarning() << EntityEntryCatalog::tr("A folder vanished while the catalog was loading");
            continue;
        }
        detail::sendSubInfo(
            EntityEntryCatalog::tr("Remaining %2 - Loading Folder '%1'").arg(fetched.folder->shortName).arg(remaining),
            4);
        // Null means the folder is already cached, so its children are not queued. This also ends
        // a loop in the tree, where the same folder turns up a second time.
        if (!handleFolderData(fetched.folder, &fetched) || !alive)
            continue;
        if (!fetched.children.isEmpty()) {
            // The total grows as the walk goes down: two root folders, the first with three
            // children, show 2 and then 5.
            total += fetched.children.size();
            detail::sendSubInfo(EntityEntryCatalog::tr("Total folders to upload:%1").arg(total), 3);
        }
        // Children go in front, which makes the walk depth first: with B waiting, taking A with
        // children a1 and a2 leaves a1, a2, B.
        queue = fetched.children + queue;
    }
    fetchedFolders.clear();
    rootFolders.clear();
    folderLevel.clear();
    loadEntries();
}

void EntityEntryCatalogPrivate::loadEntries()
{
    taskCounter = 3;
    sendSubInfo(EntityEntryCatalog::tr("Entries"));
    // Kept as a function because the entries are read whether the lock state came or its read
    // failed.
    auto getEntries = [this] {
        catalog()->getEntriesAsync(
            guarded(q,
                    [this](const Strovex::LongList& ids) {
                        if (stopIfAborted())
                            return;
                        catalog()->getEntityEntriesAndACLsAsync(
                            ids,
                            guarded(
                                q,
                                [this](const Qsm::EntityEntryAndACLList& records) { loadGetEntityEntrySlot(records); }),
                            detail::failureEnds(q, EntityEntryCatalog::tr("Reading the entity catalog's entries"),
                                                [this] { init(); }));
                    }),
            detail::failureEnds(q, EntityEntryCatalog::tr("Reading the entity catalog's entries"), [this] { init(); }));
    };
    catalog()->getLockedEntriesAsync(
        guarded(q,
                [this, getEntries](const Qsm::LockTypeLongHash& locked) {
                    if (stopIfAborted())
                        return;
                    // Stored before the entries are asked for, because `handleEntityEntryData`
                    // reads the lock state when it creates an entry.
                    q->_setLockedEntries(locked);
                    getEntries();
                }),
        detail::failureEnds(q, EntityEntryCatalog::tr("Reading which entity entries are locked"), [this, getEntries] {
            // Without the lock state every entry starts unlocked.
            if (!stopIfAborted())
                getEntries();
        }));
}

void EntityEntryCatalogPrivate::loadGetEntityEntrySlot(const Qsm::EntityEntryAndACLList& records)
{
    // An abort skips the records but still reaches `init` below, so the load ends in that case
    // too.
    if (!detail::sessionAborted()) {
        const int n = records.size();
        for (int i = 0; i < n; ++i) {
            const auto& record = records.at(i);
            if (!record.entry)
                continue;
            detail::sendSubInfo(EntityEntryCatalog::tr("[%2/%3] Managing Entity='%1' (with ACLs)")
                                    .arg(record.entry->shortName)
                                    .arg(i + 1)
                                    .arg(n),
                                3);
            handleEntityEntryData(record.entry, record.entry->id);
            // Looked up again instead of using the result above: an entry that was already cached
            // returns false there but still gets its new rights.
            if (EntityEntry* entry = entityEntries.value(record.entry->id))
                entry->_updateACLList(record.acls);
        }
    }
    init();
}

// The common end of every load path. Several of them can reach it, for instance an abort and a
// late failure, so a second call returns at once.
void EntityEntryCatalogPrivate::init()
{
    if (loading.ended())
        return;
    fetchedFolders.clear();
    rootFolders.clear();
    folderLevel.clear();
    loading.end([this] { Q_EMIT q->loaded(); });
    // Comes after the request to emit `loaded()`. The held pushes run through the same slots as
    // later ones, or are dropped if the session was aborted.
    endHolding(q);
}

// The catalog's signals are stored on the master before anything is read; their pushes
// wait for the end of the load.
void EntityEntryCatalogPrivate::subscribe()
{
    Qsm::ProxyEntityCatalog* proxy = catalog();
    using Qsm::ProxyEntityCatalog;
    // The signals connected below are named here as well. One that is connected but missing from
    // this list would not be part of the subscription request.
    followEntries(proxy, q,
                  {QMetaMethod::fromSignal(&ProxyEntityCatalog::folderAdded),
                   QMetaMethod::fromSignal(&ProxyEntityCatalog::folderChanged),
                   QMetaMethod::fromSignal(&ProxyEntityCatalog::folderRemoved),
                   QMetaMethod::fromSignal(&ProxyEntityCatalog::folderACLsChanged),
                   QMetaMethod::fromSignal(&ProxyEntityCatalog::entryJobStarted)},
                  "the entity catalog", [this] { loadCloneJobs(); },
                  {[this](qlonglong id) { entryAddedSlot(id); }, [this](qlonglong id) { entryChangedSlot(id); },
                   [this](qlonglong id) { entryRemovedSlot(id); },
                   [this](qlonglong id, const Strovex::ACLList& acls) { entryACLsChangedSlot(id, acls); }});
    pushes.connect(proxy, &ProxyEntityCatalog::folderAdded, q, [this](Ice::Long id) { folderAddedSlot(id); });
    pushes.connect(proxy, &ProxyEntityCatalog::folderChanged, q, [this](Ice::Long id) { folderChangedSlot(id); });
    pushes.connect(proxy, &ProxyEntityCatalog::folderRemoved, q, [this](Ice::Long id) { folderRemovedSlot(id); });
    pushes.connect(proxy, &ProxyEntityCatalog::folderACLsChanged, q,
                   [this](Ice::Long id, const Strovex::ACLList& acls) { folderACLsChangedSlot(id, acls); });
    // A job started later takes the same path as those read during the load, as a list of one.
    pushes.connect(proxy, &ProxyEntityCatalog::entryJobStarted, q,
                   [this](Ice::Long entryId, Ice::Int jobId) { parseCloneJobData(entryId, jobId, 1); });
}

// ---- Intake ----

FolderEntry* EntityEntryCatalogPrivate::handleFolderData(const std::shared_ptr<Qsm::Folder>& folder,
                                                         const FetchedFolder* loaded)
{
    // Null tells the caller that nothing was added and that it must not descend. Id 0 is the root,
    // which is not cached as a folder.
    if (!folder || folder->id == 0 || folders.contains(folder->id))
        return nullptr;
    const long long id = folder->id;
    auto* entry = new FolderEntry(folder, q);
    // Inserted before the signal, so a listener that looks the id up finds the folder.
    folders.insert(id, entry);
    if (loaded) {
        // During the load the rights came with the level. If that read failed, the folder keeps
        // the rights it was created with.
        if (loaded->aclsRead)
            entry->_updateACLList(loaded->acls);
    } else {
        catalog()->getACLsForCatalogItemAsync(
            id,
            guarded(q,
                    [this, id](const Strovex::ACLList& acls) {
                        // The folder may be removed before the reply comes, so it is looked up by
                        // id and not held as a pointer.
                        if (FolderEntry* cached = folders.value(id))
                            cached->_updateACLList(acls);
                    }),
            logged(EntityEntryCatalog::tr("Reading the rights of the folder %1").arg(itemName(id))));
    }
    Q_EMIT q->folderAdded(entry);
    // Follows `folderAdded`, so a view that is told to focus the folder has already been told that
    // it exists.
    checkWaitForFolder(id);
    return entry;
}

// Creates the cached object for a record and returns whether it did. Each way out removes the id
// from `requestedEntries`; one left there would make `entryAddedSlot` ignore later pushes for that
// id.
bool EntityEntryCatalogPrivate::handleEntityEntryData(const std::shared_ptr<Qsm::EntityEntry>& entry, qlonglong entryId)
{
    if (!entry) {
        requestedEntries.removeAll(entryId);
        return false;
    }
    // The existing object stays, since others may hold its pointer; inserting over it would also
    // leave the old one without an owner in the hash.
    if (entityEntries.contains(entryId)) {
        qWarning() << EntityEntryCatalog::tr("Entry with ID %1 already exists, could not create").arg(entryId);
        requestedEntries.removeAll(entryId);
        return false;
    }
    EntityEntry* created = EntryFactory::createEntityEntry(entry, q);
    if (!created) {
        requestedEntries.removeAll(entryId);
        return false;
    }
    entityEntries.insert(entryId, created);
    // The factory reads the session's catalog, which may not be this one.
    created->setLocked(q->isEntryLocked(entryId));
    created->setLockType(q->lockType(entryId));
    // Just the type Locked asks for the entity's state; the answer comes to `entityInfoReady`,
    // which finds the entry because it was inserted above.
    if (created->isLocked() && q->lockType(entryId) == Qsm::LockType::Locked)
        requestEntityInfo(entryId);
    requestedEntries.removeAll(created->getID());
    requestedEntries.removeAll(entryId);
    // Emitted after the lock state is set, so listeners see the entry with its lock.
    Q_EMIT q->entityAdded(created);
    // A clone job announced before its entry is followed now.
    for (auto it = jobEntries.cbegin(); it != jobEntries.cend(); ++it) {
        if (it.value() == entryId && !jobs.contains(it.key()))
            fetchJob(it.key());
    }
    return true;
}

// The reply to a pushed addition: records of ids removed meanwhile are stale.
void EntityEntryCatalogPrivate::takeEntityEntries(const Qsm::EntityEntryAndACLList& records,
                                                  const QList<long long>& asked)
{
    for (const auto& record : records) {
        if (!record.entry)
            continue;
        const long long id = record.entry->id;
        // `remove` tests the mark and uses it up in one step. Example: entry 7 is pushed as added
        // and requested, then pushed as removed; its record arrives last and is dropped here.
        if (cancelledEntries.remove(id)) {
            qDebug().noquote() << QStringLiteral("Entry %1 was removed meanwhile: its data is dropped").arg(id);
            requestedEntries.removeAll(id);
            continue;
        }
        // A record is taken if this call asked for it or its id is still pending; others are
        // ignored.
        if (!asked.contains(id) && !requestedEntries.contains(id))
            continue;
        handleEntityEntryData(record.entry, id);
        if (EntityEntry* entry = entityEntries.value(id))
            entry->_updateACLList(record.acls);
    }
    // Ids the reply left out are no longer pending: a later push asks again.
    for (const long long id : asked) {
        // Clears both marks for the ids asked, whether or not a record came, so no old
        // cancellation hits a later addition.
        requestedEntries.removeAll(id);
        cancelledEntries.remove(id);
    }
}

// ---- Pushes ----

void EntityEntryCatalogPrivate::entryAddedSlot(qlonglong entryId)
{
    // One request per id at a time: a repeated push is covered by the reply that is still to come.
    if (requestedEntries.contains(entryId))
        return;
    requestedEntries.append(entryId);
    // A new request starts without an old cancellation, which would drop its record.
    cancelledEntries.remove(entryId);
    const QList<long long> asked{entryId};
    catalog()->getEntityEntriesAndACLsAsync(
        asked,
        guarded(q, [this, asked](const Qsm::EntityEntryAndACLList& records) { takeEntityEntries(records, asked); }),
        guarded(q, [this, entryId](std::exception_ptr failure) {
            detail::logEntityCatalogFailure(failure,
                                            EntityEntryCatalog::tr("Reading the new entity entry %1").arg(entryId));
            // After a failure no reply will clear the marks, so it is done here; otherwise the id
            // would count as pending for good.
            requestedEntries.removeAll(entryId);
            cancelledEntries.remove(entryId);
        }));
}

void EntityEntryCatalogPrivate::entryChangedSlot(qlonglong entryId)
{
    catalog()->getEntityEntryAsync(
        entryId,
        guarded(q,
                [this, entryId](const std::shared_ptr<Qsm::EntityEntry>& entry) {
                    // No record means that the entry is gone by now, so the change is handled as a
                    // removal.
                    if (!entry) {
                        entryRemovedSlot(entryId);
                        return;
                    }
                    if (EntityEntry* cached = entityEntries.value(entryId)) {
                        // The object is updated in place, so pointers held by views stay valid.
                        cached->setSourceCatalogItem(entry);
                        cached->refreshProperties();
                        Q_EMIT q->entityUpdated(cached);
                        checkWaitForEntity(entryId);
                        return;
                    }
                    // The addition under way will bring this entry with its rights, so nothing is
                    // created here.
                    if (requestedEntries.contains(entryId))
                        return;
                    // Marks the id as pending for the creation, which clears the mark again on
                    // each of its ways out.
                    requestedEntries.append(entryId);
                    handleEntityEntryData(entry, entryId);
                }),
        logged(EntityEntryCatalog::tr("Reading the changed entity entry %1").arg(itemName(entryId))));
}

void EntityEntryCatalogPrivate::entryRemovedSlot(qlonglong entryId)
{
    // The object does not exist yet, but its data is on the way; the mark makes
    // `takeEntityEntries` drop it.
    if (requestedEntries.contains(entryId))
        cancelledEntries.insert(entryId);
    // Taken out before the signal and deleted after it: a listener can no longer look the entry
    // up, while a pointer it already holds is valid until the signal returns.
    EntityEntry* entry = entityEntries.take(entryId);
    if (!entry)
        return;
    Q_EMIT q->entityRemoved(entryId);
    delete entry;
}

void EntityEntryCatalogPrivate::entryACLsChangedSlot(qlonglong entryId, const Strovex::ACLList& aclList)
{
    // An unknown entry is read as a new one, and that read brings its rights too.
    if (EntityEntry* entry = entityEntries.value(entryId))
        entry->_updateACLList(aclList);
    else
        entryAddedSlot(entryId);
}

void EntityEntryCatalogPrivate::folderAddedSlot(qlonglong folderId)
{
    catalog()->getFolderAsync(folderId,
                              guarded(q, [this](const std::shared_ptr<Qsm::Folder>& folder) { getFolderSlot(folder); }),
                              logged(EntityEntryCatalog::tr("Reading the new folder %1").arg(folderId)));
}

void EntityEntryCatalogPrivate::getFolderSlot(const std::shared_ptr<Qsm::Folder>& folder)
{
    // A folder already known ends the descent here, which also stops a loop among the folders.
    if (!handleFolderData(folder))
        return;
    // Each sub-folder goes through `folderAddedSlot` and back to this method, so a whole new
    // subtree comes in one folder at a time.
    catalog()->getFoldersAsync(folder->id, guarded(q, [this](const Strovex::LongList& ids) { getFoldersSlot(ids); }),
                               logged(EntityEntryCatalog::tr("Reading the folders in %1").arg(itemName(folder->id))));
}

void EntityEntryCatalogPrivate::getFoldersSlot(const QList<long long>& folderList)
{
    for (const long long id : folderList)
        folderAddedSlot(id);
}

void EntityEntryCatalogPrivate::folderChangedSlot(qlonglong folderId)
{
    catalog()->getFolderAsync(folderId,
                              guarded(q,
                                      [this, folderId](const std::shared_ptr<Qsm::Folder>& folder) {
                                          // Three kinds of reply: no record removes the folder
                                          // with its content, a record with id 0 removes the
                                          // folder alone, and another record updates the cached
                                          // folder or adds an unknown one.
                                          if (!folder) {
                                              removeFolderAndContent(folderId);
                                          } else if (folder->id == 0) {
                                              folderRemovedSlot(folderId);
                                          } else if (FolderEntry* cached = folders.value(folderId)) {
                                              cached->setSourceCatalogItem(folder);
                                              movedFolders.remove(folderId);
                                              Q_EMIT q->folderUpdated(cached);
                                              checkWaitForFolder(folderId);
                                          } else {
                                              getFolderSlot(folder);
                                          }
                                      }),
                              logged(EntityEntryCatalog::tr("Reading the changed folder %1").arg(itemName(folderId))));
}

// Drops this folder alone. Its cached sub-folders and entries stay, and `getFolderTree` leaves out
// such sub-folders because their path no longer reaches the root.
void EntityEntryCatalogPrivate::folderRemovedSlot(qlonglong folderId)
{
    FolderEntry* folder = folders.take(folderId);
    if (!folder)
        return;
    Q_EMIT q->folderRemoved(folderId);
    delete folder;
}

// Sub-folders first, deepest first; each folder's entries leave with it, so that nothing
// announced as removed is still handed out.
void EntityEntryCatalogPrivate::removeFolderAndContent(qlonglong folderId)
{
    // The ids are collected before descending: deeper levels delete folders.
    QList<long long> children;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        // A folder that names itself as parent is not its own child.
        if (it.value()->getParentID() == folderId && it.key() != folderId)
            children << it.key();
    }
    // Taken out before the descent, so parents in a loop end it: with A under B and B under A,
    // removing A goes to B, which no longer finds A.
    FolderEntry* folder = folders.take(folderId);
    if (!folder)
        return;
    for (const long long child : children)
        removeFolderAndContent(child);
    // Ids are collected first because `entryRemovedSlot` takes entries out of the hash being
    // walked.
    QList<long long> entries;
    for (auto it = entityEntries.cbegin(); it != entityEntries.cend(); ++it) {
        if (it.value()->getParentID() == folderId)
            entries << it.key();
    }
    for (const long long id : entries)
        entryRemovedSlot(id);
    // The folder is announced after its content, so listeners see the tree removed from the leaves
    // up.
    Q_EMIT q->folderRemoved(folderId);
    delete folder;
}

void EntityEntryCatalogPrivate::folderACLsChangedSlot(qlonglong folderId, const Strovex::ACLList& aclList)
{
    // Rights for an unknown folder lead to reading the folder, which then asks for its rights
    // itself.
    if (FolderEntry* folder = folders.value(folderId))
        folder->_updateACLList(aclList);
    else
        folderAddedSlot(folderId);
}

void EntityEntryCatalogPrivate::requestEntityInfo(qlonglong entryId)
{
    if (topologyManagerPrx.isNull())
        return;
    // Noted before the request is sent, because `entityInfoReady` ignores a push for an id that is
    // not in this set.
    infoRequested.insert(entryId);
    // Nothing waits on the answer: the push that follows it is what counts.
    topologyManagerPrx->requestGetEntityInfoAsync(
        entryId, guarded(q, [] {}),
        logged(EntityEntryCatalog::tr("Asking for the state of the entity %1").arg(itemName(entryId))));
}

void EntityEntryCatalogPrivate::entityInfoReady(qlonglong entryId)
{
    // Only an answer to this client's own request, for an entry without an updater yet:
    // every updater subscribes on the master.
    if (!infoRequested.remove(entryId))
        return;
    EntityEntry* entry = entityEntries.value(entryId);
    // The entry may have been removed since the request. The search covers direct children because
    // the updater is created below with the entry as its parent.
    if (!entry || entry->findChild<EntityEntryInfoUpdater*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // As a child of the entry, the updater is deleted with it.
    auto* updater = new EntityEntryInfoUpdater(entry, topologyManagerPrx, entry);
    QObject::connect(updater, &EntityEntryInfoUpdater::statusChanged, q, [this](qlonglong id) {
        // Looked up by id on each status change, so a change for an entry no longer cached emits
        // nothing.
        if (EntityEntry* updated = entityEntries.value(id))
            Q_EMIT q->entityUpdated(updated);
    });
    entry->setInfoUpdater(updater);
}

void EntityEntryCatalog::_updateEntryLockedStatus(qlonglong entryId, bool locked)
{
    EntityEntry* entry = p()->entityEntries.value(entryId);
    // The lock table of the base class already has the new state, and an entry that arrives later
    // reads it when it is created.
    if (!entry)
        return;
    entry->setLocked(locked);
    if (locked)
        entry->setLockType(lockType(entryId));
    // Other lock types go the same way as an unlock: they lock the entry but keep no updater.
    if (locked && lockType(entryId) == Qsm::LockType::Locked) {
        p()->requestEntityInfo(entryId);
    } else {
        // Withdraws a request still under way; its answer would otherwise attach an updater to an
        // entry that no longer needs one.
        p()->infoRequested.remove(entryId);
        entry->setInfoUpdater(nullptr);
    }
    Q_EMIT entityUpdated(entry);
}

// ---- Sync state and focus ----

void EntityEntryCatalogPrivate::setEntitySyncing(qlonglong entityId, SynchronizationStatus status)
{
    // An unknown id is ignored without a signal, so listeners hear of entries they can look up.
    if (EntityEntry* entry = entityEntries.value(entityId)) {
        entry->setSyncStatus(status);
        Q_EMIT q->entitySyncingStateChanged(entityId, status);
    }
}

void EntityEntryCatalogPrivate::setFolderSyncing(qlonglong folderId, SynchronizationStatus status)
{
    if (FolderEntry* folder = folders.value(folderId)) {
        folder->setSyncStatus(status);
        Q_EMIT q->folderSyncingStateChanged(folderId, status);
    }
}

void EntityEntryCatalogPrivate::checkWaitForFolder(qlonglong folderId)
{
    // `removeAll` returns how many it took out, so a folder waited for twice is focused once.
    if (waitedFolders.removeAll(folderId) > 0)
        Q_EMIT q->focusOnFolder(folderId);
}

void EntityEntryCatalogPrivate::checkWaitForEntity(qlonglong entityId)
{
    auto it = waitedEntities.find(entityId);
    if (it == waitedEntities.end())
        return;
    // Copied before `erase` makes the iterator invalid. The wait is cleared before the signal, so
    // a listener that registers a new one does not lose it.
    const long long parentId = it.value();
    waitedEntities.erase(it);
    Q_EMIT q->focusOnEntry(entityId, parentId);
}

// ---- Lookups ----

FolderEntry* EntityEntryCatalog::folderById(qlonglong folderId) const { return p()->folders.value(folderId); }

EntityEntry* EntityEntryCatalog::entityEntryById(qlonglong entityEntryId) const
{
    return p()->entityEntries.value(entityEntryId);
}

CatalogItem* EntityEntryCatalog::getCatalogItem(qlonglong id) const
{
    // Entries are looked up first, so an id found in both hashes gives the entry; an id in neither
    // gives null.
    if (EntityEntry* entry = entityEntryById(id))
        return entry;
    return folderById(id);
}

// The hash is returned by value, but the pointers in it still belong to the catalog and become
// invalid when their folder is removed.
QHash<qlonglong, FolderEntry*> EntityEntryCatalog::getFolders() const { return p()->folders; }

QHash<qlonglong, EntityEntry*> EntityEntryCatalog::getEntities() const { return p()->entityEntries; }

QList<FolderEntry*> EntityEntryCatalog::getFolderChildren(qlonglong parentId) const
{
    // Scans all folders for direct children, in the hash's unspecified order. Parent 0 gives the
    // top-level folders.
    QList<FolderEntry*> result;
    const auto folders = p()->folders;
    for (FolderEntry* folder : folders) {
        if (folder->getParentID() == parentId)
            result << folder;
    }
    return result;
}

QList<EntityEntry*> EntityEntryCatalog::getEntityChildren(qlonglong parentFolderId) const
{
    QList<EntityEntry*> result;
    // An unknown parent gives an empty list. That includes 0, because the root is not in the hash.
    if (!p()->folders.contains(parentFolderId))
        return result;
    const auto entries = p()->entityEntries;
    for (EntityEntry* entry : entries) {
        if (entry->getParentID() == parentFolderId)
            result << entry;
    }
    return result;
}

EntityEntry* EntityEntryCatalog::entityEntryByUUID(const QUuid& uuid) const
{
    const auto entries = p()->entityEntries;
    // A walk through all entries, as the hash is keyed by id; it ends in null when no UUID
    // matches.
    for (EntityEntry* entry : entries) {
        if (entry->getUUID() == uuid)
            return entry;
    }
    return nullptr;
}

QHash<qlonglong, QString> EntityEntryCatalog::getFolderTree() const
{
    QHash<qlonglong, QString> result;
    // The root has no folder object, so its path is put in by hand.
    result.insert(0, QStringLiteral("/"));
    const auto folders = p()->folders;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        QStringList names{it.value()->getShortName()};
        // Starts with the folder itself, so one that is its own parent is recognised as a loop at
        // the first step.
        QSet<qlonglong> seen{it.key()};
        qlonglong parent = it.value()->getParentID();
        bool rooted = true;
        while (parent != 0) {
            FolderEntry* folder = folders.value(parent);
            // An orphan (its parent left the cache) or a loop has no path.
            if (!folder || seen.contains(parent)) {
                rooted = false;
                break;
            }
            seen.insert(parent);
            names << folder->getShortName();
            parent = folder->getParentID();
        }
        if (!rooted)
            continue;
        // Names were gathered from the folder upwards: "c" in "b" in "a" gives c, b, a, which
        // reversed and joined becomes "/a/b/c".
        std::reverse(names.begin(), names.end());
        result.insert(it.key(), QLatin1Char('/') + names.join(QLatin1Char('/')));
    }
    return result;
}

} // namespace QsmClient

#include "moc_entityentrycatalog.cpp"
