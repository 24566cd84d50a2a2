/*
 * Mirrors the client's entity catalog as a tree: an account folder on top, folders and entities
 * below it. initModel() copies the catalog's present content and then follows its signals; the
 * slots create, move or drop nodes, and the two ID maps, _folders and _entities, must name exactly
 * the nodes in the tree. Edits and drops go the other way: they are handed to the catalog as
 * requests, and the tree changes when the catalog reports back. Drags carry flat records, which
 * are checked against the live nodes when dropped. A reset empties the nodes, maps and connections
 * together.
 */
#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"

#include "gui/shared/core/treemodel/treecompletermodel.h"
#include "gui/shared/resources.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/session/session.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/entityentry.h"

#include <QCompleter>
#include <QDataStream>
#include <QMimeData>
#include <QSet>
#include <QtDebug>

#include <exception>

namespace Qsv {

namespace {

// Bytes of one record as QDataStream writes it: type 4, source ID 8, parent ID 8, internal ID 4,
// flag 1, so 25. It must follow any change to the fields in encodeRecords().
constexpr int RecordSize = 4 + 8 + 8 + 4 + 1;

// An index without an ID gives 0, the number the catalog uses for the top level.
qlonglong catalogID(const QModelIndex& index) { return index.data(EntryItem::IdRole).toLongLong(); }

} // namespace

// The five formats share one record layout. The name tells what is carried: one folder, one
// entity, several of one kind, or a mixture.
const QString EntityCatalogModel::MimeCategory = QStringLiteral("corvanel/catalog-category");
const QString EntityCatalogModel::MimeEntry = QStringLiteral("corvanel/catalog-entry");
const QString EntityCatalogModel::MimeCategorySelection = QStringLiteral("corvanel/catalog-category-selection");
const QString EntityCatalogModel::MimeEntrySelection = QStringLiteral("corvanel/catalog-entry-selection");
const QString EntityCatalogModel::MimeMixedSelection = QStringLiteral("corvanel/catalog-mixed-selection");

EntityCatalogModel::EntityCatalogModel(QObject* parent)
    : TreeModel(parent)
{
    _initRootItem(EntryItem::ColumnCount);
    auto* words = new TreeCompleterModel(this, this);
    _completer = new QCompleter(words, this);
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    _completer->setCompletionRole(Qt::DisplayRole);
    // Custom graphics are drawn in the background: their entries' pictures change then.
    connect(Resources::customPixmapSignals(), &CustomPixmapSignals::drawn, this, [this](const QString& key) {
        // Several entities can use the same graphic, so the search goes on after a match.
        for (const auto& placed : qAsConst(_entities)) {
            auto* entry = qobject_cast<QsmClient::EntityEntry*>(placed.second ? placed.second->catalogItem() : nullptr);
            if (entry && entry->customGraphic() == key) {
                const QModelIndex index = indexFromNode(placed.second, 0);
                // A node that is not in the tree has no valid index, and there is no row to
                // repaint.
                if (index.isValid()) {
                    Q_EMIT dataChanged(index, index, {Qt::DecorationRole});
                }
            }
        }
    });
}

EntityCatalogModel::~EntityCatalogModel()
{
    // Done while this class's members still exist: it cuts the stored connections, so no catalog
    // signal reaches a half-destroyed model.
    _resetModel();
    // Deleting a child object also takes it off its parent's list, so the QObject destructor does
    // not delete the completer a second time.
    delete _completer;
}

// ---- Binding ----

void EntityCatalogModel::initModel(QsmClient::EntityEntryCatalog* catalog)
{
    // Binding the same catalog again changes nothing; otherwise its signals would be connected
    // twice. After a reset _catalog is null, so the same catalog can be bound anew.
    if (!catalog || catalog == _catalog) {
        return;
    }
    // Changing to another catalog first drops the old nodes, which point into the old one.
    if (_catalog || _accountFolder) {
        _resetModel();
    }
    _catalog = catalog;
    _populateCatalog();

    using Catalog = QsmClient::EntityEntryCatalog;
    // The handles are kept so that _resetModel() can cut exactly these links, including those that
    // start at this model or at the session.
    _connections << connect(catalog, &Catalog::folderAdded, this, &EntityCatalogModel::_folderAddedSlot)
                 << connect(catalog, &Catalog::folderUpdated, this, &EntityCatalogModel::_folderUpdatedSlot)
                 << connect(catalog, &Catalog::folderRemoved, this, &EntityCatalogModel::_folderRemovedSlot)
                 << connect(catalog, &Catalog::entityAdded, this, &EntityCatalogModel::_entityAddedSlot)
                 << connect(catalog, &Catalog::entityUpdated, this, &EntityCatalogModel::_entityUpdatedSlot)
                 << connect(catalog, &Catalog::entityRemoved, this, &EntityCatalogModel::_entityRemovedSlot)
                 << connect(catalog, &Catalog::focusOnFolder, this, &EntityCatalogModel::_focusOnFolderSlot)
                 << connect(catalog, &Catalog::focusOnEntry, this, &EntityCatalogModel::_focusOnEntrySlot)
                 << connect(catalog, &Catalog::folderSyncingStateChanged, this,
                            &EntityCatalogModel::_folderSyncingStateChangedSlot)
                 << connect(catalog, &Catalog::entitySyncingStateChanged, this,
                            &EntityCatalogModel::_entitySyncingStateChangedSlot)
                 // A selection is deleted one item at a time: each removal sends the next.
                 << connect(this, &EntityCatalogModel::entityDeleteTerminated, catalog, &Catalog::deleteItems)
                 << connect(this, &EntityCatalogModel::folderDeleteTerminated, catalog, &Catalog::deleteItems)
                 // The nodes point into the catalog: never outlive it.
                 << connect(catalog, &QObject::destroyed, this, [this] { _resetModel(); });
    if (QsmClient::Session* session = QsmClient::Session::instance()) {
        _connections << connect(session, &QsmClient::Session::disconnecting, this, [this] { resetModel(); });
    }
    // Sent last, so that a listener finds the model already connected to the catalog.
    Q_EMIT catalogLoaded();
}

QsmClient::EntityEntryCatalog* EntityCatalogModel::catalog() const { return _catalog; }

void EntityCatalogModel::resetModel() { _resetModel(); }

// Nodes, maps, pending focus requests and connections go together, because the maps hold plain
// pointers to the nodes and the IDs belong to the catalog being left. The begin and end calls
// enclose it all, so views drop their indexes before the nodes vanish. It makes no call on
// _catalog, since it also runs on the catalog's destroyed signal.
void EntityCatalogModel::_resetModel()
{
    beginResetModel();
    rootItem()->clear();
    _accountFolder = nullptr;
    _entities.clear();
    _folders.clear();
    _pendingFolderFocus.clear();
    for (const QMetaObject::Connection& connection : qAsConst(_connections)) {
        disconnect(connection);
    }
    _connections.clear();
    _catalog = nullptr;
    endResetModel();
}

void EntityCatalogModel::_populateCatalog()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    // Without a session there is no account folder. Nodes that arrive later then find no parent
    // and are not kept.
    if (!session) {
        qWarning() << "EntityCatalogModel::_populateCatalog(): Can't populate catalog, Session instance is NULL";
        return;
    }
    _accountFolder = new VirtualFolderItem(tr("%1@%2").arg(session->userName(), session->getMasterName()),
                                           EntryItem::ColumnCount, this);
    addItem(rootItem(), _accountFolder);
    // Folders come first, because _createEntityNodes() skips entities whose folder is not yet
    // known. They are created without their entities (false), which follow below in groups.
    for (QsmClient::FolderEntry* folder : _catalog->getFolderChildren(0)) {
        _createFolderNode(folder, false);
    }
    QHash<qlonglong, QList<QsmClient::EntityEntry*>> groups;
    const auto entities = _catalog->getEntities();
    for (QsmClient::EntityEntry* entity : entities) {
        // Grouping by parent lets each folder receive its entities in one insertion: 300 entities
        // in 4 folders make 4 calls rather than 300.
        groups[entity->getParentID()] << entity;
    }
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        _createEntityNodes(it.value(), it.key());
    }
}

// ---- Building ----

FolderItem* EntityCatalogModel::folderByID(qlonglong folderID) const { return _folders.value(folderID, nullptr); }

// Gives a CatalogNodeType value, or -1 for an invalid index or a node without a type, so callers
// can switch on the result without checking the index first.
int EntityCatalogModel::getItemInternalType(QModelIndex index) const
{
    if (!index.isValid()) {
        return -1;
    }
    const QVariant type = index.data(TreeModelItem::InternalTypeRole);
    return type.isValid() ? type.toInt() : -1;
}

// Builds the node and, by recursion, its sub-folders, with their entities if asked. A folder
// already known is left alone, which makes repeated calls harmless and also ends the recursion
// should the catalog's parent links form a loop.
void EntityCatalogModel::_createFolderNode(QsmClient::FolderEntry* folder, bool withEntities)
{
    if (!folder || !_catalog) {
        return;
    }
    const qlonglong id = folder->getID();
    if (_folders.contains(id)) {
        return;
    }
    const qlonglong parentID = folder->getParentID();
    if (parentID != 0 && !_folders.contains(parentID)) {
        return; // comes with its parent
    }
    auto* node = new FolderItem(folder, this);
    // Recorded before the recursion, because sub-folders and entities look up their parent in
    // _folders and would otherwise be skipped.
    _folders.insert(id, node);
    // Attaches nothing if the parent is missing; parentItem() tells below whether it worked.
    _attachItemsToParent({node}, parentID);
    if (!node->parentItem()) {
        // No account folder (no session): keep nothing that is not in the tree.
        _folders.remove(id);
        delete node;
        return;
    }
    for (QsmClient::FolderEntry* child : _catalog->getFolderChildren(id)) {
        _createFolderNode(child, withEntities);
    }
    if (withEntities) {
        _createEntityNodes(_catalog->getEntityChildren(id), id);
    }
    // The catalog asked for the focus before the folder existed, see _focusOnFolderSlot(). It is
    // answered here, once the content is in place, and removed first so that it fires once, even
    // if it was asked for repeatedly.
    if (_pendingFolderFocus.contains(id)) {
        _pendingFolderFocus.removeAll(id);
        Q_EMIT focusOnItem(indexFromNode(node, 0));
    }
}

// Expects entities of one parent, parentID, which is recorded with each node as its place in the
// tree. The parent is checked before any node is made, so none is left unattached.
void EntityCatalogModel::_createEntityNodes(QList<QsmClient::EntityEntry*> entities, qlonglong parentID)
{
    if (parentID != 0 && !_folders.contains(parentID)) {
        return;
    }
    TreeModelItem* parent = parentID == 0 ? static_cast<TreeModelItem*>(_accountFolder) : _folders.value(parentID);
    if (!parent) {
        return;
    }
    QList<TreeModelItem*> collected;
    for (QsmClient::EntityEntry* entity : qAsConst(entities)) {
        // The map is filled inside the loop, so an ID that appears twice in the list also gets a
        // single node.
        if (!entity || _entities.contains(entity->getID())) {
            continue;
        }
        auto* node = new EntityItem(entity, this);
        _entities.insert(entity->getID(), qMakePair(parentID, node));
        collected << node;
    }
    _attachItemsToParent(collected, parentID);
}

// With no parent shown, the items stay outside the tree and the caller has to deal with them.
void EntityCatalogModel::_attachItemsToParent(QList<TreeModelItem*> items, qlonglong parentID)
{
    TreeModelItem* parent = parentID == 0 ? static_cast<TreeModelItem*>(_accountFolder) : folderByID(parentID);
    if (parent) {
        addItems(parent, items);
    }
}

void EntityCatalogModel::_itemChanged(TreeEntryItem* item)
{
    if (!item) {
        return;
    }
    const QModelIndex first = indexFromNode(item, 0);
    const QModelIndex last = indexFromNode(item, item->columnCount() - 1);
    if (first.isValid() && last.isValid()) {
        // An empty role list means that any role may have changed, so views fetch the whole row
        // again.
        Q_EMIT dataChanged(first, last, {});
    }
}

// ---- Folders pushed by the catalog ----

void EntityCatalogModel::_folderAddedSlot(QsmClient::FolderEntry* p_folder) { _createFolderNode(p_folder, true); }

void EntityCatalogModel::_folderUpdatedSlot(QsmClient::FolderEntry* p_folder)
{
    if (!p_folder) {
        return;
    }
    // An update can be the first news of a folder, for example when it moved under one that is
    // shown; it is then treated as an addition, along with its content.
    if (!_folders.contains(p_folder->getID())) {
        _createFolderNode(p_folder, true);
        return;
    }
    _updateFolderNode(p_folder);
}

void EntityCatalogModel::_updateFolderNode(QsmClient::FolderEntry* folder)
{
    if (!folder) {
        return;
    }
    FolderItem* node = _folders.value(folder->getID());
    if (!node) {
        _createFolderNode(folder, true);
        return;
    }
    const qlonglong newParentID = folder->getParentID();
    TreeModelItem* currentParent = node->parentItem();
    // The tree itself is the record of a folder's present parent, whereas entities keep theirs in
    // _entities. The -1 stands for a node without a parent, which enters the branch below in any
    // case.
    const qlonglong currentParentID = currentParent ? currentParent->data(0, EntryItem::IdRole).toLongLong() : -1;
    if (!currentParent || currentParentID != newParentID) {
        TreeModelItem* newParent = newParentID == 0 ? static_cast<TreeModelItem*>(_accountFolder)
                                                    : folderByID(newParentID);
        // Under a folder not shown, or under its own subtree (a cycle), the folder cannot
        // stay in the tree: forget it; it comes back with its parent.
        if (!newParent || node->isSelfOrAncestorOf(newParent)) {
            _dropFolderSubtree(node);
            return;
        }
        // The node is taken out and put back with its subtree: folder 7 moving from 3 to 9 keeps
        // its children, and the entries in both maps stay valid because no node is recreated.
        removeItem(node);
        _attachItemsToParent({node}, newParentID);
    }
    _itemChanged(node);
}

void EntityCatalogModel::_folderRemovedSlot(qlonglong p_folderID)
{
    if (!_folders.contains(p_folderID)) {
        qWarning() << tr("Folder not in cache, can not delete.");
    } else {
        _removeFolderNode(p_folderID);
    }
    // Sent for an unknown folder too: this signal makes the catalog delete the next item of a
    // selection, so leaving it out would stop the deletion halfway.
    Q_EMIT folderDeleteTerminated();
}

void EntityCatalogModel::_removeFolderNode(qlonglong folderID)
{
    FolderItem* node = _folders.value(folderID, nullptr);
    if (!node) {
        return;
    }
    _dropFolderSubtree(node);
}

// Forgets a folder and everything below it. The IDs beneath are collected from the detached node,
// and both maps are cleared of them before the delete, so that no lookup can return a pointer into
// the deleted subtree.
void EntityCatalogModel::_dropFolderSubtree(FolderItem* node)
{
    _folders.remove(node->data(0, EntryItem::IdRole).toLongLong());
    // Detached before the delete, so the views learn that the rows go while the node still exists.
    removeItem(node);
    QList<qlonglong> folderIDs;
    QHash<qlonglong, QList<qlonglong>> entityIDs;
    _enumerateChildrenItems(node, folderIDs, entityIDs);
    for (const qlonglong id : qAsConst(folderIDs)) {
        _folders.remove(id);
    }
    for (auto it = entityIDs.constBegin(); it != entityIDs.constEnd(); ++it) {
        _entities.remove(it.key());
    }
    delete node;
}

// Collects the IDs below the item, but not its own, which the caller must handle. Entity IDs map
// to the IDs of their parents. The result counts the nodes below: an item with one entity and one
// folder that holds two entities gives 4, with one folder ID and three entity IDs.
int EntityCatalogModel::_enumerateChildrenItems(TreeModelItem* item, QList<qlonglong>& folderIDs,
                                                QHash<qlonglong, QList<qlonglong>>& entityIDs)
{
    if (!item) {
        return 0;
    }
    int count = item->childCount();
    for (int row = 0; row < item->childCount(); ++row) {
        TreeModelItem* child = item->child(row);
        const QVariant type = child->data(0, TreeModelItem::InternalTypeRole);
        if (!type.isValid()) {
            continue;
        }
        const qlonglong id = child->data(0, EntryItem::IdRole).toLongLong();
        if (type.toInt() == FolderNode) {
            folderIDs << id;
            count += _enumerateChildrenItems(child, folderIDs, entityIDs);
        } else if (type.toInt() == EntityNode) {
            entityIDs[id] << item->data(0, EntryItem::IdRole).toLongLong();
        }
    }
    return count;
}

// ---- Entities pushed by the catalog ----

void EntityCatalogModel::_entityAddedSlot(QsmClient::EntityEntry* p_entity)
{
    if (p_entity) {
        // If the entity's folder is not shown, nothing is created; the entity comes with the
        // folder when that is added.
        _createEntityNodes({p_entity}, p_entity->getParentID());
    }
}

void EntityCatalogModel::_entityUpdatedSlot(QsmClient::EntityEntry* p_entity)
{
    if (!p_entity) {
        qWarning() << "EntityCatalogModel::_entityUpdatedSlot => p_entity is nullptr !";
        return;
    }
    // As with folders, an update for an unknown entity serves as its addition.
    if (!_entities.contains(p_entity->getID())) {
        qWarning() << tr("Entity not in cache");
        _createEntityNodes({p_entity}, p_entity->getParentID());
        return;
    }
    _updateEntityNode(p_entity);
}

// Compares the parent recorded at the last placement with the one the entry names now. Entity 12
// recorded under 3 and now naming 5 is moved to folder 5 and recorded as (5, node); with an equal
// parent the row is merely refreshed.
void EntityCatalogModel::_updateEntityNode(QsmClient::EntityEntry* entity)
{
    if (!entity || !_entities.contains(entity->getID())) {
        return;
    }
    const qlonglong id = entity->getID();
    const auto recorded = _entities.value(id);
    EntityItem* node = recorded.second;
    const qlonglong newParentID = entity->getParentID();
    if (newParentID == recorded.first) {
        _itemChanged(node);
        return;
    }
    TreeModelItem* target = newParentID > 0 ? static_cast<TreeModelItem*>(folderByID(newParentID))
                                            : static_cast<TreeModelItem*>(_accountFolder);
    if (!target) {
        // Its folder is not shown: forget the node; it comes back with the folder.
        _entities.remove(id);
        // Detach, then delete: removeItem() needs the node alive to find its row.
        removeItem(node);
        delete node;
        return;
    }
    moveItem(target, node);
    // Without this the next update would compare against the old parent and move the node again.
    _entities.insert(id, qMakePair(newParentID, node));
}

void EntityCatalogModel::_entityRemovedSlot(qlonglong p_entityID)
{
    // An unknown ID yields a default pair, whose pointer is null.
    EntityItem* node = _entities.value(p_entityID).second;
    if (node) {
        removeItem(node);
        delete node;
        _entities.remove(p_entityID);
    }
    // As for folders, sent in either case, because the deletion of a selection continues on it.
    Q_EMIT entityDeleteTerminated();
}

// ---- Focus and synchronisation ----

void EntityCatalogModel::_focusOnFolderSlot(qlonglong p_folderID)
{
    if (FolderItem* node = folderByID(p_folderID)) {
        Q_EMIT focusOnItem(indexFromNode(node, 0));
        return;
    }
    // The folder is not in the tree yet; _createFolderNode() honours the request when it appears.
    _pendingFolderFocus << p_folderID;
}

void EntityCatalogModel::_focusOnEntrySlot(qlonglong p_entryID, qlonglong p_parentID)
{
    EntityItem* node = _entities.value(p_entryID).second;
    // Unlike a folder, an unknown entity is not remembered for later. A parent ID of -1 suppresses
    // the focus.
    if (node && p_parentID != -1) {
        Q_EMIT focusOnItem(indexFromNode(node, 0));
    }
}

void EntityCatalogModel::_folderSyncingStateChangedSlot(qlonglong p_folderID, QsmClient::SynchronizationStatus p_status)
{
    _announceTransaction(folderByID(p_folderID), p_status);
}

void EntityCatalogModel::_entitySyncingStateChangedSlot(qlonglong p_entityID, QsmClient::SynchronizationStatus p_status)
{
    _announceTransaction(_entities.value(p_entityID).second, p_status);
}

void EntityCatalogModel::_announceTransaction(TreeModelItem* node, QsmClient::SynchronizationStatus status)
{
    // Only the start: the delegate sees the end in the item's own state.
    if (status == QsmClient::Syncing && node) {
        // A persistent index follows its row when others are inserted or removed, so the receiver
        // may keep it for as long as the operation runs.
        Q_EMIT beginTransaction(QPersistentModelIndex(indexFromNode(node, 0)));
    }
}

// ---- Editing ----

bool EntityCatalogModel::canUpdateIndex(QModelIndex) const { return true; }

// Edits a duplicate of the entry and hands it to the catalog. True therefore means that the change
// was passed on, not that the tree shows it: the node is refreshed when the catalog reports the
// update. The account folder and invalid indexes are refused.
bool EntityCatalogModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int type = getItemInternalType(index);
    if (type != FolderNode && type != EntityNode) {
        return false;
    }
    if (!canUpdateIndex(index) || !_catalog) {
        return false;
    }
    const qlonglong id = catalogID(index);
    if (type == FolderNode) {
        QsmClient::FolderEntry* folder = _catalog->folderById(id);
        if (!folder) {
            qWarning() << tr("Could not update '%1'. Folder is invalid.").arg(index.data().toString());
            return false;
        }
        auto* copy = qobject_cast<QsmClient::FolderEntry*>(folder->duplicateCatalogItem(this));
        FolderItem edited(copy, nullptr);
        // A temporary node around the copy reuses the column and role handling of the tree nodes,
        // so an edit is interpreted in one place. If it refuses the value, the copy is deleted
        // here, as the catalog never received it.
        if (!edited.setData(index.column(), value, role)) {
            delete copy;
            return false;
        }
        _catalog->updateFolder(copy); // takes the copy
        return true;
    }
    QsmClient::EntityEntry* entry = _catalog->entityEntryById(id);
    if (!entry) {
        qWarning() << tr("Could not update '%1'. Entity is invalid.").arg(index.data().toString());
        return false;
    }
    auto* copy = qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(this));
    EntityItem edited(copy, nullptr);
    if (!edited.setData(index.column(), value, role)) {
        delete copy;
        return false;
    }
    _catalog->updateEntityEntry(copy, 0);
    return true;
}

// ---- Drag and drop ----

QStringList EntityCatalogModel::mimeTypes() const
{
    // canHandleMimeData() tries the formats in this order and takes the first one present.
    return {MimeCategory, MimeEntry, MimeCategorySelection, MimeEntrySelection, MimeMixedSelection};
}

Qt::DropActions EntityCatalogModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

// Writes the records back to back, without a count or header. The order of the fields must match
// decodeRecords().
QByteArray EntityCatalogModel::encodeRecords(const QList<CatalogDragRecord>& records)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (const CatalogDragRecord& record : records) {
        stream << record.itemType << record.sourceID << record.sourceParentID << record.itemInternalID
               << record.canDragToTopology;
    }
    return bytes;
}

// Accepts whole records only: 50 bytes are two records, 60 are refused. An empty payload is valid
// and yields none. The list is appended to, and after a false it may hold a part of the records,
// so the caller must not use it then.
bool EntityCatalogModel::decodeRecords(const QByteArray& bytes, QList<CatalogDragRecord>* records)
{
    if (bytes.size() % RecordSize != 0) {
        return false;
    }
    QDataStream stream(bytes);
    while (!stream.atEnd()) {
        CatalogDragRecord record;
        stream >> record.itemType >> record.sourceID >> record.sourceParentID >> record.itemInternalID
            >> record.canDragToTopology;
        if (stream.status() != QDataStream::Ok) {
            return false;
        }
        *records << record;
    }
    return true;
}

// Packs the dragged rows into one payload and returns it at once; the rights of the entities are
// filled in later by the reply handler at the end. The caller takes over the returned object, as
// usual for Qt models.
QMimeData* EntityCatalogModel::mimeData(const QModelIndexList& indexes) const
{
    auto* mime = new QMimeData;
    // Everything is read now: the indexes may go stale before the rights are answered.
    QList<CatalogDragRecord> records;
    QList<std::shared_ptr<Qsm::EntityEntry>> entries; // per record; null for non-entries
    QString type;
    for (const QModelIndex& index : indexes) {
        // Indexes of another model, such as a proxy, are skipped: their internal pointers mean
        // nothing here.
        if (!index.isValid() || index.model() != this) {
            continue;
        }
        const int kind = getItemInternalType(index);
        if (kind == -1) {
            continue;
        }
        QString ownType;
        std::shared_ptr<Qsm::EntityEntry> entry;
        if (kind == FolderNode) {
            ownType = MimeCategory;
        } else if (kind == EntityNode) {
            ownType = MimeEntry;
            auto* node = dynamic_cast<TreeEntryItem*>(itemFromIndex(index));
            auto* entity = node ? qobject_cast<QsmClient::EntityEntry*>(node->catalogItem()) : nullptr;
            if (entity) {
                entry = entity->entityEntry();
            }
        }
        // The first row sets the format and a row of another kind turns it into the mixed one. Two
        // folders leave MimeCategory, which the count below changes to MimeCategorySelection; a
        // folder and an entity give MimeMixedSelection.
        if (type.isEmpty()) {
            type = ownType;
        } else if (type != ownType) {
            type = MimeMixedSelection;
        }
        CatalogDragRecord record;
        record.itemType = kind;
        record.sourceID = catalogID(index);
        record.sourceParentID = catalogID(parent(index));
        // Lets _nodeOfRecord() recognise the very node at the drop, which the catalog ID alone
        // could not do.
        record.itemInternalID = index.data(TreeModelItem::InternalIdRole).toInt();
        record.canDragToTopology = kind != FolderNode && kind != EntityNode;
        records << record;
        entries << entry;
    }
    if (records.size() >= 2) {
        if (type == MimeCategory) {
            type = MimeCategorySelection;
        } else if (type == MimeEntry) {
            type = MimeEntrySelection;
        } else {
            type = MimeMixedSelection;
        }
    }

    // Nothing dragged: no format at all rather than one without a name.
    if (records.isEmpty()) {
        return mime;
    }
    mime->setData(type, encodeRecords(records));
    // The instantiate right of the entries, asked without a wait: until the master has
    // answered for all, the drag cannot land on a topology; the drag's own loop delivers
    // the answer, which rewrites the payload.
    QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
    // tested[k] is the record that the k-th question is about. With a folder followed by two
    // entities it holds 1 and 2, so the first answer belongs to record 1.
    QList<int> tested;
    for (int i = 0; i < records.size(); ++i) {
        if (records[i].itemType == EntityNode && entries[i]) {
            tests << qMakePair(std::static_pointer_cast<Strovex::ACLTarget>(entries[i]),
                               ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_INSTANTIATE);
            tested << i;
        }
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acl = session ? session->aclManager() : nullptr;
    // Folders alone raise no question about rights.
    if (tests.isEmpty()) {
        return mime;
    }
    // The payload keeps its refusal for topologies, but a move within the catalog still works, as
    // handleMimeData() does not look at that flag.
    if (!acl) {
        qWarning() << "The catalog's entries cannot be dragged: the client is not connected to the master.";
        return mime;
    }
    // The handler keeps its own copies of the records, positions and format, since the locals are
    // gone when the answer arrives. It is mutable because it changes its copy of the records.
    acl->testEachRightAsync(tests, session->user(), mime, [mime, records, tested, type](QList<bool> granted) mutable {
        bool refused = false;
        // Stops at the shorter list, so an entity without an answer keeps its refusal.
        for (int i = 0; i < tested.size() && i < granted.size(); ++i) {
            records[tested[i]].canDragToTopology = granted[i];
            refused = refused || !granted[i];
        }
        if (refused) {
            qWarning() << tr("You do not have the permission to use this entry in a topology");
        }
        // The same format name is used, so this replaces the first payload instead of adding a
        // second one.
        mime->setData(type, encodeRecords(records));
    });
    return mime;
}

// Writes mimeType only when it returns true; otherwise the caller's text is unchanged.
bool EntityCatalogModel::canHandleMimeData(const QMimeData* data, QString& mimeType) const
{
    if (!data) {
        return false;
    }
    for (const QString& type : mimeTypes()) {
        if (data->hasFormat(type)) {
            mimeType = type;
            return true;
        }
    }
    return false;
}

bool EntityCatalogModel::canHandleMimeData(const QMimeData* data) const
{
    QString type;
    return canHandleMimeData(data, type);
}

bool EntityCatalogModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int column,
                                      const QModelIndex& parent)
{
    if (action == Qt::IgnoreAction) {
        return true;
    }
    // The column is -1 for a drop on the item itself and 0 for one in the first column. The row
    // plays no part: a drop chooses a folder, not a position in it. A copy is answered with false.
    if (action == Qt::MoveAction && column <= 0) {
        return handleMimeData(data, parent, PerformMove);
    }
    return false;
}

// Returns the live node that a record names, or null if there is none now or its internal ID
// differs, for instance because the node was recreated during the drag.
TreeModelItem* EntityCatalogModel::_nodeOfRecord(const CatalogDragRecord& record) const
{
    TreeModelItem* node = nullptr;
    if (record.itemType == FolderNode) {
        node = folderByID(record.sourceID);
    } else if (record.itemType == EntityNode) {
        node = _entities.value(record.sourceID).second;
    }
    // Internal IDs are serial numbers of this process: a payload made elsewhere (another
    // client, a foreign X client) does not name this model's nodes.
    return node && node->internalID() == record.itemInternalID ? node : nullptr;
}

// Checks the target and the records before it requests anything, so one bad record refuses the
// whole drop and no half of a selection is moved. With an action other than PerformMove it stops
// after the checks, which makes it a test of whether the drop would be accepted.
bool EntityCatalogModel::handleMimeData(const QMimeData* data, const QModelIndex& target, CatalogMimeDataAction action)
{
    QString type;
    if (!canHandleMimeData(data, type)) {
        return false;
    }
    qlonglong targetID = 0;
    TreeModelItem* targetNode = nullptr;
    switch (getItemInternalType(target)) {
    case AccountFolderNode:
        targetID = 0;
        targetNode = _accountFolder;
        break;
    case FolderNode:
        targetID = catalogID(target);
        if (targetID == -1) {
            return false;
        }
        targetNode = itemFromIndex(target);
        break;
    // An entity, or empty space with its invalid index, is no target.
    default:
        return false;
    }
    QList<CatalogDragRecord> records;
    if (!decodeRecords(data->data(type), &records)) {
        return false;
    }
    QList<qlonglong> folders;
    QHash<qlonglong, qlonglong> entries;
    for (const CatalogDragRecord& record : qAsConst(records)) {
        // Records of other kinds are passed over and do not spoil the drop.
        if (record.itemType != FolderNode && record.itemType != EntityNode) {
            continue;
        }
        TreeModelItem* node = _nodeOfRecord(record);
        if (!node) {
            qWarning() << tr("Dropped data does not come from this catalog: drop refused.");
            return false;
        }
        if (record.itemType == FolderNode) {
            // Folder 4 dropped on its own child 9 would cut both off from the tree. A drop on the
            // folder itself is caught by the same test.
            if (node->isSelfOrAncestorOf(targetNode)) {
                qWarning() << tr("A folder cannot move into itself or one of its sub-folders.");
                return false;
            }
            folders << record.sourceID;
        } else {
            // Keyed by ID, so an entity that appears twice in the payload is moved once.
            entries.insert(record.sourceID, record.sourceParentID);
        }
    }
    if (action != PerformMove) {
        return true;
    }
    for (const qlonglong folderID : qAsConst(folders)) {
        _requestMoveFolder(folderID, targetID);
    }
    if (!entries.isEmpty()) {
        _requestEntityMoveInto(entries, targetID);
    }
    return true;
}

// Only asks the catalog. The node changes place when folderUpdated arrives and _updateFolderNode()
// sees the new parent.
void EntityCatalogModel::_requestMoveFolder(qlonglong folderID, qlonglong newParentID)
{
    if (_catalog) {
        _catalog->moveFolder(folderID, newParentID);
    }
}

void EntityCatalogModel::_requestEntityMoveInto(QHash<qlonglong, qlonglong> entries, qlonglong newParentID)
{
    if (!_catalog) {
        return;
    }
    // 0 is the account folder, which is not listed in _folders and so needs its own test.
    if (newParentID != 0 && !_folders.contains(newParentID)) {
        qWarning() << tr("Destination folder not in cache. Could not move entity.");
        return;
    }
    // Each entity is a request of its own: one that has left the catalog since the drag began is
    // logged and skipped, and the others still move.
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        QsmClient::EntityEntry* entry = _catalog->entityEntryById(it.key());
        if (!entry) {
            qWarning() << tr("Entity not in cache, could not move");
            continue;
        }
        auto* copy = qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(this));
        if (!copy) {
            continue;
        }
        // The model's own node and its recorded parent stay as they are here; _updateEntityNode()
        // compares that record with the new parent when the update comes back.
        copy->entityEntry()->parentID = newParentID;
        _catalog->updateEntityEntry(copy, newParentID);
    }
}

} // namespace Qsv
