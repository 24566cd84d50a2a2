// Login through a live glacier2router + master: errors, aborts, history, session loss.

#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/client/sessionhelperfactory.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/logingate.h"
#include "strovex/slice/master.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/usermanager.h"
#include "strovex/slice/usermanagerProxies.h"
#include "testsupport/dispatchtarget.h"

#include "rimefold/handoff.h"
#include "rimefold/sync.h"
#include "testsupport/delayinglink.h"
#include "testsupport/glacier2fixture.h"
#include "testsupport/liveserver.h"
#include "testsupport/messagecapture.h"
#include "testsupport/poolwork.h"
#include "testsupport/stoppedprocess.h"
#include "testsupport/waitfor.h"

#include <Glacier2/Glacier2.h>
#include <Ice/Ice.h>
#include <IceSSL/IceSSL.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace Strovex;

namespace {

using TestSupport::allThreadsStopped;
using TestSupport::waitFor;

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when `server` goes
}

// The framework instance of this process, with the "Ice" group of its configuration file
// naming caFile() as the certificate authority that logins trust.
QTemporaryDir& instanceDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString caFile() { return instanceDir().filePath(QStringLiteral("ca.pem")); }

// A CA of its own at caFile(), unrelated to any router's certificate.
bool makeUnrelatedCa(QString* error)
{
    QFile::remove(caFile());
    QProcess openssl;
    openssl.setWorkingDirectory(instanceDir().path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   QStringLiteral("other.key"), QStringLiteral("-out"), caFile(), QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=Some other CA")});
    const bool ok = openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit
        && openssl.exitCode() == 0;
    *error = QString::fromLocal8Bit(openssl.readAll());
    return ok;
}

void ensureInstance()
{
    if (Strovex::instance())
        return;
    const QString config = instanceDir().filePath(QStringLiteral("client.conf"));
    QSettings settings(config, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Ice/IceSSL.CAs"), caFile());
    settings.sync();
    Strovex::initialize({{appConfigFilenameKey, config}});
}

// A live router and master for the tests of one suite (its router speaking only TLS,
// with a certificate for 127.0.0.1 from a throwaway CA, when Tls), and settings of the
// suite's own. Configure::apply changes the server's options.
struct ShippedOptions
{
    static void apply(CorvanelTest::LiveServerOptions&) {}
};

template<bool Tls, class Configure = ShippedOptions>
class LiveLoginTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ensureInstance();
        settingsDir = new QTemporaryDir;
        QCoreApplication::setOrganizationName(QStringLiteral("corvanel-login-test"));
        QCoreApplication::setApplicationName(QStringLiteral("login-test"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
        CorvanelTest::LiveServerOptions options;
        options.tls = Tls;
        // The login names the router "Glacier2/router".
        options.routerProperties.insert(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("Glacier2"));
        Configure::apply(options);
        server = new CorvanelTest::LiveServer(options);
        QString error;
        started = server->start(&error);
        startError = error;
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        delete settingsDir;
        settingsDir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << startError.toStdString();
        QSettings().clear();
        QSettings().sync();
        // The configured CA must exist for IceSSL to load; a plain router speaks TCP.
        if (!Tls && !QFile::exists(caFile())) {
            QString error;
            ASSERT_TRUE(makeUnrelatedCa(&error)) << error.toStdString();
        }
    }

    // A factory for the live router, plain TCP allowed (for a router without TLS).
    std::unique_ptr<SessionHelperFactory> makeFactory()
    {
        auto factory = std::make_unique<SessionHelperFactory>(store);
        factory->setRouterHost(QStringLiteral("127.0.0.1"));
        factory->setRouterPort(routerPort());
        factory->setAllowInsecureTcp(true);
        return factory;
    }

    static int routerPort()
    {
        const QString endpoints = server->routerClientEndpoints();
        const int at = endpoints.indexOf(QStringLiteral("-p "));
        return endpoints.mid(at + 3).section(QLatin1Char(' '), 0, 0).toInt();
    }

    static inline QTemporaryDir* settingsDir = nullptr;
    static inline CorvanelTest::LiveServer* server = nullptr;
    static inline bool started = false;
    static inline QString startError;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    DispatchTarget target;
};

class LoginTest : public LiveLoginTest<false>
{
protected:
    static QByteArray settingsFileContents()
    {
        QSettings settings;
        settings.sync();
        QFile file(settings.fileName());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
};

} // namespace

TEST(ServerKey, DefaultPortIsLeftOutAndIpv6HostsAreBracketed)
{
    const struct
    {
        const char* host;
        int port;
        const char* key;
    } cases[] = {
        {"master", 4063, "master"},  {"master", 4064, "master:4064"}, {"10.0.0.1", 4063, "10.0.0.1"},
        {"::1", 4064, "[::1]:4064"}, {"fe80::2", 4063, "[fe80::2]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionHelperFactory::serverKey(QString::fromLatin1(c.host), c.port), QString::fromLatin1(c.key));
}

TEST(SessionHelperBasics, FreshHelperHasNoSessionAndDestroyEmitsOnce)
{
    SessionHelper helper{Ice::InitializationData()};
    EXPECT_THROW(helper.session(), Glacier2::SessionNotExistException);
    EXPECT_THROW(helper.adapter(), Glacier2::SessionNotExistException);
    EXPECT_THROW(helper.master(), Glacier2::SessionNotExistException);
    helper.abortConnexion(); // nothing waits: no effect
    QSignalSpy disconnected(&helper, &SessionHelper::disconnected);
    helper.destroy();
    helper.destroy();
    EXPECT_EQ(disconnected.count(), 1);
}

// Ice counts each handed-over unit as running until it has run: a unit that nobody runs
// keeps the communicator's destroy waiting forever.
TEST(GuiDispatcher, EveryUnitRunsOnceEvenWhenItsReceiverGoesFirst)
{
    int runs = 0;
    {
        DispatchEvent delivered([&] { ++runs; });
        delivered.call();
        delivered.call();
    }
    EXPECT_EQ(runs, 1);

    auto target = std::make_unique<QObject>(); // takes no DispatchEvent: Qt discards them
    auto dispatch = guiDispatcher(target.get());
    dispatch([&] { ++runs; }, nullptr);
    EXPECT_EQ(runs, 1); // posted, not run yet
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);
    dispatch([&] { ++runs; }, nullptr);
    target.reset(); // a pending event goes with its receiver
    EXPECT_EQ(runs, 3);

    // Once the receiver is gone, the unit runs in the thread that hands it over.
    std::thread::id ranIn;
    std::thread iceThread([&] { dispatch([&] { ranIn = std::this_thread::get_id(); }, nullptr); });
    const std::thread::id expected = iceThread.get_id();
    iceThread.join();
    EXPECT_EQ(ranIn, expected);
}

// Units handed over before the target's thread turns its loop run in one event, in the
// order they came; one handed over while they run comes after those already waiting, in
// an event of its own; one that throws leaves the units behind it served all the same.
TEST(GuiDispatcher, WaitingUnitsRunTogetherInTheirOrder)
{
    struct Target : QObject
    {
        bool event(QEvent* event) override
        {
            if (!DispatchEvent::is(event))
                return QObject::event(event);
            ++events;
            try {
                static_cast<DispatchEvent*>(event)->call();
            } catch (const std::runtime_error&) {
                ++thrown;
            }
            return true;
        }
        int events = 0;
        int thrown = 0;
    } target;
    auto dispatch = guiDispatcher(&target);
    std::vector<int> order;
    std::thread iceThread([&] {
        for (int i = 0; i < 5; ++i)
            dispatch([&order, i] { order.push_back(i); }, nullptr);
        dispatch(
            [&] {
                order.push_back(5);
                dispatch([&] { order.push_back(8); }, nullptr);
            },
            nullptr);
        dispatch([&] { order.push_back(6); }, nullptr);
        dispatch([&] { order.push_back(7); }, nullptr);
    });
    iceThread.join();
    EXPECT_TRUE(waitFor([&] { return order.size() == 9; }, 10000)) << order.size() << " units ran";
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(target.events, 2);

    order.clear();
    dispatch(
        [&] {
            order.push_back(1);
            throw std::runtime_error("thrown by the test");
        },
        nullptr);
    dispatch([&] { order.push_back(2); }, nullptr);
    EXPECT_TRUE(waitFor([&] { return order.size() == 2; }, 10000)) << order.size() << " units ran";
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(target.thrown, 1);
}

// A burst whose units outlast a pass is served over several events, in order, and what
// the thread had queued meanwhile (a paint, input) runs between them.
TEST(GuiDispatcher, ABurstLongerThanAPassLetsQueuedEventsRunBetween)
{
    struct Target : QObject
    {
        bool event(QEvent* event) override
        {
            if (!DispatchEvent::is(event))
                return QObject::event(event);
            ++events;
            static_cast<DispatchEvent*>(event)->call();
            return true;
        }
        int events = 0;
    } target;
    auto dispatch = guiDispatcher(&target);
    std::vector<int> order;
    // Each unit outlasts a pass's budget whatever the machine's speed.
    const auto busy = [] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(25);
        while (std::chrono::steady_clock::now() < end) {
        }
    };
    std::thread iceThread([&] {
        for (int i = 0; i < 3; ++i)
            dispatch(
                [&, i] {
                    busy();
                    order.push_back(i);
                    // Queued while the burst runs, as a repaint is.
                    if (i == 0)
                        QMetaObject::invokeMethod(
                            &target, [&] { order.push_back(-1); }, Qt::QueuedConnection);
                },
                nullptr);
    });
    iceThread.join();
    EXPECT_TRUE(waitFor([&] { return order.size() == 4; }, 10000)) << order.size() << " ran";
    EXPECT_EQ(order, (std::vector<int>{0, -1, 1, 2}));
    EXPECT_EQ(target.events, 3);
}

// Once no event loop will turn again (the application object is going), the units still
// waiting for the GUI thread run at once in the thread that says so, and later ones in
// the thread that hands them over; a later gate posts again.
TEST(GuiDispatcher, StoppedGuiDispatchRunsWaitingUnitsInTheCallerAndLaterOnesInIceThreads)
{
    DispatchTarget target;
    auto dispatch = guiDispatcher(&target);
    std::vector<int> order;
    std::thread::id firstRanIn;
    dispatch(
        [&] {
            order.push_back(1);
            firstRanIn = std::this_thread::get_id();
        },
        nullptr);
    dispatch([&] { order.push_back(2); }, nullptr);
    std::thread::id stoppedIn;
    std::thread stopper([&] {
        stoppedIn = std::this_thread::get_id();
        stopGuiDispatch();
    });
    stopper.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(firstRanIn, stoppedIn);

    std::thread::id ranIn;
    std::thread iceThread([&] { dispatch([&] { ranIn = std::this_thread::get_id(); }, nullptr); });
    const std::thread::id expected = iceThread.get_id();
    iceThread.join();
    EXPECT_EQ(ranIn, expected);
    // The events posted for the units taken over find nothing left to run.
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 2u);

    bool posted = false;
    auto later = guiDispatcher(&target);
    later([&] { posted = true; }, nullptr);
    EXPECT_FALSE(posted);
    QCoreApplication::processEvents();
    EXPECT_TRUE(posted);
}

// A logged-out session's communicator ends even while the GUI thread serves no events
// (here it waits for the very pool where the communicator ends, as the application
// object's destructor does): its last units do not wait for that thread without end.
TEST_F(LoginTest, TheReleaseEndsWhileTheGuiThreadServesNoEvents)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    std::weak_ptr<Ice::Communicator> communicator = helper->communicator();
    // Its reply, or its failure once the communicator goes, is a unit for this thread.
    std::atomic<int> answers{0};
    helper->session()->getInfoAsync([&](const SessionInfo&) { ++answers; }, [&](std::exception_ptr) { ++answers; });
    helper.reset();
    const bool settled = QThreadPool::globalInstance()->waitForDone(30000);
    TestSupport::serveThreadPoolWork();
    EXPECT_TRUE(settled);
    EXPECT_EQ(answers, 1);
    // Nothing holds it once the handles' proxies have gone.
    EXPECT_TRUE(waitFor([&] { return communicator.expired(); }, 10000));
}

// An ended session's router adapter goes in the thread that runs the session's units,
// never beside a running unit: a connection to the router that completed in a unit while
// another thread deactivated the adapter left a dispatch counted inside Ice, and the
// communicator's destroy waited for it without end. Here the session ends inside a unit
// (a reply) that then holds the GUI thread for a while, as a busy window does.
TEST_F(LoginTest, AnEndedSessionsAdapterNeverGoesBesideARunningUnitAndThePoolSettles)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    const auto adapter = helper->adapter();
    int runs = 0;
    bool goneWithTheHelper = false;
    bool wentBeside = false;
    auto unit = [&] {
        ++runs;
        helper.reset();
        goneWithTheHelper = adapter->isDeactivated();
        // Longer than the release's bounded wait for the session's end, after which it
        // destroys the communicator; a running unit serves no events.
        const QDeadlineTimer held(4000);
        while (!goneWithTheHelper && !wentBeside && !held.hasExpired()) {
            wentBeside = adapter->isDeactivated();
            std::this_thread::yield();
        }
    };
    helper->session()->getInfoAsync([&](const SessionInfo&) { unit(); }, [&](std::exception_ptr) { unit(); });
    ASSERT_TRUE(waitFor([&] { return runs > 0; }, 10000));
    EXPECT_TRUE(goneWithTheHelper);
    EXPECT_FALSE(wentBeside);
    EXPECT_TRUE(TestSupport::serveThreadPoolWork(10000));
    EXPECT_EQ(runs, 1);
}

TEST_F(LoginTest, LoginFetchesUserAndEveryRequestCarriesTheSessionId)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(helper->isConnected());
    // Plain TCP allowed: TCP only, never TLS with a fallback.
    EXPECT_EQ(helper->communicator()->getProperties()->getProperty("Ice.Default.Router"),
              QStringLiteral("Glacier2/router:tcp -h 127.0.0.1 -p %1 -t 10000").arg(routerPort()).toStdString());
    EXPECT_EQ(helper->communicator()->getProperties()->getProperty("Ice.Default.InvocationTimeout"), "30000");
    EXPECT_EQ(helper->communicator()->getImplicitContext()->get("auth"), helper->session()->ice_getIdentity().name);
    ASSERT_TRUE(helper->user());
    EXPECT_EQ(helper->user()->name, server->adminName());
    EXPECT_EQ(helper->userName(), server->adminName());
    EXPECT_NE(helper->userId(), 0);
    // The master only answers requests with the session's id.
    auto master = helper->master();
    auto userManager = sync(master->getUserManagerAsync());
    ASSERT_TRUE(userManager);
    EXPECT_EQ(sync(userManager->getUserAsync(helper->userId()))->name, server->adminName());
    // The server knows the caller by its router connection: whatever "auth" a request
    // carries, it is this session's.
    auto sessions = sync(master->getSessionManagerAsync());
    const std::string id = helper->session()->ice_getIdentity().name;
    EXPECT_TRUE(sync(sessions->getSessionAsync(id)));
    EXPECT_TRUE(sync(sessions->getSessionAsync(id, Ice::Context{{"auth", "not-a-session"}})));
    EXPECT_EQ(&helper->adapter(), &helper->adapter());

    QSignalSpy disconnected(helper.data(), &SessionHelper::disconnected);
    helper->destroy();
    helper->destroy();
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_THROW(helper->session(), Glacier2::SessionNotExistException);
}

TEST_F(LoginTest, FailuresGiveTheirTextsAndRecordNothing)
{
    {
        // A server that is not there: the address in a plain sentence, the exception in
        // the details.
        auto factory = makeFactory();
        const quint16 port = closedPort();
        factory->setRouterPort(port);
        QString error;
        QString details;
        MessageCapture logged;
        EXPECT_FALSE(factory->connect(QStringLiteral("admin"), QStringLiteral("x"), error, &target, &details));
        EXPECT_EQ(error,
                  QStringLiteral("Nothing answers at 127.0.0.1:%1, so no connection was made. Check the "
                                 "server's address and port, and that the platform is running there.")
                      .arg(port));
        EXPECT_TRUE(details.contains(QLatin1String("ConnectionRefusedException"))) << details.toStdString();
        // The log line (the client's Logs dock) is the sentence alone; Ice's text only at
        // debug level.
        EXPECT_TRUE(logged.texts(QtCriticalMsg).contains(QStringLiteral("Could not log in: ") + error))
            << logged.texts(QtCriticalMsg).join('\n').toStdString();
        for (const CapturedMessage& line : logged.messages()) {
            if (line.type != QtDebugMsg) {
                EXPECT_FALSE(line.text.contains(QLatin1String("Exception"))) << line.text.toStdString();
                EXPECT_FALSE(line.text.contains(QLatin1String(".cpp:"))) << line.text.toStdString();
            }
        }
        EXPECT_TRUE(factory->recentServers().isEmpty());
    }
    // Credentials the server refuses (a platform set up again has new ones): that server
    // named, the router's reason in the details.
    auto factory = makeFactory();
    factory->setStorePassword(true);
    QString error;
    QString details;
    EXPECT_FALSE(factory->connect(server->adminName(), QStringLiteral("wrong-password"), error, &target, &details));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Permission denied: the server 127.0.0.1:"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("did not accept this user name and password"))) << error.toStdString();
    EXPECT_FALSE(details.isEmpty());
    EXPECT_TRUE(factory->recentServers().isEmpty());
    EXPECT_EQ(store->size(), 0);
    EXPECT_FALSE(settingsFileContents().contains("wrong-password"));

    // The factory is idle again: the next attempt goes through.
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    EXPECT_TRUE(helper) << error.toStdString();
}

// Only the right password of a disabled account learns that it is disabled, as the
// master answers it; a wrong password and an unknown name read alike, whoever asks.
// A router whose sessions are not this application's: none at all (its own verifier and no
// session manager), or sessions of another kind. Told in a sentence; nothing recorded, and
// the factory takes the next login.
TEST_F(LoginTest, ARouterWhoseSessionsAreNotThisApplicationsIsToldAsSuch)
{
    class OtherSession : public Glacier2::Session
    {
    public:
        void destroy(const Ice::Current& current) override { current.adapter->remove(current.id); }
    };
    class OtherSessions : public Glacier2::SessionManager
    {
    public:
        std::shared_ptr<Glacier2::SessionPrx> create(std::string, std::shared_ptr<Glacier2::SessionControlPrx>,
                                                     const Ice::Current& current) override
        {
            return Ice::uncheckedCast<Glacier2::SessionPrx>(
                current.adapter->addWithUUID(std::make_shared<OtherSession>()));
        }
    };
    Ice::CommunicatorHolder other(Ice::initialize());
    auto adapter = other->createObjectAdapterWithEndpoints("OtherSessions", "tcp -h 127.0.0.1");
    const auto manager = adapter->add(std::make_shared<OtherSessions>(), Ice::stringToIdentity("sessions"));
    adapter->activate();
    for (const bool otherKind : {false, true}) {
        SCOPED_TRACE(otherKind ? "sessions of another kind" : "no session");
        CorvanelTest::Glacier2Router router;
        router.setProperty(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("Glacier2"));
        if (otherKind)
            router.setProperty(QStringLiteral("Glacier2.SessionManager"),
                               QString::fromStdString(manager->ice_toString()));
        QString error;
        ASSERT_TRUE(router.start(&error)) << error.toStdString();
        auto factory = makeFactory();
        const QStringList known = factory->recentServers();
        factory->setRouterPort(router.clientPort());
        EXPECT_FALSE(factory->connect(QStringLiteral("admin"), QStringLiteral("x"), error, &target));
        EXPECT_EQ(error, QStringLiteral("The server did not open a session of this application"));
        EXPECT_EQ(factory->recentServers(), known);
        factory->setRouterPort(routerPort());
        EXPECT_TRUE(factory->connect(server->adminName(), server->adminPassword(), error, &target))
            << error.toStdString();
    }
}

TEST_F(LoginTest, ADisabledAccountIsToldAsSuchOnlyAfterItsRightPassword)
{
    auto factory = makeFactory();
    QString error;
    auto admin = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(admin) << error.toStdString();
    auto users = sync(admin->master()->getUserManagerAsync());
    auto paused = std::make_shared<User>();
    paused->name = QStringLiteral("walker_1");
    paused->isEnabled = false;
    ASSERT_GT(sync(users->addUserAsync(paused, QStringLiteral("pw-walker-1-9d"))), 0);

    const auto refusal = [&](const QString& name, const QString& password) {
        QString text;
        QString details;
        EXPECT_FALSE(makeFactory()->connect(name, password, text, &target, &details));
        // The name the user typed is the only part that differs between accounts.
        return text.replace(name, QStringLiteral("<name>"));
    };
    const QString disabled = refusal(QStringLiteral("walker_1"), QStringLiteral("pw-walker-1-9d"));
    EXPECT_TRUE(disabled.startsWith(QStringLiteral("Permission denied: User <name> is disabled.")))
        << disabled.toStdString();
    EXPECT_TRUE(disabled.contains(QLatin1String("ask its administrator to enable it"))) << disabled.toStdString();
    const QString wrong = refusal(QStringLiteral("walker_1"), QStringLiteral("wrong-password"));
    EXPECT_TRUE(wrong.contains(QLatin1String("did not accept this user name and password"))) << wrong.toStdString();
    EXPECT_EQ(refusal(QStringLiteral("nobody_7"), QStringLiteral("pw-walker-1-9d")).toStdString(), wrong.toStdString());
}

TEST_F(LoginTest, AbortReturnsNullWithoutTextAndLeavesNoTrace)
{
    auto factory = makeFactory();
    factory->setStorePassword(true);
    QString second;
    QSharedPointer<SessionHelper> secondHelper;
    QTimer::singleShot(0, [&] {
        // Re-entered from the dialog while the first attempt waits: refused at once.
        secondHelper = factory->connect(server->adminName(), server->adminPassword(), second, &target);
        factory->abortConnexion();
    });
    QString error = QStringLiteral("unchanged");
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    EXPECT_FALSE(helper);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_FALSE(secondHelper);
    EXPECT_EQ(second, QStringLiteral("Cannot create new session: a connection session already running"));
    EXPECT_TRUE(factory->recentServers().isEmpty());
    EXPECT_EQ(store->size(), 0);
    EXPECT_FALSE(settingsFileContents().contains(server->adminPassword().toUtf8()));
}

TEST_F(LoginTest, AFactoryDeletedWhileItsLoginWaitsLeavesNothingBehind)
{
    // The dialog closes, and takes the factory with it, while the login still waits.
    auto factory = makeFactory();
    SessionHelperFactory* raw = factory.get();
    QTimer::singleShot(0, [&] { factory.reset(); });
    QString error;
    auto helper = raw->connect(server->adminName(), server->adminPassword(), error, &target);
    EXPECT_FALSE(factory);
    EXPECT_FALSE(helper);
    // Nothing may still be scheduled for the helper, which connect() released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->size(), 0);
}

// The user's keys while a login runs, as another thread posts them every 2 ms: each is
// timed from its post to its serving on the GUI thread, and the same keys on a thread of
// their own that does nothing else measure what the machine's load alone holds them.
class Typist
{
public:
    Typist()
    {
        _referenceThread.start();
        _reference.moveToThread(&_referenceThread);
        _thread = std::thread([this] {
            while (!_stop) {
                QCoreApplication::postEvent(&_gui, new Key);
                QCoreApplication::postEvent(&_reference, new Key);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Typist() { stop(); }
    void stop()
    {
        if (_thread.joinable()) {
            _stop = true;
            _thread.join();
            // The keys still queued are served, on each thread, before the reference's ends.
            QCoreApplication::sendPostedEvents(&_gui, keyType());
            auto quit = [] { QThread::currentThread()->quit(); };
            QMetaObject::invokeMethod(&_reference, Rimefold::HandedOff<decltype(quit)>(quit), Qt::QueuedConnection);
            _referenceThread.wait();
        }
    }
    // The longest a key waited, in ms, on the GUI thread and on the reference thread.
    qint64 guiLongestMs() const { return _gui.longestMs; }
    qint64 referenceLongestMs() const { return _reference.longestMs; }
    int guiServed() const { return _gui.served; }

private:
    static QEvent::Type keyType()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    struct Key : QEvent
    {
        Key()
            : QEvent(keyType())
        {
            // Read on the receiver's thread: handed over through Qt's queue.
            Rimefold::handOff(this);
        }
        const std::chrono::steady_clock::time_point posted = std::chrono::steady_clock::now();
    };
    struct Receiver : QObject
    {
        bool event(QEvent* e) override
        {
            if (e->type() != keyType())
                return QObject::event(e);
            Rimefold::takeUp(e);
            const auto waited = std::chrono::steady_clock::now() - static_cast<Key*>(e)->posted;
            longestMs = std::max<qint64>(longestMs,
                                         std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
            ++served;
            return true;
        }
        std::atomic<qint64> longestMs{0};
        std::atomic<int> served{0};
    };
    Receiver _gui;
    Receiver _reference;
    QThread _referenceThread;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The longest a key may wait on the GUI thread beyond what the machine held the
// reference's: a wait on the router there holds it a round trip of the link.
constexpr qint64 heldInputBoundMs = 50;
constexpr int slowLinkRoundTripMs = 250;

// Logins through a router link of 250 ms a round trip.
class SlowRouterLoginTest : public LoginTest
{
protected:
    std::unique_ptr<SessionHelperFactory> makeSlowFactory()
    {
        auto factory = makeFactory();
        factory->setRouterPort(link.port());
        return factory;
    }

    CorvanelTest::DelayingLink link{quint16(routerPort()), slowLinkRoundTripMs};
};

// A login through the slow link serves the user's keys throughout: nothing in it waits on
// the router on the GUI thread.
TEST_F(SlowRouterLoginTest, ALoginKeepsServingTheUsersKeys)
{
    ASSERT_NE(link.port(), 0);
    auto factory = makeSlowFactory();
    QString error;
    QElapsedTimer clock;
    clock.start();
    Typist typist;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    typist.stop();
    const qint64 tookMs = clock.elapsed();
    ASSERT_TRUE(helper) << error.toStdString();
    EXPECT_TRUE(helper->isConnected());
    ASSERT_TRUE(helper->user());
    EXPECT_EQ(helper->user()->name, server->adminName());
    // The link was in the way: the connection, the session and the user's record one
    // after the other take several round trips.
    EXPECT_GE(tookMs, 3 * slowLinkRoundTripMs);
    EXPECT_GT(typist.guiServed(), 0);
    RecordProperty("heldInputMs", int(typist.guiLongestMs()));
    EXPECT_LE(typist.guiLongestMs(), heldInputBoundMs + typist.referenceLongestMs())
        << "a key waited " << typist.guiLongestMs() << " ms on the GUI thread (" << typist.referenceLongestMs()
        << " ms on an idle thread) during a login of " << tookMs << " ms";
    // Its callback adapter is there, and the session's pushes can come through it.
    EXPECT_TRUE(helper->adapter());
    helper.reset();
    EXPECT_TRUE(TestSupport::serveThreadPoolWork(30000));
}

// Abort while the router's callback adapter is being made (its server proxy asked of the
// router) ends the login at once, leaves no session, and the next login gets in.
TEST_F(SlowRouterLoginTest, AbortWhileTheCallbackAdapterIsMadeEndsTheLoginAtOnce)
{
    ASSERT_NE(link.port(), 0);
    auto factory = makeSlowFactory();
    QObject receiver;
    // When the user pressed Abort, on the link's thread: as the adapter's question goes to
    // the router.
    std::atomic<std::chrono::steady_clock::rep> pressed{0};
    bool served = false;
    link.whenForwarded("getServerProxy", [&] {
        std::chrono::steady_clock::rep none = 0;
        if (!pressed.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count()))
            return;
        auto press = [&] {
            served = true;
            factory->abortConnexion();
        };
        QMetaObject::invokeMethod(&receiver, Rimefold::HandedOff<decltype(press)>(press), Qt::QueuedConnection);
    });
    QString error = QStringLiteral("unchanged");
    Typist typist;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    const auto returnedAt = std::chrono::steady_clock::now();
    typist.stop();
    ASSERT_NE(pressed, 0) << "the login asked no server proxy of the router";
    EXPECT_TRUE(served) << "the abort was not served";
    EXPECT_FALSE(helper);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    const auto abortTookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 returnedAt.time_since_epoch() - std::chrono::steady_clock::duration(pressed))
                                 .count();
    EXPECT_LE(abortTookMs, heldInputBoundMs + typist.referenceLongestMs())
        << "the login ended " << abortTookMs << " ms after its Abort";
    EXPECT_LE(typist.guiLongestMs(), heldInputBoundMs + typist.referenceLongestMs());
    EXPECT_TRUE(factory->recentServers().isEmpty());
    // The adapter's question, answered or failed, and the release leave nothing running.
    EXPECT_TRUE(TestSupport::serveThreadPoolWork(30000));

    link.whenForwarded({}, {});
    error.clear();
    helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    EXPECT_TRUE(helper->isConnected());
    helper.reset();
    EXPECT_TRUE(TestSupport::serveThreadPoolWork(30000));
}

TEST_F(LoginTest, HistoryRecordsServersUsersAndKeepsPasswordsOutOfTheSettings)
{
    const QString key = QStringLiteral("127.0.0.1:%1").arg(routerPort());
    {
        auto factory = makeFactory();
        factory->setStorePassword(true);
        QString error;
        ASSERT_TRUE(factory->connect(server->adminName(), server->adminPassword(), error, &target))
            << error.toStdString();
        EXPECT_EQ(factory->recentServers(), QStringList{key});
        EXPECT_EQ(factory->recentUsernames(key), QStringList{server->adminName()});
        EXPECT_EQ(factory->getPassword(key, server->adminName()), server->adminPassword());
        EXPECT_TRUE(factory->getPassword(key, QStringLiteral("nobody")).isEmpty());
        EXPECT_TRUE(factory->recentUsernames(QStringLiteral("unknown")).isEmpty());
        // Written by the next pass of the event loop, while the factory lives on.
        QCoreApplication::processEvents();
        EXPECT_TRUE(settingsFileContents().contains("connectionHistory"));
    }
    const QByteArray file = settingsFileContents();
    EXPECT_TRUE(file.contains("connectionHistory"));
    EXPECT_FALSE(file.contains(server->adminPassword().toUtf8()));

    // A new factory starts on the most recent server, IPv4 and IPv6 alike.
    {
        SessionHelperFactory factory(store);
        EXPECT_EQ(factory.routerHost(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(factory.routerPort(), routerPort());
        EXPECT_TRUE(factory.storePassword());
        EXPECT_EQ(factory.getPassword(key, server->adminName()), server->adminPassword());
        factory.deleteServer(key);
        EXPECT_TRUE(factory.recentServers().isEmpty());
        EXPECT_EQ(store->size(), 0);
    }

    // Older layouts: keys with ":4063" fold onto the bare host; legacy lists convert and a
    // legacy password moves to the credential store.
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("ConnectionHistory"));
        ConnectionHistory old;
        old[QStringLiteral("master:4063")][QStringLiteral("u")] = ConnectionInfo{QStringLiteral("secret-1"), 5};
        old[QStringLiteral("[::1]:4064")][QStringLiteral("v")] = ConnectionInfo{QString(), 9};
        settings.setValue(QStringLiteral("connectionHistory"), QVariant::fromValue(old));
        settings.setValue(QStringLiteral("servers"), QStringList{QStringLiteral("a")});
        settings.setValue(QStringLiteral("usernames"), QStringList{QStringLiteral("w")});
        settings.setValue(QStringLiteral("passwords/w"), QStringLiteral("secret-2"));
    }
    {
        SessionHelperFactory factory(store);
        EXPECT_EQ(factory.recentServers(),
                  (QStringList{QStringLiteral("[::1]:4064"), QStringLiteral("master"), QStringLiteral("a")}));
        EXPECT_EQ(factory.routerHost(), QStringLiteral("::1"));
        EXPECT_EQ(factory.routerPort(), 4064);
        EXPECT_EQ(factory.getPassword(QStringLiteral("master"), QStringLiteral("u")), QStringLiteral("secret-1"));
        EXPECT_EQ(factory.getPassword(QStringLiteral("a"), QStringLiteral("w")), QStringLiteral("secret-2"));
    }
    const QByteArray converted = settingsFileContents();
    EXPECT_FALSE(converted.contains("secret-1"));
    EXPECT_FALSE(converted.contains("secret-2"));
    EXPECT_FALSE(converted.contains("usernames"));
}

// Every failed check of an account makes its next one wait longer than the shipped router
// lets a connection stay silent, checked every half of it (glacier2router.conf:
// Glacier2.Client.ACM.Timeout=10).
struct GuessedAccountOptions
{
    static void apply(CorvanelTest::LiveServerOptions& options)
    {
        options.masterSettings.insert(QStringLiteral("Strovex/loginFreeFailures"), QStringLiteral("0"));
        options.masterSettings.insert(QStringLiteral("Strovex/loginDelayMs"), QStringLiteral("16000"));
        options.masterSettings.insert(QStringLiteral("Strovex/loginMaxDelayMs"), QStringLiteral("16000"));
    }
};

class GuessedAccountLoginTest : public LiveLoginTest<false, GuessedAccountOptions>
{};

// The right password of an account under guessing waits out the delay and gets in: the
// router does not drop the client's connection while its login waits.
TEST_F(GuessedAccountLoginTest, TheRightPasswordGetsInAfterWaitingLongerThanTheRoutersIdleBound)
{
    auto factory = makeFactory();
    QString error;
    EXPECT_FALSE(factory->connect(server->adminName(), QStringLiteral("a-wrong-guess-7e"), error, &target));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Permission denied"))) << error.toStdString();
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    EXPECT_EQ(sync(sync(helper->master()->getUserManagerAsync())->getUserAsync(helper->userId()))->name,
              server->adminName());
}

// The client keeps the token its session gives in the credential store, never in the
// settings, and sends it with its next login of the account: that login is answered
// while guesses over connections of their own hold the account's bound on held failures
// (so is a right login over a connection that never failed); and it brings the next token.
TEST_F(GuessedAccountLoginTest, TheLastLoginsTokenIsKeptInTheStoreAndLetsTheNextLoginGoFirst)
{
    const QString name = QStringLiteral("tokened_1");
    const QString password = QStringLiteral("pw-tokened-1-4b");
    const QString server127 = QStringLiteral("127.0.0.1:%1").arg(routerPort());
    QString error;
    {
        auto admin = makeFactory()->connect(server->adminName(), server->adminPassword(), error, &target);
        ASSERT_TRUE(admin) << error.toStdString();
        auto user = std::make_shared<User>();
        user->name = name;
        user->isEnabled = true;
        ASSERT_GT(sync(sync(admin->master()->getUserManagerAsync())->addUserAsync(user, password)), 0);
    }
    auto factory = makeFactory();
    ASSERT_TRUE(factory->connect(name, password, error, &target)) << error.toStdString();
    const QString first = store->read(SessionHelperFactory::loginTokenServer(server127), name);
    ASSERT_FALSE(first.isEmpty()) << "no token was kept";
    QCoreApplication::processEvents();
    QSettings settings;
    settings.sync();
    QFile file(settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(first.toUtf8())) << "the token is in the settings";

    // Guesses at the account from this address, each over a connection of its own: the
    // first failure costs nothing, each next one is held for 16 s, as many at once as the
    // account's bound lets run; the others wait. A right login over a connection that
    // never failed is let in line beside them.
    Ice::CommunicatorHolder guesser(Ice::initialize());
    const std::string proxy = "Glacier2/router:tcp -h 127.0.0.1 -p " + std::to_string(routerPort());
    const auto router = [&](int n) {
        auto prx = Ice::uncheckedCast<Glacier2::RouterPrx>(guesser->stringToProxy(proxy))
                       ->ice_router(nullptr)
                       ->ice_connectionId("guess-" + std::to_string(n));
        prx->ice_getConnection()->setACM(2, Ice::nullopt, Ice::ACMHeartbeat::HeartbeatAlways);
        return prx;
    };
    EXPECT_THROW(router(0)->createSession(name.toStdString(), "wrong-0"), Glacier2::PermissionDeniedException);
    std::vector<std::future<std::shared_ptr<Glacier2::SessionPrx>>> held;
    for (int i = 1; i <= LoginGate::heldPerAccount + 2; ++i) {
        const auto prx = router(i);
        held.push_back(prx->createSessionAsync(name.toStdString(), "wrong-" + std::to_string(i)));
        // Forwarded by the router before the next one is sent.
        prx->ice_ping();
    }
    auto probe = router(100)->createSessionAsync(name.toStdString(), password.toStdString());
    router(100)->ice_ping();

    auto helper = factory->connect(name, password, error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the right login of a connection that never failed waited behind the guesses";
    EXPECT_TRUE(probe.get());
    for (auto& guess : held)
        EXPECT_EQ(guess.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a guess was not held";
    const QString next = store->read(SessionHelperFactory::loginTokenServer(server127), name);
    EXPECT_FALSE(next.isEmpty());
    EXPECT_NE(next, first) << "the token was not renewed";

    // Forgetting the server forgets its tokens too.
    helper.reset();
    factory->deleteServer(server127);
    EXPECT_TRUE(store->read(SessionHelperFactory::loginTokenServer(server127), name).isEmpty());
    for (auto& guess : held) {
        ASSERT_EQ(guess.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "wait: a guess was not answered within 60 s";
        EXPECT_THROW(guess.get(), Glacier2::PermissionDeniedException);
    }
}

// A router that ends sessions silent for 2 s: short enough that a GUI thread held busy
// outlasts it many times over.
struct ShortSessionOptions
{
    static constexpr int sessionTimeoutS = 2;
    static void apply(CorvanelTest::LiveServerOptions& options)
    {
        options.routerProperties.insert(QStringLiteral("Glacier2.SessionTimeout"), QString::number(sessionTimeoutS));
    }
};

class ShortSessionLoginTest : public LiveLoginTest<false, ShortSessionOptions>
{};

// Work that keeps the GUI thread from its events far longer than the router's session
// timeout (a large topology's content, its unload) leaves the session alive: nothing
// that keeps it depends on that thread. Held twice, with the router's traffic of pushes
// to this client in between.
TEST_F(ShortSessionLoginTest, AGuiThreadBusyPastTheSessionTimeoutKeepsItsSession)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    QSignalSpy disconnected(helper.data(), &SessionHelper::disconnected);
    auto users = sync(helper->master()->getUserManagerAsync());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Busy, as long work is: no event of this thread runs meanwhile.
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 4 * ShortSessionOptions::sessionTimeoutS * 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // What the thread then serves: whatever the router and the poller said meanwhile.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(disconnected.count(), 0);
        EXPECT_TRUE(helper->isConnected());
        // The router still routes this session's calls.
        auto own = sync(users->getUserAsync(helper->userId()));
        ASSERT_TRUE(own);
        EXPECT_EQ(own->name, server->adminName());
    }
}

// A router of the test's own on loopback: answers the session's refreshes at once, late
// (held until the test lets them go) or, silent, nothing at all.
class FakeRouter : public Ice::BlobjectAsync
{
public:
    enum class Mode { Answer, LateRefreshes, Silent };

    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _mode = mode;
    }

    // Answers every held request.
    void release()
    {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            held.swap(_held);
        }
        for (const auto& answer : held)
            answer();
    }

    int refreshes() const { return _refreshes; }
    void setSessionTimeout(int seconds) { _sessionTimeoutS = seconds; }

    void ice_invokeAsync(std::vector<Ice::Byte>, std::function<void(bool, const std::vector<Ice::Byte>&)> response,
                         std::function<void(std::exception_ptr)>, const Ice::Current& current) override
    {
        Ice::OutputStream out(current.adapter->getCommunicator());
        out.startEncapsulation();
        if (current.operation == "getSessionTimeout")
            out.write(Ice::Long(_sessionTimeoutS));
        out.endEncapsulation();
        std::vector<Ice::Byte> bytes;
        out.finished(bytes);
        const bool refresh = current.operation == "refreshSession";
        if (refresh)
            ++_refreshes;
        std::unique_lock<std::mutex> lock(_mutex);
        if (_mode == Mode::Silent || (refresh && _mode == Mode::LateRefreshes)) {
            _held.push_back([response, bytes] { response(true, bytes); });
            return;
        }
        lock.unlock();
        response(true, bytes);
    }

private:
    std::mutex _mutex;
    Mode _mode = Mode::Answer;
    std::vector<std::function<void()>> _held;
    std::atomic<int> _refreshes{0};
    std::atomic<int> _sessionTimeoutS{30};
};

// Late refreshes while the router's connection keeps bringing answers (a router busy
// forwarding a flood of calls to a busy master) say nothing and end nothing, past the
// router's session timeout too: the router keeps a session whose calls reach it. A router
// that sends nothing is said not to answer within the refresh's bound, once, and said to
// answer again when it does; silent for its whole session timeout, it has ended the
// session: the poller ends it then, not before.
TEST(SessionPoller, LateRefreshesWhileTheRouterAnswersKeepTheSessionAndASilentRouterEndsItAtItsTimeout)
{
    constexpr int sessionTimeoutS = 8;
    Ice::InitializationData serverData;
    serverData.properties = Ice::createProperties();
    serverData.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "4");
    Ice::CommunicatorHolder server(serverData);
    auto adapter = server->createObjectAdapterWithEndpoints("FakeRouter", "tcp -h 127.0.0.1");
    auto router = std::make_shared<FakeRouter>();
    router->setSessionTimeout(sessionTimeoutS);
    const auto routerPrx = adapter->add(router, Ice::Identity{"router", "Glacier2"});
    adapter->activate();

    Ice::InitializationData clientData;
    clientData.properties = Ice::createProperties();
    clientData.properties->setProperty("Ice.ACM.Client.Timeout", "0");
    const auto activity = ConnectionActivity::watch(clientData);
    Ice::CommunicatorHolder client(clientData);
    const auto routed = Ice::uncheckedCast<Glacier2::RouterPrx>(client->stringToProxy(routerPrx->ice_toString()));

    // The session's other calls on the same connection, answered while refreshes wait.
    std::atomic<bool> calling{true};
    std::thread caller([&] {
        const auto bounded = routed->ice_invocationTimeout(500);
        while (calling) {
            try {
                bounded->ice_ping();
            } catch (const Ice::Exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    router->setMode(FakeRouter::Mode::LateRefreshes);
    std::atomic<int> ended{0};
    std::atomic<int> notAnswering{0};
    std::atomic<int> answering{0};
    std::atomic<qint64> since{0};
    auto* thread = new QThread;
    auto* poller = new SessionPoller(routed, activity);
    poller->moveToThread(thread);
    QObject::connect(thread, &QThread::started, poller, &SessionPoller::_start);
    QObject::connect(
        poller, &SessionPoller::disconnected, poller, [&ended] { ++ended; }, Qt::DirectConnection);
    QObject::connect(
        poller, &SessionPoller::notAnswering, poller,
        [&](qint64 sinceMs) {
            since = sinceMs;
            ++notAnswering;
        },
        Qt::DirectConnection);
    QObject::connect(
        poller, &SessionPoller::answering, poller, [&answering] { ++answering; }, Qt::DirectConnection);
    thread->start();

    // Every refresh held for half as long again as the router's timeout (four of the
    // refresh's bounds, 3 s).
    QElapsedTimer late;
    late.start();
    waitFor([&] { return ended > 0 || notAnswering > 0 || late.elapsed() > 13000; }, 16000);
    EXPECT_EQ(ended, 0) << "late refreshes ended the session after " << late.elapsed() << " ms";
    EXPECT_EQ(notAnswering, 0) << "a busy router was said not to answer";
    EXPECT_GE(router->refreshes(), 3);

    // Silent, then answering again: said both ways, once each, the session kept.
    router->setMode(FakeRouter::Mode::Answer);
    router->release();
    const int refreshesBefore = router->refreshes();
    ASSERT_TRUE(waitFor([&] { return router->refreshes() > refreshesBefore; }, 5000)) << "wait: an answered refresh";
    router->setMode(FakeRouter::Mode::Silent);
    const qint64 silentAt = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(waitFor([&] { return notAnswering > 0; }, 5000)) << "wait: not answering, within 5 s";
    EXPECT_GE(since.load(), silentAt - 1500);
    EXPECT_LE(since.load(), silentAt + 1500);
    router->setMode(FakeRouter::Mode::Answer);
    router->release();
    EXPECT_TRUE(waitFor([&] { return answering > 0; }, 5000)) << "wait: answering again";
    EXPECT_EQ(notAnswering, 1);
    EXPECT_EQ(ended, 0);

    // Silent for good: said again, then the end once the router's timeout has passed since
    // the last answer.
    router->setMode(FakeRouter::Mode::Silent);
    QElapsedTimer silent;
    silent.start();
    EXPECT_TRUE(waitFor([&] { return notAnswering > 1; }, 5000)) << "wait: not answering again";
    EXPECT_TRUE(waitFor([&] { return ended > 0; }, (sessionTimeoutS + 10) * 1000)) << "wait: the end";
    EXPECT_GE(silent.elapsed(), sessionTimeoutS * 1000 - 1500) << "ended before the router's timeout";
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(notAnswering, 2);

    calling = false;
    caller.join();
    thread->quit();
    EXPECT_TRUE(thread->wait(10000)) << "the poller's thread did not end";
    delete poller;
    delete thread;
    router->release();
}

TEST_F(LoginTest, PlainTcpIsUsedOnlyWhenAllowedAndIsReported)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    EXPECT_EQ(helper->transport(), QStringLiteral("tcp"));
    EXPECT_FALSE(helper->isSecure());
}

TEST_F(LoginTest, PlainTcpIsNotUsedUnlessAllowed)
{
    auto factory = makeFactory();
    factory->setAllowInsecureTcp(false);
    QString error;
    EXPECT_FALSE(factory->connect(server->adminName(), server->adminPassword(), error, &target));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(factory->recentServers().isEmpty());
}

TEST_F(LoginTest, PushedChangesOfTheOwnUserRefreshTheRecordOthersAreIgnored)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    auto users = sync(helper->master()->getUserManagerAsync());

    auto other = std::make_shared<User>();
    other->name = QStringLiteral("someone-else");
    other->isEnabled = true;
    other->firstname = QStringLiteral("Other");
    const long long otherId = sync(users->addUserAsync(other, QStringLiteral("pw-someone-else-3a")));
    ASSERT_GT(otherId, 0);
    other = sync(users->getUserAsync(otherId));

    // The login subscribed one-way; the same subscription sent two-way (the servant keeps
    // one per forwarder and signal) is stored once it returns.
    const auto proxy = helper->userManagerProxy();
    const auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
        helper->adapter()->createProxy(proxy->identity()));
    sync(users->connectAsync(forwarder,
                             QMetaMethod::fromSignal(&ProxyUserManager::userChanged).methodSignature().toStdString()));
    QSignalSpy pushes(proxy.get(), &ProxyUserManager::userChanged);

    // One change of another user, then one of the own: one push each, in order.
    const auto before = helper->user();
    other->firstname = QStringLiteral("Other-1");
    ASSERT_TRUE(sync(users->updateUserAsync(other, QString())));
    auto own = sync(users->getUserAsync(helper->userId()));
    own->firstname = QStringLiteral("Ada-1");
    ASSERT_TRUE(sync(users->updateUserAsync(own, QString())));
    ASSERT_TRUE(waitFor([&] { return helper->user()->firstname == own->firstname; }, 10000))
        << "no userChanged push refreshed the record";
    ASSERT_EQ(pushes.count(), 2);
    EXPECT_EQ(pushes.at(0).at(0).value<Ice::Long>(), otherId);
    EXPECT_EQ(pushes.at(1).at(0).value<Ice::Long>(), helper->userId());
    EXPECT_NE(helper->user(), before);
    // The other user's push changed nothing.
    EXPECT_EQ(helper->user()->id, helper->userId());
    EXPECT_EQ(helper->user()->name, server->adminName());
}

TEST_F(LoginTest, ALostConnectionCaughtByTheFrameworkEndsTheSessionOnce)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    auto observer = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(observer) << error.toStdString();
    const std::string id = helper->session()->ice_getIdentity().name;
    auto sessions = sync(observer->master()->getSessionManagerAsync());
    ASSERT_TRUE(sync(sessions->getSessionAsync(id)));
    QSignalSpy disconnected(helper.data(), &SessionHelper::disconnected);
    QSignalSpy observerDisconnected(observer.data(), &SessionHelper::disconnected);
    // Watch the end of the session from the observer only.
    QObject::disconnect(Strovex::instance(), nullptr, observer.data(), nullptr);

    for (int i = 0; i < 2; ++i) {
        try {
            throw Ice::ConnectionLostException(__FILE__, __LINE__, 104);
        } catch (...) {
            Strovex::instance()->handleException();
        }
    }
    helper->destroy();

    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(helper->isConnected());
    EXPECT_THROW(helper->session(), Glacier2::SessionNotExistException);
    // The router ended the session on the master too.
    EXPECT_TRUE(waitFor([&] { return !sync(sessions->getSessionAsync(id)); }, 10000));
    // Other exceptions end nothing.
    try {
        throw Ice::TimeoutException(__FILE__, __LINE__);
    } catch (...) {
        Strovex::instance()->handleException();
    }
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_EQ(observerDisconnected.count(), 0);
    EXPECT_TRUE(observer->isConnected());
}

// A router that stops answering keeps its connection open: that is no loss until the
// router's own session timeout. Within the refresh's bound the helper says the platform is
// not answering (once, with the time the unanswered refresh left), the session holds up to
// that timeout, then ends once; the GUI thread serves its events throughout.
TEST_F(LoginTest, AStoppedRouterIsSaidNotToAnswerAndEndsTheSessionAtItsTimeout)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    const auto routerPrx = Ice::uncheckedCast<Glacier2::RouterPrx>(helper->communicator()->getDefaultRouter());
    const qint64 timeoutMs = sync(routerPrx->getSessionTimeoutAsync()) * 1000;
    ASSERT_GT(timeoutMs, 0);
    QSignalSpy disconnected(helper.data(), &SessionHelper::disconnected);
    QSignalSpy notAnswering(helper.data(), &SessionHelper::notAnswering);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });

    const auto router = static_cast<pid_t>(server->routerProcessId());
    ASSERT_GT(router, 0);
    const qint64 stoppedAt = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(::kill(router, SIGSTOP), 0);
    // Going on again whatever fails: the suite's later tests share the router.
    const std::shared_ptr<void> resumed(nullptr, [router](void*) { ::kill(router, SIGCONT); });
    ASSERT_TRUE(waitFor([&] { return allThreadsStopped(router); }, 10000)) << "wait: the router's threads stopped";
    QElapsedTimer stopped;
    stopped.start();
    ticker.start();
    ASSERT_TRUE(waitFor([&] { return notAnswering.count() > 0; }, 5000)) << "wait: not answering, within 5 s";
    const qint64 since = notAnswering.first().first().toLongLong();
    EXPECT_GE(since, stoppedAt - 1500);
    EXPECT_LE(since, stoppedAt + 1500);
    EXPECT_EQ(helper->notAnsweringSince(), since);
    EXPECT_TRUE(helper->isConnected());
    EXPECT_EQ(disconnected.count(), 0);

    const bool ended = waitFor([&] { return disconnected.count() > 0; }, timeoutMs + 20000);
    const qint64 endedAfter = stopped.elapsed();
    ticker.stop();
    ASSERT_TRUE(ended) << "wait: the session's end at the router's timeout";
    // The last answer came at most a refresh period before the stop.
    EXPECT_GE(endedAfter, timeoutMs - 1500) << "the session ended before the router's timeout";
    EXPECT_EQ(notAnswering.count(), 1);
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(helper->isConnected());
    EXPECT_GT(ticks, endedAfter / 50 / 2) << "the GUI thread's events waited for the stopped router";
}

// A killed router closes its connections: the refresh after the kill fails at once and
// ends the session, once. The witness, a call to a peer that never answers, asked just
// before the kill and bounded as a refresh is, must still be waiting when the session has
// ended: a refresh asked after the kill could outlast its bound only after the witness.
TEST_F(LoginTest, AKilledRouterEndsTheSessionOnceByItsClosedConnection)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    QSignalSpy disconnected(helper.data(), &SessionHelper::disconnected);

    Ice::CommunicatorHolder silentSide(Ice::initialize());
    auto adapter = silentSide->createObjectAdapterWithEndpoints("Silent", "tcp -h 127.0.0.1");
    auto silent = std::make_shared<FakeRouter>();
    silent->setMode(FakeRouter::Mode::Silent);
    const auto silentPrx = adapter->add(silent, Ice::Identity{"silent", "test"});
    adapter->activate();
    // Going on whatever fails: its held calls are answered before its adapter goes.
    const std::shared_ptr<void> released(nullptr, [silent](void*) { silent->release(); });
    const auto peer = helper->communicator()
                          ->stringToProxy(silentPrx->ice_toString())
                          ->ice_router(nullptr)
                          ->ice_invocationTimeout(SessionPoller::refreshTimeoutMs);
    bool witnessWaited = false;
    std::future<void> witness;
    QObject::connect(helper.data(), &SessionHelper::disconnected,
                     [&] { witnessWaited = witness.wait_for(std::chrono::seconds(0)) == std::future_status::timeout; });

    witness = peer->ice_pingAsync();
    ASSERT_EQ(::kill(static_cast<pid_t>(server->routerProcessId()), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return disconnected.count() > 0; }, 60000)) << "wait: the session's end";
    EXPECT_TRUE(witnessWaited) << "the session ended only after a refresh could have outlasted its bound";
    // A second report would come from a later refresh, a second on.
    QTest::qWait(1500);
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(helper->isConnected());
}

// A server of its own: its master is stopped and killed.
struct PlatformDownOptions
{
    static void apply(CorvanelTest::LiveServerOptions&) {}
};

class PlatformDownLoginTest : public LiveLoginTest<false, PlatformDownOptions>
{};

// The master stopped for 10 s behind its running router (the router's refresh waits on
// it): the session is said not to answer within 5 s, holds, is said to answer once the
// master goes on, and its calls are served again.
TEST_F(PlatformDownLoginTest, AMasterStalledShorterThanTheSessionTimeoutCostsNoSession)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    QSignalSpy disconnected(helper.data(), &SessionHelper::disconnected);
    QSignalSpy notAnswering(helper.data(), &SessionHelper::notAnswering);
    QSignalSpy answering(helper.data(), &SessionHelper::answering);
    const auto master = pid_t(server->masterProcessId());
    ASSERT_GT(master, 0);
    ASSERT_EQ(::kill(master, SIGSTOP), 0);
    const std::shared_ptr<void> resumed(nullptr, [master](void*) { ::kill(master, SIGCONT); });
    ASSERT_TRUE(waitFor([&] { return allThreadsStopped(master); }, 10000)) << "wait: the master stopped";
    QElapsedTimer stopped;
    stopped.start();
    EXPECT_TRUE(waitFor([&] { return notAnswering.count() > 0; }, 5000)) << "wait: not answering, within 5 s";
    waitFor([&] { return disconnected.count() > 0 || stopped.elapsed() >= 10000; }, 11000);
    EXPECT_EQ(disconnected.count(), 0);
    ASSERT_EQ(::kill(master, SIGCONT), 0);
    EXPECT_TRUE(waitFor([&] { return answering.count() > 0; }, 15000)) << "wait: answering again";
    EXPECT_EQ(helper->notAnsweringSince(), 0);
    EXPECT_EQ(notAnswering.count(), 1);
    EXPECT_EQ(disconnected.count(), 0);
    EXPECT_TRUE(helper->isConnected());
    const auto own = sync(sync(helper->master()->getUserManagerAsync())->getUserAsync(helper->userId()));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->name, server->adminName());
}

// The master stops answering behind its running router, comes back, then is gone: the
// login ends at its time limit in a sentence while the thread serves its events, the next
// one gets in, and a master that is gone is told apart from a wrong password.
TEST_F(PlatformDownLoginTest, AStoppedMasterEndsTheLoginAtItsLimitAndAGoneOneIsNotAWrongPassword)
{
    auto factory = makeFactory();
    const auto master = pid_t(server->masterProcessId());
    ASSERT_GT(master, 0);
    ASSERT_EQ(::kill(master, SIGSTOP), 0);
    const std::shared_ptr<void> resumed(nullptr, [master](void*) { ::kill(master, SIGCONT); });
    ASSERT_TRUE(waitFor([&] { return allThreadsStopped(master); }, 10000)) << "wait: the master stopped";

    int served = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++served; });
    tick.start(100);
    QString error;
    QString details;
    EXPECT_FALSE(factory->connect(server->adminName(), server->adminPassword(), error, &target, &details));
    tick.stop();
    EXPECT_TRUE(error.startsWith(QStringLiteral("The platform at 127.0.0.1:%1 does not answer: the login had no "
                                                "answer within 30 s.")
                                     .arg(routerPort())))
        << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("password"))) << error.toStdString();
    EXPECT_GT(served, 10) << "the thread's events waited for the login";
    EXPECT_TRUE(factory->recentServers().isEmpty());

    ASSERT_EQ(::kill(master, SIGCONT), 0);
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    EXPECT_TRUE(helper) << error.toStdString();
    helper.reset();

    ASSERT_EQ(::kill(master, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return server->masterProcessId() == 0; }, 10000)) << "wait: the killed master's end";
    const QString down = QStringLiteral("The router at 127.0.0.1:%1 answers, but the server's platform is not "
                                        "running or not answering: try again later or ask its administrator.")
                             .arg(routerPort());
    for (const QString& password : {server->adminPassword(), QStringLiteral("wrong-password")}) {
        error.clear();
        details.clear();
        EXPECT_FALSE(factory->connect(server->adminName(), password, error, &target, &details));
        EXPECT_EQ(error.toStdString(), down.toStdString());
        EXPECT_EQ(details.toStdString(), "internal server error");
    }
}

// The router speaks only TLS, with a certificate for 127.0.0.1 from a throwaway CA; the
// client trusts the CA named by its configuration file.
class TlsLoginTest : public LiveLoginTest<true>
{
protected:
    void SetUp() override
    {
        LiveLoginTest::SetUp();
        if (HasFatalFailure())
            return;
        QFile::remove(caFile());
    }
};

TEST_F(TlsLoginTest, LoginOverTlsVerifiesTheCertificateAndItsName)
{
    ASSERT_TRUE(QFile::copy(QDir(server->directory()).filePath(QStringLiteral("ca.pem")), caFile()));
    SessionHelperFactory factory(store);
    factory.setRouterHost(QStringLiteral("127.0.0.1"));
    factory.setRouterPort(routerPort());
    QString error;
    auto helper = factory.connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    auto info = helper->session()->ice_getConnection()->getInfo();
    while (info && !std::dynamic_pointer_cast<IceSSL::ConnectionInfo>(info))
        info = info->underlying;
    auto ssl = std::dynamic_pointer_cast<IceSSL::ConnectionInfo>(info);
    ASSERT_TRUE(ssl);
    EXPECT_TRUE(ssl->verified);
    EXPECT_EQ(helper->transport(), QStringLiteral("ssl"));
    EXPECT_TRUE(helper->isSecure());
    EXPECT_EQ(sync(sync(helper->master()->getUserManagerAsync())->getUserAsync(helper->userId()))->name,
              server->adminName());
    EXPECT_EQ(factory.recentServers(), QStringList{QStringLiteral("127.0.0.1:%1").arg(routerPort())});
}

// Each refusal is told in one plain sentence (the server, why, what to do); the
// exception's text comes only as the details, and in the log.
TEST_F(TlsLoginTest, AnUntrustedCertificateOrAnotherNameGetsNoSession)
{
    QString caError;
    struct Case
    {
        const char* what;
        QString host;
        bool otherCa;
        QString why;
    } cases[] = {
        {"a certificate that names another host", QStringLiteral("localhost"), false,
         QStringLiteral("its certificate was made for another name or address")},
        {"a certificate from an untrusted CA", QStringLiteral("127.0.0.1"), true,
         QStringLiteral("its certificate was not issued by an authority this computer trusts")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(caFile());
        if (c.otherCa)
            ASSERT_TRUE(makeUnrelatedCa(&caError)) << caError.toStdString();
        else
            ASSERT_TRUE(QFile::copy(QDir(server->directory()).filePath(QStringLiteral("ca.pem")), caFile()));
        SessionHelperFactory factory(store);
        factory.setRouterHost(c.host);
        factory.setRouterPort(routerPort());
        QString error;
        QString details;
        MessageCapture log;
        EXPECT_FALSE(factory.connect(server->adminName(), server->adminPassword(), error, &target, &details));
        const QString refusal = QStringLiteral("The server %1:%2 cannot be trusted: %3, so no connection was made. If "
                                               "the server was set up again, get its current CA certificate from its "
                                               "administrator, make this computer trust it, and connect again.")
                                    .arg(c.host)
                                    .arg(routerPort())
                                    .arg(c.why);
        if (!c.otherCa) {
            EXPECT_EQ(error, refusal);
        } else {
            // An unknown authority: which one signed, its fingerprint, and the two ways to
            // trust it. Nothing was trusted meanwhile: no server was recorded.
            QFile pem(QDir(server->directory()).filePath(QStringLiteral("ca.pem")));
            ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
            const QSslCertificate ca(&pem, QSsl::Pem);
            const QString fingerprint = QString::fromLatin1(ca.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
            EXPECT_EQ(error,
                      refusal
                          + QStringLiteral(" Its certificate was signed by \u201c%1\u201d (SHA-256 "
                                           "fingerprint of that authority's certificate: %2). If you know "
                                           "that authority and trust it, make this computer trust it too: "
                                           "copy its CA certificate (a .crt file) into "
                                           "/usr/local/share/ca-certificates/ and %3, or start the program with "
                                           "SSL_CERT_FILE naming that certificate; then connect again.")
                                .arg(ca.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")), fingerprint,
                                     Strovex::caTrustCommand(
                                         ::geteuid() == 0,
                                         !QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty())));
        }
        EXPECT_TRUE(details.contains(QLatin1String("SecurityException"))) << details.toStdString();
        // The log line is the sentence; Ice's type and text stay in the details.
        const QStringList critical = log.texts(QtCriticalMsg);
        EXPECT_EQ(critical, QStringList{QStringLiteral("Could not log in: ") + error});
        EXPECT_TRUE(factory.recentServers().isEmpty());
        EXPECT_FALSE(error.contains(server->adminPassword())) << error.toStdString();
    }
}

// With a kept certificate folder, a restarted server keeps its CA: a client that trusts
// it logs in to the new server. The folder and the keys are the user's alone.
TEST_F(TlsLoginTest, AKeptCertificateFolderIsTrustedAcrossRestarts)
{
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    CorvanelTest::LiveServerOptions options;
    options.tls = true;
    options.certificateDirectory = state.filePath(QStringLiteral("demo-tls"));
    options.routerProperties.insert(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("Glacier2"));
    QByteArray firstCa;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CorvanelTest::LiveServer kept(options);
        QString error;
        ASSERT_TRUE(kept.start(&error)) << error.toStdString();
        EXPECT_EQ(kept.certificatePath(), options.certificateDirectory);
        QFile ca(QDir(options.certificateDirectory).filePath(QStringLiteral("ca.pem")));
        ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
        const QByteArray caBytes = ca.readAll();
        if (run == 0) {
            firstCa = caBytes;
            QFile::remove(caFile());
            ASSERT_TRUE(QFile::copy(ca.fileName(), caFile())); // the client trusts the first run's CA
        } else {
            EXPECT_EQ(caBytes, firstCa) << "the CA is reused";
        }
        const auto mode = [](const QString& path) {
            struct stat info = {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
        };
        EXPECT_EQ(mode(options.certificateDirectory), 0700);
        for (const char* key : {"ca.key", "router.key", "master.key", "node.key"})
            EXPECT_EQ(mode(QDir(options.certificateDirectory).filePath(QString::fromLatin1(key))), 0600) << key;
        const QString endpoints = kept.routerClientEndpoints();
        SessionHelperFactory factory(store);
        factory.setRouterHost(QStringLiteral("127.0.0.1"));
        factory.setRouterPort(
            endpoints.mid(endpoints.indexOf(QStringLiteral("-p ")) + 3).section(QLatin1Char(' '), 0, 0).toInt());
        auto helper = factory.connect(kept.adminName(), kept.adminPassword(), error, &target);
        EXPECT_TRUE(helper) << error.toStdString();
    }
}

// The advice on an untrusted server says the trust command as the user can run it: sudo
// only where sudo is installed, plain for root.
TEST(CaTrustCommand, SaysSudoOnlyWhereSudoIsInstalled)
{
    EXPECT_EQ(Strovex::caTrustCommand(true, true), QStringLiteral("run \u201cupdate-ca-certificates\u201d"));
    EXPECT_EQ(Strovex::caTrustCommand(true, false), QStringLiteral("run \u201cupdate-ca-certificates\u201d"));
    EXPECT_EQ(Strovex::caTrustCommand(false, true), QStringLiteral("run \u201csudo update-ca-certificates\u201d"));
    EXPECT_EQ(Strovex::caTrustCommand(false, false), QStringLiteral("run \u201cupdate-ca-certificates\u201d as root"));
}
