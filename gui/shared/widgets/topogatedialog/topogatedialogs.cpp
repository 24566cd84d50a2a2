/*
 * Shows the session's topology gates in a table and lets the user add, edit or remove them. The
 * manager dialog runs the gate dialog modally, reads its getters after acceptance and passes the
 * values to the session's gate manager, which is also the table's model. Editing has an extra
 * step: the sharing is read asynchronously, and the gate dialog opens when the answer arrives.
 * Inside the gate dialog a subject moves between the shared list and the candidate model, with its
 * raw form under UserRole. The session is looked up again after each modal dialog, since it can
 * end meanwhile.
 */
#include "gui/shared/widgets/topogatedialog/topogatedialogs.h"

#include "ui_topogatecreatedialog.h"
#include "ui_topogatemanagerdialog.h"

#include "gui/shared/core/common/utility.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/accessright/accessrightsubjectmodel.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/lockable/lockable.h"

#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topogatemanager.h"

#include "common/helpers/rightslist.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topogatemanagerMetaTypes.h"
#include "rimefold/failuretext.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/acltarget.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <exception>

namespace Qsv {

namespace {

// Text shown for a subject. Without a session or an ACL manager the raw subject is returned, so
// the row still has a label.
QString topoGateReadable(const QString& subject)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    return acl ? acl->readableSubject(subject) : subject;
}

} // namespace

// ---- TopoGateCreateDialog ----

TopoGateCreateDialog::TopoGateCreateDialog(QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::TopoGateCreateDialog)
    , _subjectModel(new AccessRightSubjectModel(this))
{
    _setup();
}

// With a null gate this behaves like the constructor for a new gate: the key stays editable and
// the list holds what _setup put there.
TopoGateCreateDialog::TopoGateCreateDialog(std::shared_ptr<Qsm::TopoGateDescription> gate, const QStringList& subjects,
                                           QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::TopoGateCreateDialog)
    , _subjectModel(new AccessRightSubjectModel(this))
{
    _setup();
    if (!gate) {
        return;
    }
    // The change reaches _updateOk through the connection made in _setup, so a non-empty key also
    // clears the tip that explains the greyed OK button.
    _ui->leGateKey->setText(gate->key);
    // The key identifies the gate being edited, and the manager sends the edit under the gate's
    // own key, not under this field's text.
    _ui->leGateKey->setReadOnly(true);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    _ui->cbIsHub->setChecked(gate->isHub);
    // Replaces the current user's entry, which _setup loaded as the default for a new gate.
    _loadSubjects(subjects);
}

TopoGateCreateDialog::~TopoGateCreateDialog()
{
    // Frees only the structure of pointers; the widgets are children of the dialog and go with it.
    // The model is a child too, but deleting a QObject detaches it from its parent, so it is not
    // deleted twice.
    delete _ui;
    delete _subjectModel;
}

void TopoGateCreateDialog::_setup()
{
    // Has to come first: it creates the widgets that the following lines use.
    _ui->setupUi(this);
    _ui->cbSubject->setModel(_subjectModel);
    QStringList own;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    // If there is no user or no helper, the list stays empty and the dialog starts with nobody
    // sharing the gate.
    if (acl && acl->helper() && session->user())
        own << acl->helper()->targetFromObject(session->user());
    _loadSubjects(own);
    connect(_ui->pbShare, &QPushButton::clicked, this, &TopoGateCreateDialog::_share);
    connect(_ui->pbRemove, &QPushButton::clicked, this, &TopoGateCreateDialog::_remove);
    connect(_ui->leGateKey, &QLineEdit::textChanged, this, [this](const QString& text) { _updateOk(text); });
    // The empty field has not emitted textChanged yet, so OK is greyed by hand for the initial
    // state.
    _updateOk(QString());
}

void TopoGateCreateDialog::_updateOk(const QString& key)
{
    GreyedTip::setEnabled(_ui->buttonBox->button(QDialogButtonBox::Ok), !key.isEmpty(),
                          tr("The gate needs a key: type one in Gate key first."));
}

// Rebuilds both sides from one list of raw subjects, so it serves the default of a new gate as
// well as the sharing of an existing one.
void TopoGateCreateDialog::_loadSubjects(const QStringList& subjects)
{
    _ui->lwSubjects->clear();
    for (const QString& subject : subjects) {
        // Passing the list widget as parent also appends the item to it. The label is only for
        // display; the raw subject under UserRole is what subjectList returns.
        auto* item = new QListWidgetItem(topoGateReadable(subject), _ui->lwSubjects);
        item->setData(Qt::UserRole, subject);
    }
    _subjectModel->resetSubjects(subjects);
    _subjectModel->sortBySubject();
    // _share ignores a negative row, so a candidate has to be current for the Share button to act
    // at once.
    _ui->cbSubject->setCurrentIndex(0);
    _updateButtons(_ui->lwSubjects->count());
}

void TopoGateCreateDialog::_updateButtons(int sharedCount)
{
    // Share while a candidate remains; Remove while one entry would stay after it.
    GreyedTip::setEnabled(_ui->pbShare, _ui->cbSubject->count() >= 1,
                          tr("Every user and group shares the gate already."));
    // The two tips tell the cases apart: 0 entries means there is no one to remove, 1 entry means
    // the last one has to stay. From 2 on the button is enabled, since one entry remains
    // afterwards.
    GreyedTip::setEnabled(_ui->pbRemove, sharedCount >= 2,
                          sharedCount == 0
                              ? tr("No user or group is in the list: there is no one to remove.")
                              : tr("The last one in the list keeps the gate: share it with another first."));
}

void TopoGateCreateDialog::_share()
{
    // The index is -1 when no candidate is left, and the call then does nothing.
    const int row = _ui->cbSubject->currentIndex();
    if (row < 0)
        return;
    // Subject and text are copied before removeRows, because afterwards the same row number refers
    // to the next candidate or to none.
    const QString subject = _ui->cbSubject->itemData(row, Qt::UserRole).toString();
    const QString text = _ui->cbSubject->itemText(row);
    _subjectModel->removeRows(row, 1);
    auto* item = new QListWidgetItem(text, _ui->lwSubjects);
    item->setData(Qt::UserRole, subject);
    _updateButtons(_ui->lwSubjects->count());
}

void TopoGateCreateDialog::_remove()
{
    QListWidgetItem* item = _ui->lwSubjects->currentItem();
    // The list never empties by Remove.
    if (!item || _ui->lwSubjects->count() < 2)
        return;
    // The item's data goes back to the candidates before the item is deleted, since the calls read
    // it from there.
    _subjectModel->addSubject(item->text(), item->data(Qt::UserRole).toString());
    _subjectModel->sortBySubject();
    // Deleting a QListWidgetItem also takes it out of its list, so the count read next is already
    // the new one: three entries become 2, and Remove stays enabled.
    delete item;
    _updateButtons(_ui->lwSubjects->count());
}

QString TopoGateCreateDialog::key() const { return _ui->leGateKey->text(); }

bool TopoGateCreateDialog::isHub() const { return _ui->cbIsHub->isChecked(); }

QStringList TopoGateCreateDialog::subjectList() const
{
    QStringList subjects;
    for (int row = 0; row < _ui->lwSubjects->count(); ++row)
        subjects << _ui->lwSubjects->item(row)->data(Qt::UserRole).toString();
    return subjects;
}

// ---- TopoGateManagerDialog ----

TopoGateManagerDialog::TopoGateManagerDialog(QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::TopoGateManagerDialog)
{
    _ui->setupUi(this);
    _addAction = new LockableQAction(Resources::getIcon(QStringLiteral(":/icons/plus--14.svgh")),
                                     tr("Add a new topology gate"), this);
    _removeAction = new LockableQAction(Resources::getIcon(QStringLiteral(":/icons/trash--14.svgh")),
                                        tr("Remove selected topology gate"), this);
    _editAction = new LockableQAction(Resources::getIcon(QStringLiteral(":/icons/pencil--14.svgh")),
                                      tr("Edit selected topology gate"), this);
    _ui->topoGateView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    connect(_addAction, &QAction::triggered, this, &TopoGateManagerDialog::_createTopoGateActionSlot);
    connect(_removeAction, &QAction::triggered, this, &TopoGateManagerDialog::_removeTopoGateActionSlot);
    connect(_editAction, &QAction::triggered, this, &TopoGateManagerDialog::_editTopoGateActionSlot);
    connect(_ui->topoGateView, &QAbstractItemView::doubleClicked, this, &TopoGateManagerDialog::_editTopoGateActionSlot);
    connect(_ui->pbClose, &QPushButton::clicked, this, &QDialog::reject);
    QsmClient::Session* session = QsmClient::Session::instance();
    if (session)
        connect(session, &QsmClient::Session::disconnected, this, &QDialog::reject);
    _ui->toolbar->setCloseable(false);
    _ui->toolbar->addAction(_addAction);
    _ui->toolbar->addAction(_removeAction);
    _ui->toolbar->addAction(_editAction);
    // Has to precede the call to selectionModel(): setting a model gives the view a new selection
    // model, and connections made to an older one would miss its changes.
    _ui->topoGateView->setModel(session ? session->topoGateManager() : nullptr);
    if (QItemSelectionModel* selection = _ui->topoGateView->selectionModel()) {
        // `selected` holds only what was newly selected. Moving from one gate to another gives a
        // non-empty selection, clearing it gives an empty one.
        connect(
            selection, &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) { _followSelection(!selected.isEmpty()); });
        // A gate that the master removes, or a reset of the table, takes the selection
        // without a selection change.
        auto followSelection = [this, selection] { _followSelection(selection->hasSelection()); };
        if (QAbstractItemModel* model = _ui->topoGateView->model()) {
            connect(model, &QAbstractItemModel::rowsRemoved, this, followSelection);
            connect(model, &QAbstractItemModel::modelReset, this, followSelection);
        }
    }
    _lockHelper = std::make_unique<QsmClient::LockableObjectsRaiiHelper>(session ? session->lockableObjectManager()
                                                                                 : nullptr);
    // Locked by the missing right, each says so in the User Manager's words.
    for (LockableQAction* action : {_addAction, _removeAction, _editAction}) {
        // Captured while it is still the action's own text, before a lock or a missing selection
        // replaces it; unlocking restores this copy.
        const QString tip = action->toolTip();
        const auto follow = [action, tip](bool locked) {
            action->setToolTip(locked ? tr("You do not have the right \"Manage topology gates\"; an administrator "
                                           "can give it in the User Manager.")
                                      : tip);
        };
        connect(action->getLockState(), &QsmClient::LockableObjectState::lockStateChanged, this, follow);
    }
    // After the tips the lock restores were read: those are the actions' own.
    _followSelection(false);
    // Registered last, so that a lock change it raises already finds the tip handlers connected.
    _lockHelper->setLockOnRightList({{_addAction, RIGHT_TOPO_GATES_MANAGE},
                                     {_removeAction, RIGHT_TOPO_GATES_MANAGE},
                                     {_editAction, RIGHT_TOPO_GATES_MANAGE}});
}

void TopoGateManagerDialog::_followSelection(bool selected)
{
    GreyedTip::setEnabled(_removeAction, selected, tr("Select the topology gate to remove in the list first."));
    GreyedTip::setEnabled(_editAction, selected, tr("Select the topology gate to edit in the list first."));
}

TopoGateManagerDialog::~TopoGateManagerDialog()
{
    // The registrations go while the actions still exist.
    _lockHelper.reset();
    delete _ui;
}

void TopoGateManagerDialog::_showError(const QString& text)
{
    // The master's reason is shown as it is, never as markup.
    execFailureBox(QMessageBox::Critical, tr("Error"), Utility::rightsInUserWords(text), this);
}

// Returns a gate only when exactly one row is selected; with none or several it returns null, and
// the edit and remove slots stop there. The gate comes from UserRole of column 0.
std::shared_ptr<Qsm::TopoGateDescription> TopoGateManagerDialog::_selectedGate() const
{
    QItemSelectionModel* selection = _ui->topoGateView->selectionModel();
    const QModelIndexList rows = selection ? selection->selectedRows(0) : QModelIndexList();
    if (rows.size() != 1)
        return nullptr;
    return rows.first().data(Qt::UserRole).value<std::shared_ptr<Qsm::TopoGateDescription>>();
}

namespace {

// The session's gate manager, or null once the session has ended.
QsmClient::TopoGateManager* topoGateManagerNow()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    return session ? session->topoGateManager() : nullptr;
}

} // namespace

void TopoGateManagerDialog::_createTopoGateActionSlot()
{
    // The dialog lives on the stack, so its fields can still be read after exec has returned.
    TopoGateCreateDialog dialog(nullptr);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The session may have ended while the gate dialog was open: nothing to send to.
    QsmClient::TopoGateManager* gates = topoGateManagerNow();
    if (!gates)
        return;
    // The callback receives an error only. Success needs no handling here, since the gate manager
    // is the table's model.
    gates->addTopoGate(dialog.key(), dialog.isHub(), dialog.subjectList(),
                       QsmClient::guarded(this, [this](const QString& error) {
                           _showError(tr("Unable to add topology gate: %1").arg(error));
                       }));
}

// First half of an edit: it requests the sharing and returns. _editTopoGate carries on when the
// answer is there.
void TopoGateManagerDialog::_editTopoGateActionSlot()
{
    const auto gate = _selectedGate();
    if (!gate)
        return;
    QsmClient::TopoGateManager* gates = topoGateManagerNow();
    // One read at a time: the gate dialog opens on its answer.
    if (!gates || _readingSharing)
        return;
    // Set before the request, so a second double click during the wait returns above instead of
    // leading to a second dialog.
    _readingSharing = true;
    // The shared pointer is captured by value and keeps the description alive even if the table
    // drops the gate before the answer comes.
    gates->readACLsForKey(gate->key, this, [this, gate](QList<Strovex::AccessControlList> lists, QString failure) {
        // Cleared before anything else: the failure path returns early, and both the error box and
        // the gate dialog block. Left set, the flag would make later edits return without effect.
        _readingSharing = false;
        // A null string means success. An empty string that is not null still counts as a failure,
        // so isEmpty would not be equivalent.
        if (!failure.isNull()) {
            _showError(tr("Unable to read the sharing of topology gate %1: %2").arg(gate->key, failure));
            return;
        }
        QStringList subjects;
        for (const Strovex::AccessControlList& acl : qAsConst(lists))
            subjects << acl.subject;
        _editTopoGate(gate, subjects);
    });
}

void TopoGateManagerDialog::_editTopoGate(const std::shared_ptr<Qsm::TopoGateDescription>& gate,
                                          const QStringList& subjects)
{
    // Created without a parent, because a parent that is destroyed deletes its children, and this
    // object is on the stack.
    TopoGateCreateDialog dialog(gate, subjects, nullptr);
    dialog.setWindowModality(Qt::ApplicationModal);
    // The manager dialog can be destroyed while exec runs its event loop. The pointer is then
    // null, and the function leaves before it uses `this` again.
    QPointer<TopoGateManagerDialog> self(this);
    if (dialog.exec() != QDialog::Accepted || !self)
        return;
    QsmClient::TopoGateManager* gates = topoGateManagerNow();
    if (!gates)
        return;
    gates->editTopoGate(gate->key, dialog.isHub(), dialog.subjectList(),
                        QsmClient::guarded(this, [this](const QString& error) {
                            _showError(tr("Unable to edit topology gate: %1").arg(error));
                        }));
}

void TopoGateManagerDialog::_removeTopoGateActionSlot()
{
    const auto gate = _selectedGate();
    if (!gate)
        return;
    QMessageBox ask(QMessageBox::Question, tr("Remove"), tr("Remove the topology gate '%1'?").arg(gate->key),
                    QMessageBox::Yes | QMessageBox::No, this);
    // The key is text that a user typed, so it is shown literally and not interpreted as markup.
    ask.setTextFormat(Qt::PlainText);
    // Pressing Enter without choosing answers No, and the gate stays.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return;
    QsmClient::TopoGateManager* gates = topoGateManagerNow();
    if (!gates)
        return;
    // Copied for the callback, so the failure message can name the gate after this function has
    // returned.
    const QString key = gate->key;
    gates->removeTopoGate(key, QsmClient::guarded(this, [this, key](const QString& error) {
                              _showError(tr("Unable to remove topology gate %1: %2").arg(key, error));
                          }));
}

} // namespace Qsv
