#include "strovex/server/callerlog.h"

#include "strovex/runtime/loggedtext.h"
#include "strovex/server/icecurrent.h"
#include "strovex/server/masteri.h"

namespace Strovex {

namespace {

std::string contextEntry(const Ice::Current& current, const char* key)
{
    const auto entry = current.ctx.find(key);
    return entry == current.ctx.end() ? std::string() : entry->second;
}

class CallerNaming : public Ice::DispatchInterceptor
{
public:
    explicit CallerNaming(std::shared_ptr<Ice::Object> servant)
        : _servant(std::move(servant))
    {}

    bool dispatch(Ice::Request& request) override { return _servant->ice_dispatch(request); }

    const std::shared_ptr<Ice::Object>& servant() const { return _servant; }

    bool _iceDispatch(IceInternal::Incoming& incoming, const Ice::Current& current) override
    {
        return dispatchNamingCaller(current, [&] { return Ice::DispatchInterceptor::_iceDispatch(incoming, current); });
    }

private:
    std::shared_ptr<Ice::Object> _servant;
};

} // namespace

std::string loggedCallerOf(const Ice::Current& current)
{
    if (!current.con)
        return std::string();
    const std::string address = contextEntry(current, "_con.remoteAddress");
    const auto master = MasterI::instance();
    if (!address.empty() && master && master->fromRouter(current)) {
        // Before a login there is no session, and a client may open connection after
        // connection: its address is the caller.
        if (current.adapter && current.adapter == master->routerAdapter())
            return "address " + address;
        return "session " + address + ' ' + contextEntry(current, "_con.remotePort");
    }
    // Entries no router vouches for name nobody: the connection's own peer is the caller.
    const auto ip = ipConnectionInfo(current);
    return ip ? "peer " + ip->remoteAddress : std::string("peer");
}

bool dispatchNamingCaller(const Ice::Current& current, const std::function<bool()>& dispatch)
{
    LoggedCaller caller([&current] { return loggedCallerOf(current); });
    try {
        return dispatch();
    } catch (const Ice::UserException&) {
        throw; // answered to the caller; Ice writes no warning of it
    } catch (const Ice::RequestFailedException&) {
        throw; // the same at Ice's default warning level
    } catch (...) {
        caller.keepForFailure();
        throw;
    }
}

std::shared_ptr<Ice::Object> namingCallers(std::shared_ptr<Ice::Object> servant)
{
    return std::make_shared<CallerNaming>(std::move(servant));
}

std::shared_ptr<Ice::Object> servantBehindNaming(const std::shared_ptr<Ice::Object>& object)
{
    if (const auto naming = std::dynamic_pointer_cast<CallerNaming>(object))
        return naming->servant();
    return object;
}

} // namespace Strovex
