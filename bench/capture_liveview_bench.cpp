// The capture dialog's live view over the live stand-in behind the real router: a finished
// capture grown to 256 MiB of valid packets streamed through the dialog into the program
// it starts as Wireshark, here a script on PATH. A fast consumer (tshark -i - -w) gives the
// throughput from the request to the stream's client released, beside the same consumer
// reading the same file from disk (the reference: what the consumer alone allows). A
// consumer reading 1 MiB/s gives the client's peak resident memory while the stream waits
// for it. Goals: at least 50 MB/s into the fast consumer; resident growth under 32 MiB
// with the slow one.
// Usage: capture_liveview_bench [fast MiB (256)] [slow MiB (32)]
#include "bench/campusclient.h"
#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "gui/shared/widgets/capturejobdialog/capturejobdialog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/jobs/capture.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/topology/topology.h"
#include "testsupport/tshark.h"

#include "common/slice/entities/capturejoboptions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtPlugin>

#include <cstdio>
#include <cstring>

namespace {

using CampusBench::runUntil;

// For conditions on files, which no event announces: a timer wakes the loop to look.
bool runUntilSeen(const std::function<bool()>& done, int timeoutMs)
{
    QTimer look;
    look.start(2);
    return runUntil(done, timeoutMs);
}

// This process's resident memory now and at its peak since the last reset, in KiB.
long long statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s*(\\d+) kB").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Starts the peak (VmHWM) again from the current resident size.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Appends packets of 1514 bytes (classic pcap records, this machine's byte order as the
// stand-in writes them) until the file holds `bytes`; the packets appended.
int growCapture(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return -1;
    constexpr quint32 length = 1514;
    QByteArray record(16 + int(length), Qt::Uninitialized);
    int packets = 0;
    for (qint64 size = file.size(); size + record.size() <= bytes; size += record.size(), ++packets) {
        const quint32 header[4] = {quint32(1700000000 + packets / 1000), quint32(packets % 1000) * 1000, length, length};
        std::memcpy(record.data(), header, sizeof header);
        for (quint32 i = 0; i < length; ++i)
            record[16 + int(i)] = char((i * 131u + quint32(packets)) ^ (i >> 3));
        if (file.write(record) != record.size())
            return -1;
    }
    return packets;
}

void writeScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct Lab
{
    QPointer<QsmClient::Topology> topology;
    QPointer<QsmClient::GenericEntity> pc;
};

bool openLab(Lab* lab)
{
    QUuid uuid;
    for (QsmClient::TopologyEntry* entry : QsmClient::Session::instance()->topologyEntryCatalog()->getTopologyEntries())
        if (entry->getShortName() == QStringLiteral("Small lab"))
            uuid = entry->getUUID();
    lab->topology = CampusBench::openTopology(uuid);
    if (!lab->topology)
        return false;
    QSignalSpy loaded(lab->topology.data(), &QsmClient::Topology::contentLoaded);
    lab->topology->loadContent();
    if (!runUntil([&] { return !loaded.isEmpty(); }, 60000))
        return false;
    for (QsmClient::GenericEntity* e : lab->topology->getEntities(true))
        if (e->getShortName() == QStringLiteral("lab-pc1"))
            lab->pc = e;
    QsmClient::GenericEntity* pc = lab->pc;
    if (!pc)
        return false;
    const auto settled = [pc](Qsm::Status status) {
        return runUntil([&] { return pc->getStatus() == status && !pc->getAllowedStatus().isEmpty(); }, 30000);
    };
    pc->define(QStringLiteral("node1"));
    if (!settled(Qsm::Status::Stopped))
        return false;
    pc->start();
    return settled(Qsm::Status::Started)
        && runUntil([&] { return !pc->getAvailableInterfacesForCapture().isEmpty(); }, 30000);
}

// A finished capture of lab-pc1; -1 when none.
int finishedCapture(QsmClient::GenericEntity* pc)
{
    if (!runUntil([&] { return !pc->getAvailableInterfacesForCapture().isEmpty(); }, 30000))
        return -1;
    QSignalSpy used(pc, &QsmClient::GenericEntity::captureJobUseInterface);
    pc->createCaptureJob(Qsm::CaptureJobOptions{8, 0, QString(), {-1}});
    if (!runUntil([&] { return !used.isEmpty(); }, 30000))
        return -1;
    const int id = used.first().first().toInt();
    const bool done = runUntil(
        [&] {
            QsmClient::Capture* capture = pc->getCapture(id);
            return capture && !capture->isRunning() && !capture->getPath().isEmpty();
        },
        30000);
    return done ? id : -1;
}

struct Run
{
    double seconds = 0;
    // To the consumer's exit (it leaves a mark), when it leaves one.
    double consumerSeconds = 0;
    long long peakGrowthKiB = 0;
    bool ok = false;
};

// Streams the capture through the dialog into the `wireshark` now on PATH, timed from the
// request to the stream's client released.
Run streamThroughDialog(QsmClient::GenericEntity* pc, int id)
{
    Run run;
    QsmClient::Capture* capture = pc->getCapture(id);
    if (!capture)
        return run;
    Qsv::CaptureJobDialog dialog(pc);
    const long long before = statusKiB("VmRSS");
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    capture->download(&dialog, true, "_entityStreamFileSlot");
    const auto transfers = [capture] { return capture->findChildren<QsmClient::FileTransferClient*>().size(); };
    if (!runUntil([&] { return transfers() == 1; }, 30000))
        return run;
    run.ok = runUntil([&] { return transfers() == 0; }, 30 * 60 * 1000);
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peakGrowthKiB = statusKiB("VmHWM") - before;
    const QString mark = qEnvironmentVariable("BENCH_OUT") + QStringLiteral(".done");
    if (runUntilSeen([&] { return QFileInfo::exists(mark); }, 120000))
        run.consumerSeconds = clock.nsecsElapsed() / 1e9;
    return run;
}

bool waitForFile(const QString& path, int packets)
{
    return runUntilSeen([&] { return TestSupport::capinfosCount(path) == packets; }, 120000);
}

} // namespace

int main(int argc, char** argv)
{
    const OffscreenBench::Setting setting;
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const qint64 fastBytes = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 256) * 1048576;
    const qint64 slowBytes = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 32) * 1048576;
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()) {
        std::fprintf(stderr, "tshark is not on PATH\n");
        return 1;
    }

    CorvanelTest::ClientServer live;
    QString error;
    auto options = CorvanelTest::ClientServer::defaultOptions();
    options.masterSettings.insert(QStringLiteral("Standin/captureTickMs"), QStringLiteral("20"));
    if (!live.start(&error, options)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    Lab lab;
    if (!CampusBench::loginAndLoad(live) || !openLab(&lab)) {
        std::fprintf(stderr, "Small lab or lab-pc1 did not come up\n");
        return 1;
    }
    const QString captures = QFileInfo(live.server().databasePath()).absolutePath()
        + QStringLiteral("/standin/captures/");

    QTemporaryDir tools;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools.path()) + ':' + path);
    const QString wireshark = tools.filePath(QStringLiteral("wireshark"));
    const QString out = tools.filePath(QStringLiteral("out.pcapng"));
    qputenv("BENCH_OUT", QFile::encodeName(out));

    // The slow consumer first, so that the fast run's buffers do not hide its growth.
    {
        const int id = finishedCapture(lab.pc);
        const QString file = id < 0 ? QString() : captures + QFileInfo(lab.pc->getCapture(id)->getPath()).fileName();
        if (id < 0 || growCapture(file, slowBytes) < 0) {
            std::fprintf(stderr, "no capture to grow\n");
            return 1;
        }
        // 64 KiB every 62.5 ms.
        writeScript(wireshark,
                    "exec 2>/dev/null\n"
                    "while n=$(dd bs=65536 count=1 iflag=fullblock | tee -a \"$BENCH_OUT\" | wc -c) "
                    "&& [ \"$n\" -gt 0 ]; do sleep 0.0625; done\n"
                    ": > \"$BENCH_OUT.done\"\n");
        QFile::remove(out);
        QFile::remove(out + QStringLiteral(".done"));
        const Run slow = streamThroughDialog(lab.pc, id);
        std::printf("slow consumer (1 MiB/s), %.1f MiB: to the client released %.1f s, to the consumer's end %.1f s; "
                    "client peak resident growth %.1f MiB; the consumer got %.1f MiB\n",
                    QFileInfo(file).size() / 1048576.0, slow.seconds, slow.consumerSeconds, slow.peakGrowthKiB / 1024.0,
                    QFileInfo(out).size() / 1048576.0);
        // One run; a stream that failed is not within.
        BenchVerdict::report({"client peak resident growth, slow consumer", BenchGoals::Bound::AtMost, 32,
                              BenchGoals::Rule::EveryRun, " MiB"},
                             {slow.ok ? slow.peakGrowthKiB / 1024.0 : std::nan("")});
    }

    // The fast consumer, and the same consumer reading the file from disk.
    {
        const int id = finishedCapture(lab.pc);
        if (id < 0) {
            std::fprintf(stderr, "no second capture\n");
            return 1;
        }
        const QString file = captures + QFileInfo(lab.pc->getCapture(id)->getPath()).fileName();
        const int before = TestSupport::capinfosCount(file);
        const int appended = growCapture(file, fastBytes);
        if (id < 0 || before < 0 || appended < 0) {
            std::fprintf(stderr, "no capture to grow\n");
            return 1;
        }
        const double mib = QFileInfo(file).size() / 1048576.0;
        writeScript(wireshark, "tshark -q -i - -w \"$BENCH_OUT\" >/dev/null 2>&1\n: > \"$BENCH_OUT.done\"\n");
        QFile::remove(out);
        QFile::remove(out + QStringLiteral(".done"));
        const Run fast = streamThroughDialog(lab.pc, id);
        const bool whole = waitForFile(out, before + appended);
        std::printf("fast consumer (tshark -i - -w), %.1f MiB: to the client released %.2f s, %.1f MB/s; to "
                    "tshark's exit %.2f s, %.1f MB/s; client peak resident growth %.1f MiB%s\n",
                    mib, fast.seconds, QFileInfo(file).size() / 1e6 / fast.seconds, fast.consumerSeconds,
                    QFileInfo(file).size() / 1e6 / fast.consumerSeconds, fast.peakGrowthKiB / 1024.0,
                    whole ? "" : " (tshark's file lacks packets)");
        BenchVerdict::report({"fast consumer, to the client released", BenchGoals::Bound::AtLeast, 50,
                              BenchGoals::Rule::EveryRun, " MB/s"},
                             {fast.ok ? QFileInfo(file).size() / 1e6 / fast.seconds : std::nan("")});

        QFile::remove(out);
        QProcess reference;
        reference.setStandardInputFile(file);
        QElapsedTimer clock;
        clock.start();
        reference.start(QStringLiteral("tshark"),
                        {QStringLiteral("-q"), QStringLiteral("-i"), QStringLiteral("-"), QStringLiteral("-w"), out});
        const bool done = reference.waitForFinished(30 * 60 * 1000);
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf("reference, the same tshark reading the file from disk: %.2f s, %.1f MB/s%s\n", seconds,
                    QFileInfo(file).size() / 1e6 / seconds,
                    done && waitForFile(out, before + appended) ? "" : " (failed)");
    }

    QPointer<QsmClient::Session> gone(QsmClient::Session::instance());
    QsmClient::Session::instance()->disconnectSession();
    runUntil([&] { return gone.isNull(); }, 10000);
    return 0;
}
