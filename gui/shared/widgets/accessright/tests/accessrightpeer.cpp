// A second user's client for the access-rights tests, in a process of its own (a client
// session is one per process). Logs in through the router, tests a right on an entity
// entry and locks an action on it, prints "before use=<0|1> locked=<0|1>", then waits
// until the action unlocks (or 30 s pass) and prints "after use=<0|1> locked=<0|1>".
//
// accessrightpeer <router port> <CA file> <user> <entry id> <entry set>; the password is
// the first line of standard input.

#include "gui/shared/widgets/lockable/lockable.h"
#include "testsupport/clientfixture.h"

#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/lockableobject.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entries/domainentry.h"
#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/client/sessionhelperfactory.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/slice/acltarget.h"

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Flushed at once: standard output to a pipe is block buffered, so the "before" line would
    // otherwise stay in this process while it waits for the unlock.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the QApplication exists, because its constructor loads the platform plugin; no
    // display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program's own name counts as an argument, so five parameters give a size of 6.
    if (args.size() != 6) {
        say(QStringLiteral("usage: accessrightpeer <port> <ca> <user> <entry id> <entry set>"));
        return 2;
    }
    QTextStream input(stdin);
    const QString password = input.readLine();

    // Cache and settings go to a temporary folder that is removed at exit. The paths are set
    // before the client is initialized, so that it does not pick up the ones of the account
    // running the test.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("corvanel-peer-test"));
    QCoreApplication::setApplicationName(QStringLiteral("peer"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
    const QString config = home.filePath(QStringLiteral("client.conf"));
    {
        // The inner block ends the life of the QSettings object, whose destructor writes the file;
        // the CA setting is on disk before Strovex::initialize gets the path.
        QSettings settings(config, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Ice/IceSSL.CAs"), args.at(2));
    }
    Strovex::initialize({{Strovex::appConfigFilenameKey, config}});

    CorvanelTest::DispatchTarget target;
    Strovex::SessionHelperFactory factory(std::make_shared<Strovex::MemoryCredentialStore>());
    factory.setRouterHost(QStringLiteral("127.0.0.1"));
    factory.setRouterPort(args.at(1).toInt());
    QString reason;
    auto helper = factory.connect(args.at(3), password, reason, &target);
    if (!helper) {
        say(QStringLiteral("login failed: %1").arg(reason));
        return 1;
    }
    QsmClient::Session::create(helper);
    if (!QsmClient::Session::load()) {
        say(QStringLiteral("loading failed"));
        return 1;
    }
    QsmClient::Session* session = QsmClient::Session::instance();

    // Built by hand from the two ids on the command line, not fetched: the right test and the lock
    // both work on this one object.
    auto entry = std::make_shared<Qsm::DomainEntry>();
    entry->id = args.at(4).toLongLong();
    entry->hsetid = args.at(5).toLongLong();
    const QString right = QStringLiteral("quellin.entityentry.use");
    // Asks the ACL manager anew at each call, so the "after" line reports the right as it is then.
    auto test = [&] { return session->aclManager()->testRightForObject(entry, session->user(), right); };

    QsmClient::LockableObjectTargetsHandler targets;
    targets.setTargetsList(std::set<QsmClient::LockableObjectTargetsHandler::Target>{entry});
    Qsv::LockableQAction action(nullptr);
    action.setTargetsHandler(&targets);
    // Declared after the targets and the action it refers to, and so destroyed before them.
    QsmClient::LockableObjectsRaiiHelper locks(nullptr, {{&action, right}});
    say(QStringLiteral("before use=%1 locked=%2").arg(int(test())).arg(int(action.isLocked())));

    // An action that is already unlocked may send no further signal, so waiting for one would cost
    // the full 30 s.
    if (action.isLocked()) {
        QEventLoop wait;
        QObject::connect(action.getLockState(), &QsmClient::LockableObjectState::lockStateChanged, &wait,
                         [&wait](bool locked) {
                             if (!locked) {
                                 wait.quit();
                             }
                         });
        // The timeout ends the same loop and is not an error here: the "after" line then still
        // says locked=1 and the exit code stays 0, so a caller has to read the line.
        QTimer::singleShot(30000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    say(QStringLiteral("after use=%1 locked=%2").arg(int(test())).arg(int(action.isLocked())));

    session->disconnectSession();
    // An instance that is still there is going away through the event loop, so the loop runs until
    // it is destroyed, for 10 s at most.
    if (QsmClient::Session::instance()) {
        QEventLoop wait;
        QObject::connect(session, &QObject::destroyed, &wait, &QEventLoop::quit);
        QTimer::singleShot(10000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return 0;
}
