#pragma once
// The live setting of every client and GUI test: router (TLS) + master with the stand-in,
// logins through the real Strovex::SessionHelperFactory whose dispatcher runs in the
// test's main thread, and the stand-in's control channel at hand.

#include "testsupport/liveserver.h"

#include "platform/standin/core/standincontrol.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTemporaryDir;

namespace Strovex {
class SessionHelper;
}

namespace CorvanelTest {

// Runs the Ice work the framework's dispatcher posts (replies, pushes), as the main
// window does.
class DispatchTarget : public QObject
{
public:
    bool event(QEvent* event) override;
};

// Runs the event loop until `condition` holds or `timeoutMs` passes; true when it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000);

class ClientServer
{
public:
    ClientServer();
    ~ClientServer();
    ClientServer(const ClientServer&) = delete;
    ClientServer& operator=(const ClientServer&) = delete;

    // TLS on, the router named "Glacier2" as the login expects.
    static LiveServerOptions defaultOptions();

    bool start(QString* error, LiveServerOptions options = defaultOptions());
    void stop();

    // Logs in through the real factory (the administrator by default); null with the
    // reason in `error` on failure. Every Ice dispatch of the new communicator runs in
    // this thread through dispatchTarget().
    QSharedPointer<Strovex::SessionHelper> login(QString* error, const QString& user = QString(),
                                                 const QString& password = QString());

    LiveServer& server() { return *_server; }
    QObject* dispatchTarget() { return &_target; }
    const std::shared_ptr<StandinControl::ControlPrx>& control() const { return _control; }

    // Control channel helpers.
    void addFault(const std::string& objectName, const std::string& operation, StandinControl::FaultKind kind,
                  int count = 1, int delayMs = 0,
                  const std::string& exceptionId = "::Ice::UnknownException") const;
    // Clears every fault and lets dropped calls go.
    void resetFaults() const;
    long long lastSeq() const;
    std::vector<StandinControl::Call> calls(long long sinceSeq = 0) const;

private:
    std::unique_ptr<LiveServer> _server;
    std::shared_ptr<Ice::Communicator> _controlCommunicator;
    std::shared_ptr<StandinControl::ControlPrx> _control;
    DispatchTarget _target;
};

// One live server per test suite (starting it takes seconds); a server that did not
// start fails every test with its reason. Derived may hide serverOptions().
template<class Derived>
class ClientSuite : public ::testing::Test
{
public:
    static LiveServerOptions serverOptions() { return ClientServer::defaultOptions(); }

protected:
    static void SetUpTestSuite()
    {
        live = std::make_unique<ClientServer>();
        QString error;
        startError.clear();
        if (!live->start(&error, Derived::serverOptions()))
            startError = error.isEmpty() ? std::string("the live server did not start") : error.toStdString();
    }
    static void TearDownTestSuite() { live.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(live && startError.empty()) << startError;
        ASSERT_TRUE(live->server().isRunning()) << "the live server has stopped";
        live->resetFaults();
    }
    void TearDown() override
    {
        if (live && live->server().isRunning())
            live->resetFaults();
    }

    inline static std::unique_ptr<ClientServer> live;
    inline static std::string startError;
};

} // namespace CorvanelTest
