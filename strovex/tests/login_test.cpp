// Login through a live glacier2router + master: errors, aborts, history, session loss.

#include "strovex/credentialstore.h"
#include "strovex/sessionhelper.h"
#include "strovex/sessionhelperfactory.h"
#include "strovex/master.h"
#include "strovex/sessionManager.h"
#include "strovex/usermanager.h"

#include "rimefold/sync.h"
#include "testsupport/liveserver.h"

#include <Glacier2/Glacier2.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace Strovex;

namespace {

// What the main window does with dispatched Ice work.
class DispatchTarget : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() == DispatchEvent::EventType) {
            static_cast<DispatchEvent*>(event)->call();
            return true;
        }
        return QObject::event(event);
    }
};

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when `server` goes
}

class LoginTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        settingsDir = new QTemporaryDir;
        QCoreApplication::setOrganizationName(QStringLiteral("corvanel-login-test"));
        QCoreApplication::setApplicationName(QStringLiteral("login-test"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
        CorvanelTest::LiveServerOptions options;
        // The login names the router "Glacier2/router".
        options.routerProperties.insert(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("Glacier2"));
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
    }

    // A factory for the live router, plain TCP allowed (the fixture's router has no TLS).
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
    static QByteArray settingsFileContents()
    {
        QSettings settings;
        settings.sync();
        QFile file(settings.fileName());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    static QTemporaryDir* settingsDir;
    static CorvanelTest::LiveServer* server;
    static bool started;
    static QString startError;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    DispatchTarget target;
};

QTemporaryDir* LoginTest::settingsDir = nullptr;
CorvanelTest::LiveServer* LoginTest::server = nullptr;
bool LoginTest::started = false;
QString LoginTest::startError;

} // namespace

TEST(ServerKey, DefaultPortIsLeftOutAndIpv6HostsAreBracketed)
{
    const struct
    {
        const char* host;
        int port;
        const char* key;
    } cases[] = {
        {"master", 4063, "master"},
        {"master", 4064, "master:4064"},
        {"10.0.0.1", 4063, "10.0.0.1"},
        {"::1", 4064, "[::1]:4064"},
        {"fe80::2", 4063, "[fe80::2]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionHelperFactory::serverKey(QString::fromLatin1(c.host), c.port),
                  QString::fromLatin1(c.key));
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

TEST_F(LoginTest, LoginFetchesUserAndEveryRequestCarriesTheSessionId)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(helper->isConnected());
    EXPECT_EQ(helper->communicator()->getProperties()->getProperty("Ice.Default.Router"),
              QStringLiteral("Glacier2/router:ssl -h 127.0.0.1 -p %1 -t 10000:tcp -h 127.0.0.1 -p %1 -t 10000")
                  .arg(routerPort()).toStdString());
    EXPECT_EQ(helper->communicator()->getImplicitContext()->get("auth"),
              helper->session()->ice_getIdentity().name);
    ASSERT_TRUE(helper->user());
    EXPECT_EQ(helper->user()->name, server->adminName());
    EXPECT_EQ(helper->userName(), server->adminName());
    EXPECT_NE(helper->userId(), 0);
    // The master only answers requests with the session's id.
    auto master = helper->master();
    auto userManager = sync(master->getUserManagerAsync());
    ASSERT_TRUE(userManager);
    EXPECT_EQ(sync(userManager->getUserAsync(helper->userId()))->name, server->adminName());
    // The server knows the caller by "auth": with it the own session is found, without a
    // valid one a client gets nothing.
    auto sessions = sync(master->getSessionManagerAsync());
    const std::string id = helper->session()->ice_getIdentity().name;
    EXPECT_TRUE(sync(sessions->getSessionAsync(id)));
    EXPECT_FALSE(sync(sessions->getSessionAsync(id, Ice::Context{{"auth", "not-a-session"}})));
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
        auto factory = makeFactory();
        factory->setRouterPort(closedPort());
        QString error;
        EXPECT_FALSE(factory->connect(QStringLiteral("admin"), QStringLiteral("x"), error, &target));
        EXPECT_EQ(error, QStringLiteral("Connection refused"));
        EXPECT_TRUE(factory->recentServers().isEmpty());
    }
    auto factory = makeFactory();
    factory->setStorePassword(true);
    QString error;
    EXPECT_FALSE(factory->connect(server->adminName(), QStringLiteral("wrong-password"), error, &target));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Permission denied: "))) << error.toStdString();
    EXPECT_GT(error.size(), QStringLiteral("Permission denied: ").size());
    EXPECT_TRUE(factory->recentServers().isEmpty());
    EXPECT_EQ(store->size(), 0);
    EXPECT_FALSE(settingsFileContents().contains("wrong-password"));

    // The factory is idle again: the next attempt goes through.
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    EXPECT_TRUE(helper) << error.toStdString();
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

TEST_F(LoginTest, PlainTcpIsNotUsedUnlessAllowed)
{
    auto factory = makeFactory();
    factory->setAllowInsecureTcp(false);
    QString error;
    EXPECT_FALSE(factory->connect(server->adminName(), server->adminPassword(), error, &target));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(factory->recentServers().isEmpty());
}

// Last: it kills the router.
TEST_F(LoginTest, ZKilledRouterEndsTheSessionOnceWhileEventsKeepFlowing)
{
    auto factory = makeFactory();
    QString error;
    auto helper = factory->connect(server->adminName(), server->adminPassword(), error, &target);
    ASSERT_TRUE(helper) << error.toStdString();
    QSignalSpy disconnected(helper.data(), &SessionHelper::disconnected);

    QElapsedTimer sinceTick;
    qint64 worst = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worst = std::max(worst, sinceTick.restart());
    });
    sinceTick.start();
    ticker.start();
    QElapsedTimer lost;
    lost.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(server->routerProcessId()), SIGKILL), 0);
    EXPECT_TRUE(waitFor([&] { return disconnected.count() > 0; }, 10000));
    const qint64 took = lost.elapsed();
    // Let a second report show up if there were one.
    waitFor([] { return false; }, 300);
    ticker.stop();
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(helper->isConnected());
    std::printf("[ figures ] disconnected %lld ms after the router died; worst event gap %lld ms\n",
                static_cast<long long>(took), static_cast<long long>(worst));
    EXPECT_LT(worst, 2000); // generous: the GUI thread never stalls on the lost router
}
