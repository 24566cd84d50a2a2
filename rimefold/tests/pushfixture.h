#pragma once
// The two-process setting of the binding tests: a servant process (rimefold_test_servant)
// on 127.0.0.1, reached directly or through a real glacier2router, and a client
// communicator in this process whose dispatcher runs every dispatch in the main thread,
// as the client's does.

#include "rimefold/baseqprx.h"
#include "rimefold/nullcommunicatorobserver.h"
#include "rimefold/tests/handproxypusher.h"
#include "testsupport/glacier2fixture.h"
#include "testsupport/waitfor.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace PushTest {

// Wire bytes written in hex; blanks between groups are skipped.
inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

using Handle = BaseQPrx<RimefoldPushTest::HandProxyPusher, RimefoldPushTest::PusherPrx>;

enum class Route { Direct, Router };
std::string routeName(const ::testing::TestParamInfo<Route>& info);

// Destroys a communicator whose dispatcher runs calls in this thread.
void destroyServingEvents(const std::shared_ptr<Ice::Communicator>& communicator);

// Waits for `condition` while processing events; false when `timeoutMs` ran out.
using TestSupport::waitFor;

class ServantProcess
{
public:
    // Ice properties as "Key=Value".
    explicit ServantProcess(const QStringList& properties = {});
    ~ServantProcess();
    bool start(QString* error);
    void stop();
    // Waits for the process to end on its own; true when it exited with code 0.
    bool exitedCleanly(int timeoutMs = 15000);
    QString proxy() const { return _proxy; }
    // Everything the servant wrote to standard error so far.
    QString errorOutput();
    bool waitForErrorOutput(const QString& text, int timeoutMs = 15000);

private:
    QStringList _properties;
    QProcess _process;
    QString _proxy;
    QString _stderr;
};

// Counts the client's outgoing invocations by operation name.
class InvocationCounter : public Rimefold::NullCommunicatorObserver
{
public:
    int count(const std::string& operation) const;
    // Those of them that wait for an answer.
    int twoway(const std::string& operation) const;

    std::shared_ptr<Ice::Instrumentation::InvocationObserver> getInvocationObserver(
        const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation, const Ice::Context&) override;

private:
    mutable std::mutex _mutex;
    std::map<std::string, int> _counts;
    std::map<std::string, int> _twoway;
};

class Client
{
public:
    struct Options
    {
        QString routerProxy;               // empty: direct
        bool adapterWithEndpoints = false; // a callback adapter listening on its own port
    };
    Client(const QString& pusherProxy, const Options& options);
    ~Client();

    // Puts ("auth", session) into the implicit context of every later call.
    void setSession(const std::string& session);
    Handle makeHandle() const { return Handle(pusher, adapter); }

    std::shared_ptr<Ice::Communicator> communicator;
    std::shared_ptr<Glacier2::RouterPrx> router;
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    std::shared_ptr<RimefoldPushTest::PusherPrx> pusher;
    std::shared_ptr<InvocationCounter> invocations = std::make_shared<InvocationCounter>();
};

// Servant calls as recorded by the test servant: "op|key|forwarder name|session|endpoint".
struct Call
{
    QString op;
    QString key;
    QString forwarder;
    QString session;
    QString endpoint;
};
QList<Call> calls(const std::shared_ptr<RimefoldPushTest::PusherPrx>& pusher);

// The parameterized fixture: router (when routed), servant and client for each test.
class PushFixture : public ::testing::TestWithParam<Route>
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds a handle and makes sure Qt proxies released by the test are gone before
    // the communicator is.
    Handle makeHandle();
    // Waits until the servant has received `op` for `key` from the handle's forwarder.
    bool waitForCall(const Handle& handle, const QString& op, const QString& key, int count = 1);
    // Releases a handle and waits until its Qt proxy has been deleted.
    void release(Handle& handle);

    std::unique_ptr<CorvanelTest::Glacier2Router> router;
    std::unique_ptr<ServantProcess> servant;
    std::unique_ptr<Client> client;
};

} // namespace PushTest
