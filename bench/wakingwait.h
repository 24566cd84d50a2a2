#pragma once
// The one wait of the benchmarks: it wakes for each event, as the application's loop does.

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace BenchWait {

// Runs this thread's event loop until `done()` holds, at most timeoutMs; false when the
// time ran out. The loop wakes for each event as the application's does, where a polling
// wait (QTest::qWaitFor) sleeps 10 ms between passes and so adds up to 10 ms to every
// reply a chain of calls waits for: timed waits must not poll.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Checked once per pass of the loop, before it waits for more events.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (done())
            loop.quit();
    });
    bound.start(timeoutMs);
    loop.exec();
    return done();
}

} // namespace BenchWait
