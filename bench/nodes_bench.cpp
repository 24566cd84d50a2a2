// What one measurement tick of a master or node costs this machine: CPU time of a whole
// refresh (this process, plus df's own), next to its wall time, which the 100 ms between
// the two CPU samples dominates. A tick comes once a second, so its CPU time must stay
// far below a second.
#include "strovex/server/servicedetails.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <sys/resource.h>

namespace {

std::shared_ptr<Ice::ObjectAdapter> adapter;

double cpuSeconds(const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; }

double childCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return cpuSeconds(usage.ru_utime) + cpuSeconds(usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One whole refresh as a tick runs it: uptime, memory, two CPU samples, df, the signal.
void BM_MeasurementTick(benchmark::State& state)
{
    Strovex::ServiceDetails::Sources sources;
    sources.refreshEverySecond = false;
    Strovex::ServiceDetails details(QStringLiteral("bench"), adapter, sources);
    double own = 0;
    double df = 0;
    for (auto _ : state) {
        const double ownBefore = threadCpuSeconds();
        const double dfBefore = childCpuSeconds();
        details.refresh();
        own += threadCpuSeconds() - ownBefore;
        df += childCpuSeconds() - dfBefore;
    }
    const double ticks = double(state.iterations());
    state.counters["tick_cpu_ms"] = (own + df) * 1000 / ticks;
    state.counters["own_cpu_ms"] = own * 1000 / ticks;
    state.counters["df_cpu_ms"] = df * 1000 / ticks;
}
BENCHMARK(BM_MeasurementTick)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The parsing part alone, on this machine's own files.
void BM_ParseProcFiles(benchmark::State& state)
{
    auto read = [](const char* path) {
        QFile file(QString::fromLatin1(path));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };
    const QByteArray cpuinfo = read("/proc/cpuinfo");
    const QByteArray meminfo = read("/proc/meminfo");
    const QByteArray uptime = read("/proc/uptime");
    const QByteArray stat = read("/proc/stat");
    for (auto _ : state) {
        Strovex::SystemInfo info{};
        Strovex::ServiceDetails::parseMemory(meminfo, info);
        benchmark::DoNotOptimize(Strovex::ServiceDetails::parseUptime(uptime));
        benchmark::DoNotOptimize(Strovex::ServiceDetails::parseCpuSample(stat));
        benchmark::DoNotOptimize(Strovex::ServiceDetails::parseProcessors(cpuinfo));
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_ParseProcFiles)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto communicator = Ice::initialize();
    adapter = communicator->createObjectAdapterWithEndpoints("Bench", "tcp -h 127.0.0.1");
    std::cout << "one tick = one refresh of the service details on this machine; tick_cpu_ms counts this "
                 "thread and the df child"
              << std::endl;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    adapter.reset();
    communicator->destroy();
    return 0;
}
