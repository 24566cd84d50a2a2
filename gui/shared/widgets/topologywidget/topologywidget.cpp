/*
 * Stacks one page per open topology next to a start page and keeps the shared menu and toolbar
 * actions in step with the page on top. Opening runs from openTopology() through the manager's
 * reply to _handleTopology(), _initViewArea() and setCurrentTopology(); closing ends in
 * _destroyTopology(), which picks the next page. Three maps (areas, topologies, containers) and
 * _currentTopologyUUID describe what is open and have to change together. init() must run before a
 * login, because _connectedSlot() uses the actions it creates. Objects tied to the session are
 * built at login and dropped in _disconnectedSlot().
 */
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include "common/helpers/rightslist.h"
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/resources.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"
#include "gui/shared/widgets/topologywidget/topologycontainer.h"
#include "gui/shared/widgets/topologywidget/topologystartwidget.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/lockableobject.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"

#include "ui_topologywidget.h"

#include "common/slice/entries/catalogitem.h"
#include "common/slice/topology/topology.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>

namespace Qsv {

namespace {

const QString settingsGroup = QStringLiteral("Topology");
// The whole string is the key; the slash puts the value in a sub-group.
const QString statusIconsKey = QStringLiteral("DisplayStatus:/icons");
// Holds one value for the whole map of topology to grid state, written at logout and not at each
// toggle.
const QString gridInfoKey = QStringLiteral("GridInfo");

using GridInfo = QHash<QUuid, bool>;

// Leaves the group open, so each caller ends it when done. The codec concerns INI files and has to
// be set before a value is read or written.
void openTopologySettings(QSettings& settings)
{
    settings.setIniCodec("UTF-8");
    settings.beginGroup(settingsGroup);
}

} // namespace

TopologyWidget::TopologyWidget(QWidget* parent)
    : QStackedWidget(parent)
    , ui(new Ui::TopologyWidget)
{
    // The grid map goes through QSettings as a QVariant, which needs stream operators registered
    // before init() reads it and before the logout writes it. The local static does this once per
    // process, however many workspaces are built.
    static const bool registered = [] {
        qRegisterMetaTypeStreamOperators<GridInfo>("QHash<QUuid,bool>");
        return true;
    }();
    Q_UNUSED(registered)
    ui->setupUi(this);
}

// Runs the logout path first, while ui and the child widgets still exist: it stores the grid map,
// closes the open topologies and clears the lock handler. The null tests in that path cover a
// workspace on which init() never ran.
TopologyWidget::~TopologyWidget()
{
    _disconnectedSlot();
    delete ui;
    ui = nullptr;
    delete _lockTargetsHandler;
    _lockTargetsHandler = nullptr;
}

QAction* TopologyWidget::selectPreviousTopologyAction() const { return ui->actionSelect_previous_topology; }
QAction* TopologyWidget::selectNextTopologyAction() const { return ui->actionSelect_next_topology; }
QAction* TopologyWidget::selectAndMoveAction() const { return ui->action_Select_and_move; }
QAction* TopologyWidget::drawWireAction() const { return ui->action_Draw_wire; }
QAction* TopologyWidget::drawWire1AngleAction() const { return ui->action_Draw_wire_1_angle; }
QAction* TopologyWidget::drawWire2AnglesAction() const { return ui->action_Draw_wire_2angles; }
QAction* TopologyWidget::topologyPropertiesAction() const { return ui->action_Topology_properties; }
QAction* TopologyWidget::topologyResizeAction() const { return ui->action_Resize_Scene; }
QAction* TopologyWidget::gridModeAction() const { return ui->action_Grid_mode; }
QAction* TopologyWidget::toggleEntityLabelAction() const { return ui->action_Toggle_Entity_Label; }
QAction* TopologyWidget::toggleStatusIconsAction() const { return ui->action_Toggle_Status_Icons; }
QAction* TopologyWidget::currentWireColorAction() const { return ui->action_Current_wire_color; }
QAction* TopologyWidget::startAction() const { return ui->action_Start_entity; }
QAction* TopologyWidget::shutdownAction() const { return ui->action_Shutdown_entity; }
QAction* TopologyWidget::stopAction() const { return ui->action_Stop_entity; }
QAction* TopologyWidget::undefineAction() const { return ui->action_Undefine_entity; }
QAction* TopologyWidget::usbRedirectionAction() const { return ui->action_Usb_redirection; }

// Searches the open topologies, not just the one on top, and returns the first machine with this
// ID. An entity of another kind fails the cast and the search goes on. The area is written on a
// hit alone: after a null result the caller's variable still holds its old value.
QsmClient::DomainEntity* TopologyWidget::openDomain(qint64 entityId, TopologyViewArea** area) const
{
    for (TopologyViewArea* candidate : qAsConst(_topologyAreas)) {
        QsmClient::Topology* topology = candidate ? candidate->topology() : nullptr;
        if (auto* domain = topology ? qobject_cast<QsmClient::DomainEntity*>(topology->getEntityById(entityId))
                                    : nullptr) {
            if (area)
                *area = candidate;
            return domain;
        }
    }
    return nullptr;
}
QAction* TopologyWidget::displayMemoryDumpAction() const { return ui->action_display_memory_dump; }
QAction* TopologyWidget::displayDisplayRecordsAction() const { return ui->action_display_display_records; }
QAction* TopologyWidget::snapshotManagerAction() const { return ui->actionSnapshot_manager; }
QAction* TopologyWidget::loadBalancerAction() const { return ui->action_Load_Balancer; }
QAction* TopologyWidget::entityPropertiesAction() const { return ui->action_Properties; }
QAction* TopologyWidget::immutableAction() const { return ui->action_Toggle_Entity_Immutability; }
QAction* TopologyWidget::commitImmutableAction() const { return ui->actionCommit_immutable_changes; }
QAction* TopologyWidget::rightsAccessAction() const { return ui->action_Rights; }

// Call once, before the first login: it creates the actions, menus and start page that the
// connection slots use, and it subscribes to the main window's session signals.
void TopologyWidget::init(TopologyTabBarContent* tabBarContent)
{
    QSettings settings;
    openTopologySettings(settings);
    // The setting holds the hex digits without the leading '#', which is added here: the default
    // "000000" becomes "#000000", black.
    _defaultWireColor.setNamedColor(
        QLatin1Char('#') + settings.value(QStringLiteral("WireDefaultColor"), QStringLiteral("000000")).toString());
    // Unchecked until now: a stored true runs the handler, which stores it again.
    ui->action_Toggle_Status_Icons->setChecked(settings.value(statusIconsKey, QStringLiteral("true")).toBool());
    // A missing key gives an empty map, so a topology counts as having no grid until its user
    // turns one on.
    _gridInfo = settings.value(gridInfoKey).value<GridInfo>();
    settings.endGroup();

    _deleteAction = new LockableQAction(this);
    _deleteAction->setObjectName(QStringLiteral("action_Delete"));
    // Bound once: the text and the rest come at every login.
    connect(_deleteAction, &QAction::triggered, this, &TopologyWidget::onDeleteActionTriggered);
    _createAction = new LockableQAction(this);
    _createAction->setObjectName(QStringLiteral("action_New_topology"));
    _createAction->init(this, tr("New topology"), tr("Create new topology"), ICON_NEW,
                        &TopologyWidget::onCreateActionTriggered, QStringLiteral("Ctrl+N"), Qt::WindowShortcut);
    _tabBarContent = tabBarContent;

    _defineButton = new QToolButton(this);
    _defineButton->setObjectName(QStringLiteral("defineButton"));
    _defineButton->setDefaultAction(ui->action_Define_entity);
    _defineButton->setPopupMode(QToolButton::MenuButtonPopup);
    _defineButton->setProperty("class", QStringLiteral("btn--secondary"));
    _defineButton->setMinimumHeight(24);
    _defineButton->setMaximumHeight(24);
    _defineButton->hide();
    // An action's shortcut works only where the action is attached to a widget. Adding these to
    // the workspace lets their keys, where they have some, work without a visible button or menu.
    addActions({ui->action_Define_entity, ui->action_Start_entity, ui->action_Stop_entity, ui->action_Undefine_entity,
                ui->action_Pause_entity, ui->action_Save_entity});

    // Has to come before the main window block below, which puts the print and screenshot menus
    // built here into the File menu.
    _buildMenus();
    // _createArea() reads this check mark, so topologies start with their labels shown.
    ui->action_Toggle_Entity_Label->setChecked(true);
    if (RemoteAccess::RemoteManager* consoles = RemoteAccess::RemoteManager::instance()) {
        connect(consoles, &RemoteAccess::RemoteManager::canRedirectUsbChanged, this,
                &TopologyWidget::_canRedirectUsbChangedSlot);
        // A closed console takes its USB channel with it: the reason follows.
        connect(consoles, &RemoteAccess::RemoteManager::connectionEnded, this,
                &TopologyWidget::_canRedirectUsbChangedSlot);
    }

    // A non-null model also marks that the settings have been read: _disconnectedSlot() writes the
    // grid map back on that condition. Created before _gridInfo is loaded, it could let an empty
    // map replace the stored one.
    _loadedTopologyModel = new LoadedTopologyModel(this);
    connect(this, &TopologyWidget::topologyOpened, _loadedTopologyModel, &LoadedTopologyModel::topologyOpenedSlot);
    connect(this, &TopologyWidget::topologyChanged, _loadedTopologyModel, &LoadedTopologyModel::topologyChangedSlot);
    connect(this, &TopologyWidget::topologyClosed, _loadedTopologyModel, &LoadedTopologyModel::topologyClosedSlot);
    addActions({ui->action_Close_topology, ui->action_Close_And_Unload_topology, ui->action_Close_all_topologies,
                ui->action_Select_all});

    for (QAction* action : {static_cast<QAction*>(_createAction),
                            ui->action_Open_topology,
                            ui->action_Close_topology,
                            ui->action_Close_And_Unload_topology,
                            ui->action_Close_all_topologies,
                            ui->action_Save_topology,
                            ui->action_Topology_properties,
                            ui->action_Resize_Scene,
                            ui->action_Select_and_move,
                            ui->action_Draw_wire,
                            ui->action_Draw_wire_1_angle,
                            ui->action_Draw_wire_2angles,
                            ui->action_Current_wire_color,
                            ui->action_Print_Selection,
                            ui->action_Print_Topology,
                            ui->action_Print_View,
                            ui->action_Snapshot_Selection,
                            ui->action_Snapshot_Topology,
                            ui->action_Snapshot_View,
                            ui->action_Toggle_Snapshot_Transparent_Background}) {
        GreyedTip::setEnabled(action, false, tr("Open a topology first (Open topology)."));
    }
    // The second key of each is the character that a French AZERTY keyboard gives for the same
    // digit key without Shift: '&' on 1 and 'é' on 2.
    ui->action_Draw_wire_1_angle->setShortcuts({QKeySequence(Qt::Key_1), QKeySequence(Qt::Key_Ampersand)});
    ui->action_Draw_wire_2angles->setShortcuts({QKeySequence(Qt::Key_2), QKeySequence(Qt::Key_Eacute)});

    // The order of this list matters: _createArea() takes an action's position in the group as its
    // TopologyView::InsertMode value, and _insertModeSelectedSlot() repeats the same order.
    // Draw_wire, for instance, is at position 1. A new mode must go into both lists at the
    // position its enum value has.
    _insertModeGroup = new QActionGroup(this);
    for (QAction* action : {ui->action_Select_and_move, ui->action_Draw_wire, ui->action_Draw_wire_1_angle,
                            ui->action_Draw_wire_2angles}) {
        _insertModeGroup->addAction(action);
    }
    for (QAction* action :
         {ui->action_Define_entity, ui->action_Start_entity, ui->action_Pause_entity, ui->action_Save_entity,
          ui->action_Shutdown_entity, ui->action_Stop_entity, ui->action_Undefine_entity, ui->action_Remote_display,
          ui->action_Usb_redirection, ui->action_Properties}) {
        GreyedTip::setEnabled(action, false, tr("Open a topology and select a machine first."));
    }
    // The Delete action gets a shortcut limited to this widget and its children at login, so it
    // has to be attached here for the key to be heard.
    addActions({_deleteAction, ui->action_Remote_display});
    // The context menu shows these keys: they work wherever the focus is in the workspace.
    addActions({ui->actionRename_entity, ui->action_Properties});
    for (QAction* action : {static_cast<QAction*>(_deleteAction), ui->action_Toggle_Entity_Immutability,
                            ui->actionCommit_immutable_changes, ui->actionRename_entity, ui->action_Rights,
                            ui->action_Load_Balancer, ui->action_Create_snapshot, ui->actionSnapshot_manager,
                            ui->action_display_memory_dump, ui->action_display_display_records}) {
        GreyedTip::setEnabled(action, false, tr("Open a topology and select a machine first."));
    }

    // triggered follows a user's choice, not a setChecked() from code.
    connect(_insertModeGroup, &QActionGroup::triggered, this, &TopologyWidget::_insertModeSelectedSlot);
    // Without a main window the workspace still builds, but then no login or logout reaches it
    // through these signals.
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        connect(window, &QsvMainWindow::sessionConnected, this, &TopologyWidget::_connectedSlot);
        connect(window, &QsvMainWindow::sessionDisconnected, this, &TopologyWidget::_disconnectedSlot);
        // Zoom travels both ways: the current area's value goes out through the workspace's signal
        // to the window, and a value chosen in the window comes back to the current area.
        connect(this, &TopologyWidget::zoomValueChanged, window, &QsvMainWindow::zoomValueChangedSlot);
        connect(window, &QsvMainWindow::zoomValueChanged, this, &TopologyWidget::_zoomValueChangedSlot);
        window->addFileMenuAction({_printMenu->menuAction(), _screenshotMenu->menuAction()});
        window->addFileMenuAction(
            {ui->action_Close_topology, ui->action_Close_And_Unload_topology, ui->action_Close_all_topologies});
        window->addFileMenuAction({_createAction, ui->action_Open_topology, ui->action_Save_topology});
        window->addEditMenuAction({ui->action_Topology_properties});
    }
    // Connected before the start page goes in. The first page added to an empty stack becomes
    // current at once, and the slot then runs with no area and greys the actions that need a
    // topology.
    connect(this, &QStackedWidget::currentChanged, this, &TopologyWidget::_currentTopologyChangedSlot);
    _setActionIcons();
    ui->action_Select_all->setEnabled(true);
    addActions({ui->actionSelect_previous_topology, ui->actionSelect_next_topology});

    // _destroyTopology() falls back to this page when no other topology is left. Its buttons share
    // the menu's actions, so logging in or out changes both together.
    _topologyStartWidget = new TopologyStartWidget(this);
    _topologyStartWidget->setActions({ui->action_Open_topology, _createAction});
    addWidget(_topologyStartWidget);
}

void TopologyWidget::_buildMenus()
{
    _labelPolicyButton = new QToolButton(this);
    _labelPolicyButton->setPopupMode(QToolButton::InstantPopup);
    _labelPolicyButton->setText(tr("Display label policy"));
    _labelPolicyMenu = new QMenu(tr("Display label policy"), this);
    _labelPolicyMenu->setIcon(Resources::getIcon(ICON_LABEL));
    auto* policyGroup = new QActionGroup(_labelPolicyMenu);
    // Values in the order default, show, hide: not the order of the form.
    const QList<QAction*> policies{ui->action_Force_to_Default, ui->action_Force_to_Show, ui->action_Force_to_Hide};
    // The position in the list is the policy's value: 0 is default, 1 is show, 2 is hide.
    // _labelPolicyActions leads from the value back to its action, so reordering the list changes
    // which entry a value selects.
    for (int value = 0; value < policies.size(); ++value) {
        policyGroup->addAction(policies.at(value));
        _labelPolicyActions.insert(value, policies.at(value));
    }
    // Taken from the group, which keeps the order of insertion, so the menu shows the entries by
    // value.
    _labelPolicyMenu->addActions(policyGroup->actions());
    _labelPolicyMenu->addSeparator();
    _labelPolicyMenu->addAction(ui->action_Apply_custom_color);
    _labelPolicyButton->setMenu(_labelPolicyMenu);
    _labelPolicyButton->hide();

    // Each submenu borrows the text of its first action, so the two read the same and are
    // translated once.
    _printMenu = new QMenu(ui->action_Print_Topology->text(), this);
    _printMenu->addActions({ui->action_Print_Topology, ui->action_Print_Selection, ui->action_Print_View});
    _screenshotMenu = new QMenu(ui->action_Snapshot_Topology->text(), this);
    _screenshotMenu->addActions({ui->action_Snapshot_Topology, ui->action_Snapshot_Selection, ui->action_Snapshot_View,
                                 ui->action_Toggle_Snapshot_Transparent_Background});
}

// Sets the short texts and icons. The icon text is what tool buttons show, while menus keep the
// longer text of the form, so "Stop" can read "Force Stop" on a button without changing its menu
// entry.
void TopologyWidget::_setActionIcons()
{
    ui->action_Define_entity->setIconText(tr("Define"));
    ui->action_Undefine_entity->setIconText(tr("Undefine"));
    ui->action_Start_entity->setIconText(tr("Start"));
    ui->action_Start_entity->setIcon(Resources::getIcon(ICON_PLAY));
    ui->action_Shutdown_entity->setIconText(tr("ACPI Poweroff"));
    ui->action_Shutdown_entity->setIcon(Resources::getIcon(ICON_SHUTDOWN));
    ui->action_Stop_entity->setIconText(tr("Force Stop"));
    ui->action_Save_entity->setIconText(tr("Save"));
    ui->action_Pause_entity->setIconText(tr("Pause"));
    const QList<QPair<QAction*, QString>> icons{
        {ui->action_Print_Topology, ICON_PRINT},
        {ui->action_Print_Selection, ICON_PRINT},
        {ui->action_Print_View, ICON_PRINT},
        {ui->action_Snapshot_Topology, ICON_SNAPSHOT},
        {ui->action_Snapshot_Selection, ICON_SNAPSHOT},
        {ui->action_Snapshot_View, ICON_SNAPSHOT},
        {ui->action_Load_Balancer, ICON_LOAD_BALANCING},
        {ui->action_Grid_mode, ICON_GRID},
        {ui->action_Toggle_Entity_Label, ICON_LABEL},
        {ui->action_Toggle_Status_Icons, ICON_STATUS},
        {ui->action_Draw_wire, ICON_WIRE},
        {ui->action_Draw_wire_1_angle, ICON_WIRE_1_ANGLE},
        {ui->action_Draw_wire_2angles, ICON_WIRE_2_ANGLES},
        {ui->action_Open_topology, ICON_OPEN},
        {ui->action_Properties, ICON_WRENCH_14},
        {ui->action_Remote_display, ICON_REMOTE_DISPLAY},
        {ui->action_Save_topology, ICON_SAVE},
        {ui->action_Select_and_move, ICON_CURSOR},
        {ui->action_Topology_properties, ICON_WRENCH_16},
        {ui->action_Resize_Scene, ICON_LAYOUT},
        {ui->action_Current_wire_color, ICON_WIRE_COLOR},
        {ui->action_Change_wire_color, ICON_WIRE_COLOR},
        {ui->action_Change_label_color, ICON_WIRE_COLOR},
        {ui->action_Toggle_Entity_Immutability, ICON_IMMUTABLE},
        {ui->actionSnapshot_manager, ICON_SNAPSHOT},
    };
    for (const auto& icon : icons) {
        icon.first->setIcon(Resources::getIcon(icon.second));
    }
    ui->action_display_memory_dump->setIconText(tr("Memory Dumps"));
    ui->action_display_display_records->setIconText(tr("Display Records"));
}

// Asks the stack which page is on top and does not use _currentTopologyUUID. The two differ for a
// moment in setCurrentTopology(), which relies on that to reach the area being left. Null on the
// start page, so callers test it.
TopologyViewArea* TopologyWidget::currentArea() const
{
    auto* container = qobject_cast<TopologyContainer*>(currentWidget());
    return container ? qobject_cast<TopologyViewArea*>(container->topologyViewArea()) : nullptr;
}

// Prepares the workspace for a new session. It can run twice without a logout between: the old
// connection is dropped and the session's helpers are deleted before new ones are made.
void TopologyWidget::_connectedSlot()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!session) {
        return;
    }
    // Without this, a second login on the same manager would run the unload slot twice per signal.
    // On the first login the connection is empty and the call does nothing.
    disconnect(_unloadedConnection);
    if (QsmClient::TopologyManager* manager = session->topologyManager()) {
        _unloadedConnection = connect(manager, &QsmClient::TopologyManager::topologyUnloaded, this,
                                      &TopologyWidget::_topologyUnloadedSlot);
    }
    _createAction->setEnabled(true);
    ui->action_Open_topology->setEnabled(true);
    delete _lockHelper;
    _lockHelper = new QsmClient::LockableObjectsRaiiHelper(session->lockableObjectManager());
    delete _lockTargetsHandler;
    _lockTargetsHandler = new QsmClient::LockableObjectTargetsHandler(this);
    _deleteAction->setText(tr("Delete"));
    _deleteAction->setToolTip(tr("Delete selected items"));
    _deleteAction->setIcon(Resources::getIcon(ICON_TRASH));
    _deleteAction->setShortcut(QKeySequence(QStringLiteral("Del")));
    _deleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    _deleteAction->setTargetsHandler(_lockTargetsHandler);
    // Created at the first login and kept for later ones; just its targets handler is renewed.
    // When the right to change the state is gained or lost, it records the new answer and
    // refreshes the actions that depend on the selection.
    if (!_statusLock) {
        _statusLock = new LockableCallback(this, [this](bool locked) {
            _statusLocked = locked;
            _entitySelectionChangedSlot();
        });
    }
    _statusLock->setTargetsHandler(_lockTargetsHandler);
    // Delete and the status callback use the targets handler, so their rights concern the selected
    // entries that _updateSelectionTargets() supplies. The create action is given no targets here,
    // as a new topology has no entry yet.
    _lockHelper->setLockOnRightList({{_deleteAction, ENTRY_SUFFIX_REMOVE},
                                     {_createAction, RIGHT_TOPOLOGY_CREATE},
                                     {_statusLock, ENTRY_SUFFIX_CHANGESTATUS}});
}

// Brings the workspace back to its state before login, and is also called by the destructor. The
// order counts: dialogs close first, then the topologies, and the lock objects go last.
void TopologyWidget::_disconnectedSlot()
{
    // A number noted before the logout no longer matches afterwards, which lets late work be
    // recognised as belonging to an earlier session.
    ++_sessionEpoch;
    // Closes the dialogs that are direct children before the topologies below them go away. The
    // box of _topologyUnloadedSlot() is one of them; it removes itself with deleteLater(), so the
    // list of children does not change under this loop.
    for (QObject* child : children()) {
        if (auto* dialog = qobject_cast<QDialog*>(child)) {
            dialog->reject();
        }
    }
    // A workspace that never read the settings must not overwrite them.
    if (_loadedTopologyModel) {
        QSettings settings;
        openTopologySettings(settings);
        settings.setValue(gridInfoKey, QVariant::fromValue(_gridInfo));
        settings.endGroup();
    }
    for (QAction* action : {static_cast<QAction*>(_createAction), ui->action_Open_topology, ui->action_Close_topology,
                            ui->action_Close_And_Unload_topology, ui->action_Close_all_topologies}) {
        // The create action does not exist when init() never ran.
        if (action) {
            GreyedTip::setEnabled(action, false, tr("Log in to a master first (Connect)."));
        }
    }
    // Comes before the model is cleared, so the model still gets topologyClosed for each topology
    // while that topology exists.
    _destroyAllTopologies();
    if (_loadedTopologyModel) {
        _loadedTopologyModel->clear();
    }
    // A load still under way cannot be called back. Its reply will find its entry gone in
    // openTopology()'s callback and be ignored, so no topology of the old session opens after the
    // logout.
    _pendingLoads.clear();
    _showOpening();
    _currentTopologyUUID = QUuid();
    if (_tabBarContent) {
        _tabBarContent->sessionDisconnected();
    }
    // The helper goes first, then the action and the callback let go of the targets handler, and
    // the handler is deleted last. Deleting it earlier would leave both with a dangling pointer.
    delete _lockHelper;
    _lockHelper = nullptr;
    if (_deleteAction) {
        _deleteAction->setTargetsHandler(nullptr);
    }
    if (_statusLock) {
        _statusLock->setTargetsHandler(nullptr);
    }
    _statusLocked = false;
    delete _lockTargetsHandler;
    _lockTargetsHandler = nullptr;
}

void TopologyWidget::on_action_Open_topology_triggered() { displayTopologyManager(); }

void TopologyWidget::on_action_Close_topology_triggered()
{
    closeTopologySlot(QUuid(), false);
    // The manager is offered once nothing is left open: with two topologies, closing one just
    // shows the other.
    if (_topologyAreas.isEmpty()) {
        _displayTopologyManagerLater();
    }
}

void TopologyWidget::on_action_Close_all_topologies_triggered()
{
    closeAllTopologiesSlot(QUuid());
    _displayTopologyManagerLater();
}

void TopologyWidget::_displayTopologyManagerLater()
{
    // A closed topology's objects go with deleteLater(), and they are only deleted once this
    // event's handler returns: the catalog's modal loop, opened here, would hold thousands of
    // them, walked again at every turn of that loop.
    QMetaObject::invokeMethod(this, &TopologyWidget::displayTopologyManager, Qt::QueuedConnection);
}

// Null while the start page is shown.
TopologyContentModel* TopologyWidget::topologyContentModel() const
{
    TopologyViewArea* area = currentArea();
    return area ? area->getContentModel() : nullptr;
}

void TopologyWidget::centerOnEntity(qint64 entityId)
{
    if (TopologyViewArea* area = currentArea())
        area->centerOnEntity(entityId);
}

void TopologyWidget::deleteItemsByIDs(const QList<qint64>& ids)
{
    if (TopologyViewArea* area = currentArea())
        area->deleteItemsByIDs(ids);
}

// Gives the chosen mode to each open area, not just the visible one, so it stays the same when the
// user changes tab; areas opened later take it in _createArea(). The position in the list is the
// mode: Draw_wire_1_angle is 2 and gets the cross cursor, position 0 the arrow. An action outside
// the list gives -1 and is ignored.
void TopologyWidget::_insertModeSelectedSlot(QAction* action)
{
    const QList<QAction*> modes{ui->action_Select_and_move, ui->action_Draw_wire, ui->action_Draw_wire_1_angle,
                                ui->action_Draw_wire_2angles};
    const int mode = modes.indexOf(action);
    if (mode < 0) {
        return;
    }
    setCursor(mode == 0 ? Qt::ArrowCursor : Qt::CrossCursor);
    for (TopologyViewArea* area : qAsConst(_topologyAreas)) {
        area->setInsertMode(static_cast<TopologyView::InsertMode>(mode));
    }
}

void TopologyWidget::_disableModeGroup(bool disable)
{
    // An action the workspace turned off meanwhile stays off when the group comes back.
    if (_insertModeGroup)
        _insertModeGroup->setEnabled(!disable);
}

// Follows the display of labels: while they are hidden, renaming is off. setCurrentTopology() also
// calls it directly, since a newly shown area sends no change signal for the state it already has.
void TopologyWidget::on_actionRenameShortcut(bool p_activate)
{
    QAction* rename = ui->actionRename_entity;
    if (!p_activate) {
        // Disabled before the signals are blocked, so that menus and buttons hear of it. While
        // blocked, the action sends neither triggered nor changed, even if other code enables it.
        rename->setEnabled(false);
        rename->blockSignals(true);
        return;
    }
    // Unblocked first, for the same reason: the new enabled state has to reach the widgets that
    // show the action.
    rename->blockSignals(false);
    rename->setEnabled(_canRename());
}

void TopologyWidget::_zoomValueChangedSlot(int value)
{
    if (TopologyViewArea* area = currentArea()) {
        area->setZoomValue(value);
    }
}

// Records the choice under the current topology and applies it. On the start page it returns
// early, so nothing is recorded under a null UUID. _refreshViewArea() sets the same check mark
// with signals blocked to avoid coming through here.
void TopologyWidget::on_action_Grid_mode_toggled(bool checked)
{
    TopologyViewArea* area = currentArea();
    if (!area) {
        return;
    }
    _gridInfo.insert(_currentTopologyUUID, checked);
    area->toggleGridMode(checked);
}

// Applies to each open topology and is saved at once, whereas the grid map waits for the logout.
// During init() it runs with no area open and simply stores the value again. Areas opened later
// read the check mark in _createArea().
void TopologyWidget::on_action_Toggle_Status_Icons_toggled(bool checked)
{
    for (TopologyViewArea* area : _topologyAreas.values()) {
        area->setStatusIconVisibility(checked);
    }
    QSettings settings;
    openTopologySettings(settings);
    settings.setValue(statusIconsKey, checked);
    settings.endGroup();
}

void TopologyWidget::refreshAllEntities()
{
    for (TopologyViewArea* area : qAsConst(_topologyAreas)) {
        for (QsmClient::GenericEntity* entity : area->getEntities(true)) {
            entity->refresh();
        }
    }
}

void TopologyWidget::on_action_Load_Balancer_triggered()
{
    if (TopologyViewArea* area = currentArea()) {
        area->loadBalancerSelected();
    }
}

// Brings the shared actions in line with the page on top, or greys them when that is the start
// page. Runs on each page change and again when the current area has finished loading.
void TopologyWidget::_refreshViewArea()
{
    TopologyViewArea* area = currentArea();
    if (area) {
        Q_EMIT zoomValueChanged(area->topologyView()->currentZoomFactor());
        Q_EMIT topologyActivated(QVariant(_currentTopologyUUID));
    } else {
        Q_EMIT topologyActivated(QVariant(QString()));
        // -1 tells listeners that no view has a zoom.
        Q_EMIT zoomValueChanged(-1);
    }
    // Print_Selection and Snapshot_Selection are in this list too and are set again just below
    // with the stricter condition, so the two steps cannot change places.
    for (QAction* action :
         {ui->action_Save_topology, ui->action_Topology_properties, ui->action_Print_Topology,
          ui->action_Print_Selection, ui->action_Print_View, ui->action_Snapshot_Topology, ui->action_Snapshot_Selection,
          ui->action_Snapshot_View, ui->action_Toggle_Snapshot_Transparent_Background, ui->action_Resize_Scene,
          ui->action_Grid_mode, ui->action_Select_and_move, ui->action_Draw_wire, ui->action_Draw_wire_1_angle,
          ui->action_Draw_wire_2angles, ui->action_Current_wire_color, ui->action_Load_Balancer}) {
        GreyedTip::setEnabled(action, area != nullptr, tr("Open a topology first (Open topology)."));
    }
    // Those of the selection need one.
    const bool selection = area && area->scene() && !area->scene()->selectedItems().isEmpty();
    const QString select = area ? tr("Select the items first.") : tr("Open a topology first (Open topology).");
    // The reason depends on what is missing: with an area but nothing selected the user is told to
    // select items, without an area to open a topology.
    GreyedTip::setEnabled(ui->action_Print_Selection, selection, select);
    GreyedTip::setEnabled(ui->action_Snapshot_Selection, selection, select);
    if (area) {
        // The check mark follows the topology; the toggled handler would record it again.
        const bool grid = _gridInfo.value(_currentTopologyUUID, false);
        // blockSignals() returns the former state, which is put back below instead of a plain
        // false, so a block set by a caller survives.
        const bool blocked = ui->action_Grid_mode->blockSignals(true);
        ui->action_Grid_mode->setChecked(grid);
        ui->action_Grid_mode->blockSignals(blocked);
        // With the handler silenced, the area has to be told directly. A topology that has no
        // entry in the map gets false.
        area->toggleGridMode(grid);
        const bool transparentBlocked = ui->action_Toggle_Snapshot_Transparent_Background->blockSignals(true);
        // This flag is kept by the area itself, so each topology has its own and it is read from
        // there at each change of page.
        ui->action_Toggle_Snapshot_Transparent_Background->setChecked(area->snapshotTransparentBackground());
        ui->action_Toggle_Snapshot_Transparent_Background->blockSignals(transparentBlocked);
    }
    _entitySelectionChangedSlot();
}

// Lists what the selected items stand for, in the scene's order. Graphics items are not QObjects,
// hence dynamic_cast. Wires count only when asked for, and other items or those without an entity
// are skipped: two machines and a wire give two entries, or three with withWires. The list does
// not own its pointers.
QList<QsmClient::GenericEntity*> TopologyWidget::getCurrentEntitiesSelected(bool withWires) const
{
    QList<QsmClient::GenericEntity*> selected;
    TopologyViewArea* area = currentArea();
    TopologyScene* scene = area ? area->scene() : nullptr;
    if (!scene) {
        return selected;
    }
    for (QGraphicsItem* item : scene->selectedItems()) {
        if (auto* entity = dynamic_cast<EntityGraphics*>(item); entity && entity->entity()) {
            selected << entity->entity();
        } else if (auto* wire = dynamic_cast<WireGraphics*>(item); wire && withWires && wire->wire()) {
            selected << wire->wire();
        }
    }
    return selected;
}

// Starts an asynchronous load, unless the topology is already open, in which case it is brought to
// the front, or is already loading, in which case nothing happens. The area is built later, in the
// callback.
void TopologyWidget::openTopology(QsmClient::TopologyEntry* entry)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!entry || !session || !session->topologyManager()) {
        return;
    }
    const QUuid uuid = entry->getUUID();
    if (_topologyAreas.contains(uuid)) {
        setCurrentTopology(uuid);
        return;
    }
    // A second open while the first load runs must not build a second area.
    if (_pendingLoads.contains(uuid)) {
        return;
    }
    const QString name = entry->getShortName();
    // Entered before the request goes out, so that the callback finds it however soon it comes.
    // The name is kept for the progress label.
    _pendingLoads.insert(uuid, name);
    _showOpening();
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->remoteProcessStarted(tr("Loading session %1").arg(name),
                                     tr("Please wait while loading session %1.").arg(name));
    }
    // The reply may come after the workspace is gone, hence the guarded pointer. The callback
    // keeps the UUID and not the entry, which may not live that long.
    QPointer<TopologyWidget> self(this);
    QElapsedTimer asked;
    asked.start();
    session->topologyManager()->loadTopologyByUUID(uuid, [self, uuid, asked](QsmClient::Topology* topology) {
        // remove() returns how many entries it took out. Zero means that a logout emptied the list
        // meanwhile, and the reply is dropped.
        if (!self || !self->_pendingLoads.remove(uuid)) {
            return;
        }
        self->_showOpening();
        // Read before _handleTopology(), which may add the area. If the topology was already open
        // by then, its area keeps its own timing and does not get this load's.
        const bool shown = self->_topologyAreas.contains(uuid);
        self->_handleTopology(topology, tr("Loading failure..."),
                              tr("Failed to load topology. Please check that all entities are available for use."));
        // Null after a failed load, when no area was built. Otherwise the area counts its loading
        // time from the request, so the wait for the reply is included.
        if (TopologyViewArea* area = shown ? nullptr : self->areaOf(uuid)) {
            area->setLoadingSince(asked);
        }
    });
}

// Shows, updates or hides the progress label from _pendingLoads, so call it after each change of
// that list. One pending load is shown by name, three read "Opening 3 topologies...".
void TopologyWidget::_showOpening()
{
    if (_pendingLoads.isEmpty()) {
        if (_openingLabel) {
            _openingLabel->hide();
        }
        return;
    }
    if (!_openingLabel) {
        _openingLabel = new QLabel(this);
        _openingLabel->setObjectName(QStringLiteral("openingProgress"));
        // Topology names are free text; as plain text, a name with tags in it is shown as typed.
        _openingLabel->setTextFormat(Qt::PlainText);
        // Clicks go through to the page underneath while the label lies over it.
        _openingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        _openingLabel->setAutoFillBackground(true);
        _openingLabel->setMargin(6);
    }
    QStringList names = _pendingLoads.values();
    names.sort();
    _openingLabel->setText(names.size() == 1 ? tr("Opening the topology \"%1\"...").arg(names.first())
                                             : tr("Opening %1 topologies...").arg(names.size()));
    _openingLabel->adjustSize();
    // The label is a child of the stack but not one of its pages, so no layout places it. It is
    // sized and moved by hand, then raised, as a page shown later could cover it.
    _openingLabel->move(QPoint(8, 8));
    _openingLabel->show();
    _openingLabel->raise();
    // Painted now: a queued repaint waits behind every reply and push already queued, and
    // a large topology's opening queues thousands.
    _openingLabel->repaint();
}

// Takes the result of a load. The waiting state of the main window ends first, whatever the
// outcome; a null topology then leads to the warning with the given texts.
void TopologyWidget::_handleTopology(QsmClient::Topology* topology, const QString& title, const QString& message)
{
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->remoteProcessEnded();
    }
    if (!topology) {
        openPlainBox(QMessageBox::Warning, title, message, this);
        return;
    }
    // The topology may have been opened by another way while this load ran; a second area would
    // replace the first one in the maps and leave it without an owner there.
    if (_topologyAreas.contains(topology->getUuid())) {
        setCurrentTopology(topology->getUuid());
        return;
    }
    // Comes before the download below, so the area exists by the time the image arrives, and the
    // failure slots are connected by then too.
    _initViewArea(topology);
    // A topology held open before keeps its connections: one box per failure.
    connect(topology, &QsmClient::Topology::backgroundDownloadFailed, this,
            &TopologyWidget::_backgroundDownloadFailedSlot, Qt::UniqueConnection);
    connect(topology, &QsmClient::Topology::backgroundUploadFailed, this, &TopologyWidget::_backgroundUploadFailedSlot,
            Qt::UniqueConnection);
    connect(topology, &QsmClient::Topology::backgroundRemoveFailed, this, &TopologyWidget::_backgroundRemoveFailedSlot,
            Qt::UniqueConnection);
    // The image the topology already has: the area shows the local copy once it is there.
    if (topology->layout().options.hasBackgroundImage) {
        topology->downloadBackground();
    }
}

// This and the two slots after it have to stay member functions: Qt::UniqueConnection, used in
// _handleTopology(), does not work with lambdas.
void TopologyWidget::_backgroundDownloadFailedSlot(const QString& reason)
{
    _showBackgroundFailure(QMessageBox::Warning, tr("Topology background image download failed"), reason);
}

void TopologyWidget::_backgroundUploadFailedSlot(const QString& reason)
{
    _showBackgroundFailure(QMessageBox::Critical, tr("Topology background image upload failed"), reason);
}

void TopologyWidget::_backgroundRemoveFailedSlot(const QString& reason)
{
    _showBackgroundFailure(QMessageBox::Critical, tr("Topology background image removal failed"), reason);
}

void TopologyWidget::_showBackgroundFailure(QMessageBox::Icon icon, const QString& title, const QString& reason)
{
    // From the master's reply: no nested loop.
    openPlainBox(icon, title, reason, this);
}

// Gives a new area the state the toolbar shows now, so it looks and behaves like those already
// open. Registering it in the maps is left to the caller.
TopologyViewArea* TopologyWidget::_createArea(QsmClient::Topology* topology)
{
    auto* area = new TopologyViewArea(topology, this);
    area->setWireColor(_defaultWireColor);
    area->setLabelsDisplayed(ui->action_Toggle_Entity_Label->isChecked());
    area->setStatusIconVisibility(ui->action_Toggle_Status_Icons->isChecked());
    // The position in the group is the mode's value, as set up in init(). With no mode checked,
    // the area keeps its own starting mode.
    if (QAction* mode = _insertModeGroup ? _insertModeGroup->checkedAction() : nullptr) {
        area->setInsertMode(static_cast<TopologyView::InsertMode>(_insertModeGroup->actions().indexOf(mode)));
    }
    return area;
}

// Creates the area and its page, then shows it. The maps are filled before topologyOpened is sent
// and before setCurrentTopology() is called, which ignores a UUID that is not among the areas.
void TopologyWidget::_initViewArea(QsmClient::Topology* topology)
{
    const QUuid uuid = topology->getUuid();
    TopologyViewArea* area = _createArea(topology);
    // Whichever topology is shown when the answer comes.
    connect(area, &TopologyViewArea::commandFailed, this, &TopologyWidget::commandFailed);
    _topologyAreas.insert(uuid, area);
    _topologies.insert(uuid, topology);
    QsvMainWindow* window = QsvMainWindow::instance();
    // Without a main window the flag is false, since && stops at the null pointer.
    auto* container = new TopologyContainer(area, window && window->canCreateGlContext(), _tabBarContent, this);
    addWidget(container);
    _topologyContainers.insert(area, container);
    // Sent before the topology becomes current, so the loaded topology model knows it by the time
    // topologyChanged comes for it.
    Q_EMIT topologyOpened(topology);
    setCurrentTopology(uuid);
    _updateCloseActions();
}

// Moves the workspace's attention to another open topology: signals, rename state, page and tab
// bar. The current topology or one that is not open changes nothing, so a repeated call connects
// nothing twice.
void TopologyWidget::setCurrentTopology(const QUuid& uuid)
{
    if (uuid == _currentTopologyUUID || !_topologyAreas.contains(uuid)) {
        return;
    }
    // Set before the page changes, because _currentTopologyChangedSlot() looks the topology up by
    // this UUID. currentArea() below still goes by the stack.
    _currentTopologyUUID = uuid;
    // Only the current area speaks to the workspace.
    if (TopologyViewArea* previous = currentArea()) {
        disconnect(previous, nullptr, this, nullptr);
        if (previous->scene()) {
            disconnect(previous->scene(), nullptr, this, nullptr);
        }
    }
    // A press in the area left behind has no release here.
    _disableModeGroup(false);
    TopologyViewArea* area = _topologyAreas.value(uuid);
    connect(area, &TopologyViewArea::labelsDisplayedChanged, this, &TopologyWidget::on_actionRenameShortcut);
    connect(area->topologyView(), &TopologyView::disableModeGroupRequested, this, &TopologyWidget::_disableModeGroup);
    on_actionRenameShortcut(area->labelsDisplayed());
    connect(area, &TopologyViewArea::zoomValueChanged, this, &TopologyWidget::zoomValueChanged);
    connect(area, &TopologyViewArea::topologyChanged, this, &TopologyWidget::topologyChanged);
    connect(area, &TopologyViewArea::remoteDisplayOpened, this, &TopologyWidget::remoteDisplayOpened);
    connect(area, &TopologyViewArea::remoteDisplayOpened, this, &TopologyWidget::_entitySelectionChangedSlot);
    connect(area, &TopologyViewArea::loadingEnded, this, &TopologyWidget::_refreshViewArea);
    connect(area, &TopologyViewArea::entityCreated, this, &TopologyWidget::_entityCreatedSlot);
    connect(area, &TopologyViewArea::entityChanged, this, &TopologyWidget::_entityChangedSlot);
    connect(area, &TopologyViewArea::contextMenuRequested, this, &TopologyWidget::contextMenuRequestedSlot);
    // A band begun in the area left behind can no longer report its end here. If the flag stayed
    // set, _updateSelectionTargets() would go on postponing its work.
    _rubberBanding = false;
    _selectionChangedInBand = false;
    connect(area->topologyView(), &QGraphicsView::rubberBandChanged, this, &TopologyWidget::_rubberBandChangedSlot);
    if (TopologyScene* scene = area->scene()) {
        connect(scene, &QGraphicsScene::selectionChanged, this, &TopologyWidget::_entitySelectionChangedSlot);
        // Queued: read once the scene has finished changing its selection.
        connect(scene, &QGraphicsScene::selectionChanged, this, &TopologyWidget::_updateSelectionTargets,
                Qt::QueuedConnection);
    }
    TopologyContainer* container = _topologyContainers.value(area);
    // After a close the stack has already moved to this page, so currentChanged will not come
    // again and the slot is called by hand. In the other case setCurrentWidget() sets it off.
    if (currentWidget() == container) {
        _currentTopologyChangedSlot(currentIndex());
    } else {
        setCurrentWidget(container);
    }
    if (_tabBarContent) {
        _tabBarContent->topologyChanged(uuid, container);
    }
}

// Qt reports a null rectangle when the drag ends. Until then selection changes are merely noted,
// and the work is done once here: a band that takes in fifty machines one by one leads to one
// update of the targets, not fifty. If the last change's queued call has not run yet, it finds the
// band over and does the update itself.
void TopologyWidget::_rubberBandChangedSlot(QRect band)
{
    if (!band.isNull()) {
        _rubberBanding = true;
        return;
    }
    _rubberBanding = false;
    if (!_selectionChangedInBand) {
        return;
    }
    _selectionChangedInBand = false;
    _entitySelectionChangedSlot();
    _updateSelectionTargets();
}

void TopologyWidget::_updateSelectionTargets()
{
    if (_rubberBanding) {
        _selectionChangedInBand = true;
        return;
    }
    // This is often called through the event queue, so it can arrive after a logout has deleted
    // the handler.
    if (!_lockTargetsHandler) {
        return;
    }
    // The catalog entries of the selected entities: the Delete action's right is tested
    // on each of them. Nothing selected (or nothing shown) gives no target, which grants
    // nothing.
    TopologyViewArea* area = currentArea();
    QsmClient::LockableObjectTargetsHandler::TargetList targets;
    const QList<QsmClient::GenericEntity*> selected = area ? area->getSelectedEntities(true)
                                                           : QList<QsmClient::GenericEntity*>();
    for (QsmClient::GenericEntity* entity : selected) {
        QsmClient::CatalogItem* entry = entity->getEntry();
        // An entity without an entry, or whose entry has ID 0, adds no target: three selected
        // machines with one of these give two targets.
        if (entry && entry->getID() != 0) {
            targets.insert({entry->catalogItem(), ENTITY_ENTRY_PREFIX});
        }
    }
    _lockTargetsHandler->setTargetsList(std::move(targets));
}

// Runs when another page comes to the top. The start page has no container, so topologyChanged is
// not sent for it, but the actions are still refreshed and greyed.
void TopologyWidget::_currentTopologyChangedSlot(int index)
{
    // The stack reports -1 when its last page is removed.
    if (index < 0) {
        return;
    }
    auto* container = qobject_cast<TopologyContainer*>(currentWidget());
    QsmClient::Topology* topology = container ? _topologies.value(_currentTopologyUUID) : nullptr;
    if (topology) {
        Q_EMIT topologyChanged(topology);
    }
    _refreshViewArea();
    // The Delete right follows the selection of the topology now shown.
    QMetaObject::invokeMethod(this, &TopologyWidget::_updateSelectionTargets, Qt::QueuedConnection);
}

// Closes a topology that the manager has unloaded or deleted and tells the user. One that is not
// open here is ignored, so after a close made in this workspace no box appears.
void TopologyWidget::_topologyUnloadedSlot(QUuid topologyUUID, bool isDeleted)
{
    if (!_topologyAreas.contains(topologyUUID)) {
        return;
    }
    QsmClient::Topology* topology = _topologies.value(topologyUUID);
    // Read before _destroyTopology(), which takes the topology out of the maps. The name stays
    // empty if the entry is gone.
    const QString name = topology && topology->topologyEntry() ? topology->topologyEntry()->getShortName() : QString();
    _destroyTopology(topologyUUID);
    // A deletion this user started says so in its own report, not in a box of its own.
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyManager* manager = session ? session->topologyManager() : nullptr;
    if (QsmClient::TopologyDeletion* deletion = manager ? manager->deletionOf(topologyUUID) : nullptr) {
        deletion->noteViewClosed();
        return;
    }
    // Told without a nested loop: this runs from the master's push, and whatever waits
    // below it (a remote call's reply, a timer of its own) must not wait for the user.
    auto* box = new QMessageBox(QMessageBox::Information, tr("Topology close"),
                                isDeleted ? tr("Topology \"%1\" has been deleted.").arg(name)
                                          : tr("Topology \"%1\" has been unloaded.").arg(name),
                                QMessageBox::Ok, this);
    // open() returns at once, so nothing here can delete the box; it goes when the user closes it
    // or when _disconnectedSlot() rejects it.
    connect(box, &QDialog::finished, box, &QObject::deleteLater);
    // Another user chose the name.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->open();
}

// Removes one topology from the signals, maps and stack, then chooses the page that follows. An
// unknown UUID changes nothing, so a second call for the same topology has no effect.
void TopologyWidget::_destroyTopology(const QUuid& uuid)
{
    TopologyViewArea* area = _topologyAreas.value(uuid);
    if (!area) {
        return;
    }
    // Announced while the client topology still exists.
    Q_EMIT topologyClosed(uuid);
    TopologyContainer* container = _topologyContainers.take(area);
    // The maps are cleared before removeWidget(), which can move the stack to another page while
    // _currentTopologyUUID still names the closed topology. With its entry gone,
    // _currentTopologyChangedSlot() sends no topologyChanged for it.
    _topologyAreas.remove(uuid);
    _topologies.remove(uuid);
    // Signals sent by the area while it is being taken down no longer reach the workspace.
    disconnect(area, nullptr, this, nullptr);
    if (area->scene()) {
        disconnect(area->scene(), nullptr, this, nullptr);
    }
    area->destroyArea();
    if (container) {
        removeWidget(container);
        container->deleteLater();
    }
    // Closing a topology in the background leaves the current one as it is.
    if (uuid == _currentTopologyUUID) {
        // Cleared even if the start page follows: were it kept, opening the same topology again
        // would stop at the equality test in setCurrentTopology() and its page would never be
        // shown.
        _currentTopologyUUID = QUuid();
        _rubberBanding = false;
        _selectionChangedInBand = false;
        // removeWidget() has already made the stack choose another page. If that belongs to a
        // topology, the workspace follows it, finding the UUID from the area by a reverse lookup;
        // otherwise the start page is shown.
        if (auto* next = qobject_cast<TopologyContainer*>(currentWidget())) {
            setCurrentTopology(_topologyAreas.key(qobject_cast<TopologyViewArea*>(next->topologyViewArea())));
        } else {
            setCurrentWidget(_topologyStartWidget);
        }
    }
    _updateCloseActions();
}

void TopologyWidget::_destroyAllTopologies()
{
    // keys() returns a copy, which is needed because _destroyTopology() removes entries from the
    // map during the loop.
    for (const QUuid& uuid : _topologyAreas.keys()) {
        _destroyTopology(uuid);
    }
}

// Called after each opening and closing. The three close actions depend on whether something is
// open, not on which page is on top.
void TopologyWidget::_updateCloseActions()
{
    const bool any = !_topologyAreas.isEmpty();
    for (QAction* action :
         {ui->action_Close_topology, ui->action_Close_And_Unload_topology, ui->action_Close_all_topologies}) {
        GreyedTip::setEnabled(action, any, tr("No topology is open."));
    }
}

} // namespace Qsv
