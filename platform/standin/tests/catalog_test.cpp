// The stand-in's catalogs, entry properties, entry maker and MAC addresses: in-process
// over loopback for copies, locks and folder rules; live behind the real glacier2router
// for listing, pushes to a second client and read rights.

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/entrypropertiesmanageri.h"
#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/tests/filestestsupport.h"
#include "rimefold/handoff.h"
#include "rimefold/requestorder.h"
#include "testsupport/liveclient.h"

#include "common/helpers/rightslist.h"
#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/catalogs/entrymakerProxies.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/switchentryproperties.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"
#include "rimefold/rimefoldglobals.h"
#include "rimefold/sync.h"
#include "strovex/runtime/strovexconstants.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <future>
#include <set>

using LiveTest::Client;
using LiveTest::waitFor;

namespace {

// Upper limit, in milliseconds, for a wait on a push, on the client's shutdown or on a logged
// call. The waits poll a condition and return as soon as it holds, so the full time is spent only
// when the condition never comes true.
constexpr int waitMs = 15000;

// ---- In-process: servants on a loopback adapter, a client subscribed to their pushes.

class CatalogLoopbackTest : public ::testing::Test
{
protected:
    // Two communicators share this process: the server's hosts the catalog servant, the client's
    // receives its pushes. Tests call the servant directly and get results at once, while the
    // pushes cross a real TCP connection and come later. Port 0 lets the system pick a free port,
    // so the address is known only once the adapter exists.
    void SetUp() override
    {
        Ice::InitializationData serverInit;
        Rimefold::orderRequests(serverInit);
        server = Ice::initialize(serverInit);
        // Set before the catalog servant is built and taken back in TearDown before this
        // communicator is destroyed, so the global never refers to a destroyed one.
        Rimefold::setIceCommunicator(server);
        serverAdapter = server->createObjectAdapterWithEndpoints("Catalog", "tcp -h 127.0.0.1 -p 0");
        serverAdapter->activate();

        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        // Ice would run incoming calls on its own pool threads. Handing them to the application
        // object keeps the slots on the test's thread, so `pushes` needs no lock. The price is
        // that a push is seen only while the event loop runs, which is why the tests wait with
        // qWaitFor instead of sleeping.
        init.dispatcher = [](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
            Rimefold::invokeQueued(QCoreApplication::instance(), std::move(call));
        };
        Rimefold::orderRequests(init);
        client = Ice::initialize(init);
        clientAdapter = client->createObjectAdapter("");
        clientAdapter->activate();

        entities = std::make_shared<Standin::EntityCatalogI>();
        auto prx = serverAdapter->add(entities, Ice::stringToIdentity("entityCatalog"));
        // The proxy is turned into text and parsed again so that it belongs to the client's
        // communicator; the one returned by add() is bound to the server's. The unchecked cast
        // makes no remote call to confirm the type.
        entitySignals = BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx>(
            Ice::uncheckedCast<Qsm::EntityCatalogPrx>(client->stringToProxy(prx->ice_toString())), clientAdapter);
        // Each slot turns its push into one line of text, so a test can compare the whole history,
        // order included, with a list of strings. The lock type is written as its number: an InUse
        // lock on entry 7 reads "locked 7 1".
        QObject::connect(entitySignals.get(), &Qsm::ProxyCatalog::entryLocked, &receiver,
                         [this](Ice::Long id, Qsm::LockType type) {
                             pushes << QStringLiteral("locked %1 %2").arg(id).arg(int(type));
                         });
        QObject::connect(entitySignals.get(), &Qsm::ProxyCatalog::entryUnlocked, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("unlocked %1").arg(id); });
        QObject::connect(entitySignals.get(), &Qsm::ProxyCatalog::entryAdded, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("added %1").arg(id); });
        QObject::connect(entitySignals.get(), &Qsm::ProxyCatalog::entryRemoved, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("removed %1").arg(id); });
        // The subscriptions are one-way: a round trip on the same connection settles them.
        sync(entitySignals->emitterProxy()->ice_pingAsync());
    }

    void TearDown() override
    {
        // The subscribed proxy goes first, while the client communicator and its adapter still
        // exist.
        entitySignals = {};
        // destroy() waits for calls still being dispatched, and those are queued to this very
        // thread. Called here directly it could wait for ever, so it runs on a second thread while
        // qWaitFor keeps the event loop turning.
        auto destroyed = std::async(std::launch::async, [c = client] { c->destroy(); });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return destroyed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, waitMs));
        // Rethrows here whatever destroy() threw on the other thread, and joins it before the
        // server is torn down.
        destroyed.get();
        // Objects released with deleteLater() are freed by the event loop, which need not run
        // again before the next test. Sending the deferred deletes now ends them while the server
        // is still up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Rimefold::setIceCommunicator(nullptr);
        server->destroy();
    }

    std::shared_ptr<Ice::Communicator> server;
    std::shared_ptr<Ice::ObjectAdapter> serverAdapter;
    std::shared_ptr<Ice::Communicator> client;
    std::shared_ptr<Ice::ObjectAdapter> clientAdapter;
    std::shared_ptr<Standin::EntityCatalogI> entities;
    BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx> entitySignals;
    QObject receiver;
    // Pushes in order of arrival, one line each. It is never cleared within a test, so an expected
    // list has to start with the first change the test makes.
    QStringList pushes;
};

// A small valid machine with exactly one disk. Its id, UUID and creation date are left for the
// catalog to fill in, and tests check that it does.
std::shared_ptr<Qsm::DomainEntry> sampleDomain(const QString& name)
{
    auto domain = std::make_shared<Qsm::DomainEntry>();
    domain->shortName = name;
    domain->type = QStringLiteral("kvm");
    domain->memory = 1048576;
    Qsm::Disk disk;
    disk.target = QStringLiteral("vda");
    disk.source = QStringLiteral("x.qcow2");
    disk.size = 1000;
    domain->disks = {disk};
    return domain;
}

// Six lock calls are made but only three change anything. The repeated InUse, the repeated
// NotLocked and the unknown id must stay silent, so with the add and the removal five pushes are
// expected.
TEST_F(CatalogLoopbackTest, LockAndUnlockArePushedOnceAndALockedEntryIsInUse)
{
    const long long id = entities->addEntityEntry(sampleDomain(QStringLiteral("vm")), 0);
    ASSERT_GT(id, 0);

    entities->setEntryLock(id, Qsm::LockType::InUse);
    entities->setEntryLock(id, Qsm::LockType::InUse); // no change: no second push
    EXPECT_EQ(entities->lockType(id), Qsm::LockType::InUse);
    // Deleting a locked entry throws instead of returning false, and the entry stays: the same
    // call succeeds further down once the lock is off.
    EXPECT_THROW(entities->deleteEntry(id, Ice::emptyCurrent), Qsm::EntityEntryUsedException);
    // One lock may replace another directly. This gives a new "locked" push with the new type and
    // no "unlocked" in between.
    entities->setEntryLock(id, Qsm::LockType::Cloning);
    entities->setEntryLock(id, Qsm::LockType::NotLocked);
    entities->setEntryLock(id, Qsm::LockType::NotLocked);
    entities->setEntryLock(id + 999, Qsm::LockType::Locked); // unknown entry: nothing

    EXPECT_TRUE(entities->deleteEntry(id, Ice::emptyCurrent));
    const QStringList expected{QStringLiteral("added %1").arg(id), QStringLiteral("locked %1 1").arg(id),
                               QStringLiteral("locked %1 4").arg(id), QStringLiteral("unlocked %1").arg(id),
                               QStringLiteral("removed %1").arg(id)};
    // The wait ends at five pushes, yet a superfluous one is still caught, because the removal
    // comes last. Had the second InUse been pushed, the first five would be added, locked 1,
    // locked 1, locked 4, unlocked, and the comparison below would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pushes.size() >= expected.size(); }, waitMs))
        << pushes.join(", ").toStdString();
    EXPECT_EQ(pushes, expected);
    // An entry that no longer exists reads as not locked; the query does not throw.
    EXPECT_EQ(entities->lockType(id), Qsm::LockType::NotLocked);
}

TEST_F(CatalogLoopbackTest, EntriesAreStoredAndHandedOutAsCopies)
{
    auto domain = sampleDomain(QStringLiteral("vm"));
    const long long id = entities->addEntityEntry(domain, 0);
    // Changes the caller's object after the add. The catalog must have stored its own copy, so the
    // name read back is still "vm".
    domain->shortName = QStringLiteral("changed by the caller");

    auto copy = std::dynamic_pointer_cast<Qsm::DomainEntry>(entities->entityEntry(id));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->shortName, QStringLiteral("vm"));
    EXPECT_EQ(copy->id, id);
    // sampleDomain sets neither a UUID nor a date, so both values come from the catalog.
    EXPECT_FALSE(copy->uuid.isNull());
    EXPECT_GT(copy->creationDate, 0);
    // The same rule in the other direction: emptying the disks of an entry that was handed out
    // must not reach the stored one, which still has its single disk when read again.
    copy->disks.clear();
    EXPECT_EQ(std::dynamic_pointer_cast<Qsm::DomainEntry>(entities->entityEntry(id))->disks.size(), 1);

    // A second entry with the same UUID gets its own.
    const long long second = entities->addEntityEntry(entities->entityEntry(id), 0);
    EXPECT_NE(entities->entityEntry(second)->uuid, entities->entityEntry(id)->uuid);
    // An unknown id gives null, not an exception, so callers have to test the pointer.
    EXPECT_EQ(entities->entityEntry(123456789), nullptr);
    // No such folder: nothing stored.
    EXPECT_EQ(entities->addEntityEntry(sampleDomain(QStringLiteral("lost")), 987654321), 0);
}

TEST_F(CatalogLoopbackTest, FolderTreeKeepsItsShape)
{
    const long long top = entities->addFolderInternal(QStringLiteral("Top"), 0);
    const long long child = entities->addFolderInternal(QStringLiteral("Child"), top);
    const long long grandChild = entities->addFolderInternal(QStringLiteral("Grandchild"), child);
    // An unknown parent gives id 0 and stores nothing; the listing of the top level just below
    // would otherwise be the place where a stray folder shows.
    EXPECT_EQ(entities->addFolderInternal(QStringLiteral("Orphan"), 424242424), 0);
    // Parent 0 stands for the top level, and a listing holds direct children only: `child` is
    // missing here and `grandChild` is missing from the next one.
    EXPECT_EQ(entities->getFolders(0, Ice::emptyCurrent), Strovex::LongList{top});
    EXPECT_EQ(entities->getFolders(top, Ice::emptyCurrent), Strovex::LongList{child});

    struct Move
    {
        const char* what;
        long long folder;
        long long newParent;
        bool stored;
    };
    // The order of the rows matters. The fourth takes the grandchild to the top and the fifth puts
    // it back under `child`, which the deletions after the loop rely on.
    const Move moves[] = {
        {"under itself", top, top, false},
        {"under its grandchild", top, grandChild, false},
        {"under a folder that does not exist", child, 515151515, false},
        {"to the top", grandChild, 0, true},
        {"back under its old parent", grandChild, child, true},
    };
    for (const auto& move : moves) {
        // Read afresh for each row, so a parent that was refused in one row is not carried into
        // the next.
        auto folder = entities->getFolder(move.folder, Ice::emptyCurrent);
        ASSERT_TRUE(folder) << move.what;
        folder->parentID = move.newParent;
        EXPECT_EQ(entities->updateFolder(folder, Ice::emptyCurrent), move.stored) << move.what;
        // One check for both outcomes: after an accepted move the folder read back has the new
        // parent, after a refused one it must not. For "under itself" the parent is still 0, so 0
        // == top is false, which equals `stored`.
        EXPECT_EQ(entities->getFolder(move.folder, Ice::emptyCurrent)->parentID == move.newParent, move.stored)
            << move.what;
    }

    // Only an empty folder goes.
    const long long entry = entities->addEntityEntry(sampleDomain(QStringLiteral("in child")), grandChild);
    // The two refusals have different causes: `child` still holds a folder, `grandChild` still
    // holds an entry. Once the entry is gone the folders can be deleted from the bottom up.
    EXPECT_FALSE(entities->deleteFolder(child, Ice::emptyCurrent));
    EXPECT_FALSE(entities->deleteFolder(grandChild, Ice::emptyCurrent));
    EXPECT_TRUE(entities->removeEntityEntry(entry));
    EXPECT_TRUE(entities->deleteFolder(grandChild, Ice::emptyCurrent));
    EXPECT_TRUE(entities->deleteFolder(child, Ice::emptyCurrent));
    EXPECT_EQ(entities->getFolder(child, Ice::emptyCurrent), nullptr);
}

TEST_F(CatalogLoopbackTest, MovingAnEntryNeedsAKnownStorageAndFolder)
{
    const long long folder = entities->addFolderInternal(QStringLiteral("Target"), 0);
    const long long id = entities->addEntityEntry(sampleDomain(QStringLiteral("vm")), 0);
    // Each refusal has a single cause. Here the folder exists and only the storage name is
    // unknown; in the next line the storage is known and only the folder is missing.
    EXPECT_THROW(entities->moveEntityEntry(id, QStringLiteral("../etc"), folder, Ice::emptyCurrent), Qsm::QsmError);
    EXPECT_THROW(entities->moveEntityEntry(id, QStringLiteral("shared"), 777777777, Ice::emptyCurrent), Qsm::QsmError);
    entities->moveEntityEntry(id, QStringLiteral("shared"), folder, Ice::emptyCurrent);
    const auto moved = entities->entityEntry(id);
    EXPECT_EQ(moved->parentID, folder);
    // A move rewrites the path as well as the parent, so that it starts with the key of the new
    // storage.
    EXPECT_TRUE(moved->path.startsWith(QStringLiteral("shared:/"))) << moved->path.toStdString();
    entities->setEntryLock(id, Qsm::LockType::InUse);
    // Storage and folder are both valid here, so the lock alone makes the move fail.
    EXPECT_THROW(entities->moveEntityEntry(id, QStringLiteral("local"), 0, Ice::emptyCurrent), Qsm::QsmError);
}

// Entry paths read "<storage key>:<rest>" (and the older "<key>/<rest>"); a storage is
// named by its key or by the text clients show for it.
TEST(StorageNaming, PathsAndNamesGiveTheKey)
{
    struct Case
    {
        const char* text;
        const char* key;
    };
    // Matching is exact, case included: "Local storage" gives "local" but "local storage" gives
    // nothing. A key or a shown name also counts when ":" or "/" and more text follow, as in
    // "shared:/1234". Text that names no storage, such as "../etc", gives an empty key, which is
    // how callers tell a bad name from a good one.
    for (const Case& c :
         {Case{"local", "local"}, Case{"Local storage", "local"}, Case{"shared:/1234", "shared"},
          Case{"shared/1234", "shared"}, Case{"Shared storage:/", "shared"}, Case{"Shared storage", "shared"},
          Case{"", ""}, Case{"elsewhere:/x", ""}, Case{"local storage", ""}, Case{"../etc", ""}}) {
        EXPECT_EQ(Standin::storageKeyOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.key)) << c.text;
    }
    // The path is built from the key and the UUID without braces, so it starts with "local:/" and
    // fits the form whose key the cases above read back.
    const QUuid uuid = QUuid::createUuid();
    EXPECT_EQ(Standin::entryPath(QStringLiteral("local"), uuid),
              QStringLiteral("local:/") + uuid.toString(QUuid::WithoutBraces));
}

TEST_F(CatalogLoopbackTest, EntriesAreAddedAndMovedByKeyOrShownName)
{
    auto domain = sampleDomain(QStringLiteral("named"));
    // On the way in the path need only name a storage. The catalog replaces it with the full path,
    // built from that storage's key and the UUID it gave the entry.
    domain->path = QStringLiteral("Shared storage");
    const long long id = entities->addEntityEntry(domain, 0);
    const auto added = entities->entityEntry(id);
    EXPECT_EQ(added->path, Standin::entryPath(QStringLiteral("shared"), added->uuid));
    // The same object can be used for a second add because the first entry was stored as a copy. A
    // storage name the catalog doesn't know falls back to "local" on an add, whereas the move at
    // the end of this test throws for one.
    domain->path = QStringLiteral("nowhere");
    const auto fallback = entities->entityEntry(entities->addEntityEntry(domain, 0));
    EXPECT_TRUE(fallback->path.startsWith(QStringLiteral("local:/"))) << fallback->path.toStdString();

    entities->moveEntityEntry(id, QStringLiteral("Local storage"), 0, Ice::emptyCurrent);
    // The expected path uses the UUID read before the move: changing storage changes the key in
    // front of it but not the UUID.
    EXPECT_EQ(entities->entityEntry(id)->path, Standin::entryPath(QStringLiteral("local"), added->uuid));
    EXPECT_THROW(entities->moveEntityEntry(id, QStringLiteral("Elsewhere"), 0, Ice::emptyCurrent), Qsm::QsmError);
}

TEST(TopologyEntryCopy, CopiesEveryEntryAndKeepsSharedInstancesShared)
{
    // The wire is one object listed in two maps under key 2, while the domain is in one map only.
    // A copy made map by map would turn the wire into two separate objects.
    auto topology = std::make_shared<Qsm::TopologyEntry>();
    auto wire = std::make_shared<Qsm::WireEntry>();
    wire->shortName = QStringLiteral("w");
    auto domain = std::make_shared<Qsm::DomainEntry>();
    topology->entityEntries.insert(1, domain);
    topology->entityEntries.insert(2, wire);
    topology->wireEntries.insert(2, wire);

    const auto copy = Standin::copyTopologyEntry(topology);
    ASSERT_TRUE(copy);
    // These compare pointers, not contents: the copy must hold objects of its own.
    EXPECT_NE(copy->entityEntries.value(1), domain);
    EXPECT_NE(copy->wireEntries.value(2), wire);
    // Both maps of the copy must lead to the same new wire; otherwise a change made through one
    // map would not be seen through the other.
    EXPECT_EQ(copy->entityEntries.value(2).get(), copy->wireEntries.value(2).get());
    copy->wireEntries.value(2)->shortName = QStringLiteral("changed");
    EXPECT_EQ(wire->shortName, QStringLiteral("w"));
}

// The concrete class of the answer tells a client which settings apply. Machines and switches have
// classes of their own, the wire, hybrid card and access point share the general entity one, and a
// topology or a null entry gets the plain base. A domain of type "lxc" gets the same class as
// other domains.
TEST(EntryProperties, TheAnswerFollowsTheEntryKind)
{
    Standin::EntryPropertiesManagerI manager;
    struct Case
    {
        std::shared_ptr<Qsm::Entry> entry;
        std::string type;
    };
    auto lxc = std::make_shared<Qsm::DomainEntry>();
    lxc->type = QStringLiteral("lxc");
    const Case cases[] = {
        {std::make_shared<Qsm::DomainEntry>(), Qsm::DomainEntryProperties::ice_staticId()},
        {lxc, Qsm::DomainEntryProperties::ice_staticId()},
        {std::make_shared<Qsm::MachineEntry>(), Qsm::MachineEntryProperties::ice_staticId()},
        {std::make_shared<Qsm::SwitchEntry>(), Qsm::SwitchEntryProperties::ice_staticId()},
        {std::make_shared<Qsm::WireEntry>(), Qsm::EntityEntryProperties::ice_staticId()},
        {std::make_shared<Qsm::HybridNetcardEntry>(), Qsm::EntityEntryProperties::ice_staticId()},
        {std::make_shared<Qsm::WifiAPEntry>(), Qsm::EntityEntryProperties::ice_staticId()},
        {std::make_shared<Qsm::TopologyEntry>(), Qsm::EntryProperties::ice_staticId()},
        {nullptr, Qsm::EntryProperties::ice_staticId()},
    };
    for (const auto& c : cases) {
        const auto properties = manager.getProperties(c.entry, Ice::emptyCurrent);
        ASSERT_TRUE(properties);
        // ice_id() names the object's actual class, so a more derived answer fails too; a dynamic
        // cast to the expected class would let it pass.
        EXPECT_EQ(properties->ice_id(), c.type) << (c.entry ? c.entry->ice_id() : "null");
    }
    const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(
        manager.getProperties(std::make_shared<Qsm::DomainEntry>(), Ice::emptyCurrent));
    EXPECT_TRUE(domain->usbControllerTypes.contains(Qsm::USB_CONTROLLER_USB2));
    EXPECT_GT(domain->netcardMaxCount, 0);
    const auto sw = std::dynamic_pointer_cast<Qsm::SwitchEntryProperties>(
        manager.getProperties(std::make_shared<Qsm::SwitchEntry>(), Ice::emptyCurrent));
    // Lists compare element by element, so this fixes the order of the keys as well as which ones
    // are there.
    EXPECT_EQ(sw->supportedImplementation.keys(),
              (QList<Qsm::SwitchType>{Qsm::SwitchType::OvsSwitch, Qsm::SwitchType::StandardSwitch}));
}

TEST(MacAddresses, GeneratedAddressesCarryTheVendorPrefix)
{
    Standin::MacAddressManagerI macs;
    // Six pairs of upper-case hex digits joined by colons, with nothing before or after them.
    const QRegularExpression form(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"));
    const auto vendors = macs.getVendorList(Ice::emptyCurrent);
    ASSERT_FALSE(vendors.isEmpty());
    for (const QString& vendor : vendors) {
        const QString address = macs.generateRandomAddress(vendor, Ice::emptyCurrent);
        EXPECT_TRUE(form.match(address).hasMatch()) << address.toStdString();
        // The first 8 characters are the first three pairs with their two colons, for example
        // "AA:BB:CC". The lookup must lead back to the vendor the address was made for.
        EXPECT_EQ(macs.getVendorFromPrefix(address.left(8), Ice::emptyCurrent), vendor);
        // The lookup must also accept a whole address and ignore letter case.
        EXPECT_EQ(macs.getVendorFromPrefix(address.toLower(), Ice::emptyCurrent), vendor);
    }
    // Unknown vendor: a locally administered unicast address.
    for (int i = 0; i < 32; ++i) {
        const QString address = macs.generateRandomAddress(QStringLiteral("no such vendor"), Ice::emptyCurrent);
        ASSERT_TRUE(form.match(address).hasMatch()) << address.toStdString();
        // The two lowest bits of the first byte carry meaning: 0x01 marks a group address, 0x02 a
        // locally administered one. So 0x5A passes (0x5A & 0x03 is 2), while 0x5B would be a group
        // address and 0x58 a globally assigned one. The address is random, hence many rounds: with
        // the bits left to chance, a single round would still pass one time in four.
        const int first = address.left(2).toInt(nullptr, 16);
        EXPECT_EQ(first & 0x03, 0x02) << address.toStdString();
    }
    // Text that isn't hexadecimal, like no text at all on the next line, gives an empty name and
    // no error.
    EXPECT_EQ(macs.getVendorFromPrefix(QStringLiteral("zz:zz:zz"), Ice::emptyCurrent), QString());
    EXPECT_EQ(macs.getVendorFromPrefix(QString(), Ice::emptyCurrent), QString());
}

// ---- Live: the master program behind the real router.

class LiveCatalogTest : public LiveTest::LiveSuite<LiveCatalogTest>
{
protected:
    // Releases what watch() made in the reverse order: the subscribed proxy, the adapter its
    // callbacks live on, then the client that supplied the adapter. In tests that never call
    // watch() all three are empty and the resets do nothing.
    void TearDown() override
    {
        watched = {};
        watcherCallbacks.reset();
        watcher.reset();
        LiveSuite::TearDown();
    }

    // ice_context() returns a new proxy that sends the client's context with every call. A proxy
    // received from a call does not inherit that context, so it has to be set again on each object
    // obtained, as is done throughout the live tests.
    static std::shared_ptr<Qsm::EntityCatalogPrx> entityCatalog(const Client& client)
    {
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(client.master());
        return master->getEntityCatalog()->ice_context(client.context());
    }

    static std::shared_ptr<Qsm::TopologyCatalogPrx> topologyCatalog(const Client& client)
    {
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(client.master());
        return master->getTopologyCatalog()->ice_context(client.context());
    }

    // A second administrator session subscribed to the entity catalog's pushes.
    void watch()
    {
        // A separate client, so a push seen here has travelled to another session than the one
        // making the change.
        watcher = std::make_unique<Client>(*server, server->adminName(), server->adminPassword());
        watcherCallbacks = watcher->routedAdapter();
        // An adapter does not dispatch calls until it is activated, so this comes before the
        // subscriptions that will call back into it.
        watcherCallbacks->activate();
        watched = BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx>(entityCatalog(*watcher), watcherCallbacks);
        auto* proxy = watched.get();
        QObject::connect(proxy, &Qsm::ProxyCatalog::entryAdded, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("added %1").arg(id); });
        QObject::connect(proxy, &Qsm::ProxyCatalog::entryChanged, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("changed %1").arg(id); });
        QObject::connect(proxy, &Qsm::ProxyCatalog::entryRemoved, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("removed %1").arg(id); });
        QObject::connect(proxy, &Qsm::ProxyCatalog::entryACLsChanged, &receiver,
                         [this](Ice::Long id, const Strovex::ACLList& acls) {
                             // The line of text holds only the entry's id; the rights themselves
                             // are kept apart in `lastAcls`.
                             pushes << QStringLiteral("acls %1").arg(id);
                             lastAcls = acls;
                         });
        QObject::connect(proxy, &Qsm::ProxyEntityCatalog::folderAdded, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("folder added %1").arg(id); });
        QObject::connect(proxy, &Qsm::ProxyEntityCatalog::folderRemoved, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("folder removed %1").arg(id); });
        // The subscriptions travel one-way: confirm them before any change is made.
        LiveTest::confirmSubscriptions(*proxy,
                                       {QMetaMethod::fromSignal(&Qsm::ProxyCatalog::entryAdded),
                                        QMetaMethod::fromSignal(&Qsm::ProxyCatalog::entryChanged),
                                        QMetaMethod::fromSignal(&Qsm::ProxyCatalog::entryRemoved),
                                        QMetaMethod::fromSignal(&Qsm::ProxyCatalog::entryACLsChanged),
                                        QMetaMethod::fromSignal(&Qsm::ProxyEntityCatalog::folderAdded),
                                        QMetaMethod::fromSignal(&Qsm::ProxyEntityCatalog::folderRemoved)});
    }

    // True once the line has arrived, also when it came before this call. Whole lines are
    // compared, so "folder added 12" does not count as "added 12".
    bool pushed(const QString& text)
    {
        return waitFor([&] { return pushes.contains(text); }, waitMs);
    }

    // Creates an enabled user whose password follows from the name, so a test can log in later
    // knowing the name alone. A failed add is recorded but does not stop the test.
    long long addUser(const QString& name)
    {
        auto user = std::make_shared<Strovex::User>();
        user->name = name;
        user->isEnabled = true;
        const long long id = admin->userManager()->addUser(user, password(name));
        EXPECT_GT(id, 0);
        return id;
    }

    static QString password(const QString& name) { return QStringLiteral("pw-%1-3f9a").arg(name); }

    // Sees only what the given client may read. When two entries share a name the one listed last
    // wins, and looking up a missing name gives 0, so tests that depend on an entry check for an
    // id above 0.
    static QMap<QString, long long> idsByName(const std::shared_ptr<Qsm::EntityCatalogPrx>& catalog)
    {
        QMap<QString, long long> ids;
        for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries()))
            ids.insert(record.entry->shortName, record.entry->id);
        return ids;
    }

    std::unique_ptr<Client> watcher;
    std::shared_ptr<Ice::ObjectAdapter> watcherCallbacks;
    BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx> watched;
    QObject receiver;
    QStringList pushes;
    // Rights from the latest entryACLsChanged push, whichever entry it was for. Wait for that
    // entry's "acls" line before reading them.
    Strovex::ACLList lastAcls;
};

TEST_F(LiveCatalogTest, TheSampleCatalogListsFoldersEntriesOfEveryKindAndTopologies)
{
    const auto catalog = entityCatalog(*admin);
    QStringList top;
    for (long long id : catalog->getFolders(0))
        top << catalog->getFolder(id)->shortName;
    for (const char* name : {"Machines", "Network", "Gateways"})
        EXPECT_TRUE(top.contains(QLatin1String(name))) << name << " in " << top.join(", ").toStdString();

    std::set<std::string> kinds;
    const auto records = catalog->getEntityEntriesAndACLs(catalog->getEntries());
    for (const auto& record : records) {
        kinds.insert(record.entry->ice_id());
        EXPECT_FALSE(record.entry->uuid.isNull());
        // Looking an entry up by its UUID must lead back to the same entry, which would fail if
        // two listed entries shared one.
        EXPECT_EQ(catalog->getEntryByUuid(record.entry->uuid)->id, record.entry->id);
    }
    for (const char* kind : {"::Qsm::DomainEntry", "::Qsm::SwitchEntry", "::Qsm::WireEntry", "::Qsm::HybridNetcardEntry",
                             "::Qsm::WifiAPEntry", "::Qsm::TopologyGateEntry", "::Qsm::DiodeEntry"})
        EXPECT_TRUE(kinds.count(kind)) << kind;
    const auto ids = idsByName(catalog);
    const auto core = std::dynamic_pointer_cast<Qsm::SwitchEntry>(catalog->getEntityEntry(ids.value("core-switch")));
    ASSERT_TRUE(core);
    EXPECT_FALSE(core->vlan.isEmpty());
    // Every seeded switch holds the VLAN rule as a new switch does: each port untagged in
    // exactly one VLAN (VLAN 0 when in no other).
    for (const char* name : {"core-switch", "access-switch", "hub"}) {
        const auto sw = std::dynamic_pointer_cast<Qsm::SwitchEntry>(catalog->getEntityEntry(ids.value(name)));
        ASSERT_TRUE(sw) << name;
        // Port number to the count of VLANs in which it is untagged. The comparison below adds 1
        // for an untagged port and 0 for a tagged one: a port untagged in VLANs 0 and 10 ends at
        // 2, and one that is tagged everywhere ends at 0.
        QMap<int, int> untagged;
        for (const Qsm::Vlan& vlan : sw->vlan)
            for (auto port = vlan.ports.cbegin(); port != vlan.ports.cend(); ++port)
                untagged[port.key()] += port.value() == Qsm::PortTag::Untagged;
        // Runs over the switch's port numbers and not over the map, so a port that no VLAN
        // mentions reads as 0 and fails.
        for (int port = 0; port < sw->ports; ++port)
            EXPECT_EQ(untagged.value(port), 1) << name << " port " << port;
        EXPECT_TRUE(sw->vlan.contains(0)) << name;
    }
    const auto wan = std::dynamic_pointer_cast<Qsm::WireEntry>(catalog->getEntityEntry(ids.value("wan-link")));
    ASSERT_TRUE(wan);
    // A loss or a delay alone is enough; the check asks only that the sample link is not a perfect
    // one.
    EXPECT_GT(wan->lossLR + wan->delayLR, 0);
    EXPECT_GT(catalog->getEntriesSize({ids.value("debian-server")}), 0);
    EXPECT_FALSE(catalog->getFileStorages().isEmpty());

    const auto topologies = topologyCatalog(*admin);
    QStringList names;
    for (long long id : topologies->getEntries())
        names << topologies->getTopologyEntry(id)->shortName;
    EXPECT_TRUE(names.contains("Small lab")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Campus")) << names.join(", ").toStdString();
}

TEST_F(LiveCatalogTest, AddUpdateAndDeleteArePushedToASecondClient)
{
    watch();
    const auto catalog = entityCatalog(*admin);

    auto folder = std::make_shared<Qsm::Folder>();
    folder->shortName = QStringLiteral("Pushed");
    const long long folderId = catalog->addFolder(folder);
    ASSERT_GT(folderId, 0);
    // Waiting after each change ties the push to that change, so a failure points at the step that
    // caused it.
    EXPECT_TRUE(pushed(QStringLiteral("folder added %1").arg(folderId))) << pushes.join(", ").toStdString();

    auto entry = std::make_shared<Qsm::SwitchEntry>();
    entry->shortName = QStringLiteral("pushed-switch");
    entry->ports = 4;
    entry->parentID = folderId;
    const long long id = catalog->addEntry(entry);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(pushed(QStringLiteral("added %1").arg(id))) << pushes.join(", ").toStdString();
    // The second client reads what the push announced.
    auto seen = std::dynamic_pointer_cast<Qsm::SwitchEntry>(entityCatalog(*watcher)->getEntityEntry(id));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->parentID, folderId);

    // `seen` is a local copy that came over the network; nothing changes on the server until
    // updateEntry sends it back. It was read by the watching client and is written by the other
    // one.
    seen->shortName = QStringLiteral("renamed-switch");
    seen->ports = 8;
    EXPECT_TRUE(catalog->updateEntry(seen));
    EXPECT_TRUE(pushed(QStringLiteral("changed %1").arg(id))) << pushes.join(", ").toStdString();
    const auto updated = std::dynamic_pointer_cast<Qsm::SwitchEntry>(catalog->getEntityEntry(id));
    EXPECT_EQ(updated->shortName, QStringLiteral("renamed-switch"));
    EXPECT_EQ(updated->ports, 8);
    // An update keeps the entry's identity: same id, same UUID, new contents.
    EXPECT_EQ(updated->uuid, seen->uuid);

    EXPECT_FALSE(catalog->deleteFolder(folderId)); // not empty
    EXPECT_TRUE(catalog->deleteEntry(id));
    EXPECT_TRUE(pushed(QStringLiteral("removed %1").arg(id))) << pushes.join(", ").toStdString();
    EXPECT_EQ(catalog->getEntityEntry(id), nullptr);
    // Deleting an entry that is already gone gives false and no exception. It must not push
    // either, which the count at the end confirms.
    EXPECT_FALSE(catalog->deleteEntry(id));
    EXPECT_TRUE(catalog->deleteFolder(folderId));
    EXPECT_TRUE(pushed(QStringLiteral("folder removed %1").arg(folderId))) << pushes.join(", ").toStdString();
    // One push per change.
    for (const QString& text : {QStringLiteral("folder added %1").arg(folderId), QStringLiteral("added %1").arg(id),
                                QStringLiteral("changed %1").arg(id), QStringLiteral("removed %1").arg(id),
                                QStringLiteral("folder removed %1").arg(folderId)})
        EXPECT_EQ(pushes.count(text), 1) << text.toStdString() << ": " << pushes.join(", ").toStdString();
}

// Cards that cannot go together are refused on every way a client stores a machine: the
// catalog's add and update, the live entity's update, an entity made from an entry sent
// whole and the creation wizard; the stored machine keeps its cards. In a topology an
// address another machine of it has is refused too. Cards that can go together pass.
TEST_F(LiveCatalogTest, ClashingNetworkCardsAreRefusedWhereverAMachineIsStored)
{
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(admin->master());
    const auto catalog = entityCatalog(*admin);
    const long long pcId = idsByName(catalog).value(QStringLiteral("lab-pc1"));
    ASSERT_GT(pcId, 0);
    // Serves twice: as the template for every machine sent below and, unchanged, as the state put
    // back at the end.
    const auto stored = std::dynamic_pointer_cast<Qsm::DomainEntry>(catalog->getEntityEntry(pcId));
    ASSERT_TRUE(stored);
    ASSERT_FALSE(stored->netcards.isEmpty());
    const QString first = stored->netcards.first().macAddress;
    const auto manager = master->getTopologyManager()->ice_context(admin->context());
    long long labEntry = 0;
    const auto topologies = topologyCatalog(*admin);
    for (const long long id : topologies->getEntries()) {
        const auto entry = topologies->getTopologyEntry(id);
        if (entry && entry->shortName == QStringLiteral("Small lab"))
            labEntry = id;
    }
    // Loading gives a live topology object with an id of its own; unloading takes that id and not
    // the id of the catalog entry.
    const auto lab = manager->loadTopology(labEntry);
    ASSERT_TRUE(lab);
    std::shared_ptr<Qsm::EntityPrx> entity;
    QString neighbours; // lab-pc2's first card, in the same topology
    for (const auto& candidate : lab->ice_context(admin->context())->getEntities()) {
        const auto entry = candidate->getEntry();
        // Picks the live object that stands for lab-pc1 in the loaded topology. Updating through
        // it is a different route from updating the catalog entry.
        if (entry && entry->shortName == QStringLiteral("lab-pc1"))
            entity = candidate->ice_context(admin->context());
        if (const auto pc2 = std::dynamic_pointer_cast<Qsm::DomainEntry>(entry);
            pc2 && pc2->shortName == QStringLiteral("lab-pc2") && !pc2->netcards.isEmpty())
            neighbours = pc2->netcards.first().macAddress;
    }
    ASSERT_TRUE(entity);
    ASSERT_FALSE(neighbours.isEmpty());
    // A guard that unloads the topology however the test ends, including the early return of a
    // failed ASSERT. It works with a null pointer because a shared_ptr given a deleter runs it
    // even then, which a unique_ptr would not. `manager` and `lab` are declared earlier and so
    // outlive it.
    const std::shared_ptr<void> unload(nullptr, [&](void*) { manager->unloadTopology(lab->getId()); });

    // Builds a fresh clone of the stored machine with one card per address, keyed and indexed from
    // 0: two addresses give eth0 and eth1. A new clone per call is needed because some of the
    // routes below rename the entry or clear its disks.
    const auto withCards = [&](const QStringList& addresses) {
        auto copy = std::static_pointer_cast<Qsm::DomainEntry>(stored->ice_clone());
        copy->netcards.clear();
        for (int i = 0; i < addresses.size(); ++i) {
            Qsm::Netcard card;
            card.index = i;
            card.name = QStringLiteral("eth%1").arg(i);
            card.macAddress = addresses.at(i);
            copy->netcards.insert(i, card);
        }
        return copy;
    };
    // Each way to store a machine: true when stored.
    const std::vector<std::pair<const char*, std::function<bool(std::shared_ptr<Qsm::DomainEntry>)>>> ways = {
        {"catalog update", [&](auto entry) { return catalog->updateEntry(entry); }},
        {"catalog add",
         [&](auto entry) {
             entry->shortName = QStringLiteral("added-pc");
             const long long id = catalog->addEntry(entry);
             // Removes the accepted machine at once, so it cannot influence the cases and routes
             // that follow.
             if (id)
                 catalog->deleteEntry(id);
             return id != 0;
         }},
        {"entity update", [&](auto entry) { return entity->updateEntry(entry); }},
        {"entity from an entry sent whole",
         [&](auto entry) {
             try {
                 // This route refuses by throwing, so the exception is turned into false to fit
                 // the others, after checking that it gives a reason. A machine that was accepted
                 // is taken out of the topology again.
                 const auto made = lab->ice_context(admin->context())
                                       ->createEntityFromEntry(entry, std::make_shared<Qsm::EntityLayout>(), {});
                 if (made.entity)
                     lab->ice_context(admin->context())->removeEntity(made.entity->getId());
                 return made.entity != nullptr;
             } catch (const Qsm::QsmError& error) {
                 EXPECT_FALSE(error.reason.isEmpty());
                 return false;
             }
         }},
        {"creation wizard",
         [&](auto entry) {
             entry->shortName = QStringLiteral("made-pc");
             // Without disks the request is about the cards alone, with no image to make or
             // upload.
             entry->disks.clear();
             try {
                 master->getEntryMaker()->ice_context(admin->context())->createEntry(entry);
             } catch (const Qsm::QsmError& error) {
                 EXPECT_TRUE(error.reason.contains(QLatin1String("MAC address"))) << error.reason.toStdString();
                 return false;
             }
             // createEntry returns the transfers for uploads, not the new entry's id, so the entry
             // has to be found by its name.
             const long long id = idsByName(catalog).value(QStringLiteral("made-pc"));
             if (id)
                 catalog->deleteEntry(id);
             return id != 0;
         }},
    };
    // Each row has one thing wrong. The second row's addresses differ only in letter case,
    // "01:00:5E..." has the group bit set in its first byte, and the malformed one has five pairs
    // instead of six. The neighbour's address is sent in lower case, so that comparison has to
    // ignore case too.
    const struct
    {
        const char* what;
        QStringList addresses;
        bool inTopology; // refused only where the machine is in a topology
    } refused[] = {
        {"eth1 with eth0's address", {first, first}, false},
        {"the same address in another case",
         {QStringLiteral("52:54:00:aa:bb:01"), QStringLiteral("52:54:00:AA:BB:01")},
         false},
        {"a group address", {QStringLiteral("01:00:5E:00:00:FB")}, false},
        {"a malformed address", {QStringLiteral("52:54:00:AA:BB")}, false},
        {"all zeros", {QStringLiteral("52:54:00:AA:BB:05"), QStringLiteral("00:00:00:00:00:00")}, false},
        {"lab-pc2's address, in the same topology", {QStringLiteral("52:54:00:AA:BB:06"), neighbours.toLower()}, true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        // Taken from the route's label: those beginning with "entity" work inside the loaded
        // topology. Renaming a route can therefore change which cases it is given.
        const bool inTopology = QByteArray(way.first).startsWith("entity");
        // Read anew for each route, because an earlier route may have stored its accepted cards on
        // lab-pc1.
        const auto before = std::dynamic_pointer_cast<Qsm::DomainEntry>(catalog->getEntityEntry(pcId));
        ASSERT_TRUE(before);
        for (const auto& c : refused) {
            if (c.inTopology && !inTopology)
                continue;
            SCOPED_TRACE(c.what);
            EXPECT_FALSE(way.second(withCards(c.addresses)));
            const auto after = std::dynamic_pointer_cast<Qsm::DomainEntry>(catalog->getEntityEntry(pcId));
            ASSERT_TRUE(after);
            // A refusal must leave the stored machine alone: its cards are the same as before the
            // attempt.
            EXPECT_EQ(after->netcards, before->netcards);
        }
        // An entry sent whole is a new machine beside lab-pc1: it may not have lab-pc1's address.
        const bool beside = inTopology && way.first != std::string("entity update");
        // The counterpart to the refusals: two distinct addresses must be stored, or a route that
        // refuses everything would pass. By the time the whole entry is sent, "entity update" has
        // left lab-pc1 with its first address and the one ending in 02, so the new machine uses 03
        // and 04.
        EXPECT_TRUE(way.second(withCards(beside ? QStringList{QStringLiteral("52:54:00:AA:BB:03"),
                                                              QStringLiteral("52:54:00:AA:BB:04")}
                                                : QStringList{first, QStringLiteral("52:54:00:AA:BB:02")})))
            << "two distinct cards";
    }
    // Put back as it was.
    EXPECT_TRUE(catalog->updateEntry(stored));
}

TEST_F(LiveCatalogTest, AUserSeesOnlyWhatHeMayReadAndChangesOnlyWhatHeMayChange)
{
    watch();
    const long long userId = addUser(QStringLiteral("reader"));
    const auto catalog = entityCatalog(*admin);
    const auto ids = idsByName(catalog);
    const long long readable = ids.value("debian-server");
    const long long hidden = ids.value("router");
    ASSERT_GT(readable, 0);
    ASSERT_GT(hidden, 0);

    auto acls = catalog->getACLsForCatalogItem(readable);
    const QString subject = QStringLiteral("u.%1").arg(userId);
    // The new rule is appended to the rules read just before, because setting them replaces the
    // whole list. The subject is "u." and the user's id, so user 7 is "u.7".
    acls.append(Strovex::AccessControlList{QString(), subject, {rightId("quellin.entityentry.read")}, 1});
    ASSERT_TRUE(catalog->setACLsForCatalogItem(readable, acls));
    ASSERT_TRUE(pushed(QStringLiteral("acls %1").arg(readable))) << pushes.join(", ").toStdString();
    // The push must carry the new rules themselves, not just say that something changed.
    bool listed = false;
    for (const auto& acl : lastAcls)
        listed = listed || acl.subject == subject;
    EXPECT_TRUE(listed);

    Client reader(*server, QStringLiteral("reader"), password(QStringLiteral("reader")));
    const auto seen = entityCatalog(reader);
    // An exact match: the reader's list holds the one entry granted and nothing else of the sample
    // catalog.
    EXPECT_EQ(seen->getEntries(), Strovex::LongList{readable});
    EXPECT_EQ(seen->getEntriesUUIDs().size(), 1);
    // A hidden entry looks just like one that doesn't exist: null by id and by UUID, left out of a
    // batch (two ids asked, one record returned), and no rights listed.
    EXPECT_EQ(seen->getEntityEntry(hidden), nullptr);
    EXPECT_EQ(seen->getEntryByUuid(catalog->getEntityEntry(hidden)->uuid), nullptr);
    EXPECT_EQ(seen->getEntityEntriesAndACLs({readable, hidden}).size(), 1);
    EXPECT_TRUE(seen->getACLsForCatalogItem(hidden).isEmpty());
    EXPECT_TRUE(seen->getFolders(0).isEmpty());

    // Reading is not changing.
    auto entry = seen->getEntityEntry(readable);
    ASSERT_TRUE(entry);
    entry->shortName = QStringLiteral("taken over");
    // A try block instead of EXPECT_THROW, because the text of the refusal is checked as well: it
    // names the right that is missing.
    try {
        seen->updateEntry(entry);
        ADD_FAILURE() << "updateEntry without the right";
    } catch (const Qsm::RightError& e) {
        EXPECT_EQ(e.reason, QStringLiteral("Permission denied: quellin.entityentry.updateentry"));
    }
    // Refusals take different forms: update and setting rights throw RightError, delete returns
    // false and add returns 0. Code that calls these has to handle each in its own way.
    EXPECT_FALSE(seen->deleteEntry(readable));
    EXPECT_EQ(seen->addEntry(std::make_shared<Qsm::DiodeEntry>()), 0);
    EXPECT_THROW(seen->setACLsForCatalogItem(readable, {}), Qsm::RightError);
    // Read through the administrator, so it shows what the catalog really holds after the refused
    // attempts.
    EXPECT_EQ(catalog->getEntityEntry(readable)->shortName, QStringLiteral("debian-server"));

    // A top-level folder needs the catalog's creation right: it has no parent to grant one.
    auto top = std::make_shared<Qsm::Folder>();
    top->shortName = QStringLiteral("reader's own");
    EXPECT_EQ(seen->addFolder(top), 0);
    // The right is granted on every target only for this one step and withdrawn straight after, so
    // that the final check sees a reader with no rights left. The administrator then deletes the
    // folder.
    ASSERT_TRUE(admin->aclManager()->setACL(Strovex::anyTarget, subject, {rightId(RIGHT_ENTITY_CREATE)}, 1));
    const long long made = seen->addFolder(top);
    EXPECT_GT(made, 0);
    ASSERT_TRUE(admin->aclManager()->removeACL(Strovex::anyTarget, subject));
    EXPECT_TRUE(catalog->deleteFolder(made));

    // Taking the right away hides the entry again.
    Strovex::ACLList without;
    for (const auto& acl : catalog->getACLsForCatalogItem(readable))
        if (acl.subject != subject)
            without.append(acl);
    ASSERT_TRUE(catalog->setACLsForCatalogItem(readable, without));
    // The reader's session opened earlier is used again: withdrawing a right takes effect without
    // a new login.
    EXPECT_TRUE(seen->getEntries().isEmpty());
}

// ---- Live: an entry's disk images travel through transfers handed out like every other
// stand-in object, so the call log and fault injection see them.

class LiveDiskTransferTest : public ::testing::Test
{
protected:
    // One server is started for all tests of the suite, since starting it is the slow part. The
    // pointer is static because gtest calls this function without a test object.
    static void SetUpTestSuite()
    {
        live = new FilesTest::LiveFiles;
        QString error;
        ASSERT_TRUE(live->start(&error)) << error.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete live;
        live = nullptr;
    }

    // Repeats the check before each test, so that if the start failed, or the server has died
    // since, a test stops here instead of calling into a dead server.
    void SetUp() override { ASSERT_TRUE(live && live->server && live->server->isRunning() && local.isValid()); }

    // Runs one transfer to its end; the client's failures, if any.
    QStringList transfer(const std::shared_ptr<Strovex::FileTransferPrx>& prx, const QString& file, bool upload)
    {
        auto client = live->transferClient(prx);
        // Attached before the transfer starts, so that no signal of a quick end or failure is
        // missed.
        FilesTest::Outcome outcome(client.get());
        if (upload)
            client->startUpload(file, false);
        else
            client->start(file, false);
        // A transfer that never ends is reported as a failure text of its own, so comparing with
        // an empty list fails instead of taking silence for success.
        if (!waitFor([&] { return outcome.ended(); }, 30000))
            return {QStringLiteral("no end")};
        return outcome.failureList();
    }

    // Every transfer call of `operation` since `since` went to `name`, and there was one.
    void expectLogged(const std::string& operation, long long since, const std::string& name)
    {
        const auto calls = live->transferCalls(operation, since);
        // Without this the loop below would pass when no call was logged at all.
        EXPECT_FALSE(calls.empty()) << operation;
        for (const auto& call : calls)
            EXPECT_EQ(call.objectName, name) << operation;
    }

    QTemporaryDir local;
    static FilesTest::LiveFiles* live;
};

FilesTest::LiveFiles* LiveDiskTransferTest::live = nullptr;

TEST_F(LiveDiskTransferTest, ADiskDownloadAndANewEntrysUploadAreInTheCallLog)
{
    const auto catalog = live->master->getEntityCatalog()->ice_context(live->admin->context());
    std::shared_ptr<Qsm::DomainEntry> seeded;
    for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries())) {
        const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(record.entry);
        if (domain && domain->shortName == QStringLiteral("debian-server"))
            seeded = domain;
    }
    ASSERT_TRUE(seeded && !seeded->disks.isEmpty());

    // Marks the place in the call log, so that only calls made from here on are looked at.
    long long since = live->lastSeq();
    const auto download = catalog->downloadDisk(seeded->id, seeded->disks.first());
    ASSERT_TRUE(download);
    const Ice::Identity downloadId = download->ice_getIdentity();
    EXPECT_EQ(downloadId.category, "standin");
    // rfind with position 0 can match only at the very start, so this is a test for the prefix
    // "transfer-".
    ASSERT_EQ(downloadId.name.rfind("transfer-", 0), 0u) << downloadId.name;
    EXPECT_EQ(transfer(download, local.filePath("disk"), false), QStringList());
    const QString image = live->filePath("disks", QFileInfo(seeded->disks.first().source).fileName());
    // Makes the next comparison mean something: two files that are both empty would be equal as
    // well.
    EXPECT_FALSE(FilesTest::contentOf(image).isEmpty());
    EXPECT_EQ(FilesTest::contentOf(local.filePath("disk")), FilesTest::contentOf(image));
    expectLogged("readChunk", since, downloadId.name);
    // Polled, because the client may report its end before the closing call shows in the log.
    EXPECT_TRUE(waitFor([&] { return !live->transferCalls("finishTransfer", since).empty(); }, waitMs));

    auto made = std::make_shared<Qsm::DomainEntry>();
    made->shortName = QStringLiteral("uploaded");
    made->type = QStringLiteral("kvm");
    made->memory = 1048576;
    Qsm::Disk disk;
    disk.target = QStringLiteral("vda");
    // The type "upload" asks for a transfer to send the image through; the wizard's "file" disks
    // in the last test get none.
    disk.type = QStringLiteral("upload");
    disk.format = QStringLiteral("qcow2");
    disk.source = QStringLiteral("/home/someone/uploaded.qcow2");
    made->disks = {disk};
    // 3145745 bytes: 17 more than three MiB, so the length is no round number and a tail cut off
    // the end would show in the final comparison.
    const QByteArray content(3 * 1024 * 1024 + 17, 'u');
    ASSERT_TRUE(FilesTest::writeFile(local.filePath("upload.qcow2"), content));
    since = live->lastSeq();
    const auto maker = Ice::uncheckedCast<Qsm::MasterPrx>(live->admin->master())
                           ->getEntryMaker()
                           ->ice_context(live->admin->context());
    const auto uploads = maker->createEntry(made);
    ASSERT_EQ(uploads.size(), 1);
    const Ice::Identity uploadId = uploads.first()->ice_getIdentity();
    ASSERT_EQ(uploadId.name.rfind("transfer-", 0), 0u) << uploadId.name;
    // Each transfer has an identity of its own, so the log can tell the upload's calls from the
    // download's.
    EXPECT_NE(uploadId, downloadId);
    EXPECT_EQ(transfer(uploads.first(), local.filePath("upload.qcow2"), true), QStringList());
    expectLogged("writeFile", since, uploadId.name);

    std::shared_ptr<Qsm::DomainEntry> stored;
    for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries())) {
        if (record.entry->shortName == QStringLiteral("uploaded"))
            stored = std::dynamic_pointer_cast<Qsm::DomainEntry>(record.entry);
    }
    ASSERT_TRUE(stored && stored->disks.size() == 1);
    // The stored source names a file in the server's disk folder and no longer the path on the
    // client's side; the bytes there must be those uploaded.
    EXPECT_EQ(FilesTest::contentOf(live->filePath("disks", stored->disks.first().source)), content);
}

} // namespace

namespace {

// A disk as the creation wizard sends it: a file disk with no image yet, its size in
// gigabytes.
TEST_F(LiveDiskTransferTest, AWizardsNewDiskGetsAnImageOfTheGigabytesAsked)
{
    const auto catalog = live->master->getEntityCatalog()->ice_context(live->admin->context());
    const auto maker = Ice::uncheckedCast<Qsm::MasterPrx>(live->admin->master())
                           ->getEntryMaker()
                           ->ice_context(live->admin->context());
    // Sends a machine with a single new disk to the entry maker and returns the transfers it
    // answers with. Here `size` counts gigabytes, whereas in the stored entry it is the image
    // file's bytes.
    const auto make = [&](const QString& name, long long gigabytes) {
        auto made = sampleDomain(name);
        Qsm::Disk disk;
        disk.type = QStringLiteral("file");
        disk.device = QStringLiteral("disk");
        disk.source = QStringLiteral("default_disk");
        disk.target = QStringLiteral("sda");
        disk.bus = QStringLiteral("sata");
        disk.driverName = QStringLiteral("qemu");
        disk.format = QStringLiteral("qcow2");
        disk.size = gigabytes;
        made->disks = {disk};
        return maker->createEntry(made);
    };
    // Null when no entry has the name, which the end of the test uses to show that a refused
    // request stored nothing.
    const auto stored = [&](const QString& name) {
        std::shared_ptr<Qsm::DomainEntry> found;
        for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries())) {
            if (record.entry->shortName == name)
                found = std::dynamic_pointer_cast<Qsm::DomainEntry>(record.entry);
        }
        return found;
    };
    EXPECT_TRUE(make(QStringLiteral("wizard-a"), 10).empty()) << "nothing to upload";
    EXPECT_TRUE(make(QStringLiteral("wizard-b"), 3).empty());
    const auto a = stored(QStringLiteral("wizard-a"));
    const auto b = stored(QStringLiteral("wizard-b"));
    ASSERT_TRUE(a && a->disks.size() == 1 && b && b->disks.size() == 1);
    // Both requests named the same source, "default_disk", yet they must not end up sharing one
    // image file.
    EXPECT_NE(a->disks.first().source, b->disks.first().source) << "each entry its own image";
    const long long gib = 1024LL * 1024 * 1024;
    for (const auto& [entry, gigabytes] : {std::pair{a, 10LL}, std::pair{b, 3LL}}) {
        const Qsm::Disk& disk = entry->disks.first();
        SCOPED_TRACE(disk.source.toStdString());
        const QString image = live->filePath("disks", disk.source);
        ASSERT_TRUE(QFileInfo::exists(image)) << "the image is made";
        // The size asked for becomes the virtual size in bytes: 10 gives 10 * 1073741824 =
        // 10737418240.
        EXPECT_EQ(disk.virtualSize, gigabytes * gib);
        EXPECT_EQ(disk.size, QFileInfo(image).size()) << "the image's bytes, not the gigabytes asked";
        EXPECT_GT(disk.size, 0);
        EXPECT_LT(disk.size, gib) << "a new image holds no data";
        EXPECT_EQ(disk.type, QStringLiteral("file"));
        // A second opinion from qemu-img on the file's format and size, taken only where the tool
        // is installed; the other checks don't depend on it.
        if (!QStandardPaths::findExecutable(QStringLiteral("qemu-img")).isEmpty()) {
            QProcess info;
            info.start(QStringLiteral("qemu-img"), {QStringLiteral("info"), QStringLiteral("--output=json"), image});
            ASSERT_TRUE(info.waitForFinished(30000));
            const QJsonObject read = QJsonDocument::fromJson(info.readAllStandardOutput()).object();
            EXPECT_EQ(read.value(QStringLiteral("format")).toString(), QStringLiteral("qcow2"));
            // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53, far
            // above the sizes used here.
            EXPECT_EQ(qint64(read.value(QStringLiteral("virtual-size")).toDouble()), gigabytes * gib);
        }
    }
    // No size, or an absurd one: refused, and no entry or image is left behind.
    EXPECT_THROW(make(QStringLiteral("wizard-c"), 0), Qsm::QsmError);
    // 2^40 gigabytes would be 2^70 bytes, more than a 64-bit integer can hold, so the request has
    // to be refused and not wrapped round to some smaller size.
    EXPECT_THROW(make(QStringLiteral("wizard-d"), 1LL << 40), Qsm::QsmError);
    EXPECT_FALSE(stored(QStringLiteral("wizard-c")) || stored(QStringLiteral("wizard-d")));
}

} // namespace
