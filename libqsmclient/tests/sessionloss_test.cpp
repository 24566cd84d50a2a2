// A router killed while the session loads and while it is loaded: the session ends,
// reports it once and leaves nothing behind.

#include "libqsmclient/tests/sessiontestsupport.h"
#include "testsupport/messagecapture.h"
#include "testsupport/stoppedprocess.h"

#include <Ice/Ice.h>

#include <Glacier2/Router.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace SessionTest;
using QsmClient::Session;

namespace {

// A peer on loopback that takes every call and answers none until it goes: a call to it
// waits out its own bound.
class NeverAnsweringPeer : public Ice::BlobjectAsync
{
public:
    NeverAnsweringPeer()
        : _communicator(Ice::initialize())
    {
        auto adapter = _communicator->createObjectAdapterWithEndpoints("", "tcp -h 127.0.0.1");
        _proxy = adapter->add(std::shared_ptr<Ice::Object>(this, [](Ice::Object*) {}), Ice::Identity{"peer", "never"});
        adapter->activate();
    }
    ~NeverAnsweringPeer() override
    {
        // Held dispatches would keep the adapter from ever finishing.
        std::vector<std::function<void()>> held;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            held.swap(_held);
        }
        for (const auto& answer : held)
            answer();
        _communicator->destroy();
    }

    // A call to this peer through `communicator`, bounded by `timeoutMs`, that never ends
    // sooner.
    std::future<void> ask(const std::shared_ptr<Ice::Communicator>& communicator, int timeoutMs) const
    {
        return communicator->stringToProxy(_proxy->ice_toString())
            ->ice_router(nullptr)
            ->ice_invocationTimeout(timeoutMs)
            ->ice_pingAsync();
    }

    void ice_invokeAsync(std::vector<Ice::Byte>, std::function<void(bool, const std::vector<Ice::Byte>&)> response,
                         std::function<void(std::exception_ptr)>, const Ice::Current& current) override
    {
        Ice::OutputStream out(current.adapter->getCommunicator());
        out.writeEmptyEncapsulation(current.encoding);
        std::vector<Ice::Byte> bytes;
        out.finished(bytes);
        std::lock_guard<std::mutex> lock(_mutex);
        _held.push_back([response, bytes] { response(true, bytes); });
    }

private:
    std::shared_ptr<Ice::Communicator> _communicator;
    std::shared_ptr<Ice::ObjectPrx> _proxy;
    std::mutex _mutex;
    std::vector<std::function<void()>> _held;
};

bool stillWaiting(const std::future<void>& call)
{
    return call.valid() && call.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

} // namespace

TEST(SessionLoss, ARouterKilledWhileLoadingOrLoadedEndsTheSessionOnce)
{
    struct Case
    {
        const char* name;
        bool whileLoading;
        // The master's getters that never answer; the router dies once the last has come.
        std::vector<std::string> heldGetters;
    };
    const Case cases[] = {
        {"while one handle is held", true, {"getEntityCatalog"}},
        {"while several handles are held",
         true,
         {"getUserManager", "getHSetManager", "getIsoManager", "getTopoGateManager"}},
        {"while loaded", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CorvanelTest::ClientServer live;
        ASSERT_TRUE(startLive(live));
        Recorder recorder;
        QSharedPointer<Strovex::SessionHelper> helper;
        Session* session = startSession(live, recorder, &helper);
        ASSERT_TRUE(session);
        QPointer<Session> gone(session);
        const qint64 router = live.server().routerProcessId();
        ASSERT_GT(router, 0);
        MessageCapture capture;
        // The witness, asked just before the kill and bounded as a session refresh is, must
        // still wait when the session has ended: the loss is told by the closed connection,
        // and a refresh asked after the kill could outlast its bound only after the witness.
        NeverAnsweringPeer peer;
        std::future<void> witness;
        bool witnessWaited = false;
        QObject scope;
        QObject::connect(session, &Session::disconnected, &scope, [&] { witnessWaited = stillWaiting(witness); });
        auto killRouter = [&] {
            witness = peer.ask(helper->communicator(), Strovex::SessionPoller::refreshTimeoutMs);
            ::kill(pid_t(router), SIGKILL);
        };
        if (c.whileLoading) {
            const long long seq = live.lastSeq();
            for (const std::string& getter : c.heldGetters)
                live.addFault("master", getter, StandinControl::FaultKind::Drop);
            const auto poll = whenLogged(live, seq, "master", c.heldGetters.back(), killRouter);
            EXPECT_FALSE(Session::load());
            ASSERT_TRUE(witness.valid());
        } else {
            ASSERT_TRUE(Session::load());
            killRouter();
        }
        // Longer than any bound of the client's calls: a fault shows as the witness's end.
        ASSERT_TRUE(TestSupport::waitFor([&] { return recorder.count("disconnected") > 0; }, 60000))
            << "wait: the session's end";
        EXPECT_TRUE(witnessWaited) << "the session ended only after a refresh could have outlasted its bound";
        EXPECT_EQ(Session::instance(), nullptr);
        EXPECT_TRUE(TestSupport::waitFor([&] { return gone.isNull(); }, 10000)) << "wait: the session object went";
        EXPECT_EQ(recorder.count("disconnected"), 1);
        EXPECT_EQ(recorder.count("abortEnded"), 0);
        // However many calls the loss failed, the loading's end and the lost server are said
        // at most once each.
        EXPECT_LE(capture.texts(QtCriticalMsg).filter("connection to the master is lost").size(), 1)
            << capture.texts(QtCriticalMsg).join("\n").toStdString();
        EXPECT_LE(capture.texts(QtWarningMsg).filter("cannot be reached").size(), 1)
            << capture.texts(QtWarningMsg).join("\n").toStdString();
        live.resetFaults();
    }
}

// A router that stops answering keeps its connections open: no loss until the router's
// own session timeout, and then the end and the logout after it are bounded: the session
// ends once, shortly after that timeout, never before it.
TEST(SessionLoss, AFrozenRouterEndsTheSessionAtItsTimeoutAndDoesNotHoldTheLogout)
{
    CorvanelTest::ClientServer live;
    ASSERT_TRUE(startLive(live));
    Recorder recorder;
    QSharedPointer<Strovex::SessionHelper> helper;
    Session* session = startSession(live, recorder, &helper);
    ASSERT_TRUE(session);
    ASSERT_TRUE(Session::load());
    const auto routerPrx = Ice::uncheckedCast<Glacier2::RouterPrx>(helper->communicator()->getDefaultRouter());
    const qint64 timeoutMs = routerPrx->getSessionTimeout() * 1000;
    ASSERT_GT(timeoutMs, 0);
    QSignalSpy notAnswering(helper.data(), &Strovex::SessionHelper::notAnswering);
    const auto router = pid_t(live.server().routerProcessId());
    ASSERT_GT(router, 0);
    ASSERT_EQ(::kill(router, SIGSTOP), 0);
    // Going on again whatever fails.
    const std::shared_ptr<void> resumed(nullptr, [router](void*) { ::kill(router, SIGCONT); });
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::allThreadsStopped(router); }, 10000))
        << "wait: the router's threads stopped";
    QElapsedTimer stopped;
    stopped.start();
    EXPECT_TRUE(TestSupport::waitFor([&] { return notAnswering.count() > 0; }, 5000))
        << "wait: not answering, within 5 s";
    EXPECT_EQ(recorder.count("disconnected"), 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return recorder.count("disconnected") > 0; }, timeoutMs + 15000))
        << "wait: the session's end after the router's timeout";
    EXPECT_GE(stopped.elapsed(), timeoutMs - 1500) << "the session ended before the router's timeout";
    EXPECT_EQ(recorder.count("disconnected"), 1);
    EXPECT_EQ(Session::instance(), nullptr);
}
