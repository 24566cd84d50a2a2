#pragma once
// A QThread's end, made visible to ThreadSanitizer. Qt emits `finished` while its own
// finishing code still runs on the ending thread and reads the object (a queued receiver's
// hand-off calls the sender's metaObject()); deleted from that signal, the object goes
// while still in use. QThread::wait() returns through a futex inside Debian's
// uninstrumented libQt5Core, so even a join gives the sanitizer no order on its own.

#include "rimefold/handoff.h"

#include <QThread>

namespace Rimefold {

// A finished thread's last steps take a few ms; this bounds the wait should they not.
constexpr unsigned long threadEndWaitMs = 2000;

// The hand-off at the end of every thread marked: one for all, so that the slot holds
// nothing the ending thread would read (it may be connected while the thread runs). A
// joiner is ordered after every marked thread that ended by then, not only its own.
inline const void* threadEnd()
{
    static const char end = 0;
    return &end;
}

// The hand-off at the end of `thread`'s run: connect it after every other receiver of
// `finished`, which Qt calls in the order they were connected.
inline void markEnd(QThread* thread)
{
    QObject::connect(
        thread, &QThread::finished, thread, [] { handOff(threadEnd()); }, Qt::DirectConnection);
}

// Waits, bounded, for `thread` to end; true once it has, and everything it did is seen.
inline bool joinEnded(QThread* thread, unsigned long ms = threadEndWaitMs)
{
    if (!thread->wait(ms))
        return false;
    takeUp(threadEnd());
    return true;
}

// Deletes `thread` in the thread it belongs to, once it has really ended: `finished` is
// taken up there, queued, and joined before the delete. Connect other receivers of
// `finished` before this.
inline void deleteWhenEnded(QThread* thread)
{
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread] {
            // Past the bound, ~QThread joins a thread still finishing all the same.
            joinEnded(thread);
            thread->deleteLater();
        },
        Qt::QueuedConnection);
    markEnd(thread);
}

} // namespace Rimefold
