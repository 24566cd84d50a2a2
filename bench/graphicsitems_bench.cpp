// Topology items at scale, offscreen, in the topology view: N entity items and 1.5 N
// wires between nearby entities in one scene, for each N given (default 1,000, 5,000 and
// 10,000), the same 50 entities dragged at every size; last, each figure's growth against
// the first size. The items are made between the scene's beginFilling() and endFilling(),
// as the view area fills it, and the index is built at the end, inside the creation's time.
// BENCH_NOINDEX=1 then leaves the scene without an item index (the linear walks), and
// BENCH_BSPDEPTH=n sets the index's depth, for comparison.
// Prints the time to create the items, to repaint the whole view, to find the items at a
// point and in a band, and the frames per second while 50 selected entities are dragged
// (each frame moves them and repaints): moved by setPos(), and dragged as a user does, by
// mouse events on the viewport, where the view keeps the wires that stay put in its
// cached background.
// BENCH_UPDATEMODE=n sets the view's QGraphicsView::ViewportUpdateMode, for comparison.
// BENCH_PROBES=n sets the hit tests of each kind (1,000). BENCH_ROUNDS=n sets the rounds
// of each drag; under
// `valgrind --tool=callgrind --toggle-collect='*dragInShownView*'` one round counts the
// instructions of 100 frames, a figure the machine's load does not move;
// `--toggle-collect='*firstDragFrame*'` counts the first frames of the prepared mouse drags
// of 50 entities alone, `--toggle-collect='*steadyDragFrame*'` the frame after each.
// The mouse drags print, per round and as medians: the press to its prepared background
// painted, the first frame against the goal (<= 16 ms), the next frames (goal >= 60 frames
// per second) and the release; then a select-all and the unload of every item (goal
// <= 500 ms at 5,000, in proportion at other sizes). The drag's goals are read on the
// median of the rounds (bench/goals.h).
#include "bench/goals.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/typedentitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/tests/genericentitytest.h"
#include "wakingwait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// The view, counting its viewport's paints: a frame is one paint.
class CountingView : public Qsv::TopologyView
{
public:
    int paints = 0;
    int heldPaints = 0; // of them with still wires in the background

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        heldPaints += stillWireCount() > 0;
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

void sendMouse(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
}

// One frame of a mouse drag: the move to `at`, then the view's repaint. Wall and CPU
// milliseconds of each half.
struct Frame
{
    double moveMs = 0, paintMs = 0, moveCpuMs = 0, paintCpuMs = 0;
    double ms() const { return moveMs + paintMs; }
    double cpuMs() const { return moveCpuMs + paintCpuMs; }
};

Frame dragFrame(QWidget* viewport, QPoint at)
{
    Frame frame;
    QElapsedTimer clock;
    clock.start();
    qint64 cpu = threadCpuNs();
    sendMouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    frame.moveMs = clock.nsecsElapsed() / 1e6;
    frame.moveCpuMs = (threadCpuNs() - cpu) / 1e6;
    clock.restart();
    cpu = threadCpuNs();
    QCoreApplication::processEvents();
    frame.paintMs = clock.nsecsElapsed() / 1e6;
    frame.paintCpuMs = (threadCpuNs() - cpu) / 1e6;
    return frame;
}

// Apart, so that callgrind can count them alone: GCC would fold two identical functions
// into one without noipa.
#if defined(__GNUC__) && !defined(__clang__)
#define BENCH_APART __attribute__((noipa))
#else
#define BENCH_APART Q_NEVER_INLINE
#endif
BENCH_APART Frame firstDragFrame(QWidget* viewport, QPoint at) { return dragFrame(viewport, at); }
BENCH_APART Frame steadyDragFrame(QWidget* viewport, QPoint at) { return dragFrame(viewport, at); }

// `frames` mouse moves of a drag, to `a` and `b` in turn, each followed by the view's
// repaint.
Q_NEVER_INLINE void dragByMouse(QWidget* viewport, QPoint a, QPoint b, int frames)
{
    for (int f = 0; f < frames; ++f) {
        sendMouse(viewport, QEvent::MouseMove, f % 2 ? b : a, Qt::NoButton, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
}

// The event loop left to itself for `ms`, as between a user's press and first move.
void idle(int ms)
{
    QElapsedTimer pause;
    pause.start();
    BenchWait::runUntil([&] { return pause.elapsed() >= ms; }, ms);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

// What one scene size gave, for the ratios between sizes.
struct SizeFigures
{
    int entities = 0;
    double pointUs = 0, bandUs = 0, selectAllMs = 0, pressMs = 0, firstMs = 0, frameCpuMs = 0, unloadMs = 0;
};

SizeFigures benchScene(const int entityCount)
{
    SizeFigures figures;
    figures.entities = entityCount;
    const int wireCount = entityCount * 3 / 2;
    const int columns = qMax(40, int(std::sqrt(entityCount * 1.6)));
    const int dragged = 50;
    const int frames = 100;

    QObject owner;
    // By id, as the client's topology holds its objects.
    QHash<qint64, QObject*> clientEntities, clientWires;
    Qsv::TopologyScene scene(0, 0, columns * 150 + 200, (entityCount / columns) * 150 + 200, nullptr);
    // The view the area shows, with its render hints and full-viewport updates.
    CountingView view;
    view.setScene(&scene);
    if (qEnvironmentVariableIsSet("BENCH_UPDATEMODE"))
        view.setViewportUpdateMode(QGraphicsView::ViewportUpdateMode(qEnvironmentVariableIntValue("BENCH_UPDATEMODE")));
    view.resize(1920, 1080);
    view.fitInView(scene.sceneRect(), Qt::KeepAspectRatio);
    view.show();

    // Each figure is printed once measured: a slow phase shows where the time goes.
    std::printf("graphicsitems_bench: %d entity items, %d wires (offscreen)\n", entityCount, wireCount);
    std::fflush(stdout);
    std::vector<Qsv::EntityGraphics*> items;
    // Fills the scene as the view area does: no item index while they are added, then the
    // BSP index built once. The same items and wires every time.
    const auto fill = [&](qint64* entityMs, qint64* wireMs) {
        QElapsedTimer clock;
        clock.start();
        items.clear();
        scene.beginFilling();
        for (int i = 0; i < entityCount; ++i) {
            auto* entity = new QsmClient::DomainEntity(&owner);
            clientEntities.insert(i + 1, entity);
            // A mouse drag moves the selected entities by id.
            QsmClient::GenericEntityTest::preload(*entity, i + 1);
            auto* item = new Qsv::DomainEntityGraphics(entity, &scene, nullptr);
            item->initGraphics();
            item->setPos(100 + (i % columns) * 150, 100 + (i / columns) * 150);
            items.push_back(item);
        }
        *entityMs = clock.restart();
        QRandomGenerator wiring(42);
        for (int i = 0; i < wireCount; ++i) {
            auto* wire = new QsmClient::WireEntity(nullptr);
            clientWires.insert(i + 1, wire);
            wire->setParent(&owner);
            // Wires join nearby entities, as in drawn topologies.
            const int from = wiring.bounded(entityCount);
            const int column = qBound(0, from % columns + wiring.bounded(-3, 4), columns - 1);
            const int row = qBound(0, from / columns + wiring.bounded(-2, 3), entityCount / columns - 1);
            Qsv::EntityGraphics* a = items[size_t(from)];
            Qsv::EntityGraphics* b = items[size_t(row * columns + column)];
            auto* item =
                new Qsv::WireGraphics(wire, a->pos() + QPointF(1, 1), b->pos() + QPointF(1, 1), &scene, nullptr);
            item->initGraphics();
            item->setFromEntityGraphics(a, i % 8);
            item->setToEntityGraphics(b, i % 8);
        }
        scene.endFilling();
        if (qEnvironmentVariableIsSet("BENCH_NOINDEX"))
            scene.setItemIndexMethod(QGraphicsScene::NoIndex);
        else if (qEnvironmentVariableIsSet("BENCH_BSPDEPTH"))
            scene.setBspTreeDepth(qEnvironmentVariableIntValue("BENCH_BSPDEPTH"));
        scene.items(scene.sceneRect().center()); // the index takes the items in at its first query
        *wireMs = clock.restart();
    };
    qint64 entityMs = 0;
    qint64 wireMs = 0;
    fill(&entityMs, &wireMs);
    std::printf("  create entity items: %lld ms (%.3f ms each)\n", entityMs, double(entityMs) / entityCount);
    QRandomGenerator random(42);
    QElapsedTimer clock;
    clock.start();
    std::printf("  create and attach wires, index them: %lld ms (%.3f ms each); %s item index", wireMs,
                double(wireMs) / wireCount, scene.itemIndexMethod() == QGraphicsScene::NoIndex ? "no" : "BSP");
    if (scene.itemIndexMethod() == QGraphicsScene::BspTreeIndex)
        std::printf(", depth %d", scene.bspTreeDepth());
    std::printf("\n");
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
    const int probes = qEnvironmentVariableIsSet("BENCH_PROBES") ? qMax(1, qEnvironmentVariableIntValue("BENCH_PROBES"))
                                                                 : 1000;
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
    figures.pointUs = pointUs;
    figures.bandUs = bandUs;
    std::fflush(stdout);

    // Select all and back, as Ctrl+A and a click on the background do.
    {
        std::vector<double> selectMs;
        for (int i = 0; i < 5; ++i) {
            clock.restart();
            scene.selectAllItems();
            selectMs.push_back(clock.nsecsElapsed() / 1e6);
            scene.clearSelection();
            QCoreApplication::processEvents();
        }
        figures.selectAllMs = median(selectMs);
        std::printf("  select all: median %.1f ms (%.2f us an entity)\n", figures.selectAllMs,
                    figures.selectAllMs * 1000 / entityCount);
    }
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

    // The same drag as a user's, in rounds: a press on an entity, the pause a hand takes
    // (the view prepares the drag's background meanwhile, in the press's own repaint),
    // the first move, one more, `more` moves after them, and the release. The drag ends
    // at `other`, as a release where the press was selects the pressed entity alone.
    QWidget* viewport = view.viewport();
    struct Round
    {
        double pressMs = 0;
        int pressPaints = 0;
        Frame first, next;
        double releaseMs = 0;
        int stillWires = 0;
    };
    const auto dragRound = [&](QPoint at, QPoint other, bool pause, int more, bool counted) {
        Round round;
        view.paints = 0;
        view.heldPaints = 0;
        clock.restart();
        sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        if (pause) {
            if (!BenchWait::runUntil([&] { return view.heldPaints > 0; }, 5000))
                std::printf("  (the press painted no prepared background in 5 s: %d wires held, %d paints)\n",
                            view.stillWireCount(), view.paints);
            round.pressMs = clock.nsecsElapsed() / 1e6;
            idle(100);
            round.pressPaints = view.paints;
        }
        round.first = counted ? firstDragFrame(viewport, other) : dragFrame(viewport, other);
        round.stillWires = view.stillWireCount();
        round.next = counted ? steadyDragFrame(viewport, at) : dragFrame(viewport, at);
        if (more > 0) {
            view.paints = 0;
            clock.restart();
            const qint64 cpuStart = threadCpuNs();
            dragByMouse(viewport, other, at, more);
            wallFps.push_back(more * 1e9 / qMax<qint64>(1, clock.nsecsElapsed()));
            cpuMs.push_back((threadCpuNs() - cpuStart) / 1e6 / more);
            if (view.paints != more)
                std::printf("  (%d paints for %d frames)\n", view.paints, more);
        } else {
            dragFrame(viewport, other);
        }
        view.paints = 0;
        clock.restart();
        sendMouse(viewport, QEvent::MouseButtonRelease, other, Qt::LeftButton, Qt::NoButton);
        BenchWait::runUntil([&] { return view.paints > 0; }, 5000);
        round.releaseMs = clock.nsecsElapsed() / 1e6;
        idle(50);
        return round;
    };
    const auto firstFrames = [](const std::vector<Round>& done) {
        std::vector<double> wall, cpu;
        for (const Round& round : done) {
            wall.push_back(round.first.ms());
            cpu.push_back(round.first.cpuMs());
        }
        return std::make_pair(wall, cpu);
    };

    // 50 selected entities, pressed on one of them, back and forth between two places.
    QPoint at = view.mapFromScene(items[6]->sceneBoundingRect().center());
    QPoint other = at + QPoint(10, 0);
    wallFps.clear();
    cpuMs.clear();
    std::vector<Round> done;
    for (int r = 0; r < rounds; ++r) {
        done.push_back(dragRound(at, other, true, frames - 3, true));
        const Round& round = done.back();
        std::printf("  round %d: press %.1f ms (%d paint), first frame %.1f ms (move %.1f, paint %.1f; CPU %.1f), "
                    "next %.1f ms (move %.1f, paint %.1f; CPU %.1f), release %.1f ms\n",
                    r, round.pressMs, round.pressPaints, round.first.ms(), round.first.moveMs, round.first.paintMs,
                    round.first.cpuMs(), round.next.ms(), round.next.moveMs, round.next.paintMs, round.next.cpuMs(),
                    round.releaseMs);
        std::fflush(stdout);
        std::swap(at, other);
    }
    if (scene.selectedItems().size() != selection.size())
        std::printf("  (%d of %d entities still selected)\n", int(scene.selectedItems().size()), int(selection.size()));
    std::vector<double> pressMs, nextMs, nextCpuMs, releaseMs;
    for (const Round& round : done) {
        pressMs.push_back(round.pressMs);
        nextMs.push_back(round.next.ms());
        nextCpuMs.push_back(round.next.cpuMs());
        releaseMs.push_back(round.releaseMs);
    }
    const auto first = firstFrames(done);
    const double firstMedian = median(first.first);
    std::printf("  the same drag by mouse events on the viewport, %d rounds (%d wires held in the background):\n"
                "    press to its prepared background painted: median %.1f ms\n"
                "    first frame: median %.1f ms, worst %.1f ms; CPU median %.1f ms\n"
                "    the frame after it: median %.1f ms; CPU median %.1f ms\n"
                "    release to its repaint: median %.1f ms\n"
                "    %d frames more each round:\n",
                rounds, done.back().stillWires, median(pressMs), firstMedian,
                *std::max_element(first.first.begin(), first.first.end()), median(first.second), median(nextMs),
                median(nextCpuMs), median(releaseMs), frames - 3);
    printRounds(wallFps, cpuMs);
    std::printf("    CPU alone would give %.1f frames per second\n", 1000 / median(cpuMs));
    BenchVerdict::report(BenchGoals::dragFirstFrame(), first.first, "    ");
    BenchVerdict::report(BenchGoals::dragFrameRate(), wallFps, "    ");
    figures.pressMs = median(pressMs);
    figures.firstMs = firstMedian;
    figures.frameCpuMs = median(cpuMs);

    // The first move in the same pass of the event loop as the press: nothing prepared.
    done.clear();
    for (int r = 0; r < rounds; ++r) {
        done.push_back(dragRound(at, other, false, 0, false));
        std::swap(at, other);
    }
    const auto atOnce = firstFrames(done);
    std::printf("  the first move with no pause after the press (the still wires painted in it): median %.1f ms, "
                "CPU median %.1f ms\n",
                median(atOnce.first), median(atOnce.second));

    // One entity that was not selected: the press selects it, and repaints once for that
    // and its prepared background.
    const QPoint single = view.mapFromScene(items[7]->sceneBoundingRect().center());
    done.clear();
    std::vector<double> singlePress;
    int pressPaints = 0;
    for (int r = 0; r < rounds; ++r) {
        scene.clearSelection();
        idle(50);
        done.push_back(dragRound(single, single + QPoint(10, 0), true, 0, false));
        singlePress.push_back(done.back().pressMs);
        pressPaints = qMax(pressPaints, done.back().pressPaints);
        // Back where it was, outside the clock.
        items[7]->setPos(items[7]->pos() - QPointF(10, 0));
    }
    const auto singleFirst = firstFrames(done);
    std::printf("  one unselected entity pressed and dragged: press to its prepared background painted median "
                "%.1f ms (at most %d paint%s), first frame median %.1f ms, CPU median %.1f ms\n",
                median(singlePress), pressPaints, pressPaints == 1 ? "" : "s", median(singleFirst.first),
                median(singleFirst.second));
    std::fflush(stdout);

    // Unloading as the view area does it: every item of the scene deleted in one pass,
    // then the topology's objects one by one, in the order of its children. The scene
    // filled again for each further run: the growth across sizes is judged on the median.
    const auto unload = [&](double* itemsMs) {
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        scene.deleteAllItems();
        *itemsMs = clock.nsecsElapsed() / 1e6;
        // As the topology lets its objects go: in the order of its children.
        const QObjectList objects = owner.children();
        qDeleteAll(objects);
        clientEntities.clear();
        clientWires.clear();
        QCoreApplication::processEvents();
        if (!scene.items().isEmpty())
            std::printf("  (%d items left in the scene)\n", int(scene.items().size()));
        return clock.nsecsElapsed() / 1e6;
    };
    const int unloadRuns =
        qEnvironmentVariableIsSet("BENCH_UNLOAD_RUNS") ? qMax(1, qEnvironmentVariableIntValue("BENCH_UNLOAD_RUNS")) : 5;
    double itemsMs = 0;
    std::vector<double> unloads{unload(&itemsMs)};
    for (int run = 1; run < unloadRuns; ++run) {
        double ignored = 0;
        fill(&entityMs, &wireMs);
        unloads.push_back(unload(&ignored));
    }
    figures.unloadMs = median(unloads);
    std::printf("  unload of %d entity items and %d wires: first %.1f ms (the items %.1f ms of it), median of %d "
                "%.1f ms (from %.1f to %.1f)\n",
                entityCount, wireCount, unloads.front(), itemsMs, unloadRuns, figures.unloadMs,
                *std::min_element(unloads.begin(), unloads.end()), *std::max_element(unloads.begin(), unloads.end()));
    BenchVerdict::report(BenchGoals::unloadWithin(entityCount), unloads, "  ");
    std::fflush(stdout);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // graphicsitems_bench [ENTITIES...]: scene sizes, smallest first for the ratios.
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        if (std::atoi(argv[i]) > 0)
            counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 5000, 10000};
    std::vector<SizeFigures> sizes;
    for (const int count : counts)
        sizes.push_back(benchScene(count));
    if (sizes.size() > 1) {
        const SizeFigures& base = sizes.front();
        std::printf("against %d entities (the same 50 dragged; goal: the per-touch figures grow by less than the "
                    "scene, select all and unload no faster than it):\n",
                    base.entities);
        for (const SizeFigures& f : sizes) {
            const double grow = double(f.entities) / base.entities;
            const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::printf("  %6d entities (x%.0f): point hit test x%.2f, band x%.2f, press x%.2f, first frame x%.2f "
                        "(%.1f ms), drag frame CPU x%.2f (%.2f ms), select all x%.2f, unload "
                        "x%.2f (%.0f ms)\n",
                        f.entities, grow, ratio(f.pointUs, base.pointUs), ratio(f.bandUs, base.bandUs),
                        ratio(f.pressMs, base.pressMs), ratio(f.firstMs, base.firstMs), f.firstMs,
                        ratio(f.frameCpuMs, base.frameCpuMs), f.frameCpuMs, ratio(f.selectAllMs, base.selectAllMs),
                        ratio(f.unloadMs, base.unloadMs), f.unloadMs);
        }
        // Judged: the two figures that touch every item, each larger size against the first.
        std::vector<double> selectGrowth;
        std::vector<double> unloadGrowth;
        for (size_t i = 1; i < sizes.size(); ++i) {
            const double grow = double(sizes[i].entities) / base.entities;
            if (base.selectAllMs > 0)
                selectGrowth.push_back(sizes[i].selectAllMs / base.selectAllMs / grow);
            if (base.unloadMs > 0)
                unloadGrowth.push_back(sizes[i].unloadMs / base.unloadMs / grow);
        }
        BenchVerdict::report(BenchGoals::growthWithScene("select all"), selectGrowth, "  ");
        BenchVerdict::report(BenchGoals::growthWithScene("the unload"), unloadGrowth, "  ");
    }
    return 0;
}
