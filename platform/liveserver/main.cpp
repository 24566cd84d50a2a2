// Runs the live fixture by hand (scripts/run): router, master and nodes until Ctrl+C.
//   corvanel-liveserver [--router-port N] [--tls [--tls-dir DIR]] [--state-dir DIR] [--nodes N]
// --tls-dir keeps the CA and the server's key in DIR (made 0700) and reuses them at the
// next start, so that a client left running trusts the restarted server.
// --state-dir keeps the database, the platform's files and state and the accounts'
// passwords in DIR (made 0700): a restart finds what was made, and a client left running
// logs in again with the same password.
// The administrator's password comes from CORVANEL_ADMIN_PASSWORD, or is drawn at
// random and printed; with a kept state, the one of its first start.
// CORVANEL_STANDIN_CONTROL=1 opens the stand-in's control channel on loopback (its
// faults, such as a delay of every call, for trying the client by hand) and prints it.
#include "testsupport/liveserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void say(const QString& text, FILE* stream = stdout)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CorvanelTest::LiveServerOptions options;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        bool ok = true;
        if (arguments[i] == QLatin1String("--tls")) {
            options.tls = true;
        } else if (arguments[i] == QLatin1String("--tls-dir") && i + 1 < arguments.size()) {
            // The servers start in folders of their own: a relative folder would name another.
            options.certificateDirectory = QDir(arguments[++i]).absolutePath();
            ok = !arguments[i].isEmpty();
        } else if (arguments[i] == QLatin1String("--state-dir") && i + 1 < arguments.size()) {
            options.stateDirectory = QDir(arguments[++i]).absolutePath();
            ok = !arguments[i].isEmpty();
        } else if (arguments[i] == QLatin1String("--router-port") && i + 1 < arguments.size()) {
            options.routerClientPort = arguments[++i].toUShort(&ok);
        } else if (arguments[i] == QLatin1String("--nodes") && i + 1 < arguments.size()) {
            options.nodes = arguments[++i].toInt(&ok);
            ok = ok && options.nodes >= 0;
        } else {
            ok = false;
        }
        if (!ok) {
            say(QStringLiteral("usage: corvanel-liveserver [--router-port N] [--tls [--tls-dir DIR]] [--state-dir DIR] "
                               "[--nodes N]"),
                stderr);
            return 2;
        }
    }
    // The fixture keeps the programs' output in memory: spare it the per-query debug lines.
    options.masterSettings.insert(QStringLiteral("Strovex/LogFilter"), QStringLiteral("*.debug=false"));
    options.nodeSettings.insert(QStringLiteral("Strovex/LogFilter"), QStringLiteral("*.debug=false"));
    // Each started machine's console is served by a diskless qemu, where qemu is installed.
    options.masterSettings.insert(QStringLiteral("Standin/qemuConsoles"), QStringLiteral("true"));
    // The master logs as the shipped master.conf has it: to a file that rotates by size,
    // kept with the state (else in the run's own folder, the master's working directory).
    const QString masterLog = options.stateDirectory.isEmpty()
        ? QStringLiteral("logs/master.log")
        : QDir(options.stateDirectory).filePath(QStringLiteral("logs/master.log"));
    options.masterSettings.insert(QStringLiteral("Strovex/LogMethod"), QStringLiteral("File"));
    options.masterSettings.insert(QStringLiteral("Strovex/LogFile"), masterLog);
    options.masterSettings.insert(QStringLiteral("Strovex/LogFileMaxKB"), QStringLiteral("16384"));
    options.masterSettings.insert(QStringLiteral("Strovex/LogFileKeep"), QStringLiteral("3"));
    // The stand-in's control channel is for tests, and for trying faults by hand.
    options.standinControl = qgetenv("CORVANEL_STANDIN_CONTROL") == "1";
    options.masterThreads = 0;
    // The demo's accounts are real ones.
    options.cheapPasswordHashes = false;
    const QString givenPassword = QString::fromLocal8Bit(qgetenv("CORVANEL_ADMIN_PASSWORD"));
    options.adminPassword = givenPassword;
    const QString givenOperatorPassword = QString::fromLocal8Bit(qgetenv("CORVANEL_OPERATOR_PASSWORD"));
    options.operatorPassword = givenOperatorPassword;

    if (::pipe(signalPipe) != 0)
        return 1;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&app] { app.exit(0); });

    CorvanelTest::LiveServer server(options);
    QString error;
    if (!server.start(&error)) {
        say(QStringLiteral("corvanel: router, master and nodes did not start: %1").arg(error), stderr);
        return 1;
    }

    say(QStringLiteral("corvanel: the master, its Glacier2 router and %1 node(s) are running.").arg(server.nodeCount()));
    say(QStringLiteral("  router:    %1").arg(server.routerProxy()));
    say(QStringLiteral("  router descriptor limit: %1 (%2)")
            .arg(server.routerDescriptorLimit())
            .arg(server.routerDescriptorLimit() < CorvanelTest::Glacier2Router::defaultDescriptorLimit
                     ? QStringLiteral("the hard limit, below the %1 glacier2router.service sets")
                           .arg(CorvanelTest::Glacier2Router::defaultDescriptorLimit)
                     : QStringLiteral("as glacier2router.service sets it")));
    if (options.tls)
        say(QStringLiteral("  TLS:       clients trust %1/ca.pem").arg(server.certificatePath()));
    const bool kept = !options.stateDirectory.isEmpty();
    if (server.stateWasKept()) {
        // The accounts are those of the kept database, with the passwords of its first start.
        say(QStringLiteral("  log in as: %1, password %2 (kept with the state)")
                .arg(server.adminName(), server.adminPassword()));
        say(QStringLiteral("  or as:     %1, password %2 (fewer rights: no new entities)")
                .arg(server.operatorName(), server.operatorPassword()));
        if (!givenPassword.isEmpty() || !givenOperatorPassword.isEmpty())
            say(QStringLiteral("  (the kept accounts keep their passwords: CORVANEL_ADMIN_PASSWORD and "
                               "CORVANEL_OPERATOR_PASSWORD count only for a new state)"));
    } else {
        if (givenPassword.isEmpty())
            say(QStringLiteral("  log in as: %1, password %2 (drawn for this %3)")
                    .arg(server.adminName(), server.adminPassword(),
                         kept ? QStringLiteral("state, kept with it") : QStringLiteral("run, shown once")));
        else
            say(QStringLiteral("  log in as: %1, with the password in CORVANEL_ADMIN_PASSWORD").arg(server.adminName()));
        if (givenOperatorPassword.isEmpty())
            say(QStringLiteral("  or as:     %1, password %2 (fewer rights: no new entities)")
                    .arg(server.operatorName(), server.operatorPassword()));
        else
            say(QStringLiteral("  or as:     %1, with the password in CORVANEL_OPERATOR_PASSWORD (fewer rights)")
                    .arg(server.operatorName()));
    }
    say(QStringLiteral("  master log: %1 (rotated at 16 MB, 3 older files kept)")
            .arg(QDir(server.directory()).absoluteFilePath(masterLog)));
    if (kept)
        say(QStringLiteral("  state:     %1 (%2: database, files, topologies and passwords kept across runs)")
                .arg(options.stateDirectory,
                     server.stateWasKept() ? QStringLiteral("read back") : QStringLiteral("new")));
    else
        say(QStringLiteral("  database:  %1 (fresh, removed at exit)").arg(server.databasePath()));
    if (server.nodeCount() > 0) {
        QStringList names;
        for (int i = 0; i < server.nodeCount(); ++i)
            names << server.nodeName(i);
        say(QStringLiteral("  nodes:     %1").arg(names.join(QStringLiteral(", "))));
    }
    // A kept state holds what was made since: the sample is only where it started.
    say(server.stateWasKept()
            ? QStringLiteral("  platform:  stand-in platform with the kept state's catalogs and topologies (it began "
                             "with the sample, \"Small lab\" and \"Campus\")")
            : QStringLiteral(
                "  platform:  stand-in platform with a seeded sample (topologies \"Small lab\" and \"Campus\")"));
    if (QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64")).isEmpty())
        say(QStringLiteral("  consoles:  black: qemu-system-x86_64 is not installed (scripts/install-deps installs "
                           "it)"));
    else
        say(QStringLiteral("  consoles:  a started machine's screen is a diskless qemu (SPICE on 127.0.0.1)"));
    if (options.standinControl)
        say(QStringLiteral("  control:   %1 (the stand-in's faults; anyone on this host may set them)")
                .arg(server.controlProxy()));
    say(QStringLiteral("Ctrl+C stops them all."));

    int code = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (!server.isRunning()) {
            say(QStringLiteral("corvanel: a server process ended.\nmaster:\n%1\nrouter:\n%2")
                    .arg(server.masterOutput(), server.routerOutput()),
                stderr);
            code = 1;
            app.exit(1);
        }
    });
    watch.start(500);
    app.exec();
    server.stop();
    say(QStringLiteral("corvanel: stopped."));
    return code;
}
