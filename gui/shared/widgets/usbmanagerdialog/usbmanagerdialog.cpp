#include "gui/shared/widgets/usbmanagerdialog/usbmanagerdialog.h"

#include "ui_usbmanagerdialog.h"

#include "gui/shared/vanehub/remotemanager.h"
#include "libqsmclient/entity/domain.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QPair>
#include <QTableWidgetItem>

namespace Qsv {

namespace {

QStringList usbDialogHeaders()
{
    return {UsbManagerDialog::tr("redirect"),  UsbManagerDialog::tr("Manufacturer"),
            UsbManagerDialog::tr("Product"),   UsbManagerDialog::tr("Descriptor"),
            UsbManagerDialog::tr("Bus"),       UsbManagerDialog::tr("Address"),
            UsbManagerDialog::tr("Connected"), UsbManagerDialog::tr("Connected by another session")};
}

} // namespace

UsbManagerDialog::UsbManagerDialog(QsmClient::DomainEntity* entity, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_UsbManagerDialog)
    , _machine(entity)
{
    _ui->setupUi(this);
    _ui->usbTableWidget->setColumnCount(8);
    _ui->usbTableWidget->setHorizontalHeaderLabels(usbDialogHeaders());
    RemoteAccess::RemoteManager* consoles = RemoteAccess::RemoteManager::instance();
    if (entity && consoles) {
        _consoleId = entity->getId();
        _usbManager = consoles->usbManager(_consoleId);
    }
    if (_usbManager)
        connect(_usbManager.data(), &RemoteAccess::UsbManager::devicesReset, this, &UsbManagerDialog::refresh);
    refresh();
}

UsbManagerDialog::~UsbManagerDialog() { delete _ui; }

void UsbManagerDialog::refresh()
{
    QTableWidget* table = _ui->usbTableWidget;
    _rowDevices.clear();
    table->clear();
    table->setColumnCount(8);
    table->setHorizontalHeaderLabels(usbDialogHeaders());
    const QList<RemoteAccess::UsbDevice> devices = _usbManager ? _usbManager->devices()
                                                               : QList<RemoteAccess::UsbDevice>();
    RemoteAccess::RemoteManager* consoles = RemoteAccess::RemoteManager::instance();
    table->setRowCount(devices.size());
    int connectedRows = 0;
    for (int row = 0; row < devices.size(); ++row) {
        const RemoteAccess::UsbDevice& device = devices.at(row);
        const QStringList texts{device.manufacturer, device.product, device.descriptor, device.bus, device.address};
        for (int column = 1; column <= 5; ++column)
            table->setItem(row, column, new QTableWidgetItem(texts.at(column - 1)));
        table->setItem(row, 6, new QTableWidgetItem(device.connected ? tr("Yes") : tr("No")));
        const qint64 holder = consoles ? consoles->usbDeviceConnected(device, _consoleId) : -1;
        auto* tick = new QTableWidgetItem();
        tick->setFlags(holder < 0 ? Qt::ItemFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled)
                                  : Qt::ItemFlags(Qt::ItemIsEnabled));
        table->setItem(
            row, 7,
            new QTableWidgetItem(holder < 0 ? tr("No") : tr("Yes, by %1").arg(consoles->getShortNameById(holder))));
        tick->setCheckState(device.connected ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, 0, tick);
        for (int column = 0; column < 8; ++column) {
            if (device.connected)
                table->item(row, column)->setBackground(Qt::darkGreen);
            if (holder >= 0)
                table->item(row, column)->setBackground(Qt::darkGray);
        }
        if (device.connected)
            ++connectedRows;
        _rowDevices.append(device);
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    const int count = _machine ? _machine->usbRedirectionCount() : 0;
    // An empty list says why it is empty, rather than a count of devices that are not there.
    if (!_usbManager)
        _ui->usbRedirectionCountLabel->setText(
            tr("No USB device can be listed: the machine's console is not open on this computer."));
    else if (devices.isEmpty())
        _ui->usbRedirectionCountLabel->setText(tr("No USB device is plugged into this computer."));
    else
        _ui->usbRedirectionCountLabel->setText(tr("%1 usb device(s) can be redirected").arg(count - connectedRows));
}

void UsbManagerDialog::apply()
{
    if (!_usbManager) {
        refresh();
        return;
    }
    // The list may have changed since the rows were made: each row's device is found
    // again by identity, never taken by its row number.
    const QList<RemoteAccess::UsbDevice> current = _usbManager->devices();
    QTableWidget* table = _ui->usbTableWidget;
    // Decided before any call: a call may rebuild the table.
    QList<QPair<RemoteAccess::UsbDevice, bool>> changes;
    for (int row = 0; row < table->rowCount() && row < _rowDevices.size(); ++row) {
        const QTableWidgetItem* tick = table->item(row, 0);
        if (!tick)
            continue;
        const RemoteAccess::UsbDevice& listed = _rowDevices.at(row);
        const bool connect = tick->checkState() == Qt::Checked && !listed.connected;
        const bool disconnect = tick->checkState() == Qt::Unchecked && listed.connected;
        if (!connect && !disconnect)
            continue;
        for (const RemoteAccess::UsbDevice& device : current) {
            if (device.sameDevice(listed)) {
                changes.append({device, connect});
                break;
            }
        }
    }
    for (const auto& change : qAsConst(changes)) {
        // The console may close during a call.
        if (!_usbManager)
            break;
        if (change.second)
            _usbManager->connectUsbDevice(change.first);
        else
            _usbManager->disconnectUsbDevice(change.first);
    }
    refresh();
}

void UsbManagerDialog::on_buttonBox_clicked(QAbstractButton* button)
{
    switch (_ui->buttonBox->buttonRole(button)) {
    case QDialogButtonBox::ApplyRole:
        apply();
        break;
    case QDialogButtonBox::RejectRole:
        reject();
        break;
    default:
        break;
    }
}

} // namespace Qsv
