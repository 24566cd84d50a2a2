#pragma once
// A proxy fresh from a reply has no connection yet, and a Qt handle made from it would
// wait for one inside that reply's dispatch: a nested wait that holds every answer
// delivered meanwhile behind it. The connection is asked for first, without waiting.

#include "libqsmclient/session/guard.h"

#include <Ice/Ice.h>

#include <exception>
#include <memory>

namespace QsmClient::detail {

// Runs `connected()` once `prx` has its connection (at once when it has one, is null or
// needs none), or `failed(error)` when it cannot be reached; both only while `context`
// exists, in its thread.
template<class Prx, class Connected, class Failed>
void whenConnected(const QObject* context, const std::shared_ptr<Prx>& prx, Connected connected, Failed failed)
{
    if (!prx || prx->ice_getCachedConnection()) {
        connected();
        return;
    }
    try {
        prx->ice_getConnectionAsync(
            guarded(context, [connected](std::shared_ptr<Ice::Connection>) mutable { connected(); }),
            guarded(context, [connected, failed](std::exception_ptr error) mutable {
                try {
                    std::rethrow_exception(error);
                } catch (const Ice::CollocationOptimizationException&) {
                    connected();
                    return;
                } catch (...) {
                }
                failed(error);
            }));
    } catch (const Ice::CollocationOptimizationException&) {
        connected();
    }
}

} // namespace QsmClient::detail
