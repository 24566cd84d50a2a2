// The native keyboard filter and the image view's keyboard grab, on Xvfb.

#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/keyboardeventfilter.h"
#include "gui/shared/vanehub/remoteview.h"
#include "testsupport/waitfor.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

using namespace RemoteAccess;

namespace {

// Builds the event in memory with all other fields zero; nothing is sent to the X server.
xcb_key_press_event_t keyEvent(uint8_t type, uint8_t keycode, uint16_t state = 0)
{
    xcb_key_press_event_t event{};
    event.response_type = type;
    event.detail = keycode;
    event.state = state;
    return event;
}

// A window with a line edit and an image view, active, the view focused and the pointer
// over it: the view holds the keyboard.
class KeyboardTest : public ::testing::Test
{
protected:
    // The order matters: the window has to be active and the view focused before the pointer
    // enters, as only then does the view take the keyboard. A failed ASSERT here keeps the test
    // body from running. The window deletes both widgets, which the layout makes its children.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        edit = new QLineEdit;
        view = new ImageRemoteView;
        view->setMinimumSize(200, 150);
        layout->addWidget(edit);
        layout->addWidget(view);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(activate(&window));
        view->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }));
        enter(view);
        ASSERT_TRUE(view->holdsKeyboard());
    }
    // activateWindow() is only a request to the window system, so Qt's own active window is set as
    // well. The result says whether the window became active in time.
    static bool activate(QWidget* w)
    {
        w->activateWindow();
        QApplication::setActiveWindow(w);
        return QTest::qWaitFor([w] { return w->isActiveWindow(); });
    }
    // Calls the filter directly, as Qt would for a native event. True means the filter took the
    // event and Qt must not handle it; false leaves it to the widgets.
    bool filter(uint8_t type, uint8_t keycode, uint16_t state = 0, const QByteArray& name = "xcb_generic_event_t")
    {
        xcb_key_press_event_t event = keyEvent(type, keycode, state);
        return keyboardFilter.nativeEventFilter(name, &event, nullptr);
    }
    // The event is made up and the real pointer does not move. sendEvent() returns after the view
    // has handled it, so the result can be checked at once.
    static void enter(QWidget* widget)
    {
        QEvent event(QEvent::Enter);
        QApplication::sendEvent(widget, &event);
    }
    static void leave(QWidget* widget)
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    }

    // Not installed on the application: it sees only what filter() passes to it, and key clicks
    // simulated by QTest go past it.
    KeyboardEventFilter keyboardFilter;
    QWidget window;
    QLineEdit* edit = nullptr;
    ImageRemoteView* view = nullptr;
};

} // namespace

TEST_F(KeyboardTest, KeyEventsGoToTheFocusedImageViewAsXKeycodes)
{
    QSignalSpy keys(view, &ImageRemoteView::keyEvent);
    QSignalSpy fullscreen(view, &RemoteView::requestFullscreen);
    struct Case
    {
        uint8_t type;
        uint8_t keycode;
        uint16_t state;
        bool taken;
    };
    // Bit 0x80 in the type marks an event made by another client, so the same key code is refused
    // with it. Three rows are taken, which gives the three key signals checked below.
    const Case cases[] = {
        {XCB_KEY_PRESS, 38, 0, true},                                         // a
        {XCB_KEY_RELEASE, 38, 0, true},         {XCB_KEY_PRESS, 95, 4, true}, // Control+F11: the guest's
        {XCB_KEY_PRESS | 0x80, 38, 0, false},                                 // sent by another client
        {XCB_KEY_RELEASE | 0x80, 38, 0, false}, {XCB_BUTTON_PRESS, 1, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter(c.type, c.keycode, c.state), c.taken) << int(c.type) << " " << int(c.keycode);
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys.at(0).at(0).value<KeyInfo>(), (KeyInfo{38, true}));
    EXPECT_EQ(keys.at(1).at(0).value<KeyInfo>(), (KeyInfo{38, false}));
    EXPECT_EQ(keys.at(2).at(0).value<KeyInfo>(), (KeyInfo{95, true}));
    EXPECT_TRUE(fullscreen.isEmpty());
    // Another platform's events are never read.
    EXPECT_FALSE(filter(XCB_KEY_PRESS, 38, 0, "windows_generic_MSG"));
    // The count has not moved: the event name is checked before the memory is read as an xcb
    // event, although the event itself is a valid press.
    EXPECT_EQ(keys.size(), 3);
}

TEST_F(KeyboardTest, ShiftF11AsksForFullScreenAndStaysWithTheClient)
{
    QSignalSpy keys(view, &ImageRemoteView::keyEvent);
    QSignalSpy fullscreen(view, &RemoteView::requestFullscreen);
    // In the state, 1 is Shift and 4 is Control. Both F11 presses with Shift are taken and ask for
    // full screen but are not passed on, while Shift itself and both releases are. So the guest
    // sees 50 down, 95 up, 50 up.
    EXPECT_TRUE(filter(XCB_KEY_PRESS, 50));        // Shift
    EXPECT_TRUE(filter(XCB_KEY_PRESS, 95, 1));     // Shift+F11
    EXPECT_TRUE(filter(XCB_KEY_PRESS, 95, 1 | 4)); // Shift+Control+F11
    EXPECT_TRUE(filter(XCB_KEY_RELEASE, 95, 1));   // its release goes on
    EXPECT_TRUE(filter(XCB_KEY_RELEASE, 50, 1));
    EXPECT_EQ(fullscreen.size(), 2);
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys.at(0).at(0).value<KeyInfo>(), (KeyInfo{50, true}));
    EXPECT_EQ(keys.at(1).at(0).value<KeyInfo>(), (KeyInfo{95, false}));
    EXPECT_EQ(keys.at(2).at(0).value<KeyInfo>(), (KeyInfo{50, false}));
}

TEST_F(KeyboardTest, OtherWidgetsAndOpenMenusKeepTheirKeys)
{
    QSignalSpy keys(view, &ImageRemoteView::keyEvent);
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }));
    // False leaves the key to Qt, which delivers it to the line edit.
    EXPECT_FALSE(filter(XCB_KEY_PRESS, 38));

    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }));
    QMenu menu(&window);
    menu.addAction(QStringLiteral("Detach"));
    // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_FALSE(filter(XCB_KEY_PRESS, 9)); // Esc closes the menu, not the guest's
    menu.close();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    // Closing the menu may leave the focus elsewhere, and the filter passes keys on only to a
    // focused view.
    if (QApplication::focusWidget() != view)
        view->setFocus();
    EXPECT_TRUE(filter(XCB_KEY_PRESS, 9));
    EXPECT_EQ(keys.size(), 1);
}

TEST_F(KeyboardTest, TheKeyboardIsGrabbedOnlyOverTheViewOfTheActiveWindow)
{
    // The fixture left the view holding the keyboard. Leaving also drops the focus, so it is set
    // again, and the spies below then start from a view that holds nothing.
    leave(view);
    view->setFocus();
    // enterEvent names both a signal without arguments and the event handler; qOverload<>()
    // selects the signal.
    QSignalSpy entered(view, qOverload<>(&ImageRemoteView::enterEvent));
    QSignalSpy held(view, &ImageRemoteView::keyboardHeldChanged);
    enter(view);
    EXPECT_EQ(QWidget::keyboardGrabber(), view);
    EXPECT_EQ(entered.size(), 1);
    // Leaving lets go of the keyboard and of the focus.
    leave(view);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_FALSE(view->hasFocus());
    ASSERT_EQ(held.size(), 2);
    EXPECT_TRUE(held.at(0).at(0).toBool());
    EXPECT_FALSE(held.at(1).at(0).toBool());

    // Another window becomes active: entering the view now takes nothing.
    QWidget other;
    other.resize(100, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    ASSERT_TRUE(activate(&other));
    enter(view);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_NE(QApplication::focusWidget(), view);
    // The console's window becomes active with the pointer still over the view: it holds
    // the keyboard as if the pointer had just come in.
    ASSERT_TRUE(activate(&window));
    // No enter event is sent here: activating the window alone has to bring the grab back, as the
    // view had been entered and not left.
    EXPECT_TRUE(TestSupport::waitFor([&] { return QWidget::keyboardGrabber() == view; }))
        << "the window became active under the pointer, the view did not take the keys";
    EXPECT_EQ(QApplication::focusWidget(), view);
    leave(view);
    ASSERT_TRUE(activate(&other));
    ASSERT_TRUE(TestSupport::waitFor([&] { return QWidget::keyboardGrabber() == nullptr; }));

    // Back in the console's window: the grab holds until the window is left for another.
    ASSERT_TRUE(activate(&window));
    enter(view);
    EXPECT_EQ(QWidget::keyboardGrabber(), view);
    ASSERT_TRUE(activate(&other));
    // This time the view gets no leave event, so losing the active window must be enough to
    // release the grab.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QWidget::keyboardGrabber() == nullptr; }));
}

TEST_F(KeyboardTest, NoShortcutOfTheWindowFiresWhileTheViewHoldsTheKeyboard)
{
    QAction action(QStringLiteral("Close"), &window);
    action.setShortcut(QKeySequence(Qt::CTRL + Qt::Key_W));
    window.addAction(&action);
    QSignalSpy triggered(&action, &QAction::triggered);
    QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(triggered.isEmpty());
    // The second half shows that the shortcut works when another widget has the focus; without it,
    // an action that never fires would pass the check above.
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }));
    QTest::keyClick(edit, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(triggered.size(), 1);
}

// Focused with the pointer elsewhere (a console just opened, the pointer off it), the view
// holds nothing: keys and the window's shortcuts (Ctrl+Q) stay with the window, until the
// pointer enters the view.
TEST_F(KeyboardTest, AFocusedViewWithoutThePointerLeavesKeysAndShortcutsToTheWindow)
{
    leave(view);
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }));
    EXPECT_FALSE(view->holdsKeyboard());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    QAction quit(QStringLiteral("Quit"), &window);
    quit.setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    window.addAction(&quit);
    QSignalSpy triggered(&quit, &QAction::triggered);
    QSignalSpy keys(view, &ImageRemoteView::keyEvent);
    // The view has the focus but does not hold the keyboard, so the filter refuses the press and
    // the window's shortcut can act on the same keys.
    EXPECT_FALSE(filter(XCB_KEY_PRESS, 24, 4)); // Control+Q
    QTest::keyClick(view, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(triggered.size(), 1);
    EXPECT_TRUE(keys.isEmpty());

    enter(view);
    EXPECT_TRUE(view->holdsKeyboard());
    EXPECT_TRUE(filter(XCB_KEY_PRESS, 24, 4));
    QTest::keyClick(view, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(triggered.size(), 1) << "the guest's Ctrl+Q";
    // The one key signal comes from the filter call; the simulated click does not pass through the
    // filter and, with the view holding the keyboard, no longer triggers the action either.
    EXPECT_EQ(keys.size(), 1);
}
