#include "platform/standin/entity/qemuconsoles.h"

#include "common/helpers/qemuspice.h"
#include "strovex/runtime/instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace Standin::EntityArea::QemuConsoles {

namespace {

const QString qemuConsoleProgram = QemuSpiceLaunch::program();

// Only its standard channels go to qemu: a socket of the master's that qemu held open
// would not close when the master closes it, and its peer would wait on it.
class ConsoleProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
            return;
        for (int fd = 3; fd < 65536; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
};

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

// Each console's server as any thread sees it: its process, where its errors go, and why
// it has none when it failed. Said to the user who asks for the console, from the thread
// that answers that user.
struct Serving
{
    qint64 pid = 0;
    QString errors;
    QString failure;
};
std::mutex servingMutex;
std::condition_variable servingChanged;
QHash<long long, Serving> servingTable;

void qemuConsoleFailed(long long entityId, const QString& why)
{
    {
        std::lock_guard<std::mutex> lock(servingMutex);
        if (why.isEmpty())
            servingTable.remove(entityId);
        else
            servingTable[entityId].failure = why;
    }
    servingChanged.notify_all();
}

// The last line qemu wrote on its error output.
QString lastErrorLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

QString stoppedReason(const QString& errors)
{
    const QString line = lastErrorLine(errors);
    return line.isEmpty()
        ? QStringLiteral("the console's server (%1) stopped as it started").arg(qemuConsoleProgram)
        : QStringLiteral("the console's server (%1) stopped as it started: %2").arg(qemuConsoleProgram, line);
}

// Whether the process has ended (a zombie not yet reaped counts).
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X";
}

// Whether something listens on the loopback TCP port, from the kernel's table: no
// connection that the SPICE server would log.
bool listening(int port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return true; // cannot tell: announce the port as before
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1).endsWith(local) && fields.at(3) == "0A")
            return true;
    }
    return false;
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

QString unavailable(long long entityId, int port)
{
    if (!qemuConsolesAskedFor())
        return QString();
    if (!qemuConsolesInstalled())
        return QStringLiteral("the platform host has no %1 to serve consoles; install the qemu-system-x86 "
                              "package there and start the machine again")
            .arg(qemuConsoleProgram);
    // qemu listens within a second or two of its start, or ends saying why.
    const QDeadlineTimer deadline(15000);
    std::unique_lock<std::mutex> lock(servingMutex);
    while (true) {
        const auto it = servingTable.constFind(entityId);
        if (it == servingTable.constEnd())
            return QString(); // no console of ours: nothing to tell
        if (!it->failure.isEmpty())
            return it->failure;
        if (it->pid == 0 || listening(port))
            return QString();
        if (processEnded(it->pid)) {
            // Its end may not have been heard yet: what it wrote tells why.
            servingTable[entityId].failure = stoppedReason(it->errors);
            return servingTable.value(entityId).failure;
        }
        if (deadline.hasExpired())
            return QStringLiteral("the console's server (%1) is not listening yet; open the console again in a moment")
                .arg(qemuConsoleProgram);
        servingChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void start(long long entityId, const QString& name, int port, const QString& password, int usbChannels)
{
    stop(entityId);
    auto console = std::make_shared<QemuConsole>();
    console->dir = std::make_unique<QTemporaryDir>();
    if (!console->dir->isValid()) {
        qWarning().noquote() << QStringLiteral("Console of %1: no private folder for its secret").arg(name);
        return;
    }
    // SeaBIOS's boot menu waits a minute: the screen shows text and answers keys.
    QStringList arguments{QStringLiteral("-name"), name,
                          QStringLiteral("-m"),    QStringLiteral("32"),
                          QStringLiteral("-boot"), QStringLiteral("menu=on,splash-time=60000")};
    QString error;
    if (!QemuSpiceLaunch::arguments(console->dir->path(), port, password, QString(), &arguments, &error)) {
        qWarning().noquote() << QStringLiteral("Console of %1: %2").arg(name, error);
        qemuConsoleFailed(entityId, error);
        return;
    }
    // A machine's console redirects the client's USB devices, as a platform's does: one
    // device per channel its entry asks for.
    arguments << QemuSpiceLaunch::usbRedirectionArguments(qBound(0, usbChannels, 4));
    QString program = qemuConsoleProgram;
    // The kernel ends qemu with the master, however the master ends.
    if (!QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        arguments.prepend(program);
        arguments.prepend(QStringLiteral("KILL"));
        arguments.prepend(QStringLiteral("--pdeathsig"));
        program = QStringLiteral("setpriv");
    }
    const QString errors = console->dir->filePath(QStringLiteral("errors"));
    console->process = std::make_unique<ConsoleProcess>();
    console->process->setStandardOutputFile(QProcess::nullDevice());
    // Kept to tell why it ended.
    console->process->setStandardErrorFile(errors);
    QProcess* process = console->process.get();
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                     [entityId, name, errors, console = console.get()] {
                         // Not when it was stopped: it is out of the table by then.
                         if (qemuConsoleTable().value(entityId).get() != console)
                             return;
                         const QString why = stoppedReason(errors);
                         qWarning().noquote() << QStringLiteral("Console of %1: %2").arg(name, why);
                         qemuConsoleFailed(entityId, why);
                     });
    process->start(program, arguments);
    if (!process->waitForStarted(10000)) {
        qWarning().noquote() << QStringLiteral("Console of %1: qemu did not start: %2").arg(name, process->errorString());
        qemuConsoleFailed(entityId,
                          QStringLiteral("the console's server (%1) did not start on the platform host: %2")
                              .arg(qemuConsoleProgram, process->errorString()));
        return;
    }
    qemuConsoleTable().insert(entityId, console);
    {
        std::lock_guard<std::mutex> lock(servingMutex);
        Serving& serving = servingTable[entityId];
        if (serving.failure.isEmpty()) {
            serving.pid = process->processId();
            serving.errors = errors;
        }
    }
    servingChanged.notify_all();
}

void stop(long long entityId)
{
    qemuConsoleFailed(entityId, QString());
    if (const auto console = qemuConsoleTable().take(entityId))
        qemuConsoleEnd(console);
}

} // namespace Standin::EntityArea::QemuConsoles
