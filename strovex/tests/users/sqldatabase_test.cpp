// The database connection, its schema, transactions and password digests.
#include "serverfixture.h"

#include "strovex/server/passwordhash.h"
#include "strovex/server/sqldatabase.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Strovex::SqlDatabase;
namespace PasswordHash = Strovex::PasswordHash;

namespace {

class Database : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("test.db")); }
};

TEST_F(Database, ANewFileGetsTheSchemaOwnerOnly)
{
    {
        SqlDatabase database(path(), nullptr);
        QList<QSqlRecord> rows;
        ASSERT_NE(database.executeQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), {}, &rows), -1);
        QStringList tables;
        for (const auto& row : rows)
            tables.append(row.value(0).toString());
        EXPECT_EQ(tables, (QStringList{QStringLiteral("acls"), QStringLiteral("api_keys"), QStringLiteral("auth"),
                                       QStringLiteral("groups"), QStringLiteral("hsets"),
                                       QStringLiteral("join_groups_users"), QStringLiteral("sqlite_sequence"),
                                       QStringLiteral("users")}));
    }
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(UsersTest::sqlite3Query(path(), QStringLiteral("SELECT id, rank FROM hsets")), QStringLiteral("1|0"));
}

TEST_F(Database, AnExistingDatabaseIsOpenedAsItIs)
{
    UsersTest::sqlite3(path(), QStringLiteral("CREATE TABLE other (x INTEGER)"));
    ::chmod(QFile::encodeName(path()).constData(), 0600);
    SqlDatabase database(path(), nullptr);
    EXPECT_EQ(database.executeQuery(QStringLiteral("SELECT * FROM users"), {}), -1);
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT * FROM other"), {}), -1);
}

TEST_F(Database, StatementsBindValuesAndReportIds)
{
    SqlDatabase database(path(), nullptr);
    const QString insert = QStringLiteral("INSERT INTO users (name) VALUES (?)");
    const qint64 first = database.executeQuery(insert, {QStringLiteral("alice")});
    const qint64 second = database.executeQuery(insert, {QStringLiteral("bob'); DROP TABLE users; --")});
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_NE(database.executeQuery(QStringLiteral("UPDATE users SET firstname=? WHERE id=?"), {QStringLiteral("A"), first}), -1);

    QList<QSqlRecord> rows;
    rows.append(QSqlRecord());
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT name FROM users WHERE id=?"), {second}, &rows), -1);
    ASSERT_EQ(rows.size(), 2); // appended, earlier entries kept
    EXPECT_EQ(rows.at(1).value(0).toString(), QStringLiteral("bob'); DROP TABLE users; --"));

    rows.clear();
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT name FROM users WHERE id=?"), {999}, &rows), -1);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT name FROM users"), {}), -1);
}

TEST_F(Database, FailuresAreReportedAndAFailedPrepareIsRetried)
{
    SqlDatabase database(path(), nullptr);
    const QString statement = QStringLiteral("SELECT * FROM later");
    EXPECT_EQ(database.executeQuery(statement, {}), -1);
    EXPECT_NE(database.executeQuery(QStringLiteral("CREATE TABLE later (x INTEGER)"), {}), -1);
    EXPECT_NE(database.executeQuery(statement, {}), -1);
    // A constraint: unique login names.
    EXPECT_GT(database.executeQuery(QStringLiteral("INSERT INTO users (name) VALUES (?)"), {QStringLiteral("same")}), 0);
    EXPECT_EQ(database.executeQuery(QStringLiteral("INSERT INTO users (name) VALUES (?)"), {QStringLiteral("same")}), -1);
}

TEST_F(Database, AnUnopenablePathFailsEveryStatement)
{
    UsersTest::LogCapture::clear();
    SqlDatabase database(dir.filePath(QStringLiteral("missing/dir/x.db")), nullptr);
    EXPECT_EQ(database.executeQuery(QStringLiteral("SELECT 1"), {}), -1);
    EXPECT_EQ(database.executeQuery(QStringLiteral("SELECT 1"), {}), -1);
    EXPECT_TRUE(UsersTest::LogCapture::contains(QStringLiteral("Error opening database:")));
}

TEST_F(Database, AFileOthersCanWriteIsRefused)
{
    { SqlDatabase create(path(), nullptr); }
    for (const mode_t mode : {mode_t(0620), mode_t(0602), mode_t(0666)}) {
        ::chmod(QFile::encodeName(path()).constData(), mode);
        UsersTest::LogCapture::clear();
        SqlDatabase database(path(), nullptr);
        EXPECT_EQ(database.executeQuery(QStringLiteral("SELECT * FROM users"), {}), -1) << std::oct << mode;
        EXPECT_TRUE(UsersTest::LogCapture::contains(QStringLiteral("can be written by other users")));
    }
    ::chmod(QFile::encodeName(path()).constData(), 0640);
    SqlDatabase database(path(), nullptr);
    EXPECT_NE(database.executeQuery(QStringLiteral("SELECT * FROM users"), {}), -1);
}

TEST_F(Database, TheDefaultPathIsInTheServicesOwnDataDirectory)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    const QString path = SqlDatabase::defaultPath();
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
    EXPECT_TRUE(path.startsWith(dir.path() + QLatin1Char('/'))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/strovex.db")));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Database, TransactionsCommitOrRollBackAsAWhole)
{
    SqlDatabase database(path(), nullptr);
    const QString insert = QStringLiteral("INSERT INTO users (name) VALUES (?)");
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
            EXPECT_TRUE(inner.commit());
        }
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
        EXPECT_FALSE(outer.commit());
    }
    EXPECT_EQ(count(), 2);
    {
        SqlDatabase::Transaction dropped(&database);
        database.executeQuery(insert, {QStringLiteral("e")});
    }
    EXPECT_EQ(count(), 2);
}

TEST(PasswordDigests, NewDigestsAreSaltedPbkdf2)
{
    const QString salt = PasswordHash::newSalt();
    EXPECT_EQ(salt.size(), 40);
    EXPECT_NE(salt, PasswordHash::newSalt());
    const QString digest = PasswordHash::digest(QStringLiteral("pässword"), salt);
    EXPECT_TRUE(digest.startsWith(QStringLiteral("pbkdf2-sha256$100000$")));
    EXPECT_TRUE(PasswordHash::verify(QStringLiteral("pässword"), salt, digest));
    EXPECT_FALSE(PasswordHash::verify(QStringLiteral("password"), salt, digest));
    EXPECT_FALSE(PasswordHash::verify(QStringLiteral("pässword"), PasswordHash::newSalt(), digest));
    EXPECT_FALSE(PasswordHash::needsUpgrade(digest));
    EXPECT_NE(digest, PasswordHash::digest(QStringLiteral("pässword"), PasswordHash::newSalt()));
}

TEST(PasswordDigests, LegacySha1DigestsStillVerify)
{
    const QString salt = QStringLiteral("00112233445566778899aabbccddeeff00112233");
    const QString legacy = QString::fromLatin1(
        QCryptographicHash::hash((salt + QStringLiteral("secret")).toUtf8(), QCryptographicHash::Sha1).toHex());
    EXPECT_EQ(PasswordHash::legacyDigest(QStringLiteral("secret"), salt), legacy);
    EXPECT_TRUE(PasswordHash::verify(QStringLiteral("secret"), salt, legacy));
    EXPECT_FALSE(PasswordHash::verify(QStringLiteral("Secret"), salt, legacy));
    EXPECT_FALSE(PasswordHash::verify(QStringLiteral("secret"), salt, legacy.toUpper()));
    EXPECT_TRUE(PasswordHash::needsUpgrade(legacy));
}

TEST(PasswordDigests, MalformedStoredDigestsNeverVerify)
{
    for (const char* stored : {"pbkdf2-sha256$", "pbkdf2-sha256$x$00", "pbkdf2-sha256$0$00",
                               "pbkdf2-sha256$999999999$00", "pbkdf2-sha256$1000$", ""}) {
        EXPECT_FALSE(PasswordHash::verify(QStringLiteral("p"), QStringLiteral("s"), QString::fromLatin1(stored))) << stored;
    }
    EXPECT_TRUE(PasswordHash::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(PasswordHash::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(PasswordHash::constantTimeEquals("abc", "abcd"));
}

TEST(PasswordDigests, MaskedKeysShowAtMostAPrefix)
{
    const QString key = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(Strovex::maskedApiKey(key), QStringLiteral("0f8f****"));
    EXPECT_EQ(Strovex::maskedApiKey(QStringLiteral("short")), QStringLiteral("****"));
}

} // namespace
