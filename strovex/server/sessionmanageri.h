#pragma once

#include "strovex/slice/sessionManagerServants.h"
#include "strovex/strovex_export.h"

#include <Ice/Current.h>

#include <QHash>
#include <QMultiHash>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>

namespace Strovex {

class User;
class UserManagerI;

// One login session (servant of Strovex::Session; its identity name is the session id).
// It hands its client the master and its description, and removes itself when the
// router destroys it.
//
// A session is bound to the client's connection to the router: the router's connection
// context ("_con.remoteAddress", "_con.remotePort") of the creation request is recorded,
// and a client request only counts as this session's when it carries the same context.
// The router must not forward the client's own context (Glacier2.Client.ForwardContext=0),
// or a client could write those entries itself.
class SessionI : public Session
{
public:
    // apiKeyId: the key of an API-key login, 0 for a password login.
    SessionI(qint64 userId, const std::string& remoteAddress, const std::string& localAddress,
             std::shared_ptr<Glacier2::SessionControlPrx> control, const std::string& remotePort = std::string(),
             qint64 apiKeyId = 0);

    qint64 userId() const { return _userId; }
    qint64 apiKeyId() const { return _apiKeyId; }
    // The text the session logged in with: once the key's text is replaced, it acts no more.
    QString apiKeyText() const { return _apiKeyText; }
    void _setApiKeyText(const QString& text) { _apiKeyText = text; }
    std::shared_ptr<Glacier2::SessionControlPrx> control() const { return _control; }
    std::shared_ptr<SessionPrx> proxy() const { return _proxy; }
    void _setProxy(const std::shared_ptr<SessionPrx>& proxy) { _proxy = proxy; }

    // True when the request came over the connection this session is bound to. A session
    // made in-process (SessionManagerI::addSession) is bound to no connection.
    bool isBoundTo(const Ice::Current& current) const;
    // The router connection ("address\nport") the session is bound to; empty in-process.
    QString connectionKey() const;

    // A check of the user's own current password through this session passed: the next
    // change of his own password through it, within a short while, may go ahead. Taking
    // the proof uses it up.
    void notePasswordProven();
    bool takePasswordProof();

    // Glacier2::Session: the router ends the session (logout, lost or expired client,
    // SessionControl::destroy). A client may end its own session only.
    void destroy(const Ice::Current& current) override;
    // Strovex::Session
    std::shared_ptr<MasterPrx> getMaster(const Ice::Current& current) const override;
    // The caller's own session, or any session for a caller holding the session right.
    SessionInfo getInfo(const Ice::Current& current) const override;
    // To the session's own client only, once: a token of the login gate's account of this
    // login, for its next login.
    std::string takeLoginToken(const Ice::Current& current) override;
    // The login gate's account this session logged in to (LoginCheckI::routerAccount).
    void _setGateAccount(const std::string& account) { _gateAccount = account; }

private:
    QString _remoteAddress;
    QString _localAddress;
    qint64 _userId;
    qint64 _creationTime;
    std::shared_ptr<Glacier2::SessionControlPrx> _control;
    std::shared_ptr<SessionPrx> _proxy;
    QString _remotePort;
    qint64 _apiKeyId;
    QString _apiKeyText;
    // Monotonic milliseconds of the last passed own-password check; 0: none to use.
    std::atomic<qint64> _passwordProvenAt{0};
    std::string _gateAccount;
    std::atomic<bool> _tokenTaken{false};
};

// The master's Glacier2 session manager (identity "SessionManager"): creates the
// sessions the router asks for, names the user behind any call, lists sessions,
// disconnects users, and ends the sessions of users that are disabled or deleted and of
// API keys that are deleted.
//
// The caller of a request through the router is the session bound to the router
// connection that the router's own context names; the client's "auth" entry never
// reaches the master then, and a request that carries one next to the router's context
// shows a router that forwards client contexts: it is refused. Requests without the
// router's context (in-process, tests) name their session with "auth", and count only
// for sessions bound to no connection. Session ids (the "auth" values) reach only callers
// holding the session right: sessionCreated and sessionDestroyed are pushed to them only.
//
// It serves on the master's public adapter (clients) and on its router-facing adapter
// (the router's `create`); `create` arriving anywhere else is refused.
//
// Threads: Slice calls on Ice's threads; the user manager's signals reach it in its own
// (the application) thread. The session tables are guarded by one reader-writer lock;
// no remote call is made while it is held. `sessionCreated` and `sessionDestroyed` are
// emitted with that lock held for writing, so that they follow the tables' order: their
// pushes only queue one-way sends, and any other receiver must connect queued, since a
// direct slot that calls back into this object would deadlock.
class STROVEX_EXPORT SessionManagerI : public _Strovex_SessionManager
{
    Q_OBJECT

public:
    static void create(std::shared_ptr<UserManagerI> userManager);
    static std::shared_ptr<SessionManagerI> instance();
    static void _clearInstance();
    explicit SessionManagerI(std::shared_ptr<UserManagerI> userManager);
    ~SessionManagerI() override;

    Ice::Identity getIdentity() const { return _identity; }

    // Glacier2::SessionManager
    std::shared_ptr<Glacier2::SessionPrx> create(std::string userId,
                                                 std::shared_ptr<Glacier2::SessionControlPrx> control,
                                                 const Ice::Current& current) override;
    // Strovex::SessionManager
    void disconnectUser(long long userId, const Ice::Current& current = Ice::emptyCurrent) override;
    SessionList getSessions(const Ice::Current& current) const override;
    std::shared_ptr<SessionPrx> getSession(std::string sessionId, const Ice::Current& current) const override;

    // The user of the calling session, as stored on the server; null without one.
    std::shared_ptr<User> currentUser(const Ice::Current& current) const;
    // The id of the calling session (see the class comment), empty without one.
    QString callerSessionId(const Ice::Current& current) const;
    // True when the caller's user holds the session right (sees every session).
    bool mayManageSessions(const Ice::Current& current) const;
    // False for the server's own calls: made in-process (empty Ice::Current) or arriving
    // on the router-facing adapter, which clients cannot reach. True for every other
    // call, through the router or not.
    bool isClientCall(const Ice::Current& current) const;

    std::shared_ptr<SessionI> session(const QString& sessionId) const;
    qint64 userFromSessionId(const QString& sessionId) const;
    // True while the user has a session.
    bool isLoggedIn(qint64 userId) const;
    // Records a session made in-process: no servant, and bound to no connection, so any
    // request naming it counts as its own. Never made from a request's data.
    void addSession(const QString& sessionId, qint64 userId);
    // Forgets one session; SessionI::destroy calls it.
    void removeSession(qint64 userId, const QString& sessionId);

    // Ends every session opened with the API key.
    void _disconnectApiKey(qint64 keyId);
    // Ends every session of the user, password and API-key logins alike (the user was
    // disabled or deleted).
    void _endUserSessions(qint64 userId);

protected:
    bool _maySubscribe(const std::string& signal, const Ice::Current& current) const override;

private:
    // Asks the router to end each session; a session whose router call fails is ended
    // here, and the others are still ended.
    void _endSessions(const QList<std::shared_ptr<SessionI>>& sessions, const QStringList& ids);
    void _forget(const QString& sessionId, const std::shared_ptr<SessionI>& session);
    // Whether the session's user is stored and enabled and its key, if any, still stored.
    bool _stillActs(const std::shared_ptr<SessionI>& session) const;

    mutable std::shared_mutex _sessionLock;
    QHash<QString, std::shared_ptr<SessionI>> _sessions;
    // SessionI::connectionKey() -> session id, for sessions made by the router.
    QHash<QString, QString> _connectionSessions;
    QMultiHash<qint64, QString> _userSessions;
    QMultiHash<qint64, QString> _apiKeySessions;
    std::shared_ptr<UserManagerI> _userManager;
    Ice::Identity _identity;
    // Lets late router replies find the manager while it lives.
    std::shared_ptr<SessionManagerI*> _self = std::make_shared<SessionManagerI*>(this);
};

// The caller of a servant operation: the current user of the master's session manager.
STROVEX_EXPORT std::shared_ptr<User> callerOf(const Ice::Current& current);
// See SessionManagerI::isClientCall.
STROVEX_EXPORT bool isClientCall(const Ice::Current& current);
// The session a signal subscription or a file transfer is recorded under
// (QRimeObject::SessionResolver): for a call on the master's public or transfer adapter the
// caller's validated session, or nothing when it has none; for any other call its "auth"
// entry, if any.
std::optional<std::string> subscriberSession(const Ice::Current& current);

} // namespace Strovex
