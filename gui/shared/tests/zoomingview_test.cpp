// The zooming view (steps, bounds, centring, wheel, grid) and its mini-map (size, outline,
// linking, clicks), offscreen.
#include "gui/shared/widgets/zoomingview/zoomingview.h"
#include "gui/shared/widgets/zoomingview/zoompreview.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// Exposes the protected parts the tests drive.
class ProbeView : public ZoomingView
{
public:
    using ZoomingView::drawBackground;
    using ZoomingView::ZoomingView;
};

// Makes outline updates observable: the override compares the outline rectangle around the base
// call, so repaints counts changes of the outline and not calls. A repaint that leaves the
// rectangle as it was adds nothing, which is why the tests zoom before they repaint.
class ProbePreview : public ZoomPreviewView
{
public:
    using ZoomPreviewView::ZoomPreviewView;
    int repaints = 0;

protected:
    void _outlineLinkedArea() override
    {
        // Must be read before the base call, which is what may replace the rectangle.
        const QRectF before = outlineRect();
        ZoomPreviewView::_outlineLinkedArea();
        if (outlineRect() != before)
            ++repaints;
    }
};

// Flattens a spy's recordings into the first argument of each emission, in order, so a whole run
// of zoom values can be compared with one list.
QList<int> values(const QSignalSpy& spy)
{
    QList<int> result;
    for (const auto& args : spy)
        result << args.at(0).toInt();
    return result;
}

struct StepCase
{
    const char* name;
    int start;
    bool in;
    int steps;
    // The full expected sequence of signals. It is shorter than steps when later steps are
    // refused, since a refused step must emit nothing.
    QList<int> emitted;
};

class ZoomSteps : public ::testing::TestWithParam<StepCase>
{};

// A step is refused when the current value is already at or past the bound, not when the result
// would pass it. From 190 the first step gives 215 and the second is refused; from 30 the first
// gives 5 and the second is refused.
TEST_P(ZoomSteps, StepsStopAtTheBoundsTestedBeforeTheStep)
{
    const StepCase& c = GetParam();
    QGraphicsScene scene(0, 0, 500, 500);
    ZoomingView view(&scene);
    view.setZoomValue(c.start);
    // Attached after the start value is set, so that setting it does not show up among the
    // recorded steps.
    QSignalSpy spy(&view, &ZoomingView::zoomValueChanged);
    for (int i = 0; i < c.steps; ++i) {
        if (c.in)
            view.zoomIn();
        else
            view.zoomOut();
    }
    EXPECT_EQ(values(spy), c.emitted);
    // The transform has to agree with the integer percentage after the last step, refused or not.
    // The tolerance allows for rounding in the scale.
    EXPECT_NEAR(view.transform().m11(), view.currentZoomFactor() / 100.0, 1e-12);
}

// Steps are 25 wide. InFrom100 asks for five steps but reaches 200 after four, and OutFrom100 asks
// for four but reaches 25 after three, so the last request in both is the refused one.
INSTANTIATE_TEST_SUITE_P(Table, ZoomSteps,
                         ::testing::Values(StepCase{"InFrom100", 100, true, 5, {125, 150, 175, 200}},
                                           StepCase{"OutFrom100", 100, false, 4, {75, 50, 25}},
                                           StepCase{"InFrom190PassesTheBoundOnce", 190, true, 2, {215}},
                                           StepCase{"OutFrom30PassesTheBoundOnce", 30, false, 2, {5}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows run in order on one view, so each starts from the last accepted value. 100 is refused
// because it is already the current value, 24 and 201 because they lie just outside the range,
// while 25 and 200 are the ends and are accepted.
TEST(ZoomingView, SetZoomValueAcceptsOnlyChangesWithinInclusiveBounds)
{
    struct Row
    {
        int value;
        bool accepted;
    };
    const Row rows[] = {{100, false}, {24, false}, {201, false}, {25, true}, {200, true}, {150, true}, {75, true}};
    QGraphicsScene scene(0, 0, 500, 500);
    ZoomingView view(&scene);
    for (const Row& row : rows) {
        // A new spy for each row makes the count cover that row's call alone.
        QSignalSpy spy(&view, &ZoomingView::zoomValueChanged);
        const int before = view.currentZoomFactor();
        view.setZoomValue(row.value);
        EXPECT_EQ(spy.count(), row.accepted ? 1 : 0) << row.value;
        EXPECT_EQ(view.currentZoomFactor(), row.accepted ? row.value : before) << row.value;
    }
    // 150 then 75: the scale is the value, not an accumulated error.
    EXPECT_DOUBLE_EQ(view.transform().m11(), 0.75);
    EXPECT_DOUBLE_EQ(view.transform().m22(), 0.75);
}

// The sign of the angle delta picks the direction and its size is ignored. The view carries over
// between rows: 0 counts as a step out (100 to 75), 15 and 120 each step in (100, then 125), and
// -480 is still a single step out (100).
TEST(ZoomingView, EveryWheelEventIsOneStepWhateverItsSize)
{
    QGraphicsScene scene(0, 0, 500, 500);
    ZoomingView view(&scene);
    view.resize(300, 300);
    const struct
    {
        int delta;
        int expected;
    } rows[] = {{0, 75}, {15, 100}, {120, 125}, {-480, 100}};
    for (const auto& row : rows) {
        QWheelEvent wheel(QPointF(150, 150), view.mapToGlobal(QPoint(150, 150)), QPoint(), QPoint(0, row.delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.viewport(), &wheel);
        EXPECT_EQ(view.currentZoomFactor(), row.expected) << row.delta;
    }
}

// A null point, (0, 0), is treated as no point given, so the centre stays. (0, 1) is the nearest
// thing to it that is not null, and it does move the centre when the anchor is AnchorUnderMouse.
TEST(ZoomingView, ZoomAroundAPointRecentresOnlyUnderTheMouseAnchorAndNotAtTheOrigin)
{
    QGraphicsScene scene(0, 0, 2000, 2000);
    ZoomingView view(&scene);
    view.resize(400, 400);
    view.setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    view.setCenter(QPointF(1000, 1000));
    view.zoomIn(QPointF(0, 0));
    EXPECT_EQ(view.currentCenter(), QPointF(1000, 1000));
    view.zoomIn(QPointF(0, 1));
    EXPECT_NE(view.currentCenter(), QPointF(1000, 1000));

    // Same point, but without setting the mouse anchor: the centre must not move.
    ZoomingView plain(&scene);
    plain.resize(400, 400);
    plain.setCenter(QPointF(1000, 1000));
    plain.zoomIn(QPointF(0, 1));
    EXPECT_EQ(plain.currentCenter(), QPointF(1000, 1000));
}

TEST(ZoomingView, CentringKeepsTheVisibleAreaInsideTheScene)
{
    QGraphicsScene scene(0, 0, 500, 500);
    ZoomingView big(&scene);
    // Without scroll bars and frame the viewport fills the widget, so the visible area follows
    // directly from the size passed to resize.
    big.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    big.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    big.setFrameStyle(0);
    big.resize(700, 700);
    // The whole scene is visible: the band of allowed centres is 150 to 350.
    big.setCenter(QPointF(200, 200));
    EXPECT_EQ(big.currentCenter(), QPointF(200, 200));
    // Half of the 700 pixel view is 350, so the band runs from 500 - 350 = 150 to 350. A centre
    // outside it goes to the middle of the scene, 250, and not to the nearer edge of the band.
    big.setCenter(QPointF(400, 400));
    EXPECT_EQ(big.currentCenter(), QPointF(250, 250));

    QGraphicsScene wide(0, 0, 2000, 2000);
    ZoomingView small(&wide);
    small.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    small.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    small.setFrameStyle(0);
    small.resize(400, 400);
    small.setCenter(QPointF(5000, 1000));
    const QRectF visible = small.mapToScene(small.rect()).boundingRect();
    // Here the scene is larger than the view, so x stops where the right edge of the visible area
    // meets the scene's edge, at about 1800. The width is measured from the view instead of being
    // taken as 400.
    EXPECT_DOUBLE_EQ(small.currentCenter().x(), 2000 - visible.width() / 2);
    EXPECT_DOUBLE_EQ(small.currentCenter().y(), 1000);
}

TEST(ZoomingView, RightDragOnEmptySpacePansAndOnAnItemDoesNot)
{
    QGraphicsScene scene(0, 0, 3000, 3000);
    auto* item = scene.addRect(1000, 1000, 100, 100);
    ZoomingView view(&scene);
    view.resize(400, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setCenter(QPointF(1050, 1050));
    const auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(view.viewport(), Qt::RightButton, Qt::NoModifier, from);
        // Built by hand so that the event states the right button as held, with NoButton as the
        // button that changed, as Qt does for moves.
        QMouseEvent move(QEvent::MouseMove, to, view.viewport()->mapToGlobal(to), Qt::NoButton, Qt::RightButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &move);
        QTest::mouseRelease(view.viewport(), Qt::RightButton, Qt::NoModifier, to);
    };
    const QPoint onItem = view.mapFromScene(item->rect().center());
    drag(onItem, onItem + QPoint(60, 40));
    EXPECT_EQ(view.currentCenter(), QPointF(1050, 1050));

    const QPoint empty = view.mapFromScene(QPointF(900, 900));
    drag(empty, empty + QPoint(60, 40));
    // At 100 % one pixel is one scene unit. Dragging by (60, 40) moves the centre the opposite
    // way: 1050 - 60 = 990 and 1050 - 40 = 1010.
    EXPECT_EQ(view.currentCenter(), QPointF(990, 1010)) << "the scene follows the cursor";
}

// Dots sit at multiples of 128. In a 500 unit scene that leaves 128, 256 and 384 on both axes,
// nine dots in all; 0 lies on the border and gets none, and 64 falls between dots.
TEST(ZoomingView, GridDotsLieStrictlyInsideTheScene)
{
    QGraphicsScene scene(0, 0, 500, 500);
    ProbeView view(&scene);
    view.toggleGrid(true);
    QImage image(500, 500, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black));
    view.drawBackground(&painter, QRectF(0, 0, 500, 500));
    painter.end();
    int dots = 0;
    for (int x : {128, 256, 384})
        for (int y : {128, 256, 384})
            dots += image.pixelColor(x, y) == QColor(Qt::black);
    EXPECT_EQ(dots, 9);
    EXPECT_EQ(image.pixelColor(64, 64), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white)) << "no outline unless asked for";
}

// The longer side becomes 125 and the other keeps the ratio, rounded to whole pixels: 500 * 125 /
// 1000 = 62.5 gives 63.
TEST(ZoomPreview, ScaledToFitA125PixelBox)
{
    const struct
    {
        QSizeF scene;
        QSize preview;
    } rows[] = {{{1000, 500}, {125, 63}}, {{500, 1000}, {63, 125}}, {{125, 125}, {125, 125}}};
    for (const auto& row : rows) {
        QGraphicsScene scene(0, 0, row.scene.width(), row.scene.height());
        ZoomingView view(&scene);
        ZoomPreviewView preview;
        preview.setLinkedView(&view);
        EXPECT_EQ(preview.size(), row.preview) << row.scene.width() << "x" << row.scene.height();
    }
}

TEST(ZoomPreview, OutlineIsTheLinkedViewsVisibleAreaClampedToTheScene)
{
    QGraphicsScene scene(0, 0, 1000, 500);
    ZoomingView view(&scene);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameStyle(0);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ZoomPreviewView preview;
    preview.setLinkedView(&view);

    // At 50 % the view shows 800 x 600 scene units: wider than the scene's height.
    view.setZoomValue(50);
    QSignalSpy painted(&view, &ZoomingView::viewPainted);
    // repaint paints at once, unlike update, so the signal and the new outline can be checked on
    // the next lines.
    view.viewport()->repaint();
    ASSERT_GE(painted.count(), 1);
    const QRectF shown = view.mapToScene(view.viewport()->geometry()).boundingRect();
    // Makes sure the view really reaches above the scene; otherwise the intersection below would
    // not exercise the clamping.
    ASSERT_LT(shown.top(), 0);
    EXPECT_EQ(preview.outlineRect(), shown.intersected(QRectF(0, 0, 1000, 500)));
    EXPECT_EQ(preview.outlineRect().height(), 500);

    // More than the whole scene: the scene itself.
    view.setZoomValue(25);
    view.viewport()->repaint();
    EXPECT_EQ(preview.outlineRect(), QRectF(0, 0, 1000, 500));
}

TEST(ZoomPreview, RelinkingMovesTheConnectionsAndTheSameViewTwiceChangesNothing)
{
    QGraphicsScene sceneA(0, 0, 1000, 500);
    QGraphicsScene sceneB(0, 0, 500, 1000);
    ZoomingView a(&sceneA);
    ZoomingView b(&sceneB);
    ProbePreview preview;
    preview.setLinkedView(&a);
    preview.setLinkedView(&a);
    EXPECT_EQ(preview.scene(), &sceneA);
    EXPECT_EQ(preview.size(), QSize(125, 63));

    preview.setLinkedView(&b);
    EXPECT_EQ(preview.scene(), &sceneB);
    // A preview still connected to this scene would become square, 125 x 125, instead of keeping
    // the size it took from sceneB.
    sceneA.setSceneRect(0, 0, 250, 250);
    EXPECT_EQ(preview.size(), QSize(63, 125)) << "the old scene still reaches the preview";

    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    // The zoom changes the visible area, without which the repaint would leave the outline, and so
    // the counter, unchanged.
    b.zoomIn();
    b.viewport()->repaint();
    EXPECT_GT(preview.repaints, 0) << "the linked view's repaints reach the preview";

    preview.setLinkedView(nullptr);
    EXPECT_EQ(preview.scene(), nullptr);
    sceneB.setSceneRect(0, 0, 1000, 1000);
    // Read after unlinking, so that outline changes made by the unlinking itself are not counted
    // against the zoom and repaint that follow.
    const int before = preview.repaints;
    b.zoomIn();
    b.viewport()->repaint();
    EXPECT_EQ(preview.repaints, before);
}

TEST(ZoomPreview, LeftClicksAndLeftDragsCentreTheLinkedView)
{
    QGraphicsScene scene(0, 0, 1000, 500);
    ZoomingView view(&scene);
    view.resize(200, 200);
    ZoomPreviewView preview;
    preview.setLinkedView(&view);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    // The preview is about an eighth of the scene's size, so a whole pixel rarely maps back to
    // exactly (600, 300). The checks therefore compare with mapToScene of the same pixel.
    const QPoint at600 = preview.mapFromScene(QPointF(600, 300));

    // The right click comes first: after the left click the view would already be centred there
    // and an ignored click could not be told from an obeyed one.
    QTest::mouseClick(preview.viewport(), Qt::RightButton, Qt::NoModifier, at600);
    EXPECT_NE(view.currentCenter(), preview.mapToScene(at600));

    QTest::mouseClick(preview.viewport(), Qt::LeftButton, Qt::NoModifier, at600);
    EXPECT_EQ(view.currentCenter(), preview.mapToScene(at600));

    // A move with left and right held together moves nothing.
    const QPointF before = view.currentCenter();
    const QPoint at200 = preview.mapFromScene(QPointF(200, 250));
    QMouseEvent move(QEvent::MouseMove, at200, preview.viewport()->mapToGlobal(at200), Qt::NoButton,
                     Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(preview.viewport(), &move);
    EXPECT_EQ(view.currentCenter(), before);
    // Same position with the left button alone, which shows that the held buttons, not the point,
    // made the previous move have no effect.
    QMouseEvent drag(QEvent::MouseMove, at200, preview.viewport()->mapToGlobal(at200), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(preview.viewport(), &drag);
    EXPECT_EQ(view.currentCenter(), preview.mapToScene(at200));
}

} // namespace
