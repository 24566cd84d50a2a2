/*
 * Decides whether a tree row is shown from its own cells, its descendants and its ancestors.
 * filterAcceptsRow hands over to _isItemValid, which uses _hasValidChild to look down and calls
 * itself to look up. data repeats the test without the descendants to choose the font. Filter
 * columns, once given, replace the proxy's filterKeyColumn, and one matching column is enough.
 */
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"

#include <QFont>

namespace Qsv {

TreeSortFilterProxyModel::TreeSortFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{}

TreeSortFilterProxyModel::~TreeSortFilterProxyModel() = default;

void TreeSortFilterProxyModel::setFilterColumnsList(QList<int> columns)
{
    // Neither this nor addFilterColumn runs the filter again, so the columns should be set up
    // before the filter text.
    for (int column : qAsConst(columns)) {
        _filterColumns.append({column, Contains});
    }
}

void TreeSortFilterProxyModel::addFilterColumn(int column, FilterType type) { _filterColumns.append({column, type}); }

void TreeSortFilterProxyModel::addSelectableColumn(int column) { _selectableColumns.append(column); }

bool TreeSortFilterProxyModel::_cellMatches(const QModelIndex& cell, FilterType type) const
{
    const QString text = cell.data(filterRole()).toString();
    const QRegExp filter = filterRegExp();
    if (type == StartsWith) {
        // The pattern is compared as plain text whatever its syntax, and the proxy's own case
        // setting plays no part.
        return text.startsWith(filter.pattern(), Qt::CaseSensitive);
    }
    // A typed filter is a fixed string: matched as text, without the regular expression's
    // engine, for every cell of every row at each keystroke.
    if (filter.patternSyntax() == QRegExp::FixedString) {
        // An empty pattern is found in any text, so an empty filter accepts each row that has the
        // cell.
        return text.contains(filter.pattern(), filter.caseSensitivity());
    }
    return text.contains(filter);
}

bool TreeSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    return _isItemValid(sourceModel()->index(sourceRow, 0, sourceParent), true);
}

bool TreeSortFilterProxyModel::_isItemValid(QModelIndex index, bool acceptDescendants) const
{
    if (!index.isValid()) {
        return false;
    }
    if (_filterColumns.isEmpty()) {
        const QModelIndex cell = index.column() == filterKeyColumn() ? index : index.siblingAtColumn(filterKeyColumn());
        if (cell.isValid() && _cellMatches(cell, Contains)) {
            return true;
        }
    } else {
        for (const auto& filter : _filterColumns) {
            const QModelIndex cell = index.siblingAtColumn(filter.first);
            if (cell.isValid() && _cellMatches(cell, filter.second)) {
                return true;
            }
        }
    }
    if (acceptDescendants && _hasValidChild(index)) {
        return true;
    }
    // Ancestors are asked without their descendants. Say a folder holds a matching row B and a
    // non-matching row C: with true, the folder would count as valid because of B, and C would
    // show too. The climb ends above the top-level row, where the index is invalid.
    return _isItemValid(index.parent(), false);
}

bool TreeSortFilterProxyModel::_hasValidChild(QModelIndex parent) const
{
    if (!parent.isValid()) {
        return false;
    }
    // By Qt's convention children hang under column 0, whichever column was passed in.
    const QModelIndex rowParent = parent.siblingAtColumn(0);
    // Asked first: a sorting proxy as the source builds and keeps a mapping for every
    // row whose children are counted, even a table's row that has none.
    if (!sourceModel()->hasChildren(rowParent)) {
        return false;
    }
    const int rows = sourceModel()->rowCount(rowParent);
    for (int row = 0; row < rows; ++row) {
        if (_isItemValid(sourceModel()->index(row, 0, rowParent), true)) {
            return true;
        }
    }
    return false;
}

Qt::ItemFlags TreeSortFilterProxyModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QSortFilterProxyModel::flags(index);
    if (!_selectableColumns.isEmpty() && !_selectableColumns.contains(index.column())) {
        result &= ~Qt::ItemIsSelectable;
    }
    return result;
}

QVariant TreeSortFilterProxyModel::data(const QModelIndex& index, int role) const
{
    QVariant value = QSortFilterProxyModel::data(index, role);
    // Only a real QFont is changed. canConvert alone would also let a string through, which has to
    // reach the view as it is.
    if (role != Qt::FontRole || filterRegExp().pattern().isEmpty() || !value.canConvert<QFont>()
        || value.userType() != QMetaType::QFont) {
        return value;
    }
    const QModelIndex rowIndex = mapToSource(index).siblingAtColumn(0);
    // With false, a row shown only as the way to a match keeps the source's font.
    if (_isItemValid(rowIndex, false)) {
        QFont font = value.value<QFont>();
        font.setWeight(75);
        value = font;
    }
    return value;
}

void TreeSortFilterProxyModel::focusOnItemSlot(QModelIndex index, bool selectIndex)
{
    // A row hidden by the filter maps to an invalid index, and the signal is sent all the same.
    Q_EMIT focusOnItem(mapFromSource(index), selectIndex);
}

} // namespace Qsv
