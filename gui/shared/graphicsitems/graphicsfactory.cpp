/*
 * Forwards to the item classes' static create functions, handing arguments and result through
 * unchanged, so a null made there reaches the caller as null and needs checking by the caller.
 */
#include "gui/shared/graphicsitems/graphicsfactory.h"

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"

namespace Qsv {

EntityGraphics* createEntityGraphics(QsmClient::Entity* entity, TopologyScene* scene, TopologyViewArea* area)
{
    return EntityGraphics::create(entity, scene, area);
}

WireGraphics* createWireGraphics(QsmClient::WireEntity* wire, QPointF from, QPointF to, TopologyScene* scene,
                                 TopologyViewArea* area)
{
    return WireGraphics::create(wire, from, to, scene, area);
}

} // namespace Qsv
