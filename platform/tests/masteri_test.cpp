// The master service and its session manager in-process: a real communicator on
// loopback, a fresh database per test, and router calls made the way the router makes
// them (on the router-facing adapter, with its connection context).
#include "strovex/server/masteri.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"

#include "platform/tests/frameworkenvironment.h"
#include "rimefold/rimefoldglobals.h"
#include "testsupport/waitfor.h"

#include <Glacier2/Session.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The framework instance exists once per process.
PlatformTest::FrameworkEnvironment* const environment = PlatformTest::FrameworkEnvironment::add(
    QStringLiteral("master.conf"), {QStringLiteral("Master"), QStringLiteral("MasterRouter")});

// One settings file serves the whole process, so what a test writes there is still there for the
// next one; SetUp resets the keys the tests depend on.
QString configFile() { return environment->configFile(); }

// The router's session control: ends the session the way the router does, by calling
// its destroy with the client's connection context.
class RecordingControl : public Glacier2::SessionControl
{
public:
    // Both fields are filled in by login() after create() has returned, since the session proxy
    // does not exist earlier. Until then destroy() has nothing to call, so the control must not be
    // asked to end a session before login() is done.
    std::shared_ptr<Glacier2::SessionPrx> session;
    Ice::Context context;
    // Atomic because destroy() runs on a thread of the clients communicator while the test thread
    // reads the count.
    std::atomic<int> destroyed{0};

    std::shared_ptr<Glacier2::StringSetPrx> categories(const Ice::Current&) override { return nullptr; }
    std::shared_ptr<Glacier2::StringSetPrx> adapterIds(const Ice::Current&) override { return nullptr; }
    std::shared_ptr<Glacier2::IdentitySetPrx> identities(const Ice::Current&) override { return nullptr; }
    int getSessionTimeout(const Ice::Current&) override { return 30; }
    void destroy(const Ice::Current&) override
    {
        // Counted before the nested call: a test waits for the session to vanish and then reads
        // the count at once, so counting afterwards could still show 0.
        ++destroyed;
        // The stored context has to match the one the session was created with; a destroy carrying
        // another port leaves the session alive, as ASessionEndsOnlyForItsOwnConnection shows.
        session->destroy(context);
    }
};

// A router that takes a destroy request and answers only when released (or after a
// bound, so that a blocked caller still comes back and fails its test).
class StuckControl : public RecordingControl
{
public:
    // Never calls the session's own destroy, unlike the base class, so a session that disappears
    // behind this control was dropped by the master itself.
    void destroy(const Ice::Current&) override
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _entered = true;
        // The wait gives up the mutex, so entered(), released() and release() can run meanwhile.
        // The predicate covers spurious wakeups and a release() that came first. Running into the
        // time limit leaves _released false: the flag tells whether release() was called, not
        // whether this call has returned.
        _changed.wait_for(lock, std::chrono::seconds(20), [this] { return _released; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
        _changed.notify_all();
    }
    bool released()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _released;
    }
    bool entered()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _entered;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _entered = false;
    bool _released = false;
};

// GoogleTest builds a new fixture object for each test, so these members start empty. A test calls
// startMaster() first, since addUser(), login() and both call builders dereference master.
class MasterServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running; TearDown still runs and therefore
        // copes with a master that was never made.
        ASSERT_TRUE(dir.isValid());
        QSettings config(configFile(), QSettings::IniFormat);
        // The path lies in this test's own temporary directory, where no file exists yet. The name
        // is removed because NameDefaultsToMasterAndFollowsTheSetting leaves one behind in the
        // shared file.
        config.setValue(QStringLiteral("Strovex/defaultDb"), dir.filePath(QStringLiteral("strovex.db")));
        config.remove(QStringLiteral("Strovex/masterName"));
        config.sync();
    }

    // Works after a partial setup and may be called in mid-test to make room for a second master.
    // Such a test must not have used controlAdapter() before, because clients stays set and would
    // be handed out again although destroyed.
    void TearDown() override
    {
        if (master) {
            // Destroying the communicator comes first, while master is still there to reach it.
            // The instance pointer is cleared before another master is built, as constructing a
            // second one beside a running master ends the process.
            master->communicator()->destroy();
            Strovex::MasterI::_setInstance(nullptr);
            master.reset();
        }
        if (clients)
            clients->destroy();
        Rimefold::setIceCommunicator(nullptr);
        // No event loop runs between tests, so objects handed to deleteLater() are deleted here
        // instead of lingering into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Master must derive from MasterI. The fixture keeps the base pointer for the helpers and
    // TearDown, and the caller gets the derived type. A failed start is reported without stopping
    // the test, so the pointer comes back either way.
    template<class Master = Strovex::MasterI>
    std::shared_ptr<Master> startMaster()
    {
        auto made = std::make_shared<Master>();
        master = made;
        Strovex::MasterI::_setInstance(master);
        master->adapter()->add(master, master->getIdentity());
        EXPECT_TRUE(master->start());
        return made;
    }

    // Writes through the storage directly and returns the id it assigned, which tests compare with
    // currentUser() and pass to userDisabled().
    long long addUser(const QString& name)
    {
        auto user = std::make_shared<Strovex::User>();
        user->name = name;
        user->isEnabled = true;
        user->hsetid = 1;
        user->firstname = user->lastname = QStringLiteral("");
        return master->userManager()->storage()->addUser(user);
    }

    // A router call on the router-facing adapter, from a client at 127.0.0.1:port.
    Ice::Current routerCall(int port, bool apiKey = false)
    {
        Ice::Current current;
        current.adapter = master->routerAdapter();
        current.ctx["_con.remoteAddress"] = "127.0.0.1";
        current.ctx["_con.remotePort"] = std::to_string(port);
        if (apiKey)
            current.ctx["isApiKey"] = "1";
        return current;
    }

    // A client request forwarded by the router for the client at 127.0.0.1:port: the
    // router passes its own connection context only, never what the client set.
    Ice::Current clientCall(int port)
    {
        // Address and port are the same pair routerCall() builds; only the adapter differs. After
        // login("ann", 40001), clientCall(40001) is therefore recognised as ann's, while
        // clientCall(40002) belongs to nobody.
        Ice::Current current;
        current.adapter = master->adapter();
        current.ctx["_con.remoteAddress"] = "127.0.0.1";
        current.ctx["_con.remotePort"] = std::to_string(port);
        return current;
    }

    // Created on first use, on a communicator apart from the master's, so calls between master and
    // controls travel over loopback TCP. The endpoint names no port, so the system picks a free
    // one and tests cannot collide.
    std::shared_ptr<Ice::ObjectAdapter> controlAdapter()
    {
        if (!clients) {
            clients = Ice::initialize();
            controls = clients->createObjectAdapterWithEndpoints("Controls", "tcp -h 127.0.0.1");
            controls->activate();
        }
        return controls;
    }

    // A session created as the router creates it, whose control records its end.
    std::string login(const QString& user, int port, std::shared_ptr<RecordingControl>* recorder = nullptr)
    {
        // The control exists before the session because create() takes its proxy. The casts are
        // unchecked, so they make no remote call.
        auto control = std::make_shared<RecordingControl>();
        const auto controlProxy = Ice::uncheckedCast<Glacier2::SessionControlPrx>(
            controlAdapter()->addWithUUID(control));
        const auto routed = routerCall(port);
        const auto session = master->sessionManager()->create(user.toStdString(), controlProxy, routed);
        // The proxy returned by create() is bound to the master's communicator. Passing it through
        // its string form rebinds it to clients, so the control's destroy() reaches the master
        // from outside.
        control->session = Ice::uncheckedCast<Glacier2::SessionPrx>(clients->stringToProxy(session->ice_toString()));
        control->context = routed.ctx;
        if (recorder)
            *recorder = control;
        // The identity name doubles as the session id that session(), userFromSessionId() and
        // callerSessionId() work with.
        return session->ice_getIdentity().name;
    }

    QTemporaryDir dir;
    std::shared_ptr<Strovex::MasterI> master;
    std::shared_ptr<Ice::Communicator> clients;
    std::shared_ptr<Ice::ObjectAdapter> controls;
};

TEST_F(MasterServiceTest, NameDefaultsToMasterAndFollowsTheSetting)
{
    startMaster();
    EXPECT_EQ(master->getName(Ice::Current()), QStringLiteral("Master"));
    // Ends the first master in mid-test, since the next startMaster() may only construct one once
    // the first is gone. The database in dir survives and is opened again.
    TearDown();

    QSettings config(configFile(), QSettings::IniFormat);
    config.setValue(QStringLiteral("Strovex/masterName"), QStringLiteral("Lab master"));
    config.sync();
    startMaster();
    EXPECT_EQ(master->getName(Ice::Current()), QStringLiteral("Lab master"));
}

TEST_F(MasterServiceTest, ASecondMasterStopsTheProcess)
{
    // The threadsafe style runs the test afresh in a new process instead of just forking this one,
    // where the threads of the running communicator would not be carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    startMaster();
    EXPECT_DEATH(Strovex::MasterI(), "Only one Master instance allowed !");
}

TEST_F(MasterServiceTest, ManagersAreHandedOutOnThePublicAdapter)
{
    startMaster();
    // A default Current has no adapter and an empty context; the getters have to answer without
    // either.
    const Ice::Current current{};
    const struct
    {
        std::shared_ptr<Ice::ObjectPrx> proxy;
        const char* identity;
    } rows[] = {
        {master->getAuthManager(current), "PermissionsVerifier"},
        {master->getSessionManager(current), "SessionManager"},
        {master->getUserManager(current), "userManager"},
        {master->proxy(), "master"},
    };
    // Only the number of endpoints is compared, not their contents.
    const auto published = master->adapter()->getEndpoints();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identity);
        ASSERT_NE(row.proxy, nullptr);
        EXPECT_EQ(row.proxy->ice_getIdentity().name, row.identity);
        EXPECT_EQ(row.proxy->ice_getEndpoints().size(), published.size());
    }
    EXPECT_EQ(master->getHost(), QStringLiteral("127.0.0.1"));
    EXPECT_NE(master->getACLManager(current), nullptr);
    EXPECT_NE(master->getHSetManager(current), nullptr);
    EXPECT_EQ(master->getCapabilitiesFlags(current), 0);
}

// The router's verifier is on its own adapter; the public one is the sessions' own check,
// a servant of its own (live tests show what it refuses).
TEST_F(MasterServiceTest, TheRoutersVerifierAndTheSessionsCheckAreApart)
{
    // Each adapter has its own servant table, so one identity can lead to two different servants.
    // For the session manager only its presence on both sides is checked.
    startMaster();
    const auto verifier = Ice::stringToIdentity("PermissionsVerifier");
    const auto routers = master->routerAdapter()->find(verifier);
    const auto sessions = master->adapter()->find(verifier);
    ASSERT_NE(routers, nullptr);
    ASSERT_NE(sessions, nullptr);
    EXPECT_NE(routers, sessions);
    const auto sessionManager = Ice::stringToIdentity("SessionManager");
    EXPECT_NE(master->routerAdapter()->find(sessionManager), nullptr);
    EXPECT_NE(master->adapter()->find(sessionManager), nullptr);
}

TEST_F(MasterServiceTest, AnUnreadableDatabaseMakesStartFailAndServeNothing)
{
    // Must be written before the master is constructed, at the path SetUp configured. The owner
    // keeps read and write access, so it is the contents that make start() fail, not the
    // permissions.
    QFile garbage(dir.filePath(QStringLiteral("strovex.db")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    garbage.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    // Built by hand because startMaster() expects start() to succeed. It is still stored in
    // master, so TearDown cleans up after the failed start.
    master = std::make_shared<Strovex::MasterI>();
    Strovex::MasterI::_setInstance(master);
    EXPECT_FALSE(master->start());
    EXPECT_EQ(master->authManager(), nullptr);
    EXPECT_EQ(master->sessionManager(), nullptr);
}

class OwnRightsMaster : public Strovex::MasterI
{
protected:
    void _registerRights() override
    {
        // The base call comes first so that the framework's rights take the lower ids; the test
        // expects the added right to have a greater id than rightManageTarget.
        MasterI::_registerRights();
        aclManager()->registerAccessRight(QStringLiteral("platform.lab.open"));
    }
};

TEST_F(MasterServiceTest, ADerivedMasterRegistersTheFrameworkRightsFirst)
{
    startMaster<OwnRightsMaster>();
    const auto helper = master->aclManager()->helper();
    const long long last = helper->rightFromName(Strovex::rightManageTarget);
    const long long own = helper->rightFromName(QStringLiteral("platform.lab.open"));
    EXPECT_GT(last, 0);
    EXPECT_GT(own, last);
}

TEST_F(MasterServiceTest, TheRouterAloneCreatesSessions)
{
    startMaster();
    addUser(QStringLiteral("ann"));
    const auto manager = master->sessionManager();

    // Each refused call lacks one or more conditions: a full context on the public adapter, no
    // adapter at all, the router's adapter without a context, and finally a correct call for an
    // unknown user. The closing login uses the same name and port, so neither of those was the
    // reason.
    Ice::Current fromClient = routerCall(40001);
    fromClient.adapter = master->adapter();
    EXPECT_THROW(manager->create("ann", nullptr, fromClient), Glacier2::CannotCreateSessionException);
    EXPECT_THROW(manager->create("ann", nullptr, Ice::Current()), Glacier2::CannotCreateSessionException);
    Ice::Current withoutContext;
    withoutContext.adapter = master->routerAdapter();
    EXPECT_THROW(manager->create("ann", nullptr, withoutContext), Glacier2::CannotCreateSessionException);
    EXPECT_THROW(manager->create("nobody", nullptr, routerCall(40001)), Glacier2::CannotCreateSessionException);

    EXPECT_FALSE(login(QStringLiteral("ann"), 40001).empty());
}

TEST_F(MasterServiceTest, ClientCallsAreTheOnesOnThePublicAdapter)
{
    startMaster();
    const auto manager = master->sessionManager();
    Ice::Current onPublic;
    onPublic.adapter = master->adapter();
    Ice::Current onRouterSide;
    onRouterSide.adapter = master->routerAdapter();
    // The connection context alone decides nothing.
    onRouterSide.ctx["_con.remoteAddress"] = "127.0.0.1";
    EXPECT_TRUE(manager->isClientCall(onPublic));
    EXPECT_FALSE(manager->isClientCall(onRouterSide));
    EXPECT_FALSE(manager->isClientCall(Ice::Current()));
}

TEST_F(MasterServiceTest, ACallerIsTheSessionOfItsOwnConnection)
{
    startMaster();
    const long long ann = addUser(QStringLiteral("ann"));
    const auto manager = master->sessionManager();
    const std::string session = login(QStringLiteral("ann"), 40001);

    const auto caller = manager->currentUser(clientCall(40001));
    ASSERT_NE(caller, nullptr);
    EXPECT_EQ(caller->id, ann);
    EXPECT_EQ(manager->callerSessionId(clientCall(40001)).toStdString(), session);
    EXPECT_EQ(manager->currentUser(clientCall(40002)), nullptr);
    // Naming the session without the router's context of its connection counts for nothing.
    Ice::Current direct;
    // No connection context here, only the session id under "auth". The next case has the opposite
    // mix: a context that alone would identify ann, spoiled by the added "auth" entry.
    direct.adapter = master->adapter();
    direct.ctx["auth"] = session;
    EXPECT_EQ(manager->currentUser(direct), nullptr);
    // A router that forwards what clients write proves nothing with its context: refused.
    Ice::Current forwarding = clientCall(40001);
    forwarding.ctx["auth"] = session;
    EXPECT_EQ(manager->currentUser(forwarding), nullptr);
}

TEST_F(MasterServiceTest, DisablingAUserEndsEverySessionEvenWhenOneCannotBeReached)
{
    startMaster();
    const long long ann = addUser(QStringLiteral("ann"));
    const long long bob = addUser(QStringLiteral("bob"));
    const auto manager = master->sessionManager();
    std::shared_ptr<RecordingControl> first;
    std::shared_ptr<RecordingControl> second;
    const std::string one = login(QStringLiteral("ann"), 40001, &first);
    const std::string two = login(QStringLiteral("ann"), 40002, &second);
    const std::string bobs = login(QStringLiteral("bob"), 40003);
    // A session whose router is gone: its control refuses the connection.
    const auto deadControl = Ice::uncheckedCast<Glacier2::SessionControlPrx>(
        controlAdapter()->getCommunicator()->stringToProxy("dead:tcp -h 127.0.0.1 -p 1"));
    // create() has to succeed although the control cannot be reached; the failure shows only when
    // the session is to be ended.
    const std::string lost = manager->create("ann", deadControl, routerCall(40004))->ice_getIdentity().name;

    // The signal is emitted by hand, so only the reaction to it is tested; the stored user is not
    // changed.
    Q_EMIT master->userManager()->userDisabled(ann);

    for (const std::string& id : {one, two, lost}) {
        SCOPED_TRACE(id);
        // Sessions end on other threads, hence the polling. The servant is then looked up without
        // waiting, so it must leave the adapter no later than the manager forgets the session.
        EXPECT_TRUE(TestSupport::waitFor([&] { return manager->session(QString::fromStdString(id)) == nullptr; }));
        EXPECT_EQ(master->adapter()->find(Ice::stringToIdentity(id)), nullptr);
    }
    // Exactly one: each router is asked once, with no repeat. Bob's session is looked at after the
    // others are gone, when a wrongly chosen one would have had time to end.
    EXPECT_EQ(first->destroyed.load(), 1);
    EXPECT_EQ(second->destroyed.load(), 1);
    EXPECT_NE(manager->session(QString::fromStdString(bobs)), nullptr);
    EXPECT_EQ(manager->userFromSessionId(QString::fromStdString(bobs)), bob);
}

// A router that takes the request to end a session and never answers (a stopped
// process): the master's thread goes on at once, and the session is forgotten once the
// bounded call gives up.
TEST_F(MasterServiceTest, EndingASessionOnAStoppedRouterNeitherBlocksNorKeepsIt)
{
    startMaster();
    const long long ann = addUser(QStringLiteral("ann"));
    const auto manager = master->sessionManager();
    auto stuck = std::make_shared<StuckControl>();
    const auto stuckProxy = Ice::uncheckedCast<Glacier2::SessionControlPrx>(controlAdapter()->addWithUUID(stuck));
    const QString id = QString::fromStdString(
        manager->create("ann", stuckProxy, routerCall(40005))->ice_getIdentity().name);

    Q_EMIT master->userManager()->userDisabled(ann);
    // Back on this thread while the router still holds the call.
    EXPECT_FALSE(stuck->released());
    // Still being known shows that the emit returned before the ending was finished.
    EXPECT_NE(manager->session(id), nullptr);

    // release() comes only afterwards, so the session has to go while the router is still silent.
    // entered() then confirms that the request did arrive there.
    EXPECT_TRUE(TestSupport::waitFor([&] { return manager->session(id) == nullptr; }));
    EXPECT_TRUE(stuck->entered());
    // Lets the dispatch thread return; otherwise destroying clients in TearDown would wait for it
    // until the time limit.
    stuck->release();
}

TEST_F(MasterServiceTest, ASessionEndsOnlyForItsOwnConnection)
{
    startMaster();
    addUser(QStringLiteral("ann"));
    const std::string session = login(QStringLiteral("ann"), 40001);
    // The servant is called directly, so the test fills in current.id, which Ice would set on a
    // real request. The local pointer keeps the servant alive after the manager drops it.
    const auto servant = master->sessionManager()->session(QString::fromStdString(session));
    ASSERT_NE(servant, nullptr);

    Ice::Current other = clientCall(40002);
    other.id = Ice::stringToIdentity(session);
    // A foreign connection is ignored silently: an exception here would fail the test.
    servant->destroy(other);
    EXPECT_NE(master->sessionManager()->session(QString::fromStdString(session)), nullptr);

    Ice::Current own = clientCall(40001);
    own.id = Ice::stringToIdentity(session);
    servant->destroy(own);
    // Checked without polling, because a destroy from the session's own connection has removed it
    // by the time the call returns.
    EXPECT_EQ(master->sessionManager()->session(QString::fromStdString(session)), nullptr);
}

} // namespace
