// The windows the real main window opens over a logged-in session, on a 1,024 x 768
// display against the live stand-in behind the real router: the topology catalog and its
// New topology, the User Manager listing a 300-character user (whose tool tip wraps within
// the screen), the ISO manager, the topology gates and the import dialog each stay within
// the screen with their buttons on it, and every greyed control of them says why.
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/tests/support/fitcheck.h"
#include "gui/shared/widgets/common/screenfit.h"
#include "gui/shared/widgets/importdialog/importdialog.h"
#include "gui/shared/widgets/isomanagerdialog/isomanagerdialog.h"
#include "gui/shared/widgets/topogatedialog/topogatedialogs.h"
#include "gui/shared/widgets/topologysizedialog/topologysizedialog.h"
#include "gui/shared/widgets/usermanager/usermanagertabs.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/tests/rightstestsupport.h"

#include <QHelpEvent>
#include <QPushButton>
#include <QTableView>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace Qsv;
using namespace MainWindowTest;
using TestSupport::waitFor;

namespace {

// Returns the first visible top-level widget that casts to T, or null if there is none. Hidden
// instances are passed over, so a dialog that was rejected but not yet deleted does not count as
// shown. Step conditions poll this until it is non-null, and the step actions look the window up
// again instead of keeping a pointer.
template<class T>
T* shownFitWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// Handles pending events first, so that an answer already queued can be taken in before the
// manager is asked. Without a current manager the result is false, so a wait on this cannot end
// before one exists.
bool fitRightsAnswered()
{
    QCoreApplication::processEvents();
    QsmClient::LockableObjectManager* manager = QsmClient::LockableObjectManager::current();
    return manager && !manager->isAsking();
}

class ScreenFitLive : public MainWindowSuite<ScreenFitLive>
{};

} // namespace

TEST_F(ScreenFitLive, TheWindowsOfASessionFitASmallScreenAndSayWhy)
{
    ASSERT_LE(QGuiApplication::primaryScreen()->availableGeometry().width(), 1024) << "runs on a 1,024 x 768 display";
    static const QString longUser = Qsv::Test::Fit::longName("walker-");
    {
        // The long user has to exist before the User Manager opens, since the search for its row
        // further down waits for it.
        auto admin = RightsTest::adminClient(*live);
        ASSERT_GT(RightsTest::addUser(*admin, longUser, QStringLiteral("Walker-test-password-5"),
                                      {QStringLiteral("quellin.topologyentry.read")}),
                  0);
    }
    // Faults of all the windows gather here and are checked once at the end, so a bad window does
    // not keep the later ones from being measured.
    QStringList faults;
    // The script works the catalog itself, opening New topology from it and rejecting it, so the
    // suite's closer must not interfere.
    catalogCloser.stop();
    Script script;
    typeAdminLogin(script);
    script.step(
        "catalog, its rights answered", [] { return visibleCatalog() && fitRightsAnswered(); },
        [&] {
            faults << Qsv::Test::Fit::settledFaults(visibleCatalog(), QStringLiteral("live_topology_catalog"));
            // Clicked only after the catalog was measured, because the click brings up the next
            // window.
            visibleCatalog()->findChild<QPushButton*>(QStringLiteral("newTopoButton"))->click();
        });
    script.step(
        "New topology", [] { return shownFitWindow<TopologySizeDialog>() != nullptr; },
        [&] {
            faults << Qsv::Test::Fit::settledFaults(shownFitWindow<TopologySizeDialog>(),
                                                    QStringLiteral("live_new_topology"));
            shownFitWindow<TopologySizeDialog>()->reject();
        });
    script.step(
        "catalog again", [] { return visibleCatalog() != nullptr; }, [] { visibleCatalog()->reject(); });
    // This step has no action: it only keeps the script running until the catalog has really gone.
    script.step(
        "catalog gone", [] { return !visibleCatalog(); }, [] {});
    ASSERT_TRUE(script.run());
    ASSERT_TRUE(waitFor([&] { return isConnected() && fitRightsAnswered(); }, 60000)) << "wait: logged in";

    // The User Manager, the 300-character user among its users.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "actionUser_Manager")));
    auto* users = window->findChild<UserManagerTabs*>();
    // The null test comes first, so the wait never dereferences a missing widget.
    ASSERT_TRUE(users && waitFor([&] { return users->isVisible() && fitRightsAnswered(); }, 15000))
        << "wait: the User Manager";
    faults << Qsv::Test::Fit::settledFaults(users, QStringLiteral("live_user_manager"));
    // The long user's tool tip (over the user name, the list's second column, after the id)
    // wraps within the screen, the name whole.
    QTableView* table = nullptr;
    // Several tables may live under the tabs; only a visible one with a model qualifies, and the
    // last such one is used.
    for (QTableView* each : users->findChildren<QTableView*>())
        if (each->isVisible() && each->model())
            table = each;
    ASSERT_TRUE(table);
    QModelIndex row;
    // The list may fill late, so the search is repeated. With no hit, value(0) gives an invalid
    // index and the wait goes on; it is safe on an empty list, unlike at(0).
    ASSERT_TRUE(waitFor([&] {
        const QModelIndexList hits = table->model()->match(table->model()->index(0, 1), Qt::DisplayRole,
                                                           QStringLiteral("walker-"), 1, Qt::MatchStartsWith);
        row = hits.value(0);
        return row.isValid();
    })) << "wait: the long user listed";
    // visualRect() is in viewport coordinates, so both the event and the mapping to global go
    // through the viewport, not the table. Sent to the table itself, the position would be off by
    // the headers.
    const QPoint at = table->visualRect(row).center();
    QHelpEvent hover(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &hover);
    QWidget* tip = nullptr;
    EXPECT_TRUE(waitFor([&] {
        // QTipLabel is private to Qt and has no public header, so it is recognised by class name
        // instead of by a cast.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible())
                tip = top;
        return tip != nullptr;
    })) << "wait: the long user's tool tip";
    // The wait above is an EXPECT, which lets the test go on after a failure, so a null tip has to
    // be kept out here.
    if (tip) {
        QTest::qWait(50);
        EXPECT_TRUE(tip->screen()->availableGeometry().contains(tip->frameGeometry()))
            << "the tip is " << tip->width() << " wide";
        EXPECT_LE(tip->minimumSizeHint().width(), tip->width()) << "the tip cuts its text";
        // Wrapping may split the name over lines, so the breaks are taken out before the whole
        // name is looked for.
        EXPECT_TRUE(ScreenFit::unbroken(QToolTip::text()).remove(QLatin1Char('\n')).contains(longUser))
            << QToolTip::text().toStdString();
        Qsv::Test::saveScreenshot(tip, QStringLiteral("fit_live_user_tip"));
        QToolTip::hideText();
    }
    users->close();

    // The ISO manager and the gates, each in its own loop.
    const struct
    {
        // Serves as the trace text, the step name and the label of the fit check.
        const char* row;
        QAction* action;
        std::function<QDialog*()> shown;
    } managers[] = {
        {"live_iso_manager", windowAction(window, "action_Iso_Manager"),
         [] { return static_cast<QDialog*>(shownFitWindow<IsoManagerDialog>()); }},
        {"live_topology_gates", window->topologyGatesAction(),
         [] { return static_cast<QDialog*>(shownFitWindow<TopoGateManagerDialog>()); }},
        {"live_import", windowAction(window, "action_Import"),
         [] { return static_cast<QDialog*>(shownFitWindow<ImportDialog>()); }},
    };
    for (const auto& m : managers) {
        SCOPED_TRACE(m.row);
        ASSERT_TRUE(m.action);
        Script open;
        open.step(
            m.row, [&] { return m.shown() != nullptr && fitRightsAnswered(); },
            [&] {
                faults << Qsv::Test::Fit::settledFaults(m.shown(), QString::fromLatin1(m.row));
                // Done last in the step: rejecting the dialog ends its loop, and with it the
                // trigger that opened it.
                m.shown()->reject();
            });
        // Queued, so the action fires once open.run() is handling events. Triggered directly, a
        // dialog with its own loop would hold the test here, before the script that rejects it had
        // started.
        QTimer::singleShot(0, m.action, [action = m.action] { Qsv::Test::triggerAsUser(action); });
        ASSERT_TRUE(open.run());
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}
