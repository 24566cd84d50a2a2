/*
 * Serves a list of shared entries as a flat table of two columns. The list and the row count kept
 * beside it are set together, in the constructor or inside a reset, and data() takes its text from
 * the entries at each call.
 */
#include "gui/shared/widgets/importdialog/importentrymodel.h"

#include "common/slice/entries/importable.h"

#include <QFileInfo>

namespace Qsv {

// _rowCount takes the size before the list is moved from: members are initialised in the order the
// header declares them, and _rowCount stands first there.
ImportEntryModel::ImportEntryModel(QList<std::shared_ptr<Qsm::ImportableEntry>> entries, QObject* parent)
    : QAbstractTableModel(parent)
    , _rowCount(entries.size())
    , _entries(std::move(entries))
{}

ImportEntryModel::~ImportEntryModel() = default;

void ImportEntryModel::setEntryList(const QList<std::shared_ptr<Qsm::ImportableEntry>>& entries)
{
    beginResetModel();
    _entries = entries;
    _rowCount = _entries.size();
    endResetModel();
}

std::shared_ptr<Qsm::ImportableEntry> ImportEntryModel::at(int row) const { return _entries.at(row); }

int ImportEntryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rowCount; }

int ImportEntryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ImportEntryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _entries.size()) {
        return {};
    }
    const auto& entry = _entries.at(index.row());
    // A null entry keeps its row, with both cells empty.
    if (!entry || role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case 0:
        return entry->entry ? QVariant(entry->entry->shortName) : QVariant();
    case 1:
        // Drops the folders: a path "dir/a.xml" shows as "a.xml".
        return QFileInfo(entry->path).fileName();
    default:
        return {};
    }
}

QVariant ImportEntryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section == 0) {
            return tr("Name");
        }
        if (section == 1) {
            return tr("Path");
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace Qsv
