// Opening the seeded "Campus" topology (about 200 entities and 300 wires) from a logged-in
// client through a live glacier2router (TLS) + master with the stand-in: the topology
// manager's opening, then the topology's content load, as the GUI asks for them. Prints
// the median wall time of 10 runs and the calls each run made (the master's call log).
// After each client load the stand-in's own sequential content load (standin_topology_bench,
// one call in flight at a time, through a router whose client endpoint speaks TLS as the
// client's does here) runs once after an untimed load of its own, and each pair's ratio is
// printed: the machine's load changes less between the two halves of a pair than over the
// whole run. The goal holds for every pair. The client too loads once untimed first: neither side pays its process's first
// load. The CPU that router, master and client spent per content load is printed for both
// sides. A plain TCP reference runs at the end, unpaired, as earlier figures compared
// against it.

#include "bench/campusclient.h"
#include "bench/goals.h"
#include "bench/processcpu.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "platform/standin/core/standincontrol.h"
#include "testsupport/clientfixture.h"
#include "testsupport/waitfor.h"

#include "common/slice/topology/topologymanager.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median content time the sequential bench printed, 0 when it did not run; its CPU per
// content load (all three programs) in `cpuMs` and its client's alone in `clientCpuMs`
// when asked.
double sequentialMedian(int runs, bool tls, double* cpuMs = nullptr, double* clientCpuMs = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QString::number(runs)};
    arguments << (tls ? QStringLiteral("tls") : QStringLiteral("tcp"));
    arguments << QStringLiteral("warm") << QStringLiteral("loads");
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/standin_topology_bench"), arguments);
    if (!process.waitForFinished(600000)) {
        std::fprintf(stderr, "standin_topology_bench did not finish\n");
        return 0;
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    std::printf("--- standin_topology_bench %s ---\n%s---\n", qPrintable(arguments.join(QLatin1Char(' '))),
                qPrintable(output));
    const auto match = QRegularExpression(QStringLiteral("content load as the client does it: .*median ([0-9.]+) ms"))
                           .match(output);
    if (cpuMs) {
        const auto cpu = QRegularExpression(QStringLiteral("CPU per content load \\(mean\\):.* total ([0-9.]+) ms"))
                             .match(output);
        *cpuMs = cpu.hasMatch() ? cpu.captured(1).toDouble() : 0;
    }
    if (clientCpuMs) {
        const auto cpu = QRegularExpression(QStringLiteral("CPU per content load \\(mean\\):.* client ([0-9.]+) ms"))
                             .match(output);
        *clientCpuMs = cpu.hasMatch() ? cpu.captured(1).toDouble() : 0;
    }
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().split(' ').value(0).toDouble() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    CorvanelTest::ClientServer live;
    QUuid uuid;
    if (!CampusBench::startCampusClient(live, &uuid))
        return 1;
    QsmClient::TopologyManager* manager = QsmClient::Session::instance()->topologyManager();

    // One load's call log holds thousands of calls with their parameters: more than Ice's
    // default 1 MB reply, so it is read on a connection of its own.
    Ice::InitializationData controlData;
    controlData.properties = Ice::createProperties();
    controlData.properties->setProperty("Ice.MessageSizeMax", "65536");
    Ice::CommunicatorHolder controlHolder(controlData);
    const auto control = Ice::uncheckedCast<StandinControl::ControlPrx>(
        controlHolder.communicator()->stringToProxy(live.control()->ice_toString()));

    std::vector<double> openMs, contentMs, totalMs, calls, ratios, cpuRatios, clientCpuRatios;
    int entities = 0, wires = 0;
    // Operations of the last run's content load, by name: where the calls go.
    std::map<std::string, int> operations;
    // CPU of every content load by program, summed over the runs.
    std::map<std::string, double> contentCpu;
    // Run -1 is the untimed first load.
    for (int run = -1; run < runs; ++run) {
        const bool timed = run >= 0;
        control->clearCalls();
        QElapsedTimer timer;
        timer.start();
        const QPointer<QsmClient::Topology> topology = CampusBench::openTopology(uuid);
        if (!topology) {
            std::fprintf(stderr, "run %d: the topology did not open\n", run);
            return 1;
        }
        const double opened = timer.nsecsElapsed() / 1e6;
        timer.restart();
        QSignalSpy loaded(topology, &QsmClient::Topology::contentLoaded);
        const auto cpuBefore = BenchCpu::byProgram();
        topology->loadContent();
        if (!CampusBench::runUntil([&] { return loaded.count() == 1; }, 120000)) {
            std::fprintf(stderr, "run %d: the content did not load\n", run);
            return 1;
        }
        const double contented = timer.nsecsElapsed() / 1e6;
        const auto cpuSpent = BenchCpu::spent(cpuBefore, BenchCpu::byProgram());
        const auto log = control->calls(0);
        if (timed) {
            openMs.push_back(opened);
            contentMs.push_back(contented);
            for (const auto& [name, ms] : cpuSpent)
                contentCpu[name] += ms;
            totalMs.push_back(opened + contented);
            calls.push_back(double(log.size()));
        }
        operations.clear();
        for (const auto& call : log)
            ++operations[call.operation];
        entities = topology->getEntities(false).size();
        wires = topology->getWires().size();

        // Each run opens the topology anew: unloaded on the master, gone from the manager.
        QPointer<QsmClient::Topology> gone(topology);
        topology->unloadContent();
        manager->unloadTopologyByUUID(topology->getUuid());
        if (!CampusBench::runUntil([&] { return gone.isNull(); }, 30000)) {
            std::fprintf(stderr, "run %d: the topology was not unloaded\n", run);
            return 1;
        }

        if (!timed)
            continue;
        double referenceCpu = 0;
        double referenceClientCpu = 0;
        const double reference = sequentialMedian(1, true, &referenceCpu, &referenceClientCpu);
        if (reference > 0) {
            ratios.push_back(contentMs.back() / reference);
            double clientCpu = 0;
            for (const auto& [name, ms] : cpuSpent)
                clientCpu += ms;
            if (referenceCpu > 0)
                cpuRatios.push_back(clientCpu / referenceCpu);
            const auto self = cpuSpent.find("self");
            const double ownCpu = self == cpuSpent.end() ? 0 : self->second;
            if (referenceClientCpu > 0)
                clientCpuRatios.push_back(ownCpu / referenceClientCpu);
            std::printf("pair %d: client %.1f ms / sequential %.1f ms = %.2f; CPU of the three programs %.0f / %.0f ms "
                        "= %.2f; the client's alone %.0f / %.0f ms = %.2f (load %.1f)\n",
                        run + 1, contentMs.back(), reference, ratios.back(), clientCpu, referenceCpu,
                        referenceCpu > 0 ? clientCpu / referenceCpu : 0.0, ownCpu, referenceClientCpu,
                        referenceClientCpu > 0 ? ownCpu / referenceClientCpu : 0.0, loadAverage());
        }
    }
    const double content = median(contentMs);
    std::printf("topology \"Campus\" from a logged-in client: %d entities, %d wires, %d runs after one untimed load\n",
                entities, wires, runs);
    std::printf("open (manager, topology's own loading): median %.1f ms\n", median(openMs));
    std::printf("content load: median %.1f ms\n", content);
    std::printf("open + content: median %.1f ms, calls per run (call log): median %.0f\n", median(totalMs),
                median(calls));
    double cpuTotal = 0;
    std::printf("CPU per content load (mean):");
    for (const auto& [name, ms] : contentCpu) {
        std::printf(" %s %.0f ms,", BenchCpu::role(name), ms / runs);
        cpuTotal += ms / runs;
    }
    std::printf(" total %.0f ms\n", cpuTotal);

    std::vector<std::pair<int, std::string>> byCount;
    for (const auto& [operation, count] : operations)
        byCount.emplace_back(count, operation);
    std::sort(byCount.rbegin(), byCount.rend());
    std::printf("calls of the last run by operation:");
    for (const auto& [count, operation] : byCount)
        std::printf(" %s %d,", operation.c_str(), count);
    std::printf("\n");

    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    session->disconnectSession();
    TestSupport::waitFor([&] { return session.isNull(); }, 10000);

    // Every pair is judged: the goal is each content load's, not the median's.
    std::printf("client content load / warmed sequential content load (router client endpoint ssl), %zu pairs\n",
                ratios.size());
    BenchVerdict::report(BenchGoals::contentLoadRatio(), ratios);
    // The steadier figure: CPU does not stretch with the machine's load as a chain of waits does.
    BenchVerdict::report(BenchGoals::contentCpuRatio(), cpuRatios);
    // The client program's own CPU beside the sequential caller's, the router's and the
    // master's left out.
    BenchVerdict::report(BenchGoals::clientCpuRatio(), clientCpuRatios);
    const double sequentialTcp = sequentialMedian(runs, false);
    if (sequentialTcp > 0)
        std::printf(
            "unpaired: client content median / sequential (router client endpoint tcp): %.1f / %.1f ms = %.2f\n",
            content, sequentialTcp, content / sequentialTcp);
    return 0;
}
