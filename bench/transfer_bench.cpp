// File-transfer throughput on loopback, next to a raw TCP copy of the same bytes.
//
//   transfer_bench [--mib N] [--route direct|router|both] [--verify] [--dir DIR]
//                  [--plain] [--only download|upload] [--repeat N]
//
// Prints MB/s (10^6 bytes per second) for download and upload, with and without
// compression, directly and through a glacier2router, and each figure's ratio to a raw
// loopback TCP copy (file -> socket -> file) measured in the same run. --verify also
// checks every result's SHA-256 and prints the peak RSS growth of each transfer. The
// files live in a temporary folder under DIR (default: the system's temporary folder);
// a tmpfs such as /dev/shm takes the disk out of the figures. --plain runs only the
// uncompressed cases, --only one direction. --repeat N runs each transfer N times, each
// right after a raw copy of its own, and prints the medians of the speeds and of the
// ratios: on a busy machine a ratio taken from neighbouring runs is the steadier figure.
#include "strovex/transfer/filetransferclient.h"
#include "testsupport/transferharness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QVector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

using namespace TransferTest;
using Strovex::FileTransferClient;
using Strovex::FileTransferI;

namespace {

// Copies `from` to `to` through a loopback TCP connection in 1 MB blocks; seconds.
double rawTcpCopy(const QString& from, const QString& to)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("raw tcp");
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    std::thread receiver([&] {
        const int s = ::accept(listener, nullptr, nullptr);
        QFile out(to);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray buf(Strovex::maxTransferChunkSize, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::recv(s, buf.data(), static_cast<size_t>(buf.size()), 0);
            if (n <= 0) {
                break;
            }
            out.write(buf.constData(), n);
        }
        out.close();
        ::close(s);
    });
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    QFile in(from);
    in.open(QIODevice::ReadOnly);
    QByteArray buf(Strovex::maxTransferChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buf.data(), buf.size());
        if (n <= 0) {
            break;
        }
        for (qint64 sent = 0; sent < n;) {
            const ssize_t k = ::send(s, buf.constData() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (k <= 0) {
                break;
            }
            sent += k;
        }
    }
    ::shutdown(s, SHUT_WR);
    receiver.join();
    ::close(s);
    ::close(listener);
    return clock.nsecsElapsed() / 1e9;
}

struct Result
{
    double seconds = -1;
    qint64 rssGrowth = -1;
    bool intact = true;
};

Result run(Harness& harness, const Served& served, bool verify, const QString& check, const QByteArray& hash,
           const std::function<void(FileTransferClient&)>& begin)
{
    // Every run starts with no dirty pages waiting for the disk.
    ::sync();
    Result r;
    if (verify) {
        resetPeakRss();
    }
    const qint64 before = verify ? peakRss() : 0;
    QElapsedTimer clock;
    clock.start();
    {
        FileTransferClient client(served.prx, harness.clientAdapter);
        bool failed = false;
        QObject::connect(&client, &FileTransferClient::transferFailed, [&](QString reason) {
            std::fprintf(stderr, "transfer failed: %s\n", qPrintable(reason));
            failed = true;
        });
        begin(client);
        waitFor([&] { return failed || !served.finished().isEmpty(); }, 3600 * 1000);
        r.seconds = failed ? -1 : clock.nsecsElapsed() / 1e9;
    }
    if (verify) {
        r.rssGrowth = peakRss() - before;
        r.intact = sha256Of(check) == hash;
    }
    return r;
}

// `ratio`: the transfer's speed over the raw copy's.
void print(const char* what, qint64 bytes, const Result& r, double ratio, bool verify)
{
    if (r.seconds < 0) {
        std::printf("  %-28s failed\n", what);
        return;
    }
    const double mbs = bytes / 1e6 / r.seconds;
    std::printf("  %-28s %8.1f MB/s  %5.2f x raw", what, mbs, ratio);
    if (verify) {
        std::printf("  sha256 %s  peak RSS +%lld MiB", r.intact ? "ok" : "MISMATCH",
                    static_cast<long long>(r.rssGrowth >> 20));
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 mib = 256;
    QString routes = QStringLiteral("both");
    bool verify = false;
    QString base;
    bool plainOnly = false;
    int repeat = 1;
    QString only;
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
        } else if (args[i] == "--repeat" && i + 1 < args.size()) {
            repeat = qMax(1, args[++i].toInt());
        } else if (args[i] == "--plain") {
            plainOnly = true;
        } else if (args[i] == "--only" && i + 1 < args.size()) {
            only = args[++i];
        } else {
            std::fprintf(stderr,
                         "usage: transfer_bench [--mib N] [--route direct|router|both] [--verify] [--dir DIR]"
                         " [--plain] [--only download|upload] [--repeat N]\n");
            return 2;
        }
    }
    const qint64 bytes = mib << 20;

    auto tmp = base.isEmpty() ? std::make_unique<QTemporaryDir>()
                              : std::make_unique<QTemporaryDir>(base + QStringLiteral("/transfer_bench-XXXXXX"));
    QTemporaryDir& dir = *tmp;
    const QString random = dir.filePath("random.bin");
    const QString zeros = dir.filePath("zeros.bin");
    if (!writeTestFile(random, bytes, true, 7) || !writeTestFile(zeros, bytes, false)) {
        std::fprintf(stderr, "cannot write test files in %s\n", qPrintable(dir.path()));
        return 1;
    }
    const QByteArray randomHash = verify ? sha256Of(random) : QByteArray();
    const QByteArray zerosHash = verify ? sha256Of(zeros) : QByteArray();

    std::printf("%lld MiB per transfer\n", static_cast<long long>(mib));
    // The best of three raw copies is the yardstick.
    double raw = -1;
    for (int i = 0; i < 3; ++i) {
        ::sync();
        const double t = rawTcpCopy(random, dir.filePath("raw.bin"));
        QFile::remove(dir.filePath("raw.bin"));
        if (t > 0 && (raw < 0 || t < raw)) {
            raw = t;
        }
    }
    std::printf("  %-28s %8.1f MB/s\n", "raw loopback TCP copy", bytes / 1e6 / raw);

    for (Route route : {Route::Direct, Route::Router}) {
        if ((route == Route::Direct && routes == "router") || (route == Route::Router && routes == "direct")) {
            continue;
        }
        Harness harness(route);
        QString error;
        if (!harness.start(&error)) {
            std::fprintf(stderr, "cannot start: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", route == Route::Direct ? "direct" : "through glacier2router");
        struct Case
        {
            const char* name;
            const QString* source;
            const QByteArray* hash;
            bool compress;
        };
        const Case cases[] = {{"random, plain", &random, &randomHash, false},
                              {"random, compressed", &random, &randomHash, true},
                              {"zeros, compressed", &zeros, &zerosHash, true}};
        for (const Case& c : cases) {
            if (plainOnly && c.compress) {
                continue;
            }
            // Runs one transfer `repeat` times, each after a raw copy, and prints medians.
            auto measure = [&](const QString& what, const QString& check, const std::function<Served()>& serve,
                               const std::function<void(FileTransferClient&)>& begin) {
                QVector<double> seconds;
                QVector<double> ratios;
                Result last;
                for (int i = 0; i < repeat; ++i) {
                    double yardstick = raw;
                    if (repeat > 1) {
                        ::sync();
                        yardstick = rawTcpCopy(*c.source, dir.filePath("raw.bin"));
                        QFile::remove(dir.filePath("raw.bin"));
                    }
                    Served served = serve();
                    last = run(harness, served, verify, check, *c.hash, begin);
                    if (last.seconds < 0) {
                        break;
                    }
                    seconds.append(last.seconds);
                    ratios.append(yardstick / last.seconds);
                    QFile::remove(check);
                }
                if (last.seconds >= 0) {
                    std::sort(seconds.begin(), seconds.end());
                    std::sort(ratios.begin(), ratios.end());
                    last.seconds = seconds[seconds.size() / 2];
                }
                print(qPrintable(what + c.name), bytes, last, ratios.isEmpty() ? 0 : ratios[ratios.size() / 2], verify);
            };
            if (only != "upload") {
                const QString down = dir.filePath("down.bin");
                measure(
                    QStringLiteral("download "), down, [&] { return harness.serve(*c.source); },
                    [&](FileTransferClient& client) { client.start(down, c.compress); });
            }
            if (only != "download") {
                const QString up = dir.filePath("up.bin");
                measure(
                    QStringLiteral("upload "), up, [&] { return harness.serve(up, FileTransferI::CanUpload); },
                    [&](FileTransferClient& client) { client.startUpload(*c.source, c.compress); });
            }
        }
    }
    return 0;
}
