// Console figures: full-frame 1920 x 1080 updates per second through the SPICE worker's
// surface copy, the image display and the image view (offscreen); and the time from
// asking for a console to its first frame, against qemu's SPICE server on loopback.
#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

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
    for (auto _ : state) {
        surface.fill(QColor::fromHsv(frame++ % 360, 255, 255));
        const QImage copy =
            Fennvane::copySurface(surface.constBits(), 32, size, surface.bytesPerLine(), QRect(QPoint(0, 0), size));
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
        if (!QTest::qWaitFor([&] { return manager->screenshot(id).size() == QSize(720, 400); }, 30000)) {
            state.SkipWithError("no first frame within 30 s");
            break;
        }
        state.PauseTiming();
        manager->closeConnection(id);
        static_cast<void>(QTest::qWaitFor([&] { return !manager->hasClient(id); }, 10000));
        state.ResumeTiming();
    }
    delete manager;
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
