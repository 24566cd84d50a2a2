/*
 * Runs qemu under `timeout` and talks to it through a QMP socket in a temporary folder. start()
 * builds the argument list, launches the process and connects QMP, and only then can command() get
 * an answer. screendump() and spiceChannels() are built on command(), while inputTrace() reads a
 * log that qemu writes in the same folder. makeTlsFiles() is separate: it runs openssl to fill a
 * folder with the certificates for a TLS start.
 */
#include "gui/shared/vanehub/tests/support/qemuspice.h"

#include "common/helpers/qemuspice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

namespace VanehubTest {

namespace {

// Blocks for up to 30 seconds. A program that cannot start, one that runs too long and one that
// exits with a non-zero code all give false. stderr is merged into stdout, so *error carries
// openssl's own complaint after the command line.
bool run(const QString& program, const QStringList& arguments, const QString& dir, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}
} // namespace

int freePort() { return QemuSpiceLaunch::freeLoopbackPort(); }

bool makeTlsFiles(const QString& dir, QString* error)
{
    const QString openssl = QStringLiteral("openssl");
    QFile ext(dir + QStringLiteral("/san.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // `x509 -req` takes the extensions from this file. Clients that check an IP address look for
    // it in the SAN, not only in the CN.
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    auto ca = [&](const QString& name, const QString& cn) {
        return run(openssl,
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=") + cn, QStringLiteral("-keyout"),
                    name + QStringLiteral("-key.pem"), QStringLiteral("-out"), name + QStringLiteral("-cert.pem")},
                   dir, error);
    };
    // The order matters: the server request is signed with ca-cert.pem and ca-key.pem, so that CA
    // has to exist first. The && chain stops at the first failing command, whose output is then in
    // *error. File names are relative because run() works inside dir.
    return ca(QStringLiteral("ca"), QStringLiteral("Console test CA"))
        && ca(QStringLiteral("other-ca"), QStringLiteral("Other test CA"))
        && run(openssl,
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                QStringLiteral("server-key.pem"), QStringLiteral("-out"), QStringLiteral("server.csr")},
               dir, error)
        && run(openssl,
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                QStringLiteral("-CA"), QStringLiteral("ca-cert.pem"), QStringLiteral("-CAkey"),
                QStringLiteral("ca-key.pem"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.ext"), QStringLiteral("-out"),
                QStringLiteral("server-cert.pem")},
               dir, error);
}

QemuSpice::QemuSpice() = default;

// kill() runs before the members are destroyed, and _dir is declared first, so the folder goes
// last, after the process that used it.
QemuSpice::~QemuSpice() { kill(); }

bool QemuSpice::available() { return !QStandardPaths::findExecutable(QemuSpiceLaunch::program()).isEmpty(); }

bool QemuSpice::start(QString* error, const QemuOptions& options)
{
    _dir = std::make_unique<QTemporaryDir>();
    if (!_dir->isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    _port = freePort();
    // These are the options of `timeout`: with a lifetime of 300 it sends TERM after 300 seconds
    // and KILL 5 seconds later if qemu is still there. qemu's program name and its arguments must
    // follow them.
    QStringList arguments{QStringLiteral("-k"), QStringLiteral("5"), QString::number(options.lifetimeSeconds),
                          QemuSpiceLaunch::program()};
    if (!QemuSpiceLaunch::arguments(_dir->path(), _port, options.password, options.x509Dir, &arguments, error))
        return false;
    if (options.tablet)
        arguments << QStringLiteral("-usb") << QStringLiteral("-device") << QStringLiteral("usb-tablet");
    if (options.bootMenuMs > 0)
        arguments << QStringLiteral("-boot") << QStringLiteral("menu=on,splash-time=%1").arg(options.bootMenuMs);
    if (!options.kernel.isEmpty())
        arguments << QStringLiteral("-kernel") << options.kernel;
    // qemu merges a second -spice into the first.
    if (!options.imageCompression.isEmpty())
        arguments << QStringLiteral("-spice") << QStringLiteral("image-compression=") + options.imageCompression;
    if (options.usbRedirection)
        arguments << QemuSpiceLaunch::usbRedirectionArguments();
    arguments << QStringLiteral("-trace") << QStringLiteral("input_event_*") << QStringLiteral("-D")
              << _dir->filePath(QStringLiteral("input.log"));
    // wait=off lets qemu boot without waiting for a QMP client.
    arguments << QStringLiteral("-qmp")
              << QStringLiteral("unix:%1,server=on,wait=off").arg(_dir->filePath(QStringLiteral("qmp")));
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(QStringLiteral("timeout"), arguments);
    if (!_process.waitForStarted(10000)) {
        *error = QStringLiteral("qemu did not start: ") + _process.errorString();
        return false;
    }
    if (!_connectQmp(error))
        return false;
    if (options.tablet) {
        // The firmware never polls the tablet, so qemu would keep the PS/2 mouse current.
        const QJsonArray mice = command(QStringLiteral("query-mice")).value(QStringLiteral("return")).toArray();
        // Picks the first pointer that reports absolute positions. mouse_set belongs to the human
        // monitor, so it is wrapped in a QMP command: index 3 sends "mouse_set 3".
        for (const QJsonValue& mouse : mice) {
            if (!mouse.toObject().value(QStringLiteral("absolute")).toBool())
                continue;
            const QString line = QStringLiteral("mouse_set %1")
                                     .arg(mouse.toObject().value(QStringLiteral("index")).toInt());
            command(QStringLiteral("human-monitor-command"), {{QStringLiteral("command-line"), line}});
            return true;
        }
        *error = QStringLiteral("qemu has no tablet");
        return false;
    }
    return true;
}

QString QemuSpice::inputTrace() const
{
    // Before start() there is no folder, so the open fails and the result is an empty string, the
    // same as for a missing log.
    QFile file(_dir ? _dir->filePath(QStringLiteral("input.log")) : QString());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool QemuSpice::_connectQmp(QString* error)
{
    const QString path = _dir->filePath(QStringLiteral("qmp"));
    // qemu makes its QMP socket as it starts.
    static_cast<void>(
        QTest::qWaitFor([&] { return QFile::exists(path) || _process.state() != QProcess::Running; }, 15000));
    // The wait above also ends when the process dies, so its state is checked first and its output
    // becomes the error text.
    if (_process.state() != QProcess::Running) {
        *error = QStringLiteral("qemu ended: ") + QString::fromLocal8Bit(_process.readAll());
        return false;
    }
    // The socket file may appear just before qemu listens on it.
    const bool connected = QTest::qWaitFor(
        [&] {
            // Each try starts from an unconnected socket, since connectToServer() refuses one that
            // is still busy with the last attempt.
            _qmp.abort();
            _qmp.connectToServer(path);
            return _qmp.waitForConnected(200);
        },
        10000);
    if (!connected) {
        *error = QStringLiteral("no QMP socket");
        return false;
    }
    // The greeting, then capabilities negotiation.
    if (!_qmp.waitForReadyRead(5000) && !_qmp.canReadLine()) {
        *error = QStringLiteral("no QMP greeting");
        return false;
    }
    _qmp.readLine();
    // qemu accepts no other command until the capabilities are negotiated.
    if (!command(QStringLiteral("qmp_capabilities")).contains(QStringLiteral("return"))) {
        *error = QStringLiteral("QMP refused its capabilities");
        return false;
    }
    return true;
}

void QemuSpice::kill()
{
    // Also works when nothing was started or kill() already ran: the socket is then unconnected
    // and the process is not running.
    _qmp.abort();
    if (_process.state() != QProcess::NotRunning) {
        // `timeout` passes the signal on to qemu.
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
}

bool QemuSpice::running() const { return _process.state() == QProcess::Running; }

// Handles one command at a time and blocks until its reply. Replies carry no id here, so the first
// line with "return" or "error" is taken as the answer, and the events qemu sends in between are
// dropped.
QJsonObject QemuSpice::command(const QString& name, const QJsonObject& arguments)
{
    QJsonObject request{{QStringLiteral("execute"), name}};
    if (!arguments.isEmpty())
        request.insert(QStringLiteral("arguments"), arguments);
    _qmp.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!_qmp.waitForBytesWritten(5000))
        return {};
    // One deadline covers the whole wait, so a stream of events cannot stretch it beyond about 20
    // seconds.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Buffered lines are read before waiting, because waitForReadyRead() reports only new
        // data.
        while (_qmp.canReadLine()) {
            const QJsonObject reply = QJsonDocument::fromJson(_qmp.readLine()).object();
            if (reply.contains(QStringLiteral("return")) || reply.contains(QStringLiteral("error")))
                return reply;
        }
        if (!_qmp.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    return {};
}

QImage QemuSpice::screendump()
{
    // The counter gives each dump its own name: dump1.ppm, dump2.ppm and so on.
    const QString file = _dir->filePath(QStringLiteral("dump%1.ppm").arg(++_dumps));
    const QJsonObject reply = command(QStringLiteral("screendump"), {{QStringLiteral("filename"), file}});
    if (!reply.contains(QStringLiteral("return")))
        return {};
    // QImage loads the whole file here, so it can be removed at once.
    QImage image(file);
    QFile::remove(file);
    return image;
}

int QemuSpice::spiceChannels()
{
    const QJsonObject reply = command(QStringLiteral("query-spice"));
    // Keeps a failed query (-1) apart from a server without clients (0).
    if (!reply.contains(QStringLiteral("return")))
        return -1;
    return reply.value(QStringLiteral("return")).toObject().value(QStringLiteral("channels")).toArray().size();
}

} // namespace VanehubTest
