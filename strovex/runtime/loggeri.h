#pragma once
// Ice logger that sends the Ice run time's own messages into Qt logging, on the category
// "ice". Set it as the logger of a communicator (Ice::InitializationData::logger).

#include "strovex/strovex_export.h"

#include <Ice/Logger.h>

#include <memory>
#include <string>

namespace Strovex {

// Lines of one shape are written perWindow times in each window; the rest are counted,
// and the next one written says how many were left out. At most maxShapes shapes are told
// apart: past them (shapes a caller can vary), the shapes not yet known share one more
// shape with its own count, so the bound never lapses. Thread-safe.
//
// A line whose caller is known (the session or address a server is answering) is written
// only while that caller has written fewer than perCaller lines of every kind in the
// window and fewer than perWindow of this kind, and its kind fewer than perCaller from all
// callers: one caller can neither fill the log with lines of many kinds nor use up a kind
// for the others. Past maxCallers callers, new ones share one bound too.
class STROVEX_EXPORT RepeatedLines
{
public:
    RepeatedLines(int perWindow, int windowS, size_t maxShapes, int perCaller = 0, size_t maxCallers = 0);
    ~RepeatedLines();
    RepeatedLines(const RepeatedLines&) = delete;
    RepeatedLines& operator=(const RepeatedLines&) = delete;

    // True when a line of `shape` is to be written; then *leftOut is how many of it were not.
    bool admit(const std::string& shape, int* leftOut);
    // The same for a line of `caller` (empty: none known, as above); when written,
    // *callerLeftOut is how many of that caller's lines were not.
    bool admit(const std::string& shape, const std::string& caller, int* leftOut, int* callerLeftOut);

private:
    struct State;
    std::unique_ptr<State> _state;
};

// What a written line adds about the lines RepeatedLines::admit left out before it.
STROVEX_EXPORT std::string leftOutSaid(int leftOut, int callerLeftOut);

// Thread-safe: any Ice thread may call it. Create it with std::make_shared.
//
// Ice warns once per failed dispatch, so a caller that sends malformed requests in a loop
// would write a line each. Of warnings of one shape (the text without its numbers: ports,
// request ids), the first warningsPerWindow in each warningWindowS seconds are written;
// the rest are counted, and the next one written says how many were left out
// (RepeatedLines, telling maxWarningShapes shapes apart).
class STROVEX_EXPORT LoggerI
    : public Ice::Logger
    , public std::enable_shared_from_this<LoggerI>
{
public:
    static constexpr int warningsPerWindow = 5;
    static constexpr int warningWindowS = 60;
    static constexpr size_t maxWarningShapes = 1000;
    // Lines of all kinds one caller may have written in a window (RepeatedLines).
    static constexpr int warningsPerCaller = 20;
    static constexpr size_t maxWarningCallers = 1000;

    void print(const std::string& message) override;
    void trace(const std::string& category, const std::string& message) override;
    void warning(const std::string& message) override;
    void error(const std::string& message) override;
    std::string getPrefix() override;
    // The prefix is ignored: the category already says where the message comes from.
    std::shared_ptr<Ice::Logger> cloneWithPrefix(const std::string& prefix) override;
};

} // namespace Strovex
