// The topology view and its scene without a topology: the shared link-text reader, the
// line of a wire being drawn (length, scene bounds, blur, Escape), the view's wire mode
// under real mouse events, zooming to a rectangle and the background picture. Offscreen.
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/linktext.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"

#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "testsupport/messagecapture.h"

#include <QApplication>
#include <QDataStream>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsBlurEffect>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

#include <gtest/gtest.h>

using namespace Qsv;

namespace Qsv {

// Thin static forwarders through which the drop tests call the view's handlers and placement code
// directly, without a real drag. The class sits in Qsv and not in the unnamed namespace below, so
// its name has external linkage and a friend declaration can refer to it.
class TopologyViewDropTest
{
public:
    static QHash<qint64, QPoint> positions(const TopologyView& view, const QList<qint64>& ids, QPoint at)
    {
        return view._calculatePosition(ids, at);
    }
    static void drop(TopologyView& view, QDropEvent* event) { view.dropEvent(event); }
    static void request(TopologyView& view, const QList<qint64>& ids, QPoint at)
    {
        view._requestDroppedEntries(ids, at);
    }
    static void move(TopologyView& view, QDragMoveEvent* event) { view.dragMoveEvent(event); }
};

} // namespace Qsv

namespace {

// A catalog drag payload: (item type, id, can go in a topology) per record.
QByteArray dropPayload(const QList<std::tuple<qint32, qint64, bool>>& records)
{
    // QDataStream writes no field names or type tags, so the order and width of the fields are the
    // whole format. One record takes 4 + 8 + 8 + 4 + 1 = 25 bytes.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The casts fix the width of the two filler fields; a plain int literal in place of qint64(1)
    // would write 4 bytes instead of 8 and shift what follows.
    for (const auto& r : records)
        stream << std::get<0>(r) << std::get<1>(r) << qint64(1) << qint32(0) << std::get<2>(r);
    return bytes;
}

TEST(LinkText, EveryReaderSplitsTheSameWay)
{
    // The rows pin the reading of odd input: the id comes from the first part and the port from
    // the last, so "1:2:3" gives 1 and 3. Text without a colon is both parts at once, so "15"
    // gives 15 and 15. A part that is no number, or is empty, counts as 0. The two long ids do not
    // fit in 32 bits and show that the id is read as 64 bits.
    const struct
    {
        const char* text;
        qint64 id;
        int port;
    } rows[] = {
        {"7:2", 7, 2},
        {":1", 0, 1},
        {"x:y", 0, 0},
        {"15", 15, 15},
        {"-1:0", -1, 0},
        {"", 0, 0},
        {"1:2:3", 1, 3},
        {"5000000007:4", 5000000007LL, 4},
        {"9223372036854775807:1", 9223372036854775807LL, 1},
    };
    for (const auto& row : rows) {
        const LinkEnd end = parseLinkText(QString::fromLatin1(row.text));
        EXPECT_EQ(end.id, row.id) << row.text;
        EXPECT_EQ(end.port, row.port) << row.text;
    }
    EXPECT_EQ(linkText(5000000007LL, 3), QStringLiteral("5000000007:3"));
    // A negative id must survive the round trip through text, since its minus sign is part of the
    // id.
    EXPECT_EQ(parseLinkText(linkText(-1, 1)).id, -1);
}

// Drives the scene's line methods directly, with no window shown and no mouse events, so these
// tests depend on scene coordinates alone.
class WireLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.setSceneRect(0, 0, 500, 500, true);
        scene = view.topologyScene();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the
        // pointer without a check.
        ASSERT_TRUE(scene);
    }
    // Counts plain line items by their type id; each comparison adds 0 or 1. It looks at the
    // scene's contents, so it also finds a line that is still in the scene after currentLine() has
    // gone null.
    int lines() const
    {
        int count = 0;
        for (QGraphicsItem* item : scene->items())
            count += item->type() == QGraphicsLineItem::Type;
        return count;
    }

    TopologyView view;
    // Borrowed from the view, which is a member of the same fixture; nothing here deletes it.
    TopologyScene* scene = nullptr;
};

TEST_F(WireLine, LinesOnNoEntityNeedTheMinimumLengthAndAnEndInsideTheScene)
{
    // The limit is 50 scene units, inclusive: 49 is refused and 50 asks. It is measured along the
    // line and not per axis: (130, 140) is 30 and 40 away, which gives 50. The last two rows are
    // 500 and 70 long, so length does not stop them; their ends lie beyond the 500 x 500 scene.
    const struct
    {
        QPointF from;
        QPointF to;
        bool requested;
    } rows[] = {
        {{100, 100}, {100, 100}, false}, // a click
        {{100, 100}, {149, 100}, false}, {{100, 100}, {150, 100}, true},
        {{100, 100}, {160, 100}, true},  {{100, 100}, {130, 140}, true}, // 50 on the diagonal
        {{100, 100}, {600, 100}, false}, {{450, 450}, {450, 520}, false},
    };
    for (const auto& row : rows) {
        // A new spy for each row starts its count at zero, so a request from one row cannot hide a
        // missing one in the next.
        QSignalSpy requested(&view, &TopologyView::requestWireEntityItem);
        scene->startWireLine(row.from);
        scene->extendWireLineTo(row.to);
        scene->endWireLine();
        // Fatal, because the reads of at(0) below need exactly one recorded signal.
        ASSERT_EQ(requested.count(), row.requested ? 1 : 0) << row.to.x() << "," << row.to.y();
        if (row.requested) {
            EXPECT_EQ(requested.at(0).at(0).toPointF(), row.from);
            EXPECT_EQ(requested.at(0).at(1).toPointF(), row.to);
        }
        // Ending a line clears it whether or not it led to a request: the pointer is null and the
        // item has left the scene.
        EXPECT_EQ(scene->currentLine(), nullptr);
        EXPECT_EQ(lines(), 0);
    }
}

TEST_F(WireLine, ShortLinesAreBlurredAndOneLineAtATimeInTheStartColour)
{
    view.setWireColor(Qt::red);
    scene->startWireLine({10, 10});
    // Changing the colour while a line exists must not touch that line: the pen colour is taken
    // when the line starts, so it stays red here, and blue shows on the next line below.
    view.setWireColor(Qt::blue);
    QGraphicsLineItem* line = scene->currentLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->pen().color(), QColor(Qt::red));
    EXPECT_EQ(line->pen().widthF(), 2.0);
    EXPECT_EQ(line->zValue(), 1000);

    // The blur marks a line too short to be requested and uses the same limit of 50. From x = 10,
    // an end at 40 is 30 long and blurred, 60 is exactly 50 and clear, and 59 is 49 and blurred
    // again, so the effect follows the length both ways.
    scene->extendWireLineTo({40, 10});
    EXPECT_TRUE(qobject_cast<QGraphicsBlurEffect*>(line->graphicsEffect()));
    scene->extendWireLineTo({60, 10});
    EXPECT_EQ(line->graphicsEffect(), nullptr);
    scene->extendWireLineTo({59, 10});
    EXPECT_TRUE(line->graphicsEffect());
    EXPECT_EQ(line->line().p1(), QPointF(10, 10));

    // Starting again without ending the first line replaces it, so one line item remains. The test
    // fetches currentLine() anew from here on, because the old pointer belongs to the replaced
    // line.
    scene->startWireLine({200, 200});
    EXPECT_EQ(lines(), 1);
    EXPECT_EQ(scene->currentLine()->pen().color(), QColor(Qt::blue));
}

TEST_F(WireLine, ReleasingEscapeCancelsTheLineAndOnlyThen)
{
    QSignalSpy requested(&view, &TopologyView::requestWireEntityItem);
    QKeyEvent idleEscape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(scene, &idleEscape);
    // A QEvent starts out accepted, so false here means the flag was cleared while the event was
    // handled.
    EXPECT_FALSE(idleEscape.isAccepted()) << "without a line Escape goes on as usual";

    scene->startWireLine({100, 100});
    scene->extendWireLineTo({300, 100});
    // Any other key must leave the line alone; A stands in for the rest.
    QKeyEvent other(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(scene, &other);
    EXPECT_TRUE(scene->currentLine());
    QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(scene, &escape);
    EXPECT_EQ(scene->currentLine(), nullptr);
    EXPECT_EQ(lines(), 0);
    // The line was 200 long and inside the scene, so it would have led to a request. Ending after
    // a cancel must do nothing, because the mouse release still arrives after Escape.
    scene->endWireLine();
    EXPECT_EQ(requested.count(), 0);
}

// Shows a real 600 x 600 window over a 500 x 500 scene, so mouse and key events take the normal
// way through the view to the scene.
class ViewMouse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(600, 600);
        view.setSceneRect(0, 0, 500, 500, true);
        view.show();
        // Waits until the window is really on screen, so that the mapping between viewport and
        // scene is settled before a test computes positions.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Gives the viewport pixel for a scene point, rounded to whole pixels. Expected values are
    // therefore written as mapToScene(at(p)), the point that the event really hits, and not as p
    // itself.
    QPoint at(QPointF scenePoint) const { return view.mapFromScene(scenePoint); }

    TopologyView view;
};

TEST_F(ViewMouse, DrawingInAWireModeAsksForTheWireBetweenPressAndRelease)
{
    view.setInsertMode(TopologyView::DrawWireMode);
    QSignalSpy requested(&view, &TopologyView::requestWireEntityItem);
    QSignalSpy modeGroup(&view, &TopologyView::disableModeGroupRequested);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({100, 100}));
    ASSERT_TRUE(view.topologyScene()->currentLine());
    QTest::mouseMove(view.viewport(), at({200, 150}));
    // A move during a drag names no changed button but the left one as held. Building the event by
    // hand states both explicitly.
    QMouseEvent move(QEvent::MouseMove, at({300, 100}), view.viewport()->mapToGlobal(at({300, 100})), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
    EXPECT_EQ(view.topologyScene()->currentLine()->line().p2(), view.mapToScene(at({300, 100})));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({300, 100}));
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toPointF(), view.mapToScene(at({100, 100})));
    EXPECT_EQ(requested.at(0).at(1).toPointF(), view.mapToScene(at({300, 100})));
    // One draw gives exactly two signals in this order: true first, to disable the mode group, and
    // false to enable it again. A missing second one would leave the group disabled after the
    // draw.
    ASSERT_EQ(modeGroup.count(), 2);
    EXPECT_TRUE(modeGroup.at(0).at(0).toBool());
    EXPECT_FALSE(modeGroup.at(1).at(0).toBool());
}

TEST_F(ViewMouse, APressOutsideTheSceneStartsNoLineAndSelectModeDrawsNone)
{
    QSignalSpy requested(&view, &TopologyView::requestWireEntityItem);
    view.setInsertMode(TopologyView::DrawWire2AnglesMode);
    // Zooming out makes the scene smaller than the viewport, so there is visible space around it
    // where a press can land outside the scene.
    view.setZoomValue(50);
    const QPoint outside = view.mapFromScene(QPointF(-40, 200));
    // Without this check a point off the viewport would let the test pass without pressing
    // anywhere useful.
    ASSERT_TRUE(view.viewport()->rect().contains(outside));
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, outside);
    EXPECT_EQ(view.topologyScene()->currentLine(), nullptr);
    // The release is well inside the scene, but with no line started there is nothing to end and
    // so no request.
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({300, 200}));

    // The same kind of drag, 200 units long and inside the scene, must neither draw nor ask once
    // the mode is not a wire mode.
    view.setInsertMode(TopologyView::SelectAndMoveMode);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({100, 100}));
    EXPECT_EQ(view.topologyScene()->currentLine(), nullptr);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({300, 100}));
    EXPECT_EQ(requested.count(), 0);
}

TEST_F(ViewMouse, EscapeDuringADrawCancelsTheRequest)
{
    view.setInsertMode(TopologyView::DrawWireMode);
    QSignalSpy requested(&view, &TopologyView::requestWireEntityItem);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({100, 100}));
    QMouseEvent move(QEvent::MouseMove, at({300, 300}), view.viewport()->mapToGlobal(at({300, 300})), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
    // Sent to the view and not to the scene: QGraphicsView passes key events on to its scene, and
    // this route is part of what is tested.
    QTest::keyRelease(&view, Qt::Key_Escape);
    EXPECT_EQ(view.topologyScene()->currentLine(), nullptr);
    // The button is still down when Escape comes, so the release follows anyway. The line would
    // have been about 283 long, enough for a request if the cancel had not removed it.
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({300, 300}));
    EXPECT_EQ(requested.count(), 0);
}

TEST_F(ViewMouse, RightPressOnEmptySpaceNeverAsksForAContextMenu)
{
    // The scene holds no items, so both the press and the release hit empty space.
    QSignalSpy menu(&view, &TopologyView::contextMenuRequested);
    QTest::mousePress(view.viewport(), Qt::RightButton, Qt::NoModifier, at({100, 100}));
    QTest::mouseRelease(view.viewport(), Qt::RightButton, Qt::NoModifier, at({100, 100}));
    EXPECT_EQ(menu.count(), 0);
}

TEST_F(ViewMouse, MatchZoomToRectOnlyZoomsOut)
{
    // A scene much larger than the window, so that what is visible is limited by the zoom and not
    // by the scene.
    view.setSceneRect(0, 0, 4000, 4000, true);
    view.setZoomValue(100);
    const QRectF visible = view.mapToScene(view.frameRect()).boundingRect();
    QSignalSpy zoom(&view, &ZoomingView::zoomValueChanged);
    // This rectangle is 10 units smaller on each side than what is visible. It already fits, so
    // the zoom must stay as it is and not grow to fill the view.
    view.matchZoomToRect(visible.adjusted(10, 10, -10, -10));
    EXPECT_EQ(zoom.count(), 0);

    // 1200 units do not fit into a 600 pixel window at 100, so the zoom has to drop to about half,
    // and the whole rectangle must then be visible.
    view.matchZoomToRect(QRectF(1000, 1000, 1200, 1200));
    EXPECT_LT(view.currentZoomFactor(), 100);
    EXPECT_TRUE(view.mapToScene(view.frameRect()).boundingRect().contains(QRectF(1000, 1000, 1200, 1200)));

    // Too large even at the smallest zoom: centred on it.
    view.matchZoomToRect(QRectF(0, 0, 3900, 3900));
    EXPECT_EQ(view.currentZoomFactor(), 25);
    // Within two pixels at 25 %: the scroll bars move by whole pixels.
    const QPointF centre = view.mapToScene(view.viewport()->rect().center());
    EXPECT_NEAR(centre.x(), 1950, 8);
    EXPECT_NEAR(centre.y(), 1950, 8);
}

TEST(TopologyViewBackground, PictureIsScaledToTheSceneAndAnEmptyPathRemovesIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bg.png"));
    // The proportions differ on purpose from the scene's 1000 x 600: the result must have exactly
    // the scene's size, so the picture is stretched and its aspect ratio is not kept.
    QImage image(37, 91, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(path));
    TopologyView view;
    view.setSceneRect(0, 0, 1000, 600, false);
    view.setBackgroundImage(path);
    EXPECT_EQ(view.getBackgroundPixmap().size(), QSize(1000, 600));
    view.setBackgroundImage(QString());
    EXPECT_TRUE(view.getBackgroundPixmap().isNull());
    // A path with no file behind it ends like an empty one, with a null pixmap.
    view.setBackgroundImage(dir.filePath(QStringLiteral("missing.png")));
    EXPECT_TRUE(view.getBackgroundPixmap().isNull());
}

TEST(TopologyViewBackground, HugePicturesAndScenesAreRefusedBeforeDecoding)
{
    QTemporaryDir dir;
    // A PNG claiming 20000 x 20000 pixels, with almost no data.
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The explicit length is needed because the data contains zero bytes; QByteArray would
    // otherwise stop at the first one.
    file.write(QByteArray("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x4e\x20"
                          "\x00\x00\x4e\x20\x08\x02\x00\x00\x00\x6c\x12\xd1\x6e\x00\x00\x00\x0b\x49\x44\x41"
                          "\x54\x78\x9c\x63\x60\x40\x05\x00\x00\x10\x00\x01\x39\xbd\x8f\x65\x00\x00\x00\x00"
                          "\x49\x45\x4e\x44\xae\x42\x60\x82",
                          68));
    // Closing flushes the bytes to disk before the view reads the file.
    file.close();
    const QString small = dir.filePath(QStringLiteral("small.png"));
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(small));

    // Set up before the view, so that it catches every warning the calls below give.
    MessageCapture capture;
    TopologyView view;
    view.setSceneRect(0, 0, 1000, 600, false);
    view.setBackgroundImage(huge);
    EXPECT_TRUE(view.getBackgroundPixmap().isNull());
    // Now the picture is tiny but the scene is not: scaled to 30000 x 30000 at 4 bytes per pixel
    // it would need about 3.6 GB. The size of the target must be checked as well as that of the
    // file.
    view.setSceneRect(0, 0, 30000, 30000, false);
    view.setBackgroundImage(small);
    EXPECT_TRUE(view.getBackgroundPixmap().isNull());
    // One warning for each refusal. Any further warning would fail the count too, and the texts
    // are printed to show which one it was.
    EXPECT_EQ(capture.texts(QtWarningMsg).size(), 2) << capture.texts(QtWarningMsg).join('\n').toStdString();
}

// Dropped entries: the first at the drop point as it is, the others on rings of the set
// angle and radius, each kept with a 256 x 256 box inside the scene.
TEST(TopologyViewDrop, EntriesArePlacedOnRingsInsideTheScene)
{
    TopologyView view;
    view.setSceneRect(0, 0, 4000, 4000, false);
    // Nine entries fill the centre and the first ring of six and put two on the second ring, so
    // the change of ring is covered.
    const QList<qint64> nine{11, 12, 13, 14, 15, 16, 17, 18, 19};
    const QHash<qint64, QPoint> placed = TopologyViewDropTest::positions(view, nine, QPoint(1000, 1000));
    // By default a ring has steps of 60 degrees and a radius of 256. Entry 2 is at 60 degrees: x =
    // 1000 + 128, y = 1000 + 221.7, cut to 1221. The second ring doubles the radius to 512 and
    // halves the step to 30, counting on from the overall index: entry 7 is at 6 x 30 = 180
    // degrees, x = 488. Coordinates are cut and not rounded, hence 871 beside 872.
    const QList<QPoint> expected{{1000, 1000}, {1256, 1000}, {1128, 1221}, {872, 1221}, {744, 1000},
                                 {871, 778},   {1127, 778},  {488, 1000},  {556, 744}};
    ASSERT_EQ(placed.size(), 9);
    for (int i = 0; i < nine.size(); ++i)
        EXPECT_EQ(placed.value(nine.at(i)), expected.at(i)) << "entry " << i;

    view.setSceneRect(0, 0, 1000, 1000, false);
    const auto two = TopologyViewDropTest::positions(view, {1, 2}, QPoint(900, 900));
    EXPECT_EQ(two.value(1), QPoint(900, 900)) << "the first is never moved";
    // The ring point would be (1156, 900). The position is the top left corner of the 256 box, so
    // each coordinate is held to at most 1000 - 256 = 744.
    EXPECT_EQ(two.value(2), QPoint(744, 744));
    EXPECT_TRUE(TopologyViewDropTest::positions(view, {}, QPoint(5, 5)).isEmpty());
}

// An angle setting that gives no ring (0, negative, above a turn, not a number) falls
// back to the default; a usable one sets the ring size.
TEST(TopologyViewDrop, UnusableAngleSettingsFallBackToTheDefault)
{
    TopologyView view;
    view.setSceneRect(0, 0, 4000, 4000, false);
    // Eight entries reach past the first ring of six, so a wrong step angle would show in the
    // comparison.
    const QList<qint64> ids{1, 2, 3, 4, 5, 6, 7, 8};
    const auto byDefault = TopologyViewDropTest::positions(view, ids, QPoint(2000, 2000));
    const QString key = QStringLiteral("Topology/AngleForDroppingEntities");
    for (const QVariant& angle : {QVariant(0), QVariant(-5), QVariant(400.0), QVariant(QStringLiteral("wide"))}) {
        // Written through a temporary QSettings; other QSettings objects in this process see the
        // value at once, so the view's next read gets it.
        QSettings().setValue(key, angle);
        EXPECT_EQ(TopologyViewDropTest::positions(view, ids, QPoint(2000, 2000)), byDefault)
            << angle.toString().toStdString();
    }
    // 90 degrees: four on the first ring, the fifth starts the second at 2 x 256.
    QSettings().setValue(key, 90.0);
    const auto square = TopologyViewDropTest::positions(view, ids, QPoint(2000, 2000));
    // Id 3 has index 2 and sits one step of 90 degrees along the ring. Scene y grows downwards, so
    // that is 256 below the centre.
    EXPECT_EQ(square.value(3), QPoint(2000, 2256));
    // The second ring goes on from the overall index: 4 x 45 = 180 degrees, then 225.
    EXPECT_EQ(square.value(6), QPoint(1488, 2000));
    EXPECT_EQ(square.value(7), QPoint(1637, 1637));
    // The setting outlives this test, so it is removed to give later tests the default again.
    QSettings().remove(key);
}

// A radius outside the settings page's range (0 would stack, a negative one mirror the
// ring) falls back to the default; one inside it sets the ring.
TEST(TopologyViewDrop, UnusableRadiusSettingsFallBackToTheDefault)
{
    TopologyView view;
    view.setSceneRect(0, 0, 4000, 4000, false);
    const QList<qint64> ids{1, 2, 3};
    const auto byDefault = TopologyViewDropTest::positions(view, ids, QPoint(2000, 2000));
    // Fatal, but placed before the first write, so leaving early cannot leave a setting behind.
    ASSERT_EQ(byDefault.value(2), QPoint(2256, 2000));
    const QString key = QStringLiteral("Topology/RadiusForDroppingEntities");
    // 127 lies just under the smallest radius that is accepted, 128; 5000 lies above 1024, which
    // is still accepted below.
    for (const QVariant& radius : {QVariant(0), QVariant(-300), QVariant(127), QVariant(5000), QVariant("far")}) {
        QSettings().setValue(key, radius);
        EXPECT_EQ(TopologyViewDropTest::positions(view, ids, QPoint(2000, 2000)), byDefault)
            << radius.toString().toStdString();
    }
    QSettings().setValue(key, 128);
    EXPECT_EQ(TopologyViewDropTest::positions(view, ids, QPoint(2000, 2000)).value(2), QPoint(2128, 2000));
    QSettings().setValue(key, 1024);
    // 3024 + 256 is still inside the 4000 wide scene, so the box limit does not change the result.
    EXPECT_EQ(TopologyViewDropTest::positions(view, ids, QPoint(2000, 2000)).value(2), QPoint(3024, 2000));
    QSettings().remove(key);
}

// Every distinct dropped id is asked for exactly once, at its own ring point, even when a
// payload lists one twice.
TEST(TopologyViewDrop, EachDroppedIdIsAskedForOnce)
{
    TopologyView view;
    view.setSceneRect(0, 0, 4000, 4000, false);
    QSignalSpy requested(&view, &TopologyView::requestEntityCreation);
    const struct
    {
        const char* name;
        QList<qint64> ids;
        // The distinct ids in the order of their first appearance; the comparison below checks the
        // order too.
        QList<qint64> asked;
    } cases[] = {
        {"distinct", {4, 5, 6}, {4, 5, 6}},
        {"the first twice", {4, 4, 5, 6}, {4, 5, 6}},
        {"the last twice", {4, 5, 6, 6}, {4, 5, 6}},
        {"only one id", {9, 9, 9}, {9}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        requested.clear();
        TopologyViewDropTest::request(view, c.ids, QPoint(1000, 1000));
        // Places come from the list without repeats, so a repeated id must not use up a ring
        // point. For 4, 4, 5, 6 the id 5 belongs at (1256, 1000), the first ring point, and not at
        // the second.
        const auto places = TopologyViewDropTest::positions(view, c.asked, QPoint(1000, 1000));
        QList<qint64> asked;
        for (const QList<QVariant>& call : requested) {
            asked << call.at(0).toLongLong();
            EXPECT_EQ(call.at(1).toPoint(), places.value(asked.last())) << c.name;
        }
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

// What a payload may carry: entries marked usable are accepted, a folder or an entry
// the user may not use is refused, and bytes that are no records are refused too.
TEST(TopologyViewDrop, OnlyPayloadsOfUsableEntriesAreTaken)
{
    TopologyView view;
    struct Case
    {
        const char* name;
        QByteArray payload;
        bool accepted;
    };
    // One unusable record refuses the whole payload, even beside a usable one. The truncated case
    // keeps 10 of 25 bytes and so breaks off inside the id.
    const Case cases[] = {
        {"one entry", dropPayload({{3, 7, true}}), true},
        {"two entries", dropPayload({{3, 7, true}, {3, 8, true}}), true},
        {"a folder among them", dropPayload({{3, 7, true}, {2, 9, false}}), false},
        {"an entry the user may not use", dropPayload({{3, 7, false}}), false},
        {"truncated bytes", dropPayload({{3, 7, true}}).left(10), false},
    };
    for (const Case& c : cases) {
        QMimeData data;
        data.setData(EntityCatalogModel::MimeEntrySelection, c.payload);
        QString type;
        // This step looks only at which formats are present, so even the truncated payload passes.
        // The records themselves are read in canDragItem.
        ASSERT_TRUE(TopologyView::canHandleMimeData(&data, type)) << c.name;
        EXPECT_EQ(type, EntityCatalogModel::MimeEntrySelection);
        EXPECT_EQ(view.canDragItem(&data, type), c.accepted) << c.name;
    }
    QMimeData folders;
    folders.setData(EntityCatalogModel::MimeCategory, dropPayload({{2, 9, false}}));
    EXPECT_FALSE(TopologyView::canHandleMimeData(&folders));
    // The first type present in the order of preference wins.
    QMimeData both;
    // The less preferred format is added first, so the order of adding cannot explain the result.
    // Empty data is enough, because the contents play no part in this choice.
    both.setData(EntityCatalogModel::MimeMixedSelection, QByteArray());
    both.setData(EntityCatalogModel::MimeEntry, QByteArray());
    QString first;
    ASSERT_TRUE(TopologyView::canHandleMimeData(&both, first));
    EXPECT_EQ(first, EntityCatalogModel::MimeEntry);
}

// A drag that does not come from this process (no drag source here) is refused as it
// moves, and its drop asks for nothing, however well formed, yet leaves the selection empty.
TEST(TopologyViewDrop, ADropFromAnotherProcessAsksForNothing)
{
    TopologyView view;
    view.resize(400, 300);
    view.setSceneRect(0, 0, 1000, 1000, false);
    // Made writeable so that a read-only view cannot be the reason for the refusal.
    view.setIsWriteable(true);
    // A selected item far from the drop point, there to show that the drop clears the selection
    // even though it asks for nothing.
    auto* marked = view.scene()->addRect(900, 900, 10, 10);
    marked->setFlag(QGraphicsItem::ItemIsSelectable);
    marked->setSelected(true);
    QSignalSpy requested(&view, &TopologyView::requestEntityCreation);
    QMimeData data;
    data.setData(EntityCatalogModel::MimeEntry, dropPayload({{3, 7, true}}));
    ASSERT_TRUE(view.items(QPoint(50, 50)).isEmpty());

    QDragMoveEvent move(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Accepted beforehand, so that false afterwards proves the handler refused the move itself.
    move.accept();
    TopologyViewDropTest::move(view, &move);
    EXPECT_FALSE(move.isAccepted());

    QDropEvent drop(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    TopologyViewDropTest::drop(view, &drop);
    EXPECT_EQ(requested.count(), 0);
    EXPECT_TRUE(view.scene()->selectedItems().isEmpty());
    // Override cursors form a stack for the whole application; one left behind would stay in place
    // after the drop.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the drop cursor was restored";
}

} // namespace
