// Eight threads hammer the user, group, key, ACL, set and credential stores at once, as
// Ice's server threads do. Built with CORVANEL_SANITIZE=thread it must run clean.
#include "serverfixture.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/hsetmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Strovex;

namespace {

// The master starts only after the base SetUp has written the database, the admin and the settings
// file it reads. Tests on this fixture call the servants directly, without a proxy.
class Hammer : public UsersTest::ServerFixture
{
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(startMaster());
    }
    // An in-process call on behalf of a session: what a dispatch thread sees.
    Ice::Current callAs(long long userId)
    {
        // Only the context is filled in; with no connection in the Current, the session is found
        // by its "auth" entry. Each call registers a new session, so the test calls this once,
        // before its threads start, and the workers share the result as a constant.
        Ice::Current current;
        current.ctx = sessionOf(userId);
        return current;
    }
};

// The main thread first creates the records the workers share. After that the workers add records
// under names or owners of their own: users "temp0" to "temp3", groups "g0" to "g39", ACL subjects
// from "g.1000" up, keys of the fourth member. Their steps therefore do not compete for the same
// name.
TEST_F(Hammer, EightThreadsOnEveryStore)
{
    const auto users = master->userManager();
    const auto acl = master->aclManager();
    const auto auth = master->authManager();
    const auto hsets = master->hSetManager();
    const Ice::Current admin = callAs(adminId);
    const long long edit = rightId(rightUserEdit);

    auto base = std::make_shared<Group>();
    base->name = QStringLiteral("base");
    base->hsetid = 2;
    const long long baseGroup = users->addGroup(base, admin);
    ASSERT_GT(baseGroup, 0);
    // No worker deletes these four accounts, so their ids stay usable in every thread.
    std::vector<long long> members;
    for (int i = 0; i < 4; ++i) {
        // The password follows the index: member2 gets "Member-Pw-2", which the login and password
        // workers below both rely on.
        members.push_back(
            addUser(QStringLiteral("member%1").arg(i), QStringLiteral("Member-Pw-%1").arg(i), 3, {baseGroup}));
        ASSERT_GT(members.back(), 0);
    }
    auto keyRecord = std::make_shared<ApiKey>();
    keyRecord->userId = members[0];
    const long long keyId = users->addApiKey(keyRecord, admin);
    ASSERT_GT(keyId, 0);
    // addApiKey returns only an id, so the key text is read back from the storage. It serves as a
    // login below and is registered as a secret, because it must not turn up in the log.
    const std::string keyText = users->storage()->getApiKey(keyId)->key.toStdString();
    UsersTest::LogCapture::addSecret(QString::fromStdString(keyText));

    constexpr int rounds = 40;
    std::atomic<int> failures{0};
    // A failed step is counted and the worker goes on; the total is checked once, after the joins.
    const auto expect = [&](bool ok) {
        if (!ok)
            ++failures;
    };
    std::vector<std::function<void()>> workers = {
        // Accounts come and go.
        [&] {
            for (int i = 0; i < 4; ++i) {
                auto user = newUser(QStringLiteral("temp%1").arg(i), 4);
                const long long id = users->addUser(user, QStringLiteral("Temp-Pw-%1").arg(i), admin);
                expect(id > 0);
                // Reads of single users pass an empty Current, with no session, while the changes
                // go through the admin's session.
                auto record = users->getUser(id, Ice::Current());
                record->firstname = QStringLiteral("T");
                expect(users->updateUser(record, QString(), admin));
                expect(users->deleteUser(id, admin));
            }
        },
        // Memberships and groups.
        [&] {
            // Round i takes member i % 4, so round 5 uses members[1]. The group is created,
            // joined, left and deleted in that order, and no round leaves a group or membership
            // behind.
            for (int i = 0; i < rounds; ++i) {
                const long long member = members[i % members.size()];
                auto group = std::make_shared<Group>();
                group->name = QStringLiteral("g%1").arg(i);
                group->hsetid = 3;
                group->parentGroup = baseGroup;
                const long long id = users->addGroup(group, admin);
                expect(id > 0);
                expect(users->addUserToGroup(member, id, admin));
                expect(users->removeUserFromGroup(member, id, admin));
                expect(users->deleteGroup(id, admin));
            }
        },
        // ACLs set, changed and removed by a client.
        [&] {
            for (int i = 0; i < rounds; ++i) {
                const QString target = QStringLiteral("u.%1").arg(members[1]);
                const QString subject = QStringLiteral("g.%1").arg(1000 + i);
                // The two calls on one pair cover both cases: the first creates the ACL with one
                // right and set 2, the second changes it to two rights and set 3.
                expect(acl->setACL(target, subject, {edit}, 2, admin));
                expect(acl->setACL(target, subject, {edit, rightId(rightUserDelete)}, 3, admin));
                expect(acl->removeACL(target, subject, admin));
            }
        },
        // Right tests.
        [&] {
            // This makes 800 passes. The answers are not checked; the loop only sets these reads
            // against the other workers' writes.
            for (int i = 0; i < rounds * 20; ++i) {
                const auto user = users->getUser(members[i % members.size()], Ice::Current());
                if (!user)
                    continue;
                acl->testRight(QStringLiteral("u.%1").arg(members[0]), user, rightUserEdit);
                acl->testRightForObject(user, user, rightApiKeyAdd);
                acl->canUserManageTarget(QStringLiteral("g.%1").arg(baseGroup), user);
                acl->getEffectiveUserHSetId(user);
            }
        },
        // Logins.
        [&] {
            for (int i = 0; i < rounds; ++i) {
                std::string reason;
                Ice::Current keyLogin;
                keyLogin.ctx["isApiKey"] = "1";
                // For a key login the key text takes the place of the user name, the password is
                // empty, and "isApiKey" in the context tells the two kinds apart.
                expect(auth->checkPermissions(keyText, "", reason, keyLogin));
                expect(!auth->checkPermissions("member1", "wrong", reason, Ice::Current()));
            }
            std::string reason;
            // The last worker rewrites member2's password with the same text, so this login has to
            // succeed whichever of the two runs first.
            expect(auth->checkPermissions("member2", "Member-Pw-2", reason, Ice::Current()));
        },
        // Reloads of everything.
        [&] {
            for (int i = 0; i < 10; ++i)
                expect(master->_reload());
        },
        // Listings and reads.
        [&] {
            for (int i = 0; i < rounds * 10; ++i) {
                users->getUsers(admin);
                users->getGroups(admin);
                users->getApiKeys(admin);
                users->getUserDescendantGroups(users->getUser(members[0], Ice::Current()));
                hsets->getHSets(Ice::Current());
                // This pair is the admin's ACL row that ServerFixture::SetUp inserts.
                acl->getACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(adminId), Ice::Current());
            }
        },
        // Keys and passwords.
        [&] {
            for (int i = 0; i < 6; ++i) {
                auto key = std::make_shared<ApiKey>();
                key->userId = members[3];
                const long long id = users->addApiKey(key, admin);
                expect(id > 0);
                // The pointer now refers to the stored record, which carries the id that
                // updateApiKey needs.
                key = users->getApiKey(id, admin);
                key->description = QStringLiteral("d%1").arg(i);
                expect(users->updateApiKey(key, admin));
                expect(users->deleteApiKey(id, admin));
            }
            auto record = users->getUser(members[2], Ice::Current());
            expect(users->updateUser(record, QStringLiteral("Member-Pw-2"), admin));
        },
    };
    ASSERT_EQ(workers.size(), 8u);
    std::vector<std::thread> threads;
    for (const auto& work : workers)
        threads.emplace_back(work);
    // The workers hold references to locals of this function, so they must end before it does. The
    // counts below also need every write finished.
    for (auto& thread : threads)
        thread.join();
    // The pushes the workers queued to this thread are delivered before the checks.
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(failures.load(), 0);
    // Memory and database agree afterwards.
    EXPECT_EQ(UsersTest::sqlite3Query(databasePath, QStringLiteral("SELECT count(*) FROM users")).toInt(),
              users->storage()->getUsers().size());
    EXPECT_EQ(UsersTest::sqlite3Query(databasePath, QStringLiteral("SELECT count(*) FROM groups")).toInt(),
              users->storage()->getGroups().size());
    EXPECT_EQ(UsersTest::sqlite3Query(databasePath, QStringLiteral("SELECT count(*) FROM api_keys")).toInt(),
              users->storage()->getApiKeys().size());
    // The group worker moved this member in and out of child groups of the base group; the direct
    // membership must have survived that.
    EXPECT_TRUE(users->getUser(members[1], Ice::Current())->groups.contains(baseGroup));
}

} // namespace
