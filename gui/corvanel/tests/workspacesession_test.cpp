// The workspace inside the real main window over a logged-in session, on a real display
// against the live stand-in behind the real router: console tabs of two open topologies,
// the Delete action under the user's rights, what logout leaves on, and the session's
// catalog hookups (refused rights changes, screenshots waiting for their entry).
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologycontainer.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topologylink.h"

#include <Ice/InputStream.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace Qsv;
using namespace MainWindowTest;
using RemoteAccess::RemoteManager;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

class WorkspaceSessionTest : public MainWindowTest::MainWindowSuite<WorkspaceSessionTest>
{
protected:
    // Logs in through the dialog as `user` and waits until the window is connected.
    bool login(const QString& user, const QString& password)
    {
        Script script;
        script.step(
            "login dialog", [&] { return dialogShown(); }, [&] { typeLogin(server(), user, password); });
        return script.run() && waitFor([&] { return isConnected(); }, 60000);
    }
    bool loginAsAdministrator() { return login(live->server().adminName(), live->server().adminPassword()); }

    // The administrator logged in, Small lab open and its `name` selected, the window's
    // Properties on for it; null when it does not get there.
    QsmClient::GenericEntity* selectedInSmallLab(const QString& name)
    {
        if (!loginAsAdministrator())
            return nullptr;
        QsmClient::Topology* lab = openInWorkspace(QStringLiteral("Small lab"));
        QsmClient::GenericEntity* entity = lab ? named(lab, name) : nullptr;
        if (!entity)
            return nullptr;
        select({entity});
        if (!waitFor([&] { return window->topologyWidget()->entityPropertiesAction()->isEnabled(); }))
            return nullptr;
        return entity;
    }
    // Opens the topology of that name in the window's workspace and waits until it is
    // drawn; null when it is not.
    QsmClient::Topology* openInWorkspace(const QString& name)
    {
        TopologyWidget* workspace = window->topologyWidget();
        QsmClient::TopologyEntry* entry = nullptr;
        for (QsmClient::TopologyEntry* candidate : window->session()->topologyEntryCatalog()->getTopologyEntries())
            if (candidate->getShortName() == name)
                entry = candidate;
        if (!entry)
            return nullptr;
        const QUuid uuid = entry->getUUID();
        workspace->openTopology(entry);
        if (!waitFor([&] { return workspace->currentTopologyUuid() == uuid && workspace->currentArea(); }, 30000))
            return nullptr;
        TopologyViewArea* area = workspace->currentArea();
        if (!waitFor([&] { return !area->entityGraphics().isEmpty(); }, 60000))
            return nullptr;
        return area->topology();
    }

    static QsmClient::GenericEntity* named(QsmClient::Topology* topology, const QString& shortName)
    {
        for (QsmClient::GenericEntity* entity : topology->getEntities(false))
            if (entity->getShortName() == shortName)
                return entity;
        return nullptr;
    }

    // Selects exactly the items of these entities in the current area.
    void select(const QList<QsmClient::GenericEntity*>& entities)
    {
        TopologyViewArea* area = window->topologyWidget()->currentArea();
        area->scene()->clearSelection();
        for (QsmClient::GenericEntity* e : entities)
            if (EntityGraphics* item = area->entityGraphics().value(e->getId()))
                item->setSelected(true);
    }
};

// Closes every message box as it opens and records what it said.
class BoxRecorder : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        Qt::TextFormat format;
    };
    BoxRecorder()
    {
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.append({box->windowTitle(), box->text(), box->textFormat()});
                box->reject();
            }
        });
        _timer.start(20);
    }
    QList<Box> boxes;

private:
    QTimer _timer;
};

// The container (the workspace's page) of an open topology.
TopologyContainer* containerOf(TopologyWidget* workspace, const QUuid& uuid)
{
    TopologyViewArea* area = workspace->areaOf(uuid);
    QWidget* stack = area ? area->parentWidget() : nullptr;
    return stack ? qobject_cast<TopologyContainer*>(stack->parentWidget()) : nullptr;
}

} // namespace

// A console gets its tab on its own topology's bar, also while another topology is shown,
// and each console tab shows its own console; the strip deleted with consoles open
// closes them.
TEST_F(WorkspaceSessionTest, ConsoleTabsStayWithTheirOwnTopology)
{
    // Consoles of a worker that needs no SPICE server.
    RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                    {VanehubTest::TestWorker::staticMetaObject, false});
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                        {RemoteAccess::Fennvane::staticMetaObject, false});
    });
    ASSERT_TRUE(loginAsAdministrator());
    TopologyWidget* workspace = window->topologyWidget();
    QPointer<TopologyTabBarContent> tabs = window->findChild<TopologyTabBarContent*>();
    ASSERT_TRUE(tabs);
    RemoteManager* manager = RemoteManager::instance();
    ASSERT_TRUE(manager);

    QsmClient::Topology* lab = openInWorkspace(QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    const QUuid labUuid = lab->getUuid();
    QsmClient::Topology* campus = openInWorkspace(QStringLiteral("Campus"));
    ASSERT_TRUE(campus);
    const QUuid campusUuid = campus->getUuid();
    MainRemoteDisplayBar* labBar = tabs->barOf(labUuid);
    MainRemoteDisplayBar* campusBar = tabs->barOf(campusUuid);
    ASSERT_TRUE(labBar && campusBar);
    ASSERT_EQ(tabs->currentBar(), campusBar);
    auto sortedIds = [](QsmClient::Topology* topology) {
        QList<qint64> ids = topology->getEntities(false).keys();
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const QList<qint64> labIds = sortedIds(lab);
    const QList<qint64> campusIds = sortedIds(campus);
    ASSERT_GE(labIds.size(), 2);
    ASSERT_GE(campusIds.size(), 1);
    auto openConsole = [&](QsmClient::Topology* topology, qint64 id, const QString& name) {
        manager->newConnection(VanehubTest::answeredRequest(id, VanehubTest::spiceDisplay(0), name),
                               {topology->topologyId(), topology->topologyEntry()->getShortName()});
    };
    // Selecting the console's tab on its bar shows that console in its topology's page.
    auto tabShows = [&](MainRemoteDisplayBar* bar, const QUuid& uuid, qint64 id) {
        const int tab = bar->getTabByEntityId(id);
        TopologyContainer* container = containerOf(workspace, uuid);
        if (tab < 0 || !container)
            return false;
        bar->setCurrentIndex(tab);
        auto* page = qobject_cast<QScrollArea*>(container->stackedWidget()->currentWidget());
        return page && page->widget() == manager->getRemoteView(id);
    };

    // A console of the topology that is not shown.
    const int campusTabs = campusBar->count();
    openConsole(lab, labIds.at(0), QStringLiteral("lab-first"));
    ASSERT_TRUE(waitFor([&] { return labBar->getTabByEntityId(labIds.at(0)) >= 0; }))
        << "no tab on the bar of its own topology";
    EXPECT_EQ(campusBar->count(), campusTabs);
    EXPECT_EQ(tabs->currentBar(), campusBar);

    // Then one of the topology shown, then a second one of the first.
    openConsole(campus, campusIds.at(0), QStringLiteral("campus-first"));
    ASSERT_TRUE(waitFor([&] { return campusBar->getTabByEntityId(campusIds.at(0)) >= 0; }));
    EXPECT_TRUE(tabShows(campusBar, campusUuid, campusIds.at(0)));
    workspace->setCurrentTopology(labUuid);
    ASSERT_EQ(tabs->currentBar(), labBar);
    openConsole(lab, labIds.at(1), QStringLiteral("lab-second"));
    ASSERT_TRUE(waitFor([&] { return labBar->getTabByEntityId(labIds.at(1)) >= 0; }));
    EXPECT_TRUE(tabShows(labBar, labUuid, labIds.at(0)));
    EXPECT_TRUE(tabShows(labBar, labUuid, labIds.at(1)));
    EXPECT_EQ(labBar->tabText(labBar->getTabByEntityId(labIds.at(1))), QStringLiteral("lab-second"));

    // The strip goes with its consoles open: each is closed once.
    QSignalSpy ended(manager, &RemoteManager::connectionEnded);
    delete tabs.data();
    EXPECT_EQ(ended.count(), 3);
    for (const qint64 id : {labIds.at(0), labIds.at(1), campusIds.at(0)})
        EXPECT_TRUE(waitFor([&] { return !manager->hasClient(id); })) << id;
}

// A console opened from the view, as a user does, takes the window's room as it is: the
// window keeps its size, and while the console holds the keyboard the hint saying how to
// get it back hides no menu: Help stays in the menu bar and opens at a click.
TEST_F(WorkspaceSessionTest, AConsoleOpenedKeepsTheWindowsSizeAndEveryMenuInReach)
{
    if (!Qsv::Test::onRealDisplay())
        GTEST_SKIP() << "needs an X server";
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool is not installed");
    // Consoles of a worker that needs no SPICE server.
    RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                    {VanehubTest::TestWorker::staticMetaObject, false});
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                        {RemoteAccess::Fennvane::staticMetaObject, false});
    });
    const ProgramLook look;
    ASSERT_TRUE(look.loaded);
    ASSERT_TRUE(loginAsAdministrator());
    QsmClient::Topology* lab = openInWorkspace(QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    QPointer<QsmClient::GenericEntity> pc = named(lab, QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    TopologyWidget* workspace = window->topologyWidget();
    RemoteManager* manager = RemoteManager::instance();
    ASSERT_TRUE(manager);

    // lab-pc1 running, started by another client.
    TopologyTesting::OtherClient other;
    ASSERT_TRUE(other.start(*live));
    std::shared_ptr<Qsm::EntityPrx> remote;
    for (const auto& entity : sync(other.topology(lab->topologyId())->getEntitiesAsync()))
        if (sync(entity->getIdAsync()) == pc->getId())
            remote = entity;
    ASSERT_TRUE(remote);
    // The machine leaves as it came, whatever failed.
    const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
        try {
            sync(remote->stopAsync());
            EXPECT_TRUE(waitFor([&] { return sync(remote->getStatusAsync()) == Qsm::Status::Stopped; }))
                << "clean-up: lab-pc1 never stopped";
            sync(remote->undefineAsync());
        } catch (const std::exception& error) {
            ADD_FAILURE() << "clean-up: " << error.what();
        }
        other.unloadAll();
    });
    ASSERT_TRUE(sync(remote->defineAsync(QStringLiteral("node1"))));
    ASSERT_TRUE(waitFor([&] { return pc && pc->getStatus() == Qsm::Status::Stopped; })) << "wait: lab-pc1 defined";
    ASSERT_TRUE(sync(remote->startAsync()));
    ASSERT_TRUE(waitFor([&] { return pc && pc->getStatus() == Qsm::Status::Started; })) << "wait: lab-pc1 started";

    // The window at the usual width and as low as it may be: any growth shows.
    const QSize small(1137, window->minimumSizeHint().height());
    window->resize(small);
    ASSERT_TRUE(waitFor([&] { return window->size() == small; }, 5000))
        << "wait: the window at 1137 x " << small.height() << ", it is " << window->height() << " high";
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); })) << "wait: the window active";

    select({pc});
    QAction* open = workspace->findChild<QAction*>(QStringLiteral("action_Remote_display"));
    ASSERT_TRUE(open);
    ASSERT_TRUE(waitFor([&] { return open->isEnabled(); })) << "wait: the console action on";
    ASSERT_TRUE(Qsv::Test::triggerAsUser(open));
    MainRemoteDisplayBar* bar = window->findChild<TopologyTabBarContent*>()->currentBar();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(waitFor([&] { return bar->getTabByEntityId(pc->getId()) >= 0 && manager->getRemoteView(pc->getId()); }))
        << "wait: lab-pc1's console tab";
    auto* view = qobject_cast<RemoteAccess::ImageRemoteView*>(manager->getRemoteView(pc->getId()));
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitFor([&] { return view->isVisible(); })) << "wait: the console shown";
    // Laid out with the tab: a growth comes with the window's new minimum.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_LE(window->minimumSize().height(), small.height());
    EXPECT_EQ(window->size(), small);
    EXPECT_EQ(window->windowHandle()->geometry().size(), small) << "the native window";
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("workspace-console-tab")).isEmpty());

    // The pointer on the console: it holds the keyboard, and the menu bar's hint says so,
    // at the usual width and on a 1,024-pixel screen whole, in a narrow window elided (whole
    // in its tip); either way every menu stays in the bar, Help the last.
    const QString full = QStringLiteral(
        "Keys go to lab-pc1 (Ctrl+Q too): move the pointer off its console to release them");
    QLabel* hint = window->keyboardHint();
    ASSERT_TRUE(hint);
    QMenuBar* menus = window->menuBar();
    QAction* help = nullptr;
    for (QAction* action : menus->actions())
        if (action->menu() && action->menu()->objectName() == QStringLiteral("menu_Help"))
            help = action;
    ASSERT_TRUE(help);
    const int narrow = qMax(window->minimumSizeHint().width(), 800);
    for (const int width : {narrow, qMax(narrow, 1024), small.width()}) {
        SCOPED_TRACE(width);
        const QSize size(width, window->height());
        window->resize(size);
        ASSERT_TRUE(waitFor([&] { return window->size() == size; }, 5000)) << "wait: the window " << width << " wide";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view->setFocus(Qt::MouseFocusReason);
        // The middle of what shows of the console: its page may scroll it.
        const QPoint centre = view->mapToGlobal(view->visibleRegion().boundingRect().center());
        ASSERT_TRUE(VanehubTest::xdotool(
            {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
        ASSERT_TRUE(waitFor([&] { return QWidget::keyboardGrabber() == view; }))
            << "wait: the console takes the keyboard";
        ASSERT_TRUE(waitFor([&] { return hint->isVisible(); })) << "wait: the keyboard's hint";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QString shown = Qsv::Test::shownText(hint);
        if (width >= 1024)
            EXPECT_EQ(shown, full);
        else
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)) && full.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_EQ(hint->toolTip(), full);
        EXPECT_TRUE(menus->rect().contains(hint->geometry())) << "the hint in the menu bar";
        const QRect helpPlace = menus->actionGeometry(help);
        EXPECT_FALSE(helpPlace.isEmpty()) << "Help hidden";
        EXPECT_TRUE(menus->rect().contains(helpPlace)) << "Help at " << helpPlace.x() << "," << helpPlace.y();
        EXPECT_LT(helpPlace.right(), hint->geometry().left()) << "the hint over Help";
        auto* overflow = menus->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
        EXPECT_TRUE(!overflow || overflow->isHidden()) << "the menu bar's overflow button shows";
        EXPECT_EQ(window->size(), size);
        EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("workspace-console-keyboard-hint-%1").arg(width))
                         .isEmpty());
    }
    const QRect helpPlace = menus->actionGeometry(help);

    // Help clicked where it shows: its menu opens, and the console lets go of the keyboard.
    const QPoint helpAt = menus->mapToGlobal(helpPlace.center());
    ASSERT_TRUE(VanehubTest::xdotool({QStringLiteral("mousemove"), QString::number(helpAt.x()),
                                      QString::number(helpAt.y()), QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == help->menu(); }))
        << "wait: the Help menu open";
    EXPECT_TRUE(QWidget::keyboardGrabber() != view && hint->isHidden());
    if (QApplication::activePopupWidget())
        QApplication::activePopupWidget()->close();
}

// The Delete action follows the remove right on the selected entities' entries, pushed
// changes of that right included, and is locked with nothing selected; after logout no
// entity action is left on.
TEST_F(WorkspaceSessionTest, DeleteFollowsTheRemoveRightOfTheSelection)
{
    auto admin = RightsTest::adminClient(*live);
    const QStringList reading{QStringLiteral("quellin.entityentry.read"), QStringLiteral("quellin.topologyentry.read"),
                              QStringLiteral("quellin.topologyentry.use")};
    const long long userId = RightsTest::addUser(*admin, QStringLiteral("gui-remover"), RightsTest::limitedPassword,
                                                 reading);
    ASSERT_GT(userId, 0);
    ASSERT_TRUE(login(QStringLiteral("gui-remover"), RightsTest::limitedPassword));
    TopologyWidget* workspace = window->topologyWidget();
    LockableQAction* remove = workspace->deleteAction();
    QsmClient::Topology* lab = openInWorkspace(QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    QsmClient::GenericEntity* pc = named(lab, QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);

    select({pc});
    ASSERT_TRUE(waitFor([&] { return remove->isLocked(); }));
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(remove->enabledToRestore()) << "the selection alone would allow it";

    QList<long long> rights;
    for (const QString& right : reading + QStringList{QStringLiteral("quellin.entityentry.entity.remove")})
        rights << RightsTest::rightId(*admin, right);
    ASSERT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(userId), rights, 1));
    ASSERT_TRUE(waitFor([&] { return !remove->isLocked() && remove->isEnabled(); }, 15000)) << "the grant";

    workspace->currentArea()->scene()->clearSelection();
    ASSERT_TRUE(waitFor([&] { return remove->isLocked(); })) << "nothing selected grants nothing";
    EXPECT_FALSE(remove->isEnabled());
    select({pc});
    ASSERT_TRUE(waitFor([&] { return !remove->isLocked() && remove->isEnabled(); }));
    ASSERT_TRUE(workspace->findChild<QAction*>(QStringLiteral("action_Properties"))->isEnabled());

    QStringList onAfterLogout;
    Script script;
    script.step(
        "logout", [] { return true; },
        [&] { QTimer::singleShot(0, windowAction(window, "actionDisconnect"), &QAction::trigger); });
    script.step(
        "login dialog again", [&] { return dialogShown(); },
        [&] {
            for (QAction* action : workspace->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
                const QString name = action->objectName();
                const bool entityAction = name.contains(QStringLiteral("entity")) || name == "action_Properties"
                    || name == "action_Delete" || name == "action_Custom_Graphic" || name == "action_Rights"
                    || name == "action_Remote_display";
                if (entityAction && action->isEnabled())
                    onAfterLogout << name;
            }
            dialog()->reject();
        });
    EXPECT_TRUE(script.run());
    EXPECT_EQ(onAfterLogout, QStringList());
}

// Alt+Return, the key the menus show for Properties, opens the properties of the entity
// selected in the view wherever the focus is in the window (the view, the topology's
// content panel, the logs), again after an Apply and Ctrl+S; inside the entity catalog
// it is the catalog's, and opens the selected catalog entry's.
TEST_F(WorkspaceSessionTest, AltReturnOpensThePropertiesWhereverTheFocusIsInTheWindow)
{
    QsmClient::GenericEntity* pc = selectedInSmallLab(QStringLiteral("lab-pc2"));
    ASSERT_TRUE(pc) << "lab-pc2 of Small lab not selected with Properties on";
    TopologyWidget* workspace = window->topologyWidget();
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window; })) << "wait: the window active";

    const auto panel = [&](const char* dockName) -> QAbstractItemView* {
        auto* dock = window->findChild<QDockWidget*>(QString::fromLatin1(dockName));
        if (!dock)
            return nullptr;
        dock->show();
        // The panel's own list: the biggest shown view (a combo box's popup list is none).
        QAbstractItemView* found = nullptr;
        for (QAbstractItemView* candidate : dock->findChildren<QAbstractItemView*>()) {
            if (candidate->isVisible()
                && (!found || candidate->width() * candidate->height() > found->width() * found->height()))
                found = candidate;
        }
        return found;
    };
    QWidget* view = workspace->currentArea()->topologyView();
    QAbstractItemView* content = panel("topologyContentDockWidget");
    QAbstractItemView* logs = panel("logMessageDockWidget");
    ASSERT_TRUE(content && logs);
    // Presses Alt+Return with the focus on `target` and answers the properties dialog that
    // opens (Apply or Cancel); returns its title, empty when none opened.
    // Once a dialog closed, the window has the keyboard back (a user's next key comes then).
    const auto active = [&] { return waitFor([&] { return QApplication::activeWindow() == window; }); };
    const auto press = [&](QWidget* target, bool apply, const QString& shot) {
        if (!active())
            return QStringLiteral("(the window did not get the keyboard back)");
        target->setFocus(Qt::OtherFocusReason);
        if (!waitFor([&] { return QApplication::focusWidget() == target; }))
            return QStringLiteral("(the focus did not reach the target)");
        QString title;
        Qsv::Test::ModalDriver<EntryPropertiesDialog> driver;
        driver.arm([&](EntryPropertiesDialog* dialog) {
            // The title names the item once its first page is made (after the master's answer).
            waitFor([&] { return dialog->currentPage() != nullptr; });
            title = dialog->windowTitle();
            if (!shot.isEmpty())
                Qsv::Test::saveScreenshot(dialog, shot);
            (apply ? dialog->applyButton() : dialog->cancelButton())->click();
        });
        QTest::keyClick(target, Qt::Key_Return, Qt::AltModifier);
        const auto closed = [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<EntryPropertiesDialog*>(top) && top->isVisible())
                    return false;
            return true;
        };
        waitFor([&] { return driver.seen && closed(); }, 30000);
        return title;
    };
    const QString pcTitle = QStringLiteral("Properties: lab-pc2 > General");
    EXPECT_EQ(press(view, true, QStringLiteral("alt-return-properties")), pcTitle) << "from the view";

    // Ctrl+S as a user presses it, then the key again, from each place.
    const long long beforeSave = live->lastSeq();
    ASSERT_TRUE(active()) << "wait: the window active again after the Apply";
    ASSERT_EQ(QApplication::focusWidget(), view) << "the focus did not come back where it was";
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : live->calls(beforeSave))
            if (call.operation == "saveTopology")
                return true;
        return false;
    })) << "wait: Ctrl+S saving the topology";
    EXPECT_EQ(press(view, false, QString()), pcTitle) << "from the view after an Apply and Ctrl+S";
    EXPECT_EQ(press(content, false, QString()), pcTitle) << "from the topology's content panel";
    EXPECT_EQ(press(logs, false, QString()), pcTitle) << "from the logs";

    // In the entity catalog the catalog's Properties has the key.
    QAbstractItemView* catalog = panel("entityCatalogDockWidget");
    ASSERT_TRUE(catalog && catalog->model());
    const QModelIndexList hits = catalog->model()->match(catalog->model()->index(0, 0), Qt::EditRole,
                                                         QStringLiteral("office-ap"), 1,
                                                         Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(hits.isEmpty()) << "no office-ap in the entity catalog";
    // Chosen as a user does, with a click on its row.
    catalog->scrollTo(hits.first());
    QTest::mouseClick(catalog->viewport(), Qt::LeftButton, Qt::NoModifier, catalog->visualRect(hits.first()).center());
    QAction* catalogProperties = catalog->window()->findChild<EntityCatalogWidget*>()->findChild<QAction*>(
        QStringLiteral("action_Properties"));
    ASSERT_TRUE(catalogProperties);
    ASSERT_TRUE(waitFor([&] { return catalogProperties->isEnabled(); })) << "wait: the catalog's Properties on";
    EXPECT_EQ(press(catalog, false, QString()), QStringLiteral("Properties: office-ap > General"))
        << "from the entity catalog";
}

// Properties asked of the view wait for the master to say whether the entry may be
// edited: the pointer shows the wait meanwhile and is itself again once the dialog shows,
// which is named from the start, before its first page.
TEST_F(WorkspaceSessionTest, APropertiesRequestShowsItsWaitAndANamedDialog)
{
    QsmClient::GenericEntity* pc = selectedInSmallLab(QStringLiteral("lab-pc2"));
    ASSERT_TRUE(pc) << "lab-pc2 of Small lab not selected with Properties on";
    TopologyWidget* workspace = window->topologyWidget();
    QString title;
    bool busyOverDialog = true;
    Qsv::Test::ModalDriver<EntryPropertiesDialog> driver;
    driver.arm([&](EntryPropertiesDialog* dialog) {
        title = dialog->windowTitle();
        busyOverDialog = QApplication::overrideCursor() != nullptr;
        dialog->cancelButton()->click();
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(workspace->entityPropertiesAction()));
    const QCursor* waiting = QApplication::overrideCursor();
    ASSERT_TRUE(waiting) << "nothing shows the wait for the master";
    EXPECT_EQ(waiting->shape(), Qt::BusyCursor);
    ASSERT_TRUE(waitFor([&] { return driver.seen; }, 30000)) << "wait: the properties dialog";
    EXPECT_TRUE(title.startsWith(QStringLiteral("Properties: lab-pc2"))) << title.toStdString();
    EXPECT_FALSE(busyOverDialog) << "the pointer still waits over the dialog";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The window's users and groups models mirror the session's user manager: bound at login,
// following the master's additions, empty again after logout.
TEST_F(WorkspaceSessionTest, UserAndGroupModelsFollowTheSession)
{
    UsersModel* users = window->usersModel();
    GroupsModel* groups = window->groupsModel();
    Qsv::Test::attachModelTester(users);
    Qsv::Test::attachModelTester(groups);
    EXPECT_EQ(users->rowCount(), 0);
    ASSERT_TRUE(loginAsAdministrator());
    QsmClient::UserManager* manager = window->session()->userManager();
    ASSERT_TRUE(manager);
    ASSERT_GT(manager->getUsers().size(), 0);
    EXPECT_EQ(users->rowCount(), manager->getUsers().size());
    EXPECT_EQ(groups->rowCount(), manager->getGroups().size());
    EXPECT_EQ(users->columnCount(), 9);
    EXPECT_EQ(groups->columnCount(), 4);
    QStringList names;
    for (int row = 0; row < users->rowCount(); ++row)
        names << users->index(row, 1).data().toString();
    EXPECT_TRUE(names.contains(live->server().adminName())) << names.join(", ").toStdString();
    const int adminRow = names.indexOf(live->server().adminName());
    EXPECT_EQ(users->index(adminRow, 8).data().toString(), QStringLiteral("Online")) << "this very session";

    auto admin = RightsTest::adminClient(*live);
    const int before = users->rowCount();
    const long long id = RightsTest::addUser(*admin, QStringLiteral("gui-newcomer"), RightsTest::limitedPassword,
                                             {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return users->rowCount() == before + 1; }, 15000)) << "the pushed user";
    EXPECT_EQ(users->userIdByIndex(before), id);
    EXPECT_EQ(users->index(before, 1).data().toString(), QStringLiteral("gui-newcomer"));
    EXPECT_EQ(users->index(before, 0).data(UsersModel::UserIdRole).toLongLong(), id);
    EXPECT_EQ(users->index(before, 7).data().toString(), QStringLiteral("Enabled")) << "an enabled account says so";
    EXPECT_EQ(users->userIdByIndex(before + 1), -1);

    int usersAfter = -1;
    int groupsAfter = -1;
    Script script;
    script.step(
        "logout", [] { return true; },
        [&] { QTimer::singleShot(0, windowAction(window, "actionDisconnect"), &QAction::trigger); });
    script.step(
        "login dialog again", [&] { return dialogShown(); },
        [&] {
            usersAfter = users->rowCount();
            groupsAfter = groups->rowCount();
            dialog()->reject();
        });
    EXPECT_TRUE(script.run());
    EXPECT_EQ(usersAfter, 0);
    EXPECT_EQ(groupsAfter, 0);
}

// Connected sessions are hooked to the catalogs: a refused rights change of the entity
// catalog is told in a box with the master's reason as plain text, and a topology's
// saved picture that waited for its catalog entry reaches the master once the entry is
// announced.
TEST_F(WorkspaceSessionTest, RefusedRightsAreToldAndWaitingScreenshotsGoOut)
{
    ASSERT_TRUE(loginAsAdministrator());
    QsmClient::Session* session = window->session();
    QsmClient::EntityEntryCatalog* entities = session->entityEntryCatalog();
    ASSERT_TRUE(entities && !entities->getEntities().isEmpty());
    QsmClient::EntityEntry* entry = entities->getEntities().begin().value();

    live->addFault("entityCatalog", "setACLsForCatalogItem", FaultKind::Fail, 1, 0, "::Qsm::RightError",
                   "no right <b>here</b>");
    {
        BoxRecorder recorder;
        entities->setACLsForCatalogItem(entry->duplicateCatalogItem(nullptr));
        ASSERT_TRUE(waitFor([&] { return recorder.boxes.size() == 1; })) << "no box for the refusal";
        EXPECT_EQ(recorder.boxes.first().title, QStringLiteral("Rights not changed"));
        EXPECT_EQ(
            recorder.boxes.first().text,
            QStringLiteral("The rights of \u201c%1\u201d were not changed: no right <b>here</b>.\nNothing was saved.")
                .arg(entry->getShortName()));
        EXPECT_EQ(recorder.boxes.first().format, Qt::PlainText);
    }

    // The catalog learns of the new topology late.
    TopologyTesting::OtherClient other;
    ASSERT_TRUE(other.start(*live));
    QsmClient::TopologyEntryCatalog* catalog = session->topologyEntryCatalog();
    QsmClient::TopologyManager* manager = session->topologyManager();
    live->addFault("topologyCatalog", "getTopologyEntry", FaultKind::Delay, 1, 1500);
    bool created = false;
    QPointer<QsmClient::Topology> topology;
    manager->createTopology(QStringLiteral("Late shot"), QString(), 800, 600, QStringLiteral("#ffffff"), false,
                            [&](QsmClient::Topology* t) {
                                created = true;
                                topology = t;
                            });
    ASSERT_TRUE(waitFor([&] { return created; }, 30000));
    ASSERT_TRUE(topology);
    const qlonglong entryId = topology->topologyEntry()->getID();
    const QUuid uuid = topology->getUuid();
    ASSERT_FALSE(catalog->topologyEntryByID(entryId)) << "the catalog knew the entry too early";
    const QByteArray png("late-shot");
    bool saved = false;
    manager->saveTopology(
        topology, [&](QUuid, bool ok, QString) { saved = ok; }, png);
    ASSERT_TRUE(waitFor([&] { return saved; }, 30000));
    ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByID(entryId) != nullptr; }, 15000));
    EXPECT_TRUE(waitFor([&] { return sync(other.catalog->getScreenshotAsync(entryId)) == png; }))
        << "the waiting picture did not reach the master";
    live->resetFaults();
    manager->deleteTopologyByUUID(uuid, false);
    EXPECT_TRUE(waitFor([&] { return catalog->topologyEntryByUUID(uuid) == nullptr; }, 30000));
}

// A command the master refuses or fails is told in the status bar in a sentence that
// names the machine and why, not only in the log.
TEST_F(WorkspaceSessionTest, RefusedCommandsAreToldInTheStatusBar)
{
    ASSERT_TRUE(loginAsAdministrator());
    QsmClient::Topology* lab = openInWorkspace(QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    QsmClient::GenericEntity* pc = named(lab, QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    pc->define(QStringLiteral("node1"));
    ASSERT_TRUE(waitFor([&] { return pc->getStatus() == Qsm::Status::Stopped; }, 15000)) << "the define";
    select({pc});
    QAction* start = window->topologyWidget()->findChild<QAction*>(QStringLiteral("action_Start_entity"));
    ASSERT_TRUE(start);
    ASSERT_TRUE(waitFor([&] { return start->isEnabled(); })) << "Start for the stopped machine";

    live->addFault("entity-" + std::to_string(pc->getId()), "start", FaultKind::Fail, 1, 0, "::Qsm::RightError",
                   "not yours");
    ASSERT_TRUE(Qsv::Test::triggerAsUser(start));
    QStatusBar* bar = window->statusBar();
    ASSERT_TRUE(waitFor([&] { return !bar->currentMessage().isEmpty(); })) << "nothing told in the status bar";
    EXPECT_EQ(bar->currentMessage(), QStringLiteral("Unable to start entity lab-pc1: permission denied (not yours)"));
    EXPECT_EQ(pc->getStatus(), Qsm::Status::Stopped);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("refused-command")).isEmpty());

    pc->undefine();
    EXPECT_TRUE(waitFor([&] { return pc->getStatus() == Qsm::Status::Undefined; }, 15000)) << "the clean-up";
}

// Catalog entries dragged for real (xdotool moves the pointer) from the window's "Entity
// Catalog" dock onto the view of an open topology, the master's call log telling what was
// asked: a folder and a locked entry send nothing, an entry removed on the master during
// the drag is not found, a wire entry at x = 30 starts at the scene's edge with both ends
// free, three entries land on the ring around the drop point, and a template asks first
// (Cancel sends nothing, Clone goes through a job with its overlay, Edit makes the
// template itself).
TEST_F(WorkspaceSessionTest, EntriesDraggedFromTheCatalogDockAreCreatedInTheView)
{
    CORVANEL_REQUIRE_TOOL(!Qsv::Test::onRealDisplay()
                              || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool on a real X display is needed");
    ASSERT_TRUE(loginAsAdministrator());
    QsmClient::Topology* lab = openInWorkspace(QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    TopologyViewArea* area = window->topologyWidget()->currentArea();
    TopologyView* view = area->topologyView();
    QsmClient::EntityEntryCatalog* catalog = window->session()->entityEntryCatalog();
    QDockWidget* dock = nullptr;
    for (QDockWidget* candidate : window->dockWidgets())
        if (candidate->windowTitle() == EntityCatalogWidget::title())
            dock = candidate;
    ASSERT_TRUE(dock) << "no Entity Catalog dock";
    dock->show();
    dock->raise();
    window->activateWindow();
    auto* tree = dock->findChild<QTreeView*>(QStringLiteral("catalogTreeView"));
    ASSERT_TRUE(tree && tree->model());
    const auto rowOf = [&](const QString& name) {
        const QModelIndexList hits = tree->model()->match(tree->model()->index(0, 0), Qt::EditRole, name, 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
        return hits.value(0);
    };
    const auto entryNamed = [&](const QString& name) -> QsmClient::EntityEntry* {
        for (QsmClient::EntityEntry* entry : catalog->getEntities())
            if (entry->getShortName() == name)
                return entry;
        return nullptr;
    };
    const auto fromEntry = [&](qint64 entryId) -> QsmClient::GenericEntity* {
        for (QsmClient::GenericEntity* e : lab->getEntities(false)) {
            auto* entity = qobject_cast<QsmClient::Entity*>(e);
            if (entity && entity->getEntryId() == entryId)
                return e;
        }
        return nullptr;
    };
    const auto calls = [&](long long since, const char* operation) {
        std::vector<StandinControl::Call> found;
        for (const auto& call : live->calls(since))
            if (call.operation == operation)
                found.push_back(call);
        return found;
    };
    // The press on the row's centre, the release on the view at that scene point (the
    // gesture's last move is one pixel on, so it ends one pixel short).
    QSignalSpy requested(view, &TopologyView::requestEntityCreation);
    const auto drag = [&](const QModelIndex& row, QPointF scenePoint, double holdSeconds = 0.2) {
        requested.clear();
        tree->scrollTo(row);
        if (!view->viewport()->rect().adjusted(10, 10, -10, -10).contains(view->mapFromScene(scenePoint)))
            view->centerOn(scenePoint);
        const QPoint from = tree->viewport()->mapToGlobal(tree->visualRect(row).center());
        const QPoint to = view->viewport()->mapToGlobal(view->mapFromScene(scenePoint)) - QPoint(1, 0);
        QProcess* gesture = Qsv::Test::xdotoolDrag(window, from, to, holdSeconds);
        const bool ended = waitFor([&] { return gesture->state() == QProcess::NotRunning; }, 30000);
        delete gesture;
        return ended;
    };
    tree->expandAll();

    // Nothing is asked for a folder (the view refuses the drag) nor for an entry in use.
    const long long beforeRefusals = live->lastSeq();
    const QModelIndex wireRow = rowOf(QStringLiteral("wan-link"));
    ASSERT_TRUE(wireRow.isValid() && wireRow.parent().isValid()) << "no wan-link row in its folder";
    {
        SCOPED_TRACE("a folder");
        ASSERT_TRUE(drag(wireRow.parent(), QPointF(300, 200))) << "wait: the folder's drag gesture";
        EXPECT_EQ(requested.count(), 0);
    }
    {
        SCOPED_TRACE("a locked entry");
        auto* inUse = qobject_cast<QsmClient::Entity*>(lab->getEntities(false).cbegin().value());
        ASSERT_TRUE(inUse);
        QsmClient::EntityEntry* locked = catalog->entityEntryById(inUse->getEntryId());
        ASSERT_TRUE(locked);
        ASSERT_TRUE(waitFor([&] { return locked->isLocked(); })) << "wait: the entry in use showing locked";
        const QModelIndex row = rowOf(locked->getShortName());
        ASSERT_TRUE(row.isValid());
        MessageCapture messages;
        Qsv::Test::BoxReply told;
        told.arm(QMessageBox::Ok);
        ASSERT_TRUE(drag(row, QPointF(300, 200))) << "wait: the locked entry's drag gesture";
        EXPECT_EQ(requested.count(), 1);
        ASSERT_TRUE(waitFor([&] { return told.modal.seen; })) << "wait: the box that says why";
        EXPECT_EQ(told.text,
                  QStringLiteral("\"%1\" is in use by an entity made from it, so it can be neither cloned "
                                 "nor placed again now. Remove that entity or unload its topology, then "
                                 "drop it again.")
                      .arg(locked->getShortName()));
        // Said once, in the box: no error line beside it.
        EXPECT_TRUE(messages.texts(QtCriticalMsg).isEmpty()) << messages.texts(QtCriticalMsg).join('\n').toStdString();
        EXPECT_TRUE(area->requestedEntryIds().isEmpty());
    }
    {
        SCOPED_TRACE("an entry removed on the master during the drag");
        std::unique_ptr<LiveTest::Client> admin;
        auto adminCatalog = CatalogTest::adminMaster(*live, admin)->getEntityCatalog();
        const long long gone = CatalogTest::addEntry(adminCatalog, QStringLiteral("vanishing-entry"), 0);
        ASSERT_TRUE(gone);
        QModelIndex row;
        ASSERT_TRUE(waitFor([&] { return (row = rowOf(QStringLiteral("vanishing-entry"))).isValid(); }))
            << "wait: the new entry's row";
        // Removed once the drag is over the view; the drop comes after the push.
        bool removing = false;
        struct OverView : QObject
        {
            std::function<void()> onDrag;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::DragMove && onDrag) {
                    onDrag();
                    onDrag = nullptr;
                }
                return false;
            }
        } over;
        over.onDrag = [&] {
            removing = true;
            adminCatalog->deleteEntryAsync(gone);
        };
        view->viewport()->installEventFilter(&over);
        MessageCapture messages;
        const long long seq = live->lastSeq();
        ASSERT_TRUE(drag(row, QPointF(320, 220), 3.0)) << "wait: the vanishing entry's drag gesture";
        view->viewport()->removeEventFilter(&over);
        EXPECT_TRUE(removing) << "the drag never came over the view";
        EXPECT_EQ(requested.count(), 1);
        EXPECT_EQ(catalog->entityEntryById(gone), nullptr) << "the removal did not come before the drop";
        EXPECT_EQ(messages.texts(QtCriticalMsg),
                  QStringList{QStringLiteral("Entity with entry ID %1 not found in the catalog").arg(gone)});
        EXPECT_TRUE(calls(seq, "createEntityFromEntryId").empty());
    }

    {
        SCOPED_TRACE("a wire entry at x = 30");
        QsmClient::EntityEntry* wireEntry = entryNamed(QStringLiteral("wan-link"));
        ASSERT_TRUE(wireEntry);
        const long long seq = live->lastSeq();
        ASSERT_TRUE(drag(wireRow, QPointF(30, 240))) << "wait: the wire's drag gesture";
        ASSERT_EQ(requested.count(), 1);
        EXPECT_EQ(requested.first().at(1).toPoint(), QPoint(30, 240));
        ASSERT_TRUE(waitFor([&] { return calls(seq, "createEntityFromEntryId").size() == 1; }))
            << "wait: the wire's creation request";
        // The refusals before sent nothing.
        EXPECT_EQ(calls(beforeRefusals, "createEntityFromEntryId").size(), 1u);
        EXPECT_TRUE(calls(beforeRefusals, "createEntityFromClonedEntryId").empty());
        const StandinControl::Call call = calls(seq, "createEntityFromEntryId").front();
        Ice::InputStream in(live->control()->ice_getCommunicator(), call.params);
        in.startEncapsulation();
        Ice::Long entryId = 0;
        std::shared_ptr<Qsm::Layout> layout;
        Qsm::TopologyLinkList links;
        in.read(entryId);
        in.read(layout);
        in.read(links);
        in.readPendingValues();
        in.endEncapsulation();
        EXPECT_EQ(entryId, wireEntry->getID());
        auto wireLayout = std::dynamic_pointer_cast<Qsm::WireLayout>(layout);
        ASSERT_TRUE(wireLayout) << "no wire layout sent";
        EXPECT_EQ(wireLayout->fromX, 0);
        EXPECT_EQ(wireLayout->toX, 130);
        EXPECT_EQ(wireLayout->fromY, 240);
        EXPECT_EQ(wireLayout->toY, 240);
        QStringList sides;
        for (const Qsm::TopologyLink& link : links) {
            EXPECT_TRUE(link.entityEndpoint.isEmpty());
            sides << link.wireEndpoint;
        }
        EXPECT_EQ(sides, (QStringList{QStringLiteral("-1:0"), QStringLiteral("-1:1")}));
        EXPECT_TRUE(area->requestedEntryIds().isEmpty()) << "the wire's entry is left pending";
    }

    {
        SCOPED_TRACE("three entries at once");
        // Three entries the topology does not use yet.
        QList<QsmClient::EntityEntry*> free;
        for (const char* name : {"hub", "one-way-diode", "access-switch", "lab-gate", "alpine-container"}) {
            QsmClient::EntityEntry* entry = entryNamed(QString::fromLatin1(name));
            if (entry && !entry->isLocked() && free.size() < 3)
                free << entry;
        }
        ASSERT_EQ(free.size(), 3) << "not three free entries";
        QItemSelection rows;
        for (QsmClient::EntityEntry* entry : free) {
            const QModelIndex row = rowOf(entry->getShortName());
            ASSERT_TRUE(row.isValid()) << entry->getShortName().toStdString();
            rows.select(row, row);
        }
        tree->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // An item selected before the drop is no longer selected after it.
        EntityGraphics* before = area->entityGraphics().cbegin().value();
        area->scene()->clearSelection();
        before->setSelected(true);
        const long long seq = live->lastSeq();
        const QPoint at(400, 180);
        ASSERT_TRUE(drag(rowOf(free.first()->getShortName()), at)) << "wait: the three entries' drag gesture";
        ASSERT_EQ(requested.count(), 3);
        EXPECT_FALSE(before->isSelected());
        EXPECT_EQ(requested.first().at(1).toPoint(), at);
        // The first at the drop point, the others on the first ring, 60 degrees apart.
        QList<QPoint> points;
        for (const QList<QVariant>& request : requested)
            points << request.at(1).toPoint();
        const auto byXY = [](QPoint a, QPoint b) { return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y(); };
        std::sort(points.begin(), points.end(), byXY);
        EXPECT_EQ(points, (QList<QPoint>{at, at + QPoint(128, 221), at + QPoint(256, 0)}));
        for (const QList<QVariant>& request : requested) {
            const qint64 entryId = request.at(0).toLongLong();
            EntityGraphics* item = nullptr;
            ASSERT_TRUE(waitFor([&] {
                QsmClient::GenericEntity* made = fromEntry(entryId);
                return made && (item = area->entityGraphics().value(made->getId()));
            })) << "wait: the entity of entry "
                << entryId;
            // The item keeps itself on the scene's steps of 10.
            EXPECT_NEAR(item->pos().x(), request.at(1).toPoint().x(), 5);
            EXPECT_NEAR(item->pos().y(), request.at(1).toPoint().y(), 5);
        }
        EXPECT_EQ(calls(seq, "createEntityFromEntryId").size(), 3u);
        view->centerOn(QPointF(at + QPoint(128, 110)));
        Qsv::Test::saveScreenshot(window, QStringLiteral("workspace-catalog-dock-drop"));
    }

    {
        QsmClient::EntityEntry* templ = entryNamed(QStringLiteral("debian-template"));
        ASSERT_TRUE(templ);
        const qint64 templId = templ->getID();
        const QModelIndex row = rowOf(QStringLiteral("debian-template"));
        ASSERT_TRUE(row.isValid());
        // Answers the template question with the button of that text.
        struct Question
        {
            void arm(const QString& answer, const QString& screenshot = QString())
            {
                modal.arm([this, answer, screenshot](QMessageBox* box) {
                    title = box->windowTitle();
                    for (QAbstractButton* b : box->buttons())
                        buttons << b->text().remove(QLatin1Char('&'));
                    if (!screenshot.isEmpty())
                        Qsv::Test::saveScreenshot(box, screenshot);
                    for (QAbstractButton* b : box->buttons())
                        if (b->text().remove(QLatin1Char('&')) == answer)
                            return b->click();
                    ADD_FAILURE() << "no button " << answer.toStdString();
                    box->reject();
                });
            }
            Qsv::Test::ModalDriver<QMessageBox> modal;
            QString title;
            QStringList buttons;
        };
        {
            SCOPED_TRACE("the template question answered Cancel");
            Question question;
            question.arm(QStringLiteral("Cancel"), QStringLiteral("workspace-catalog-dock-template-question"));
            const long long seq = live->lastSeq();
            ASSERT_TRUE(drag(row, QPointF(500, 250))) << "wait: the template's drag gesture";
            ASSERT_TRUE(waitFor([&] { return question.modal.seen; })) << "wait: the template question";
            EXPECT_EQ(question.title, QStringLiteral("Entity creation"));
            EXPECT_EQ(question.buttons.size(), 3) << question.buttons.join('|').toStdString();
            EXPECT_TRUE(question.buttons.contains(QStringLiteral("Clone template")));
            EXPECT_TRUE(question.buttons.contains(QStringLiteral("Edit template")));
            EXPECT_TRUE(area->requestedEntryIds().isEmpty());
            EXPECT_TRUE(calls(seq, "createEntityFromEntryId").empty());
            EXPECT_TRUE(calls(seq, "createEntityFromClonedEntryId").empty());
        }
        {
            SCOPED_TRACE("the template question answered Clone template");
            Question question;
            question.arm(QStringLiteral("Clone template"));
            QSignalSpy created(lab, &QsmClient::Topology::entityCreated);
            const long long seq = live->lastSeq();
            ASSERT_TRUE(drag(row, QPointF(520, 260))) << "wait: the template's drag gesture";
            ASSERT_TRUE(waitFor([&] { return question.modal.seen; })) << "wait: the template question";
            ASSERT_TRUE(waitFor([&] { return calls(seq, "createEntityFromClonedEntryId").size() == 1; }))
                << "wait: the clone request";
            EXPECT_TRUE(calls(seq, "createEntityFromEntryId").empty());
            ASSERT_TRUE(waitFor([&] { return created.count() == 1 && area->scene()->shownCloneJobs().isEmpty(); }, 30000))
                << "wait: the clone, and its overlay gone";
            auto* clone = created.first().first().value<QsmClient::Entity*>();
            ASSERT_TRUE(clone);
            EXPECT_NE(clone->getEntryId(), templId);
            EXPECT_EQ(area->entityGraphics().value(clone->getId())->pos(), QPointF(520, 260));
        }
        {
            SCOPED_TRACE("the template question answered Edit template");
            ASSERT_TRUE(waitFor([&] { return !templ->isLocked(); })) << "wait: the clone letting the template go";
            Question question;
            question.arm(QStringLiteral("Edit template"));
            const long long seq = live->lastSeq();
            ASSERT_TRUE(drag(row, QPointF(620, 280))) << "wait: the template's drag gesture";
            ASSERT_TRUE(waitFor([&] { return fromEntry(templId) != nullptr; })) << "wait: the template's entity";
            EXPECT_EQ(calls(seq, "createEntityFromEntryId").size(), 1u);
            EXPECT_TRUE(calls(seq, "createEntityFromClonedEntryId").empty());
            EntityGraphics* item = nullptr;
            ASSERT_TRUE(waitFor([&] { return (item = area->entityGraphics().value(fromEntry(templId)->getId())); }))
                << "wait: the template's item";
            EXPECT_TRUE(waitFor([&] { return item->isSelected(); })) << "wait: the template's item selected";
        }
    }
}
