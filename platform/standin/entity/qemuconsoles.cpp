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

bool qemuConsolesInstalled()
{
    static const bool installed = [] {
        if (!QStandardPaths::findExecutable(qemuConsoleProgram).isEmpty())
            return true;
        qWarning().noquote() << QStringLiteral("Consoles: %1 is not installed, so started machines show no screen.")
                                    .arg(qemuConsoleProgram);
        return false;
    }();
    return installed;
}

} // namespace

void setEnabled(bool on) { qemuConsolesForced() = on; }

bool enabled()
{
    if (qemuConsolesForced())
        return *qemuConsolesForced() && qemuConsolesInstalled();
    static const bool on = [] {
        const auto framework = Strovex::instance();
        if (!framework)
            return false;
        QSettings settings(framework->configFileName(), QSettings::IniFormat);
        if (!settings.value(QStringLiteral("Standin/qemuConsoles")).toBool() || !qemuConsolesInstalled())
            return false;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            for (const auto& console : qAsConst(qemuConsoleTable()))
                qemuConsoleEnd(console);
            qemuConsoleTable().clear();
        });
        return true;
    }();
    return on;
}

void start(long long entityId, const QString& name, int port, const QString& password)
{
    stop(entityId);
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
        return;
    }
    qemuConsoleTable().insert(entityId, console);
}

void stop(long long entityId)
{
    if (const auto console = qemuConsoleTable().take(entityId))
        qemuConsoleEnd(console);
}

} // namespace Standin::EntityArea::QemuConsoles
