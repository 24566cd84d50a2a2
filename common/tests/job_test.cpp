// The server job base: start, progress, cancel, destroy and thread life, locally and
// through a client over loopback Ice whose dispatcher runs in the main thread.

#include "common/helpers/jobI.h"
#include "common/slice/jobs/jobProxies.h"

#include "rimefold/baseqprx.h"
#include "rimefold/rimefoldglobals.h"
#include "rimefold/sync.h"
#include "testsupport/iceloopback.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// An upper limit, not a delay: the waits return as soon as their condition holds, so only a
// failing test takes this long.
constexpr int waitMs = 15000;

// A job whose work is given by the test; without one it keeps the base work.
class TestJob : public Qsm::JobI
{
public:
    ~TestJob() override
    {
        // The wait belongs in this destructor: the members of this class are destroyed before the
        // base destructor starts, so waiting there would come too late.
        _waitForExecutionThread(); // `work` below is used by the running work
        if (destroyedFlag) {
            *destroyedFlag = true;
        }
    }

    void _run() override
    {
        runThread = QThread::currentThread();
        // Counted before the work begins, so runs == 1 tells a waiting test that the work has been
        // entered, not that it has ended.
        ++runs;
        if (work) {
            work(*this);
        } else {
            Qsm::JobI::_run();
        }
    }

    std::function<void(TestJob&)> work;
    std::atomic<int> runs{0};
    std::atomic<QThread*> runThread{nullptr};
    std::atomic<bool>* destroyedFlag = nullptr;
};

// Work that lasts until the job's thread is told to end.
void untilStopped(TestJob&)
{
    // A nested loop inside _run(). Quitting a QThread ends its nested event loops too, so the work
    // needs no flag of its own to poll.
    QEventLoop loop;
    loop.exec();
}

// Warnings of the "quellin.job" category, from any thread, while alive.
class JobLog
{
public:
    JobLog()
    {
        // Set before the handler is installed, so that the handler finds its log; the destructor
        // undoes both in reverse order. There is one static pointer, so only one JobLog may be
        // alive at a time.
        current() = this;
        _previous = qInstallMessageHandler(&JobLog::handler);
    }
    ~JobLog()
    {
        qInstallMessageHandler(_previous);
        current() = nullptr;
    }
    QStringList warnings()
    {
        std::unique_lock<std::mutex> locker(_mutex);
        // The copy is made while the lock is held, so the caller can compare it while other
        // threads go on logging.
        return _warnings;
    }

private:
    // qInstallMessageHandler() takes a plain function pointer without user data, so the static
    // handler reaches its object through this pointer.
    static JobLog*& current()
    {
        static JobLog* log = nullptr;
        return log;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        JobLog* log = current();
        // Messages that do not match are dropped, not passed on to the previous handler, so other
        // output is silent while a JobLog is alive.
        if (log && type == QtWarningMsg && context.category && qstrcmp(context.category, "quellin.job") == 0) {
            std::unique_lock<std::mutex> locker(log->_mutex);
            log->_warnings << text;
        }
    }
    std::mutex _mutex;
    QStringList _warnings;
    QtMessageHandler _previous = nullptr;
};

bool waitForThreadEnd(QThread* thread) { return thread->wait(waitMs); }

// Default-constructed request data for calling the servant's operations directly, without a
// request or an adapter behind them.
const Ice::Current here{};

// --- Locally

TEST(JobLocal, ANewJobIsAtZeroAndNotRunning)
{
    TestJob job;
    EXPECT_EQ(job.getProgress(here), 0.0);
    EXPECT_FALSE(job.isRunning(here));
    // The thread object can be asked for before the job is started; it is just not running yet.
    EXPECT_FALSE(job.executionThread()->isRunning());
}

// `reported` goes to _updateProgress() in order; `stored` is the progress afterwards, `pushes` the
// number of progressChanged signals and `finished` whether the finished signal came, once.
struct ProgressCase
{
    const char* name;
    QList<double> reported;
    double stored;
    int pushes;
    bool finished;
};

class JobProgress : public ::testing::TestWithParam<ProgressCase>
{};

TEST_P(JobProgress, IsClampedToTheUnitRange)
{
    TestJob job;
    // The updates below are called in this thread and the spy records directly, so the counts are
    // final without processing events.
    QSignalSpy progress(&job, &Qsm::JobI::progressChanged);
    QSignalSpy finished(&job, &Qsm::JobI::finished);
    for (double value : GetParam().reported) {
        job._updateProgress(value);
    }
    EXPECT_EQ(job.getProgress(here), GetParam().stored);
    EXPECT_EQ(progress.count(), GetParam().pushes);
    for (const auto& args : progress) {
        // The second argument of the signal is the progress. Clamping must happen before the push,
        // not only before the value is stored.
        const double pushed = args.at(1).toDouble();
        EXPECT_TRUE(pushed >= 0.0 && pushed <= 1.0) << pushed;
    }
    EXPECT_EQ(finished.count(), GetParam().finished ? 1 : 0);
}

// Comparisons with NaN are false, so a clamp made only of < and > would let it through. The table
// expects it to leave the progress at 0 without a push.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A push needs a changed value: -0.5 clamps to the 0 already stored and pushes nothing, and the
// second 0.3 is dropped. Progress may fall, so 0.6, 0.2, 0.9 gives three pushes. After 1.0 the job
// is finished and a later 0.5 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, JobProgress,
    ::testing::Values(ProgressCase{"belowZero", {-0.5}, 0.0, 0, false}, ProgressCase{"quarter", {0.25}, 0.25, 1, false},
                      ProgressCase{"sameTwice", {0.3, 0.3}, 0.3, 1, false}, ProgressCase{"one", {1.0}, 1.0, 1, true},
                      ProgressCase{"aboveOne", {1.5}, 1.0, 1, true}, ProgressCase{"infinity", {inf}, 1.0, 1, true},
                      ProgressCase{"notANumber", {nan}, 0.0, 0, false},
                      ProgressCase{"backAfterFinish", {1.0, 0.5}, 1.0, 1, true},
                      ProgressCase{"downAndUp", {0.6, 0.2, 0.9}, 0.9, 3, false}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

// `before` brings a fresh job into the state in which execute() must refuse, and `warning` is the
// complete text expected in the log.
struct RefusalCase
{
    const char* name;
    std::function<void(TestJob&)> before;
    const char* warning;
};

class JobRefusal : public ::testing::TestWithParam<RefusalCase>
{};

TEST_P(JobRefusal, SaysWhyAndStartsNothing)
{
    TestJob job;
    job.work = untilStopped;
    GetParam().before(job);
    const int runsBefore = job.runs;
    // Created after the preparation, so that it holds only what the refused execute() says:
    // exactly one warning.
    JobLog log;
    job.execute(here);
    EXPECT_EQ(log.warnings(), QStringList{QString::fromUtf8(GetParam().warning)});
    EXPECT_FALSE(job._canBeExecuted());
    // Ends the work in the case where it is still running; without this the wait below would use
    // up its whole limit and fail. For a thread that was not started, wait() returns true at once.
    job.cancel(here);
    ASSERT_TRUE(waitForThreadEnd(job.executionThread()));
    // Compared with the count before and not with 0, as the running cases have already run once.
    // Checking after the thread's end also catches a late second run.
    EXPECT_EQ(job.runs, runsBefore);
}

void startAndWait(TestJob& job)
{
    job.execute(here);
    // ASSERT_ macros leave only the function they stand in, which must return void; a timeout here
    // is recorded as a failure, but the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.runs == 1; }, waitMs));
}

INSTANTIATE_TEST_SUITE_P(Table, JobRefusal,
                         ::testing::Values(RefusalCase{"running", startAndWait, "Cannot execute an already running job"},
                                           RefusalCase{"cancelledBeforeStart", [](TestJob& j) { j.cancel(here); },
                                                       "Cannot execute a cancelled job"},
                                           RefusalCase{"cancelledWhileRunning",
                                                       [](TestJob& j) {
                                                           // A job that was started and then cancelled is
                                                           // refused as running: that reason comes before the
                                                           // cancelled one.
                                                           startAndWait(j);
                                                           j.cancel(here);
                                                       },
                                                       "Cannot execute an already running job"},
                                           RefusalCase{"finished", [](TestJob& j) { j._updateProgress(1.0); },
                                                       "Cannot execute an already finished job"},
                                           RefusalCase{"destroyed",
                                                       [](TestJob& j) {
                                                           // The job lives on the test's stack. Without an
                                                           // adapter destroy() does not delete it, so the
                                                           // execute() that follows still has an object to
                                                           // refuse.
                                                           j._setAdapter(nullptr);
                                                           j.destroy(here);
                                                       },
                                                       "Cannot execute a destroyed job"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(JobLocal, DestroyWithoutAnAdapterLeavesTheJobToItsOwner)
{
    // The job belongs to whoever holds it; destroy() must not delete it behind their back.
    auto job = std::make_shared<TestJob>();
    // Becomes null when the object is destroyed, so the deletion can be observed without sharing
    // ownership.
    QPointer<QObject> alive(job.get());
    job->_setAdapter(nullptr);
    job->destroy(here);
    // Deferred deletions are sent explicitly, because processEvents() alone does not carry them
    // out reliably outside a running event loop. A deleteLater() made by destroy() would take
    // effect here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_FALSE(alive.isNull());
    job->execute(here);
    EXPECT_EQ(job->runs, 0);
    job.reset();
    EXPECT_TRUE(alive.isNull());
}

TEST(JobLocal, TwoConcurrentStartsRunTheWorkOnce)
{
    // Repeated because a single round may happen to run the two starts one after the other.
    for (int round = 0; round < 30; ++round) {
        TestJob job;
        job.work = untilStopped;
        JobLog log;
        std::promise<void> go;
        // Both threads wait on the same promise, so set_value() releases them together and their
        // execute() calls are likely to overlap.
        std::shared_future<void> started(go.get_future());
        std::thread first([&] {
            started.wait();
            job.execute(here);
        });
        std::thread second([&] {
            started.wait();
            job.execute(here);
        });
        go.set_value();
        first.join();
        second.join();
        ASSERT_TRUE(QTest::qWaitFor([&] { return job.runs == 1; }, waitMs));
        // One start wins silently and the other is refused with one warning; an empty log would
        // mean that both were accepted.
        EXPECT_EQ(log.warnings(), QStringList{QStringLiteral("Cannot execute an already running job")});
        EXPECT_TRUE(job.isRunning(here));
        job.cancel(here);
        ASSERT_TRUE(waitForThreadEnd(job.executionThread()));
        // Checked again after the thread has ended, when a second run that had merely been queued
        // would have shown up.
        EXPECT_EQ(job.runs, 1);
    }
}

TEST(JobLocal, TheBaseWorkKeepsTheJobRunningUntilCancelled)
{
    // `work` stays empty, so _run() passes on to the base implementation.
    TestJob job;
    job.execute(here);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.runs == 1; }, waitMs));
    EXPECT_TRUE(job.isRunning(here));
    EXPECT_EQ(job.getProgress(here), 0.0);
    EXPECT_TRUE(job.cancel(here));
    // The cancel also ends the base work's wait.
    ASSERT_TRUE(waitForThreadEnd(job.executionThread()));
    EXPECT_FALSE(job.isRunning(here));
}

TEST(JobLocal, AFinishingJobEndsItsThread)
{
    TestJob job;
    // The work returns by itself and nothing calls cancel(), so the thread has to end because the
    // job finished.
    job.work = [](TestJob& j) {
        j._updateProgress(0.5);
        j._updateProgress(1.0);
    };
    job.execute(here);
    ASSERT_TRUE(waitForThreadEnd(job.executionThread()));
    EXPECT_EQ(job.runs, 1);
    EXPECT_FALSE(job.isRunning(here));
    EXPECT_EQ(job.getProgress(here), 1.0);
}

TEST(JobLocal, DestructionWaitsForTheRunningWork)
{
    std::atomic<bool> workEnded{false};
    std::atomic<bool> destroyed{false};
    // A plain pointer lets the test choose the moment of destruction, while the work is still
    // inside its event loop.
    auto* job = new TestJob;
    job->destroyedFlag = &destroyed;
    job->work = [&](TestJob& j) {
        untilStopped(j);
        workEnded = true;
    };
    job->execute(here);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->runs == 1; }, waitMs));
    // There is no cancel() before this. The work returns only when told to, so destruction has to
    // stop the thread as well as wait for it. Afterwards workEnded is already set, without further
    // waiting.
    delete job;
    EXPECT_TRUE(workEnded);
    EXPECT_TRUE(destroyed);
}

// --- Over loopback

class JobRemote : public ::testing::Test
{
protected:
    // Sets the job up as its creator does and returns the client's proxy of it.
    std::shared_ptr<Qsm::JobPrx> serve(const std::shared_ptr<TestJob>& job, int id)
    {
        const auto identity = Ice::stringToIdentity("job-" + std::to_string(id));
        job->setId(id);
        job->setIdentity(identity);
        // Set before the servant is added, since requests can arrive from that moment on and
        // destroy() uses the adapter to remove the servant.
        job->_setAdapter(loop.serverAdapter);
        auto prx = loop.clientProxy<Qsm::JobPrx>(loop.serverAdapter->add(job, identity));
        // The client's dispatcher runs connection set-up in this thread: connect while
        // processing events, so that the blocking calls of the tests can go out later.
        sync(prx->ice_getConnectionAsync());
        return prx;
    }

    // The one-way subscriptions went out on this connection before the ping.
    static void settle(const std::shared_ptr<Qsm::JobPrx>& prx) { prx->ice_ping(); }

    CorvanelTest::IceLoopback loop{CorvanelTest::IceLoopback::Options{true, {}, {}}};
    // Refers to a member of `loop`, so it must be declared after it.
    const std::shared_ptr<Ice::ObjectAdapter>& clientAdapter = loop.clientAdapter;
};

using JobHandle = BaseQPrx<Qsm::ProxyJob, Qsm::JobPrx>;

// What one client handle received, in order.
struct Received
{
    QStringList events;
    // Matches by prefix because the recorded texts carry values: "finished" also counts "finished
    // 7".
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& e : events) {
            n += e.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }
};

TEST_F(JobRemote, ProgressThenFinishReachOnlyTheirSubscribers)
{
    auto job = std::make_shared<TestJob>();
    std::promise<void> report;
    // A std::function needs a copyable callable, and a plain future can only be moved; the shared
    // one can be captured by value.
    auto reportNow = report.get_future().share();
    job->work = [reportNow](TestJob& j) {
        reportNow.wait();
        j._updateProgress(0.5);
        j._updateProgress(1.0);
    };
    const auto prx = serve(job, 7);

    JobHandle finishedOnly(prx, clientAdapter);
    JobHandle everything(prx, clientAdapter);
    // The lambdas run in the thread of this receiver, the main thread, so the event lists need no
    // lock.
    QObject context;
    Received onlyFinished, all;
    QObject::connect(finishedOnly.get(), &Qsm::ProxyJob::finished, &context,
                     [&](Ice::Int id) { onlyFinished.events << QStringLiteral("finished %1").arg(id); });
    QObject::connect(everything.get(), &Qsm::ProxyJob::progressChanged, &context, [&](Ice::Int id, Ice::Double p) {
        all.events << QStringLiteral("progress %1 %2").arg(id).arg(p);
    });
    QObject::connect(everything.get(), &Qsm::ProxyJob::finished, &context,
                     [&](Ice::Int id) { all.events << QStringLiteral("finished %1").arg(id); });
    // Without this, execute() could overtake the subscriptions and the first pushes would find no
    // subscriber.
    settle(prx);

    prx->execute();
    // Certain to be true: the work is blocked until report.set_value() below.
    EXPECT_TRUE(prx->isRunning());
    report.set_value();
    // qWaitFor() processes events, which this thread's dispatcher needs in order to deliver the
    // pushes. Both handles are waited for, as they receive theirs separately.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return all.count("finished") == 1 && onlyFinished.count("finished") == 1; }, waitMs));
    // arg() prints 1.0 as "1". The last progress push comes before the finish.
    EXPECT_EQ(all.events, QStringList({"progress 7 0.5", "progress 7 1", "finished 7"}));
    // pushes of one connection arrive in order: a progress push to the finished-only
    // handle would have come before its finished.
    EXPECT_EQ(onlyFinished.events, QStringList({"finished 7"}));
    EXPECT_FALSE(prx->isRunning());
    EXPECT_EQ(prx->getProgress(), 1.0);
    EXPECT_TRUE(waitForThreadEnd(job->executionThread()));
}

TEST_F(JobRemote, TheWorkRunsInTheJobsThreadWhileTheMainThreadIsBusy)
{
    auto job = std::make_shared<TestJob>();
    std::promise<QThread*> ran;
    job->work = [&ran](TestJob& j) {
        ran.set_value(QThread::currentThread());
        untilStopped(j);
    };
    const auto prx = serve(job, 1);

    // Blocking calls: this thread processes no event until the work has reported.
    prx->execute();
    // Taking the future after the work may already have set the value is fine, as the promise
    // keeps it.
    auto thread = ran.get_future();
    // Waiting on a future processes no events, unlike qWaitFor(). Work that needed the main
    // thread's event loop would time out here.
    ASSERT_EQ(thread.wait_for(std::chrono::milliseconds(waitMs)), std::future_status::ready);
    const QThread* workThread = thread.get();
    EXPECT_EQ(workThread, job->executionThread());
    EXPECT_NE(workThread, QCoreApplication::instance()->thread());
    EXPECT_TRUE(prx->cancel());
    EXPECT_TRUE(waitForThreadEnd(job->executionThread()));
}

TEST_F(JobRemote, CancelStopsTheWorkAndNoFinishFollows)
{
    auto job = std::make_shared<TestJob>();
    std::atomic<bool> workEnded{false};
    job->work = [&workEnded](TestJob& j) {
        untilStopped(j);
        // A job that reports completion after all.
        j._updateProgress(1.0);
        // Set after the late report, so once this is seen the checks below cover a job that did
        // claim completion.
        workEnded = true;
    };
    const auto prx = serve(job, 3);
    JobHandle handle(prx, clientAdapter);
    QObject context;
    Received received;
    QObject::connect(handle.get(), &Qsm::ProxyJob::progressChanged, &context,
                     [&](Ice::Int, Ice::Double p) { received.events << QStringLiteral("progress %1").arg(p); });
    QObject::connect(handle.get(), &Qsm::ProxyJob::finished, &context,
                     [&](Ice::Int) { received.events << QStringLiteral("finished"); });
    QObject::connect(handle.get(), &Qsm::ProxyJob::cancelled, &context,
                     [&](Ice::Int id) { received.events << QStringLiteral("cancelled %1").arg(id); });
    settle(prx);

    prx->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->runs == 1; }, waitMs));
    EXPECT_TRUE(prx->cancel());
    ASSERT_TRUE(waitForThreadEnd(job->executionThread()));
    EXPECT_TRUE(workEnded);
    EXPECT_FALSE(prx->isRunning());
    // The 1.0 reported after the cancel was ignored, so the progress stays where it was.
    EXPECT_EQ(prx->getProgress(), 0.0);

    // Each cancel pushes again; anything pushed before the second one has arrived by then.
    EXPECT_TRUE(prx->cancel());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count("cancelled") == 2; }, waitMs));
    // The second cancel marks the end of the sequence: a progress or finish push caused by the
    // late report would stand before the last "cancelled 3".
    EXPECT_EQ(received.events, QStringList({"cancelled 3", "cancelled 3"}));
}

// The callers differ in thread: a client's request, with the job idle or working, a plain
// std::thread without a Qt event loop, and the main thread.
enum class DestroyFrom { Remote, RemoteWhileRunning, OtherThread, MainThread };

class JobDestroy
    : public JobRemote
    , public ::testing::WithParamInterface<DestroyFrom>
{};

TEST_P(JobDestroy, RemovesTheServantWhicheverThreadAsks)
{
    std::atomic<bool> destroyed{false};
    auto job = std::make_shared<TestJob>();
    job->destroyedFlag = &destroyed;
    job->work = untilStopped;
    const auto prx = serve(job, 5);
    if (GetParam() == DestroyFrom::RemoteWhileRunning) {
        prx->execute();
        ASSERT_TRUE(QTest::qWaitFor([&] { return job->runs == 1; }, waitMs));
    }
    // Fetched in advance for the wait below, which comes before job.reset(), so the job is still
    // alive while its thread is used.
    QThread* thread = job->executionThread();

    switch (GetParam()) {
    case DestroyFrom::Remote:
    case DestroyFrom::RemoteWhileRunning:
        prx->destroy();
        break;
    case DestroyFrom::OtherThread:
        // Joined at once, so destroy() has returned before the ping below.
        std::thread([&] { job->destroy(here); }).join();
        break;
    case DestroyFrom::MainThread:
        job->destroy(here);
        break;
    }
    // No event processed since: the removal did not wait for any thread's event loop.
    EXPECT_THROW(prx->ice_ping(), Ice::ObjectNotExistException);
    EXPECT_TRUE(waitForThreadEnd(thread));

    // The adapter let go of the servant; the last holder (this test, or a dispatch that
    // is just ending) deletes it.
    job.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return destroyed.load(); }, waitMs));
}

INSTANTIATE_TEST_SUITE_P(Callers, JobDestroy,
                         ::testing::Values(DestroyFrom::Remote, DestroyFrom::RemoteWhileRunning,
                                           DestroyFrom::OtherThread, DestroyFrom::MainThread),
                         [](const ::testing::TestParamInfo<DestroyFrom>& info) {
                             switch (info.param) {
                             case DestroyFrom::Remote:
                                 return std::string("Remote");
                             case DestroyFrom::RemoteWhileRunning:
                                 return std::string("RemoteWhileRunning");
                             case DestroyFrom::OtherThread:
                                 return std::string("OtherThread");
                             case DestroyFrom::MainThread:
                                 // Leaves the switch for the return below it, so that the function
                                 // returns a name on every path.
                                 break;
                             }
                             return std::string("MainThread");
                         });

TEST_F(JobRemote, AServantOwnedByItsAdapterIsDeletedAfterDestroyOnceItsWorkEnded)
{
    std::atomic<bool> destroyed{false};
    // Replaces job->runs, which the test cannot read once it has given up its pointer. All three
    // flags live in the test so that they outlast the job.
    std::atomic<bool> workStarted{false};
    std::atomic<bool> workEnded{false};
    auto job = std::make_shared<TestJob>();
    job->destroyedFlag = &destroyed;
    job->work = [&workStarted, &workEnded](TestJob& j) {
        workStarted = true;
        untilStopped(j);
        workEnded = true;
    };
    const auto prx = serve(job, 9);
    job.reset(); // the adapter holds the only reference

    prx->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return workStarted.load(); }, waitMs));
    // Drops the adapter's reference while the work is still running; the deletion that follows
    // must not overtake the work, which uses the job.
    prx->destroy();
    EXPECT_TRUE(QTest::qWaitFor([&] { return destroyed.load(); }, waitMs));
    // The destructor sets `destroyed` only after waiting for the thread, so the work must have
    // ended by now.
    EXPECT_TRUE(workEnded);
    EXPECT_THROW(prx->ice_ping(), Ice::ObjectNotExistException);
}

} // namespace
