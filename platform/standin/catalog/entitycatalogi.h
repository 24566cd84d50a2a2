#pragma once
// The stand-in's entity catalog (servant of Qsm::EntityCatalog, published as
// "entityCatalog"): entity entries of every kind and the folder tree that holds them.

#include "platform/standin/catalog/catalogbase.h"

#include "common/slice/catalogs/entitycatalogServants.h"

namespace Standin {

extern template class CatalogServant<_Qsm_EntityCatalog, Qsm::EntityEntry>;

class EntityCatalogI : public CatalogServant<_Qsm_EntityCatalog, Qsm::EntityEntry>
{
public:
    EntityCatalogI();
    ~EntityCatalogI() override;

    // Qsm::EntityCatalog
    std::shared_ptr<Qsm::EntityEntry> getEntityEntry(long long entryId, const Ice::Current& current) override;
    Qsm::EntityEntryAndACLList getEntityEntriesAndACLs(Strovex::LongList entryIds, const Ice::Current& current) override;
    int cloneEntityEntry(long long entryId, Qsm::EntryCloneType cloneType, Qsm::EntityCloneJobFlags flags,
                         std::shared_ptr<Qsm::EntityEntry> newEntry, const Ice::Current& current) override;
    bool discardSaveState(long long entryId, const Ice::Current& current) override;
    Qsm::LongIntMap getCloneJobs(const Ice::Current& current) override;
    Strovex::LongList getFolders(long long parentId, const Ice::Current& current) override;
    std::shared_ptr<Qsm::Folder> getFolder(long long folderId, const Ice::Current& current) override;
    long long addFolder(std::shared_ptr<Qsm::Folder> f, const Ice::Current& current) override;
    bool deleteFolder(long long folderId, const Ice::Current& current) override;
    bool updateFolder(std::shared_ptr<Qsm::Folder> f, const Ice::Current& current) override;
    void moveEntityEntry(long long entryId, QString dstStorage, long long folderId,
                         const Ice::Current& current) override;
    std::shared_ptr<Strovex::FileTransferPrx> downloadDisk(long long entryId, Qsm::Disk disk,
                                                           const Ice::Current& current) override;

    // In-process use (other areas, the seed): no right checks; pushes as for clients.
    // A deep copy of the entry, null when there is none.
    std::shared_ptr<Qsm::EntityEntry> entityEntry(long long id) const { return entryCopy(id); }
    // See CatalogServant::addEntryInternal.
    long long addEntityEntry(const std::shared_ptr<Qsm::EntityEntry>& entry, long long folderId)
    {
        return addEntryInternal(entry, folderId);
    }
    bool updateEntityEntryInternal(const std::shared_ptr<Qsm::EntityEntry>& entry)
    {
        return updateEntryInternal(entry);
    }
    bool removeEntityEntry(long long id) { return removeEntryInternal(id); }
    QList<long long> entityEntryIds() const { return entryIds(); }
    // A new folder under `parentId` (0: the top); pushes folderAdded. 0 when the parent
    // does not exist.
    long long addFolderInternal(const QString& name, long long parentId);
    // The first folder (by id) with that short name; 0 when none.
    long long folderIdByName(const QString& name) const;
    QList<long long> folderIds() const;
    // A copy of the folder, null when none.
    std::shared_ptr<Qsm::Folder> folderCopy(long long id) const;
    // Stores a copy of `folder` as it stands, no push (the kept state, before serving).
    void restoreFolderInternal(const std::shared_ptr<Qsm::Folder>& folder);

protected:
    QString rightPrefix() const override;
    bool folderExists(long long id) const override;
    std::shared_ptr<Qsm::CatalogItem> itemLocked(long long id) const override;
    QString readRightFor(const std::shared_ptr<Qsm::CatalogItem>& item) const override;
    void pushACLs(long long id, const std::shared_ptr<Qsm::CatalogItem>& item, const Strovex::ACLList& acls) override;
    long long entrySize(const std::shared_ptr<Qsm::EntityEntry>& entry) const override;

private:
    QMap<long long, std::shared_ptr<Qsm::Folder>> _folders;
};

} // namespace Standin
