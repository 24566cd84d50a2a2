#include "platform/standin/core/callgate.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/services/types.h"
#include "common/slice/topology/topologymanager.h"
#include "strovex/server/callerlog.h"

#include <Ice/Incoming.h>
#include <Ice/IncomingAsync.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace Standin {

namespace {

bool matches(const StandinControl::Fault& fault, const std::string& objectName, const std::string& operation)
{
    return (fault.objectName.empty() || fault.objectName == objectName)
        && (fault.operation.empty() || fault.operation == operation);
}

// What one logged call holds, roughly: its bytes plus the bookkeeping of an entry.
size_t loggedSize(const StandinControl::Call& call)
{
    size_t size = 128 + call.params.size() + call.objectName.size() + call.operation.size() + call.facet.size();
    for (const auto& entry : call.context)
        size += 64 + entry.first.size() + entry.second.size();
    return size;
}

} // namespace

CallBook& CallBook::instance()
{
    static CallBook book;
    return book;
}

CallBook::CallBook(size_t maxLoggedBytes)
    : _maxLoggedBytes(maxLoggedBytes)
{}

StandinControl::Fault CallBook::record(const std::string& objectName, const Ice::Current& current,
                                       std::vector<Ice::Byte> params, unsigned long long* generation)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (generation)
        *generation = _releaseGeneration;
    StandinControl::Call call;
    call.seq = ++_seq;
    call.objectName = objectName;
    call.operation = current.operation;
    call.facet = current.facet;
    call.requestId = current.requestId;
    // Never the caller's session or connection: the log is no way to pose as another client.
    for (const auto& [key, value] : current.ctx) {
        if (key != "auth" && key.rfind("_con.", 0) != 0)
            call.context.emplace(key, value);
    }
    if (params.size() <= maxLoggedParams)
        call.params = std::move(params);
    _loggedBytes += loggedSize(call);
    _calls.push_back(std::move(call));
    // The oldest calls go first; the newest stays even when it alone is over the bound.
    while (_loggedBytes > _maxLoggedBytes && _calls.size() > 1) {
        _loggedBytes -= loggedSize(_calls.front());
        _calls.pop_front();
    }

    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!matches(*it, objectName, current.operation))
            continue;
        StandinControl::Fault fault = *it;
        if (it->count > 0 && --it->count == 0)
            _faults.erase(it);
        return fault;
    }
    StandinControl::Fault none;
    none.kind = StandinControl::FaultKind::Delay;
    none.delayMs = 0;
    return none;
}

bool CallBook::takeWorkFaultLocked(const std::string& objectName, const std::string& work,
                                   StandinControl::FaultKind kind, bool (*wanted)(const StandinControl::Fault&))
{
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (it->kind != kind || it->objectName != objectName || it->operation != work || !wanted(*it))
            continue;
        if (it->count > 0 && --it->count == 0)
            _faults.erase(it);
        return true;
    }
    return false;
}

bool CallBook::takeWorkFault(const std::string& objectName, const std::string& work)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return takeWorkFaultLocked(objectName, work, StandinControl::FaultKind::Fail,
                               [](const StandinControl::Fault&) { return true; });
}

bool CallBook::takeWorkHold(const std::string& objectName, const std::string& work, unsigned long long* generation)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!takeWorkFaultLocked(objectName, work, StandinControl::FaultKind::Delay,
                             [](const StandinControl::Fault& fault) { return fault.delayMs < 0; }))
        return false;
    *generation = _releaseGeneration;
    return true;
}

bool CallBook::released(unsigned long long generation) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _releaseGeneration != generation;
}

void CallBook::addFault(const StandinControl::Fault& fault)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _faults.push_back(fault);
}

void CallBook::clearFaults()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _faults.clear();
}

StandinControl::CallList CallBook::calls(long long sinceSeq) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    StandinControl::CallList result;
    for (const auto& call : _calls) {
        if (call.seq > sinceSeq)
            result.push_back(call);
    }
    return result;
}

void CallBook::clearCalls()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
    _loggedBytes = 0;
}

void CallBook::waitDropped(unsigned long long generation)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _released.wait_for(lock, CallBook::dropBound, [&] { return _releaseGeneration != generation; });
}

void CallBook::releaseDropped()
{
    std::vector<std::function<void()>> released;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_releaseGeneration;
        released.swap(_onRelease);
    }
    _released.notify_all();
    for (const auto& answer : released) {
        try {
            answer();
        } catch (...) {
            // The caller's connection went meanwhile.
        }
    }
}

void CallBook::onReleased(unsigned long long generation, std::function<void()> answer)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (generation == _releaseGeneration) {
            _onRelease.push_back(std::move(answer));
            return;
        }
    }
    answer(); // released since the call was logged
}

void raiseFault(const StandinControl::Fault& fault)
{
    const QString reason = QString::fromStdString(fault.reason);
    const std::string& id = fault.exceptionId;
    if (id == Qsm::RightError::ice_staticId())
        throw Qsm::RightError(reason);
    if (id == Qsm::EntityError::ice_staticId())
        throw Qsm::EntityError(reason, QString());
    if (id == Qsm::EntityEntryUsedException::ice_staticId())
        throw Qsm::EntityEntryUsedException(reason);
    if (id == Qsm::QsmError::ice_staticId())
        throw Qsm::QsmError(reason);
    if (id == Qsm::SaveError::ice_staticId())
        throw Qsm::SaveError(reason);
    if (id == "::Ice::ObjectNotExistException")
        throw Ice::ObjectNotExistException(__FILE__, __LINE__);
    // A peer of an older protocol.
    if (id == "::Ice::OperationNotExistException")
        throw Ice::OperationNotExistException(__FILE__, __LINE__);
    throw Ice::UnknownException(__FILE__, __LINE__, fault.reason.empty() ? id : fault.reason);
}

namespace {

// The reply delay of the call this thread is dispatching, handed from _iceDispatch to
// dispatch.
thread_local std::function<bool()> replyDelay;

// Sends held replies when their time comes, from a thread of its own: a delayed call
// takes no dispatch thread for its delay, as a link's latency takes none of the server's.
class HeldReplies
{
public:
    static HeldReplies& instance()
    {
        static HeldReplies held;
        return held;
    }

    void hold(std::chrono::milliseconds delay, std::function<void()> send)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_thread.joinable())
                _thread = std::thread([this] { _run(); });
            _due.emplace(std::chrono::steady_clock::now() + delay, std::move(send));
        }
        _changed.notify_all();
    }

    ~HeldReplies()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _ending = true;
        }
        _changed.notify_all();
        if (_thread.joinable())
            _thread.join();
    }

private:
    void _run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (true) {
            // At the process's end the communicators are gone: nothing left to answer.
            if (_ending) {
                _due.clear();
                return;
            }
            if (_due.empty()) {
                _changed.wait(lock);
                continue;
            }
            const auto next = _due.begin()->first;
            if (std::chrono::steady_clock::now() < next) {
                _changed.wait_until(lock, next);
                continue;
            }
            std::function<void()> send = std::move(_due.begin()->second);
            _due.erase(_due.begin());
            lock.unlock();
            try {
                send();
            } catch (...) {
                // The connection went meanwhile: the reply has nobody to go to.
            }
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> _due;
    bool _ending = false;
    std::thread _thread;
};

// Ice's own operations, which every servant dispatches synchronously: a delay of theirs
// still comes before the dispatch.
bool dispatchedSynchronously(const std::string& operation)
{
    static const std::set<std::string> operations{"ice_ping", "ice_isA", "ice_id", "ice_ids"};
    return operations.count(operation) > 0;
}

} // namespace

CallGate::CallGate(std::shared_ptr<Ice::Object> servant, std::string objectName, bool delayReplies)
    : _servant(std::move(servant))
    , _objectName(std::move(objectName))
    , _delayReplies(delayReplies)
{}

bool CallGate::dispatch(Ice::Request& request)
{
    if (!replyDelay)
        return _servant->ice_dispatch(request);
    std::function<bool()> delay = std::move(replyDelay);
    replyDelay = nullptr;
    // Run by whichever thread answers the call, before its reply or exception leaves.
    return _servant->ice_dispatch(request, delay, [delay](std::exception_ptr) { return delay(); });
}

bool CallGate::_iceDispatch(IceInternal::Incoming& incoming, const Ice::Current& current)
{
    return Strovex::dispatchNamingCaller(current, [&] { return _gate(incoming, current); });
}

bool CallGate::_gate(IceInternal::Incoming& incoming, const Ice::Current& current)
{
    // Copy the in-parameters' encapsulation, then put the stream back where it was so the
    // servant reads it as if nobody had looked.
    std::vector<Ice::Byte> params;
    {
        Ice::InputStream* in = incoming.startReadParams();
        const Ice::Byte* start = in->i - 6;
        Ice::Int size = 0;
        std::memcpy(&size, start, sizeof size); // little endian on the wire and here
        params.assign(start, start + size);
        in->i = const_cast<Ice::Byte*>(start) + size;
        in->endEncapsulation();
        in->i = const_cast<Ice::Byte*>(start);
    }

    // A test sees the call in the log and may release it at once: the generation is read
    // with the log entry, never after it.
    unsigned long long generation = 0;
    const StandinControl::Fault fault = CallBook::instance().record(_objectName, current, std::move(params),
                                                                    &generation);
    switch (fault.kind) {
    case StandinControl::FaultKind::Fail:
        incoming.skipReadParams();
        raiseFault(fault);
    case StandinControl::FaultKind::Drop: {
        // Unanswered without a dispatch thread: a master that takes calls and never answers
        // still serves its other calls (the control channel's among them).
        incoming.skipReadParams();
        struct Dropped
        {
            std::mutex mutex;
            std::shared_ptr<IceInternal::IncomingAsync> call;
        };
        auto dropped = std::make_shared<Dropped>();
        dropped->call = IceInternal::IncomingAsync::create(incoming);
        const auto answer = [dropped] {
            std::shared_ptr<IceInternal::IncomingAsync> call;
            {
                std::lock_guard<std::mutex> lock(dropped->mutex);
                call.swap(dropped->call);
            }
            if (call)
                call->completed(std::make_exception_ptr(
                    Ice::UnknownException(__FILE__, __LINE__, "dropped by the stand-in's control channel")));
        };
        HeldReplies::instance().hold(CallBook::dropBound, answer);
        CallBook::instance().onReleased(generation, answer);
        return false;
    }
    case StandinControl::FaultKind::Delay:
        if (fault.delayMs > 0 && !dispatchedSynchronously(current.operation))
            return _dispatchHoldingReply(incoming, current, std::chrono::milliseconds(fault.delayMs));
        // Held until released (a positive delay went above).
        if (_delayReplies && fault.delayMs < 0 && !dispatchedSynchronously(current.operation)) {
            const auto wait = [generation] {
                CallBook::instance().waitDropped(generation);
                return true;
            };
            replyDelay = wait;
            bool answered = false;
            try {
                answered = Ice::DispatchInterceptor::_iceDispatch(incoming, current);
            } catch (...) {
                replyDelay = nullptr;
                throw;
            }
            replyDelay = nullptr;
            return answered;
        }
        if (fault.delayMs < 0)
            CallBook::instance().waitDropped(generation);
        else if (fault.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
        break;
    case StandinControl::FaultKind::Null: {
        // The reply of an operation whose only result is a proxy: a null proxy.
        incoming.skipReadParams();
        Ice::OutputStream* out = incoming.startWriteParams();
        out->write(std::shared_ptr<Ice::ObjectPrx>());
        incoming.endWriteParams();
        return true;
    }
    case StandinControl::FaultKind::NullValue: {
        incoming.skipReadParams();
        Ice::OutputStream* out = incoming.startWriteParams();
        out->write(std::shared_ptr<Ice::Value>());
        out->writePendingValues();
        incoming.endWriteParams();
        return true;
    }
    case StandinControl::FaultKind::Reply:
        incoming.skipReadParams();
        incoming.writeParamEncaps(fault.result.data(), static_cast<Ice::Int>(fault.result.size()), true);
        return true;
    case StandinControl::FaultKind::Hold:
        if (dispatchedSynchronously(current.operation)) {
            CallBook::instance().waitDropped(generation);
            break;
        }
        return _dispatchHoldingReply(incoming, current,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(CallBook::dropBound), true,
                                     generation);
    case StandinControl::FaultKind::False: {
        incoming.skipReadParams();
        Ice::OutputStream* out = incoming.startWriteParams();
        out->write(false);
        incoming.endWriteParams();
        return true;
    }
    }
    return Ice::DispatchInterceptor::_iceDispatch(incoming, current);
}

bool CallGate::_dispatchHoldingReply(IceInternal::Incoming& incoming, const Ice::Current& current,
                                     std::chrono::milliseconds delay, bool untilReleased, unsigned long long generation)
{
    // The servant writes its reply into the incoming request's stream: it is taken from
    // there and sent when the delay has passed.
    const bool twoway = current.requestId != 0;
    Ice::OutputStream* written = nullptr;
    if (twoway) {
        written = incoming.startWriteParams();
        written->clear();
        written->b.clear();
    }
    // A servant that answers asynchronously holds its own reply for the delay, in the
    // thread that answers it.
    if (untilReleased) {
        replyDelay = [generation] {
            CallBook::instance().waitDropped(generation);
            return true;
        };
    } else {
        replyDelay = [delay] {
            std::this_thread::sleep_for(delay);
            return true;
        };
    }
    std::exception_ptr failure;
    try {
        if (!Ice::DispatchInterceptor::_iceDispatch(incoming, current)) {
            replyDelay = nullptr;
            return false;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    replyDelay = nullptr;
    // From here the request is answered as an asynchronous one: Ice sends nothing when
    // this dispatch returns.
    const std::shared_ptr<IceInternal::IncomingAsync> held = IceInternal::IncomingAsync::create(incoming);
    if (twoway && !failure) {
        Ice::OutputStream* reply = held->startWriteParams();
        reply->clear();
        reply->b.clear();
        reply->swap(*written);
    }
    if (!untilReleased) {
        HeldReplies::instance().hold(delay, [held, failure] {
            if (failure)
                held->completed(failure);
            else
                held->completed();
        });
        return false;
    }
    // Sent once: at the release, or at the bound.
    auto once = std::make_shared<std::once_flag>();
    const auto send = [held, failure, once] {
        std::call_once(*once, [&] {
            if (failure)
                held->completed(failure);
            else
                held->completed();
        });
    };
    HeldReplies::instance().hold(delay, send);
    CallBook::instance().onReleased(generation, send);
    return false;
}

} // namespace Standin
