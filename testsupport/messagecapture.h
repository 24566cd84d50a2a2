#pragma once
// Records the Qt messages logged while it exists (any thread), then puts the previous
// handler back. Messages that category filters drop never reach it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

struct CapturedMessage
{
    QtMsgType type;
    QString category;
    QString text;
};

class MessageCapture
{
public:
    MessageCapture()
    {
        {
            std::lock_guard<std::mutex> locker(lock());
            current() = this;
        }
        _previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(_previous);
        // A thread may be inside the handler still: it holds the lock while it writes here.
        std::lock_guard<std::mutex> locker(lock());
        current() = nullptr;
    }
    QList<CapturedMessage> messages() const
    {
        std::lock_guard<std::mutex> locker(lock());
        return _messages;
    }
    QList<CapturedMessage> messages(const QString& category) const
    {
        QList<CapturedMessage> result;
        for (const CapturedMessage& m : messages())
            if (m.category == category)
                result << m;
        return result;
    }
    // The texts of the messages of one type, of one category unless it is null.
    QStringList texts(QtMsgType type, const QString& category = QString()) const
    {
        QStringList result;
        for (const CapturedMessage& m : messages())
            if (m.type == type && (category.isNull() || m.category == category))
                result << m.text;
        return result;
    }

private:
    // The capture in force and its messages, under lock(): the handler runs on any thread,
    // also while the capture ends on another.
    static MessageCapture*& current()
    {
        static MessageCapture* capture = nullptr;
        return capture;
    }
    static std::mutex& lock()
    {
        static std::mutex mutex;
        return mutex;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // The offscreen platform's own note when a shown window's size bounds change: no
        // window system to tell, nothing of the program's.
        if (text == QLatin1String("This plugin does not support propagateSizeHints()"))
            return;
        std::lock_guard<std::mutex> locker(lock());
        if (MessageCapture* self = current())
            self->_messages << CapturedMessage{type, QString::fromUtf8(context.category), text};
    }

    QtMessageHandler _previous = nullptr;
    QList<CapturedMessage> _messages;
};

// Redirects this process's standard error into a file while it exists.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        _saved = ::dup(2);
        std::FILE* file = std::tmpfile();
        if (file) {
            _fd = ::dup(fileno(file));
            std::fclose(file);
        }
        if (_fd >= 0 && _saved >= 0)
            ::dup2(_fd, 2);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        if (_saved >= 0) {
            ::dup2(_saved, 2);
            ::close(_saved);
        }
        if (_fd >= 0)
            ::close(_fd);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far; the capture goes on.
    QByteArray text() const
    {
        std::fflush(stderr);
        QByteArray result;
        if (_fd < 0)
            return result;
        char buffer[4096];
        off_t offset = 0;
        ssize_t n;
        while ((n = ::pread(_fd, buffer, sizeof buffer, offset)) > 0) {
            result.append(buffer, int(n));
            offset += n;
        }
        return result;
    }

private:
    int _saved = -1;
    int _fd = -1;
};
