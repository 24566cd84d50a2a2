// Console tab bars, separate console windows and the full-screen overlay, over consoles
// of the console manager driven by the test worker.

#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "gui/shared/widgets/topologywidget/overlay.h"
#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"
#include "testsupport/waitfor.h"

#include <QAction>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace Qsv;
using RemoteAccess::RemoteManager;
using TestSupport::waitFor;
using VanehubTest::TestWorker;

namespace Qsv {

// The menu's reattach and full screen without the menu, as the bar's friend.
class RemoteDisplayBarTest
{
public:
    static void reattach(RemoteDisplayBar& bar) { bar._actionReattachTabSlot(); }
    static void fullscreen(RemoteDisplayBar& bar) { bar._actionFullscreenTabSlot(); }
};

} // namespace Qsv

namespace {

class ConsoleTabsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestWorker::reset();
        RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                        {TestWorker::staticMetaObject, false});
        RemoteManager::create(&host);
        manager = RemoteManager::instance();
        bar = std::make_unique<MainRemoteDisplayBar>(true, nullptr);
        bar->setTabsClosable(true);
        bar->addTab(QStringLiteral("Topology"));
        bar->addTab(QStringLiteral("Mosaic"));
        bar->show();
    }
    void TearDown() override
    {
        bar.reset();
        delete RemoteManager::instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                        {RemoteAccess::Fennvane::staticMetaObject, false});
        RemoteDisplayBar::enableDisplayScaling = true;
    }

    // An open console with its view, and its tab on the main bar; the tab's index.
    int openConsole(qint64 id, const QString& name, QSize size = QSize(1024, 768))
    {
        RemoteManager::ConsoleRequest request;
        request.id = id;
        request.shortName = name;
        request.status = 3;
        request.fetch = [](RemoteManager::FetchSuccess ok, RemoteManager::FetchError) {
            RemoteAccess::RemoteDisplayInfo info;
            info.type = RemoteAccess::RemoteDisplayType::Spice;
            ok(info);
        };
        manager->newConnection(request, {7, QStringLiteral("Small lab")});
        RemoteAccess::RemoteView* view = manager->createRemoteView(id);
        if (auto* display = qobject_cast<RemoteAccess::ImageDisplay*>(view ? view->display() : nullptr))
            Q_EMIT display->sizeChanged(size);
        return bar->addRemoteDisplay(id);
    }

    RemoteTabData data(int index) const { return bar->tabDataAt(index); }

    VanehubTest::SessionHost host;
    RemoteManager* manager = nullptr;
    std::unique_ptr<MainRemoteDisplayBar> bar;
};

} // namespace

TEST(ConsoleTabBar, DragsCarryTheTabIndexAndTheEntityIdInEightBytes)
{
    EXPECT_EQ(RemoteDisplayBar::dragPayload(2, 42).toHex(' '), QByteArray("00 00 00 02 00 00 00 2a"));
}

TEST_F(ConsoleTabsTest, SendKeysOffersThirteenCombinationsWithTheirKeyCodes)
{
    const int index = openConsole(1, QStringLiteral("web"));
    const QVector<QAction*> actions = bar->getSendKeysActions();
    QStringList texts;
    QList<uint> codes;
    for (QAction* action : actions) {
        texts << action->text();
        codes << action->data().toUInt();
    }
    EXPECT_EQ(texts.first(), QStringLiteral("Ctrl+Alt+F1"));
    EXPECT_EQ(texts.last(), QStringLiteral("Ctrl+Alt+Del"));
    EXPECT_EQ(codes, (QList<uint>{67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 95, 96, 119}));

    auto* view = qobject_cast<RemoteAccess::ImageRemoteView*>(manager->getRemoteView(1));
    ASSERT_TRUE(view);
    QList<RemoteAccess::KeyInfo> keys;
    QObject::connect(view, &RemoteAccess::ImageRemoteView::keyEvent, view, [&](RemoteAccess::KeyInfo k) { keys << k; });
    bar->setLastClicked(index);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(actions.last()));
    EXPECT_EQ(
        keys,
        (QList<RemoteAccess::KeyInfo>{{37, true}, {64, true}, {119, true}, {37, false}, {64, false}, {119, false}}));
    bar->setLastClicked(0); // a fixed tab: no console, nothing sent
    ASSERT_TRUE(Qsv::Test::triggerAsUser(actions.first()));
    EXPECT_EQ(keys.size(), 6);
}

TEST_F(ConsoleTabsTest, TheDetachedFlagFollowsDetachReattachAndClose)
{
    const qint64 id = (qint64(1) << 35) + 42;
    const int index = openConsole(id, QStringLiteral("web"));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(bar->currentIndex(), 2);
    EXPECT_EQ(bar->tabText(2), QStringLiteral("web"));
    EXPECT_EQ(data(2).entityId, id);
    EXPECT_FALSE(data(2).detached);
    bar->prepareMenu(2);
    EXPECT_TRUE(bar->detachAction()->isEnabled());
    EXPECT_FALSE(bar->reattachAction()->isEnabled());

    // Detach: a window takes the view, the main tab stays as a placeholder.
    QPointer<RemoteControlSeparateWindow> window = bar->detachFromId(2);
    ASSERT_TRUE(window);
    EXPECT_TRUE(data(2).detached);
    EXPECT_EQ(bar->currentIndex(), 0);
    EXPECT_EQ(window->remoteDisplayBar()->count(), 1);
    EXPECT_TRUE(window->remoteDisplayBar()->tabDataAt(0).detached);
    EXPECT_EQ(window->remoteDisplayBar()->tabText(0), QStringLiteral("web (Small lab)"));
    EXPECT_TRUE(window->isAncestorOf(manager->getRemoteView(id)));
    EXPECT_EQ(window->width(), 1029);
    EXPECT_GE(window->height(), 768);
    EXPECT_LE(window->height(), window->remoteDisplayBar()->height() + 768);
    bar->prepareMenu(2);
    EXPECT_FALSE(bar->detachAction()->isEnabled());
    EXPECT_TRUE(bar->reattachAction()->isEnabled());
    // A single tab in a window cannot be detached further.
    window->remoteDisplayBar()->prepareMenu(0);
    EXPECT_FALSE(window->remoteDisplayBar()->detachAction()->isEnabled());

    // Reattach from the main bar: attached, selected, and the empty window goes. The
    // topology container takes the view back into its page on attachEntityToTab.
    QScrollArea containerPage;
    QObject::connect(bar.get(), &RemoteDisplayBar::attachEntityToTab, &containerPage, [&](qint64 entityId, int) {
        containerPage.takeWidget();
        containerPage.setWidget(manager->getRemoteView(entityId));
    });
    QSignalSpy attach(bar.get(), &RemoteDisplayBar::attachEntityToTab);
    bar->setLastClicked(2);
    RemoteDisplayBarTest::reattach(*bar);
    EXPECT_FALSE(data(2).detached);
    EXPECT_EQ(bar->currentIndex(), 2);
    ASSERT_EQ(attach.size(), 1);
    EXPECT_EQ(attach.front().at(0).value<qint64>(), id);
    ASSERT_TRUE(waitFor([&] { return !window; }));

    // Detach again, then reattach from the window's own bar.
    window = bar->detachFromId(2);
    ASSERT_TRUE(window);
    window->remoteDisplayBar()->setLastClicked(0);
    RemoteDisplayBarTest::reattach(*window->remoteDisplayBar());
    EXPECT_FALSE(data(2).detached);
    EXPECT_EQ(attach.size(), 2);
    ASSERT_TRUE(waitFor([&] { return !window; }));
    EXPECT_TRUE(manager->hasClient(id));

    // Detach again, then close the tab in the window: the console ends, the
    // placeholder goes, the window goes.
    window = bar->detachFromId(2);
    QSignalSpy ended(manager, &RemoteManager::connectionEnded);
    Q_EMIT window->remoteDisplayBar()->tabCloseRequested(0);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(bar->getTabByEntityId(id), -1);
    EXPECT_EQ(bar->count(), 2);
    ASSERT_TRUE(waitFor([&] { return !window && !manager->hasClient(id); }));
}

TEST_F(ConsoleTabsTest, ATabDroppedOnAWindowStaysAsAPlaceholderAndTheWheelNeverLandsOnIt)
{
    openConsole(1, QStringLiteral("web"));
    openConsole(2, QStringLiteral("db"), QSize(320, 200));
    bar->setCurrentIndex(3);
    bar->tabDropped(2);
    EXPECT_TRUE(data(2).detached);
    EXPECT_EQ(bar->currentIndex(), 0);

    // Wheel: no wrap at either end; onto a placeholder it asks for the window.
    QSignalSpy focus(bar.get(), &RemoteDisplayBar::focusOnSeparatedWindowRequested);
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(5, 5), bar->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(bar.get(), &event);
    };
    wheel(120);
    EXPECT_EQ(bar->currentIndex(), 0);
    wheel(-120);
    EXPECT_EQ(bar->currentIndex(), 1);
    wheel(-120);
    EXPECT_EQ(bar->currentIndex(), 1);
    ASSERT_EQ(focus.size(), 1);
    EXPECT_EQ(focus.front().at(0).value<qint64>(), 1);
    bar->setCurrentIndex(3);
    wheel(-120);
    EXPECT_EQ(bar->currentIndex(), 3);

    // A small console gives a window of at least 640 x 480.
    QPointer<RemoteControlSeparateWindow> window = bar->detachFromId(3);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width(), 645);
    EXPECT_GE(window->height(), 480);
    EXPECT_LE(window->height(), window->remoteDisplayBar()->height() + 480);
    delete window;
}

// A console tab moves only between the bars of its own topology: dropped on another
// topology's bars it is refused and both sides stay as they were, so the console is not
// lost; dropped back on its own main bar it is attached again.
TEST_F(ConsoleTabsTest, ATabDropsOnlyOnTheBarsOfItsOwnTopology)
{
    const qint64 id = (qint64(1) << 33) + 5;
    ASSERT_EQ(openConsole(id, QStringLiteral("web")), 2);
    MainRemoteDisplayBar otherTopology(true, nullptr);
    otherTopology.addTab(QStringLiteral("Topology"));
    otherTopology.addTab(QStringLiteral("Mosaic"));
    QPointer<RemoteControlSeparateWindow> window = bar->detachFromId(2);
    ASSERT_TRUE(window);
    RemoteDisplayBar* windowBar = window->remoteDisplayBar();
    const QByteArray payload = RemoteDisplayBar::dragPayload(0, id);

    EXPECT_FALSE(otherTopology.acceptsDropFrom(windowBar));
    EXPECT_FALSE(otherTopology.dropFrom(windowBar, payload));
    EXPECT_EQ(otherTopology.count(), 2);
    ASSERT_TRUE(window);
    EXPECT_EQ(windowBar->count(), 1);
    EXPECT_TRUE(data(2).detached);
    EXPECT_TRUE(window->isAncestorOf(manager->getRemoteView(id)));
    EXPECT_TRUE(manager->hasClient(id));
    // Nor may the main bar's tab go into another topology's window.
    RemoteControlSeparateWindow otherWindow(&otherTopology, nullptr);
    EXPECT_FALSE(otherWindow.remoteDisplayBar()->acceptsDropFrom(bar.get()));
    EXPECT_FALSE(bar->acceptsDropFrom(bar.get()));

    // Back on its own main bar: attached, the container takes the view back.
    QScrollArea containerPage;
    QObject::connect(bar.get(), &RemoteDisplayBar::attachEntityToTab, &containerPage, [&](qint64 entityId, int) {
        containerPage.takeWidget();
        containerPage.setWidget(manager->getRemoteView(entityId));
    });
    EXPECT_TRUE(bar->acceptsDropFrom(windowBar));
    EXPECT_TRUE(bar->dropFrom(windowBar, payload));
    EXPECT_FALSE(data(2).detached);
    EXPECT_EQ(bar->currentIndex(), 2);
    ASSERT_TRUE(waitFor([&] { return !window; }));
    EXPECT_EQ(containerPage.widget(), manager->getRemoteView(id));
    EXPECT_TRUE(manager->hasClient(id));
    containerPage.takeWidget();
}

TEST_F(ConsoleTabsTest, ClosingAWindowClosesEveryConsoleItShowsAndEscapeDoesNot)
{
    openConsole(1, QStringLiteral("web"));
    openConsole(2, QStringLiteral("db"));
    QPointer<RemoteControlSeparateWindow> window = bar->detachFromId(2);
    ASSERT_TRUE(window);
    window->addView(1); // already there: only selected
    EXPECT_EQ(window->remoteDisplayBar()->count(), 1);
    window->addView(99); // no such console: nothing
    EXPECT_EQ(window->remoteDisplayBar()->count(), 1);
    // The second console joins the window, as a drop would add it.
    window->addView(2);
    bar->tabDropped(3);
    EXPECT_EQ(window->remoteDisplayBar()->count(), 2);

    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());

    QSignalSpy ended(manager, &RemoteManager::connectionEnded);
    window->close();
    EXPECT_EQ(ended.size(), 2);
    EXPECT_EQ(bar->count(), 2);
    ASSERT_TRUE(waitFor([&] { return !window; }));
}

TEST_F(ConsoleTabsTest, FullScreenShowsTheRetractedOverlayAndHandsTheConsoleBackOnExit)
{
    openConsole(1, QStringLiteral("web"));
    openConsole(2, QStringLiteral("db"));
    openConsole(3, QStringLiteral("dns"));
    bar->setLastClicked(2);
    RemoteDisplayBarTest::fullscreen(*bar); // attached console: a new window, in full screen
    EXPECT_TRUE(data(2).detached);
    QPointer<RemoteControlSeparateWindow> window;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<RemoteControlSeparateWindow*>(w))
            window = candidate;
    ASSERT_TRUE(window);
    ToolBarOverlay* overlay = window->toolBarOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(window->remoteDisplayBar()->isHidden());
    ASSERT_TRUE(overlay->pinButton());
    EXPECT_FALSE(overlay->pinButton()->isChecked());
    ASSERT_TRUE(waitFor([&] { return overlay->isRetracted() && overlay->height() <= 2; }, 3000));
    EXPECT_EQ(overlay->y(), 0);
    EXPECT_EQ(overlay->x(), (window->width() - overlay->width()) / 2);
    // Six buttons with the pin: leave, send keys, USB redirection, previous, next.
    EXPECT_EQ(overlay->findChildren<QToolButton*>().size(), 6);

    // Previous and next wrap around the window's consoles.
    window->addView(2);
    window->addView(3);
    EXPECT_EQ(window->stackedWidget()->count(), 3);
    window->remoteDisplayBar()->setCurrentIndex(2);
    QMetaObject::invokeMethod(window, "_selectNextFullscreen");
    EXPECT_EQ(window->stackedWidget()->currentIndex(), 0);
    QMetaObject::invokeMethod(window, "_selectPreviousFullscreen");
    EXPECT_EQ(window->stackedWidget()->currentIndex(), 2);
    window->remoteDisplayBar()->setCurrentIndex(0);

    // Leaving hands the shown console back to the main bar.
    window->exitFullscreen();
    EXPECT_FALSE(data(2).detached);
    EXPECT_EQ(window->toolBarOverlay(), nullptr);
    EXPECT_EQ(window->remoteDisplayBar()->count(), 2);
    delete window;
}

TEST_F(ConsoleTabsTest, ThePageTellsTheConsoleItsRoomOnceAfterResizesWhileScalingIsOn)
{
    openConsole(1, QStringLiteral("web"));
    RemoteAccess::RemoteView* view = manager->getRemoteView(1);
    QScrollArea page;
    new ScrollAreaResizeEater(&page, view);
    page.setWidget(view);
    page.show();
    QSignalSpy resized(view, &RemoteAccess::RemoteView::resized);
    page.resize(500, 400);
    page.resize(600, 450);
    ASSERT_TRUE(resized.wait(2000));
    QTest::qWait(400);
    ASSERT_EQ(resized.size(), 1);
    EXPECT_EQ(resized.front().at(0).toSize(), page.viewport()->size());

    // Scaling off, on every bar's check mark: nothing is told.
    auto other = std::make_unique<MainRemoteDisplayBar>(false, nullptr);
    QAction* scaling = nullptr;
    for (QAction* action : bar->findChildren<QAction*>())
        if (action->text() == QStringLiteral("Enable Display Scaling"))
            scaling = action;
    ASSERT_TRUE(scaling);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(scaling));
    EXPECT_FALSE(RemoteDisplayBar::enableDisplayScaling);
    for (QAction* action : other->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Enable Display Scaling")) {
            EXPECT_FALSE(action->isChecked());
        }
    }
    resized.clear();
    page.resize(700, 500);
    QTest::qWait(400);
    EXPECT_TRUE(resized.isEmpty());
    page.takeWidget();
}
