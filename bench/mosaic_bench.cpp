// The console mosaic's cost on the GUI thread per refresh: 16 consoles' 1920 x 1080
// screenshots stored in the model (made opaque on the way) and served to the scene once
// each, as the 1000 ms refresh does; the first refresh of a new mosaic and the steady
// ones after it are reported apart.
#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// One refresh: every console's new picture stored, then each served to the scene once.
void mosaicRefresh(RemoteAccess::ScreenshotModel& model, RemoteAccess::ScreenshotModelProvider& provider, int consoles,
                   QImage& frame)
{
    QSize size;
    for (int id = 1; id <= consoles; ++id) {
        frame.setPixel(0, 0, uint(id)); // a new picture each time, as a live console gives
        model.screenshotChange(id, frame);
    }
    for (int row = 0; row < consoles; ++row) {
        const QString address = model.data(model.index(row, 0), RemoteAccess::ScreenshotModel::RoleImage).toString();
        benchmark::DoNotOptimize(
            provider.requestImage(address.section(QStringLiteral("image://modelProvider/"), 1), &size, QSize()));
    }
}

// As the SPICE display keeps them: RGB32 whose unused byte is 0.
QImage consoleFrame()
{
    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(0x00336699);
    return frame;
}

// Steady state: the refreshes after the first, which the mosaic pays every second.
void BM_MosaicSteadyRefresh(benchmark::State& state)
{
    const int consoles = int(state.range(0));
    RemoteAccess::ScreenshotModel model(QUuid::createUuid(), nullptr);
    std::unique_ptr<RemoteAccess::ScreenshotModelProvider> provider(model.screenshotModelProvider());
    for (int id = 1; id <= consoles; ++id)
        model.addView(id, {});
    QImage frame = consoleFrame();
    mosaicRefresh(model, *provider, consoles, frame); // the first one is timed apart
    for (auto _ : state)
        mosaicRefresh(model, *provider, consoles, frame);
}
BENCHMARK(BM_MosaicSteadyRefresh)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The first refresh of a mosaic just opened: its images and caches are made then.
void BM_MosaicFirstRefresh(benchmark::State& state)
{
    const int consoles = int(state.range(0));
    QImage frame = consoleFrame();
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<RemoteAccess::ScreenshotModel>(QUuid::createUuid(), nullptr);
        std::unique_ptr<RemoteAccess::ScreenshotModelProvider> provider(model->screenshotModelProvider());
        for (int id = 1; id <= consoles; ++id)
            model->addView(id, {});
        state.ResumeTiming();
        mosaicRefresh(*model, *provider, consoles, frame);
        state.PauseTiming();
        provider.reset();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MosaicFirstRefresh)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
