#pragma once
// A client of the live master for the tests: its own communicator (so its own connection
// to the router), a plain Glacier2 session, and the framework objects with the session's
// "auth" context.

#include "testsupport/liveserver.h"
#include "testsupport/waitfor.h"

#include "strovex/slice/accessrights.h"
#include "strovex/slice/master.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/usermanager.h"

#include "rimefold/qrimeobjectproxy.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QMetaMethod>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace LiveTest {

class Client
{
public:
    // Logs in; throws what the router throws (PermissionDeniedException,
    // CannotCreateSessionException, ...). apiKey: `user` is an API key. `properties`: more
    // Ice properties of the client's communicator.
    Client(const CorvanelTest::LiveServer& server, const QString& user, const QString& password, bool apiKey = false,
           const QMap<QString, QString>& properties = {});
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

    // A new object adapter through this client's router, for pushes to this session.
    std::shared_ptr<Ice::ObjectAdapter> routedAdapter() const;

private:
    std::shared_ptr<Ice::Communicator> _communicator;
    std::shared_ptr<Glacier2::RouterPrx> _router;
    std::shared_ptr<Strovex::SessionPrx> _session;
    std::string _sessionId;
    Ice::Context _context;
};

// Subscribes `proxy` again, two-way, to each of its signals: the servant keeps one
// subscription per forwarder and signal, so once this returns the one-way subscriptions
// that connecting those signals sent are stored too.
void confirmSubscriptions(const QRimeObjectProxy& proxy, std::initializer_list<QMetaMethod> signalList);

// Runs the event loop until pred() holds or the bound passes; true when it held.
using TestSupport::waitFor;

// A record for a new enabled user of the top set.
inline std::shared_ptr<Strovex::User> newUserRecord(const QString& name, QList<long long> groups = {})
{
    auto user = std::make_shared<Strovex::User>();
    user->name = name;
    user->isEnabled = true;
    user->hsetid = 1;
    user->firstname = QStringLiteral("");
    user->lastname = QStringLiteral("");
    user->groups = std::move(groups);
    return user;
}

// A fixture with one live router + master per test suite (each Derived has its own, as
// starting them takes seconds) and the administrator logged in per test. Derived may hide
// serverOptions() to configure the server and set adminCallbacks to get an adapter through
// the router for the administrator's pushes. A server that did not start fails every test
// with its reason. Derived's SetUp/TearDown call these first/last.
template<class Derived>
class LiveSuite : public ::testing::Test
{
public:
    static constexpr bool adminCallbacks = false;

    static CorvanelTest::LiveServerOptions serverOptions() { return {}; }

protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<CorvanelTest::LiveServer>(Derived::serverOptions());
        QString error;
        startError.clear();
        if (!server->start(&error))
            startError = error.isEmpty() ? std::string("the live server did not start") : error.toStdString();
    }

    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server && startError.empty()) << startError;
        ASSERT_TRUE(server->isRunning()) << "the live server has stopped";
        admin = std::make_unique<Client>(*server, server->adminName(), server->adminPassword());
        if (Derived::adminCallbacks) {
            callbacks = admin->routedAdapter();
            callbacks->activate();
        }
    }

    void TearDown() override
    {
        if (callbacks)
            callbacks->destroy();
        callbacks.reset();
        admin.reset();
    }

    // The id of a registered right, as the administrator sees it; 0 (and a failure) when
    // the master does not know it.
    long long rightId(const QString& name)
    {
        for (const auto& right : admin->aclManager()->getRegisteredRights())
            if (right->name == name)
                return right->id;
        ADD_FAILURE() << "no right " << name.toStdString();
        return 0;
    }

    inline static std::unique_ptr<CorvanelTest::LiveServer> server;
    inline static std::string startError;
    std::unique_ptr<Client> admin;
    // Only with Derived::adminCallbacks.
    std::shared_ptr<Ice::ObjectAdapter> callbacks;
};

} // namespace LiveTest
