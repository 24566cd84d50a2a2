/*
 * Holds a catalog's entries in a map from id to entry, with their locks in a second map. addEntry,
 * updateEntry and deleteEntry check what the client may do and hand the change to the Internal
 * methods, which alter the maps and emit the signals; in-process callers use those directly. Both
 * layers take stateMutex(), so addEntry and updateEntry lock it twice on one thread and need it to
 * be recursive. Access lists are kept by the framework's ACL manager, under a target worked out
 * from the item itself.
 */
#include "platform/standin/catalog/catalogbase.h"

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/standin.h"

#include "common/helpers/pathUtils.h"
#include "common/helpers/rightslist.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/hsetmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/sessionmanageri.h"

#include <QDateTime>
#include <QDebug>
#include <QSet>

namespace Standin {

namespace {

QString targetOf(const std::shared_ptr<Strovex::ACLManagerI>& acl, const std::shared_ptr<Qsm::CatalogItem>& item)
{
    return acl && item ? acl->helper()->targetFromObject(item) : QString();
}

// Has to be one of the keys in fileStorages(), because it starts the path of a new entry whose own
// path names no storage.
const QString defaultStorage = QStringLiteral("local");

// The storage a path or name gives, or the default one.
QString storageOf(const QString& path)
{
    const QString key = storageKeyOf(path);
    return key.isEmpty() ? defaultStorage : key;
}

} // namespace

// The leading :: picks the global two-argument function, not this one. fileStorages() uses neither
// template parameter, so the entity catalog's storages serve the topology catalog as well.
QString storageKeyOf(const QString& text)
{
    return ::storageKeyOf(text, CatalogServant<_Qsm_EntityCatalog, Qsm::EntityEntry>::fileStorages());
}

QString entryPath(const QString& storageKey, const QUuid& uuid)
{
    return storageKey + QStringLiteral(":/") + uuid.toString(QUuid::WithoutBraces);
}

// Tests whether a set exists by asking for it and comparing the id that comes back. For -1 there
// is no lookup and the lowest set is taken; without a set manager the wanted value is returned
// unchanged.
long long itemSet(long long wanted)
{
    const auto master = Strovex::MasterI::instance();
    const auto sets = master ? master->hSetManager() : nullptr;
    if (!sets || (wanted != -1 && sets->getHSet(wanted, Ice::emptyCurrent).id == wanted))
        return wanted;
    return sets->lowestHSetId();
}

template<class Base, class EntryT>
Strovex::StringStringMap CatalogServant<Base, EntryT>::fileStorages()
{
    Strovex::StringStringMap storages;
    storages.insert(QStringLiteral("local"), QStringLiteral("Local storage"));
    storages.insert(QStringLiteral("shared"), QStringLiteral("Shared storage"));
    return storages;
}

// A null item is refused before any right is looked up. Callers pass _entries.value(id) straight
// in, which is null for an unknown id, so a missing entry and an unreadable one get the same
// answer.
template<class Base, class EntryT>
bool CatalogServant<Base, EntryT>::canRead(const Ice::Current& current,
                                           const std::shared_ptr<Qsm::CatalogItem>& item) const
{
    return item && allowed(current, item, readRightFor(item));
}

template<class Base, class EntryT>
QString CatalogServant<Base, EntryT>::readRightFor(const std::shared_ptr<Qsm::CatalogItem>&) const
{
    return rightPrefix() + ENTRY_SUFFIX_READ;
}

template<class Base, class EntryT>
bool CatalogServant<Base, EntryT>::folderExists(long long id) const
{
    return id == 0;
}

template<class Base, class EntryT>
std::shared_ptr<Qsm::CatalogItem> CatalogServant<Base, EntryT>::itemLocked(long long id) const
{
    return _entries.value(id);
}

template<class Base, class EntryT>
void CatalogServant<Base, EntryT>::pushACLs(long long id, const std::shared_ptr<Qsm::CatalogItem>&,
                                            const Strovex::ACLList& acls)
{
    Q_EMIT this->entryACLsChanged(id, acls);
}

template<class Base, class EntryT>
long long CatalogServant<Base, EntryT>::entrySize(const EntryPtr&) const
{
    return 0;
}

// An unlocked entry has nothing in _locks, hence the NotLocked default in the lookup.
template<class Base, class EntryT>
void CatalogServant<Base, EntryT>::checkRemovable(long long id, const Ice::Current&) const
{
    if (_locks.value(id, Qsm::LockType::NotLocked) != Qsm::LockType::NotLocked)
        throw Qsm::EntityEntryUsedException(QStringLiteral("Entry %1 is in use").arg(id));
}

template<class Base, class EntryT>
typename CatalogServant<Base, EntryT>::EntryPtr CatalogServant<Base, EntryT>::cloneEntry(const EntryPtr& entry) const
{
    return entry ? std::static_pointer_cast<EntryT>(entry->ice_clone()) : nullptr;
}

template<class Base, class EntryT>
void CatalogServant<Base, EntryT>::grantCreator(const Ice::Current& current,
                                                const std::shared_ptr<Qsm::CatalogItem>& item)
{
    grantUser(caller(current), item);
}

// The subject is the user target type, the separator and the user's id. Nothing is written when
// the item has no target or the list of right ids comes out empty.
template<class Base, class EntryT>
void CatalogServant<Base, EntryT>::grantUser(const std::shared_ptr<Strovex::User>& user,
                                             const std::shared_ptr<Qsm::CatalogItem>& item)
{
    const auto acl = aclManager();
    if (!user || !acl)
        return;
    const QString target = targetOf(acl, item);
    const QString subject = Strovex::userTargetType + Strovex::rightLevelSeparator + QString::number(user->id);
    const QList<long long> rights = acl->helper()->rightsFromNames(Qsm::Rights::getDefaultRightsForCatalogItem(item));
    // Its maker holds every right on a new item, and through it no right elsewhere.
    if (!target.isEmpty() && !rights.isEmpty())
        acl->initACL(target, subject, rights, user->hsetid, user, true);
}

template<class Base, class EntryT>
void CatalogServant<Base, EntryT>::dropACLs(const std::shared_ptr<Qsm::CatalogItem>& item)
{
    const auto acl = aclManager();
    const QString target = targetOf(acl, item);
    if (!target.isEmpty())
        acl->targetRemoved(target);
}

// Qsm::Catalog

template<class Base, class EntryT>
Strovex::LongList CatalogServant<Base, EntryT>::getEntries(const Ice::Current& current)
{
    StateLock lock(stateMutex());
    Strovex::LongList ids;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        if (canRead(current, it.value()))
            ids.append(it.key());
    }
    return ids;
}

template<class Base, class EntryT>
Rimefold::UuidList CatalogServant<Base, EntryT>::getEntriesUUIDs(const Ice::Current& current)
{
    StateLock lock(stateMutex());
    Rimefold::UuidList uuids;
    for (const auto& entry : _entries) {
        if (canRead(current, entry))
            uuids.append(entry->uuid);
    }
    return uuids;
}

template<class Base, class EntryT>
std::shared_ptr<Qsm::Entry> CatalogServant<Base, EntryT>::getEntry(long long entryId, const Ice::Current& current)
{
    StateLock lock(stateMutex());
    const auto entry = _entries.value(entryId);
    // The clone is made while the lock is held, so the reply can be sent later without reading the
    // stored object.
    return canRead(current, entry) ? cloneEntry(entry) : nullptr;
}

template<class Base, class EntryT>
std::shared_ptr<Qsm::Entry> CatalogServant<Base, EntryT>::getEntryByUuid(Rimefold::Uuid entryUuid,
                                                                         const Ice::Current& current)
{
    StateLock lock(stateMutex());
    if (entryUuid.isNull())
        return nullptr;
    for (const auto& entry : _entries) {
        if (entry->uuid == entryUuid)
            return canRead(current, entry) ? cloneEntry(entry) : nullptr;
    }
    return nullptr;
}

template<class Base, class EntryT>
long long CatalogServant<Base, EntryT>::addEntry(std::shared_ptr<Qsm::Entry> e, const Ice::Current& current)
{
    const auto entry = std::dynamic_pointer_cast<EntryT>(e);
    if (!entry)
        return 0;
    // Adding makes a new catalog entry: the same right as the creation wizard's.
    const QString createRight = std::is_same<EntryT, Qsm::TopologyEntry>::value ? RIGHT_TOPOLOGY_CREATE
                                                                                : RIGHT_ENTITY_CREATE;
    if (!allowedGlobal(current, createRight) || !storedFits(current, e) || !refusedNetcards(e, "addEntry").isEmpty())
        return 0;
    // A client's entry goes in its creator's own set, where his first rights on it are;
    // the set the client sent is not his to choose.
    if (const auto user = caller(current))
        entry->hsetid = user->hsetid;
    // Held until the creator has his rights: addEntryInternal has announced the entry by then, and
    // a read by him that came in between would be refused.
    StateLock lock(stateMutex());
    const long long id = addEntryInternal(entry, entry->parentID);
    if (id)
        grantCreator(current, _entries.value(id));
    return id;
}

template<class Base, class EntryT>
bool CatalogServant<Base, EntryT>::deleteEntry(long long entryId, const Ice::Current& current)
{
    {
        // The inner block ends this lock before _removalCheck runs. removeEntryInternal locks
        // again and looks the entry up afresh, so the result is false if it is gone by then.
        StateLock lock(stateMutex());
        const auto entry = _entries.value(entryId);
        if (!entry || !allowed(current, entry, rightPrefix() + ENTRY_SUFFIX_DELETE))
            return false;
        checkRemovable(entryId, current);
    }
    if (_removalCheck)
        _removalCheck(entryId);
    return removeEntryInternal(entryId);
}

template<class Base, class EntryT>
bool CatalogServant<Base, EntryT>::updateEntry(std::shared_ptr<Qsm::Entry> e, const Ice::Current& current)
{
    const auto entry = std::dynamic_pointer_cast<EntryT>(e);
    if (!entry)
        return false;
    if (!storedFits(current, e) || !refusedNetcards(e, "updateEntry").isEmpty())
        return false;
    StateLock lock(stateMutex());
    const auto stored = _entries.value(entry->id);
    // The Ice type must match exactly: a subclass of EntryT passes the cast above but may not
    // replace an entry of another type.
    if (!stored || stored->ice_id() != entry->ice_id())
        return false;
    requireRight(current, stored, rightPrefix() + ENTRY_SUFFIX_UPDATE_ENTRY);
    // A move needs a second right, asked on the stored entry and not on the client's version. The
    // folder is tested here because updateEntryInternal would not fail on an unknown one but
    // quietly keep the old folder.
    if (entry->parentID != stored->parentID) {
        requireRight(current, stored, rightPrefix() + ENTRY_SUFFIX_MOVE_IN_CATALOG);
        if (!folderExists(entry->parentID))
            return false;
    }
    // Where an entry is stored is the catalog's business, not the client's.
    auto update = cloneEntry(entry);
    // updateEntryInternal keeps the old path only when the new one is empty, so whatever the
    // client sent has to be overwritten here.
    update->path = stored->path;
    return updateEntryInternal(update);
}

template<class Base, class EntryT>
Qsm::LockTypeLongHash CatalogServant<Base, EntryT>::getLockedEntries(const Ice::Current& current)
{
    StateLock lock(stateMutex());
    Qsm::LockTypeLongHash locked;
    for (auto it = _locks.cbegin(); it != _locks.cend(); ++it) {
        if (canRead(current, _entries.value(it.key())))
            locked.insert(it.key(), it.value());
    }
    return locked;
}

template<class Base, class EntryT>
Strovex::StringStringMap CatalogServant<Base, EntryT>::getFileStorages(const Ice::Current&)
{
    return fileStorages();
}

// The item comes from itemLocked and not from _entries, so a catalog that has folders can answer
// for them too. An unknown item, an unreadable one and a missing ACL manager all give an empty
// list.
template<class Base, class EntryT>
Strovex::ACLList CatalogServant<Base, EntryT>::getACLsForCatalogItem(long long catalogItemId,
                                                                     const Ice::Current& current)
{
    StateLock lock(stateMutex());
    const auto item = itemLocked(catalogItemId);
    const auto acl = aclManager();
    if (!acl || !canRead(current, item))
        return {};
    // Each list is bounded, not their number.
    const Strovex::ACLList acls = acl->getACLsForTarget(item);
    requireReplyFits(current, acls);
    return acls;
}

// Works in passes: check the right to manage the target, check the added rights, write the lists
// that differ, remove the subjects left out, push the result. An empty aclList therefore removes
// the lists the item has. A call from inside the server has no user and skips the right checks.
template<class Base, class EntryT>
bool CatalogServant<Base, EntryT>::setACLsForCatalogItem(long long catalogItemId, Strovex::ACLList aclList,
                                                         const Ice::Current& current)
{
    // An item's lists come back whole in getACLsForCatalogItem.
    if (!storedFits(current, aclList))
        return false;
    StateLock lock(stateMutex());
    const auto item = itemLocked(catalogItemId);
    const auto acl = aclManager();
    const QString target = targetOf(acl, item);
    if (target.isEmpty())
        return false;
    const auto user = caller(current);
    // A client whose session is already gone is nobody: never the server's own call.
    if (!user && Strovex::isClientCall(current)) {
        qWarning().noquote() << "setACLsForCatalogItem: refused, the caller's session has ended";
        throw Qsm::RightError(QStringLiteral("Permission denied: %1").arg(Strovex::rightManageTarget));
    }
    if (user && !acl->canUserManageTarget(target, user))
        throw Qsm::RightError(QStringLiteral("Permission denied: %1").arg(Strovex::rightManageTarget));
    // Refused whole, before anything is written, when a list grants more than the caller holds.
    for (const auto& entry : aclList) {
        if (!user)
            break;
        const Strovex::AccessControlList before = acl->getACL(target, entry.subject, Ice::emptyCurrent);
        // Only rights the subject does not hold yet are tested. If it has 1 and 2 and the new list
        // says 2 and 3, added is just 3; keeping 2 or dropping 1 is not a grant.
        QList<qint64> added;
        for (qint64 right : entry.rights) {
            if (!before.rights.contains(right))
                added.append(right);
        }
        const QString lacking = acl->firstRightNotGrantable(target, entry.subject, added, user);
        if (!lacking.isEmpty())
            throw Qsm::RightError(QStringLiteral("Permission denied: %1").arg(lacking));
    }

    // The list replaces the item's: subjects left out lose their rights. The framework
    // applies its own rules (hierarchical sets) to each change for a client's call.
    const Ice::Current& asCaller = user ? current : Ice::emptyCurrent;
    bool ok = true;
    QSet<QString> kept;
    for (const auto& entry : aclList) {
        kept.insert(entry.subject);
        if (acl->getACL(target, entry.subject, Ice::emptyCurrent)
            == Strovex::AccessControlList{target, entry.subject, entry.rights, entry.hsetid})
            continue;
        try {
            // ok stands last in the && so that the call is made even after an earlier one gave
            // false.
            ok = acl->_setACL(target, entry.subject, entry.rights, entry.hsetid, user, false, asCaller) && ok;
        } catch (const Strovex::RightError& error) {
            throw Qsm::RightError(error.message);
        }
    }
    for (const auto& existing : acl->getACLsForTarget(item)) {
        if (!kept.contains(existing.subject))
            ok = acl->removeACL(target, existing.subject, asCaller) && ok;
    }
    // The lists are read again, so clients are told what the ACL manager now holds and not what
    // was asked for.
    pushACLs(catalogItemId, item, acl->getACLsForTarget(item));
    return ok;
}

// A repeated id counts once: 5, 5 and 9 add the sizes of entries 5 and 9. Unknown and unreadable
// ids add nothing and raise no error.
template<class Base, class EntryT>
long long CatalogServant<Base, EntryT>::getEntriesSize(Strovex::LongList entriesIds, const Ice::Current& current)
{
    requireIdCount(current, entriesIds.size());
    StateLock lock(stateMutex());
    long long total = 0;
    for (long long id : Strovex::uniqueIds(entriesIds)) {
        const auto entry = _entries.value(id);
        if (canRead(current, entry))
            total += entrySize(entry);
    }
    return total;
}

// In-process use

template<class Base, class EntryT>
typename CatalogServant<Base, EntryT>::EntryPtr CatalogServant<Base, EntryT>::entryCopy(long long id) const
{
    StateLock lock(stateMutex());
    return cloneEntry(_entries.value(id));
}

template<class Base, class EntryT>
long long CatalogServant<Base, EntryT>::addEntryInternal(const EntryPtr& entry, long long folderId)
{
    if (!entry)
        return 0;
    StateLock lock(stateMutex());
    if (!folderExists(folderId))
        return 0;
    auto stored = cloneEntry(entry);
    stored->id = nextId();
    stored->parentID = folderId;
    // A null UUID starts out as used, so it is replaced just like one that clashes with another
    // entry.
    bool uuidUsed = stored->uuid.isNull();
    for (const auto& other : _entries)
        uuidUsed = uuidUsed || other->uuid == stored->uuid;
    if (uuidUsed)
        stored->uuid = QUuid::createUuid();
    stored->creationDate = stored->modificationDate = nowMs();
    stored->hsetid = itemSet(stored->hsetid);
    // Must come after the UUID is settled, as the UUID is part of the path. Only the storage is
    // taken from the incoming path: one in "shared" becomes "shared:/" plus the UUID, and one that
    // names no storage goes to "local".
    stored->path = entryPath(storageOf(stored->path), stored->uuid);
    _entries.insert(stored->id, stored);
    Q_EMIT this->entryAdded(stored->id);
    return stored->id;
}

// Starts from a copy of the given entry and puts back the fields an update may not change, the
// hierarchical set among them. An unknown parent folder is no failure here: the entry stays in its
// old one.
template<class Base, class EntryT>
bool CatalogServant<Base, EntryT>::updateEntryInternal(const EntryPtr& entry)
{
    if (!entry)
        return false;
    StateLock lock(stateMutex());
    const auto stored = _entries.value(entry->id);
    if (!stored)
        return false;
    auto updated = cloneEntry(entry);
    updated->uuid = stored->uuid;
    updated->creationDate = stored->creationDate;
    updated->modificationDate = nowMs();
    if (updated->path.isEmpty())
        updated->path = stored->path;
    updated->hsetid = stored->hsetid;
    if (!folderExists(updated->parentID))
        updated->parentID = stored->parentID;
    _entries.insert(updated->id, updated);
    Q_EMIT this->entryChanged(updated->id);
    return true;
}

// take() removes the entry and hands it back, which dropACLs needs to work out the target. For an
// unknown id it gives null, so a second removal returns false and emits nothing.
template<class Base, class EntryT>
bool CatalogServant<Base, EntryT>::removeEntryInternal(long long id)
{
    StateLock lock(stateMutex());
    const auto stored = _entries.take(id);
    if (!stored)
        return false;
    _locks.remove(id);
    dropACLs(stored);
    Q_EMIT this->entryRemoved(id);
    return true;
}

// NotLocked is never stored, so unlocking an unlocked entry compares equal and stops. Going from
// one lock type to another overwrites the value and emits entryLocked again, with no entryUnlocked
// in between.
template<class Base, class EntryT>
void CatalogServant<Base, EntryT>::setEntryLock(long long id, Qsm::LockType type)
{
    StateLock lock(stateMutex());
    if (!_entries.contains(id) || _locks.value(id, Qsm::LockType::NotLocked) == type)
        return;
    if (type == Qsm::LockType::NotLocked) {
        _locks.remove(id);
        Q_EMIT this->entryUnlocked(id);
    } else {
        _locks.insert(id, type);
        Q_EMIT this->entryLocked(id, type);
    }
}

template<class Base, class EntryT>
Qsm::LockType CatalogServant<Base, EntryT>::lockType(long long id) const
{
    StateLock lock(stateMutex());
    return _locks.value(id, Qsm::LockType::NotLocked);
}

// An id of 0 or below is refused, as 0 is what the add and name lookup methods return for no
// entry.
template<class Base, class EntryT>
void CatalogServant<Base, EntryT>::restoreEntryInternal(const EntryPtr& entry)
{
    if (!entry || entry->id <= 0)
        return;
    StateLock lock(stateMutex());
    _entries.insert(entry->id, cloneEntry(entry));
    // addEntryInternal inserts under nextId(), and an insert under a key in use replaces the value
    // there, so ids restored here must not be handed out again.
    raiseIdBase(entry->id);
}

template<class Base, class EntryT>
QList<long long> CatalogServant<Base, EntryT>::entryIds() const
{
    StateLock lock(stateMutex());
    return _entries.keys();
}

template<class Base, class EntryT>
long long CatalogServant<Base, EntryT>::entryIdByName(const QString& shortName) const
{
    StateLock lock(stateMutex());
    for (const auto& entry : _entries) {
        if (entry->shortName == shortName)
            return entry->id;
    }
    return 0;
}

// jobs is this method's own copy, keyed by entry id. erase() already returns the next position, so
// stepping after it as well would skip a job. Jobs whose entry is gone drop out too.
template<class Base, class EntryT>
Qsm::LongIntMap CatalogServant<Base, EntryT>::readableJobs(const Ice::Current& current, Qsm::LongIntMap jobs) const
{
    StateLock lock(stateMutex());
    for (auto it = jobs.begin(); it != jobs.end();) {
        if (canRead(current, _entries.value(it.key())))
            ++it;
        else
            it = jobs.erase(it);
    }
    return jobs;
}

// The method bodies are visible only here, so another pair of template arguments would not link
// without its own line. Each line instantiates the whole class, so every method has to compile for
// both entry classes.
template class CatalogServant<_Qsm_EntityCatalog, Qsm::EntityEntry>;
template class CatalogServant<_Qsm_TopologyCatalog, Qsm::TopologyEntry>;

} // namespace Standin
