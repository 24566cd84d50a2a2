#include "gui/shared/widgets/platformmonitor/monitorframes.h"

#include "gui/shared/core/common/platformmonitormodel.h"

#include "ui_generalinformationwidget.h"
#include "ui_hardwaremonitoringwidget.h"
#include "ui_quellinmonitoringwidget.h"
#include "ui_quellinsettingswidget.h"
#include "ui_systeminformationwidget.h"

namespace Qsv {

MonitorWidget::MonitorWidget(QWidget* parent)
    : QFrame(parent)
{
    setStyleSheet(QStringLiteral("background-color: #253346; color:white;"));
}

void MonitorWidget::_setLabelText(QLabel* label, const QString& text)
{
    label->setText(text.isNull() ? tr("N/A") : text);
}

void MonitorWidget::_clearLabel(QLabel* label) { _setLabelText(label, QString()); }

GeneralInformationWidget::GeneralInformationWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::GeneralInformationWidget)
{
    _ui->setupUi(this);
}

GeneralInformationWidget::~GeneralInformationWidget() { delete _ui; }

void GeneralInformationWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label : {_ui->nameLabel, _ui->versionLabel, _ui->capabilitiesLabel, _ui->serviceAddressLabel})
            _clearLabel(label);
        return;
    }
    // The name is plain text (it titles the panel too): escaped for the rich-text label.
    const QString name = item->getName();
    _setLabelText(_ui->nameLabel, name.isNull() ? name : name.toHtmlEscaped());
    _setLabelText(_ui->versionLabel, item->getVersion());
    _setLabelText(_ui->capabilitiesLabel, item->getServiceCapabilities());
    _setLabelText(_ui->serviceAddressLabel, item->getServiceHost());
}

QuellinSettingsWidget::QuellinSettingsWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::QuellinSettingsWidget)
{
    _ui->setupUi(this);
}

QuellinSettingsWidget::~QuellinSettingsWidget() { delete _ui; }

void QuellinSettingsWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label : {_ui->maxthreadLabel, _ui->maxcpuLabel, _ui->maxmemoryLabel})
            _clearLabel(label);
        return;
    }
    _setLabelText(_ui->maxthreadLabel, item->getQsmMaxThread());
    _setLabelText(_ui->maxcpuLabel, item->getQsmMaxProcessors());
    _setLabelText(_ui->maxmemoryLabel, item->getQsmMaxMemory());
}

SystemInformationWidget::SystemInformationWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::SystemInformationWidget)
{
    _ui->setupUi(this);
}

SystemInformationWidget::~SystemInformationWidget() { delete _ui; }

void SystemInformationWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label : {_ui->kernelLabel, _ui->processorLabel, _ui->memoryLabel, _ui->swapLabel})
            _clearLabel(label);
        return;
    }
    _setLabelText(_ui->kernelLabel, item->getSystemKernel());
    _setLabelText(_ui->processorLabel, item->getSystemProcessor());
    _setLabelText(_ui->memoryLabel, item->getSystemMemory());
    _setLabelText(_ui->swapLabel, item->getSystemSwap());
}

HardwareMonitoringWidget::HardwareMonitoringWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::HardwareMonitoringWidget)
{
    _ui->setupUi(this);
}

HardwareMonitoringWidget::~HardwareMonitoringWidget() { delete _ui; }

void HardwareMonitoringWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label : {_ui->uptimeLabel, _ui->cpuLabel, _ui->memoryLabel, _ui->swapLabel, _ui->disksLabel})
            _clearLabel(label);
        return;
    }
    _setLabelText(_ui->uptimeLabel, item->getSystemUptime());
    _setLabelText(_ui->cpuLabel, item->getSystemCpuLoad());
    _setLabelText(_ui->memoryLabel, item->getSystemMemoryLoad());
    _setLabelText(_ui->swapLabel, item->getSystemSwapLoad());
    _setLabelText(_ui->disksLabel, item->getDisksStatus());
}

QuellinMonitoringWidget::QuellinMonitoringWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::QuellinMonitoringWidget)
{
    _ui->setupUi(this);
}

QuellinMonitoringWidget::~QuellinMonitoringWidget() { delete _ui; }

void QuellinMonitoringWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label :
             {_ui->uptimeLabel, _ui->processorsLabel, _ui->memoryLabel, _ui->entitiesLabel, _ui->netcardLabel})
            _clearLabel(label);
        return;
    }
    _setLabelText(_ui->uptimeLabel, item->getServiceUptime());
    _setLabelText(_ui->processorsLabel, item->getQsmCpuUsage());
    _setLabelText(_ui->memoryLabel, item->getQsmMemoryUsage());
    _setLabelText(_ui->entitiesLabel, item->getQsmDefinedEntities());
    _setLabelText(_ui->netcardLabel, item->getQsmNetcards());
}

} // namespace Qsv
