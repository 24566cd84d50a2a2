#pragma once
// Work run on Qt's global thread pool, as QtConcurrent::run does, with both of its
// hand-offs visible to ThreadSanitizer: the pool's queue and a future's end are guarded
// by futexes inside Debian's uninstrumented libQt5Core, so the sanitizer sees no order
// between what the caller wrote and what the task reads, nor between what the task wrote
// and what the thread that waited for its future reads.

#include "rimefold/handoff.h"

#include <QException>
#include <QFuture>
#include <QFutureInterface>
#include <QRunnable>
#include <QThreadPool>

#include <optional>
#include <type_traits>
#include <utility>

namespace Rimefold {

// The hand-off at the end of every task run here. One for all: a QFuture<void> gives no
// address of its own to name; a waiter that takes it up is ordered after every task
// that ended by then, not only its own.
inline const void* poolTaskEnd()
{
    static const char end = 0;
    return &end;
}

// Where a thread learnt that `future` has finished (a wait on it returned, its watcher
// said finished), before it reads what the task wrote.
template<class T>
void takeUpEnd(const QFuture<T>&)
{
    takeUp(poolTaskEnd());
}

// QtConcurrent::run(call): the result or the exception reaches the future the same way
// (an exception that is no QException arrives as QUnhandledException), and a future
// cancelled before the task starts ends it unrun. Everything the task holds is released
// before its future finishes.
template<class F>
QFuture<std::invoke_result_t<F&>> runInPool(F call)
{
    using Result = std::invoke_result_t<F&>;
    QFutureInterface<Result> promise;
    promise.reportStarted();
    QFuture<Result> future = promise.future();
    std::optional<F> work(std::move(call));
    QThreadPool::globalInstance()->start(QRunnable::create(HandedOff([promise, work]() mutable {
        if (!promise.isCanceled()) {
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*work)();
                } else {
                    promise.reportResult((*work)());
                }
            } catch (const QException& e) {
                promise.reportException(e);
            } catch (...) {
                promise.reportException(QUnhandledException());
            }
        }
        work.reset();
        handOff(poolTaskEnd());
        promise.reportFinished();
    })));
    return future;
}

} // namespace Rimefold
