#pragma once

#include "strovex/slice/acltarget.h"
#include "strovex/slice/authmanager.h"
#include "strovex/strovex_export.h"

#include <QObject>

namespace Strovex {

class SqlDatabase;
class SqlPermissionsStorage;
class UserManagerI;

// The Glacier2 permissions verifier of the framework (identity "PermissionsVerifier"):
// a user name and password, or an API key flagged by the request-context entry
// "isApiKey", against the credential storage. Refusal texts and log lines never carry a
// password, and carry an API key only masked.
//
// Threads: checks run concurrently on Ice's threads.
class STROVEX_EXPORT AuthManagerI
    : public QObject
    , public AuthManager
{
    Q_OBJECT

public:
    // Creates the servant once (throws std::runtime_error when the credentials cannot be
    // read) and registers it with the master.
    static void create(SqlDatabase* database, std::shared_ptr<UserManagerI> userManager);
    static std::shared_ptr<AuthManagerI> instance();
    static void _clearInstance();
    AuthManagerI(SqlDatabase* database, std::shared_ptr<UserManagerI> userManager);
    ~AuthManagerI() override;

    Ice::Identity getIdentity() const { return _identity; }
    SqlPermissionsStorage* storage() const { return _storage; }

    // For the router only (see LoginCheckI).
    bool checkPermissions(std::string userId, std::string password, std::string& reason,
                          const Ice::Current& current) const override;
    // The check itself, for a caller already admitted.
    bool verify(const std::string& userId, const std::string& password, bool isApiKey, std::string& reason,
                const Ice::Current& current) const;
    // Empty when the calling session may have `userName`'s password checked: the name of
    // its own user, logged in with a password; else the refusal, the same for every name.
    std::string ownPasswordRefusal(const std::string& userName, const Ice::Current& current) const;
    // A passed check of the calling session's own password, which its next own password
    // change may use (once, shortly after); and taking that proof.
    void noteOwnPasswordProven(const Ice::Current& current) const;
    bool takeOwnPasswordProof(const Ice::Current& current) const;
    // Stores a new password for the named user if the caller holds "strovex.user.password"
    // on that user.
    bool setPassword(const std::string& userName, const std::string& password, const std::shared_ptr<User>& caller);
    bool reload();

Q_SIGNALS:
    void userPasswordSet(long long userId);

private:
    SqlPermissionsStorage* _storage;
    std::shared_ptr<UserManagerI> _userManager;
    Ice::Identity _identity;
};

class LoginGate;

// The permissions verifier (identity "PermissionsVerifier") of the router, on the master's
// router-facing adapter, and of logged-in sessions, on its public adapter: each check goes
// to the login gate, which runs AuthManagerI's check on its own threads in its turn and
// answers a failure once the delay earned by recent failures of the account or the
// caller's address has passed. The dispatch returns at once.
//
// A session (OwnSession) may ask for its own user's password only, as before a password
// change: any other name is refused at once with Glacier2::PermissionDeniedException,
// whatever its password; its wrong passwords slow its user's own checks, not the
// account's logins.
class STROVEX_EXPORT LoginCheckI : public LoginCheck
{
public:
    enum class Caller { Router, OwnSession };
    // The gate's account of a session's checks of its own user's password.
    static std::string ownAccount(const std::string& userName) { return "own:" + userName; }
    // The gate's account of a router login; API keys count as accounts of their own.
    static std::string routerAccount(const std::string& login, bool isApiKey)
    {
        return (isApiKey ? "key:" : "user:") + login;
    }
    LoginCheckI(std::shared_ptr<AuthManagerI> checker, std::shared_ptr<LoginGate> gate, Caller caller = Caller::Router);

    void checkPermissionsAsync(std::string userId, std::string password,
                               std::function<void(bool, const std::string&)> response,
                               std::function<void(std::exception_ptr)> exception, const Ice::Current& current) override;
    // The router may ask for the verifier's type.
    bool ice_isA(std::string id, const Ice::Current& current) const override;
    std::vector<std::string> ice_ids(const Ice::Current& current) const override;

private:
    std::shared_ptr<AuthManagerI> _checker;
    std::shared_ptr<LoginGate> _gate;
    Caller _caller;
};

} // namespace Strovex
