/*
 * A tree of rights with check states, in which each parent owns its children and a change of state
 * spreads both down and up. setCheckState() passes a full state to the descendants, then
 * updateParentCheckState() derives the ancestors' states from their children. getRights() turns
 * the result into a short list of names.
 */
#include "gui/shared/widgets/accessright/rightitem.h"

namespace Qsv {

RightItem::RightItem(const Qsm::Rights::Right& right, Qt::CheckState state, RightItem* parent)
    : _right(right)
    , _checkState(state)
    , _parent(parent)
{
    // The new item joins its parent's children, but the parent's check state is not recomputed
    // here.
    if (_parent) {
        _parent->_children.append(this);
    }
}

RightItem::~RightItem() { qDeleteAll(_children); }

RightItem* RightItem::subRight(int row) const
{
    if (row < 0 || row >= _children.size()) {
        return nullptr;
    }
    return _children.at(row);
}

int RightItem::subRightCount() const { return _children.size(); }

int RightItem::row() const
{
    if (!_parent) {
        return 0;
    }
    return _parent->_children.indexOf(const_cast<RightItem*>(this));
}

RightItem* RightItem::parentRight() const { return _parent; }

Qt::CheckState RightItem::checkState() const { return _checkState; }

void RightItem::setCheckState(Qt::CheckState state)
{
    _checkState = state;
    if (state != Qt::PartiallyChecked) {
        const QVector<RightItem*> children = _children;
        for (RightItem* child : children) {
            // Each child also updates this item, which may be partial for a moment; it has the
            // requested state again after the last child.
            child->setCheckState(state);
        }
    }
    updateParentCheckState();
}

void RightItem::updateParentCheckState()
{
    if (!_parent) {
        return;
    }
    bool allChecked = true;
    bool allUnchecked = true;
    // A partially checked sibling clears both flags, so the parent becomes partial too.
    for (const RightItem* sibling : qAsConst(_parent->_children)) {
        allChecked = allChecked && sibling->_checkState == Qt::Checked;
        allUnchecked = allUnchecked && sibling->_checkState == Qt::Unchecked;
    }
    if (allChecked) {
        _parent->_checkState = Qt::Checked;
    } else if (allUnchecked) {
        _parent->_checkState = Qt::Unchecked;
    } else {
        _parent->_checkState = Qt::PartiallyChecked;
    }
    _parent->updateParentCheckState();
}

Qsm::Rights::Right RightItem::rightElement() const { return _right; }

void RightItem::clear()
{
    qDeleteAll(_children);
    _children.resize(0);
}

bool RightItem::_allChildrenChecked() const
{
    for (const RightItem* child : _children) {
        if (child->_checkState != Qt::Checked) {
            return false;
        }
    }
    return true;
}

QStringList RightItem::getRights(bool walkChildren) const
{
    QStringList names;
    // A fully checked branch is covered by its own name. If X and its children are checked, but
    // only y1 under Y, the root's getRights(true) gives X and y1.
    if (!walkChildren && _allChildrenChecked()) {
        return names;
    }
    for (const RightItem* child : _children) {
        if (child->_checkState == Qt::Checked) {
            names << child->_right.name;
        }
        names << child->getRights(false);
    }
    return names;
}

} // namespace Qsv
