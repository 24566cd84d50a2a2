#include "gui/shared/graphicsitems/graphicsfactory.h"

namespace Qsv {

// No item classes are registered yet: every object is shown without an item.
EntityGraphics* createEntityGraphics(QsmClient::Entity*, TopologyScene*, TopologyViewArea*)
{
    return nullptr;
}

WireGraphics* createWireGraphics(QsmClient::WireEntity*, QPointF, QPointF, TopologyScene*, TopologyViewArea*)
{
    return nullptr;
}

} // namespace Qsv
