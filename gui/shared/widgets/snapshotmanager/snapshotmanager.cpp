/*
 * Runs the snapshot actions of one machine and keeps the tree in step with the machine's signals.
 * Revert and delete ask first, disable the dialog, then send their call; _answered or _failed
 * enables it again, and so can the matching signal if it comes sooner. The rows themselves change
 * only in the two slots for the machine's signals. The hash from names to tree items has to change
 * together with the model. Message boxes and the creation dialog run nested event loops, so what
 * may have gone meanwhile is checked again after them.
 */
#include "gui/shared/widgets/snapshotmanager/snapshotmanager.h"

#include "ui_snapshotmanager.h"

#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshottreemodel.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/session/guard.h"

#include "common/slice/services/types.h"
#include "rimefold/failuretext.h"

#include <QMessageBox>
#include <QtDebug>

namespace Qsv {

// A null entity gives an empty tree without machine connections, and the three snapshot actions
// then return without sending a call.
SnapshotManager::SnapshotManager(QsmClient::DomainEntity* entity, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_SnapshotManager)
    , _machine(entity)
    , _machineName(entity ? entity->getShortName() : QString())
{
    _ui->setupUi(this);
    setWindowTitle(tr("%1 snapshot").arg(entity ? entity->getShortName() : QString()));
    _ui->toolBar->setCloseable(false);

    _ui->actionRevert_to_snapshot->setIcon(QIcon(ICON_CHECK));
    _ui->actionDelete_snapshot->setIcon(QIcon(ICON_TRASH));
    _ui->actionDetails->setIcon(QIcon(ICON_PENCIL));
    _ui->actionCreate_snapshot->setIcon(QIcon(ICON_PLUS));
    _ui->toolBar->addAction(_ui->actionCreate_snapshot);
    _ui->actionCreate_snapshot->setEnabled(true);
    _ui->toolBar->addAction(_ui->actionRevert_to_snapshot);
    _ui->actionRevert_to_snapshot->setEnabled(false);
    _ui->toolBar->addAction(_ui->actionDelete_snapshot);
    _ui->actionDelete_snapshot->setEnabled(false);
    _ui->toolBar->addAction(_ui->actionDetails);
    // The expanding spacer takes the free width of the toolbar and so pushes the filter to its far
    // end.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    _ui->toolBar->addWidget(spacer);
    _filter = new FilterLineEdit(this);
    _filter->setObjectName(QStringLiteral("filterLineEdit"));
    _filter->setMinimumSize(300, 0);
    _filter->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _ui->toolBar->addWidget(_filter);

    _ui->details->setVisible(_ui->actionDetails->isChecked());
    _ui->progressBar->hide();
    _ui->warningLabel->hide();

    connect(_ui->actionDetails, &QAction::toggled, this, &SnapshotManager::_detailsIsVisible);
    // Queued: expandAll() emits expanded() from inside its row layout, and resizing there
    // lays the rows out again under it (their expanded marks lost, its writes to freed memory).
    connect(_ui->treeView, &QTreeView::collapsed, this, &SnapshotManager::_resizeColumns, Qt::QueuedConnection);
    connect(_ui->treeView, &QTreeView::expanded, this, &SnapshotManager::_resizeColumns, Qt::QueuedConnection);
    connect(_filter, &QLineEdit::textChanged, this, &SnapshotManager::_applyFilter);

    // Three columns: the details panel reads the name from column 0 and the description from
    // column 2.
    _model = new SnapshotTreeModel(3, this);
    _ui->treeView->setModel(_model);
    _populateModel();

    // The selection model exists only once the view has its model, so this follows setModel(). It
    // also follows the first fill, which therefore updates the buttons itself instead of relying
    // on this slot.
    connect(_ui->treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SnapshotManager::_selectedSnapshotChangedSlot);
    if (entity) {
        connect(entity, &QsmClient::GenericEntity::currentSnapshotChanged, this,
                &SnapshotManager::_currentSnapshotChangedSlot);
        connect(entity, &QsmClient::GenericEntity::snapshotDeleted, this, &SnapshotManager::_snapshotDeletedSlot);
    }
}

SnapshotManager::~SnapshotManager() { delete _ui; }

void SnapshotManager::_populateModel()
{
    if (!_machine)
        return;
    // Keeps the model's items by snapshot name, so that later signals, which carry names, can find
    // their rows.
    _items = _model->setSnapshots(_machine->snapshotList(), _machine->currentSnapshotName());
    _ui->treeView->expandAll();
    if (SnapshotTreeModelItem* current = _model->getCurrentSnapshot()) {
        const QModelIndex index = _model->indexFromNode(current, 0);
        _updateIndex(index);
        _updateButtons(index);
    } else {
        // Nothing selected: the greyed actions say so from the start.
        _updateButtons(QModelIndex());
        _resizeColumns();
    }
}

// Returns null when no row is current, so callers test the result before using it.
SnapshotTreeModelItem* SnapshotManager::_currentItem() const
{
    const QModelIndex index = _ui->treeView->selectionModel()->currentIndex();
    return index.isValid() ? qobject_cast<SnapshotTreeModelItem*>(_model->itemFromIndex(index)) : nullptr;
}

void SnapshotManager::_updateIndex(const QModelIndex& index)
{
    _ui->treeView->setCurrentIndex(index);
    // Also needed when the index was current already, since new rows may have changed the widths.
    _resizeColumns();
}

void SnapshotManager::_resizeColumns()
{
    _ui->treeView->resizeColumnToContents(0);
    _ui->treeView->resizeColumnToContents(1);
}

// Sets the actions for the given row; an invalid index stands for no selection. For example, with
// a root A and its only child B as the current snapshot, selecting A allows revert but neither
// create nor delete, while selecting B allows create and delete but not revert.
void SnapshotManager::_updateButtons(const QModelIndex& index)
{
    SnapshotTreeModelItem* current = _model->getCurrentSnapshot();
    const auto* item = index.isValid() ? _model->itemFromIndex(index) : nullptr;
    if (!item) {
        _ui->actionCreate_snapshot->setEnabled(true);
        _ui->actionRevert_to_snapshot->setEnabled(false);
        _ui->actionDelete_snapshot->setEnabled(false);
    } else {
        const bool isCurrent = item == current;
        _ui->actionCreate_snapshot->setEnabled(isCurrent);
        _ui->actionRevert_to_snapshot->setEnabled(!isCurrent);
        // The master keeps a snapshot with children: not offered.
        _ui->actionDelete_snapshot->setEnabled(item->childCount() == 0);
    }
    // Off, each says why.
    _ui->actionRevert_to_snapshot->setToolTip(
        _ui->actionRevert_to_snapshot->isEnabled()
            ? tr("Revert to snapshot")
            : (item ? tr("This is the current snapshot: select another one to revert to it.")
                    : tr("Select a snapshot to revert to it.")));
    _ui->actionDelete_snapshot->setToolTip(
        _ui->actionDelete_snapshot->isEnabled()
            ? tr("Delete snapshot")
            : (item ? tr("A snapshot with children cannot be deleted: delete its children first.")
                    : tr("Select a snapshot to delete it.")));
    // With no current snapshot there is nothing to select first, so creating is allowed whichever
    // row is chosen. This has to come after the branches above, which may have switched it off.
    if (!current)
        _ui->actionCreate_snapshot->setEnabled(true);
    GreyedTip::setWhy(_ui->actionCreate_snapshot,
                      tr("A snapshot is taken of the machine as it is now: select the current snapshot (in bold) "
                         "to take the next one."));
    if (index.isValid())
        _ui->treeView->update(index);
}

void SnapshotManager::_selectedSnapshotChangedSlot()
{
    const QModelIndex index = _ui->treeView->selectionModel()->currentIndex();
    // An emptied selection leaves the buttons as they are; _snapshotDeletedSlot updates them
    // itself after removing rows.
    if (!index.isValid())
        return;
    const QModelIndex row = index.sibling(index.row(), 0);
    // A refusal is about the snapshot it was asked for; another selection makes it stale.
    if (_refusalShown) {
        _ui->warningLabel->clear();
        _ui->warningLabel->hide();
        _refusalShown = false;
    }
    // A hidden panel is left alone, because _detailsIsVisible fills it when it is shown.
    if (_ui->details->isVisible()) {
        _ui->details->setName(_model->data(row.sibling(row.row(), 0)).toString());
        _ui->details->setDescription(_model->data(row.sibling(row.row(), 2)).toString());
    }
    _updateButtons(row);
}

void SnapshotManager::_detailsIsVisible(bool visible)
{
    _ui->details->setVisible(visible);
    if (SnapshotTreeModelItem* item = _currentItem()) {
        _ui->details->setName(item->name());
        _ui->details->setDescription(item->description());
    }
}

// Disabling the dialog also disables the tree, the filter and the toolbar. Slots still run in that
// state, so signals from the machine keep updating the tree.
void SnapshotManager::_enableActions(bool enabled)
{
    _ui->progressBar->setVisible(!enabled);
    setEnabled(enabled);
}

void SnapshotManager::on_actionRevert_to_snapshot_triggered()
{
    _ui->warningLabel->clear();
    _ui->warningLabel->hide();
    SnapshotTreeModelItem* item = _currentItem();
    if (!item || !_machine)
        return;
    // Copied because the tree may change while the question is open; the item is not used after
    // it.
    const QString name = item->name();
    // The mark follows the master's pushes; the machine's cached entry may lag behind them.
    if (item == _model->getCurrentSnapshot()) {
        qCritical().noquote() << tr("This is already the actual snapshot, you can't revert it to itself");
        return;
    }
    // The machine's present state goes: only once the user says so.
    const QString machine = _machine->getShortName();
    if (!_confirm(tr("Restore snapshot"),
                  tr("Restore %1 to the snapshot '%2' of %3? Its current state is lost.")
                      .arg(machine, name, SnapshotTreeModelItem::creationDateText(item->getSnapshot().creationDate))))
        return;
    // Disabled before the call goes out, so that no second action can start from this dialog while
    // the answer is pending.
    _enableActions(false);
    const QString action = QStringLiteral("revert");
    // Prepared now, while the names are at hand. _answered shows it on success and _actionFailure
    // drops it.
    _done = tr("%1 is back at the snapshot '%2'.").arg(machine, name);
    _machine->revertSnapshot(
        name, QsmClient::guarded(this, [this, action](bool done, const QString& n) { _answered(action, done, n); }),
        QsmClient::guarded(this, [this, action, name](std::exception_ptr e) { _failed(action, name, e); }));
}

void SnapshotManager::on_actionDelete_snapshot_triggered()
{
    _ui->warningLabel->clear();
    _ui->warningLabel->hide();
    SnapshotTreeModelItem* item = _currentItem();
    if (!item || !_machine)
        return;
    // Decided from the tree's own child count, without asking the user or sending a call.
    if (item->childCount() > 0) {
        const QString text = tr("Operation forbidden: Can not delete a snapshot with children.");
        _ui->warningLabel->setText(text);
        _ui->warningLabel->setStyleSheet(QStringLiteral("QLabel{color:red;}"));
        _ui->warningLabel->show();
        _refusalShown = true;
        qCritical().noquote() << text;
        return;
    }
    const QString name = item->name();
    if (!_confirm(tr("Delete snapshot"),
                  tr("Delete the snapshot '%1' of %2? It cannot be undone.").arg(name, _machine->getShortName())))
        return;
    _enableActions(false);
    const QString action = QStringLiteral("delete");
    _done = tr("The snapshot '%1' is deleted.").arg(name);
    // Set before the call, so that the deletion signal is recognised even if it arrives ahead of
    // the answer. Whichever comes first can end the busy state.
    _deleting = name;
    _machine->deleteSnapshot(
        name, QsmClient::guarded(this, [this, action](bool done, const QString& n) { _answered(action, done, n); }),
        QsmClient::guarded(this, [this, action, name](std::exception_ptr e) { _failed(action, name, e); }));
}

void SnapshotManager::on_actionCreate_snapshot_triggered()
{
    _ui->warningLabel->clear();
    _ui->warningLabel->hide();
    if (!_machine)
        return;
    // On the heap: the machine's removal may close this manager while the dialog runs.
    const QPointer<SnapshotManager> self(this);
    // Held by a guarded pointer, because the dialog may be destroyed while exec() runs.
    QPointer<SnapshotCreationDialog> dialog = new SnapshotCreationDialog(_machine, this);
    auto* handler = new QsvDialogHandler(_machine.data(), dialog, this);
    handler->displayMessageOnDestroy(false);
    dialog->setWindowModality(Qt::ApplicationModal);
    const int result = dialog->exec();
    // Has to come before any member is touched, since this manager itself may be gone.
    if (!self)
        return;
    // Read before the dialog is deleted. If it is gone already, an empty snapshot takes its place
    // and the delete below does nothing.
    const Qsm::Snapshot snapshot = dialog ? dialog->snapshot() : Qsm::Snapshot();
    delete dialog.data();
    if (result != QDialog::Accepted || !_machine) {
        _enableActions(true);
        return;
    }
    const QString action = QStringLiteral("create");
    const QString name = snapshot.name;
    _machine->createSnapshot(
        snapshot, QsmClient::guarded(this, [this, action](bool done, const QString& n) { _answered(action, done, n); }),
        QsmClient::guarded(this, [this, action, name](std::exception_ptr e) { _failed(action, name, e); }));
}

void SnapshotManager::_answered(const QString& action, bool done, const QString& snapshotName)
{
    // A refusal without an exception ends here as a failure too, and _actionFailure then ends the
    // busy state.
    if (!done) {
        _actionFailure(action, snapshotName, tr("the master refused it."));
        return;
    }
    // Once cleared, a late deletion signal for this name no longer ends the busy state of an
    // action started since.
    if (action == QLatin1String("delete") && _deleting == snapshotName)
        _deleting.clear();
    // A create runs without the busy state; another action of this dialog may still wait.
    if (action != QLatin1String("create")) {
        _enableActions(true);
        // Said in the dialog's own line, in its plain colour.
        if (!_done.isEmpty()) {
            // An earlier refusal may have left the label red.
            _ui->warningLabel->setStyleSheet(QString());
            _ui->warningLabel->setText(_done);
            _ui->warningLabel->show();
            _done.clear();
        }
    }
}

bool SnapshotManager::_confirm(const QString& title, const QString& question)
{
    const QPointer<SnapshotManager> self(this);
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, this);
    // Names come from other users: plain text.
    box.setTextFormat(Qt::PlainText);
    // Pressing Enter at once therefore declines.
    box.setDefaultButton(QMessageBox::No);
    const bool yes = box.exec() == QMessageBox::Yes;
    // The manager is tested first, because _machine is one of its members and must not be read
    // once it is gone.
    return self && yes && _machine;
}

void SnapshotManager::_failed(const QString& action, const QString& snapshotName, std::exception_ptr failure)
{
    // A null exception pointer carries no reason, so a general sentence stands in for it.
    _actionFailure(action, snapshotName, failure ? Rimefold::failureText(failure) : tr("the master did not say why."));
}

// Reports a failed action and then ends the busy state. The names go into each text in a single
// arg() call, so a "%2" inside a snapshot name is not replaced. In the restore text the machine
// comes first: snapshot "s1" of "vm" gives "Unable to restore vm to the snapshot s1: " and the
// reason.
void SnapshotManager::_actionFailure(const QString& action, const QString& snapshotName, const QString& reason)
{
    // The prepared success line must not appear after a failure.
    _done.clear();
    if (action == QLatin1String("delete") && _deleting == snapshotName)
        _deleting.clear();
    // Which snapshot of which machine, and the master's reason: in the box and the Logs alike.
    const QString text = action == QLatin1String("create")
        ? tr("Unable to create snapshot %1 of %2: %3").arg(snapshotName, _machineName, reason)
        : action == QLatin1String("revert")
        ? tr("Unable to restore %2 to the snapshot %1: %3").arg(snapshotName, _machineName, reason)
        : tr("Unable to delete snapshot %1 of %2: %3").arg(snapshotName, _machineName, reason);
    // Any action other than create or revert is worded as a delete, here and in the text above.
    const QString title = action == QLatin1String("create") ? tr("Snapshot not created")
        : action == QLatin1String("revert")                 ? tr("Snapshot not restored")
                                                            : tr("Snapshot not deleted");
    qWarning().noquote() << text;
    // Names come from other users: plain text.
    const QPointer<SnapshotManager> self(this);
    execFailureBox(QMessageBox::Critical, title, text, this);
    if (self)
        _enableActions(true);
}

// Handles three cases: an empty name means that no snapshot is current, a known name moves the
// mark, and an unknown one is a new snapshot whose row is added first. Each of them ends the busy
// state.
void SnapshotManager::_currentSnapshotChangedSlot(const Qsm::Snapshot& snapshot)
{
    if (snapshot.name.isEmpty()) {
        _model->setCurrentSnapshot(nullptr);
        _updateButtons(_ui->treeView->selectionModel()->currentIndex());
        _enableActions(true);
        return;
    }
    SnapshotTreeModelItem* item = _items.value(snapshot.name);
    if (!item) {
        item = new SnapshotTreeModelItem(snapshot, false, 3);
        // A parent name that is not in the hash also gives null, so such a snapshot is added
        // without a parent.
        SnapshotTreeModelItem* parent = snapshot.parentName.isEmpty() ? nullptr : _items.value(snapshot.parentName);
        _model->add(parent, item);
        _items.insert(snapshot.name, item);
        if (parent)
            _ui->treeView->expand(_model->indexFromNode(parent, 0));
        // The new row has to obey the filter text already typed.
        _applyFilter();
    }
    // Marked before the buttons are updated, because _updateButtons compares the row with the
    // model's current snapshot.
    _model->setCurrentSnapshot(item);
    const QModelIndex index = _model->indexFromNode(item, 0);
    _updateIndex(index);
    // Needed even though a selection change updates the buttons: if this row was selected already,
    // no such change is signalled.
    _updateButtons(index);
    _enableActions(true);
}

void SnapshotManager::_snapshotDeletedSlot(const QString& snapshotName)
{
    SnapshotTreeModelItem* item = _items.value(snapshotName);
    if (item) {
        // The subtree goes with it, so its names leave the index too.
        for (auto it = _items.begin(); it != _items.end();) {
            // Deleting B in a chain A, B, C erases B and C and keeps A. erase() returns the next
            // position, so the iterator advances by itself only when nothing is erased.
            if (item->isSelfOrAncestorOf(it.value()))
                it = _items.erase(it);
            else
                ++it;
        }
        // Comes after the loop, which still reads the items of the subtree. Removing them first
        // would leave the hash with pointers to deleted items.
        _model->deleteItem(item);
        // The selected row may have changed, or may have lost its last child and become deletable.
        _updateButtons(_ui->treeView->selectionModel()->currentIndex());
    }
    // The deletion of another snapshot does not end the wait for this one.
    if (!_deleting.isEmpty() && snapshotName == _deleting) {
        _deleting.clear();
        _enableActions(true);
    }
}

void SnapshotManager::_applyFilter() { _filterRows(QModelIndex(), _filter->text().trimmed()); }

// Returns whether any row under the parent is shown, which is what keeps the ancestors of a match
// visible. In a chain A, B, C the text "b" matches B: A shows because of the row below it, and C
// shows because a match passes an empty text down to its children.
bool SnapshotManager::_filterRows(const QModelIndex& parent, const QString& text)
{
    bool any = false;
    for (int row = 0; row < _model->rowCount(parent); ++row) {
        const QModelIndex index = _model->index(row, 0, parent);
        const bool own = text.isEmpty() || index.data().toString().contains(text, Qt::CaseInsensitive);
        // Computed even when the row itself matches, because this call also sets the hidden state
        // of the rows below. Skipping it would leave them as an earlier filter text set them.
        const bool below = _filterRows(index, own ? QString() : text);
        const bool shown = own || below;
        _ui->treeView->setRowHidden(row, parent, !shown);
        any = any || shown;
    }
    return any;
}

} // namespace Qsv
