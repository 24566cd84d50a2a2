#pragma once
// Communicators whose dispatcher posts every call to this thread, as the client
// program's does: while one of their calls or their destruction is awaited, this thread
// must keep running what is posted to it, or the wait never ends.

#include <Ice/CommunicatorF.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <chrono>
#include <future>
#include <memory>

namespace CorvanelTest {

// Runs this thread's events (deferred deletes too) until `future` is ready or timeoutMs
// have passed; false on time-out.
template<class T>
bool serveUntilReady(const std::future<T>& future, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        future.wait_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Destroys `communicator` in another thread while this one runs what its dispatcher
// posts here (a dispatch counts as running until its posted call has run), then deletes
// what was deleted later. False when that took more than timeoutMs; it is still waited
// for, events served, so that the caller does not hang on its own thread.
bool destroyServingEvents(const std::shared_ptr<Ice::Communicator>& communicator, int timeoutMs = 15000);

} // namespace CorvanelTest
