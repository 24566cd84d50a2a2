#include "strovex/runtime/loggeri.h"
#include "strovex/runtime/logcategories.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

namespace Strovex {

void LoggerI::print(const std::string& message)
{
    if (iceLogCat().isInfoEnabled())
        qCInfo(iceLogCat, "Ice: %s", message.c_str());
}

void LoggerI::trace(const std::string& category, const std::string& message)
{
    if (iceLogCat().isDebugEnabled())
        qCDebug(iceLogCat, "Ice: %s: %s", category.c_str(), message.c_str());
}

namespace {

// Shapes of warnings seen lately: how many were written and left out in the window.
class RepeatedWarnings
{
public:
    // True when `message` is to be written; then *leftOut is how many of its shape were not.
    bool admit(const std::string& message, int* leftOut)
    {
        std::string shape;
        shape.reserve(std::min<size_t>(message.size(), shapeChars));
        for (char c : message) {
            if (shape.size() >= shapeChars)
                break;
            if (c < '0' || c > '9')
                shape.push_back(c);
        }
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(_mutex);
        // Shapes a caller can vary must not grow the table without bound.
        if (_shapes.size() > maxShapes)
            _shapes.clear();
        Shape& seen = _shapes[shape];
        if (now - seen.windowStart >= std::chrono::seconds(LoggerI::warningWindowS)) {
            seen.windowStart = now;
            seen.written = 0;
        }
        if (seen.written >= LoggerI::warningsPerWindow) {
            ++seen.leftOut;
            return false;
        }
        ++seen.written;
        *leftOut = seen.leftOut;
        seen.leftOut = 0;
        return true;
    }

private:
    static constexpr size_t shapeChars = 400;
    static constexpr size_t maxShapes = 1000;
    struct Shape
    {
        std::chrono::steady_clock::time_point windowStart;
        int written = 0;
        int leftOut = 0;
    };
    std::mutex _mutex;
    std::unordered_map<std::string, Shape> _shapes;
};

RepeatedWarnings& repeatedWarnings()
{
    static RepeatedWarnings warnings;
    return warnings;
}

} // namespace

void LoggerI::warning(const std::string& message)
{
    if (!iceLogCat().isWarningEnabled())
        return;
    int leftOut = 0;
    if (!repeatedWarnings().admit(message, &leftOut))
        return;
    if (leftOut > 0)
        qCWarning(iceLogCat, "Ice: %s (%d more like it were not logged)", message.c_str(), leftOut);
    else
        qCWarning(iceLogCat, "Ice: %s", message.c_str());
}

void LoggerI::error(const std::string& message)
{
    if (iceLogCat().isCriticalEnabled())
        qCCritical(iceLogCat, "Ice: %s", message.c_str());
}

std::string LoggerI::getPrefix() { return std::string(); }

std::shared_ptr<Ice::Logger> LoggerI::cloneWithPrefix(const std::string&) { return shared_from_this(); }

} // namespace Strovex
