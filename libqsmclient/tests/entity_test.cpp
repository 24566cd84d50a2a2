// The live entities against the live stand-in behind the real router: the loading
// calls and their failures, run-state operations and their reports, status, plug and
// capture pushes, wires, switches, domains and the kinds that keep pushed lists.

#include "libqsmclient/tests/genericentitytest.h"
#include "libqsmclient/tests/sessiontestsupport.h"

#include "libqsmclient/entity/entity_p.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/jobs/capture.h"
#include "libqsmclient/jobs/memorydump.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "testsupport/icewire.h"
#include "testsupport/messagecapture.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/capturejoboptions.h"
#include "common/slice/entities/domainProxies.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"
#include "rimefold/sync.h"

#include <Ice/Ice.h>

#include <csignal>

#include <QDataStream>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QVariant>

using namespace SessionTest;
using QsmClient::DomainEntity;
using QsmClient::EntityHandle;
using QsmClient::GenericEntity;
using QsmClient::GenericEntityTest;
using QsmClient::Session;
using S = Qsm::Status;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// Exposes the cached state the operations test, to set it up directly.
template<class T>
struct Probe : T
{
    using T::d;
};

template<class T>
QsmClient::GenericEntityPrivate* privateOf(T* entity)
{
    return static_cast<Probe<T>*>(entity)->d;
}

std::string objectName(long long id) { return "entity-" + std::to_string(id); }

template<class... Args>
void push(const CorvanelTest::ClientServer& live, long long entityId, const std::string& signal, Args... args)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint32(sizeof...(Args));
    (out << ... << QVariant(args));
    live.control()->pushSignal(objectName(entityId), signal, Ice::ByteSeq(bytes.begin(), bytes.end()));
}

// The entity's own loading calls: the id and the entry in this order, the reads after
// them sent together.
QStringList baseLoadingCalls()
{
    return {QStringLiteral("getId"),
            QStringLiteral("getEntry"),
            QStringLiteral("getStatus"),
            QStringLiteral("getAllowedStatuses"),
            QStringLiteral("getPlugs"),
            QStringLiteral("getAvailablePlugsForCapture"),
            QStringLiteral("getFlags"),
            QStringLiteral("getCaptures"),
            QStringLiteral("isRemoteDisplayInUse")};
}

// The operations one object received after `since`, subscriptions left out.
QStringList operations(const CorvanelTest::ClientServer& live, const std::string& object, long long since)
{
    QStringList result;
    for (const auto& call : live.calls(since)) {
        if (call.objectName == object && call.operation != "connect" && call.operation != "connectSignals"
            && call.operation != "disconnect" && call.operation.rfind("ice_", 0) != 0)
            result << QString::fromStdString(call.operation);
    }
    return result;
}

// `calls` with what an entity sends together sorted: the calls up to its entry keep their
// order, the reads after it go out together and may reach the master in any order.
QStringList sentTogether(QStringList calls)
{
    const int entry = calls.indexOf(QStringLiteral("getEntry"));
    const int first = entry >= 0 ? entry + 1 : calls.indexOf(QStringLiteral("getId")) + 1;
    std::sort(calls.begin() + first, calls.end());
    return calls;
}

int count(const CorvanelTest::ClientServer& live, const std::string& object, const std::string& operation,
          long long since)
{
    return operations(live, object, since).count(QString::fromStdString(operation));
}

} // namespace

class EntityTest : public CorvanelTest::ClientSuite<EntityTest>
{
public:
    using Suite = CorvanelTest::ClientSuite<EntityTest>;

    void SetUp() override
    {
        Suite::SetUp();
        ASSERT_TRUE(startSession(*live, recorder, &helper));
        ASSERT_TRUE(Session::load());
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(helper->master());
        manager = sync(master->getTopologyManagerAsync());
        const auto catalog = sync(master->getTopologyCatalogAsync());
        for (const long long id : sync(catalog->getEntriesAsync())) {
            if (sync(catalog->getTopologyEntryAsync(id))->shortName == QStringLiteral("Campus"))
                campusEntryId = id;
        }
        ASSERT_NE(campusEntryId, 0);
        topologyPrx = sync(manager->loadTopologyAsync(campusEntryId));
        ASSERT_TRUE(topologyPrx);
        topologyId = sync(topologyPrx->getIdAsync());
        entities = sync(topologyPrx->getEntitiesAsync());
    }
    void TearDown() override
    {
        live->resetFaults();
        for (const QPointer<GenericEntity>& entity : qAsConst(made))
            delete entity.data();
        made.clear();
        qDeleteAll(loadedSpies);
        loadedSpies.clear();
        // The next test finds Campus as seeded: every entity undefined again.
        if (manager && topologyId)
            sync(manager->unloadTopologyAsync(topologyId));
        endSession(recorder);
        Suite::TearDown();
    }

    // The ids of the loaded Campus entities of one entry kind, ascending.
    QList<long long> idsOf(const std::string& typeId)
    {
        if (kinds.isEmpty()) {
            for (auto it = entities.cbegin(); it != entities.cend(); ++it)
                kinds.insert(it.key(), sync(it.value()->getEntryAsync())->ice_id());
        }
        QList<long long> ids;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
            if (it.value() == typeId)
                ids << it.key();
        }
        return ids;
    }
    // A Campus entity of a kind that this test has not used yet.
    long long freshId(const std::string& typeId)
    {
        for (const long long id : idsOf(typeId)) {
            if (!used.contains(id)) {
                used.insert(id);
                return id;
            }
        }
        return 0;
    }
    std::shared_ptr<Qsm::EntityPrx> prxOf(long long id) const { return entities.value(id); }

    // A client entity of class T over Campus entity `id`, loaded (or its failure ended).
    template<class T>
    T* load(long long id, bool waitLoaded = true)
    {
        auto* entity = new T(nullptr);
        made << entity;
        loadedSpies.insert(entity, new QSignalSpy(entity, &GenericEntity::loaded));
        GenericEntityTest::load(*entity, EntityHandle(prxOf(id), Session::instance()->adapter()));
        if (waitLoaded) {
            EXPECT_TRUE(waitFor([&] { return loadedSpies.value(entity)->count() >= 1; }, 30000));
        }
        return entity;
    }
    int loadedCount(GenericEntity* entity) const { return loadedSpies.value(entity)->count(); }

    // Places the entity on a node and, when asked, starts it (through the master).
    bool bringTo(long long id, S target)
    {
        const auto prx = prxOf(id);
        auto status = [&] { return sync(prx->getStatusAsync()); };
        if (status() == S::Undefined) {
            const QStringList nodes = sync(Ice::uncheckedCast<Qsm::MasterPrx>(helper->master())
                                               ->getEntryNodeInfoMapAsync(sync(prx->getEntryAsync())))
                                          .keys();
            if (nodes.isEmpty() || !sync(prx->defineAsync(nodes.first())))
                return false;
            if (!waitFor([&] { return status() == S::Stopped; }, 20000))
                return false;
        }
        if (target == S::Started && status() != S::Started) {
            if (!sync(prx->startAsync()) || !waitFor([&] { return status() == S::Started; }, 20000))
                return false;
        }
        return status() == target;
    }

    void addFault(long long id, const std::string& operation, FaultKind kind, const std::string& exception,
                  const std::string& reason, int count = 1, int delayMs = 0)
    {
        StandinControl::Fault fault;
        fault.objectName = objectName(id);
        fault.operation = operation;
        fault.kind = kind;
        fault.exceptionId = exception;
        fault.reason = reason;
        fault.count = count;
        fault.delayMs = delayMs;
        live->control()->addFault(fault);
    }

    // Waits until the master has answered every call the entity sent so far: a call of
    // this test on the same connection is served after them.
    void settle(long long id) { sync(prxOf(id)->getIdAsync()); }

    Recorder recorder;
    QSharedPointer<Strovex::SessionHelper> helper;
    std::shared_ptr<Qsm::TopologyManagerPrx> manager;
    std::shared_ptr<Qsm::TopologyPrx> topologyPrx;
    long long campusEntryId = 0;
    long long topologyId = 0;
    QMap<long long, std::shared_ptr<Qsm::EntityPrx>> entities;
    QMap<long long, std::string> kinds;
    QSet<long long> used;
    QList<QPointer<GenericEntity>> made;
    QHash<GenericEntity*, QSignalSpy*> loadedSpies;
};

// ---- Loading -------------------------------------------------------------------------

// An undefined entity reads its id, its entry, then the rest of its state together, the
// node map after the entry; a defined one asks its node name too; a domain then reads its
// dumps and records. loaded() comes once, after statusChanged, then the subscriptions.
TEST_F(EntityTest, LoadingSendsEachStepOnce)
{
    const long long undefinedId = freshId(Qsm::DomainEntry::ice_staticId());
    const long long stoppedId = freshId(Qsm::DomainEntry::ice_staticId());
    ASSERT_TRUE(bringTo(stoppedId, S::Stopped));

    QStringList base = baseLoadingCalls();
    struct Case
    {
        long long id;
        S status;
        QStringList expected;
        // What the topology read before (id and entry) is not asked again.
        bool preloaded;
    };
    // A domain then reads its dumps and records, and follows five more signals.
    base << QStringLiteral("getMemoryDumps") << QStringLiteral("getDisplayRecords");
    QStringList withNodeName = base;
    withNodeName.insert(3, QStringLiteral("getNodeName"));
    const QStringList afterEntry = base.mid(2);
    const long long preloadedId = freshId(Qsm::DomainEntry::ice_staticId());
    for (const Case& c : {Case{undefinedId, S::Undefined, base, false}, Case{stoppedId, S::Stopped, withNodeName, false},
                          Case{preloadedId, S::Undefined, afterEntry, true}}) {
        SCOPED_TRACE(c.id);
        const auto knownEntry = c.preloaded ? sync(prxOf(c.id)->getEntryAsync()) : nullptr;
        const long long since = live->lastSeq();
        QStringList order;
        auto* entity = new DomainEntity(nullptr);
        made << entity;
        if (c.preloaded)
            GenericEntityTest::preload(*entity, c.id, knownEntry);
        // The master's count when the status came: every signal is stored before the first read.
        int subscribedAtStatus = -1;
        // The entity outlives this case: a late push must not reach the next case's locals.
        QObject watching;
        QObject::connect(entity, &GenericEntity::statusChanged, &watching, [&] {
            order << QStringLiteral("status");
            subscribedAtStatus = live->control()->subscriptions(objectName(c.id));
        });
        QObject::connect(entity, &GenericEntity::loaded, &watching, [&] { order << QStringLiteral("loaded"); });
        GenericEntityTest::load(*entity, EntityHandle(prxOf(c.id), Session::instance()->adapter()));
        ASSERT_TRUE(waitFor([&] { return order.contains(QStringLiteral("status")) && order.size() == 2; }, 30000));
        ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(c.id)) >= 19; }));

        EXPECT_EQ(sentTogether(operations(*live, objectName(c.id), since)), sentTogether(c.expected));
        EXPECT_EQ(order, (QStringList{QStringLiteral("status"), QStringLiteral("loaded")}));
        EXPECT_EQ(subscribedAtStatus, 19);
        EXPECT_EQ(live->control()->subscriptions(objectName(c.id)), 19);
        // The node map and the status are asked once the entry is known.
        QStringList merged;
        for (const auto& call : live->calls(since)) {
            if (call.operation == "getEntry" || call.operation == "getStatus" || call.operation == "getEntryNodeInfoMap")
                merged << QString::fromStdString(call.operation);
        }
        QStringList expectedMerged{QStringLiteral("getEntry"), QStringLiteral("getEntryNodeInfoMap"),
                                   QStringLiteral("getStatus")};
        if (c.preloaded)
            expectedMerged.removeFirst();
        EXPECT_EQ(sentTogether(merged), sentTogether(expectedMerged));
        EXPECT_TRUE(entity->isLoaded());
        EXPECT_EQ(entity->getId(), c.id);
        EXPECT_EQ(entity->getStatus(), c.status);
        EXPECT_EQ(entity->getNodeName().isEmpty(), c.status == S::Undefined);
        QStringList sorted = entity->getNodeList();
        std::sort(sorted.begin(), sorted.end());
        EXPECT_FALSE(sorted.isEmpty());
        EXPECT_EQ(entity->getNodeList(), sorted);
        EXPECT_EQ(entity->iceId(), QString::fromStdString(Qsm::DomainEntry::ice_staticId()));
        EXPECT_NE(entity->getFlags(), 0);
    }
}

// A failed step ends the loading all the same, with one loaded(): the id and the entry
// are needed (the object is then not loaded); any other step is logged and skipped.
TEST_F(EntityTest, AFailedLoadingStepStillEndsItOnce)
{
    struct Case
    {
        const char* object; // empty: the entity
        const char* operation;
        bool loaded;
    };
    for (const Case& c : {Case{"", "getId", false}, Case{"", "getEntry", false}, Case{"", "getFlags", true},
                          Case{"", "getPlugs", true}, Case{"master", "getEntryNodeInfoMap", true}}) {
        SCOPED_TRACE(c.operation);
        const long long id = freshId(Qsm::SwitchEntry::ice_staticId());
        StandinControl::Fault fault;
        fault.objectName = *c.object ? std::string(c.object) : objectName(id);
        fault.operation = c.operation;
        fault.kind = FaultKind::Fail;
        fault.exceptionId = "::Ice::UnknownException";
        fault.reason = "refused by the test";
        live->control()->addFault(fault);
        auto* entity = load<QsmClient::SwitchEntity>(id);
        // Nothing more comes later.
        settle(id);
        QCoreApplication::processEvents();
        EXPECT_EQ(loadedCount(entity), 1);
        EXPECT_EQ(entity->isLoaded(), c.loaded);
        if (c.loaded) {
            // Stored before the first read, and kept.
            EXPECT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 14; }))
                << live->control()->subscriptions(objectName(id)) << " subscriptions";
            EXPECT_EQ(live->control()->subscriptions(objectName(id)), 14);
        }
        live->resetFaults();
    }
}

// The id and the entry go one at a time, each once the one before it is answered; the
// reads after the entry go out together: while one of them is held back every other one
// is sent, and loaded() comes once, after the held one is answered.
TEST_F(EntityTest, LoadingSendsTheReadsAfterTheEntryTogether)
{
    const QStringList steps = baseLoadingCalls();
    struct Case
    {
        std::string object; // empty: the entity
        std::string operation;
        int sentWhileHeld; // entity calls out while it is held
    };
    QList<Case> cases{{std::string(), "getId", 1}, {std::string(), "getEntry", 2}};
    for (int i = 2; i < steps.size(); ++i)
        cases << Case{std::string(), steps.at(i).toStdString(), int(steps.size())};
    // The node map is asked once the entry is in, beside the reads.
    cases << Case{"master", "getEntryNodeInfoMap", int(steps.size())};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const long long id = freshId(Qsm::SwitchEntry::ice_staticId());
        ASSERT_NE(id, 0);
        const std::string object = c.object.empty() ? objectName(id) : c.object;
        live->addFault(object, c.operation, FaultKind::Delay, 1, 1000);
        const long long since = live->lastSeq();
        auto* entity = load<QsmClient::SwitchEntity>(id, false);
        ASSERT_TRUE(waitFor([&] {
            for (const auto& call : live->calls(since)) {
                if (call.objectName == object && call.operation == c.operation)
                    return true;
            }
            return false;
        }));
        const QStringList whileHeld = steps.mid(0, c.sentWhileHeld);
        if (c.sentWhileHeld < steps.size()) {
            // A call the entity had sent along with the held one is on the connection before
            // this one, which is answered while the held call still waits.
            sync(topologyPrx->getIdAsync());
        } else {
            ASSERT_TRUE(waitFor([&] { return operations(*live, objectName(id), since).size() >= steps.size(); }))
                << operations(*live, objectName(id), since).join(QLatin1Char(' ')).toStdString();
        }
        EXPECT_EQ(sentTogether(operations(*live, objectName(id), since)), sentTogether(whileHeld));
        EXPECT_EQ(loadedCount(entity), 0);

        ASSERT_TRUE(waitFor([&] { return loadedCount(entity) == 1; }, 30000));
        settle(id);
        QCoreApplication::processEvents();
        QStringList all = steps;
        all << QStringLiteral("getId"); // the settling call
        QStringList sent = operations(*live, objectName(id), since);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.takeLast(), QStringLiteral("getId"));
        EXPECT_EQ(sentTogether(sent), sentTogether(steps));
        EXPECT_EQ(loadedCount(entity), 1);
        EXPECT_TRUE(entity->isLoaded());
        live->resetFaults();
    }
}

// Every kind loads with the base calls, once each; the hybrid card and the access
// point add their list, asked once while the base calls run; loaded() comes once, and
// each kind ends with its own subscriptions.
TEST_F(EntityTest, EachKindLoadsWithItsCallsOnce)
{
    const QStringList base = baseLoadingCalls();
    struct Kind
    {
        std::string typeId;
        std::function<GenericEntity*(EntityTest*, long long)> make;
        QString extra;
        int subscriptions;
    };
    const QList<Kind> kinds{
        {Qsm::SwitchEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::SwitchEntity>(id, false); }, QString(), 14},
        {Qsm::DiodeEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::DiodeEntity>(id, false); }, QString(), 14},
        {Qsm::TopologyGateEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::TopologyGateEntity>(id, false); }, QString(), 14},
        {Qsm::HybridNetcardEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::HybridNetcardEntity>(id, false); },
         QStringLiteral("getMacAddresses"), 16},
        {Qsm::WifiAPEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::WifiAPEntity>(id, false); },
         QStringLiteral("connectedPeers"), 16},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.typeId);
        const long long id = freshId(k.typeId);
        ASSERT_NE(id, 0);
        const long long since = live->lastSeq();
        GenericEntity* entity = k.make(this, id);
        ASSERT_TRUE(waitFor([&] { return loadedCount(entity) == 1; }, 30000));
        ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= k.subscriptions; }));
        settle(id);
        QCoreApplication::processEvents();
        QStringList sent = operations(*live, objectName(id), since);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.takeLast(), QStringLiteral("getId")); // the settling call
        if (!k.extra.isEmpty()) {
            EXPECT_EQ(sent.count(k.extra), 1);
            sent.removeAll(k.extra);
        }
        EXPECT_EQ(sentTogether(sent), sentTogether(base));
        EXPECT_EQ(loadedCount(entity), 1);
        EXPECT_EQ(live->control()->subscriptions(objectName(id)), k.subscriptions);
    }
}

// An entity deleted while one of its loading answers is outstanding never sees it: the
// status of a defined entity, which would ask for its node name.
TEST_F(EntityTest, DeletingWithAnAnswerOutstandingDropsIt)
{
    const long long id = freshId(Qsm::SwitchEntry::ice_staticId());
    ASSERT_TRUE(bringTo(id, S::Stopped));
    addFault(id, "getStatus", FaultKind::Drop, "", "");
    const long long since = live->lastSeq();
    auto* entity = load<QsmClient::SwitchEntity>(id, false);
    ASSERT_TRUE(waitFor([&] { return count(*live, objectName(id), "getStatus", since) == 1; }));
    delete entity;
    live->control()->releaseDropped();
    settle(id);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(count(*live, objectName(id), "getNodeName", since), 0);
}

// ---- Run-state operations ------------------------------------------------------------

// Each operation checks the cached state and either warns and sends nothing, or sends;
// what is sent here is refused by the master, whose refusal is logged.
TEST_F(EntityTest, OperationsAreRefusedOrSentByTheCachedState)
{
    const long long id = freshId(Qsm::SwitchEntry::ice_staticId());
    auto* entity = load<QsmClient::SwitchEntity>(id);
    ASSERT_TRUE(entity->isLoaded());
    const QString node = entity->getNodeList().value(0);
    ASSERT_FALSE(node.isEmpty());
    const QString name = entity->getShortName();
    for (const char* operation : {"define", "start", "stop", "undefine", "shutdown"})
        addFault(id, operation, FaultKind::Fail, "::Qsm::RightError", "denied", -1);

    struct Case
    {
        S status;
        QList<S> allowed;
        const char* operation;
        QString argument;
        QString warning; // empty: sent
    };
    const QString forbid = QStringLiteral(
                               "Aborting 'start' operation. Current entity %1 (%2) state forbid this operation.")
                               .arg(name)
                               .arg(id);
    const QString notStarted
        = QStringLiteral("Aborting 'stop' operation. Entity %1 (%2) is not currently started").arg(name).arg(id);
    const QString defined
        = QStringLiteral("Aborting 'define' operation. Entity %1 (%2) is already defined.").arg(name).arg(id);
    const QList<Case> cases{
        {S::Stopped, {}, "start", {}, forbid},
        {S::Started, {S::Started}, "start", {}, forbid},
        {S::Stopped, {S::Started}, "start", {}, {}},
        {S::PmSuspended, {S::Stopped}, "stop", {}, {}},
        {S::Started, {S::Stopped}, "stop", {}, {}},
        {S::Paused, {S::Stopped}, "stop", {}, notStarted},
        {S::Started, {}, "stop", {}, notStarted},
        {S::Stopped, {S::Stopped}, "define", node, defined},
        {S::Undefined, {}, "define", node, defined},
        {S::Undefined,
         {S::Stopped},
         "define",
         node.toUpper(),
         QStringLiteral("Aborting 'define' operation. Entity %1 (%2) is not supported by node %3")
             .arg(name)
             .arg(id)
             .arg(node.toUpper())},
        {S::Undefined, {S::Stopped}, "define", node, {}},
        {S::Started, {}, "undefine", {}, {}},
        {S::Undefined,
         {},
         "undefine",
         {},
         QStringLiteral("Aborting 'undefine' operation. Entity %1 (%2) is not currently defined.").arg(name).arg(id)},
        {S::Undefined, {}, "shutdown", {}, {}},
    };
    auto* d = privateOf(entity);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " in status " + std::to_string(int(c.status)));
        d->status = c.status;
        d->allowedStatuses = c.allowed;
        const long long since = live->lastSeq();
        MessageCapture messages;
        const QString op = QString::fromLatin1(c.operation);
        if (op == QLatin1String("define"))
            entity->define(c.argument);
        else if (op == QLatin1String("start"))
            entity->start();
        else if (op == QLatin1String("stop"))
            entity->stop();
        else if (op == QLatin1String("undefine"))
            entity->undefine();
        else
            entity->shutdown();
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(waitFor([&] {
                const QStringList critical = messages.texts(QtCriticalMsg);
                return critical.size() == 1 && critical.first().endsWith(QStringLiteral(": permission denied (denied)"))
                    && critical.first().contains(name);
            }));
            EXPECT_EQ(count(*live, objectName(id), c.operation, since), 1);
            EXPECT_TRUE(messages.texts(QtWarningMsg).isEmpty());
        } else {
            EXPECT_EQ(messages.texts(QtWarningMsg), QStringList{c.warning});
            settle(id);
            EXPECT_EQ(count(*live, objectName(id), c.operation, since), 0);
        }
    }
}

// A failed or refused operation is logged by the kind of its error and told to the user
// in one sentence that names the entity, the operation and why; nothing else changes.
TEST_F(EntityTest, FailedOperationsAreLoggedByTheirErrorAndTold)
{
    const long long id = freshId(Qsm::SwitchEntry::ice_staticId());
    auto* entity = load<QsmClient::SwitchEntity>(id);
    ASSERT_TRUE(entity->isLoaded());
    auto* d = privateOf(entity);
    const QString name = entity->getShortName();

    struct Case
    {
        const char* operation;
        const char* exception; // empty: no fault, the master's own answer
        S status;
        QList<S> allowed;
        QString expected; // the critical line; empty: one that starts as `told` does
        QString told;     // the start of the sentence for the user (%1 the name)
    };
    const QList<Case> cases{
        // An unknown node: the master's EntityError carries the node as its own text.
        {"define",
         "",
         S::Undefined,
         {S::Stopped},
         QStringLiteral("Unable to define entity %1: Unknown node (ghost-node)"),
         QStringLiteral("Unable to define entity %1: Unknown node (ghost-node)")},
        {"start",
         "::Qsm::EntityError",
         S::Stopped,
         {S::Started},
         QStringLiteral("Unable to start entity %1: busy"),
         QStringLiteral("Unable to start entity %1: busy")},
        {"stop",
         "::Qsm::RightError",
         S::Started,
         {S::Stopped},
         QStringLiteral("Unable to stop entity %1: permission denied (busy)"),
         QStringLiteral("Unable to stop entity %1: permission denied (busy)")},
        {"undefine",
         "::Ice::UnknownException",
         S::Stopped,
         {},
         QString(),
         QStringLiteral("Unable to undefine entity %1: ")},
        // A switch has no ACPI: the master answers false.
        {"shutdown",
         "",
         S::Started,
         {S::Stopped},
         QStringLiteral("Unable to shutdown entity %1"),
         QStringLiteral("Unable to shutdown entity %1: the master refused it.")},
    };
    entity->addNode(QStringLiteral("ghost-node"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        if (*c.exception)
            addFault(id, c.operation, FaultKind::Fail, c.exception, "busy");
        d->status = c.status;
        d->allowedStatuses = c.allowed;
        MessageCapture messages;
        QSignalSpy told(entity, &GenericEntity::commandFailed);
        const QString op = QString::fromLatin1(c.operation);
        if (op == QLatin1String("define"))
            entity->define(QStringLiteral("ghost-node"));
        else if (op == QLatin1String("start"))
            entity->start();
        else if (op == QLatin1String("stop"))
            entity->stop();
        else if (op == QLatin1String("shutdown"))
            entity->shutdown();
        else
            entity->undefine();
        ASSERT_TRUE(waitFor([&] { return !messages.texts(QtCriticalMsg).isEmpty(); })) << "the critical line";
        const QStringList critical = messages.texts(QtCriticalMsg);
        ASSERT_EQ(critical.size(), 1);
        if (c.expected.isEmpty()) {
            // The failure in words, with the machine's name: the line is the sentence told.
            EXPECT_TRUE(critical.first().startsWith(c.told.arg(name))) << critical.first().toStdString();
            EXPECT_FALSE(critical.first().contains(QStringLiteral("xception"))) << critical.first().toStdString();
            EXPECT_TRUE(critical.first().contains(QStringLiteral("busy"))) << critical.first().toStdString();
        } else {
            EXPECT_EQ(critical.first(), c.expected.arg(name));
        }
        EXPECT_EQ(messages.texts(QtDebugMsg).contains(QStringLiteral("_statusChangeFailedSlot")),
                  op != QLatin1String("shutdown"));
        ASSERT_EQ(told.count(), 1) << "told once, with the log line";
        const QString sentence = told.first().first().toString();
        EXPECT_TRUE(sentence.startsWith(c.told.arg(name))) << sentence.toStdString();
        if (*c.exception) {
            EXPECT_TRUE(sentence.contains(QStringLiteral("busy"))) << sentence.toStdString();
        }
        EXPECT_EQ(entity->getStatus(), c.status);
    }
}

// ---- Entry and nodes -----------------------------------------------------------------

// A new short name shows at once and is sent once; the master's new entry then replaces
// the local copy. Node additions and removals are told only when they change the list.
TEST_F(EntityTest, EntryEditsShowAtOnceAndNodesChangeOnlyWhenNew)
{
    const long long id = freshId(Qsm::SwitchEntry::ice_staticId());
    auto* entity = load<QsmClient::SwitchEntity>(id);
    ASSERT_TRUE(entity->isLoaded());
    ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 14; }));
    const QString before = entity->getShortName();
    QSignalSpy changed(entity, &GenericEntity::entryChanged);
    QSignalSpy refreshed(entity, &GenericEntity::refreshed);

    long long since = live->lastSeq();
    entity->setShortName(before);
    entity->setShortName(QString());
    settle(id);
    EXPECT_EQ(count(*live, objectName(id), "updateEntry", since), 0);
    EXPECT_EQ(entity->getShortName(), before);

    since = live->lastSeq();
    const QString renamed = before + QStringLiteral("-renamed");
    entity->setShortName(renamed);
    EXPECT_EQ(entity->getShortName(), renamed);
    ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }));
    EXPECT_EQ(count(*live, objectName(id), "updateEntry", since), 1);
    EXPECT_EQ(entity->getShortName(), renamed);
    EXPECT_EQ(entity->getEntry()->getShortName(), renamed);
    EXPECT_EQ(changed.first().first().value<GenericEntity*>(), entity);

    // The entry update asks the node list again (its own refreshed).
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 1; }));
    const QStringList nodes = entity->getNodeList();
    ASSERT_FALSE(nodes.isEmpty());
    entity->addNode(nodes.first());
    entity->removeNode(QStringLiteral("no-such-node"));
    EXPECT_EQ(refreshed.count(), 1);
    entity->addNode(nodes.first().toUpper());
    EXPECT_EQ(entity->getNodeList().last(), nodes.first().toUpper());
    entity->removeNode(nodes.first().toUpper());
    EXPECT_EQ(refreshed.count(), 3);
    EXPECT_EQ(entity->getNodeList(), nodes);
}

// ---- Pushed status, plugs and lists --------------------------------------------------

// Only a status push with a greater index than the last one applied counts; an accepted
// one is told even when the status is the same.
TEST_F(EntityTest, StatusPushesApplyInIndexOrderOnly)
{
    const long long id = freshId(Qsm::DiodeEntry::ice_staticId());
    auto* entity = load<QsmClient::DiodeEntity>(id);
    ASSERT_TRUE(entity->isLoaded());
    ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 14; }));
    QList<S> seen;
    QObject::connect(entity, &GenericEntity::statusChanged, [&](GenericEntity* e) { seen << e->getStatus(); });

    // (status, index): -1 is not above the initial index, equal and lower ones are stale.
    const QList<QPair<S, long long>> pushes{{S::Stopped, -1}, {S::Stopped, 0},        {S::Started, 0},
                                            {S::Started, 5},  {S::Paused, 3},         {S::Paused, 5},
                                            {S::Started, 6},  {S::Stopped, 1LL << 40}};
    for (const auto& p : pushes)
        push(*live, id, "statusChanged", int(p.first), qlonglong(p.second));
    ASSERT_TRUE(waitFor([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (QList<S>{S::Stopped, S::Started, S::Started, S::Stopped}));
    // Undefined clears the node name at once.
    push(*live, id, "statusChanged", int(S::Undefined), qlonglong((1LL << 40) + 1));
    ASSERT_TRUE(waitFor([&] { return seen.size() == 5; }));
    EXPECT_TRUE(entity->getNodeName().isEmpty());
    EXPECT_FALSE(entity->isDefined());
}

// Plug ids are narrowed to 32 bits; every plug push is told once.
TEST_F(EntityTest, PlugPushesMarkTheNarrowedPlug)
{
    const long long id = freshId(Qsm::SwitchEntry::ice_staticId());
    auto* entity = load<QsmClient::SwitchEntity>(id);
    ASSERT_TRUE(entity->isLoaded());
    ASSERT_TRUE(entity->getPlugs().contains(2));
    ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 14; }));
    QSignalSpy refreshed(entity, &GenericEntity::refreshed);

    const qlonglong wide = (1LL << 32) + 2;
    push(*live, id, "plugReleased", wide);
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 1; }));
    EXPECT_FALSE(entity->getPlugs().value(2).used);
    EXPECT_TRUE(entity->getAvailablePlugs().contains(2));
    EXPECT_EQ(entity->getAvailablePlugsDisplayName().value(2), entity->getPlugs().value(2).name);

    push(*live, id, "plugUsed", wide);
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 2; }));
    EXPECT_TRUE(entity->getPlugs().value(2).used);
    EXPECT_FALSE(entity->getAvailablePlugs().contains(2));
    EXPECT_FALSE(entity->getAvailablePlugsDisplayName().contains(2));

    // An unknown plug changes nothing and is still told.
    const auto before = entity->getPlugs().keys();
    push(*live, id, "plugUsed", qlonglong(9999));
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 3; }));
    EXPECT_EQ(entity->getPlugs().keys(), before);
    EXPECT_EQ(refreshed.first().first().value<GenericEntity*>(), entity);
}

// The hybrid card and the access point fetch their list once while loading, then follow
// the pushes: a text already held is not added twice, and leaving the node empties the
// list with one removal per text, in order.
TEST_F(EntityTest, PushedListsFollowAdditionsRemovalsAndStatus)
{
    struct Kind
    {
        std::string typeId;
        const char* fetch;
        const char* added;
        const char* removed;
    };
    for (const Kind& k : {Kind{Qsm::HybridNetcardEntry::ice_staticId(), "getMacAddresses", "newMacAddr", "macAddrGone"},
                          Kind{Qsm::WifiAPEntry::ice_staticId(), "connectedPeers", "peerJoined", "peerLeft"}}) {
        SCOPED_TRACE(k.fetch);
        const long long id = freshId(k.typeId);
        ASSERT_NE(id, 0);
        const long long since = live->lastSeq();
        GenericEntity* entity = nullptr;
        QStringList told;
        QObject watching; // the entity and its pushes outlive this case's locals
        std::function<QList<QString>()> list;
        if (k.typeId == Qsm::HybridNetcardEntry::ice_staticId()) {
            auto* card = load<QsmClient::HybridNetcardEntity>(id);
            QObject::connect(
                card, &QsmClient::HybridNetcardEntity::macAddressAdded, &watching,
                [&told, card](const QString& t) { told << "+" + t + QString::number(card->getMacAddresses().size()); });
            QObject::connect(
                card, &QsmClient::HybridNetcardEntity::macAddressRemoved, &watching,
                [&told, card](const QString& t) { told << "-" + t + QString::number(card->getMacAddresses().size()); });
            list = [card] { return card->getMacAddresses(); };
            entity = card;
        } else {
            auto* ap = load<QsmClient::WifiAPEntity>(id);
            QObject::connect(ap, &QsmClient::WifiAPEntity::peerJoined, &watching, [&told, ap](const QString& t) {
                told << "+" + t + QString::number(ap->connectedPeers().size());
            });
            QObject::connect(ap, &QsmClient::WifiAPEntity::peerLeft, &watching, [&told, ap](const QString& t) {
                told << "-" + t + QString::number(ap->connectedPeers().size());
            });
            list = [ap] { return ap->connectedPeers(); };
            entity = ap;
        }
        ASSERT_TRUE(entity->isLoaded());
        EXPECT_EQ(loadedCount(entity), 1);
        EXPECT_EQ(count(*live, objectName(id), "getId", since), 1);
        EXPECT_EQ(count(*live, objectName(id), k.fetch, since), 1);
        ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 16; }));

        push(*live, id, k.added, QStringLiteral("aa"));
        push(*live, id, k.added, QStringLiteral("aa"));
        push(*live, id, k.added, QStringLiteral("AA"));
        push(*live, id, k.removed, QStringLiteral("zz"));
        push(*live, id, "statusChanged", int(S::Started), qlonglong(100));
        push(*live, id, "statusChanged", int(S::Undefined), qlonglong(101));
        push(*live, id, "statusChanged", int(S::Undefined), qlonglong(102));
        push(*live, id, k.added, QStringLiteral("bb"));
        ASSERT_TRUE(waitFor([&] { return told.size() == 5; }));
        // Receivers see the list as it is after an addition, and whole during the removals.
        EXPECT_EQ(told, (QStringList{"+aa1", "+AA2", "-aa2", "-AA2", "+bb1"}));
        EXPECT_EQ(list(), QList<QString>{QStringLiteral("bb")});
    }
}

// ---- Captures ------------------------------------------------------------------------

// Every kind but the wire asks the master through the generic interface; the wire only
// warns. A refusal is logged on "quellin.capture" and told.
TEST_F(EntityTest, CaptureJobsReachTheMasterForEveryKindButTheWire)
{
    Qsm::CaptureJobOptions options;
    options.packetLimit = 10;
    options.timeLimit = 5;
    options.filters = QStringLiteral("tcp");
    options.interfaces = {0};
    struct Kind
    {
        std::string typeId;
        std::function<GenericEntity*(EntityTest*, long long)> make;
    };
    const QList<Kind> kinds{
        {Qsm::DomainEntry::ice_staticId(), [](EntityTest* t, long long id) { return t->load<DomainEntity>(id); }},
        {Qsm::SwitchEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::SwitchEntity>(id); }},
        {Qsm::HybridNetcardEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::HybridNetcardEntity>(id); }},
        {Qsm::WifiAPEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::WifiAPEntity>(id); }},
        {Qsm::TopologyGateEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::TopologyGateEntity>(id); }},
        {Qsm::DiodeEntry::ice_staticId(),
         [](EntityTest* t, long long id) { return t->load<QsmClient::DiodeEntity>(id); }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.typeId);
        const long long id = freshId(k.typeId);
        ASSERT_NE(id, 0);
        GenericEntity* entity = k.make(this, id);
        ASSERT_TRUE(entity->isLoaded());
        QSignalSpy failed(entity, &GenericEntity::createCaptureJobFailed);
        MessageCapture messages;
        const long long since = live->lastSeq();
        entity->createCaptureJob(options);
        // Not started: the master refuses with its reason.
        ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
        EXPECT_EQ(count(*live, objectName(id), "startCapture", since), 1);
        const QString message = QStringLiteral("Couldn't create capture job for entity %1: The entity is not started")
                                    .arg(entity->getShortName());
        EXPECT_EQ(failed.first().first().toString(), message);
        EXPECT_EQ(messages.texts(QtWarningMsg, QStringLiteral("quellin.capture")), QStringList{message});
    }

    const long long wireId = freshId(Qsm::WireEntry::ice_staticId());
    ASSERT_NE(wireId, 0);
    auto* wire = new QsmClient::WireEntity(nullptr);
    made << wire;
    QSignalSpy loaded(wire, &GenericEntity::loaded);
    GenericEntityTest::loadWire(
        *wire, QsmClient::WireHandle(Ice::uncheckedCast<Qsm::WirePrx>(prxOf(wireId)), Session::instance()->adapter()));
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
    MessageCapture messages;
    const long long since = live->lastSeq();
    wire->createCaptureJob(options);
    settle(wireId);
    EXPECT_EQ(messages.texts(QtWarningMsg), QStringList{QStringLiteral("Not supported yet.")});
    EXPECT_EQ(count(*live, objectName(wireId), "startCapture", since), 0);
}

// A refused capture is told with the master's reason; any other failure with its
// description; both on "quellin.capture" and nothing else changes.
TEST_F(EntityTest, CaptureFailuresAreToldByTheirKind)
{
    const long long id = freshId(Qsm::DiodeEntry::ice_staticId());
    auto* entity = load<QsmClient::DiodeEntity>(id);
    ASSERT_TRUE(entity->isLoaded());
    const QString prefix = QStringLiteral("Couldn't create capture job for entity %1: ").arg(entity->getShortName());
    struct Case
    {
        const char* exception;
        QString expected; // ends with "*": a prefix
    };
    const QList<Case> cases{
        {"::Qsm::QsmError", prefix + QStringLiteral("no <b>room</b>")},
        {"::Qsm::RightError", prefix + QStringLiteral("no <b>room</b>")},
        {"::Ice::UnknownException", prefix + QStringLiteral("The master could not do it: *")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exception);
        addFault(id, "startCapture", FaultKind::Fail, c.exception, "no <b>room</b>");
        QSignalSpy failed(entity, &GenericEntity::createCaptureJobFailed);
        MessageCapture messages;
        entity->createCaptureJob(Qsm::CaptureJobOptions());
        ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
        const QString told = failed.first().first().toString();
        if (c.expected.endsWith(QLatin1Char('*'))) {
            EXPECT_TRUE(told.startsWith(c.expected.chopped(1))) << told.toStdString();
            EXPECT_TRUE(told.contains(QStringLiteral("no <b>room</b>"))) << told.toStdString();
        } else {
            EXPECT_EQ(told, c.expected);
        }
        EXPECT_EQ(messages.texts(QtWarningMsg, QStringLiteral("quellin.capture")), QStringList{told});
        EXPECT_TRUE(entity->getCapturesHash().isEmpty());
    }
}

// A capture is held from the master's use push; on its release the running flag is
// re-read before the release is told; its deletion drops it at once.
TEST_F(EntityTest, CapturesFollowUseReleaseAndDeletion)
{
    const long long id = freshId(Qsm::DiodeEntry::ice_staticId());
    ASSERT_TRUE(bringTo(id, S::Started));
    auto* entity = load<QsmClient::DiodeEntity>(id);
    ASSERT_TRUE(entity->isLoaded());
    ASSERT_FALSE(entity->getAvailableInterfacesForCapture().isEmpty());
    ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 14; }));
    QSignalSpy used(entity, &GenericEntity::captureJobUseInterface);
    QList<bool> runningWhenReleased;
    QObject::connect(entity, &GenericEntity::captureJobReleasedInterface,
                     [&] { runningWhenReleased << entity->hasAnyCaptureRunning(); });
    QSignalSpy removed(entity, &GenericEntity::removeCaptureFiles);

    Qsm::CaptureJobOptions options;
    options.packetLimit = 1000000;
    options.timeLimit = 3600;
    options.interfaces = {entity->getAvailableInterfacesForCapture().first()};
    entity->createCaptureJob(options);
    ASSERT_TRUE(waitFor([&] { return used.count() == 1; }));
    const int captureId = used.first().first().toInt();
    QPointer<QsmClient::Capture> replaced(entity->getCapture(captureId));
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(entity->hasAnyCaptureRunning());
    // A second use of the same job fetches it again; the object it replaces is freed.
    push(*live, id, "interfaceUsed", captureId);
    ASSERT_TRUE(waitFor([&] { return used.count() == 2; }));
    QsmClient::Capture* capture = entity->getCapture(captureId);
    ASSERT_TRUE(capture);
    EXPECT_NE(capture, replaced.data());
    EXPECT_TRUE(waitFor([&] { return replaced.isNull(); }));
    EXPECT_EQ(entity->getCapturesHash().size(), 1);

    // A read the master holds waits nowhere: both of its calls are out at once, and a
    // pushed use meanwhile is read and shown before the held one answers; the held,
    // older read answers last and does not replace the newer one.
    const auto sent = [&](long long since, std::initializer_list<const char*> operations) {
        int count = 0;
        for (const auto& call : live->calls(since))
            for (const char* operation : operations)
                count += call.operation == operation;
        return count;
    };
    live->addFault("", "getPcapInfo", StandinControl::FaultKind::Delay, 1, -1);
    long long seq = live->lastSeq();
    push(*live, id, "interfaceUsed", captureId);
    EXPECT_TRUE(waitFor([&] { return sent(seq, {"getPcapInfo"}) == 1 && sent(seq, {"isRunning"}) == 1; }, 10000))
        << "the held read's two calls";
    push(*live, id, "interfaceUsed", captureId);
    EXPECT_TRUE(waitFor([&] { return used.count() == 3; }, 10000)) << "the second use while the first is held";
    QPointer<QsmClient::Capture> newest(entity->getCapture(captureId));
    ASSERT_TRUE(newest);
    seq = live->lastSeq();
    live->resetFaults();
    // The object the held answer makes subscribes to the capture's pushes as it is made,
    // in the same turn as the answer is handled.
    EXPECT_TRUE(waitFor(
        [&] {
            return sent(seq, {"connect", "connectSignals"}) >= 1;
        },
        10000))
        << "the held read's answer";
    EXPECT_EQ(entity->getCapture(captureId), newest.data()) << "the older read replaced the newer";
    EXPECT_EQ(used.count(), 3);
    capture = entity->getCapture(captureId);
    ASSERT_TRUE(capture);

    MessageCapture messages;
    capture->stop();
    ASSERT_TRUE(waitFor([&] { return runningWhenReleased.size() == 1; }));
    EXPECT_EQ(runningWhenReleased, QList<bool>{false});
    // The normal end is told, not warned about.
    EXPECT_TRUE(messages.texts(QtWarningMsg).isEmpty()) << messages.texts(QtWarningMsg).join(", ").toStdString();
    EXPECT_TRUE(
        messages.texts(QtInfoMsg).contains(QStringLiteral("The capture %1 on %2 has ended; interface %3 is free again.")
                                               .arg(captureId)
                                               .arg(entity->getShortName())
                                               .arg(options.interfaces.first())))
        << messages.texts(QtInfoMsg).join(", ").toStdString();

    QPointer<QsmClient::Capture> gone(capture);
    capture->remove();
    ASSERT_TRUE(waitFor([&] { return removed.count() == 1; }));
    EXPECT_EQ(entity->getCapture(captureId), nullptr);
    EXPECT_TRUE(waitFor([&] { return gone.isNull(); }));

    // A new client entity over the same master finds no capture left.
    auto* again = load<QsmClient::DiodeEntity>(id);
    EXPECT_TRUE(again->getCapturesHash().isEmpty());
}

// ---- Domains -------------------------------------------------------------------------

// A paused, saved or pm-suspended domain continues with the matching operation when the
// master allows started; a failure is reported like the other operations'.
TEST_F(EntityTest, DomainStartContinuesByItsState)
{
    const long long id = freshId(Qsm::DomainEntry::ice_staticId());
    auto* domain = load<DomainEntity>(id);
    ASSERT_TRUE(domain->isLoaded());
    // The domain's own operations declare no user exception: any failure is an Ice one.
    for (const char* operation : {"resume", "restore", "wakeUp", "start", "save", "suspend"})
        addFault(id, operation, FaultKind::Fail, "::Ice::UnknownException", "denied", -1);
    auto* d = privateOf(domain);
    const QString name = domain->getShortName();
    struct Case
    {
        S status;
        QList<S> allowed;
        std::function<void(DomainEntity*)> call;
        const char* sent; // null: refused
        QString warning;
    };
    auto start = [](DomainEntity* e) { e->start(); };
    const QString forbid = QStringLiteral(
                               "Aborting 'start' operation. Current entity %1 (%2) state forbid this operation.")
                               .arg(name)
                               .arg(id);
    const QList<Case> cases{
        {S::Paused, {S::Started}, start, "resume", {}},
        {S::Suspended, {S::Started}, start, "restore", {}},
        {S::PmSuspended, {S::Started}, start, "wakeUp", {}},
        {S::Paused, {S::Stopped}, start, nullptr, forbid},
        {S::Stopped, {S::Started}, start, "start", {}},
        {S::Started, {S::Suspended}, [](DomainEntity* e) { e->save(); }, "save", {}},
        {S::Started,
         {S::Paused},
         [](DomainEntity* e) { e->save(); },
         nullptr,
         QStringLiteral("Aborting 'save' operation. Domain %1 (%2) is not currently started").arg(name).arg(id)},
        {S::Paused,
         {S::Paused},
         [](DomainEntity* e) { e->suspend(); },
         nullptr,
         QStringLiteral("Aborting 'suspend' operation. Domain %1 (%2) is not currently started").arg(name).arg(id)},
        {S::Started, {S::Paused}, [](DomainEntity* e) { e->suspend(); }, "suspend", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent ? c.sent : "refused");
        d->status = c.status;
        d->allowedStatuses = c.allowed;
        const long long since = live->lastSeq();
        MessageCapture messages;
        c.call(domain);
        if (c.sent) {
            // The failure is reported, not dropped.
            EXPECT_TRUE(waitFor([&] {
                const QStringList critical = messages.texts(QtCriticalMsg);
                return critical.size() == 1 && critical.first().startsWith(QStringLiteral("Unable to "))
                    && critical.first().contains(name) && critical.first().contains(QStringLiteral("denied"));
            }));
            const QStringList sent = operations(*live, objectName(id), since);
            EXPECT_EQ(sent, QStringList{QString::fromLatin1(c.sent)});
        } else {
            EXPECT_EQ(messages.texts(QtWarningMsg), QStringList{c.warning});
            settle(id);
            EXPECT_EQ(operations(*live, objectName(id), since), QStringList{QStringLiteral("getId")});
        }
    }
}

// The domain announces loaded() after its dumps (in the master's order) and records,
// listed together; a dump that cannot be fetched is skipped. Later pushes change the
// hashes and are told once each, a record pushed again as well (its row is updated).
TEST_F(EntityTest, DomainDumpsAndRecordsLoadBeforeLoadedAndFollowPushes)
{
    const long long id = freshId(Qsm::DomainEntry::ice_staticId());
    const auto domainPrx = Ice::uncheckedCast<Qsm::DomainPrx>(prxOf(id));
    // Recorded while started: one display record when it stops.
    auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(sync(domainPrx->getEntryAsync()));
    ASSERT_TRUE(entry);
    entry->displayRecordEnabled = true;
    ASSERT_TRUE(sync(domainPrx->updateEntryAsync(entry)));
    ASSERT_TRUE(bringTo(id, S::Started));
    const int first = sync(domainPrx->startMemoryDumpAsync(QStringLiteral("first")));
    const int second = sync(domainPrx->startMemoryDumpAsync(QStringLiteral("second")));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    {
        // Stopping ends the display recording: one record. Its push can leave the master
        // after the status reads Stopped; heard here, it cannot reach the entities below.
        BaseQPrx<Qsm::ProxyDomain, Qsm::DomainPrx> witness(domainPrx, Session::instance()->adapter());
        QObject context;
        QList<qint64> pushed;
        QObject::connect(witness.get(), &Qsm::ProxyDomain::displayRecordAdded, &context,
                         [&](qint64 record) { pushed << record; });
        ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 1; }));
        ASSERT_TRUE(sync(domainPrx->stopAsync()));
        ASSERT_TRUE(waitFor([&] { return sync(domainPrx->getStatusAsync()) == S::Stopped; }, 20000));
        ASSERT_TRUE(waitFor([&] { return !pushed.isEmpty(); }, 20000)) << "wait: the stop's record was not pushed";
    }
    ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) == 0; }))
        << "wait: the witness's subscription was not dropped";
    const QList<int> dumpIds = sync(domainPrx->getMemoryDumpsAsync());
    const QList<qint64> recordIds = sync(domainPrx->getDisplayRecordsAsync());
    ASSERT_EQ(dumpIds.size(), 2);
    ASSERT_FALSE(recordIds.isEmpty());

    struct Case
    {
        bool failFirstDump;
    };
    for (const Case& c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.failFirstDump);
        if (c.failFirstDump)
            addFault(id, "getMemoryDumpById", FaultKind::Fail, "::Ice::UnknownException", "gone");
        QStringList order;
        auto* domain = new DomainEntity(nullptr);
        made << domain;
        // The entity outlives this case: a late reply must not reach the next case's locals.
        QObject watching;
        QObject::connect(domain, &DomainEntity::memoryDumpAdded, &watching,
                         [&](int dump) { order << QStringLiteral("dump%1").arg(dump); });
        QObject::connect(domain, &DomainEntity::displayRecordAdded, &watching,
                         [&](qint64 record) { order << QStringLiteral("record%1").arg(record); });
        QObject::connect(domain, &GenericEntity::loaded, &watching, [&] { order << QStringLiteral("loaded"); });
        GenericEntityTest::load(*domain, EntityHandle(prxOf(id), Session::instance()->adapter()));
        ASSERT_TRUE(waitFor([&] { return order.contains(QStringLiteral("loaded")); }, 30000));
        QStringList expected;
        for (int i = c.failFirstDump ? 1 : 0; i < dumpIds.size(); ++i)
            expected << QStringLiteral("dump%1").arg(dumpIds.at(i));
        for (const qint64 record : recordIds)
            expected << QStringLiteral("record%1").arg(record);
        expected << QStringLiteral("loaded");
        // Dumps and records are listed together: each kind in its order, both before loaded().
        auto ofKind = [](const QStringList& list, const QString& prefix) {
            return list.filter(QRegularExpression(QStringLiteral("^") + prefix));
        };
        for (const QString& kind : {QStringLiteral("dump"), QStringLiteral("record")})
            EXPECT_EQ(ofKind(order, kind), ofKind(expected, kind)) << kind.toStdString();
        EXPECT_EQ(order.size(), expected.size());
        EXPECT_EQ(order.value(order.size() - 1), QStringLiteral("loaded"));
        EXPECT_EQ(domain->getDumpsHash().size(), expected.size() - 1 - recordIds.size());
        EXPECT_EQ(domain->getRecordsHash().size(), recordIds.size());
        live->resetFaults();
        if (c.failFirstDump)
            continue;

        // Pushes.
        ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 19; }));
        order.clear();
        QSignalSpy dumpDeleted(domain, &DomainEntity::memoryDumpDeleted);
        QSignalSpy recordDeleted(domain, &DomainEntity::displayRecordDeleted);
        QPointer<QsmClient::MemoryDump> dump(domain->getMemoryDump(first));
        const long long pushedSince = live->lastSeq();
        // A known dump and a known record: each is read again and told again, nothing is
        // listed again.
        push(*live, id, "memoryDumpAdded", qlonglong(second));
        push(*live, id, "displayRecordAdded", qlonglong(recordIds.first()));
        ASSERT_TRUE(waitFor([&] {
            return order.size() == 2 && count(*live, objectName(id), "getDisplayRecordById", pushedSince) == 1;
        })) << order.join(',').toStdString();
        settle(id);
        QCoreApplication::processEvents();
        // The two reads answer in either order.
        QStringList expectedAgain{QStringLiteral("dump%1").arg(second),
                                  QStringLiteral("record%1").arg(recordIds.first())};
        expectedAgain.sort();
        QStringList told = order;
        told.sort();
        EXPECT_EQ(told, expectedAgain);
        EXPECT_EQ(count(*live, objectName(id), "getDisplayRecords", pushedSince), 0);
        EXPECT_EQ(domain->getDumpsHash().size(), 2);

        // A record deleted while its fetch is under way is not brought back.
        addFault(id, "getDisplayRecordById", FaultKind::Delay, "", "", 1, 500);
        const long long lateRecord = recordIds.first() + 1000;
        push(*live, id, "displayRecordAdded", qlonglong(lateRecord));
        ASSERT_TRUE(waitFor([&] { return count(*live, objectName(id), "getDisplayRecordById", pushedSince) == 2; }));
        push(*live, id, "displayRecordDeleted", qlonglong(lateRecord));
        push(*live, id, "memoryDumpDeleted", qlonglong(first));
        push(*live, id, "displayRecordDeleted", qlonglong(recordIds.first()));
        ASSERT_TRUE(waitFor([&] { return recordDeleted.count() == 2; }));
        settle(id);
        QCoreApplication::processEvents();
        told = order;
        told.sort();
        EXPECT_EQ(told, expectedAgain) << "the record deleted while it was read is not told";
        EXPECT_EQ(dumpDeleted.count(), 1);
        EXPECT_EQ(domain->getMemoryDump(first), nullptr);
        EXPECT_TRUE(domain->getMemoryDump(second));
        EXPECT_TRUE(domain->getRecordsHash().isEmpty());
        EXPECT_EQ(domain->getDisplayRecordInfo(recordIds.first()).size, -1);
        EXPECT_TRUE(waitFor([&] { return dump.isNull(); }));
    }
}

// A domain driven through the client shows each status the master pushes, in order.
TEST_F(EntityTest, ADomainRunsThroughItsLifeFromTheClient)
{
    const long long id = freshId(Qsm::DomainEntry::ice_staticId());
    auto* domain = load<DomainEntity>(id);
    ASSERT_TRUE(domain->isLoaded());
    ASSERT_EQ(domain->getStatus(), S::Undefined);
    QList<S> seen;
    QObject::connect(domain, &GenericEntity::statusChanged, [&](GenericEntity* e) {
        if (e->getStatus() != S::Busy)
            seen << e->getStatus();
    });
    // Each step waits for the status and for the master's new allowed list.
    auto reach = [&](S status, S next) {
        return waitFor([&] { return domain->getStatus() == status && domain->getAllowedStatus().contains(next); },
                       20000);
    };
    domain->define(domain->getNodeList().first());
    ASSERT_TRUE(reach(S::Stopped, S::Started));
    domain->start();
    ASSERT_TRUE(reach(S::Started, S::Paused));
    domain->suspend();
    ASSERT_TRUE(reach(S::Paused, S::Started));
    domain->start();
    ASSERT_TRUE(reach(S::Started, S::Stopped));
    domain->stop();
    ASSERT_TRUE(reach(S::Stopped, S::Undefined));
    domain->undefine();
    ASSERT_TRUE(reach(S::Undefined, S::Stopped));
    EXPECT_EQ(seen, (QList<S>{S::Stopped, S::Started, S::Paused, S::Started, S::Stopped, S::Undefined}));
    EXPECT_TRUE(domain->getNodeName().isEmpty());
}

// ---- Wires ---------------------------------------------------------------------------

// The wire's ends show the entities' short names and plugs, computed from the links; a
// link-quality change is sent once and shown at once.
TEST_F(EntityTest, WireEndsShowNamesAndSettingsAreSentOnce)
{
    QsmClient::TopologyManager* topologies = Session::instance()->topologyManager();
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(helper->master());
    const auto catalog = sync(master->getTopologyCatalogAsync());
    QUuid uuid;
    for (const long long entryId : sync(catalog->getEntriesAsync())) {
        const auto entry = sync(catalog->getTopologyEntryAsync(entryId));
        if (entry->shortName == QStringLiteral("Small lab"))
            uuid = entry->uuid;
    }
    QsmClient::Topology* topology = nullptr;
    bool called = false;
    topologies->loadTopologyByUUID(uuid, [&](QsmClient::Topology* t) {
        called = true;
        topology = t;
    });
    ASSERT_TRUE(waitFor([&] { return called; }, 30000));
    ASSERT_TRUE(topology);
    QSignalSpy contentLoaded(topology, &QsmClient::Topology::contentLoaded);
    topology->loadContent();
    ASSERT_TRUE(waitFor([&] { return contentLoaded.count() == 1; }, 60000));

    QsmClient::WireEntity* wire = nullptr;
    for (GenericEntity* candidate : topology->getWires()) {
        auto* w = qobject_cast<QsmClient::WireEntity*>(candidate);
        if (w && w->fromEntity() && w->fromEntity()->getShortName() == QStringLiteral("lab-pc1"))
            wire = w;
    }
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->fromEndText(), QStringLiteral("lab-pc1:0"));
    EXPECT_EQ(wire->toEndText(), QStringLiteral("lab-switch:1"));
    EXPECT_EQ(wire->fromEntityPlugId(), 0);
    EXPECT_EQ(wire->toEntityPlugId(), 1);
    ASSERT_TRUE(wire->toEntity());
    EXPECT_EQ(wire->toEntity()->getShortName(), QStringLiteral("lab-switch"));
    // The entry's labels name the ends as they show.
    const QString fromSide = QStringLiteral("lab-pc1:0");
    const QString toSide = QStringLiteral("lab-switch:1");
    EXPECT_EQ(wire->wireEntry()->getFromEntity(), fromSide);
    EXPECT_EQ(wire->wireEntry()->getToEntity(), toSide);

    const auto wirePrx = sync(
        sync(manager->getTopologyByIdAsync(topology->topologyId()))->getEntityAsync(wire->getId()));
    ASSERT_TRUE(wirePrx);
    const int delay = wire->delayLR();
    const auto stored = std::dynamic_pointer_cast<Qsm::WireEntry>(sync(wirePrx->getEntryAsync()));
    ASSERT_TRUE(stored);
    long long since = live->lastSeq();
    wire->setDelayLR(delay);
    wire->setDelayLR(delay + 7);
    EXPECT_EQ(wire->delayLR(), delay + 7);
    ASSERT_TRUE(waitFor([&] { return count(*live, objectName(wire->getId()), "updateEntry", since) >= 1; }));
    EXPECT_EQ(count(*live, objectName(wire->getId()), "updateEntry", since), 1);
    // What was sent is the master's own entry with the new delay, byte for byte: no
    // display name went into it.
    const auto communicator = helper->communicator();
    for (const auto& call : live->calls(since)) {
        if (call.objectName != objectName(wire->getId()) || call.operation != "updateEntry")
            continue;
        const auto sent = CorvanelTest::decodeEncaps<std::shared_ptr<Qsm::EntityEntry>>(communicator, call.params);
        auto expected = std::make_shared<Qsm::WireEntry>(*stored);
        expected->delayLR = delay + 7;
        ASSERT_TRUE(std::dynamic_pointer_cast<Qsm::WireEntry>(sent));
        EXPECT_EQ(sent->shortName, stored->shortName);
        EXPECT_TRUE(CorvanelTest::encodeEncaps(communicator, sent)
                    == CorvanelTest::encodeEncaps(communicator, expected));
    }
    // The master's new entry replaces the local copy with the same value.
    QSignalSpy changed(wire, &GenericEntity::entryChanged);
    ASSERT_TRUE(waitFor([&] { return changed.count() >= 1; }));
    EXPECT_EQ(wire->delayLR(), delay + 7);
    EXPECT_EQ(wire->wireEntry()->getDelayLR(), delay + 7);
    EXPECT_EQ(wire->wireEntry()->getFromEntity(), fromSide);
    EXPECT_EQ(wire->fromEndText(), QStringLiteral("lab-pc1:0"));
    since = live->lastSeq();
    wire->setDelayLR(delay + 7);
    sync(wirePrx->getIdAsync());
    EXPECT_EQ(count(*live, objectName(wire->getId()), "updateEntry", since), 0);
}

// ---- Switches ------------------------------------------------------------------------

// A standard switch's free ports carry their VLANs (ascending) and the mirror mark exactly
// as the master's entry sets them, from the moment the master's entry changes; a port in
// use is not offered.
TEST_F(EntityTest, SwitchPortNamesFollowTheMastersEntry)
{
    const long long id = freshId(Qsm::SwitchEntry::ice_staticId());
    auto* entity = load<QsmClient::SwitchEntity>(id);
    ASSERT_TRUE(entity->isLoaded());
    ASSERT_TRUE(waitFor([&] { return live->control()->subscriptions(objectName(id)) >= 14; }));
    auto entry = std::dynamic_pointer_cast<Qsm::SwitchEntry>(sync(prxOf(id)->getEntryAsync()));
    ASSERT_TRUE(entry);
    ASSERT_GE(entry->ports, 6);
    // The entry is the catalog's: the next tests find it as seeded.
    struct Restore
    {
        std::shared_ptr<Qsm::EntityPrx> prx;
        std::shared_ptr<Qsm::SwitchEntry> original;
        ~Restore() { sync(prx->updateEntryAsync(original)); }
    } restore{prxOf(id), std::make_shared<Qsm::SwitchEntry>(*entry)};
    auto vlan = [](int vlanId, QMap<int, Qsm::PortTag> ports) {
        Qsm::Vlan v;
        v.id = vlanId;
        v.ports = ports;
        v.name = QStringLiteral("vlan%1").arg(vlanId);
        return v;
    };
    entry->type = Qsm::SwitchType::StandardSwitch;
    entry->portMirroring = 3;
    entry->vlan = {{20, vlan(20, {{3, Qsm::PortTag::Tagged}})},
                   {10, vlan(10, {{3, Qsm::PortTag::Tagged}, {2, Qsm::PortTag::Tagged}})},
                   {30, vlan(30, {{3, Qsm::PortTag::Untagged}, {5, Qsm::PortTag::Untagged}})},
                   {7, vlan(7, {{4, Qsm::PortTag::Tagged}})}};
    QSignalSpy changed(entity, &GenericEntity::entryChanged);
    ASSERT_TRUE(sync(prxOf(id)->updateEntryAsync(entry)));
    ASSERT_TRUE(waitFor([&] { return changed.count() >= 1; }));
    // Campus wires most ports: the master frees the first six, then takes port 2.
    for (const qlonglong port : {0, 1, 2, 3, 4, 5})
        push(*live, id, "plugReleased", port);
    push(*live, id, "plugUsed", qlonglong(2));

    const QMap<int, QByteArray> expected{
        {0, "p0"}, {1, "p1"}, {3, "p3 [T 10,20]  [U 30]  [M] "}, {4, "p4 [T 7] "}, {5, "p5 [U 30] "}};
    // Other pushes refresh the entity too: the names are waited for, not a count of refreshes.
    QMap<int, QByteArray> shown;
    const auto read = [&] {
        shown.clear();
        const QMap<int, QString> names = entity->getAvailablePlugsDisplayName();
        for (auto it = names.cbegin(); it != names.cend() && it.key() <= 5; ++it)
            shown.insert(it.key(), it.value().toUtf8());
        return shown == expected;
    };
    EXPECT_TRUE(waitFor(read)) << "the plugs never showed their names";
    EXPECT_EQ(shown, expected);
}

// ---- A lost connection ---------------------------------------------------------------

// The connection lost while an operation is out: the failure is reported like any failure
// of the run time, with its description, and the cached state stays.
TEST(EntityConnectionLossTest, AnOperationOutWhenTheConnectionIsLostIsReported)
{
    CorvanelTest::ClientServer live;
    ASSERT_TRUE(startLive(live));
    Recorder recorder;
    QSharedPointer<Strovex::SessionHelper> helper;
    ASSERT_TRUE(startSession(live, recorder, &helper));
    ASSERT_TRUE(Session::load());
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(helper->master());
    const auto manager = sync(master->getTopologyManagerAsync());
    const auto catalog = sync(master->getTopologyCatalogAsync());
    long long entryId = 0;
    for (const long long id : sync(catalog->getEntriesAsync())) {
        if (sync(catalog->getTopologyEntryAsync(id))->shortName == QStringLiteral("Small lab"))
            entryId = id;
    }
    const auto topology = sync(manager->loadTopologyAsync(entryId));
    ASSERT_TRUE(topology);
    long long id = 0;
    std::shared_ptr<Qsm::EntityPrx> prx;
    const auto all = sync(topology->getEntitiesAsync());
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (sync(it.value()->getEntryAsync())->ice_id() == Qsm::SwitchEntry::ice_staticId()) {
            id = it.key();
            prx = it.value();
        }
    }
    ASSERT_TRUE(prx);
    auto entity = std::make_unique<QsmClient::SwitchEntity>();
    QSignalSpy loaded(entity.get(), &GenericEntity::loaded);
    GenericEntityTest::load(*entity, EntityHandle(prx, Session::instance()->adapter()));
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }, 30000));
    auto* d = privateOf(entity.get());
    d->status = S::Stopped;
    d->allowedStatuses = {S::Started};

    live.addFault(objectName(id), "start", FaultKind::Drop);
    MessageCapture messages;
    const long long since = live.lastSeq();
    entity->start();
    ASSERT_TRUE(waitFor([&] { return count(live, objectName(id), "start", since) == 1; }));
    const qint64 router = live.server().routerProcessId();
    ASSERT_GT(router, 0);
    ::kill(pid_t(router), SIGKILL);
    const QRegularExpression caught(QStringLiteral("^Unable to start entity "));
    ASSERT_TRUE(waitFor([&] { return !messages.texts(QtCriticalMsg).filter(caught).isEmpty(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return recorder.count(QStringLiteral("disconnected")) == 1; }, 10000));
    const QStringList reported = messages.texts(QtCriticalMsg).filter(caught);
    ASSERT_EQ(reported.size(), 1) << reported.join('\n').toStdString();
    EXPECT_TRUE(reported.first().startsWith(QStringLiteral("Unable to start entity %1: ").arg(entity->getShortName())))
        << reported.first().toStdString();
    // In words, with the server's address, never Ice's type name.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("The connection to 127\\.0\\.0\\.1:\\d+ was lost\\.$"))
                    .match(reported.first())
                    .hasMatch())
        << reported.first().toStdString();
    EXPECT_EQ(entity->getStatus(), S::Stopped);
    entity.reset();
    live.resetFaults();
}

// ---- Without a master ----------------------------------------------------------------

TEST(WireEndTextTest, SplitsIntoIdAndPlug)
{
    struct Case
    {
        const char* text;
        qint64 id;
        int plug;
    };
    for (const Case& c : {Case{"12:3", 12, 3}, Case{"-1:1", -1, 1}, Case{"12", 7, 9}, Case{"1:2:3", 7, 9},
                          Case{"x:3", 0, 3}, Case{"5000000000:4", 5000000000LL, 4}}) {
        SCOPED_TRACE(c.text);
        qint64 id = 7;
        int plug = 9;
        GenericEntityTest::splitWireEndInfo(QString::fromLatin1(c.text), id, plug);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(plug, c.plug);
    }
}

TEST(EntityLayoutTest, StoresOnlyANewLayoutOfItsOwnTruncatedId)
{
    for (const qint64 id : {qint64(12), (qint64(1) << 32) + 12, (qint64(1) << 31) + 5}) {
        SCOPED_TRACE(id);
        QsmClient::DiodeEntity entity;
        privateOf(&entity)->id = id;
        QSignalSpy changed(&entity, &QsmClient::Entity::layoutChanged);
        auto mine = std::make_shared<Qsm::EntityLayout>();
        mine->entityId = static_cast<qint32>(id);
        auto other = std::make_shared<Qsm::EntityLayout>();
        other->entityId = static_cast<qint32>(id) + 1;
        GenericEntityTest::setLayout(entity, other);
        EXPECT_EQ(changed.count(), 0);
        GenericEntityTest::setLayout(entity, mine);
        GenericEntityTest::setLayout(entity, mine);
        EXPECT_EQ(changed.count(), 1);
        auto equal = std::make_shared<Qsm::EntityLayout>(*mine);
        GenericEntityTest::setLayout(entity, equal);
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(entity.getLayout(), equal);
    }
}

TEST(EntityModelTest, AFreshEntityHasItsInitialState)
{
    QsmClient::SwitchEntity entity;
    EXPECT_EQ(entity.getId(), -1);
    EXPECT_EQ(entity.getStatus(), S::Undefined);
    EXPECT_FALSE(entity.isDefined());
    EXPECT_FALSE(entity.isStarted());
    EXPECT_FALSE(entity.isLoaded());
    EXPECT_EQ(entity.getFlags(), 0);
    EXPECT_TRUE(entity.getNodeName().isEmpty());
    EXPECT_TRUE(entity.getNodeList().isEmpty());
    EXPECT_TRUE(entity.getPlugs().isEmpty());
    EXPECT_TRUE(entity.getAvailablePlugsDisplayName().isEmpty());
    EXPECT_FALSE(entity.hasAnyCaptureRunning());
    // Operations on an entity that never loaded send nothing and do not crash.
    entity.shutdown();
    entity.destroy();
    QSignalSpy refreshed(&entity, &GenericEntity::refreshed);
    entity.refresh();
    ASSERT_EQ(refreshed.count(), 1);
    EXPECT_EQ(refreshed.first().first().value<GenericEntity*>(), &entity);
}

// The free ports of a switch of type 1 carry their tagged and untagged VLANs (ascending)
// and the mirror mark; other switches show the plain names.
TEST(SwitchPlugNameTest, NamesCarryVlanAndMirrorMarks)
{
    auto plug = [](long long id, const char* name, bool used) {
        Qsm::Plug p;
        p.id = id;
        p.name = QString::fromLatin1(name);
        p.used = used;
        return p;
    };
    auto vlan = [](int id, QMap<int, Qsm::PortTag> ports) {
        Qsm::Vlan v;
        v.id = id;
        v.ports = ports;
        return v;
    };
    struct Case
    {
        Qsm::SwitchType type;
        int mirror;
        QMap<int, QString> expected;
    };
    const QList<Case> cases{
        {Qsm::SwitchType::StandardSwitch,
         3,
         {{1, QStringLiteral("p1")},
          {3, QStringLiteral("p3 [T 10,20]  [U 30]  [M] ")},
          {4, QStringLiteral("p4 [T 5,7,100] ")},
          {5, QStringLiteral("p5 [U 30] ")}}},
        {Qsm::SwitchType::StandardSwitch,
         1,
         {{1, QStringLiteral("p1 [M] ")},
          {3, QStringLiteral("p3 [T 10,20]  [U 30] ")},
          {4, QStringLiteral("p4 [T 5,7,100] ")},
          {5, QStringLiteral("p5 [U 30] ")}}},
        {Qsm::SwitchType::OvsSwitch,
         3,
         {{1, QStringLiteral("p1")}, {3, QStringLiteral("p3")}, {4, QStringLiteral("p4")}, {5, QStringLiteral("p5")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror);
        auto slice = std::make_shared<Qsm::SwitchEntry>();
        slice->type = c.type;
        slice->ports = 8;
        slice->portMirroring = c.mirror;
        slice->vlan.insert(20, vlan(20, {{3, Qsm::PortTag::Tagged}}));
        slice->vlan.insert(10, vlan(10, {{3, Qsm::PortTag::Tagged}, {2, Qsm::PortTag::Tagged}}));
        slice->vlan.insert(30, vlan(30, {{3, Qsm::PortTag::Untagged}, {5, Qsm::PortTag::Untagged}}));
        slice->vlan.insert(100, vlan(100, {{4, Qsm::PortTag::Tagged}}));
        slice->vlan.insert(5, vlan(5, {{4, Qsm::PortTag::Tagged}}));
        slice->vlan.insert(7, vlan(7, {{4, Qsm::PortTag::Tagged}}));
        QsmClient::SwitchEntity entity;
        auto* d = privateOf(&entity);
        d->entry = new QsmClient::SwitchEntry(slice, &entity);
        // Plug 2 is in use (and absent); plug 1 sits in no VLAN.
        for (const Qsm::Plug& p : {plug(1, "p1", false), plug(2, "p2", true), plug(3, "p3", false),
                                   plug(4, "p4", false), plug(5, "p5", false)})
            d->plugs.insert(int(p.id), p);
        const QMap<int, QString> names = entity.getAvailablePlugsDisplayName();
        EXPECT_EQ(names, c.expected);
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            EXPECT_EQ(it.value().toUtf8(), c.expected.value(it.key()).toUtf8());
    }
}
