#include "gui/shared/widgets/entitymonitor/entitymonitorwidget.h"

namespace Qsv {

EntityMonitorWidget::EntityMonitorWidget(QWidget* parent)
    : SideBarTreeWidget(parent)
{
}

QString EntityMonitorWidget::title()
{
    return tr("Monitoring");
}

} // namespace Qsv
