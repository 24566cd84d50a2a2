#pragma once
// The screen recordings the platform keeps for one machine: a table of them (name,
// start, end, size), the download of one into a file the operator names, and deletion.
// The rows follow the machine's record signals, newest start first until the user sorts
// on another column. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include "gui/shared/core/common/idrowsmodel.h"
#include "gui/shared/widgets/common/machinefilesdialog.h"

#include <QPointer>

class Ui_DisplayRecordsDialog;

namespace QsmClient {
class DomainEntity;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT DisplayRecordsModel : public IdRowsModel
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

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private Q_SLOTS:
    // An id already listed is not listed again (the machine re-announces a replaced one).
    void _addRecord(qlonglong recordId);
    void _removeRecord(qlonglong removedRecordId);

private:
    QPointer<QsmClient::DomainEntity> _machine;
};

class CORVANELGUI_EXPORT DisplayRecordsDialog : public MachineFilesDialog
{
    Q_OBJECT
public:
    DisplayRecordsDialog(QsmClient::DomainEntity* machine, QWidget* parent = nullptr);
    ~DisplayRecordsDialog() override;

private Q_SLOTS:
    void _domainShortNameChangedSlot();
    void on_buttonBox_rejected();
    void on_downloadPushButton_clicked();
    void on_deletePushButton_clicked();

private:
    void selectionChanged() override;
    QString downloadFailedText() const override;
    QString downloadedText(const QString& localFile) const override;

    Ui_DisplayRecordsDialog* _ui;
    QPointer<QsmClient::DomainEntity> _machine;
    DisplayRecordsModel* _model = nullptr;
};

} // namespace Qsv
