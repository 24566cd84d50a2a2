#pragma once
// The tree of the entity catalog (folders and entity entries under one account folder),
// built from the client's entity catalog and kept current from its signals; edits and
// drops become requests to the catalog, whose pushed changes then move the tree.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/entitycatalogmodel/entitycatalogitems.h"
#include "gui/shared/core/treemodel/treemodel.h"

#include "libqsmclient/entry/catalogitem.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QPersistentModelIndex>
#include <QPointer>

class QCompleter;
class QMimeData;

namespace QsmClient {
class EntityEntryCatalog;
class EntityEntry;
class FolderEntry;
} // namespace QsmClient

namespace Qsv {

// One drag record of the catalog's drag formats.
struct CatalogDragRecord
{
    qint32 itemType = 0;
    qint64 sourceID = 0;
    qint64 sourceParentID = 0;
    qint32 itemInternalID = 0;
    bool canDragToTopology = false;
};

// One per process, owned by the main window: bound to the session's catalog with
// initModel after each login, emptied when the session disconnects (before the catalog
// frees its entries). Nodes hold plain pointers to the catalog's items. GUI thread only.
class CORVANELGUI_EXPORT EntityCatalogModel : public TreeModel
{
    Q_OBJECT
public:
    enum CatalogMimeDataAction { PerformMove = 0, CheckOnly = 1 };

    static const QString MimeCategory;
    static const QString MimeEntry;
    static const QString MimeCategorySelection;
    static const QString MimeEntrySelection;
    static const QString MimeMixedSelection;

    explicit EntityCatalogModel(QObject* parent = nullptr);
    ~EntityCatalogModel() override;

    // Builds the tree over `catalog` and follows it. Null, or the catalog already bound,
    // changes nothing.
    void initModel(QsmClient::EntityEntryCatalog* catalog);
    // Empties the tree and forgets the catalog, so the next initModel always rebuilds.
    void resetModel();
    QsmClient::EntityEntryCatalog* catalog() const;

    QCompleter* completer() const { return _completer; }
    FolderItem* folderByID(qlonglong folderID) const;
    // Node kind of `index` (CatalogNodeType), -1 for an invalid index.
    int getItemInternalType(QModelIndex index) const;

    bool canUpdateIndex(QModelIndex index) const;
    // Checks the edit on a copy of the entry and sends the copy to the master; the tree
    // changes when the master's update comes back.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QStringList mimeTypes() const override;
    // Tests the instantiation right of each dragged entry (a remote call per entry that
    // waits while events other than user input run).
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    bool canHandleMimeData(const QMimeData* data, QString& mimeType) const;
    bool canHandleMimeData(const QMimeData* data) const;
    // Checks and decodes a catalog payload dropped on `target` and, with PerformMove,
    // requests the folder moves then the entry moves. Records must name nodes of this
    // model (a payload from another process is refused), and no folder may go under
    // itself or its own subtree.
    bool handleMimeData(const QMimeData* data, const QModelIndex& target, CatalogMimeDataAction action);

    static QByteArray encodeRecords(const QList<CatalogDragRecord>& records);
    // False when the bytes are no whole number of records.
    static bool decodeRecords(const QByteArray& bytes, QList<CatalogDragRecord>* records);

Q_SIGNALS:
    void catalogLoaded();
    void focusOnItem(QModelIndex index);
    void beginTransaction(QPersistentModelIndex index);
    void entityDeleteTerminated();
    void folderDeleteTerminated();

private Q_SLOTS:
    void _folderAddedSlot(QsmClient::FolderEntry* p_folder);
    void _folderUpdatedSlot(QsmClient::FolderEntry* p_folder);
    void _folderRemovedSlot(qlonglong p_folderID);
    void _entityAddedSlot(QsmClient::EntityEntry* p_entity);
    void _entityUpdatedSlot(QsmClient::EntityEntry* p_entity);
    void _entityRemovedSlot(qlonglong p_entityID);
    void _focusOnFolderSlot(qlonglong p_folderID);
    void _focusOnEntrySlot(qlonglong p_entryID, qlonglong p_parentID);
    void _folderSyncingStateChangedSlot(qlonglong p_folderID, QsmClient::SynchronizationStatus p_status);
    void _entitySyncingStateChangedSlot(qlonglong p_entityID, QsmClient::SynchronizationStatus p_status);

private:
    void _populateCatalog();
    void _resetModel();
    void _createFolderNode(QsmClient::FolderEntry* folder, bool withEntities);
    void _createEntityNodes(QList<QsmClient::EntityEntry*> entities, qlonglong parentID);
    void _attachItemsToParent(QList<TreeModelItem*> items, qlonglong parentID);
    void _updateFolderNode(QsmClient::FolderEntry* folder);
    void _updateEntityNode(QsmClient::EntityEntry* entity);
    void _removeFolderNode(qlonglong folderID);
    // Detaches `node` and forgets it with its subtree; the items return with their parent.
    void _dropFolderSubtree(FolderItem* node);
    int _enumerateChildrenItems(TreeModelItem* item, QList<qlonglong>& folderIDs,
                                QHash<qlonglong, QList<qlonglong>>& entityIDs);
    void _itemChanged(TreeEntryItem* item);
    void _announceTransaction(TreeModelItem* node, QsmClient::SynchronizationStatus status);
    void _requestMoveFolder(qlonglong folderID, qlonglong newParentID);
    void _requestEntityMoveInto(QHash<qlonglong, qlonglong> entries, qlonglong newParentID);
    // The node a drag record names, when its internal ID matches.
    TreeModelItem* _nodeOfRecord(const CatalogDragRecord& record) const;

    QPointer<QsmClient::EntityEntryCatalog> _catalog;
    VirtualFolderItem* _accountFolder = nullptr;
    QHash<qlonglong, FolderItem*> _folders;
    QHash<qlonglong, QPair<qlonglong, EntityItem*>> _entities;
    QList<qlonglong> _pendingFolderFocus;
    QList<QMetaObject::Connection> _connections;
    QCompleter* _completer = nullptr;
};

} // namespace Qsv
