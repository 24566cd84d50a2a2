#pragma once
// The users page of the User Manager window: every user with state and text filters, and
// New, Clone, Edit, Disconnect and Delete, each locked without its right. A new or edited
// user's own rights are written after the master took the user.

#include "gui/shared/widgets/usermanager/resourcesmanagerwidget.h"

#include <QSet>

class QToolButton;

namespace Strovex {
class User;
} // namespace Strovex

namespace Qsv {

class LockableQAction;
class UsersFilterProxyModel;
class UsersModel;

class CORVANELGUI_EXPORT UsersManagerWidget : public ResourcesManagerWidget
{
    Q_OBJECT
public:
    explicit UsersManagerWidget(QWidget* parent = nullptr);
    ~UsersManagerWidget() override;

    void setUsersModel(UsersModel* model);
    void setUserManager(QsmClient::UserManager* manager) override;

    QAction* newAction() const;
    QAction* cloneAction() const;
    QAction* editAction() const;
    QAction* disconnectAction() const;
    QAction* deleteAction() const;
    QAction* stateAction(int which) const; // 0 online, 1 offline, 2 enabled, 3 disabled, 4 all

public Q_SLOTS:
    void onActionOnlineTriggered(bool checked);
    void onActionOfflineTriggered(bool checked);
    void onActionEnabledTriggered(bool checked);
    void onActionDisabledTriggered(bool checked);
    void onActionAllTriggered();
    void onActionAddUserTriggered();
    void onActionCloneUserTriggered();
    void onActionEditUserTriggered();
    void onActionDisconnectUserTriggered();
    void onActionDeleteUserTriggered();

protected:
    std::shared_ptr<Strovex::ACLTarget> getModelTargetFromIndex(QModelIndex index) const override;
    void onSelectionChanged(int count) override;
    void fillContextMenu(QMenu& menu) override;
    void enableControls(bool enabled) override;
    void onDoubleClicked(QModelIndex index) override;

private:
    qlonglong _singleSelectedUserId() const;
    void _applyRights(const std::shared_ptr<Strovex::User>& user, const QSet<qlonglong>& grant,
                      const QSet<qlonglong>& withdraw, bool always);
    void _cloneEach(const std::shared_ptr<Strovex::User>& source, int count, bool inheritGroups);

    UsersFilterProxyModel* _usersFilter;
    UsersModel* _usersModel = nullptr;
    QToolButton* _filterButton;
    LockableQAction* _editAction;
    LockableQAction* _cloneAction;
    LockableQAction* _disconnectAction;
    LockableQAction* _deleteAction;
    LockableQAction* _newAction;
    QAction* _onlineAction;
    QAction* _offlineAction;
    QAction* _enabledAction;
    QAction* _disabledAction;
    QAction* _allAction;
};

} // namespace Qsv
