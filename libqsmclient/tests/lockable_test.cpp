// Lockable objects and the lockable-object manager: the lock state of registered objects
// follows the logged-in user's rights on the live stand-in behind the real glacier2router,
// as an administrator changes them on a connection of its own.

#include "libqsmclient/tests/rightstestsupport.h"

#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/lockableobject.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/rights/usermanager.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/folder.h"
#include "testsupport/messagecapture.h"

#include <Ice/Ice.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

using namespace RightsTest;
using QsmClient::LockableObject;
using QsmClient::LockableObjectManager;
using QsmClient::LockableObjectsRaiiHelper;
using QsmClient::LockableObjectTargetsHandler;

namespace {

// Records what the manager asked of it.
class Lockable : public LockableObject
{
public:
    int locks = 0;
    int unlocks = 0;
    bool locked = false;
    // Unset until the first lock or unlock.
    bool decided = false;

protected:
    void _lock() override
    {
        ++locks;
        locked = decided = true;
    }
    void _unlock() override
    {
        ++unlocks;
        locked = false;
        decided = true;
    }
};

// Waits until the master has answered the object's newest evaluation.
bool answered(LockableObjectManager* manager, LockableObject* object)
{
    return TestSupport::waitFor([&] { return !manager->isAsking(object); }, 10000);
}

std::shared_ptr<Strovex::ACLTarget> target(long long id)
{
    auto folder = std::make_shared<Qsm::Folder>();
    folder->id = id;
    return folder;
}

// --- The interface and the targets handler, without a server

TEST(LockableObjectTest, LockAndUnlockCallTheHandlerAndAnnounceEveryTime)
{
    Lockable object;
    QSignalSpy spy(object.getLockState(), &QsmClient::LockableObjectState::lockStateChanged);
    object.setLocked(false);
    object.lock();
    object.lock();
    object.unlock();
    EXPECT_EQ(object.locks, 2);
    EXPECT_EQ(object.unlocks, 2);
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(0).at(0).toBool(), false);
    EXPECT_EQ(spy.at(1).at(0).toBool(), true);
    EXPECT_EQ(spy.at(2).at(0).toBool(), true);
    EXPECT_EQ(spy.at(3).at(0).toBool(), false);
}

TEST(LockableObjectTest, DeletedThroughTheInterfaceDestroysTheImplementation)
{
    struct Counted : Lockable
    {
        explicit Counted(int* gone)
            : gone(gone)
        {}
        ~Counted() override { ++*gone; }
        int* gone;
    };
    int gone = 0;
    LockableObject* object = new Counted(&gone);
    delete object;
    EXPECT_EQ(gone, 1);
}

TEST(LockableObjectTest, TargetsHandlerKeepsOnePairPerTargetAndPrefix)
{
    LockableObjectTargetsHandler handler;
    QSignalSpy changed(&handler, &LockableObjectTargetsHandler::targetsChanged);
    const auto a = target(1);
    const auto b = target(2);

    handler.setTargetsList(std::set<std::shared_ptr<Strovex::ACLTarget>>{a, a, b});
    EXPECT_EQ(changed.count(), 1);
    const auto bare = handler.getTargetsList();
    ASSERT_EQ(bare.size(), 2u);
    for (const auto& pair : bare)
        EXPECT_TRUE(pair.second.isNull());

    LockableObjectTargetsHandler::TargetList pairs{{a, FOLDER_PREFIX}, {a, ENTITY_ENTRY_PREFIX}, {a, FOLDER_PREFIX}};
    handler.setTargetsList(pairs);
    EXPECT_EQ(handler.getTargetsList().size(), 2u);
    EXPECT_EQ(changed.count(), 2);

    handler.clearTargetList();
    EXPECT_TRUE(handler.getTargetsList().empty());
    EXPECT_EQ(changed.count(), 2);
    handler.setTargetsList(LockableObjectTargetsHandler::TargetList{});
    EXPECT_EQ(changed.count(), 3);
}

// --- The manager against the live master

class LockingTest : public CorvanelTest::ClientSuite<LockingTest>
{
protected:
    void TearDown() override
    {
        logout();
        ClientSuite::TearDown();
    }
    // Logs in as the administrator or the limited user; the session's manager, or null.
    LockableObjectManager* login(bool administrator)
    {
        session = administrator ? loadAdmin(*live) : loadLimited(*live);
        return session ? session->lockableObjectManager() : nullptr;
    }
    // Gives the logged-in user the entity-creation right on its own record (or takes it
    // back), through the administrator's connection.
    bool grantOnSelf(LiveTest::Client& admin, bool granted)
    {
        const auto user = session->user();
        const QString self = QStringLiteral("u.%1").arg(user->id);
        return granted ? admin.aclManager()->setACL(self, self, {rightId(admin, RIGHT_ENTITY_CREATE)}, user->hsetid)
                       : admin.aclManager()->removeACL(self, self);
    }

    // The limited user's manager, with the administrator's connection and the id of the
    // entity-creation right.
    LockableObjectManager* loginWithAdmin()
    {
        LockableObjectManager* manager = login(false);
        admin = adminClient(*live);
        createRight = rightId(*admin, RIGHT_ENTITY_CREATE);
        return manager;
    }

    QsmClient::Session* session = nullptr;
    std::unique_ptr<LiveTest::Client> admin;
    long long createRight = 0;
};

// Rights the master does not know, and answers that never come, lock: a misspelt right
// must not unlock everything.
TEST_F(LockingTest, UnknownRightAndFailedTestLock)
{
    LockableObjectManager* manager = login(true);
    ASSERT_TRUE(manager);

    Lockable granted;
    manager->addToLockOnRight(&granted, RIGHT_ENTITY_CREATE);
    EXPECT_TRUE(granted.locked) << "off until the master answers";
    // Each lock tells why, and on which right: the GUI says it in the element's tool tip.
    EXPECT_EQ(granted.lockCause(), LockableObject::LockCause::Asking);
    EXPECT_EQ(granted.lockRight(), RIGHT_ENTITY_CREATE);
    EXPECT_TRUE(answered(manager, &granted)) << "waiting for the answer";
    EXPECT_FALSE(granted.locked) << "the administrator holds every right";
    EXPECT_EQ(granted.lockCause(), LockableObject::LockCause::None);
    EXPECT_TRUE(granted.lockRight().isEmpty());

    Lockable misspelt;
    manager->addToLockOnRight(&misspelt, RIGHT_ENTITY_CREATE + QStringLiteral("x"));
    EXPECT_TRUE(misspelt.locked);
    EXPECT_EQ(misspelt.lockCause(), LockableObject::LockCause::NoSuchRight);

    // A handler without targets (nothing selected) locks without asking the master, also
    // for a right the user holds.
    LockableObjectTargetsHandler empty;
    Lockable noTargets;
    noTargets.setTargetsHandler(&empty);
    const long long before = live->lastSeq();
    manager->addToLockOnRight(&noTargets, RIGHT_ENTITY_CREATE);
    EXPECT_TRUE(noTargets.decided);
    EXPECT_TRUE(noTargets.locked);
    EXPECT_EQ(noTargets.lockCause(), LockableObject::LockCause::NoTarget);
    for (const auto& call : live->calls(before))
        EXPECT_NE(call.objectName, "ACLManager") << call.operation;

    // A test the master fails: logged, and the right counts as refused.
    live->addFault("ACLManager", "testRightForObject", StandinControl::FaultKind::Fail, 1);
    MessageCapture messages;
    Lockable failed;
    manager->addToLockOnRight(&failed, RIGHT_ENTITY_CREATE);
    EXPECT_TRUE(answered(manager, &failed)) << "waiting for the failure";
    EXPECT_TRUE(failed.locked);
    EXPECT_EQ(failed.lockCause(), LockableObject::LockCause::Refused);
    EXPECT_EQ(failed.lockRight(), RIGHT_ENTITY_CREATE);
    EXPECT_EQ(messages.texts(QtCriticalMsg).size(), 1);
    // The next evaluation, answered, unlocks it.
    manager->addToLockOnRight(&failed, RIGHT_ENTITY_CREATE);
    EXPECT_TRUE(answered(manager, &failed)) << "waiting for the answer";
    EXPECT_FALSE(failed.locked);

    manager->removeFromLockOnRight(&granted);
    manager->removeFromLockOnRight(&misspelt);
    manager->removeFromLockOnRight(&noTargets);
    manager->removeFromLockOnRight(&failed);
}

// Lists for everyone, and lists on every target ("*"), concern the user as well; a list
// for another user does not.
TEST_F(LockingTest, ChangesForEveryoneOnEveryTargetAreFollowedOthersAreNot)
{
    LockableObjectManager* manager = loginWithAdmin();
    ASSERT_TRUE(manager);
    const long long right = createRight;

    Lockable object;
    manager->addToLockOnRight(&object, RIGHT_ENTITY_CREATE);
    EXPECT_TRUE(answered(manager, &object));
    ASSERT_TRUE(object.locked);
    const int evaluations = object.locks + object.unlocks;

    // Another user's list first, then everyone's: only the second evaluates again.
    const long long otherId = addUser(*admin, QStringLiteral("someoneelse"), limitedPassword, {RIGHT_ENTITY_CREATE});
    ASSERT_GT(otherId, 0);
    ASSERT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("o"), {right}, 1));
    ASSERT_TRUE(TestSupport::waitFor([&] { return !object.locked; }, 10000)) << "a grant to everyone did not unlock";
    EXPECT_EQ(object.locks + object.unlocks, evaluations + 1);

    ASSERT_TRUE(admin->aclManager()->removeACL(QStringLiteral("*"), QStringLiteral("o")));
    EXPECT_TRUE(TestSupport::waitFor([&] { return object.locked; }, 10000)) << "the revoke for everyone did not lock";
    manager->removeFromLockOnRight(&object);
}

// The groups the user has now decide, not those it had at login: a list for a group the
// user joined since concerns the user, and joining a group that already holds the right,
// or leaving it, changes the lock without any list changing.
TEST_F(LockingTest, TheUsersCurrentGroupsDecideNotThoseAtLogin)
{
    LockableObjectManager* manager = loginWithAdmin();
    ASSERT_TRUE(manager);
    const long long right = createRight;
    const long long userId = session->user()->id;
    const auto addGroup = [&](const QString& name) {
        auto group = std::make_shared<Strovex::Group>();
        group->name = name;
        group->hsetid = 1;
        return admin->userManager()->addGroup(group);
    };
    const auto setGroups = [&](QList<long long> groups) {
        auto user = admin->userManager()->getUser(userId);
        user->groups = std::move(groups);
        return admin->userManager()->updateUser(user, QString());
    };
    const long long joinedFirst = addGroup(QStringLiteral("joined-first"));
    const long long grantedFirst = addGroup(QStringLiteral("granted-first"));
    ASSERT_GT(joinedFirst, 0);
    ASSERT_GT(grantedFirst, 0);

    Lockable object;
    manager->addToLockOnRight(&object, RIGHT_ENTITY_CREATE);
    ASSERT_TRUE(object.locked);

    // Joined after the login, then the group gets the right.
    ASSERT_TRUE(setGroups({joinedFirst}));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            const auto record = session->userManager()->getUserById(userId);
            return record && record->groups.contains(joinedFirst);
        },
        10000))
        << "waiting for the user's new group in the client";
    ASSERT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("g.%1").arg(joinedFirst), {right}, 1));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !object.locked; }, 10000))
        << "waiting for the grant to the joined group to unlock";
    ASSERT_TRUE(admin->aclManager()->removeACL(QStringLiteral("*"), QStringLiteral("g.%1").arg(joinedFirst)));
    EXPECT_TRUE(TestSupport::waitFor([&] { return object.locked; }, 10000))
        << "waiting for the revoke from the joined group to lock";

    // The group holds the right first; joining it unlocks, leaving it locks.
    ASSERT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("g.%1").arg(grantedFirst), {right}, 1));
    ASSERT_TRUE(setGroups({joinedFirst, grantedFirst}));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !object.locked; }, 10000))
        << "waiting for joining the granted group to unlock";
    ASSERT_TRUE(setGroups({joinedFirst}));
    EXPECT_TRUE(TestSupport::waitFor([&] { return object.locked; }, 10000))
        << "waiting for leaving the granted group to lock";

    manager->removeFromLockOnRight(&object);
}

// Two targets where the second refuses: a pushed change on the first keeps the object
// locked, since it is evaluated on all its targets again.
TEST_F(LockingTest, PushedChangeOnOneTargetKeepsTheLockOfAnother)
{
    LockableObjectManager* manager = login(false);
    ASSERT_TRUE(manager);
    auto admin = adminClient(*live);
    const auto user = session->user();

    // The user's own record grants nothing of it yet; an unknown set refuses.
    auto refusing = std::make_shared<Qsm::Folder>();
    refusing->id = 424242;
    refusing->hsetid = 987654;
    LockableObjectTargetsHandler handler;
    handler.setTargetsList(LockableObjectTargetsHandler::TargetList{{user, QString()}, {refusing, QString()}});
    Lockable object;
    object.setTargetsHandler(&handler);
    manager->addToLockOnRight(&object, RIGHT_ENTITY_CREATE);
    EXPECT_TRUE(answered(manager, &object));
    EXPECT_TRUE(object.locked);
    const int locks = object.locks;

    ASSERT_TRUE(grantOnSelf(*admin, true));
    EXPECT_TRUE(TestSupport::waitFor([&] { return object.locks > locks; }, 10000)) << "no re-evaluation";
    EXPECT_TRUE(object.locked);

    // Without the refusing target it unlocks.
    handler.setTargetsList(std::set<std::shared_ptr<Strovex::ACLTarget>>{user});
    EXPECT_TRUE(answered(manager, &object));
    EXPECT_FALSE(object.locked);
    grantOnSelf(*admin, false);
    EXPECT_TRUE(TestSupport::waitFor([&] { return object.locked; }, 10000));
    manager->removeFromLockOnRight(&object);
}

// Objects sharing a handler: removing one leaves the other following its targets.
TEST_F(LockingTest, RemovingOneObjectOfASharedHandlerKeepsTheOther)
{
    LockableObjectManager* manager = login(false);
    ASSERT_TRUE(manager);
    const auto user = session->user();

    LockableObjectTargetsHandler handler;
    Lockable first;
    Lockable second;
    first.setTargetsHandler(&handler);
    second.setTargetsHandler(&handler);
    manager->addToLockOnRight(&first, RIGHT_ENTITY_CREATE);
    manager->addToLockOnRight(&second, RIGHT_ENTITY_CREATE);
    manager->addToLockOnRight(&second, RIGHT_ENTITY_CREATE); // once only
    EXPECT_TRUE(second.locked);                              // no targets yet: nothing granted

    manager->removeFromLockOnRight(&first);
    const int firstCalls = first.locks + first.unlocks;
    const int secondLocks = second.locks;
    handler.setTargetsList(std::set<std::shared_ptr<Strovex::ACLTarget>>{user});
    EXPECT_TRUE(answered(manager, &second));
    EXPECT_TRUE(second.locked);
    EXPECT_EQ(second.locks, secondLocks + 1) << "one connection per object, and no lock while it is asked";
    EXPECT_EQ(first.locks + first.unlocks, firstCalls);
    manager->removeFromLockOnRight(&second);
}

// The helper follows the session: the end of a session unlocks its objects and empties
// their targets; the next session, here another user's, takes the same pairs over.
TEST_F(LockingTest, HelperFollowsLogoutAndLoginAsAnotherUser)
{
    ASSERT_TRUE(login(true));

    LockableObjectTargetsHandler handler;
    Lockable plain;
    Lockable targeted;
    targeted.setTargetsHandler(&handler);
    handler.setTargetsList(std::set<std::shared_ptr<Strovex::ACLTarget>>{session->user()});
    auto helper = std::make_unique<LockableObjectsRaiiHelper>(
        nullptr, LockableObjectsRaiiHelper::LockList{{&plain, RIGHT_ENTITY_CREATE}, {&targeted, RIGHT_ENTITY_CREATE}});
    EXPECT_EQ(helper->manager(), session->lockableObjectManager());
    EXPECT_TRUE(answered(session->lockableObjectManager(), &plain));
    EXPECT_TRUE(answered(session->lockableObjectManager(), &targeted));
    EXPECT_FALSE(plain.locked);
    EXPECT_FALSE(targeted.locked);

    logout();
    EXPECT_EQ(helper->manager(), nullptr);
    EXPECT_FALSE(plain.locked);
    EXPECT_TRUE(handler.getTargetsList().empty());

    auto* next = loadLimited(*live);
    ASSERT_TRUE(next);
    EXPECT_TRUE(TestSupport::waitFor([&] { return helper->manager() == next->lockableObjectManager(); }, 10000));
    EXPECT_TRUE(plain.locked) << "the limited user lacks the right";
    EXPECT_TRUE(targeted.locked) << "no targets: nothing granted";

    // The helper's end unregisters both.
    LockableObjectManager* manager = next->lockableObjectManager();
    helper.reset();
    EXPECT_FALSE(manager->isRegistered(&plain));
    EXPECT_FALSE(manager->isRegistered(&targeted));
}

// A session's end lets its objects go at once, though its manager is deleted only when
// the event loop that saw the end runs again. A login made meanwhile in a deeper loop (as
// in the login dialog's) takes the helper over, and the ended manager's late deletion
// does not unlock what the next session locks.
TEST_F(LockingTest, TheEndOfASessionLetsItsObjectsGoBeforeItsManagerIsDeleted)
{
    ASSERT_TRUE(login(true));
    Lockable object;
    auto helper = std::make_unique<LockableObjectsRaiiHelper>(
        nullptr, LockableObjectsRaiiHelper::LockList{{&object, RIGHT_ENTITY_CREATE}});
    ASSERT_EQ(helper->manager(), session->lockableObjectManager());
    EXPECT_TRUE(answered(session->lockableObjectManager(), &object));
    EXPECT_FALSE(object.locked) << "the administrator has the right";
    QPointer<LockableObjectManager> ended(session->lockableObjectManager());

    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        session->disconnectSession();
        EXPECT_FALSE(ended.isNull()) << "deleted at once: a caller lower on the stack may still use it";
        EXPECT_EQ(LockableObjectManager::current(), nullptr) << "the ended session's manager is still current";
        EXPECT_EQ(helper->manager(), nullptr);
        EXPECT_FALSE(ended && ended->isRegistered(&object));
        QEventLoop login;
        QTimer::singleShot(0, &login, [&] {
            auto* next = loadLimited(*live);
            EXPECT_TRUE(next);
            EXPECT_FALSE(ended.isNull()) << "this loop is deeper than the one that saw the end";
            EXPECT_TRUE(
                next && TestSupport::waitFor([&] { return helper->manager() == next->lockableObjectManager(); }, 10000))
                << "the helper is not bound to the next session's manager";
            EXPECT_TRUE(object.locked) << "the limited user lacks the right";
            login.quit();
        });
        login.exec();
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(TestSupport::waitFor([&] { return ended.isNull(); }, 10000)) << "the ended manager was not deleted";
    EXPECT_TRUE(object.locked) << "the ended manager's deletion unlocked what the next session locks";
    EXPECT_EQ(helper->manager(), LockableObjectManager::current());
}

// Nothing waits for the master: registering and changing targets return while the
// answer is delayed, the object stays locked for its new targets meanwhile, the newest
// evaluation decides (an older answer never overwrites it), and an object unregistered
// and destroyed while its test is out is not touched when the answer comes.
TEST_F(LockingTest, EvaluationsReturnAtOnceAndOnlyTheNewestAnswerDecides)
{
    LockableObjectManager* manager = login(false);
    ASSERT_TRUE(manager);
    auto refusing = std::make_shared<Qsm::Folder>();
    refusing->id = 434343;
    refusing->hsetid = 987654;

    // The user reads entries on every target of its own set, not in another set.
    const QString read = QStringLiteral("quellin.entityentry.read");
    LockableObjectTargetsHandler handler;
    handler.setTargetsList(std::set<std::shared_ptr<Strovex::ACLTarget>>{refusing});
    Lockable object;
    object.setTargetsHandler(&handler);
    auto doomed = std::make_unique<Lockable>();
    LockableObjectTargetsHandler doomedTargets;
    doomedTargets.setTargetsList(std::set<std::shared_ptr<Strovex::ACLTarget>>{session->user()});
    doomed->setTargetsHandler(&doomedTargets);

    live->addFault("ACLManager", "testRightForObjects", StandinControl::FaultKind::Delay, 1, 1500);
    const long long before = live->lastSeq();
    manager->addToLockOnRight(&object, read);
    manager->addToLockOnRight(doomed.get(), read);
    EXPECT_TRUE(object.locked) << "off for a new target until the master answers";
    EXPECT_TRUE(manager->isAsking(&object));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            for (const auto& call : live->calls(before))
                if (call.operation == "testRightForObjects")
                    return true;
            return false;
        },
        10000))
        << "waiting for the batch to reach the master";
    // While the refusal is delayed: a granting target, and the doomed object goes.
    handler.setTargetsList(std::set<std::shared_ptr<Strovex::ACLTarget>>{session->user()});
    manager->removeFromLockOnRight(doomed.get());
    doomed.reset();
    EXPECT_TRUE(manager->isAsking(&object));
    EXPECT_TRUE(object.locked);
    EXPECT_TRUE(answered(manager, &object)) << "waiting for the newest answer";
    EXPECT_FALSE(object.locked) << "the older refusal overwrote the newer answer";
    EXPECT_EQ(object.locks, 1) << "locked once, when registered";
    // Both objects' first tests were one list for their right; the newer test of the one
    // object left went alone, after it.
    QStringList sent;
    for (const auto& call : live->calls(before))
        if (call.objectName == "ACLManager")
            sent << QString::fromStdString(call.operation);
    EXPECT_EQ(sent, (QStringList{QStringLiteral("testRightForObjects"), QStringLiteral("testRightForObject")}));
    manager->removeFromLockOnRight(&object);
}

// The limited user lacks the entity-creation right; the administrator grants it on the
// operator's own record and takes it back. A pushed change re-tests without a wait: the
// push is handled before the master has answered its test, and the object keeps what it
// showed until that answer.
TEST_F(LockingTest, APushedChangeIsHandledAtOnceAndTheObjectKeepsItsStateUntilTheAnswer)
{
    LockableObjectManager* manager = login(false);
    ASSERT_TRUE(manager);
    auto admin = adminClient(*live);
    Lockable object;
    manager->addToLockOnRight(&object, RIGHT_ENTITY_CREATE);
    EXPECT_TRUE(answered(manager, &object));
    ASSERT_TRUE(object.locked);

    live->addFault("ACLManager", "testRightForObject", StandinControl::FaultKind::Delay, 1, 1500);
    // Connected after the manager: runs once the manager has handled the push.
    bool seen = false;
    bool askingWhenHandled = false;
    bool lockedWhenHandled = false;
    QObject context;
    const auto handled = [&] {
        seen = true;
        askingWhenHandled = manager->isAsking(&object);
        lockedWhenHandled = object.locked;
    };
    QObject::connect(session->aclManager(), &QsmClient::ACLManager::aclChanged, &context, handled);
    QObject::connect(session->aclManager(), &QsmClient::ACLManager::aclAdded, &context, handled);
    const int calls = object.locks + object.unlocks;
    ASSERT_TRUE(grantOnSelf(*admin, true));
    ASSERT_TRUE(TestSupport::waitFor([&] { return seen; }, 10000)) << "waiting for the push";
    EXPECT_TRUE(askingWhenHandled) << "the push handler waited for the re-test";
    EXPECT_TRUE(lockedWhenHandled) << "the last known state was not kept";
    EXPECT_TRUE(TestSupport::waitFor([&] { return !object.locked; }, 10000)) << "the grant did not unlock";
    EXPECT_EQ(object.locks + object.unlocks, calls + 1) << "one decision: the answer";
    ASSERT_TRUE(grantOnSelf(*admin, false));
    EXPECT_TRUE(TestSupport::waitFor([&] { return object.locked; }, 10000)) << "the revoke did not lock";
    manager->removeFromLockOnRight(&object);
}

// A master that takes the tests and never answers: registering still returns at once and
// the object stays locked; the session's end lets it go.
TEST_F(LockingTest, AMasterThatNeverAnswersLeavesTheObjectLockedAndTheCallerFree)
{
    LockableObjectManager* manager = login(true);
    ASSERT_TRUE(manager);
    live->addFault("ACLManager", "testRightForObject", StandinControl::FaultKind::Delay, 1, -1);
    Lockable object;
    QElapsedTimer clock;
    clock.start();
    manager->addToLockOnRight(&object, RIGHT_ENTITY_CREATE);
    // Waiting for the master would last until the call's timeout: well before that tells
    // the two apart on any machine.
    const int callBoundMs = session->communicator()->getProperties()->getPropertyAsInt("Ice.Default.InvocationTimeout");
    ASSERT_GT(callBoundMs, 0);
    EXPECT_LT(clock.elapsed(), callBoundMs / 2) << "registering waited for the master";
    EXPECT_TRUE(object.locked);
    // A turn of the event loop sends it; it stays unanswered.
    QObject context;
    bool turned = false;
    QTimer::singleShot(200, &context, [&] { turned = true; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return turned; }, 10000));
    EXPECT_TRUE(manager->isAsking(&object));
    EXPECT_TRUE(object.locked);
    live->resetFaults();
    manager->removeFromLockOnRight(&object);
}

// Destroying the manager unlocks every registered object.
TEST_F(LockingTest, DestroyingTheManagerUnlocksEverything)
{
    ASSERT_TRUE(login(false));
    auto* manager = new LockableObjectManager(session->user(), session->aclManager(), nullptr);
    Lockable object;
    LockableObjectTargetsHandler handler;
    handler.setTargetsList(std::set<std::shared_ptr<Strovex::ACLTarget>>{session->user()});
    Lockable targeted;
    targeted.setTargetsHandler(&handler);
    {
        LockableObjectsRaiiHelper helper(manager, {{&object, RIGHT_ENTITY_CREATE}, {&targeted, RIGHT_ENTITY_CREATE}});
        EXPECT_TRUE(object.locked);
        EXPECT_TRUE(targeted.locked);
        delete manager;
        EXPECT_FALSE(object.locked);
        EXPECT_FALSE(targeted.locked);
        EXPECT_TRUE(handler.getTargetsList().empty());
        EXPECT_EQ(helper.manager(), nullptr);
    }
}

} // namespace
