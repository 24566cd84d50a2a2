/*
 * Passes Ice's messages on to the "ice" category and limits how often similar warnings appear. A
 * warning is reduced to its shape, joined with the caller that LoggedCaller knows for the thread,
 * and put to one process-wide RepeatedLines. That object counts lines per time window in several
 * tables under one mutex and admits a line only if every count that applies has room. Refused
 * lines are tallied, and the next admitted line reports them through leftOutSaid.
 */
#include "strovex/runtime/loggeri.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/loggedtext.h"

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
        // Starts at the clock's epoch, so the window of a new entry normally counts as expired and
        // admit opens it at the first line.
        std::chrono::steady_clock::time_point windowStart;
        int written = 0;
        int leftOut = 0;
    };
    // Counts per key, at most maxKeys of them; the keys past them share `others`.
    struct Table
    {
        int perWindow = 0;
        size_t maxKeys = 0;
        std::unordered_map<std::string, Shape> keys;
        Shape others;

        // The reference stays valid when the map grows, but a later call on the same table may
        // erase the entry. admit therefore asks each table once per line and keeps the mutex until
        // it is done with the results.
        Shape& entry(const std::string& key, std::chrono::steady_clock::time_point now, std::chrono::seconds window)
        {
            auto found = keys.find(key);
            if (found != keys.end())
                return found->second;
            if (keys.size() >= maxKeys) {
                // Keys whose window has passed with nothing left to tell make room.
                for (auto it = keys.begin(); it != keys.end();) {
                    // An entry with untold left-out lines stays even after its window, so that its
                    // number is not lost.
                    if (now - it->second.windowStart >= window && it->second.leftOut == 0)
                        it = keys.erase(it);
                    else
                        ++it;
                }
            }
            if (keys.size() < maxKeys)
                return keys[key];
            return others;
        }
    };
    std::chrono::seconds window;
    std::mutex mutex;
    // Lines of no known caller, by kind.
    Table shapes;
    // Lines of known callers: by caller and kind, by caller, and by kind from all of them.
    Table callerShapes;
    Table callers;
    Table callersShapes;
};

RepeatedLines::RepeatedLines(int perWindow, int windowS, size_t maxShapes, int perCaller, size_t maxCallers)
    : _state(std::make_unique<State>())
{
    _state->window = std::chrono::seconds(windowS);
    _state->shapes.perWindow = perWindow;
    _state->shapes.maxKeys = maxShapes;
    _state->callerShapes.perWindow = perWindow;
    // Room for four kinds per caller on average: 100 callers give 400 keys.
    _state->callerShapes.maxKeys = maxCallers * 4;
    _state->callers.perWindow = perCaller;
    _state->callers.maxKeys = maxCallers;
    _state->callersShapes.perWindow = perCaller;
    _state->callersShapes.maxKeys = maxShapes;
}

// Defined here because unique_ptr needs the complete State to delete it.
RepeatedLines::~RepeatedLines() = default;

bool RepeatedLines::admit(const std::string& shape, int* leftOut)
{
    return admit(shape, std::string(), leftOut, nullptr);
}

bool RepeatedLines::admit(const std::string& shape, const std::string& caller, int* leftOut, int* callerLeftOut)
{
    State& state = *_state;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(state.mutex);
    // With maxCallers 0 no line is counted by caller, and all of them use the table by kind alone.
    const bool byCaller = !caller.empty() && state.callers.maxKeys > 0;
    // The most telling count first: its left-out lines are the ones the written line names.
    State::Shape* counts[3] = {};
    int perWindow[3] = {};
    int used = 0;
    if (byCaller) {
        // The line feed keeps caller "a" with shape "bc" apart from caller "ab" with shape "c".
        counts[used] = &state.callerShapes.entry(caller + '\n' + shape, now, state.window);
        perWindow[used++] = state.callerShapes.perWindow;
        counts[used] = &state.callers.entry(caller, now, state.window);
        perWindow[used++] = state.callers.perWindow;
        counts[used] = &state.callersShapes.entry(shape, now, state.window);
        perWindow[used++] = state.callersShapes.perWindow;
    } else {
        counts[used] = &state.shapes.entry(shape, now, state.window);
        perWindow[used++] = state.shapes.perWindow;
    }
    bool room = true;
    for (int i = 0; i < used; ++i) {
        State::Shape& seen = *counts[i];
        // Only written starts afresh; leftOut carries over. With a limit of 5 and 8 equal lines, 3
        // are left out, and the first line of the next window reports them.
        if (now - seen.windowStart >= state.window) {
            seen.windowStart = now;
            seen.written = 0;
        }
        room = room && seen.written < perWindow[i];
    }
    // Nothing is added to written until all counts have been checked, so a refused line uses up no
    // allowance. The output arguments are left untouched.
    if (!room) {
        for (int i = 0; i < used; ++i)
            ++counts[i]->leftOut;
        return false;
    }
    for (int i = 0; i < used; ++i)
        ++counts[i]->written;
    *leftOut = counts[0]->leftOut;
    // Each refusal raises all counts in use, so this number can include lines already in leftOut.
    if (callerLeftOut)
        *callerLeftOut = byCaller ? counts[1]->leftOut : 0;
    for (int i = 0; i < used; ++i)
        counts[i]->leftOut = 0;
    return true;
}

std::string leftOutSaid(int leftOut, int callerLeftOut)
{
    std::string said;
    if (leftOut > 0)
        said += " (" + std::to_string(leftOut) + " more like it were not logged)";
    if (callerLeftOut > 0)
        said += " (" + std::to_string(callerLeftOut) + " more of the same caller's were not logged)";
    return said;
}

namespace {

// The text without its numbers (ports, request ids), at most 400 characters.
std::string warningShape(const std::string& message)
{
    // "port 4061 closed" and "port 4062 closed" both become "port  closed" and share a count. The
    // length limit also bounds the memory each key takes.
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
    // One object for all LoggerI instances, built on first use; the language makes that
    // initialisation thread-safe.
    static RepeatedLines warnings(LoggerI::warningsPerWindow, LoggerI::warningWindowS, LoggerI::maxWarningShapes,
                                  LoggerI::warningsPerCaller, LoggerI::maxWarningCallers);
    return warnings;
}

} // namespace
void LoggerI::warning(const std::string& message)
{
    // Tested first, so a disabled category neither uses up allowance nor consumes the caller kept
    // for a failure.
    if (!iceLogCat().isWarningEnabled())
        return;
    int leftOut = 0;
    int callerLeftOut = 0;
    // The caller's name is worked out before admit takes its mutex, so the naming function never
    // runs under that lock.
    if (!repeatedWarnings().admit(warningShape(message), LoggedCaller::currentOrFailed(), &leftOut, &callerLeftOut))
        return;
    qCWarning(iceLogCat, "Ice: %s%s", message.c_str(), leftOutSaid(leftOut, callerLeftOut).c_str());
}

void LoggerI::error(const std::string& message)
{
    if (iceLogCat().isCriticalEnabled())
        qCCritical(iceLogCat, "Ice: %s", message.c_str());
}

std::string LoggerI::getPrefix() { return std::string(); }

// The prefix is ignored and the same logger shared, which requires this object to be owned by a
// shared_ptr already.
std::shared_ptr<Ice::Logger> LoggerI::cloneWithPrefix(const std::string&) { return shared_from_this(); }

} // namespace Strovex
