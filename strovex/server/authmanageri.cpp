#include "strovex/server/authmanageri.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/icecurrent.h"
#include "strovex/server/logingate.h"
#include "strovex/server/masteri.h"
#include "strovex/server/passwordhash.h"
#include "strovex/server/sqlpermissionsstorage.h"
#include "strovex/server/usermanageri.h"

#include <algorithm>
#include <mutex>

namespace Strovex {

namespace {

std::mutex authInstanceMutex;
std::shared_ptr<AuthManagerI> authInstance;

} // namespace

void AuthManagerI::create(SqlDatabase* database, std::shared_ptr<UserManagerI> userManager)
{
    {
        std::lock_guard<std::mutex> lock(authInstanceMutex);
        if (authInstance)
            return;
        authInstance = std::make_shared<AuthManagerI>(database, std::move(userManager));
    }
    if (const auto master = MasterI::instance())
        master->registerAuthManager();
}

std::shared_ptr<AuthManagerI> AuthManagerI::instance()
{
    std::lock_guard<std::mutex> lock(authInstanceMutex);
    return authInstance;
}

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
    connect(_userManager.get(), qOverload<QString>(&UserManagerI::userRemoved), _storage,
            &SqlPermissionsStorage::userRemoved, Qt::DirectConnection);
    connect(_userManager.get(), qOverload<QString>(&UserManagerI::apiKeyAdded), _storage,
            &SqlPermissionsStorage::apiKeyAdded, Qt::DirectConnection);
    connect(_userManager.get(), qOverload<QString>(&UserManagerI::apiKeyRemoved), _storage,
            &SqlPermissionsStorage::apiKeyRemoved, Qt::DirectConnection);
}

AuthManagerI::~AuthManagerI() { delete _storage; }

bool AuthManagerI::checkPermissions(std::string userId, std::string password, std::string& reason,
                                    const Ice::Current& current) const
{
    const QString login = QString::fromStdString(userId);
    const bool isApiKey = current.ctx.count("isApiKey") > 0;
    // What texts may show of the login: an API key only masked, also when a client sent
    // one as a user name.
    const QString shown = isApiKey || _userManager->getKeyObjectFromKey(login) ? maskedApiKey(login) : login;
    const auto refuse = [&](const QString& text) {
        reason = text.toStdString();
        qCDebug(aclLogCat).noquote() << text;
        return false;
    };

    const auto master = MasterI::instance();
    if (master && !master->fromRouter(current)) {
        // No password oracle for anyone but the router.
        qCWarning(aclLogCat) << "Refused a login check that did not come from the router.";
        reason = QObject::tr("Unable to authenticate user %1").arg(shown).toStdString();
        return false;
    }

    qint64 id = 0;
    if (isApiKey) {
        const auto key = _userManager->getKeyObjectFromKey(login);
        if (!key)
            return false;
        if (key->userId == 0)
            return refuse(QObject::tr("API key %1 doesn't match any users").arg(shown));
        id = key->userId;
    } else {
        id = _userManager->getUserIdFromName(login);
    }
    const auto user = id == 0 ? nullptr : _userManager->getUser(id, Ice::Current());
    const QString text = QObject::tr("Unable to authenticate user %1").arg(shown);
    // The password is checked before anything about the account is told, and costs the
    // same for unknown, wrong and disabled: only its owner learns that it is disabled.
    bool verified = false;
    if (!user) {
        if (!isApiKey)
            PasswordHash::verifyNothing(QString::fromStdString(password));
    } else {
        verified = _storage->checkPermissions(login, QString::fromStdString(password), isApiKey);
    }
    if (verified && !user->isEnabled)
        return refuse(QObject::tr("User %1 is disabled").arg(shown));
    if (verified) {
        qCDebug(aclLogCat).noquote() << QObject::tr("User %1 authenticated successfully.").arg(shown);
        return true;
    }
    reason = text.toStdString();
    const QString address = contextValue(current, "_con.remoteAddress");
    if (address.isEmpty())
        qCDebug(aclLogCat).noquote() << text;
    else
        qCDebug(aclLogCat).noquote() << QStringLiteral("%1 (%2:%3)")
                                            .arg(text, address, contextValue(current, "_con.remotePort"));
    return false;
}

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
    const auto user = _userManager->getUser(id, Ice::Current());
    if (!user) {
        qCWarning(aclLogCat).noquote() << tr("Trying to set password for unknown user with Id '%1'.").arg(id);
        return false;
    }
    const auto master = MasterI::instance();
    const auto acl = master ? master->aclManager() : nullptr;
    if (!acl || !acl->testRightForObject(user, caller, rightUserPassword)) {
        qCWarning(aclLogCat) << tr("setPassword: permission denied");
        return false;
    }
    if (!_storage->setPassword(name, QString::fromStdString(password), QString())) {
        qCCritical(aclLogCat).noquote() << QObject::tr("Error while setting the password for user %1").arg(name);
        return false;
    }
    qCDebug(aclLogCat).noquote() << QObject::tr("Password set successfully for user %1").arg(name);
    if (!caller || caller->id != id)
        Q_EMIT userPasswordSet(id);
    return true;
}

bool AuthManagerI::reload() { return _storage->reload(); }

LoginCheckI::LoginCheckI(std::shared_ptr<AuthManagerI> checker, std::shared_ptr<LoginGate> gate)
    : _checker(std::move(checker))
    , _gate(std::move(gate))
{}

void LoginCheckI::checkPermissionsAsync(std::string userId, std::string password,
                                        std::function<void(bool, const std::string&)> response,
                                        std::function<void(std::exception_ptr)> exception,
                                        const Ice::Current& current)
{
    // The router names the client's address; API keys count as accounts of their own.
    const std::string address = contextValue(current, "_con.remoteAddress").toStdString();
    const std::string account = (current.ctx.count("isApiKey") ? "key:" : "user:") + userId;
    auto answer = std::make_shared<std::function<void(bool, const std::string&)>>(std::move(response));
    auto fail = std::make_shared<std::function<void(std::exception_ptr)>>(std::move(exception));
    _gate->submit(
        account, address,
        [checker = _checker, userId = std::move(userId), password = std::move(password), current, answer, fail] {
            bool passed = false;
            try {
                std::string reason;
                passed = checker->checkPermissions(userId, password, reason, current);
                (*answer)(passed, reason);
            } catch (...) {
                try {
                    (*fail)(std::current_exception());
                } catch (...) {
                    // The communicator is gone: nobody waits for the answer.
                }
            }
            return passed;
        },
        [answer] {
            try {
                (*answer)(false, "The server is stopping");
            } catch (...) {
            }
        });
}

bool LoginCheckI::ice_isA(std::string id, const Ice::Current& current) const
{
    return id == Glacier2::PermissionsVerifier::ice_staticId() || LoginCheck::ice_isA(std::move(id), current);
}

std::vector<std::string> LoginCheckI::ice_ids(const Ice::Current& current) const
{
    std::vector<std::string> ids = LoginCheck::ice_ids(current);
    ids.push_back(Glacier2::PermissionsVerifier::ice_staticId());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace Strovex
