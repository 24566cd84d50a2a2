#pragma once
// The scene of one topology view: it holds the entity and wire items that the view area
// makes, and the temporary line of a wire being drawn. Releasing Escape cancels the line;
// ending it asks the view for a wire when the gesture joins two entities, or is long
// enough and ends inside the scene. The scene makes no remote call. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QGraphicsScene>
#include <QPointF>
#include <QVector>

class QGraphicsLineItem;

namespace Qsv {

class EntityGraphics;
class TopologyView;

class CORVANELGUI_EXPORT TopologyScene : public QGraphicsScene
{
    Q_OBJECT
public:
    TopologyScene(qreal x, qreal y, qreal width, qreal height, TopologyView* view);
    ~TopologyScene() override;

    TopologyView* view() const { return _view; }

    void startWireLine(QPointF scenePos);
    void extendWireLineTo(QPointF scenePos);
    QGraphicsLineItem* currentLine() const { return _wireLine; }
    void endWireLine();

    // The entity item an item under the cursor stands for: the item itself or its direct
    // parent item; null for anything else.
    static EntityGraphics* entityAt(QGraphicsItem* item);

    // Paints top-level `items`, in the order given, with their children, as the scene
    // paints them on `viewport` (same culling and painter states) but on `painter`.
    void paintItems(QPainter* painter, QVector<QGraphicsItem*>& items, QWidget* viewport);

    static constexpr int MinimumWireLength = 50;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _finalizeDrawLine();
    EntityGraphics* _entityUnder(const QPointF& point) const;

    QGraphicsLineItem* _wireLine = nullptr;
    TopologyView* _view = nullptr;
};

} // namespace Qsv
