// Jobs followed through the client's job manager on the live stand-in: loading order,
// progress that never goes down, cancellation, the end of the job's subscriptions, and
// every way a job cannot be followed.

#include "libqsmclient/tests/jobstestsupport.h"

#include "libqsmclient/jobs/job.h"
#include "libqsmclient/jobs/jobmanager.h"

#include "common/slice/jobs/jobmanager.h"
#include "common/slice/jobs/jobmanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

using namespace JobsTest;
using QsmClient::Job;
using QsmClient::JobManager;
using StandinControl::FaultKind;

namespace QsmClient {

// Loads a manager of the test's own, as the session does, as its friend.
class JobManagerTest
{
public:
    static void load(JobManager& manager, JobManagerHandle handle) { manager._load(std::move(handle)); }
};

} // namespace QsmClient

namespace {

// What a followed job reported, in order: "progress <p>", "cancelled <id>", "finished <id>".
struct JobEvents : QObject
{
    void watch(Job* job)
    {
        connect(job, &Job::progressUpdated, this,
                [this](int, double progress) { events << QStringLiteral("progress %1").arg(progress); });
        connect(job, &Job::cancelled, this, [this](int id) { events << QStringLiteral("cancelled %1").arg(id); });
        connect(job, &Job::finished, this, [this](int id) { events << QStringLiteral("finished %1").arg(id); });
    }
    QStringList events;
};

// getJob's answers.
struct Answers
{
    QList<QPointer<Job>> jobs;
    int calls = 0;
    void ask(JobManager* manager, int id)
    {
        manager->getJob(id, [this](Job* job) {
            ++calls;
            jobs << QPointer<Job>(job);
        });
    }
    // Asks, waits for the answer, then for the answer of a later request, which comes
    // after anything still due for this one.
    bool askAndSettle(JobManager* manager, int id)
    {
        ask(manager, id);
        if (!TestSupport::waitFor([this] { return calls > 0; }))
            return false;
        Answers later;
        later.ask(manager, 987655);
        return TestSupport::waitFor([&later] { return later.calls > 0; });
    }
};

std::string jobName(int id) { return "job-" + std::to_string(id); }

class JobsTest : public CorvanelTest::ClientSuite<JobsTest>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions() { return withJobStep(200); }
};

// Jobs that stay at their first step until removed: only the test's own pushes move them.
class StillJobsTest : public CorvanelTest::ClientSuite<StillJobsTest>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions() { return withJobStep(600000); }
};

TEST_F(JobsTest, ARunningCloneLoadsAfterBothReadsAndLetsItsSubscriptionsGoOnceFinished)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    JobManager* manager = client.session->jobManager();
    ASSERT_TRUE(manager);
    const int id = startClone(client, QStringLiteral("followed clone"));
    ASSERT_GT(id, 0);

    // The progress read answers late: the job must wait for it.
    live->addFault(jobName(id), "getProgress", FaultKind::Delay, 1, 400);
    const long long seq = live->lastSeq();
    Answers answers;
    bool runningAtLoad = false;
    manager->getJob(id, [&](Job* job) {
        ++answers.calls;
        answers.jobs << job;
        runningAtLoad = job && job->isRunning();
    });
    ASSERT_TRUE(TestSupport::waitFor([&] { return answers.calls > 0; }));
    ASSERT_EQ(answers.jobs.size(), 1);
    Job* job = answers.jobs.first();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->getId(), id);
    EXPECT_TRUE(runningAtLoad);
    EXPECT_EQ(job->parent(), manager);
    std::vector<std::string> reads;
    for (const auto& call : live->calls(seq))
        if (call.objectName == jobName(id))
            reads.push_back(call.operation);
    // The entity catalog follows the clone on its entry and may have loaded the job
    // already (the answer then comes at once); a load made here reads both first.
    if (std::find(reads.begin(), reads.end(), "getProgress") != reads.end()) {
        EXPECT_LT(std::find(reads.begin(), reads.end(), "isRunning"),
                  std::find(reads.begin(), reads.end(), "getProgress"));
    }

    JobEvents events;
    events.watch(job);
    EXPECT_TRUE(TestSupport::waitFor([&] { return subscriptions(*live, jobName(id)) > 0; }));
    ASSERT_TRUE(TestSupport::waitFor([&] { return events.events.contains(QStringLiteral("finished %1").arg(id)); }));
    EXPECT_FALSE(job->isRunning());
    EXPECT_DOUBLE_EQ(job->getProgress(), 1.0);
    EXPECT_FALSE(events.events.contains(QStringLiteral("cancelled %1").arg(id)));
    EXPECT_EQ(events.events.count(QStringLiteral("finished %1").arg(id)), 1);
    // Pushed progress only ever grows.
    double last = 0.0;
    for (const QString& event : events.events) {
        if (event.startsWith(QStringLiteral("progress "))) {
            const double value = event.mid(9).toDouble();
            EXPECT_GE(value, last) << event.toStdString();
            last = value;
        }
    }
    // The ended job lets its subscriptions go while the session lives; the object stays.
    EXPECT_TRUE(TestSupport::waitFor([&] { return subscriptions(*live, jobName(id)) == 0; }));
    EXPECT_TRUE(QsmClient::Session::instance());
    EXPECT_TRUE(answers.jobs.first());
    EXPECT_EQ(answers.calls, 1);
}

// A job is handed out only once both of its reads have ended: with either held back,
// whoever loads it (the entity catalog follows clones too) waits, and nobody is answered.
TEST_F(StillJobsTest, AJobIsHandedOutOnlyOnceBothReadsHaveEnded)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    JobManager* manager = client.session->jobManager();
    ASSERT_TRUE(manager);
    for (const std::string held : {"isRunning", "getProgress"}) {
        SCOPED_TRACE(held);
        // Held for every job, from before the clone starts.
        live->addFault("", held, FaultKind::Drop, -1);
        const long long seq = live->lastSeq();
        const int id = startClone(client, QStringLiteral("held %1").arg(QString::fromStdString(held)));
        ASSERT_GT(id, 0);
        Answers answers;
        answers.ask(manager, id);
        const auto reads = [&] {
            std::vector<std::string> operations;
            for (const auto& call : live->calls(seq))
                if (call.objectName == jobName(id))
                    operations.push_back(call.operation);
            return operations;
        };
        ASSERT_TRUE(TestSupport::waitFor([&] {
            const auto sent = reads();
            return std::find(sent.begin(), sent.end(), held) != sent.end();
        })) << "the held read never reached the master";
        // The progress is read once the running flag is known, never beside it.
        const auto sent = reads();
        if (held == "isRunning")
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "getProgress"), 0);
        else
            EXPECT_LT(std::find(sent.begin(), sent.end(), "isRunning"), std::find(sent.begin(), sent.end(), held));
        // A later request's answer comes after anything already due for this one.
        Answers later;
        later.ask(manager, 987655);
        ASSERT_TRUE(TestSupport::waitFor([&] { return later.calls > 0; })) << "the later request was never answered";
        EXPECT_EQ(answers.calls, 0) << "the job was handed out before its " << held << " read was answered";

        // Let go, the held read fails: only now is the job handed out, as not running.
        live->resetFaults();
        ASSERT_TRUE(TestSupport::waitFor([&] { return answers.calls > 0; })) << "released, the job never came";
        EXPECT_EQ(answers.calls, 1);
        ASSERT_TRUE(answers.jobs.value(0));
        EXPECT_FALSE(answers.jobs.first()->isRunning());
        ASSERT_TRUE(sync(sync(client.master()->getJobManagerAsync())->removeJobAsync(id)));
    }
}

TEST_F(StillJobsTest, ProgressNeverGoesDownAndRemovalCancelsThenFinishes)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    const int id = startClone(client, QStringLiteral("still clone"));
    ASSERT_GT(id, 0);
    Answers answers;
    answers.ask(client.session->jobManager(), id);
    ASSERT_TRUE(TestSupport::waitFor([&] { return answers.calls > 0; }));
    ASSERT_TRUE(answers.jobs.value(0));
    Job* job = answers.jobs.first();
    EXPECT_TRUE(job->isRunning());
    EXPECT_DOUBLE_EQ(job->getProgress(), 0.0);
    JobEvents events;
    events.watch(job);
    ASSERT_TRUE(TestSupport::waitFor([&] { return subscriptions(*live, jobName(id)) >= 3; }));

    struct Row
    {
        double pushed;
        bool emitted;
        double stored;
    };
    const Row rows[] = {{0.25, true, 0.25}, {0.2, false, 0.25}, {0.5, true, 0.5}, {0.5, true, 0.5}};
    for (const Row& row : rows)
        live->control()->pushSignal(jobName(id), "progressChanged", signalArgs({id, row.pushed}));
    // Pushes arrive in order: once the last has, every earlier one has been handled.
    ASSERT_TRUE(TestSupport::waitFor([&] { return events.events.size() >= 3; }));
    QStringList expected;
    for (const Row& row : rows)
        if (row.emitted)
            expected << QStringLiteral("progress %1").arg(row.pushed);
    EXPECT_EQ(events.events, expected);
    EXPECT_DOUBLE_EQ(job->getProgress(), rows[3].stored);
    EXPECT_TRUE(job->isRunning());

    const auto jobManager = sync(client.master()->getJobManagerAsync());
    ASSERT_TRUE(sync(jobManager->removeJobAsync(id)));
    ASSERT_TRUE(TestSupport::waitFor([&] { return events.events.size() >= 5; }));
    EXPECT_EQ(events.events.mid(3),
              (QStringList{QStringLiteral("cancelled %1").arg(id), QStringLiteral("finished %1").arg(id)}));
    EXPECT_FALSE(job->isRunning());
    EXPECT_EQ(answers.calls, 1);
}

// The master stores a job's subscriptions only after it has served the reads sent after
// them: the job is handed out once they are stored, so the end that follows is heard.
TEST_F(StillJobsTest, AJobWhoseSubscriptionsAreStoredLateStillHearsItsEnd)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    // Held for every job, from before the clone starts (the entity catalog may load it too).
    for (const std::string operation : {"connect", "connectSignals"})
        live->addFault("", operation, FaultKind::Delay, -1, 1000);
    const int id = startClone(client, QStringLiteral("late subscriptions"));
    ASSERT_GT(id, 0);
    Answers answers;
    answers.ask(client.session->jobManager(), id);
    ASSERT_TRUE(TestSupport::waitFor([&] { return answers.calls > 0; })) << "the job was never handed out";
    live->resetFaults();
    Job* job = answers.jobs.value(0);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->isRunning());
    JobEvents events;
    events.watch(job);

    ASSERT_TRUE(sync(sync(client.master()->getJobManagerAsync())->removeJobAsync(id)));
    EXPECT_TRUE(TestSupport::waitFor([&] { return events.events.contains(QStringLiteral("finished %1").arg(id)); }))
        << "the end was not heard: " << events.events.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(events.events,
              (QStringList{QStringLiteral("cancelled %1").arg(id), QStringLiteral("finished %1").arg(id)}));
    EXPECT_FALSE(job->isRunning());
}

// Every way a job cannot be followed answers its caller once, without a crash.
TEST_F(JobsTest, AJobThatCannotBeFollowedCallsBackOnce)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    JobManager* manager = client.session->jobManager();
    ASSERT_TRUE(manager);

    struct Row
    {
        const char* name;
        bool running;       // a running clone is asked for (else an unknown number)
        std::string object; // fault target: "job" for the job itself
        std::string operation;
        bool jobExpected; // the callback gets a job (running false) rather than nullptr
    };
    const Row rows[] = {
        {"unknown job number", false, "", "", false},
        {"getJob fails", true, "jobManager", "getJob", false},
        {"isRunning fails", true, "job", "isRunning", true},
        {"getProgress fails", true, "job", "getProgress", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int id = row.running ? startClone(client, QString::fromLatin1(row.name)) : 987654;
        ASSERT_GT(id, 0);
        if (!row.operation.empty()) {
            const std::string object = row.object == "job" ? jobName(id) : row.object;
            // getJob is idempotent: client and router may each retry it.
            live->addFault(object, row.operation, FaultKind::Fail, -1);
        }
        Answers answers;
        ASSERT_TRUE(answers.askAndSettle(manager, id));
        EXPECT_EQ(answers.calls, 1);
        ASSERT_EQ(answers.jobs.size(), 1);
        if (row.jobExpected) {
            ASSERT_TRUE(answers.jobs.first());
            EXPECT_FALSE(answers.jobs.first()->isRunning());
            EXPECT_FALSE(answers.jobs.first()->getErrorMessage().isEmpty());
            // What is not followed holds no subscription.
            EXPECT_TRUE(TestSupport::waitFor([&] { return subscriptions(*live, jobName(id)) == 0; }));
        } else {
            EXPECT_FALSE(answers.jobs.first());
        }
        live->resetFaults();
    }
}

TEST_F(JobsTest, AManagerGoneBeforeTheAnswerCallsNothing)
{
    LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    const int id = startClone(client, QStringLiteral("orphan clone"));
    ASSERT_GT(id, 0);
    auto* own = new JobManager(nullptr);
    QsmClient::JobManagerTest::load(
        *own, QsmClient::JobManagerHandle(sync(client.master()->getJobManagerAsync()), client.session->adapter()));
    const long long seq = live->lastSeq();
    live->addFault("jobManager", "getJob", FaultKind::Delay, 1, 300);
    int calls = 0;
    own->getJob(id, [&](Job*) { ++calls; });
    ASSERT_TRUE(waitLogged(*live, seq, "jobManager", "getJob"));
    delete own;
    // Asked later and held longer, the session's own manager answers after the first call did.
    live->addFault("jobManager", "getJob", FaultKind::Delay, 1, 900);
    Answers flush;
    flush.ask(client.session->jobManager(), id);
    ASSERT_TRUE(TestSupport::waitFor([&] { return flush.calls > 0; }));
    EXPECT_EQ(calls, 0);
}

// A job asked for while the session's loading was aborted loads once, after one read.
TEST_F(JobsTest, AJobOfAnAbortedLoadingLoadsOnce)
{
    SessionTest::Recorder recorder;
    QsmClient::Session* session = SessionTest::startSession(*live, recorder);
    ASSERT_TRUE(session);
    // The MAC address manager comes after the job manager and never answers. Every handle
    // is asked as the loading starts, so the abort waits until the loading reaches that task.
    live->addFault("master", "getMacAddressManager", FaultKind::Drop);
    QObject::connect(session, &QsmClient::Session::stepInfo, &recorder, [&](const QString& step) {
        if (step.contains(QLatin1String("Mac Address Manager")))
            QTimer::singleShot(0, &recorder, [] { QsmClient::Session::abortCreation(); });
    });
    EXPECT_FALSE(QsmClient::Session::load());
    ASSERT_TRUE(session->aborted());
    JobManager* manager = session->jobManager();
    ASSERT_TRUE(manager);
    live->resetFaults();

    const int id = startClone(Ice::uncheckedCast<Qsm::MasterPrx>(session->sessionHelper()->master()),
                              QStringLiteral("aborted clone"));
    ASSERT_GT(id, 0);
    const long long seq = live->lastSeq();
    Answers answers;
    ASSERT_TRUE(answers.askAndSettle(manager, id));
    EXPECT_EQ(answers.calls, 1);
    ASSERT_TRUE(answers.jobs.value(0));
    EXPECT_TRUE(answers.jobs.first()->isRunning());
    int progressReads = 0;
    for (const auto& call : live->calls(seq))
        if (call.objectName == jobName(id) && call.operation == "getProgress")
            ++progressReads;
    EXPECT_EQ(progressReads, 0);
    SessionTest::endSession(recorder);
}

} // namespace
