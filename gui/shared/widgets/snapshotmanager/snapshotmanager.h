#pragma once
// The snapshots of one machine as a tree (each under the snapshot it was taken from, the
// current one in bold), with revert, delete, details and create. The tree is built once
// from the machine's cached list and follows the master's pushes; the answers of the
// calls only report failures and end the busy state. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QModelIndex>
#include <QPointer>
#include <QString>

#include <exception>

class Ui_SnapshotManager;
class QItemSelection;

namespace Qsm {
struct Snapshot;
} // namespace Qsm

namespace QsmClient {
class DomainEntity;
} // namespace QsmClient

namespace Qsv {

class FilterLineEdit;
class SnapshotTreeModel;
class SnapshotTreeModelItem;

class CORVANELGUI_EXPORT SnapshotManager : public QDialog
{
    Q_OBJECT
public:
    SnapshotManager(QsmClient::DomainEntity* entity, QWidget* parent = nullptr);
    ~SnapshotManager() override;

private Q_SLOTS:
    void on_actionCreate_snapshot_triggered();
    void on_actionRevert_to_snapshot_triggered();
    void on_actionDelete_snapshot_triggered();
    void _detailsIsVisible(bool visible);
    void _selectedSnapshotChangedSlot();
    void _enableActions(bool enabled);
    void _resizeColumns();
    void _snapshotDeletedSlot(const QString& snapshotName);
    void _applyFilter();

private:
    friend class SnapshotManagerTest;

    // Connected by pointer: the snapshot type stays out of the meta-object.
    void _currentSnapshotChangedSlot(const Qsm::Snapshot& snapshot);
    void _populateModel();
    void _updateIndex(const QModelIndex& index);
    void _updateButtons(const QModelIndex& index);
    void _actionFailure(const QString& action, const QString& snapshotName, const QString& reason);
    SnapshotTreeModelItem* _currentItem() const;
    // The answer of one call: a refusal is reported; any answer ends the busy state.
    void _answered(const QString& action, bool done, const QString& snapshotName);
    void _failed(const QString& action, const QString& snapshotName, std::exception_ptr failure);
    // Asks a Yes/No question (No by default); true on Yes while the machine is still there.
    bool _confirm(const QString& title, const QString& question);
    // Shows the rows whose name holds the filter text, with their ancestors.
    bool _filterRows(const QModelIndex& parent, const QString& text);

    Ui_SnapshotManager* _ui;
    SnapshotTreeModel* _model = nullptr;
    QPointer<QsmClient::DomainEntity> _machine;
    // Its name for a failure told after it went.
    QString _machineName;
    // What the dialog says once the running revert or delete is done.
    QString _done;
    QHash<QString, SnapshotTreeModelItem*> _items;
    FilterLineEdit* _filter = nullptr;
    // The snapshot a delete waits for: its deletion push ends the busy state.
    QString _deleting;
    bool _refusalShown = false;
};

} // namespace Qsv
