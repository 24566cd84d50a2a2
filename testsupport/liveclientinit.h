#pragma once
// The communicator settings of a client of the live master: the server's client
// properties (router, TLS), class cycles accepted, no retries, no connection warnings.

#include "testsupport/liveserver.h"

#include <Ice/Ice.h>

namespace LiveTest {

inline Ice::InitializationData clientInitData(const CorvanelTest::LiveServer& server)
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    const auto fromServer = server.clientProperties();
    for (auto it = fromServer.cbegin(); it != fromServer.cend(); ++it)
        data.properties->setProperty(it.key().toStdString(), it.value().toStdString());
    data.properties->setProperty("Ice.AcceptClassCycles", "1");
    data.properties->setProperty("Ice.RetryIntervals", "-1");
    data.properties->setProperty("Ice.Warn.Connections", "0");
    return data;
}

} // namespace LiveTest
