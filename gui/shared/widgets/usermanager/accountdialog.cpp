#include "gui/shared/widgets/usermanager/accountdialog.h"

#include "ui_accountdialog.h"

#include "gui/shared/core/common/utility.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "strovex/slice/acltarget.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace Qsv {

AccountDialog::AccountDialog(QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::AccountDialog)
{
    _ui->setupUi(this);
    QsmClient::Session* session = QsmClient::Session::instance();
    const std::shared_ptr<Strovex::User> self = session ? session->user() : nullptr;
    if (self) {
        _user = std::static_pointer_cast<Strovex::User>(self->ice_clone());
        _ui->leFirstName->setText(_user->firstname);
        _ui->leLastName->setText(_user->lastname);
    }
    _ui->toolButton->setDefaultAction(_ui->action_Generate_password);
    _ui->action_Generate_password->setIcon(Resources::getIcon(ICON_GENERATE));
    _ui->lePassword->setPlaceholderText(QStringLiteral("********"));
    _ui->leConfirmPassword->setPlaceholderText(QStringLiteral("********"));
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setProperty("class", QStringLiteral("btn--primary"));
    _ui->buttonBox->button(QDialogButtonBox::Cancel)->setProperty("class", QStringLiteral("btn--secondary"));
    _ui->buttonBox->setStyleSheet(qApp->styleSheet());
    // An answer that comes after Cancel sends nothing.
    connect(this, &QDialog::finished, this, [this] { _setWaiting(false); });
}

AccountDialog::~AccountDialog() { delete _ui; }

void AccountDialog::on_action_Generate_password_triggered()
{
    const QString password = Utility::generatePassword();
    _ui->lePassword->setText(password);
    _ui->leConfirmPassword->setText(password);
    _ui->lePassword->setEchoMode(QLineEdit::Normal);
    _ui->leConfirmPassword->setEchoMode(QLineEdit::Normal);
}

void AccountDialog::on_lePassword_textEdited(const QString&)
{
    _ui->lePassword->setEchoMode(QLineEdit::Password);
    _ui->leConfirmPassword->setEchoMode(QLineEdit::Password);
}

void AccountDialog::on_leConfirmPassword_textEdited(const QString& text) { on_lePassword_textEdited(text); }

void AccountDialog::on_buttonBox_accepted()
{
    if (_waiting) {
        return;
    }
    const QString lastName = _ui->leLastName->text().trimmed();
    const QString firstName = _ui->leFirstName->text().trimmed();
    const QString password = _ui->lePassword->text();
    setLabelValidationStyle(_ui->labelLastName, !lastName.isEmpty());
    setLabelValidationStyle(_ui->labelFirstName, !firstName.isEmpty());
    const bool matches = password.isEmpty() || password == _ui->leConfirmPassword->text();
    setLabelValidationStyle(_ui->labelPassword, matches);
    setLabelValidationStyle(_ui->labelConfirmPassword, matches);
    const bool currentGiven = password.isEmpty() || !_ui->leCurrentPassword->text().isEmpty();
    setLabelValidationStyle(_ui->labelCurrentPassword, currentGiven);
    if (!matches || !currentGiven || lastName.isEmpty() || firstName.isEmpty()) {
        return;
    }
    QsmClient::UserManager* users = _sessionUsers();
    if (!users) {
        // The session this record came from has ended: nothing goes to another one.
        reject();
        return;
    }
    _user->firstname = firstName;
    _user->lastname = lastName;
    if (password.isEmpty()) {
        _send(QString());
        return;
    }
    _setWaiting(true);
    using Check = QsmClient::UserManager::PasswordCheck;
    users->checkPassword(_user->name, _ui->leCurrentPassword->text(), this,
                         [this, password](Check result, const QString& refusal) {
                             if (!_waiting) {
                                 return; // closed meanwhile
                             }
                             _setWaiting(false);
                             if (result == Check::Right) {
                                 _send(password);
                                 return;
                             }
                             if (result == Check::Wrong) {
                                 setLabelValidationStyle(_ui->labelCurrentPassword, false);
                                 // Ready to be typed again; Return must not land on Cancel.
                                 _ui->leCurrentPassword->setFocus();
                                 _ui->leCurrentPassword->selectAll();
                                 return;
                             }
                             _showError(tr("The current password could not be checked: %1").arg(refusal));
                         });
}

QsmClient::UserManager* AccountDialog::_sessionUsers() const
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    if (!users || !_user || !session->user() || session->user()->id != _user->id) {
        return nullptr;
    }
    return users;
}

void AccountDialog::_send(const QString& password)
{
    QsmClient::UserManager* users = _sessionUsers();
    if (!users) {
        reject();
        return;
    }
    _setWaiting(true);
    // This dialog tells the refusal itself, whether or not the User Manager window is open
    // (the user manager then tells nobody else).
    const QString refusal = tr("Your account was not changed: the master refused the change. Check the current "
                               "password, or ask an administrator for the right to change your account.");
    users->updateUser(
        _user, password, this,
        [this, refusal](bool done) {
            if (!_waiting) {
                return;
            }
            _setWaiting(false);
            if (done) {
                accept();
                return;
            }
            _showError(refusal);
        },
        true);
}

void AccountDialog::_showError(const QString& text)
{
    execFailureBox(QMessageBox::Critical, tr("Account not changed"), text, this);
}

void AccountDialog::_setWaiting(bool waiting)
{
    _waiting = waiting;
    if (waiting) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!waiting);
    for (QLineEdit* edit :
         {_ui->leFirstName, _ui->leLastName, _ui->leCurrentPassword, _ui->lePassword, _ui->leConfirmPassword}) {
        edit->setReadOnly(waiting);
    }
}

} // namespace Qsv
