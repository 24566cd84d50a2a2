#pragma once
// A logged-out session's communicator is destroyed on the thread pool, and that waits for
// work posted to the thread that ran the session. Serving that work until the pool is
// idle lets it run there, where its receivers live, before a test goes on. Bounded; false
// when the time ran out.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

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

} // namespace TestSupport
