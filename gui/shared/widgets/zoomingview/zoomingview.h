#pragma once
// A graphics view zoomed in steps of 25 % (25-200 %), centred so that the visible area
// stays inside the scene rectangle where it can, panned by dragging empty space with the
// right button, with an optional dot grid and scene outline. viewPainted() comes before
// every repaint so a mini-map can follow. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QGraphicsView>
#include <QPoint>
#include <QPointF>

namespace Qsv {

class CORVANELGUI_EXPORT ZoomingView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit ZoomingView(QWidget* parent = nullptr);
    ZoomingView(QGraphicsScene* scene, QWidget* parent = nullptr);

    void setScene(QGraphicsScene* scene);
    void toggleGrid(bool enabled);
    bool gridEnabled() const { return m_gridEnabled; }
    void showOutline(bool show);
    // The zoom in percent (100 is scale 1), not a ratio.
    int currentZoomFactor() const { return m_zoomValue; }
    int minZoomValue() const { return m_minZoomValue; }
    int maxZoomValue() const { return m_maxZoomValue; }
    void setCenter(const QPointF& center);
    QPointF currentCenter() const { return m_currentCenter; }
    void moveCenter(const QPointF& delta);

    static constexpr int ZoomStep = 25;
    static constexpr int GridSpacing = 128;

Q_SIGNALS:
    void zoomValueChanged(int value);
    void viewPainted();

public Q_SLOTS:
    void zoomOut(QPointF p_centerPos = QPointF());
    void zoomIn(QPointF p_centerPos = QPointF());
    void setZoomValue(int p_zoomValue);

protected:
    // A widget position rounded to the nearest pixel (a plain cast would truncate).
    static QPoint roundedPos(const QPointF& p);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;

    void _initView();
    void _updateCoordonnate(QMouseEvent* event);
    // Null while no right-button pan is in progress.
    QPoint panAnchor() const { return m_lastPanPosition; }

private:
    void _zoom(int value, QPointF p_centerPos);

    QPoint m_lastPanPosition;
    QPointF m_currentCenter;
    bool m_showOutline = false;
    int m_zoomValue = 100;
    int m_minZoomValue = 25;
    int m_maxZoomValue = 200;
    bool m_gridEnabled = false;
};

} // namespace Qsv
