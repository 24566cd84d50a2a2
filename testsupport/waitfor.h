#pragma once
// Waits until a condition holds, at most timeoutMs, running this thread's events
// (deferred deletes included) meanwhile. False when the time ran out.

#include <QTest>

#include <functional>

namespace TestSupport {

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace TestSupport
