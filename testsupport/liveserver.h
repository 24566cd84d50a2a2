#pragma once
// A live master behind a real glacier2router on 127.0.0.1, for tests of any library and
// for scripts/run.

#include "testsupport/glacier2fixture.h"

#include <QMap>
#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace CorvanelTest {

struct LiveServerOptions
{
    // The administrator account that the master creates in its fresh database. An empty
    // password makes the fixture draw a random one (see LiveServer::adminPassword()).
    QString adminName = QStringLiteral("admin");
    QString adminPassword;
    // Router client endpoint with IceSSL, over a throwaway CA and server certificate made
    // with openssl in the server's directory (see LiveServer::clientProperties()).
    bool tls = false;
    // 0: any free port.
    quint16 routerClientPort = 0;
    // Extra entries of the master's configuration file, "Group/key" -> value
    // (e.g. "Strovex/masterName", "Ice/Ice.Trace.Network").
    QMap<QString, QString> masterSettings;
    // Extra or overriding router properties.
    QMap<QString, QString> routerProperties;
    // Environment given to the master program on top of the inherited one.
    QMap<QString, QString> masterEnvironment;
    // Keep the temporary directory after stop() (for post-mortems).
    bool keepDirectory = false;
};

// Starts the master program (corvanel-master) with a fresh database in a temporary
// directory, then /usr/bin/glacier2router in front of it with the project's router
// configuration (platform/master/glacier2router.conf), both on free loopback ports; stops
// both cleanly (SIGTERM, bounded wait, then SIGKILL) and removes the directory. Both
// processes also die with the process that started them, so none outlives a test run.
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

    // "<instance>/router:<client endpoints>", the value of Ice.Default.Router for clients.
    QString routerProxy() const;
    QString routerClientEndpoints() const;
    // The master's public adapter "Master" (clients through the router, nodes).
    QString masterEndpoints() const;
    // "master:<masterEndpoints()>".
    QString masterProxy() const;
    // The master's router-facing adapter: only the router may reach it.
    QString masterRouterEndpoints() const;
    quint16 masterRouterPort() const { return _masterRouterPort; }

    QString adminName() const { return _options.adminName; }
    QString adminPassword() const { return _adminPassword; }

    // Ice properties a client needs: Ice.Default.Router, and the IceSSL plug-in with the
    // throwaway CA when the router speaks TLS.
    QMap<QString, QString> clientProperties() const;

    QString directory() const;
    QString databasePath() const;
    QString masterConfigPath() const;
    QString masterOutput() const;
    QString routerOutput() const;
    // 0 when not running.
    qint64 masterProcessId() const;
    qint64 routerProcessId() const;

    // The built master program and the router configuration file of the source tree.
    static QString masterProgram();
    static QString routerConfigFile();

private:
    bool startRouter(QString* error);
    bool startMaster(QString* error);
    bool makeCertificates(QString* error);
    void stopMaster();

    LiveServerOptions _options;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QProcess> _master;
    Glacier2Router _router;
    QString _adminPassword;
    quint16 _masterPort = 0;
    quint16 _masterRouterPort = 0;
    mutable QString _masterOutput;
};

// A password of 20 random characters from [A-Za-z0-9].
QString randomPassword();

} // namespace CorvanelTest
