#pragma once
// The private side of EntityEntryCatalog, shared by its two files: entityentrycatalog.cpp
// (loading, intake, pushes, lookups) and entityentrycatalogoperations.cpp (the user's
// folder, entry, clone and disk operations).

#include "libqsmclient/catalog/catalog_p.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/session/loading_p.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include <exception>
#include <utility>

namespace QsmClient {

class Job;

namespace detail {
// Logs a failed call of the catalog's own (outside loading): `what` says what failed in
// the user's words ("Deleting the folder "Labs"").
void logEntityCatalogFailure(const std::exception_ptr& failure, const QString& what);
} // namespace detail

class EntityEntryCatalogPrivate : public CatalogPrivate
{
public:
    explicit EntityEntryCatalogPrivate(EntityEntryCatalog* q)
        : q(q)
    {}
    // Deletes every cached entry and folder.
    ~EntityEntryCatalogPrivate() override;

    // The queue of deleteItems(): entries (id to a list starting with the parent id), then folders.
    QHash<qlonglong, QList<qlonglong>> entitiesToDelete;
    QList<qlonglong> foldersToDelete;
    // The queued deletion last sent: its refusal or failure moves the queue on, as its
    // removal does, so that no item of a confirmed selection waits for a later Delete.
    qlonglong queuedEntity = 0;
    qlonglong queuedFolder = 0;
    // Whether `id` was the queued entity (or folder) in flight; it is no longer.
    bool takeQueuedEntity(qlonglong id) { return id == queuedEntity && std::exchange(queuedEntity, 0) != 0; }
    bool takeQueuedFolder(qlonglong id) { return id == queuedFolder && std::exchange(queuedFolder, 0) != 0; }
    Qsm::ProxyEntityCatalog* catalog() const { return entityCatalogPrx.isNull() ? nullptr : entityCatalogPrx.get(); }
    // The name of a cached entry or folder in quotes, else its id: for the log lines.
    QString itemName(qlonglong id) const;
    // The failure callback of a call outside loading: logs `what` failed (while q exists).
    std::function<void(std::exception_ptr)> logged(const QString& what) const;

    // Loading.
    void sendSubInfo(const QString& name);
    void subscribe();
    void loadCloneJobs();
    void loadFolders();
    void fetchFolderLevel(const QList<long long>& ids);
    void folderLevelReplied();
    void takeInFetchedFolders();
    void loadEntries();
    void loadGetEntityEntrySlot(const Qsm::EntityEntryAndACLList& records);
    void init();
    bool stopIfAborted();

    // What the loading read of one folder.
    struct FetchedFolder
    {
        std::shared_ptr<Qsm::Folder> folder;
        bool folderRead = false;
        Strovex::ACLList acls;
        bool aclsRead = false;
        QList<long long> children;
    };

    // Intake. A folder of the loading brings its rights along (`loaded`); any other
    // asks for them.
    FolderEntry* handleFolderData(const std::shared_ptr<Qsm::Folder>& folder, const FetchedFolder* loaded = nullptr);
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
    // Forgets clone job `jobId`; its entry stops showing cloning unless another job of it runs.
    void endCloning(int jobId);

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
    // The folders read so far while loading, the top ones, the level being read and its
    // replies still to come.
    QHash<long long, FetchedFolder> fetchedFolders;
    QList<long long> rootFolders;
    QList<long long> folderLevel;
    int levelRepliesDue = 0;
    detail::LoadOnce loading;
};

} // namespace QsmClient
