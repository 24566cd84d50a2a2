/*
 * Takes the user, auth and session manager handles that loading hands over, keeps them for the
 * object's lifetime, and signals when loading has ended. The session list request decides when
 * that is: its answer, its failure or a null session manager each run the same closing step, which
 * emits loaded() through the LoadOnce member.
 */
#include "libqsmclient/usermanager.h"

#include "libqsmclient/loading_p.h"

#include "rimefold/baseqprx.h"
#include "strovex/slice/authmanager.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/sessionManagerProxies.h"
#include "strovex/slice/usermanager.h"
#include "strovex/slice/usermanagerProxies.h"

namespace QsmClient {

class UserManagerPrivate
{
public:
    virtual ~UserManagerPrivate() = default;

    UserManagerHandle userManager;
    std::shared_ptr<Strovex::AuthManagerPrx> authManager;
    SessionManagerHandle sessionManager;
    detail::LoadOnce loading;
};

UserManager::UserManager(QObject* parent)
    : QObject(parent)
    , d(new UserManagerPrivate)
{
}

UserManager::~UserManager()
{
    delete d;
}

void UserManager::_load(UserManagerHandle userManager, std::shared_ptr<Strovex::AuthManagerPrx> authManager,
                        SessionManagerHandle sessionManager)
{
    d->userManager = std::move(userManager);
    d->authManager = std::move(authManager);
    d->sessionManager = std::move(sessionManager);
    // Shared by the three ways out of loading. It captures only `this`, so the callbacks below can
    // hold copies.
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    // With no session manager there is no request whose answer could end the loading, so it ends
    // here.
    if (d->sessionManager.isNull()) {
        end();
        return;
    }
    d->sessionManager->getSessionsAsync(guarded(this, [end](auto&&) { end(); }),
                                        detail::failureEnds(this, "UserManager", end));
}

} // namespace QsmClient
