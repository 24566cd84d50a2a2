/*
 * Turns a catalog item's right tree into a one-column checkable Qt model and turns the check
 * states back into lists of right ids. subjectChanged rebuilds the tree through _showTree and
 * _addRight; for a subject without ACL it also records the defaults and asks for the subject's own
 * rights, which _ownRightsRead takes in. setData toggles an item, and _updateACL then merges the
 * tree into the working list. _shown numbers the loads, so that an answer with an outdated number
 * is dropped, while _loading and _readOnly together decide whether a toggle is accepted.
 */
#include "gui/shared/widgets/accessright/righttreemodel.h"

#include "gui/shared/widgets/accessright/rightitem.h"

#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entries/catalogitem.h"
#include "rimefold/failuretext.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/acltarget.h"

#include <algorithm>

namespace Qsv {

// Keeps the list behind a pointer, so that the header gets by with a forward declaration of
// AccessControlList.
class RightTreeModelData
{
public:
    QList<Strovex::AccessControlList> acls;
};

namespace {

// A list may hold a subject twice. Showing and editing then both use the first ACL, while
// subjectRemoved drops both. Gives -1 when the subject has none.
int firstACLOf(const QList<Strovex::AccessControlList>& acls, const QString& subject)
{
    for (int i = 0; i < acls.size(); ++i) {
        if (acls.at(i).subject == subject) {
            return i;
        }
    }
    return -1;
}

void collectNames(const QList<Qsm::Rights::Right>& rights, QStringList* names)
{
    for (const auto& right : rights) {
        *names << right.name;
        collectNames(right.subRights, names);
    }
}

} // namespace

RightTreeModel::RightTreeModel(QsmClient::CatalogItem* item, QObject* parent)
    : QAbstractItemModel(parent)
    , _root(new RightItem(Qsm::Rights::Right(), Qt::Unchecked, nullptr))
    , _item(item)
    , _data(new RightTreeModelData)
{
    // Without an item the working list starts empty and the tree functions are given a null
    // catalog item.
    if (_item) {
        _data->acls = _item->aclList();
    }
    if (QsmClient::Session* session = QsmClient::Session::instance()) {
        _aclManager = session->aclManager();
    }
}

RightTreeModel::~RightTreeModel()
{
    delete _root;
    delete _data;
}

// An invalid index stands for the hidden root, so rowCount(QModelIndex()) counts the top-level
// rights.
RightItem* RightTreeModel::_itemOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<RightItem*>(index.internalPointer()) : _root;
}

QModelIndex RightTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent)) {
        return QModelIndex();
    }
    RightItem* child = _itemOf(parent)->subRight(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex RightTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return QModelIndex();
    }
    RightItem* parentItem = _itemOf(index)->parentRight();
    // The root has no index of its own: a top-level right must report an invalid parent.
    if (!parentItem || parentItem == _root) {
        return QModelIndex();
    }
    return createIndex(parentItem->row(), 0, parentItem);
}

int RightTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0) {
        return 0;
    }
    return _itemOf(parent)->subRightCount();
}

int RightTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant RightTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) {
        return QVariant();
    }
    const RightItem* item = _itemOf(index);
    switch (role) {
    case Qt::CheckStateRole:
        return int(item->checkState());
    case Qt::ToolTipRole:
        return item->rightElement().toolTip;
    case Qt::DisplayRole:
        return item->rightElement().label;
    default:
        return QVariant();
    }
}

bool RightTreeModel::setData(const QModelIndex& index, const QVariant&, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || isReadOnly()) {
        return false;
    }
    RightItem* item = _itemOf(index);
    // A partly checked item is cleared first: PartiallyChecked goes to Unchecked, and the next
    // toggle to Checked.
    item->setCheckState(item->checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
    // One toggle can change the item's subtree and its ancestors, so the whole tree is announced,
    // not only `index`.
    _announceChecks(QModelIndex());
    _updateACL();
    return true;
}

QVariant RightTreeModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }

Qt::ItemFlags RightTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags result = QAbstractItemModel::flags(index);
    if (index.column() == 0 && !isReadOnly()) {
        result |= Qt::ItemIsUserCheckable;
    }
    return result;
}

QList<Strovex::AccessControlList> RightTreeModel::aclList() const { return _data->acls; }

void RightTreeModel::resetACLs(const QList<Strovex::AccessControlList>& acls)
{
    _data->acls = acls;
    // The list no longer holds what an answer to come would reseed.
    if (_loading) {
        // Moving _shown on makes the pending callback return early. The check boxes can be toggled
        // again, and loadEnded is not emitted for this load.
        _loading = false;
        ++_shown;
        _announceChecks(QModelIndex());
    }
}

QString RightTreeModel::subject() const { return _subject; }

bool RightTreeModel::isReadOnly() const { return _readOnly || _loading; }

bool RightTreeModel::isLoading() const { return _loading; }

void RightTreeModel::_addRight(const Qsm::Rights::Right& right, RightItem* parentItem, const QList<long long>& granted,
                               QList<RightItem*>* leaves)
{
    Strovex::AccessRightsHelper* helper = _aclManager ? _aclManager->helper() : nullptr;
    const long long id = helper ? helper->rightFromName(right.name) : 0;
    Qt::CheckState state = Qt::Unchecked;
    // Id 0 means that the name is unknown and does not count as granted. A checked parent passes
    // its state down: with only "Use" granted, the rights below "Use" are checked too.
    if ((id != 0 && granted.contains(id)) || (parentItem != _root && parentItem->checkState() == Qt::Checked)) {
        state = Qt::Checked;
    }
    auto* item = new RightItem(right, state, parentItem);
    for (const auto& subRight : right.subRights) {
        // The children come after their item is built, because they read its state.
        _addRight(subRight, item, granted, leaves);
    }
    if (item->subRightCount() == 0) {
        leaves->append(item);
    }
}

void RightTreeModel::subjectChanged(const QString& curSubject)
{
    const QString subject = curSubject;
    // Counted up before anything else, so that an answer still due for the previous subject is
    // outdated from here on.
    const quint64 shown = ++_shown;
    const auto slice = _item ? _item->catalogItem() : nullptr;
    const QStringList defaultRights = Qsm::Rights::getDefaultRightsForCatalogItem(slice);
    Strovex::AccessRightsHelper* helper = _aclManager ? _aclManager->helper() : nullptr;
    const QList<long long> defaultIds = helper ? helper->rightsFromNames(defaultRights) : QList<long long>();

    const int existing = firstACLOf(_data->acls, subject);
    // An empty subject shows the defaults but gets neither an ACL nor a read.
    const bool isNew = existing < 0 && !subject.isEmpty();
    _subject = subject;
    _readOnly = false;
    // Set before the reset, so that views asking for flags while they rebuild already see the tree
    // as read-only.
    _loading = isNew;
    _showTree(existing >= 0 ? _data->acls.at(existing).rights : defaultIds);
    if (!isNew) {
        return;
    }
    // Sharing with a new subject is an edit: its ACL joins the list as shown, so that OK
    // before the answer keeps the share.
    _updateACL();
    if (!_aclManager) {
        // Without a manager _updateACL has added nothing. The load fails at once, before
        // subjectChanged returns.
        _ownRightsRead(subject, {}, tr("The session has ended."));
        return;
    }
    // A new grantee starts from its own rights when they name one of this kind's
    // defaults, else from the defaults.
    _aclManager->getACLAsync(subject, subject, this,
                             [this, shown, subject, defaultIds](Strovex::AccessControlList own, QString failure) {
                                 // subjectChanged, resetACLs and subjectRemoved move _shown on
                                 // when they end a load; the answer then belongs to nothing shown.
                                 if (shown != _shown) {
                                     return;
                                 }
                                 QList<long long> granted;
                                 // One shared id is enough to take over the whole own list. With
                                 // defaults {3, 5}, own rights {5, 9} give {5, 9}, while {9} gives
                                 // an empty list and the defaults stay.
                                 for (long long id : defaultIds) {
                                     if (own.rights.contains(id)) {
                                         granted = own.rights;
                                         break;
                                     }
                                 }
                                 _ownRightsRead(subject, granted, failure);
                             });
}

void RightTreeModel::_showTree(const QList<long long>& granted)
{
    beginResetModel();
    _root->clear();
    QList<RightItem*> leaves;
    for (const auto& right : Qsm::Rights::getTreeForCatalogItem(_item ? _item->catalogItem() : nullptr)) {
        _addRight(right, _root, granted, &leaves);
    }
    // Group states are worked out only now, from the leaves up, because a group needs all its
    // children in place to be told partly from fully checked.
    for (RightItem* leaf : qAsConst(leaves)) {
        leaf->updateParentCheckState();
    }
    endResetModel();
}

void RightTreeModel::_ownRightsRead(const QString& subject, const QList<long long>& reseed, const QString& failure)
{
    // Cleared first: subjectRemoved below then sees no load to drop and leaves _shown alone.
    _loading = false;
    if (!failure.isEmpty()) {
        // The defaults shown were not checked against the subject: not the user's edit.
        subjectRemoved(subject);
        _readOnly = true;
    }
    if (failure.isEmpty() && !reseed.isEmpty()) {
        _showTree(reseed);
        _updateACL();
    } else {
        // The same tree: its check boxes' flags changed.
        _announceChecks(QModelIndex());
    }
    // A slot on loadFailed may delete the model; members must not be touched after that.
    const QPointer<RightTreeModel> alive(this);
    if (_readOnly) {
        Q_EMIT loadFailed(Rimefold::withFailure(tr("The rights of this subject could not be read: %1. The default "
                                                   "rights are shown and cannot be changed."),
                                                failure));
        if (!alive) {
            return;
        }
    }
    Q_EMIT loadEnded();
}

void RightTreeModel::subjectRemoved(const QString& subject)
{
    if (_loading && subject == _subject) {
        _loading = false;
        ++_shown;
    }
    // Walks backwards, so that a removal does not shift the indexes still to be visited.
    for (int i = _data->acls.size() - 1; i >= 0; --i) {
        if (_data->acls.at(i).subject == subject) {
            _data->acls.removeAt(i);
        }
    }
}

void RightTreeModel::_announceChecks(const QModelIndex& parent)
{
    const int rows = rowCount(parent);
    if (rows == 0) {
        return;
    }
    // A dataChanged range must lie under one parent, hence one signal for each parent and the
    // recursion below.
    Q_EMIT dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), {Qt::CheckStateRole});
    for (int row = 0; row < rows; ++row) {
        _announceChecks(index(row, 0, parent));
    }
}

// Takes the names from the tree of the item's kind, whatever is checked. Without a helper the
// result is empty.
QList<long long> RightTreeModel::_treeRightIds() const
{
    QList<long long> ids;
    Strovex::AccessRightsHelper* helper = _aclManager ? _aclManager->helper() : nullptr;
    if (!helper) {
        return ids;
    }
    QStringList names;
    collectNames(Qsm::Rights::getTreeForCatalogItem(_item ? _item->catalogItem() : nullptr), &names);
    return helper->rightsFromNames(names);
}

void RightTreeModel::_updateACL()
{
    if (_subject.isEmpty() || _readOnly || !_aclManager) {
        return;
    }
    const QStringList rightTags = _root->getRights(true);
    const int at = firstACLOf(_data->acls, _subject);
    if (at < 0) {
        _data->acls.append(_aclManager->buildACL(_item ? _item->catalogItem() : nullptr, _subject, rightTags));
        return;
    }
    Strovex::AccessRightsHelper* helper = _aclManager->helper();
    if (!helper) {
        return;
    }
    // Rights that this tree does not show (another kind's, or unknown to this client)
    // are not the user's to drop.
    const QList<long long> shown = _treeRightIds();
    QList<long long> rights;
    for (long long id : _data->acls.at(at).rights) {
        // Only rights outside the tree survive from the old list; the tree's own come back from
        // `rightTags`. An ACL {foreign, clone} with "Use" now fully checked becomes {foreign,
        // use}.
        if (!shown.contains(id)) {
            rights << id;
        }
    }
    for (long long id : helper->rightsFromNames(rightTags)) {
        if (!rights.contains(id)) {
            rights << id;
        }
    }
    // QList compares in order, so sorting makes equal sets of rights equal lists, whatever the
    // order of the toggles.
    std::sort(rights.begin(), rights.end());
    _data->acls[at].rights = rights;
}

} // namespace Qsv
