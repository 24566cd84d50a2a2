#pragma once
// The one way the topology view area makes the graphics item of an entity or a wire.
// Both return null when no item can be made for the object; the item is in `scene`.

#include <QPointF>

namespace QsmClient {
class Entity;
class WireEntity;
} // namespace QsmClient

namespace Qsv {

class EntityGraphics;
class WireGraphics;
class TopologyScene;
class TopologyViewArea;

EntityGraphics* createEntityGraphics(QsmClient::Entity* entity, TopologyScene* scene, TopologyViewArea* area);
WireGraphics* createWireGraphics(QsmClient::WireEntity* wire, QPointF from, QPointF to, TopologyScene* scene,
                                 TopologyViewArea* area);

} // namespace Qsv
