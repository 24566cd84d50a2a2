// Records, displays, views, the view factory, the worker table, the surface reading of
// the SPICE worker and the opening of several consoles at once.

#include "gui/shared/vanehub/consoleopener.h"
#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/remoteviewfactory.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/testworker.h"

#include <QAbstractEventDispatcher>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace RemoteAccess;
using VanehubTest::TestWorker;

namespace {

QImage filled(QSize size, QColor color, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(color);
    return image;
}

// What the worker table held for SPICE once the libraries had loaded, before any test
// replaced it.
const bool fennvaneAtLoad = [] {
    RemoteDisplayInfo info;
    info.type = RemoteDisplayType::Spice;
    std::unique_ptr<Worker> worker(RemoteManagerTest::createWorker(info));
    return qobject_cast<Fennvane*>(worker.get()) != nullptr;
}();

// What the view paints.
QImage shown(QWidget* view) { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

bool allPixels(const QImage& image, const QRect& rect, QRgb rgb)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != rgb)
                return false;
    return true;
}

} // namespace

TEST(ConsoleRecords, MouseEventsRoundPositionsAndMapButtons)
{
    struct Row
    {
        QPointF position;
        Qt::MouseButton button;
        MouseEventType type;
        MouseInfo expected;
    };
    const Row rows[] = {
        {{10.5, 2.0}, Qt::LeftButton, Press, {11, 2, LeftButton, Press}},
        {{-0.5, -1.5}, Qt::MiddleButton, Release, {0, -1, MiddleButton, Release}},
        {{3.4, 3.6}, Qt::RightButton, DoubleClick, {3, 4, RightButton, DoubleClick}},
        {{5, 5}, Qt::BackButton, Press, {5, 5, NoButton, Press}},
        {{-20, 9000}, Qt::NoButton, Move, {-20, 9000, NoButton, Move}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.position.x());
        EXPECT_EQ(mouseInfoFor(row.position, row.button, row.type), row.expected);
    }
    EXPECT_EQ(wheelInfoFor({10.9, -3.9}, 120), (MouseInfo{10, -3, NoButton, WheelUp}));
    EXPECT_EQ(wheelInfoFor({1, 1}, 0), (MouseInfo{1, 1, NoButton, WheelUp}));
    EXPECT_EQ(wheelInfoFor({1, 1}, -1), (MouseInfo{1, 1, NoButton, WheelDown}));
}

TEST(ConsoleRecords, CrossQueuedConnectionsUnderTheirFullNames)
{
    registerInputTypes();
    EXPECT_NE(QMetaType::type("RemoteAccess::KeyInfo"), int(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("RemoteAccess::MouseInfo"), int(QMetaType::UnknownType));
    ImageDisplay display;
    QList<KeyInfo> keys;
    QObject::connect(&display, &ImageDisplay::keyboardEventReceived, &display, [&](KeyInfo k) { keys << k; });
    QMetaObject::invokeMethod(&display, "keyboardEventReceived", Qt::QueuedConnection,
                              Q_ARG(RemoteAccess::KeyInfo, (KeyInfo{95, true})));
    QCoreApplication::processEvents();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys.front(), (KeyInfo{95, true}));
}

TEST(ImageDisplayTest, KeepsTheFrameThroughSizesUpdatesAndClears)
{
    ImageDisplay display;
    QImage shot = display.getScreenShot();
    EXPECT_EQ(shot.size(), QSize(800, 600));
    EXPECT_EQ(shot.format(), QImage::Format_RGB32);
    EXPECT_TRUE(allPixels(shot, shot.rect(), qRgb(0, 0, 0)));

    Q_EMIT display.sizeChanged(QSize(1024, 768));
    shot = display.getScreenShot();
    EXPECT_EQ(shot.size(), QSize(1024, 768));
    EXPECT_TRUE(allPixels(shot, shot.rect(), qRgb(0, 0, 0)));

    // A 10 x 10 picture for a 20 x 20 rectangle is scaled into it.
    Q_EMIT display.imageChanged(filled({10, 10}, Qt::red), 100, 50, 20, 20);
    const QImage before = shot;
    shot = display.getScreenShot();
    EXPECT_TRUE(allPixels(shot, QRect(100, 50, 20, 20), qRgb(255, 0, 0)));
    EXPECT_EQ(shot.pixel(99, 50), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(120, 70), qRgb(0, 0, 0));
    // A screenshot taken earlier keeps the old picture.
    EXPECT_EQ(before.pixel(100, 50), qRgb(0, 0, 0));

    // Beyond the frame: only the inside part is painted.
    Q_EMIT display.imageChanged(filled({40, 40}, Qt::green), 1004, 748, 40, 40);
    shot = display.getScreenShot();
    EXPECT_TRUE(allPixels(shot, QRect(1004, 748, 20, 20), qRgb(0, 255, 0)));

    Q_EMIT display.clearImaged();
    Q_EMIT display.clearImaged();
    shot = display.getScreenShot();
    EXPECT_EQ(shot.size(), QSize(800, 600));
    EXPECT_TRUE(allPixels(shot, shot.rect(), qRgb(0, 0, 0)));
}

TEST(ImageDisplayTest, AViewHearsOfAnUpdateAfterTheFrameHoldsIt)
{
    ImageDisplay display;
    RemoteViewFactory factory;
    std::unique_ptr<RemoteView> view(factory.createRemoteView(&display));
    auto* image = qobject_cast<ImageRemoteView*>(view.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(view->parent(), nullptr);
    EXPECT_EQ(view->display(), &display);
    QRgb seen = 0;
    QObject::connect(&display, &ImageDisplay::imageChanged, image,
                     [&](QImage, int x, int y, int, int) { seen = display.getScreenShot().pixel(x, y); });
    Q_EMIT display.sizeChanged(QSize(64, 48));
    EXPECT_EQ(image->size(), QSize(64, 48));
    // A new frame is black, never unset memory.
    EXPECT_TRUE(allPixels(shown(image), QRect(0, 0, 64, 48), qRgb(0, 0, 0)));
    Q_EMIT display.imageChanged(filled({8, 8}, Qt::blue), 8, 8, 8, 8);
    EXPECT_EQ(seen, qRgb(0, 0, 255));
    const QImage frame = shown(image);
    EXPECT_TRUE(allPixels(frame, QRect(8, 8, 8, 8), qRgb(0, 0, 255)));
    EXPECT_EQ(frame.pixel(7, 7), qRgb(0, 0, 0));

    // The widget display pairs with the widget view; another class with none.
    QPointer<QWidget> content = new QWidget;
    content->resize(320, 200);
    WidgetDisplay widgetDisplay(content);
    std::unique_ptr<RemoteView> widgetView(factory.createRemoteView(&widgetDisplay));
    ASSERT_TRUE(qobject_cast<WidgetRemoteView*>(widgetView.get()));
    EXPECT_EQ(static_cast<WidgetRemoteView*>(widgetView.get())->widget(), content.data());
    EXPECT_EQ(widgetView->size(), QSize(320, 200));
    const QImage shot = widgetDisplay.getScreenShot();
    EXPECT_EQ(shot.size(), QSize(200, 200));
    EXPECT_EQ(shot.format(), QImage::Format_ARGB32);
    EXPECT_EQ(shot.pixel(5, 5), qRgb(0, 0, 0));
    // The embedded widget is the view's child and goes with it; the display, which does
    // not own it, then hands out null.
    widgetView.reset();
    EXPECT_TRUE(content.isNull());
    EXPECT_EQ(widgetDisplay.widget(), nullptr);
}

TEST(RemoteViewTest, SendsControlAltKeyPressesThenReleasesInOrder)
{
    ImageRemoteView view;
    QList<KeyInfo> keys;
    QObject::connect(&view, &ImageRemoteView::keyEvent, &view, [&](KeyInfo k) { keys << k; });
    view.sendCtrlAltClick(119);
    const QList<KeyInfo> expected{{37, true}, {64, true}, {119, true}, {37, false}, {64, false}, {119, false}};
    EXPECT_EQ(keys, expected);

    WidgetRemoteView widgetView;
    widgetView.sendCtrlAltClick(119); // nothing to send through
    EXPECT_EQ(keys.size(), 6);
}

TEST(WorkerTable, ServesRegisteredTypesWithTheLastRegistration)
{
    RemoteManagerTest::registerWorker(RemoteDisplayType::Spice, {TestWorker::staticMetaObject, false});
    EXPECT_FALSE(RemoteManagerTest::canHandle(RemoteDisplayType::None));
    EXPECT_TRUE(RemoteManagerTest::canHandle(RemoteDisplayType::Spice));
    // No main window here: no OpenGL, so a worker that needs it is refused.
    RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {TestWorker::staticMetaObject, true});
    EXPECT_FALSE(RemoteManagerTest::canHandle(RemoteDisplayType::Wmks));
    RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {TestWorker::staticMetaObject, false});
    EXPECT_TRUE(RemoteManagerTest::canHandle(RemoteDisplayType::Wmks));

    RemoteDisplayInfo info;
    info.type = RemoteDisplayType::Spice;
    info.host = QStringLiteral("ignored");
    std::unique_ptr<Worker> worker(RemoteManagerTest::createWorker(info));
    ASSERT_TRUE(qobject_cast<TestWorker*>(worker.get()));
    EXPECT_EQ(worker->parent(), nullptr);
    EXPECT_TRUE(worker->info().host.isEmpty());
    EXPECT_EQ(worker->usbManager(), nullptr);
    EXPECT_FALSE(worker->canRedirectUsb());

    RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {VanehubTest::NotAWorker::staticMetaObject, false});
    info.type = RemoteDisplayType::Wmks;
    EXPECT_EQ(RemoteManagerTest::createWorker(info), nullptr);
    info.type = RemoteDisplayType::None;
    EXPECT_EQ(RemoteManagerTest::createWorker(info), nullptr);

    // The SPICE plug-in's registration (restored for the other tests).
    RemoteManagerTest::registerWorker(RemoteDisplayType::Spice, {Fennvane::staticMetaObject, false});
    info.type = RemoteDisplayType::Spice;
    std::unique_ptr<Worker> spice(RemoteManagerTest::createWorker(info));
    EXPECT_TRUE(qobject_cast<Fennvane*>(spice.get()));
}

TEST(WorkerTable, TheSpicePluginRegisteredItselfWhileLoading)
{
    // Qt's GLib dispatcher runs the GLib default context the SPICE library works on.
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"))
        << QAbstractEventDispatcher::instance()->metaObject()->className();
    EXPECT_TRUE(fennvaneAtLoad);
}

TEST(SpiceSurface, IsReadWithItsFormatAndStride)
{
    // A 4 x 3 surface of 32-bit pixels with rows padded to 24 bytes; the padding holds a
    // marker that must never show.
    const int stride = 24;
    QByteArray pixels(stride * 3, char(0x7f));
    auto put32 = [&](int x, int y, quint32 v) { memcpy(pixels.data() + y * stride + x * 4, &v, 4); };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            put32(x, y, 0xff000000u | quint32(x * 40) << 16 | quint32(y * 80));
    QImage copy = Fennvane::copySurface(pixels.constData(), 32, {4, 3}, stride, QRect(0, 0, 4, 3));
    ASSERT_EQ(copy.size(), QSize(4, 3));
    EXPECT_EQ(copy.pixel(3, 2), qRgb(120, 0, 160));
    EXPECT_EQ(copy.pixel(0, 1), qRgb(0, 0, 80));

    // A rectangle leaving the surface: black outside.
    copy = Fennvane::copySurface(pixels.constData(), 32, {4, 3}, stride, QRect(2, 1, 4, 4));
    ASSERT_EQ(copy.size(), QSize(4, 4));
    EXPECT_EQ(copy.pixel(1, 1), qRgb(120, 0, 160));
    EXPECT_EQ(copy.pixel(2, 0), qRgb(0, 0, 0));
    EXPECT_EQ(copy.pixel(0, 2), qRgb(0, 0, 0));

    // 16-bit 565 and 555 surfaces are converted.
    const quint16 pixels565[] = {0xf800, 0x07e0, 0x001f, 0xffff};
    copy = Fennvane::copySurface(pixels565, 80, {2, 2}, 4, QRect(0, 0, 2, 2));
    EXPECT_EQ(copy.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(copy.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(copy.pixel(0, 1), qRgb(0, 0, 255));
    const quint16 pixels555[] = {0x7c00, 0x03e0};
    copy = Fennvane::copySurface(pixels555, 16, {2, 1}, 4, QRect(0, 0, 2, 1));
    EXPECT_EQ(copy.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(copy.pixel(1, 0), qRgb(0, 255, 0));

    // Layouts it cannot read: nothing is read at all.
    EXPECT_TRUE(Fennvane::copySurface(pixels.constData(), 8, {4, 3}, stride, QRect(0, 0, 4, 3)).isNull());
    EXPECT_TRUE(Fennvane::copySurface(pixels.constData(), 32, {4, 3}, 8, QRect(0, 0, 4, 3)).isNull());
    EXPECT_TRUE(Fennvane::copySurface(nullptr, 32, {4, 3}, stride, QRect(0, 0, 4, 3)).isNull());
}

// Full frames reuse the image the views let go of, and never write one a view still holds.
TEST(SpiceSurface, AFrameIsWrittenAgainOnlyOnceNoOneHoldsIt)
{
    const int stride = 16;
    QByteArray pixels(stride * 2, char(0));
    auto fill = [&](quint32 v) {
        for (int i = 0; i < pixels.size() / 4; ++i)
            memcpy(pixels.data() + i * 4, &v, 4);
    };
    QImage spare;
    fill(0xff102030u);
    QImage held = Fennvane::copySurface(pixels.constData(), 32, {4, 2}, stride, QRect(0, 0, 4, 2), &spare);
    ASSERT_EQ(held.pixel(3, 1), qRgb(0x10, 0x20, 0x30));
    const uchar* heldBits = held.constBits();

    // A view still holds the first frame: the next one is a new image.
    fill(0xff405060u);
    QImage next = Fennvane::copySurface(pixels.constData(), 32, {4, 2}, stride, QRect(0, 0, 4, 2), &spare);
    EXPECT_EQ(held.pixel(3, 1), qRgb(0x10, 0x20, 0x30)) << "a frame a view holds was overwritten";
    EXPECT_EQ(next.pixel(3, 1), qRgb(0x40, 0x50, 0x60));
    EXPECT_NE(next.constBits(), heldBits);

    // Once the views let go, the same memory carries the next frame.
    const uchar* nextBits = next.constBits();
    next = QImage();
    held = QImage();
    fill(0xff708090u);
    const QImage again = Fennvane::copySurface(pixels.constData(), 32, {4, 2}, stride, QRect(0, 0, 4, 2), &spare);
    EXPECT_EQ(again.constBits(), nextBits);
    EXPECT_EQ(again.pixel(0, 0), qRgb(0x70, 0x80, 0x90));

    // A rectangle of another size, or one leaving the surface, is not written into the spare.
    const QImage part = Fennvane::copySurface(pixels.constData(), 32, {4, 2}, stride, QRect(1, 0, 2, 2), &spare);
    EXPECT_EQ(part.size(), QSize(2, 2));
    EXPECT_EQ(part.pixel(0, 0), qRgb(0x70, 0x80, 0x90));
}

// A whole frame goes to the view without a copy; the parts painted after it, and the next
// frame written into the memory it leaves, show right, and no one else's image changes.
TEST(SpiceSurface, TheViewShowsKeptFramesAndThePartsPaintedOverThem)
{
    const QSize size(8, 4);
    const int stride = 40;
    QByteArray pixels(stride * size.height(), char(0));
    auto fill = [&](QRgb rgb) {
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                memcpy(pixels.data() + y * stride + x * 4, &rgb, 4);
    };
    const QRect whole(QPoint(0, 0), size);
    QImage spares[2];
    auto full = [&](QRgb rgb) {
        fill(rgb);
        return Fennvane::copyFrame(pixels.constData(), 32, size, stride, spares);
    };
    ImageDisplay display;
    ImageRemoteView view;
    view.setDisplay(&display);
    Q_EMIT display.sizeChanged(size);

    QImage frame = full(qRgb(255, 0, 0));
    Q_EMIT display.imageChanged(frame, 0, 0, size.width(), size.height());
    EXPECT_EQ(display.frame().constBits(), frame.constBits()) << "a whole frame was copied";
    EXPECT_TRUE(allPixels(shown(&view), whole, qRgb(255, 0, 0)));
    const QImage redShot = display.getScreenShot();

    // The display and a screenshot hold the red frame: the green one goes elsewhere.
    frame = full(qRgb(0, 255, 0));
    Q_EMIT display.imageChanged(frame, 0, 0, size.width(), size.height());
    EXPECT_TRUE(allPixels(shown(&view), whole, qRgb(0, 255, 0)));
    EXPECT_TRUE(allPixels(redShot, whole, qRgb(255, 0, 0))) << "a held screenshot changed";

    // A part over the kept frame: the view shows both, the worker's image stays green.
    const QRect part(2, 1, 3, 2);
    Q_EMIT display.imageChanged(filled(part.size(), Qt::blue), part.x(), part.y(), part.width(), part.height());
    QImage view1 = shown(&view);
    EXPECT_TRUE(allPixels(view1, part, qRgb(0, 0, 255)));
    EXPECT_EQ(view1.pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(view1.pixel(5, 2), qRgb(0, 255, 0));
    EXPECT_TRUE(allPixels(frame, whole, qRgb(0, 255, 0))) << "a part was painted into the worker's frame";

    // The green frame's memory is free again: the next frame is written there, whole.
    const uchar* greenBits = frame.constBits();
    frame = QImage();
    frame = full(qRgb(255, 255, 0));
    EXPECT_EQ(frame.constBits(), greenBits);
    Q_EMIT display.imageChanged(frame, 0, 0, size.width(), size.height());
    EXPECT_TRUE(allPixels(shown(&view), whole, qRgb(255, 255, 0)));

    // And a part after the reuse.
    Q_EMIT display.imageChanged(filled({2, 2}, Qt::red), 6, 2, 2, 2);
    view1 = shown(&view);
    EXPECT_TRUE(allPixels(view1, QRect(6, 2, 2, 2), qRgb(255, 0, 0)));
    EXPECT_TRUE(allPixels(view1, QRect(0, 0, 8, 2), qRgb(255, 255, 0)));
    EXPECT_TRUE(allPixels(frame, whole, qRgb(255, 255, 0)));
    EXPECT_TRUE(allPixels(redShot, whole, qRgb(255, 0, 0)));
}

TEST(ConsoleOpener, OpensConsolesOfMachinesWithADisplayAndAsksOnceForHeldOnes)
{
    struct Row
    {
        const char* name;
        QList<ConsoleCandidate> candidates;
        bool answer;
        QList<qint64> opened;
        int questions;
    };
    auto candidate = [](qint64 id, int flags, bool inUse) { return ConsoleCandidate{id, flags, inUse, {}}; };
    const qint64 big = (qint64(1) << 40) + 3;
    const Row rows[] = {
        {"free displays open without a question", {candidate(1, 2, false), candidate(big, 3, false)}, false, {1, big}, 0},
        {"no display bit: skipped", {candidate(1, 1, false), candidate(2, 2, false)}, false, {2}, 0},
        {"held display, yes", {candidate(1, 2, true), candidate(2, 2, true), candidate(3, 2, false)}, true, {1, 2, 3}, 1},
        {"held display, no", {candidate(1, 2, true), candidate(2, 2, false)}, false, {2}, 1},
        {"held display without the display bit still asks", {candidate(1, 0, true), candidate(2, 2, true)}, true, {2}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int questions = 0;
        QList<qint64> requested;
        QList<ConsoleCandidate> candidates = row.candidates;
        for (ConsoleCandidate& c : candidates)
            c.open = [&requested, id = c.id] { requested << id; };
        const QList<qint64> opened = openConsoles(candidates, [&] {
            ++questions;
            return row.answer;
        });
        EXPECT_EQ(opened, row.opened);
        EXPECT_EQ(requested, row.opened);
        EXPECT_EQ(questions, row.questions);
    }
}

TEST(ConsoleRecords, ADisplayRecordIsLoggedWithoutItsPassword)
{
    RemoteDisplayInfo info;
    info.host = QStringLiteral("10.0.0.5");
    info.port = 5901;
    info.type = RemoteDisplayType::Spice;
    info.password = QStringLiteral("s3cret-ticket");
    info.secure = true;
    QString text;
    QDebug(&text) << info;
    EXPECT_TRUE(text.contains(QStringLiteral("10.0.0.5:5901"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("secure")));
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret"))) << text.toStdString();
}
