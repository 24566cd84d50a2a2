// The master program: the framework's master service (and, through masterservice.h, the
// platform's services) behind the Glacier2 router.
//   corvanel-master <configuration file>
// Exits 0 on SIGINT, SIGTERM or SIGQUIT; 1 when the master cannot start; 2 on bad usage.
#include "platform/master/initialaccount.h"
#include "platform/master/masterservice.h"

#include "platform/hostprogram.h"
#include "strovex/runtime/coreapplication.h"
#include "strovex/server/callerlog.h"
#include "strovex/server/masteri.h"
#include "strovex/server/passwordhash.h"

#include "rimefold/qrimeobject.h"

#include <Ice/Ice.h>

#include <QDir>
#include <QSettings>

namespace {

void say(const QString& line, FILE* stream = stdout) { Platform::say("corvanel-master", line, stream); }

QString endpointsOf(const std::shared_ptr<Ice::ObjectAdapter>& adapter)
{
    QStringList texts;
    for (const auto& endpoint : adapter->getEndpoints())
        texts << QString::fromStdString(endpoint->toString());
    return texts.join(QStringLiteral(" : "));
}

// Says what became of an account; `variable` names where a given password came from.
void report(const QString& name, const Platform::InitialAccount& account, const QString& error, const char* variable)
{
    switch (account.outcome) {
    case Platform::InitialAccount::Failed:
        say(QStringLiteral("cannot create the account \"%1\": %2").arg(name, error), stderr);
        break;
    case Platform::InitialAccount::Existing:
        break;
    case Platform::InitialAccount::CreatedWithGivenPassword:
        // Whoever started the master set it (the demo draws one): not necessarily the user.
        say(QStringLiteral("created the account \"%1\" with the password the master was started with (%2).")
                .arg(name, QLatin1String(variable)));
        break;
    case Platform::InitialAccount::CreatedWithNewPassword:
        // Shown this once only; it is stored as a salted slow hash.
        say(QStringLiteral("created the account \"%1\" with the password: %2").arg(name, account.password));
        break;
    }
}

// A new database also gets an "operator" account with fewer rights than the administrator.
void addOperatorAccount(Strovex::MasterI& master)
{
    const QString name = QStringLiteral("operator");
    QString error;
    const Platform::InitialAccount account = Platform::addAccount(
        master, name, QString::fromLocal8Bit(qgetenv("CORVANEL_OPERATOR_PASSWORD")), Platform::operatorRights(), &error);
    report(name, account, error, "CORVANEL_OPERATOR_PASSWORD");
}

// A test build's servers (testsupport's live server) hash their throwaway accounts'
// passwords at the cheapest cost: the slow hash and the memory it fills were about a
// quarter of a live test's CPU. Honoured only within a test build's run, where
// CORVANEL_BINARY_DIR names a CTest build folder.
void choosePasswordCost()
{
    if (qEnvironmentVariableIsEmpty("CORVANEL_TEST_CHEAP_PASSWORD_HASH"))
        return;
    const QString build = qEnvironmentVariable("CORVANEL_BINARY_DIR");
    if (build.isEmpty() || !QFileInfo::exists(QDir(build).filePath(QStringLiteral("CTestTestfile.cmake")))) {
        say(QStringLiteral("CORVANEL_TEST_CHEAP_PASSWORD_HASH is ignored outside a test build's run; passwords keep "
                           "their slow salted hash."),
            stderr);
        return;
    }
    Strovex::PasswordHash::useTestCost();
    say(QStringLiteral("passwords are hashed at the cheapest cost, for a test build's run only "
                       "(CORVANEL_TEST_CHEAP_PASSWORD_HASH); never use this master's accounts elsewhere."),
        stderr);
}

int runMaster(Strovex::CoreApplication& app, const QString& configFile)
{
    choosePasswordCost();
    const std::shared_ptr<Strovex::MasterI> master = Platform::createMasterService();
    // Servants and adapters hold each other: destroying the communicator releases them,
    // on every way out. Then the servants the services hold elsewhere go, while every
    // registry they call into on their way out still lives; the master goes last.
    struct Release
    {
        const std::shared_ptr<Strovex::MasterI>& master;
        ~Release()
        {
            if (!QRimeObject::flushRouterPushes(std::chrono::seconds(2))) {
                say(QStringLiteral("pushes to clients were still unsent after 2 s; they are dropped."), stderr);
            }
            // The communicator waits for every answer: login checks held back are refused first.
            master->stopLoginChecks();
            master->communicator()->destroy();
            master->_release();
            Strovex::MasterI::_setInstance(nullptr);
        }
    } release{master};
    Strovex::MasterI::_setInstance(master);
    master->adapter()->add(Strovex::namingCallers(master), master->getIdentity());

    int code = 1;
    // Only the router may speak for a client's session, and only programs holding a key
    // of the platform's CA may call the master at all.
    const QString tlsProblem = master->mutualTlsProblem();
    if (!tlsProblem.isEmpty()) {
        say(QStringLiteral("the master serves over mutual TLS only (README, \"Certificates of the router, the "
                           "master and the nodes\"): %1; nothing is served.")
                .arg(tlsProblem),
            stderr);
        return code;
    }
    master->requireRouterCertificate();
    if (!master->start()) {
        say(QStringLiteral("the master service could not start with the database \"%1\" (see the messages "
                           "above); nothing is served.")
                .arg(master->_getDatabaseName()),
            stderr);
    } else {
        QSettings settings(configFile, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        const QString adminName = settings.value(QStringLiteral("Master/adminName"), QStringLiteral("admin")).toString();
        QString error;
        const Platform::InitialAccount account = Platform::ensureInitialAccount(
            *master, adminName, QString::fromLocal8Bit(qgetenv("CORVANEL_ADMIN_PASSWORD")), &error);
        report(adminName, account, error, "CORVANEL_ADMIN_PASSWORD");
        if (account.outcome == Platform::InitialAccount::CreatedWithGivenPassword
            || account.outcome == Platform::InitialAccount::CreatedWithNewPassword)
            addOperatorAccount(*master);
        if (account.outcome != Platform::InitialAccount::Failed) {
            say(QStringLiteral("serving \"%1\" on %2; the router reaches it on %3")
                    .arg(master->getName(Ice::Current()), endpointsOf(master->adapter()),
                         endpointsOf(master->routerAdapter())));
            say(QStringLiteral("ready"));
            QObject::connect(&app, &Strovex::CoreApplication::reload, master.get(), [&master] { master->_reload(); });
            code = app.exec();
        }
    }
    return code;
}

} // namespace

int main(int argc, char** argv) { return Platform::runHostProgram(argc, argv, "corvanel-master", runMaster); }
