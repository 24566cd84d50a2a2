#pragma once
// A live master behind a real glacier2router on 127.0.0.1, for tests of any library and
// for scripts/run.

#include "testsupport/glacier2fixture.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace CorvanelTest {

struct LiveServerOptions
{
    // The administrator account that the master creates in its fresh database. An empty
    // password makes the fixture draw a random one (see LiveServer::adminPassword()).
    QString adminName = QStringLiteral("admin");
    QString adminPassword;
    // The master's second account, "operator", with fewer rights; empty: drawn at random
    // (see LiveServer::operatorPassword()).
    QString operatorPassword;
    // Router client endpoint with IceSSL (see LiveServer::clientProperties()). Between the
    // router, the master and the nodes TLS is always on: each has its own key and
    // certificate from a throwaway CA made with openssl in the server's directory.
    bool tls = false;
    // A folder of the user's where the CA and the programs' keys and certificates
    // are kept and reused from one start to the next (made there, 0700, when missing,
    // unreadable or about to expire), so that clients keep trusting a restarted server.
    // Empty: throwaway ones in the server's directory.
    QString certificateDirectory;
    // A folder of the user's (made 0700) that keeps the master's database, the stand-in's
    // storage and kept state, and the accounts' first passwords (file "passwords", 0600)
    // from one start to the next, so that what was made and who may log in outlive a
    // restart. The passwords kept there win over adminPassword and operatorPassword.
    // Empty: a fresh database and storage in the server's directory.
    QString stateDirectory;
    // 0: any free port.
    quint16 routerClientPort = 0;
    // Extra entries of the master's configuration file, "Group/key" -> value
    // (e.g. "Strovex/masterName", "Ice/Ice.Trace.Network").
    QMap<QString, QString> masterSettings;
    // Extra or overriding router properties.
    QMap<QString, QString> routerProperties;
    // The router's glibc malloc tunables (Glacier2Router::setMallocTunables).
    QString routerMallocTunables = QString::fromLatin1(Glacier2Router::defaultMallocTunables);
    // The router's descriptor limit (Glacier2Router::setDescriptorLimit): the shipped
    // unit's, or the hard limit where that is lower.
    long long routerDescriptorLimit = Glacier2Router::defaultDescriptorLimit;
    // The router's allocator (Glacier2Router::setAllocator): the shipped unit's; empty:
    // glibc's malloc.
    QString routerAllocator = QString::fromLatin1(Glacier2Router::defaultAllocator);
    // Environment given to the master program on top of the inherited one.
    QMap<QString, QString> masterEnvironment;
    // Node programs (corvanel-node) started with the master: node i registers under the
    // name "node<i+1>" with a random key that the master's "authorizedNodes" lists.
    int nodes = 0;
    // Extra entries of every node's configuration file, "Group/key" -> value.
    QMap<QString, QString> nodeSettings;
    // The loopback address node i binds, by index from 0; 127.0.0.1 when not given.
    // Linux routes all of 127.0.0.0/8 to the loopback, so a node on 127.0.0.2 reports a
    // host of its own, as one on another machine does.
    QMap<int, QString> nodeHosts;
    // The stand-in master's control channel on a free loopback port (controlProxy()); the
    // demo launcher goes without, as a deployed master does.
    bool standinControl = true;
    // The master's server thread pool (Ice.ThreadPool.Server.SizeMax). A stand-in call
    // held until released waits in a dispatch thread, and tests expect the other calls
    // served meanwhile: hence many. 0 keeps the pool of the shipped configuration
    // (platform/master/master.conf), as the benchmarks and the demo launcher do.
    int masterThreads = 16;
    // In a test build's run (CORVANEL_BINARY_DIR set), the master hashes passwords at the
    // cheapest argon2id cost (CORVANEL_TEST_CHEAP_PASSWORD_HASH): its accounts are
    // throwaway, and the slow hash was about a quarter of a live test's CPU. False keeps the
    // product's cost, for tests and benchmarks of the login's cost and of stored digests.
    bool cheapPasswordHashes = true;
    // Keep the temporary directory after stop() (for post-mortems).
    bool keepDirectory = false;
};

// Starts the master program (corvanel-master) with a fresh database in a temporary
// directory, then /usr/bin/glacier2router in front of it with the project's router
// configuration (platform/master/glacier2router.conf), both on free loopback ports, then
// the requested node programs (corvanel-node); stops them all cleanly (SIGTERM, bounded
// wait, then SIGKILL; nodes first) and removes the directory. Every process also dies
// with the process that started it, so none outlives a test run.
//
// Thread: the one that created it. Not copyable.
class LiveServer
{
public:
    explicit LiveServer(LiveServerOptions options = {});
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // Bounded: returns false with a reason (including the programs' output) when either
    // process does not come up.
    bool start(QString* error = nullptr);
    void stop();
    bool isRunning() const;
    // The router alone started again (killed first if it runs) on the same ports, the
    // master and its state kept; bounded as start().
    bool restartRouter(QString* error = nullptr);

    // "<instance>/router:<client endpoints>", the value of Ice.Default.Router for clients.
    QString routerProxy() const;
    QString routerClientEndpoints() const;
    // The port of those endpoints: what a user types after "127.0.0.1:".
    int routerClientPort() const;
    // Where the master's pushes enter the router: "ssl -h 127.0.0.1 -p N".
    QString routerServerEndpoints() const;
    // The master's public adapter "Master" (clients through the router, nodes).
    QString masterEndpoints() const;
    // "master:<masterEndpoints()>".
    QString masterProxy() const;
    // The master's router-facing adapter: only the router may reach it.
    QString masterRouterEndpoints() const;
    quint16 masterRouterPort() const { return _masterRouterPort; }
    // The master's node-facing adapter "MasterNode", and "master:<that>" (a node's
    // MasterProxy). The router rejects it too.
    QString masterNodeEndpoints() const;
    // The stand-in's control channel ("standin-control:<endpoint>") as the master
    // announced it; empty when the master has none (the framework's master alone).
    QString controlProxy() const;
    QString masterNodeProxy() const;
    quint16 masterNodePort() const { return _masterNodePort; }

    // Nodes, by index from 0 (LiveServerOptions::nodes).
    int nodeCount() const { return int(_nodes.size()); }
    QString nodeName(int index) const;
    // Starts node `index` again (after it ended or was killed) and waits, bounded, until
    // the master accepted it; false with a reason and the node's output otherwise.
    bool startNode(int index, QString* error = nullptr);
    // SIGTERM (the node withdraws from the master), bounded wait, then SIGKILL.
    void stopNode(int index);
    // 0 when not running.
    qint64 nodeProcessId(int index) const;
    QString nodeOutput(int index) const;
    QString nodeConfigPath(int index) const;
    // The address node `index` binds (LiveServerOptions::nodeHosts).
    QString nodeHost(int index) const;
    // Writes a node configuration for this master with the given key, for nodes a test
    // starts itself (e.g. with a key the master does not know).
    bool writeNodeConfig(const QString& path, const QString& key,
                         const QString& host = QStringLiteral("127.0.0.1")) const;

    QString adminName() const { return _options.adminName; }
    QString adminPassword() const { return _adminPassword; }
    QString operatorName() const { return QStringLiteral("operator"); }
    QString operatorPassword() const { return _operatorPassword; }

    // Ice properties a client needs: Ice.Default.Router, and the IceSSL plug-in with the
    // throwaway CA (the master's proxies name ssl endpoints, whatever the router speaks).
    QMap<QString, QString> clientProperties() const;

    QString directory() const;
    // Where the CA (ca.pem) and the server's certificate are: the kept folder or the
    // server's directory.
    QString certificatePath() const;
    QString databasePath() const;
    // Whether the state folder held a state from an earlier start (its passwords were read).
    bool stateWasKept() const { return _stateWasKept; }
    QString masterConfigPath() const;
    QString masterOutput() const;
    QString routerOutput() const;
    // 0 when not running.
    qint64 masterProcessId() const;
    // How the master's last stop ended: its exit code when it exited by itself (SIGTERM
    // included), -1 when it crashed or had to be killed, -2 before any stop.
    int masterExitCode() const { return _masterExitCode; }
    qint64 routerProcessId() const;
    // The soft descriptor limit the running router has, -1 when unknown.
    long long routerDescriptorLimit() const;

    // The built master program and the router configuration file of the source tree.
    static QString masterProgram();
    static QString routerConfigFile();
    // The options of the shipped client endpoint beside its transport, host and port.
    static QString shippedClientEndpointOptions();
    // The shipped master configuration (platform/master/master.conf).
    static QString masterConfigFile();
    static QString nodeProgram();

    // Makes in `dir` a CA (ca.pem, ca.key) and a key and certificate for each program
    // (router, master, node: <role>.pem, <role>.key, subject "O=corvanel, OU=<role>,
    // CN=127.0.0.1", subjectAltName IP:127.0.0.1; the node's also names each of
    // `nodeHosts`). `kept`: reuses what lasts another week and names the same addresses,
    // and makes certificates for 825 days instead of 2.
    static bool issueCertificates(const QString& dir, bool kept, QString* error, const QStringList& nodeHosts = {});
    // The IceSSL properties of one program with its files in `dir`.
    static QMap<QString, QString> tlsProperties(const QString& dir, const QString& role, int verifyPeer);

private:
    struct Node
    {
        QString key;
        std::unique_ptr<QProcess> process;
        QString output;
    };

    bool startRouter(QString* error);
    bool startMaster(QString* error);
    bool makeCertificates(QString* error);
    // The accounts' passwords: kept ones from the state folder, else given or drawn (and
    // then kept there).
    bool takePasswords(QString* error);
    // Throwaway certificates as issueCertificates makes them, copied into `dir` from the
    // set the test run's servers share.
    static bool copyThrowawayCertificates(const QString& dir, const QStringList& nodeHosts, QString* error);
    // IceSSL properties of one program (role "router", "master" or "node"): its own key
    // and certificate from the server's CA.
    QMap<QString, QString> tlsProperties(const QString& role, int verifyPeer) const;
    void stopMaster();
    void stopNodes();

    LiveServerOptions _options;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QProcess> _master;
    Glacier2Router _router;
    QString _adminPassword;
    QString _operatorPassword;
    quint16 _masterPort = 0;
    quint16 _masterRouterPort = 0;
    quint16 _masterNodePort = 0;
    quint16 _masterTransferPort = 0;
    int _masterExitCode = -2;
    bool _stateWasKept = false;
    mutable QString _masterOutput;
    mutable std::vector<Node> _nodes;
};

} // namespace CorvanelTest
