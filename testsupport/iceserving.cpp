/*
 * Destroys a communicator in a second thread while the calling thread serves events.
 */
#include "testsupport/iceserving.h"

#include <Ice/Communicator.h>

namespace CorvanelTest {

bool destroyServingEvents(const std::shared_ptr<Ice::Communicator>& communicator, int timeoutMs)
{
    auto destroyed = std::async(std::launch::async, [communicator] { communicator->destroy(); });
    const bool inTime = serveUntilReady(destroyed, timeoutMs);
    // With 15000 ms, a destroy() that takes 20 s ends in this loop's first wait; inTime stays
    // false.
    while (!serveUntilReady(destroyed, timeoutMs)) {
    }
    destroyed.get();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return inTime;
}

} // namespace CorvanelTest
