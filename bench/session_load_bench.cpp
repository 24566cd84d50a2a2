// Login and full load of the client session through a live glacier2router (TLS) + master
// with the stand-in, on loopback: the median over 20 runs, the calls one load makes (call
// log) and those calls times the measured round trip beside it; then again with a 5 ms
// delay on every call the master serves. Each figure line is followed by the last load's
// calls by object and operation. With "users": the same against a store seeded with 10,000
// users (1,000 of them with an API key) beside the shipped store, in the same run: what the
// User Manager's loading adds. "users N" gives the master N dispatch threads instead of the
// shipped two.

#include "libqsmclient/session/session.h"
#include "testsupport/clientfixture.h"
#include "testsupport/seededstore.h"
#include "testsupport/waitfor.h"

#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/server/passwordhash.h"
#include "strovex/slice/master.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures
{
    double loadMs = 0;
    double loginMs = 0;
    double calls = 0;
    double rttMs = 0;
    // The last load's calls by object kind and operation: what repeats per item.
    std::map<std::string, int> operations;
};

// "nodeInfo-node1" and "transfer-<uuid>" count as one kind each.
std::string objectKind(const std::string& name)
{
    const size_t dash = name.find('-');
    return dash == std::string::npos ? name : name.substr(0, dash) + "-*";
}

bool measure(CorvanelTest::ClientServer& live, int runs, Figures* figures)
{
    std::vector<double> loads, logins, calls, rtts;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        auto helper = live.login(&error);
        if (!helper) {
            std::fprintf(stderr, "login: %s\n", qPrintable(error));
            return false;
        }
        logins.push_back(timer.nsecsElapsed() / 1e6);
        // The round trip of one call through the router, as the loading's calls make it.
        auto master = helper->master();
        std::vector<double> pings;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer ping;
            ping.start();
            sync(master->getNameAsync());
            pings.push_back(ping.nsecsElapsed() / 1e6);
        }
        rtts.push_back(median(pings));
        const long long seq = live.lastSeq();
        timer.restart();
        QsmClient::Session::create(helper);
        helper.reset();
        if (!QsmClient::Session::load()) {
            std::fprintf(stderr, "load failed\n");
            return false;
        }
        loads.push_back(timer.nsecsElapsed() / 1e6);
        const auto log = live.calls(seq);
        calls.push_back(double(log.size()));
        figures->operations.clear();
        for (const auto& call : log)
            ++figures->operations[objectKind(call.objectName) + "." + call.operation];
        QPointer<QsmClient::Session> session(QsmClient::Session::instance());
        session->disconnectSession();
        TestSupport::waitFor([&] { return session.isNull(); }, 10000);
    }
    figures->loadMs = median(loads);
    figures->loginMs = median(logins);
    figures->calls = median(calls);
    figures->rttMs = median(rtts);
    return true;
}

void print(const char* label, const Figures& f, int runs = 20)
{
    const double bound = 1.2 * f.calls * f.rttMs + 50;
    std::printf("%-22s load %8.1f ms (median of %d)  login %7.1f ms  calls/load %4.0f  RTT %6.2f ms  "
                "calls x RTT %7.1f ms  goal <= %7.1f ms: %s\n",
                label, f.loadMs, runs, f.loginMs, f.calls, f.rttMs, f.calls * f.rttMs, bound,
                f.loadMs <= bound ? "met" : "NOT met");
    std::vector<std::pair<int, std::string>> byCount;
    for (const auto& [operation, count] : f.operations)
        byCount.emplace_back(count, operation);
    std::sort(byCount.rbegin(), byCount.rend());
    std::printf("  calls of the last load by object and operation:");
    for (const auto& [count, operation] : byCount)
        std::printf(" %s %d,", operation.c_str(), count);
    std::printf("\n");
}

constexpr int seededUsers = 10000;
constexpr int seededKeys = 1000;

// A store holding the administrator (the master adds its initial accounts only to a store
// without users), then `seededUsers` users "user00001"... and an API key for each of the
// first `seededKeys`. Every password is one digest made once: the master's hash is slow on
// purpose.
bool seedUsers(const QString& path, const QString& adminName, const QString& adminPassword, QString* error)
{
    const QString digest = Strovex::PasswordHash::digest(QStringLiteral("Bench-user-password-1"));
    return CorvanelTest::makeSeededStore(
        path,
        {QStringLiteral("INSERT INTO users (id, name, isEnabled, hsetid, firstname, lastname) "
                        "VALUES (1, '%1', 1, 1, '', '')")
             .arg(adminName),
         QStringLiteral("INSERT INTO auth (userName, password, salt) VALUES ('%1', '%2', '')")
             .arg(adminName, Strovex::PasswordHash::digest(adminPassword)),
         QStringLiteral("INSERT INTO acls (target, subject, rights, hsetid) VALUES ('*', 'u.1', '*', 1)"),
         QStringLiteral("INSERT INTO users (name, isEnabled, hsetid, firstname, lastname) "
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                        "SELECT printf('user%05d', i), 1, 1, printf('First%d', i), printf('Last%d', i) FROM n")
             .arg(seededUsers),
         QStringLiteral("INSERT INTO auth (userName, password, salt) SELECT name, '%1', '' FROM users "
                        "WHERE name LIKE 'user%'")
             .arg(digest),
         QStringLiteral("INSERT INTO api_keys (key, userId, description) SELECT substr(h, 1, 8) || '-' || "
                        "substr(h, 9, 4) || '-' || substr(h, 13, 4) || '-' || substr(h, 17, 4) || '-' || "
                        "substr(h, 21, 12), id, 'bench' FROM (SELECT id, lower(hex(randomblob(16))) AS h FROM users "
                        "WHERE name LIKE 'user%' ORDER BY id LIMIT %1)")
             .arg(seededKeys)},
        error);
}

// The session load against the server `live` runs now, plain and with a 5 ms delay on
// every call.
bool measureBoth(CorvanelTest::ClientServer& live, int runs, int delayedRuns, const char* label)
{
    Figures plain;
    if (!measure(live, runs, &plain))
        return false;
    print(label, plain, runs);
    live.addFault("", "", StandinControl::FaultKind::Delay, -1, 5);
    Figures delayed;
    const bool ok = measure(live, delayedRuns, &delayed);
    live.resetFaults();
    if (ok)
        print((std::string(label) + ", 5 ms delay").c_str(), delayed, delayedRuns);
    return ok;
}

// `masterThreads` 0: the shipped master's pool (two threads). The stand-in's delay sleeps in
// a dispatch thread, so with that pool the delayed load measures the master's throughput;
// a larger pool leaves the delay as a slow link's round trip.
int usersRun(int masterThreads)
{
    CorvanelTest::ClientServer live;
    QString error;
    auto shipped = CorvanelTest::ClientServer::deployedOptions();
    shipped.masterThreads = masterThreads;
    if (!live.start(&error, shipped)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    if (!measureBoth(live, 5, 3, "shipped store"))
        return 1;

    live.stop();
    auto options = CorvanelTest::ClientServer::deployedOptions();
    options.masterThreads = masterThreads;
    options.adminPassword = QStringLiteral("Bench-admin-password-1");
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("strovex.db"));
    QElapsedTimer seeding;
    seeding.start();
    if (!seedUsers(store, options.adminName, options.adminPassword, &error)) {
        std::fprintf(stderr, "seeding: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("store seeded with %d users and %d API keys in %.0f ms\n", seededUsers, seededKeys,
                seeding.nsecsElapsed() / 1e6);
    options.masterSettings.insert(QStringLiteral("Strovex/defaultDb"), store);
    if (!live.start(&error, options)) {
        std::fprintf(stderr, "live server over the seeded store: %s\n", qPrintable(error));
        return 1;
    }
    return measureBoth(live, 3, 1, "10,000 users") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "users")
        return usersRun(argc > 2 ? std::atoi(argv[2]) : 0);
    CorvanelTest::ClientServer live;
    QString error;
    if (!live.start(&error, CorvanelTest::ClientServer::deployedOptions())) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    constexpr int runs = 20;
    Figures plain;
    if (!measure(live, runs, &plain))
        return 1;
    print("loopback", plain);

    // Every call the master serves waits 5 ms first.
    live.addFault("", "", StandinControl::FaultKind::Delay, -1, 5);
    Figures delayed;
    const bool ok = measure(live, runs, &delayed);
    live.resetFaults();
    if (!ok)
        return 1;
    print("5 ms delay per call", delayed);
    return 0;
}
