/*
 * Shows the user accounts in a filtered table and runs the actions on them. Add, edit, clone,
 * disconnect and delete share one path: take the user manager and, except for add, the selected
 * users, ask in a dialog, check that the manager is still the same one, then call it. For add and
 * edit the rights are a second step, done by _applyRights() once the account call has answered.
 * Answers arrive later through callbacks, so the records travel in shared pointers and the page in
 * a QPointer. Cloning several users is a chain of such callbacks in _cloneEach().
 */
#include "gui/shared/widgets/usermanager/usersmanagerwidget.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/namedquestion.h"

#include "gui/shared/core/common/utility.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "gui/shared/widgets/usermanager/usereditdialog.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "rimefold/failuretext.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/accessrights.h"
#include "strovex/slice/acltarget.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <QDebug>

#include <algorithm>
#include <memory>

namespace Qsv {

namespace {

// Names are the users' own: the informative text is plain text, never markup.
void usersmanagerPlainInformative(QMessageBox* box, const QString& text)
{
    // The text is set first because the message box creates this label only when it gets an
    // informative text. Qt offers no accessor for the label, so it is looked up by its object
    // name; if the lookup fails, the text format stays as it was.
    box->setInformativeText(text);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
}

} // namespace

UsersManagerWidget::UsersManagerWidget(QWidget* parent)
    : ResourcesManagerWidget(parent)
{
    _filterButton = new QToolButton;
    _usersFilter = new UsersFilterProxyModel(this);
    _usersFilter->setDynamicSortFilter(true);
    setFilteredColumns({UsersModel::NameColumn, UsersModel::FirstNameColumn, UsersModel::LastNameColumn});
    // Two filters in a row: the users model feeds _usersFilter, which works on the online and
    // enabled states, and its result feeds the base class's proxy.
    getProxyModel()->setSourceModel(_usersFilter);
    _filterButton->setIcon(Resources::getIcon(ICON_FILTER));

    _onlineAction = new QAction(this);
    _offlineAction = new QAction(this);
    _enabledAction = new QAction(this);
    _disabledAction = new QAction(this);
    _allAction = new QAction(this);
    for (QAction* action : {_onlineAction, _offlineAction, _enabledAction, _disabledAction}) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    initAction(_onlineAction, tr("Online"), QString(), &UsersManagerWidget::onActionOnlineTriggered);
    initAction(_offlineAction, tr("Offline"), QString(), &UsersManagerWidget::onActionOfflineTriggered);
    initAction(_enabledAction, tr("Enabled"), QString(), &UsersManagerWidget::onActionEnabledTriggered);
    initAction(_disabledAction, tr("Disabled"), QString(), &UsersManagerWidget::onActionDisabledTriggered);
    initAction(_allAction, tr("All"), QString(), &UsersManagerWidget::onActionAllTriggered);

    _editAction = new LockableQAction(this);
    _cloneAction = new LockableQAction(this);
    _disconnectAction = new LockableQAction(this);
    _deleteAction = new LockableQAction(this);
    _newAction = new LockableQAction(this);
    initAction(_editAction, tr("Edit user"), ICON_PENCIL, &UsersManagerWidget::onActionEditUserTriggered);
    initAction(_cloneAction, tr("Clone user"), ICON_DUPLICATE, &UsersManagerWidget::onActionCloneUserTriggered);
    initAction(_disconnectAction, tr("Disconnect user"), QString(),
               &UsersManagerWidget::onActionDisconnectUserTriggered);
    initAction(_deleteAction, tr("Delete user"), ICON_TRASH, &UsersManagerWidget::onActionDeleteUserTriggered,
               QStringLiteral("Del"));
    initAction(_newAction, tr("New user"), ICON_PLUS, &UsersManagerWidget::onActionAddUserTriggered);
    // New is left out because it acts on no selected user.
    for (LockableQAction* action : {_editAction, _cloneAction, _disconnectAction, _deleteAction}) {
        action->setTargetsHandler(getTargetHandler());
    }
    // Cloning makes new accounts, so it hangs on the same right as New and not on the right to
    // edit.
    lockOnRights({{_editAction, Strovex::rightUserEdit},
                  {_cloneAction, Strovex::rightUserAdd},
                  {_disconnectAction, Strovex::rightUserDisconnect},
                  {_deleteAction, Strovex::rightUserDelete},
                  {_newAction, Strovex::rightUserAdd}});

    auto* menu = new QMenu(this);
    menu->addAction(_onlineAction);
    menu->addAction(_offlineAction);
    menu->addSeparator();
    menu->addAction(_enabledAction);
    menu->addAction(_disabledAction);
    menu->addSeparator();
    menu->addAction(_allAction);
    _filterButton->setMenu(menu);
    _filterButton->setPopupMode(QToolButton::InstantPopup);

    _newAction->setEnabled(true);
    // Nothing is selected yet, so this greys the four actions that need a selection and gives them
    // their first tips.
    onSelectionChanged(0);
    populateMenu({_newAction, _cloneAction, _editAction, _deleteAction}, {_filterButton});
}

UsersManagerWidget::~UsersManagerWidget() = default;

void UsersManagerWidget::setUsersModel(UsersModel* model)
{
    _usersModel = model;
    // The model may be null: UserManagerTabs passes null when there is no main window, and the
    // table is then empty.
    _usersFilter->setSourceModel(model);
    hideColumns({UsersModel::IdColumn, UsersModel::CreatedColumn, UsersModel::ModifiedColumn, UsersModel::GroupsColumn});
}

void UsersManagerWidget::setUserManager(QsmClient::UserManager* manager)
{
    // The old manager has to be read and disconnected before the base class takes the new one. The
    // same manager can also be set twice, as UserManagerTabs binds the pages at construction and
    // again on connection; without the disconnect an error would then be shown twice.
    QsmClient::UserManager* previous = getUserManager();
    if (previous) {
        disconnect(previous, nullptr, this, nullptr);
    }
    ResourcesManagerWidget::setUserManager(manager);
    if (manager) {
        connect(manager, &QsmClient::UserManager::userErrorOccured, this,
                [this](const QString& text) { displayErrorMessage(text, tr("User accounts not changed")); });
    }
}

QAction* UsersManagerWidget::newAction() const { return _newAction; }
QAction* UsersManagerWidget::cloneAction() const { return _cloneAction; }
QAction* UsersManagerWidget::editAction() const { return _editAction; }
QAction* UsersManagerWidget::disconnectAction() const { return _disconnectAction; }
QAction* UsersManagerWidget::deleteAction() const { return _deleteAction; }

QAction* UsersManagerWidget::stateAction(int which) const
{
    // The position in this array is the argument's meaning: 0 gives Online, 3 gives Disabled, 4
    // gives All, while -1 or 5 gives null.
    const QAction* actions[] = {_onlineAction, _offlineAction, _enabledAction, _disabledAction, _allAction};
    return which >= 0 && which < 5 ? const_cast<QAction*>(actions[which]) : nullptr;
}

void UsersManagerWidget::onActionOnlineTriggered(bool checked) { _usersFilter->acceptOnline(checked); }
void UsersManagerWidget::onActionOfflineTriggered(bool checked) { _usersFilter->acceptOffline(checked); }
void UsersManagerWidget::onActionEnabledTriggered(bool checked) { _usersFilter->acceptEnabled(checked); }
void UsersManagerWidget::onActionDisabledTriggered(bool checked) { _usersFilter->acceptDisabled(checked); }

void UsersManagerWidget::onActionAllTriggered()
{
    // QAction::setChecked() does not emit triggered(), so the four ticks alone are not relied on
    // to reach the filter; it is told directly below.
    for (QAction* action : {_onlineAction, _offlineAction, _enabledAction, _disabledAction}) {
        action->setChecked(true);
    }
    _usersFilter->acceptOnline(true);
    _usersFilter->acceptOffline(true);
    _usersFilter->acceptEnabled(true);
    _usersFilter->acceptDisabled(true);
}

std::shared_ptr<Strovex::ACLTarget> UsersManagerWidget::getModelTargetFromIndex(QModelIndex index) const
{
    QsmClient::UserManager* manager = getUserManager();
    // An index without data yields id 0. With no manager the result is null whatever the index is.
    const qlonglong id = index.data(UsersModel::UserIdRole).toLongLong();
    return manager ? manager->getUserById(id) : nullptr;
}

void UsersManagerWidget::onSelectionChanged(int count)
{
    bool connected = false;
    // One connected user in the selection is enough to enable Disconnect. With three users
    // selected and one of them connected, Disconnect and Delete are enabled while Clone and Edit
    // are greyed.
    for (const QModelIndex& index : getSelectedRows(0)) {
        if (index.data(UsersModel::ConnectedRole).toBool()) {
            connected = true;
            break;
        }
    }
    // Clone and Edit have two reasons to be grey, nothing selected or too much selected, and the
    // tip must name the right one. This text serves the second case.
    const QString one = count == 0 ? QString() : tr("Several users are selected: select only one.");
    GreyedTip::setEnabled(_cloneAction, count == 1, count == 0 ? tr("Select a user to clone him.") : one);
    GreyedTip::setEnabled(_editAction, count == 1, count == 0 ? tr("Select a user to edit him.") : one);
    GreyedTip::setEnabled(_deleteAction, count > 0, tr("Select the users to delete."));
    GreyedTip::setEnabled(_disconnectAction, connected,
                          count == 0 ? tr("Select a connected user to disconnect him.")
                                     : tr("No selected user is connected."));
}

void UsersManagerWidget::fillContextMenu(QMenu& menu)
{
    menu.addAction(_cloneAction);
    menu.addAction(_editAction);
    menu.addSeparator();
    menu.addAction(_disconnectAction);
    menu.addSeparator();
    menu.addAction(_deleteAction);
}

// Enabling touches New alone, since the other four depend on the selection and are set by
// onSelectionChanged(). Disabling greys all five, whatever is selected.
void UsersManagerWidget::enableControls(bool enabled)
{
    GreyedTip::setEnabled(_newAction, enabled, tr("The User Manager is not connected to a master: log in first."));
    if (!enabled) {
        for (LockableQAction* action : {_editAction, _cloneAction, _deleteAction, _disconnectAction}) {
            GreyedTip::setEnabled(action, false, tr("The User Manager is not connected to a master: log in first."));
        }
    }
}

void UsersManagerWidget::onDoubleClicked(QModelIndex)
{
    // Goes through the action, so a double click does nothing while Edit is greyed. The clicked
    // index is ignored, as the edit handler works on the selected row.
    if (_editAction->isEnabled()) {
        _editAction->activate(QAction::Trigger);
    }
}

qlonglong UsersManagerWidget::_singleSelectedUserId() const
{
    // The selected row, not a current index a Ctrl-click may have left elsewhere.
    const QList<QModelIndex> rows = getSelectedRows(0);
    // Gives -1 for no row and for several rows; callers accept only ids above 0, so both cases end
    // there without a lookup.
    return rows.size() == 1 ? rows.first().data(UsersModel::UserIdRole).toLongLong() : -1;
}

// Creates the account first and writes its rights second, because the rights need the id that the
// answer to addUser() brings.
void UsersManagerWidget::onActionAddUserTriggered()
{
    QsmClient::UserManager* manager = getUserManager();
    if (!manager) {
        return;
    }
    auto user = std::make_shared<Strovex::User>();
    // There is no id before the master has answered; -1 stands in until the callback below stores
    // the real one.
    user->id = -1;
    user->hsetid = -1;
    user->isEnabled = true;
    user->createdOn = 0;
    user->modifiedOn = 0;
    QString password;
    // The dialog keeps references to user and password and fills them in place, so both locals
    // must outlive it. It is deleted further down, before this method ends.
    QPointer<UserEditDialog> dialog = new UserEditDialog(user, password, manager->getGroupNamesHash(), this);
    dialog->setWindowFlag(Qt::Window);
    const int answer = dialog->exec();
    // exec() runs its own event loop, in which the page can be destroyed and take its child dialog
    // with it. A null pointer here means this object may be gone as well, so no member is touched.
    if (!dialog) {
        return;
    }
    // Read before the delete, since the chosen rights live in the dialog.
    const auto rights = dialog->getUserRights();
    delete dialog;
    // A lost session rejects the dialog; a manager replaced meanwhile is not this one.
    if (answer != QDialog::Accepted || getUserManager() != manager) {
        return;
    }
    QPointer<UsersManagerWidget> self(this);
    manager->addUser(user, password, this, [self, user, rights](qlonglong id) {
        // Id 0 is taken as a failed creation: there is then no account to give rights to. The page
        // may also have been closed before the answer came.
        if (!self || id == 0) {
            return;
        }
        user->id = id;
        self->_applyRights(user, rights.first, rights.second, true);
    });
}

// Edits a copy of the cached record, sends it with updateUser() and writes the rights only after
// that call reports success.
void UsersManagerWidget::onActionEditUserTriggered()
{
    QsmClient::UserManager* manager = getUserManager();
    const qlonglong id = _singleSelectedUserId();
    const std::shared_ptr<Strovex::User> cached = manager && id > 0 ? manager->getUserById(id) : nullptr;
    if (!cached) {
        // An id above 0 means one user was selected but no record was found for him, which is
        // worth a log line. No selection or several users is an ordinary case and passes silently.
        if (id > 0) {
            qCritical() << tr("Unable to get user");
        }
        return;
    }
    // The dialog writes into the record it is given. Working on a clone keeps the manager's cached
    // user unchanged when the dialog is cancelled or the update fails.
    auto user = std::static_pointer_cast<Strovex::User>(cached->ice_clone());
    QString password;
    QPointer<UserEditDialog> dialog = new UserEditDialog(user, password, manager->getGroupNamesHash(), this);
    dialog->setWindowFlag(Qt::Window);
    const int answer = dialog->exec();
    if (!dialog) {
        return;
    }
    const auto rights = dialog->getUserRights();
    delete dialog;
    if (answer != QDialog::Accepted || getUserManager() != manager) {
        return;
    }
    QPointer<UsersManagerWidget> self(this);
    manager->updateUser(user, password, this, [self, user, rights](bool done) {
        if (self && done) {
            self->_applyRights(user, rights.first, rights.second, false);
        }
    });
}

// Turns the dialog's two sets into a full rights list and writes it back. The current list is
// fetched first because the sets hold only differences. With always set, the list is written even
// if nothing changed, as is done for a new user; otherwise an unchanged list is not sent.
void UsersManagerWidget::_applyRights(const std::shared_ptr<Strovex::User>& user, const QSet<qlonglong>& grant,
                                      const QSet<qlonglong>& withdraw, bool always)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    Strovex::AccessRightsHelper* helper = acl ? acl->helper() : nullptr;
    // Reached also when the session ended between the account call and its answer. The account is
    // then already saved, so the message speaks of the rights alone.
    if (!helper) {
        displayErrorMessage(tr("The rights of user %1 were not written: the session has ended.").arg(user->name),
                            tr("Rights not changed"));
        return;
    }
    // Read, then written, without a wait: the user's own list as the master holds it now.
    const QString target = helper->targetFromObject(user);
    const QString name = user->name;
    // Used by both the read and the write. A null reason leaves out the log line, but the message
    // to the user is shown either way. The name is copied, so the lambda does not need the record.
    const auto failed = [this, name](const QString& why) {
        if (!why.isNull())
            qWarning().noquote() << QStringLiteral("Writing the rights of the user \"%1\": %2").arg(name, why);
        displayErrorMessage(tr("Could not write the rights of user %1.").arg(name), tr("Rights not changed"));
    };
    acl->getACLAsync(target, target, this,
                     [this, target, grant, withdraw, always, failed](Strovex::AccessControlList current, QString why) {
                         // The answer comes later, so the session and its ACL manager are looked
                         // up again instead of using the pointers from the time of the request.
                         QsmClient::Session* now = QsmClient::Session::instance();
                         QsmClient::ACLManager* acls = now ? now->aclManager() : nullptr;
                         // A non-null reason marks a failed read, even if its text is empty.
                         // Stopping here matters: going on with an empty list would overwrite the
                         // user's existing rights with just the granted ones.
                         if (!why.isNull() || !acls) {
                             failed(why);
                             return;
                         }
                         // Rights outside both sets are kept. From {1, 2, 3} with grant {4} and
                         // withdraw {2}, the union gives {1, 2, 3, 4} and the subtraction {1, 3,
                         // 4}. As the subtraction comes last, an id in both sets ends up
                         // withdrawn.
                         const QSet<qlonglong> before(current.rights.begin(), current.rights.end());
                         QSet<qlonglong> after = before;
                         after.unite(grant);
                         after.subtract(withdraw);
                         if (!always && after == before) {
                             return;
                         }
                         // A QSet has no defined order; sorting makes the list sent the same for
                         // the same rights.
                         QList<qlonglong> rights = after.values();
                         std::sort(rights.begin(), rights.end());
                         acls->setACLAsync(target, target, rights, -1, this, [failed](bool written, QString why) {
                             if (!written)
                                 failed(why);
                         });
                     });
}

// Makes one copy with the password from the dialog, or hands several copies to _cloneEach(), where
// that password is not used.
void UsersManagerWidget::onActionCloneUserTriggered()
{
    QsmClient::UserManager* manager = getUserManager();
    const qlonglong id = _singleSelectedUserId();
    const std::shared_ptr<Strovex::User> cached = manager && id > 0 ? manager->getUserById(id) : nullptr;
    if (!cached) {
        return;
    }
    // A private copy of the record, so the source stays the same through a chain of copies even if
    // the cached user changes meanwhile.
    auto source = std::static_pointer_cast<Strovex::User>(cached->ice_clone());
    int count = 0;
    QString password;
    bool inheritGroups = false;
    QPointer<UserCloneDialog> dialog = new UserCloneDialog(source->name, count, password, inheritGroups, this);
    dialog->setWindowModality(Qt::ApplicationModal);
    const int answer = dialog->exec();
    delete dialog;
    if (answer != QDialog::Accepted || getUserManager() != manager) {
        return;
    }
    // A count of 0 or less is treated as 1, so an accepted dialog leads to at least one clone
    // request.
    if (count <= 1) {
        manager->cloneUser(source, password, 1, inheritGroups);
        return;
    }
    _cloneEach(source, count, inheritGroups);
}

// Runs count clone requests one by one, collects the id and password of those that succeed, then
// shows them in a single list. For a count of 3, next runs four times: three times to send a
// request and once, with left at 0, to finish.
void UsersManagerWidget::_cloneEach(const std::shared_ptr<Strovex::User>& source, int count, bool inheritGroups)
{
    QsmClient::UserManager* manager = getUserManager();
    // Each copy is its own call with its own password: one shared password would let
    // every copy log in as any other.
    struct Batch
    {
        int left = 0;
        QList<QPair<qlonglong, QString>> made;
    };
    auto batch = std::make_shared<Batch>();
    batch->left = count;
    QPointer<UsersManagerWidget> self(this);
    // The chain spans several round trips, during which the page or the manager can go away; both
    // are checked again at the start of every step.
    QPointer<QsmClient::UserManager> users(manager);
    auto show = [self, users, batch, name = source->name] {
        // With no copy made there are no passwords to show, so no empty list appears.
        if (!self || !users || batch->made.isEmpty()) {
            return;
        }
        QList<QPair<QString, QString>> rows;
        for (const auto& made : qAsConst(batch->made)) {
            // A name that is still unknown is replaced by the id, for example "user 17", so that
            // its password is not lost from the list.
            const QString login = users->getUserNameById(made.first);
            rows.append({login.isNull() ? tr("user %1").arg(made.first) : login, made.second});
        }
        NewPasswordsDialog list(tr("Copies of %1").arg(name), tr("Note these passwords now: they are shown only once."),
                                rows, self);
        list.exec();
    };
    // One copy after the other: the master names each from the names already taken.
    auto next = std::make_shared<std::function<void()>>();
    // The function refers to itself through a weak pointer. A shared one captured inside it would
    // form a cycle, and neither the function nor what it captures would be freed.
    std::weak_ptr<std::function<void()>> weakNext = next;
    *next = [self, users, batch, source, inheritGroups, show, weakNext] {
        if (!self || !users) {
            return;
        }
        if (batch->left == 0) {
            // The names come with the master's pushes; wait for them, bounded.
            auto pending = std::make_shared<QSet<qlonglong>>();
            // A push may have come before the answer to its clone request, so only the ids still
            // missing are waited for.
            for (const auto& made : qAsConst(batch->made)) {
                if (!users->userExists(made.first)) {
                    pending->insert(made.first);
                }
            }
            if (pending->isEmpty()) {
                show();
                return;
            }
            // One object is the context of both the signal connection and the timer, so deleting
            // it ends both. As a child of the page it also goes when the page does.
            auto* waiter = new QObject(self);
            auto done = std::make_shared<bool>(false);
            auto finish = [waiter, show, done] {
                // The last name and the timeout can both get here. show() runs a dialog's event
                // loop, in which the timer may fire while waiter still exists, so the flag is set
                // before show() and the second call returns at once.
                if (*done) {
                    return;
                }
                *done = true;
                waiter->deleteLater();
                show();
            };
            QObject::connect(users, &QsmClient::UserManager::userAdded, waiter, [pending, finish](qlonglong id) {
                pending->remove(id);
                if (pending->isEmpty()) {
                    finish();
                }
            });
            // After five seconds the list is shown with whatever names have arrived; the rest
            // appear by id.
            QTimer::singleShot(5000, waiter, finish);
            return;
        }
        // Counted down before the request is sent, so a copy that fails uses up its turn and the
        // chain still comes to an end.
        --batch->left;
        const QString password = Utility::generatePassword();
        // The pending answer keeps the chain alive; nothing else does.
        auto next = weakNext.lock();
        users->cloneUser(source, password, 1, inheritGroups, self, [batch, password, next](QList<qlonglong> ids) {
            // An empty list means this copy was not made. Its password is dropped and the chain
            // goes on with the next one.
            if (!ids.isEmpty()) {
                batch->made.append({ids.first(), password});
            }
            (*next)();
        });
    };
    (*next)();
}

// Asks once for all connected users in the selection, then disconnects them one by one.
void UsersManagerWidget::onActionDisconnectUserTriggered()
{
    QsmClient::UserManager* manager = getUserManager();
    if (!manager) {
        return;
    }
    // The ids are fixed before the question is asked, so the users acted on are the ones it names,
    // even if the selection or the table changes meanwhile. Selected users who are offline are
    // left out of both.
    QList<qlonglong> ids;
    for (const QModelIndex& index : getSelectedRows(0)) {
        if (index.data(UsersModel::ConnectedRole).toBool()) {
            ids << index.data(UsersModel::UserIdRole).toLongLong();
        }
    }
    if (ids.isEmpty()) {
        return;
    }
    // A child of the page: a lost session rejects it and nothing is sent.
    QPointer<QMessageBox> box = new QMessageBox(this);
    // Set before the text, because the question contains user names, which must not be read as
    // markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(namedQuestion(tr("Disconnect the user %1?"), tr("Disconnect the %1 users %2?"),
                               manager->getUsernamesFromIdList(ids)));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter by habit disconnects nobody.
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    const int answer = box->exec();
    delete box;
    if (answer != QMessageBox::Yes || getUserManager() != manager) {
        return;
    }
    for (qlonglong id : qAsConst(ids)) {
        manager->disconnectUser(id);
    }
}

// Asks once for the whole selection, with a warning if some of the users are connected, then sends
// one delete request per user.
void UsersManagerWidget::onActionDeleteUserTriggered()
{
    QsmClient::UserManager* manager = getUserManager();
    if (!manager) {
        return;
    }
    QList<qlonglong> ids;
    // A subset of ids that serves only the warning; the loop at the end goes through the full
    // list.
    QList<qlonglong> connected;
    for (const QModelIndex& index : getSelectedRows(0)) {
        const qlonglong id = index.data(UsersModel::UserIdRole).toLongLong();
        ids << id;
        if (index.data(UsersModel::ConnectedRole).toBool()) {
            connected << id;
        }
    }
    if (ids.isEmpty()) {
        return;
    }
    QPointer<QMessageBox> box = new QMessageBox(this);
    box->setTextFormat(Qt::PlainText);
    box->setText(
        namedQuestion(tr("Delete the user %1?"), tr("Delete the %1 users %2?"), manager->getUsernamesFromIdList(ids)));
    // The warning is left out when nobody selected is connected. With five users selected and two
    // of them online, the question names five and the details list two.
    if (!connected.isEmpty()) {
        usersmanagerPlainInformative(
            box, tr("WARNING: Some users are currently connected and will be forcefully disconnected"));
        box->setDetailedText(
            tr("Connected users: %1").arg(manager->getUsernamesFromIdList(connected).join(QStringLiteral(", "))));
    }
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    const int answer = box->exec();
    delete box;
    // Closing the box or answering No ends here, as does a change of manager while the question
    // was open: the ids were read under the earlier manager and are not sent to another.
    if (answer != QMessageBox::Yes || getUserManager() != manager) {
        return;
    }
    for (qlonglong id : qAsConst(ids)) {
        manager->deleteUser(id);
    }
}

} // namespace Qsv
