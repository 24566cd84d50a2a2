/*
 * Puts a model behind a sorting proxy in a subclass's table, widens the dialog to its columns, and
 * sees one file transfer through to the box that closes it. A subclass calls showFiles and
 * setDownloadControls first, then downloadAsked when it requests a file; the client arrives in
 * _getFileTransferClient. A transfer that finishes, fails or cannot start goes through
 * _endDownload, which turns the controls back on before the box opens.
 */
#include "gui/shared/widgets/common/machinefilesdialog.h"

#include "gui/shared/widgets/common/qsvdialoghandler.h"

#include "libqsmclient/jobs/filetransferclient.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace Qsv {

MachineFilesDialog::MachineFilesDialog(QWidget* parent)
    : QDialog(parent)
{}

MachineFilesDialog::~MachineFilesDialog() = default;

void MachineFilesDialog::showFiles(QTableView* table, QAbstractItemModel* model, int sortRole)
{
    _table = table;
    _proxy = new QSortFilterProxyModel(this);
    _proxy->setSortRole(sortRole);
    _proxy->setSourceModel(model);
    table->setModel(_proxy);
    // Section -1 marks no column as sorted, so the rows stay in the source model's order.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->resizeColumnsToContents();
    // Rows may come after the dialog opens: the columns follow them.
    connect(model, &QAbstractItemModel::rowsInserted, this, &MachineFilesDialog::_fitColumns);
    // The proxy connected to the model earlier, in setSourceModel, so it has already taken in the
    // change when the columns are measured.
    connect(model, &QAbstractItemModel::modelReset, this, &MachineFilesDialog::_fitColumns);
    // Must follow setModel, which gives the table a new selection model.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
}

void MachineFilesDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    _fitColumns();
}

void MachineFilesDialog::_fitColumns()
{
    if (!_table || !_table->model())
        return;
    _table->resizeColumnsToContents();
    // Shown, the dialog widens so that no column is cut (the last one stretches).
    int needed = 0;
    for (int column = 0; column < _table->model()->columnCount(); ++column)
        needed += _table->columnWidth(column);
    const int missing = needed - _table->viewport()->width();
    // Columns of 120, 200 and 180 in a viewport of 420 leave 80 missing, so a dialog 600 wide
    // becomes 680. It never shrinks here, and a hidden dialog is left alone because its viewport
    // may not be laid out yet.
    if (missing > 0 && isVisible())
        resize(width() + missing, height());
}

QList<int> MachineFilesDialog::selectedRows() const
{
    QList<int> rows;
    if (!_table || !_table->selectionModel())
        return rows;
    // Gives one index per row, and only for rows selected in all their columns.
    for (const QModelIndex& index : _table->selectionModel()->selectedRows(0))
        rows << index.row();
    return rows;
}

void MachineFilesDialog::setDownloadControls(QProgressBar* progress, const QList<QWidget*>& busy)
{
    _progress = progress;
    _busy.clear();
    for (QWidget* widget : busy)
        _busy << widget;
}

void MachineFilesDialog::downloadAsked()
{
    for (QWidget* widget : qAsConst(_busy))
        if (widget)
            widget->setEnabled(false);
}

void MachineFilesDialog::showBox(int icon, const QString& title, const QString& text)
{
    execFailureBox(static_cast<QMessageBox::Icon>(icon), title, text, this);
}

void MachineFilesDialog::_getFileTransferClient(QsmClient::FileTransferClient* client)
{
    // The file dialog or the replace question came before the request: an existing file
    // is replaced here.
    if (client && client->startDownload(true)) {
        _transferClient = client;
        if (_progress)
            connect(client, &QsmClient::FileTransferClient::transferProgression, _progress, &QProgressBar::setValue);
        connect(client, &QsmClient::FileTransferClient::transferFinished, this,
                &MachineFilesDialog::_transferClientFinishedSlot);
        connect(client, &QsmClient::FileTransferClient::transferFailed, this, &MachineFilesDialog::_transferFailedSlot);
        if (_progress)
            _progress->show();
        return;
    }
    // _transferClient was not set to this client, so _endDownload would not delete it.
    if (client)
        client->deleteLater();
    _endDownload();
    showBox(QMessageBox::Critical, tr("Error"), downloadFailedText());
}

void MachineFilesDialog::_endDownload()
{
    if (_transferClient) {
        // The client lives on until its deferred deletion, so a late signal must not end the
        // download twice. The progress bar is a receiver of its own and needs its own disconnect.
        disconnect(_transferClient, nullptr, this, nullptr);
        if (_progress)
            disconnect(_transferClient, nullptr, _progress, nullptr);
        // Deferred because this can run inside a signal the client is still emitting.
        _transferClient->deleteLater();
        _transferClient = nullptr;
    }
    if (_progress) {
        _progress->setValue(0);
        _progress->hide();
    }
    downloadEnded();
    for (QWidget* widget : qAsConst(_busy))
        if (widget)
            widget->setEnabled(true);
}

void MachineFilesDialog::_transferClientFinishedSlot(QString, QString localFileName)
{
    _endDownload();
    showBox(QMessageBox::Information, tr("Success"), downloadedText(localFileName));
}

void MachineFilesDialog::_transferFailedSlot(QString reason)
{
    _endDownload();
    // Both texts go in with one arg call, so a "%1" inside the reason stays as it is.
    showBox(QMessageBox::Critical, tr("Error"), tr("%1: %2").arg(downloadFailedText(), reason));
}

} // namespace Qsv
