// Clients through the real router, each trying to pose as another or to learn what would
// let it: forged connection contexts, session ids in pushes and session descriptions,
// subscriptions made in another session's name, and endpoints behind the router.
#include "platform/standin/tests/standinlive.h"

#include "strovex/runtime/strovexconstants.h"

#include <Glacier2/Session.h>
#include <Ice/Ice.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace {

QString password(const QString& name) { return QStringLiteral("pw-%1-4b2d").arg(name); }

// Records every push that reaches it, from Ice's threads.
class Recorder : public Rimefold::SignalForwarder
{
public:
    struct Push
    {
        std::string signal;
        QByteArray data;
    };

    void forward(std::string signal, std::string, QByteArray data, const Ice::Current&) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _pushes.push_back(Push{std::move(signal), std::move(data)});
    }

    std::vector<Push> pushes() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pushes;
    }

    bool received(const std::string& signal) const
    {
        for (const Push& push : pushes()) {
            if (push.signal == signal)
                return true;
        }
        return false;
    }

private:
    mutable std::mutex _mutex;
    std::vector<Push> _pushes;
};

// The loopback TCP ports a process of ours listens on, with the address each is bound to
// ("127.0.0.1", "0.0.0.0", ...), read from /proc.
std::vector<std::pair<QString, int>> listeningPorts(qint64 pid)
{
    std::set<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        const QString link = target.isEmpty() ? QFile::symLinkTarget(fds.filePath(fd)) : target;
        const int at = link.indexOf(QStringLiteral("socket:["));
        if (at >= 0)
            inodes.insert(link.mid(at + 8).chopped(1));
    }
    std::vector<std::pair<QString, int>> ports;
    QFile table(QStringLiteral("/proc/%1/net/tcp").arg(pid));
    if (!table.open(QIODevice::ReadOnly))
        return ports;
    table.readLine();
    while (!table.atEnd()) {
        const QStringList fields = QString::fromLatin1(table.readLine()).simplified().split(QLatin1Char(' '));
        if (fields.size() < 10 || fields[3] != QLatin1String("0A") || !inodes.count(fields[9]))
            continue;
        const QStringList local = fields[1].split(QLatin1Char(':'));
        const quint32 raw = local[0].toUInt(nullptr, 16); // little-endian on this machine
        const QString address
            = QStringLiteral("%1.%2.%3.%4").arg(raw & 0xff).arg((raw >> 8) & 0xff).arg((raw >> 16) & 0xff).arg(raw >> 24);
        ports.emplace_back(address, local[1].toInt(nullptr, 16));
    }
    return ports;
}

class IsolationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        live = new StandinLive::Session;
        CorvanelTest::LiveServerOptions options;
        options.nodes = 1;
        QString error;
        started = live->start(&error, options);
        startError = error.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete live;
        live = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(started) << startError; }

    // A new user holding no right beyond adding API keys to his own record (the defaults
    // would imply the session right), logged in through the router.
    std::unique_ptr<LiveTest::Client> newUser(const QString& name, long long* id = nullptr)
    {
        auto user = std::make_shared<Strovex::User>();
        user->name = name;
        user->isEnabled = true;
        const long long userId = live->admin->userManager()->addUser(user, password(name));
        EXPECT_GT(userId, 0) << name.toStdString();
        long long right = 0;
        for (const auto& registered : live->admin->aclManager()->getRegisteredRights()) {
            if (registered->name == Strovex::rightApiKeyAdd)
                right = registered->id;
        }
        const QString target = QStringLiteral("u.%1").arg(userId);
        EXPECT_TRUE(live->admin->aclManager()->setACL(target, target, {right}, 1));
        if (id)
            *id = userId;
        return std::make_unique<LiveTest::Client>(*live->server, name, password(name));
    }

    // Everything the master would see of the administrator's router connection, and his
    // session id: what an attacker who learned it all would write into his own requests.
    static Ice::Context adminsContext()
    {
        Ice::Context context;
        const auto connection = live->admin->router()->ice_getCachedConnection();
        auto info = connection ? connection->getInfo() : nullptr;
        while (info && !std::dynamic_pointer_cast<Ice::IPConnectionInfo>(info))
            info = info->underlying;
        const auto ip = std::dynamic_pointer_cast<Ice::IPConnectionInfo>(info);
        EXPECT_TRUE(ip);
        if (ip) {
            context["_con.remoteAddress"] = ip->localAddress;
            context["_con.remotePort"] = std::to_string(ip->localPort);
            context["_con.localAddress"] = ip->remoteAddress;
            context["_con.localPort"] = std::to_string(ip->remotePort);
            context["_con.type"] = "tcp";
        }
        context["auth"] = live->admin->sessionId();
        return context;
    }

    static std::shared_ptr<Rimefold::SignalForwarderPrx> addRecorder(const LiveTest::Client& client,
                                                                     const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                                                                     const std::shared_ptr<Recorder>& recorder)
    {
        const Ice::Identity identity{"recorder", client.router()->getCategoryForClient()};
        return Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(adapter->add(recorder, identity));
    }

    inline static StandinLive::Session* live = nullptr;
    inline static bool started = false;
    inline static std::string startError;
};

// The router passes on none of the client's context: a client that writes the
// administrator's session id and the router's connection entries of the administrator's
// connection (its true address and port) is still only himself.
TEST_F(IsolationTest, ForgedConnectionContextActsForNobodyElse)
{
    long long eveId = 0;
    const auto eve = newUser(QStringLiteral("mallory"), &eveId);
    const Ice::Context forged = adminsContext();
    const long long adminId = live->admin->session()->getInfo().userId;

    const auto users = eve->master()->getUserManager()->ice_context(forged);
    auto planted = std::make_shared<Strovex::User>();
    planted->name = QStringLiteral("planted");
    planted->isEnabled = true;
    EXPECT_EQ(users->addUser(planted, QStringLiteral("pw-planted-9a")), 0);
    for (const long long id : live->admin->userManager()->getUsers())
        EXPECT_NE(live->admin->userManager()->getUser(id)->name, QStringLiteral("planted"));

    const auto sessions = eve->master()->getSessionManager()->ice_context(forged);
    EXPECT_TRUE(sessions->getSessions().isEmpty());
    EXPECT_EQ(sessions->getSession(live->admin->sessionId()), nullptr);
    sessions->disconnectUser(adminId);
    EXPECT_EQ(eve->session()->ice_context(forged)->getInfo().userId, eveId);
    EXPECT_TRUE(live->admin->alive());
}

// Subscribed to every signal of the framework's objects, reading session descriptions and
// trying the administrator's session object, a user without the session right learns no
// session id: not of a new session, not of one that ended.
TEST_F(IsolationTest, AUserWithoutTheSessionRightLearnsNoSessionId)
{
    const auto eve = newUser(QStringLiteral("eve"));
    const auto adapter = eve->routedAdapter();
    adapter->activate();
    const auto recorder = std::make_shared<Recorder>();
    const auto forwarder = addRecorder(*eve, adapter, recorder);

    const auto master = eve->master();
    const std::vector<std::pair<std::shared_ptr<Rimefold::SignalEmitterPrx>, std::vector<std::string>>> emitters = {
        {master->getSessionManager(),
         {"sessionCreated(QString)", "sessionDestroyed(QString)", "userDisconnected(Ice::Long)"}},
        {master->getUserManager(),
         {"userAdded(Ice::Long)", "userChanged(Ice::Long)", "userRemoved(Ice::Long)", "groupAdded(Ice::Long)",
          "groupChanged(Ice::Long)", "groupRemoved(Ice::Long)", "apiKeyAdded(Ice::Long)", "apiKeyChanged(Ice::Long)",
          "apiKeyRemoved(Ice::Long)"}},
        {master->getACLManager(),
         {"aclAdded(QString,QString)", "aclChanged(QString,QString)", "aclRemoved(QString,QString)"}},
        {master,
         {"nodeAdded(QString)", "nodeRemoved(QString)",
          "systemAndServiceInformationUpdated(Strovex::SystemInfo,Strovex::ServiceInfo)"}},
    };
    // Two-way: each subscription is stored (or refused) once its call returns.
    for (const auto& [emitter, signals] : emitters) {
        for (const std::string& signal : signals)
            emitter->ice_context(eve->context())->connect(forwarder, signal);
    }

    std::string second;
    {
        LiveTest::Client again(*live->server, live->server->adminName(), live->server->adminPassword());
        second = again.sessionId();
    }
    auto listed = [&] {
        for (const auto& session : live->admin->sessionManager()->getSessions()) {
            if (session->ice_getIdentity().name == second)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(LiveTest::waitFor([&] { return !listed(); }));
    // Pushes reach eve in the order they were emitted: once this one is here, any push of
    // the login and logout above would be too.
    auto sentinel = std::make_shared<Strovex::User>();
    sentinel->name = QStringLiteral("sentinel");
    ASSERT_GT(live->admin->userManager()->addUser(sentinel, QStringLiteral("pw-sentinel-2f")), 0);
    ASSERT_TRUE(LiveTest::waitFor([&] { return recorder->received("userAdded(Ice::Long)"); }));

    const QByteArray secondId = QByteArray::fromStdString(second);
    const QString adminId = QString::fromStdString(live->admin->sessionId());
    for (const auto& push : recorder->pushes()) {
        SCOPED_TRACE(push.signal);
        EXPECT_NE(push.signal, "sessionCreated(QString)");
        EXPECT_NE(push.signal, "sessionDestroyed(QString)");
        for (const QString& id : {QString::fromLatin1(secondId), adminId}) {
            const QByteArray utf16(reinterpret_cast<const char*>(id.utf16()), id.size() * 2);
            EXPECT_FALSE(push.data.contains(utf16) || push.data.contains(id.toUtf8()));
        }
    }

    // Nor the administrator's address and port from his session's description.
    const auto adminsSession = Ice::uncheckedCast<Strovex::SessionPrx>(
        eve->routed(live->admin->session()->ice_toString()));
    EXPECT_THROW(adminsSession->getInfo(), Ice::ObjectNotExistException);
    EXPECT_TRUE(eve->sessionManager()->getSessions().isEmpty());
    // His own he reads.
    EXPECT_EQ(eve->session()->getInfo().remoteAddress, QStringLiteral("127.0.0.1"));
    adapter->destroy();
}

// A subscription counts for the session the router's connection names, not the one the
// request names: it goes when its real session ends, and one made outside the router in
// another session's name is refused.
TEST_F(IsolationTest, SubscriptionsBelongToTheCallersOwnSession)
{
    const int before = live->control->subscriptions("master");
    {
        const auto eve = newUser(QStringLiteral("trudy"));
        const auto adapter = eve->routedAdapter();
        adapter->activate();
        const auto forwarder = addRecorder(*eve, adapter, std::make_shared<Recorder>());
        eve->master()->ice_context(adminsContext())->connect(forwarder, "refreshClassName(QString)");
        EXPECT_EQ(live->control->subscriptions("master"), before + 1);
        adapter->destroy();
    }
    EXPECT_TRUE(LiveTest::waitFor([&] { return live->control->subscriptions("master") == before; }))
        << live->control->subscriptions("master");

    // Straight to the master's public endpoint, naming the administrator's session: a
    // process without the router's key does not get past the TLS handshake.
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.Plugin.IceSSL", "IceSSL:createIceSSL");
    data.properties->setProperty("IceSSL.DefaultDir", live->server->certificatePath().toStdString());
    data.properties->setProperty("IceSSL.CAs", "ca.pem");
    data.properties->setProperty("Ice.Override.Timeout", "10000");
    data.properties->setProperty("Ice.RetryIntervals", "-1");
    data.properties->setProperty("Ice.Warn.Connections", "0");
    const auto direct = Ice::initialize(data);
    {
        const auto master = Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(
            direct->stringToProxy(live->server->masterProxy().toStdString()));
        const auto adapter = direct->createObjectAdapter("");
        const auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
            adapter->add(std::make_shared<Recorder>(), Ice::Identity{"direct", ""}));
        EXPECT_THROW(
            master->ice_context({{"auth", live->admin->sessionId()}})->connect(forwarder, "refreshClassName(QString)"),
            Ice::LocalException);
        EXPECT_EQ(live->control->subscriptions("master"), before);
    }
    direct->destroy();
}

// Through the router a client reaches the master's public adapter and nothing else of the
// host: not the stand-in's control channel, not the master's other adapters, not a node.
TEST_F(IsolationTest, TheRouterForwardsToTheMastersPublicEndpointOnly)
{
    ASSERT_FALSE(live->server->controlProxy().isEmpty());
    {
        // The router drops a client that reaches elsewhere.
        const auto eve = newUser(QStringLiteral("scanner"));
        const auto control = Ice::uncheckedCast<StandinControl::ControlPrx>(
            eve->routed(live->server->controlProxy().toStdString()));
        EXPECT_THROW(control->calls(0), Ice::Exception);
        EXPECT_FALSE(eve->alive());
    }
    const qint64 node = live->server->nodeProcessId(0);
    ASSERT_GT(node, 0);
    const auto ports = listeningPorts(node);
    ASSERT_FALSE(ports.empty());
    for (const auto& [address, port] : ports) {
        SCOPED_TRACE(port);
        // The node listens where it was told to (Node.Endpoints), its ping adapter included.
        EXPECT_EQ(address, QStringLiteral("127.0.0.1"));
        const auto eve = newUser(QStringLiteral("scanner%1").arg(port));
        const auto target = eve->routed("node:ssl -h 127.0.0.1 -p " + std::to_string(port));
        EXPECT_THROW(target->ice_ping(), Ice::Exception);
        EXPECT_FALSE(eve->alive());
    }
    EXPECT_TRUE(live->admin->alive());
}

} // namespace

namespace {

// A client's call that reaches the catalog after the master dropped its session is
// nobody's: it changes no list (a call without a session is not the server's own).
TEST_F(IsolationTest, ACallOfADroppedSessionChangesNoRights)
{
    long long userId = 0;
    auto dropped = newUser(QStringLiteral("dropped"), &userId);
    long long manage = 0, read = 0;
    for (const auto& registered : live->admin->aclManager()->getRegisteredRights()) {
        if (registered->name == Strovex::rightManageTarget)
            manage = registered->id;
        if (registered->name == QLatin1String("quellin.entityentry.read"))
            read = registered->id;
    }
    ASSERT_GT(manage, 0);
    ASSERT_GT(read, 0);
    const auto catalog = live->ctx(live->master->getEntityCatalog());
    const Strovex::LongList entries = catalog->getEntries();
    ASSERT_FALSE(entries.isEmpty());
    const long long entry = entries.first();
    // He manages the entry while his session lives.
    auto acls = catalog->getACLsForCatalogItem(entry);
    acls.append(Strovex::AccessControlList{QString(), QStringLiteral("u.%1").arg(userId), {manage}, 1});
    ASSERT_TRUE(catalog->setACLsForCatalogItem(entry, acls));
    const Strovex::ACLList before = catalog->getACLsForCatalogItem(entry);

    StandinControl::Fault held;
    held.objectName = "entityCatalog";
    held.operation = "setACLsForCatalogItem";
    held.kind = StandinControl::FaultKind::Delay;
    held.delayMs = -1;
    held.count = 1;
    const long long since = live->lastSeq();
    live->control->addFault(held);
    auto everyone = before;
    everyone.append(Strovex::AccessControlList{QString(), QStringLiteral("o"), {read, manage}, 1});
    const auto own
        = Ice::uncheckedCast<Qsm::MasterPrx>(dropped->master())->getEntityCatalog()->ice_context(dropped->context());
    auto pending = own->setACLsForCatalogItemAsync(entry, everyone);
    ASSERT_TRUE(LiveTest::waitFor([&] { return !live->calls("entityCatalog", "setACLsForCatalogItem", since).empty(); }))
        << "wait: his call held in the master";

    live->admin->sessionManager()->disconnectUser(userId);
    ASSERT_TRUE(LiveTest::waitFor([&] { return !dropped->alive(); })) << "wait: his session dropped";
    live->control->releaseDropped();
    ASSERT_TRUE(LiveTest::waitFor([&] {
        return live->server->masterOutput().contains(QStringLiteral("refused, the caller's session has ended"));
    })) << "wait: the held call refused by the master";
    EXPECT_EQ(catalog->getACLsForCatalogItem(entry), before);
}

} // namespace
