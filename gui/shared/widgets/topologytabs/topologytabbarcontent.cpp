#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"

namespace Qsv {

TopologyTabBarContent::TopologyTabBarContent(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(24);
}

void TopologyTabBarContent::topologyClosedSlot(QUuid)
{
}

void TopologyTabBarContent::remoteDisplayOpenedSlot(int)
{
}

} // namespace Qsv
