/*
 * Runs a real Glacier2 router as a child process on loopback ports. The setters only collect
 * settings; start() applies them, first ending a router still running, and tries several times
 * because a port found free can be taken before the router binds it. startOnce() builds the
 * command line and environment, sends the output to a log in a temporary folder and reads that log
 * until both adapters report ready. The endpoint and proxy strings use the ports of the latest
 * attempt, so they mean something only after start(). stop() keeps the last text for output().
 */
#include "testsupport/glacier2fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/resource.h>

namespace CorvanelTest {

namespace {

// The router's descriptor limit is its own, whatever the starting shell's is.
class RouterProcess : public QProcess
{
public:
    // Zero keeps the limit the child inherits.
    rlim_t descriptors = 0;

protected:
    // Runs in the child between fork and exec, so the test process keeps its own limit; only
    // async-signal-safe calls belong here. The wish is cut to the hard limit: 100000 with a hard
    // limit of 4096 gives 4096.
    void setupChildProcess() override
    {
        rlimit limit{};
        if (descriptors > 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = std::min(descriptors, limit.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
};

#ifdef CORVANEL_GLACIER2ROUTER
const char* const routerProgram = CORVANEL_GLACIER2ROUTER;
#else
const char* const routerProgram = "/usr/bin/glacier2router";
#endif

// Applies twice in an attempt: to starting the process, then to waiting for its adapters.
constexpr int startTimeoutMs = 15000;
constexpr int stopTimeoutMs = 5000;
constexpr int startAttempts = 3;

QString loopbackEndpoints(quint16 port, const QString& transport = QStringLiteral("tcp"))
{
    return QStringLiteral("%1 -h 127.0.0.1 -p %2").arg(transport).arg(port);
}

} // namespace

// Returns a port that was free a moment ago and reserves nothing: the probing server closes on
// return. 0 means that none was found.
quint16 freeLoopbackPort()
{
    // A port from the kernel's ephemeral range can go to any outgoing connection on the
    // machine (the router's, another suite's) before the program it is meant for binds it:
    // "Address already in use" on a busy machine. Below that range only listeners compete.
    static const int ephemeralLow = [] {
        // The file holds two numbers separated by a tab; from 32768 and 60999 the first is taken.
        // 32768 also stands in when the file cannot be read.
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        const int low = range.open(QIODevice::ReadOnly)
            ? QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt()
            : 0;
        return low > 0 ? low : 32768;
    }();
    constexpr int lowest = 10000;
    if (ephemeralLow > lowest + 1000) {
        for (int attempt = 0; attempt < 64; ++attempt) {
            // The upper bound is excluded: with 32768 the draw covers 10000 to 32767.
            const auto port = quint16(QRandomGenerator::global()->bounded(lowest, ephemeralLow));
            QTcpServer server;
            if (server.listen(QHostAddress::LocalHost, port))
                return port;
        }
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return server.serverPort();
}

// Wraps from the inside out: with both tools present the command is setpriv --pdeathsig KILL
// setsid program arguments. Both exec in place, so the process id QProcess knows becomes the
// server's own. Linux ties the death signal to the thread that started the child, so that thread
// must live as long as the server is needed.
void asOwnedServer(QString& program, QStringList& arguments)
{
    // A child is never its group's leader, so setsid execs without forking.
    if (QFileInfo::exists(QStringLiteral("/usr/bin/setsid"))) {
        arguments.prepend(program);
        program = QStringLiteral("/usr/bin/setsid");
    }
    // It must not outlive a test process that dies without cleaning up.
    if (QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        arguments = QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), program} + arguments;
        program = QStringLiteral("/usr/bin/setpriv");
    }
}

// As glacier2router.service runs the router (glacier2router.conf says why).
const char* const Glacier2Router::defaultMallocTunables
    = "glibc.malloc.mmap_threshold=1048576:glibc.malloc.trim_threshold=67108864";

// startOnce() preloads an allocator only if its file exists; elsewhere the router starts without
// the preload.
const char* const Glacier2Router::defaultAllocator = "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2";
const char* const Glacier2Router::defaultAllocatorSettings
    = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";

Glacier2Router::Glacier2Router()
{
    _properties.insert(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("CorvanelTest"));
    _properties.insert(QStringLiteral("Glacier2.Client.ForwardContext"), QStringLiteral("1"));
    // startOnce() waits for the "ready" lines that this property makes the router print; without
    // them a start times out.
    _properties.insert(QStringLiteral("Ice.PrintAdapterReady"), QStringLiteral("1"));
}

Glacier2Router::~Glacier2Router() { stop(); }

// Takes effect at the next start, which overwrites the client and server Endpoints properties with
// its own.
void Glacier2Router::setProperty(const QString& key, const QString& value) { _properties.insert(key, value); }

void Glacier2Router::removeProperty(const QString& key) { _properties.remove(key); }

QString Glacier2Router::instanceName() const { return _properties.value(QStringLiteral("Glacier2.InstanceName")); }

QString Glacier2Router::clientEndpoints() const
{
    const QString endpoints = loopbackEndpoints(_clientPort, _clientTransport);
    return _clientEndpointOptions.isEmpty() ? endpoints : endpoints + QLatin1Char(' ') + _clientEndpointOptions;
}

QString Glacier2Router::serverEndpoints() const { return loopbackEndpoints(_serverPort, _serverTransport); }

QString Glacier2Router::routerProxy() const { return instanceName() + QStringLiteral("/router:") + clientEndpoints(); }

// Reads the whole log anew while the folder exists, and returns the cached text afterwards.
QString Glacier2Router::output() const
{
    if (_logDir) {
        QFile log(_logDir->filePath(QStringLiteral("router.log")));
        if (log.open(QIODevice::ReadOnly)) {
            _output = QString::fromLocal8Bit(log.readAll());
        }
    }
    return _output;
}

bool Glacier2Router::isRunning() const { return _process && _process->state() == QProcess::Running; }

qint64 Glacier2Router::processId() const { return _process ? _process->processId() : 0; }

long long Glacier2Router::runningDescriptorLimit() const
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(processId()));
    if (processId() <= 0 || !limits.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files")) {
            bool ok = false;
            // From "Max open files 1024 4096 files" the first number, 1024, is the soft limit.
            // "unlimited" does not convert and gives -1.
            const long long soft
                = line.mid(int(qstrlen("Max open files"))).simplified().split(' ').value(0).toLongLong(&ok);
            return ok ? soft : -1;
        }
    }
    return -1;
}

void Glacier2Router::setClientTransport(const QString& transport) { _clientTransport = transport; }

void Glacier2Router::setClientPort(quint16 port) { _fixedClientPort = port; }

void Glacier2Router::setClientEndpointOptions(const QString& options) { _clientEndpointOptions = options; }

void Glacier2Router::setServerTransport(const QString& transport) { _serverTransport = transport; }

// error may be null; it gets the reason of the last attempt only.
bool Glacier2Router::start(QString* error)
{
    stop();
    QString reason;
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        if (startOnce(&reason)) {
            return true;
        }
    }
    if (error) {
        *error = reason;
    }
    return false;
}

bool Glacier2Router::startOnce(QString* error)
{
    _clientPort = _fixedClientPort ? _fixedClientPort : freeLoopbackPort();
    _serverPort = _fixedServerPort ? _fixedServerPort : freeLoopbackPort();
    // Two draws can give the same port. A fixed server port is left alone, and 0 goes to the
    // failure below.
    while (_serverPort == _clientPort && _clientPort != 0 && !_fixedServerPort) {
        _serverPort = freeLoopbackPort();
    }
    if (_clientPort == 0 || _serverPort == 0) {
        *error = QStringLiteral("no free loopback port");
        return false;
    }

    // A copy, so that the ports of a failed attempt do not stay in _properties.
    auto properties = _properties;
    properties.insert(QStringLiteral("Glacier2.Client.Endpoints"), clientEndpoints());
    properties.insert(QStringLiteral("Glacier2.Server.Endpoints"), serverEndpoints());
    // A configuration file names its own verifier: the null one would let every password
    // pass over it.
    if (!properties.contains(QStringLiteral("Glacier2.PermissionsVerifier"))
        && !properties.contains(QStringLiteral("Ice.Config"))) {
        properties.insert(QStringLiteral("Glacier2.PermissionsVerifier"),
                          instanceName() + QStringLiteral("/NullPermissionsVerifier"));
    }
    QStringList arguments;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        arguments << QStringLiteral("--%1=%2").arg(it.key(), it.value());
    }

    QString program = QString::fromLocal8Bit(routerProgram);
    asOwnedServer(program, arguments);

    // With glibc's own defaults it gives freed megabyte blocks back to the kernel, so the
    // router copied every forwarded file-transfer reply (1 MB) into freshly faulted pages.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString inherited = environment.value(QStringLiteral("GLIBC_TUNABLES"));
    if (!_mallocTunables.isEmpty())
        environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                           inherited.isEmpty() ? _mallocTunables : inherited + QLatin1Char(':') + _mallocTunables);
    if (!_allocator.isEmpty() && QFileInfo::exists(_allocator)) {
        environment.insert(QStringLiteral("LD_PRELOAD"), _allocator);
        environment.insert(QStringLiteral("MALLOC_CONF"), _allocatorSettings);
    }

    // Otherwise the ready lines of an earlier run could pass for this one's while the new log
    // cannot be opened yet.
    _output.clear();
    // The output goes to a file, not a pipe: a test blocked in a call through the router
    // reads no pipe, and a router whose pipe is full blocks in its logger, with every
    // request behind it, for good.
    _logDir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("corvanel-router-XXXXXX")));
    if (!_logDir->isValid()) {
        *error = QStringLiteral("no folder for the router's log: %1").arg(_logDir->errorString());
        _logDir.reset();
        return false;
    }
    auto process = std::make_unique<RouterProcess>();
    // Has to be set before start(), which forks the child.
    process->descriptors = rlim_t(_descriptorLimit);
    _process = std::move(process);
    // What the router writes to stderr, such as warnings, reaches output() too.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->setStandardOutputFile(_logDir->filePath(QStringLiteral("router.log")));
    _process->setProcessEnvironment(environment);
    _process->start(program, arguments);
    // Shows only that the first program ran, which may be setpriv: a router missing behind it
    // shows up as an exit in the loop below.
    if (!_process->waitForStarted(startTimeoutMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, _process->errorString());
        _process.reset();
        return false;
    }

    // Each adapter reports by itself, so both lines are needed. The log is read again at least
    // every 50 ms or so until the deadline.
    QDeadlineTimer deadline(startTimeoutMs);
    while (!(output().contains(QLatin1String("Glacier2.Client ready"))
             && output().contains(QLatin1String("Glacier2.Server ready")))) {
        if (_process->state() != QProcess::Running) {
            _process->waitForFinished(stopTimeoutMs);
            *error = QStringLiteral("glacier2router exited: %1").arg(output());
            _process.reset();
            return false;
        }
        if (deadline.hasExpired()) {
            *error = QStringLiteral("glacier2router not ready in time: %1").arg(output());
            stop();
            return false;
        }
        // Returns at once when the router exits.
        _process->waitForFinished(static_cast<int>(qBound<qint64>(1, deadline.remainingTime(), 50)));
    }
    return true;
}

// Can be called again at any time: without a process it returns at once. SIGTERM comes first, then
// SIGKILL for a router that has not ended after five seconds.
void Glacier2Router::stop()
{
    if (!_process) {
        return;
    }
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(stopTimeoutMs)) {
            _process->kill();
            _process->waitForFinished(stopTimeoutMs);
        }
    }
    output(); // kept after the folder goes
    _process.reset();
    _logDir.reset();
}

} // namespace CorvanelTest
