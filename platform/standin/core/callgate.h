#pragma once
// What stands in front of every published servant: the call log and fault injection.

#include "platform/standin/core/standincontrol.h"

#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace Standin {

// The log of calls received and the faults to apply; one per process.
// Thread-safe.
class CallBook
{
public:
    static CallBook& instance();

    // The log keeps the newest calls that fit in this many bytes (parameters, names and
    // context, plus a fixed cost per call), so a long-running master stays bounded.
    static constexpr size_t defaultMaxLoggedBytes = 32 * 1024 * 1024;
    explicit CallBook(size_t maxLoggedBytes = defaultMaxLoggedBytes);

    // In-parameters above this size are logged as an empty sequence: file-transfer
    // chunks would otherwise keep every uploaded byte in the master, and a read of the
    // log would outgrow a client's message size limit.
    static constexpr size_t maxLoggedParams = 256 * 1024;

    // How long a dropped or held call (or work) waits for releaseDropped() at most.
    static constexpr std::chrono::minutes dropBound{2};

    // Records one call; returns the fault to apply (kind Delay with delayMs 0: none).
    // `generation`, if given, is how often releaseDropped() had run when the call was
    // logged: a release that follows the call into the log is a release of the call.
    StandinControl::Fault record(const std::string& objectName, const Ice::Current& current,
                                 std::vector<Ice::Byte> params, unsigned long long* generation = nullptr);

    // Work that no call carries (a job's commit) fails on a Fail fault named for it
    // exactly (no wildcard): true when one was there, and it is used up like a call's.
    bool takeWorkFault(const std::string& objectName, const std::string& work);
    // Work held on a Delay -1 fault named for it exactly: true when one was there (used up
    // like a call's), with `generation` set for released().
    bool takeWorkHold(const std::string& objectName, const std::string& work, unsigned long long* generation);
    // True once releaseDropped() has run after `generation` was taken.
    bool released(unsigned long long generation) const;

    void addFault(const StandinControl::Fault& fault);
    void clearFaults();
    StandinControl::CallList calls(long long sinceSeq) const;
    void clearCalls();

    // Blocks a call recorded when releaseDropped() had run `generation` times until the
    // next releaseDropped() or the bound passes.
    void waitDropped(unsigned long long generation);
    // Runs `answer` at the next releaseDropped() for a call recorded at `generation`, at
    // once when that release has already run.
    void onReleased(unsigned long long generation, std::function<void()> answer);
    void releaseDropped();

private:
    // Uses up the first fault on work `work` of `objectName` of `kind` that `wanted` takes;
    // under _mutex.
    bool takeWorkFaultLocked(const std::string& objectName, const std::string& work, StandinControl::FaultKind kind,
                             bool (*wanted)(const StandinControl::Fault&));

    mutable std::mutex _mutex;
    std::condition_variable _released;
    unsigned long long _releaseGeneration = 0;
    long long _seq = 0;
    const size_t _maxLoggedBytes;
    size_t _loggedBytes = 0;
    std::deque<StandinControl::Call> _calls;
    std::vector<StandinControl::Fault> _faults;
    std::vector<std::function<void()>> _onRelease;
};

// Wraps one servant: logs each request with its raw in-parameters, applies a matching
// fault, then dispatches to the servant, with the request's caller named to the log.
//
// A delay runs the call at once and holds its reply, without a dispatch thread (a servant
// that answers asynchronously holds it in the thread that answers). With `delayReplies`,
// for a servant on an adapter that dispatches each connection's calls in order, a call
// held until released that its servant answers asynchronously holds its reply instead of
// its dispatch, so that the calls behind it on the connection go on.
class CallGate : public Ice::DispatchInterceptor
{
public:
    CallGate(std::shared_ptr<Ice::Object> servant, std::string objectName, bool delayReplies = false);

    bool dispatch(Ice::Request& request) override;
    bool _iceDispatch(IceInternal::Incoming& incoming, const Ice::Current& current) override;

    const std::shared_ptr<Ice::Object>& servant() const { return _servant; }

private:
    bool _gate(IceInternal::Incoming& incoming, const Ice::Current& current);
    // Runs the call now and sends its reply `delay` later, from a thread of its own; with
    // `untilReleased`, at the release that follows `generation` (or the drop bound).
    bool _dispatchHoldingReply(IceInternal::Incoming& incoming, const Ice::Current& current,
                               std::chrono::milliseconds delay, bool untilReleased = false,
                               unsigned long long generation = 0);

    std::shared_ptr<Ice::Object> _servant;
    std::string _objectName;
    bool _delayReplies;
};

// Raises the exception a Fail fault names.
[[noreturn]] void raiseFault(const StandinControl::Fault& fault);

} // namespace Standin
