#pragma once
// The memory dumps of one machine: a table of them (name, date, size), a new dump under
// a typed name, the download of a finished dump into a chosen folder, and deletion. The
// rows follow the machine's dump signals, newest first until the user sorts on another
// column. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include "gui/shared/core/common/idrowsmodel.h"
#include "gui/shared/widgets/common/machinefilesdialog.h"

#include <QPointer>

class Ui_MemoryDumpDialog;

namespace QsmClient {
class DomainEntity;
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT MemoryDumpModel : public IdRowsModel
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
};

class CORVANELGUI_EXPORT MemoryDumpDialog : public MachineFilesDialog
{
    Q_OBJECT
public:
    MemoryDumpDialog(QsmClient::GenericEntity* entity, QWidget* parent = nullptr);
    ~MemoryDumpDialog() override;

private Q_SLOTS:
    void _domainShortNameChangedSlot();
    void _domainStatusChangedSlot();
    void on_buttonBox_rejected();
    void on_downloadPushButton_clicked();
    void on_deletePushButton_clicked();
    void on_createPushButton_clicked();
    void on_memoryDumpNameLineEdit_textChanged(const QString& text);
    void _createMemoryDumpJobSlot(int jobId);
    void _dumpChanged();

private:
    friend class MemoryDumpDialogTest;

    void selectionChanged() override;
    static QString _pickFinished();
    QString downloadFailedText() const override;
    QString downloadedText(const QString& localFile) const override;
    void downloadEnded() override;

    Ui_MemoryDumpDialog* _ui;
    QPointer<QsmClient::DomainEntity> _machine;
    MemoryDumpModel* _model = nullptr;
};

} // namespace Qsv
