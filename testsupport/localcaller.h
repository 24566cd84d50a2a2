#pragma once
// A communicator of a local process beside a live server that calls the platform's
// programs directly, not through the router, as another program on the host would.

#include "rimefold/requestorder.h"
#include "testsupport/liveserver.h"

#include <Ice/Ice.h>

#include <memory>
#include <string>
#include <vector>

namespace CorvanelTest {

// `key`: nullptr for no IceSSL (plain TCP), "" for TLS without a certificate, else the
// role ("router", "master", "node") whose certificate from the server's CA it shows.
inline std::shared_ptr<Ice::Communicator> localCaller(const LiveServer& server, const char* key)
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.Override.Timeout", "10000");
    // Plain TCP to a TLS port waits for a validation that never comes: each refusal ends
    // at this bound instead.
    data.properties->setProperty("Ice.Override.ConnectTimeout", "2000");
    data.properties->setProperty("Ice.RetryIntervals", "-1");
    data.properties->setProperty("Ice.Warn.Connections", "0");
    if (key) {
        data.properties->setProperty("Ice.Plugin.IceSSL", "IceSSL:createIceSSL");
        data.properties->setProperty("IceSSL.DefaultDir", server.certificatePath().toStdString());
        data.properties->setProperty("IceSSL.CAs", "ca.pem");
        data.properties->setProperty("IceSSL.VerifyPeer", "0");
        if (*key) {
            data.properties->setProperty("IceSSL.CertFile", std::string(key) + ".pem");
            data.properties->setProperty("IceSSL.KeyFile", std::string(key) + ".key");
        }
    }
    Rimefold::orderRequests(data);
    return Ice::initialize(data);
}

// The local callers an adapter that answers the master alone must tell apart: only the
// last is let past the handshake.
struct LocalCallerCase
{
    const char* who;
    const char* key; // as localCaller's
    bool answered;
};
inline const std::vector<LocalCallerCase>& callersOfAMasterOnlyAdapter()
{
    static const std::vector<LocalCallerCase> callers = {
        {"plain TCP", nullptr, false},
        {"TLS without a certificate", "", false},
        {"the router's certificate", "router", false},
        {"a node's certificate", "node", false},
        {"the master's certificate", "master", true},
    };
    return callers;
}

} // namespace CorvanelTest
