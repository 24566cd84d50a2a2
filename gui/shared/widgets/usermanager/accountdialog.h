#pragma once
// The logged-in user's own first name, last name and password. A new password needs the
// current one, checked by the master (the session's own password, slowed like a login)
// before the change is sent; the dialog waits for the master's answers, busy, and shows a
// refusal itself.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>

#include <memory>

namespace Strovex {
class User;
} // namespace Strovex

namespace QsmClient {
class UserManager;
} // namespace QsmClient

namespace Ui {
class AccountDialog;
} // namespace Ui

namespace Qsv {

class CORVANELGUI_EXPORT AccountDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AccountDialog(QWidget* parent = nullptr);
    ~AccountDialog() override;

    Ui::AccountDialog* form() const { return _ui; }
    // True while the master's answer is awaited.
    bool isWaiting() const { return _waiting; }

private Q_SLOTS:
    void on_action_Generate_password_triggered();
    void on_lePassword_textEdited(const QString& text);
    void on_leConfirmPassword_textEdited(const QString& text);
    void on_buttonBox_accepted();

private:
    // The session's user manager while the session this record came from lasts.
    QsmClient::UserManager* _sessionUsers() const;
    void _send(const QString& password);
    void _showError(const QString& text);
    void _setWaiting(bool waiting);

    Ui::AccountDialog* _ui;
    std::shared_ptr<Strovex::User> _user;
    bool _waiting = false;
};

} // namespace Qsv
