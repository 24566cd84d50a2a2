#include "gui/shared/widgets/wireplugselector/wireplugselector.h"

#include "libqsmclient/entity/entity.h"
#include "ui_wireplugselector.h"

#include <QtDebug>

namespace Qsv {

WirePlugSelector::WirePlugSelector(QsmClient::Entity* from, QsmClient::Entity* to, int& fromPlug, int& toPlug,
                                   QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_WirePlugSelector)
    , _from(from)
    , _to(to)
    , _fromPlug(fromPlug)
    , _toPlug(toPlug)
{
    _ui->setupUi(this);
    _fillPlug(_from, _ui->fromComboBox, _ui->fromLabel);
    _fillPlug(_to, _ui->toComboBox, _ui->toLabel);
}

WirePlugSelector::~WirePlugSelector() { delete _ui; }

void WirePlugSelector::_fillPlug(QsmClient::Entity* entity, QComboBox* plugBox, QLabel* nameLabel)
{
    if (!entity) {
        plugBox->hide();
        nameLabel->hide();
        return;
    }
    const QMap<int, QString> plugs = entity->getAvailablePlugsDisplayName();
    if (plugs.isEmpty()) {
        qCritical().noquote() << tr("Source entity has no available plug. Aborting");
        nameLabel->setEnabled(false);
    }
    for (auto it = plugs.cbegin(); it != plugs.cend(); ++it)
        plugBox->addItem(it.value(), it.key());
    if (!plugs.isEmpty())
        plugBox->setCurrentIndex(plugBox->findData(plugs.firstKey()));
    // The name is the user's: shown literally, never as markup.
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setText(entity->getShortName());
}

void WirePlugSelector::on_buttonBox_accepted()
{
    _fromPlug = _ui->fromComboBox->currentData().toInt();
    _toPlug = _ui->toComboBox->currentData().toInt();
}

void WirePlugSelector::on_buttonBox_rejected() { reject(); }

} // namespace Qsv
