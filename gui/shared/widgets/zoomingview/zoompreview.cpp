/*
 * Shows another view's scene a second time at reduced scale and marks on it the area that view
 * displays. Both views render the same scene object, so the items need no copying. The linked
 * view's paint signal moves the mark, and the scene's rect signal recomputes the scale. Mouse
 * input goes the other way: a press or drag becomes a scene point for the linked view.
 */
#include "gui/shared/widgets/zoomingview/zoompreview.h"

#include "gui/shared/widgets/zoomingview/zoomingview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

namespace Qsv {

ZoomPreviewView::ZoomPreviewView(QWidget* parent)
    : QGraphicsView(parent)
{
    // The scene is shared, so without this a click here would also reach its items.
    setInteractive(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setFrameShape(QFrame::NoFrame);
}

void ZoomPreviewView::setLinkedView(ZoomingView* view)
{
    if (view == m_linkedView)
        return;
    if (m_linkedView) {
        disconnect(m_linkedView, nullptr, this, nullptr);
        if (m_linkedView->scene())
            disconnect(m_linkedView->scene(), nullptr, this, nullptr);
    }
    QGraphicsScene* newScene = view ? view->scene() : nullptr;
    // Set before `_updateSize` below, which reads the link to place the outline.
    m_linkedView = view;
    setScene(newScene);
    if (view)
        connect(view, &ZoomingView::viewPainted, this, &ZoomPreviewView::_linkedViewRefreshedSlot);
    if (newScene) {
        connect(newScene, &QGraphicsScene::sceneRectChanged, this, &ZoomPreviewView::_sceneRectChangedSlot);
        _updateSize(newScene->sceneRect());
    }
}

void ZoomPreviewView::_sceneRectChangedSlot(QRectF scRect) { _updateSize(scRect); }

void ZoomPreviewView::_linkedViewRefreshedSlot() { _outlineLinkedArea(); }

void ZoomPreviewView::_updateSize(QRectF sceneRect)
{
    // An empty side would give an unbounded ratio: keep the last transform then.
    if (sceneRect.width() <= 0 || sceneRect.height() <= 0)
        return;
    const qreal sx = m_previewSize / sceneRect.width();
    const qreal sy = m_previewSize / sceneRect.height();
    // The smaller ratio lets the longer side fit: a 1000 by 500 scene gives 0.125 and 0.25, so
    // 0.125 is used and the scene takes 125 by 62.5 pixels.
    const qreal s = qMin(sx, sy);
    // `scale` multiplies the current transform; without the reset each call would shrink the scene
    // further.
    resetTransform();
    scale(s, s);
    // The size hint follows from the scaled scene, so it is read after `scale`.
    resize(sizeHint());
    _outlineLinkedArea();
    updateGeometry();
}

void ZoomPreviewView::_outlineLinkedArea()
{
    if (!m_linkedView)
        return;
    QRectF target = m_linkedView->mapToScene(m_linkedView->viewport()->geometry()).boundingRect();
    const QRectF sr = sceneRect();
    if (target.left() < 0)
        target.setLeft(0);
    if (target.top() < 0)
        target.setTop(0);
    if (target.left() + target.width() > sr.width())
        target.setRight(sr.width());
    if (target.top() + target.height() > sr.height())
        target.setBottom(sr.height());
    // This runs on each paint of the linked view, so an unchanged outline asks for no repaint.
    if (target != m_outlineRect) {
        m_outlineRect = target;
        viewport()->update();
    }
}

void ZoomPreviewView::drawForeground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawForeground(painter, rect);
    QColor outlineColor(252, 201, 1);
    painter->setPen(outlineColor);
    // The foreground is painted in scene coordinates, so the outline needs no mapping.
    painter->drawRect(m_outlineRect);
    outlineColor.setAlpha(80);
    painter->fillRect(m_outlineRect, QBrush(outlineColor));
}

QPointF ZoomPreviewView::_scenePoint(QMouseEvent* event) const
{
    const QPointF p = event->localPos();
    return mapToScene(QPoint(qFloor(p.x() + 0.5), qFloor(p.y() + 0.5)));
}

void ZoomPreviewView::mousePressEvent(QMouseEvent* event)
{
    if (!scene())
        return;
    if (m_linkedView && event->button() == Qt::LeftButton)
        m_linkedView->setCenter(_scenePoint(event));
    QGraphicsView::mousePressEvent(event);
}

void ZoomPreviewView::mouseMoveEvent(QMouseEvent* event)
{
    if (!scene())
        return;
    // A move event has no single causing button, so the held set is tested; with a second button
    // down the view stays put.
    if (m_linkedView && event->buttons() == Qt::LeftButton)
        m_linkedView->setCenter(_scenePoint(event));
    QGraphicsView::mouseMoveEvent(event);
}

} // namespace Qsv
