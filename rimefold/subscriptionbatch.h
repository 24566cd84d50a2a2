#pragma once
// Sending the subscriptions of many Qt connections as one message.

#include "rimefold/rimefold_export.h"

namespace Rimefold {

// While one lives in the GUI thread, the one-way subscriptions that new Qt connections to
// signal proxies send (QRimeObjectProxy::connectNotify) are queued; they leave together,
// in the order they were made, when the outermost batch of the thread ends, and so ahead
// of any call made after it. An object that connects a dozen signals at once then costs
// one message through the router instead of a dozen. The final unsubscriptions of Qt
// proxies destroyed meanwhile join the same queue, without waiting for an answer each: a
// thousand objects let go at once cost one message, and the proxies leave their adapter
// once it is on its way. Other calls made while a batch is open (Qt disconnections
// included) overtake its subscriptions: open one around connections and releases only.
// Batches nest; not copyable.
class RIMEFOLD_EXPORT SubscriptionBatch
{
public:
    SubscriptionBatch();
    ~SubscriptionBatch();
    SubscriptionBatch(const SubscriptionBatch&) = delete;
    SubscriptionBatch& operator=(const SubscriptionBatch&) = delete;
};

} // namespace Rimefold
