// The permissions verifier over loopback Ice: passwords, disabled accounts, API keys,
// stored digests and their upgrade, and refusal texts that carry no secret.
#include "serverfixture.h"
#include "testsupport/waitfor.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/logingate.h"
#include "strovex/server/masteri.h"
#include "strovex/server/passwordhash.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Strovex;
using UsersTest::LogCapture;
using UsersTest::sqlite3;
using UsersTest::sqlite3Query;

namespace {

class Verifier : public UsersTest::ServerFixture
{
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(startMaster());
        bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-21"), 3);
        ASSERT_GT(bob, 0);
    }
    bool check(const std::string& login, const std::string& password, std::string& reason,
               const Ice::Context& context = {})
    {
        return verifier()->checkPermissions(login, password, reason, context);
    }
    QString newKey()
    {
        auto key = std::make_shared<ApiKey>();
        key->userId = bob;
        const long long id = userManager()->addApiKey(key, adminSession());
        const QString text = master->userManager()->storage()->getApiKey(id)->key;
        LogCapture::addSecret(text);
        return text;
    }
    std::shared_ptr<User> stored(long long id) const { return master->userManager()->getUser(id, Ice::Current()); }
    // The master's check of a session's own password, as logged-in clients reach it.
    std::shared_ptr<Glacier2::PermissionsVerifierPrx> ownCheck()
    {
        if (!ownGate) {
            LoginGate::Settings settings;
            settings.freeFailures = 100;
            ownGate = std::make_shared<LoginGate>(settings);
            adapter->add(std::make_shared<LoginCheckI>(master->authManager(), ownGate, LoginCheckI::Caller::OwnSession),
                         Ice::stringToIdentity("OwnCheck"));
        }
        return Ice::uncheckedCast<Glacier2::PermissionsVerifierPrx>(
            clientCommunicator->stringToProxy("OwnCheck:" + endpoints));
    }
    void TearDown() override
    {
        if (ownGate)
            ownGate->stop();
        ServerFixture::TearDown();
    }

    long long bob = 0;
    std::shared_ptr<LoginGate> ownGate;
};

TEST_F(Verifier, PasswordLogins)
{
    struct Case
    {
        const char* login;
        const char* password;
        bool accepted;
        const char* reason;
    };
    const QList<Case> cases = {
        {"bob", "Bob-Pw-21", true, ""},
        {"bob", "bob-pw-21", false, "Unable to authenticate user bob"},
        {"bob", "", false, "Unable to authenticate user bob"},
        {"Bob", "Bob-Pw-21", false, "Unable to authenticate user Bob"},
        {"nobody", "Bob-Pw-21", false, "Unable to authenticate user nobody"},
        {"admin", adminPassword, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        std::string reason;
        EXPECT_EQ(check(c.login, c.password, reason), c.accepted);
        EXPECT_EQ(reason, c.reason);
    }
}

// Only a caller who gave the right password learns that the account is disabled; any
// other is told what an unknown name is told.
TEST_F(Verifier, ADisabledUserIsRefusedAndOnlyHisPasswordTellsWhy)
{
    auto record = stored(bob);
    record->isEnabled = false;
    ASSERT_TRUE(userManager()->updateUser(record, QString(), adminSession()));
    const struct
    {
        const char* password;
        const char* reason;
    } cases[] = {
        {"Bob-Pw-21", "User bob is disabled"},
        {"bob-pw-21", "Unable to authenticate user bob"},
        {"", "Unable to authenticate user bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        std::string reason;
        EXPECT_FALSE(check("bob", c.password, reason));
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(Verifier, ApiKeysLogInWithAnyPasswordAndNeverShowInTexts)
{
    const QString key = newKey();
    const Ice::Context apiKey{{"isApiKey", "1"}};
    std::string reason;
    EXPECT_TRUE(check(key.toStdString(), "", reason, apiKey));
    EXPECT_TRUE(check(key.toStdString(), "anything", reason, apiKey));
    // Unknown key: refused without a reason.
    EXPECT_FALSE(check("0f8fad5b-d9cb-469f-a165-70867728950e", "", reason, apiKey));
    EXPECT_EQ(reason, "");

    // A key whose owner record is gone (an outside edit without foreign keys).
    sqlite3(databasePath,
            QStringLiteral("INSERT INTO api_keys (key, userId) VALUES ('5a1e-orphan-key-0000000000000', 0)"));
    LogCapture::addSecret(QStringLiteral("5a1e-orphan-key-0000000000000"));
    ASSERT_TRUE(master->_reload());
    EXPECT_FALSE(check("5a1e-orphan-key-0000000000000", "", reason, apiKey));
    EXPECT_EQ(reason, "API key 5a1e**** doesn't match any users");

    // A key of a disabled owner, and a key that is deleted.
    auto record = stored(bob);
    record->isEnabled = false;
    ASSERT_TRUE(userManager()->updateUser(record, QString(), adminSession()));
    EXPECT_FALSE(check(key.toStdString(), "", reason, apiKey));
    EXPECT_EQ(QString::fromStdString(reason), QStringLiteral("User %1 is disabled").arg(maskedApiKey(key)));
    record->isEnabled = true;
    ASSERT_TRUE(userManager()->updateUser(record, QString(), adminSession()));
    const long long keyId = master->userManager()->getKeyObjectFromKey(key)->id;
    ASSERT_TRUE(userManager()->deleteApiKey(keyId, adminSession()));
    EXPECT_FALSE(check(key.toStdString(), "", reason, apiKey));
}

TEST_F(Verifier, OlderDigestsLogInOnceAndAreUpgradedToArgon2id)
{
    // Rows as older databases hold them, written out rather than computed here.
    struct Case
    {
        const char* kind;
        const char* password;
        const char* digest;
    };
    const QString salt = QStringLiteral("00112233445566778899aabbccddeeff00112233");
    const Case cases[] = {
        {"legacy salted SHA-1", "Legacy-Pw-22", "0e4a530967759fd8dc95b8345c214becee0a659a"},
        {"PBKDF2-HMAC-SHA256", "Pbkdf2-Pw-27",
         "pbkdf2-sha256$1000$b92b2c5d76a2a0f3f2110a9fcbbd71dfd194e9bf31276fcc1cc513889bd4ff21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QString digest = QString::fromLatin1(c.digest);
        LogCapture::addSecret(QString::fromLatin1(c.password));
        sqlite3(databasePath,
                QStringLiteral("UPDATE auth SET password='%1', salt='%2' WHERE userName='bob'").arg(digest, salt));
        ASSERT_TRUE(master->authManager()->reload());

        std::string reason;
        EXPECT_FALSE(check("bob", "Bob-Pw-21", reason));
        EXPECT_EQ(sqlite3Query(databasePath, QStringLiteral("SELECT password FROM auth WHERE userName='bob'")), digest);
        EXPECT_TRUE(check("bob", c.password, reason));
        const QString upgraded = sqlite3Query(databasePath,
                                              QStringLiteral("SELECT password FROM auth WHERE userName='bob'"));
        EXPECT_TRUE(upgraded.startsWith(QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$"))) << upgraded.toStdString();
        EXPECT_NE(sqlite3Query(databasePath, QStringLiteral("SELECT salt FROM auth WHERE userName='bob'")), salt);
        EXPECT_TRUE(check("bob", c.password, reason));
        EXPECT_FALSE(check("bob", "Bob-Pw-21", reason));
        // Upgraded once: the next login leaves the row as it is.
        EXPECT_EQ(sqlite3Query(databasePath, QStringLiteral("SELECT password FROM auth WHERE userName='bob'")),
                  upgraded);
    }
    // An upper-case legacy digest never matched and still does not.
    sqlite3(databasePath,
            QStringLiteral("UPDATE auth SET password='%1', salt='%2' WHERE userName='bob'")
                .arg(QStringLiteral("0E4A530967759FD8DC95B8345C214BECEE0A659A"), salt));
    ASSERT_TRUE(master->authManager()->reload());
    std::string reason;
    EXPECT_FALSE(check("bob", "Legacy-Pw-22", reason));
}

// CPU time of the calling thread: other threads' work and the machine's load stay out.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

TEST_F(Verifier, UnknownNamesCostAsMuchAsWrongPasswordsAndReadTheSame)
{
    // A user with no password row is as unknown as a name with no user.
    LogCapture::addSecret(QStringLiteral("Nopass-Pw-28"));
    ASSERT_GT(addUser(QStringLiteral("nopass"), QStringLiteral("Nopass-Pw-28"), 3), 0);
    sqlite3(databasePath, QStringLiteral("DELETE FROM auth WHERE userName='nopass'"));
    ASSERT_TRUE(master->authManager()->reload());
    const std::vector<const char*> logins{"bob", "nobody", "nopass"};
    for (const char* login : logins) {
        SCOPED_TRACE(login);
        std::string reason;
        EXPECT_FALSE(check(login, "Wrong-Pw-1", reason));
        EXPECT_EQ(reason, QStringLiteral("Unable to authenticate user %1").arg(QLatin1String(login)).toStdString());
    }
    // The cost is the servant's own, called in this thread and measured on its CPU clock;
    // rounds alternate the logins, and each keeps its least, so that neither a busy
    // machine nor a slow moment weighs on one login alone.
    const auto cost = [&](const char* login) {
        std::string reason;
        const double start = threadCpuMs();
        EXPECT_FALSE(master->authManager()->checkPermissions(login, "Wrong-Pw-1", reason, Ice::Current()));
        return threadCpuMs() - start;
    };
    std::map<std::string, double> least;
    for (int round = 0; round < 5; ++round) {
        for (const char* login : logins) {
            const double spent = cost(login);
            const auto known = least.find(login);
            least[login] = known == least.end() ? spent : std::min(known->second, spent);
        }
    }
    const double wrongPassword = least["bob"];
    for (const char* login : {"nobody", "nopass"}) {
        SCOPED_TRACE(login);
        // Without a digest to verify the refusal costs well under a hundredth of it; a tenth
        // leaves room for a memory-hard hash slowed by other programs' memory traffic.
        EXPECT_GT(least[login], wrongPassword / 10) << least[login] << " ms against " << wrongPassword << " ms";
    }
}

TEST_F(Verifier, PasswordsFollowRenamesAndChanges)
{
    std::string reason;
    const QString first = sqlite3Query(databasePath, QStringLiteral("SELECT password FROM auth WHERE userName='bob'"));
    auto record = stored(bob);
    record->name = QStringLiteral("robert");
    ASSERT_TRUE(userManager()->updateUser(record, QString(), adminSession()));
    EXPECT_TRUE(check("robert", "Bob-Pw-21", reason));
    EXPECT_FALSE(check("bob", "Bob-Pw-21", reason));

    QSignalSpy passwordSet(master->authManager().get(), &AuthManagerI::userPasswordSet);
    LogCapture::addSecret(QStringLiteral("Robert-Pw-23"));
    ASSERT_TRUE(userManager()->updateUser(stored(bob), QStringLiteral("Robert-Pw-23"), adminSession()));
    EXPECT_TRUE(check("robert", "Robert-Pw-23", reason));
    EXPECT_FALSE(check("robert", "Bob-Pw-21", reason));
    ASSERT_TRUE(userManager()->updateUser(stored(bob), QStringLiteral("Robert-Pw-23"), adminSession()));
    EXPECT_NE(sqlite3Query(databasePath, QStringLiteral("SELECT password FROM auth WHERE userName='robert'")), first);
    EXPECT_EQ(passwordSet.count(), 2); // set by an administrator, not by robert himself

    // Robert sets his own password: through his own rights, once the master checked his
    // current one; no signal.
    grant(QStringLiteral("u.%1").arg(bob), QStringLiteral("u.%1").arg(bob), {rightUserPassword});
    LogCapture::addSecret(QStringLiteral("Own-Pw-24"));
    const Ice::Context roberts = sessionOf(bob);
    ASSERT_TRUE(ownCheck()->checkPermissions("robert", "Robert-Pw-23", reason, roberts));
    EXPECT_TRUE(userManager()->updateUser(stored(bob), QStringLiteral("Own-Pw-24"), roberts));
    EXPECT_EQ(passwordSet.count(), 2);
    // Someone without the right cannot.
    const long long eve = addUser(QStringLiteral("eve"), QStringLiteral("Eve-Pw-25"), 3);
    LogCapture::addSecret(QStringLiteral("Eve-Set-26"));
    EXPECT_FALSE(userManager()->updateUser(stored(bob), QStringLiteral("Eve-Set-26"), sessionOf(eve)));
    EXPECT_TRUE(check("robert", "Own-Pw-24", reason));
}

// A session changes its own user's password only right after the master checked the
// current one through that session, once per check; an administrator resets another
// user's password without it. A refusal costs as much as a wrong login.
TEST_F(Verifier, AnOwnPasswordChangeNeedsTheCurrentOneCheckedFirst)
{
    grant(QStringLiteral("u.%1").arg(bob), QStringLiteral("u.%1").arg(bob), {rightUserPassword});
    const Ice::Context bobs = sessionOf(bob);
    const Ice::Context otherBobs = sessionOf(bob);
    const Ice::Context admins = adminSession();
    const Ice::Context none;
    std::map<long long, std::pair<std::string, std::string>> logins{{bob, {"bob", "Bob-Pw-21"}},
                                                                    {adminId, {"admin", adminPassword}}};
    const struct
    {
        const char* what;
        const Ice::Context& checkedIn;
        const char* checked; // the current password the session had checked first, if any
        const Ice::Context& changedIn;
        long long user;
        const char* password;
        bool accepted;
    } cases[] = {
        {"own, unchecked", none, nullptr, bobs, bob, "Bob-New-31", false},
        {"own, after a wrong check", bobs, "Bob-Wrong-32", bobs, bob, "Bob-New-31", false},
        {"own, checked by another session", otherBobs, "Bob-Pw-21", bobs, bob, "Bob-New-31", false},
        {"own, after a right check", bobs, "Bob-Pw-21", bobs, bob, "Bob-New-31", true},
        {"own, the same check once more", none, nullptr, bobs, bob, "Bob-New-33", false},
        {"the administrator resets bob's", none, nullptr, admins, bob, "Bob-Reset-34", true},
        {"the administrator's own, unchecked", none, nullptr, admins, adminId, "Admin-New-35", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::addSecret(QString::fromLatin1(c.password));
        std::string reason;
        if (c.checked) {
            LogCapture::addSecret(QString::fromLatin1(c.checked));
            ownCheck()->checkPermissions("bob", c.checked, reason, c.checkedIn);
        }
        EXPECT_EQ(userManager()->updateUser(stored(c.user), QString::fromLatin1(c.password), c.changedIn), c.accepted);
        auto& login = logins[c.user];
        if (c.accepted)
            login.second = c.password;
        EXPECT_TRUE(check(login.first, login.second, reason)) << "the password in force: " << login.second;
        if (!c.accepted) {
            EXPECT_FALSE(check(login.first, c.password, reason));
        }
    }

    // Both measured here, in this thread, on its CPU clock; each keeps its least of five
    // rounds, so that neither a busy machine nor a slow moment weighs on one alone.
    Ice::Current call;
    call.adapter = adapter;
    call.ctx = bobs;
    const auto record = stored(bob);
    const auto refusal = [&] {
        const double start = threadCpuMs();
        EXPECT_FALSE(master->userManager()->updateUser(record, QStringLiteral("Bob-New-36"), call));
        return threadCpuMs() - start;
    };
    const auto wrongLogin = [&] {
        std::string reason;
        const double start = threadCpuMs();
        EXPECT_FALSE(master->authManager()->verify("bob", "Wrong-Pw-1", false, reason, Ice::Current()));
        return threadCpuMs() - start;
    };
    double leastRefusal = 1e9, leastWrong = 1e9;
    for (int round = 0; round < 5; ++round) {
        leastRefusal = std::min(leastRefusal, refusal());
        leastWrong = std::min(leastWrong, wrongLogin());
    }
    // Without a digest the refusal would cost well under a hundredth of a wrong login.
    EXPECT_GT(leastRefusal, leastWrong / 10) << leastRefusal << " ms against " << leastWrong << " ms";
}

TEST_F(Verifier, AFailedReloadKeepsLoginsWorking)
{
    sqlite3(databasePath, QStringLiteral("ALTER TABLE auth RENAME TO auth_moved"));
    EXPECT_FALSE(master->authManager()->reload());
    std::string reason;
    EXPECT_TRUE(check("bob", "Bob-Pw-21", reason));
    sqlite3(databasePath,
            QStringLiteral("ALTER TABLE auth_moved RENAME TO auth; DELETE FROM auth WHERE userName='bob'"));
    EXPECT_TRUE(master->authManager()->reload());
    EXPECT_FALSE(check("bob", "Bob-Pw-21", reason));
    EXPECT_EQ(reason, "Unable to authenticate user bob");
}

// A session's check of its own password (the master's public verifier): it answers for the
// session's own user only and refuses every other name with one text, even with that
// user's right password; its wrong passwords are no guesses at the account: they slow the
// session's own checks, while the router's login of the account and of the address are
// not slowed.
TEST_F(Verifier, ASessionChecksOnlyItsOwnPasswordAndItsFailuresSlowItsOwnChecksOnly)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1;
    settings.delayMs = 120000; // longer than this test: a delayed check is held
    settings.maxDelayMs = 120000;
    const auto gate = std::make_shared<LoginGate>(settings);
    const auto serve = [&](const char* name, LoginCheckI::Caller caller) {
        adapter->add(std::make_shared<LoginCheckI>(master->authManager(), gate, caller), Ice::stringToIdentity(name));
        return Ice::uncheckedCast<Glacier2::PermissionsVerifierPrx>(
            clientCommunicator->stringToProxy(std::string(name) + ":" + endpoints));
    };
    const auto own = serve("OwnPasswordCheck", LoginCheckI::Caller::OwnSession);
    const auto router = serve("RouterLoginCheck", LoginCheckI::Caller::Router);
    const Ice::Context bobs = sessionOf(bob);
    const std::string refusal = "Only the logged-in user's own password can be checked";
    for (const char* wrong : {"bob-pw-21", "Bob-Pw-2"})
        LogCapture::addSecret(QString::fromLatin1(wrong));

    const struct
    {
        const char* what;
        const char* name;
        std::string password;
        bool inSession;
        int outcome; // 1 right, 0 wrong, -1 refused
    } cases[] = {
        {"own, right", "bob", "Bob-Pw-21", true, 1},
        {"own, wrong (the free failure)", "bob", "bob-pw-21", true, 0},
        {"another user, with his right password", "admin", adminPassword, true, -1},
        {"an unknown name", "nobody", "Bob-Pw-21", true, -1},
        {"the own name without a session", "bob", "Bob-Pw-21", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        try {
            const bool passed = own->checkPermissions(c.name, c.password, reason, c.inSession ? bobs : Ice::Context());
            EXPECT_EQ(passed ? 1 : 0, c.outcome);
            EXPECT_EQ(reason, passed ? "" : "Unable to authenticate user bob");
        } catch (const Glacier2::PermissionDeniedException& refused) {
            EXPECT_EQ(c.outcome, -1);
            EXPECT_EQ(refused.reason, refusal);
        }
    }
    EXPECT_EQ(gate->failureDelay("user:admin", "elsewhere").count(), 0) << "another name cost its account nothing";

    // The second failure is the first that costs: the next failure is held, and counts
    // before it is answered.
    std::string reason;
    EXPECT_FALSE(own->checkPermissions("bob", "Bob-Pw-2", reason, bobs));
    EXPECT_GT(gate->failureDelay("own:bob", "").count(), 0);
    EXPECT_EQ(gate->failureDelay("user:bob", "elsewhere").count(), 0) << "the session's failures cost the account";
    // The gate's thread counts itself out just after its answer: until it has, "one in the
    // gate" below could be that answered check instead of the wrong password.
    ASSERT_TRUE(TestSupport::waitFor([&] { return gate->pending() == 0; }, 20000))
        << "wait: the answered failure still counted in the gate; " << gate->pending();
    auto wrong = own->checkPermissionsAsync("bob", "bob-pw-21", bobs);
    // In the gate before the right one comes: a right password first would forget the
    // failures that hold it.
    ASSERT_TRUE(TestSupport::waitFor([&] { return gate->pending() == 1; }, 20000))
        << "wait: the session's wrong password in the gate; " << gate->pending();
    // The session's right password and a router login of the account get in at once.
    auto check = own->checkPermissionsAsync("bob", "Bob-Pw-21", bobs);
    auto login = router->checkPermissionsAsync("bob", "Bob-Pw-21", {{"_con.remoteAddress", "10.0.0.9"}});
    ASSERT_EQ(login.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "wait: the router's login was held by the session's failures";
    EXPECT_TRUE(login.get().returnValue);
    ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "wait: the session's right password was held by its failures";
    EXPECT_TRUE(check.get().returnValue);
    // The login's thread counts itself out just after its answer.
    EXPECT_TRUE(TestSupport::waitFor([&] { return gate->pending() == 1; }, 20000))
        << "wait: the session's wrong password was not held; " << gate->pending();
    EXPECT_EQ(wrong.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the failure was answered";
    gate->stop();
    ASSERT_EQ(wrong.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the held check got no answer";
    try {
        wrong.get();
        ADD_FAILURE() << "the wrong password went past the delay";
    } catch (const Glacier2::PermissionDeniedException& refused) {
        EXPECT_EQ(refused.reason, "The server is stopping");
    }
}

} // namespace

namespace {

// Runs one check through the gate and waits, bounded, until its outcome is recorded.
::testing::AssertionResult gateCheck(LoginGate& gate, const std::string& account, const std::string& address,
                                     bool passed)
{
    gate.submit(
        account, address, [passed] { return passed; }, [] {});
    if (TestSupport::waitFor([&] { return gate.pending() == 0; }, 20000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the check of " << account << " from " << address
                                         << " did not end within 20 s";
}

} // namespace

// Each failure past the free ones doubles the hold of the next failure of its account and
// of its address, up to the bound; other addresses and accounts pay nothing. Nothing waits
// before a check: the right password is answered at once however many failures came
// before it from its account and address, and forgets the account's, not the address's.
TEST(LoginGate, FailuresHoldTheNextFailuresOfTheirAccountAndAddressNeverTheRightPassword)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1;
    settings.delayMs = 1000;
    settings.maxDelayMs = 2000;
    LoginGate gate(settings);
    // Each row: one check (its failure answered no sooner than `heldMs` after the failure
    // before it), then the hold a failure of (account, address) would get now: `holdMs`
    // from the last failure. Told apart by order, not by speed: a failure is recorded
    // after its check was sent, so the hold read plus the time since that send is at least
    // the full hold, however slow this machine. A hold lasts until the delay after the
    // last failure has passed.
    const struct
    {
        const char* what;
        const char* account; // the check made, if any
        const char* address;
        bool passed;
        int heldMs;
        const char* asAccount; // then the hold of this pair
        const char* fromAddress;
        int holdMs;
    } steps[] = {
        {"the free failure", "user:a", "10.0.0.1", false, 0, "user:a", "10.0.0.9", 0},
        {"the first costly failure: the account", "user:a", "10.0.0.1", false, 0, "user:a", "10.0.0.9", 1000},
        {"... and the address, on any account", "", "", false, 0, "user:b", "10.0.0.1", 1000},
        {"... but not another account from elsewhere", "", "", false, 0, "user:b", "10.0.0.2", 0},
        {"the next failure is held and doubles it", "user:a", "10.0.0.1", false, 1000, "user:a", "10.0.0.9", 2000},
        {"up to the bound", "user:a", "10.0.0.1", false, 2000, "user:a", "10.0.0.9", 2000},
        {"the right password, from the failing address, clears the account", "user:a", "10.0.0.1", true, 0, "user:a",
         "10.0.0.3", 0},
        {"... not the address", "", "", false, 0, "user:a", "10.0.0.1", 2000},
    };
    auto lastFailureSent = Clock::now();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (*step.account) {
            std::promise<bool> outcome;
            const auto sent = Clock::now();
            ASSERT_TRUE(gate.submit(
                step.account, step.address, [passed = step.passed] { return passed; }, [] {},
                [&](bool passed) { outcome.set_value(passed); }));
            auto answered = outcome.get_future();
            ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "wait: the check was not answered";
            EXPECT_EQ(answered.get(), step.passed);
            const auto held = std::chrono::duration_cast<milliseconds>(Clock::now() - lastFailureSent);
            EXPECT_GE(held.count(), step.heldMs) << "the failure was answered before its hold ended";
            if (!step.passed)
                lastFailureSent = sent;
            ASSERT_TRUE(TestSupport::waitFor([&] { return gate.pending() == 0; }, 20000)) << "the check did not end";
        }
        EXPECT_EQ(gate.delay(step.asAccount, step.fromAddress).count(), 0) << "a check would wait before it runs";
        const auto hold = gate.failureDelay(step.asAccount, step.fromAddress);
        const auto since = std::chrono::duration_cast<milliseconds>(Clock::now() - lastFailureSent);
        EXPECT_LE(hold.count(), step.holdMs);
        EXPECT_GE(hold.count() + since.count(), step.holdMs)
            << hold.count() << " ms held, " << since.count() << " ms after the failure";
    }
}

// Whatever failed before it, a right password runs and is answered at once: its answer
// comes though the failures before it earned a hold longer than this test.
TEST(LoginGate, ARightPasswordIsAnsweredThoughItsFailuresEarnedALongHold)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1;
    settings.delayMs = 120000; // longer than this test: a held check is never answered by time
    settings.maxDelayMs = 120000;
    LoginGate gate(settings);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::atomic<bool> answered{false};
        ASSERT_TRUE(gate.submit(
            "user:a", "10.0.0.1", [] { return false; }, [] {}, [&](bool) { answered = true; }));
        ASSERT_TRUE(TestSupport::waitFor([&] { return answered.load(); }, 20000)) << "wait: the free failure was held";
        ASSERT_TRUE(TestSupport::waitFor([&] { return gate.pending() == 0; }, 20000))
            << "wait: the failure did not end";
    }
    ASSERT_GT(gate.failureDelay("user:a", "10.0.0.1").count(), 60000) << "the failures earned no long hold";
    std::promise<bool> outcome;
    ASSERT_TRUE(gate.submit(
        "user:a", "10.0.0.1", [] { return true; }, [] {}, [&](bool passed) { outcome.set_value(passed); }));
    auto right = outcome.get_future();
    ASSERT_EQ(right.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "wait: the right password was held by the failures before it";
    EXPECT_TRUE(right.get());
    EXPECT_EQ(gate.failureDelay("user:a", "10.0.0.9").count(), 0) << "the right password kept the account's failures";
}

// Checks of an account from an address that failed on it run while few of them run or
// hold their failure, per account and address, per account and per address; the others
// wait their turn, and past a bound more are refused at once without being checked. A
// first check from an address that did not fail on the account runs at once and is never
// refused, however many of the account wait.
TEST(LoginGate, AGuessersChecksWaitBehindHisHeldFailuresAndAFirstCheckFromElsewhereRunsAtOnce)
{
    LoginGate::Settings settings;
    settings.threads = 2;
    settings.freeFailures = 0;
    settings.delayMs = 120000; // longer than this test: a held failure stays held
    settings.maxDelayMs = 120000;
    LoginGate gate(settings);
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    const auto submit = [&](const std::string& address, bool passed = false, std::atomic<bool>* answered = nullptr) {
        return gate.submit(
            "user:v", address,
            [&, passed] {
                ++ran;
                return passed;
            },
            [&] { ++dropped; },
            [answered](bool) {
                if (answered)
                    *answered = true;
            });
    };
    const auto ranReaches = [&](int count) { return TestSupport::waitFor([&] { return ran.load() >= count; }, 20000); };
    // The first failure earned nothing yet; the next ones are held.
    std::atomic<bool> firstAnswered{false};
    ASSERT_TRUE(submit("10.0.0.5", false, &firstAnswered));
    ASSERT_TRUE(TestSupport::waitFor([&] { return firstAnswered.load(); }, 20000)) << "the first failure was held";
    for (int i = 0; i < LoginGate::heldPerAccountAndAddress + LoginGate::queuedPerAccountAndAddress + 2; ++i) {
        const bool accepted = submit("10.0.0.5");
        EXPECT_EQ(accepted, i < LoginGate::heldPerAccountAndAddress + LoginGate::queuedPerAccountAndAddress) << i;
        if (i + 1 == LoginGate::heldPerAccountAndAddress) {
            ASSERT_TRUE(ranReaches(1 + LoginGate::heldPerAccountAndAddress)) << "wait: the held ones did not run";
        }
    }
    // Failures from other addresses: each first check runs, past the account's bound too.
    const int others = LoginGate::queuedPerAccount / LoginGate::queuedPerAccountAndAddress;
    static_assert(LoginGate::queuedPerAccount / LoginGate::queuedPerAccountAndAddress
                      >= LoginGate::heldPerAccount - LoginGate::heldPerAccountAndAddress,
                  "the addresses below hold the account's bound");
    const auto other = [](int i) { return "10.0.1." + std::to_string(i); };
    for (int i = 0; i < others; ++i)
        ASSERT_TRUE(submit(other(i)));
    ASSERT_TRUE(ranReaches(1 + LoginGate::heldPerAccountAndAddress + others))
        << "wait: a first check from another address was held";
    // Their second checks wait while the account holds its bound, up to its bound on
    // waiting checks; then one more from an address that failed on it is refused.
    for (int i = 0; i + 1 < others; ++i) {
        for (int j = 0; j < LoginGate::queuedPerAccountAndAddress; ++j)
            ASSERT_TRUE(submit(other(i))) << i << " " << j;
    }
    EXPECT_FALSE(submit(other(others - 1))) << "past the account's bound";
    // A first check from an address that never failed on the account: let in and run.
    std::atomic<bool> rightAnswered{false};
    EXPECT_TRUE(submit("10.0.2.1", true, &rightAnswered));
    EXPECT_TRUE(TestSupport::waitFor([&] { return rightAnswered.load(); }, 20000))
        << "wait: a first check from a clean address was held behind the guesses";
    EXPECT_EQ(ran.load(), 2 + LoginGate::heldPerAccountAndAddress + others) << "a waiting guess ran past the bound";
    gate.stop();
    EXPECT_EQ(dropped.load(), LoginGate::heldPerAccountAndAddress + others + LoginGate::queuedPerAccount);
}

// Checks take turns per address, and within an address per account: a check waits behind
// one of each address and account that came before it, never behind a flood of them, even
// when its own address failed on its account lately. Stopping drops the checks that wait
// (each told) and refuses new ones at once.
TEST(LoginGate, ChecksTakeTurnsPerAddressAndAccountAndAStopDropsTheWaitingOnes)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1000; // failures mark, but do not hold
    LoginGate gate(settings);
    ASSERT_TRUE(gateCheck(gate, "user:victim", "10.0.0.9", false));

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocking{false};
    gate.submit(
        "user:blocker", "10.0.0.7",
        [&, released] {
            blocking = true;
            released.wait();
            return true;
        },
        [] {});
    ASSERT_TRUE(TestSupport::waitFor([&] { return blocking.load(); }, 20000)) << "the blocking check did not start";
    std::mutex orderMutex;
    std::vector<std::string> order;
    const auto note = [&](const std::string& name) {
        return [&, name] {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(name);
            return false;
        };
    };
    // One address floods many names, another one name, before the victim's two checks:
    // from his failed address, and from the flooding one.
    for (int i = 0; i < 10; ++i)
        gate.submit("user:spray" + std::to_string(i), "10.0.0.1", note("spray"), [] {});
    for (int i = 0; i < 10; ++i)
        gate.submit("user:flood", "10.0.0.2", note("flood"), [] {});
    gate.submit("user:victim", "10.0.0.9", note("victim"), [] {});
    gate.submit("user:victim", "10.0.0.2", note("victim behind the flood"), [] {});
    // More of the flood after him go after him.
    for (int i = 0; i < 10; ++i)
        gate.submit("user:late" + std::to_string(i), "10.0.0.3", note("late"), [] {});
    release.set_value();
    ASSERT_TRUE(TestSupport::waitFor([&] { return gate.pending() == 0; }, 20000)) << "the queue did not drain in 20 s";
    ASSERT_EQ(order.size(), 32u);
    const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_EQ(at("victim"), 2) << "behind one check of each address before him";
    // His address's second turn, behind one of the flood: after one of each address again.
    EXPECT_EQ(at("victim behind the flood"), 5);

    // The only thread busy again; a check waits behind it while the gate stops.
    std::promise<void> releaseAgain;
    const std::shared_future<void> releasedAgain = releaseAgain.get_future().share();
    blocking = false;
    gate.submit(
        "user:blocker", "10.0.0.7",
        [&, releasedAgain] {
            blocking = true;
            releasedAgain.wait();
            return true;
        },
        [] {});
    ASSERT_TRUE(TestSupport::waitFor([&] { return blocking.load(); }, 20000)) << "the second blocker did not start";
    std::atomic<int> dropped{0};
    std::atomic<bool> ran{false};
    gate.submit(
        "user:w", "10.0.0.4", [&] { return ran = true; }, [&] { ++dropped; });
    std::thread stopper([&] { gate.stop(); });
    EXPECT_TRUE(TestSupport::waitFor([&] { return dropped.load() == 1; }, 20000))
        << "the waiting check was not dropped";
    releaseAgain.set_value();
    stopper.join();
    EXPECT_FALSE(ran.load());
    gate.submit(
        "user:w", "10.0.0.4", [&] { return ran = true; }, [&] { ++dropped; });
    EXPECT_EQ(dropped.load(), 2);
    EXPECT_FALSE(ran.load());
}

namespace {

// A one-thread gate held by a check that runs until released, and the order in which
// the checks queued behind it run.
class HeldGate
{
public:
    explicit HeldGate(LoginGate::Settings settings)
        : _gate(settings)
    {}
    ~HeldGate() { release(); }

    LoginGate& gate() { return _gate; }
    ::testing::AssertionResult hold()
    {
        _release = std::promise<void>();
        const std::shared_future<void> released = _release.get_future().share();
        _releasable = true;
        std::atomic<bool> blocking{false};
        _gate.submit(
            "user:blocker", "10.9.9.9",
            [&blocking, released] {
                blocking = true;
                released.wait();
                return true;
            },
            [] {});
        if (TestSupport::waitFor([&] { return blocking.load(); }, 20000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the blocking check did not start within 20 s";
    }
    void release()
    {
        if (_releasable)
            _release.set_value();
        _releasable = false;
    }
    // Queues a check that notes `name` as it runs and answers `passed`; `refused` runs
    // if the gate refuses it later.
    bool submit(const std::string& name, const std::string& account, const LoginGate::Origin& origin,
                bool passed = false, std::function<void()> refused = {})
    {
        return _gate.submit(
            account, origin,
            [this, name, passed] {
                std::lock_guard<std::mutex> lock(_mutex);
                _order.push_back(name);
                return passed;
            },
            [] {}, {}, std::move(refused));
    }
    // Releases the blocker and waits, bounded, until `count` checks ran (or, without a
    // count, the queue is empty): the order they ran in.
    std::vector<std::string> drain(size_t count = 0)
    {
        release();
        const bool drained = TestSupport::waitFor(
            [&] {
                std::lock_guard<std::mutex> lock(_mutex);
                return count > 0 ? _order.size() >= count : _gate.pending() == 0;
            },
            20000);
        EXPECT_TRUE(drained) << "wait: the checks behind the blocker did not run within 20 s";
        std::lock_guard<std::mutex> lock(_mutex);
        return std::exchange(_order, {});
    }

private:
    LoginGate _gate;
    std::promise<void> _release;
    bool _releasable = false;
    std::mutex _mutex;
    std::vector<std::string> _order;
};

LoginGate::Origin originOf(const std::string& address, const std::string& port, const std::string& token = {})
{
    LoginGate::Origin origin;
    origin.address = address;
    origin.port = port;
    origin.token = token;
    return origin;
}

} // namespace

// A client that logged in before sends the token its session gave: its check takes the
// token kind's turn, which comes with at most one other check between (others without a
// token wait in line before him), and is never refused for the checks that wait. The
// token is of one account, one check at a time, used up by a right password and
// forgotten after its third failure: then it goes in line like any other.
TEST(LoginGate, ATokenOfTheAccountGoesFirstUntilARightPasswordUsesItUpOrItFailsThrice)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1000; // failures mark, but do not hold
    HeldGate held(settings);
    const std::string account = "user:owner";
    // Others over connections of their own, that never failed, come before him each time.
    int port = 0;
    const auto queueOthers = [&] {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(held.submit("other", "user:other" + std::to_string(i),
                                    originOf("10.0.1." + std::to_string(i), std::to_string(++port))));
    };
    // Whether he ran among the first two: behind four others without a token, he runs last.
    const auto firstRun = [&](const std::string& token, bool passed) {
        EXPECT_TRUE(held.hold());
        queueOthers();
        EXPECT_TRUE(held.submit("owner", account, originOf("10.0.0.9", std::to_string(++port), token), passed));
        const auto order = held.drain();
        return std::find(order.begin(), order.end(), "owner") - order.begin() <= 1;
    };

    const std::string token = held.gate().issueToken(account);
    ASSERT_FALSE(token.empty());
    EXPECT_FALSE(firstRun(std::string(), true)) << "without a token it went first";
    EXPECT_FALSE(firstRun(held.gate().issueToken("user:someone-else"), true)) << "another account's token went first";
    EXPECT_TRUE(firstRun(token, true)) << "the token did not go first";
    EXPECT_FALSE(firstRun(token, true)) << "the right password did not use the token up";

    const std::string failing = held.gate().issueToken(account);
    for (int failure = 0; failure < LoginGate::tokenFailures; ++failure)
        EXPECT_TRUE(firstRun(failing, false)) << "failure " << failure << " of the token lost it";
    EXPECT_FALSE(firstRun(failing, true)) << "the token went first after its third failure";

    // Two checks with one token: the second waits in line; and past the bound on the
    // checks of one account and address that wait (checks the router gives no port of,
    // which a new connection's would pass), a token is still let in.
    const std::string shared = held.gate().issueToken(account);
    ASSERT_TRUE(held.hold());
    for (int i = 0; i < LoginGate::queuedPerAccountAndAddress; ++i)
        ASSERT_TRUE(held.submit("guess", account, originOf("10.0.0.9", std::string()))) << i;
    EXPECT_FALSE(held.submit("guess", account, originOf("10.0.0.9", std::string()))) << "past the bound";
    EXPECT_TRUE(held.submit("owner", account, originOf("10.0.0.9", "7", shared), true));
    EXPECT_FALSE(held.submit("again", account, originOf("10.0.0.9", std::string(), shared), true))
        << "a token in use went past the bound";
    const auto order = held.drain();
    EXPECT_LE(std::find(order.begin(), order.end(), "owner") - order.begin(), 1);
}

// The three kinds share the gate by their weights while each has work: of every 8 checks
// run, 4 with a token, 3 over connections that did not fail and 1 over connections that
// did, whatever the number waiting of each; a kind with nothing to run passes its turn.
TEST(LoginGate, TheKindsShareTheGateByTheirWeightsSoNoFloodOfOneKindDelaysAnother)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1000; // failures mark, but do not hold
    HeldGate held(settings);
    constexpr int each = 16;
    // Connections that failed once, each from an address of its own.
    ASSERT_TRUE(held.hold());
    for (int i = 0; i < each; ++i)
        ASSERT_TRUE(held.submit("spent", "user:g" + std::to_string(i), originOf("10.1.0." + std::to_string(i), "1")));
    ASSERT_EQ(held.drain(each).size(), size_t(each));
    std::vector<std::string> tokens;
    for (int i = 0; i < each; ++i)
        tokens.push_back(held.gate().issueToken("user:t" + std::to_string(i)));

    ASSERT_TRUE(held.hold());
    for (int i = 0; i < each; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(held.submit("F", "user:g" + n, originOf("10.1.0." + n, "1")));
        ASSERT_TRUE(held.submit("C", "user:c" + n, originOf("10.2.0." + n, "1"), true));
        ASSERT_TRUE(held.submit("T", "user:t" + n, originOf("10.3.0." + n, "1", tokens[size_t(i)]), true));
    }
    const auto order = held.drain(3 * each);
    ASSERT_EQ(order.size(), size_t(3 * each));
    // While all three have work (the first 32: the token kind's 16 are done by then).
    for (size_t start = 0; start + 8 <= 32; ++start) {
        SCOPED_TRACE(start);
        const auto count = [&](const char* kind) {
            return std::count(order.begin() + long(start), order.begin() + long(start) + 8, kind);
        };
        EXPECT_EQ(count("T"), LoginGate::shareOfTokens);
        EXPECT_EQ(count("C"), LoginGate::shareOfClean);
        EXPECT_EQ(count("F"), LoginGate::shareOfFailed);
    }
    EXPECT_EQ(std::count(order.begin(), order.begin() + 32, "T"), each);
}

// A token gives precedence to a few checks of its owner at once (his API keys count as
// his), and of its address: the next ones go in line as checks without one, so one
// account's many tokens take one account's share of the token kind and another's token
// goes past them.
TEST(LoginGate, ATokenGivesPrecedenceToAFewChecksOfItsOwnerAtOnce)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1000;
    HeldGate held(settings);
    ASSERT_TRUE(held.hold());
    // His keys, each its own account of the gate, from addresses of their own.
    for (int i = 0; i < 8; ++i) {
        const std::string key = "key:k" + std::to_string(i);
        ASSERT_TRUE(held.submit("key", key,
                                originOf("10.4.0." + std::to_string(i), "1", held.gate().issueToken(key, "owner:7")),
                                true));
    }
    // Another owner's token, after them.
    ASSERT_TRUE(held.submit("other", "user:o", originOf("10.5.0.1", "1", held.gate().issueToken("user:o")), true));
    auto order = held.drain(9);
    ASSERT_EQ(order.size(), 9u);
    EXPECT_LE(std::find(order.begin(), order.end(), "other") - order.begin(), 3)
        << "behind more than his two keys with precedence and one other check";

    // From one address: four of four accounts with precedence at once; the fifth goes in
    // line behind the checks without a token that came before it.
    ASSERT_TRUE(held.hold());
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(held.submit("clean", "user:c" + std::to_string(i), originOf("10.7.0." + std::to_string(i), "1"), true));
    for (int i = 0; i < 4; ++i) {
        const std::string account = "user:a" + std::to_string(i);
        ASSERT_TRUE(held.submit("shared", account,
                                originOf("10.6.0.1", std::to_string(i), held.gate().issueToken(account)), true));
    }
    ASSERT_TRUE(held.submit("late", "user:late", originOf("10.6.0.1", "9", held.gate().issueToken("user:late")), true));
    order = held.drain(9);
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order.back(), "late") << "the address's fifth token check had precedence";
}

// A check of a guessed account over a connection that never failed is held by the
// account's bound only, not by the guesser's held failures on that address.
TEST(LoginGate, ANewConnectionPassesTheGuessersHold)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1;
    settings.delayMs = 120000; // longer than this test: a held failure stays held
    settings.maxDelayMs = 120000;
    HeldGate held(settings);
    // A guesser at 10.0.0.5, over connection 1, spends the address's free failure and more.
    ASSERT_TRUE(held.hold());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(held.submit("spent", "user:x" + std::to_string(i), originOf("10.0.0.5", "1")));
    ASSERT_EQ(held.drain(2).size(), 2u);

    // His guesses at "user:v" hold the pair's bound; a new connection there is let
    // through all the same, while another guess over a failed one waits.
    ASSERT_TRUE(held.hold());
    for (int i = 0; i < LoginGate::heldPerAccountAndAddress; ++i)
        ASSERT_TRUE(held.submit("held", "user:v", originOf("10.0.0.5", std::to_string(10 + i))));
    ASSERT_EQ(held.drain(LoginGate::heldPerAccountAndAddress).size(), size_t(LoginGate::heldPerAccountAndAddress));
    ASSERT_TRUE(held.hold());
    ASSERT_TRUE(held.submit("guess", "user:v", originOf("10.0.0.5", "10")));
    ASSERT_TRUE(held.submit("owner", "user:v", originOf("10.0.0.5", "99"), true));
    EXPECT_EQ(held.drain(1), std::vector<std::string>{"owner"});
    EXPECT_GT(held.gate().delay("user:v", "10.0.0.5").count(), 0) << "the guesser's next check was not held";
}

// Past the bound on the checks of one account and address that wait, a check over a
// connection that never failed is let in line all the same, and the oldest waiting check
// of a connection that failed makes room (it is refused); a check over a failed
// connection is refused there.
TEST(LoginGate, ANewConnectionIsLetInLinePastTheBoundsAndTheOldestFailedConnectionsCheckMakesRoom)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 1000; // failures mark the connections, but do not hold
    HeldGate held(settings);
    const std::string address = "10.0.0.5";
    const int bound = LoginGate::queuedPerAccountAndAddress;
    // Connections 1 .. bound + 1 from his address fail, on other accounts.
    ASSERT_TRUE(held.hold());
    for (int i = 1; i <= bound + 1; ++i)
        ASSERT_TRUE(held.submit("spent", "user:x" + std::to_string(i), originOf(address, std::to_string(i))));
    ASSERT_EQ(held.drain(size_t(bound + 1)).size(), size_t(bound + 1));

    ASSERT_TRUE(held.hold());
    std::mutex mutex;
    std::vector<std::string> refused;
    const auto refusal = [&](const std::string& name) {
        return [&, name] {
            std::lock_guard<std::mutex> lock(mutex);
            refused.push_back(name);
        };
    };
    for (int i = 1; i <= bound; ++i) {
        const std::string name = "guess-" + std::to_string(i);
        ASSERT_TRUE(held.submit(name, "user:v", originOf(address, std::to_string(i)), false, refusal(name))) << i;
    }
    EXPECT_FALSE(held.submit("guess-over", "user:v", originOf(address, std::to_string(bound + 1))))
        << "a failed connection's check past the bound was let in";
    for (int i = 0; i < 2; ++i) {
        const std::string name = "owner-" + std::to_string(i);
        EXPECT_TRUE(held.submit(name, "user:v", originOf(address, std::to_string(100 + i)), true, refusal(name)))
            << "a new connection's check was refused past the bound";
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(refused, (std::vector<std::string>{"guess-1", "guess-2"})) << "not the oldest failed ones made room";
    }
    const auto order = held.drain();
    EXPECT_EQ(order.size(), size_t(bound));
    EXPECT_EQ(std::count(order.begin(), order.end(), "guess-1"), 0) << "a refused check ran";
    for (const char* owner : {"owner-0", "owner-1"})
        EXPECT_EQ(std::count(order.begin(), order.end(), owner), 1) << owner << " did not run";
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(refused.size(), 2u) << "a new connection's check was refused";
}

// Past the bound on the checks that wait, a guesser's next one is refused only once the
// delay a failure there would earn has passed: his refused connections retry no faster
// than his failed ones, while others are served meanwhile; a stop drops it like the rest.
TEST(LoginGate, ARefusalPastTheBoundsWaitsOutTheDelayAFailureThereWouldEarn)
{
    LoginGate::Settings settings;
    settings.threads = 1;
    settings.freeFailures = 0;
    settings.delayMs = 120000; // longer than this test: a held answer stays held
    settings.maxDelayMs = 120000;
    LoginGate gate(settings);
    ASSERT_TRUE(gateCheck(gate, "user:v", "10.0.0.5", false));
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    std::atomic<bool> refused{false};
    const auto guess = [&](std::function<void()> refuse = {}) {
        return gate.submit(
            "user:v", LoginGate::Origin{"10.0.0.5", std::string(), std::string()},
            [&] {
                ++ran;
                return false;
            },
            [&] { ++dropped; }, {}, std::move(refuse));
    };
    // The guesses the bound lets run first, then those that wait behind them: a held
    // answer no longer waits in the line.
    for (int i = 0; i < LoginGate::heldPerAccountAndAddress; ++i)
        ASSERT_TRUE(guess()) << i;
    ASSERT_TRUE(TestSupport::waitFor([&] { return ran.load() == LoginGate::heldPerAccountAndAddress; }, 20000))
        << "wait: the guesses the bound lets run did not run";
    for (int i = 0; i < LoginGate::queuedPerAccountAndAddress; ++i)
        ASSERT_TRUE(guess()) << "waiting " << i;
    EXPECT_FALSE(guess()) << "past the bound, without a refusal of its own";
    EXPECT_TRUE(guess([&] { refused = true; }));
    // Another user's check is answered meanwhile; the refusal is still held.
    std::atomic<bool> answered{false};
    gate.submit(
        "user:w", "10.0.0.6", [] { return true; }, [] {}, [&](bool) { answered = true; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return answered.load(); }, 20000)) << "wait: the other user was not served";
    EXPECT_FALSE(refused.load()) << "the refusal was not held";
    gate.stop();
    EXPECT_FALSE(refused.load());
    EXPECT_EQ(dropped.load(), LoginGate::heldPerAccountAndAddress + LoginGate::queuedPerAccountAndAddress + 1);
}
