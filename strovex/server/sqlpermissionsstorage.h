#pragma once

#include "strovex/strovex_export.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSqlRecord>
#include <QString>

#include <shared_mutex>

namespace Strovex {

class SqlDatabase;

// The credentials that open a session: one salted digest per user name (table "auth")
// and the set of API keys that belong to an existing user. Loaded at creation, answered
// from memory; one instance per process, owned by the authentication manager.
//
// Threads: any. Login checks share a read lock and run the digest outside it; changes
// hold the database's write gate and then the write lock. The four slots are meant for
// direct connections from the user manager.
class STROVEX_EXPORT SqlPermissionsStorage : public QObject
{
    Q_OBJECT

public:
    // Digest first, salt second.
    using Password = QPair<QString, QString>;

    // The instance, created and loaded on first call; throws std::runtime_error when a
    // table cannot be read.
    static SqlPermissionsStorage* create(SqlDatabase* database);
    static SqlPermissionsStorage* instance();
    ~SqlPermissionsStorage() override;

    // True when the password opens the name's account, or, with isApiKey, when the name
    // is a known key. A good password stored in an older digest form is stored again in
    // the current one.
    bool checkPermissions(const QString& name, const QString& password, bool isApiKey);
    // With oldUserName empty: stores a new digest of password for userName. Otherwise
    // moves the row of oldUserName to userName (password unused).
    bool setPassword(const QString& userName, const QString& password, const QString& oldUserName);
    // Rereads both tables; on failure keeps the previous ones and answers false.
    bool reload();

public Q_SLOTS:
    void userRenamed(QString oldName, QString newName);
    void userRemoved(QString name);
    void apiKeyAdded(QString key);
    void apiKeyRemoved(QString key);

private:
    explicit SqlPermissionsStorage(SqlDatabase* database);

    void _init();
    bool _queryDbData(const QString& statement);
    void _loadAuthData();
    void _registerAuthData();
    void _loadApiKeysUsersJoinData();
    void _registerJoinApiKeysUsers();
    void _storeOldDb();
    void _restoreOldDb();
    void _clearOldDb();
    // With the gate and the write lock held.
    bool _renameLocked(const QString& userName, const QString& oldUserName);
    bool _storeDigestLocked(const QString& userName, const Password& password);

    mutable std::shared_mutex _lock;
    QHash<QString, Password> _passwords;
    QHash<QString, Password> _oldPasswords;
    QSet<QString> _apiKeys;
    QSet<QString> _oldApiKeys;
    SqlDatabase* _database;
    QList<QSqlRecord> _records;

    static SqlPermissionsStorage* _instance;
};

} // namespace Strovex
