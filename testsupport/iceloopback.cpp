/*
 * Joins two communicators in one process over a real TCP connection: servants go on the server's
 * adapter, and tests call them through the client's proxies. With pushes, the server is also made
 * the framework's communicator, and the client's dispatches are queued to the application object.
 * From then on the main thread has to keep serving events while it waits for the client, which
 * settle() and the destructor do.
 */
#include "testsupport/iceloopback.h"

#include "rimefold/handoff.h"
#include "rimefold/requestorder.h"
#include "rimefold/rimefoldglobals.h"
#include "testsupport/iceserving.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace CorvanelTest {

namespace {

constexpr int waitMs = 15000;

std::shared_ptr<Ice::Communicator> communicator(const Ice::PropertyDict& defaults, const Ice::PropertyDict& extra,
                                                bool mainThreadDispatch)
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    for (const auto& property : defaults) {
        data.properties->setProperty(property.first, property.second);
    }
    for (const auto& property : extra) {
        data.properties->setProperty(property.first, property.second);
    }
    if (mainThreadDispatch) {
        data.dispatcher = [](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
            Rimefold::invokeQueued(QCoreApplication::instance(), std::move(call));
        };
    }
    Rimefold::orderRequests(data);
    return Ice::initialize(data);
}

} // namespace

IceLoopback::IceLoopback()
    : IceLoopback(Options())
{}

IceLoopback::IceLoopback(const Options& options)
    : pushes(options.pushes)
{
    server = communicator({{"Ice.Warn.Dispatch", "0"}, {"Ice.Warn.Connections", "0"}}, options.serverProperties, false);
    if (pushes) {
        Rimefold::setIceCommunicator(server);
    }
    // Port 0 lets the system pick a free port; clientProxy() passes the port on inside the
    // stringified proxy.
    serverAdapter = server->createObjectAdapterWithEndpoints("Loopback", "tcp -h 127.0.0.1 -p 0");
    serverAdapter->activate();

    client = communicator({{"Ice.Warn.Connections", "0"}}, options.clientProperties, pushes);
    if (pushes) {
        // An adapter with an empty name needs no endpoint properties and listens on no port.
        clientAdapter = client->createObjectAdapter("");
        clientAdapter->activate();
    }
}

IceLoopback::~IceLoopback()
{
    if (pushes) {
        // The client goes first, while the server is still up to take the calls its shutdown
        // causes.
        if (!destroyServingEvents(client, waitMs)) {
            ADD_FAILURE() << "the client communicator did not shut down in time";
        }
        Rimefold::setIceCommunicator(nullptr);
    } else {
        client->destroy();
    }
    server->destroy();
}

void IceLoopback::settle(const std::shared_ptr<Ice::ObjectPrx>& prx) const
{
    auto pinged = prx->ice_pingAsync();
    if (!serveUntilReady(pinged, waitMs)) {
        ADD_FAILURE() << "no answer to a ping";
        return;
    }
    // Ready can also mean failed: get() rethrows the ping's exception to the caller.
    pinged.get();
}

} // namespace CorvanelTest
