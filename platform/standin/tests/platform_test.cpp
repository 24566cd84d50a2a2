// The platform as a client's monitor and consoles see it through the real router: the
// master's node map and node pushes, what each node answers, nodes added and taken away
// on the control channel, a started domain's display set there, the demo accounts, and
// the demo's state kept across restarts.

#include "platform/standin/tests/standinlive.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/master.h"
#include "common/slice/services/masterProxies.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"

#include "strovex/slice/usermanager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using LiveTest::waitFor;
using StandinLive::Session;

// 2^30 kibibytes are 2^40 bytes, one tebibyte. A figure reported in bytes by mistake would reach
// this bound from 1 GiB on, so the upper bounds below also catch a wrong unit.
constexpr long long tebibyteInKiB = 1ll << 30;

// `live` is reached from static helpers, so it belongs to the suite and not to one test object.
// The tests that add or take away nodes end with node1 and node2 on the map again, because exact
// node lists are compared in several places.
class PlatformTest : public StandinLive::SessionSuite<PlatformTest>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        CorvanelTest::LiveServerOptions options;
        // The operator's login test passes the same literal, so the two must change together.
        options.operatorPassword = QStringLiteral("operator-test-password");
        return options;
    }

protected:
    // gtest also calls this after a failed ASSERT, so a lab that a test loaded does not stay
    // loaded when the test stops halfway. `topology` is null for tests that loaded none.
    void TearDown() override
    {
        if (topology)
            live->ctx(live->master->getTopologyManager())->unloadTopology(topology->getId());
    }

    static QStringList nodeNames()
    {
        QStringList names;
        // Asks the master anew at each call, so a list shows the nodes of that moment. The names
        // stand in the map's own iteration order, which the exact comparisons depend on.
        for (const auto& entry : live->master->getNodeInfoMap())
            names << entry.first;
        return names;
    }

    static std::shared_ptr<Qsm::NodeInfoPrx> node(const QString& name)
    {
        const auto map = live->master->getNodeInfoMap();
        const auto it = map.find(name);
        // uncheckedCast makes no remote call, so whether the node still answers shows at the first
        // operation on the result. A name that the master does not list gives null instead.
        return it == map.end() ? nullptr : live->ctx(Ice::uncheckedCast<Qsm::NodeInfoPrx>(it->second));
    }

    // Loads "Small lab"; its first domain, or null.
    std::shared_ptr<Qsm::EntityPrx> smallLabDomain()
    {
        const auto catalog = live->ctx(live->master->getTopologyCatalog());
        // 0 means not found. The loop does not stop at a match, so of two entries with this name
        // the later one would be loaded.
        long long entryId = 0;
        for (const long long id : catalog->getEntries()) {
            if (catalog->getTopologyEntry(id)->shortName == QStringLiteral("Small lab"))
                entryId = id;
        }
        if (!entryId)
            return nullptr;
        // Kept in the fixture rather than in a local variable, so that TearDown can unload it
        // however the test ends.
        topology = live->ctx(live->ctx(live->master->getTopologyManager())->loadTopology(entryId));
        for (const auto& entity : topology->getEntities()) {
            const auto prx = live->ctx(entity);
            // Compares Slice type ids: ice_id() is that of the actual object, ice_staticId() that
            // of DomainEntry itself. An entry of a class derived from DomainEntry would therefore
            // not match.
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
        // The calls below go through this proxy, so a null one has to end the test here.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getName(), name);
        EXPECT_FALSE(info->getVersionInfo().version.isEmpty());
        // The service carries the node's name: for node1 both getName and getServiceInfo answer
        // node1.
        EXPECT_EQ(info->getServiceInfo().name, name);
        const Strovex::SystemInfo system = info->getSystemInfo();
        EXPECT_FALSE(system.processors.isEmpty());
        ASSERT_FALSE(system.disks.isEmpty());
        for (const Strovex::DiskInfo& disk : system.disks) {
            // Kibibytes: a plausible disk is far below a tebibyte's worth of them.
            EXPECT_GT(disk.size, 0);
            EXPECT_LT(disk.size, tebibyteInKiB);
            // The sum has to be exact, so the three figures must share one unit and be rounded
            // together.
            EXPECT_EQ(disk.used + disk.available, disk.size);
        }
        EXPECT_LT(system.totalMemory, tebibyteInKiB);
        const QsmNode::ResourceInfo resources = info->getResourceInfo();
        EXPECT_GT(resources.maxResources.cpu, 0);
        EXPECT_GT(resources.maxResources.memory, 0);
        EXPECT_FALSE(info->getPlatforms().isEmpty());
        // What counts is that the call comes back without an exception; an empty answer passes
        // too.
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
    // The context object of both connections. It is declared after the two lists that the lambdas
    // write to, so it goes before them and takes the connections with it.
    QObject receiver;
    BaseQPrx<Qsm::ProxyMaster, Qsm::MasterPrx> masterSignals(live->master, live->callbacks);
    QObject::connect(masterSignals.get(), &Qsm::ProxyMaster::nodeAdded, &receiver,
                     [&](const QString& proxy) { added << proxy; });
    QObject::connect(masterSignals.get(), &Qsm::ProxyMaster::nodeRemoved, &receiver,
                     [&](const QString& name) { removed << name; });
    // Waits until the two signals connected above are subscribed. Without this the push for
    // node2's removal could be sent before the master knows of the receiver, and the wait for it
    // would run out.
    ASSERT_TRUE(live->subscribed("master", 2));
    // Taken while node2 still exists. After the removal this old proxy must meet
    // ObjectNotExistException, which shows that the node's object is gone and not merely its line
    // in the map.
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
    // The memory given to addNode comes back as the same number, 65536 in and 65536 out, so no
    // unit is converted on the way.
    EXPECT_EQ(pushed->getResourceInfo().maxResources.memory, 65536);

    // A later node's pushes come after any repeat of the earlier ones.
    live->control->addNode("node3", 2, 4096);
    live->control->removeNode("node3");
    // Had node2's removal been pushed twice, the list would reach two elements with node2 in both,
    // and the comparison below would show it.
    ASSERT_TRUE(waitFor([&] { return removed.size() == 2; }));
    EXPECT_EQ(removed, (QStringList{QStringLiteral("node2"), QStringLiteral("node3")}));
    ASSERT_EQ(added.size(), 2);
    // The pushed proxy string holds the object's identity, nodeInfo- and the node's name, which is
    // enough to tell whose push this is without parsing it.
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
    // An empty name, two names with a slash, a name already taken, no processors and no memory.
    // The last two use an otherwise acceptable name, so that the zero alone can be the reason for
    // the refusal.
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
    // The removal is tried only once the status reads Stopped; by then node1 surely holds the
    // domain. The answer of define alone is not taken as proof of that.
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Stopped; }));
    EXPECT_THROW(live->control->removeNode("node1"), StandinControl::ControlError);
    ASSERT_TRUE(domain->undefine());
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Undefined; }));
    // Checked after all the refusals: none of them may have added a node or taken one away.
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
    // Carried through as plain text and compared as a string, line breaks included, so it need not
    // be a real certificate.
    display.ca = "-----BEGIN CERTIFICATE-----\ntest\n-----END CERTIFICATE-----\n";
    display.certSubject = "CN=test display";
    // Set while the domain is still undefined. The setting is stored under the domain's id and
    // becomes visible to clients once the domain is started, as the next checks show.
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
    // Replaced while the domain runs: the next query must already give the new type and the new
    // secure flag, without a restart of the domain.
    live->control->setRemoteDisplay(domain->getId(), display);
    info = domain->getRemoteDisplayInfo();
    EXPECT_EQ(info.type, Qsm::RemoteDisplayType::WMKS);
    EXPECT_FALSE(info.secure);

    // 1 and 2 were accepted above, as SPICE and WMKS. 0 and 3 are the values just outside them.
    for (int type : {0, 3}) {
        display.type = type;
        EXPECT_THROW(live->control->setRemoteDisplay(domain->getId(), display), StandinControl::ControlError);
    }
    // From here each call has one bad part and the rest valid, so that each refusal has a single
    // possible cause: port 0, then an empty host, then an id that no domain has. That is why the
    // type, and later the port, is set back first.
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
    // The display was not withdrawn on the control channel; stopping the domain is enough to hide
    // it.
    EXPECT_EQ(domain->getRemoteDisplayInfo().type, Qsm::RemoteDisplayType::NONE);
    ASSERT_TRUE(domain->undefine());
    ASSERT_TRUE(waitFor([&] { return domain->getStatus() == Qsm::Status::Undefined; }));
}

TEST_F(PlatformTest, TheOperatorLogsInAtTheClientsRouterIdentityButMayNotCreateEntities)
{
    // A proxy's string form is its identity followed by its endpoints. The test pins the identity,
    // category Glacier2 and name router, and leaves out the endpoints, which differ from run to
    // run.
    EXPECT_TRUE(live->server->routerProxy().startsWith(QStringLiteral("Glacier2/router:")))
        << live->server->routerProxy().toStdString();

    LiveTest::Client operatorClient(*live->server, QStringLiteral("operator"), QStringLiteral("operator-test-password"));
    // The proxies below come from the operator's own client and carry its context, so the master
    // judges the calls by the operator's rights and not by the administrator's.
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(operatorClient.master());
    const auto catalog = master->getEntityCatalog()->ice_context(operatorClient.context());
    EXPECT_FALSE(catalog->getEntries().isEmpty());

    auto made = std::make_shared<Qsm::DomainEntry>();
    made->shortName = QStringLiteral("not-allowed");
    made->type = QStringLiteral("kvm");
    made->memory = 1048576;
    const auto maker = master->getEntryMaker()->ice_context(operatorClient.context());
    // The administrator sends the same entry object under another name below and succeeds, so the
    // refusal here comes from the rights and not from the entry.
    EXPECT_THROW(maker->createEntry(made), Qsm::RightError);

    // The administrator may.
    made->shortName = QStringLiteral("allowed");
    EXPECT_NO_THROW(live->ctx(live->master->getEntryMaker())->createEntry(made));

    // The constructor performs the login, so a wrong password shows up there, as the exception of
    // the Glacier2 router.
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
    // Without this check a catalog with no custom graphic at all would pass the loop below
    // untested.
    ASSERT_FALSE(graphics.isEmpty());
    for (const QString& key : graphics)
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();
}

// The platform over a state folder, as the demo runs it: a start over the folder of an
// earlier one finds what was made there and who may log in, with the same passwords.
class KeptStateTest : public ::testing::Test
{
protected:
    static CorvanelTest::LiveServerOptions over(const QString& folder)
    {
        // No password is set here, so a first start makes its own and a later one takes the kept
        // ones. A password given here would make the comparisons between two starts prove nothing.
        CorvanelTest::LiveServerOptions options;
        options.stateDirectory = folder;
        return options;
    }

    static QStringList topologyNames(const Session& live)
    {
        QStringList names;
        const auto catalog = live.ctx(live.master->getTopologyCatalog());
        for (const long long id : catalog->getEntries())
            names << catalog->getTopologyEntry(id)->shortName;
        return names;
    }

    // Returns the first match, or 0 when no entry has the name; tests use the 0 as proof that an
    // entry is gone.
    static long long entryNamed(const Session& live, const QString& name)
    {
        const auto catalog = live.ctx(live.master->getEntityCatalog());
        for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries())) {
            if (record.entry && record.entry->shortName == name)
                return record.entry->id;
        }
        return 0;
    }

    static long long makeDomainEntry(const Session& live, const QString& name)
    {
        auto made = std::make_shared<Qsm::DomainEntry>();
        made->shortName = name;
        made->type = QStringLiteral("kvm");
        made->memory = 1048576;
        live.ctx(live.master->getEntryMaker())->createEntry(made);
        // The id is looked up by name and not taken from createEntry, so `name` must differ from
        // every other name in the catalog. The result is 0 if the entry did not arrive there.
        return entryNamed(live, name);
    }

    static QStringList userNames(const Session& live)
    {
        QStringList names;
        const auto users = live.admin->userManager();
        for (const long long id : users->getUsers()) {
            if (const auto user = users->getUser(id))
                names << user->name;
        }
        return names;
    }

    // Deletes its contents when the fixture goes. The sessions are locals of the test bodies, so
    // they have ended by then.
    QTemporaryDir scratch;
};

TEST_F(KeptStateTest, ARestartOverTheSameFolderKeepsWhatWasMadeAndThePasswords)
{
    ASSERT_TRUE(scratch.isValid());
    // A folder that does not exist yet, so that its creation and its permissions are the server's
    // doing.
    const QString folder = scratch.filePath(QStringLiteral("demo-state"));
    QString error;
    QString adminPassword;
    QString operatorPassword;
    long long madeEntry = 0;
    long long madeTopology = 0;
    {
        // In a scope of its own: the first platform must be down before the second opens the same
        // folder. What is compared later is held in the variables above.
        Session first;
        ASSERT_TRUE(first.start(&error, over(folder))) << error.toStdString();
        EXPECT_FALSE(first.server->stateWasKept());
        adminPassword = first.server->adminPassword();
        operatorPassword = first.server->operatorPassword();
        // The passwords are secrets of the user's: a private folder, a private file.
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions{});
        // The mask 0x0077 covers Qt's read, write and execute bits for the group (0x0070) and for
        // others (0x0007). None of them may be set; the owner's bits are not looked at.
        EXPECT_EQ(QFileInfo(QDir(folder).filePath(QStringLiteral("passwords"))).permissions() & 0x0077,
                  QFileDevice::Permissions{});

        madeEntry = makeDomainEntry(first, QStringLiteral("made-pc"));
        ASSERT_GT(madeEntry, 0);
        const auto manager = first.ctx(first.master->getTopologyManager());
        const auto topology = first.ctx(manager->createTopology(QStringLiteral("made here"), QString(), {}));
        ASSERT_TRUE(topology);
        // The id of the catalog entry, not of the loaded topology. The loaded one ends with the
        // unload below, while the entry can be asked for after the restart.
        madeTopology = topology->getEntry()->id;
        auto place = std::make_shared<Qsm::EntityLayout>();
        // Two different values, so that x and y changing places would be noticed.
        place->x = 123;
        place->y = 45;
        ASSERT_TRUE(topology->createEntityFromEntryId(madeEntry, place, {}).entity);
        ASSERT_TRUE(manager->saveTopology(topology->getId()));
        ASSERT_TRUE(manager->unloadTopology(topology->getId()));
        // A sample topology deleted stays deleted: the sample is not seeded again.
        const auto catalog = first.ctx(first.master->getTopologyCatalog());
        // The ids are fetched once, before the first round, so deleting an entry inside the loop
        // does not disturb the iteration.
        for (const long long id : catalog->getEntries()) {
            if (catalog->getTopologyEntry(id)->shortName == QStringLiteral("Campus")) {
                ASSERT_TRUE(manager->deleteTopology(id));
            }
        }
        auto walker = std::make_shared<Strovex::User>();
        walker->name = QStringLiteral("walker");
        walker->isEnabled = true;
        ASSERT_GT(first.admin->userManager()->addUser(walker, QStringLiteral("walker-pw-3d81")), 0);
        first.close();
    }

    Session second;
    // No password given: the kept ones are taken, and the router lets the administrator in
    // with the first start's.
    ASSERT_TRUE(second.start(&error, over(folder))) << error.toStdString();
    EXPECT_TRUE(second.server->stateWasKept());
    EXPECT_EQ(second.server->adminPassword(), adminPassword);
    EXPECT_EQ(second.server->operatorPassword(), operatorPassword);
    // A real login through the router. Equal strings alone would not show that the kept user
    // database still accepts the passwords.
    EXPECT_NO_THROW(LiveTest::Client(*second.server, QStringLiteral("operator"), operatorPassword));
    EXPECT_NO_THROW(LiveTest::Client(*second.server, QStringLiteral("walker"), QStringLiteral("walker-pw-3d81")));
    EXPECT_TRUE(userNames(second).contains(QStringLiteral("walker")));

    const QStringList names = topologyNames(second);
    EXPECT_TRUE(names.contains(QStringLiteral("made here"))) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Small lab"))) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("Campus"))) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(entryNamed(second, QStringLiteral("made-pc")), madeEntry);
    const auto saved = second.ctx(second.master->getTopologyCatalog())->getTopologyEntry(madeTopology);
    ASSERT_TRUE(saved);
    // The saved topology still refers to its machine by the same entry id, so both catalogs came
    // back in step with each other.
    EXPECT_EQ(saved->entityEntries.keys(), QList<long long>{madeEntry});
    // Loaded again, the made topology is drawn where it was saved.
    const auto manager = second.ctx(second.master->getTopologyManager());
    const auto topology = second.ctx(manager->loadTopology(madeTopology));
    ASSERT_TRUE(topology);
    const auto layout = topology->getLayout();
    // An ASSERT, because first() below needs an element.
    ASSERT_EQ(layout.entityLayouts.size(), 1);
    EXPECT_EQ(layout.entityLayouts.first()->x, 123);
    EXPECT_EQ(layout.entityLayouts.first()->y, 45);
    EXPECT_TRUE(manager->unloadTopology(topology->getId()));
    // New ids go on above the kept ones.
    EXPECT_GT(makeDomainEntry(second, QStringLiteral("made-after")), madeEntry);
}

// A restart while a topology is loaded with a machine defined on a node, as a stopped
// platform leaves it: the topology comes back closed, as last saved (a saved move is
// kept), and its machine undefined, as after an unload: a machine is defined on a node
// only while its topology is loaded.
TEST_F(KeptStateTest, ARestartGivesTheSavedTopologyBackWithItsMachinesUndefined)
{
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("demo-state"));
    QString error;
    long long labEntry = 0;
    // Takes the session as a parameter because it serves both the first and the second one. The
    // return type is spelled out since a proxy and nullptr would not agree on one.
    const auto machineIn = [](const Session& live,
                              const std::shared_ptr<Qsm::TopologyPrx>& topology) -> std::shared_ptr<Qsm::EntityPrx> {
        for (const auto& entity : topology->getEntities()) {
            const auto entry = entity->getEntry();
            if (entry && entry->shortName == QStringLiteral("lab-pc1"))
                return live.ctx(entity);
        }
        return nullptr;
    };
    int movedX = 0;
    {
        Session first;
        ASSERT_TRUE(first.start(&error, over(folder))) << error.toStdString();
        const auto catalog = first.ctx(first.master->getTopologyCatalog());
        for (const long long id : catalog->getEntries()) {
            if (catalog->getTopologyEntry(id)->shortName == QStringLiteral("Small lab"))
                labEntry = id;
        }
        ASSERT_GT(labEntry, 0);
        const auto manager = first.ctx(first.master->getTopologyManager());
        const auto lab = first.ctx(manager->loadTopology(labEntry));
        ASSERT_TRUE(lab);
        const auto pc = machineIn(first, lab);
        ASSERT_TRUE(pc);
        auto place = lab->getEntityLayout(pc->getId());
        ASSERT_TRUE(place);
        // Moved relative to its present place, so the saved x differs from the sample's whatever
        // that is. A restart that gave the sample's drawing back would fail the last comparison.
        place->x += 37;
        movedX = place->x;
        lab->updateEntityLayout(place);
        ASSERT_TRUE(manager->saveTopology(lab->getId()));
        // Defined after the save and left so: the first platform goes down with the topology
        // loaded and the machine on node1, without an unload or an undefine.
        ASSERT_TRUE(pc->define(QStringLiteral("node1")));
        ASSERT_TRUE(waitFor([&] { return pc->getStatus() == Qsm::Status::Stopped; })) << "wait: lab-pc1 defined";
        first.close();
    }

    Session second;
    ASSERT_TRUE(second.start(&error, over(folder))) << error.toStdString();
    const auto manager = second.ctx(second.master->getTopologyManager());
    EXPECT_TRUE(manager->getTopologies().isEmpty()) << "a topology came back loaded";
    const auto lab = second.ctx(manager->loadTopology(labEntry));
    ASSERT_TRUE(lab);
    const auto pc = machineIn(second, lab);
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->getStatus(), Qsm::Status::Undefined);
    EXPECT_FALSE(pc->isDefined());
    const auto place = lab->getEntityLayout(pc->getId());
    ASSERT_TRUE(place);
    EXPECT_EQ(place->x, movedX) << "the saved move was lost";
    EXPECT_TRUE(manager->unloadTopology(lab->getId()));
}

// A kept state that cannot be read is set aside, never overwritten: the platform starts with
// its sample, and the accounts of the kept database still log in.
TEST_F(KeptStateTest, AnUnreadableKeptStateIsSetAsideAndTheSampleStarts)
{
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("demo-state"));
    QString error;
    QString password;
    long long made = 0;
    {
        Session first;
        ASSERT_TRUE(first.start(&error, over(folder))) << error.toStdString();
        password = first.server->adminPassword();
        made = makeDomainEntry(first, QStringLiteral("made-pc"));
        ASSERT_GT(made, 0);
    }
    const QString kept = QDir(folder).filePath(QStringLiteral("standin/kept/state.qsk"));
    QByteArray damaged;
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Cuts the file to its first 64 bytes and remembers them for the comparison at the end.
        // The scope closes the file before the second platform opens it.
        damaged = file.read(64);
        ASSERT_TRUE(file.resize(64));
    }
    Session second;
    ASSERT_TRUE(second.start(&error, over(folder))) << error.toStdString();
    // The passwords lie in a file of their own, so damage to the state file must not change them.
    EXPECT_EQ(second.server->adminPassword(), password);
    EXPECT_EQ(entryNamed(second, QStringLiteral("made-pc")), 0);
    EXPECT_TRUE(topologyNames(second).contains(QStringLiteral("Campus")));
    // The sample's new items take ids above every earlier one: the kept database's access
    // lists of the lost items name none of them.
    const auto catalog = second.ctx(second.master->getEntityCatalog());
    for (const long long id : catalog->getEntries())
        EXPECT_GT(id, made);
    // The end of the new name is left open by the pattern. Exactly one match means that the file
    // was set aside once during the start.
    const QStringList aside = QDir(QFileInfo(kept).absolutePath())
                                  .entryList({QStringLiteral("state.qsk.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile setAside(QDir(QFileInfo(kept).absolutePath()).filePath(aside.first()));
    ASSERT_TRUE(setAside.open(QIODevice::ReadOnly));
    // The very bytes left by the cut: the file has to be moved aside as it is, not written anew.
    EXPECT_EQ(setAside.readAll(), damaged);
}

TEST_F(KeptStateTest, ANewFolderStartsWithTheSampleAndNewPasswords)
{
    ASSERT_TRUE(scratch.isValid());
    QString error;
    QString firstPassword;
    {
        Session first;
        ASSERT_TRUE(first.start(&error, over(scratch.filePath(QStringLiteral("one"))))) << error.toStdString();
        firstPassword = first.server->adminPassword();
        ASSERT_GT(makeDomainEntry(first, QStringLiteral("made-pc")), 0);
    }
    // As scripts/run --fresh does: the state folder goes, and the next start makes a new one.
    ASSERT_TRUE(QDir(scratch.filePath(QStringLiteral("one"))).removeRecursively());
    Session fresh;
    // The same path as before, so anything the platform remembered outside the folder would show
    // up here.
    ASSERT_TRUE(fresh.start(&error, over(scratch.filePath(QStringLiteral("one"))))) << error.toStdString();
    EXPECT_FALSE(fresh.server->stateWasKept());
    EXPECT_NE(fresh.server->adminPassword(), firstPassword);
    EXPECT_THROW(LiveTest::Client(*fresh.server, fresh.server->adminName(), firstPassword),
                 Glacier2::PermissionDeniedException);
    EXPECT_EQ(entryNamed(fresh, QStringLiteral("made-pc")), 0);
    EXPECT_TRUE(topologyNames(fresh).contains(QStringLiteral("Campus")));
}

} // namespace
