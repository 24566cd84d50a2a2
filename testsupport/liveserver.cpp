/*
 * Runs a master program, a Glacier2 router and a chosen number of node programs for live tests,
 * inside one temporary folder that holds their configuration, the master's log and, unless the
 * test names a folder, the certificates. start() works in a fixed order: folder, passwords, node
 * keys, certificates, ports, router, master, nodes, because each step uses what the earlier ones
 * left in the members. The ports, passwords and keys are the shared state: the router setup, the
 * master's settings and the node settings are all written from them, so they must agree. Helpers
 * report a failure as false plus a text, and start() answers one by stopping whatever already
 * runs. stop() takes the parts down as nodes, router, master and then the folder.
 */
#include "testsupport/liveserver.h"

#include "strovex/runtime/utils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

namespace CorvanelTest {

namespace {

#ifdef CORVANEL_MASTER_PROGRAM
const char* const builtMasterProgram = CORVANEL_MASTER_PROGRAM;
#else
// Without the build's definition only a bare name is left, which QProcess looks up on the PATH.
const char* const builtMasterProgram = "corvanel-master";
#endif
#ifdef CORVANEL_NODE_PROGRAM
const char* const builtNodeProgram = CORVANEL_NODE_PROGRAM;
#else
const char* const builtNodeProgram = "corvanel-node";
#endif
#ifdef CORVANEL_ROUTER_GUARD
const char* const builtRouterGuard = CORVANEL_ROUTER_GUARD;
#else
const char* const builtRouterGuard = "corvanelrouterguard";
#endif
#ifdef CORVANEL_ROUTER_CONFIG
const char* const sourceRouterConfig = CORVANEL_ROUTER_CONFIG;
#else
// A relative path, so it is found only from a working directory that contains it.
const char* const sourceRouterConfig = "platform/master/glacier2router.conf";
#endif
#ifdef CORVANEL_MASTER_CONFIG
const char* const sourceMasterConfig = CORVANEL_MASTER_CONFIG;
#else
const char* const sourceMasterConfig = "platform/master/master.conf";
#endif

// Bounds each single wait, not the whole start: runTool() can use it twice, once for starting and
// once for finishing, and every program has its own.
constexpr int startTimeoutMs = 30000;
// Used once after terminate() and again after kill(), so stopping one process that ignores the
// first request can take twice this long.
constexpr int stopTimeoutMs = 10000;
// Each attempt takes new ports and starts the router anew.
constexpr int startAttempts = 3;

// Printed by the master program once it serves (platform/master/main.cpp).
const char* const masterReadyLine = "corvanel-master: ready";
// Printed by the node program once the master accepted it (platform/node/main.cpp).
const char* const nodeReadyLine = "corvanel-node: ready";

// Where the master's output goes; empty without a folder.
QString masterLogPath(const QTemporaryDir* dir)
{
    // With no folder the path is empty, so opening it fails and masterOutput() falls back to the
    // text it kept.
    return dir ? dir->filePath(QStringLiteral("master.log")) : QString();
}

QString loopback(const QString& transport, quint16 port)
{
    return QStringLiteral("%1 -h 127.0.0.1 -p %2").arg(transport).arg(port);
}

// Runs a tool to its end, blocking the caller, and counts it as done only on a normal exit with
// code 0. `error` must not be null; on failure it receives the command and the tool's merged
// output, which is usually where the reason stands.
bool runTool(const QString& program, const QStringList& arguments, const QString& directory, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The order matters: an exit code means something only after a normal exit, and a tool that
    // never started has neither. If the wait for the end times out, the QProcess destructor kills
    // the tool on return.
    if (!process.waitForStarted(startTimeoutMs) || !process.waitForFinished(startTimeoutMs)
        || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3 %4")
                     .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                          QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

} // namespace

// Only stores the options; nothing is created or started before start().
LiveServer::LiveServer(LiveServerOptions options)
    : _options(std::move(options))
{}

// Lets no child process or temporary folder outlive the object, also when a test ends early.
LiveServer::~LiveServer() { stop(); }

// The environment is read at each call, so a run can point at another program without a rebuild; a
// variable that is set but empty counts as not set.
QString LiveServer::masterProgram()
{
    const QByteArray overridden = qgetenv("CORVANEL_MASTER_PROGRAM");
    return QString::fromLocal8Bit(overridden.isEmpty() ? QByteArray(builtMasterProgram) : overridden);
}

QString LiveServer::nodeProgram()
{
    const QByteArray overridden = qgetenv("CORVANEL_NODE_PROGRAM");
    return QString::fromLocal8Bit(overridden.isEmpty() ? QByteArray(builtNodeProgram) : overridden);
}

QString LiveServer::routerConfigFile() { return QString::fromLocal8Bit(sourceRouterConfig); }

QString LiveServer::shippedClientEndpointOptions()
{
    QFile file(routerConfigFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QString key = QStringLiteral("Glacier2.Client.Endpoints");
    QString value;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // The equals sign must follow the key, apart from spaces, so that a longer property name
        // starting with the same text does not match. A line commented out with # does not start
        // with the key. Later lines overwrite earlier ones.
        if (line.startsWith(key) && line.mid(key.size()).trimmed().startsWith(QLatin1Char('=')))
            value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    // Everything but the transport and its -h and -p.
    QStringList words = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!words.isEmpty())
        words.removeFirst();
    QStringList kept;
    for (int i = 0; i < words.size(); ++i) {
        // The option and its value go together: the inner step skips the value and the loop's own
        // step moves past it. An option that is the last word has no value to skip and is kept.
        if ((words[i] == QLatin1String("-h") || words[i] == QLatin1String("-p")) && i + 1 < words.size()) {
            ++i;
            continue;
        }
        kept << words[i];
    }
    return kept.join(QLatin1Char(' '));
}

QString LiveServer::masterConfigFile() { return QString::fromLocal8Bit(sourceMasterConfig); }

// Empty before start() has made the folder and after stop() has dropped it.
QString LiveServer::directory() const { return _dir ? _dir->path() : QString(); }

// A folder named in the options outlives the server and is reused by the next one; otherwise the
// certificates live and go with the temporary folder.
QString LiveServer::certificatePath() const
{
    return _options.certificateDirectory.isEmpty() ? directory() : _options.certificateDirectory;
}

// Decides where the database is, in this order: the path in the test's master settings, the state
// folder, the temporary folder. It is empty while there is no temporary folder, even when a state
// folder is set, so start() makes the folder before it asks.
QString LiveServer::databasePath() const
{
    if (!_dir)
        return QString();
    // A store the test made itself (makeSeededStore) where the master's settings point.
    const QString folder = _options.stateDirectory.isEmpty() ? _dir->path() : _options.stateDirectory;
    return _options.masterSettings.value(QStringLiteral("Strovex/defaultDb"),
                                         QDir(folder).filePath(QStringLiteral("strovex.db")));
}

QString LiveServer::masterConfigPath() const
{
    return _dir ? _dir->filePath(QStringLiteral("master.conf")) : QString();
}

// The endpoint methods are built from the port members at each call, so the text is usable only
// after start() has picked the ports, and changes if a later attempt picks others.
QString LiveServer::masterEndpoints() const { return loopback(QStringLiteral("ssl"), _masterPort); }

QString LiveServer::masterProxy() const { return QStringLiteral("master:") + masterEndpoints(); }

QString LiveServer::masterRouterEndpoints() const { return loopback(QStringLiteral("ssl"), _masterRouterPort); }

QString LiveServer::masterNodeEndpoints() const { return loopback(QStringLiteral("ssl"), _masterNodePort); }

QString LiveServer::masterNodeProxy() const { return QStringLiteral("master:") + masterNodeEndpoints(); }

QString LiveServer::routerProxy() const { return _router.routerProxy(); }

QString LiveServer::routerClientEndpoints() const { return _router.clientEndpoints(); }

int LiveServer::routerClientPort() const
{
    const QString endpoints = routerClientEndpoints();
    return endpoints.mid(endpoints.indexOf(QStringLiteral("-p ")) + 3).section(QLatin1Char(' '), 0, 0).toInt();
}

QString LiveServer::routerServerEndpoints() const { return _router.serverEndpoints(); }

// Reads the whole log again at each call and remembers it. Once the folder is gone the file no
// longer opens and the remembered text is returned, so a failed test can still print the output
// after stop().
QString LiveServer::masterOutput() const
{
    QFile log(masterLogPath(_dir.get()));
    if (log.open(QIODevice::ReadOnly))
        _masterOutput = QString::fromLocal8Bit(log.readAll());
    return _masterOutput;
}

QString LiveServer::routerOutput() const { return _router.output(); }

qint64 LiveServer::masterProcessId() const { return _master ? _master->processId() : 0; }

qint64 LiveServer::routerProcessId() const { return _router.processId(); }

long long LiveServer::routerDescriptorLimit() const { return _router.runningDescriptorLimit(); }

// Covers the master and the router only; a node that has ended does not change the answer,
// nodeProcessId() tells that.
bool LiveServer::isRunning() const { return _master && _master->state() == QProcess::Running && _router.isRunning(); }

QMap<QString, QString> LiveServer::clientProperties() const
{
    QMap<QString, QString> properties;
    properties.insert(QStringLiteral("Ice.Default.Router"), routerProxy());
    // Also over a plain TCP router: the master's proxies name ssl endpoints, which a
    // communicator without IceSSL cannot read from text (the real client always loads it).
    properties.insert(QStringLiteral("Ice.Plugin.IceSSL"), QStringLiteral("IceSSL:createIceSSL"));
    // The CA is given with its folder because this map sets no IceSSL.DefaultDir. It also names no
    // certificate for the client, which logs in with a password.
    properties.insert(QStringLiteral("IceSSL.CAs"), QDir(certificatePath()).filePath(QStringLiteral("ca.pem")));
    properties.insert(QStringLiteral("IceSSL.CheckCertName"), QStringLiteral("1"));
    return properties;
}

// Brings everything up or leaves nothing running. It may be called again on the same object: the
// earlier run is stopped first, and passwords, keys and ports are decided anew. `error` may be
// null here, since the helpers write to the local `reason` instead.
bool LiveServer::start(QString* error)
{
    stop();
    QString reason;
    // The reason is handed out before stop(), which tears down whatever this call had started so
    // far.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        stop();
        return false;
    };

    // QTemporaryDir replaces the six X with a unique ending, so servers of parallel tests do not
    // share a folder.
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/corvanel-live-XXXXXX"));
    if (!_dir->isValid())
        return fail(QStringLiteral("cannot create a temporary directory: %1").arg(_dir->errorString()));
    // With keepDirectory the folder stays on disk after stop(), to look at the configuration and
    // the log.
    _dir->setAutoRemove(!_options.keepDirectory);
    // Needs the folder above, as databasePath() is empty without one and the decision to keep old
    // passwords depends on whether the database exists.
    if (!takePasswords(&reason))
        return fail(reason);
    // Clearing before resizing gives each node a fresh entry, with no key or output of an earlier
    // run. A negative count is taken as 0.
    _nodes.clear();
    _nodes.resize(size_t(qMax(0, _options.nodes)));
    // The same key goes into the master's list of authorized nodes and into the node's own
    // settings, so it must be fixed before startMaster() writes its file. It stays the same when a
    // single node is restarted.
    for (Node& node : _nodes)
        node.key = Strovex::randomPassword() + Strovex::randomPassword();

    if (!makeCertificates(&reason))
        return fail(reason);

    // The router first: the master must know where pushed signals leave (the router's
    // server endpoints), and the router asks the master only once clients log in.
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        // The port is free when asked for, but another process may take it before the master binds
        // it. That is why the ports are drawn again in each attempt and not once before the loop.
        _masterPort = freeLoopbackPort();
        _masterRouterPort = freeLoopbackPort();
        // Two requests can return the same port, as nothing is listening on the first one yet. A 0
        // means that none was found; it ends the loop here and is reported below.
        while (_masterRouterPort == _masterPort && _masterPort != 0)
            _masterRouterPort = freeLoopbackPort();
        _masterNodePort = freeLoopbackPort();
        while ((_masterNodePort == _masterPort || _masterNodePort == _masterRouterPort) && _masterNodePort != 0)
            _masterNodePort = freeLoopbackPort();
        _masterTransferPort = freeLoopbackPort();
        while ((_masterTransferPort == _masterPort || _masterTransferPort == _masterRouterPort
                || _masterTransferPort == _masterNodePort)
               && _masterTransferPort != 0)
            _masterTransferPort = freeLoopbackPort();
        if (_masterPort == 0 || _masterRouterPort == 0 || _masterNodePort == 0 || _masterTransferPort == 0)
            return fail(QStringLiteral("no free loopback port"));
        // A router that does not start ends the whole start at once; only a failing master leads
        // to another attempt.
        if (!startRouter(&reason))
            return fail(reason);
        if (startMaster(&reason))
            break;
        // The router was configured with this attempt's master ports, so it must go before the
        // next attempt draws new ones.
        _router.stop();
    }
    // startMaster() leaves _master empty on each of its failures, so this tells the success that
    // left the loop from attempts that ran out. `reason` then holds the failure of the last
    // attempt.
    if (!_master)
        return fail(reason);
    // Nodes come last, because a node prints its ready line only once the master has accepted it,
    // and startNode() waits for that line.
    for (int i = 0; i < nodeCount(); ++i) {
        if (!startNode(i, &reason))
            return fail(reason);
    }
    return true;
}

// Settles the two passwords and sets _stateWasKept. Without a state folder they come from the
// options or are random, and last for this run. With one, they are either read back with the kept
// database or stored for the next start. `error` must not be null.
bool LiveServer::takePasswords(QString* error)
{
    _stateWasKept = false;
    _adminPassword = _options.adminPassword.isEmpty() ? Strovex::randomPassword() : _options.adminPassword;
    _operatorPassword = _options.operatorPassword.isEmpty() ? Strovex::randomPassword() : _options.operatorPassword;
    if (_options.stateDirectory.isEmpty())
        return true;
    const QString dir = _options.stateDirectory;
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The execute right is what lets the owner enter a folder; with read and write alone the files
    // in it could not be opened.
    if (!QDir().mkpath(dir) || !QFile::setPermissions(dir, owner | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("cannot create the private folder %1").arg(dir);
        return false;
    }
    // The accounts live in the kept database: their passwords are those of its first start.
    const QString path = QDir(dir).filePath(QStringLiteral("passwords"));
    // Reads the file now, before the block below empties it; the same object writes the new values
    // afterwards.
    QSettings kept(path, QSettings::IniFormat);
    kept.setIniCodec("UTF-8");
    const QString admin = kept.value(QStringLiteral("admin")).toString();
    const QString operatorPassword = kept.value(QStringLiteral("operator")).toString();
    // All three must be there: the passwords are of no use without their database, nor the
    // database without them. When they are, the kept ones win over the options: after a first
    // start with "a", a later start asking for "b" still uses "a".
    if (!admin.isEmpty() && !operatorPassword.isEmpty() && QFileInfo::exists(databasePath())) {
        _adminPassword = admin;
        _operatorPassword = operatorPassword;
        _stateWasKept = true;
        return true;
    }
    // A new state. A database whose passwords are gone is set aside, not lost: nobody could
    // log in to it.
    if (QFileInfo::exists(databasePath()))
        QFile::rename(databasePath(),
                      databasePath() + QStringLiteral(".without-passwords-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss")));
    {
        // Made the owner's before any secret goes in.
        QFile file(path);
        // Emptying the file and narrowing its rights while it holds nothing leaves no moment in
        // which others could read a password from it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.setPermissions(owner)) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    kept.setValue(QStringLiteral("admin"), _adminPassword);
    kept.setValue(QStringLiteral("operator"), _operatorPassword);
    // Writes now and not when the object is destroyed, so that status() can tell whether the file
    // was written.
    kept.sync();
    if (kept.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // Set once more, as sync() may have put a new file in the place of the one prepared above.
    QFile::setPermissions(path, owner);
    return true;
}

// Replaces the router while the master and the nodes keep running. Both ports must stay the same,
// since neither the master's settings nor the clients are told of a change. The old sessions end
// with the old router, so clients have to log in again.
bool LiveServer::restartRouter(QString* error)
{
    // Read before the router stops, to be pinned for the new one.
    const quint16 client = _router.clientPort();
    const quint16 server = _router.serverPort();
    _router.stop();
    // The master sends its pushes to the router's server port, and clients know its client port.
    _router.setClientPort(client);
    _router.setServerPort(server);
    const bool started = startRouter(error);
    // The ports are pinned for this one start only. Whether or not it worked, the settings go back
    // to the port from the options and to 0, so that a later start() is not tied to the ports of
    // this run.
    _router.setClientPort(_options.routerClientPort);
    _router.setServerPort(0);
    return started;
}

// Configures and starts the router from the ports already in the members, so start() must have
// drawn them first. It serves both the first start and restartRouter(), and sets each property
// again at each call.
bool LiveServer::startRouter(QString* error)
{
    // The router asks the master's router-facing adapter, and forwards clients' requests
    // to the public one only.
    const QString routerSide = masterRouterEndpoints();
    _router.setProperty(QStringLiteral("Ice.Config"), routerConfigFile());
    // The configuration file decides whether client contexts pass, as in production.
    _router.removeProperty(QStringLiteral("Glacier2.Client.ForwardContext"));
    // The identity the client logs in at: "Glacier2/router".
    _router.setProperty(QStringLiteral("Glacier2.InstanceName"), QStringLiteral("Glacier2"));
    // Through the built guard, as the shipped configuration names it (its own objects
    // forward to the master's).
    _router.setProperty(QStringLiteral("Ice.Plugin.CorvanelGuard"),
                        QString::fromLocal8Bit(builtRouterGuard) + QStringLiteral(":createCorvanelGuard"));
    // The router calls two objects in the guard plug-in, and the two CorvanelGuard properties
    // below tell that plug-in where in the master to pass the calls on.
    _router.setProperty(QStringLiteral("Glacier2.SessionManager"),
                        QStringLiteral("CorvanelGuard/SessionManager@CorvanelGuard.Forwarders"));
    _router.setProperty(QStringLiteral("Glacier2.PermissionsVerifier"),
                        QStringLiteral("CorvanelGuard/PermissionsVerifier@CorvanelGuard.Forwarders"));
    _router.setProperty(QStringLiteral("CorvanelGuard.SessionManager"), QStringLiteral("SessionManager:") + routerSide);
    _router.setProperty(QStringLiteral("CorvanelGuard.PermissionsVerifier"),
                        QStringLiteral("PermissionsVerifier:") + routerSide);
    _router.setProperty(QStringLiteral("Glacier2.Filter.Address.Accept"),
                        QStringLiteral("127.0.0.1:%1 127.0.0.1:%2").arg(_masterPort).arg(_masterTransferPort));
    // The router shows its certificate to the master (and to clients over TLS) and checks
    // the master's; clients log in with a password and bring none (VerifyPeer 1 asks for
    // one without requiring it).
    const auto tls = tlsProperties(QStringLiteral("router"), 1);
    for (auto it = tls.cbegin(); it != tls.cend(); ++it)
        _router.setProperty(it.key(), it.value());
    // The master pushes signals over TLS with its certificate, the only one the router's
    // callback endpoint takes (glacier2router.conf).
    _router.setServerTransport(QStringLiteral("ssl"));
    if (_options.tls)
        _router.setClientTransport(QStringLiteral("ssl"));
    if (_options.routerClientPort)
        _router.setClientPort(_options.routerClientPort);
    // The shipped client endpoint's options (its timeout) hold here too; only the host,
    // port and transport are the test's.
    _router.setClientEndpointOptions(shippedClientEndpointOptions());
    _router.setMallocTunables(_options.routerMallocTunables);
    _router.setDescriptorLimit(_options.routerDescriptorLimit);
    _router.setAllocator(_options.routerAllocator, QString::fromLatin1(Glacier2Router::defaultAllocatorSettings));
    // Comes last, so that a test can replace a property set above.
    for (auto it = _options.routerProperties.cbegin(); it != _options.routerProperties.cend(); ++it)
        _router.setProperty(it.key(), it.value());
    return _router.start(error);
}

// Collects the addresses the node certificate must name besides loopback, then chooses between the
// user's own folder, whose certificates are kept and reused, and a throwaway set. Empty entries,
// loopback and repeats are dropped: a list with one of each and a host given twice leaves that
// host once.
bool LiveServer::makeCertificates(QString* error)
{
    QStringList hosts;
    for (const QString& host : _options.nodeHosts) {
        if (!host.isEmpty() && host != QLatin1String("127.0.0.1") && !hosts.contains(host))
            hosts << host;
    }
    if (!_options.certificateDirectory.isEmpty())
        return issueCertificates(certificatePath(), true, error, hosts);
    return copyThrowawayCertificates(certificatePath(), hosts, error);
}

// Fills `dir` from a set shared by the servers of a build, making the set first when it is absent
// or too old. Each server gets its own copy, so removing its folder does not touch the set.
bool LiveServer::copyThrowawayCertificates(const QString& dir, const QStringList& nodeHosts, QString* error)
{
    // Seven openssl runs were a quarter of a live test's CPU time: a test run's servers
    // share one throwaway set per list of node addresses, made in a private folder of the
    // build (tests only; elsewhere each server makes its own) and copied.
    const QString build = qEnvironmentVariable("CORVANEL_BINARY_DIR");
    if (build.isEmpty())
        return issueCertificates(dir, false, error, nodeHosts);
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString root = QDir(build).filePath(QStringLiteral("test-certificates"));
    if (!QDir().mkpath(root) || !QFile::setPermissions(root, owner | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("cannot create the private folder %1").arg(root);
        return false;
    }
    // The folder's name is the first 16 hex digits of a hash of the address list, so each list has
    // its own set. The order counts: the same addresses listed differently give another folder.
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(nodeHosts.join(QLatin1Char(',')).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString set = QDir(root).filePath(name);
    // Held until the function returns, so it covers the copying as well as the making; otherwise
    // another test could remove the set while it is being copied here.
    QLockFile lock(set + QStringLiteral(".lock"));
    lock.setStaleLockTime(60000);
    // The wait is as long as the age at which a lock counts as stale, which leaves time for
    // another test to finish making the set.
    if (!lock.tryLock(60000)) {
        *error = QStringLiteral("the certificates in %1 stay locked by another test").arg(set);
        return false;
    }
    // Made for two days: renewed after one, so that no server starts on a set about to end.
    const QFileInfo made(QDir(set).filePath(QStringLiteral("made")));
    // 86400 seconds are one day: a set made 90000 seconds ago is replaced with one day of its two
    // left. A missing marker means that no set was finished here, so whatever lies in the folder
    // is removed.
    if (!made.exists() || made.lastModified().secsTo(QDateTime::currentDateTime()) > 86400) {
        QDir(set).removeRecursively();
        if (!QDir().mkpath(set)) {
            *error = QStringLiteral("cannot create %1").arg(set);
            return false;
        }
        if (!issueCertificates(set, false, error, nodeHosts))
            return false;
        // Written only after all certificates exist. If making them breaks off halfway, no marker
        // is left and the next test starts over instead of copying an incomplete set.
        QFile marker(made.filePath());
        if (!marker.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write %1").arg(marker.fileName());
            return false;
        }
    }
    // QFile::copy keeps each file's permissions: the keys stay the owner's alone.
    for (const char* file :
         {"ca.pem", "ca.key", "router.pem", "router.key", "master.pem", "master.key", "node.pem", "node.key"}) {
        const QString to = QDir(dir).filePath(QString::fromLatin1(file));
        // QFile::copy does not overwrite an existing file but fails, so an old copy has to go
        // first.
        QFile::remove(to);
        if (!QFile::copy(QDir(set).filePath(QString::fromLatin1(file)), to)) {
            *error = QStringLiteral("cannot copy %1 from %2").arg(QString::fromLatin1(file), set);
            return false;
        }
    }
    return true;
}

// Makes a CA and one signed certificate each for the router, the master and the nodes. `kept`
// decides two things: a lifetime of 825 days instead of 2, and whether files already in `dir` may
// be reused. The tools run with `dir` as their working directory, which is why they get plain file
// names.
bool LiveServer::issueCertificates(const QString& dir, bool kept, QString* error, const QStringList& nodeHosts)
{
    const QString openssl = QStringLiteral("openssl");
    const QString days = kept ? QStringLiteral("825") : QStringLiteral("2");
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (kept) {
        // The user's own folder: nobody else may read the keys.
        if (!QDir().mkpath(dir) || !QFile::setPermissions(dir, owner | QFileDevice::ExeOwner)) {
            *error = QStringLiteral("cannot create the private folder %1").arg(dir);
            return false;
        }
    }
    // Kept files are reused while they last another week (and a leaf chains to the CA
    // and names its role), so that clients keep trusting a restarted demo.
    QString ignored;
    // openssl exits with 0 if the certificate is still valid 604800 seconds from now, that is 7
    // times 86400, one week. A "no" is a normal answer here, so its text goes to `ignored` and not
    // to the caller's error.
    const auto lasts = [&](const QString& file) {
        return QFile::exists(QDir(dir).filePath(file))
            && runTool(openssl,
                       {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-checkend"),
                        QStringLiteral("604800"), QStringLiteral("-in"), file},
                       dir, &ignored);
    };
    // The key is needed too, since a CA without it cannot sign a new leaf. When this is false the
    // leaves are all made again, as the old ones were signed by the CA that is being replaced.
    const bool caKept = kept && QFile::exists(QDir(dir).filePath(QStringLiteral("ca.key")))
        && lasts(QStringLiteral("ca.pem"));
    if (!caKept) {
        // The option -nodes leaves the key without a passphrase, so that the programs can start
        // with nobody there to type one. Its protection is the file rights set below.
        if (!runTool(openssl,
                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                      QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                      QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                      QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"), days,
                      QStringLiteral("-subj"),
                      kept ? QStringLiteral("/CN=Corvanel demo CA") : QStringLiteral("/CN=Corvanel throwaway test CA")},
                     dir, error))
            return false;
        QFile::setPermissions(QDir(dir).filePath(QStringLiteral("ca.key")), owner);
    }
    // One key and certificate per program: the master tells the router from a node by
    // the OU of their certificates (master.conf), the router and nodes check the master's.
    for (const char* role : {"router", "master", "node"}) {
        const QString name = QString::fromLatin1(role);
        const QString pem = name + QStringLiteral(".pem");
        const QString key = name + QStringLiteral(".key");
        // The master checks a node's certificate against the address it calls the node at.
        QByteArray names = "subjectAltName=IP:127.0.0.1";
        if (name == QLatin1String("node")) {
            for (const QString& host : nodeHosts)
                names += ",IP:" + host.toLatin1();
        }
        names += '\n';
        QFile extensions(QDir(dir).filePath(name + QStringLiteral(".ext")));
        // The .ext file of the last run records which addresses the certificate was made for. A
        // changed list of node hosts differs from it and leads to a new certificate, even if the
        // old one is far from its end.
        const bool sameNames = extensions.open(QIODevice::ReadOnly) && extensions.readAll() == names;
        extensions.close();
        // A leaf is reused only if the CA was kept, the addresses are unchanged, its key exists,
        // it lasts another week and it chains to this CA. The cheap checks stand first, so openssl
        // runs only when they pass.
        if (caKept && sameNames && QFile::exists(QDir(dir).filePath(key)) && lasts(pem)
            && runTool(openssl, {QStringLiteral("verify"), QStringLiteral("-CAfile"), QStringLiteral("ca.pem"), pem},
                       dir, &ignored))
            continue;
        // Opening for writing empties the file, so the new names replace the old ones.
        if (!extensions.open(QIODevice::WriteOnly) || extensions.write(names) < 0) {
            *error = QStringLiteral("cannot write %1").arg(extensions.fileName());
            return false;
        }
        extensions.close();
        // Two steps: a new key with a signing request, then the CA's signature, which adds the
        // addresses from the .ext file. The second runs only if the first worked. The role goes
        // into the OU of the subject, the part that the TrustOnly settings compare, such as
        // "OU=master" in the node's settings.
        const bool made = runTool(openssl,
                                  {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"),
                                   name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                                   QStringLiteral("/O=corvanel/OU=%1/CN=127.0.0.1").arg(name)},
                                  dir, error)
            && runTool(openssl,
                       {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                        QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), pem, QStringLiteral("-days"), days, QStringLiteral("-extfile"),
                        name + QStringLiteral(".ext")},
                       dir, error);
        if (!made)
            return false;
        QFile::setPermissions(QDir(dir).filePath(key), owner);
    }
    return true;
}

QMap<QString, QString> LiveServer::tlsProperties(const QString& role, int verifyPeer) const
{
    return tlsProperties(certificatePath(), role, verifyPeer);
}

QMap<QString, QString> LiveServer::tlsProperties(const QString& dir, const QString& role, int verifyPeer)
{
    return {
        {QStringLiteral("Ice.Plugin.IceSSL"), QStringLiteral("IceSSL:createIceSSL")},
        {QStringLiteral("IceSSL.DefaultDir"), dir},
        {QStringLiteral("IceSSL.CAs"), QStringLiteral("ca.pem")},
        {QStringLiteral("IceSSL.CertFile"), role + QStringLiteral(".pem")},
        {QStringLiteral("IceSSL.KeyFile"), role + QStringLiteral(".key")},
        {QStringLiteral("IceSSL.VerifyPeer"), QString::number(verifyPeer)},
        {QStringLiteral("IceSSL.CheckCertName"), QStringLiteral("1")},
    };
}

QString LiveServer::controlProxy() const
{
    static const QString marker = QStringLiteral("corvanel-master: control on ");
    const QString output = masterOutput();
    const int at = output.indexOf(marker);
    if (at < 0)
        return QString();
    const int start = at + marker.size();
    const int end = output.indexOf(QLatin1Char('\n'), start);
    // If the line has no end yet, -1 takes everything up to the end of the output.
    return QStringLiteral("standin-control:") + output.mid(start, end < 0 ? -1 : end - start).trimmed();
}

// Writes the master's settings, starts it and waits for its ready line. It needs the folder, the
// passwords, the ports and a started router, and `error` must not be null. A master still running
// is stopped first, so this also serves as a restart on the same ports. After a failure _master is
// empty.
bool LiveServer::startMaster(QString* error)
{
    stopMaster();
    // QSettings would keep the entries of an existing file, so settings of an earlier attempt
    // would mix with the new ones.
    QFile::remove(masterConfigPath());
    {
        // The block closes the settings object before the master opens the same file.
        QSettings config(masterConfigPath(), QSettings::IniFormat);
        config.setIniCodec("UTF-8");
        config.setValue(QStringLiteral("Ice/Master.Endpoints"), masterEndpoints());
        config.setValue(QStringLiteral("Ice/MasterRouter.Endpoints"), masterRouterEndpoints());
        config.setValue(QStringLiteral("Ice/MasterNode.Endpoints"), masterNodeEndpoints());
        config.setValue(QStringLiteral("Ice/MasterTransfer.Endpoints"),
                        loopback(QStringLiteral("ssl"), _masterTransferPort));
        // The address the master sends its pushes to. It is known only once the router has its
        // port, which is why the router starts first.
        config.setValue(QStringLiteral("Ice/Rimefold.RouterServerEndpoints"), _router.serverEndpoints());
        // Mutual TLS on every adapter: the router alone on the public and router-facing
        // ones, nodes alone on theirs.
        const auto tls = tlsProperties(QStringLiteral("master"), 2);
        for (auto it = tls.cbegin(); it != tls.cend(); ++it)
            config.setValue(QStringLiteral("Ice/") + it.key(), it.value());
        QSettings shippedTls(QString::fromLocal8Bit(sourceMasterConfig), QSettings::IniFormat);
        for (const QString& key : shippedTls.allKeys()) {
            // Which peers each adapter trusts is taken over from the shipped file, so tests run
            // under the same rules as a deployed master.
            if (key.startsWith(QLatin1String("Ice/IceSSL.TrustOnly.")))
                config.setValue(key, shippedTls.value(key));
        }
        // The shipped bound of subscriptions per session, as a deployed master has it.
        const QString subscriptionsKey = QStringLiteral("Ice/Rimefold.MaxSubscriptionsPerSession");
        if (!config.contains(subscriptionsKey) && shippedTls.contains(subscriptionsKey))
            config.setValue(subscriptionsKey, shippedTls.value(subscriptionsKey));
        const QString poolKey = QStringLiteral("Ice/Ice.ThreadPool.Server.SizeMax");
        // A positive number from the test wins; otherwise the shipped pool size is used, and if
        // the file has none the key stays unset.
        if (_options.masterThreads > 0) {
            config.setValue(poolKey, QString::number(_options.masterThreads));
        } else {
            QSettings shipped(QString::fromLocal8Bit(sourceMasterConfig), QSettings::IniFormat);
            if (shipped.contains(poolKey))
                config.setValue(poolKey, shipped.value(poolKey));
        }
        // Port 0 lets the system choose a free one; controlProxy() finds it in the output.
        if (_options.standinControl)
            config.setValue(QStringLiteral("Ice/StandinControl.Endpoints"), QStringLiteral("tcp -h 127.0.0.1 -p 0"));
        config.setValue(QStringLiteral("Strovex/defaultDb"), databasePath());
        if (!_options.stateDirectory.isEmpty()) {
            config.setValue(QStringLiteral("Standin/storageRoot"),
                            QDir(_options.stateDirectory).filePath(QStringLiteral("standin")));
            config.setValue(QStringLiteral("Standin/keepState"), true);
        }
        config.setValue(QStringLiteral("Strovex/LogMethod"), QStringLiteral("stderr"));
        config.setValue(QStringLiteral("Master/adminName"), _options.adminName);
        // The group and the array must both be closed again, or the test's own settings written
        // below would land under Strovex/ instead of at their full names. QSettings numbers array
        // entries from 1, so node 0 is stored as authorizedNodes/1.
        config.beginGroup(QStringLiteral("Strovex"));
        config.beginWriteArray(QStringLiteral("authorizedNodes"));
        for (int i = 0; i < nodeCount(); ++i) {
            config.setArrayIndex(i);
            config.setValue(QStringLiteral("key"), _nodes[size_t(i)].key);
            config.setValue(QStringLiteral("name"), nodeName(i));
        }
        config.endArray();
        config.endGroup();
        // Written last, so a test can override a setting from above. A database path given this
        // way is the same one databasePath() returns, so both sides agree on the file.
        for (auto it = _options.masterSettings.cbegin(); it != _options.masterSettings.cend(); ++it)
            config.setValue(it.key(), it.value());
        config.sync();
        if (config.status() != QSettings::NoError) {
            *error = QStringLiteral("cannot write %1").arg(masterConfigPath());
            return false;
        }
    }

    QString program = masterProgram();
    QStringList arguments{masterConfigPath()};
    asOwnedServer(program, arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The password travels in the environment, never on a command line that ps shows.
    environment.insert(QStringLiteral("CORVANEL_ADMIN_PASSWORD"), _adminPassword);
    environment.insert(QStringLiteral("CORVANEL_OPERATOR_PASSWORD"), _operatorPassword);
    // The cheaper hash is asked for only when a build's test run is marked by CORVANEL_BINARY_DIR.
    // Otherwise the variable is removed, since the environment copied above could already contain
    // it.
    if (_options.cheapPasswordHashes && !qEnvironmentVariableIsEmpty("CORVANEL_BINARY_DIR"))
        environment.insert(QStringLiteral("CORVANEL_TEST_CHEAP_PASSWORD_HASH"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("CORVANEL_TEST_CHEAP_PASSWORD_HASH"));
    // Last again, so that a test's own variables replace those set here.
    for (auto it = _options.masterEnvironment.cbegin(); it != _options.masterEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());

    // Both the remembered text and the log must go: the ready line of an earlier master would
    // otherwise end the wait below at once.
    _masterOutput.clear();
    QFile::remove(masterLogPath(_dir.get()));
    _master = std::make_unique<QProcess>();
    // The output goes to a file, not a pipe: a test blocked in a call to the master does
    // not read a pipe, and a chatty master would then block on its full pipe for good.
    _master->setProcessChannelMode(QProcess::MergedChannels);
    // With merged channels the error output, where the log goes by LogMethod, ends up in this file
    // as well.
    _master->setStandardOutputFile(masterLogPath(_dir.get()));
    _master->setProcessEnvironment(environment);
    _master->setWorkingDirectory(_dir->path());
    _master->start(program, arguments);
    if (!_master->waitForStarted(startTimeoutMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, _master->errorString());
        _master.reset();
        return false;
    }
    QDeadlineTimer deadline(startTimeoutMs);
    // The ready line is checked before the process state and the deadline, so a master that has
    // become ready is not reported as late.
    while (!masterOutput().contains(QLatin1String(masterReadyLine))) {
        // A master that ends early, for instance because a port was taken meanwhile, is reported
        // right away instead of after the full timeout.
        if (_master->state() != QProcess::Running) {
            _master->waitForFinished(stopTimeoutMs);
            *error = QStringLiteral("the master exited with code %1:\n%2\nrouter output:\n%3")
                         .arg(_master->exitCode())
                         .arg(masterOutput(), routerOutput());
            _master.reset();
            return false;
        }
        if (deadline.hasExpired()) {
            *error = QStringLiteral("the master was not ready in time:\n%1").arg(masterOutput());
            stopMaster();
            return false;
        }
        // Serves as a pause between two looks at the log that ends early if the master exits. It
        // lasts at most 50 ms and no longer than the time left: with 12 ms left it waits 12, with
        // none left 1.
        _master->waitForFinished(int(qBound<qint64>(1, deadline.remainingTime(), 50)));
    }
    return true;
}

// Asks the master to end, kills it if it does not in time, and records how it ended. Without a
// master nothing happens and the last exit code stays.
void LiveServer::stopMaster()
{
    if (!_master)
        return;
    bool killed = false;
    if (_master->state() != QProcess::NotRunning) {
        _master->terminate();
        if (!_master->waitForFinished(stopTimeoutMs)) {
            killed = true;
            _master->kill();
            _master->waitForFinished(stopTimeoutMs);
        }
    }
    // A master that was killed here or crashed is recorded as -1, so its own exit code is stored
    // only when it ended by itself or on request.
    _masterExitCode = !killed && _master->exitStatus() == QProcess::NormalExit ? _master->exitCode() : -1;
    // Kept for post-mortems: the folder goes with stop().
    masterOutput();
    _master.reset();
}

// Counts from 1 while the index counts from 0: index 0 is "node1", with the settings file
// node1.conf. The master's list of authorized nodes uses the same name.
QString LiveServer::nodeName(int index) const { return QStringLiteral("node%1").arg(index + 1); }

QString LiveServer::nodeConfigPath(int index) const
{
    return _dir ? _dir->filePath(QStringLiteral("node%1.conf").arg(index + 1)) : QString();
}

// Gives 0 for a node that was not started, was stopped or has ended.
qint64 LiveServer::nodeProcessId(int index) const
{
    const Node& node = _nodes.at(size_t(index));
    return node.process && node.process->state() == QProcess::Running ? node.process->processId() : 0;
}

// Moves what has arrived in the pipe to the stored text and returns all of it, so repeated calls
// lose nothing. For a stopped node it is the text stopNode() saved.
QString LiveServer::nodeOutput(int index) const
{
    Node& node = _nodes.at(size_t(index));
    if (node.process)
        node.output += QString::fromLocal8Bit(node.process->readAll());
    return node.output;
}

QString LiveServer::nodeHost(int index) const
{
    // value() gives an empty string for an index past the end of the list, so a test need only
    // name the hosts that differ from loopback.
    const QString host = _options.nodeHosts.value(index);
    return host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
}

// Writes a complete settings file from scratch and tells whether that worked. The key must be one
// the master's file lists for the node to be accepted.
bool LiveServer::writeNodeConfig(const QString& path, const QString& key, const QString& host) const
{
    QFile::remove(path);
    QSettings config(path, QSettings::IniFormat);
    config.setIniCodec("UTF-8");
    config.setValue(QStringLiteral("Ice/MasterProxy"), masterNodeProxy());
    // No port is given, so the system picks one and nodes on the same address do not collide.
    config.setValue(QStringLiteral("Ice/Node.Endpoints"), QStringLiteral("ssl -h ") + host);
    const auto tls = tlsProperties(QStringLiteral("node"), 2);
    for (auto it = tls.cbegin(); it != tls.cend(); ++it)
        config.setValue(QStringLiteral("Ice/") + it.key(), it.value());
    // Both as a client and as a server the node accepts only a peer whose certificate has the OU
    // "master", which issueCertificates() gives to the master alone.
    config.setValue(QStringLiteral("Ice/IceSSL.TrustOnly.Client"), QStringLiteral("OU=master"));
    config.setValue(QStringLiteral("Ice/IceSSL.TrustOnly.Server"), QStringLiteral("OU=master"));
    config.setValue(QStringLiteral("Strovex/Key"), key);
    config.setValue(QStringLiteral("Strovex/LogMethod"), QStringLiteral("stderr"));
    for (auto it = _options.nodeSettings.cbegin(); it != _options.nodeSettings.cend(); ++it)
        config.setValue(it.key(), it.value());
    // Must come before the rights are narrowed and the status is read, because it is what writes
    // the file.
    config.sync();
    // The key is a secret: the file is the node's alone.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return config.status() == QSettings::NoError;
}

// Starts one node, or restarts it with the same key, and waits until the master has accepted it.
// The master must be running. `error` may be null, and an index out of range is an ordinary
// failure.
bool LiveServer::startNode(int index, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!_dir || index < 0 || index >= nodeCount())
        return fail(QStringLiteral("no node %1").arg(index));
    // Has to come before the output is cleared, because stopping adds the old process's last words
    // to it.
    stopNode(index);
    Node& node = _nodes[size_t(index)];
    const QString config = nodeConfigPath(index);
    if (!writeNodeConfig(config, node.key, nodeHost(index)))
        return fail(QStringLiteral("cannot write %1").arg(config));

    QString program = nodeProgram();
    QStringList arguments{config};
    asOwnedServer(program, arguments);
    // An old ready line left here would make the new node look ready before it is.
    node.output.clear();
    node.process = std::make_unique<QProcess>();
    node.process->setProcessChannelMode(QProcess::MergedChannels);
    node.process->setWorkingDirectory(_dir->path());
    node.process->start(program, arguments);
    if (!node.process->waitForStarted(startTimeoutMs)) {
        // Built before the reset, since the error text belongs to the process object.
        const QString why = QStringLiteral("cannot start %1: %2").arg(program, node.process->errorString());
        node.process.reset();
        return fail(why);
    }
    QDeadlineTimer deadline(startTimeoutMs);
    while (!node.output.contains(QLatin1String(nodeReadyLine))) {
        // The process object is kept on this path, as its exit code and the rest of its pipe are
        // still needed for the message.
        if (node.process->state() != QProcess::Running) {
            node.process->waitForFinished(stopTimeoutMs);
            return fail(QStringLiteral("%1 exited with code %2:\n%3\nmaster output:\n%4")
                            .arg(nodeName(index))
                            .arg(node.process->exitCode())
                            .arg(nodeOutput(index), masterOutput()));
        }
        if (deadline.hasExpired()) {
            const QString why = QStringLiteral("%1 was not ready in time:\n%2").arg(nodeName(index), nodeOutput(index));
            stopNode(index);
            return fail(why);
        }
        // Wakes as soon as output arrives and otherwise after 100 ms at most, or when the deadline
        // passes, so that an ended process is noticed soon.
        node.process->waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 100)));
        node.output += QString::fromLocal8Bit(node.process->readAll());
    }
    return true;
}

// Stops one node and keeps its key and output, so the output can still be read and startNode() can
// bring the node back. Nothing happens if it is not there to stop.
void LiveServer::stopNode(int index)
{
    Node& node = _nodes.at(size_t(index));
    if (!node.process)
        return;
    if (node.process->state() != QProcess::NotRunning) {
        node.process->terminate();
        if (!node.process->waitForFinished(stopTimeoutMs)) {
            node.process->kill();
            node.process->waitForFinished(stopTimeoutMs);
        }
    }
    // The pipe goes away with the process object, so the rest is read first.
    node.output += QString::fromLocal8Bit(node.process->readAll());
    node.process.reset();
}

void LiveServer::stopNodes()
{
    for (int i = 0; i < nodeCount(); ++i)
        stopNode(i);
}

// Also runs at the beginning of start(), after a failed one and from the destructor, so it must
// cope with parts that were never started. The node entries stay, which keeps nodeOutput() usable
// afterwards.
void LiveServer::stop()
{
    // Nodes first, while the master can still take their leave; then the router: it ends
    // the client sessions while the master still answers.
    stopNodes();
    _router.stop();
    stopMaster();
    // Last, because the processes work in this folder and stopMaster() still reads the log from
    // it.
    _dir.reset();
}

} // namespace CorvanelTest
