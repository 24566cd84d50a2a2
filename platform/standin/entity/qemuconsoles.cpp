#include "platform/standin/entity/qemuconsoles.h"

#include "strovex/runtime/instance.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <optional>

namespace Standin::EntityArea::QemuConsoles {

namespace {

const QString qemuConsoleProgram = QStringLiteral("qemu-system-x86_64");

struct QemuConsole
{
    // The secret file lives in a private (0700) folder: the password is on no command line.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
};

QHash<long long, std::shared_ptr<QemuConsole>>& qemuConsoleTable()
{
    static QHash<long long, std::shared_ptr<QemuConsole>> table;
    return table;
}

void qemuConsoleEnd(const std::shared_ptr<QemuConsole>& console)
{
    if (!console->process || console->process->state() == QProcess::NotRunning)
        return;
    console->process->terminate();
    if (!console->process->waitForFinished(3000)) {
        console->process->kill();
        console->process->waitForFinished(3000);
    }
}

std::optional<bool>& qemuConsolesForced()
{
    static std::optional<bool> forced;
    return forced;
}

// Looked up each time: a missing qemu installed later serves the next start.
bool qemuConsolesInstalled()
{
    if (!QStandardPaths::findExecutable(qemuConsoleProgram).isEmpty())
        return true;
    static std::once_flag warned;
    std::call_once(warned, [] {
        qWarning().noquote() << QStringLiteral("Consoles: %1 is not installed, so started machines show no screen.")
                                    .arg(qemuConsoleProgram);
    });
    return false;
}

} // namespace

void setEnabled(bool on) { qemuConsolesForced() = on; }

namespace {

bool qemuConsolesAskedFor()
{
    if (qemuConsolesForced())
        return *qemuConsolesForced();
    static const bool asked = [] {
        const auto framework = Strovex::instance();
        if (!framework)
            return false;
        QSettings settings(framework->configFileName(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Standin/qemuConsoles")).toBool();
    }();
    return asked;
}

// Why a machine's console has no server, per machine: said to the user who asks for it,
// from the thread that answers that user.
std::mutex qemuConsoleFailureMutex;
QHash<long long, QString> qemuConsoleFailureTable;

void qemuConsoleFailed(long long entityId, const QString& why)
{
    std::lock_guard<std::mutex> lock(qemuConsoleFailureMutex);
    if (why.isEmpty())
        qemuConsoleFailureTable.remove(entityId);
    else
        qemuConsoleFailureTable.insert(entityId, why);
}

} // namespace

bool enabled()
{
    if (!qemuConsolesAskedFor() || !qemuConsolesInstalled())
        return false;
    if (!qemuConsolesForced()) {
        static const bool hooked = [] {
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
                for (const auto& console : qAsConst(qemuConsoleTable()))
                    qemuConsoleEnd(console);
                qemuConsoleTable().clear();
            });
            return true;
        }();
        Q_UNUSED(hooked);
    }
    return true;
}

QString unavailable(long long entityId)
{
    if (!qemuConsolesAskedFor())
        return QString();
    if (!qemuConsolesInstalled())
        return QStringLiteral("the platform host has no %1 to serve consoles; install the qemu-system-x86 "
                              "package there and start the machine again")
            .arg(qemuConsoleProgram);
    std::lock_guard<std::mutex> lock(qemuConsoleFailureMutex);
    return qemuConsoleFailureTable.value(entityId);
}

void start(long long entityId, const QString& name, int port, const QString& password)
{
    stop(entityId);
    qemuConsoleFailed(entityId, QString());
    auto console = std::make_shared<QemuConsole>();
    console->dir = std::make_unique<QTemporaryDir>();
    if (!console->dir->isValid()) {
        qWarning().noquote() << QStringLiteral("Console of %1: no private folder for its secret").arg(name);
        return;
    }
    QFile secret(console->dir->filePath(QStringLiteral("secret")));
    if (!secret.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << QStringLiteral("Console of %1: %2").arg(name, secret.errorString());
        return;
    }
    secret.write(password.toUtf8());
    secret.close();
    // SeaBIOS's boot menu waits a minute: the screen shows text and answers keys.
    QStringList arguments{QStringLiteral("-nodefaults"),
                          QStringLiteral("-name"),
                          name,
                          QStringLiteral("-machine"),
                          QStringLiteral("pc,accel=tcg"),
                          QStringLiteral("-m"),
                          QStringLiteral("32"),
                          QStringLiteral("-vga"),
                          QStringLiteral("qxl"),
                          QStringLiteral("-display"),
                          QStringLiteral("none"),
                          QStringLiteral("-boot"),
                          QStringLiteral("menu=on,splash-time=60000"),
                          QStringLiteral("-object"),
                          QStringLiteral("secret,id=console,file=") + secret.fileName(),
                          QStringLiteral("-spice"),
                          QStringLiteral("addr=127.0.0.1,port=%1,password-secret=console").arg(port)};
    QString program = qemuConsoleProgram;
    // The kernel ends qemu with the master, however the master ends.
    if (!QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        arguments.prepend(program);
        arguments.prepend(QStringLiteral("KILL"));
        arguments.prepend(QStringLiteral("--pdeathsig"));
        program = QStringLiteral("setpriv");
    }
    console->process = std::make_unique<QProcess>();
    console->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console->process->setStandardOutputFile(QProcess::nullDevice());
    console->process->start(program, arguments);
    if (!console->process->waitForStarted(10000)) {
        qWarning().noquote() << QStringLiteral("Console of %1: qemu did not start: %2")
                                    .arg(name, console->process->errorString());
        qemuConsoleFailed(entityId,
                          QStringLiteral("the console's server (%1) did not start on the platform host: %2")
                              .arg(qemuConsoleProgram, console->process->errorString()));
        return;
    }
    qemuConsoleTable().insert(entityId, console);
}

void stop(long long entityId)
{
    qemuConsoleFailed(entityId, QString());
    if (const auto console = qemuConsoleTable().take(entityId))
        qemuConsoleEnd(console);
}

} // namespace Standin::EntityArea::QemuConsoles
