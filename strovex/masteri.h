#pragma once

#include <Ice/Ice.h>

#include <QObject>
#include <QString>

#include <memory>

class QSettings;

namespace Strovex {

class ACLManagerI;
class ApiKey;
class AuthManagerI;
class Group;
class HSetManagerI;
class SessionManagerI;
class SqlDatabase;
class User;
class UserManagerI;

// The framework-data side of the master service: it opens the framework database,
// creates the user, hierarchical-set, access-control, credential and session managers
// on the master's object adapter, registers the framework's target types and rights,
// gives new users, groups and keys their first ACLs, and reloads the data on demand.
// The Strovex::Master servant and the node registry build on it.
//
// One instance per process, reachable through instance() once the host has set it.
// The managers are created by _init(), before the adapter serves, and only read later.
class MasterI : public QObject
{
    Q_OBJECT

public:
    // settings: the master's settings, group "Strovex" entered; not owned.
    MasterI(const std::shared_ptr<Ice::ObjectAdapter>& adapter, QSettings* settings, QObject* parent = nullptr);
    ~MasterI() override;

    static std::shared_ptr<MasterI> instance();
    static void _setInstance(const std::shared_ptr<MasterI>& master);

    std::shared_ptr<Ice::ObjectAdapter> adapter() const { return _adapter; }
    std::shared_ptr<AuthManagerI> authManager() const { return _authManager; }
    std::shared_ptr<SessionManagerI> sessionManager() const { return _sessionManager; }
    std::shared_ptr<UserManagerI> userManager() const { return _userManager; }
    std::shared_ptr<ACLManagerI> aclManager() const { return _aclManager; }
    std::shared_ptr<HSetManagerI> hSetManager() const { return _hSetManager; }
    SqlDatabase* database() const { return _database; }

    void registerAuthManager();
    void registerSessionManager();
    void registerUserManager();

    void setDefaultRightsForNewUser(const std::shared_ptr<User>& user, const std::shared_ptr<User>& creator);
    void setDefaultRightsForNewGroup(const std::shared_ptr<Group>& group, const std::shared_ptr<User>& creator);
    void setDefaultRightsForNewApiKey(const std::shared_ptr<ApiKey>& key, const std::shared_ptr<User>& creator);

    // The database path: the "defaultDb" setting, else SqlDatabase::defaultPath().
    QString _getDatabaseName() const;

    virtual bool _init();
    virtual bool _reload();

protected:
    virtual void _registerACLTargetTypes();
    virtual void _registerRights();
    void _initHSetManager();
    void _initACLManager();

private:
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    QSettings* _settings;
    std::shared_ptr<AuthManagerI> _authManager;
    std::shared_ptr<SessionManagerI> _sessionManager;
    std::shared_ptr<UserManagerI> _userManager;
    std::shared_ptr<ACLManagerI> _aclManager;
    std::shared_ptr<HSetManagerI> _hSetManager;
    SqlDatabase* _database = nullptr;
};

} // namespace Strovex
