#pragma once
// A client of the live master for the tests: its own communicator (so its own connection
// to the router), a plain Glacier2 session, and the framework objects with the session's
// "auth" context.

#include "testsupport/liveserver.h"

#include "strovex/accessrights.h"
#include "strovex/master.h"
#include "strovex/sessionManager.h"
#include "strovex/usermanager.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <functional>
#include <memory>
#include <string>

namespace LiveTest {

class Client
{
public:
    // Logs in; throws what the router throws (PermissionDeniedException,
    // CannotCreateSessionException, ...). apiKey: `user` is an API key.
    Client(const CorvanelTest::LiveServer& server, const QString& user, const QString& password,
           bool apiKey = false);
    ~Client();

    std::string sessionId() const { return _sessionId; }
    const Ice::Context& context() const { return _context; }
    std::shared_ptr<Ice::Communicator> communicator() const { return _communicator; }
    std::shared_ptr<Glacier2::RouterPrx> router() const { return _router; }

    // The framework objects, through the router, carrying this session's "auth".
    std::shared_ptr<Strovex::SessionPrx> session() const { return _session; }
    std::shared_ptr<Strovex::MasterPrx> master() const;
    std::shared_ptr<Strovex::SessionManagerPrx> sessionManager() const;
    std::shared_ptr<Strovex::UserManagerPrx> userManager() const;
    std::shared_ptr<Strovex::ACLManagerPrx> aclManager() const;
    // Any proxy text, routed, with this session's context.
    std::shared_ptr<Ice::ObjectPrx> routed(const std::string& proxy) const;

    // True while the router still serves this session.
    bool alive() const;

private:
    std::shared_ptr<Ice::Communicator> _communicator;
    std::shared_ptr<Glacier2::RouterPrx> _router;
    std::shared_ptr<Strovex::SessionPrx> _session;
    std::string _sessionId;
    Ice::Context _context;
};

// Runs the event loop until pred() holds or the bound passes; true when it held.
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 15000);

} // namespace LiveTest
