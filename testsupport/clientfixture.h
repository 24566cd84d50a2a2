#pragma once
// The live setting of every client and GUI test and of the client benchmarks: router
// (TLS) + master with the stand-in, logins through the real Strovex::SessionHelperFactory
// whose dispatcher runs in the calling (main) thread, and the stand-in's control channel
// at hand. The GoogleTest suite over it: testsupport/clientsuite.h.

#include "testsupport/liveserver.h"

#include "platform/standin/core/standincontrol.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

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

class ClientServer
{
public:
    ClientServer();
    ~ClientServer();
    ClientServer(const ClientServer&) = delete;
    ClientServer& operator=(const ClientServer&) = delete;

    // TLS on, the router named "Glacier2" as the login expects.
    static LiveServerOptions defaultOptions();
    // The same with the shipped master's thread pool: what a deployed master gives
    // (benchmarks).
    static LiveServerOptions deployedOptions();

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
                  int count = 1, int delayMs = 0, const std::string& exceptionId = "::Ice::UnknownException",
                  const std::string& reason = std::string()) const;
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

// "name: count, ..." of the objects the master still counts subscriptions of.
inline std::string subscribedText(const StandinControl::SubscriptionCounts& counts)
{
    std::string text;
    for (const auto& object : counts)
        text += (text.empty() ? "" : ", ") + object.objectName + ": " + std::to_string(object.count);
    return text.empty() ? "none" : text;
}

} // namespace CorvanelTest
