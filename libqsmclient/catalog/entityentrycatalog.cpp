#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/catalog_p.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/entityentryfactory.h"
#include "libqsmclient/entry/entityentryinfoupdater.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/jobs/job.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "libqsmclient/jobs/transferhandover_p.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/services/types.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/sync.h"
#include "strovex/slice/filetransfer.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace QsmClient {

namespace {

const char* const entityCatalogName = "EntityEntryCatalog";

// Logs a failed call of the catalog's own (outside loading) as the catalog's.
void logEntityCatalogFailure(const std::exception_ptr& failure)
{
    detail::logFailure(failure, QString::fromLatin1(entityCatalogName));
}

} // namespace

class EntityEntryCatalogPrivate : public CatalogPrivate
{
public:
    explicit EntityEntryCatalogPrivate(EntityEntryCatalog* q)
        : q(q)
    {}
    ~EntityEntryCatalogPrivate() override
    {
        qDeleteAll(entityEntries);
        entityEntries.clear();
        qDeleteAll(folders);
        folders.clear();
    }

    // The queue of deleteItems(): entries (id to a list starting with the parent id), then folders.
    QHash<qlonglong, QList<qlonglong>> entitiesToDelete;
    QList<qlonglong> foldersToDelete;
    Qsm::ProxyEntityCatalog* catalog() const { return entityCatalogPrx.isNull() ? nullptr : entityCatalogPrx.get(); }

    // Loading.
    void sendSubInfo(const QString& name);
    void loadCloneJobs();
    void loadFolders();
    void loadGetFoldersSlot(const QList<long long>& folderList);
    void loadNextFolder();
    void loadGetFolderSlot(const std::shared_ptr<Qsm::Folder>& folder);
    void loadEntries();
    void loadGetEntityEntrySlot(const Qsm::EntityEntryAndACLList& records);
    void init();
    bool stopIfAborted();

    // Intake.
    FolderEntry* handleFolderData(const std::shared_ptr<Qsm::Folder>& folder);
    bool handleEntityEntryData(const std::shared_ptr<Qsm::EntityEntry>& entry, qlonglong entryId);
    void takeEntityEntries(const Qsm::EntityEntryAndACLList& records, const QList<long long>& asked);

    // Pushes.
    void entryAddedSlot(qlonglong entryId);
    void entryChangedSlot(qlonglong entryId);
    void entryRemovedSlot(qlonglong entryId);
    void entryACLsChangedSlot(qlonglong entryId, const Strovex::ACLList& aclList);
    void folderAddedSlot(qlonglong folderId);
    void getFolderSlot(const std::shared_ptr<Qsm::Folder>& folder);
    void getFoldersSlot(const QList<long long>& folderList);
    void folderChangedSlot(qlonglong folderId);
    void folderRemovedSlot(qlonglong folderId);
    void removeFolderAndContent(qlonglong folderId);
    void folderACLsChangedSlot(qlonglong folderId, const Strovex::ACLList& aclList);
    void entityInfoReady(qlonglong entryId);

    // Operations.
    void sendFolderData(const std::shared_ptr<Qsm::Folder>& folder);
    void updateFolderCb(bool result, const std::shared_ptr<Qsm::Folder>& folder);
    void sendEntryData(const std::shared_ptr<Qsm::EntityEntry>& entry);
    void updateEntityCb(bool result, const std::shared_ptr<Qsm::EntityEntry>& entry);
    void updateACLMethodFailed(const std::exception_ptr& error, const std::shared_ptr<Qsm::CatalogItem>& item);
    void restoreMovedFolder(qlonglong folderId);

    void setEntitySyncing(qlonglong entityId, SynchronizationStatus status);
    void setFolderSyncing(qlonglong folderId, SynchronizationStatus status);
    void checkWaitForFolder(qlonglong folderId);
    void checkWaitForEntity(qlonglong entityId);
    void requestEntityInfo(qlonglong entryId);

    // Clone jobs.
    void parseCloneJobData(qlonglong entryId, qlonglong jobId, int remaining);
    void fetchJob(int jobId);
    void jobLoaded(int jobId, Job* job);
    void jobProgressChanged(int jobId, double progress);
    void jobFinished(int jobId);
    void jobCancelled(int jobId);
    void showCloning(EntityEntry* entry, bool cloning, double progress);

    EntityEntryCatalog* const q;
    EntityCatalogHandle entityCatalogPrx;
    TopologyManagerHandle topologyManagerPrx;
    QHash<long long, FolderEntry*> folders;
    QHash<long long, EntityEntry*> entityEntries;
    QList<long long> waitedFolders;
    QHash<long long, long long> focusAfterOperation;
    QHash<long long, long long> waitedEntities;
    // Clone job id to the id of the entry it works on.
    QHash<int, long long> jobEntries;
    // The clone jobs followed, by id.
    QHash<int, QPointer<Job>> jobs;
    // Entries whose data was asked after a push and not yet taken in.
    QList<long long> requestedEntries;
    // Pending entries removed before their data came: that data is stale.
    QSet<long long> cancelledEntries;
    // Entries this client asked entity information for; only those take an updater.
    QSet<long long> infoRequested;
    // Moved folders to their parent before the move, until the master answers.
    QHash<long long, long long> movedFolders;

    int taskCounter = 0;
    QList<long long> foldersToLoad;
    qlonglong totalFoldersToLoad = 0;
    detail::LoadOnce loading;
};

EntityEntryCatalog::EntityEntryCatalog(QObject* parent)
    : Catalog(new EntityEntryCatalogPrivate(this), parent)
{}

EntityEntryCatalog::~EntityEntryCatalog() = default;

EntityEntryCatalogPrivate* EntityEntryCatalog::p() const { return static_cast<EntityEntryCatalogPrivate*>(d); }

Qsm::ProxyCatalog* EntityEntryCatalog::_catalogProxy() const { return p()->catalog(); }

// ---- Loading ----

void EntityEntryCatalog::_load(EntityCatalogHandle catalog, TopologyManagerHandle topologyManager)
{
    EntityEntryCatalogPrivate* const p = this->p();
    p->entityCatalogPrx = std::move(catalog);
    p->topologyManagerPrx = std::move(topologyManager);
    p->loading = detail::LoadOnce();
    p->taskCounter = 0;
    if (!p->topologyManagerPrx.isNull()) {
        connect(p->topologyManagerPrx.get(), &Qsm::ProxyTopologyManager::requestEntityInfo, this,
                [p](Ice::Long entryId) { p->entityInfoReady(entryId); });
    }
    if (!p->catalog()) {
        p->init();
        return;
    }
    p->loadCloneJobs();
}

void EntityEntryCatalogPrivate::sendSubInfo(const QString& name)
{
    detail::sendSubInfo(EntityEntryCatalog::tr("[%2/%3] Loading Task : '%1'").arg(name).arg(taskCounter).arg(3), 2);
}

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
    catalog()->getCloneJobsAsync(guarded(q,
                                         [this](const Qsm::LongIntMap& jobs) {
                                             if (stopIfAborted())
                                                 return;
                                             detail::sendSubInfo(
                                                 EntityEntryCatalog::tr("Clone jobs to parse:%1").arg(jobs.size()), 3);
                                             // The cache is still empty: each job is fetched when its entry arrives.
                                             int remaining = jobs.size();
                                             for (auto it = jobs.cbegin(); it != jobs.cend(); ++it)
                                                 parseCloneJobData(it.key(), it.value(), remaining--);
                                             loadFolders();
                                         }),
                                 detail::failureEnds(q, entityCatalogName, [this] {
                                     if (!stopIfAborted())
                                         loadFolders();
                                 }));
}

void EntityEntryCatalogPrivate::loadFolders()
{
    taskCounter = 2;
    sendSubInfo(EntityEntryCatalog::tr("Folders"));
    foldersToLoad.clear();
    totalFoldersToLoad = 0;
    catalog()->getFoldersAsync(0, guarded(q, [this](const Strovex::LongList& ids) { loadGetFoldersSlot(ids); }),
                               detail::failureEnds(q, entityCatalogName, [this] { loadGetFoldersSlot({}); }));
}

void EntityEntryCatalogPrivate::loadGetFoldersSlot(const QList<long long>& folderList)
{
    if (stopIfAborted())
        return;
    const int n = folderList.size();
    // Children go before the folders queued earlier: depth first, parents first.
    if (foldersToLoad.isEmpty()) {
        foldersToLoad = folderList;
        totalFoldersToLoad = n;
    } else {
        totalFoldersToLoad += n;
        foldersToLoad = folderList + foldersToLoad;
    }
    if (n != 0)
        detail::sendSubInfo(EntityEntryCatalog::tr("Total folders to upload:%1").arg(totalFoldersToLoad), 3);
    loadNextFolder();
}

void EntityEntryCatalogPrivate::loadNextFolder()
{
    if (stopIfAborted())
        return;
    if (foldersToLoad.isEmpty()) {
        loadEntries();
        return;
    }
    const long long id = foldersToLoad.first();
    catalog()->getFolderAsync(
        id, guarded(q, [this](const std::shared_ptr<Qsm::Folder>& folder) { loadGetFolderSlot(folder); }),
        detail::failureEnds(q, entityCatalogName, [this] {
            foldersToLoad.removeFirst();
            loadNextFolder();
        }));
}

void EntityEntryCatalogPrivate::loadGetFolderSlot(const std::shared_ptr<Qsm::Folder>& folder)
{
    const int remaining = foldersToLoad.size();
    foldersToLoad.removeFirst();
    if (!folder) {
        // Removed meanwhile: nothing to show, the next one follows.
        qWarning() << EntityEntryCatalog::tr("A folder vanished while the catalog was loading");
        loadNextFolder();
        return;
    }
    detail::sendSubInfo(
        EntityEntryCatalog::tr("Remaining %2 - Loading Folder '%1'").arg(folder->shortName).arg(remaining), 4);
    if (stopIfAborted())
        return;
    if (!handleFolderData(folder)) {
        loadNextFolder();
        return;
    }
    catalog()->getFoldersAsync(folder->id,
                               guarded(q, [this](const Strovex::LongList& ids) { loadGetFoldersSlot(ids); }),
                               detail::failureEnds(q, entityCatalogName, [this] { loadGetFoldersSlot({}); }));
}

void EntityEntryCatalogPrivate::loadEntries()
{
    taskCounter = 3;
    sendSubInfo(EntityEntryCatalog::tr("Entries"));
    auto getEntries = [this] {
        catalog()->getEntriesAsync(guarded(q,
                                           [this](const Strovex::LongList& ids) {
                                               if (stopIfAborted())
                                                   return;
                                               catalog()->getEntityEntriesAndACLsAsync(
                                                   ids,
                                                   guarded(q,
                                                           [this](const Qsm::EntityEntryAndACLList& records) {
                                                               loadGetEntityEntrySlot(records);
                                                           }),
                                                   detail::failureEnds(q, entityCatalogName, [this] { init(); }));
                                           }),
                                   detail::failureEnds(q, entityCatalogName, [this] { init(); }));
    };
    catalog()->getLockedEntriesAsync(guarded(q,
                                             [this, getEntries](const Qsm::LockTypeLongHash& locked) {
                                                 if (stopIfAborted())
                                                     return;
                                                 q->_setLockedEntries(locked);
                                                 getEntries();
                                             }),
                                     detail::failureEnds(q, entityCatalogName, [this, getEntries] {
                                         // Without the lock state every entry starts unlocked.
                                         if (!stopIfAborted())
                                             getEntries();
                                     }));
}

void EntityEntryCatalogPrivate::loadGetEntityEntrySlot(const Qsm::EntityEntryAndACLList& records)
{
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
            if (EntityEntry* entry = entityEntries.value(record.entry->id))
                entry->_updateACLList(record.acls);
        }
    }
    init();
}

void EntityEntryCatalogPrivate::init()
{
    if (loading.ended())
        return;
    foldersToLoad.clear();
    Qsm::ProxyEntityCatalog* proxy = catalog();
    if (proxy) {
        if (!detail::sessionAborted()) {
            QObject::connect(proxy, &Qsm::ProxyCatalog::entryAdded, q, [this](Ice::Long id) { entryAddedSlot(id); });
            QObject::connect(proxy, &Qsm::ProxyCatalog::entryChanged, q, [this](Ice::Long id) { entryChangedSlot(id); });
            QObject::connect(proxy, &Qsm::ProxyCatalog::entryLocked, q, &EntityEntryCatalog::_entryLockedSlot);
            QObject::connect(proxy, &Qsm::ProxyCatalog::entryUnlocked, q, &EntityEntryCatalog::_entryUnlockedSlot);
            QObject::connect(proxy, &Qsm::ProxyCatalog::entryACLsChanged, q,
                             [this](Ice::Long id, const Strovex::ACLList& acls) { entryACLsChangedSlot(id, acls); });
            QObject::connect(proxy, &Qsm::ProxyEntityCatalog::folderAdded, q,
                             [this](Ice::Long id) { folderAddedSlot(id); });
            QObject::connect(proxy, &Qsm::ProxyEntityCatalog::folderChanged, q,
                             [this](Ice::Long id) { folderChangedSlot(id); });
            QObject::connect(proxy, &Qsm::ProxyEntityCatalog::folderACLsChanged, q,
                             [this](Ice::Long id, const Strovex::ACLList& acls) { folderACLsChangedSlot(id, acls); });
            QObject::connect(proxy, &Qsm::ProxyEntityCatalog::entryJobStarted, q,
                             [this](Ice::Long entryId, Ice::Int jobId) { parseCloneJobData(entryId, jobId, 1); });
        }
        QObject::connect(proxy, &Qsm::ProxyCatalog::entryRemoved, q, [this](Ice::Long id) { entryRemovedSlot(id); });
        QObject::connect(proxy, &Qsm::ProxyEntityCatalog::folderRemoved, q,
                         [this](Ice::Long id) { folderRemovedSlot(id); });
    }
    loading.end([this] { Q_EMIT q->loaded(); });
}

// ---- Intake ----

FolderEntry* EntityEntryCatalogPrivate::handleFolderData(const std::shared_ptr<Qsm::Folder>& folder)
{
    if (!folder || folder->id == 0 || folders.contains(folder->id))
        return nullptr;
    const long long id = folder->id;
    auto* entry = new FolderEntry(folder, q);
    folders.insert(id, entry);
    catalog()->getACLsForCatalogItemAsync(id,
                                          guarded(q,
                                                  [this, id](const Strovex::ACLList& acls) {
                                                      if (FolderEntry* cached = folders.value(id))
                                                          cached->_updateACLList(acls);
                                                  }),
                                          guarded(q, &logEntityCatalogFailure));
    Q_EMIT q->folderAdded(entry);
    checkWaitForFolder(id);
    return entry;
}

bool EntityEntryCatalogPrivate::handleEntityEntryData(const std::shared_ptr<Qsm::EntityEntry>& entry, qlonglong entryId)
{
    if (!entry) {
        requestedEntries.removeAll(entryId);
        return false;
    }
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
    if (created->isLocked() && q->lockType(entryId) == Qsm::LockType::Locked)
        requestEntityInfo(entryId);
    requestedEntries.removeAll(created->getID());
    requestedEntries.removeAll(entryId);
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
        if (cancelledEntries.remove(id)) {
            qDebug().noquote() << QStringLiteral("Entry %1 was removed meanwhile: its data is dropped").arg(id);
            requestedEntries.removeAll(id);
            continue;
        }
        if (!asked.contains(id) && !requestedEntries.contains(id))
            continue;
        handleEntityEntryData(record.entry, id);
        if (EntityEntry* entry = entityEntries.value(id))
            entry->_updateACLList(record.acls);
    }
    // Ids the reply left out are no longer pending: a later push asks again.
    for (const long long id : asked) {
        requestedEntries.removeAll(id);
        cancelledEntries.remove(id);
    }
}

// ---- Pushes ----

void EntityEntryCatalogPrivate::entryAddedSlot(qlonglong entryId)
{
    if (requestedEntries.contains(entryId))
        return;
    requestedEntries.append(entryId);
    cancelledEntries.remove(entryId);
    const QList<long long> asked{entryId};
    catalog()->getEntityEntriesAndACLsAsync(
        asked,
        guarded(q, [this, asked](const Qsm::EntityEntryAndACLList& records) { takeEntityEntries(records, asked); }),
        guarded(q, [this, entryId](std::exception_ptr failure) {
            logEntityCatalogFailure(failure);
            requestedEntries.removeAll(entryId);
            cancelledEntries.remove(entryId);
        }));
}

void EntityEntryCatalogPrivate::entryChangedSlot(qlonglong entryId)
{
    catalog()->getEntityEntryAsync(entryId,
                                   guarded(q,
                                           [this, entryId](const std::shared_ptr<Qsm::EntityEntry>& entry) {
                                               if (!entry) {
                                                   entryRemovedSlot(entryId);
                                                   return;
                                               }
                                               if (EntityEntry* cached = entityEntries.value(entryId)) {
                                                   cached->setSourceCatalogItem(entry);
                                                   cached->refreshProperties();
                                                   Q_EMIT q->entityUpdated(cached);
                                                   checkWaitForEntity(entryId);
                                                   return;
                                               }
                                               if (requestedEntries.contains(entryId))
                                                   return;
                                               requestedEntries.append(entryId);
                                               handleEntityEntryData(entry, entryId);
                                           }),
                                   guarded(q, &logEntityCatalogFailure));
}

void EntityEntryCatalogPrivate::entryRemovedSlot(qlonglong entryId)
{
    if (requestedEntries.contains(entryId))
        cancelledEntries.insert(entryId);
    EntityEntry* entry = entityEntries.take(entryId);
    if (!entry)
        return;
    Q_EMIT q->entityRemoved(entryId);
    delete entry;
}

void EntityEntryCatalogPrivate::entryACLsChangedSlot(qlonglong entryId, const Strovex::ACLList& aclList)
{
    if (EntityEntry* entry = entityEntries.value(entryId))
        entry->_updateACLList(aclList);
    else
        entryAddedSlot(entryId);
}

void EntityEntryCatalogPrivate::folderAddedSlot(qlonglong folderId)
{
    catalog()->getFolderAsync(folderId,
                              guarded(q, [this](const std::shared_ptr<Qsm::Folder>& folder) { getFolderSlot(folder); }),
                              guarded(q, &logEntityCatalogFailure));
}

void EntityEntryCatalogPrivate::getFolderSlot(const std::shared_ptr<Qsm::Folder>& folder)
{
    if (!handleFolderData(folder))
        return;
    catalog()->getFoldersAsync(folder->id, guarded(q, [this](const Strovex::LongList& ids) { getFoldersSlot(ids); }),
                               guarded(q, &logEntityCatalogFailure));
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
                              guarded(q, &logEntityCatalogFailure));
}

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
        if (it.value()->getParentID() == folderId && it.key() != folderId)
            children << it.key();
    }
    FolderEntry* folder = folders.take(folderId);
    if (!folder)
        return;
    for (const long long child : children)
        removeFolderAndContent(child);
    QList<long long> entries;
    for (auto it = entityEntries.cbegin(); it != entityEntries.cend(); ++it) {
        if (it.value()->getParentID() == folderId)
            entries << it.key();
    }
    for (const long long id : entries)
        entryRemovedSlot(id);
    Q_EMIT q->folderRemoved(folderId);
    delete folder;
}

void EntityEntryCatalogPrivate::folderACLsChangedSlot(qlonglong folderId, const Strovex::ACLList& aclList)
{
    if (FolderEntry* folder = folders.value(folderId))
        folder->_updateACLList(aclList);
    else
        folderAddedSlot(folderId);
}

void EntityEntryCatalogPrivate::requestEntityInfo(qlonglong entryId)
{
    if (topologyManagerPrx.isNull())
        return;
    infoRequested.insert(entryId);
    // Nothing waits on the answer: the push that follows it is what counts.
    topologyManagerPrx->requestGetEntityInfoAsync(entryId, guarded(q, [] {}), guarded(q, &logEntityCatalogFailure));
}

void EntityEntryCatalogPrivate::entityInfoReady(qlonglong entryId)
{
    // Only an answer to this client's own request, for an entry without an updater yet:
    // every updater subscribes on the master.
    if (!infoRequested.remove(entryId))
        return;
    EntityEntry* entry = entityEntries.value(entryId);
    if (!entry || entry->findChild<EntityEntryInfoUpdater*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto* updater = new EntityEntryInfoUpdater(entry, topologyManagerPrx, entry);
    QObject::connect(updater, &EntityEntryInfoUpdater::statusChanged, q, [this](qlonglong id) {
        if (EntityEntry* updated = entityEntries.value(id))
            Q_EMIT q->entityUpdated(updated);
    });
    entry->setInfoUpdater(updater);
}

void EntityEntryCatalog::_updateEntryLockedStatus(qlonglong entryId, bool locked)
{
    EntityEntry* entry = p()->entityEntries.value(entryId);
    if (!entry)
        return;
    entry->setLocked(locked);
    if (locked)
        entry->setLockType(lockType(entryId));
    if (locked && lockType(entryId) == Qsm::LockType::Locked) {
        p()->requestEntityInfo(entryId);
    } else {
        p()->infoRequested.remove(entryId);
        entry->setInfoUpdater(nullptr);
    }
    Q_EMIT entityUpdated(entry);
}

// ---- Sync state and focus ----

void EntityEntryCatalogPrivate::setEntitySyncing(qlonglong entityId, SynchronizationStatus status)
{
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
    if (waitedFolders.removeAll(folderId) > 0)
        Q_EMIT q->focusOnFolder(folderId);
}

void EntityEntryCatalogPrivate::checkWaitForEntity(qlonglong entityId)
{
    auto it = waitedEntities.find(entityId);
    if (it == waitedEntities.end())
        return;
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
    if (EntityEntry* entry = entityEntryById(id))
        return entry;
    return folderById(id);
}

QHash<qlonglong, FolderEntry*> EntityEntryCatalog::getFolders() const { return p()->folders; }

QHash<qlonglong, EntityEntry*> EntityEntryCatalog::getEntities() const { return p()->entityEntries; }

QList<FolderEntry*> EntityEntryCatalog::getFolderChildren(qlonglong parentId) const
{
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
    for (EntityEntry* entry : entries) {
        if (entry->getUUID() == uuid)
            return entry;
    }
    return nullptr;
}

QHash<qlonglong, QString> EntityEntryCatalog::getFolderTree() const
{
    QHash<qlonglong, QString> result;
    result.insert(0, QStringLiteral("/"));
    const auto folders = p()->folders;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        QStringList names{it.value()->getShortName()};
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
        std::reverse(names.begin(), names.end());
        result.insert(it.key(), QLatin1Char('/') + names.join(QLatin1Char('/')));
    }
    return result;
}

// ---- Folder operations ----

void EntityEntryCatalog::addFolder(FolderEntry* folder)
{
    std::unique_ptr<FolderEntry> owned(folder);
    EntityEntryCatalogPrivate* const p = this->p();
    if (!folder || !p->catalog())
        return;
    const QString name = folder->getShortName();
    p->catalog()->addFolderAsync(folder->folderEntry(),
                                 guarded(this,
                                         [p, name](long long folderId) {
                                             if (folderId == 0) {
                                                 qCritical() << tr("Could not add new folder with name %1").arg(name);
                                             } else if (p->folders.contains(folderId)) {
                                                 Q_EMIT p->q->focusOnFolder(folderId);
                                             } else {
                                                 p->waitedFolders.append(folderId);
                                             }
                                         }),
                                 guarded(this, [name](std::exception_ptr failure) {
                                     logEntityCatalogFailure(failure);
                                     qCritical() << tr("Could not add new folder with name %1").arg(name);
                                 }));
}

void EntityEntryCatalog::updateFolder(FolderEntry* folder)
{
    EntityEntryCatalogPrivate* const p = this->p();
    if (!folder)
        return;
    const qlonglong id = folder->getID();
    if (!p->folders.contains(id) || !p->catalog()) {
        qWarning() << tr("Folder not in cache. Could not request update.");
        return;
    }
    std::unique_ptr<FolderEntry> owned(folder);
    p->setFolderSyncing(id, Syncing);
    std::shared_ptr<Qsm::Folder> value = folder->folderEntry();
    // Only a list the user edited is sent: an unchanged copy may be older than the
    // master's and would undo rights changed meanwhile.
    if (!folder->aclListEdited()) {
        p->sendFolderData(value);
        return;
    }
    p->catalog()->setACLsForCatalogItemAsync(
        id, folder->aclList(),
        guarded(this,
                [p, value](bool result) {
                    if (result) {
                        p->sendFolderData(value);
                        return;
                    }
                    p->restoreMovedFolder(value->id);
                    p->setFolderSyncing(value->id, SyncFailed);
                    qCritical() << tr("Folder '%1' update failed").arg(value->id);
                }),
        guarded(this, [p, value](std::exception_ptr failure) { p->updateACLMethodFailed(failure, value); }));
}

void EntityEntryCatalogPrivate::sendFolderData(const std::shared_ptr<Qsm::Folder>& folder)
{
    catalog()->updateFolderAsync(folder, guarded(q, [this, folder](bool result) { updateFolderCb(result, folder); }),
                                 guarded(q, [this, folder](std::exception_ptr failure) {
                                     logEntityCatalogFailure(failure);
                                     updateFolderCb(false, folder);
                                 }));
}

void EntityEntryCatalogPrivate::updateFolderCb(bool result, const std::shared_ptr<Qsm::Folder>& folder)
{
    if (result) {
        setFolderSyncing(folder->id, NotSyncing);
        return;
    }
    restoreMovedFolder(folder->id);
    setFolderSyncing(folder->id, SyncFailed);
    qCritical() << EntityEntryCatalog::tr("Folder '%1' update failed.").arg(folder->shortName);
}

// A refused move leaves the cached folder where the master still has it.
void EntityEntryCatalogPrivate::restoreMovedFolder(qlonglong folderId)
{
    auto it = movedFolders.find(folderId);
    if (it == movedFolders.end())
        return;
    const long long oldParent = it.value();
    movedFolders.erase(it);
    if (FolderEntry* folder = folders.value(folderId)) {
        folder->folderEntry()->parentID = oldParent;
        Q_EMIT q->folderUpdated(folder);
    }
}

void EntityEntryCatalogPrivate::updateACLMethodFailed(const std::exception_ptr& error,
                                                      const std::shared_ptr<Qsm::CatalogItem>& item)
{
    if (auto entry = std::dynamic_pointer_cast<Qsm::EntityEntry>(item)) {
        setEntitySyncing(entry->id, NotSyncing);
    } else if (auto folder = std::dynamic_pointer_cast<Qsm::Folder>(item)) {
        restoreMovedFolder(folder->id);
        setFolderSyncing(folder->id, NotSyncing);
    } else {
        return;
    }
    Q_EMIT q->updateACLFailed(EntityEntryCatalog::_aclFailureText(error));
}

bool EntityEntryCatalog::moveFolder(qlonglong folderId, qlonglong newParentId)
{
    EntityEntryCatalogPrivate* const p = this->p();
    FolderEntry* folder = p->folders.value(folderId);
    if (!folder) {
        qWarning() << tr("Folder not in cache. Could not move.");
        return false;
    }
    if (newParentId != 0 && !p->folders.contains(newParentId)) {
        qWarning() << tr("Destination folder not in cache. Could not move");
        return false;
    }
    if (folder->getParentID() == newParentId) {
        qWarning() << tr("Operation forbidden: Can not move category in its own parent category.");
        return false;
    }
    // Under itself or one of its own sub-folders the tree would loop.
    QSet<qlonglong> seen;
    for (qlonglong at = newParentId; at != 0 && !seen.contains(at);) {
        if (at == folderId) {
            qWarning() << tr("Operation forbidden: Can not move category in its own sub-category.");
            return false;
        }
        seen.insert(at);
        FolderEntry* above = p->folders.value(at);
        if (!above)
            break;
        at = above->getParentID();
    }
    if (!p->movedFolders.contains(folderId))
        p->movedFolders.insert(folderId, folder->getParentID());
    folder->folderEntry()->parentID = newParentId;
    auto* copy = static_cast<FolderEntry*>(folder->duplicateCatalogItem(this));
    p->waitedFolders.append(folderId);
    updateFolder(copy);
    return true;
}

void EntityEntryCatalog::deleteFolder(qlonglong folderId)
{
    EntityEntryCatalogPrivate* const p = this->p();
    FolderEntry* folder = p->folders.value(folderId);
    if (!folder || !p->catalog()) {
        qWarning() << tr("Folder not in cache. Could not request delete.");
        return;
    }
    p->setFolderSyncing(folderId, Syncing);
    p->focusAfterOperation.insert(folderId, folder->getParentID());
    const QString name = folder->getShortName();
    auto ended = [p, folderId, name](bool result) {
        if (result) {
            auto it = p->focusAfterOperation.find(folderId);
            if (it != p->focusAfterOperation.end()) {
                const long long parent = it.value();
                p->focusAfterOperation.erase(it);
                Q_EMIT p->q->focusOnFolder(parent);
            }
            return;
        }
        qCritical() << tr("Could not delete folder '%1'").arg(name);
        p->setFolderSyncing(folderId, SyncFailed);
        if (p->focusAfterOperation.remove(folderId) > 0)
            Q_EMIT p->q->focusOnFolder(folderId);
    };
    p->catalog()->deleteFolderAsync(folderId, guarded(this, ended), guarded(this, [ended](std::exception_ptr failure) {
                                        logEntityCatalogFailure(failure);
                                        ended(false);
                                    }));
}

void EntityEntryCatalog::deleteFolderList(const QList<qlonglong>& folderIds)
{
    for (const qlonglong id : folderIds)
        deleteFolder(id);
}

// ---- Entry operations ----

void EntityEntryCatalog::addEntry(EntityEntry* entry)
{
    std::unique_ptr<EntityEntry> owned(entry);
    EntityEntryCatalogPrivate* const p = this->p();
    if (!entry || !p->catalog())
        return;
    p->catalog()->addEntryAsync(entry->entityEntry(),
                                guarded(this,
                                        [](long long id) {
                                            if (id == 0)
                                                qWarning() << tr("Unable to add entry %1").arg(id);
                                        }),
                                guarded(this, [](std::exception_ptr failure) {
                                    logEntityCatalogFailure(failure);
                                    qWarning() << tr("Unable to add entry %1").arg(0);
                                }));
}

void EntityEntryCatalog::updateEntityEntry(EntityEntry* entity, qlonglong parentId)
{
    EntityEntryCatalogPrivate* const p = this->p();
    if (!entity)
        return;
    const qlonglong id = entity->getID();
    if (!p->entityEntries.contains(id) || !p->catalog()) {
        qWarning() << tr("Entity not in cache. Could not request update");
        return;
    }
    std::unique_ptr<EntityEntry> owned(entity);
    if (parentId != 0)
        p->waitedEntities.insert(id, parentId);
    p->setEntitySyncing(id, Syncing);
    std::shared_ptr<Qsm::EntityEntry> value = entity->entityEntry();
    if (!entity->aclListEdited()) {
        p->sendEntryData(value);
        return;
    }
    p->catalog()->setACLsForCatalogItemAsync(
        id, entity->aclList(),
        guarded(this,
                [p, value](bool result) {
                    if (result) {
                        p->sendEntryData(value);
                        return;
                    }
                    p->setEntitySyncing(value->id, SyncFailed);
                    qCritical() << tr("Entity '%1' update failed.").arg(value->shortName);
                }),
        guarded(this, [p, value](std::exception_ptr failure) { p->updateACLMethodFailed(failure, value); }));
}

void EntityEntryCatalogPrivate::sendEntryData(const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    catalog()->updateEntryAsync(
        entry, guarded(q, [this, entry](bool result) { updateEntityCb(result, entry); }),
        guarded(q, [this, entry](std::exception_ptr failure) {
            // A failed write is a failed update, whatever the cause.
            setEntitySyncing(entry->id, SyncFailed);
            try {
                std::rethrow_exception(failure);
            } catch (const Qsm::RightError& e) {
                qCritical() << EntityEntryCatalog::tr("Unable to move entity in catalog: '%1'").arg(e.reason);
            } catch (...) {
                logEntityCatalogFailure(failure);
            }
        }));
}

void EntityEntryCatalogPrivate::updateEntityCb(bool result, const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    if (!result) {
        setEntitySyncing(entry->id, SyncFailed);
        qCritical() << EntityEntryCatalog::tr("Entity '%1' update failed.").arg(entry->shortName);
        return;
    }
    setEntitySyncing(entry->id, NotSyncing);
    auto it = focusAfterOperation.find(entry->id);
    if (it != focusAfterOperation.end()) {
        const long long folder = it.value();
        focusAfterOperation.erase(it);
        Q_EMIT q->focusOnFolder(folder);
    }
}

bool EntityEntryCatalog::deleteEntity(qlonglong entityId, qlonglong parentId, bool wait)
{
    EntityEntryCatalogPrivate* const p = this->p();
    EntityEntry* entry = p->entityEntries.value(entityId);
    if (!entry || !p->catalog()) {
        qWarning() << tr("Entity not in cache. Could not request delete.");
        return false;
    }
    p->setEntitySyncing(entityId, Syncing);
    entry->setLocked(true);
    p->focusAfterOperation.insert(entityId, parentId);
    const QString name = entry->getShortName();
    // The flag the master reports wins over this request's own.
    auto unlock = [p, entityId] {
        if (EntityEntry* cached = p->entityEntries.value(entityId))
            cached->setLocked(p->q->isEntryLocked(entityId));
    };
    auto answered = [p, entityId, name, unlock](bool result) {
        if (result) {
            p->focusAfterOperation.remove(entityId);
            return;
        }
        // Refused: the entry is as it was, and the user is told.
        p->setEntitySyncing(entityId, SyncFailed);
        qCritical() << tr("Entity '%1' could not be deleted.").arg(name);
        unlock();
    };
    auto failed = [p, entityId, unlock](std::exception_ptr failure) {
        QString reason;
        try {
            std::rethrow_exception(failure);
        } catch (const Qsm::EntityEntryUsedException& e) {
            reason = tr("Entity deletion failed with the following error: %1.").arg(e.reason);
        } catch (const std::exception& e) {
            reason = tr("Entity deletion failed with unknown error %1.").arg(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            reason = tr("Entity deletion failed with unknown error %1.").arg(QStringLiteral("?"));
        }
        qCritical().noquote() << reason;
        Q_EMIT p->q->entityDeletionFailed(reason);
        p->setEntitySyncing(entityId, SyncFailed);
        unlock();
    };
    if (wait) {
        const auto prx = Ice::uncheckedCast<Qsm::CatalogPrx>(p->catalog()->emitterProxy());
        bool result = false;
        try {
            result = sync(prx->deleteEntryAsync(entityId));
        } catch (...) {
            // The caller sees the failure; the entry does not stay marked as busy.
            failed(std::current_exception());
            throw;
        }
        answered(result);
        return result;
    }
    p->catalog()->deleteEntryAsync(entityId, guarded(this, answered), guarded(this, failed));
    return false;
}

void EntityEntryCatalog::deleteEntityList(const QHash<qlonglong, QList<qlonglong>>& entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        deleteEntity(it.key(), it.value().value(0), false);
}

void EntityEntryCatalog::deleteItemList(const QList<qlonglong>& folderIds,
                                        const QHash<qlonglong, QList<qlonglong>>& entries)
{
    EntityEntryCatalogPrivate* const p = this->p();
    p->foldersToDelete.append(folderIds);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        p->entitiesToDelete.insert(it.key(), it.value());
    deleteItems();
}

void EntityEntryCatalog::deleteItems()
{
    EntityEntryCatalogPrivate* const p = this->p();
    if (!p->entitiesToDelete.isEmpty()) {
        const auto first = p->entitiesToDelete.begin();
        const qlonglong entityId = first.key();
        const qlonglong parentId = first.value().value(0);
        p->entitiesToDelete.erase(first);
        deleteEntity(entityId, parentId, false);
    } else if (!p->foldersToDelete.isEmpty()) {
        deleteFolder(p->foldersToDelete.takeFirst());
    }
}

void EntityEntryCatalog::discardSaveState(qlonglong entityEntryId)
{
    EntityEntryCatalogPrivate* const p = this->p();
    EntityEntry* entry = p->entityEntries.value(entityEntryId);
    if (!entry || !p->catalog()) {
        qCritical() << tr("Entity %1 could not be found in cache. The save state was not discarded.").arg(entityEntryId);
        return;
    }
    p->setEntitySyncing(entityEntryId, Syncing);
    const QString name = entry->getShortName();
    auto ended = [p, entityEntryId, name](bool result) {
        if (result) {
            p->setEntitySyncing(entityEntryId, NotSyncing);
            return;
        }
        p->setEntitySyncing(entityEntryId, SyncFailed);
        qCritical() << tr("Could not discard the save state from entity '%1'").arg(name);
    };
    p->catalog()->discardSaveStateAsync(entityEntryId, guarded(this, ended),
                                        guarded(this, [ended](std::exception_ptr failure) {
                                            logEntityCatalogFailure(failure);
                                            ended(false);
                                        }));
}

// ---- Clone jobs ----

void EntityEntryCatalog::cloneEntityEntry(qlonglong entityEntryId, Qsm::EntryCloneType cloneType,
                                          Qsm::EntityCloneJobFlags flags,
                                          const std::shared_ptr<Qsm::EntityEntry>& entityEntry)
{
    EntityEntryCatalogPrivate* const p = this->p();
    EntityEntry* source = p->entityEntries.value(entityEntryId);
    if (!source || !p->catalog()) {
        qCritical() << tr("Entity %1 could not be found in cache. Clone operation aborted.").arg(entityEntryId);
        return;
    }
    p->setEntitySyncing(entityEntryId, Syncing);
    const QString name = source->getShortName();
    p->catalog()->cloneEntityEntryAsync(
        entityEntryId, cloneType, flags, entityEntry,
        guarded(this,
                [p, entityEntryId, name](int jobId) {
                    if (jobId != 0)
                        return;
                    p->setEntitySyncing(entityEntryId, SyncFailed);
                    qCritical() << tr("Could not start clone operation for entity '%1'").arg(name);
                }),
        guarded(this, [this, p, entityEntryId, name](std::exception_ptr failure) {
            p->setEntitySyncing(entityEntryId, NotSyncing);
            QString reason;
            if (logCloneFailure(failure, name, &reason))
                Q_EMIT entityCloningFailed(reason);
        }));
}

void EntityEntryCatalogPrivate::parseCloneJobData(qlonglong entryId, qlonglong jobId, int remaining)
{
    detail::sendSubInfo(
        EntityEntryCatalog::tr("Remaining %3: Job-%1- for entry-%2-").arg(jobId).arg(entryId).arg(remaining), 4);
    const int id = static_cast<int>(jobId);
    jobEntries.insert(id, entryId);
    if (entityEntries.contains(entryId))
        fetchJob(id);
}

void EntityEntryCatalogPrivate::fetchJob(int jobId)
{
    Session* session = Session::instance();
    JobManager* manager = session ? session->jobManager() : nullptr;
    if (!manager) {
        jobLoaded(jobId, nullptr);
        return;
    }
    manager->getJob(jobId, guarded(q, [this, jobId](Job* job) { jobLoaded(jobId, job); }));
}

void EntityEntryCatalogPrivate::showCloning(EntityEntry* entry, bool cloning, double progress)
{
    entry->setCloneProgress(progress);
    entry->setIsCloning(cloning);
    setEntitySyncing(entry->getID(), cloning ? Syncing : NotSyncing);
}

// A job the master cannot give (null) ends like a finished one: the entry never stays
// marked as cloning.
void EntityEntryCatalogPrivate::jobLoaded(int jobId, Job* job)
{
    EntityEntry* entry = entityEntries.value(jobEntries.value(jobId, 0));
    if (job && !detail::sessionAborted() && job->isRunning() && job->getProgress() != 1.0) {
        if (entry) {
            showCloning(entry, true, job->getProgress());
            Q_EMIT q->entityUpdated(entry);
        }
        if (Job* earlier = jobs.value(jobId); earlier && earlier != job) {
            earlier->disconnect(q);
            earlier->deleteLater();
        }
        jobs.insert(jobId, job);
        QObject::connect(job, &Job::progressUpdated, q,
                         [this](int id, double progress) { jobProgressChanged(id, progress); });
        QObject::connect(job, &Job::finished, q, [this](int id) { jobFinished(id); });
        QObject::connect(job, &Job::cancelled, q, [this](int id) { jobCancelled(id); });
        return;
    }
    if (entry)
        showCloning(entry, false, 0.0);
    jobEntries.remove(jobId);
    delete job;
}

void EntityEntryCatalogPrivate::jobProgressChanged(int jobId, double progress)
{
    if (!jobs.value(jobId))
        return;
    if (EntityEntry* entry = entityEntries.value(jobEntries.value(jobId, 0))) {
        if (progress != 1.0)
            entry->setCloneProgress(progress);
        else
            showCloning(entry, false, 0.0);
        Q_EMIT q->entityUpdated(entry);
    }
    if (progress == 1.0) {
        jobEntries.remove(jobId);
        if (Job* job = jobs.take(jobId))
            job->deleteLater();
    }
}

void EntityEntryCatalogPrivate::jobFinished(int jobId)
{
    if (jobEntries.contains(jobId)) {
        if (EntityEntry* entry = entityEntries.value(jobEntries.take(jobId))) {
            showCloning(entry, false, 0.0);
            Q_EMIT q->entityUpdated(entry);
        }
    }
    if (Job* job = jobs.take(jobId))
        job->deleteLater();
}

void EntityEntryCatalogPrivate::jobCancelled(int jobId)
{
    const qlonglong entryId = jobEntries.value(jobId, 0);
    if (EntityEntry* entry = entityEntries.value(entryId))
        qCritical() << EntityEntryCatalog::tr("Clone job %1 for entity entry %2 (%3) was cancelled")
                           .arg(jobId)
                           .arg(entry->getShortName())
                           .arg(entryId);
}

// ---- Disk download ----

void EntityEntryCatalog::downloadDisk(qlonglong entryId, const Qsm::Disk& disk, const QString& localPath,
                                      QObject* receiver, const char* slot)
{
    EntityEntryCatalogPrivate* const p = this->p();
    detail::TransferRequest request;
    request.owner = this;
    request.receiver = receiver;
    request.slot = slot;
    request.fileName = QFileInfo(disk.source).fileName();
    request.localPath = localPath;
    request.who = QStringLiteral("Disk download");
    if (!p->catalog()) {
        detail::transferFailure(request)(std::make_exception_ptr(std::runtime_error("no entity catalog")));
        return;
    }
    auto handOver = detail::transferFailure(request);
    p->catalog()->downloadDiskAsync(
        entryId, disk, detail::transferReply(request), guarded(this, [handOver](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const Qsm::QsmError& e) {
                qCritical() << tr("Disk download failed with qsm error %1.").arg(e.reason);
            } catch (const std::exception& e) {
                qCritical() << tr("Disk download failed with unknown error %1.").arg(QString::fromUtf8(e.what()));
            } catch (...) {
            }
            // The receiver waits for an answer: it gets none.
            handOver(failure);
        }));
}

} // namespace QsmClient
