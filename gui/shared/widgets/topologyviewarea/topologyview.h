#pragma once
// The zooming view of one topology. It turns mouse input into selection (plain, rubber
// band, Ctrl toggling), drags of the selected entities snapped to 10 scene units, the
// line of a wire being drawn (through its scene), plug requests for a released entity
// and context-menu requests. It never changes the topology itself: moved items announce
// their layouts, drawn lines end in requestWireEntityItem. While entities are dragged, the
// wires that stay put are painted once into the cached background and each frame paints
// the rest (the moving wires above them). GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/zoomingview/zoomingview.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QVector>

class QMimeData;

namespace Qsv {

class EntityGraphics;
class TopologyScene;
class WireGraphics;

class CORVANELGUI_EXPORT TopologyView : public ZoomingView
{
    Q_OBJECT
public:
    enum InsertMode {
        SelectAndMoveMode = 0,
        DrawWireMode = 1,
        DrawWire1AngleMode = 2,
        DrawWire2AnglesMode = 3,
    };
    Q_ENUM(InsertMode)

    explicit TopologyView(QWidget* parent = nullptr);
    TopologyView(QGraphicsScene* scene, QWidget* parent = nullptr);
    ~TopologyView() override;

    void setSceneRect(qreal x, qreal y, qreal width, qreal height, bool center);
    TopologyScene* topologyScene() const;
    void emitRequestWireEntityItem(QPointF from, QPointF to);

    InsertMode insertMode() const { return _insertMode; }
    void setInsertMode(InsertMode mode) { _insertMode = mode; }
    bool isWriteable() const { return _isWriteable; }
    void setIsWriteable(bool writeable) { _isWriteable = writeable; }
    QColor getWireColor() const { return _wireColor; }
    void setWireColor(QColor color) { _wireColor = color; }
    QPixmap getBackgroundPixmap() const { return _backgroundPixmap; }
    void setBackgroundImage(QString path);
    void matchZoomToRect(QRectF targetRect);
    // Wires that stay put during the entity drag in progress, painted once into the
    // cached background instead of in every frame.
    int stillWireCount() const { return _stillWires.size(); }
    // Lets go of the entities a press or a drag holds: every item of the scene goes.
    void forgetItems();

    // Catalog drops: the entry types accepted, in order of preference.
    static QStringList supportedMimeTypes();
    // True when `data` has one of them; `type` gets the first present.
    static bool canHandleMimeData(const QMimeData* data, QString& type);
    static bool canHandleMimeData(const QMimeData* data);
    // Every record under `type` may be placed in a topology (true when there is none).
    bool canDragItem(const QMimeData* data, const QString& type) const;

    static constexpr int SnapStep = 10;
    // Entries dropped together: ring angle (degrees) and radius when no setting is usable.
    static constexpr double DefaultDropAngle = 60.0;
    static constexpr int DefaultDropRadius = 256;
    static constexpr int MinDropRadius = 128;
    static constexpr int MaxDropRadius = 1024;
    // The largest background picture, in pixels, of the file and of the scene alike.
    static constexpr qint64 MaxBackgroundPixels = qint64(10000) * 10000;

Q_SIGNALS:
    void requestEntityCreation(qlonglong entityID, QPoint position);
    void requestWireEntityItem(QPointF from, QPointF to);
    void contextMenuRequested(QPointF screnePos);
    void wirePluggingRequested(qlonglong entityId);
    void disableModeGroupRequested(bool disable);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private Q_SLOTS:
    void _checkDeleted(qlonglong id);

private:
    // Connects _checkDeleted to its topology.
    friend class TopologyViewArea;
    friend class TopologyViewDropTest;

    using EntityOffsets = QMap<qint64, QPair<EntityGraphics*, QPointF>>;

    void _initView();
    // Drop positions: the first entry at `position`, the others on rings around it.
    QHash<qint64, QPoint> _calculatePosition(QList<qint64> identifiers, QPoint position) const;
    // One creation request per distinct id, placed by _calculatePosition.
    void _requestDroppedEntries(const QList<qint64>& identifiers, QPoint dropPoint);
    // `position` moved so that a box of `rect`'s size stays in the scene rectangle.
    QPoint _validateItemPosition(QPoint position, const QRect& rect) const;
    // Left press in select mode on `top`: records the pressed entity and the set a drag
    // moves. False when `top` is no entity item or a wire mode is on.
    bool _pressEntity(QGraphicsItem* top, const QPoint& pos, bool ctrl);
    // One drag step; false when there is nothing to move.
    bool _dragEntities(QMouseEvent* event, bool ctrl);
    void _releaseSelection(const QList<QGraphicsItem*>& selected);
    void _ctrlReleaseEpilogue(const QList<QGraphicsItem*>& selected);
    void _ctrlMoveEpilogue();
    void _ctrlReselect();
    void _reselectCtrlSelection();
    // The drag picture: the wires of no moving entity are held in the cached background
    // from the first drag step to the end of the drag.
    void _holdStillWires(const EntityOffsets& moving);
    void _releaseStillWires();
    // The held wires that reach the viewport's scene rect, taken when that rect moved.
    void _takeStillSight();
    void _dropChangedStillWires();
    void _paintStillWires(QPainter* painter, const QRectF& rect);

    InsertMode _insertMode = SelectAndMoveMode;
    bool _isWriteable = false;
    qint64 _pressedEntityId = 0;
    EntityGraphics* _pressedEntity = nullptr;
    EntityOffsets _movingEntities;
    EntityOffsets _ctrlSelection;
    QPair<qint64, EntityGraphics*> _pendingDeselection{0, nullptr};
    QPointF _grabOffset;
    bool _moveStarted = false;
    bool _ctrlMoved = false;
    QColor _wireColor = Qt::black;
    QPixmap _backgroundPixmap;
    bool _holding = false;
    quint64 _pressSerial = 0;
    bool _paintingViewport = false;
    QVector<QPointer<WireGraphics>> _stillWires; // in stacking order
    // Of them, those that reached the viewport's scene rect `_stillSight` when it was last
    // taken: looked at every frame, the others a slice a frame from `_stillCursor`.
    QVector<QPointer<WireGraphics>> _stillInSight;
    QRectF _stillSight;
    int _stillCursor = 0;
};

} // namespace Qsv
