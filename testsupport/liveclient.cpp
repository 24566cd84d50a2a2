/*
 * Logs in to a live server through its Glacier2 router and hands out proxies of the services
 * behind it. The constructor creates the session and stores its identity name as "auth" in a
 * context. The accessors attach that context to each proxy they return, since a proxy received
 * from a call does not inherit the context of the proxy it was called on. The destructor ends the
 * session while the communicator can still carry the call.
 */
#include "testsupport/liveclient.h"

#include "testsupport/liveclientinit.h"

#include "rimefold/insideice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace LiveTest {

Client::Client(const CorvanelTest::LiveServer& server, const QString& user, const QString& password, bool apiKey,
               const QMap<QString, QString>& properties)
{
    Ice::InitializationData data = clientInitData(server);
    // Applied last, so a caller's property replaces one that clientInitData() set; initialize()
    // must come after.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        data.properties->setProperty(it.key().toStdString(), it.value().toStdString());
    _communicator = Ice::initialize(data);
    try {
        // checkedCast asks the router over the network, so an unreachable server already throws
        // here, inside the try.
        _router = Ice::checkedCast<Glacier2::RouterPrx>(_communicator->getDefaultRouter());
        Ice::Context login;
        if (apiKey)
            login["isApiKey"] = "1";
        const auto session = _router->createSession(user.toStdString(), password.toStdString(), login);
        _session = Ice::uncheckedCast<Strovex::SessionPrx>(session);
        _sessionId = session->ice_getIdentity().name;
        _context["auth"] = _sessionId;
        _session = _session->ice_context(_context);
        // The router closes a client connection that stays silent for its ACM timeout:
        // heartbeat as Glacier2's own session helper does, so that a test may wait.
        const int acmTimeout = int(_router->getACMTimeout());
        // A timeout of 0 means that the router closes no idle connection, so no heartbeat is
        // needed.
        if (acmTimeout > 0) {
            _router->ice_getCachedConnection()->setACM(acmTimeout, Ice::nullopt, Ice::ACMHeartbeat::HeartbeatAlways);
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the communicator has to be
        // destroyed here.
        _communicator->destroy();
        throw;
    }
}

Client::~Client()
{
    try {
        _router->destroySession();
    } catch (const Ice::Exception&) {
        // Ended already.
    }
    _communicator->destroy();
}

std::shared_ptr<Strovex::MasterPrx> Client::master() const { return _session->getMaster()->ice_context(_context); }

std::shared_ptr<Strovex::SessionManagerPrx> Client::sessionManager() const
{
    return master()->getSessionManager()->ice_context(_context);
}

std::shared_ptr<Strovex::UserManagerPrx> Client::userManager() const
{
    return master()->getUserManager()->ice_context(_context);
}

std::shared_ptr<Strovex::ACLManagerPrx> Client::aclManager() const
{
    return master()->getACLManager()->ice_context(_context);
}

std::shared_ptr<Ice::ObjectPrx> Client::routed(const std::string& proxy) const
{
    return _communicator->stringToProxy(proxy)->ice_context(_context);
}

// Makes a real call on the session: any Ice exception, a lost connection as much as an ended
// session, counts as not alive.
bool Client::alive() const
{
    try {
        _session->getInfo();
        return true;
    } catch (const Ice::Exception&) {
        return false;
    }
}

std::shared_ptr<Ice::ObjectAdapter> Client::routedAdapter() const
{
    // Ice copies the router's server proxy that its own thread read from the reply,
    // handed over by a promise inside libIce.
    const Rimefold::InsideIce inside;
    // The adapter is returned inactive: the caller must activate it before callbacks are
    // dispatched.
    return _communicator->createObjectAdapterWithRouter("", _router);
}

// Rebuilds the forwarder's proxy from the adapter and identity that `proxy` already uses, then
// calls connect once per signal. The signature carries the parameter types, as in "changed(int)",
// which tells overloads apart.
void confirmSubscriptions(const QRimeObjectProxy& proxy, std::initializer_list<QMetaMethod> signalList)
{
    const auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
        proxy.adapter()->createProxy(proxy.identity()));
    for (const QMetaMethod& signal : signalList)
        proxy.emitterProxy()->connect(forwarder, signal.methodSignature().toStdString());
}

} // namespace LiveTest
