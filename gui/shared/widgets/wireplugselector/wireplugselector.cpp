#include "gui/shared/widgets/wireplugselector/wireplugselector.h"

#include "libqsmclient/entity/entity.h"
#include "ui_wireplugselector.h"

#include <QPushButton>
#include <QtDebug>

namespace Qsv {

namespace {

// Says what the entity lacks in the words of its kind: a machine's plugs are its network
// cards, a switch's its ports.
QString noFreePlugText(const QsmClient::Entity* entity)
{
    const QString name = entity->getShortName();
    if (qobject_cast<const QsmClient::DomainEntity*>(entity))
        return WirePlugSelector::tr("%1 has no free network card").arg(name);
    if (qobject_cast<const QsmClient::SwitchEntity*>(entity))
        return WirePlugSelector::tr("%1 has no free port").arg(name);
    return WirePlugSelector::tr("%1 has no free plug").arg(name);
}

} // namespace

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
    _fillPlug(_from, _ui->fromComboBox, _ui->fromLabel, true);
    _fillPlug(_to, _ui->toComboBox, _ui->toLabel, false);
    // An end on an entity without a free plug cannot be plugged: the wire would lie
    // under it as if it were. Only Cancel is left, and the dialog says why.
    _ui->refusalLabel->setText(_refusals.join(QLatin1Char('\n')));
    _ui->refusalLabel->setVisible(!_refusals.isEmpty());
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(_refusals.isEmpty());
    // The wrapped refusal's height depends on the width: the dialog grows to show it whole.
    adjustSize();
}

WirePlugSelector::~WirePlugSelector() { delete _ui; }

void WirePlugSelector::_fillPlug(QsmClient::Entity* entity, QComboBox* plugBox, QLabel* nameLabel, bool source)
{
    if (!entity) {
        plugBox->hide();
        nameLabel->hide();
        return;
    }
    const QMap<int, QString> plugs = entity->getAvailablePlugsDisplayName();
    if (plugs.isEmpty()) {
        // The dialog says it to the user; the log only for the developer.
        qDebug().noquote() << (source ? QStringLiteral("Source entity \"%1\" has no available plug. Aborting")
                                      : QStringLiteral("Destination entity \"%1\" has no available plug. Aborting"))
                                  .arg(entity->getShortName());
        nameLabel->setEnabled(false);
        plugBox->hide();
        _refusals << noFreePlugText(entity);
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
    if (!_refusals.isEmpty())
        return;
    _fromPlug = _ui->fromComboBox->currentData().toInt();
    _toPlug = _ui->toComboBox->currentData().toInt();
}

void WirePlugSelector::on_buttonBox_rejected() { reject(); }

} // namespace Qsv
