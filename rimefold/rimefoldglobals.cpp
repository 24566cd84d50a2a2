/*
 * Keeps the process-wide communicator behind a reader-writer lock, gives each thread its own count
 * of `sync` waits, and registers the Ice types that queued signals carry. The namespace-scope
 * `_register` does the registration during static initialization, while the communicator slot is
 * built on first use, so it is ready whichever static object asks first.
 */
#include "rimefold/rimefoldglobals.h"
#include "rimefold/icemetatypes.h"
#include "rimefold/sync.h"

#include <Ice/LocalException.h>

#include <mutex>
#include <shared_mutex>

Q_LOGGING_CATEGORY(rimefoldLogCat, "rimefold")

namespace Rimefold {

namespace detail {

void throwSyncTimeout() { throw Ice::InvocationTimeoutException(__FILE__, __LINE__); }

int& waitDepth()
{
    thread_local int depth = 0;
    return depth;
}

} // namespace detail

namespace {

struct CommunicatorSlot
{
    std::shared_mutex lock;
    std::shared_ptr<Ice::Communicator> communicator;
};

CommunicatorSlot& communicatorSlot()
{
    static CommunicatorSlot slot; // created on first use, thread-safe
    return slot;
}

} // namespace

std::shared_ptr<Ice::Communicator> iceCommunicator()
{
    auto& slot = communicatorSlot();
    std::shared_lock<std::shared_mutex> locker(slot.lock);
    return slot.communicator;
}

void setIceCommunicator(const std::shared_ptr<Ice::Communicator>& communicator)
{
    auto& slot = communicatorSlot();
    // Declared ahead of the locked block so that it outlives the locker: dropping the last
    // reference destroys the communicator, and readers should not wait for that.
    std::shared_ptr<Ice::Communicator> previous;
    {
        std::unique_lock<std::shared_mutex> locker(slot.lock);
        previous = std::exchange(slot.communicator, communicator);
    }
    // `previous` is released outside the lock.
}

RegisterMetaTypes::RegisterMetaTypes()
{
    // Qt looks a queued argument up by the name spelled in the signal's signature, so the string
    // matters as much as the type.
    qRegisterMetaType<QSharedPointer<IceUtil::Exception>>("QSharedPointer<Ice::Exception>");
    qRegisterMetaType<std::shared_ptr<Ice::ObjectAdapter>>("Ice::ObjectAdapterPtr");
    qRegisterMetaType<Ice::Identity>("Ice::Identity");
}

RegisterMetaTypes _register;

} // namespace Rimefold
