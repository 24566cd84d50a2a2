#include "gui/shared/widgets/displayrecordsdialog/displayrecordsdialog.h"

#include "ui_displayrecordsdialog.h"

#include "gui/shared/resources.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/session/utility.h"

#include "common/slice/services/types.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSortFilterProxyModel>

namespace Qsv {

// ---- The model -----------------------------------------------------------------------

DisplayRecordsModel::DisplayRecordsModel(QsmClient::DomainEntity* machine, QObject* parent)
    : QAbstractTableModel(parent)
    , _machine(machine)
{
    if (!machine)
        return;
    connect(machine, &QsmClient::DomainEntity::displayRecordAdded, this, &DisplayRecordsModel::_addRecord);
    connect(machine, &QsmClient::DomainEntity::displayRecordDeleted, this, &DisplayRecordsModel::_removeRecord);
    const QList<qint64> ids = machine->getRecordsHash().keys();
    for (qint64 id : ids)
        _addRecord(id);
}

DisplayRecordsModel::~DisplayRecordsModel() = default;

int DisplayRecordsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _recordIds.size(); }

int DisplayRecordsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant DisplayRecordsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _recordIds.size())
        return {};
    const qlonglong id = _recordIds.at(index.row());
    const Qsm::DisplayRecordInfo info = _machine ? _machine->getDisplayRecordInfo(id) : Qsm::DisplayRecordInfo();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return info.name;
        case 1:
            return QDateTime::fromMSecsSinceEpoch(info.startDate).toString(Qt::TextDate);
        case 2:
            return QDateTime::fromMSecsSinceEpoch(info.endDate).toString(Qt::TextDate);
        case 3:
            return info.size == -1 ? QString()
                                   : QsmClient::Utility::makeSizeReadable(info.size, QsmClient::BytesUnitEnum::Bytes);
        default:
            return {};
        }
    case SortRole:
        switch (index.column()) {
        case 0:
            return info.name;
        case 1:
            return QVariant::fromValue<qlonglong>(info.startDate);
        case 2:
            return QVariant::fromValue<qlonglong>(info.endDate);
        case 3:
            return QVariant::fromValue<qlonglong>(info.size);
        default:
            return {};
        }
    case NameRole:
        return info.name;
    case IdRole:
        return id;
    default:
        return {};
    }
}

QVariant DisplayRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return tr("Name");
        case 1:
            return tr("Start Date");
        case 2:
            return tr("End Date");
        case 3:
            return tr("Size");
        default:
            break;
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void DisplayRecordsModel::_addRecord(qlonglong recordId)
{
    const int existing = _recordIds.indexOf(recordId);
    if (existing >= 0) {
        Q_EMIT dataChanged(index(existing, 0), index(existing, columnCount() - 1));
        return;
    }
    const int n = _recordIds.size();
    beginInsertRows({}, n, n);
    _recordIds.append(recordId);
    endInsertRows();
}

void DisplayRecordsModel::_removeRecord(qlonglong removedRecordId)
{
    const int row = _recordIds.indexOf(removedRecordId);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    _recordIds.removeAt(row);
    endRemoveRows();
}

// ---- The dialog ----------------------------------------------------------------------

DisplayRecordsDialog::DisplayRecordsDialog(QsmClient::DomainEntity* machine, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_DisplayRecordsDialog)
    , _machine(machine)
{
    _ui->setupUi(this);
    _ui->downloadPushButton->setIcon(QIcon(ICON_IMPORT));
    _ui->deletePushButton->setIcon(QIcon(ICON_TRASH));
    _ui->downloadProgressBar->hide();
    _ui->recordHandlerWidget->setEnabled(false);
    _domainShortNameChangedSlot();
    if (machine)
        connect(machine, &QsmClient::GenericEntity::refreshed, this, &DisplayRecordsDialog::_domainShortNameChangedSlot);
    _model = new DisplayRecordsModel(machine, this);
    _proxy = new QSortFilterProxyModel(this);
    _proxy->setSortRole(DisplayRecordsModel::SortRole);
    _proxy->setSourceModel(_model);
    _ui->displayRecordsTableView->setModel(_proxy);
    _ui->displayRecordsTableView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    _ui->displayRecordsTableView->resizeColumnsToContents();
    connect(_ui->displayRecordsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DisplayRecordsDialog::_selectionChangedSlot);
}

DisplayRecordsDialog::~DisplayRecordsDialog() { delete _ui; }

void DisplayRecordsDialog::_domainShortNameChangedSlot()
{
    if (_machine)
        _ui->entityNameLabel->setText(tr("Display records for %1").arg(_machine->getShortName()));
}

QList<int> DisplayRecordsDialog::_selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : _ui->displayRecordsTableView->selectionModel()->selectedRows(0))
        rows << index.row();
    return rows;
}

void DisplayRecordsDialog::_selectionChangedSlot() { _ui->recordHandlerWidget->setEnabled(!_selectedRows().isEmpty()); }

void DisplayRecordsDialog::on_buttonBox_rejected() { reject(); }

void DisplayRecordsDialog::_showBox(int icon, const QString& title, const QString& text)
{
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void DisplayRecordsDialog::on_downloadPushButton_clicked()
{
    const QList<int> rows = _selectedRows();
    if (rows.size() != 1 || !_machine)
        return;
    const QModelIndex row = _proxy->index(rows.first(), 0);
    // The master's name, reduced to its last component, is only a proposal.
    const QString proposed = QFileInfo(row.data(DisplayRecordsModel::NameRole).toString()).fileName();
    const qlonglong recordId = row.data(DisplayRecordsModel::IdRole).toLongLong();

    const QPointer<DisplayRecordsDialog> self(this);
    QPointer<QFileDialog> chooser = new QFileDialog(this, tr("Select destination directory"), QDir::currentPath(),
                                                    QStringLiteral("*.mp4"));
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->selectFile(proposed);
    chooser->setWindowModality(Qt::ApplicationModal);
    const int chosen = chooser->exec();
    const QString localPath = chooser ? chooser->selectedFiles().value(0) : QString();
    delete chooser.data();
    if (!self || chosen != QDialog::Accepted || !_machine || localPath.isEmpty())
        return;
    _ui->displayRecordsTableView->setEnabled(false);
    _ui->downloadPushButton->setEnabled(false);
    _ui->deletePushButton->setEnabled(false);
    _machine->downloadDisplayRecord(recordId, localPath, this, "_getFileTransferClient");
}

void DisplayRecordsDialog::_getFileTransferClient(QsmClient::FileTransferClient* client)
{
    // The file dialog confirmed any replacement.
    if (client && client->startDownload(true)) {
        _transferClient = client;
        connect(client, &QsmClient::FileTransferClient::transferProgression, _ui->downloadProgressBar,
                &QProgressBar::setValue);
        connect(client, &QsmClient::FileTransferClient::transferFinished, this,
                &DisplayRecordsDialog::_transferClientFinishedSlot);
        connect(client, &QsmClient::FileTransferClient::transferFailed, this,
                &DisplayRecordsDialog::_transferFailedSlot);
        _ui->downloadProgressBar->show();
        return;
    }
    if (client)
        client->deleteLater();
    _endDownload();
    _showBox(QMessageBox::Critical, tr("Error"), tr("The display record could not be downloaded"));
}

void DisplayRecordsDialog::_endDownload()
{
    if (_transferClient) {
        disconnect(_transferClient, nullptr, this, nullptr);
        disconnect(_transferClient, nullptr, _ui->downloadProgressBar, nullptr);
        _transferClient->deleteLater();
        _transferClient = nullptr;
    }
    _ui->downloadProgressBar->setValue(0);
    _ui->downloadProgressBar->hide();
    _ui->displayRecordsTableView->setEnabled(true);
    _ui->downloadPushButton->setEnabled(true);
    _ui->deletePushButton->setEnabled(true);
}

void DisplayRecordsDialog::_transferClientFinishedSlot(QString, QString)
{
    _endDownload();
    _showBox(QMessageBox::Information, tr("Success"), tr("File successfully downloaded"));
}

void DisplayRecordsDialog::_transferFailedSlot(QString reason)
{
    _endDownload();
    _showBox(QMessageBox::Critical, tr("Error"), tr("The display record could not be downloaded: %1").arg(reason));
}

void DisplayRecordsDialog::on_deletePushButton_clicked()
{
    const QList<int> rows = _selectedRows();
    if (rows.size() != 1 || !_machine)
        return;
    _machine->deleteDisplayRecord(_proxy->index(rows.first(), 0).data(DisplayRecordsModel::IdRole).toLongLong());
}

} // namespace Qsv
