/*
 * Adds accounts to a started master in three steps: the user record, its rights, then its
 * password. The user comes first because the id the store returns names the subject of the rights.
 * If a later step fails, the earlier ones are undone. The check for an empty user store ends in
 * the same steps, with the root right.
 */
#include "platform/master/initialaccount.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/runtime/utils.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/sqlpermissionsstorage.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"

namespace Platform {

namespace {

// The hierarchical set every new database starts with; rank 0 is the highest.
constexpr long long topSetId = 1;

} // namespace

InitialAccount addAccount(Strovex::MasterI& master, const QString& name, const QString& password,
                          const QStringList& rightNames, QString* error)
{
    // The outcome starts as Failed, so the early error returns set just the error text.
    InitialAccount result;
    const auto users = master.userManager();
    const auto acl = master.aclManager();
    const auto auth = master.authManager();
    if (!users || !acl || !auth || !users->storage() || !auth->storage()) {
        *error = QStringLiteral("the master has not started");
        return result;
    }
    if (name.isEmpty()) {
        *error = QStringLiteral("no account name");
        return result;
    }
    // An account found here keeps its password and rights, and the error text stays untouched.
    if (users->storage()->getUserIdFromName(name) > 0) {
        result.outcome = InitialAccount::Existing;
        return result;
    }
    auto user = std::make_shared<Strovex::User>();
    user->name = name;
    user->isEnabled = true;
    user->hsetid = topSetId;
    // Stored as empty texts, not as NULL.
    user->firstname = QStringLiteral("");
    user->lastname = QStringLiteral("");
    const qint64 id = users->storage()->addUser(user);
    if (id <= 0) {
        *error = QStringLiteral("the database refused the user");
        return result;
    }
    const QString secret = password.isEmpty() ? Strovex::randomPassword() : password;
    // The rights on every target, in the top set.
    const bool granted = acl->initACL(Strovex::anyTarget,
                                      Strovex::userTargetType + Strovex::rightLevelSeparator + QString::number(id),
                                      acl->helper()->rightsFromNames(rightNames), topSetId);
    // The password is not tried when the rights were refused, so `granted` tells below which step
    // failed.
    if (!granted || !auth->storage()->setPassword(name, secret, QString())) {
        // A user left behind would make the next call answer Existing, for an account without a
        // working password or rights.
        users->storage()->deleteUser(id);
        acl->subjectRemoved(Strovex::userTargetType + Strovex::rightLevelSeparator + QString::number(id));
        *error = granted ? QStringLiteral("the password could not be stored")
                         : QStringLiteral("the rights could not be stored");
        return result;
    }
    // Tests the caller's password, not `secret`, which is filled in both cases; a given password
    // is not handed back.
    if (password.isEmpty()) {
        result.outcome = InitialAccount::CreatedWithNewPassword;
        result.password = secret;
    } else {
        result.outcome = InitialAccount::CreatedWithGivenPassword;
    }
    return result;
}

InitialAccount ensureInitialAccount(Strovex::MasterI& master, const QString& name, const QString& password,
                                    QString* error)
{
    // An in-process call: every user is visible.
    const auto users = master.userManager();
    // A missing manager or storage falls through to addAccount, which reports it as an error
    // instead of Existing.
    if (users && users->storage() && !users->getUsers(Ice::Current()).isEmpty()) {
        InitialAccount existing;
        existing.outcome = InitialAccount::Existing;
        return existing;
    }
    return addAccount(master, name, password, {Strovex::rootRight}, error);
}

} // namespace Platform
