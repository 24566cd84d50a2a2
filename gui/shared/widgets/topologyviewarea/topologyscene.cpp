#include "gui/shared/widgets/topologyviewarea/topologyscene.h"

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsLineItem>
#include <QKeyEvent>
#include <QLineF>
#include <QPen>
#include <QtDebug>

namespace Qsv {

TopologyScene::TopologyScene(qreal x, qreal y, qreal width, qreal height, TopologyView* view)
    : QGraphicsScene(x, y, width, height, view)
    , _view(view)
{
    // Wires span the scene and move with every dragged entity: keeping a BSP index up to
    // date cost far more than the linear hit tests it saves (a 50-entity drag fell to
    // about 1 frame a second).
    setItemIndexMethod(NoIndex);
}

TopologyScene::~TopologyScene() = default;

EntityGraphics* TopologyScene::entityAt(QGraphicsItem* item)
{
    if (!item)
        return nullptr;
    // One level only: a child of an entity item stands for it, a grandchild does not.
    return dynamic_cast<EntityGraphics*>(item->parentItem() ? item->parentItem() : item);
}

void TopologyScene::paintItems(QPainter* painter, QVector<QGraphicsItem*>& items, QWidget* viewport)
{
    if (!items.isEmpty())
        drawItems(painter, items.size(), items.data(), nullptr, viewport);
}

void TopologyScene::startWireLine(QPointF scenePos)
{
    if (_wireLine) {
        removeItem(_wireLine);
        delete _wireLine;
        _wireLine = nullptr;
    }
    _wireLine = new QGraphicsLineItem(QLineF(scenePos, scenePos));
    const QColor color = _view ? _view->getWireColor() : QColor(Qt::black);
    _wireLine->setPen(QPen(QBrush(color), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    _wireLine->setZValue(1000);
    addItem(_wireLine);
    installEventFilter(this);
}

void TopologyScene::extendWireLineTo(QPointF scenePos)
{
    if (!_wireLine)
        return;
    QLineF line = _wireLine->line();
    line.setP2(scenePos);
    _wireLine->setLine(line);
    if (line.length() < MinimumWireLength) {
        if (!_wireLine->graphicsEffect())
            _wireLine->setGraphicsEffect(new QGraphicsBlurEffect);
    } else if (_wireLine->graphicsEffect()) {
        _wireLine->setGraphicsEffect(nullptr);
    }
}

EntityGraphics* TopologyScene::_entityUnder(const QPointF& point) const
{
    QList<QGraphicsItem*> under = items(point);
    if (!under.isEmpty() && under.first() == _wireLine)
        under.removeFirst();
    return under.isEmpty() ? nullptr : entityAt(under.first());
}

void TopologyScene::endWireLine()
{
    if (!_wireLine)
        return;
    const QLineF line = _wireLine->line();
    EntityGraphics* start = _entityUnder(line.p1());
    EntityGraphics* end = _entityUnder(line.p2());
    if (start && end) {
        if (start == end)
            qCritical().noquote() << tr("Plugging one entity to itself is not possible");
        else
            WireGraphics::tryToConnect(line.p1(), line.p2(), _view);
    } else if (line.length() >= MinimumWireLength && sceneRect().contains(line.p2())) {
        WireGraphics::tryToConnect(line.p1(), line.p2(), _view);
    }
    _finalizeDrawLine();
}

void TopologyScene::_finalizeDrawLine()
{
    removeItem(_wireLine);
    delete _wireLine;
    _wireLine = nullptr;
    removeEventFilter(this);
}

bool TopologyScene::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::KeyRelease && _wireLine
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        _finalizeDrawLine();
        event->accept();
        return true;
    }
    return QGraphicsScene::eventFilter(watched, event);
}

} // namespace Qsv
