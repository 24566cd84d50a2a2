// A qemu console in a topology's console tabs on Xvfb: detached into a separate window,
// reattached, shown full screen with its overlay, and closed from its tab.

#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "gui/shared/widgets/topologywidget/overlay.h"
#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace RemoteAccess;
using TestSupport::waitFor;

TEST(ConsoleWindows, AQemuConsoleDetachesReattachesGoesFullScreenAndClosesFromItsTab)
{
    CORVANEL_REQUIRE_TOOL(!VanehubTest::QemuSpice::available(), "qemu-system-x86_64 is not installed");
    VanehubTest::QemuSpice qemu;
    QString error;
    ASSERT_TRUE(qemu.start(&error)) << error.toStdString();
    VanehubTest::SessionHost host;
    RemoteManager::create(&host);
    RemoteManager* manager = RemoteManager::instance();
    QSignalSpy ended(manager, &RemoteManager::connectionEnded);

    // The topology's page: its main console bar above a page per console, as the
    // topology container lays them out (tab N shows page N).
    QWidget topology;
    topology.setWindowTitle(QStringLiteral("Small lab"));
    auto* layout = new QVBoxLayout(&topology);
    auto* bar = new Qsv::MainRemoteDisplayBar(false, &topology);
    bar->setTabsClosable(true);
    bar->addTab(QStringLiteral("Topology"));
    layout->addWidget(bar);
    auto* page = new QScrollArea;
    page->setAlignment(Qt::AlignCenter);
    layout->addWidget(page);
    QObject::connect(bar, &Qsv::RemoteDisplayBar::attachEntityToTab, page, [&](qint64 id, int) {
        page->takeWidget();
        page->setWidget(manager->getRemoteView(id));
    });
    const qint64 id = (qint64(1) << 34) + 9;
    QObject::connect(manager, &RemoteManager::connectionOpened, bar, [&](qint64 opened) {
        page->setWidget(manager->createRemoteView(opened));
        bar->addRemoteDisplay(opened);
    });
    manager->newConnection(VanehubTest::answeredRequest(id, VanehubTest::spiceDisplay(qemu.port())),
                           {3, QStringLiteral("Small lab")});
    topology.resize(800, 500);
    topology.show();
    ASSERT_TRUE(waitFor([&] { return manager->screenshot(id).size() == QSize(720, 400); }, 30000));
    auto* view = qobject_cast<ImageRemoteView*>(manager->getRemoteView(id));
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitFor([&] { return view->size() == QSize(720, 400); }));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&topology, QStringLiteral("console_tab")).isEmpty());

    // Detached: the view moves into a separate window.
    QPointer<Qsv::RemoteControlSeparateWindow> window = bar->detachFromId(1);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isAncestorOf(view));
    EXPECT_TRUE(bar->tabDataAt(1).detached);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("console_detached")).isEmpty());

    // Reattached from the window: back in the topology's page, the window gone.
    window->remoteDisplayBar()->setLastClicked(0);
    window->remoteDisplayBar()->prepareMenu(0);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(window->remoteDisplayBar()->reattachAction()));
    EXPECT_TRUE(topology.isAncestorOf(view));
    EXPECT_FALSE(bar->tabDataAt(1).detached);
    ASSERT_TRUE(waitFor([&] { return !window; }));

    // Full screen: a new window with the overlay; leaving it hands the console back.
    bar->fullScreenByIdSlot(id);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<Qsv::RemoteControlSeparateWindow*>(w); candidate && candidate->isVisible())
            window = candidate;
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->toolBarOverlay());
    ASSERT_TRUE(waitFor([&] { return window->isFullScreen(); }, 5000));
    // Entering says how to leave: a line over the console, and the bar's first button.
    QPointer<QLabel> hint = window->fullscreenHint();
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(Qsv::Test::shownText(hint),
              QStringLiteral("Full screen: press Shift+F11 to leave it, or point at the top edge for the tool bar."));
    EXPECT_TRUE(Qsv::Test::squeezedLabels(window).isEmpty()) << Qsv::Test::squeezedLabels(window).join(' ').toStdString();
    ASSERT_TRUE(waitFor([&] { return hint && window->rect().contains(hint->geometry()); }, 5000))
        << "wait: the line inside the full-screen window";
    const QList<QToolButton*> buttons = window->toolBarOverlay()->findChildren<QToolButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    bool leaveSaid = false;
    for (QToolButton* button : buttons)
        leaveSaid = leaveSaid || button->toolTip() == QStringLiteral("Leave full screen (Shift+F11)");
    EXPECT_TRUE(leaveSaid);
    // Retracted to its line, then opened as when the pointer reaches the line.
    ASSERT_TRUE(waitFor([&] { return window->toolBarOverlay()->isRetracted(); }, 3000));
    EXPECT_EQ(window->toolBarOverlay()->height(), 2);
    Q_EMIT window->toolBarOverlay()->openOverlay();
    ASSERT_TRUE(waitFor([&] { return !window->toolBarOverlay()->isRetracted(); }, 3000));
    QTest::qWait(100);
    EXPECT_GT(window->toolBarOverlay()->height(), 2);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("console_fullscreen_overlay")).isEmpty());
    // The bar's menu opens under its button as clicked, and its keys act.
    QToolButton* keys = nullptr;
    for (QToolButton* button : window->toolBarOverlay()->findChildren<QToolButton*>())
        if (button->defaultAction() && button->defaultAction()->text() == QStringLiteral("Send keys"))
            keys = button;
    ASSERT_TRUE(keys);
    // The pointer leaves the strip for the menu (a popup window of its own): the strip
    // stays open under it, then folds once the menu has gone.
    QStringList offered;
    bool popupShown = false;
    bool openUnderMenu = false;
    QTimer::singleShot(300, window, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            popupShown = popup->isVisible();
            for (QAction* action : popup->actions())
                offered << action->text();
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(window->toolBarOverlay(), &leave);
            QCoreApplication::processEvents();
            openUnderMenu = !window->toolBarOverlay()->isRetracted();
            EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("console_fullscreen_keys_menu")).isEmpty());
            popup->close();
        }
    });
    QTest::mouseClick(keys, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return popupShown; }, 3000)) << "wait: the keys menu";
    EXPECT_TRUE(openUnderMenu) << "the strip folded under its own menu";
    EXPECT_FALSE(offered.isEmpty());
    EXPECT_TRUE(waitFor([&] { return window->toolBarOverlay()->isRetracted(); }, 3000))
        << "wait: the strip folded after its menu";
    EXPECT_TRUE(waitFor([&] { return !hint; }, Qsv::RemoteControlSeparateWindow::fullscreenHintMs + 10000))
        << "wait: the line goes by itself";
    window->exitFullscreen();
    EXPECT_TRUE(topology.isAncestorOf(view));
    ASSERT_TRUE(waitFor([&] { return !window; }));

    // Closing the tab ends the console: qemu sees the client leave.
    ASSERT_GT(qemu.spiceChannels(), 0);
    Q_EMIT bar->tabCloseRequested(1);
    EXPECT_EQ(ended.size(), 1);
    ASSERT_TRUE(waitFor([&] { return qemu.spiceChannels() == 0; }, 10000));
    delete manager;
}
