/*
 * Gives the settings pages a common base and one way to build their column buttons, so that these
 * look and behave alike.
 */
#include "gui/shared/widgets/settings/applicationsettingsinterfacepage.h"

#include <QIcon>
#include <QToolButton>

namespace Qsv {

ApplicationSettingsInterfacePage::ApplicationSettingsInterfacePage(QWidget* parent)
    : QWidget(parent)
{}

QToolButton* ApplicationSettingsInterfacePage::_generateButton(const QString& text, const QIcon& icon)
{
    // The page is the button's first parent, so a button never placed elsewhere is still freed
    // with it.
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    return button;
}

} // namespace Qsv
