// Behaviour of the generated proxies and skeletons over loopback: asynchronous
// dispatch of define, which user exceptions keep their type, and enumerators out of
// range on either side of the wire.

#include "sliceservants.h"
#include "testsupport/iceloopback.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace sliceservants;

namespace {

using Call = std::function<void(const std::shared_ptr<Ice::ObjectPrx>&)>;

// How a call ended, as one comparable text.
std::string outcome(const std::function<void()>& call)
{
    try {
        call();
        return "ok";
    } catch (const Ice::UnknownUserException& e) {
        return "unknown " + e.unknown;
    } catch (const Ice::UserException& e) {
        return e.ice_id();
    } catch (const Ice::UnknownLocalException& e) {
        return "remote failure";
    } catch (const Ice::Exception& e) {
        return std::string("local ") + e.ice_id();
    }
}

template<class P>
std::shared_ptr<P> as(const std::shared_ptr<Ice::ObjectPrx>& prx)
{
    return Ice::uncheckedCast<P>(prx);
}

// --- define is answered later, from any thread ------------------------------------

struct DefineAnswer
{
    std::string name;
    std::function<void(const std::function<void(bool)>&, const std::function<void(std::exception_ptr)>&)> answer;
    std::string expected;
};

void PrintTo(const DefineAnswer& c, std::ostream* os) { *os << c.name; }

class EntityDefine : public ::testing::TestWithParam<DefineAnswer>
{};

TEST_P(EntityDefine, CompletesWhenTheServantAnswersFromAnotherThread)
{
    CorvanelTest::IceLoopback net;
    auto servant = std::make_shared<DomainI>();
    auto prx = net.serve<Qsm::EntityPrx>(servant);

    auto pending = prx->defineAsync(QStringLiteral("node-7"));

    QString node;
    std::function<void(bool)> response;
    std::function<void(std::exception_ptr)> exception;
    ASSERT_TRUE(servant->takeDefine(&node, &response, &exception)) << "define never reached the servant";
    EXPECT_EQ(node, QStringLiteral("node-7"));

    // The open define holds no dispatch thread: other requests complete meanwhile.
    EXPECT_EQ(prx->getId(), 42);
    EXPECT_EQ(as<Qsm::DomainPrx>(prx)->save(), true);
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    std::thread answering([&] { GetParam().answer(response, exception); });
    answering.join();

    std::string result;
    try {
        result = pending.get() ? "true" : "false";
    } catch (const Ice::UnknownUserException& e) {
        result = "unknown " + e.unknown;
    } catch (const Ice::UserException& e) {
        result = e.ice_id();
    }
    EXPECT_EQ(result, GetParam().expected);
}

std::exception_ptr raised(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EntityDefine,
    ::testing::Values(
        DefineAnswer{"True", [](auto& r, auto&) { r(true); }, "true"},
        DefineAnswer{"False", [](auto& r, auto&) { r(false); }, "false"},
        DefineAnswer{"EntityError",
                     [](auto&, auto& e) { e(raised([] { throw Qsm::EntityError(QStringLiteral("no node"), {}); })); },
                     "::Qsm::EntityError"},
        DefineAnswer{"RightError",
                     [](auto&, auto& e) { e(raised([] { throw Qsm::RightError(QStringLiteral("denied")); })); },
                     "::Qsm::RightError"},
        DefineAnswer{"UndeclaredQsmError",
                     [](auto&, auto& e) { e(raised([] { throw Qsm::QsmError(QStringLiteral("plain")); })); },
                     "unknown ::Qsm::QsmError"},
        DefineAnswer{"UndeclaredSaveError",
                     [](auto&, auto& e) { e(raised([] { throw Qsm::SaveError(QStringLiteral("x")); })); },
                     "unknown ::Qsm::SaveError"}),
    [](const ::testing::TestParamInfo<DefineAnswer>& info) { return info.param.name; });

// --- declared exceptions keep their type, others arrive as unknown ----------------

struct Raise
{
    std::string name;
    std::function<std::shared_ptr<Recorder>()> make;
    std::function<void()> fault;
    Call call;
    std::string expected;
};

void PrintTo(const Raise& c, std::ostream* os) { *os << c.name; }

template<class S>
std::function<std::shared_ptr<Recorder>()> servantOf()
{
    return [] { return std::make_shared<S>(); };
}

auto rightError = [] { throw Qsm::RightError(QStringLiteral("denied")); };
auto qsmError = [] { throw Qsm::QsmError(QStringLiteral("failed")); };
auto entityError = [] { throw Qsm::EntityError(QStringLiteral("broken"), QStringLiteral("details")); };
auto usedError = [] { throw Qsm::EntityEntryUsedException(QStringLiteral("in use")); };
auto lockedError = [] { throw Qsm::EntryLockedError(); };
auto linkedError = [] { throw Qsm::LinkedDomainError(); };

class DeclaredExceptions : public ::testing::TestWithParam<Raise>
{};

TEST_P(DeclaredExceptions, ReachTheCallerAsDeclared)
{
    const Raise& r = GetParam();
    CorvanelTest::IceLoopback net;
    auto servant = r.make();
    servant->fault = r.fault;
    auto prx = net.serve(std::dynamic_pointer_cast<Ice::Object>(servant));
    EXPECT_EQ(outcome([&] { r.call(prx); }), r.expected);
}

std::vector<Raise> raiseCases()
{
    Qsm::TopologyLinkList noLinks;
    return {
        {"TopologyRemoveEntityRight", servantOf<TopologyI>(), rightError,
         [](auto p) { as<Qsm::TopologyPrx>(p)->removeEntity(1); }, "::Qsm::RightError"},
        {"TopologyCreateFromEntryRight", servantOf<TopologyI>(), rightError,
         [noLinks](auto p) { as<Qsm::TopologyPrx>(p)->createEntityFromEntry(nullptr, nullptr, noLinks); },
         "::Qsm::RightError"},
        {"TopologyCreateFromEntryIdQsm", servantOf<TopologyI>(), qsmError,
         [noLinks](auto p) { as<Qsm::TopologyPrx>(p)->createEntityFromEntryId(3, nullptr, noLinks); },
         "::Qsm::QsmError"},
        {"TopologyPlugEntityRight", servantOf<TopologyI>(), rightError,
         [](auto p) { as<Qsm::TopologyPrx>(p)->plugEntity(1, 0, 2, 0); }, "unknown ::Qsm::RightError"},
        {"TopologySetACLsRight", servantOf<TopologyI>(), rightError,
         [](auto p) { as<Qsm::TopologyPrx>(p)->setACLs({}); }, "::Qsm::RightError"},
        {"TopologyUpdateEntryLocked", servantOf<TopologyI>(), lockedError,
         [](auto p) { as<Qsm::TopologyPrx>(p)->updateEntry(nullptr); }, "unknown ::Qsm::EntryLockedError"},
        {"ManagerLoadTopologyRight", servantOf<TopologyManagerI>(), rightError,
         [](auto p) { as<Qsm::TopologyManagerPrx>(p)->loadTopology(5); }, "::Qsm::RightError"},
        {"ManagerCloseTopologyRight", servantOf<TopologyManagerI>(), rightError,
         [](auto p) { as<Qsm::TopologyManagerPrx>(p)->closeTopology(5); }, "unknown ::Qsm::RightError"},
        {"ManagerCreateTopologyRight", servantOf<TopologyManagerI>(), rightError,
         [](auto p) { as<Qsm::TopologyManagerPrx>(p)->createTopology(QStringLiteral("t"), QStringLiteral("c"), {}); },
         "::Qsm::RightError"},
        {"ManagerUnloadTopologyLinked", servantOf<TopologyManagerI>(), linkedError,
         [](auto p) { as<Qsm::TopologyManagerPrx>(p)->unloadTopology(5); }, "unknown ::Qsm::LinkedDomainError"},
        {"GateRemoveRight", servantOf<TopoGateManagerI>(), rightError,
         [](auto p) { as<Qsm::TopoGateManagerPrx>(p)->removeTopoGate(QStringLiteral("k")); }, "::Qsm::RightError"},
        {"GateACLsForKeyRight", servantOf<TopoGateManagerI>(), rightError,
         [](auto p) { as<Qsm::TopoGateManagerPrx>(p)->getACLsForKey(QStringLiteral("k")); }, "::Qsm::RightError"},
        {"GateGetTopoGatesQsm", servantOf<TopoGateManagerI>(), qsmError,
         [](auto p) { as<Qsm::TopoGateManagerPrx>(p)->getTopoGates(); }, "::Qsm::QsmError"},
        {"EntityStartCaptureEntity", servantOf<EntityI>(), entityError,
         [](auto p) { as<Qsm::EntityPrx>(p)->startCapture({}); }, "::Qsm::EntityError"},
        {"EntityStopEntity", servantOf<EntityI>(), entityError, [](auto p) { as<Qsm::EntityPrx>(p)->stop(); },
         "unknown ::Qsm::EntityError"},
        {"EntityStartQsm", servantOf<EntityI>(), qsmError, [](auto p) { as<Qsm::EntityPrx>(p)->start(); },
         "unknown ::Qsm::QsmError"},
        {"EntityStartEntity", servantOf<EntityI>(), entityError, [](auto p) { as<Qsm::EntityPrx>(p)->start(); },
         "::Qsm::EntityError"},
        {"EntityRemoteDisplayRight", servantOf<EntityI>(), rightError,
         [](auto p) { as<Qsm::EntityPrx>(p)->getRemoteDisplayInfo(); }, "::Qsm::RightError"},
        {"EntityDisplaysReadOnlyRight", servantOf<EntityI>(), rightError,
         [](auto p) { as<Qsm::EntityPrx>(p)->setAllDisplaysAsRO(); }, "::Qsm::RightError"},
        {"DomainCommitEntity", servantOf<DomainI>(), entityError,
         [](auto p) { as<Qsm::DomainPrx>(p)->commitImmutableChanges(); }, "::Qsm::EntityError"},
        {"DomainCommitQsm", servantOf<DomainI>(), qsmError,
         [](auto p) { as<Qsm::DomainPrx>(p)->commitImmutableChanges(); }, "unknown ::Qsm::QsmError"},
        {"DomainDownloadRecordEntity", servantOf<DomainI>(), entityError,
         [](auto p) { as<Qsm::DomainPrx>(p)->downloadDisplayRecord(9); }, "::Qsm::EntityError"},
        {"DomainSaveRight", servantOf<DomainI>(), rightError, [](auto p) { as<Qsm::DomainPrx>(p)->save(); },
         "unknown ::Qsm::RightError"},
        {"MemoryDumpDownloadQsm", servantOf<MemoryDumpI>(), qsmError,
         [](auto p) { as<Qsm::MemoryDumpPrx>(p)->download(); }, "::Qsm::QsmError"},
        {"MemoryDumpInfoQsm", servantOf<MemoryDumpI>(), qsmError,
         [](auto p) { as<Qsm::MemoryDumpPrx>(p)->getDumpInfo(); }, "unknown ::Qsm::QsmError"},
        {"CapturePcapInfoQsm", servantOf<CaptureI>(), qsmError, [](auto p) { as<Qsm::CapturePrx>(p)->getPcapInfo(); },
         "unknown ::Qsm::QsmError"},
        {"EntityInfoStatusRight", servantOf<EntityInfoI>(), rightError,
         [](auto p) { as<Qsm::EntityInfoPrx>(p)->getStatus(); }, "unknown ::Qsm::RightError"},
        {"HybridMacsRight", servantOf<HybridNetcardI>(), rightError,
         [](auto p) { as<Qsm::HybridNetcardPrx>(p)->getMacAddresses(); }, "unknown ::Qsm::RightError"},
        {"CatalogDeleteUsed", servantOf<EntityCatalogI>(), usedError,
         [](auto p) { as<Qsm::CatalogPrx>(p)->deleteEntry(4); }, "::Qsm::EntityEntryUsedException"},
        {"CatalogUpdateEntryRight", servantOf<TopologyCatalogI>(), rightError,
         [](auto p) { as<Qsm::CatalogPrx>(p)->updateEntry(nullptr); }, "::Qsm::RightError"},
        {"CatalogUpdateEntryLocked", servantOf<CatalogI>(), lockedError,
         [](auto p) { as<Qsm::CatalogPrx>(p)->updateEntry(nullptr); }, "unknown ::Qsm::EntryLockedError"},
        {"CatalogLockedEntriesRight", servantOf<CatalogI>(), rightError,
         [](auto p) { as<Qsm::CatalogPrx>(p)->getLockedEntries(); }, "unknown ::Qsm::RightError"},
        {"EntityCatalogMoveRight", servantOf<EntityCatalogI>(), rightError,
         [](auto p) { as<Qsm::EntityCatalogPrx>(p)->moveEntityEntry(1, QStringLiteral("s"), 2); }, "::Qsm::RightError"},
        {"EntityCatalogGetFolderQsm", servantOf<EntityCatalogI>(), qsmError,
         [](auto p) { as<Qsm::EntityCatalogPrx>(p)->getFolder(1); }, "unknown ::Qsm::QsmError"},
        {"TopologyCatalogScreenshotQsm", servantOf<TopologyCatalogI>(), qsmError,
         [](auto p) { as<Qsm::TopologyCatalogPrx>(p)->getScreenshot(1); }, "unknown ::Qsm::QsmError"},
        {"TopologyCatalogCloneRight", servantOf<TopologyCatalogI>(), rightError,
         [](auto p) {
             as<Qsm::TopologyCatalogPrx>(p)->cloneTopology(1, Qsm::EntryCloneType::FullClone,
                                                           Qsm::EntityCloneJobFlags::NoFlags, {}, false, nullptr);
         },
         "::Qsm::RightError"},
        {"EntryMakerCreateRight", servantOf<EntryMakerI>(), rightError,
         [](auto p) { as<Qsm::EntryMakerPrx>(p)->createEntry(nullptr); }, "::Qsm::RightError"},
        {"ImporterExportEntityRight", servantOf<CatalogImporterI>(), rightError,
         [](auto p) { as<Qsm::CatalogImporterPrx>(p)->exportEntityEntry(nullptr); }, "::Qsm::RightError"},
        {"ImporterEntryListQsm", servantOf<CatalogImporterI>(), qsmError,
         [](auto p) { as<Qsm::CatalogImporterPrx>(p)->getEntryList(); }, "unknown ::Qsm::QsmError"},
        {"ImporterEntryListRight", servantOf<CatalogImporterI>(), rightError,
         [](auto p) { as<Qsm::CatalogImporterPrx>(p)->getEntryList(); }, "::Qsm::RightError"},
        {"JobProgressQsm", servantOf<JobI>(), qsmError, [](auto p) { as<Qsm::JobPrx>(p)->getProgress(); },
         "unknown ::Qsm::QsmError"},
        {"JobManagerGetJobRight", servantOf<JobManagerI>(), rightError,
         [](auto p) { as<Qsm::JobManagerPrx>(p)->getJob(3); }, "unknown ::Qsm::RightError"},
        {"CloneJobNewEntryQsm", servantOf<EntityCloneJobI>(), qsmError,
         [](auto p) { as<Qsm::EntityCloneJobPrx>(p)->getNewEntry(); }, "unknown ::Qsm::QsmError"},
    };
}

INSTANTIATE_TEST_SUITE_P(Qsm, DeclaredExceptions, ::testing::ValuesIn(raiseCases()),
                         [](const ::testing::TestParamInfo<Raise>& info) { return info.param.name; });

// SaveError is declared by saveTopology alone.
TEST(SaveError, ArrivesOnlyThroughSaveTopology)
{
    CorvanelTest::IceLoopback net;
    auto servant = std::make_shared<TopologyManagerI>();
    servant->fault = [] { throw Qsm::SaveError(QStringLiteral("disk full")); };
    auto prx = net.serve<Qsm::TopologyManagerPrx>(servant);

    try {
        prx->saveTopology(7);
        ADD_FAILURE() << "saveTopology did not fail";
    } catch (const Qsm::SaveError& e) {
        EXPECT_EQ(e.reason, QStringLiteral("disk full"));
    }

    const std::vector<std::pair<std::string, std::function<void()>>> others = {
        {"createTopology", [&] { prx->createTopology(QStringLiteral("n"), QStringLiteral("c"), {}); }},
        {"getTopologies", [&] { prx->getTopologies(); }},
        {"getTopologyById", [&] { prx->getTopologyById(1); }},
        {"getTopologyByUuid", [&] { prx->getTopologyByUuid(QUuid::createUuid()); }},
        {"loadTopology", [&] { prx->loadTopology(1); }},
        {"closeTopology", [&] { prx->closeTopology(1); }},
        {"unloadTopology", [&] { prx->unloadTopology(1); }},
        {"deleteTopology", [&] { prx->deleteTopology(1); }},
        {"getTopologyUsers", [&] { prx->getTopologyUsers(1); }},
        {"getEntityInfo", [&] { prx->getEntityInfo(1); }},
        {"requestGetEntityInfo", [&] { prx->requestGetEntityInfo(1); }},
        {"getListEntityInfo", [&] { prx->getListEntityInfo(); }},
    };
    for (const auto& other : others) {
        EXPECT_EQ(outcome(other.second), "unknown ::Qsm::SaveError") << other.first;
    }
    EXPECT_EQ(servant->calls, 13);
}

// --- enumerators out of range -------------------------------------------------------

// A proxy refuses to send an enumerator out of range; nothing reaches the servant.
TEST(Enumerators, OutOfRangeIsNotSent)
{
    CorvanelTest::IceLoopback net;
    auto topology = std::make_shared<TopologyI>();
    auto topologyPrx = net.serve<Qsm::TopologyPrx>(topology);
    auto catalog = std::make_shared<EntityCatalogI>();
    auto catalogPrx = net.serve<Qsm::EntityCatalogPrx>(catalog);
    auto topoCatalog = std::make_shared<TopologyCatalogI>();
    auto topoCatalogPrx = net.serve<Qsm::TopologyCatalogPrx>(topoCatalog);

    const auto behavior3 = static_cast<Qsm::BalancingBehavior>(3);
    const auto clone3 = static_cast<Qsm::EntryCloneType>(3);
    const auto flags3 = static_cast<Qsm::EntityCloneJobFlags>(3);
    auto layout = std::make_shared<Qsm::EntityLayout>();
    layout->labelPolicy = static_cast<Qsm::LabelPolicy>(3);

    const std::string refused = "local ::Ice::MarshalException";
    EXPECT_EQ(outcome([&] { topologyPrx->computeDefineInfos({}, behavior3); }), refused);
    EXPECT_EQ(outcome([&] { topologyPrx->updateEntityLayout(layout); }), refused);
    EXPECT_EQ(outcome([&] { catalogPrx->cloneEntityEntry(1, clone3, Qsm::EntityCloneJobFlags::NoFlags, nullptr); }),
              refused);
    EXPECT_EQ(outcome([&] { catalogPrx->cloneEntityEntry(1, Qsm::EntryCloneType::FullClone, flags3, nullptr); }),
              refused);
    EXPECT_EQ(outcome([&] {
                  topoCatalogPrx->cloneTopology(1, Qsm::EntryCloneType::LinkedClone, flags3, {}, false, nullptr);
              }),
              refused);
    EXPECT_EQ(topology->calls, 0);
    EXPECT_EQ(catalog->calls, 0);
    EXPECT_EQ(topoCatalog->calls, 0);

    // In range, named or not: sent and served.
    EXPECT_EQ(outcome([&] { topologyPrx->computeDefineInfos({}, Qsm::BalancingBehavior::Spread); }), "ok");
    EXPECT_EQ(outcome([&] {
                  catalogPrx->cloneEntityEntry(1, Qsm::EntryCloneType::RebasedClone,
                                               static_cast<Qsm::EntityCloneJobFlags>(1), nullptr);
              }),
              "ok");
    EXPECT_EQ(topology->calls, 1);
    EXPECT_EQ(catalog->calls, 1);
}

// A servant whose answer holds an enumerator out of range fails its dispatch.
TEST(Enumerators, OutOfRangeAnswerIsNotSent)
{
    CorvanelTest::IceLoopback net;
    auto entity = std::make_shared<EntityI>();
    auto prx = net.serve<Qsm::EntityPrx>(entity);

    entity->statusAnswer = Qsm::Status::PmSuspended;
    EXPECT_EQ(prx->getStatus(), Qsm::Status::PmSuspended);

    entity->statusAnswer = static_cast<Qsm::Status>(8);
    EXPECT_EQ(outcome([&] { prx->getStatus(); }), "remote failure");

    entity->allowedAnswer = {Qsm::Status::Started, static_cast<Qsm::Status>(8)};
    EXPECT_EQ(outcome([&] { prx->getAllowedStatuses(); }), "remote failure");

    entity->allowedAnswer = {};
    EXPECT_TRUE(prx->getAllowedStatuses().isEmpty());
}

std::vector<Ice::Byte> encapsulation(const std::shared_ptr<Ice::Communicator>& communicator,
                                     const std::function<void(Ice::OutputStream&)>& body)
{
    Ice::OutputStream out(communicator);
    out.startEncapsulation();
    body(out);
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return bytes;
}

// A servant refuses a request that carries an enumerator out of range.
TEST(Enumerators, OutOfRangeRequestIsRefused)
{
    CorvanelTest::IceLoopback net;
    auto topology = std::make_shared<TopologyI>();
    auto topologyPrx = net.serve(topology);
    auto catalog = std::make_shared<EntityCatalogI>();
    auto catalogPrx = net.serve(catalog);

    struct Row
    {
        std::shared_ptr<Ice::ObjectPrx> prx;
        std::string operation;
        std::function<void(Ice::OutputStream&)> body;
        bool refused;
    };
    const std::vector<Row> rows = {
        {topologyPrx, "computeDefineInfos",
         [](Ice::OutputStream& o) {
             o.writeSize(0);
             o.writeSize(3);
         },
         true},
        {topologyPrx, "computeDefineInfos",
         [](Ice::OutputStream& o) {
             o.writeSize(0);
             o.writeSize(2);
         },
         false},
        {catalogPrx, "cloneEntityEntry",
         [](Ice::OutputStream& o) {
             o.write(Ice::Long(1));
             o.writeSize(0);
             o.writeSize(3);
             o.write(std::shared_ptr<Qsm::EntityEntry>());
             o.writePendingValues();
         },
         true},
        {catalogPrx, "cloneEntityEntry",
         [](Ice::OutputStream& o) {
             o.write(Ice::Long(1));
             o.writeSize(4);
             o.writeSize(0);
             o.write(std::shared_ptr<Qsm::EntityEntry>());
             o.writePendingValues();
         },
         true},
    };
    for (const Row& row : rows) {
        std::vector<Ice::Byte> reply;
        const std::string result = outcome([&] {
            row.prx->ice_invoke(row.operation, Ice::OperationMode::Normal, encapsulation(net.client, row.body), reply);
        });
        EXPECT_EQ(result, row.refused ? "remote failure" : "ok") << row.operation;
    }
    EXPECT_EQ(topology->calls, 1);
    EXPECT_EQ(catalog->calls, 0);
}

// Answers every request with the same encoded result.
class Canned : public Ice::Blobject
{
public:
    explicit Canned(std::vector<Ice::Byte> reply)
        : m_reply(std::move(reply))
    {}
    bool ice_invoke(std::vector<Ice::Byte>, std::vector<Ice::Byte>& out, const Ice::Current&) override
    {
        out = m_reply;
        return true;
    }

private:
    std::vector<Ice::Byte> m_reply;
};

// A proxy refuses an answer that holds an enumerator out of range.
TEST(Enumerators, OutOfRangeAnswerIsRefused)
{
    CorvanelTest::IceLoopback net;
    auto answer = [&](const std::function<void(Ice::OutputStream&)>& body) {
        return net.serve(std::make_shared<Canned>(encapsulation(net.client, body)));
    };

    EXPECT_EQ(as<Qsm::EntityPrx>(answer([](Ice::OutputStream& o) { o.writeSize(7); }))->getStatus(),
              Qsm::Status::PmSuspended);
    EXPECT_EQ(outcome([&] { as<Qsm::EntityPrx>(answer([](Ice::OutputStream& o) { o.writeSize(8); }))->getStatus(); }),
              "local ::Ice::MarshalException");
    EXPECT_EQ(
        outcome([&] { as<Qsm::EntityInfoPrx>(answer([](Ice::OutputStream& o) { o.writeSize(8); }))->getStatus(); }),
        "local ::Ice::MarshalException");

    auto locks = [](int lock) {
        return [lock](Ice::OutputStream& o) {
            o.writeSize(2);
            o.write(Ice::Long(5));
            o.writeSize(1);
            o.write(Ice::Long(6));
            o.writeSize(lock);
        };
    };
    const auto table = as<Qsm::CatalogPrx>(answer(locks(6)))->getLockedEntries();
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(table.value(5), Qsm::LockType::InUse);
    EXPECT_EQ(table.value(6), Qsm::LockType::Moving);
    EXPECT_EQ(outcome([&] { as<Qsm::CatalogPrx>(answer(locks(7)))->getLockedEntries(); }),
              "local ::Ice::MarshalException");

    auto display = [](int type) {
        return [type](Ice::OutputStream& o) {
            o.write(QStringLiteral("host"));
            o.write(Ice::Int(5900));
            o.writeSize(type);
            o.write(QString());
            o.write(false);
            o.write(QString());
            o.write(QString());
            o.write(QString());
        };
    };
    EXPECT_EQ(as<Qsm::EntityPrx>(answer(display(2)))->getRemoteDisplayInfo().type, Qsm::RemoteDisplayType::WMKS);
    EXPECT_EQ(outcome([&] { as<Qsm::EntityPrx>(answer(display(3)))->getRemoteDisplayInfo(); }),
              "local ::Ice::MarshalException");
}

} // namespace
