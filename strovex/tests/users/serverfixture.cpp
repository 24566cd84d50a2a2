/*
 * Runs a master on a temporary SQLite database inside the test process and gives tests a client
 * communicator, sessions and signal recorders to reach it. SetUp writes the database and settings,
 * and startMaster then serves from them and opens the callback adapter. Sessions, proxies and
 * subscriptions depend on that, so a test starts the master first. Qt messages pass through one
 * handler into a file and a list in memory, and the file is searched for registered secrets when
 * the test program ends. This log state is shared by the whole process under one mutex.
 */
#include "serverfixture.h"

#include "rimefold/requestorder.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/passwordhash.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/usermanageri.h"

#include "rimefold/rimefoldglobals.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>
#include <QVariant>

namespace UsersTest {

namespace {

// Guards the three variables below. It is not recursive, and the message handler takes it too, so
// code holding it must not log through Qt.
std::mutex logMutex;
// Null until install() has run; afterwards it stays open to the end of the process.
QFile* logFile = nullptr;
QStringList recent;
QStringList secrets;

// Qt calls this on whichever thread logs, so the lock keeps lines whole. Category "a" with message
// "b" becomes "a: b"; a null category is written as "default".
void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString line = QStringLiteral("%1: %2").arg(QLatin1String(context.category ? context.category : "default"),
                                                      message);
    std::lock_guard<std::mutex> lock(logMutex);
    recent.append(line);
    if (logFile) {
        logFile->write(line.toUtf8() + '\n');
        // secretsFoundInLog opens the file a second time by name and would miss lines still in
        // this object's buffer.
        logFile->flush();
    }
    if (type == QtFatalMsg)
        abort();
}

// GoogleTest tears a global environment down after the last test, so the secret check covers the
// output of the whole run.
class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { LogCapture::install(); }
    void TearDown() override
    {
        const QStringList found = LogCapture::secretsFoundInLog();
        EXPECT_TRUE(found.isEmpty()) << "secrets in " << LogCapture::path().toStdString() << ": "
                                     << found.join(QLatin1String(", ")).toStdString();
    }
};

// The initializer registers the environment before main runs, and GoogleTest takes ownership of
// the object.
const auto* const logEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

// Called by the environment and again by each fixture's SetUp. The early return keeps a later call
// from truncating the log.
void LogCapture::install()
{
    std::lock_guard<std::mutex> lock(logMutex);
    if (logFile)
        return;
    const QString dir = qEnvironmentVariable("CORVANEL_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/tests/logs");
    QDir().mkpath(dir);
    // The process id gives test programs running in parallel separate files: process 4711 writes
    // strovex_users_4711.log.
    logFile = new QFile(QStringLiteral("%1/strovex_users_%2.log").arg(dir).arg(QCoreApplication::applicationPid()));
    logFile->open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Switches on debug output as well, so the secret search also sees what is normally silent.
    QLoggingCategory::setFilterRules(QStringLiteral("strovex.*=true"));
    qInstallMessageHandler(handler);
}

QString LogCapture::path()
{
    std::lock_guard<std::mutex> lock(logMutex);
    return logFile ? logFile->fileName() : QString();
}

QStringList LogCapture::messages()
{
    std::lock_guard<std::mutex> lock(logMutex);
    return recent;
}

bool LogCapture::contains(const QString& text)
{
    std::lock_guard<std::mutex> lock(logMutex);
    for (const QString& line : qAsConst(recent)) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// Empties only the list in memory. The file keeps its lines, so clearing cannot hide a secret.
void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(logMutex);
    recent.clear();
}

void LogCapture::addSecret(const QString& secret)
{
    std::lock_guard<std::mutex> lock(logMutex);
    // An empty text is contained in any content and would be reported on each run; a duplicate
    // would be listed twice.
    if (!secret.isEmpty() && !secrets.contains(secret))
        secrets.append(secret);
}

QStringList LogCapture::secretsFoundInLog()
{
    std::lock_guard<std::mutex> lock(logMutex);
    QStringList found;
    if (!logFile)
        return found;
    QFile file(logFile->fileName());
    // An unreadable log yields an entry instead of an empty list, so the check at the end fails
    // rather than passing unseen.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(log unreadable)")};
    const QByteArray content = file.readAll();
    for (const QString& secret : qAsConst(secrets)) {
        if (content.contains(secret.toUtf8()))
            found.append(secret);
    }
    return found;
}

// Needs the sqlite3 program on the path. Output is trimmed, so "5\n" comes back as "5"; a query
// without rows gives an empty string, which toInt() turns into 0.
QString sqlite3Query(const QString& database, const QString& statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {database, statement});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void sqlite3(const QString& database, const QString& statement) { sqlite3Query(database, statement); }

QString createDatabase(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("strovex.db"));
    Strovex::SqlDatabase database(path, nullptr);
    // Each pair is an id and a rank: set 2 has rank 10, set 3 rank 20, set 4 rank 30. The inserts
    // rely on the tables existing once SqlDatabase is constructed.
    for (const auto& set : {std::make_pair(2, 10), std::make_pair(3, 20), std::make_pair(4, 30)}) {
        EXPECT_NE(database.executeQuery(
                      QStringLiteral("INSERT INTO hsets (id, name, description, rank) VALUES (?, ?, '', ?)"),
                      {set.first, QStringLiteral("set%1").arg(set.first), set.second}),
                  -1);
    }
    return path;
}

// The payload is a count followed by that many variants, of which only the first is kept. Signal
// "changed" with 7 and 9 is recorded as "changed 7"; without arguments the entry is "changed" and
// a trailing space.
void RecordingForwarder::forward(std::string signal, std::string, QByteArray data, const Ice::Current&)
{
    QDataStream in(data);
    // The version has to be set before the first read, and has to match the one the sender wrote
    // with.
    in.setVersion(12);
    qint32 count = 0;
    in >> count;
    QString first;
    if (count > 0) {
        QVariant value;
        in >> value;
        first = value.toString();
    }
    // Ice delivers signals on its own threads while the test thread reads the list.
    std::lock_guard<std::mutex> lock(_mutex);
    _received.append(QString::fromStdString(signal) + QLatin1Char(' ') + first);
}

QStringList RecordingForwarder::received() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _received;
}

void RecordingForwarder::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _received.clear();
}

void ServerFixture::SetUp()
{
    LogCapture::install();
    LogCapture::addSecret(QString::fromLatin1(adminPassword));
    ASSERT_TRUE(dir.isValid());
    databasePath = createDatabase(dir);
    {
        // The inner block ends this connection before a master opens the same file.
        Strovex::SqlDatabase database(databasePath, nullptr);
        // For an insert the result is the new row's id, and -1 means failure. The ACL row below
        // needs the id: adminId 1 gives the subject "u.1".
        adminId = database.executeQuery(
            QStringLiteral("INSERT INTO users (name, isEnabled, hsetid) VALUES ('admin', 1, 1)"), {});
        ASSERT_GT(adminId, 0);
        const QString salt = Strovex::PasswordHash::newSalt();
        ASSERT_NE(
            database.executeQuery(QStringLiteral("INSERT INTO auth (userName, password, salt) VALUES ('admin', ?, ?)"),
                                  {Strovex::PasswordHash::digest(QString::fromLatin1(adminPassword)), salt}),
            -1);
        ASSERT_NE(database.executeQuery(
                      QStringLiteral("INSERT INTO acls (target, subject, rights, hsetid) VALUES ('*', ?, '*', 1)"),
                      {QStringLiteral("u.%1").arg(adminId)}),
                  -1);
    }
    settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("master.ini")), QSettings::IniFormat);
    settings->setValue(QStringLiteral("defaultDb"), databasePath);

    Ice::InitializationData client;
    client.properties = Ice::createProperties();
    // Ice refuses class graphs with cycles unless this is set; startMaster sets it for the server
    // side too.
    client.properties->setProperty("Ice.AcceptClassCycles", "1");
    // Must come before initialize(), which takes its settings from this structure.
    Rimefold::orderRequests(client);
    clientCommunicator = Ice::initialize(client);
}

bool ServerFixture::startMaster()
{
    if (!served.start({{"Ice.AcceptClassCycles", "1"}, {"Ice.ThreadPool.Server.SizeMax", "16"}}, settings.get()))
        return false;
    // An adapter without a name has no endpoints of its own. Callbacks reach it over connections
    // the client has opened, which subscribe() ties to it.
    callbackAdapter = clientCommunicator->createObjectAdapter("");
    callbackAdapter->activate();
    return true;
}

void ServerFixture::stopMaster() { served.stop(); }

void ServerFixture::TearDown()
{
    // SetUp may have stopped at a failed assertion before creating the communicator. The client
    // goes first, so its connections are closed before the server stops.
    if (clientCommunicator)
        clientCommunicator->destroy();
    stopMaster();
}

Ice::Context ServerFixture::sessionOf(long long userId)
{
    // The counter keeps several sessions of one user apart: user 5 at count 3 gives "session-5-3".
    // The master must be running, since the session is registered with it directly.
    const QString session = QStringLiteral("session-%1-%2").arg(userId).arg(++sessionCounter);
    master->sessionManager()->addSession(session, userId);
    // A session bound to no connection is named by "auth" alone.
    return {{"auth", session.toStdString()}};
}

std::shared_ptr<Strovex::UserManagerPrx> ServerFixture::userManager() const
{
    // An unchecked cast asks the server nothing, so a wrong identity shows only at the first call.
    // The two proxies below work the same way.
    return Ice::uncheckedCast<Strovex::UserManagerPrx>(clientCommunicator->stringToProxy("userManager:" + endpoints));
}

std::shared_ptr<Strovex::ACLManagerPrx> ServerFixture::aclManager() const
{
    return Ice::uncheckedCast<Strovex::ACLManagerPrx>(clientCommunicator->stringToProxy("ACLManager:" + endpoints));
}

std::shared_ptr<Glacier2::PermissionsVerifierPrx> ServerFixture::verifier() const
{
    return Ice::uncheckedCast<Glacier2::PermissionsVerifierPrx>(
        clientCommunicator->stringToProxy("PermissionsVerifier:" + endpoints));
}

std::shared_ptr<RecordingForwarder> ServerFixture::subscribe(const std::shared_ptr<Rimefold::SignalEmitterPrx>& prx,
                                                             const QStringList& signalKeys)
{
    auto forwarder = std::make_shared<RecordingForwarder>();
    subscribe(prx, forwarder, signalKeys);
    return forwarder;
}

void ServerFixture::subscribe(const std::shared_ptr<Rimefold::SignalEmitterPrx>& prx,
                              const std::shared_ptr<Rimefold::SignalForwarder>& forwarder,
                              const QStringList& signalKeys)
{
    const auto forwarderPrx = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(callbackAdapter->addWithUUID(forwarder));
    // Lets the server's calls over this connection be dispatched by the callback adapter; without
    // it they would find no servant.
    prx->ice_getConnection()->setAdapter(callbackAdapter);
    const auto bound = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
        callbackAdapter->createProxy(forwarderPrx->ice_getIdentity()));
    // Subscriptions belong to a session; the master refuses them without one.
    const auto inSession = prx->ice_context(adminSession());
    // The session context was made once above, so all keys are connected under the same session.
    for (const QString& key : signalKeys)
        inSession->connect(bound, key.toStdString());
}

// Only builds the record; nothing is stored until it is passed to addUser.
std::shared_ptr<Strovex::User> ServerFixture::newUser(const QString& name, long long hsetId) const
{
    auto user = std::make_shared<Strovex::User>();
    user->name = name;
    user->isEnabled = true;
    user->hsetid = hsetId;
    return user;
}

long long ServerFixture::addUser(const QString& name, const QString& password, long long hsetId,
                                 const QList<long long>& groups)
{
    // Registers the password for the log check at the end of the run. The request then goes
    // through the proxy, unlike grant(), which calls the servant in-process.
    LogCapture::addSecret(password);
    auto user = newUser(name, hsetId);
    user->groups = groups;
    return userManager()->addUser(user, password, adminSession());
}

void ServerFixture::grant(const QString& target, const QString& subject, const QStringList& rights, long long hsetId)
{
    const auto acl = master->aclManager();
    const auto ids = acl->helper()->rightsFromNames(rights);
    // An empty target in the result means the pair has no ACL yet, so one is created; otherwise
    // the existing one is set. A failed assertion leaves only this helper, and the calling test
    // runs on.
    if (acl->getACL(target, subject, Ice::Current()).target.isEmpty())
        ASSERT_TRUE(acl->initACL(target, subject, ids, hsetId));
    else
        ASSERT_TRUE(acl->setACL(target, subject, ids, hsetId, Ice::Current()));
}

long long ServerFixture::rightId(const QString& name) const
{
    return master->aclManager()->helper()->rightFromName(name);
}

} // namespace UsersTest
