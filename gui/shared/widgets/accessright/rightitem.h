#pragma once
// One node of the checkable right tree of the access-rights editor: a right of a
// catalog item's right tree with a tri-state check state kept consistent over the tree.

#include "common/helpers/rightslist.h"
#include "corvanelgui/corvanelgui_export.h"

#include <QStringList>
#include <QVector>

namespace Qsv {

// Owns its children. The constructor only links the item under its parent; the states
// are made consistent by setCheckState and updateParentCheckState. GUI thread only.
class CORVANELGUI_EXPORT RightItem
{
public:
    RightItem(const Qsm::Rights::Right& right, Qt::CheckState state, RightItem* parent);
    ~RightItem();
    RightItem(const RightItem&) = delete;
    RightItem& operator=(const RightItem&) = delete;

    // Null outside 0..subRightCount()-1.
    RightItem* subRight(int row) const;
    int subRightCount() const;
    // 0 without a parent, -1 when the parent does not list the item.
    int row() const;
    RightItem* parentRight() const;

    Qt::CheckState checkState() const;
    // Checked and unchecked go down to the whole subtree; the ancestors are recomputed.
    void setCheckState(Qt::CheckState state);
    // Recomputes the parent from its children, then on up to the root.
    void updateParentCheckState();

    Qsm::Rights::Right rightElement() const;
    // Deletes the subtree below the item; the item's own right and state stay.
    void clear();

    // The names of the checked rights below the item in compact form: a checked item
    // whose children are all checked stands for them. With `walkChildren` false an item
    // whose children are all checked gives nothing (its own name stands for them).
    QStringList getRights(bool walkChildren) const;

private:
    bool _allChildrenChecked() const;

    QVector<RightItem*> _children;
    Qsm::Rights::Right _right;
    Qt::CheckState _checkState;
    RightItem* _parent;
};

} // namespace Qsv
