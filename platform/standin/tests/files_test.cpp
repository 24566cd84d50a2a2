// The files area behind the real router: custom graphics, ISO images, client packages
// and nodes as a client meets them, and file transfers through the master end to end.
#include "platform/standin/files/nodeinfoi.h"
#include "platform/standin/files/seedfiles.h"
#include "platform/standin/tests/filestestsupport.h"

#include "common/helpers/rightslist.h"
#include "common/slice/catalogs/entrymakerProxies.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/services/customresourcemanagerProxies.h"
#include "common/slice/services/isomanagerProxies.h"
#include "common/slice/services/nodeinfoProxies.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/baseqprx.h"
#include "strovex/slice/filetransferProxies.h"
#include "strovex/transfer/datafilterpipeline.h"
#include "strovex/transfer/filetransferi.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <atomic>

#include <stdio.h>

using namespace FilesTest;
using LiveTest::waitFor;
using Strovex::FileTransferClient;

namespace {

// The tests look for these names with contains() and do not compare the whole list, because the
// same folder also holds the .bin files written at start and whatever other tests upload.
const QStringList seededGraphics{"firewall.svg", "router.svg", "sensor.png", "server.png"};

// A file of `size` bytes that no two offsets of 4 KiB repeat.
QByteArray patterned(int size, char seed)
{
    // Each byte mixes its offset, the number of its 4 KiB block and the seed, cut to eight bits.
    // With seed 1, offset 0 gives 1, offset 1 gives 132, and offset 4096 gives 8, since 4096 * 131
    // is a multiple of 256 and leaves only the block's step of 7 plus the seed. Two different
    // seeds give different bytes at every offset, so files made with distinct seeds cannot be
    // mistaken for each other. The product i * 131 is computed in int, which bounds the size to a
    // little under 16.4 million bytes.
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + (i >> 12) * 7 + seed) & 0xFF);
    }
    return data;
}

// The server pair is started once for a suite and shared by its tests, so whatever a test stores,
// grants or breaks is seen by the tests after it. Hence the tests use file names of their own and,
// where they store much, remove it at the end. The parameterized fixtures derived from this class
// are suites of their own: GoogleTest runs the inherited set-up and tear-down for each of them, so
// each gets a fresh server through the same static pointer.
class FilesLiveTest : public ::testing::Test
{
protected:
    // A failed start leaves `live` set but without a running server. The assertion here does not
    // stop the suite's tests by itself; SetUp is what keeps their bodies from running.
    static void SetUpTestSuite()
    {
        live = new LiveFiles;
        QString error;
        // The transfers' tests move files of many chunks as custom resources.
        CorvanelTest::LiveServerOptions options;
        options.masterSettings.insert(QStringLiteral("Standin/maxCustomResourceKB"), QStringLiteral("65536"));
        // The size of progress.bin is part of several expectations: the percentages 0, 41, 83,
        // 100, the three readChunk calls and the getSize answer of 2500000. A change here has to
        // be made there too.
        const bool started = live->start(
            &error,
            [](const QDir& storage) {
                // Served as custom resources: present when the master starts, so it lists them.
                writeFile(storage.filePath("resources/progress.bin"), patterned(2500000, 1));
                // The shrinking test cuts this file down to a single chunk and leaves it so; no
                // other test may count on its content. It needs a size beyond one chunk, or there
                // would be nothing to cut off once the first chunk has arrived.
                writeFile(storage.filePath("resources/shrinking.bin"), patterned(3000000, 2));
            },
            options);
        ASSERT_TRUE(started) << error.toStdString();
    }

    static void TearDownTestSuite()
    {
        // The pointer is shared with the derived suites, so it is cleared after the deletion: if
        // the next suite's start went wrong early, SetUp would meet a null pointer and not a
        // dangling one.
        delete live;
        live = nullptr;
    }

    // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests and helpers
    // below use `live` and its members without checking them again.
    void SetUp() override { ASSERT_TRUE(live && live->server && live->server->isRunning()); }

    std::shared_ptr<Qsm::CustomResourceManagerPrx> resources(LiveTest::Client* client = nullptr)
    {
        // A null client stands for the administrator. The call context belongs to the proxy that
        // ice_context returns and does not travel with proxies that calls return, so the manager
        // gets it here, and a test that calls a returned transfer proxy directly sets it once
        // more.
        LiveTest::Client* c = client ? client : live->admin.get();
        auto master = Ice::uncheckedCast<Qsm::MasterPrx>(c->master());
        return master->getCustomResourceManager()->ice_context(c->context());
    }

    std::shared_ptr<Qsm::IsoManagerPrx> isos(LiveTest::Client* client = nullptr)
    {
        // The same rule as in resources(): no client given means the administrator's session, and
        // the manager is asked for anew on each call, with the context of the session that will
        // use it.
        LiveTest::Client* c = client ? client : live->admin.get();
        auto master = Ice::uncheckedCast<Qsm::MasterPrx>(c->master());
        return master->getIsoManager()->ice_context(c->context());
    }

    // A user with the defaults only, logged in.
    std::unique_ptr<LiveTest::Client> plainUser()
    {
        // The counter lives as long as the process, so two tests on the shared server do not ask
        // for the same user name: the first caller gets plain1, the next plain2. The returned
        // client is built on the running server and has to be gone before the suite's tear-down;
        // as a local of the test it is.
        static int count = 0;
        const QString name = QStringLiteral("plain%1").arg(++count);
        auto user = std::make_shared<Strovex::User>();
        user->name = name;
        user->isEnabled = true;
        const QString password = QStringLiteral("pw-%1-51d0").arg(name);
        EXPECT_GT(live->admin->userManager()->addUser(user, password), 0);
        return std::make_unique<LiveTest::Client>(*live->server, name, password);
    }

    // Runs a download to `local` and waits for its end.
    void download(const std::shared_ptr<Strovex::FileTransferPrx>& prx, const QString& local, Outcome** out = nullptr)
    {
        // The outcome is attached before start(), so that no signal of a very short transfer is
        // missed.
        auto client = live->transferClient(prx);
        auto outcome = std::make_unique<Outcome>(client.get());
        client->start(local, false);
        // A fatal assertion returns from this helper only, not from the test that called it. On a
        // timeout `*out` is therefore left as it was, which is why callers start with a null
        // pointer and test it before use.
        ASSERT_TRUE(waitFor([&] { return outcome->ended(); }, 30000));
        EXPECT_TRUE(outcome->failureList().isEmpty()) << outcome->failureList().join("; ").toStdString();
        // Ownership passes to the caller, who has to delete the outcome. It outlives the client,
        // which ends with this function, so the caller only reads what was recorded. Without `out`
        // the outcome is destroyed here, before the client it watches.
        if (out) {
            *out = outcome.release();
        }
    }

    // One directory per test, not per suite: GoogleTest builds a new fixture object for each test,
    // so names in it cannot clash between tests. As a member it outlives the clients and outcomes
    // declared in a test's body, which may still have a file open in it.
    QTemporaryDir local;
    static LiveFiles* live;
};

LiveFiles* FilesLiveTest::live = nullptr;

// --- Custom graphics

TEST_F(FilesLiveTest, SeededGraphicsAreListedAndArriveAsValidImages)
{
    const QStringList keys = resources()->getResourceKeys();
    for (const QString& key : seededGraphics) {
        ASSERT_TRUE(keys.contains(key)) << key.toStdString();
        const QString target = local.filePath(key);
        download(resources()->getResourceProxy(key, Qsm::ResourceProxyType::Download), target);
        // The copy is compared with the file in the master's storage, which proves the transfer;
        // the format checks below then prove that the seeded files themselves are images.
        const QByteArray content = contentOf(target);
        EXPECT_EQ(content, contentOf(live->filePath("resources", key))) << key.toStdString();
        if (key.endsWith(".png")) {
            EXPECT_TRUE(content.startsWith("\x89PNG\r\n\x1a\n")) << key.toStdString();
            // A PNG file closes with an IEND chunk that has no data, so its type and checksum, the
            // last eight bytes, are the same in each valid file. The length is passed explicitly,
            // so the comparison does not depend on where a C string would end.
            EXPECT_TRUE(content.endsWith(QByteArray("IEND\xae\x42\x60\x82", 8))) << key.toStdString();
        } else {
            QXmlStreamReader xml(content);
            // atEnd() also turns true at the first error, so the loop ends on malformed input as
            // well. Only hasError() afterwards tells a complete document from a broken or cut one.
            while (!xml.atEnd()) {
                xml.readNext();
            }
            EXPECT_FALSE(xml.hasError()) << key.toStdString() << ": " << xml.errorString().toStdString();
            EXPECT_TRUE(content.contains("<svg")) << key.toStdString();
        }
    }
}

TEST_F(FilesLiveTest, UploadAndDeletionOfAGraphicArePushedToSubscribers)
{
    BaseQPrx<Qsm::ProxyCustomResourceManager, Qsm::CustomResourceManagerPrx> signals(resources(), live->callbacks);
    QStringList added;
    QStringList deleted;
    // Declared after the lists that the lambdas capture by reference, the receiver is destroyed
    // before them, and its connections go with it. A push that arrives late thus cannot write to a
    // list that no longer exists.
    QObject receiver;
    QObject::connect(signals.get(), &Qsm::ProxyCustomResourceManager::resourceAdded, &receiver,
                     [&](const QString& key) { added << key; });
    QObject::connect(signals.get(), &Qsm::ProxyCustomResourceManager::resourceDeleted, &receiver,
                     [&](const QString& key) { deleted << key; });
    // Subscribing gives the caller no answer to wait for, so the test asks the master whether the
    // subscription is there. Without this wait the upload could finish first, and its push would
    // go to nobody.
    ASSERT_TRUE(live->subscribed("customResources"));

    const QByteArray image = Standin::makePng(20, 10, 0x00ff00, 0x000000);
    ASSERT_TRUE(writeFile(local.filePath("uploaded.png"), image));
    {
        // The inner block ends the outcome and then the client before the test goes on, so the
        // upload's transfer is no longer in use when the deletion asks for one of its own under
        // the same key.
        auto client = live->transferClient(
            resources()->getResourceProxy("uploaded.png", Qsm::ResourceProxyType::Upload));
        Outcome outcome(client.get());
        client->startUpload(local.filePath("uploaded.png"), true);
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
        EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    }
    // The push and the end of the transfer reach the client by different ways and in no fixed
    // order, so the end of the upload does not yet mean that the signal has been delivered.
    ASSERT_TRUE(waitFor([&] { return !added.isEmpty(); }));
    EXPECT_EQ(added, QStringList{"uploaded.png"});
    EXPECT_TRUE(resources()->getResourceKeys().contains("uploaded.png"));
    EXPECT_EQ(contentOf(live->filePath("resources", "uploaded.png")), image);

    {
        auto client = live->transferClient(
            resources()->getResourceProxy("uploaded.png", Qsm::ResourceProxyType::Delete));
        Outcome outcome(client.get());
        client->startRemove();
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
        EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return !deleted.isEmpty(); }));
    EXPECT_EQ(deleted, QStringList{"uploaded.png"});
    EXPECT_FALSE(resources()->getResourceKeys().contains("uploaded.png"));
    EXPECT_FALSE(QFileInfo::exists(live->filePath("resources", "uploaded.png")));
    // Checked last, after the deletion has been pushed: by then a doubled push of the addition, or
    // one caused by the deletion, would have shown up in the list.
    EXPECT_EQ(added.size(), 1);
}

// --- Refusals of the services

struct ServiceRefusal
{
    const char* name;
    // True runs the row as a newly made user without granted rights, false as the administrator.
    // Rows about a missing right need the former; rows about a bad name use the latter, so that
    // the name is the only ground for the refusal.
    bool plainUser;
    // Left empty in the rows whose exceptionId is "false", where the test calls removeIso itself
    // and does not touch this function. In the other rows it has to be set.
    std::function<void(Qsm::CustomResourceManagerPrx&, Qsm::IsoManagerPrx&)> call;
    const char* exceptionId; // expected exception, or "false" for a removeIso answering false
    // The exact text of the exception or, in the "false" rows, the path handed to removeIso,
    // because an answer of false carries no text to compare.
    const char* reason;
};

// GoogleTest finds this function by the argument's type when it prints a parameter. Without it a
// failing row would be shown as a dump of the struct's bytes.
void PrintTo(const ServiceRefusal& r, std::ostream* os) { *os << r.name; }

// TEST_P needs both a test fixture and a source of parameters. FilesLiveTest is already a test, so
// only the parameter interface is added; TestWithParam would bring in a second test base.
class FilesRefusalTest
    : public FilesLiveTest
    , public ::testing::WithParamInterface<ServiceRefusal>
{};

TEST_P(FilesRefusalTest, RefusesWithTheDeclaredError)
{
    const ServiceRefusal& r = GetParam();
    // The client has to stay alive as long as the two proxies made from it, so it is kept in a
    // variable of the test. For the administrator's rows it is null, which resources() and isos()
    // take as the default session.
    std::unique_ptr<LiveTest::Client> user = r.plainUser ? plainUser() : nullptr;
    auto res = resources(user.get());
    auto iso = isos(user.get());
    // The listings are taken as the administrator in each row, before and after the call, so that
    // the comparison does not depend on what the refused user may see.
    const QStringList isosBefore = isos()->getIsos();
    const QStringList keysBefore = resources()->getResourceKeys();
    if (QString(r.exceptionId) == "false") {
        // It starts as true, so the check below passes only when removeIso has really answered
        // false.
        bool removed = true;
        ASSERT_NO_THROW(removed = iso->removeIso(QString::fromUtf8(r.reason)));
        EXPECT_FALSE(removed);
    } else {
        // The catch takes the common base class, and ice_id() then names the actual type, so a row
        // expecting ResourceAccessError fails on a RightError. An exception outside that family is
        // not caught here and fails the test through GoogleTest.
        try {
            r.call(*res, *iso);
            FAIL() << "not refused";
        } catch (const Qsm::QsmError& e) {
            EXPECT_EQ(e.ice_id(), r.exceptionId);
            EXPECT_EQ(e.reason, QString::fromUtf8(r.reason));
        }
    }
    EXPECT_EQ(isos()->getIsos(), isosBefore);
    EXPECT_EQ(resources()->getResourceKeys(), keysBefore);
    // The rows with a path aim at a file that exists: "../iso/tools.iso", read from the resources
    // folder, leads to iso/tools.iso. Looking at the disk itself shows that the image is still
    // there, independently of what the services list.
    for (const char* name : {"debian-12-netinst.iso", "alpine-virt-3.19.iso", "tools.iso"}) {
        EXPECT_TRUE(QFileInfo::exists(live->filePath("iso", name))) << name;
    }
}

using Res = Qsm::CustomResourceManagerPrx;
using Iso = Qsm::IsoManagerPrx;

// The type of the refusal depends on the service and not on the ground: a missing right gives
// RightError for graphics but ISOUploadError for an ISO upload, and removeIso answers false
// without an exception. The rows spell out each pairing, so a change of type or wording in the
// master shows up here by name.
INSTANTIATE_TEST_SUITE_P(
    Table, FilesRefusalTest,
    ::testing::Values(
        ServiceRefusal{"graphic_upload_needs_the_right", true,
                       [](Res& r, Iso&) { r.getResourceProxy("new.png", Qsm::ResourceProxyType::Upload); },
                       "::Qsm::RightError", "Permission denied: customresources.manage"},
        ServiceRefusal{"graphic_deletion_needs_the_right", true,
                       [](Res& r, Iso&) { r.getResourceProxy("router.svg", Qsm::ResourceProxyType::Delete); },
                       "::Qsm::RightError", "Permission denied: customresources.manage"},
        ServiceRefusal{"unknown_graphic", false,
                       [](Res& r, Iso&) { r.getResourceProxy("missing.png", Qsm::ResourceProxyType::Download); },
                       "::Qsm::ResourceAccessError", "There is no resource \"missing.png\""},
        ServiceRefusal{"graphic_key_with_a_path", false,
                       [](Res& r, Iso&) { r.getResourceProxy("../iso/tools.iso", Qsm::ResourceProxyType::Delete); },
                       "::Qsm::ResourceAccessError", "\"../iso/tools.iso\" is not a resource name"},
        ServiceRefusal{"iso_upload_needs_the_right", true,
                       [](Res&, Iso& i) { i.requestIsoUploadProxy("local:/new.iso"); }, "::Qsm::ISOUploadError",
                       "Permission denied: isomanager.manageIso"},
        ServiceRefusal{"iso_upload_over_an_existing_image", false,
                       [](Res&, Iso& i) { i.requestIsoUploadProxy("local:/tools.iso"); }, "::Qsm::ISOUploadError",
                       "The ISO image local:/tools.iso already exists"},
        ServiceRefusal{"iso_upload_to_an_unknown_storage", false,
                       [](Res&, Iso& i) { i.requestIsoUploadProxy("elsewhere:/new.iso"); }, "::Qsm::ISOUploadError",
                       "\"elsewhere:/new.iso\" names no file of an ISO storage"},
        ServiceRefusal{"iso_upload_of_a_hidden_name", false,
                       [](Res&, Iso& i) { i.requestIsoUploadProxy("local:/.hidden.iso"); }, "::Qsm::ISOUploadError",
                       "\"local:/.hidden.iso\" names no file of an ISO storage"},
        ServiceRefusal{"graphic_upload_of_a_hidden_name", false,
                       [](Res& r, Iso&) { r.getResourceProxy(".hidden.png", Qsm::ResourceProxyType::Upload); },
                       "::Qsm::ResourceAccessError", "\".hidden.png\" is not a resource name"},
        ServiceRefusal{"iso_upload_out_of_the_storage", false,
                       [](Res&, Iso& i) { i.requestIsoUploadProxy("local:/../resources/x.iso"); },
                       "::Qsm::ISOUploadError", "\"local:/../resources/x.iso\" names no file of an ISO storage"},
        ServiceRefusal{"iso_removal_needs_the_right", true, {}, "false", "local:/tools.iso"},
        ServiceRefusal{"iso_removal_of_an_unknown_image", false, {}, "false", "local:/missing.iso"},
        ServiceRefusal{"iso_removal_out_of_the_storage", false, {}, "false", "local:/../iso/tools.iso"}),
    [](const ::testing::TestParamInfo<ServiceRefusal>& info) { return std::string(info.param.name); });

// --- ISO images

TEST_F(FilesLiveTest, AnUploadedImageIsListedAndPushedThenRemoved)
{
    EXPECT_EQ(isos()->getIsoStorages(), QStringList{"local"});
    const QStringList seeded{"local:/alpine-virt-3.19.iso", "local:/debian-12-netinst.iso", "local:/tools.iso"};
    for (const QString& path : seeded) {
        EXPECT_TRUE(isos()->getIsos().contains(path)) << path.toStdString();
    }

    // The call log belongs to the shared server and holds the calls of earlier tests too.
    // Remembering its last number first lets the count further down take in this test's calls
    // only.
    const long long since = live->lastSeq();
    BaseQPrx<Qsm::ProxyIsoManager, Qsm::IsoManagerPrx> signals(isos(), live->callbacks);
    QStringList added;
    QStringList removed;
    QObject receiver;
    QObject::connect(signals.get(), &Qsm::ProxyIsoManager::isoAdded, &receiver, [&](const QString& p) { added << p; });
    QObject::connect(signals.get(), &Qsm::ProxyIsoManager::isoRemoved, &receiver,
                     [&](const QString& p) { removed << p; });
    ASSERT_TRUE(live->subscribed("isoManager"));

    // Two full chunks and 1000 bytes make three calls. The percentages are cut, not rounded: after
    // one chunk slightly less than half is done and 49 is reported, after two slightly less than
    // all and 99, and the short last chunk brings 100. Rounding would give 50 and 100 twice. An
    // upload's list does not begin with 0, unlike the download's in a later test.
    const QByteArray image = patterned(2 * Strovex::maxTransferChunkSize + 1000, 3);
    ASSERT_TRUE(writeFile(local.filePath("uploaded.iso"), image));
    {
        auto client = live->transferClient(isos()->requestIsoUploadProxy("local:/uploaded.iso"));
        Outcome outcome(client.get());
        client->startUpload(local.filePath("uploaded.iso"), false);
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
        EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
        EXPECT_EQ(outcome.percentList(), (QList<int>{49, 99, 100}));
    }
    ASSERT_TRUE(waitFor([&] { return !added.isEmpty(); }));
    EXPECT_EQ(added, QStringList{"local:/uploaded.iso"});
    EXPECT_TRUE(isos()->getIsos().contains("local:/uploaded.iso"));
    EXPECT_EQ(contentOf(live->filePath("iso", "uploaded.iso")), image);
    // The master's call log keeps the chunks' calls but not their megabytes: read back,
    // it stays within a client's message size limit.
    std::vector<StandinControl::Call> writes;
    ASSERT_NO_THROW(writes = live->transferCalls("writeFile", since));
    EXPECT_EQ(writes.size(), 3u);

    EXPECT_TRUE(isos()->removeIso("local:/uploaded.iso"));
    ASSERT_TRUE(waitFor([&] { return !removed.isEmpty(); }));
    EXPECT_EQ(removed, QStringList{"local:/uploaded.iso"});
    EXPECT_FALSE(isos()->getIsos().contains("local:/uploaded.iso"));
    EXPECT_FALSE(QFileInfo::exists(live->filePath("iso", "uploaded.iso")));
    // Removing an image that is gone is no exception: the second call answers false, just as for a
    // name that never existed.
    EXPECT_FALSE(isos()->removeIso("local:/uploaded.iso"));
}

// --- Client packages

TEST_F(FilesLiveTest, EachSystemGetsItsClientPackage)
{
    for (auto type : {Qsm::ClientType::Linux, Qsm::ClientType::Windows}) {
        const char* system = type == Qsm::ClientType::Linux ? "Linux" : "Windows";
        SCOPED_TRACE(system);
        // Each package goes to a file named after its system, so the second download cannot pass
        // by leaving the first one's content in place.
        const QString target = local.filePath(system);
        download(live->master->downloadClient(type), target);
        EXPECT_EQ(contentOf(target), Standin::seedClientPackage(system));
    }
}

// --- Nodes

TEST_F(FilesLiveTest, BothNodesAnswerAndTheirMonitorsPushEverySecond)
{
    const auto nodes = live->master->getEntryNodeInfoMap(std::make_shared<Qsm::EntityEntry>());
    ASSERT_EQ(nodes.keys(), (QStringList{"node1", "node2"}));
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(it.value());
        auto node = it.value()->ice_context(live->admin->context());
        // ice_isA asks the servant over the wire, while the C++ type of a proxy is only the
        // caller's assumption. This check and the negative one on the monitor below thus pin the
        // type ids that the servants really report.
        EXPECT_TRUE(node->ice_isA("::Strovex::NodeInfo"));
        EXPECT_EQ(node->getName(), it.key());
        EXPECT_FALSE(node->getVersionInfo().version.isEmpty());
        EXPECT_FALSE(node->getSystemInfo().processors.isEmpty());
        const QsmNode::ResourceInfo resources = node->getResourceInfo();
        EXPECT_GT(resources.maxResources.cpu, 0);
        EXPECT_GT(resources.maxResources.memory, 0);
        EXPECT_TRUE(node->getPlatforms().contains("Domain"));
        auto monitor = node->getNodeMonitor();
        ASSERT_TRUE(monitor);
        monitor = monitor->ice_context(live->admin->context());
        EXPECT_FALSE(monitor->ice_isA("::QsmNode::NodeMonitor"));
        // The monitor holds one entry per defined entity. The two numbers come from separate
        // calls, so the comparison relies on nothing being defined or undefined in between.
        EXPECT_EQ(monitor->getEntityMonitorDataMap().size(), resources.definedEntities);

        BaseQPrx<Qsm::ProxyNodeMonitor, Qsm::NodeMonitorPrx> signals(monitor, live->callbacks);
        int pushes = 0;
        QObject receiver;
        QObject::connect(signals.get(), &Qsm::ProxyNodeMonitor::entityDataChanged, &receiver,
                         [&](const Qsm::EntityMonitorDataMap&) { ++pushes; });
        QElapsedTimer clock;
        clock.start();
        // The first push may come at once, depending on how far the current period has run when
        // the clock starts, so a single push says nothing about the rate. The second follows a
        // full period later; 900 ms leaves some room for timer jitter, and the wait's own limit of
        // 10 s bounds the slow side.
        ASSERT_TRUE(waitFor([&] { return pushes >= 2; }, 10000));
        // Two rounds a second apart: neither much faster nor much slower.
        EXPECT_GE(clock.elapsed(), 900);
    }
}

// The samples and resource figures of a node, in-process.
TEST(NodeInformation, DefinedEntitiesShowInResourcesAndSamples)
{
    auto info = std::make_shared<Standin::NodeInfoI>(QStringLiteral("node1"), Qsm::Resource{8, 16384});
    Standin::NodeInfoI& node = *info;
    auto monitor = std::make_shared<Standin::NodeMonitorI>();
    node.setMonitor(monitor, nullptr);
    QList<long long> added;
    // Records each addEntity signal in order. The id 7 is defined twice below but has to appear
    // once, so defining an entity again is not announced as a new one.
    QObject::connect(&node, &Standin::NodeInfoI::addEntity, [&](long id) { added << id; });
    node.defineEntity(7, Qsm::Resource{2, 2048});
    node.defineEntity(3, Qsm::Resource{1, 1024});
    node.defineEntity(7, Qsm::Resource{2, 2048});
    EXPECT_EQ(added, (QList<long long>{7, 3}));
    const auto resources = node.getResourceInfo(Ice::emptyCurrent);
    // Entity 7 counts once although it was defined twice: 2 + 1 = 3 processors and 2048 + 1024 =
    // 3072 of memory. Adding the repeated definition would give 5 and 5120.
    EXPECT_EQ(resources.currentResources.cpu, 3);
    EXPECT_EQ(resources.currentResources.memory, 3072);
    EXPECT_EQ(resources.definedEntities, 2);
    // The ids come back in ascending order, not in the order of definition, which was 7 before 3.
    EXPECT_EQ(node.getEntityDefineIds(Ice::emptyCurrent), (QList<long long>{3, 7}));

    int pushes = 0;
    // Only a push that carries both entities is counted, so the total of 30 checked after the loop
    // means one complete push per sample. The signal is delivered directly within sample(), and no
    // event loop has to run for it.
    QObject::connect(monitor.get(), &Standin::NodeMonitorI::entityDataChanged,
                     [&](const Qsm::EntityMonitorDataMap& map) { pushes += map.size() == 2; });
    // The samples vary from round to round, so the limits are checked over many rounds; a single
    // one could stay within them by chance.
    for (long long round = 1; round <= 30; ++round) {
        monitor->sample(node.definedEntities(), round);
        const auto data = monitor->getEntityMonitorDataMap(Ice::emptyCurrent);
        ASSERT_EQ(data.keys(), (QList<long long>{3, 7}));
        for (auto it = data.cbegin(); it != data.cend(); ++it) {
            auto sample = std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(it.value());
            ASSERT_TRUE(sample);
            // A sample gives memory in a unit 1024 times finer than the definition does: entity 7,
            // defined with 2048, has to show 2097152.
            EXPECT_EQ(sample->allocatedMemory, (it.key() == 7 ? 2048 : 1024) * 1024);
            EXPECT_GE(sample->usedMemory, 0);
            EXPECT_LE(sample->usedMemory, sample->allocatedMemory);
            EXPECT_EQ(sample->usedMemory + sample->availableMemory, sample->allocatedMemory);
            EXPECT_GE(sample->cpuUsage, 0.0);
            EXPECT_LE(sample->cpuUsage, 100.0);
            EXPECT_TRUE(sample->networkDataMap.contains("eth0"));
        }
    }
    EXPECT_EQ(pushes, 30);

    // Removing an entity does not need to touch the monitor's data at once: the next sample is
    // taken from the remaining definitions, and the entry of entity 7 has to be gone with it.
    node.undefineEntity(7);
    monitor->sample(node.definedEntities(), 31);
    EXPECT_EQ(monitor->getEntityMonitorDataMap(Ice::emptyCurrent).keys(), QList<long long>{3});
}

// --- File transfers through router and master

TEST_F(FilesLiveTest, ADownloadReportsItsStepsAndFinishesTheServant)
{
    const long long since = live->lastSeq();
    // Taken over by a unique_ptr right after the download. If the helper gave up early the pointer
    // is still null, and the assertion stops the test before it is used.
    Outcome* raw = nullptr;
    download(resources()->getResourceProxy("progress.bin", Qsm::ResourceProxyType::Download),
             local.filePath("progress.bin"), &raw);
    std::unique_ptr<Outcome> outcome(raw);
    ASSERT_TRUE(outcome);
    // The 0 comes before any data. One chunk of the 2500000 bytes is 41 percent and two are 83,
    // both cut to whole numbers, and the short third chunk ends at 100. These figures hold for a
    // chunk of at least 1037500 and less than 1050000 bytes, so another maxTransferChunkSize needs
    // another list.
    EXPECT_EQ(outcome->percentList(), (QList<int>{0, 41, 83, 100}));
    EXPECT_EQ(outcome->finishedCount(), 1);
    EXPECT_EQ(contentOf(local.filePath("progress.bin")), contentOf(live->filePath("resources", "progress.bin")));
    // Two full chunks and a remainder: the client knows the size and does not spend a further call
    // on finding the end of the file.
    EXPECT_EQ(live->transferCalls("readChunk", since).size(), 3u);
    // The servant was told the transfer ended well.
    std::vector<StandinControl::Call> finishes;
    EXPECT_TRUE(waitFor([&] { return !(finishes = live->transferCalls("finishTransfer", since)).empty(); }));
    ASSERT_EQ(finishes.size(), 1u);
    // The log keeps the call's parameters as they were marshalled, an encapsulation with a single
    // boolean in it. It has to be opened and closed around the read, in the order in which the
    // caller wrote it.
    Ice::InputStream in(live->controlCommunicator, finishes.front().params);
    in.startEncapsulation();
    bool success = false;
    in.read(success);
    in.endEncapsulation();
    EXPECT_TRUE(success);
}

TEST_F(FilesLiveTest, AFileThatShrinksFailsTheDownloadInBoundedTime)
{
    const long long since = live->lastSeq();
    const QString served = live->filePath("resources", "shrinking.bin");
    auto client = live->transferClient(resources()->getResourceProxy("shrinking.bin", Qsm::ResourceProxyType::Download));
    Outcome outcome(client.get());
    QElapsedTimer clock;
    // Once the first chunk is in, the file loses everything after it.
    QObject::connect(
        client.get(), &FileTransferClient::percentTransfer, client.get(),
        [&](int p) {
            // The size check makes this happen once: after the cut the file is exactly one chunk
            // long and the condition no longer holds, so later signals neither cut it again nor
            // restart the clock. A direct connection runs this inside the emission; a queued one
            // might run only after further chunks had been read.
            if (p > 0 && p < 100 && QFileInfo(served).size() > Strovex::maxTransferChunkSize) {
                QFile::resize(served, Strovex::maxTransferChunkSize);
                clock.start();
            }
        },
        Qt::DirectConnection);
    client->start(local.filePath("shrinking.bin"), false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }, 30000));
    // The time runs from the cut, not from the start of the download, so the limit below measures
    // only how long the client needs to notice that no more data comes: the stall timeout and five
    // seconds of slack.
    const qint64 elapsed = clock.elapsed();
    ASSERT_EQ(outcome.failureList(),
              QStringList{"File transfer of shrinking.bin stalled: the server sent no more data"});
    EXPECT_EQ(outcome.finishedCount(), 0);
    EXPECT_LT(elapsed, FileTransferClient::stallTimeoutMs + 5000);
    // A failed transfer has to be ended at the master as well. The call is waited for, because the
    // client may report the failure before the master has seen it.
    EXPECT_TRUE(waitFor([&] { return !live->transferCalls("finishTransfer", since).empty(); }));
}

// --- Transfers with a window of chunk calls out

// The port of a proxy's first endpoint (under ssl's own endpoint information).
int portOf(const std::shared_ptr<Ice::ObjectPrx>& prx)
{
    // Endpoint information is nested: that of ssl wraps that of tcp, and only the inner one is an
    // IPEndpointInfo with a port. The walk goes inward until it finds one and gives -1 if there is
    // none. front() is called unchecked, so the proxy has to carry at least one endpoint.
    for (auto info = prx->ice_getEndpoints().front()->getInfo(); info; info = info->underlying) {
        if (const auto ip = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(info)) {
            return ip->port;
        }
    }
    return -1;
}

// The chunk calls carry no offset and the client keeps several out: the master serves
// transfers on an adapter of their own that dispatches each connection's calls in order,
// behind the router's one connection. Twelve chunks open the window fully both ways.
TEST_F(FilesLiveTest, AWindowedUploadAndDownloadThroughTheRouterKeepEveryByteInPlace)
{
    const int chunks = 12;
    // The last chunk is 500 bytes short, so the data still takes exactly twelve calls while the
    // end of the file falls inside a chunk.
    const QByteArray data = patterned(chunks * Strovex::maxTransferChunkSize - 500, 4);
    ASSERT_TRUE(writeFile(local.filePath("window.bin"), data));
    const long long since = live->lastSeq();
    const auto upload = resources()->getResourceProxy("window.bin", Qsm::ResourceProxyType::Upload);
    // Different ports show that the upload was handed out on another adapter than the one that
    // serves the master object.
    EXPECT_NE(portOf(upload), portOf(live->admin->master()));
    {
        auto client = live->transferClient(upload);
        Outcome outcome(client.get());
        client->startUpload(local.filePath("window.bin"), false);
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
        EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    }
    EXPECT_EQ(contentOf(live->filePath("resources", "window.bin")), data);
    // One call per chunk and no more: a chunk sent again would raise the count even if the stored
    // file came out right.
    EXPECT_EQ(live->transferCalls("writeFile", since).size(), size_t(chunks));

    const long long downloaded = live->lastSeq();
    download(resources()->getResourceProxy("window.bin", Qsm::ResourceProxyType::Download), local.filePath("back.bin"));
    EXPECT_EQ(contentOf(local.filePath("back.bin")), data);
    EXPECT_EQ(live->transferCalls("readChunk", downloaded).size(), size_t(chunks));

    // The file is removed through the service, as a client would do it, so that the shared server
    // does not keep listing it for the tests that follow.
    auto remover = live->transferClient(resources()->getResourceProxy("window.bin", Qsm::ResourceProxyType::Delete));
    Outcome removed(remover.get());
    remover->startRemove();
    EXPECT_TRUE(waitFor([&] { return removed.ended(); }));
}

// A chunk call failing while others are out behind it fails the upload: the client
// reports it and the master keeps the file it had, with no partial one beside it.
TEST_F(FilesLiveTest, AChunkFailingAmidTheWindowFailsTheUploadAndKeepsTheFile)
{
    const QString kept = live->filePath("resources", "kept.bin");
    const QByteArray previous = patterned(5000, 5);
    // Written straight into the master's folder and not uploaded, so the transfer below meets a
    // file that it would have to replace. The folder is listed after this, and the list of files
    // to be left at the end therefore includes it.
    ASSERT_TRUE(writeFile(kept, previous));
    const QStringList before = QDir(live->filePath("resources", QString())).entryList(QDir::Files);
    ASSERT_TRUE(writeFile(local.filePath("kept.bin"), patterned(12 * Strovex::maxTransferChunkSize, 6)));
    auto client = live->transferClient(resources()->getResourceProxy("kept.bin", Qsm::ResourceProxyType::Upload));
    Outcome outcome(client.get());
    // Once the window is open, the next writeFile the master dispatches fails.
    std::atomic<bool> armed{false};
    QObject::connect(
        client.get(), &FileTransferClient::percentTransfer, client.get(),
        [&](int p) {
            // Of twelve chunks four make 33 percent and five make 41, so the fault is set when
            // five are acknowledged, with others behind them. The exchange on the atomic flag lets
            // only the first such signal set it; each later one would otherwise add a further
            // fault. The flag is atomic because a direct connection runs the lambda in whichever
            // thread emits the signal.
            if (p >= 40 && !armed.exchange(true)) {
                StandinControl::Fault fault;
                fault.operation = "writeFile";
                fault.kind = StandinControl::FaultKind::Fail;
                fault.exceptionId = "::Ice::UnknownException";
                fault.reason = "a chunk lost on its way";
                live->control->addFault(fault);
            }
        },
        Qt::DirectConnection);
    client->startUpload(local.filePath("kept.bin"), false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
    ASSERT_EQ(outcome.failureList().size(), 1);
    EXPECT_TRUE(outcome.failureList().first().contains("a chunk lost on its way"))
        << outcome.failureList().first().toStdString();
    EXPECT_EQ(outcome.finishedCount(), 0);
    // The client goes first, since the master drops what it has received only when the transfer is
    // over. The wait on the folder below is needed for the same reason: the partial file
    // disappears some time after the failure is reported.
    client.reset();
    EXPECT_EQ(contentOf(kept), previous);
    EXPECT_TRUE(waitFor([&] { return QDir(live->filePath("resources", QString())).entryList(QDir::Files) == before; }));
    QFile::remove(kept);
}

// --- A local file that changes while it uploads

// How the local file changes while its first chunk is held at the master.
enum class Change { Shortened, Grown, RewrittenInPlace, ReplacedUnderItsName };
// What the upload is for: each hands out its transfer from a service of its own.
enum class Kind { Iso, Graphic, Disk };

struct ChangedUpload
{
    // Used three times over: as the name of the test, in the name of the local file and so in the
    // name under which the upload is asked for. It therefore has to be unique in the table and fit
    // for a file name.
    const char* name;
    Kind kind;
    Change change;
};

void PrintTo(const ChangedUpload& c, std::ostream* os) { *os << c.name; }

class ChangedUploadTest
    : public FilesLiveTest
    , public ::testing::WithParamInterface<ChangedUpload>
{};

// Three chunks: the first is held at the master while the file changes; the client
// has read the second by then, and meets the change at the latest when it reads the
// third or checks the file at the end. The upload fails on both sides: the client says
// so in plain words, and the master keeps nothing under the name, nor a temporary file.
TEST_P(ChangedUploadTest, FailsAndTheMasterKeepsNothing)
{
    const ChangedUpload& c = GetParam();
    // The row's name is part of the file's name, so rows that run on the same server do not meet
    // each other's files, and the expected message tells which row it belongs to.
    const QString localName = QStringLiteral("changing-%1.bin").arg(QString::fromUtf8(c.name));
    const QString localPath = local.filePath(localName);
    const QByteArray original = patterned(3 * Strovex::maxTransferChunkSize - 100, 9);
    ASSERT_TRUE(writeFile(localPath, original));
    // Older than any write the test makes: a rewrite moves the time on at any clock grain.
    {
        // Qt sets a file's time only through an open file, hence the opening without any write.
        // The inner block closes it before the upload opens the same path.
        QFile old(localPath);
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QString area;
    QString remoteName = localName;
    std::shared_ptr<Strovex::FileTransferPrx> prx;
    switch (c.kind) {
    case Kind::Iso:
        area = QStringLiteral("iso");
        prx = isos()->requestIsoUploadProxy(QStringLiteral("local:/") + localName);
        break;
    case Kind::Graphic:
        area = QStringLiteral("resources");
        prx = resources()->getResourceProxy(localName, Qsm::ResourceProxyType::Upload);
        break;
    // A disk image has no service that is asked for an upload directly: a machine entry is created
    // with a disk of type "upload" whose source is the local path, and the master returns one
    // transfer for each such disk, here exactly one.
    case Kind::Disk: {
        area = QStringLiteral("disks");
        auto made = std::make_shared<Qsm::DomainEntry>();
        made->shortName = localName;
        made->type = QStringLiteral("kvm");
        made->memory = 1048576;
        Qsm::Disk disk;
        disk.target = QStringLiteral("vda");
        disk.type = QStringLiteral("upload");
        disk.format = QStringLiteral("qcow2");
        disk.source = localPath;
        made->disks = {disk};
        const auto uploads = live->master->getEntryMaker()->ice_context(live->admin->context())->createEntry(made);
        ASSERT_EQ(uploads.size(), 1);
        prx = uploads.first();
        remoteName.clear(); // the master names the image
        break;
    }
    }
    ASSERT_TRUE(prx);
    const QDir areaDir(live->filePath(area, QString()));
    // Hidden files are listed too, so that a temporary file under a dotted name counts as left
    // behind. The list is taken after the transfer was handed out, so the comparison at the end
    // covers what the upload itself leaves.
    const QStringList before = areaDir.entryList(QDir::Files | QDir::Hidden);
    const QStringList isosBefore = isos()->getIsos();
    const QStringList keysBefore = resources()->getResourceKeys();

    const long long since = live->lastSeq();
    // A count of 1 holds the first writeFile only, and the delay of -1 has no end of its own: the
    // call waits until releaseDropped. The fault has to be in place before startUpload, or the
    // first chunk could slip through and the file would change too late.
    StandinControl::Fault hold;
    hold.operation = "writeFile";
    hold.kind = StandinControl::FaultKind::Delay;
    hold.count = 1;
    hold.delayMs = -1;
    live->control->addFault(hold);
    auto client = live->transferClient(prx);
    Outcome outcome(client.get());
    client->startUpload(localPath, false);
    // The log shows the call while it is still being held, which makes it the sign that the first
    // chunk has been read and sent. Changing the file earlier could alter it before the client had
    // started on it.
    ASSERT_TRUE(waitFor([&] { return !live->transferCalls("writeFile", since).empty(); }))
        << "wait: the first chunk held at the master";

    switch (c.change) {
    case Change::Shortened:
        // The cut falls inside the second chunk, which the client has read already. The third
        // chunk now lies wholly beyond the end of the file.
        ASSERT_TRUE(QFile::resize(localPath, Strovex::maxTransferChunkSize + 500));
        break;
    case Change::Grown: {
        // The original bytes all stay where they were and 1000 new ones follow, so the chunks sent
        // so far still match the file. The inner block closes the file, which writes Qt's buffer
        // out before the held chunk is released.
        QFile f(localPath);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(QByteArray(1000, 'g')), 1000);
        break;
    }
    case Change::RewrittenInPlace: {
        QFile f(localPath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // One byte changes in the third chunk, which has not been read yet, and the size stays the
        // same. Only the modification time gives this change away, and that is why the file was
        // made an hour old above.
        ASSERT_TRUE(f.seek(2 * Strovex::maxTransferChunkSize + 10));
        ASSERT_EQ(f.write("x", 1), 1);
        break;
    }
    case Change::ReplacedUnderItsName: {
        // The new file has the same size and differs in its first byte, which the XOR with 0xff is
        // certain to change. The client still has the old file open, whose content does not change
        // at all; only the path now leads to another file.
        QByteArray other = original;
        other[0] = char(other[0] ^ 0xff);
        ASSERT_TRUE(writeFile(localPath + QStringLiteral(".new"), other));
        // The C function is used because it replaces an existing target in one step. QFile::rename
        // refuses when the new name is taken, and removing the old file first would leave a moment
        // without any file under the name.
        ASSERT_EQ(::rename(QFile::encodeName(localPath + QStringLiteral(".new")).constData(),
                           QFile::encodeName(localPath).constData()),
                  0);
        break;
    }
    }
    // Called only when the change is complete and its file closed, so the client's next reads and
    // its final check are certain to see the changed state.
    live->control->releaseDropped();

    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }, 30000)) << "wait: the upload's end";
    // Comparing the whole list also proves that the failure is reported once, even when several
    // chunk calls were out at the time. The message names the local file, for a disk as well,
    // where the master chose another name.
    EXPECT_EQ(
        outcome.failureList(),
        QStringList{QStringLiteral("The file %1 changed while it was uploaded; nothing was stored.").arg(localName)});
    EXPECT_EQ(outcome.finishedCount(), 0);
    // The master was told, and drops what it received once the transfer is gone.
    EXPECT_TRUE(waitFor([&] { return !live->transferCalls("finishTransfer", since).empty(); }))
        << "wait: the master told of the failure";
    client.reset();
    EXPECT_TRUE(waitFor([&] { return areaDir.entryList(QDir::Files | QDir::Hidden) == before; }))
        << "wait: no file left in " << area.toStdString() << ": "
        << areaDir.entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
    // For a disk the image's name is not known here, and the comparison of the folder's content
    // has to do alone.
    if (!remoteName.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(live->filePath(area, remoteName)));
    }
    EXPECT_EQ(isos()->getIsos(), isosBefore);
    EXPECT_EQ(resources()->getResourceKeys(), keysBefore);
}

// ISO images go through all four changes; the other two kinds take one each, so that a transfer
// from each of the three services is covered without running the full product.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangedUploadTest,
    ::testing::Values(ChangedUpload{"iso_shortened", Kind::Iso, Change::Shortened},
                      ChangedUpload{"iso_grown", Kind::Iso, Change::Grown},
                      ChangedUpload{"iso_rewritten_in_place", Kind::Iso, Change::RewrittenInPlace},
                      ChangedUpload{"iso_replaced_under_its_name", Kind::Iso, Change::ReplacedUnderItsName},
                      ChangedUpload{"graphic_shortened", Kind::Graphic, Change::Shortened},
                      ChangedUpload{"disk_rewritten_in_place", Kind::Disk, Change::RewrittenInPlace}),
    [](const ::testing::TestParamInfo<ChangedUpload>& info) { return std::string(info.param.name); });

// The router carries every user over one connection, which the transfer adapter
// dispatches in order: one user's chunk held at the master holds that transfer alone,
// and another user's download runs to its end meanwhile.
TEST_F(FilesLiveTest, AnotherUsersTransferEndsWhileOneUsersChunkIsHeld)
{
    // Six full chunks and 300 bytes make seven calls, so with the first one held there is plenty
    // left to send.
    const QByteArray data = patterned(6 * Strovex::maxTransferChunkSize + 300, 7);
    ASSERT_TRUE(writeFile(local.filePath("held.bin"), data));
    const long long since = live->lastSeq();
    StandinControl::Fault fault;
    fault.operation = "writeFile";
    fault.kind = StandinControl::FaultKind::Delay;
    fault.count = 1;
    fault.delayMs = -1;
    live->control->addFault(fault);
    auto client = live->transferClient(resources()->getResourceProxy("held.bin", Qsm::ResourceProxyType::Upload));
    Outcome outcome(client.get());
    client->startUpload(local.filePath("held.bin"), false);
    ASSERT_TRUE(waitFor([&] { return !live->transferCalls("writeFile", since).empty(); }))
        << "wait: the first chunk at the master";

    auto other = plainUser();
    // The same client is given to resources() and to transferClient(): a transfer answers only the
    // session it was handed to, so asking as one user and downloading as another would fail.
    auto theirs = live->transferClient(
        resources(other.get())->getResourceProxy("progress.bin", Qsm::ResourceProxyType::Download), other.get());
    Outcome theirOutcome(theirs.get());
    theirs->start(local.filePath("theirs.bin"), false);
    ASSERT_TRUE(waitFor([&] { return theirOutcome.ended(); }, 30000)) << "wait: the other user's download";
    EXPECT_TRUE(theirOutcome.failureList().isEmpty()) << theirOutcome.failureList().join("; ").toStdString();
    EXPECT_EQ(contentOf(local.filePath("theirs.bin")), contentOf(live->filePath("resources", "progress.bin")));
    // Looked at only after the other user's download has ended. It shows that the held upload was
    // still waiting all that time, and that the download did not simply come after it.
    EXPECT_FALSE(outcome.ended());
    // The client keeps several chunk calls out, yet only one is logged: those behind it are not
    // dispatched while the first is held. A count above one would mean that the chunks of a
    // transfer can overtake each other.
    EXPECT_EQ(live->transferCalls("writeFile", since).size(), size_t(1)) << "ours still held at its first chunk";

    // The held call goes on, and the remaining chunks follow in order; the comparison of the
    // stored file shows that the pause lost nothing.
    live->control->releaseDropped();
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }, 30000)) << "wait: our upload after the release";
    EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    EXPECT_EQ(contentOf(live->filePath("resources", "held.bin")), data);
    auto remover = live->transferClient(resources()->getResourceProxy("held.bin", Qsm::ResourceProxyType::Delete));
    Outcome removed(remover.get());
    remover->startRemove();
    EXPECT_TRUE(waitFor([&] { return removed.ended(); }));
}

// --- Bounds of a session's transfers, and whose they are

// The names of a process's threads, as the kernel shows them.
QStringList threadNamesOf(qint64 pid)
{
    QStringList names;
    // Linux only: each entry under /proc/<pid>/task is a thread, and its comm file holds the name
    // and a newline, which is trimmed. The kernel keeps at most 15 characters, so a longer name
    // would not compare equal. For a process that is gone the list is empty.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly)) { // a thread that ended meanwhile has none
            names << QString::fromUtf8(comm.readAll().trimmed());
        }
    }
    return names;
}

// A user with no right at all may ask for graphics' downloads: one session holds at most
// the master's bound of them open, each more is refused with the declared error in plain
// words, and however many run, they share the master's few transfer threads. Another
// session is not held back, and a transfer that ends makes room again.
TEST_F(FilesLiveTest, ASessionsOpenTransfersAreBoundedAndShareFewThreads)
{
    auto user = plainUser();
    // The limit is read from the servant's class, so the test follows a changed default; it counts
    // on the master under test running with that default.
    const int bound = Strovex::FileTransferI::defaultMaxOpenPerSession;
    const qint64 masterPid = live->server->masterProcessId();
    // Counted after the user has logged in, so the threads that the login needed are already in
    // the figure. A count of zero would mean that the process could not be read, and the
    // comparison below would be worthless.
    const int threadsBefore = int(threadNamesOf(masterPid).size());
    ASSERT_GT(threadsBefore, 0);
    std::vector<std::shared_ptr<Strovex::FileTransferPrx>> open;
    for (int i = 0; i < bound; ++i) {
        // Each transfer stays open at the master until finishTransfer is called on it. The proxies
        // are kept for that, and they carry the user's context because they are called directly,
        // without a transfer client.
        ASSERT_NO_THROW(open.push_back(resources(user.get())
                                           ->getResourceProxy("progress.bin", Qsm::ResourceProxyType::Download)
                                           ->ice_context(user->context())))
            << "transfer " << i;
    }
    try {
        // All places are taken by now. The refusal comes when the transfer is asked for, not at
        // its first use, and it names the limit, which the expected text takes from the same
        // constant.
        resources(user.get())->getResourceProxy("progress.bin", Qsm::ResourceProxyType::Download);
        FAIL() << "one more than the bound was handed out";
    } catch (const Qsm::ResourceAccessError& e) {
        EXPECT_EQ(e.reason,
                  QStringLiteral("This session has %1 file transfers open, the most it may have; let one "
                                 "end and try again.")
                      .arg(bound));
    }

    // Every one of them called at once: before, each servant started a thread of its own.
    std::vector<std::future<long long>> sizes;
    // All calls are started before the first result is awaited. Asking one after the other would
    // keep a single thread busy and show nothing about how many the master uses.
    for (const auto& prx : open) {
        sizes.push_back(prx->getSizeAsync());
    }
    for (auto& size : sizes) {
        EXPECT_EQ(size.get(), 2500000);
    }
    // The transfers' own threads are bounded; the master's other threads (Ice's dispatch
    // pools, the login threads) may grow a few under load, never by one per transfer.
    const QStringList threadsAfter = threadNamesOf(masterPid);
    // At least one thread of this name has to exist, which proves that the calls ran in the pool
    // and that the name still matches; otherwise the upper limit would hold for a count of zero as
    // well.
    const int poolThreads = int(threadsAfter.count(QString::fromLatin1(Strovex::FileTransferI::poolThreadName)));
    EXPECT_GE(poolThreads, 1) << "the calls ran on no transfer thread: " << threadsAfter.join(", ").toStdString();
    EXPECT_LE(poolThreads, Strovex::FileTransferI::defaultMaxThreads);
    // One thread per transfer would add at least `bound` of them. The comparison with the total
    // also catches such threads when they carry another name.
    EXPECT_LT(threadsAfter.size() - threadsBefore, bound)
        << "threads before: " << threadsBefore << ", after: " << threadsAfter.join(", ").toStdString();

    // The administrator's session has its own bound.
    Outcome* raw = nullptr;
    download(resources()->getResourceProxy("progress.bin", Qsm::ResourceProxyType::Download),
             local.filePath("admin-progress.bin"), &raw);
    // The helper passes ownership of the outcome. After a failed download the pointer is still
    // null, and deleting it does nothing.
    delete raw;

    // One ended: there is room for one more, and for no second.
    open.back()->finishTransfer(false);
    // Taken off the list, so that the loop at the end does not finish the same transfer twice.
    open.pop_back();
    ASSERT_NO_THROW(open.push_back(resources(user.get())
                                       ->getResourceProxy("progress.bin", Qsm::ResourceProxyType::Download)
                                       ->ice_context(user->context())));
    EXPECT_THROW(resources(user.get())->getResourceProxy("progress.bin", Qsm::ResourceProxyType::Download),
                 Qsm::ResourceAccessError);
    // Ends every transfer still open; the request after it then shows that the places really came
    // free, and it ends its own transfer in turn.
    for (const auto& prx : open) {
        prx->finishTransfer(false);
    }
    ASSERT_NO_THROW(resources(user.get())
                        ->getResourceProxy("progress.bin", Qsm::ResourceProxyType::Download)
                        ->ice_context(user->context())
                        ->finishTransfer(false));
}

// A transfer's proxy is the session's it was handed to: another session that holds its
// text finds no such object, for every operation and for its signals, and the owner's
// transfer goes on to its end.
TEST_F(FilesLiveTest, ATransferAnswersOnlyTheSessionItWasHandedTo)
{
    auto other = plainUser();
    const QByteArray data = patterned(2 * Strovex::maxTransferChunkSize + 10, 11);
    ASSERT_TRUE(writeFile(local.filePath("owned.bin"), data));
    const auto upload = resources()->getResourceProxy("owned.bin", Qsm::ResourceProxyType::Upload);
    // The same text in the other user's hands: through its own router session.
    const auto theirs = Ice::uncheckedCast<Strovex::FileTransferPrx>(
        other->communicator()->stringToProxy(upload->ice_toString())->ice_router(other->router()));
    const struct
    {
        const char* op;
        std::function<void()> call;
    } calls[] = {
        {"startTransfer", [&] { theirs->startTransfer(Strovex::FileTransferType::Upload); }},
        {"writeFile", [&] { theirs->writeFile(QByteArray("forged")); }},
        {"getSize", [&] { theirs->getSize(); }},
        {"getFileName", [&] { theirs->getFileName(); }},
        {"removeFile", [&] { theirs->removeFile(); }},
        {"finishTransfer", [&] { theirs->finishTransfer(true); }},
    };
    // The refusal has to look as if the object did not exist, and not like a missing right. The
    // list also holds calls that would spoil the transfer if they took effect: a foreign chunk, a
    // removal and an early end. The owner's upload at the end of the test would then fail or store
    // other bytes.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.op);
        EXPECT_THROW(c.call(), Ice::ObjectNotExistException);
    }
    const long long since = live->lastSeq();
    auto theirCallbacks = other->routedAdapter();
    theirCallbacks->activate();
    // Subscribing reports nothing back, so there is no exception to expect here as there was for
    // the operations. The test waits until the master has logged the attempt and then checks that
    // no subscription was stored.
    BaseQPrx<Strovex::ProxyFileTransfer, Strovex::FileTransferPrx> theirSignals(theirs, theirCallbacks);
    QObject receiver;
    QObject::connect(theirSignals.get(), &Strovex::ProxyFileTransfer::dataReady, &receiver, [](qlonglong) {});
    const std::string name = upload->ice_getIdentity().name;
    // The subscription may arrive under either of two operation names, and either will do. Waiting
    // for it first matters: a count of zero before the call has arrived would prove nothing.
    ASSERT_TRUE(waitFor([&] {
        return !live->calls(name, "connect", since).empty() || !live->calls(name, "connectSignals", since).empty();
    })) << "wait: their subscription at the master";
    EXPECT_EQ(live->control->subscriptions(name), 0);
    // The subscriber is dropped before the adapter that receives its signals is destroyed, so it
    // does not outlive what it is registered with.
    theirSignals = {};
    theirCallbacks->destroy();

    auto client = live->transferClient(upload);
    Outcome outcome(client.get());
    client->startUpload(local.filePath("owned.bin"), false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); })) << "wait: the owner's upload";
    EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    EXPECT_EQ(contentOf(live->filePath("resources", "owned.bin")), data);
    auto remover = live->transferClient(resources()->getResourceProxy("owned.bin", Qsm::ResourceProxyType::Delete));
    Outcome removed(remover.get());
    remover->startRemove();
    EXPECT_TRUE(waitFor([&] { return removed.ended(); }));
}

// Templates of the master's refusals, with %1 for the file's name. The tests compare them with the
// received message by equality, so any change of wording in the master has to be repeated here.
const char* const noUpload = "The current FileTransfer instance cannot upload the file %1";
const char* const noStream = "The current FileTransfer instance cannot stream the file %1";
const char* const noRemove = "The current FileTransfer instance cannot remove the file %1";

// A topology's background image is the topology's: a user who may only open it gets a
// transfer that downloads it and neither removes nor replaces it, so the image survives
// his attempts; with the topology's edit right he removes it.
TEST_F(FilesLiveTest, ATopologysBackgroundIsRemovedOrReplacedOnlyWithTheTopologysEditRight)
{
    const auto catalog = live->ctx(live->master->getTopologyCatalog());
    // Zero stands for not found, and the assertion after the loop stops the test when the seeded
    // catalog has no entry of that name.
    long long entryId = 0;
    for (const long long id : catalog->getEntries()) {
        if (catalog->getTopologyEntry(id)->shortName == QLatin1String("Small lab"))
            entryId = id;
    }
    ASSERT_GT(entryId, 0);
    const auto manager = live->ctx(live->master->getTopologyManager());
    const auto topology = live->ctx(manager->loadTopology(entryId));
    ASSERT_TRUE(topology);
    // The bytes are no real image in spite of the file's name; the upload is accepted all the
    // same, and only the equality of the content matters here.
    const QByteArray image = patterned(70000, 5);
    ASSERT_TRUE(writeFile(local.filePath("background.png"), image));
    {
        auto client = live->transferClient(topology->getBackgroundImageProxy());
        Outcome outcome(client.get());
        client->startUpload(local.filePath("background.png"), false);
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); })) << "wait: the administrator's upload";
        ASSERT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    }
    // The image is stored under the number of the catalog entry: for entry 12 it would be 12.data.
    // The refusals below name this stored file and not background.png.
    const QString stored = live->filePath("topology-backgrounds", QStringLiteral("%1.data").arg(entryId));
    ASSERT_EQ(contentOf(stored), image);

    auto user = plainUser();
    const QString subject = QStringLiteral("u.%1").arg(user->session()->getInfo().userId);
    // Turns right names into the ids that the master registered, and the size check stops the
    // grant if a name is unknown or found twice. The entry's lists are read, extended by one and
    // written back, so those already there are kept, and the second grant adds to the first. An
    // assertion that fails in here leaves the lambda only, not the test.
    const auto grant = [&](const QStringList& names) {
        QList<long long> ids;
        for (const auto& right : live->admin->aclManager()->getRegisteredRights()) {
            if (names.contains(right->name))
                ids << right->id;
        }
        ASSERT_EQ(ids.size(), names.size());
        auto acls = catalog->getACLsForCatalogItem(entryId);
        acls.append(Strovex::AccessControlList{QString(), subject, ids, 1});
        ASSERT_TRUE(catalog->setACLsForCatalogItem(entryId, acls));
    };
    grant({TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_USE});
    // Built from the text of the administrator's proxy but routed through the user's own session,
    // so both work on the same loaded topology and differ only in their rights.
    const auto his = Ice::uncheckedCast<Qsm::TopologyPrx>(user->routed(topology->ice_toString()))
                         ->ice_context(user->context());
    const QString file = QStringLiteral("%1.data").arg(entryId);
    const auto refused = [&](const char* what, const std::function<void(Strovex::FileTransferPrx&)>& call) {
        SCOPED_TRACE(what);
        // Each attempt gets a transfer of its own, so the second does not depend on the state in
        // which the first left it. ADD_FAILURE is used because it does not return: the transfer is
        // then ended after an unexpected success too.
        const auto transfer = his->getBackgroundImageProxy();
        ASSERT_TRUE(transfer);
        try {
            call(*transfer->ice_context(user->context()));
            ADD_FAILURE() << "accepted";
        } catch (const Strovex::Error& e) {
            // `what` is compared as a std::string, by content; comparing the two character
            // pointers would depend on where the literals are stored.
            EXPECT_EQ(e.message, QString::fromUtf8(what == std::string("removal") ? noRemove : noUpload).arg(file));
        }
        transfer->ice_context(user->context())->finishTransfer(false);
    };
    refused("removal", [](Strovex::FileTransferPrx& t) { t.removeFile(); });
    refused("upload", [](Strovex::FileTransferPrx& t) { t.startTransfer(Strovex::FileTransferType::Upload); });
    EXPECT_EQ(contentOf(stored), image) << "the image did not survive his attempts";
    {
        // He may still download it.
        const auto transfer = his->getBackgroundImageProxy()->ice_context(user->context());
        // The same kind of transfer that refused removal and upload has to start a download, which
        // shows that the refusals concern the operation and not the user's access to the image as
        // a whole.
        EXPECT_NO_THROW(transfer->startTransfer(Strovex::FileTransferType::Download));
        EXPECT_EQ(transfer->getSize(), image.size());
        transfer->finishTransfer(false);
    }

    grant({TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_USE, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY});
    // A new transfer is asked for after the grant, without a new login or a newly loaded topology.
    // An exception from removeFile fails the test by itself.
    his->getBackgroundImageProxy()->ice_context(user->context())->removeFile();
    EXPECT_FALSE(QFileInfo::exists(stored));
    // Unloading takes the id of the loaded topology, which is not to be confused with entryId, the
    // number of its entry in the catalog.
    EXPECT_TRUE(manager->unloadTopology(topology->getId()));
}

// What each kind of handed-out transfer allows: the operations a client may start on it.
struct Allowance
{
    const char* name;
    // Asks the master for one transfer of the kind under test. It is called once per operation, so
    // it has to be repeatable and must not rely on what an earlier transfer did.
    std::function<std::shared_ptr<Strovex::FileTransferPrx>(Qsm::MasterPrx&)> handOut;
    const char* file; // as the refusals name it
    // This field and the three after it hold the expected refusal of one operation, with %1 for
    // `file`, or null when the operation has to be accepted.
    const char* download;
    const char* upload;
    const char* stream;
    const char* remove;
};

void PrintTo(const Allowance& a, std::ostream* os) { *os << a.name; }

class TransferAllowanceTest
    : public FilesLiveTest
    , public ::testing::WithParamInterface<Allowance>
{};

TEST_P(TransferAllowanceTest, RefusesWhatItsKindDoesNotAllow)
{
    const Allowance& a = GetParam();
    const QString file = QString::fromUtf8(a.file);
    const struct
    {
        const char* op;
        const char* expected; // null: accepted
    } cells[] = {{"download", a.download}, {"upload", a.upload}, {"stream", a.stream}, {"remove", a.remove}};
    // The order matters for the upload kinds: their upload is accepted second, and the stream and
    // removal after it still expect that the file does not exist. That holds only because each
    // round ends its transfer as failed, so nothing is stored, and starts the next with a new one.
    for (const auto& cell : cells) {
        SCOPED_TRACE(cell.op);
        auto prx = a.handOut(*live->master)->ice_context(live->admin->context());
        const QString op = cell.op;
        try {
            if (op == "download") {
                prx->startTransfer(Strovex::FileTransferType::Download);
            } else if (op == "upload") {
                prx->startTransfer(Strovex::FileTransferType::Upload);
            } else if (op == "stream") {
                prx->startTransfer(Strovex::FileTransferType::Stream);
            } else {
                prx->removeFile();
            }
            // Reached only when the call did not throw, so it fails for a row that expects a
            // refusal.
            EXPECT_EQ(cell.expected, nullptr) << "accepted";
        } catch (const Strovex::Error& e) {
            // A refusal where none was expected ends the test here, before the null pointer is
            // used as a text.
            ASSERT_NE(cell.expected, nullptr) << e.message.toStdString();
            EXPECT_EQ(e.message, QString::fromUtf8(cell.expected).arg(file));
        }
        // Nothing of an accepted upload is kept.
        prx->finishTransfer(false);
    }
}

std::shared_ptr<Qsm::CustomResourceManagerPrx> resourcesOf(Qsm::MasterPrx& master)
{
    // The rows are plain functions without access to the fixture, so the context is taken from the
    // master proxy they are given and set on the manager.
    return master.getCustomResourceManager()->ice_context(master.ice_getContext());
}

// Two patterns meet here. A transfer made for downloading refuses the other three operations
// because of its kind. One made for uploading does not refuse them as such: downloading, streaming
// and removing fail only because no file is there yet, and so the texts differ.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferAllowanceTest,
    ::testing::Values(
        Allowance{"graphic_download",
                  [](Qsm::MasterPrx& m) {
                      return resourcesOf(m)->getResourceProxy("router.svg", Qsm::ResourceProxyType::Download);
                  },
                  "router.svg", nullptr, noUpload, noStream, noRemove},
        Allowance{"graphic_upload",
                  [](Qsm::MasterPrx& m) {
                      return resourcesOf(m)->getResourceProxy("table.png", Qsm::ResourceProxyType::Upload);
                  },
                  // Removing a file that is not there yet fails as such.
                  "table.png", "The file %1 does not exist", nullptr, "The file %1 does not exist",
                  "The file %1 could not be removed"},
        Allowance{
            "iso_upload",
            [](Qsm::MasterPrx& m) {
                return m.getIsoManager()->ice_context(m.ice_getContext())->requestIsoUploadProxy("local:/table.iso");
            },
            "table.iso", "The file %1 does not exist", nullptr, "The file %1 does not exist",
            "The file %1 could not be removed"},
        Allowance{"client_download", [](Qsm::MasterPrx& m) { return m.downloadClient(Qsm::ClientType::Linux); },
                  "corvanel-client-linux.txt", nullptr, noUpload, noStream, noRemove}),
    [](const ::testing::TestParamInfo<Allowance>& info) { return std::string(info.param.name); });

} // namespace
