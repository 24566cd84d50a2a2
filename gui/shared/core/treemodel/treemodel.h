#pragma once
// The generic tree model under the GUI's tree-shaped item models: items hold the tree and
// answer for their cells; the model maps indexes to items and brackets every structural
// change in Qt's begin/end notifications. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractItemModel>
#include <QList>
#include <QObject>
#include <QVariant>

namespace Qsv {

// One row of a tree. Items own their children; an item is attached to at most one parent.
class CORVANELGUI_EXPORT TreeModelItem : public QObject
{
    Q_OBJECT
public:
    // Data roles answered by every item, whatever the column.
    enum Role { InternalIdRole = Qt::UserRole + 1, InternalTypeRole, InternalSortValueRole };

    TreeModelItem(int columnCount, QObject* parent = nullptr);
    // Deletes the children; does not detach itself from its parent item.
    ~TreeModelItem() override;

    virtual int internalType() const { return 0; }
    virtual QVariant internalSortValue() const { return {}; }
    virtual int columnCount() const { return _columnCount; }
    virtual Qt::ItemFlags flags(const QModelIndex& index) const;
    virtual QVariant data(int column, int role) const;
    virtual bool setData(int column, const QVariant& value, int role);

    // Process-unique (it wraps only after 2^31 items).
    int internalID() const { return _internalID; }
    TreeModelItem* parentItem() const { return _parentItem; }
    int childCount() const { return _children.size(); }
    TreeModelItem* child(int row);
    // Row under the parent item; 0 without one, -1 when the parent does not list it.
    int row() const;
    // True when `item` is this item or lies below it.
    bool isSelfOrAncestorOf(const TreeModelItem* item) const;

    // No model notification: the model's operations wrap these.
    void appendChild(TreeModelItem* child);
    TreeModelItem* removeChild(int row);
    int removeChild(TreeModelItem* child);
    void setParentItem(TreeModelItem* parent);
    void clear();

Q_SIGNALS:
    // A cell of `item` changed; travels up to the model.
    void itemChanged(Qsv::TreeModelItem* item, int column);

private:
    TreeModelItem* _parentItem = nullptr;
    QList<TreeModelItem*> _children;
    int _columnCount;
    int _internalID;
};

class CORVANELGUI_EXPORT TreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit TreeModel(QObject* parent = nullptr);
    ~TreeModel() override;

    TreeModelItem* itemFromIndex(const QModelIndex& index) const;
    QModelIndex indexFromNode(TreeModelItem* item, int column) const;
    TreeModelItem* rootItem() const { return _rootItem; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends under `parent` (the root item for a top-level row).
    virtual void addItem(TreeModelItem* parent, TreeModelItem* item);
    // Appends all of `items` in one insertion; an empty list changes nothing.
    virtual void addItems(TreeModelItem* parent, QList<TreeModelItem*> items);
    // Detaches `item` with its subtree; the caller owns it afterwards.
    virtual void removeItem(TreeModelItem* item);
    // Moves `p_item` with its subtree to the end of `p_parentItem`'s children. A move
    // under the item itself or one of its descendants is refused with a warning.
    virtual void moveItem(TreeModelItem* p_parentItem, TreeModelItem* p_item);

protected:
    // For subclass constructors: a new root with `columnCount` top-level columns.
    void _initRootItem(int columnCount);

protected Q_SLOTS:
    void _itemChangedSlot(Qsv::TreeModelItem* p_item, int p_column);

private:
    TreeModelItem* _rootItem = nullptr;
};

} // namespace Qsv
