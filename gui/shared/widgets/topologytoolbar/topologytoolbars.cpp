#include "gui/shared/widgets/topologytoolbar/topologytoolbars.h"

#include <QHBoxLayout>

namespace Qsv {

TopologyToolBarContent::TopologyToolBarContent(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setMinimumHeight(24);
}

void TopologyToolBarContent::init()
{
}

EntityToolBar::EntityToolBar(QWidget* parent)
    : QToolBar(parent)
{
    setMinimumHeight(24);
}

void EntityToolBar::init()
{
}

} // namespace Qsv
