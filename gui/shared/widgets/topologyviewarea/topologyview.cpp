#include "gui/shared/widgets/topologyviewarea/topologyview.h"

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"

#include <QCoreApplication>
#include <QGraphicsItem>
#include <QImageReader>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>
#include <QtDebug>
#include <QtMath>

#include <algorithm>

namespace Qsv {

namespace {

// How far, in scene units, a wire draws beyond its bounding rect: diode marks (20), grown
// markers (20) and round pen ends.
constexpr qreal StillWireMargin = 32;

// Holds the still wires for the drag a press may start, unless another press came since.
class PrepareDragEvent : public QEvent
{
public:
    explicit PrepareDragEvent(quint64 press)
        : QEvent(kind())
        , press(press)
    {}
    static QEvent::Type kind()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    const quint64 press;
};

} // namespace

TopologyView::TopologyView(QWidget* parent)
    : ZoomingView(parent)
{
    _initView();
}

TopologyView::TopologyView(QGraphicsScene* scene, QWidget* parent)
    : ZoomingView(scene, parent)
{
    _initView();
}

TopologyView::~TopologyView() { _releaseStillWires(); }

void TopologyView::_initView()
{
    ZoomingView::_initView();
    setAcceptDrops(true);
    setScene(new TopologyScene(0, 0, 500, 500, this));
    setCenter(sceneRect().center());
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setDragMode(QGraphicsView::RubberBandDrag);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setCacheMode(QGraphicsView::CacheBackground);
    setOptimizationFlag(QGraphicsView::DontSavePainterState, true);
    setFrameStyle(0);
    setAttribute(Qt::WA_TranslucentBackground, false);
    // drawBackground paints every pixel white first: filling the viewport with its palette
    // before each paint was a second full-viewport fill per frame.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    showOutline(true);
}

TopologyScene* TopologyView::topologyScene() const { return qobject_cast<TopologyScene*>(scene()); }

void TopologyView::setSceneRect(qreal x, qreal y, qreal width, qreal height, bool center)
{
    if (scene())
        scene()->setSceneRect(x, y, width, height);
    if (center)
        setCenter(QRectF(x, y, width, height).center());
}

void TopologyView::emitRequestWireEntityItem(QPointF from, QPointF to) { Q_EMIT requestWireEntityItem(from, to); }

void TopologyView::setBackgroundImage(QString path)
{
    _backgroundPixmap = QPixmap();
    if (!path.isEmpty()) {
        QImageReader reader(path);
        reader.setAutoDetectImageFormat(true);
        // Another user uploads the picture and sets the scene size: check both before
        // allocating, since Qt 5 decodes whatever size a file claims.
        const QSize fileSize = reader.size();
        const QRectF sr = sceneRect();
        const qint64 scenePixels = qint64(sr.width()) * qint64(sr.height());
        if (fileSize.isValid() && qint64(fileSize.width()) * fileSize.height() > MaxBackgroundPixels) {
            qWarning().noquote() << tr("Background picture %1 is too large (%2 x %3); it is not shown")
                                        .arg(path)
                                        .arg(fileSize.width())
                                        .arg(fileSize.height());
        } else if (scenePixels > MaxBackgroundPixels) {
            qWarning().noquote() << tr("The topology is too large (%1 x %2) for a background picture")
                                        .arg(int(sr.width()))
                                        .arg(int(sr.height()));
        } else {
            const QImage image = reader.read();
            if (!image.isNull())
                _backgroundPixmap = QPixmap::fromImage(
                    image.scaled(int(sr.width()), int(sr.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
    }
    resetCachedContent();
    viewport()->update();
}

void TopologyView::matchZoomToRect(QRectF targetRect)
{
    for (;;) {
        const QRectF visible = mapToScene(frameRect()).boundingRect();
        if (visible.contains(targetRect))
            return;
        const int before = currentZoomFactor();
        zoomOut(QPointF(0, 0));
        if (currentZoomFactor() == before) {
            centerOn(targetRect.center());
            return;
        }
    }
}

void TopologyView::_checkDeleted(qlonglong id)
{
    if (id == _pressedEntityId) {
        _pressedEntity = nullptr;
        _pressedEntityId = 0;
        _movingEntities.clear();
    }
    _movingEntities.remove(id);
    _ctrlSelection.remove(id);
    if (_pendingDeselection.first == id)
        _pendingDeselection = {0, nullptr};
}

void TopologyView::forgetItems()
{
    _releaseStillWires();
    _stillInSight.clear();
    _stillSight = QRectF();
    _movingEntities.clear();
    _ctrlSelection.clear();
    _pendingDeselection = {0, nullptr};
    _pressedEntity = nullptr;
    _pressedEntityId = 0;
    _moveStarted = false;
}

void TopologyView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = roundedPos(event->localPos());
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->button() == Qt::LeftButton)
        Q_EMIT disableModeGroupRequested(true);
    _releaseStillWires();
    _movingEntities.clear();
    _pressedEntity = nullptr;
    _pressedEntityId = 0;
    _moveStarted = false;

    QGraphicsItem* item = itemAt(pos);
    QGraphicsItem* top = item ? item->topLevelItem() : nullptr;
    if (event->button() == Qt::RightButton) {
        if (top) {
            if (!top->isSelected()) {
                scene()->clearSelection();
                top->setSelected(true);
            }
            event->accept();
            return;
        }
        ZoomingView::mousePressEvent(event);
        if (ctrl)
            _ctrlReselect();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        ZoomingView::mousePressEvent(event);
        if (ctrl)
            _ctrlReselect();
        return;
    }

    ZoomingView::mousePressEvent(event);
    if (_insertMode != SelectAndMoveMode) {
        const QPointF point = mapToScene(pos);
        if (sceneRect().contains(point))
            topologyScene()->startWireLine(point);
    }
    if (!item) {
        if (ctrl)
            _ctrlReselect();
        else
            _ctrlSelection.clear();
        return;
    }
    if (!_pressEntity(top, pos, ctrl) && ctrl)
        _ctrlReselect();
}

void TopologyView::mouseMoveEvent(QMouseEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    TopologyScene* topoScene = topologyScene();
    if (_insertMode != SelectAndMoveMode && topoScene && topoScene->currentLine()) {
        topoScene->extendWireLineTo(mapToScene(roundedPos(event->localPos())));
        event->accept();
        _updateCoordonnate(event);
        if (ctrl)
            _ctrlMoveEpilogue();
        return;
    }
    if (event->buttons() != Qt::LeftButton || !_pressedEntity) {
        _releaseStillWires();
        ZoomingView::mouseMoveEvent(event);
        if (ctrl)
            _ctrlMoveEpilogue();
        return;
    }
    if (!_dragEntities(event, ctrl))
        return;
    _updateCoordonnate(event);
    if (ctrl)
        _ctrlMoveEpilogue();
}

void TopologyView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->button() == Qt::LeftButton)
        Q_EMIT disableModeGroupRequested(false);
    _releaseStillWires();
    _movingEntities.clear();
    _pressedEntity = nullptr;
    _pressedEntityId = 0;
    _moveStarted = false;

    const QList<QGraphicsItem*> selected = scene() ? scene()->selectedItems() : QList<QGraphicsItem*>();
    _releaseSelection(selected);
    if (event->button() == Qt::LeftButton && _insertMode != SelectAndMoveMode && topologyScene())
        topologyScene()->endWireLine();
    if (event->button() == Qt::RightButton && panAnchor().isNull() && !selected.isEmpty())
        Q_EMIT contextMenuRequested(QPointF(roundedPos(event->screenPos())));
    ZoomingView::mouseReleaseEvent(event);
    if (ctrl)
        _ctrlReleaseEpilogue(selected);
}

void TopologyView::wheelEvent(QWheelEvent* event)
{
    if (_pressedEntity)
        return;
    ZoomingView::wheelEvent(event);
}

bool TopologyView::event(QEvent* event)
{
    if (event->type() != PrepareDragEvent::kind())
        return ZoomingView::event(event);
    const quint64 press = static_cast<PrepareDragEvent*>(event)->press;
    if (press == _pressSerial && _pressedEntity && !_moveStarted && !_holding && !_movingEntities.isEmpty()) {
        _holdStillWires(_movingEntities);
        viewport()->update();
    }
    return true;
}

void TopologyView::paintEvent(QPaintEvent* event)
{
    if (_stillWires.isEmpty()) {
        ZoomingView::paintEvent(event);
        return;
    }
    _dropChangedStillWires();
    const QScopedValueRollback<bool> painting(_paintingViewport, true);
    // The background cache is redrawn against the region being painted: a partial expose
    // would leave held wires out of it for the rest of the drag.
    if (!(QRegion(viewport()->rect()) - event->region()).isEmpty()) {
        QPaintEvent whole(viewport()->rect());
        ZoomingView::paintEvent(&whole);
        return;
    }
    ZoomingView::paintEvent(event);
}

void TopologyView::drawBackground(QPainter* painter, const QRectF& rect)
{
    painter->fillRect(rect, Qt::white);
    painter->fillRect(rect, backgroundBrush());
    if (!_backgroundPixmap.isNull()) {
        const QRectF source = rect.intersected(QRectF(_backgroundPixmap.rect()));
        if (!source.isEmpty())
            painter->drawPixmap(source, _backgroundPixmap, source);
    }
    ZoomingView::drawBackground(painter, rect);
    // Only into the viewport's own picture: render() onto another device paints every
    // wire with the items.
    if (_paintingViewport && !_stillWires.isEmpty())
        _paintStillWires(painter, rect);
}

void TopologyView::_holdStillWires(const EntityOffsets& moving)
{
    _holding = true;
    TopologyScene* topoScene = topologyScene();
    if (!topoScene)
        return;
    QSet<const WireGraphics*> moved;
    for (auto it = moving.cbegin(); it != moving.cend(); ++it) {
        const auto wires = it.value().first->wires(GraphicsItem::NoDirection);
        for (const WireGraphics* wire : wires)
            moved.insert(wire);
    }
    // The stacking order of the scene, which the background keeps among the held wires.
    // Through the index, over the scene rect: every item sorted, children too, was most of
    // a press in a large topology. A wire outside the rect is not held: it paints live.
    const QList<QGraphicsItem*> items
        = topoScene->items(topoScene->sceneRect(), Qt::IntersectsItemBoundingRect, Qt::AscendingOrder);
    for (QGraphicsItem* item : items) {
        auto* wire = item->parentItem() ? nullptr : dynamic_cast<WireGraphics*>(item);
        if (wire && !moved.contains(wire) && wire->holdIn(viewport()))
            _stillWires.append(wire);
    }
    // Those in sight now, while the hand pauses: the first frame then looks at them only.
    _stillSight = QRectF();
    _takeStillSight();
    if (!_stillWires.isEmpty())
        resetCachedContent();
}

void TopologyView::_releaseStillWires()
{
    _holding = false;
    if (_stillWires.isEmpty())
        return;
    for (const QPointer<WireGraphics>& wire : qAsConst(_stillWires))
        if (wire)
            wire->release();
    _stillWires.clear();
    resetCachedContent();
}

void TopologyView::_takeStillSight()
{
    const QRectF sight = mapToScene(viewport()->rect())
                             .boundingRect()
                             .adjusted(-StillWireMargin, -StillWireMargin, StillWireMargin, StillWireMargin);
    if (sight == _stillSight)
        return;
    _stillSight = sight;
    _stillInSight.clear();
    for (const QPointer<WireGraphics>& wire : qAsConst(_stillWires))
        if (!wire || wire->sceneBoundingRect().intersects(sight))
            _stillInSight.append(wire);
}

void TopologyView::_dropChangedStillWires()
{
    // A wire that changed (or went) is drawn live from now on; the background is redrawn
    // without it. Looking at every held wire each frame made a frame's cost grow with the
    // topology: those in sight are looked at each frame, the others a slice a frame (a
    // change out of sight is caught within a few frames, and a scroll paints the strip
    // it uncovers from the wires as they are).
    constexpr int slice = 256;
    _takeStillSight();
    const auto changed = [](const QPointer<WireGraphics>& wire) { return !wire || !wire->looksAsHeld(); };
    bool any = std::any_of(_stillInSight.cbegin(), _stillInSight.cend(), changed);
    const int count = _stillWires.size();
    for (int i = 0; i < std::min(count, slice) && !any; ++i)
        any = changed(_stillWires.at((_stillCursor + i) % count));
    _stillCursor = count > 0 ? (_stillCursor + slice) % count : 0;
    if (!any)
        return;
    int kept = 0;
    for (const QPointer<WireGraphics>& wire : qAsConst(_stillWires)) {
        if (wire && wire->looksAsHeld())
            _stillWires[kept++] = wire;
        else if (wire)
            wire->release();
    }
    _stillSight = QRectF();
    if (kept == _stillWires.size())
        return;
    _stillWires.resize(kept);
    resetCachedContent();
}

void TopologyView::_paintStillWires(QPainter* painter, const QRectF& rect)
{
    TopologyScene* topoScene = topologyScene();
    if (!topoScene)
        return;
    // Held wires that may reach the exposed part: a scroll redraws a strip only.
    const QRectF reach = rect.adjusted(-StillWireMargin, -StillWireMargin, StillWireMargin, StillWireMargin);
    QVector<QGraphicsItem*> items;
    items.reserve(_stillWires.size());
    for (const QPointer<WireGraphics>& wire : qAsConst(_stillWires)) {
        if (wire && wire->sceneBoundingRect().intersects(reach))
            items.append(wire.data());
    }
    painter->save();
    // The background's painter comes without the view's hints.
    painter->setRenderHints(painter->renderHints(), false);
    painter->setRenderHints(renderHints(), true);
    topoScene->paintItems(painter, items, viewport());
    painter->restore();
}

void TopologyView::_ctrlReselect()
{
    _ctrlMoved = false;
    _reselectCtrlSelection();
}

void TopologyView::_ctrlMoveEpilogue()
{
    _ctrlMoved = true;
    _reselectCtrlSelection();
}

bool TopologyView::_pressEntity(QGraphicsItem* top, const QPoint& pos, bool ctrl)
{
    auto* pressed = dynamic_cast<EntityGraphics*>(top);
    if (!pressed || _insertMode != SelectAndMoveMode)
        return false;
    _pressedEntity = pressed;
    _pressedEntityId = pressed->getEntityID();
    _grabOffset = transform().map(pressed->pos()) - QPointF(pos)
        - QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QPointF origin = pressed->pos();
    const QList<QGraphicsItem*> selected = scene()->selectedItems();
    for (QGraphicsItem* item : selected) {
        QGraphicsItem* itemTop = item->topLevelItem();
        auto* entity = dynamic_cast<EntityGraphics*>(itemTop);
        if (!entity || itemTop->type() != QGraphicsRectItem::Type || !(item->flags() & QGraphicsItem::ItemIsMovable))
            continue;
        const auto moving = qMakePair(entity, entity->pos() - origin);
        _movingEntities.insert(entity->getEntityID(), moving);
        if (ctrl)
            _ctrlSelection.insert(entity->getEntityID(), moving);
    }
    if (ctrl) {
        if (!pressed->isSelected()) {
            _movingEntities.insert(_pressedEntityId, qMakePair(pressed, QPointF()));
            _ctrlSelection.insert(_pressedEntityId, qMakePair(pressed, QPointF()));
        } else {
            // A Ctrl press on a selected entity drags nothing of the plain set and
            // deselects it at the release, unless the mouse moved meanwhile.
            _movingEntities.clear();
            _pendingDeselection = qMakePair(_pressedEntityId, pressed);
        }
        _ctrlReselect();
    } else if (!_movingEntities.isEmpty()) {
        // Put the wires that stay into the cached background in the pause between the
        // press and the first move, so the drag's first frame costs what the others do.
        // Ahead of the scene's handling of the press, which repaints at once: the press
        // then repaints once, with the wires held.
        QCoreApplication::postEvent(this, new PrepareDragEvent(++_pressSerial), Qt::HighEventPriority);
    }
    return true;
}

bool TopologyView::_dragEntities(QMouseEvent* event, bool ctrl)
{
    EntityOffsets moving;
    if (!ctrl) {
        _moveStarted = true;
        moving = _movingEntities;
    } else {
        if (!_moveStarted) {
            _pressedEntity->setSelected(!_pressedEntity->isSelected());
            _moveStarted = true;
        }
        moving = _ctrlSelection;
    }
    if (moving.isEmpty())
        return false;
    if (!_holding)
        _holdStillWires(moving);
    bool invertible = false;
    const QTransform inverse = transform().inverted(&invertible);
    if (!invertible)
        return true;
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QPoint p = roundedPos(inverse.map(QPointF(roundedPos(event->localPos())) + scroll + _grabOffset));
    const QPointF target(qFloor(p.x() / qreal(SnapStep) + 0.5) * SnapStep,
                         qFloor(p.y() / qreal(SnapStep) + 0.5) * SnapStep);
    const QRectF box = _pressedEntity->boundingRect();
    ensureVisible(QRectF(target, box.size()), 0, 0);
    for (auto it = moving.cbegin(); it != moving.cend(); ++it)
        it.value().first->setPos(target + it.value().second);
    if (moving.size() == 1)
        moving.first().first->handleNearWire(false);
    return true;
}

void TopologyView::_releaseSelection(const QList<QGraphicsItem*>& selected)
{
    for (QGraphicsItem* item : selected) {
        auto* entity = dynamic_cast<EntityGraphics*>(item);
        if (!entity)
            continue;
        // A click moves nothing: its wires keep the layout the master has.
        if (!entity->checkIsLayoutChanged())
            continue;
        entity->redrawWires(GraphicsItem::Direction(0), nullptr);
        const auto wires = entity->wires(GraphicsItem::Direction(0));
        for (WireGraphics* wire : wires)
            wire->checkIsLayoutChanged();
    }
    if (selected.size() != 1)
        return;
    auto* entity = dynamic_cast<EntityGraphics*>(selected.first());
    if (!entity)
        return;
    entity->handleNearWire(true);
    if (entity->hasAvailablePlug())
        Q_EMIT wirePluggingRequested(entity->getEntityID());
}

void TopologyView::_ctrlReleaseEpilogue(const QList<QGraphicsItem*>& selected)
{
    for (QGraphicsItem* item : selected) {
        if (auto* entity = dynamic_cast<EntityGraphics*>(item))
            _ctrlSelection.insert(entity->getEntityID(), qMakePair(entity, QPointF()));
    }
    _reselectCtrlSelection();
    if (!_ctrlMoved && _pendingDeselection.first != 0) {
        _pendingDeselection.second->setSelected(false);
        _ctrlSelection.remove(_pendingDeselection.first);
        _pendingDeselection = qMakePair(qint64(0), static_cast<EntityGraphics*>(nullptr));
    }
}

void TopologyView::_reselectCtrlSelection()
{
    for (auto it = _ctrlSelection.cbegin(); it != _ctrlSelection.cend(); ++it)
        it.value().first->topLevelItem()->setSelected(true);
}

} // namespace Qsv
