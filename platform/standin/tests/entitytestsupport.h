#pragma once
// In-process set-up of the entity area's tests: the stand-in's servants on a loopback
// adapter of a server communicator, and a client communicator. The client has no
// dispatcher, so the tests may block on calls from the main thread, where the
// stand-in's timers run; pushes reach the tests' receivers as queued signals.

#include "platform/standin/core/callgate.h"
#include "platform/standin/core/standin.h"

#include "rimefold/qrimeobject.h"
#include "rimefold/requestorder.h"
#include "rimefold/rimefoldglobals.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

namespace EntityTest {

class Fixture
{
public:
    Fixture()
    {
        Ice::InitializationData serverInit;
        serverInit.properties = Ice::createProperties();
        serverInit.properties->setProperty("Ice.AcceptClassCycles", "1");
        Rimefold::orderRequests(serverInit);
        _server = Ice::initialize(serverInit);
        Rimefold::setIceCommunicator(_server);
        _adapter = _server->createObjectAdapterWithEndpoints("Standin", "tcp -h 127.0.0.1 -p 0");
        _adapter->activate();
        Standin::_setStorageRoot(_root.path());
        Standin::_setAdapter(_adapter);

        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.properties->setProperty("Ice.AcceptClassCycles", "1");
        Rimefold::orderRequests(init);
        _client = Ice::initialize(init);
        _clientAdapter = _client->createObjectAdapter("");
        _clientAdapter->activate();
    }

    ~Fixture()
    {
        // Destroying waits for dispatches posted to this thread: keep running them.
        auto destroyed = std::async(std::launch::async, [c = _client] { c->destroy(); });
        (void)QTest::qWaitFor([&] { return destroyed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              15000);
        destroyed.get();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Standin::_setAdapter(nullptr);
        Rimefold::setIceCommunicator(nullptr);
        _server->destroy();
    }

    // The client's proxy of a servant proxy, through the loopback endpoint.
    template<class Prx, class Server>
    std::shared_ptr<Prx> clientProxy(const std::shared_ptr<Server>& serverPrx) const
    {
        if (!serverPrx)
            return nullptr;
        auto prx = serverPrx->ice_getEndpoints().empty() ? _adapter->createProxy(serverPrx->ice_getIdentity())
                                                         : std::shared_ptr<Ice::ObjectPrx>(serverPrx);
        return Ice::uncheckedCast<Prx>(_client->stringToProxy(prx->ice_toString()));
    }

    std::shared_ptr<Ice::ObjectAdapter> clientAdapter() const { return _clientAdapter; }

    // Subscriptions stored by the servant behind `serverPrx` (-1 when it is not a pushing
    // servant); subscribing is one-way, so tests wait on this before the first push.
    template<class Server>
    int subscriptions(const std::shared_ptr<Server>& serverPrx) const
    {
        auto servant = _adapter->find(serverPrx->ice_getIdentity());
        if (auto gate = std::dynamic_pointer_cast<Standin::CallGate>(servant))
            servant = gate->servant();
        auto* pushing = dynamic_cast<QRimeObject*>(servant.get());
        return pushing ? pushing->subscriptionCount() : -1;
    }

private:
    QTemporaryDir _root;
    std::shared_ptr<Ice::Communicator> _server;
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    std::shared_ptr<Ice::Communicator> _client;
    std::shared_ptr<Ice::ObjectAdapter> _clientAdapter;
};

} // namespace EntityTest
