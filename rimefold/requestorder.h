#pragma once
// Ice's requests and replies made visible to ThreadSanitizer in a process that both
// calls and serves (the tests' loopbacks and in-process masters): each reaches the other
// thread through Ice's own locks and sockets, inside Debian's uninstrumented libIce, so
// the sanitizer sees no order between what the calling thread wrote (the servant it made
// and added, the answer it set) and what the dispatch reads, nor between what the
// dispatch did and what the caller reads once answered. The observer below states both
// orders where Ice calls it. Outside ThreadSanitizer builds nothing is installed.
//
// A servant one thread makes and puts on an adapter is dispatched by Ice's other threads,
// which find it in the adapter's servant map under a lock inside libIce: addOrdered states
// that order, and both observers below take it up before a dispatch looks its servant up.

#include "rimefold/handoff.h"
#include "rimefold/nullcommunicatorobserver.h"

#include <Ice/Ice.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace Rimefold {

// Before a servant goes on `adapter`: what this thread did to make it comes before every
// dispatch of the adapter that starts after, as the adapter's own servant map lock has it.
inline std::shared_ptr<Ice::ObjectPrx> addOrdered(const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                                                  const std::shared_ptr<Ice::Object>& servant,
                                                  const Ice::Identity& identity)
{
    handOff(adapter.get());
    return adapter->add(servant, identity);
}

inline std::shared_ptr<Ice::ObjectPrx> addOrderedWithUUID(const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                                                          const std::shared_ptr<Ice::Object>& servant)
{
    handOff(adapter.get());
    return adapter->addWithUUID(servant);
}

// Where a dispatch starts, before Ice looks its servant up.
inline void takeUpAddedServants(const Ice::Current& current)
{
    if (current.adapter)
        takeUp(current.adapter.get());
}

#ifdef RIMEFOLD_TSAN_HANDOFF
// Exported by the sanitizer's runtime, not declared by GCC's header.
extern "C" void AnnotateIgnoreSyncBegin(const char* file, int line);
extern "C" void AnnotateIgnoreSyncEnd(const char* file, int line);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace RequestOrderDetail {

// While it lives, this thread's accesses and orders are left unseen: the observer's own
// copies of Ice's shared pointers (the communicator, its implicit context) count their
// holders with atomics every calling thread shares, which would order each call after
// every earlier one.
class Unseen
{
public:
#ifdef RIMEFOLD_TSAN_HANDOFF
    Unseen()
    {
        __tsan_ignore_thread_begin();
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
    }
    ~Unseen()
    {
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
        __tsan_ignore_thread_end();
    }
#else
    Unseen() {}
#endif
    Unseen(const Unseen&) = delete;
    Unseen& operator=(const Unseen&) = delete;
};

// One request's hand-off, and its reply's, each on an address of its own: a dispatch
// takes up only what its own caller handed off, and a caller only its own reply, as Ice
// orders them. A twoway request over a connection is known on both sides by the
// connection's two ends and its id. Any other (oneway, batched or collocated: Ice gives
// the first two id 0 on their connection, and numbers collocated requests by their proxy)
// is known by a stamp of its own, which the calling thread puts in its implicit context
// (`Ice.ImplicitContext=PerThread`, which orderRequests sets) as the invocation starts, so
// that Ice carries it in that request alone; one that carries none (an explicit context,
// another process's request) is not ordered at all. The addresses of connection keys are
// slots of a table picked by a hash (two requests share one only by a collision of 1 in
// 2^18); a stamp's are slots of a ring in the order stamps are given, so that two share one
// only with 2^18 stamps between them.
constexpr std::size_t slotCount = std::size_t(1) << 18;

inline const char* slot(std::size_t hash, bool reply)
{
    static char requests[slotCount];
    static char replies[slotCount];
    return (reply ? replies : requests) + (hash & (slotCount - 1));
}

inline const char* stampSlot(std::uint64_t stamp, bool reply)
{
    static char requests[slotCount];
    static char replies[slotCount];
    return (reply ? replies : requests) + (stamp & (slotCount - 1));
}

inline std::size_t keyOf(const std::string& from, const std::string& to, Ice::Int requestId)
{
    return std::hash<std::string>()(from + '>' + to + '#' + std::to_string(requestId));
}

// The context entry of a stamp: "<process id>:<stamp>", so that a stamp another process
// gave is never read as one of this process's. Made as the program starts: a static made
// at its first use would order every later reader after that first one.
inline const std::string stampKey = "rimefold.order";
inline const std::string processTag = std::to_string(::getpid()) + ':';

// A new stamp; relaxed, so that taking one orders nothing between the threads.
inline std::uint64_t newStamp()
{
    static std::atomic<std::uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

inline bool stampOf(const Ice::Context& context, std::uint64_t& stamp)
{
    const auto entry = context.find(stampKey);
    if (entry == context.end() || entry->second.compare(0, processTag.size(), processTag) != 0)
        return false;
    const char* digits = entry->second.c_str() + processTag.size();
    char* end = nullptr;
    stamp = std::strtoull(digits, &end, 10);
    return end != digits && *end == '\0';
}

// The IP ends of a connection as "address:port", the caller's first.
inline bool endsOf(std::shared_ptr<Ice::ConnectionInfo> info, std::string& local, std::string& remote)
{
    for (; info; info = info->underlying) {
        if (auto ip = std::dynamic_pointer_cast<Ice::IPConnectionInfo>(info)) {
            local = ip->localAddress + ':' + std::to_string(ip->localPort);
            remote = ip->remoteAddress + ':' + std::to_string(ip->remotePort);
            return true;
        }
    }
    return false;
}

// The same ends read from a connection's description ("local address = a:p\nremote
// address = b:p"), which Ice keeps immutable and gives without taking the connection's
// lock: the dispatching thread may hold it.
inline bool endsOf(const std::shared_ptr<Ice::Connection>& connection, std::string& local, std::string& remote)
{
    const std::string text = connection->toString();
    const std::string localTag = "local address = ", remoteTag = "remote address = ";
    const auto l = text.find(localTag), r = text.find(remoteTag);
    if (l == std::string::npos || r == std::string::npos)
        return false;
    auto field = [&text](std::size_t from) {
        const auto end = text.find('\n', from);
        return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    };
    local = field(l + localTag.size());
    remote = field(r + remoteTag.size());
    return true;
}

// Observes nothing but the reply, which Ice tells in the thread that took it in, before
// the call completes (its future set, its callback run); remote and collocated alike.
template<class Observer>
class ReplyTaken : public Observer
{
public:
    explicit ReplyTaken(const char* slot)
        : _slot(slot)
    {}
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void reply(int) override { takeUp(_slot); }

private:
    const char* const _slot;
};

// One invocation. Ice asks for it in the calling thread, and for its remote part where
// the request is given its id and sent: the calling thread, or Ice's own once a
// connection it waited for is there. The call object itself carries the order between
// the two. A stamped invocation has handed off to its stamp already.
class Call : public Ice::Instrumentation::InvocationObserver
{
public:
    Call(bool stamped, std::uint64_t stamp)
        : _stamped(stamped)
        , _stamp(stamp)
    {
        handOff(this);
    }
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void retried() override {}
    void userException() override {}
    std::shared_ptr<Ice::Instrumentation::RemoteObserver> getRemoteObserver(
        const std::shared_ptr<Ice::ConnectionInfo>& info, const std::shared_ptr<Ice::Endpoint>&, int requestId,
        int) override
    {
        // Oneway and batched requests (and a batch's flush) have id 0: their stamps, if
        // any, order them, and no reply comes.
        if (requestId == 0)
            return nullptr;
        takeUp(this);
        std::string local, remote;
        if (!endsOf(info, local, remote))
            return nullptr;
        const std::size_t key = keyOf(local, remote, requestId);
        handOff(slot(key, false));
        return std::make_shared<ReplyTaken<Ice::Instrumentation::RemoteObserver>>(slot(key, true));
    }
    std::shared_ptr<Ice::Instrumentation::CollocatedObserver> getCollocatedObserver(
        const std::shared_ptr<Ice::ObjectAdapter>&, int requestId, int) override
    {
        if (!_stamped || requestId == 0)
            return nullptr;
        return std::make_shared<ReplyTaken<Ice::Instrumentation::CollocatedObserver>>(stampSlot(_stamp, true));
    }

private:
    const bool _stamped;
    const std::uint64_t _stamp;
};

// Observes nothing but the reply, which Ice tells in the thread that answers, before the
// reply goes.
class Answer : public Ice::Instrumentation::DispatchObserver
{
public:
    explicit Answer(const char* slot)
        : _slot(slot)
    {}
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void userException() override {}
    void reply(int) override { handOff(_slot); }

private:
    const char* const _slot;
};

} // namespace RequestOrderDetail

// Ice asks for a call's observer in the calling thread before it writes the request's
// context, and for a dispatch's before it looks the servant up.
class RequestOrderObserver : public NullCommunicatorObserver
{
public:
    std::shared_ptr<Ice::Instrumentation::InvocationObserver> getInvocationObserver(
        const std::shared_ptr<Ice::ObjectPrx>& proxy, const std::string&, const Ice::Context& context) override
    {
        using namespace RequestOrderDetail;
        // An explicit context goes as the caller gave it: no stamp can go with it.
        if (&context != &Ice::noExplicitContext || !proxy)
            return std::make_shared<Call>(false, 0);
        const std::uint64_t stamp = newStamp();
        {
            const Unseen unseen;
            const auto implicit = proxy->ice_getCommunicator()->getImplicitContext();
            if (!implicit)
                return std::make_shared<Call>(false, 0);
            implicit->put(stampKey, processTag + std::to_string(stamp));
        }
        handOff(stampSlot(stamp, false));
        return std::make_shared<Call>(true, stamp);
    }
    std::shared_ptr<Ice::Instrumentation::DispatchObserver> getDispatchObserver(const Ice::Current& current,
                                                                                Ice::Int) override
    {
        using namespace RequestOrderDetail;
        takeUpAddedServants(current);
        if (current.con && current.requestId != 0) {
            // The caller's ends are this side's remote and local ones.
            std::string local, remote;
            if (!endsOf(current.con, local, remote))
                return nullptr;
            const std::size_t key = keyOf(remote, local, current.requestId);
            takeUp(slot(key, false));
            return std::make_shared<Answer>(slot(key, true));
        }
        std::uint64_t stamp = 0;
        if (!stampOf(current.ctx, stamp))
            return nullptr;
        takeUp(stampSlot(stamp, false));
        if (current.requestId == 0)
            return nullptr;
        return std::make_shared<Answer>(stampSlot(stamp, true));
    }
};

// For a process that serves what other processes call: only the servants' additions.
class ServantOrderObserver : public NullCommunicatorObserver
{
public:
    std::shared_ptr<Ice::Instrumentation::DispatchObserver> getDispatchObserver(const Ice::Current& current,
                                                                                Ice::Int) override
    {
        takeUpAddedServants(current);
        return nullptr;
    }
};

// Gives `data` the requests' observer, unless it has one of its own, and each calling
// thread a context of its own for the stamps (unless the communicator is given another
// implicit context, whose requests then go unstamped).
inline void orderRequests(Ice::InitializationData& data)
{
#ifdef RIMEFOLD_TSAN_HANDOFF
    if (!data.observer) {
        data.observer = std::make_shared<RequestOrderObserver>();
        if (!data.properties)
            data.properties = Ice::createProperties();
        if (data.properties->getProperty("Ice.ImplicitContext").empty())
            data.properties->setProperty("Ice.ImplicitContext", "PerThread");
    }
#else
    (void)data;
#endif
}

// Gives `data` the servants' observer, unless it has one of its own.
inline void orderAddedServants(Ice::InitializationData& data)
{
#ifdef RIMEFOLD_TSAN_HANDOFF
    if (!data.observer)
        data.observer = std::make_shared<ServantOrderObserver>();
#else
    (void)data;
#endif
}

} // namespace Rimefold
