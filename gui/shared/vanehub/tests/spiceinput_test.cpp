// Keyboard and mouse of a SPICE console, as our own SPICE server receives them.

#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/spice/keyhash.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#include "gui/shared/vanehub/tests/support/spiceserverprocess.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace RemoteAccess;
using TestSupport::waitFor;
using VanehubTest::TestServer;

namespace {

// X keycode to set-1 make code (0x100 and up: E0-prefixed), laid out as the keyboard
// reference gives it: keycodes 9 to 92 run on from Escape; from 90 on, rows of ten.
std::map<unsigned, unsigned> referenceTable()
{
    std::map<unsigned, unsigned> table;
    for (unsigned k = 9; k <= 92; ++k)
        table[k] = k - 8;
    const unsigned none = 0;
    const unsigned rows[][10] = {
        {0x52, 0x53, 0x54, 0x76, 0x56, 0x57, 0x58, 0x73, 0x78, 0x77},           // 90
        {0x79, 0x70, 0x7B, 0x5C, 0x11C, 0x11D, 0x135, 0x54, 0x138, 0x5B},       // 100
        {0x147, 0x148, 0x149, 0x14B, 0x14D, 0x14F, 0x150, 0x151, 0x152, 0x153}, // 110
        {0x16F, 0x120, 0x12E, 0x130, 0x15E, 0x59, 0x14E, 0x146, 0x10B, 0x7E},   // 120
        {none, 0x10D, 0x7D, 0x15B, 0x15C, 0x15D, 0x168, 0x105, 0x106, 0x107},   // 130
        {0x10C, 0x178, 0x64, 0x65, 0x141, 0x13C, 0x175, 0x11E, 0x121, 0x66},    // 140
        {0x15F, 0x163, 0x67, 0x68, 0x69, 0x113, 0x11F, 0x117, 0x102, 0x6A},     // 150
        {0x112, 0x6B, 0x126, 0x16C, 0x166, 0x16B, 0x16A, 0x169, 0x123, 0x6C},   // 160
        {0x17D, 0x119, 0x122, 0x110, 0x124, 0x131, 0x118, 0x63, 0x70, 0x101},   // 170
        {0x132, 0x167, 0x71, 0x72, 0x108, 0x75, 0x10F, 0x176, 0x17B, 0x109},    // 180
        {0x10A, 0x5D, 0x5E, 0x5F, 0x55, 0x103, 0x177, 0x104, 0x5A, 0x74},       // 190
        {0x179, 0x6D, 0x6F, 0x115, 0x116, 0x11A, 0x11B, 0x127, 0x128, 0x129},   // 200
        {0x12B, 0x12C, 0x12D, 0x125, 0x12F, 0x133, 0x134, 0x136, 0x139, 0x13A}, // 210
        {0x13B, 0x13D, 0x13E, 0x13F, 0x140, 0x165, 0x142, 0x143, 0x144, 0x145}, // 220
        {0x114, 0x14A, 0x14C, 0x154, 0x16D, 0x156, 0x157, 0x158, 0x159, 0x15A}, // 230
        {0x164, 0x10E, 0x155, 0x170, 0x171, 0x172, 0x173, 0x174, none, none},   // 240
    };
    for (unsigned row = 0; row < sizeof rows / sizeof rows[0]; ++row)
        for (unsigned col = 0; col < 10; ++col)
            if (rows[row][col] != none)
                table[90 + row * 10 + col] = rows[row][col];
    return table;
}

// The bytes a guest keyboard gets for a press or a release of `code`.
QStringList wireBytes(unsigned code, bool pressed)
{
    auto line = [](unsigned byte) {
        return QStringLiteral("key ") + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    };
    const unsigned brk = pressed ? 0 : 0x80;
    if (code < 0x100)
        return {line(code | brk)};
    return {line(0xE0), line((code - 0x100) | brk)};
}

class SpiceInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RemoteManager::create(&host);
        manager = RemoteManager::instance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override
    {
        view.reset();
        delete RemoteManager::instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A console on our server, and its view; keys flow once it returns true.
    void open(const QStringList& serverOptions = {})
    {
        ASSERT_TRUE(server.start(serverOptions));
        RemoteDisplayInfo info = VanehubTest::spiceDisplay(server.port(), {});
        manager->newConnection(VanehubTest::answeredRequest(1, info), {7, QStringLiteral("Small lab")});
        ASSERT_TRUE(waitFor([&] { return manager->hasClient(1); }));
        view.reset(qobject_cast<ImageRemoteView*>(manager->createRemoteView(1)));
        ASSERT_TRUE(view);
        // Escape taps until the server hears one: the inputs channel is up.
        bool flowing = false;
        for (int i = 0; i < 100 && !flowing; ++i) {
            key(9, true);
            key(9, false);
            flowing = server.waitForLine(QStringLiteral("key 81"), 200);
        }
        ASSERT_TRUE(flowing) << server.lines().join('|').toStdString();
        mark();
    }
    void key(unsigned keycode, bool pressed) { Q_EMIT view->keyEvent(KeyInfo{keycode, pressed}); }
    void mouse(int x, int y, MouseButton button, MouseEventType type)
    {
        Q_EMIT view->mouseEvent(MouseInfo{x, y, button, type});
    }
    // Taps "1" and waits for it: everything sent before is in, and what follows the
    // mark is what was sent after it.
    void mark()
    {
        key(10, true);
        key(10, false);
        ASSERT_TRUE(waitFor([&] { return server.lines().lastIndexOf(QStringLiteral("key 82")) >= _from; }))
            << server.lines().mid(_from).join('|').toStdString();
        _from = server.lines().lastIndexOf(QStringLiteral("key 82")) + 1;
        _markFrom = _from;
    }
    // Lines with `prefix` received since the mark before the last one, marks left out.
    QStringList since(const QString& prefix)
    {
        QStringList lines = server.lines().mid(_previousFrom, _markFrom - _previousFrom - 2);
        QStringList result;
        for (const QString& line : lines)
            if (line.startsWith(prefix))
                result << line;
        return result;
    }
    // Sends `actions`, then a mark, and gives what the server received in between.
    template<class Actions>
    QStringList received(const QString& prefix, Actions actions)
    {
        _previousFrom = _from;
        actions();
        mark();
        return since(prefix);
    }

    VanehubTest::SessionHost host;
    RemoteManager* manager = nullptr;
    TestServer server;
    std::unique_ptr<ImageRemoteView> view;
    int _from = 0;
    int _markFrom = 0;
    int _previousFrom = 0;
};

} // namespace

TEST(KeyHashTest, TheTableIsTheReferenceAndHasNoEntryOutsideIt)
{
    const KeyHash& table = staticKeyHash();
    const auto reference = referenceTable();
    EXPECT_EQ(table.size(), 238);
    EXPECT_EQ(reference.size(), 238u);
    for (const auto& [keycode, code] : reference) {
        EXPECT_EQ(table.value(keycode), code) << keycode;
        // Make codes only: the library forms break codes.
        EXPECT_LT(code & 0xFF, 0x80u) << keycode;
    }
    for (unsigned keycode : {0u, 1u, 8u, 130u, 248u, 255u, 256u, 0xFFFFFFFFu})
        EXPECT_FALSE(table.contains(keycode)) << keycode;
    EXPECT_EQ(table.value(92), 0x54);
    EXPECT_EQ(table.value(107), 0x54);
    EXPECT_EQ(table.value(101), 0x70);
    EXPECT_EQ(table.value(178), 0x70);
    EXPECT_EQ(&staticKeyHash(), &table);
}

TEST_F(SpiceInputTest, EveryKeyOfTheTableReachesTheGuestAsItsScanCode)
{
    open();
    if (HasFatalFailure())
        return;
    QStringList expected;
    const QStringList got = received(QStringLiteral("key "), [&] {
        for (const auto& [keycode, code] : referenceTable()) {
            key(keycode, true);
            key(keycode, false);
            expected << wireBytes(code, true) << wireBytes(code, false);
        }
    });
    EXPECT_EQ(got.size(), expected.size());
    for (int i = 0; i < qMin(got.size(), expected.size()); ++i)
        ASSERT_EQ(got.at(i), expected.at(i)) << "line " << i;
    // Keypad Enter goes out E0-prefixed.
    EXPECT_EQ(wireBytes(0x11C, true), (QStringList{"key E0", "key 1C"}));
}

TEST_F(SpiceInputTest, KeysTypedAsTheConsoleOpensReachTheGuestOnceItsKeyboardIsUp)
{
    ASSERT_TRUE(server.start({}));
    RemoteDisplayInfo info = VanehubTest::spiceDisplay(server.port(), {});
    manager->newConnection(VanehubTest::answeredRequest(1, info), {7, QStringLiteral("Small lab")});
    ASSERT_TRUE(waitFor([&] { return manager->hasClient(1); }));
    view.reset(qobject_cast<ImageRemoteView*>(manager->createRemoteView(1)));
    ASSERT_TRUE(view);
    // At once, while the inputs channel is still being opened: "1", then "2".
    key(10, true);
    key(10, false);
    key(11, true);
    key(11, false);
    ASSERT_TRUE(waitFor([&] { return server.lines().contains(QStringLiteral("key 83")); }))
        << "the keys typed before the keyboard was up: " << server.lines().join('|').toStdString();
    QStringList keys;
    for (const QString& line : server.lines())
        if (line.startsWith(QStringLiteral("key ")))
            keys << line;
    EXPECT_EQ(keys,
              (QStringList{QStringLiteral("key 02"), QStringLiteral("key 82"), QStringLiteral("key 03"),
                           QStringLiteral("key 83")}));
}

TEST_F(SpiceInputTest, AKeyWithoutScanCodeIsLoggedAndSendsNothing)
{
    open();
    if (HasFatalFailure())
        return;
    MessageCapture log;
    const QStringList got = received(QStringLiteral("key "), [&] {
        for (unsigned keycode : {130u, 0u, 8u, 248u, 255u}) {
            key(keycode, true);
            key(keycode, false);
        }
    });
    EXPECT_TRUE(got.isEmpty()) << got.join('|').toStdString();
    EXPECT_EQ(log.texts(QtDebugMsg).count(QStringLiteral("Bad hardware keyboard code")), 10);
}

TEST_F(SpiceInputTest, LeftControlWithRightAltIsAltGrAlone)
{
    open();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(received(QStringLiteral("key "),
                       [&] {
                           key(37, true);
                           key(108, true);
                       }),
              (QStringList{"key 1D", "key 9D", "key E0", "key 38"}));
    // Right Alt's release releases it once; Left Control's is sent as it comes.
    EXPECT_EQ(received(QStringLiteral("key "), [&] { key(108, false); }), (QStringList{"key E0", "key B8"}));
    EXPECT_EQ(received(QStringLiteral("key "), [&] { key(37, false); }), (QStringList{"key 9D"}));
    // Both held, Right Alt first: Left Control never goes down in the guest.
    EXPECT_EQ(received(QStringLiteral("key "),
                       [&] {
                           key(108, true);
                           key(37, true);
                       }),
              (QStringList{"key E0", "key 38", "key 9D", "key E0", "key 38"}));
    // Focus lost with Right Alt listed twice: released twice.
    EXPECT_EQ(received(QStringLiteral("key "), [&] { Q_EMIT view->focusOutEvent(); }),
              (QStringList{"key E0", "key B8", "key E0", "key B8"}));
}

TEST_F(SpiceInputTest, KeysHeldWhenTheViewLosesTheFocusAreReleased)
{
    open();
    if (HasFatalFailure())
        return;
    // Shift held, "a" held with one auto-repeat.
    EXPECT_EQ(received(QStringLiteral("key "),
                       [&] {
                           key(50, true);
                           key(38, true);
                           key(38, true);
                       }),
              (QStringList{"key 2A", "key 1E", "key 1E"}));
    EXPECT_EQ(received(QStringLiteral("key "), [&] { Q_EMIT view->focusOutEvent(); }),
              (QStringList{"key AA", "key 9E", "key 9E"}));
    // Nothing is held any more.
    EXPECT_TRUE(received(QStringLiteral("key "), [&] { Q_EMIT view->focusOutEvent(); }).isEmpty());
    // A release sent for a key never pressed still goes out.
    EXPECT_EQ(received(QStringLiteral("key "), [&] { key(38, false); }), (QStringList{"key 9E"}));
}

TEST_F(SpiceInputTest, TheGuestFollowsTheLocalLockKeysOnFocusIn)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool is not installed");
    open();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(getKeyboardLockState(), 0u);
    // Locks all off: the guest (whose lights are off too) is told nothing to change.
    EXPECT_TRUE(received(QStringLiteral("key "), [&] { Q_EMIT view->focusInEvent(); }).isEmpty());

    auto tapCapsLock = [] {
        return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Caps_Lock")}) == 0;
    };
    ASSERT_TRUE(tapCapsLock());
    ASSERT_TRUE(waitFor([] { return getKeyboardLockState() == 4; }, 5000)) << getKeyboardLockState();
    // Mask 4: the guest's keyboard gets a Caps Lock tap to light its own.
    EXPECT_EQ(received(QStringLiteral("key "), [&] { Q_EMIT view->focusInEvent(); }), (QStringList{"key 3A", "key BA"}));
    // Lit on both sides: nothing to change.
    EXPECT_TRUE(received(QStringLiteral("key "), [&] { Q_EMIT view->focusInEvent(); }).isEmpty());
    // Put out locally: the pointer's entry puts it out in the guest.
    ASSERT_TRUE(tapCapsLock());
    ASSERT_TRUE(waitFor([] { return getKeyboardLockState() == 0; }, 5000));
    EXPECT_EQ(received(QStringLiteral("key "), [&] { Q_EMIT view->enterEvent(); }), (QStringList{"key 3A", "key BA"}));
}

TEST_F(SpiceInputTest, ServerModeSendsMotionAndButtonsAsHeld)
{
    open({QStringLiteral("--no-agent")});
    if (HasFatalFailure())
        return;
    const QString any = QString();
    // The first move has nothing to move from; then the difference.
    EXPECT_EQ(received(QStringLiteral("mouse "),
                       [&] {
                           mouse(100, 100, NoButton, Move);
                           mouse(110, 95, NoButton, Move);
                       }),
              (QStringList{"mouse 10 -5 0 0"}));
    // A left drag with a wheel turn and a right press in it: the left button stays
    // held throughout (the server's mask: left 1, right 2).
    EXPECT_EQ(received(any,
                       [&] {
                           mouse(110, 95, LeftButton, Press);
                           mouse(120, 95, NoButton, Move);
                           mouse(120, 95, NoButton, WheelUp);
                           mouse(120, 95, RightButton, Press);
                           mouse(120, 97, NoButton, Move);
                           mouse(120, 97, RightButton, Release);
                           mouse(120, 97, NoButton, WheelDown);
                           mouse(120, 97, LeftButton, Release);
                       })
                  .filter(QRegularExpression(QStringLiteral("^(mouse|buttons) "))),
              (QStringList{"mouse 0 0 0 1", "mouse 10 0 0 1", "mouse 0 0 -1 1", "buttons 1", "mouse 0 0 0 3",
                           "mouse 0 2 0 3", "buttons 1", "mouse 0 0 1 1", "buttons 1", "buttons 0"}));
    // A release never pressed leaves nothing held; a side button sends nothing.
    EXPECT_EQ(received(any,
                       [&] {
                           mouse(120, 97, MiddleButton, Release);
                           mouse(120, 97, NoButton, Press);
                           mouse(121, 97, NoButton, Move);
                       })
                  .filter(QRegularExpression(QStringLiteral("^(mouse|buttons) "))),
              (QStringList{"buttons 0", "mouse 1 0 0 0"}));
}

TEST_F(SpiceInputTest, TheGuestCursorIsShownMovedHiddenAndReset)
{
    open({QStringLiteral("--no-agent"), QStringLiteral("--cursor")});
    if (HasFatalFailure())
        return;
    // A black guest screen (this server has none), which the cursor is drawn over.
    view->sizeChange(QSize(240, 160));
    view->resize(240, 160);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The server's shape: pixel (x, y) is 0xFF000000 | x << 16 | y << 8 | 0x5A.
    QImage shape(16, 12, QImage::Format_ARGB32);
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x)
            shape.setPixel(x, y, 0xFF000000u | uint(x) << 16 | uint(y) << 8 | 0x5Au);
    auto pointerIsShape = [&] {
        const QCursor cursor = view->cursor();
        return cursor.shape() == Qt::BitmapCursor
            && cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32) == shape;
    };
    auto drawnAt = [&](int x, int y) {
        const QImage picture = view->grab().toImage();
        return picture.pixel(x + 7, y + 4) == shape.pixel(7, 4) && picture.pixel(x + 15, y + 11) == shape.pixel(15, 11);
    };
    auto blank = [&] { return view->cursor().shape() == Qt::BlankCursor; };

    server.command("cursor set 16 12 3 5 40 30");
    // Red, green and blue as the guest gave them (the pixel of (7, 4) is 0xFF07045A).
    ASSERT_TRUE(waitFor(pointerIsShape)) << std::hex << view->cursor().pixmap().toImage().pixel(7, 4);
    EXPECT_EQ(view->cursor().hotSpot(), QPoint(3, 5));
    server.command("cursor move 100 60");
    EXPECT_TRUE(waitFor([&] { return drawnAt(100, 60); }));

    // Hidden by the guest: no pointer over the view and nothing drawn.
    server.command("cursor hide");
    ASSERT_TRUE(waitFor(blank));
    EXPECT_TRUE(waitFor([&] { return !drawnAt(100, 60); }));
    // Shown again.
    server.command("cursor set 16 12 3 5 40 30");
    ASSERT_TRUE(waitFor(pointerIsShape));
    server.command("cursor move 50 20");
    EXPECT_TRUE(waitFor([&] { return drawnAt(50, 20); }));

    server.command("cursor reset");
    EXPECT_TRUE(waitFor(blank));
}
