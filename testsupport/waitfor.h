#pragma once
// Waits until a condition holds, at most timeoutMs, running this thread's events
// (deferred deletes included) meanwhile. False when the time ran out; then the wait names
// itself (the caller's file and line) on standard error, so that a test that failed on a
// loaded machine says which of its waits expired.

#include <QTest>

#include <cstdio>
#include <functional>

namespace TestSupport {

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE())
{
    if (QTest::qWaitFor(condition, timeoutMs))
        return true;
    std::fprintf(stderr, "%s:%d: waited %d ms, the condition did not hold\n", file, line, timeoutMs);
    std::fflush(stderr);
    return false;
}

} // namespace TestSupport
