#include "gui/shared/widgets/zoomingview/zoomingview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtMath>

namespace Qsv {

QPoint ZoomingView::roundedPos(const QPointF& p) { return QPoint(qFloor(p.x() + 0.5), qFloor(p.y() + 0.5)); }

ZoomingView::ZoomingView(QWidget* parent)
    : QGraphicsView(parent)
{
    _initView();
}

ZoomingView::ZoomingView(QGraphicsScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent)
{
    _initView();
}

void ZoomingView::_initView()
{
    setResizeAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setAttribute(Qt::WA_MouseTracking, true);
    m_showOutline = false;
    m_zoomValue = 100;
    m_minZoomValue = 25;
    m_maxZoomValue = 200;
    m_gridEnabled = false;
}

void ZoomingView::setScene(QGraphicsScene* scene) { QGraphicsView::setScene(scene); }

void ZoomingView::toggleGrid(bool enabled)
{
    m_gridEnabled = enabled;
    resetCachedContent();
    viewport()->update();
}

void ZoomingView::showOutline(bool show)
{
    if (!scene() || show == m_showOutline)
        return;
    m_showOutline = show;
    viewport()->update();
}

void ZoomingView::zoomIn(QPointF p_centerPos)
{
    if (m_zoomValue < m_maxZoomValue)
        _zoom(m_zoomValue + ZoomStep, p_centerPos);
}

void ZoomingView::zoomOut(QPointF p_centerPos)
{
    if (m_zoomValue > m_minZoomValue)
        _zoom(m_zoomValue - ZoomStep, p_centerPos);
}

void ZoomingView::setZoomValue(int p_zoomValue)
{
    if (p_zoomValue == m_zoomValue || p_zoomValue < m_minZoomValue || p_zoomValue > m_maxZoomValue)
        return;
    _zoom(p_zoomValue, QPointF());
}

void ZoomingView::_zoom(int value, QPointF p_centerPos)
{
    const qreal factor = qreal(value) / qreal(m_zoomValue);
    const QPointF currentCenter = mapToScene(rect().center());
    const QPointF scaledDelta = (currentCenter - p_centerPos) / factor;
    scale(factor, factor);
    // A zoom around the scene origin itself counts as one without a point.
    if (transformationAnchor() == QGraphicsView::AnchorUnderMouse && !p_centerPos.isNull())
        setCenter(p_centerPos + scaledDelta);
    m_zoomValue = value;
    Q_EMIT zoomValueChanged(value);
}

void ZoomingView::setCenter(const QPointF& center)
{
    if (!scene())
        return;
    const QRectF visibleArea = mapToScene(rect()).boundingRect();
    const QRectF sceneBounds = sceneRect();
    const qreal hw = visibleArea.width() * 0.5;
    const qreal hh = visibleArea.height() * 0.5;
    const QRectF centerBounds(sceneBounds.left() + hw, sceneBounds.top() + hh, sceneBounds.width() - 2 * hw,
                              sceneBounds.height() - 2 * hh);
    if (centerBounds.contains(center)) {
        m_currentCenter = center;
    } else if (visibleArea.contains(sceneBounds)) {
        m_currentCenter = sceneBounds.center();
    } else {
        m_currentCenter = center;
        if (center.x() > centerBounds.left() + centerBounds.width())
            m_currentCenter.setX(centerBounds.left() + centerBounds.width());
        else if (center.x() < centerBounds.left())
            m_currentCenter.setX(centerBounds.left());
        if (center.y() > centerBounds.top() + centerBounds.height())
            m_currentCenter.setY(centerBounds.top() + centerBounds.height());
        else if (center.y() < centerBounds.top())
            m_currentCenter.setY(centerBounds.top());
    }
    centerOn(m_currentCenter);
}

void ZoomingView::moveCenter(const QPointF& delta) { setCenter(m_currentCenter + delta); }

void ZoomingView::mousePressEvent(QMouseEvent* event)
{
    if (!scene())
        return;
    const QPoint pos = roundedPos(event->localPos());
    if (event->button() == Qt::LeftButton) {
        setCursor(Qt::ArrowCursor);
        event->accept();
    } else if (event->button() == Qt::RightButton && !itemAt(pos)) {
        m_lastPanPosition = pos;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
    }
    QGraphicsView::mousePressEvent(event);
}

void ZoomingView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!scene())
        return;
    m_lastPanPosition = QPoint();
    QGraphicsView::mouseReleaseEvent(event);
}

void ZoomingView::mouseMoveEvent(QMouseEvent* event)
{
    if (!scene())
        return;
    QGraphicsView::mouseMoveEvent(event);
    _updateCoordonnate(event);
}

void ZoomingView::_updateCoordonnate(QMouseEvent* event)
{
    if (m_lastPanPosition.isNull())
        return;
    const QPoint pos = roundedPos(event->localPos());
    const QPointF delta = mapToScene(m_lastPanPosition) - mapToScene(pos);
    m_lastPanPosition = pos;
    moveCenter(delta);
}

void ZoomingView::wheelEvent(QWheelEvent* event)
{
    const QPointF point = mapToScene(roundedPos(event->position()));
    if (event->angleDelta().y() > 0)
        zoomIn(point);
    else
        zoomOut(point);
    event->accept();
}

void ZoomingView::paintEvent(QPaintEvent* event)
{
    Q_EMIT viewPainted();
    QGraphicsView::paintEvent(event);
}

void ZoomingView::drawBackground(QPainter* painter, const QRectF&)
{
    if (!scene())
        return;
    const QRectF sr = sceneRect();
    const int left = qRound(sr.x());
    const int top = qRound(sr.y());
    const int right = qRound(sr.x() + sr.width()) - 1;
    const int bottom = qRound(sr.y() + sr.height()) - 1;
    if (m_showOutline)
        painter->drawRect(QRect(QPoint(left, top), QPoint(right, bottom)));
    if (m_gridEnabled) {
        painter->save();
        QPen pen = painter->pen();
        pen.setWidth(3);
        painter->setPen(pen);
        for (int x = left + GridSpacing; x < right; x += GridSpacing)
            for (int y = top + GridSpacing; y < bottom; y += GridSpacing)
                painter->drawPoint(x, y);
        painter->restore();
    }
}

} // namespace Qsv
