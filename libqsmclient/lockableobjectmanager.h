#pragma once
// Locks and unlocks the GUI's lockable objects from the current user's rights.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

#include <memory>

namespace QsmClient {

class LockableObjectManagerPrivate;

// Created by the session when its loading completes, with the session as parent.
// `aclManager` may be null (its loading task failed).
class LockableObjectManager : public QObject
{
    Q_OBJECT

public:
    LockableObjectManager(std::shared_ptr<Strovex::User> user, ACLManager* aclManager, QObject* parent);
    ~LockableObjectManager() override;

    std::shared_ptr<Strovex::User> user() const;
    ACLManager* aclManager() const;

private:
    LockableObjectManagerPrivate* d;
};

} // namespace QsmClient
