#pragma once
// What the stand-in's entity catalog and topology catalog share: their entries by id,
// the entries' locks, access lists and sizes, and the Qsm::Catalog operations over them.
//
// State lives under Standin::stateMutex(). Every change pushes the matching signal to
// every subscribed client; a client sees (lists, fetches) only what it may read, so a
// push about an entry it may not read leads it to a null answer.

#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/entitycatalog.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace Qsm {
class CatalogItem;
}

namespace Strovex {
class User;
}

namespace Standin {

// Base: the generated servant base (_Qsm_EntityCatalog, _Qsm_TopologyCatalog); EntryT:
// the catalog's entry class. Instantiated in catalogbase.cpp for those two pairs only.
template<class Base, class EntryT>
class CatalogServant : public Base
{
public:
    using EntryPtr = std::shared_ptr<EntryT>;

    // Qsm::Catalog
    Strovex::LongList getEntries(const Ice::Current& current) override;
    Rimefold::UuidList getEntriesUUIDs(const Ice::Current& current) override;
    std::shared_ptr<Qsm::Entry> getEntry(long long entryId, const Ice::Current& current) override;
    std::shared_ptr<Qsm::Entry> getEntryByUuid(Rimefold::Uuid entryUuid, const Ice::Current& current) override;
    long long addEntry(std::shared_ptr<Qsm::Entry> e, const Ice::Current& current) override;
    bool deleteEntry(long long entryId, const Ice::Current& current) override;
    bool updateEntry(std::shared_ptr<Qsm::Entry> e, const Ice::Current& current) override;
    Qsm::LockTypeLongHash getLockedEntries(const Ice::Current& current) override;
    Strovex::StringStringMap getFileStorages(const Ice::Current& current) override;
    Strovex::ACLList getACLsForCatalogItem(long long catalogItemId, const Ice::Current& current) override;
    bool setACLsForCatalogItem(long long catalogItemId, Strovex::ACLList aclList, const Ice::Current& current) override;
    long long getEntriesSize(Strovex::LongList entriesIds, const Ice::Current& current) override;

    // In-process use (other areas, the seed): no right checks; pushes as for clients.
    // A deep copy of the entry, null when there is none.
    EntryPtr entryCopy(long long id) const;
    // Stores a copy of `entry` under a new id with a new UUID (unless it has one that
    // no entry uses), creation and modification dates of now, in folder `folderId`;
    // pushes entryAdded and returns the id (0 when the folder does not exist).
    long long addEntryInternal(const EntryPtr& entry, long long folderId);
    // Replaces the stored entry of the same id (id, UUID and creation date kept; the
    // path too when the new one is empty); pushes entryChanged. False when there is no
    // such entry.
    bool updateEntryInternal(const EntryPtr& entry);
    // Removes the entry, its lock and its access lists; pushes entryRemoved.
    bool removeEntryInternal(long long id);
    // Stores a copy of `entry` as it stands (id, UUID, dates, folder), no push: the kept
    // state read back before the catalog serves.
    void restoreEntryInternal(const EntryPtr& entry);
    // NotLocked unlocks (entryUnlocked), any other type locks (entryLocked). Nothing
    // for an unknown entry or when the lock does not change.
    void setEntryLock(long long id, Qsm::LockType type);
    Qsm::LockType lockType(long long id) const;
    QList<long long> entryIds() const;
    // The first entry (by id) with that short name; 0 when none.
    long long entryIdByName(const QString& shortName) const;

    // Gives the calling user the default rights of the item's kind (a client-created
    // item stays readable by its creator). Nothing for in-process calls.
    void grantCreator(const Ice::Current& current, const std::shared_ptr<Qsm::CatalogItem>& item);
    // The same for a given user (null: nothing).
    void grantUser(const std::shared_ptr<Strovex::User>& user, const std::shared_ptr<Qsm::CatalogItem>& item);

    // Called (outside the state lock) before a client's deleteEntry removes an entry; it
    // throws (e.g. Qsm::EntityEntryUsedException) to refuse. Set by the area that knows
    // where entries are used, in its init.
    void setRemovalCheck(std::function<void(long long id)> check) { _removalCheck = std::move(check); }

    // File storages: key -> text the client shows.
    static Strovex::StringStringMap fileStorages();

protected:
    // "quellin.entityentry" or "quellin.topologyentry".
    virtual QString rightPrefix() const = 0;
    // Whether `id` names a folder that entries may go in (0, the top, always does).
    virtual bool folderExists(long long id) const;
    // The stored catalog item (entry or, in the entity catalog, folder) with that id;
    // null when none. Caller holds stateMutex().
    virtual std::shared_ptr<Qsm::CatalogItem> itemLocked(long long id) const;
    // The right that governs reading / changing access lists of that item.
    virtual QString readRightFor(const std::shared_ptr<Qsm::CatalogItem>& item) const;
    // Pushes the item's new access list (entryACLsChanged, or folderACLsChanged).
    virtual void pushACLs(long long id, const std::shared_ptr<Qsm::CatalogItem>& item, const Strovex::ACLList& acls);
    // Bytes an entry takes on the storage.
    virtual long long entrySize(const EntryPtr& entry) const;
    // Refuses an entry that may not leave the catalog (deleteEntry); default: a locked
    // entry is in use.
    virtual void checkRemovable(long long id, const Ice::Current& current) const;
    // Deep copy of a stored entry.
    virtual EntryPtr cloneEntry(const EntryPtr& entry) const;

    bool canRead(const Ice::Current& current, const std::shared_ptr<Qsm::CatalogItem>& item) const;
    // The running clone jobs whose entries the caller may read.
    Qsm::LongIntMap readableJobs(const Ice::Current& current, Qsm::LongIntMap jobs) const;
    // Drops every access list of the item.
    void dropACLs(const std::shared_ptr<Qsm::CatalogItem>& item);

    QMap<long long, EntryPtr> _entries;
    QHash<long long, Qsm::LockType> _locks;
    std::function<void(long long)> _removalCheck;
};

// The hierarchical set a catalog item is kept in: `wanted` when that set exists, else the
// framework's lowest one. The framework counts rights on an object only through an
// existing set, so an item kept in none would be refused to all but its managers.
long long itemSet(long long wanted);

// Entry paths are "<storage key>:<rest>"; the older "<storage key>/<rest>" is read too.
// The storage key that `text` names: a path in either form, a key, or a storage's text
// ("Local storage"), keys first; empty when it names no storage.
QString storageKeyOf(const QString& text);
// The path of the entry with that UUID in that storage.
QString entryPath(const QString& storageKey, const QUuid& uuid);

} // namespace Standin
