#pragma once
// A real glacier2router on 127.0.0.1 for tests and benchmarks.

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace CorvanelTest {

// A TCP port on 127.0.0.1 that was free a moment ago (the caller must still expect to
// lose a race for it).
quint16 freeLoopbackPort();

// Runs a server process of a test as a child that dies with the test process and stays
// out of its process group: a test that stops it (SIGSTOP) is not undone by the job
// control of the shell that started the test, which continues a stopped group it leaves
// orphaned. The pid stays the program's: both wrappers exec.
void asOwnedServer(QString& program, QStringList& arguments);

// Starts /usr/bin/glacier2router (or the one CMake found) on free loopback ports and
// stops it again; the destructor stops it too, and the router is killed when the thread
// that started it ends (so start it from the main thread): no router outlives a test.
//
// Defaults: instance name "CorvanelTest", client and server endpoints on 127.0.0.1,
// the null permissions verifier (any user and password; createSession returns a null
// session), request contexts forwarded (Glacier2.Client.ForwardContext=1). Any
// Glacier2 or Ice property can be added or overridden before start().
class Glacier2Router
{
public:
    Glacier2Router();
    ~Glacier2Router();
    Glacier2Router(const Glacier2Router&) = delete;
    Glacier2Router& operator=(const Glacier2Router&) = delete;

    // Sets a router property, e.g. setProperty("Glacier2.SessionManager", "...").
    void setProperty(const QString& key, const QString& value);
    // Drops a property, defaults included, so that the router's Ice.Config file decides it.
    void removeProperty(const QString& key);
    // The client endpoint's transport ("tcp" by default; "ssl" needs the IceSSL
    // properties) and a fixed client port (0: any free one).
    void setClientTransport(const QString& transport);
    void setClientPort(quint16 port);
    // A fixed server (callback) port, 0: any free one.
    void setServerPort(quint16 port) { _fixedServerPort = port; }
    // Endpoint options the client endpoint carries beside its host and port ("-t 10000").
    void setClientEndpointOptions(const QString& options);
    // The server (callback) endpoint's transport, "tcp" by default.
    void setServerTransport(const QString& transport);
    // The glibc malloc tunables the router runs with (GLIBC_TUNABLES, after any inherited):
    // by default defaultMallocTunables, empty for glibc's own defaults.
    static const char* const defaultMallocTunables;
    void setMallocTunables(const QString& tunables) { _mallocTunables = tunables; }
    // The allocator glacier2router.service gives the router (LD_PRELOAD) and its settings
    // (MALLOC_CONF): jemalloc, which gives the pages of closed connections back to the
    // kernel within a second, where glibc's malloc keeps their small blocks for good.
    // The fixture uses it where it is installed, unless told not to.
    static const char* const defaultAllocator;
    static const char* const defaultAllocatorSettings;
    void setAllocator(const QString& library, const QString& settings)
    {
        _allocator = library;
        _allocatorSettings = settings;
    }
    // The descriptor limit the router runs with, whatever this process's own: its soft
    // limit is set to this, or to the hard limit where that is lower (0 keeps the
    // inherited one). By default defaultDescriptorLimit, glacier2router.service's
    // LimitNOFILE.
    static constexpr long long defaultDescriptorLimit = 65536;
    void setDescriptorLimit(long long descriptors) { _descriptorLimit = descriptors; }

    // Starts the router and waits (bounded) until both its adapters are ready. Retries
    // on other ports when a port was taken meanwhile. False with a reason on failure.
    bool start(QString* error = nullptr);
    // Stops the router (SIGTERM, then SIGKILL if it lingers) and waits for it.
    void stop();
    bool isRunning() const;
    // 0 when not running.
    qint64 processId() const;
    // The soft descriptor limit the running router has (from /proc), -1 when unknown.
    long long runningDescriptorLimit() const;

    QString instanceName() const;
    quint16 clientPort() const { return _clientPort; }
    quint16 serverPort() const { return _serverPort; }
    // "tcp -h 127.0.0.1 -p N" ("ssl ..." with that transport)
    QString clientEndpoints() const;
    QString serverEndpoints() const;
    // "<instance>/router:<client endpoints>", the value of Ice.Default.Router.
    QString routerProxy() const;
    // Everything the router wrote so far, for failure messages.
    QString output() const;

private:
    bool startOnce(QString* error);

    QMap<QString, QString> _properties;
    std::unique_ptr<QProcess> _process;
    // Holds the router's output while it runs (private to this user).
    std::unique_ptr<QTemporaryDir> _logDir;
    QString _clientTransport = QStringLiteral("tcp");
    QString _serverTransport = QStringLiteral("tcp");
    quint16 _fixedClientPort = 0;
    quint16 _fixedServerPort = 0;
    QString _clientEndpointOptions;
    QString _mallocTunables = QString::fromLatin1(defaultMallocTunables);
    long long _descriptorLimit = defaultDescriptorLimit;
    QString _allocator = QString::fromLatin1(defaultAllocator);
    QString _allocatorSettings = QString::fromLatin1(defaultAllocatorSettings);
    quint16 _clientPort = 0;
    quint16 _serverPort = 0;
    mutable QString _output;
};

} // namespace CorvanelTest
