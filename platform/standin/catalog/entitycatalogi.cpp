#include "platform/standin/catalog/entitycatalogi.h"

#include "platform/standin/catalog/diskfiles.h"
#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/services/jobmanageri.h"

#include "common/helpers/cloneutils.h"
#include "common/helpers/rightslist.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/masteri.h"

#include <algorithm>

namespace Standin {

EntityCatalogI::EntityCatalogI() = default;
EntityCatalogI::~EntityCatalogI() = default;

QString EntityCatalogI::rightPrefix() const { return ENTITY_ENTRY_PREFIX; }

bool EntityCatalogI::folderExists(long long id) const
{
    StateLock lock(stateMutex());
    return id == 0 || _folders.contains(id);
}

std::shared_ptr<Qsm::CatalogItem> EntityCatalogI::itemLocked(long long id) const
{
    if (const auto folder = _folders.value(id))
        return folder;
    return _entries.value(id);
}

QString EntityCatalogI::readRightFor(const std::shared_ptr<Qsm::CatalogItem>& item) const
{
    if (std::dynamic_pointer_cast<Qsm::Folder>(item))
        return FOLDER_PREFIX + FOLDER_SUFFIX_READ;
    return ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ;
}

void EntityCatalogI::pushACLs(long long id, const std::shared_ptr<Qsm::CatalogItem>& item, const Strovex::ACLList& acls)
{
    if (std::dynamic_pointer_cast<Qsm::Folder>(item))
        Q_EMIT folderACLsChanged(id, acls);
    else
        Q_EMIT entryACLsChanged(id, acls);
}

long long EntityCatalogI::entrySize(const std::shared_ptr<Qsm::EntityEntry>& entry) const
{
    // The entry's own description file, plus the images of a domain's disks.
    long long size = 4096;
    if (const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entry)) {
        for (const auto& disk : domain->disks)
            size += std::max(0LL, disk.size);
    }
    return size;
}

// Entity entries

std::shared_ptr<Qsm::EntityEntry> EntityCatalogI::getEntityEntry(long long entryId, const Ice::Current& current)
{
    return std::static_pointer_cast<Qsm::EntityEntry>(getEntry(entryId, current));
}

Qsm::EntityEntryAndACLList EntityCatalogI::getEntityEntriesAndACLs(Strovex::LongList entryIds,
                                                                   const Ice::Current& current)
{
    requireIdCount(current, entryIds.size());
    const auto master = Strovex::MasterI::instance();
    const auto acl = master ? master->aclManager() : nullptr;
    Qsm::EntityEntryAndACLList records;
    {
        StateLock lock(stateMutex());
        for (long long id : Strovex::uniqueIds(entryIds)) {
            const auto entry = _entries.value(id);
            if (!canRead(current, entry))
                continue;
            records.append(
                Qsm::EntityEntryAndACL{cloneEntry(entry), acl ? acl->getACLsForTarget(entry) : Strovex::ACLList()});
        }
    }
    requireReplyFits(current, records);
    return records;
}

int EntityCatalogI::cloneEntityEntry(long long entryId, Qsm::EntryCloneType cloneType, Qsm::EntityCloneJobFlags flags,
                                     std::shared_ptr<Qsm::EntityEntry> newEntry, const Ice::Current& current)
{
    std::shared_ptr<Qsm::EntityEntry> copy;
    long long folderId = 0;
    {
        StateLock lock(stateMutex());
        const auto source = _entries.value(entryId);
        if (!source || !canRead(current, source))
            throw Qsm::QsmError(QStringLiteral("No entity entry %1").arg(entryId));
        requireRight(current, source, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE_CLONE);
        requireGlobalRight(current, RIGHT_ENTITY_CREATE);
        if (source->model)
            throw Qsm::QsmError(QStringLiteral("Model entries are not cloned"));
        // The clone dialog sends one request per copy at once: copies of one entry share
        // its Cloning lock; any other work on it refuses the clone.
        const Qsm::LockType held = _locks.value(entryId, Qsm::LockType::NotLocked);
        if (held != Qsm::LockType::NotLocked && held != Qsm::LockType::Cloning)
            throw Qsm::QsmError(QStringLiteral("Entry %1 is in use").arg(entryId));
        const bool rebase = cloneType == Qsm::EntryCloneType::RebasedClone;
        if (rebase) {
            if (!Qsm::canHandleRebasedClone(source))
                throw Qsm::QsmError(QStringLiteral("'%1' is not a linked clone of a kvm or qemu domain; "
                                                   "only such a clone is rebased")
                                        .arg(source->shortName));
            const QUuid base = *std::static_pointer_cast<Qsm::DomainEntry>(source)->baseUuid;
            if (std::none_of(_entries.cbegin(), _entries.cend(),
                             [&](const std::shared_ptr<Qsm::EntityEntry>& e) { return e->uuid == base; }))
                throw Qsm::QsmError(QStringLiteral("The base domain of '%1' is no longer in the catalog, so it "
                                                   "cannot be rebased")
                                        .arg(source->shortName));
        }

        copy = cloneEntry(source);
        if (newEntry) {
            copy->shortName = newEntry->shortName;
            copy->longName = newEntry->longName;
            copy->description = newEntry->description;
            copy->parentID = newEntry->parentID;
            // A clone goes in the storage its path names (key or shown text), else its source's.
            if (!storageKeyOf(newEntry->path).isEmpty())
                copy->path = newEntry->path;
        } else {
            copy->shortName = source->shortName + (rebase ? QStringLiteral(" (rebased)") : QStringLiteral(" (copy)"));
        }
        copy->uuid = QUuid();
        copy->saved = false;
        copy->isTemplate = false;
        if (const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(copy)) {
            domain->snapshotList.clear();
            domain->currentSnapshotName.clear();
            domain->diffUuids.clear();
            // A rebased clone carries the clone's own state over its source's base; a full
            // clone stands alone; a linked clone stands on its source.
            if (cloneType == Qsm::EntryCloneType::LinkedClone)
                domain->baseUuid = source->uuid;
            else if (cloneType == Qsm::EntryCloneType::FullClone)
                domain->baseUuid = Ice::nullopt;
            // Addresses unique among every machine the master knows of.
            if (flags != Qsm::EntityCloneJobFlags::KeepMacAddresses) {
                QSet<QString> taken = takenMacAddresses();
                renewMacAddresses(domain, taken);
            }
        }
        folderId = folderExists(copy->parentID) ? copy->parentID : source->parentID;
    }

    // The copy is made by a job of the job manager, which announces it (entryJobStarted)
    // and adds the copy when it ends.
    const auto jobs = services().jobManager;
    if (!jobs)
        return 0;
    const auto user = caller(current);
    return jobs->startEntityClone(entryId, copy, folderId,
                                  [this, user](long long newId) { grantUser(user, entityEntry(newId)); });
}

bool EntityCatalogI::discardSaveState(long long entryId, const Ice::Current& current)
{
    StateLock lock(stateMutex());
    const auto entry = _entries.value(entryId);
    if (!entry || !allowed(current, entry, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE_DISCARD_SAVE_STATE))
        return false;
    if (!entry->saved)
        return true;
    entry->saved = false;
    entry->modificationDate = nowMs();
    Q_EMIT entryChanged(entryId);
    return true;
}

Qsm::LongIntMap EntityCatalogI::getCloneJobs(const Ice::Current& current)
{
    const auto jobs = services().jobManager;
    if (!jobs)
        return {};
    return readableJobs(current, jobs->entityCloneJobs());
}

void EntityCatalogI::moveEntityEntry(long long entryId, QString dstStorage, long long folderId,
                                     const Ice::Current& current)
{
    const auto jobs = services().jobManager;
    {
        StateLock lock(stateMutex());
        const auto entry = _entries.value(entryId);
        if (!entry || !canRead(current, entry))
            throw Qsm::QsmError(QStringLiteral("No entity entry %1").arg(entryId));
        // The storage is named by its key or by the text clients show for it.
        const QString named = dstStorage;
        dstStorage = storageKeyOf(named);
        if (dstStorage.isEmpty())
            throw Qsm::QsmError(QStringLiteral("No file storage '%1'").arg(named));
        if (!folderExists(folderId))
            throw Qsm::QsmError(QStringLiteral("No folder %1").arg(folderId));
        const QString currentStorage = storageKeyOf(entry->path);
        if (currentStorage != dstStorage)
            requireRight(current, entry, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_MOVE_THROUGH_CATALOGS);
        if (entry->parentID != folderId)
            requireRight(current, entry, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_MOVE_IN_CATALOG);
        if (_locks.value(entryId, Qsm::LockType::NotLocked) != Qsm::LockType::NotLocked)
            throw Qsm::QsmError(QStringLiteral("Entry %1 is in use").arg(entryId));
        if (currentStorage == dstStorage && entry->parentID == folderId)
            return;
        // Changing storage copies files: a job of the job manager does it when there is one.
        if (!jobs || currentStorage == dstStorage) {
            entry->path = entryPath(dstStorage, entry->uuid);
            entry->parentID = folderId;
            entry->modificationDate = nowMs();
            Q_EMIT entryChanged(entryId);
            return;
        }
    }
    jobs->startEntryMove(entryId, dstStorage, folderId);
}

std::shared_ptr<Strovex::FileTransferPrx> EntityCatalogI::downloadDisk(long long entryId, Qsm::Disk disk,
                                                                       const Ice::Current& current)
{
    QString path;
    {
        StateLock lock(stateMutex());
        const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(_entries.value(entryId));
        if (!domain || !canRead(current, domain))
            throw Qsm::QsmError(QStringLiteral("No domain entry %1").arg(entryId));
        requireRight(current, domain, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE);
        // Only a disk the entry holds, found by its target; the client's source is not trusted.
        const Qsm::Disk* held = nullptr;
        for (const auto& candidate : domain->disks) {
            if (candidate.target == disk.target)
                held = &candidate;
        }
        if (!held)
            throw Qsm::QsmError(QStringLiteral("No disk '%1' in entry %2").arg(disk.target).arg(entryId));
        path = diskImagePath(*held);
    }
    if (path.isEmpty())
        throw Qsm::QsmError(QStringLiteral("The disk '%1' has no image").arg(disk.target));
    try {
        return serveDiskFile(current, path, false);
    } catch (const Strovex::TransferRefused& refused) {
        throw Qsm::QsmError(refused.reason());
    }
}

// Folders

Strovex::LongList EntityCatalogI::getFolders(long long parentId, const Ice::Current& current)
{
    StateLock lock(stateMutex());
    Strovex::LongList ids;
    for (const auto& folder : _folders) {
        if (folder->parentID == parentId && canRead(current, folder))
            ids.append(folder->id);
    }
    return ids;
}

std::shared_ptr<Qsm::Folder> EntityCatalogI::getFolder(long long folderId, const Ice::Current& current)
{
    StateLock lock(stateMutex());
    const auto folder = _folders.value(folderId);
    return canRead(current, folder) ? std::static_pointer_cast<Qsm::Folder>(folder->ice_clone()) : nullptr;
}

long long EntityCatalogI::addFolder(std::shared_ptr<Qsm::Folder> f, const Ice::Current& current)
{
    if (!f || f->shortName.trimmed().isEmpty())
        return 0;
    if (!storedFits(current, f))
        return 0;
    // A top-level folder has no parent to grant the right: the catalog's creation right
    // stands in for it.
    if (f->parentID == 0 && !allowedGlobal(current, RIGHT_ENTITY_CREATE))
        return 0;
    StateLock lock(stateMutex());
    if (f->parentID != 0) {
        const auto parent = _folders.value(f->parentID);
        if (!parent || !allowed(current, parent, FOLDER_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY))
            return 0;
    }
    auto folder = std::static_pointer_cast<Qsm::Folder>(f->ice_clone());
    folder->id = nextId();
    folder->creationDate = folder->modificationDate = nowMs();
    if (const auto user = caller(current))
        folder->hsetid = user->hsetid;
    folder->hsetid = itemSet(folder->hsetid);
    _folders.insert(folder->id, folder);
    grantCreator(current, folder);
    Q_EMIT folderAdded(folder->id);
    return folder->id;
}

bool EntityCatalogI::deleteFolder(long long folderId, const Ice::Current& current)
{
    StateLock lock(stateMutex());
    const auto folder = _folders.value(folderId);
    if (!folder || !allowed(current, folder, FOLDER_PREFIX + FOLDER_SUFFIX_DELETE))
        return false;
    // Only an empty folder goes: its content would otherwise be lost from the tree.
    for (const auto& other : _folders) {
        if (other->parentID == folderId)
            return false;
    }
    for (const auto& entry : _entries) {
        if (entry->parentID == folderId)
            return false;
    }
    _folders.remove(folderId);
    dropACLs(folder);
    Q_EMIT folderRemoved(folderId);
    return true;
}

bool EntityCatalogI::updateFolder(std::shared_ptr<Qsm::Folder> f, const Ice::Current& current)
{
    if (!f)
        return false;
    if (!storedFits(current, f))
        return false;
    StateLock lock(stateMutex());
    const auto stored = _folders.value(f->id);
    if (!stored || !allowed(current, stored, FOLDER_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY))
        return false;
    if (f->parentID != stored->parentID) {
        if (f->parentID != 0) {
            const auto parent = _folders.value(f->parentID);
            if (!parent || !allowed(current, parent, FOLDER_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY))
                return false;
        } else if (!allowedGlobal(current, RIGHT_ENTITY_CREATE)) {
            return false;
        }
        // No folder goes under itself or one of its own sub-folders.
        for (long long up = f->parentID; up != 0; up = _folders.value(up) ? _folders.value(up)->parentID : 0) {
            if (up == f->id)
                return false;
        }
    }
    auto updated = std::static_pointer_cast<Qsm::Folder>(f->ice_clone());
    updated->creationDate = stored->creationDate;
    updated->modificationDate = nowMs();
    updated->hsetid = stored->hsetid;
    _folders.insert(updated->id, updated);
    Q_EMIT folderChanged(updated->id);
    return true;
}

long long EntityCatalogI::addFolderInternal(const QString& name, long long parentId)
{
    StateLock lock(stateMutex());
    if (parentId != 0 && !_folders.contains(parentId))
        return 0;
    auto folder = std::make_shared<Qsm::Folder>();
    folder->id = nextId();
    folder->shortName = name;
    folder->longName = name;
    folder->parentID = parentId;
    folder->creationDate = folder->modificationDate = nowMs();
    folder->hsetid = itemSet(-1);
    _folders.insert(folder->id, folder);
    Q_EMIT folderAdded(folder->id);
    return folder->id;
}

long long EntityCatalogI::folderIdByName(const QString& name) const
{
    StateLock lock(stateMutex());
    for (const auto& folder : _folders) {
        if (folder->shortName == name)
            return folder->id;
    }
    return 0;
}

QList<long long> EntityCatalogI::folderIds() const
{
    StateLock lock(stateMutex());
    return _folders.keys();
}

std::shared_ptr<Qsm::Folder> EntityCatalogI::folderCopy(long long id) const
{
    StateLock lock(stateMutex());
    const auto folder = _folders.value(id);
    return folder ? std::static_pointer_cast<Qsm::Folder>(folder->ice_clone()) : nullptr;
}

void EntityCatalogI::restoreFolderInternal(const std::shared_ptr<Qsm::Folder>& folder)
{
    if (!folder || folder->id <= 0)
        return;
    StateLock lock(stateMutex());
    _folders.insert(folder->id, std::static_pointer_cast<Qsm::Folder>(folder->ice_clone()));
    raiseIdBase(folder->id);
}

} // namespace Standin
