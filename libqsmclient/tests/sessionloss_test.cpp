// A router killed while the session loads and while it is loaded: the session ends,
// reports it once and leaves nothing behind.

#include "libqsmclient/tests/sessiontestsupport.h"
#include "testsupport/messagecapture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <string>
#include <vector>

using namespace SessionTest;
using QsmClient::Session;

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
        Session* session = startSession(live, recorder);
        ASSERT_TRUE(session);
        QPointer<Session> gone(session);
        QElapsedTimer sinceKill;
        const qint64 router = live.server().routerProcessId();
        ASSERT_GT(router, 0);
        MessageCapture capture;
        if (c.whileLoading) {
            const long long seq = live.lastSeq();
            for (const std::string& getter : c.heldGetters)
                live.addFault("master", getter, StandinControl::FaultKind::Drop);
            const auto poll = whenLogged(live, seq, "master", c.heldGetters.back(), [&] {
                sinceKill.start();
                ::kill(pid_t(router), SIGKILL);
            });
            EXPECT_FALSE(Session::load());
            ASSERT_TRUE(sinceKill.isValid());
        } else {
            ASSERT_TRUE(Session::load());
            sinceKill.start();
            ::kill(pid_t(router), SIGKILL);
        }
        EXPECT_TRUE(TestSupport::waitFor([&] { return recorder.count("disconnected") > 0; }, 3000));
        EXPECT_LT(sinceKill.elapsed(), 3000);
        EXPECT_EQ(Session::instance(), nullptr);
        EXPECT_TRUE(TestSupport::waitFor([&] { return gone.isNull(); }, 3000));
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

TEST(SessionLoss, AFrozenRouterIsNoticedAndDoesNotHoldTheLogout)
{
    CorvanelTest::ClientServer live;
    ASSERT_TRUE(startLive(live));
    Recorder recorder;
    Session* session = startSession(live, recorder);
    ASSERT_TRUE(session);
    ASSERT_TRUE(Session::load());
    const qint64 router = live.server().routerProcessId();
    QElapsedTimer sinceFreeze;
    sinceFreeze.start();
    ::kill(pid_t(router), SIGSTOP);
    // The refresh gives up after 10 s, then the logout's own wait is bounded too.
    EXPECT_TRUE(TestSupport::waitFor([&] { return recorder.count("disconnected") > 0; }, 30000));
    EXPECT_LT(sinceFreeze.elapsed(), 25000);
    EXPECT_EQ(Session::instance(), nullptr);
    ::kill(pid_t(router), SIGCONT);
}
