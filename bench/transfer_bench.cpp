// File-transfer throughput on loopback, each transfer next to a raw TCP copy of its own.
//
//   transfer_bench [--mib N] [--route direct|router|both] [--runs N] [--dir DIR]
//                  [--plain] [--only download|upload] [--verify] [--server-threads N]
//                  [--router-property KEY=VALUE]... [--copy-reference]
//
// For each route (directly, through a glacier2router) and direction, every run copies the
// file raw (file -> loopback TCP socket -> file), through the router route also relayed
// (file -> socket -> a thread's read/write loop with a chunk-sized buffer -> socket ->
// file: the two loopback crossings a routed transfer makes, "relay", "plain/rel"), then
// transfers it plain, then (unless --plain) compressed, one right after the other. The raw copy writes where the transfer
// writes, through a QSaveFile committed at the end as the transfer's is (its fsync and
// rename included), so both pay the same file system and the same sync. Every run prints
// its speeds in MB/s (10^6 bytes per second), the ratios (plain ÷ raw, compressed ÷
// plain) and the 1-minute load average when it ended; the last line of a case gives the
// medians. Random data (seeded) and zeros: random data does not shrink, zeros shrink to
// almost nothing. The clock runs from the call that starts the transfer to its
// transferIsFinished, waited for by an event loop that wakes on it.
//
// The files live in a temporary folder under DIR (default: the system's temporary
// folder); a tmpfs such as /dev/shm takes the disk out of the figures. --verify also
// checks every result's SHA-256 and prints the peak RSS growth of each transfer (client
// and servant share this process). --server-threads sizes the servant's thread pool (1
// by default, as Ice's); with more, chunk calls can be dispatched out of order, which the
// servant turns into a failed transfer. --router-property sets a router property (any
// number of times) on top of the test fixture's, to measure a router setting.
// --copy-reference also times each run's raw copy (and relayed copy) with one more copy
// of every block in memory on each side, as Ice's marshalling makes, and prints the
// plain transfer's ratio to it.
//
// Each run also prints the CPU time per MB of the raw copy, the relayed copy and the
// plain transfer (this process and the router together), and the "ceiling": the plain
// speed that keeping every core this process may use busy would give, over the raw
// speed. Where plain/raw sits at its ceiling, the cores are the limit and not waiting.
//
// After the transfers each run takes its reference again (directly the raw copy, through
// the router the relayed one) and prints the two against each other, the slower over
// the faster ("again"): the floor the machine sets under the goal, since a transfer
// doing no more than the copy would read that ratio. Each case prints, beside the goal's
// verdict, the same verdict for the copy against itself and how many runs fell short of
// the goal while the copy held it against itself (the shortfalls its spread does not
// explain); through the router also the relayed copy's CPU per MB over the raw copy's and
// the router's together: where the cores bound a run, the most of the relay a transfer
// whose own two ends cost no more than the raw copy's can reach. Each run also prints the share of the usable cores' time that other programs
// took (or the hypervisor stole) during its copy, its plain transfer and its copy again,
// from /proc/stat less this process's and the router's own CPU: on cores that are not
// the benchmark's alone, a part that lost more of them than the other is not comparable.
#include "bench/goals.h"
#include "bench/processcpu.h"
#include "strovex/runtime/largeblocks.h"
#include "strovex/transfer/filetransferclient.h"
#include "testsupport/transferharness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

using namespace TransferTest;
using Strovex::FileTransferClient;
using Strovex::FileTransferI;

namespace {

double load()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// CPU milliseconds used so far: this process's to the microsecond, its children's (the
// router's) to the kernel's tick.
struct Cpu
{
    double self = 0;
    double children = 0;
    double total() const { return self + children; }
    Cpu operator-(const Cpu& before) const { return {self - before.self, children - before.children}; }
};

Cpu cpuMs()
{
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    Cpu cpu;
    cpu.self = (self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1e3
        + (self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e3;
    for (const auto& [name, childMs] : BenchCpu::byProgram()) {
        if (name != "self") {
            cpu.children += childMs;
        }
    }
    return cpu;
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The cores this process may use, as they were at one moment: their busy time by every
// program (/proc/stat: user, nice, system, irq, softirq and steal, to the kernel's tick)
// and this process's and its children's CPU.
struct CoreSample
{
    double busyMs = 0;
    double oursMs = 0;
    qint64 wallNs = 0;
};

CoreSample sampleCores()
{
    static QElapsedTimer wall;
    if (!wall.isValid()) {
        wall.start();
    }
    CoreSample sample;
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof(set), &set);
    QFile stat(QStringLiteral("/proc/stat"));
    const double msPerTick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    if (stat.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : stat.readAll().split('\n')) {
            if (!line.startsWith("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') {
                continue;
            }
            const QList<QByteArray> f = line.simplified().split(' ');
            const int cpu = f[0].mid(3).toInt();
            if (f.size() < 9 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set)) {
                continue;
            }
            // user nice system idle iowait irq softirq steal: all but idle and iowait.
            for (int i : {1, 2, 3, 6, 7, 8}) {
                sample.busyMs += f[i].toDouble() * msPerTick;
            }
        }
    }
    sample.oursMs = cpuMs().total();
    sample.wallNs = wall.nsecsElapsed();
    return sample;
}

// The share of the cores' time between two samples that other programs took (or the
// hypervisor stole): what this process could not have, whatever it did.
double othersShare(const CoreSample& from, const CoreSample& to, int cores)
{
    const double wallMs = (to.wallNs - from.wallNs) / 1e6;
    const double others = (to.busyMs - from.busyMs) - (to.oursMs - from.oursMs);
    return wallMs > 0 && cores > 0 ? std::clamp(others / (cores * wallMs), 0.0, 1.0) : 0;
}

int loopbackListener(sockaddr_in* addr)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*addr);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(addr), sizeof(*addr)) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
        std::perror("raw tcp");
        if (listener >= 0) {
            ::close(listener);
        }
        return -1;
    }
    return listener;
}

bool sendAll(int s, const char* data, qint64 n)
{
    for (qint64 sent = 0; sent < n;) {
        const ssize_t k = ::send(s, data + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (k <= 0) {
            return false;
        }
        sent += k;
    }
    return true;
}

// Copies `from` to `to` through a loopback TCP connection in chunk-sized blocks, the
// receiver writing through a QSaveFile that it commits; seconds, or -1. With `relay`
// the bytes pass a relay thread on the way, which reads a chunk from one connection and
// writes it to the next as a router does: the second loopback crossing of a transfer
// through the router, without its work.
// With `copies`, each side also copies every block once in memory, as marshalling a
// chunk into Ice's output buffer and out of its input buffer does.
double rawTcpCopy(const QString& from, const QString& to, bool relay = false, bool copies = false)
{
    sockaddr_in addr{};
    const int listener = loopbackListener(&addr);
    sockaddr_in relayAddr{};
    const int relayListener = relay ? loopbackListener(&relayAddr) : -1;
    QFile in(from);
    if (listener < 0 || (relay && relayListener < 0) || !in.open(QIODevice::ReadOnly)) {
        return -1;
    }
    bool committed = false;
    QElapsedTimer clock;
    clock.start();
    std::thread receiver([&] {
        const int s = ::accept(listener, nullptr, nullptr);
        QSaveFile out(to);
        out.open(QIODevice::WriteOnly);
        QByteArray buf(Strovex::maxTransferChunkSize, Qt::Uninitialized);
        QByteArray copy(copies ? buf.size() : 0, Qt::Uninitialized);
        bool ok = true;
        for (;;) {
            const ssize_t n = ::recv(s, buf.data(), static_cast<size_t>(buf.size()), 0);
            if (n <= 0) {
                break;
            }
            if (copies) {
                std::memcpy(copy.data(), buf.constData(), static_cast<size_t>(n));
            }
            ok = ok && out.write((copies ? copy : buf).constData(), n) == n;
        }
        committed = ok && out.commit();
        ::close(s);
    });
    std::thread relayer;
    if (relay) {
        relayer = std::thread([&] {
            const int inbound = ::accept(relayListener, nullptr, nullptr);
            const int outbound = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(outbound, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            QByteArray buf(Strovex::maxTransferChunkSize, Qt::Uninitialized);
            for (;;) {
                const ssize_t n = ::recv(inbound, buf.data(), static_cast<size_t>(buf.size()), 0);
                if (n <= 0 || !sendAll(outbound, buf.constData(), n)) {
                    break;
                }
            }
            ::shutdown(outbound, SHUT_WR);
            ::close(outbound);
            ::close(inbound);
        });
    }
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(relay ? &relayAddr : &addr), sizeof(addr));
    QByteArray buf(Strovex::maxTransferChunkSize, Qt::Uninitialized);
    QByteArray copy(copies ? buf.size() : 0, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buf.data(), buf.size());
        if (n > 0 && copies) {
            std::memcpy(copy.data(), buf.constData(), static_cast<size_t>(n));
        }
        if (n <= 0 || !sendAll(s, (copies ? copy : buf).constData(), n)) {
            break;
        }
    }
    ::shutdown(s, SHUT_WR);
    if (relayer.joinable()) {
        relayer.join();
    }
    receiver.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(s);
    ::close(listener);
    if (relayListener >= 0) {
        ::close(relayListener);
    }
    return committed ? seconds : -1;
}

struct Result
{
    double seconds = -1;
    qint64 rssGrowth = -1;
    bool intact = true;
};

Result timeTransfer(Harness& harness, const Served& served, bool verify, const QString& check, const QByteArray& hash,
                    const std::function<void(FileTransferClient&)>& begin)
{
    Result r;
    if (verify) {
        resetPeakRss();
    }
    const qint64 before = verify ? peakRss() : 0;
    {
        FileTransferClient client(served.prx, harness.clientAdapter);
        bool failed = false;
        bool finished = false;
        QEventLoop loop;
        QObject::connect(&client, &FileTransferClient::transferFailed, &loop, [&](QString reason) {
            std::fprintf(stderr, "transfer failed: %s\n", qPrintable(reason));
            failed = true;
            loop.quit();
        });
        QObject::connect(&client, &FileTransferClient::transferIsFinished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(3600 * 1000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        begin(client);
        if (!failed && !finished) {
            loop.exec();
        }
        r.seconds = finished && !failed ? clock.nsecsElapsed() / 1e9 : -1;
    }
    if (verify) {
        r.rssGrowth = peakRss() - before;
        r.intact = sha256Of(check) == hash;
    }
    return r;
}

double median(QVector<double> v)
{
    if (v.isEmpty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Client and servant share this process; each program of the framework sets this up
    // in Strovex::initialize.
    Strovex::keepLargeBlocks();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("strovex.filetransfer.debug=false"));
    qint64 mib = 256;
    QString routes = QStringLiteral("both");
    bool verify = false;
    QString base;
    bool plainOnly = false;
    int runs = 3;
    int serverThreads = 1;
    QString only;
    QMap<QString, QString> routerProperties;
    bool copyReference = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--mib" && i + 1 < args.size()) {
            mib = args[++i].toLongLong();
        } else if (args[i] == "--route" && i + 1 < args.size()) {
            routes = args[++i];
        } else if (args[i] == "--verify") {
            verify = true;
        } else if (args[i] == "--dir" && i + 1 < args.size()) {
            base = args[++i];
        } else if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = qMax(1, args[++i].toInt());
        } else if (args[i] == "--plain") {
            plainOnly = true;
        } else if (args[i] == "--server-threads" && i + 1 < args.size()) {
            serverThreads = qMax(1, args[++i].toInt());
        } else if (args[i] == "--router-property" && i + 1 < args.size() && args[i + 1].contains('=')) {
            const QString setting = args[++i];
            routerProperties.insert(setting.section('=', 0, 0), setting.section('=', 1));
        } else if (args[i] == "--copy-reference") {
            copyReference = true;
        } else if (args[i] == "--only" && i + 1 < args.size()) {
            only = args[++i];
        } else {
            std::fprintf(stderr,
                         "usage: transfer_bench [--mib N] [--route direct|router|both] [--runs N] [--dir DIR]"
                         " [--plain] [--only download|upload] [--verify] [--server-threads N]"
                         " [--router-property KEY=VALUE]... [--copy-reference]\n");
            return 2;
        }
    }
    const qint64 bytes = mib << 20;

    auto tmp = base.isEmpty() ? std::make_unique<QTemporaryDir>()
                              : std::make_unique<QTemporaryDir>(base + QStringLiteral("/transfer_bench-XXXXXX"));
    QTemporaryDir& dir = *tmp;
    const QString random = dir.filePath("random.bin");
    const QString zeros = dir.filePath("zeros.bin");
    if (!writeTestFile(random, bytes, true, 7) || (!plainOnly && !writeTestFile(zeros, bytes, false))) {
        std::fprintf(stderr, "cannot write test files in %s\n", qPrintable(dir.path()));
        return 1;
    }
    const QByteArray randomHash = verify ? sha256Of(random) : QByteArray();
    const QByteArray zerosHash = verify && !plainOnly ? sha256Of(zeros) : QByteArray();

    std::printf("%lld MiB per transfer in %s, %d runs, window %d chunks of %d bytes, %d server thread(s)\n",
                static_cast<long long>(mib), qPrintable(dir.path()), runs, FileTransferClient::transferWindow,
                Strovex::maxTransferChunkSize, serverThreads);
    for (auto it = routerProperties.cbegin(); it != routerProperties.cend(); ++it) {
        std::printf("router: %s=%s\n", qPrintable(it.key()), qPrintable(it.value()));
    }
    auto mbs = [&](double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0.0; };
    const int cores = usableCores();
    // CPU milliseconds per MB of a run that took `cpu` milliseconds.
    auto perMB = [&](double cpu) { return cpu / (bytes / 1e6); };
    bool relayed = false;
    auto printRelay = [&](double value, bool ratio = false) {
        if (relayed) {
            std::printf(ratio ? " %10.2f" : " %10.1f", value);
        } else {
            std::printf(" %10s", "-");
        }
    };

    for (Route route : {Route::Direct, Route::Router}) {
        if ((route == Route::Direct && routes == "router") || (route == Route::Router && routes == "direct")) {
            continue;
        }
        Harness harness(route, serverThreads);
        harness.routerProperties = routerProperties;
        QString error;
        if (!harness.start(&error)) {
            std::fprintf(stderr, "cannot start: %s\n", qPrintable(error));
            return 1;
        }
        const char* routeName = route == Route::Direct ? "direct" : "through glacier2router";
        struct Data
        {
            const char* name;
            const QString* source;
            const QByteArray* hash;
        };
        const Data data[] = {{"random", &random, &randomHash}, {"zeros", &zeros, &zerosHash}};
        for (const char* direction : {"download", "upload"}) {
            if (!only.isEmpty() && only != direction) {
                continue;
            }
            const bool download = std::strcmp(direction, "download") == 0;
            for (const Data& d : data) {
                if (plainOnly && d.source == &zeros) {
                    continue;
                }
                std::printf("%s, %s, %s\n", routeName, direction, d.name);
                std::printf("  %-4s %10s %10s %10s %10s %10s %8s %10s %6s %6s\n", "run", "raw MB/s", "relay", "plain",
                            "plain/raw", "plain/rel", "comp.", "comp/plain", "again", "load");
                QVector<double> raws, relays, plains, compressed, plainRatios, relayRatios, compressedRatios;
                QVector<double> rawCpus, relayCpus, plainCpus, ceilings;
                // The run's reference taken again after its transfers, against the first.
                QVector<double> referenceAgain;
                // The most of the cores other programs held in one part of each run.
                QVector<double> others;
                // Through the router: the relayed copy's CPU per MB over the raw copy's and
                // the router's together.
                QVector<double> routerFloors;
                relayed = route == Route::Router;
                bool broken = false;
                for (int run = 0; run < runs && !broken; ++run) {
                    const QString target = dir.filePath(download ? "down.bin" : "up.bin");
                    ::sync();
                    Cpu cpuAt = cpuMs();
                    CoreSample coresAt = sampleCores();
                    const double raw = rawTcpCopy(*d.source, dir.filePath("raw.bin"));
                    const double rawCpu = perMB((cpuMs() - cpuAt).total());
                    double referenceOthers = othersShare(coresAt, sampleCores(), cores);
                    QFile::remove(dir.filePath("raw.bin"));
                    // Through the router each byte crosses loopback twice: the same copy
                    // through a relay is the reference that the second crossing sets.
                    cpuAt = cpuMs();
                    coresAt = sampleCores();
                    const double relay = relayed ? rawTcpCopy(*d.source, dir.filePath("raw.bin"), true) : -1;
                    const double relayCpu = perMB((cpuMs() - cpuAt).total());
                    if (relayed) {
                        referenceOthers = othersShare(coresAt, sampleCores(), cores);
                    }
                    QFile::remove(dir.filePath("raw.bin"));
                    const double copied = copyReference ? rawTcpCopy(*d.source, dir.filePath("raw.bin"), relayed, true)
                                                        : -1;
                    QFile::remove(dir.filePath("raw.bin"));
                    double times[2] = {-1, -1};
                    double plainCpu = -1;
                    double routerCpu = -1;
                    double plainOthers = 0;
                    for (int compress = 0; compress <= (plainOnly ? 0 : 1); ++compress) {
                        ::sync();
                        Served served = download ? harness.serve(*d.source)
                                                 : harness.serve(target, FileTransferI::CanUpload);
                        cpuAt = cpuMs();
                        coresAt = sampleCores();
                        const Result r = timeTransfer(harness, served, verify, target, *d.hash,
                                                      [&](FileTransferClient& client) {
                                                          if (download) {
                                                              client.start(target, compress);
                                                          } else {
                                                              client.startUpload(*d.source, compress);
                                                          }
                                                      });
                        if (!compress) {
                            plainOthers = othersShare(coresAt, sampleCores(), cores);
                            const Cpu used = cpuMs() - cpuAt;
                            plainCpu = perMB(used.total());
                            routerCpu = perMB(used.children);
                        }
                        QFile::remove(target);
                        times[compress] = r.seconds;
                        if (r.seconds < 0) {
                            broken = true;
                        }
                        if (verify) {
                            std::printf("       %s: sha256 %s, peak RSS +%lld MiB\n", compress ? "compressed" : "plain",
                                        r.intact ? "ok" : "MISMATCH", static_cast<long long>(r.rssGrowth >> 20));
                        }
                    }
                    // The goal's reference once more, with the transfers between its two.
                    ::sync();
                    coresAt = sampleCores();
                    const double again = rawTcpCopy(*d.source, dir.filePath("raw.bin"), relayed);
                    const double againOthers = othersShare(coresAt, sampleCores(), cores);
                    QFile::remove(dir.filePath("raw.bin"));
                    referenceAgain.append(BenchVerdict::againstItself(relayed ? relay : raw, again));
                    raws.append(mbs(raw));
                    plains.append(mbs(times[0]));
                    plainRatios.append(raw > 0 && times[0] > 0 ? raw / times[0] : 0);
                    relays.append(mbs(relay));
                    relayRatios.append(relay > 0 && times[0] > 0 ? relay / times[0] : 0);
                    if (!plainOnly) {
                        compressed.append(mbs(times[1]));
                        compressedRatios.append(times[0] > 0 && times[1] > 0 ? times[0] / times[1] : 0);
                    }
                    std::printf("  %-4d %10.1f", run + 1, raws.last());
                    printRelay(relays.last());
                    std::printf(" %10.1f %10.2f", plains.last(), plainRatios.last());
                    printRelay(relayRatios.last(), true);
                    if (!plainOnly) {
                        std::printf(" %8.1f %10.2f", compressed.last(), compressedRatios.last());
                    } else {
                        std::printf(" %8s %10s", "", "");
                    }
                    std::printf(" %6.2f %6.2f\n", referenceAgain.last(), load());
                    rawCpus.append(rawCpu);
                    relayCpus.append(relayCpu);
                    plainCpus.append(plainCpu);
                    // MB/s with every core busy at this run's CPU per MB, over raw MB/s.
                    ceilings.append(plainCpu > 0 && raws.last() > 0 ? cores * 1000.0 / plainCpu / raws.last() : 0);
                    std::printf("       CPU ms/MB: raw %.2f", rawCpu);
                    if (relayed) {
                        std::printf(", relay %.2f", relayCpu);
                    }
                    std::printf(", plain %.2f", plainCpu);
                    if (relayed) {
                        std::printf(" (router %.2f)", routerCpu);
                    }
                    std::printf(", %.2f x raw; ceiling on %d core(s) %.2f x raw", rawCpu > 0 ? plainCpu / rawCpu : 0,
                                cores, ceilings.last());
                    if (relayed) {
                        // The goal's reference through the router: the relayed copy.
                        std::printf(", %.2f x relay",
                                    plainCpu > 0 && relays.last() > 0 ? cores * 1000.0 / plainCpu / relays.last() : 0);
                        // Where the cores bound both, a transfer whose two ends cost no more
                        // than the raw copy's reaches at most this of the relay: the router's
                        // CPU in place of the relay thread's.
                        routerFloors.append(rawCpu > 0 && routerCpu > 0 ? relayCpu / (rawCpu + routerCpu) : std::nan(""));
                        std::printf("; relay / (raw + router) %.2f", routerFloors.last());
                    }
                    std::printf("\n");
                    std::printf("       other programs held the %d core(s): %s copy %.0f %%, plain %.0f %%, copy again "
                                "%.0f %%\n",
                                cores, relayed ? "relayed" : "raw", referenceOthers * 100, plainOthers * 100,
                                againOthers * 100);
                    others.append(std::max({referenceOthers, plainOthers, againOthers}));
                    if (copyReference) {
                        std::printf("       %s with a copy on each side: %.1f MB/s, plain / it %.2f\n",
                                    relayed ? "relayed" : "raw", mbs(copied),
                                    copied > 0 && times[0] > 0 ? copied / times[0] : 0);
                    }
                    std::fflush(stdout);
                }
                std::printf("  %-4s %10.1f", "med", median(raws));
                printRelay(median(relays));
                std::printf(" %10.1f %10.2f", median(plains), median(plainRatios));
                printRelay(median(relayRatios), true);
                if (!plainOnly) {
                    std::printf(" %8.1f %10.2f", median(compressed), median(compressedRatios));
                } else {
                    std::printf(" %8s %10s", "", "");
                }
                std::printf(" %6.2f\n", median(referenceAgain));
                std::printf("  %-4s CPU ms/MB: raw %.2f", "med", median(rawCpus));
                if (relayed) {
                    std::printf(", relay %.2f", median(relayCpus));
                }
                std::printf(", plain %.2f; ceiling %.2f x raw\n", median(plainCpus), median(ceilings));
                // Directly against the raw copy, through the router against the relayed one.
                const QVector<double>& goalRatios = relayed ? relayRatios : plainRatios;
                const BenchVerdict::Goal goal =
                    BenchGoals::transferOverCopy(relayed ? "plain / relayed copy" : "plain / raw copy");
                const std::vector<double> judged(goalRatios.begin(), goalRatios.end());
                BenchVerdict::report(goal, judged, "  ");
                // The floor under it: the same copy against itself in each run.
                const std::vector<double> floor(referenceAgain.begin(), referenceAgain.end());
                BenchVerdict::report(BenchGoals::transferFloor(relayed ? "floor: relayed copy / itself again"
                                                                           : "floor: raw copy / itself again"),
                                     floor, "  ");
                if (relayed) {
                    BenchVerdict::report(
                        BenchGoals::transferFloor("floor where the cores bound it: relay CPU / (raw CPU + router CPU)"),
                        std::vector<double>(routerFloors.begin(), routerFloors.end()), "  ");
                }
                std::printf("  short of %.2f where the copy held %.2f against itself: %zu of %d runs; other programs held "
                            "up to %.0f %% of the cores in a part of a run (median of the runs' most %.0f %%)\n",
                            goal.limit, goal.limit, BenchVerdict::shortWhereReferenceHeld(goal, judged, floor),
                            goalRatios.size(), others.isEmpty() ? 0.0 : *std::max_element(others.begin(), others.end()) * 100,
                            median(others) * 100);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
