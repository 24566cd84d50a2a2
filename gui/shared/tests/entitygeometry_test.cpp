// Entity item geometry: clamping into the scene, snapping while dragged, and satellite rings.
#include "gui/shared/graphicsitems/entitygeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qsv::EntityGeometry;

namespace {

// Cases are brace-initialised by position, so reordering fields that share a type, such as item
// and scene, still compiles but changes what the rows mean.
struct ClampCase
{
    // Becomes the suffix of the GoogleTest test name, so it must be unique within the suite and
    // use only letters, digits and underscores.
    const char* name;
    QPointF position;
    // Relative to position, so its own offset counts: with a left edge of -10 and a top of -5, the
    // position must be at least (10, 5) for the item to start at the scene's (0, 0).
    QRectF item;
    QRectF scene;
    QPointF expected;
};

class Clamp : public ::testing::TestWithParam<ClampCase>
{};

TEST_P(Clamp, KeepsTheItemInsideTheScene)
{
    const ClampCase& c = GetParam();
    EXPECT_EQ(clampIntoScene(c.position, c.item, c.scene), c.expected);
}

// The lower bound comes from the scene's far edge minus the item's: 1000 - 100 = 900 across and
// 1000 - 50 = 950 down. A scene starting at -500 stops x = -900 at -500, not at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Clamp,
    ::testing::Values(ClampCase{"past_bottom_right", {5000, 5000}, {0, 0, 100, 50}, {0, 0, 1000, 1000}, {900, 950}},
                      ClampCase{
                          "offset_rect_past_top_left", {-20, -20}, {-10, -5, 100, 50}, {0, 0, 1000, 1000}, {10, 5}},
                      ClampCase{"inside", {300, 400}, {0, 0, 100, 50}, {0, 0, 1000, 1000}, {300, 400}},
                      ClampCase{"scene_not_at_origin", {-900, 0}, {0, 0, 10, 10}, {-500, -500, 1000, 1000}, {-500, 0}},
                      // A scene smaller than the item: the top-left bound wins.
                      ClampCase{"scene_too_small", {40, 40}, {0, 0, 200, 200}, {0, 0, 100, 100}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SnapCase
{
    const char* name;
    QPointF proposed;
    bool grid;
    QPointF itemCentre;
    // Enters the expected y only with the grid on: y + (40 - 10) lands on a multiple of 128, so 80
    // gives 110, which goes to 128 and returns y = 98.
    double labelCentreY;
    QPointF expected;
};

class Snap : public ::testing::TestWithParam<SnapCase>
{};

TEST_P(Snap, PutsTheDraggedItemOnTheGridOrOnTens)
{
    const SnapCase& c = GetParam();
    // Across the grid the item's centre is what snaps, to multiples of 128: 150 + 40 = 190 is
    // below the halfway point 192, so it goes to 128 and x = 88; 160 + 40 = 200 goes to 256 and x
    // = 216. Without the grid the position itself rounds to tens, halves towards positive
    // infinity: 25 gives 30 and -15 gives -10.
    EXPECT_EQ(snap(c.proposed, c.grid, c.itemCentre, c.labelCentreY), c.expected);
}

// An item 80 wide (centre x 40); its centre is 30 above the label block's centre.
INSTANTIATE_TEST_SUITE_P(
    Cases, Snap,
    ::testing::Values(SnapCase{"grid_centre_190_goes_down", {150, 98}, true, {40, 40}, 10, {88, 98}},
                      SnapCase{"grid_centre_200_goes_up", {160, 98}, true, {40, 40}, 10, {216, 98}},
                      SnapCase{"grid_down_to_zero", {0, 80}, true, {40, 40}, 10, {-40, 98}},
                      SnapCase{"free_rounds_to_tens", {14.9, 25}, false, {40, 40}, 10, {10, 30}},
                      SnapCase{"free_negative_halves_up", {-15, 5}, false, {40, 40}, 10, {-10, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntityGeometry, SatellitesFillRingsNewestFirstFromUpRight)
{
    const QRectF picture(0, 0, 64, 64);
    const QRectF satellite(0, 0, 14, 14);
    const auto anywhere = [](const QPointF&) { return true; };
    const QPointF centre(32 - 7, 32 - 7); // positions are satellite corners

    // Gap 39, radius 71: 8 places on the first ring, 13 on the second (radius 110).
    const auto full = placeSatellites(picture, {}, satellite, 8 + 13 + 1, anywhere);
    // Counted by distance from the centre, so this part does not depend on the order within a
    // ring. The one satellite beyond 8 + 13 must spill to radius 110 + 39 = 149.
    int onFirst = 0, onSecond = 0, onThird = 0;
    for (const QPointF& p : full.positions) {
        const double r = std::hypot(p.x() - centre.x(), p.y() - centre.y());
        onFirst += std::abs(r - 71) < 1e-6;
        onSecond += std::abs(r - 110) < 1e-6;
        onThird += std::abs(r - 149) < 1e-6;
    }
    EXPECT_EQ(onFirst, 8);
    EXPECT_EQ(onSecond, 13);
    EXPECT_EQ(onThird, 1);

    // Three on a free ring: newest at 7pi/4 (up right), then the last place, then the second.
    const auto three = placeSatellites(picture, {}, satellite, 3, anywhere);
    // Place 0 is at 7pi/4, place 7 at 3pi/2 (straight up) and place 1 at 2pi (directly right).
    // Scene y grows downwards, so a negative sine means up.
    const auto at = [&](int place) {
        const double t = place * 2 * M_PI / 8 + 7 * M_PI / 4;
        return centre + QPointF(71 * std::cos(t), 71 * std::sin(t));
    };
    // Compares with a tolerance, since equal angles reached by different arithmetic can differ in
    // the last bits.
    const auto near = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-9; };
    // The last index is the newest satellite, so positions run from oldest to newest while places
    // are handed out from the back.
    EXPECT_TRUE(near(three.positions[2], at(0)));
    EXPECT_LT(three.positions[2].y(), centre.y());
    EXPECT_GT(three.positions[2].x(), centre.x());
    EXPECT_TRUE(near(three.positions[1], at(7)));
    EXPECT_TRUE(near(three.positions[0], at(1)));
}

TEST(EntityGeometry, SatellitesSkipPlacesOutsideAndStopOnAFullRing)
{
    const QRectF picture(0, 0, 64, 64);
    const QRectF satellite(0, 0, 14, 14);
    // Only places right of the picture fit: the first ring has 3 of its 8.
    const auto right = [](const QPointF& p) { return p.x() > 70; };
    // Three places pass on the first ring, at -45, 0 and 45 degrees, where x is 25 + 71 * cos,
    // about 75 or 96. The other two satellites must come from farther out.
    const auto some = placeSatellites(picture, {}, satellite, 5, right);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(some.placed[i]);
        EXPECT_GT(some.positions[i].x(), 70);
    }
    // With no place ever accepted the search must still end, and placed keeps one false entry per
    // requested satellite.
    const auto none = placeSatellites(picture, {}, satellite, 2, [](const QPointF&) { return false; });
    EXPECT_EQ(none.placed, QList<bool>({false, false}));
}

} // namespace

namespace {

struct NearCase
{
    const char* name;
    // Holds the from point, the to point, whether from and to are plugged, then the links as pairs
    // of strings. The number before the colon is matched against the dragged entity's id.
    WireEnds wire;
    bool hasFreePlug;
    bool released;
    // At most one is expected to be true: with both ends inside, the to end wins.
    bool to, from;
};

class NearWire : public ::testing::TestWithParam<NearCase>
{};

// The dragged item covers (100, 100)-(200, 180); its entity is 7.
TEST_P(NearWire, MarksOneFreeEndOfAnotherEntitysWire)
{
    const NearCase& c = GetParam();
    const NearMarks marks = nearMarks(QRectF(100, 100, 100, 80), 7, c.hasFreePlug, c.released, c.wire);
    EXPECT_EQ(marks.to, c.to);
    EXPECT_EQ(marks.from, c.from);
}

// Inside and outside refer to the dragged item's rectangle in the test above, so they must change
// together with it.
const QPointF kInside(150, 150), kOutside(10, 10);

// The own-wire rows plug one end into entity 7 and put the free end inside, so only the link can
// suppress the mark; changing 7 to 8 brings it back. A link that does not parse counts as another
// entity's. The corner (200, 180) checks that the border belongs to the item.
INSTANTIATE_TEST_SUITE_P(
    Cases, NearWire,
    ::testing::Values(
        NearCase{"to_end_first", {kInside, kInside, false, false, {}}, true, false, true, false},
        NearCase{"from_end_alone", {kInside, kOutside, false, false, {}}, true, false, false, true},
        NearCase{"far_wire", {kOutside, kOutside, false, false, {}}, true, false, false, false},
        NearCase{"own_wire_to_end", {kOutside, kInside, true, false, {{"7:2", "40:0"}}}, true, false, false, false},
        NearCase{"own_wire_from_end", {kInside, kOutside, false, true, {{"7:2", "40:1"}}}, true, false, false, false},
        NearCase{"other_entitys_wire", {kOutside, kInside, true, false, {{"8:2", "40:0"}}}, true, false, true, false},
        NearCase{"plugged_end_ignored", {kOutside, kInside, false, true, {}}, true, false, false, false},
        NearCase{"no_free_plug", {kOutside, kInside, false, false, {}}, false, false, false, false},
        NearCase{"cleared_on_release", {kInside, kInside, false, false, {}}, true, true, false, false},
        NearCase{"edge_inclusive", {kOutside, QPointF(200, 180), false, false, {}}, true, false, true, false},
        NearCase{"unreadable_link", {kOutside, kInside, true, false, {{"x", "40:zero"}}}, true, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntityGeometry, AnEmptyItemRectangleCoversNothing)
{
    // Both ends are free and sit on the rectangle's corner, which would count as inside if the
    // width were not zero.
    const WireEnds wire{QPointF(100, 100), QPointF(100, 100), false, false, {}};
    const NearMarks marks = nearMarks(QRectF(100, 100, 0, 80), 7, true, false, wire);
    EXPECT_FALSE(marks.to || marks.from);
}

} // namespace
