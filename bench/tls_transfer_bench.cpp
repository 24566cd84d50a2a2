// A file transfer on the route users have: client -> router -> master with TLS on both
// hops, as scripts/run starts them (the live stand-in behind the real glacier2router), a
// disk image of --mib MiB (1024 by default) downloaded through the catalog as the disk
// page asks for it. Beside it, in the same run and alternating with it, the raw copy of
// the same bytes through two relay hops of socat: source -> relay -> sink, with OpenSSL on
// both hops (socat's and Ice's OpenSSL defaults: TLS 1.3) and, as a second reference,
// over plain TCP. Every copy writes under --dir (the system's temporary folder by
// default; /dev/shm takes the disk out) and is synced before its clock stops, as the
// transfer's file is. Each run prints MB/s (10^6 bytes per second), the ratios and the
// 1-minute load; the CPU per MB of each process (client, router, master; source, relay,
// sink); then the same image as zeros, downloaded plain and with the transfer's own
// compression filter in turns; the last lines the medians with the goals: plain transfer
// >= 0.8 x the TLS relay, compressed zeros >= 1.5 x plain zeros.
//
//   tls_transfer_bench [--mib N] [--runs N] [--dir DIR]
//                      [--router-property KEY=VALUE]... [--master-property KEY=VALUE]...
//                      [--router-tunables VALUE|none] [--router-allocator glibc|LIBRARY]
#include "bench/campusclient.h"
#include "bench/diskdownload.h"
#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "bench/processcpu.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/session/session.h"
#include "testsupport/clientfixture.h"

#include "common/slice/entries/machineentry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

bool syncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// One socat, run by bash so that its CPU (bash's `times` of its children) comes back.
struct Hop
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    void start(const QString& command)
    {
        process->start(QStringLiteral("bash"), {QStringLiteral("-c"), command + QStringLiteral("; times")});
    }
    // User + system CPU milliseconds of the finished socat.
    double cpuMs() const
    {
        const QStringList lines = QString::fromLocal8Bit(process->readAllStandardOutput()).split(QLatin1Char('\n'));
        const QString children = lines.value(1);
        double ms = 0;
        const QRegularExpression time(QStringLiteral("([0-9]+)m([0-9.]+)s"));
        for (auto it = time.globalMatch(children); it.hasNext();) {
            const auto m = it.next();
            ms += (m.captured(1).toDouble() * 60 + m.captured(2).toDouble()) * 1000;
        }
        return ms;
    }
};

struct Copy
{
    double ms = -1;
    double sourceCpu = 0, relayCpu = 0, sinkCpu = 0;
    QString cipher; // as the sink's OpenSSL negotiated it
};

// The file `from` copied to `to` through socat: source -> relay -> sink, over OpenSSL on
// both hops with `tls`, else over TCP; the clock runs from the source's start to the
// sink's end and its copy synced.
Copy relayCopy(const QString& from, const QString& to, bool tls, const QString& cert, int boundMs)
{
    const quint16 sinkPort = freePort();
    const quint16 relayPort = freePort();
    const QString options = QStringLiteral(",cert=%1,verify=0").arg(cert);
    auto listen = [&](quint16 port) {
        return tls ? QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr%2").arg(port).arg(options)
                   : QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port);
    };
    auto connectTo = [&](quint16 port) {
        return tls ? QStringLiteral("OPENSSL:127.0.0.1:%1,verify=0").arg(port)
                   : QStringLiteral("TCP:127.0.0.1:%1").arg(port);
    };
    // -u: each hop carries the data one way, left to right, and ends with it; -d -d: says
    // when it listens.
    const QString socat = QStringLiteral("socat -d -d -u -b 262144 ");
    Hop sink, relay, source;
    sink.start(socat + listen(sinkPort) + QStringLiteral(" CREATE:") + to);
    relay.start(socat + listen(relayPort) + QLatin1Char(' ') + connectTo(sinkPort));
    auto listening = [](Hop& hop) {
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        while (!said.contains("listening on") && waited.elapsed() < 10000) {
            hop.process->waitForReadyRead(100);
            said += hop.process->readAllStandardError();
        }
        return said.contains("listening on");
    };
    Copy copy;
    if (!listening(sink) || !listening(relay)) {
        std::fprintf(stderr, "socat did not listen\n");
        return copy;
    }
    QElapsedTimer clock;
    clock.start();
    source.start(socat + QStringLiteral("FILE:") + from + QLatin1Char(' ') + connectTo(relayPort));
    if (!sink.process->waitForFinished(boundMs) || !syncFile(to)) {
        std::fprintf(stderr, "the relayed copy did not end\n");
        return copy;
    }
    copy.ms = clock.nsecsElapsed() / 1e6;
    copy.cipher = QRegularExpression(QStringLiteral("SSL connection using (\\S+)"))
                      .match(QString::fromLocal8Bit(sink.process->readAllStandardError()))
                      .captured(1);
    relay.process->waitForFinished(10000);
    source.process->waitForFinished(10000);
    copy.sourceCpu = source.cpuMs();
    copy.relayCpu = relay.cpuMs();
    copy.sinkCpu = sink.cpuMs();
    return copy;
}

// `bytes` zero bytes written to `path` (replaced), block by block.
bool writeZeros(const QString& path, long long bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray block(1 << 20, '\0');
    for (long long written = 0; written < bytes;) {
        const qint64 n = std::min<long long>(block.size(), bytes - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return file.flush();
}

bool allZeros(const QString& path, long long bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes)
        return false;
    while (!file.atEnd()) {
        const QByteArray block = file.read(1 << 20);
        if (block.isEmpty() || block.count('\0') != block.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const DiskBench::Options options = DiskBench::parse(argc, argv);
    const long long mib = options.mib;
    const int runs = options.runs;
    const QString dir = options.dir;
    const long long bytes = options.bytes();
    qputenv("CORVANEL_STANDIN_SERVER_DISK_BYTES", QByteArray::number(bytes));
    const OffscreenBench::Setting setting;
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));

    QTemporaryDir folder(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/tls_transfer_bench-XXXXXX")
                                       : dir + QStringLiteral("/tls_transfer_bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "no folder for the copies\n");
        return 1;
    }
    // The references' own throwaway key and certificate.
    const QString cert = folder.filePath(QStringLiteral("relay.pem"));
    if (QProcess::execute(QStringLiteral("bash"),
                          {QStringLiteral("-c"),
                           QStringLiteral("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                          "-keyout %1.key -out %1.crt 2>/dev/null && cat %1.key %1.crt > %1")
                               .arg(cert)})
        != 0) {
        std::fprintf(stderr, "no certificate for the relay\n");
        return 1;
    }

    // --router-property KEY=VALUE and --master-property KEY=VALUE (an Ice property of the
    // master's) on top of the shipped configuration, to measure a setting.
    CorvanelTest::LiveServerOptions liveOptions = CorvanelTest::ClientServer::deployedOptions();
    for (int i = 1; i + 1 < argc; ++i) {
        const QString option = QString::fromLocal8Bit(argv[i]);
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        const QString key = value.section(QLatin1Char('='), 0, 0);
        const QString setting = value.section(QLatin1Char('='), 1);
        if (option == QLatin1String("--router-property"))
            liveOptions.routerProperties.insert(key, setting);
        else if (option == QLatin1String("--master-property"))
            liveOptions.masterSettings.insert(QStringLiteral("Ice/") + key, setting);
        else if (option == QLatin1String("--router-tunables")) {
            // The router's glibc malloc tunables in place of the fixture's.
            liveOptions.routerMallocTunables = value == QLatin1String("none") ? QString() : value;
            std::printf("router malloc tunables: %s\n", qPrintable(value));
            continue;
        } else if (option == QLatin1String("--router-allocator")) {
            // glibc: the router without the unit's jemalloc.
            liveOptions.routerAllocator = value == QLatin1String("glibc") ? QString() : value;
            std::printf("router allocator: %s\n", qPrintable(value));
            continue;
        } else
            continue;
        std::printf("%s: %s=%s\n", option == QLatin1String("--router-property") ? "router" : "master", qPrintable(key),
                    qPrintable(setting));
    }
    CorvanelTest::ClientServer live;
    QString startError;
    if (!live.start(&startError, liveOptions)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(startError));
        return 1;
    }
    if (!CampusBench::loginAndLoad(live))
        return 1;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntryCatalog* catalog = session->entityEntryCatalog();
    QsmClient::DomainEntry* domain = DiskBench::serverWithDisk(catalog, bytes);
    if (!domain)
        return 1;
    const QString copyPath = folder.filePath(QStringLiteral("copy.qcow2"));
    const QString sourcePath = folder.filePath(QStringLiteral("source.qcow2"));
    const QString relayedPath = folder.filePath(QStringLiteral("relayed.qcow2"));
    const int boundMs = 600000;
    const double mb = bytes / 1e6;

    std::vector<double> plain, tlsRelay, tcpRelay, ratios;
    std::map<std::string, std::vector<double>> cpuPerMb;
    for (int run = 0; run < runs; ++run) {
        const auto cpuBefore = BenchCpu::byProgram();
        const double transferMs = DiskBench::download(catalog, domain, copyPath, run + 1, boundMs);
        if (transferMs < 0)
            return 1;
        const auto cpu = BenchCpu::spent(cpuBefore, BenchCpu::byProgram());
        plain.push_back(mb / (transferMs / 1000));
        for (const auto& [name, ms] : cpu)
            cpuPerMb[BenchCpu::role(name)].push_back(ms / mb);

        // The same bytes, read from where the transfer wrote them, through the relays.
        QFile::remove(sourcePath);
        QFile::rename(copyPath, sourcePath);
        QFile::remove(relayedPath);
        const Copy viaTls = relayCopy(sourcePath, relayedPath, true, cert, boundMs);
        if (viaTls.ms < 0 || QFileInfo(relayedPath).size() != bytes) {
            std::fprintf(stderr, "run %d: the TLS relay copied %lld bytes\n", run + 1, QFileInfo(relayedPath).size());
            return 1;
        }
        QFile::remove(relayedPath);
        const Copy viaTcp = relayCopy(sourcePath, relayedPath, false, cert, boundMs);
        if (viaTcp.ms < 0 || QFileInfo(relayedPath).size() != bytes) {
            std::fprintf(stderr, "run %d: the TCP relay copied %lld bytes\n", run + 1, QFileInfo(relayedPath).size());
            return 1;
        }
        QFile::remove(relayedPath);
        tlsRelay.push_back(mb / (viaTls.ms / 1000));
        tcpRelay.push_back(mb / (viaTcp.ms / 1000));
        ratios.push_back(plain.back() / tlsRelay.back());
        cpuPerMb["TLS source"].push_back(viaTls.sourceCpu / mb);
        cpuPerMb["TLS relay"].push_back(viaTls.relayCpu / mb);
        cpuPerMb["TLS sink"].push_back(viaTls.sinkCpu / mb);
        cpuPerMb["TCP source"].push_back(viaTcp.sourceCpu / mb);
        cpuPerMb["TCP relay"].push_back(viaTcp.relayCpu / mb);
        cpuPerMb["TCP sink"].push_back(viaTcp.sinkCpu / mb);
        std::printf("run %d: transfer over TLS %.1f MB/s, TLS relay (%s) %.1f MB/s, TCP relay %.1f MB/s, transfer / "
                    "TLS relay %.3f, load %.2f\n",
                    run + 1, plain.back(), qPrintable(viaTls.cipher), tlsRelay.back(), tcpRelay.back(), ratios.back(),
                    DiskBench::load());
        std::printf("  CPU ms per MB: client %.2f, router %.2f, master %.2f; TLS relay: source %.2f, relay %.2f, sink "
                    "%.2f; TCP relay: source %.2f, relay %.2f, sink %.2f\n",
                    cpuPerMb["client"].back(), cpuPerMb["router"].back(), cpuPerMb["master"].back(),
                    cpuPerMb["TLS source"].back(), cpuPerMb["TLS relay"].back(), cpuPerMb["TLS sink"].back(),
                    cpuPerMb["TCP source"].back(), cpuPerMb["TCP relay"].back(), cpuPerMb["TCP sink"].back());
        std::fflush(stdout);
    }
    // Zeros, plain and through the transfer's own compression filter, in turns: the
    // master's image replaced by as many zero bytes (written, not a sparse file).
    const QString image = QFileInfo(live.server().databasePath()).absolutePath()
        + QStringLiteral("/standin/disks/debian-server.qcow2");
    if (!writeZeros(image, bytes)) {
        std::fprintf(stderr, "could not write zeros over %s\n", qPrintable(image));
        return 1;
    }
    std::vector<double> zerosPlain, zerosCompressed, zerosRatios;
    for (int run = 0; run < runs; ++run) {
        double ms[2] = {-1, -1};
        std::map<std::string, double> compressedCpu;
        for (int turn = 0; turn < 2; ++turn) {
            const bool compress = (turn + run) % 2 == 1;
            const auto cpuBefore = BenchCpu::byProgram();
            ms[compress] = DiskBench::download(catalog, domain, copyPath, run + 1, boundMs, compress);
            if (ms[compress] < 0)
                return 1;
            if (compress)
                compressedCpu = BenchCpu::spent(cpuBefore, BenchCpu::byProgram());
            if (!allZeros(copyPath, bytes)) {
                std::fprintf(stderr, "run %d: the %s copy of the zeros differs\n", run + 1,
                             compress ? "compressed" : "plain");
                return 1;
            }
        }
        zerosPlain.push_back(mb / (ms[0] / 1000));
        zerosCompressed.push_back(mb / (ms[1] / 1000));
        zerosRatios.push_back(zerosCompressed.back() / zerosPlain.back());
        for (const auto& [name, cpuMs] : compressedCpu)
            cpuPerMb[std::string("compressed zeros ") + BenchCpu::role(name)].push_back(cpuMs / mb);
        std::printf("zeros run %d: plain over TLS %.1f MB/s, compressed %.1f MB/s, compressed / plain %.3f (CPU ms per "
                    "MB compressed: client %.2f, router %.2f, master %.2f), load %.2f\n",
                    run + 1, zerosPlain.back(), zerosCompressed.back(), zerosRatios.back(),
                    cpuPerMb["compressed zeros client"].back(), cpuPerMb["compressed zeros router"].back(),
                    cpuPerMb["compressed zeros master"].back(), DiskBench::load());
        std::fflush(stdout);
    }
    QFile::remove(copyPath);

    const double ratio = DiskBench::median(ratios);
    std::printf("%lld MiB, median of %d: transfer over TLS %.1f MB/s, TLS relay %.1f MB/s, TCP relay %.1f MB/s\n", mib,
                runs, DiskBench::median(plain), DiskBench::median(tlsRelay), DiskBench::median(tcpRelay));
    std::printf("CPU ms per MB (medians):");
    for (const auto& [name, values] : cpuPerMb)
        std::printf(" %s %.2f,", name.c_str(), DiskBench::median(values));
    std::printf("\ntransfer / TLS relay, median %.3f\n", ratio);
    BenchVerdict::report(BenchGoals::transferOverTlsRelay(), ratios);
    const double zerosRatio = DiskBench::median(zerosRatios);
    std::printf("zeros over TLS, median of %d: plain %.1f MB/s, compressed %.1f MB/s; compressed / plain, median %.3f, "
                "\n",
                runs, DiskBench::median(zerosPlain), DiskBench::median(zerosCompressed), zerosRatio);
    BenchVerdict::report(BenchGoals::compressedOverPlainZeros(), zerosRatios);
    QPointer<QsmClient::Session> gone(session);
    session->disconnectSession();
    CampusBench::runUntil([&] { return gone.isNull(); }, 10000);
    return 0;
}
