// Lockable actions and widgets: the lock keeps the element disabled and the enabled state
// the GUI asks for meanwhile is applied at unlock; a greyed element's tool tip says why.
#include "gui/shared/widgets/lockable/lockable.h"
#include "common/helpers/rightslist.h"
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/actionbuttonlinker.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <type_traits>

using namespace Qsv;

namespace {

// EnableThroughBase stands for code that holds the element as a plain QAction or QWidget. Qt's
// setEnabled() is not virtual there, so such a call goes past the lockable class.
enum class Step { Lock, Unlock, Enable, Disable, EnableThroughBase, ChangeText };

// A starting state, the steps taken in order and the state expected at the end. The last wish made
// under the lock wins: lock, enable, disable, unlock ends disabled, while lock, enable, unlock
// ends enabled even if the element started disabled.
struct Case
{
    const char* name;
    bool initiallyEnabled;
    std::vector<Step> steps;
    bool enabledAfter;
};

// One table for both kinds of element.
const std::vector<Case> kCases = {
    {"unlock without lock changes nothing", true, {Step::Unlock}, true},
    {"lock then unlock restores enabled", true, {Step::Lock, Step::Unlock}, true},
    {"a disabled element stays disabled", false, {Step::Lock, Step::Unlock}, false},
    {"enabled while locked: applied at unlock", false, {Step::Lock, Step::Enable, Step::Unlock}, true},
    {"lock twice, unlock once", true, {Step::Lock, Step::Lock, Step::Unlock}, true},
    {"a text change while locked keeps the wish", true, {Step::Lock, Step::ChangeText, Step::Unlock}, true},
    {"enable then text change while locked", false, {Step::Lock, Step::Enable, Step::ChangeText, Step::Unlock}, true},
    {"still locked: disabled", false, {Step::Lock, Step::Enable}, false},
    {"disabled while locked: kept at unlock", true, {Step::Lock, Step::Disable, Step::Unlock}, false},
    {"enabled then disabled while locked", false, {Step::Lock, Step::Enable, Step::Disable, Step::Unlock}, false},
    {"enabled through the Qt base while locked", false, {Step::Lock, Step::EnableThroughBase, Step::Unlock}, true},
    {"disabled after an enable through the Qt base",
     false,
     {Step::Lock, Step::EnableThroughBase, Step::Disable, Step::Unlock},
     false},
};

// Written as a template because the action and the button share no base with these methods in the
// Qt classes, yet both must pass the same table.
template<class Element>
void run(Element& element, const Case& c)
{
    // Set before any step, so this is the state the first lock has to remember.
    element.setEnabled(c.initiallyEnabled);
    for (Step step : c.steps) {
        switch (step) {
        case Step::Lock:
            // Locks do not nest. In the case that locks twice, the second lock must not store the
            // disabled state caused by the first, and a single unlock brings the element back.
            element.lock();
            EXPECT_FALSE(element.isEnabled());
            break;
        case Step::Unlock:
            element.unlock();
            break;
        case Step::Enable:
            element.setEnabled(true);
            EXPECT_FALSE(element.isEnabled()) << "a locked element stays disabled";
            break;
        case Step::Disable:
            element.setEnabled(false);
            break;
        case Step::EnableThroughBase:
            // The cast selects Qt's own setEnabled() at compile time. The element has to notice
            // the change, switch itself off again and still keep the request, since the table
            // expects it enabled after the unlock.
            if constexpr (std::is_base_of_v<QAction, Element>)
                static_cast<QAction&>(element).setEnabled(true);
            else
                static_cast<QWidget&>(element).setEnabled(true);
            EXPECT_FALSE(element.isEnabled()) << "a locked element stays disabled";
            break;
        case Step::ChangeText:
            // On an action a new text emits changed(), the signal that a change of the enabled
            // state emits too. It must not be taken for a wish, or the disabled state of the lock
            // would be stored as one.
            element.setText(QStringLiteral("renamed"));
            break;
        }
    }
    EXPECT_EQ(element.isEnabled(), c.enabledAfter);
}

} // namespace

TEST(LockableTest, ActionStateTable)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new element for each case, so no lock or wish carries over from the case before.
        LockableQAction action(nullptr);
        run(action, c);
    }
}

TEST(LockableTest, PushButtonStateTable)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LockableQPushButton button;
        run(button, c);
    }
}

// A disabled parent at lock time is not the widget's own wish.
TEST(LockableTest, WidgetUnderDisabledParentComesBackWithItsParent)
{
    QWidget parent;
    auto* page = new LockableQWidget(&parent);
    // The page is now disabled through its parent, so isEnabled() is false although nobody
    // disabled the page itself. A lock that stored that value would leave the page off for good
    // after the unlock.
    parent.setEnabled(false);
    page->lock();
    parent.setEnabled(true);
    // The parent is enabled again, so what keeps the page off here is the lock alone.
    EXPECT_FALSE(page->isEnabled());
    page->unlock();
    EXPECT_TRUE(page->isEnabled());
}

TEST(LockableTest, LockStateSignalAndCallback)
{
    LockableQAction action(nullptr);
    QSignalSpy state(action.getLockState(), &LockableObjectState::lockStateChanged);
    action.lock();
    action.lock();
    action.setLocked(false);
    // Each call emits, the repeated lock() included, so a receiver must cope with hearing the same
    // state twice in a row.
    ASSERT_EQ(state.count(), 3);
    EXPECT_TRUE(state.at(1).at(0).toBool());
    EXPECT_FALSE(state.at(2).at(0).toBool());

    QList<bool> seen;
    // The list is captured by reference and has to outlive the callback, which is why it is
    // declared first. The function gets true on lock and false on unlock.
    LockableCallback callback(nullptr, [&seen](bool locked) { seen << locked; });
    callback.lock();
    callback.unlock();
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}

TEST(LockableTest, InitConfiguresTheAction)
{
    // A class local to a function cannot carry Q_OBJECT. Connecting by member pointer does not
    // need it, so run() works as a slot here.
    struct Receiver : QObject
    {
        int calls = 0;
        void run() { ++calls; }
    } receiver;
    LockableQAction plain(nullptr);
    // No shortcut is passed and the icon name is null; the action must then have neither, rather
    // than an empty icon or a leftover key.
    plain.init(&receiver, QStringLiteral("Edit"), QStringLiteral("Edit it"), QString(), &Receiver::run);
    EXPECT_EQ(plain.text(), QStringLiteral("Edit"));
    EXPECT_EQ(plain.toolTip(), QStringLiteral("Edit it"));
    EXPECT_TRUE(plain.icon().isNull());
    EXPECT_TRUE(plain.shortcut().isEmpty());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(&plain));
    // Exactly one call shows that init() connected the slot, and connected it once.
    EXPECT_EQ(receiver.calls, 1);

    LockableQAction full(nullptr);
    full.init(&receiver, QStringLiteral("Copy"), QString(), ICON_DUPLICATE, &Receiver::run, QStringLiteral("Ctrl+C"),
              Qt::WidgetShortcut);
    EXPECT_FALSE(full.icon().isNull());
    EXPECT_EQ(full.shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    // An action's default context is Qt::WindowShortcut, so this value can only come from the
    // argument given to init().
    EXPECT_EQ(full.shortcutContext(), Qt::WidgetShortcut);
}

// ---- Why a greyed element is greyed, in its tool tip.

namespace {

using Cause = QsmClient::LockableObject::LockCause;

// The quoted part is the title of the right as users read it, not its identifier, so the tip has
// to translate RIGHT_TOPOLOGY_CREATE before showing it.
const QString refusedTopology = QStringLiteral(
    "You do not have the right \"Create new topology\"; an administrator can give it in the User Manager.");

// The fields enabled and why are what the owner of the element asks for, and locked, cause and
// right describe the lock. The table ranks the two: a refused right beats the owner's reason, but
// with no target to test the owner's reason is shown, as it tells the user what to do next.
struct TipCase
{
    const char* name;
    bool enabled;
    QString why;
    bool locked;
    // Cause and right are used only when locked is true; the unlocked cases fill them with neutral
    // values.
    Cause cause;
    QString right;
    QString shown;
};

// The element's own tip is "New topology".
const std::vector<TipCase> kTipCases = {
    {"enabled: its own tip", true, QStringLiteral("Select one."), false, Cause::None, {}, QStringLiteral("New topology")},
    {"greyed by its owner: the owner's reason",
     false,
     QStringLiteral("Select one."),
     false,
     Cause::None,
     {},
     QStringLiteral("Select one.")},
    {"a refused right wins over the owner's reason", false, QStringLiteral("Select one."), true, Cause::Refused,
     RIGHT_TOPOLOGY_CREATE, refusedTopology},
    {"a refusal while the owner would enable it", true, QString(), true, Cause::Refused, RIGHT_TOPOLOGY_CREATE,
     refusedTopology},
    {"nothing to test (nothing selected): the owner's reason", false, QStringLiteral("Select one."), true,
     Cause::NoTarget, RIGHT_TOPOLOGY_CREATE, QStringLiteral("Select one.")},
    {"the question still out", true, QString(), true, Cause::Asking, RIGHT_TOPOLOGY_CREATE,
     QStringLiteral("Asking the master whether you have the right \"Create new topology\".")},
    {"a right the User Manager does not show", true, QString(), true, Cause::Refused, QStringLiteral("x.y"),
     QStringLiteral("You do not have the right this needs; an administrator can give it in the User Manager.")},
    {"no rights to test, no reason of the owner", true, QString(), true, Cause::NoRights, RIGHT_TOPOLOGY_CREATE,
     QStringLiteral("Your rights could not be read from the master, so this stays off.")},
};

// Takes one element through a whole cycle: its own tip, the reason while greyed, an enable that
// goes around the lock, and its own tip back again.
template<class Element>
void runTip(Element& element, const TipCase& c)
{
    // Given before the element is greyed, so this is the tip that has to be kept aside and
    // restored later.
    element.setToolTip(QStringLiteral("New topology"));
    GreyedTip::setEnabled(&element, c.enabled, c.why);
    // The lock comes after the owner's reason, so both are present and the tip has to choose
    // between them.
    if (c.locked)
        element.setLocked(true, c.cause, c.right);
    EXPECT_EQ(element.toolTip(), c.shown);
    // Enabled through the Qt base while locked (a silent re-disable follows): still why.
    if (c.locked) {
        // Qt's setEnabled() is reached through the alias Base. Putting the element back to
        // disabled must not bring its own tip back with it.
        static_cast<typename Element::Base*>(&element)->setEnabled(true);
        EXPECT_FALSE(element.isEnabled());
        EXPECT_EQ(element.toolTip(), c.shown) << "after an enable through the Qt base";
    }
    // Unlocked and enabled: its own tip again, also one its owner gave meanwhile.
    element.unlock();
    // Unlocking alone is not enough in the cases whose owner keeps the element off. The call is
    // made on the element and not through GreyedTip, so any enable must restore the tip.
    element.setEnabled(true);
    EXPECT_EQ(element.toolTip(), QStringLiteral("New topology"));
    // The tip changes while the element is on, then the element is greyed and enabled once more.
    // The newer text has to return, so the kept tip cannot be the one remembered from the first
    // time.
    element.setToolTip(QStringLiteral("Make a topology"));
    GreyedTip::setEnabled(&element, false, QStringLiteral("Log in first."));
    EXPECT_EQ(element.toolTip(), QStringLiteral("Log in first."));
    element.setEnabled(true);
    EXPECT_EQ(element.toolTip(), QStringLiteral("Make a topology"));
}

// Adds nothing but the alias Base, which tells runTip() which Qt class lies beneath the lockable
// one.
struct TipAction : LockableQAction
{
    using Base = QAction;
    using LockableQAction::LockableQAction;
};

struct TipButton : LockableQPushButton
{
    using Base = QPushButton;
    using LockableQPushButton::LockableQPushButton;
};

} // namespace

TEST(GreyedTipTest, ActionAndButtonSayWhyTheyAreGreyed)
{
    for (const TipCase& c : kTipCases) {
        SCOPED_TRACE(c.name);
        TipAction action(nullptr);
        runTip(action, c);
        QWidget window;
        // The button belongs to the window, which deletes it at the end of each round; the action
        // above has no parent and lives on the stack.
        auto* button = new TipButton(&window);
        runTip(*button, c);
    }
}

// A button that shows an action shows its reason as well.
TEST(GreyedTipTest, AButtonShowingAnActionShowsItsReason)
{
    QWidget window;
    auto* button = new QPushButton(&window);
    QAction action(QStringLiteral("Stop"), nullptr);
    // The linker is kept by no variable: the window is its parent and deletes it. From here on the
    // test changes the action alone, and the button has to follow.
    new ActionButtonLinker(&action, button, &window);
    GreyedTip::setEnabled(&action, false, QStringLiteral("Select a running job to stop it."));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Select a running job to stop it."));
    GreyedTip::setEnabled(&action, true, QString());
    // No tip was ever set on the action, and Qt then uses its text as the tip, so "Stop" is what
    // the button gets back.
    EXPECT_EQ(button->toolTip(), QStringLiteral("Stop"));
}

// A menu says why over a greyed entry, and shows no tip over an entry that is on.
TEST(GreyedTipTest, AMenuShowsTheReasonOfAGreyedEntryAndNoTipOfTheOthers)
{
    // A QMenu shows no tips for its entries by default and the test does not switch them on, so
    // the reason has to appear without that setting.
    QMenu menu;
    QAction* create = menu.addAction(QStringLiteral("Create a new entity"));
    QAction* gates = menu.addAction(QStringLiteral("Manage topology gates"));
    GreyedTip::setEnabled(create, false, QStringLiteral("Log in to a master first (Connect)."));
    GreyedTip::setEnabled(gates, true, QString());
    // popup() returns at once, where exec() would block the test. The wait that follows makes sure
    // the menu is on screen before its entries are measured.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // Asks for the tip over an entry as a resting mouse would, and gives an empty string when none
    // comes up.
    const auto tipOver = [&menu](QAction* action) {
        QToolTip::hideText();
        // The tip goes on a short timer of its own.
        EXPECT_TRUE(TestSupport::waitFor([] { return !QToolTip::isVisible(); }, 5000)) << "wait: the last tip gone";
        // The help event needs the same point twice, in the menu's coordinates to find the entry
        // and in screen coordinates to place the tip.
        const QPoint at = menu.actionGeometry(action).center();
        QHelpEvent help(QEvent::ToolTip, at, menu.mapToGlobal(at));
        // sendEvent() handles the event before it returns, so the tip can be read on the next
        // line.
        QApplication::sendEvent(&menu, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The greyed entry is asked first, so a tip has really been shown before the second call
    // expects none.
    EXPECT_EQ(tipOver(create), QStringLiteral("Log in to a master first (Connect)."));
    EXPECT_EQ(tipOver(gates), QString());
    menu.close();
}
