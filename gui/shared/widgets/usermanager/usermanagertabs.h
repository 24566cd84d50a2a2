#pragma once
// The User Manager window: Users, Groups and API keys pages behind three exclusive
// tool-bar buttons. The pages follow the session: bound to its user manager while it is
// connected, disabled (their dialogs rejected) when it ends.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>

namespace Ui {
class UserManagerTabs;
} // namespace Ui

namespace Qsv {

class ApiKeysManagerWidget;
class GroupsManagerWidget;
class UsersManagerWidget;

class CORVANELGUI_EXPORT UserManagerTabs : public QDialog
{
    Q_OBJECT
public:
    // The users and groups pages show the main window's shared models.
    explicit UserManagerTabs(QWidget* parent);
    ~UserManagerTabs() override;

    Ui::UserManagerTabs* form() const { return _ui; }
    UsersManagerWidget* usersPage() const;
    GroupsManagerWidget* groupsPage() const;
    ApiKeysManagerWidget* apiKeysPage() const;

private Q_SLOTS:
    void on_action_Users_triggered();
    void on_action_Groups_triggered();
    void on_action_ApiKeys_triggered();
    void _setAccessor();
    void _sessionDisconnectedSlot();

private:
    Ui::UserManagerTabs* _ui;
};

} // namespace Qsv
