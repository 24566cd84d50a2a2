/*
 * Keeps the rows in a list and, beside it, a hash from entity id to row position, so owners can
 * address a row by id while views go through indexes. Calls that insert, remove or reset rows
 * bring both into step before they signal the end of the change. data() turns a record into texts,
 * icons and sort keys, and flags() derives from the row's state which cells can be edited.
 * setData() writes back the node, information and check cells, and its signals make the views read
 * them again.
 */
#include "gui/shared/widgets/loadbalancer/loadbalancermodel.h"

#include "gui/shared/resources.h"

#include <QCoreApplication>
#include <QIcon>

namespace Qsv {

const QString& LoadBalancerNode::automatic()
{
    // The literal is cut in two because a hex escape takes every hex digit that follows it: in one
    // piece, the "A" of "Auto" would become part of the escape.
    static const QString value = QStringLiteral("\x1f"
                                                "Auto");
    return value;
}

const QString& LoadBalancerNode::notDefined()
{
    static const QString value = QStringLiteral("\x1f"
                                                "Not defined");
    return value;
}

bool LoadBalancerNode::isNode(const QString& node)
{
    return !node.isEmpty() && node != automatic() && node != notDefined();
}

// For display only: a node whose key is "Auto" gets the same text as the automatic choice, so code
// that must tell them apart compares the stored value (NodeRole), not this text.
QString LoadBalancerNode::displayText(const QString& node)
{
    if (node.isEmpty() || node == notDefined())
        return QCoreApplication::translate("Qsv::LoadBalancerModel", "Not defined");
    if (node == automatic())
        return QCoreApplication::translate("Qsv::LoadBalancerModel", "Auto");
    return node;
}

LoadBalancerModel::LoadBalancerModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

int LoadBalancerModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _entities.size(); }

int LoadBalancerModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString LoadBalancerModel::_displayText(const EntityLocalInformation& entity, int column) const
{
    switch (column) {
    case NameColumn:
        return entity.shortName;
    case NodeColumn:
        return LoadBalancerNode::displayText(entity.node);
    case CpuColumn:
        return QString::number(entity.cpu);
    case MemoryColumn:
        return QString::number(entity.memory);
    case InformationColumn:
        // A defined row shows its node here in place of its stored information, so a text written
        // to that field stays hidden while the row is defined.
        return entity.defined ? tr("Define on: %1").arg(entity.node) : entity.information;
    default:
        return QString();
    }
}

QVariant LoadBalancerModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _entities.size())
        return QVariant();
    const EntityLocalInformation& entity = _entities.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return _displayText(entity, column);
    case Qt::DecorationRole:
        if (column == NameColumn)
            return QIcon(entity.pixmap);
        // The first match wins: defined, then an empty node list, then a message. A row with no
        // node to choose and a message shows the error icon; a row with nodes and no message shows
        // none.
        if (column == InformationColumn) {
            if (entity.defined)
                return Resources::getIcon(ICON_CHECK);
            if (entity.nodeList.isEmpty())
                return Resources::getIcon(ICON_ERROR);
            if (!entity.information.isEmpty())
                return Resources::getIcon(ICON_WARNING_14);
        }
        return QVariant();
    case Qt::ToolTipRole:
        // Why a defined row is greyed, on every cell of it.
        if (entity.defined)
            return tr("%1 is already defined on %2, so the load balancer leaves it there. Undefine it to have it "
                      "placed again.")
                .arg(entity.shortName, entity.node);
        return entity.toolTip;
    case ShortNameRole:
        return entity.shortName;
    // Answers on the node cell alone, while the other custom roles, apart from SortRole, give the
    // same value on every cell of the row.
    case NodeRole:
        return column == NodeColumn ? QVariant(entity.node) : QVariant();
    case NodeListRole:
        return entity.nodeList;
    case DefinedRole:
        return entity.defined;
    case EntityIdRole:
        return qlonglong(entity.entityId);
    case StateRole:
        return entity.state;
    case SortRole:
        // The check cell has no text to sort by, so letters give its order: ascending, the
        // included rows come first, then the excluded ones, then the rest.
        if (column == CheckColumn) {
            return entity.state == EntityLocalInformation::Included ? QStringLiteral("a")
                : entity.state == EntityLocalInformation::Excluded  ? QStringLiteral("b")
                                                                    : QStringLiteral("c");
        }
        return _displayText(entity, column);
    default:
        return QVariant();
    }
}

// Does not consult flags(), so code can write the node of a row that a view would refuse to edit.
// Name, CPU and memory cannot be changed here. True means the value was stored and signalled.
bool LoadBalancerModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= _entities.size() || role != Qt::EditRole)
        return false;
    EntityLocalInformation& entity = _entities[index.row()];
    switch (index.column()) {
    case NodeColumn:
        entity.node = value.toString();
        Q_EMIT dataChanged(index, index);
        return true;
    case InformationColumn:
        entity.information = value.toString();
        Q_EMIT dataChanged(index, index);
        return true;
    case CheckColumn: {
        const int state = value.toInt();
        // Setting the state a row already has is refused: no signal goes out and its message
        // stays.
        if (state == entity.state)
            return false;
        entity.state = state;
        entity.information.clear();
        // The whole row is signalled, not just the check cell, because the state decides the flags
        // of every cell and the information text has just been cleared.
        Q_EMIT dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
        return true;
    }
    default:
        return false;
    }
}

QVariant LoadBalancerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        // Answered here with an empty title, since the base class would label the column with its
        // section number, "1".
        case CheckColumn:
            return QString();
        case NameColumn:
            return tr("Short Name");
        case NodeColumn:
            return tr("Node");
        case CpuColumn:
            return tr("CPU");
        case MemoryColumn:
            return tr("Memory");
        case InformationColumn:
            return tr("Information");
        default:
            break;
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags LoadBalancerModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!index.isValid() || index.row() >= _entities.size())
        return flags;
    const int column = index.column();
    switch (_entities.at(index.row()).state) {
    case EntityLocalInformation::Included:
        if (column == CheckColumn || column == NodeColumn)
            return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    case EntityLocalInformation::Excluded:
        // The check cell of an excluded row stays editable, which is how a view can include the
        // row again. Apart from the information cell, the others get no flags and appear greyed.
        if (column == CheckColumn)
            return Qt::ItemIsEditable | Qt::ItemIsEnabled;
        return column == InformationColumn ? Qt::ItemFlags(Qt::ItemIsEnabled) : Qt::ItemFlags();
    // As for an excluded row, but the check cell is locked too, so no edit made through a view can
    // change the state.
    case EntityLocalInformation::Fixed:
        return column == InformationColumn ? Qt::ItemFlags(Qt::ItemIsEnabled) : Qt::ItemFlags();
    default:
        return flags;
    }
}

int LoadBalancerModel::getRowFromID(qint64 entityID) const { return _rowById.value(entityID, -1); }

// The id inside `entity` must equal `entityID`: the hash is not touched here, so another id would
// leave the row filed under the old one. An unknown id is ignored.
void LoadBalancerModel::changeEntity(qint64 entityID, const EntityLocalInformation& entity)
{
    const int row = getRowFromID(entityID);
    if (row < 0)
        return;
    _entities[row] = entity;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1), {});
}

// Add an id once only: a second add would point the hash at the new row and leave the earlier one
// out of reach by id.
void LoadBalancerModel::addEntity(const EntityLocalInformation& entity)
{
    const int row = _entities.size();
    beginInsertRows(QModelIndex(), row, row);
    _entities.append(entity);
    _rowById.insert(entity.entityId, row);
    endInsertRows();
}

void LoadBalancerModel::removeEntity(qint64 entityID)
{
    const int row = getRowFromID(entityID);
    if (row < 0)
        return;
    _rowById.remove(entityID);
    beginRemoveRows(QModelIndex(), row, row);
    _entities.removeAt(row);
    // Rows after the removed one move up: removing row 1 of 4 turns positions 2 and 3 into 1 and
    // 2. This comes before endRemoveRows(), so a slot on rowsRemoved already finds the right row
    // by id.
    for (auto it = _rowById.begin(); it != _rowById.end(); ++it) {
        if (it.value() > row)
            --it.value();
    }
    endRemoveRows();
}

// The hash is rebuilt inside the reset, so slots on modelReset can look rows up by id. Views lose
// their selection and indexes, as with any reset.
void LoadBalancerModel::setEntityList(const QList<EntityLocalInformation>& entityList)
{
    beginResetModel();
    _entities = entityList;
    _rowById.clear();
    for (int row = 0; row < _entities.size(); ++row)
        _rowById.insert(_entities.at(row).entityId, row);
    endResetModel();
}

void LoadBalancerModel::clear()
{
    beginResetModel();
    _entities.clear();
    _rowById.clear();
    endResetModel();
}

} // namespace Qsv
