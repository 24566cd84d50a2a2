// A client's whole path through the real glacier2router to the master with the stand-in:
// login, every manager, the catalogs, the small topology, a domain's status pushes, a
// graphic downloaded, a capture streamed into tshark; then faults injected into that path.

#include "platform/standin/tests/standinlive.h"

#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/entrypropertiesmanager.h"
#include "common/slice/services/isomanager.h"
#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/master.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"
#include "strovex/transfer/filetransferclient.h"
#include "testsupport/requiredtool.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using LiveTest::waitFor;
using StandinLive::Session;

class LiveStandinTest : public StandinLive::SessionSuite<LiveStandinTest>
{
protected:
    void TearDown() override
    {
        entitySignals = {};
        if (topology)
            live->ctx(live->master->getTopologyManager())->unloadTopology(topology->getId());
        live->control->clearFaults();
    }

    // The seeded topology entry called `name`; 0 when there is none.
    long long topologyEntry(const QString& name) const
    {
        const auto catalog = live->ctx(live->master->getTopologyCatalog());
        for (const long long id : catalog->getEntries()) {
            if (catalog->getTopologyEntry(id)->shortName == name)
                return id;
        }
        return 0;
    }

    // Loads "Small lab"; its first domain, or null.
    std::shared_ptr<Qsm::EntityPrx> smallLabDomain()
    {
        const long long entryId = topologyEntry(QStringLiteral("Small lab"));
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

    // Downloads the custom graphic `key` to `target`: empty when it arrived, else what
    // went wrong.
    static QString downloadGraphic(const QString& key, const QString& target)
    {
        const auto resources = live->ctx(live->master->getCustomResourceManager());
        Strovex::FileTransferClient transfer(
            live->ctx(resources->getResourceProxy(key, Qsm::ResourceProxyType::Download)), live->callbacks);
        bool finished = false;
        QString failure;
        QObject receiver;
        QObject::connect(&transfer, &Strovex::FileTransferClient::transferIsFinished, &receiver,
                         [&] { finished = true; });
        QObject::connect(&transfer, &Strovex::FileTransferClient::transferFailed, &receiver,
                         [&](const QString& why) { failure = why; });
        transfer.start(target, false);
        if (!waitFor([&] { return finished || !failure.isEmpty(); }, 30000))
            return QStringLiteral("no end within 30 s");
        return failure;
    }

    static std::string objectName(const std::shared_ptr<Ice::ObjectPrx>& prx) { return prx->ice_getIdentity().name; }

    std::shared_ptr<Qsm::TopologyPrx> topology;
    BaseQPrx<Qsm::ProxyEntity, Qsm::EntityPrx> entitySignals;
};

QList<Qsm::Status> statusesOf(const QList<QPair<Qsm::Status, long long>>& pushes)
{
    QList<Qsm::Status> out;
    for (const auto& push : pushes)
        out << push.first;
    return out;
}

TEST_F(LiveStandinTest, AClientGoesFromLoginToACaptureThatTsharkReads)
{
    const auto& master = live->master;
    const auto since = live->lastSeq();

    // Every manager the client fetches, each serving its own interface.
    struct Manager
    {
        const char* what;
        std::function<std::shared_ptr<Ice::ObjectPrx>()> fetch;
        std::string typeId;
    };
    const std::vector<Manager> managers{
        {"entity catalog", [&] { return master->getEntityCatalog(); }, Qsm::EntityCatalog::ice_staticId()},
        {"topology catalog", [&] { return master->getTopologyCatalog(); }, Qsm::TopologyCatalog::ice_staticId()},
        {"topology manager", [&] { return master->getTopologyManager(); }, Qsm::TopologyManager::ice_staticId()},
        {"entry properties", [&] { return master->getEntryPropertiesManager(); },
         Qsm::EntryPropertiesManager::ice_staticId()},
        {"job manager", [&] { return master->getJobManager(); }, Qsm::JobManager::ice_staticId()},
        {"MAC addresses", [&] { return master->getMacAddressManager(); }, Qsm::MacAddressManager::ice_staticId()},
        {"catalog importer", [&] { return master->getCatalogImporter(); }, Qsm::CatalogImporter::ice_staticId()},
        {"custom resources", [&] { return master->getCustomResourceManager(); },
         Qsm::CustomResourceManager::ice_staticId()},
        {"ISO images", [&] { return master->getIsoManager(); }, Qsm::IsoManager::ice_staticId()},
        {"entry maker", [&] { return master->getEntryMaker(); }, Qsm::EntryMaker::ice_staticId()},
        {"topology gates", [&] { return master->getTopoGateManager(); }, Qsm::TopoGateManager::ice_staticId()},
    };
    for (const Manager& m : managers) {
        SCOPED_TRACE(m.what);
        const auto prx = m.fetch();
        ASSERT_TRUE(prx);
        EXPECT_EQ(live->ctx(prx)->ice_id(), m.typeId);
    }
    EXPECT_FALSE(master->getVersionInfo().version.isEmpty());

    // The catalogs: entries of every kind, and both seeded topologies.
    const auto entities = live->ctx(master->getEntityCatalog());
    std::set<std::string> kinds;
    for (const auto& record : entities->getEntityEntriesAndACLs(entities->getEntries()))
        kinds.insert(record.entry->ice_id());
    for (const char* kind : {"::Qsm::DomainEntry", "::Qsm::SwitchEntry", "::Qsm::WireEntry", "::Qsm::HybridNetcardEntry",
                             "::Qsm::WifiAPEntry", "::Qsm::TopologyGateEntry", "::Qsm::DiodeEntry"})
        EXPECT_EQ(kinds.count(kind), 1u) << kind;
    EXPECT_FALSE(entities->getFolders(0).isEmpty());
    EXPECT_NE(topologyEntry(QStringLiteral("Campus")), 0);

    // The small topology's content hangs together.
    const auto domain = smallLabDomain();
    ASSERT_TRUE(domain);
    const Qsm::LongEntityMap content = topology->getEntities();
    const Qsm::LongLinkListMap links = topology->getTopologyLinks();
    const Qsm::TopologyLayout layout = topology->getLayout();
    EXPECT_FALSE(links.isEmpty());
    EXPECT_EQ(layout.entityLayouts.size() + layout.wireLayouts.size(), content.size());

    // Starting the domain: its statuses arrive in order, with rising indices.
    QList<QPair<Qsm::Status, long long>> pushes;
    QObject receiver;
    const int before = live->control->subscriptions(objectName(domain));
    entitySignals = BaseQPrx<Qsm::ProxyEntity, Qsm::EntityPrx>(domain, live->callbacks);
    QObject::connect(entitySignals.get(), &Qsm::ProxyEntity::statusChanged, &receiver,
                     [&](Qsm::Status s, qint64 index) { pushes << qMakePair(s, (long long)index); });
    ASSERT_TRUE(live->subscribed(objectName(domain), before + 1));
    ASSERT_TRUE(domain->define(QStringLiteral("node1")));
    ASSERT_TRUE(domain->start());
    ASSERT_TRUE(waitFor([&] { return pushes.size() >= 4; })) << pushes.size();
    using S = Qsm::Status;
    EXPECT_EQ(statusesOf(pushes), (QList<S>{S::Busy, S::Stopped, S::Busy, S::Started}));
    for (int i = 1; i < pushes.size(); ++i)
        EXPECT_GT(pushes[i].second, pushes[i - 1].second);
    EXPECT_EQ(domain->getStatus(), S::Started);

    // A custom graphic arrives through file transfer as a whole SVG document.
    const auto resources = live->ctx(master->getCustomResourceManager());
    QString graphic;
    for (const QString& key : resources->getResourceKeys()) {
        if (key.endsWith(QStringLiteral(".svg")))
            graphic = key;
    }
    ASSERT_FALSE(graphic.isEmpty());
    QTemporaryDir local;
    const QString target = local.filePath(graphic);
    ASSERT_EQ(downloadGraphic(graphic, target), QString());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(file.readAll());
    while (!svg.atEnd())
        svg.readNext();
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();

    // A capture of the running domain, streamed live, is a pcap stream tshark parses.
    const Strovex::IntList plugs = domain->getAvailablePlugsForCapture();
    ASSERT_FALSE(plugs.isEmpty());
    const int captureId = domain->startCapture(Qsm::CaptureJobOptions{0, 2, QStringLiteral("icmp"), {plugs.first()}});
    const auto capture = live->ctx(domain->getCaptureById(captureId));
    ASSERT_TRUE(capture);
    QByteArray streamed;
    {
        Strovex::FileTransferClient transfer(live->ctx(capture->download(true)), live->callbacks);
        bool finished = false;
        QObject::connect(&transfer, &Strovex::FileTransferClient::availableStreamData, &receiver,
                         [&](const QByteArray& chunk) { streamed += chunk; });
        QObject::connect(&transfer, &Strovex::FileTransferClient::transferIsFinished, &receiver,
                         [&] { finished = true; });
        ASSERT_TRUE(transfer.startStreamToSignals(false));
        // The capture's two-second limit ends it, and the stream with it.
        ASSERT_TRUE(waitFor([&] { return finished; }, 30000));
        transfer.endStream();
    }
    const Qsm::PcapInfo info = capture->getPcapInfo();
    EXPECT_GT(info.packetNumber, 0);
    EXPECT_EQ(streamed.size(), info.size);
    CORVANEL_REQUIRE_TOOL(StandinLive::tshark().isEmpty(), "tshark is not installed (scripts/install-deps installs it)");
    QString output;
    EXPECT_EQ(StandinLive::tsharkCount(streamed, &output), info.packetNumber) << output.toStdString();
    capture->remove();

    // The call log holds what this client sent.
    const auto loads = live->calls("topologyManager", "loadTopology", since);
    ASSERT_EQ(loads.size(), 1u);
    {
        Ice::InputStream in(live->controlCommunicator, loads.front().params);
        in.startEncapsulation();
        long long entryId = 0;
        in.read(entryId);
        in.endEncapsulation();
        EXPECT_EQ(entryId, topologyEntry(QStringLiteral("Small lab")));
    }
    const auto defines = live->calls(objectName(domain), "define", since);
    ASSERT_EQ(defines.size(), 1u);
    {
        Ice::InputStream in(live->controlCommunicator, defines.front().params);
        in.startEncapsulation();
        QString node;
        in.read(node);
        in.endEncapsulation();
        EXPECT_EQ(node, QStringLiteral("node1"));
    }
}

TEST_F(LiveStandinTest, FaultsInjectedIntoTheClientsPathReachIt)
{
    // A refusal with the reason chosen, once; then the call works again.
    StandinControl::Fault refuse;
    refuse.objectName = "topologyManager";
    refuse.operation = "loadTopology";
    refuse.kind = StandinControl::FaultKind::Fail;
    refuse.exceptionId = "::Qsm::RightError";
    refuse.reason = "Permission denied: chosen by the test";
    refuse.count = 1;
    live->control->addFault(refuse);
    const auto manager = live->ctx(live->master->getTopologyManager());
    try {
        manager->loadTopology(topologyEntry(QStringLiteral("Small lab")));
        FAIL() << "loadTopology was not refused";
    } catch (const Qsm::RightError& error) {
        EXPECT_EQ(error.reason, QStringLiteral("Permission denied: chosen by the test"));
    }
    const auto domain = smallLabDomain();
    ASSERT_TRUE(domain);

    // A delayed start answers after the delay, and the statuses still follow it.
    QList<Qsm::Status> statuses;
    QList<long long> used;
    QObject receiver;
    const int before = live->control->subscriptions(objectName(domain));
    entitySignals = BaseQPrx<Qsm::ProxyEntity, Qsm::EntityPrx>(domain, live->callbacks);
    QObject::connect(entitySignals.get(), &Qsm::ProxyEntity::statusChanged, &receiver,
                     [&](Qsm::Status s, qint64) { statuses << s; });
    QObject::connect(entitySignals.get(), &Qsm::ProxyEntity::plugUsed, &receiver, [&](qint64 plug) { used << plug; });
    ASSERT_TRUE(live->subscribed(objectName(domain), before + 2));
    if (domain->getStatus() == Qsm::Status::Undefined) {
        ASSERT_TRUE(domain->define(QStringLiteral("node2")));
    }
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Stopped; }));
    StandinControl::Fault delay;
    delay.objectName = objectName(domain);
    delay.operation = "start";
    delay.kind = StandinControl::FaultKind::Delay;
    delay.delayMs = 2000;
    delay.count = 1;
    live->control->addFault(delay);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(domain->start());
    EXPECT_GE(timer.elapsed(), 1900);
    ASSERT_TRUE(waitFor([&] { return statuses.endsWith(Qsm::Status::Started); }));

    // A push sent on demand reaches the subscribed client as the entity's own signal.
    QByteArray args;
    {
        QDataStream out(&args, QIODevice::WriteOnly);
        out.setVersion(12);
        out << qint32(1) << QVariant(qlonglong(4242));
    }
    live->control->pushSignal(objectName(domain), "plugUsed", Ice::ByteSeq(args.begin(), args.end()));
    ASSERT_TRUE(waitFor([&] { return used.contains(4242); }));
    EXPECT_EQ(used.count(4242), 1);
}

TEST_F(LiveStandinTest, ADownloadStartsEvenWhenTheServantStoresItsSubscriptionsLate)
{
    // The download starts on the servant's push; a late subscription must not lose it.
    StandinControl::Fault slow;
    slow.operation = "connect";
    slow.kind = StandinControl::FaultKind::Delay;
    slow.delayMs = 1000;
    slow.count = -1;
    live->control->addFault(slow);
    QTemporaryDir local;
    EXPECT_EQ(downloadGraphic(QStringLiteral("router.svg"), local.filePath(QStringLiteral("router.svg"))), QString())
        << "the download never started or failed";
    live->control->clearFaults();
}

TEST_F(LiveStandinTest, ADefinedDomainIsOnItsNodeAndInItsMonitorsSamplesUntilUndefined)
{
    const auto domain = smallLabDomain();
    ASSERT_TRUE(domain);
    const long long id = domain->getId();
    const auto nodes = live->master->getEntryNodeInfoMap(std::make_shared<Qsm::EntityEntry>());
    ASSERT_TRUE(nodes.value(QStringLiteral("node2")));
    const auto node = live->ctx(nodes.value(QStringLiteral("node2")));
    const auto monitor = live->ctx(node->getNodeMonitor());
    const auto before = node->getResourceInfo();

    // The samples a subscriber of the node's monitor receives, each a complete set.
    QList<Qsm::EntityMonitorDataMap> pushed;
    QObject receiver;
    BaseQPrx<Qsm::ProxyNodeMonitor, Qsm::NodeMonitorPrx> monitorSignals(monitor, live->callbacks);
    QObject::connect(monitorSignals.get(), &Qsm::ProxyNodeMonitor::entityDataChanged, &receiver,
                     [&](const Qsm::EntityMonitorDataMap& data) { pushed << data; });
    ASSERT_TRUE(live->subscribed(objectName(monitor)));

    ASSERT_TRUE(domain->define(QStringLiteral("node2")));
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Stopped; }));
    EXPECT_TRUE(node->getEntityDefineIds().contains(id));
    EXPECT_EQ(node->getResourceInfo().definedEntities, before.definedEntities + 1);
    pushed.clear();
    ASSERT_TRUE(waitFor([&] { return !pushed.isEmpty() && pushed.last().contains(id); }, 10000));
    const auto sample = std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(pushed.last().value(id));
    ASSERT_TRUE(sample);
    const auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(domain->getEntry());
    ASSERT_TRUE(entry);
    // The seed's machines have 512 MiB (the entry counts KiB); the sample counts KiB too.
    EXPECT_EQ(entry->memory, 512 * 1024);
    EXPECT_EQ(sample->allocatedMemory, 512 * 1024);
    EXPECT_GT(sample->usedMemory, 0);
    EXPECT_TRUE(monitor->getEntityMonitorDataMap().contains(id));

    ASSERT_TRUE(domain->undefine());
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Undefined; }));
    EXPECT_FALSE(node->getEntityDefineIds().contains(id));
    EXPECT_EQ(node->getResourceInfo().definedEntities, before.definedEntities);
    pushed.clear();
    ASSERT_TRUE(waitFor([&] { return !pushed.isEmpty(); }, 10000));
    EXPECT_FALSE(pushed.last().contains(id));
}

} // namespace
