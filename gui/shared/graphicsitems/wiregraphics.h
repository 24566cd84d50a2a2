#pragma once
// The wire item of a topology view and the plug markers of its free ends.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/graphicsitems/graphicsitem.h"
#include "gui/shared/graphicsitems/wiregeometry.h"

#include <QAbstractGraphicsShapeItem>
#include <QElapsedTimer>
#include <QGraphicsEllipseItem>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QPolygonF>

#include <memory>

class QPaintDevice;
class QTimer;

namespace Qsm {
class WireLayout;
} // namespace Qsm

namespace QsmClient {
class WireEntity;
} // namespace QsmClient

namespace Qsv {

class EntityGraphics;
class TopologyScene;
class TopologyView;
class TopologyViewArea;
class WireGraphics;

// The round marker of a free wire end. It never moves itself: it reports the pointer
// (scene point, clamped to the scene, rounded) while the left button drags it and once
// on release, and the wire moves the end.
class CORVANELGUI_EXPORT WirePlugGraphic
    : public QObject
    , public QGraphicsEllipseItem
{
    Q_OBJECT
public:
    WirePlugGraphic(const QColor& color, const QRectF& rect, Qsv::WireGraphics* wire);

    void setColor(const QColor& color);
    QColor color() const { return _color; }
    // Grows (true) or shrinks (false) the circle by 10 on each side; no state of its own.
    void setCloseToEntity(bool close);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void movingRequested(QPoint point, bool mouseReleased);

protected:
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QPoint _requestedPoint(const QPointF& itemPos) const;

    QColor _color;
    Qsv::WireGraphics* _wire;
};

// One wire of the open topology, drawn between its ends (scene coordinates; the item
// stays at the origin, under the entities). Deletes itself when its wire entity goes.
// GUI thread only.
class CORVANELGUI_EXPORT WireGraphics
    : public GraphicsItem
    , public QAbstractGraphicsShapeItem
{
    Q_OBJECT
public:
    using LayoutPtr = std::shared_ptr<Qsm::WireLayout>;

    // Layouts of a dragged marker go out at most this often; the release point always goes.
    static constexpr int dragSendIntervalMs = 100;
    static constexpr int hoverLingerMs = 400;

    // Null for a null wire; otherwise the item, already in `scene`.
    static WireGraphics* create(QsmClient::WireEntity* wire, QPointF from, QPointF to, Qsv::TopologyScene* scene,
                                Qsv::TopologyViewArea* area, QGraphicsItem* parent = nullptr);
    Q_INVOKABLE WireGraphics(QsmClient::WireEntity* wire, QPointF from, QPointF to, Qsv::TopologyScene* scene,
                             Qsv::TopologyViewArea* area, QGraphicsItem* parent = nullptr);
    ~WireGraphics() override;

    void refresh() override {}
    qint64 getEntityID() const override;
    void initGraphics() override;
    QList<Qsv::EntityActionHandler*> customActions(bool) override;
    void displayProperties(QWidget* parent) override;

    QsmClient::WireEntity* wire() const { return _wire; }
    LayoutPtr layout() const;
    QPointF fromPoint() const { return _fromPoint; }
    QPointF toPoint() const { return _toPoint; }
    Qsv::EntityGraphics* from() const { return _from; }
    Qsv::EntityGraphics* to() const { return _to; }
    qint64 fromPlug() const { return _fromPlugId; }
    qint64 toPlug() const { return _toPlugId; }
    int angles() const { return _angles; }
    QString color() const { return _color; }
    QList<QPointF> points() const { return _pointList; }
    WirePlugGraphic* fromPlugGraphic() const { return _fromPlugGraphic; }
    WirePlugGraphic* toPlugGraphic() const { return _toPlugGraphic; }
    bool showsPortNumbers() const { return _showPortNumbers; }

    void setFromEntityGraphics(Qsv::EntityGraphics* graphics, qint64 plug);
    void setToEntityGraphics(Qsv::EntityGraphics* graphics, qint64 plug);
    // Detaches the end on `graphics` (the from end first); the end stays where it was.
    void unplugEntityGraphics(Qsv::EntityGraphics* graphics);
    // Re-chooses the sides of both ends and tells the entities.
    void updatePosition();
    void setOrigin(Qsv::EntityGraphics* entity, QPointF origin);
    QPointF getOtherEndPoint(Qsv::EntityGraphics* entity) const;
    void setColor(const QString& color);
    void setNearToEntity(bool near);
    void setNearFromEntity(bool near);
    bool isNearToEntity() const { return _nearToEntity; }
    bool isNearFromEntity() const { return _nearFromEntity; }
    // Bit 0: the to end is on a diode; bit 1: the from end is.
    int getDiodePresenceOnWire() const;
    static void drawDiodeSymbol(QPainter* painter, QPointF center, double angle);

    // Applies `layout` when it differs from the wire entity's, and asks for it to be stored.
    void updateLayout(const LayoutPtr& layout);
    // Sends the drawn end points when they differ from the stored layout (truncated).
    void checkIsLayoutChanged();

    static void tryToConnect(QPointF from, QPointF to, Qsv::TopologyView* view);

    QRectF boundingRect() const override { return _boundingRect; }
    QPainterPath shape() const override { return _shape; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // A view that drags entities paints the wires that stay put once, into its cached
    // background: paints on `device` then skip the wire and its markers. False, and
    // nothing held, for a wire whose look follows its ends (port numbers shown).
    bool holdIn(const QPaintDevice* device);
    void release() { _heldIn = nullptr; }
    bool isHeldIn(const QPaintDevice* device) const { return _heldIn && device == _heldIn; }
    // False once anything paint() draws from differs from when the wire was held.
    bool looksAsHeld() const;

Q_SIGNALS:
    void layoutChanged(std::shared_ptr<Qsm::WireLayout> layout);
    void plugWireToEntityRequested(qlonglong wireId, int wirePort, qlonglong entityId);
    void unplugWireRequested(qlonglong wireId, int wirePort);
    void addToCatalogRequested(qlonglong wireId);

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private Q_SLOTS:
    void _wireDestroyedSlot();
    void _layoutChangedSlot();
    void _changeTo0Angle() { _changeAngles(0); }
    void _changeTo1Angle() { _changeAngles(1); }
    void _changeTo2Angles() { _changeAngles(2); }
    void _unplugTo();
    void _unplugFrom();
    void _addToCatalog();
    void _fromPlugGraphicRequestedSlot(QPoint point, bool mouseReleased);
    void _toPlugGraphicRequestedSlot(QPoint point, bool mouseReleased);
    void _hoverTimerTimeoutSlot();
    void _sendPendingDragLayout();

private:
    void _setLayout(const LayoutPtr& layout);
    void _draw(const QPointF& from, const QPointF& to);
    void _calculatePath();
    bool _checkDirections(Direction& fromDirection, Direction& toDirection, bool apply);
    void _checkDirections();
    void _changeAngles(int angles);
    void _plugGraphicMoving(const LayoutPtr& layout, QPoint point, bool mouseReleased, int wirePort);
    void _applyDragLayout(const LayoutPtr& layout);
    void _sendLayout(const LayoutPtr& layout);
    QPointF _endCentre(const Qsv::EntityGraphics* graphics, int x, int y) const;
    void _drawPortNumbers(QPainter* painter);
    void _updateChildContainment();

    qint64 _toPlugId = -1;
    qint64 _fromPlugId = -1;
    QsmClient::WireEntity* _wire;
    Qsv::TopologyScene* _scene;
    Qsv::EntityGraphics* _from = nullptr;
    Qsv::EntityGraphics* _to = nullptr;
    QRectF _boundingRect;
    QPainterPath _shape;
    QList<QPointF> _pointList;
    QPolygonF _polyline; // _pointList, as painted
    int _angles = -1;
    QString _color;
    QPointF _fromPoint;
    QPointF _toPoint;
    WireGeometry::Middle _middle;
    Qsv::TopologyViewArea* _viewArea;
    bool _nearToEntity = false;
    bool _nearFromEntity = false;
    bool _showPortNumbers = false;
    WirePlugGraphic* _fromPlugGraphic;
    WirePlugGraphic* _toPlugGraphic;
    QTimer* _hoverTimer;
    // Marker drag: the layout shown locally, the one waiting for its send slot, and when
    // the last one went.
    LayoutPtr _dragLayout;
    LayoutPtr _pendingDragLayout;
    bool _dragSent = false;
    QElapsedTimer _lastDragSend;
    QTimer* _dragSendTimer;
    // What paint() drew from when the wire was held.
    struct Look
    {
        QList<QPointF> points;
        QString color;
        const Qsv::EntityGraphics* from = nullptr;
        const Qsv::EntityGraphics* to = nullptr;
        qint64 fromPlug = -1;
        qint64 toPlug = -1;
        bool nearFrom = false;
        bool nearTo = false;
        bool visible = false;
        QRectF fromMarker; // in the wire's coordinates; null when hidden
        QRectF toMarker;
        QColor fromMarkerColor;
        QColor toMarkerColor;
        bool operator==(const Look& other) const;
    };
    Look _look() const;
    const QPaintDevice* _heldIn = nullptr;
    Look _heldLook;
};

} // namespace Qsv
