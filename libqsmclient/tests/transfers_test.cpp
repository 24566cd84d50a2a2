// File transfers, packet captures and memory dumps of the client model on the live
// stand-in: what lands where, what an old file keeps, and who gets called back.

#include "libqsmclient/tests/jobstestsupport.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/jobs/capture.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/jobs/memorydump.h"

#include "common/helpers/qsm.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/captureProxies.h"
#include "common/slice/entities/memorydump.h"
#include "common/slice/entities/memorydumpProxies.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/services/types.h"
#include "rimefold/baseqprx.h"
#include "strovex/transfer/filetransferclient.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"
#include "testsupport/tshark.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

using namespace JobsTest;
using QsmClient::Capture;
using QsmClient::FileTransferClient;
using QsmClient::MemoryDump;
using StandinControl::FaultKind;

namespace {

// Takes what a capture or dump hands over.
class Taker : public QObject
{
    Q_OBJECT

public:
    // A null element means either that null was handed over or that the client has been deleted
    // since, so the tests check an element before they use it.
    QList<QPointer<FileTransferClient>> clients;
    int calls = 0;

public Q_SLOTS:
    // The tests name this slot as the string "take", so it is looked up through the meta-object.
    // Renaming it compiles and then calls nobody. A null client counts as a call too, which is how
    // a refusal is told from silence.
    void take(QsmClient::FileTransferClient* client)
    {
        ++calls;
        clients << QPointer<FileTransferClient>(client);
    }
};

// How one started transfer ended: "finished", "failed: <reason>" or "" (still running).
struct Outcome : QObject
{
    // Must be built before the transfer is started, or early signals are missed. The connections
    // have this object as their context, so they end with it and a transfer that lives longer does
    // not write into a dead Outcome.
    explicit Outcome(FileTransferClient* client)
    {
        connect(client, &FileTransferClient::transferFinished, this, [this] { ends << QStringLiteral("finished"); });
        connect(client, &FileTransferClient::transferFailed, this,
                [this](const QString& reason) { ends << QStringLiteral("failed: ") + reason; });
        connect(client, &FileTransferClient::transferProgression, this, [this](int p) { progress << p; });
        // Whether the size came first is judged at the moment it arrives: with no progress
        // recorded yet the flag becomes true, and after a first percentage it becomes false.
        connect(client, &FileTransferClient::fileSize, this, [this](const QString&, qlonglong size) {
            sizes << size;
            sizeBeforeProgress = progress.isEmpty();
        });
    }
    // Returns at the first end, good or bad. A later second end is still appended to the list, so
    // tests compare the whole list and not just its first element.
    bool wait()
    {
        return TestSupport::waitFor([this] { return !ends.isEmpty(); }, 20000);
    }

    QStringList ends;
    QList<int> progress;
    QList<qlonglong> sizes;
    bool sizeBeforeProgress = false;
};

// The hex digest of a file, or an empty array when it cannot be opened. Two unreadable files
// therefore compare equal, and a caller must also check that a digest is not empty.
QByteArray sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// A missing file and an empty one both read as an empty array, which is why the tests assert that
// the expected bytes are not empty before they compare with them.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write counts as a failure, not just a file that does not open.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Files whose name says they are a download's temporary file.
QStringList partialFiles(const QString& folder)
{
    // The names start with a dot, so without the Hidden filter the list would be empty whatever
    // the folder holds. System adds entries such as broken symlinks.
    return QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}

class TransfersTest : public CorvanelTest::ClientSuite<TransfersTest>
{
protected:
    void SetUp() override
    {
        ClientSuite::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so this one has to
        // look for it before it uses the live server.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(client.start(*live));
        domain = startedDomain(client);
        ASSERT_TRUE(domain) << "the stand-in serves no \"Small lab\" topology with a domain that starts";
        entityName = "entity-" + std::to_string(sync(domain->getIdAsync()));
    }

    // A dump of the domain, followed until it is written.
    std::unique_ptr<MemoryDump> finishedDump(const QString& name, int* idOut = nullptr)
    {
        // A negative id is the master's refusal to start a dump. It is recorded as a failure and
        // gives a null pointer, which callers assert on.
        const int id = sync(domain->startMemoryDumpAsync(name));
        EXPECT_GE(id, 0);
        if (id < 0)
            return nullptr;
        if (idOut)
            *idOut = id;
        // The dump gets no QObject parent because the unique_ptr owns it; a parent would be a
        // second owner.
        auto dump = std::make_unique<MemoryDump>(
            QsmClient::MemoryDumpHandle(sync(domain->getMemoryDumpByIdAsync(id)), client.session->adapter()), id,
            nullptr);
        // The poll refreshes first, so the flag is judged only after a read that succeeded. If the
        // wait gives up, the failure is recorded and the dump is returned all the same.
        EXPECT_TRUE(TestSupport::waitFor([&] { return dump->refresh() && !dump->isRunning(); }));
        return dump;
    }

    std::string dumpName(int id) const
    {
        return "memorydump-" + std::to_string(sync(domain->getIdAsync())) + "-" + std::to_string(id);
    }
    // Captures follow the same pattern: capture 3 of domain 12 is "capture-12-3". Faults and
    // pushed signals are addressed to this name.
    std::string captureName(int id) const
    {
        return "capture-" + std::to_string(sync(domain->getIdAsync())) + "-" + std::to_string(id);
    }

    // The stand-in's own file of a dump.
    QString standinDumpFile(const QString& fileName) const
    {
        return QFileInfo(live->server().databasePath()).absolutePath() + QStringLiteral("/standin/dumps/") + fileName;
    }

    // A fresh transfer of a finished dump, wrapped under `remoteName`.
    FileTransferClient* wrappedTransfer(int dumpId, const QString& remoteName, QObject* parent)
    {
        // Goes round MemoryDump::download() so that a test can choose the remote name freely. The
        // framework transfer is created without a parent and handed to the wrapper, which belongs
        // to the given parent.
        const auto dump = sync(domain->getMemoryDumpByIdAsync(dumpId));
        auto* framework = new Strovex::FileTransferClient(sync(dump->downloadAsync()), client.session->adapter(),
                                                          nullptr);
        return new FileTransferClient(framework, remoteName, parent);
    }

    // The constructor reads the description from the master, so this throws when that call fails.
    std::unique_ptr<Capture> capture(int id)
    {
        return std::make_unique<Capture>(
            QsmClient::CaptureHandle(sync(domain->getCaptureByIdAsync(id)), client.session->adapter()), id, nullptr);
    }

    // Declared before the domain proxy and so destroyed after it. The handles built in the tests
    // use this session's adapter, and as locals of the test body they are gone before the fixture
    // is.
    LoadedSession client;
    std::shared_ptr<Qsm::DomainPrx> domain;
    std::string entityName;
};

// Takes one dump through three downloads: a complete one, one refused because its file exists, and
// one started twice. They share the taker, so the n-th download is recognised by the call count
// passing n - 1.
TEST_F(TransfersTest, AMemoryDumpFinishesAndItsDownloadMatchesTheMastersFile)
{
    const int id = sync(domain->startMemoryDumpAsync(QStringLiteral("before-crash")));
    ASSERT_GE(id, 0);
    MemoryDump dump(QsmClient::MemoryDumpHandle(sync(domain->getMemoryDumpByIdAsync(id)), client.session->adapter()),
                    id, nullptr);
    EXPECT_EQ(dump.getId(), id);
    EXPECT_TRUE(dump.isRunning());
    // A size of -1 marks a dump that is still being written; the real size comes with a refresh
    // after it has finished.
    EXPECT_EQ(dump.dumpInfos().size, -1);
    ASSERT_TRUE(TestSupport::waitFor([&] { return dump.refresh() && !dump.isRunning(); }));
    const Qsm::MemoryDumpInfo info = dump.dumpInfos();
    EXPECT_EQ(info.name, QStringLiteral("before-crash"));
    EXPECT_GT(info.size, 0);

    QTemporaryDir chosen;
    const QString local = dump.localFilePath(chosen.path());
    EXPECT_EQ(local, chosen.path() + QLatin1Char('/') + info.fileName);
    Taker taker;
    dump.download(local, &taker, "take");
    ASSERT_TRUE(TestSupport::waitFor([&] { return taker.calls > 0; }));
    ASSERT_TRUE(taker.clients.value(0));
    FileTransferClient* first = taker.clients.first();
    EXPECT_EQ(first->parent(), &dump);
    // The path chosen for the dump is also the transfer's remote name and, being absolute, is used
    // as it stands. The bare and relative names in the next test land in the private folder
    // instead.
    EXPECT_EQ(first->remoteFileName(), local);
    EXPECT_EQ(first->localFileAbsolutePath(), local);
    ASSERT_TRUE(first->canDownload());
    Outcome done(first);
    ASSERT_TRUE(first->startDownload(false));
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.ends, QStringList{QStringLiteral("finished")});
    EXPECT_EQ(done.sizes, QList<qlonglong>{info.size});
    EXPECT_TRUE(done.sizeBeforeProgress);
    EXPECT_EQ(sha256(local), sha256(standinDumpFile(info.fileName)));
    // The comparison above would also hold if neither file could be read, since both digests would
    // be empty. This rules that out.
    EXPECT_FALSE(sha256(local).isEmpty());
    EXPECT_TRUE(partialFiles(chosen.path()).isEmpty());

    // A second download to the same file is refused unless told to overwrite.
    dump.download(local, &taker, "take");
    ASSERT_TRUE(TestSupport::waitFor([&] { return taker.calls > 1; }));
    ASSERT_TRUE(taker.clients.value(1));
    FileTransferClient* second = taker.clients[1];
    EXPECT_TRUE(second->localFileExists());
    Outcome refused(second);
    // Starts after the first download, so the warnings searched below come from the second and
    // third.
    MessageCapture messages;
    EXPECT_FALSE(second->startDownload(false));
    EXPECT_TRUE(messages.texts(QtWarningMsg)
                    .contains(QStringLiteral("File download aborted. File %1 already exists.").arg(local)))
        << messages.texts(QtWarningMsg).join(QLatin1Char('\n')).toStdString();
    // The refusal is told by the return value and a warning, without a failure signal, and the
    // file from the first download stays as it was.
    EXPECT_TRUE(refused.ends.isEmpty());
    EXPECT_EQ(sha256(local), sha256(standinDumpFile(info.fileName)));

    // A second start on a running download is refused by its answer alone: a failure
    // signal would make receivers that delete on failure end the healthy download.
    const QString again = chosen.filePath(QStringLiteral("again"));
    dump.download(again, &taker, "take");
    ASSERT_TRUE(TestSupport::waitFor([&] { return taker.calls > 2; }));
    ASSERT_TRUE(taker.clients.value(2));
    FileTransferClient* third = taker.clients[2];
    Outcome twice(third);
    ASSERT_TRUE(third->startDownload(true));
    EXPECT_FALSE(third->startDownload(true));
    EXPECT_TRUE(messages.texts(QtWarningMsg)
                    .contains(QStringLiteral("File %1 is already being downloaded").arg(third->remoteFileName())))
        << messages.texts(QtWarningMsg).join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(TestSupport::waitFor([&] { return !twice.ends.isEmpty(); })) << "waiting for the download's end";
    // Anything still queued for this client is delivered within a round trip.
    ASSERT_TRUE(dump.refresh());
    // Had the second start got through, the end, the final 100 and the size would each have been
    // reported twice. Exact counts catch that where a check for mere presence would not.
    EXPECT_EQ(twice.ends, QStringList{QStringLiteral("finished")});
    EXPECT_EQ(twice.progress.count(100), 1);
    EXPECT_EQ(twice.sizes.size(), 1);
    EXPECT_EQ(sha256(again), sha256(local));

    dump.remove();
    EXPECT_TRUE(TestSupport::waitFor([&] { return !QFile::exists(standinDumpFile(info.fileName)); }));
}

// Where a download may land, whatever the master names it and whatever was planted.
TEST_F(TransfersTest, DownloadsLandOnlyInTheUsersPrivateFolderAndKeepTheOldFileOnFailure)
{
    // One finished dump serves all rows. Each row wraps a fresh transfer of it under its own
    // remote name, plants an obstacle, runs the download, and then checks the landed file and that
    // nothing outside was touched.
    int dumpId = -1;
    const auto dump = finishedDump(QStringLiteral("paths"), &dumpId);
    ASSERT_TRUE(dump);
    const QByteArray expected = contents(standinDumpFile(dump->dumpInfos().fileName));
    ASSERT_FALSE(expected.isEmpty());
    const QString folder = QsmClient::temporaryDir();
    EXPECT_TRUE(folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
    EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));

    // What used to be the shared folder, with symlinks planted in it.
    QTemporaryDir shared;
    // Kept so that it can be put back at the end. A null array means the variable was not set, and
    // it is then unset again rather than set to nothing.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", shared.path().toLocal8Bit());
    QTemporaryDir elsewhere;
    // The file that the planted links point to. A download that followed one would overwrite its
    // content, which is compared after each row.
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(writeFile(victim, "precious"));

    struct Row
    {
        const char* name;
        QString remote;
        QString local; // expected local path ("" : none usable)
        bool overwrite;
        // Runs after the transfer has been built and its paths checked, but before the start, so
        // the obstacle appears between the choice of the path and its use.
        std::function<void()> setUp;
        bool succeeds;
        QByteArray kept; // content the local file keeps on failure
    };
    // The order matters: the last row removes the whole transfer folder and puts a symlink in its
    // place, so a row after it would no longer find a private folder.
    const std::vector<Row> rows = {
        {"remote ../x lands as x",
         QStringLiteral("../x"),
         folder + QStringLiteral("x"),
         false,
         [&] {
             // The link sits where a download into the temporary folder would land. The transfer
             // has to ignore it and write x into the private folder, where no file of that name
             // may exist, as this row does not overwrite.
             QDir(shared.path()).mkpath(QStringLiteral("corvanel"));
             QFile::link(victim, shared.path() + QStringLiteral("/corvanel/x"));
         },
         true,
         {}},
        {"a symlink planted at the target is replaced, not followed",
         QStringLiteral("y"),
         folder + QStringLiteral("y"),
         true,
         [&] { QFile::link(victim, folder + QStringLiteral("y")); },
         true,
         {}},
        {"a failed overwrite keeps the old file", QStringLiteral("z"), folder + QStringLiteral("z"), true,
         [&] {
             // The old file has to be in place before the chunk reads start to fail. It must then
             // survive with "old content", so a download may not truncate its target before the
             // new bytes are complete.
             writeFile(folder + QStringLiteral("z"), "old content");
             live->addFault("", "readChunk", FaultKind::Fail, -1);
         },
         false, "old content"},
        {"a remote name with nothing usable", QStringLiteral(".."), QString(), true, [] {}, false, {}},
        {"a transfer folder replaced by a symlink",
         QStringLiteral("w"),
         folder + QStringLiteral("w"),
         true,
         [&] {
             // The folder itself becomes a link to the victim's directory. A download that went
             // through it would put a new file beside the victim, which the listing below would
             // show.
             QDir(folder).removeRecursively();
             QFile::link(elsewhere.path(), QDir::cleanPath(folder));
         },
         false,
         {}},
    };
    // The folder exists, private, before the first download.
    QObject parent;
    ASSERT_TRUE(wrappedTransfer(dumpId, QStringLiteral("first"), &parent)->canDownload());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileTransferClient* transfer = wrappedTransfer(dumpId, row.remote, &parent);
        EXPECT_EQ(transfer->remoteFileName(), row.remote);
        EXPECT_EQ(transfer->localFileAbsolutePath(), row.local);
        row.setUp();
        Outcome outcome(transfer);
        // The answer is ignored because both kinds of row are judged by the signals: even the row
        // without a usable local path has to report a failure, or the wait below runs out.
        transfer->startDownload(row.overwrite);
        ASSERT_TRUE(outcome.wait());
        live->resetFaults();
        EXPECT_EQ(contents(victim), QByteArray("precious"));
        // The victim's content alone would not reveal a stray file, so the directory is listed
        // too, hidden files included, and must hold the victim and nothing else.
        EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                    == QStringList{QStringLiteral("victim")});
        if (row.succeeds) {
            EXPECT_EQ(outcome.ends, QStringList{QStringLiteral("finished")});
            const QFileInfo landed(row.local);
            // Reading the file follows links, so equal bytes would not prove that the link was
            // replaced. The type of the landed file is checked separately.
            EXPECT_FALSE(landed.isSymLink());
            EXPECT_EQ(contents(row.local), expected);
        } else {
            ASSERT_EQ(outcome.ends.size(), 1);
            EXPECT_TRUE(outcome.ends.first().startsWith(QStringLiteral("failed: ")))
                << outcome.ends.first().toStdString();
            if (!row.kept.isEmpty()) {
                EXPECT_EQ(contents(row.local), row.kept);
            }
        }
        // Left out for the row that turned the folder into a link, where the permissions and the
        // listing would be those of the link's target.
        if (!QFileInfo(QDir::cleanPath(folder)).isSymLink()) {
            // The mask covers Qt's read, write and execute bits for group and others. Mode 0700
            // has none of them and gives 0; mode 0750 gives 0x0050 and fails.
            EXPECT_EQ(QFileInfo(QDir::cleanPath(folder)).permissions() & 0x0077, 0) << "folder not private";
            EXPECT_TRUE(partialFiles(folder).isEmpty()) << partialFiles(folder).join(QLatin1Char(' ')).toStdString();
        }
        delete transfer;
    }
    // After the last row this path is a symlink, and removing it takes away the link and not the
    // directory behind it. cleanPath() drops the trailing slash, so that the path names the link
    // itself.
    QFile::remove(QDir::cleanPath(folder));
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

// Whoever asked for a file hears back exactly once, or never when it is gone.
TEST_F(TransfersTest, AReceiverHearsBackOnceWithAClientOrNullAndAGoneOneGetsNothing)
{
    // The rows go through the answers a download request can get: a failure, no transfer, an
    // answer after the receiver has died, and a good one. The part after them lets the dump itself
    // die before its answer.
    int dumpId = -1;
    auto dump = finishedDump(QStringLiteral("guards"), &dumpId);
    ASSERT_TRUE(dump);
    const std::string name = dumpName(dumpId);
    QTemporaryDir chosen;
    const QString local = chosen.filePath(QStringLiteral("guarded"));

    struct Row
    {
        const char* name;
        FaultKind fault;
        int delayMs;
        bool receiverGone;
        bool clientExpected;
    };
    const Row rows[] = {
        {"the download call fails", FaultKind::Fail, 0, false, false},
        {"the master hands out no transfer", FaultKind::Null, 0, false, false},
        {"the receiver is deleted before the answer", FaultKind::Delay, 300, true, false},
        {"an answer in time", FaultKind::Delay, 0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last row has a delay of 0 ms, which plants no fault at all, so its request is
        // answered normally.
        if (row.fault != FaultKind::Delay || row.delayMs > 0)
            live->addFault(name, "download", row.fault, 1, row.delayMs);
        auto taker = std::make_unique<Taker>();
        MessageCapture messages;
        // Taken before the request, so that the wait below finds this row's call in the log and
        // not one from an earlier row.
        const long long seq = live->lastSeq();
        dump->download(local, taker.get(), "take");
        if (row.receiverGone) {
            ASSERT_TRUE(waitLogged(*live, seq, name, "download"));
            taker.reset();
            // This message proves that the answer has arrived. Without it, finding no client below
            // could simply mean that the answer was still on its way.
            EXPECT_TRUE(TestSupport::waitFor([&] {
                return messages.texts(QtDebugMsg)
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("the receiver is gone"));
            }));
            EXPECT_TRUE(dump->findChildren<FileTransferClient*>().isEmpty());
        } else {
            ASSERT_TRUE(TestSupport::waitFor([&] { return taker->calls > 0; }));
            EXPECT_EQ(taker->calls, 1);
            EXPECT_EQ(bool(taker->clients.value(0)), row.clientExpected);
            if (row.clientExpected) {
                EXPECT_EQ(taker->clients.first()->parent(), dump.get());
            }
        }
        live->resetFaults();
        // The clients are children of the dump and would pile up over the rows. Clearing them lets
        // the check for no children speak for its own row.
        qDeleteAll(dump->findChildren<FileTransferClient*>());
    }

    // A dump gone before the answer calls nobody; a later answer proves the first came.
    live->addFault(name, "download", FaultKind::Delay, 1, 300);
    Taker early;
    const long long seq = live->lastSeq();
    dump->download(local, &early, "take");
    ASSERT_TRUE(waitLogged(*live, seq, name, "download"));
    dump.reset();
    // Planted after the first call has been logged, so it applies to the request made through the
    // second dump object.
    live->addFault(name, "download", FaultKind::Delay, 1, 900);
    MemoryDump again(
        QsmClient::MemoryDumpHandle(sync(domain->getMemoryDumpByIdAsync(dumpId)), client.session->adapter()), dumpId,
        nullptr);
    Taker late;
    again.download(local, &late, "take");
    ASSERT_TRUE(TestSupport::waitFor([&] { return late.calls > 0; }));
    EXPECT_EQ(early.calls, 0);
}

TEST_F(TransfersTest, ACaptureFollowsItsPushesAndItsDownloadIsReadByTshark)
{
    const Strovex::IntList plugs = sync(domain->getAvailablePlugsForCaptureAsync());
    ASSERT_FALSE(plugs.isEmpty());
    // The limit of 9 packets lets the capture end by itself, so the test can wait for an exact
    // count and later compare it with what tshark reads.
    const int id = sync(
        domain->startCaptureAsync(Qsm::CaptureJobOptions{9, 0, QStringLiteral("udp or icmp"), {plugs.first()}}));
    ASSERT_GE(id, 0);
    const auto cap = capture(id);
    EXPECT_EQ(cap->getId(), id);
    EXPECT_TRUE(cap->isRunning());
    EXPECT_EQ(cap->getInterface(), plugs.first());
    EXPECT_EQ(cap->getPacketLimit(), 9);
    EXPECT_EQ(cap->getFilters(), QStringLiteral("udp or icmp"));
    EXPECT_GT(cap->getStartDateTime(), 0);

    // Every push is cached before it is told, one signal per push.
    QList<QPair<int, int>> told; // (pushed packets, cached packets) at each signal
    // The slot notes the pushed count and the getter's answer at the same moment. A push of 5 must
    // be noted as (5, 5); a pair such as (5, 4) would mean that the signal ran before the cache
    // was updated.
    QObject::connect(cap.get(), &Capture::pcapInfoChanged, cap.get(), [&](const Qsm::PcapInfo& infos) {
        told << qMakePair(int(infos.packetNumber), cap->getPacketNumber());
    });
    ASSERT_TRUE(TestSupport::waitFor([&] { return cap->getPacketNumber() == 9; }));
    for (const auto& pair : told)
        EXPECT_EQ(pair.first, pair.second);
    EXPECT_TRUE(cap->isRunning()) << "pushes never change the running flag";

    // A push of chosen figures, after the capture has ended.
    Qsm::PcapInfo chosen = cap->infos();
    chosen.packetNumber = 1234;
    chosen.size = 99999;
    told.clear();
    // The argument is wrapped under the type's registered name. If that name were not registered,
    // the lookup would give no type and the variant would be invalid.
    live->control()->pushSignal(captureName(id), "pcapInfoChanged",
                                signalArgs({QVariant(QMetaType::type("::Qsm::PcapInfo"), &chosen)}));
    ASSERT_TRUE(TestSupport::waitFor([&] { return !told.isEmpty(); }));
    EXPECT_EQ(cap->getPacketNumber(), 1234);
    EXPECT_EQ(cap->getSize(), 99999);
    EXPECT_TRUE(cap->isRunning());

    // A refresh reads the running flag and replaces the whole description.
    int refreshed = 0;
    cap->refresh([&] { ++refreshed; });
    ASSERT_TRUE(TestSupport::waitFor([&] { return refreshed > 0; }));
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(cap->isRunning());
    // The packet count is back from the pushed 1234 to the real 9, which shows that the refresh
    // took the master's description over the cached one.
    EXPECT_EQ(cap->getPacketNumber(), 9);
    // Still the one signal from the push: a refresh reports through its callback and does not emit
    // pcapInfoChanged.
    EXPECT_EQ(told.size(), 1);

    Taker taker;
    cap->download(&taker, false, "take");
    ASSERT_TRUE(TestSupport::waitFor([&] { return taker.calls > 0; }));
    ASSERT_TRUE(taker.clients.value(0));
    FileTransferClient* transfer = taker.clients.first();
    EXPECT_EQ(transfer->parent(), cap.get());
    // Unlike a dump, a capture is not given a local path. The file name of its path on the master
    // becomes the remote name, and the file lands under that name in the private folder.
    EXPECT_EQ(transfer->remoteFileName(), QFileInfo(cap->getPath()).fileName());
    EXPECT_EQ(transfer->localFileAbsolutePath(), QsmClient::temporaryDir() + transfer->remoteFileName());
    ASSERT_TRUE(transfer->canDownload());
    Outcome done(transfer);
    ASSERT_TRUE(transfer->startDownload(true));
    ASSERT_TRUE(done.wait());
    ASSERT_EQ(done.ends, QStringList{QStringLiteral("finished")});
    // On an empty list the index is -1, for which value() gives 0, so a download without any
    // progress fails this check instead of reading outside the list.
    EXPECT_EQ(done.progress.value(done.progress.size() - 1), 100);
    const QByteArray data = contents(transfer->localFileAbsolutePath());
    EXPECT_EQ(data.size(), cap->getSize());
    // Comes after the checks of size and progress, so those are made whether or not tshark is
    // installed.
    CORVANEL_REQUIRE_TOOL(TestSupport::tshark().isEmpty(),
                          "tshark is not installed (scripts/install-deps installs it): the capture was not read back");
    QString output;
    EXPECT_EQ(TestSupport::tsharkCount(data, &output), cap->getPacketNumber()) << output.toStdString();
}

// Runs the same live stream twice. The first pass stops the capture and expects the stream to
// finish with all its bytes; the second makes the chunk reads fail and expects a failure.
TEST_F(TransfersTest, ALiveStreamIsReadChunkByChunkAndAKilledStreamFails)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed mid-way" : "to its end");
        const Strovex::IntList plugs = sync(domain->getAvailablePlugsForCaptureAsync());
        ASSERT_FALSE(plugs.isEmpty());
        // With a packet limit of 0, where the test before gave 9, the end is left to this test,
        // which stops the capture itself.
        const int id = sync(domain->startCaptureAsync(Qsm::CaptureJobOptions{0, 0, QString(), {plugs.first()}}));
        ASSERT_GE(id, 0);
        const auto cap = capture(id);
        Taker taker;
        cap->download(&taker, true, "take");
        ASSERT_TRUE(TestSupport::waitFor([&] { return taker.calls > 0; }));
        ASSERT_TRUE(taker.clients.value(0));
        FileTransferClient* stream = taker.clients.first();
        QByteArray streamed;
        int chunks = 0;
        QObject::connect(stream, &FileTransferClient::availableStreamData, stream, [&](const QByteArray& chunk) {
            streamed += chunk;
            ++chunks;
        });
        Outcome outcome(stream);
        ASSERT_TRUE(stream->startStreamToSignals());
        // Waits for at least two chunks and more than 224 bytes, so the stop or the fault hits a
        // stream that is already delivering data.
        ASSERT_TRUE(TestSupport::waitFor([&] { return chunks >= 2 && streamed.size() > 24 + 200; }));
        if (killed)
            live->addFault("", "readChunk", FaultKind::Fail, -1);
        else
            cap->stop();
        ASSERT_TRUE(outcome.wait());
        ASSERT_EQ(outcome.ends.size(), 1);
        live->resetFaults();
        stream->endStream();
        if (killed) {
            EXPECT_TRUE(outcome.ends.first().startsWith(QStringLiteral("failed: ")))
                << outcome.ends.first().toStdString();
            // In this pass the chunk reads failed but nothing has stopped the capture itself, so
            // it is stopped here.
            cap->stop();
            continue;
        }
        EXPECT_EQ(outcome.ends.first(), QStringLiteral("finished"));
        int refreshed = 0;
        // The total size and packet count are read again after the stop, since the streamed bytes
        // have to match the finished capture.
        cap->refresh([&] { ++refreshed; });
        ASSERT_TRUE(TestSupport::waitFor([&] { return refreshed > 0; }));
        EXPECT_EQ(streamed.size(), cap->getSize());
        CORVANEL_REQUIRE_TOOL(
            TestSupport::tshark().isEmpty(),
            "tshark is not installed (scripts/install-deps installs it): the stream was not read back");
        QString output;
        EXPECT_EQ(TestSupport::tsharkCount(streamed, &output), cap->getPacketNumber()) << output.toStdString();
        // Without this, a stream with no packets would pass the comparison above as 0 against 0.
        EXPECT_GT(cap->getPacketNumber(), 0);
    }
}

// Remote calls of captures and dumps that fail are logged; whoever waits is called back.
TEST_F(TransfersTest, FailedCaptureAndDumpCallsAreLoggedAndStillCallBack)
{
    const Strovex::IntList plugs = sync(domain->getAvailablePlugsForCaptureAsync());
    ASSERT_FALSE(plugs.isEmpty());
    // Started without a packet limit so that it is still running in all the rows, where the
    // running flag has to stay as it was.
    const int id = sync(domain->startCaptureAsync(Qsm::CaptureJobOptions{0, 0, QString(), {plugs.first()}}));
    ASSERT_GE(id, 0);
    const auto cap = capture(id);
    ASSERT_TRUE(cap->isRunning());
    int dumpId = -1;
    const auto dump = finishedDump(QStringLiteral("failures"), &dumpId);
    ASSERT_TRUE(dump);

    struct Row
    {
        const char* name;
        std::string object;
        std::string operation;
        // The stop and remove rows ignore the argument, as those calls take no callback. The
        // dump's refresh answers by its return value, so its row calls the argument itself.
        std::function<void(std::function<void()>)> act; // calls its argument when it is done
        QString logged;
    };
    // The two refresh rows fail at different calls, the running flag and the description, and must
    // both log the same text and call back. The removals are made to fail as well, so the capture
    // and the dump are still there for the rows after them.
    const std::vector<Row> rows = {
        {"refresh: running flag", captureName(id), "isRunning", [&](auto done) { cap->refresh(done); },
         QStringLiteral("Reading the capture %1: ").arg(id)},
        {"refresh: description", captureName(id), "getPcapInfo", [&](auto done) { cap->refresh(done); },
         QStringLiteral("Reading the capture %1: ").arg(id)},
        {"capture stop", captureName(id), "stop", [&](auto) { cap->stop(); },
         QStringLiteral("Stopping the capture %1: ").arg(id)},
        {"capture remove", captureName(id), "remove", [&](auto) { cap->remove(); },
         QStringLiteral("Deleting the capture %1: ").arg(id)},
        {"dump remove", dumpName(dumpId), "remove", [&](auto) { dump->remove(); },
         QStringLiteral("Deleting the memory dump %1: ").arg(dumpId)},
        {"dump refresh", dumpName(dumpId), "getDumpInfo",
         [&](auto done) {
             EXPECT_FALSE(dump->refresh());
             done();
         },
         QStringLiteral("Reading the memory dump %1: ").arg(dumpId)},
    };
    // The running capture's description also moves by the master's pushes meanwhile: a
    // failed call leaves it as the last push left it.
    std::optional<Qsm::PcapInfo> pushed;
    QObject::connect(cap.get(), &Capture::pcapInfoChanged, cap.get(),
                     [&](const Qsm::PcapInfo& infos) { pushed = infos; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that a push from an earlier row is not taken for one that
        // arrived during this one.
        pushed.reset();
        const Qsm::PcapInfo before = cap->infos();
        const bool runningBefore = cap->isRunning();
        const Qsm::MemoryDumpInfo dumpBefore = dump->dumpInfos();
        live->addFault(row.object, row.operation, FaultKind::Fail, 1);
        MessageCapture messages;
        int called = 0;
        row.act([&] { ++called; });
        EXPECT_TRUE(TestSupport::waitFor([&] {
            // Looks for the beginning of the message only, such as "Stopping the capture 4: ",
            // because the reason for the failure follows the colon.
            return messages.texts(QtCriticalMsg).join(QLatin1Char('\n')).contains(row.logged);
        })) << messages.texts(QtCriticalMsg).join(QLatin1Char('\n')).toStdString();
        // The names are compared as std::string, since == on two character pointers would compare
        // addresses. These three rows are the ones whose action calls back.
        if (row.name == std::string("refresh: running flag") || row.name == std::string("refresh: description")
            || row.name == std::string("dump refresh")) {
            EXPECT_TRUE(TestSupport::waitFor([&] { return called > 0; }));
            EXPECT_EQ(called, 1);
        }
        // With 5 packets before the call and a push of 7 during it, 7 is expected; without a push
        // it is still 5. The failed call itself may change neither.
        EXPECT_EQ(cap->infos(), pushed.value_or(before));
        EXPECT_EQ(cap->isRunning(), runningBefore);
        EXPECT_EQ(dump->dumpInfos(), dumpBefore);
        live->resetFaults();
    }
    // Refused, the capture and the dump are still there.
    EXPECT_TRUE(sync(domain->getCapturesAsync()).contains(id));
    EXPECT_TRUE(sync(domain->getMemoryDumpsAsync()).contains(dumpId));

    // A description that cannot be read leaves the constructor as its exception.
    live->addFault(captureName(id), "getPcapInfo", FaultKind::Fail, 1);
    EXPECT_ANY_THROW(capture(id));
    cap->stop();
}

// A machine entry's disk reaches the receiver as a transfer that has not started, to the
// path the caller chose (or the private transfer folder), and completes to the master's
// bytes; a refusal is logged and reaches the receiver as no transfer.
TEST_F(TransfersTest, ADiskDownloadHandsOverAnUnstartedTransferThatCompletes)
{
    QsmClient::EntityEntryCatalog* catalog = client.session->entityEntryCatalog();
    ASSERT_TRUE(catalog);
    QsmClient::EntityEntry* machine = nullptr;
    Qsm::Disk disk;
    // The loop does not stop at a match, so the last machine entry that has disks is used, with
    // its first disk. The cast leaves out entries of other kinds.
    for (QsmClient::EntityEntry* entry : catalog->getEntities()) {
        const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entry->entityEntry());
        if (domain && !domain->disks.isEmpty()) {
            machine = entry;
            disk = domain->disks.first();
        }
    }
    ASSERT_TRUE(machine) << "the seed holds no machine entry with a disk";
    const QString standinFile = QFileInfo(live->server().databasePath()).absolutePath()
        + QStringLiteral("/standin/disks/") + QFileInfo(disk.source).fileName();
    const QByteArray expected = contents(standinFile);
    ASSERT_FALSE(expected.isEmpty()) << standinFile.toStdString();

    QTemporaryDir chosen;
    for (const QString& local : {chosen.filePath(QStringLiteral("disk.img")), QString()}) {
        SCOPED_TRACE(local.isEmpty() ? "private folder" : "chosen path");
        Taker taker;
        // Marks the log before the request, so that the search for reads below covers all that the
        // download call set off.
        const long long seq = live->lastSeq();
        catalog->downloadDisk(machine->getID(), disk, local, &taker, "take");
        ASSERT_TRUE(TestSupport::waitFor([&] { return taker.calls == 1; }));
        FileTransferClient* transfer = taker.clients.value(0);
        ASSERT_TRUE(transfer);
        // The catalog is the parent and outlives the loop, so each pass deletes its transfer
        // itself.
        EXPECT_EQ(transfer->parent(), catalog);
        if (!local.isEmpty()) {
            EXPECT_EQ(transfer->localFileAbsolutePath(), local);
        } else {
            EXPECT_TRUE(transfer->localFileAbsolutePath().startsWith(QsmClient::temporaryDir()))
                << transfer->localFileAbsolutePath().toStdString();
        }
        // Nothing was read yet: the receiver starts it.
        for (const auto& call : live->calls(seq))
            EXPECT_NE(call.operation, "read") << call.objectName;
        Outcome outcome(transfer);
        ASSERT_TRUE(transfer->startDownload(true));
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.ends, QStringList{QStringLiteral("finished")});
        EXPECT_EQ(contents(transfer->localFileAbsolutePath()), expected);
        // The path is asked of the transfer, so the file has to be removed before the transfer is
        // deleted.
        QFile::remove(transfer->localFileAbsolutePath());
        delete transfer;
    }

    // Refused: the critical line, then no transfer for the receiver.
    Taker taker;
    MessageCapture messages;
    // A copy that differs only in its target, which no disk of the entry has. The master's answer
    // quotes that target as the disk it did not find.
    Qsm::Disk missing = disk;
    missing.target = QStringLiteral("no-such-disk");
    catalog->downloadDisk(machine->getID(), missing, chosen.filePath(QStringLiteral("none")), &taker, "take");
    ASSERT_TRUE(TestSupport::waitFor([&] { return taker.calls == 1; }));
    EXPECT_FALSE(taker.clients.value(0));
    // The list is searched for the whole message, not a part of it, so the quotes at both ends
    // have to be there too; QDebug puts them round a string it prints.
    EXPECT_TRUE(
        messages.texts(QtCriticalMsg)
            .contains(QStringLiteral("\"Disk download failed with qsm error No disk 'no-such-disk' in entry %1.\"")
                          .arg(machine->getID())))
        << messages.texts(QtCriticalMsg).join('\n').toStdString();
}

} // namespace

#include "transfers_test.moc"
