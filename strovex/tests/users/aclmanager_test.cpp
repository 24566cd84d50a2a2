// Right tests, target management and ACL changes of the ACL manager, on a running master.
#include "serverfixture.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/usermanageri.h"

#include <gtest/gtest.h>

using namespace Strovex;
using UsersTest::LogCapture;

namespace {

// Text form of a user, for example "u.7" for id 7, which serves both as the target and as the
// subject of an ACL. The tests also write other forms by hand: "o" for everyone, "h.3" for a set,
// "g.77" for a group and "u.*" for a type wildcard.
QString u(long long id) { return QStringLiteral("u.%1").arg(id); }

QString g(long long id) { return QStringLiteral("g.%1").arg(id); }

// Sets: 1 rank 0, 2 rank 10, 3 rank 20, 4 rank 30.
// alice: own set 3, member of `team` (set 2); bob: set 4, no group; carol: set 4, member
// of `sub`, a child group of `team` (set 4).
class Rights : public UsersTest::ServerFixture
{
protected:
    // The order matters: `sub` needs the id of `team` as its parent, and alice and carol need the
    // ids of their groups. The ids are asserted positive before the tests build targets and
    // subjects from them.
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(startMaster());
        auto team = std::make_shared<Group>();
        team->name = QStringLiteral("team");
        team->hsetid = 2;
        teamId = userManager()->addGroup(team, adminSession());
        auto sub = std::make_shared<Group>();
        sub->name = QStringLiteral("sub");
        sub->hsetid = 4;
        sub->parentGroup = teamId;
        subId = userManager()->addGroup(sub, adminSession());
        ASSERT_GT(teamId, 0);
        ASSERT_GT(subId, 0);
        alice = addUser(QStringLiteral("alice"), QStringLiteral("Alice-Pw-81"), 3, {teamId});
        bob = addUser(QStringLiteral("bob"), QStringLiteral("Bob-Pw-82"), 4);
        carol = addUser(QStringLiteral("carol"), QStringLiteral("Carol-Pw-83"), 4, {subId});
        ASSERT_GT(alice, 0);
        ASSERT_GT(bob, 0);
        ASSERT_GT(carol, 0);
        // The default ACLs of new objects are not what these tests are about.
        for (long long id : {alice, bob, carol}) {
            // Clears a user from both sides: first the ACLs that name him as subject, then those
            // set on his own record. Rows that expect false with no grant, such as "nothing
            // granted", depend on this.
            acl()->subjectRemoved(u(id));
            acl()->targetRemoved(u(id));
        }
        acl()->targetRemoved(g(teamId));
        acl()->targetRemoved(g(subId));
    }

    // The servant called directly in this process, where rights are given by name. aclManager() is
    // the proxy to the same manager, where rights are given by id and the caller is known by the
    // session in the context. Many tests ask both and expect one answer.
    std::shared_ptr<ACLManagerI> acl() const { return master->aclManager(); }
    // Remote right tests of any user, asked by one who may read every user.
    std::shared_ptr<ACLManagerPrx> tester()
    {
        // Filled at the first use and kept for the rest of the test, so repeated right tests share
        // one administrator session. The returned proxy carries that context, so callers pass none
        // themselves.
        if (testerContext.empty())
            testerContext = adminSession();
        return aclManager()->ice_context(testerContext);
    }
    Ice::Context testerContext;
    std::shared_ptr<User> stored(long long id) const { return master->userManager()->getUser(id, Ice::Current()); }
    std::shared_ptr<User> withSet(long long id, long long hsetId) const
    {
        // Changes only the record handed to the test; nothing goes through updateUser. This lets a
        // test present bob under any set, even one that does not exist, while his id still matches
        // the ACLs on him.
        auto user = stored(id);
        user->hsetid = hsetId;
        return user;
    }

    long long teamId = 0, subId = 0, alice = 0, bob = 0, carol = 0;
};

// One ACL as a table row. Target and subject together are its key, so they are enough to remove it
// again; `hsetId` is the set the ACL itself is stored in, which need not be the set of either
// side.
struct Grant
{
    QString target;
    QString subject;
    QStringList rights;
    long long hsetId;
};

// Right tests on a target given as text. There is no object here, so no object's rank or type can
// be compared: that is why the "u.*" wildcard and the "h.3" subject give false here, while the
// same ACLs can give true in the object tests below.
TEST_F(Rights, TestRightFollowsSubjectsImpliedRightsAndWildcards)
{
    struct Case
    {
        const char* what;
        QList<Grant> grants;
        QString target;
        long long user;
        QString right;
        bool expected;
    };
    const QString edit = rightUserEdit;
    const QList<Case> cases = {
        {"nothing granted", {}, u(bob), alice, edit, false},
        {"granted to the user", {{u(bob), u(alice), {edit}, 1}}, u(bob), alice, edit, true},
        {"on another target", {{u(bob), u(alice), {edit}, 1}}, u(carol), alice, edit, false},
        {"through a group", {{u(bob), g(teamId), {edit}, 1}}, u(bob), alice, edit, true},
        {"not through a group he is not in", {{u(bob), g(subId), {edit}, 1}}, u(bob), alice, edit, false},
        {"an ancestor right", {{u(bob), u(alice), {QStringLiteral("strovex.usermanager")}, 1}}, u(bob), alice, edit, true},
        {"a sibling right", {{u(bob), u(alice), {rightUserDelete}, 1}}, u(bob), alice, edit, false},
        {"the root right to everyone everywhere",
         {{anyTarget, QStringLiteral("o"), {rootRight}, 1}},
         u(bob),
         carol,
         edit,
         true},
        {"every target", {{anyTarget, u(alice), {edit}, 1}}, u(carol), alice, edit, true},
        {"strovex.user grants its children",
         {{u(bob), u(alice), {QStringLiteral("strovex.user")}, 1}},
         u(bob),
         alice,
         rightUserPassword,
         true},
        {"type wildcard needs an object", {{QStringLiteral("u.*"), u(alice), {edit}, 1}}, u(bob), alice, edit, false},
        {"a set subject never counts for a text target",
         {{u(bob), QStringLiteral("h.3"), {edit}, 1}},
         u(bob),
         alice,
         edit,
         false},
        {"ACL in an unknown set", {{u(bob), u(alice), {edit}, 99}}, u(bob), alice, edit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loop variable hides the fixture's grant(), so the call needs `this->`.
        for (const Grant& grant : c.grants)
            this->grant(grant.target, grant.subject, grant.rights, grant.hsetId);
        EXPECT_EQ(acl()->testRight(c.target, stored(c.user), c.right), c.expected);
        EXPECT_EQ(tester()->testRight(c.target, stored(c.user), rightId(c.right)), c.expected);
        // Each row must start without the ACLs of the one before. If alice's direct grant on bob
        // stayed, the row "not through a group he is not in" would find it and answer true.
        for (const Grant& grant : c.grants)
            acl()->removeACL(grant.target, grant.subject, Ice::Current());
    }
    // The registered right names; unknown names and ids grant nothing.
    grant(anyTarget, QStringLiteral("o"), {rootRight});
    // The widest grant is in place: the table above shows that it gives carol the edit right on
    // bob. A false here therefore comes from the unregistered name, or below from the unregistered
    // id, and not from a missing ACL.
    EXPECT_FALSE(acl()->testRight(u(bob), stored(alice), QStringLiteral("no.such.right")));
    EXPECT_FALSE(tester()->testRight(u(bob), stored(alice), 4242));
}

// A lower rank number stands higher. An ACL counts when its set is at the object's rank or above:
// set 3 (rank 20) counts for an object in set 3, set 4 (rank 30) does not. A set subject is
// stricter: "h.3" works for alice on an object in set 4 (20 against 30), but not on one in set 3
// (20 against 20).
TEST_F(Rights, ObjectTestsApplyTheObjectsRankAndSetSubjects)
{
    struct Case
    {
        const char* what;
        Grant grant;
        long long user;
        long long objectSet;
        bool expected;
    };
    const QString edit = rightUserEdit;
    const QList<Case> cases = {
        {"type wildcard", {QStringLiteral("u.*"), u(alice), {edit}, 1}, alice, 4, true},
        {"ACL at the object's rank", {u(bob), u(alice), {edit}, 3}, alice, 3, true},
        {"ACL below the object's rank is ignored", {u(bob), u(alice), {edit}, 4}, alice, 3, false},
        {"user's set above the object's", {u(bob), QStringLiteral("h.3"), {edit}, 1}, alice, 4, true},
        {"user's set not above the object's", {u(bob), QStringLiteral("h.3"), {edit}, 1}, alice, 3, false},
        {"object in an unknown set", {u(bob), u(alice), {edit}, 1}, alice, 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grant(c.grant.target, c.grant.subject, c.grant.rights, c.grant.hsetId);
        // bob's id with the row's set, so the ACL on his record still matches and only the rank
        // comparison changes.
        const auto object = withSet(bob, c.objectSet);
        EXPECT_EQ(acl()->testRightForObject(object, stored(c.user), edit), c.expected);
        EXPECT_EQ(tester()->testRightForObject(object, stored(c.user), rightId(edit)), c.expected);
        acl()->removeACL(c.grant.target, c.grant.subject, Ice::Current());
    }
    // The same ignored ACL as in the table. The log is cleared first so that the message found
    // below belongs to this call and not to the row that already caused it.
    LogCapture::clear();
    grant(u(bob), u(alice), {edit}, 4);
    EXPECT_FALSE(acl()->testRightForObject(withSet(bob, 3), stored(alice), edit));
    EXPECT_TRUE(LogCapture::contains(
        QStringLiteral("Found an invalid ACL which match key '%1/%2'. Ignoring ACL...").arg(u(bob), u(alice))));
}

// The list form answers each target as the single test does, in the order sent, for the
// user as stored; a list over the bound is refused whole.
TEST_F(Rights, AListOfTargetsIsAnsweredAsEachSingleTest)
{
    const QString edit = rightUserEdit;
    // Rank 20. It counts for bob shown in set 3 (20) and for bob as stored in set 4 (30), but not
    // for bob shown in set 2 (10). The rows below rely on these three results.
    grant(u(bob), u(alice), {edit}, 3);
    auto absent = std::make_shared<User>();
    absent->id = 9999;
    absent->hsetid = 1;
    // Has bob's id, but is of the base type, which has no registered letter. No target text can be
    // formed from it, so the ACL on bob must not match.
    auto untyped = std::make_shared<ACLTarget>();
    untyped->id = bob;
    untyped->hsetid = 1;
    struct Case
    {
        const char* what;
        std::shared_ptr<ACLTarget> target;
        bool aliceMay;
    };
    // The last row repeats a granted target after several refusals: a refused, unknown or null
    // entry must neither end the list nor shift the answers after it.
    const QList<Case> cases = {
        {"granted", withSet(bob, 3), true},
        {"ACL below the object's rank", withSet(bob, 2), false},
        {"object in an unknown set", withSet(bob, 99), false},
        {"another user, no ACL", stored(carol), false},
        {"a user not in the store", absent, false},
        {"an object of no registered type", untyped, false},
        {"no target", nullptr, false},
        {"granted again, after refusals", stored(bob), true},
    };
    ACLTargetList targets;
    for (const Case& c : cases)
        targets.append(c.target);
    // Built from carol's record, but with an id no user here has and the highest set claimed.
    // Neither the claimed set nor the groups copied from carol may earn an answer of true.
    auto claimed = stored(carol);
    claimed->id = alice + carol + 1000;
    claimed->hsetid = 1;
    const struct
    {
        const char* what;
        std::shared_ptr<User> user;
        long long right;
        bool holder;
    } askers[] = {
        {"alice, who holds it", stored(alice), rightId(edit), true},
        {"carol, without the right", stored(carol), rightId(edit), false},
        {"a record of no stored user", claimed, rightId(edit), false},
        {"alice, for a right nobody registered", stored(alice), 4242, false},
    };
    for (const auto& asker : askers) {
        SCOPED_TRACE(asker.what);
        const BoolList answers = tester()->testRightForObjects(targets, asker.user, asker.right);
        // Fatal on purpose: the loop below indexes `answers` by the position in `cases`, so a
        // shorter list must stop the test first.
        ASSERT_EQ(answers.size(), cases.size());
        for (int at = 0; at < cases.size(); ++at) {
            SCOPED_TRACE(cases.at(at).what);
            // Only alice with the registered right can get true, and only on the rows marked for
            // her. The other askers must still get a full list, all false. The next line compares
            // with the single call as well, so the two forms cannot drift apart unnoticed.
            EXPECT_EQ(answers.at(at), asker.holder && cases.at(at).aliceMay);
            EXPECT_EQ(answers.at(at), tester()->testRightForObject(cases.at(at).target, asker.user, asker.right));
        }
    }
    EXPECT_TRUE(tester()->testRightForObjects({}, stored(alice), rightId(edit)).isEmpty());
    ACLTargetList most;
    // Even places hold carol, odd places bob. alice has the right on bob only, so half of the
    // answers, rounded down, are true: place 0 is false and place 1 is true.
    for (int i = 0; i < maxRightTestsPerCall; ++i)
        most.append(i % 2 ? stored(bob) : stored(carol));
    const BoolList answers = tester()->testRightForObjects(most, stored(alice), rightId(edit));
    ASSERT_EQ(answers.size(), maxRightTestsPerCall);
    EXPECT_EQ(answers.count(true), maxRightTestsPerCall / 2);
    EXPECT_TRUE(answers.at(1));
    EXPECT_FALSE(answers.at(0));
    // One target more than the bound. The call must throw instead of answering the first part, and
    // the message must name both the bound and the number sent.
    most.append(stored(bob));
    try {
        tester()->testRightForObjects(most, stored(alice), rightId(edit));
        ADD_FAILURE() << "a list over the bound was answered";
    } catch (const Error& error) {
        EXPECT_EQ(error.message,
                  QStringLiteral("A request may test at most %1 targets; %2 were sent.")
                      .arg(maxRightTestsPerCall)
                      .arg(maxRightTestsPerCall + 1));
    }
}

// A remote caller sends a whole user record, but the master goes by its id and reads groups and
// set from its own store. The ACL is for `sub`: alice's record claims that group and set 1 and
// still gets false, while carol, who is stored as a member, gets true.
TEST_F(Rights, RemoteTestsUseTheUserAsStored)
{
    grant(u(bob), g(subId), {rightUserEdit});
    auto claimed = stored(alice);
    claimed->groups = {subId};
    claimed->hsetid = 1;
    EXPECT_FALSE(tester()->testRight(u(bob), claimed, rightId(rightUserEdit)));
    EXPECT_FALSE(tester()->testRightForObject(stored(bob), claimed, rightId(rightUserEdit)));
    EXPECT_TRUE(tester()->testRight(u(bob), stored(carol), rightId(rightUserEdit)));
    auto unknown = std::make_shared<User>();
    unknown->id = 9999;
    unknown->hsetid = 1;
    EXPECT_FALSE(tester()->testRight(anyTarget, unknown, rightId(rightUserEdit)));
}

// alice's own set 3 has rank 20 and `team` has set 2 with rank 10, so hers is 2. carol stays at 4
// although the parent of her group is in set 2: only the groups she is a direct member of count,
// not their ancestors.
TEST_F(Rights, EffectiveSetIsTheHighestOfUserAndGroups)
{
    EXPECT_EQ(acl()->getEffectiveUserHSetId(stored(alice)), 2);
    EXPECT_EQ(acl()->getEffectiveUserHSetId(stored(bob)), 4);
    EXPECT_EQ(acl()->getEffectiveUserHSetId(stored(carol)), 4);
    auto lost = std::make_shared<Group>();
    lost->name = QStringLiteral("lost");
    lost->hsetid = 2;
    const long long lostId = userManager()->addGroup(lost, adminSession());
    // Written straight into the database while the master runs, so the group shows the unknown set
    // only after the reload below.
    UsersTest::sqlite3(databasePath, QStringLiteral("UPDATE groups SET hsetid=99 WHERE id=%1").arg(lostId));
    ASSERT_TRUE(master->userManager()->reload());
    // A group whose set does not exist counts as rank 0 and id -1.
    auto user = stored(bob);
    // Unlike the remote right tests, this direct call uses the groups of the record passed in.
    // Rank 0 of the lost group beats bob's rank 30, so the id -1 is returned instead of 4.
    user->groups = {lostId};
    EXPECT_EQ(acl()->getEffectiveUserHSetId(user), -1);
}

// A user manages a target in one of three ways: he holds the manage right on it, it is his own
// group or one below it at any depth, or it has managers and all of them stand below him. A target
// with no manager does not pass the third way: "no ACL at all" is false.
TEST_F(Rights, CanUserManageTarget)
{
    struct Case
    {
        const char* what;
        QList<Grant> grants;
        QString target;
        long long user;
        bool expected;
    };
    const QString manage = rightManageTarget;
    auto leaf = std::make_shared<Group>();
    leaf->name = QStringLiteral("leaf");
    leaf->hsetid = 4;
    leaf->parentGroup = subId;
    const long long leafId = userManager()->addGroup(leaf, adminSession());
    // Drops the ACLs a new group gets by default, so that the rows on groups are decided by the
    // group tree alone.
    acl()->targetRemoved(g(leafId));
    auto other = std::make_shared<Group>();
    other->name = QStringLiteral("other");
    other->hsetid = 4;
    const long long otherId = userManager()->addGroup(other, adminSession());
    acl()->targetRemoved(g(otherId));
    // dave: set 2 (above alice's own set 3), member of sub.
    const long long dave = addUser(QStringLiteral("dave"), QStringLiteral("Dave-Pw-84"), 2, {subId});

    // carol passes as a manager below alice because she is in `sub`, under `team`, and her rank 30
    // is lower than alice's own 20. dave is in `sub` too, but has rank 10, and one such manager is
    // enough to refuse alice. bob is in no group, so he is not below her either.
    const QList<Case> cases = {
        {"manage right on the target", {{u(bob), u(alice), {manage}, 1}}, u(bob), alice, true},
        {"manage right on everything", {{anyTarget, u(alice), {manage}, 1}}, u(bob), alice, true},
        {"no ACL at all", {}, u(bob), alice, false},
        {"his own group", {}, g(teamId), alice, true},
        {"a group below his", {}, g(subId), alice, true},
        {"two levels below", {}, g(leafId), alice, true},
        {"a group elsewhere", {}, g(otherId), alice, false},
        {"managed only by lower users below him", {{u(bob), u(carol), {manage}, 1}}, u(bob), alice, true},
        {"managed by a group below him", {{u(bob), g(subId), {manage}, 1}}, u(bob), alice, true},
        {"also managed by a higher user below him",
         {{u(bob), u(carol), {manage}, 1}, {u(bob), u(dave), {manage}, 1}},
         u(bob),
         alice,
         false},
        {"managed by someone not below him", {{u(bob), u(bob), {manage}, 1}}, u(bob), alice, false},
        {"other rights do not make managers", {{u(bob), u(carol), {rightUserEdit}, 1}}, u(bob), alice, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Grant& grant : c.grants)
            this->grant(grant.target, grant.subject, grant.rights, grant.hsetId);
        EXPECT_EQ(acl()->canUserManageTarget(c.target, stored(c.user)), c.expected);
        for (const Grant& grant : c.grants)
            acl()->removeACL(grant.target, grant.subject, Ice::Current());
    }
}

// The rows run in order on one state, with no cleanup between them: each may depend on the ACL the
// rows before it left. Adding, removing or moving a row can change what later ones should expect.
TEST_F(Rights, SetAclKeepsUsersWithinTheirLevel)
{
    // alice's effective set is 2 (rank 10); she manages bob's record and holds the right
    // she hands out on it, as her own too (everyone's list on bob's record is bob's own).
    grant(u(bob), u(alice), {rightManageTarget, rightUserEdit}, 1);
    grant(u(alice), u(alice), {rightUserEdit}, 1);
    // Gives the row "an existing ACL she cannot manage" something to leave alone: it must still be
    // in set 1 after alice's refused attempt to move it to 3.
    grant(u(carol), u(adminId), {rightUserEdit}, 1);
    const auto session = sessionOf(alice);
    const auto edit = QList<long long>{rightId(rightUserEdit)};
    struct Case
    {
        const char* what;
        QString target;
        QString subject;
        QList<long long> rights;
        long long hsetId;
        bool expected;
        long long storedSet; // 0: no ACL afterwards
    };
    // Traced for everyone on bob's record: set 1 is refused, set 2 is stored, the update moves it
    // to 4, a removal naming set 1 is refused and leaves 4, a removal naming set 3 deletes it, and
    // a second removal finds nothing and returns false. With -1 the ACL lands in alice's own set
    // 3, not in her effective set 2.
    const QList<Case> cases = {
        {"a set above her level", u(bob), QStringLiteral("o"), edit, 1, false, 0},
        {"her effective level", u(bob), QStringLiteral("o"), edit, 2, true, 2},
        {"an update below her level", u(bob), QStringLiteral("o"), edit, 4, true, 4},
        {"her own set by default", u(bob), QStringLiteral("g.77"), edit, -1, true, 3},
        {"removal in a set above her", u(bob), QStringLiteral("o"), {}, 1, false, 4},
        {"removal with empty rights", u(bob), QStringLiteral("o"), {}, 3, true, 0},
        {"empty rights for no ACL", u(bob), QStringLiteral("o"), {}, 3, false, 0},
        {"a target she cannot manage", u(carol), QStringLiteral("o"), edit, 3, false, 0},
        {"an existing ACL she cannot manage", u(carol), u(adminId), edit, 3, false, 1},
        {"an unknown set", u(bob), QStringLiteral("o"), edit, 99, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(aclManager()->setACL(c.target, c.subject, c.rights, c.hsetId, session), c.expected);
        const AccessControlList stored = acl()->getACL(c.target, c.subject, Ice::Current());
        // A pair without an ACL comes back with an empty target; that becomes 0 here, to match
        // `storedSet`.
        EXPECT_EQ(stored.target.isEmpty() ? 0 : stored.hsetid, c.storedSet);
    }
    // Without a session a client changes nothing.
    EXPECT_FALSE(aclManager()->setACL(u(bob), QStringLiteral("o"), edit, 3));
    EXPECT_FALSE(aclManager()->removeACL(u(bob), QStringLiteral("g.77")));
    // This ACL was made by the row "her own set by default". Its presence shows that the removal
    // was refused, not that there was nothing to remove.
    EXPECT_FALSE(acl()->getACL(u(bob), QStringLiteral("g.77"), Ice::Current()).target.isEmpty());
}

// carol manages bob's record and asks for set 4, her own. Once `sub` has an unknown set it would
// count as rank 0, the highest level, so the change is refused instead of being measured against
// it. The log line tells this refusal from others that also return false.
TEST_F(Rights, AGroupInAnUnknownSetBlocksSettingAcls)
{
    grant(u(bob), u(carol), {rightManageTarget}, 1);
    UsersTest::sqlite3(databasePath, QStringLiteral("UPDATE groups SET hsetid=99 WHERE id=%1").arg(subId));
    ASSERT_TRUE(master->userManager()->reload());
    LogCapture::clear();
    EXPECT_FALSE(aclManager()->setACL(u(bob), QStringLiteral("o"), {rightId(rightUserEdit)}, 4, sessionOf(carol)));
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("who has an invalid hierarchical set")));
}

// A second setACL on the same pair is reported as a change, not as another addition. The recorded
// lines hold the signature and the target only, so the last one names carol: removing bob as a
// subject deletes the ACL he had on her record.
TEST_F(Rights, ChangesReachSubscribedClients)
{
    const auto forwarder = subscribe(aclManager(),
                                     {QStringLiteral("aclAdded(QString,QString)"),
                                      QStringLiteral("aclChanged(QString,QString)"),
                                      QStringLiteral("aclRemoved(QString,QString)")});
    const auto session = adminSession();
    ASSERT_TRUE(aclManager()->setACL(u(bob), QStringLiteral("o"), {rightId(rightUserEdit)}, 2, session));
    ASSERT_TRUE(aclManager()->setACL(u(bob), QStringLiteral("o"), {rightId(rightUserDelete)}, 2, session));
    ASSERT_TRUE(aclManager()->removeACL(u(bob), QStringLiteral("o"), session));
    ASSERT_TRUE(aclManager()->setACL(u(carol), u(bob), {rightId(rightUserEdit)}, 2, session));
    // The signals reach the client some time after the calls return. Waiting for the first four
    // keeps the removal below from mixing with them, as the whole list is compared in order at the
    // end.
    EXPECT_TRUE(UsersTest::waitFor([&] { return forwarder->received().size() >= 4; }));
    ASSERT_TRUE(acl()->subjectRemoved(u(bob)));
    const QStringList expected = {QStringLiteral("aclAdded(QString,QString) ") + u(bob),
                                  QStringLiteral("aclChanged(QString,QString) ") + u(bob),
                                  QStringLiteral("aclRemoved(QString,QString) ") + u(bob),
                                  QStringLiteral("aclAdded(QString,QString) ") + u(carol),
                                  QStringLiteral("aclRemoved(QString,QString) ") + u(carol)};
    EXPECT_TRUE(UsersTest::waitFor([&] { return forwarder->received().size() >= expected.size(); }));
    EXPECT_EQ(forwarder->received(), expected);
}

// A client can build the same helper from what the master sends: the list of rights gives it
// matching ids, and the target types let it turn an object into its text, here bob's record into
// his "u." form.
TEST_F(Rights, RegisteredRightsAndTypesReachClients)
{
    const auto rights = aclManager()->getRegisteredRights();
    AccessRightsHelper client(rights, aclManager()->getTargetTypes(), nullptr);
    EXPECT_EQ(client.rightFromName(rightManageTarget), rightId(rightManageTarget));
    EXPECT_EQ(client.validRightsIdsFromRightId(rightId(rightUserAdd)).size(), 5u);
    EXPECT_EQ(client.targetFromObject(stored(bob)), u(bob));
    // A second registration of a type keeps the first letter.
    acl()->registerACLTargetType(QStringLiteral("::Strovex::User"), QStringLiteral("x"));
    EXPECT_EQ(aclManager()->getTargetTypes().value(QStringLiteral("::Strovex::User")), QStringLiteral("u"));
    // An object of the base type has no registered letter, so it matches no ACL and the list of
    // subjects is empty, without an error.
    EXPECT_TRUE(aclManager()->getSubjectsForTarget(std::make_shared<ACLTarget>()).isEmpty());
}

} // namespace

// The outcome of a client's setACL: "accepted", "false", or "refused: <the right named>".
QString setAclOutcome(const std::shared_ptr<ACLManagerPrx>& prx, const QString& target, const QString& subject,
                      const QList<long long>& rights, const Ice::Context& session)
{
    // The set is passed as -1, so the caller's own set is used and no row fails for naming a set
    // above him. The two refusals stay apart: false when he may not manage the target, an
    // exception when he lacks a right he tries to hand out. Other exceptions leave this function
    // and fail the test.
    try {
        return prx->setACL(target, subject, rights, -1, session) ? QStringLiteral("accepted") : QStringLiteral("false");
    } catch (const RightError& error) {
        return QStringLiteral("refused: ") + error.message;
    }
}

// Managing a target lets a user edit its ACLs, but not put rights into them that he lacks. The
// steps build on each other: bob's accepted rows leave the new account with the rights that the
// checks on its own session expect.
TEST_F(Rights, NobodyGrantsMoreThanHeHolds)
{
    // bob may add users and nothing else; the master makes him the manager of those he adds.
    grant(u(bob), u(bob), {rightUserAdd});
    const Ice::Context bobSession = sessionOf(bob);
    LogCapture::addSecret(QStringLiteral("Made-Pw-91"));
    const long long made = userManager()->addUser(newUser(QStringLiteral("made"), 4), QStringLiteral("Made-Pw-91"),
                                                  bobSession);
    ASSERT_GT(made, 0);
    // A new account's default own rights are given only where its creator holds them,
    // narrowed to the ones below them that he holds.
    const QList<long long> defaults = acl()->getACL(u(made), u(made), Ice::Current()).rights;
    EXPECT_TRUE(defaults.isEmpty()) << "bob holds none of the defaults";
    grant(u(bob), u(bob), {rightUserAdd, rightUserSession});
    const long long second = userManager()->addUser(newUser(QStringLiteral("made-second"), 4),
                                                    QStringLiteral("Made-Pw-91"), bobSession);
    ASSERT_GT(second, 0);
    // bob now holds two rights, but the new account gets only the session right: the default list
    // is cut down to what he holds, and holding rightUserAdd does not add it to that list.
    EXPECT_EQ(acl()->getACL(u(second), u(second), Ice::Current()).rights, QList<long long>{rightId(rightUserSession)});
    // Replaces bob's list again, so that the rows below start from rightUserAdd as his only right
    // there.
    grant(u(bob), u(bob), {rightUserAdd});
    // Appends the named rights after `base`, in the order given. The order matters for the row on
    // the first missing right: rightUserAdd is held and passed over, so rightGroupAdd is named
    // although rightUserEnumerateAll is missing too.
    const auto ids = [&](const QStringList& names, QList<long long> base = {}) {
        for (const QString& name : names)
            base.append(rightId(name));
        return base;
    };
    const QString denied = QStringLiteral("refused: Permission denied: %1");
    struct Case
    {
        const char* what;
        QString target;
        QString subject;
        QList<long long> rights;
        QString outcome;
    };
    const QList<Case> cases = {
        {"his new account's own list", u(made), u(made), ids({rightUserEnumerateAll}, defaults),
         denied.arg(rightUserEnumerateAll)},
        {"the first right he lacks is named", u(made), u(made),
         ids({rightUserAdd, rightGroupAdd, rightUserEnumerateAll}, defaults), denied.arg(rightGroupAdd)},
        {"everyone on the account's record", u(made), QStringLiteral("o"), ids({rightUserEnumerateAll}),
         denied.arg(rightUserEnumerateAll)},
        {"a group on the account's record", u(made), g(subId), ids({rightUserEnumerateAll}),
         denied.arg(rightUserEnumerateAll)},
        {"every user", QStringLiteral("u.*"), u(made), ids({rightUserAdd}), QStringLiteral("false")},
        {"every target", anyTarget, u(made), ids({rightUserAdd}), QStringLiteral("false")},
        {"a right he holds himself", u(made), u(made), ids({rightUserAdd}, defaults), QStringLiteral("accepted")},
        {"another user's rights on the record he manages", u(made), u(carol), ids({rightUserEdit, rightUserDelete}),
         QStringLiteral("accepted")},
        {"the management of the record to its user", u(made), u(made), ids({rightUserAdd, rightManageTarget}, defaults),
         QStringLiteral("accepted")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept to show that a refusal stores nothing. In the second row rightUserAdd alone would
        // be allowed, but it must not be stored while the rights beside it are refused.
        const AccessControlList before = acl()->getACL(c.target, c.subject, Ice::Current());
        EXPECT_EQ(setAclOutcome(aclManager(), c.target, c.subject, c.rights, bobSession), c.outcome);
        if (c.outcome != QLatin1String("accepted")) {
            EXPECT_EQ(acl()->getACL(c.target, c.subject, Ice::Current()), before) << "refused whole";
        }
    }

    // The master's answers to the new account: it lists itself only, and managing its own
    // record gives it nothing it could not hold before.
    const Ice::Context madeSession = sessionOf(made);
    // By now the account holds rightUserAdd and rightManageTarget on its own record. Neither
    // widens what it can list.
    EXPECT_EQ(userManager()->getUsers(madeSession), QList<long long>{made});
    EXPECT_EQ(setAclOutcome(aclManager(), u(made), u(made),
                            ids({rightUserAdd, rightManageTarget, rightUserEnumerateAll}, defaults), madeSession),
              denied.arg(rightUserEnumerateAll));
    EXPECT_FALSE(
        aclManager()->testRightForObject(stored(made), stored(made), rightId(rightUserEnumerateAll), madeSession));
    EXPECT_FALSE(acl()->testGlobalRight(stored(made), rightUserDelete));
    EXPECT_TRUE(acl()->testGlobalRight(stored(made), rightUserAdd)) << "the right bob handed on";

    // The administrator holds every right; a later edit that only takes rights away is
    // not refused for rights already in the list.
    EXPECT_EQ(setAclOutcome(aclManager(), u(made), u(made),
                            ids({rightUserAdd, rightManageTarget, rightUserEnumerateAll}, defaults), adminSession()),
              QStringLiteral("accepted"));
    // The six are the administrator, alice, bob, carol and the two accounts made in this test. A
    // user added to the fixture changes this number.
    EXPECT_EQ(userManager()->getUsers(madeSession).size(), 6) << "every user, now that the administrator allows it";
    EXPECT_EQ(setAclOutcome(aclManager(), u(made), u(made), ids({rightManageTarget, rightUserEnumerateAll}, defaults),
                            bobSession),
              QStringLiteral("accepted"));
}
