/*
 * Builds a centred column in which equal expanding spacers hold the logo and the titled button
 * stack in the vertical middle. The constructor lays out the fixed part and keeps the inner
 * layout, to which setActions() later adds its buttons below the heading.
 */
#include "gui/shared/widgets/topologywidget/topologystartwidget.h"

#include "gui/shared/resources.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

namespace Qsv {

TopologyStartWidget::TopologyStartWidget(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("TopologyStartWidget"));
    }
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    auto* quickStart = new QVBoxLayout;
    quickStart->setObjectName(QStringLiteral("quickStartLayout"));
    quickStart->setSpacing(20);
    quickStart->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(getCachedPixmap(GRAPHIC_LOGO_FULL).scaledToHeight(50, Qt::SmoothTransformation));
    quickStart->addWidget(logo);
    _actionsLayout = new QVBoxLayout;
    _actionsLayout->setObjectName(QStringLiteral("actionsLayout"));
    _actionsLayout->setSpacing(25);
    auto* heading = new QLabel(tr("Quick Start"), this);
    heading->setObjectName(QStringLiteral("qsLabel"));
    heading->setAlignment(Qt::AlignCenter);
    _actionsLayout->addWidget(heading);
    quickStart->addLayout(_actionsLayout);
    quickStart->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    outer->addLayout(quickStart);
}

void TopologyStartWidget::setActions(const std::vector<QAction*>& actions)
{
    for (QAction* action : actions) {
        auto* button = new QToolButton(this);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The button takes its text and enabled state from the action and triggers it on a click,
        // so greying the action elsewhere greys the button too. The action is not reparented and
        // must be owned by someone else.
        button->setDefaultAction(action);
        // A dynamic property, there for style sheet selectors to match.
        button->setProperty("class", QStringLiteral("btn--secondary"));
        _actionsLayout->addWidget(button);
        _actionsLayout->setAlignment(button, Qt::AlignHCenter);
    }
}

} // namespace Qsv
