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

// The hand-off at the end of every task run here, for a thread that knows every task has
// ended (the program's exit, once Qt's pool threads are gone): any other waiter takes up
// its own task's end only.
inline const void* everyPoolTaskEnd()
{
    static const char end = 0;
    return &end;
}

// A task's own end: an address inside its future's shared state, which every copy of the
// future names and which goes, with whatever order was stated on it, when the last does.
inline const void* poolTaskEnd(const QFutureInterfaceBase& future)
{
    return future.mutex();
}

namespace PoolRunDetail {
// QFuture<void> keeps its shared state private (QFuture<T> shows it): an explicit
// instantiation may name a private member, and this one hands it out.
using VoidState = QFutureInterfaceBase QFuture<void>::*;
VoidState voidFutureState();
template<VoidState Member>
struct VoidFutureState
{
    friend VoidState voidFutureState() { return Member; }
};
template struct VoidFutureState<&QFuture<void>::d>;

inline const QFutureInterfaceBase& stateOf(const QFuture<void>& future)
{
    return future.*voidFutureState();
}
} // namespace PoolRunDetail

// Where a thread learnt that `future` has finished (a wait on it returned, its watcher
// said finished), before it reads what the task wrote.
inline void takeUpEnd(const QFuture<void>& future)
{
    takeUp(poolTaskEnd(PoolRunDetail::stateOf(future)));
}

// QtConcurrent::run(call) for a call that returns nothing: an exception reaches the future
// as there (one that is no QException arrives as QUnhandledException), and a future
// cancelled before the task starts ends it unrun. The call and all it captured are
// released before the future finishes; what finishes it is an untyped promise, whose
// release (its count, and the free of the shared state if it goes last) is Qt's own and
// touches nothing of ours. A result goes through what the call captured, read once
// takeUpEnd has returned: a typed future's results are cleared by its last typed holder
// inside our code, unordered with a task's last release that frees them.
template<class F>
QFuture<void> runInPool(F call)
{
    static_assert(std::is_void_v<std::invoke_result_t<F&>>,
                  "runInPool: hand a result over through what the call captured");
    QFutureInterface<void> promise;
    promise.reportStarted();
    QFuture<void> future = promise.future();
    std::optional<F> work(std::move(call));
    QThreadPool::globalInstance()->start(QRunnable::create(HandedOff([promise, work]() mutable {
        if (!promise.isCanceled()) {
            try {
                (*work)();
            } catch (const QException& e) {
                promise.reportException(e);
            } catch (...) {
                promise.reportException(QUnhandledException());
            }
        }
        work.reset();
        handOff(poolTaskEnd(promise));
        handOff(everyPoolTaskEnd());
        promise.reportFinished();
    })));
    return future;
}

} // namespace Rimefold
