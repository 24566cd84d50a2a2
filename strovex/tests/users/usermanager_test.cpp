// The user manager's remote operations on a running master: rights, ranks, cloning,
// API keys, deletions that leave nothing behind, transactions and pushed signals.
#include "serverfixture.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace Strovex;
using UsersTest::LogCapture;
using UsersTest::sqlite3Query;

namespace {

// Each test gets a master of its own, started before the body runs. Calls through userManager()
// and aclManager() are remote and carry a session's context, so rights apply to them; calls
// through master-> run in this process with an empty Ice::Current and show what the master itself
// holds. The tests act by the first way and check by the second, by SQL on the database file or by
// a login through verifier().
class Users : public UsersTest::ServerFixture
{
protected:
    // The base set-up goes first, since startMaster() builds on it. ASSERT_TRUE rather than
    // EXPECT_TRUE matters here: googletest skips the test body after a fatal failure in SetUp, so
    // no test goes on to use a master that did not start.
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(startMaster());
    }
    // The in-process read is independent of the session under test. Tests change the record they
    // get and then expect a second stored() to show the old values, so they count on a record that
    // is not shared with the master's own state.
    std::shared_ptr<User> stored(long long id) const { return master->userManager()->getUser(id, Ice::Current()); }
    // Counts rows in the database file itself, past anything the master keeps in memory. The
    // answer is text, so callers compare it with "0" or "1" and not with a number. The condition
    // goes into the SQL as it stands; "1" as the condition counts the whole table.
    QString count(const QString& table, const QString& where) const
    {
        // The two-argument arg() fills both places in one pass, so a percent sign with a digit
        // inside the condition is left alone; two chained calls could replace it.
        return sqlite3Query(databasePath, QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table, where));
    }
    // Asks for a key with a text of the client's choosing, which the server has to replace with
    // one of its own. Returns the new key's id; callers take a result above 0 as success.
    long long addKey(long long owner, const Ice::Context& session)
    {
        auto key = std::make_shared<ApiKey>();
        key->userId = owner;
        key->key = QStringLiteral("chosen-by-the-client-0001");
        key->description = QStringLiteral("build robot");
        const long long id = userManager()->addApiKey(key, session);
        // The generated text is known only after the key is made, so it is read back from the
        // storage by id and then given to LogCapture. When no key was made there is no record to
        // read, hence the guard.
        if (id > 0)
            LogCapture::addSecret(master->userManager()->storage()->getApiKey(id)->key);
        return id;
    }
};

// A clone is named after its source with the lowest free number behind an underscore, and gaps are
// filled before the count goes on. With bob_1 and bob_3 present, three clones try 1 (taken), 2, 3
// (taken), 4 and 5, and so become bob_2, bob_4 and bob_5.
TEST_F(Users, ClonesTakeTheFirstFreeNumberedNames)
{
    struct Case
    {
        QStringList existing;
        int count;
        QStringList expected;
    };
    // The four cases are a gap between taken numbers, no number taken, a first number free below a
    // taken one, and a count of zero, which gives an empty list and no error.
    const QList<Case> cases = {
        {{QStringLiteral("bob_1"), QStringLiteral("bob_3")},
         3,
         {QStringLiteral("bob_2"), QStringLiteral("bob_4"), QStringLiteral("bob_5")}},
        {{}, 2, {QStringLiteral("bob_1"), QStringLiteral("bob_2")}},
        {{QStringLiteral("bob_2")}, 2, {QStringLiteral("bob_1"), QStringLiteral("bob_3")}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing.join(QLatin1Char(',')).toStdString());
        const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-1"), 3);
        QList<long long> made;
        for (const QString& name : c.existing)
            made.append(addUser(name, QStringLiteral("Bob-Pw-1"), 3));
        const QList<long long> clones = userManager()->cloneUser(stored(bob), c.count, QStringLiteral("Clone-Pw-2"),
                                                                 false, adminSession());
        LogCapture::addSecret(QStringLiteral("Clone-Pw-2"));
        QStringList names;
        // The ids are turned into names in the order they came back, so the comparison below
        // checks the order of the clones as well as their names.
        for (long long id : clones)
            names.append(stored(id)->name);
        EXPECT_EQ(names, c.expected);
        // Clones, numbered accounts and bob himself all go before the next case. A bob_1 left
        // behind would shift that case's numbers, and the next addUser of "bob" would meet a name
        // already taken.
        for (long long id : clones + made + QList<long long>{bob})
            EXPECT_TRUE(userManager()->deleteUser(id, adminSession()));
    }
}

// A name that reads as an existing account's (it differs only by case, surrounding space,
// an invisible character or a letter Unicode's confusables map to the same one) is
// refused, made or given in a rename, with a sentence naming that account; a clone's
// numbered name passes over such names; another name is taken.
TEST_F(Users, ANameThatReadsAsAnExistingAccountsIsRefusedWithASentenceNamingIt)
{
    const long long carol = addUser(QStringLiteral("carol"), QStringLiteral("Carol-Pw-8"), 3);
    ASSERT_GT(carol, 0);
    // Each name goes through two ways in, a new account and a rename, and both must decide alike.
    // The last entry is the counter-check: admin2 differs from admin by a visible character and
    // has to be accepted, so a master that refused everything would not pass.
    const struct
    {
        const char* what;
        QString name;
        bool refused;
    } cases[] = {
        {"case", QStringLiteral("ADMIN"), true},
        {"a trailing space", QStringLiteral("admin "), true},
        {"a leading space", QStringLiteral(" admin"), true},
        {"a zero-width space", QStringLiteral("admin\u200b"), true},
        {"a dotless i", QStringLiteral("adm\u0131n"), true},
        {"a Cyrillic a", QStringLiteral("\u0430dmin"), true},
        {"another name", QStringLiteral("admin2"), false},
    };
    // The whole sentence is compared, not just the fact of a refusal. It quotes the name exactly
    // as it was sent, with its spaces or invisible characters, and then the existing account under
    // its stored spelling.
    const auto refusal = [](const QString& name) {
        return QStringLiteral("The name \"%1\" reads as the existing account \"admin\" (it differs only by case, "
                              "spaces, invisible characters or look-alike letters); choose another name.")
            .arg(name)
            .toStdString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made.
        long long made = 0;
        // A refusal arrives as a Strovex::Error and not as a zero id. Both ways out are checked: a
        // return for a name that should be refused fails inside the try, and a throw for one that
        // should pass fails in the handler. After a throw, made is still 0, which the check on
        // made > 0 relies on.
        try {
            made = userManager()->addUser(newUser(c.name, 3), QStringLiteral("Some-Pw-10"), adminSession());
            EXPECT_FALSE(c.refused) << "made as " << made;
        } catch (const Strovex::Error& refused) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(refused.message.toStdString(), refusal(c.name));
        }
        EXPECT_EQ(made > 0, !c.refused);
        // The account just made has to go before the rename: for admin2, carol would otherwise be
        // given a name that already exists, and the rename would be refused for that reason.
        if (made > 0)
            EXPECT_TRUE(userManager()->deleteUser(made, adminSession()));
        // Given to carol.
        auto renamed = stored(carol);
        renamed->name = c.name;
        try {
            EXPECT_EQ(userManager()->updateUser(renamed, QString(), adminSession()), !c.refused);
            EXPECT_FALSE(c.refused) << "renamed";
        } catch (const Strovex::Error& refused) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(refused.message.toStdString(), refusal(c.name));
        }
        EXPECT_EQ(stored(carol)->name, c.refused ? QStringLiteral("carol") : c.name);
        // Puts the name back whatever the outcome was. After a refusal this is an update that
        // changes nothing; after admin2 it frees that name and lets the next use of carol start
        // from the same record.
        renamed->name = QStringLiteral("carol");
        EXPECT_TRUE(userManager()->updateUser(renamed, QString(), adminSession()));
    }
    // Her own name in another case is hers to take.
    auto own = stored(carol);
    // The comparison with existing names has to leave out the account being renamed, or "Carol"
    // would be refused because it reads as "carol", which is she herself.
    own->name = QStringLiteral("Carol");
    EXPECT_TRUE(userManager()->updateUser(own, QString(), adminSession()));
    // A clone of her passes over a number that reads as another account's.
    const long long taken = addUser(QStringLiteral("CAROL_1"), QStringLiteral("Carol-Pw-8"), 3);
    ASSERT_GT(taken, 0);
    const QList<long long> clones =
        userManager()->cloneUser(stored(carol), 1, QStringLiteral("Clone-Pw-2"), false, adminSession());
    LogCapture::addSecret(QStringLiteral("Clone-Pw-2"));
    ASSERT_EQ(clones.size(), 1);
    EXPECT_EQ(stored(clones.front())->name, QStringLiteral("Carol_2"));
}

// A clone joins the source's groups and gets the rights the source has on himself, moved to the
// clone's own id: what u.bob may do to u.bob becomes what the clone may do to the clone. The
// password is the one given to cloneUser, which the login at the end proves.
TEST_F(Users, ClonesCopyGroupsAndTheSourcesOwnRights)
{
    auto team = std::make_shared<Group>();
    team->name = QStringLiteral("team");
    team->hsetid = 3;
    const long long teamId = userManager()->addGroup(team, adminSession());
    const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-1"), 3, {teamId});
    grant(QStringLiteral("u.%1").arg(bob), QStringLiteral("u.%1").arg(bob), {rightUserEdit, rightUserPassword});
    const QList<long long> clones = userManager()->cloneUser(stored(bob), 1, QStringLiteral("Clone-Pw-2"), true,
                                                             adminSession());
    ASSERT_EQ(clones.size(), 1);
    EXPECT_EQ(stored(clones.first())->groups, QList<long long>{teamId});
    const QString target = QStringLiteral("u.%1").arg(clones.first());
    // The list is compared as a whole and in order, so a right too many fails as surely as a
    // missing one.
    EXPECT_EQ(master->aclManager()->getACL(target, target, Ice::Current()).rights,
              (QList<long long>{rightId(rightUserEdit), rightId(rightUserPassword)}));
    std::string reason;
    EXPECT_TRUE(verifier()->checkPermissions(stored(clones.first())->name.toStdString(), "Clone-Pw-2", reason));
}

// The text of a key comes from the server alone, whatever the client sent, and the key takes its
// owner's set (3 here, which addKey leaves unset). Reading is then tried by the owner, by another
// user of the same set, and by the administrator.
TEST_F(Users, ApiKeysAreGeneratedByTheServer)
{
    const long long owner = addUser(QStringLiteral("owner"), QStringLiteral("Owner-Pw-3"), 3);
    // This is the lower-case text form of a version 4 UUID without braces: the third group starts
    // with the version digit 4, and the fourth with 8, 9, a or b, which carry the variant bits.
    // The anchors refuse anything before or after it.
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // Twenty keys with equal owner and description must give twenty different texts; a set drops
    // duplicates, so its size shows a repeat.
    QSet<QString> texts;
    for (int i = 0; i < 20; ++i) {
        const long long id = addKey(owner, adminSession());
        ASSERT_GT(id, 0);
        const auto key = userManager()->getApiKey(id, adminSession());
        ASSERT_TRUE(key);
        EXPECT_TRUE(form.match(key->key).hasMatch()) << key->key.toStdString();
        EXPECT_EQ(key->hsetid, 3);
        EXPECT_EQ(key->description, QStringLiteral("build robot"));
        texts.insert(key->key);
    }
    EXPECT_EQ(texts.size(), 20);
    EXPECT_FALSE(texts.contains(QStringLiteral("chosen-by-the-client-0001")));

    // The owner reads his keys; someone else sees none of them.
    const auto ownerKeys = userManager()->getApiKeys(sessionOf(owner));
    EXPECT_EQ(ownerKeys.size(), 20);
    const long long other = addUser(QStringLiteral("other"), QStringLiteral("Other-Pw-4"), 3);
    // The three ways to read answer a stranger differently in form but alike in substance: an
    // empty list of ids, a null record, and an empty list of records. None of them raises an
    // error.
    EXPECT_TRUE(userManager()->getApiKeys(sessionOf(other)).isEmpty());
    EXPECT_FALSE(userManager()->getApiKey(ownerKeys.first(), sessionOf(other)));
    EXPECT_TRUE(userManager()->getApiKeysFromIds(ownerKeys, sessionOf(other)).isEmpty());
    EXPECT_EQ(userManager()->getApiKeysFromIds(ownerKeys.mid(0, 3), sessionOf(owner)).size(), 3);

    // Built-in keys are never listed.
    UsersTest::sqlite3(databasePath, QStringLiteral("UPDATE api_keys SET builtin=1 WHERE id=%1").arg(ownerKeys.first()));
    ASSERT_TRUE(master->userManager()->reload());
    EXPECT_FALSE(userManager()->getApiKeys(adminSession()).contains(ownerKeys.first()));
}

// bob is named in several places: his user row, his password row, his key, and access lists where
// he is the subject, where he is the target, or where his key is the target. Deleting him has to
// clear each of them and leave keeper, who shares lists with him, in place.
TEST_F(Users, DeletingAUserLeavesNothingThatNamesIt)
{
    const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-1"), 3);
    const long long keeper = addUser(QStringLiteral("keeper"), QStringLiteral("Keeper-Pw-5"), 3);
    const long long key = addKey(bob, adminSession());
    ASSERT_GT(key, 0);
    const QString keyText = master->userManager()->storage()->getApiKey(key)->key;
    // Neither the key nor the ACLs below are readable by the admin's rights alone... but
    // they all go.
    master->aclManager()->removeACL(QStringLiteral("k.%1").arg(key), QStringLiteral("u.%1").arg(bob), Ice::Current());
    grant(QStringLiteral("k.%1").arg(key), QStringLiteral("u.%1").arg(keeper), {rightApiKeyRead});
    grant(QStringLiteral("u.%1").arg(keeper), QStringLiteral("u.%1").arg(bob), {rightUserEdit});
    grant(QStringLiteral("u.%1").arg(bob), QStringLiteral("u.%1").arg(keeper), {rightUserEdit});
    const auto forwarder = subscribe(
        userManager(), {QStringLiteral("userRemoved(Ice::Long)"), QStringLiteral("apiKeyRemoved(Ice::Long)")});
    const auto aclForwarder = subscribe(aclManager(), {QStringLiteral("aclRemoved(QString,QString)")});

    ASSERT_TRUE(userManager()->deleteUser(bob, adminSession()));
    EXPECT_EQ(count(QStringLiteral("users"), QStringLiteral("id=%1").arg(bob)), QStringLiteral("0"));
    EXPECT_EQ(count(QStringLiteral("api_keys"), QStringLiteral("userId=%1").arg(bob)), QStringLiteral("0"));
    EXPECT_EQ(count(QStringLiteral("auth"), QStringLiteral("userName='bob'")), QStringLiteral("0"));
    // Both placeholders for bob are filled by the first arg(), since it replaces every %1; the
    // second then fills %2 with the key's id.
    EXPECT_EQ(count(QStringLiteral("acls"),
                    QStringLiteral("subject='u.%1' OR target='u.%1' OR target='k.%2'").arg(bob).arg(key)),
              QStringLiteral("0"));
    // The clean-up must not reach too far: keeper lost the lists he shared with bob, yet his own
    // record is still the target of someone's list.
    EXPECT_TRUE(master->aclManager()->getSubjectsForTarget(stored(keeper), Ice::Current()).size() > 0);
    EXPECT_FALSE(master->userManager()->getKeyObjectFromKey(keyText));

    std::string reason;
    // With this entry in the context the first argument of checkPermissions is taken as the text
    // of an API key and not as a login name, and the password stays empty.
    Ice::Context apiKey{{"isApiKey", "1"}};
    EXPECT_FALSE(verifier()->checkPermissions(keyText.toStdString(), "", reason, apiKey));
    EXPECT_FALSE(verifier()->checkPermissions("bob", "Bob-Pw-1", reason));
    // A later user of the same name inherits nothing.
    const long long newBob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-6"), 3);
    EXPECT_GT(newBob, bob);
    EXPECT_FALSE(verifier()->checkPermissions("bob", "Bob-Pw-1", reason));

    // Pushes arrive on their own time after deleteUser has returned, so the test waits for them.
    // At least three access lists are expected to go: keeper's on the key, bob's on keeper and
    // keeper's on bob.
    EXPECT_TRUE(
        UsersTest::waitFor([&] { return forwarder->received().size() >= 2 && aclForwarder->received().size() >= 3; }));
    // The order is part of the check: clients hear that the key went before they hear that its
    // owner did.
    EXPECT_EQ(forwarder->received(),
              (QStringList{QStringLiteral("apiKeyRemoved(Ice::Long) %1").arg(key),
                           QStringLiteral("userRemoved(Ice::Long) %1").arg(bob)}));
}

// Triggers make a chosen step inside the master's transaction fail. RAISE(ABORT) undoes only the
// statement that set it off and keeps the transaction's earlier ones, so rows written or deleted
// before it return to their old state only if the master itself rolls back.
TEST_F(Users, AFailedStepUndoesTheWholeChange)
{
    // The password row cannot be written: the new user must not stay.
    UsersTest::sqlite3(
        databasePath,
        QStringLiteral("CREATE TRIGGER no_auth BEFORE INSERT ON auth BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_EQ(addUser(QStringLiteral("ghost"), QStringLiteral("Ghost-Pw-7"), 3), 0);
    EXPECT_EQ(count(QStringLiteral("users"), QStringLiteral("name='ghost'")), QStringLiteral("0"));
    // The database may be right while the master still knows the name, so the master is asked as
    // well, and a login is tried.
    EXPECT_EQ(master->userManager()->getUserIdFromName(QStringLiteral("ghost")), 0);
    std::string refusal;
    EXPECT_FALSE(verifier()->checkPermissions("ghost", "Ghost-Pw-7", refusal));
    // The trigger has to go before the second half, since bob needs a password row of his own.
    UsersTest::sqlite3(databasePath, QStringLiteral("DROP TRIGGER no_auth"));

    // The user row cannot be deleted: his keys, already gone, come back.
    const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-1"), 3);
    const long long key = addKey(bob, adminSession());
    const QString keyText = master->userManager()->storage()->getApiKey(key)->key;
    UsersTest::sqlite3(
        databasePath,
        QStringLiteral("CREATE TRIGGER keep_users BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_FALSE(userManager()->deleteUser(bob, adminSession()));
    EXPECT_EQ(count(QStringLiteral("api_keys"), QStringLiteral("id=%1").arg(key)), QStringLiteral("1"));
    // After the rollback the key must work from end to end: its row is there, the master finds it
    // by its text, and both the key and the password still log in.
    EXPECT_TRUE(master->userManager()->getKeyObjectFromKey(keyText));
    std::string reason;
    EXPECT_TRUE(verifier()->checkPermissions(keyText.toStdString(), "", reason, Ice::Context{{"isApiKey", "1"}}));
    EXPECT_TRUE(verifier()->checkPermissions("bob", "Bob-Pw-1", reason));
}

// A membership the caller may not give refuses the whole request; the master does not carry out
// the rest and drop the group quietly. This holds for a new user and for an update.
TEST_F(Users, RefusedMembershipsRefuseTheOperation)
{
    auto closed = std::make_shared<Group>();
    closed->name = QStringLiteral("closed");
    closed->hsetid = 3;
    const long long closedId = userManager()->addGroup(closed, adminSession());
    // carol may add users, but not to that group.
    const long long carol = addUser(QStringLiteral("carol"), QStringLiteral("Carol-Pw-8"), 2);
    grant(QStringLiteral("u.%1").arg(carol), QStringLiteral("u.%1").arg(carol), {rightUserAdd, rightUserEdit});
    const auto session = sessionOf(carol);

    auto joiner = newUser(QStringLiteral("joiner"), 3);
    joiner->groups = {closedId};
    // carol has the right to add users and stands in set 2, above the new user's 3, so the group
    // is what stands in the way. The same request with the groups cleared succeeds further down,
    // which confirms it.
    EXPECT_EQ(userManager()->addUser(joiner, QStringLiteral("Joiner-Pw-9"), session), 0);
    LogCapture::addSecret(QStringLiteral("Joiner-Pw-9"));
    EXPECT_EQ(master->userManager()->getUserIdFromName(QStringLiteral("joiner")), 0);

    joiner->groups.clear();
    const long long joinerId = userManager()->addUser(joiner, QStringLiteral("Joiner-Pw-9"), session);
    ASSERT_GT(joinerId, 0);
    auto update = stored(joinerId);
    // A change that would be allowed by itself travels with the refused membership. If the update
    // were applied field by field, the first name would stay behind; both must be unchanged.
    update->firstname = QStringLiteral("Jo");
    update->groups = {closedId};
    EXPECT_FALSE(userManager()->updateUser(update, QString(), session));
    EXPECT_TRUE(stored(joinerId)->firstname.isEmpty());
    EXPECT_TRUE(stored(joinerId)->groups.isEmpty());
}

// A lower set number is a higher rank. carol in set 3 cannot make a user in set 2, and a user sent
// with set -1 lands in set 4. The later parts cover duplicate names, empty passwords, groups under
// groups, the enabled flag, and groups that may not be deleted.
TEST_F(Users, RanksAndOwnAccountRules)
{
    const long long carol = addUser(QStringLiteral("carol"), QStringLiteral("Carol-Pw-8"), 3);
    grant(QStringLiteral("u.%1").arg(carol), QStringLiteral("u.%1").arg(carol), {rightUserAdd, rightGroupAdd});
    const auto session = sessionOf(carol);
    LogCapture::addSecret(QStringLiteral("Some-Pw-10"));
    // Never above her own level.
    EXPECT_EQ(userManager()->addUser(newUser(QStringLiteral("boss"), 2), QStringLiteral("Some-Pw-10"), session), 0);
    const long long low = userManager()->addUser(newUser(QStringLiteral("low"), -1), QStringLiteral("Some-Pw-10"),
                                                 session);
    ASSERT_GT(low, 0);
    EXPECT_EQ(stored(low)->hsetid, 4); // the lowest set
    // A login name exists once.
    EXPECT_EQ(userManager()->addUser(newUser(QStringLiteral("low"), 4), QStringLiteral("Some-Pw-10"), session), 0);
    EXPECT_EQ(userManager()->addUser(newUser(QStringLiteral("empty"), 4), QString(), session), 0);

    // The group is sent without a set, so the master fills in the caller's. This differs from a
    // new user, whose set of -1 became 4.
    auto group = std::make_shared<Group>();
    group->name = QStringLiteral("hers");
    const long long groupId = userManager()->addGroup(group, session);
    ASSERT_GT(groupId, 0);
    EXPECT_EQ(userManager()->getGroup(groupId, session)->hsetid, 3); // her own set
    auto child = std::make_shared<Group>();
    child->name = QStringLiteral("child");
    child->hsetid = 3;
    child->parentGroup = groupId;
    EXPECT_GT(userManager()->addGroup(child, session), 0); // same rank as the parent
    child->hsetid = 2;
    // The record is used a second time with a new name, so that a name already taken cannot be the
    // cause of the refusal.
    child->name = QStringLiteral("child2");
    EXPECT_EQ(userManager()->addGroup(child, session), 0); // above the parent

    // Nobody disables his own account; re-enabling counts as a change of the flag.
    auto self = stored(adminId);
    self->isEnabled = false;
    EXPECT_FALSE(userManager()->updateUser(self, QString(), adminSession()));
    QSignalSpy disabled(master->userManager().get(), &UserManagerI::userDisabled);
    auto lowRecord = stored(low);
    lowRecord->isEnabled = false;
    EXPECT_TRUE(userManager()->updateUser(lowRecord, QString(), adminSession()));
    lowRecord = stored(low);
    lowRecord->isEnabled = true;
    EXPECT_TRUE(userManager()->updateUser(lowRecord, QString(), adminSession()));
    EXPECT_EQ(disabled.count(), 2);

    // A group with members does not go, whatever the rights.
    auto members = std::make_shared<Group>();
    members->name = QStringLiteral("members");
    members->hsetid = 3;
    members->users = {low};
    const long long membersId = userManager()->addGroup(members, adminSession());
    EXPECT_FALSE(userManager()->deleteGroup(membersId, adminSession()));
    EXPECT_FALSE(userManager()->deleteGroup(groupId, adminSession())); // has a child group
}

// userDisabled may be emitted only once the change is certain. An emission right after the
// record's update would come before the password write fails, and listeners would act on a change
// that is then taken back.
TEST_F(Users, ADisablingThatRollsBackEndsNoSession)
{
    const long long carol = addUser(QStringLiteral("carol"), QStringLiteral("Carol-Pw-31"), 3);
    ASSERT_GT(carol, 0);
    QSignalSpy disabled(master->userManager().get(), &UserManagerI::userDisabled);
    // The password write fails after the record was updated: the whole change rolls back.
    UsersTest::sqlite3(databasePath,
                       QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON auth "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    auto record = stored(carol);
    record->isEnabled = false;
    LogCapture::addSecret(QStringLiteral("Carol-Pw-32"));
    // The new password is there to make the master write to auth, the only table the trigger
    // guards. Without it the update would go through.
    EXPECT_FALSE(userManager()->updateUser(record, QStringLiteral("Carol-Pw-32"), adminSession()));
    EXPECT_TRUE(stored(carol)->isEnabled);
    EXPECT_EQ(disabled.count(), 0);

    UsersTest::sqlite3(databasePath, QStringLiteral("DROP TRIGGER refuse"));
    // The same record, still marked disabled, is sent again without a password. An empty password
    // leaves the stored one as it is, and this time the single signal comes.
    EXPECT_TRUE(userManager()->updateUser(record, QString(), adminSession()));
    EXPECT_EQ(disabled.count(), 1);
}

// A client that, told of a new user, logs in as him over a connection of its own at once.
class LoginWhenTold : public Rimefold::SignalForwarder
{
public:
    LoginWhenTold(std::shared_ptr<Glacier2::PermissionsVerifierPrx> verifier, std::string name, std::string password)
        : _verifier(std::move(verifier))
        , _name(std::move(name))
        , _password(std::move(password))
    {}

    void forward(std::string signal, std::string, QByteArray, const Ice::Current&) override
    {
        // Other signals are passed over, so only word of a new user sets off the login.
        if (signal != "userAdded(Ice::Long)")
            return;
        std::string reason;
        bool loggedIn = false;
        // A failed call counts as an attempt too. Catching the exception keeps its text as the
        // reason and lets _tried be set below, so the waiting side learns of it at once and does
        // not sit out its whole bound.
        try {
            loggedIn = _verifier->checkPermissions(_name, _password, reason);
        } catch (const Ice::Exception& error) {
            reason = error.what();
        }
        // The lock is taken only after the remote call has come back, so a slow login does not
        // block those who read the result. The three fields change under one lock and are seen
        // together.
        std::lock_guard<std::mutex> lock(_mutex);
        _tried = true;
        _loggedIn = loggedIn;
        _reason = reason;
        _changed.notify_all();
    }

    // From any thread, the master's included; false when no attempt came within the bound.
    bool waitTried(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate covers an attempt that finished before the wait began, when no further
        // notification would come, as well as spurious wake-ups. The return value is _tried as it
        // stands at the end.
        return _changed.wait_for(lock, bound, [this] { return _tried; });
    }
    bool loggedIn() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _loggedIn;
    }
    std::string reason() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reason;
    }

private:
    // These first three fields are set in the constructor and only read afterwards, so they need
    // no lock. The three results below are read and written under _mutex, which is mutable so that
    // the const getters can take it.
    std::shared_ptr<Glacier2::PermissionsVerifierPrx> _verifier;
    std::string _name;
    std::string _password;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _tried = false;
    bool _loggedIn = false;
    std::string _reason;
};

// When clients hear of a new user, everything his login needs must already be in place, password
// included. The test holds the master still at the moment of the announcement and lets the client
// log in meanwhile.
TEST_F(Users, AClientToldOfANewUserLogsInAsHimAtOnce)
{
    // A second communicator gives the login its own connection, apart from those the fixture uses.
    // uncheckedCast makes no remote call, so nothing is sent until the login itself.
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    const auto loginCommunicator = Ice::initialize(init);
    const auto loginVerifier = Ice::uncheckedCast<Glacier2::PermissionsVerifierPrx>(
        loginCommunicator->stringToProxy("PermissionsVerifier:" + endpoints));
    const auto client = std::make_shared<LoginWhenTold>(loginVerifier, "dora", "Dora-Pw-41");
    subscribe(userManager(), client, {QStringLiteral("userAdded(Ice::Long)")});
    // The master goes on with its work only once the client has tried: whatever the
    // master does after the push, the client's login meets it undone.
    std::atomic<bool> triedWhileHeld{false};
    // Qt::DirectConnection runs the lambda inside the emit, on the emitting thread, so the master
    // cannot go past that point before the client has tried. A queued connection would let it go
    // on, and a login that worked only thanks to later steps would pass unnoticed.
    const auto connection = QObject::connect(
        master->userManager().get(), &_Strovex_UserManager::userAdded,
        master->userManager().get(),
        [&](Ice::Long) { triedWhileHeld = client->waitTried(std::chrono::seconds(30)); }, Qt::DirectConnection);

    const long long dora = addUser(QStringLiteral("dora"), QStringLiteral("Dora-Pw-41"), 3);
    // Disconnecting and destroying come before the first ASSERT, because a failing ASSERT returns
    // at once. The lambda refers to locals of this function, and an Ice communicator has to be
    // destroyed explicitly.
    QObject::disconnect(connection);
    loginCommunicator->destroy();
    ASSERT_GT(dora, 0);
    ASSERT_TRUE(triedWhileHeld) << "the client's login as the new user did not come within 30 s of the push";
    EXPECT_TRUE(client->loggedIn()) << "told of the new user, the client could not log in as him: " << client->reason();
}

// Each change below fails, either by a rule or at a given SQL statement, and no subscriber may
// hear anything of it, about users, groups, keys or access lists. marker is an account outside
// these changes, used to tell when the pushes have been caught up with.
TEST_F(Users, AChangeThatFailsTellsClientsNothing)
{
    const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-51"), 3);
    const long long marker = addUser(QStringLiteral("marker"), QStringLiteral("Marker-Pw-52"), 3);
    auto teamRecord = std::make_shared<Group>();
    teamRecord->name = QStringLiteral("team");
    teamRecord->hsetid = 3;
    const long long team = userManager()->addGroup(teamRecord, adminSession());
    auto emptyRecord = std::make_shared<Group>();
    emptyRecord->name = QStringLiteral("empty");
    emptyRecord->hsetid = 3;
    // This group has no members, so nothing but the trigger stands in the way of its deletion in
    // the last case; a group with members would be refused earlier.
    const long long empty = userManager()->addGroup(emptyRecord, adminSession());
    ASSERT_GT(bob, 0);
    ASSERT_GT(marker, 0);
    ASSERT_GT(team, 0);
    ASSERT_GT(empty, 0);
    ASSERT_GT(addKey(bob, adminSession()), 0);
    // Opens a session for bob; the two attempts to delete him further down must not end it.
    sessionOf(bob);
    ASSERT_TRUE(master->sessionManager()->isLoggedIn(bob));

    const auto users = subscribe(
        userManager(), {QStringLiteral("userAdded(Ice::Long)"), QStringLiteral("userChanged(Ice::Long)"),
                        QStringLiteral("userRemoved(Ice::Long)"), QStringLiteral("groupAdded(Ice::Long)"),
                        QStringLiteral("groupChanged(Ice::Long)"), QStringLiteral("groupRemoved(Ice::Long)"),
                        QStringLiteral("apiKeyAdded(Ice::Long)"), QStringLiteral("apiKeyChanged(Ice::Long)"),
                        QStringLiteral("apiKeyRemoved(Ice::Long)")});
    const auto rights = subscribe(aclManager(), {QStringLiteral("aclAdded(QString,QString)"),
                                                 QStringLiteral("aclChanged(QString,QString)"),
                                                 QStringLiteral("aclRemoved(QString,QString)")});

    // Three cases share this trigger: a new user, a new group and an update of a user each write a
    // membership row. Every trigger in the table is called "refuse", so a single DROP statement in
    // the loop fits them all.
    const QString refuseMembership = QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON join_groups_users BEGIN SELECT RAISE(ABORT, 'no'); END");
    struct Case
    {
        const char* change;
        QString trigger; // empty: the master refuses it before writing
        // Answers true when the change went through, so that ids and booleans are judged alike;
        // the loop expects false from each.
        std::function<bool()> make;
    };
    // The changes are lambdas because they must run later, after their trigger is in place. In the
    // case of the access lists, the trigger lets bob's list on himself go and stops only one that
    // someone else holds on him, so the failure can come after other rows were already deleted.
    const Case cases[] = {
        {"a user of a name taken", QString(),
         [&] { return addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-53"), 3) != 0; }},
        {"a user whose password row is refused",
         QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON auth BEGIN SELECT RAISE(ABORT, 'no'); END"),
         [&] { return addUser(QStringLiteral("ghost"), QStringLiteral("Ghost-Pw-54"), 3) != 0; }},
        {"a user whose membership row is refused", refuseMembership,
         [&] { return addUser(QStringLiteral("ghost"), QStringLiteral("Ghost-Pw-55"), 3, {team}) != 0; }},
        {"a group whose member's row is refused", refuseMembership,
         [&] {
             auto group = std::make_shared<Group>();
             group->name = QStringLiteral("ghosts");
             group->hsetid = 3;
             group->users = {bob};
             return userManager()->addGroup(group, adminSession()) != 0;
         }},
        {"a membership given in a user's update", refuseMembership,
         [&] {
             auto record = stored(bob);
             record->groups = {team};
             return userManager()->updateUser(record, QString(), adminSession());
         }},
        {"the removal of a user whose row stays",
         QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, 'no'); END"),
         [&] { return userManager()->deleteUser(bob, adminSession()); }},
        {"the removal of a user whose access lists stay",
         QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON acls WHEN OLD.target = 'u.%1' "
                        "AND OLD.subject <> 'u.%1' BEGIN SELECT RAISE(ABORT, 'no'); END")
             .arg(bob),
         [&] { return userManager()->deleteUser(bob, adminSession()); }},
        {"the removal of a group whose row stays",
         QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON groups BEGIN SELECT RAISE(ABORT, 'no'); END"),
         [&] { return userManager()->deleteGroup(empty, adminSession()); }},
    };
    int round = 0;
    for (const Case& failing : cases) {
        SCOPED_TRACE(failing.change);
        if (!failing.trigger.isEmpty())
            UsersTest::sqlite3(databasePath, failing.trigger);
        // The trigger is removed straight afterwards, before marker is updated, so that the
        // following steps meet an ordinary database.
        EXPECT_FALSE(failing.make());
        if (!failing.trigger.isEmpty())
            UsersTest::sqlite3(databasePath, QStringLiteral("DROP TRIGGER refuse"));
        // A change made after it: its push comes after anything the failure sent.
        auto record = stored(marker);
        // The number makes the first name differ in each round ("round 1", "round 2" and so on),
        // so each update really changes the record.
        record->firstname = QStringLiteral("round %1").arg(++round);
        ASSERT_TRUE(userManager()->updateUser(record, QString(), adminSession()));
        const QString markerPush = QStringLiteral("userChanged(Ice::Long) %1").arg(marker);
        EXPECT_TRUE(UsersTest::waitFor([&] { return users->received().contains(markerPush); }))
            << "the push of the change made after the failure did not come";
        // That nothing came cannot be waited for, but the marker's push can. Once it is there, it
        // must be the only entry; a push caused by the failed change would stand before it in the
        // list.
        EXPECT_EQ(users->received().join(QStringLiteral(", ")).toStdString(), markerPush.toStdString());
        EXPECT_EQ(rights->received().join(QStringLiteral(", ")).toStdString(), "");
        // Both lists start empty for the next round, otherwise the marker's old push would satisfy
        // the wait at once.
        users->clear();
        rights->clear();
    }
    // Nothing went: bob is still in, his session too, and the groups are as they were.
    EXPECT_GT(master->userManager()->getUserIdFromName(QStringLiteral("bob")), 0);
    EXPECT_TRUE(master->sessionManager()->isLoggedIn(bob));
    EXPECT_TRUE(stored(bob)->groups.isEmpty());
    EXPECT_EQ(master->userManager()->getUserIdFromName(QStringLiteral("ghost")), 0);
    EXPECT_EQ(count(QStringLiteral("groups"), QStringLiteral("name='ghosts'")), QStringLiteral("0"));
    EXPECT_EQ(count(QStringLiteral("groups"), QStringLiteral("id=%1").arg(empty)), QStringLiteral("1"));
}

// Without any grant, users see themselves and the members of their groups: lone, who is in none,
// sees only himself, while alice sees herself and bob. The administrator sees all, in the order of
// their ids. Groups follow the same line.
TEST_F(Users, VisibleUsersAndGroups)
{
    auto team = std::make_shared<Group>();
    team->name = QStringLiteral("team");
    team->hsetid = 3;
    const long long teamId = userManager()->addGroup(team, adminSession());
    const long long alice = addUser(QStringLiteral("alice"), QStringLiteral("Alice-Pw-11"), 3, {teamId});
    const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-1"), 3, {teamId});
    const long long lone = addUser(QStringLiteral("lone"), QStringLiteral("Lone-Pw-12"), 4);
    EXPECT_EQ(userManager()->getUsers(sessionOf(lone)), QList<long long>{lone});
    EXPECT_EQ(userManager()->getUsers(sessionOf(alice)), (QList<long long>{alice, bob}));
    EXPECT_EQ(userManager()->getUsers(adminSession()), (QList<long long>{adminId, alice, bob, lone}));
    EXPECT_TRUE(userManager()->getUsers().isEmpty()); // a client without a session
    EXPECT_EQ(userManager()->getGroups(sessionOf(alice)), QList<long long>{teamId});
    EXPECT_TRUE(userManager()->getGroups(sessionOf(lone)).isEmpty());
    EXPECT_EQ(userManager()->getGroups(adminSession()), QList<long long>{teamId});
}

// A user's record, his group's and the lists of rights that name them are read by whoever
// may list him (or the group) or manage its target; anyone else gets the answers of an id
// that names nothing. A caller's own rights are his to read.
TEST_F(Users, RecordsAndRightsAreReadByWhoMayListThem)
{
    auto team = std::make_shared<Group>();
    team->name = QStringLiteral("team");
    team->hsetid = 3;
    const long long teamId = userManager()->addGroup(team, adminSession());
    const long long alice = addUser(QStringLiteral("alice"), QStringLiteral("Alice-Pw-11"), 3, {teamId});
    const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-1"), 3, {teamId});
    const long long lone = addUser(QStringLiteral("lone"), QStringLiteral("Lone-Pw-12"), 4);
    const long long keeper = addUser(QStringLiteral("keeper"), QStringLiteral("Keeper-Pw-13"), 4);
    // keeper is outside the team and manages two targets, bob and the team itself. That lets him
    // read these two but not alice, though she is a member: managing a group does not extend to
    // the people in it.
    grant(userTarget(bob), userTarget(keeper), {rightManageTarget}, 3);
    grant(groupTarget(teamId), userTarget(keeper), {rightManageTarget}, 3);
    const long long unknown = 987654;
    const long long userRight = rightId(rightUser);
    // An id without a user has no stored record to pass to the calls that take an object, so one
    // is made by hand with that id.
    const auto target = [&](long long id) {
        auto user = newUser(QStringLiteral("someone"));
        user->id = id;
        user->hsetid = 3;
        return user;
    };
    // The tables below hold these contexts by reference, so they are kept in variables that live
    // until the end of the test.
    const auto loneSession = sessionOf(lone);
    const auto aliceSession = sessionOf(alice);
    const auto keeperSession = sessionOf(keeper);
    const auto admin = adminSession();

    const struct
    {
        const char* what;
        const Ice::Context& reader;
        long long user;
        bool shown;
    } users[] = {
        {"lone reads bob", loneSession, bob, false},
        {"lone reads an unknown id", loneSession, unknown, false},
        {"lone reads himself", loneSession, lone, true},
        {"alice reads bob of her group", aliceSession, bob, true},
        {"keeper reads bob, whose target he manages", keeperSession, bob, true},
        {"keeper reads alice", keeperSession, alice, false},
        {"the administrator reads bob", admin, bob, true},
    };
    for (const auto& c : users) {
        SCOPED_TRACE(c.what);
        const auto record = userManager()->getUser(c.user, c.reader);
        const QString own = userTarget(c.user);
        // The same question is put in five more forms beside the plain read: the list of rights
        // itself, three tests of a single right, and the list of subjects. If one of them answered
        // a refused reader, it would reveal that the id exists.
        const AccessControlList acl = aclManager()->getACL(own, own, c.reader);
        const auto subject = c.user == unknown ? target(unknown) : stored(c.user);
        const bool objectRight = aclManager()->testRightForObject(subject, subject, userRight, c.reader);
        const bool right = aclManager()->testRight(own, subject, userRight, c.reader);
        const BoolList rights = aclManager()->testRightForObjects({subject}, subject, userRight, c.reader);
        const StringList subjects = aclManager()->getSubjectsForTarget(subject, c.reader);
        if (c.shown) {
            ASSERT_TRUE(record);
            EXPECT_EQ(record->id, c.user);
            EXPECT_TRUE(acl.rights.contains(userRight));
            EXPECT_TRUE(objectRight && right && rights == BoolList{true});
            EXPECT_TRUE(subjects.contains(own));
        } else {
            EXPECT_FALSE(record);
            // Refusals take the shape of ordinary answers: a default access list, false, no
            // subjects. testRightForObjects still returns one entry for the one object asked
            // about, so the answer is {false} and not an empty list.
            EXPECT_EQ(acl, AccessControlList());
            EXPECT_FALSE(objectRight || right || rights != BoolList{false});
            EXPECT_TRUE(subjects.isEmpty());
        }
    }

    const struct
    {
        const char* what;
        const Ice::Context& reader;
        long long group;
        bool shown;
    } groups[] = {
        {"lone reads team", loneSession, teamId, false},
        {"lone reads an unknown group", loneSession, unknown, false},
        {"alice reads her own group", aliceSession, teamId, true},
        {"keeper reads team, whose target he manages", keeperSession, teamId, true},
        {"the administrator reads team", admin, teamId, true},
    };
    for (const auto& c : groups) {
        SCOPED_TRACE(c.what);
        const auto record = userManager()->getGroup(c.group, c.reader);
        // A null record counts as 0, so one comparison covers both outcomes.
        EXPECT_EQ(record ? record->id : 0, c.shown ? c.group : 0);
        // The list asked for is the administrator's on the group. Whoever may read the group may
        // read another's rights on it, and the others get a list without rights.
        const AccessControlList acl = aclManager()->getACL(groupTarget(c.group), userTarget(adminId), c.reader);
        EXPECT_EQ(acl.rights.isEmpty(), !c.shown);
    }

    // What the master grants lone himself, his groups or everyone, on any target, he reads.
    grant(QStringLiteral("*"), userTarget(lone), {rightUserEnumerateGroups}, 3);
    grant(QStringLiteral("*"), QStringLiteral("o"), {rightUserSession}, 3);
    EXPECT_EQ(aclManager()->getACL(QStringLiteral("*"), userTarget(lone), loneSession).rights,
              QList<long long>{rightId(rightUserEnumerateGroups)});
    EXPECT_EQ(aclManager()->getACL(QStringLiteral("*"), QStringLiteral("o"), loneSession).rights,
              QList<long long>{rightId(rightUserSession)});
    EXPECT_EQ(aclManager()->getACL(QStringLiteral("*"), userTarget(adminId), loneSession), AccessControlList());
}

// The name alone of a user one meets without reading his record: one logged in now, or
// the owner of a key one may read; nobody else's, and nothing for unknown ids.
TEST_F(Users, NamesOfUsersOneMeets)
{
    const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-1"), 3);
    const long long carol = addUser(QStringLiteral("carol"), QStringLiteral("Carol-Pw-2"), 3);
    const long long lone = addUser(QStringLiteral("lone"), QStringLiteral("Lone-Pw-12"), 4);
    const long long unknown = 987654;
    const auto loneSession = sessionOf(lone);
    const LongList ids{adminId, bob, carol, lone, unknown};
    // Only the administrator and lone have sessions so far.
    EXPECT_EQ(userManager()->getUserNames(ids, loneSession),
              (StringList{QStringLiteral("admin"), QString(), QString(), QStringLiteral("lone"), QString()}));
    // Called only for its effect: it logs bob in, and the context it returns is not needed.
    sessionOf(bob);
    const long long key = addKey(carol, adminSession());
    ASSERT_GT(key, 0);
    grant(apiKeyTarget(key), userTarget(lone), {rightApiKeyRead}, 3);
    EXPECT_EQ(userManager()->getUserNames(ids, loneSession),
              (StringList{QStringLiteral("admin"), QStringLiteral("bob"), QStringLiteral("carol"),
                          QStringLiteral("lone"), QString()}));
    // A client without a session: no name.
    EXPECT_EQ(userManager()->getUserNames(ids), (StringList{QString(), QString(), QString(), QString(), QString()}));
}

TEST_F(Users, ChangesReachSubscribedClientsAndReloadReportsOutsideEdits)
{
    const auto forwarder = subscribe(userManager(),
                                     {QStringLiteral("userAdded(Ice::Long)"), QStringLiteral("userChanged(Ice::Long)"),
                                      QStringLiteral("userRemoved(Ice::Long)"),
                                      QStringLiteral("groupAdded(Ice::Long)")});
    const long long kept = addUser(QStringLiteral("kept"), QStringLiteral("Kept-Pw-13"), 3);
    const long long gone = addUser(QStringLiteral("gone"), QStringLiteral("Gone-Pw-14"), 3);
    // Both pushes for the accounts just made must have arrived before the list is cleared. A late
    // one would turn up among the reload's pushes and spoil the count of four.
    EXPECT_TRUE(UsersTest::waitFor([&] { return forwarder->received().size() >= 2; }));
    forwarder->clear();

    // SQLite switches foreign keys on per connection and not per database, so this edit turns them
    // on itself; only then do the schema's foreign-key rules apply to the deletion. The outsider
    // is given nothing but a name, as an edit made outside the master might leave it.
    UsersTest::sqlite3(databasePath,
                       QStringLiteral("PRAGMA foreign_keys=ON; DELETE FROM users WHERE id=%1;"
                                      "INSERT INTO users (name) VALUES ('outsider')")
                           .arg(gone));
    const long long outsider = sqlite3Query(databasePath, QStringLiteral("SELECT id FROM users WHERE name='outsider'"))
                                   .toLongLong();
    // The master compares what it knew with what the database now holds. outsider is new and gone
    // is missing, while admin and kept, present before and after, are reported as changed: four
    // pushes in all.
    ASSERT_TRUE(master->_reload());
    const QStringList expected = {QStringLiteral("userAdded(Ice::Long) %1").arg(outsider),
                                  QStringLiteral("userRemoved(Ice::Long) %1").arg(gone)};
    EXPECT_TRUE(UsersTest::waitFor([&] { return forwarder->received().size() >= 4; }));
    const QStringList received = forwarder->received();
    ASSERT_EQ(received.size(), 4);
    // Additions come first and removals second, and that order is checked. The two changes that
    // follow may come in either order, so they are sorted before they are compared.
    EXPECT_EQ(received.mid(0, 2), expected);
    QStringList changed = received.mid(2);
    changed.sort();
    EXPECT_EQ(changed,
              (QStringList{QStringLiteral("userChanged(Ice::Long) %1").arg(adminId),
                           QStringLiteral("userChanged(Ice::Long) %1").arg(kept)}));
}

} // namespace

// Cloning takes three things together: the caller must see the source, must have the right to add
// users, and must hold the rights that the clone would carry. Otherwise someone could make an
// account stronger than his own and log in with the password he chose for it.
TEST_F(Users, ClonesNeedTheSourceInSightAndCarryOnlyRightsTheCallerHolds)
{
    // src holds every user's list; bob may add users and list his group's members.
    auto team = std::make_shared<Group>();
    team->name = QStringLiteral("team");
    team->hsetid = 3;
    const long long teamId = userManager()->addGroup(team, adminSession());
    const long long src = addUser(QStringLiteral("src"), QStringLiteral("Src-Pw-1"), 3, {teamId});
    // hidden is the only one of the five outside the team. bob sees others through the shared
    // group, so he cannot see this one, and at the end the same account shows whether a clone can
    // list every user.
    const long long hidden = addUser(QStringLiteral("hidden"), QStringLiteral("Hidden-Pw-1"), 3);
    const long long bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-1"), 3, {teamId});
    const long long reader = addUser(QStringLiteral("reader"), QStringLiteral("Reader-Pw-1"), 3, {teamId});
    const long long peer = addUser(QStringLiteral("peer"), QStringLiteral("Peer-Pw-1"), 3, {teamId});
    const auto own = [](long long id) { return QStringLiteral("u.%1").arg(id); };
    // src has one right more than bob, the listing of all users, while peer's two rights are both
    // among bob's. The two cases that differ only in this must end differently.
    grant(own(src), own(src), {rightUserEnumerateAll, rightUserEnumerateGroups, rightUserPassword});
    grant(own(peer), own(peer), {rightUserEnumerateGroups, rightUserPassword});
    grant(own(hidden), own(hidden), {rightUserEnumerateAll});
    grant(own(bob), own(bob), {rightUserAdd, rightUserEnumerateGroups, rightUserPassword});
    grant(own(reader), own(reader), {rightUserEnumerateGroups});
    LogCapture::addSecret(QStringLiteral("Clone-Pw-3"));
    // The record is taken from the store and then altered before it is sent. If the master trusted
    // the fields beside the id, the clone would be named after "chosen" or stand in set 1; the
    // checks below expect the stored name and set 3.
    const auto clone = [&](long long source, long long caller) {
        auto record = stored(source);
        // What the client sends beside the id is not what is copied.
        record->name = QStringLiteral("chosen");
        record->hsetid = 1;
        return userManager()->cloneUser(record, 1, QStringLiteral("Clone-Pw-3"), false, sessionOf(caller));
    };
    struct Case
    {
        const char* what;
        long long source;
        long long caller;
        bool made;
    };
    const QList<Case> cases = {
        {"a user he cannot see", hidden, bob, false},
        {"a user he sees, without the right to add users", src, reader, false},
        {"a user he sees who holds what he does not, with the right to add users", src, bob, false},
        {"a user he sees who holds no more than he does, with the right to add users", peer, bob, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts every user before the attempt. An empty list of ids does not prove that nothing
        // was written, so a refused clone must also leave this number as it was.
        const QString users = count(QStringLiteral("users"), QStringLiteral("1"));
        const QList<long long> ids = clone(c.source, c.caller);
        EXPECT_EQ(ids.size(), c.made ? 1 : 0);
        if (!c.made) {
            EXPECT_EQ(count(QStringLiteral("users"), QStringLiteral("1")), users) << "nobody made";
            continue;
        }
        const auto copy = stored(ids.first());
        // The only case that succeeds clones peer, so the expected name is peer_1 and not
        // chosen_1.
        EXPECT_EQ(copy->name, stored(c.source)->name + QStringLiteral("_1"));
        EXPECT_EQ(copy->hsetid, 3) << "the stored source's set";
        // The rights are read for the clone as both subject and target, the place where peer's own
        // rights were granted.
        const QList<long long> rights = master->aclManager()->getACL(own(copy->id), own(copy->id), Ice::Current()).rights;
        EXPECT_TRUE(rights.contains(rightId(rightUserEnumerateGroups)));
        EXPECT_TRUE(rights.contains(rightId(rightUserPassword)));
        EXPECT_FALSE(rights.contains(rightId(rightUserEnumerateAll))) << "neither holds it";
        // The master's answer to the copy: no list of every user.
        EXPECT_FALSE(userManager()->getUsers(sessionOf(copy->id)).contains(hidden));
    }
}
