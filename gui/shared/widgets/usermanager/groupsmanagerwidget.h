#pragma once
// The groups page of the User Manager window: the groups with Add, Edit and Delete, each
// locked without its right; the master's refusals are shown.

#include "gui/shared/widgets/usermanager/resourcesmanagerwidget.h"

namespace Qsv {

class GroupsModel;
class LockableQAction;

class CORVANELGUI_EXPORT GroupsManagerWidget : public ResourcesManagerWidget
{
    Q_OBJECT
public:
    explicit GroupsManagerWidget(QWidget* parent = nullptr);

    void setGroupsModel(GroupsModel* model);
    void setUserManager(QsmClient::UserManager* manager) override;

    QAction* addGroupAction() const;
    QAction* editAction() const;
    QAction* deleteAction() const;

public Q_SLOTS:
    void onActionDeleteGroupTriggered();
    void onActionEditGroupTriggered();
    void onActionAddGroupTriggered();

protected:
    std::shared_ptr<Strovex::ACLTarget> getModelTargetFromIndex(QModelIndex index) const override;
    void onSelectionChanged(int count) override;
    void fillContextMenu(QMenu& menu) override;
    void enableControls(bool enabled) override;
    void onDoubleClicked(QModelIndex index) override;

private:
    GroupsModel* _groupsModel = nullptr;
    LockableQAction* _editAction;
    LockableQAction* _deleteAction;
    LockableQAction* _addAction;
};

} // namespace Qsv
