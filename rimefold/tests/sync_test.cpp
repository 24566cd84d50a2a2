// The `sync` waiter and the shape of the `*Async` wrappers.
#include "rimefold/tests/pushfixture.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <thread>

using namespace PushTest;
using RimefoldPushTest::PushError;

TEST(Sync, ReadyFutureReturnsAtOnceWithoutProcessingEvents)
{
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    std::promise<int> promise;
    promise.set_value(3);
    EXPECT_EQ(sync(promise.get_future()), 3);
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST(Sync, FutureWithoutStateThrowsNoState)
{
    try {
        sync(std::future<int>());
        FAIL() << "no exception";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::no_state);
    }
}

TEST(Sync, RethrowsTheStoredExceptionAsIs)
{
    std::promise<void> promise;
    promise.set_exception(std::make_exception_ptr(Ice::ConnectionLostException(__FILE__, __LINE__, 104)));
    EXPECT_THROW(sync(promise.get_future()), Ice::ConnectionLostException);
}

// A reply that never comes (a servant or router that holds the request) ends the wait at
// its deadline with Ice's own timeout, while events kept being served.
TEST(Sync, AFutureThatNeverCompletesEndsAtTheDeadline)
{
    std::promise<int> never;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    EXPECT_THROW(sync(never.get_future(), std::chrono::milliseconds(300)), Ice::InvocationTimeoutException);
    EXPECT_GT(ticks, 0);
}

TEST(Sync, ProcessesEventsWhileWaitingWithoutSpinning)
{
    // Queued work runs during the wait...
    std::promise<QString> fromEvent;
    QTimer::singleShot(0, [&] { fromEvent.set_value(QStringLiteral("done")); });
    EXPECT_EQ(sync(fromEvent.get_future()), QStringLiteral("done"));

    // ...and a long wait sleeps between passes instead of spinning a core.
    int passes = 0;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto counter = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++passes; });
    std::promise<void> later;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        later.set_value();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    sync(later.get_future());
    const qint64 ms = elapsed.elapsed();
    worker.join();
    QObject::disconnect(counter);
    EXPECT_GE(passes, 1);
    EXPECT_LE(passes, ms + 5) << "passes: " << passes << " in " << ms << " ms";
}

class WrapperTest : public PushFixture
{};

TEST_P(WrapperTest, ResponseRunsOnceInTheMainThreadAfterTheWrapperReturned)
{
    auto handle = makeHandle();
    bool returned = false;
    int responses = 0;
    long value = 0;
    bool afterReturn = false;
    bool mainThread = false;
    handle->echoAsync(1L << 40, [&](long v) {
        ++responses;
        value = v;
        afterReturn = returned;
        mainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    returned = true;
    ASSERT_TRUE(waitFor([&] { return responses > 0; }));
    EXPECT_EQ(value, 1L << 40);
    EXPECT_TRUE(afterReturn);
    EXPECT_TRUE(mainThread);
    sync(client->pusher->echoAsync(0)); // later replies are in: still one response
    QCoreApplication::processEvents();
    EXPECT_EQ(responses, 1);
    release(handle);
}

TEST_P(WrapperTest, FailureReachesOnlyTheExceptionCallback)
{
    auto handle = makeHandle();
    int responses = 0;
    QString reason;
    handle->failAsync(
        QStringLiteral("nope"), [&] { ++responses; },
        [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const PushError& e) {
                reason = e.reason;
            }
        });
    ASSERT_TRUE(waitFor([&] { return !reason.isEmpty(); }));
    EXPECT_EQ(reason, QStringLiteral("nope"));

    // Without an exception callback a failure reports nothing at all.
    int lateResponses = 0;
    handle->failAsync(QStringLiteral("quiet"), [&] { ++lateResponses; });
    bool marker = false;
    handle->echoAsync(1, [&](long) { marker = true; });
    ASSERT_TRUE(waitFor([&] { return marker; }));
    EXPECT_EQ(responses, 0);
    EXPECT_EQ(lateResponses, 0);
    release(handle);
}

TEST_P(WrapperTest, SyncReturnsTheResultOrThrowsTheServersException)
{
    EXPECT_EQ(sync(client->pusher->echoAsync(-5)), -5);
    try {
        sync(client->pusher->failAsync(QStringLiteral("why")));
        FAIL() << "no exception";
    } catch (const PushError& e) {
        EXPECT_EQ(e.reason, QStringLiteral("why"));
    }

    // Callbacks of other calls run during the wait: this one completes it.
    auto handle = makeHandle();
    std::promise<long> completedByCallback;
    handle->echoAsync(77, [&](long v) { completedByCallback.set_value(v); });
    EXPECT_EQ(sync(completedByCallback.get_future()), 77);
    release(handle);
}

INSTANTIATE_TEST_SUITE_P(Binding, WrapperTest, ::testing::Values(Route::Direct, Route::Router), routeName);
