// Lockable actions and widgets: the lock keeps the element disabled and the enabled state
// the GUI asks for meanwhile is applied at unlock.
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"

#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <type_traits>

using namespace Qsv;

namespace {

enum class Step { Lock, Unlock, Enable, Disable, EnableThroughBase, ChangeText };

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

template<class Element>
void run(Element& element, const Case& c)
{
    element.setEnabled(c.initiallyEnabled);
    for (Step step : c.steps) {
        switch (step) {
        case Step::Lock:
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
            if constexpr (std::is_base_of_v<QAction, Element>)
                static_cast<QAction&>(element).setEnabled(true);
            else
                static_cast<QWidget&>(element).setEnabled(true);
            EXPECT_FALSE(element.isEnabled()) << "a locked element stays disabled";
            break;
        case Step::ChangeText:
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
    parent.setEnabled(false);
    page->lock();
    parent.setEnabled(true);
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
    ASSERT_EQ(state.count(), 3);
    EXPECT_TRUE(state.at(1).at(0).toBool());
    EXPECT_FALSE(state.at(2).at(0).toBool());

    QList<bool> seen;
    LockableCallback callback(nullptr, [&seen](bool locked) { seen << locked; });
    callback.lock();
    callback.unlock();
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}

TEST(LockableTest, InitConfiguresTheAction)
{
    struct Receiver : QObject
    {
        int calls = 0;
        void run() { ++calls; }
    } receiver;
    LockableQAction plain(nullptr);
    plain.init(&receiver, QStringLiteral("Edit"), QStringLiteral("Edit it"), QString(), &Receiver::run);
    EXPECT_EQ(plain.text(), QStringLiteral("Edit"));
    EXPECT_EQ(plain.toolTip(), QStringLiteral("Edit it"));
    EXPECT_TRUE(plain.icon().isNull());
    EXPECT_TRUE(plain.shortcut().isEmpty());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(&plain));
    EXPECT_EQ(receiver.calls, 1);

    LockableQAction full(nullptr);
    full.init(&receiver, QStringLiteral("Copy"), QString(), ICON_DUPLICATE, &Receiver::run, QStringLiteral("Ctrl+C"),
              Qt::WidgetShortcut);
    EXPECT_FALSE(full.icon().isNull());
    EXPECT_EQ(full.shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    EXPECT_EQ(full.shortcutContext(), Qt::WidgetShortcut);
}
