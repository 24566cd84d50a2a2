#pragma once

#include "strovex/server/logingate.h"
#include "strovex/slice/masterServants.h"
#include "strovex/strovex_export.h"

#include <Ice/Ice.h>

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

class QSettings;

namespace Strovex {

class ACLManagerI;
class ApiKey;
class AuthManagerI;
class Group;
class HSetManagerI;
class NodeInfoI;
class NodePoller;
class ServiceDetails;
class SessionManagerI;
class SqlDatabase;
class User;
class UserManagerI;

// The framework side of a master process and the servant of Strovex::Master (identity
// "master"): it owns the process's communicator, opens the framework database, creates
// the user, hierarchical-set, access-control, credential and session managers, registers
// the framework's target types and rights, gives new users, groups and keys their first
// ACLs, and reloads the data on demand.
//
// Object adapters:
//  - "Master", public: clients through the router reach the master, the managers, the
//    sessions and the node-information objects here;
//  - "MasterRouter", router-facing: the permissions verifier and the session manager's
//    `create`. The router must never forward a client's request to it (its address
//    filter rejects this adapter's port), so a call that arrives here is the router's
//    own. Its endpoints come from "MasterRouter.Endpoints" (default: loopback, any port);
//  - "MasterNode", node-facing: the master again, for the nodes' addNode and removeNode,
//    which no other adapter accepts (the router rejects this port as well). Endpoints
//    from "MasterNode.Endpoints" (default: loopback, any port);
//  - "MasterTransfer", public: the file-transfer servants, whose chunk calls carry no
//    offset. Its own pool serializes each connection's calls (one router connection
//    carries every client's), so a client's chunk calls are dispatched in the order it
//    sent them; the servants run their calls on the transfers' shared, bounded threads
//    (asynchronous dispatch; FileTransferI), so one transfer's waiting chunk holds no other. Endpoints from
//    "MasterTransfer.Endpoints" (default: loopback, any port); the router must accept its port as it does the public adapter's;
//  - one without endpoints that receives the nodes' pushed updates over the master's
//    own connections to them.
//
// Nodes: the settings array "authorizedNodes" lists the nodes that may register, each
// with its secret "key" and the "name" clients know it by (default "node<N>", N its
// position from 1). The key is kept only as a digest, compared in constant time and
// never logged nor published: everything clients see carries the name. A registered
// node is published as "nodeInfo_<name>", pinged every second by a NodePoller, and
// removed when a ping fails or when it asks.
//
// One instance per process: the host stores it with _setInstance() before start(), so
// that the managers created by _init() find it through instance(). A platform master
// derives from it, overrides the hooks and calls the base versions.
//
// Threads: the object belongs to the application thread; Slice calls run on the Ice
// server threads. The manager pointers are written by start() before the adapters serve,
// and only read afterwards.
class STROVEX_EXPORT MasterI : public _Strovex_Master
{
    Q_OBJECT

public:
    // The master of a server process: reads the framework configuration file
    // (Strovex::instance()->configFileName(), group "Strovex"), creates the communicator
    // from the framework's Ice properties and both adapters (inactive until start()).
    // A second master in the process stops it with a fatal message.
    MasterI();
    // A master on an adapter the caller made (in-process hosts and tests): no
    // router-facing adapter, so the verifier serves on `adapter` and no session can be
    // created through a router. `settings`: group "Strovex" entered; not owned.
    MasterI(const std::shared_ptr<Ice::ObjectAdapter>& adapter, QSettings* settings);
    ~MasterI() override;

    static std::shared_ptr<MasterI> instance();
    static void _setInstance(const std::shared_ptr<MasterI>& master);

    // Runs _init(); when it succeeds, activates the adapters. False: nothing is served.
    // The master stored with _setInstance() is also put on the node-facing adapter.
    bool start();

    std::shared_ptr<Ice::Communicator> communicator() const { return _communicator; }
    std::shared_ptr<Ice::ObjectAdapter> adapter() const { return _adapter; }
    // Where file-transfer servants go: "MasterTransfer", or the caller's adapter for a
    // master made on one.
    std::shared_ptr<Ice::ObjectAdapter> transferAdapter() const { return _transferAdapter; }
    // The router-facing adapter; null for a master made on a caller's adapter.
    std::shared_ptr<Ice::ObjectAdapter> routerAdapter() const { return _routerAdapter; }
    // The node-facing adapter; null for a master made on a caller's adapter (that one
    // takes node registrations on the caller's adapter).
    std::shared_ptr<Ice::ObjectAdapter> nodeAdapter() const { return _nodeAdapter; }
    ServiceDetails* serviceDetails() const { return _serviceDetails; }
    std::shared_ptr<AuthManagerI> authManager() const { return _authManager; }
    std::shared_ptr<SessionManagerI> sessionManager() const { return _sessionManager; }
    std::shared_ptr<UserManagerI> userManager() const { return _userManager; }
    std::shared_ptr<ACLManagerI> aclManager() const { return _aclManager; }
    std::shared_ptr<HSetManagerI> hSetManager() const { return _hSetManager; }
    SqlDatabase* database() const { return _database; }

    Ice::Identity getIdentity() const { return _identity; }
    std::shared_ptr<MasterPrx> proxy() const;
    // The host of the public adapter's first endpoint; std::out_of_range without one.
    QString getHost() const;

    // Mutual TLS on every adapter of the program's master: a reason when an adapter has an
    // endpoint that is not ssl or IceSSL.VerifyPeer is below 2, empty when all is well.
    QString mutualTlsProblem() const;
    // From now on the router's connection entries ("_con.*") count only on a TLS
    // connection whose verified certificate names the router (Ice property
    // "Strovex.RouterSubject", default "OU=router"). Until then (a master in a test
    // process, on plain TCP) they count from any connection.
    void requireRouterCertificate();
    // Whether the request came from the router, whose connection entries name the
    // client's session. Any thread.
    bool fromRouter(const Ice::Current& current) const;

    // Drops the router's login checks that wait (each refused) and ends their threads:
    // before the communicator is destroyed, which waits for every answer. Idempotent.
    void stopLoginChecks();
    std::shared_ptr<LoginGate> loginGate() const { return _loginGate; }

    void registerAuthManager();
    void registerSessionManager();
    void registerUserManager();

    void setDefaultRightsForNewUser(const std::shared_ptr<User>& user, const std::shared_ptr<User>& creator);
    void setDefaultRightsForNewGroup(const std::shared_ptr<Group>& group, const std::shared_ptr<User>& creator);
    void setDefaultRightsForNewApiKey(const std::shared_ptr<ApiKey>& key, const std::shared_ptr<User>& creator);

    void _setCapabilitiesFlags(long long flags) { _capabilitiesFlags = flags; }

    // The database path: the "defaultDb" setting, else SqlDatabase::defaultPath().
    QString _getDatabaseName() const;

    // The registered node published under `name`, or null. Any thread.
    std::shared_ptr<NodeInfoI> nodeInfo(const QString& name) const;
    QList<std::shared_ptr<NodeInfoI>> nodeInfoList() const;

    // Strovex::Master
    bool addNode(std::shared_ptr<NodePrx> node, QString name, const Ice::Current& current) override;
    void removeNode(std::shared_ptr<NodePrx> node, QString name, const Ice::Current& current) override;
    std::shared_ptr<AuthManagerPrx> getAuthManager(const Ice::Current& current) const override;
    std::shared_ptr<SessionManagerPrx> getSessionManager(const Ice::Current& current) const override;
    std::shared_ptr<UserManagerPrx> getUserManager(const Ice::Current& current) const override;
    NodeInfoMap getNodeInfoMap(const Ice::Current& current) const override;
    VersionInfo getStrovexVersionInfo(const Ice::Current& current) const override;
    SystemInfo getSystemInfo(const Ice::Current& current) const override;
    ServiceInfo getServiceInfo(const Ice::Current& current) const override;
    QString getName(const Ice::Current& current) const override;
    std::shared_ptr<ACLManagerPrx> getACLManager(const Ice::Current& current) const override;
    std::shared_ptr<HSetManagerPrx> getHSetManager(const Ice::Current& current) const override;
    long long getCapabilitiesFlags(const Ice::Current& current) const override;

    // Hooks; a platform master overrides them and calls the base versions.
    virtual bool _init();
    virtual bool _reload();
    // Lets go of the servants a derived master keeps outside the adapters, after the
    // host destroyed the communicator and before the master itself goes. Main thread,
    // once.
    virtual void _release() {}
    // The servant that serves a new login session on the public adapter: the session
    // itself, unless a derived master puts something in front of it.
    virtual std::shared_ptr<Ice::Object> _sessionServant(const std::shared_ptr<Ice::Object>& session)
    {
        return session;
    }

Q_SIGNALS:
    // A node was registered under `nodeKey`, its published name.
    void nodeInfoAdded(QString nodeKey);

public Q_SLOTS:
    // A poller reports its node lost: the node published as `key` is removed.
    void receivedDisconnectSlot(QString key);
    // Starts watching a newly registered node.
    void _nodeInfoAddedSlot(QString nodeKey);

protected:
    // Registers an authenticated node under its published name `name`.
    virtual bool _addNode(const std::shared_ptr<NodePrx>& node, const QString& name);
    bool _addNodeInfo(const std::shared_ptr<NodeInfoI>& nodeInfo);
    // Call with _nodeLock held for writing.
    void _removeNode(const QString& name);
    bool _loadAuthorizedNodeList();
    virtual void _registerACLTargetTypes();
    virtual void _registerRights();
    void _initHSetManager();
    void _initACLManager();

private:
    struct AuthorizedNode
    {
        QByteArray keyDigest;
        QString name;
    };

    void _createNodeAdapters(const std::shared_ptr<Ice::Communicator>& communicator, bool nodeFacing);
    bool _isNodeCall(const Ice::Current& current, const char* operation) const;
    QString _authorizedNodeName(const QString& key) const;
    void _startNodePoller(const QString& name, const std::weak_ptr<NodeInfoI>& registration,
                          const std::shared_ptr<NodePrx>& ping, const QString& error);

    std::shared_ptr<Ice::Communicator> _communicator;
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    std::shared_ptr<Ice::ObjectAdapter> _routerAdapter;
    std::shared_ptr<Ice::ObjectAdapter> _transferAdapter;
    Ice::Identity _identity;
    QString _name;
    std::shared_ptr<AuthManagerI> _authManager;
    std::shared_ptr<SessionManagerI> _sessionManager;
    std::shared_ptr<UserManagerI> _userManager;
    std::shared_ptr<ACLManagerI> _aclManager;
    std::shared_ptr<HSetManagerI> _hSetManager;
    SqlDatabase* _database = nullptr;
    QSettings* _settings = nullptr;
    long long _capabilitiesFlags = 0;
    std::shared_ptr<Ice::ObjectAdapter> _nodeAdapter;
    std::shared_ptr<Ice::ObjectAdapter> _nodeCallbackAdapter;
    ServiceDetails* _serviceDetails = nullptr;
    // Set before the adapters serve (requireRouterCertificate()).
    std::atomic<bool> _routerCertificateRequired{false};
    LoginGate::Settings _loginSettings;
    std::shared_ptr<LoginGate> _loginGate;
    std::string _routerSubject = "OU=router";
    // Fixed once constructed.
    QList<AuthorizedNode> _authorizedNodes;
    // By published name; releasing an entry takes its servant off the adapter.
    QHash<QString, std::shared_ptr<NodeInfoI>> _nodeInfos;
    QMap<QString, NodePoller*> _nodePollers;
    // Guards _nodeInfos and _nodePollers; no remote call is made while it is held.
    mutable std::shared_mutex _nodeLock;
};

} // namespace Strovex
