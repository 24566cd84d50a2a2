#pragma once

#include "strovex/strovex_export.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <mutex>

namespace Strovex {

// The framework server's one connection to its SQLite database.
//
// Thread-safe: every call may come from any thread. Statements are serialised; each
// distinct statement text is prepared once and reused, so callers pass values only as
// bound parameters, never inside the text.
//
// Lock order of the server side: a thread that takes a storage lock and then runs a
// statement under it must hold the write gate (WriteLocker) before it takes the storage
// lock. Transactions hold the gate for their whole run and may take storage locks inside.
//
// A database that is new (no table at all) receives the framework schema; an existing
// one is opened as it is, given what later versions added (the API key holders). A file that other users can write is refused: the object is
// then unusable and every statement fails.
class STROVEX_EXPORT SqlDatabase : public QObject
{
    Q_OBJECT

public:
    SqlDatabase(const QString& path, QObject* parent);
    ~SqlDatabase() override;

    // Runs one statement with "?" placeholders bound from values by position. When
    // records is given and the statement yields rows, appends them. Returns -1 on any
    // failure, else the last insert id (0 when there is none).
    qint64 executeQuery(const QString& statement, const QList<QVariant>& values, QList<QSqlRecord>* records = nullptr);

    QString databaseName() const { return _databaseName; }

    // The default database file: defaultDbPath inside the service's data directory,
    // which is created (mode 0700) when missing.
    static QString defaultPath();

    // The write gate, for classes that guard it with their own RAII type.
    void lockWriteGate() { _writeGate.lock(); }
    void unlockWriteGate() { _writeGate.unlock(); }

    // Write gate: serialises multi-statement work against other threads. Recursive.
    class WriteLocker
    {
    public:
        explicit WriteLocker(SqlDatabase* db);
        ~WriteLocker();
        WriteLocker(const WriteLocker&) = delete;
        WriteLocker& operator=(const WriteLocker&) = delete;

    private:
        SqlDatabase* _db;
    };

    // One transaction; nests (only the outermost one reaches the database). Holds the
    // write gate until it ends. Without commit(), the destructor rolls back.
    class Transaction
    {
    public:
        explicit Transaction(SqlDatabase* db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        bool isActive() const { return _active; }
        // True when the whole outermost transaction was committed (an inner one
        // answers true when it handed its work on to the outer one).
        bool commit();
        void rollback();

    private:
        SqlDatabase* _db;
        bool _active = false;
    };

private:
    bool _begin();
    bool _end(bool commit);
    bool _runDirect(const QString& statement);
    bool _checkFileSafety(const QString& path);
    void _createSchemaIfNew();
    // What later versions added, to a new database or one made before them.
    void _addLaterSchema();

    QSqlDatabase _connection;
    QString _databaseName;
    // Standard locks rather than Qt's: ThreadSanitizer sees through them.
    std::mutex _mutex;
    QHash<QString, QSqlQuery> _queries;

    std::recursive_mutex _writeGate;
    int _transactionDepth = 0; // guarded by _writeGate
    bool _transactionFailed = false;
    QString _refusal;
};

} // namespace Strovex
