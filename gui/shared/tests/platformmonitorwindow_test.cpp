// The platform monitor window from the main window: created once and shown maximized,
// hidden on close and shown again as it was; its three lists empty at logout and fill
// again at the next login.
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/core/common/platformmonitormodel.h"
#include "gui/shared/core/usermanagermodels/sessionsmodel.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/toolbar.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorlists.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorwidget.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Drives the real main window through two logins and checks the platform monitor window on the
// way. The fixture finds that window among the application's top-level widgets and reduces its
// three lists to row counts. The test queues steps in a script, each a condition to wait for and
// an action to take once it holds, and then runs them in order. The steps share one guarded window
// pointer, set in the first action and used by the later ones, so their order matters.
class PlatformMonitorWindow : public MainWindowTest::MainWindowSuite<PlatformMonitorWindow>
{
protected:
    // Hidden top-level widgets are found too, so after a close this still gives the same window;
    // null means that none exists.
    Qsv::PlatformMonitorContainer* monitorWindow() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* container = qobject_cast<Qsv::PlatformMonitorContainer*>(widget))
                return container;
        return nullptr;
    }

    // Rows of the mesh list, the session list and the entity tree.
    QList<int> listRows() const
    {
        Qsv::PlatformMonitorContainer* w = monitorWindow();
        // The empty list keeps "no window" apart from three empty lists, which give {0, 0, 0}.
        if (!w)
            return {};
        return {w->meshListWidget()->model()->rowCount(), w->sessionListWidget()->model()->rowCount(),
                w->entityInfoListWidget()->model()->rowCount()};
    }

    bool listsFilled() const
    {
        const QList<int> rows = listRows();
        // The size check comes first: without a window the list is empty and the indexes after it
        // would be out of range.
        return rows.size() == 3 && rows[0] >= 4 && rows[1] >= 1 && rows[2] >= 2;
    }
};

TEST_F(PlatformMonitorWindow, OpenedOnceAndFollowingEverySession)
{
    // Turns null by itself if the window is deleted, so a close that destroyed it would show up in
    // the checks below. It is declared outside the steps because their lambdas capture it by
    // reference.
    QPointer<Qsv::PlatformMonitorContainer> first;
    MainWindowTest::Script script;
    typeAdminLogin(script);
    script.step(
        "connected", [&] { return isConnected(); },
        [&] {
            ASSERT_TRUE(Qsv::Test::triggerAsUser(MainWindowTest::windowAction(window, "actionPlatform_Monitor")));
            first = monitorWindow();
            ASSERT_TRUE(first);
            EXPECT_TRUE(first->isVisible());
            EXPECT_TRUE(first->isMaximized());
            EXPECT_EQ(first->windowTitle(), QStringLiteral("Platform Monitor"));
        });
    script.step(
        "lists filled", [&] { return listsFilled(); },
        [&] {
            EXPECT_EQ(first->platformMonitorWidget()->titleBar()->title(),
                      QStringLiteral("Platform monitoring: Mesh summary"));
            first->close();
            EXPECT_FALSE(first->isVisible());
            ASSERT_TRUE(Qsv::Test::triggerAsUser(MainWindowTest::windowAction(window, "actionPlatform_Monitor")));
            // Comparing addresses shows that the second trigger brought back the hidden window and
            // did not build another.
            EXPECT_EQ(monitorWindow(), first.data()) << "one window for the main window's life";
            EXPECT_TRUE(first->isVisible());
            EXPECT_EQ(first->platformMonitorWidget()->titleBar()->title(),
                      QStringLiteral("Platform monitoring: Mesh summary"));
            ASSERT_TRUE(Qsv::Test::triggerAsUser(MainWindowTest::windowAction(window, "actionDisconnect")));
        });
    script.step(
        "login dialog again", [&] { return dialogShown(); },
        [&] {
            // Three zeros also prove that the window outlived the logout, since a missing one
            // would give an empty list.
            EXPECT_EQ(listRows(), (QList<int>{0, 0, 0}));
            EXPECT_EQ(first->platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring"));
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    // The action is empty: this step only waits for the connection, so a failed login is told
    // apart from lists that stay empty.
    script.step(
        "connected again", [&] { return isConnected(); }, [] {});
    script.step(
        "lists filled again", [&] { return listsFilled(); },
        [&] {
            EXPECT_EQ(first->platformMonitorWidget()->titleBar()->title(),
                      QStringLiteral("Platform monitoring: Mesh summary"));
        });
    // The steps above are only queued; this call runs them.
    EXPECT_TRUE(script.run());
    // The frames grow from their "N/A" size to the summary's tables.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return first && Qsv::Test::squeezedLabels(first->platformMonitorWidget()).isEmpty(); }, 10000))
        << "wait: every label at its size after the second login; squeezed: "
        << (first ? Qsv::Test::squeezedLabels(first->platformMonitorWidget()).join(',').toStdString() : "no window");
    // The window is tested again because the wait above also ends, with a failure, when there is
    // none.
    if (first)
        Qsv::Test::saveScreenshot(first, QStringLiteral("platformmonitor-second-login"));
}

} // namespace
