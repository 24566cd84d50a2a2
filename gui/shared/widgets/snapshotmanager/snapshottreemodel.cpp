/*
 * Turns plain snapshot records into rows of a tree, keeps one row marked as current, and fills a
 * pane with a name and a description. setSnapshots rebuilds the tree in one reset; add,
 * setCurrentSnapshot and deleteItem change it in place. The mark is held twice, as a flag in the
 * item, which data() shows as a bold font, and as the model's _currentSnapshot pointer, so the two
 * have to change together.
 */
#include "gui/shared/widgets/snapshotmanager/snapshottreemodel.h"

#include "ui_snapshotdetails.h"

#include "common/slice/services/types.h"

#include <QDateTime>
#include <QFont>
#include <QSet>

namespace Qsv {

SnapshotTreeModelItem::SnapshotTreeModelItem(const Qsm::Snapshot& snapshot, bool isCurrent, int columnCount,
                                             QObject* parent)
    : TreeModelItem(columnCount, parent)
    , _name(snapshot.name)
    , _creationDate(snapshot.creationDate)
    , _description(snapshot.description)
    , _parentName(snapshot.parentName)
    , _current(isCurrent)
{}

SnapshotTreeModelItem::~SnapshotTreeModelItem() = default;

Qsm::Snapshot SnapshotTreeModelItem::getSnapshot() const
{
    Qsm::Snapshot snapshot;
    snapshot.name = _name;
    snapshot.creationDate = _creationDate;
    snapshot.description = _description;
    snapshot.parentName = _parentName;
    return snapshot;
}

QString SnapshotTreeModelItem::creationDateText(const QString& creationDate)
{
    bool ok = false;
    // toUInt fails on "-1", "12abc" and an empty text, and on 4294967296, one past its range; each
    // of them ends up as second 0.
    uint seconds = creationDate.toUInt(&ok);
    if (!ok)
        seconds = 0;
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd/MM/yyyy-hh:mm:ss"));
}

QVariant SnapshotTreeModelItem::data(int column, int role) const
{
    if (role == Qt::DisplayRole) {
        switch (column) {
        case 0:
            return _name;
        case 1:
            return creationDateText(_creationDate);
        case 2:
            return _description;
        default:
            break;
        }
    } else if (role == Qt::FontRole && _current) {
        // Only the weight is set, so the standard delegate takes family and size from the view's
        // own font.
        QFont font;
        font.setWeight(QFont::Bold);
        return font;
    }
    return TreeModelItem::data(column, role);
}

SnapshotTreeModel::SnapshotTreeModel(int columnCount, QObject* parent)
    : TreeModel(parent)
{
    // add and setSnapshots both hang rows on the root, and setSnapshots takes its column count
    // from it, so it has to exist first.
    _initRootItem(columnCount);
}

SnapshotTreeModel::~SnapshotTreeModel() = default;

void SnapshotTreeModel::add(SnapshotTreeModelItem* parent, SnapshotTreeModelItem* item)
{
    addItem(parent ? static_cast<TreeModelItem*>(parent) : rootItem(), item);
}

void SnapshotTreeModel::setCurrentSnapshot(SnapshotTreeModelItem* item)
{
    if (item == _currentSnapshot)
        return;
    SnapshotTreeModelItem* previous = _currentSnapshot;
    if (previous)
        previous->setCurrentSnapshot(false);
    if (item)
        item->setCurrentSnapshot(true);
    // Both flags and the pointer are settled before the first signal, so a view that reads fonts
    // while handling it finds one bold row.
    _currentSnapshot = item;
    _announceFont(previous);
    _announceFont(item);
}

void SnapshotTreeModel::_announceFont(SnapshotTreeModelItem* item)
{
    if (!item || !item->parentItem())
        return;
    const QModelIndex first = indexFromNode(item, 0);
    const QModelIndex last = indexFromNode(item, columnCount(first.parent()) - 1);
    Q_EMIT dataChanged(first, last, {Qt::FontRole});
}

QHash<QString, SnapshotTreeModelItem*> SnapshotTreeModel::setSnapshots(const QList<Qsm::Snapshot>& snapshots,
                                                                       const QString& currentName)
{
    QHash<QString, SnapshotTreeModelItem*> byName;
    QList<SnapshotTreeModelItem*> ordered;
    // The items are all made before any is placed, so a child listed ahead of its parent still
    // finds it.
    for (const Qsm::Snapshot& snapshot : snapshots) {
        if (byName.contains(snapshot.name))
            continue;
        auto* item = new SnapshotTreeModelItem(snapshot, false, rootItem()->columnCount());
        byName.insert(snapshot.name, item);
        ordered.append(item);
    }
    beginResetModel();
    rootItem()->clear();
    // The old pointer refers to an item of the tree just cleared.
    _currentSnapshot = nullptr;
    for (SnapshotTreeModelItem* item : qAsConst(ordered)) {
        // An unknown parent name gives null, hence top level. With a under b and b under a, a is
        // placed below b first; b then finds itself above a and goes to the top.
        SnapshotTreeModelItem* parent = item->parentName().isEmpty() ? nullptr : byName.value(item->parentName());
        // A parent below (or equal to) the item would close a loop.
        if (parent && item->isSelfOrAncestorOf(parent))
            parent = nullptr;
        (parent ? static_cast<TreeModelItem*>(parent) : rootItem())->appendChild(item);
    }
    if (SnapshotTreeModelItem* current = currentName.isEmpty() ? nullptr : byName.value(currentName)) {
        // No dataChanged is needed here: the end of the reset makes views read the rows again.
        current->setCurrentSnapshot(true);
        _currentSnapshot = current;
    }
    endResetModel();
    return byName;
}

void SnapshotTreeModel::deleteItem(SnapshotTreeModelItem* item)
{
    if (!item)
        return;
    // Tested while the parent links are still intact; afterwards the pointer would refer to a
    // deleted item.
    if (_currentSnapshot && item->isSelfOrAncestorOf(_currentSnapshot))
        _currentSnapshot = nullptr;
    removeItem(item);
    delete item;
}

QVariant SnapshotTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return tr("Name");
        case 1:
            return tr("Creation Date");
        case 2:
            return tr("Description");
        default:
            break;
        }
    }
    return QAbstractItemModel::headerData(section, orientation, role);
}

SnapshotDetails::SnapshotDetails(QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui_SnapshotDetails)
{
    _ui->setupUi(this);
}

// The Ui_ object is no QObject child, so it is deleted by hand; the widgets it set up belong to
// this widget.
SnapshotDetails::~SnapshotDetails() { delete _ui; }

void SnapshotDetails::setName(const QString& name) { _ui->nameLineEdit->setText(name); }
void SnapshotDetails::setDescription(const QString& description) { _ui->descTextEdit->setPlainText(description); }
QString SnapshotDetails::name() const { return _ui->nameLineEdit->text(); }
QString SnapshotDetails::description() const { return _ui->descTextEdit->toPlainText(); }

} // namespace Qsv
