// Wire geometry: routes by bend count and orientation, the hit area, the side each end
// lands on, the diode mark, attachment points along a side, side ordering and the solid
// stroke.
#include "gui/shared/graphicsitems/wiregeometry.h"
#include "gui/shared/tests/support/picturegap.h"

#include <QImage>
#include <QMap>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Qsv;
using namespace Qsv::WireGeometry;

namespace {

// `angles` is the number of bends asked for. `middle` carries the wire's orientation and the
// coordinate of its middle leg; of the rows here, only those with two bends depend on that
// coordinate.
struct RouteCase
{
    const char* name;
    QPointF from, to;
    int angles;
    Middle middle;
    QList<QPointF> points;
};

class Route : public ::testing::TestWithParam<RouteCase>
{};

TEST_P(Route, BendsWhereTheOrientationSays)
{
    const RouteCase& c = GetParam();
    // The lists must match in length and order, so a missing, extra or swapped corner fails as
    // well as a misplaced one.
    EXPECT_EQ(route(c.from, c.to, c.angles, c.middle), c.points);
}

// The middle's number is an x for a horizontal wire and a y for a vertical one: {true, 60} from
// (10, 10) to (110, 50) crosses over at x 60, {false, 30} at y 30. With one bend only the flag
// counts: from (10, 10) to (20, 110), true puts the corner at (20, 10) and false at (10, 110). A
// count of 5 gives just the two ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, Route,
    ::testing::Values(
        RouteCase{"straight", {10, 10}, {20, 110}, 0, {}, {{10, 10}, {20, 110}}},
        RouteCase{"unknown_count_is_straight", {10, 10}, {20, 110}, 5, {true, 15}, {{10, 10}, {20, 110}}},
        RouteCase{"one_bend_vertical", {10, 10}, {20, 110}, 1, {false, 60}, {{10, 10}, {10, 110}, {20, 110}}},
        RouteCase{"one_bend_horizontal", {10, 10}, {20, 110}, 1, {true, 15}, {{10, 10}, {20, 10}, {20, 110}}},
        RouteCase{"one_bend_crossed", {20, 10}, {10, 110}, 1, {false, 60}, {{20, 10}, {20, 110}, {10, 110}}},
        RouteCase{"two_bends_horizontal", {10, 10}, {110, 50}, 2, {true, 60}, {{10, 10}, {60, 10}, {60, 50}, {110, 50}}},
        RouteCase{"two_bends_vertical", {10, 10}, {110, 50}, 2, {false, 30}, {{10, 10}, {10, 30}, {110, 30}, {110, 50}}},
        // A mostly horizontal wire centred on x 0 still runs its middle vertically.
        RouteCase{"two_bends_horizontal_at_zero",
                  {-100, 10},
                  {100, 50},
                  2,
                  {true, 0},
                  {{-100, 10}, {0, 10}, {0, 50}, {100, 50}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireGeometry, OrientationFollowsTheLargerDistanceWithTiesHorizontal)
{
    const Middle tie = middleOf({0, 0}, {40, 40});
    EXPECT_TRUE(tie.horizontalWire);
    EXPECT_EQ(tie.middle, 20);
    // 10 across against 40 down makes the wire vertical, so the middle is taken on y: (0 + 40) / 2
    // = 20, where x would give 5.
    const Middle vertical = middleOf({0, 0}, {10, 40});
    EXPECT_FALSE(vertical.horizontalWire);
    EXPECT_EQ(vertical.middle, 20);
    // Halfway between -100 and 100 is 0, a real coordinate that must not be taken for a missing
    // one.
    const Middle atZero = middleOf({-100, 10}, {100, 50});
    EXPECT_TRUE(atZero.horizontalWire);
    EXPECT_EQ(atZero.middle, 0);
}

TEST(WireGeometry, HitAreaReachesTenAndAHalfFromTheAxis)
{
    // The axis lies at y 100, so the area runs from 89.5 to 110.5. The probes sit 0.1 to either
    // side of each edge, which pins the reach without relying on a point exactly on the boundary.
    const QPainterPath shape = hitShape({{0, 100}, {200, 100}});
    EXPECT_TRUE(shape.contains(QPointF(100, 100 + 10.4)));
    EXPECT_TRUE(shape.contains(QPointF(100, 100 - 10.4)));
    EXPECT_FALSE(shape.contains(QPointF(100, 100 + 10.6)));
    EXPECT_FALSE(shape.contains(QPointF(100, 100 - 10.6)));
    EXPECT_NEAR(shape.boundingRect().top(), 100 - 10.5, 1e-6);
    // A bend is covered on both legs.
    const QPainterPath bent = hitShape({{0, 0}, {0, 100}, {100, 100}});
    EXPECT_TRUE(bent.contains(QPointF(5, 50)));
    EXPECT_TRUE(bent.contains(QPointF(50, 95)));
    // This point is 50 from both legs but on the straight line between the wire's two ends, so an
    // area that closed the path back to its start would show up here.
    EXPECT_FALSE(bent.contains(QPointF(50, 50)));
}

struct SideCase
{
    const char* name;
    QPointF from, to;
    int angles;
    GraphicsItem::Direction fromSide, toSide;
};

class Sides : public ::testing::TestWithParam<SideCase>
{};

TEST_P(Sides, EachEndFacesTheOtherAlongItsLeavingAxis)
{
    const SideCase& c = GetParam();
    // The orientation comes from middleOf, so these rows also rest on its tie rule: 50 across and
    // 50 down counts as horizontal, which gives Right and Left rather than Bottom and Top.
    const bool horizontal = middleOf(c.from, c.to).horizontalWire;
    // The sixth argument picks the end: true asks for the side at `from`, false for the side at
    // `to`. The points keep the same order in both calls.
    EXPECT_EQ(side(c.from.x(), c.from.y(), c.to.x(), c.to.y(), horizontal, true, c.angles), c.fromSide);
    EXPECT_EQ(side(c.from.x(), c.from.y(), c.to.x(), c.to.y(), horizontal, false, c.angles), c.toSide);
}

// Without a bend, distinct points give opposite sides: from (0, 0) to (10, 100) the larger
// distance is downwards, so the wire leaves at Bottom and arrives at Top. Equal points have no
// direction and give Left for both ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sides,
    ::testing::Values(SideCase{"right_of", {0, 0}, {100, 10}, 0, GraphicsItem::Right, GraphicsItem::Left},
                      SideCase{"left_of", {100, 10}, {0, 0}, 0, GraphicsItem::Left, GraphicsItem::Right},
                      SideCase{"below", {0, 0}, {10, 100}, 0, GraphicsItem::Bottom, GraphicsItem::Top},
                      SideCase{"above", {10, 100}, {0, 0}, 0, GraphicsItem::Top, GraphicsItem::Bottom},
                      SideCase{"tie_is_horizontal", {0, 0}, {50, 50}, 0, GraphicsItem::Right, GraphicsItem::Left},
                      SideCase{"equal_points", {5, 5}, {5, 5}, 0, GraphicsItem::Left, GraphicsItem::Left},
                      // One bend: the upper end leaves vertically, the lower one horizontally.
                      SideCase{"one_bend_down_right", {0, 0}, {100, 30}, 1, GraphicsItem::Right, GraphicsItem::Top},
                      SideCase{"one_bend_up_right", {0, 30}, {100, 0}, 1, GraphicsItem::Top, GraphicsItem::Left},
                      SideCase{"one_bend_steep", {0, 0}, {30, 100}, 1, GraphicsItem::Bottom, GraphicsItem::Left}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireGeometry, DiodeTrianglePointsAlongItsAngle)
{
    // At angle 0 the base is the vertical line through the centre, 20 to each side, and the tip
    // lies 20 to the right. The fourth point repeats the first to close the outline.
    const QPolygonF right = diodeTriangle({100, 100}, 0);
    ASSERT_EQ(right.size(), 4);
    const QList<QPointF> expected{{100, 80}, {100, 120}, {120, 100}, {100, 80}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(right[i].x(), expected[i].x(), 1e-9);
        EXPECT_NEAR(right[i].y(), expected[i].y(), 1e-9);
    }
    // Index 2 is the tip. At 90 degrees it sits at y 80, which is up on the screen because y grows
    // downwards, so angles turn counter-clockwise.
    const QPolygonF up = diodeTriangle({100, 100}, 90);
    EXPECT_NEAR(up[2].x(), 100, 1e-9);
    EXPECT_NEAR(up[2].y(), 80, 1e-9);
    // A centre at the origin still gives a full triangle.
    const QPolygonF origin = diodeTriangle({0, 0}, 0);
    EXPECT_NEAR(origin.boundingRect().width(), 20, 1e-9);
    EXPECT_NEAR(origin.boundingRect().height(), 40, 1e-9);

    QImage image(60, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // With no outline the fill alone decides the pixels. The base is at x 20 and the tip at x 40
    // on row 30, so x 24 is inside and x 16 is behind the base.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(diodeTriangle({20, 30}, 0));
    painter.end();
    EXPECT_EQ(image.pixel(24, 30), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(16, 30), qRgb(255, 255, 255));
}

struct OriginCase
{
    const char* name;
    int mode, count;
    double centre, extent;
    QList<double> expected;
};

class Origins : public ::testing::TestWithParam<OriginCase>
{};

TEST_P(Origins, SpreadsWiresAlongTheSideByMode)
{
    const OriginCase& c = GetParam();
    EXPECT_EQ(origins(c.mode, c.count, c.centre, c.extent), c.expected);
}

// Automated divides the extent into count + 1 parts: 90 / 4 = 22.5 gives 22.5, 45 and 67.5. Fixed
// starts at 50 - 12 = 38 and steps by 7: 45, 52, 59. When no start fits, each wire gets -1, so the
// list still has one value per wire; no wires give an empty list.
INSTANTIATE_TEST_SUITE_P(Cases, Origins,
                         ::testing::Values(OriginCase{"centre", 0, 3, 50, 90, {50, 50, 50}},
                                           OriginCase{"unknown_mode", 5, 2, 50, 90, {50, 50}},
                                           OriginCase{"automated", 1, 3, 50, 90, {22.5, 45, 67.5}},
                                           OriginCase{"automated_one", 1, 1, 50, 90, {45}},
                                           OriginCase{"fixed", 2, 3, 50, 90, {45, 52, 59}},
                                           // 10 - 12 < 0: the factor drops to 7, start 10 - 10 = 0, step 6
                                           OriginCase{"fixed_near_origin", 2, 3, 10, 90, {6, 12, 18}},
                                           OriginCase{"fixed_never_fits", 2, 3, 0, 90, {-1, -1, -1}},
                                           OriginCase{"no_wire", 1, 0, 50, 90, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireGeometry, SortKeysOrderTheSideByWhereWiresGo)
{
    // The item's position splits the other ends into two groups. For Top, (50, 40) and (20, 10)
    // lie left of x 100 and come lowest first, then (400, 5) and (300, 20) on the right come
    // highest first: indexes 1, 2, 3, 0.
    const QPointF item(100, 100);
    const QSizeF scene(1000, 800);
    // QMap keeps its keys ascending, by the first number and then the second, so values() returns
    // the indexes in the order the keys give. Two wires with equal keys would replace one another
    // and shorten the list.
    auto order = [&](GraphicsItem::Direction side, const QList<QPointF>& others) {
        QMap<QPair<double, double>, int> sorted;
        for (int i = 0; i < others.size(); ++i)
            sorted.insert(sortKeys(side, item, others[i], scene), i);
        return sorted.values();
    };
    // Top: left of the item first (lowest first), then right of it (highest first).
    EXPECT_EQ(order(GraphicsItem::Top, {{300, 20}, {50, 40}, {20, 10}, {400, 5}}), QList<int>({1, 2, 3, 0}));
    // Right: above the item first (leftmost first), then below (rightmost first).
    EXPECT_EQ(order(GraphicsItem::Right, {{300, 300}, {200, 50}, {500, 400}, {400, 20}}), QList<int>({1, 3, 2, 0}));
    EXPECT_EQ(sortKeys(GraphicsItem::NoDirection, item, {5, 5}, scene), qMakePair(0.0, 0.0));
}

// "Plug an entity" cancelled: the end goes 10 beyond the box on its side of the centre,
// kept 10 inside the topology.
TEST(WireGeometry, ACancelledPlugPutsTheEndBesideTheBox)
{
    // The first box spans 100 to 164 with its centre at 132. An end at (140, 120) is right of and
    // above that, giving 164 + 10 = 174 and 100 - 10 = 90; an end on the centre counts as right
    // and below. In the last row 1004 + 10 = 1014 is held at 1000 - 10 = 990.
    const struct
    {
        const char* name;
        QRectF box;
        QPointF end;
        QSize topology;
        QPoint expected;
    } cases[] = {
        {"right of the centre, above it", {100, 100, 64, 64}, {140, 120}, {1000, 800}, {174, 90}},
        {"left of the centre, below it", {100, 100, 64, 64}, {110, 150}, {1000, 800}, {90, 174}},
        {"on the centre", {100, 100, 64, 64}, {132, 132}, {1000, 800}, {174, 174}},
        {"at the top left corner", {0, 0, 64, 64}, {10, 10}, {1000, 800}, {10, 10}},
        {"at the bottom right corner", {940, 740, 64, 64}, {1000, 800}, {1000, 800}, {990, 790}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cancelledPlugEnd(c.box, c.end, c.topology), c.expected) << c.name;
}

// "Wire plugging" cancelled: the end leaves the entity along the wire, whichever end it is.
TEST(WireGeometry, ACancelledWirePlugPullsTheEndBackAlongTheWire)
{
    // Port 1 is the wire's second point and port 0 its first. The end stops the entity's whole
    // size plus 5 from the centre, towards the other end: 200 - 40 - 5 = 155 across, and 100 + 60
    // + 5 = 165 down, where the height counts instead of the width.
    const struct
    {
        const char* name;
        QLineF wire;
        int port;
        QPointF centre;
        QSizeF bounds;
        QPoint expected;
    } cases[] = {
        {"to end, drawn rightwards", {0, 0, 200, 0}, 1, {200, 0}, {40, 40}, {155, 0}},
        {"from end, drawn leftwards", {200, 0, 0, 0}, 0, {200, 0}, {40, 40}, {155, 0}},
        {"to end, drawn upwards", {0, 300, 0, 100}, 1, {0, 100}, {30, 60}, {0, 165}},
        {"from end, drawn downwards", {0, 100, 0, 300}, 0, {0, 100}, {30, 60}, {0, 165}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cancelledWirePlugEnd(c.wire, c.port, c.centre, c.bounds), c.expected) << c.name;
}

// An unplugged end moves 10 beyond the half of its entity on the side that held it.
TEST(WireGeometry, AnUnpluggedEndMovesOffItsSide)
{
    // The width counts for Left and Right, 64 / 2 + 10 = 42, and the height for Top and Bottom, 48
    // / 2 + 10 = 34. With no side the end stays where it is.
    const QSizeF bounds(64, 48);
    EXPECT_EQ(unpluggedEndOffset(GraphicsItem::Right, bounds), QPoint(42, 0));
    EXPECT_EQ(unpluggedEndOffset(GraphicsItem::Left, bounds), QPoint(-42, 0));
    EXPECT_EQ(unpluggedEndOffset(GraphicsItem::Top, bounds), QPoint(0, -34));
    EXPECT_EQ(unpluggedEndOffset(GraphicsItem::Bottom, bounds), QPoint(0, 34));
    EXPECT_EQ(unpluggedEndOffset(GraphicsItem::NoDirection, bounds), QPoint());
}

struct StrokeCase
{
    const char* name;
    QPolygonF points;
    double width;
    double scale; // the view's zoom
    bool antialiased;
};

class SolidStroke : public ::testing::TestWithParam<StrokeCase>
{
protected:
    // Opaque, so the premultiplied image stores it unchanged. The comparison gets the same value
    // to tell painted pixels from the ground.
    static constexpr QRgb background = 0xffd0e0f0;

    // Each picture is made with the same canvas, hints, scale and pen, so two results differ only
    // by what `draw` does. The painter does not have the pen yet when `draw` is called, and `draw`
    // must leave it set.
    QImage paint(const StrokeCase& c, const std::function<void(QPainter&, const QPen&)>& draw) const
    {
        QImage image(420, 320, QImage::Format_ARGB32_Premultiplied);
        image.fill(background);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, c.antialiased);
        // The scale widens the pen too: width 5 at zoom 2 covers 10 pixels. The canvas leaves room
        // for that, as the point (190, 140) lands on (380, 280).
        painter.scale(c.scale, c.scale);
        painter.setBrush(Qt::NoBrush);
        const QPen pen(QBrush(QColor(QStringLiteral("#2060a0"))), c.width, Qt::SolidLine, Qt::RoundCap,
                       Qt::RoundJoin);
        draw(painter, pen);
        EXPECT_EQ(painter.pen(), pen) << "the pen is the painter's on return";
        EXPECT_EQ(painter.brush().style(), Qt::NoBrush) << "the brush is as it was";
        return image;
    }
};

// The solid stroke looks as Qt's own round-capped, round-joined polyline of the same pen:
// the same pixels but for a few at the seams, where a disc meets a segment's edge.
TEST_P(SolidStroke, LooksAsThePolylineStrokedByQt)
{
    const StrokeCase& c = GetParam();
    const QImage qt = paint(c, [&](QPainter& painter, const QPen& pen) {
        painter.setPen(pen);
        painter.drawPolyline(c.points);
    });
    const QImage ours = paint(c, [&](QPainter& painter, const QPen& pen) {
        drawSolidStroke(&painter, c.points, pen);
    });
    const Qsv::Test::PictureGap gap = Qsv::Test::pictureGap(qt, ours, background);
    // Two blank pictures would agree perfectly, so the comparison counts only once enough has been
    // painted.
    ASSERT_GT(gap.painted, 100) << c.name;
    // Without antialiasing no tolerance applies and the pictures must be identical. The return
    // also skips the flat-capped check below.
    if (!c.antialiased) {
        EXPECT_EQ(gap.largest, 0) << c.name << ": aliased, Qt's own stroke is drawn";
        return;
    }
    EXPECT_LE(gap.largest, 64) << c.name;
    // A seam is a pixel or two where a disc's edge crosses a segment's, per side.
    EXPECT_LE(gap.over16, 5 * c.points.size()) << c.name << " of " << gap.painted;
    EXPECT_LT(gap.mean, 2.0) << c.name; // slanted edges differ a little all along

    // The same measure refuses a stroke without its round parts.
    const QImage square = paint(c, [&](QPainter& painter, const QPen& pen) {
        // Flat caps and separately drawn segments leave out both the round ends and the round
        // joins.
        QPen flat(pen);
        flat.setCapStyle(Qt::FlatCap);
        painter.setPen(flat);
        for (int i = 1; i < c.points.size(); ++i)
            painter.drawLine(c.points.at(i - 1), c.points.at(i));
        // paint() checks that the painter ends up with the pen it handed over, so the flat one
        // must be replaced before returning.
        painter.setPen(pen);
    });
    // This picture has to exceed the very limit that the real stroke stays within, which shows
    // that the limit is tight enough to notice missing round parts.
    EXPECT_GT(Qsv::Test::pictureGap(qt, square, background).over16, 5 * c.points.size()) << c.name;
}

// The repeated point makes a segment of zero length, which has no direction of its own. The
// quarter and half coordinates put edges between pixels, and the zoomed rows check that round
// parts scale with the pen. Only the last row takes the aliased path.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolidStroke,
    ::testing::Values(
        StrokeCase{"straight_horizontal", QPolygonF(QVector<QPointF>{{20, 40}, {380, 40}}), 5, 1, true},
        StrokeCase{"straight_diagonal", QPolygonF(QVector<QPointF>{{20, 20}, {390, 290}}), 5, 1, true},
        StrokeCase{"one_bend", QPolygonF(QVector<QPointF>{{30, 30}, {30, 280}, {380, 280}}), 5, 1, true},
        StrokeCase{"two_bends_near_an_entity", QPolygonF(QVector<QPointF>{{30, 30}, {200, 30}, {200, 280}, {390, 280}}), 10, 1,
                   true},
        StrokeCase{"two_bends_off_the_pixel_grid", QPolygonF(QVector<QPointF>{{30.5, 30.25}, {200.5, 30.25}, {200.5, 280.75},
                                                              {390.25, 280.75}}),
                   5, 1, true},
        StrokeCase{"repeated_point", QPolygonF(QVector<QPointF>{{30, 30}, {30, 200}, {30, 200}, {300, 200}}), 5, 1, true},
        StrokeCase{"one_bend_zoomed_in", QPolygonF(QVector<QPointF>{{20, 20}, {20, 140}, {190, 140}}), 5, 2, true},
        StrokeCase{"one_bend_zoomed_in_and_wide", QPolygonF(QVector<QPointF>{{20, 20}, {20, 140}, {190, 140}}), 10, 1.5, true},
        StrokeCase{"aliased", QPolygonF(QVector<QPointF>{{30, 30}, {30, 280}, {380, 280}}), 5, 1, false}),
    [](const ::testing::TestParamInfo<StrokeCase>& info) { return std::string(info.param.name); });

} // namespace
