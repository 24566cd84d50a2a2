/*
 * Opens one SQLite database through Qt, brings its schema up to date and runs statements on it for
 * several threads. Two locks order the work: the recursive write gate, which a thread holds for
 * the length of a transaction or a WriteLocker, and inside it a plain mutex around each use of the
 * connection. Statements go through executeQuery, which keeps them prepared by their text; BEGIN,
 * COMMIT and ROLLBACK bypass that cache. Nested transactions share one SQLite transaction, so what
 * the inner ones did is decided at the outermost end. A refused file leaves the object alive but
 * unopened, and its statements fail.
 */
#include "strovex/server/sqldatabase.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QStandardPaths>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Strovex {

namespace {

// The framework schema, created in a database that holds no table yet. Ids of users,
// groups and keys are AUTOINCREMENT so that a deleted id (and whatever still names it)
// is never handed to a new object. Memberships, keys and credentials go with their user.
const char* const schemaStatements[] = {
    "CREATE TABLE hsets ("
    " id INTEGER PRIMARY KEY CHECK (id <> -1),"
    " name TEXT DEFAULT '',"
    " description TEXT DEFAULT '',"
    " rank INTEGER NOT NULL UNIQUE)",
    "CREATE TABLE users ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE,"
    " isEnabled INTEGER NOT NULL DEFAULT 1,"
    " createdOn INTEGER NOT NULL DEFAULT 0,"
    " modifiedOn INTEGER NOT NULL DEFAULT 0,"
    " hsetid INTEGER NOT NULL DEFAULT -1,"
    " firstname TEXT DEFAULT '',"
    " lastname TEXT DEFAULT '')",
    "CREATE TABLE groups ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " createdOn INTEGER NOT NULL DEFAULT 0,"
    " modifiedOn INTEGER NOT NULL DEFAULT 0,"
    " hsetid INTEGER NOT NULL DEFAULT -1,"
    " parentGroup INTEGER NOT NULL DEFAULT -1,"
    " additionalFields BLOB)",
    "CREATE TABLE join_groups_users ("
    " userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " groupId INTEGER NOT NULL REFERENCES groups(id) ON DELETE CASCADE)",
    "CREATE INDEX join_groups_users_user ON join_groups_users(userId)",
    "CREATE INDEX join_groups_users_group ON join_groups_users(groupId)",
    "CREATE TABLE api_keys ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key TEXT NOT NULL UNIQUE,"
    " userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " description TEXT DEFAULT '',"
    " builtin INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX api_keys_user ON api_keys(userId)",
    // password: an argon2id string, or an older "pbkdf2-sha256$<n>$<hex>" or legacy
    // salted SHA-1 digest (see passwordhash.h).
    "CREATE TABLE auth ("
    " userName TEXT PRIMARY KEY REFERENCES users(name) ON UPDATE CASCADE ON DELETE CASCADE,"
    " password TEXT NOT NULL,"
    " salt TEXT NOT NULL)",
    "CREATE TABLE acls ("
    " target TEXT NOT NULL,"
    " subject TEXT NOT NULL,"
    " rights TEXT DEFAULT '',"
    " hsetid INTEGER NOT NULL,"
    " PRIMARY KEY (target, subject))",
    "CREATE INDEX acls_subject ON acls(subject)",
    // The master does not start without a hierarchical set.
    "INSERT INTO hsets (id, name, description, rank) VALUES (1, 'default', 'Default set', 0)",
};

// Added to databases made before them, as to new ones, with api_keys.replacedOn (when the
// master last replaced the key's text). api_key_holders: the accounts other than its owner
// that a key's text was given to, who must keep holding all the owner holds (UserManagerI).
const char* const laterStatements[] = {
    "CREATE TABLE IF NOT EXISTS api_key_holders ("
    " keyId INTEGER NOT NULL REFERENCES api_keys(id) ON DELETE CASCADE,"
    " userId INTEGER NOT NULL,"
    " PRIMARY KEY (keyId, userId))",
};

// An empty path (a temporary database), ":memory:" and "file:" URIs name no plain file, so they
// skip the ownership and mode checks.
bool isFilePath(const QString& path)
{
    return !path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file:"));
}

} // namespace

// Keeps other threads' statements out across several executeQuery calls without opening a
// transaction. The gate is recursive, so the holder's own calls still pass.
SqlDatabase::WriteLocker::WriteLocker(SqlDatabase* db)
    : _db(db)
{
    _db->_writeGate.lock();
}

SqlDatabase::WriteLocker::~WriteLocker() { _db->_writeGate.unlock(); }

// The gate comes before _begin() because the depth and failure flags are guarded by it alone. If
// no transaction starts, the gate is given back at once and the object stays inactive: commit()
// returns false, and rollback() and the destructor do nothing, so the gate is not unlocked twice.
SqlDatabase::Transaction::Transaction(SqlDatabase* db)
    : _db(db)
{
    _db->_writeGate.lock();
    _active = _db->_begin();
    if (!_active)
        _db->_writeGate.unlock();
}

// Leaving the scope without commit(), as on an early return, undoes the work.
SqlDatabase::Transaction::~Transaction()
{
    if (_active)
        rollback();
}

bool SqlDatabase::Transaction::commit()
{
    if (!_active)
        return false;
    // Cleared first, so that the destructor neither ends the transaction nor unlocks the gate a
    // second time, even when the COMMIT fails.
    _active = false;
    const bool ok = _db->_end(true);
    _db->_writeGate.unlock();
    return ok;
}

void SqlDatabase::Transaction::rollback()
{
    if (!_active)
        return;
    _active = false;
    _db->_end(false);
    _db->_writeGate.unlock();
}

SqlDatabase::SqlDatabase(const QString& path, QObject* parent)
    : QObject(parent)
    , _databaseName(path)
{
    // The random name gives each object a connection of its own; adding a second one under a name
    // in use would replace the first.
    _connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QUuid::createUuid().toString());
    _connection.setDatabaseName(path);
    // A statement that finds the file locked by another process waits up to 15 seconds before it
    // fails. Connect options count only when set before open().
    _connection.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));

    // Must precede open(), which would create a missing file with the umask's permissions.
    if (!_checkFileSafety(path))
        return;

    _connection.open();

    QSqlQuery pragma(_connection);
    // SQLite sets this per connection and ignores it inside a transaction, so it runs here, before
    // the schema work. Without it the ON DELETE CASCADE clauses would do nothing.
    if (!pragma.exec(QStringLiteral("pragma foreign_keys = on"))) {
        const QSqlError error = pragma.lastError();
        qCCritical(dbLogCat) << "Error" << error.type() << "executing pragma query:" << error.text();
    }
    if (_connection.isOpen()) {
        _createSchemaIfNew();
        _addLaterSchema();
    }
}

// Qt wants no query or QSqlDatabase copy left when a connection is removed: the cached queries go
// first, then the member's own handle. The name is read beforehand, since the emptied handle no
// longer has it.
SqlDatabase::~SqlDatabase()
{
    const QString connectionName = _connection.connectionName();
    _queries.clear();
    _connection.close();
    _connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

// A directory that cannot be created is only logged; the path is returned all the same. An
// existing directory gets its owner-only permissions set again on each call.
QString SqlDatabase::defaultPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/strovex");
    if (!QDir().mkpath(dir))
        qCCritical(dbLogCat) << "Cannot create the data directory" << dir;
    else
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir + QLatin1Char('/') + defaultDbPath;
}

bool SqlDatabase::_checkFileSafety(const QString& path)
{
    if (!isFilePath(path))
        return true;
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::stat(native.constData(), &info) != 0) {
        // New file: create it readable by its owner only, whatever the umask.
        const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        // Only an empty file is left behind; SQLite reads zero length as a database without
        // tables, which then gets the schema.
        if (fd >= 0)
            ::close(fd);
        return true;
    }
    // The first test that fails gives the reason. Mode 0644 passes, while 0664 leaves the group
    // write bit set and is refused. The reason stays in _refusal, which later makes _begin() and
    // executeQuery() fail.
    if (!S_ISREG(info.st_mode))
        _refusal = tr("%1 is not a regular file").arg(path);
    else if (info.st_uid != ::geteuid())
        _refusal = tr("%1 belongs to another user").arg(path);
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        _refusal = tr("%1 can be written by other users").arg(path);
    if (_refusal.isEmpty())
        return true;
    qCCritical(dbLogCat).noquote() << tr("Refusing to open the database: %1").arg(_refusal);
    return false;
}

void SqlDatabase::_createSchemaIfNew()
{
    QList<QSqlRecord> tables;
    // One table of any name is enough to leave the database alone.
    if (executeQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"), {}, &tables) < 0
        || !tables.isEmpty())
        return;
    Transaction transaction(this);
    // The array's order matters: an index needs its table, and the final INSERT needs hsets.
    for (const char* statement : schemaStatements) {
        if (executeQuery(QString::fromLatin1(statement), {}) < 0) {
            qCCritical(dbLogCat) << "Could not create the framework schema in" << _databaseName;
            // The transaction's destructor rolls back the tables made so far, so the next start
            // finds an empty database and tries again.
            return;
        }
    }
    if (transaction.commit())
        qCInfo(dbLogCat) << "Created the framework schema in" << _databaseName;
}

void SqlDatabase::_addLaterSchema()
{
    QList<QSqlRecord> columns;
    if (executeQuery(QStringLiteral("PRAGMA table_info(api_keys)"), {}, &columns) < 0 || columns.isEmpty())
        return;
    bool hasReplacedOn = false;
    for (const QSqlRecord& column : qAsConst(columns))
        hasReplacedOn = hasReplacedOn || column.value(QStringLiteral("name")).toString() == QLatin1String("replacedOn");
    Transaction transaction(this);
    // ALTER TABLE has no IF NOT EXISTS, hence the column check. SQLite accepts an added NOT NULL
    // column only with a non-null default; existing keys get 0.
    bool ok = hasReplacedOn
        || executeQuery(QStringLiteral("ALTER TABLE api_keys ADD COLUMN replacedOn INTEGER NOT NULL DEFAULT 0"), {})
            >= 0;
    for (const char* statement : laterStatements)
        ok = ok && executeQuery(QString::fromLatin1(statement), {}) >= 0;
    if (!ok || !transaction.commit())
        qCCritical(dbLogCat) << "Could not add the API key holders to the schema of" << _databaseName;
}

// Takes the non-recursive _mutex itself, so calling it with that mutex held would deadlock.
bool SqlDatabase::_runDirect(const QString& statement)
{
    std::lock_guard<std::mutex> lock(_mutex);
    QSqlQuery query(_connection);
    if (!query.exec(statement)) {
        qCCritical(dbLogCat).noquote() << tr("Error %1 while executing query %2")
                                              .arg(query.lastError().type())
                                              .arg(query.lastError().text());
        return false;
    }
    return true;
}

// Called with the write gate held.
bool SqlDatabase::_begin()
{
    // An inner transaction only raises the count; SQLite sees a single BEGIN.
    if (_transactionDepth > 0) {
        ++_transactionDepth;
        return true;
    }
    if (!_refusal.isEmpty() || !_connection.isOpen())
        return false;
    // IMMEDIATE takes the write lock now: no upgrade deadlock with another process.
    if (!_runDirect(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    _transactionDepth = 1;
    _transactionFailed = false;
    return true;
}

// Called with the write gate held.
bool SqlDatabase::_end(bool commit)
{
    if (!commit)
        _transactionFailed = true;
    if (--_transactionDepth > 0)
        return commit;
    if (!_transactionFailed && _runDirect(QStringLiteral("COMMIT")))
        return true;
    _runDirect(QStringLiteral("ROLLBACK"));
    _transactionFailed = false;
    return false;
}

// Returns -1 on failure, otherwise the connection's last inserted row id, or 0 if there is none.
// That id may stem from an earlier INSERT, so after other statements only the sign tells
// something.
qint64 SqlDatabase::executeQuery(const QString& statement, const QList<QVariant>& values, QList<QSqlRecord>* records)
{
    // The gate keeps other threads' statements out of a running transaction.
    std::lock_guard<std::recursive_mutex> gate(_writeGate);
    // Always after the gate, the order transactions follow too; the reverse could deadlock.
    std::lock_guard<std::mutex> lock(_mutex);

    if (!_refusal.isEmpty() || _connection.isOpenError()) {
        const QString reason = _refusal.isEmpty() ? _connection.lastError().text() : _refusal;
        qCCritical(dbLogCat).noquote() << tr("Error opening database: %1").arg(reason);
        return -1;
    }
    qCDebug(dbLogCat) << "SqlDatabase::executeQuery:" << statement;

    // Entries stay until the destructor, so changing values belong in the bound list, not in the
    // text.
    auto cached = _queries.find(statement);
    if (cached == _queries.end()) {
        QSqlQuery prepared(_connection);
        if (!prepared.prepare(statement)) {
            qCCritical(dbLogCat).noquote() << tr("Error %1 while preparing query %2")
                                                  .arg(prepared.lastError().type())
                                                  .arg(prepared.lastError().text());
            return -1;
        }
        cached = _queries.insert(statement, prepared);
    }

    // The copy shares the cached query's result, so binding and running it reuses the prepared
    // statement.
    QSqlQuery query = cached.value();
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i), QSql::In);

    if (!query.exec()) {
        qCCritical(dbLogCat).noquote() << tr("Error %1 while executing query %2")
                                              .arg(query.lastError().type())
                                              .arg(query.lastError().text());
        query.finish();
        return -1;
    }
    // Rows are appended, so what the caller's list already held stays in front.
    if (records && query.isSelect()) {
        while (query.next())
            records->append(query.record());
    }
    // Read before finish(), which makes the query inactive and the id unavailable.
    const QVariant lastId = query.lastInsertId();
    // A statement left open would keep SQLite from committing a transaction.
    query.finish();
    return lastId.isNull() ? 0 : lastId.toLongLong();
}

} // namespace Strovex

#include "moc_sqldatabase.cpp"
