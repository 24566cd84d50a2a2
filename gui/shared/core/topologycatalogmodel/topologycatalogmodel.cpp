/*
 * Keeps a list of items, one per catalog entry, twice: _rows gives the row order, _byId finds an
 * item by entry id, and both must change together. initModel() empties the table, fills it from
 * the current session, then connects to the catalog and the topology manager, whose signals add,
 * drop or rebind items. An item's own changes come back as a UUID and end in _itemUpdated(), which
 * turns them into dataChanged. Edits run the other way: setData() sends a changed copy, and the
 * row stays as it is until the catalog reports the update.
 */
#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"

#include "gui/shared/core/topologycatalogmodel/topologyitem.h"
#include "gui/shared/core/treemodel/treecompletermodel.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"

#include <QCompleter>
#include <QDebug>

#include <memory>

namespace Qsv {

// The completer reads this table through a TreeCompleterModel. It matches on DisplayRole because
// QCompleter would otherwise use EditRole, and it ignores case, so "lab" finds "Lab 1".
TopologyCatalogModel::TopologyCatalogModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    auto* words = new TreeCompleterModel(this, this);
    _completer = new QCompleter(words, this);
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    _completer->setCompletionRole(Qt::DisplayRole);
}

TopologyCatalogModel::~TopologyCatalogModel()
{
    // The rows go while the completer and its word model still exist, so both see an ordinary
    // model reset. Deleting the completer afterwards also takes it off the child list, so
    // QObject's destructor does not delete it again.
    _resetData();
    delete _completer;
}

void TopologyCatalogModel::initModel()
{
    // Comes before the session check, so rows of an earlier session go even when there is no new
    // one. It also empties _byId, without which _createTopologyItem() would turn down ids it still
    // knows.
    resetModel();
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!session) {
        qWarning().noquote() << "TopologyCatalogModel::initModel() "
                + tr("Can't initialize model, Session Instance is NULL");
        return;
    }
    _populateCatalog();
    if (QsmClient::TopologyEntryCatalog* catalog = session->topologyEntryCatalog()) {
        connect(catalog, &QsmClient::TopologyEntryCatalog::topologyAdded, this,
                &TopologyCatalogModel::_topologyEntryAddedSlot);
        connect(catalog, &QsmClient::TopologyEntryCatalog::topologyUpdated, this,
                &TopologyCatalogModel::_topologyEntryUpdatedSlot);
        connect(catalog, &QsmClient::TopologyEntryCatalog::topologyRemoved, this,
                &TopologyCatalogModel::_topologyEntryRemovedSlot);
    }
    if (QsmClient::TopologyManager* manager = session->topologyManager()) {
        connect(manager, &QsmClient::TopologyManager::topologyLoaded, this, &TopologyCatalogModel::_topologyLoadedSlot);
        // The signal carries a flag the slot has no use for, hence the lambda. Passing this as
        // context ends the connection with the model.
        connect(manager, &QsmClient::TopologyManager::topologyUnloaded, this,
                [this](QUuid uuid, bool) { _topologyUnloadedSlot(uuid); });
        connect(manager, &QsmClient::TopologyManager::topologyAdded, this, &TopologyCatalogModel::_topologyAddedSlot);
    }
    // The entries and topologies die with the session: forget them before they do. A lost
    // session reports only `disconnected` (its managers go later).
    disconnect(_sessionEnding);
    // On the first call both handles are default-constructed and disconnect() merely returns
    // false. On later calls this keeps an earlier session's end from clearing the rows of the new
    // one.
    disconnect(_sessionLost);
    _sessionEnding = connect(session, &QsmClient::Session::disconnecting, this, &TopologyCatalogModel::resetModel);
    _sessionLost = connect(session, &QsmClient::Session::disconnected, this, &TopologyCatalogModel::resetModel);
}

void TopologyCatalogModel::resetModel() { _resetData(); }

void TopologyCatalogModel::_populateCatalog()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!session) {
        qWarning().noquote() << "TopologyCatalogModel::_populateCatalog() "
                + tr("Can't populate catalog, session is NULL");
        return;
    }
    QsmClient::TopologyEntryCatalog* catalog = session->topologyEntryCatalog();
    if (!catalog) {
        return;
    }
    for (QsmClient::TopologyEntry* entry : catalog->getTopologyEntries()) {
        _createTopologyItem(entry);
    }
}

void TopologyCatalogModel::_createTopologyItem(QsmClient::TopologyEntry* entry)
{
    if (!entry) {
        return;
    }
    const qlonglong id = entry->getID();
    // A second item for the same id would leave a row that _byId cannot reach, so a repeated entry
    // keeps its first item.
    if (_byId.contains(id)) {
        qWarning().noquote() << "TopologyCatalogModel::_createTopologyItem() " + tr("Topology already in cache.");
        return;
    }
    // New rows go at the end, so the existing ones keep their numbers: with 3 rows, the range
    // announced is 3 to 3. There must be no early return between here and endInsertRows().
    beginInsertRows(QModelIndex(), _rows.size(), _rows.size());
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyManager* manager = session ? session->topologyManager() : nullptr;
    QsmClient::Topology* topology = manager ? manager->topologyByUUID(entry->getUUID()) : nullptr;
    auto* item = new TopologyItem(entry, topology, this);
    // Connected only after construction: the constructor already emits updated(), at a time when
    // the item is not in _rows.
    connect(item, &TopologyItem::updated, this, &TopologyCatalogModel::_topologyItemUpdatedSlot);
    _rows.append(item);
    _byId.insert(id, item);
    endInsertRows();
}

void TopologyCatalogModel::_topologyEntryAddedSlot(QsmClient::TopologyEntry* entry) { _createTopologyItem(entry); }

void TopologyCatalogModel::_topologyEntryUpdatedSlot(QsmClient::TopologyEntry* entry)
{
    if (!entry) {
        return;
    }
    TopologyItem* item = _byId.value(entry->getID());
    if (!item) {
        qWarning().noquote() << "TopologyCatalogModel::_topologyEntryUpdatedSlot() "
                + tr("Topology not in cache, can not update.");
        return;
    }
    // No text is copied here. dataChanged makes the views ask again, and the item then reads its
    // entry.
    _itemUpdated(item);
}

void TopologyCatalogModel::_topologyEntryRemovedSlot(qlonglong topologyEntryID)
{
    if (!_byId.contains(topologyEntryID)) {
        qWarning().noquote() << "TopologyCatalogModel::_topologyEntryRemovedSlot() "
                + tr("Topology not in cache, can not delete.");
        return;
    }
    // The id leaves the hash first, so lookups by id or UUID no longer find the item while the
    // views handle the row's removal. The item itself is deleted last, because views may still
    // read the row until beginRemoveRows() has returned.
    TopologyItem* item = _byId.take(topologyEntryID);
    const int row = _rows.indexOf(item);
    if (row < 0) {
        qWarning().noquote() << "TopologyCatalogModel::_topologyEntryRemovedSlot() "
                + tr("Topology item not in cache, can not delete.");
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    _rows.removeAt(row);
    endRemoveRows();
    delete item;
}

void TopologyCatalogModel::_topologyLoadedSlot(QUuid topologyUUID)
{
    TopologyItem* item = _itemByUUID(topologyUUID);
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!item || !session || !session->topologyManager()) {
        return;
    }
    // When the manager has no topology for this UUID the result is null, and the row then shows as
    // not loaded.
    item->setTopology(session->topologyManager()->topologyByUUID(topologyUUID));
    _itemUpdated(item);
}

void TopologyCatalogModel::_topologyUnloadedSlot(QUuid topologyUUID)
{
    if (TopologyItem* item = _itemByUUID(topologyUUID)) {
        // setTopology() disconnects from the old topology, so that object must still be alive when
        // this signal arrives.
        item->setTopology(nullptr);
        _itemUpdated(item);
    }
}

void TopologyCatalogModel::_topologyItemUpdatedSlot(QUuid uuid) { _itemUpdated(_itemByUUID(uuid)); }

void TopologyCatalogModel::_topologyAddedSlot(QsmClient::Topology* topology)
{
    if (!topology || !topology->topologyEntry()) {
        return;
    }
    // The topology brings its entry, so the id hash answers directly, without the scan by UUID
    // that the load and unload slots need.
    if (TopologyItem* item = _byId.value(topology->topologyEntry()->getID())) {
        item->setTopology(topology);
        _itemUpdated(item);
    }
}

// Items are deleted between the begin and end calls, so listeners to modelAboutToBeReset still
// find valid rows, and those to modelReset find an empty table. Calling it on an empty table is
// harmless.
void TopologyCatalogModel::_resetData()
{
    beginResetModel();
    qDeleteAll(_rows);
    _rows.clear();
    _byId.clear();
    endResetModel();
}

// Scans all items, since the hash is keyed by entry id and not by UUID. If two entries share a
// UUID, the one met first in hash order is returned, which need not be the first row.
TopologyItem* TopologyCatalogModel::_itemByUUID(const QUuid& uuid) const
{
    for (TopologyItem* item : _byId) {
        const QsmClient::TopologyEntry* entry = item->topologyEntry();
        if (entry && entry->getUUID() == uuid) {
            return item;
        }
    }
    return nullptr;
}

// Accepts null, so callers can pass a failed lookup straight in. The changed range runs from
// column 0 to the item's last column; an item with more columns than columnCount() would make the
// right-hand index invalid.
void TopologyCatalogModel::_itemUpdated(TopologyItem* item)
{
    if (!item) {
        return;
    }
    const int row = _rows.indexOf(item);
    if (row < 0) {
        return;
    }
    Q_EMIT dataChanged(index(row, 0), index(row, item->columnCount() - 1));
}

QModelIndex TopologyCatalogModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent) || row >= _rows.size()) {
        return {};
    }
    // The item pointer travels in the index, and flags() casts it back. Indexes of this model must
    // therefore be created here and nowhere else.
    return createIndex(row, column, _rows.at(row));
}

// A valid parent has no children, which is what makes the table flat and lets hasIndex() refuse
// nested indexes.
int TopologyCatalogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows.size(); }

int TopologyCatalogModel::columnCount(const QModelIndex&) const { return 5; }

QVariant TopologyCatalogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size()) {
        return {};
    }
    return _rows.at(index.row())->data(index.column(), role);
}

Qt::ItemFlags TopologyCatalogModel::flags(const QModelIndex& index) const
{
    const auto* item = static_cast<const TopologyItem*>(index.internalPointer());
    return item ? item->flags(index) : Qt::NoItemFlags;
}

QVariant TopologyCatalogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return tr("Short Name");
        case 1:
            return tr("Name");
        case 2:
            return tr("Description");
        case 3:
            return tr("Tags");
        default:
            break;
        }
    }
    // Sections without a title, and the vertical header, get Qt's default, the section number plus
    // one: column 4 shows 5.
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Each refused edit ends in the base implementation, which changes nothing and returns false. True
// means that the edit was sent, not that it was accepted, and no dataChanged is emitted here.
bool TopologyCatalogModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= _rows.size()) {
        return QAbstractTableModel::setData(index, value, role);
    }
    const QUuid uuid = index.data(TopologyItem::UuidRole).toUuid();
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyEntryCatalog* catalog = session ? session->topologyEntryCatalog() : nullptr;
    QsmClient::TopologyEntry* entry = catalog ? catalog->topologyEntryByUUID(uuid) : nullptr;
    if (!entry) {
        return QAbstractTableModel::setData(index, value, role);
    }
    // The edit goes into a copy: the cached entry changes only with the master's answer.
    std::unique_ptr<QsmClient::CatalogItem> duplicate(entry->duplicateCatalogItem(nullptr));
    auto* copy = qobject_cast<QsmClient::TopologyEntry*>(duplicate.get());
    if (!copy) {
        return QAbstractTableModel::setData(index, value, role);
    }
    // A temporary item without parent or topology applies the edit, so the mapping from column to
    // entry field stays in the item class. It is declared after the copy and so destroyed before
    // it.
    TopologyItem editor(copy, nullptr, nullptr);
    if (!editor.setData(index.column(), value, role)) {
        return QAbstractTableModel::setData(index, value, role);
    }
    // The copy is freed when this function returns, so the call must not hold on to the pointer.
    catalog->updateTopologyEntry(copy);
    return true;
}

} // namespace Qsv
