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

namespace RequestOrderDetail {

// One request's hand-off, and its reply's, each on an address of its own: a dispatch
// takes up only what its own caller handed off, and a caller only its own reply, as Ice
// orders them. A request is known on both sides by its connection's two ends and its id
// (oneway requests, id 0, by their connection alone, which Ice reads in order), or, when
// collocated, by its adapter and id. The addresses are slots of a table picked by a hash
// of that: two requests share one only by a collision of 1 in 2^18.
constexpr std::size_t slotCount = std::size_t(1) << 18;

inline const char* slot(std::size_t hash, bool reply)
{
    static char requests[slotCount];
    static char replies[slotCount];
    return (reply ? replies : requests) + (hash & (slotCount - 1));
}

inline std::size_t keyOf(const std::string& from, const std::string& to, Ice::Int requestId)
{
    return std::hash<std::string>()(from + '>' + to + '#' + std::to_string(requestId));
}

inline std::size_t keyOf(const void* adapter, Ice::Int requestId)
{
    return std::hash<const void*>()(adapter) * 31u + std::hash<Ice::Int>()(requestId) + 0x9e3779b9u;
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
    explicit ReplyTaken(std::size_t key)
        : _key(key)
    {}
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void reply(int) override { takeUp(slot(_key, true)); }

private:
    const std::size_t _key;
};

// One invocation. Ice asks for it in the calling thread, and for its remote part where
// the request is given its id and sent: the calling thread, or Ice's own once a
// connection it waited for is there. The call object itself carries the order between
// the two.
class Call : public Ice::Instrumentation::InvocationObserver
{
public:
    Call() { handOff(this); }
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void retried() override {}
    void userException() override {}
    std::shared_ptr<Ice::Instrumentation::RemoteObserver> getRemoteObserver(
        const std::shared_ptr<Ice::ConnectionInfo>& info, const std::shared_ptr<Ice::Endpoint>&, int requestId,
        int) override
    {
        takeUp(this);
        std::string local, remote;
        if (!endsOf(info, local, remote))
            return nullptr;
        const std::size_t key = keyOf(local, remote, requestId);
        handOff(slot(key, false));
        return std::make_shared<ReplyTaken<Ice::Instrumentation::RemoteObserver>>(key);
    }
    std::shared_ptr<Ice::Instrumentation::CollocatedObserver> getCollocatedObserver(
        const std::shared_ptr<Ice::ObjectAdapter>& adapter, int requestId, int) override
    {
        takeUp(this);
        const std::size_t key = keyOf(adapter.get(), requestId);
        handOff(slot(key, false));
        return std::make_shared<ReplyTaken<Ice::Instrumentation::CollocatedObserver>>(key);
    }
};

// Observes nothing but the reply, which Ice tells in the thread that answers, before the
// reply goes.
class Answer : public Ice::Instrumentation::DispatchObserver
{
public:
    explicit Answer(std::size_t key)
        : _key(key)
    {}
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void userException() override {}
    void reply(int) override { handOff(slot(_key, true)); }

private:
    const std::size_t _key;
};

} // namespace RequestOrderDetail

// Ice asks for a call's observer in the calling thread before the request goes, and for a
// dispatch's before it looks the servant up.
class RequestOrderObserver : public NullCommunicatorObserver
{
public:
    std::shared_ptr<Ice::Instrumentation::InvocationObserver> getInvocationObserver(
        const std::shared_ptr<Ice::ObjectPrx>&, const std::string&, const Ice::Context&) override
    {
        return std::make_shared<RequestOrderDetail::Call>();
    }
    std::shared_ptr<Ice::Instrumentation::DispatchObserver> getDispatchObserver(const Ice::Current& current,
                                                                                Ice::Int) override
    {
        using namespace RequestOrderDetail;
        takeUpAddedServants(current);
        std::size_t key = 0;
        if (!current.con) {
            key = keyOf(current.adapter.get(), current.requestId);
        } else {
            // The caller's ends are this side's remote and local ones.
            std::string local, remote;
            if (!endsOf(current.con, local, remote))
                return nullptr;
            key = keyOf(remote, local, current.requestId);
        }
        takeUp(slot(key, false));
        return std::make_shared<Answer>(key);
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

// Gives `data` the requests' observer, unless it has one of its own.
inline void orderRequests(Ice::InitializationData& data)
{
#ifdef RIMEFOLD_TSAN_HANDOFF
    if (!data.observer)
        data.observer = std::make_shared<RequestOrderObserver>();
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
