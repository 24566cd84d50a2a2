// The router before any login, under a flood from one loopback address (127.0.0.3), or
// with --addresses N from N of them (127.100.x.y, the connections spread evenly): idle
// connections, connections that trickle (one byte every few seconds of an Ice request
// header over the shipped TCP endpoint, or with --tls of a TLS ClientHello, to a TLS
// endpoint, until the router's guard cuts them for not logging in), and connections that announce an oversized message (64 MB) and send what
// the kernel takes of it (over TLS, a handshake the router refuses). Each kind is opened up to
// its share of the attempts, and each one the router closes is opened again, for a bounded
// time. It prints how many of each kind the router still holds, its resident memory, and a
// normal login's p50/p99 from another address (127.0.0.1) meanwhile, then the router's
// memory once the flood's connections have closed. The goal: a login within 1 s while
// the handshakes are tried, and the router's memory bounded.
//
// With --limits (root, nft and ip) it runs in a network namespace of its own with the
// shipped connection caps of the router's host (platform/master/router-limits.nft) loaded.
// With --trickling every attempt trickles (no idle nor announcing ones); it prints how
// many connections were tried in all (each one the router or the caps closed is tried
// again).
//
// With --partial N it measures instead what partial requests leave in the router: N
// connections (from 127.100.x.y, 30 an address, within the caps) each send an Ice request
// header announcing 3 MB (--partial-kb K: K KB) and all of it but its last byte, and hold it; it prints the
// router's memory before, while they are held, and once they have closed, and a login's
// time while they are held. --tunables shipped|none|VALUE picks the router's glibc malloc
// tunables (default: those glacier2router.conf names, as the test fixture runs it; none:
// glibc's own), which count only with --allocator glibc or where jemalloc is missing.
//
// The router runs with the descriptor limit the shipped unit gives it (or the hard limit
// where that is lower), whatever this process's, and with the unit's allocator
// (--allocator glibc: glibc's malloc instead). The attempts are capped by this process's
// file limit, except with --limits, whose caps (the total computed by scripts/router-limits
// from the router's real limit) bound what is held: `router_flood_bench [attempts]
// [seconds] [--tls] [--addresses N] [--limits]`, by default 20000 and 30. It prints the
// most descriptors the router held against its limit, the connections the caps refused,
// calls from a session logged in before the flood, and how soon after the flood's end a
// login from an address of no flood succeeds. All traffic goes to loopback and stops by
// itself. Build it optimised (bench/README.md).

#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/client/sessionhelperfactory.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/slice/master.h"

#include "bench/goals.h"
#include "bench/loopbackconnection.h"
#include "testsupport/dispatchtarget.h"
#include "testsupport/glacier2fixture.h"
#include "testsupport/liveserver.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

enum class Kind { Idle, Trickling, Oversized };
constexpr int kinds = 3;
const char* const kindNames[kinds] = {"idle", "trickling", "announcing 64 MB"};

// One byte every this many ms: well inside the router's per-read timeout (-t 10000).
constexpr int trickleEveryMs = 5000;
// The measured logins start at most this often.
constexpr int loginEveryMs = 200;

// A TLS 1.2 ClientHello record header that announces 16 KB: the router waits for the rest.
const unsigned char clientHello[] = {0x16, 0x03, 0x01, 0x40, 0x00, 0x01, 0x00, 0x3f, 0xfc, 0x03, 0x03};
// An Ice request header short of its last byte.
const unsigned char iceHeader[] = {'I', 'c', 'e', 'P', 1, 0, 1, 0, 0, 0, 64, 0, 0};

struct Connection
{
    int fd = -1;
    Kind kind = Kind::Idle;
    size_t sent = 0;
    std::chrono::steady_clock::time_point next;
};

class Flood
{
public:
    // onlyTrickling: every attempt trickles.
    Flood(quint16 port, bool tls, int attempts, int addresses, bool onlyTrickling = false)
        : _port(port)
        , _tls(tls)
        , _attempts(attempts)
        , _addresses(addresses)
        , _onlyTrickling(onlyTrickling)
    {}
    ~Flood() { stop(); }

    void start()
    {
        _thread = std::thread([this] { run(); });
    }
    void stop()
    {
        _stopping = true;
        if (_thread.joinable())
            _thread.join();
    }
    int held(Kind kind) const { return _held[int(kind)]; }
    // Connections tried in all (read once stopped).
    long long opened() const { return _opened; }
    long long closed(Kind kind) const { return _closed[int(kind)]; }
    // Connections reset before they sent anything (what the kernel's caps refuse: a
    // reset answers their SYN), and attempts this process's own file limit stopped.
    long long refused() const { return _refused; }
    long long ownLimit() const { return _ownLimit; }

private:
    int open()
    {
        if (_addresses <= 0) {
            ++_opened;
            return BenchSupport::connectFromOtherLoopback(_port);
        }
        // The next of the addresses in turn.
        const unsigned n = unsigned(_opened++ % _addresses);
        const int fd = BenchSupport::connectFrom((127u << 24) | (100u << 16) | ((1 + n / 250) << 8) | (1 + n % 250),
                                                 _port);
        if (fd < 0 && errno == EMFILE)
            ++_ownLimit;
        return fd;
    }

    // Sends what this connection has to send now; false when the router closed it.
    bool feed(Connection& c, std::chrono::steady_clock::time_point now)
    {
        if (c.kind == Kind::Idle || now < c.next)
            return true;
        if (c.kind == Kind::Trickling) {
            const unsigned char* bytes = _tls ? clientHello : iceHeader;
            // A ClientHello goes on with its announced 16 KB, a byte at a time, for as long
            // as the run lasts; an Ice header stops short of its last byte.
            const size_t length = _tls ? sizeof clientHello : sizeof iceHeader;
            if (c.sent >= length && !_tls)
                return true;
            const unsigned char next = c.sent < length ? bytes[c.sent] : 0;
            if (::send(c.fd, &next, 1, MSG_NOSIGNAL) == 1)
                ++c.sent;
            c.next = now + std::chrono::milliseconds(trickleEveryMs);
            return true;
        }
        // Oversized: the Ice header announcing 64 MB, then whatever the socket takes.
        static const QByteArray header = [] {
            const qint32 size = 64 * 1024 * 1024;
            QByteArray bytes("IceP\x01\x00\x01\x00\x00\x00", 10);
            bytes.append(reinterpret_cast<const char*>(&size), 4);
            return bytes;
        }();
        static const QByteArray body(64 * 1024, 'x');
        // The header, 64 KB of the body once, then a byte at a time.
        const QByteArray& chunk = c.sent == 0 ? header : body;
        const size_t length = c.sent == 0 || c.sent == size_t(header.size()) ? size_t(chunk.size()) : 1;
        const ssize_t n = ::send(c.fd, chunk.constData(), length, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != ENOTCONN)
            return false;
        if (n > 0)
            c.sent += size_t(n);
        c.next = now + std::chrono::milliseconds(trickleEveryMs);
        return true;
    }

    void run()
    {
        std::vector<Connection> open;
        std::vector<pollfd> watch;
        const int share = _onlyTrickling ? _attempts : _attempts / kinds;
        while (!_stopping) {
            int counts[kinds] = {0, 0, 0};
            for (const Connection& c : open)
                ++counts[int(c.kind)];
            // A few hundred new ones a turn: the ones open are fed and watched meanwhile.
            for (int k = 0; k < kinds; ++k) {
                if (_onlyTrickling && Kind(k) != Kind::Trickling)
                    continue;
                for (int i = counts[k]; i < share && i < counts[k] + 300; ++i) {
                    Connection c;
                    c.kind = Kind(k);
                    c.fd = this->open();
                    if (c.fd < 0)
                        break;
                    open.push_back(c);
                }
            }
            watch.clear();
            for (const Connection& c : open)
                watch.push_back(pollfd{c.fd, POLLIN, 0});
            ::poll(watch.data(), watch.size(), 200);
            const auto now = std::chrono::steady_clock::now();
            std::vector<Connection> kept;
            kept.reserve(open.size());
            for (size_t i = 0; i < open.size(); ++i) {
                bool gone = (watch[i].revents & (POLLERR | POLLHUP)) != 0;
                if (!gone && (watch[i].revents & POLLIN)) {
                    char buffer[512];
                    const ssize_t n = ::read(open[i].fd, buffer, sizeof buffer);
                    gone = n == 0 || (n < 0 && errno != EAGAIN);
                }
                if (!gone)
                    gone = !feed(open[i], now);
                if (gone) {
                    int socketError = 0;
                    socklen_t length = sizeof socketError;
                    if (open[i].sent == 0 && ::getsockopt(open[i].fd, SOL_SOCKET, SO_ERROR, &socketError, &length) == 0
                        && socketError == ECONNREFUSED)
                        ++_refused;
                    ::close(open[i].fd);
                    ++_closed[int(open[i].kind)];
                } else {
                    kept.push_back(open[i]);
                }
            }
            open.swap(kept);
            int held[kinds] = {0, 0, 0};
            for (const Connection& c : open)
                ++held[int(c.kind)];
            for (int k = 0; k < kinds; ++k)
                _held[k] = held[k];
        }
        for (const Connection& c : open)
            ::close(c.fd);
    }

    const quint16 _port;
    const bool _tls;
    const int _attempts;
    const int _addresses;
    const bool _onlyTrickling;
    long long _opened = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _held[kinds] = {};
    std::atomic<long long> _closed[kinds] = {};
    std::atomic<long long> _refused{0};
    std::atomic<long long> _ownLimit{0};
    std::thread _thread;
};

double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The descriptors process `pid` holds; -1 when unreadable.
long long descriptorsHeld(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    return fds.exists() ? (long long)fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size() : -1;
}

// The kernel's count of connections dropped because a listen queue was full
// (TcpExt ListenOverflows, machine-wide); -1 when unreadable.
long long listenOverflows()
{
    QFile file(QStringLiteral("/proc/net/netstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const int at = lines[i].simplified().split(' ').indexOf("ListenOverflows");
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        return at > 0 && at < values.size() ? values[at].toLongLong() : -1;
    }
    return -1;
}

// The longest accept queue the kernel keeps for the socket listening on 127.0.0.1:`port`
// (`ss`'s Send-Q of a listener); -1 when unknown.
long long listenQueue(int port)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(port)});
    if (!ss.waitForFinished(10000) || ss.exitCode() != 0)
        return -1;
    const QList<QByteArray> fields = ss.readAllStandardOutput().simplified().split(' ');
    bool ok = false;
    const long long queue = fields.value(2).toLongLong(&ok);
    return ok ? queue : -1;
}

// The kernel's cap on every listen queue (net.core.somaxconn); -1 when unreadable.
long long listenQueueCap()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    const long long cap = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&ok) : -1;
    return ok ? cap : -1;
}

constexpr int partialPerAddress = 30;

// Opens `count` connections, each holding a request of `bytes` in all but its last byte:
// the router holds a buffer of that size for it until the connection closes. The
// descriptors of those the router accepted and read.
std::vector<int> holdPartialRequests(quint16 port, int count, int partialRequestBytes)
{
    QByteArray request("IceP\x01\x00\x01\x00\x00\x00", 10);
    const qint32 size = partialRequestBytes;
    request.append(reinterpret_cast<const char*>(&size), 4);
    request.append(QByteArray(partialRequestBytes - 14 - 1, 'x'));
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const unsigned n = unsigned(i / partialPerAddress);
        const int fd = BenchSupport::connectFrom((127u << 24) | (100u << 16) | ((1 + n / 250) << 8) | (1 + n % 250),
                                                 port);
        if (fd < 0)
            continue;
        // Connected, then everything sent within a bound: the router reads as it comes.
        int sent = 0;
        QElapsedTimer bound;
        bound.start();
        while (sent < request.size() && bound.elapsed() < 10000) {
            pollfd watch{fd, POLLOUT, 0};
            ::poll(&watch, 1, 200);
            if (watch.revents & (POLLERR | POLLHUP))
                break;
            const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += int(n);
            else if (n < 0 && errno != EAGAIN && errno != ENOTCONN)
                break;
        }
        if (sent == request.size())
            fds.push_back(fd);
        else
            ::close(fd);
    }
    return fds;
}

int portOf(const QString& endpoints)
{
    return endpoints.mid(endpoints.indexOf(QStringLiteral("-p ")) + 3).section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace

int main(int argc, char** argv)
{
    const rlim_t fileLimit = BenchSupport::raiseFileLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("corvanel-router-flood-bench"));
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool tls = arguments.removeAll(QStringLiteral("--tls")) > 0;
    const bool limits = arguments.removeAll(QStringLiteral("--limits")) > 0;
    const bool onlyTrickling = arguments.removeAll(QStringLiteral("--trickling")) > 0;
    int addresses = 0;
    if (const int at = arguments.indexOf(QStringLiteral("--addresses")); at >= 0 && at + 1 < arguments.size()) {
        addresses = std::clamp(arguments[at + 1].toInt(), 1, 60000);
        arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
    }
    if (limits) {
        // Before any thread or process: all of them then live in the namespace.
        if (::unshare(CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "--limits: unshare(CLONE_NEWNET): %s\n", std::strerror(errno));
            return 1;
        }
        if (QProcess::execute(QStringLiteral("/usr/sbin/ip"), {"link", "set", "lo", "up"}) != 0) {
            std::fprintf(stderr, "--limits: ip link set lo up failed\n");
            return 1;
        }
    }
    int partial = 0;
    if (const int at = arguments.indexOf(QStringLiteral("--partial")); at >= 0 && at + 1 < arguments.size()) {
        partial = std::clamp(arguments[at + 1].toInt(), 1, 20000);
        arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
    }
    int partialKb = 3 * 1024;
    if (const int at = arguments.indexOf(QStringLiteral("--partial-kb")); at >= 0 && at + 1 < arguments.size()) {
        partialKb = std::clamp(arguments[at + 1].toInt(), 1, 4096);
        arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
    }
    const bool glibcAllocator = [&] {
        const int at = arguments.indexOf(QStringLiteral("--allocator"));
        if (at < 0 || at + 1 >= arguments.size())
            return false;
        const bool glibc = arguments[at + 1] == QLatin1String("glibc");
        arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
        return glibc;
    }();
    QString tunables = QString::fromLatin1(CorvanelTest::Glacier2Router::defaultMallocTunables);
    if (const int at = arguments.indexOf(QStringLiteral("--tunables")); at >= 0 && at + 1 < arguments.size()) {
        const QString value = arguments[at + 1];
        tunables = value == QLatin1String("none") ? QString() : value == QLatin1String("shipped") ? tunables : value;
        arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
    }
    const int asked = arguments.size() > 0 ? std::max(3, arguments[0].toInt()) : 20000;
    const int seconds = arguments.size() > 1 ? std::clamp(arguments[1].toInt(), 5, 300) : 30;
    // This process needs its own descriptors beside the flood's.
    // With the caps, they bound what is held; past this process's limit an attempt fails here.
    const int attempts = limits ? asked
                                : std::min<long long>(asked, (long long)std::min<rlim_t>(fileLimit, 1000000) - 300);

    // With --tls the login trusts the server's CA through the framework's configuration.
    QTemporaryDir certificates;
    const QString clientConfig = settingsDir.filePath(QStringLiteral("client.conf"));
    {
        QSettings settings(clientConfig, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Ice/IceSSL.CAs"), certificates.filePath(QStringLiteral("ca.pem")));
    }
    Strovex::initialize({{Strovex::appConfigFilenameKey, clientConfig}});

    CorvanelTest::LiveServerOptions options;
    options.masterThreads = 0;
    options.cheapPasswordHashes = false;
    options.tls = tls;
    options.certificateDirectory = certificates.path();
    options.routerMallocTunables = tunables;
    if (glibcAllocator)
        options.routerAllocator.clear();
    CorvanelTest::LiveServer server(options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    const int port = portOf(server.routerClientEndpoints());
    const qint64 router = server.routerProcessId();
    std::printf("router: %s; file limit %llu; %d attempts (%d asked) for %d s\n",
                qPrintable(server.routerClientEndpoints()), static_cast<unsigned long long>(fileLimit), attempts, asked,
                seconds);
    const long long routerLimit = server.routerDescriptorLimit();
    std::printf("router descriptor limit: %lld (this process's: %llu)\n", routerLimit,
                static_cast<unsigned long long>(fileLimit));
    std::printf("router allocator: %s\n",
                options.routerAllocator.isEmpty() ? "glibc's malloc" : qPrintable(options.routerAllocator));
    std::printf("router malloc tunables: %s\n", tunables.isEmpty() ? "glibc's own" : qPrintable(tunables));
    std::printf("router resident memory before: %.0f MB\n", residentMb(router));
    if (limits) {
        // The total cap from the router's real limit, which the script reads itself.
        const QString script = QFileInfo(CorvanelTest::LiveServer::routerConfigFile())
                                   .dir()
                                   .filePath(QStringLiteral("../../scripts/router-limits"));
        QProcess load;
        load.setProcessChannelMode(QProcess::MergedChannels);
        load.start(script, {"load", QString::number(port)});
        const bool loaded = load.waitForFinished(30000) && load.exitCode() == 0;
        const QByteArray said = load.readAll().trimmed();
        if (!loaded) {
            std::fprintf(stderr, "--limits: %s: %s\n", qPrintable(script), said.constData());
            return 1;
        }
        std::printf("in a network namespace of its own with the shipped caps loaded: %s\n", said.constData());
    }
    if (addresses > 0)
        std::printf("the flood comes from %d addresses, %d attempts each\n", addresses, attempts / addresses);

    QLoggingCategory::setFilterRules(QStringLiteral("strovex.session.critical=false\nstrovex.session.info=false"));
    Strovex::SessionHelperFactory factory(std::make_shared<Strovex::MemoryCredentialStore>());
    factory.setRouterHost(QStringLiteral("127.0.0.1"));
    factory.setRouterPort(port);
    factory.setAllowInsecureTcp(!tls);
    DispatchTarget target;

    const auto login = [&] {
        QElapsedTimer timer;
        timer.start();
        auto helper = factory.connect(server.adminName(), server.adminPassword(), error, &target);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!helper)
            return -1.0;
        helper->destroy();
        return ms;
    };
    if (partial > 0) {
        const double before = residentMb(router);
        login();
        const double afterLogin = residentMb(router);
        std::vector<int> held = holdPartialRequests(quint16(port), partial, partialKb * 1024);
        // The router has read what the kernel holds for it once its memory stops growing.
        double heldMb = residentMb(router);
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double now = residentMb(router);
            if (now <= heldMb + 1 && i > 5)
                break;
            heldMb = std::max(heldMb, now);
        }
        const double loginMs = login();
        std::printf("%zu of %d connections hold a partial request of %d KB each; router resident memory: %.0f MB "
                    "before, %.0f MB after one login, %.0f MB held (+%.0f MB, %.2f MB a connection)\n",
                    held.size(), partial, partialKb, before, afterLogin, heldMb, heldMb - afterLogin,
                    held.empty() ? 0.0 : (heldMb - afterLogin) / double(held.size()));
        std::printf("login while they are held: %s\n",
                    loginMs < 0 ? qPrintable(QStringLiteral("failed: ") + error)
                                : qPrintable(QStringLiteral("%1 ms").arg(loginMs, 0, 'f', 1)));
        BenchVerdict::report(BenchGoals::loginWhilePartialsHeld(), {loginMs < 0 ? std::nan("") : loginMs});
        for (int fd : held)
            ::close(fd);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 10000) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const double after = residentMb(router);
        // What the router keeps of the connections' buffers once they are gone.
        const double kept = after - afterLogin;
        std::printf("router resident memory once they closed: %.0f MB (+%.0f MB kept, %.0f%% of what they held)\n",
                    after, kept, heldMb > afterLogin ? 100.0 * kept / (heldMb - afterLogin) : 0.0);
        // Against at least 1 MB held, so that a router that held nothing is not judged on noise.
        BenchVerdict::report(BenchGoals::partialsKeptShare(), {kept / std::max(1.0, heldMb - afterLogin)});
        return 0;
    }

    const long long overflowsBefore = listenOverflows();
    std::printf("router's listen queue: %lld connections (the shipped Ice.TCP.Backlog, capped by the kernel's "
                "net.core.somaxconn, %lld)\n",
                listenQueue(port), listenQueueCap());
    std::printf("listen queue overflows (kernel, machine-wide) before: %lld\n", overflowsBefore);
    // A session logged in before the flood, whose calls go on through it.
    const auto held = factory.connect(server.adminName(), server.adminPassword(), error, &target);
    if (!held) {
        std::fprintf(stderr, "no login before the flood: %s\n", qPrintable(error));
        return 1;
    }
    const auto heldMaster = held->master()->ice_invocationTimeout(5000);
    std::vector<double> heldCalls;
    int heldFailed = 0;
    long long mostDescriptors = 0;
    const double memoryBefore = residentMb(router);
    Flood flood(quint16(port), tls, attempts, addresses, onlyTrickling);
    flood.start();
    std::vector<double> times;
    int failed = 0;
    double mostMb = 0;
    int mostHeld[kinds] = {0, 0, 0};
    QElapsedTimer attack;
    attack.start();
    while (attack.elapsed() < seconds * 1000LL) {
        QElapsedTimer timer;
        timer.start();
        auto helper = factory.connect(server.adminName(), server.adminPassword(), error, &target);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (helper) {
            times.push_back(ms);
            helper->destroy();
        } else {
            ++failed;
        }
        {
            QElapsedTimer call;
            call.start();
            try {
                heldMaster->ice_ping();
                heldCalls.push_back(call.nsecsElapsed() / 1e6);
            } catch (const Ice::Exception&) {
                ++heldFailed;
            }
        }
        mostDescriptors = std::max(mostDescriptors, descriptorsHeld(router));
        mostMb = std::max(mostMb, residentMb(router));
        for (int k = 0; k < kinds; ++k)
            mostHeld[k] = std::max(mostHeld[k], flood.held(Kind(k)));
        QCoreApplication::processEvents();
        // A user's pace, at most 5 logins a second: the shipped caps reset an address's
        // new connections past 8 a second.
        while (timer.elapsed() < loginEveryMs) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    for (int k = 0; k < kinds; ++k)
        std::printf("%s: at most %d held at once, %lld closed by the router\n", kindNames[k], mostHeld[k],
                    flood.closed(Kind(k)));
    std::printf("router resident memory during the flood: at most %.0f MB\n", mostMb);
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        std::printf("login during the flood: none of %d succeeded (%s)\n", failed, qPrintable(error));
    } else {
        const auto at = [&](double q) { return times[std::min<size_t>(times.size() - 1, size_t(q * times.size()))]; };
        std::printf("login during the flood (%zu logins, %d failed): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                    times.size(), failed, at(0.50), at(0.99), times.back());
    }
    // Every login, a failed one as a run over the goal.
    std::vector<double> logins = times;
    logins.insert(logins.end(), size_t(failed), std::nan(""));
    BenchVerdict::report(BenchGoals::loginDuringFlood(), logins);
    std::printf("router descriptors: at most %lld held of its limit %lld\n", mostDescriptors, routerLimit);
    BenchVerdict::report(BenchGoals::descriptorsBelowLimit(double(routerLimit)), {double(mostDescriptors)});
    std::sort(heldCalls.begin(), heldCalls.end());
    std::printf("calls of the session logged in before: %zu answered, %d failed, max %.1f ms\n", heldCalls.size(),
                heldFailed, heldCalls.empty() ? 0.0 : heldCalls.back());
    BenchVerdict::report(BenchGoals::heldSessionCallsFailed(), {heldCalls.empty() ? std::nan("") : double(heldFailed)});
    flood.stop();
    // A login from an address of no flood, tried again until one succeeds.
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    double firstLoginMs = -1;
    while (sinceEnd.elapsed() < 30000) {
        auto helper = factory.connect(server.adminName(), server.adminPassword(), error, &target);
        if (helper) {
            firstLoginMs = sinceEnd.nsecsElapsed() / 1e6;
            helper->destroy();
            break;
        }
    }
    std::printf("first login after the flood's end: %s\n",
                firstLoginMs < 0 ? "none within 30 s"
                                 : qPrintable(QStringLiteral("%1 ms").arg(firstLoginMs, 0, 'f', 1)));
    BenchVerdict::report(BenchGoals::firstLoginAfterFlood(), {firstLoginMs < 0 ? std::nan("") : firstLoginMs});
    std::printf("connections tried in all: %lld%s; %lld refused at their start (reset by the caps); %lld not tried "
                "(this process's own file limit)\n",
                flood.opened(), onlyTrickling ? " (every one trickling)" : "", flood.refused(), flood.ownLimit());
    const long long overflowsAfter = listenOverflows();
    std::printf("listen queue overflows after: %lld (%lld during the run)\n", overflowsAfter,
                overflowsAfter - overflowsBefore);
    BenchVerdict::report(BenchGoals::listenQueueOverflows(), {double(overflowsAfter - overflowsBefore)});
    // The router sees the closes at its next reads; give it a few seconds.
    const double before = residentMb(router);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 10000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double memoryAfter = residentMb(router);
    std::printf("router resident memory once the flood's connections closed: %.0f MB (%.0f MB as they closed, %.0f MB "
                "before the flood)\n",
                memoryAfter, before, memoryBefore);
    BenchVerdict::report(BenchGoals::routerMemoryAfterFlood(memoryBefore), {memoryAfter});
    held->destroy();
    return 0;
}
