/*
 * Fills the capture form from one entity and turns its fields into a start request. Interface
 * pushes and status changes both end in one slot, which rebuilds the interface box and then
 * enables or greys the filter, the limits and Start, with a reason for the tip. A click on Start
 * reads the fields into options and hands them to the entity; a refused start comes back as a
 * signal and is shown in a modal box.
 */
#include "gui/shared/widgets/capturejobdialog/optionseditionwidget.h"
#include "gui/shared/widgets/common/spinrefusals.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "ui_optionseditionwidget.h"

#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "libqsmclient/entity/entity.h"

#include "common/slice/entities/capture.h"
#include "common/slice/entities/capturejoboptions.h"
#include "common/slice/entities/entity.h"

#include <QMessageBox>
#include <QPointer>

namespace Qsv {

OptionsEditionWidget::OptionsEditionWidget(QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui::OptionsEditionWidget)
{
    // Has to come first, as it creates the children used below. It also connects the
    // on_<object>_<signal> slots by name, so renaming a button without its slot leaves the click
    // unconnected.
    _ui->setupUi(this);
    watchSpinRefusals(this, {_ui->sbSeconds, _ui->sbPackets});
    _ui->pbLaunchCaptureJob->setIcon(Resources::getIcon(ICON_STARTED));
    _ui->pbResetCaptureJob->setIcon(Resources::getIcon(ICON_GENERATE));
}

OptionsEditionWidget::~OptionsEditionWidget() { delete _ui; }

void OptionsEditionWidget::setEntity(QsmClient::GenericEntity* entity)
{
    // Setting the same entity again would otherwise double its connections, and one refusal would
    // show two boxes.
    if (_entity)
        disconnect(_entity, nullptr, this, nullptr);
    _entity = entity;
    connect(_entity, &QsmClient::GenericEntity::availableInterfacesForCaptureChanged, this,
            &OptionsEditionWidget::_availableInterfacesForCaptureChanged);
    connect(_entity, &QsmClient::GenericEntity::createCaptureJobFailed, this, &OptionsEditionWidget::_showCaptureError);
    // The reason for an empty list follows the entity's state.
    connect(_entity, &QsmClient::GenericEntity::statusChanged, this, &OptionsEditionWidget::setInterfaceList);
    // The signals tell only of later changes, so the first fill is done here.
    setInterfaceList();
}

void OptionsEditionWidget::setInterfaceList()
{
    if (_entity)
        _availableInterfacesForCaptureChanged(_entity->getAvailableInterfacesForCapture());
}

void OptionsEditionWidget::_availableInterfacesForCaptureChanged(QList<int> interfaces)
{
    _ui->cbInterface->clear();
    _interfaces.clear();
    if (interfaces.contains(-1))
        _interfaces.insert(-1, tr("All"));
    const QMap<int, Qsm::Plug> plugs = _entity ? _entity->getPlugs() : QMap<int, Qsm::Plug>();
    // The map sorts by id and holds one entry per id. With plugs 3 and 5, the list {5, -1, 3, 9,
    // 3} gives "All", 3, 5: 9 has no plug and is dropped.
    for (const int id : qAsConst(interfaces)) {
        const auto plug = plugs.constFind(id);
        if (plug != plugs.constEnd())
            _interfaces.insert(id, plug->name);
    }
    for (auto it = _interfaces.constBegin(); it != _interfaces.constEnd(); ++it)
        _ui->cbInterface->addItem(it.value(), it.key());
    // Judged by the entries kept, not by the list received: {9} without a plug 9 also greys Start.
    enableInterface(!_interfaces.isEmpty());
}

void OptionsEditionWidget::enableInterface(bool enable)
{
    const QString name = _entity ? _entity->getShortName() : tr("This machine");
    // Traffic is captured on a running entity's plugged interfaces.
    QString why;
    // Without an entity the Started case is taken, whose text then asks to plug the machine.
    switch (_entity ? _entity->getStatus() : Qsm::Status::Started) {
    case Qsm::Status::Started:
        why = _entity && !_entity->getPlugs().isEmpty()
            ? tr("%1 has no interface to capture on now.").arg(name)
            : tr("%1 has no interface to capture on now: plug it first.").arg(name);
        break;
    case Qsm::Status::Undefined:
        why = tr("%1 is not defined: define it and start it to capture on its interfaces.").arg(name);
        break;
    case Qsm::Status::Stopped:
        why = tr("%1 is stopped: start it to capture on its interfaces.").arg(name);
        break;
    default:
        why = tr("%1 is not running: start it to capture on its interfaces.").arg(name);
        break;
    }
    GreyedTip::setEnabled(_ui->teFilter, enable, why);
    GreyedTip::setEnabled(_ui->sbPackets, enable, why);
    GreyedTip::setEnabled(_ui->sbSeconds, enable, why);
    GreyedTip::setEnabled(_ui->pbLaunchCaptureJob, enable, why);
}

Qsm::CaptureJobOptions OptionsEditionWidget::getOptions() const
{
    Qsm::CaptureJobOptions options{0, 0, QString(), {}};
    options.filters = _ui->teFilter->toPlainText();
    // An empty box has no current data and would give interface 0 here; Start is greyed while the
    // box is empty.
    options.interfaces.append(_ui->cbInterface->currentData(Qt::UserRole).toInt());
    options.packetLimit = _ui->sbPackets->value();
    options.timeLimit = qint64(_ui->sbSeconds->value());
    return options;
}

void OptionsEditionWidget::setCaptureSettings(const Qsm::PcapInfo& info)
{
    _ui->teFilter->setPlainText(info.filters);
    _ui->sbPackets->setValue(info.packetLimit);
    _ui->sbSeconds->setValue(info.timeLimit);
}

void OptionsEditionWidget::on_pbLaunchCaptureJob_clicked()
{
    if (_entity)
        _entity->createCaptureJob(getOptions());
}

void OptionsEditionWidget::on_pbResetCaptureJob_clicked()
{
    // -1 means no selection, the only valid index of an empty box.
    _ui->cbInterface->setCurrentIndex(_ui->cbInterface->count() > 0 ? 0 : -1);
    _ui->teFilter->clear();
    _ui->sbSeconds->setValue(0);
    _ui->sbPackets->setValue(0);
}

void OptionsEditionWidget::_showCaptureError(const QString& message)
{
    // The master's words, never markup.
    QPointer<QMessageBox> box = makeFailureBox(QMessageBox::Critical, tr("Network capture error"), message, this);
    box->setDefaultButton(static_cast<QPushButton*>(nullptr));
    box->exec();
    // exec() runs its own event loop, in which the box may be destroyed; the pointer is then null
    // and this does nothing.
    delete box;
}

} // namespace Qsv
