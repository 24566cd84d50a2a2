#pragma once
// Waiting for a remote call in a thread that must keep its event loop turning.

#include "rimefold/rimefold_export.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <future>

namespace Rimefold {

// Longest a `sync` waits by default. Remote calls of the client carry a shorter
// invocation timeout, so theirs ends them first; this bounds any other future.
constexpr std::chrono::milliseconds defaultSyncTimeout{60000};

namespace detail {
// Throws Ice::InvocationTimeoutException (defined out of line: this header stays free of Ice).
[[noreturn]] RIMEFOLD_EXPORT void throwSyncTimeout();
// How many `sync` waits the calling thread is inside now (benchmarks read it: input is
// held meanwhile).
RIMEFOLD_EXPORT int& waitDepth();
} // namespace detail

} // namespace Rimefold

// Waits for `future` and returns its value, or rethrows the exception it holds (the very
// type the server or Ice raised). A future without shared state throws
// std::future_error (no_state); a ready future returns at once without processing any
// event. A future still pending after `timeout` throws Ice::InvocationTimeoutException;
// its call goes on, and its result is dropped.
//
// While it waits, the calling thread keeps processing its pending events except user
// input: replies of other calls, pushed signals, timers, queued slots and repaints all
// run INSIDE this call. Callers must expect re-entrancy: their own objects may change,
// or be deleted, before `sync` returns. The future must be completed by another thread
// (Ice's future-returning calls complete in Ice's own threads, not through a
// dispatcher), or the wait never ends.
//
// The thread sleeps on the future between passes (it wakes as soon as the reply is
// there), so a long wait costs no CPU; a pass that found events shortens the next
// sleep, so a busy event queue is still served within a millisecond.
template<class T>
T sync(std::future<T> future, std::chrono::milliseconds timeout = Rimefold::defaultSyncTimeout)
{
    using namespace std::chrono_literals;
    if (!future.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    if (future.wait_for(0ms) != std::future_status::ready) {
        struct Depth
        {
            Depth() { ++Rimefold::detail::waitDepth(); }
            ~Depth() { --Rimefold::detail::waitDepth(); }
        } depth;
        constexpr auto shortest = 1ms;
        constexpr auto longest = 8ms;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto pause = shortest;
        do {
            if (std::chrono::steady_clock::now() >= deadline) {
                Rimefold::detail::throwSyncTimeout();
            }
            bool busy = false;
            if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
                busy = dispatcher->processEvents(QEventLoop::ExcludeUserInputEvents);
            }
            pause = busy ? shortest : std::min<std::chrono::milliseconds>(pause * 2, longest);
        } while (future.wait_for(pause) != std::future_status::ready);
    }
    return future.get();
}
