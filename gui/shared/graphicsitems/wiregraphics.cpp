/*
 * Draws a wire between two entities or free ends and turns marker drags and menu actions into
 * signals. A layout is copied into the item's own points, colour and bend count, then directions
 * are worked out, then the path; that order matters, as each step reads the one before. Changes of
 * geometry leave through layoutChanged and are not written to the entity's stored layout here; the
 * entity's own layoutChanged signal brings the stored one back in. During a marker drag a private
 * layout takes precedence over those echoes, and sending is throttled. Entities hold pointers to
 * their wires, so plugging, unplugging and destruction must tell them.
 */
#include "gui/shared/graphicsitems/wiregraphics.h"

#include "gui/shared/graphicsitems/entityaction.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/typedentitygraphics.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/diode.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entity/wire.h"

#include "common/slice/topology/layout.h"

#include <QApplication>
#include <QDebug>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QStyleOptionGraphicsItem>
#include <QTimer>

namespace Qsv {

namespace {

// These fields decide what counts as a change. A difference in a field not compared here would not
// be sent by updateLayout or at the end of a drag.
bool sameWireLayout(const Qsm::WireLayout& a, const Qsm::WireLayout& b)
{
    return a.entityId == b.entityId && a.labelPolicy == b.labelPolicy && a.color == b.color && a.fromX == b.fromX
        && a.toX == b.toX && a.fromY == b.fromY && a.toY == b.toY && a.angleCount == b.angleCount;
}

std::shared_ptr<Qsm::WireLayout> cloneLayout(const std::shared_ptr<Qsm::WireLayout>& layout)
{
    // Callers edit a clone because layout() hands out the entity's stored object. Editing that in
    // place would make the later comparison with it find no difference, and nothing would be sent.
    // A null layout gives null, which callers must test.
    return layout ? std::static_pointer_cast<Qsm::WireLayout>(layout->ice_clone()) : nullptr;
}

// A shown marker's place in its wire's coordinates; null when hidden.
QRectF markerRect(const WirePlugGraphic* marker)
{
    // A marker's own rectangle is centred on its position: 20 wide at (50,50), it gives (40,40) to
    // (60,60).
    return marker->isVisible() ? marker->mapRectToParent(marker->rect()) : QRectF();
}

} // namespace

// ---- WirePlugGraphic ----

WirePlugGraphic::WirePlugGraphic(const QColor& color, const QRectF& rect, WireGraphics* wire)
    : QObject(wire)
    , QGraphicsEllipseItem(rect, wire)
    , _color(color)
    , _wire(wire)
{
    // Qt ignores a press on an item that is neither selectable nor movable, and the marker would
    // then get no move or release events. It is not made movable, since the wire places it through
    // setPos.
    setFlags(QGraphicsItem::ItemIsSelectable);
    setPen(QPen(_color));
    setBrush(QBrush(_color, Qt::SolidPattern));
}

void WirePlugGraphic::setColor(const QColor& color)
{
    _color = color;
    setPen(QPen(_color));
    setBrush(QBrush(_color, Qt::SolidPattern));
}

void WirePlugGraphic::setCloseToEntity(bool close)
{
    // The change is relative: the marker grows from 20 to 40 across and back. Two calls in a row
    // with true would give 60, so the wire calls this only when its near flag changes.
    const double r = close ? 10 : -10;
    setRect(rect().adjusted(-r, -r, r, r));
}

void WirePlugGraphic::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // A device that already holds the wire's picture holds its markers too.
    if (_wire && _wire->isHeldIn(painter->device()))
        return;
    // Clearing the selected state on a copy keeps Qt from drawing its dashed selection frame
    // around the marker.
    QStyleOptionGraphicsItem copy(*option);
    copy.state &= ~QStyle::State_Selected;
    QGraphicsEllipseItem::paint(painter, &copy, widget);
}

QPoint WirePlugGraphic::_requestedPoint(const QPointF& itemPos) const
{
    // The point is the cursor's place, without the offset from the centre at which the marker was
    // grabbed. It is rounded to whole units.
    return EntityGraphics::validateItemPosition(mapToScene(itemPos), boundingRect(), scene()).toPoint();
}

void WirePlugGraphic::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    // The comparison is exact: with a second button held as well, no move is requested.
    if (event->buttons() == Qt::LeftButton)
        Q_EMIT movingRequested(_requestedPoint(event->pos()), false);
    QGraphicsEllipseItem::mouseMoveEvent(event);
}

void WirePlugGraphic::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    // Sent even when no move came before, as after a plain click. The wire then decides whether
    // anything has changed.
    Q_EMIT movingRequested(_requestedPoint(event->pos()), true);
    event->accept();
}

// ---- WireGraphics ----

WireGraphics* WireGraphics::create(QsmClient::WireEntity* wire, QPointF from, QPointF to, TopologyScene* scene,
                                   TopologyViewArea* area, QGraphicsItem* parent)
{
    // A wire without a layout has no points to draw, so there is no item for it and the caller
    // must expect null.
    if (!wire || !wire->layout())
        return nullptr;
    auto* item = new WireGraphics(wire, from, to, scene, area, parent);
    // Added to the scene after construction, when markers, path and connections are complete.
    item->initGraphics();
    return item;
}

WireGraphics::WireGraphics(QsmClient::WireEntity* wire, QPointF from, QPointF to, TopologyScene* scene,
                           TopologyViewArea* area, QGraphicsItem* parent)
    : GraphicsItem(nullptr)
    , QAbstractGraphicsShapeItem(parent)
    , _wire(wire)
    , _scene(scene)
    , _viewArea(area)
    , _hoverTimer(new QTimer(this))
    , _dragSendTimer(new QTimer(this))
{
    // The item does not outlive its entity: this connection deletes it.
    connect(_wire, &QObject::destroyed, this, &WireGraphics::_wireDestroyedSlot);
    setFlags(QGraphicsItem::ItemIsSelectable);
    _fromPlugGraphic = new WirePlugGraphic(QColor(_color), QRectF(-10, -10, 20, 20), this);
    connect(_fromPlugGraphic, &WirePlugGraphic::movingRequested, this, &WireGraphics::_fromPlugGraphicRequestedSlot);
    _toPlugGraphic = new WirePlugGraphic(QColor(_color), QRectF(-10, -10, 20, 20), this);
    connect(_toPlugGraphic, &WirePlugGraphic::movingRequested, this, &WireGraphics::_toPlugGraphicRequestedSlot);
    setAcceptHoverEvents(true);
    // Needs both markers, which it colours and places, so it comes after their creation.
    _setLayout(layout());
    setPen(QPen(QBrush(QColor(_color), Qt::SolidPattern), 5.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Below items at the default height of 0, so an entity there covers the part of the wire that
    // runs inside it.
    setZValue(-1.0);
    Direction fromDirection, toDirection;
    // Called for _middle, which the path needs for a two-bend route. No entity is attached yet, so
    // there is none to tell.
    _checkDirections(fromDirection, toDirection, false);
    update();
    _draw(from, to);
    connect(_wire, &QsmClient::GenericEntity::layoutChanged, this, &WireGraphics::_layoutChangedSlot);
    // One timeout after the pointer left is enough: repeating would repaint forever.
    _hoverTimer->setInterval(hoverLingerMs);
    _hoverTimer->setSingleShot(true);
    connect(_hoverTimer, &QTimer::timeout, this, &WireGraphics::_hoverTimerTimeoutSlot);
    _dragSendTimer->setSingleShot(true);
    // A coarse timer may be off by some percent, which would make the drag updates uneven.
    _dragSendTimer->setTimerType(Qt::PreciseTimer);
    connect(_dragSendTimer, &QTimer::timeout, this, &WireGraphics::_sendPendingDragLayout);
}

WireGraphics::~WireGraphics()
{
    // The entities must drop their pointers while this is still a whole WireGraphics.
    if (_from)
        _from->removeWire(this);
    if (_to)
        _to->removeWire(this);
}

// Needs a living entity: _wire is not tested here or in layout().
qint64 WireGraphics::getEntityID() const { return _wire->getId(); }

void WireGraphics::initGraphics()
{
    if (_scene)
        _scene->addItem(this);
}

WireGraphics::LayoutPtr WireGraphics::layout() const { return _wire->layout(); }

void WireGraphics::_wireDestroyedSlot()
{
    // destroyed is emitted from the QObject destructor, when the WireEntity part is already gone.
    // The pointer is cleared before the destructor runs, and from here on neither layout() nor
    // getEntityID() may be called.
    _wire = nullptr;
    delete this;
}

// ---- geometry ----

void WireGraphics::_setLayout(const LayoutPtr& layout)
{
    // A null layout leaves the item as it was. The path is not rebuilt here; callers do that
    // afterwards. A plugged end first takes the layout's point too, and setOrigin can then move
    // it.
    if (!layout)
        return;
    _angles = layout->angleCount;
    _color = layout->color;
    _fromPoint = QPointF(layout->fromX, layout->fromY);
    _toPoint = QPointF(layout->toX, layout->toY);
    _fromPlugGraphic->setColor(QColor(_color));
    _fromPlugGraphic->setPos(_fromPoint);
    _toPlugGraphic->setColor(QColor(_color));
    _toPlugGraphic->setPos(_toPoint);
}

void WireGraphics::setColor(const QString& color)
{
    // Changes this item alone. The layout keeps its colour, which the next _setLayout brings back.
    _color = color;
    _toPlugGraphic->setColor(QColor(_color));
    _fromPlugGraphic->setColor(QColor(_color));
}

void WireGraphics::_draw(const QPointF& from, const QPointF& to)
{
    // isNull means that both coordinates are 0, so a point at exactly (0,0) is refused while (0,5)
    // is accepted. The points taken from the layout then stay in place.
    if (from.isNull() || to.isNull()) {
        qCritical().noquote() << tr("Can not draw a wire without two points");
        return;
    }
    _fromPoint = from;
    _toPoint = to;
    _calculatePath();
}

void WireGraphics::_calculatePath()
{
    const QList<QPointF> points = WireGeometry::route(_fromPoint, _toPoint, _angles, _middle);
    // Building the hit shape strokes a path, so it is skipped when the route is the same.
    if (points == _pointList)
        return;
    _pointList = points;
    _polyline = QPolygonF(_pointList.toVector());
    _shape = WireGeometry::hitShape(_pointList);
    const QRectF rect = _shape.boundingRect();
    if (rect != _boundingRect) {
        // Qt requires this call before the bounding rectangle changes; otherwise the scene would
        // look for the item in its old place and leave traces of it.
        prepareGeometryChange();
        _boundingRect = rect;
    }
}

QPointF WireGraphics::_endCentre(const EntityGraphics* graphics, int x, int y) const
{
    // A plugged end is measured from the centre of its entity, not from where it attaches.
    // Spreading wires along a side therefore cannot change which side they belong to.
    if (graphics)
        return mapFromItem(graphics, graphics->boundingRect().center());
    return QPointF(x, y);
}

bool WireGraphics::_checkDirections(Direction& fromDirection, Direction& toDirection, bool apply)
{
    const LayoutPtr current = layout();
    const QPointF from = _endCentre(_from, current ? current->fromX : 0, current ? current->fromY : 0);
    const QPointF to = _endCentre(_to, current ? current->toX : 0, current ? current->toY : 0);
    // Updated even when nothing is applied, so the path must be calculated again afterwards for
    // the drawing to follow.
    _middle = WireGeometry::middleOf(from, to);
    fromDirection = WireGeometry::side(from.x(), from.y(), to.x(), to.y(), _middle.horizontalWire, true, _angles);
    toDirection = WireGeometry::side(from.x(), from.y(), to.x(), to.y(), _middle.horizontalWire, false, _angles);
    if (!apply)
        return true;
    // Each call stands before `&& result`, so the second entity is told its direction even if the
    // first one returned false.
    bool result = true;
    if (_from)
        result = _from->setWireDirection(this, fromDirection) && result;
    if (_to)
        result = _to->setWireDirection(this, toDirection) && result;
    return result;
}

void WireGraphics::_checkDirections()
{
    Direction fromDirection, toDirection;
    _checkDirections(fromDirection, toDirection, true);
}

void WireGraphics::updatePosition() { _checkDirections(); }

void WireGraphics::setOrigin(EntityGraphics* entity, QPointF origin)
{
    // An unchanged point costs nothing. The layout is not touched here; checkIsLayoutChanged finds
    // the difference later.
    if (entity == _from && origin != _fromPoint) {
        _fromPoint = origin;
        _calculatePath();
    } else if (entity == _to && origin != _toPoint) {
        _toPoint = origin;
        _calculatePath();
    }
}

QPointF WireGraphics::getOtherEndPoint(EntityGraphics* entity) const
{
    // An entity that is not the from end is taken to be the to end. The result is the other
    // entity's centre in the wire's coordinates, or the free point if nothing is plugged there.
    if (entity == _from)
        return _to ? mapFromItem(_to, _to->boundingRect().center()) : _toPoint;
    return _from ? mapFromItem(_from, _from->boundingRect().center()) : _fromPoint;
}

// ---- ends ----

void WireGraphics::setFromEntityGraphics(EntityGraphics* graphics, qint64 plug)
{
    // The marker is hidden first, because the containment flag is worked out from its visibility.
    _fromPlugGraphic->hide();
    _updateChildContainment();
    _from = graphics;
    _fromPlugId = plug;
    Direction fromDirection, toDirection;
    // _from is already set, so the side is computed from the new entity's centre. Nothing is
    // applied yet: the entity learns of the wire and its side together from addWire. `graphics`
    // must not be null.
    _checkDirections(fromDirection, toDirection, false);
    graphics->addWire(this, fromDirection);
}

// Same steps as for the from end, with the to marker, port and side.
void WireGraphics::setToEntityGraphics(EntityGraphics* graphics, qint64 plug)
{
    _toPlugGraphic->hide();
    _updateChildContainment();
    _to = graphics;
    _toPlugId = plug;
    Direction fromDirection, toDirection;
    _checkDirections(fromDirection, toDirection, false);
    graphics->addWire(this, toDirection);
}

void WireGraphics::unplugEntityGraphics(EntityGraphics* graphics)
{
    // When the whole scene goes, the wire goes too: a marker shown and the flag changed
    // put the wire back into the scene's index, which each later removal then searched.
    const auto* owner = qobject_cast<const TopologyScene*>(scene());
    const bool going = owner && owner->isDeletingAllItems();
    // One call frees one end, and an entity at neither end is ignored. The entity forgets the wire
    // before the pointer is cleared, and port -1 stands for no port.
    if (graphics && graphics == _from) {
        _from->removeWire(this);
        _from = nullptr;
        _fromPlugId = -1;
        if (!going) {
            _fromPlugGraphic->show();
            _updateChildContainment();
        }
    } else if (graphics && graphics == _to) {
        _to->removeWire(this);
        _to = nullptr;
        _toPlugId = -1;
        if (!going) {
            _toPlugGraphic->show();
            _updateChildContainment();
        }
    }
}

// isVisibleTo looks at the marker apart from the wire's own visibility. With isVisible, a hidden
// wire would seem to have no shown markers, and the flag would be wrong once the wire is shown
// again.
void WireGraphics::_updateChildContainment()
{
    // With both ends plugged no marker shows: the view then passes by the children of the
    // many wires outside what it repaints or hit-tests. A shown marker reaches past the
    // wire's shape.
    setFlag(ItemContainsChildrenInShape, !_fromPlugGraphic->isVisibleTo(this) && !_toPlugGraphic->isVisibleTo(this));
}

void WireGraphics::setNearToEntity(bool near)
{
    // This test keeps the marker's relative resizing in step with the flag.
    if (near == _nearToEntity)
        return;
    _nearToEntity = near;
    _toPlugGraphic->setCloseToEntity(near);
    update();
}

void WireGraphics::setNearFromEntity(bool near)
{
    if (near == _nearFromEntity)
        return;
    _nearFromEntity = near;
    _fromPlugGraphic->setCloseToEntity(near);
    update();
}

int WireGraphics::getDiodePresenceOnWire() const
{
    const auto isDiode = [](const EntityGraphics* end) {
        return end && qobject_cast<QsmClient::DiodeEntity*>(end->entity());
    };
    // A bit for each end: 1 for the to end, 2 for the from end, so 3 means a diode at both.
    return (isDiode(_to) ? 1 : 0) | (isDiode(_from) ? 2 : 0);
}

void WireGraphics::drawDiodeSymbol(QPainter* painter, QPointF center, double angle)
{
    QPainterPath path;
    path.addPolygon(WireGeometry::diodeTriangle(center, angle));
    // The fill is the brush of the painter's current pen, so paint must have set the wire's pen
    // before. This is why drawSolidStroke has to leave that pen on the painter.
    painter->fillPath(path, painter->pen().brush());
}

// ---- layout exchange ----

void WireGraphics::updateLayout(const LayoutPtr& layout)
{
    // A layout with entity id 0 belongs to no wire and is dropped.
    if (!layout || layout->entityId == 0)
        return;
    const LayoutPtr current = this->layout();
    if (current && sameWireLayout(*layout, *current))
        return;
    // The item shows the new layout at once rather than waiting for the stored one to come back.
    _setLayout(layout);
    Q_EMIT layoutChanged(layout);
    _checkDirections();
    _calculatePath();
    update();
}

void WireGraphics::checkIsLayoutChanged()
{
    const LayoutPtr current = layout();
    if (!current)
        return;
    // An early way out for points that match exactly. A point at 10.5 against a stored 10 gets
    // past it, is cut to 10 in the copy, and updateLayout then finds no change, so fractions alone
    // send nothing.
    if (QPointF(current->fromX, current->fromY) == _fromPoint && QPointF(current->toX, current->toY) == _toPoint)
        return;
    LayoutPtr copy = cloneLayout(current);
    copy->fromX = int(_fromPoint.x());
    copy->fromY = int(_fromPoint.y());
    copy->toX = int(_toPoint.x());
    copy->toY = int(_toPoint.y());
    updateLayout(copy);
}

void WireGraphics::_layoutChangedSlot()
{
    // While a marker is dragged, the echoes of earlier drag points must not pull it back.
    if (_dragLayout)
        return;
    // Points and bend count come first, then the sides and the middle that depend on them, then
    // the path.
    _setLayout(layout());
    _checkDirections();
    _calculatePath();
    update();
}

void WireGraphics::_changeAngles(int angles)
{
    LayoutPtr copy = cloneLayout(layout());
    // No layout, or the present bend count again: nothing to send.
    if (!copy || copy->angleCount == angles)
        return;
    copy->angleCount = angles;
    updateLayout(copy);
}

void WireGraphics::_fromPlugGraphicRequestedSlot(QPoint point, bool mouseReleased)
{
    // During a drag the next point builds on the drag's own layout, so echoes that change the
    // stored one meanwhile do not mix into it.
    LayoutPtr copy = cloneLayout(_dragLayout ? _dragLayout : layout());
    if (!copy)
        return;
    copy->fromX = point.x();
    copy->fromY = point.y();
    _plugGraphicMoving(copy, point, mouseReleased, 0);
}

void WireGraphics::_toPlugGraphicRequestedSlot(QPoint point, bool mouseReleased)
{
    LayoutPtr copy = cloneLayout(_dragLayout ? _dragLayout : layout());
    if (!copy)
        return;
    copy->toX = point.x();
    copy->toY = point.y();
    // Port 1 is the to end, port 0 the from end, as in the plug and unplug requests.
    _plugGraphicMoving(copy, point, mouseReleased, 1);
}

void WireGraphics::_applyDragLayout(const LayoutPtr& layout)
{
    // Set first, since a non-null _dragLayout is what makes _layoutChangedSlot ignore echoes.
    // Directions are not worked out here; the release does that.
    _dragLayout = layout;
    _setLayout(layout);
    _calculatePath();
    update();
}

void WireGraphics::_sendLayout(const LayoutPtr& layout)
{
    // Clock and flag are set before the signal, so code run by its receivers already sees this
    // send. The flag tells the release that an intermediate point went out.
    _lastDragSend.start();
    _dragSent = true;
    Q_EMIT layoutChanged(layout);
}

void WireGraphics::_sendPendingDragLayout()
{
    // Waits for the rest if a send took place since the timer was started: with an interval of 50
    // and 20 elapsed, it starts again for 30.
    if (_lastDragSend.isValid() && _lastDragSend.elapsed() < dragSendIntervalMs) {
        _dragSendTimer->start(int(dragSendIntervalMs - _lastDragSend.elapsed()));
        return;
    }
    // Moving the pointer out empties it, so the same point is not sent twice.
    if (LayoutPtr pending = std::move(_pendingDragLayout))
        _sendLayout(pending);
}

void WireGraphics::_plugGraphicMoving(const LayoutPtr& layout, QPoint point, bool mouseReleased, int wirePort)
{
    // Markers can be dragged in the select-and-move mode alone; in other modes both moves and the
    // release are ignored.
    if (!_viewArea || _viewArea->insertMode() != TopologyView::SelectAndMoveMode)
        return;
    const LayoutPtr stored = this->layout();
    if (!mouseReleased) {
        // Every move shows at once; the master hears of it at most every interval.
        _applyDragLayout(layout);
        const bool changed = !stored || !sameWireLayout(*layout, *stored);
        // Once a point was sent, moving back to the stored place has to be sent as well, or
        // receivers would keep the earlier point.
        if (changed || _dragSent) {
            // Say the interval is 50 and the last send was at 0. A move at 20 becomes pending and
            // starts the timer for 30, a move at 35 replaces it, and the timeout at 50 sends the
            // latter. After a longer pause the move goes out directly and an older pending one is
            // dropped.
            if (!_lastDragSend.isValid() || _lastDragSend.elapsed() >= dragSendIntervalMs) {
                _dragSendTimer->stop();
                _pendingDragLayout.reset();
                _sendLayout(layout);
            } else {
                _pendingDragLayout = layout;
                if (!_dragSendTimer->isActive())
                    _dragSendTimer->start(int(dragSendIntervalMs - _lastDragSend.elapsed()));
            }
        }
        for (EntityGraphics* item : _viewArea->entityGraphics()) {
            // The wire's own ends are no targets for the plug, so they are not highlighted.
            if (!item || item == _from || item == _to)
                continue;
            const QRectF rect = item->boundingRect().translated(item->pos());
            if (rect.contains(point))
                item->setIsHighlighted(item->hasAvailablePlug() ? EntityGraphics::PlugAvailable
                                                                : EntityGraphics::NoPlugAvailable);
            else
                item->setIsHighlighted(EntityGraphics::NoHighlight);
            item->update();
        }
        return;
    }

    // The release point always goes out, also when an earlier point is still in flight.
    _dragSendTimer->stop();
    // The whole drag state is cleared before anything below runs. With _dragLayout still set,
    // _layoutChangedSlot would return without doing anything.
    _pendingDragLayout.reset();
    // Kept aside because the flag is reset two lines on and the decision below needs it.
    const bool sentDuringDrag = _dragSent;
    _dragLayout.reset();
    _dragSent = false;
    _lastDragSend.invalidate();
    // A release on the stored place with nothing sent, such as a press and release without effect,
    // just reloads the stored layout. If a point did go out, the release is sent even when it
    // equals the stored layout, to undo that point.
    if (stored && sameWireLayout(*layout, *stored) && !sentDuringDrag) {
        _layoutChangedSlot();
    } else {
        _setLayout(layout);
        Q_EMIT layoutChanged(layout);
        _checkDirections();
        _calculatePath();
        update();
    }

    // The drag is over, so entities under the release point lose their highlight, whether or not
    // one of them takes the wire.
    const QList<EntityGraphics*> under = _viewArea->getEntitiesGraphicsByPosition(QPointF(point));
    for (EntityGraphics* item : under) {
        item->setIsHighlighted(EntityGraphics::NoHighlight);
        item->update();
    }
    if (under.isEmpty())
        return;
    EntityGraphics* target = under.first();
    // Only the first entity under the point is considered. This asks for the plugging and changes
    // no end itself; that happens when setFromEntityGraphics or setToEntityGraphics is called.
    if (target->entity() && target->hasAvailablePlug() && target != _from && target != _to)
        Q_EMIT plugWireToEntityRequested(getEntityID(), wirePort, target->getEntityID());
}

// ---- actions ----

QList<EntityActionHandler*> WireGraphics::customActions(bool)
{
    // The class name makes the ids equal for all wires, so the bend and catalog actions of several
    // selected wires can be merged.
    const QString prefix = QString::fromLatin1(WireGraphics::staticMetaObject.className());
    const LayoutPtr current = layout();
    // Without a layout the count is -1, which disables none of the three bend actions.
    const int count = current ? current->angleCount : -1;
    QList<EntityActionHandler*> result;
    const auto add = [&](const QString& id, const QIcon& icon, const QString& text, void (WireGraphics::*slot)(),
                         bool disabled) {
        auto* handler = new EntityActionHandler(prefix + id, icon, text, text, QKeySequence(), this);
        // The bend count the wire already has is shown but cannot be chosen.
        handler->setAlwaysDisable(disabled);
        connect(handler, &EntityActionHandler::actionTriggered, this, slot);
        result.append(handler);
    };
    add(QStringLiteral("0"), Resources::getIcon(ICON_WIRE), tr("Change to 0 angle"), &WireGraphics::_changeTo0Angle,
        count == 0);
    add(QStringLiteral("1"), Resources::getIcon(ICON_WIRE_1_ANGLE), tr("Change to 1 angle"),
        &WireGraphics::_changeTo1Angle, count == 1);
    add(QStringLiteral("2"), Resources::getIcon(ICON_WIRE_2_ANGLES), tr("Change to 2 angles"),
        &WireGraphics::_changeTo2Angles, count == 2);
    // The unplug actions carry the wire's id because each names its own entity and must not merge:
    // wire 12 gives ids ending in "/412" and "/312".
    const QString wireId = QString::number(getEntityID());
    if (_from && _from->entity())
        add(QStringLiteral("/4") + wireId, QIcon(), tr("Unplug from %1").arg(_from->entity()->getShortName()),
            &WireGraphics::_unplugFrom, false);
    if (_to && _to->entity())
        add(QStringLiteral("/3") + wireId, QIcon(), tr("Unplug from %1").arg(_to->entity()->getShortName()),
            &WireGraphics::_unplugTo, false);
    add(QStringLiteral("5"), QIcon(), tr("Add to catalog"), &WireGraphics::_addToCatalog, false);
    return result;
}

// A request only: the end stays plugged until unplugEntityGraphics is called.
void WireGraphics::_unplugFrom() { Q_EMIT unplugWireRequested(getEntityID(), 0); }

void WireGraphics::_unplugTo() { Q_EMIT unplugWireRequested(getEntityID(), 1); }

void WireGraphics::_addToCatalog() { Q_EMIT addToCatalogRequested(getEntityID()); }

void WireGraphics::tryToConnect(QPointF from, QPointF to, TopologyView* view)
{
    if (view)
        view->emitRequestWireEntityItem(from, to);
}

// ---- hover and events ----

void WireGraphics::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    QAbstractGraphicsShapeItem::hoverEnterEvent(event);
    // Coming back before the linger time is over keeps the port numbers on screen.
    _hoverTimer->stop();
    // Read on each entry, so a changed setting takes effect at the next hover. The default is off.
    QSettings settings;
    settings.setIniCodec("UTF-8");
    _showPortNumbers = settings.value(QStringLiteral("Wires/wirePortNumbersOnHover"), false).toBool();
}

void WireGraphics::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    QAbstractGraphicsShapeItem::hoverLeaveEvent(event);
    _hoverTimer->start();
}

void WireGraphics::_hoverTimerTimeoutSlot()
{
    _showPortNumbers = false;
    // A null rectangle means the whole item.
    update(QRectF());
}

void WireGraphics::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    QAbstractGraphicsShapeItem::mouseDoubleClickEvent(event);
    if (!scene() || scene()->views().isEmpty())
        return;
    // Opened once the event is handled: the dialog runs its own loop, during which the
    // wire (and this item) may go.
    QPointer<QWidget> view(scene()->views().first());
    // With this item as context, the queued call is dropped if the item is deleted first. The
    // guarded view pointer turns null if the view goes, and the dialog then has no parent.
    QMetaObject::invokeMethod(
        this, [this, view] { displayProperties(view); }, Qt::QueuedConnection);
}

void WireGraphics::displayProperties(QWidget* parent)
{
    // The callback reads _wire when an edit is applied, not when the dialog is opened.
    _showEntryProperties(_wire, this, parent, false, [this](QsmClient::EntityEntry* edited) {
        if (_wire)
            _wire->updateEntry(edited);
    });
}

// ---- painting ----

WireGraphics::Look WireGraphics::_look() const
{
    // A snapshot of what paint and the markers draw from, apart from selection and port numbers,
    // which are tested separately. Anything new that affects the drawing needs a field here and in
    // the comparison, or a held picture would go stale unnoticed.
    Look look;
    look.points = _pointList;
    look.color = _color;
    look.from = _from;
    look.to = _to;
    look.fromPlug = _fromPlugId;
    look.toPlug = _toPlugId;
    look.nearFrom = _nearFromEntity;
    look.nearTo = _nearToEntity;
    look.visible = isVisible();
    look.fromMarker = markerRect(_fromPlugGraphic);
    look.toMarker = markerRect(_toPlugGraphic);
    look.fromMarkerColor = _fromPlugGraphic->color();
    look.toMarkerColor = _toPlugGraphic->color();
    return look;
}

bool WireGraphics::holdIn(const QPaintDevice* device)
{
    // Port numbers sit against the ends' current bounds, which the look does not cover.
    if (!device || isSelected() || _showPortNumbers) {
        // A wire that cannot be held also gives up an earlier hold, so it paints itself again.
        _heldIn = nullptr;
        return false;
    }
    _heldIn = device;
    // Taken together with the device, so looksAsHeld compares against what the wire looked like at
    // that moment.
    _heldLook = _look();
    return true;
}

bool WireGraphics::Look::operator==(const Look& other) const
{
    return points == other.points && color == other.color && from == other.from && to == other.to
        && fromPlug == other.fromPlug && toPlug == other.toPlug && nearFrom == other.nearFrom && nearTo == other.nearTo
        && visible == other.visible && fromMarker == other.fromMarker && toMarker == other.toMarker
        && fromMarkerColor == other.fromMarkerColor && toMarkerColor == other.toMarkerColor;
}

// False as soon as the held picture no longer matches; selection or port numbers are enough for
// that.
bool WireGraphics::looksAsHeld() const
{
    // The point list and colour name are shared, not copied, by the look.
    return !isSelected() && !_showPortNumbers && _look() == _heldLook;
}

void WireGraphics::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    // The picture held in this device already shows the wire. Painting to another device goes on
    // as usual.
    if (isHeldIn(painter->device()))
        return;
    painter->save();
    // Near an entity the wire is 10 wide at any zoom. Otherwise the level is cut to a whole
    // number: 0.8 becomes 0 and gives width 0, which Qt draws one pixel wide, while 1.9 becomes 1
    // and keeps 5.
    const double lod = option ? QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform()) : 1;
    double width = 5.0;
    if (_nearToEntity || _nearFromEntity)
        width = 10.0;
    else if (int(lod) * 5.0 < 1.0) // below natural size: a one-pixel line
        width = 0;
    // The code below reads the first two and last two points. The early return has to restore the
    // painter saved above.
    if (_pointList.size() < 2) {
        painter->restore();
        return;
    }
    QPen pen(QBrush(QColor(_color), Qt::SolidPattern), width, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    const bool freeEnd = _fromPlugGraphic->isVisible() || _toPlugGraphic->isVisible();
    // Selection wins over the free-end pattern, though the lighter brush below applies to both.
    // The pattern counts in pen widths: at width 5, dashes of 5 with gaps of 20. Either one makes
    // the style non-solid and so leads to the drawing by segments.
    if (isSelected())
        pen.setStyle(Qt::DashLine);
    else if (freeEnd)
        pen.setDashPattern({1, 4});
    if (freeEnd) {
        QBrush brush = pen.brush();
        brush.setStyle(Qt::Dense4Pattern);
        pen.setBrush(brush);
    }
    if (pen.style() == Qt::SolidLine) {
        // One stroke for the whole route: round joins draw the corners that round caps on
        // each segment did.
        pen.setJoinStyle(Qt::RoundJoin);
        WireGeometry::drawSolidStroke(painter, _polyline, pen);
    } else {
        // Dashes restart on each segment.
        painter->setPen(pen);
        for (int i = 1; i < _pointList.size(); ++i)
            painter->drawLine(QLineF(_pointList.at(i - 1), _pointList.at(i)));
    }

    if (const int diodes = getDiodePresenceOnWire()) {
        const QLineF first(_pointList.at(0), _pointList.at(1));
        const QLineF last(_pointList.at(_pointList.size() - 2), _pointList.last());
        // Two diodes on a straight wire share its one segment and would cover each other in the
        // middle, so they move to 0.3 and 0.7. On bent wires each sits at the middle of its own
        // end segment.
        const double t = (diodes == 3 && first == last) ? 0.2 : 0;
        if (diodes & 2) {
            // The first segment points away from the from entity, so adding 180 turns the mark
            // towards it. Port 0 thus points into the diode and port 1 out of it; another port
            // gives angle 0.
            const double angle = _fromPlugId == 0 ? first.angle() + 180 : _fromPlugId == 1 ? first.angle() : 0;
            drawDiodeSymbol(painter, first.pointAt(0.5 - t), angle);
        }
        if (diodes & 1) {
            // The last segment already points at the to entity, so here port 1 gets the 180 and
            // the same meaning results.
            const double angle = _toPlugId == 0 ? last.angle() : _toPlugId == 1 ? last.angle() + 180 : 0;
            drawDiodeSymbol(painter, last.pointAt(0.5 + t), angle);
        }
    }
    if (_showPortNumbers || isSelected())
        _drawPortNumbers(painter);
    painter->restore();
}

void WireGraphics::_drawPortNumbers(QPainter* painter)
{
    QFont font;
    font.setPointSize(QApplication::font().pointSize());
    font.setWeight(75);
    painter->setFont(font);
    const QColor color(_color);
    // Dark wire colours get white digits, light ones black, as the label's background is the
    // wire's colour.
    const QColor textColor = _brightness(color) <= 129 ? Qt::white : Qt::black;
    // A free end has no port, so it gets no label.
    const QList<QPair<EntityGraphics*, qint64>> ends = [&] {
        QList<QPair<EntityGraphics*, qint64>> list;
        if (_from)
            list.append({_from, _fromPlugId});
        if (_to)
            list.append({_to, _toPlugId});
        return list;
    }();
    for (const auto& [entity, plug] : ends) {
        QString text = QString::number(plug);
        // The mirroring port of a switch is marked: port 3 reads "3[M]".
        if (const auto* sw = dynamic_cast<const SwitchEntityGraphics*>(entity); sw && sw->isMirroringPort(plug))
            text += QStringLiteral("[M]");
        const QRect tight = painter->fontMetrics().tightBoundingRect(text);
        const int w = tight.width(), h = tight.height();
        // At least a square, wider for long text: text 6 by 8 gives a box of 16 by 16, text 20 by
        // 8 one of 28 by 16.
        const double boxW = qMax(w + h, 2 * h), boxH = 2 * h;
        // In the coordinates of the entity's parent. They match the wire's points as long as the
        // wire itself stays at position (0,0).
        const QRectF rect = entity->boundingRect().translated(entity->pos());
        const double W = rect.width(), H = rect.height();

        // The segment that leaves the entity, walked from the end inside it.
        const bool forward = rect.contains(_pointList.first());
        const int n = _pointList.size();
        // Starts at the first point if it lies in the entity, else at the last. The walk goes on
        // while the points are inside, so `segment` ends as the one that crosses the border. With
        // n points there are n - 1 segments, and the step limit keeps the index in range.
        int index = forward ? 0 : n - 1;
        int steps = 0;
        QLineF segment;
        bool found = false;
        while (rect.contains(_pointList.at(index)) && steps < n - 1) {
            const int next = forward ? index + 1 : index - 1;
            segment = QLineF(_pointList.at(index), _pointList.at(next));
            index = next;
            ++steps;
            found = true;
        }
        const double dx = segment.dx(), dy = segment.dy();
        // An end outside its entity or a zero-length segment gives no place for the label.
        if (!found || (dx == 0 && dy == 0))
            continue;
        // The fraction of the segment at which the label's box touches the entity from outside,
        // taking the segment to start near the centre. For a width of 60, a box of 16 and dx = 200
        // it is 38 / 200 = 0.19: the box covers 30 to 46, and the entity ends at 30. A slanted
        // segment uses the edge it clears first, and one too short to leave the box gets the label
        // at its far end.
        double f;
        if (dx == 0)
            f = (boxH + H) / 2 / std::abs(dy);
        else if (dy == 0)
            f = (boxW + W) / 2 / std::abs(dx);
        else if (std::abs(dx) > W / 2 || std::abs(dy) > H / 2)
            f = qMin((boxW + W) / 2 / std::abs(dx), (boxH + H) / 2 / std::abs(dy));
        else
            f = 1.0;
        const QPointF c = segment.pointAt(f);
        painter->fillRect(QRectF(int(c.x() - boxW / 2), int(c.y() - boxH / 2), boxW, boxH), color);
        painter->setPen(textColor);
        // drawText places the baseline at this point, so half the text height is added to centre
        // the digits.
        painter->drawText(QPointF(c.x() - w / 2.0, c.y() + h / 2.0), text);
    }
}

} // namespace Qsv
