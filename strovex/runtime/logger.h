#pragma once
// Destination of a server process's Qt messages: standard error, the system log or a
// file, one "%1 [%2] %3\n" line per message.

#include "strovex/strovex_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class QFile;

namespace Strovex {

// Thread: `log` may be called from any thread. File writes are funnelled into the
// logger's own thread (queued slot call), so they stay in order; standard-error and
// system-log writes happen in the calling thread.
// Lifetime: owned by whoever created it; destroy it in its own thread, once no other
// thread can still call `log`. The destructor writes the lines still queued for the file
// before closing it.
class STROVEX_EXPORT Logger : public QObject
{
    Q_OBJECT
public:
    enum LoggingMethod { Default = 0, System = 1, File = 2 };
    Q_ENUM(LoggingMethod)

    // "System" selects the system log, "File" the file, anything else standard error
    // (exact, case-sensitive). The caller owns the result.
    static Logger* create(const QString& method, const QString& fileName);

    Logger(LoggingMethod method, const QString& fileName);
    ~Logger() override;

    void log(QtMsgType type, const QString& message);

    LoggingMethod method() const { return _method; }

    // The log file rotates by size: a line that would take it past `maxBytes` first renames
    // it to "<file>.1" (the older ones to ".2" up to "<file>.<keep>", the oldest dropped)
    // and starts a new one. 0 never rotates. Set it before the logger is shared.
    void setFileRotation(qint64 maxBytes, int keep)
    {
        _maxFileBytes = maxBytes;
        _keptFiles = keep;
    }
    static constexpr qint64 defaultMaxFileBytes = 16 * 1024 * 1024;
    static constexpr int defaultKeptFiles = 3;

    // Where system-log entries go: empty (the default) means the C library's system
    // log; otherwise the Unix datagram socket at this path receives the same entries in
    // the system log's wire form ("<PRI>Mmm dd hh:mm:ss ident[pid]: text"). Set it before
    // the logger is shared between threads.
    void setSystemLogSocket(const QString& path) { _systemLogSocket = path; }

    // One log line in UTF-8: local time "yyyy/MM/dd hh:mm:ss.zzz", the level tag right
    // aligned on eight characters, the message.
    static QByteArray _formatMessage(QtMsgType type, const QString& message,
                                     const QDateTime& when = QDateTime::currentDateTime());

    // The pieces a message is sent to the system log in: at most `maxUnits` UTF-16 code
    // units each, never splitting a surrogate pair. An empty message gives one empty piece.
    static QStringList splitForSystemLog(const QString& message, int maxUnits = 8192);

private Q_SLOTS:
    void _writeDataToFile(QByteArray data);

private:
    void openFile();
    void closeFile();
    void rotateFile();
    void writeToSystemLog(QtMsgType type, const QString& message);

    QFile* _file = nullptr;
    LoggingMethod _method;
    QString _fileName;
    QByteArray _ident;
    QString _systemLogSocket;
    // Fixed at construction: whether lines go through the file slot. Read from any
    // thread, so it must not follow `_file`, which the logger thread replaces on reopen.
    bool _toFile = false;
    qint64 _maxFileBytes = defaultMaxFileBytes;
    int _keptFiles = defaultKeptFiles;
};

} // namespace Strovex
