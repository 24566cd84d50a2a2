// The topology view and its scene without a topology: the shared link-text reader, the
// line of a wire being drawn (length, scene bounds, blur, Escape), the view's wire mode
// under real mouse events, zooming to a rectangle and the background picture. Offscreen.
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/linktext.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"

#include "testsupport/messagecapture.h"

#include <QFile>
#include <QGraphicsBlurEffect>
#include <QGraphicsLineItem>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

TEST(LinkText, EveryReaderSplitsTheSameWay)
{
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
    EXPECT_EQ(parseLinkText(linkText(-1, 1)).id, -1);
}

class WireLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.setSceneRect(0, 0, 500, 500, true);
        scene = view.topologyScene();
        ASSERT_TRUE(scene);
    }
    int lines() const
    {
        int count = 0;
        for (QGraphicsItem* item : scene->items())
            count += item->type() == QGraphicsLineItem::Type;
        return count;
    }

    TopologyView view;
    TopologyScene* scene = nullptr;
};

TEST_F(WireLine, LinesOnNoEntityNeedTheMinimumLengthAndAnEndInsideTheScene)
{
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
        QSignalSpy requested(&view, &TopologyView::requestWireEntityItem);
        scene->startWireLine(row.from);
        scene->extendWireLineTo(row.to);
        scene->endWireLine();
        ASSERT_EQ(requested.count(), row.requested ? 1 : 0) << row.to.x() << "," << row.to.y();
        if (row.requested) {
            EXPECT_EQ(requested.at(0).at(0).toPointF(), row.from);
            EXPECT_EQ(requested.at(0).at(1).toPointF(), row.to);
        }
        EXPECT_EQ(scene->currentLine(), nullptr);
        EXPECT_EQ(lines(), 0);
    }
}

TEST_F(WireLine, ShortLinesAreBlurredAndOneLineAtATimeInTheStartColour)
{
    view.setWireColor(Qt::red);
    scene->startWireLine({10, 10});
    view.setWireColor(Qt::blue);
    QGraphicsLineItem* line = scene->currentLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->pen().color(), QColor(Qt::red));
    EXPECT_EQ(line->pen().widthF(), 2.0);
    EXPECT_EQ(line->zValue(), 1000);

    scene->extendWireLineTo({40, 10});
    EXPECT_TRUE(qobject_cast<QGraphicsBlurEffect*>(line->graphicsEffect()));
    scene->extendWireLineTo({60, 10});
    EXPECT_EQ(line->graphicsEffect(), nullptr);
    scene->extendWireLineTo({59, 10});
    EXPECT_TRUE(line->graphicsEffect());
    EXPECT_EQ(line->line().p1(), QPointF(10, 10));

    scene->startWireLine({200, 200});
    EXPECT_EQ(lines(), 1);
    EXPECT_EQ(scene->currentLine()->pen().color(), QColor(Qt::blue));
}

TEST_F(WireLine, ReleasingEscapeCancelsTheLineAndOnlyThen)
{
    QSignalSpy requested(&view, &TopologyView::requestWireEntityItem);
    QKeyEvent idleEscape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(scene, &idleEscape);
    EXPECT_FALSE(idleEscape.isAccepted()) << "without a line Escape goes on as usual";

    scene->startWireLine({100, 100});
    scene->extendWireLineTo({300, 100});
    QKeyEvent other(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(scene, &other);
    EXPECT_TRUE(scene->currentLine());
    QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(scene, &escape);
    EXPECT_EQ(scene->currentLine(), nullptr);
    EXPECT_EQ(lines(), 0);
    scene->endWireLine();
    EXPECT_EQ(requested.count(), 0);
}

class ViewMouse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(600, 600);
        view.setSceneRect(0, 0, 500, 500, true);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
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
    QMouseEvent move(QEvent::MouseMove, at({300, 100}), view.viewport()->mapToGlobal(at({300, 100})), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
    EXPECT_EQ(view.topologyScene()->currentLine()->line().p2(), view.mapToScene(at({300, 100})));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({300, 100}));
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toPointF(), view.mapToScene(at({100, 100})));
    EXPECT_EQ(requested.at(0).at(1).toPointF(), view.mapToScene(at({300, 100})));
    ASSERT_EQ(modeGroup.count(), 2);
    EXPECT_TRUE(modeGroup.at(0).at(0).toBool());
    EXPECT_FALSE(modeGroup.at(1).at(0).toBool());
}

TEST_F(ViewMouse, APressOutsideTheSceneStartsNoLineAndSelectModeDrawsNone)
{
    QSignalSpy requested(&view, &TopologyView::requestWireEntityItem);
    view.setInsertMode(TopologyView::DrawWire2AnglesMode);
    view.setZoomValue(50);
    const QPoint outside = view.mapFromScene(QPointF(-40, 200));
    ASSERT_TRUE(view.viewport()->rect().contains(outside));
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, outside);
    EXPECT_EQ(view.topologyScene()->currentLine(), nullptr);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({300, 200}));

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
    QTest::keyRelease(&view, Qt::Key_Escape);
    EXPECT_EQ(view.topologyScene()->currentLine(), nullptr);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at({300, 300}));
    EXPECT_EQ(requested.count(), 0);
}

TEST_F(ViewMouse, RightPressOnEmptySpaceNeverAsksForAContextMenu)
{
    QSignalSpy menu(&view, &TopologyView::contextMenuRequested);
    QTest::mousePress(view.viewport(), Qt::RightButton, Qt::NoModifier, at({100, 100}));
    QTest::mouseRelease(view.viewport(), Qt::RightButton, Qt::NoModifier, at({100, 100}));
    EXPECT_EQ(menu.count(), 0);
}

TEST_F(ViewMouse, MatchZoomToRectOnlyZoomsOut)
{
    view.setSceneRect(0, 0, 4000, 4000, true);
    view.setZoomValue(100);
    const QRectF visible = view.mapToScene(view.frameRect()).boundingRect();
    QSignalSpy zoom(&view, &ZoomingView::zoomValueChanged);
    view.matchZoomToRect(visible.adjusted(10, 10, -10, -10));
    EXPECT_EQ(zoom.count(), 0);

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
    QImage image(37, 91, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(path));
    TopologyView view;
    view.setSceneRect(0, 0, 1000, 600, false);
    view.setBackgroundImage(path);
    EXPECT_EQ(view.getBackgroundPixmap().size(), QSize(1000, 600));
    view.setBackgroundImage(QString());
    EXPECT_TRUE(view.getBackgroundPixmap().isNull());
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
    file.write(QByteArray("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x4e\x20"
                          "\x00\x00\x4e\x20\x08\x02\x00\x00\x00\x6c\x12\xd1\x6e\x00\x00\x00\x0b\x49\x44\x41"
                          "\x54\x78\x9c\x63\x60\x40\x05\x00\x00\x10\x00\x01\x39\xbd\x8f\x65\x00\x00\x00\x00"
                          "\x49\x45\x4e\x44\xae\x42\x60\x82",
                          68));
    file.close();
    const QString small = dir.filePath(QStringLiteral("small.png"));
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(small));

    MessageCapture capture;
    TopologyView view;
    view.setSceneRect(0, 0, 1000, 600, false);
    view.setBackgroundImage(huge);
    EXPECT_TRUE(view.getBackgroundPixmap().isNull());
    view.setSceneRect(0, 0, 30000, 30000, false);
    view.setBackgroundImage(small);
    EXPECT_TRUE(view.getBackgroundPixmap().isNull());
    EXPECT_EQ(capture.texts(QtWarningMsg).size(), 2) << capture.texts(QtWarningMsg).join('\n').toStdString();
}

} // namespace
