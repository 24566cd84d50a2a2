/*
 * Checks passwords for the router's logins and for sessions that confirm their own user's
 * password, and sets new ones. LoginCheckI receives the remote call, works out which account and
 * origin it counts for, and hands the check to the LoginGate as a closure. That closure calls
 * checkPermissions() for the router or verify() for a session; verify() finds the account through
 * the user manager and asks the permissions storage about the password. The outcome returns
 * through the call's callbacks. A session's successful check also leaves a proof on that session,
 * which takeOwnPasswordProof() asks for later.
 */
#include "strovex/server/authmanageri.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/icecurrent.h"
#include "strovex/server/logingate.h"
#include "strovex/server/masteri.h"
#include "strovex/server/passwordhash.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqlpermissionsstorage.h"
#include "strovex/server/usermanageri.h"

#include <algorithm>
#include <mutex>

namespace Strovex {

namespace {

// Guards the pointer, not the object. instance() hands out a shared copy, so a caller's object
// outlives _clearInstance().
std::mutex authInstanceMutex;
std::shared_ptr<AuthManagerI> authInstance;

} // namespace

void AuthManagerI::create(SqlDatabase* database, std::shared_ptr<UserManagerI> userManager)
{
    {
        std::lock_guard<std::mutex> lock(authInstanceMutex);
        // A second call changes nothing and does not register again.
        if (authInstance)
            return;
        authInstance = std::make_shared<AuthManagerI>(database, std::move(userManager));
    }
    // Outside the lock: std::mutex is not recursive, so an instance() call made during the
    // registration would block forever.
    if (const auto master = MasterI::instance())
        master->registerAuthManager();
}

std::shared_ptr<AuthManagerI> AuthManagerI::instance()
{
    std::lock_guard<std::mutex> lock(authInstanceMutex);
    return authInstance;
}

// Gives up this reference only; the object lives until its last holder lets go. create() can then
// make a new one.
void AuthManagerI::_clearInstance()
{
    std::lock_guard<std::mutex> lock(authInstanceMutex);
    authInstance.reset();
}

AuthManagerI::AuthManagerI(SqlDatabase* database, std::shared_ptr<UserManagerI> userManager)
    : _storage(nullptr)
    , _userManager(std::move(userManager))
    , _identity(Ice::stringToIdentity("PermissionsVerifier"))
{
    _storage = SqlPermissionsStorage::create(database);
    // Direct: the storage follows a rename before the same update sets a password.
    connect(_userManager.get(), &UserManagerI::userRenamed, _storage, &SqlPermissionsStorage::userRenamed,
            Qt::DirectConnection);
    // Direct connections run the slot in the emitting thread before the emit returns, so the
    // storage has handled a removed user or a changed key when the user manager goes on.
    connect(_userManager.get(), qOverload<QString>(&UserManagerI::userRemoved), _storage,
            &SqlPermissionsStorage::userRemoved, Qt::DirectConnection);
    connect(_userManager.get(), qOverload<QString>(&UserManagerI::apiKeyAdded), _storage,
            &SqlPermissionsStorage::apiKeyAdded, Qt::DirectConnection);
    connect(_userManager.get(), qOverload<QString>(&UserManagerI::apiKeyRemoved), _storage,
            &SqlPermissionsStorage::apiKeyRemoved, Qt::DirectConnection);
}

// The storage is a raw pointer owned here; deleting it also ends the connections made to it.
AuthManagerI::~AuthManagerI() { delete _storage; }

namespace {

// What texts may show of a login: an API key only masked, also when a client sent one as
// a user name.
QString authShownLogin(const QString& login, bool isApiKey, const std::shared_ptr<UserManagerI>& users)
{
    // The flag spares the lookup. Without it, a text is masked only when it matches a key the user
    // manager knows.
    return isApiKey || users->getKeyObjectFromKey(login) ? maskedApiKey(login) : login;
}

} // namespace

bool AuthManagerI::checkPermissions(std::string userId, std::string password, std::string& reason,
                                    const Ice::Current& current) const
{
    // Only the presence of the entry counts, not its value: a context with isApiKey set to "false"
    // is still a key login.
    const bool isApiKey = current.ctx.count("isApiKey") > 0;
    const auto master = MasterI::instance();
    if (master && !master->fromRouter(current)) {
        // No password oracle for anyone but the router.
        qCWarning(aclLogCat) << "Refused a login check that did not come from the router.";
        // The same text as for a wrong password in verify(), so the refusal tells nothing about
        // the account.
        reason = QObject::tr("Unable to authenticate user %1")
                     .arg(authShownLogin(QString::fromStdString(userId), isApiKey, _userManager))
                     .toStdString();
        return false;
    }
    return verify(userId, password, isApiKey, reason, current);
}

namespace {

// Null when there is no master, no session manager or no session for the call; the callers below
// treat these alike.
std::shared_ptr<SessionI> callerSession(const Ice::Current& current)
{
    const auto master = MasterI::instance();
    const auto sessions = master ? master->sessionManager() : nullptr;
    return sessions ? sessions->session(sessions->callerSessionId(current)) : nullptr;
}

} // namespace

void AuthManagerI::noteOwnPasswordProven(const Ice::Current& current) const
{
    if (const auto session = callerSession(current))
        session->notePasswordProven();
}

bool AuthManagerI::takeOwnPasswordProof(const Ice::Current& current) const
{
    const auto session = callerSession(current);
    // The order matters: a session opened with an API key is turned down before its proof is
    // touched.
    return session && session->apiKeyId() == 0 && session->takePasswordProof();
}

// An empty result means the check may go ahead; any other text is the refusal to send back.
std::string AuthManagerI::ownPasswordRefusal(const std::string& userName, const Ice::Current& current) const
{
    const auto session = callerSession(current);
    // By id, and with one text for every other name: the answer tells nothing of another
    // account, not even whether it exists. An API key does not vouch for its owner's
    // password.
    if (session && session->apiKeyId() == 0
        && session->userId() == _userManager->getUserIdFromName(QString::fromStdString(userName)))
        return std::string();
    qCWarning(aclLogCat) << "Refused a password check for another account than the session's own.";
    return QObject::tr("Only the logged-in user's own password can be checked").toStdString();
}

// The order of the tests decides what a caller learns. A disabled account with a wrong password
// gets the general text; with the right one it gets the text that it is disabled. `reason` is left
// alone on success.
bool AuthManagerI::verify(const std::string& userId, const std::string& password, bool isApiKey, std::string& reason,
                          const Ice::Current& current) const
{
    const QString login = QString::fromStdString(userId);
    const QString shown = authShownLogin(login, isApiKey, _userManager);
    const auto refuse = [&](const QString& text) {
        reason = text.toStdString();
        qCDebug(aclLogCat).noquote() << text;
        return false;
    };

    qint64 id = 0;
    if (isApiKey) {
        const auto key = _userManager->getKeyObjectFromKey(login);
        // An unknown key leaves `reason` as it came in.
        if (!key)
            return false;
        if (key->userId == 0)
            return refuse(QObject::tr("API key %1 doesn't match any users").arg(shown));
        id = key->userId;
    } else {
        id = _userManager->getUserIdFromName(login);
    }
    // An id of 0 and an account removed since the lookup both end as a null user and so get the
    // same answer. The empty Ice::Current marks a call from within the server.
    const auto user = id == 0 ? nullptr : _userManager->getUser(id, Ice::Current());
    const QString text = QObject::tr("Unable to authenticate user %1").arg(shown);
    // The password is checked before anything about the account is told, and costs the
    // same for unknown, wrong and disabled: only its owner learns that it is disabled.
    bool verified = false;
    if (!user) {
        if (!isApiKey)
            PasswordHash::verifyNothing(QString::fromStdString(password));
    } else {
        // The storage is asked by the login text itself, a user name or a key, and not by the id
        // found above.
        verified = _storage->checkPermissions(login, QString::fromStdString(password), isApiKey);
    }
    // `user` cannot be null here, since only the branch with a user sets `verified`.
    if (verified && !user->isEnabled)
        return refuse(QObject::tr("User %1 is disabled").arg(shown));
    if (verified) {
        qCDebug(aclLogCat).noquote() << QObject::tr("User %1 authenticated successfully.").arg(shown);
        return true;
    }
    reason = text.toStdString();
    // The address goes to the log only, never into the reason sent back.
    const QString address = contextValue(current, "_con.remoteAddress");
    if (address.isEmpty())
        qCDebug(aclLogCat).noquote() << text;
    else
        qCDebug(aclLogCat).noquote() << QStringLiteral("%1 (%2:%3)")
                                            .arg(text, address, contextValue(current, "_con.remotePort"));
    return false;
}

// Each test ends the call with false and a log entry, and the password is written only after all
// of them. The caller learns no more than the result, so the log is where the cause can be found.
bool AuthManagerI::setPassword(const std::string& userName, const std::string& password,
                               const std::shared_ptr<User>& caller)
{
    const QString name = QString::fromStdString(userName);
    const qint64 id = _userManager->getUserIdFromName(name);
    if (id == 0) {
        qCWarning(aclLogCat).noquote() << tr("Trying to set password for unknown user with name '%1'.").arg(name);
        return false;
    }
    if (password.empty()) {
        qCWarning(aclLogCat).noquote() << tr("Can't set an empty password for user with name '%1'").arg(name);
        return false;
    }
    // The right test needs the whole record, and the account may have gone since its id was looked
    // up.
    const auto user = _userManager->getUser(id, Ice::Current());
    if (!user) {
        qCWarning(aclLogCat).noquote() << tr("Trying to set password for unknown user with Id '%1'.").arg(id);
        return false;
    }
    const auto master = MasterI::instance();
    const auto acl = master ? master->aclManager() : nullptr;
    // Without an access-control manager the right cannot be tested, which counts as denied.
    if (!acl || !acl->testRightForObject(user, caller, rightUserPassword)) {
        qCWarning(aclLogCat) << tr("setPassword: permission denied");
        return false;
    }
    if (!_storage->setPassword(name, QString::fromStdString(password), QString())) {
        qCCritical(aclLogCat).noquote() << QObject::tr("Error while setting the password for user %1").arg(name);
        return false;
    }
    qCDebug(aclLogCat).noquote() << QObject::tr("Password set successfully for user %1").arg(name);
    // Announced only when someone else set the password: user 3 setting it for user 7 emits 7,
    // while user 7 setting his own emits nothing. A null caller counts as someone else.
    if (!caller || caller->id != id)
        Q_EMIT userPasswordSet(id);
    return true;
}

bool AuthManagerI::reload() { return _storage->reload(); }

// The kind of caller is given at construction and not read from the request. It decides the
// account key, the origin, the method that checks and how a refusal is delivered.
LoginCheckI::LoginCheckI(std::shared_ptr<AuthManagerI> checker, std::shared_ptr<LoginGate> gate, Caller caller)
    : _checker(std::move(checker))
    , _gate(std::move(gate))
    , _caller(caller)
{}

// The outcome travels through the callbacks, possibly after this method has returned, so
// everything the closures use is copied, moved or shared into them.
void LoginCheckI::checkPermissionsAsync(std::string userId, std::string password,
                                        std::function<void(bool, const std::string&)> response,
                                        std::function<void(std::exception_ptr)> exception, const Ice::Current& current)
{
    const bool ownSession = _caller == Caller::OwnSession;
    if (ownSession) {
        // Tested before the gate, so a check of another account's name never enters the queue.
        const std::string refusal = _checker->ownPasswordRefusal(userId, current);
        if (!refusal.empty()) {
            exception(std::make_exception_ptr(Glacier2::PermissionDeniedException(refusal)));
            return;
        }
    }
    // The router names the client's address; API keys count as accounts of their own. A
    // session's checks of its own password are no guesses at the account: they slow that
    // user's own checks only, never the account's logins or the address.
    const bool isApiKey = !ownSession && current.ctx.count("isApiKey") > 0;
    // Stays empty for a session's own check, which therefore counts against no address.
    LoginGate::Origin origin;
    if (!ownSession) {
        origin.address = contextValue(current, "_con.remoteAddress").toStdString();
        origin.port = contextValue(current, "_con.remotePort").toStdString();
        origin.token = contextValue(current, loginTokenContextKey).toStdString();
    }
    // Built before the closure below moves `userId` away.
    const std::string account = ownSession ? ownAccount(userId) : routerAccount(userId, isApiKey);
    // Shared because several closures can give the answer: the refusal, the stop and the normal
    // outcome.
    auto answer = std::make_shared<std::function<void(bool, const std::string&)>>(std::move(response));
    auto fail = std::make_shared<std::function<void(std::exception_ptr)>>(std::move(exception));
    // The gate answers once the outcome counts: a failure slows the caller's next check.
    auto reason = std::make_shared<std::string>();
    // Carries an exception from the check to the closure that answers, so the client receives that
    // error and not a failed login.
    auto failure = std::make_shared<std::exception_ptr>();
    // The router gets a plain false with the text, a session gets an exception. Errors while
    // answering are swallowed, as there is nobody left to tell.
    const auto refuse = [answer, fail, ownSession] {
        const std::string busy = "Too many logins of this account at once; try again in a moment";
        try {
            if (ownSession)
                (*fail)(std::make_exception_ptr(Glacier2::PermissionDeniedException(busy)));
            else
                (*answer)(false, busy);
        } catch (...) {
        }
    };
    // The gate receives, in this order, the check itself, the answer for a stopping server, the
    // answer for a finished check and the refusal.
    const bool queued = _gate->submit(
        account, origin,
        [checker = _checker, ownSession, userId = std::move(userId), password = std::move(password), current, reason,
         failure] {
            try {
                // Only the router's calls go through checkPermissions(), which tests the origin
                // and reads the key flag. A session's check is always one of a password, with the
                // key flag false.
                if (!ownSession)
                    return checker->checkPermissions(userId, password, *reason, current);
                const bool passed = checker->verify(userId, password, false, *reason, current);
                if (passed)
                    checker->noteOwnPasswordProven(current);
                return passed;
            } catch (...) {
                *failure = std::current_exception();
                return false;
            }
        },
        [answer, fail, ownSession] {
            try {
                // A session must not read it as a wrong password.
                if (ownSession)
                    (*fail)(std::make_exception_ptr(Glacier2::PermissionDeniedException("The server is stopping")));
                else
                    (*answer)(false, "The server is stopping");
            } catch (...) {
            }
        },
        [answer, fail, reason, failure](bool passed) {
            try {
                // Looked at first, because a check that threw also returned false and may have
                // left no reason.
                if (*failure)
                    (*fail)(*failure);
                else
                    (*answer)(passed, *reason);
            } catch (...) {
                // The communicator is gone: nobody waits for the answer.
            }
        },
        [refuse] { refuse(); });
    // The client waits until one of the callbacks runs, so a check the gate did not take must be
    // answered here.
    if (!queued)
        refuse();
}

// Also answers to the two other interface types, so a checked cast to either succeeds. The
// comparisons run before `id` is moved, as || evaluates from left to right.
bool LoginCheckI::ice_isA(std::string id, const Ice::Current& current) const
{
    return id == Glacier2::PermissionsVerifier::ice_staticId() || id == AuthManager::ice_staticId()
        || LoginCheck::ice_isA(std::move(id), current);
}

// Must name the same extra types as ice_isA(). Ice returns this list in alphabetical order, hence
// the sort after adding them.
std::vector<std::string> LoginCheckI::ice_ids(const Ice::Current& current) const
{
    std::vector<std::string> ids = LoginCheck::ice_ids(current);
    ids.push_back(Glacier2::PermissionsVerifier::ice_staticId());
    ids.push_back(AuthManager::ice_staticId());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace Strovex

#include "moc_authmanageri.cpp"
