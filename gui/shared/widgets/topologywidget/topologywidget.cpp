#include "gui/shared/widgets/topologywidget/topologywidget.h"

namespace Qsv {

TopologyWidget::TopologyWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("topologyWidget"));
}

void TopologyWidget::init(TopologyTabBarContent* tabBarContent)
{
    _tabBarContent = tabBarContent;
}

bool TopologyWidget::closeAllTopologiesSlot(QUuid)
{
    return true; // nothing is open yet
}

void TopologyWidget::displayTopologyManager()
{
}

TopologyContentWidget::TopologyContentWidget(QWidget* parent)
    : SideBarTreeWidget(parent)
{
}

QString TopologyContentWidget::title()
{
    return tr("Topology content");
}

} // namespace Qsv
