#include "strovex/server/sessionmanageri.h"
#include "strovex/server/callerlog.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/icecurrent.h"
#include "strovex/server/logingate.h"
#include "strovex/server/masteri.h"
#include "strovex/server/requestlimits.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"
#include "strovex/slice/acltarget.h"

#include "rimefold/requestorder.h"

#include <QDateTime>
#include <QDeadlineTimer>

#include <algorithm>
#include <mutex>

namespace Strovex {

namespace {

std::mutex sessionManagerInstanceMutex;
std::shared_ptr<SessionManagerI> sessionManagerInstance;

const char* const remoteAddressKey = "_con.remoteAddress";
const char* const remotePortKey = "_con.remotePort";
// How long the router may take to end a session before the master forgets it alone.
constexpr int endSessionTimeoutMs = 5000;
// How long a passed own-password check stands for the change that follows it.
constexpr qint64 passwordProofMs = 120000;

// The local address of the connection a request came in on; a connection that closed
// meanwhile gives none, and the session is created all the same.
std::string localAddressOf(const Ice::Current& current)
{
    const auto ip = ipConnectionInfo(current);
    return ip ? ip->localAddress : std::string();
}

} // namespace

SessionI::SessionI(qint64 userId, const std::string& remoteAddress, const std::string& localAddress,
                   std::shared_ptr<Glacier2::SessionControlPrx> control, const std::string& remotePort, qint64 apiKeyId)
    : _remoteAddress(QString::fromStdString(remoteAddress))
    , _localAddress(QString::fromStdString(localAddress))
    , _userId(userId)
    , _creationTime(QDateTime::currentDateTime().toMSecsSinceEpoch())
    , _control(std::move(control))
    , _remotePort(QString::fromStdString(remotePort))
    , _apiKeyId(apiKeyId)
{}

bool SessionI::isBoundTo(const Ice::Current& current) const
{
    // Made in-process (addSession): the server's own, tied to no connection.
    if (_remoteAddress.isEmpty() && _remotePort.isEmpty())
        return true;
    const auto master = MasterI::instance();
    if (master && !master->fromRouter(current))
        return false;
    return contextValue(current, remoteAddressKey) == _remoteAddress
        && contextValue(current, remotePortKey) == _remotePort;
}

QString SessionI::connectionKey() const
{
    if (_remoteAddress.isEmpty() && _remotePort.isEmpty())
        return QString();
    return _remoteAddress + QLatin1Char('\n') + _remotePort;
}

void SessionI::notePasswordProven()
{
    // Never 0, which means none.
    _passwordProvenAt = std::max<qint64>(1, QDeadlineTimer::current().deadline());
}

bool SessionI::takePasswordProof()
{
    const qint64 provenAt = _passwordProvenAt.exchange(0);
    return provenAt != 0 && QDeadlineTimer::current().deadline() - provenAt <= passwordProofMs;
}

void SessionI::destroy(const Ice::Current& current)
{
    const QString id = QString::fromStdString(current.id.name);
    const auto master = MasterI::instance();
    const auto manager = master ? master->sessionManager() : nullptr;
    // The router's own call carries the connection context of this session's client; a
    // client reaching another session's object through the router does not.
    if (manager && manager->isClientCall(current) && !isBoundTo(current)) {
        qCWarning(sessionLogCat).noquote()
            << QObject::tr("Refused to end session %1 for a request from another connection (%2:%3)")
                   .arg(id, contextValue(current, remoteAddressKey), contextValue(current, remotePortKey));
        return;
    }
    if (master && master->userManager()) {
        if (const auto user = master->userManager()->getUser(_userId, Ice::Current()))
            qCDebug(sessionLogCat).noquote() << QObject::tr("Session %1 destroyed for user %2").arg(id, user->name);
    }
    if (manager)
        manager->removeSession(_userId, id);
    try {
        current.adapter->remove(current.id);
    } catch (const Ice::NotRegisteredException&) {
        // Ended by the master already.
    }
}

std::shared_ptr<MasterPrx> SessionI::getMaster(const Ice::Current& current) const
{
    const auto master = MasterI::instance();
    return master ? master->proxy() : nullptr;
}

SessionInfo SessionI::getInfo(const Ice::Current& current) const
{
    const auto master = MasterI::instance();
    const auto manager = master ? master->sessionManager() : nullptr;
    // Another session's address and port are what a forged request would need.
    if (manager && manager->isClientCall(current)
        && manager->callerSessionId(current) != QString::fromStdString(current.id.name)
        && !manager->mayManageSessions(current)) {
        qCWarning(sessionLogCat).noquote()
            << QObject::tr("Refused the description of session %1 to a request from another session (%2:%3)")
                   .arg(QString::fromStdString(current.id.name), contextValue(current, remoteAddressKey),
                        contextValue(current, remotePortKey));
        throw Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation);
    }
    return SessionInfo{_remoteAddress, _localAddress, _userId, _creationTime};
}

std::string SessionI::takeLoginToken(const Ice::Current& current)
{
    const auto master = MasterI::instance();
    const auto manager = master ? master->sessionManager() : nullptr;
    const auto gate = master ? master->loginGate() : nullptr;
    // Only the client of this session's own connection: the token lets its next login go
    // first, which no other caller may take from it.
    if (!manager || !manager->isClientCall(current) || !isBoundTo(current)
        || manager->callerSessionId(current) != QString::fromStdString(current.id.name))
        throw Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation);
    if (!gate || _gateAccount.empty() || _tokenTaken.exchange(true))
        return std::string();
    // An API key's token counts for its owner: his keys share one account's precedence.
    return gate->issueToken(_gateAccount, "owner:" + std::to_string(_userId));
}

void SessionManagerI::create(std::shared_ptr<UserManagerI> userManager)
{
    {
        std::lock_guard<std::mutex> lock(sessionManagerInstanceMutex);
        if (sessionManagerInstance)
            return;
        sessionManagerInstance = std::make_shared<SessionManagerI>(std::move(userManager));
    }
    if (const auto master = MasterI::instance())
        master->registerSessionManager();
}

std::shared_ptr<SessionManagerI> SessionManagerI::instance()
{
    std::lock_guard<std::mutex> lock(sessionManagerInstanceMutex);
    return sessionManagerInstance;
}

void SessionManagerI::_clearInstance()
{
    std::lock_guard<std::mutex> lock(sessionManagerInstanceMutex);
    sessionManagerInstance.reset();
}

SessionManagerI::SessionManagerI(std::shared_ptr<UserManagerI> userManager)
    : _userManager(std::move(userManager))
    , _identity(Ice::stringToIdentity("SessionManager"))
{
    if (!_userManager)
        return;
    // A disabled or deleted user loses every session, its API-key sessions included; a
    // deleted key loses the sessions opened with it.
    QObject::connect(_userManager.get(), &UserManagerI::userDisabled, this,
                     [this](long long id) { _endUserSessions(id); });
    QObject::connect(_userManager.get(),
                     static_cast<void (_Strovex_UserManager::*)(Ice::Long)>(&_Strovex_UserManager::userRemoved), this,
                     [this](Ice::Long id) { _endUserSessions(id); });
    QObject::connect(_userManager.get(),
                     static_cast<void (_Strovex_UserManager::*)(Ice::Long)>(&_Strovex_UserManager::apiKeyRemoved), this,
                     [this](Ice::Long id) { _disconnectApiKey(id); });
    QObject::connect(_userManager.get(), &UserManagerI::apiKeyTextReplaced, this,
                     [this](long long id) { _disconnectApiKey(id); });
}

SessionManagerI::~SessionManagerI() = default;

bool SessionManagerI::isClientCall(const Ice::Current& current) const
{
    if (!current.adapter)
        return false;
    const auto master = MasterI::instance();
    return !(master && master->routerAdapter() && current.adapter == master->routerAdapter());
}

std::shared_ptr<Glacier2::SessionPrx> SessionManagerI::create(std::string userId,
                                                              std::shared_ptr<Glacier2::SessionControlPrx> control,
                                                              const Ice::Current& current)
{
    const auto master = MasterI::instance();
    if (!master || isClientCall(current) || !master->fromRouter(current)) {
        qCWarning(sessionLogCat) << "Refused a session creation that did not come from the router.";
        throw Glacier2::CannotCreateSessionException("Sessions are created by the router only");
    }
    const std::string remoteAddress = contextValue(current, remoteAddressKey).toStdString();
    const std::string remotePort = contextValue(current, remotePortKey).toStdString();
    if (remoteAddress.empty() || remotePort.empty()) {
        // Without it no request could be tied to its session's connection.
        qCCritical(sessionLogCat) << "The router adds no connection context to its requests: set "
                                     "Glacier2.AddConnectionContext=1 in its configuration.";
        throw Glacier2::CannotCreateSessionException("The router adds no connection context");
    }

    const bool isApiKey = current.ctx.count("isApiKey") > 0;
    const QString login = QString::fromStdString(userId);
    qint64 user = 0;
    qint64 keyId = 0;
    QString keyText;
    if (isApiKey) {
        if (const auto key = _userManager->getKeyObjectFromKey(login)) {
            user = key->userId;
            keyId = key->id;
            keyText = key->key;
        }
    } else {
        user = _userManager->getUserIdFromName(login);
    }
    if (user == 0) {
        if (isApiKey)
            qCWarning(sessionLogCat) << "user"
                                     << "(API key)"
                                     << "doesn't exist";
        else
            qCWarning(sessionLogCat) << "user" << login << "doesn't exist";
        throw Glacier2::CannotCreateSessionException("Invalid user");
    }

    auto session = std::make_shared<SessionI>(user, remoteAddress, localAddressOf(current), control, remotePort, keyId);
    session->_setGateAccount(LoginCheckI::routerAccount(userId, isApiKey));
    session->_setApiKeyText(keyText);
    // Clients use their session's proxy (getMaster, getInfo): it lives on the public
    // adapter, not on the router-facing one the request came in on.
    const auto proxy = Ice::uncheckedCast<SessionPrx>(
        Rimefold::addOrderedWithUUID(master->adapter(), namingCallers(master->_sessionServant(session))));
    session->_setProxy(proxy);
    const QString id = QString::fromStdString(proxy->ice_getIdentity().name);
    qCDebug(sessionLogCat).noquote() << QObject::tr("Session %1 created for user %2 from %3:%4")
                                            .arg(id, isApiKey ? QString::number(keyId) : login,
                                                 QString::fromStdString(remoteAddress),
                                                 QString::fromStdString(remotePort));
    // Each session may hold its own subscriptions: the cap bounds them all.
    const int maxSessions = requestLimits().maxSessionsPerUser;
    {
        std::unique_lock<std::shared_mutex> lock(_sessionLock);
        int held = 0;
        for (const auto& other : qAsConst(_sessions))
            held += other->userId() == user ? 1 : 0;
        if (held >= maxSessions) {
            lock.unlock();
            master->adapter()->remove(proxy->ice_getIdentity());
            qCWarning(sessionLogCat).noquote()
                << QObject::tr("Refused a session for user %1: it holds %2 sessions already")
                       .arg(isApiKey ? QStringLiteral("(API key)") : login)
                       .arg(held);
            throw Glacier2::CannotCreateSessionException(
                QObject::tr("Too many sessions for this account (at most %1)").arg(maxSessions).toStdString());
        }
        _sessions.insert(id, session);
        _connectionSessions.insert(session->connectionKey(), id);
        if (isApiKey)
            _apiKeySessions.insert(keyId, id);
        else
            _userSessions.insert(user, id);
        Q_EMIT sessionCreated(id);
    }
    return proxy;
}

std::shared_ptr<SessionI> SessionManagerI::session(const QString& sessionId) const
{
    std::shared_lock<std::shared_mutex> lock(_sessionLock);
    return _sessions.value(sessionId);
}

qint64 SessionManagerI::userFromSessionId(const QString& sessionId) const
{
    const auto found = session(sessionId);
    return found ? found->userId() : 0;
}

bool SessionManagerI::isLoggedIn(qint64 userId) const
{
    std::shared_lock<std::shared_mutex> lock(_sessionLock);
    return _userSessions.contains(userId);
}

QString SessionManagerI::callerSessionId(const Ice::Current& current) const
{
    const auto address = current.ctx.find(remoteAddressKey);
    const auto port = current.ctx.find(remotePortKey);
    const auto auth = current.ctx.find("auth");
    if (address != current.ctx.end() || port != current.ctx.end()) {
        if (address == current.ctx.end() || port == current.ctx.end())
            return QString();
        const auto master = MasterI::instance();
        if (master && !master->fromRouter(current)) {
            // Anyone may write these entries; only the router's certificate vouches for them.
            qCWarning(sessionLogCat) << "Refused a request with connection entries that did not come from the router.";
            return QString();
        }
        if (auth != current.ctx.end() && isClientCall(current)) {
            // The router passed on what the client wrote, so its own entries prove nothing.
            qCCritical(sessionLogCat) << "Refused a request whose router forwards the client's context: set "
                                         "Glacier2.Client.ForwardContext=0 in the router's configuration.";
            return QString();
        }
        const QString key = QString::fromStdString(address->second) + QLatin1Char('\n')
            + QString::fromStdString(port->second);
        QString id;
        {
            std::shared_lock<std::shared_mutex> lock(_sessionLock);
            id = _connectionSessions.value(key);
        }
        return _stillActs(session(id)) ? id : QString();
    }
    if (auth == current.ctx.end())
        return QString();
    const QString id = QString::fromStdString(auth->second);
    const auto found = session(id);
    if (!found)
        return QString();
    // Without the router's context only the server itself, or a session bound to no
    // connection, may be named.
    if (isClientCall(current) && !found->connectionKey().isEmpty()) {
        qCWarning(sessionLogCat).noquote()
            << QObject::tr("Refused session %1 for a request that did not come over its connection").arg(id);
        return QString();
    }
    return _stillActs(found) ? id : QString();
}

// Checked at each request, not left to the session's end, which follows the change
// later: a disabled or deleted user, or a deleted key or one whose text was replaced,
// does nothing more from the moment the change is answered.
bool SessionManagerI::_stillActs(const std::shared_ptr<SessionI>& session) const
{
    if (!session || !_userManager)
        return false;
    const auto user = _userManager->storage()->getUser(session->userId());
    if (!user || !user->isEnabled)
        return false;
    if (!session->apiKeyId())
        return true;
    const auto key = _userManager->storage()->getApiKey(session->apiKeyId());
    return key && key->key == session->apiKeyText();
}

std::shared_ptr<User> SessionManagerI::currentUser(const Ice::Current& current) const
{
    try {
        if (!_userManager)
            return nullptr;
        const auto found = session(callerSessionId(current));
        if (!found)
            return nullptr;
        return _userManager->getUser(found->userId(), Ice::Current());
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool SessionManagerI::mayManageSessions(const Ice::Current& current) const
{
    const auto caller = currentUser(current);
    if (!caller)
        return false;
    const auto master = MasterI::instance();
    const auto acl = master ? master->aclManager() : nullptr;
    return acl && acl->testRightForObject(caller, caller, rightUserSession);
}

bool SessionManagerI::_maySubscribe(const std::string& signal, const Ice::Current& current) const
{
    // Their arguments are session ids: what a caller needs to pose as that session.
    const bool namesSessions = signal.rfind("sessionCreated", 0) == 0 || signal.rfind("sessionDestroyed", 0) == 0;
    return !namesSessions || !isClientCall(current) || mayManageSessions(current);
}

std::shared_ptr<SessionPrx> SessionManagerI::getSession(std::string sessionId, const Ice::Current& current) const
{
    const auto caller = currentUser(current);
    const auto found = session(QString::fromStdString(sessionId));
    if (!found)
        return nullptr;
    if (caller) {
        const auto master = MasterI::instance();
        const auto acl = master ? master->aclManager() : nullptr;
        if (!acl || !acl->testRightForObject(caller, caller, rightUserSession))
            return nullptr;
    } else if (isClientCall(current)) {
        return nullptr;
    }
    return found->proxy();
}

SessionList SessionManagerI::getSessions(const Ice::Current& current) const
{
    SessionList result;
    const auto caller = currentUser(current);
    if (!caller)
        return result;
    const auto master = MasterI::instance();
    const auto acl = master ? master->aclManager() : nullptr;
    // The test does not depend on the session: every session or none.
    if (!acl || !acl->testRightForObject(caller, caller, rightUserSession))
        return result;
    std::shared_lock<std::shared_mutex> lock(_sessionLock);
    for (const auto& session : _sessions) {
        if (session->proxy())
            result.append(session->proxy());
    }
    return result;
}

void SessionManagerI::disconnectUser(long long userId, const Ice::Current& current)
{
    const bool client = isClientCall(current);
    const auto caller = currentUser(current);
    const QString callerSession = caller ? callerSessionId(current) : QString();
    qCDebug(sessionLogCat) << "disconnectUser" << userId;

    if (client && !caller) {
        qCWarning(sessionLogCat).noquote() << QObject::tr("disconnectUser: permission denied");
        return;
    }
    if (caller) {
        const auto visible = _userManager->getUsers(current);
        const auto user = visible.contains(userId) ? _userManager->getUser(userId, Ice::Current()) : nullptr;
        if (!user) {
            qCWarning(sessionLogCat).noquote()
                << QObject::tr("Trying to disconnect unknown user with Id '%1'.").arg(userId);
            return;
        }
        const auto master = MasterI::instance();
        const auto acl = master ? master->aclManager() : nullptr;
        if (!acl || !acl->testRightForObject(user, caller, rightUserDisconnect)) {
            qCWarning(sessionLogCat).noquote() << QObject::tr("disconnectUser: permission denied");
            return;
        }
        // Ending an account's sessions acts on its identity, as disabling it does: it needs
        // all the account holds. So the last administrator's are ended only by himself.
        const QString lacking = acl->firstHeldRightNotGrantable(user, caller);
        if (!lacking.isEmpty()) {
            qCWarning(sessionLogCat).noquote()
                << QObject::tr("disconnectUser: user %1 holds %2, which the current user does not: refused")
                       .arg(userId)
                       .arg(lacking);
            return;
        }
        if (caller->id != userId && acl->administrators() == QList<long long>{userId}) {
            qCWarning(sessionLogCat).noquote()
                << QObject::tr("disconnectUser: user %1 is the last account that holds every right: only he ends "
                               "his sessions")
                       .arg(userId);
            return;
        }
    }

    QList<std::shared_ptr<SessionI>> sessions;
    QStringList ids;
    {
        std::shared_lock<std::shared_mutex> lock(_sessionLock);
        const auto userSessions = _userSessions.values(userId);
        for (const QString& id : userSessions) {
            if (id == callerSession)
                continue;
            if (const auto found = _sessions.value(id)) {
                sessions << found;
                ids << id;
            }
        }
    }
    _endSessions(sessions, ids);
    Q_EMIT userDisconnected(userId);
}

void SessionManagerI::_endUserSessions(qint64 userId)
{
    QList<std::shared_ptr<SessionI>> sessions;
    QStringList ids;
    {
        std::shared_lock<std::shared_mutex> lock(_sessionLock);
        for (auto it = _sessions.cbegin(); it != _sessions.cend(); ++it) {
            if (it.value()->userId() == userId) {
                sessions << it.value();
                ids << it.key();
            }
        }
    }
    _endSessions(sessions, ids);
    Q_EMIT userDisconnected(userId);
}

void SessionManagerI::_disconnectApiKey(qint64 keyId)
{
    QList<std::shared_ptr<SessionI>> sessions;
    QStringList ids;
    {
        std::shared_lock<std::shared_mutex> lock(_sessionLock);
        const auto keySessions = _apiKeySessions.values(keyId);
        for (const QString& id : keySessions) {
            if (const auto found = _sessions.value(id)) {
                qCWarning(sessionLogCat).noquote() << "disconnecting session" << id;
                sessions << found;
                ids << id;
            }
        }
    }
    _endSessions(sessions, ids);
}

void SessionManagerI::_endSessions(const QList<std::shared_ptr<SessionI>>& sessions, const QStringList& ids)
{
    // Runs on the application thread: a router that answers slowly or not at all must not
    // hold it, so the calls are asynchronous and bounded.
    const std::weak_ptr<SessionManagerI*> weakSelf = _self;
    for (int i = 0; i < sessions.size(); ++i) {
        const auto session = sessions[i];
        const QString id = ids[i];
        const auto control = session->control();
        if (!control) {
            _forget(id, session);
            continue;
        }
        auto failed = [weakSelf, session, id](std::exception_ptr error) {
            QString reason;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reason = QString::fromLocal8Bit(e.what());
            }
            qCWarning(sessionLogCat).noquote()
                << QObject::tr("The router could not end session %1: %2").arg(id, reason);
            if (const auto self = weakSelf.lock())
                (*self)->_forget(id, session);
        };
        try {
            // The router ends the client's session and calls SessionI::destroy.
            control->ice_invocationTimeout(endSessionTimeoutMs)->destroyAsync(nullptr, failed);
        } catch (const std::exception&) {
            failed(std::current_exception());
        }
    }
}

void SessionManagerI::_forget(const QString& sessionId, const std::shared_ptr<SessionI>& session)
{
    removeSession(session->userId(), sessionId);
    const auto master = MasterI::instance();
    if (master && session->proxy()) {
        try {
            master->adapter()->remove(session->proxy()->ice_getIdentity());
        } catch (const Ice::LocalException&) {
            // Gone already, or the adapter is shutting down.
        }
    }
}

void SessionManagerI::addSession(const QString& sessionId, qint64 userId)
{
    std::unique_lock<std::shared_mutex> lock(_sessionLock);
    _sessions.insert(sessionId, std::make_shared<SessionI>(userId, std::string(), std::string(), nullptr));
    _userSessions.insert(userId, sessionId);
}

void SessionManagerI::removeSession(qint64 userId, const QString& sessionId)
{
    {
        std::unique_lock<std::shared_mutex> lock(_sessionLock);
        const auto session = _sessions.take(sessionId);
        if (session && !session->connectionKey().isEmpty()
            && _connectionSessions.value(session->connectionKey()) == sessionId)
            _connectionSessions.remove(session->connectionKey());
        _userSessions.remove(userId, sessionId);
        if (session && session->apiKeyId())
            _apiKeySessions.remove(session->apiKeyId(), sessionId);
        Q_EMIT sessionDestroyed(sessionId);
    }
    // Its subscriptions go with it.
    QRimeObject::dropSession(sessionId.toStdString());
}

std::shared_ptr<User> callerOf(const Ice::Current& current)
{
    const auto master = MasterI::instance();
    const auto sessions = master ? master->sessionManager() : nullptr;
    return sessions ? sessions->currentUser(current) : nullptr;
}

bool isClientCall(const Ice::Current& current)
{
    const auto master = MasterI::instance();
    const auto sessions = master ? master->sessionManager() : nullptr;
    if (sessions)
        return sessions->isClientCall(current);
    return current.adapter != nullptr;
}

std::optional<std::string> subscriberSession(const Ice::Current& current)
{
    const auto master = MasterI::instance();
    const auto sessions = master ? master->sessionManager() : nullptr;
    // Sessions are the master's: only its public and transfer adapters serve clients.
    // Other servants of the process (a node's, in tests that hold both) keep the
    // request's own entry.
    if (!sessions || !current.adapter
        || (current.adapter != master->adapter() && current.adapter != master->transferAdapter())) {
        const auto auth = current.ctx.find("auth");
        return auth == current.ctx.end() ? std::string() : auth->second;
    }
    const QString id = sessions->callerSessionId(current);
    if (id.isEmpty())
        return std::nullopt;
    return id.toStdString();
}

} // namespace Strovex

#include "moc_sessionmanageri.cpp"
