#include "gui/shared/widgets/usermanager/groupeditdialog.h"

#include "ui_groupeditdialog.h"

#include "gui/shared/widgets/common/elidingwidgets.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/common/spinrefusals.h"
#include "gui/shared/widgets/usermanager/userclonedialog.h"
#include "libqsmclient/rights/hsetmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "strovex/slice/acltarget.h"
#include "strovex/slice/hsetmanager.h"

#include <QMessageBox>
#include <QSet>
#include <QStandardItemModel>

#include <algorithm>

namespace Qsv {

bool fillRankBox(QComboBox* box, qlonglong hsetId, const QString& preferred)
{
    box->clear();
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::HSetManager* sets = session ? session->hSetManager() : nullptr;
    const std::shared_ptr<Strovex::User> self = session ? session->user() : nullptr;
    if (!sets || !self) {
        return false;
    }
    QList<Strovex::HierarchicalSet> all = sets->getHsets().values();
    std::sort(all.begin(), all.end(), [](const Strovex::HierarchicalSet& a, const Strovex::HierarchicalSet& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.id < b.id;
    });
    const long long ownRank = sets->getHSetById(self->hsetid).rank;
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    int current = -1;
    int named = -1;
    int firstEnabled = -1;
    for (const Strovex::HierarchicalSet& set : qAsConst(all)) {
        box->addItem(set.name, qlonglong(set.id));
        const int row = box->count() - 1;
        box->setItemData(row, qlonglong(set.rank), Qt::UserRole + 1);
        // A set more privileged than the operator's own cannot be given.
        const bool allowed = set.rank >= ownRank;
        if (model) {
            model->item(row)->setEnabled(allowed);
        }
        if (allowed && firstEnabled < 0) {
            firstEnabled = row;
        }
        if (allowed && set.id == hsetId) {
            current = row;
        }
        if (allowed && named < 0 && !preferred.isEmpty() && set.name == preferred) {
            named = row;
        }
    }
    box->setCurrentIndex(current >= 0 ? current : named >= 0 ? named : firstEnabled);
    return box->currentIndex() >= 0;
}

void moveListItems(QListWidget* from, QListWidget* to, bool selectedOnly)
{
    QList<QListWidgetItem*> items;
    if (selectedOnly) {
        items = from->selectedItems();
    } else {
        for (int row = 0; row < from->count(); ++row) {
            items << from->item(row);
        }
    }
    for (QListWidgetItem* item : qAsConst(items)) {
        to->addItem(from->takeItem(from->row(item)));
    }
}

GroupEditDialog::GroupEditDialog(std::shared_ptr<Strovex::Group>& group, QHash<qlonglong, QString> groupNames,
                                 QHash<qlonglong, QString> userNames, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::GroupEditDialog)
    , _group(group)
    , _initialName(group ? group->name : QString())
    , _groupNames(std::move(groupNames))
    , _userNames(std::move(userNames))
{
    _ui->setupUi(this);
    // Above the buttons: why OK was refused.
    _refusal = makeRefusalLabel(this);
    _ui->gridLayout->removeWidget(_ui->buttonBox);
    _ui->gridLayout->addWidget(_refusal, 10, 0, 1, 3);
    _ui->gridLayout->addWidget(_ui->buttonBox, 11, 0, 1, 3);
    // Names of any length: the box does not grow with the longest.
    ElidingComboBox::fitNames(_ui->comboBox_parentGroupName);
    _ui->groupNameLineEdit->setText(_initialName);
    _fillParents();
    fillRankBox(_ui->rankCb, group ? group->hsetid : -1);
    _fillUsers();
    setWindowTitle(group && group->createdOn != 0 ? tr("%1 properties").arg(_initialName) : tr("New group properties"));
}

GroupEditDialog::~GroupEditDialog() { delete _ui; }

void GroupEditDialog::_fillParents()
{
    QComboBox* box = _ui->comboBox_parentGroupName;
    box->clear();
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    if (!users) {
        return;
    }
    box->addItem(QString(), qlonglong(-1));
    QList<std::shared_ptr<Strovex::Group>> groups = users->getGroups();
    groups.erase(std::remove(groups.begin(), groups.end(), nullptr), groups.end());
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    // The group and its descendants cannot be its parent: that would make a cycle.
    QSet<qlonglong> excluded;
    const qlonglong self = _group && _group->createdOn != 0 ? _group->id : -1;
    if (self >= 0) {
        excluded.insert(self);
        bool grew = true;
        while (grew) {
            grew = false;
            for (const auto& group : qAsConst(groups)) {
                if (!excluded.contains(group->id) && group->parentGroup && excluded.contains(*group->parentGroup)) {
                    excluded.insert(group->id);
                    grew = true;
                }
            }
        }
    }
    for (const auto& group : qAsConst(groups)) {
        if (!excluded.contains(group->id)) {
            box->addItem(group->name, qlonglong(group->id));
        }
    }
    const int parent = _group && _group->parentGroup ? box->findData(qlonglong(*_group->parentGroup)) : 0;
    box->setCurrentIndex(parent >= 0 ? parent : 0);
}

void GroupEditDialog::_fillUsers()
{
    const QList<qlonglong> members = _group ? _group->users : QList<qlonglong>();
    QList<qlonglong> ids = _userNames.keys();
    std::sort(ids.begin(), ids.end());
    for (qlonglong id : qAsConst(ids)) {
        auto* item = new QListWidgetItem(_userNames.value(id));
        item->setData(Qt::UserRole, id);
        (members.contains(id) ? _ui->listUsers : _ui->listAvailableUsers)->addItem(item);
    }
}

void GroupEditDialog::on_addSelected_clicked() { moveListItems(_ui->listAvailableUsers, _ui->listUsers, true); }

void GroupEditDialog::on_allAll_clicked() { moveListItems(_ui->listAvailableUsers, _ui->listUsers, false); }

void GroupEditDialog::on_removeSelected_clicked() { moveListItems(_ui->listUsers, _ui->listAvailableUsers, true); }

void GroupEditDialog::on_removeAll_clicked() { moveListItems(_ui->listUsers, _ui->listAvailableUsers, false); }

void GroupEditDialog::on_listAvailableUsers_doubleClicked(const QModelIndex& index)
{
    if (QListWidgetItem* item = _ui->listAvailableUsers->takeItem(index.row())) {
        _ui->listUsers->addItem(item);
    }
}

void GroupEditDialog::on_listUsers_doubleClicked(const QModelIndex& index)
{
    if (QListWidgetItem* item = _ui->listUsers->takeItem(index.row())) {
        _ui->listAvailableUsers->addItem(item);
    }
}

void GroupEditDialog::on_buttonBox_accepted()
{
    const QString name = _ui->groupNameLineEdit->text().trimmed();
    setLabelValidationStyle(_ui->groupNameLabel, !name.isEmpty());
    showRefusal(_refusal, name.isEmpty() ? QStringList{tr("Group name cannot be empty: fill it in.")} : QStringList());
    if (name.isEmpty() || !_group) {
        return;
    }
    if (name != _initialName && _groupNames.values().contains(name)) {
        setLabelValidationStyle(_ui->groupNameLabel, false);
        QPointer<QMessageBox> box = makeFailureBox(QMessageBox::Warning, tr("Operation failed"),
                                                   tr("Group '%1' already exists.").arg(name), this);
        setFailureOutcome(box, tr("The group was not saved: give it another name."));
        box->exec();
        delete box;
        return;
    }
    // Without a session the parent and rank boxes are empty: writing them would store
    // parent 0 and set 0.
    if (_ui->comboBox_parentGroupName->count() == 0 || _ui->rankCb->currentIndex() < 0) {
        showRefusal(_refusal, {tr("No parent group or rank can be given without a session: log in again.")});
        return;
    }
    QList<qlonglong> members;
    for (int row = 0; row < _ui->listUsers->count(); ++row) {
        members << _ui->listUsers->item(row)->data(Qt::UserRole).toLongLong();
    }
    // Members the operator cannot see stay members.
    for (qlonglong id : qAsConst(_group->users)) {
        if (!_userNames.contains(id) && !members.contains(id)) {
            members << id;
        }
    }
    const qlonglong parent = _ui->comboBox_parentGroupName->currentData().toLongLong();
    if (parent > 0) {
        _group->parentGroup = parent;
    } else {
        _group->parentGroup = Ice::nullopt;
    }
    _group->name = name;
    _group->users = members;
    _group->hsetid = _ui->rankCb->currentData().toLongLong();
    accept();
}

} // namespace Qsv
