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

struct RepeatedLines::State
{
    struct Shape
    {
        std::chrono::steady_clock::time_point windowStart;
        int written = 0;
        int leftOut = 0;
    };
    int perWindow;
    std::chrono::seconds window;
    size_t maxShapes;
    std::mutex mutex;
    std::unordered_map<std::string, Shape> shapes;
    // Shared by the shapes past maxShapes.
    Shape others;
};

RepeatedLines::RepeatedLines(int perWindow, int windowS, size_t maxShapes)
    : _state(std::make_unique<State>())
{
    _state->perWindow = perWindow;
    _state->window = std::chrono::seconds(windowS);
    _state->maxShapes = maxShapes;
}

RepeatedLines::~RepeatedLines() = default;

bool RepeatedLines::admit(const std::string& shape, int* leftOut)
{
    State& state = *_state;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.shapes.find(shape);
    if (found == state.shapes.end() && state.shapes.size() >= state.maxShapes) {
        // Shapes whose window has passed with nothing left to tell make room.
        for (auto it = state.shapes.begin(); it != state.shapes.end();) {
            if (now - it->second.windowStart >= state.window && it->second.leftOut == 0)
                it = state.shapes.erase(it);
            else
                ++it;
        }
    }
    State::Shape* seen = nullptr;
    if (found != state.shapes.end())
        seen = &found->second;
    else if (state.shapes.size() < state.maxShapes)
        seen = &state.shapes[shape];
    else
        seen = &state.others;
    if (now - seen->windowStart >= state.window) {
        seen->windowStart = now;
        seen->written = 0;
    }
    if (seen->written >= state.perWindow) {
        ++seen->leftOut;
        return false;
    }
    ++seen->written;
    *leftOut = seen->leftOut;
    seen->leftOut = 0;
    return true;
}

namespace {

// The text without its numbers (ports, request ids), at most 400 characters.
std::string warningShape(const std::string& message)
{
    constexpr size_t shapeChars = 400;
    std::string shape;
    shape.reserve(std::min<size_t>(message.size(), shapeChars));
    for (char c : message) {
        if (shape.size() >= shapeChars)
            break;
        if (c < '0' || c > '9')
            shape.push_back(c);
    }
    return shape;
}

RepeatedLines& repeatedWarnings()
{
    static RepeatedLines warnings(LoggerI::warningsPerWindow, LoggerI::warningWindowS, LoggerI::maxWarningShapes);
    return warnings;
}

} // namespace
void LoggerI::warning(const std::string& message)
{
    if (!iceLogCat().isWarningEnabled())
        return;
    int leftOut = 0;
    if (!repeatedWarnings().admit(warningShape(message), &leftOut))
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
