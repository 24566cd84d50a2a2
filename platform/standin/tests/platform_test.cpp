// The platform as a client's monitor and consoles see it through the real router: the
// master's node map and node pushes, what each node answers, nodes added and taken away
// on the control channel, a started domain's display set there, and the demo accounts.

#include "platform/standin/tests/standinlive.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/master.h"
#include "common/slice/services/masterProxies.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"

#include <gtest/gtest.h>

namespace {

using LiveTest::waitFor;
using StandinLive::Session;

constexpr long long tebibyteInKiB = 1ll << 30;

class PlatformTest : public StandinLive::SessionSuite<PlatformTest>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        CorvanelTest::LiveServerOptions options;
        options.operatorPassword = QStringLiteral("operator-test-password");
        return options;
    }

protected:
    void TearDown() override
    {
        if (topology)
            live->ctx(live->master->getTopologyManager())->unloadTopology(topology->getId());
    }

    static QStringList nodeNames()
    {
        QStringList names;
        for (const auto& entry : live->master->getNodeInfoMap())
            names << entry.first;
        return names;
    }

    static std::shared_ptr<Qsm::NodeInfoPrx> node(const QString& name)
    {
        const auto map = live->master->getNodeInfoMap();
        const auto it = map.find(name);
        return it == map.end() ? nullptr : live->ctx(Ice::uncheckedCast<Qsm::NodeInfoPrx>(it->second));
    }

    // Loads "Small lab"; its first domain, or null.
    std::shared_ptr<Qsm::EntityPrx> smallLabDomain()
    {
        const auto catalog = live->ctx(live->master->getTopologyCatalog());
        long long entryId = 0;
        for (const long long id : catalog->getEntries()) {
            if (catalog->getTopologyEntry(id)->shortName == QStringLiteral("Small lab"))
                entryId = id;
        }
        if (!entryId)
            return nullptr;
        topology = live->ctx(live->ctx(live->master->getTopologyManager())->loadTopology(entryId));
        for (const auto& entity : topology->getEntities()) {
            const auto prx = live->ctx(entity);
            if (prx->getEntry()->ice_id() == Qsm::DomainEntry::ice_staticId())
                return prx;
        }
        return nullptr;
    }

    std::shared_ptr<Qsm::TopologyPrx> topology;
};

TEST_F(PlatformTest, EveryLoadingCallOfTheMasterAndItsNodesAnswers)
{
    EXPECT_EQ(nodeNames(), (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));

    // The master's own information.
    EXPECT_FALSE(live->master->getName().isEmpty());
    EXPECT_FALSE(live->master->getVersionInfo().version.isEmpty());
    EXPECT_FALSE(live->master->getServiceInfo().name.isEmpty());
    EXPECT_GT(live->master->getSystemInfo().totalMemory, 0);

    for (const QString& name : nodeNames()) {
        SCOPED_TRACE(name.toStdString());
        const auto info = node(name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getName(), name);
        EXPECT_FALSE(info->getVersionInfo().version.isEmpty());
        EXPECT_EQ(info->getServiceInfo().name, name);
        const Strovex::SystemInfo system = info->getSystemInfo();
        EXPECT_FALSE(system.processors.isEmpty());
        ASSERT_FALSE(system.disks.isEmpty());
        for (const Strovex::DiskInfo& disk : system.disks) {
            // Kibibytes: a plausible disk is far below a tebibyte's worth of them.
            EXPECT_GT(disk.size, 0);
            EXPECT_LT(disk.size, tebibyteInKiB);
            EXPECT_EQ(disk.used + disk.available, disk.size);
        }
        EXPECT_LT(system.totalMemory, tebibyteInKiB);
        const QsmNode::ResourceInfo resources = info->getResourceInfo();
        EXPECT_GT(resources.maxResources.cpu, 0);
        EXPECT_GT(resources.maxResources.memory, 0);
        EXPECT_FALSE(info->getPlatforms().isEmpty());
        EXPECT_NO_THROW(info->getEntityDefineIds());
        const auto monitor = live->ctx(info->getNodeMonitor());
        ASSERT_TRUE(monitor);
        EXPECT_NO_THROW(monitor->getEntityMonitorDataMap());
    }
}

TEST_F(PlatformTest, ANodeTakenAwayAndAddedOnTheControlChannelIsPushedOnceEach)
{
    QStringList added;
    QStringList removed;
    QObject receiver;
    BaseQPrx<Qsm::ProxyMaster, Qsm::MasterPrx> masterSignals(live->master, live->callbacks);
    QObject::connect(masterSignals.get(), &Qsm::ProxyMaster::nodeAdded, &receiver,
                     [&](const QString& proxy) { added << proxy; });
    QObject::connect(masterSignals.get(), &Qsm::ProxyMaster::nodeRemoved, &receiver,
                     [&](const QString& name) { removed << name; });
    ASSERT_TRUE(live->subscribed("master", 2));
    const auto old = node(QStringLiteral("node2"));
    ASSERT_TRUE(old);

    live->control->removeNode("node2");
    ASSERT_TRUE(waitFor([&] { return !removed.isEmpty(); }));
    EXPECT_EQ(nodeNames(), QStringList{QStringLiteral("node1")});
    EXPECT_THROW(old->getName(), Ice::ObjectNotExistException);

    live->control->addNode("node2", 16, 65536);
    ASSERT_TRUE(waitFor([&] { return !added.isEmpty(); }));
    EXPECT_EQ(nodeNames(), (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));
    // The push carries the node's proxy as a string, which a client turns into a proxy.
    const auto pushed = live->ctx(
        Ice::uncheckedCast<Qsm::NodeInfoPrx>(live->admin->communicator()->stringToProxy(added.first().toStdString())));
    EXPECT_EQ(pushed->getName(), QStringLiteral("node2"));
    EXPECT_EQ(pushed->getResourceInfo().maxResources.memory, 65536);

    // A later node's pushes come after any repeat of the earlier ones.
    live->control->addNode("node3", 2, 4096);
    live->control->removeNode("node3");
    ASSERT_TRUE(waitFor([&] { return removed.size() == 2; }));
    EXPECT_EQ(removed, (QStringList{QStringLiteral("node2"), QStringLiteral("node3")}));
    ASSERT_EQ(added.size(), 2);
    EXPECT_TRUE(added[1].contains(QStringLiteral("nodeInfo-node3")));
}

TEST_F(PlatformTest, TheControlChannelRefusesNodesItCannotAddOrTakeAway)
{
    struct Case
    {
        const char* name;
        int cpus;
        long long memoryMiB;
    };
    for (const Case& c : {Case{"", 2, 1024}, Case{"a/b", 2, 1024}, Case{"../up", 2, 1024}, Case{"node1", 2, 1024},
                          Case{"fresh", 0, 1024}, Case{"fresh", 2, 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(live->control->addNode(c.name, c.cpus, c.memoryMiB), StandinControl::ControlError);
    }
    EXPECT_THROW(live->control->removeNode("nowhere"), StandinControl::ControlError);

    // A node that holds a defined entity stays.
    const auto domain = smallLabDomain();
    ASSERT_TRUE(domain);
    ASSERT_TRUE(domain->define(QStringLiteral("node1")));
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Stopped; }));
    EXPECT_THROW(live->control->removeNode("node1"), StandinControl::ControlError);
    ASSERT_TRUE(domain->undefine());
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Undefined; }));
    EXPECT_EQ(nodeNames(), (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));
}

TEST_F(PlatformTest, AStartedDomainsConsoleGoesWhereTheControlChannelPointsIt)
{
    const auto domain = smallLabDomain();
    ASSERT_TRUE(domain);
    StandinControl::RemoteDisplay display;
    display.host = "127.0.0.2";
    display.port = 5931;
    display.type = 1;
    display.password = "console-secret";
    display.secure = true;
    display.ca = "-----BEGIN CERTIFICATE-----\ntest\n-----END CERTIFICATE-----\n";
    display.certSubject = "CN=test display";
    live->control->setRemoteDisplay(domain->getId(), display);

    // Not started: no display.
    EXPECT_EQ(domain->getRemoteDisplayInfo().type, Qsm::RemoteDisplayType::NONE);
    ASSERT_TRUE(domain->define(QStringLiteral("node1")));
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Stopped; }));
    ASSERT_TRUE(domain->start());
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Started; }));

    Qsm::RemoteDisplayInfo info = domain->getRemoteDisplayInfo();
    EXPECT_EQ(info.host, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(info.port, 5931);
    EXPECT_EQ(info.type, Qsm::RemoteDisplayType::SPICE);
    EXPECT_EQ(info.password, QStringLiteral("console-secret"));
    EXPECT_TRUE(info.secure);
    EXPECT_EQ(info.ca.toStdString(), display.ca);
    EXPECT_EQ(info.certSubject, QStringLiteral("CN=test display"));

    display.type = 2;
    display.secure = false;
    live->control->setRemoteDisplay(domain->getId(), display);
    info = domain->getRemoteDisplayInfo();
    EXPECT_EQ(info.type, Qsm::RemoteDisplayType::WMKS);
    EXPECT_FALSE(info.secure);

    for (int type : {0, 3}) {
        display.type = type;
        EXPECT_THROW(live->control->setRemoteDisplay(domain->getId(), display), StandinControl::ControlError);
    }
    display.type = 1;
    display.port = 0;
    EXPECT_THROW(live->control->setRemoteDisplay(domain->getId(), display), StandinControl::ControlError);
    display.port = 5931;
    display.host.clear();
    EXPECT_THROW(live->control->setRemoteDisplay(domain->getId(), display), StandinControl::ControlError);
    display.host = "127.0.0.1";
    EXPECT_THROW(live->control->setRemoteDisplay(-1, display), StandinControl::ControlError);

    ASSERT_TRUE(domain->stop());
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Stopped; }));
    EXPECT_EQ(domain->getRemoteDisplayInfo().type, Qsm::RemoteDisplayType::NONE);
    ASSERT_TRUE(domain->undefine());
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Undefined; }));
}

TEST_F(PlatformTest, TheOperatorLogsInAtTheClientsRouterIdentityButMayNotCreateEntities)
{
    EXPECT_TRUE(live->server->routerProxy().startsWith(QStringLiteral("Glacier2/router:")))
        << live->server->routerProxy().toStdString();

    LiveTest::Client operatorClient(*live->server, QStringLiteral("operator"), QStringLiteral("operator-test-password"));
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(operatorClient.master());
    const auto catalog = master->getEntityCatalog()->ice_context(operatorClient.context());
    EXPECT_FALSE(catalog->getEntries().isEmpty());

    auto made = std::make_shared<Qsm::DomainEntry>();
    made->shortName = QStringLiteral("not-allowed");
    made->type = QStringLiteral("kvm");
    made->memory = 1048576;
    const auto maker = master->getEntryMaker()->ice_context(operatorClient.context());
    EXPECT_THROW(maker->createEntry(made), Qsm::RightError);

    // The administrator may.
    made->shortName = QStringLiteral("allowed");
    EXPECT_NO_THROW(live->ctx(live->master->getEntryMaker())->createEntry(made));

    EXPECT_THROW(LiveTest::Client(*live->server, QStringLiteral("operator"), QStringLiteral("wrong")),
                 Glacier2::PermissionDeniedException);
}

TEST_F(PlatformTest, ASeededEntryIsDrawnWithASeededCustomGraphic)
{
    const auto catalog = live->ctx(live->master->getEntityCatalog());
    const auto keys = live->ctx(live->master->getCustomResourceManager())->getResourceKeys();
    QStringList graphics;
    for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries())) {
        if (!record.entry->customGraphic.isEmpty())
            graphics << record.entry->customGraphic;
    }
    ASSERT_FALSE(graphics.isEmpty());
    for (const QString& key : graphics)
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();
}

} // namespace
