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
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace RemoteAccess;
using VanehubTest::TestWorker;

namespace {

// The constructor leaves a QImage's memory uninitialised, so fill() must set every pixel before a
// test compares any of them.
QImage filled(QSize size, QColor color, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(color);
    return image;
}

// What the worker table held for SPICE once the libraries had loaded, before any test
// replaced it.
const bool fennvaneAtLoad = [] {
    // This initialiser runs before main, so the answer does not depend on the order of the tests,
    // one of which overwrites the SPICE entry. The probe worker is owned by the unique_ptr and is
    // gone when the lambda returns; only the yes or no is kept.
    RemoteDisplayInfo info;
    info.type = RemoteDisplayType::Spice;
    std::unique_ptr<Worker> worker(RemoteManagerTest::createWorker(info));
    return qobject_cast<Fennvane*>(worker.get()) != nullptr;
}();

// What the view paints.
QImage shown(QWidget* view) { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// True when every pixel in rect equals rgb, alpha included: qRgb sets alpha to 255, which is also
// what pixel() gives for an RGB32 image. An empty rect has no pixel to differ and gives true.
bool allPixels(const QImage& image, const QRect& rect, QRgb rgb)
{
    // QRect::right() and bottom() name the last column and row inside the rectangle, hence the <=.
    // QRect(100, 50, 20, 20) is read from x 100 to 119 and from y 50 to 69.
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
    // Halves round towards positive infinity: 10.5 gives 11, -0.5 gives 0 and -1.5 gives -1. A
    // button without a counterpart becomes NoButton while its position and event type still pass.
    // Positions are not clamped, so -20 and 9000 come out unchanged.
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
    // Wheel positions are cut towards zero, not rounded as for buttons: 10.9 gives 10 and -3.9
    // gives -3. Only the sign of the delta counts, and a delta of 0 is reported as WheelUp.
    EXPECT_EQ(wheelInfoFor({10.9, -3.9}, 120), (MouseInfo{10, -3, NoButton, WheelUp}));
    EXPECT_EQ(wheelInfoFor({1, 1}, 0), (MouseInfo{1, 1, NoButton, WheelUp}));
    EXPECT_EQ(wheelInfoFor({1, 1}, -1), (MouseInfo{1, 1, NoButton, WheelDown}));
}

TEST(ConsoleRecords, CrossQueuedConnectionsUnderTheirFullNames)
{
    // Registration has to come first: a queued call stores a copy of its arguments, and Qt finds
    // out how to copy them through the type name given to Q_ARG. The lookup is by exact text, so
    // the name needs its namespace.
    registerInputTypes();
    EXPECT_NE(QMetaType::type("RemoteAccess::KeyInfo"), int(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("RemoteAccess::MouseInfo"), int(QMetaType::UnknownType));
    ImageDisplay display;
    QList<KeyInfo> keys;
    QObject::connect(&display, &ImageDisplay::keyboardEventReceived, &display, [&](KeyInfo k) { keys << k; });
    QMetaObject::invokeMethod(&display, "keyboardEventReceived", Qt::QueuedConnection,
                              Q_ARG(RemoteAccess::KeyInfo, (KeyInfo{95, true})));
    // The queued call waits in the event queue until here; without this step the list would still
    // be empty.
    QCoreApplication::processEvents();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys.front(), (KeyInfo{95, true}));
}

TEST(ImageDisplayTest, KeepsTheFrameThroughSizesUpdatesAndClears)
{
    // Before any size has arrived the display already offers a black 800 x 600 frame, so a caller
    // never gets a null image.
    ImageDisplay display;
    QImage shot = display.getScreenShot();
    EXPECT_EQ(shot.size(), QSize(800, 600));
    EXPECT_EQ(shot.format(), QImage::Format_RGB32);
    EXPECT_TRUE(allPixels(shot, shot.rect(), qRgb(0, 0, 0)));

    // The test emits the display's own signals. The frame is up to date when the emit returns, so
    // the screenshot can be taken with no event loop in between.
    Q_EMIT display.sizeChanged(QSize(1024, 768));
    shot = display.getScreenShot();
    EXPECT_EQ(shot.size(), QSize(1024, 768));
    EXPECT_TRUE(allPixels(shot, shot.rect(), qRgb(0, 0, 0)));

    // A 10 x 10 picture for a 20 x 20 rectangle is scaled into it.
    Q_EMIT display.imageChanged(filled({10, 10}, Qt::red), 100, 50, 20, 20);
    // QImage shares its pixels between copies, so this costs nothing now; it shows below whether
    // the display's next change reaches pictures it has already handed out.
    const QImage before = shot;
    shot = display.getScreenShot();
    EXPECT_TRUE(allPixels(shot, QRect(100, 50, 20, 20), qRgb(255, 0, 0)));
    // The picture covers x 100 to 119 and y 50 to 69. These two points lie just outside its left
    // edge and its lower right corner, so a rectangle one pixel too large fails here.
    EXPECT_EQ(shot.pixel(99, 50), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(120, 70), qRgb(0, 0, 0));
    // A screenshot taken earlier keeps the old picture.
    EXPECT_EQ(before.pixel(100, 50), qRgb(0, 0, 0));

    // Beyond the frame: only the inside part is painted.
    Q_EMIT display.imageChanged(filled({40, 40}, Qt::green), 1004, 748, 40, 40);
    // The frame is 1024 x 768, so from (1004, 748) only 20 columns and 20 rows remain of the 40 x
    // 40 picture. The frame must not grow to take the rest.
    shot = display.getScreenShot();
    EXPECT_TRUE(allPixels(shot, QRect(1004, 748, 20, 20), qRgb(0, 255, 0)));

    // Clearing goes back to the initial 800 x 600 black frame, not to a black frame of the last
    // size. The second signal checks that clearing an already cleared display changes nothing.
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
    // The factory sets no parent, so the caller owns the view, here through the unique_ptr. It is
    // declared after the display and therefore destroyed before it.
    EXPECT_EQ(view->parent(), nullptr);
    EXPECT_EQ(view->display(), &display);
    // The handler below takes its screenshot while imageChanged is still being delivered. It finds
    // blue at (8, 8) only if the display has painted the picture into its frame by then; a later
    // paint would leave black here.
    QRgb seen = 0;
    QObject::connect(&display, &ImageDisplay::imageChanged, image,
                     [&](QImage, int x, int y, int, int) { seen = display.getScreenShot().pixel(x, y); });
    Q_EMIT display.sizeChanged(QSize(64, 48));
    // The view follows the display's size at once, without a layout or an event loop.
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
    // The widget starts without a parent and the display only refers to it. Creating the view
    // makes it the view's child, and the view takes over the size of 320 x 200.
    content->resize(320, 200);
    WidgetDisplay widgetDisplay(content);
    std::unique_ptr<RemoteView> widgetView(factory.createRemoteView(&widgetDisplay));
    ASSERT_TRUE(qobject_cast<WidgetRemoteView*>(widgetView.get()));
    EXPECT_EQ(static_cast<WidgetRemoteView*>(widgetView.get())->widget(), content.data());
    EXPECT_EQ(widgetView->size(), QSize(320, 200));
    // A widget display has no frame to copy: its screenshot is 200 x 200 whatever the size of the
    // widget. The format has an alpha channel, and comparing with qRgb also checks that the
    // sampled pixel is opaque.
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
    // The key passed in goes last, after 37 and 64 are down. The releases follow in the same order
    // as the presses, not reversed, and all six events have been emitted when the call returns.
    view.sendCtrlAltClick(119);
    const QList<KeyInfo> expected{{37, true}, {64, true}, {119, true}, {37, false}, {64, false}, {119, false}};
    EXPECT_EQ(keys, expected);

    WidgetRemoteView widgetView;
    widgetView.sendCtrlAltClick(119); // nothing to send through
    EXPECT_EQ(keys.size(), 6);
}

TEST(WorkerTable, ServesRegisteredTypesWithTheLastRegistration)
{
    // The table is shared by the whole test program. Registering a type again replaces its entry,
    // which this test uses to swap workers and why it has to put the SPICE entry back at the end.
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
    // The record's type selects the class, but its host does not reach the new worker, whose own
    // info stays empty. The caller owns the result, as it has no parent.
    std::unique_ptr<Worker> worker(RemoteManagerTest::createWorker(info));
    ASSERT_TRUE(qobject_cast<TestWorker*>(worker.get()));
    EXPECT_EQ(worker->parent(), nullptr);
    EXPECT_TRUE(worker->info().host.isEmpty());
    EXPECT_EQ(worker->usbManager(), nullptr);
    EXPECT_FALSE(worker->canRedirectUsb());

    RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {VanehubTest::NotAWorker::staticMetaObject, false});
    info.type = RemoteDisplayType::Wmks;
    // An entry whose class is not a Worker gives null rather than an object of the wrong type, and
    // so does a type with no entry. Callers have to check the result.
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
    // The value saved at load time is used because the table itself proves nothing any more: the
    // test above registers Fennvane by hand.
    EXPECT_TRUE(fennvaneAtLoad);
}

TEST(SpiceSurface, IsReadWithItsFormatAndStride)
{
    // A 4 x 3 surface of 32-bit pixels with rows padded to 24 bytes; the padding holds a
    // marker that must never show.
    const int stride = 24;
    // Four pixels take 16 bytes, which leaves 8 bytes of padding in each 24-byte row. A reader
    // that ignored the stride would take row 1 from offset 16, in the padding, and show the marker
    // at (0, 1).
    QByteArray pixels(stride * 3, char(0x7f));
    // Offsets are counted in bytes: y times the stride, then 4 per pixel. The loop below puts x *
    // 40 in red and y * 80 in blue, so every pixel has its own colour and (3, 2) must read as
    // (120, 0, 160).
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
    // The copy has the size of the rectangle asked for, not of the part inside the surface. Its
    // (1, 1) is surface pixel (3, 2), the last valid one; (2, 0) would be column 4 and (0, 2) row
    // 3, both past the edge and so black.
    ASSERT_EQ(copy.size(), QSize(4, 4));
    EXPECT_EQ(copy.pixel(1, 1), qRgb(120, 0, 160));
    EXPECT_EQ(copy.pixel(2, 0), qRgb(0, 0, 0));
    EXPECT_EQ(copy.pixel(0, 2), qRgb(0, 0, 0));

    // 16-bit 565 and 555 surfaces are converted.
    const quint16 pixels565[] = {0xf800, 0x07e0, 0x001f, 0xffff};
    // Two 16-bit pixels fill a 4-byte row exactly, so the third value is pixel (0, 1). Full
    // channels must widen to 255: the five red bits of 0xf800 as well as the six green bits of
    // 0x07e0.
    copy = Fennvane::copySurface(pixels565, 80, {2, 2}, 4, QRect(0, 0, 2, 2));
    EXPECT_EQ(copy.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(copy.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(copy.pixel(0, 1), qRgb(0, 0, 255));
    const quint16 pixels555[] = {0x7c00, 0x03e0};
    // In this layout red sits in bits 10 to 14 and green in bits 5 to 9. Read as 565, the value
    // 0x7c00 would have about half red and some green, so the check tells the two formats apart.
    copy = Fennvane::copySurface(pixels555, 16, {2, 1}, 4, QRect(0, 0, 2, 1));
    EXPECT_EQ(copy.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(copy.pixel(1, 0), qRgb(0, 255, 0));

    // Layouts it cannot read: nothing is read at all.
    EXPECT_TRUE(Fennvane::copySurface(pixels.constData(), 8, {4, 3}, stride, QRect(0, 0, 4, 3)).isNull());
    // A row of 4 pixels needs 16 bytes, so a stride of 8 would make rows overlap. The refusal is a
    // null image, which a caller can tell from a black picture.
    EXPECT_TRUE(Fennvane::copySurface(pixels.constData(), 32, {4, 3}, 8, QRect(0, 0, 4, 3)).isNull());
    EXPECT_TRUE(Fennvane::copySurface(nullptr, 32, {4, 3}, stride, QRect(0, 0, 4, 3)).isNull());
}

// Only a 32-bit surface of a readable layout is lent, and a painter on the lent image never
// writes into the channel's memory.
TEST(SpiceSurface, IsLentOnlyInALayoutTheViewPaintsAsItIs)
{
    const int stride = 24;
    QByteArray pixels(stride * 3, char(0x11));
    struct Row
    {
        const char* name;
        const void* pixels;
        int format;
        QSize size;
        int stride;
        bool lent;
    };
    // A 24-byte row holds six 32-bit pixels: width 6 fits with no padding and is lent, width 7
    // would need 28 bytes and is refused. An empty size is refused too.
    const Row rows[] = {
        {"xRGB", pixels.constData(), 32, {4, 3}, stride, true},
        {"ARGB", pixels.constData(), 96, {4, 3}, stride, true},
        {"rows as wide as the picture", pixels.constData(), 32, {6, 3}, stride, true},
        {"565 is converted instead", pixels.constData(), 80, {4, 3}, stride, false},
        {"555 is converted instead", pixels.constData(), 16, {4, 3}, stride, false},
        {"an alpha mask", pixels.constData(), 8, {4, 3}, stride, false},
        {"rows shorter than the picture", pixels.constData(), 32, {7, 3}, stride, false},
        {"no memory", nullptr, 32, {4, 3}, stride, false},
        {"no picture", pixels.constData(), 32, {0, 3}, stride, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QImage lent = Fennvane::lendSurface(row.pixels, row.format, row.size, row.stride);
        ASSERT_EQ(!lent.isNull(), row.lent);
        if (!row.lent)
            continue;
        // Equal addresses prove that the image lies directly on the surface. constBits() is needed
        // for this, since bits() would make the image copy itself first. The surface must
        // therefore outlive the lent image.
        EXPECT_EQ(lent.constBits(), row.pixels) << "the surface was copied";
        EXPECT_EQ(lent.bytesPerLine(), row.stride);
        EXPECT_EQ(lent.size(), row.size);
        // Both 32-bit formats are lent as RGB32, so alpha bytes in the surface have no effect on
        // what is painted.
        EXPECT_EQ(lent.format(), QImage::Format_RGB32);
    }

    // Both images start on the channel's memory. Because that memory is passed as const, QImage
    // has to copy it before the painter's first write: held turns red in its own copy while lent
    // still points at the surface.
    QImage lent = Fennvane::lendSurface(pixels.constData(), 32, {4, 3}, stride);
    QImage held = lent;
    {
        QPainter painter(&held);
        painter.fillRect(held.rect(), Qt::red);
    }
    EXPECT_EQ(held.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(pixels, QByteArray(stride * 3, char(0x11))) << "a painter wrote into the channel's surface";
    EXPECT_EQ(lent.constBits(), reinterpret_cast<const uchar*>(pixels.constData()));
}

// The view paints the lent surface as it stands: a whole update and a part of one show,
// screenshots are copies that later updates leave alone, and what the display is sent in
// the surface's place (a picture painted over it, a whole frame, a new size) never writes
// into it nor shows it again.
TEST(SpiceSurface, TheViewShowsTheLentSurfaceAndEveryUpdateInIt)
{
    const QSize size(8, 4);
    const int stride = 40;
    // The rows are 32 bytes of pixels and 8 of padding. Nothing else shares this array and its
    // size never changes, so pixels.data() keeps returning the address that the lent images point
    // to.
    QByteArray pixels(stride * size.height(), char(0));
    // Changes the surface's bytes without telling the display, so each test step decides whether
    // and when a signal follows.
    auto paint = [&](const QRect& rect, QRgb rgb) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                memcpy(pixels.data() + y * stride + x * 4, &rgb, 4);
    };
    auto surfacePixel = [&](int x, int y) {
        QRgb rgb;
        memcpy(&rgb, pixels.constData() + y * stride + x * 4, 4);
        return rgb;
    };
    const QRect whole(QPoint(0, 0), size);
    ImageDisplay display;
    ImageRemoteView view;
    view.setDisplay(&display);
    Q_EMIT display.sizeChanged(size);
    view.show();
    // Handles the events that showing the view has queued, so that these first paints are over
    // before the log starts.
    QCoreApplication::processEvents();
    // What the view paints of its own accord, as an update arrives.
    struct PaintLog : QObject
    {
        QList<QRect> painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Keeps the area of each paint and returns false, so the view still gets the event and
            // really paints.
            if (event->type() == QEvent::Paint)
                painted << static_cast<QPaintEvent*>(event)->rect();
            return false;
        }
    } log;
    view.installEventFilter(&log);

    paint(whole, qRgb(255, 0, 0));
    Q_EMIT display.surfaceShown(Fennvane::lendSurface(pixels.constData(), 32, size, stride));
    EXPECT_TRUE(display.showsLentSurface());
    EXPECT_EQ(display.frame().constBits(), reinterpret_cast<const uchar*>(pixels.constData())) << "the surface was copied";
    EXPECT_TRUE(allPixels(shown(&view), whole, qRgb(255, 0, 0)));
    const QImage redShot = display.getScreenShot();
    // The screenshot must be a real copy, or the next change in the surface would alter it. That
    // copy is kept and handed out again until an update arrives, so repeated screenshots of an
    // idle console do not copy each time.
    EXPECT_NE(redShot.constBits(), display.frame().constBits()) << "a screenshot shares the channel's memory";
    EXPECT_EQ(display.getScreenShot().constBits(), redShot.constBits()) << "an unchanged surface was copied again";

    // A whole update: painted at once, the screenshot taken before unchanged.
    paint(whole, qRgb(0, 255, 0));
    // The grab inside shown() also sends the view a paint event, so the log is emptied right
    // before the signal under test.
    log.painted.clear();
    Q_EMIT display.surfaceUpdated(0, 0, size.width(), size.height());
    // No events are processed between the signal and this check, so the view has to repaint within
    // the signal, once and for exactly the updated rectangle.
    EXPECT_EQ(log.painted, QList<QRect>{whole});
    EXPECT_TRUE(allPixels(shown(&view), whole, qRgb(0, 255, 0)));
    EXPECT_TRUE(allPixels(redShot, whole, qRgb(255, 0, 0))) << "a held screenshot changed";
    EXPECT_TRUE(allPixels(display.getScreenShot(), whole, qRgb(0, 255, 0)));

    // A part: painted at once, the rest as it was.
    const QRect part(2, 1, 3, 2);
    paint(part, qRgb(0, 0, 255));
    log.painted.clear();
    Q_EMIT display.surfaceUpdated(part.x(), part.y(), part.width(), part.height());
    EXPECT_EQ(log.painted, QList<QRect>{part});
    QImage picture = shown(&view);
    EXPECT_TRUE(allPixels(picture, part, qRgb(0, 0, 255)));
    // The part covers x 2 to 4 and y 1 to 2, so these points touch it on the left and on the right
    // and must still be green.
    EXPECT_EQ(picture.pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(picture.pixel(5, 2), qRgb(0, 255, 0));
    EXPECT_EQ(display.getScreenShot().pixel(3, 2), qRgb(0, 0, 255));

    // A picture sent over it is painted into a copy of the frame, never into the surface.
    Q_EMIT display.imageChanged(filled({2, 2}, Qt::yellow), 6, 2, 2, 2);
    // The picture makes the display leave the surface for a frame of its own. That frame starts
    // from what the surface held, which is why the blue part is still there beside the yellow
    // square.
    EXPECT_FALSE(display.showsLentSurface());
    picture = shown(&view);
    EXPECT_TRUE(allPixels(picture, QRect(6, 2, 2, 2), qRgb(255, 255, 0)));
    EXPECT_TRUE(allPixels(picture, part, qRgb(0, 0, 255)));
    EXPECT_EQ(surfacePixel(6, 2), qRgb(0, 255, 0)) << "the channel's surface was painted into";
    paint(whole, qRgb(0, 0, 0x7f));
    // The surface has just been overwritten with no signal sent. A view still reading it would
    // show the dark blue here instead of the green of the display's own frame.
    EXPECT_EQ(shown(&view).pixel(0, 0), qRgb(0, 255, 0)) << "the view still paints from the surface";

    // Lent again, then a whole frame in its place: kept as sent, the surface not shown.
    Q_EMIT display.surfaceShown(Fennvane::lendSurface(pixels.constData(), 32, size, stride));
    // Lending again shows what the surface holds now, the dark blue painted above, and drops the
    // frame with the yellow square.
    EXPECT_EQ(shown(&view).pixel(0, 0), qRgb(0, 0, 0x7f));
    const QImage magenta = filled(size, Qt::magenta);
    Q_EMIT display.imageChanged(magenta, 0, 0, size.width(), size.height());
    // A picture that covers the whole frame replaces it by sharing its pixels, with no painting
    // and no copy; the equal addresses show this.
    EXPECT_EQ(display.frame().constBits(), magenta.constBits()) << "a whole frame was copied";
    paint(whole, qRgb(1, 2, 3));
    EXPECT_TRUE(allPixels(shown(&view), whole, qRgb(255, 0, 255)));
    EXPECT_TRUE(allPixels(display.getScreenShot(), whole, qRgb(255, 0, 255)));

    // Lent again, then a new size: black, the surface not shown.
    Q_EMIT display.surfaceShown(Fennvane::lendSurface(pixels.constData(), 32, size, stride));
    Q_EMIT display.sizeChanged(QSize(10, 6));
    EXPECT_FALSE(display.showsLentSurface());
    paint(whole, qRgb(9, 9, 9));
    // The new size is larger than the surface, so the display must have its own black frame: the
    // surface has no memory for columns 8 and 9 or rows 4 and 5.
    EXPECT_TRUE(allPixels(shown(&view), QRect(0, 0, 10, 6), qRgb(0, 0, 0)));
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
    // Leaves the open callback empty; the loop below fills it for each candidate, where it can
    // record the id.
    auto candidate = [](qint64 id, int flags, bool inUse) { return ConsoleCandidate{id, flags, inUse, {}}; };
    // This id does not fit in 32 bits. Cut to an int it would become 3 and no longer match the
    // expected list.
    const qint64 big = (qint64(1) << 40) + 3;
    // The value 2 in flags is the display bit: 2 and 3 are opened, 0 and 1 are skipped even when
    // the answer is yes. Two held displays cause one question, and a no drops only the held ones.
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
        // The id is copied into the callback, so it stays valid after the loop variable is gone;
        // the list is captured by reference because all callbacks append to the same one.
        for (ConsoleCandidate& c : candidates)
            c.open = [&requested, id = c.id] { requested << id; };
        const QList<qint64> opened = openConsoles(candidates, [&] {
            ++questions;
            return row.answer;
        });
        // The returned ids and the callbacks actually run must agree, in the order of the
        // candidates.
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
    // The temporary QDebug ends with this statement, so everything it wrote is in text before the
    // checks read it.
    QDebug(&text) << info;
    EXPECT_TRUE(text.contains(QStringLiteral("10.0.0.5:5901"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("secure")));
    // Looks for the beginning of the password only, so a shortened password in the log fails as
    // well.
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret"))) << text.toStdString();
}
