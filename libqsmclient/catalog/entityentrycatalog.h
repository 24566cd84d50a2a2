#pragma once
// The client's mirror of the master's entity catalog: every folder and entity entry with
// its access-control list and lock state, loaded once and then following the master's
// pushed changes; and the user's folder and entry operations.

#include "libqsmclient/catalog/catalog.h"
#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>

namespace Qsm {
struct Disk;
} // namespace Qsm

namespace QsmClient {

class EntityEntry;
class FolderEntry;
class EntityEntryCatalogPrivate;

// Created by the session's loading with the session as parent, which it owns every
// folder and entry object it hands out: a pointer stays valid until the removal signal
// for its id. `loaded()` comes once per loading, also on failure or abort. Operations
// change nothing in the caches: the master's pushes do. GUI thread only.
class QSMCLIENT_EXPORT EntityEntryCatalog : public Catalog
{
    Q_OBJECT

public:
    explicit EntityEntryCatalog(QObject* parent);
    ~EntityEntryCatalog() override;

    // Lookups over the caches; lists and hashes are snapshots.
    FolderEntry* folderById(qlonglong folderId) const;
    EntityEntry* entityEntryById(qlonglong entityEntryId) const;
    // The entry with that id, else the folder.
    CatalogItem* getCatalogItem(qlonglong id) const;
    QHash<qlonglong, FolderEntry*> getFolders() const;
    QHash<qlonglong, EntityEntry*> getEntities() const;
    // Folders whose parent is `parentId` (0: the top ones).
    QList<FolderEntry*> getFolderChildren(qlonglong parentId) const;
    // Entries of a cached folder; empty for an id that is not one.
    QList<EntityEntry*> getEntityChildren(qlonglong parentFolderId) const;
    EntityEntry* entityEntryByUUID(const QUuid& uuid) const;
    // Folder id to "/A/B" paths, with 0 -> "/". A folder whose chain of parents leaves the
    // cache or loops has no path here.
    QHash<qlonglong, QString> getFolderTree() const;

    // Folder operations. Each takes a detached copy (duplicateCatalogItem) and deletes it.
    void addFolder(FolderEntry* folder);
    void updateFolder(FolderEntry* folder);
    // Refused for unknown folders, the current parent, and the folder itself or any of its
    // sub-folders as destination.
    bool moveFolder(qlonglong folderId, qlonglong newParentId);
    void deleteFolder(qlonglong folderId);
    void deleteFolderList(const QList<qlonglong>& folderIds);

    // Entry operations.
    // Sends the new entry's Slice value as it is; the entry is cached when the master
    // announces it (entityAdded).
    void addEntry(std::shared_ptr<Qsm::Entry> entry);
    // `parentId` not 0: focusOnEntry(id, parentId) at the entry's next refresh.
    void updateEntityEntry(EntityEntry* entity, qlonglong parentId);
    // With `wait`, returns the master's answer once it came (other events are served
    // meanwhile; a failure is thrown after the entry's marks are cleared); without, false
    // at once and the outcome comes through the signals, and to `done` (false on a failure).
    bool deleteEntity(qlonglong entityId, qlonglong parentId, bool wait = false, std::function<void(bool)> done = {});
    // Each entry id with the list whose first element is its parent folder id.
    void deleteEntityList(const QHash<qlonglong, QList<qlonglong>>& entries);
    // Queues folders and entries; each deleteItems() call requests the next one, entries first;
    // a refused or failed one moves on by itself.
    void deleteItemList(const QList<qlonglong>& folderIds, const QHash<qlonglong, QList<qlonglong>>& entries);
    void deleteItems();
    void discardSaveState(qlonglong entityEntryId);
    // Asks the master to move the entry into `destinationStorage` and folder `folderId`.
    // The cache follows the master's pushes; a refusal or failure is logged.
    void moveEntityEntry(qlonglong entryId, const QString& destinationStorage, qlonglong folderId);
    // One request per id, in list order.
    void moveEntityEntries(const QList<qlonglong>& entryIds, const QString& destinationStorage, qlonglong folderId);

    // Asks the master for a transfer of one disk of a machine entry and hands a client of
    // it, not started, to `receiver`'s method `slot` (a bare name; one
    // QsmClient::FileTransferClient* argument): null when the master gave none or the
    // request failed. The file goes to `localPath`, or to the user's private transfer
    // folder when it is empty.
    void downloadDisk(qlonglong entryId, const Qsm::Disk& disk, const QString& localPath, QObject* receiver,
                      const char* slot);

    // Asks the master to clone a cached entry as a job; the job, once announced, shows
    // on the entry it works on (cloning flag and progress) until it ends.
    void cloneEntityEntry(qlonglong entityEntryId, Qsm::EntryCloneType cloneType, Qsm::EntityCloneJobFlags flags,
                          const std::shared_ptr<Qsm::EntityEntry>& entityEntry);

Q_SIGNALS:
    void loaded();
    void folderAdded(QsmClient::FolderEntry* folder);
    void folderUpdated(QsmClient::FolderEntry* folder);
    void folderRemoved(qlonglong folderId);
    void entityAdded(QsmClient::EntityEntry* entity);
    // A cached entity entry took a newer version, a new lock state or entity status.
    void entityUpdated(QsmClient::EntityEntry* entity);
    void entityRemoved(qlonglong entityId);
    // A clone request failed or the master refused it: `reason` is the sentence to show
    // (the entry by name, the master's reason).
    void entityCloningFailed(QString reason);
    void focusOnFolder(qlonglong folderId);
    void focusOnEntry(qlonglong entryId, qlonglong parentId);
    void folderSyncingStateChanged(qlonglong folderId, QsmClient::SynchronizationStatus status);
    void entitySyncingStateChanged(qlonglong entityId, QsmClient::SynchronizationStatus status);
    void entityDeletionFailed(QString reason);

protected:
    Qsm::ProxyCatalog* _catalogProxy() const override;
    void _updateEntryLockedStatus(qlonglong entryId, bool locked) override;

private:
    friend class EntityEntryCatalogPrivate;
    friend class Session;

    void _load(EntityCatalogHandle catalog, TopologyManagerHandle topologyManager);
    EntityEntryCatalogPrivate* p() const;
};

} // namespace QsmClient
