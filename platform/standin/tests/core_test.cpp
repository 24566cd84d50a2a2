// The stand-in's own machinery: confined names, and the control channel (call log, fault
// injection, pushes on demand) as a client behind the real router sees it.
#include "platform/standin/core/callgate.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/core/standincontrol.h"
#include "platform/standin/tests/standinlive.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/services/masterProxies.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"
#include "testsupport/casename.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <vector>

using LiveTest::Client;
using LiveTest::waitFor;

namespace {

struct NameCase
{
    const char* name;
    bool plain;
};

class ConfinedPathTest : public ::testing::TestWithParam<NameCase>
{};

TEST_P(ConfinedPathTest, OnlyPlainNamesResolveUnderTheArea)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    Standin::_setStorageRoot(root.path());
    const QString name = QString::fromUtf8(GetParam().name);
    const QString path = Standin::confinedPath(QStringLiteral("iso"), name);
    if (!GetParam().plain) {
        EXPECT_TRUE(path.isEmpty()) << path.toStdString();
        return;
    }
    EXPECT_EQ(path, QDir(root.path()).absoluteFilePath(QStringLiteral("iso/") + name));
    EXPECT_TRUE(QDir(root.path() + QStringLiteral("/iso")).exists());
}

INSTANTIATE_TEST_SUITE_P(Names, ConfinedPathTest,
                         ::testing::Values(NameCase{"disk.iso", true}, NameCase{"disk..iso", true},
                                           // A leading dot: a hidden file no list shows.
                                           NameCase{"..iso", false}, NameCase{".hidden.iso", false},
                                           NameCase{"with space.png", true}, NameCase{"", false}, NameCase{".", false},
                                           NameCase{"..", false}, NameCase{"../etc/passwd", false},
                                           NameCase{"/etc/passwd", false}, NameCase{"sub/file", false},
                                           NameCase{"a\\b", false}),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return CorvanelTest::caseName(info.index, info.param.name);
                         });

// Without a configured root the stand-in never takes a fixed name in the shared /tmp,
// which another local user could create (or link elsewhere) first.
TEST(ConfinedPath, WithoutARootTheFilesGoToAPrivateFolderOfTheProcess)
{
    Standin::_setStorageRoot(QString());
    const QString root = Standin::storageRoot();
    EXPECT_NE(root, QDir::cleanPath(QDir::temp().absoluteFilePath(QStringLiteral("corvanel-standin"))));
    const QFileInfo info(root);
    ASSERT_TRUE(info.isDir());
    EXPECT_EQ(info.ownerId(), ::getuid());
    EXPECT_EQ(info.permissions()
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                     | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_EQ(Standin::storageRoot(), root);
}

TEST(ConfinedPath, ANulInsideANameIsRefused)
{
    EXPECT_TRUE(
        Standin::confinedPath(QStringLiteral("iso"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")).isEmpty());
}

class ControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(live.start(&error)) << error.toStdString();
        live.control->clearCalls();
    }

    void TearDown() override
    {
        masterSignals.reset();
        live.close();
    }

    static StandinControl::Fault fault(const std::string& operation, StandinControl::FaultKind kind,
                                       const std::string& exceptionId = std::string(), int delayMs = 0)
    {
        StandinControl::Fault f;
        f.objectName = "master";
        f.operation = operation;
        f.kind = kind;
        f.exceptionId = exceptionId;
        f.reason = "injected";
        f.delayMs = delayMs;
        f.count = 1;
        return f;
    }

    StandinLive::Session live;
    BaseQPrx<Qsm::ProxyMaster, Qsm::MasterPrx> masterSignals;
};

// Calls sent together through the router may be logged in any order by the master's
// dispatch threads; their request ids give the order the client sent them in.
TEST_F(ControlTest, RequestIdsGiveTheOrderAClientSentIn)
{
    const auto catalog = live.master->getEntityCatalog();
    std::vector<long long> sent;
    std::vector<std::future<std::shared_ptr<Qsm::Folder>>> replies;
    for (long long id = 900100; id > 900000; id -= 5) {
        sent.push_back(id);
        replies.push_back(catalog->getFolderAsync(id));
    }
    for (auto& reply : replies) {
        try {
            reply.get();
        } catch (const Ice::Exception&) {
            // Unknown folders: only the order matters here.
        }
    }
    std::vector<StandinControl::Call> logged;
    for (const auto& call : live.control->calls(0))
        if (call.operation == "getFolder")
            logged.push_back(call);
    ASSERT_EQ(logged.size(), sent.size());
    std::stable_sort(logged.begin(), logged.end(), [](const StandinControl::Call& a, const StandinControl::Call& b) {
        return a.requestId < b.requestId;
    });
    std::vector<long long> ordered;
    for (const auto& call : logged) {
        EXPECT_GT(call.requestId, 0);
        Ice::InputStream in(live.controlCommunicator, call.params);
        in.startEncapsulation();
        long long id = 0;
        in.read(id);
        in.endEncapsulation();
        ordered.push_back(id);
    }
    EXPECT_EQ(ordered, sent);
}

TEST_F(ControlTest, TheCallLogHoldsWhatTheClientSent)
{
    try {
        live.master->downloadClient(Qsm::ClientType::Windows);
    } catch (const Qsm::QsmError&) {
        // Whether a package exists does not matter here.
    }
    StandinControl::Call call;
    for (const auto& logged : live.control->calls(0)) {
        if (logged.objectName == "master" && logged.operation == "downloadClient")
            call = logged;
    }
    ASSERT_EQ(call.operation, "downloadClient");
    EXPECT_GT(call.seq, 0);
    // Never a session id or a router connection: nothing there lets a reader pose as a client.
    for (const auto& [key, value] : call.context) {
        EXPECT_NE(key, "auth");
        EXPECT_NE(key.rfind("_con.", 0), 0u) << key;
    }

    Ice::InputStream in(live.controlCommunicator, call.params);
    in.startEncapsulation();
    Qsm::ClientType type = Qsm::ClientType::Linux;
    in.read(type);
    in.endEncapsulation();
    EXPECT_EQ(type, Qsm::ClientType::Windows);

    // Only later calls after a sequence number; cleared on demand.
    EXPECT_TRUE(live.control->calls(call.seq).empty() || live.control->calls(call.seq).front().seq > call.seq);
    live.control->clearCalls();
    EXPECT_TRUE(live.control->calls(0).empty());
}

TEST_F(ControlTest, AnInjectedFailureReachesTheClientOnceThenCallsWorkAgain)
{
    live.control->addFault(fault("getVersionInfo", StandinControl::FaultKind::Fail, "::Qsm::RightError"));
    // getVersionInfo declares no exception: the client sees the exception it cannot name.
    EXPECT_THROW(live.master->getVersionInfo(), Ice::UnknownUserException);
    EXPECT_NO_THROW(live.master->getVersionInfo());

    live.control->addFault(fault("downloadClient", StandinControl::FaultKind::Fail, "::Qsm::RightError"));
    try {
        live.master->downloadClient(Qsm::ClientType::Linux);
        FAIL() << "no RightError";
    } catch (const Qsm::RightError& error) {
        EXPECT_EQ(error.reason, QStringLiteral("injected"));
    }

    live.control->addFault(fault("getEntityCatalog", StandinControl::FaultKind::Fail, "::Ice::ObjectNotExistException"));
    EXPECT_THROW(live.master->getEntityCatalog(), Ice::ObjectNotExistException);
    // As a peer of an older protocol answers.
    live.control->addFault(
        fault("getEntityCatalog", StandinControl::FaultKind::Fail, "::Ice::OperationNotExistException"));
    EXPECT_THROW(live.master->getEntityCatalog(), Ice::OperationNotExistException);
}

TEST_F(ControlTest, ADelayedCallAnswersAfterTheDelay)
{
    live.control->addFault(fault("getVersionInfo", StandinControl::FaultKind::Delay, std::string(), 2000));
    QElapsedTimer timer;
    timer.start();
    EXPECT_NO_THROW(live.master->getVersionInfo());
    EXPECT_GE(timer.elapsed(), 1900);
}

// A delay is a link's latency, and a dropped call a master that took it and never
// answers: either way the master's dispatch threads (two, as shipped) go on serving other
// calls while more such calls than threads wait for their replies.
TEST(UnansweredCalls, HoldNoDispatchThreadOfTheShippedMaster)
{
    CorvanelTest::LiveServerOptions options;
    options.masterThreads = 0;
    StandinLive::Session live;
    QString error;
    ASSERT_TRUE(live.start(&error, options)) << error.toStdString();
    for (const StandinControl::FaultKind kind : {StandinControl::FaultKind::Delay, StandinControl::FaultKind::Drop}) {
        const bool dropped = kind == StandinControl::FaultKind::Drop;
        SCOPED_TRACE(dropped ? "dropped" : "delayed");
        const long long since = live.lastSeq();
        StandinControl::Fault fault;
        fault.objectName = "master";
        fault.operation = "getVersionInfo";
        fault.kind = kind;
        fault.delayMs = dropped ? 0 : 10000;
        fault.count = 4;
        live.control->addFault(fault);
        std::vector<std::future<Strovex::VersionInfo>> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(live.master->getVersionInfoAsync());
        ASSERT_TRUE(LiveTest::waitFor([&] { return live.calls("master", "getVersionInfo", since).size() >= 4; }))
            << "waiting for the four calls to reach the master";
        // The fault is used up: this one is answered at once, with no thread free of them.
        auto next = live.master->getVersionInfoAsync();
        ASSERT_EQ(next.wait_for(std::chrono::seconds(8)), std::future_status::ready)
            << "an ordinary call waited behind the unanswered ones";
        EXPECT_NO_THROW(next.get());
        for (auto& reply : held)
            EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a reply came early";
        if (dropped)
            live.control->releaseDropped();
        for (auto& reply : held) {
            // A dropped call's failure may be retried by the client (the operation is
            // idempotent) and then answered: only the delayed answer is known.
            ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "waiting for a reply";
            if (!dropped) {
                EXPECT_NO_THROW(reply.get());
            }
        }
    }
}

TEST_F(ControlTest, ADroppedCallGetsNoAnswerUntilReleased)
{
    live.control->addFault(fault("getVersionInfo", StandinControl::FaultKind::Drop));
    auto pending = live.master->getVersionInfoAsync();
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    live.control->releaseDropped();
    // Released, the call is answered (the router passes the late reply on).
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(ControlTest, AHeldCallRunsOnceReleased)
{
    live.control->addFault(fault("getVersionInfo", StandinControl::FaultKind::Delay, std::string(), -1));
    auto pending = live.master->getVersionInfoAsync();
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    live.control->releaseDropped();
    // Released, it runs and answers what the servant answers.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "waiting for the held call";
    EXPECT_NO_THROW(pending.get());
}

// A held answer: the call has run (the next call sees what it did) while its caller
// still waits; the release sends the answer the servant gave.
TEST_F(ControlTest, AHeldAnswerLeavesOnReleaseAfterTheCallRan)
{
    const auto manager = live.ctx(live.master->getTopologyManager());
    ASSERT_TRUE(manager);
    const auto before = manager->getTopologies();
    auto hold = fault("createTopology", StandinControl::FaultKind::Hold);
    hold.objectName = "topologyManager";
    live.control->addFault(hold);
    auto pending = manager->createTopologyAsync(QStringLiteral("Held answer"), QString(),
                                                Qsm::TopologyLayoutOptions{800, 600, QStringLiteral("#ffffff"), false});
    EXPECT_TRUE(LiveTest::waitFor([&] { return manager->getTopologies().size() == before.size() + 1; }))
        << "wait: the held call to run";
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "the answer came";
    live.control->releaseDropped();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "waiting for the answer";
    const auto made = pending.get();
    ASSERT_TRUE(made);
    EXPECT_TRUE(manager->getTopologies().contains(live.ctx(made)->getId()));
}

TEST_F(ControlTest, BadFaultsAreRefused)
{
    auto noOperation = fault(std::string(), StandinControl::FaultKind::Fail);
    EXPECT_THROW(live.control->addFault(noOperation), StandinControl::ControlError);
    auto zeroCount = fault("getVersionInfo", StandinControl::FaultKind::Fail);
    zeroCount.count = 0;
    EXPECT_THROW(live.control->addFault(zeroCount), StandinControl::ControlError);
    EXPECT_THROW(live.control->addFault(fault("getVersionInfo", StandinControl::FaultKind::Delay)),
                 StandinControl::ControlError);
    EXPECT_THROW(live.control->addFault(fault("getVersionInfo", StandinControl::FaultKind::Delay, std::string(), -2)),
                 StandinControl::ControlError);
}

TEST_F(ControlTest, ASignalPushedOnDemandReachesSubscribers)
{
    masterSignals = BaseQPrx<Qsm::ProxyMaster, Qsm::MasterPrx>(live.master, live.callbacks);
    QStringList received;
    QObject receiver;
    QObject::connect(masterSignals.get(), &Qsm::ProxyMaster::refreshClassName, &receiver,
                     [&received](const QString& name) { received << name; });
    // The subscription is one-way: wait until the master holds it.
    ASSERT_TRUE(waitFor([&] { return live.control->subscriptions("master") >= 1; }));

    QByteArray args;
    {
        QDataStream out(&args, QIODevice::WriteOnly);
        out.setVersion(12);
        out << qint32(1) << QVariant(QStringLiteral("Qsm::DomainEntry"));
    }
    live.control->pushSignal("master", "refreshClassName",
                             Ice::ByteSeq(reinterpret_cast<const Ice::Byte*>(args.constData()),
                                          reinterpret_cast<const Ice::Byte*>(args.constData()) + args.size()));
    ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{QStringLiteral("Qsm::DomainEntry")});

    EXPECT_THROW(live.control->pushSignal("master", "noSuchSignal", Ice::ByteSeq(args.begin(), args.end())),
                 StandinControl::ControlError);
    EXPECT_THROW(live.control->pushSignal("nobody", "refreshClassName", Ice::ByteSeq(args.begin(), args.end())),
                 StandinControl::ControlError);
    EXPECT_THROW(live.control->subscriptions("nobody"), StandinControl::ControlError);

    // Ending the subscription takes it off the master.
    masterSignals.reset();
    EXPECT_TRUE(waitFor([&] { return live.control->subscriptions("master") == 0; }));
}

// A drawing keeps the low 32 bits of an id, as the client matches it.
TEST(WireEntityId, IdsAreTruncatedToTheirLow32Bits)
{
    const struct
    {
        long long id;
        int wire;
    } cases[] = {{1001, 1001},
                 {0, 0},
                 {2147483647LL, 2147483647},
                 {2147483648LL, -2147483647 - 1},
                 {4294968297LL, 1001},
                 {-2147483648LL, -2147483647 - 1},
                 {-2147483649LL, 2147483647}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        int wire = -7;
        EXPECT_TRUE(Standin::toWireEntityId(c.id, &wire));
        EXPECT_EQ(wire, c.wire);
    }
}

TEST(CallLog, KeepsTheNewestCallsWithinItsByteBound)
{
    // Chunks just under the parameter limit: a count bound alone let such a log grow to
    // gigabytes.
    const size_t bound = 4 * Standin::CallBook::maxLoggedParams;
    Standin::CallBook book(bound);
    Ice::Current current;
    current.operation = "writeFile";
    current.ctx = {{"auth", std::string(40, 'a')}};
    for (int i = 0; i < 50; ++i)
        book.record("transfer", current, std::vector<Ice::Byte>(Standin::CallBook::maxLoggedParams - 1, Ice::Byte(i)));
    const auto calls = book.calls(0);
    ASSERT_EQ(calls.size(), 3u);
    size_t held = 0;
    for (const auto& call : calls)
        held += call.params.size();
    EXPECT_LE(held, bound);
    EXPECT_EQ(calls.back().seq, 50);
    EXPECT_EQ(calls.back().params.front(), Ice::Byte(49));

    // Small calls fill the room the big ones leave.
    current.operation = "getSize";
    for (int i = 0; i < 1000; ++i)
        book.record("transfer", current, {});
    EXPECT_EQ(book.calls(0).size(), 1000u + 3u);
    book.clearCalls();
    EXPECT_TRUE(book.calls(0).empty());
    // The newest call stays even when it alone is over the bound.
    Standin::CallBook tiny(1);
    tiny.record("transfer", current, std::vector<Ice::Byte>(10, Ice::Byte(1)));
    tiny.record("transfer", current, std::vector<Ice::Byte>(10, Ice::Byte(2)));
    ASSERT_EQ(tiny.calls(0).size(), 1u);
    EXPECT_EQ(tiny.calls(0).front().seq, 2);
}

// A test waits for a held call in the log, then releases it: the release may come
// before the held call's thread goes on to wait, and must still free that call.
TEST(CallLog, AReleaseRightAfterTheCallIsLoggedFreesIt)
{
    Standin::CallBook book;
    StandinControl::Fault hold;
    hold.operation = "writeFile";
    hold.kind = StandinControl::FaultKind::Delay;
    hold.count = 1;
    hold.delayMs = -1;
    book.addFault(hold);
    Ice::Current current;
    current.operation = "writeFile";
    unsigned long long generation = 0;
    const StandinControl::Fault fault = book.record("transfer", current, {}, &generation);
    ASSERT_EQ(fault.delayMs, -1);
    ASSERT_EQ(book.calls(0).size(), 1u);
    book.releaseDropped();
    auto waited = std::async(std::launch::async, [&] { book.waitDropped(generation); });
    const bool freed = waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!freed)
        book.releaseDropped(); // lets the waiting thread end before the book goes
    EXPECT_TRUE(freed) << "wait: the held call freed by the release that followed its log entry";
}

TEST(ControlChannel, TheMasterRefusesToOpenItOffLoopback)
{
    CorvanelTest::LiveServerOptions options;
    options.masterSettings.insert(QStringLiteral("Ice/StandinControl.Endpoints"), QStringLiteral("tcp -h 0.0.0.0 -p 0"));
    CorvanelTest::LiveServer server(options);
    QString error;
    EXPECT_FALSE(server.start(&error));
    EXPECT_TRUE(server.masterOutput().contains(QStringLiteral("must be on loopback"))) << error.toStdString();
}

} // namespace
