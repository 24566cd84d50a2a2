/*
 * Writes formatted messages to standard error, a file or the system log, as chosen at
 * construction. log is the entry point: system-log and standard-error output happens in the
 * calling thread, while file lines go through the slot _writeDataToFile in the logger's own
 * thread. That slot alone reopens and rotates the file after construction, so _file needs no lock.
 * System-log messages are first split into pieces and then go either through the C library under a
 * process-wide mutex or straight to a datagram socket.
 */
#include "strovex/runtime/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace Strovex {

namespace {

int systemLogPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_CRIT;
    case QtFatalMsg:
        return LOG_ALERT;
    default:
        return LOG_NOTICE;
    }
}

const char* levelTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "   Debug";
    case QtInfoMsg:
        return "    Info";
    case QtWarningMsg:
        return " Warning";
    case QtCriticalMsg:
        return "Critical";
    case QtFatalMsg:
        return "   Fatal";
    default:
        return " Unknown";
    }
}

// openlog keeps the ident pointer and closelog forgets it: without this lock two threads
// could send entries under each other's (or no) ident.
std::mutex& systemLogMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The header the C library puts in front of an entry, "<PRI>Mmm dd hh:mm:ss ident[pid]: ",
// with English month names whatever the locale.
QByteArray systemLogHeader(int priority, const QByteArray& ident)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12], local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    QByteArray header;
    // Facility and severity share one number: LOG_USER is 8 and LOG_WARNING 4, so a warning starts
    // with "<12>".
    header.append('<').append(QByteArray::number(LOG_USER | priority)).append('>');
    header.append(stamp).append(' ').append(ident);
    header.append('[').append(QByteArray::number(qint64(::getpid()))).append("]: ");
    return header;
}

} // namespace

Logger* Logger::create(const QString& method, const QString& fileName)
{
    LoggingMethod m = Default;
    if (method == QLatin1String("System"))
        m = System;
    else if (method == QLatin1String("File"))
        m = File;
    return new Logger(m, fileName);
}

Logger::Logger(LoggingMethod method, const QString& fileName)
    : _method(method)
    , _fileName(fileName)
{
    switch (_method) {
    case Default:
        std::fprintf(stdout, "Logging to stderr.\n");
        std::fflush(stdout);
        break;
    case System:
        // Read once, so the application name must be set before the logger is made.
        _ident = QCoreApplication::applicationName().toUtf8();
        break;
    case File:
        // _toFile stays false here, and log falls back to standard error.
        if (_fileName.isEmpty()) {
            std::fprintf(stderr, "No log file specified in the configuration file.\n");
            break;
        }
        // Set whether or not the file opens; from here on openFile leaves _file non-null even
        // after a failure, which the slot relies on when it dereferences it.
        _toFile = true;
        openFile();
        std::fprintf(stderr, "Logging to %s.\n", _fileName.toLocal8Bit().constData());
        break;
    }
}

Logger::~Logger()
{
    // Lines queued from other threads have not been written yet; write them before the
    // file is closed rather than let QObject drop them.
    if (_toFile)
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    closeFile();
}

void Logger::openFile()
{
    // Frees the old QFile before the pointer is replaced; on the first call there is none.
    closeFile();
    // A first start on a fresh host: the log's folder may not exist yet.
    QDir().mkpath(QFileInfo(_fileName).absolutePath());
    _file = new QFile(_fileName);
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "Logger: Could not open log file %s : %s\n", _fileName.toLocal8Bit().constData(),
                     _file->errorString().toLocal8Bit().constData());
    }
}

void Logger::closeFile()
{
    if (!_file)
        return;
    if (_file->isOpen()) {
        // Leaves two empty lines after the last entry, which sets the next run's lines apart in an
        // appended file.
        _file->write("\n\n");
        _file->flush();
        _file->close();
    }
    delete _file;
    _file = nullptr;
}

void Logger::log(QtMsgType type, const QString& message)
{
    if (_method == System) {
        writeToSystemLog(type, message);
        return;
    }
    // Formatted in the calling thread, so the time stamp tells when the message was logged and not
    // when it reached the file.
    const QByteArray line = _formatMessage(type, message);
    if (_toFile) {
        // From another thread the line waits for the event loop of the logger's thread; from that
        // thread itself it is written at once. The slot is looked up by name, so renaming it fails
        // only at run time.
        QMetaObject::invokeMethod(this, "_writeDataToFile", Qt::AutoConnection, Q_ARG(QByteArray, line));
        return;
    }
    // A single fwrite holds the stream's lock throughout, which keeps lines of different threads
    // from mixing.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

void Logger::rotateFile()
{
    closeFile();
    const auto kept = [this](int index) { return QStringLiteral("%1.%2").arg(_fileName).arg(index); };
    QFile::remove(kept(qMax(1, _keptFiles)));
    // Runs from the highest index down because QFile::rename does not overwrite an existing file.
    // With three kept files, ".3" is removed, ".2" becomes ".3", ".1" becomes ".2", and the
    // current log then takes ".1".
    for (int index = qMax(1, _keptFiles) - 1; index >= 1; --index)
        QFile::rename(kept(index), kept(index + 1));
    if (_keptFiles > 0)
        QFile::rename(_fileName, kept(1));
    else
        QFile::remove(_fileName);
    openFile();
}

void Logger::_writeDataToFile(QByteArray data)
{
    // Notices a log that was moved or deleted from outside and starts a new one under the same
    // name.
    if (!QFile::exists(_fileName))
        openFile();
    // A file of 16777200 bytes and a line of 20 would pass the default 16777216, so it rotates
    // first. An empty file never rotates, so a line longer than the limit is still written, whole,
    // into a fresh file.
    if (_maxFileBytes > 0 && _file->isOpen() && _file->size() > 0 && _file->size() + data.size() > _maxFileBytes)
        rotateFile();
    // Writing to a closed QFile makes Qt warn, and that warning would come straight back
    // here through the message handler: treat a closed file as a failed write instead.
    const bool written = _file->isOpen() && _file->write(data) == data.size();
    if (!written) {
        std::fprintf(stderr, "Could not write log line to log file %s\n", _file->fileName().toLocal8Bit().constData());
    }
    // Hands each line to the kernel at once, so it outlives a crash of this process.
    if (_file->isOpen())
        _file->flush();
}

QByteArray Logger::_formatMessage(QtMsgType type, const QString& message, const QDateTime& when)
{
    // The three-argument arg fills all places in one pass, so a "%1" inside the message stays as
    // it is.
    return QStringLiteral("%1 [%2] %3\n")
        .arg(when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz")), QLatin1String(levelTag(type)), message)
        .toUtf8();
}

QStringList Logger::splitForSystemLog(const QString& message, int maxUnits)
{
    QStringList pieces;
    int pos = 0;
    // maxUnits must be at least 1, as pos advances only by the piece's length. With the default
    // 8192, a pair at indexes 8191 and 8192 makes the first piece 8191 units long. The test for
    // length above 1 keeps a limit of 1 from producing empty pieces for ever.
    do {
        int length = qMin(maxUnits, message.size() - pos);
        // A cut between the two halves of a surrogate pair would turn both into
        // replacement characters once converted to UTF-8.
        if (length > 1 && pos + length < message.size() && message.at(pos + length - 1).isHighSurrogate()
            && message.at(pos + length).isLowSurrogate())
            --length;
        pieces << message.mid(pos, length);
        pos += length;
    } while (pos < message.size());
    return pieces;
}

void Logger::writeToSystemLog(QtMsgType type, const QString& message)
{
    const int priority = systemLogPriority(type);
    const QStringList pieces = splitForSystemLog(message);

    if (_systemLogSocket.isEmpty()) {
        // Held over all pieces, so those of one message are not mixed with another thread's.
        std::unique_lock<std::mutex> locker(systemLogMutex());
        ::openlog(_ident.constData(), LOG_PID, LOG_USER);
        // The "%s" format keeps percent signs in the message from being read as directives.
        for (const QString& piece : pieces)
            ::syslog(priority, "%s", piece.toUtf8().constData());
        ::closelog();
        return;
    }

    const QByteArray path = QFile::encodeName(_systemLogSocket);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing zero, which the memset supplies; a longer one drops
    // the message silently.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    for (const QString& piece : pieces) {
        const QByteArray entry = systemLogHeader(priority, _ident) + piece.toUtf8();
        ssize_t sent;
        // Only an interrupted call is repeated; after any other error the piece is lost and the
        // next one is tried. The socket is blocking, so a full receiver holds up the logging
        // thread.
        do {
            sent = ::sendto(fd, entry.constData(), size_t(entry.size()), 0, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address);
        } while (sent < 0 && errno == EINTR);
    }
    ::close(fd);
}

} // namespace Strovex

#include "moc_logger.cpp"
