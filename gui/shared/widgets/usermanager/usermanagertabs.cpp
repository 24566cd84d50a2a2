/*
 * Builds the window's tool bar and keeps its pages in step with the session. The constructor
 * prepares the pages, gives two of them the shared models and then calls _setAccessor(), which
 * runs again whenever the main window reports a connected session. That slot asks Session for its
 * user manager at the time of the call, so this class keeps no manager of its own. The disconnect
 * slot puts null into the pages instead, and the tool-bar slots just switch the visible page.
 */
#include "gui/shared/widgets/usermanager/usermanagertabs.h"

#include "ui_usermanagertabs.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/usermanager/apikeysmanagerwidget.h"
#include "gui/shared/widgets/usermanager/groupsmanagerwidget.h"
#include "gui/shared/widgets/usermanager/usersmanagerwidget.h"
#include "libqsmclient/session/session.h"

#include <QActionGroup>
#include <QDebug>

namespace Qsv {

UserManagerTabs::UserManagerTabs(QWidget* parent)
    : QDialog(parent, Qt::Window)
    , _ui(new Ui::UserManagerTabs)
{
    _ui->setupUi(this);
    _ui->toolBar->setCloseable(false);
    _ui->toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _ui->toolBar->addAction(_ui->action_Users);
    _ui->toolBar->addAction(_ui->action_Groups);
    _ui->toolBar->addAction(_ui->action_ApiKeys);
    auto* group = new QActionGroup(this);
    group->addAction(_ui->action_Users);
    group->addAction(_ui->action_Groups);
    group->addAction(_ui->action_ApiKeys);
    QsvMainWindow* window = QsvMainWindow::instance();
    // Without a main window no session change reaches this dialog: the pages keep what the
    // _setAccessor() call below finds, and both models are null.
    if (window) {
        connect(window, &QsvMainWindow::sessionConnected, this, &UserManagerTabs::_setAccessor);
        connect(window, &QsvMainWindow::sessionDisconnected, this, &UserManagerTabs::_sessionDisconnectedSlot);
    }
    _ui->apiKeysPage->init();
    _ui->usersPage->init();
    _ui->groupsPage->init();
    _ui->usersPage->setUsersModel(window ? window->usersModel() : nullptr);
    _ui->groupsPage->setGroupsModel(window ? window->groupsModel() : nullptr);
    // A session opened before this window existed sent its signal too early for the connection
    // above, so it is picked up here.
    _setAccessor();
}

UserManagerTabs::~UserManagerTabs() { delete _ui; }

UsersManagerWidget* UserManagerTabs::usersPage() const { return _ui->usersPage; }
GroupsManagerWidget* UserManagerTabs::groupsPage() const { return _ui->groupsPage; }
ApiKeysManagerWidget* UserManagerTabs::apiKeysPage() const { return _ui->apiKeysPage; }

void UserManagerTabs::on_action_Users_triggered() { _ui->stackedWidget->setCurrentWidget(_ui->usersPage); }
void UserManagerTabs::on_action_Groups_triggered() { _ui->stackedWidget->setCurrentWidget(_ui->groupsPage); }
void UserManagerTabs::on_action_ApiKeys_triggered() { _ui->stackedWidget->setCurrentWidget(_ui->apiKeysPage); }

void UserManagerTabs::_setAccessor()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* manager = session ? session->userManager() : nullptr;
    _ui->usersPage->setUserManager(manager);
    _ui->groupsPage->setUserManager(manager);
    if (!manager) {
        // No session: every page stays disabled.
        _ui->apiKeysPage->setUserManager(nullptr);
    }
}

void UserManagerTabs::_sessionDisconnectedSlot()
{
    qDebug() << "UserManagerTabs::_sessionDisconnectedSlot()";
    // Null is given outright, so the outcome does not depend on whether Session::instance() still
    // returns the ending session at this moment.
    _ui->usersPage->setUserManager(nullptr);
    _ui->groupsPage->setUserManager(nullptr);
    // The API keys page takes the session's manager itself; its dialogs go too.
    _ui->apiKeysPage->setUserManager(nullptr);
    qDebug() << "UserManagerTabs::_sessionDisconnectedSlot() end";
}

} // namespace Qsv
