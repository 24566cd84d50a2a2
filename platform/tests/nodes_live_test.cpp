// Nodes of the live master: two node programs behind the real glacier2router, seen by a
// logged-in client. Losses are made with real signals (SIGSTOP, SIGKILL).
#include "testsupport/glacier2fixture.h"
#include "testsupport/liveclient.h"
#include "testsupport/localcaller.h"

#include "rimefold/baseqprx.h"
#include "strovex/runtime/utils.h"
#include "strovex/slice/masterProxies.h"
#include "strovex/slice/node.h"
#include "strovex/slice/nodeinfoProxies.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <signal.h>

using LiveTest::Client;
using LiveTest::waitFor;

namespace {

// Ping period 1 s plus the 10 s ping timeout, with room for a loaded machine.
constexpr int removalBoundMs = 30000;

// Each test gets a live server with two nodes and a logged-in client of its own. A test that needs
// pushed signals calls watchMaster before it causes a loss, then waits on the lists below and
// compares them with what listed() fetches anew from the master.
class LiveNodesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CorvanelTest::LiveServerOptions options;
        options.nodes = 2;
        server = std::make_unique<CorvanelTest::LiveServer>(options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        admin = std::make_unique<Client>(*server, server->adminName(), server->adminPassword());
        callbacks = admin->routedAdapter();
        callbacks->activate();
    }

    void TearDown() override
    {
        // Released from the outside in: the signal proxies use the callback adapter, the adapter
        // comes from the client, and the client talks to the server.
        masterSignals.reset();
        nodeSignals.reset();
        callbacks.reset();
        admin.reset();
        if (server) {
            for (int i = 0; i < server->nodeCount(); ++i) {
                // A test that fails between SIGSTOP and SIGCONT leaves its node stopped, and a
                // stopped process does not act on a request to terminate until it is continued.
                // The check of the pid matters because kill with pid 0 signals the caller's own
                // process group.
                if (const qint64 pid = server->nodeProcessId(i))
                    ::kill(pid_t(pid), SIGCONT);
            }
        }
        server.reset();
    }

    QString key(int index) const
    {
        QSettings config(server->nodeConfigPath(index), QSettings::IniFormat);
        return config.value(QStringLiteral("Strovex/Key")).toString();
    }

    Strovex::NodeInfoMap nodeMap() const { return admin->master()->getNodeInfoMap(); }

    QStringList listed() const
    {
        QStringList names;
        for (const auto& entry : nodeMap())
            names << entry.first;
        names.sort();
        return names;
    }

    std::shared_ptr<Strovex::NodeInfoPrx> nodeInfo(const QString& name) const
    {
        // Null when the master does not list the name. A proxy received in a reply does not bring
        // a context along, so the client's context is put on it here; ice_context returns a new
        // proxy and leaves the one in the map alone.
        const auto map = nodeMap();
        const auto it = map.find(name);
        return it == map.end() ? nullptr : it->second->ice_context(admin->context());
    }

    // Subscribes to the master's pushed signals through the router.
    void watchMaster()
    {
        masterSignals = BaseQPrx<Strovex::ProxyMaster, Strovex::MasterPrx>(admin->master(), callbacks);
        // With receiver as the context object, a signal emitted on another thread is queued to the
        // thread the fixture was made on, so the lists need no lock; such entries appear once that
        // thread handles events.
        QObject::connect(masterSignals.get(), &Strovex::ProxyMaster::nodeAdded, &receiver,
                         [this](const QString& proxy) { added << proxy; });
        QObject::connect(masterSignals.get(), &Strovex::ProxyMaster::nodeRemoved, &receiver,
                         [this](const QString& name) { removed << name; });
        QObject::connect(
            masterSignals.get(), &Strovex::ProxyMaster::systemAndServiceInformationUpdated, &receiver,
            [this](const Strovex::SystemInfo&, const Strovex::ServiceInfo& service) { masterUpdates << service; });
    }

    std::unique_ptr<CorvanelTest::LiveServer> server;
    std::unique_ptr<Client> admin;
    std::shared_ptr<Ice::ObjectAdapter> callbacks;
    QObject receiver;
    BaseQPrx<Strovex::ProxyMaster, Strovex::MasterPrx> masterSignals;
    BaseQPrx<Strovex::ProxyNodeInfo, Strovex::NodeInfoPrx> nodeSignals;
    // Holds proxies in string form, while removed holds plain node names: tests filter added for
    // nodeInfo_node2 but look up node2 itself in removed.
    QStringList added;
    QStringList removed;
    QList<Strovex::ServiceInfo> masterUpdates;
};

TEST_F(LiveNodesTest, BothNodesAreListedByNameAndTheirKeysStaySecret)
{
    ASSERT_EQ(listed(), (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));
    const QStringList keys{key(0), key(1)};
    // An empty key would be contained in every string, and the searches below would fail without a
    // leak.
    ASSERT_FALSE(keys[0].isEmpty());

    QStringList seen;
    for (const auto& entry : nodeMap()) {
        EXPECT_EQ(entry.second->ice_getIdentity().name, "nodeInfo_" + entry.first.toStdString());
        const auto info = nodeInfo(entry.first);
        EXPECT_EQ(info->getName(), entry.first);
        const Strovex::ServiceInfo service = info->getServiceInfo();
        EXPECT_EQ(service.name, entry.first);
        EXPECT_FALSE(service.host.isEmpty());
        const Strovex::SystemInfo system = info->getSystemInfo();
        EXPECT_FALSE(system.kernelInformation.isEmpty());
        EXPECT_FALSE(system.processors.isEmpty());
        EXPECT_GT(system.totalMemory, 0);
        seen << QString::fromStdString(entry.second->ice_toString()) << service.name << service.shortName
             << service.description << service.hostName;
    }
    const QString logs = server->masterOutput() + server->nodeOutput(0) + server->nodeOutput(1);
    for (const QString& secret : keys) {
        EXPECT_FALSE(seen.join(QLatin1Char('\n')).contains(secret));
        EXPECT_FALSE(logs.contains(secret));
    }
}

// Counts updates rather than timing them: three from the master and three from node1 within 30 s
// show that they keep coming.
TEST_F(LiveNodesTest, SubscribersSeeSystemInformationAboutOnceASecond)
{
    watchMaster();
    QList<Strovex::ServiceInfo> nodeUpdates;
    nodeSignals = BaseQPrx<Strovex::ProxyNodeInfo, Strovex::NodeInfoPrx>(nodeInfo(QStringLiteral("node1")), callbacks);
    QObject::connect(nodeSignals.get(), &Strovex::ProxyNodeInfo::systemAndServiceInformationUpdated, &receiver,
                     [&](const Strovex::SystemInfo& system, const Strovex::ServiceInfo& service) {
                         EXPECT_FALSE(system.processors.isEmpty());
                         nodeUpdates << service;
                     });
    ASSERT_TRUE(waitFor([&] { return masterUpdates.size() >= 3 && nodeUpdates.size() >= 3; }, 30000))
        << masterUpdates.size() << " master and " << nodeUpdates.size() << " node updates";
    EXPECT_EQ(nodeUpdates.last().name, QStringLiteral("node1"));
    EXPECT_EQ(masterUpdates.last().name, QStringLiteral("Master"));
}

TEST_F(LiveNodesTest, AStoppedNodeIsRemovedOnceAndRegistersAgain)
{
    watchMaster();
    // A stopped process keeps its listening sockets, and the kernel still completes connections to
    // them, but nothing answers. The poller therefore runs into its timeout instead of a refused
    // connection, which is the text expected below.
    ASSERT_EQ(::kill(pid_t(server->nodeProcessId(1)), SIGSTOP), 0);
    ASSERT_TRUE(waitFor([&] { return removed.contains(QStringLiteral("node2")); }, removalBoundMs))
        << server->masterOutput().toStdString();
    EXPECT_EQ(listed(), QStringList{QStringLiteral("node1")});
    // The master's output reaches the test by another way than the pushed signal and may lag
    // behind it, hence the wait.
    EXPECT_TRUE(waitFor([&] {
        return server->masterOutput().contains(
            QStringLiteral("NodePoller has caught an exception on node node2: connection time out"));
    }));

    ::kill(pid_t(server->nodeProcessId(1)), SIGCONT);
    server->stopNode(1);
    QString error;
    ASSERT_TRUE(server->startNode(1, &error)) << error.toStdString();
    // The new registration's push comes after any late removal of the old one.
    ASSERT_TRUE(waitFor([&] { return !added.filter(QStringLiteral("nodeInfo_node2")).isEmpty(); }));
    EXPECT_EQ(removed.count(QStringLiteral("node2")), 1);
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));
    const auto pushed = admin->communicator()->stringToProxy(
        added.filter(QStringLiteral("nodeInfo_node2")).first().toStdString());
    EXPECT_EQ(Ice::uncheckedCast<Strovex::NodeInfoPrx>(pushed)->ice_context(admin->context())->getName(),
              QStringLiteral("node2"));
}

TEST_F(LiveNodesTest, AKilledNodeIsReportedAsRefusedAndRegistersAgain)
{
    watchMaster();
    // SIGKILL closes the node's sockets with the process, so the next ping is refused at once,
    // unlike the timeout of a stopped node.
    ASSERT_EQ(::kill(pid_t(server->nodeProcessId(0)), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return removed.contains(QStringLiteral("node1")); }, removalBoundMs))
        << server->masterOutput().toStdString();
    const QString warningText = QStringLiteral("NodePoller has caught an exception on node node1: ");
    ASSERT_TRUE(waitFor([&] { return server->masterOutput().contains(warningText); }));
    // One copy of the output serves both the search and the excerpt, since the master keeps
    // writing. The 400 characters after the warning tie the exception's name to this message.
    const QString output = server->masterOutput();
    const int warning = output.indexOf(warningText);
    EXPECT_TRUE(output.mid(warning, 400).contains(QStringLiteral("ConnectionRefusedException")))
        << output.mid(warning, 400).toStdString();
    EXPECT_EQ(listed(), QStringList{QStringLiteral("node2")});

    QString error;
    ASSERT_TRUE(server->startNode(0, &error)) << error.toStdString();
    // Read without a wait: a successful startNode has to mean that the node is registered.
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));
}

TEST_F(LiveNodesTest, AnUnknownKeyIsRefused)
{
    // A random key that is not in the master's list. The program is run directly and not through
    // startNode, because here it is expected to exit by itself.
    const QString stranger = Strovex::randomPassword();
    const QString config = server->directory() + QStringLiteral("/stranger.conf");
    ASSERT_TRUE(server->writeNodeConfig(config, stranger));
    QProcess node;
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(CorvanelTest::LiveServer::nodeProgram(), {config});
    ASSERT_TRUE(node.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(node.readAll());
    EXPECT_EQ(node.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Unable to add node to master"))) << output.toStdString();
    EXPECT_TRUE(
        waitFor([&] { return server->masterOutput().contains(QStringLiteral("A node failed to authenticate")); }));
    EXPECT_FALSE(server->masterOutput().contains(stranger));
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));
}

TEST_F(LiveNodesTest, ClientsCannotRegisterOrRemoveNodesEvenWithAKey)
{
    // With node1 gone, its key is valid and its name is free, so neither a wrong key nor a taken
    // name can explain the refusal below.
    server->stopNode(0);
    ASSERT_TRUE(waitFor([&] { return listed() == QStringList{QStringLiteral("node2")}; }));
    const auto someNode = Ice::uncheckedCast<Strovex::NodePrx>(admin->routed("node:tcp -h 127.0.0.1 -p 9"));

    // On the public adapter: refused by the master.
    EXPECT_FALSE(admin->master()->addNode(someNode, key(0)));
    // This is the key of node2, which is still connected. The call returns nothing to check; that
    // it had no effect shows in the list at the end.
    admin->master()->removeNode(someNode, key(1));
    EXPECT_TRUE(waitFor([&] { return server->masterOutput().contains(QStringLiteral("addNode refused")); }));
    // The node-facing adapter is out of the router's reach.
    {
        Client fresh(*server, server->adminName(), server->adminPassword());
        const auto nodeSide = Ice::uncheckedCast<Strovex::MasterPrx>(
            fresh.routed(server->masterNodeProxy().toStdString()));
        // Throws where the call above returned false: there the master answered with a refusal,
        // here the request does not get to it.
        EXPECT_THROW(
            nodeSide->addNode(Ice::uncheckedCast<Strovex::NodePrx>(fresh.routed("node:tcp -h 127.0.0.1 -p 9")), key(0)),
            Ice::Exception);
    }
    EXPECT_EQ(listed(), QStringList{QStringLiteral("node2")});
}

// A node's proxies as its program reports them: "… on <node proxy>, pinged on <ping proxy>".
std::pair<std::string, std::string> reportedProxies(const QString& output)
{
    // The dot does not match a line break, so both captures come from one finished line: " on
    // node:ssl A, pinged on ping:ssl B" gives "node:ssl A" and "ping:ssl B". Without a match, as
    // when the line is still incomplete, both strings are empty.
    const auto match = QRegularExpression(QStringLiteral(" on (.+), pinged on (.+)\\n")).match(output);
    return {match.captured(1).toStdString(), match.captured(2).toStdString()};
}

// Both of a node's adapters speak TLS with its certificate, and answer the master's alone:
// a local process without it is refused at the handshake, pings included.
TEST_F(LiveNodesTest, TheNodeAndItsPingAnswerOverTlsToTheMastersCertificateOnly)
{
    const auto [nodeProxy, pingProxy] = reportedProxies(server->nodeOutput(0));
    ASSERT_FALSE(pingProxy.empty()) << server->nodeOutput(0).toStdString();

    const auto& callers = CorvanelTest::callersOfAMasterOnlyAdapter();
    {
        const Ice::CommunicatorHolder tls(CorvanelTest::localCaller(*server, ""));
        for (const std::string& reported : {nodeProxy, pingProxy}) {
            const auto endpoints = tls->stringToProxy(reported)->ice_getEndpoints();
            ASSERT_EQ(endpoints.size(), 1u) << reported;
            EXPECT_TRUE(endpoints.front()->getInfo()->secure()) << reported;
        }
    }
    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.who);
        // A communicator per caller, destroyed at the end of its round, keeps a connection made
        // with one certificate from being used for the next caller.
        const Ice::CommunicatorHolder communicator(CorvanelTest::localCaller(*server, caller.key));
        for (std::string reported : {nodeProxy, pingProxy}) {
            SCOPED_TRACE(reported);
            if (!caller.key)
                for (auto at = reported.find(":ssl "); at != std::string::npos; at = reported.find(":ssl ", at))
                    reported.replace(at, 5, ":tcp ");
            const auto target = communicator->stringToProxy(reported);
            if (caller.answered)
                EXPECT_NO_THROW(target->ice_ping());
            else
                EXPECT_THROW(target->ice_ping(), Ice::LocalException);
        }
    }
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));
}

// "PingAdapter.Endpoints" places the ping adapter, and the master is told that endpoint.
TEST(LiveNodePing, TheConfiguredPingEndpointIsTheOneReported)
{
    const quint16 port = CorvanelTest::freeLoopbackPort();
    CorvanelTest::LiveServerOptions options;
    options.nodes = 1;
    options.nodeSettings.insert(QStringLiteral("Ice/PingAdapter.Endpoints"),
                                QStringLiteral("ssl -h 127.0.0.1 -p %1").arg(port));
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const auto [nodeProxy, pingProxy] = reportedProxies(server.nodeOutput(0));
    EXPECT_NE(pingProxy.find("ssl -h 127.0.0.1 -p " + std::to_string(port)), std::string::npos)
        << server.nodeOutput(0).toStdString();

    // The node's adapters answer only the master's certificate, so the test takes the master's
    // part to ask the node what ping proxy it hands out.
    const Ice::CommunicatorHolder master(CorvanelTest::localCaller(server, "master"));
    const auto node = Ice::uncheckedCast<Strovex::NodePrx>(master->stringToProxy(nodeProxy));
    std::shared_ptr<Strovex::NodePrx> told;
    EXPECT_NO_THROW(told = node->getPingNodeProxy());
    ASSERT_TRUE(told);
    // Parsing the reported text and writing it out again with the same communicator brings both
    // proxies to one form before they are compared as strings.
    EXPECT_EQ(told->ice_toString(), master->stringToProxy(pingProxy)->ice_toString());
    EXPECT_NO_THROW(master->stringToProxy(pingProxy)->ice_ping());
    Client admin(server, server.adminName(), server.adminPassword());
    EXPECT_EQ(admin.master()->getNodeInfoMap().size(), 1u);
}

} // namespace
