// The console mosaic: its model (rows, pictures by console, addresses that change with
// every picture) and, on Xvfb with Mesa, the scene over two qemu consoles: black cells,
// then live pictures, hover enlargement and the click that brings a console's tab up.

#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"
#include "gui/shared/widgets/screenshotmosaic/topologyscreenshotdeclarativeview.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

using namespace RemoteAccess;
using TestSupport::waitFor;

namespace {

const QUuid Topology = QUuid::fromString(QStringLiteral("{5c2a6f0e-8d3b-4b1f-9a57-0c6e2d4f8a11}"));

QImage filled(QColor color, QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

RemoteDisplayInfo display(int port)
{
    RemoteDisplayInfo info;
    info.host = QStringLiteral("127.0.0.1");
    info.port = port;
    info.type = RemoteDisplayType::Spice;
    return info;
}

QString address(const ScreenshotModel& model, int row)
{
    return model.data(model.index(row, 0), ScreenshotModel::RoleImage).toString();
}

// What the scene gets for an address of the model.
QImage served(ScreenshotModelProvider* provider, const QString& url)
{
    QSize size;
    return provider->requestImage(url.section(QStringLiteral("image://modelProvider/"), 1), &size, QSize());
}

// Opaque pixels of `rect` in `picture` that are light (text on a black screen).
int litPixels(const QImage& picture, const QRect& rect)
{
    int lit = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (const QRgb pixel = picture.pixel(x, y); qAlpha(pixel) == 255 && qGray(pixel) > 96)
                ++lit;
    return lit;
}

// True when every pixel of `rect` is opaque black.
bool allBlack(const QImage& picture, const QRect& rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (picture.pixel(x, y) != qRgb(0, 0, 0))
                return false;
    return true;
}

// An RGB32 frame whose unused byte is 0, as SPICE surfaces fill it.
QImage frameWithoutAlpha(QColor color)
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = color.rgb() & 0x00ffffff;
    }
    return image;
}

// Every item of the scene under `item`.
QList<QQuickItem*> sceneItems(QQuickItem* item)
{
    QList<QQuickItem*> items;
    for (QQuickItem* child : item->childItems()) {
        items.append(child);
        items.append(sceneItems(child));
    }
    return items;
}

// Set by the scene's render thread as a frame reaches the window. Outside the tests'
// frames and captured by no slot: the render thread still swaps frames while a test's
// locals go, and Qt's slot object, which its thread reads, is freed under Qt's own lock.
std::atomic<bool> drawn{false};

} // namespace

TEST(ScreenshotMosaicModel, KeepsRowsInOrderAndEachConsolesOwnLatestPicture)
{
    QObject owner;
    auto* model = new ScreenshotModel(Topology, &owner);
    Qsv::Test::attachModelTester(model);
    std::unique_ptr<ScreenshotModelProvider> provider(model->screenshotModelProvider());
    const qint64 big = (qint64(1) << 40) + 3;
    model->addView(11, display(5901));
    model->addView(big, display(5902));
    model->addView(13, display(5903));
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->columnCount(), 5);
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 0);
    EXPECT_EQ(model->columnCount(model->index(0, 0)), 0);
    EXPECT_EQ(model->data(model->index(1, 0), Qt::DisplayRole).toString(),
              QStringLiteral("127.0.0.1:5902 id:%1").arg(big));
    EXPECT_EQ(model->data(model->index(1, 0), ScreenshotModel::RoleId).toString(), QString::number(big));
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DecorationRole).isValid());
    const QHash<int, QByteArray> roles = model->roleNames();
    EXPECT_EQ(roles, (QHash<int, QByteArray>{{257, "roleInformation"}, {258, "roleImage"}, {259, "roleId"}}));

    // A console without a picture shows black; one of another topology changes nothing.
    const QImage black = served(provider.get(), address(*model, 0));
    EXPECT_EQ(black.size(), QSize(200, 200));
    EXPECT_EQ(black.pixelColor(100, 100), QColor(Qt::black));
    EXPECT_FALSE(black.hasAlphaChannel());
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    model->screenshotChange(99, filled(Qt::yellow));
    EXPECT_TRUE(changed.isEmpty());

    // Two pictures of one console within the same second give two addresses, and every
    // address serves its own console's picture, whatever order the scene asks in.
    const QString before = address(*model, 0);
    model->screenshotChange(11, filled(Qt::red));
    const QString first = address(*model, 0);
    model->screenshotChange(11, filled(Qt::green));
    const QString second = address(*model, 0);
    model->screenshotChange(big, filled(Qt::blue));
    EXPECT_EQ(changed.size(), 3);
    EXPECT_NE(before, first);
    EXPECT_NE(first, second);
    EXPECT_TRUE(second.startsWith(QStringLiteral("image://modelProvider/5c2a6f0e-8d3b-4b1f-9a57-0c6e2d4f8a11/")));
    EXPECT_EQ(served(provider.get(), address(*model, 1)).pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(served(provider.get(), second).pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(model->data(model->index(0, 0), Qt::DecorationRole).value<QImage>().size(), QSize(200, 200));
    // A frame with 0 in its unused byte is served opaque, or the scene would show it
    // as transparent.
    model->screenshotChange(13, frameWithoutAlpha(Qt::gray));
    const QImage opaque = served(provider.get(), address(*model, 2));
    EXPECT_EQ(opaque.pixel(5, 5), QColor(Qt::gray).rgb());
    // Without an alpha channel the scene draws it unblended.
    EXPECT_FALSE(opaque.hasAlphaChannel());

    // Removing the middle console keeps the others in order and forgets its picture.
    model->removeView(big);
    model->removeView(big);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(1, 0), ScreenshotModel::RoleId).toString(), QStringLiteral("13"));
    EXPECT_TRUE(model->picture(big).isNull());

    // clear() forgets the pictures too.
    model->clear();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(model->picture(11).isNull());
    EXPECT_EQ(served(provider.get(), second).pixelColor(0, 0), QColor(Qt::black));
}

// Columns of one pixel alternating black and white, the unused byte 0.
QImage stripes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = x % 2 ? 0x00ffffffu : 0u;
    }
    return image;
}

// The picture the scene gets for a row's current address, asked at `requested`.
QImage servedAt(ScreenshotModelProvider* provider, const ScreenshotModel& model, int row, QSize requested)
{
    QSize size;
    const QImage image = provider->requestImage(
        address(model, row).section(QStringLiteral("image://modelProvider/"), 1), &size, requested);
    EXPECT_EQ(size, image.size());
    return image;
}

// Each target pixel of a frame reduced by a whole factor covers a block of its own: one
// of its pixels lit, in a place that moves from block to block, the rest a colour of the
// block's own, so that a sample read from the wrong line, column or block shows in that
// pixel's mean.
TEST(ScreenshotMosaicModel, MakesEachPixelTheMeanOfTheSamplesOfItsOwnBlock)
{
    struct Case
    {
        QSize frame;
        QImage::Format format;
        int samples;
        int factor; // source pixels per target pixel each way
    };
    const Case cases[] = {
        {QSize(600, 330), QImage::Format_RGB32, 3, 3},                // 3 x 3 samples, opaque
        {QSize(600, 330), QImage::Format_ARGB32_Premultiplied, 3, 3}, // 3 x 3, with alpha
        {QSize(800, 440), QImage::Format_RGB32, 4, 4},                // 4 x 4, as a hover fits
        {QSize(400, 220), QImage::Format_ARGB32_Premultiplied, 3, 2}, // fewer pixels than samples
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2, format %3, %4 samples")
                         .arg(c.frame.width())
                         .arg(c.frame.height())
                         .arg(int(c.format))
                         .arg(c.samples)
                         .toStdString());
        const bool opaque = c.format == QImage::Format_RGB32;
        // Block (bx, by): red = bx, green = by, blue 40; one pixel white (or half
        // transparent white with alpha).
        const auto blockColour = [&](int bx, int by) {
            return qRgba(bx & 0xff, by & 0xff, 40, opaque ? 0 : 255); // SPICE leaves the byte 0
        };
        const QRgb lit = opaque ? 0x00ffffffu : qRgba(128, 128, 128, 128);
        QImage frame(c.frame, c.format);
        for (int y = 0; y < frame.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
            for (int x = 0; x < frame.width(); ++x) {
                const int bx = x / c.factor;
                const int by = y / c.factor;
                // The lit pixel's place moves from block to block: every sample's place has one.
                line[x] = x % c.factor == bx % c.factor && y % c.factor == (bx / c.factor + by) % c.factor
                    ? lit
                    : blockColour(bx, by);
            }
        }
        // As many samples each way as the block has pixels: every one of them, the lit one too.
        const int samples = std::min(c.samples, c.factor);
        const QImage picture = scaledScreenshot(frame, QSize(200, 200), c.samples);
        ASSERT_EQ(picture.size(), c.frame / c.factor);
        // Opaque frames stay without alpha: the scene draws them without blending.
        ASSERT_EQ(picture.format(), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        const int count = samples * samples;
        const auto mean = [&](int block, int light) { return (block * (count - 1) + light + count / 2) / count; };
        int wrong = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb block = blockColour(x, y);
                const QRgb expected = qRgba(mean(qRed(block), qRed(lit)), mean(qGreen(block), qGreen(lit)),
                                            mean(qBlue(block), qBlue(lit)),
                                            opaque ? 255 : mean(qAlpha(block), qAlpha(lit)));
                const QRgb got = picture.pixel(x, y);
                // The mean is rounded in 16-bit fixed point: within one of the exact one.
                const bool near = std::abs(qRed(got) - qRed(expected)) <= 1
                    && std::abs(qGreen(got) - qGreen(expected)) <= 1 && std::abs(qBlue(got) - qBlue(expected)) <= 1
                    && std::abs(qAlpha(got) - qAlpha(expected)) <= 1;
                if (!near && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " for " << expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ScreenshotMosaicModel, KeepsFramesAtTheSizeTheSceneShowsThem)
{
    QObject owner;
    auto* model = new ScreenshotModel(Topology, &owner);
    std::unique_ptr<ScreenshotModelProvider> provider(model->screenshotModelProvider());
    model->addView(1, display(5901));
    model->addView(2, display(5902));

    // A full-HD frame is kept fitted into its cell's 200 x 200, opaque, each pixel the
    // mean of the pixels it covers (never a lone black or white column); a small one as it came.
    model->screenshotChange(1, stripes(QSize(1920, 1080)));
    model->screenshotChange(2, filled(Qt::cyan, QSize(150, 50)));
    const auto expectGreyAndOpaque = [](const QImage& picture) {
        for (const QPoint at : {QPoint(0, 0), QPoint(1, 7), QPoint(picture.width() / 2, picture.height() / 2),
                                QPoint(picture.width() - 1, picture.height() - 1)}) {
            const QRgb pixel = picture.pixel(at);
            EXPECT_EQ(qAlpha(pixel), 255) << at.x() << "," << at.y();
            EXPECT_GT(qGray(pixel), 60) << at.x() << "," << at.y();
            EXPECT_LT(qGray(pixel), 195) << at.x() << "," << at.y();
        }
    };
    ASSERT_EQ(model->picture(1).size(), QSize(200, 112));
    expectGreyAndOpaque(model->picture(1));
    EXPECT_EQ(model->picture(2).size(), QSize(150, 50));
    EXPECT_EQ(model->picture(2).pixel(149, 49), QColor(Qt::cyan).rgb());
    EXPECT_EQ(servedAt(provider.get(), *model, 0, QSize(200, 200)).size(), QSize(200, 112));
    EXPECT_EQ(servedAt(provider.get(), *model, 0, QSize()).size(), QSize(200, 112));
    EXPECT_EQ(servedAt(provider.get(), *model, 1, QSize(100, 100)).size(), QSize(100, 33));

    // Hovered, the scene asks for 640 x 480: the next frames are kept at that size, and
    // fitted to the cell again when it asks for that.
    EXPECT_EQ(servedAt(provider.get(), *model, 0, QSize(640, 480)).size(), QSize(200, 112));
    model->screenshotChange(1, stripes(QSize(1920, 1080)));
    const QImage hovered = servedAt(provider.get(), *model, 0, QSize(640, 480));
    ASSERT_EQ(hovered.size(), QSize(640, 360));
    expectGreyAndOpaque(hovered);
    const QImage cell = servedAt(provider.get(), *model, 0, QSize(200, 200));
    ASSERT_EQ(cell.size(), QSize(200, 112));
    expectGreyAndOpaque(cell);
    model->screenshotChange(1, stripes(QSize(1920, 1080)));
    EXPECT_EQ(model->picture(1).size(), QSize(200, 112));

    // A picture the scene still holds stays as it was while the next ones are written.
    const QImage held = served(provider.get(), address(*model, 1));
    model->screenshotChange(2, filled(Qt::red, QSize(150, 50)));
    model->screenshotChange(2, filled(Qt::green, QSize(150, 50)));
    model->screenshotChange(2, filled(Qt::blue, QSize(150, 50)));
    EXPECT_EQ(held.pixel(10, 10), QColor(Qt::cyan).rgb());
    EXPECT_EQ(served(provider.get(), address(*model, 1)).pixel(10, 10), QColor(Qt::blue).rgb());
}

TEST(ScreenshotMosaicView, FollowsItsSizeAndExistsOnlyWithOpenGl)
{
    QWidget container;
    const ScreenshotMosaic none = createScreenshotMosaic(Topology, false, &container);
    EXPECT_EQ(none.model, nullptr);
    EXPECT_EQ(none.view, nullptr);
    EXPECT_TRUE(container.children().isEmpty());

    const ScreenshotMosaic mosaic = createScreenshotMosaic(Topology, true, &container);
    ASSERT_TRUE(mosaic.view);
    ASSERT_TRUE(mosaic.view->rootObject());
    QSignalSpy widths(mosaic.view->anchor(), &MainAnchor::widthChanged);
    QSignalSpy heights(mosaic.view->anchor(), &MainAnchor::heightChanged);
    mosaic.view->resize(800, 600);
    container.show();
    ASSERT_TRUE(waitFor([&] { return mosaic.view->anchor()->getWidth() == 800; }));
    EXPECT_EQ(mosaic.view->anchor()->getHeight(), 600);
    EXPECT_GE(widths.size(), 1);
    EXPECT_GE(heights.size(), 1);
    // The scene's window follows the widget once the display has placed it.
    EXPECT_TRUE(waitFor([&] { return mosaic.view->rootObject()->width() == 800; }))
        << mosaic.view->rootObject()->width();
    // Setters announce every write, an unchanged value too.
    mosaic.view->anchor()->setWidth(800);
    EXPECT_EQ(widths.size(), 2);
}

// With no console open the mosaic is no blank dark area: it says what it will show, in
// white over the dark base, until a console's cell comes.
TEST(ScreenshotMosaicView, SaysWhatItWillShowUntilAConsoleIsOpen)
{
    QWidget container;
    const ScreenshotMosaic mosaic = createScreenshotMosaic(Topology, true, &container);
    ASSERT_TRUE(mosaic.view && mosaic.view->rootObject());
    drawn = false;
    QObject::connect(
        mosaic.view->quickWindow(), &QQuickWindow::frameSwapped, mosaic.view->quickWindow(), [] { drawn = true; },
        Qt::DirectConnection);
    mosaic.view->resize(800, 600);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    ASSERT_TRUE(waitFor([&] { return drawn.load(); }, 10000)) << "the scene's first frame never reached the window";
    auto* note = mosaic.view->rootObject()->findChild<QQuickItem*>(QStringLiteral("emptyMosaicNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->property("text").toString(),
              QStringLiteral("The pictures of this topology's open consoles appear here. Open the console of a "
                             "running machine (Return) to see it."));
    const QRect middle(100, 250, 600, 100);
    EXPECT_TRUE(waitFor([&] { return litPixels(mosaic.view->grabFramebuffer(), middle) > 0; }, 10000))
        << "the note never showed in the middle of the mosaic";

    mosaic.model->addView((qint64(1) << 35) + 1, display(5900));
    EXPECT_TRUE(waitFor([&] { return !note->isVisible(); })) << "the note stayed over a console's cell";
}

namespace {

// Qt Quick's complaints about a scene's buffers, from whichever thread draws it.
std::atomic<int> bufferComplaints{0};
QtMessageHandler handlerBeforeComplaints = nullptr;

void countBufferComplaints(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("buffer support missing")))
        ++bufferComplaints;
    if (handlerBeforeComplaints)
        handlerBeforeComplaints(type, context, message);
}

} // namespace

// The scene has no depth or stencil buffer: its first frame is drawn without Qt Quick's
// warning of rendering errors, which the log dock would show the user.
TEST(ScreenshotMosaicView, DrawsItsFirstFrameWithoutAWarningInTheLog)
{
    bufferComplaints = 0;
    handlerBeforeComplaints = qInstallMessageHandler(countBufferComplaints);
    QWidget container;
    const ScreenshotMosaic mosaic = createScreenshotMosaic(Topology, true, &container);
    ASSERT_TRUE(mosaic.view && mosaic.view->rootObject());
    drawn = false;
    QObject::connect(
        mosaic.view->quickWindow(), &QQuickWindow::frameSwapped, mosaic.view->quickWindow(), [] { drawn = true; },
        Qt::DirectConnection);
    mosaic.view->resize(400, 300);
    container.show();
    const bool swapped = waitFor([&] { return drawn.load(); }, 10000);
    qInstallMessageHandler(handlerBeforeComplaints);
    ASSERT_TRUE(swapped) << "the scene's first frame never reached the window";
    EXPECT_EQ(bufferComplaints.load(), 0);
}

TEST(ScreenshotMosaicView, ShowsTwoQemuConsolesLiveEnlargesOnHoverAndFocusesTheClickedTab)
{
    CORVANEL_REQUIRE_TOOL(!VanehubTest::QemuSpice::available(), "qemu-system-x86_64 is not installed");
    VanehubTest::QemuSpice qemuA;
    VanehubTest::QemuSpice qemuB;
    QString error;
    ASSERT_TRUE(qemuA.start(&error)) << error.toStdString();
    ASSERT_TRUE(qemuB.start(&error)) << error.toStdString();
    VanehubTest::SessionHost host;
    RemoteManager::create(&host);
    RemoteManager* manager = RemoteManager::instance();

    // The program's dark base, so that the white names show in the screenshots.
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Base, QColor(0x40, 0x40, 0x40));
    QApplication::setPalette(dark);
    // The topology's container as the workspace builds it: its main console bar and
    // the mosaic page; each console's row comes with its opening.
    QWidget container;
    container.setWindowTitle(QStringLiteral("Mosaic"));
    auto* bar = new Qsv::MainRemoteDisplayBar(true, &container);
    bar->addTab(QStringLiteral("Topology"));
    bar->addTab(QStringLiteral("Mosaic"));
    const ScreenshotMosaic mosaic = createScreenshotMosaic(Topology, true, &container);
    ASSERT_TRUE(mosaic.view && mosaic.view->rootObject());
    mosaic.view->setGeometry(0, 40, 1000, 560);
    bar->setGeometry(0, 0, 1000, 36);
    container.resize(1000, 600);
    QObject::connect(mosaic.view, &TopologyScreenshotDeclarativeView::screenshotClicked, bar,
                     &Qsv::MainRemoteDisplayBar::focusTabByEntityId);
    QObject::connect(manager, &RemoteManager::connectionOpened, &container, [&](qint64 id) {
        mosaic.model->addView(id, manager->remoteDisplayInfo(id));
        bar->addRemoteDisplay(id);
    });
    const qint64 idA = (qint64(1) << 35) + 1;
    const qint64 idB = (qint64(1) << 35) + 2;
    manager->newConnection(
        VanehubTest::answeredRequest(idA, VanehubTest::spiceDisplay(qemuA.port()), QStringLiteral("web")),
        {3, QStringLiteral("Small lab")});
    manager->newConnection(
        VanehubTest::answeredRequest(idB, VanehubTest::spiceDisplay(qemuB.port()), QStringLiteral("db")),
        {3, QStringLiteral("Small lab")});
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    ASSERT_TRUE(waitFor([&] { return mosaic.model->rowCount() == 2; }));

    // Black cells with the names under them, before any screenshot came (the middle of
    // the cell: black whatever the first frame's aspect).
    const QRect cellA(0, 30, 200, 140);
    const QRect cellB(300, 30, 200, 140);
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage scene = mosaic.view->grabFramebuffer();
            return allBlack(scene, cellA) && allBlack(scene, cellB);
        },
        5000));
    QStringList names;
    for (QQuickItem* item : sceneItems(mosaic.view->rootObject()))
        if (item->inherits("QQuickText") && item->isVisible())
            names.append(item->property("text").toString());
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("db"), QStringLiteral("web")}));
    EXPECT_FALSE(Qsv::Test::saveWindowScreenshot(container.winId(), QStringLiteral("mosaic_black")).isEmpty());

    // Live pictures: each console's BIOS screen (720 x 400, text on black) in its cell,
    // from the next refresh after the console shows it.
    ASSERT_TRUE(waitFor(
        [&] {
            return manager->screenshot(idA).size() == QSize(720, 400)
                && manager->screenshot(idB).size() == QSize(720, 400);
        },
        60000));
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage scene = mosaic.view->grabFramebuffer();
            // Inside the pictures (200 x 111 once fitted), clear of the cells' margins.
            return mosaic.model->picture(idA).size() == QSize(200, 111) && litPixels(scene, QRect(0, 50, 200, 100)) > 0
                && litPixels(scene, QRect(300, 50, 200, 100)) > 0;
        },
        5000));
    // On the screen too, from the scene's next frame: its window sits in the page, where
    // the cells are.
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage onScreen = QGuiApplication::primaryScreen()->grabWindow(container.winId()).toImage();
            return litPixels(onScreen, QRect(0, 90, 200, 100)) > 0 && litPixels(onScreen, QRect(300, 90, 200, 100)) > 0;
        },
        5000))
        << "the pictures never showed on the screen";
    EXPECT_FALSE(Qsv::Test::saveWindowScreenshot(container.winId(), QStringLiteral("mosaic_live")).isEmpty());

    // Hover grows the picture to 640 x 480, over its neighbours.
    QList<QQuickItem*> images;
    for (QQuickItem* item : sceneItems(mosaic.view->rootObject()))
        if (item->objectName() == QLatin1String("screenshotImage"))
            images.append(item);
    ASSERT_EQ(images.size(), 2);
    QQuickItem* imageA = images.at(0)->parentItem()->property("consoleId").toString() == QString::number(idA)
        ? images.at(0)
        : images.at(1);
    // Its texture is the shown size, not the console's, and is made at the hovered one.
    EXPECT_EQ(imageA->implicitWidth(), 200);
    QTest::mouseMove(mosaic.view->quickWindow(), QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return imageA->width() == 640 && imageA->height() == 480; }, 5000));
    // From the console's next screenshot (one a second) on, its picture is made at that size.
    EXPECT_TRUE(waitFor([&] { return imageA->implicitWidth() == 640; }, 5000)) << imageA->implicitWidth();
    EXPECT_EQ(imageA->parentItem()->z(), 10);
    EXPECT_FALSE(Qsv::Test::saveWindowScreenshot(container.winId(), QStringLiteral("mosaic_hover")).isEmpty());

    // A click on a cell brings that console's tab to the front.
    QTest::mouseMove(mosaic.view->quickWindow(), QPoint(900, 500));
    ASSERT_TRUE(waitFor([&] { return imageA->width() == 200; }, 5000));
    QTest::mouseMove(mosaic.view->quickWindow(), QPoint(400, 100));
    QTest::mouseClick(mosaic.view->quickWindow(), Qt::LeftButton, {}, QPoint(400, 100));
    ASSERT_TRUE(
        waitFor([&] { return bar->currentIndex() >= 2 && bar->tabDataAt(bar->currentIndex()).entityId == idB; }));
    QTest::mouseMove(mosaic.view->quickWindow(), QPoint(900, 500));
    QTest::mouseClick(mosaic.view->quickWindow(), Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return bar->tabDataAt(bar->currentIndex()).entityId == idA; }));

    // An ended console leaves the mosaic.
    QObject::connect(manager, &RemoteManager::connectionEnded, mosaic.model, &ScreenshotModel::removeView);
    manager->closeConnection(idA);
    ASSERT_TRUE(waitFor([&] { return mosaic.model->rowCount() == 1; }));
    delete manager;
    QApplication::setPalette(original);
}
