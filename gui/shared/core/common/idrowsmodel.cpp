/*
 * Holds rows of unique ids in two structures that must agree: a vector gives the id of a row, a
 * hash the row of an id. Each change updates both, between the begin and end signals or inside the
 * caller's reset, so lookups by id need no search.
 */
#include "gui/shared/core/common/idrowsmodel.h"

namespace Qsv {

IdRowsModel::IdRowsModel(int columns, QObject* parent)
    : QAbstractTableModel(parent)
    , _columns(columns)
{}

IdRowsModel::~IdRowsModel() = default;

int IdRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _ids.size(); }

int IdRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _columns; }

qint64 IdRowsModel::idOfRow(int row) const { return row >= 0 && row < _ids.size() ? _ids.at(row) : -1; }

int IdRowsModel::rowOfId(qint64 id) const { return _rowOfId.value(id, -1); }

bool IdRowsModel::appendId(qint64 id)
{
    if (_rowOfId.contains(id))
        return false;
    const int row = _ids.size();
    beginInsertRows(QModelIndex(), row, row);
    _ids.append(id);
    _rowOfId.insert(id, row);
    endInsertRows();
    return true;
}

bool IdRowsModel::changedId(qint64 id)
{
    const int row = rowOfId(id);
    if (row < 0)
        return false;
    Q_EMIT dataChanged(index(row, 0), index(row, _columns - 1), {});
    return true;
}

bool IdRowsModel::removeId(qint64 id, const std::function<void()>& gone)
{
    const int row = rowOfId(id);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    _ids.removeAt(row);
    _rowOfId.remove(id);
    // Rows below the removed one move up, so their hash entries are rewritten. With ids 7, 8, 9,
    // removing 8 leaves 9 in the vector at row 1, and its entry goes from 2 to 1.
    for (int later = row; later < _ids.size(); ++later)
        _rowOfId.insert(_ids.at(later), later);
    // The id is already out of both structures when this runs.
    if (gone)
        gone();
    endRemoveRows();
    return true;
}

QVariant IdRowsModel::titleOf(int section, Qt::Orientation orientation, int role, const QStringList& titles) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles.size())
        return titles.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void IdRowsModel::setIds(const QList<qint64>& ids)
{
    _ids.clear();
    _rowOfId.clear();
    _ids.reserve(ids.size());
    _rowOfId.reserve(ids.size());
    for (qint64 id : ids) {
        if (!_rowOfId.contains(id)) {
            // The size before the append is the new row: 5, 5, 8 gives 5 row 0 and 8 row 1.
            _rowOfId.insert(id, _ids.size());
            _ids.append(id);
        }
    }
}

} // namespace Qsv
