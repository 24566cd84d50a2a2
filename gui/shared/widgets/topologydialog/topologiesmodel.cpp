/*
 * Holds the export choices for a set of topologies in a flat table, and draws and toggles its
 * check boxes. The rows come from _rows, plus one last row that stores nothing: its boxes are
 * computed from the others, and a click on it changes them all. The delegate never keeps a state
 * of its own: it reads the check state and flags from the model, and sends a toggle back through
 * setData. That method keeps the rule that an unarchived topology is not compressed, and announces
 * the change so that the views repaint.
 */
#include "gui/shared/widgets/topologydialog/topologiesmodel.h"

#include "libqsmclient/entry/topologyentry.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <stdexcept>

namespace Qsv {

TopologiesModel::TopologiesModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

// Reads the entries during the call and keeps none of the pointers; each must be non-null. The
// name is taken afresh, while the export name and boxes carry over by id: topology 7 exported as
// "lab-v2" and since renamed "lab2" shows "lab2" with the export name "lab-v2".
void TopologiesModel::setTopologyList(const std::vector<QsmClient::TopologyEntry*>& entries)
{
    // Copied before the rows are cleared. When an id occurs twice, its first row wins, as in
    // getTopoloyExportInfoById.
    QHash<qint64, TopologiesLocalInformation> previous;
    for (const TopologiesLocalInformation& row : qAsConst(_rows)) {
        if (!previous.contains(row.id)) {
            previous.insert(row.id, row);
        }
    }
    beginResetModel();
    _rows.clear();
    for (QsmClient::TopologyEntry* entry : entries) {
        TopologiesLocalInformation row;
        row.id = entry->getID();
        row.name = entry->getShortName();
        row.exportName = row.name;
        const auto kept = previous.constFind(row.id);
        if (kept != previous.cend()) {
            row.exportName = kept->exportName;
            row.archive = kept->archive;
            row.compress = kept->compress;
        }
        _rows << row;
    }
    endResetModel();
}

TopologiesLocalInformation TopologiesModel::getTopoloyExportInfoById(qint64 id) const
{
    for (const TopologiesLocalInformation& row : _rows) {
        if (row.id == id) {
            return row;
        }
    }
    throw std::runtime_error(tr("Invalid topology id").toStdString());
}

// The extra row is the "For all topologies" one, present even when the list is empty. A valid
// parent has no children, as the table is flat.
int TopologiesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows.size() + 1; }

int TopologiesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant TopologiesModel::data(const QModelIndex& index, int role) const
{
    // A row equal to _rows.size() is let through on purpose: it is the last row, which must be
    // handled before _rows.at() is reached.
    if (!index.isValid() || index.row() > _rows.size()) {
        return {};
    }
    const int column = index.column();
    if (index.row() == _rows.size()) {
        if (role == Qt::DisplayRole && column == 0) {
            return tr("For all topologies");
        }
        if (role == Qt::ToolTipRole && column == 2) {
            return tr("Archive all");
        }
        if (role == Qt::ToolTipRole && column == 3) {
            return tr("Compress all");
        }
        if (role == Qt::CheckStateRole && column == 2) {
            return _areAllArchived() ? Qt::Checked : Qt::Unchecked;
        }
        if (role == Qt::CheckStateRole && column == 3) {
            // _areAllCompressed ignores unarchived rows, so it also holds when nothing is
            // archived; the second test keeps the box unchecked then. With A archived and
            // compressed and B unarchived, the box is checked.
            return _areAllCompressed() && !_areAllUnarchived() ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    }
    const TopologiesLocalInformation row = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0) {
            return row.name;
        }
        return column == 1 ? QVariant(row.exportName) : QVariant();
    case Qt::EditRole:
        return column == 1 ? QVariant(row.exportName) : QVariant();
    case Qt::ToolTipRole:
        // Tool tips are rich text: names other users chose stay literal.
        if (column == 0) {
            return row.name.toHtmlEscaped();
        }
        if (column == 3 && !row.archive) {
            return tr("Only an archived topology is compressed: check Archive first.");
        }
        return column == 1 ? QVariant(row.exportName.toHtmlEscaped()) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue<uint>(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::CheckStateRole:
        if (column == 2) {
            return row.archive ? Qt::Checked : Qt::Unchecked;
        }
        if (column == 3) {
            return row.archive && row.compress ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    default:
        return {};
    }
}

bool TopologiesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() > _rows.size()) {
        return false;
    }
    const int column = index.column();
    // Anything but Checked, a partial state included, counts as unchecked.
    const bool checked = value == QVariant(static_cast<int>(Qt::Checked));
    if (index.row() == _rows.size()) {
        if (role != Qt::CheckStateRole || (column != 2 && column != 3)) {
            return false;
        }
        // The value passed in is not used for the last row: the toggles work out the new state
        // from the rows.
        if (column == 2) {
            _toggleArchivage();
        } else {
            _toggleCompression();
        }
    } else {
        TopologiesLocalInformation& row = _rows[index.row()];
        if (role == Qt::EditRole) {
            if (column != 1) {
                return false;
            }
            row.exportName = value.toString();
            Q_EMIT dataChanged(index, index);
            return true;
        }
        if (role != Qt::CheckStateRole || (column != 2 && column != 3)) {
            return false;
        }
        if (column == 2) {
            row.archive = checked;
            // Clearing Archive clears Compress with it, and checking Archive again does not bring
            // it back.
            row.compress = row.compress && row.archive;
        } else {
            row.compress = row.archive && checked;
        }
    }
    // One box can alter the last row, and the last row can alter every box, so both check columns
    // are announced from top to bottom. With 3 topologies rowCount() is 4 and the range runs from
    // (0, 2) to (3, 3). The this-> is needed because the parameter hides the index() method.
    Q_EMIT dataChanged(this->index(0, 2), this->index(rowCount() - 1, 3));
    return true;
}

QVariant TopologiesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return tr("Name");
        case 1:
            return tr("Export Name");
        case 2:
            return tr("Archive");
        case 3:
            return tr("Compress");
        default:
            break;
        }
    }
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole) {
        return static_cast<int>(Qt::AlignCenter);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TopologiesModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (!index.isValid() || index.row() > _rows.size()) {
        return result;
    }
    if (index.row() == _rows.size()) {
        return result | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    }
    switch (index.column()) {
    case 1:
        return result | Qt::ItemIsEditable;
    case 2:
        return result | Qt::ItemIsUserCheckable;
    case 3:
        // Dropping ItemIsEnabled is what makes the delegate grey the Compress box and refuse to
        // toggle it until Archive is checked.
        return _rows.at(index.row()).archive ? (result | Qt::ItemIsUserCheckable) : (result & ~Qt::ItemIsEnabled);
    default:
        return result;
    }
}

bool TopologiesModel::_areAllArchived() const
{
    return std::all_of(_rows.cbegin(), _rows.cend(), [](const auto& row) { return row.archive; });
}

bool TopologiesModel::_areAllUnarchived() const
{
    return std::none_of(_rows.cbegin(), _rows.cend(), [](const auto& row) { return row.archive; });
}

// An unarchived row does not count against the result. Like the two methods above, it returns true
// for an empty list, so callers that need an archived row must test for one.
bool TopologiesModel::_areAllCompressed() const
{
    return std::all_of(_rows.cbegin(), _rows.cend(), [](const auto& row) { return !row.archive || row.compress; });
}

// One unarchived row is enough to archive them all; only a fully archived list is cleared. With 2
// of 3 archived, the first click archives the third and leaves the Compress boxes alone, and the
// next one clears both columns.
void TopologiesModel::_toggleArchivage()
{
    // Taken before the loop, which changes the very flags it is computed from.
    const bool all = _areAllArchived();
    for (TopologiesLocalInformation& row : _rows) {
        row.archive = !all;
        if (all) {
            row.compress = false;
        }
    }
}

// Take A archived and compressed, B only archived, C neither. B makes _areAllCompressed false, so
// value is true and A and B end up compressed while C stays out. A second call finds both
// compressed and clears them. With nothing archived, value is false.
void TopologiesModel::_toggleCompression()
{
    const bool value = _areAllUnarchived() ? false : !_areAllCompressed();
    for (TopologiesLocalInformation& row : _rows) {
        row.compress = value && row.archive;
    }
}

CheckBoxDelegate::CheckBoxDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{}

// Shared by paint and editorEvent, so the area that reacts is the box that is seen. The size comes
// from the application style. A 16-pixel box in a cell at x 100, 60 wide, starts at 100 + 30 - 8 =
// 122.
QRect CheckBoxDelegate::checkBoxRect(const QRect& cell)
{
    QStyleOptionButton button;
    const QRect box = QApplication::style()->subElementRect(QStyle::SE_CheckBoxIndicator, &button, nullptr);
    return QRect(cell.x() + cell.width() / 2 - box.width() / 2, cell.y() + cell.height() / 2 - box.height() / 2,
                 box.width(), box.height());
}

void CheckBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The pen is restored so that the frame colour does not leak into what is painted next.
    painter->save();
    painter->setPen(QColor(QStringLiteral("#4a4a4a")));
    painter->drawRect(option.rect);
    painter->restore();
    if (index.column() != 2 && index.column() != 3) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionButton box;
    box.rect = checkBoxRect(option.rect);
    const bool enabled = index.model()->flags(index).testFlag(Qt::ItemIsEnabled);
    if (enabled) {
        box.state |= QStyle::State_Enabled;
        box.state |= index.data(Qt::CheckStateRole) == QVariant(static_cast<int>(Qt::Checked)) ? QStyle::State_On
                                                                                               : QStyle::State_Off;
    } else {
        box.state = QStyle::State_Off;
    }
    QApplication::style()->drawControl(QStyle::CE_CheckBox, &box, painter, nullptr);
    if (!enabled) {
        // Drawn last, over the box. The first pair of digits is the alpha, 0x44 or 68 of 255, so
        // the box stays visible through the grey.
        painter->fillRect(option.rect, QColor(QStringLiteral("#44cccccc")));
    }
}

// Returning false leaves the event to the view, so a press still selects the cell. Other columns
// and greyed boxes take the base class behaviour.
bool CheckBoxDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    if ((index.column() != 2 && index.column() != 3) || !model->flags(index).testFlag(Qt::ItemIsEnabled)) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !checkBoxRect(option.rect).contains(mouse->localPos().toPoint())) {
            return false;
        }
        // A double click arrives as press, release, double click, release. The two releases each
        // toggle the box; this event is consumed without toggling, or the box would flip a third
        // time.
        if (event->type() == QEvent::MouseButtonDblClick) {
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select) {
            return false;
        }
        break;
    }
    default:
        return false;
    }
    const bool checked = index.data(Qt::CheckStateRole) == QVariant(static_cast<int>(Qt::Checked));
    // Goes through setData even for the last row, so the Archive and Compress rule is applied in
    // one place.
    return model->setData(index, static_cast<int>(checked ? Qt::Unchecked : Qt::Checked), Qt::CheckStateRole);
}

} // namespace Qsv
