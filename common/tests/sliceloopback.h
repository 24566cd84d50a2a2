#pragma once
// A server and a client communicator joined over TCP on 127.0.0.1, so that every
// request in these tests is marshalled, sent, dispatched by the generated skeleton
// and read back by the generated proxy.

#include <Ice/Ice.h>

#include <memory>
#include <string>

namespace sliceservants {

class Loopback
{
public:
    Loopback()
    {
        Ice::InitializationData serverData;
        serverData.properties = Ice::createProperties();
        // Refused requests are the point of several tests; keep the log quiet.
        serverData.properties->setProperty("Ice.Warn.Dispatch", "0");
        serverData.properties->setProperty("Ice.Warn.Connections", "0");
        server = Ice::initialize(serverData);
        adapter = server->createObjectAdapterWithEndpoints("SliceTest", "tcp -h 127.0.0.1 -p 0");
        adapter->activate();

        Ice::InitializationData clientData;
        clientData.properties = Ice::createProperties();
        clientData.properties->setProperty("Ice.Warn.Connections", "0");
        client = Ice::initialize(clientData);
    }

    ~Loopback()
    {
        client->destroy();
        server->destroy();
    }

    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // Serves `servant` and returns a proxy of type P made by the client communicator.
    template<class P = Ice::ObjectPrx>
    std::shared_ptr<P> add(const std::shared_ptr<Ice::Object>& servant)
    {
        auto local = adapter->addWithUUID(servant);
        return Ice::uncheckedCast<P>(client->stringToProxy(server->proxyToString(local)));
    }

    std::shared_ptr<Ice::Communicator> server;
    std::shared_ptr<Ice::Communicator> client;
    std::shared_ptr<Ice::ObjectAdapter> adapter;
};

} // namespace sliceservants
