// Console figures: full-frame 1920 x 1080 updates per second through the SPICE worker's
// surface copy, the image display and the image view (offscreen); the time from asking
// for a console to its first frame, against qemu's SPICE server on loopback; and the
// time from a key leaving the view to the guest's keyboard receiving its scan code, on
// our own SPICE test server (which prints each byte it receives on a pipe).
#include "bench/wakingwait.h"
#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#ifdef SPICE_TEST_SERVER
#include "gui/shared/vanehub/tests/support/spiceserverprocess.h"
#endif

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace RemoteAccess;

namespace {

// One full-frame update as the worker makes it: a deep copy out of the guest's surface,
// then through the display's frame into the shown view, painted at once.
void BM_FullFrameUpdate(benchmark::State& state)
{
    const QSize size(1920, 1080);
    QImage surface(size, QImage::Format_RGB32);
    ImageDisplay display;
    ImageRemoteView view;
    view.setDisplay(&display);
    Q_EMIT display.sizeChanged(size);
    view.show();
    QCoreApplication::processEvents();
    int frame = 0;
    QImage spare;
    for (auto _ : state) {
        surface.fill(QColor::fromHsv(frame++ % 360, 255, 255));
        const QImage copy = Fennvane::copySurface(surface.constBits(), 32, size, surface.bytesPerLine(),
                                                  QRect(QPoint(0, 0), size), &spare);
        Q_EMIT display.imageChanged(copy, 0, 0, size.width(), size.height());
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullFrameUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

// From newConnection to the first guest frame in the display (qemu already running).
void BM_OpenToFirstFrame(benchmark::State& state)
{
    VanehubTest::QemuSpice qemu;
    QString error;
    if (!VanehubTest::QemuSpice::available() || !qemu.start(&error)) {
        state.SkipWithError("qemu-system-x86_64 is not available");
        return;
    }
    QObject host;
    RemoteManager::create(&host);
    RemoteManager* manager = RemoteManager::instance();
    qint64 id = 0;
    for (auto _ : state) {
        ++id;
        manager->newConnection(VanehubTest::answeredRequest(id, VanehubTest::spiceDisplay(qemu.port())), {});
        if (!BenchWait::runUntil([&] { return manager->screenshot(id).size() == QSize(720, 400); }, 30000)) {
            state.SkipWithError("no first frame within 30 s");
            break;
        }
        state.PauseTiming();
        manager->closeConnection(id);
        static_cast<void>(BenchWait::runUntil([&] { return !manager->hasClient(id); }, 10000));
        state.ResumeTiming();
    }
    delete manager;
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

#ifdef SPICE_TEST_SERVER
// A key press sent by the view until the server has its scan code, on loopback.
void BM_KeyToGuest(benchmark::State& state)
{
    VanehubTest::TestServer server;
    if (!server.start()) {
        state.SkipWithError("the SPICE test server did not start");
        return;
    }
    QObject host;
    RemoteManager::create(&host);
    std::unique_ptr<RemoteManager> manager(RemoteManager::instance());
    manager->newConnection(VanehubTest::answeredRequest(1, VanehubTest::spiceDisplay(server.port())), {});
    if (!BenchWait::runUntil([&] { return manager->hasClient(1); }, 10000)) {
        state.SkipWithError("the console did not open");
        return;
    }
    std::unique_ptr<RemoteView> view(manager->createRemoteView(1));
    auto* image = qobject_cast<ImageRemoteView*>(view.get());
    auto tap = [&](bool pressed) { Q_EMIT image->keyEvent(KeyInfo{38, pressed}); };
    auto heard = [&](const QString& line, int from) { return server.lines().indexOf(line, from) >= 0; };
    // Taps until the inputs channel is up.
    bool flowing = false;
    for (int i = 0; i < 100 && !flowing; ++i) {
        const int from = server.lines().size();
        tap(true);
        tap(false);
        flowing = BenchWait::runUntil([&] { return heard(QStringLiteral("key 9E"), from); }, 200);
    }
    if (!flowing) {
        state.SkipWithError("no key reached the server");
        return;
    }
    std::vector<double> microseconds;
    for (auto _ : state) {
        const int from = server.lines().size();
        QElapsedTimer timer;
        timer.start();
        tap(true);
        if (!BenchWait::runUntil([&] { return heard(QStringLiteral("key 1E"), from); }, 5000)) {
            state.SkipWithError("a key was lost");
            break;
        }
        const double us = timer.nsecsElapsed() / 1000.0;
        state.SetIterationTime(us / 1e6);
        microseconds.push_back(us);
        state.PauseTiming();
        const int releaseFrom = server.lines().size();
        tap(false);
        static_cast<void>(BenchWait::runUntil([&] { return heard(QStringLiteral("key 9E"), releaseFrom); }, 5000));
        state.ResumeTiming();
    }
    if (!microseconds.empty()) {
        std::sort(microseconds.begin(), microseconds.end());
        state.counters["median_us"] = microseconds[microseconds.size() / 2];
        state.counters["p95_us"] = microseconds[microseconds.size() * 95 / 100];
    }
    view.reset();
    manager->closeConnection(1);
}
BENCHMARK(BM_KeyToGuest)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(500);
#endif

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
