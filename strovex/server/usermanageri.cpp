/*
 * Keeps the process's single user manager and answers look-ups by delegating to the storage it
 * owns. A reload rereads the storage, takes the difference from the previous contents and turns
 * each id into a signal handed to HeldPushes. Look-ups with an Ice::Current test the caller's
 * rights for client calls, while the others go straight to the storage. The name check compares
 * skeletons of the stored names and throws when a new name would be confused with an existing one.
 */
#include "strovex/server/usermanageri.h"

#include "strovex/server/accountnames.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/heldpushes.h"
#include "strovex/server/masteri.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/sqluserstorage.h"

#include <mutex>

namespace Strovex {

namespace {

std::mutex userManagerInstanceMutex;
// Read and replaced only under the mutex above. Callers of instance() get their own reference, so
// a servant in use outlives _clearInstance().
std::shared_ptr<UserManagerI> userManagerInstance;

} // namespace

void UserManagerI::create(SqlUserStorage* storage)
{
    {
        std::lock_guard<std::mutex> lock(userManagerInstanceMutex);
        if (userManagerInstance)
            return;
        userManagerInstance = std::make_shared<UserManagerI>(storage);
    }
    // Done after the lock is released: the mutex is not recursive, so a registration that called
    // instance() under it would deadlock.
    if (const auto master = MasterI::instance())
        master->registerUserManager();
}

std::shared_ptr<UserManagerI> UserManagerI::instance()
{
    std::lock_guard<std::mutex> lock(userManagerInstanceMutex);
    return userManagerInstance;
}

void UserManagerI::_clearInstance()
{
    std::lock_guard<std::mutex> lock(userManagerInstanceMutex);
    userManagerInstance.reset();
}

UserManagerI::UserManagerI(SqlUserStorage* storage)
    : _storage(storage)
    , _identity(Ice::stringToIdentity("userManager"))
{}

UserManagerI::~UserManagerI() { delete _storage; }

bool UserManagerI::reload(bool keptOnlyIfChanged)
{
    // A failed reload leaves the previous contents in place, so there is nothing to announce.
    if (!_storage->reload())
        return false;
    QList<qint64> removedUsers, keptUsers, addedUsers, removedGroups, keptGroups, addedGroups, removedKeys, keptKeys,
        addedKeys;
    // With users 1 and 2 before and 2 and 3 after, 3 is announced as added, 1 as removed and 2 as
    // changed; keptOnlyIfChanged drops 2 if its record reads the same.
    _storage->checkReload(removedUsers, keptUsers, addedUsers, removedGroups, keptGroups, addedGroups, removedKeys,
                          keptKeys, addedKeys, keptOnlyIfChanged);
    for (qint64 id : qAsConst(addedUsers))
        _announce(&_Strovex_UserManager::userAdded, userTarget(id), id);
    for (qint64 id : qAsConst(removedUsers))
        _announce(&_Strovex_UserManager::userRemoved, userTarget(id), id);
    for (qint64 id : qAsConst(keptUsers))
        _announce(&_Strovex_UserManager::userChanged, userTarget(id), id);
    for (qint64 id : qAsConst(addedGroups))
        _announce(&_Strovex_UserManager::groupAdded, groupTarget(id), id);
    for (qint64 id : qAsConst(removedGroups))
        _announce(&_Strovex_UserManager::groupRemoved, groupTarget(id), id);
    for (qint64 id : qAsConst(keptGroups))
        _announce(&_Strovex_UserManager::groupChanged, groupTarget(id), id);
    for (qint64 id : qAsConst(addedKeys))
        _announce(&_Strovex_UserManager::apiKeyAdded, apiKeyTarget(id), id);
    for (qint64 id : qAsConst(removedKeys))
        _announce(&_Strovex_UserManager::apiKeyRemoved, apiKeyTarget(id), id);
    for (qint64 id : qAsConst(keptKeys))
        _announce(&_Strovex_UserManager::apiKeyChanged, apiKeyTarget(id), id);
    return true;
}

void UserManagerI::_announce(void (_Strovex_UserManager::*signal)(Ice::Long), const QString& about, long long id)
{
    // The id and the member pointer are captured by value because the push may run after this call
    // has returned.
    HeldPushes::push({about}, [this, signal, id] { (this->*signal)(id); });
}

qint64 UserManagerI::getUserIdFromName(const QString& name) const { return _storage->getUserIdFromName(name); }

std::shared_ptr<ApiKey> UserManagerI::getKeyObjectFromKey(const QString& key) const
{
    // This is the stored object, so writing to it would alter the store outside its locks and
    // without the database.
    return _storage->getKeyObjectFromKey(key);
}

QList<long long> UserManagerI::getUserDescendantGroups(const std::shared_ptr<User>& user) const
{
    // qint64 is long long, so the list passes through without conversion.
    return _storage->getUserDescendantGroups(user);
}

bool UserManagerI::_userExists(const QString& name) const { return _storage->getUserIdFromName(name) != 0; }

// With account 7 stored as "Anna", the name "anna" yields "Anna", but nothing when `except` is 7,
// which lets an account keep or recase its own name. Every call computes a skeleton per stored
// account.
QString UserManagerI::_lookalikeOf(const QString& name, long long except) const
{
    const QString skeleton = accountNameSkeleton(name);
    for (qint64 id : _storage->getUsers()) {
        if (id == except)
            continue;
        const auto user = _storage->getUser(id);
        // The ids and the records are read under separate locks, so a user deleted in between
        // comes back null.
        if (user && accountNameSkeleton(user->name) == skeleton)
            return user->name;
    }
    return QString();
}

void UserManagerI::_refuseLookalike(const QString& name, long long except, const char* operation) const
{
    const QString existing = _lookalikeOf(name, except);
    if (existing.isEmpty())
        return;
    // The multi-argument arg() substitutes in one pass, so a name containing "%2" is not expanded
    // again.
    qCWarning(usersLogCat).noquote() << tr("%1: the name %2 reads as the existing account %3")
                                            .arg(QLatin1String(operation), name, existing);
    throw Error(tr("The name \"%1\" reads as the existing account \"%2\" (it differs only by case, spaces, "
                   "invisible characters or look-alike letters); choose another name.")
                    .arg(name, existing));
}

// A record the caller may not read is answered as an unknown id.
std::shared_ptr<User> UserManagerI::getUser(long long id, const Ice::Current& current) const
{
    // In-process calls skip the rights test.
    if (isClientCall(current) && !mayReadUser(callerOf(current), id))
        return nullptr;
    return _storage->getUser(id);
}

std::shared_ptr<Group> UserManagerI::getGroup(long long id, const Ice::Current& current) const
{
    if (isClientCall(current) && !mayReadGroup(callerOf(current), id))
        return nullptr;
    return _storage->getGroup(id);
}

} // namespace Strovex

#include "moc_usermanageri.cpp"
