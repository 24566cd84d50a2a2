// The platform monitor of the client model on the live stand-in (two nodes, node1 and
// node2): what it loads, in which order, and how it follows nodes that come and go.

#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/jobstestsupport.h"

#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/utility.h"

#include "common/slice/services/monitordata.h"
#include "common/slice/services/nodeinfo.h"
#include "rimefold/sync.h"
#include "testsupport/messagecapture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <set>

using JobsTest::LoadedSession;
using QsmClient::NodeInformation;
using QsmClient::PlatformMonitor;
using StandinControl::FaultKind;

namespace {

class PlatformMonitorTest : public CorvanelTest::ClientSuite<PlatformMonitorTest>
{};

std::set<QString> namesOf(const PlatformMonitor* monitor)
{
    const QStringList names = monitor->getNodeNames();
    return std::set<QString>(names.begin(), names.end());
}

// The data operations sent to `object` since `seq`, in order (subscriptions left out).
std::vector<std::string> operationsOn(const CorvanelTest::ClientServer& live, long long seq, const std::string& object)
{
    std::vector<std::string> found;
    for (const auto& call : live.calls(seq))
        if (call.objectName == object && call.operation != "connect" && call.operation != "connectSignals"
            && call.operation != "disconnect" && call.operation.rfind("ice_", 0) != 0)
            found.push_back(call.operation);
    return found;
}

TEST_F(PlatformMonitorTest, LoadsTheMasterAndEveryNodeOneStepAtATime)
{
    const long long seq = live->lastSeq();
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    PlatformMonitor* monitor = client.session->platformMonitor();
    ASSERT_TRUE(monitor);

    // The progress lines of the monitor, in order.
    QStringList lines;
    bool inMonitor = false;
    for (const QString& event : client.recorder.events) {
        if (event.startsWith("sub|1|[2/2] Loading Master Loader Data"))
            inMonitor = true;
        if (inMonitor && event.startsWith("sub|"))
            lines << event;
    }
    QStringList expected{"sub|1|[2/2] Loading Master Loader Data",
                         "sub|2|[1/2] Loading 'Master Information Loader'",
                         "sub|3|[1/4] Loading 'Name'",
                         "sub|3|[2/4] Loading 'Version'",
                         "sub|3|[3/4] Loading 'System'",
                         "sub|3|[4/4] Loading 'Service'",
                         "sub|2|[2/2] Loading 'Node Info Map'",
                         "sub|3|Node Infos to upload:2"};
    for (const char* remaining : {"2", "1"}) {
        expected << QString("sub|4|[remaining %1] Loading Node Information").arg(remaining);
        int step = 0;
        for (const char* label :
             {"Name", "Version", "System", "Service", "Resource", "Platforms", "Entity defined IDs", "Monitor"})
            expected << QString("sub|5|[%1/8] Loading '%2'").arg(++step).arg(label);
        expected << "sub|1|[2/2] Loading Entity Monitor Data Map";
    }
    EXPECT_EQ(lines, expected) << lines.join("\n").toStdString();
    EXPECT_EQ(client.recorder.count("loaded"), 1);

    // Eight node calls, each once (sent together: the master may serve them in any
    // order), then the monitor's read.
    std::vector<std::string> nodeSteps{"getName",         "getVersionInfo", "getSystemInfo",      "getServiceInfo",
                                       "getResourceInfo", "getPlatforms",   "getEntityDefineIds", "getNodeMonitor"};
    std::sort(nodeSteps.begin(), nodeSteps.end());
    for (const char* node : {"node1", "node2"}) {
        SCOPED_TRACE(node);
        auto served = operationsOn(*live, seq, std::string("nodeInfo-") + node);
        std::sort(served.begin(), served.end());
        EXPECT_EQ(served, nodeSteps);
        EXPECT_EQ(operationsOn(*live, seq, std::string("nodeMonitor-") + node),
                  std::vector<std::string>{"getEntityMonitorDataMap"});
    }

    EXPECT_EQ(namesOf(monitor), (std::set<QString>{"node1", "node2"}));
    EXPECT_EQ(monitor->getNodeInformation("nowhere"), nullptr);
    QsmClient::MasterInformation* master = monitor->getMasterInformation();
    ASSERT_TRUE(master);
    EXPECT_EQ(monitor->getMasterName(), master->getName());
    EXPECT_FALSE(master->getVersion().isEmpty());
    EXPECT_FALSE(master->getKernelInformation().isEmpty());

    NodeInformation* node2 = monitor->getNodeInformation("node2");
    ASSERT_TRUE(node2);
    EXPECT_EQ(node2->getPlatformsAsString(),
              QString("Diode<br/>Domain<br/>Hybrid netcard<br/>Switch<br/>TopologyGate<br/>"
                      "<font color=\"red\">Wi-Fi access point (reason:No wireless device on this node)</font>"));
    EXPECT_EQ(node2->getQsmNetcards(), QString("Plug : hybrid0 / Device : enp3s0<br>"));
    EXPECT_EQ(node2->getQsmMaxMemoryAsString(), QString("64.00 GiB"));
    EXPECT_EQ(node2->getQsmCpuUsage(), QString("0 (0.0 %) of 16"));
    EXPECT_EQ(node2->getTotalMemoryAsString(), QString("64.00 GiB"));
    EXPECT_EQ(node2->getSwapLoad(), QString("0.00 KiB (0.0 %) of 8.00 GiB"));
    EXPECT_EQ(node2->getName(), QString("node2"));
    EXPECT_EQ(node2->getDescription(), QString("Stand-in node"));
    // Disk sizes are KiB: 500 GiB, not 500 TiB.
    EXPECT_TRUE(node2->getDisksStatusAsString().contains("<td>500.00 GiB</td>"))
        << node2->getDisksStatusAsString().toStdString();
    EXPECT_EQ(monitor->getNodeInformation("node1")->getQsmMaxMemoryAsString(), QString("128.00 GiB"));

    // The monitor's samples arrive about once a second.
    QsmClient::NodeMonitor* nodeMonitor = node2->getNodeMonitor();
    ASSERT_TRUE(nodeMonitor);
    QSignalSpy samples(nodeMonitor, &QsmClient::NodeMonitor::entityMonitoringDataUpdated);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(TestSupport::waitFor([&] { return samples.size() >= 3; }, 10000));
    EXPECT_GE(clock.elapsed(), 1500); // three rounds are not pushed at once
    EXPECT_EQ(nodeMonitor->getEntityMonitoringData(-7), nullptr);
}

TEST_F(PlatformMonitorTest, NodesAddedAndRemovedOnTheMasterAppearAndGoOnce)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    PlatformMonitor* monitor = client.session->platformMonitor();
    QSignalSpy added(monitor, &PlatformMonitor::nodeAdded);
    QSignalSpy removed(monitor, &PlatformMonitor::nodeRemoved);

    live->control()->addNode("node3", 4, 8192);
    ASSERT_TRUE(TestSupport::waitFor([&] { return added.size() == 1; }));
    EXPECT_EQ(added.at(0).at(0).toString(), QString("node3"));
    NodeInformation* node3 = monitor->getNodeInformation("node3");
    ASSERT_TRUE(node3);
    EXPECT_EQ(node3->getQsmMaxMemoryAsString(), QString("8.00 GiB"));
    EXPECT_TRUE(node3->getNodeMonitor());
    QPointer<NodeInformation> gone(node3);

    live->control()->removeNode("node3");
    ASSERT_TRUE(TestSupport::waitFor([&] { return removed.size() == 1; }));
    EXPECT_EQ(removed.at(0).at(0).toString(), QString("node3"));
    EXPECT_EQ(monitor->getNodeInformation("node3"), nullptr);
    EXPECT_TRUE(TestSupport::waitFor([&] { return gone.isNull(); })); // deleted later

    live->control()->addNode("node3", 4, 8192);
    ASSERT_TRUE(TestSupport::waitFor([&] { return added.size() == 2; }));
    live->control()->removeNode("node3");
    ASSERT_TRUE(TestSupport::waitFor([&] { return removed.size() == 2; }));
    EXPECT_EQ(namesOf(monitor), (std::set<QString>{"node1", "node2"}));
    EXPECT_EQ(added.size(), 2);
}

// A node announced by a push is taken in, with its monitor, without a wait on the GUI
// thread: a handle made before its connection waited for the router inside the push's
// dispatch, where the answer it needed could be held behind it until the call's timeout.
TEST_F(PlatformMonitorTest, ANodeAnnouncedIsTakenInWithoutAWaitOnTheGuiThread)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    PlatformMonitor* monitor = client.session->platformMonitor();
    QSignalSpy added(monitor, &PlatformMonitor::nodeAdded);
    // Runs at every pass of the event loop, nested ones included.
    int deepest = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { deepest = std::max(deepest, Rimefold::detail::waitDepth()); });
    sampler.start(0);

    live->control()->addNode("node3", 4, 8192);
    // The other tests count the nodes: they see none of this one, also when it fails.
    const std::shared_ptr<void> removeNode(nullptr, [&](void*) { live->control()->removeNode("node3"); });
    ASSERT_TRUE(TestSupport::waitFor([&] { return added.size() == 1; })) << "wait: node3 announced";
    NodeInformation* node3 = monitor->getNodeInformation("node3");
    ASSERT_TRUE(node3);
    ASSERT_TRUE(node3->getNodeMonitor());
    QSignalSpy samples(node3->getNodeMonitor(), &QsmClient::NodeMonitor::entityMonitoringDataUpdated);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !samples.isEmpty(); }, 10000)) << "wait: a sample of node3's monitor";
    sampler.stop();
    EXPECT_EQ(deepest, 0) << "a wait on the GUI thread served events while the node was taken in";
}

TEST_F(PlatformMonitorTest, ANodeThatLeavesWhileItLoadsIsNeverAnnounced)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    PlatformMonitor* monitor = client.session->platformMonitor();
    QSignalSpy added(monitor, &PlatformMonitor::nodeAdded);
    QSignalSpy removed(monitor, &PlatformMonitor::nodeRemoved);
    const long long seq = live->lastSeq();
    live->addFault("nodeInfo-node5", "getPlatforms", FaultKind::Drop);
    live->control()->addNode("node5", 2, 4096);
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return CatalogTest::callCount(*live, "nodeInfo-node5", "getPlatforms", seq) == 1; }));
    live->control()->removeNode("node5");
    ASSERT_TRUE(TestSupport::waitFor([&] { return removed.size() == 1; }));
    live->control()->releaseDropped();
    // The node's remaining steps fail (it is gone), its loading still ends, and it is dropped.
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return monitor->findChildren<QsmClient::NodeInformationLoader*>().isEmpty(); }));
    EXPECT_EQ(added.size(), 0);
    EXPECT_EQ(monitor->getNodeInformation("node5"), nullptr);
    EXPECT_EQ(namesOf(monitor), (std::set<QString>{"node1", "node2"}));

    // A removal of a node never known is still told; an announcement that is no proxy is ignored.
    ASSERT_TRUE(TestSupport::waitFor([&] { return live->control()->subscriptions("master") >= 2; }));
    MessageCapture capture;
    CatalogTest::pushSignal(*live, "master", "nodeRemoved", QString("ghost"));
    CatalogTest::pushSignal(*live, "master", "nodeAdded", QString("not a proxy @@"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return removed.size() == 2; }));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !capture.texts(QtWarningMsg).isEmpty(); }));
    EXPECT_EQ(capture.texts(QtWarningMsg).value(0), QString("Ignored the node announced as not a proxy @@"));
    EXPECT_EQ(added.size(), 0);
}

// The end of a session waits for the router while it serves events, so announcements sent
// just before it arrive when the session has neither communicator nor adapter left.
TEST_F(PlatformMonitorTest, NodesAnnouncedAsTheSessionEndsAreIgnored)
{
    for (int round = 0; round < 3; ++round) {
        LoadedSession client;
        ASSERT_TRUE(client.start(*live));
        ASSERT_TRUE(TestSupport::waitFor([&] { return live->control()->subscriptions("master") >= 2; }));
        const std::string name = "late" + std::to_string(round);
        live->control()->addNode(name, 2, 4096);
        CatalogTest::pushSignal(*live, "master", "nodeAdded", QString("not a proxy @@"));
        SessionTest::endSession(client.recorder);
        client.session = nullptr;
        live->control()->removeNode(name);
    }
}

TEST_F(PlatformMonitorTest, ANodeThatJoinsWhileTheMapIsReadIsNotLost)
{
    LoadedSession client;
    client.session = SessionTest::startSession(*live, client.recorder, &client.helper);
    ASSERT_TRUE(client.session);
    const long long seq = live->lastSeq();
    live->addFault("master", "getNodeInfoMap", FaultKind::Drop);
    // Once the map request is held, node4 joins, and then the map is answered without it.
    const auto poll = SessionTest::whenLogged(*live, seq, "master", "getNodeInfoMap", [&] {
        live->control()->addNode("node4", 2, 4096);
        live->control()->releaseDropped();
    });
    ASSERT_TRUE(QsmClient::Session::load());
    PlatformMonitor* monitor = client.session->platformMonitor();
    EXPECT_TRUE(TestSupport::waitFor([&] { return monitor->getNodeInformation("node4") != nullptr; }));
    live->control()->removeNode("node4");
    EXPECT_TRUE(TestSupport::waitFor([&] { return monitor->getNodeInformation("node4") == nullptr; }));
}

TEST_F(PlatformMonitorTest, FailedStepsLeaveTheirPartEmptyAndTheLoadingGoesOn)
{
    struct Case
    {
        std::string object;
        std::string operation;
        std::function<void(PlatformMonitor*)> check;
        // The object's subscriptions fail too: a push would fill the part again.
        bool noPushes = false;
    };
    const Case cases[] = {
        {"nodeInfo-node1", "getPlatforms",
         [](PlatformMonitor* m) {
             ASSERT_TRUE(m->getNodeInformation("node1"));
             EXPECT_TRUE(m->getNodeInformation("node1")->getPlatforms().isEmpty());
             ASSERT_TRUE(m->getNodeInformation("node2"));
             EXPECT_FALSE(m->getNodeInformation("node2")->getPlatforms().isEmpty());
         }},
        {"nodeInfo-node2", "getNodeMonitor",
         [](PlatformMonitor* m) {
             ASSERT_TRUE(m->getNodeInformation("node2"));
             EXPECT_EQ(m->getNodeInformation("node2")->getNodeMonitor(), nullptr);
         }},
        {"nodeMonitor-node1", "getEntityMonitorDataMap",
         [](PlatformMonitor* m) {
             ASSERT_TRUE(m->getNodeInformation("node1"));
             ASSERT_TRUE(m->getNodeInformation("node1")->getNodeMonitor());
             EXPECT_TRUE(m->getNodeInformation("node1")->getNodeMonitor()->getEntityMonitoringDataMap().isEmpty());
         }},
        {"master", "getSystemInfo",
         [](PlatformMonitor* m) {
             ASSERT_TRUE(m->getMasterInformation());
             EXPECT_TRUE(m->getMasterInformation()->getKernelInformation().isEmpty());
             EXPECT_FALSE(m->getMasterName().isEmpty());
             EXPECT_EQ(m->getNodeNames().size(), 2);
         },
         true},
        {"master", "getNodeInfoMap", [](PlatformMonitor* m) { EXPECT_TRUE(m->getNodeNames().isEmpty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object + "/" + c.operation);
        // The fault is in place before the session starts: the monitor's first reads may
        // already go out while it starts.
        live->addFault(c.object, c.operation, FaultKind::Fail, -1);
        if (c.noPushes) {
            live->addFault(c.object, "connect", FaultKind::Fail, -1);
            live->addFault(c.object, "connectSignals", FaultKind::Fail, -1);
        }
        MessageCapture capture;
        LoadedSession client;
        client.session = SessionTest::startSession(*live, client.recorder, &client.helper);
        ASSERT_TRUE(client.session);
        ASSERT_TRUE(QsmClient::Session::load());
        EXPECT_EQ(client.recorder.count("loaded"), 1);
        // The session's start says the translations are missing here; not a failure of it.
        QStringList critical = capture.texts(QtCriticalMsg);
        critical.erase(
            std::remove_if(critical.begin(), critical.end(),
                           [](const QString& text) { return text.startsWith(QLatin1String("The translation file")); }),
            critical.end());
        EXPECT_EQ(critical.size(), 1) << critical.join("\n").toStdString();
        c.check(client.session->platformMonitor());
        live->resetFaults();
    }
}

} // namespace
