#include "strovex/masteri.h"

#include "strovex/acltarget.h"
#include "strovex/accessrightshelper.h"
#include "strovex/aclmanageri.h"
#include "strovex/aclstorage.h"
#include "strovex/authmanageri.h"
#include "strovex/hsetmanageri.h"
#include "strovex/hsetstorage.h"
#include "strovex/logcategories.h"
#include "strovex/sessionmanageri.h"
#include "strovex/sqldatabase.h"
#include "strovex/sqluserstorage.h"
#include "strovex/strovexconstants.h"
#include "strovex/usermanageri.h"

#include <QSettings>

#include <mutex>
#include <stdexcept>

namespace Strovex {

namespace {

std::mutex instanceMutex;
std::shared_ptr<MasterI> masterInstance;

QString userTarget(long long id)
{
    return userTargetType + rightLevelSeparator + QString::number(id);
}

} // namespace

MasterI::MasterI(const std::shared_ptr<Ice::ObjectAdapter>& adapter, QSettings* settings, QObject* parent)
    : QObject(parent)
    , _adapter(adapter)
    , _settings(settings)
{
}

MasterI::~MasterI()
{
    // The process-wide instances go with the master that created them.
    AuthManagerI::_clearInstance();
    SessionManagerI::_clearInstance();
    UserManagerI::_clearInstance();
    _authManager.reset();
    _sessionManager.reset();
    _userManager.reset();
    _aclManager.reset();
    delete _database;
    _hSetManager.reset();
}

std::shared_ptr<MasterI> MasterI::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    return masterInstance;
}

void MasterI::_setInstance(const std::shared_ptr<MasterI>& master)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    masterInstance = master;
}

QString MasterI::_getDatabaseName() const
{
    const QString configured = _settings ? _settings->value(defaultDbKey).toString() : QString();
    return configured.isEmpty() ? SqlDatabase::defaultPath() : configured;
}

bool MasterI::_init()
{
    _database = new SqlDatabase(_getDatabaseName(), nullptr);
    try {
        UserManagerI::create(SqlUserStorage::create(_database));
        _initHSetManager();
        _initACLManager();
        AuthManagerI::create(_database, _userManager);
        SessionManagerI::create(_userManager);
    } catch (const std::runtime_error& error) {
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

void MasterI::_initHSetManager()
{
    auto storage = new SqlHSetStorage(_database, this);
    _hSetManager = HSetManagerI::create(storage, _adapter);
}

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

void MasterI::registerAuthManager()
{
    _authManager = AuthManagerI::instance();
    _adapter->add(_authManager, _authManager->getIdentity());
}

void MasterI::registerSessionManager()
{
    // The Glacier2 session manager servant joins the adapter once it exists.
    _sessionManager = SessionManagerI::instance();
}

void MasterI::registerUserManager()
{
    _userManager = UserManagerI::instance();
    _adapter->add(_userManager, _userManager->getIdentity());
}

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
    _aclManager->initACL(groupTargetType + rightLevelSeparator + QString::number(group->id), userTarget(creator->id),
                         _aclManager->helper()->rightsFromNames({rightManageTarget}),
                         _aclManager->getEffectiveUserHSetId(creator));
}

void MasterI::setDefaultRightsForNewApiKey(const std::shared_ptr<ApiKey>& key, const std::shared_ptr<User>& creator)
{
    if (!key || !creator || !_aclManager)
        return;
    AccessRightsHelper* helper = _aclManager->helper();
    _aclManager->initACL(apiKeyTargetType + rightLevelSeparator + QString::number(key->id), userTarget(key->userId),
                         helper->rightsFromNames({rightApiKeyRead, rightApiKeyEdit, rightApiKeyDelete}),
                         creator->hsetid);
    _aclManager->initACL(userTarget(key->userId), userTarget(creator->id),
                         helper->rightsFromNames({rightManageTarget}),
                         _aclManager->getEffectiveUserHSetId(creator));
}

} // namespace Strovex
