#pragma once
// Names and describes a new snapshot of one machine. Save accepts only a name that is
// not empty and not already one of the machine's snapshots (exact, case-sensitive);
// the dialog sends nothing itself. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class Ui_SnapshotCreationDialog;

namespace Qsm {
struct Snapshot;
} // namespace Qsm

namespace QsmClient {
class DomainEntity;
} // namespace QsmClient

class QLabel;

namespace Qsv {

class CORVANELGUI_EXPORT SnapshotCreationDialog : public QDialog
{
    Q_OBJECT
public:
    SnapshotCreationDialog(QsmClient::DomainEntity* entity, QWidget* parent = nullptr);
    ~SnapshotCreationDialog() override;

    // The name and description saved; all empty before a successful Save.
    Qsm::Snapshot snapshot() const;

private Q_SLOTS:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    friend class SnapshotCreationDialogTest;

    Ui_SnapshotCreationDialog* _ui;
    QPointer<QsmClient::DomainEntity> _entity;
    QString _name;
    QString _description;
    // Why Save was refused, in words.
    QLabel* _refusal = nullptr;
};

} // namespace Qsv
