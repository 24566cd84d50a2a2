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

#include <memory>

namespace Rimefold {

// The hand-offs of every request and of every reply: one address each, for all of them.
inline const void* requestSent()
{
    static const char sent = 0;
    return &sent;
}

inline const void* replySent()
{
    static const char sent = 0;
    return &sent;
}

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

// Observes nothing but the reply, which Ice tells in the thread that took it in, before
// the call completes (its future set, its callback run).
class ReplyTaken : public Ice::Instrumentation::RemoteObserver
{
public:
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void reply(int) override { takeUp(replySent()); }
};

class Call : public Ice::Instrumentation::InvocationObserver
{
public:
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void retried() override {}
    void userException() override {}
    std::shared_ptr<Ice::Instrumentation::RemoteObserver> getRemoteObserver(const std::shared_ptr<Ice::ConnectionInfo>&,
                                                                            const std::shared_ptr<Ice::Endpoint>&, int,
                                                                            int) override
    {
        static const auto taken = std::make_shared<ReplyTaken>();
        return taken;
    }
    std::shared_ptr<Ice::Instrumentation::CollocatedObserver> getCollocatedObserver(
        const std::shared_ptr<Ice::ObjectAdapter>&, int, int) override
    {
        return nullptr;
    }
};

// Observes nothing but the reply, which Ice tells in the thread that answers, before the
// reply goes.
class Answer : public Ice::Instrumentation::DispatchObserver
{
public:
    void attach() override {}
    void detach() override {}
    void failed(const std::string&) override {}
    void userException() override {}
    void reply(int) override { handOff(replySent()); }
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
        handOff(requestSent());
        static const auto call = std::make_shared<RequestOrderDetail::Call>();
        return call;
    }
    std::shared_ptr<Ice::Instrumentation::DispatchObserver> getDispatchObserver(const Ice::Current& current,
                                                                                Ice::Int) override
    {
        takeUpAddedServants(current);
        takeUp(requestSent());
        static const auto answer = std::make_shared<RequestOrderDetail::Answer>();
        return answer;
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
