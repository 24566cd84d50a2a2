// The user, hierarchical-set and ACL storages over a real SQLite file, and their reloads
// after outside edits made with the sqlite3 tool.
#include "serverfixture.h"

#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclstorage.h"
#include "strovex/server/hsetstorage.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/sqluserstorage.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Strovex;
using UsersTest::sqlite3;

namespace {

// Exercises the user, hierarchical-set and ACL storages, which answer from memory and write
// through to a SQLite file. A test changes data through a storage or, with the sqlite3 tool,
// behind its back, then compares what the storage serves with what the file holds. Tool edits
// reach a storage only when reload() or _reload() runs, and a reload that fails must leave the
// earlier data in service. Each fixture opens the connection before its storage and has to drop
// the storage first. Lists whose order does not matter are sorted before they are compared.
QList<qint64> sorted(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

class UserStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = UsersTest::createDatabase(dir);
        database = std::make_unique<SqlDatabase>(path, nullptr);
    }
    void TearDown() override
    {
        // The storage is a single instance for the process and works on this test's connection, so
        // it goes before the connection does. Left alive, it would be handed to the next test with
        // a dead database. Deleting null is harmless when creation failed.
        delete SqlUserStorage::instance();
        database.reset();
    }
    // The first call loads the storage, later ones return the same instance. After a delete, the
    // next call reads everything from the file again.
    SqlUserStorage* storage() { return SqlUserStorage::create(database.get()); }

    // Adds an enabled user in set 2 and returns the new id, or 0 when the storage refuses the
    // record.
    qint64 user(const QString& name)
    {
        auto record = std::make_shared<User>();
        record->name = name;
        record->isEnabled = true;
        record->hsetid = 2;
        return storage()->addUser(record);
    }
    // A parent of 0 means a top-level group: parentGroup is then left unset rather than stored as
    // 0.
    qint64 group(const QString& name, qint64 parent = 0)
    {
        auto record = std::make_shared<Group>();
        record->name = name;
        if (parent > 0)
            record->parentGroup = parent;
        return storage()->addGroup(record);
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<SqlDatabase> database;
};

TEST_F(UserStorageTest, RecordsRoundTripThroughTheDatabase)
{
    auto record = std::make_shared<User>();
    record->name = QStringLiteral("alice");
    record->isEnabled = true;
    record->hsetid = 3;
    record->firstname = QStringLiteral("Alice");
    record->groups = {99}; // no membership row: not cached
    const qint64 id = storage()->addUser(record);
    ASSERT_GT(id, 0);
    // addUser() fills in the caller's own record as well, with the id and the creation time.
    EXPECT_EQ(record->id, id);
    EXPECT_GT(record->createdOn, 0);

    auto copy = storage()->getUser(id);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->groups.isEmpty());
    copy->name = QStringLiteral("changed");
    // Editing a fetched user changes nothing until updateUser() is called with it.
    EXPECT_EQ(storage()->getUser(id)->name, QStringLiteral("alice")); // a copy

    auto withFields = std::make_shared<Group>();
    withFields->name = QStringLiteral("ops");
    // One field has a value and one has none; both must survive the trip through the database.
    withFields->additionalFields = {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QString()}};
    const qint64 groupId = storage()->addGroup(withFields);
    ASSERT_GT(groupId, 0);

    // Dropping the instance forces the next reads to come from the file instead of from the
    // records still in memory.
    delete SqlUserStorage::instance();
    const auto reloaded = storage();
    EXPECT_EQ(reloaded->getUser(id)->firstname, QStringLiteral("Alice"));
    EXPECT_EQ(reloaded->getUser(id)->hsetid, 3);
    EXPECT_EQ(reloaded->getGroup(groupId)->additionalFields, withFields->additionalFields);
    EXPECT_FALSE(reloaded->getGroup(groupId)->parentGroup);
    EXPECT_EQ(reloaded->getUserIdFromName(QStringLiteral("alice")), id);
    // Name lookup is case-sensitive and gives 0 for an unknown name, while an unknown id gives a
    // null record.
    EXPECT_EQ(reloaded->getUserIdFromName(QStringLiteral("Alice")), 0);
    EXPECT_FALSE(reloaded->getUser(12345));
}

TEST_F(UserStorageTest, LoginNamesAreUniqueAndRenamesMoveTheName)
{
    const qint64 id = user(QStringLiteral("bob"));
    // The name is taken, so no user is added and the id is 0.
    EXPECT_EQ(user(QStringLiteral("bob")), 0);
    auto renamed = storage()->getUser(id);
    renamed->name = QStringLiteral("robert");
    EXPECT_TRUE(storage()->updateUser(renamed));
    EXPECT_EQ(storage()->getUserIdFromName(QStringLiteral("robert")), id);
    // A rename must also remove the old name from the lookup. Otherwise bob would still lead to
    // robert's record, and the name could not be given out again as it is just below.
    EXPECT_EQ(storage()->getUserIdFromName(QStringLiteral("bob")), 0);
    const qint64 other = user(QStringLiteral("bob"));
    auto clash = storage()->getUser(other);
    clash->name = QStringLiteral("robert");
    EXPECT_FALSE(storage()->updateUser(clash));
    // A refused update leaves the lookup as it was: the second user is still found as bob.
    EXPECT_EQ(storage()->getUserIdFromName(QStringLiteral("bob")), other);
}

TEST_F(UserStorageTest, DeletedIdsAreNeverReused)
{
    const qint64 first = user(QStringLiteral("one"));
    ASSERT_TRUE(storage()->deleteUser(first));
    // The deleted id was the highest one. A plain SQLite row id would be handed out again here,
    // and whatever still referred to the old user would then mean the new one.
    EXPECT_GT(user(QStringLiteral("two")), first);
}

TEST_F(UserStorageTest, MembershipsAndDescendantGroups)
{
    const qint64 alice = user(QStringLiteral("alice"));
    // The tree is g3 over g4 over g6, with g5 on its own.
    const qint64 g3 = group(QStringLiteral("g3"));
    const qint64 g4 = group(QStringLiteral("g4"), g3);
    const qint64 g5 = group(QStringLiteral("g5"));
    const qint64 g6 = group(QStringLiteral("g6"), g4);
    ASSERT_TRUE(storage()->addUserToGroup(alice, g3));
    ASSERT_TRUE(storage()->addUserToGroup(alice, g5));
    // Alice is a direct member of g3 and g5; g4 and g6 come in through g3. The result is compared
    // unsorted, so its ascending order is part of the check.
    EXPECT_EQ(storage()->getUserDescendantGroups(storage()->getUser(alice)), (QList<qint64>{g3, g4, g5, g6}));

    // A second identical row is accepted by the table but listed once.
    ASSERT_TRUE(storage()->addUserToGroup(alice, g3));
    EXPECT_EQ(storage()->getUser(alice)->groups, (QList<qint64>{g3, g5}));
    EXPECT_EQ(storage()->getGroup(g3)->users, QList<qint64>{alice});

    // A group with children cannot go; its member lists follow a deletion.
    EXPECT_FALSE(storage()->deleteGroup(g4));
    // g6 is the only child of g4, so g4 can be deleted once g6 is gone.
    EXPECT_TRUE(storage()->deleteGroup(g6));
    EXPECT_TRUE(storage()->deleteGroup(g4));
    // The table holds this membership twice by now, and one call has to remove both rows.
    EXPECT_TRUE(storage()->removeUserFromGroup(alice, g3));
    EXPECT_EQ(storage()->getUser(alice)->groups, QList<qint64>{g5});
    EXPECT_TRUE(storage()->deleteGroup(g5));
    // Deleting a group also takes it out of the cached lists of its members.
    EXPECT_TRUE(storage()->getUser(alice)->groups.isEmpty());
    EXPECT_FALSE(storage()->addUserToGroup(alice, g5));
    EXPECT_FALSE(storage()->addUserToGroup(12345, g3));
}

TEST_F(UserStorageTest, ParentLinksThatFormACycleStayFinite)
{
    const qint64 alice = user(QStringLiteral("alice"));
    const qint64 a = group(QStringLiteral("a"));
    const qint64 b = group(QStringLiteral("b"), a);
    // b already has a as its parent; this makes b the parent of a and closes the loop.
    sqlite3(path, QStringLiteral("UPDATE groups SET parentGroup=%1 WHERE id=%2").arg(b).arg(a));
    sqlite3(path, QStringLiteral("INSERT INTO join_groups_users (userId, groupId) VALUES (%1, %2)").arg(alice).arg(a));
    ASSERT_TRUE(storage()->reload());
    // Alice is in a only. The walk goes from a to b and back to a, where it must stop, with each
    // group listed once.
    EXPECT_EQ(storage()->getUserDescendantGroups(storage()->getUser(alice)), (QList<qint64>{a, b}));
}

TEST_F(UserStorageTest, KeysAreFoundByTextAndBuiltInKeysAreKnown)
{
    const qint64 owner = user(QStringLiteral("owner"));
    auto key = std::make_shared<ApiKey>();
    key->key = QStringLiteral("2b2d8c6e-4a7e-4d55-9a34-1c0c1a2b3c4d");
    key->userId = owner;
    const qint64 id = storage()->addApiKey(key);
    ASSERT_GT(id, 0);
    const auto found = storage()->getKeyObjectFromKey(key->key);
    ASSERT_TRUE(found);
    // Unlike getUser(), this lookup hands out the shared object, so a change made through the
    // pointer is a change to the cached key.
    EXPECT_EQ(found, storage()->getKeyObjectFromKey(key->key)); // the stored object itself
    EXPECT_FALSE(storage()->getKeyObjectFromKey(QStringLiteral("nope")));

    // The flag is set in the file, so the storage learns of it with the reload.
    sqlite3(path, QStringLiteral("UPDATE api_keys SET builtin=1 WHERE id=%1").arg(id));
    ASSERT_TRUE(storage()->reload());
    EXPECT_TRUE(storage()->isApiKeyBuiltin(id));
    // The test gives the key no set of its own; the 2 comes from the user that owns it.
    EXPECT_EQ(storage()->getApiKey(id)->hsetid, 2); // the owner's set
    EXPECT_TRUE(storage()->deleteApiKey(id));
    // The built-in mark outlives the key: the id still answers true although the text no longer
    // finds anything, so a caller can ask about a key that was just deleted.
    EXPECT_TRUE(storage()->isApiKeyBuiltin(id));
    EXPECT_FALSE(storage()->getKeyObjectFromKey(key->key));
}

TEST_F(UserStorageTest, ReloadReportsExactlyWhatOutsideEditsChanged)
{
    const qint64 kept = user(QStringLiteral("kept"));
    const qint64 gone = user(QStringLiteral("gone"));
    const qint64 keptGroup = group(QStringLiteral("keptGroup"));
    const qint64 goneGroup = group(QStringLiteral("goneGroup"));
    auto key = std::make_shared<ApiKey>();
    key->key = QStringLiteral("k1-0000000000000000");
    key->userId = gone;
    const qint64 goneKey = storage()->addApiKey(key);
    ASSERT_GT(goneKey, 0);

    // The tool enforces foreign keys only when asked; then the user's key goes with it.
    sqlite3(path, QStringLiteral("PRAGMA foreign_keys=ON; DELETE FROM users WHERE id=%1").arg(gone));
    sqlite3(path, QStringLiteral("DELETE FROM groups WHERE id=%1").arg(goneGroup));
    sqlite3(path, QStringLiteral("INSERT INTO users (name) VALUES ('new1'), ('new2')"));
    sqlite3(path, QStringLiteral("INSERT INTO groups (name) VALUES ('newGroup')"));
    sqlite3(path, QStringLiteral("INSERT INTO api_keys (key, userId) VALUES ('k2-0000000000000000', %1)").arg(kept));
    // The new ids are read from the file because the storage has not reloaded yet.
    const qint64 new1 = UsersTest::sqlite3Query(path, QStringLiteral("SELECT id FROM users WHERE name='new1'"))
                            .toLongLong();
    const qint64 new2 = UsersTest::sqlite3Query(path, QStringLiteral("SELECT id FROM users WHERE name='new2'"))
                            .toLongLong();
    const qint64 newGroup = UsersTest::sqlite3Query(path, QStringLiteral("SELECT id FROM groups WHERE name='newGroup'"))
                                .toLongLong();
    // Finds a single row, since this user has no other key.
    const qint64 newKey = UsersTest::sqlite3Query(path,
                                                  QStringLiteral("SELECT id FROM api_keys WHERE userId=%1").arg(kept))
                              .toLongLong();

    ASSERT_TRUE(storage()->reload());
    QList<qint64> lists[9];
    // Three groups of three: users, groups, keys, and within each the ids that went, stayed and
    // came. The call follows reload(), as it reports the difference which that reload made.
    storage()->checkReload(lists[0], lists[1], lists[2], lists[3], lists[4], lists[5], lists[6], lists[7], lists[8]);
    EXPECT_EQ(sorted(lists[0]), QList<qint64>{gone});
    EXPECT_EQ(sorted(lists[1]), QList<qint64>{kept});
    EXPECT_EQ(sorted(lists[2]), (QList<qint64>{new1, new2}));
    EXPECT_EQ(sorted(lists[3]), QList<qint64>{goneGroup});
    EXPECT_EQ(sorted(lists[4]), QList<qint64>{keptGroup});
    EXPECT_EQ(sorted(lists[5]), QList<qint64>{newGroup});
    EXPECT_EQ(sorted(lists[6]), QList<qint64>{goneKey});
    // The only earlier key was deleted with its owner, so no key stayed.
    EXPECT_TRUE(lists[7].isEmpty());
    EXPECT_EQ(sorted(lists[8]), QList<qint64>{newKey});
    // The name lookup has to follow the reload too, not just the records.
    EXPECT_EQ(storage()->getUserIdFromName(QStringLiteral("gone")), 0);
    EXPECT_EQ(storage()->getUserIdFromName(QStringLiteral("new2")), new2);
}

TEST_F(UserStorageTest, AFailedReloadKeepsThePreviousData)
{
    const qint64 id = user(QStringLiteral("stays"));
    sqlite3(path, QStringLiteral("DELETE FROM users"));
    // With the key table missing, the reload fails although the users can still be read, and they
    // are now empty. Were the users replaced before all tables had loaded, the name below would be
    // lost.
    sqlite3(path, QStringLiteral("ALTER TABLE api_keys RENAME TO api_keys_moved"));
    UsersTest::LogCapture::clear();
    EXPECT_FALSE(storage()->reload());
    EXPECT_TRUE(UsersTest::LogCapture::contains(QStringLiteral("SqlUserStorage: Unable to get API keys from DB")));
    EXPECT_EQ(storage()->getUserIdFromName(QStringLiteral("stays")), id);
    EXPECT_TRUE(storage()->getUser(id));
}

TEST_F(UserStorageTest, AnUnreadableTableFailsCreation)
{
    sqlite3(path, QStringLiteral("DROP TABLE join_groups_users"));
    // Creation throws rather than offer a partly loaded storage, and no instance is left behind
    // for others to pick up.
    EXPECT_THROW(SqlUserStorage::create(database.get()), std::runtime_error);
    EXPECT_EQ(SqlUserStorage::instance(), nullptr);
}

// Members are destroyed in reverse order of declaration, so the storage goes before the database
// it uses and no TearDown is needed. Keep that order when adding members.
class HSetStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = UsersTest::createDatabase(dir);
        database = std::make_unique<SqlDatabase>(path, nullptr);
        storage = std::make_unique<SqlHSetStorage>(database.get(), nullptr);
        storage->_init();
    }
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<SqlDatabase> database;
    std::unique_ptr<SqlHSetStorage> storage;
};

TEST_F(HSetStorageTest, RanksOrderTheSets)
{
    // The smaller rank is the higher set: set 1 with rank 0 is on top and set 4 with rank 30 at
    // the bottom.
    EXPECT_EQ(storage->highestHSetId(), 1);
    EXPECT_EQ(storage->lowestHSetId(), 4);
    EXPECT_EQ(storage->getHSet(3).rank, 20);
    const HierarchicalSet unknown = storage->getHSet(9);
    // An unknown set is recognised by its id of -1. Its rank of 0 proves nothing, as set 1 has
    // that rank too.
    EXPECT_EQ(unknown.id, -1);
    EXPECT_EQ(unknown.rank, 0);
    EXPECT_TRUE(unknown.name.isEmpty());
    EXPECT_EQ(storage->getHSets().size(), 4);

    // Ranks may be negative, and -5 puts this set above set 1.
    sqlite3(path, QStringLiteral("INSERT INTO hsets (id, name, rank) VALUES (7, 'neg', -5)"));
    EXPECT_TRUE(storage->_reload());
    EXPECT_EQ(storage->highestHSetId(), 7);
}

TEST_F(HSetStorageTest, ARefusedReloadKeepsTheSetsServed)
{
    // Outside edits that the table's own constraints would refuse: a copy without them.
    sqlite3(path,
            QStringLiteral("CREATE TABLE h2 AS SELECT * FROM hsets; DROP TABLE hsets; ALTER TABLE h2 RENAME TO hsets;"
                           "INSERT INTO hsets (id, name, description, rank) VALUES (5, 'dup', '', 20)"));
    // The added row repeats rank 20, which set 3 has, so the two could not be ordered. The whole
    // reload is refused, not just the extra row.
    EXPECT_FALSE(storage->_reload());
    EXPECT_FALSE(storage->hasHSet(5));
    EXPECT_EQ(storage->getHSets().size(), 4);

    sqlite3(path, QStringLiteral("DELETE FROM hsets"));
    UsersTest::LogCapture::clear();
    // An empty table is refused as well, because it would leave the server without any set.
    EXPECT_FALSE(storage->_reload());
    EXPECT_TRUE(
        UsersTest::LogCapture::contains(QStringLiteral("Could not reload any Hierarchical set from database.")));
    EXPECT_EQ(storage->getHSets().size(), 4);

    sqlite3(path, QStringLiteral("DROP TABLE hsets"));
    // A failed query throws, whereas readable but unusable rows return false. In both cases the
    // four sets stay in service.
    EXPECT_THROW(storage->_reload(), std::runtime_error);
    EXPECT_EQ(storage->getHSets().size(), 4);
}

TEST(HSetStorageStart, NoValidSetEndsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style starts the test program anew for the child, which runs this test from
    // the top and so prepares a database of its own.
    QTemporaryDir dir;
    const QString path = UsersTest::createDatabase(dir);
    sqlite3(path, QStringLiteral("DELETE FROM hsets"));
    // The connection is opened inside the statement, so that it belongs to the process that is to
    // die. The empty pattern accepts any error output.
    EXPECT_DEATH(
        {
            SqlDatabase database(path, nullptr);
            SqlHSetStorage storage(&database, nullptr);
            storage._init();
        },
        "");
}

// The storage is created here but loaded by each test through _init(), so that rows can be put
// into the table first. Declaration order matters: the storage is destroyed before the helper and
// the database that it works with.
class ACLStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = UsersTest::createDatabase(dir);
        database = std::make_unique<SqlDatabase>(path, nullptr);
        helper.reset(new AccessRightsHelper(nullptr));
        // Registering gives each right a numeric id. Tests look the ids up by name with id()
        // instead of relying on their values.
        for (const char* right : {"a.read", "a.write", "b"})
            helper->_registerAccessRight(QString::fromLatin1(right));
        storage = std::make_unique<SqlACLStorage>(database.get(), nullptr);
    }
    long long id(const char* right) const { return helper->rightFromName(QString::fromLatin1(right)); }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<SqlDatabase> database;
    std::unique_ptr<AccessRightsHelper> helper;
    std::unique_ptr<SqlACLStorage> storage;
};

TEST_F(ACLStorageTest, RightsAreStoredByNameAndReadBackSorted)
{
    // The columns are target, subject, rights and set. The rights text has a double blank, is out
    // of order and names a right that was not registered.
    sqlite3(path,
            QStringLiteral("INSERT INTO acls VALUES ('u.1', 'u.2', 'b  a.read unknown.right', 2),"
                           "('u.1', 'o', '', 3)"));
    storage->_init(helper.get());
    const AccessControlList acl = storage->getACL(QStringLiteral("u.1"), QStringLiteral("u.2"));
    // From "b  a.read unknown.right" two rights remain, a.read before b; the unknown name is
    // skipped and does not spoil the row.
    EXPECT_EQ(acl.rights, (QList<long long>{id("a.read"), id("b")}));
    EXPECT_EQ(acl.hsetid, 2);
    EXPECT_TRUE(storage->getACL(QStringLiteral("u.1"), QStringLiteral("o")).rights.isEmpty());
    // A missing list comes back with an empty target and set 0. That tells it apart from an
    // existing list without rights, like the one above.
    const AccessControlList none = storage->getACL(QStringLiteral("u.9"), QStringLiteral("o"));
    EXPECT_TRUE(none.target.isEmpty());
    EXPECT_EQ(none.hsetid, 0);

    ASSERT_TRUE(storage->updateACL(QStringLiteral("u.1"), QStringLiteral("u.2"), acl.rights, 2));
    // Writing stores the cleaned list, so the unknown name is gone from the file after an update.
    EXPECT_EQ(UsersTest::sqlite3Query(path, QStringLiteral("SELECT rights FROM acls WHERE subject='u.2'")),
              QStringLiteral("a.read b"));
}

TEST_F(ACLStorageTest, ChangesAreAnnouncedAndRemovalsEmptyTheIndex)
{
    storage->_init(helper.get());
    QSignalSpy added(storage.get(), &ACLStorage::aclAdded);
    QSignalSpy changed(storage.get(), &ACLStorage::aclChanged);
    QSignalSpy removed(storage.get(), &ACLStorage::aclRemoved);

    EXPECT_TRUE(storage->addAcl(QStringLiteral("g.3"), QStringLiteral("u.5"), {id("b")}, 2, false));
    EXPECT_TRUE(storage->addAcl(QStringLiteral("g.4"), QStringLiteral("u.5"), {id("b")}, 2, true));
    EXPECT_TRUE(storage->addAcl(QStringLiteral("g.4"), QStringLiteral("u.6"), {id("b")}, 2, false));
    EXPECT_FALSE(storage->addAcl(QStringLiteral("g.3"), QStringLiteral("u.5"), {}, 2, false));
    // Three of the four adds succeed but two are announced: the one with true as its last argument
    // is stored silently, and the repeated pair g.3 and u.5 is refused.
    EXPECT_EQ(added.count(), 2);
    EXPECT_TRUE(storage->updateACL(QStringLiteral("g.3"), QStringLiteral("u.5"), {id("b")}, 2));
    EXPECT_FALSE(storage->updateACL(QStringLiteral("g.9"), QStringLiteral("u.5"), {}, 2));
    // The update carried the same rights and set as before and is still announced; the refused one
    // for g.9 is not.
    EXPECT_EQ(changed.count(), 1);

    // Removing a subject everywhere tells every client what went.
    EXPECT_TRUE(storage->subjectRemoved(QStringLiteral("u.5")));
    // u.5 had lists on g.3 and g.4, and each gives its own signal, also the one that was added
    // silently.
    EXPECT_EQ(removed.count(), 2);
    EXPECT_TRUE(storage->getSubjectsForTarget(QStringLiteral("g.3")).isEmpty());
    // Only the removed subject leaves the index: u.6 keeps its list on g.4.
    EXPECT_EQ(storage->getSubjectsForTarget(QStringLiteral("g.4")), QStringList{QStringLiteral("u.6")});
    EXPECT_EQ(UsersTest::sqlite3Query(path, QStringLiteral("SELECT count(*) FROM acls")), QStringLiteral("1"));

    EXPECT_TRUE(storage->targetRemoved(QStringLiteral("g.4")));
    // The spy counts from the start of the test: two removals before and one now.
    EXPECT_EQ(removed.count(), 3);
    EXPECT_TRUE(storage->getACLsForTarget(QStringLiteral("g.4")).isEmpty());
    EXPECT_EQ(UsersTest::sqlite3Query(path, QStringLiteral("SELECT count(*) FROM acls")), QStringLiteral("0"));
}

TEST_F(ACLStorageTest, ReloadAnnouncesExactlyTheOutsideEdits)
{
    sqlite3(path,
            QStringLiteral("INSERT INTO acls VALUES ('u.1', 'u.1', 'b', 2), ('u.2', 'u.2', 'b', 2),"
                           "('u.3', 'u.3', 'b', 2)"));
    storage->_init(helper.get());
    // The spies are attached after _init(), so they count only what the reloads announce.
    QSignalSpy added(storage.get(), &ACLStorage::aclAdded);
    QSignalSpy changed(storage.get(), &ACLStorage::aclChanged);
    QSignalSpy removed(storage.get(), &ACLStorage::aclRemoved);

    UsersTest::LogCapture::clear();
    EXPECT_TRUE(storage->_reload());
    // A reload without outside edits must stay silent, or every client would be told of changes
    // that did not happen.
    EXPECT_EQ(added.count() + changed.count() + removed.count(), 0);
    EXPECT_TRUE(UsersTest::LogCapture::contains(QStringLiteral("no changes detected")));

    // One edit of each kind: u.1 moves from set 2 to set 3, u.2 goes and u.4 comes. u.3 is left
    // alone and must not be reported.
    sqlite3(path,
            QStringLiteral("UPDATE acls SET hsetid=3 WHERE target='u.1'; DELETE FROM acls WHERE target='u.2';"
                           "INSERT INTO acls VALUES ('u.4', 'o', 'a.read', 2)"));
    EXPECT_TRUE(storage->_reload());
    ASSERT_EQ(changed.count(), 1);
    // The outer index picks the signal and the inner one its argument: 0 is the target, 1 the
    // subject. The count is asserted first because at() needs an existing entry.
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("u.1"));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toString(), QStringLiteral("u.2"));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(1).toString(), QStringLiteral("o"));
    EXPECT_EQ(storage->getACL(QStringLiteral("u.1"), QStringLiteral("u.1")).hsetid, 3);
}

TEST_F(ACLStorageTest, AFailedReloadKeepsThePreviousLists)
{
    sqlite3(path, QStringLiteral("INSERT INTO acls VALUES ('u.1', 'u.1', 'b', 2)"));
    storage->_init(helper.get());
    QSignalSpy removed(storage.get(), &ACLStorage::aclRemoved);

    // A table without its key constraint, holding one key twice.
    sqlite3(path,
            QStringLiteral("CREATE TABLE a2 AS SELECT * FROM acls; DROP TABLE acls; ALTER TABLE a2 RENAME TO acls;"
                           "DELETE FROM acls; INSERT INTO acls VALUES ('u.2', 'o', 'b', 2), ('u.2', 'o', 'b', 2)"));
    // The repeated key makes the reload fail as a whole: u.1 is still served although its row is
    // gone, and u.2 is not taken in.
    EXPECT_FALSE(storage->_reload());
    EXPECT_TRUE(storage->hasACL(QStringLiteral("u.1"), QStringLiteral("u.1")));
    EXPECT_FALSE(storage->hasACL(QStringLiteral("u.2"), QStringLiteral("o")));

    sqlite3(path, QStringLiteral("DROP TABLE acls"));
    EXPECT_THROW(storage->_reload(), std::runtime_error);
    EXPECT_TRUE(storage->hasACL(QStringLiteral("u.1"), QStringLiteral("u.1")));
    // Neither failed reload announced a removal, so clients are not told to drop lists that the
    // storage still serves.
    EXPECT_EQ(removed.count(), 0);
}

} // namespace
