// A router killed while the session loads and while it is loaded: the session ends,
// reports it once and leaves nothing behind.

#include "libqsmclient/tests/sessiontestsupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>

using namespace SessionTest;
using QsmClient::Session;

TEST(SessionLoss, ARouterKilledWhileLoadingOrLoadedEndsTheSessionOnce)
{
    for (const bool whileLoading : {true, false}) {
        SCOPED_TRACE(whileLoading ? "while loading" : "while loaded");
        CorvanelTest::ClientServer live;
        ASSERT_TRUE(startLive(live));
        Recorder recorder;
        Session* session = startSession(live, recorder);
        ASSERT_TRUE(session);
        QPointer<Session> gone(session);
        QElapsedTimer sinceKill;
        const qint64 router = live.server().routerProcessId();
        ASSERT_GT(router, 0);
        if (whileLoading) {
            // The entity catalog's getter never answers; the router dies meanwhile.
            const long long seq = live.lastSeq();
            live.addFault("master", "getEntityCatalog", StandinControl::FaultKind::Drop);
            const auto poll = whenLogged(live, seq, "master", "getEntityCatalog", [&] {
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
