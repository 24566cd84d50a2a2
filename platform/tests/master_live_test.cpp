// The master program behind the real glacier2router: logins, sessions, their ends, the
// refusals a client meets when it reaches for what is not its own, and a user's storm of
// malformed and oversized requests.
#include "testsupport/liveclient.h"
#include "testsupport/liveclientinit.h"
#include "testsupport/localcaller.h"
#include "testsupport/stoppedprocess.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/folder.h"
#include "common/slice/services/isomanager.h"
#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topologymanager.h"
#include "platform/standin/core/standincontrol.h"
#include "strovex/runtime/loggeri.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/logingate.h"
#include "strovex/slice/hsetmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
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
        // The public verifier answers for the session's own user only: no password oracle
        // there, not even with the administrator's right password.
        const auto publicVerifier = intruder->master()->getAuthManager()->ice_context(intruder->context());
        std::string reason;
        EXPECT_THROW(publicVerifier->checkPermissions("admin", server->adminPassword().toStdString(), reason),
                     Glacier2::PermissionDeniedException);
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
        const auto communicator = CorvanelTest::localCaller(*server, intruder.key);
        const auto at = [&](const char* object, const std::string& port) {
            return communicator->stringToProxy(std::string(object) + ":" + intruder.transport + " -h 127.0.0.1 -p "
                                               + port);
        };
        // The administrator's session, named by the router's entries on the public port.
        const auto users = Ice::uncheckedCast<Strovex::UserManagerPrx>(at("userManager", publicPort))
                               ->ice_context(forged);
        auto planted = std::make_shared<Strovex::User>();
        planted->name = QStringLiteral("planted");
        planted->isEnabled = true;
        EXPECT_THROW(users->addUser(planted, QStringLiteral("pw-planted")), Ice::LocalException);
        // A session for any name, without a password.
        const auto sessions = Ice::uncheckedCast<Glacier2::SessionManagerPrx>(at("SessionManager", routerPort));
        EXPECT_THROW(sessions->ice_context(forged)->create(server->adminName().toStdString(), nullptr),
                     Ice::LocalException);
        // A password oracle: not even the right password gets an answer.
        const auto verifier = Ice::uncheckedCast<Glacier2::PermissionsVerifierPrx>(
            at("PermissionsVerifier", routerPort));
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

// Pushes enter the router at its callback endpoint, which speaks TLS and answers the
// master's certificate alone: no other local process can call a client's callbacks.
TEST_F(LiveMasterTest, TheRoutersCallbackEndpointTakesTheMastersCertificateOnly)
{
    const std::string endpoints = server->routerServerEndpoints().toStdString();
    ASSERT_EQ(endpoints.rfind("ssl ", 0), 0u) << endpoints;
    const auto& callers = CorvanelTest::callersOfAMasterOnlyAdapter();
    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.who);
        const Ice::CommunicatorHolder communicator(CorvanelTest::localCaller(*server, caller.key));
        // A callback of no session: the router answers that it does not exist, once past
        // the handshake.
        const auto callback = communicator->stringToProxy("nosession/callback:"
                                                          + (caller.key ? endpoints : "tcp" + endpoints.substr(3)));
        if (caller.answered) {
            EXPECT_THROW(callback->ice_ping(), Ice::ObjectNotExistException);
        } else {
            try {
                callback->ice_ping();
                ADD_FAILURE() << "answered";
            } catch (const Ice::RequestFailedException& e) {
                ADD_FAILURE() << "answered: " << e.what();
            } catch (const Ice::LocalException&) {
                // Refused at the handshake.
            }
        }
    }
    EXPECT_TRUE(admin->alive());
}

// A plain TCP connection to the router's client endpoint; -1 when none.
int connectedToRouter(const CorvanelTest::LiveServer& server)
{
    const auto match = QRegularExpression(QStringLiteral("-p (\\d+)")).match(server.routerClientEndpoints());
    if (!match.hasMatch())
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(match.captured(1).toUInt()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The shipped router closes a connection that never logs in within seconds (its ACM),
// instead of holding it, a file descriptor and its memory until the session timeout.
TEST_F(LiveMasterTest, AnIdleConnectionThatNeverLogsInIsClosedWithinSeconds)
{
    const int fd = connectedToRouter(*server);
    ASSERT_GE(fd, 0) << "no connection to the router's client endpoint "
                     << server->routerClientEndpoints().toStdString();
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

// Before any login, a message larger than the router's bound for clients closes the
// connection as its header arrives: the router neither reads nor keeps the rest (the
// communicator's bound, 128 MB, would have it hold all of it). The demo's router listens
// with the shipped endpoint's options.
TEST_F(LiveMasterTest, AnOversizedMessageBeforeLoginClosesTheConnectionAtItsHeader)
{
    EXPECT_TRUE(server->routerClientEndpoints().endsWith(CorvanelTest::LiveServer::shippedClientEndpointOptions()))
        << server->routerClientEndpoints().toStdString();
    const int fd = connectedToRouter(*server);
    ASSERT_GE(fd, 0) << "no connection to the router's client endpoint "
                     << server->routerClientEndpoints().toStdString();
    // A request header that announces 64 MB, then the 64 MB.
    constexpr qint32 announced = 64 * 1024 * 1024;
    QByteArray header("IceP\x01\x00\x01\x00\x00\x00", 10);
    header.append(reinterpret_cast<const char*>(&announced), 4);
    QByteArray message = header + QByteArray(announced - header.size(), 'x');
    qint64 sent = 0;
    QDeadlineTimer deadline(60000);
    while (sent < message.size() && !deadline.hasExpired()) {
        pollfd watch{fd, POLLOUT, 0};
        if (::poll(&watch, 1, 200) <= 0)
            continue;
        const ssize_t n = ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    ::close(fd);
    EXPECT_FALSE(deadline.hasExpired()) << "the router neither read nor closed within 60 s";
    // What the kernel's buffers took before the router's close came back.
    EXPECT_LT(sent, 16 * 1024 * 1024) << "the router read " << sent << " bytes of a message over its bound";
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

// A live server whose logins are slowed as given ("Strovex/login...").
CorvanelTest::LiveServerOptions loginSlowing(int freeFailures, int delayMs, int maxDelayMs)
{
    CorvanelTest::LiveServerOptions options;
    options.masterSettings.insert(QStringLiteral("Strovex/loginFreeFailures"), QString::number(freeFailures));
    options.masterSettings.insert(QStringLiteral("Strovex/loginDelayMs"), QString::number(delayMs));
    options.masterSettings.insert(QStringLiteral("Strovex/loginMaxDelayMs"), QString::number(maxDelayMs));
    return options;
}

// Guesses at one account from one address wait out a growing delay without holding the
// master's threads: while they wait, another user's login from another address goes
// through at once, and the master still stops cleanly, refusing the guesses it held.
TEST(LiveLoginThrottle, HeldGuessesLeaveOtherLoginsServedAndTheStopClean)
{
    // Every failure costs: after the first, a guess waits longer than this test lasts.
    CorvanelTest::LiveServerOptions options = loginSlowing(0, 120000, 120000);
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
    // Each waits: a few hold their failure, the others their turn behind them; none is
    // refused below the bound on waiting checks.
    int waiting = 0;
    for (auto& guess : guesses) {
        if (guess.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
            ++waiting;
            continue;
        }
        try {
            guess.get();
            ADD_FAILURE() << "a guess got a session";
        } catch (const Glacier2::PermissionDeniedException& refused) {
            EXPECT_EQ(refused.reason, "Too many logins of this account at once; try again in a moment");
        }
    }
    EXPECT_EQ(waiting, guessers);
    static_assert(guessers > Strovex::LoginGate::heldPerAccountAndAddress, "some wait behind the held ones");

    server.stop();
    EXPECT_EQ(server.masterExitCode(), 0) << server.masterOutput().toStdString();
    // Each held guess ended without a session.
    for (auto& guess : guesses) {
        if (!guess.valid())
            continue;
        ASSERT_EQ(guess.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a guess got no answer";
        EXPECT_THROW(guess.get(), Ice::Exception);
    }
    for (auto& entry : held)
        entry.first->destroy();
}

// A session's wrong checks of its own password slow its own failures: past the free one
// its next failure is held, while its check with the right password gets in at once, and
// so does a router login of the account on another connection, as they are no guesses at
// the account; another name is refused at once all the same, and no password reaches the
// master's output.
TEST(LiveLoginThrottle, ASessionsWrongPasswordChecksHoldItsNextFailureNotItsRightOneNorTheAccountsLogins)
{
    // The second failure costs longer than this test lasts.
    CorvanelTest::LiveServerOptions options = loginSlowing(1, 120000, 120000);
    options.tls = true;
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString password = QStringLiteral("pw-checked-83a1");
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        auto user = std::make_shared<Strovex::User>();
        user->name = QStringLiteral("checked");
        user->isEnabled = true;
        ASSERT_GT(admin.userManager()->addUser(user, password), 0);
    }
    const Client session(server, QStringLiteral("checked"), password);
    // Logged in before the failures slow every login from this address.
    const Client other(server, server.adminName(), server.adminPassword());
    const auto own = session.master()->getAuthManager()->ice_context(session.context());
    const std::string guesses[] = {"pw-wrong-1f", "pw-wrong-2f"};
    for (const std::string& guess : guesses) {
        std::string reason;
        EXPECT_FALSE(own->checkPermissions("checked", guess, reason));
        EXPECT_EQ(reason, "Unable to authenticate user checked");
    }
    std::string reason;
    EXPECT_THROW(own->checkPermissions(server.adminName().toStdString(), server.adminPassword().toStdString(), reason),
                 Glacier2::PermissionDeniedException);

    // Held: the second failure cost the third.
    auto held = own->checkPermissionsAsync("checked", "pw-wrong-3f");
    // A login on a connection of its own, beside the administrator's session.
    const auto router = other.router()->ice_connectionId("second-login");
    // Heartbeats keep the router from closing a connection whose login waits.
    router->ice_getConnection()->setACM(2, Ice::nullopt, Ice::ACMHeartbeat::HeartbeatAlways);
    auto login = router->createSessionAsync("checked", password.toStdString());
    auto check = own->checkPermissionsAsync("checked", password.toStdString());
    ASSERT_EQ(login.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "wait: the account's login was held by the session's own failures";
    const auto created = login.get();
    EXPECT_TRUE(created);
    ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "wait: the session's right password was held by its failures";
    EXPECT_TRUE(check.get().returnValue);
    EXPECT_TRUE(session.alive());
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the failure was not held";
    router->destroySession();

    const QString output = server.masterOutput();
    server.stop();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the held check got no answer";
    EXPECT_THROW(held.get(), Ice::Exception) << "the failure went past the delay";
    // The master did log these checks: an empty log would prove nothing.
    EXPECT_TRUE(output.contains(QLatin1String("Refused a password check for another account"))) << output.toStdString();
    for (const QString& secret : {password, QString::fromStdString(guesses[0]), QString::fromStdString(guesses[1]),
                                  QStringLiteral("pw-wrong-3f"), server.adminPassword()})
        EXPECT_FALSE(output.contains(secret)) << secret.toStdString() << " in:\n" << output.toStdString();
}

// Every client of the demo, and many behind NAT or a proxy, share one address. A guesser
// there slows his own guesses: a second guess at the account he failed on and a name that
// exists nowhere are held, while another user's right password from the same address gets
// in at once; the stop answers the held ones and exits cleanly.
TEST(LiveLoginThrottle, AGuesserSlowsHisAccountsAndUnknownNamesNotAnotherUserOnHisAddress)
{
    // Every failure costs: after the first, a held check waits longer than this test lasts.
    CorvanelTest::LiveServerOptions options = loginSlowing(0, 120000, 120000);
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        for (const QString& name : {QStringLiteral("guessed"), QStringLiteral("neighbour")}) {
            auto user = std::make_shared<Strovex::User>();
            user->name = name;
            user->isEnabled = true;
            ASSERT_GT(admin.userManager()->addUser(user, QStringLiteral("pw-%1-7c21").arg(name)), 0);
        }
    }
    // Each login on a connection of its own, all from 127.0.0.1.
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.RetryIntervals", "-1");
    data.properties->setProperty("Ice.Warn.Connections", "0");
    const auto communicator = Ice::initialize(data);
    const auto base = Ice::uncheckedCast<Glacier2::RouterPrx>(
        communicator->stringToProxy(server.routerProxy().toStdString()));
    int connections = 0;
    const auto router = [&] {
        const auto prx = base->ice_connectionId("login-" + std::to_string(++connections));
        // Heartbeats keep the router from closing a connection whose login waits.
        prx->ice_getConnection()->setACM(2, Ice::nullopt, Ice::ACMHeartbeat::HeartbeatAlways);
        return prx;
    };
    EXPECT_THROW(router()->createSession("guessed", "wrong-1"), Glacier2::PermissionDeniedException);
    auto again = router()->createSessionAsync("guessed", "wrong-2");
    auto unknown = router()->createSessionAsync("nobody-here", "wrong-3");
    const auto neighbour = router();
    auto login = neighbour->createSessionAsync("neighbour", "pw-neighbour-7c21");
    ASSERT_EQ(login.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "wait: the neighbour's login was held by the guesser's failures";
    EXPECT_TRUE(login.get());
    // Both were sent before the neighbour's login, which a check and its answer took.
    EXPECT_EQ(again.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the second guess was not held";
    EXPECT_EQ(unknown.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the unknown name was not held";
    neighbour->destroySession();

    server.stop();
    EXPECT_EQ(server.masterExitCode(), 0) << server.masterOutput().toStdString();
    for (auto* held : {&again, &unknown}) {
        ASSERT_EQ(held->wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a held login got no answer";
        EXPECT_THROW(held->get(), Ice::Exception);
    }
    communicator->destroy();
}

// Logins through the router from loopback addresses of their own (Linux routes all of
// 127.0.0.0/8 to the loopback, and the router sees each as the client's address), each on
// a connection of its own that heartbeats while its login waits.
class LoginsFrom
{
public:
    // `port`: the router's client port, else that of something in front of it.
    explicit LoginsFrom(const CorvanelTest::LiveServer& server, int port = 0)
        : _proxy(server.routerProxy()
                     .replace(QStringLiteral("-p %1 ").arg(server.routerClientPort()),
                              QStringLiteral("-p %1 ").arg(port ? port : server.routerClientPort()))
                     .toStdString())
    {
        Ice::InitializationData data = LiveTest::clientInitData(server);
        data.properties->setProperty("Ice.ThreadPool.Client.Size", "4");
        _communicator = Ice::initialize(data);
    }
    ~LoginsFrom() { _communicator->destroy(); }

    // The stand-in's control channel, where the gate's counts are read.
    std::shared_ptr<StandinControl::ControlPrx> control(const CorvanelTest::LiveServer& server) const
    {
        return Ice::uncheckedCast<StandinControl::ControlPrx>(
            _communicator->stringToProxy(server.controlProxy().toStdString())->ice_router(nullptr));
    }

    std::shared_ptr<Glacier2::RouterPrx> router(const std::string& address, const std::string& connection = {}) const
    {
        auto prx = Ice::uncheckedCast<Glacier2::RouterPrx>(
                       _communicator->stringToProxy(_proxy + " --sourceAddress " + address))
                       ->ice_router(nullptr)
                       ->ice_connectionId(address + "/" + connection);
        prx->ice_getConnection()->setACM(2, Ice::nullopt, Ice::ACMHeartbeat::HeartbeatAlways);
        return prx;
    }

    // The `n`th address of a block of fresh ones.
    static std::string fresh(int block, int n)
    {
        return "127." + std::to_string(block) + "." + std::to_string(1 + n / 250 % 250) + "."
            + std::to_string(1 + n % 250);
    }

private:
    std::string _proxy;
    std::shared_ptr<Ice::Communicator> _communicator;
};

// Wrong logins of random names, each from a fresh address, `perSecond` a second with at
// most `connections` at once, until stopped.
class LoginSpray
{
public:
    LoginSpray(const LoginsFrom& logins, int perSecond, int connections)
        : _thread([this, &logins, perSecond, connections] { _spray(logins, perSecond, connections); })
    {}
    ~LoginSpray() { stop(); }

    int answered() const { return _answered.load(); }
    int sessions() const { return _sessions.load(); }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        if (_thread.joinable())
            _thread.join();
        // Every login sent has its answer before the communicator goes.
        std::unique_lock<std::mutex> lock(_mutex);
        _wake.wait_for(lock, std::chrono::seconds(60), [&] { return _inFlight == 0; });
    }

private:
    void _spray(const LoginsFrom& logins, int perSecond, int connections)
    {
        const auto step = std::chrono::microseconds(1000000 / perSecond);
        auto next = std::chrono::steady_clock::now();
        for (int n = 0;; ++n) {
            {
                std::unique_lock<std::mutex> lock(_mutex);
                // Paced, and never more at once than the connections.
                _wake.wait_until(lock, next, [&] { return _stopping; });
                _wake.wait(lock, [&] { return _stopping || _inFlight < connections; });
                if (_stopping)
                    return;
                ++_inFlight;
            }
            next += step;
            const std::string address = LoginsFrom::fresh(100 + n / 62500, n);
            try {
                const auto router = logins.router(address);
                const auto done = [this, router](bool created) {
                    if (created)
                        ++_sessions;
                    ++_answered;
                    if (const auto connection = router->ice_getCachedConnection())
                        connection->close(Ice::ConnectionClose::Forcefully);
                    std::lock_guard<std::mutex> lock(_mutex);
                    --_inFlight;
                    _wake.notify_all();
                };
                router->createSessionAsync(
                    "spray-" + std::to_string(n), "wrong-" + std::to_string(n), [done](auto) { done(true); },
                    [done](std::exception_ptr) { done(false); });
            } catch (const Ice::Exception&) {
                std::lock_guard<std::mutex> lock(_mutex);
                --_inFlight;
            }
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    int _inFlight = 0;
    std::atomic<int> _answered{0};
    std::atomic<int> _sessions{0};
    std::thread _thread;
};

// One typo of the administrator's from his own address, then wrong logins of random names
// from fresh addresses over 32 connections, each a slow digest, as fast as they are
// answered (40 a second or more: as many as the master's login threads check): his right
// login waits behind one check of each address that came before it, not behind the spray,
// so a few of the spray's are answered meanwhile, not the spray's whole run.
TEST(LiveLoginThrottle, ATypoThenASprayFromFreshAddressesLeavesTheRightLoginServed)
{
    CorvanelTest::LiveServerOptions options;
    options.tls = true;
    options.masterThreads = 0;           // the shipped pools
    options.cheapPasswordHashes = false; // the spray's checks cost what a login costs
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const LoginsFrom logins(server);
    const std::string victim = "127.0.9.9";
    EXPECT_THROW(logins.router(victim, "typo")->createSession(server.adminName().toStdString(), "typo-d41"),
                 Glacier2::PermissionDeniedException);

    LoginSpray spray(logins, 1000, 32);
    ASSERT_TRUE(waitFor([&] { return spray.answered() >= 40; }, 60000)) << "wait: the spray was not answered";
    const int before = spray.answered();
    const auto sent = std::chrono::steady_clock::now();
    const auto router = logins.router(victim, "right");
    auto login = router->createSessionAsync(server.adminName().toStdString(), server.adminPassword().toStdString());
    const bool answered = login.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    const int meanwhile = spray.answered() - before;
    spray.stop();
    ASSERT_TRUE(answered) << "wait: the right login was not answered within 60 s while " << meanwhile
                          << " of the spray were";
    EXPECT_TRUE(login.get());
    // What the spray had in line when he came, and as many again for a busy machine.
    EXPECT_LE(meanwhile, 64) << "his login took " << took.count() << " ms, waiting behind " << meanwhile
                             << " of the spray";
    std::cout << "the right login took " << took.count() << " ms beside " << meanwhile << " of the spray\n";
    EXPECT_EQ(spray.sessions(), 0);
    router->destroySession();
}

// Guessers of an account from its owner's own address (a NAT, a shared host, the demo's one
// address): they wait their turn with held failures, and the owner's right login from there
// waits in line with them and gets in; it is never refused for their number.
TEST(LiveLoginThrottle, SixteenGuessersOfAnAccountOnItsOwnersAddressDoNotRefuseHisLogin)
{
    CorvanelTest::LiveServerOptions options = loginSlowing(1, 250, 1000);
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const LoginsFrom logins(server);
    const std::string shared = "127.0.0.1";
    const std::string admin = server.adminName().toStdString();

    // Each guesser sends its next guess as soon as the last is answered.
    std::atomic<bool> stopping{false};
    std::atomic<int> guesses{0};
    std::atomic<int> busy{0};
    std::atomic<int> inFlight{0};
    std::vector<std::shared_ptr<Glacier2::RouterPrx>> guessers;
    std::function<void(std::shared_ptr<Glacier2::RouterPrx>)> guess = [&](std::shared_ptr<Glacier2::RouterPrx> router) {
        if (stopping)
            return;
        ++inFlight;
        const int n = ++guesses;
        router->createSessionAsync(
            admin, "guess-" + std::to_string(n),
            [&](auto) {
                ADD_FAILURE() << "a guess got a session";
                --inFlight;
            },
            [&, router](std::exception_ptr failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const Glacier2::PermissionDeniedException& refused) {
                    if (refused.reason.find("Too many") != std::string::npos)
                        ++busy;
                } catch (...) {
                }
                // The next guess counts before this one ends: the count reaches 0 only once
                // no callback uses this test's frame any more.
                guess(router);
                --inFlight;
            });
    };
    for (int i = 0; i < 16; ++i) {
        guessers.push_back(logins.router(shared, "guesser-" + std::to_string(i)));
        guess(guessers.back());
    }
    // The account's failures cost by now.
    ASSERT_TRUE(waitFor([&] { return guesses.load() >= 64; }, 60000)) << "wait: the guesses were not answered";
    const auto owner = logins.router(shared, "owner");
    auto login = owner->createSessionAsync(admin, server.adminPassword().toStdString());
    const bool answered = login.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const int busyMeanwhile = busy.load();
    stopping = true;
    ASSERT_TRUE(answered) << "wait: the owner's login was not answered within 60 s beside 16 guessers";
    try {
        EXPECT_TRUE(login.get());
    } catch (const Glacier2::PermissionDeniedException& refused) {
        ADD_FAILURE() << "the owner's right login was refused: " << refused.reason;
    }
    EXPECT_EQ(busyMeanwhile, 0) << "guesses were refused for their number";
    ASSERT_TRUE(waitFor([&] { return inFlight.load() == 0; }, 60000)) << "wait: the last guesses were not answered";
    owner->destroySession();
}

// After one wrong password of his from his address, where another guesser keeps failing
// on other names, the owner's right password from there gets in at once: only failures
// wait out the delays, and his next wrong one is held.
TEST(LiveLoginThrottle, AfterOneFailureTheRightPasswordIsNotSlowedButTheNextFailureIs)
{
    // The address's second failure costs longer than this test lasts.
    CorvanelTest::LiveServerOptions options = loginSlowing(1, 120000, 120000);
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const LoginsFrom logins(server);
    const std::string address = "127.0.7.7";
    const std::string admin = server.adminName().toStdString();
    EXPECT_THROW(logins.router(address, "typo")->createSession(admin, "typo-5e0"), Glacier2::PermissionDeniedException);
    // Another guesser behind the same address: his second failure makes the address's cost.
    const auto guesser = logins.router(address, "guesser");
    EXPECT_THROW(guesser->createSession("nobody-1", "wrong-1"), Glacier2::PermissionDeniedException);
    auto held = guesser->createSessionAsync("nobody-2", "wrong-2");

    const auto owner = logins.router(address, "owner");
    auto login = owner->createSessionAsync(admin, server.adminPassword().toStdString());
    ASSERT_EQ(login.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "wait: the right password was held by the failures before it";
    EXPECT_TRUE(login.get());
    owner->destroySession();
    auto wrong = logins.router(address, "second typo")->createSessionAsync(admin, "typo-5e1");
    // Sent before a second right login, which a check and its answer took.
    const auto again = logins.router(address, "owner again");
    auto second = again->createSessionAsync(admin, server.adminPassword().toStdString());
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "wait: the second right password was held";
    EXPECT_TRUE(second.get());
    again->destroySession();
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the guesser's failure was not held";
    EXPECT_EQ(wrong.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "his next failure was not held";
    server.stop();
    EXPECT_EQ(server.masterExitCode(), 0) << server.masterOutput().toStdString();
    for (auto* failure : {&held, &wrong}) {
        ASSERT_EQ(failure->wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a held login got no answer";
        EXPECT_THROW(failure->get(), Ice::Exception);
    }
}

// Wrong logins over `connections` connections of their own, each sending its next as soon
// as the last is answered (refusals included), from the address and of the name that
// `from` and `name` give, until stopped; with `anew`, each next one over a new connection
// (the last one closed).
class LoginAttack
{
public:
    LoginAttack(const LoginsFrom& logins, int connections, std::function<std::string(int)> from,
                std::function<std::string(int, int)> name, bool anew = false)
        : _name(std::move(name))
        , _logins(logins)
        , _from(std::move(from))
        , _anew(anew)
    {
        for (int i = 0; i < connections; ++i)
            _routers.push_back(logins.router(_from(i), "attack-" + std::to_string(i)));
        if (_anew)
            _opener = std::thread([this] { _open(); });
        for (int i = 0; i < connections; ++i)
            _send(i);
    }
    ~LoginAttack() { stop(); }

    int answered() const { return _answered.load(); }
    int sessions() const { return _sessions.load(); }
    int refused() const { return _busy.load(); }
    // A guesser's last checks drain at the gate's pace once he stops: of those waiting for
    // one account and address, a few are held at once, each up to the longest failure delay.
    static std::chrono::milliseconds drainBound()
    {
        const int rounds = Strovex::LoginGate::queuedPerAccountAndAddress
            / Strovex::LoginGate::heldPerAccountAndAddress;
        return std::chrono::milliseconds((rounds + 1) * Strovex::LoginGate::Settings().maxDelayMs)
            + std::chrono::seconds(30);
    }

    // Every login sent has its answer before it returns, within drainBound().
    bool stop()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        if (_opener.joinable())
            _opener.join();
        std::unique_lock<std::mutex> lock(_mutex);
        return _wake.wait_for(lock, drainBound(), [&] { return _inFlight == 0; });
    }

private:
    // Connects off Ice's threads: the next login of a connection answered goes over a
    // new one.
    void _open()
    {
        for (int round = 0;; ++round) {
            int i = 0;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _wake.wait(lock, [&] { return _stopping || !_redo.empty(); });
                if (_stopping)
                    return;
                i = _redo.front();
                _redo.pop_front();
            }
            try {
                if (const auto connection = _routers[size_t(i)]->ice_getCachedConnection())
                    connection->close(Ice::ConnectionClose::Forcefully);
                _routers[size_t(i)] = _logins.router(_from(i), "attack-" + std::to_string(i) + "-" + std::to_string(round));
            } catch (const Ice::Exception&) {
            }
            _send(i);
        }
    }

    void _send(int i)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stopping)
                return;
            ++_inFlight;
        }
        const int n = _sent++;
        const auto done = [this, i](bool created, bool busy) {
            if (created)
                ++_sessions;
            if (busy)
                ++_busy;
            ++_answered;
            if (!_anew)
                _send(i);
            std::lock_guard<std::mutex> lock(_mutex);
            if (_anew)
                _redo.push_back(i);
            --_inFlight;
            _wake.notify_all();
        };
        try {
            _routers[i]->createSessionAsync(
                _name(i, n), "wrong-" + std::to_string(n), [done](auto) { done(true, false); },
                [done](std::exception_ptr failure) {
                    bool busy = false;
                    try {
                        std::rethrow_exception(failure);
                    } catch (const Glacier2::PermissionDeniedException& refused) {
                        busy = refused.reason.find("Too many") != std::string::npos;
                    } catch (...) {
                    }
                    done(false, busy);
                });
        } catch (const Ice::Exception&) {
            std::lock_guard<std::mutex> lock(_mutex);
            --_inFlight;
            _wake.notify_all();
        }
    }

    std::function<std::string(int, int)> _name;
    const LoginsFrom& _logins;
    std::function<std::string(int)> _from;
    const bool _anew;
    std::vector<std::shared_ptr<Glacier2::RouterPrx>> _routers;
    std::deque<int> _redo;
    std::thread _opener;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::atomic<bool> _stopping{false};
    int _inFlight = 0;
    std::atomic<int> _sent{0};
    std::atomic<int> _answered{0};
    std::atomic<int> _sessions{0};
    std::atomic<int> _busy{0};
};

// One login through the gate from `address` over a connection of its own, sending `token`
// when there is one: how it was answered and after how long, and the token its session
// gives for the next login. The connection is closed after it.
struct GateLogin
{
    bool answered = false;
    bool created = false;
    std::string refusal;
    std::chrono::milliseconds took{0};
    std::string nextToken;
};

GateLogin loginThroughGate(const LoginsFrom& logins, const std::string& address, const std::string& connection,
                           const std::string& user, const std::string& password, const std::string& token,
                           bool apiKey = false)
{
    GateLogin result;
    std::shared_ptr<Glacier2::RouterPrx> router;
    try {
        router = logins.router(address, connection);
    } catch (const Ice::Exception& failure) {
        result.answered = true;
        result.refusal = failure.what();
        return result;
    }
    Ice::Context context;
    if (!token.empty())
        context[Strovex::loginTokenContextKey] = token;
    if (apiKey)
        context["isApiKey"] = "1";
    const auto sent = std::chrono::steady_clock::now();
    auto login = router->createSessionAsync(user, password, context);
    result.answered = login.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    if (result.answered) {
        try {
            const auto session = login.get();
            result.created = session != nullptr;
            if (session) {
                // The session's own client asks for it, through its own connection.
                const auto own = Ice::uncheckedCast<Strovex::SessionPrx>(
                    session->ice_router(router)
                        ->ice_connectionId(router->ice_getConnectionId())
                        ->ice_context({{"auth", session->ice_getIdentity().name}}));
                result.nextToken = own->takeLoginToken();
                router->destroySession();
            }
        } catch (const Glacier2::PermissionDeniedException& refused) {
            result.refusal = refused.reason;
        } catch (const Glacier2::CannotCreateSessionException& refused) {
            result.refusal = refused.reason;
        } catch (const Ice::Exception& failure) {
            result.refusal = failure.what();
        }
    }
    try {
        if (const auto connection = router->ice_getCachedConnection())
            connection->close(Ice::ConnectionClose::GracefullyWithWait);
    } catch (const Ice::Exception&) {
    }
    return result;
}

// The shipped gate behind the router: its pools, its delays and bounds, slow digests
// (every guess costs what a login costs), TLS.
CorvanelTest::LiveServerOptions shippedGateOptions()
{
    CorvanelTest::LiveServerOptions options;
    options.tls = true;
    options.masterThreads = 0;
    options.cheapPasswordHashes = false;
    return options;
}

// His client logs in once before from `address`: the token its session gave.
::testing::AssertionResult loggedInBefore(const LoginsFrom& logins, const std::string& address,
                                          const std::string& user, const std::string& password, std::string* token)
{
    const GateLogin before = loginThroughGate(logins, address, "before", user, password, std::string());
    if (!before.created)
        return ::testing::AssertionFailure() << "his first login was refused: " << before.refusal;
    if (before.nextToken.empty())
        return ::testing::AssertionFailure() << "his session gave no token";
    *token = before.nextToken;
    return ::testing::AssertionSuccess();
}

// Right logins in loops, each over a connection of its own: a loop sends the token its
// last session gave with its next login, until stopped.
class TokenLoops
{
public:
    struct Loop
    {
        std::string address;
        std::string user;
        std::string password;
        bool apiKey = false;
    };
    TokenLoops(const LoginsFrom& logins, std::vector<Loop> loops)
    {
        for (size_t i = 0; i < loops.size(); ++i) {
            _threads.emplace_back([this, &logins, loop = loops[i], i] {
                std::string token;
                for (int n = 0; !_stopping; ++n) {
                    const GateLogin login = loginThroughGate(logins, loop.address,
                                                             "loop-" + std::to_string(i) + "-" + std::to_string(n),
                                                             loop.user, loop.password, token, loop.apiKey);
                    ++_answered;
                    if (login.created) {
                        ++_created;
                        token = login.nextToken;
                    } else {
                        token.clear();
                    }
                }
            });
        }
    }
    ~TokenLoops() { stop(); }
    int answered() const { return _answered.load(); }
    int created() const { return _created.load(); }
    // Each loop ends its login in flight (bounded by its 60 s wait).
    void stop()
    {
        _stopping = true;
        for (std::thread& thread : _threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    std::atomic<bool> _stopping{false};
    std::atomic<int> _answered{0};
    std::atomic<int> _created{0};
    std::vector<std::thread> _threads;
};

// Moves this test process into a network namespace of its own, for good: every router
// and master it starts from then on is there too. Why it could not, else empty.
std::string intoOwnNetworkNamespace()
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/sbin/nft"))
        || !QFileInfo::exists(QStringLiteral("/usr/sbin/ip")))
        return "needs root, /usr/sbin/nft and /usr/sbin/ip";
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return std::string();
}

// A TCP connection to the loopback `port` from `address` (one of 127/8): its descriptor,
// or -1 where it was not bound or not accepted.
int connectionFrom(unsigned address, const QString& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(address);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port.toUShort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0
        && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// scripts/router-limits of this tree, which loads the shipped caps for one router port.
QString routerLimitsScript()
{
    return QFileInfo(CorvanelTest::LiveServer::routerConfigFile())
        .dir()
        .filePath(QStringLiteral("../../scripts/router-limits"));
}

// Stalls the router's threads, all but its guard's look ("corvanel-guard"), as a host too
// busy for them does: frozen for `stalled`, then running for `running`, by turns (a
// cgroup freezer of their own). Its client threads then hold what clients send for
// seconds at a time. Needs root and the cgroup freezer.
class RouterStaller
{
public:
    RouterStaller(qint64 router, std::chrono::milliseconds stalled, std::chrono::milliseconds running)
        : _group(QStringLiteral("/sys/fs/cgroup/freezer/corvanel-stall-%1").arg(router))
    {
        // The group its threads go back to.
        QFile groups(QStringLiteral("/proc/%1/cgroup").arg(router));
        if (groups.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : groups.readAll().split('\n')) {
                if (line.contains(":freezer:"))
                    _home = QStringLiteral("/sys/fs/cgroup/freezer") + QString::fromUtf8(line.mid(line.indexOf(":/") + 1));
            }
        }
        if (!QDir().mkpath(_group))
            return;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(router));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() == "corvanel-guard")
                continue;
            if (_write(QStringLiteral("tasks"), task.toLatin1()))
                ++_stalled;
        }
        _turns = std::thread([this, stalled, running] {
            std::unique_lock<std::mutex> lock(_mutex);
            while (!_stopping) {
                _write(QStringLiteral("freezer.state"), "FROZEN");
                _frozen = true;
                _wake.notify_all();
                _wake.wait_for(lock, stalled, [this] { return _stopping; });
                _write(QStringLiteral("freezer.state"), "THAWED");
                _frozen = false;
                _thawedUntil = std::chrono::steady_clock::now() + running;
                _wake.notify_all();
                _wake.wait_for(lock, running, [this] { return _stopping; });
            }
        });
    }
    // Waits until the router's threads run with `lead` left before their next stall; false
    // when that does not come within 30 s.
    bool untilStall(std::chrono::milliseconds lead)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && !_stopping) {
            const auto now = std::chrono::steady_clock::now();
            if (_frozen)
                _wake.wait_until(lock, deadline, [this] { return !_frozen || _stopping; });
            else if (now < _thawedUntil - lead)
                _wake.wait_until(lock, _thawedUntil - lead);
            else if (now < _thawedUntil - lead / 2)
                return true;
            else
                _wake.wait_until(lock, deadline, [this] { return _frozen || _stopping; });
        }
        return false;
    }
    ~RouterStaller()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        if (_turns.joinable())
            _turns.join();
        _write(QStringLiteral("freezer.state"), "THAWED");
        // Its threads back to the group they came from, which the empty group then leaves.
        QFile tasks(_group + QStringLiteral("/tasks"));
        if (tasks.open(QIODevice::ReadOnly)) {
            for (const QByteArray& task : tasks.readAll().split('\n')) {
                QFile home(_home + QStringLiteral("/tasks"));
                if (!task.isEmpty() && home.open(QIODevice::WriteOnly))
                    home.write(task);
            }
        }
        QDir().rmdir(_group);
    }
    int stalled() const { return _stalled; }

private:
    bool _write(const QString& file, const QByteArray& value) const
    {
        QFile control(_group + QLatin1Char('/') + file);
        return control.open(QIODevice::WriteOnly) && control.write(value) == value.size() && control.flush();
    }
    QString _group;
    QString _home = QStringLiteral("/sys/fs/cgroup/freezer");
    int _stalled = 0;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    bool _frozen = false;
    std::chrono::steady_clock::time_point _thawedUntil;
    std::thread _turns;
};

// A slow link on loopback in front of the router: every chunk of bytes, either way, waits
// `oneWay` before it is passed on. Its connection to the router is made from the address
// its client came from, which the router then sees.
class SlowLink
{
public:
    SlowLink(int routerPort, std::chrono::milliseconds oneWay)
        : _routerPort(routerPort)
        , _oneWay(oneWay)
    {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(_listener, 16) != 0
            || ::getsockname(_listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        _port = ntohs(at.sin_port);
        _acceptor = std::thread([this] { _accept(); });
    }
    ~SlowLink()
    {
        _stopping = true;
        if (_acceptor.joinable())
            _acceptor.join();
        for (std::thread& relay : _relays)
            relay.join();
        ::close(_listener);
    }
    int port() const { return _port; }

private:
    void _accept()
    {
        while (!_stopping) {
            pollfd wait{_listener, POLLIN, 0};
            if (::poll(&wait, 1, 100) != 1)
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const int client = ::accept(_listener, reinterpret_cast<sockaddr*>(&from), &size);
            if (client < 0)
                continue;
            const int router = connectionFrom(ntohl(from.sin_addr.s_addr), QString::number(_routerPort));
            if (router < 0) {
                ::close(client);
                continue;
            }
            // Each end closed by the thread that reads it.
            auto ends = std::make_shared<std::atomic<int>>(2);
            _relays.emplace_back([this, client, router, ends] { _relay(client, router, ends); });
            _relays.emplace_back([this, client, router, ends] { _relay(router, client, ends); });
        }
    }
    // Passes what `from` sends on to `to`, each chunk `oneWay` after it came, until either
    // ends; the last of the pair closes both.
    void _relay(int from, int to, const std::shared_ptr<std::atomic<int>>& ends)
    {
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> due;
        bool open = true;
        while (!_stopping && (open || !due.empty())) {
            const auto now = std::chrono::steady_clock::now();
            while (!due.empty() && due.front().first <= now) {
                const std::string& bytes = due.front().second;
                if (::send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
                    open = false;
                    due.clear();
                } else {
                    due.pop_front();
                }
            }
            if (!open)
                break;
            const int wait = due.empty() ? 100
                                         : int(std::chrono::duration_cast<std::chrono::milliseconds>(due.front().first - now)
                                                   .count())
                    + 1;
            pollfd readable{from, POLLIN, 0};
            if (::poll(&readable, 1, std::min(wait, 100)) == 1) {
                char buffer[16384];
                const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
                if (got <= 0)
                    open = false;
                else
                    due.emplace_back(std::chrono::steady_clock::now() + _oneWay, std::string(buffer, size_t(got)));
            }
        }
        ::shutdown(to, SHUT_WR);
        if (--*ends == 0) {
            ::close(from);
            ::close(to);
        }
    }

    int _routerPort;
    std::chrono::milliseconds _oneWay;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _acceptor;
    std::vector<std::thread> _relays;
};

// What attacks the owner's address and account while he logs in.
enum class GateAttack {
    TypoThenSprayOfHisAccount,
    GuessersOnHisAddress,
    KeptGuessersOnHisAddress,
    GuessersOnHisAddressEachGuessANewConnection,
    RandomNamesFromFreshAddresses,
    TokenLoopsOfAPlainAccount,
    TokenLoopsOfSixteenAccounts,
    FailuresOnHisAddressThenRandomNames,
    FailuresAndHisTypoThenSprayOfHisAccount,
    TokenLoopsOfFortyKeys,
    KeptConnectionsOnHisAddressUnderTheCaps,
    RandomNamesOnAStalledRouter,
};

struct GateAttackCase
{
    const char* name;
    GateAttack attack;
    // The README's bounds for his right login in this case, in the gate's checks that
    // start between his check's submission and its own start: with a token, and without.
    int withTokenChecks;
    int withoutTokenChecks;
};

// Named in the test's list by its name.
void PrintTo(const GateAttackCase& attack, std::ostream* out) { *out << attack.name; }

class LiveLoginGate : public ::testing::TestWithParam<GateAttackCase>
{};

// Through the shipped gate (its shares, delays and bounds, slow digests, TLS), while an
// attacker runs: the owner's right logins from a client that logged in before (it sends
// the token its last session gave), and those of a client that never did, from his own
// address and from a fresh one, each start behind no more of the gate's checks than the
// README's bound for the case, however fast this machine runs them; none is refused, and
// no guess gets in.
TEST_P(LiveLoginGate, TheOwnersRightLoginsAreAnsweredWhileTheAttackRuns)
{
    const GateAttack attackKind = GetParam().attack;
    // The shipped connection caps, in a network namespace of the test's own.
    const bool caps = attackKind == GateAttack::KeptConnectionsOnHisAddressUnderTheCaps;
    if (caps) {
        if (const std::string why = intoOwnNetworkNamespace(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/sbin/ip"), {"link", "set", "lo", "up"}), 0);
    }
    if (attackKind == GateAttack::RandomNamesOnAStalledRouter
        && (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/freezer/tasks"))))
        GTEST_SKIP() << "stalling the router's threads needs root and the cgroup freezer";
    CorvanelTest::LiveServer server(shippedGateOptions());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const LoginsFrom logins(server);
    const std::string owner = "127.0.0.1";
    const std::string admin = server.adminName().toStdString();
    const std::string password = server.adminPassword().toStdString();

    // A plain account with default rights, and its API keys, made before anything fails.
    const std::string plain = "plain-5d2";
    const std::string plainPassword = "pw-plain-5d2-a81";
    std::vector<std::string> keys;
    // Other owners of their own, each with a token loop.
    std::vector<std::string> owners;
    if (attackKind == GateAttack::TokenLoopsOfSixteenAccounts) {
        const Client maker(server, server.adminName(), server.adminPassword());
        for (int i = 0; i < 16; ++i) {
            auto user = std::make_shared<Strovex::User>();
            user->name = QString::fromStdString(plain + "-" + std::to_string(i));
            user->isEnabled = true;
            ASSERT_GT(maker.userManager()->addUser(user, QString::fromStdString(plainPassword)), 0) << "user " << i;
            owners.push_back(user->name.toStdString());
        }
    }
    if (attackKind == GateAttack::TokenLoopsOfAPlainAccount || attackKind == GateAttack::TokenLoopsOfFortyKeys) {
        const Client maker(server, server.adminName(), server.adminPassword());
        auto user = std::make_shared<Strovex::User>();
        user->name = QString::fromStdString(plain);
        user->isEnabled = true;
        const long long id = maker.userManager()->addUser(user, QString::fromStdString(plainPassword));
        ASSERT_GT(id, 0);
        for (int i = 0; attackKind == GateAttack::TokenLoopsOfFortyKeys && i < 40; ++i) {
            auto key = std::make_shared<Strovex::ApiKey>();
            key->userId = id;
            const long long keyId = maker.userManager()->addApiKey(key);
            ASSERT_GT(keyId, 0) << "key " << i;
            keys.push_back(maker.userManager()->getApiKey(keyId)->key.toStdString());
        }
    }

    // His client logs in once before: it keeps the token its session gives.
    std::string token;
    ASSERT_TRUE(loggedInBefore(logins, owner, admin, password, &token));

    // Random-name failures from his address, answered one by one.
    const auto prime = [&](int failures) {
        for (int i = 0; i < failures; ++i) {
            const GateLogin failed = loginThroughGate(logins, owner, "prime-" + std::to_string(i),
                                                      "nobody-" + std::to_string(i) + "-e4", "wrong", std::string());
            if (!failed.answered || failed.created)
                return false;
        }
        return true;
    };
    std::unique_ptr<LoginAttack> attack;
    std::unique_ptr<TokenLoops> loops;
    int connections = 0;
    // His typo from his address: true once refused.
    const auto typoRefused = [&](const std::string& typed) {
        const GateLogin typo = loginThroughGate(logins, owner, "typo", admin, typed, std::string());
        return typo.answered && !typo.created;
    };
    // 300 connections spraying his account, from `addresses` fresh addresses of `block`.
    const auto sprayOfHisAccount = [&](int block, int addresses) {
        connections = 300;
        attack = std::make_unique<LoginAttack>(
            logins, connections, [block, addresses](int i) { return LoginsFrom::fresh(block, i % addresses); },
            [admin](int, int) { return admin; });
    };
    switch (attackKind) {
    case GateAttack::TypoThenSprayOfHisAccount:
        ASSERT_TRUE(typoRefused("typo-3c9")) << "the typo was not refused";
        sprayOfHisAccount(110, 200);
        break;
    case GateAttack::GuessersOnHisAddress:
    case GateAttack::KeptGuessersOnHisAddress:
    case GateAttack::GuessersOnHisAddressEachGuessANewConnection:
        connections = attackKind == GateAttack::GuessersOnHisAddress ? 16 : 48;
        attack = std::make_unique<LoginAttack>(
            logins, connections, [owner](int) { return owner; }, [admin](int, int) { return admin; },
            attackKind == GateAttack::GuessersOnHisAddressEachGuessANewConnection);
        break;
    case GateAttack::KeptConnectionsOnHisAddressUnderTheCaps:
        // Loaded now, with the rate of new connections at its full burst for the attack's.
        ASSERT_EQ(QProcess::execute(routerLimitsScript(),
                                    {QStringLiteral("load"), QString::number(server.routerClientPort())}),
                  0);
        connections = 32;
        attack = std::make_unique<LoginAttack>(
            logins, connections, [owner](int) { return owner; },
            [](int i, int n) { return "kept-" + std::to_string(i) + "-" + std::to_string(n); });
        break;
    case GateAttack::RandomNamesFromFreshAddresses:
    case GateAttack::RandomNamesOnAStalledRouter:
    case GateAttack::FailuresOnHisAddressThenRandomNames:
        if (attackKind == GateAttack::FailuresOnHisAddressThenRandomNames)
            ASSERT_TRUE(prime(4)) << "his address's failures were not answered as failures";
        connections = 384;
        attack = std::make_unique<LoginAttack>(
            logins, connections, [](int i) { return LoginsFrom::fresh(120, i); },
            [](int i, int n) { return "spray-" + std::to_string(i) + "-" + std::to_string(n); });
        break;
    case GateAttack::FailuresAndHisTypoThenSprayOfHisAccount:
        ASSERT_TRUE(prime(3)) << "his address's failures were not answered as failures";
        ASSERT_TRUE(typoRefused("typo-8b1")) << "the typo was not refused";
        sprayOfHisAccount(130, 249);
        break;
    case GateAttack::TokenLoopsOfAPlainAccount:
    case GateAttack::TokenLoopsOfSixteenAccounts:
    case GateAttack::TokenLoopsOfFortyKeys: {
        std::vector<TokenLoops::Loop> each;
        if (!owners.empty()) {
            for (size_t i = 0; i < owners.size(); ++i)
                each.push_back({LoginsFrom::fresh(140, int(i)), owners[i], plainPassword, false});
        } else if (keys.empty()) {
            for (int i = 0; i < 16; ++i)
                each.push_back({LoginsFrom::fresh(140, i), plain, plainPassword, false});
        } else {
            for (int i = 0; i < 160; ++i)
                each.push_back({LoginsFrom::fresh(140, i % 40), keys[size_t(i / 4)], std::string(), true});
        }
        connections = int(each.size());
        loops = std::make_unique<TokenLoops>(logins, std::move(each));
        break;
    }
    }
    // In full swing: as many answered as it has connections, the later ones held.
    const auto answered = [&] { return attack ? attack->answered() : loops->answered(); };
    ASSERT_TRUE(waitFor([&] { return answered() >= connections; }, 120000))
        << "wait: the attack's first logins were not answered; " << answered() << " were";
    // The router's threads hold every client's bytes for 6.5 s at a time, and his client is
    // on a slow link (a round trip of 0.5 s) and connects just before a stall: the router
    // has his connection and not yet the first bytes of his handshake when it stalls.
    std::unique_ptr<RouterStaller> staller;
    std::unique_ptr<SlowLink> slowLink;
    std::unique_ptr<LoginsFrom> slowLogins;
    if (attackKind == GateAttack::RandomNamesOnAStalledRouter) {
        slowLink = std::make_unique<SlowLink>(server.routerClientPort(), std::chrono::milliseconds(250));
        ASSERT_GT(slowLink->port(), 0) << "the slow link does not listen";
        slowLogins = std::make_unique<LoginsFrom>(server, slowLink->port());
        staller = std::make_unique<RouterStaller>(server.routerProcessId(), std::chrono::milliseconds(6500),
                                                  std::chrono::milliseconds(3000));
        ASSERT_GT(staller->stalled(), 0) << "no thread of the router was stalled";
    }
    const LoginsFrom& his = slowLogins ? *slowLogins : logins;
    const auto beforeStall = [&] { return !staller || staller->untilStall(std::chrono::milliseconds(200)); };

    // His client that logged in before, one that never did from his address, and one
    // from a fresh address, by turns: each judged by the checks the gate ran ahead of it
    // (its order), not by the time this machine took.
    const auto control = logins.control(server);
    const std::string account = Strovex::LoginCheckI::routerAccount(admin, false);
    const auto startedBefore = control->loginChecksStarted();
    const auto since = std::chrono::steady_clock::now();
    const auto judge = [&](const GateLogin& login, const char* what, int bound) {
        ASSERT_TRUE(login.answered) << "wait: his login " << what << " was not answered within 60 s";
        ASSERT_TRUE(login.created) << "his login " << what << " was refused: " << login.refusal;
        const long long ahead = control->loginChecksAhead(account);
        EXPECT_GE(ahead, 0) << "the gate kept no place of his login " << what;
        EXPECT_LE(ahead, bound) << "his login " << what << " started behind " << ahead << " checks (took "
                                << login.took.count() << " ms)";
        std::cout << GetParam().name << ": " << what << ", behind " << ahead << " checks, " << login.took.count()
                  << " ms\n";
    };
    for (int round = 0; round < 2; ++round) {
        const std::string n = std::to_string(round);
        ASSERT_TRUE(beforeStall()) << "wait: the router's threads did not run for 30 s";
        const GateLogin known = loginThroughGate(his, owner, "known-" + n, admin, password, token);
        judge(known, "with a token", GetParam().withTokenChecks);
        if (!known.nextToken.empty())
            token = known.nextToken;
        ASSERT_TRUE(beforeStall()) << "wait: the router's threads did not run for 30 s";
        judge(loginThroughGate(his, owner, "primed-" + n, admin, password, std::string()),
              "without a token from his address", GetParam().withoutTokenChecks);
        ASSERT_TRUE(beforeStall()) << "wait: the router's threads did not run for 30 s";
        judge(loginThroughGate(his, LoginsFrom::fresh(200, round), "fresh-" + n, admin, password, std::string()),
              "without a token from a fresh address", GetParam().withoutTokenChecks);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    std::cout << GetParam().name << ": the gate ran " << double(control->loginChecksStarted() - startedBefore) / seconds
              << " checks a second meanwhile\n";
    staller.reset();
    slowLogins.reset();
    slowLink.reset();
    const int total = answered();
    if (attack) {
        EXPECT_TRUE(attack->stop()) << "wait: the attack's last logins were not answered within "
                                    << attack->drainBound().count() << " ms";
        EXPECT_EQ(attack->sessions(), 0);
        std::cout << GetParam().name << ": " << total << " of the attack answered, " << attack->refused()
                  << " refused for their number\n";
    } else {
        loops->stop();
        std::cout << GetParam().name << ": " << total << " of the loops answered, " << loops->created() << " got in\n";
    }
}

// The README's bounds in checks. With a token, 2 + 2 (A + 1), A the other owners with
// token checks (one in the plain account's and the keys' rows, the keys being one
// owner's; 16 beside sixteen accounts). Without one: behind the clean checks of N other
// addresses, 2 + 8 ceil((N + 1) / 3): the token loops' 16 or 40, none beside sixteen
// accounts' tokens (they take the token kind's share only), and a spray's 200, 249 or
// 384 (a connection the router or the guard closed comes back as a new one); guessers
// behind his address, whose checks are his address's, 250 (10 s at 25 checks a second).
INSTANTIATE_TEST_SUITE_P(
    Attacks, LiveLoginGate,
    ::testing::Values(
        GateAttackCase{"TypoThenASprayOfHisAccountFrom200Addresses", GateAttack::TypoThenSprayOfHisAccount, 4, 538},
        GateAttackCase{"SixteenGuessersOfHisAccountOnHisAddress", GateAttack::GuessersOnHisAddress, 4, 250},
        GateAttackCase{"FortyEightKeptConnectionsGuessingHisAccountOnHisAddress",
                       GateAttack::KeptGuessersOnHisAddress, 4, 250},
        GateAttackCase{"FortyEightGuessersOfHisAccountOnHisAddressEachGuessANewConnection",
                       GateAttack::GuessersOnHisAddressEachGuessANewConnection, 4, 250},
        GateAttackCase{"RandomNamesFrom384FreshAddresses", GateAttack::RandomNamesFromFreshAddresses, 4, 1034},
        GateAttackCase{"SixteenTokenLoopsOfAPlainAccount", GateAttack::TokenLoopsOfAPlainAccount, 6, 50},
        GateAttackCase{"TokenLoopsOfSixteenAccounts", GateAttack::TokenLoopsOfSixteenAccounts, 36, 10},
        GateAttackCase{"FourFailuresOnHisAddressThenRandomNamesFrom384Addresses",
                       GateAttack::FailuresOnHisAddressThenRandomNames, 4, 1034},
        GateAttackCase{"ThreeFailuresAndHisTypoThenASprayOfHisAccountFrom249Addresses",
                       GateAttack::FailuresAndHisTypoThenSprayOfHisAccount, 4, 674},
        GateAttackCase{"FortyApiKeysWithFourTokenLoopsEach", GateAttack::TokenLoopsOfFortyKeys, 6, 114},
        GateAttackCase{"ThirtyTwoKeptConnectionsOnHisAddressUnderTheCaps",
                       GateAttack::KeptConnectionsOnHisAddressUnderTheCaps, 4, 250},
        // The spray's connections, closed after their tries, come back together when the
        // router runs again, each with a clean check: one turn per address of the 384.
        GateAttackCase{"RandomNamesFrom384AddressesOnAStalledRouter", GateAttack::RandomNamesOnAStalledRouter, 4,
                       1034}),
    [](const ::testing::TestParamInfo<GateAttackCase>& info) { return std::string(info.param.name); });

// 200 right logins of one account from one address, each over a connection of its own,
// sent while the master stands stopped for 20 s, and then the owner's from there with a
// token and without: when the master goes on, every one is answered, none refused by the
// gate for their number, and his login with a token goes ahead of the 200.
TEST(LiveLoginGateMasterStop, RightLoginsSentIntoAMasterStopAreAnsweredAndTheTokenGoesFirst)
{
    CorvanelTest::LiveServerOptions options = shippedGateOptions();
    // The account's cap on sessions is not this test's: answered at once when the master
    // goes on, the 200 make their sessions faster than they are ended.
    options.masterSettings.insert(QStringLiteral("Strovex/maxSessionsPerUser"), QStringLiteral("256"));
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const LoginsFrom logins(server);
    const std::string owner = "127.0.0.1";
    const std::string admin = server.adminName().toStdString();
    const std::string password = server.adminPassword().toStdString();
    std::string token;
    ASSERT_TRUE(loggedInBefore(logins, owner, admin, password, &token));

    const pid_t master = pid_t(server.masterProcessId());
    ASSERT_GT(master, 0);
    ASSERT_EQ(::kill(master, SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    auto resume = qScopeGuard([master] { ::kill(master, SIGCONT); });

    struct Sent
    {
        std::shared_ptr<Glacier2::RouterPrx> router;
        std::future<std::shared_ptr<Glacier2::SessionPrx>> login;
    };
    std::atomic<int> answered{0};
    std::vector<Sent> many;
    for (int i = 0; i < 200; ++i) {
        Sent sent;
        sent.router = logins.router(owner, "many-" + std::to_string(i));
        sent.login = sent.router->createSessionAsync(admin, password);
        many.push_back(std::move(sent));
    }
    // The 200 leave no sessions behind them.
    std::vector<std::thread> enders;
    std::mutex mutex;
    std::vector<std::string> refusals;
    for (int part = 0; part < 4; ++part) {
        enders.emplace_back([&, part] {
            for (size_t i = size_t(part); i < many.size(); i += 4) {
                if (many[i].login.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
                    std::lock_guard<std::mutex> lock(mutex);
                    refusals.push_back("unanswered within 120 s");
                    continue;
                }
                try {
                    if (many[i].login.get())
                        many[i].router->destroySession();
                } catch (const Glacier2::PermissionDeniedException& refused) {
                    std::lock_guard<std::mutex> lock(mutex);
                    refusals.push_back(refused.reason);
                } catch (const Ice::Exception& failure) {
                    std::lock_guard<std::mutex> lock(mutex);
                    refusals.push_back(failure.what());
                }
                ++answered;
            }
        });
    }
    auto withToken = std::async(std::launch::async, [&] {
        return loginThroughGate(logins, owner, "known", admin, password, token);
    });
    auto withoutToken = std::async(std::launch::async, [&] {
        return loginThroughGate(logins, owner, "primed", admin, password, std::string());
    });
    // The stop lasts its 20 s, whatever was sent meanwhile.
    std::this_thread::sleep_until(stopped + std::chrono::seconds(20));
    EXPECT_EQ(answered.load(), 0) << "logins were answered while the master stood stopped; the router said:\n"
                                  << server.routerOutput().right(4000).toStdString();
    ASSERT_EQ(::kill(master, SIGCONT), 0);
    resume.dismiss();
    std::atomic<int> answeredBeforeHim{-1};
    {
        const auto known = withToken.wait_for(std::chrono::seconds(70)) == std::future_status::ready;
        answeredBeforeHim = answered.load();
        ASSERT_TRUE(known) << "wait: his login with a token was not answered";
    }
    for (std::thread& ender : enders)
        ender.join();
    const GateLogin known = withToken.get();
    EXPECT_TRUE(known.created) << "his login with a token was refused: " << known.refusal;
    // Ahead of the 200 (they are answered while his is, and some sessions are made first).
    EXPECT_LE(answeredBeforeHim.load(), 50) << "his token waited behind the 200";
    ASSERT_EQ(withoutToken.wait_for(std::chrono::seconds(70)), std::future_status::ready)
        << "wait: his login without a token was not answered";
    const GateLogin primed = withoutToken.get();
    EXPECT_TRUE(primed.created) << "his login without a token was refused: " << primed.refusal;
    EXPECT_EQ(answered.load(), 200);
    EXPECT_TRUE(refusals.empty()) << refusals.size() << " of the 200 refused, the first: " << refusals.front();
}

// The shell that started a test continues its process group when it leaves the group
// orphaned with a stopped member (job control): a master or router the test stopped, to
// hold its answers, stays stopped all the same, and runs again when the test says so.
TEST(LiveServerProcesses, AStoppedServerStaysStoppedWhenTheTestsProcessGroupIsContinued)
{
    CorvanelTest::LiveServer server(shippedGateOptions());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const pid_t master = pid_t(server.masterProcessId());
    const pid_t router = pid_t(server.routerProcessId());
    ASSERT_GT(master, 0);
    ASSERT_GT(router, 0);
    for (const pid_t pid : {master, router}) {
        EXPECT_NE(::getpgid(pid), ::getpgrp()) << "process " << pid << " is in the test's process group";
        const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        EXPECT_FALSE(program.endsWith(QLatin1String("/setsid")) || program.endsWith(QLatin1String("/setpriv")))
            << "process " << pid << " is a wrapper, not the server: " << program.toStdString();
    }
    ASSERT_EQ(::kill(master, SIGSTOP), 0);
    ASSERT_EQ(::kill(router, SIGSTOP), 0);
    auto resume = qScopeGuard([&] {
        ::kill(router, SIGCONT);
        ::kill(master, SIGCONT);
    });
    ASSERT_TRUE(waitFor([&] { return TestSupport::allThreadsStopped(master); }, 10000))
        << "wait: the master did not stop within 10 s";
    ASSERT_TRUE(waitFor([&] { return TestSupport::allThreadsStopped(router); }, 10000))
        << "wait: the router did not stop within 10 s";
    // What the kernel sends an orphaned group with a stopped member (SIGHUP goes with it,
    // which the test process would not survive; SIGCONT is what undid the stop).
    ASSERT_EQ(::kill(-::getpgrp(), SIGCONT), 0);
    // SIGCONT wakes a stopped process within kill() itself: no wait is needed to see it.
    EXPECT_TRUE(TestSupport::allThreadsStopped(master)) << "the test's group's SIGCONT continued the master";
    EXPECT_TRUE(TestSupport::allThreadsStopped(router)) << "the test's group's SIGCONT continued the router";
    resume.dismiss();
    ASSERT_EQ(::kill(router, SIGCONT), 0);
    ASSERT_EQ(::kill(master, SIGCONT), 0);
    const LoginsFrom logins(server);
    const GateLogin login = loginThroughGate(logins, "127.0.0.1", "after", server.adminName().toStdString(),
                                             server.adminPassword().toStdString(), std::string());
    EXPECT_TRUE(login.created) << "the login after the servers ran again was refused: " << login.refusal;
}

// The shipped connection caps of the router's host (router-limits.nft), loaded in a
// network namespace of this test's own (with caps scaled down): from each of many source
// addresses no more connections than the per-address cap get through, all of them
// together no more than the total cap, and a login from another address goes on while
// the flood holds what it got. Needs root, nft and ip (scripts/install-deps).
TEST(LiveRouterLimits, TheShippedCapsBoundConnectionsPerAddressAndInAllAndLoginsGoOn)
{
    if (const std::string why = intoOwnNetworkNamespace(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/sbin/ip"), {"link", "set", "lo", "up"}), 0);
    constexpr int perAddress = 4;
    constexpr int total = 60;
    QFile shipped(QFileInfo(CorvanelTest::LiveServer::routerConfigFile()).dir().filePath("router-limits.nft"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly)) << shipped.fileName().toStdString();
    QString rules = QString::fromUtf8(shipped.readAll());
    ASSERT_EQ(rules.count(QLatin1String("ct count over 80 ")), 2) << "the per-address caps moved";
    ASSERT_EQ(rules.count(QLatin1String("ct count over 30000 ")), 1) << "the total cap moved";
    rules.replace(QLatin1String("ct count over 80 "), QStringLiteral("ct count over %1 ").arg(perAddress));
    rules.replace(QLatin1String("ct count over 30000 "), QStringLiteral("ct count over %1 ").arg(total));

    CorvanelTest::LiveServerOptions options;
    options.tls = true;
    // The caps are the point here, not the guard's cut of what does not log in.
    options.routerProperties.insert(QStringLiteral("CorvanelGuard.PreLoginSeconds"), QStringLiteral("600"));
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString endpoints = server.routerClientEndpoints();
    const QString port = endpoints.mid(endpoints.indexOf(QLatin1String("-p ")) + 3).section(QLatin1Char(' '), 0, 0);
    QTemporaryDir dir;
    QFile scaled(dir.filePath(QStringLiteral("router-limits.nft")));
    ASSERT_TRUE(scaled.open(QIODevice::WriteOnly) && scaled.write(rules.toUtf8()) > 0);
    scaled.close();
    QProcess nft;
    nft.setProcessChannelMode(QProcess::MergedChannels);
    nft.start(QStringLiteral("/usr/sbin/nft"), {"-D", "router_port=" + port, "-f", scaled.fileName()});
    ASSERT_TRUE(nft.waitForFinished(30000)) << "nft did not end";
    ASSERT_EQ(nft.exitCode(), 0) << nft.readAll().toStdString();

    // Connections that send a byte of a TLS ClientHello and wait, as a trickling peer does.
    std::vector<int> held;
    const auto flood = [&](int firstAddress, int addresses, int each) {
        std::map<int, int> accepted;
        for (int a = firstAddress; a < firstAddress + addresses; ++a) {
            for (int i = 0; i < each; ++i) {
                const int fd = connectionFrom((127u << 24) | (3u << 16) | unsigned(a), port);
                if (fd < 0)
                    continue;
                if (::send(fd, "\x16", 1, MSG_NOSIGNAL) == 1) {
                    ++accepted[a];
                    held.push_back(fd);
                } else {
                    ::close(fd);
                }
            }
        }
        return accepted;
    };
    // Per address: 10 addresses try 3 times the cap.
    const auto first = flood(1, 10, 3 * perAddress);
    int got = 0;
    for (int a = 1; a <= 10; ++a) {
        EXPECT_EQ(first.count(a) ? first.at(a) : 0, perAddress) << "address 127.3.0." << a;
        got += first.count(a) ? first.at(a) : 0;
    }
    // A login from another address goes on beside them.
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        EXPECT_TRUE(admin.alive());
    }
    // In all: more addresses, each within its cap, until the total is reached.
    const auto second = flood(11, 20, perAddress);
    for (const auto& entry : second)
        got += entry.second;
    EXPECT_EQ(got, total) << "connections past the total cap got through, or too few did";
    EXPECT_EQ(int(held.size()), total);
    for (int fd : held)
        ::close(fd);
    // Their end frees the room: a login gets in again.
    ASSERT_TRUE(waitFor(
        [&] {
            try {
                const Client again(server, server.adminName(), server.adminPassword());
                return again.alive();
            } catch (const Ice::Exception&) {
                return false;
            }
        },
        30000))
        << "wait: no login after the flood's connections closed";
}

// The router's guard (platform/routerguard, glacier2router.conf): connections that trickle
// a TLS ClientHello a byte a second, which resets every timeout of the router, and fill
// their address's places with a session's (the guard's 32, under the kernel's caps that
// scripts/router-limits loads) are cut within the pre-login bound the README states (6 s:
// 5 s and the guard's half-second look); one more from there gets in, an older one cut to
// make room for it, so does a right login, and the sessions logged in before keep their
// connections.
// Needs root, nft and ip; runs in a network namespace of the test's own.
TEST(LiveRouterLimits, TricklingConnectionsAreCutWithinThePreLoginBoundAndTheirAddressLogsInMeanwhile)
{
    if (const std::string why = intoOwnNetworkNamespace(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/sbin/ip"), {"link", "set", "lo", "up"}), 0);
    CorvanelTest::LiveServerOptions options;
    options.tls = true;
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString port = QString::number(server.routerClientPort());
    const QString script = routerLimitsScript();
    ASSERT_EQ(QProcess::execute(script, {QStringLiteral("load"), port}), 0);
    // Sessions logged in before, from another address and from the trickling one (its
    // oldest connection): their connections are never cut, for the bound or for room.
    const Client loggedIn(server, server.adminName(), server.adminPassword());
    const unsigned address = (127u << 24) | (5u << 16) | 1u;
    char text[INET_ADDRSTRLEN] = {};
    const in_addr from{htonl(address)};
    ::inet_ntop(AF_INET, &from, text, sizeof text);
    const LoginsFrom logins(server);
    const auto neighbour = logins.router(text, "logged in before");
    ASSERT_TRUE(neighbour->createSession(server.adminName().toStdString(), server.adminPassword().toStdString()));

    // With it, they fill the address's 32 places.
    constexpr int trickling = 31;
    struct Trickle
    {
        int fd;
        std::chrono::steady_clock::time_point opened;
        long long cutAfterMs = -1;
    };
    std::vector<Trickle> trickles;
    for (int i = 0; i < trickling; ++i) {
        const int fd = connectionFrom(address, port);
        ASSERT_GE(fd, 0) << "connection " << i << " was refused";
        trickles.push_back({fd, std::chrono::steady_clock::now()});
    }
    // A TLS record header that announces a ClientHello of 512 bytes, then a byte of it each
    // second, until the router closes the connection.
    for (const Trickle& t : trickles)
        ASSERT_EQ(::send(t.fd, "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL), 5);
    std::future<GateLogin> login;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int open = trickling;
    for (int tick = 0; open > 0 && std::chrono::steady_clock::now() < deadline; ++tick) {
        // A second into the trickle (the address's rate of new connections has room again),
        // one more trickling connection, for which the oldest makes room, and his right
        // login from there.
        if (tick == 10) {
            const int fd = connectionFrom(address, port);
            ASSERT_GE(fd, 0) << "the connection past the guard's places was refused";
            ASSERT_EQ(::send(fd, "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL), 5);
            trickles.push_back({fd, std::chrono::steady_clock::now()});
            ++open;
            login = std::async(std::launch::async, [&] {
                return loginThroughGate(logins, text, "beside the trickle", server.adminName().toStdString(),
                                        server.adminPassword().toStdString(), std::string());
            });
        }
        for (Trickle& t : trickles) {
            if (t.cutAfterMs >= 0)
                continue;
            pollfd wait{t.fd, POLLIN, 0};
            char byte = 0;
            const bool ended = (::poll(&wait, 1, 0) == 1 && ::recv(t.fd, &byte, 1, MSG_DONTWAIT) <= 0)
                || (tick % 10 == 9 && ::send(t.fd, "\x01", 1, MSG_NOSIGNAL) != 1);
            if (ended) {
                t.cutAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                     - t.opened)
                                   .count();
                ::close(t.fd);
                --open;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    long long longest = 0;
    for (const Trickle& t : trickles) {
        EXPECT_GE(t.cutAfterMs, 0) << "wait: a trickling connection was still open after 30 s";
        longest = std::max(longest, t.cutAfterMs);
        if (t.cutAfterMs < 0)
            ::close(t.fd);
    }
    EXPECT_LE(longest, 6000) << "the last trickling connection was cut after " << longest << " ms";
    // One of the first (which the guard first saw at one look) made room for the newest at
    // the guard's next look after it came, 1.5 s in, before its bound; the newest had its
    // own bound.
    long long roomAfter = longest;
    for (int i = 0; i < trickling; ++i)
        roomAfter = std::min(roomAfter, trickles[size_t(i)].cutAfterMs);
    EXPECT_LT(roomAfter, 4000) << "none of the older was cut to make room for a newer";
    EXPECT_GE(trickles.back().cutAfterMs, 4000) << "the newest was cut before its bound";
    std::cout << "the trickling connections were cut within " << longest << " ms, one for the newest after "
              << roomAfter << " ms\n";

    ASSERT_TRUE(login.valid()) << "the trickle ended before his login was sent";
    const GateLogin beside = login.get();
    ASSERT_TRUE(beside.answered) << "wait: the login beside the trickle was not answered within 60 s";
    EXPECT_TRUE(beside.created) << "refused: " << beside.refusal;
    EXPECT_TRUE(loggedIn.alive()) << "the session logged in before lost its connection";
    // Over the connection it was made on: a new one would have no session.
    EXPECT_NO_THROW(neighbour->refreshSession()) << "the session of the trickling address lost its connection";
    QProcess::execute(script, {QStringLiteral("remove"), port});
}

// The demo's caps (scripts/run loads them through scripts/router-limits): a table of the
// router port's own, with the shipped per-address cap on that port; a demo on another
// port loads its own beside it, and removing one leaves the other. Needs root, nft and ip;
// runs in a network namespace of the test's own.
TEST(LiveRouterLimits, EachDemoLoadsTheShippedCapsInATableOfItsPortsOwnAndRemovesItAlone)
{
    if (const std::string why = intoOwnNetworkNamespace(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/sbin/ip"), {"link", "set", "lo", "up"}), 0);
    const QString script = routerLimitsScript();
    ASSERT_TRUE(QFileInfo::exists(script)) << script.toStdString();
    QString output;
    const auto run = [&output](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(30000))
            return -1;
        output = QString::fromUtf8(process.readAll());
        return process.exitCode();
    };

    CorvanelTest::LiveServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString endpoints = server.routerClientEndpoints();
    const QString port = endpoints.mid(endpoints.indexOf(QLatin1String("-p ")) + 3).section(QLatin1Char(' '), 0, 0);
    const QString otherPort = QString::number(port.toInt() == 65535 ? 1024 : port.toInt() + 1);
    ASSERT_EQ(run(script, {QStringLiteral("load"), port}), 0) << output.toStdString();
    // No router listens there: its limit is named.
    ASSERT_EQ(run(script, {QStringLiteral("load"), otherPort, QStringLiteral("65536")}), 0) << output.toStdString();
    // Loaded again, it replaces its table.
    ASSERT_EQ(run(script, {QStringLiteral("load"), port}), 0) << output.toStdString();

    // Connections from one address that the router accepts and holds.
    std::vector<int> held;
    const auto connectFrom = [&](unsigned address, int tries) {
        int accepted = 0;
        for (int i = 0; i < tries; ++i) {
            if (const int fd = connectionFrom(address, port); fd >= 0) {
                ++accepted;
                held.push_back(fd);
            }
        }
        return accepted;
    };
    // At once, one address gets the burst of its rate of new connections.
    constexpr int shippedBurst = 32;
    EXPECT_EQ(connectFrom((127u << 24) | (4u << 16) | 1u, shippedBurst + 8), shippedBurst);

    ASSERT_EQ(run(script, {QStringLiteral("remove"), port}), 0) << output.toStdString();
    ASSERT_EQ(run(QStringLiteral("/usr/sbin/nft"), {QStringLiteral("list"), QStringLiteral("tables")}), 0);
    EXPECT_FALSE(output.contains(QStringLiteral("corvanel_router_%1\n").arg(port))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("corvanel_router_%1\n").arg(otherPort))) << output.toStdString();
    // Without its table, the port is capped no more.
    EXPECT_EQ(connectFrom((127u << 24) | (4u << 16) | 2u, shippedBurst + 8), shippedBurst + 8);
    for (int fd : held)
        ::close(fd);
    ASSERT_EQ(run(script, {QStringLiteral("remove"), otherPort}), 0) << output.toStdString();

    // The total cap follows the router's descriptor limit, given or, by default, that of
    // the router's own process (not of the shell that runs the script, here one of 1,024),
    // with room for the router's own; a limit that leaves none is refused.
    const long long routerLimit = server.routerDescriptorLimit();
    ASSERT_GT(routerLimit, 1024 + 64) << "the router's limit is unknown or too small for this test";
    const std::string fromRouter = "ct count over " + std::to_string(std::min(30000LL, routerLimit - 1024)) + " ";
    const QString smallShell = QStringLiteral("ulimit -n 1024 && exec \"$0\" load \"$1\"");
    const struct
    {
        QString program;
        QStringList arguments;
        int exitCode;
        std::string total;
    } totals[] = {
        {script, {QStringLiteral("load"), port, QStringLiteral("20000")}, 0, "ct count over 18976 "},
        {script, {QStringLiteral("load"), port, QStringLiteral("65536")}, 0, "ct count over 30000 "},
        {script, {QStringLiteral("load"), port, QStringLiteral("1024")}, 1, ""},
        {QStringLiteral("/bin/bash"), {QStringLiteral("-c"), smallShell, script, port}, 0, fromRouter},
    };
    for (const auto& c : totals) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        ASSERT_EQ(run(c.program, c.arguments), c.exitCode) << output.toStdString();
        if (c.exitCode != 0) {
            EXPECT_TRUE(output.contains(QLatin1String("leaves the router no room"))) << output.toStdString();
            continue;
        }
        ASSERT_EQ(run(QStringLiteral("/usr/sbin/nft"),
                      {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"),
                       QStringLiteral("corvanel_router_%1").arg(port)}),
                  0);
        EXPECT_TRUE(output.contains(QString::fromStdString(c.total))) << output.toStdString();
    }
    ASSERT_EQ(run(script, {QStringLiteral("remove"), port}), 0) << output.toStdString();
    // With no router on a port and no unit to ask, it says so rather than guess.
    if (!QFileInfo::exists(QStringLiteral("/run/systemd/system"))) {
        ASSERT_EQ(run(script, {QStringLiteral("load"), otherPort}), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("no router listens on port"))) << output.toStdString();
    }
}

// --- A storm of malformed and oversized requests

// What one logged-in user can send at the master through the router: ids repeated to the
// cap and lists over it, strings of 300 KB in the text arguments, subscriptions
// nobody can receive, and requests whose encoding lies about its sizes.
class RequestStorm
{
public:
    // Over the largest item the master stores (256 KB), and small enough that no request of
    // the storm is over the router's bound for clients (glacier2router.conf: 4 MB), which
    // would close the attacker's connection before the master sees it.
    static constexpr int hugeChars = 300 * 1024;
    static constexpr int overCap = 100000;
    // The master's default cap on the ids of one request.
    static constexpr int atCap = 50000;
    // A storm call that takes longer holds one of the master's two threads for too long.
    static constexpr int callBoundMs = 60000;

    RequestStorm(const Client& attacker, long long ownId, long long otherId)
        : _attacker(attacker)
        , _ownId(ownId)
        , _otherId(otherId)
        , _huge(hugeChars, QLatin1Char('x'))
        , _hugeUtf8(_huge.toStdString())
    {
        const auto bounded = [](auto proxy) { return proxy->ice_invocationTimeout(callBoundMs); };
        _master = bounded(Ice::uncheckedCast<Qsm::MasterPrx>(attacker.master()));
        _users = bounded(attacker.userManager());
        _acls = bounded(attacker.aclManager());
        _sessions = bounded(attacker.sessionManager());
        _hsets = bounded(_master->getHSetManager()->ice_context(attacker.context()));
        _entities = bounded(_master->getEntityCatalog()->ice_context(attacker.context()));
        _topologies = bounded(_master->getTopologyCatalog()->ice_context(attacker.context()));
        _topologyManager = bounded(_master->getTopologyManager()->ice_context(attacker.context()));
        _gates = bounded(_master->getTopoGateManager()->ice_context(attacker.context()));
        _macs = bounded(_master->getMacAddressManager()->ice_context(attacker.context()));
        _isos = bounded(_master->getIsoManager()->ice_context(attacker.context()));
        const Strovex::LongList entries = _entities->getEntries();
        _entry = entries.isEmpty() ? 1 : entries.first();
    }

    struct Outcome
    {
        int sent = 0;
        int unanswered = 0;
        QStringList unansweredCalls;
        // The call after which the attacker's connection was gone, if it went.
        QString lostAt;
    };

    // Every call of the storm, `rounds` times; each is answered somehow (a result, a
    // declared error, a refusal of its encoding) within callBoundMs, or counts as unanswered.
    Outcome run(int rounds)
    {
        Outcome outcome;
        const auto calls = table();
        for (int round = 0; round < rounds; ++round) {
            for (const auto& call : calls) {
                ++outcome.sent;
                try {
                    call.second();
                } catch (const Ice::InvocationTimeoutException&) {
                    ++outcome.unanswered;
                    outcome.unansweredCalls << QLatin1String(call.first);
                } catch (const Ice::ConnectionLostException&) {
                    // The rest of the storm would not reach the master.
                    outcome.lostAt = QLatin1String(call.first);
                    return outcome;
                } catch (const Ice::Exception&) {
                    // Refused: what this storm expects of most calls.
                }
            }
        }
        return outcome;
    }

private:
    static Strovex::LongList distinctIds(int count, long long from = 900000000000LL)
    {
        Strovex::LongList ids;
        ids.reserve(count);
        for (int i = 0; i < count; ++i)
            ids.append(from + i);
        return ids;
    }

    static Strovex::LongList repeated(long long id, int count)
    {
        Strovex::LongList ids;
        ids.reserve(count);
        for (int i = 0; i < count; ++i)
            ids.append(id);
        return ids;
    }

    QStringList hugeList(int count) const
    {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << _huge.left(64) + QString::number(i);
        return list;
    }

    std::shared_ptr<Strovex::User> hugeUser(long long id) const
    {
        auto user = std::make_shared<Strovex::User>();
        user->id = id;
        user->name = _huge;
        user->firstname = _huge.left(4096);
        user->lastname = _huge.left(4096);
        user->isEnabled = true;
        user->groups = distinctIds(overCap);
        user->additionalFields.insert(QStringLiteral("note"), _huge);
        return user;
    }

    // An encapsulation of encoding 1.1 around `payload`.
    static std::vector<Ice::Byte> encapsulated(const std::vector<Ice::Byte>& payload)
    {
        const qint32 size = qint32(payload.size() + 6);
        std::vector<Ice::Byte> bytes(reinterpret_cast<const Ice::Byte*>(&size),
                                     reinterpret_cast<const Ice::Byte*>(&size) + 4);
        bytes.push_back(1);
        bytes.push_back(1);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    // A size of 2^31 - 1 where the operation reads a sequence or a string.
    static std::vector<Ice::Byte> claimsAllMemory() { return encapsulated({0xff, 0xff, 0xff, 0xff, 0x7f}); }

    void invoke(const std::shared_ptr<Ice::ObjectPrx>& proxy, const char* operation,
                const std::vector<Ice::Byte>& params) const
    {
        std::vector<Ice::Byte> reply;
        proxy->ice_invocationTimeout(callBoundMs)
            ->ice_invoke(operation, Ice::OperationMode::Normal, params, reply, _attacker.context());
    }

    std::vector<std::pair<const char*, std::function<void()>>> table()
    {
        using Forwarder = Rimefold::SignalForwarderPrx;
        const auto foreignForwarder = Ice::uncheckedCast<Forwarder>(_attacker.communicator()->stringToProxy(
            "\"" + _huge.left(4096).toStdString() + "\":tcp -h 192.0.2.1 -p 9"));
        const auto emitters = {Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(_users),
                               Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(_acls),
                               Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(_sessions),
                               Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(_entities)};
        std::vector<std::pair<const char*, std::function<void()>>> calls = {
            // Id lists: over the cap, at the cap with one id repeated, at the cap unknown.
            {"getApiKeysFromIds over the cap", [&] { _users->getApiKeysFromIds(distinctIds(overCap)); }},
            {"getApiKeysFromIds one id repeated", [&] { _users->getApiKeysFromIds(repeated(_entry, atCap)); }},
            {"getApiKeysFromIds unknown ids", [&] { _users->getApiKeysFromIds(distinctIds(atCap)); }},
            {"getEntityEntriesAndACLs over the cap", [&] { _entities->getEntityEntriesAndACLs(distinctIds(overCap)); }},
            {"getEntityEntriesAndACLs one id repeated",
             [&] { _entities->getEntityEntriesAndACLs(repeated(_entry, atCap)); }},
            {"getEntityEntriesAndACLs unknown ids", [&] { _entities->getEntityEntriesAndACLs(distinctIds(atCap)); }},
            {"getEntriesSize over the cap", [&] { _entities->getEntriesSize(distinctIds(overCap)); }},
            {"getEntriesSize one id repeated", [&] { _entities->getEntriesSize(repeated(_entry, atCap)); }},
            {"getEntriesSize unknown ids", [&] { _entities->getEntriesSize(distinctIds(atCap)); }},
            {"setACLsForCatalogItem many lists",
             [&] {
                 Strovex::ACLList acls;
                 // Under the router's bound for one message (glacier2router.conf).
                 for (int i = 0; i < 400; ++i)
                     acls.append({_huge.left(1024), _huge.left(1024), distinctIds(100), -1});
                 _entities->setACLsForCatalogItem(_entry, acls);
             }},
            // Users and groups named by megabytes, with lists over the cap.
            {"addUser huge", [&] { _users->addUser(hugeUser(0), _huge); }},
            {"updateUser own record huge", [&] { _users->updateUser(hugeUser(_ownId), _huge); }},
            {"updateUser another's record huge", [&] { _users->updateUser(hugeUser(_otherId), _huge); }},
            {"cloneUser 100000 copies", [&] { _users->cloneUser(hugeUser(_ownId), overCap, _huge, true); }},
            {"addGroup huge",
             [&] {
                 auto group = std::make_shared<Strovex::Group>();
                 group->name = _huge;
                 group->users = distinctIds(overCap);
                 _users->addGroup(group);
             }},
            {"addApiKey huge",
             [&] {
                 auto key = std::make_shared<Strovex::ApiKey>();
                 key->userId = _ownId;
                 key->key = _huge;
                 key->description = _huge;
                 _users->addApiKey(key);
             }},
            {"getUser unknown", [&] { _users->getUser(-1); }},
            {"deleteUser another", [&] { _users->deleteUser(_otherId); }},
            // Access lists named by megabytes.
            {"getACL huge", [&] { _acls->getACL(_huge, _huge); }},
            {"setACL huge", [&] { _acls->setACL(_huge, _huge, distinctIds(overCap), -1); }},
            {"removeACL huge", [&] { _acls->removeACL(_huge, _huge); }},
            {"testRight huge", [&] { _acls->testRight(_huge, hugeUser(_ownId), 1); }},
            {"testRightForObject huge", [&] { _acls->testRightForObject(hugeUser(_otherId), hugeUser(_ownId), 1); }},
            {"getSubjectsForTarget huge", [&] { _acls->getSubjectsForTarget(hugeUser(_otherId)); }},
            {"getHSet unknown", [&] { _hsets->getHSet(-1); }},
            // Sessions.
            {"getSession huge", [&] { _sessions->getSession(_hugeUtf8); }},
            {"disconnectUser another", [&] { _sessions->disconnectUser(_otherId); }},
            // The platform's services.
            {"moveEntityEntry huge", [&] { _entities->moveEntityEntry(_entry, _huge, -1); }},
            {"addFolder huge",
             [&] {
                 auto folder = std::make_shared<Qsm::Folder>();
                 folder->shortName = _huge;
                 folder->longName = _huge;
                 folder->description = _huge;
                 folder->tagList = hugeList(1000);
                 _entities->addFolder(folder);
             }},
            {"createTopology huge",
             [&] {
                 Qsm::TopologyLayoutOptions options;
                 options.backgroundColor = _huge;
                 _topologyManager->createTopology(_huge, _huge, options);
             }},
            {"loadTopology unknown", [&] { _topologyManager->loadTopology(-1); }},
            {"getTopologyEntry unknown", [&] { _topologies->getTopologyEntry(-1); }},
            {"addTopoGate huge", [&] { _gates->addTopoGate(_huge, false, hugeList(overCap / 10)); }},
            {"editTopoGate huge", [&] { _gates->editTopoGate(_huge, true, hugeList(overCap / 10)); }},
            {"removeTopoGate huge", [&] { _gates->removeTopoGate(_huge); }},
            {"getACLsForKey huge", [&] { _gates->getACLsForKey(_huge); }},
            {"generateRandomAddress huge", [&] { _macs->generateRandomAddress(_huge); }},
            {"getVendorFromPrefix huge", [&] { _macs->getVendorFromPrefix(_huge); }},
            {"removeIso huge", [&] { _isos->removeIso(_huge); }},
            {"requestIsoUploadProxy huge", [&] { _isos->requestIsoUploadProxy(QStringLiteral("local:/") + _huge); }},
            // Requests whose encoding claims 2 GB, or is cut short.
            {"getApiKeysFromIds claiming 2 GB", [&] { invoke(_users, "getApiKeysFromIds", claimsAllMemory()); }},
            {"getSession claiming 2 GB", [&] { invoke(_sessions, "getSession", claimsAllMemory()); }},
            {"getACL claiming 2 GB", [&] { invoke(_acls, "getACL", claimsAllMemory()); }},
            {"getEntityEntriesAndACLs claiming 2 GB",
             [&] { invoke(_entities, "getEntityEntriesAndACLs", claimsAllMemory()); }},
            {"addUser cut short",
             [&] {
                 invoke(_users, "addUser", encapsulated({0x01, 0x02}));
             }},
            {"addUser encapsulation longer than its message",
             [&] {
                 auto params = encapsulated({0x00});
                 params[0] = 0x7f;
                 invoke(_users, "addUser", params);
             }},
        };
        // Subscriptions nobody may receive, named by megabytes.
        for (const auto& emitter : emitters) {
            const auto bounded = emitter->ice_invocationTimeout(callBoundMs);
            calls.push_back({"connect without a forwarder", [this, bounded] { bounded->connect(nullptr, _hugeUtf8); }});
            calls.push_back({"connect to a foreign address",
                             [this, bounded, foreignForwarder] { bounded->connect(foreignForwarder, _hugeUtf8); }});
            calls.push_back(
                {"disconnect without a forwarder", [this, bounded] { bounded->disconnect(nullptr, _hugeUtf8); }});
            // Many names at once: one repeated 10,000 times, one of megabytes, 1,000 unknown;
            // then names of megabytes for no forwarder.
            calls.push_back({"connectSignals to a foreign address", [this, bounded, foreignForwarder] {
                                 Rimefold::SignalList names(overCap / 10, "refreshClassName(QString)");
                                 names.push_back(_hugeUtf8);
                                 for (int i = 0; i < 1000; ++i)
                                     names.push_back("unknown" + std::to_string(i) + "(QString)");
                                 bounded->connectSignals(foreignForwarder, names);
                             }});
            calls.push_back({"connectSignals without a forwarder", [this, bounded] {
                                 bounded->connectSignals(nullptr, Rimefold::SignalList(8, _hugeUtf8));
                             }});
        }
        return calls;
    }

    const Client& _attacker;
    const long long _ownId;
    const long long _otherId;
    const QString _huge;
    const std::string _hugeUtf8;
    long long _entry = 1;
    std::shared_ptr<Qsm::MasterPrx> _master;
    std::shared_ptr<Strovex::UserManagerPrx> _users;
    std::shared_ptr<Strovex::ACLManagerPrx> _acls;
    std::shared_ptr<Strovex::SessionManagerPrx> _sessions;
    std::shared_ptr<Strovex::HSetManagerPrx> _hsets;
    std::shared_ptr<Qsm::EntityCatalogPrx> _entities;
    std::shared_ptr<Qsm::TopologyCatalogPrx> _topologies;
    std::shared_ptr<Qsm::TopologyManagerPrx> _topologyManager;
    std::shared_ptr<Qsm::TopoGateManagerPrx> _gates;
    std::shared_ptr<Qsm::MacAddressManagerPrx> _macs;
    std::shared_ptr<Qsm::IsoManagerPrx> _isos;
};

// A user whose calls are in flight all the time on a thread of its own: batches of
// asynchronous calls, each awaited within a bound, until told to stop.
class Bystander
{
public:
    static constexpr int answerBoundS = 60;

    explicit Bystander(const Client& client)
    {
        const auto context = client.context();
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(client.master());
        const auto users = client.userManager();
        const auto sessions = client.sessionManager();
        const auto entities = master->getEntityCatalog()->ice_context(context);
        const auto session = client.session();
        const long long ownId = session->getInfo().userId;
        _batch = [=] {
            std::vector<std::function<QString()>> calls;
            calls.push_back(awaited("getName", master->getNameAsync()));
            calls.push_back(awaited("getInfo", session->getInfoAsync()));
            calls.push_back(awaited("getUser", users->getUserAsync(ownId)));
            calls.push_back(awaited("getUsers", users->getUsersAsync()));
            calls.push_back(awaited("getSessions", sessions->getSessionsAsync()));
            calls.push_back(awaited("getEntries", entities->getEntriesAsync()));
            return calls;
        };
        _thread = std::thread([this] { run(); });
    }

    ~Bystander() { stop(); }

    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

    int succeeded() const { return _succeeded; }
    QStringList failures() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _failures;
    }

private:
    template<class T>
    static std::function<QString()> awaited(const char* what, std::future<T> call)
    {
        auto shared = std::make_shared<std::future<T>>(std::move(call));
        return [shared, what]() -> QString {
            if (shared->wait_for(std::chrono::seconds(answerBoundS)) != std::future_status::ready)
                return QStringLiteral("%1: no answer within %2 s").arg(QLatin1String(what)).arg(answerBoundS);
            try {
                shared->get();
                return QString();
            } catch (const std::exception& e) {
                return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(e.what()));
            }
        };
    }

    void run()
    {
        while (!_stop) {
            for (const auto& call : _batch()) {
                const QString failure = call();
                if (failure.isEmpty()) {
                    ++_succeeded;
                } else {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _failures << failure;
                }
            }
        }
    }

    std::function<std::vector<std::function<QString()>>()> _batch;
    std::atomic<bool> _stop{false};
    std::atomic<int> _succeeded{0};
    mutable std::mutex _mutex;
    QStringList _failures;
    std::thread _thread;
};

// What filled `log`, for a failure message: its longest lines, cut, and its most frequent
// kinds of line (digits masked).
std::string logSummary(const QString& log)
{
    QStringList lines = log.split(QLatin1Char('\n'));
    std::string shown = "longest lines:\n";
    std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (int i = 0; i < qMin(6, lines.size()); ++i)
        shown += QStringLiteral("%1 chars: %2\n").arg(lines[i].size()).arg(lines[i].left(200)).toStdString();
    QHash<QString, QPair<int, qint64>> kinds;
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    for (const QString& line : qAsConst(lines)) {
        auto& kind = kinds[line.mid(24, 90).replace(digits, QStringLiteral("#"))];
        ++kind.first;
        kind.second += line.size();
    }
    QList<QPair<qint64, QString>> bySize;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        bySize.append(
            {it.value().second,
             QStringLiteral("%1 lines, %2 chars: %3").arg(it.value().first).arg(it.value().second).arg(it.key())});
    std::sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    shown += "largest kinds of line:\n";
    for (int i = 0; i < qMin(12, bySize.size()); ++i)
        shown += bySize[i].second.toStdString() + "\n";
    return shown;
}

// A logged-in user sends the storm through the router while two other users keep calls in
// flight: every call of theirs succeeds, the master's log grows by less than a megabyte
// (four of the storm's strings would fill it), and the master then stops cleanly.
TEST(LiveRequestStorm, OtherUsersAreServedTheLogStaysSmallAndTheMasterStopsCleanly)
{
    CorvanelTest::LiveServerOptions options;
    options.masterThreads = 0; // the shipped pools: two threads for everyone
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    QByteArray logBefore;
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        auto user = std::make_shared<Strovex::User>();
        user->name = QStringLiteral("bystander");
        user->isEnabled = true;
        ASSERT_GT(admin.userManager()->addUser(user, QStringLiteral("pw-bystander-2e8c")), 0);
        const Client plain(server, QStringLiteral("bystander"), QStringLiteral("pw-bystander-2e8c"));
        // The everyday user of the platform: catalogs and topologies, no user administration.
        // It takes replies as large as the master sends, as the real client does.
        const Client attacker(server, server.operatorName(), server.operatorPassword(), false,
                              {{QStringLiteral("Ice.MessageSizeMax"), QStringLiteral("131072")}});
        const long long adminId = admin.session()->getInfo().userId;
        RequestStorm storm(attacker, attacker.session()->getInfo().userId, adminId);
        logBefore = server.masterOutput().toUtf8();

        Bystander first(admin);
        Bystander second(plain);
        ASSERT_TRUE(waitFor([&] { return first.succeeded() > 0 && second.succeeded() > 0; }, 30000))
            << "the other users' calls never got going";
        const int before = first.succeeded() + second.succeeded();
        const RequestStorm::Outcome outcome = storm.run(2);
        const int during = first.succeeded() + second.succeeded() - before;
        first.stop();
        second.stop();

        EXPECT_EQ(outcome.unanswered, 0) << "unanswered within " << RequestStorm::callBoundMs
                                         << " ms: " << outcome.unansweredCalls.join(QLatin1String(", ")).toStdString();
        EXPECT_TRUE(outcome.lostAt.isEmpty())
            << "the attacker's connection was lost at " << outcome.lostAt.toStdString()
            << ": the rest of the storm was never sent";
        EXPECT_GT(during, 0) << "no call of the other users was answered while the storm went on";
        EXPECT_TRUE(first.failures().isEmpty()) << first.failures().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(second.failures().isEmpty()) << second.failures().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(admin.alive());
        EXPECT_TRUE(plain.alive());
    }

    server.stop();
    EXPECT_EQ(server.masterExitCode(), 0) << server.masterOutput().right(4000).toStdString();
    const QByteArray log = server.masterOutput().toUtf8();
    ASSERT_TRUE(log.startsWith(logBefore)) << "the master's log was not kept whole";
    const QString added = QString::fromUtf8(log.mid(logBefore.size()));
    EXPECT_LT(log.size() - logBefore.size(), 1024 * 1024) << logSummary(added);
}

// One user's two-way requests whose parameters claim a sequence of 2^31 elements in 11
// bytes: each is answered with an error within a bound, however many come (they used to go
// unanswered from about the 145th on, for every later session too), another user's call
// is still answered, and the master then stops cleanly.
TEST(LiveRequestStorm, EveryTwowayRequestThatLiesAboutItsSizeIsAnsweredWithAnError)
{
    CorvanelTest::LiveServerOptions options;
    options.masterThreads = 0; // the shipped pools
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        auto user = std::make_shared<Strovex::User>();
        user->name = QStringLiteral("liar");
        user->isEnabled = true;
        ASSERT_GT(admin.userManager()->addUser(user, QStringLiteral("pw-liar-4b7a")), 0);
        constexpr int boundMs = 20000;
        const std::vector<Ice::Byte> lying{11, 0, 0, 0, 1, 1, 0xff, 0xff, 0xff, 0xff, 0x7f};
        int errors = 0;
        QStringList unanswered;
        const int routerLogBefore = server.routerOutput().size();
        // Two sessions one after the other: what the first one's storm leaves behind must
        // not hold the second one's.
        for (int session = 0; session < 2; ++session) {
            const Client liar(server, QStringLiteral("liar"), QStringLiteral("pw-liar-4b7a"));
            const auto users = liar.userManager()->ice_invocationTimeout(boundMs);
            for (int i = 0; i < 200 && unanswered.size() < 3; ++i) {
                std::vector<Ice::Byte> out;
                try {
                    if (!users->ice_invoke("getApiKeysFromIds", Ice::OperationMode::Normal, lying, out))
                        ++errors; // a user exception
                } catch (const Ice::InvocationTimeoutException&) {
                    unanswered << QStringLiteral("session %1, request %2").arg(session).arg(i);
                } catch (const Ice::UnknownLocalException&) {
                    ++errors;
                } catch (const Ice::MarshalException&) {
                    ++errors;
                }
            }
            EXPECT_TRUE(liar.alive());
        }
        EXPECT_TRUE(unanswered.isEmpty())
            << "no answer within " << boundMs << " ms: " << unanswered.join(QLatin1String(", ")).toStdString();
        EXPECT_EQ(errors, 400);
        // The master logs such failures, a few of each kind; the router adds none.
        const QString routerLog = server.routerOutput().mid(routerLogBefore);
        EXPECT_LT(routerLog.size(), 4096) << routerLog.left(2000).toStdString();
        // Another user is served at once.
        EXPECT_NO_THROW(admin.userManager()->ice_invocationTimeout(boundMs)->getUsers());
        EXPECT_TRUE(admin.alive());
    }
    server.stop();
    EXPECT_EQ(server.masterExitCode(), 0) << server.masterOutput().right(4000).toStdString();
}

// One user sends a hundred thousand malformed requests (each claims a sequence of 2^31
// elements in 11 bytes of parameters) and texts with line breaks and other control
// characters: the master's log grows by less than a megabyte, each line the master wrote
// starts with its own stamp (no text of the user's makes a line of its own), and the
// master then stops cleanly.
TEST(LiveLogFlood, MalformedRequestsGrowTheLogLittleAndNoTextForgesALine)
{
    constexpr int refusedRequests = 2000;
    CorvanelTest::LiveServerOptions options;
    options.masterThreads = 0; // the shipped pools
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString forged = QStringLiteral("2026/01/01 00:00:00.000 [C] forged-line-5e1");
    QByteArray logBefore;
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        auto user = std::make_shared<Strovex::User>();
        user->name = QStringLiteral("flooder");
        user->isEnabled = true;
        ASSERT_GT(admin.userManager()->addUser(user, QStringLiteral("pw-flooder-9d3e")), 0);
        const Client flooder(server, QStringLiteral("flooder"), QStringLiteral("pw-flooder-9d3e"));
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(flooder.master())->ice_context(flooder.context());
        const auto isos = master->getIsoManager()->ice_context(flooder.context());
        logBefore = server.masterOutput().toUtf8();

        // Texts the master logs as it refuses them.
        for (const QString& text : {QStringLiteral("a.iso\n") + forged, QStringLiteral("b.iso\r") + forged,
                                    QStringLiteral("c.iso\u2028") + forged, QStringLiteral("d.iso\x1b[2K\r") + forged})
            isos->removeIso(text);
        // Refusals of one kind, each naming another text: a few are written.
        std::vector<std::future<bool>> refused;
        for (int i = 0; i < refusedRequests; ++i)
            refused.push_back(
                isos->removeIsoAsync(QStringLiteral("flood-%1-%2.iso").arg(QString(i % 26 + 'a'), QString::number(i))));
        for (auto& answer : refused) {
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
                << "a refusal got no answer";
            EXPECT_FALSE(answer.get());
        }

        // One way: the flood is not held to the pace of its answers.
        constexpr int requests = 100000;
        const std::vector<Ice::Byte> lying{11, 0, 0, 0, 1, 1, 0xff, 0xff, 0xff, 0xff, 0x7f};
        const auto users = flooder.userManager()->ice_oneway();
        int sent = 0;
        try {
            for (; sent < requests; ++sent) {
                std::vector<Ice::Byte> none;
                users->ice_invoke("getApiKeysFromIds", Ice::OperationMode::Normal, lying, none);
            }
        } catch (const Ice::Exception& e) {
            ADD_FAILURE() << "the flood stopped after " << sent << " requests: " << e.what();
        }
        // Answered after every request of the flood, on the same connection.
        EXPECT_NO_THROW(flooder.userManager()->ice_ping());
        EXPECT_TRUE(flooder.alive());
        EXPECT_TRUE(admin.alive());
    }
    server.stop();
    EXPECT_EQ(server.masterExitCode(), 0) << server.masterOutput().right(4000).toStdString();
    const QByteArray log = server.masterOutput().toUtf8();
    ASSERT_TRUE(log.startsWith(logBefore)) << "the master's log was not kept whole";
    const QString added = QString::fromUtf8(log.mid(logBefore.size()));
    EXPECT_LT(log.size() - logBefore.size(), 1024 * 1024) << logSummary(added);
    // The refusals were logged, each on one line of the master's; of the flood of them, a
    // few a minute (a second few, and the line saying how many were left out, should the
    // test take longer).
    EXPECT_GE(added.count(QLatin1String("forged-line-5e1")), 4) << added.left(4000).toStdString();
    EXPECT_LE(added.count(QLatin1String("Refused to remove")), 2 * Strovex::LoggerI::warningsPerWindow + 1)
        << logSummary(added);
    const QRegularExpression stamp(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[ *\\w+\\] "));
    for (const QString& line : added.split(QRegularExpression(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}]")))) {
        if (line.contains(QLatin1String("forged-line-5e1"))) {
            EXPECT_FALSE(line.startsWith(forged)) << "a forged line: " << line.toStdString();
            EXPECT_TRUE(stamp.match(line).hasMatch()) << "a line not the master's: " << line.toStdString();
            EXPECT_FALSE(line.contains(QChar(0x1b))) << "a terminal escape reached the log: " << line.toStdString();
        }
    }
}

namespace {

// The size of every file under `dir`, by path.
QHash<QString, qint64> fileSizes(const QString& dir)
{
    QHash<QString, qint64> sizes;
    QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        sizes.insert(files.filePath(), files.fileInfo().size());
    }
    return sizes;
}

} // namespace

// The binding's own refusals are lines of the master's capped log like any other: 20,000
// subscriptions to signals the object lacks, from one plain account, grow the files the
// platform writes (the master's rotated log, its standard error, the router's output, the
// database) by a few kilobytes, and the refusals are still logged in the rotated log. They
// used to go to the master's standard error, 91 bytes each, past every cap.
TEST(LiveLogFlood, RefusedSubscriptionsOfOneAccountGrowThePlatformsFilesLittle)
{
    constexpr int refusals = 20000;
    constexpr qint64 grownAtMost = 100 * 1024;
    CorvanelTest::LiveServerOptions options;
    options.masterThreads = 0; // the shipped pools
    // As the demo runs the master: to a rotated file, its standard error beside it.
    options.masterSettings.insert(QStringLiteral("Strovex/LogMethod"), QStringLiteral("File"));
    options.masterSettings.insert(QStringLiteral("Strovex/LogFile"), QStringLiteral("logs/master.log"));
    // Measured once the programs have ended and written everything.
    options.keepDirectory = true;
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString folder = server.directory();
    const auto removeFolder = qScopeGuard([folder] { QDir(folder).removeRecursively(); });
    QHash<QString, qint64> before;
    qint64 routerGrown = 0;
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        auto user = std::make_shared<Strovex::User>();
        user->name = QStringLiteral("subscriber");
        user->isEnabled = true;
        ASSERT_GT(admin.userManager()->addUser(user, QStringLiteral("pw-subscriber-71c2")), 0);
        const Client plain(server, QStringLiteral("subscriber"), QStringLiteral("pw-subscriber-71c2"));
        const auto emitter = Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(plain.userManager());
        // The first refusal is logged: it is not only the cap at work below.
        emitter->connectSignals(nullptr, {"no-such-signal-first"});
        before = fileSizes(folder);
        const qint64 routerBefore = server.routerOutput().toUtf8().size();
        std::deque<std::future<void>> inFlight;
        int unanswered = 0;
        for (int i = 0; i < refusals; ++i) {
            inFlight.push_back(emitter->connectSignalsAsync(nullptr, {"no-such-signal-" + std::to_string(i)}));
            if (inFlight.size() >= 200 || i + 1 == refusals) {
                while (!inFlight.empty()) {
                    if (inFlight.front().wait_for(std::chrono::seconds(60)) != std::future_status::ready)
                        ++unanswered;
                    else
                        inFlight.front().get();
                    inFlight.pop_front();
                }
            }
            ASSERT_EQ(unanswered, 0) << "a refused subscription got no answer within 60 s";
        }
        EXPECT_TRUE(plain.alive());
        // The router's output is in a folder of its own.
        routerGrown = server.routerOutput().toUtf8().size() - routerBefore;
    }
    const QString masterOutput = server.masterOutput();
    server.stop();
    const QHash<QString, qint64> after = fileSizes(folder);
    qint64 grown = routerGrown;
    QStringList grownFiles{QStringLiteral("router output +%1").arg(routerGrown)};
    for (auto file = after.constBegin(); file != after.constEnd(); ++file) {
        const qint64 by = file.value() - before.value(file.key(), 0);
        grown += std::max<qint64>(0, by);
        if (by > 0)
            grownFiles << QStringLiteral("%1 +%2").arg(QDir(folder).relativeFilePath(file.key())).arg(by);
    }
    EXPECT_LE(grown, grownAtMost) << grownFiles.join(QLatin1String(", ")).toStdString();
    QFile log(QDir(folder).filePath(QStringLiteral("logs/master.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "no rotated log";
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("QRimeObject::connect() refused \"no-such-signal-first\""))
        << logged.right(2000).constData();
    EXPECT_FALSE(masterOutput.contains(QLatin1String("QRimeObject::connect() refused")))
        << "the binding wrote to the master's standard error";
}

// One session's refused requests of many kinds, each more often than a kind's cap, the
// master's own refusals (a critical one among them) and Ice's warning of a malformed
// request: the master writes no more of that session's lines than its cap for one caller,
// and another user's refusal of a kind the flood used is still written.
TEST(LiveLogFlood, ASessionsWarningsOfManyKindsAreCappedForItAndAnotherCallerIsStillHeard)
{
    CorvanelTest::LiveServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const Client admin(server, server.adminName(), server.adminPassword());
    ASSERT_GT(
        admin.userManager()->addUser(LiveTest::newUserRecord(QStringLiteral("kinds")), QStringLiteral("pw-kinds-2c8a")),
        0);
    const Client flooder(server, QStringLiteral("kinds"), QStringLiteral("pw-kinds-2c8a"));
    const auto users = flooder.userManager()->ice_invocationTimeout(30000);
    const auto isos = Ice::uncheckedCast<Qsm::MasterPrx>(flooder.master())
                          ->getIsoManager()
                          ->ice_context(flooder.context())
                          ->ice_invocationTimeout(30000);
    const auto othersSession = flooder.routed(admin.communicator()->proxyToString(admin.session()))
                                   ->ice_invocationTimeout(30000);
    constexpr long long unknown = 900000;
    const std::vector<Ice::Byte> lying{11, 0, 0, 0, 1, 1, 0xff, 0xff, 0xff, 0xff, 0x7f};
    // Each writes a warning of its own kind for the caller.
    const std::vector<std::pair<const char*, std::function<void(int)>>> paths{
        {"removeIso", [&](int i) { isos->removeIso(QStringLiteral("kinds-%1.iso").arg(i)); }},
        {"deleteUser", [&](int i) { users->deleteUser(unknown + i); }},
        {"getApiKey", [&](int i) { users->getApiKey(unknown + i); }},
        {"getApiKeysFromIds", [&](int i) { users->getApiKeysFromIds({unknown + i}); }},
        {"deleteGroup", [&](int i) { users->deleteGroup(unknown + i); }},
        {"deleteApiKey", [&](int i) { users->deleteApiKey(unknown + i); }},
        {"addUser",
         [&](int i) {
             users->addUser(LiveTest::newUserRecord(QStringLiteral("nope%1").arg(i)), QStringLiteral("pw-x"));
         }},
        {"addGroup",
         [&](int i) {
             auto group = std::make_shared<Strovex::Group>();
             group->name = QStringLiteral("nope%1").arg(i);
             users->addGroup(group);
         }},
        {"updateGroup",
         [&](int i) {
             auto group = std::make_shared<Strovex::Group>();
             group->id = unknown + i;
             group->name = QStringLiteral("nope%1").arg(i);
             users->updateGroup(group);
         }},
        {"updateUser",
         [&](int i) {
             auto user = LiveTest::newUserRecord(QStringLiteral("nope%1").arg(i));
             user->id = unknown + i;
             users->updateUser(user, QString());
         }},
        {"cloneUser",
         [&](int i) {
             auto user = LiveTest::newUserRecord(QStringLiteral("nope%1").arg(i));
             user->id = unknown + i;
             users->cloneUser(user, 1, QStringLiteral("pw-x"), false);
         }},
        {"addApiKey",
         [&](int i) {
             auto key = std::make_shared<Strovex::ApiKey>();
             key->userId = unknown + i;
             users->addApiKey(key);
         }},
        {"updateApiKey",
         [&](int i) {
             auto key = std::make_shared<Strovex::ApiKey>();
             key->id = unknown + i;
             key->key = QStringLiteral("00000000-0000-0000-0000-%1").arg(unknown + i, 12, 10, QLatin1Char('0'));
             users->updateApiKey(key);
         }},
        {"another's session", [&](int) { Ice::uncheckedCast<Strovex::SessionPrx>(othersSession)->getInfo(); }},
        {"posing as a node",
         [&](int i) {
             flooder.master()->ice_invocationTimeout(30000)->addNode(nullptr, QStringLiteral("pose%1").arg(i));
         }},
        {"malformed request",
         [&](int) {
             std::vector<Ice::Byte> out;
             users->ice_invoke("getApiKeysFromIds", Ice::OperationMode::Normal, lying, out);
         }},
    };
    // Each path alone would pass the cap for one caller.
    constexpr int callsPerPath = 2 * Strovex::LoggerI::warningsPerCaller;
    const int logBefore = server.masterOutput().size();
    for (const auto& path : paths) {
        for (int i = 0; i < callsPerPath; ++i) {
            try {
                path.second(i);
            } catch (const Ice::TimeoutException&) {
                ADD_FAILURE() << path.first << " got no answer";
            } catch (const std::exception&) {
                // Refused as an error: what counts is the line it wrote.
            }
        }
    }
    ASSERT_TRUE(flooder.alive());
    const QString flood = server.masterOutput().mid(logBefore);
    // Another caller refused as one of the flood's kinds is heard.
    EXPECT_FALSE(admin.userManager()->deleteUser(unknown - 7));
    const QString heard = QStringLiteral("no user with id %1").arg(unknown - 7);
    EXPECT_TRUE(LiveTest::waitFor([&] { return server.masterOutput().mid(logBefore).contains(heard); }, 10000))
        << "the other caller's refusal was not logged";

    const int warnings = flood.count(QLatin1String("[ Warning] ")) + flood.count(QLatin1String("[Critical] "));
    // Each kind was written at least once; a window that ends during the flood lets one more
    // caller's worth through.
    EXPECT_GE(warnings, Strovex::LoggerI::warningsPerCaller) << flood.left(3000).toStdString();
    EXPECT_LE(warnings, 2 * Strovex::LoggerI::warningsPerCaller) << logSummary(flood);
}

// The tests' router allocates as the shipped unit runs it: the malloc tunables that give
// back a closed connection's large buffers are the unit's.
TEST(LiveServerFixture, RunsTheRouterWithTheShippedUnitsMallocTunables)
{
    QFile unit(QFileInfo(CorvanelTest::LiveServer::routerConfigFile()).dir().filePath("glacier2router.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly | QIODevice::Text)) << unit.fileName().toStdString();
    QStringList set;
    for (const QString& line : QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Environment=GLIBC_TUNABLES=")))
            set << line.mid(int(qstrlen("Environment=GLIBC_TUNABLES=")));
    }
    EXPECT_EQ(set, QStringList{QString::fromLatin1(CorvanelTest::Glacier2Router::defaultMallocTunables)});
    EXPECT_EQ(CorvanelTest::LiveServerOptions().routerMallocTunables,
              QString::fromLatin1(CorvanelTest::Glacier2Router::defaultMallocTunables));
}

// The tests' router, the demo's and the benchmarks' run as the shipped unit runs it: with
// its allocator and its settings, and with its descriptor limit (or the hard limit where
// that is lower), whatever the soft limit of the process that starts them: from a shell
// whose soft limit is 1,024 the router used to get 1,024, and 40 addresses within their
// caps stopped every login.
TEST(LiveServerFixture, RunsTheRouterWithTheShippedUnitsAllocatorAndDescriptorLimitFromAnyShell)
{
    QFile unit(QFileInfo(CorvanelTest::LiveServer::routerConfigFile()).dir().filePath("glacier2router.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly | QIODevice::Text)) << unit.fileName().toStdString();
    QMap<QString, QString> set;
    for (const QString& line : QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Environment=")) || line.startsWith(QLatin1String("LimitNOFILE="))) {
            const QString entry = line.mid(line.startsWith(QLatin1String("Environment=")) ? 12 : 0);
            set.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
    }
    EXPECT_EQ(set.value(QStringLiteral("LD_PRELOAD")),
              QString::fromLatin1(CorvanelTest::Glacier2Router::defaultAllocator));
    EXPECT_EQ(set.value(QStringLiteral("MALLOC_CONF")),
              QString::fromLatin1(CorvanelTest::Glacier2Router::defaultAllocatorSettings));
    EXPECT_EQ(set.value(QStringLiteral("LimitNOFILE")).toLongLong(),
              CorvanelTest::Glacier2Router::defaultDescriptorLimit);

    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GE(own.rlim_max, rlim_t(1024)) << "a hard limit below 1,024";
    const auto restore = qScopeGuard([own] { ::setrlimit(RLIMIT_NOFILE, &own); });
    rlimit low = own;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    CorvanelTest::LiveServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    ::setrlimit(RLIMIT_NOFILE, &own);
    const long long expected = std::min<long long>(
        CorvanelTest::Glacier2Router::defaultDescriptorLimit,
        own.rlim_max == RLIM_INFINITY ? CorvanelTest::Glacier2Router::defaultDescriptorLimit : (long long)own.rlim_max);
    EXPECT_EQ(server.routerDescriptorLimit(), expected);
    if (QFileInfo::exists(QString::fromLatin1(CorvanelTest::Glacier2Router::defaultAllocator))) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(server.routerProcessId()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        EXPECT_TRUE(maps.readAll().contains("libjemalloc")) << "the router runs without the unit's allocator";
    }
    {
        const Client admin(server, server.adminName(), server.adminPassword());
        EXPECT_TRUE(admin.alive());
    }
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

// The stored digest of an account, read from the master's database.
QString storedDigest(const QString& database, const QString& name)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-readonly"), database,
                  QStringLiteral("SELECT password FROM auth WHERE userName = '%1'").arg(name)});
    if (!sqlite.waitForFinished(30000))
        return QStringLiteral("sqlite3 did not answer");
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

// A test build's master hashes its throwaway accounts' passwords at the cheapest cost, and
// says so; any other master keeps the slow hash, even when told otherwise, and hashes a
// cheap digest again at its own cost on the account's next login.
TEST(LiveServerFixture, OnlyATestBuildsMasterHashesCheaplyAndASlowOneHashesItsDigestsAgain)
{
    const QLatin1String slow("$argon2id$v=19$m=19456,t=2,p=1$");
    const QLatin1String cheap("$argon2id$v=19$m=8,t=1,p=1$");
    QTemporaryDir noBuild;
    ASSERT_TRUE(noBuild.isValid());
    const struct
    {
        const char* what;
        bool cheapHashes;
        QString buildDir; // empty: the test build's own
        QLatin1String digest;
        const char* told;
    } cases[] = {
        {"a test build's run", true, QString(), cheap, "passwords are hashed at the cheapest cost"},
        {"outside a test build", true, noBuild.path(), slow,
         "CORVANEL_TEST_CHEAP_PASSWORD_HASH is ignored outside a test build's run"},
        {"the product's cost asked for", false, QString(), slow, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir state;
        ASSERT_TRUE(state.isValid());
        CorvanelTest::LiveServerOptions options;
        options.stateDirectory = state.path();
        options.cheapPasswordHashes = c.cheapHashes;
        if (!c.buildDir.isEmpty())
            options.masterEnvironment.insert(QStringLiteral("CORVANEL_BINARY_DIR"), c.buildDir);
        CorvanelTest::LiveServer server(options);
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        EXPECT_TRUE(Client(server, server.adminName(), server.adminPassword()).alive());
        EXPECT_THROW(Client(server, server.adminName(), server.adminPassword() + QLatin1Char('x')),
                     Glacier2::PermissionDeniedException);
        const QString output = server.masterOutput();
        const QString database = server.databasePath();
        server.stop();
        for (const QString& name : {server.adminName(), server.operatorName()}) {
            const QString digest = storedDigest(database, name);
            EXPECT_TRUE(digest.startsWith(c.digest)) << name.toStdString() << ": " << digest.toStdString();
        }
        for (const char* told : {"passwords are hashed at the cheapest cost",
                                 "CORVANEL_TEST_CHEAP_PASSWORD_HASH is ignored outside a test build's run"}) {
            EXPECT_EQ(output.contains(QLatin1String(told)), c.told && qstrcmp(told, c.told) == 0)
                << told << "\n"
                << output.toStdString();
        }
        if (c.digest != cheap)
            continue;

        // The same accounts on a master of the product's cost.
        options.cheapPasswordHashes = false;
        CorvanelTest::LiveServer slowServer(options);
        ASSERT_TRUE(slowServer.start(&error)) << error.toStdString();
        ASSERT_TRUE(slowServer.stateWasKept());
        EXPECT_TRUE(Client(slowServer, slowServer.adminName(), slowServer.adminPassword()).alive());
        slowServer.stop();
        EXPECT_TRUE(storedDigest(database, slowServer.adminName()).startsWith(slow));
        EXPECT_TRUE(storedDigest(database, slowServer.operatorName()).startsWith(cheap))
            << "not logged in again, not hashed again";
    }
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
        QString lines = QStringLiteral(
            "Master.Endpoints=ssl -h 127.0.0.1\nMasterRouter.Endpoints=ssl -h 127.0.0.1\n"
            "MasterNode.Endpoints=ssl -h 127.0.0.1\nMasterTransfer.Endpoints=ssl -h 127.0.0.1\n");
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
    EXPECT_TRUE(
        output.contains(QLatin1String("The master could not start: reading its users from the database failed: ")))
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
    // Its start-up steps read as words, not as the functions that run them.
    EXPECT_TRUE(output.contains(QLatin1String("Access rights are ready"))) << output.toStdString();
    for (const char* code : {"_initACLManager", "_registerRights", "_init()"})
        EXPECT_FALSE(output.contains(QLatin1String(code))) << code << " in " << output.toStdString();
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
        {"plain TCP",
         QStringLiteral("Master.Endpoints=tcp -h 127.0.0.1\nMasterRouter.Endpoints=tcp -h 127.0.0.1\n"
                        "MasterNode.Endpoints=tcp -h 127.0.0.1\n"),
         "which is not ssl"},
        {"the transfer adapter alone on plain TCP",
         tlsSettings().replace(QStringLiteral("MasterTransfer.Endpoints=ssl"),
                               QStringLiteral("MasterTransfer.Endpoints=tcp")),
         "the adapter \"MasterTransfer\" listens on tcp"},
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
