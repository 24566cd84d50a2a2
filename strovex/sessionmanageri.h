#pragma once

#include <Ice/Current.h>

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <shared_mutex>

namespace Strovex {

class User;
class UserManagerI;

// The session side that the user and access-control servants rely on: which user is
// behind a call, and whether a call is the server's own. The Glacier2 session manager
// servant builds on it (sessions are recorded with addSession and forgotten with
// removeSession).
//
// Threads: any; one reader-writer lock guards the session table.
class SessionManagerI : public QObject
{
    Q_OBJECT

public:
    static void create(std::shared_ptr<UserManagerI> userManager);
    static std::shared_ptr<SessionManagerI> instance();
    static void _clearInstance();
    explicit SessionManagerI(std::shared_ptr<UserManagerI> userManager);
    ~SessionManagerI() override;

    Ice::Identity getIdentity() const { return _identity; }

    // The user of the calling session (request-context entry "auth" naming a live
    // session), as stored on the server; null otherwise.
    std::shared_ptr<User> currentUser(const Ice::Current& current) const;
    // True for every call that came in over Ice (through the router or not); false only
    // for the server's own calls, made with an empty Ice::Current.
    bool isClientCall(const Ice::Current& current) const;

    void addSession(const QString& sessionId, qint64 userId);
    void removeSession(qint64 userId, const QString& sessionId);
    qint64 userFromSessionId(const QString& sessionId) const;

private:
    mutable std::shared_mutex _sessionLock;
    QHash<QString, qint64> _sessionUsers;
    std::shared_ptr<UserManagerI> _userManager;
    Ice::Identity _identity;
};

// The caller of a servant operation: the current user of the master's session manager.
std::shared_ptr<User> callerOf(const Ice::Current& current);
// See SessionManagerI::isClientCall.
bool isClientCall(const Ice::Current& current);

} // namespace Strovex
