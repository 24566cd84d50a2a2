/*
 * Edits one user account: names, state, rank, password, groups and rights. The constructor fills
 * the form; for an existing user it then asks the master which rights he holds, and keeps the
 * rights and OK disabled meanwhile. Control runs from _initWidgets through _markInheritedRights to
 * _showInherited, and answers are matched to buttons by their position in _bindings. OK checks the
 * form first and changes the shared user object only when nothing is refused. Right changes are
 * not sent from here: they are collected as ids, which getUserRights returns.
 */
#include "gui/shared/widgets/usermanager/usereditdialog.h"

#include "ui_usereditdialog.h"

#include "gui/shared/core/common/utility.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/common/spinrefusals.h"
#include "gui/shared/widgets/usermanager/groupeditdialog.h"
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/session/session.h"

#include "common/helpers/rightslist.h"
#include "rimefold/failuretext.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/acltarget.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QRadioButton>

#include <algorithm>

namespace Qsv {

namespace {

// Takes milliseconds since the epoch and gives local time in the short format of the system's
// locale, so the text differs between machines.
QString usereditDateTime(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QLocale::system().dateTimeFormat(QLocale::ShortFormat));
}

void usereditLineEditStyle(QLineEdit* edit, const QString& toolTip, bool valid)
{
    edit->setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit{color:red;}"));
    // The tooltip goes with the red text: a valid value clears both, so no old message stays on
    // the field.
    edit->setToolTip(valid ? QString() : toolTip);
}

// Marks `label` and, when `text` is empty, says what to do in `refusals`.
bool usereditNotEmpty(QLabel* label, QString& text, const QString& field, QStringList& refusals)
{
    // The trimmed text goes back to the caller through the reference and is the value used from
    // then on: " Ann " becomes "Ann", while three spaces become empty and are refused.
    text = text.trimmed();
    setLabelValidationStyle(label, !text.isEmpty());
    if (text.isEmpty())
        refusals << QObject::tr("%1 cannot be empty: fill it in.").arg(field);
    return !text.isEmpty();
}

} // namespace

// A null user opens the form as for a new one. The groups map ids to names; a group of the user
// that is missing from it is not listed, but is kept when OK writes the groups.
UserEditDialog::UserEditDialog(std::shared_ptr<Strovex::User>& user, QString& password,
                               QHash<qlonglong, QString> groups, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::UserEditDialog)
    , _user(user)
    , _password(password)
    , _groups(std::move(groups))
{
    // Must come first: it creates the widgets that _initWidgets fills. It also connects the slots
    // by their names, so renaming a slot cuts its link without a compile error.
    _ui->setupUi(this);
    _initWidgets();
}

// The Ui object is not a child of the dialog, so it is freed by hand; the widgets it points to
// belong to the dialog.
UserEditDialog::~UserEditDialog() { delete _ui; }

// First the rights to grant, then those to revoke. OK fills both sets just before it accepts the
// dialog.
std::pair<QSet<qlonglong>, QSet<qlonglong>> UserEditDialog::getUserRights() const
{
    return {_rightsToGrant, _rightsToRevoke};
}

// Pairs each button with the name of its right. The position in this list links the steps: the
// tests are sent in this order, and the answers and the inherited indices are read back by it, so
// each call must give the same order. rbEnumSelf has no right and is left out: choosing it unticks
// the other two, and OK then revokes both.
QVector<UserEditDialog::RightBinding> UserEditDialog::_bindings() const
{
    // rbEnumGroups before rbEnumAll: a user holding both shows "all".
    return {
        {_ui->cbIsosManage, RIGHT_ISO_MANAGER_ISO_MANAGE},
        {_ui->cbCustomResourcesManage, RIGHT_CUSTOM_RESOURCES_MANAGE},
        {_ui->cbTopoGates, RIGHT_TOPO_GATES_MANAGE},
        {_ui->cbEntityCreate, RIGHT_ENTITY_CREATE},
        {_ui->cbTopologyCreate, RIGHT_TOPOLOGY_CREATE},
        {_ui->cbTopoTransfer, RIGHT_TOPOLOGY_TRANSFER},
        {_ui->rbEnumGroups, Strovex::rightUserEnumerateGroups},
        {_ui->rbEnumAll, Strovex::rightUserEnumerateAll},
        {_ui->cbEntityTransfer, RIGHT_ENTITY_TRANSFER},
        {_ui->EditEntity, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY},
        {_ui->ReadEntity, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ},
        {_ui->DeleteEntity, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_DELETE},
        {_ui->CloneEntity, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE_CLONE},
        {_ui->DiscardSavedState, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_USE_DISCARD_SAVE_STATE},
        {_ui->InstantiateInTopo, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_INSTANTIATE},
        {_ui->MoveThroughCata, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_MOVE_THROUGH_CATALOGS},
        {_ui->MoveInCatalog, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_MOVE_IN_CATALOG},
        {_ui->ChangeStatusInTopology, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_CHANGESTATUS},
        {_ui->Remotedisplay, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOTE_DISPLAY},
        {_ui->TakeRWaccess, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOTE_READ_WRITE},
        {_ui->RemoveFromTopo, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOVE},
        {_ui->ViewFolder, FOLDER_PREFIX + FOLDER_SUFFIX_READ},
        {_ui->EditFolder, FOLDER_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY},
        {_ui->DeleteFolder, FOLDER_PREFIX + FOLDER_SUFFIX_DELETE},
        {_ui->ReadTopo, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_READ},
        {_ui->EditTopo, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY},
        {_ui->DeleteTopo, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_DELETE},
        {_ui->UnloadTopo, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_UNLOAD},
        {_ui->OpenTopo, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_USE},
    };
}

void UserEditDialog::_initWidgets()
{
    // The session may end during the waited rights tests.
    const QPointer<QsmClient::Session> session = QsmClient::Session::instance();
    _ui->generate_password->setDefaultAction(_ui->action_Generate_password);
    _ui->action_Generate_password->setIcon(Resources::getIcon(ICON_GENERATE));
    _ui->password_visible_button->setIcon(Resources::getIcon(ICON_EYES_PWD_HIDE));
    _ui->toolBox->setCurrentIndex(_previousPageIndex);
    // Under the password fields, shown while OK is refused for passwords that differ.
    auto* differ = new QLabel(tr("The passwords differ."), this);
    // No member points to this label; the slots find it by this object name, so the name must be
    // the same in all of them.
    differ->setObjectName(QStringLiteral("labelPasswordsDiffer"));
    differ->setStyleSheet(QStringLiteral("QLabel{color:#FF6663;}"));
    differ->hide();
    _ui->gridLayoutUser->addWidget(differ, 4, 1, 1, 4);
    // Above the buttons: why OK was refused.
    _refusal = makeRefusalLabel(this);
    _ui->verticalLayout->insertWidget(_ui->verticalLayout->indexOf(_ui->buttonBox), _refusal);

    // A creation time of 0 marks a user who does not exist yet, so an object handed in with some
    // fields set still counts as new.
    const bool isNew = !_user || _user->createdOn == 0;
    QString titleName = _user ? _user->name : QString();
    if (_user) {
        _ui->leUsername->setText(_user->name);
        _ui->leFirstName->setText(_user->firstname);
        _ui->leLastName->setText(_user->lastname);
        _ui->cbEnabled->setChecked(_user->isEnabled);
        // Kept so that an account whose name already holds a space can be saved under that name.
        _initialUserName = _user->name;
    }
    if (isNew) {
        titleName = tr("New user");
        _ui->leUsername->setText(QStringLiteral("user"));
        // Hints only: a name the administrator did not type is never stored.
        _ui->leFirstName->setPlaceholderText(tr("User"));
        _ui->leLastName->setPlaceholderText(tr("User"));
        // No stored initial password: the administrator types or generates one.
        for (QAbstractButton* button :
             {static_cast<QAbstractButton*>(_ui->ReadEntity), static_cast<QAbstractButton*>(_ui->InstantiateInTopo),
              static_cast<QAbstractButton*>(_ui->ChangeStatusInTopology),
              static_cast<QAbstractButton*>(_ui->TakeRWaccess), static_cast<QAbstractButton*>(_ui->ReadTopo),
              static_cast<QAbstractButton*>(_ui->UnloadTopo), static_cast<QAbstractButton*>(_ui->OpenTopo),
              static_cast<QAbstractButton*>(_ui->ViewFolder)}) {
            // Only a starting choice. A button whose right is not registered is disabled below,
            // and OK skips disabled buttons, so such a tick grants nothing.
            button->setChecked(true);
        }
    } else {
        _ui->labelCreationInfo->setText(usereditDateTime(_user->createdOn));
        _ui->labelLastModificationInfo->setText(usereditDateTime(_user->modifiedOn));
        // The asterisks are a placeholder, not text: the field is empty, which for an existing
        // user means that the password is kept.
        _ui->lePassword->setPlaceholderText(QStringLiteral("********"));
        _ui->leConfirmPassword->setPlaceholderText(QStringLiteral("********"));
    }

    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    Strovex::AccessRightsHelper* helper = acl ? acl->helper() : nullptr;
    const QVector<RightBinding> bindings = _bindings();
    // A right the master has not registered can be neither shown nor given.
    for (const RightBinding& binding : bindings) {
        // Without a session there is no helper, and every bound button is disabled.
        GreyedTip::setEnabled(binding.button, helper && helper->hasRight(binding.right), _unknownRight(helper));
    }
    if (!isNew && helper) {
        QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
        for (const RightBinding& binding : bindings) {
            // Test number n belongs to binding number n; nothing else ties an answer to its
            // button.
            tests.append({_user, binding.right});
        }
        // The tests go out together, without a wait: the rights and OK stay off until the
        // master has answered (OK would write what the boxes show).
        _setRightsKnown(false);
        acl->testEachRightAsync(tests, _user, this, [this](QList<bool> held) {
            const QVector<RightBinding> bindings = _bindings();
            // Stops at the shorter list, so a short or empty answer leaves the remaining buttons
            // as they are.
            for (int at = 0; at < bindings.size() && at < held.size(); ++at) {
                // Radio buttons: checking one unchecks its siblings, so only set what is held.
                if (held.at(at) || !qobject_cast<QRadioButton*>(bindings.at(at).button)) {
                    bindings.at(at).button->setChecked(held.at(at));
                }
            }
            _markInheritedRights(held);
        });
    }

    if (session) {
        fillRankBox(_ui->rankCb, _user ? _user->hsetid : -1, isNew ? QStringLiteral("Users") : QString());
        QList<qlonglong> ids = _groups.keys();
        // QHash gives its keys in no fixed order; sorting makes the order of insertion the same
        // each time the dialog opens.
        std::sort(ids.begin(), ids.end());
        const QList<qlonglong> member = _user ? _user->groups : QList<qlonglong>();
        for (qlonglong id : qAsConst(ids)) {
            auto* item = new QListWidgetItem(_groups.value(id));
            // The id travels with the item when it changes lists, and OK reads the groups back
            // from it, not from the shown name.
            item->setData(Qt::UserRole, id);
            (member.contains(id) ? _ui->listGroups : _ui->listAvailableGroups)->addItem(item);
        }
    }
    resize(sizeHint());
    setWindowTitle(tr("%1 properties").arg(titleName));
}

QString UserEditDialog::_unknownRight(const Strovex::AccessRightsHelper* helper)
{
    return helper ? tr("The master does not know this right, so it cannot be given.")
                  : tr("The master's rights could not be read, so none can be given: log in again.");
}

// A right the user holds from elsewhere than his own list (a group, every target, everyone)
// is shown ticked and cannot be unticked here: only the own list is written.
void UserEditDialog::_setRightsKnown(bool known)
{
    const QString reading = tr("Reading the user's rights from the master.");
    // Disabling toolBox disables the widgets inside it but keeps their own state: a right disabled
    // as unregistered is still disabled when toolBox is enabled again.
    GreyedTip::setEnabled(_ui->toolBox, known, reading);
    QsmClient::Session* session = QsmClient::Session::instance();
    Strovex::AccessRightsHelper* helper = session && session->aclManager() ? session->aclManager()->helper() : nullptr;
    // All three follow the known flag first; the loop below then limits the two that have a
    // binding to registered rights. rbEnumSelf has none and depends on the flag alone.
    for (QRadioButton* radio : {_ui->rbEnumAll, _ui->rbEnumGroups, _ui->rbEnumSelf}) {
        GreyedTip::setEnabled(radio, known, reading);
    }
    for (const RightBinding& binding : _bindings()) {
        if (qobject_cast<QRadioButton*>(binding.button)) {
            GreyedTip::setEnabled(binding.button, known && helper && helper->hasRight(binding.right),
                                  known ? _unknownRight(helper) : reading);
        }
    }
    QPushButton* ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(known);
    ok->setToolTip(known ? QString() : tr("Reading the user's rights from the master"));
}

// A right the user holds from elsewhere than his own list (a group, every target, everyone)
// is shown ticked and cannot be unticked here: only the own list is written. The lists are
// read together, without a wait; the rights become editable once all have answered.
void UserEditDialog::_markInheritedRights(const QList<bool>& held)
{
    // Looked up again because this runs in a callback, when the session seen by _initWidgets may
    // have ended.
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    Strovex::AccessRightsHelper* helper = acl ? acl->helper() : nullptr;
    if (!helper) {
        // Nothing more can be read, so the form is released instead of staying locked. If there is
        // still no helper at OK, the operator is told and the dialog closes.
        _setRightsKnown(true);
        return;
    }
    // With the user as both target and subject, the answer is the list of rights written for
    // himself, against which the held rights are compared.
    const QString own = helper->targetFromObject(_user);
    acl->getACLAsync(own, own, this, [this, held, own](Strovex::AccessControlList list, QString failure) {
        if (!failure.isNull()) {
            qWarning().noquote() << QStringLiteral("Reading the own rights of the user \"%1\": %2")
                                        .arg(_user->name, failure);
        }
        const QSet<qlonglong> ownRights(list.rights.begin(), list.rights.end());
        QsmClient::Session* now = QsmClient::Session::instance();
        QsmClient::ACLManager* acls = now ? now->aclManager() : nullptr;
        Strovex::AccessRightsHelper* rights = acls ? acls->helper() : nullptr;
        QList<int> inherited;
        const QVector<RightBinding> bindings = _bindings();
        // Without a helper the loop does not run, the list stays empty and the form is released
        // below.
        for (int at = 0; rights && at < bindings.size() && at < held.size(); ++at) {
            const qlonglong id = rights->rightFromName(bindings.at(at).right);
            // Held but missing from the own list means inherited. If the rights with ids 12 and 20
            // are held and the own list has only 12, the position of 20 is noted. An id of 0 is
            // skipped, as it is when OK collects the rights.
            if (held.at(at) && id != 0 && !ownRights.contains(id)) {
                inherited.append(at);
            }
        }
        if (inherited.isEmpty()) {
            _setRightsKnown(true);
            return;
        }
        // Where the right comes from: the lists of his groups and of everyone, on his own
        // target and on every target, as far as this session may read them.
        struct Read
        {
            QString target;
            QString subject;
            QString name;
        };
        // One read here, two for each group and two for everyone: a user in 2 groups needs 1 + 4 +
        // 2 = 7 reads.
        QList<Read> reads{{Strovex::anyTarget, own, tr("his own rights on every target")}};
        for (qlonglong group : qAsConst(_user->groups)) {
            const QString name = _groups.value(group, tr("group %1").arg(group));
            reads.append({own, Strovex::groupTarget(group), tr("group %1").arg(name)});
            reads.append({Strovex::anyTarget, Strovex::groupTarget(group), tr("group %1 on every target").arg(name)});
        }
        reads.append({own, QStringLiteral("o"), tr("every user")});
        reads.append({Strovex::anyTarget, QStringLiteral("o"), tr("every user on every target")});
        // Shared by the callbacks, which may run after this function has returned. Each answer
        // fills the entry of its own read, so the order of arrival does not change the order of
        // names in the tooltips.
        auto sources = std::make_shared<QVector<Source>>(reads.size());
        // Holds the full number before the first request goes out. Counted up inside the loop
        // instead, it could reach 0 too early if an answer came at once.
        auto left = std::make_shared<int>(int(reads.size()));
        for (int i = 0; i < reads.size(); ++i) {
            const QString name = reads.at(i).name;
            acls->getACLAsync(reads.at(i).target, reads.at(i).subject, this,
                              [this, sources, left, i, name, inherited](Strovex::AccessControlList read, QString why) {
                                  // Unread: the tooltip names no source for it.
                                  if (why.isNull() && !read.rights.isEmpty()) {
                                      (*sources)[i] = {name, read.rights};
                                  }
                                  // A failed read counts down as well, or the form would stay
                                  // locked. _setRightsKnown comes first because it enables the
                                  // radio buttons again and would undo what _showInherited
                                  // disables.
                                  if (--*left == 0) {
                                      _setRightsKnown(true);
                                      _showInherited(inherited, *sources);
                                  }
                              });
        }
    });
}

// Disables the inherited rights and names their sources. The indices are positions in _bindings.
// Disabling matters beyond the look: OK skips disabled buttons, so an inherited right is neither
// granted nor revoked.
void UserEditDialog::_showInherited(const QList<int>& inherited, const QVector<Source>& sources)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    Strovex::AccessRightsHelper* helper = session && session->aclManager() ? session->aclManager()->helper() : nullptr;
    if (!helper) {
        return;
    }
    const QVector<RightBinding> bindings = _bindings();
    // Not editable, and looking so: the dark palette draws disabled text almost as bright
    // as enabled text.
    const auto inheritedLook = [](QAbstractButton* button) {
        button->setEnabled(false);
        QPalette palette = button->palette();
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
            palette.setColor(QPalette::Disabled, role, QColor(0x8a, 0x8a, 0x8a));
        }
        button->setPalette(palette);
    };
    bool radioInherited = false;
    for (int at : qAsConst(inherited)) {
        const RightBinding& binding = bindings.at(at);
        // A source counts when its list has at least one of the ids the helper returns for this
        // right, not just the right's own id.
        const std::vector<long long> grants = helper->validRightsIdsFromRightId(helper->rightFromName(binding.right));
        QStringList from;
        for (const Source& source : sources) {
            // An empty name is the default entry left by a read that failed or brought no rights.
            if (source.name.isEmpty()) {
                continue;
            }
            if (std::any_of(grants.begin(), grants.end(), [&](long long id) { return source.rights.contains(id); })) {
                from << source.name;
            }
        }
        binding.button->setChecked(true);
        inheritedLook(binding.button);
        binding.button->setToolTip(from.isEmpty() ? tr("Inherited: held through his groups or rights given to "
                                                       "everyone, not through his own rights")
                                                  : tr("Inherited from %1").arg(from.join(QStringLiteral(", "))));
        radioInherited = radioInherited || qobject_cast<QRadioButton*>(binding.button);
    }
    // One choice of three: with an inherited one, none of them is his own to change.
    if (radioInherited) {
        // With both bound radio buttons disabled, OK puts neither of the two enumeration rights
        // into its sets.
        for (QRadioButton* radio : {_ui->rbEnumAll, _ui->rbEnumGroups, _ui->rbEnumSelf}) {
            inheritedLook(radio);
        }
    }
}

// Works in three stages: check the fields, make sure that a helper and a rank are at hand, then
// write. Each return before the last stage leaves the user object, the right sets and _password
// untouched.
void UserEditDialog::on_buttonBox_accepted()
{
    QString userName = _ui->leUsername->text();
    QString password = _ui->lePassword->text();
    QString confirmation = _ui->leConfirmPassword->text();
    QString firstName = _ui->leFirstName->text();
    QString lastName = _ui->leLastName->text();
    // Every field refused is marked, and said in words under the form.
    QStringList refusals;
    bool valid = usereditNotEmpty(_ui->labelUsername, userName, tr("User name"), refusals);
    // Tests the trimmed name, so spaces at the ends do not count: "bob " passes, while "bob smith"
    // is refused unless the account had that name when the dialog opened.
    if (userName.contains(QLatin1Char(' ')) && userName != _initialUserName) {
        setLabelValidationStyle(_ui->labelUsername, false);
        refusals << tr("User name cannot hold a space: remove it.");
        valid = false;
    }
    // The call stands left of the && so that it runs even when valid is already false; the other
    // way round, later fields would be neither marked nor trimmed.
    valid = usereditNotEmpty(_ui->labelFirstName, firstName, tr("First name"), refusals) && valid;
    valid = usereditNotEmpty(_ui->labelLastName, lastName, tr("Last name"), refusals) && valid;
    // An existing user with an empty password field keeps his password, and the checks for empty
    // fields are left out. Text in the confirmation alone is still refused below, since "" and
    // "abc" differ.
    const bool keepPassword = _user && _user->createdOn != 0 && password.isEmpty();
    if (!keepPassword) {
        valid = usereditNotEmpty(_ui->labelPassword, password, tr("Password"), refusals) && valid;
        valid = usereditNotEmpty(_ui->labelConfirmPassword, confirmation, tr("Password confirmation"), refusals)
            && valid;
    }
    // Comes before the password comparison, which may return, so that messages about other fields
    // are shown in that case too.
    showRefusal(_refusal, refusals);
    if (password != confirmation) {
        setLabelValidationStyle(_ui->labelPassword, false);
        setLabelValidationStyle(_ui->labelConfirmPassword, false);
        findChild<QLabel*>(QStringLiteral("labelPasswordsDiffer"))->show();
        return;
    }
    findChild<QLabel*>(QStringLiteral("labelPasswordsDiffer"))->hide();
    if (!valid || !_user) {
        return;
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    Strovex::AccessRightsHelper* helper = acl ? acl->helper() : nullptr;
    if (!helper) {
        // Without a session there are no rights, ranks or groups to write.
        _showRefusal(
            tr("User %1 was not saved: the session has ended. Log in again and repeat the change.").arg(userName));
        // Ends as cancelled, so the caller does not take the edits as accepted.
        reject();
        return;
    }
    // With nothing selected, currentData below would convert to 0 and that would be stored as the
    // rank.
    if (_ui->rankCb->currentIndex() < 0) {
        // The edits stay: the operator may cancel, or try again once ranks are known.
        _showRefusal(tr("User %1 was not saved: no rank can be given to him. None of the master's ranks is at "
                        "or below your own rank.")
                         .arg(userName));
        return;
    }
    _user->name = userName;
    _user->firstname = firstName;
    _user->lastname = lastName;
    _user->isEnabled = _ui->cbEnabled->checkState() != Qt::Unchecked;
    _user->hsetid = _ui->rankCb->currentData().toLongLong();
    for (const RightBinding& binding : _bindings()) {
        const qlonglong id = helper->rightFromName(binding.right);
        // A disabled button is no choice of the operator: its right is unregistered or inherited,
        // and goes into neither set. Of the others, each ticked one is granted and each unticked
        // one revoked, whether it was changed or not.
        if (id == 0 || !binding.button->isEnabled()) {
            continue;
        }
        (binding.button->isChecked() ? _rightsToGrant : _rightsToRevoke).insert(id);
    }
    QList<qlonglong> groups;
    for (int row = 0; row < _ui->listGroups->count(); ++row) {
        groups << _ui->listGroups->item(row)->data(Qt::UserRole).toLongLong();
    }
    // Groups the operator cannot see stay the user's.
    for (qlonglong id : qAsConst(_user->groups)) {
        // If the user is in groups 3 and 9 and the operator sees only 3, taking 3 out of the list
        // leaves the user in 9.
        if (!_groups.contains(id) && !groups.contains(id)) {
            groups << id;
        }
    }
    _user->groups = groups;
    // Empty stands for a password left alone; a new one cannot be empty, as that was refused
    // above.
    _password = keepPassword ? QString() : password;
    accept();
}

// For refusals that no field can cure; those about fields go to the label above the buttons.
void UserEditDialog::_showRefusal(const QString& text)
{
    execFailureBox(QMessageBox::Warning, tr("Operation failed"), text, this);
}

void UserEditDialog::on_action_Generate_password_triggered()
{
    const QString password = Utility::generatePassword();
    // setText does not emit textEdited, so the masking slots do not run and the generated password
    // can be read and noted.
    _ui->lePassword->setText(password);
    _ui->leConfirmPassword->setText(password);
    _ui->lePassword->setEchoMode(QLineEdit::Normal);
    _ui->leConfirmPassword->setEchoMode(QLineEdit::Normal);
    _ui->password_visible_button->setIcon(Resources::getIcon(ICON_EYES_PWD_SHOW));
}

void UserEditDialog::on_password_visible_button_clicked()
{
    // The mode of the first field decides for both, which keeps them alike.
    if (_ui->lePassword->echoMode() == QLineEdit::Password) {
        _ui->lePassword->setEchoMode(QLineEdit::Normal);
        _ui->leConfirmPassword->setEchoMode(QLineEdit::Normal);
        _ui->password_visible_button->setIcon(Resources::getIcon(ICON_EYES_PWD_SHOW));
    } else if (_ui->lePassword->echoMode() == QLineEdit::Normal) {
        _ui->lePassword->setEchoMode(QLineEdit::Password);
        _ui->leConfirmPassword->setEchoMode(QLineEdit::Password);
        _ui->password_visible_button->setIcon(Resources::getIcon(ICON_EYES_PWD_HIDE));
    }
}

void UserEditDialog::on_lePassword_textEdited(const QString&)
{
    // Serves both password fields, as the other slot forwards to it; so it reads the two fields
    // and ignores its argument. Typing masks the text again, also after a generated password was
    // shown.
    _ui->lePassword->setEchoMode(QLineEdit::Password);
    _ui->leConfirmPassword->setEchoMode(QLineEdit::Password);
    // The message goes as soon as the texts match; only OK brings it up.
    if (_ui->lePassword->text() == _ui->leConfirmPassword->text())
        findChild<QLabel*>(QStringLiteral("labelPasswordsDiffer"))->hide();
}

void UserEditDialog::on_leConfirmPassword_textEdited(const QString& text) { on_lePassword_textEdited(text); }

void UserEditDialog::on_leUsername_textEdited(const QString& text)
{
    // Only a warning while typing: the refusal itself is made by OK. The name the account had at
    // opening is exempt here too.
    const bool blank = text.contains(QLatin1Char(' ')) && text != _initialUserName;
    usereditLineEditStyle(_ui->leUsername, tr("Whitespace present into user name !"), !blank);
}

// This and the next three slots work on the two list widgets alone; the user's groups change when
// OK reads listGroups.
void UserEditDialog::on_addSelected_clicked() { moveListItems(_ui->listAvailableGroups, _ui->listGroups, true); }

void UserEditDialog::on_allAll_clicked() { moveListItems(_ui->listAvailableGroups, _ui->listGroups, false); }

void UserEditDialog::on_removeSelected_clicked() { moveListItems(_ui->listGroups, _ui->listAvailableGroups, true); }

void UserEditDialog::on_removeAll_clicked() { moveListItems(_ui->listGroups, _ui->listAvailableGroups, false); }

void UserEditDialog::on_listAvailableGroups_doubleClicked(const QModelIndex& index)
{
    // takeItem removes the item without deleting it and gives null for a row that does not exist;
    // addItem hands it to the other list, stored id included.
    if (QListWidgetItem* item = _ui->listAvailableGroups->takeItem(index.row())) {
        _ui->listGroups->addItem(item);
    }
}

void UserEditDialog::on_listGroups_doubleClicked(const QModelIndex& index)
{
    if (QListWidgetItem* item = _ui->listGroups->takeItem(index.row())) {
        _ui->listAvailableGroups->addItem(item);
    }
}

void UserEditDialog::on_toolBox_currentChanged(int index)
{
    _ui->toolBox->setItemIcon(index, QIcon(QStringLiteral(":/icons/arrow-down--14.svgh")));
    // If the same page is reported again, this test keeps the arrow just set from being replaced
    // by the one for closed pages.
    if (_previousPageIndex != index) {
        _ui->toolBox->setItemIcon(_previousPageIndex, QIcon(QStringLiteral(":/icons/arrow-left--14.svgh")));
    }
    // Has to come last, because the icon of the page just left is found through the old value.
    _previousPageIndex = index;
}

} // namespace Qsv
