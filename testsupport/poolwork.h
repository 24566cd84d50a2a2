#pragma once
// A logged-out session's communicator is destroyed on the thread pool, and that waits for
// work posted to the thread that ran the session. Serving that work until the pool is
// idle keeps a test from hanging where something waits for the pool (the application
// object's destructor does). Bounded; false when the time ran out.

#include "testsupport/sanitizerreports.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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
    std::_Exit(withSanitizerReports(result));
}

} // namespace TestSupport
