/*
 * Builds a database file from scratch inside one transaction, so a statement that fails returns
 * before the commit, with its reason in the optional error string.
 */
#include "testsupport/seededstore.h"

#include "strovex/server/sqldatabase.h"

#include <QFile>

namespace CorvanelTest {

bool makeSeededStore(const QString& path, const QStringList& statements, QString* error)
{
    QFile::remove(path);
    Strovex::SqlDatabase store(path, nullptr);
    Strovex::SqlDatabase::Transaction transaction(&store);
    if (!transaction.isActive()) {
        if (error)
            *error = QStringLiteral("cannot open a transaction on %1").arg(path);
        return false;
    }
    for (const QString& statement : statements) {
        // Only a negative result counts as failure: a statement that touches no rows passes. The
        // message keeps the first 200 characters of the statement.
        if (store.executeQuery(statement, {}) < 0) {
            if (error)
                *error = QStringLiteral("failed on %1: %2").arg(path, statement.left(200));
            return false;
        }
    }
    if (!transaction.commit()) {
        if (error)
            *error = QStringLiteral("cannot commit the rows of %1").arg(path);
        return false;
    }
    return true;
}

} // namespace CorvanelTest
