/*
 * Brings up the master's Ice communicator, adapters, database and managers, and hands out proxies
 * to them. start() runs _init(), which creates the managers in dependency order, and only then
 * activates the adapters, so no request is dispatched to a half-built master. The register
 * functions fetch each process-wide manager, keep a reference in the master and add it as a
 * servant to the public adapter, the router-facing one or both. Later, _reload() refreshes the
 * stores in nearly the same order, and the setDefaultRights functions write the first ACLs for new
 * objects.
 */
#include "strovex/masteri.h"

#include "strovex/acltarget.h"
#include "strovex/accessrightshelper.h"
#include "strovex/aclmanageri.h"
#include "strovex/aclstorage.h"
#include "strovex/authmanageri.h"
#include "strovex/hsetmanageri.h"
#include "strovex/hsetstorage.h"
#include "strovex/instance.h"
#include "strovex/logcategories.h"
#include "strovex/loggeri.h"
#include "strovex/sessionmanageri.h"
#include "strovex/sqldatabase.h"
#include "strovex/sqluserstorage.h"
#include "strovex/strovexconstants.h"
#include "strovex/usermanageri.h"
#include "strovex/utils.h"

#include "rimefold/rimefoldglobals.h"

#include <QSettings>

#include <mutex>
#include <stdexcept>

namespace Strovex {

namespace {

// Guards masterInstance, which is read and replaced only through instance() and _setInstance().
std::mutex instanceMutex;
std::shared_ptr<MasterI> masterInstance;

QString userTarget(long long id)
{
    return userTargetType + rightLevelSeparator + QString::number(id);
}

void refuseSecondMaster()
{
    // Tests the pointer stored by _setInstance(), not whether some MasterI has been constructed.
    // qFatal() ends the process, so the constructors need no error path for this case.
    if (MasterI::instance())
        qFatal("Only one Master instance allowed !");
}

} // namespace

MasterI::MasterI()
    : _identity(Ice::stringToIdentity("master"))
{
    // Parented to this object, so Qt deletes it with the master. Settings passed to the other
    // constructor stay the caller's.
    _settings = new QSettings(Strovex::instance()->configFileName(), QSettings::IniFormat, this);
    refuseSecondMaster();

    Ice::InitializationData data;
    data.logger = std::make_shared<LoggerI>();
    data.properties = Strovex::instance()->props();
    // Ice reads its properties while the communicator is created, so they must all be set before
    // Ice::initialize(). This limit is in kilobytes: 131072 * 1024 bytes is 128 MB per message. It
    // replaces any configured value, whereas the router endpoint below is only a default.
    data.properties->setProperty("Ice.MessageSizeMax", "131072");
    data.properties->setProperty("Ice.AcceptClassCycles", "1");
    // An unset property reads as an empty string. The default listens on the loopback interface
    // only and names no port, so the system picks one.
    if (data.properties->getProperty("MasterRouter.Endpoints").empty())
        data.properties->setProperty("MasterRouter.Endpoints", "tcp -h 127.0.0.1");
    _communicator = Ice::initialize(data);
    Rimefold::setIceCommunicator(_communicator);
    // The adapter name is also its property prefix: "Master" takes its endpoints from
    // Master.Endpoints. Both adapters dispatch nothing until start() activates them, which leaves
    // time to add servants.
    _adapter = _communicator->createObjectAdapter("Master");
    _routerAdapter = _communicator->createObjectAdapter("MasterRouter");
    // Later lookups are relative to this group: "masterName" in _init() reads Strovex/masterName.
    _settings->beginGroup(QStringLiteral("Strovex"));
}

// Builds on an adapter the host already has. _routerAdapter stays null here, so start() skips it
// and registerAuthManager() falls back to the one adapter. A null settings pointer is accepted:
// the database path and the name then take their defaults.
MasterI::MasterI(const std::shared_ptr<Ice::ObjectAdapter>& adapter, QSettings* settings)
    : _communicator(adapter->getCommunicator())
    , _adapter(adapter)
    , _identity(Ice::stringToIdentity("master"))
    , _settings(settings)
{
    refuseSecondMaster();
}

MasterI::~MasterI()
{
    // The process-wide instances go with the master that created them.
    AuthManagerI::_clearInstance();
    SessionManagerI::_clearInstance();
    UserManagerI::_clearInstance();
    // The resets drop only the master's own references; a servant that an adapter still holds
    // lives until the adapter lets go of it. After an _init() that stopped early, some pointers
    // are still empty and resetting them does nothing.
    _authManager.reset();
    _sessionManager.reset();
    _userManager.reset();
    _aclManager.reset();
    delete _database;
    _hSetManager.reset();
}

std::shared_ptr<MasterI> MasterI::instance()
{
    // The copy is made under the lock, so the caller's pointer keeps the master alive even if
    // another thread replaces the instance right afterwards.
    std::lock_guard<std::mutex> lock(instanceMutex);
    return masterInstance;
}

void MasterI::_setInstance(const std::shared_ptr<MasterI>& master)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    // If this drops the last reference, the old master is destroyed here with instanceMutex still
    // held. The mutex is not recursive, so nothing run by the destructor may call instance().
    masterInstance = master;
}

QString MasterI::_getDatabaseName() const
{
    // A missing key and an empty value are treated alike: both lead to the default path.
    const QString configured = _settings ? _settings->value(defaultDbKey).toString() : QString();
    return configured.isEmpty() ? SqlDatabase::defaultPath() : configured;
}

bool MasterI::start()
{
    // On failure neither adapter is activated, so clients get no service from a master without its
    // managers.
    if (!_init())
        return false;
    _adapter->activate();
    if (_routerAdapter)
        _routerAdapter->activate();
    return true;
}

bool MasterI::_init()
{
    // Deleted by the destructor. Call _init() once per master, since a second call would overwrite
    // this pointer.
    _database = new SqlDatabase(_getDatabaseName(), nullptr);
    // The default applies only when the key is absent; a key present with an empty value gives an
    // empty name.
    _name = _settings ? _settings->value(QStringLiteral("masterName"), QStringLiteral("Master")).toString()
                      : QStringLiteral("Master");
    // TODO(nodes): the service details (system and service information pushed every
    // second) and the node registry join here.
    try {
        // The order follows the arguments: the ACL manager takes the set and user managers, and
        // the credential and session managers take the user manager. _userManager is assigned only
        // in registerUserManager(), so that must have run before _initACLManager() passes the
        // pointer on. Exceptions other than std::runtime_error leave _init() uncaught.
        UserManagerI::create(SqlUserStorage::create(_database));
        _initHSetManager();
        _initACLManager();
        AuthManagerI::create(_database, _userManager);
        SessionManagerI::create(_userManager);
    } catch (const std::runtime_error& error) {
        // Without a user storage, its creation was the step that failed. The other branch takes a
        // runtime_error from any later step, including the set, ACL and session managers.
        if (!SqlUserStorage::instance())
            qCCritical(masterLogCat).noquote()
                << "Master::_init() failed, Strovex::SqlUserStorage create() runtime Exception : " << error.what();
        else
            qCCritical(masterLogCat).noquote()
                << "Master::_init() failed, Strovex::AuthManagerI create() runtime Exception : " << error.what();
        return false;
    }
    return true;
}

std::shared_ptr<MasterPrx> MasterI::proxy() const
{
    // An unchecked cast makes no remote call, so this works before the adapter is active.
    return Ice::uncheckedCast<MasterPrx>(_adapter->createProxy(_identity));
}

QString MasterI::getHost() const
{
    // Only the first endpoint counts. An adapter with no endpoints makes at(0) throw
    // std::out_of_range.
    const auto endpoints = _adapter->getEndpoints();
    auto info = endpoints.at(0)->getInfo();
    // An SSL or WebSocket endpoint keeps its IP information underneath.
    while (info && !std::dynamic_pointer_cast<Ice::IPEndpointInfo>(info))
        info = info->underlying;
    // A plain TCP endpoint passes the loop untouched, SSL takes one step down, and WebSocket over
    // SSL takes two. If no layer holds IP information, info ends as null and the result is an
    // empty string.
    const auto ip = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(info);
    return ip ? QString::fromStdString(ip->host) : QString();
}

bool MasterI::addNode(std::shared_ptr<NodePrx> node, QString name, const Ice::Current& current)
{
    return _addNode(node, name);
}

bool MasterI::_addNode(const std::shared_ptr<NodePrx>& node, const QString& key)
{
    // TODO(nodes): the node registry (authorised keys, node information, pollers).
    qCCritical(masterLogCat) << "A node failed to authenticate: this master admits no node.";
    return false;
}

void MasterI::removeNode(std::shared_ptr<NodePrx> node, QString name, const Ice::Current& current)
{
}

std::shared_ptr<AuthManagerPrx> MasterI::getAuthManager(const Ice::Current& current) const
{
    // The verifier serves on the router-facing adapter only; clients get the proxy but
    // cannot use it as a password oracle.
    return Ice::uncheckedCast<AuthManagerPrx>(_adapter->createProxy(Ice::stringToIdentity("PermissionsVerifier")));
}

std::shared_ptr<SessionManagerPrx> MasterI::getSessionManager(const Ice::Current& current) const
{
    // createProxy() does not look for a servant, so this text must equal the identity
    // registerSessionManager() adds the manager under. A mismatch would surface only when a client
    // calls. The user manager's proxy below follows the same rule.
    return Ice::uncheckedCast<SessionManagerPrx>(_adapter->createProxy(Ice::stringToIdentity("SessionManager")));
}

std::shared_ptr<UserManagerPrx> MasterI::getUserManager(const Ice::Current& current) const
{
    return Ice::uncheckedCast<UserManagerPrx>(_adapter->createProxy(Ice::stringToIdentity("userManager")));
}

NodeInfoMap MasterI::getNodeInfoMap(const Ice::Current& current) const
{
    return {};
}

VersionInfo MasterI::getStrovexVersionInfo(const Ice::Current& current) const
{
    const VersionInfo* info = versionInfo();
    // A null pointer becomes a default-constructed VersionInfo, so the caller always receives a
    // value.
    return info ? *info : VersionInfo();
}

SystemInfo MasterI::getSystemInfo(const Ice::Current& current) const
{
    return {};
}

ServiceInfo MasterI::getServiceInfo(const Ice::Current& current) const
{
    return {};
}

QString MasterI::getName(const Ice::Current& current) const
{
    return _name;
}

std::shared_ptr<ACLManagerPrx> MasterI::getACLManager(const Ice::Current& current) const
{
    // Before _initACLManager() has run, the caller receives a null proxy rather than an exception.
    return _aclManager ? _aclManager->proxy() : nullptr;
}

std::shared_ptr<HSetManagerPrx> MasterI::getHSetManager(const Ice::Current& current) const
{
    return _hSetManager ? _hSetManager->proxy() : nullptr;
}

long long MasterI::getCapabilitiesFlags(const Ice::Current& current) const
{
    return _capabilitiesFlags;
}

void MasterI::_initHSetManager()
{
    auto storage = new SqlHSetStorage(_database, this);
    _hSetManager = HSetManagerI::create(storage, _adapter);
}

// Registration needs the manager to exist and is done before its _init(). Both register functions
// are virtual, so a subclass override replaces the framework's entries unless it also calls the
// base version.
void MasterI::_initACLManager()
{
    qCWarning(masterLogCat) << "_initACLManager() : ACLManagerI::create(...)";
    auto storage = new SqlACLStorage(_database, this);
    _aclManager = ACLManagerI::create(storage, _hSetManager, _userManager, _adapter);
    qCWarning(masterLogCat) << "_initACLManager() : _registerACLTargetTypes();";
    _registerACLTargetTypes();
    qCWarning(masterLogCat) << "_initACLManager() : _registerRights();";
    _registerRights();
    qCWarning(masterLogCat) << "_initACLManager() : _aclManager->_init();";
    _aclManager->_init();
    qCWarning(masterLogCat) << "_initACLManager() done";
}

void MasterI::_registerACLTargetTypes()
{
    // Pairs the Slice type id of each class with the short type name that starts its ACL targets,
    // the same constants the setDefaultRights functions below build their targets from.
    _aclManager->registerACLTargetType(QString::fromStdString(User::ice_staticId()), userTargetType);
    _aclManager->registerACLTargetType(QString::fromStdString(Group::ice_staticId()), groupTargetType);
    _aclManager->registerACLTargetType(QString::fromStdString(ApiKey::ice_staticId()), apiKeyTargetType);
}

void MasterI::_registerRights()
{
    for (const QString& right : {rightUserEnumerateGroups, rightUserEnumerateAll, rightUserAdd, rightUserEdit,
                                 rightUserDelete, rightGroupAdd, rightGroupEdit, rightGroupDelete, rightGroupUsersAdd,
                                 rightGroupUsersRemove, rightApiKeyAdd, rightApiKeyRead, rightApiKeyEdit,
                                 rightApiKeyDelete, rightUserSession, rightUserDisconnect, rightUserPassword,
                                 rightManageTarget})
        _aclManager->registerAccessRight(right);
}

// Needs a completed _init() and the register calls, because the manager pointers are not checked.
// It stops at the first failure and undoes nothing: if the ACL step returns false, users and sets
// are already reloaded while credentials are not. The user and credential steps lie outside the
// try, so their exceptions reach the caller.
bool MasterI::_reload()
{
    qCWarning(masterLogCat) << "MasterI::_reload()";
    bool result = _userManager->reload();
    qCWarning(masterLogCat).nospace() << "MasterI::_reload() reload users manager result=" << result;
    if (!result)
        return false;
    try {
        result = _hSetManager->reload();
        qCWarning(masterLogCat).nospace() << "MasterI::_reload() reload hsets result=" << result;
        if (!result)
            return false;
        result = _aclManager->reload();
        qCWarning(masterLogCat).nospace() << "MasterI::_reload() reload ACLs result=" << result;
        if (!result)
            return false;
    } catch (const std::runtime_error& error) {
        // The store kept its previous contents.
        qCCritical(masterLogCat).noquote() << "MasterI::_reload() failed:" << error.what();
        return false;
    }
    result = _authManager->reload();
    qCWarning(masterLogCat).nospace() << "MasterI::_reload() reload Auths result=" << result;
    return result;
}

// Call once AuthManagerI has its instance, and once per adapter: Ice throws
// AlreadyRegisteredException when an identity is added twice.
void MasterI::registerAuthManager()
{
    _authManager = AuthManagerI::instance();
    // Only the router may ask for a login check: clients never reach this adapter.
    (_routerAdapter ? _routerAdapter : _adapter)->add(_authManager, _authManager->getIdentity());
}

void MasterI::registerSessionManager()
{
    _sessionManager = SessionManagerI::instance();
    // Clients list sessions and disconnect users on the public adapter; the router
    // creates sessions on its own adapter (SessionManagerI::create refuses the others).
    _adapter->add(_sessionManager, _sessionManager->getIdentity());
    // Each adapter has its own servant table, so one object can serve under the same identity on
    // both.
    if (_routerAdapter)
        _routerAdapter->add(_sessionManager, _sessionManager->getIdentity());
}

void MasterI::registerUserManager()
{
    _userManager = UserManagerI::instance();
    _adapter->add(_userManager, _userManager->getIdentity());
}

// Writes two ACLs, both in the creator's effective set. If user 5 creates user 12, the first has
// user 12 as target and as holder, and the second has target user 12 with user 5 as holder of
// rightManageTarget. A null argument, or a missing ACL manager, means nothing is written.
void MasterI::setDefaultRightsForNewUser(const std::shared_ptr<User>& user, const std::shared_ptr<User>& creator)
{
    if (!user || !creator || !_aclManager)
        return;
    AccessRightsHelper* helper = _aclManager->helper();
    const qint64 set = _aclManager->getEffectiveUserHSetId(creator);
    const QString target = userTarget(user->id);
    _aclManager->initACL(target, target, helper->rightsFromNames({rightUser, rightApiKeyAdd}), set);
    _aclManager->initACL(target, userTarget(creator->id), helper->rightsFromNames({rightManageTarget}), set);
}

void MasterI::setDefaultRightsForNewGroup(const std::shared_ptr<Group>& group, const std::shared_ptr<User>& creator)
{
    if (!group || !creator || !_aclManager)
        return;
    // One ACL only, with the group as target and its creator as holder; the group's members get no
    // entry here.
    _aclManager->initACL(groupTargetType + rightLevelSeparator + QString::number(group->id), userTarget(creator->id),
                         _aclManager->helper()->rightsFromNames({rightManageTarget}),
                         _aclManager->getEffectiveUserHSetId(creator));
}

void MasterI::setDefaultRightsForNewApiKey(const std::shared_ptr<ApiKey>& key, const std::shared_ptr<User>& creator)
{
    if (!key || !creator || !_aclManager)
        return;
    AccessRightsHelper* helper = _aclManager->helper();
    // The key's owner, not its creator, holds the rights on the key. If user 5 creates key 40 for
    // user 12, this ACL pairs key 40 with user 12.
    _aclManager->initACL(apiKeyTargetType + rightLevelSeparator + QString::number(key->id), userTarget(key->userId),
                         helper->rightsFromNames({rightApiKeyRead, rightApiKeyEdit, rightApiKeyDelete}),
                         creator->hsetid);
    // In the same example, the target here is user 12 and the holder is user 5.
    _aclManager->initACL(userTarget(key->userId), userTarget(creator->id),
                         helper->rightsFromNames({rightManageTarget}),
                         _aclManager->getEffectiveUserHSetId(creator));
}

} // namespace Strovex
