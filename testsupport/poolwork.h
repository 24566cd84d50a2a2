#pragma once
// A logged-out session's communicator is destroyed on the thread pool, and that waits for
// work posted to the thread that ran the session. Serving that work until the pool is
// idle keeps a test from hanging where something waits for the pool (the application
// object's destructor does). Bounded; false when the time ran out.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace TestSupport {

inline bool serveThreadPoolWork(int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (QThreadPool::globalInstance()->activeThreadCount() > 0) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// For a test main after its tests: serve the pool's work; when it is still busy once the
// bound ran out, end the process with the tests' result instead of letting the
// application object's destructor wait for the pool without end.
inline void endUnlessPoolSettles(int result)
{
    if (serveThreadPoolWork())
        return;
    std::fprintf(stderr, "thread pool still busy at exit: ending without waiting for it\n");
    std::fflush(nullptr);
    std::_Exit(result);
}

// Qt does not join the threads it ends: QThread::wait() and the pool's waitForDone(), which
// the application object's destructor calls, return once a thread's own work is over, while
// the thread still runs its thread-exit destructors (Qt's, glib's and OpenSSL's per-thread
// data). Under load they can still be running when the exit handlers destroy those libraries'
// globals. For a test main after its application object went: waits, bounded, until no
// thread of Qt's is still ending. False when the time ran out.
inline bool awaitEndingQtThreads(int timeoutMs = 5000)
{
    const auto ending = [] {
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (!comm.open(QIODevice::ReadOnly))
                continue; // gone meanwhile
            const QByteArray name = comm.readAll().trimmed();
            // An ending thread's name reads empty.
            if (name.isEmpty() || name == "Thread (pooled)" || name == "QThread")
                return true;
        }
        return false;
    };
    const QDeadlineTimer deadline(timeoutMs);
    while (ending()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "a thread of Qt's was still ending at exit\n");
            return false;
        }
        QThread::msleep(1);
    }
    return true;
}

} // namespace TestSupport
