#pragma once
// What the server side reads from a request: its context entries and the IP layer of its
// connection (under SSL or WebSocket layers).

#include <Ice/Ice.h>
#include <IceSSL/IceSSL.h>

#include <QString>

namespace Strovex {

// The context entry `key` of a request, empty when it is absent.
inline QString contextValue(const Ice::Current& current, const char* key)
{
    const auto entry = current.ctx.find(key);
    return entry == current.ctx.end() ? QString() : QString::fromStdString(entry->second);
}

// The IP information of the connection a request came in on, or null (no connection,
// or one that closed meanwhile).
inline std::shared_ptr<Ice::IPConnectionInfo> ipConnectionInfo(const Ice::Current& current)
{
    if (!current.con)
        return nullptr;
    try {
        for (auto info = current.con->getInfo(); info; info = info->underlying) {
            if (auto ip = std::dynamic_pointer_cast<Ice::IPConnectionInfo>(info))
                return ip;
        }
    } catch (const Ice::LocalException&) {
    }
    return nullptr;
}

// Whether the request came over TLS with a verified peer certificate whose subject holds
// every RDN of `subject` (e.g. "OU=router").
inline bool peerCertificateMatches(const Ice::Current& current, const std::string& subject)
{
    if (!current.con)
        return false;
    try {
        for (auto info = current.con->getInfo(); info; info = info->underlying) {
            if (auto tls = std::dynamic_pointer_cast<IceSSL::ConnectionInfo>(info))
                return tls->verified && !tls->certs.empty() && tls->certs.front()->getSubjectDN().match(subject);
        }
    } catch (const Ice::LocalException&) {
    }
    return false;
}

// The host of an endpoint, looking through SSL or WebSocket layers; empty without one.
inline QString endpointHost(const std::shared_ptr<Ice::Endpoint>& endpoint)
{
    for (auto info = endpoint ? endpoint->getInfo() : nullptr; info; info = info->underlying) {
        if (const auto ip = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(info))
            return QString::fromStdString(ip->host);
    }
    return QString();
}

} // namespace Strovex
