// File transfer end to end: the servant and the client over a real loopback connection,
// directly and through a real glacier2router.
#include "strovex/transfer/filetransferclient.h"
#include "strovex/transfer/filetransferstream.h"
#include "testsupport/transferharness.h"

#include "rimefold/sync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <sys/resource.h>

using namespace TransferTest;
using Strovex::FileTransferClient;
using Strovex::FileTransferI;

namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool appendTo(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(data) == data.size() && f.flush();
}

std::string routeName(const ::testing::TestParamInfo<Route>& info)
{
    return info.param == Route::Direct ? "Direct" : "ThroughRouter";
}

class FileTransfer : public ::testing::TestWithParam<Route>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        harness = std::make_unique<Harness>(GetParam());
        QString error;
        ASSERT_TRUE(harness->start(&error)) << error.toStdString();
    }

    void TearDown() override { harness.reset(); }

    QString path(const QString& name) const { return dir.filePath(name); }

    std::unique_ptr<FileTransferClient> makeClient(const Served& served)
    {
        return std::make_unique<FileTransferClient>(served.prx, harness->clientAdapter);
    }

    QTemporaryDir dir;
    std::unique_ptr<Harness> harness;
};

} // namespace

// --- Download

TEST_P(FileTransfer, DownloadReportsProgressStepsAndFinishesTheServant)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 2500000, true));
    Served served = harness->serve(path("server.bin"));
    auto client = makeClient(served);
    Outcome outcome(client.get());
    QList<qlonglong> sizes;
    QStringList names;
    QObject::connect(client.get(), &FileTransferClient::fileSize, [&](Ice::Long s) { sizes.append(s); });
    QObject::connect(client.get(), &FileTransferClient::fileName, [&](QString n) { names.append(n); });

    client->start(path("local.bin"), false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended() && !served.finished().isEmpty(); }));
    EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    EXPECT_EQ(outcome.percentList(), (QList<int>{0, 41, 83, 100}));
    EXPECT_EQ(outcome.finishedCount(), 1);
    EXPECT_EQ(served.recorder->count("readChunk"), 3);
    EXPECT_EQ(served.recorder->count("setDataTransferFilters"), 0);
    EXPECT_EQ(served.finished(), QList<bool>{true});
    EXPECT_EQ(sizes, QList<qlonglong>{2500000});
    EXPECT_EQ(names, QStringList{"server.bin"});
    EXPECT_EQ(client->getSize(), 2500000);
    EXPECT_EQ(sha256Of(path("local.bin")), sha256Of(path("server.bin")));
}

TEST_P(FileTransfer, CompressedDownloadAgreesOnFiltersFirst)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 1500000, true));
    appendTo(path("server.bin"), QByteArray(2000000, 'x'));
    Served served = harness->serve(path("server.bin"));
    auto client = makeClient(served);
    Outcome outcome(client.get());
    client->start(path("local.bin"), true);
    ASSERT_TRUE(waitFor([&] { return outcome.ended() && !served.finished().isEmpty(); }));
    EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    const QStringList ops = served.recorder->operations();
    ASSERT_TRUE(ops.contains("setDataTransferFilters"));
    EXPECT_LT(ops.indexOf("setDataTransferFilters"), ops.indexOf("readChunk"));
    EXPECT_EQ(served.recorder->count("readChunk"), 4);
    EXPECT_EQ(served.finished(), QList<bool>{true});
    EXPECT_EQ(contentOf(path("local.bin")), contentOf(path("server.bin")));
}

TEST_P(FileTransfer, EmptyFileDownloadsAsEmptyFile)
{
    ASSERT_TRUE(writeTestFile(path("empty.bin"), 0, false));
    ASSERT_TRUE(writeTestFile(path("local.bin"), 10, true));
    Served served = harness->serve(path("empty.bin"));
    auto client = makeClient(served);
    Outcome outcome(client.get());
    client->start(path("local.bin"), true);
    ASSERT_TRUE(waitFor([&] { return outcome.ended() && !served.finished().isEmpty(); }));
    EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    EXPECT_EQ(outcome.finishedCount(), 1);
    EXPECT_EQ(served.finished(), QList<bool>{true});
    EXPECT_EQ(served.recorder->count("readChunk"), 0);
    EXPECT_TRUE(QFileInfo::exists(path("local.bin")));
    EXPECT_EQ(QFileInfo(path("local.bin")).size(), 0);
}

// It also shows what a failed download leaves: the previous local file as it was, and no
// partial one.
TEST_P(FileTransfer, ShrinkingFileFailsInsteadOfWaitingForEver)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 3000000, true));
    const QByteArray previous("the user's previous file");
    {
        QFile local(path("local.bin"));
        ASSERT_TRUE(local.open(QIODevice::WriteOnly) && local.write(previous) == previous.size());
    }
    Served served = harness->serve(path("server.bin"));
    auto client = makeClient(served);
    Outcome outcome(client.get());
    // Once the first chunk is in, the file loses everything after it.
    QObject::connect(
        client.get(), &FileTransferClient::percentTransfer, client.get(),
        [&](int p) {
            if (p > 0 && p < 100) {
                QFile::resize(path("server.bin"), Strovex::maxTransferChunkSize);
            }
        },
        Qt::DirectConnection);
    client->start(path("local.bin"), false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
    ASSERT_EQ(outcome.failureList().size(), 1);
    EXPECT_EQ(outcome.failureList().first(), "File transfer of server.bin stalled: the server sent no more data");
    EXPECT_EQ(outcome.finishedCount(), 0);
    EXPECT_TRUE(waitFor([&] { return served.finished() == QList<bool>{false}; }));
    client.reset();
    QFile local(path("local.bin"));
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    EXPECT_EQ(local.readAll(), previous);
    EXPECT_EQ(QFileInfo(path("local.bin")).dir().entryList({QStringLiteral("local.bin*")}, QDir::Files),
              QStringList{QStringLiteral("local.bin")});
}

TEST_P(FileTransfer, LocalWriteFailureReachesClientAndServant)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 100000, true));
    Served served = harness->serve(path("server.bin"));
    auto client = makeClient(served);
    Outcome outcome(client.get());
    const QString target = path("no/such/dir/local.bin");
    client->start(target, false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
    EXPECT_EQ(outcome.failureList(), QStringList{"File " + target + " cannot be opened"});
    EXPECT_TRUE(waitFor([&] { return served.finished() == QList<bool>{false}; }));
}

TEST_P(FileTransfer, ServantTimeoutFailsTheDownload)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 3000000, true));
    Served served = harness->serve(path("server.bin"), {}, 500);
    // The second chunk never comes: the servant sees no activity and times out.
    served.recorder->hold("readChunk", 1);
    auto client = makeClient(served);
    Outcome outcome(client.get());
    client->start(path("local.bin"), false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
    EXPECT_EQ(outcome.failureList(), QStringList{"File transfer timed out"});
    served.recorder->release();
    // The worker gives up at its next step and reports nothing more.
    client.reset();
    EXPECT_EQ(outcome.failureList().size(), 1);
    EXPECT_EQ(outcome.finishedCount(), 0);
}

TEST_P(FileTransfer, DestroyingTheClientMidTransferReturnsAndTellsTheServant)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 8 << 20, true));
    Served served = harness->serve(path("server.bin"));
    served.recorder->hold("readChunk", 2);
    auto client = makeClient(served);
    auto outcome = std::make_unique<Outcome>(client.get());
    client->start(path("local.bin"), true);
    ASSERT_TRUE(waitFor([&] { return served.recorder->held() == 1; }));
    // The worker waits for a reply that does not come; destruction must not.
    client.reset();
    outcome.reset();
    served.recorder->release();
    EXPECT_TRUE(waitFor([&] { return served.finished() == QList<bool>{false}; }));
    EXPECT_EQ(served.recorder->count("readChunk"), 3);
}

// --- Upload

TEST_P(FileTransfer, UploadReplacesTheServersFile)
{
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        ASSERT_TRUE(writeTestFile(path("server.bin"), 1000, true, 9));
        ASSERT_TRUE(writeTestFile(path("local.bin"), 2500000, true, compress ? 3 : 4));
        Served served = harness->serve(path("server.bin"), FileTransferI::CanUpload);
        auto client = makeClient(served);
        Outcome outcome(client.get());
        client->startUpload(path("local.bin"), compress);
        ASSERT_TRUE(waitFor([&] { return outcome.ended() && !served.finished().isEmpty(); }));
        EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
        EXPECT_EQ(outcome.percentList(), (QList<int>{41, 83, 100}));
        EXPECT_EQ(served.recorder->count("writeFile"), 3);
        EXPECT_EQ(served.recorder->count("setDataTransferFilters"), compress ? 1 : 0);
        EXPECT_EQ(served.finished(), QList<bool>{true});
        EXPECT_EQ(sha256Of(path("server.bin")), sha256Of(path("local.bin")));
        // No temporary file is left next to the target.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }
}

TEST_P(FileTransfer, AnUploadIsKeptBeforeItsEndIsReportedEvenIfTheClientGoesAtOnce)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 1000, true, 9));
    ASSERT_TRUE(writeTestFile(path("local.bin"), 2500000, true, 4));
    const QByteArray expected = sha256Of(path("local.bin"));
    Served served = harness->serve(path("server.bin"), FileTransferI::CanUpload);
    auto client = makeClient(served);
    Outcome outcome(client.get());
    std::atomic<bool> keptWhenReported{false};
    QObject::connect(
        client.get(), &FileTransferClient::transferIsFinished, client.get(),
        [&] { keptWhenReported = sha256Of(path("server.bin")) == expected; }, Qt::DirectConnection);
    client->startUpload(path("local.bin"), false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
    // Callers may drop the client as soon as it reports the end.
    client.reset();
    EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
    EXPECT_TRUE(keptWhenReported);
    ASSERT_TRUE(waitFor([&] { return outcome.ended() && !served.finished().isEmpty(); }));
    EXPECT_EQ(served.finished(), QList<bool>{true});
    EXPECT_EQ(sha256Of(path("server.bin")), expected);
}

TEST_P(FileTransfer, EmptyUploadMakesAnEmptyFile)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 1000, true));
    ASSERT_TRUE(writeTestFile(path("local.bin"), 0, false));
    Served served = harness->serve(path("server.bin"), FileTransferI::CanUpload);
    auto client = makeClient(served);
    Outcome outcome(client.get());
    client->startUpload(path("local.bin"), true);
    ASSERT_TRUE(waitFor([&] { return outcome.ended() && !served.finished().isEmpty(); }));
    EXPECT_EQ(outcome.finishedCount(), 1);
    EXPECT_EQ(served.recorder->count("writeFile"), 0);
    EXPECT_EQ(served.recorder->count("getFileName"), 1);
    EXPECT_EQ(served.finished(), QList<bool>{true});
    EXPECT_EQ(QFileInfo(path("server.bin")).size(), 0);
}

TEST_P(FileTransfer, FailedUploadKeepsTheServersFile)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 1000, true, 5));
    const QByteArray before = contentOf(path("server.bin"));
    Served served = harness->serve(path("server.bin"), FileTransferI::CanUpload);
    auto client = makeClient(served);
    Outcome outcome(client.get());
    client->startUpload(QString(), false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
    EXPECT_EQ(outcome.failureList(), QStringList{"Cannot upload file with empty path"});
    EXPECT_TRUE(waitFor([&] { return served.finished() == QList<bool>{false}; }));
    EXPECT_EQ(served.recorder->count("writeFile"), 0);
    EXPECT_EQ(contentOf(path("server.bin")), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"server.bin"});
}

TEST_P(FileTransfer, UploadToANewFileHasItsNameAndSizeWhileItRuns)
{
    Served served = harness->serve(path("new.bin"), FileTransferI::CanUpload);
    EXPECT_EQ(sync(served.prx->getFileNameAsync()), QString());
    sync(served.prx->startTransferAsync(Strovex::FileTransferType::Upload));
    EXPECT_EQ(sync(served.prx->writeFileAsync(QByteArray("abc"))), 3);
    EXPECT_EQ(sync(served.prx->getFileNameAsync()), "new.bin");
    EXPECT_EQ(sync(served.prx->getSizeAsync()), 3);
    EXPECT_FALSE(QFileInfo::exists(path("new.bin")));
    sync(served.prx->finishTransferAsync(true));
    EXPECT_EQ(contentOf(path("new.bin")), QByteArray("abc"));
}

TEST_P(FileTransfer, CorruptUploadChunkIsRefusedAndNothingIsReplaced)
{
    ASSERT_TRUE(writeTestFile(path("server.bin"), 1000, true, 5));
    const QByteArray before = contentOf(path("server.bin"));
    Served served = harness->serve(path("server.bin"), FileTransferI::CanUpload);
    const QVector<Strovex::TransferDataFilterType> compression{Strovex::TransferDataFilterType::Compression};
    sync(served.prx->setDataTransferFiltersAsync(compression));
    sync(served.prx->startTransferAsync(Strovex::FileTransferType::Upload));
    EXPECT_EQ(sync(served.prx->writeFileAsync(qCompress(QByteArray("good")))), 4);
    QByteArray bad = qCompress(QByteArray(5000, 'a'));
    bad[bad.size() - 3] = static_cast<char>(bad[bad.size() - 3] ^ 0x41);
    EXPECT_EQ(sync(served.prx->writeFileAsync(bad)), -1);
    // Even a client that carries on cannot commit a spoiled upload.
    sync(served.prx->finishTransferAsync(true));
    EXPECT_EQ(served.finished(), QList<bool>{false});
    EXPECT_EQ(contentOf(path("server.bin")), before);
}

// The servant writes an upload's chunks behind the client's back; a write that fails
// there must still fail the upload, whichever chunk it was.
TEST_P(FileTransfer, ServersWriteFailureFailsTheUploadAndKeepsItsFile)
{
    struct Case
    {
        const char* name;
        qint64 size;
    };
    const qint64 chunk = Strovex::maxTransferChunkSize;
    for (const Case& c : {Case{"last chunk", chunk + 500000}, Case{"middle chunk", 2 * chunk + 500000}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeTestFile(path("server.bin"), 1000, true, 5));
        const QByteArray before = contentOf(path("server.bin"));
        ASSERT_TRUE(writeTestFile(path("local.bin"), c.size, true, 6));
        Served served = harness->serve(path("server.bin"), FileTransferI::CanUpload);
        auto client = makeClient(served);
        Outcome outcome(client.get());
        // Files of this process may not grow past the second chunk: the servant's write
        // of it comes short (EFBIG rather than SIGXFSZ).
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = static_cast<rlim_t>(chunk + 200000);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        client->startUpload(path("local.bin"), false);
        const bool ended = waitFor([&] { return outcome.ended() && !served.finished().isEmpty(); });
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        ASSERT_TRUE(ended);
        ASSERT_EQ(outcome.failureList().size(), 1) << outcome.failureList().join("; ").toStdString();
        // The servant writes a chunk before it answers its writeFile: that call tells, and
        // its push says why.
        EXPECT_EQ(outcome.failureList().first().toStdString(),
                  ("File " + path("local.bin") + " could not be uploaded: The server could not write server.bin")
                      .toStdString());
        EXPECT_EQ(outcome.finishedCount(), 0);
        EXPECT_EQ(served.finished(), QList<bool>{false});
        EXPECT_EQ(contentOf(path("server.bin")), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"local.bin", "server.bin"}));
    }
}

// --- A chunk failing midway

// Chunks overlap: a full window of them travels while the client writes one (download)
// or reads the next (upload), and the servant writes an upload's chunks behind its
// answers. One failing in the middle of the window ends the transfer as failed: the calls
// already out behind it are the last (none is asked once it failed), the later chunks
// they carried are never put in its place, and the file that was there before stays,
// whichever side writes it.
TEST_P(FileTransfer, AChunkFailingMidwayFailsTheTransferAndKeepsTheOldFile)
{
    const qint64 chunk = Strovex::maxTransferChunkSize;
    const int failing = 6;
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        const QString operation = download ? "readChunk" : "writeFile";
        const QByteArray previous("the file as it was before");
        const QString kept = path(download ? "local.bin" : "server.bin");
        {
            QFile f(kept);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(previous) == previous.size());
        }
        const QString source = path(download ? "server.bin" : "local.bin");
        ASSERT_TRUE(writeTestFile(source, 10 * chunk + 1000, true, 21));
        Served served = download ? harness->serve(source) : harness->serve(kept, FileTransferI::CanUpload);
        served.recorder->failOne(operation, failing);
        auto client = makeClient(served);
        Outcome outcome(client.get());
        if (download) {
            client->start(kept, false);
        } else {
            client->startUpload(source, false);
        }
        ASSERT_TRUE(waitFor([&] { return outcome.ended() && !served.finished().isEmpty(); }));
        ASSERT_EQ(outcome.failureList().size(), 1);
        EXPECT_TRUE(outcome.failureList().first().contains("this call was made to fail"))
            << outcome.failureList().first().toStdString();
        EXPECT_EQ(outcome.finishedCount(), 0);
        EXPECT_EQ(served.finished(), QList<bool>{false});
        // The window had opened fully by then (windowFor): three calls were out behind it.
        EXPECT_EQ(served.recorder->count(operation), failing + FileTransferClient::transferWindow - 1);
        EXPECT_TRUE(waitFor([&] { return served.servant->queuedCalls() == 0; })) << "wait: the calls all answered";
        client.reset();
        EXPECT_EQ(contentOf(kept), previous);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"local.bin", "server.bin"}));
    }
}

// A chunk that waits inside the servant holds its own transfer only: the server has one
// dispatch thread (through the router, one connection carries both transfers), and the
// other transfer runs to its end meanwhile. The held transfer's window waits in its
// servant's queue; cancelled, it leaves the queue empty and the old local file as it was.
TEST_P(FileTransfer, AChunkHeldInTheServantHoldsNoOtherTransferAndACancelFreesItsQueue)
{
    const qint64 chunk = Strovex::maxTransferChunkSize;
    // By the sixth chunk the window is fully open (windowFor): three calls behind it.
    const int heldChunk = 6;
    ASSERT_TRUE(writeTestFile(path("held.bin"), 12 * chunk, true, 31));
    ASSERT_TRUE(writeTestFile(path("other.bin"), 5 * chunk + 77, true, 32));
    const QByteArray previous("the local file as it was before");
    {
        QFile f(path("held-local.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(previous) == previous.size());
    }
    Served held = harness->serve(path("held.bin"));
    held.recorder->holdReply("readChunk", heldChunk);
    auto heldClient = makeClient(held);
    Outcome heldOutcome(heldClient.get());
    heldClient->start(path("held-local.bin"), false);
    ASSERT_TRUE(waitFor([&] { return held.recorder->held() == 1; })) << "wait: the chunk held in the servant";
    ASSERT_TRUE(waitFor([&] { return held.servant->queuedCalls() == FileTransferClient::transferWindow; }))
        << "wait: the window queued behind the held chunk; queued " << held.servant->queuedCalls();

    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        Served other = harness->serve(path("other.bin"));
        auto otherClient = makeClient(other);
        Outcome otherOutcome(otherClient.get());
        otherClient->start(path("other-local.bin"), compress);
        ASSERT_TRUE(waitFor([&] { return otherOutcome.ended(); })) << "wait: the other transfer ended";
        EXPECT_TRUE(otherOutcome.failureList().isEmpty()) << otherOutcome.failureList().join("; ").toStdString();
        EXPECT_EQ(contentOf(path("other-local.bin")), contentOf(path("other.bin")));
    }
    EXPECT_EQ(held.recorder->held(), 1);
    EXPECT_FALSE(heldOutcome.ended());

    // Cancelled with its window out: the calls still queued run, then its end.
    heldClient.reset();
    held.recorder->release();
    EXPECT_TRUE(waitFor([&] { return held.finished() == QList<bool>{false}; })) << "wait: the servant told";
    EXPECT_TRUE(waitFor([&] { return held.servant->queuedCalls() == 0; }))
        << "wait: the queue emptied; queued " << held.servant->queuedCalls();
    EXPECT_EQ(contentOf(path("held-local.bin")), previous);
    EXPECT_EQ(heldOutcome.finishedCount(), 0);
}

// A transfer of `chunks` chunks served by `harness` and started, for the tests that make
// chunk calls themselves.
Served startedTransfer(Harness& harness, const QString& file, bool download, int chunks)
{
    EXPECT_TRUE(writeTestFile(file, chunks * Strovex::maxTransferChunkSize, true, 5));
    Served served = harness.serve(file, download ? FileTransferI::Capabilities{} : FileTransferI::CanUpload);
    sync(served.prx->startTransferAsync(download ? Strovex::FileTransferType::Download
                                                 : Strovex::FileTransferType::Upload));
    return served;
}

// One chunk call, answered when asked: a download's chunk size, or an upload's answer.
std::future<long long> chunkCall(const Served& served, bool download, const QByteArray& data)
{
    if (download)
        return std::async(std::launch::deferred, [f = served.prx->readChunkAsync()]() mutable {
            return static_cast<long long>(f.get().size());
        });
    return std::async(std::launch::deferred, [f = served.prx->writeFileAsync(data)]() mutable { return f.get(); });
}

// With a server that dispatches a connection's calls on several threads, a chunk call of a
// client that keeps several out can reach the servant after a later one: the transfer
// fails instead of putting a chunk in another's place.
TEST(FileTransferChunkOrder, ACallDispatchedAfterALaterOneFailsTheTransfer)
{
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        QTemporaryDir dir;
        Harness harness(Route::Direct, 2);
        QString error;
        ASSERT_TRUE(harness.start(&error)) << error.toStdString();
        const QString file = dir.filePath("f.bin");
        Served served = startedTransfer(harness, file, download, 3);
        const QByteArray before = contentOf(file);
        served.recorder->holdOne(download ? "readChunk" : "writeFile", 1);
        auto call = [&](const QByteArray& data) { return chunkCall(served, download, data); };
        QSignalSpy told(served.servant.get(), &FileTransferI::preparationFailure);
        auto first = call("first");
        ASSERT_TRUE(waitFor([&] { return served.recorder->held() == 1; }));
        auto second = call("second");
        // The second call, served first, has the first chunk; the first comes too late.
        EXPECT_EQ(second.get(), download ? Strovex::maxTransferChunkSize : 6);
        served.recorder->release();
        if (download) {
            // readChunk declares no error: the push fails the client's transfer, and no
            // chunk comes any more.
            EXPECT_EQ(first.get(), 0);
            EXPECT_TRUE(sync(served.prx->readChunkAsync()).isEmpty());
            ASSERT_EQ(told.size(), 1);
            EXPECT_EQ(told.first().first().toString(),
                      QStringLiteral("The chunks of f.bin were asked for out of order"));
        } else {
            EXPECT_EQ(first.get(), -1);
            EXPECT_EQ(sync(served.prx->writeFileAsync(QByteArray("third"))), -1);
        }
        sync(served.prx->finishTransferAsync(true));
        EXPECT_EQ(served.finished(), QList<bool>{download});
        EXPECT_EQ(contentOf(file), before);
    }
}

// A client that keeps more calls out than a transfer queues: each one past the bound gets
// the answer its operation can give (its declared error, the failure value of its result,
// or for an operation with neither the failure any call may meet), never an error it does
// not declare; an upload that lost a chunk so is never kept.
TEST(FileTransferCallBound, CallsPastTheBoundGetTheAnswerTheirOperationCanGive)
{
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        QTemporaryDir dir;
        Harness harness(Route::Direct);
        QString error;
        ASSERT_TRUE(harness.start(&error)) << error.toStdString();
        const QString file = dir.filePath("f.bin");
        // A chunk for every call the test keeps out.
        Served served = startedTransfer(harness, file, download, FileTransferI::maxQueuedCalls + 4);
        const QByteArray before = contentOf(file);
        served.recorder->holdReply(download ? "readChunk" : "writeFile", 1);
        // A failed expectation below must not leave the held call for the harness to wait on.
        const std::shared_ptr<void> releaseHeld(nullptr, [&](void*) { served.recorder->release(); });
        std::vector<std::future<long long>> queued;
        const auto call = [&] { return chunkCall(served, download, QByteArray("chunk")); };
        queued.push_back(call());
        ASSERT_TRUE(waitFor([&] { return served.recorder->held() == 1; })) << "wait: the first chunk held";
        for (int i = 0; i < FileTransferI::maxQueuedCalls; ++i)
            queued.push_back(call());
        ASSERT_TRUE(waitFor([&] { return served.servant->queuedCalls() == FileTransferI::maxQueuedCalls + 1; }))
            << "wait: the queue full; queued " << served.servant->queuedCalls();

        // Answered at once, while the queue stays full.
        EXPECT_EQ(call().get(), download ? 0 : -1);
        EXPECT_EQ(sync(served.prx->getSizeAsync()), -1);
        for (const auto& declared : std::vector<std::function<void()>>{
                 [&] { sync(served.prx->startTransferAsync(Strovex::FileTransferType::Download)); },
                 [&] { sync(served.prx->beginStreamAsync()); }, [&] { sync(served.prx->removeFileAsync()); }}) {
            try {
                declared();
                ADD_FAILURE() << "a call past the bound was queued";
            } catch (const Strovex::Error& e) {
                EXPECT_EQ(e.message, QStringLiteral("Too many calls wait for the file f.bin"));
            }
        }
        EXPECT_THROW(sync(served.prx->setDataTransferFiltersAsync({})), Ice::ObjectNotExistException);
        EXPECT_THROW(sync(served.prx->getFileNameAsync()), Ice::ObjectNotExistException);
        EXPECT_THROW(sync(served.prx->finishTransferAsync(true)), Ice::ObjectNotExistException);

        served.recorder->release();
        // The held chunk had been served; after the refused one an upload takes no more.
        EXPECT_GT(queued.front().get(), 0);
        for (size_t i = 1; i < queued.size(); ++i)
            EXPECT_EQ(queued.at(i).get(), download ? Strovex::maxTransferChunkSize : -1) << "call " << i;
        sync(served.prx->finishTransferAsync(true));
        // A download lost nothing; an upload that lost a chunk keeps nothing.
        EXPECT_EQ(served.finished(), QList<bool>{download});
        EXPECT_EQ(contentOf(file), before);
    }
}

// --- Removal

TEST_P(FileTransfer, RemovalNeedsTheRight)
{
    ASSERT_TRUE(writeTestFile(path("a.bin"), 10, true));
    ASSERT_TRUE(writeTestFile(path("b.bin"), 10, true));
    {
        Served served = harness->serve(path("a.bin"), FileTransferI::CanRemove);
        auto client = makeClient(served);
        Outcome outcome(client.get());
        client->startRemove();
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
        EXPECT_EQ(outcome.finishedCount(), 1);
        EXPECT_FALSE(QFileInfo::exists(path("a.bin")));
        EXPECT_TRUE(waitFor([&] { return served.finished() == QList<bool>{true}; }));
    }
    {
        Served served = harness->serve(path("b.bin"), FileTransferI::CanStream);
        auto client = makeClient(served);
        Outcome outcome(client.get());
        client->startRemove();
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
        EXPECT_EQ(outcome.failureList(), QStringList{"File b.bin cannot be removed"});
        EXPECT_TRUE(QFileInfo::exists(path("b.bin")));
        EXPECT_TRUE(waitFor([&] { return served.finished() == QList<bool>{false}; }));
    }
}

// --- Stream

TEST_P(FileTransfer, StreamDeliversTheGrowingFile)
{
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        ASSERT_TRUE(writeTestFile(path("capture.bin"), 2200000, true, 11));
        Served served = harness->serve(path("capture.bin"), FileTransferI::CanStream);
        auto client = makeClient(served);
        Outcome outcome(client.get());
        ASSERT_TRUE(client->startStreamToSignals(compress));
        ASSERT_TRUE(waitFor([&] { return outcome.streamedData().size() == 2200000; }));
        const QByteArray more(300000, 'm');
        ASSERT_TRUE(appendTo(path("capture.bin"), more));
        ASSERT_TRUE(waitFor([&] { return outcome.streamedData().size() == 2500000; }));
        client->endStream();
        ASSERT_TRUE(waitFor([&] { return outcome.finishedCount() == 1; }));
        EXPECT_EQ(outcome.percentList(), QList<int>{100});
        EXPECT_TRUE(outcome.failureList().isEmpty());
        EXPECT_EQ(outcome.streamedData(), contentOf(path("capture.bin")));
        EXPECT_EQ(served.finished(), QList<bool>{true});
    }
}

TEST_P(FileTransfer, StreamQueueIsBoundedAndStillDeliversEverything)
{
    // Far more chunks than the servant may queue: the rest is read as the client takes.
    const qint64 size = qint64(FileTransferI::maxQueuedStreamChunks + 8) * Strovex::maxTransferChunkSize + 123;
    ASSERT_TRUE(writeTestFile(path("capture.bin"), size, true, 12));
    Served served = harness->serve(path("capture.bin"), FileTransferI::CanStream);
    auto client = makeClient(served);
    Outcome outcome(client.get());
    ASSERT_TRUE(client->startStreamToSignals(false));
    ASSERT_TRUE(waitFor([&] { return outcome.streamedData().size() == size; }));
    client->endStream();
    ASSERT_TRUE(waitFor([&] { return outcome.finishedCount() == 1; }));
    EXPECT_EQ(sha256Of(path("capture.bin")),
              QCryptographicHash::hash(outcome.streamedData(), QCryptographicHash::Sha256).toHex());
}

TEST_P(FileTransfer, APausedStreamReadsNothingMoreAndASlowReaderGetsEverything)
{
    // A reader that lets at most `bound` bytes wait: it pauses above it and resumes once
    // it has worked its backlog down. The file is far larger than what may wait anywhere.
    const qint64 chunk = Strovex::maxTransferChunkSize;
    const qint64 bound = 3 * chunk;
    const qint64 size = qint64(FileTransferI::maxQueuedStreamChunks + 8) * chunk + 777;
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        ASSERT_TRUE(writeTestFile(path("capture.bin"), size, true, 15));
        Served served = harness->serve(path("capture.bin"), FileTransferI::CanStream);
        // Counted on the servant's threads, which may still push after this case's frame
        // (a failed wait): the count is shared, not on the frame.
        const auto pushed = std::make_shared<std::atomic<int>>(0);
        QObject::connect(
            served.servant.get(), &FileTransferI::dataReady, served.servant.get(), [pushed](qlonglong) { ++*pushed; },
            Qt::DirectConnection);
        auto client = makeClient(served);
        Outcome outcome(client.get());
        QByteArray pending;
        QByteArray consumed;
        qint64 maxPending = 0;
        int chunksSeen = 0;
        int chunksAtPause = -1;
        QObject::connect(client.get(), &FileTransferClient::availableStreamData, client.get(), [&](QByteArray data) {
            ++chunksSeen;
            pending += data;
            maxPending = std::max<qint64>(maxPending, pending.size());
            if (pending.size() > bound) {
                if (chunksAtPause < 0)
                    chunksAtPause = chunksSeen;
                client->setStreamPaused(true);
            }
        });
        ASSERT_TRUE(client->startStreamToSignals(compress));
        ASSERT_TRUE(waitFor([&] { return chunksAtPause > 0; })) << "wait: the reader's first pause";

        // Paused: the servant fills its queue and stops; the reader gets at most what
        // was already on its way.
        ASSERT_TRUE(waitFor([&] { return *pushed - chunksSeen >= FileTransferI::maxQueuedStreamChunks; }))
            << "wait: the servant's queue full while the stream is paused";
        sync(served.prx->getSizeAsync());
        QCoreApplication::processEvents();
        EXPECT_LE(chunksSeen - chunksAtPause, Strovex::FileTransferStream::maxChunksInFlight);
        EXPECT_LT(qint64(pending.size()), size);

        // The reader now takes a slice at a time and resumes below the bound.
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            const int n = std::min(pending.size(), 256 * 1024);
            consumed += pending.left(n);
            pending.remove(0, n);
            if (pending.size() <= bound)
                client->setStreamPaused(false);
        });
        reader.start(1);
        ASSERT_TRUE(waitFor([&] { return consumed.size() == size; })) << "wait: the whole file read";
        reader.stop();
        client->endStream();
        ASSERT_TRUE(waitFor([&] { return outcome.finishedCount() == 1; })) << "wait: the stream's end";
        EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join(", ").toStdString();
        EXPECT_LE(maxPending, bound + Strovex::FileTransferStream::maxChunksInFlight * chunk);
        EXPECT_EQ(sha256Of(path("capture.bin")), QCryptographicHash::hash(consumed, QCryptographicHash::Sha256).toHex());
    }
}

TEST_P(FileTransfer, StreamEndHandsOverChunksThatWereNeverAnnounced)
{
    // Three chunks queue up before anyone listens, so their dataReady pushes reach
    // nobody; the end of the stream must still deliver them.
    const qint64 size = 2 * Strovex::maxTransferChunkSize + 5000;
    ASSERT_TRUE(writeTestFile(path("capture.bin"), size, true, 13));
    Served served = harness->serve(path("capture.bin"), FileTransferI::CanStream);
    int queued = 0;
    QObject counting; // the servant outlives this frame in the adapter
    QObject::connect(served.servant.get(), &FileTransferI::dataReady, &counting, [&](qlonglong) { ++queued; });
    sync(served.prx->startTransferAsync(Strovex::FileTransferType::Stream));
    sync(served.prx->beginStreamAsync());
    ASSERT_TRUE(waitFor([&] { return queued == 3; }));

    Strovex::FileTransferStream stream(
        BaseQPrx<Strovex::ProxyFileTransfer, Strovex::FileTransferPrx>(served.prx, harness->clientAdapter));
    QByteArray received;
    int finished = 0;
    QObject::connect(&stream, &Strovex::FileTransferStream::availableStreamData, [&](QByteArray data) {
        received += data;
        stream.chunkTaken();
    });
    QObject::connect(&stream, &Strovex::FileTransferStream::streamFinished, [&] { ++finished; });
    stream.listen();
    // Subscriptions travel one-way: wait until the servant holds both.
    ASSERT_TRUE(waitFor([&] { return served.servant->subscriptionCount() == 2; }));
    sync(served.prx->finishTransferAsync(true));
    ASSERT_TRUE(waitFor([&] { return finished == 1; }));
    EXPECT_EQ(received, contentOf(path("capture.bin")));
}

TEST_P(FileTransfer, StreamReadChunkWithNothingQueuedAnswersEmpty)
{
    ASSERT_TRUE(writeTestFile(path("capture.bin"), 0, false));
    Served served = harness->serve(path("capture.bin"), FileTransferI::CanStream);
    sync(served.prx->startTransferAsync(Strovex::FileTransferType::Stream));
    sync(served.prx->beginStreamAsync());
    EXPECT_TRUE(sync(served.prx->readChunkAsync()).isEmpty());
    EXPECT_TRUE(sync(served.prx->readChunkAsync()).isEmpty());
    sync(served.prx->finishTransferAsync(true));
}

TEST_P(FileTransfer, AServantServesAgainAfterAnyKindOfTransferEnded)
{
    // A stream starts nothing in the servant's state machine, so its end found the
    // machine idle already; the next start used to be refused.
    ASSERT_TRUE(writeTestFile(path("f.bin"), 300000, true, 14));
    Served served = harness->serve(path("f.bin"), FileTransferI::CanStream);
    sync(served.prx->startTransferAsync(Strovex::FileTransferType::Stream));
    sync(served.prx->beginStreamAsync());
    sync(served.prx->finishTransferAsync(true));
    sync(served.prx->startTransferAsync(Strovex::FileTransferType::Stream));
    sync(served.prx->finishTransferAsync(false));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto client = makeClient(served);
        Outcome outcome(client.get());
        client->start(path("copy.bin"), false);
        ASSERT_TRUE(waitFor([&] { return outcome.finishedCount() == 1 || !outcome.failureList().isEmpty(); }));
        EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join(", ").toStdString();
        EXPECT_EQ(contentOf(path("copy.bin")), contentOf(path("f.bin")));
    }
    EXPECT_EQ(served.finished(), (QList<bool>{true, false, true, true}));
}

// --- Refusals

struct Refusal
{
    const char* name;
    FileTransferI::Capabilities capabilities;
    const char* file;      // relative to the test directory
    const char* operation; // "download", "upload", "stream", "beginStream", "remove"
    const char* message;
    bool confined = false; // serve with the test directory's "root" folder as root
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class FileTransferRefusal : public ::testing::TestWithParam<std::tuple<Route, Refusal>>
{};

TEST_P(FileTransferRefusal, AnswersTheMessageNamingTheFileOnly)
{
    const Route route = std::get<0>(GetParam());
    const Refusal& r = std::get<1>(GetParam());
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("root"));
    ASSERT_TRUE(writeTestFile(dir.filePath("root/present.bin"), 100, true));
    ASSERT_TRUE(writeTestFile(dir.filePath("secret.bin"), 100, true));
    ASSERT_TRUE(QFile::link(dir.filePath("secret.bin"), dir.filePath("root/link.bin")));
    Harness harness(route);
    QString error;
    ASSERT_TRUE(harness.start(&error)) << error.toStdString();
    Served served = harness.serve(dir.filePath(r.file), r.capabilities, 0,
                                  r.confined ? dir.filePath("root") : QString());
    const QString op = r.operation;
    try {
        if (op == "download") {
            sync(served.prx->startTransferAsync(Strovex::FileTransferType::Download));
        } else if (op == "upload") {
            sync(served.prx->startTransferAsync(Strovex::FileTransferType::Upload));
        } else if (op == "stream") {
            sync(served.prx->startTransferAsync(Strovex::FileTransferType::Stream));
        } else if (op == "beginStream") {
            sync(served.prx->startTransferAsync(Strovex::FileTransferType::Download));
            sync(served.prx->beginStreamAsync());
        } else if (op == "remove") {
            sync(served.prx->removeFileAsync());
        }
        FAIL() << "not refused";
    } catch (const Strovex::Error& e) {
        EXPECT_EQ(e.message, QString::fromUtf8(r.message));
    }
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("secret.bin")));
    EXPECT_EQ(QFileInfo(dir.filePath("secret.bin")).size(), 100);
}

const FileTransferI::Capabilities none;
const FileTransferI::Capabilities all = FileTransferI::CanUpload | FileTransferI::CanRemove | FileTransferI::CanStream;

INSTANTIATE_TEST_SUITE_P(
    Table, FileTransferRefusal,
    ::testing::Combine(
        ::testing::Values(Route::Direct, Route::Router),
        ::testing::Values(
            Refusal{"download_missing", none, "root/missing.bin", "download", "The file missing.bin does not exist"},
            Refusal{"stream_missing", all, "root/missing.bin", "stream", "The file missing.bin does not exist"},
            Refusal{"stream_without_right", FileTransferI::CanUpload | FileTransferI::CanRemove, "root/present.bin",
                    "stream", "The current FileTransfer instance cannot stream the file present.bin"},
            Refusal{"upload_without_right", FileTransferI::CanRemove | FileTransferI::CanStream, "root/present.bin",
                    "upload", "The current FileTransfer instance cannot upload the file present.bin"},
            Refusal{"upload_into_missing_folder", all, "root/none/new.bin", "upload",
                    "The file new.bin could not be opened"},
            Refusal{"remove_without_right", FileTransferI::CanStream, "root/present.bin", "remove",
                    "The current FileTransfer instance cannot remove the file present.bin"},
            Refusal{"remove_missing", FileTransferI::CanRemove, "root/missing.bin", "remove",
                    "The file missing.bin could not be removed"},
            Refusal{"begin_stream_after_download", all, "root/present.bin", "beginStream",
                    "The current FileTransfer instance cannot stream the file present.bin"},
            Refusal{"download_outside_root", all, "secret.bin", "download", "The file secret.bin does not exist", true},
            Refusal{"download_through_link_out_of_root", all, "root/link.bin", "download",
                    "The file link.bin does not exist", true},
            Refusal{"upload_through_dotdot", all, "root/../secret.bin", "upload",
                    "The file secret.bin could not be opened", true},
            Refusal{"remove_through_link_out_of_root", all, "root/link.bin", "remove",
                    "The file link.bin could not be removed", true})),
    [](const auto& info) {
        return routeName(::testing::TestParamInfo<Route>(std::get<0>(info.param), info.index)) + "_"
            + std::get<1>(info.param).name;
    });

TEST(FileTransferRefusalByClient, StartFailureBecomesTransferFailed)
{
    QTemporaryDir dir;
    Harness harness(Route::Direct);
    QString error;
    ASSERT_TRUE(harness.start(&error)) << error.toStdString();
    Served served = harness.serve(dir.filePath("missing.bin"));
    FileTransferClient client(served.prx, harness.clientAdapter);
    Outcome outcome(&client);
    // The start waits for nothing: its replies come through the event loop, after it returned.
    client.start(dir.filePath("local.bin"), false);
    EXPECT_TRUE(outcome.failureList().isEmpty()) << "the start waited for the servant";
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); })) << "wait: the start's failure";
    EXPECT_EQ(outcome.failureList(), QStringList{"The file missing.bin does not exist"});

    // A stream's start the same way.
    Served stream = harness.serve(dir.filePath("missing.bin"));
    FileTransferClient streamer(stream.prx, harness.clientAdapter);
    Outcome streamed(&streamer);
    EXPECT_TRUE(streamer.startStreamToSignals(false));
    EXPECT_TRUE(streamed.failureList().isEmpty()) << "the stream's start waited for the servant";
    ASSERT_TRUE(waitFor([&] { return streamed.ended(); })) << "wait: the stream start's failure";
    EXPECT_EQ(streamed.failureList(), QStringList{"The file missing.bin does not exist"});
}

// A servant that has gone (expired, or removed by the server): every entry point reports
// it as transferFailed, none lets Ice's exception out, and none waits: each tells it once
// its replies came, after it returned.
TEST(FileTransferRefusalByClient, AServantThatIsGoneFailsEachEntryPointWithTransferFailed)
{
    QTemporaryDir dir;
    Harness harness(Route::Direct);
    QString error;
    ASSERT_TRUE(harness.start(&error)) << error.toStdString();
    Served served = harness.serve(dir.filePath("missing.bin"));
    const auto gone = Ice::uncheckedCast<Strovex::FileTransferPrx>(
        served.prx->ice_identity(Ice::stringToIdentity("gone")));
    const struct
    {
        const char* what;
        std::function<void(FileTransferClient&)> run;
    } cases[] = {
        {"download", [&](FileTransferClient& c) { c.start(dir.filePath("down.bin"), false); }},
        {"upload", [&](FileTransferClient& c) { c.startUpload(dir.filePath("up.bin"), false); }},
        {"stream", [](FileTransferClient& c) { EXPECT_TRUE(c.startStreamToSignals(false)); }},
        {"compressed stream", [](FileTransferClient& c) { EXPECT_TRUE(c.startStreamToSignals(true)); }},
        {"stream end", [](FileTransferClient& c) { c.endStream(); }},
        {"removal", [](FileTransferClient& c) { c.startRemove(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileTransferClient client(gone, harness.clientAdapter);
        Outcome outcome(&client);
        EXPECT_NO_THROW(c.run(client));
        EXPECT_FALSE(outcome.ended()) << "it waited for the servant";
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); })) << "wait: the failure";
        ASSERT_EQ(outcome.failureList().size(), 1);
        EXPECT_TRUE(outcome.failureList().first().endsWith(
            QLatin1String(": The master no longer knows this object: it may have been deleted meanwhile.")))
            << outcome.failureList().first().toStdString();
    }
}

// --- Idle timer

TEST(FileTransferIdleTimer, FiresOnceWhenIdleRestartsOnActivityAndNeverWhenDisabled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeTestFile(dir.filePath("f.bin"), 10, true));
    Harness harness(Route::Direct);
    QString error;
    ASSERT_TRUE(harness.start(&error)) << error.toStdString();

    // A servant without a timeout lives through the whole test, beside the timed one:
    // a timer of its that fired late would still be seen at the end.
    Served quiet = harness.serve(dir.filePath("f.bin"), {}, 0);
    int quietTimeouts = 0;
    QObject::connect(quiet.servant.get(), &FileTransferI::timeout, [&] { ++quietTimeouts; });
    const int timeout = 1500;
    Served served = harness.serve(dir.filePath("f.bin"), {}, timeout);
    int timeouts = 0;
    QObject::connect(served.servant.get(), &FileTransferI::timeout, [&] { ++timeouts; });
    // Activity at a fraction of the timeout keeps it from firing.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 2 * timeout) {
        sync(served.prx->getSizeAsync());
        sync(quiet.prx->getSizeAsync());
        QTest::qWait(timeout / 6);
    }
    EXPECT_EQ(timeouts, 0);
    // Left alone it fires, and only once.
    ASSERT_TRUE(waitFor([&] { return timeouts == 1; }, 4 * timeout));
    QTest::qWait(2 * timeout);
    EXPECT_EQ(timeouts, 1);

    // A finished transfer stops the timer; the servant's next transfer starts it again.
    sync(served.prx->startTransferAsync(Strovex::FileTransferType::Download));
    sync(served.prx->finishTransferAsync(true));
    sync(served.prx->startTransferAsync(Strovex::FileTransferType::Download));
    sync(quiet.prx->startTransferAsync(Strovex::FileTransferType::Download));
    ASSERT_TRUE(waitFor([&] { return timeouts == 2; }, 4 * timeout));
    EXPECT_EQ(quietTimeouts, 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, FileTransfer, ::testing::Values(Route::Direct, Route::Router), routeName);
