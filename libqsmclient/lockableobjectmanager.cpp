/*
 * Keeps the user and the ACL manager given at construction and hands them out again, sharing the
 * user and merely watching the manager.
 */
#include "libqsmclient/lockableobjectmanager.h"

#include "libqsmclient/aclmanager.h"

#include <QPointer>

namespace QsmClient {

class LockableObjectManagerPrivate
{
public:
    virtual ~LockableObjectManagerPrivate() = default;

    std::shared_ptr<Strovex::User> user;
    // Not owned: once the manager is deleted, aclManager() returns null, so callers check it at
    // each use.
    QPointer<ACLManager> aclManager;
};

LockableObjectManager::LockableObjectManager(std::shared_ptr<Strovex::User> user, ACLManager* aclManager,
                                             QObject* parent)
    : QObject(parent)
    , d(new LockableObjectManagerPrivate)
{
    d->user = std::move(user);
    d->aclManager = aclManager;
}

LockableObjectManager::~LockableObjectManager()
{
    delete d;
}

std::shared_ptr<Strovex::User> LockableObjectManager::user() const
{
    return d->user;
}

ACLManager* LockableObjectManager::aclManager() const
{
    return d->aclManager;
}

} // namespace QsmClient
