/*
 * Presents the open topologies as a flat list of guarded pointers, each of which can turn null
 * when its topology dies. Opening appends a row and connects to the topology, whose change signal
 * then refreshes that row. Rows leave by three paths: clear() for all, topologyClosedSlot() by
 * UUID and _dropDeleted() for null guards. The row number is the sole key, so the list is edited
 * between the model's begin and end calls.
 */
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"

#include "gui/shared/widgets/common/screenfit.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/topology/topology.h"

namespace Qsv {

LoadedTopologyModel::LoadedTopologyModel(QObject* parent)
    : QAbstractItemModel(parent)
{}

LoadedTopologyModel::~LoadedTopologyModel() = default;

QModelIndex LoadedTopologyModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex() asks rowCount() and columnCount(), so a valid parent yields no child and the
    // model stays one level deep.
    if (!hasIndex(row, column, parent) || row >= _topologies.size()) {
        return {};
    }
    return createIndex(row, column);
}

QModelIndex LoadedTopologyModel::parent(const QModelIndex&) const { return {}; }

int LoadedTopologyModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _topologies.size(); }

int LoadedTopologyModel::columnCount(const QModelIndex&) const { return 2; }

QVariant LoadedTopologyModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _topologies.size()) {
        return {};
    }
    // Null between the topology's destruction and _dropDeleted(); such a row answers with nothing.
    const QsmClient::Topology* topology = _topologies.at(index.row());
    const QsmClient::TopologyEntry* entry = topology ? topology->topologyEntry() : nullptr;
    if (!entry) {
        return {};
    }
    if (role == Qt::UserRole) {
        return entry->getUUID();
    }
    if (role == Qt::DisplayRole && index.column() == 0) {
        return topology->isModified() ? QStringLiteral("%1 *").arg(entry->getShortName()) : entry->getShortName();
    }
    // Elided in the row and the selector: whole here.
    if (role == Qt::ToolTipRole && index.column() == 0) {
        return ScreenFit::plainTip(entry->getShortName());
    }
    return {};
}

void LoadedTopologyModel::clear()
{
    beginResetModel();
    // A topology can outlive its row here: left connected, it would keep signalling the model, and
    // opening it again would connect it twice.
    for (const QPointer<QsmClient::Topology>& topology : qAsConst(_topologies)) {
        if (topology) {
            disconnect(topology, nullptr, this, nullptr);
        }
    }
    _topologies.clear();
    endResetModel();
}

void LoadedTopologyModel::topologyOpenedSlot(QsmClient::Topology* topology)
{
    if (!topology || _topologies.contains(topology)) {
        return;
    }
    beginInsertRows(QModelIndex(), _topologies.size(), _topologies.size());
    _topologies.append(topology);
    endInsertRows();
    // The workspace relays changes of the current topology only; the " *" of the others
    // must follow too.
    connect(topology, &QsmClient::Topology::topologyChanged, this, [this, topology] { topologyChangedSlot(topology); });
    connect(topology, &QObject::destroyed, this, &LoadedTopologyModel::_dropDeleted);
}

// Looks for null guards from the last row to the first: with rows 1 and 2 null out of three,
// removing 2 leaves 1 in place to be checked next.
void LoadedTopologyModel::_dropDeleted()
{
    // The guards are cleared before `destroyed` is emitted.
    for (int row = _topologies.size() - 1; row >= 0; --row) {
        if (!_topologies.at(row)) {
            beginRemoveRows(QModelIndex(), row, row);
            _topologies.removeAt(row);
            endRemoveRows();
        }
    }
}

void LoadedTopologyModel::topologyChangedSlot(QsmClient::Topology* topology)
{
    // -1 for a topology without a row. The " *" shows in column 0 alone, so one cell is announced.
    const int row = _topologies.indexOf(topology);
    if (row >= 0) {
        const QModelIndex changed = index(row, 0);
        Q_EMIT dataChanged(changed, changed);
    }
}

void LoadedTopologyModel::topologyClosedSlot(QUuid topologyUUID)
{
    for (int row = 0; row < _topologies.size(); ++row) {
        QsmClient::Topology* topology = _topologies.at(row);
        if (topology && topology->getUuid() == topologyUUID) {
            topology->removeTempBackground();
            // After this, a later deletion of the topology no longer calls _dropDeleted().
            disconnect(topology, nullptr, this, nullptr);
            beginRemoveRows(QModelIndex(), row, row);
            _topologies.removeAt(row);
            endRemoveRows();
            return;
        }
    }
}

} // namespace Qsv
