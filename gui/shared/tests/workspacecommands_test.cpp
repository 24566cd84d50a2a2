// The workspace's entity actions against the live stand-in behind the real router: the
// entity tool bar starting a selected domain, the enabled states the selection gives,
// the Define menu on two nodes and on one, the view's context menu and the keys it shows.
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/entityinfos.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/loadbalancer/loadbalancerdialog.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologytoolbar/topologytoolbars.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologystartwidget.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/jobs/privatefolder.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "testsupport/messagecapture.h"

#include "common/slice/entities/entity.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "rimefold/sync.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include <gtest/gtest.h>

using namespace Qsv;
using QsmClient::GenericEntity;
using Qsv::Test::LiveArea;
using RemoteAccess::RemoteManager;
using StandinControl::FaultKind;
using TestSupport::waitFor;
using S = Qsm::Status;

namespace {

template<class Ids>
class WorkspaceCommands : public LiveArea<Ids, true>
{
protected:
    void TearDown() override
    {
        // The workspace owns the area: it goes first.
        mainWindow.reset();
        LiveArea<Ids, true>::TearDown();
    }

    // The workspace with both tool bars in a window, "Small lab" open in it; with `tabs`,
    // the consoles' tab strip above it.
    bool openSmallLab(bool tabs = false)
    {
        mainWindow = std::make_unique<QMainWindow>();
        workspace = new TopologyWidget(mainWindow.get());
        if (tabs) {
            tabBarContent = new TopologyTabBarContent(nullptr);
            auto* strip = new QToolBar(mainWindow.get());
            strip->addWidget(tabBarContent);
            mainWindow->addToolBar(Qt::TopToolBarArea, strip);
        }
        workspace->init(tabBarContent);
        auto* topologyBar = new QToolBar(mainWindow.get());
        content = new TopologyToolBarContent(workspace, topologyBar);
        topologyBar->addWidget(content);
        entityBar = new EntityToolBar(mainWindow.get());
        mainWindow->addToolBar(Qt::TopToolBarArea, topologyBar);
        mainWindow->addToolBarBreak(Qt::TopToolBarArea);
        mainWindow->addToolBar(Qt::TopToolBarArea, entityBar);
        mainWindow->setCentralWidget(workspace);
        content->init();
        entityBar->bindTo(workspace);
        mainWindow->resize(1500, 900);
        mainWindow->show();
        if (!QTest::qWaitForWindowExposed(mainWindow.get()))
            return false;
        return openInWorkspace(QStringLiteral("Small lab"));
    }
    // Opens the topology of that name in the workspace and waits until it is drawn; it
    // becomes the area and topology of the fixture.
    bool openInWorkspace(const QString& name)
    {
        const QUuid uuid = this->other.uuid(name);
        QsmClient::TopologyEntry* entry = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(
            uuid);
        if (!entry)
            return false;
        workspace->openTopology(entry);
        if (!waitFor([&] { return workspace->currentTopologyUuid() == uuid && workspace->currentArea(); }, 30000))
            return false;
        this->area = workspace->currentArea();
        this->topology = this->area->topology();
        QSignalSpy ended(this->area.data(), &TopologyViewArea::loadingEnded);
        return (!this->area->entityGraphics().isEmpty() || waitFor([&] { return ended.count() == 1; }, 60000))
            && waitFor([&] { return !this->area->entityGraphics().isEmpty() && !this->area->isDrawing(); })
            && this->subscribed();
    }
    // The "Topology content" panel docked beside the view: its tree, expanded and shown.
    QTreeView* addContentPanel()
    {
        auto* dock = new QDockWidget(TopologyContentWidget::title(), mainWindow.get());
        auto* panel = new TopologyContentWidget(dock, workspace);
        dock->setWidget(panel);
        mainWindow->addDockWidget(Qt::RightDockWidgetArea, dock);
        QTreeView* tree = panel->treeView();
        EXPECT_TRUE(tree->model());
        if (!tree->model())
            return nullptr;
        Qsv::Test::attachModelTester(tree->model());
        tree->expandAll();
        EXPECT_TRUE(waitFor([&] { return tree->isVisible(); })) << "the content panel is not shown";
        return tree;
    }
    // The entity ids of the panel's selected rows, ascending.
    static QList<qint64> selectedRowIds(QTreeView* tree)
    {
        QList<qint64> found;
        for (const QModelIndex& row : tree->selectionModel()->selectedRows(0))
            found << row.data(Qt::UserRole).toLongLong();
        std::sort(found.begin(), found.end());
        return found;
    }
    QAction* action(const char* name) const { return workspace->findChild<QAction*>(QString::fromLatin1(name)); }
    // Waits until `action` is off with the tool tip `tip`.
    static bool offSaying(QAction* action, const QString& tip)
    {
        return waitFor([&] { return !action->isEnabled() && action->toolTip() == tip; });
    }
    // The names of the enabled actions among `names`.
    QStringList enabled(const QStringList& names) const
    {
        QStringList on;
        for (const QString& name : names) {
            QAction* a = workspace->findChild<QAction*>(name);
            EXPECT_TRUE(a) << name.toStdString();
            if (a && a->isEnabled())
                on << name;
        }
        return on;
    }
    // Opens the context menu and returns its entries' texts (submenus by title, "-" for a
    // separator, a trailing " (off)" for a disabled entry).
    QStringList contextMenu()
    {
        QStringList entries;
        // With no menu shown the timer would run after this frame, in a later menu.
        QObject watching;
        QTimer::singleShot(0, &watching, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions()) {
                QString text = a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->menu()->title() : a->text();
                if (!a->isEnabled())
                    text += QStringLiteral(" (off)");
                entries << text;
            }
            menu->close();
        });
        workspace->contextMenuRequestedSlot(QPointF(200, 200));
        return entries;
    }
    // Operations the master received for the entity since `since`.
    QStringList operations(long long since, const GenericEntity* e) const
    {
        QStringList found;
        const std::string servant = "entity-" + std::to_string(e->getId());
        for (const auto& call : this->live->calls(since)) {
            if (call.objectName == servant && call.operation.rfind("get", 0) != 0)
                found << QString::fromStdString(call.operation);
        }
        return found;
    }

    // Runs its action when it goes.
    struct Undo
    {
        std::function<void()> action;
        ~Undo() { action(); }
    };
    // Defines `e` on node1 and starts it; stopped and undefined again when the returned
    // object goes (null when the start failed).
    std::unique_ptr<Undo> startOnNode1(GenericEntity* e)
    {
        QPointer<GenericEntity> entity(e);
        auto undo = std::make_unique<Undo>(Undo{[this, entity] {
            // Gone, or let go of by its topology's unloading and about to go.
            if (!entity || !entity->topology())
                return;
            if (entity->isStarted()) {
                entity->stop();
                this->reaches(entity, S::Stopped);
            }
            entity->undefine();
            waitFor([&] { return !entity || !entity->isDefined(); });
        }});
        e->define(QStringLiteral("node1"));
        if (!this->reaches(e, S::Stopped))
            return nullptr;
        e->start();
        if (!this->reaches(e, S::Started))
            return nullptr;
        return undo;
    }

    std::unique_ptr<QMainWindow> mainWindow;
    QPointer<TopologyWidget> workspace;
    QPointer<TopologyTabBarContent> tabBarContent;
    TopologyToolBarContent* content = nullptr;
    EntityToolBar* entityBar = nullptr;
};

TYPED_TEST_SUITE(WorkspaceCommands, TopologyTestSupport::IdKinds);

const QStringList tableActions{"action_Define_entity",
                               "action_Start_entity",
                               "action_Pause_entity",
                               "action_Save_entity",
                               "action_Shutdown_entity",
                               "action_Stop_entity",
                               "action_Undefine_entity",
                               "action_Remote_display",
                               "action_Properties",
                               "action_Delete",
                               "action_Display_Capture_Job",
                               "action_Custom_Graphic",
                               "action_Create_snapshot",
                               "actionSnapshot_manager",
                               "action_Usb_redirection",
                               "action_display_memory_dump",
                               "action_display_display_records",
                               "action_Toggle_Entity_Immutability",
                               "actionCommit_immutable_changes",
                               "actionRename_entity",
                               "action_Rights"};

TYPED_TEST(WorkspaceCommands, TheEntityToolBarDefinesAndStartsASelectedDomain)
{
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    QToolButton* start = this->entityBar->button("startButton");
    QToolButton* stop = this->entityBar->button("stopButton");
    QToolButton* define = this->workspace->defineButton();
    ASSERT_TRUE(start && stop && define);
    EXPECT_TRUE(define->isVisible());

    // Undefined on a two-node platform: a menu of the nodes, then the behaviours.
    this->select({pc});
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(define->isEnabled());
    ASSERT_TRUE(define->menu());
    QStringList entries;
    for (QAction* a : define->menu()->actions())
        entries << a->text();
    EXPECT_EQ(entries,
              QStringList({QStringLiteral("node1"), QStringLiteral("node2"), QStringLiteral("Balanced"),
                           QStringLiteral("Packed"), QStringLiteral("Spread")}));
    EXPECT_EQ(define->menu()->actions().at(2)->shortcut(), QKeySequence(Qt::Key_F4));
    long long seq = this->live->lastSeq();
    ASSERT_TRUE(Qsv::Test::triggerAsUser(define->menu()->actions().at(1)));
    ASSERT_TRUE(this->reaches(pc, S::Stopped));
    EXPECT_EQ(pc->getNodeName(), QStringLiteral("node2"));
    EXPECT_EQ(this->operations(seq, pc), QStringList{QStringLiteral("define")});

    // Stopped: Start on, Stop off; pressing Start starts it and the picture changes.
    ASSERT_TRUE(waitFor([&] { return start->isEnabled(); }));
    EXPECT_FALSE(stop->isEnabled());
    EntityGraphics* item = this->area->entityGraphics().value(pc->getId());
    ASSERT_TRUE(item);
    TopologyView* view = this->area->topologyView();
    view->centerOn(item);
    const auto picture = [&] {
        return view->viewport()->grab(view->mapFromScene(item->sceneBoundingRect()).boundingRect()).toImage();
    };
    QCoreApplication::processEvents();
    const QImage stopped = picture();
    Qsv::Test::saveScreenshot(this->mainWindow.get(),
                              QStringLiteral("workspace-stopped-%1").arg(TypeParam::idBase ? "high" : "low"));
    seq = this->live->lastSeq();
    start->click();
    ASSERT_TRUE(this->reaches(pc, S::Started));
    EXPECT_EQ(this->operations(seq, pc), QStringList{QStringLiteral("start")});
    ASSERT_TRUE(waitFor([&] { return !start->isEnabled() && stop->isEnabled(); }));
    QCoreApplication::processEvents();
    EXPECT_NE(picture(), stopped) << "the status picture follows the pushed status";
    Qsv::Test::saveScreenshot(this->mainWindow.get(),
                              QStringLiteral("workspace-started-%1").arg(TypeParam::idBase ? "high" : "low"));

    // A refusal of the master is logged with the entity's text.
    GenericEntity* other = this->named(QStringLiteral("lab-pc2"));
    ASSERT_TRUE(other);
    this->select({other});
    this->live->addFault("entity-" + std::to_string(other->getId()), "define", FaultKind::Fail, 1, 0,
                         "::Qsm::EntityError");
    MessageCapture capture;
    ASSERT_TRUE(Qsv::Test::triggerAsUser(define->menu()->actions().at(0)));
    const QString refused = QStringLiteral("Unable to define entity lab-pc2: ");
    ASSERT_TRUE(waitFor([&] { return !capture.texts(QtCriticalMsg).filter(refused).isEmpty(); }));
    // The same sentence in a box over the workspace, which the user closes.
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QMessageBox*>(widget); shown && shown->isVisible())
                box = shown;
        return box != nullptr;
    })) << "wait: the box of the refused define";
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Command failed"));
    EXPECT_EQ(box->text(), capture.texts(QtCriticalMsg).filter(refused).first());
    box->accept();

    // A failure of the master reaches the status bar in a sentence, without Ice's text.
    QSignalSpy told(this->workspace, &TopologyWidget::commandFailed);
    this->live->addFault("entity-" + std::to_string(other->getId()), "define", FaultKind::Fail, 1, 0,
                         "::Ice::UnknownException", "disk full");
    ASSERT_TRUE(waitFor([&] { return define->isEnabled(); }));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(define->menu()->actions().at(0)));
    ASSERT_TRUE(waitFor([&] { return told.count() > 0; })) << "no failure for the status bar";
    EXPECT_EQ(told.last().at(0).toString().toStdString(),
              "Unable to define entity lab-pc2: The master could not do it: disk full.");
}

TYPED_TEST(WorkspaceCommands, TheSelectionSetsTheEntityActions)
{
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    GenericEntity* sw = this->named(QStringLiteral("lab-switch"));
    GenericEntity* wire = this->topology->getWires().begin().value();
    ASSERT_TRUE(pc && sw && wire);
    QList<QList<GenericEntity*>> selection;
    QObject::connect(this->workspace, &TopologyWidget::selectionChanged, this->workspace,
                     [&](QList<GenericEntity*> selected) { selection << selected; });

    this->select({wire});
    EXPECT_EQ(this->enabled(tableActions), QStringList({"action_Properties", "action_Delete"}));
    ASSERT_FALSE(selection.isEmpty());
    EXPECT_EQ(selection.last(), QList<GenericEntity*>{wire});
    this->area->scene()->clearSelection();
    EXPECT_EQ(this->enabled(tableActions), QStringList());
    EXPECT_TRUE(selection.last().isEmpty());

    this->select({pc});
    EXPECT_EQ(this->enabled(tableActions),
              QStringList({"action_Define_entity", "action_Properties", "action_Delete", "action_Custom_Graphic",
                           "action_display_memory_dump", "action_Toggle_Entity_Immutability", "actionRename_entity",
                           "action_Rights"}));

    // A wire with the entity: the one-entity actions go, the status ones stay.
    this->select({pc, wire});
    EXPECT_EQ(
        this->enabled(tableActions),
        QStringList({"action_Define_entity", "action_Delete", "action_Toggle_Entity_Immutability", "action_Rights"}));

    // Busy while the master defines it: no Delete, the one-entity actions stay.
    this->select({pc});
    QStringList busy;
    QObject watching; // `busy` lives on this frame
    QObject::connect(pc, &GenericEntity::statusChanged, &watching, [&](GenericEntity* e) {
        if (e->getStatus() == S::Busy)
            QTimer::singleShot(0, &watching, [&] { busy = this->enabled(tableActions); });
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(this->action("action_Define_entity")));
    ASSERT_TRUE(this->reaches(pc, S::Stopped));
    EXPECT_EQ(busy,
              QStringList({"action_Properties", "action_Custom_Graphic", "action_display_memory_dump",
                           "actionRename_entity", "action_Rights"}));
    ASSERT_TRUE(waitFor([&] { return this->action("action_Start_entity")->isEnabled(); }));
    EXPECT_EQ(
        this->enabled(tableActions),
        QStringList({"action_Start_entity", "action_Undefine_entity", "action_Properties", "action_Delete",
                     "action_Display_Capture_Job", "action_Custom_Graphic", "action_Create_snapshot",
                     "actionSnapshot_manager", "action_display_memory_dump", "actionRename_entity", "action_Rights"}));

    // Selecting by ids: none clears, one selects that entity alone.
    this->workspace->setEntitySelection({sw->getId()});
    EXPECT_EQ(this->area->getSelectedEntities(true), QList<GenericEntity*>{sw});
    this->workspace->setEntitySelection({});
    EXPECT_TRUE(this->area->scene()->selectedItems().isEmpty());
}

// A running switch is no machine: its greyed Pause and Save say so, not that it should run.
TYPED_TEST(WorkspaceCommands, ARunningSwitchsGreyedPauseAndSaveSayItIsNoMachine)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* sw = this->named(QStringLiteral("lab-switch"));
    ASSERT_TRUE(sw);
    const auto started = this->startOnNode1(sw);
    ASSERT_TRUE(started);
    this->select({sw});
    QAction* pause = this->action("action_Pause_entity");
    QAction* save = this->action("action_Save_entity");
    ASSERT_TRUE(pause && save);
    EXPECT_TRUE(this->offSaying(pause, QStringLiteral("lab-switch is a switch: only a machine can be paused.")))
        << pause->toolTip().toStdString();
    EXPECT_TRUE(this->offSaying(save, QStringLiteral("lab-switch is a switch: only the state of a machine can be saved.")))
        << save->toolTip().toStdString();
    this->mainWindow.reset();
}

// File > Print and Screenshot: the selection's entries need a selection, the others a
// topology shown.
TYPED_TEST(WorkspaceCommands, TheSelectionsPrintAndScreenshotNeedASelection)
{
    ASSERT_TRUE(this->openSmallLab());
    const QStringList printing{"action_Print_Topology",    "action_Print_Selection",    "action_Print_View",
                               "action_Snapshot_Topology", "action_Snapshot_Selection", "action_Snapshot_View"};
    const QStringList whole{"action_Print_Topology", "action_Print_View", "action_Snapshot_Topology",
                            "action_Snapshot_View"};
    this->area->scene()->clearSelection();
    EXPECT_EQ(this->enabled(printing), whole);
    this->select({this->named(QStringLiteral("lab-pc1"))});
    EXPECT_EQ(this->enabled(printing), printing);
    this->area->scene()->clearSelection();
    EXPECT_EQ(this->enabled(printing), whole);
}

TYPED_TEST(WorkspaceCommands, OnOneNodeDefineGoesThereAtOnce)
{
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc3"));
    ASSERT_TRUE(pc);
    QsmClient::PlatformMonitor* monitor = QsmClient::Session::instance()->platformMonitor();
    ASSERT_TRUE(monitor);
    // The stand-in's second node goes for this test.
    this->live->control()->removeNode("node2");
    const std::shared_ptr<void> restore(nullptr, [&](void*) { this->live->control()->addNode("node2", 4, 8192); });
    ASSERT_TRUE(waitFor([&] { return monitor->getNodeNames() == QStringList{QStringLiteral("node1")}; }));

    this->select({pc});
    this->select({pc});
    QToolButton* define = this->workspace->defineButton();
    EXPECT_FALSE(define->menu()) << "no menu on one node";
    const long long seq = this->live->lastSeq();
    ASSERT_TRUE(Qsv::Test::triggerAsUser(define->defaultAction()));
    ASSERT_TRUE(this->reaches(pc, S::Stopped));
    EXPECT_EQ(pc->getNodeName(), QStringLiteral("node1"));
    EXPECT_EQ(this->operations(seq, pc), QStringList{QStringLiteral("define")}) << "one connection after two fills";
}

TYPED_TEST(WorkspaceCommands, TheContextMenuListsWhatTheSelectionOffers)
{
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    GenericEntity* sw = this->named(QStringLiteral("lab-switch"));
    GenericEntity* wire = this->topology->getWires().begin().value();
    ASSERT_TRUE(pc && sw && wire);

    const QString remove = this->action("action_Delete")->text();
    this->select({pc});
    EXPECT_EQ(this->contextMenu(),
              QStringList({"Define entity",
                           "Start entity (off)",
                           "Pause entity (off)",
                           "Save entity (off)",
                           "ACPI Poweroff (off)", // the seed's machines have ACPI
                           "Force Stop (off)",
                           "Undefine entity (off)",
                           "Capture Job (off)",
                           "Remote display (off)",
                           "USB redirection (off)",
                           "Create snapshot (off)",
                           "Snapshot manager (off)",
                           "Display Memory Dumps",
                           "-",
                           "Change label color",
                           "-",
                           remove,
                           "-",
                           "Display label policy",
                           "Set custom graphic",
                           "Rename",
                           "Rights",
                           "Properties"}));

    // Wires only: their colour and their own actions, no label colour, no custom graphic,
    // the policies off.
    this->select({wire});
    QStringList wireMenu = this->contextMenu();
    const int first = wireMenu.indexOf(QStringLiteral("Change wire color"));
    ASSERT_GE(first, 0) << wireMenu.join(", ").toStdString();
    const int last = wireMenu.indexOf(QStringLiteral("-"), first);
    EXPECT_TRUE(wireMenu.mid(first + 1, last - first - 1).contains(QStringLiteral("Add to catalog")))
        << "the wire's own actions follow";
    wireMenu.erase(wireMenu.begin() + first + 1, wireMenu.begin() + last);
    EXPECT_EQ(wireMenu,
              QStringList({"Define entity (off)", "Start entity (off)", "Pause entity (off)", "Save entity (off)",
                           "Force Stop (off)", "Undefine entity (off)", "-", "Change wire color", "-", remove, "-",
                           "Display label policy (off)", "Rename (off)", "Rights (off)", "Properties"}));

    // A capability of one selected entity is enough to list its entries.
    this->select({sw, pc});
    const QStringList both = this->contextMenu();
    EXPECT_TRUE(both.contains(QStringLiteral("Display Memory Dumps (off)")));
    EXPECT_TRUE(both.contains(QStringLiteral("Capture Job (off)")));
    Qsv::Test::saveScreenshot(this->mainWindow.get(), QStringLiteral("workspace-context"));
}

// Consoles of a worker that needs no server; the SPICE plug-in serves them again once the
// returned guard goes. `host` outlives it.
std::shared_ptr<void> useTestConsoles(VanehubTest::SessionHost& host)
{
    VanehubTest::TestWorker::reset();
    RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                    {VanehubTest::TestWorker::staticMetaObject, false});
    RemoteManager::create(&host);
    return std::shared_ptr<void>(nullptr, [](void*) {
        delete RemoteManager::instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                        {RemoteAccess::Fennvane::staticMetaObject, false});
    });
}

// Closes every message box as it opens and records what it said.
class BoxRecorder : public QObject
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        Qt::TextFormat format;
    };
    BoxRecorder()
    {
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.append({box->icon(), box->windowTitle(), box->text(), box->textFormat()});
                box->reject();
            }
        });
        _timer.start(20);
    }
    QList<Box> boxes;

private:
    QTimer _timer;
};

// "Remote display" opens the consoles of the selected started machines, from the action
// that the tool bar and the context menu show and from the Return key in the view, as a
// double click does.
TYPED_TEST(WorkspaceCommands, RemoteDisplayOpensTheSelectedMachinesConsoles)
{
    VanehubTest::SessionHost consoleHost;
    const auto consoles = useTestConsoles(consoleHost);
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    const auto started = this->startOnNode1(pc);
    ASSERT_TRUE(started);
    RemoteManager* manager = RemoteManager::instance();
    QSignalSpy opened(manager, &RemoteManager::connectionOpened);
    QAction* remote = this->action("action_Remote_display");
    ASSERT_TRUE(remote);

    this->select({pc});
    ASSERT_TRUE(waitFor([&] { return remote->isEnabled(); }));
    EXPECT_TRUE(this->contextMenu().contains(QStringLiteral("Remote display")));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(remote));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; })) << "the action opened no console";
    EXPECT_EQ(opened.at(0).at(0).value<qint64>(), pc->getId());
    manager->closeConnection(pc->getId());
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(pc->getId()) && !manager->isRequested(pc->getId()); }));

    TopologyView* view = this->area->topologyView();
    QApplication::setActiveWindow(this->mainWindow.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(this->mainWindow.get()));
    view->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 2; })) << "Return opened no console";
    EXPECT_EQ(opened.at(1).at(0).value<qint64>(), pc->getId());
    manager->closeConnection(pc->getId());
    this->mainWindow.reset();
}

// Return on a machine chosen in the "Topology content" panel opens its console as the
// view's Return does; on a machine that does not run it says why instead.
TYPED_TEST(WorkspaceCommands, ReturnInTheContentPanelOpensTheChosenMachinesConsole)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    VanehubTest::SessionHost consoleHost;
    const auto consoles = useTestConsoles(consoleHost);
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    GenericEntity* other = this->named(QStringLiteral("lab-pc2"));
    ASSERT_TRUE(pc && other);
    const auto started = this->startOnNode1(pc);
    ASSERT_TRUE(started);
    QTreeView* tree = this->addContentPanel();
    ASSERT_TRUE(tree);
    const auto rowOf = [&](const GenericEntity* entity) {
        const QModelIndexList hits = tree->model()->match(tree->model()->index(0, 0), Qt::UserRole, entity->getId(), 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
        return hits.value(0);
    };
    this->mainWindow->activateWindow();
    QApplication::setActiveWindow(this->mainWindow.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(this->mainWindow.get())) << "wait: the window active";
    RemoteManager* manager = RemoteManager::instance();
    QSignalSpy opened(manager, &RemoteManager::connectionOpened);

    // The stopped one first, chosen with the keys: no console, the reason shown.
    tree->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(rowOf(other).isValid() && rowOf(pc).isValid());
    tree->setCurrentIndex(rowOf(other));
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_TRUE(waitFor([] { return QToolTip::isVisible(); })) << "Return said nothing";
    EXPECT_EQ(QToolTip::text(), QStringLiteral("lab-pc2 is not defined: its console opens while it runs."));
    EXPECT_EQ(opened.count(), 0);

    tree->scrollTo(rowOf(pc));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(rowOf(pc)).center());
    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; })) << "Return in the panel opened no console";
    EXPECT_EQ(opened.at(0).at(0).value<qint64>(), pc->getId());
    manager->closeConnection(pc->getId());
    this->mainWindow.reset();
}

// USB redirection goes through a machine's open console: off, with a tip that says what
// is missing, until a console with a USB channel is open; then on, for that machine.
TYPED_TEST(WorkspaceCommands, UsbRedirectionSaysWhyItIsOff)
{
    VanehubTest::SessionHost consoleHost;
    const auto consoles = useTestConsoles(consoleHost);
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    QAction* usb = this->action("action_Usb_redirection");
    QAction* remote = this->action("action_Remote_display");
    ASSERT_TRUE(usb && remote);
    const auto offSaying = [&](const QString& tip) { return this->offSaying(usb, tip); };

    this->select({});
    EXPECT_TRUE(
        offSaying(QStringLiteral("Select one started machine and open its console to redirect a USB device to it.")))
        << usb->toolTip().toStdString();
    this->select({pc});
    EXPECT_TRUE(offSaying(QStringLiteral("Start lab-pc1 and open its console to redirect a USB device to it.")))
        << usb->toolTip().toStdString();
    const auto started = this->startOnNode1(pc);
    ASSERT_TRUE(started);
    this->select({pc});
    EXPECT_TRUE(offSaying(QStringLiteral("Open the console of lab-pc1 to redirect a USB device to it.")))
        << usb->toolTip().toStdString();

    RemoteManager* manager = RemoteManager::instance();
    QSignalSpy opened(manager, &RemoteManager::connectionOpened);
    ASSERT_TRUE(waitFor([&] { return remote->isEnabled(); }));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(remote));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; })) << "the console did not open";
    EXPECT_TRUE(offSaying(
        QStringLiteral("The console of lab-pc1 offers no USB channel, so no USB device can be redirected to it.")))
        << usb->toolTip().toStdString();

    // The console's USB channel comes up.
    ASSERT_FALSE(VanehubTest::TestWorker::made.isEmpty());
    VanehubTest::TestWorker* worker = VanehubTest::TestWorker::made.last();
    ASSERT_TRUE(worker);
    worker->redirectsUsb = true;
    Q_EMIT worker->canRedirectUsbChanged();
    EXPECT_TRUE(waitFor([&] { return usb->isEnabled(); })) << usb->toolTip().toStdString();
    EXPECT_EQ(usb->toolTip(), QStringLiteral("Redirect a USB device of this computer to lab-pc1"));
    // Once the console is closed, its channel went with it: the reason is the console again.
    manager->closeConnection(pc->getId());
    EXPECT_TRUE(offSaying(QStringLiteral("Open the console of lab-pc1 to redirect a USB device to it.")))
        << "the reason after the console closed: " << usb->toolTip().toStdString();
    this->mainWindow.reset();
}

// The snapshot manager is off, with a tip that says why, until one machine is defined
// and stopped.
TYPED_TEST(WorkspaceCommands, SnapshotManagerSaysWhyItIsOff)
{
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    QAction* snapshots = this->action("actionSnapshot_manager");
    ASSERT_TRUE(snapshots);
    // Its neighbour in the machine's menu reads as words, not "Display Display Records".
    EXPECT_EQ(this->action("action_display_display_records")->text(), QStringLiteral("Display Records"));
    const auto offSaying = [&](const QString& tip) { return this->offSaying(snapshots, tip); };
    this->select({});
    EXPECT_TRUE(offSaying(QStringLiteral("Select one machine to manage its snapshots.")))
        << snapshots->toolTip().toStdString();
    this->select({pc});
    const QString whileStopped = QStringLiteral(
        "The snapshots of lab-pc1 are managed while it is defined and stopped.");
    EXPECT_TRUE(offSaying(whileStopped)) << snapshots->toolTip().toStdString();
    {
        const auto started = this->startOnNode1(pc);
        ASSERT_TRUE(started);
        this->select({pc});
        EXPECT_TRUE(offSaying(whileStopped)) << snapshots->toolTip().toStdString();
        pc->stop();
        ASSERT_TRUE(this->reaches(pc, S::Stopped));
        this->select({pc});
        EXPECT_TRUE(waitFor([&] { return snapshots->isEnabled(); })) << snapshots->toolTip().toStdString();
        EXPECT_EQ(snapshots->toolTip(), QStringLiteral("Open snapshot manager"));
    }
    this->mainWindow.reset();
}

// With no topology shown no entity action stays on: after the last topology closes and
// after the session ends, whatever was selected before.
TYPED_TEST(WorkspaceCommands, NoEntityActionStaysOnWithNothingShown)
{
    ASSERT_TRUE(this->openSmallLab());
    const QStringList forOneDomain{"action_Define_entity",
                                   "action_Properties",
                                   "action_Delete",
                                   "action_Custom_Graphic",
                                   "action_display_memory_dump",
                                   "action_Toggle_Entity_Immutability",
                                   "actionRename_entity",
                                   "action_Rights"};
    for (const bool sessionEnd : {false, true}) {
        SCOPED_TRACE(sessionEnd ? "the session ended" : "the last topology closed");
        if (sessionEnd) {
            ASSERT_TRUE(this->openInWorkspace(QStringLiteral("Small lab")));
        }
        GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
        ASSERT_TRUE(pc);
        this->select({pc});
        ASSERT_EQ(this->enabled(tableActions), forOneDomain);
        if (sessionEnd) {
            // What the main window's sessionDisconnected runs.
            ASSERT_TRUE(QMetaObject::invokeMethod(this->workspace, "_disconnectedSlot"));
        } else {
            ASSERT_TRUE(this->workspace->closeTopologySlot(QUuid(), true));
        }
        EXPECT_EQ(this->workspace->currentArea(), nullptr);
        EXPECT_EQ(this->enabled(tableActions), QStringList());
        EXPECT_FALSE(this->workspace->defineButton()->isEnabled());
    }
}

// The Delete action is locked by the remove right on the selected entities' entries: the
// targets follow the selection, a refused test locks it, nothing selected grants nothing,
// and a disable made while it is locked is kept for the unlock.
TYPED_TEST(WorkspaceCommands, DeleteIsLockedByTheSelectedEntriesRight)
{
    ASSERT_TRUE(this->openSmallLab());
    // What the main window's sessionConnected runs.
    ASSERT_TRUE(QMetaObject::invokeMethod(this->workspace, "_connectedSlot"));
    LockableQAction* remove = this->workspace->deleteAction();
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    GenericEntity* sw = this->named(QStringLiteral("lab-switch"));
    ASSERT_TRUE(pc && sw);
    ASSERT_TRUE(waitFor([&] { return remove->isLocked(); })) << "nothing selected grants nothing";

    auto rightTests = [&](long long since) {
        int count = 0;
        for (const auto& call : this->live->calls(since))
            count += call.objectName == "ACLManager" && call.operation == "testRightForObject";
        return count;
    };
    long long seq = this->live->lastSeq();
    this->select({pc});
    ASSERT_TRUE(waitFor([&] { return !remove->isLocked() && remove->isEnabled(); }));
    EXPECT_GE(rightTests(seq), 1) << "the entry's right was asked for";

    this->live->addFault("ACLManager", "testRightForObject", FaultKind::Fail, -1);
    MessageCapture capture;
    this->select({sw});
    ASSERT_TRUE(waitFor([&] { return remove->isLocked(); })) << "a refused test locks";
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(remove->enabledToRestore());
    this->area->scene()->clearSelection();
    EXPECT_FALSE(remove->enabledToRestore()) << "the disable made while locked";
    this->live->resetFaults();
    this->select({sw});
    ASSERT_TRUE(waitFor([&] { return !remove->isLocked() && remove->isEnabled(); }));
}

// The status commands (Define, Start, ACPI Poweroff, Force Stop, Undefine) are off while
// the user may not change the selected entity's status and come on when the administrator
// grants it, live; the master still refuses a status change without the right.
TYPED_TEST(WorkspaceCommands, TheStatusCommandsFollowTheUsersStatusRight)
{
    // walker reads and uses every entry but may not change a status.
    RightsTest::logout();
    auto admin = RightsTest::adminClient(*this->live);
    const QString walkerName = QStringLiteral("walker-") + QString::number(TypeParam::idBase ? 1 : 0);
    const QStringList held{
        QStringLiteral("quellin.entityentry.read"),        QStringLiteral("quellin.entityentry.use"),
        QStringLiteral("quellin.entityentry.updateentry"), QStringLiteral("quellin.topologyentry.read"),
        QStringLiteral("quellin.topologyentry.use"),       QStringLiteral("quellin.folder.read")};
    const long long walker = RightsTest::addUser(*admin, walkerName, RightsTest::limitedPassword, held);
    ASSERT_GT(walker, 0);
    ASSERT_TRUE(RightsTest::loadSession(*this->live, walkerName, RightsTest::limitedPassword));
    ASSERT_TRUE(this->openSmallLab());
    // What the main window's sessionConnected runs.
    ASSERT_TRUE(QMetaObject::invokeMethod(this->workspace, "_connectedSlot"));
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    QToolButton* start = this->entityBar->button("startButton");
    QToolButton* shutdown = this->entityBar->button("shutdownButton");
    QToolButton* stop = this->entityBar->button("stopButton");
    QToolButton* define = this->workspace->defineButton();
    ASSERT_TRUE(start && shutdown && stop && define);
    const auto grant = [&](const QStringList& rights) {
        QList<long long> ids;
        for (const QString& right : rights)
            ids << RightsTest::rightId(*admin, right);
        return admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(walker), ids, 1);
    };
    const QString changeStatus = QStringLiteral("quellin.entityentry.entity.changestatus");

    // Without the right: Define is off on the undefined machine, though the selection allows it.
    this->select({pc});
    ASSERT_TRUE(waitFor([&] { return !define->isEnabled(); })) << "Define locked by the status right";
    EXPECT_FALSE(this->action("action_Define_entity")->isEnabled());
    EXPECT_TRUE(this->action("action_Properties")->isEnabled()) << "only the status commands are locked";
    Qsv::Test::saveScreenshot(this->mainWindow.get(),
                              QStringLiteral("workspace-status-locked-%1").arg(TypeParam::idBase ? "high" : "low"));
    // The master's word: a define walker sends anyway, from a client of his own, is refused.
    TopologyTestSupport::OtherClient walkerClient;
    ASSERT_TRUE(walkerClient.start(*this->live, walkerName, RightsTest::limitedPassword));
    const auto remote = sync(walkerClient.topology(this->topology->topologyId())->getEntityAsync(pc->getId()));
    ASSERT_TRUE(remote);
    EXPECT_THROW(sync(remote->defineAsync(QStringLiteral("node1"))), Qsm::RightError)
        << "the master refused the define";
    EXPECT_FALSE(pc->isDefined());

    // Granted live: Define, then Start, then Force Stop and ACPI Poweroff come on and work.
    ASSERT_TRUE(grant(QStringList(held) << changeStatus));
    ASSERT_TRUE(waitFor([&] { return define->isEnabled(); })) << "Define unlocked by the grant";
    long long seq = this->live->lastSeq();
    ASSERT_TRUE(define->menu());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(define->menu()->actions().at(0)));
    ASSERT_TRUE(this->reaches(pc, S::Stopped)) << "the master defined it";
    ASSERT_TRUE(waitFor([&] { return start->isEnabled(); }));
    start->click();
    ASSERT_TRUE(this->reaches(pc, S::Started)) << "the master started it";
    ASSERT_TRUE(waitFor([&] { return stop->isEnabled() && shutdown->isEnabled(); }));
    EXPECT_EQ(this->operations(seq, pc), QStringList({QStringLiteral("define"), QStringLiteral("start")}));

    // Taken back live: Force Stop and ACPI Poweroff go off; the master refuses a stop sent anyway.
    ASSERT_TRUE(grant(held));
    ASSERT_TRUE(waitFor([&] { return !stop->isEnabled() && !shutdown->isEnabled(); }))
        << "Force Stop and ACPI Poweroff locked again";
    EXPECT_FALSE(this->action("action_Stop_entity")->isEnabled());
    EXPECT_FALSE(this->action("action_Shutdown_entity")->isEnabled());
    EXPECT_THROW(sync(remote->stopAsync()), Qsm::RightError) << "the master refused the stop";
    EXPECT_EQ(pc->getStatus(), S::Started);

    // Granted again to leave the machine as it was found.
    ASSERT_TRUE(grant(QStringList(held) << changeStatus));
    ASSERT_TRUE(waitFor([&] { return stop->isEnabled(); }));
    stop->click();
    ASSERT_TRUE(this->reaches(pc, S::Stopped));
    pc->undefine();
    ASSERT_TRUE(waitFor([&] { return !pc->isDefined(); })) << "undefined at the end";
}

// Opening a topology that has a background image fetches the image for its view; the
// three background failures each show a box with the reason, as plain text.
TYPED_TEST(WorkspaceCommands, AnOpenedTopologysBackgroundIsFetchedAndFailuresAreTold)
{
    // The image, uploaded through this client before the workspace opens the topology.
    QPointer<QsmClient::Topology> held = this->open(QStringLiteral("Small lab"));
    ASSERT_TRUE(held);
    this->topology = held;
    ASSERT_TRUE(this->subscribed());
    const QString source = QsmClient::privateCacheFolder(QStringLiteral("upload-source")) + QStringLiteral("/bg.png");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(QsmClient::makePrivateFolder(QFileInfo(source).path()));
    ASSERT_TRUE(picture.save(source, "PNG"));
    QFile sourceFile(source);
    ASSERT_TRUE(sourceFile.open(QIODevice::ReadOnly));
    const QByteArray image = sourceFile.readAll();
    {
        QSignalSpy uploaded(held, &QsmClient::Topology::topologyLayoutOptionsChanged);
        held->uploadBackground(source);
        ASSERT_TRUE(waitFor([&] { return uploaded.count() == 1; }, 30000));
    }
    const auto remote = this->other.topology(held->topologyId());
    ASSERT_TRUE(remote);
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        Qsm::TopologyLayoutOptions options = sync(remote->getLayoutOptionsAsync());
        options.hasBackgroundImage = false;
        sync(remote->setLayoutOptionsAsync(options));
    });
    const QString copy = held->getBackgroundTempPath();
    held->removeTempBackground();
    ASSERT_FALSE(QFileInfo::exists(copy));
    auto copied = [&] {
        QFile file(copy);
        return file.open(QIODevice::ReadOnly) && file.readAll() == image;
    };

    BoxRecorder recorder;
    ASSERT_TRUE(this->openSmallLab());
    ASSERT_EQ(this->topology, held);
    ASSERT_TRUE(waitFor(copied, 30000)) << "the image was not fetched at the opening";
    EXPECT_TRUE(recorder.boxes.isEmpty());

    // Opened again while every chunk read fails.
    ASSERT_TRUE(this->workspace->closeTopologySlot(QUuid(), true));
    // The client may let its topology go with the close.
    QFile::remove(copy);
    this->live->addFault("", "readChunk", FaultKind::Fail, -1);
    ASSERT_TRUE(this->openInWorkspace(QStringLiteral("Small lab")));
    ASSERT_TRUE(waitFor([&] { return recorder.boxes.size() == 1; }, 30000));
    this->live->resetFaults();
    this->topology->uploadBackground(QStringLiteral("/nonexistent/corvanel-background.png"));
    ASSERT_TRUE(waitFor([&] { return recorder.boxes.size() == 2; }));
    // The client has no removal yet: its failure signal stands for one. The box opens
    // without a nested loop: the signal returns before anyone closed it.
    Q_EMIT this->topology->backgroundRemoveFailed(QStringLiteral("<b>gone</b>"));
    EXPECT_EQ(recorder.boxes.size(), 2) << "the failure waited for its box to be closed";
    ASSERT_TRUE(waitFor([&] { return recorder.boxes.size() == 3; })) << "the removal's box";

    struct Row
    {
        QMessageBox::Icon icon;
        const char* title;
    };
    const Row rows[] = {{QMessageBox::Warning, "Topology background image download failed"},
                        {QMessageBox::Critical, "Topology background image upload failed"},
                        {QMessageBox::Critical, "Topology background image removal failed"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(recorder.boxes.at(i).icon, rows[i].icon);
        EXPECT_EQ(recorder.boxes.at(i).title, QString::fromLatin1(rows[i].title));
        EXPECT_FALSE(recorder.boxes.at(i).text.isEmpty());
        EXPECT_EQ(recorder.boxes.at(i).format, Qt::PlainText);
    }
    EXPECT_EQ(recorder.boxes.at(2).text, QStringLiteral("<b>gone</b>"));
    QFile::remove(copy);
}

// Every key the context menu shows works where the menu opens: its action sits on the
// workspace or on a window above it, in a context that reaches the focused view. F2 on
// the view renames the selected entity.
TYPED_TEST(WorkspaceCommands, TheKeysTheContextMenuShowsWorkOnTheView)
{
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    this->select({pc});
    QList<QAction*> shown;
    QObject watching; // a menu that never opened leaves the timer to a later one
    QTimer::singleShot(0, &watching, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown = menu->actions();
            menu->close();
        }
    });
    this->workspace->contextMenuRequestedSlot(QPointF(200, 200));
    int withKeys = 0;
    for (QAction* a : shown) {
        if (a->shortcut().isEmpty())
            continue;
        ++withKeys;
        bool reaches = false;
        for (QWidget* w : a->associatedWidgets()) {
            if (qobject_cast<QMenu*>(w))
                continue;
            const bool above = w == this->workspace || w->isAncestorOf(this->workspace);
            reaches |= a->shortcutContext() == Qt::WindowShortcut ? w->window() == this->mainWindow.get()
                : a->shortcutContext() == Qt::ApplicationShortcut ? true
                                                                  : above;
        }
        EXPECT_TRUE(reaches) << a->text().toStdString() << " shows " << a->shortcut().toString().toStdString();
    }
    EXPECT_GE(withKeys, 3);

    TopologyView* view = this->area->topologyView();
    EntityGraphics* item = this->area->entityGraphics().value(pc->getId());
    ASSERT_TRUE(view && item && item->infos());
    this->mainWindow->activateWindow();
    view->setFocus();
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }, 5000)) << "the view takes the focus";
    EXPECT_FALSE(item->infos()->isEditing());
    QTest::keyClick(view, Qt::Key_F2);
    EXPECT_TRUE(item->infos()->isEditing()) << "F2 opens the name editor";
    Qsv::Test::saveScreenshot(this->mainWindow.get(), QStringLiteral("workspace-f2-rename"));
}

// Rename needs the labels it edits: with entity labels hidden it is off in the menus and
// F2 starts no edit (not even through a trigger that ignores the enabled state); with the
// labels shown again it renames.
TYPED_TEST(WorkspaceCommands, RenameWaitsForTheLabelsToBeShown)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc = this->named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    this->select({pc});
    auto* rename = this->workspace->template findChild<QAction*>(QStringLiteral("actionRename_entity"));
    QAction* labels = this->workspace->toggleEntityLabelAction();
    TopologyView* view = this->area->topologyView();
    EntityGraphics* item = this->area->entityGraphics().value(pc->getId());
    ASSERT_TRUE(rename && labels && view && item && item->infos());
    ASSERT_TRUE(waitFor([&] { return rename->isEnabled(); })) << "one entity selected";
    const auto contextRename = [&] {
        QString shown = QStringLiteral("no menu");
        QObject watching;
        QTimer::singleShot(0, &watching, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions()) {
                    if (a == rename)
                        shown = a->isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
                }
                menu->close();
            }
        });
        this->workspace->contextMenuRequestedSlot(QPointF(200, 200));
        return shown;
    };
    const auto pressF2 = [&] {
        this->mainWindow->activateWindow();
        view->setFocus();
        EXPECT_TRUE(waitFor([&] { return view->hasFocus(); }, 5000)) << "the view takes the focus";
        QTest::keyClick(view, Qt::Key_F2);
    };

    ASSERT_TRUE(labels->isChecked());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(labels)) << "labels hidden";
    EXPECT_FALSE(labels->isChecked());
    EXPECT_FALSE(rename->isEnabled());
    EXPECT_FALSE(Qsv::Test::userCanTrigger(rename));
    EXPECT_EQ(contextRename(), QStringLiteral("off"));
    pressF2();
    rename->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(item->infos()->isEditing()) << "no edit of a hidden label";
    // Another selection keeps it off.
    this->select({});
    this->select({pc});
    QApplication::processEvents();
    EXPECT_FALSE(rename->isEnabled());

    ASSERT_TRUE(Qsv::Test::triggerAsUser(labels)) << "labels shown";
    EXPECT_TRUE(rename->isEnabled());
    EXPECT_EQ(contextRename(), QStringLiteral("on"));
    pressF2();
    EXPECT_TRUE(item->infos()->isEditing()) << "F2 opens the name editor again";
}

// While the left button is held in the view (a drag, a wire being drawn) the insert mode
// cannot change: its actions and keys are off until the release.
TYPED_TEST(WorkspaceCommands, TheInsertModeHoldsWhileTheLeftButtonIsDown)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    ASSERT_TRUE(this->openSmallLab());
    TopologyView* view = this->area->topologyView();
    const QList<QAction*> modes{this->workspace->selectAndMoveAction(), this->workspace->drawWireAction(),
                                this->workspace->drawWire1AngleAction(), this->workspace->drawWire2AnglesAction()};
    const auto enabledModes = [&] {
        QStringList on;
        for (QAction* a : modes)
            on << (a->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
        return on.join(QLatin1Char(','));
    };
    ASSERT_EQ(enabledModes(), QStringLiteral("on,on,on,on"));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(modes.at(0)));
    this->mainWindow->activateWindow();
    view->setFocus();
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }, 5000)) << "the view takes the focus";
    // An empty spot of the scene.
    const QPoint spot = view->mapFromScene(this->area->scene()->sceneRect().topLeft() + QPointF(5, 5));

    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, spot);
    EXPECT_EQ(enabledModes(), QStringLiteral("off,off,off,off"));
    EXPECT_FALSE(Qsv::Test::userCanTrigger(modes.at(2)));
    QTest::keyClick(view, Qt::Key_1);
    EXPECT_TRUE(modes.at(0)->isChecked()) << "key 1 changed nothing while the button is down";
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, spot);
    EXPECT_EQ(enabledModes(), QStringLiteral("on,on,on,on"));
    QTest::keyClick(view, Qt::Key_1);
    EXPECT_TRUE(modes.at(2)->isChecked()) << "key 1 after the release";
    ASSERT_TRUE(Qsv::Test::triggerAsUser(modes.at(0)));
}

// The Load Balancer action runs the dialog, application-modal, over the selection.
TYPED_TEST(WorkspaceCommands, TheLoadBalancerActionRunsOverTheSelection)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    ASSERT_TRUE(this->openSmallLab());

    // Over "Small lab" with one machine selected: the others start left out.
    GenericEntity* pc1 = this->named(QStringLiteral("lab-pc1"));
    GenericEntity* pc2 = this->named(QStringLiteral("lab-pc2"));
    ASSERT_TRUE(pc1 && pc2);
    this->select({pc1});
    QStringList seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<LoadBalancerDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen << QString::number(int(dialog->windowModality()));
        auto* table = dialog->findChild<QAbstractItemView*>(QStringLiteral("tableView"));
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex index = table->model()->index(row, 0);
            if (index.data(LoadBalancerModel::EntityIdRole).toLongLong() == pc2->getId())
                seen << index.data(LoadBalancerModel::StateRole).toString();
        }
        dialog->reject();
    });
    poll.start(50);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(this->workspace->loadBalancerAction()));
    poll.stop();
    EXPECT_EQ(seen, (QStringList{QString::number(int(Qt::ApplicationModal)), QStringLiteral("1")}));
}

// Answers the colour dialog that `trigger` opens with `color`; its title, or an empty text
// when no dialog came.
QString workspaceAnswerColor(const QColor& color, const std::function<void()>& trigger)
{
    QString title;
    int polls = 0;
    std::function<void()> poll = [&] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++polls < 150)
                QTimer::singleShot(20, poll);
            return;
        }
        title = dialog->windowTitle();
        dialog->setCurrentColor(color);
        dialog->accept();
    };
    QTimer::singleShot(0, poll);
    trigger();
    waitFor([&] { return !title.isEmpty() || polls >= 150; }, 6000);
    return title;
}

// "Wire color" reaches every open area and a topology opened later, writing no setting;
// "Toggle Entity Label" likewise. "Change wire color" and "Change label color" send copies
// of the selected layouts with only the colour (and the custom flag) changed, without
// alpha; unchecking "Apply custom color" sends the flag alone.
TYPED_TEST(WorkspaceCommands, ColoursReachEveryAreaAndTheSelectedLayouts)
{
    ASSERT_TRUE(this->openSmallLab());
    QPointer<TopologyViewArea> small = this->area;
    const auto remote = this->other.topology(this->topology->topologyId());
    QSettings settings;
    const QVariant storedColor = settings.value(QStringLiteral("Topology/WireDefaultColor"));

    const QColor red(255, 0, 0);
    EXPECT_EQ(workspaceAnswerColor(
                  red, [&] { ASSERT_TRUE(Qsv::Test::triggerAsUser(this->action("action_Current_wire_color"))); }),
              QStringLiteral("Color"));
    EXPECT_EQ(small->topologyView()->getWireColor(), red);
    QAction* labels = this->action("action_Toggle_Entity_Label");
    ASSERT_TRUE(labels->isChecked());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(labels));
    EXPECT_FALSE(small->labelsDisplayed());

    // Two wires and two entities of Small lab, before any change.
    QList<QsmClient::WireEntity*> wires;
    for (QsmClient::GenericEntity* w : this->topology->getWires())
        if (wires.size() < 2)
            wires << qobject_cast<QsmClient::WireEntity*>(w);
    QList<QsmClient::Entity*> entities;
    for (QsmClient::GenericEntity* e : this->topology->getEntities(false))
        if (entities.size() < 2 && qobject_cast<QsmClient::Entity*>(e))
            entities << qobject_cast<QsmClient::Entity*>(e);
    ASSERT_EQ(wires.size(), 2);
    ASSERT_EQ(entities.size(), 2);
    QList<std::shared_ptr<Qsm::WireLayout>> wiresBefore;
    for (QsmClient::WireEntity* w : wires)
        wiresBefore << sync(remote->getWireLayoutAsync(w->getId()));
    QList<std::shared_ptr<Qsm::EntityLayout>> entitiesBefore;
    for (QsmClient::Entity* e : entities)
        entitiesBefore << sync(remote->getEntityLayoutAsync(e->getId()));

    // Wires: red, with everything else as it was.
    this->select({wires.at(0), wires.at(1), entities.at(0)});
    long long seq = this->live->lastSeq();
    EXPECT_EQ(workspaceAnswerColor(
                  red, [&] { ASSERT_TRUE(Qsv::Test::triggerAsUser(this->action("action_Change_wire_color"))); }),
              QStringLiteral("Color"));
    for (int i = 0; i < 2; ++i) {
        std::shared_ptr<Qsm::WireLayout> after;
        ASSERT_TRUE(waitFor([&] {
            after = sync(remote->getWireLayoutAsync(wires.at(i)->getId()));
            return after->color == QStringLiteral("#ff0000");
        })) << "wire "
            << i << " keeps " << after->color.toStdString();
        const auto& b = wiresBefore.at(i);
        EXPECT_EQ(QList<int>({after->fromX, after->fromY, after->toX, after->toY, after->angleCount, after->entityId}),
                  QList<int>({b->fromX, b->fromY, b->toX, b->toY, b->angleCount, b->entityId}));
        EXPECT_EQ(after->labelPolicy, b->labelPolicy);
    }
    sync(remote->getIdAsync()); // everything sent before is logged
    int wireUpdates = 0;
    int entityUpdates = 0;
    for (const auto& call : this->live->calls(seq)) {
        wireUpdates += call.operation == "updateWireLayout";
        entityUpdates += call.operation == "updateEntityLayout";
    }
    EXPECT_EQ(wireUpdates, 2);
    EXPECT_EQ(entityUpdates, 0) << "selected entities are left alone";

    // Labels: half-transparent green is sent as "#00ff00", the custom colour switched on.
    this->select({entities.at(0), entities.at(1), wires.at(0)});
    seq = this->live->lastSeq();
    EXPECT_EQ(
        workspaceAnswerColor(QColor(0, 255, 0, 128),
                             [&] { ASSERT_TRUE(Qsv::Test::triggerAsUser(this->action("action_Change_label_color"))); }),
        QStringLiteral("Color"));
    for (int i = 0; i < 2; ++i) {
        std::shared_ptr<Qsm::EntityLayout> after;
        ASSERT_TRUE(waitFor([&] {
            after = sync(remote->getEntityLayoutAsync(entities.at(i)->getId()));
            return after->color == QStringLiteral("#00ff00") && after->applyCustomColor;
        })) << "entity "
            << i << " has " << after->color.toStdString();
        EXPECT_EQ(QPoint(after->x, after->y), QPoint(entitiesBefore.at(i)->x, entitiesBefore.at(i)->y));
        EXPECT_EQ(after->labelPolicy, entitiesBefore.at(i)->labelPolicy);
    }
    // Unchecked: the flag goes off and the colour stays. The copies are of the local
    // layouts, so they must have heard of the colour first.
    ASSERT_TRUE(waitFor([&] {
        return entities.at(0)->getLayout()->color == QStringLiteral("#00ff00")
            && entities.at(1)->getLayout()->color == QStringLiteral("#00ff00");
    })) << "the layouts were not pushed back";
    QAction* apply = this->action("action_Apply_custom_color");
    apply->setChecked(true);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(apply));
    for (int i = 0; i < 2; ++i) {
        std::shared_ptr<Qsm::EntityLayout> after;
        ASSERT_TRUE(waitFor([&] {
            after = sync(remote->getEntityLayoutAsync(entities.at(i)->getId()));
            return !after->applyCustomColor;
        })) << "entity "
            << i << " keeps its custom colour on";
        EXPECT_EQ(after->color, QStringLiteral("#00ff00"));
    }

    // Topologies opened now start with the workspace's colour and without labels; both
    // switches then reach all three areas.
    ASSERT_TRUE(this->openInWorkspace(QStringLiteral("Campus")));
    QPointer<TopologyViewArea> campus = this->area;
    ASSERT_NE(campus, small);
    EXPECT_EQ(campus->topologyView()->getWireColor(), red);
    EXPECT_FALSE(campus->labelsDisplayed());
    // A third, new and empty, opened beside them.
    QsmClient::Topology* made = nullptr;
    bool answered = false;
    QsmClient::Session::instance()->topologyManager()->createTopology(
        QStringLiteral("Colour lab %1").arg(TypeParam::idBase), QString(), 800, 600, QStringLiteral("#ffffff"), false,
        [&](QsmClient::Topology* t) {
            answered = true;
            made = t;
        });
    ASSERT_TRUE(waitFor([&] { return answered; }, 30000)) << "wait: the new topology";
    ASSERT_TRUE(made);
    const QUuid thirdUuid = made->getUuid();
    QsmClient::TopologyEntry* thirdEntry = nullptr;
    ASSERT_TRUE(waitFor([&] {
        return (thirdEntry = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(thirdUuid));
    })) << "wait: the new topology's entry";
    this->workspace->openTopology(thirdEntry);
    ASSERT_TRUE(waitFor(
        [&] { return this->workspace->currentTopologyUuid() == thirdUuid && this->workspace->currentArea(); }, 30000))
        << "wait: the third area";
    QPointer<TopologyViewArea> third = this->workspace->currentArea();
    ASSERT_NE(third, campus);
    EXPECT_EQ(third->topologyView()->getWireColor(), red);
    EXPECT_FALSE(third->labelsDisplayed());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(labels));
    EXPECT_TRUE(small->labelsDisplayed());
    EXPECT_TRUE(campus->labelsDisplayed());
    EXPECT_TRUE(third->labelsDisplayed());
    const QColor blue(0, 0, 255);
    workspaceAnswerColor(blue,
                         [&] { ASSERT_TRUE(Qsv::Test::triggerAsUser(this->action("action_Current_wire_color"))); });
    EXPECT_EQ(small->topologyView()->getWireColor(), blue);
    EXPECT_EQ(campus->topologyView()->getWireColor(), blue);
    EXPECT_EQ(third->topologyView()->getWireColor(), blue);
    EXPECT_EQ(settings.value(QStringLiteral("Topology/WireDefaultColor")), storedColor) << "no setting written";
}

// The "Topology content" panel beside the view: Ctrl-clicked entity rows select those
// entities, and the panel then shows exactly their rows; a node row alone selects
// nothing; a selection made in the view expands the tree and selects the entities' rows
// (a wire none); another topology brings its own rows; a right-click opens the
// workspace's menu for that row's entity.
TYPED_TEST(WorkspaceCommands, TheContentPanelAndTheViewShareTheSelection)
{
    ASSERT_TRUE(this->openSmallLab());
    QTreeView* tree = this->addContentPanel();
    ASSERT_TRUE(tree);

    // Entity rows by id, node rows, read from the panel's own model.
    QMap<qint64, QModelIndex> entityRows;
    QList<QModelIndex> nodeRows;
    QAbstractItemModel* model = tree->model();
    for (int n = 0; n < model->rowCount(); ++n) {
        const QModelIndex node = model->index(n, 0);
        nodeRows << node;
        for (int e = 0; e < model->rowCount(node); ++e) {
            const QModelIndex row = model->index(e, 0, node);
            entityRows.insert(row.data(Qt::UserRole).toLongLong(), row);
        }
    }
    ASSERT_GE(entityRows.size(), 3);
    const QList<qint64> ids = entityRows.keys();
    const auto click = [&](const QModelIndex& index, Qt::KeyboardModifiers modifiers,
                           Qt::MouseButton button = Qt::LeftButton) {
        tree->scrollTo(index);
        QTest::mouseClick(tree->viewport(), button, modifiers, tree->visualRect(index).center());
    };
    const auto selectedIds = [&] {
        QList<qint64> found;
        for (QsmClient::GenericEntity* e : this->area->getSelectedEntities(true))
            found << e->getId();
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto panelIds = [&] { return this->selectedRowIds(tree); };

    click(entityRows.value(ids.at(0)), Qt::NoModifier);
    click(entityRows.value(ids.at(1)), Qt::ControlModifier);
    const QList<qint64> two{ids.at(0), ids.at(1)};
    ASSERT_TRUE(waitFor([&] { return selectedIds() == two; })) << "the view did not follow the panel";
    EXPECT_EQ(panelIds(), two);
    Qsv::Test::saveScreenshot(this->mainWindow.get(),
                              QStringLiteral("content-panel-%1").arg(TypeParam::idBase ? "high" : "low"));

    click(nodeRows.first(), Qt::NoModifier);
    ASSERT_TRUE(waitFor([&] { return selectedIds().isEmpty(); })) << "a node row selects no entity";

    // From the view: one entity and a wire.
    tree->collapseAll();
    QsmClient::GenericEntity* wire = this->topology->getWires().values().first();
    this->select({this->topology->getEntityById(ids.at(2)), wire});
    ASSERT_TRUE(waitFor([&] { return panelIds() == QList<qint64>{ids.at(2)}; }));
    EXPECT_TRUE(tree->isExpanded(entityRows.value(ids.at(2)).parent()));
    // Every entity and a wire: every entity row; then back to the one.
    QList<QsmClient::GenericEntity*> everything{wire};
    for (const qint64 id : ids)
        everything << this->topology->getEntityById(id);
    this->select(everything);
    ASSERT_TRUE(waitFor([&] { return panelIds() == ids; })) << "the panel did not show every entity";
    this->select({this->topology->getEntityById(ids.at(2)), wire});
    ASSERT_TRUE(waitFor([&] { return panelIds() == QList<qint64>{ids.at(2)}; }));

    // A right-click on an unselected entity row: that entity, and the workspace's menu.
    QString menuSeen;
    int polls = 0;
    std::function<void()> closeMenu = [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            if (++polls < 150)
                QTimer::singleShot(20, closeMenu);
            return;
        }
        menuSeen = menu->actions().isEmpty() ? QStringLiteral("empty") : QStringLiteral("shown");
        menu->close();
    };
    QTimer::singleShot(0, closeMenu);
    click(entityRows.value(ids.at(0)), Qt::NoModifier, Qt::RightButton);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, tree->visualRect(entityRows.value(ids.at(0))).center());
    QApplication::sendEvent(tree->viewport(), &menuEvent);
    waitFor([&] { return !menuSeen.isEmpty() || polls >= 150; }, 6000);
    EXPECT_EQ(selectedIds(), QList<qint64>{ids.at(0)});
    EXPECT_EQ(menuSeen, QStringLiteral("shown"));

    // Another topology: its own rows.
    ASSERT_TRUE(this->openInWorkspace(QStringLiteral("Campus")));
    QStringList campusNames;
    for (QsmClient::GenericEntity* e : this->topology->getEntities(false))
        campusNames << e->getShortName();
    ASSERT_TRUE(waitFor([&] {
        QAbstractItemModel* m = tree->model();
        if (!m || m == model || m->rowCount() == 0)
            return false;
        QStringList shown;
        for (int n = 0; n < m->rowCount(); ++n)
            for (int e = 0; e < m->rowCount(m->index(n, 0)); ++e)
                shown << m->index(e, 0, m->index(n, 0)).data().toString();
        shown.sort();
        campusNames.sort();
        return shown == campusNames;
    })) << "the panel still shows Small lab";
}

} // namespace

// A rubber band dragged over the view selects what it covers at each move, and the panel
// and the entity actions follow once it is released, not at each move (at each they walked
// the panel's tree and asked the master for the Delete right): during the drag the panel
// keeps its rows, after it the panel and the view hold the same entities.
TYPED_TEST(WorkspaceCommands, ARubberBandIsFollowedByThePanelOnceItEnds)
{
    ASSERT_TRUE(this->openSmallLab());
    QTreeView* tree = this->addContentPanel();
    ASSERT_TRUE(tree);

    TopologyView* view = this->area->topologyView();
    QRectF covered;
    for (EntityGraphics* item : this->area->entityGraphics())
        covered |= item->sceneBoundingRect();
    ASSERT_FALSE(covered.isEmpty());
    covered.adjust(-40, -40, 40, 40);
    view->fitInView(covered.adjusted(-40, -40, 40, 40), Qt::KeepAspectRatio);
    QCoreApplication::processEvents();
    const QPoint from = view->mapFromScene(covered.topLeft());
    const QPoint to = view->mapFromScene(covered.bottomRight());
    ASSERT_FALSE(view->itemAt(from)) << "the band must start on empty ground";

    int viewChanges = 0;
    int panelChangesDuringBand = 0;
    bool banding = false;
    // The counters live on this frame; the window's teardown after it still changes the
    // selection (every selected item removed), so the watching ends with the frame.
    QObject watching;
    QObject::connect(this->area->scene(), &QGraphicsScene::selectionChanged, &watching, [&] { viewChanges += banding; });
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, &watching,
                     [&] { panelChangesDuringBand += banding; });
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
        // Queued followers of the selection get their turn as between real moves.
        QCoreApplication::processEvents();
    };
    banding = true;
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    constexpr int steps = 12;
    for (int i = 1; i <= steps; ++i)
        send(QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
    banding = false;
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);

    QList<qint64> viewIds;
    for (QsmClient::GenericEntity* e : this->area->getSelectedEntities(false))
        viewIds << e->getId();
    std::sort(viewIds.begin(), viewIds.end());
    QList<qint64> all = this->topology->getEntities(false).keys();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(viewIds, all) << "the band did not select every entity";
    EXPECT_GT(viewChanges, 1) << "the selection did not grow with the band";
    EXPECT_EQ(panelChangesDuringBand, 0) << "the panel followed the band at each move";
    const auto panelIds = [&] { return this->selectedRowIds(tree); };
    ASSERT_TRUE(waitFor([&] { return panelIds() == all; })) << "the panel did not follow the band's end";
}

// What the side bars ask of the workspace by entity id: centring the current view on an
// entity, and having the master remove entities; an id the topology lacks does nothing.
TYPED_TEST(WorkspaceCommands, TheWorkspaceCentresOnAndDeletesEntitiesByTheirIds)
{
    ASSERT_TRUE(this->openSmallLab());
    GenericEntity* pc1 = this->named(QStringLiteral("lab-pc1"));
    GenericEntity* pc4 = this->named(QStringLiteral("lab-pc4"));
    GenericEntity* wire = this->named(QStringLiteral("wire4"));
    ASSERT_TRUE(pc1 && pc4 && wire);
    const qint64 wireId = wire->getId();

    // A view narrower than the two machines' distance at 200 %: one shows at a time.
    this->mainWindow->resize(640, 520);
    this->area->setZoomValue(200);
    TopologyView* view = this->area->topologyView();
    const auto shows = [&](GenericEntity* e) {
        const QRectF visible = view->mapToScene(view->viewport()->rect()).boundingRect();
        return visible.contains(this->area->entityGraphics().value(e->getId())->sceneBoundingRect().center());
    };
    this->workspace->centerOnEntity(pc1->getId());
    ASSERT_TRUE(waitFor([&] { return shows(pc1) && !shows(pc4); })) << "the view did not centre on lab-pc1";
    this->workspace->centerOnEntity(pc4->getId());
    ASSERT_TRUE(waitFor([&] { return shows(pc4) && !shows(pc1); })) << "the view did not centre on lab-pc4";
    this->workspace->centerOnEntity(wireId + 1000000);
    EXPECT_TRUE(shows(pc4)) << "an unknown id moved the view";

    const int entities = this->topology->getEntities(true).size();
    this->workspace->deleteItemsByIDs({wireId});
    ASSERT_TRUE(waitFor([&] { return !this->area->wireGraphics().contains(wireId); }, 15000))
        << "the master did not remove wire4";
    EXPECT_FALSE(this->named(QStringLiteral("wire4")));
    EXPECT_EQ(this->topology->getEntities(true).size(), entities - 1) << "only wire4 goes";
}

// Showing a page tells the peers (tool bar, side bars, status bar) in one order: with a
// topology its zoom, then its id; with none shown, an empty text, then a zoom of -1.
TYPED_TEST(WorkspaceCommands, ShowingAPageTellsTheZoomAndTheTopologyInOrder)
{
    if (TypeParam::idBase)
        GTEST_SKIP() << "ids play no part";
    ASSERT_TRUE(this->openSmallLab());
    const QUuid uuid = this->workspace->currentTopologyUuid();
    QStringList told;
    QObject watching;
    QObject::connect(this->workspace, &TopologyWidget::zoomValueChanged, &watching,
                     [&](int value) { told << QStringLiteral("zoom %1").arg(value); });
    QObject::connect(this->workspace, &TopologyWidget::topologyActivated, &watching, [&](const QVariant& value) {
        told << QStringLiteral("topology %1 %2").arg(QString::fromLatin1(value.typeName()), value.toString());
    });

    ASSERT_TRUE(this->workspace->closeTopologySlot(QUuid(), true));
    ASSERT_TRUE(waitFor([&] { return this->workspace->currentWidget() == this->workspace->startWidget(); }))
        << "the start page did not show";
    EXPECT_EQ(told, (QStringList{QStringLiteral("topology QString "), QStringLiteral("zoom -1")}));

    told.clear();
    ASSERT_TRUE(this->openInWorkspace(QStringLiteral("Small lab")));
    const int zoom = this->workspace->currentArea()->topologyView()->currentZoomFactor();
    ASSERT_GE(told.size(), 2) << told.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(
        told.mid(told.size() - 2),
        (QStringList{QStringLiteral("zoom %1").arg(zoom), QStringLiteral("topology QUuid %1").arg(uuid.toString())}))
        << told.join(QStringLiteral(", ")).toStdString();
}
