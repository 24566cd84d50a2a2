#include "strovex/sessionmanageri.h"

#include "strovex/acltarget.h"
#include "strovex/masteri.h"
#include "strovex/usermanageri.h"

#include <mutex>

namespace Strovex {

namespace {

std::mutex instanceMutex;
std::shared_ptr<SessionManagerI> sessionManagerInstance;

} // namespace

void SessionManagerI::create(std::shared_ptr<UserManagerI> userManager)
{
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        if (sessionManagerInstance)
            return;
        sessionManagerInstance = std::make_shared<SessionManagerI>(std::move(userManager));
    }
    if (const auto master = MasterI::instance())
        master->registerSessionManager();
}

std::shared_ptr<SessionManagerI> SessionManagerI::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    return sessionManagerInstance;
}

void SessionManagerI::_clearInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    sessionManagerInstance.reset();
}

SessionManagerI::SessionManagerI(std::shared_ptr<UserManagerI> userManager)
    : _userManager(std::move(userManager))
{
    _identity.name = "SessionManager";
}

SessionManagerI::~SessionManagerI() = default;

std::shared_ptr<User> SessionManagerI::currentUser(const Ice::Current& current) const
{
    try {
        const auto auth = current.ctx.find("auth");
        if (auth == current.ctx.end())
            return nullptr;
        const qint64 userId = userFromSessionId(QString::fromLatin1(auth->second.c_str()));
        if (userId == 0 || !_userManager)
            return nullptr;
        return _userManager->getUser(userId, Ice::Current());
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool SessionManagerI::isClientCall(const Ice::Current& current) const
{
    return Strovex::isClientCall(current);
}

void SessionManagerI::addSession(const QString& sessionId, qint64 userId)
{
    std::unique_lock<std::shared_mutex> lock(_sessionLock);
    _sessionUsers.insert(sessionId, userId);
}

void SessionManagerI::removeSession(qint64 userId, const QString& sessionId)
{
    std::unique_lock<std::shared_mutex> lock(_sessionLock);
    if (_sessionUsers.value(sessionId) == userId)
        _sessionUsers.remove(sessionId);
}

qint64 SessionManagerI::userFromSessionId(const QString& sessionId) const
{
    std::shared_lock<std::shared_mutex> lock(_sessionLock);
    return _sessionUsers.value(sessionId, 0);
}

std::shared_ptr<User> callerOf(const Ice::Current& current)
{
    const auto master = MasterI::instance();
    const auto sessions = master ? master->sessionManager() : nullptr;
    return sessions ? sessions->currentUser(current) : nullptr;
}

bool isClientCall(const Ice::Current& current)
{
    // A request that arrived over Ice always carries its adapter; the router marks its
    // forwarded requests with "_con.remoteAddress" as well.
    return current.adapter || current.con || current.ctx.count("_con.remoteAddress") > 0;
}

} // namespace Strovex
