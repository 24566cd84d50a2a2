// Pushes into the Qt signal proxies over loopback: a server object publishes, the client
// forwarder receives in the main thread, the proxy decodes and emits. A raw emitter
// (a bare QRimeObject) pushes bytes that no generated servant would write; the
// generated servant bases push the regular way.

#include "common/tests/nodeservants.h"
#include "common/tests/proxytestsupport.h"
#include "rimefold/baseqprx.h"
#include "rimefold/qrimeobject.h"
#include "testsupport/messagecapture.h"

#include "common/helpers/jobI.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/entities/domain.h"
#include "common/slice/entities/domainProxies.h"
#include "common/slice/jobs/entrymovejob.h"
#include "common/slice/jobs/entrymovejobProxies.h"
#include "common/slice/jobs/entrymovejobServants.h"
#include "common/slice/jobs/job.h"
#include "common/slice/jobs/jobProxies.h"
#include "common/slice/node/nodedomainProxies.h"
#include "common/slice/node/nodeentityProxies.h"
#include "common/slice/node/nodelocalmonitorProxies.h"
#include "common/slice/services/monitordata.h"
#include "common/slice/services/node.h"
#include "common/slice/services/nodeProxies.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodeinfoProxies.h"
#include "common/slice/services/nodemonitor.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologyProxies.h"

#include "common/slice/entities/entityMetaTypes.h"
#include "common/slice/node/noderesourceinfoMetaTypes.h"
#include "common/slice/services/monitordataMetaTypes.h"
#include "common/slice/topology/layoutMetaTypes.h"
#include "strovex/slice/acltargetMetaTypes.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace {

using ProxyTest::encapsulate;
using ProxyTest::encode;
using ProxyTest::waitMs;

// Encodes the status argument of a push as an encapsulation holding one size value. 7 and 8 are
// sent in the same way, which leaves the range check to the proxy that decodes them.
QByteArray status(const std::shared_ptr<Ice::Communicator>& c, Ice::Int value)
{
    // Written as a bare size: the writer of Qsm::Status would refuse values above 7.
    return encapsulate(c, [&](Ice::OutputStream& out) { out.writeSize(value); });
}

// A raw emitter: an object takes subscriptions to its own signals only, so it declares
// those of the proxies these tests push to.
class RawEmitter : public QRimeObject
{
    Q_OBJECT

Q_SIGNALS:
    // The signature of each signal is the subscription key, compared as text. The spelling of the
    // types therefore has to match what the proxies ask for, including the leading colons of
    // ::Qsm::Status and their absence in Strovex::ACLList.
    void statusChanged(::Qsm::Status, Ice::Long);
    // Plain long, unlike the Ice::Long above: the node interfaces spell their entity ids this way,
    // and addEntity(Ice::Long) would be a different key.
    void addEntity(long);
    void entityAdded(long, QString);
    void entityLayoutChanged(std::shared_ptr<Qsm::EntityLayout>);
    void entryACLsChanged(Ice::Long, Strovex::ACLList);
    void folderACLsChanged(Ice::Long, Strovex::ACLList);
    void entityDataChanged(Qsm::EntityMonitorDataMap);
    void resourcesChanged(QsmNode::ResourceInfo);
};

// The tests share one order: serve an object, wrap its proxy in a BaseQPrx, attach the spies,
// settle, then push. Attaching a spy is what subscribes to the signal, so a push sent before
// settle() could find no subscriber and the wait that follows would time out.
class Pushes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both logs live outside the fixture and outlast it. Entries left by an earlier test would
        // upset the exact checks on their size.
        ProxyTest::escaped().clear();
        ProxyTest::dropped().clear();
    }

    // Serves a raw emitter and returns its proxy as the client sees it, typed P.
    template<class P>
    std::shared_ptr<P> serveRaw()
    {
        // Kept in the fixture because push() emits through it. A second serveRaw() in the same
        // test would redirect push() to the new emitter.
        emitter = std::make_shared<RawEmitter>();
        return loop.serve<P>(emitter);
    }

    // The key selects the subscribers, the method string names the _forward_ method to run on the
    // proxy, and the arguments come already encoded where that string says QByteArray. Passing the
    // three separately lets a test pair a valid key with a method string or argument types that do
    // not belong to it.
    void push(const char* key, const char* method, const QList<QVariant>& args)
    {
        emitter->emitSignal(key, method, args);
    }

    // Waits until `spy` holds `count` emissions and `drops` pushes were dropped and logged.
    bool settled(const QSignalSpy& spy, int count, int drops = 0)
    {
        // The counts are lower bounds: the wait ends once both are reached, and returns false when
        // waitMs runs out first. A surplus emission is therefore caught only by the exact count
        // that a test checks afterwards. qWaitFor keeps processing events, which the delivery in
        // the main thread depends on.
        return QTest::qWaitFor([&] { return spy.count() >= count && ProxyTest::dropped().size() >= drops; }, waitMs);
    }

    // Supplies both ends: `server` is the communicator that arguments are encoded with,
    // `clientAdapter` the one on which the proxies receive their pushes.
    ProxyTest::Loopback loop;
    // Set by serveRaw() alone. It stays null in the tests that serve a generated servant, so those
    // emit on the servant itself and must not call push().
    std::shared_ptr<QRimeObject> emitter;
};

// 7 is the highest status accepted and 8 the first one beyond it. The refused push sits between
// two good ones, so a decoding failure that ended the subscription would show as a missing third
// push.
TEST_F(Pushes, StatusSevenIsEmittedEightIsRefusedAndLaterPushesStillArrive)
{
    // A status push handled by the entity level of a domain proxy.
    auto prx = serveRaw<Qsm::DomainPrx>();
    // The adapter is also where the proxy gets its communicator from. Without one, encoded
    // arguments cannot be decoded and nothing would be emitted.
    BaseQPrx<Qsm::ProxyDomain, Qsm::DomainPrx> domain(prx, loop.clientAdapter);
    QSignalSpy spy(domain.get(), &Qsm::ProxyEntity::statusChanged);
    loop.settle(prx);

    // The key keeps the declared types, while the method string has QByteArray in place of each
    // type that travels encoded. Ice::Long is passed as it is, so it reads the same in both.
    const char* key = "statusChanged(::Qsm::Status,Ice::Long)";
    const char* method = "statusChanged(QByteArray,Ice::Long)";
    push(key, method, {status(loop.server, 7), QVariant::fromValue<Ice::Long>(1)});
    push(key, method, {status(loop.server, 8), QVariant::fromValue<Ice::Long>(2)});
    // 0x100000000 is 2^32, so a timestamp or counter cut to 32 bits anywhere on the way would
    // arrive as 0 and fail the check below.
    push(key, method, {status(loop.server, 3), QVariant::fromValue<Ice::Long>(0x100000000LL)});
    // Two emissions and one drop account for all three pushes.
    ASSERT_TRUE(settled(spy, 2, 1));
    // Settles once more and drains the event queue, so that an emission too many would already be
    // in the spy when the exact counts are compared.
    loop.settle(prx);
    QCoreApplication::processEvents();

    ASSERT_EQ(spy.count(), 2);
    // A refused push leaves no gap in the spy: index 0 holds the first push (status 7, value 1)
    // and index 1 holds the third (status 3, value 2^32).
    EXPECT_EQ(spy.at(0).at(0).value<Qsm::Status>(), Qsm::Status::PmSuspended);
    EXPECT_EQ(spy.at(0).at(1).value<Ice::Long>(), 1);
    EXPECT_EQ(spy.at(1).at(0).value<Qsm::Status>(), Qsm::Status::Started);
    EXPECT_EQ(spy.at(1).at(1).value<Ice::Long>(), 0x100000000LL);
    // The decoding error has to end in the drop log. An entry in escaped() would mean that it got
    // past the forwarding code.
    EXPECT_TRUE(ProxyTest::escaped().isEmpty());
    ASSERT_EQ(ProxyTest::dropped().size(), 1);
    EXPECT_TRUE(ProxyTest::dropped().first().contains(QLatin1String("::Ice::MarshalException")))
        << qPrintable(ProxyTest::dropped().first());
    EXPECT_TRUE(ProxyTest::dropped().first().contains(QLatin1String("enumerator out of range")))
        << qPrintable(ProxyTest::dropped().first());
}

TEST_F(Pushes, APushWhoseArgumentTypesDoNotMatchTheMethodIsDroppedAndLogged)
{
    // addEntity has no encoded argument, so nothing is decoded here and the outcome depends only
    // on the Qt types of the variants and on the method string.
    auto prx = serveRaw<Qsm::NodeInfoPrx>();
    BaseQPrx<Qsm::ProxyNodeInfo, Qsm::NodeInfoPrx> info(prx, loop.clientAdapter);
    QSignalSpy spy(info.get(), &Qsm::ProxyNodeInfo::addEntity);
    loop.settle(prx);

    // Started after settle(), so that the text counted below comes from the pushes and not from
    // setting up the subscription.
    StderrCapture stderrText;
    // The right method string with a 64-bit id of another Qt type, then a string.
    push("addEntity(long)", "addEntity(long)", {QVariant::fromValue<qlonglong>(5)});
    // The text "5" could be converted to a number, but the argument must already have the declared
    // type; no conversion is attempted.
    push("addEntity(long)", "addEntity(long)", {QVariant(QStringLiteral("5"))});
    // Another method string names no method at all.
    push("addEntity(long)", "addEntity(qlonglong)", {QVariant::fromValue<qlonglong>(6)});
    // The valid push goes last. Pushes keep their order, so waiting for this one emission also
    // waits for the three before it.
    push("addEntity(long)", "addEntity(long)", {QVariant::fromValue<long>(-7)});
    // No drops are waited for: in this test the rejected pushes are counted in the stderr text,
    // not in dropped().
    ASSERT_TRUE(settled(spy, 1));
    loop.settle(prx);
    QCoreApplication::processEvents();

    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<long>(), -7);
    const QByteArray text = stderrText.text();
    // The two lines belong to the qlonglong 5 and the string "5". qlonglong is a different Qt type
    // from long even where both are 64 bits wide. The push with the unknown method string adds no
    // line of this wording, or the count would be 3.
    EXPECT_EQ(text.count("error forwarding signal \"addEntity(long)\""), 2) << text.constData();
    EXPECT_TRUE(ProxyTest::escaped().isEmpty());
}

TEST_F(Pushes, AWireLayoutWhereAnEntityLayoutIsDeclaredEmitsNothing)
{
    auto prx = serveRaw<Qsm::TopologyPrx>();
    BaseQPrx<Qsm::ProxyTopology, Qsm::TopologyPrx> topology(prx, loop.clientAdapter);
    QSignalSpy spy(topology.get(), &Qsm::ProxyTopology::entityLayoutChanged);
    loop.settle(prx);

    // A layout of a sibling class, valid in itself but not convertible to the EntityLayout that
    // the signal declares.
    auto wire = std::make_shared<Qsm::WireLayout>();
    wire->fromX = 3;
    auto entity = std::make_shared<Qsm::EntityLayout>();
    entity->entityId = 12;
    entity->x = 40;
    const char* key = "entityLayoutChanged(std::shared_ptr<Qsm::EntityLayout>)";
    const char* method = "entityLayoutChanged(QByteArray)";
    // The cast to Ice::Value lets the wrong class through the sender's type check. The bytes still
    // carry the WireLayout type, so the mismatch comes up only when the proxy decodes them.
    push(key, method, {encode(loop.server, std::shared_ptr<Ice::Value>(wire))});
    // A null pointer is a legitimate value of the declared type. It must be emitted as nullptr and
    // not be taken for a failed decode, which is why two emissions are expected from three pushes.
    push(key, method, {encode(loop.server, std::shared_ptr<Qsm::EntityLayout>())});
    push(key, method, {encode(loop.server, entity)});
    ASSERT_TRUE(settled(spy, 2, 1));
    loop.settle(prx);
    QCoreApplication::processEvents();

    ASSERT_EQ(spy.count(), 2);
    // The null push comes first in the spy because the wire layout sent before it was dropped.
    EXPECT_EQ(spy.at(0).at(0).value<std::shared_ptr<Qsm::EntityLayout>>(), nullptr);
    auto received = spy.at(1).at(0).value<std::shared_ptr<Qsm::EntityLayout>>();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->entityId, 12);
    EXPECT_EQ(received->x, 40);
    EXPECT_TRUE(ProxyTest::escaped().isEmpty());
    ASSERT_EQ(ProxyTest::dropped().size(), 1);
    EXPECT_TRUE(ProxyTest::dropped().first().contains(QLatin1String("::Ice::UnexpectedObjectException")))
        << qPrintable(ProxyTest::dropped().first());
    // The log names the expected class as well, which tells a reader which signal argument was
    // refused.
    EXPECT_TRUE(ProxyTest::dropped().first().contains(QLatin1String("::Qsm::EntityLayout")))
        << qPrintable(ProxyTest::dropped().first());
}

TEST_F(Pushes, AnAclListClaimingTwoBillionEntriesIsRefusedWithoutAllocating)
{
    auto prx = serveRaw<Qsm::EntityCatalogPrx>();
    BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx> catalog(prx, loop.clientAdapter);
    // entryACLsChanged belongs to the base class ProxyCatalog, folderACLsChanged to
    // ProxyEntityCatalog itself, so the decoding is exercised at both levels of the hierarchy.
    QSignalSpy entrySpy(catalog.get(), &Qsm::ProxyCatalog::entryACLsChanged);
    QSignalSpy folderSpy(catalog.get(), &Qsm::ProxyEntityCatalog::folderACLsChanged);
    loop.settle(prx);

    // Builds a list whose size field says `count` but which is followed by a single real entry.
    // The encapsulation around it is well formed, so only a comparison of the claimed size with
    // the bytes that remain can expose it.
    auto claiming = [&](Ice::Int count) {
        return encapsulate(loop.server, [&](Ice::OutputStream& out) {
            out.writeSize(count);
            out.write(Strovex::AccessControlList{QStringLiteral("e.1"), QStringLiteral("u.2"), {}, 0});
        });
    };
    // Covers an empty and a filled number list, a negative value, a number beyond 32 bits, and a
    // character outside the basic plane that takes four bytes in UTF-8 and a surrogate pair in a
    // QString.
    Strovex::ACLList valid = {
        {QStringLiteral("e.1"), QStringLiteral("u.2"), {1, 2, 3}, 4},
        {QStringLiteral("e.1"), QString::fromUtf8("g.\xF0\x9F\x98\x80"), {}, -1},
        {QStringLiteral("e.*"), QStringLiteral("o"), {0x7fffffffffffLL}, 0},
    };
    // 0x7fffffff is 2147483647, the largest size a signed 32-bit count can express. The leading
    // numbers 1 to 4 identify the pushes, so the checks can tell which of them arrived.
    push("entryACLsChanged(Ice::Long,Strovex::ACLList)", "entryACLsChanged(Ice::Long,QByteArray)",
         {QVariant::fromValue<Ice::Long>(1), claiming(0x7fffffff)});
    // 0x40000000 is 1073741824. Multiplied by an entry size of 4 or more it no longer fits in 32
    // bits, so a bounds check done in 32-bit arithmetic could wrap and let it pass.
    push("folderACLsChanged(Ice::Long,Strovex::ACLList)", "folderACLsChanged(Ice::Long,QByteArray)",
         {QVariant::fromValue<Ice::Long>(2), claiming(0x40000000)});
    push("entryACLsChanged(Ice::Long,Strovex::ACLList)", "entryACLsChanged(Ice::Long,QByteArray)",
         {QVariant::fromValue<Ice::Long>(3), encode(loop.server, valid)});
    // An empty list is valid and has to be emitted as such, in contrast to the oversized one that
    // is dropped.
    push("folderACLsChanged(Ice::Long,Strovex::ACLList)", "folderACLsChanged(Ice::Long,QByteArray)",
         {QVariant::fromValue<Ice::Long>(4), encode(loop.server, Strovex::ACLList())});
    // settled() watches one spy only, so the condition over both is written out here.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return entrySpy.count() >= 1 && folderSpy.count() >= 1 && ProxyTest::dropped().size() >= 2; }, waitMs));
    loop.settle(prx);
    QCoreApplication::processEvents();

    ASSERT_EQ(entrySpy.count(), 1);
    EXPECT_EQ(entrySpy.at(0).at(0).value<Ice::Long>(), 3);
    EXPECT_EQ(entrySpy.at(0).at(1).value<Strovex::ACLList>(), valid);
    ASSERT_EQ(folderSpy.count(), 1);
    EXPECT_EQ(folderSpy.at(0).at(0).value<Ice::Long>(), 4);
    EXPECT_TRUE(folderSpy.at(0).at(1).value<Strovex::ACLList>().isEmpty());
    EXPECT_TRUE(ProxyTest::escaped().isEmpty());
    ASSERT_EQ(ProxyTest::dropped().size(), 2);
    // Both claims must fail on the bounds of the buffer. An allocation failure, for example, would
    // be logged under another name.
    for (const auto& text : ProxyTest::dropped()) {
        EXPECT_TRUE(text.contains(QLatin1String("::Ice::UnmarshalOutOfBoundsException"))) << qPrintable(text);
    }
}

// --- the monitoring map, through both monitors' proxies

struct MapCase
{
    // Goes into SCOPED_TRACE, because all cases run inside one test and a failure would otherwise
    // not tell which one it was.
    const char* name;
    // Writes the dictionary into an encapsulation of the given encoding.
    std::function<void(Ice::OutputStream&)> write;
    Ice::EncodingVersion encoding;
    // The ASSERT_ macros in these functions return from the check alone, so the remaining cases
    // are still examined after a failure.
    std::function<void(const Qsm::EntityMonitorDataMap&)> check;
};

// Each call makes a new object. Two entries refer to the same instance only where a case captures
// one and writes it twice.
std::shared_ptr<Qsm::EntityMonitoringData> sample(long long value)
{
    auto data = std::make_shared<Qsm::EntityMonitoringData>();
    data->value = value;
    return data;
}

// The value is taken as the common base Ice::Value, so the same helper can write a null, a derived
// class, or a class that has no place in the map. The key has to come first, as in every Ice
// dictionary.
void writeEntry(Ice::OutputStream& out, long long key, const std::shared_ptr<Ice::Value>& value)
{
    out.write(key);
    out.write(value);
}

std::vector<MapCase> mapCases()
{
    // The lambdas capture `shared` and `domain` by value, so the objects live on after this
    // function returns.
    auto shared = sample(77);
    auto domain = std::make_shared<Qsm::DomainMonitoringData>();
    domain->value = 5;
    domain->cpuUsage = 12.5;
    return {
        {"Empty", [](Ice::OutputStream& out) { out.writeSize(0); }, Ice::Encoding_1_1,
         [](const Qsm::EntityMonitorDataMap& map) { EXPECT_TRUE(map.isEmpty()); }},
        {"DuplicateKeyKeepsTheLaterValue",
         [](Ice::OutputStream& out) {
             // The size field counts the entries on the wire, not the distinct keys: two entries
             // for key 5 are written, with the values 1 and 2, and the decoded map holds just 5
             // with 2.
             out.writeSize(2);
             writeEntry(out, 5, sample(1));
             writeEntry(out, 5, sample(2));
         },
         Ice::Encoding_1_1,
         [](const Qsm::EntityMonitorDataMap& map) {
             ASSERT_EQ(map.size(), 1);
             ASSERT_NE(map.value(5), nullptr);
             EXPECT_EQ(map.value(5)->value, 2);
         }},
        {"AscendingWhateverTheWireOrder",
         [](Ice::OutputStream& out) {
             out.writeSize(3);
             writeEntry(out, 9, sample(9));
             writeEntry(out, -4, sample(-4));
             writeEntry(out, 3, sample(3));
         },
         Ice::Encoding_1_1,
         [](const Qsm::EntityMonitorDataMap& map) {
             EXPECT_EQ(map.keys(), (QList<long long>{-4, 3, 9}));
             // Every sample carries its own key as value, so this loop finds a value that was
             // attached to the wrong key during sorting.
             for (auto it = map.cbegin(); it != map.cend(); ++it) {
                 EXPECT_EQ(it.value()->value, it.key());
             }
         }},
        {"NullValueStays",
         [](Ice::OutputStream& out) {
             out.writeSize(1);
             writeEntry(out, 4, nullptr);
         },
         Ice::Encoding_1_1,
         [](const Qsm::EntityMonitorDataMap& map) {
             ASSERT_EQ(map.size(), 1);
             // value() also returns null for a key that is absent, so contains() is needed to
             // prove that the entry itself was kept.
             EXPECT_TRUE(map.contains(4));
             EXPECT_EQ(map.value(4), nullptr);
         }},
        {"SharedInstanceIsOneObject",
         [shared](Ice::OutputStream& out) {
             out.writeSize(2);
             writeEntry(out, 1, shared);
             writeEntry(out, 2, shared);
         },
         Ice::Encoding_1_1,
         [](const Qsm::EntityMonitorDataMap& map) {
             ASSERT_EQ(map.size(), 2);
             ASSERT_NE(map.value(1), nullptr);
             // Compares addresses, not contents: a decoder that made a copy for each entry would
             // still pass the check on 77.
             EXPECT_EQ(map.value(1).get(), map.value(2).get());
             EXPECT_EQ(map.value(1)->value, 77);
         }},
        {"DerivedClassStaysDerived",
         [domain](Ice::OutputStream& out) {
             out.writeSize(1);
             writeEntry(out, 8, domain);
         },
         Ice::Encoding_1_1,
         [](const Qsm::EntityMonitorDataMap& map) {
             // The map is declared with the base class, so the cast succeeds only if the receiver
             // created the derived class. 12.5 has an exact binary form and can be compared with
             // ==.
             auto received = std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(map.value(8));
             ASSERT_NE(received, nullptr);
             EXPECT_EQ(received->value, 5);
             EXPECT_EQ(received->cpuUsage, 12.5);
         }},
        // The 1.0 encoding sends the instances after the dictionary: each still lands
        // in its own entry.
        {"InstancesAfterTheDictionary",
         [shared, domain](Ice::OutputStream& out) {
             // The wire order 2, 1, 3 differs from the key order 1, 2, 3. A decoder that filled
             // the late instances in by position would put the domain data under key 2.
             out.writeSize(3);
             writeEntry(out, 2, shared);
             writeEntry(out, 1, domain);
             writeEntry(out, 3, shared);
         },
         Ice::Encoding_1_0,
         [](const Qsm::EntityMonitorDataMap& map) {
             ASSERT_EQ(map.keys(), (QList<long long>{1, 2, 3}));
             EXPECT_NE(std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(map.value(1)), nullptr);
             ASSERT_NE(map.value(2), nullptr);
             EXPECT_EQ(map.value(2)->value, 77);
             EXPECT_EQ(map.value(2).get(), map.value(3).get());
         }},
    };
}

// Pushes every case, then an unrelated class, then the first case again, to one proxy.
template<class Handle, class Signal>
void pushMapCases(Pushes& test, ProxyTest::Loopback& loop, const std::shared_ptr<Ice::ObjectPrx>& prx, Handle& handle,
                  Signal signal, const std::function<void(const QByteArray&)>& push)
{
    QSignalSpy spy(handle.get(), signal);
    loop.settle(prx);
    const auto cases = mapCases();
    for (const auto& c : cases) {
        push(encapsulate(loop.server, c.write, c.encoding));
    }
    // Written like a valid map with one entry, but its value is a WireLayout, so the decoding
    // fails inside the dictionary and the push has to be dropped as a whole.
    push(encapsulate(loop.server, [&](Ice::OutputStream& out) {
        out.writeSize(1);
        writeEntry(out, 1, std::make_shared<Qsm::WireLayout>());
    }));
    push(encapsulate(loop.server, cases.front().write));
    // With seven cases that makes eight emissions out of nine pushes, the ninth being the one
    // drop.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return spy.count() >= static_cast<int>(cases.size()) + 1 && !ProxyTest::dropped().isEmpty(); }, waitMs));
    loop.settle(prx);
    QCoreApplication::processEvents();

    ASSERT_EQ(spy.count(), static_cast<int>(cases.size()) + 1);
    // The spy index equals the case index because the refused push was sent after all the cases.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].check(spy.at(static_cast<int>(i)).at(0).value<Qsm::EntityMonitorDataMap>());
    }
    // The repeated empty map is the last emission. Its arrival shows that the proxy still decodes
    // after a failure and that no entries of earlier maps remain.
    EXPECT_TRUE(spy.last().at(0).value<Qsm::EntityMonitorDataMap>().isEmpty());
    EXPECT_TRUE(ProxyTest::escaped().isEmpty());
    ASSERT_EQ(ProxyTest::dropped().size(), 1);
    EXPECT_TRUE(ProxyTest::dropped().first().contains(QLatin1String("::Ice::UnexpectedObjectException")));
    EXPECT_TRUE(ProxyTest::dropped().first().contains(QLatin1String("::Qsm::EntityMonitoringData")));
    (void)test;
}

TEST_F(Pushes, MasterMonitorMapDecodesEveryCase)
{
    auto prx = serveRaw<Qsm::NodeMonitorPrx>();
    BaseQPrx<Qsm::ProxyNodeMonitor, Qsm::NodeMonitorPrx> monitor(prx, loop.clientAdapter);
    pushMapCases(*this, loop, prx, monitor, &Qsm::ProxyNodeMonitor::entityDataChanged, [&](const QByteArray& map) {
        push("entityDataChanged(Qsm::EntityMonitorDataMap)", "entityDataChanged(QByteArray)", {map});
    });
}

// The key and the method string are those of Qsm::NodeMonitor. Only the proxy classes differ, so
// one emitter and one set of cases cover both decoders.
TEST_F(Pushes, NodeMonitorMapDecodesEveryCase)
{
    auto prx = serveRaw<QsmNode::NodeMonitorPrx>();
    BaseQPrx<QsmNode::ProxyNodeMonitor, QsmNode::NodeMonitorPrx> monitor(prx, loop.clientAdapter);
    pushMapCases(*this, loop, prx, monitor, &QsmNode::ProxyNodeMonitor::entityDataChanged, [&](const QByteArray& map) {
        push("entityDataChanged(Qsm::EntityMonitorDataMap)", "entityDataChanged(QByteArray)", {map});
    });
}

// --- the generated servant bases pushing the regular way

TEST_F(Pushes, JobSignalsFromAPoolThreadReachPlainAndDerivedJobProxies)
{
    // The move job adds no operation, so its servant base is a complete job servant.
    auto job = std::make_shared<_Qsm_EntryMoveJob>();
    EXPECT_NE(qobject_cast<Qsm::JobI*>(job.get()), nullptr);
    // The class name yields the whole object, while an interface id yields the base subobject of
    // that interface. With several bases the addresses can differ, so each expected pointer is
    // cast to its base before it becomes void*.
    EXPECT_EQ(job->qt_metacast("_Qsm_EntryMoveJob"), static_cast<void*>(job.get()));
    EXPECT_EQ(job->qt_metacast("::Qsm::EntryMoveJob"), static_cast<void*>(static_cast<Qsm::EntryMoveJob*>(job.get())));
    EXPECT_EQ(job->qt_metacast("::Qsm::Job"), static_cast<void*>(static_cast<Qsm::Job*>(job.get())));

    auto prx = loop.serve<Qsm::EntryMoveJobPrx>(job);
    // The cast makes no remote call. Both proxies address the same servant, one through the job
    // interface and one through the derived interface.
    BaseQPrx<Qsm::ProxyJob, Qsm::JobPrx> plain(Ice::uncheckedCast<Qsm::JobPrx>(prx), loop.clientAdapter);
    BaseQPrx<Qsm::ProxyEntryMoveJob, Qsm::EntryMoveJobPrx> derived(prx, loop.clientAdapter);
    QSignalSpy progress(plain.get(), &Qsm::ProxyJob::progressChanged);
    // Both signals are declared on ProxyJob but are observed on the derived proxy, which shows
    // that the inherited forwarding works there too.
    QSignalSpy finished(derived.get(), &Qsm::ProxyJob::finished);
    QSignalSpy cancelled(derived.get(), &Qsm::ProxyJob::cancelled);
    loop.settle(prx);

    // The lambda holds its own reference to the job, so the servant stays alive while the pool
    // thread emits. The main thread meanwhile runs the event loop in which the proxies receive.
    QThreadPool::globalInstance()->start([job] {
        Q_EMIT job->progressChanged(7, 0.5);
        Q_EMIT job->finished(7);
        Q_EMIT job->cancelled(-3);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress.count() && finished.count() && cancelled.count(); }, waitMs));
    // Arrival of the signals does not prove that the lambda has returned, so the pool is waited
    // for separately.
    QThreadPool::globalInstance()->waitForDone();
    loop.settle(prx);
    QCoreApplication::processEvents();

    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(0).value<Ice::Int>(), 7);
    EXPECT_EQ(progress.at(0).at(1).value<Ice::Double>(), 0.5);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<Ice::Int>(), 7);
    ASSERT_EQ(cancelled.count(), 1);
    EXPECT_EQ(cancelled.at(0).at(0).value<Ice::Int>(), -3);
}

TEST_F(Pushes, NodeEntitySignalsReachTheNodeProxiesDecoded)
{
    auto domain = std::make_shared<nodeservants::DomainI>();
    auto prx = loop.serve<QsmNode::DomainPrx>(domain);
    BaseQPrx<QsmNode::ProxyDomain, QsmNode::DomainPrx> proxy(prx, loop.clientAdapter);
    // In this test the name `status` means the spy and hides the helper function of that name
    // above.
    QSignalSpy status(proxy.get(), &QsmNode::ProxyEntity::statusChanged);
    QSignalSpy interfaces(proxy.get(), &QsmNode::ProxyEntity::capturableInterfacesListChanged);
    QSignalSpy monitoring(proxy.get(), &QsmNode::ProxyEntity::monitoringDataUpdated);
    QSignalSpy recording(proxy.get(), &QsmNode::ProxyDomain::displayRecordStarted);
    loop.settle(prx);

    auto sampleData = std::make_shared<Qsm::DomainMonitoringData>();
    sampleData->value = 9;
    // 1LL << 40 is 1099511627776, which would come out as 0 if it were cut to 32 bits.
    sampleData->usedMemory = 1LL << 40;
    Q_EMIT domain->statusChanged(Qsm::Status::Started, 42);
    Q_EMIT domain->capturableInterfacesListChanged(Strovex::IntList{1, 2});
    Q_EMIT domain->monitoringDataUpdated(sampleData);
    // Sent as the second update so that one spy covers both a derived object and null, which must
    // still count as an emission.
    Q_EMIT domain->monitoringDataUpdated(nullptr);
    Q_EMIT domain->displayRecordStarted();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status.count() && interfaces.count() && monitoring.count() == 2 && recording.count(); }, waitMs));

    EXPECT_EQ(status.at(0).at(0).value<Qsm::Status>(), Qsm::Status::Started);
    EXPECT_EQ(status.at(0).at(1).value<Ice::Long>(), 42);
    EXPECT_EQ(interfaces.at(0).at(0).value<Strovex::IntList>(), (Strovex::IntList{1, 2}));
    // The signal declares the base pointer type; the cast shows that the derived object survived
    // the encoding by the servant.
    auto received = std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(
        monitoring.at(0).at(0).value<Qsm::EntityMonitoringDataPtr>());
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->value, 9);
    EXPECT_EQ(received->usedMemory, 1LL << 40);
    EXPECT_EQ(monitoring.at(1).at(0).value<Qsm::EntityMonitoringDataPtr>(), nullptr);
    EXPECT_TRUE(ProxyTest::escaped().isEmpty());
}

TEST_F(Pushes, NodeMonitorServantPushesItsMap)
{
    auto monitor = std::make_shared<nodeservants::NodeMonitorI>();
    auto prx = loop.serve<QsmNode::NodeMonitorPrx>(monitor);
    BaseQPrx<QsmNode::ProxyNodeMonitor, QsmNode::NodeMonitorPrx> proxy(prx, loop.clientAdapter);
    QSignalSpy spy(proxy.get(), &QsmNode::ProxyNodeMonitor::entityDataChanged);
    loop.settle(prx);

    auto domainData = std::make_shared<Qsm::DomainMonitoringData>();
    domainData->value = 3;
    Qsm::EntityMonitorDataMap map;
    // Inserted as 10, -1, 4. QMap sorts by key, so the keys are expected back as -1, 4, 10.
    map.insert(10, sample(10));
    map.insert(-1, domainData);
    map.insert(4, nullptr);
    Q_EMIT monitor->entityDataChanged(map);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, waitMs));

    const auto received = spy.at(0).at(0).value<Qsm::EntityMonitorDataMap>();
    EXPECT_EQ(received.keys(), (QList<long long>{-1, 4, 10}));
    EXPECT_NE(std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(received.value(-1)), nullptr);
    // A missing key would give null as well; it is the key list compared above that proves the
    // entry exists.
    EXPECT_EQ(received.value(4), nullptr);
    ASSERT_NE(received.value(10), nullptr);
    EXPECT_EQ(received.value(10)->value, 10);
}

TEST_F(Pushes, NodeResourcesAndEntityIdsReachTheNodeProxy)
{
    auto prx = serveRaw<Qsm::NodePrx>();
    BaseQPrx<Qsm::ProxyNode, Qsm::NodePrx> node(prx, loop.clientAdapter);
    QSignalSpy resources(node.get(), &Qsm::ProxyNode::resourcesChanged);
    QSignalSpy added(node.get(), &Qsm::ProxyNode::entityAdded);
    loop.settle(prx);

    QsmNode::ResourceInfo info;
    // Only a few members are set, of different kinds: a nested number, a map entry and a plain
    // count. The comparison further down covers the whole structure, including what was left at
    // its default.
    info.maxResources.cpu = 16;
    info.netcards.insert(QStringLiteral("eth0"), QStringLiteral("enp3s0"));
    info.definedEntities = 3;
    push("resourcesChanged(QsmNode::ResourceInfo)", "resourcesChanged(QByteArray)", {encode(loop.server, info)});
    // Both arguments travel unencoded. The id 0 and the null string are values that a careless
    // check could mistake for absent arguments.
    push("entityAdded(long,QString)", "entityAdded(long,QString)", {QVariant::fromValue<long>(0), QVariant(QString())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return resources.count() && added.count(); }, waitMs));

    EXPECT_EQ(resources.at(0).at(0).value<QsmNode::ResourceInfo>(), info);
    EXPECT_EQ(added.at(0).at(0).value<long>(), 0);
    // isEmpty() accepts a null and an empty string alike, so the test does not depend on which of
    // the two arrives.
    EXPECT_TRUE(added.at(0).at(1).toString().isEmpty());
}

} // namespace

#include "proxypush_test.moc"
