#include "gui/shared/widgets/topologycatalog/topologylistwidget.h"

namespace Qsv {

TopologyListWidget::TopologyListWidget(QWidget* parent)
    : SideBarTreeWidget(parent)
{
}

QString TopologyListWidget::title()
{
    return tr("Opened Topologies");
}

TopologyOverviewWidget::TopologyOverviewWidget(QWidget* parent)
    : SideBarSimpleWidget(Qt::Vertical, parent)
{
}

QString TopologyOverviewWidget::title()
{
    return tr("Topology overview");
}

} // namespace Qsv
