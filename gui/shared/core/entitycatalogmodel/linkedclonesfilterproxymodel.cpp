/*
 * Decides row by row whether a catalog node stays visible, by comparing its own and its base UUID
 * with the wanted one and otherwise searching its descendants. The two private methods call each
 * other down the source tree, stopping at the first match.
 */
#include "gui/shared/core/entitycatalogmodel/linkedclonesfilterproxymodel.h"

#include "gui/shared/core/entitycatalogmodel/entitycatalogitems.h"

namespace Qsv {

LinkedClonesFilterProxyModel::LinkedClonesFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{}

LinkedClonesFilterProxyModel::~LinkedClonesFilterProxyModel() = default;

void LinkedClonesFilterProxyModel::setUuid(const QUuid& uuid)
{
    _uuid = uuid;
    invalidateFilter();
}

bool LinkedClonesFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    return _itemIsValid(sourceModel()->index(sourceRow, 0, sourceParent));
}

bool LinkedClonesFilterProxyModel::_itemIsValid(QModelIndex index) const
{
    // The UUID roles are read from the filter key column, while children are looked up under the
    // column 0 index both callers pass in.
    QModelIndex key = index;
    if (index.column() != filterKeyColumn()) {
        key = index.model() ? index.sibling(index.row(), filterKeyColumn()) : QModelIndex();
    }
    if (!key.isValid()) {
        return _hasValidChild(index);
    }
    if (_uuid.isNull()) {
        return true;
    }
    const QVariant wanted = QVariant::fromValue(_uuid);
    // With A wanted, A matches by its own UUID, a clone of A by its base UUID, and a folder
    // holding either through the recursion below.
    if (key.data(EntityItem::UuidRole) == wanted || key.data(EntityItem::BaseUuidRole) == wanted) {
        return true;
    }
    return _hasValidChild(index);
}

bool LinkedClonesFilterProxyModel::_hasValidChild(QModelIndex parent) const
{
    const int rows = sourceModel()->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        if (_itemIsValid(sourceModel()->index(row, 0, parent))) {
            return true;
        }
    }
    return false;
}

} // namespace Qsv
