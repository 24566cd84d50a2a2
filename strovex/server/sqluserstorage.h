#pragma once

#include "strovex/strovex_export.h"

#include <QHash>
#include <QList>
#include <QSqlRecord>
#include <QString>

#include <memory>
#include <shared_mutex>

namespace Strovex {

class SqlDatabase;
class User;
class Group;
class ApiKey;

// The server's store of users, groups, memberships and API keys: read into memory at
// creation, answered from memory, written to the database first and to memory only when
// the database accepted the change. One instance per process, owned by the user manager.
//
// Threads: any operation from any thread. Three reader-writer locks (users, groups, keys)
// are taken in that order when held together; no statement runs under them except the
// loads, which hold the database's write gate first.
class STROVEX_EXPORT SqlUserStorage
{
public:
    // The instance, created and loaded on first call; throws std::runtime_error when a
    // table cannot be read (no instance is kept then).
    static SqlUserStorage* create(SqlDatabase* database);
    static SqlUserStorage* instance();
    ~SqlUserStorage();

    SqlUserStorage(const SqlUserStorage&) = delete;
    SqlUserStorage& operator=(const SqlUserStorage&) = delete;

    SqlDatabase* database() const { return _database; }
    void init();
    // Rereads everything; on failure keeps the previous contents and answers false.
    bool reload();
    // After a successful reload: ids that went, stayed and came, per kind; with
    // keptOnlyIfChanged, only those that stayed with a record read otherwise than held.
    void checkReload(QList<qint64>& removedUsers, QList<qint64>& keptUsers, QList<qint64>& addedUsers,
                     QList<qint64>& removedGroups, QList<qint64>& keptGroups, QList<qint64>& addedGroups,
                     QList<qint64>& removedApiKeys, QList<qint64>& keptApiKeys, QList<qint64>& addedApiKeys,
                     bool keptOnlyIfChanged = false);

    // Copies of the stored records, or null.
    std::shared_ptr<User> getUser(qint64 id);
    std::shared_ptr<Group> getGroup(qint64 id);
    std::shared_ptr<ApiKey> getApiKey(qint64 id);
    QList<qint64> getUsers();
    QList<qint64> getGroups();
    QList<qint64> getApiKeys();
    qint64 getUserIdFromName(const QString& name);
    // The user's name; a null text for an unknown id.
    QString getUserName(qint64 id);
    // The stored key itself (shared, not a copy), or null.
    std::shared_ptr<ApiKey> getKeyObjectFromKey(const QString& key);
    bool isApiKeyBuiltin(qint64 id);
    // The user's groups and every group below them, sorted, without repeats.
    QList<qint64> getUserDescendantGroups(const std::shared_ptr<User>& user);

    qint64 addUser(const std::shared_ptr<User>& user);
    bool updateUser(const std::shared_ptr<User>& user);
    bool deleteUser(qint64 id);
    qint64 addGroup(const std::shared_ptr<Group>& group);
    bool updateGroup(const std::shared_ptr<Group>& group);
    bool deleteGroup(qint64 id);
    bool addUserToGroup(qint64 user, qint64 group);
    bool removeUserFromGroup(qint64 user, qint64 group);
    qint64 addApiKey(const std::shared_ptr<ApiKey>& key);
    bool updateApiKey(const std::shared_ptr<ApiKey>& key);
    bool deleteApiKey(qint64 id);
    // The accounts other than its owner that a key's text was given to: (key, account).
    QList<QPair<qint64, qint64>> getApiKeyHolders();
    bool addApiKeyHolder(qint64 keyId, qint64 userId);
    // A new text for the key, given to nobody yet: its holders are forgotten, and `when`
    // (seconds since the epoch) is kept as its replacedOn.
    bool replaceApiKeyText(qint64 id, const QString& text, qint64 when);

private:
    explicit SqlUserStorage(SqlDatabase* database);

    void _loadFromDb();
    bool _queryDbData(const QString& statement);
    void _loadUsers();
    void _loadGroups();
    void _loadJoins();
    void _loadApiKeys();
    void _registerUsers();
    void _registerGroups();
    void _registerJoins();
    void _registerApiKeys();
    std::shared_ptr<User> _userRecordAdapter(const QSqlRecord& record) const;
    std::shared_ptr<Group> _groupRecordAdapter(const QSqlRecord& record) const;
    std::shared_ptr<ApiKey> _apiKeysRecordAdapter(const QSqlRecord& record);
    void _storeOldDb();
    void _restoreOldDb();
    void _clearOldDb();
    void _appendDescendants(qint64 group, QList<qint64>& out, QSet<qint64>& expanded) const;
    // Logs and returns false when either record is unknown; `caller` names the operation.
    bool _membershipEndsExist(qint64 userId, qint64 groupId, const char* caller);

    SqlDatabase* _database;
    QList<QSqlRecord> _records;

    QHash<qint64, std::shared_ptr<User>> _users, _oldUsers;
    QHash<QString, qint64> _userIdsByName, _oldUserIdsByName;
    QHash<qint64, std::shared_ptr<Group>> _groups, _oldGroups;
    QHash<qint64, QList<qint64>> _childGroups, _oldChildGroups;
    QHash<qint64, std::shared_ptr<ApiKey>> _apiKeys, _oldApiKeys;
    QHash<QString, qint64> _apiKeyIdsByKey, _oldApiKeyIdsByKey;
    QList<qint64> _builtinApiKeys, _oldBuiltinApiKeys;

    // Standard locks rather than Qt's: ThreadSanitizer sees through them.
    std::shared_mutex _usersLock;
    std::shared_mutex _groupsLock;
    std::shared_mutex _apiKeysLock;

    static SqlUserStorage* _instance;
};

} // namespace Strovex
