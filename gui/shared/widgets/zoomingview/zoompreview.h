#pragma once
// The mini-map of a zooming view: its whole scene scaled to fit a 125-pixel box, the
// part the view shows outlined in amber; a left click or drag re-centres the view. It
// does not own the linked view, which must outlive it or be unlinked first. GUI thread.

#include "corvanelgui/corvanelgui_export.h"

#include <QGraphicsView>
#include <QPointer>

namespace Qsv {

class ZoomingView;

class CORVANELGUI_EXPORT ZoomPreviewView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit ZoomPreviewView(QWidget* parent = nullptr);

    void setLinkedView(ZoomingView* view);
    ZoomingView* linkedView() const { return m_linkedView; }
    QRectF outlineRect() const { return m_outlineRect; }

protected Q_SLOTS:
    void _sceneRectChangedSlot(QRectF scRect);
    void _linkedViewRefreshedSlot();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    virtual void _outlineLinkedArea();
    virtual void _updateSize(QRectF sceneRect);

private:
    QPointF _scenePoint(QMouseEvent* event) const;

    QPointer<ZoomingView> m_linkedView;
    QRectF m_outlineRect;
    int m_previewSize = 125;
};

} // namespace Qsv
