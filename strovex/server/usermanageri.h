#pragma once

#include "strovex/slice/usermanagerServants.h"
#include "strovex/strovex_export.h"

#include <Ice/Ice.h>

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

namespace Strovex {

class SqlUserStorage;
class SqlDatabase;

// The master's servant of Strovex::UserManager (identity "userManager"): users, groups
// and API keys for clients, each operation checked against the calling session's user
// as stored on the server; and the look-ups that the other servants make in-process.
//
// Every change that writes more than one row runs in one database transaction: when a
// step fails the whole change is rolled back and the stores are reread, so that memory
// and database agree again. Its pushes to clients go out once it is committed (a client
// told of a user can log in as him), and not at all when it rolls back.
//
// Threads: remote calls on Ice's threads, several at a time; the servant has no lock of
// its own. The in-process signals reach the credential storage synchronously.
class STROVEX_EXPORT UserManagerI : public _Strovex_UserManager
{
    Q_OBJECT

public:
    // Takes ownership of the storage. Registers the servant with the master.
    static void create(SqlUserStorage* storage);
    static std::shared_ptr<UserManagerI> instance();
    static void _clearInstance();
    explicit UserManagerI(SqlUserStorage* storage);
    ~UserManagerI() override;

    Ice::Identity getIdentity() const { return _identity; }
    SqlUserStorage* storage() const { return _storage; }
    // Rereads the stores and tells clients what came, went and stayed (with
    // keptOnlyIfChanged, only what stayed changed).
    bool reload(bool keptOnlyIfChanged = false);

    // Look-ups for the other servants, without rights tests.
    qint64 getUserIdFromName(const QString& name) const;
    std::shared_ptr<ApiKey> getKeyObjectFromKey(const QString& key) const;
    QList<long long> getUserDescendantGroups(const std::shared_ptr<User>& user) const;
    bool _userExists(const QString& name) const;
    // The name of another account (not `except`) that `name` reads as (accountNameSkeleton);
    // empty when none.
    QString _lookalikeOf(const QString& name, long long except = 0) const;
    // Throws Error with a sentence naming the account `name` reads as, if any.
    void _refuseLookalike(const QString& name, long long except, const char* operation) const;
    // Whether the caller may read the user's record and rights: his own, a user he may
    // list (the rule of getUsers), or one whose target he manages. For groups the rule of
    // getGroups, or a group whose target he manages.
    bool mayReadUser(const std::shared_ptr<User>& caller, long long userId) const;
    bool mayReadGroup(const std::shared_ptr<User>& caller, long long groupId) const;
    // The users a caller meets beyond those he may read (the platform's: the other users
    // of a topology he has open), whose names getUserNames tells him. Set before serving.
    using MetUsers = std::function<QSet<long long>(long long callerId)>;
    void setMetUsers(MetUsers rule) { _metUsers = std::move(rule); }

    // Strovex::UserManager
    long long addUser(std::shared_ptr<User> user, QString password, const Ice::Current& current) override;
    LongList cloneUser(std::shared_ptr<User> user, int cloneCount, QString password, bool inheritGroups,
                       const Ice::Current& current) override;
    bool deleteUser(long long id, const Ice::Current& current) override;
    std::shared_ptr<User> getUser(long long id, const Ice::Current& current) const override;
    void updateUserAsync(std::shared_ptr<User> user, QString password, std::function<void(bool)> response,
                         std::function<void(std::exception_ptr)> exception, const Ice::Current& current) override;
    // In-process: the same change, answered on the calling thread.
    bool updateUser(std::shared_ptr<User> user, QString password, const Ice::Current& current);
    long long addGroup(std::shared_ptr<Group> group, const Ice::Current& current) override;
    bool deleteGroup(long long id, const Ice::Current& current) override;
    std::shared_ptr<Group> getGroup(long long id, const Ice::Current& current) const override;
    bool updateGroup(std::shared_ptr<Group> group, const Ice::Current& current) override;
    long long addApiKey(std::shared_ptr<ApiKey> apiKey, const Ice::Current& current) override;
    bool deleteApiKey(long long id, const Ice::Current& current) override;
    std::shared_ptr<ApiKey> getApiKey(long long id, const Ice::Current& current) const override;
    ApiKeyList getApiKeysFromIds(LongList ids, const Ice::Current& current) const override;
    bool updateApiKey(std::shared_ptr<ApiKey> apiKey, const Ice::Current& current) override;
    LongList getUsers(const Ice::Current& current) const override;
    LongList getGroups(const Ice::Current& current) const override;
    LongList getApiKeys(const Ice::Current& current) const override;
    StringList getUserNames(LongList ids, const Ice::Current& current) const override;

    // A key's text, once given to an account other than its owner, gives the owner's rights
    // only while that account could grant them: after any write that may change what an
    // account holds, the text of each key one of its holders no longer holds all its owner
    // holds for (disabled, deleted or lacking a right) is replaced, its sessions end and
    // its owner reads the time in the key's "replacedOn" field. Takes the write gate; within
    // a change of the user manager it runs once, before the change is committed.
    void keepKeyTextsWithinHolders();

    bool addUserToGroup(long long userId, long long groupId, const Ice::Current& current);
    bool removeUserFromGroup(long long userId, long long groupId, const Ice::Current& current);

    using _Strovex_UserManager::apiKeyAdded;
    using _Strovex_UserManager::apiKeyRemoved;
    using _Strovex_UserManager::userRemoved;

Q_SIGNALS:
    void userDisabled(long long id);
    void userAdminRightsRemoved(long long id);
    void userRenamed(QString oldName, QString newName);
    void userRemoved(QString name);
    void apiKeyAdded(QString key);
    void apiKeyRemoved(QString key);
    // Once stored: the key's text was replaced, its sessions end.
    void apiKeyTextReplaced(long long id);

private:
    class WriteScope;

    bool _testRight(const std::shared_ptr<ACLTarget>& target, const std::shared_ptr<User>& caller,
                    const QString& right) const;
    long long _userRank(const std::shared_ptr<User>& user) const;
    long long _setRank(long long hsetId) const;
    bool _checkGroupRanks(const std::shared_ptr<Group>& group, const std::shared_ptr<User>& caller,
                          const char* operation) const;
    bool _canChangeMembership(long long groupId, const std::shared_ptr<User>& caller, bool add,
                              const char* operation) const;
    // Whether the caller may grant every list of `subject` ("g.<id>", "h.<id>"), which its
    // members get.
    bool _mayHandOut(const QString& subject, const std::shared_ptr<User>& caller, const char* operation) const;
    // Whether the caller may give `receiver` (and whoever it names) the management that
    // users of rank `rank` get from being above `groups` (each with the groups below it)
    // and their members, and `members`: that of the groups, and of what the groups and
    // members ranked below `rank` manage (canUserManageTarget).
    // `changed`: a group as it will be stored, whose new rank counts.
    bool _mayPlaceBelow(long long rank, const QList<long long>& groups, const QList<long long>& members,
                        const QString& receiver, const std::shared_ptr<User>& caller, const char* operation,
                        const std::shared_ptr<Group>& changed = nullptr) const;
    // A new parent or rank of a stored group (see _mayPlaceBelow).
    bool _mayMoveGroup(const std::shared_ptr<Group>& stored, const std::shared_ptr<Group>& group,
                       const std::shared_ptr<User>& caller) const;
    // The group and those above it, nearest first, each once.
    QList<long long> _groupAndAncestors(long long groupId) const;
    // The best (lowest) rank of the members of `groups`; `none` when they have none.
    long long _bestMemberRank(const QList<long long>& groups, long long exceptUser, long long none) const;
    bool _changeMembership(long long userId, long long groupId, bool add, const Ice::Current& current);
    // Whether the caller holds all that the account holds (ACLManagerI::
    // firstHeldRightNotGrantable), which disabling, enabling, renaming, deleting or cloning
    // it, changing its password and adding or removing its keys need; logs the refusal.
    bool _mayActOnAccount(const std::shared_ptr<User>& account, const std::shared_ptr<User>& caller,
                          const char* operation) const;
    // Whether an enabled account still holds every right once `account` is stored as given
    // (disabled, renamed, with other groups or set); false, logged, when it is the last one
    // and would no longer be.
    bool _keepsAnAdministrator(const std::shared_ptr<User>& account, const char* operation) const;
    // The key as the caller may see it: its text only for its owner and for an enabled
    // caller who holds every right on every target, recorded as one of the key's holders;
    // `holdsAll` keeps the latter answer for one request. The caller holds the write gate.
    std::shared_ptr<ApiKey> _keyAsSeenBy(const std::shared_ptr<ApiKey>& key, const std::shared_ptr<User>& caller,
                                         std::optional<bool>& holdsAll) const;
    // `ownRefused`: refused as a change of the caller's own password without the current
    // one checked first, which costs what a wrong login does.
    bool _updateUser(const std::shared_ptr<User>& user, const QString& password, const Ice::Current& current,
                     bool* ownRefused);
    void _resyncAfterRollback();
    // keepKeyTextsWithinHolders, with the gate held; false when a replacement failed.
    bool _replaceKeysBeyondHolders();
    // Pushes the signal to clients and in-process receivers, once the change is stored.
    void _announce(void (_Strovex_UserManager::*signal)(Ice::Long), const QString& about, long long id);

    SqlUserStorage* _storage;
    Ice::Identity _identity;
    MetUsers _metUsers;
};

} // namespace Strovex
