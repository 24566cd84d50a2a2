#pragma once
// A server and a client communicator joined over TCP on 127.0.0.1, so that every
// request of a test is marshalled, sent, dispatched by the generated skeleton and read
// back by the generated proxy.

#include <Ice/Ice.h>

#include <memory>
#include <string>

namespace CorvanelTest {

class IceLoopback
{
public:
    struct Options
    {
        // The server is the framework's communicator (its servants push through it), and
        // the client's dispatcher runs every dispatch in the main thread, with an adapter
        // for its forwarders and callbacks: as in the client program.
        bool pushes = false;
        // Set on top of the defaults, which keep refused requests and dropped connections
        // out of the log.
        Ice::PropertyDict serverProperties;
        Ice::PropertyDict clientProperties;
    };

    IceLoopback();
    explicit IceLoopback(const Options& options);
    // With pushes, the client is destroyed while the main thread runs what its
    // dispatcher posted (released proxies unsubscribe so).
    ~IceLoopback();

    IceLoopback(const IceLoopback&) = delete;
    IceLoopback& operator=(const IceLoopback&) = delete;

    // Serves `servant` and returns the client's proxy of it, of type P.
    template<class P = Ice::ObjectPrx>
    std::shared_ptr<P> serve(const std::shared_ptr<Ice::Object>& servant)
    {
        return clientProxy<P>(serverAdapter->addWithUUID(servant));
    }
    template<class P = Ice::ObjectPrx>
    std::shared_ptr<P> serve(const std::shared_ptr<Ice::Object>& servant, const std::string& name)
    {
        return clientProxy<P>(serverAdapter->add(servant, Ice::stringToIdentity(name)));
    }

    // The client's proxy of one that the server made.
    template<class P = Ice::ObjectPrx>
    std::shared_ptr<P> clientProxy(const std::shared_ptr<Ice::ObjectPrx>& local) const
    {
        return Ice::uncheckedCast<P>(client->stringToProxy(server->proxyToString(local)));
    }

    // A round trip on the connection that carried the one-way calls (subscriptions) to
    // `prx`: the server has handled them once it answers. The main thread serves events
    // meanwhile; no answer in time is a test failure.
    void settle(const std::shared_ptr<Ice::ObjectPrx>& prx) const;

    const bool pushes;
    std::shared_ptr<Ice::Communicator> server;
    std::shared_ptr<Ice::ObjectAdapter> serverAdapter;
    std::shared_ptr<Ice::Communicator> client;
    // With pushes only.
    std::shared_ptr<Ice::ObjectAdapter> clientAdapter;
};

} // namespace CorvanelTest
