#include "gui/shared/widgets/usermanager/groupsmanagerwidget.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/namedquestion.h"

#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/usermanager/groupeditdialog.h"
#include "libqsmclient/rights/usermanager.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/slice/acltarget.h"

#include <QDebug>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

namespace Qsv {

GroupsManagerWidget::GroupsManagerWidget(QWidget* parent)
    : ResourcesManagerWidget(parent)
{
    setFilteredColumns({0, 3});
    _editAction = new LockableQAction(this);
    initAction(_editAction, tr("Edit group"), ICON_PENCIL, &GroupsManagerWidget::onActionEditGroupTriggered);
    _editAction->setTargetsHandler(getTargetHandler());
    _deleteAction = new LockableQAction(this);
    initAction(_deleteAction, tr("Delete group"), ICON_TRASH, &GroupsManagerWidget::onActionDeleteGroupTriggered,
               QStringLiteral("Del"));
    _deleteAction->setTargetsHandler(getTargetHandler());
    _addAction = new LockableQAction(this);
    initAction(_addAction, tr("Add group"), ICON_PLUS, &GroupsManagerWidget::onActionAddGroupTriggered);
    lockOnRights({{_editAction, Strovex::rightGroupEdit},
                  {_deleteAction, Strovex::rightGroupDelete},
                  {_addAction, Strovex::rightGroupAdd}});
    _editAction->setEnabled(false);
    _deleteAction->setEnabled(false);
    populateMenu({_addAction, _editAction, _deleteAction}, {});
}

void GroupsManagerWidget::setGroupsModel(GroupsModel* model)
{
    _groupsModel = model;
    setModel(model);
}

void GroupsManagerWidget::setUserManager(QsmClient::UserManager* manager)
{
    if (QsmClient::UserManager* previous = getUserManager()) {
        disconnect(previous, nullptr, this, nullptr);
    }
    ResourcesManagerWidget::setUserManager(manager);
    if (manager) {
        connect(manager, &QsmClient::UserManager::groupErrorOccured, this,
                [this](const QString& text) { displayErrorMessage(text, tr("Groups not changed")); });
    }
}

QAction* GroupsManagerWidget::addGroupAction() const { return _addAction; }
QAction* GroupsManagerWidget::editAction() const { return _editAction; }
QAction* GroupsManagerWidget::deleteAction() const { return _deleteAction; }

std::shared_ptr<Strovex::ACLTarget> GroupsManagerWidget::getModelTargetFromIndex(QModelIndex index) const
{
    QsmClient::UserManager* manager = getUserManager();
    const qlonglong id = index.data(GroupsModel::GroupIdRole).toLongLong();
    return manager ? manager->getGroupById(id) : nullptr;
}

void GroupsManagerWidget::onSelectionChanged(int count)
{
    GreyedTip::setEnabled(_editAction, count == 1,
                          count == 0 ? tr("Select a group to edit it.")
                                     : tr("Several groups are selected: select only one."));
    GreyedTip::setEnabled(_deleteAction, count >= 1, tr("Select the groups to delete."));
}

void GroupsManagerWidget::fillContextMenu(QMenu& menu)
{
    menu.addAction(_editAction);
    menu.addAction(_deleteAction);
}

void GroupsManagerWidget::enableControls(bool enabled)
{
    const QString off = tr("The User Manager is not connected to a master: log in first.");
    GreyedTip::setEnabled(_addAction, enabled, off);
    if (!enabled) {
        GreyedTip::setEnabled(_editAction, false, off);
        GreyedTip::setEnabled(_deleteAction, false, off);
    }
}

void GroupsManagerWidget::onDoubleClicked(QModelIndex)
{
    if (_editAction->isEnabled()) {
        _editAction->activate(QAction::Trigger);
    }
}

void GroupsManagerWidget::onActionAddGroupTriggered()
{
    QsmClient::UserManager* manager = getUserManager();
    if (!manager) {
        return;
    }
    auto group = std::make_shared<Strovex::Group>();
    group->id = -1;
    group->hsetid = -1;
    QPointer<GroupEditDialog> dialog = new GroupEditDialog(group, manager->getGroupNamesHash(),
                                                           manager->getUserNamesHash(), this);
    dialog->setWindowModality(Qt::ApplicationModal);
    const int answer = dialog->exec();
    delete dialog;
    if (answer == QDialog::Accepted && getUserManager() == manager) {
        manager->addGroup(group);
    }
}

void GroupsManagerWidget::onActionEditGroupTriggered()
{
    QsmClient::UserManager* manager = getUserManager();
    const QList<QModelIndex> rows = getSelectedRows(0);
    if (!manager || rows.size() != 1) {
        return;
    }
    const qlonglong id = rows.first().data(GroupsModel::GroupIdRole).toLongLong();
    const std::shared_ptr<Strovex::Group> cached = manager->getGroupById(id);
    if (!cached) {
        qCritical() << tr("Unable to get group");
        return;
    }
    // A copy: a cancelled dialog leaves the cache as it was.
    auto group = std::static_pointer_cast<Strovex::Group>(cached->ice_clone());
    QPointer<GroupEditDialog> dialog = new GroupEditDialog(group, manager->getGroupNamesHash(),
                                                           manager->getUserNamesHash(), this);
    dialog->setWindowModality(Qt::ApplicationModal);
    const int answer = dialog->exec();
    delete dialog;
    if (answer == QDialog::Accepted && getUserManager() == manager) {
        manager->updateGroup(group);
    }
}

void GroupsManagerWidget::onActionDeleteGroupTriggered()
{
    QsmClient::UserManager* manager = getUserManager();
    if (!manager) {
        return;
    }
    QList<qlonglong> ids;
    for (const QModelIndex& index : getSelectedRows(0)) {
        ids << index.data(GroupsModel::GroupIdRole).toLongLong();
    }
    if (ids.isEmpty()) {
        return;
    }
    QPointer<QMessageBox> box = new QMessageBox(this);
    box->setTextFormat(Qt::PlainText);
    box->setText(namedQuestion(tr("Delete the group %1?"), tr("Delete the %1 groups %2?"),
                               manager->getGroupsNamesFromIdList(ids)));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setWindowFlag(Qt::FramelessWindowHint);
    const int answer = box->exec();
    delete box;
    if (answer != QMessageBox::Yes || getUserManager() != manager) {
        return;
    }
    for (qlonglong id : qAsConst(ids)) {
        manager->deleteGroup(id);
    }
}

} // namespace Qsv
