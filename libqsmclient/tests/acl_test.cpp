// The ACL manager and the hierarchical-set manager over real lists that the live master
// (behind the real glacier2router) stores and hands back.

#include "libqsmclient/tests/rightstestsupport.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/hsetmanager.h"
#include "libqsmclient/rights/usermanager.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/hsetmanager.h"
#include "strovex/slice/usermanager.h"
#include "testsupport/messagecapture.h"

#include <QSignalSpy>

using namespace RightsTest;

namespace {

class AclTest : public CorvanelTest::ClientSuite<AclTest>
{};

std::shared_ptr<Qsm::EntityEntry> entityEntry(long long id, long long hSetId = 1)
{
    auto entry = std::make_shared<Qsm::EntityEntry>();
    entry->id = id;
    entry->hsetid = hSetId;
    return entry;
}

std::shared_ptr<Qsm::Folder> folder(long long id, long long hSetId = 1)
{
    auto item = std::make_shared<Qsm::Folder>();
    item->id = id;
    item->hsetid = hSetId;
    return item;
}

QStringList names(const Strovex::AccessRightsHelper& helper, const QList<long long>& ids)
{
    QStringList result;
    for (long long id : ids)
        result << helper.nameFromRight(id);
    result.sort();
    return result;
}

TEST(HSetManagerTest, UnknownSetsAreTheInvalidSet)
{
    QsmClient::HSetManager manager(nullptr);
    const auto set = manager.getHSetById(1);
    EXPECT_EQ(set.id, -1);
    EXPECT_EQ(set.rank, 4294967295LL);
    EXPECT_TRUE(set.name.isEmpty());
    EXPECT_TRUE(set.description.isEmpty());
    EXPECT_TRUE(manager.getHsets().isEmpty());
}

// Lists copied between entries and folders keep only rights with an equivalent on the
// other side: an entry's use right never becomes a folder's delete right.
TEST_F(AclTest, DuplicatedListsMapRightsBetweenEntriesAndFolders)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::ACLManager* acl = session->aclManager();
    ASSERT_TRUE(acl && acl->helper());
    const Strovex::AccessRightsHelper& helper = *acl->helper();
    const QString subject = QStringLiteral("u.%1").arg(session->user()->id);

    const auto entry = entityEntry(71);
    const auto otherEntry = entityEntry(72);
    const auto dir = folder(81);
    const auto otherDir = folder(82);
    const QString e = ENTITY_ENTRY_PREFIX;
    const QString f = FOLDER_PREFIX;
    const QString manage = Strovex::rightManageTarget;

    struct Case
    {
        const char* what;
        std::shared_ptr<Qsm::CatalogItem> from;
        std::shared_ptr<Qsm::CatalogItem> to;
        QStringList stored;
        QStringList copied;
    };
    const QList<Case> cases = {
        {"entry to folder",
         entry,
         dir,
         {e + ".read", e + ".use", e + ".updateentry", e + ".delete", e + ".instantiate", manage},
         {f + ".delete", f + ".read", f + ".updateentry", manage}},
        {"folder to entry",
         dir,
         entry,
         {f + ".read", f + ".delete", f + ".updateentry", manage},
         {e + ".delete", e + ".read", e + ".updateentry", manage}},
        {"entry to entry", entry, otherEntry, {e + ".use", e + ".instantiate"}, {e + ".instantiate", e + ".use"}},
        {"folder to folder", dir, otherDir, {f + ".read", f + ".delete"}, {f + ".delete", f + ".read"}},
        {"topology rights to a folder", entry, dir, {TOPOLOGY_ENTRY_PREFIX + ".read", e + ".read"}, {f + ".read"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = helper.targetFromObject(c.from);
        ASSERT_TRUE(acl->setACL(source, subject, helper.rightsFromNames(c.stored), 1));
        const auto stored = acl->getACL(source, subject);
        ASSERT_EQ(names(helper, stored.rights), [&] {
            QStringList s = c.stored;
            s.sort();
            return s;
        }());

        MessageCapture messages;
        const auto copies = acl->duplicateACLs({stored}, c.from, c.to);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(copies[0].target, helper.targetFromObject(c.to));
        EXPECT_EQ(copies[0].subject, subject);
        EXPECT_EQ(copies[0].hsetid, stored.hsetid);
        EXPECT_EQ(names(helper, copies[0].rights), c.copied);
        EXPECT_FALSE(copies[0].rights.contains(0));
        const int dropped = c.stored.size() - c.copied.size();
        int warned = 0;
        for (const auto& message : messages.messages())
            warned += message.text.contains(QStringLiteral("it will not be copied")) ? 1 : 0;
        EXPECT_EQ(warned, dropped);
        acl->setACL(source, subject, {}, 1);
    }

    // The client's catalog items give the same copies as their records.
    QsmClient::EntityEntry clientEntry(entry);
    QsmClient::FolderEntry clientFolder(dir, nullptr);
    const auto lists = QList<Strovex::AccessControlList>{acl->buildACL(entry, subject, {e + ".use", e + ".read"})};
    const auto fromItems = acl->duplicateACLs(lists, &clientEntry, &clientFolder);
    ASSERT_EQ(fromItems.size(), 1);
    EXPECT_EQ(fromItems[0].target, helper.targetFromObject(dir));
    EXPECT_EQ(names(helper, fromItems[0].rights), QStringList{f + ".read"});
}

// Display names of subjects, with the user and group caches of the session.
TEST_F(AclTest, ReadableSubjects)
{
    LogoutAtEnd end;
    auto admin = adminClient(*live);
    auto group = std::make_shared<Strovex::Group>();
    group->name = QStringLiteral("readers");
    group->hsetid = 1;
    const long long groupId = admin->userManager()->addGroup(group);
    ASSERT_GT(groupId, 0);

    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::ACLManager* acl = session->aclManager();
    const QString hSetName = session->hSetManager()->getHSetById(1).name;
    ASSERT_FALSE(hSetName.isEmpty());

    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("o"), QStringLiteral("Everyone")},
        {QStringLiteral("u.%1").arg(session->user()->id), QStringLiteral("User/") + live->server().adminName()},
        {QStringLiteral("g.%1").arg(groupId), QStringLiteral("Group/readers")},
        {QStringLiteral("h.1"), QStringLiteral("HSet/") + hSetName},
        {QStringLiteral("u.999999"), QStringLiteral("A user you cannot see")},
        {QStringLiteral("g.999999"), QStringLiteral("A group you cannot see")},
        {QStringLiteral("h.999999"), QStringLiteral("ERROR:Invalid")},
        {QStringLiteral("x.1"), QStringLiteral("ERROR:Invalid")},
        {QString(), QStringLiteral("ERROR:Invalid")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acl->readableSubject(c.first), c.second) << c.first.toStdString();
}

// Built lists carry the registered rights in ascending order and the user's set; the
// list the master stores from them reads back the same.
TEST_F(AclTest, BuiltListsCarryRegisteredRightsAndTheUsersSet)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::ACLManager* acl = session->aclManager();
    const Strovex::AccessRightsHelper& helper = *acl->helper();
    const auto entry = entityEntry(91);
    const QString subject = QStringLiteral("o");

    const auto built = acl->buildACL(
        entry, subject, {ENTITY_ENTRY_PREFIX + ".use", QStringLiteral("no.such.right"), ENTITY_ENTRY_PREFIX + ".read"});
    EXPECT_EQ(built.target, helper.targetFromObject(entry));
    EXPECT_EQ(built.subject, subject);
    EXPECT_EQ(built.hsetid, session->user()->hsetid);
    ASSERT_EQ(built.rights.size(), 2);
    EXPECT_LT(built.rights[0], built.rights[1]);
    EXPECT_EQ(names(helper, built.rights), (QStringList{ENTITY_ENTRY_PREFIX + ".read", ENTITY_ENTRY_PREFIX + ".use"}));

    ASSERT_TRUE(acl->setACL(built.target, built.subject, built.rights, built.hsetid));
    const auto stored = acl->getACL(built.target, built.subject);
    EXPECT_EQ(stored.rights, built.rights);
    EXPECT_EQ(stored.hsetid, built.hsetid);
}

// Who may build a list for an item: the manage right, or a rank at least as privileged
// as the item's; an item whose set the client does not know is refused.
TEST_F(AclTest, BuildingAListNeedsTheManageRightOrAKnownSetOfLowerPrivilege)
{
    LogoutAtEnd end;
    auto* session = loadLimited(*live);
    ASSERT_TRUE(session);
    QsmClient::ACLManager* acl = session->aclManager();
    const auto user = session->user();

    struct Case
    {
        const char* what;
        std::shared_ptr<Qsm::CatalogItem> item;
        bool allowed;
    };
    const QList<Case> cases = {
        {"entry in the user's own set", entityEntry(101, user->hsetid), true},
        {"folder in the user's own set", folder(102, user->hsetid), true},
        {"entry in an unknown set", entityEntry(103, 987654), false},
        {"no item", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acl->canBuildAclForCatalogItem(c.item, user), c.allowed) << c.what;
    EXPECT_FALSE(acl->canBuildAclForCatalogItem(entityEntry(104), nullptr));
}

// A right the master does not know is refused without asking it; so is any test once
// the rights list is missing.
TEST_F(AclTest, RightTestsFailClosed)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::ACLManager* acl = session->aclManager();
    EXPECT_TRUE(acl->testRightForObject(session->user(), session->user(), RIGHT_ENTITY_CREATE));
    EXPECT_FALSE(acl->testRightForObject(session->user(), session->user(), QStringLiteral("no.such.right")));

    QsmClient::ACLManager unloaded(nullptr);
    EXPECT_EQ(unloaded.helper(), nullptr);
    EXPECT_FALSE(unloaded.testRightForObject(session->user(), session->user(), RIGHT_ENTITY_CREATE));
    EXPECT_EQ(unloaded.readableSubject(QStringLiteral("o")), QStringLiteral("ERROR:Invalid"));
}

int callsOf(const CorvanelTest::ClientServer& live, const std::string& operation, long long since)
{
    int count = 0;
    for (const auto& call : live.calls(since))
        count += call.objectName == "ACLManager" && call.operation == operation;
    return count;
}

// The tests of one right for many targets go as lists: each answer is the one the single
// test gives, for the administrator and for a user without most rights, and no single
// test is sent.
TEST_F(AclTest, ListedTestsAnswerAsTheSingleTests)
{
    const QString readerName = QStringLiteral("lister");
    const QString readerPassword = QStringLiteral("Lister-test-password-2");
    ASSERT_GT(addUser(*adminClient(*live), readerName, readerPassword, {QStringLiteral("quellin.entityentry.read")}), 0);
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a user who may only read entries" : "administrator");
        LogoutAtEnd end;
        auto* session = reader ? loadSession(*live, readerName, readerPassword) : loadAdmin(*live);
        ASSERT_TRUE(session);
        QsmClient::ACLManager* acl = session->aclManager();
        auto absent = std::make_shared<Strovex::User>();
        absent->id = 987654321012LL;
        absent->hsetid = 1;
        const QList<std::shared_ptr<Strovex::ACLTarget>> targets = {session->user(), absent, entityEntry(104), nullptr,
                                                                    entityEntry(105, 99)};
        const QStringList rights = {RIGHT_ENTITY_CREATE, Strovex::rightApiKeyAdd,
                                    QStringLiteral("quellin.entityentry.read"), QStringLiteral("no.such.right")};
        QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
        for (int round = 0; round < 2; ++round) {
            for (const QString& right : rights) {
                for (const auto& target : targets)
                    tests.append({target, right});
            }
        }
        const long long since = live->lastSeq();
        const QList<bool> answers = acl->testEachRight(tests, session->user());
        EXPECT_EQ(callsOf(*live, "testRightForObjects", since), 3) << "one list per known right";
        EXPECT_EQ(callsOf(*live, "testRightForObject", since), 0);
        ASSERT_EQ(answers.size(), tests.size());
        for (int at = 0; at < tests.size(); ++at) {
            SCOPED_TRACE(tests.at(at).second.toStdString() + " #" + std::to_string(at % targets.size()));
            EXPECT_EQ(answers.at(at), acl->testRightForObject(tests.at(at).first, session->user(), tests.at(at).second));
        }
        EXPECT_GT(answers.count(true), 0);
        EXPECT_GT(answers.count(false), 0);
    }
}

// A list longer than the master takes in one call goes in parts; a failed part counts as
// refused, the others keep their answers in place.
TEST_F(AclTest, ALongListGoesInPartsAndAFailedPartIsRefused)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::ACLManager* acl = session->aclManager();
    QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
    const int sentCount = 2 * Strovex::maxRightTestsPerCall + 100;
    for (int i = 0; i < sentCount; ++i) {
        tests.append({session->user(), RIGHT_ENTITY_CREATE});
        tests.append({nullptr, RIGHT_ENTITY_CREATE});
    }
    const long long since = live->lastSeq();
    // Two parts go out at once, both full: either one failing refuses a full part.
    live->addFault("ACLManager", "testRightForObjects", StandinControl::FaultKind::Fail, 1);
    const QList<bool> answers = acl->testEachRight(tests, session->user());
    live->resetFaults();
    EXPECT_EQ(callsOf(*live, "testRightForObjects", since), 3);
    ASSERT_EQ(answers.size(), tests.size());
    int granted = 0;
    for (int at = 0; at < answers.size(); ++at) {
        if (at % 2 == 0) {
            granted += answers.at(at) ? 1 : 0;
        } else {
            EXPECT_FALSE(answers.at(at)) << "test " << at << " was never sent";
        }
    }
    EXPECT_EQ(granted, sentCount - Strovex::maxRightTestsPerCall);
}

// More tests than go out at once, against a master without the list form: the client
// falls back to single tests, for this list and the next. Every answer lands in its own
// place, the ones the master refuses or fails and the ones never sent (unknown right, no
// target) as refusals, and the wait ends once all have come.
TEST_F(AclTest, EachOfManyRightTestsIsAnsweredInItsPlace)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::ACLManager* acl = session->aclManager();
    QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
    constexpr int sentCount = 300;
    for (int i = 0; i < sentCount; ++i) {
        tests.append({session->user(), RIGHT_ENTITY_CREATE});
        tests.append({session->user(), QStringLiteral("no.such.right")});
        tests.append({nullptr, RIGHT_ENTITY_CREATE});
    }
    constexpr int failed = 7;
    const long long since = live->lastSeq();
    live->addFault("ACLManager", "testRightForObjects", StandinControl::FaultKind::Fail, -1, 0,
                   "::Ice::OperationNotExistException");
    live->addFault("", "testRightForObject", StandinControl::FaultKind::Fail, failed);
    const QList<bool> answers = acl->testEachRight(tests, session->user());
    EXPECT_EQ(callsOf(*live, "testRightForObjects", since), 1);
    EXPECT_EQ(callsOf(*live, "testRightForObject", since), sentCount);
    ASSERT_EQ(answers.size(), tests.size());
    int granted = 0;
    for (int at = 0; at < answers.size(); ++at) {
        if (at % 3 == 0) {
            granted += answers.at(at) ? 1 : 0;
        } else {
            EXPECT_FALSE(answers.at(at)) << "test " << at << " was never sent";
        }
    }
    EXPECT_EQ(granted, sentCount - failed) << "the failed tests are refusals, the others granted";

    const long long again = live->lastSeq();
    const QList<bool> next = acl->testEachRight(tests.mid(0, 30), session->user());
    live->resetFaults();
    EXPECT_EQ(callsOf(*live, "testRightForObjects", again), 0) << "the list form is not asked again";
    EXPECT_EQ(next.count(true), 10);
}

} // namespace
