#pragma once
// What the dialogs over one machine's stored files share (memory dumps, display records):
// their sortable table, the selected rows, plain-text boxes, and one download at a time
// with its progress bar, the controls it turns off meanwhile and the box that ends it.
// GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QAbstractItemModel;
class QProgressBar;
class QSortFilterProxyModel;
class QTableView;

namespace QsmClient {
class FileTransferClient;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT MachineFilesDialog : public QDialog
{
    Q_OBJECT
public:
    ~MachineFilesDialog() override;

protected:
    explicit MachineFilesDialog(QWidget* parent);

    // Shows `model` in `table` through a proxy sorting on `sortRole`; the rows keep the
    // machine's order until the user sorts. selectionChanged runs on each change.
    void showFiles(QTableView* table, QAbstractItemModel* model, int sortRole);
    QSortFilterProxyModel* proxy() const { return _proxy; }
    // The proxy rows selected; none before showFiles.
    QList<int> selectedRows() const;
    virtual void selectionChanged() = 0;

    // The download's progress bar, and the controls off while it runs (on again after).
    void setDownloadControls(QProgressBar* progress, const QList<QWidget*>& busy);
    // The download was asked for: the controls go off until it ends.
    void downloadAsked();
    // What the boxes say: no transfer could start (also followed by ": <reason>" when it
    // failed), and the file was saved.
    virtual QString downloadFailedText() const = 0;
    virtual QString downloadedText(const QString& localFile) const = 0;
    // Runs when a download has ended, done or not, before its box.
    virtual void downloadEnded() {}

    void showBox(int icon, const QString& title, const QString& text);
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    // Called by name by the machine's download requests.
    void _getFileTransferClient(QsmClient::FileTransferClient* client);
    void _transferClientFinishedSlot(QString remoteFileName, QString localFileName);
    void _transferFailedSlot(QString reason);

private:
    void _endDownload();
    // Columns as wide as their contents, the dialog as wide as the columns.
    void _fitColumns();

    QTableView* _table = nullptr;
    QSortFilterProxyModel* _proxy = nullptr;
    QProgressBar* _progress = nullptr;
    QList<QPointer<QWidget>> _busy;
    QPointer<QsmClient::FileTransferClient> _transferClient;
};

} // namespace Qsv
