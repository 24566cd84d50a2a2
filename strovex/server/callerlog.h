#pragma once
// The caller a request's warnings count against in the master's log (LoggedCaller).

#include "strovex/strovex_export.h"

#include <Ice/Ice.h>

#include <functional>
#include <memory>
#include <string>

namespace Strovex {

// The caller of a request as the log's cap counts it: for a request the router forwards
// for a session, that session (the client's router connection it is bound to); for a
// login check or a session's creation, which the router asks for before there is one, the
// client's address; for any other request, the address its connection comes from. Empty
// for a call made in-process. Logs nothing and takes no lock of the master's.
STROVEX_EXPORT std::string loggedCallerOf(const Ice::Current& current);

// Runs `dispatch` with the request's caller named to the log, also for the warning Ice
// writes when the dispatch throws.
STROVEX_EXPORT bool dispatchNamingCaller(const Ice::Current& current, const std::function<bool()>& dispatch);

// `servant` behind an interceptor that names each request's caller to the log while it
// is dispatched (dispatchNamingCaller).
STROVEX_EXPORT std::shared_ptr<Ice::Object> namingCallers(std::shared_ptr<Ice::Object> servant);

// The servant an adapter's object stands for: the one namingCallers wraps, else itself.
STROVEX_EXPORT std::shared_ptr<Ice::Object> servantBehindNaming(const std::shared_ptr<Ice::Object>& object);

} // namespace Strovex
