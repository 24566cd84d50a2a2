// The workspace inside the real main window over a logged-in session, on a real display
// against the live stand-in behind the real router: console tabs of two open topologies,
// the Delete action under the user's rights, what logout leaves on, and the session's
// catalog hookups (refused rights changes, screenshots waiting for their entry).
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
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
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "rimefold/sync.h"

#include "common/slice/catalogs/topologycatalog.h"

#include <QAction>
#include <QMessageBox>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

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
    EXPECT_EQ(users->index(before, 7).data().toString(), QStringLiteral("-"));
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
        EXPECT_EQ(recorder.boxes.first().title, QStringLiteral("Error"));
        EXPECT_EQ(recorder.boxes.first().text, QStringLiteral("no right <b>here</b>"));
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
    start->trigger();
    QStatusBar* bar = window->statusBar();
    ASSERT_TRUE(waitFor([&] { return !bar->currentMessage().isEmpty(); })) << "nothing told in the status bar";
    EXPECT_EQ(bar->currentMessage(), QStringLiteral("Unable to start entity lab-pc1: permission denied (not yours)"));
    EXPECT_EQ(pc->getStatus(), Qsm::Status::Stopped);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("refused-command")).isEmpty());

    pc->undefine();
    EXPECT_TRUE(waitFor([&] { return pc->getStatus() == Qsm::Status::Undefined; }, 15000)) << "the clean-up";
}
