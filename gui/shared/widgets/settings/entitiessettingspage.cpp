/*
 * Moves two choices between the stored settings and the page's widgets: the clone type, kept
 * inside the "Entity" group, and the detached tab option, kept at the top level. No input here can
 * be refused.
 */
#include "gui/shared/widgets/settings/entitiessettingspage.h"

#include "gui/shared/resources.h"

#include "ui_entitiessettingspage.h"

#include <QSettings>

namespace Qsv {

EntitiesSettingsPage::EntitiesSettingsPage(QWidget* parent)
    : ApplicationSettingsInterfacePage(parent)
    , ui(new Ui_EntitiesSettingsPage)
{
    ui->setupUi(this);
}

EntitiesSettingsPage::~EntitiesSettingsPage() { delete ui; }

QToolButton* EntitiesSettingsPage::button() { return _generateButton(tr("Entities"), Resources::getIcon(ICON_DOMAIN)); }

void EntitiesSettingsPage::load(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("Entity"));
    const int cloneType = settings.value(QStringLiteral("DefaultCloneType"), 0).toInt();
    settings.endGroup();
    // Any non-zero number selects the linked clone, so a stored 2 is shown as linked and saved
    // back as 1.
    if (cloneType != 0)
        ui->linkedCloneButton->setChecked(true);
    else
        ui->fullCloneButton->setChecked(true);
    // Read after endGroup(), since the key lies outside the group. The number is a Qt::CheckState:
    // a ticked box is 2, and 1 would show as partially checked.
    ui->cbDetachedTab->setCheckState(Qt::CheckState(settings.value(QStringLiteral("detachedTabOption"), 0).toInt()));
}

void EntitiesSettingsPage::save(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("Entity"));
    settings.setValue(QStringLiteral("DefaultCloneType"), ui->fullCloneButton->isChecked() ? 0 : 1);
    settings.endGroup();
    settings.setValue(QStringLiteral("detachedTabOption"), int(ui->cbDetachedTab->checkState()));
}

} // namespace Qsv
