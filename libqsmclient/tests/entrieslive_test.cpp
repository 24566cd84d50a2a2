// The catalog entries against the live stand-in behind the real router: the status
// updater over the topology manager and the entity information, the factory's lock
// state from the session's entity catalog, properties replies, and the topology-entry
// scans over the seeded entries.

#include "libqsmclient/tests/livedomainsuite.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/entityentryfactory.h"
#include "libqsmclient/entry/entityentryinfoupdater.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/entry/wifiapentry.h"
#include "testsupport/messagecapture.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/switchentryproperties.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/sync.h"

#include <Ice/Ice.h>

#include <QPointer>

using namespace SessionTest;
using QsmClient::Session;
using StandinControl::FaultKind;
using TestSupport::waitFor;
using S = Qsm::Status;

namespace QsmClient {

// The master's lock pushes without the master, as the catalog's friend.
class CatalogLocksTest
{
public:
    static void locked(Catalog& catalog, qlonglong entryId, Qsm::LockType type)
    {
        catalog._entryLockedSlot(entryId, type);
    }
    static void unlocked(Catalog& catalog, qlonglong entryId) { catalog._entryUnlockedSlot(entryId); }
};

} // namespace QsmClient

namespace {

class EntriesLiveTest : public LiveDomainSuite<EntriesLiveTest>
{
protected:
    // "Small lab"'s first domain, once the session follows it.
    bool loadDomain() { return LiveDomainSuite::loadDomain() && followedBySession(); }

    QsmClient::TopologyManagerHandle handle() const
    {
        return QsmClient::TopologyManagerHandle(topologyManager, Session::instance()->adapter());
    }

    // Waits for at least the given count, as other followers of the same entity information may
    // add theirs. Callers pass the count read beforehand plus what they expect.
    bool subscribed(int count) const
    {
        return waitFor([&] { return live->control()->subscriptions(infoName) >= count; });
    }

    bool logged(long long since, const std::string& object, const std::string& operation) const
    {
        return waitFor([&] {
            for (const auto& call : live->calls(since)) {
                if (call.objectName == object && call.operation == operation)
                    return true;
            }
            return false;
        });
    }

    // One full round trip through the router after everything sent before it: replies
    // to earlier calls have been handled by the time it returns true.
    bool roundTrip() const
    {
        // Both callbacks set the flag, so an error reply also counts: what matters is that an
        // answer came back, and topology id 0 need not exist.
        bool done = false;
        topologyManager->getTopologyUsersAsync(
            0, [&done](QList<long long>) { done = true; }, [&done](std::exception_ptr) { done = true; });
        return waitFor([&] { return done; });
    }
};

// An entry with an installed updater, and the statuses it announced.
struct Followed
{
    QsmClient::EntityEntry* entry = nullptr;
    QList<S> applied;
};

Followed follow(const std::shared_ptr<Qsm::EntityEntry>& slice, const QsmClient::TopologyManagerHandle& manager,
                QObject* owner)
{
    Followed f;
    f.entry = QsmClient::EntryFactory::createEntityEntry(slice, owner);
    // The updater is a child of the entry, so deleting the entry deletes it too, and a test can
    // find it with findChild.
    auto* updater = new QsmClient::EntityEntryInfoUpdater(f.entry, manager, f.entry);
    // Connected before the updater is installed, so statuses it announces from then on are
    // recorded. The id in the signal must be the entry's own.
    QObject::connect(updater, &QsmClient::EntityEntryInfoUpdater::statusChanged, owner,
                     [entry = f.entry, applied = &f.applied](qlonglong id) {
                         EXPECT_EQ(id, entry->getID());
                         *applied << entry->getEntityStatus();
                     });
    f.entry->setInfoUpdater(updater);
    return f;
}

// One request for both signals: the master stores them together, so no push meets the
// information half followed.
TEST_F(EntriesLiveTest, TheSessionFollowsAnEntitysInformationInOneRequest)
{
    const long long since = live->lastSeq();
    ASSERT_TRUE(loadDomain());
    std::vector<std::string> requests;
    for (const auto& call : live->calls(since)) {
        if (call.objectName == infoName && (call.operation == "connect" || call.operation == "connectSignals"))
            requests.push_back(call.operation);
    }
    EXPECT_EQ(requests, std::vector<std::string>{"connectSignals"});
}

TEST_F(EntriesLiveTest, TheReplyComesFirstThenPushesInIndexOrder)
{
    ASSERT_TRUE(loadDomain());
    QObject owner;
    const int before = live->control()->subscriptions(infoName);
    Followed f = follow(domainEntry, handle(), &owner);
    ASSERT_TRUE(waitFor([&] { return f.applied.size() == 1; }));
    const S first = f.applied.first();
    EXPECT_TRUE(f.entry->isUsedAsEntity());
    ASSERT_TRUE(subscribed(before + 1));

    pushStatus(S::Started, 5);
    ASSERT_TRUE(waitFor([&] { return f.applied.size() == 2; }));
    EXPECT_EQ(f.entry->getEntityStatus(), S::Started);

    // Indexes 3 and 5 again are stale; 6 is new. Pushes arrive in order.
    pushStatus(S::Stopped, 3);
    pushStatus(S::Paused, 5);
    pushStatus(S::Suspended, 6);
    // As pushes keep their order, a third announcement holding Suspended means that the stale 3
    // and 5 were already handled and dropped.
    ASSERT_TRUE(waitFor([&] { return f.applied.size() == 3; }));
    EXPECT_EQ(f.applied, (QList<S>{first, S::Started, S::Suspended}));
    EXPECT_EQ(f.entry->getEntityStatus(), S::Suspended);

    // The same status again, with a new index, is announced again.
    pushStatus(S::Suspended, 7);
    ASSERT_TRUE(waitFor([&] { return f.applied.size() == 4; }));

    f.entry->setInfoUpdater(nullptr);
    EXPECT_FALSE(f.entry->isUsedAsEntity());
    // The count falls back to where it was before the updater, so the session's own subscription
    // is left in place.
    EXPECT_TRUE(waitFor([&] { return live->control()->subscriptions(infoName) == before; }))
        << "the removed updater lets its subscription go";
}

TEST_F(EntriesLiveTest, APushBeforeTheReplyWinsAndIndexesUpToZeroNeverApply)
{
    ASSERT_TRUE(loadDomain());
    // The status reply is held back until releaseDropped, so the updater is subscribed while still
    // without a first status.
    live->addFault(infoName, "getStatus", FaultKind::Drop);
    QObject owner;
    const int before = live->control()->subscriptions(infoName);
    Followed f = follow(domainEntry, handle(), &owner);
    ASSERT_TRUE(subscribed(before + 1));

    // The acceptable push goes last: once Started shows up as the single status, indexes 0 and -4
    // have been passed over. This differs from the EntityInfo mirror, which takes index 0 as its
    // first.
    pushStatus(S::Stopped, 0);
    pushStatus(S::Busy, -4);
    pushStatus(S::Started, 5);
    ASSERT_TRUE(waitFor([&] { return f.applied.size() == 1; }));
    EXPECT_EQ(f.applied, QList<S>{S::Started});

    live->control()->releaseDropped();
    // The released reply must have been handled before the unchanged list means anything. The
    // second trip also covers a request that handling the first reply may have started.
    ASSERT_TRUE(roundTrip());
    ASSERT_TRUE(roundTrip());
    EXPECT_EQ(f.applied, QList<S>{S::Started}) << "the late reply yields to the applied push";
    EXPECT_EQ(f.entry->getEntityStatus(), S::Started);
}

// One point at which a request can be in flight while its updater is removed: asking the topology
// manager for the entity information, or asking that information for the status.
struct Pending
{
    const char* name;
    bool atEntityInfo; // else at the status request
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failing
// case would show the raw bytes of the struct.
void PrintTo(const Pending& pending, std::ostream* os) { *os << pending.name; }

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class EntriesLiveMidRequestTest
    : public EntriesLiveTest
    , public ::testing::WithParamInterface<Pending>
{};

TEST_P(EntriesLiveMidRequestTest, RemovingTheUpdaterMidRequestIsSafe)
{
    ASSERT_TRUE(loadDomain());
    // EntityInformation gives topologyManager with getEntityInfo, the first request; Status gives
    // the information object with getStatus, the request after it.
    const std::string object = GetParam().atEntityInfo ? "topologyManager" : infoName;
    const std::string operation = GetParam().atEntityInfo ? "getEntityInfo" : "getStatus";
    const long long since = live->lastSeq();
    live->addFault(object, operation, FaultKind::Drop);
    QObject owner;
    Followed f = follow(domainEntry, handle(), &owner);
    QPointer<QObject> updater(f.entry->findChild<QsmClient::EntityEntryInfoUpdater*>());
    ASSERT_TRUE(updater);
    // Removing the updater earlier could happen before the request is out, and then there would be
    // no pending reply to test.
    ASSERT_TRUE(logged(since, object, operation));

    // A status set by hand while the reply is pending. Removing the updater must still leave the
    // entry not used as an entity.
    f.entry->setEntityStatus(S::Busy);
    f.entry->setInfoUpdater(nullptr);
    // No event loop turn lies between the two lines, so the old updater is expected to be deleted
    // at once, not later.
    EXPECT_FALSE(updater);
    live->control()->releaseDropped();
    ASSERT_TRUE(roundTrip());
    ASSERT_TRUE(roundTrip());
    EXPECT_TRUE(f.applied.isEmpty());
    EXPECT_FALSE(f.entry->isUsedAsEntity());

    // And with the entry itself gone.
    const long long again = live->lastSeq();
    live->addFault(object, operation, FaultKind::Drop);
    Followed g = follow(domainEntry, handle(), &owner);
    ASSERT_TRUE(logged(again, object, operation));
    // Deletes the updater as the entry's child, and QObject takes the entry out of the owner's
    // children, so the owner does not delete it again. The held reply then returns to neither.
    delete g.entry;
    live->control()->releaseDropped();
    ASSERT_TRUE(roundTrip());
    ASSERT_TRUE(roundTrip());
}

INSTANTIATE_TEST_SUITE_P(Requests, EntriesLiveMidRequestTest,
                         ::testing::Values(Pending{"EntityInformation", true}, Pending{"Status", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntriesLiveTest, AnEntryWithoutEntityStaysIdle)
{
    auto slice = std::make_shared<Qsm::DomainEntry>();
    slice->id = (1LL << 40) + 99; // no entity is made from it
    const long long since = live->lastSeq();
    QObject owner;
    Followed f = follow(slice, handle(), &owner);
    // The updater does ask for the entity. The round trip that follows makes sure the answer was
    // handled before its absence of effect is checked.
    ASSERT_TRUE(logged(since, "topologyManager", "getEntityInfo"));
    ASSERT_TRUE(roundTrip());
    EXPECT_TRUE(f.applied.isEmpty());
    EXPECT_FALSE(f.entry->isUsedAsEntity());
    // Without entity information there is nothing to ask a status from, so the chain must stop
    // after the first request.
    for (const auto& call : live->calls(since))
        EXPECT_NE(call.operation, "getStatus");
}

TEST_F(EntriesLiveTest, TheFactoryCopiesTheCatalogsLockState)
{
    QsmClient::EntityEntryCatalog* catalog = Session::instance()->entityEntryCatalog();
    ASSERT_TRUE(catalog);
    // This is 1099511627777; cut to 32 bits it would become 1, so the lookups also need full
    // 64-bit ids.
    const long long lockedId = (1LL << 40) + 1;
    QsmClient::CatalogLocksTest::locked(*catalog, lockedId, Qsm::LockType::Exporting);
    QsmClient::CatalogLocksTest::locked(*catalog, lockedId + 1, Qsm::LockType::Locked);
    // A push of NotLocked must clear the earlier lock, not be stored as one more lock.
    QsmClient::CatalogLocksTest::locked(*catalog, lockedId + 1, Qsm::LockType::NotLocked);

    QObject owner;
    auto lockedSlice = std::make_shared<Qsm::SwitchEntry>();
    lockedSlice->id = lockedId;
    auto* locked = QsmClient::EntryFactory::createEntityEntry(lockedSlice, &owner);
    EXPECT_TRUE(locked->isLocked());
    EXPECT_EQ(locked->lockType(), Qsm::LockType::Exporting);

    // The first id was locked and then released, the second was never mentioned to the catalog;
    // both must come out the same.
    for (long long id : {lockedId + 1, lockedId + 2}) {
        auto slice = std::make_shared<Qsm::SwitchEntry>();
        slice->id = id;
        auto* entry = QsmClient::EntryFactory::createEntityEntry(slice, &owner);
        EXPECT_FALSE(entry->isLocked()) << id;
        EXPECT_EQ(entry->lockType(), Qsm::LockType::NotLocked) << id;
    }
    QsmClient::CatalogLocksTest::unlocked(*catalog, lockedId);
    EXPECT_FALSE(catalog->isEntryLocked(lockedId));
    EXPECT_EQ(catalog->lockType(lockedId), Qsm::LockType::NotLocked);
}

// Asks the catalog for its ids, then for the entries behind them, and returns the first whose
// short name matches. Records without an entry are skipped, and null is returned when nothing
// matches, so callers assert the result.
std::shared_ptr<Qsm::EntityEntry> seededEntry(const std::shared_ptr<Qsm::MasterPrx>& master, const QString& name)
{
    const auto catalog = sync(master->getEntityCatalogAsync());
    for (const auto& record : sync(catalog->getEntityEntriesAndACLsAsync(sync(catalog->getEntriesAsync())))) {
        if (record.entry && record.entry->shortName == name)
            return record.entry;
    }
    return nullptr;
}

TEST_F(EntriesLiveTest, PropertiesRepliesReachOnlyLiveEntries)
{
    const auto slice = seededEntry(master, QStringLiteral("core-switch"));
    ASSERT_TRUE(slice);
    QObject owner;
    auto* entry = qobject_cast<QsmClient::SwitchEntry*>(QsmClient::EntryFactory::createEntityEntry(slice, &owner));
    ASSERT_TRUE(entry);
    entry->refreshProperties();
    ASSERT_TRUE(waitFor([&] { return entry->switchEntryProperties() != nullptr; }));
    EXPECT_FALSE(entry->supportedImplementation().isEmpty());

    // A reply that arrives after its entry is gone touches nothing.
    const long long since = live->lastSeq();
    live->addFault("entryProperties", "getProperties", FaultKind::Drop);
    QPointer<QsmClient::SwitchEntry> gone(
        qobject_cast<QsmClient::SwitchEntry*>(QsmClient::EntryFactory::createEntityEntry(slice, &owner)));
    gone->refreshProperties();
    ASSERT_TRUE(logged(since, "entryProperties", "getProperties"));
    delete gone.data();
    live->control()->releaseDropped();
    auto* after = qobject_cast<QsmClient::SwitchEntry*>(QsmClient::EntryFactory::createEntityEntry(slice, &owner));
    after->refreshProperties();
    ASSERT_TRUE(waitFor([&] { return after->switchEntryProperties() != nullptr; }));
}

TEST_F(EntriesLiveTest, TheWifiPassphraseIsNeverLogged)
{
    MessageCapture capture;
    const auto slice = seededEntry(master, QStringLiteral("office-ap"));
    ASSERT_TRUE(slice);
    QObject owner;
    auto* entry = qobject_cast<QsmClient::WifiAPEntry*>(QsmClient::EntryFactory::createEntityEntry(slice, &owner));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getPassword(), QStringLiteral("office-wifi-key"));
    entry->refreshProperties();
    ASSERT_TRUE(waitFor([&] { return entry->entryProperties() != nullptr; }));
    auto* copy = qobject_cast<QsmClient::WifiAPEntry*>(entry->duplicateCatalogItem(&owner));
    // Both outcomes are exercised with the secret in play: 18 characters are accepted, the 5 of
    // the next call are refused.
    EXPECT_EQ(copy->validatePassword(QStringLiteral("another-secret-key"), false), QsmClient::Changed);
    EXPECT_EQ(copy->validatePassword(QStringLiteral("short"), false), QsmClient::Invalid);
    // The copy now holds the longer passphrase while its type changes and the defaults are set, so
    // messages from those steps are searched as well.
    copy->validateAuthentificationType(QStringLiteral("WEP"));
    copy->initDefault();
    for (const CapturedMessage& message : capture.messages()) {
        EXPECT_FALSE(message.text.contains(QStringLiteral("office-wifi-key"))) << message.text.toStdString();
        EXPECT_FALSE(message.text.contains(QStringLiteral("another-secret-key"))) << message.text.toStdString();
    }
}

TEST_F(EntriesLiveTest, TopologyEntryScansHoldOnTheSeededTopology)
{
    const long long id = topologyEntryId(QStringLiteral("Small lab"));
    ASSERT_NE(id, 0);
    const auto slice = sync(sync(master->getTopologyCatalogAsync())->getTopologyEntryAsync(id));
    ASSERT_TRUE(slice);
    ASSERT_FALSE(slice->entityEntries.isEmpty());
    QsmClient::TopologyEntry entry(slice, QPixmap(), nullptr);
    EXPECT_TRUE(entry.getIsPersistent());

    std::shared_ptr<Qsm::DomainEntry> domain;
    for (const auto& entity : slice->entityEntries) {
        EXPECT_TRUE(entry.usesEntityEntry(entity->id)) << entity->id;
        if (!domain)
            domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entity);
    }
    EXPECT_FALSE(entry.usesEntityEntry(-5));
    ASSERT_TRUE(domain) << "Small lab holds a machine";
    EXPECT_TRUE(entry.hasMutableNetcard()) << "the seeded cards are not immutable";
    EXPECT_FALSE(entry.containsLinkedCloneParent()) << "nothing is seeded as a linked clone";

    // A single mutable card makes the scan answer true, so the cards of every machine are marked,
    // not just those of the one domain. The loop needs a reference, as a copy would leave the
    // slice unchanged.
    for (const auto& entity : slice->entityEntries) {
        if (auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entity)) {
            for (auto& card : machine->netcards)
                card.immutable = true;
        }
    }
    // The entry was built before the change, so the scan reads the shared slice anew instead of a
    // result kept from earlier.
    EXPECT_FALSE(entry.hasMutableNetcard());
    domain->diffUuids = {QUuid::createUuid()};
    EXPECT_TRUE(entry.containsLinkedCloneParent());

    // A newer version of one of its entries replaces the one the topology holds.
    auto newer = std::dynamic_pointer_cast<Qsm::DomainEntry>(domain->ice_clone());
    QsmClient::EntityEntry* client = QsmClient::EntryFactory::createEntityEntry(newer, &entry);
    entry.updateEntityEntry(client);
    // Compares pointers, not contents: the topology must hold the new instance itself.
    bool replaced = false;
    for (const auto& entity : slice->entityEntries)
        replaced = replaced || entity == newer;
    EXPECT_TRUE(replaced);
}

} // namespace
