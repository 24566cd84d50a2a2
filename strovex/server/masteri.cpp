#include "strovex/server/masteri.h"
#include "strovex/server/callerlog.h"

#include "rimefold/handoff.h"
#include "strovex/transfer/filetransferi.h"

#include "strovex/runtime/instance.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/loggeri.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/runtime/utils.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/aclstorage.h"
#include "strovex/server/authmanageri.h"
#include "strovex/server/hsetmanageri.h"
#include "strovex/server/hsetstorage.h"
#include "strovex/server/icecurrent.h"
#include "strovex/server/nodeinfoi.h"
#include "strovex/server/nodepoller.h"
#include "strovex/server/requestlimits.h"
#include "strovex/server/servicedetails.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/sqluserstorage.h"
#include "strovex/server/usermanageri.h"
#include "strovex/slice/acltarget.h"

#include "rimefold/requestorder.h"
#include "rimefold/rimefoldglobals.h"
#include "rimefold/threadend.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QStringList>

#include <climits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace Strovex {

namespace {

// Ice.MessageSizeMax in kilobytes unless the configuration sets it.
const char* const defaultMessageSizeMaxKb = "131072";

std::mutex masterInstanceMutex;
std::shared_ptr<MasterI> masterInstance;

void refuseSecondMaster()
{
    if (MasterI::instance())
        qFatal("Only one Master instance allowed !");
}

QByteArray keyDigest(const QString& key) { return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256); }

// Where a call came from, for log lines about refused nodes.
QString remoteAddress(const Ice::Current& current)
{
    if (const auto ip = ipConnectionInfo(current))
        return QStringLiteral("%1:%2").arg(QString::fromStdString(ip->remoteAddress)).arg(ip->remotePort);
    return QStringLiteral("unknown");
}

} // namespace

MasterI::MasterI()
    : _identity(Ice::stringToIdentity("master"))
{
    _settings = new QSettings(Strovex::instance()->configFileName(), QSettings::IniFormat, this);
    refuseSecondMaster();

    Ice::InitializationData data;
    data.logger = std::make_shared<LoggerI>();
    data.properties = Strovex::instance()->props();
    const auto byDefault = [&](const char* key, const char* value) {
        if (data.properties->getProperty(key).empty())
            data.properties->setProperty(key, value);
    };
    // The router must use the same limit (glacier2router.conf): a reply it cannot take
    // would break its one connection to the master, and every user's calls on it.
    byDefault("Ice.MessageSizeMax", defaultMessageSizeMaxKb);
    data.properties->setProperty("Ice.AcceptClassCycles", "1");
    byDefault("MasterRouter.Endpoints", "tcp -h 127.0.0.1");
    // The router's requests have the router-facing adapter's own bounded pool, so that a
    // flood of them leaves every other request the server pool; its password checks
    // (tens of milliseconds of digest each) go on to the login gate's threads.
    byDefault("MasterRouter.ThreadPool.Size", "1");
    byDefault("MasterRouter.ThreadPool.SizeMax", "2");
    byDefault("MasterNode.Endpoints", "tcp -h 127.0.0.1");
    // Transfer clients keep several chunk calls out, which carry no offset: each
    // connection's calls must be dispatched in order, whatever the pool's size. The
    // transfer servants dispatch asynchronously, so this holds no call behind another's work.
    byDefault("MasterTransfer.Endpoints", "tcp -h 127.0.0.1");
    byDefault("MasterTransfer.ThreadPool.Size", "1");
    byDefault("MasterTransfer.ThreadPool.SizeMax", "2");
    data.properties->setProperty("MasterTransfer.ThreadPool.Serialize", "1");
    // Nodes and sessions get their servants in one request thread and are served by others.
    Rimefold::orderAddedServants(data);
    _communicator = Ice::initialize(data);
    Rimefold::setIceCommunicator(_communicator);
    _adapter = _communicator->createObjectAdapter("Master");
    _routerAdapter = _communicator->createObjectAdapter("MasterRouter");
    _transferAdapter = _communicator->createObjectAdapter("MasterTransfer");
    _createNodeAdapters(_communicator, true);
    _settings->beginGroup(QStringLiteral("Strovex"));
    _setRequestLimits(RequestLimits::read(*_settings, _communicator));
    _loginSettings = LoginGate::Settings::read(*_settings);
    // The transfers' threads and how many transfers one session may hold open.
    FileTransferI::setBounds(
        _settings->value(QStringLiteral("transferThreads"), FileTransferI::defaultMaxThreads).toInt(),
        _settings->value(QStringLiteral("transferThreadsPerSession"), FileTransferI::defaultMaxThreadsPerSession).toInt(),
        _settings->value(QStringLiteral("openTransfersPerSession"), FileTransferI::defaultMaxOpenPerSession).toInt());
    if (!_loadAuthorizedNodeList())
        qFatal("Error while reading the node keys");
}

MasterI::MasterI(const std::shared_ptr<Ice::ObjectAdapter>& adapter, QSettings* settings)
    : _communicator(adapter->getCommunicator())
    , _adapter(adapter)
    , _transferAdapter(adapter)
    , _identity(Ice::stringToIdentity("master"))
    , _settings(settings)
{
    refuseSecondMaster();
    if (_settings)
        _setRequestLimits(RequestLimits::read(*_settings, _communicator));
    _createNodeAdapters(_communicator, false);
    if (!_loadAuthorizedNodeList())
        qFatal("Error while reading the node keys");
}

void MasterI::_createNodeAdapters(const std::shared_ptr<Ice::Communicator>& communicator, bool nodeFacing)
{
    if (nodeFacing)
        _nodeAdapter = communicator->createObjectAdapter("MasterNode");
    // Without endpoints: a node accepts a subscriber only over the connection it came on.
    _nodeCallbackAdapter = communicator->createObjectAdapter("");
}

MasterI::~MasterI()
{
    stopLoginChecks();
    for (NodePoller* poller : qAsConst(_nodePollers)) {
        poller->stop();
        Rimefold::joinEnded(poller, ULONG_MAX);
        delete poller;
    }
    _nodePollers.clear();
    _nodeInfos.clear();
    // The process-wide instances go with the master that created them.
    AuthManagerI::_clearInstance();
    SessionManagerI::_clearInstance();
    UserManagerI::_clearInstance();
    _authManager.reset();
    _sessionManager.reset();
    _userManager.reset();
    _aclManager.reset();
    delete _serviceDetails;
    delete _database;
    _hSetManager.reset();
}

std::shared_ptr<MasterI> MasterI::instance()
{
    std::lock_guard<std::mutex> lock(masterInstanceMutex);
    return masterInstance;
}

void MasterI::_setInstance(const std::shared_ptr<MasterI>& master)
{
    std::lock_guard<std::mutex> lock(masterInstanceMutex);
    masterInstance = master;
}

QString MasterI::_getDatabaseName() const
{
    const QString configured = _settings ? _settings->value(defaultDbKey).toString() : QString();
    return configured.isEmpty() ? SqlDatabase::defaultPath() : configured;
}

bool MasterI::start()
{
    if (!_init())
        return false;
    // Nodes call the master on their own adapter.
    const std::shared_ptr<MasterI> self = instance();
    if (_nodeAdapter && self.get() == this)
        _nodeAdapter->add(namingCallers(self), _identity);
    _adapter->activate();
    if (_transferAdapter != _adapter)
        _transferAdapter->activate();
    if (_routerAdapter)
        _routerAdapter->activate();
    _nodeCallbackAdapter->activate();
    if (_nodeAdapter)
        _nodeAdapter->activate();
    return true;
}

bool MasterI::_init()
{
    _database = new SqlDatabase(_getDatabaseName(), nullptr);
    _name = _settings ? _settings->value(QStringLiteral("masterName"), QStringLiteral("Master")).toString()
                      : QStringLiteral("Master");
    _serviceDetails = new ServiceDetails(_name, _adapter);
    connect(_serviceDetails, &ServiceDetails::systemAndServiceInformationUpdated, this,
            &MasterI::systemAndServiceInformationUpdated);
    // Queued: it is emitted under the node lock, which the slot takes again.
    connect(this, &MasterI::nodeInfoAdded, this, &MasterI::_nodeInfoAddedSlot, Qt::QueuedConnection);
    try {
        UserManagerI::create(SqlUserStorage::create(_database));
        _initHSetManager();
        _initACLManager();
        AuthManagerI::create(_database, _userManager);
        SessionManagerI::create(_userManager);
    } catch (const std::runtime_error& error) {
        const QString what = !SqlUserStorage::instance() ? QStringLiteral("its users") : QStringLiteral("its logins");
        qCCritical(masterLogCat).noquote()
            << QStringLiteral("The master could not start: reading %1 from the database failed: %2")
                   .arg(what, QString::fromLocal8Bit(error.what()));
        return false;
    }
    return true;
}

std::shared_ptr<MasterPrx> MasterI::proxy() const
{
    return Ice::uncheckedCast<MasterPrx>(_adapter->createProxy(_identity));
}

QString MasterI::getHost() const
{
    const auto endpoints = _adapter->getEndpoints();
    return endpoints.empty() ? QString() : endpointHost(endpoints.front());
}

QString MasterI::mutualTlsProblem() const
{
    QStringList problems;
    for (const auto& adapter : {_adapter, _transferAdapter, _routerAdapter, _nodeAdapter}) {
        if (!adapter)
            continue;
        for (const auto& endpoint : adapter->getEndpoints()) {
            if (!endpoint->getInfo()->secure())
                problems << QStringLiteral("the adapter \"%1\" listens on %2, which is not ssl")
                                .arg(QString::fromStdString(adapter->getName()),
                                     QString::fromStdString(endpoint->toString()));
        }
    }
    // IceSSL's own default is 2.
    if (_communicator->getProperties()->getPropertyAsIntWithDefault("IceSSL.VerifyPeer", 2) < 2)
        problems << QStringLiteral("IceSSL.VerifyPeer is not 2 (callers without a certificate would be let in)");
    return problems.join(QStringLiteral("; "));
}

void MasterI::requireRouterCertificate()
{
    const std::string subject = _communicator->getProperties()->getProperty("Strovex.RouterSubject");
    if (!subject.empty())
        _routerSubject = subject;
    _routerCertificateRequired = true;
}

bool MasterI::fromRouter(const Ice::Current& current) const
{
    if (!_routerCertificateRequired)
        return true;
    return peerCertificateMatches(current, _routerSubject);
}

bool MasterI::_isNodeCall(const Ice::Current& current, const char* operation) const
{
    // Clients reach the public adapter through the router: they must not pose as nodes.
    // The router marks what it forwards with its connection context; a node calls directly.
    const bool forwarded = current.ctx.count("_con.remoteAddress") != 0;
    if (!forwarded && (!_nodeAdapter || current.adapter == _nodeAdapter))
        return true;
    qCCritical(masterLogCat).noquote() << QStringLiteral("%1 refused: nodes call it on the node-facing adapter "
                                                         "only (call from %2)")
                                              .arg(QLatin1String(operation), remoteAddress(current));
    return false;
}

QString MasterI::_authorizedNodeName(const QString& key) const
{
    // Compared as digests, every entry in full: the time taken tells nothing about the key.
    const QByteArray digest = keyDigest(key);
    QString name;
    for (const AuthorizedNode& node : _authorizedNodes) {
        unsigned char difference = 0;
        for (int i = 0; i < digest.size(); ++i)
            difference |= static_cast<unsigned char>(digest[i] ^ node.keyDigest[i]);
        if (difference == 0)
            name = node.name;
    }
    return name;
}

bool MasterI::_loadAuthorizedNodeList()
{
    if (!_settings)
        return true;
    const int count = _settings->beginReadArray(QStringLiteral("authorizedNodes"));
    QList<AuthorizedNode> nodes;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        _settings->setArrayIndex(i);
        const QString key = _settings->value(QStringLiteral("key")).toString();
        QString name = _settings->value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            name = QStringLiteral("node%1").arg(i + 1);
        const QByteArray digest = keyDigest(key);
        // Keys are secrets: the entry is named by its position, never by its key.
        if (key.isEmpty()) {
            qCCritical(masterLogCat).noquote() << QStringLiteral("The node key is empty (entry %1).").arg(i + 1);
            ok = false;
        }
        for (const AuthorizedNode& known : qAsConst(nodes)) {
            if (ok && known.keyDigest == digest) {
                qCCritical(masterLogCat).noquote()
                    << QStringLiteral("The node key already exists: entry %1 repeats the key of node %2.")
                           .arg(i + 1)
                           .arg(known.name);
                ok = false;
            } else if (ok && known.name == name) {
                qCCritical(masterLogCat).noquote() << "The node name already exists:" << name;
                ok = false;
            }
        }
        nodes.append(AuthorizedNode{digest, name});
    }
    _settings->endArray();
    if (ok)
        _authorizedNodes = nodes;
    return ok;
}

bool MasterI::addNode(std::shared_ptr<NodePrx> node, QString name, const Ice::Current& current)
{
    if (!_isNodeCall(current, "addNode"))
        return false;
    // `name` carries the node's secret key.
    const QString nodeName = _authorizedNodeName(name);
    if (nodeName.isEmpty()) {
        qCCritical(masterLogCat).noquote()
            << tr("A node failed to authenticate (call from %1).").arg(remoteAddress(current));
        return false;
    }
    if (!node) {
        qCCritical(masterLogCat).noquote() << tr("Node %1 registered without a proxy: refused.").arg(nodeName);
        return false;
    }
    {
        std::shared_lock<std::shared_mutex> locker(_nodeLock);
        if (_nodeInfos.contains(nodeName)) {
            qCCritical(masterLogCat).noquote() << tr("A node named %1 is already connected").arg(nodeName);
            return false;
        }
    }
    qCDebug(masterLogCat).noquote() << tr("New node : %1").arg(QString::fromStdString(node->ice_toString()));
    return _addNode(node, nodeName);
}

bool MasterI::_addNode(const std::shared_ptr<NodePrx>& node, const QString& name)
{
    return _addNodeInfo(NodeInfoI::create(name, node, _adapter, _nodeCallbackAdapter));
}

bool MasterI::_addNodeInfo(const std::shared_ptr<NodeInfoI>& nodeInfo)
{
    // AlreadyRegisteredException goes back to the node; nothing is recorded.
    const auto proxy = Rimefold::addOrdered(_adapter, nodeInfo, nodeInfo->identity());
    const QString name = nodeInfo->name();
    std::unique_lock<std::shared_mutex> locker(_nodeLock);
    // Releasing the entry takes the servant off the adapter; the adapter frees it.
    _nodeInfos.insert(name, std::shared_ptr<NodeInfoI>(nodeInfo.get(), [nodeInfo](NodeInfoI*) { nodeInfo->destroy(); }));
    Q_EMIT nodeAdded(QString::fromStdString(proxy->ice_toString()));
    Q_EMIT nodeInfoAdded(name);
    return true;
}

void MasterI::_nodeInfoAddedSlot(QString nodeKey)
{
    const std::shared_ptr<NodeInfoI> info = nodeInfo(nodeKey);
    if (!info)
        return;
    const std::weak_ptr<NodeInfoI> registration = info;
    // Asked without waiting: an unresponsive node must not hold the master's thread.
    const auto node = info->node()->ice_invocationTimeout(NodePoller::timeoutMs);
    try {
        node->getPingNodeProxyAsync(
            [this, nodeKey, registration](std::shared_ptr<NodePrx> ping) {
                Rimefold::invokeQueued(this, [=] { _startNodePoller(nodeKey, registration, ping, QString()); });
            },
            [this, nodeKey, registration](std::exception_ptr failure) {
                QString error;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    error = QString::fromUtf8(e.what());
                } catch (...) {
                    error = QStringLiteral("unknown error");
                }
                Rimefold::invokeQueued(this, [=] { _startNodePoller(nodeKey, registration, nullptr, error); });
            });
    } catch (const Ice::Exception& e) {
        _startNodePoller(nodeKey, registration, nullptr, QString::fromUtf8(e.what()));
    }
}

void MasterI::_startNodePoller(const QString& name, const std::weak_ptr<NodeInfoI>& registration,
                               const std::shared_ptr<NodePrx>& ping, const QString& error)
{
    std::unique_lock<std::shared_mutex> locker(_nodeLock);
    // The node may have left, or left and come back, while its ping proxy was on its way.
    const auto current = _nodeInfos.value(name);
    if (!current || current != registration.lock() || _nodePollers.contains(name))
        return;
    if (!ping) {
        // Unwatched, a node that dies would stay listed for good.
        qCCritical(masterLogCat).noquote()
            << (error.isEmpty() ? tr("Node %1 gave no ping proxy; it cannot be watched and is removed.").arg(name)
                                : tr("Node %1 did not give its ping proxy (%2); it cannot be watched and is removed.")
                                      .arg(name, error));
        _removeNode(name);
        return;
    }
    auto* poller = new NodePoller(ping, name);
    _nodePollers.insert(name, poller);
    connect(poller, &NodePoller::nodeDisconnected, this, &MasterI::receivedDisconnectSlot);
    Rimefold::deleteWhenEnded(poller);
    poller->start(QThread::InheritPriority);
}

void MasterI::receivedDisconnectSlot(QString key)
{
    std::unique_lock<std::shared_mutex> locker(_nodeLock);
    const auto it = _nodePollers.constFind(key);
    if (it == _nodePollers.cend())
        return;
    // A late report of a poller already replaced by a new registration's is stale.
    if (auto* reporter = qobject_cast<NodePoller*>(sender()); reporter && reporter != it.value())
        return;
    _removeNode(key);
}

void MasterI::removeNode(std::shared_ptr<NodePrx> node, QString name, const Ice::Current& current)
{
    if (!_isNodeCall(current, "removeNode"))
        return;
    const QString nodeName = _authorizedNodeName(name);
    if (nodeName.isEmpty() || !node)
        return;
    std::unique_lock<std::shared_mutex> locker(_nodeLock);
    const auto info = _nodeInfos.value(nodeName);
    if (info && Ice::targetEqualTo(info->node(), node))
        _removeNode(nodeName);
}

void MasterI::_removeNode(const QString& name)
{
    std::shared_ptr<NodeInfoI> info = _nodeInfos.take(name);
    if (!info)
        return;
    if (NodePoller* poller = _nodePollers.take(name))
        poller->stop();
    qCDebug(masterLogCat).noquote() << tr("Node %1 disconnected").arg(name);
    try {
        info->emitNodeRemoved();
    } catch (...) {
        qCCritical(masterLogCat).noquote() << tr("Exception caught while trying to remove node %1").arg(name);
    }
    Q_EMIT nodeRemoved(name);
    // Off the adapter now, even while others still hold the object, so that the node can
    // register again as soon as its removal is known.
    info->destroy();
}

std::shared_ptr<NodeInfoI> MasterI::nodeInfo(const QString& name) const
{
    std::shared_lock<std::shared_mutex> locker(_nodeLock);
    return _nodeInfos.value(name);
}

QList<std::shared_ptr<NodeInfoI>> MasterI::nodeInfoList() const
{
    std::shared_lock<std::shared_mutex> locker(_nodeLock);
    return _nodeInfos.values();
}

std::shared_ptr<AuthManagerPrx> MasterI::getAuthManager(const Ice::Current& current) const
{
    // Behind the router, clients may check only their own session's password with it.
    return Ice::uncheckedCast<AuthManagerPrx>(_adapter->createProxy(Ice::stringToIdentity("PermissionsVerifier")));
}

std::shared_ptr<SessionManagerPrx> MasterI::getSessionManager(const Ice::Current& current) const
{
    return Ice::uncheckedCast<SessionManagerPrx>(_adapter->createProxy(Ice::stringToIdentity("SessionManager")));
}

std::shared_ptr<UserManagerPrx> MasterI::getUserManager(const Ice::Current& current) const
{
    return Ice::uncheckedCast<UserManagerPrx>(_adapter->createProxy(Ice::stringToIdentity("userManager")));
}

NodeInfoMap MasterI::getNodeInfoMap(const Ice::Current& current) const
{
    NodeInfoMap map;
    std::shared_lock<std::shared_mutex> locker(_nodeLock);
    for (auto it = _nodeInfos.cbegin(); it != _nodeInfos.cend(); ++it)
        map[it.key()] = Ice::uncheckedCast<NodeInfoPrx>(_adapter->createProxy(it.value()->identity()));
    return map;
}

VersionInfo MasterI::getStrovexVersionInfo(const Ice::Current& current) const
{
    if (_serviceDetails)
        return _serviceDetails->getStrovexVersionInfo();
    const VersionInfo* info = versionInfo();
    return info ? *info : VersionInfo();
}

SystemInfo MasterI::getSystemInfo(const Ice::Current& current) const
{
    return _serviceDetails ? _serviceDetails->getSystemInfo() : SystemInfo();
}

ServiceInfo MasterI::getServiceInfo(const Ice::Current& current) const
{
    return _serviceDetails ? _serviceDetails->getServiceInfo() : ServiceInfo();
}

QString MasterI::getName(const Ice::Current& current) const { return _name; }

std::shared_ptr<ACLManagerPrx> MasterI::getACLManager(const Ice::Current& current) const
{
    return _aclManager ? _aclManager->proxy() : nullptr;
}

std::shared_ptr<HSetManagerPrx> MasterI::getHSetManager(const Ice::Current& current) const
{
    return _hSetManager ? _hSetManager->proxy() : nullptr;
}

long long MasterI::getCapabilitiesFlags(const Ice::Current& current) const { return _capabilitiesFlags; }

void MasterI::_initHSetManager()
{
    auto storage = new SqlHSetStorage(_database, this);
    _hSetManager = HSetManagerI::create(storage, _adapter);
}

void MasterI::_initACLManager()
{
    auto storage = new SqlACLStorage(_database, this);
    _aclManager = ACLManagerI::create(storage, _hSetManager, _userManager, _adapter);
    _registerACLTargetTypes();
    _registerRights();
    _aclManager->_init();
    qCInfo(masterLogCat) << "Access rights are ready: their kinds and rights are registered and the stored ones read.";
}

void MasterI::_registerACLTargetTypes()
{
    _aclManager->registerACLTargetType(QString::fromStdString(User::ice_staticId()), userTargetType);
    _aclManager->registerACLTargetType(QString::fromStdString(Group::ice_staticId()), groupTargetType);
    _aclManager->registerACLTargetType(QString::fromStdString(ApiKey::ice_staticId()), apiKeyTargetType);
}

void MasterI::_registerRights()
{
    for (const QString& right :
         {rightUserEnumerateGroups, rightUserEnumerateAll, rightUserAdd, rightUserEdit, rightUserDelete, rightGroupAdd,
          rightGroupEdit, rightGroupDelete, rightGroupUsersAdd, rightGroupUsersRemove, rightApiKeyAdd, rightApiKeyRead,
          rightApiKeyEdit, rightApiKeyDelete, rightUserSession, rightUserDisconnect, rightUserPassword,
          rightManageTarget})
        _aclManager->registerAccessRight(right);
}

bool MasterI::_reload()
{
    qCInfo(masterLogCat) << "Reading the users, groups, rights and logins again from the database.";
    // Each store tells its own outcome: the first that fails ends the reload.
    auto step = [](const char* what, bool done) {
        if (done)
            qCInfo(masterLogCat).noquote() << QStringLiteral("Read again: %1.").arg(QLatin1String(what));
        else
            qCWarning(masterLogCat).noquote()
                << QStringLiteral("Could not read the %1 again; the ones read before stay in force.")
                       .arg(QLatin1String(what));
        return done;
    };
    if (!step("users", _userManager->reload()))
        return false;
    try {
        if (!step("groups", _hSetManager->reload()) || !step("access rights", _aclManager->reload()))
            return false;
    } catch (const std::runtime_error& error) {
        // The store kept its previous contents.
        qCCritical(masterLogCat).noquote()
            << QStringLiteral("Could not read the database again: %1. What was read before stays in force.")
                   .arg(QString::fromLocal8Bit(error.what()));
        return false;
    }
    return step("logins", _authManager->reload());
}

void MasterI::stopLoginChecks()
{
    if (_loginGate)
        _loginGate->stop();
}

void MasterI::registerAuthManager()
{
    _authManager = AuthManagerI::instance();
    if (!_routerAdapter) {
        _adapter->add(namingCallers(_authManager), _authManager->getIdentity());
        return;
    }
    // Only the router may ask for a login check: clients never reach this adapter. Checks
    // wait and run on the gate's threads, never on the adapter's.
    _loginGate = std::make_shared<LoginGate>(_loginSettings);
    _routerAdapter->add(namingCallers(std::make_shared<LoginCheckI>(_authManager, _loginGate)),
                        _authManager->getIdentity());
    // A logged-in client may check its own password, as a login of its own would.
    _adapter->add(
        namingCallers(std::make_shared<LoginCheckI>(_authManager, _loginGate, LoginCheckI::Caller::OwnSession)),
        _authManager->getIdentity());
}

void MasterI::registerSessionManager()
{
    _sessionManager = SessionManagerI::instance();
    // Subscriptions count for the caller's own session, never for one a client names.
    QRimeObject::setSessionResolver(&subscriberSession);
    // Clients list sessions and disconnect users on the public adapter; the router
    // creates sessions on its own adapter (SessionManagerI::create refuses the others).
    _adapter->add(namingCallers(_sessionManager), _sessionManager->getIdentity());
    if (_routerAdapter)
        _routerAdapter->add(namingCallers(_sessionManager), _sessionManager->getIdentity());
}

void MasterI::registerUserManager()
{
    _userManager = UserManagerI::instance();
    _adapter->add(namingCallers(_userManager), _userManager->getIdentity());
}

// The defaults hand out only what the creator holds: on the new record every right but
// global ones, which are his only where he holds them himself.
void MasterI::setDefaultRightsForNewUser(const std::shared_ptr<User>& user, const std::shared_ptr<User>& creator)
{
    if (!user || !creator || !_aclManager)
        return;
    AccessRightsHelper* helper = _aclManager->helper();
    const qint64 set = _aclManager->getEffectiveUserHSetId(creator);
    const QString target = userTarget(user->id);
    _aclManager->initACL(target, target, helper->rightsFromNames({rightUser, rightApiKeyAdd}), set, creator, true);
    _aclManager->initACL(target, userTarget(creator->id), helper->rightsFromNames({rightManageTarget}), set, creator,
                         true);
}

void MasterI::setDefaultRightsForNewGroup(const std::shared_ptr<Group>& group, const std::shared_ptr<User>& creator)
{
    if (!group || !creator || !_aclManager)
        return;
    _aclManager->initACL(groupTarget(group->id), userTarget(creator->id),
                         _aclManager->helper()->rightsFromNames({rightManageTarget}),
                         _aclManager->getEffectiveUserHSetId(creator), creator, true);
}

// The key's owner reads, edits and deletes it; its creator gets no hold on the owner's
// record beyond what he already had.
void MasterI::setDefaultRightsForNewApiKey(const std::shared_ptr<ApiKey>& key, const std::shared_ptr<User>& creator)
{
    if (!key || !creator || !_aclManager)
        return;
    AccessRightsHelper* helper = _aclManager->helper();
    _aclManager->initACL(apiKeyTarget(key->id), userTarget(key->userId),
                         helper->rightsFromNames({rightApiKeyRead, rightApiKeyEdit, rightApiKeyDelete}),
                         creator->hsetid, creator, true);
    _aclManager->initACL(userTarget(key->userId), userTarget(creator->id), helper->rightsFromNames({rightManageTarget}),
                         _aclManager->getEffectiveUserHSetId(creator), creator, false);
}

} // namespace Strovex

#include "moc_masteri.cpp"
