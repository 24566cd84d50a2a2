// Login and full load of the client session through a live glacier2router (TLS) + master
// with the stand-in, on loopback: the median over 20 runs, the calls one load makes (call
// log) and those calls times the measured round trip beside it; then again with a 5 ms
// delay on every call the master serves. Each figure line is followed by the last load's
// calls by object and operation.

#include "libqsmclient/session/session.h"
#include "testsupport/clientfixture.h"
#include "testsupport/waitfor.h"

#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/slice/master.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <cstdio>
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

void print(const char* label, const Figures& f)
{
    const double bound = 1.2 * f.calls * f.rttMs + 50;
    std::printf("%-22s load %8.1f ms (median of 20)  login %7.1f ms  calls/load %4.0f  RTT %6.2f ms  "
                "calls x RTT %7.1f ms  goal <= %7.1f ms: %s\n",
                label, f.loadMs, f.loginMs, f.calls, f.rttMs, f.calls * f.rttMs, bound,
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
