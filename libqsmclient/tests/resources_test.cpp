// The client's resources on the live stand-in: the custom graphics cache, the ISO image
// storage, the topology gate table and the entry maker.

#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/jobstestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"

#include "libqsmclient/catalog/entrymaker.h"
#include "libqsmclient/catalog/entrymaker_p.h"
#include "libqsmclient/platform/isomanager.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/tests/hugepng.h"
#include "libqsmclient/topology/topogatemanager.h"

#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topogatemanagerMetaTypes.h"
#include "testsupport/hangguard.h"
#include "testsupport/messagecapture.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <optional>
#include <utility>

using JobsTest::LoadedSession;
using QsmClient::ResourceManager;
using StandinControl::FaultKind;

namespace {

// Each test starts its own client session against the server behind the static `live`, so what a
// test stores on the master is still there for later ones. Checks on traffic take the last
// sequence number of the call log first and then count the calls after it. Results reach a test in
// two ways, through the callback given to a request and through signals caused by the master's
// pushes, and the tests wait for the one they are about to read.
class ResourcesTest : public CorvanelTest::ClientSuite<ResourcesTest>
{
public:
    // Small enough for a test picture to pass it.
    static constexpr int maxResourceKb = 256;

    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = CorvanelTest::ClientServer::defaultOptions();
        // The setting is passed as text and counts kilobytes: with 256 the bound is 256 * 1024 =
        // 262144 bytes, the figure the oversize test compares its file with.
        options.masterSettings.insert(QStringLiteral("Standin/maxCustomResourceKB"), QString::number(maxResourceKb));
        return options;
    }

protected:
    // Saves a one-colour PNG in the temporary folder and returns its full path. The file name
    // matters, since an upload takes it as the key of the graphic. A second call with the same
    // name overwrites the file. The check is an EXPECT because ASSERT macros do not compile in a
    // function that returns a value.
    QString writePng(const QString& name, int width, int height, Qt::GlobalColor colour = Qt::green)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels; the fill makes the content defined, so that two
        // pictures differ only where a test wants them to.
        image.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Counts from the server's log, not from the client. Take `seq` before the action under test,
    // or calls made by its first steps are missed.
    static int countCalls(const std::string& object, const std::string& operation, long long seq)
    {
        return CatalogTest::callCount(*live, object, operation, seq);
    }

    // Writes `bytes` times the letter i, enough for an ISO upload since these tests never look
    // into the image. The QFile is closed, and so flushed, when the function returns, hence an
    // upload started with the returned path reads the whole file.
    QString writeFile(const QString& name, int bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'i'));
        return path;
    }

    // Googletest builds a new fixture for each test, and the folder goes with it, so tests may
    // reuse file names without meeting each other's files.
    QTemporaryDir dir;
};

// --- Custom graphics

TEST_F(ResourcesTest, GraphicsAreDownloadedOnceAndServedFromTheCache)
{
    // Taken before the session starts, because the downloads counted below happen while it loads.
    const long long seq = live->lastSeq();
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    ResourceManager* resources = client.session->resourceManager();
    ASSERT_TRUE(resources);
    const QStringList keys{"firewall.svg", "router.svg", "sensor.png", "server.png"};
    // Compared as sets: the order in which the graphics arrive does not matter.
    EXPECT_EQ(resources->getResourceKeys(), QSet<QString>(keys.begin(), keys.end()));
    EXPECT_EQ(countCalls("customResources", "getResourceProxy", seq), 4);

    // server.png is 64 x 64: scaled up to 128 x 128; an SVG keeps its markup.
    EXPECT_EQ(resources->originalSize("server.png"), QSize(64, 64));
    // Both sides are doubled here, while originalSize() keeps reporting the 64 x 64 of the file
    // itself.
    EXPECT_EQ(resources->getPixmapResource("server.png").size(), QSize(128, 128));
    // An SVG document is never decoded here (the GUI's bounded renderer draws it): its size
    // is what its root declares.
    EXPECT_TRUE(resources->getPixmapResource("router.svg").isNull());
    EXPECT_EQ(resources->originalSize("router.svg"), QSize(128, 128));
    // An SVG that yields no pixmap is still available as bytes; parsing them shows that the markup
    // arrived whole and kept its viewBox.
    const QByteArray router = resources->getResource("router.svg");
    QDomDocument document;
    ASSERT_TRUE(document.setContent(router));
    EXPECT_FALSE(document.documentElement().attribute("viewBox").isEmpty());
    EXPECT_EQ(resources->getResources().keys().size(), 4);
    // An unknown key is no error: it gives empty bytes, a null pixmap and a size of 0 x 0, which
    // is not the same as a default QSize of -1 x -1.
    EXPECT_TRUE(resources->getResource("unknown.png").isEmpty());
    EXPECT_TRUE(resources->getPixmapResource("unknown.png").isNull());
    EXPECT_EQ(resources->originalSize("unknown.png"), QSize(0, 0));

    // Served from the cache: no further transfer.
    const long long after = live->lastSeq();
    // The results are dropped on purpose; the two reads are there to provoke a transfer if the
    // cache did not answer them.
    resources->getResource("router.svg");
    resources->getPixmapResource("server.png");
    EXPECT_EQ(countCalls("customResources", "getResourceProxy", after), 0);

    // The lock file of this client lives beside the graphics folder.
    const QDir base(QFileInfo(ResourceManager::cacheFolder()).absolutePath());
    // One client runs, so one lock file is expected. The part after "graphics.lock." differs
    // between clients, hence the wildcard.
    EXPECT_EQ(base.entryList({"graphics.lock.*"}, QDir::Files).size(), 1);
}

// Follows one key through upload, refusal as a duplicate, deletion and a new upload. The answer to
// a request and the push that changes the cache are separate events, so the test waits for the
// signals before it reads the cache.
TEST_F(ResourcesTest, UploadsAndDeletionsComeBackThroughTheMastersPushes)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    ResourceManager* resources = client.session->resourceManager();
    ASSERT_TRUE(resources);
    QSignalSpy added(resources, &ResourceManager::resourceAdded);
    QSignalSpy deleted(resources, &ResourceManager::resourceDeleted);
    QSignalSpy uploaded(resources, &ResourceManager::resourceUploadFinished);
    QSignalSpy removed(resources, &ResourceManager::resourceRemoveFinished);

    // The optional tells "not answered yet" from "answered with false", which a plain bool could
    // not.
    std::optional<bool> answer;
    // The call returns the key at once, the file name without its folder, before the master has
    // answered.
    EXPECT_EQ(resources->uploadResource(writePng("mine.png", 20, 10), [&](bool ok) { answer = ok; }),
              QString("mine.png"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    ASSERT_TRUE(TestSupport::waitFor([&] { return added.size() == 1; }));
    EXPECT_EQ(added.at(0).at(0).toString(), QString("mine.png"));
    // An ASSERT, since at(0) below needs the entry. In this signal argument 1 is the outcome and
    // argument 2 the reason of a failure.
    ASSERT_EQ(uploaded.size(), 1);
    EXPECT_TRUE(uploaded.at(0).at(1).toBool());
    EXPECT_EQ(resources->originalSize("mine.png"), QSize(20, 10));
    // The longer side becomes 128 and the ratio stays: 20 x 10 times 6.4 is 128 x 64.
    EXPECT_EQ(resources->getPixmapResource("mine.png").size(), QSize(128, 64));
    const QByteArray first = resources->getResource("mine.png");
    const QFileInfo file(ResourceManager::cachedFilePath("mine.png"));
    EXPECT_TRUE(file.isFile());
    // The cached copy must be neither readable nor writable for group and others. The mask leaves
    // the owner's bits and the execute bits out of the check.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);

    // A known key is refused at once, once.
    int calls = 0;
    // Without the reset the `true` of the first upload would still stand here and hide a missing
    // answer.
    answer.reset();
    // No wait follows: the refusal has to come before uploadResource() returns, and the counter
    // shows that it comes a single time. The 5 x 5 picture replaces the local file, not the cached
    // one.
    resources->uploadResource(writePng("mine.png", 5, 5), [&](bool ok) {
        ++calls;
        answer = ok;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(*answer);

    // Deleted, then uploaded again with other content: the new picture is fetched and shown.
    answer.reset();
    resources->deleteResource("mine.png", [&](bool ok) { answer = ok; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return deleted.size() == 1; }));
    EXPECT_TRUE(*answer);
    // Uses the static exists(), which asks the file system again, as a QFileInfo object may keep
    // what it read earlier.
    EXPECT_FALSE(QFileInfo::exists(file.filePath()));
    EXPECT_FALSE(resources->getResourceKeys().contains("mine.png"));
    EXPECT_TRUE(TestSupport::waitFor([&] { return removed.size() == 1; }));
    // Removes just the local source file; the copy in the cache went with the deletion above.
    QFile::remove(dir.filePath("mine.png"));
    // An empty callback is accepted. The end of this upload is seen through resourceAdded alone.
    resources->uploadResource(writePng("mine.png", 40, 10, Qt::red), {});
    ASSERT_TRUE(TestSupport::waitFor([&] { return added.size() == 2; }));
    EXPECT_EQ(resources->originalSize("mine.png"), QSize(40, 10));
    // The factor is now 128 / 40 = 3.2, so 10 becomes 32. A pixmap left over from the first
    // picture would still be 128 x 64.
    EXPECT_EQ(resources->getPixmapResource("mine.png").size(), QSize(128, 32));
    EXPECT_NE(resources->getResource("mine.png"), first);

    // Puts the shared server back to its four graphics, which other tests here expect by name and
    // number.
    answer.reset();
    resources->deleteResource("mine.png", [&](bool ok) { answer = ok; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return deleted.size() == 2; }));
}

// Pushes that never reach the client (every single subscription is answered without being
// stored): a graphic's download waits for its servant's dataReady push. The first one fails
// within its bound and says why, the loading ends without the others, and the session loads.
TEST_F(ResourcesTest, WithoutPushesTheGraphicsLoadingEndsAndSaysWhy)
{
    // The fault names the operation `connect` and no object, so it is not tied to the graphics.
    // `connectSignals` is not covered by it.
    StandinControl::Fault fault;
    fault.operation = "connect";
    fault.kind = FaultKind::Reply;
    // A count of -1 does not run out after some calls; the fault stays until resetFaults().
    fault.count = -1;
    fault.result = {6, 0, 0, 0, 1, 1}; // no results: an empty encapsulation
    live->control()->addFault(fault);
    struct Reset
    {
        // The destructor clears the fault also when an ASSERT leaves the test early. Being
        // declared before `client`, it runs after the client is gone, so the session ends with the
        // fault still in place.
        ~Reset() { live->resetFaults(); }
    } reset;
    const long long seq = live->lastSeq();
    MessageCapture capture;
    LoadedSession client;
    {
        // The extra block ends the guard as soon as the load returns; the checks below do not
        // count against its 120 seconds.
        TestSupport::HangGuard guard("a session load whose downloads get no push", std::chrono::seconds(120));
        ASSERT_TRUE(client.start(*live));
    }
    ResourceManager* resources = client.session->resourceManager();
    ASSERT_TRUE(resources);
    EXPECT_TRUE(resources->getResourceKeys().isEmpty());
    int started = 0;
    // Counted over all objects by operation name. A single start among four graphics shows that
    // the loading gave up after the first one, which leaves the 3 that the summary message below
    // reports.
    for (const auto& call : live->calls(seq))
        started += call.operation == "startTransfer";
    EXPECT_EQ(started, 1);
    const QStringList critical = capture.texts(QtCriticalMsg);
    EXPECT_EQ(critical.filter("do not reach this client").size(), 2) << critical.join('\n').toStdString();
    EXPECT_EQ(critical.filter(QRegularExpression("^ResourceManager: .* 3 custom graphics not loaded$")).size(), 1)
        << critical.join('\n').toStdString();
}

TEST_F(ResourcesTest, UnsafeUploadsAndKeysAreRefused)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    ResourceManager* resources = client.session->resourceManager();
    ASSERT_TRUE(resources);
    const long long seq = live->lastSeq();

    // A picture every client would have to decode at 60000 x 60000.
    const QString huge = dir.filePath("huge.png");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file claims a size without holding the pixels: decoded at 4 bytes each, 60000 x
        // 60000 would need 14.4 GB.
        file.write(TestPictures::hugePngHeader(60000, 60000));
    }
    std::optional<bool> answer;
    MessageCapture capture;
    resources->uploadResource(huge, [&](bool ok) { answer = ok; });
    // The answer is required without running the event loop, so the refusal has to be made locally
    // from the file and not by the master.
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(countCalls("customResources", "getResourceProxy", seq), 0);

    // Keys that are no plain file names touch nothing outside the graphics folder.
    const QString canary = QFileInfo(ResourceManager::cacheFolder()).absolutePath() + "/x";
    {
        QFile file(canary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("canary");
    }
    QSignalSpy deleted(resources, &ResourceManager::resourceDeleted);
    // A push sent before the client has subscribed would reach nobody, and the wait for
    // resourceDeleted below would then run out.
    ASSERT_TRUE(TestSupport::waitFor([&] { return live->control()->subscriptions("customResources") >= 2; }));
    CatalogTest::pushSignal(*live, "customResources", "resourceAdded", QString("../evil"));
    // Sent second on purpose. The refused "../evil" gives no signal to wait for, while
    // resourceDeleted is emitted even for a refused key, so its arrival marks the point where both
    // pushes can be judged.
    CatalogTest::pushSignal(*live, "customResources", "resourceDeleted", QString("../x"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return deleted.size() == 1; }));
    EXPECT_TRUE(QFileInfo::exists(canary));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(ResourceManager::cacheFolder()).absolutePath() + "/evil"));
    EXPECT_EQ(countCalls("customResources", "getResourceProxy", seq), 0);
    // The canary is outside the fixture's temporary folder and is not removed with it.
    QFile::remove(canary);
}

TEST_F(ResourcesTest, ARestrictedUserIsToldWhyItsUploadIsRefused)
{
    // This session does not belong to a LoadedSession, so the logout() at the end of the test has
    // to close it.
    QsmClient::Session* session = RightsTest::loadLimited(*live);
    ASSERT_TRUE(session);
    ResourceManager* resources = session->resourceManager();
    QSignalSpy uploaded(resources, &ResourceManager::resourceUploadFinished);
    std::optional<bool> answer;
    // Set up after the login, so that messages logged while the session started do not count in
    // the exact comparison below.
    MessageCapture capture;
    resources->uploadResource(writePng("refused.png", 8, 8), [&](bool ok) { answer = ok; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    ASSERT_EQ(uploaded.size(), 1);
    EXPECT_FALSE(uploaded.at(0).at(1).toBool());
    const QString reason = uploaded.at(0).at(2).toString();
    EXPECT_TRUE(reason.startsWith("Could not upload the graphic refused.png: ")) << reason.toStdString();
    // The log holds one critical message, word for word the reason carried by the signal: the
    // failure is reported once and not reworded on the way.
    EXPECT_EQ(capture.texts(QtCriticalMsg), QStringList{reason});
    RightsTest::logout();
}

// Every client mirrors the graphics at login: the master keeps none larger than its bound,
// and the uploader is told which bound it passed.
TEST_F(ResourcesTest, AGraphicLargerThanTheMasterKeepsIsRefusedWithTheBound)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    ResourceManager* resources = client.session->resourceManager();
    ASSERT_TRUE(resources);
    // Noise does not compress: the PNG is about as large as its pixels.
    QImage noise(400, 400, QImage::Format_RGB32);
    // A fixed seed makes the same picture, and so about the same file size, in every run.
    quint32 seed = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        // The cast fits because Format_RGB32 stores each pixel as one 32-bit QRgb value.
        auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The shift takes the upper 24 bits of the generator for red, green and blue, since
            // the low bits of such a generator repeat after few steps and would compress. The top
            // byte is set to opaque. 400 x 400 pixels with 3 colour bytes make about 480000 bytes,
            // well above the bound of 262144.
            line[x] = 0xff000000u | (seed >> 8);
        }
    }
    const QString path = dir.filePath("noise.png");
    ASSERT_TRUE(noise.save(path, "PNG"));
    // Checks the precondition: if the picture compressed below the bound, the upload would be
    // accepted and the test would prove nothing.
    ASSERT_GT(QFileInfo(path).size(), maxResourceKb * 1024);

    QSignalSpy uploaded(resources, &ResourceManager::resourceUploadFinished);
    MessageCapture capture;
    resources->uploadResource(path, {});
    ASSERT_TRUE(TestSupport::waitFor([&] { return uploaded.size() == 1; })) << "the upload never ended";
    EXPECT_FALSE(uploaded.at(0).at(1).toBool());
    // The whole text is compared, with the full local path, the key and the bound of 256 KB. Both
    // sides are std::string so that a mismatch is printed readably.
    EXPECT_EQ(uploaded.at(0).at(2).toString().toStdString(),
              QStringLiteral("File %1 could not be uploaded: noise.png is larger "
                             "than the %2 KB the server takes for it; nothing was stored")
                  .arg(path)
                  .arg(maxResourceKb)
                  .toStdString());
    EXPECT_FALSE(resources->getResourceKeys().contains("noise.png"));
}

TEST_F(ResourcesTest, TheLastClientOfTheUserToCloseRemovesTheGraphics)
{
    // Built without a session, it stands for a second running client. As long as it exists, the
    // close of the first session must leave the cached graphics in place.
    auto other = std::make_unique<ResourceManager>(nullptr); // another client of the same user
    {
        LoadedSession client;
        ASSERT_TRUE(client.start(*live));
    }
    EXPECT_TRUE(QFileInfo::exists(ResourceManager::cachedFilePath("router.svg")));
    // From here the client in the next block is the sole one, so its close has to remove the
    // cached graphics as well as the lock files.
    other.reset();
    {
        LoadedSession client;
        ASSERT_TRUE(client.start(*live));
    }
    EXPECT_FALSE(QFileInfo::exists(ResourceManager::cachedFilePath("router.svg")));
    const QDir base(QFileInfo(ResourceManager::cacheFolder()).absolutePath());
    EXPECT_TRUE(base.entryList({"graphics.lock.*"}, QDir::Files).isEmpty());
}

TEST_F(ResourcesTest, AFailedDownloadSkipsItsGraphicAndTheLoadingEnds)
{
    LoadedSession client;
    // Session start and load are done separately here, where LoadedSession::start() would do both,
    // so that the fault can be set between them.
    client.session = SessionTest::startSession(*live, client.recorder, &client.helper);
    ASSERT_TRUE(client.session);
    const long long seq = live->lastSeq();
    // The first transfer the master hands out is refused; the other graphics still come.
    // The four are asked for together and the master serves them on several threads, so
    // which graphic that is varies.
    live->addFault("customResources", "getResourceProxy", FaultKind::Fail, 1);
    // Begins after the session's start, whose own messages would otherwise add to the single
    // critical one expected below.
    MessageCapture capture;
    ASSERT_TRUE(QsmClient::Session::load());
    EXPECT_EQ(client.recorder.count("loaded"), 1);
    const QSet<QString> loaded = client.session->resourceManager()->getResourceKeys();
    QSet<QString> missing{"firewall.svg", "router.svg", "sensor.png", "server.png"};
    // What is left is the skipped graphic: four names less the three loaded. The ASSERT on the
    // size also protects the use of missing.begin() below.
    missing.subtract(loaded);
    ASSERT_EQ(missing.size(), 1) << QStringList(loaded.values()).join(", ").toStdString();
    const QStringList critical = capture.texts(QtCriticalMsg);
    ASSERT_EQ(critical.size(), 1) << critical.join("\n").toStdString();
    EXPECT_TRUE(critical.first().startsWith(QStringLiteral("Could not download the graphic %1: ").arg(*missing.begin())))
        << critical.first().toStdString();
    // Three served requests and one refused make four, so the refused one was not tried again.
    EXPECT_EQ(countCalls("customResources", "getResourceProxy", seq), 4);
}

// --- ISO images

TEST_F(ResourcesTest, IsoImagesLoadUploadWithProgressAndGo)
{
    const long long seq = live->lastSeq();
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    QsmClient::IsoManager* isos = client.session->isoManager();
    ASSERT_TRUE(isos);
    EXPECT_EQ(isos->getIsoStorages(), QList<QString>{"local"});
    EXPECT_EQ(isos->getIsos().size(), 3);
    for (const QString& iso : isos->getIsos())
        EXPECT_TRUE(iso.startsWith("local:/")) << iso.toStdString();
    // Collected in the order of the log and not sorted: the storages have to be asked for before
    // the images. The rfind() with position 0 is a test for the prefix.
    std::vector<std::string> loading;
    for (const auto& call : live->calls(seq))
        if (call.objectName == "isoManager" && call.operation.rfind("getIso", 0) == 0)
            loading.push_back(call.operation);
    EXPECT_EQ(loading, (std::vector<std::string>{"getIsoStorages", "getIsos"}));

    const QString local = dir.filePath("big.iso");
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3 * 1024 * 1024, 'i'));
    }
    QSignalSpy progress(isos, &QsmClient::IsoManager::isoUploadProgressed);
    QSignalSpy added(isos, &QsmClient::IsoManager::isoFileAdded);
    QSignalSpy removed(isos, &QsmClient::IsoManager::isoFileRemoved);
    std::optional<bool> started;
    // A start value that is not empty, so the check for an empty text proves that the callback
    // really wrote it.
    QString text = "unset";
    isos->addIso(local, "local:/big.iso", [&](bool ok, QString&& why) {
        started = ok;
        text = why;
    });
    // The callback tells that the upload has started. Its end comes later, as isoFileAdded or
    // isoUploadFailed.
    ASSERT_TRUE(TestSupport::waitFor([&] { return started.has_value(); }));
    EXPECT_TRUE(*started);
    EXPECT_TRUE(text.isEmpty());
    // One upload of a name at a time.
    std::optional<bool> second;
    // No events run between the answer above and this call, so the first upload is still
    // registered under the name and the refusal must come at once.
    isos->addIso(local, "local:/big.iso", [&](bool ok, QString&&) { second = ok; });
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(*second);

    ASSERT_TRUE(TestSupport::waitFor([&] { return added.size() == 1; }));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(1).toInt(), 100);
    // Equal values are allowed, a step back is not: 40, 40, 100 passes and 40, 30 does not.
    int previous = 0;
    for (const auto& report : progress) {
        EXPECT_EQ(report.at(0).toString(), QString("local:/big.iso"));
        EXPECT_GE(report.at(1).toInt(), previous);
        previous = report.at(1).toInt();
    }
    EXPECT_TRUE(isos->getIsos().contains("local:/big.iso"));

    std::optional<bool> gone;
    isos->removeIso("local:/big.iso", [&](bool ok, const QString&) { gone = ok; });
    // Waits for the answer and for the signal together, as either may come first.
    ASSERT_TRUE(TestSupport::waitFor([&] { return gone.has_value() && removed.size() == 1; }));
    EXPECT_TRUE(*gone);
    EXPECT_FALSE(isos->getIsos().contains("local:/big.iso"));

    // An upload that breaks after its start is reported, and its name is free again.
    QSignalSpy failed(isos, &QsmClient::IsoManager::isoUploadFailed);
    // Breaks one write after the transfer has begun, so the start is still answered with true and
    // the failure arrives by isoUploadFailed.
    live->addFault("", "writeFile", FaultKind::Fail, 1);
    started.reset();
    isos->addIso(local, "local:/broken.iso", [&](bool ok, QString&&) { started = ok; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return failed.size() == 1; }));
    EXPECT_TRUE(*started);
    EXPECT_EQ(failed.at(0).at(0).toString(), QString("local:/broken.iso"));
    // The one entry is big.iso from above; the broken upload must not be announced as a file.
    EXPECT_EQ(added.size(), 1);
    text.clear();
    isos->addIso(local, "local:/broken.iso", [&](bool, QString&& why) { text = why; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return !text.isNull(); }));
    // Whatever else this second attempt meets, the name must no longer be held by the failed one.
    EXPECT_FALSE(text.contains("already being uploaded")) << text.toStdString();

    // Refusals reach the caller with their reason.
    std::optional<bool> refused;
    // The target lacks the storage prefix that the valid paths here have, "local:/".
    isos->addIso(local, "nowhere", [&](bool ok, QString&& why) {
        refused = ok;
        text = why;
    });
    ASSERT_TRUE(TestSupport::waitFor([&] { return refused.has_value(); }));
    EXPECT_FALSE(*refused);
    EXPECT_TRUE(text.startsWith("Could not upload " + QFileInfo(local).fileName() + ": ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\nNothing was stored.")) << text.toStdString();
    live->addFault("isoManager", "removeIso", FaultKind::Fail, 1);
    gone.reset();
    QString said;
    // The path is "local:/whatever.iso", but the message names the image by its file name alone.
    isos->removeIso("local:/whatever.iso", [&](bool ok, const QString& why) {
        gone = ok;
        said = why;
    });
    ASSERT_TRUE(TestSupport::waitFor([&] { return gone.has_value(); }));
    EXPECT_FALSE(*gone);
    EXPECT_TRUE(said.startsWith(QStringLiteral("Could not delete the ISO image whatever.iso: "))) << said.toStdString();
}

// Everything of the ISO manager runs on the GUI thread, and the transfer's start runs
// events while it waits: a failure reported before the start returns, another upload's
// progress arriving meanwhile, and a receiver that starts the next upload from the
// progress signal all come back into the manager. None of them may hang the client.
TEST_F(ResourcesTest, IsoUploadsThatComeBackIntoTheManagerNeverHang)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    QsmClient::IsoManager* isos = client.session->isoManager();
    ASSERT_TRUE(isos);
    QSignalSpy failed(isos, &QsmClient::IsoManager::isoUploadFailed);
    QSignalSpy added(isos, &QsmClient::IsoManager::isoFileAdded);
    const QString small = writeFile("small.iso", 64 * 1024);
    // Searches all reports collected so far: the spy lives through all three blocks, and uploads
    // running together may finish in any order, so a count or a position would not tell which file
    // arrived.
    const auto addedName = [&](const QString& name) {
        for (const auto& report : added)
            if (report.at(0).toString() == name)
                return true;
        return false;
    };

    {
        // The transfer's start refused: reported while the start still runs.
        TestSupport::HangGuard guard("an ISO upload whose transfer start is refused");
        live->addFault("", "startTransfer", FaultKind::Fail, 1);
        std::optional<bool> started;
        isos->addIso(small, "local:/refused.iso", [&](bool ok, QString&&) { started = ok; });
        ASSERT_TRUE(TestSupport::waitFor([&] { return failed.size() == 1; }))
            << "waiting for the refused start's isoUploadFailed";
        ASSERT_TRUE(started.has_value());
        // A refused transfer start still counts as an upload that began, so the callback gets true
        // and the failure goes out through the signal.
        EXPECT_TRUE(*started);
        EXPECT_EQ(failed.at(0).at(0).toString(), QString("local:/refused.iso"));
        QString text;
        // The fault was good for one call, so this attempt under the same name succeeds if the
        // failed upload has released it.
        isos->addIso(small, "local:/refused.iso", [&](bool, QString&& why) { text = why; });
        ASSERT_TRUE(TestSupport::waitFor([&] { return addedName("local:/refused.iso"); }))
            << "waiting for the retried upload's isoFileAdded";
        EXPECT_TRUE(text.isEmpty()) << text.toStdString();
    }

    {
        // A second upload whose start waits while the first one's chunks go out.
        TestSupport::HangGuard guard("a second ISO upload started while one runs");
        // Slows each write, so that the 8 MiB upload is still sending when the second one is
        // started.
        live->addFault("", "writeFile", FaultKind::Delay, -1, 150);
        QSignalSpy progress(isos, &QsmClient::IsoManager::isoUploadProgressed);
        std::optional<bool> first;
        isos->addIso(writeFile("long.iso", 8 * 1024 * 1024), "local:/long.iso", [&](bool ok, QString&&) { first = ok; });
        ASSERT_TRUE(TestSupport::waitFor([&] { return !progress.isEmpty(); }))
            << "waiting for the first upload's progress";
        ASSERT_TRUE(first.has_value() && *first);
        // Holds back the start of the second transfer alone. While that start waits, progress of
        // the first upload comes back into the manager, which is the case under test.
        live->addFault("", "startTransfer", FaultKind::Delay, 1, 500);
        std::optional<bool> second;
        isos->addIso(small, "local:/second.iso", [&](bool ok, QString&&) { second = ok; });
        ASSERT_TRUE(
            TestSupport::waitFor([&] { return addedName("local:/long.iso") && addedName("local:/second.iso"); }, 30000))
            << "waiting for both uploads' isoFileAdded";
        ASSERT_TRUE(second.has_value());
        EXPECT_TRUE(*second);
        // Still the one failure from the first block, so neither of these uploads failed.
        EXPECT_EQ(failed.size(), 1);
        // The delay on writeFile has no end of its own and would slow the next block too.
        live->resetFaults();
    }

    {
        // A receiver that starts the next upload when the first reaches 100 %.
        TestSupport::HangGuard guard("an ISO upload started from the previous one's 100 % progress");
        std::optional<bool> next;
        bool asked = false;
        // The receiver of the connection below. Declared after `next` and `asked`, it is destroyed
        // before them, which cuts the connection before the lambda's references go stale.
        QObject scope;
        QObject::connect(isos, &QsmClient::IsoManager::isoUploadProgressed, &scope, [&](QString path, int percent) {
            // The order matters: std::exchange() runs once path and percent match, so reports
            // below 100 or of other files do not use up the flag. A repeated 100 % finds it set
            // and starts nothing.
            if (path != "local:/first.iso" || percent != 100 || std::exchange(asked, true))
                return;
            // Calls into the manager while it is still emitting its progress signal, which must
            // neither block nor disturb the first upload.
            isos->addIso(small, "local:/next.iso", [&](bool ok, QString&&) { next = ok; });
        });
        isos->addIso(writeFile("first.iso", 2 * 1024 * 1024), "local:/first.iso", {});
        ASSERT_TRUE(TestSupport::waitFor([&] { return addedName("local:/first.iso") && addedName("local:/next.iso"); }))
            << "waiting for the first and the next upload's isoFileAdded";
        ASSERT_TRUE(next.has_value());
        EXPECT_TRUE(*next);
        EXPECT_EQ(failed.size(), 1);
    }
}

// --- Topology gates

TEST_F(ResourcesTest, TheGateTableFollowsAdditionsChangesAndRemovals)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    QsmClient::TopoGateManager* gates = client.session->topoGateManager();
    ASSERT_TRUE(gates);
    // Checks the model's consistency whenever it signals a change and aborts on a violation. It is
    // declared after `client`, so it goes before the model it watches.
    QAbstractItemModelTester tester(gates, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(gates->columnCount(), 3);
    EXPECT_EQ(gates->headerData(0, Qt::Horizontal).toString(), QString("Network key"));
    EXPECT_EQ(gates->headerData(1, Qt::Horizontal).toString(), QString("Hub"));
    EXPECT_EQ(gates->headerData(2, Qt::Horizontal).toString(), QString("Used"));
    // Later counts are relative to this number, so the test does not depend on gates the server
    // already has.
    const int before = gates->rowCount();

    // Counts callbacks of requests that should succeed. As none is expected, each step waits for
    // the table to change instead.
    int callbacks = 0;
    gates->addTopoGate("aaa-first", true, {}, [&](const QString&) { ++callbacks; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return gates->rowCount() == before + 1; }));
    // The new gate is read at row 0 without a search, which is why its key starts with "aaa".
    EXPECT_EQ(gates->data(gates->index(0, 0)).toString(), QString("aaa-first"));
    EXPECT_EQ(gates->data(gates->index(0, 1)).toString(), QString("Yes"));
    EXPECT_EQ(gates->data(gates->index(0, 2)).toString(), QString("-"));
    // Under Qt::UserRole the cell gives the description object behind the row and not a text.
    const auto description = gates->data(gates->index(0, 2), Qt::UserRole).value<Qsm::TopoGateDescriptionPtr>();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->key, QString("aaa-first"));
    // Column 3 is one past the last of three, and such an index gives an invalid value.
    EXPECT_FALSE(gates->data(gates->index(0, 3)).isValid());
    // The sharing, read without a wait.
    std::optional<QString> readFailure;
    QObject context;
    gates->readACLsForKey("aaa-first", &context,
                          [&](QList<Strovex::AccessControlList>, QString failure) { readFailure = failure; });
    // No event has been processed since the call, so an answer at this point would mean that the
    // read had blocked or answered directly.
    EXPECT_FALSE(readFailure.has_value()) << "answered before the event loop ran";
    ASSERT_TRUE(TestSupport::waitFor([&] { return readFailure.has_value(); })) << "wait: the sharing";
    // A null string means success; the optional itself just says that the answer has come.
    EXPECT_TRUE(readFailure->isNull()) << readFailure->toStdString();

    // Created after the gate was added, so the single dataChanged belongs to the edit.
    QSignalSpy changed(gates, &QAbstractItemModel::dataChanged);
    gates->editTopoGate("aaa-first", false, {}, [&](const QString&) { ++callbacks; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return changed.size() == 1; }));
    EXPECT_EQ(gates->data(gates->index(0, 1)).toString(), QString("-"));

    // Failures reach the callback with the master's reason, or a fixed text.
    QString reason;
    // This failure brings no reason of the master's, so the fixed text is expected; the duplicate
    // key below brings one.
    live->addFault("topoGateManager", "addTopoGate", FaultKind::Fail, 1);
    gates->addTopoGate("zzz", false, {}, [&](const QString& why) { reason = why; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return !reason.isEmpty(); }));
    EXPECT_EQ(reason, QString("An unknown error occurred"));
    // Must be emptied, or the next wait would end at once on the old text.
    reason.clear();
    gates->addTopoGate("aaa-first", false, {}, [&](const QString& why) { reason = why; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return !reason.isEmpty(); }));
    EXPECT_EQ(reason, QString("Topology gate 'aaa-first' already exists"));
    // Neither failed addition may leave a row behind.
    EXPECT_EQ(gates->rowCount(), before + 1);

    // Brings the table, and the shared server, back to where the test began.
    gates->removeTopoGate("aaa-first", [&](const QString&) { ++callbacks; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return gates->rowCount() == before; }));
    EXPECT_EQ(callbacks, 0); // successes never call back
}

// --- Entry maker

TEST_F(ResourcesTest, TheEntryMakersProxyCreatesAnEntry)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    QsmClient::EntryMaker* maker = client.session->entryMaker();
    // The proxy sits in the private part of the class, reached through entrymaker_p.h. The null
    // check of `maker` has to come first in the condition.
    ASSERT_TRUE(maker && !maker->d->proxy.isNull());
    const long long seq = live->lastSeq();
    auto entry = std::make_shared<Qsm::DomainEntry>();
    entry->shortName = QStringLiteral("made-by-test");
    std::optional<bool> created;
    // One of the two callbacks ends the wait: the first on success, the second with the exception
    // of a failed call. Both set `created`, so a failure is seen at once and not as a timeout.
    maker->d->proxy->createEntryAsync(
        entry, [&](Qsm::FileTransferList) { created = true; }, [&](std::exception_ptr) { created = false; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return created.has_value(); }));
    EXPECT_TRUE(*created);
    // The log confirms that the request reached the master, and did so once.
    EXPECT_EQ(countCalls("entryMaker", "createEntry", seq), 1);
}

} // namespace
