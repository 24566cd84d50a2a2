// The database connection, its schema, transactions and password digests.
#include "serverfixture.h"

#include "strovex/server/passwordhash.h"
#include "strovex/server/sqldatabase.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Strovex::SqlDatabase;
namespace PasswordHash = Strovex::PasswordHash;

namespace {

// Checks the database connection and the password digest functions on real inputs. Each Database
// test works in its own temporary directory and looks at the outcome from two sides: through
// executeQuery, whose result is -1 on failure, and through the sqlite3 tool, which sees just what
// was committed to the file. Tests that care about permissions or an older schema prepare the file
// first and open SqlDatabase on it afterwards. The PasswordDigests tests use strings alone and
// need no database.
class Database : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the directory starts empty and goes away
    // with its files. Nothing exists at path() until a test creates it.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("test.db")); }
};

TEST_F(Database, ANewFileGetsTheSchemaOwnerOnly)
{
    {
        // The inner scope closes the connection before the file is looked at from outside.
        SqlDatabase database(path(), nullptr);
        QList<QSqlRecord> rows;
        ASSERT_NE(database.executeQuery(
                      QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), {}, &rows),
                  -1);
        QStringList tables;
        for (const auto& row : rows)
            tables.append(row.value(0).toString());
        // sqlite_sequence is SQLite's own bookkeeping table, which appears once a table uses
        // AUTOINCREMENT, so it is listed beside the framework's tables.
        EXPECT_EQ(tables,
                  (QStringList{QStringLiteral("acls"), QStringLiteral("api_key_holders"), QStringLiteral("api_keys"),
                               QStringLiteral("auth"), QStringLiteral("groups"), QStringLiteral("hsets"),
                               QStringLiteral("join_groups_users"), QStringLiteral("sqlite_sequence"),
                               QStringLiteral("users")}));
    }
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // The mask drops the file type bits of st_mode; 0600 leaves read and write to the owner and
    // nothing to group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A new file already holds one hierarchical set. The tool joins columns with a bar, so "1|0"
    // is id 1 with rank 0.
    EXPECT_EQ(UsersTest::sqlite3Query(path(), QStringLiteral("SELECT id, rank FROM hsets")), QStringLiteral("1|0"));
}

TEST_F(Database, AnExistingDatabaseIsOpenedAsItIs)
{
    // The file exists before the open and lacks the framework's tables, so the schema must not be
    // added to it: a query on users fails while the table made here stays readable.
    UsersTest::sqlite3(path(), QStringLiteral("CREATE TABLE other (x INTEGER)"));
    ::chmod(QFile::encodeName(path()).constData(), 0600);
    SqlDatabase database(path(), nullptr);
    EXPECT_EQ(database.executeQuery(QStringLiteral("SELECT * FROM users"), {}), -1);
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT * FROM other"), {}), -1);
}

// A framework database made before the API key holders were kept: opened (twice), it gains
// them and its keys' replacedOn, and keeps its keys; a holder goes with his key.
TEST_F(Database, ADatabaseMadeBeforeTheKeyHoldersGainsThemAndKeepsItsKeys)
{
    // The old layout: api_keys has no replacedOn column and there is no api_key_holders table.
    UsersTest::sqlite3(path(),
                       QStringLiteral("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
                                      "NULL UNIQUE); CREATE TABLE api_keys (id INTEGER PRIMARY KEY "
                                      "AUTOINCREMENT, key TEXT NOT NULL UNIQUE, userId INTEGER NOT NULL "
                                      "REFERENCES users(id) ON DELETE CASCADE, description TEXT DEFAULT '', "
                                      "builtin INTEGER NOT NULL DEFAULT 0); INSERT INTO users (name) VALUES "
                                      "('kim'); INSERT INTO api_keys (key, userId, description) VALUES "
                                      "('old-text', 1, 'robot')"));
    ::chmod(QFile::encodeName(path()).constData(), 0600);
    // The second pass opens a file that has already been brought up to date. OR IGNORE turns the
    // repeated insert into a success that adds nothing, so one holder row remains after both
    // passes.
    for (int open = 0; open < 2; ++open) {
        SqlDatabase database(path(), nullptr);
        EXPECT_NE(database.executeQuery(QStringLiteral("INSERT OR IGNORE INTO api_key_holders (keyId, userId) "
                                                       "VALUES (1, 7)"),
                                        {}),
                  -1)
            << "open " << open;
    }
    // The old key keeps its id, text and description, and the added column reads 0 for it.
    EXPECT_EQ(UsersTest::sqlite3Query(path(), QStringLiteral("SELECT id, key, description, replacedOn FROM api_keys")),
              QStringLiteral("1|old-text|robot|0"));
    EXPECT_EQ(UsersTest::sqlite3Query(path(), QStringLiteral("SELECT keyId, userId FROM api_key_holders")),
              QStringLiteral("1|7"));
    UsersTest::sqlite3(path(), QStringLiteral("PRAGMA foreign_keys = ON; DELETE FROM api_keys WHERE id = 1"));
    EXPECT_EQ(UsersTest::sqlite3Query(path(), QStringLiteral("SELECT count(*) FROM api_key_holders")),
              QStringLiteral("0"));
}

TEST_F(Database, StatementsBindValuesAndReportIds)
{
    SqlDatabase database(path(), nullptr);
    const QString insert = QStringLiteral("INSERT INTO users (name) VALUES (?)");
    const qint64 first = database.executeQuery(insert, {QStringLiteral("alice")});
    // Bound values are data, not SQL: the quote and the semicolon end up in the name, and the
    // users table is still there for the queries below.
    const qint64 second = database.executeQuery(insert, {QStringLiteral("bob'); DROP TABLE users; --")});
    EXPECT_GT(first, 0);
    // An INSERT returns the id of its new row, here consecutive because nothing else writes to
    // this table.
    EXPECT_EQ(second, first + 1);
    EXPECT_NE(
        database.executeQuery(QStringLiteral("UPDATE users SET firstname=? WHERE id=?"), {QStringLiteral("A"), first}),
        -1);

    QList<QSqlRecord> rows;
    // An empty record stands in the list beforehand, so one matching row makes the size 2 and the
    // result sits at index 1. A caller that reuses a list has to clear it first.
    rows.append(QSqlRecord());
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT name FROM users WHERE id=?"), {second}, &rows), -1);
    ASSERT_EQ(rows.size(), 2); // appended, earlier entries kept
    EXPECT_EQ(rows.at(1).value(0).toString(), QStringLiteral("bob'); DROP TABLE users; --"));

    rows.clear();
    // No matching row is a success with an empty list; -1 is kept for failures.
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT name FROM users WHERE id=?"), {999}, &rows), -1);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT name FROM users"), {}), -1);
}

TEST_F(Database, FailuresAreReportedAndAFailedPrepareIsRetried)
{
    SqlDatabase database(path(), nullptr);
    const QString statement = QStringLiteral("SELECT * FROM later");
    // The table does not exist yet, so preparing fails. The same text has to work once the table
    // is there, which would break if the failed statement were kept and reused.
    EXPECT_EQ(database.executeQuery(statement, {}), -1);
    EXPECT_NE(database.executeQuery(QStringLiteral("CREATE TABLE later (x INTEGER)"), {}), -1);
    EXPECT_NE(database.executeQuery(statement, {}), -1);
    // A constraint: unique login names.
    EXPECT_GT(database.executeQuery(QStringLiteral("INSERT INTO users (name) VALUES (?)"), {QStringLiteral("same")}), 0);
    // A violated constraint shows up when the statement runs rather than when it is prepared, yet
    // it gives the same -1.
    EXPECT_EQ(database.executeQuery(QStringLiteral("INSERT INTO users (name) VALUES (?)"), {QStringLiteral("same")}),
              -1);
}

TEST_F(Database, AnUnopenablePathFailsEveryStatement)
{
    // The capture is shared by the whole process; without clearing it, a message from an earlier
    // test could satisfy the check below.
    UsersTest::LogCapture::clear();
    // SQLite creates a missing file but not missing parent directories, so this open fails. The
    // object still exists, and its statements return -1 each time.
    SqlDatabase database(dir.filePath(QStringLiteral("missing/dir/x.db")), nullptr);
    EXPECT_EQ(database.executeQuery(QStringLiteral("SELECT 1"), {}), -1);
    EXPECT_EQ(database.executeQuery(QStringLiteral("SELECT 1"), {}), -1);
    EXPECT_TRUE(UsersTest::LogCapture::contains(QStringLiteral("Error opening database:")));
}

TEST_F(Database, AFileOthersCanWriteIsRefused)
{
    {
        SqlDatabase create(path(), nullptr);
    }
    // Group write, write for others, and both together: one such bit is enough for refusal.
    for (const mode_t mode : {mode_t(0620), mode_t(0602), mode_t(0666)}) {
        ::chmod(QFile::encodeName(path()).constData(), mode);
        UsersTest::LogCapture::clear();
        SqlDatabase database(path(), nullptr);
        EXPECT_EQ(database.executeQuery(QStringLiteral("SELECT * FROM users"), {}), -1) << std::oct << mode;
        EXPECT_TRUE(UsersTest::LogCapture::contains(QStringLiteral("can be written by other users")));
    }
    ::chmod(QFile::encodeName(path()).constData(), 0640);
    // Reading by the group is accepted, and the same file opens again once its write bits are
    // gone.
    SqlDatabase database(path(), nullptr);
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT * FROM users"), {}), -1);
}

TEST_F(Database, TheDefaultPathIsInTheServicesOwnDataDirectory)
{
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing, so isNull() decides between unsetting and restoring.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    // The environment belongs to the whole process, so it is put back before the checks, one of
    // which can leave the test early.
    const QString path = SqlDatabase::defaultPath();
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
    // The added slash keeps a sibling with the same beginning from matching, such as /tmp/ab for
    // /tmp/a.
    EXPECT_TRUE(path.startsWith(dir.path() + QLatin1Char('/'))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/strovex.db")));
    struct stat info;
    // The test never creates this directory, so a successful stat shows that defaultPath() made
    // it, open to its owner only.
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Database, TransactionsCommitOrRollBackAsAWhole)
{
    SqlDatabase database(path(), nullptr);
    const QString insert = QStringLiteral("INSERT INTO users (name) VALUES (?)");
    // Reads through the same connection as the transactions. value(0) on an empty list yields a
    // default record, so a failed query counts as 0 instead of indexing out of range.
    const auto count = [&] {
        QList<QSqlRecord> rows;
        database.executeQuery(QStringLiteral("SELECT count(*) FROM users"), {}, &rows);
        return rows.value(0).value(0).toInt();
    };
    {
        SqlDatabase::Transaction outer(&database);
        ASSERT_TRUE(outer.isActive());
        database.executeQuery(insert, {QStringLiteral("a")});
        {
            SqlDatabase::Transaction inner(&database);
            database.executeQuery(insert, {QStringLiteral("b")});
            // An inner commit makes nothing durable by itself; its work waits for the outer
            // transaction.
            EXPECT_TRUE(inner.commit());
        }
        // The tool has its own connection and sees committed rows only: still 0 here, although a
        // and b are both inserted.
        EXPECT_EQ(UsersTest::sqlite3Query(path(), QStringLiteral("SELECT count(*) FROM users")), QStringLiteral("0"));
        EXPECT_TRUE(outer.commit());
    }
    EXPECT_EQ(count(), 2);
    {
        SqlDatabase::Transaction outer(&database);
        database.executeQuery(insert, {QStringLiteral("c")});
        {
            SqlDatabase::Transaction inner(&database);
            database.executeQuery(insert, {QStringLiteral("d")});
        } // rolled back: spoils the outer one
        // One uncommitted inner transaction makes the whole unit fail, so c is lost along with d
        // and the count stays at 2.
        EXPECT_FALSE(outer.commit());
    }
    EXPECT_EQ(count(), 2);
    {
        // Leaving the scope without commit() rolls back.
        SqlDatabase::Transaction dropped(&database);
        database.executeQuery(insert, {QStringLiteral("e")});
    }
    EXPECT_EQ(count(), 2);
}

TEST(PasswordDigests, NewDigestsAreArgon2idOfAtLeastTheMinimumCost)
{
    const QString salt = PasswordHash::newSalt();
    EXPECT_EQ(salt.size(), 40);
    EXPECT_NE(salt, PasswordHash::newSalt());
    // digest() takes no salt argument because an Argon2id string carries its own. That is why two
    // digests of one password differ at the end of this test.
    const QString digest = PasswordHash::digest(QStringLiteral("pässword"));
    // 19 MiB, two passes, one lane.
    EXPECT_TRUE(digest.startsWith(QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$"))) << digest.toStdString();
    EXPECT_TRUE(PasswordHash::verify(QStringLiteral("pässword"), salt, digest));
    EXPECT_FALSE(PasswordHash::verify(QStringLiteral("password"), salt, digest));
    // A trailing space counts: passwords are not trimmed before comparison.
    EXPECT_FALSE(PasswordHash::verify(QStringLiteral("pässword "), salt, digest));
    EXPECT_FALSE(PasswordHash::needsUpgrade(digest));
    EXPECT_NE(digest, PasswordHash::digest(QStringLiteral("pässword")));
}

TEST(PasswordDigests, KnownAnswerVectors)
{
    // One stored digest with the password and salt to try against it. The form of the stored text
    // selects the algorithm, so old and new rows can share a column.
    struct Case
    {
        const char* name;
        const char* password;
        const char* salt;
        const char* stored;
        bool matches;
        // Depends on the stored text alone, so it is true in rows with a wrong password too.
        bool needsUpgrade;
    };
    const Case cases[] = {
        // RFC 7914, section 11: PBKDF2-HMAC-SHA256 (P="passwd", S="salt", c=1), first 32 bytes.
        {"rfc7914", "passwd", "salt",
         "pbkdf2-sha256$1$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", true, true},
        {"rfc7914 wrong password", "passwe", "salt",
         "pbkdf2-sha256$1$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", false, true},
        {"rfc7914 wrong salt", "passwd", "salu",
         "pbkdf2-sha256$1$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc", false, true},
        // PBKDF2-HMAC-SHA256 (P="password", S="salt", c=4096, dkLen=32).
        {"pbkdf2 4096", "password", "salt",
         "pbkdf2-sha256$4096$c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a", true, true},
        // A legacy row as old databases hold it: SHA-1 of the salt text then the password.
        {"legacy", "secret", "00112233445566778899aabbccddeeff00112233", "41d6ef78c1effe2d9af4e4863df91a1dae4d66d2",
         true, true},
        {"legacy swapped", "00112233445566778899aabbccddeeff00112233", "secret",
         "41d6ef78c1effe2d9af4e4863df91a1dae4d66d2", false, true},
        {"legacy upper case", "secret", "00112233445566778899aabbccddeeff00112233",
         "415D71FFB4201F88460B194A20A156603DDBDC01", false, true},
        // The Argon2 reference implementation's argon2id vector (t=2, m=64 MiB, p=1, salt
        // "somesalt"): verified whatever its cost, and upgraded to the current cost.
        {"argon2id reference", "password", "",
         "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc", true, true},
        {"argon2id reference wrong password", "passwore", "",
         "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc", false, true},
        {"argon2id reference altered", "password", "",
         "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPd", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString stored = QString::fromLatin1(c.stored);
        // The separate salt matters for the PBKDF2 and legacy rows; the Argon2id rows leave it
        // empty and still match.
        EXPECT_EQ(PasswordHash::verify(QString::fromLatin1(c.password), QString::fromLatin1(c.salt), stored), c.matches);
        EXPECT_EQ(PasswordHash::needsUpgrade(stored), c.needsUpgrade);
    }
    // Producing a legacy digest must give the same text as the legacy row above, with the salt
    // placed before the password.
    EXPECT_EQ(PasswordHash::legacyDigest(QStringLiteral("secret"),
                                         QStringLiteral("00112233445566778899aabbccddeeff00112233")),
              QStringLiteral("41d6ef78c1effe2d9af4e4863df91a1dae4d66d2"));
}

TEST(PasswordDigests, MalformedStoredDigestsNeverVerify)
{
    // Covers iteration counts that are missing, not a number, zero or huge, and Argon2id strings
    // that are cut short or have an unreadable cost. Each must give false, since a damaged row may
    // not let a password through.
    for (const char* stored : {"pbkdf2-sha256$", "pbkdf2-sha256$x$00", "pbkdf2-sha256$0$00",
                               "pbkdf2-sha256$999999999$00", "pbkdf2-sha256$1000$", "", "$argon2id$",
                               "$argon2id$v=19$m=19456,t=2,p=1$", "$argon2id$v=19$m=x,t=2,p=1$c29tZXNhbHQ$AAAA"}) {
        EXPECT_FALSE(PasswordHash::verify(QStringLiteral("p"), QStringLiteral("s"), QString::fromLatin1(stored)))
            << stored;
    }
    EXPECT_TRUE(PasswordHash::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(PasswordHash::constantTimeEquals("abc", "abd"));
    // Different lengths are unequal even when one text begins with the other.
    EXPECT_FALSE(PasswordHash::constantTimeEquals("abc", "abcd"));
}

TEST(PasswordDigests, MaskedKeysShowAtMostAPrefix)
{
    const QString key = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    // A long key shows its first four characters. A five-character one shows none, because four of
    // five would give nearly all of it away.
    EXPECT_EQ(Strovex::maskedApiKey(key), QStringLiteral("0f8f****"));
    EXPECT_EQ(Strovex::maskedApiKey(QStringLiteral("short")), QStringLiteral("****"));
}

} // namespace
