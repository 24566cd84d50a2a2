#pragma once
// A framework master on loopback Ice over a fresh SQLite database, for the tests of the
// user, access-control and credential servants. Clients use their own communicator, so
// every call crosses a real TCP connection.

#include "strovex/slice/accessrights.h"
#include "strovex/slice/acltarget.h"
#include "strovex/slice/authmanager.h"
#include "strovex/slice/hsetmanager.h"
#include "strovex/slice/usermanager.h"
#include "testsupport/inprocessmaster.h"
#include "testsupport/waitfor.h"

#include <Ice/Ice.h>

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace Strovex {
class MasterI;
class SqlDatabase;
} // namespace Strovex

namespace UsersTest {

// Every Qt message of the process goes to one log file (all categories, debug included),
// and the last ones stay in memory for assertions. At the end of the run the file is
// searched for every secret that a test registered: none may appear.
class LogCapture
{
public:
    static void install();
    static QString path();
    // Messages since the last clear(), one per line: "<category>: <text>".
    static QStringList messages();
    static bool contains(const QString& text);
    static void clear();
    // A password or key that no log line may carry.
    static void addSecret(const QString& secret);
    static QStringList secretsFoundInLog();
};

// Runs the event loop until pred() holds or the bound passes; true when it held.
using TestSupport::waitFor;

// Runs one statement with the sqlite3 command-line tool, as an outside edit.
void sqlite3(const QString& database, const QString& statement);
QString sqlite3Query(const QString& database, const QString& statement);

// A new database with the framework schema and the hierarchical sets
// 1 (rank 0), 2 (rank 10), 3 (rank 20), 4 (rank 30).
QString createDatabase(const QTemporaryDir& dir);

// Records every push that reaches it.
class RecordingForwarder : public Rimefold::SignalForwarder
{
public:
    void forward(std::string signal, std::string signature, QByteArray data, const Ice::Current&) override;
    // Pushed signals, "<key> <first argument>", in arrival order.
    QStringList received() const;
    void clear();

private:
    mutable std::mutex _mutex;
    QStringList _received;
};

class ServerFixture : public ::testing::Test
{
protected:
    static constexpr const char* adminPassword = "Admin-Pw-5e1d9c";

    void SetUp() override;
    void TearDown() override;

    // Starts the master on the database; false when its start failed.
    bool startMaster();
    void stopMaster();

    // A session of the user; the returned context makes a call a call of that session.
    Ice::Context sessionOf(long long userId);
    Ice::Context adminSession() { return sessionOf(adminId); }

    std::shared_ptr<Strovex::UserManagerPrx> userManager() const;
    std::shared_ptr<Strovex::ACLManagerPrx> aclManager() const;
    std::shared_ptr<Glacier2::PermissionsVerifierPrx> verifier() const;

    // Subscribes a recording forwarder to the signals of the servant behind prx.
    std::shared_ptr<RecordingForwarder> subscribe(const std::shared_ptr<Rimefold::SignalEmitterPrx>& prx,
                                                  const QStringList& signals);
    void subscribe(const std::shared_ptr<Rimefold::SignalEmitterPrx>& prx,
                   const std::shared_ptr<Rimefold::SignalForwarder>& forwarder, const QStringList& signals);

    // A new user through the servant, by the admin; registers the password as secret.
    long long addUser(const QString& name, const QString& password, long long hsetId = -1,
                      const QList<long long>& groups = {});
    std::shared_ptr<Strovex::User> newUser(const QString& name, long long hsetId = -1) const;
    // Grants rights (by name) on target to subject in the admin's set, unchecked.
    void grant(const QString& target, const QString& subject, const QStringList& rights, long long hsetId = 1);
    long long rightId(const QString& name) const;

    QTemporaryDir dir;
    QString databasePath;
    long long adminId = 0;
    std::unique_ptr<QSettings> settings;
    CorvanelTest::InProcessMaster served;
    std::shared_ptr<Ice::Communicator>& serverCommunicator = served.communicator;
    std::shared_ptr<Ice::Communicator> clientCommunicator;
    std::shared_ptr<Ice::ObjectAdapter>& adapter = served.adapter;
    std::shared_ptr<Ice::ObjectAdapter> callbackAdapter;
    std::shared_ptr<Strovex::MasterI>& master = served.master;
    std::string& endpoints = served.endpoints;
    int sessionCounter = 0;
};

} // namespace UsersTest
