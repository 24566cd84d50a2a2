#include "gui/shared/widgets/topologywidget/topologycontainer.h"

#include <QGridLayout>
#include <QStackedWidget>

namespace Qsv {

TopologyContainer::TopologyContainer(QWidget* area, bool, TopologyTabBarContent*, QWidget* parent)
    : QWidget(parent)
    , _topologyViewArea(area)
{
    setObjectName(QStringLiteral("TopologyContainer"));
    setFocusPolicy(Qt::StrongFocus);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("stackedWidget"));
    grid->addWidget(_stack, 1, 0);
    _stack->addWidget(area);
}

void TopologyContainer::currentIndexChangedSlot(int index, int)
{
    if (index >= 0 && index < _stack->count()) {
        _stack->setCurrentIndex(index);
    }
}

void TopologyContainer::removeTab(int index)
{
    // The editor area stays for the container's lifetime.
    if (index > 0 && index < _stack->count()) {
        _stack->removeWidget(_stack->widget(index));
    }
}

} // namespace Qsv
