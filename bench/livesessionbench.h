#pragma once
// What the benchmarks over a loaded client session start from: the live stand-in behind
// the real router, deployed as the demo is, and the process's client session on it.

#include "libqsmclient/session/session.h"
#include "testsupport/clientfixture.h"

#include <cstdio>

namespace LiveSessionBench {

// Starts `live` with the demo's deployment; says why on stderr when it cannot.
inline bool startServer(CorvanelTest::ClientServer& live)
{
    QString error;
    if (live.start(&error, CorvanelTest::ClientServer::deployedOptions()))
        return true;
    std::fprintf(stderr, "live server: %s\n", qPrintable(error));
    return false;
}

// Logs in on `live` and loads the process's session (QsmClient::Session::instance());
// says why on stderr when it cannot.
inline bool loadSession(CorvanelTest::ClientServer& live)
{
    QString error;
    auto helper = live.login(&error);
    if (helper) {
        QsmClient::Session::create(helper);
        helper.reset();
        if (QsmClient::Session::load())
            return true;
    }
    std::fprintf(stderr, "login or load failed: %s\n", qPrintable(error));
    return false;
}

} // namespace LiveSessionBench
