// The node-side Slice module over loopback: the type ids and the operation names that
// each interface's servants answer, declared and undeclared user exceptions, operation
// modes, and the asynchronous reply of createMemoryDump.

#include "common/tests/nodeservants.h"
#include "testsupport/iceloopback.h"

#include "common/slice/node/nodecapturejob.h"
#include "common/slice/node/nodediode.h"
#include "common/slice/node/nodedisplayrecordjob.h"
#include "common/slice/node/nodedomain.h"
#include "common/slice/node/nodeentity.h"
#include "common/slice/node/nodeentityfactory.h"
#include "common/slice/node/nodehybridnetcard.h"
#include "common/slice/node/nodelocalmonitor.h"
#include "common/slice/node/nodemachine.h"
#include "common/slice/node/nodeswitch.h"
#include "common/slice/node/nodetopologygate.h"
#include "common/slice/node/nodewifiap.h"
#include "common/slice/node/nodewire.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace nodeservants;
using Strings = std::vector<std::string>;

// These lists are written by hand, not derived from the servants, so they check the generated
// dispatch tables independently. A new operation has to be added here and counted in tableSize.
const Strings entityOps = {"addInterfaceForCapture",
                           "createCaptureJob",
                           "createSnapshot",
                           "define",
                           "deleteSnapshot",
                           "getAvailablePlugsForCapture",
                           "getCurrentSnapshotName",
                           "getEntry",
                           "getHost",
                           "getId",
                           "getPlug",
                           "getPlugs",
                           "getRemoteDisplayInfo",
                           "getSnapshot",
                           "getStatus",
                           "removeInterfaceForCapture",
                           "revertSnapshot",
                           "setAvailablePlugsForCapture",
                           "setId",
                           "setTopologyPath",
                           "start",
                           "stop",
                           "undefine",
                           "updateEntry"};
const Strings jobOps = {"cancel", "destroy", "execute", "getProgress", "isRunning"};
// Names as they travel in a request: createMemoryDump stands here without the Async suffix of the
// C++ method.
const Strings domainOps = {"commitImmutableChanges",
                           "createMemoryDump",
                           "getDisplayRecordJob",
                           "restore",
                           "resume",
                           "save",
                           "shutdown",
                           "suspend",
                           "wakeUp"};
const Strings plugOps = {"applyProperties", "createVxlan",  "getBridgeName", "getHost", "getInterfaceName", "plug",
                         "removeVxlan",     "setInterface", "unplug"};

// Concatenates without sorting or removing duplicates. A name listed twice would vanish in the set
// built by the dispatch test, and the size check there would then fail.
Strings join(std::initializer_list<Strings> parts)
{
    Strings all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// One row of expectations for one interface, used as the parameter of both NodeInterfaces tests.
struct Interface
{
    // Used twice: appended to "::QsmNode::" it must give the interface's type id, and it is also
    // the suffix of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    // A factory instead of a servant, so that listing the cases creates none and each test starts
    // with an empty call log.
    std::function<std::shared_ptr<Ice::Object>()> make;
    Strings ids;        // as ice_ids answers, in order
    Strings operations; // own and inherited, without connect, disconnect and ice_*
    // Stated separately from operations as a cross-check: own and inherited names plus the six
    // common ones. For the domain that is 24 + 9 + 6 = 39, for a capture job 5 + 3 + 6 = 14.
    size_t tableSize;   // entries of the dispatch table
};

template<class S>
std::function<std::shared_ptr<Ice::Object>()> servant()
{
    return [] { return std::make_shared<S>(); };
}

// Builds the table anew on each call. Besides supplying the parameters it is called inside the
// tests, to collect the names of all the other interfaces; that is cheap because no factory runs.
std::vector<Interface> interfaces()
{
    // The ids in each row must be in byte order. A colon sorts before a letter, so "::Qsm::Job"
    // precedes "::QsmNode::CaptureJob", and the emitter comes last because R follows Q.
    const std::string obj = "::Ice::Object", emitter = "::Rimefold::SignalEmitter", entity = "::QsmNode::Entity";
    return {
        {"Entity", servant<EntityI>(), {obj, entity, emitter}, entityOps, 30},
        {"Machine", servant<MachineI>(), {obj, entity, "::QsmNode::Machine", emitter}, entityOps, 30},
        {"Domain",
         servant<DomainI>(),
         {obj, "::QsmNode::Domain", entity, "::QsmNode::Machine", emitter},
         join({entityOps, domainOps}),
         39},
        {"Wire",
         servant<WireI>(),
         {obj, entity, "::QsmNode::Wire", emitter},
         join({entityOps, {"setLinkedEntities"}}),
         31},
        {"WifiAP",
         servant<WifiAPI>(),
         {obj, entity, "::QsmNode::WifiAP", emitter},
         join({entityOps, {"connectedPeers"}}),
         31},
        {"Switch", servant<SwitchI>(), {obj, entity, "::QsmNode::Switch", emitter}, entityOps, 30},
        {"HybridNetcard",
         servant<HybridNetcardI>(),
         {obj, entity, "::QsmNode::HybridNetcard", emitter},
         join({entityOps, {"getMacAddresses"}}),
         31},
        {"TopologyGate",
         servant<TopologyGateI>(),
         {obj, entity, "::QsmNode::TopologyGate", emitter},
         join({entityOps, {"setIsHub"}}),
         31},
        {"Diode", servant<DiodeI>(), {obj, "::QsmNode::Diode", entity, emitter}, entityOps, 30},
        {"EntityPlug", servant<EntityPlugI>(), {obj, "::QsmNode::EntityPlug", emitter}, plugOps, 15},
        {"EntityFactory",
         servant<EntityFactoryI>(),
         {obj, "::QsmNode::EntityFactory", emitter},
         {"canBuild", "canBuildAll", "createEntity", "destroyEntity"},
         10},
        {"NodeMonitor",
         servant<NodeMonitorI>(),
         {obj, "::QsmNode::NodeMonitor", emitter},
         {"getEntityMonitoringDataMap"},
         7},
        {"CaptureJob",
         servant<CaptureJobI>(),
         {obj, "::Qsm::Job", "::QsmNode::CaptureJob", emitter},
         join({jobOps, {"getCaptureJobFileMixedPath", "getPcapInfo", "setOptions"}}),
         14},
        {"DisplayRecordJob",
         servant<DisplayRecordJobI>(),
         {obj, "::Qsm::Job", "::QsmNode::DisplayRecordJob", emitter},
         join({jobOps, {"displayRecordInfo"}}),
         12},
    };
}

// GoogleTest builds a new fixture for each test and parameter, so no servant or connection is
// carried over from one case to the next.
class NodeInterfaces : public ::testing::TestWithParam<Interface>
{
protected:
    CorvanelTest::IceLoopback loop;
};

TEST_P(NodeInterfaces, AnswerTheirTypeIdsInByteOrder)
{
    const Interface& iface = GetParam();
    auto prx = loop.serve(iface.make());
    // Compares order as well as content, since both sides are vectors.
    EXPECT_EQ(prx->ice_ids(), iface.ids);
    // Checks the table in this file: a row typed in the wrong order is reported as such, not just
    // as a mismatch with the servant.
    EXPECT_TRUE(std::is_sorted(iface.ids.begin(), iface.ids.end()));
    EXPECT_EQ(prx->ice_id(), "::QsmNode::" + std::string(iface.name));

    // Every id of the module, and the master-side namesakes, answered by bisection.
    std::set<std::string> all = {"::Ice::Object",      "::Rimefold::SignalEmitter", "::Qsm::Job",
                                 "::Qsm::NodeMonitor", "::Qsm::HybridNetcard",      "::Qsm::TopologyGate",
                                 "::Qsm::Entity"};
    for (const auto& other : interfaces()) {
        all.insert("::QsmNode::" + std::string(other.name));
    }
    for (const auto& id : all) {
        // A linear search, so the expected answer does not depend on the ordering that the
        // servant's own lookup needs. For the Entity row "::QsmNode::Entity" gives true, while
        // "::Qsm::Entity" gives false.
        const bool expected = std::find(iface.ids.begin(), iface.ids.end(), id) != iface.ids.end();
        EXPECT_EQ(prx->ice_isA(id), expected) << id;
    }
}

TEST_P(NodeInterfaces, DispatchExactlyTheirOperationTable)
{
    const Interface& iface = GetParam();
    auto prx = loop.serve(iface.make());

    std::set<std::string> expected(iface.operations.begin(), iface.operations.end());
    // The part of the table that every interface shares: the two signal operations and the four
    // built into each Ice object.
    for (const char* base : {"connect", "disconnect", "ice_id", "ice_ids", "ice_isA", "ice_ping"}) {
        expected.insert(base);
    }
    // Fails when a row's list and its stated size disagree, before any request is sent.
    EXPECT_EQ(expected.size(), iface.tableSize);

    // Every name of every node-side table, the master-side monitor's operation, and names
    // that differ from real ones only in the case of one letter.
    std::set<std::string> candidates = {"getEntityMonitorDataMap", "GetHost",  "getpcapInfo", "setlinkedEntities",
                                        "connectedpeers",          "Shutdown", "ice_Ping",    "forward"};
    for (const auto& other : interfaces()) {
        candidates.insert(other.operations.begin(), other.operations.end());
    }
    // Adds the six common names, which no row lists. Without them they would never be tried, and
    // the final comparison would miss them.
    candidates.insert(expected.begin(), expected.end());

    std::set<std::string> accepted;
    const std::vector<Ice::Byte> noParameters;
    for (const auto& name : candidates) {
        try {
            std::vector<Ice::Byte> out;
            // Parameters are missing for most: anything but "no such operation" means the
            // dispatcher found the name.
            prx->ice_invoke(name, Ice::OperationMode::Normal, noParameters, out);
            accepted.insert(name);
        } catch (const Ice::OperationNotExistException& e) {
            // The only outcome that means the name is unknown. The exception must also name the
            // operation that was asked for.
            EXPECT_EQ(e.operation, name);
        } catch (const Ice::Exception&) {
            // Reached when the dispatcher knew the name but refused the request, for example
            // because parameters are missing or because the operation is declared with another
            // mode than Normal.
            accepted.insert(name);
        }
    }
    // Comparing whole sets catches both directions: an operation that is missing from the
    // dispatcher and one that it answers without being listed.
    EXPECT_EQ(accepted, expected);
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Interface& i, std::ostream* os) { *os << i.name; }

// Gives names such as AnswerTheirTypeIdsInByteOrder/Entity in place of a running number.
// GoogleTest requires these suffixes to be unique within the suite.
std::string interfaceName(const ::testing::TestParamInfo<Interface>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(QsmNode, NodeInterfaces, ::testing::ValuesIn(interfaces()), interfaceName);

// --- operations of the entity base and of the domain

class NodeCalls : public ::testing::Test
{
protected:
    CorvanelTest::IceLoopback loop;
};

// The mode travels with the request, and the generated dispatch compares it with the declared one
// before it calls the servant. ice_invoke is used because the typed proxy would send the right
// mode by itself.
TEST_F(NodeCalls, RequestsInAnotherModeThanDeclaredNeverReachTheServant)
{
    auto domain = std::make_shared<DomainI>();
    auto prx = loop.serve<QsmNode::DomainPrx>(domain);

    const std::vector<Ice::Byte> none;
    std::vector<Ice::Byte> out;
    // Covers both directions: getStatus is refused as Normal, start and shutdown are refused as
    // Idempotent.
    EXPECT_THROW(prx->ice_invoke("getStatus", Ice::OperationMode::Normal, none, out), Ice::UnknownLocalException);
    EXPECT_THROW(prx->ice_invoke("start", Ice::OperationMode::Idempotent, none, out), Ice::UnknownLocalException);
    EXPECT_THROW(prx->ice_invoke("shutdown", Ice::OperationMode::Idempotent, none, out), Ice::UnknownLocalException);
    EXPECT_TRUE(domain->calls().isEmpty()) << domain->calls().join(' ').toStdString();

    // Their declared modes pass.
    EXPECT_EQ(prx->getStatus(), Qsm::Status::Stopped);
    EXPECT_TRUE(prx->start());
    EXPECT_TRUE(prx->shutdown());
    // The log holds just the three typed calls, which confirms once more that the refused requests
    // left no trace.
    EXPECT_EQ(domain->calls(), (QStringList{"getStatus", "start", "shutdown"}));
}

// One case: while op runs, the servant raises an exception, and the caller makes the matching
// call. Exactly one of declared and undeclared is filled in, and it decides which kind of
// exception the test accepts.
struct Raised
{
    const char* name;
    // Must be the operation that call invokes, since the fault fires only when the logged name
    // equals it.
    const char* op;
    std::function<void()> raise;
    std::function<void(const std::shared_ptr<QsmNode::DomainPrx>&)> call;
    std::string declared;   // the exception the caller catches as itself, or empty
    std::string undeclared; // else the type id of Ice's undeclared-exception error
};

// The same exception appears with several operations because the outcome depends on each
// operation's own exception list: EntityError passes through start but not through stop. Declaring
// EntityError does not admit its base QsmError either.
std::vector<Raised> raisedCases()
{
    // Each lambda throws a concrete type by value, so the type id that reaches the wire is that of
    // the class named here.
    auto entityError = [] { throw Qsm::EntityError(); };
    auto rightError = [] { throw Qsm::RightError(); };
    auto qsmError = [] { throw Qsm::QsmError(); };
    return {
        {"CommitPassesEntityError", "commitImmutableChanges", entityError, [](auto p) { p->commitImmutableChanges(); },
         "::Qsm::EntityError", ""},
        {"CommitRefusesItsBase", "commitImmutableChanges", qsmError, [](auto p) { p->commitImmutableChanges(); }, "",
         "::Qsm::QsmError"},
        {"CommitRefusesRightError", "commitImmutableChanges", rightError, [](auto p) { p->commitImmutableChanges(); },
         "", "::Qsm::RightError"},
        {"SaveDeclaresNothing", "save", entityError, [](auto p) { p->save(); }, "", "::Qsm::EntityError"},
        {"StopDeclaresNothing", "stop", entityError, [](auto p) { p->stop(); }, "", "::Qsm::EntityError"},
        {"SnapshotDeclaresNothing", "deleteSnapshot", entityError,
         [](auto p) { p->deleteSnapshot(QStringLiteral("s")); }, "", "::Qsm::EntityError"},
        {"StartPassesEntityError", "start", entityError, [](auto p) { p->start(); }, "::Qsm::EntityError", ""},
        {"StartRefusesRightError", "start", rightError, [](auto p) { p->start(); }, "", "::Qsm::RightError"},
        {"DefinePassesEntityError", "define", entityError, [](auto p) { p->define(); }, "::Qsm::EntityError", ""},
        {"DisplayInfoPassesRightError", "getRemoteDisplayInfo", rightError, [](auto p) { p->getRemoteDisplayInfo(); },
         "::Qsm::RightError", ""},
        {"DisplayInfoRefusesEntityError", "getRemoteDisplayInfo", entityError,
         [](auto p) { p->getRemoteDisplayInfo(); }, "", "::Qsm::EntityError"},
    };
}

class RaisedExceptions : public ::testing::TestWithParam<Raised>
{
protected:
    CorvanelTest::IceLoopback loop;
};

// Ice sends a declared user exception to the caller as itself; any other one arrives as
// UnknownUserException, which carries only the type id as text.
TEST_P(RaisedExceptions, ReachTheCallerAsDeclaredOrAsUndeclared)
{
    const Raised& r = GetParam();
    auto domain = std::make_shared<DomainI>();
    // Set before the servant is served, so the dispatch thread never reads fault while it is being
    // assigned.
    domain->fault = [&](const std::string& op) {
        if (op == r.op) {
            r.raise();
        }
    };
    auto prx = loop.serve<QsmNode::DomainPrx>(domain);
    try {
        r.call(prx);
        // Reached only if the call returned normally. Without this line a swallowed exception
        // would pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const Ice::UnknownUserException& e) {
        // UnknownUserException is a local exception, not a UserException, so the two handlers do
        // not overlap. Landing here with a declared type is a failure.
        EXPECT_TRUE(r.declared.empty()) << "expected " << r.declared << ", got the undeclared " << e.unknown;
        EXPECT_EQ(e.unknown, r.undeclared);
    } catch (const Ice::UserException& e) {
        // In a case that expects an undeclared exception, declared is empty and cannot equal a
        // type id, so this comparison fails as it should.
        EXPECT_EQ(e.ice_id(), r.declared);
    }
    // One entry exactly: the call reached the servant and was not repeated after the exception.
    EXPECT_EQ(domain->calls(), QStringList{QString::fromLatin1(r.op)});
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Raised.
void PrintTo(const Raised& r, std::ostream* os) { *os << r.name; }

std::string raisedName(const ::testing::TestParamInfo<Raised>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Domain, RaisedExceptions, ::testing::ValuesIn(raisedCases()), raisedName);

// Waits, with a bound, until the servant has received createMemoryDump.
bool waitForDumpCall(DomainI& domain, int count)
{
    QDeadlineTimer deadline(15000);
    // count is the total since the servant was created, not the number of new calls: the second
    // dump of a test waits for 2. True means that the call was logged, not that its reply
    // functions are stored, so callers send a ping before they use them.
    while (domain.calls().count(QStringLiteral("createMemoryDump")) < count) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::yieldCurrentThread();
    }
    return true;
}

TEST_F(NodeCalls, TheMemoryDumpReplyWaitsForTheServantsAnswer)
{
    auto domain = std::make_shared<DomainI>();
    auto prx = loop.serve<QsmNode::DomainPrx>(domain);

    // Returns a future at once. The request stays open until the servant's response or exception
    // function is called.
    auto dump = prx->createMemoryDumpAsync(QString());
    ASSERT_TRUE(waitForDumpCall(*domain, 1));
    // One dispatch thread: once this ping is answered, the dump's dispatch has returned,
    // and a reply it had sent would have come first on this connection.
    prx->ice_ping();
    // A wait of zero only polls: timeout means that no reply has arrived so far.
    EXPECT_EQ(dump.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::unique_lock<std::mutex> locker(domain->dumpMutex);
        // A null QString equals an empty one in Qt, so this and the next check hold whichever of
        // the two the receiving side builds.
        EXPECT_EQ(domain->dumpPath, QString());
        EXPECT_TRUE(domain->dumpPath.isEmpty());
    }

    // The servant answers later, from a thread of its own.
    std::thread([&] {
        std::unique_lock<std::mutex> locker(domain->dumpMutex);
        domain->dumpResponse(42);
    }).join();
    EXPECT_EQ(dump.get(), 42);

    // A failure goes back through the exception function; the operation declares none.
    auto failed = prx->createMemoryDumpAsync(QStringLiteral("/dumps/\u00e9t\u00e9"));
    ASSERT_TRUE(waitForDumpCall(*domain, 2));
    prx->ice_ping();
    EXPECT_EQ(failed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::unique_lock<std::mutex> locker(domain->dumpMutex);
        EXPECT_EQ(domain->dumpPath, QStringLiteral("/dumps/\u00e9t\u00e9"));
        // Handed over as a pointer instead of being thrown, because the dispatch that could have
        // thrown it has long returned.
        domain->dumpException(std::make_exception_ptr(Qsm::EntityError()));
    }
    try {
        failed.get();
        ADD_FAILURE() << "no exception";
    } catch (const Ice::UnknownUserException& e) {
        EXPECT_EQ(e.unknown, "::Qsm::EntityError");
    }
}

TEST_F(NodeCalls, ResultOperationsRefuseOneWayProxies)
{
    auto gate = std::make_shared<TopologyGateI>();
    auto prx = loop.serve<QsmNode::TopologyGatePrx>(gate);
    auto oneway = prx->ice_oneway();
    // Thrown on the client side, since a one-way request has no reply to carry a status. Nothing
    // is sent, as the empty log shows.
    EXPECT_THROW(oneway->getStatus(), Ice::TwowayOnlyException);
    EXPECT_TRUE(gate->calls().isEmpty());
    // Without a result the call goes out one-way.
    oneway->setIsHub(true);
    oneway->setId(7);
    // One-way calls return before the servant has run. The two-way ping is dispatched after them,
    // so its answer means that both are in the log.
    prx->ice_ping();
    EXPECT_EQ(gate->calls(), (QStringList{"setIsHub", "setId"}));
}

TEST_F(NodeCalls, FactoryListsAndNullsTravelAsSent)
{
    auto factory = std::make_shared<EntityFactoryI>();
    auto prx = loop.serve<QsmNode::EntityFactoryPrx>(factory);
    // Null travels both ways here: as the entry in the request and as the proxy in the reply.
    EXPECT_EQ(prx->createEntity(nullptr, 5), nullptr);
    EXPECT_TRUE(prx->destroyEntity(nullptr));
    auto entry = std::make_shared<Qsm::EntityEntry>();
    // Sends one instance as the argument and twice in the list. Only the answer and the log are
    // checked, because the servant does not keep what it receives.
    EXPECT_TRUE(prx->canBuildAll(entry, Qsm::EntityEntryList{entry, entry}));

    // A list that claims more entries than the request holds is refused before the
    // servant is called, whatever the count.
    for (Ice::Int claimed : {3, 255, 0x7fffffff}) {
        // The parameters are encoded by hand because the typed proxy always writes the true
        // length. Their order must follow the operation's signature: first the entry, then the
        // list.
        Ice::OutputStream params(loop.client);
        params.startEncapsulation();
        params.write(std::shared_ptr<Qsm::EntityEntry>());
        params.writeSize(claimed);
        params.write(std::shared_ptr<Qsm::EntityEntry>());
        // Class instances are written through a separate step that belongs after the last
        // parameter and before the encapsulation is closed.
        params.writePendingValues();
        params.endEncapsulation();
        std::vector<Ice::Byte> in, out;
        params.finished(in);
        EXPECT_THROW(prx->ice_invoke("canBuildAll", Ice::OperationMode::Normal, in, out), Ice::UnknownLocalException)
            << claimed;
    }
    // canBuildAll appears once, from the typed call above; none of the three malformed requests
    // reached the servant.
    EXPECT_EQ(factory->calls(), (QStringList{"createEntity", "destroyEntity", "canBuildAll"}));
}

} // namespace
