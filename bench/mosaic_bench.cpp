// The console mosaic's cost per 1000 ms refresh with its Qt Quick scene shown: 16
// consoles' 1920 x 1080 frames stored in the model, then the scene's next frame with
// every cell's new picture loaded, drawn and on the window (swapped). The first refresh
// of a mosaic just opened (its buffers and textures made then) and the steady ones after
// it are reported apart, wall time and the process's CPU (Mesa's threads too), with their
// goals; then the floors, empty scenes of the same size.
//
// Needs an X display with GLX (Xvfb and Mesa): `DISPLAY=:N mosaic_bench [RUNS]`.
#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"
#include "gui/shared/widgets/screenshotmosaic/topologyscreenshotdeclarativeview.h"

#include "bench/goals.h"
#include "wakingwait.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Consoles = 16;
constexpr int SteadyRefreshes = 10;

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
}

// As the SPICE display keeps them: RGB32 whose unused byte is 0, one picture per console.
std::vector<QImage> consoleFrames()
{
    std::vector<QImage> frames;
    for (int id = 1; id <= Consoles; ++id) {
        QImage frame(1920, 1080, QImage::Format_RGB32);
        frame.fill(QColor::fromHsv(id * 360 / Consoles % 360, 200, 200).rgb() & 0x00ffffffu);
        frames.push_back(frame);
    }
    return frames;
}

void collectImages(QQuickItem* item, QList<QQuickItem*>& images)
{
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == QLatin1String("screenshotImage"))
            images.append(child);
        collectImages(child, images);
    }
}

struct Figure
{
    double wallMs = 0;
    double cpuMs = 0;
};

// A mosaic shown with its consoles' rows, its first (black) frame drawn.
class Mosaic
{
public:
    Mosaic()
    {
        _container = std::make_unique<QWidget>();
        _mosaic = RemoteAccess::createScreenshotMosaic(QUuid::createUuid(), true, _container.get());
        if (!_mosaic.view || !_mosaic.view->rootObject())
            return;
        // Four columns of 300 x 300 cells: every console's cell in view.
        _mosaic.view->setGeometry(0, 0, 1200, 1200);
        _container->resize(1200, 1200);
        _container->move(0, 0);
        // The pointer clear of every cell: a hovered one is shown, and made, larger.
        QCursor::setPos(1599, 1299);
        // The scene renders on a thread of its own: a frame counts once it is on the window
        // (swapped), and it carries the new pictures if they were all loaded when the scene
        // was synchronised for it (the GUI thread waits meanwhile). Each swap wakes the GUI
        // thread's wait.
        QQuickWindow* window = _mosaic.view->quickWindow();
        QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window,
            [this] { _syncedGeneration = allReady() ? _generation : -1; }, Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                _swappedGeneration = _syncedGeneration.load();
                ++_frames;
                QMetaObject::invokeMethod(
                    _mosaic.view, [] {}, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        for (int id = 1; id <= Consoles; ++id)
            _mosaic.model->addView(id, {});
        _container->show();
        _ok = BenchWait::runUntil([&] { return images().size() == Consoles && _swappedGeneration == _generation; },
                                  20000);
    }

    bool ok() const { return _ok; }
    QString state()
    {
        return QStringLiteral("%1 cells, %2 frames drawn, loaded %3")
            .arg(images().size())
            .arg(_frames.load())
            .arg(allReady());
    }

    // One refresh: every console's new frame stored, to the scene's next frame drawn with
    // every cell's new picture.
    bool refresh(std::vector<QImage>& frames, Figure* figure)
    {
        for (QImage& frame : frames)
            frame.setPixel(0, 0, frame.pixel(0, 0) ^ 1u); // a new picture, as a live console gives
        const double cpu = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        ++_generation;
        for (int id = 1; id <= Consoles; ++id)
            _mosaic.model->screenshotChange(id, frames[size_t(id - 1)]);
        const bool done = BenchWait::runUntil([&] { return _swappedGeneration == _generation; }, 20000);
        figure->wallMs = double(clock.nsecsElapsed()) / 1e6;
        figure->cpuMs = processCpuMs() - cpu;
        return done;
    }

    // The reference: the same scene's next frame with no picture changed, which every
    // refresh pays whatever it stores (Mesa's software renderer here).
    bool sceneFrame(Figure* figure)
    {
        const double cpu = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        const int before = _frames;
        _mosaic.view->quickWindow()->update();
        const bool done = BenchWait::runUntil([&] { return _frames > before; }, 20000);
        figure->wallMs = double(clock.nsecsElapsed()) / 1e6;
        figure->cpuMs = processCpuMs() - cpu;
        return done;
    }

    // The largest texture the scene was given, from its cells' loaded pictures.
    QSize loadedPictureSize()
    {
        QSize largest;
        for (QQuickItem* image : images())
            largest = largest.expandedTo(
                QSize(image->property("implicitWidth").toInt(), image->property("implicitHeight").toInt()));
        return largest;
    }

private:
    QList<QQuickItem*> images()
    {
        QList<QQuickItem*> found;
        collectImages(_mosaic.view->rootObject(), found);
        return found;
    }

    // Every cell's current address loaded (Image.Ready is 1).
    bool allReady()
    {
        const QList<QQuickItem*> cells = images();
        if (cells.size() != Consoles)
            return false;
        for (QQuickItem* image : cells) {
            const QString id = image->parentItem()->property("consoleId").toString();
            const int row = int(id.toLongLong()) - 1;
            const QString expected
                = _mosaic.model->data(_mosaic.model->index(row, 0), RemoteAccess::ScreenshotModel::RoleImage).toString();
            if (image->property("status").toInt() != 1 || image->property("source").toUrl() != QUrl(expected))
                return false;
        }
        return true;
    }

    std::unique_ptr<QWidget> _container;
    RemoteAccess::ScreenshotMosaic _mosaic;
    std::atomic<int> _frames{0};
    // Refreshes asked for; the one whose pictures the last synchronised and the last
    // swapped frame carried (-1: not all loaded).
    int _generation = 0;
    std::atomic<int> _syncedGeneration{-1};
    std::atomic<int> _swappedGeneration{-1};
    bool _ok = false;
};

// The floors, in the same run and at the same size: a Qt Quick scene with nothing in it
// but its clear colour, in a QQuickWindow of its own as the mosaic's scene is (to its
// buffers swapped), and in a QQuickWidget as the mosaic had it (to its frame drawn into
// the widget's texture, before the window is composed from it).
class BareScene
{
public:
    explicit BareScene(bool inWidget)
    {
        if (inWidget) {
            _container = std::make_unique<QWidget>();
            auto* quick = new QQuickWidget(_container.get());
            quick->setGeometry(0, 0, 1200, 1200);
            _container->resize(1200, 1200);
            _container->move(0, 0);
            _window = quick->quickWindow();
            QObject::connect(
                _window, &QQuickWindow::afterRendering, quick, [this] { ++_frames; }, Qt::DirectConnection);
            _container->show();
        } else {
            _own = std::make_unique<QQuickWindow>();
            _own->setGeometry(0, 0, 1200, 1200);
            _window = _own.get();
            QObject::connect(
                _window, &QQuickWindow::frameSwapped, _window,
                [this] {
                    ++_frames;
                    QMetaObject::invokeMethod(
                        _own.get(), [] {}, Qt::QueuedConnection);
                },
                Qt::DirectConnection);
            _own->show();
        }
        _ok = BenchWait::runUntil([&] { return _frames > 0; }, 20000);
    }

    bool ok() const { return _ok; }

    bool frame(Figure* figure)
    {
        const double cpu = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        const int before = _frames;
        _window->update();
        const bool done = BenchWait::runUntil([&] { return _frames > before; }, 20000);
        figure->wallMs = double(clock.nsecsElapsed()) / 1e6;
        figure->cpuMs = processCpuMs() - cpu;
        return done;
    }

private:
    std::unique_ptr<QWidget> _container;
    std::unique_ptr<QQuickWindow> _own;
    QQuickWindow* _window = nullptr;
    std::atomic<int> _frames{0};
    bool _ok = false;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    std::vector<QImage> frames = consoleFrames();
    std::printf("console mosaic, %d consoles of 1920 x 1080, the Qt Quick scene shown (%s, %s)\n", Consoles,
                qPrintable(QGuiApplication::platformName()), qgetenv("DISPLAY").constData());
    int failures = 0;
    std::vector<double> firstRefreshes;  // one a mosaic opened
    std::vector<double> steadyRefreshes; // every steady refresh of every run
    for (int run = 1; run <= runs; ++run) {
        auto shownMosaic = std::make_unique<Mosaic>(); // made and shown outside the clock
        Mosaic& mosaic = *shownMosaic;
        if (!mosaic.ok()) {
            std::printf("run %d: the mosaic's scene did not show its 16 cells (no OpenGL?): %s\n", run,
                        qPrintable(mosaic.state()));
            return 1;
        }
        Figure first;
        if (!mosaic.refresh(frames, &first))
            ++failures;
        firstRefreshes.push_back(first.wallMs);
        std::vector<double> wall;
        std::vector<double> cpu;
        std::vector<double> sceneWall;
        std::vector<double> sceneCpu;
        // Refreshes and bare frames in turns, so that both meet the same load.
        for (int i = 0; i < SteadyRefreshes; ++i) {
            Figure steady;
            if (!mosaic.refresh(frames, &steady))
                ++failures;
            wall.push_back(steady.wallMs);
            steadyRefreshes.push_back(steady.wallMs);
            cpu.push_back(steady.cpuMs);
            Figure scene;
            if (!mosaic.sceneFrame(&scene))
                ++failures;
            sceneWall.push_back(scene.wallMs);
            sceneCpu.push_back(scene.cpuMs);
        }
        const QSize texture = mosaic.loadedPictureSize();
        // The floors after the mosaic's rounds, each shown alone.
        shownMosaic.reset();
        std::vector<double> floorWidget;
        std::vector<double> floorWindow;
        for (const bool inWidget : {true, false}) {
            BareScene bare(inWidget);
            if (!bare.ok()) {
                ++failures;
                continue;
            }
            for (int i = 0; i < SteadyRefreshes; ++i) {
                Figure figure;
                if (!bare.frame(&figure))
                    ++failures;
                (inWidget ? floorWidget : floorWindow).push_back(figure.wallMs);
            }
        }
        std::printf("run %d: first refresh %.1f ms (CPU %.1f ms); steady, median of %d: %.1f ms (CPU %.1f ms, worst "
                    "%.1f ms); pictures loaded at %d x %d\n",
                    run, first.wallMs, first.cpuMs, SteadyRefreshes, median(wall), median(cpu),
                    *std::max_element(wall.begin(), wall.end()), texture.width(), texture.height());
        std::printf("       reference, the scene's frame with no picture changed, median of %d: %.1f ms (CPU %.1f ms); "
                    "the refresh beyond it: first %.1f ms, steady %.1f ms\n",
                    SteadyRefreshes, median(sceneWall), median(sceneCpu), first.wallMs - median(sceneWall),
                    median(wall) - median(sceneWall));
        std::printf("       floors at 1200 x 1200, medians of %d: an empty QQuickWidget's frame %.1f ms, an empty "
                    "QQuickWindow's frame to its swap %.1f ms\n",
                    SteadyRefreshes, median(floorWidget), median(floorWindow));
        std::fflush(stdout);
    }
    BenchVerdict::report(BenchGoals::mosaicFirstRefresh(), firstRefreshes);
    BenchVerdict::report(BenchGoals::mosaicSteadyRefresh(), steadyRefreshes);
    if (failures)
        std::printf("%d refreshes did not reach a drawn frame within 20 s\n", failures);
    return failures ? 1 : 0;
}
