#include "gui/shared/widgets/topologyviewarea/topologyview.h"

#include "gui/shared/widgets/topologyviewarea/topologyscene.h"

#include <QGraphicsItem>
#include <QImageReader>
#include <QMouseEvent>
#include <QtMath>
#include <QPainter>
#include <QWheelEvent>
#include <QtDebug>

namespace Qsv {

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

TopologyView::~TopologyView() = default;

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
    showOutline(true);
}

TopologyScene* TopologyView::topologyScene() const
{
    return qobject_cast<TopologyScene*>(scene());
}

void TopologyView::setSceneRect(qreal x, qreal y, qreal width, qreal height, bool center)
{
    if (scene())
        scene()->setSceneRect(x, y, width, height);
    if (center)
        setCenter(QRectF(x, y, width, height).center());
}

void TopologyView::emitRequestWireEntityItem(QPointF from, QPointF to)
{
    Q_EMIT requestWireEntityItem(from, to);
}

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
                _backgroundPixmap = QPixmap::fromImage(image.scaled(int(sr.width()), int(sr.height()),
                                                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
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

namespace {
QPoint roundedPos(const QPointF& p)
{
    return QPoint(qFloor(p.x() + 0.5), qFloor(p.y() + 0.5));
}
} // namespace

void TopologyView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = roundedPos(event->localPos());
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->button() == Qt::LeftButton)
        Q_EMIT disableModeGroupRequested(true);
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

void TopologyView::_reselectCtrlSelection()
{
}

bool TopologyView::_pressEntity(QGraphicsItem*, const QPoint&, bool)
{
    return false;
}

bool TopologyView::_dragEntities(QMouseEvent*, bool)
{
    return false;
}

void TopologyView::_releaseSelection(const QList<QGraphicsItem*>&)
{
}

void TopologyView::_ctrlReleaseEpilogue(const QList<QGraphicsItem*>&)
{
    _reselectCtrlSelection();
}

} // namespace Qsv
