#pragma once
// The memory dumps of one machine: a table of them (name, date, size), a new dump under
// a typed name, the download of a finished dump into a chosen folder, and deletion. The
// rows follow the machine's dump signals. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QPointer>

class Ui_MemoryDumpDialog;
class QSortFilterProxyModel;

namespace QsmClient {
class DomainEntity;
class FileTransferClient;
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT MemoryDumpModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role {
        FileNameRole = Qt::UserRole + 1,
        NameRole,
        IdRole,
        FinishedRole,
        // The raw value a column sorts on: name, date in ms, size in bytes.
        SortRole,
    };

    MemoryDumpModel(QsmClient::DomainEntity* machine, QObject* parent = nullptr);
    ~MemoryDumpModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The Size column's text: empty for an unknown size (-1).
    static QString sizeText(qint64 size);

private Q_SLOTS:
    // An id already listed is not listed again.
    void _addDump(int dumpId);
    void _updateDump(int dumpId);
    void _removeDump(int removedDumpId);

private:
    QPointer<QsmClient::DomainEntity> _machine;
    QList<int> _dumpIds;
};

class CORVANELGUI_EXPORT MemoryDumpDialog : public QDialog
{
    Q_OBJECT
public:
    MemoryDumpDialog(QsmClient::GenericEntity* entity, QWidget* parent = nullptr);
    ~MemoryDumpDialog() override;

private Q_SLOTS:
    void _domainShortNameChangedSlot();
    void _domainStatusChangedSlot();
    void _selectionChangedSlot();
    void on_buttonBox_rejected();
    void on_downloadPushButton_clicked();
    void on_deletePushButton_clicked();
    void on_createPushButton_clicked();
    void on_memoryDumpNameLineEdit_textChanged(const QString& text);
    void _createMemoryDumpJobSlot(int jobId);
    // Called by name by the dump's download.
    void _getFileTransferClient(QsmClient::FileTransferClient* client);
    void _transferClientFinishedSlot(QString remoteFileName, QString localFileName);
    void _transferFailedSlot(QString reason);
    void _dumpChanged();

private:
    friend class MemoryDumpDialogTest;

    QList<int> _selectedRows() const;
    // The download is over (done or not): the client goes, the controls come back.
    void _endDownload();
    void _showBox(int icon, const QString& title, const QString& text);

    Ui_MemoryDumpDialog* _ui;
    QPointer<QsmClient::DomainEntity> _machine;
    MemoryDumpModel* _model = nullptr;
    QSortFilterProxyModel* _proxy = nullptr;
    QPointer<QsmClient::FileTransferClient> _transferClient;
};

} // namespace Qsv
