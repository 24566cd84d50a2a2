// The master program behind the real glacier2router: logins, sessions, their ends, and
// the refusals a client meets when it reaches for what is not its own.
#include "testsupport/liveclient.h"

#include "strovex/runtime/strovexconstants.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <future>
#include <vector>

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using LiveTest::Client;
using LiveTest::waitFor;

namespace {

class LiveMasterTest : public LiveTest::LiveSuite<LiveMasterTest>
{
protected:
    // A new enabled user made by the administrator, holding exactly `ownRights` on its
    // own record (instead of the defaults, whose "strovex.user" implies all of
    // "strovex.user.*").
    long long addUser(const QString& name, const QStringList& ownRights = {})
    {
        auto user = std::make_shared<Strovex::User>();
        user->name = name;
        user->isEnabled = true;
        const long long id = admin->userManager()->addUser(user, password(name));
        EXPECT_GT(id, 0) << name.toStdString();
        grant(userTarget(id), userTarget(id), ownRights + QStringList{Strovex::rightApiKeyAdd});
        return id;
    }

    static QString password(const QString& name) { return QStringLiteral("pw-%1-7c1e").arg(name); }
    static QString userTarget(long long id) { return QStringLiteral("u.%1").arg(id); }

    void grant(const QString& target, const QString& subject, const QStringList& rights)
    {
        QList<long long> ids;
        for (const QString& right : rights)
            ids << rightId(right);
        ASSERT_TRUE(admin->aclManager()->setACL(target, subject, ids, 1));
    }

    std::unique_ptr<Client> login(const QString& name)
    {
        return std::make_unique<Client>(*server, name, password(name));
    }

    static QList<std::string> sessionIds(const Strovex::SessionList& sessions)
    {
        QList<std::string> ids;
        for (const auto& session : sessions)
            ids << session->ice_getIdentity().name;
        return ids;
    }
};

TEST_F(LiveMasterTest, TwoLoginsOfOneUserGiveTwoSessions)
{
    const long long id = addUser(QStringLiteral("twice"));
    const auto first = login(QStringLiteral("twice"));
    const auto second = login(QStringLiteral("twice"));
    EXPECT_NE(first->sessionId(), second->sessionId());

    const auto listed = sessionIds(admin->sessionManager()->getSessions());
    EXPECT_TRUE(listed.contains(first->sessionId()));
    EXPECT_TRUE(listed.contains(second->sessionId()));

    const Strovex::SessionInfo info = first->session()->getInfo();
    EXPECT_EQ(info.userId, id);
    EXPECT_EQ(info.remoteAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(info.localAddress, QStringLiteral("127.0.0.1"));
    EXPECT_GT(info.creationTime, 0);
    EXPECT_EQ(first->master()->ice_getIdentity().name, "master");
    EXPECT_EQ(first->master()->getName(), QStringLiteral("Master"));
}

TEST_F(LiveMasterTest, DisconnectUserFromOneSessionEndsTheOthers)
{
    const long long id = addUser(QStringLiteral("kicker"), {Strovex::rightUserDisconnect});
    const auto mine = login(QStringLiteral("kicker"));
    const auto other = login(QStringLiteral("kicker"));
    const auto third = login(QStringLiteral("kicker"));

    mine->sessionManager()->disconnectUser(id);

    EXPECT_TRUE(waitFor([&] { return !other->alive() && !third->alive(); }));
    EXPECT_TRUE(mine->alive());
    EXPECT_FALSE(sessionIds(admin->sessionManager()->getSessions()).contains(other->sessionId()));
}

TEST_F(LiveMasterTest, DisconnectUserWithoutTheRightEndsNothing)
{
    const long long target = addUser(QStringLiteral("victim"));
    addUser(QStringLiteral("nobody"));
    const auto victim = login(QStringLiteral("victim"));
    const auto nobody = login(QStringLiteral("nobody"));

    nobody->sessionManager()->disconnectUser(target);
    // An unauthenticated call (no "auth") is refused as well.
    nobody->sessionManager()->ice_context({})->disconnectUser(target);

    EXPECT_TRUE(victim->alive());
}

TEST_F(LiveMasterTest, DeletingAUserEndsAllItsSessionsApiKeysIncluded)
{
    const long long id = addUser(QStringLiteral("doomed"));
    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = id;
    key->description = QStringLiteral("live test key");
    const long long keyId = admin->userManager()->addApiKey(key);
    ASSERT_GT(keyId, 0);
    const QString keyText = admin->userManager()->getApiKey(keyId)->key;

    const auto first = login(QStringLiteral("doomed"));
    const auto second = login(QStringLiteral("doomed"));
    const auto byKey = std::make_unique<Client>(*server, keyText, QString(), true);
    ASSERT_TRUE(byKey->alive());
    EXPECT_EQ(byKey->session()->getInfo().userId, id);

    ASSERT_TRUE(admin->userManager()->deleteUser(id));

    EXPECT_TRUE(waitFor([&] { return !first->alive() && !second->alive() && !byKey->alive(); }));
    EXPECT_TRUE(admin->alive());
}

TEST_F(LiveMasterTest, DisablingAUserEndsAllItsSessionsAndRefusesNewOnes)
{
    const long long id = addUser(QStringLiteral("paused"));
    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = id;
    const long long keyId = admin->userManager()->addApiKey(key);
    ASSERT_GT(keyId, 0);
    const QString keyText = admin->userManager()->getApiKey(keyId)->key;
    const auto byPassword = login(QStringLiteral("paused"));
    const auto byKey = std::make_unique<Client>(*server, keyText, QString(), true);

    auto user = admin->userManager()->getUser(id);
    user->isEnabled = false;
    ASSERT_TRUE(admin->userManager()->updateUser(user, QString()));

    EXPECT_TRUE(waitFor([&] { return !byPassword->alive() && !byKey->alive(); }));
    EXPECT_THROW(login(QStringLiteral("paused")), Glacier2::PermissionDeniedException);
}

TEST_F(LiveMasterTest, DeletingAnApiKeyEndsItsSessionsOnly)
{
    const long long id = addUser(QStringLiteral("keyholder"));
    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = id;
    const long long keyId = admin->userManager()->addApiKey(key);
    const QString keyText = admin->userManager()->getApiKey(keyId)->key;
    const auto first = std::make_unique<Client>(*server, keyText, QString(), true);
    const auto second = std::make_unique<Client>(*server, keyText, QString(), true);
    const auto byPassword = login(QStringLiteral("keyholder"));

    ASSERT_TRUE(admin->userManager()->deleteApiKey(keyId));

    EXPECT_TRUE(waitFor([&] { return !first->alive() && !second->alive(); }));
    EXPECT_TRUE(byPassword->alive());
}

TEST_F(LiveMasterTest, GetSessionNeedsItsRight)
{
    const long long id = addUser(QStringLiteral("curious"));
    const auto curious = login(QStringLiteral("curious"));

    EXPECT_EQ(curious->sessionManager()->getSession(admin->sessionId()), nullptr);
    EXPECT_TRUE(curious->sessionManager()->getSessions().isEmpty());
    const auto seen = admin->sessionManager()->getSession(curious->sessionId());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->ice_getIdentity().name, curious->sessionId());
    EXPECT_EQ(admin->sessionManager()->getSession("no-such-session"), nullptr);

    grant(userTarget(id), userTarget(id), {Strovex::rightUserSession});
    EXPECT_NE(curious->sessionManager()->getSession(admin->sessionId()), nullptr);
    EXPECT_FALSE(curious->sessionManager()->getSessions().isEmpty());
}

TEST_F(LiveMasterTest, ANewGroupGetsItsCreatorsDefaultAcl)
{
    const long long id = addUser(QStringLiteral("founder"), {Strovex::rightGroupAdd});
    const auto founder = login(QStringLiteral("founder"));
    auto group = std::make_shared<Strovex::Group>();
    group->name = QStringLiteral("founded");

    const long long groupId = founder->userManager()->addGroup(group);
    ASSERT_GT(groupId, 0);

    const Strovex::AccessControlList acl = admin->aclManager()->getACL(QStringLiteral("g.%1").arg(groupId),
                                                                       userTarget(id));
    EXPECT_EQ(acl.rights, QList<long long>{rightId(Strovex::rightManageTarget)});
}

// A client that copies another session's id into "auth" is still itself (the forged
// connection context is the isolation test's).
TEST_F(LiveMasterTest, ForgedAuthIsRefused)
{
    const long long forgerId = addUser(QStringLiteral("forger"));
    const auto forger = login(QStringLiteral("forger"));
    const long long victim = addUser(QStringLiteral("forged"));
    const auto victimSession = login(QStringLiteral("forged"));

    Ice::Context stolen = forger->context();
    stolen["auth"] = admin->sessionId();
    const auto sessions = forger->master()->getSessionManager()->ice_context(stolen);
    const auto users = forger->master()->getUserManager()->ice_context(stolen);

    EXPECT_TRUE(sessions->getSessions().isEmpty());
    EXPECT_EQ(sessions->getSession(victimSession->sessionId()), nullptr);
    sessions->disconnectUser(victim);
    // The router keeps the client's "auth" to itself: the request is the forger's own.
    EXPECT_EQ(forger->session()->ice_context(stolen)->getInfo().userId, forgerId);
    auto user = std::make_shared<Strovex::User>();
    user->name = QStringLiteral("planted");
    EXPECT_EQ(users->addUser(user, QStringLiteral("pw")), 0);
    EXPECT_TRUE(victimSession->alive());
    // The real owner of the id still gets everything.
    EXPECT_FALSE(admin->sessionManager()->getSessions().isEmpty());
}

TEST_F(LiveMasterTest, AClientCannotEndAnotherSession)
{
    addUser(QStringLiteral("ender"));
    addUser(QStringLiteral("ended"));
    const auto ender = login(QStringLiteral("ender"));
    const auto ended = login(QStringLiteral("ended"));

    const auto target = ender->routed(ended->session()->ice_toString());
    Ice::checkedCast<Glacier2::SessionPrx>(target)->destroy();

    EXPECT_TRUE(ended->alive());
    EXPECT_TRUE(waitFor([&] {
        return server->masterOutput().contains(
            QStringLiteral("Refused to end session %1").arg(QString::fromStdString(ended->sessionId())));
    }));
    EXPECT_TRUE(sessionIds(admin->sessionManager()->getSessions()).contains(ended->sessionId()));
}

TEST_F(LiveMasterTest, CreateThroughTheRouterIsRefused)
{
    addUser(QStringLiteral("intruder"));
    {
        const auto intruder = login(QStringLiteral("intruder"));
        // The public session manager serves clients, but creates no session for them.
        EXPECT_THROW(intruder->sessionManager()->create("admin", nullptr), Glacier2::CannotCreateSessionException);
        // The verifier is not on the public adapter: no password oracle there.
        const auto publicVerifier = intruder->master()->getAuthManager()->ice_context(intruder->context());
        std::string reason;
        EXPECT_THROW(publicVerifier->checkPermissions("admin", "guess", reason), Ice::ObjectNotExistException);
        EXPECT_TRUE(intruder->alive());
    }
    // The router-facing adapter is out of the clients' reach, however it is named: the
    // router drops a client that tries.
    const QString port = QString::number(server->masterRouterPort());
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("127.1")}) {
        for (const QString& object : {QStringLiteral("SessionManager"), QStringLiteral("PermissionsVerifier")}) {
            SCOPED_TRACE((object + QLatin1Char('@') + host).toStdString());
            const auto intruder = login(QStringLiteral("intruder"));
            const auto proxy = intruder->routed(
                QStringLiteral("%1:tcp -h %2 -p %3").arg(object, host, port).toStdString());
            if (object == QLatin1String("SessionManager")) {
                EXPECT_THROW(Ice::uncheckedCast<Glacier2::SessionManagerPrx>(proxy)->create("admin", nullptr),
                             Ice::Exception);
            } else {
                std::string reason;
                EXPECT_THROW(Ice::uncheckedCast<Glacier2::PermissionsVerifierPrx>(proxy)->checkPermissions(
                                 "admin", "guess", reason),
                             Ice::Exception);
            }
        }
    }
    EXPECT_TRUE(admin->alive());
    // No session for the administrator was made on the way: his own is the only one.
    // (The sessions of earlier tests end asynchronously: wait for them.)
    const long long adminId = admin->session()->getInfo().userId;
    const auto adminSessions = [&] {
        int count = 0;
        for (const auto& session : admin->sessionManager()->getSessions()) {
            try {
                count += session->getInfo().userId == adminId ? 1 : 0;
            } catch (const Ice::ObjectNotExistException&) {
                // Ended meanwhile.
            }
        }
        return count;
    };
    EXPECT_TRUE(waitFor([&] { return adminSessions() == 1; })) << adminSessions();
}

// A local process that bypasses the router reaches none of the master's adapters without
// the router's key: it cannot act as a logged-in client by writing the router's connection
// entries, nor make a session without a password, nor test passwords, whatever key of the
// platform it holds otherwise. Clients through the router are served as before.
TEST_F(LiveMasterTest, WithoutTheRoutersKeyALocalProcessIsRefusedAtTheHandshake)
{
    // What `ss -tn` shows of the administrator's connection to the router.
    int adminPort = 0;
    for (auto info = admin->router()->ice_getConnection()->getInfo(); info; info = info->underlying) {
        if (const auto ip = std::dynamic_pointer_cast<Ice::IPConnectionInfo>(info))
            adminPort = ip->localPort;
    }
    ASSERT_GT(adminPort, 0);
    const Ice::Context forged{{"_con.remoteAddress", "127.0.0.1"}, {"_con.remotePort", std::to_string(adminPort)}};
    const auto portOf = [](const QString& endpoints) {
        return QRegularExpression(QStringLiteral("-p (\\d+)")).match(endpoints).captured(1).toStdString();
    };
    const std::string publicPort = portOf(server->masterEndpoints());
    const std::string routerPort = std::to_string(server->masterRouterPort());

    const struct
    {
        const char* who;
        const char* transport;
        const char* key; // nullptr: no IceSSL; "": TLS without a certificate
    } intruders[] = {
        {"plain TCP", "tcp", nullptr},
        {"TLS without a certificate", "ssl", ""},
        {"a node's certificate", "ssl", "node"},
        {"the master's own certificate", "ssl", "master"},
    };
    for (const auto& intruder : intruders) {
        SCOPED_TRACE(intruder.who);
        Ice::InitializationData data;
        data.properties = Ice::createProperties();
        data.properties->setProperty("Ice.Override.Timeout", "10000");
        // Plain TCP to a TLS port waits for a validation that never comes: each refusal
        // ends at this bound instead.
        data.properties->setProperty("Ice.Override.ConnectTimeout", "2000");
        data.properties->setProperty("Ice.RetryIntervals", "-1");
        data.properties->setProperty("Ice.Warn.Connections", "0");
        if (intruder.key) {
            data.properties->setProperty("Ice.Plugin.IceSSL", "IceSSL:createIceSSL");
            data.properties->setProperty("IceSSL.DefaultDir", server->certificatePath().toStdString());
            data.properties->setProperty("IceSSL.CAs", "ca.pem");
            data.properties->setProperty("IceSSL.VerifyPeer", "0");
            if (*intruder.key) {
                data.properties->setProperty("IceSSL.CertFile", std::string(intruder.key) + ".pem");
                data.properties->setProperty("IceSSL.KeyFile", std::string(intruder.key) + ".key");
            }
        }
        const auto communicator = Ice::initialize(data);
        const auto at = [&](const char* object, const std::string& port) {
            return communicator->stringToProxy(std::string(object) + ":" + intruder.transport + " -h 127.0.0.1 -p "
                                               + port);
        };
        // The administrator's session, named by the router's entries on the public port.
        const auto users = Ice::uncheckedCast<Strovex::UserManagerPrx>(at("userManager", publicPort))->ice_context(forged);
        auto planted = std::make_shared<Strovex::User>();
        planted->name = QStringLiteral("planted");
        planted->isEnabled = true;
        EXPECT_THROW(users->addUser(planted, QStringLiteral("pw-planted")), Ice::LocalException);
        // A session for any name, without a password.
        const auto sessions = Ice::uncheckedCast<Glacier2::SessionManagerPrx>(at("SessionManager", routerPort));
        EXPECT_THROW(sessions->ice_context(forged)->create(server->adminName().toStdString(), nullptr),
                     Ice::LocalException);
        // A password oracle: not even the right password gets an answer.
        const auto verifier = Ice::uncheckedCast<Glacier2::PermissionsVerifierPrx>(at("PermissionsVerifier", routerPort));
        std::string reason;
        EXPECT_THROW(verifier->ice_context(forged)->checkPermissions(server->adminName().toStdString(),
                                                                     server->adminPassword().toStdString(), reason),
                     Ice::LocalException);
        communicator->destroy();
    }

    for (const long long id : admin->userManager()->getUsers())
        EXPECT_NE(admin->userManager()->getUser(id)->name, QStringLiteral("planted"));
    // Through the router all still works: the administrator's session, and a new login.
    EXPECT_TRUE(admin->alive());
    addUser(QStringLiteral("afterintruders"));
    const auto client = login(QStringLiteral("afterintruders"));
    EXPECT_TRUE(client->alive());
    const long long adminId = admin->session()->getInfo().userId;
    int adminSessions = 0;
    for (const auto& session : admin->sessionManager()->getSessions()) {
        try {
            adminSessions += session->getInfo().userId == adminId ? 1 : 0;
        } catch (const Ice::ObjectNotExistException&) {
            // Another test's, ended meanwhile.
        }
    }
    EXPECT_EQ(adminSessions, 1);
}

// The shipped router closes a connection that never logs in within seconds (its ACM),
// instead of holding it, a file descriptor and its memory until the session timeout.
TEST_F(LiveMasterTest, AnIdleConnectionThatNeverLogsInIsClosedWithinSeconds)
{
    const QRegularExpression portOption(QStringLiteral("-p (\\d+)"));
    const auto match = portOption.match(server->routerClientEndpoints());
    ASSERT_TRUE(match.hasMatch()) << server->routerClientEndpoints().toStdString();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(match.captured(1).toUInt()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The router's connection validation comes first; then nothing until it closes. The
    // session timeout (30 s) would hold it past this bound.
    constexpr int boundMs = 25000;
    QDeadlineTimer deadline(boundMs);
    bool closed = false;
    while (!closed && !deadline.hasExpired()) {
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, int(qBound<qint64>(1, deadline.remainingTime(), 500))) > 0) {
            char buffer[64];
            closed = ::read(fd, buffer, sizeof buffer) <= 0;
        }
    }
    ::close(fd);
    EXPECT_TRUE(closed) << "the router still held an idle connection after " << boundMs << " ms";
    EXPECT_TRUE(admin->alive());
}

TEST_F(LiveMasterTest, WrongPasswordsAndUnknownUsersAreRefused)
{
    addUser(QStringLiteral("known"));
    EXPECT_THROW(Client(*server, QStringLiteral("known"), QStringLiteral("wrong")), Glacier2::PermissionDeniedException);
    EXPECT_THROW(Client(*server, QStringLiteral("unknown"), QStringLiteral("pw")), Glacier2::PermissionDeniedException);
    EXPECT_THROW(Client(*server, QStringLiteral("00000000-0000-0000-0000-000000000000"), QString(), true),
                 Glacier2::PermissionDeniedException);
}

// Logins of every kind through the router, with the master logging at debug level; at
// the end, no password or key that was used may appear in what the router, the master or
// this process wrote.
class LiveLoginSecretsTest : public ::testing::Test
{
protected:
    static void captureMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        captured += QStringLiteral("%1: %2\n")
                        .arg(QString::fromLatin1(context.category ? context.category : ""), message);
    }

    static QString captured;
};

QString LiveLoginSecretsTest::captured;

TEST_F(LiveLoginSecretsTest, DisabledUsersAreRefusedKeysLogInAndNoSecretIsLogged)
{
    CorvanelTest::LiveServerOptions options;
    options.masterEnvironment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const auto previous = qInstallMessageHandler(&LiveLoginSecretsTest::captureMessage);
    QStringList secrets{server.adminPassword()};
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        auto addUser = [&](const QString& name, const QString& password) {
            auto user = std::make_shared<Strovex::User>();
            user->name = name;
            user->isEnabled = true;
            const long long id = admin.userManager()->addUser(user, password);
            EXPECT_GT(id, 0);
            secrets << password;
            return id;
        };
        auto addKey = [&](long long owner) {
            auto key = std::make_shared<Strovex::ApiKey>();
            key->userId = owner;
            const long long id = admin.userManager()->addApiKey(key);
            EXPECT_GT(id, 0);
            const QString text = admin.userManager()->getApiKey(id)->key;
            secrets << text;
            return text;
        };

        // A disabled user is refused; only the right password learns why, a wrong one is
        // told what an unknown name is told.
        const QString sleeperPassword = QStringLiteral("Zq7-sleeper-secret-41");
        const long long sleeper = addUser(QStringLiteral("sleeper"), sleeperPassword);
        auto record = admin.userManager()->getUser(sleeper);
        record->isEnabled = false;
        ASSERT_TRUE(admin.userManager()->updateUser(record, QString()));
        const struct
        {
            const char* what;
            QString login;
            QString password;
            const char* reason;
        } attempts[] = {
            {"right password", QStringLiteral("sleeper"), sleeperPassword, "User sleeper is disabled"},
            {"wrong password", QStringLiteral("sleeper"), QStringLiteral("Zq7-not-it-88"),
             "Unable to authenticate user sleeper"},
            {"unknown name", QStringLiteral("sleeperx"), QStringLiteral("Zq7-not-it-88"),
             "Unable to authenticate user sleeperx"},
        };
        for (const auto& attempt : attempts) {
            SCOPED_TRACE(attempt.what);
            secrets << attempt.password;
            try {
                Client(server, attempt.login, attempt.password);
                ADD_FAILURE() << "a disabled or unknown user got a session";
            } catch (const Glacier2::PermissionDeniedException& e) {
                EXPECT_EQ(e.reason, attempt.reason);
            }
        }

        // An API key logs in as its owner whatever the password; a wrong key does not.
        const QString keeperPassword = QStringLiteral("Zq7-keeper-secret-93");
        const long long keeper = addUser(QStringLiteral("keeper"), keeperPassword);
        const QString key = addKey(keeper);
        for (const QString& password : {QString(), QStringLiteral("Zq7-ignored-password-17")}) {
            secrets << password;
            const Client byKey(server, key, password, true);
            EXPECT_EQ(byKey.session()->getInfo().userId, keeper);
        }
        const Client byPassword(server, QStringLiteral("keeper"), keeperPassword);
        EXPECT_EQ(byPassword.session()->getInfo().userId, keeper);
        // A key of a disabled owner is refused as the owner.
        const QString sleepersKey = addKey(sleeper);
        EXPECT_THROW(Client(server, sleepersKey, QString(), true), Glacier2::PermissionDeniedException);
        const QString unknownKey = QStringLiteral("5f0c2a7e-0000-4000-8000-0123456789ab");
        secrets << unknownKey;
        EXPECT_THROW(Client(server, unknownKey, QString(), true), Glacier2::PermissionDeniedException);
        // A wrong password of a known user, a key sent as a user name.
        secrets << QStringLiteral("Zq7-wrong-keeper-55");
        EXPECT_THROW(Client(server, QStringLiteral("keeper"), QStringLiteral("Zq7-wrong-keeper-55")),
                     Glacier2::PermissionDeniedException);
        EXPECT_THROW(Client(server, key, keeperPassword), Glacier2::PermissionDeniedException);
    }
    qInstallMessageHandler(previous);
    const QString masterLog = server.masterOutput();
    const QString routerLog = server.routerOutput();
    server.stop();
    const QString all = masterLog + server.masterOutput() + routerLog + server.routerOutput() + captured;
    // The master did log these logins: an empty log would prove nothing.
    EXPECT_TRUE(all.contains(QLatin1String("User sleeper is disabled"))) << all.toStdString();
    for (const QString& secret : qAsConst(secrets)) {
        if (secret.isEmpty())
            continue;
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString() << " appears in:\n" << all.toStdString();
    }
}

// Guesses at one account from one address wait out a growing delay without holding the
// master's threads: while they wait, another user's login from another address goes
// through at once, and the master still stops cleanly, refusing the guesses it held.
TEST(LiveLoginThrottle, HeldGuessesLeaveOtherLoginsServedAndTheStopClean)
{
    CorvanelTest::LiveServerOptions options;
    // Every failure costs: after the first, a guess waits longer than this test lasts.
    options.masterSettings.insert(QStringLiteral("Strovex/loginFreeFailures"), QStringLiteral("0"));
    options.masterSettings.insert(QStringLiteral("Strovex/loginDelayMs"), QStringLiteral("120000"));
    options.masterSettings.insert(QStringLiteral("Strovex/loginMaxDelayMs"), QStringLiteral("120000"));
    options.masterThreads = 0; // the shipped pools
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        for (const QString& name : {QStringLiteral("guessed"), QStringLiteral("bystander")}) {
            auto user = std::make_shared<Strovex::User>();
            user->name = name;
            user->isEnabled = true;
            ASSERT_GT(admin.userManager()->addUser(user, QStringLiteral("pw-%1-51d0").arg(name)), 0);
        }
    }

    // The guessers come from another loopback address than the bystander.
    const std::string guesserRouter = server.routerProxy().toStdString() + " --sourceAddress 127.0.0.2";
    const auto guesser = [&] {
        Ice::InitializationData data;
        data.properties = Ice::createProperties();
        data.properties->setProperty("Ice.RetryIntervals", "-1");
        data.properties->setProperty("Ice.Warn.Connections", "0");
        const auto communicator = Ice::initialize(data);
        const auto router = Ice::uncheckedCast<Glacier2::RouterPrx>(communicator->stringToProxy(guesserRouter));
        // Heartbeats keep the router from closing a connection whose login waits.
        router->ice_getConnection()->setACM(2, Ice::nullopt, Ice::ACMHeartbeat::HeartbeatAlways);
        return std::make_pair(communicator, router);
    };
    const auto first = guesser();
    EXPECT_THROW(first.second->createSession("guessed", "wrong-0"), Glacier2::PermissionDeniedException);
    first.first->destroy();

    constexpr int guessers = 8; // more than the router-facing adapter's threads
    std::vector<std::pair<std::shared_ptr<Ice::Communicator>, std::shared_ptr<Glacier2::RouterPrx>>> held;
    std::vector<std::future<std::shared_ptr<Glacier2::SessionPrx>>> guesses;
    for (int i = 0; i < guessers; ++i) {
        held.push_back(guesser());
        guesses.push_back(held.back().second->createSessionAsync("guessed", "wrong-" + std::to_string(i + 1)));
    }
    // Served while every guess waits.
    {
        const Client bystander(server, QStringLiteral("bystander"), QStringLiteral("pw-bystander-51d0"));
        EXPECT_TRUE(bystander.alive());
    }
    for (auto& guess : guesses)
        EXPECT_EQ(guess.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a guess was not held";

    server.stop();
    EXPECT_EQ(server.masterExitCode(), 0) << server.masterOutput().toStdString();
    // Each held guess ended without a session.
    for (auto& guess : guesses) {
        ASSERT_EQ(guess.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a guess got no answer";
        EXPECT_THROW(guess.get(), Ice::Exception);
    }
    for (auto& entry : held)
        entry.first->destroy();
}

TEST(LiveServerFixture, StopsBothProcessesAndRemovesItsDirectory)
{
    CorvanelTest::LiveServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString directory = server.directory();
    const qint64 masterPid = server.masterProcessId();
    const qint64 routerPid = server.routerProcessId();
    ASSERT_GT(masterPid, 0);
    ASSERT_GT(routerPid, 0);
    EXPECT_TRUE(QFile::exists(server.databasePath()));
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        EXPECT_TRUE(admin.alive());
    }

    server.stop();

    EXPECT_FALSE(server.isRunning());
    // Both were waited for: not even a zombie is left.
    EXPECT_NE(::kill(pid_t(masterPid), 0), 0);
    EXPECT_NE(::kill(pid_t(routerPid), 0), 0);
    EXPECT_FALSE(QDir(directory).exists());
}

TEST(LiveServerFixture, RouterSpeaksTlsWithAThrowawayCertificate)
{
    CorvanelTest::LiveServerOptions options;
    options.tls = true;
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    EXPECT_TRUE(server.routerClientEndpoints().startsWith(QLatin1String("ssl ")));

    const Client admin(server, server.adminName(), server.adminPassword());
    EXPECT_TRUE(admin.alive());
    EXPECT_EQ(admin.master()->getName(), QStringLiteral("Master"));

    // A client that does not trust the throwaway CA gets no session.
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.Default.Router", server.routerProxy().toStdString());
    data.properties->setProperty("Ice.Plugin.IceSSL", "IceSSL:createIceSSL");
    data.properties->setProperty("Ice.RetryIntervals", "-1");
    Ice::CommunicatorHolder untrusting(data);
    const auto router = Ice::uncheckedCast<Glacier2::RouterPrx>(untrusting->getDefaultRouter());
    EXPECT_THROW(router->createSession(server.adminName().toStdString(), server.adminPassword().toStdString()),
                 Ice::SecurityException);
}

// The master program's own behaviour at start, without a router.
class MasterProgramTest : public ::testing::Test
{
protected:
    // The [Ice] lines of a master that serves over mutual TLS, with certificates made in
    // the test's folder.
    QString tlsSettings()
    {
        QString error;
        EXPECT_TRUE(CorvanelTest::LiveServer::issueCertificates(dir.path(), false, &error)) << error.toStdString();
        QString lines = QStringLiteral("Master.Endpoints=ssl -h 127.0.0.1\nMasterRouter.Endpoints=ssl -h 127.0.0.1\n"
                                       "MasterNode.Endpoints=ssl -h 127.0.0.1\n");
        const auto tls = CorvanelTest::LiveServer::tlsProperties(dir.path(), QStringLiteral("master"), 2);
        for (auto it = tls.cbegin(); it != tls.cend(); ++it)
            lines += it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n');
        return lines;
    }

    // Runs the program on a configuration naming the database (and, unless given, the
    // [Ice] lines of tlsSettings()); its exit code and output.
    int run(const QString& database, QString* output, const QString& iceSettings = QString())
    {
        const QString config = dir.filePath(QStringLiteral("master.conf"));
        QFile file(config);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[Ice]\n%1[Strovex]\ndefaultDb=%2\nLogMethod=stderr\n")
                       .arg(iceSettings.isNull() ? tlsSettings() : iceSettings, database)
                       .toUtf8());
        file.close();
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(CorvanelTest::LiveServer::masterProgram(), {config});
        EXPECT_TRUE(process.waitForStarted(30000));
        // A master that does start serves until it is told to stop.
        QString seen;
        while (process.state() == QProcess::Running && !seen.contains(QLatin1String("corvanel-master: ready"))) {
            process.waitForReadyRead(100);
            seen += QString::fromLocal8Bit(process.readAll());
        }
        if (process.state() == QProcess::Running) {
            process.terminate();
            EXPECT_TRUE(process.waitForFinished(30000));
        }
        *output = seen + QString::fromLocal8Bit(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QTemporaryDir dir;
};

TEST_F(MasterProgramTest, AnUnreadableDatabaseStopsTheProgramWithAClearMessage)
{
    const QString database = dir.filePath(QStringLiteral("garbage.db"));
    QFile file(database);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    QString output;
    EXPECT_EQ(run(database, &output), 1);
    EXPECT_TRUE(
        output.contains(QStringLiteral("the master service could not start with the database \"%1\"").arg(database)))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("Master::_init() failed, Strovex::SqlUserStorage create()")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QLatin1String("corvanel-master: ready")));
}

TEST_F(MasterProgramTest, AFreshDatabaseGetsOneAdministratorWithAPasswordShownOnce)
{
    const QString database = dir.filePath(QStringLiteral("fresh.db"));
    QString output;
    EXPECT_EQ(run(database, &output), 0) << output.toStdString();
    const QRegularExpression created(QStringLiteral("created the account \"admin\" with the password: (\\S+)"));
    const auto match = created.match(output);
    ASSERT_TRUE(match.hasMatch()) << output.toStdString();
    EXPECT_GE(match.captured(1).size(), 16);

    // The second start finds the account and shows no password.
    EXPECT_EQ(run(database, &output), 0) << output.toStdString();
    EXPECT_FALSE(output.contains(QLatin1String("created the account")));
    EXPECT_TRUE(output.contains(QLatin1String("corvanel-master: ready")));
}

// Without mutual TLS on every adapter the program serves nothing: any local process could
// otherwise speak for the router's clients.
TEST_F(MasterProgramTest, WithoutMutualTlsNothingIsServed)
{
    const struct
    {
        const char* what;
        QString ice;
        const char* told;
    } cases[] = {
        {"plain TCP", QStringLiteral("Master.Endpoints=tcp -h 127.0.0.1\nMasterRouter.Endpoints=tcp -h 127.0.0.1\n"
                                     "MasterNode.Endpoints=tcp -h 127.0.0.1\n"),
         "which is not ssl"},
        {"TLS that lets callers in without a certificate",
         tlsSettings().replace(QStringLiteral("IceSSL.VerifyPeer=2"), QStringLiteral("IceSSL.VerifyPeer=1")),
         "IceSSL.VerifyPeer is not 2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString output;
        EXPECT_EQ(run(dir.filePath(QStringLiteral("fresh-%1.db").arg(++index)), &output, c.ice), 1)
            << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("the master serves over mutual TLS only"))) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String(c.told))) << output.toStdString();
        EXPECT_FALSE(output.contains(QLatin1String("corvanel-master: ready"))) << output.toStdString();
    }
}

} // namespace
