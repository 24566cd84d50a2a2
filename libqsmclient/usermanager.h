#pragma once
// The client's cache of users, groups, API keys and sessions.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

#include <memory>

namespace QsmClient {

class UserManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// master's session list; `loaded()` comes once, also on failure or abort.
class UserManager : public QObject
{
    Q_OBJECT

public:
    explicit UserManager(QObject* parent);
    ~UserManager() override;

    void _load(UserManagerHandle userManager, std::shared_ptr<Strovex::AuthManagerPrx> authManager,
               SessionManagerHandle sessionManager);

Q_SIGNALS:
    void loaded();

private:
    UserManagerPrivate* d;
};

} // namespace QsmClient
