// Topology items at scale, offscreen, in the topology view: 1,000 entity items and 1,500
// wires between nearby entities in one scene. BENCH_BSPINDEX=1 gives the scene a BSP item
// index instead of none, for comparison.
// Prints the time to create the items, to repaint the whole view, to find the items at a
// point and in a band, and the frames per second while 50 selected entities are dragged
// (each frame moves them and repaints): moved by setPos(), and dragged as a user does, by
// mouse events on the viewport, where the view keeps the wires that stay put in its
// cached background.
// BENCH_UPDATEMODE=n sets the view's QGraphicsView::ViewportUpdateMode, for comparison.
// BENCH_ROUNDS=n sets the rounds of the shown-view drag; under
// `valgrind --tool=callgrind --toggle-collect='*dragInShownView*'` one round counts the
// instructions of 100 frames, a figure the machine's load does not move.
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/typedentitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/tests/genericentitytest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// The view, counting its viewport's paints: a frame is one paint.
class CountingView : public Qsv::TopologyView
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        Qsv::TopologyView::paintEvent(event);
    }
};

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// `frames` frames of the drag: each moves the selection and lets the view repaint.
Q_NEVER_INLINE void dragInShownView(const QList<QGraphicsItem*>& selection, int frames)
{
    for (int f = 0; f < frames; ++f) {
        const QPointF step(f % 2 ? -10 : 10, 0);
        for (QGraphicsItem* item : selection)
            item->setPos(item->pos() + step);
        QCoreApplication::processEvents();
    }
}

// `frames` mouse moves of a drag pressed at `from`, 10 pixels right and back, each followed
// by the view's repaint.
Q_NEVER_INLINE void dragByMouse(QWidget* viewport, QPoint from, int frames)
{
    for (int f = 0; f < frames; ++f) {
        const QPoint at = from + QPoint(f % 2 ? 0 : 10, 0);
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QCoreApplication::processEvents();
    }
}

// Median and best of wall-clock frame rates and CPU milliseconds per frame, over rounds.
void printRounds(std::vector<double> wallFps, std::vector<double> cpuMs)
{
    std::sort(wallFps.begin(), wallFps.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    const size_t middle = wallFps.size() / 2;
    std::printf("    wall clock: median %.1f, best %.1f frames per second\n"
                "    CPU time: median %.2f ms a frame (%.1f frames per second), best %.2f ms (%.1f)\n",
                wallFps[middle], wallFps.back(), cpuMs[middle], 1000 / cpuMs[middle], cpuMs.front(),
                1000 / cpuMs.front());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int entityCount = 1000;
    constexpr int wireCount = 1500;
    constexpr int columns = 40;
    constexpr int dragged = 50;
    constexpr int frames = 100;

    QObject owner;
    Qsv::TopologyScene scene(0, 0, columns * 150 + 200, (entityCount / columns) * 150 + 200, nullptr);
    if (qEnvironmentVariableIsSet("BENCH_BSPINDEX"))
        scene.setItemIndexMethod(QGraphicsScene::BspTreeIndex);
    // The view the area shows, with its render hints and full-viewport updates.
    CountingView view;
    view.setScene(&scene);
    if (qEnvironmentVariableIsSet("BENCH_UPDATEMODE"))
        view.setViewportUpdateMode(QGraphicsView::ViewportUpdateMode(qEnvironmentVariableIntValue("BENCH_UPDATEMODE")));
    view.resize(1920, 1080);
    view.fitInView(scene.sceneRect(), Qt::KeepAspectRatio);
    view.show();

    // Each figure is printed once measured: a slow phase shows where the time goes.
    std::printf("graphicsitems_bench: %d entity items, %d wires (offscreen), %s item index\n", entityCount, wireCount,
                scene.itemIndexMethod() == QGraphicsScene::NoIndex ? "no" : "BSP");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    std::vector<Qsv::EntityGraphics*> items;
    for (int i = 0; i < entityCount; ++i) {
        auto* entity = new QsmClient::DomainEntity(&owner);
        // A mouse drag moves the selected entities by id.
        QsmClient::GenericEntityTest::preload(*entity, i + 1);
        auto* item = new Qsv::DomainEntityGraphics(entity, &scene, nullptr);
        item->initGraphics();
        item->setPos(100 + (i % columns) * 150, 100 + (i / columns) * 150);
        items.push_back(item);
    }
    const qint64 entityMs = clock.restart();
    std::printf("  create entity items: %lld ms (%.3f ms each)\n", entityMs, double(entityMs) / entityCount);
    std::fflush(stdout);
    QRandomGenerator random(42);
    for (int i = 0; i < wireCount; ++i) {
        auto* wire = new QsmClient::WireEntity(nullptr);
        wire->setParent(&owner);
        // Wires join nearby entities, as in drawn topologies.
        const int from = random.bounded(entityCount);
        const int column = qBound(0, from % columns + random.bounded(-3, 4), columns - 1);
        const int row = qBound(0, from / columns + random.bounded(-2, 3), entityCount / columns - 1);
        Qsv::EntityGraphics* a = items[size_t(from)];
        Qsv::EntityGraphics* b = items[size_t(row * columns + column)];
        auto* item = new Qsv::WireGraphics(wire, a->pos() + QPointF(1, 1), b->pos() + QPointF(1, 1), &scene, nullptr);
        item->initGraphics();
        item->setFromEntityGraphics(a, i % 8);
        item->setToEntityGraphics(b, i % 8);
    }
    const qint64 wireMs = clock.restart();
    std::printf("  create and attach wires: %lld ms (%.3f ms each)\n", wireMs, double(wireMs) / wireCount);
    int topLevel = 0;
    const QList<QGraphicsItem*> all = scene.items();
    for (const QGraphicsItem* item : all)
        topLevel += item->parentItem() == nullptr;
    std::printf("  items in the scene: %d, %d of them top-level\n", int(all.size()), topLevel);
    std::fflush(stdout);

    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const auto paintView = [&] {
        QPainter painter(&frame);
        // render() leaves the view's antialiasing off: the picture would not be the shown one.
        painter.setRenderHints(view.renderHints());
        view.render(&painter, QRectF(), view.viewport()->rect());
    };
    paintView(); // first paint rasterises the pictures
    clock.restart();
    constexpr int repaints = 10;
    for (int i = 0; i < repaints; ++i)
        paintView();
    const double repaintMs = double(clock.elapsed()) / repaints;
    std::printf("  repaint of the whole scene in a 1920 x 1080 view: %.1f ms\n", repaintMs);
    std::fflush(stdout);

    // What the index would have saved: hit tests under the pointer and rubber bands.
    constexpr int probes = 1000;
    const QRectF area = scene.sceneRect();
    clock.restart();
    int hits = 0;
    for (int i = 0; i < probes; ++i)
        hits += scene.items(QPointF(random.bounded(area.width()), random.bounded(area.height()))).size();
    const double pointUs = clock.nsecsElapsed() / 1e3 / probes;
    clock.restart();
    for (int i = 0; i < probes; ++i)
        hits += scene.items(QRectF(random.bounded(area.width()), random.bounded(area.height()), 600, 400)).size();
    const double bandUs = clock.nsecsElapsed() / 1e3 / probes;
    std::printf("  hit test at a point: %.1f us; items in a 600 x 400 band: %.1f us (%d found)\n", pointUs, bandUs,
                hits);
    std::fflush(stdout);

    // Zoomed to 100 % around the dragged group, as a user drags.
    view.resetTransform();
    view.centerOn(items[0]);
    for (int i = 0; i < dragged; ++i)
        items[size_t(i * 3)]->setSelected(true);
    const QList<QGraphicsItem*> selection = scene.selectedItems();
    qint64 moveNs = 0;
    QElapsedTimer part;
    clock.restart();
    for (int f = 0; f < frames; ++f) {
        const QPointF step(f % 2 ? -10 : 10, 0);
        part.start();
        for (QGraphicsItem* item : selection)
            item->setPos(item->pos() + step);
        moveNs += part.nsecsElapsed();
        paintView();
    }
    const double dragFps = frames * 1000.0 / qMax<qint64>(1, clock.elapsed());
    const double moveMs = moveNs / 1e6 / frames;
    std::printf("  drag of %d selected entities at 100 %%, whole view painted each frame: %.1f frames per second "
                "(moving: %.2f ms a frame)\n",
                int(selection.size()), dragFps, moveMs);
    std::fflush(stdout);

    // The same drag as the area's view shows it, in rounds: on a loaded machine the best
    // round and the CPU time show what a quiet one would do.
    QCoreApplication::processEvents();
    const int rounds = qEnvironmentVariableIsSet("BENCH_ROUNDS") ? qMax(1, qEnvironmentVariableIntValue("BENCH_ROUNDS"))
                                                                 : 15;
    std::vector<double> wallFps, cpuMs;
    for (int r = 0; r < rounds; ++r) {
        view.paints = 0;
        clock.restart();
        const qint64 cpuStart = threadCpuNs();
        dragInShownView(selection, frames);
        wallFps.push_back(frames * 1e9 / qMax<qint64>(1, clock.nsecsElapsed()));
        cpuMs.push_back((threadCpuNs() - cpuStart) / 1e6 / frames);
        if (view.paints != frames)
            std::printf("  (round %d: %d paints for %d frames)\n", r, view.paints, frames);
    }
    std::printf("  the same drag in the shown view (its viewport repainted as the view updates it), %d rounds of %d "
                "frames:\n",
                rounds, frames);
    printRounds(wallFps, cpuMs);

    // The same drag as a user's: a press on one selected entity, then mouse moves.
    QGraphicsItem* grabbed = items[6];
    const QPoint from = view.mapFromScene(grabbed->sceneBoundingRect().center());
    QMouseEvent press(QEvent::MouseButtonPress, from, view.viewport()->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    clock.restart();
    QCoreApplication::sendEvent(view.viewport(), &press);
    // A user's hand takes well over 100 ms from press to first move: the view prepares
    // the drag's background meanwhile, in the press's own repaint.
    view.paints = 0;
    QElapsedTimer pause;
    pause.start();
    while ((view.stillWireCount() == 0 || view.paints == 0) && pause.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double preparedMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    dragByMouse(view.viewport(), from, 1);
    const double firstMs = clock.nsecsElapsed() / 1e6;
    dragByMouse(view.viewport(), from - QPoint(10, 0), 1); // back where the rounds start
    std::printf("  the same drag by mouse events on the viewport: press and its prepared background %.1f ms "
                "(%d wires put into it), then the first frame %.1f ms (goal <= 16 ms: %s), %d rounds of %d "
                "frames:\n",
                preparedMs, view.stillWireCount(), firstMs, firstMs <= 16 ? "met" : "NOT met", rounds, frames);
    std::fflush(stdout);
    wallFps.clear();
    cpuMs.clear();
    for (int r = 0; r < rounds; ++r) {
        view.paints = 0;
        clock.restart();
        const qint64 cpuStart = threadCpuNs();
        dragByMouse(view.viewport(), from, frames);
        wallFps.push_back(frames * 1e9 / qMax<qint64>(1, clock.nsecsElapsed()));
        cpuMs.push_back((threadCpuNs() - cpuStart) / 1e6 / frames);
        if (view.paints != frames)
            std::printf("  (round %d: %d paints for %d frames)\n", r, view.paints, frames);
    }
    printRounds(wallFps, cpuMs);
    const QPoint to = from + QPoint(10, 0);
    QMouseEvent release(QEvent::MouseButtonRelease, to, view.viewport()->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &release);
    return 0;
}
