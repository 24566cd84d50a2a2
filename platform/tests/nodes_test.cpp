// Nodes in-process: the measurements and their parsers fed with fixture text, the node
// service against a real master on loopback, and the master's node registry.
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/icecurrent.h"
#include "strovex/server/masteri.h"
#include "strovex/server/nodei.h"
#include "strovex/server/nodeinfoi.h"
#include "strovex/server/servicedetails.h"
#include "strovex/slice/master.h"
#include "testsupport/messagecapture.h"
#include "testsupport/waitfor.h"

#include "platform/tests/frameworkenvironment.h"
#include "rimefold/rimefoldglobals.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

constexpr int waitMs = 20000;

// Defined above the environment because variables of one file are initialised in order of
// definition, and the settings callback below reads alphaKey.
const QString alphaKey = QStringLiteral("alpha-7f3c9e1d2b5a4f60a8c1e9d7b3f5a2c4");
const QString betaKey = QStringLiteral("beta-1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f");

// One framework instance per process: its Ice properties seed the master's and every
// node's communicator.
PlatformTest::FrameworkEnvironment* const environment = PlatformTest::FrameworkEnvironment::add(
    QStringLiteral("nodes.conf"),
    {QStringLiteral("Master"), QStringLiteral("MasterRouter"), QStringLiteral("MasterNode"), QStringLiteral("Node")},
    [](QSettings& config) {
        config.setValue(QStringLiteral("Ice/Ice.ThreadPool.Server.SizeMax"), QStringLiteral("7"));
        config.setValue(QStringLiteral("Strovex/Key"), alphaKey);
        config.setValue(QStringLiteral("Strovex/ShortName"), QStringLiteral("Lab"));
        config.setValue(QStringLiteral("Strovex/Description"), QStringLiteral("Bench in room 4"));
    });

QString configFile() { return environment->configFile(); }

using TestSupport::waitFor;

bool logged(const MessageCapture& capture, const QString& text)
{
    for (const CapturedMessage& message : capture.messages())
        if (message.text.contains(text))
            return true;
    return false;
}

// --- Parsers -------------------------------------------------------------------------

TEST(MeasurementParsing, UptimeRoundsTheFirstNumberHalfUp)
{
    // 12345.50 rounds up to 12346 and 12345.49 down to 12345. The second number on the line is not
    // used, and text that is no number gives 0 rather than an error.
    const struct
    {
        const char* content;
        int seconds;
    } rows[] = {
        {"12345.50 4000.00\n", 12346}, {"12345.49 4000.00\n", 12345}, {"7 1", 7}, {"not-a-number 3", 0}, {"", 0}};
    for (const auto& row : rows)
        EXPECT_EQ(Strovex::ServiceDetails::parseUptime(row.content), row.seconds) << row.content;
}

TEST(MeasurementParsing, CpuUseComesFromTwoAggregateSamples)
{
    using Strovex::ServiceDetails;
    // Label followed by two spaces, as the kernel writes it; the per-CPU lines are ignored.
    const auto first = ServiceDetails::parseCpuSample("cpu  10 0 5 80 5 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8\n");
    const auto second = ServiceDetails::parseCpuSample("cpu  20 0 10 160 10 0 0 0 0 0\n");
    // Busy is user, nice and system together, 10 + 0 + 5; idle is the fourth and fifth counter, 80
    // + 5.
    EXPECT_EQ(first.busy, 15);
    EXPECT_EQ(first.idle, 85);
    double usage = -1;
    ASSERT_TRUE(ServiceDetails::cpuUsage(first, second, &usage));
    // Between the samples busy grows from 15 to 30 and idle from 85 to 170, so the use is 15 of
    // 100 ticks, in percent.
    EXPECT_DOUBLE_EQ(usage, 15.0);

    // Equal samples leave no elapsed ticks to divide by. The call then returns false and must not
    // touch the result, which the value set here makes visible.
    usage = 42;
    EXPECT_FALSE(ServiceDetails::cpuUsage(second, second, &usage));
    EXPECT_EQ(usage, 42);
    // An unreadable counter counts 0; the others still count.
    const auto broken = ServiceDetails::parseCpuSample("cpu x 3");
    EXPECT_EQ(broken.busy, 3);
    EXPECT_EQ(broken.idle, 0);
}

TEST(MeasurementParsing, EachProcessorCarriesTheModelOfItsOwnBlock)
{
    // The blocks stand out of order and each shows one rule: processor 2 checks the sorting, 0
    // that its first model name wins, 3 that a block may have none, and 1 that the text after the
    // last colon is taken, so "Model: B (rev 2)" gives "B (rev 2)".
    const QByteArray cpuinfo = "processor\t: 2\nvendor_id\t: X\nmodel name\t: Model C\nflags\t\t: a b\n\n"
                               "processor\t: 0\nmodel name\t: Model A\nmodel name\t: ignored second\n\n"
                               "processor\t: 3\nvendor_id\t: X\n\n"
                               "processor\t: 1\ncpu family\t: 6\nmodel name\t: Model: B (rev 2)\n\n";
    // Ordered by processor number; the block without a model contributes nothing.
    EXPECT_EQ(Strovex::ServiceDetails::parseProcessors(cpuinfo),
              (QStringList{QStringLiteral("Model A"), QStringLiteral("B (rev 2)"), QStringLiteral("Model C")}));

    QByteArray four;
    for (int i = 0; i < 4; ++i)
        four += "processor\t: " + QByteArray::number(i) + "\nstepping\t: 1\nmodel name\t: Core " + QByteArray::number(i)
            + "\n\n";
    EXPECT_EQ(Strovex::ServiceDetails::parseProcessors(four),
              (QStringList{QStringLiteral("Core 0"), QStringLiteral("Core 1"), QStringLiteral("Core 2"),
                           QStringLiteral("Core 3")}));
    // A model name belongs to the processor line before it; without one it is dropped.
    EXPECT_TRUE(Strovex::ServiceDetails::parseProcessors("model name : before any processor\n").isEmpty());
}

TEST(MeasurementParsing, MemoryLinesSetOnlyTheirMembers)
{
    Strovex::SystemInfo info;
    // Values that do not occur in the text, to tell a member left alone from one set to 0.
    info.freeMemory = 11;
    info.totalSwap = 22;
    // MemFree is present but must not be used for freeMemory, which is taken from MemAvailable.
    Strovex::ServiceDetails::parseMemory("MemTotal:       16303856 kB\nMemFree:         1000 kB\n"
                                         "SwapTotal:        bad kB\nSwapFree:         2048 kB\n",
                                         info);
    EXPECT_EQ(info.totalMemory, 16303856);
    EXPECT_EQ(info.freeMemory, 11); // no MemAvailable line
    EXPECT_EQ(info.totalSwap, 22);  // malformed
    EXPECT_EQ(info.freeSwap, 2048);
}

TEST(MeasurementParsing, DiskLinesOfDf)
{
    using Strovex::ServiceDetails;
    const QString header = QStringLiteral("Filesystem     1K-blocks     Used Available Use% Mounted on\n");
    EXPECT_TRUE(ServiceDetails::parseDisks(header).isEmpty());

    const auto disks = ServiceDetails::parseDisks(
        header
        + QStringLiteral("/dev/vda1       41151808 12345678  26677130  32% /\n"
                         "/dev/vdb1         999999   100000    899999  11% /srv/my data\n"
                         "\n"
                         "/dev/vdc1 10 5 5 50% /data\n"));
    // Of the four lines after the header two count: the blank one is skipped, and so is the one
    // whose mount point holds a space, since it splits into seven fields instead of six.
    ASSERT_EQ(disks.size(), 2);
    EXPECT_EQ(disks[0],
              (Strovex::DiskInfo{QStringLiteral("/dev/vda1"), QStringLiteral("/"), 41151808, 12345678, 26677130, 32.0}));
    EXPECT_EQ(disks[1].mountPoint, QStringLiteral("/data"));
}

TEST(MeasurementParsing, TheHostIsFoundUnderSecureAndWebSocketEndpoints)
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.Plugin.IceSSL", "IceSSL:createIceSSL");
    const auto communicator = Ice::initialize(data);
    const struct
    {
        const char* endpoint;
        const char* host;
    } rows[] = {{"tcp -h 127.0.0.1 -p 4064", "127.0.0.1"},
                {"ws -h 127.0.0.2 -p 4064", "127.0.0.2"},
                {"ssl -h 127.0.0.3 -p 4064", "127.0.0.3"},
                {"wss -h 127.0.0.4 -p 4064", "127.0.0.4"},
                {"opaque -t 99 -e 1.1 -v abcd", ""}};
    // The text before the colon is just an identity to make a complete proxy; no connection is
    // opened. An opaque endpoint carries raw bytes, not a host, and gives an empty result, as does
    // a null endpoint.
    for (const auto& row : rows) {
        const auto proxy = communicator->stringToProxy(std::string("x:") + row.endpoint);
        EXPECT_EQ(Strovex::endpointHost(proxy->ice_getEndpoints().at(0)), QString::fromLatin1(row.host))
            << row.endpoint;
    }
    EXPECT_EQ(Strovex::endpointHost(nullptr), QString());
    communicator->destroy();
}

// --- Service details over fixture files ---------------------------------------------

class ServiceDetailsTest : public ::testing::Test
{
protected:
    // Builds a directory of small files that stand for the system's own, and points sources at
    // them. A test changes a figure by writing the file again before a refresh.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        communicator = Ice::initialize();
        adapter = communicator->createObjectAdapterWithEndpoints("Details", "tcp -h 127.0.0.1");
        write("cpuinfo", "processor\t: 0\nmodel name\t: Core A\n\nprocessor\t: 1\nmodel name\t: Core B\n");
        write("uptime", "12345.50 4000.00\n");
        write("meminfo", "MemTotal:       1000 kB\nSwapTotal:       300 kB\nSwapFree:        200 kB\n");
        write("stat", "cpu  10 0 5 80 5 0 0 0 0 0\n");
        write("hostname", "  lab-host \n");
        write("df.out", "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/vda1 100 40 60 40% /\n");
        write("df.code", "0");
        // Stand-ins for df, run by absolute path like the real one. "df" prints df.out and
        // exits with df.code, with shell built-ins only so that it stays well within df's
        // time limit on a busy machine. "slowdf" takes 0.6 s and notes a run that overlaps
        // another (the lock goes with a killed run).
        write("df",
              "#!/bin/sh\ncd \"${0%/*}\" || exit 9\n"
              "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < df.out\n"
              "read -r code < df.code\nexit \"$code\"\n");
        // The script holds a lock on descriptor 9 while it runs; a second run that finds it taken
        // leaves a line in overlaps. Sleep is started with the descriptor closed, since a child
        // that kept it would go on holding the lock after the script itself was killed.
        write("slowdf",
              "#!/bin/sh\ncd \"${0%/*}\" || exit 9\nexec 9>lock\n"
              "flock -n 9 || echo overlap >> overlaps\nsleep 0.6 9>&-\n"
              "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < df.out\n");
        for (const char* script : {"df", "slowdf"})
            QFile::setPermissions(path(QString::fromLatin1(script)),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);

        sources.cpuInfo = path("cpuinfo");
        sources.uptime = path("uptime");
        sources.memInfo = path("meminfo");
        sources.stat = path("stat");
        sources.hostName = path("hostname");
        sources.dfProgram = path("df");
        // With the timer off, figures change after construction only when a test calls refresh.
        sources.refreshEverySecond = false;
    }

    void TearDown() override { communicator->destroy(); }

    QString path(const QString& name) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& content)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QTemporaryDir dir;
    std::shared_ptr<Ice::Communicator> communicator;
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    Strovex::ServiceDetails::Sources sources;
};

TEST_F(ServiceDetailsTest, ConstructionGathersEverythingButTheCpuUse)
{
    // The constructor has done a full round by the time it returns, so the getters can be read at
    // once. The CPU use needs two samples some time apart and is still 0 here.
    Strovex::ServiceDetails details(QStringLiteral("svc"), adapter, sources);
    const Strovex::SystemInfo system = details.getSystemInfo();
    EXPECT_FALSE(system.kernelInformation.isEmpty());
    EXPECT_EQ(system.processors, (QStringList{QStringLiteral("Core A"), QStringLiteral("Core B")}));
    EXPECT_EQ(system.uptime, 12346);
    EXPECT_EQ(system.cpuUsage, 0.0);
    EXPECT_EQ(system.totalMemory, 1000);
    EXPECT_EQ(system.freeMemory, 0); // no MemAvailable line
    EXPECT_EQ(system.totalSwap, 300);
    EXPECT_EQ(system.freeSwap, 200);
    ASSERT_EQ(system.disks.size(), 1);
    EXPECT_EQ(system.disks[0].used, 40);

    const Strovex::ServiceInfo service = details.getServiceInfo();
    EXPECT_EQ(service.name, QStringLiteral("svc"));
    EXPECT_EQ(service.shortName, QStringLiteral("Lab"));
    EXPECT_EQ(service.description, QStringLiteral("Bench in room 4"));
    EXPECT_EQ(service.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(service.hostName, QStringLiteral("lab-host"));
    EXPECT_EQ(service.maxThreads, QStringLiteral("7"));
    EXPECT_GE(service.uptime, 0);
}

TEST_F(ServiceDetailsTest, AnAdapterWithoutEndpointsLeavesTheHostUnknown)
{
    const auto bare = communicator->createObjectAdapter(std::string());
    Strovex::ServiceDetails details(QStringLiteral("svc"), bare, sources);
    EXPECT_TRUE(details.getServiceInfo().host.isEmpty());
    EXPECT_EQ(details.getServiceInfo().hostName, QStringLiteral("lab-host"));
}

TEST_F(ServiceDetailsTest, ARefreshRereadsTheChangingFiguresAndEmitsThem)
{
    Strovex::ServiceDetails details(QStringLiteral("svc"), adapter, sources);
    QSignalSpy updates(&details, &Strovex::ServiceDetails::systemAndServiceInformationUpdated);
    write("uptime", "20.4 1\n");
    write("meminfo", "MemTotal: 2000 kB\nMemAvailable: 1500 kB\n");
    write("cpuinfo", "processor\t: 0\nmodel name\t: Changed\n");
    write("df.out", "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/vdb1 10 1 9 10% /srv\n");

    // The spy is called directly, so one entry right after refresh returns shows that the signal
    // is emitted within the call, and once.
    ASSERT_TRUE(details.refresh());
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates.at(0).at(0).value<Strovex::SystemInfo>(), details.getSystemInfo());
    // A df that overran its time limit on a busy machine leaves the disks as they were.
    auto onSrv = [&] {
        const auto disks = details.getSystemInfo().disks;
        return !disks.isEmpty() && disks[0].mountPoint == QStringLiteral("/srv");
    };
    // The disks are looked at first, so refresh runs again only if they have not changed yet. The
    // retries add to the spy, which is why the later check reads its first entry.
    ASSERT_TRUE(waitFor([&] { return onSrv() || (details.refresh() && onSrv()); }, waitMs));
    const auto system = details.getSystemInfo();
    EXPECT_EQ(system.uptime, 20);
    EXPECT_EQ(system.totalMemory, 2000);
    EXPECT_EQ(system.freeMemory, 1500);
    EXPECT_EQ(system.totalSwap, 300);       // its line is gone: the value stays
    EXPECT_EQ(system.processors.size(), 2); // gathered once
    ASSERT_EQ(system.disks.size(), 1);
    // Two equal samples of an unchanging file: the CPU use stays as it was.
    EXPECT_EQ(system.cpuUsage, 0.0);
    EXPECT_EQ(updates.at(0).at(1).value<Strovex::ServiceInfo>().name, QStringLiteral("svc"));
}

TEST_F(ServiceDetailsTest, AFailingDfKeepsThePreviousDisksAndAnEmptyOneClearsThem)
{
    Strovex::ServiceDetails details(QStringLiteral("svc"), adapter, sources);
    write("df.code", "1");
    write("df.out", "");
    ASSERT_TRUE(details.refresh());
    // No retry is needed here: a df that fails and one that overruns its limit both leave the one
    // disk from the constructor.
    EXPECT_EQ(details.getSystemInfo().disks.size(), 1);

    write("df.code", "0");
    write("df.out", "Filesystem 1K-blocks Used Available Use% Mounted on\n");
    // Waits, because here a df cut off by its limit would look like a failure and keep the old
    // disk. Once it ends with code 0, a bare header means that there are no disks.
    EXPECT_TRUE(waitFor([&] { return details.refresh() && details.getSystemInfo().disks.isEmpty(); }, waitMs));
}

TEST_F(ServiceDetailsTest, NamesAreSetUnderTheServiceLock)
{
    Strovex::ServiceDetails details(QStringLiteral("svc"), adapter, sources);
    details.setName(QStringLiteral("other"));
    details.setShortName(QStringLiteral("o"));
    details.setDescription(QStringLiteral("d"));
    EXPECT_EQ(details.getName(), QStringLiteral("other"));
    const auto service = details.getServiceInfo();
    EXPECT_EQ(service.shortName, QStringLiteral("o"));
    EXPECT_EQ(service.description, QStringLiteral("d"));
}

TEST_F(ServiceDetailsTest, EverySecondOneRefreshAndNeverTwoAtOnce)
{
    // Each refresh takes longer than the period (slow CPU samples, then a slow df that
    // still ends within its own limit), so ticks arrive while one runs.
    sources.dfProgram = path("slowdf");
    // The gap of 700 ms and the 0.6 s of the script make a refresh last at least 1.3 s, so a tick
    // one second after its start finds it still running.
    sources.cpuSampleGapMs = 700;
    sources.refreshEverySecond = true;
    // Before the details: their end waits for a refresh that may still count (a failed wait).
    std::atomic<int> updates{0};
    auto details = std::make_unique<Strovex::ServiceDetails>(QStringLiteral("svc"), adapter, sources);
    // The direct connection runs the counter on the thread that emits, so no event handling is
    // needed here and the count must be atomic.
    QObject::connect(
        details.get(), &Strovex::ServiceDetails::systemAndServiceInformationUpdated, details.get(), [&] { ++updates; },
        Qt::DirectConnection);
    ASSERT_TRUE(waitFor([&] { return updates >= 3; }, 30000)) << updates;
    details.reset(); // waits for a refresh still running
    // Looked at only after the reset, when no refresh is left that could add a line.
    EXPECT_FALSE(QFile::exists(path("overlaps")));
}

// --- Node service and master registry --------------------------------------------------

// Answers pings and counts them: shows that a poller runs.
class CountingPing : public Ice::Object
{
public:
    // ice_ping is const, hence the mutable counter; it is atomic because Ice's dispatch threads
    // raise it while the test reads.
    void ice_ping(const Ice::Current&) const override { ++pings; }
    mutable std::atomic<int> pings{0};
};

class NodesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The settings file is shared by the tests of this process and some of them change it, so
        // the keys are written again for each test. The old node list is removed as a whole first,
        // or entries beyond the new ones would stay.
        QSettings config(configFile(), QSettings::IniFormat);
        config.setValue(QStringLiteral("Strovex/defaultDb"), dir.filePath(QStringLiteral("strovex.db")));
        config.setValue(QStringLiteral("Strovex/Key"), alphaKey);
        config.remove(QStringLiteral("Strovex/authorizedNodes"));
        config.beginGroup(QStringLiteral("Strovex"));
        // QSettings counts array entries from 1 in the file: index 0 is stored under
        // authorizedNodes/1 and index 1 under authorizedNodes/2. The second entry has no name, and
        // the master then calls the node node2 after its place in the list.
        config.beginWriteArray(QStringLiteral("authorizedNodes"));
        config.setArrayIndex(0);
        config.setValue(QStringLiteral("key"), alphaKey);
        config.setValue(QStringLiteral("name"), QStringLiteral("alpha"));
        config.setArrayIndex(1);
        config.setValue(QStringLiteral("key"), betaKey);
        config.endArray();
        config.endGroup();
        // Written out now, because the master and the nodes read their keys when they are
        // constructed.
        config.sync();
    }

    void TearDown() override
    {
        // The nodes go first, while the master can still take their leave. _shutdown is invoked
        // directly, so it has run when the loop ends; a test may have called it before, which it
        // has to bear.
        for (const auto& node : nodes)
            QMetaObject::invokeMethod(node.get(), "_shutdown", Qt::DirectConnection);
        nodes.clear();
        if (master) {
            Rimefold::setIceCommunicator(master->communicator());
            master->communicator()->destroy();
            Strovex::MasterI::_setInstance(nullptr);
            master.reset();
        }
        if (client)
            client->destroy();
        Rimefold::setIceCommunicator(nullptr);
        // Objects given to deleteLater are deleted now and not in the middle of the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void startMaster(long long flags = 0)
    {
        // The master becomes the registered instance and gets its place on the public adapter
        // before it starts. The flags are set before that too, since a node has to report them
        // once it has registered.
        master = std::make_shared<Strovex::MasterI>();
        Strovex::MasterI::_setInstance(master);
        master->adapter()->add(master, master->getIdentity());
        master->_setCapabilitiesFlags(flags);
        ASSERT_TRUE(master->start());
    }

    std::string nodeFacingProxy() const
    {
        // The same identity as on the public adapter but with the node-facing endpoints. It is
        // passed as text because each node has a communicator of its own.
        return master->nodeAdapter()->createProxy(master->getIdentity())->ice_toString();
    }

    // A node service with its servants, pointed at the master's node-facing adapter.
    std::shared_ptr<Strovex::NodeI> makeNode(const QString& key, const std::shared_ptr<Ice::Object>& pinged = nullptr)
    {
        // A new node takes its key from the settings; setKey replaces it, which works only until
        // the node is registered. The identity can be the same for every node because each has its
        // own adapters.
        auto node = std::make_shared<Strovex::NodeI>();
        node->setKey(key);
        const Ice::Identity identity = Ice::stringToIdentity("node");
        node->setNodeProxy(Ice::uncheckedCast<Strovex::NodePrx>(node->adapter()->add(node, identity)));
        node->setPingProxy(Ice::uncheckedCast<Strovex::NodePrx>(
            node->pingAdapter()->add(pinged ? pinged : std::shared_ptr<Ice::Object>(node), identity)));
        node->adapter()->activate();
        if (master)
            node->communicator()->getProperties()->setProperty("MasterProxy", nodeFacingProxy());
        nodes.push_back(node);
        return node;
    }

    Ice::Current nodeCall() const
    {
        // Stands for a call that came in on the node-facing adapter, with an empty context.
        // addNode and removeNode judge a caller by this object, so tests can call them directly
        // and play either side.
        Ice::Current current;
        current.adapter = master->nodeAdapter();
        return current;
    }

    QStringList listed() const
    {
        QStringList names;
        for (const auto& entry : master->getNodeInfoMap(Ice::Current()))
            names << entry.first;
        names.sort();
        return names;
    }

    QTemporaryDir dir;
    std::shared_ptr<Strovex::MasterI> master;
    std::vector<std::shared_ptr<Strovex::NodeI>> nodes;
    std::shared_ptr<Ice::Communicator> client;
};

TEST_F(NodesTest, ConnectFailuresAreReportedAndLeaveTheNodeUnregistered)
{
    // Three ways to fail, each with its own message: nothing listens on the port, the name does
    // not resolve (.invalid is reserved for that), and no proxy is set.
    const struct
    {
        std::string masterProxy;
        const char* message;
    } rows[] = {{"master:tcp -h 127.0.0.1 -p 9", "Connection refused while connecting to the master"},
                {"master:tcp -h no-such-host.invalid -p 4067",
                 "Connection failed, DNS exception while connecting to the master"},
                {"", "No master to connect to"}};
    auto node = makeNode(alphaKey);
    for (const auto& row : rows) {
        // A new capture for each row, so that an earlier row's message cannot pass for this one's.
        MessageCapture capture;
        node->communicator()->getProperties()->setProperty("MasterProxy", row.masterProxy);
        EXPECT_FALSE(node->connectToMaster()) << row.masterProxy;
        EXPECT_FALSE(node->master());
        EXPECT_TRUE(logged(capture, QString::fromLatin1(row.message))) << row.masterProxy;
    }
}

TEST_F(NodesTest, AMasterThatSaysNoLeavesTheNodeFreeToChange)
{
    startMaster();
    auto node = makeNode(QStringLiteral("not-a-key-of-this-master"));
    MessageCapture capture;
    EXPECT_FALSE(node->connectToMaster());
    EXPECT_TRUE(logged(capture, QStringLiteral("Unable to add node to master")));
    EXPECT_TRUE(logged(capture, QStringLiteral("A node failed to authenticate")));
    // The key is fixed by a registration, not by an attempt: after a refusal it can be changed and
    // the next attempt succeeds.
    node->setKey(alphaKey);
    EXPECT_EQ(node->key(), alphaKey);
    EXPECT_TRUE(node->connectToMaster());
}

TEST_F(NodesTest, ARegisteredNodeKeepsItsIdentityAndItsFlags)
{
    startMaster(42);
    auto node = makeNode(alphaKey);
    ASSERT_TRUE(node->connectToMaster());
    EXPECT_EQ(node->getMasterFlags(), 42);
    MessageCapture capture;
    node->setKey(betaKey);
    node->setShortName(QStringLiteral("changed"));
    node->setDescription(QStringLiteral("changed"));
    // The setters return nothing; after the registration they leave the values alone and log the
    // refusal.
    EXPECT_EQ(node->key(), alphaKey);
    const Strovex::ServiceInfo service = node->getServiceInfo(Ice::Current());
    EXPECT_EQ(service.shortName, QStringLiteral("Lab"));
    EXPECT_EQ(service.description, QStringLiteral("Bench in room 4"));
    for (const char* what : {"Node key", "Node short name", "Node description"})
        EXPECT_TRUE(logged(capture, QStringLiteral("Illegal operation. %1 can not be changed").arg(QLatin1String(what))))
            << what;
    // Known by its machine, not by its key.
    EXPECT_NE(node->getName(Ice::Current()), alphaKey);
    EXPECT_FALSE(node->getName(Ice::Current()).isEmpty());
    EXPECT_TRUE(Ice::targetEqualTo(node->getPingNodeProxy(Ice::Current()), node->pingProxy()));

    // A second call must do no damage, because TearDown invokes _shutdown again on the same node.
    QMetaObject::invokeMethod(node.get(), "_shutdown", Qt::DirectConnection);
    QMetaObject::invokeMethod(node.get(), "_shutdown", Qt::DirectConnection);
    EXPECT_TRUE(waitFor([&] { return listed().isEmpty(); }, waitMs));
}

TEST_F(NodesTest, TwoNodesArePublishedUnderTheirNames)
{
    startMaster();
    QStringList added;
    QObject receiver;
    QObject::connect(master.get(), &Strovex::MasterI::nodeAdded, &receiver,
                     [&](const QString& proxy) { added << proxy; });
    auto alpha = makeNode(alphaKey);
    auto beta = makeNode(betaKey);
    ASSERT_TRUE(alpha->connectToMaster());
    ASSERT_TRUE(beta->connectToMaster());
    // Read without a wait: a node is listed by the time connectToMaster returns. The signal may
    // arrive later, so added is waited for below.
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("alpha"), QStringLiteral("node2")}));

    client = Ice::initialize();
    for (const auto& entry : master->getNodeInfoMap(Ice::Current()))
        EXPECT_EQ(entry.second->ice_getIdentity(), (Ice::Identity{"nodeInfo_" + entry.first.toStdString(), ""}));
    ASSERT_TRUE(waitFor([&] { return added.count() == 2; }, waitMs));
    QStringList names;
    for (const QString& proxy : added) {
        const auto info = Ice::uncheckedCast<Strovex::NodeInfoPrx>(client->stringToProxy(proxy.toStdString()));
        names << info->getName();
        EXPECT_EQ(info->getServiceInfo().name, names.last());
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("alpha"), QStringLiteral("node2")}));
    EXPECT_TRUE(Ice::targetEqualTo(master->nodeInfo(QStringLiteral("alpha"))->node(), alpha->nodeProxy()));
    EXPECT_EQ(master->nodeInfoList().size(), 2);
}

TEST_F(NodesTest, OnlyKnownKeysOnTheNodeFacingSideRegisterAndNoKeyIsLogged)
{
    startMaster();
    auto alpha = makeNode(alphaKey);
    MessageCapture capture;
    // Arrives on the right adapter, but with a context entry of the kind Glacier2 adds to requests
    // it forwards, and so is refused as coming from a client.
    Ice::Current forwarded = nodeCall();
    forwarded.ctx["_con.remoteAddress"] = "127.0.0.1";
    Ice::Current publicSide;
    publicSide.adapter = master->adapter();
    // The first three rows fail on the key: unknown, empty and one character short. The last two
    // carry a valid key and fail on the way the call came in.
    const struct
    {
        QString key;
        Ice::Current current;
        const char* message;
    } refusals[] = {{QStringLiteral("unknown"), nodeCall(), "A node failed to authenticate"},
                    {QString(), nodeCall(), "A node failed to authenticate"},
                    {alphaKey.left(alphaKey.size() - 1), nodeCall(), "A node failed to authenticate"},
                    {alphaKey, publicSide, "addNode refused"},
                    {alphaKey, forwarded, "addNode refused"}};
    for (const auto& row : refusals) {
        EXPECT_FALSE(master->addNode(alpha->nodeProxy(), row.key, row.current)) << row.message;
        EXPECT_TRUE(logged(capture, QString::fromLatin1(row.message))) << row.message;
    }
    EXPECT_TRUE(listed().isEmpty());

    EXPECT_TRUE(master->addNode(alpha->nodeProxy(), alphaKey, nodeCall()));
    // The same key means the same name, and a name can be held by one node at a time.
    EXPECT_FALSE(master->addNode(alpha->nodeProxy(), alphaKey, nodeCall()));
    EXPECT_TRUE(logged(capture, QStringLiteral("A node named alpha is already connected")));
    // A client that knows the key still cannot withdraw the node.
    master->removeNode(alpha->nodeProxy(), alphaKey, publicSide);
    EXPECT_EQ(listed(), QStringList{QStringLiteral("alpha")});

    // Looks through everything captured, the refusals included. The key that is one character
    // short counts as well, since nearly all of the real one can be read from it.
    for (const CapturedMessage& message : capture.messages()) {
        EXPECT_FALSE(message.text.contains(alphaKey)) << message.text.toStdString();
        EXPECT_FALSE(message.text.contains(alphaKey.left(alphaKey.size() - 1))) << message.text.toStdString();
    }
}

TEST_F(NodesTest, ANodeLeavesWithItsOwnProxyOnly)
{
    startMaster();
    auto alpha = makeNode(alphaKey);
    ASSERT_TRUE(alpha->connectToMaster());
    QSignalSpy removed(master.get(), &Strovex::MasterI::nodeRemoved);
    const auto info = master->nodeInfo(QStringLiteral("alpha"));
    bool removedInsideSignal = false;
    QObject::connect(info.get(), &Strovex::NodeInfoI::nodeRemoved, info.get(),
                     [&] { removedInsideSignal = info->hasNodeBeenRemoved(); });

    // Same endpoints and the right key, but another identity: the proxy must match the registered
    // one for a removal.
    const auto stranger = Ice::uncheckedCast<Strovex::NodePrx>(
        alpha->adapter()->createProxy(Ice::stringToIdentity("x")));
    master->removeNode(stranger, alphaKey, nodeCall());
    EXPECT_EQ(listed(), QStringList{QStringLiteral("alpha")});
    EXPECT_FALSE(info->hasNodeBeenRemoved());

    // A copy of the proxy, not the same object, is the node's own.
    const auto own = Ice::uncheckedCast<Strovex::NodePrx>(
        alpha->communicator()->stringToProxy(alpha->nodeProxy()->ice_toString()));
    master->removeNode(own, alphaKey, nodeCall());
    // List, signal and flag are checked without a wait, so the removal is complete when the call
    // returns. The entry's own signal may arrive later; when it does, the flag is already set.
    EXPECT_TRUE(listed().isEmpty());
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toString(), QStringLiteral("alpha"));
    EXPECT_TRUE(info->hasNodeBeenRemoved());
    ASSERT_TRUE(waitFor([&] { return removedInsideSignal; }, waitMs));
    // Off the adapter at once: the node may come back right away.
    EXPECT_FALSE(master->adapter()->find(Strovex::NodeInfoI::identityOf(QStringLiteral("alpha"))));
    // Ice allows an identity once per adapter, so the new entry could not take its place if the
    // old one were still there.
    EXPECT_TRUE(master->addNode(alpha->nodeProxy(), alphaKey, nodeCall()));
}

TEST_F(NodesTest, ADeadNodeIsRemovedOnceAndMayRegisterAgain)
{
    startMaster();
    auto pinged = std::make_shared<CountingPing>();
    auto alpha = makeNode(alphaKey, pinged);
    QSignalSpy removed(master.get(), &Strovex::MasterI::nodeRemoved);
    MessageCapture capture;
    ASSERT_TRUE(alpha->connectToMaster());
    // Waits for a first ping, so that the removal below is that of a watched node that went away
    // and not of one never reached.
    ASSERT_TRUE(waitFor([&] { return pinged->pings >= 1; }, waitMs));

    const auto info = master->nodeInfo(QStringLiteral("alpha"));
    // Gone without a word: nothing listens on its endpoints any more.
    alpha->pingAdapter()->destroy();
    // Destroying the adapters closes their sockets without a _shutdown, so the master learns of
    // the loss from a refused ping.
    alpha->adapter()->destroy();
    ASSERT_TRUE(waitFor([&] { return removed.count() >= 1; }, waitMs));
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_TRUE(logged(capture, QStringLiteral("NodePoller has caught an exception on node alpha: ")));
    EXPECT_TRUE(logged(capture, QStringLiteral("ConnectionRefusedException")));
    // Queries now fail with the error of the call to the node.
    EXPECT_THROW(info->getSystemInfo(Ice::Current()), Ice::Exception);
    EXPECT_EQ(info->getName(Ice::Current()), QStringLiteral("alpha"));

    auto again = makeNode(alphaKey);
    ASSERT_TRUE(again->connectToMaster());
    EXPECT_EQ(listed(), QStringList{QStringLiteral("alpha")});
    // Counted again at the end, since a late second removal would hit the new registration.
    EXPECT_EQ(removed.count(), 1);
}

TEST_F(NodesTest, ANodeWithoutPingProxyIsNotKeptUnwatched)
{
    startMaster();
    auto alpha = makeNode(alphaKey);
    alpha->setPingProxy(nullptr);
    QSignalSpy removed(master.get(), &Strovex::MasterI::nodeRemoved);
    MessageCapture capture;
    // Registration itself succeeds; the removal follows when the master finds that there is no
    // ping proxy. Without pings a dead node would stay listed.
    ASSERT_TRUE(alpha->connectToMaster());
    ASSERT_TRUE(waitFor([&] { return removed.count() == 1; }, waitMs));
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_TRUE(logged(capture, QStringLiteral("Node alpha gave no ping proxy")));
}

TEST_F(NodesTest, UpdatesAreRelayedUnderTheNodesName)
{
    startMaster();
    auto beta = makeNode(betaKey);
    ASSERT_TRUE(beta->connectToMaster());
    const auto info = master->nodeInfo(QStringLiteral("node2"));
    QList<Strovex::ServiceInfo> services;
    QList<Strovex::SystemInfo> systems;
    QObject::connect(info.get(), &Strovex::NodeInfoI::systemAndServiceInformationUpdated, info.get(),
                     [&](const Strovex::SystemInfo& system, const Strovex::ServiceInfo& service) {
                         systems << system;
                         services << service;
                     });
    QSignalSpy masterUpdates(master.get(), &Strovex::MasterI::systemAndServiceInformationUpdated);
    ASSERT_TRUE(waitFor([&] { return services.size() >= 2 && masterUpdates.count() >= 2; }, waitMs));
    // The relayed details carry the name from the master's list, the same one that the getter
    // gives.
    EXPECT_EQ(services.last().name, QStringLiteral("node2"));
    EXPECT_FALSE(systems.last().processors.isEmpty());
    EXPECT_EQ(info->getServiceInfo(Ice::Current()).name, QStringLiteral("node2"));
    EXPECT_EQ(info->getStrovexVersionInfo(Ice::Current()), master->getStrovexVersionInfo(Ice::Current()));

    const Strovex::ServiceInfo own = master->getServiceInfo(Ice::Current());
    EXPECT_EQ(own.name, QStringLiteral("Master"));
    EXPECT_EQ(own.host, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(master->getSystemInfo(Ice::Current()).processors.isEmpty());
}

TEST_F(NodesTest, WithoutAuthorizedNodesNoNodeRegisters)
{
    // Changed before startMaster, because the master reads the list in its constructor. An empty
    // list admits no one, whatever the key.
    QSettings config(configFile(), QSettings::IniFormat);
    config.remove(QStringLiteral("Strovex/authorizedNodes"));
    config.sync();
    startMaster();
    auto alpha = makeNode(alphaKey);
    EXPECT_FALSE(alpha->connectToMaster());
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(NodesTest, BadNodeListsAndSecondNodesStopTheProcess)
{
    // This style runs the test anew in a fresh process for each death check, as forking is
    // unreliable once Ice has started threads. The child goes through SetUp and the steps up to
    // its statement again, so it makes the same settings for itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        QSettings config(configFile(), QSettings::IniFormat);
        // Overwrites the second entry's key with that of the first: a key that occurs twice would
        // not tell two nodes apart, and the constructor ends the process.
        config.setValue(QStringLiteral("Strovex/authorizedNodes/2/key"), alphaKey);
        config.sync();
    }
    EXPECT_DEATH(Strovex::MasterI(), "Error while reading the node keys");
    {
        QSettings config(configFile(), QSettings::IniFormat);
        // An empty key in the list ends the process in the same way.
        config.setValue(QStringLiteral("Strovex/authorizedNodes/2/key"), QString());
        config.sync();
    }
    EXPECT_DEATH(Strovex::MasterI(), "Error while reading the node keys");

    auto node = makeNode(alphaKey);
    Strovex::NodeI::_setInstance(node);
    EXPECT_DEATH(Strovex::NodeI(), "Only one node instance is allowed.");
    // Cleared before the next check, or the constructor would complain of a second node and not of
    // the key.
    Strovex::NodeI::_setInstance(nullptr);
    {
        QSettings config(configFile(), QSettings::IniFormat);
        // The key is asked for in the constructor; SetUp writes it again for the next test.
        config.remove(QStringLiteral("Strovex/Key"));
        config.sync();
    }
    EXPECT_DEATH(Strovex::NodeI(), "The node key identifier was not found in the settings.");
}

} // namespace
