// Dragging entities in the topology view: the wires that stay put come from the view's
// cached background while the drag lasts. Every frame must still look like a full paint of
// the same scene in a second view that drags nothing, whatever changes meanwhile, and the
// picture after the release must be the normal one. Offscreen.
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/typedentitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/tests/genericentitytest.h"
#include "testsupport/waitfor.h"

#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace Qsv;

namespace {

// Pixels that differ between two pictures of one size, and where.
struct PictureDiff
{
    int pixels = 0;
    QRect where;
};

PictureDiff compare(const QImage& a, const QImage& b)
{
    PictureDiff diff;
    if (a.size() != b.size()) {
        diff.pixels = -1;
        return diff;
    }
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            if (l[x] != r[x]) {
                ++diff.pixels;
                diff.where |= QRect(x, y, 1, 1);
            }
        }
    }
    return diff;
}

std::string describe(const PictureDiff& diff)
{
    const QRect& r = diff.where;
    return std::to_string(diff.pixels) + " pixels differ in " + std::to_string(r.width()) + "x"
        + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// A 5 x 4 grid of entities with wires to their right and lower neighbours (no wire crosses
// another), shown in a view that drags and in a reference view of the same scene.
class DragScene
{
public:
    static constexpr int columns = 5;
    static constexpr int rows = 4;
    static constexpr int spacing = 220;

    DragScene()
    {
        view.setSceneRect(0, 0, 1400, 1100, false);
        scene = view.topologyScene();
        for (int i = 0; i < columns * rows; ++i) {
            auto* entity = new QsmClient::DomainEntity(&owner);
            // The view tells dragged entities apart by id.
            QsmClient::GenericEntityTest::preload(*entity, i + 1);
            auto* item = new DomainEntityGraphics(entity, scene, nullptr);
            item->initGraphics();
            item->setPos(100 + (i % columns) * spacing, 100 + (i / columns) * spacing);
            entities.push_back(item);
        }
        for (int i = 0; i < columns * rows; ++i) {
            if (i % columns + 1 < columns)
                join(i, i + 1);
            if (i + columns < columns * rows)
                join(i, i + columns);
        }
        for (EntityGraphics* item : entities)
            item->updateWires();
        for (TopologyView* each : {&view, &reference}) {
            each->resize(760, 560);
            each->show();
        }
        reference.setScene(scene);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&reference));
        view.centerOn(entity(7));
        follow();
    }

    // One more entity at `at`; its index.
    int addEntity(QPointF at)
    {
        auto* entity = new QsmClient::DomainEntity(&owner);
        QsmClient::GenericEntityTest::preload(*entity, qint64(entities.size()) + 1);
        auto* item = new DomainEntityGraphics(entity, scene, nullptr);
        item->initGraphics();
        item->setPos(at);
        entities.push_back(item);
        return int(entities.size()) - 1;
    }
    WireGraphics* join(int a, int b)
    {
        auto* wire = new QsmClient::WireEntity(nullptr);
        wire->setParent(&owner);
        QsmClient::GenericEntityTest::preload(*wire, 1000 + qint64(wires.size()));
        auto* item = new WireGraphics(wire, entities[size_t(a)]->pos() + QPointF(1, 1),
                                      entities[size_t(b)]->pos() + QPointF(1, 1), scene, nullptr);
        item->initGraphics();
        item->setFromEntityGraphics(entities[size_t(a)], 0);
        item->setToEntityGraphics(entities[size_t(b)], 1);
        wires.push_back(item);
        return item;
    }
    EntityGraphics* entity(int i) const { return entities[size_t(i)]; }
    WireGraphics* wireBetween(int a, int b) const
    {
        for (WireGraphics* wire : wires)
            if (wire->from() == entity(a) && wire->to() == entity(b))
                return wire;
        return nullptr;
    }
    // The reference shows what the dragging view shows: same zoom, size and scroll.
    void follow()
    {
        reference.resize(view.size());
        reference.setTransform(view.transform());
        reference.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value());
        reference.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
    }
    QPoint centreOf(const EntityGraphics* item) const { return view.mapFromScene(item->sceneBoundingRect().center()); }
    void press(QPoint at)
    {
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        grabPoint = at;
    }
    void moveTo(QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &move);
        QCoreApplication::processEvents();
    }
    void release(QPoint at) { QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at); }
    // Both views as they paint now.
    PictureDiff difference()
    {
        QCoreApplication::processEvents();
        follow();
        shown = view.viewport()->grab().toImage();
        return compare(shown, reference.viewport()->grab().toImage());
    }

    QObject owner;
    TopologyView view;
    TopologyView reference;
    TopologyScene* scene = nullptr;
    std::vector<EntityGraphics*> entities;
    std::vector<WireGraphics*> wires;
    QPoint grabPoint;
    QImage shown;
    WireGraphics* picked = nullptr;
};

TEST(TopologyViewDrag, FramesMatchAFullPaintAsTheViewChanges)
{
    const struct
    {
        const char* change;
        std::function<void(DragScene&)> apply;
    } rows[] = {
        {"none", [](DragScene&) {}},
        {"scrolled",
         [](DragScene& s) { s.view.horizontalScrollBar()->setValue(s.view.horizontalScrollBar()->value() + 37); }},
        {"scrolled back",
         [](DragScene& s) { s.view.verticalScrollBar()->setValue(s.view.verticalScrollBar()->value() - 23); }},
        {"zoomed out", [](DragScene& s) { s.view.setZoomValue(75); }},
        {"zoomed in", [](DragScene& s) { s.view.setZoomValue(150); }},
        {"resized", [](DragScene& s) { s.view.resize(640, 600); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        DragScene s;
        // Two selected entities move together; the centre one is grabbed.
        s.entity(7)->setSelected(true);
        s.entity(13)->setSelected(true);
        const PictureDiff atRest = s.difference();
        EXPECT_EQ(atRest.pixels, 0) << describe(atRest);
        const QPoint from = s.centreOf(s.entity(7));
        s.press(from);
        s.moveTo(from + QPoint(20, 10));
        // Eight wires meet the two moving entities; the other 23 stay put.
        EXPECT_EQ(s.view.stillWireCount(), int(s.wires.size()) - 8);
        const PictureDiff moved = s.difference();
        EXPECT_EQ(moved.pixels, 0) << describe(moved);
        row.apply(s);
        s.moveTo(from + QPoint(30, 20));
        const PictureDiff changed = s.difference();
        EXPECT_EQ(changed.pixels, 0) << describe(changed);
        EXPECT_GT(s.view.stillWireCount(), 0) << "the drag picture is still in use";
        if (row.change == std::string("scrolled"))
            Qsv::Test::saveScreenshot(&s.view, QStringLiteral("topology-drag-frame"));
        s.release(from + QPoint(30, 20));
    }
}

// The wires that stay go into the background in the pause after the press, so the first
// move paints no more than the next ones; a click without a move leaves nothing held.
TEST(TopologyViewDrag, TheBackgroundIsPreparedBetweenThePressAndTheFirstMove)
{
    DragScene s;
    s.entity(7)->setSelected(true);
    s.entity(13)->setSelected(true);
    const QPoint from = s.centreOf(s.entity(7));
    s.press(from);
    ASSERT_TRUE(TestSupport::waitFor([&] { return s.view.stillWireCount() == int(s.wires.size()) - 8; }, 10000))
        << "the still wires were not held after the press: " << s.view.stillWireCount();
    const PictureDiff pressed = s.difference();
    EXPECT_EQ(pressed.pixels, 0) << describe(pressed);
    s.moveTo(from + QPoint(20, 10));
    const PictureDiff moved = s.difference();
    EXPECT_EQ(moved.pixels, 0) << describe(moved);
    s.release(from + QPoint(20, 10));
    EXPECT_EQ(s.view.stillWireCount(), 0);

    const QPoint at = s.centreOf(s.entity(13));
    s.press(at);
    ASSERT_TRUE(TestSupport::waitFor([&] { return s.view.stillWireCount() > 0; }, 10000))
        << "the still wires were not held after the second press";
    s.release(at);
    EXPECT_EQ(s.view.stillWireCount(), 0);
    const PictureDiff clicked = s.difference();
    EXPECT_EQ(clicked.pixels, 0) << describe(clicked);
}

// A press on an entity that was not selected repaints for the new selection. The wires
// that stay are held before that repaint, so the press repaints once, with the background
// the drag needs, and the picture is still the normal one.
TEST(TopologyViewDrag, ThePressRepaintsOnceWithTheWiresHeld)
{
    DragScene s;
    const PictureDiff atRest = s.difference();
    ASSERT_EQ(atRest.pixels, 0) << describe(atRest);
    int paints = 0;
    int heldPaints = 0;
    QObject::connect(&s.view, &ZoomingView::viewPainted, [&] {
        ++paints;
        heldPaints += s.view.stillWireCount() > 0;
    });
    s.press(s.centreOf(s.entity(7)));
    ASSERT_TRUE(s.entity(7)->isSelected());
    ASSERT_TRUE(TestSupport::waitFor([&] { return heldPaints > 0; }, 10000))
        << "no repaint with the still wires held after the press; " << paints << " repaints";
    EXPECT_EQ(paints, 1) << "the press repainted before the wires were held";
    EXPECT_EQ(s.view.stillWireCount(), int(s.wires.size()) - 4);
    const PictureDiff pressed = s.difference();
    EXPECT_EQ(pressed.pixels, 0) << describe(pressed);
    s.release(s.grabPoint);
}

// A Ctrl press adds the pressed entity to the selection that moves: its wires and those of
// the selection are drawn live, the rest comes from the background.
TEST(TopologyViewDrag, CtrlDragsPaintLikeAFullPaintToo)
{
    DragScene s;
    s.entity(7)->setSelected(true);
    const QPoint from = s.centreOf(s.entity(13));
    QTest::mousePress(s.view.viewport(), Qt::LeftButton, Qt::ControlModifier, from);
    QMouseEvent move(QEvent::MouseMove, from + QPoint(20, 10), s.view.viewport()->mapToGlobal(from + QPoint(20, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(s.view.viewport(), &move);
    EXPECT_EQ(s.view.stillWireCount(), int(s.wires.size()) - 8);
    const PictureDiff moved = s.difference();
    EXPECT_EQ(moved.pixels, 0) << describe(moved);
    QTest::mouseRelease(s.view.viewport(), Qt::LeftButton, Qt::ControlModifier, from + QPoint(20, 10));
    EXPECT_EQ(s.view.stillWireCount(), 0);
    const PictureDiff released = s.difference();
    EXPECT_EQ(released.pixels, 0) << describe(released);
}

// A change of anything that does not move shows in the very next frame. Entities 2, 3, 6,
// 8, 11 and 12 lie around the dragged 7, all in sight. No change makes a moving wire cross
// a still one, where the moving one would be drawn on top.
TEST(TopologyViewDrag, ChangesOfStillItemsShowAtOnce)
{
    using Step = std::function<void(DragScene&)>;
    const struct
    {
        const char* change;
        Step prepare;
        Step apply;
    } rows[] = {
        {"an entity's status bar", nullptr, [](DragScene& s) { s.entity(2)->showUsbIcon(true); }},
        {"an entity's status icon hidden", nullptr, [](DragScene& s) { s.entity(12)->setStatusIconVisibility(false); }},
        {"an entity highlighted", nullptr,
         [](DragScene& s) {
             s.entity(8)->setIsHighlighted(EntityGraphics::PlugAvailable);
             s.entity(8)->update();
         }},
        {"an entity selected", nullptr, [](DragScene& s) { s.entity(8)->setSelected(true); }},
        {"a wire selected", nullptr, [](DragScene& s) { s.wireBetween(2, 3)->setSelected(true); }},
        {"a wire's colour", nullptr,
         [](DragScene& s) {
             s.wireBetween(2, 3)->setColor(QStringLiteral("#d02020"));
             s.wireBetween(2, 3)->update();
         }},
        {"a wire's colour, first painted in a corner only", nullptr,
         [](DragScene& s) {
             s.wireBetween(2, 3)->setColor(QStringLiteral("#d02020"));
             s.view.viewport()->update(QRect(0, 0, 40, 40));
             QCoreApplication::processEvents();
         }},
        {"a wire end unplugged", nullptr, [](DragScene& s) { s.wireBetween(2, 3)->unplugEntityGraphics(s.entity(2)); }},
        {"a free end's marker grown",
         [](DragScene& s) {
             s.picked = s.wireBetween(6, 11);
             s.picked->unplugEntityGraphics(s.entity(11));
         },
         [](DragScene& s) { s.picked->setNearToEntity(true); }},
        {"entities moved by a push, their wire out of sight", nullptr,
         [](DragScene& s) {
             s.entity(3)->setPos(1200, 20);
             s.entity(4)->setPos(1300, 20);
         }},
        {"a wire removed", nullptr, [](DragScene& s) { delete s.wireBetween(11, 12)->wire(); }},
        {"a wire added", nullptr, [](DragScene& s) { s.join(6, 12); }},
        {"an entity removed", nullptr, [](DragScene& s) { delete s.entity(11)->entity(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        DragScene s;
        if (row.prepare)
            row.prepare(s);
        const QPoint from = s.centreOf(s.entity(7));
        s.press(from);
        s.moveTo(from + QPoint(20, 0));
        ASSERT_GT(s.view.stillWireCount(), 0);
        const PictureDiff moved = s.difference();
        ASSERT_EQ(moved.pixels, 0) << describe(moved);
        const QImage before = s.shown;
        row.apply(s);
        s.moveTo(from + QPoint(20, 10));
        const PictureDiff frame = s.difference();
        EXPECT_EQ(frame.pixels, 0) << describe(frame);
        s.moveTo(from + QPoint(20, 0));
        const PictureDiff back = s.difference();
        EXPECT_EQ(back.pixels, 0) << describe(back);
        EXPECT_GT(compare(before, s.shown).pixels, 0) << "the change is visible";
        s.release(from + QPoint(20, 0));
    }
}

// With hundreds of wires held, the frame looks at those in sight and at a slice of the
// others: a change in sight shows in the next frame, one that brings a held wire from out
// of sight into it within a few frames.
TEST(TopologyViewDrag, ManyHeldWiresStillShowTheirChanges)
{
    DragScene s;
    const int a = s.addEntity(QPointF(1250, 950));
    const int b = s.addEntity(QPointF(1300, 1000));
    for (int i = 0; i < 600; ++i)
        s.join(a, b);
    s.entity(a)->updateWires();
    const QPoint from = s.centreOf(s.entity(7));
    s.press(from);
    s.moveTo(from + QPoint(20, 0));
    ASSERT_GT(s.view.stillWireCount(), 600);
    ASSERT_EQ(s.difference().pixels, 0);

    s.wireBetween(2, 3)->setColor(QStringLiteral("#d02020"));
    s.wireBetween(2, 3)->update();
    s.moveTo(from + QPoint(20, 10));
    const PictureDiff inSight = s.difference();
    EXPECT_EQ(inSight.pixels, 0) << describe(inSight);

    // Entity b comes into sight by a push: its 600 wires now cross the view.
    s.entity(b)->setPos(s.entity(12)->pos() + QPointF(110, 110));
    PictureDiff intoSight;
    for (int frame = 0; frame < 4; ++frame) {
        s.moveTo(from + QPoint(20, frame % 2 ? 0 : 10));
        intoSight = s.difference();
    }
    EXPECT_EQ(intoSight.pixels, 0) << describe(intoSight);
    s.release(from + QPoint(20, 0));
}

// The release hands every wire back to the items' own paint: the picture is the one a
// view that never dragged shows, and so are the frames of a plain move afterwards.
TEST(TopologyViewDrag, AfterTheReleaseThePictureIsTheNormalOne)
{
    DragScene s;
    const QPoint from = s.centreOf(s.entity(7));
    s.press(from);
    for (int step = 1; step <= 5; ++step)
        s.moveTo(from + QPoint(10 * step, 5 * step));
    ASSERT_GT(s.view.stillWireCount(), 0);
    s.release(from + QPoint(50, 25));
    EXPECT_EQ(s.view.stillWireCount(), 0);
    const PictureDiff released = s.difference();
    EXPECT_EQ(released.pixels, 0) << describe(released);

    // Moved by a push now, not by the mouse: the normal path paints it.
    s.entity(7)->setPos(s.entity(7)->pos() + QPointF(0, 40));
    s.wires[0]->setSelected(true);
    const PictureDiff pushed = s.difference();
    EXPECT_EQ(pushed.pixels, 0) << describe(pushed);
    EXPECT_EQ(s.view.stillWireCount(), 0);

    // A plain click (no move) holds nothing either.
    s.press(s.centreOf(s.entity(12)));
    EXPECT_EQ(s.view.stillWireCount(), 0);
    s.release(s.grabPoint);
}

} // namespace
