#include "gui/shared/widgets/displayrecordsdialog/displayrecordsdialog.h"

#include "gui/shared/widgets/common/greyedtip.h"

#include "ui_displayrecordsdialog.h"

#include "gui/shared/resources.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/session/utility.h"

#include "common/slice/services/types.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <functional>

namespace Qsv {

// ---- The model -----------------------------------------------------------------------

DisplayRecordsModel::DisplayRecordsModel(QsmClient::DomainEntity* machine, QObject* parent)
    : IdRowsModel(4, parent)
    , _machine(machine)
{
    if (!machine)
        return;
    connect(machine, &QsmClient::DomainEntity::displayRecordAdded, this, &DisplayRecordsModel::_addRecord);
    connect(machine, &QsmClient::DomainEntity::displayRecordDeleted, this, &DisplayRecordsModel::_removeRecord);
    // The hash has no order: highest record number first, the order of records of one start.
    QList<qint64> ids = machine->getRecordsHash().keys();
    std::sort(ids.begin(), ids.end(), std::greater<qint64>());
    for (qint64 id : ids)
        _addRecord(id);
}

DisplayRecordsModel::~DisplayRecordsModel() = default;

QVariant DisplayRecordsModel::data(const QModelIndex& index, int role) const
{
    const qlonglong id = index.isValid() ? idOfRow(index.row()) : -1;
    if (id < 0)
        return {};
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
    return titleOf(section, orientation, role, {tr("Name"), tr("Start Date"), tr("End Date"), tr("Size")});
}

void DisplayRecordsModel::_addRecord(qlonglong recordId)
{
    if (!appendId(recordId))
        changedId(recordId);
}

void DisplayRecordsModel::_removeRecord(qlonglong removedRecordId) { removeId(removedRecordId); }

// ---- The dialog ----------------------------------------------------------------------

DisplayRecordsDialog::DisplayRecordsDialog(QsmClient::DomainEntity* machine, QWidget* parent)
    : MachineFilesDialog(parent)
    , _ui(new Ui_DisplayRecordsDialog)
    , _machine(machine)
{
    _ui->setupUi(this);
    _ui->downloadPushButton->setIcon(QIcon(ICON_IMPORT));
    _ui->deletePushButton->setIcon(QIcon(ICON_TRASH));
    _ui->downloadProgressBar->hide();
    GreyedTip::setEnabled(_ui->recordHandlerWidget, false, tr("Select display records in the list first."));
    _domainShortNameChangedSlot();
    if (machine)
        connect(machine, &QsmClient::GenericEntity::refreshed, this, &DisplayRecordsDialog::_domainShortNameChangedSlot);
    _model = new DisplayRecordsModel(machine, this);
    showFiles(_ui->displayRecordsTableView, _model, DisplayRecordsModel::SortRole);
    _ui->displayRecordsTableView->sortByColumn(1, Qt::DescendingOrder);
    setDownloadControls(_ui->downloadProgressBar,
                        {_ui->displayRecordsTableView, _ui->downloadPushButton, _ui->deletePushButton});
}

DisplayRecordsDialog::~DisplayRecordsDialog() { delete _ui; }

void DisplayRecordsDialog::_domainShortNameChangedSlot()
{
    if (_machine)
        _ui->entityNameLabel->setText(tr("Display records for %1").arg(_machine->getShortName()));
}

void DisplayRecordsDialog::selectionChanged()
{
    GreyedTip::setEnabled(_ui->recordHandlerWidget, !selectedRows().isEmpty(),
                          tr("Select display records in the list first."));
}

void DisplayRecordsDialog::on_buttonBox_rejected() { reject(); }

void DisplayRecordsDialog::on_downloadPushButton_clicked()
{
    const QList<int> rows = selectedRows();
    if (rows.size() != 1 || !_machine)
        return;
    const QModelIndex row = proxy()->index(rows.first(), 0);
    // The master's name, reduced to its last component, is only a proposal.
    const QString proposed = QFileInfo(row.data(DisplayRecordsModel::NameRole).toString()).fileName();
    const qlonglong recordId = row.data(DisplayRecordsModel::IdRole).toLongLong();

    const QPointer<DisplayRecordsDialog> self(this);
    QPointer<QFileDialog> chooser = new QFileDialog(this, tr("Select destination directory"), QDir::homePath(),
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
    downloadAsked();
    _machine->downloadDisplayRecord(recordId, localPath, this, "_getFileTransferClient");
}

QString DisplayRecordsDialog::downloadFailedText() const { return tr("The display record could not be downloaded"); }

QString DisplayRecordsDialog::downloadedText(const QString&) const { return tr("File successfully downloaded"); }

void DisplayRecordsDialog::on_deletePushButton_clicked()
{
    const QList<int> rows = selectedRows();
    if (rows.size() != 1 || !_machine)
        return;
    _machine->deleteDisplayRecord(proxy()->index(rows.first(), 0).data(DisplayRecordsModel::IdRole).toLongLong());
}

} // namespace Qsv
