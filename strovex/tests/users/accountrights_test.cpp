// What reaches another account: an API key's text, its identity (enabled, name, password),
// its existence (deletion, copies) and its keys go only to callers who hold all it holds;
// the last account holding every right stays; a disabled account's session does nothing
// from the moment the change is answered.
#include "serverfixture.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"
#include "strovex/slice/sessionManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <QSet>

#include <functional>
#include <future>
#include <vector>

using namespace Strovex;
using UsersTest::LogCapture;

namespace {

QString accountTarget(long long id) { return QStringLiteral("u.%1").arg(id); }

class AccountRights : public UsersTest::ServerFixture
{
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(startMaster());
    }

    std::shared_ptr<User> stored(long long id) const { return master->userManager()->getUser(id, Ice::Current()); }

    // A user as the administrator makes one: his own list holds the defaults (his session
    // right and the right to add his own keys).
    long long account(const QString& name)
    {
        const long long id = addUser(name, passwordOf(name), 1);
        EXPECT_GT(id, 0) << name.toStdString();
        return id;
    }

    // A user holding nothing of his own.
    long long bareAccount(const QString& name)
    {
        const long long id = account(name);
        master->aclManager()->removeACL(accountTarget(id), accountTarget(id), Ice::Current());
        return id;
    }

    static QString passwordOf(const QString& name) { return QStringLiteral("Pw-%1-7c21").arg(name); }

    long long keyOf(long long owner)
    {
        auto key = std::make_shared<ApiKey>();
        key->userId = owner;
        key->description = QStringLiteral("robot of %1").arg(owner);
        const long long id = userManager()->addApiKey(key, adminSession());
        EXPECT_GT(id, 0);
        if (id > 0)
            LogCapture::addSecret(storedKeyText(id));
        return id;
    }

    QString storedKeyText(long long keyId) const
    {
        const auto key = master->userManager()->storage()->getApiKey(keyId);
        return key ? key->key : QString();
    }

    std::shared_ptr<SessionManagerPrx> sessionManager() const
    {
        return Ice::uncheckedCast<SessionManagerPrx>(clientCommunicator->stringToProxy("SessionManager:" + endpoints));
    }

    bool logsIn(const QString& name, const QString& password)
    {
        std::string reason;
        return verifier()->checkPermissions(name.toStdString(), password.toStdString(), reason);
    }
};

// A key's text reaches its owner, and another reader only where he holds every right on
// every target: one who holds all the owner holds today could lack what the owner is given
// tomorrow, and the text would then log him in with it. The others get the record with
// every field but the text, whichever read they use.
TEST_F(AccountRights, KeyTextsReachOnlyTheOwnerAndWhoHoldsEveryRight)
{
    const long long owner = account(QStringLiteral("owner"));
    const long long ownerKey = keyOf(owner);
    const long long adminKey = keyOf(adminId);
    ASSERT_FALSE(HasFailure());

    struct Case
    {
        const char* what;
        std::function<long long()> reader; // made and granted
        bool seesOwners;                   // the text of the owner's key
    };
    int serial = 0;
    const auto readerOn = [&](const QString& on, bool bare) {
        return [&, on, bare] {
            const QString name = QStringLiteral("reader-%1").arg(++serial);
            const long long id = bare ? bareAccount(name) : account(name);
            const QString target = on == QLatin1String("own key") ? QStringLiteral("k.%1").arg(ownerKey)
                : on == QLatin1String("admin key")                ? QStringLiteral("k.%1").arg(adminKey)
                                                                  : on;
            grant(target, accountTarget(id), {rightApiKeyRead});
            if (on == QLatin1String("own key"))
                grant(QStringLiteral("k.%1").arg(adminKey), accountTarget(id), {rightApiKeyRead});
            return id;
        };
    };
    const QList<Case> cases = {
        {"the read right on every target, holding what the owner holds", readerOn(QStringLiteral("*"), false), false},
        {"the read right on every key, holding what the owner holds", readerOn(QStringLiteral("k.*"), false), false},
        {"the read right on both keys, holding what the owner holds", readerOn(QStringLiteral("own key"), false), false},
        {"the read right on every target, holding nothing", readerOn(QStringLiteral("*"), true), false},
        {"the user manager's rights on every target, holding nothing",
         [&] {
             const long long id = bareAccount(QStringLiteral("reader-manager"));
             grant(QStringLiteral("*"), accountTarget(id), {QStringLiteral("strovex.usermanager")});
             return id;
         },
         false},
        {"the user manager's rights and the owner's on every target",
         [&] {
             const long long id = account(QStringLiteral("reader-manager-2"));
             grant(QStringLiteral("*"), accountTarget(id), {QStringLiteral("strovex.usermanager"), rightUser});
             return id;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long long reader = c.reader();
        const auto session = sessionOf(reader);
        const auto users = userManager();
        const auto one = users->getApiKey(adminKey, session);
        const ApiKeyList listed = users->getApiKeysFromIds(users->getApiKeys(session), session);
        ASSERT_TRUE(one) << "the reader reads the administrator's key";
        EXPECT_TRUE(one->key.isEmpty()) << "the administrator's key text";
        EXPECT_EQ(one->userId, adminId);
        EXPECT_EQ(one->description, QStringLiteral("robot of %1").arg(adminId));
        EXPECT_EQ(one->id, adminKey);
        QMap<long long, QString> texts;
        for (const auto& key : listed)
            texts.insert(key->id, key->key);
        ASSERT_TRUE(texts.contains(adminKey) && texts.contains(ownerKey));
        EXPECT_TRUE(texts.value(adminKey).isEmpty()) << "the administrator's key text, listed";
        EXPECT_EQ(texts.value(ownerKey), c.seesOwners ? storedKeyText(ownerKey) : QString());
        EXPECT_EQ(users->getApiKey(ownerKey, session)->key, c.seesOwners ? storedKeyText(ownerKey) : QString());
    }
    // The owner reads his own; the administrator holds every right and reads both, and so
    // does a second account holding every right, while he is enabled.
    EXPECT_EQ(userManager()->getApiKey(ownerKey, sessionOf(owner))->key, storedKeyText(ownerKey));
    EXPECT_EQ(userManager()->getApiKey(ownerKey, adminSession())->key, storedKeyText(ownerKey));
    const long long deputy = account(QStringLiteral("deputy"));
    grant(QStringLiteral("*"), accountTarget(deputy), {rootRight});
    const auto deputySession = sessionOf(deputy);
    EXPECT_EQ(userManager()->getApiKey(ownerKey, deputySession)->key, storedKeyText(ownerKey));
    EXPECT_EQ(userManager()->getApiKeysFromIds({adminKey}, deputySession).value(0)->key, storedKeyText(adminKey));
    // What was hidden is hidden in the answer only.
    EXPECT_FALSE(storedKeyText(adminKey).isEmpty());
    EXPECT_EQ(userManager()->getApiKey(adminKey, adminSession())->key, storedKeyText(adminKey));
}

// Disabling, enabling, renaming, changing the password of, deleting or copying an account,
// adding or removing its keys, or ending its sessions: callers holding the operation's
// right (or the one above it) on every target, on every user (every key) or on the
// account's record (the key's; for copies, their own) act on an account that holds no more
// than they do, and are refused, answered as a missing right is, on one that holds more.
TEST_F(AccountRights, IdentityOperationsNeedAllTheAccountHolds)
{
    struct Operation
    {
        const char* name;
        QStringList rights;  // each tried alone
        QStringList scopes;  // "record": the account's (or the key's), "own": the caller's
        bool disabledBefore; // the account is disabled first
        std::function<bool(long long account, long long key, const Ice::Context& caller)> call;
        std::function<bool(long long account, long long key)> done;
        bool needsSight = false; // the caller lists every user to name the account
    };
    const QString newPassword = QStringLiteral("New-Pw-44c1");
    LogCapture::addSecret(newPassword);
    QString renamed;
    QString targetSession;
    QList<long long> copies;
    long long addedKey = 0;
    const auto update = [&](long long id, const std::function<void(User&)>& change, const QString& password,
                            const Ice::Context& caller) {
        auto record = stored(id);
        change(*record);
        return userManager()->updateUser(record, password, caller);
    };
    const QStringList userScopes{QStringLiteral("*"), QStringLiteral("u.*"), QStringLiteral("record")};
    const QStringList keyScopes{QStringLiteral("*"), QStringLiteral("k.*"), QStringLiteral("record")};
    const QStringList ownScopes{QStringLiteral("*"), QStringLiteral("u.*"), QStringLiteral("own")};
    const QString manager = QStringLiteral("strovex.usermanager");
    const QList<Operation> operations = {
        {"disable",
         {rightUserEdit, manager},
         userScopes,
         false,
         [&](long long id, long long, const Ice::Context& caller) {
             return update(
                 id, [](User& user) { user.isEnabled = false; }, QString(), caller);
         },
         [&](long long id, long long) { return !stored(id)->isEnabled; }},
        {"enable",
         {rightUserEdit, manager},
         userScopes,
         true,
         [&](long long id, long long, const Ice::Context& caller) {
             return update(
                 id, [](User& user) { user.isEnabled = true; }, QString(), caller);
         },
         [&](long long id, long long) { return stored(id)->isEnabled; }},
        {"rename",
         {rightUserEdit, manager},
         userScopes,
         false,
         [&](long long id, long long, const Ice::Context& caller) {
             renamed = QStringLiteral("renamed-%1").arg(id);
             return update(
                 id, [&](User& user) { user.name = renamed; }, QString(), caller);
         },
         [&](long long id, long long) { return stored(id)->name == renamed; }},
        {"password",
         {rightUserPassword, rightUser},
         userScopes,
         false,
         [&](long long id, long long, const Ice::Context& caller) {
             return update(
                 id, [](User&) {}, newPassword, caller);
         },
         [&](long long id, long long) { return logsIn(stored(id)->name, newPassword); }},
        {"delete",
         {rightUserDelete, manager},
         userScopes,
         false,
         [&](long long id, long long, const Ice::Context& caller) { return userManager()->deleteUser(id, caller); },
         [&](long long id, long long) { return !stored(id); }},
        {"clone",
         {rightUserAdd, manager},
         ownScopes,
         false,
         [&](long long id, long long, const Ice::Context& caller) {
             copies = userManager()->cloneUser(stored(id), 1, newPassword, false, caller);
             return !copies.isEmpty();
         },
         [&](long long, long long) { return !copies.isEmpty() && stored(copies.first()); }},
        {"add a key",
         {rightApiKeyAdd, manager},
         userScopes,
         false,
         [&](long long id, long long, const Ice::Context& caller) {
             auto key = std::make_shared<ApiKey>();
             key->userId = id;
             addedKey = userManager()->addApiKey(key, caller);
             if (addedKey > 0)
                 LogCapture::addSecret(storedKeyText(addedKey));
             return addedKey > 0;
         },
         [&](long long, long long) { return addedKey > 0 && !storedKeyText(addedKey).isEmpty(); }},
        {"remove a key",
         {rightApiKeyDelete, manager},
         keyScopes,
         false,
         [&](long long, long long key, const Ice::Context& caller) { return userManager()->deleteApiKey(key, caller); },
         [&](long long, long long key) { return storedKeyText(key).isEmpty(); }},
        {"end the sessions",
         {rightUserDisconnect, rightUser},
         userScopes,
         false,
         [&](long long id, long long, const Ice::Context& caller) {
             targetSession = QString::fromStdString(sessionOf(id).at("auth"));
             sessionManager()->disconnectUser(id, caller);
             return !master->sessionManager()->session(targetSession);
         },
         [&](long long, long long) { return !master->sessionManager()->session(targetSession); },
         true},
    };
    int serial = 0;
    for (const Operation& operation : operations) {
        for (const QString& right : operation.rights) {
            for (const QString& scope : operation.scopes) {
                for (const bool stronger : {false, true}) {
                    const std::string what = QStringLiteral("%1 by %2 on %3, of an account holding %4")
                                                 .arg(QLatin1String(operation.name), right, scope,
                                                      stronger ? QStringLiteral("more") : QStringLiteral("no more"))
                                                 .toStdString();
                    SCOPED_TRACE(what);
                    ++serial;
                    const long long target = account(QStringLiteral("target-%1").arg(serial));
                    const long long callerId = account(QStringLiteral("caller-%1").arg(serial));
                    // What the caller holds as well, and more.
                    if (stronger)
                        grant(QStringLiteral("*"), accountTarget(target), {manager, rightUser});
                    const long long key = keyOf(target);
                    const QString on = scope == QLatin1String("record")
                        ? (operation.scopes == keyScopes ? QStringLiteral("k.%1").arg(key) : accountTarget(target))
                        : scope == QLatin1String("own") ? accountTarget(callerId)
                                                        : scope;
                    // His own list keeps the defaults; a copy's source must be in sight.
                    QStringList own{rightUser, rightApiKeyAdd};
                    if (operation.scopes == ownScopes || operation.needsSight)
                        own << rightUserEnumerateAll;
                    if (on == accountTarget(callerId))
                        own << right;
                    else
                        grant(on, accountTarget(callerId), {right});
                    grant(accountTarget(callerId), accountTarget(callerId), own);
                    if (operation.disabledBefore) {
                        ASSERT_TRUE(update(
                            target, [](User& user) { user.isEnabled = false; }, QString(), adminSession()));
                    }
                    copies.clear();
                    addedKey = 0;
                    ASSERT_FALSE(HasFatalFailure());
                    bool answer = false;
                    ASSERT_NO_THROW(answer = operation.call(target, key, sessionOf(callerId)));
                    EXPECT_EQ(answer, !stronger);
                    EXPECT_EQ(operation.done(target, key), !stronger);
                    if (stronger) {
                        EXPECT_TRUE(LogCapture::contains(QStringLiteral("which the current user does not: refused")));
                    }
                    LogCapture::clear();
                }
            }
        }
    }
}

// A key's text another reader was given is judged when it is used: whatever its owner is
// given afterwards (a list of his own, a list of his group, a membership, a set, every right
// on every target), the reader who held every right then holds it still, and a reader who
// holds less never had the text.
TEST_F(AccountRights, AKeyTextReadBeforeItsOwnerIsGivenMoreGivesTheReaderNothing)
{
    auto group = [&](const QString& name) {
        auto record = std::make_shared<Group>();
        record->name = name;
        record->hsetid = 1;
        const long long id = userManager()->addGroup(record, adminSession());
        EXPECT_GT(id, 0);
        return id;
    };
    const long long teamId = group(QStringLiteral("later-team"));
    const long long carrierId = group(QStringLiteral("later-carrier"));
    grant(QStringLiteral("*"), QStringLiteral("g.%1").arg(carrierId), {rightUserPassword});

    // A user manager, who holds all a plain owner holds when he reads, and a second account
    // holding every right.
    const long long manager = bareAccount(QStringLiteral("later-manager"));
    grant(QStringLiteral("*"), accountTarget(manager), {QStringLiteral("strovex.usermanager")});
    const long long deputy = bareAccount(QStringLiteral("later-deputy"));
    grant(QStringLiteral("*"), accountTarget(deputy), {rootRight});

    struct Promotion
    {
        const char* what;
        std::function<void(long long owner)> give;
    };
    const QList<Promotion> promotions = {
        {"a list of his own",
         [&](long long owner) { grant(QStringLiteral("*"), accountTarget(owner), {rightUserPassword}); }},
        {"his group's list",
         [&](long long) { grant(QStringLiteral("*"), QStringLiteral("g.%1").arg(teamId), {rightUserPassword}); }},
        {"a membership",
         [&](long long owner) {
             auto record = stored(owner);
             record->groups.append(carrierId);
             ASSERT_TRUE(userManager()->updateUser(record, QString(), adminSession()));
         }},
        {"every right on every target",
         [&](long long owner) { grant(QStringLiteral("*"), accountTarget(owner), {rootRight}); }},
    };
    int serial = 0;
    int logins = 0;
    for (const Promotion& promotion : promotions) {
        SCOPED_TRACE(promotion.what);
        const long long owner = bareAccount(QStringLiteral("later-owner-%1").arg(++serial));
        if (promotion.what == QLatin1String("his group's list")) {
            auto record = stored(owner);
            record->groups.append(teamId);
            ASSERT_TRUE(userManager()->updateUser(record, QString(), adminSession()));
        }
        const long long adminsKey = keyOf(owner);
        // Each reader makes a key for the owner, who holds nothing yet, and reads every key.
        QMap<long long, QSet<QString>> held;
        for (long long reader : {manager, deputy}) {
            const auto session = sessionOf(reader);
            auto made = std::make_shared<ApiKey>();
            made->userId = owner;
            const long long madeKey = userManager()->addApiKey(made, session);
            ASSERT_GT(madeKey, 0) << "a key for a plain account";
            LogCapture::addSecret(storedKeyText(madeKey));
            QSet<QString>& texts = held[reader];
            for (const auto& key : userManager()->getApiKeysFromIds(userManager()->getApiKeys(session), session))
                texts.insert(key->key);
            for (long long id : {madeKey, adminsKey}) {
                if (const auto key = userManager()->getApiKey(id, session))
                    texts.insert(key->key);
            }
            texts.remove(QString());
        }
        promotion.give(owner);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(master->aclManager()->firstHeldRightNotGrantable(stored(owner), stored(manager)).isEmpty())
            << "the owner holds more than the manager now";
        // Every text a reader holds logs in as someone who holds nothing he lacks now.
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            for (const QString& text : it.value()) {
                const auto key = master->userManager()->getKeyObjectFromKey(text);
                ASSERT_TRUE(key);
                std::string reason;
                if (!verifier()->checkPermissions(text.toStdString(), std::string(), reason, {{"isApiKey", "1"}}))
                    continue;
                ++logins;
                const QString lacking = master->aclManager()->firstHeldRightNotGrantable(stored(key->userId),
                                                                                         stored(it.key()));
                EXPECT_TRUE(lacking.isEmpty()) << "a key text user " << it.key() << " read logs in as user "
                                               << key->userId << ", who holds " << lacking.toStdString();
            }
        }
    }
    EXPECT_GT(logins, 0) << "no text was read: the logins proved nothing";
}

// A read of a key's text and the loss of its reader's every right at once (a list removed,
// or the reader disabled): whichever goes first, once both are answered no text he got
// logs in, since the read and its record, and the loss and its judgement, each take the
// write gate whole.
TEST_F(AccountRights, AKeyTextReadAsItsReaderLosesEveryRightLogsInNoMore)
{
    const long long owner = bareAccount(QStringLiteral("race-owner"));
    grant(QStringLiteral("*"), accountTarget(owner), {rightUserPassword});
    const long long keyId = keyOf(owner);
    const auto read = [&](const Ice::Context& session) {
        QSet<QString> texts;
        try {
            for (const auto& key : userManager()->getApiKeysFromIds({keyId}, session))
                texts.insert(key->key);
        } catch (const Ice::Exception&) {
            // A disabled reader's request may be refused whole.
        }
        texts.remove(QString());
        return texts;
    };
    int given = 0;
    for (int round = 0; round < 30; ++round) {
        const bool disable = round % 2 == 1;
        SCOPED_TRACE(QStringLiteral("round %1, %2").arg(round).arg(disable ? "disabled" : "list removed").toStdString());
        const long long reader = bareAccount(QStringLiteral("race-reader-%1").arg(round));
        grant(QStringLiteral("*"), accountTarget(reader), {rootRight});
        const auto session = sessionOf(reader);
        QSet<QString> texts = read(session);
        ASSERT_EQ(texts.size(), 1) << "he holds every right: he reads the text";
        auto reading = std::async(std::launch::async, [&] {
            QSet<QString> got;
            for (int i = 0; i < 10; ++i)
                got.unite(read(session));
            return got;
        });
        auto losing = std::async(std::launch::async, [&] {
            if (!disable)
                return master->aclManager()->removeACL(QStringLiteral("*"), accountTarget(reader), Ice::Current());
            auto record = stored(reader);
            record->isEnabled = false;
            return userManager()->updateUser(record, QString(), adminSession());
        });
        ASSERT_EQ(losing.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "wait: the loss";
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "wait: the reads";
        EXPECT_TRUE(losing.get());
        texts.unite(reading.get());
        LogCapture::addSecret(storedKeyText(keyId));
        for (const QString& text : qAsConst(texts)) {
            ++given;
            std::string reason;
            EXPECT_FALSE(verifier()->checkPermissions(text.toStdString(), std::string(), reason, {{"isApiKey", "1"}}))
                << "a text read as its reader lost every right logs in";
        }
    }
    EXPECT_GE(given, 30);
    // The owner's own text, as stored now, logs in.
    std::string reason;
    EXPECT_TRUE(
        verifier()->checkPermissions(storedKeyText(keyId).toStdString(), std::string(), reason, {{"isApiKey", "1"}}));
}

// Ending an account's sessions is acting on it: a caller who may end anyone's sessions and
// see everyone, but holds less than the administrator, ends none of his; the administrator
// ends his own other sessions.
TEST_F(AccountRights, TheAdministratorsSessionsAreEndedOnlyByWhoHoldsAllHeHolds)
{
    const auto sessions = master->sessionManager();
    const auto adminSessionId = [&] { return QString::fromStdString(adminSession().at("auth")); };
    struct Caller
    {
        const char* what;
        QStringList rights; // on every target
    };
    const QList<Caller> callers = {
        {"the user right on every target", {rightUser, rightUserEnumerateAll}},
        {"the user and user-manager rights on every target",
         {rightUser, QStringLiteral("strovex.usermanager"), rightManageTarget}},
    };
    int serial = 0;
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.what);
        const long long id = bareAccount(QStringLiteral("ender-%1").arg(++serial));
        grant(QStringLiteral("*"), accountTarget(id), caller.rights);
        const QString held = adminSessionId();
        LogCapture::clear();
        ASSERT_NO_THROW(sessionManager()->disconnectUser(adminId, sessionOf(id)));
        EXPECT_TRUE(sessions->session(held)) << "the administrator's session stays";
        EXPECT_TRUE(LogCapture::contains(QStringLiteral("which the current user does not: refused")));
        // A weaker account's sessions he ends.
        const long long plain = bareAccount(QStringLiteral("ended-%1").arg(serial));
        const QString plainSession = QString::fromStdString(sessionOf(plain).at("auth"));
        ASSERT_NO_THROW(sessionManager()->disconnectUser(plain, sessionOf(id)));
        EXPECT_FALSE(sessions->session(plainSession)) << "a plain account's session is ended";
    }
    const QString other = adminSessionId();
    const auto own = adminSession();
    ASSERT_NO_THROW(sessionManager()->disconnectUser(adminId, own));
    EXPECT_FALSE(sessions->session(other)) << "his other session is ended";
    EXPECT_TRUE(sessions->session(QString::fromStdString(own.at("auth")))) << "the calling one stays";
}

// An account owns at most the bound's API keys, however they are asked for (one at a time
// or at once from several sessions); past it the master says why in a sentence. Another
// account is not held by it, and a key deleted makes room for one.
TEST_F(AccountRights, AnAccountsKeysStopAtTheBoundWithASentence)
{
    const int bound = 100;
    const long long owner = account(QStringLiteral("keyring"));
    const auto users = userManager();
    const auto add = [&](long long forUser, const Ice::Context& caller) {
        auto key = std::make_shared<ApiKey>();
        key->userId = forUser;
        return users->addApiKeyAsync(key, caller);
    };
    const auto own = sessionOf(owner);
    QList<long long> keys;
    for (int i = 0; i < bound - 4; ++i) {
        const long long id = add(owner, own).get();
        ASSERT_GT(id, 0) << "key " << i + 1 << " of the bound";
        keys << id;
    }
    // The last four places, asked for twelve times at once.
    std::vector<std::future<long long>> racing;
    for (int i = 0; i < 12; ++i)
        racing.push_back(add(owner, i % 2 ? own : adminSession()));
    int added = 0;
    QStringList refusals;
    for (auto& call : racing) {
        ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "wait: a racing key";
        try {
            const long long id = call.get();
            added += id > 0 ? 1 : 0;
            if (id > 0)
                keys << id;
        } catch (const Error& refused) {
            refusals << refused.message;
        }
    }
    EXPECT_EQ(added, 4);
    ASSERT_EQ(refusals.size(), 8);
    const QString sentence = QStringLiteral(
        "keyring already has 100 API keys, the most one account may have; delete one before adding another.");
    EXPECT_EQ(refusals.first(), sentence);
    try {
        add(owner, adminSession()).get();
        ADD_FAILURE() << "a key past the bound was added";
    } catch (const Error& refused) {
        EXPECT_EQ(refused.message, sentence);
    }
    int stored = 0;
    for (long long id : master->userManager()->storage()->getApiKeys()) {
        const auto key = master->userManager()->storage()->getApiKey(id);
        stored += key && key->userId == owner ? 1 : 0;
    }
    EXPECT_EQ(stored, bound);
    // Another account's keys are his own count.
    EXPECT_GT(add(account(QStringLiteral("other-ring")), adminSession()).get(), 0);
    ASSERT_TRUE(users->deleteApiKey(keys.first(), own));
    EXPECT_GT(add(owner, own).get(), 0) << "a deleted key makes room";
}

// The last enabled account that holds every right is neither disabled, deleted nor renamed,
// and keeps every right, whoever asks: he himself, or the server's own call. Once another
// enabled account holds them all, he is an account like any other.
TEST_F(AccountRights, TheLastAdministratorStays)
{
    const auto acl = master->aclManager();
    const long long root = rightId(rootRight);
    auto team = std::make_shared<Group>();
    team->name = QStringLiteral("admins");
    team->hsetid = 1;
    const long long teamId = userManager()->addGroup(team, adminSession());
    ASSERT_GT(teamId, 0);
    grant(QStringLiteral("*"), QStringLiteral("g.%1").arg(teamId), {rootRight});
    // A second account holding everything, disabled: not one who could take over.
    const long long sleeper = account(QStringLiteral("sleeper"));
    grant(QStringLiteral("*"), accountTarget(sleeper), {rootRight});
    auto asleep = stored(sleeper);
    asleep->isEnabled = false;
    ASSERT_TRUE(userManager()->updateUser(asleep, QString(), adminSession()));

    struct Attempt
    {
        const char* what;
        std::function<bool()> call;
    };
    const auto renamedBy = [&](const Ice::Context& caller) {
        return [&, caller] {
            auto self = stored(adminId);
            self->name = QStringLiteral("admin-old");
            return userManager()->updateUser(self, QString(), caller);
        };
    };
    const QList<Attempt> attempts = {
        {"disabled by the server",
         [&] {
             auto self = stored(adminId);
             self->isEnabled = false;
             return master->userManager()->updateUser(self, QString(), Ice::Current());
         }},
        {"disabled by himself",
         [&] {
             auto self = stored(adminId);
             self->isEnabled = false;
             return userManager()->updateUser(self, QString(), adminSession());
         }},
        {"renamed by himself", renamedBy(adminSession())},
        {"renamed by the server",
         [&] {
             auto self = stored(adminId);
             self->name = QStringLiteral("admin-old");
             return master->userManager()->updateUser(self, QString(), Ice::Current());
         }},
        {"deleted by himself", [&] { return userManager()->deleteUser(adminId, adminSession()); }},
        {"deleted by the server", [&] { return master->userManager()->deleteUser(adminId, Ice::Current()); }},
        {"his list on every target narrowed by himself",
         [&] {
             return aclManager()->setACL(QStringLiteral("*"), accountTarget(adminId), {rightId(rightUserEdit)}, 1,
                                         adminSession());
         }},
        {"his list on every target removed by himself",
         [&] { return aclManager()->removeACL(QStringLiteral("*"), accountTarget(adminId), adminSession()); }},
        {"his list on every target removed by the server",
         [&] { return acl->removeACL(QStringLiteral("*"), accountTarget(adminId), Ice::Current()); }},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        bool answer = true;
        try {
            answer = attempt.call();
        } catch (const Ice::UserException&) {
            answer = false;
        }
        EXPECT_FALSE(answer);
        EXPECT_TRUE(stored(adminId) && stored(adminId)->isEnabled && stored(adminId)->name == QStringLiteral("admin"));
        EXPECT_TRUE(acl->getACL(QStringLiteral("*"), accountTarget(adminId), Ice::Current()).rights.contains(root));
        EXPECT_EQ(acl->administrators(), QList<long long>{adminId});
    }
    EXPECT_TRUE(logsIn(QStringLiteral("admin"), QString::fromLatin1(adminPassword)));
    ASSERT_TRUE(stored(adminId) && stored(adminId)->isEnabled) << "the administrator is still there";

    // Holding every right through a group instead, he keeps the group.
    auto joining = stored(adminId);
    joining->groups = {teamId};
    ASSERT_TRUE(userManager()->updateUser(joining, QString(), adminSession()));
    ASSERT_TRUE(aclManager()->removeACL(QStringLiteral("*"), accountTarget(adminId), adminSession()))
        << "his own list may go while the group's holds every right";
    auto leaving = stored(adminId);
    leaving->groups.clear();
    EXPECT_FALSE(userManager()->updateUser(leaving, QString(), adminSession()));
    auto emptied = userManager()->getGroup(teamId, adminSession());
    emptied->users.clear();
    EXPECT_FALSE(userManager()->updateGroup(emptied, adminSession()));
    EXPECT_FALSE(aclManager()->setACL(QStringLiteral("*"), QStringLiteral("g.%1").arg(teamId), {rightId(rightUserEdit)},
                                      1, adminSession()));
    EXPECT_EQ(stored(adminId)->groups, QList<long long>{teamId});
    EXPECT_EQ(acl->administrators(), QList<long long>{adminId});

    // With a second one awake, either may go.
    asleep = stored(sleeper);
    asleep->isEnabled = true;
    ASSERT_TRUE(userManager()->updateUser(asleep, QString(), adminSession()));
    EXPECT_TRUE(renamedBy(adminSession())());
    EXPECT_EQ(stored(adminId)->name, QStringLiteral("admin-old"));
    auto self = stored(sleeper);
    self->isEnabled = false;
    EXPECT_FALSE(userManager()->updateUser(self, QString(), sessionOf(sleeper))) << "nobody disables himself";
    EXPECT_TRUE(userManager()->deleteUser(sleeper, adminSession()));
    EXPECT_EQ(acl->administrators(), QList<long long>{adminId});
}

// Two administrators disabling each other at once: one of them stays enabled, every time.
TEST_F(AccountRights, TwoAdministratorsDisablingEachOtherLeaveOne)
{
    const long long deputy = account(QStringLiteral("deputy"));
    grant(QStringLiteral("*"), accountTarget(deputy), {rootRight});
    const auto acl = master->aclManager();
    const auto users = userManager();
    const long long ids[] = {adminId, deputy};
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const Ice::Context sessions[] = {adminSession(), sessionOf(deputy)};
        std::vector<std::future<bool>> changes;
        for (int i = 0; i < 2; ++i) {
            auto other = stored(ids[1 - i]);
            other->isEnabled = false;
            changes.push_back(users->updateUserAsync(other, QString(), sessions[i]));
        }
        int done = 0;
        for (auto& change : changes) {
            ASSERT_EQ(change.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "wait: one administrator disabling the other";
            done += change.get() ? 1 : 0;
        }
        ASSERT_EQ(done, 1) << "exactly one of them is disabled";
        ASSERT_EQ(acl->administrators().size(), 1);
        // The one left enables the other again.
        const long long left = acl->administrators().first();
        auto other = stored(left == adminId ? deputy : adminId);
        other->isEnabled = true;
        ASSERT_TRUE(users->updateUser(other, QString(), left == adminId ? adminSession() : sessionOf(deputy)));
    }
}

// Calls a disabled user's session sent at once after the disabling was answered, all in
// flight together, are all refused: the session's end, which follows, is not waited for.
TEST_F(AccountRights, ADisabledUsersCallsInFlightAllFail)
{
    const long long user = account(QStringLiteral("batcher"));
    grant(accountTarget(user), accountTarget(user), {rightUser, rightGroupAdd});
    const auto users = userManager();
    int made = 0;
    const auto group = [&](const QString& name) {
        auto record = std::make_shared<Group>();
        record->name = QStringLiteral("%1-%2").arg(name).arg(++made);
        record->hsetid = 1;
        return record;
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto record = stored(user);
        record->isEnabled = true;
        ASSERT_TRUE(users->updateUser(record, QString(), adminSession()));
        const auto session = sessionOf(user);
        ASSERT_GT(users->addGroup(group(QStringLiteral("before")), session), 0) << "the session works before";
        record->isEnabled = false;
        ASSERT_TRUE(users->updateUser(record, QString(), adminSession()));
        std::vector<std::future<long long>> batch;
        for (int i = 0; i < 8; ++i)
            batch.push_back(users->addGroupAsync(group(QStringLiteral("after")), session));
        int passed = 0;
        for (auto& call : batch) {
            ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "wait: a call of the disabled user's batch";
            passed += call.get() > 0 ? 1 : 0;
        }
        ASSERT_EQ(passed, 0) << "calls of a disabled user passed";
    }
}

} // namespace
