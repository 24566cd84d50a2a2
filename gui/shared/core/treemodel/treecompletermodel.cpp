/*
 * Turns the rows of another item model into a flat, one-column list of completion words, held
 * apart from the base's own list. Signals of the source lead to _markStale, which flags the words
 * as out of date and resets this model; the walk over the source waits for the next rowCount or
 * data call, which goes through _rebuildWordList. The word list and the stale flag are mutable
 * because these const reads fill them.
 */
#include "gui/shared/core/treemodel/treecompletermodel.h"

#include <QTimer>

#include <utility>

namespace Qsv {

TreeCompleterModel::TreeCompleterModel(QAbstractItemModel* sourceModel, QObject* parent)
    : QStringListModel(parent)
    , _sourceModel(sourceModel)
{
    connect(sourceModel, &QAbstractItemModel::dataChanged, this, &TreeCompleterModel::_markStale);
    connect(sourceModel, &QAbstractItemModel::rowsInserted, this, &TreeCompleterModel::_markStale);
    connect(sourceModel, &QAbstractItemModel::rowsRemoved, this, &TreeCompleterModel::_markStale);
    connect(sourceModel, &QAbstractItemModel::modelReset, this, &TreeCompleterModel::_markStale);
}

TreeCompleterModel::~TreeCompleterModel() = default;

void TreeCompleterModel::_markStale()
{
    // Readers rebuild at the reset: further changes in the same pass of the event loop
    // (thousands of entries locked by one opening) reset once more, after it.
    if (_resetDeferred) {
        _changedAgain = true;
        return;
    }
    // The next read rebuilds; the reset tells views and completers that rows may differ.
    beginResetModel();
    // Set between begin and end of the reset, so whoever answers the reset signal by reading
    // already gets rebuilt words.
    _stale = true;
    endResetModel();
    _resetDeferred = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the nested call, which would otherwise only note one more change and
        // return. Three changes in one pass give a reset at the first and a single one here for
        // the other two.
        _resetDeferred = false;
        if (std::exchange(_changedAgain, false))
            _markStale();
    });
}

int TreeCompleterModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) {
        return 0; // a list: rows have no children
    }
    if (_stale) {
        _rebuildWordList();
    }
    return _words.size();
}

int TreeCompleterModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex TreeCompleterModel::index(int row, int column, const QModelIndex& parent) const
{
    // rowCount() also brings stale words up to date, so the row is checked against the current
    // list.
    if (parent.isValid() || column != 0 || row < 0 || row >= rowCount()) {
        return {};
    }
    return createIndex(row, column);
}

QModelIndex TreeCompleterModel::sibling(int row, int column, const QModelIndex& idx) const
{
    return idx.isValid() ? index(row, column) : QModelIndex();
}

QMap<int, QVariant> TreeCompleterModel::itemData(const QModelIndex& index) const
{
    return QAbstractListModel::itemData(index);
}

QVariant TreeCompleterModel::data(const QModelIndex& index, int role) const
{
    // Only the display role has an answer, so a QCompleter on this model needs Qt::DisplayRole as
    // its completion role; its default is Qt::EditRole.
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (_stale) {
        _rebuildWordList();
    }
    const int row = index.row();
    return row >= 0 && row < _words.size() ? QVariant(_words.at(row)) : QVariant();
}

void TreeCompleterModel::_rebuildWordList() const
{
    _stale = false;
    _words.clear();
    const QModelIndex first = _sourceModel->index(0, 0);
    if (!first.isValid()) {
        return;
    }
    if (_sourceModel->rowCount(first) > 0) {
        // The first row itself adds no word, only the rows below it do.
        _rebuildWordListForChildren(first);
    } else {
        // A flat source (a table of topologies): its top-level rows are the words.
        bool flat = true;
        const int rows = _sourceModel->rowCount();
        for (int row = 0; row < rows && flat; ++row) {
            flat = _sourceModel->rowCount(_sourceModel->index(row, 0)) == 0;
        }
        if (flat) {
            for (int row = 0; row < rows; ++row) {
                _appendRowWords(QModelIndex(), row);
            }
        }
    }
    // Keeps the first occurrence of each word, so the order of the walk is preserved.
    _words.removeDuplicates();
}

void TreeCompleterModel::_appendRowWords(const QModelIndex& parent, int row) const
{
    _words.append(_sourceModel->index(row, 0, parent).data(Qt::DisplayRole).toString());
    const QString tags = _sourceModel->index(row, 3, parent).data(Qt::DisplayRole).toString();
    // A row "Lab" with the tags "x,,y" adds Lab, x, an empty word and y. A row without tags adds
    // one empty word, since splitting an empty text with KeepEmptyParts yields one empty part.
    _words.append(tags.split(QLatin1Char(','), Qt::KeepEmptyParts));
}

void TreeCompleterModel::_rebuildWordListForChildren(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return;
    }
    const int rows = _sourceModel->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        _appendRowWords(parent, row);
        _rebuildWordListForChildren(_sourceModel->index(row, 0, parent));
    }
}

} // namespace Qsv
