/*
 * Answers each of Ice's requests for an observer with null, so that nothing is measured except
 * where a derived class overrides the getter.
 */
#pragma once
// A communicator observer that observes nothing: one that watches a few things derives
// from it and overrides only those.

#include <Ice/Instrumentation.h>

#include <memory>
#include <string>

namespace Rimefold {

// Holds no state and so needs no lock; a derived class that keeps some must guard it, as Ice calls
// from several threads.
class NullCommunicatorObserver : public Ice::Instrumentation::CommunicatorObserver
{
public:
    std::shared_ptr<Ice::Instrumentation::Observer> getConnectionEstablishmentObserver(
        const std::shared_ptr<Ice::Endpoint>&, const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::Observer> getEndpointLookupObserver(
        const std::shared_ptr<Ice::Endpoint>&) override
    {
        return nullptr;
    }
    // The last argument is the observer returned earlier for the same connection, if any; null
    // lets it go.
    std::shared_ptr<Ice::Instrumentation::ConnectionObserver> getConnectionObserver(
        const std::shared_ptr<Ice::ConnectionInfo>&, const std::shared_ptr<Ice::Endpoint>&,
        Ice::Instrumentation::ConnectionState,
        const std::shared_ptr<Ice::Instrumentation::ConnectionObserver>&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::ThreadObserver> getThreadObserver(
        const std::string&, const std::string&, Ice::Instrumentation::ThreadState,
        const std::shared_ptr<Ice::Instrumentation::ThreadObserver>&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::InvocationObserver> getInvocationObserver(
        const std::shared_ptr<Ice::ObjectPrx>&, const std::string&, const Ice::Context&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::DispatchObserver> getDispatchObserver(const Ice::Current&, Ice::Int) override
    {
        return nullptr;
    }
    // The updater is not kept: a derived class that wants Ice to ask for its observers again must
    // override this and store it.
    void setObserverUpdater(const std::shared_ptr<Ice::Instrumentation::ObserverUpdater>&) override {}
};

} // namespace Rimefold
