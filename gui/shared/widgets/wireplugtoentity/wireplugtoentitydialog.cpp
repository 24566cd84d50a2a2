#include "gui/shared/widgets/wireplugtoentity/wireplugtoentitydialog.h"

#include "libqsmclient/entity/entity.h"
#include "ui_wireplugtoentitydialog.h"

#include <QPushButton>

namespace Qsv {

WirePlugToEntityDialog::WirePlugToEntityDialog(QsmClient::GenericEntity* entity, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_WirePlugToEntityDialog)
    , _entity(entity)
{
    _ui->setupUi(this);
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &WirePlugToEntityDialog::_onAcceptedSlot);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &WirePlugToEntityDialog::_onRejectedSlot);
    // The name is the user's: the label shows it as plain text.
    _ui->entityNameLabel->setText(entity ? entity->getShortName() : QString());
    const QMap<int, QString> plugs = entity ? entity->getAvailablePlugsDisplayName() : QMap<int, QString>();
    for (auto it = plugs.cbegin(); it != plugs.cend(); ++it)
        _ui->entityPlugComboBox->addItem(it.value(), it.key());
    // Without a free plug OK would name no plug of the entity.
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!plugs.isEmpty());
}

WirePlugToEntityDialog::~WirePlugToEntityDialog() { delete _ui; }

void WirePlugToEntityDialog::reject()
{
    const QObject* from = sender();
    if (from && (from == this || from == _ui->buttonBox))
        _answered = true;
    QDialog::reject();
}

void WirePlugToEntityDialog::_onAcceptedSlot()
{
    if (_ui->entityPlugComboBox->count() == 0)
        return;
    _entityPort = _ui->entityPlugComboBox->currentData(Qt::UserRole).toInt();
    accept();
}

void WirePlugToEntityDialog::_onRejectedSlot()
{
    _answered = true;
    reject();
}

} // namespace Qsv
