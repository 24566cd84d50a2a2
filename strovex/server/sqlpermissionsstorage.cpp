/*
 * Answers login checks from a copy of the credentials held in memory and keeps that copy in step
 * with the database. Loading reads one result at a time into _records and then files its rows into
 * _passwords or _apiKeys; reload sets the previous copy aside first and puts it back when a read
 * fails. Storing and renaming write the row before the memory entry, with the database's write
 * gate taken before _lock. The slow digests run without _lock, so checkPermissions copies the
 * entry out and compares it again before it stores an upgraded digest.
 */
#include "strovex/server/sqlpermissionsstorage.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/passwordhash.h"
#include "strovex/server/sqldatabase.h"

#include <QVariant>

#include <mutex>
#include <stdexcept>

namespace Strovex {

SqlPermissionsStorage* SqlPermissionsStorage::_instance = nullptr;

namespace {

// Recursive: a storage whose load fails is destroyed inside create().
std::recursive_mutex permissionsInstanceMutex;

using ReadLocker = std::shared_lock<std::shared_mutex>;
using WriteLocker = std::unique_lock<std::shared_mutex>;

} // namespace

// Calls after the first return the existing instance and ignore their database argument. When the
// constructor throws, _instance stays null, so a later call tries the load again.
SqlPermissionsStorage* SqlPermissionsStorage::create(SqlDatabase* database)
{
    std::lock_guard<std::recursive_mutex> lock(permissionsInstanceMutex);
    if (!_instance)
        _instance = new SqlPermissionsStorage(database);
    return _instance;
}

SqlPermissionsStorage* SqlPermissionsStorage::instance()
{
    std::lock_guard<std::recursive_mutex> lock(permissionsInstanceMutex);
    return _instance;
}

SqlPermissionsStorage::SqlPermissionsStorage(SqlDatabase* database)
    : _database(database)
{
    // Gate before _lock, as in the other methods that run statements under _lock; the opposite
    // order could deadlock with a thread that holds the gate and waits for _lock.
    SqlDatabase::WriteLocker gate(_database);
    WriteLocker lock(_lock);
    _init();
}

SqlPermissionsStorage::~SqlPermissionsStorage()
{
    std::lock_guard<std::recursive_mutex> lock(permissionsInstanceMutex);
    if (_instance == this)
        _instance = nullptr;
}

// Expects _passwords and _apiKeys to be empty: the register steps skip names and keys already
// present, so leftovers would win over the fresh rows. Both loads share _records, so each result
// must be registered before the next load replaces it.
void SqlPermissionsStorage::_init()
{
    _loadAuthData();
    _registerAuthData();
    _loadApiKeysUsersJoinData();
    _registerJoinApiKeysUsers();
    _records.clear();
}

bool SqlPermissionsStorage::_queryDbData(const QString& statement)
{
    // executeQuery appends to the list, so rows of the previous query would otherwise be
    // registered a second time.
    _records.clear();
    return _database->executeQuery(statement, {}, &_records) != -1;
}

// The exception leaves create() on the first load, while reload() catches it and returns to the
// previous data.
void SqlPermissionsStorage::_loadAuthData()
{
    if (!_queryDbData(QStringLiteral("SELECT * FROM %1;").arg(authTable)))
        throw std::runtime_error(
            QStringLiteral("SqlPermissionsStorage: Unable to get %1 table from DB").arg(authTable).toStdString());
}

void SqlPermissionsStorage::_registerAuthData()
{
    for (const QSqlRecord& record : qAsConst(_records)) {
        const QString name = record.value(QStringLiteral("userName")).toString();
        const QString digest = record.value(QStringLiteral("password")).toString();
        const QString salt = record.value(QStringLiteral("salt")).toString();
        // An entry with an empty digest must not get in: checkPermissions reads an empty digest as
        // "no such user".
        if (name.isEmpty() || digest.isEmpty()) {
            qCWarning(aclLogCat) << QObject::tr("Empty username or password in authentication database");
            continue;
        }
        // The first row read for a name wins; a second one is logged and skipped, so it cannot
        // replace the digest already registered.
        if (_passwords.contains(name)) {
            qCWarning(aclLogCat).noquote()
                << QObject::tr("Duplicate username \"%1\" in authentication database").arg(name);
            continue;
        }
        _passwords.insert(name, Password(digest, salt));
    }
}

// The join keeps only keys whose userId matches a row of the users table. A key with userId 9
// yields no row when there is no user 9, and is then refused like an unknown key.
void SqlPermissionsStorage::_loadApiKeysUsersJoinData()
{
    if (!_queryDbData(
            QStringLiteral("SELECT key, name FROM %1, %2 WHERE %1.userId = %2.id;").arg(apiKeysTable, usersTable)))
        throw std::runtime_error(QStringLiteral("SqlPermissionsStorage: Unable to get join of %1 and %2 tables from DB")
                                     .arg(apiKeysTable, usersTable)
                                     .toStdString());
}

void SqlPermissionsStorage::_registerJoinApiKeysUsers()
{
    // The user name serves only as a check here; the set remembers the key text alone, since
    // checkPermissions needs no more than whether the key is known.
    for (const QSqlRecord& record : qAsConst(_records)) {
        const QString key = record.value(QStringLiteral("key")).toString();
        const QString name = record.value(QStringLiteral("name")).toString();
        if (key.isEmpty() || name.isEmpty()) {
            qCWarning(aclLogCat) << QObject::tr("Empty username or API key in authentication database");
            continue;
        }
        if (_apiKeys.contains(key)) {
            qCWarning(aclLogCat).noquote()
                << QObject::tr("Duplicate API key \"%1\" in authentication database").arg(maskedApiKey(key));
            continue;
        }
        _apiKeys.insert(key);
    }
}

// Copies first, then clears, which leaves the empty containers that _init needs. Qt's containers
// share their data until one side changes, so the copy itself is cheap.
void SqlPermissionsStorage::_storeOldDb()
{
    _oldPasswords = _passwords;
    _oldApiKeys = _apiKeys;
    _passwords.clear();
    _apiKeys.clear();
}

// Replaces the containers as a whole, which also discards what a load registered before it failed,
// such as passwords read before the API key query threw.
void SqlPermissionsStorage::_restoreOldDb()
{
    _passwords = _oldPasswords;
    _apiKeys = _oldApiKeys;
    _clearOldDb();
}

void SqlPermissionsStorage::_clearOldDb()
{
    _oldPasswords.clear();
    _oldApiKeys.clear();
}

// Holds the write lock for the whole reread, so a login check waits and sees either the old data
// or the new, never a half-filled table.
bool SqlPermissionsStorage::reload()
{
    SqlDatabase::WriteLocker gate(_database);
    WriteLocker lock(_lock);
    _storeOldDb();
    try {
        _init();
        _clearOldDb();
        return true;
    } catch (const std::runtime_error& error) {
        qCCritical(aclLogCat).noquote() << "SqlPermissionsStorage::reload() : restore previous data, exception raised="
                                        << error.what();
        _restoreOldDb();
        return false;
    }
}

// For an API key, name carries the key text and password is ignored. For a user, the entry is
// copied under the read lock, verified without it, and upgraded if its form is outdated. A failed
// upgrade does not change the answer, since the password has already proved right.
bool SqlPermissionsStorage::checkPermissions(const QString& name, const QString& password, bool isApiKey)
{
    Password stored;
    {
        ReadLocker lock(_lock);
        if (isApiKey) {
            if (_apiKeys.contains(name))
                return true;
            qCDebug(aclLogCat).noquote() << QObject::tr("Invalid API key \"%1\"").arg(maskedApiKey(name));
            return false;
        }
        // A missing name leaves stored empty, which the test after the block takes as an unknown
        // user.
        const auto entry = _passwords.constFind(name);
        if (entry != _passwords.constEnd())
            stored = entry.value();
    }
    if (stored.first.isEmpty()) {
        // As slow as a wrong password: the refusal must not tell which names exist.
        PasswordHash::verifyNothing(password);
        qCDebug(aclLogCat).noquote() << QObject::tr("Unknown user \"%1\"").arg(name);
        return false;
    }
    // The slow digest runs outside the lock.
    if (!PasswordHash::verify(password, stored.second, stored.first)) {
        qCDebug(aclLogCat).noquote() << QObject::tr("Invalid password given for user \"%1\"").arg(name);
        return false;
    }
    if (PasswordHash::needsUpgrade(stored.first)) {
        const QString salt = PasswordHash::newSalt();
        const Password upgraded(PasswordHash::digest(password), salt);
        // The read lock ended with its block above: a shared_mutex cannot be upgraded in place,
        // and the gate has to come before the write lock anyway.
        SqlDatabase::WriteLocker gate(_database);
        WriteLocker lock(_lock);
        // Only if nobody changed the password meanwhile.
        if (_passwords.value(name) == stored && _storeDigestLocked(name, upgraded))
            qCInfo(aclLogCat).noquote() << QObject::tr("Stored the password of user \"%1\" in the current form")
                                               .arg(name);
    }
    return true;
}

// Both statements take digest, salt and user name in that order, so one value list fits either.
// _passwords decides between update and insert, and it changes only once the statement has
// succeeded, so a failure leaves the old password in force.
bool SqlPermissionsStorage::_storeDigestLocked(const QString& userName, const Password& password)
{
    const QString statement = _passwords.contains(userName)
        ? QStringLiteral("UPDATE %1 SET password=?, salt=? WHERE userName=?").arg(authTable)
        : QStringLiteral("INSERT INTO %1 (password, salt, userName) VALUES (?, ?, ?)").arg(authTable);
    if (_database->executeQuery(statement, {password.first, password.second, userName}) == -1)
        return false;
    _passwords.insert(userName, password);
    return true;
}

// An old name without a row is not an error: the UPDATE then touches nothing and the answer is
// still true.
bool SqlPermissionsStorage::_renameLocked(const QString& userName, const QString& oldUserName)
{
    if (_database->executeQuery(QStringLiteral("UPDATE %1 SET userName=? WHERE userName=?").arg(authTable),
                                {userName, oldUserName})
        == -1)
        return false;
    if (_passwords.contains(oldUserName))
        _passwords.insert(userName, _passwords.take(oldUserName));
    return true;
}

bool SqlPermissionsStorage::setPassword(const QString& userName, const QString& password, const QString& oldUserName)
{
    if (!oldUserName.isEmpty()) {
        SqlDatabase::WriteLocker gate(_database);
        WriteLocker lock(_lock);
        return _renameLocked(userName, oldUserName);
    }
    // The slow digest runs before any lock is taken.
    const QString salt = PasswordHash::newSalt();
    const Password digest(PasswordHash::digest(password), salt);
    SqlDatabase::WriteLocker gate(_database);
    WriteLocker lock(_lock);
    return _storeDigestLocked(userName, digest);
}

// Does nothing when the old name has no entry, for example because setPassword has already moved
// it to the new name.
void SqlPermissionsStorage::userRenamed(QString oldName, QString newName)
{
    SqlDatabase::WriteLocker gate(_database);
    WriteLocker lock(_lock);
    const auto entry = _passwords.constFind(oldName);
    if (entry != _passwords.constEnd() && !entry.value().first.isEmpty())
        _renameLocked(newName, oldName);
}

void SqlPermissionsStorage::userRemoved(QString name)
{
    SqlDatabase::WriteLocker gate(_database);
    WriteLocker lock(_lock);
    // A name without an entry costs no statement.
    if (_passwords.remove(name) > 0)
        _database->executeQuery(QStringLiteral("DELETE FROM %1 WHERE userName=?").arg(authTable), {name});
}

void SqlPermissionsStorage::apiKeyAdded(QString key)
{
    // No gate is needed, because only the set in memory changes and no statement runs under the
    // lock.
    WriteLocker lock(_lock);
    _apiKeys.insert(key);
}

void SqlPermissionsStorage::apiKeyRemoved(QString key)
{
    WriteLocker lock(_lock);
    _apiKeys.remove(key);
}

} // namespace Strovex

#include "moc_sqlpermissionsstorage.cpp"
