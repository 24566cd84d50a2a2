/*
 * Implements a tree of QObject items and a Qt model that puts those items straight into its
 * indexes. An index carries its item as internal pointer, and the invalid index stands for the
 * invisible root; itemFromIndex and indexFromNode convert between the two. The model's add, remove
 * and move operations work out the rows first, announce the change and only then touch the item
 * lists. Cell changes run the other way: itemChanged is forwarded from child to parent up to the
 * root and ends in dataChanged. Until _initRootItem has run there is no root, and the model is
 * empty.
 */
#include "gui/shared/core/treemodel/treemodel.h"

#include <QtDebug>

#include <atomic>
#include <limits>

namespace Qsv {

namespace {

// Wraps to 0 instead of overflowing.
int nextInternalId()
{
    static std::atomic<unsigned> counter{0};
    // The modulo keeps results between 0 and 2147483646; a count of 2147483647 gives 0 again.
    // Relaxed order is enough, as only the counter's own value matters and no other memory depends
    // on it.
    return int(counter.fetch_add(1, std::memory_order_relaxed) % unsigned(std::numeric_limits<int>::max()));
}

} // namespace

TreeModelItem::TreeModelItem(int columnCount, QObject* parent)
    : QObject(parent)
    , _columnCount(columnCount)
    , _internalID(nextInternalId())
{}

TreeModelItem::~TreeModelItem() { clear(); }

Qt::ItemFlags TreeModelItem::flags(const QModelIndex&) const { return Qt::ItemIsSelectable | Qt::ItemIsEnabled; }

QVariant TreeModelItem::data(int, int role) const
{
    switch (role) {
    case InternalIdRole:
        return _internalID;
    case InternalTypeRole:
        return internalType();
    case InternalSortValueRole:
        return internalSortValue();
    default:
        return {};
    }
}

bool TreeModelItem::setData(int, const QVariant&, int) { return false; }

TreeModelItem* TreeModelItem::child(int row)
{
    return row >= 0 && row < _children.size() ? _children.at(row) : nullptr;
}

int TreeModelItem::row() const
{
    if (!_parentItem) {
        return 0;
    }
    // A linear search, so making an index from an item takes time in proportion to its siblings.
    // The const_cast only fits the list's non-const pointers; nothing is modified.
    return _parentItem->_children.indexOf(const_cast<TreeModelItem*>(this));
}

bool TreeModelItem::isSelfOrAncestorOf(const TreeModelItem* item) const
{
    for (; item; item = item->_parentItem) {
        if (item == this) {
            return true;
        }
    }
    return false;
}

void TreeModelItem::appendChild(TreeModelItem* child)
{
    // Ends the forwarding to a former parent item before the new connection is made. The former
    // parent's child list is not touched, so the child must be taken out there first, as moveItem
    // does; otherwise two lists would hold, and later delete, the same item.
    child->setParentItem(this);
    _children.append(child);
    connect(child, &TreeModelItem::itemChanged, this, &TreeModelItem::itemChanged);
}

TreeModelItem* TreeModelItem::removeChild(int row)
{
    if (row < 0 || row >= _children.size()) {
        return nullptr;
    }
    TreeModelItem* item = _children.takeAt(row);
    item->setParentItem(nullptr);
    // The item stays alive; attaching or deleting it is now up to the caller.
    return item;
}

int TreeModelItem::removeChild(TreeModelItem* child)
{
    const int row = _children.indexOf(child);
    if (row >= 0) {
        _children.removeAt(row);
    }
    child->setParentItem(nullptr);
    // 0 can mean the first row or a child that was not listed, so the result does not prove a
    // removal.
    return row >= 0 ? row : 0;
}

void TreeModelItem::setParentItem(TreeModelItem* parent)
{
    if (parent == this) {
        return;
    }
    if (_parentItem) {
        // Without this, a moved item would go on reporting its cell changes to its old parent as
        // well.
        disconnect(this, &TreeModelItem::itemChanged, _parentItem, &TreeModelItem::itemChanged);
    }
    _parentItem = parent;
}

void TreeModelItem::clear()
{
    const QList<TreeModelItem*> children = std::move(_children);
    // The member list is empty before the first delete, so code that runs during a child's
    // destruction finds no pointer to an item already gone.
    _children.clear();
    for (TreeModelItem* child : children) {
        child->_parentItem = nullptr;
        delete child;
    }
}

TreeModel::TreeModel(QObject* parent)
    : QAbstractItemModel(parent)
{}

// Takes the whole tree along, as each item deletes its children. The root is also a QObject child
// of the model; deleting it here removes it from that list, so the base destructor does not delete
// it again.
TreeModel::~TreeModel() { delete _rootItem; }

void TreeModel::_initRootItem(int columnCount)
{
    // Replaces the tree without a reset notification, and pointers to items of the old tree become
    // invalid. That is why it belongs in a constructor, before any view is attached.
    delete _rootItem;
    _rootItem = new TreeModelItem(columnCount, this);
    connect(_rootItem, &TreeModelItem::itemChanged, this, &TreeModel::_itemChangedSlot);
}

TreeModelItem* TreeModel::itemFromIndex(const QModelIndex& index) const
{
    if (index.isValid()) {
        return static_cast<TreeModelItem*>(index.internalPointer());
    }
    return _rootItem;
}

QModelIndex TreeModel::indexFromNode(TreeModelItem* item, int column) const
{
    // The root maps to the invalid index, which is how Qt names the parent of top-level rows.
    if (!item || item == _rootItem || column < 0 || column >= item->columnCount()) {
        return {};
    }
    return createIndex(item->row(), column, item);
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const
{
    TreeModelItem* parentItem = itemFromIndex(parent);
    // Columns are bounded by the parent item's count here, but by the item's own count in
    // indexFromNode; the two have to agree for a cell to be reachable both ways.
    if (row < 0 || column < 0 || !parentItem || row >= parentItem->childCount() || column >= parentItem->columnCount()) {
        return {};
    }
    return createIndex(row, column, parentItem->child(row));
}

QModelIndex TreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return {};
    }
    // Parents are given in column 0, in line with rowCount, which reports children there only.
    return indexFromNode(itemFromIndex(index)->parentItem(), 0);
}

int TreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0) {
        return 0;
    }
    TreeModelItem* item = itemFromIndex(parent);
    return item ? item->childCount() : 0;
}

int TreeModel::columnCount(const QModelIndex& parent) const
{
    TreeModelItem* item = itemFromIndex(parent);
    return item ? item->columnCount() : 0;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const
{
    TreeModelItem* item = itemFromIndex(index);
    return item ? item->data(index.column(), role) : QVariant();
}

bool TreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TreeModelItem* item = itemFromIndex(index);
    if (!item || !item->setData(index.column(), value, role)) {
        return false;
    }
    // The empty role list tells views that any role may have changed.
    Q_EMIT dataChanged(index, index, {});
    return true;
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const
{
    TreeModelItem* item = itemFromIndex(index);
    if (!item) {
        return Qt::ItemFlags();
    }
    // The invisible root is no cell: at most a drop target (Qt's item model contract).
    return index.isValid() ? item->flags(index) : item->flags(index) & Qt::ItemIsDropEnabled;
}

void TreeModel::addItem(TreeModelItem* parent, TreeModelItem* item)
{
    if (!parent || !item) {
        return;
    }
    const int n = parent->childCount();
    beginInsertRows(indexFromNode(parent, 0), n, n);
    parent->appendChild(item);
    endInsertRows();
}

void TreeModel::addItems(TreeModelItem* parent, QList<TreeModelItem*> items)
{
    // An empty insertion (first > last) breaks views' and proxies' bookkeeping.
    if (!parent || items.isEmpty()) {
        return;
    }
    const int n = parent->childCount();
    // With 3 children present and 2 items to add, the announced rows are 3 to 4.
    beginInsertRows(indexFromNode(parent, 0), n, n + items.size() - 1);
    for (TreeModelItem* item : qAsConst(items)) {
        parent->appendChild(item);
    }
    endInsertRows();
}

void TreeModel::removeItem(TreeModelItem* item)
{
    // The root has no parent item, so it cannot be removed this way.
    if (!item || !item->parentItem()) {
        return;
    }
    TreeModelItem* parent = item->parentItem();
    // Read before the removal: afterwards the item has no parent and row() would give 0.
    const int row = item->row();
    beginRemoveRows(indexFromNode(parent, 0), row, row);
    parent->removeChild(item);
    endRemoveRows();
}

void TreeModel::moveItem(TreeModelItem* p_parentItem, TreeModelItem* p_item)
{
    if (!p_parentItem) {
        qWarning() << "TreeModel::moveItem => p_parentItem must not be nullptr !";
    }
    if (!p_item) {
        qWarning() << "TreeModel::moveItem => p_item must not be nullptr !";
    }
    if (!p_parentItem || !p_item || !p_item->parentItem()) {
        return;
    }
    // Under itself or its own subtree the item would leave the tree as a cycle.
    if (p_item->isSelfOrAncestorOf(p_parentItem)) {
        qWarning() << "TreeModel::moveItem => an item cannot move under itself or its descendants";
        return;
    }
    TreeModelItem* oldParent = p_item->parentItem();
    const int row = p_item->row();
    // Qt counts the destination in rows as they are before the move. Under the same parent with 4
    // children, the item in row 1 is announced as moving to 4 and ends in row 3, because its own
    // removal shifts the others up.
    const int destination = p_parentItem->childCount();
    // Qt refuses a move that changes nothing (the item is already last under that parent).
    if (!beginMoveRows(indexFromNode(oldParent, 0), row, row, indexFromNode(p_parentItem, 0), destination)) {
        return;
    }
    oldParent->removeChild(row);
    p_parentItem->appendChild(p_item);
    endMoveRows();
}

void TreeModel::_itemChangedSlot(TreeModelItem* p_item, int p_column)
{
    if (!p_item) {
        return;
    }
    // The root or a column out of range gives an invalid index, and then nothing is emitted.
    const QModelIndex idx = indexFromNode(p_item, p_column);
    if (idx.isValid()) {
        Q_EMIT dataChanged(idx, idx, {});
    }
}

} // namespace Qsv
