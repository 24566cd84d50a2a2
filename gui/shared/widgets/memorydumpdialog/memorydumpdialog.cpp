#include "gui/shared/widgets/memorydumpdialog/memorydumpdialog.h"

#include "ui_memorydumpdialog.h"

#include "gui/shared/resources.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/jobs/memorydump.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/utility.h"

#include "common/slice/services/types.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

namespace Qsv {

// ---- The model -----------------------------------------------------------------------

MemoryDumpModel::MemoryDumpModel(QsmClient::DomainEntity* machine, QObject* parent)
    : QAbstractTableModel(parent)
    , _machine(machine)
{
    if (!machine)
        return;
    connect(machine, &QsmClient::DomainEntity::memoryDumpAdded, this, &MemoryDumpModel::_addDump);
    connect(machine, &QsmClient::DomainEntity::memoryDumpChanged, this, &MemoryDumpModel::_updateDump);
    connect(machine, &QsmClient::DomainEntity::memoryDumpDeleted, this, &MemoryDumpModel::_removeDump);
    const QList<int> ids = machine->getDumpsHash().keys();
    for (int id : ids)
        _addDump(id);
}

MemoryDumpModel::~MemoryDumpModel() = default;

int MemoryDumpModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _dumpIds.size(); }
int MemoryDumpModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant MemoryDumpModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _dumpIds.size() || !_machine)
        return {};
    const int id = _dumpIds.at(index.row());
    const QsmClient::MemoryDump* dump = _machine->getMemoryDump(id);
    if (!dump)
        return {};
    const Qsm::MemoryDumpInfo info = dump->dumpInfos();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return info.name;
        case 1:
            return QDateTime::fromMSecsSinceEpoch(info.date).toString(Qt::TextDate);
        case 2:
            return sizeText(info.size);
        default:
            return {};
        }
    case SortRole:
        switch (index.column()) {
        case 0:
            return info.name;
        case 1:
            return QVariant::fromValue<qlonglong>(info.date);
        case 2:
            return QVariant::fromValue<qlonglong>(info.size);
        default:
            return {};
        }
    case FileNameRole:
        return info.fileName;
    case NameRole:
        return info.name;
    case IdRole:
        return id;
    case FinishedRole:
        return info.finished;
    default:
        return {};
    }
}

QVariant MemoryDumpModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return tr("Name");
        case 1:
            return tr("Date");
        case 2:
            return tr("Size");
        default:
            break;
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString MemoryDumpModel::sizeText(qint64 size)
{
    return size == -1 ? QString() : QsmClient::Utility::makeSizeReadable(size, QsmClient::BytesUnitEnum::Bytes);
}

void MemoryDumpModel::_addDump(int dumpId)
{
    if (_dumpIds.contains(dumpId)) {
        _updateDump(dumpId);
        return;
    }
    const int n = _dumpIds.size();
    beginInsertRows({}, n, n);
    _dumpIds.append(dumpId);
    endInsertRows();
}

void MemoryDumpModel::_updateDump(int dumpId)
{
    const int row = _dumpIds.indexOf(dumpId);
    if (row >= 0)
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void MemoryDumpModel::_removeDump(int removedDumpId)
{
    const int row = _dumpIds.indexOf(removedDumpId);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    _dumpIds.removeAt(row);
    endRemoveRows();
}

// ---- The dialog ----------------------------------------------------------------------

MemoryDumpDialog::MemoryDumpDialog(QsmClient::GenericEntity* entity, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_MemoryDumpDialog)
    , _machine(qobject_cast<QsmClient::DomainEntity*>(entity))
{
    _ui->setupUi(this);
    _ui->downloadPushButton->setIcon(QIcon(ICON_IMPORT));
    _ui->deletePushButton->setIcon(QIcon(ICON_TRASH));
    _ui->createPushButton->setIcon(QIcon(ICON_PLUS));
    _ui->newDumpProgressBar->hide();
    _ui->downloadProgressBar->hide();
    _ui->dumpHandlerWidget->setEnabled(false);
    if (!_machine) {
        _ui->newDumpWidget->setEnabled(false);
        return;
    }
    _domainShortNameChangedSlot();
    connect(_machine.data(), &QsmClient::GenericEntity::refreshed, this, &MemoryDumpDialog::_domainShortNameChangedSlot);
    _domainStatusChangedSlot();
    connect(_machine.data(), &QsmClient::GenericEntity::statusChanged, this,
            &MemoryDumpDialog::_domainStatusChangedSlot);

    _model = new MemoryDumpModel(_machine, this);
    _proxy = new QSortFilterProxyModel(this);
    _proxy->setSortRole(MemoryDumpModel::SortRole);
    _proxy->setSourceModel(_model);
    _ui->memoryDumpTableView->setModel(_proxy);
    // Rows keep the machine's order until the user sorts.
    _ui->memoryDumpTableView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    _ui->memoryDumpTableView->resizeColumnsToContents();
    connect(_ui->memoryDumpTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MemoryDumpDialog::_selectionChangedSlot);

    _dumpChanged();
    connect(_machine.data(), &QsmClient::DomainEntity::memoryDumpAdded, this, &MemoryDumpDialog::_dumpChanged);
    connect(_machine.data(), &QsmClient::DomainEntity::memoryDumpChanged, this, [this](int) { _dumpChanged(); });
}

MemoryDumpDialog::~MemoryDumpDialog() { delete _ui; }

void MemoryDumpDialog::_domainShortNameChangedSlot()
{
    if (_machine)
        _ui->entityNameLabel->setText(tr("Memory dumps for %1").arg(_machine->getShortName()));
}

void MemoryDumpDialog::_domainStatusChangedSlot()
{
    _ui->newDumpWidget->setEnabled(_machine && _machine->isStarted());
    on_memoryDumpNameLineEdit_textChanged(_ui->memoryDumpNameLineEdit->text());
}

void MemoryDumpDialog::on_memoryDumpNameLineEdit_textChanged(const QString& text)
{
    _ui->createPushButton->setEnabled(!text.isEmpty());
}

void MemoryDumpDialog::_dumpChanged()
{
    const bool running = _machine && _machine->hasAnyMemoryDumpRunning();
    _ui->newDumpProgressBar->setVisible(running);
    _ui->newDumpWidget->setVisible(!running);
    _selectionChangedSlot();
}

QList<int> MemoryDumpDialog::_selectedRows() const
{
    QList<int> rows;
    if (!_ui->memoryDumpTableView->selectionModel())
        return rows;
    for (const QModelIndex& index : _ui->memoryDumpTableView->selectionModel()->selectedRows(0))
        rows << index.row();
    return rows;
}

void MemoryDumpDialog::_selectionChangedSlot()
{
    const QList<int> rows = _selectedRows();
    bool enabled = !rows.isEmpty();
    for (int row : rows) {
        if (!_proxy->index(row, 0).data(MemoryDumpModel::FinishedRole).toBool())
            enabled = false;
    }
    _ui->dumpHandlerWidget->setEnabled(enabled);
}

void MemoryDumpDialog::on_buttonBox_rejected() { reject(); }

void MemoryDumpDialog::_showBox(int icon, const QString& title, const QString& text)
{
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MemoryDumpDialog::on_createPushButton_clicked()
{
    if (!_machine)
        return;
    _machine->startMemoryDump(_ui->memoryDumpNameLineEdit->text(),
                              QsmClient::guarded(this, [this](int jobId) { _createMemoryDumpJobSlot(jobId); }),
                              QsmClient::guarded(this, [this](std::exception_ptr) { _createMemoryDumpJobSlot(-1); }));
}

void MemoryDumpDialog::_createMemoryDumpJobSlot(int jobId)
{
    if (jobId >= 0)
        return;
    const QPointer<MemoryDumpDialog> self(this);
    _showBox(QMessageBox::Critical, tr("Error"), tr("Memory dump failed"));
    if (!self)
        return;
    _ui->newDumpProgressBar->hide();
    _ui->newDumpWidget->show();
}

void MemoryDumpDialog::on_downloadPushButton_clicked()
{
    const QList<int> rows = _selectedRows();
    if (rows.size() != 1 || !_machine)
        return;
    const QModelIndex row = _proxy->index(rows.first(), 0);
    const int dumpId = row.data(MemoryDumpModel::IdRole).toInt();

    const QPointer<MemoryDumpDialog> self(this);
    // The user's Downloads folder and a name after the machine; the master's file name
    // means nothing to the user.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (start.isEmpty() || !QDir(start).exists())
        start = QDir::homePath();
    QString machine = _machine->getShortName();
    machine.replace(QLatin1Char('/'), QLatin1Char('_')).remove(QChar(0)); // a plain name in that folder
    const QString proposed = QStringLiteral("%1-dump-%2.dump").arg(machine).arg(dumpId);
    QPointer<QFileDialog> chooser =
        new QFileDialog(this, tr("Save the memory dump as"), start + QLatin1Char('/') + proposed, QString());
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setFileMode(QFileDialog::AnyFile);
    // The replace question comes below, naming the file.
    chooser->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    chooser->setWindowModality(Qt::ApplicationModal);
    const int chosen = chooser->exec();
    const QString localPath = chooser ? chooser->selectedFiles().value(0) : QString();
    delete chooser.data();
    if (!self || chosen != QDialog::Accepted || !_machine || localPath.isEmpty())
        return;
    if (!QFileInfo(localPath).dir().exists()) {
        _showBox(QMessageBox::Warning, tr("Error"), tr("Destination directory doesn't exist"));
        return;
    }
    QsmClient::MemoryDump* dump = _machine->getMemoryDump(dumpId);
    if (!dump)
        return;
    if (QFileInfo::exists(localPath)) {
        QMessageBox question(QMessageBox::Question, tr("Memory dumps"),
                             tr("The file %1 already exists. Do you want to replace it?").arg(localPath),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setDefaultButton(QMessageBox::No);
        question.setTextFormat(Qt::PlainText);
        const int answer = question.exec();
        if (!self || answer != QMessageBox::Yes || !_machine)
            return;
        dump = _machine->getMemoryDump(dumpId);
        if (!dump)
            return;
    }
    dump->download(localPath, this, "_getFileTransferClient");
    _ui->newDumpWidget->setEnabled(false);
    _ui->memoryDumpTableView->setEnabled(false);
    _ui->downloadPushButton->setEnabled(false);
    _ui->deletePushButton->setEnabled(false);
}

void MemoryDumpDialog::_getFileTransferClient(QsmClient::FileTransferClient* client)
{
    // The question was answered before the request: an existing file is replaced here.
    if (client && client->startDownload(true)) {
        _transferClient = client;
        connect(client, &QsmClient::FileTransferClient::transferProgression, _ui->downloadProgressBar,
                &QProgressBar::setValue);
        connect(client, &QsmClient::FileTransferClient::transferFinished, this,
                &MemoryDumpDialog::_transferClientFinishedSlot);
        connect(client, &QsmClient::FileTransferClient::transferFailed, this, &MemoryDumpDialog::_transferFailedSlot);
        _ui->downloadProgressBar->show();
        return;
    }
    if (client)
        client->deleteLater();
    _endDownload();
    _showBox(QMessageBox::Critical, tr("Error"), tr("The memory dump could not be downloaded"));
}

void MemoryDumpDialog::_endDownload()
{
    if (_transferClient) {
        disconnect(_transferClient, nullptr, this, nullptr);
        disconnect(_transferClient, nullptr, _ui->downloadProgressBar, nullptr);
        _transferClient->deleteLater();
        _transferClient = nullptr;
    }
    _ui->downloadProgressBar->setValue(0);
    _ui->downloadProgressBar->hide();
    _domainStatusChangedSlot();
    _ui->memoryDumpTableView->setEnabled(true);
    _ui->downloadPushButton->setEnabled(true);
    _ui->deletePushButton->setEnabled(true);
}

void MemoryDumpDialog::_transferClientFinishedSlot(QString, QString localFileName)
{
    _endDownload();
    _showBox(QMessageBox::Information, tr("Success"),
             tr("The memory dump was saved as %1").arg(QDir::toNativeSeparators(localFileName)));
}

void MemoryDumpDialog::_transferFailedSlot(QString reason)
{
    _endDownload();
    _showBox(QMessageBox::Critical, tr("Error"), tr("The memory dump could not be downloaded: %1").arg(reason));
}

void MemoryDumpDialog::on_deletePushButton_clicked()
{
    const QList<int> rows = _selectedRows();
    if (rows.size() != 1 || !_machine)
        return;
    const int dumpId = _proxy->index(rows.first(), 0).data(MemoryDumpModel::IdRole).toInt();
    if (QsmClient::MemoryDump* dump = _machine->getMemoryDump(dumpId))
        dump->remove();
}

} // namespace Qsv
