#include "strovex/server/usermanageri.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/sqluserstorage.h"

#include <mutex>

namespace Strovex {

namespace {

std::mutex userManagerInstanceMutex;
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

bool UserManagerI::reload()
{
    if (!_storage->reload())
        return false;
    QList<qint64> removedUsers, keptUsers, addedUsers, removedGroups, keptGroups, addedGroups, removedKeys, keptKeys,
        addedKeys;
    _storage->checkReload(removedUsers, keptUsers, addedUsers, removedGroups, keptGroups, addedGroups, removedKeys,
                          keptKeys, addedKeys);
    for (qint64 id : qAsConst(addedUsers))
        Q_EMIT userAdded(id);
    for (qint64 id : qAsConst(removedUsers))
        Q_EMIT userRemoved(id);
    for (qint64 id : qAsConst(keptUsers))
        Q_EMIT userChanged(id);
    for (qint64 id : qAsConst(addedGroups))
        Q_EMIT groupAdded(id);
    for (qint64 id : qAsConst(removedGroups))
        Q_EMIT groupRemoved(id);
    for (qint64 id : qAsConst(keptGroups))
        Q_EMIT groupChanged(id);
    for (qint64 id : qAsConst(addedKeys))
        Q_EMIT apiKeyAdded(id);
    for (qint64 id : qAsConst(removedKeys))
        Q_EMIT apiKeyRemoved(id);
    for (qint64 id : qAsConst(keptKeys))
        Q_EMIT apiKeyChanged(id);
    return true;
}

qint64 UserManagerI::getUserIdFromName(const QString& name) const { return _storage->getUserIdFromName(name); }

std::shared_ptr<ApiKey> UserManagerI::getKeyObjectFromKey(const QString& key) const
{
    return _storage->getKeyObjectFromKey(key);
}

QList<long long> UserManagerI::getUserDescendantGroups(const std::shared_ptr<User>& user) const
{
    return _storage->getUserDescendantGroups(user);
}

bool UserManagerI::_userExists(const QString& name) const { return _storage->getUserIdFromName(name) != 0; }

// A record the caller may not read is answered as an unknown id.
std::shared_ptr<User> UserManagerI::getUser(long long id, const Ice::Current& current) const
{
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
