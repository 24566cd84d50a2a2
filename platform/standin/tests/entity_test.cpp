// The entity area of the stand-in in-process: its servants on a loopback adapter, a
// client communicator subscribed to their pushes as the client library is. Status
// machine, plugs, snapshots, captures (read back by tshark), memory dumps, display
// records, peers and the EntityInfo object.
#include "platform/standin/entity/entitycore.h"
#include "platform/standin/entity/pcapwriter.h"
#include "platform/standin/entity/qemuconsoles.h"
#include "platform/standin/tests/entitytestsupport.h"
#include "platform/standin/tests/standinlive.h"
#include "testsupport/liveclient.h"
#include "testsupport/messagecapture.h"

#include "common/helpers/rightslist.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/captureProxies.h"
#include "common/slice/entities/domain.h"
#include "common/slice/entities/domainProxies.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/entityinfoProxies.h"
#include "common/slice/entities/hybridnetcard.h"
#include "common/slice/entities/hybridnetcardProxies.h"
#include "common/slice/entities/memorydump.h"
#include "common/slice/entities/wifiap.h"
#include "common/slice/entities/wifiapProxies.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"
#include "strovex/transfer/filetransferclient.h"
#include "testsupport/requiredtool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace Standin;
using EntityTest::Fixture;

namespace {

using TestSupport::waitFor;

// The answer of an asynchronous call, with the event loop running meanwhile (the
// stand-in's timers run in this thread).
template<class T>
T await(std::future<T> future)
{
    // A zero wait only polls, so the predicate hands control back to the event loop between looks.
    // By the time get() runs the future is ready; it returns the value or rethrows what the
    // servant threw, which is how an EntityError reaches the EXPECT_THROW around define().
    const bool ready = waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(ready);
    return future.get();
}

// Goes through the asynchronous call because define is answered when the transition ends, and the
// timer that ends it runs in this thread. A blocking define here would hold up the very timer it
// waits for. start(), stop() and the like answer at once, with the entity Busy, so the tests call
// them directly.
bool define(const std::shared_ptr<Qsm::EntityPrx>& prx, const QString& node = QStringLiteral("node1"))
{
    return await(prx->defineAsync(node));
}

// The common test machine: a domain entry with two network cards, which become the plugs 0 and 1
// that later tests count on. With acpi false an orderly shutdown is refused; with records true a
// run leaves a display record. The short name carries the id, so it differs between entries and
// can identify a process.
std::shared_ptr<Qsm::DomainEntry> domainEntry(long long id, bool acpi = true, bool records = false)
{
    auto entry = std::make_shared<Qsm::DomainEntry>();
    entry->id = id;
    entry->shortName = QStringLiteral("pc%1").arg(id);
    entry->longName = QStringLiteral("Workstation %1").arg(id);
    entry->type = QStringLiteral("kvm");
    entry->memory = 1024 * 1024;
    entry->acpi = acpi;
    entry->displayRecordEnabled = records;
    // The map key equals the card's index, and the plug ids follow it. The pass for 1 gives eth1
    // with 02:00:00:00:00:01; the MAC pattern has room for one digit, so it holds for indices up
    // to 9.
    for (long long i = 0; i < 2; ++i) {
        Qsm::Netcard card;
        card.index = i;
        card.name = QStringLiteral("eth%1").arg(i);
        card.macAddress = QStringLiteral("02:00:00:00:00:0%1").arg(i);
        entry->netcards.insert(i, card);
    }
    return entry;
}

// What the client sees of one entity: the pushes of its Qt proxy, in arrival order.
struct Watcher
{
    // Each status with the index pushed beside it; the tests compare the indices to prove the
    // order of the changes.
    QList<QPair<Qsm::Status, long long>> statuses;
    int allowedChanges = 0;
    QList<long long> used, released;
    QList<int> captureUsed, captureReleased, captureDeleted;
    QList<Strovex::IntList> capturable;
    QStringList snapshotsCurrent, snapshotsDeleted;
    int entryChanges = 0;
    QList<long long> dumpsAdded, dumpsChanged, dumpsDeleted, recordsAdded, recordsDeleted;
    QStringList joined, left;
    // Receiver of the connections that write into this struct. It is the last member and so the
    // first destroyed, which cuts the connections while the lists they fill still exist.
    QObject context;
};

// Runs entity servants inside the test process and talks to them through client proxies. A test
// makes a servant with make(), gets a typed proxy with client(), collects pushes with watch(), and
// lets the servant's timers advance by calling waitFor(), which runs the event loop. Between such
// waits no timer of this thread fires, so an intermediate state such as Busy can be read without a
// race.
class EntityAreaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Short times in milliseconds, so that a walk through many transitions stays quick. They
        // are set before the fixture and the first entity are made, so no servant of the test
        // starts out with other values.
        EntityTimings t;
        t.transitionMs = 30;
        t.captureTickMs = 20;
        t.packetsPerTick = 4;
        t.dumpMs = 40;
        t.peersMs = 20;
        t.streamGraceMs = 100;
        setEntityTimings(t);
        fixture = std::make_unique<Fixture>();
    }

    void TearDown() override
    {
        // Some tests release a handle themselves and it is released here again, so release() has
        // to bear a second call.
        for (auto& handle : handles)
            handle->release();
        handles.clear();
        // The subscriptions were made on the fixture's client adapter, so they go before the
        // fixture does. The watchers stay until the test object is destroyed; no signal can then
        // reach a watcher that is already gone.
        entitySignals.clear();
        fixture.reset();
    }

    std::shared_ptr<EntityHandle> make(const std::shared_ptr<Qsm::EntityEntry>& entry)
    {
        // The entity gets an id of its own, apart from the id of the entry it is made from. Tests
        // that look something up must pick the right one: handle->id() for the entity, entry->id
        // for the entry.
        auto handle = createEntityServant(EntityContext{nextId(), 1, entry});
        if (handle)
            handles << handle;
        // Null when the entry is of no entity kind. Such a result is returned but not kept, since
        // TearDown calls release() on each kept handle without a check.
        return handle;
    }

    // Turns the servant's own proxy into one of the fixture's client side, so that a test's calls
    // travel as a client's do instead of going straight to the object. The caller picks the
    // interface; handles of different kinds all pass through here.
    template<class Prx>
    std::shared_ptr<Prx> client(const std::shared_ptr<EntityHandle>& handle)
    {
        return fixture->clientProxy<Prx>(handle->proxy());
    }

    // Subscribes to the entity's pushes as the client library does.
    Watcher& watch(const std::shared_ptr<EntityHandle>& handle)
    {
        // The dump and record signals belong to ProxyDomain, so the handle given to watch() must
        // be a domain's. The tests of other kinds connect their own signals.
        auto prx = client<Qsm::DomainPrx>(handle);
        // Held by shared pointer so the reference returned below stays valid: the list may move
        // its pointers when it grows, but the Watcher itself stays where it is until the test
        // object goes.
        auto w = std::make_shared<Watcher>();
        watchers << w;
        BaseQPrx<Qsm::ProxyDomain, Qsm::DomainPrx> q(prx, fixture->clientAdapter());
        auto* p = q.get();
        // Taken before the first connect, since the entity may have other subscribers by then. The
        // wait at the end looks for 16 more than this: eleven signals of ProxyEntity and five of
        // ProxyDomain. A connect added or removed below has to change that number too: if it is
        // too high the wait fails, if too low a push may be missed.
        const int before = fixture->subscriptions(handle->proxy());
        Watcher* raw = w.get();
        QObject::connect(p, &Qsm::ProxyEntity::statusChanged, &raw->context,
                         [raw](Qsm::Status s, qint64 i) { raw->statuses << qMakePair(s, (long long)i); });
        QObject::connect(p, &Qsm::ProxyEntity::allowedStatusListChanged, &raw->context,
                         [raw] { ++raw->allowedChanges; });
        QObject::connect(p, &Qsm::ProxyEntity::plugUsed, &raw->context, [raw](qint64 id) { raw->used << id; });
        QObject::connect(p, &Qsm::ProxyEntity::plugReleased, &raw->context, [raw](qint64 id) { raw->released << id; });
        QObject::connect(p, &Qsm::ProxyEntity::interfaceUsed, &raw->context, [raw](int id) { raw->captureUsed << id; });
        QObject::connect(p, &Qsm::ProxyEntity::interfaceReleased, &raw->context,
                         [raw](int id) { raw->captureReleased << id; });
        QObject::connect(p, &Qsm::ProxyEntity::captureJobDelete, &raw->context,
                         [raw](int id) { raw->captureDeleted << id; });
        QObject::connect(p, &Qsm::ProxyEntity::capturableInterfacesListChanged, &raw->context,
                         [raw](const Strovex::IntList& l) { raw->capturable << l; });
        QObject::connect(p, &Qsm::ProxyEntity::currentSnapshotChanged, &raw->context,
                         [raw](const Qsm::Snapshot& s) { raw->snapshotsCurrent << s.name; });
        QObject::connect(p, &Qsm::ProxyEntity::snapshotDeleted, &raw->context,
                         [raw](const QString& n) { raw->snapshotsDeleted << n; });
        QObject::connect(p, &Qsm::ProxyEntity::entryChanged, &raw->context, [raw] { ++raw->entryChanges; });
        QObject::connect(p, &Qsm::ProxyDomain::memoryDumpAdded, &raw->context,
                         [raw](qint64 id) { raw->dumpsAdded << id; });
        QObject::connect(p, &Qsm::ProxyDomain::memoryDumpChanged, &raw->context,
                         [raw](qint64 id) { raw->dumpsChanged << id; });
        QObject::connect(p, &Qsm::ProxyDomain::memoryDumpDeleted, &raw->context,
                         [raw](qint64 id) { raw->dumpsDeleted << id; });
        QObject::connect(p, &Qsm::ProxyDomain::displayRecordAdded, &raw->context,
                         [raw](qint64 id) { raw->recordsAdded << id; });
        QObject::connect(p, &Qsm::ProxyDomain::displayRecordDeleted, &raw->context,
                         [raw](qint64 id) { raw->recordsDeleted << id; });
        // Keeps the subscription alive after q leaves scope; the raw pointer p used in the
        // connects relies on it.
        entitySignals << q;
        // Every connect above is one-way: wait until the servant holds them all.
        EXPECT_TRUE(waitFor([&] { return fixture->subscriptions(handle->proxy()) >= before + 16; }));
        return *w;
    }

    static QList<Qsm::Status> statusesOf(const Watcher& w)
    {
        QList<Qsm::Status> out;
        for (const auto& p : w.statuses)
            out << p.first;
        return out;
    }

    // Defines and starts `prx` and waits for Started.
    void bringUp(const std::shared_ptr<Qsm::EntityPrx>& prx, const std::shared_ptr<EntityHandle>& handle)
    {
        // The entity must still be Undefined, because define answers false for one that is already
        // defined. The ASSERTs return from this helper only, which is why it is a void function.
        ASSERT_TRUE(define(prx));
        ASSERT_TRUE(prx->start());
        ASSERT_TRUE(waitFor([&] { return handle->status() == Qsm::Status::Started; }));
    }

    // Built in SetUp and not with the test object, so that the timings can be set first.
    std::unique_ptr<Fixture> fixture;
    QList<std::shared_ptr<EntityHandle>> handles;
    QList<BaseQPrx<Qsm::ProxyDomain, Qsm::DomainPrx>> entitySignals;
    QList<std::shared_ptr<Watcher>> watchers;
};

// --- Status machine

TEST_F(EntityAreaTest, DomainWalksThroughItsStatusesWithOrderedPushes)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    Watcher& w = watch(handle);
    using S = Qsm::Status;
    EXPECT_EQ(prx->getStatus(), S::Undefined);
    // The allowed list names the statuses that can be reached from the present one. An undefined
    // entity can only become Stopped, which is what define does.
    EXPECT_EQ(prx->getAllowedStatuses(), (Qsm::StatusList{S::Stopped}));
    EXPECT_FALSE(prx->isDefined());

    // define is answered only once the entity has arrived.
    EXPECT_TRUE(define(prx, QStringLiteral("node2")));
    EXPECT_EQ(prx->getStatus(), S::Stopped);
    EXPECT_EQ(prx->getNodeName(), QStringLiteral("node2"));
    EXPECT_TRUE(prx->isDefined());

    // One request, the status it must lead to, and the list of allowed statuses expected after
    // arrival. The lists are compared with their order, so the order in the table matters.
    struct Step
    {
        const char* name;
        std::function<bool()> call;
        S target;
        Qsm::StatusList allowed;
    };
    // Each step starts where the one before it ended, so they cannot be reordered freely: Stopped,
    // Started, Paused, Started, Suspended, Started, Stopped, Undefined. Started is reached in
    // three ways, by start, resume and restore, and must offer the same three statuses each time.
    const QList<Step> steps{
        {"start", [&] { return prx->start(); }, S::Started, {S::Stopped, S::Paused, S::Suspended}},
        {"suspend", [&] { return prx->suspend(); }, S::Paused, {S::Started, S::Stopped}},
        {"resume", [&] { return prx->resume(); }, S::Started, {S::Stopped, S::Paused, S::Suspended}},
        {"save", [&] { return prx->save(); }, S::Suspended, {S::Started, S::Undefined}},
        {"restore", [&] { return prx->restore(); }, S::Started, {S::Stopped, S::Paused, S::Suspended}},
        {"shutdown", [&] { return prx->shutdown(); }, S::Stopped, {S::Started, S::Undefined}},
        {"undefine", [&] { return prx->undefine(); }, S::Undefined, {S::Stopped}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.call());
        // Reading Busy here is no race: the timer that ends the transition runs in this thread and
        // cannot fire before the waitFor below runs the event loop. The empty list and the refused
        // stop() are read in the same window.
        EXPECT_EQ(prx->getStatus(), S::Busy);
        EXPECT_TRUE(prx->getAllowedStatuses().isEmpty());
        // A second request while Busy is refused.
        EXPECT_FALSE(prx->stop());
        ASSERT_TRUE(waitFor([&] { return prx->getStatus() == step.target; }));
        EXPECT_EQ(prx->getAllowedStatuses(), step.allowed);
    }
    // undefine takes the entity off its node, so the name given to define is gone as well.
    EXPECT_TRUE(prx->getNodeName().isEmpty());

    // Every change came as Busy then the target, with growing indices.
    ASSERT_TRUE(waitFor([&] { return w.statuses.size() == 16; })) << w.statuses.size();
    // The first pair comes from define, before the steps. With two statuses for each of the seven
    // steps that makes 2 + 14 = 16, the number waited for above.
    QList<S> expected{S::Busy, S::Stopped};
    for (const Step& step : steps)
        expected << S::Busy << step.target;
    EXPECT_EQ(statusesOf(w), expected);
    // Strictly growing: a repeated index fails, while a gap between two indices is allowed.
    for (int i = 1; i < w.statuses.size(); ++i)
        EXPECT_GT(w.statuses[i].second, w.statuses[i - 1].second);
    // The allowed list changes on entering Busy, when it empties, and again on arrival, so its
    // count matches that of the status pushes.
    EXPECT_TRUE(waitFor([&] { return w.allowedChanges == 16; }));
}

TEST_F(EntityAreaTest, RequestsOutOfTurnAreRefused)
{
    // Without ACPI, so that the refusal of shutdown() further down comes from the missing
    // capability and not from the status, which is Started by then.
    auto handle = make(domainEntry(nextId(), /*acpi=*/false));
    auto prx = client<Qsm::DomainPrx>(handle);
    using S = Qsm::Status;

    // Undefined: nothing but define moves it.
    EXPECT_FALSE(prx->start());
    EXPECT_FALSE(prx->stop());
    EXPECT_FALSE(prx->undefine());
    EXPECT_FALSE(prx->save());
    EXPECT_FALSE(prx->resume());
    // A node that does not exist is an error and not a plain refusal: it throws, where a request
    // out of turn answers false. The entity must not be left Busy by it.
    EXPECT_THROW(define(prx, QStringLiteral("node9")), Qsm::EntityError);
    EXPECT_EQ(prx->getStatus(), S::Undefined);

    ASSERT_TRUE(define(prx));
    // The entity is Stopped now, so a second define is out of turn and answers false, although the
    // node is a known one.
    EXPECT_FALSE(define(prx));
    EXPECT_FALSE(prx->stop());
    ASSERT_TRUE(prx->start());
    ASSERT_TRUE(waitFor([&] { return prx->getStatus() == S::Started; }));
    EXPECT_FALSE(prx->start());
    EXPECT_FALSE(prx->restore());
    EXPECT_FALSE(prx->wakeUp());
    // No ACPI: no orderly power-off, and the capability bit says so.
    EXPECT_FALSE(prx->shutdown());
    EXPECT_EQ(prx->getFlags() & 0x10, 0);
    EXPECT_THROW(prx->commitImmutableChanges(), Qsm::EntityError);
    EXPECT_FALSE(prx->destroy());
    // None of the refused requests above may have moved the entity, not even into Busy.
    EXPECT_EQ(prx->getStatus(), S::Started);
}

TEST_F(EntityAreaTest, ReleasedEntityAnswersAPendingDefineWithFalse)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    // Called without await(), so that the answer stays open while the test acts on the entity.
    auto answer = prx->defineAsync(QStringLiteral("node1"));
    // Busy proves that the servant has taken the call. Released any earlier, the entity might be
    // gone before the request arrived, and the client would see an exception instead of the answer
    // tested here.
    ASSERT_TRUE(waitFor([&] { return handle->status() == Qsm::Status::Busy; }));
    handle->release();
    ASSERT_TRUE(waitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // The pending caller gets an ordinary false, not an exception and not endless silence. Calls
    // made after the release find no object any more, as the next line checks.
    EXPECT_FALSE(answer.get());
    EXPECT_THROW(prx->getStatus(), Ice::ObjectNotExistException);
}

// --- Kinds, plugs and flags

TEST_F(EntityAreaTest, EachKindServesItsInterfaceWithItsPlugs)
{
    // Two kinds take their plugs from fields of the entry: five ports give p0 to p4, and the
    // card's plugIndex becomes the name of its single plug. The domain's plugs come from its two
    // network cards, and the remaining kinds are given default entries.
    auto sw = std::make_shared<Qsm::SwitchEntry>();
    sw->ports = 5;
    auto card = std::make_shared<Qsm::HybridNetcardEntry>();
    card->plugIndex = QStringLiteral("enp3s0");
    struct Case
    {
        std::shared_ptr<Qsm::EntityEntry> entry;
        std::string typeId;
        QStringList plugNames;
        int flags;
    };
    // The domain is made with ACPI and display records both on, which its expected flags depend
    // on; a domain without ACPI lacks the 0x10 bit. The wire is the one kind here with no flag at
    // all.
    const QList<Case> cases{
        {domainEntry(nextId(), true, true), "::Qsm::Domain", {"eth0", "eth1"}, 0x3f},
        {std::make_shared<Qsm::WireEntry>(), "::Qsm::Wire", {"left", "right"}, 0},
        {sw, "::Qsm::Switch", {"p0", "p1", "p2", "p3", "p4"}, 0x01},
        {card, "::Qsm::HybridNetcard", {"enp3s0"}, 0x01},
        {std::make_shared<Qsm::WifiAPEntry>(), "::Qsm::WifiAP", {"wlan0"}, 0x01},
        {std::make_shared<Qsm::TopologyGateEntry>(), "::Qsm::TopologyGate", {"g0", "g1", "g2", "g3"}, 0x01},
        {std::make_shared<Qsm::DiodeEntry>(), "::Qsm::Diode", {"in", "out"}, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeId);
        auto handle = make(c.entry);
        ASSERT_TRUE(handle);
        auto prx = client<Qsm::EntityPrx>(handle);
        // ice_id() asks the servant for its most derived type, so a plain EntityPrx is enough to
        // tell the kinds apart. The same call on the entry, which arrives as a copy, shows that it
        // was not cut down to its base class on the way.
        EXPECT_EQ(prx->ice_id(), c.typeId);
        EXPECT_EQ(prx->getId(), handle->id());
        EXPECT_EQ(prx->getEntry()->ice_id(), c.entry->ice_id());
        QStringList names;
        const Qsm::PlugMap plugs = prx->getPlugs();
        // The names are gathered in the map's own order and compared with an ordered list, so the
        // plug ids must run in the order of the names.
        for (auto it = plugs.cbegin(); it != plugs.cend(); ++it) {
            EXPECT_EQ(it->id, it.key());
            names << it->name;
        }
        EXPECT_EQ(names, c.plugNames);
        // The in-process handle and the remote call have to give the same plugs, since code on
        // either side may ask for them.
        EXPECT_EQ(handle->plugs(), plugs);
        EXPECT_EQ(prx->getFlags(), c.flags);
    }
    // An entry of no entity kind makes no entity.
    EXPECT_FALSE(createEntityServant(EntityContext{nextId(), 1, std::make_shared<Qsm::MachineEntry>()}));
}

TEST_F(EntityAreaTest, PlugUseIsPushedAndLeavesTheAvailableList)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::EntityPrx>(handle);
    Watcher& w = watch(handle);
    EXPECT_TRUE(handle->setPlugUsed(1, true));
    EXPECT_TRUE(handle->setPlugUsed(1, true)); // no change, no push
    // The domain has plugs 0 and 1 only; an unknown id is refused, while setting a known plug to
    // the value it already has counts as success.
    EXPECT_FALSE(handle->setPlugUsed(7, true));
    EXPECT_TRUE(prx->getPlugs().value(1).used);
    EXPECT_EQ(prx->getAvailablePlugs().keys(), (QList<long long>{0}));
    EXPECT_TRUE(handle->setPlugUsed(1, false));
    // Pushes arrive in the order they were sent, so once the release is here any earlier use has
    // come too. That makes the next line a real check: had the repeated setPlugUsed pushed again,
    // the list would hold 1 twice.
    ASSERT_TRUE(waitFor([&] { return w.released.size() == 1; }));
    EXPECT_EQ(w.used, (QList<long long>{1}));
    EXPECT_EQ(w.released, (QList<long long>{1}));
    EXPECT_EQ(prx->getAvailablePlugs().keys(), (QList<long long>{0, 1}));
}

TEST_F(EntityAreaTest, EntityLetGoOnAnotherThreadRightAfterAPushStillSendsIt)
{
    // As when a client's call removes an entity: its last push and its release happen on
    // an Ice thread.
    auto handle = createEntityServant(EntityContext{nextId(), 1, domainEntry(nextId())});
    // This handle is not made with make(), whose list would hold a second reference. Here the
    // reset in the thread has to drop the last one the test owns.
    ASSERT_TRUE(handle);
    Watcher& w = watch(handle);
    // Found under the name entity-<id>. Only the raw pointer is kept, so the test does not extend
    // the servant's life, and the pointer must not be used once the thread below has run.
    QObject* servant = rimeObject(QStringLiteral("entity-%1").arg(handle->id())).get();
    ASSERT_TRUE(servant);
    std::atomic<QThread*> deletedIn{nullptr};
    // A direct connection runs the lambda in whichever thread deletes the servant, hence the
    // atomic. A queued one would need a receiver that outlives the object being destroyed.
    QObject::connect(
        servant, &QObject::destroyed, servant, [&deletedIn] { deletedIn = QThread::currentThread(); },
        Qt::DirectConnection);
    // The join keeps this thread out of its event loop until the push, the release and the reset
    // are all done. Whatever they left for this thread is handled only afterwards, in the waits
    // below, and that is the order in which a push could get lost.
    std::thread([&handle] {
        handle->setPlugUsed(1, true);
        handle->release();
        handle.reset();
    }).join();
    EXPECT_TRUE(waitFor([&] { return deletedIn.load() != nullptr; }));
    EXPECT_TRUE(waitFor([&] { return !w.used.isEmpty(); }));
    EXPECT_EQ(w.used, (QList<long long>{1}));
}

TEST_F(EntityAreaTest, EntryUpdatesKeepTheIdentityAndRebuildPlugs)
{
    const long long entryId = nextId();
    auto handle = make(domainEntry(entryId));
    auto prx = client<Qsm::EntityPrx>(handle);
    Watcher& w = watch(handle);
    auto info = fixture->clientProxy<Qsm::EntityInfoPrx>(entityInfoProxy(handle->id()));
    ASSERT_TRUE(info);
    QList<Qsm::EntityInfoData> infoPushes;
    QObject receiver;
    BaseQPrx<Qsm::ProxyEntityInfo, Qsm::EntityInfoPrx> infoSignals(info, fixture->clientAdapter());
    QObject::connect(infoSignals.get(), &Qsm::ProxyEntityInfo::entryChanged, &receiver,
                     [&](const Qsm::EntityInfoData& d) { infoPushes << d; });

    // The update carries a foreign id on purpose: the servant must take the new name and cards but
    // keep the id it was made with. With card 1 removed, plug 0 is the only one left.
    auto changed = domainEntry(entryId + 1000);
    changed->shortName = QStringLiteral("renamed");
    changed->netcards.remove(1);
    EXPECT_TRUE(prx->updateEntry(changed));
    const auto entry = prx->getEntry();
    EXPECT_EQ(entry->id, entryId);
    EXPECT_EQ(entry->shortName, QStringLiteral("renamed"));
    EXPECT_EQ(prx->getPlugs().keys(), (QList<long long>{0}));
    // Another kind of entry is not taken.
    EXPECT_FALSE(prx->updateEntry(std::make_shared<Qsm::WireEntry>()));
    // Exactly one push on each object: the update that was taken tells both subscribers, and the
    // refused wire entry must not add another.
    ASSERT_TRUE(waitFor([&] { return w.entryChanges == 1 && infoPushes.size() == 1; }));
    EXPECT_EQ(infoPushes.first().shortName, QStringLiteral("renamed"));
    // The info's type is the Slice type id of the entry, and its subType is the entry's own type
    // field, set to kvm by domainEntry().
    EXPECT_EQ(info->infoData().type, QStringLiteral("::Qsm::DomainEntry"));
    EXPECT_EQ(info->infoData().subType, QStringLiteral("kvm"));
    EXPECT_EQ(info->entryId(), entryId);
    // The info object can be found by the entity's id or by the entry's id. The two proxies are
    // compared by identity, the part that names the object.
    EXPECT_EQ(entityInfoProxyForEntry(entryId)->ice_getIdentity(), entityInfoProxy(handle->id())->ice_getIdentity());
}

TEST_F(EntityAreaTest, EntityInfoFollowsTheStatusWithTheEntitysIndices)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::EntityPrx>(handle);
    Watcher& w = watch(handle);
    auto info = fixture->clientProxy<Qsm::EntityInfoPrx>(entityInfoProxy(handle->id()));
    QList<QPair<Qsm::Status, long long>> pushes;
    QObject receiver;
    BaseQPrx<Qsm::ProxyEntityInfo, Qsm::EntityInfoPrx> infoSignals(info, fixture->clientAdapter());
    QObject::connect(infoSignals.get(), &Qsm::ProxyEntityInfo::statusChanged, &receiver,
                     [&](Qsm::Status s, qint64 i) { pushes << qMakePair(s, (long long)i); });
    // One define makes two pushes, Busy and Stopped, on the entity and on its info object alike.
    ASSERT_TRUE(define(prx));
    EXPECT_EQ(info->getStatus(), Qsm::Status::Stopped);
    ASSERT_TRUE(waitFor([&] { return pushes.size() == 2 && w.statuses.size() == 2; }));
    // Compares statuses and indices together: the info object must pass on the entity's indices
    // and not count for itself, or a client following both could not put them in order.
    EXPECT_EQ(pushes, w.statuses);
    handle->release();
    // The info object goes with its entity; the lookup gives null instead of a proxy to something
    // that no longer answers.
    EXPECT_FALSE(entityInfoProxy(handle->id()));
}

// --- Snapshots

TEST_F(EntityAreaTest, SnapshotsFormATreeThatKeepsItsLinks)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    Watcher& w = watch(handle);
    Qsm::Snapshot snapshot;
    snapshot.name = QStringLiteral("base");
    EXPECT_FALSE(prx->createSnapshot(snapshot)); // undefined
    ASSERT_TRUE(define(prx));
    EXPECT_TRUE(prx->createSnapshot(snapshot));
    EXPECT_FALSE(prx->createSnapshot(snapshot)); // taken
    snapshot.name = QStringLiteral("child");
    EXPECT_TRUE(prx->createSnapshot(snapshot));
    EXPECT_EQ(prx->getCurrentSnapshotName(), QStringLiteral("child"));

    // getEntry() hands over a copy taken at this moment, so the snapshots made so far are in it
    // and later ones will not appear.
    auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(prx->getEntry());
    ASSERT_EQ(entry->snapshotList.size(), 2);
    // A new snapshot hangs under the one that was current when it was made. base was current, so
    // it is the parent of child.
    EXPECT_EQ(entry->snapshotList[1].parentName, QStringLiteral("base"));
    EXPECT_FALSE(entry->snapshotList[0].creationDate.isEmpty());

    EXPECT_TRUE(prx->revertSnapshot(QStringLiteral("base")));
    EXPECT_FALSE(prx->revertSnapshot(QStringLiteral("nope")));
    EXPECT_FALSE(prx->deleteSnapshot(QStringLiteral("base"))); // has a child
    EXPECT_TRUE(prx->deleteSnapshot(QStringLiteral("child")));
    EXPECT_TRUE(prx->deleteSnapshot(QStringLiteral("base")));
    EXPECT_TRUE(prx->getCurrentSnapshotName().isEmpty());

    ASSERT_TRUE(waitFor([&] { return w.snapshotsDeleted.size() == 2; }));
    // Traced: creating base and then child makes each current, and the revert goes back to base.
    // Deleting child pushes nothing here because base is current, and deleting base leaves no
    // current snapshot, pushed as an empty name. The refused requests push nothing.
    EXPECT_EQ(w.snapshotsCurrent, (QStringList{"base", "child", "base", ""}));
    EXPECT_EQ(w.snapshotsDeleted, (QStringList{"child", "base"}));

    // Other kinds have no snapshots.
    auto wire = client<Qsm::EntityPrx>(make(std::make_shared<Qsm::WireEntry>()));
    // The snapshot still has the name child, which would be a valid request on a defined domain; a
    // wire refuses it as a kind.
    EXPECT_FALSE(wire->createSnapshot(snapshot));
}

// --- Captures

using StandinLive::tshark;
using StandinLive::tsharkCount;

// Walks a classic pcap stream; the number of records, or -1 when it is malformed.
int pcapRecords(const QByteArray& data)
{
    // A classic pcap stream starts with a 24-byte global header. These first four bytes mean
    // little-endian fields and microsecond times. Data with another byte order or precision counts
    // as malformed here, as does anything shorter than the header.
    if (data.size() < 24 || data.left(4) != QByteArray::fromHex("d4c3b2a1"))
        return -1;
    int count = 0;
    int at = 24;
    // Reads four bytes without a range check, so the caller makes sure they are there. The casts
    // to quint8 matter: where char is signed, a byte such as 0xff would otherwise widen to a
    // negative number and spoil the higher bits.
    auto le32 = [&](int o) {
        return quint32(quint8(data[o])) | quint32(quint8(data[o + 1])) << 8 | quint32(quint8(data[o + 2])) << 16
            | quint32(quint8(data[o + 3])) << 24;
    };
    // Each record is a 16-byte header followed by its packet. A stream that is only the global
    // header gives 0, not -1, so an empty capture can be told from a broken one. A stream cut
    // inside a record gives -1.
    while (at < data.size()) {
        if (at + 16 > data.size())
            return -1;
        const quint32 incl = le32(at + 8);
        // The stored length must equal the original length, so a packet cut short by the writer
        // counts as malformed too.
        if (incl != le32(at + 12) || at + 16 + int(incl) > data.size())
            return -1;
        // For example, one packet of 42 bytes moves the position from 24 to 24 + 16 + 42 = 82, and
        // if the data ends there the count is 1.
        at += 16 + int(incl);
        ++count;
    }
    return count;
}

TEST(PcapWriter, FramesCarryRightLengthsAndChecksums)
{
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const auto packet = Pcap::syntheticPacket(4242, 1, index);
        const QByteArray frame = Pcap::frame(packet);
        // The smallest frame expected: 14 bytes of Ethernet, 20 of IPv4 without options, and 8 for
        // a UDP or ICMP header. The fixed offsets used below, 14 and 34, rest on this layout.
        ASSERT_GE(frame.size(), 14 + 20 + 8);
        const QByteArray ip = frame.mid(14, 20);
        // A header with its checksum in place sums to zero.
        EXPECT_EQ(Pcap::internetChecksum(ip), 0);
        // The IPv4 total length, high byte first, covers everything after the Ethernet header.
        const int total = (quint8(ip[2]) << 8) | quint8(ip[3]);
        EXPECT_EQ(total, frame.size() - 14);
        const QByteArray transport = frame.mid(34);
        if (packet.protocol == Pcap::Protocol::Udp) {
            EXPECT_EQ(ip[9], char(17));
            // The UDP length field counts its own 8-byte header as well as the data, so it equals
            // the whole transport part.
            EXPECT_EQ((quint8(transport[4]) << 8) | quint8(transport[5]), transport.size());
        } else {
            EXPECT_EQ(ip[9], char(1));
            // The ICMP checksum covers just the message, so summing the message is enough. A UDP
            // checksum also takes in addresses from the IP header, which is why this simple sum is
            // not used in the branch above.
            EXPECT_EQ(Pcap::internetChecksum(transport), 0);
        }
        const QByteArray record = Pcap::record(1700000000123456, packet);
        EXPECT_EQ(pcapRecords(Pcap::globalHeader() + record), 1);
    }
    // Worked by hand: 0001 + f203 + f4f5 + f6f7 = 2ddf0. The carry 2 is added back to give ddf2,
    // and the complement of that is 220d.
    EXPECT_EQ(Pcap::internetChecksum(QByteArray::fromHex("0001f203f4f5f6f7")), quint16(~0xddf2 & 0xffff));
}

TEST_F(EntityAreaTest, CaptureRecordsALimitedPcapFileThatTsharkReads)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    Watcher& w = watch(handle);

    // The fields are the packet limit, the time limit in seconds, the filter, and the plugs to
    // listen on; a limit of 0 means none. Seven is no multiple of the four packets per tick set in
    // SetUp, so the limit has to cut a tick short.
    Qsm::CaptureJobOptions options{7, 0, QStringLiteral("udp or icmp"), {1}};
    EXPECT_THROW(prx->startCapture(options), Qsm::QsmError); // not started
    bringUp(prx, handle);
    EXPECT_EQ(prx->getAvailablePlugsForCapture(), (Strovex::IntList{0, 1}));
    // Three bad requests on a running machine: a plug that does not exist, a negative packet limit
    // and no plug at all. They must leave nothing behind, which the exact list of captures after
    // the first good start confirms.
    EXPECT_THROW(prx->startCapture(Qsm::CaptureJobOptions{7, 0, QString(), {5}}), Qsm::QsmError);
    EXPECT_THROW(prx->startCapture(Qsm::CaptureJobOptions{-1, 0, QString(), {1}}), Qsm::QsmError);
    EXPECT_THROW(prx->startCapture(Qsm::CaptureJobOptions{7, 0, QString(), {}}), Qsm::QsmError);

    const int id = prx->startCapture(options);
    EXPECT_EQ(prx->getCaptures(), (Strovex::IntList{id}));
    // A plug being captured is taken until the capture ends, so only plug 0 is still on offer.
    EXPECT_EQ(prx->getAvailablePlugsForCapture(), (Strovex::IntList{0}));
    // Every interface (-1) needs them all free.
    EXPECT_THROW(prx->startCapture(Qsm::CaptureJobOptions{7, 0, QString(), {-1}}), Qsm::QsmError);
    auto capture = fixture->clientProxy<Qsm::CapturePrx>(prx->getCaptureById(id));
    ASSERT_TRUE(capture);
    // An unknown id gives a null proxy and not an exception, so callers have to test what they
    // get.
    EXPECT_FALSE(prx->getCaptureById(id + 100));
    ASSERT_TRUE(waitFor([&] { return !capture->isRunning(); }));
    const Qsm::PcapInfo info = capture->getPcapInfo();
    EXPECT_EQ(info.packetNumber, 7);
    EXPECT_EQ(info.interface, 1);
    EXPECT_EQ(info.filters, QStringLiteral("udp or icmp"));
    EXPECT_GT(info.endDateTime, 0);
    EXPECT_FALSE(info.path.contains(QLatin1Char('/')));
    // The release is pushed apart from the answer of isRunning(), so it is waited for. The push
    // that announced the start came earlier and must be there by now.
    ASSERT_TRUE(waitFor([&] { return w.captureReleased.size() == 1; }));
    EXPECT_EQ(w.captureUsed, (QList<int>{id}));
    EXPECT_EQ(prx->getAvailablePlugsForCapture(), (Strovex::IntList{0, 1}));

    // A capture on every interface takes them all until it ends.
    const int all = prx->startCapture(Qsm::CaptureJobOptions{3, 0, QString(), {-1}});
    // Plug -1 stands for all of them: while such a capture runs nothing is on offer, and a request
    // for a single plug is refused.
    EXPECT_TRUE(prx->getAvailablePlugsForCapture().isEmpty());
    EXPECT_THROW(prx->startCapture(Qsm::CaptureJobOptions{7, 0, QString(), {0}}), Qsm::QsmError);
    auto everything = fixture->clientProxy<Qsm::CapturePrx>(prx->getCaptureById(all));
    ASSERT_TRUE(everything);
    EXPECT_EQ(everything->getPcapInfo().interface, -1);
    ASSERT_TRUE(waitFor([&] { return !everything->isRunning(); }));
    EXPECT_EQ(prx->getAvailablePlugsForCapture(), (Strovex::IntList{0, 1}));
    everything->remove();
    ASSERT_TRUE(waitFor([&] { return w.captureDeleted == QList<int>{all}; }));
    // Emptied so that the last check of the test sees only the deletion of the first capture.
    w.captureDeleted.clear();

    // The file, downloaded the way clients do.
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("capture.pcap"));
    // Asks for the finished file (false) and not for the live stream. The client adapter is there
    // for what the other side sends back during the transfer.
    Strovex::FileTransferClient transfer(capture->download(false), fixture->clientAdapter());
    // Told in the transfer's own thread.
    std::atomic<bool> finished{false};
    QObject::connect(&transfer, &Strovex::FileTransferClient::transferIsFinished, [&] { finished = true; });
    transfer.start(local, false);
    ASSERT_TRUE(waitFor([&] { return finished.load(); }));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // info was read after the capture had ended, so its size is final and the downloaded file must
    // match it to the byte.
    EXPECT_EQ(data.size(), info.size);
    EXPECT_EQ(pcapRecords(data), 7);
    // Placed after the checks that do without tshark, so that those have run on a host that lacks
    // it.
    CORVANEL_REQUIRE_TOOL(tshark().isEmpty(),
                          "tshark is not installed (scripts/install-deps installs it): the capture was not read back");
    QString output;
    EXPECT_EQ(tsharkCount(data, &output), 7) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("eth:ethertype:ip:udp"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("eth:ethertype:ip:icmp"))) << output.toStdString();

    capture->remove();
    ASSERT_TRUE(waitFor([&] { return w.captureDeleted == QList<int>{id}; }));
    EXPECT_TRUE(prx->getCaptures().isEmpty());
}

TEST_F(EntityAreaTest, LiveCaptureStreamEndsWithTheCaptureAndTsharkReadsIt)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    bringUp(prx, handle);
    // With both limits at 0 the capture would go on by itself; only the stop of the machine below
    // ends it.
    const int id = prx->startCapture(Qsm::CaptureJobOptions{0, 0, QString(), {0}});
    auto capture = fixture->clientProxy<Qsm::CapturePrx>(prx->getCaptureById(id));

    Strovex::FileTransferClient transfer(capture->download(true), fixture->clientAdapter());
    QByteArray streamed;
    std::atomic<bool> finished{false}; // told in the transfer's own thread
    QObject::connect(&transfer, &Strovex::FileTransferClient::availableStreamData,
                     [&](const QByteArray& chunk) { streamed += chunk; });
    QObject::connect(&transfer, &Strovex::FileTransferClient::transferIsFinished, [&] { finished = true; });
    ASSERT_TRUE(transfer.startStreamToSignals(false));
    // More than the 24-byte global header plus 200 bytes means that packets have come through
    // while the capture is still running, so this is no download after the fact.
    ASSERT_TRUE(waitFor([&] { return streamed.size() > 24 + 200; }));
    // Stopping the entity stops its captures, which ends the stream.
    ASSERT_TRUE(prx->stop());
    ASSERT_TRUE(waitFor([&] { return finished.load(); }));
    EXPECT_FALSE(capture->isRunning());
    const Qsm::PcapInfo info = capture->getPcapInfo();
    // What was streamed must be the whole capture: as many bytes as its file has and as many
    // records as it counted. A stream cut off by the stop would be short or end inside a record,
    // and pcapRecords would then give -1.
    EXPECT_EQ(streamed.size(), info.size);
    EXPECT_EQ(pcapRecords(streamed), info.packetNumber);
    transfer.endStream();
    CORVANEL_REQUIRE_TOOL(tshark().isEmpty(),
                          "tshark is not installed (scripts/install-deps installs it): the stream was not read back");
    QString output;
    EXPECT_EQ(tsharkCount(streamed, &output), info.packetNumber) << output.toStdString();
}

// The packets of `pcap` as tshark reads them (addresses, protocol, ports, ICMP type), one
// line each, those `displayFilter` keeps when it is not empty; "unread: ..." when tshark
// refuses the data.
QStringList tsharkPackets(const QByteArray& pcap, const QString& displayFilter = QString())
{
    // tshark reads the capture from its standard input (-r -) and prints the chosen fields of a
    // packet on one line, separated by tabs. A packet without any of these fields still gives a
    // line of tabs, so the number of lines remains the number of packets.
    QStringList arguments{QStringLiteral("-r"), QStringLiteral("-"), QStringLiteral("-T"), QStringLiteral("fields")};
    for (const char* field : {"ip.src", "ip.dst", "ip.proto", "udp.srcport", "udp.dstport", "icmp.type"})
        arguments << QStringLiteral("-e") << QLatin1String(field);
    if (!displayFilter.isEmpty())
        arguments << QStringLiteral("-Y") << displayFilter;
    QProcess p;
    p.start(tshark(), arguments);
    // A failure comes back as one readable line and not as an empty list, so it cannot pass for a
    // capture without packets, and the comparison that fails shows the cause.
    if (!p.waitForStarted(10000))
        return {QStringLiteral("unread: tshark did not start")};
    p.write(pcap);
    // tshark reads until its input ends; without this it would wait for more data and the wait
    // below would run out.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {QStringLiteral("unread: ") + QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A capture of plug 0 with `filter`, run to its end; the file as clients download it.
QByteArray finishedCapture(Fixture& fixture, const std::shared_ptr<Qsm::DomainPrx>& prx,
                           const Qsm::CaptureJobOptions& options)
{
    // The options need a limit of packets or of seconds. With neither, nothing ends the capture
    // and the wait below gives up after 30 seconds.
    auto capture = fixture.clientProxy<Qsm::CapturePrx>(prx->getCaptureById(prx->startCapture(options)));
    if (!capture || !waitFor([&] { return !capture->isRunning(); }, 30000)) {
        ADD_FAILURE() << "wait: the capture \"" << options.filters.toStdString() << "\" did not end";
        return {};
    }
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("capture.pcap"));
    Strovex::FileTransferClient transfer(capture->download(false), fixture.clientAdapter());
    // Told in the transfer's own thread.
    std::atomic<bool> finished{false};
    QObject::connect(&transfer, &Strovex::FileTransferClient::transferIsFinished, [&] { finished = true; });
    transfer.start(local, false);
    if (!waitFor([&] { return finished.load(); }, 30000)) {
        ADD_FAILURE() << "wait: the download of capture \"" << options.filters.toStdString() << "\" did not end";
        return {};
    }
    QFile file(local);
    // Read into memory before returning, because the temporary folder is deleted with the
    // function. A file that does not open gives empty data, which the callers' comparisons then
    // reject.
    const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    capture->remove();
    return data;
}

// A capture keeps the packets its filter takes, in their order: the first ones of the
// same traffic that tshark's own display filter of the same meaning keeps.
TEST_F(EntityAreaTest, CaptureKeepsOnlyThePacketsItsFilterTakes)
{
    // Asked first in this test because its expected values themselves come from tshark.
    CORVANEL_REQUIRE_TOOL(
        tshark().isEmpty(),
        "tshark is not installed (scripts/install-deps installs it): the captures were not read back");
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    bringUp(prx, handle);
    // The synthetic traffic follows from the entity, the plug and the packet's number, so the two
    // addresses are known before anything is captured. The first packet goes from the machine to
    // its peer.
    const Pcap::Packet first = Pcap::syntheticPacket(handle->id(), 0, 0);
    const QString self = QHostAddress(first.sourceIp).toString();
    const QString peer = QHostAddress(first.destinationIp).toString();
    // The reference: 60 unfiltered packets of the same plug. A filtered capture can be compared
    // with it because both begin with the same traffic.
    const QByteArray everything = finishedCapture(*fixture, prx, Qsm::CaptureJobOptions{60, 0, QString(), {0}});
    ASSERT_EQ(tsharkPackets(everything).size(), 60);

    struct Case
    {
        QString filter;
        QString displayFilter; // what tshark keeps of the same traffic
    };
    const std::vector<Case> cases{
        {"icmp", "icmp"},
        {"UDP", "udp"},
        {"not icmp", "!icmp"},
        {"ip", "ip"},
        {"udp port 9999", "udp.port == 9999"},
        {"udp dst port 9999 && !icmp", "udp.dstport == 9999"},
        {"not dst port 9999", "!udp"},
        {"src host " + peer, "ip.src == " + peer},
        {"icmp and dst host " + peer, "icmp && ip.dst == " + peer},
        {"host " + self + " and not (udp or src host " + self + ")", "ip.dst == " + self + " && icmp"},
        {"ip host " + peer + " || udp", "ip"},
        {"net " + self.section('.', 0, 2) + ".0/24 and udp", "udp"},
        {"dst net 10.0.0.0/8 and icmp", "icmp"},
        {"ether src host 02:53:5a" + QString(first.destinationMac.mid(3).toHex(':')).prepend(':'),
         "eth.src == 02:53:5a" + QString(first.destinationMac.mid(3).toHex(':')).prepend(':')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        const QStringList expected = tsharkPackets(everything, c.displayFilter).mid(0, 5);
        // With fewer than five matching packets in the reference the lists could not agree, and
        // the cause would be the traffic, not the filter. The case is reported as such and the
        // others still run.
        if (expected.size() != 5) {
            ADD_FAILURE() << "the unfiltered capture has " << expected.size() << " such packets, not five";
            continue;
        }
        // The limit of five counts the packets kept, not those looked at. A capture that counted
        // before filtering would end with fewer lines than expected.
        const QByteArray filtered = finishedCapture(*fixture, prx, Qsm::CaptureJobOptions{5, 0, c.filter, {0}});
        EXPECT_EQ(tsharkPackets(filtered), expected);
    }

    // Filters that take nothing here capture nothing until their time is up.
    const QByteArray none = finishedCapture(*fixture, prx,
                                            Qsm::CaptureJobOptions{5, 1, QStringLiteral("tcp or arp"), {0}});
    // No packet is taken, so the limit of five is never reached and the one-second limit ends the
    // capture. The file still holds a valid global header, since pcapRecords gives 0 and not -1.
    EXPECT_EQ(pcapRecords(none), 0);
    EXPECT_TRUE(tsharkPackets(none).isEmpty()) << tsharkPackets(none).join('\n').toStdString();
}

// A filter the platform cannot apply starts no capture, and the error says what it read.
TEST_F(EntityAreaTest, ACaptureFilterThatDoesNotReadIsRefused)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    bringUp(prx, handle);
    // Each filter breaks in its own place: an unknown word, an end too soon, an open bracket,
    // values out of range such as port 70000 (the highest is 65535), a word too many, a network
    // without its prefix length, a short MAC address, and a test on packet bytes.
    const std::vector<std::pair<const char*, const char*>> refused{
        {"icmpp", "\"icmpp\" is not understood"},
        {"udp and", "the filter ends too soon"},
        {"(udp or icmp", "a \"(\" is not closed"},
        {"host 300.1.1.1", "\"300.1.1.1\" is not an IPv4 address"},
        {"port 70000", "\"70000\" is not a port number"},
        {"udp port 53 53", "\"53\" is not understood"},
        {"net 10.0.0.1", "\"10.0.0.1\" is not an IPv4 network"},
        {"ether host 02:53", "\"02:53\" is not a MAC address"},
        {"tcp[13] & 2 != 0", "not understood"},
    };
    for (const auto& [filter, reason] : refused) {
        SCOPED_TRACE(filter);
        // Written out instead of EXPECT_THROW because the text of the reason is checked: it has to
        // name the part that was not understood and also quote the whole filter.
        try {
            prx->startCapture(Qsm::CaptureJobOptions{5, 0, QString::fromLatin1(filter), {0}});
            ADD_FAILURE() << "the filter was taken";
        } catch (const Qsm::QsmError& e) {
            EXPECT_TRUE(e.reason.contains(QLatin1String(reason))) << e.reason.toStdString();
            EXPECT_TRUE(e.reason.contains(QStringLiteral("The capture filter \"%1\" cannot be applied").arg(filter)))
                << e.reason.toStdString();
        }
    }
    // A refused filter must leave no capture object and no plug taken, or the machine could not be
    // captured on that plug later.
    EXPECT_TRUE(prx->getCaptures().isEmpty());
    EXPECT_EQ(prx->getAvailablePlugsForCapture(), (Strovex::IntList{0, 1}));
}

TEST_F(EntityAreaTest, WiresDoNotCapture)
{
    auto handle = make(std::make_shared<Qsm::WireEntry>());
    auto prx = client<Qsm::EntityPrx>(handle);
    bringUp(prx, handle);
    // The wire is started and has two plugs, so neither its status nor a lack of plugs explains
    // the empty list; it is the kind that does not capture.
    EXPECT_TRUE(prx->getAvailablePlugsForCapture().isEmpty());
    EXPECT_THROW(prx->startCapture(Qsm::CaptureJobOptions{1, 0, QString(), {0}}), Qsm::QsmError);
}

// --- Memory dumps and display records

TEST_F(EntityAreaTest, MemoryDumpIsAnnouncedCompletedDownloadedAndRemoved)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    Watcher& w = watch(handle);
    // A dump that cannot start answers -1, unlike a capture, which throws.
    EXPECT_EQ(prx->startMemoryDump(QStringLiteral("early")), -1); // not started
    bringUp(prx, handle);
    // Names from the client stay plain file names.
    for (const QString& bad : {QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral(".."), QString()})
        EXPECT_EQ(prx->startMemoryDump(bad), -1) << bad.toStdString();

    const int id = prx->startMemoryDump(QStringLiteral("before-crash"));
    ASSERT_GE(id, 0);
    EXPECT_EQ(prx->getMemoryDumps(), (Strovex::IntList{id}));
    auto dump = fixture->clientProxy<Qsm::MemoryDumpPrx>(prx->getMemoryDumpById(id));
    ASSERT_TRUE(waitFor([&] { return dump->getDumpInfo().finished; }));
    const Qsm::MemoryDumpInfo info = dump->getDumpInfo();
    EXPECT_EQ(info.name, QStringLiteral("before-crash"));
    EXPECT_FALSE(info.fileName.contains(QLatin1Char('/')));
    EXPECT_GT(info.size, 0);
    // The change is pushed when the dump is complete. The announcement was sent before it, so it
    // has arrived once this one is here.
    ASSERT_TRUE(waitFor([&] { return w.dumpsChanged.size() == 1; }));
    EXPECT_EQ(w.dumpsAdded, (QList<long long>{id}));

    QTemporaryDir dir;
    const QString local = dir.filePath(info.fileName);
    Strovex::FileTransferClient transfer(dump->download(), fixture->clientAdapter());
    // Told in the transfer's own thread.
    std::atomic<bool> finished{false};
    QObject::connect(&transfer, &Strovex::FileTransferClient::transferIsFinished, [&] { finished = true; });
    transfer.start(local, false);
    ASSERT_TRUE(waitFor([&] { return finished.load(); }));
    EXPECT_EQ(QFileInfo(local).size(), info.size);

    dump->remove();
    ASSERT_TRUE(waitFor([&] { return w.dumpsDeleted == QList<long long>{id}; }));
    EXPECT_TRUE(prx->getMemoryDumps().isEmpty());
    EXPECT_FALSE(prx->getMemoryDumpById(id));
    // The servants run in this process and share its storage root, so the test can work out where
    // the dump file was and see that removing the dump took the file as well.
    EXPECT_FALSE(QFile::exists(confinedPath(QStringLiteral("dumps"), info.fileName)));
}

TEST_F(EntityAreaTest, DisplayRecordIsKeptFromStartToStop)
{
    auto handle = make(domainEntry(nextId(), true, /*records=*/true));
    auto prx = client<Qsm::DomainPrx>(handle);
    Watcher& w = watch(handle);
    bringUp(prx, handle);
    // A record is listed once it is closed, which the stop does; while the machine runs there is
    // nothing to fetch.
    EXPECT_TRUE(prx->getDisplayRecords().isEmpty());
    ASSERT_TRUE(prx->stop());
    ASSERT_TRUE(waitFor([&] { return w.recordsAdded.size() == 1; }));
    const long long id = w.recordsAdded.first();
    EXPECT_EQ(prx->getDisplayRecords(), (Strovex::LongList{id}));
    const Qsm::DisplayRecordInfo info = prx->getDisplayRecordById(id);
    EXPECT_GE(info.endDate, info.startDate);
    EXPECT_GT(info.size, 0);
    // Asked for an unknown record the entity answers with a size of -1, while a download of one
    // throws, as checked further down.
    EXPECT_EQ(prx->getDisplayRecordById(id + 100).size, -1);

    QTemporaryDir dir;
    Strovex::FileTransferClient transfer(prx->downloadDisplayRecord(id), fixture->clientAdapter());
    std::atomic<bool> finished{false}; // told in the transfer's own thread
    QObject::connect(&transfer, &Strovex::FileTransferClient::transferIsFinished, [&] { finished = true; });
    transfer.start(dir.filePath(info.name), false);
    ASSERT_TRUE(waitFor([&] { return finished.load(); }));
    EXPECT_EQ(QFileInfo(dir.filePath(info.name)).size(), info.size);

    EXPECT_THROW(prx->downloadDisplayRecord(id + 100), Qsm::QsmError);
    prx->deleteDisplayRecord(id);
    ASSERT_TRUE(waitFor([&] { return w.recordsDeleted == QList<long long>{id}; }));
    EXPECT_TRUE(prx->getDisplayRecords().isEmpty());
}

// A machine's recordings are kept by its entry: the entity made of it at the next load
// (or after a restart) lists them as they were, under the machine's name.
TEST_F(EntityAreaTest, ADisplayRecordOutlivesItsEntity)
{
    const auto entry = domainEntry(nextId(), true, /*records=*/true);
    // The slash is there to show that a machine's name cannot put a folder into the file name: it
    // becomes an underscore, as in rec_pc-record-<id>.rec.
    entry->shortName = QStringLiteral("rec/pc");
    auto first = make(entry);
    auto prx = client<Qsm::DomainPrx>(first);
    Watcher& w = watch(first);
    bringUp(prx, first);
    ASSERT_TRUE(prx->stop());
    ASSERT_TRUE(waitFor([&] { return w.recordsAdded.size() == 1; }));
    const long long id = w.recordsAdded.first();
    const Qsm::DisplayRecordInfo info = prx->getDisplayRecordById(id);
    // The name is a plain file name a download proposes.
    EXPECT_EQ(info.name, QStringLiteral("rec_pc-record-%1.rec").arg(id));
    // Released and not just dropped, so that the next entity is made from the entry with the first
    // one out of the way.
    first->release();

    // A new entity with an id of its own but the same entry. That it lists the old record shows
    // the records belong to the entry's id and not to the entity's.
    auto again = make(entry);
    auto prxAgain = client<Qsm::DomainPrx>(again);
    EXPECT_EQ(prxAgain->getDisplayRecords(), (Strovex::LongList{id}));
    const Qsm::DisplayRecordInfo kept = prxAgain->getDisplayRecordById(id);
    EXPECT_EQ(kept.name, info.name);
    EXPECT_EQ(kept.startDate, info.startDate);
    EXPECT_EQ(kept.endDate, info.endDate);
    EXPECT_EQ(kept.size, info.size);
    // Another machine's entity lists none of them.
    auto other = make(domainEntry(nextId(), true, /*records=*/true));
    EXPECT_TRUE(client<Qsm::DomainPrx>(other)->getDisplayRecords().isEmpty());
    // Deleted, it is gone for the next entity too.
    prxAgain->deleteDisplayRecord(id);
    again->release();
    EXPECT_TRUE(client<Qsm::DomainPrx>(make(entry))->getDisplayRecords().isEmpty());
}

// --- Remote display, peers and addresses

TEST_F(EntityAreaTest, RemoteDisplayExistsWhileTheDomainRuns)
{
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    // Asking before the start is no error: the answer has the type NONE, which a client can show
    // as no display.
    EXPECT_EQ(prx->getRemoteDisplayInfo().type, Qsm::RemoteDisplayType::NONE);
    bringUp(prx, handle);
    const Qsm::RemoteDisplayInfo info = prx->getRemoteDisplayInfo();
    EXPECT_EQ(info.type, Qsm::RemoteDisplayType::SPICE);
    // No console server runs in this test. Only the announcement is checked, not that something
    // listens on the port.
    EXPECT_GT(info.port, 0);
    EXPECT_FALSE(info.password.isEmpty());
    EXPECT_FALSE(prx->isRemoteDisplayInUse());
    EXPECT_TRUE(prx->setAllDisplaysAsRO());
}

namespace {

// Whether a SPICE server answers a main-channel link on the loopback port: the reply
// carries the protocol's magic and no error.
bool spiceAnswers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(1000))
        return false;
    QByteArray link;
    QDataStream out(&link, QIODevice::WriteOnly);
    // The protocol's numbers are little-endian while QDataStream writes big-endian unless told
    // otherwise. The magic goes out with writeRawData because that adds no length in front of the
    // bytes.
    out.setByteOrder(QDataStream::LittleEndian);
    // Header: magic, major 2, minor 2, the size of the message that follows.
    out.writeRawData("REDQ", 4);
    out << quint32(2) << quint32(2) << quint32(18);
    // Message: connection 0, main channel (1) 0, no capabilities, caps at offset 18.
    out << quint32(0) << quint8(1) << quint8(0) << quint32(0) << quint32(0) << quint32(18);
    socket.write(link);
    QByteArray reply;
    // A reply may arrive in pieces. 20 bytes are enough: a 16-byte header like the one sent, then
    // the 4-byte error code that opens the message.
    while (reply.size() < 20 && socket.waitForReadyRead(2000))
        reply += socket.readAll();
    if (reply.size() < 20 || !reply.startsWith("REDQ"))
        return false;
    QDataStream in(reply.mid(16, 4));
    in.setByteOrder(QDataStream::LittleEndian);
    // Starts as an error, so only a zero that was really read counts as an answer.
    quint32 error = 1;
    in >> error;
    return error == 0;
}

// The sockets (by inode) that process `pid` ("self" for this one) holds open.
QSet<QByteArray> socketsOf(const QString& pid)
{
    // On Linux the entries of /proc/<pid>/fd are links, and those of sockets read like
    // socket:[inode]. The same text in two processes therefore means that both hold the same
    // socket.
    QSet<QByteArray> sockets;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // These links point to no real path, so Qt takes them for broken ones and lists them only with
    // QDir::System.
    for (const QString& fd : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256];
        // readlink adds no terminating zero, so the length it returns is used throughout. A
        // descriptor closed since the listing gives -1 and is passed over.
        const ssize_t size = ::readlink(QFile::encodeName(folder + QLatin1Char('/') + fd).constData(), target,
                                        sizeof(target) - 1);
        if (size > 0 && QByteArray(target, int(size)).startsWith("socket:"))
            sockets.insert(QByteArray(target, int(size)));
    }
    return sockets;
}

// The process whose command line names the machine `name` ("-name <name>"); empty when none.
QString consoleProcessOf(const QString& name)
{
    // The kernel separates the arguments in cmdline with zero bytes. With the closing zero
    // included, a search for pc1 does not match a machine called pc12.
    const QByteArray wanted = QByteArray("-name") + char(0) + name.toUtf8() + char(0);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // /proc also holds folders that are no processes; their names give 0 as a number. A
        // process that has ended in the meantime simply does not open.
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(wanted))
            return pid;
    }
    return QString();
}

} // namespace

// The demo's consoles: a started machine's announced port serves SPICE while it runs
// and pauses; the stop closes it.
TEST_F(EntityAreaTest, TheDemoServesTheAnnouncedConsoleWhileTheMachineRuns)
{
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64")).isEmpty(),
                          "qemu-system-x86_64 is not installed");
    Standin::EntityArea::QemuConsoles::setEnabled(true);
    // Consoles are switched for the whole process, so they must go off however the test ends. A
    // failed ASSERT returns at once, and the destructor still runs.
    struct Off
    {
        ~Off() { Standin::EntityArea::QemuConsoles::setEnabled(false); }
    } off;
    const auto entry = domainEntry(nextId());
    auto handle = make(entry);
    auto prx = client<Qsm::DomainPrx>(handle);
    bringUp(prx, handle);
    const int port = prx->getRemoteDisplayInfo().port;
    // Announced once it listens.
    EXPECT_TRUE(spiceAnswers(port)) << "no SPICE server on port " << port;
    // qemu holds none of the platform's sockets, which must close when the platform closes them.
    const QString qemu = consoleProcessOf(entry->shortName);
    // Checked before the sockets are compared: with no process found, the set would be empty and
    // the next check would pass without proving anything.
    ASSERT_FALSE(qemu.isEmpty()) << "no qemu names the machine";
    const QSet<QByteArray> shared = socketsOf(qemu) & socketsOf(QStringLiteral("self"));
    EXPECT_TRUE(shared.isEmpty()) << shared.size() << " of the platform's sockets are open in qemu";
    // A machine whose id is the same modulo 1000, and a server already on the port the
    // numbering would give it: its console gets a port of its own.
    auto twin = createEntityServant(EntityContext{handle->id() + 1000, 1, domainEntry(nextId())});
    ASSERT_TRUE(twin);
    // Made without make() because the test chooses the id, so it is added by hand for TearDown to
    // release.
    handles << twin;
    ASSERT_EQ(twin->id() % 1000, handle->id() % 1000);
    // Occupies the port that the twin's id leads to. Ids 7 and 1007, for example, both lead to
    // 5907. If the first console is on that port already, listen fails and serverPort() is 0, but
    // the port is taken either way.
    QTcpServer squatter;
    squatter.listen(QHostAddress::LocalHost, quint16(5900 + twin->id() % 1000));
    auto twinPrx = client<Qsm::DomainPrx>(twin);
    bringUp(twinPrx, twin);
    const int twinPort = twinPrx->getRemoteDisplayInfo().port;
    EXPECT_NE(twinPort, port);
    EXPECT_NE(twinPort, int(squatter.serverPort()));
    EXPECT_TRUE(spiceAnswers(twinPort)) << "no SPICE server on port " << twinPort;
    // Starting the second console must not have replaced or ended the first.
    EXPECT_TRUE(spiceAnswers(port)) << "the first machine's console went";
    ASSERT_TRUE(twinPrx->stop());
    ASSERT_TRUE(waitFor([&] { return twin->status() == Qsm::Status::Stopped; })) << "the twin's stop";

    ASSERT_TRUE(prx->suspend());
    ASSERT_TRUE(waitFor([&] { return handle->status() == Qsm::Status::Paused; })) << "the pause";
    EXPECT_TRUE(spiceAnswers(port)) << "a paused machine keeps its screen";

    ASSERT_TRUE(prx->stop());
    ASSERT_TRUE(waitFor([&] { return handle->status() == Qsm::Status::Stopped; })) << "the stop";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    EXPECT_FALSE(socket.waitForConnected(1000)) << "the stopped machine's port is still open";
}

namespace {

// The demo's consoles on, with the programs of `programPath`, until it goes.
struct ConsolesOn
{
    // Replaces the PATH of this process, which decides which qemu is found, and then turns the
    // consoles on. Both last as long as the object, so it must be made before the machine starts.
    explicit ConsolesOn(const QByteArray& programPath)
    {
        qputenv("PATH", programPath);
        Standin::EntityArea::QemuConsoles::setEnabled(true);
    }
    ~ConsolesOn()
    {
        // Undone in reverse order: consoles off first, then the old PATH, so no console is started
        // with the restored programs in between.
        Standin::EntityArea::QemuConsoles::setEnabled(false);
        qputenv("PATH", path);
    }
    // Initialised before the constructor's body runs, although it stands last in the struct, so it
    // holds the PATH from before the change.
    const QByteArray path = qgetenv("PATH");
};

} // namespace

// Consoles asked for on a host without qemu: the machine still starts, and asking for its
// console says what is missing instead of announcing a port nothing serves.
TEST_F(EntityAreaTest, ConsolesWithoutQemuSayQemuIsMissing)
{
    // An empty folder as the whole PATH makes the search for qemu fail even on a host that has it.
    QTemporaryDir noPrograms;
    ASSERT_TRUE(noPrograms.isValid());
    ConsolesOn on(QFile::encodeName(noPrograms.path()));
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    bringUp(prx, handle);
    try {
        prx->getRemoteDisplayInfo();
        ADD_FAILURE() << "a console nothing serves was announced";
    } catch (const Qsm::RightError& e) {
        EXPECT_TRUE(e.reason.contains(QStringLiteral("qemu-system-x86_64"))) << e.reason.toStdString();
        EXPECT_TRUE(e.reason.contains(QStringLiteral("install"))) << e.reason.toStdString();
    }
    // The destructor of on does this again; it is done early here so that the answer with consoles
    // off can be compared for the same running machine.
    Standin::EntityArea::QemuConsoles::setEnabled(false);
    EXPECT_GT(prx->getRemoteDisplayInfo().port, 0) << "with consoles off the port is announced as before";
}

// A console server that ends as it starts (its port taken, an option it refuses, a
// crash): asking for the console says so with the last line it wrote, not a port that
// shows nothing; the next start serves again.
TEST_F(EntityAreaTest, ADemoConsoleThatEndsAsItStartsSaysWhy)
{
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    QFile fake(programs.filePath(QStringLiteral("qemu-system-x86_64")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // Two lines on the error output and a failing exit: the reason expected below quotes the
    // second only, which shows that the last line is the one kept.
    fake.write("#!/bin/sh\necho 'qemu-system-x86_64: warming up' >&2\n"
               "echo 'qemu-system-x86_64: -spice port=1: Failed to reserve port' >&2\nexit 1\n");
    // Closed before it is run, so that the script is fully written and no longer open for writing.
    fake.close();
    ASSERT_TRUE(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The fake's folder comes first in the PATH, so it is found ahead of an installed qemu, and
    // the other programs remain reachable behind it.
    ConsolesOn on(QFile::encodeName(programs.path()) + ":" + qgetenv("PATH"));
    MessageCapture capture;
    auto handle = make(domainEntry(nextId()));
    auto prx = client<Qsm::DomainPrx>(handle);
    bringUp(prx, handle);
    // Asked before and after the master heard it end.
    for (const char* when : {"as it ends", "once heard"}) {
        SCOPED_TRACE(when);
        try {
            prx->getRemoteDisplayInfo();
            ADD_FAILURE() << "a console nothing serves was announced";
        } catch (const Qsm::RightError& e) {
            EXPECT_EQ(e.reason,
                      QStringLiteral("the console's server (qemu-system-x86_64) stopped as it started: "
                                     "qemu-system-x86_64: -spice port=1: Failed to reserve port"));
        }
        // Running the event loop here lets the platform notice that the process has ended. Exactly
        // one warning must exist after the first pass and still after the second, so asking again
        // does not log the end again.
        ASSERT_TRUE(waitFor([&] {
            return capture.texts(QtWarningMsg).filter(QStringLiteral("Failed to reserve")).size() == 1;
        })) << "the platform's log names the end";
    }
    // Puts the real programs back while consoles stay on, so the next start looks for a real qemu.
    qputenv("PATH", on.path);
    // The machine itself is running although its console failed, so it can be stopped in the
    // ordinary way.
    ASSERT_TRUE(prx->stop());
    ASSERT_TRUE(waitFor([&] { return handle->status() == Qsm::Status::Stopped; })) << "the stop";
    // Without an installed qemu the part about the next start cannot be tried; what was tested so
    // far needed only the script.
    if (QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64")).isEmpty())
        return;
    ASSERT_TRUE(prx->start());
    ASSERT_TRUE(waitFor([&] { return handle->status() == Qsm::Status::Started; })) << "the start";
    EXPECT_TRUE(spiceAnswers(prx->getRemoteDisplayInfo().port)) << "the next start serves again";
    ASSERT_TRUE(prx->stop());
    ASSERT_TRUE(waitFor([&] { return handle->status() == Qsm::Status::Stopped; })) << "the last stop";
}

TEST_F(EntityAreaTest, PeersAndAddressesComeWithTheStartAndGoWithTheStop)
{
    auto apHandle = make(std::make_shared<Qsm::WifiAPEntry>());
    auto cardHandle = make(std::make_shared<Qsm::HybridNetcardEntry>());
    auto ap = client<Qsm::WifiAPPrx>(apHandle);
    auto card = client<Qsm::HybridNetcardPrx>(cardHandle);
    // Filled by the pushes and then compared with the answers of connectedPeers() and
    // getMacAddresses(), so a difference in order would show as well as a missing entry.
    QStringList joined, left, added, gone;
    QObject receiver;
    BaseQPrx<Qsm::ProxyWifiAP, Qsm::WifiAPPrx> apSignals(ap, fixture->clientAdapter());
    BaseQPrx<Qsm::ProxyHybridNetcard, Qsm::HybridNetcardPrx> cardSignals(card, fixture->clientAdapter());
    QObject::connect(apSignals.get(), &Qsm::ProxyWifiAP::peerJoined, &receiver, [&](const QString& p) { joined << p; });
    QObject::connect(apSignals.get(), &Qsm::ProxyWifiAP::peerLeft, &receiver, [&](const QString& p) { left << p; });
    QObject::connect(cardSignals.get(), &Qsm::ProxyHybridNetcard::newMacAddr, &receiver,
                     [&](const QString& m) { added << m; });
    QObject::connect(cardSignals.get(), &Qsm::ProxyHybridNetcard::macAddrGone, &receiver,
                     [&](const QString& m) { gone << m; });

    EXPECT_TRUE(ap->connectedPeers().isEmpty());
    bringUp(ap, apHandle);
    bringUp(card, cardHandle);
    ASSERT_TRUE(waitFor([&] { return joined.size() == 2 && added.size() == 2; }));
    EXPECT_EQ(ap->connectedPeers(), joined);
    EXPECT_EQ(card->getMacAddresses(), added);
    // The two kinds must announce different values, or a mix-up between their pushes would go
    // unseen.
    EXPECT_NE(joined, added);
    ASSERT_TRUE(ap->stop());
    // The card goes straight from Started to undefine, without a stop, and its addresses must be
    // withdrawn all the same. The access point covers the ordinary stop.
    ASSERT_TRUE(card->undefine());
    ASSERT_TRUE(waitFor([&] { return left.size() == 2 && gone.size() == 2; }));
    EXPECT_EQ(left, joined);
    EXPECT_EQ(gone, added);
    EXPECT_TRUE(ap->connectedPeers().isEmpty());
}

} // namespace

// --- Live: the master program behind the real glacier2router

namespace {

QList<Qsm::Status> statusesOf(const QList<QPair<Qsm::Status, long long>>& pushes)
{
    QList<Qsm::Status> out;
    for (const auto& p : pushes)
        out << p.first;
    return out;
}

using LiveTest::Client;

// Runs against the separate master program, through the router, with the administrator's session
// of the suite. Since the servants live in another process, their timers do not depend on this
// thread, and blocking calls such as define can be used directly.
class LiveEntityTest : public LiveTest::LiveSuite<LiveEntityTest>
{
public:
    // The suite gets this class as its template argument and can read the constant from it. The
    // tests need the callbacks adapter both for status pushes and for the captured stream.
    static constexpr bool adminCallbacks = true;

protected:
    void SetUp() override
    {
        LiveSuite::SetUp();
        // A failed ASSERT in the suite's SetUp returns only from there, so this one has to look
        // before it uses admin.
        if (HasFatalFailure())
            return;
        // Makes no remote call: the type is taken on trust because the proxy is known to be the
        // master's.
        master = Ice::uncheckedCast<Qsm::MasterPrx>(admin->master());
    }

    void TearDown() override
    {
        // The subscription ends while the session it uses is still open.
        entitySignals = {};
        // Both are set by seededDomain() alone, so a test that failed before loading has nothing
        // to unload.
        if (topology && manager)
            manager->unloadTopology(topology->getId());
        LiveSuite::TearDown();
    }

    // Puts the client's request context on a proxy. Proxies returned by a call do not inherit it,
    // so each one the tests obtain has to pass through here before use. The original is left as it
    // was, and null stays null.
    template<class P>
    std::shared_ptr<P> ctx(const std::shared_ptr<P>& prx, const Client& client) const
    {
        return prx ? prx->ice_context(client.context()) : nullptr;
    }

    // A domain of the seeded small topology, loaded by the administrator; null (and the
    // test skipped) when the stand-in has no such topology.
    std::shared_ptr<Qsm::EntityPrx> seededDomain()
    {
        manager = ctx(master->getTopologyManager(), *admin);
        const auto catalog = ctx(master->getTopologyCatalog(), *admin);
        long long entryId = 0;
        for (const long long id : catalog->getEntries()) {
            const auto entry = catalog->getEntry(id);
            // The whole list is gone through, so if two entries had this name the last would be
            // used. entryId stays 0 when none matches, and that is tested below.
            if (entry && entry->shortName == QStringLiteral("Small lab"))
                entryId = id;
        }
        if (!entryId)
            return nullptr;
        // Kept in a member and not in a local, because TearDown unloads it.
        topology = ctx(manager->loadTopology(entryId), *admin);
        for (const auto& entity : topology->getEntities()) {
            const auto prx = ctx(entity, *admin);
            // Compares the exact type id of the entry, so the first real domain is returned,
            // whatever other kinds the topology lists before it.
            if (prx->getEntry()->ice_id() == Qsm::DomainEntry::ice_staticId())
                return prx;
        }
        return nullptr;
    }

    std::shared_ptr<Qsm::MasterPrx> master;
    std::shared_ptr<Qsm::TopologyManagerPrx> manager;
    std::shared_ptr<Qsm::TopologyPrx> topology;
    BaseQPrx<Qsm::ProxyEntity, Qsm::EntityPrx> entitySignals;
};

TEST_F(LiveEntityTest, StartedDomainPushesItsStatusesInOrderAndAnUnrightedUserIsRefused)
{
    const auto domain = seededDomain();
    ASSERT_TRUE(domain) << "the stand-in serves no \"Small lab\" topology with a domain";
    QList<QPair<Qsm::Status, long long>> pushes;
    QObject receiver;
    entitySignals = BaseQPrx<Qsm::ProxyEntity, Qsm::EntityPrx>(domain, callbacks);
    QObject::connect(entitySignals.get(), &Qsm::ProxyEntity::statusChanged, &receiver,
                     [&](Qsm::Status s, qint64 i) { pushes << qMakePair(s, (long long)i); });

    // Someone without the entity's rights is refused, and nothing moves.
    auto account = std::make_shared<Strovex::User>();
    // Enabled, so the login works, but given no right. The refusals below then come from the check
    // of rights and not from a failed session.
    account->name = QStringLiteral("no-entity-rights");
    account->isEnabled = true;
    const QString password = QStringLiteral("pw-no-entity-rights-5b2e");
    ASSERT_GT(admin->userManager()->addUser(account, password), 0);
    Client plain(*server, account->name, password);
    // domain carries the administrator's session. The address is therefore turned into text and
    // made into a new proxy over the second client's own router connection and context; with the
    // first proxy the call would pass as the administrator's.
    const auto refused = Ice::uncheckedCast<Qsm::EntityPrx>(plain.routed(domain->ice_toString()))
                             ->ice_context(plain.context());
    try {
        refused->define(QStringLiteral("node1"));
        FAIL() << "define was not refused";
    } catch (const Qsm::RightError& error) {
        EXPECT_EQ(error.reason, QStringLiteral("Permission denied: ") + ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_CHANGESTATUS);
    }
    EXPECT_THROW(refused->getRemoteDisplayInfo(), Qsm::RightError);
    // Asked through the administrator's proxy: a refused define must not have begun a transition,
    // or the exact list of pushes below would not hold.
    EXPECT_EQ(domain->getStatus(), Qsm::Status::Undefined);

    ASSERT_TRUE(domain->define(QStringLiteral("node1")));
    // Can follow at once, because define answers when the machine has reached Stopped and not
    // while it is Busy.
    ASSERT_TRUE(domain->start());
    ASSERT_TRUE(LiveTest::waitFor([&] { return pushes.size() >= 4; })) << pushes.size();
    using S = Qsm::Status;
    // Exactly these four: the wait above asks for at least four, and the comparison also rules out
    // extra pushes caused by the refused define.
    EXPECT_EQ(statusesOf(pushes), (QList<S>{S::Busy, S::Stopped, S::Busy, S::Started}));
    for (int i = 1; i < pushes.size(); ++i)
        EXPECT_GT(pushes[i].second, pushes[i - 1].second);
    EXPECT_EQ(domain->getNodeName(), QStringLiteral("node1"));
    // The refusal holds in another status too; the right is looked at whatever the machine is
    // doing.
    EXPECT_THROW(refused->start(), Qsm::RightError);
}

TEST_F(LiveEntityTest, CaptureStreamedThroughTheRouterIsReadByTshark)
{
    const auto domain = seededDomain();
    ASSERT_TRUE(domain) << "the stand-in serves no \"Small lab\" topology with a domain";
    // A machine that is already defined would refuse a second define, so it is done only when
    // needed, and the wait below covers both ways.
    if (domain->getStatus() == Qsm::Status::Undefined) {
        ASSERT_TRUE(domain->define(QStringLiteral("node2")));
    }
    ASSERT_TRUE(LiveTest::waitFor([&] { return domain->getStatus() == Qsm::Status::Stopped; }));
    ASSERT_TRUE(domain->start());
    ASSERT_TRUE(LiveTest::waitFor([&] { return domain->getStatus() == Qsm::Status::Started; }));

    const Strovex::IntList plugs = domain->getAvailablePlugsForCapture();
    ASSERT_FALSE(plugs.isEmpty());
    // No packet limit, two seconds, ICMP only, on the first plug on offer. The capture ends by
    // itself, so the test need not stop the machine to end the stream.
    const int id = domain->startCapture(Qsm::CaptureJobOptions{0, 2, QStringLiteral("icmp"), {plugs.first()}});
    const auto capture = ctx(domain->getCaptureById(id), *admin);
    ASSERT_TRUE(capture);
    // The proxy from download() needs the administrator's context like any other, or its calls
    // would reach the master without the session's data.
    Strovex::FileTransferClient transfer(ctx(capture->download(true), *admin), callbacks);
    QByteArray streamed;
    std::atomic<bool> finished{false}; // told in the transfer's own thread
    QObject::connect(&transfer, &Strovex::FileTransferClient::availableStreamData,
                     [&](const QByteArray& chunk) { streamed += chunk; });
    QObject::connect(&transfer, &Strovex::FileTransferClient::transferIsFinished, [&] { finished = true; });
    ASSERT_TRUE(transfer.startStreamToSignals(false));
    // The two-second limit ends the capture, and with it the stream.
    ASSERT_TRUE(LiveTest::waitFor([&] { return finished.load(); }, 30000));
    transfer.endStream();
    // Read after the stream has finished, so the counts are final and can be compared with what
    // arrived through the router.
    const Qsm::PcapInfo info = capture->getPcapInfo();
    EXPECT_FALSE(capture->isRunning());
    EXPECT_GT(info.packetNumber, 0);
    EXPECT_EQ(streamed.size(), info.size);
    CORVANEL_REQUIRE_TOOL(tshark().isEmpty(),
                          "tshark is not installed (scripts/install-deps installs it): the stream was not read back");
    QString output;
    EXPECT_EQ(tsharkCount(streamed, &output), info.packetNumber) << output.toStdString();
    capture->remove();
}

} // namespace
