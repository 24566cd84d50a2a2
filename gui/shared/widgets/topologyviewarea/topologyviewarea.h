#pragma once
// The editor area of one opened topology: a zooming topology view whose scene holds one
// graphics item per entity and per wire, kept in step with the client topology through
// its signals; the tree of nodes and entities beside it; the mini-map. The workspace
// creates one per open topology and disposes of it with destroyArea(). The items belong
// to the scene; the area only indexes them. GUI thread only: replies and pushes arrive
// as events there, and a dialog's nested loop may remove the objects it was opened over.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/topologyviewarea/selectionstatus.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <memory>

class QGraphicsItem;
class QGraphicsScene;
class QLabel;
class Ui_TopologyViewArea;

namespace Qsm {
enum class BalancingBehavior : unsigned char;
enum class LabelPolicy : unsigned char;
class EntityLayout;
class WireLayout;
struct TopologyLayout;
struct TopologyLink;
} // namespace Qsm

namespace QsmClient {
class DomainEntity;
class Entity;
class EntityEntry;
class GenericEntity;
class Topology;
class TopologyEntry;
class WireEntity;
} // namespace QsmClient

namespace Qsv {

class EntityActionDispatcher;
class EntityGraphics;
class TopologyContentModel;
class TopologyScene;
class WireGraphics;
class ZoomPreviewView;

class CORVANELGUI_EXPORT TopologyViewArea : public QWidget
{
    Q_OBJECT
public:
    // `topology` must exist; the area asks it to load its content at once.
    TopologyViewArea(QsmClient::Topology* topology, QWidget* parent = nullptr);
    ~TopologyViewArea() override;

    // Rejects the area's dialogs, unloads the topology's content, then deletes the area
    // from the event loop, once its items have gone (the area leaves its parent at once).
    void destroyArea();
    // The progress line's delay counts from `since` (the opening's request), not from the
    // area's creation: an area made after a long opening shows its progress at once.
    void setLoadingSince(const QElapsedTimer& since);

    // Null once the client topology object is gone.
    QsmClient::Topology* topology() const;
    QsmClient::TopologyEntry* topologyEntry() const;
    TopologyView* topologyView() const;
    TopologyScene* scene() const;
    QHash<qint64, QsmClient::GenericEntity*> getEntities(bool withWires) const;
    TopologyContentModel* getContentModel() const { return _contentModel; }
    ZoomPreviewView* zoomPreview() const { return _zoomPreview; }
    // PNG bytes of the whole topology at 225 x 140 (the catalog's preview), always on the
    // view's background; empty on failure.
    QByteArray createPreviewSnapshot() const;
    // Most items made per pass when a loaded content is drawn (500 by default; fewer when
    // the pass's time is up): the window answers between passes.
    void setDrawingSlice(int items);
    // True from the content's arrival until its last item is made.
    bool isDrawing() const { return !_entitiesToDraw.isEmpty() || !_wiresToDraw.isEmpty(); }

    // Pictures of the whole topology, of the visible part or of the selected items. A
    // snapshot is a PNG file in ~/Corvanel/Images named by the local time (never replacing
    // a file), sized by the "SnapshotSettings" group; printing asks for a printer first.
    // Failures are logged. The scene's selection is the same afterwards.
    void setSnapshotTransparentBackground(bool transparent) { _snapshotTransparentBackground = transparent; }
    bool snapshotTransparentBackground() const { return _snapshotTransparentBackground; }
    void snapshotTopology();
    void snapshotView();
    void snapshotSelection();
    void printTopology();
    void printView();
    void printSelection();
    // The file the last snapshot was written to; empty when it failed.
    QString lastSnapshotPath() const { return _lastSnapshotPath; }

    // View options.
    void setZoomValue(int value);
    void setInsertMode(TopologyView::InsertMode mode);
    TopologyView::InsertMode insertMode() const;
    void setWireColor(QColor color);
    void toggleGridMode(bool enabled);
    bool gridModeEnabled() const { return _gridModeEnabled; }
    void toggleEntityLabel(bool displayed);
    void setLabelsDisplayed(bool displayed);
    bool labelsDisplayed() const { return _labelsDisplayed; }
    void setStatusIconVisibility(bool visible);
    bool statusIconVisible() const { return _statusIconVisible; }
    void centerOnEntity(EntityGraphics* item);
    void centerOnEntity(qint64 entityId);

    // Copies of the item tables, taken at the call.
    QHash<qint64, EntityGraphics*> entityGraphics() const { return _entityGraphics; }
    QHash<qint64, WireGraphics*> wireGraphics() const { return _wireGraphics; }
    QList<qint64> requestedEntryIds() const { return _requestedEntryIds; }

    // The entity items at a scene point, topmost first.
    QList<EntityGraphics*> getEntitiesGraphicsByPosition(QPointF position) const;
    // The entity of the topmost entity item at a scene point; null when none.
    QsmClient::Entity* getEntityByPosition(QPointF position) const;

    // The selection, read afresh in the scene's order: entities to `entities`, wires to
    // `wires` (and to `entities` too with `withWires`). Items whose object the topology no
    // longer holds are skipped.
    void getSelectedEntities(QList<QsmClient::GenericEntity*>& entities, QList<QsmClient::WireEntity*>& wires,
                             bool withWires) const;
    QList<QsmClient::GenericEntity*> getSelectedEntities(bool withWires) const;
    bool isEntitySelected(qint64 entityID) const;
    // The union of the selected entities' capability flags (wires excluded).
    int getCapabilitiesFlags() const;
    SelectionStatus getSelectionStatus() const;
    // Empty without a session or platform monitor.
    QMap<QString, QPair<bool, bool>> getSelectionNodeMap(const QList<QsmClient::GenericEntity*>& entities) const;
    // The context actions every selected item offers; the caller owns the dispatchers.
    QList<EntityActionDispatcher*> getSelectionCustomActions(bool flag) const;
    void setSelectedEntities(const QList<qint64>& ids);
    // 0 clears the selection, -1 does nothing.
    void setSelectedEntity(qint64 entityID);
    void selectAll();

    // Commands on the selected entities; each entity refuses what its state forbids.
    void defineSelected(const QString& node);
    void startSelected();
    void shutdownSelected();
    void suspendSelected();
    void saveSelected();
    void undefineSelected();
    void stopSelected();
    void commitImmutableChanges();

    // Has the master place the selected undefined entities that some node can host,
    // following a balancing behaviour; each one it placed is then defined on its node.
    void loadBalanceAuto(Qsm::BalancingBehavior behavior);
    // Runs the load balancer dialog over the selected entities (wires aside); it closes
    // with a warning when the topology goes meanwhile.
    void loadBalancerSelected();

    // Asks the master to remove the selection (after a question when started entities
    // are among it), wires first.
    void deleteSelected();
    void deleteItemsByIDs(const QList<qint64>& ids);
    // Opens a console on each entity that can show one.
    void createRemoteAccess(const QList<QsmClient::GenericEntity*>& entities);
    // The same for the selected entities (wires left out).
    void remoteDisplaySelected();

    // Tools over the selected machine; each closes with a warning when the machine goes.
    // The snapshot manager of the first selected item, when it is a machine.
    void displaySnapshotManager();
    // The memory dumps of the one selected item.
    void displayMemoryDumpDialog();
    // The display records of the one selected item, when it is a machine.
    void displayDisplayRecordsDialog();
    // The USB redirection of the first selected item's console, when it is a machine;
    // returns at once.
    // The USB redirection dialog of `domain`, else of the selected machine.
    void displayUsbManager(QsmClient::DomainEntity* domain = nullptr);
    // The capture jobs of the one selected item (entity or wire); returns at once. Any
    // other selection opens nothing and logs why.
    void displayCaptureJob();
    // The access rights of the selected entities' catalog entries, one tab each; OK
    // sends the edited lists. Nothing opens when one entry is not in the catalog.
    void displayRightsAccessDialog();
    // The properties of the one selected item (entity or wire), or of the item of an id.
    void displayPropertiesSelected();
    void displayPropertiesById(qint64 id);
    // Asks the master to show the selected entities' labels by `policy`; the labels
    // change with the master's layout push.
    void triggerForceDisplayLabel(Qsm::LabelPolicy policy);
    // The USB mark of an entity whose console ended.
    void hideUsbIcon(qint64 id);
    // Asks for a snapshot of the one selected machine and reports the master's answer.
    void createSnapshot();

Q_SIGNALS:
    void contextMenuRequested(QPointF screenPos);
    void zoomValueChanged(int value);
    void topologyChanged(QsmClient::Topology* topology);
    void entityCreated(QsmClient::GenericEntity* entity);
    void entityChanged(QsmClient::GenericEntity* entity);
    void entityStatusUndefined(qlonglong entityID);
    void entityStatusStopped(qlonglong entityID);
    void entityRemoved(qlonglong entityID);
    void loadingEnded(qlonglong topologyId);
    // Every item of the loaded content is made (after loadingEnded).
    void drawn();
    void labelsDisplayedChanged(bool labelsDisplayed);
    void statusIconVisibilityChanged(bool visible);
    void remoteDisplayOpened(qint64 id);
    // A shown entity's run-state command was refused or failed (a plain sentence).
    void commandFailed(QString message);

public Q_SLOTS:
    void wireCreatedSlot(QsmClient::WireEntity* wire);

private Q_SLOTS:
    void _topologyChangedSlot();
    void _topologyLayoutChangedSlot();
    void _topologyLayoutOptionsChangedSlot();
    void _entityCreatedSlot(QsmClient::Entity* entity);
    void _entityEntryChangedSlot(QsmClient::Entity* entity);
    void _entityStatusChangedSlot(QsmClient::Entity* entity);
    void _entityRefreshedSlot(QsmClient::Entity* entity);
    void _entityRemovedSlot(qlonglong entityId);
    void _wireRemovedSlot(qlonglong wireId);
    void _entityGraphicLayoutChangedSlot(std::shared_ptr<Qsm::EntityLayout> layout);
    void _wireGraphicLayoutChangedSlot(std::shared_ptr<Qsm::WireLayout> layout);
    void _entityCreationFailedSlot(qlonglong entryID);
    // Tells a failed run-state command in a box, then passes it on (commandFailed).
    void _commandFailedSlot(const QString& message);
    void _contentLoadedSlot();
    // A catalog entry dropped at a scene point: created there, or cloned after the
    // template question.
    void _requestEntitySlot(qlonglong entryID, QPoint scenePosition);
    // A wire drawn between two scene points: plugged at the entities there, whose plugs
    // the plug selector chooses.
    void _requestWireEntitySlot(QPointF from, QPointF to);
    // The master's plugging events: wire ends attach to and detach from the items.
    void _entityPluggedSlot(qlonglong entityId, qlonglong wireId);
    void _entityUnpluggedSlot(qlonglong entityId, qlonglong wireId, int wirePort);
    // An entity released over loose wire ends: the plugging dialog assigns its free plugs
    // to them; on Cancel the ends are moved off it.
    void _wirePluggingRequestedSlot(qlonglong entityId);
    // A loose wire end released over an entity: plugged at the plug the user chooses; on
    // Cancel the end is pulled back out of it.
    void _wirePlugToEntityRequestedSlot(qlonglong wireId, int wirePort, qlonglong entityId);
    void _wireUnplugRequestedSlot(qlonglong wireId, int wirePort);
    void _addWireToCatalogRequestedSlot(qlonglong wireId);
    void _usbDevicesResetSlot(qint64 id, bool deviceConnected);

private:
    friend class TopologyViewAreaTest;

    // Records a creation this area asked the topology for; its entity is selected when
    // it arrives.
    void _addRequestedEntryId(qint64 entryId) { _requestedEntryIds.append(entryId); }
    // The visible part of the scene and the whole topology, in scene coordinates.
    QRect _getRectView() const;
    QRect _getRectTopology() const;
    // Makes, records and connects the item of one entity; null when its kind has none.
    EntityGraphics* _createEntityGraphics(QsmClient::Entity* entity);
    void _updateLayout(const Qsm::TopologyLayout& layout, bool centerView);
    WireGraphics* _createWireGraphics(QsmClient::WireEntity* wire);
    // Plugs the wire's ends into the entity items its topology links name.
    void _attachWireEnds(WireGraphics* item, qint64 wireId);
    void _endLoadingIfNoContentComes();
    // Makes the next slice of the loaded content's items; another pass follows until all are made.
    void _drawNextSlice();
    // Lets the main view paint again after the start of a drawing held it.
    void _releaseView();
    // Lets the preview paint again once the main view has painted.
    void _releasePreviewAfterViewPaint();
    // The line over the view that tells how far a long load or drawing is; empty hides it.
    void _showProgress(const QString& text);
    void _contentProgressSlot(int done, int total);
    // The loading's line before any count is known.
    void _sayLoadingSlot();
    // This area's plugging or unplugging agreed by the master: the stored end point moves
    // to the entity, or off the side of it that held the end.
    void _entityPluggingCallback(const Qsm::TopologyLink& link);
    // The master started the clone job of a dropped template: the scene follows it.
    void _entityCloneStartedCallback(int jobId, qint64 entryID, int x, int y);
    // Logs that the entry is locked and tells the user why it cannot be used now.
    void _refuseLockedEntry(QsmClient::EntityEntry* entry);
    void _wireUnpluggingCallback(const Qsm::TopologyLink& link);
    // Snapshots and printing (topologyviewareasnapshot.cpp).
    QPair<QRect, QList<QGraphicsItem*>> _snapshotPrintSelection(QGraphicsScene* scene) const;
    QPixmap _generatingSnapshot(int width, int height, QGraphicsScene* scene, QRect sourceRect,
                                QList<QGraphicsItem*> itemsToHide, bool centred, bool opaque) const;
    void _displaySnapshotDialog(QGraphicsScene* scene, QRect sourceRect, QList<QGraphicsItem*> itemsToHide);
    void _displayPrintDialog(QGraphicsScene* scene, QRect sourceRect, QList<QGraphicsItem*> itemsToHide);
    void _select(EntityGraphics* item);

    Ui_TopologyViewArea* _ui = nullptr;
    QPointer<QsmClient::Topology> _topology;
    QList<qint64> _requestedEntryIds;
    bool _labelsDisplayed = true;
    bool _statusIconVisible = true;
    TopologyContentModel* _contentModel = nullptr;
    QHash<qint64, EntityGraphics*> _entityGraphics;
    QHash<qint64, WireGraphics*> _wireGraphics;
    bool _gridModeEnabled = false;
    ZoomPreviewView* _zoomPreview = nullptr;
    bool _snapshotTransparentBackground = false;
    QString _lastSnapshotPath;
    // One pending commit confirmation per domain id.
    QHash<qint64, QMetaObject::Connection> _commitConnections;
    // The loaded content's items still to make, ascending id: entities, then wires.
    QList<qint64> _entitiesToDraw;
    QList<qint64> _wiresToDraw;
    int _drawingSlice = 500;
    int _drawTotal = 0;
    int _drawn = 0;
    bool _fillingScene = false;
    // The main view's repaints held while a short drawing goes on, and since when.
    bool _viewHeld = false;
    bool _previewHeld = false;
    QElapsedTimer _drawingSince;
    int _progressPercent = -1;
    QElapsedTimer _sinceCreated;
    QLabel* _progressLabel = nullptr;
};

} // namespace Qsv
