#pragma once
// The topology workspace (central widget of the main window): the quick-start page and
// one page per open topology, opening from the topology catalog, switching, closing, and
// following the login session.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

#include <QColor>
#include <QHash>
#include <QMessageBox>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QStackedWidget>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QWidget>

#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QLabel;
class QToolButton;
class QTreeView;

namespace Ui {
class TopologyWidget;
} // namespace Ui

namespace QsmClient {
class DomainEntity;
class GenericEntity;
class LockableObjectsRaiiHelper;
class LockableObjectTargetsHandler;
class Session;
class Topology;
class TopologyEntry;
} // namespace QsmClient

namespace Qsv {

class LoadedTopologyModel;
class LockableCallback;
class LockableQAction;
class TopologyContainer;
class TopologyContentModel;
class TopologyStartWidget;
class TopologyTabBarContent;
class TopologyViewArea;
class TreeSortFilterProxyModel;

// Only the current topology's area is connected to the workspace. Areas and containers
// are owned by the workspace's page stack. GUI thread only.
class CORVANELGUI_EXPORT TopologyWidget : public QStackedWidget
{
    Q_OBJECT
public:
    explicit TopologyWidget(QWidget* parent = nullptr);
    ~TopologyWidget() override;

    // Called once by the main window after the console manager exists, before any login.
    void init(TopologyTabBarContent* tabBarContent);
    // Also given to every open area.
    void setDefaultWireColor(const QColor& color);
    // Has every entity of every open topology refresh itself (its item redraws).
    void refreshAllEntities();
    QColor defaultWireColor() const { return _defaultWireColor; }

    LoadedTopologyModel* loadedTopologyModel() const { return _loadedTopologyModel; }
    QUuid currentTopologyUuid() const { return _currentTopologyUUID; }
    // The editor area of the current topology; null on the quick-start page.
    TopologyViewArea* currentArea() const;
    TopologyViewArea* getCurrentViewArea() const { return currentArea(); }
    // The entities selected in the current area, wires too when asked; empty without one.
    QList<QsmClient::GenericEntity*> getCurrentEntitiesSelected(bool withWires) const;
    // The content model of the current area; null when no topology is shown.
    TopologyContentModel* topologyContentModel() const;
    // The current area centres its view on that entity; nothing without a current area.
    void centerOnEntity(qint64 entityId);
    // The current area has the master remove the entities of these ids.
    void deleteItemsByIDs(const QList<qint64>& ids);
    TopologyViewArea* areaOf(const QUuid& uuid) const { return _topologyAreas.value(uuid); }
    QList<QUuid> openTopologies() const { return _topologyAreas.keys(); }
    // The machine `entityId` of an open topology, with the area that shows it; null when
    // no open topology has such a machine.
    QsmClient::DomainEntity* openDomain(qint64 entityId, TopologyViewArea** area = nullptr) const;
    TopologyStartWidget* startWidget() const { return _topologyStartWidget; }

    // Opens the topology of the entry in a new page, or shows it when it is open.
    void openTopology(QsmClient::TopologyEntry* entry);
    // Asks for the name, storage, size and colour of a new topology, then has the master
    // create it and opens it; a cancelled dialog just closes.
    void createTopology();
    void setCurrentTopology(const QUuid& uuid);

    // The workspace's actions, shown by menus, tool bars and the context menu; owned here.
    QAction* selectPreviousTopologyAction() const;
    QAction* selectNextTopologyAction() const;
    QAction* selectAndMoveAction() const;
    QAction* drawWireAction() const;
    QAction* drawWire1AngleAction() const;
    QAction* drawWire2AnglesAction() const;
    QAction* topologyPropertiesAction() const;
    QAction* topologyResizeAction() const;
    QAction* gridModeAction() const;
    QAction* toggleEntityLabelAction() const;
    QAction* toggleStatusIconsAction() const;
    QAction* currentWireColorAction() const;
    QAction* startAction() const;
    QAction* shutdownAction() const;
    QAction* stopAction() const;
    QAction* undefineAction() const;
    QAction* usbRedirectionAction() const;
    QAction* displayMemoryDumpAction() const;
    QAction* displayDisplayRecordsAction() const;
    QAction* snapshotManagerAction() const;
    QAction* loadBalancerAction() const;
    QAction* entityPropertiesAction() const;
    QAction* immutableAction() const;
    QAction* commitImmutableAction() const;
    QAction* rightsAccessAction() const;
    QToolButton* defineButton() const { return _defineButton; }
    QMenu* labelPolicyMenu() const { return _labelPolicyMenu; }
    QMenu* printMenu() const { return _printMenu; }
    QMenu* screenshotMenu() const { return _screenshotMenu; }
    // The Delete action (text from the first login on) and New topology; both lockable.
    LockableQAction* deleteAction() const { return _deleteAction; }
    LockableQAction* createAction() const { return _createAction; }
    // Grid mode chosen per topology, kept across sessions.
    bool gridModeOf(const QUuid& uuid) const { return _gridInfo.value(uuid, false); }
    // Rename (its menu entries and F2) works only while entity labels are shown: with
    // them hidden it is off and its signals are blocked. Bound to the current area's
    // labelsDisplayedChanged; not a slot, so that no form connection is looked for.
    void on_actionRenameShortcut(bool p_activate);

public Q_SLOTS:
    // Closes the topology `topologyUUID` (the current one for a null id); false when it stays open.
    bool closeTopologySlot(const QUuid& topologyUUID = QUuid(), bool forceClose = false);
    // Closes every topology except `excludedTopologyUUID` (all for a null id); false when one stays open.
    bool closeAllTopologiesSlot(QUuid excludedTopologyUUID = QUuid());
    // Closes the current topology, then asks the master to unload it; false when it stays open.
    bool closeAndUnloadTopologySlot();
    // The topology catalog; what is chosen there opens. A new topology asked for there
    // closes it, and a cancelled creation shows it again at the same level.
    void displayTopologyManager();
    // The properties of the open topology `uuid` (the current one for a null id).
    void displayTopologyProperties(const QUuid& uuid);
    void onCreateActionTriggered();
    void onDeleteActionTriggered();
    // The context menu of the current area's selection at a global position.
    void contextMenuRequestedSlot(QPointF screenPos);
    // Selects by ids in the current area: none clears, one centres on it.
    void setEntitySelection(QList<qint64> ids);

Q_SIGNALS:
    void zoomValueChanged(int value);
    // The current area's selection, wires included.
    void selectionChanged(QList<QsmClient::GenericEntity*> selectedEntities);
    void topologyOpened(QsmClient::Topology* topology);
    void topologyChanged(QsmClient::Topology* topology);
    void topologyActivated(QVariant topologyUUID);
    void topologyClosed(QUuid topologyUUID);
    void topologySaveFailed();
    void remoteDisplayOpened(qint64 id);
    void createTopologyRequested();
    // An entity command of an open topology was refused or failed (a plain sentence).
    void commandFailed(QString message);

private Q_SLOTS:
    void _connectedSlot();
    void _disconnectedSlot();
    void _currentTopologyChangedSlot(int index);
    void _topologyUnloadedSlot(QUuid topologyUUID, bool isDeleted);
    // Re-reads the current area's selection into the entity actions.
    void _entitySelectionChangedSlot();
    // Gives the Delete action's right the selected entities' entries as targets.
    void _updateSelectionTargets();
    // A rubber band changes the selection at each move of the mouse: what follows the
    // selection (the panels, the actions, the rights asked of the master) waits for its end.
    void _rubberBandChangedSlot(QRect band);
    void _insertModeSelectedSlot(QAction* action);
    void _entityCreatedSlot(QsmClient::GenericEntity* entity);
    void _entityChangedSlot(QsmClient::GenericEntity* entity);
    void _canRedirectUsbChangedSlot(qint64 id);
    void _defineMappingTriggered(const QString& nodeName);
    void _defineBehaviorMappingTriggered(int idx);
    void _zoomValueChangedSlot(int value);
    // The insert modes stay as they are while the left button is held in the view.
    void _disableModeGroup(bool disable);
    // A background image transfer of an open topology failed: a box tells the user why.
    void _backgroundDownloadFailedSlot(const QString& reason);
    void _backgroundUploadFailedSlot(const QString& reason);
    void _backgroundRemoveFailedSlot(const QString& reason);

    // Bound by name to the form's actions.
    void on_action_Open_topology_triggered();
    void on_action_Close_topology_triggered();
    void on_action_Close_all_topologies_triggered();
    void on_action_Grid_mode_toggled(bool checked);
    void on_action_Toggle_Status_Icons_toggled(bool checked);
    void on_action_Toggle_Entity_Label_triggered(bool checked);
    void on_action_Current_wire_color_triggered();
    void on_action_Change_wire_color_triggered();
    void on_action_Change_label_color_triggered();
    void on_action_Apply_custom_color_triggered();
    void on_action_Load_Balancer_triggered();
    void on_action_Start_entity_triggered();
    void on_action_Pause_entity_triggered();
    void on_action_Stop_entity_triggered();
    void on_action_Save_entity_triggered();
    void on_action_Shutdown_entity_triggered();
    void on_action_Undefine_entity_triggered();
    void on_action_Remote_display_triggered();
    void on_actionSnapshot_manager_triggered();
    void on_action_Create_snapshot_triggered();
    void on_action_display_memory_dump_triggered();
    void on_action_display_display_records_triggered();
    void on_action_Rights_triggered();
    void on_action_Usb_redirection_triggered();
    void on_action_Display_Capture_Job_triggered();
    void on_action_Properties_triggered();
    void on_action_Force_to_Default_triggered();
    void on_action_Force_to_Show_triggered();
    void on_action_Force_to_Hide_triggered();
    void on_action_Select_all_triggered();
    void on_action_Toggle_Entity_Immutability_triggered();
    void on_actionCommit_immutable_changes_triggered();
    void on_actionRename_entity_triggered();

    // Topology dialogs, printing and snapshots (topologywidgetdialogs.cpp).
    void on_action_Topology_properties_triggered();
    void on_action_Resize_Scene_triggered();
    void on_action_Custom_Graphic_triggered();
    void on_action_Print_Topology_triggered();
    void on_action_Print_View_triggered();
    void on_action_Print_Selection_triggered();
    void on_action_Snapshot_Topology_triggered();
    void on_action_Snapshot_View_triggered();
    void on_action_Snapshot_Selection_triggered();
    void on_action_Toggle_Snapshot_Transparent_Background_toggled(bool checked);

    void on_action_Save_topology_triggered();
    void on_action_Close_And_Unload_topology_triggered();

private:
    // The one place that makes a topology's editor area.
    TopologyViewArea* _createArea(QsmClient::Topology* topology);
    void _handleTopology(QsmClient::Topology* topology, const QString& title, const QString& message);
    // The creation dialog and the create request; false only when the user cancelled.
    bool _runCreationDialog();
    void _displayTopologyProperties(TopologyViewArea* area);
    // Edits a copy of `entry`; closes with a warning when `source` is destroyed meanwhile.
    void _displayTopologyProperties(QsmClient::TopologyEntry* entry, QObject* source);
    void _initViewArea(QsmClient::Topology* topology);
    void _showBackgroundFailure(QMessageBox::Icon icon, const QString& title, const QString& reason);
    void _destroyTopology(const QUuid& uuid);
    void _destroyAllTopologies();
    void _updateCloseActions();
    // One entity selected in the current area, its labels shown.
    bool _canRename() const;
    // Enables the topology actions for the shown page, then re-reads the selection.
    void _refreshViewArea();
    void _setActionIcons();
    void _buildMenus();
    // Rebuilds what Define does for the current selection; false when nothing can be placed.
    bool _populateDefineMenu();
    // Takes the Define menu off its button (deleted later).
    void _deleteDefineSubMenu();
    // Cuts every connection of the Define action's triggered signal.
    void _disconnectDefineAction();

    // Saving and closing (topologywidgetclosing.cpp). A save returns at once; its
    // completion gets the topology UUID, the outcome and, on failure, the reason.
    using SaveCompletion = std::function<void(const QUuid&, bool, QString)>;
    bool _saveTopology(QsmClient::Topology* topology, SaveCompletion completion);
    void _handleSaveResult(const QUuid& uuid, bool success, const QString& message);
    // The area closes once the master confirmed the save; `then` runs after that.
    bool _saveAndCloseTopology(TopologyViewArea* area, std::function<void(const QUuid&)> then = {});
    // False only when the user cancelled; `then` runs once the topology is closed.
    bool _closeTopology(TopologyViewArea* area, bool forceClose, std::function<void(const QUuid&)> then = {});
    // Opens the topology catalog once the current event has been handled.
    void _displayTopologyManagerLater();
    void _closeAndForget(const QUuid& uuid);
    // Asks before an unload that stops or undefines entities, then closes and unloads.
    void _unloadAfterAsking(const QUuid& uuid, const QStringList& defined, const QString& failure);
    // Shows what _pendingLoads opens, or hides the line when nothing.
    void _showOpening();
    // The save-as step: an edited copy of the topology's entry (child of the workspace), or null.
    QsmClient::TopologyEntry* _displaySaveDialog(QsmClient::Topology* topology);

    Ui::TopologyWidget* ui = nullptr;
    QColor _defaultWireColor{Qt::black};
    QPointer<TopologyTabBarContent> _tabBarContent;
    // The session whose deletions cut short the catalog has asked about: once a login.
    QPointer<QsmClient::Session> _cutsOfferedFor;
    TopologyStartWidget* _topologyStartWidget = nullptr;
    LoadedTopologyModel* _loadedTopologyModel = nullptr;
    QHash<QUuid, TopologyViewArea*> _topologyAreas;
    QHash<QWidget*, TopologyContainer*> _topologyContainers;
    QHash<QUuid, QsmClient::Topology*> _topologies;
    // Loads asked for and not answered yet, with their names: a second open of one waits
    // for the first.
    QHash<QUuid, QString> _pendingLoads;
    // Over the workspace from the request on, while a load is asked for and not answered:
    // a large topology's own loading takes seconds before its view exists.
    QLabel* _openingLabel = nullptr;
    QUuid _currentTopologyUUID;
    QHash<QUuid, bool> _gridInfo;
    LockableQAction* _createAction = nullptr;
    LockableQAction* _deleteAction = nullptr;
    QActionGroup* _insertModeGroup = nullptr;
    // Label policy value (default 0, show 1, hide 2) to its action.
    QHash<int, QAction*> _labelPolicyActions;
    QToolButton* _defineButton = nullptr;
    QToolButton* _labelPolicyButton = nullptr;
    QMenu* _labelPolicyMenu = nullptr;
    QMenu* _printMenu = nullptr;
    QMenu* _screenshotMenu = nullptr;
    QsmClient::LockableObjectsRaiiHelper* _lockHelper = nullptr;
    QsmClient::LockableObjectTargetsHandler* _lockTargetsHandler = nullptr;
    // Locked while the user may not change the status of every selected entity.
    LockableCallback* _statusLock = nullptr;
    bool _statusLocked = false;
    bool _rubberBanding = false;
    bool _selectionChangedInBand = false;
    QMetaObject::Connection _unloadedConnection;
    // Counts the session ends: a dialog that returns into another session acts on nothing.
    int _sessionEpoch = 0;
};

// The "Topology content" side panel: the current topology's nodes with the entities
// placed on each. Its selection and the view's follow each other: a click in the panel
// selects those entities in the view, and every change of the view's selection is shown
// in the panel. A right-click opens the workspace's entity menu.
class CORVANELGUI_EXPORT TopologyContentWidget : public SideBarTreeWidget
{
    Q_OBJECT
public:
    // Follows `workspace`; with none the panel stays empty.
    explicit TopologyContentWidget(QWidget* parent = nullptr, TopologyWidget* workspace = nullptr);
    ~TopologyContentWidget() override;
    static QString title();

    QTreeView* treeView() const { return _view(); }

private Q_SLOTS:
    void _topologyActivatedSlot(QVariant topologyUUID);
    void _entitySelectionChanged(QList<QsmClient::GenericEntity*> entityList);

protected:
    void _setContentModel(TopologyContentModel* model);
    void _indexClicked(const QModelIndex& index) override;
    void _indexDoubleClicked(const QModelIndex& index) override;
    void _contextMenuRequested(const QModelIndex& index, const QPoint& position) override;
    // Return on the list opens the consoles of its selected machines, as in the view, or
    // says why not.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<TopologyWidget> _topologyWidget;
    QPointer<TopologyContentModel> _contentModel;
    QPointer<TreeSortFilterProxyModel> _proxyModel;
};

} // namespace Qsv
