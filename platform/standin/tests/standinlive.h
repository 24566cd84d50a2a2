#pragma once
// A live stand-in for tests: router + master program, an administrator logged in through
// the router with a callback adapter for pushes, and the loopback control channel.

#include "platform/standin/core/standincontrol.h"
#include "testsupport/liveclient.h"
#include "testsupport/tshark.h"

#include "common/slice/services/master.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace StandinLive {

class Session
{
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session() { close(); }

    // Logs out and stops router and master; idempotent.
    void close()
    {
        if (control) {
            try {
                control->clearFaults();
                control->releaseDropped();
            } catch (const Ice::Exception&) {
                // The master may already be gone.
            }
        }
        if (callbacks)
            callbacks->destroy();
        callbacks.reset();
        control.reset();
        admin.reset();
        if (controlCommunicator)
            controlCommunicator->destroy();
        controlCommunicator.reset();
        server.reset();
    }

    bool start(QString* error, CorvanelTest::LiveServerOptions options = {})
    {
        server = std::make_unique<CorvanelTest::LiveServer>(std::move(options));
        if (!server->start(error))
            return false;
        if (server->controlProxy().isEmpty()) {
            *error = QStringLiteral("the master announced no control channel:\n") + server->masterOutput();
            return false;
        }
        admin = std::make_unique<LiveTest::Client>(*server, server->adminName(), server->adminPassword());
        master = Ice::uncheckedCast<Qsm::MasterPrx>(admin->master());
        callbacks = admin->routedAdapter();
        callbacks->activate();
        controlCommunicator = Ice::initialize();
        control = Ice::uncheckedCast<StandinControl::ControlPrx>(
            controlCommunicator->stringToProxy(server->controlProxy().toStdString()));
        return true;
    }

    // A proxy the master handed out, carrying the administrator's session.
    template<class P>
    std::shared_ptr<P> ctx(const std::shared_ptr<P>& prx) const
    {
        return prx ? prx->ice_context(admin->context()) : nullptr;
    }

    // Calls of `operation` on the published object `objectName` logged after `sinceSeq`.
    std::vector<StandinControl::Call> calls(const std::string& objectName, const std::string& operation,
                                            long long sinceSeq = 0) const
    {
        std::vector<StandinControl::Call> found;
        for (auto& call : control->calls(sinceSeq)) {
            if (call.objectName == objectName && call.operation == operation)
                found.push_back(std::move(call));
        }
        return found;
    }

    long long lastSeq() const
    {
        const auto all = control->calls(0);
        return all.empty() ? 0 : all.back().seq;
    }

    // Waits until `objectName` holds at least `count` subscriptions (they travel one-way).
    bool subscribed(const std::string& objectName, int count = 1) const
    {
        return LiveTest::waitFor([&] { return control->subscriptions(objectName) >= count; });
    }

    std::unique_ptr<CorvanelTest::LiveServer> server;
    std::unique_ptr<LiveTest::Client> admin;
    std::shared_ptr<Qsm::MasterPrx> master;
    std::shared_ptr<Ice::ObjectAdapter> callbacks;
    std::shared_ptr<Ice::Communicator> controlCommunicator;
    std::shared_ptr<StandinControl::ControlPrx> control;
};

using TestSupport::tshark;
using TestSupport::tsharkCount;

// A suite sharing one live stand-in session, started once for all its tests; Derived may
// give its own serverOptions().
template<class Derived>
class SessionSuite : public ::testing::Test
{
public:
    static CorvanelTest::LiveServerOptions serverOptions() { return {}; }

protected:
    static void SetUpTestSuite()
    {
        live = std::make_unique<Session>();
        startError.clear();
        QString error;
        if (!live->start(&error, Derived::serverOptions()))
            startError = error.toStdString();
    }

    static void TearDownTestSuite() { live.reset(); }

    void SetUp() override { ASSERT_TRUE(startError.empty()) << startError; }

    static inline std::unique_ptr<Session> live;
    static inline std::string startError;
};

} // namespace StandinLive
