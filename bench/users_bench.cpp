// Rights and logins of the framework's server side:
//  - ACLManagerI::_testRight for a user in 50 groups against 100,000 ACLs;
//  - checkPermissions logins per second from 16 concurrent clients over loopback Ice
//    (password logins, whose digest is deliberately slow, and API-key logins);
//  - getUserNames of the most unknown ids one request may name, from a session that may
//    read no other user, against one password digest at the shipped cost (what a request
//    thread is sized to spend on one call) measured in the same run: goal, at most one.
#include "bench/goals.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/passwordhash.h"
#include "strovex/server/requestlimits.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/server/sqldatabase.h"
#include "strovex/server/usermanageri.h"
#include "strovex/slice/authmanager.h"

#include "testsupport/inprocessmaster.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

using namespace Strovex;

namespace {

constexpr int groupCount = 50;
constexpr int aclCount = 100000;
// Sizes the clients, verifiers and keys vectors and is also the Threads() value of the login
// benchmarks, so thread_index() stays inside them. With 16, the threads use indexes 0 to 15; a
// higher thread count alone would make at() throw.
constexpr int clientCount = 16;

// Holds the database, the running master and the client connections that the benchmarks share.
// Members are destroyed in reverse order, so the settings outlive the master that was started with
// a raw pointer to them, and the temporary directory goes last.
struct Server
{
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<QSettings> settings;
    CorvanelTest::InProcessMaster served;
    // A reference to the member of served, not a copy, so it shows whatever served.start() puts
    // there. It needs served to be declared before it.
    const std::shared_ptr<MasterI>& master = served.master;
    long long userId = 0;
    QList<long long> groups;
    // verifiers, clients and keys run in parallel: index i in each belongs to user "client<i>",
    // and each proxy works only as long as the communicator at its index.
    std::vector<std::shared_ptr<Glacier2::PermissionsVerifierPrx>> verifiers;
    std::vector<std::shared_ptr<Ice::Communicator>> clients;
    std::vector<std::string> keys;

    // Fills the database first, then starts the master on it, then connects the clients. It has to
    // finish before any benchmark runs, since they all read what it sets up.
    void build()
    {
        path = dir.filePath(QStringLiteral("bench.db"));
        {
            // The inner block closes this connection before the master opens the same file. The
            // transaction is declared after the database and so ends before it.
            SqlDatabase database(path, nullptr);
            // One transaction covers the more than 100,000 inserts, which would otherwise be
            // committed one by one. Nothing is kept unless commit() is reached at the end of the
            // block.
            SqlDatabase::Transaction transaction(&database);
            database.executeQuery(QStringLiteral("INSERT INTO hsets (id, name, rank) VALUES (2, 'users', 10)"), {});
            userId = database.executeQuery(QStringLiteral("INSERT INTO users (name, hsetid) VALUES ('subject', 2)"), {});
            for (int i = 0; i < groupCount; ++i) {
                const qint64 group = database.executeQuery(
                    QStringLiteral("INSERT INTO groups (name, hsetid) VALUES (?, 2)"),
                    {QStringLiteral("group%1").arg(i)});
                groups.append(group);
                database.executeQuery(QStringLiteral("INSERT INTO join_groups_users (userId, groupId) VALUES (?, ?)"),
                                      {userId, group});
            }
            // ACLs on many targets for many subjects, none of them for our user but the
            // last group's, which grants the tested right on the last target.
            const QString insert = QStringLiteral(
                "INSERT INTO acls (target, subject, rights, hsetid) VALUES (?, ?, ?, 1)");
            // Each (target, subject) pair occurs once: i % 5000 picks the target, and every round
            // of 5000 has its own seven subjects. For example, i = 7 gives u.100007 with g.100000,
            // and i = 5007 gives u.100007 again with g.100009 (1 * 7 + 5007 % 7 = 9). Every target
            // thus has about 20 ACLs, and the subject numbers start far above the ids of the 50
            // groups created here.
            for (int i = 0; i < aclCount - 1; ++i) {
                database.executeQuery(insert,
                                      {QStringLiteral("u.%1").arg(100000 + i % 5000),
                                       QStringLiteral("g.%1").arg(100000 + i / 5000 * 7 + i % 7),
                                       QStringLiteral("strovex.usermanager.user.edit")});
            }
            database.executeQuery(insert,
                                  {QStringLiteral("u.99"), QStringLiteral("g.%1").arg(groups.last()),
                                   QStringLiteral("strovex.usermanager.user.edit")});
            for (int i = 0; i < clientCount; ++i) {
                const QString name = QStringLiteral("client%1").arg(i);
                const qint64 id = database.executeQuery(
                    QStringLiteral("INSERT INTO users (name, hsetid) VALUES (?, 2)"), {name});
                const QString salt = PasswordHash::newSalt();
                database.executeQuery(QStringLiteral("INSERT INTO auth (userName, password, salt) VALUES (?, ?, ?)"),
                                      {name, PasswordHash::digest(QStringLiteral("Bench-Pw")), salt});
                const std::string key = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
                database.executeQuery(QStringLiteral("INSERT INTO api_keys (key, userId) VALUES (?, ?)"),
                                      {QString::fromStdString(key), id});
                keys.push_back(key);
            }
            transaction.commit();
        }
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("master.ini")), QSettings::IniFormat);
        settings->setValue(QStringLiteral("defaultDb"), path);

        // The server pool starts with 16 threads, one for each concurrent client, so logins need
        // not queue for a thread at the start.
        if (!served.start({{"Ice.ThreadPool.Server.Size", "16"}, {"Ice.ThreadPool.Server.SizeMax", "32"}},
                          settings.get())) {
            std::cerr << "master did not start" << std::endl;
            std::exit(1);
        }
        for (int i = 0; i < clientCount; ++i) {
            // Each client gets its own communicator because proxies of one communicator to the
            // same endpoint would normally share a connection, and the load would no longer be
            // that of 16 separate clients.
            clients.push_back(Ice::initialize());
            verifiers.push_back(Ice::uncheckedCast<Glacier2::PermissionsVerifierPrx>(
                clients.back()->stringToProxy("PermissionsVerifier:" + served.endpoints)));
            // uncheckedCast contacts nobody, so this ping opens the connection during setup.
            // Without it the first timed login would pay for connecting, and an unreachable master
            // would show only then.
            verifiers.back()->ice_ping();
        }
    }

    // The clients close their connections before the master they talk to is stopped.
    ~Server()
    {
        for (const auto& client : clients)
            client->destroy();
        served.stop();
    }
};

// The benchmark functions take only a State, so they reach the fixture through this pointer. It
// does not own it: main sets it before the run and clears it before the instance is destroyed.
Server* server = nullptr;

// User and right are looked up before the loop, so only _testRight is timed. The granted counter
// (1 or 0) shows in the report which outcome was really measured.
void testRight(benchmark::State& state, const QString& target)
{
    const auto acl = server->master->aclManager();
    const auto user = server->master->userManager()->getUser(server->userId, Ice::Current());
    const long long right = acl->helper()->rightFromName(rightUserEdit);
    bool granted = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(granted = acl->_testRight(target, user, right));
    state.counters["granted"] = granted;
}

void BM_TestRight_GrantedThroughLastGroup(benchmark::State& state) { testRight(state, QStringLiteral("u.99")); }

// This target does have ACLs, from i = 7, 5007 and so on up to 95007, but their subjects are none
// of the user's groups. The test therefore has rows to reject instead of finding an empty target.
void BM_TestRight_NotGranted(benchmark::State& state) { testRight(state, QStringLiteral("u.100007")); }

void BM_CanUserManageTarget(benchmark::State& state)
{
    const auto acl = server->master->aclManager();
    const auto user = server->master->userManager()->getUser(server->userId, Ice::Current());
    for (auto _ : state)
        benchmark::DoNotOptimize(acl->canUserManageTarget(QStringLiteral("u.100007"), user));
}

// Runs in 16 threads, each logging in as its own user over its own connection. The threads'
// counters are added up, so logins/s is the rate of all clients together.
void BM_CheckPermissions_Password(benchmark::State& state)
{
    const auto& verifier = server->verifiers.at(state.thread_index());
    const std::string name = "client" + std::to_string(state.thread_index());
    for (auto _ : state) {
        std::string reason;
        if (!verifier->checkPermissions(name, "Bench-Pw", reason))
            state.SkipWithError("login refused");
    }
    state.counters["logins/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

// The key travels in the place of the user name with an empty password; the isApiKey entry in the
// call context marks it as a key.
void BM_CheckPermissions_ApiKey(benchmark::State& state)
{
    const auto& verifier = server->verifiers.at(state.thread_index());
    const std::string& key = server->keys.at(state.thread_index());
    const Ice::Context context{{"isApiKey", "1"}};
    for (auto _ : state) {
        std::string reason;
        if (!verifier->checkPermissions(key, "", reason, context))
            state.SkipWithError("login refused");
    }
    state.counters["logins/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

// The measured run of BM_GetUserNames_UnknownIds: the last of its runs.
struct NamesRun
{
    int ids = 0;
    double callMs = 0;
    double digestMs = 0;
    // Times in the order the calls were made. Empty means the benchmark did not run, which
    // reportNamesRun relies on.
    std::vector<double> callsMs;
} namesRun;

// Each session may name a minute's worth of ids (maxListIdsPerMinute): the calls go out
// from sessions in turn, as many clients' would.
void BM_GetUserNames_UnknownIds(benchmark::State& state)
{
    const Strovex::RequestLimits limits;
    const int sessionCount = 500;
    const auto sessions = server->master->sessionManager();
    // The body can run several times in one process and uses the same names each time, so
    // addSession has to cope with names it was given before.
    for (int i = 0; i < sessionCount; ++i)
        sessions->addSession(QStringLiteral("bench-names-%1").arg(i), server->userId);
    const auto users = Ice::uncheckedCast<UserManagerPrx>(
        server->clients.front()->stringToProxy("userManager:" + server->served.endpoints));
    // As many ids as one request may name, all distinct and far above those of the few users that
    // build() creates.
    LongList ids;
    for (int i = 0; i < limits.maxIds; ++i)
        ids.append(900000000000LL + i);

    std::vector<qint64> digests;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(PasswordHash::digest(QStringLiteral("Bench-Pw")));
        digests.push_back(timer.nsecsElapsed());
    }
    // The middle of five sorted digests is the median, so one disturbed run does not shift the
    // limit: 40, 41, 42, 43 and 90 ms give 42.
    std::sort(digests.begin(), digests.end());
    const double digestMs = double(digests[2]) / 1e6;

    std::vector<qint64> calls;
    int next = 0;
    for (auto _ : state) {
        // Sessions take turns: calls 0 and 500 both use bench-names-0. The context is built before
        // the timer starts, so its cost stays out of call_ms.
        const Ice::Context context{{"auth", QStringLiteral("bench-names-%1").arg(next++ % sessionCount).toStdString()}};
        QElapsedTimer timer;
        timer.start();
        const StringList names = users->getUserNames(ids, context);
        calls.push_back(timer.nsecsElapsed());
        if (names.size() != ids.size())
            state.SkipWithError("not one name per id");
    }
    // Copied before the sort below, so callsMs keeps the call order while calls is reordered for
    // the median.
    std::vector<double> callsMs;
    for (const qint64 ns : calls)
        callsMs.push_back(double(ns) / 1e6);
    std::sort(calls.begin(), calls.end());
    // For an even count this takes the upper of the two middle values: with 4 calls, index 2, the
    // third smallest.
    const double callMs = calls.empty() ? 0 : double(calls[calls.size() / 2]) / 1e6;
    state.counters["call_ms"] = callMs;
    state.counters["digest_ms"] = digestMs;
    // Google Benchmark runs this body again until its run is long enough: only the last,
    // the one it reports, is judged (after every benchmark, in main).
    namesRun = {limits.maxIds, callMs, digestMs, std::move(callsMs)};
}

// Prints and judges the stored run, with the digest time from that same run as the limit. If a
// filter left the benchmark out, there is nothing to judge and it stays silent.
void reportNamesRun()
{
    if (namesRun.callsMs.empty())
        return;
    std::printf("getUserNames of %d unknown ids: p50 %.1f ms; one password digest %.1f ms\n", namesRun.ids,
                namesRun.callMs, namesRun.digestMs);
    BenchVerdict::report(
        BenchGoals::typicalMs("getUserNames of unknown ids, at most one password digest", namesRun.digestMs),
        namesRun.callsMs);
}

BENCHMARK(BM_TestRight_GrantedThroughLastGroup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TestRight_NotGranted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CanUserManageTarget)->Unit(benchmark::kMicrosecond);
// Real time is used because the client threads mostly wait for the server, so their own CPU time
// would make the rate look far too high.
BENCHMARK(BM_CheckPermissions_Password)->Threads(clientCount)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_CheckPermissions_ApiKey)->Threads(clientCount)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GetUserNames_UnknownIds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Keeps the framework's debug and warning output from mixing with the report and adding to the
    // measured times.
    QLoggingCategory::setFilterRules(QStringLiteral("strovex.*.debug=false\nstrovex.*.warning=false"));
    // Takes the benchmark flags out of argv, including the filter that decides which benchmarks
    // run.
    benchmark::Initialize(&argc, argv);
    Server instance;
    server = &instance;
    std::cout << "setup: user in " << groupCount << " groups, " << aclCount << " ACLs, " << clientCount
              << " clients over loopback Ice" << std::endl;
    instance.build();
    benchmark::RunSpecifiedBenchmarks();
    // Has to come after all benchmarks, when namesRun holds the last run.
    reportNamesRun();
    benchmark::Shutdown();
    server = nullptr;
    return 0;
}
