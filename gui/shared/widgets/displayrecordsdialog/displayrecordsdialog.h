#pragma once
// The screen recordings the platform keeps for one machine: a table of them (name,
// start, end, size), the download of one into a file the operator names, and deletion.
// The rows follow the machine's record signals. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QPointer>

class Ui_DisplayRecordsDialog;
class QSortFilterProxyModel;

namespace QsmClient {
class DomainEntity;
class FileTransferClient;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT DisplayRecordsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        IdRole = Qt::UserRole + 3,
        // The raw value a column sorts on: name, start and end in ms, size in bytes.
        SortRole = Qt::UserRole + 4,
    };

    DisplayRecordsModel(QsmClient::DomainEntity* machine, QObject* parent = nullptr);
    ~DisplayRecordsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private Q_SLOTS:
    // An id already listed is not listed again (the machine re-announces a replaced one).
    void _addRecord(qlonglong recordId);
    void _removeRecord(qlonglong removedRecordId);

private:
    QPointer<QsmClient::DomainEntity> _machine;
    QList<qlonglong> _recordIds;
};

class CORVANELGUI_EXPORT DisplayRecordsDialog : public QDialog
{
    Q_OBJECT
public:
    DisplayRecordsDialog(QsmClient::DomainEntity* machine, QWidget* parent = nullptr);
    ~DisplayRecordsDialog() override;

private Q_SLOTS:
    void _domainShortNameChangedSlot();
    void _selectionChangedSlot();
    void on_buttonBox_rejected();
    void on_downloadPushButton_clicked();
    void on_deletePushButton_clicked();
    // Called by name by the machine's download.
    void _getFileTransferClient(QsmClient::FileTransferClient* client);
    void _transferClientFinishedSlot(QString remoteFileName, QString localFileName);
    void _transferFailedSlot(QString reason);

private:
    QList<int> _selectedRows() const;
    void _endDownload();
    void _showBox(int icon, const QString& title, const QString& text);

    Ui_DisplayRecordsDialog* _ui;
    QPointer<QsmClient::DomainEntity> _machine;
    DisplayRecordsModel* _model = nullptr;
    QSortFilterProxyModel* _proxy = nullptr;
    QPointer<QsmClient::FileTransferClient> _transferClient;
};

} // namespace Qsv
