#pragma once
// The entity catalog panel: the catalog tree with its tool bar, filter box and context
// menu, and the catalog's actions, enabled from the selection and locked by rights.

#include "corvanelgui/corvanelgui_export.h"

#include <QHash>
#include <QItemSelection>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include <memory>

class QDialog;
class QMenu;
class QMimeData;
class Ui_EntityCatalogWidget;

namespace QsmClient {
class EntityEntry;
class EntityEntryCatalog;
class LockableObjectsRaiiHelper;
class LockableObjectTargetsHandler;
class Session;
} // namespace QsmClient

namespace Qsv {

class CatalogIconsDelegate;
class EntityCatalogModel;
class LinkedClonesFilterProxyModel;
class LockableCallback;
class LockableQAction;
class TreeSortFilterProxyModel;

// What the actions may do with one row.
struct ItemStates
{
    int type = -1;
    bool isSyncing = false;
    bool isLocked = false;
    bool isSaved = false;
    bool isValid = false;
    bool isModel = false;
    quint8 status = 0;
    bool hasLinkedClones = false;
    bool isLinkedClone = false;
};

// Built once by the main window and kept for the process: bound to a session by
// connected() (sessionConnected) and released by beginDisconnect() (sessionDisconnected).
// GUI thread only.
class CORVANELGUI_EXPORT EntityCatalogWidget : public QWidget
{
    Q_OBJECT
public:
    // `model` null: the main window's catalog model.
    explicit EntityCatalogWidget(QWidget* parent = nullptr, EntityCatalogModel* model = nullptr);
    ~EntityCatalogWidget() override;

    static QString title();
    QSize sizeHint() const override { return {260, 300}; }

    QModelIndex selectedItemIndex() const;
    QList<QModelIndex> selectedItemIndexes() const;
    int getItemInternalType(QModelIndex index) const;
    bool canHandleMimeData(const QMimeData* data, QString& mimeType) const;
    bool canHandleMimeData(const QMimeData* data) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Opens the properties dialog of a new folder under `parentIdx` (the root row or a
    // folder); the folder is sent once the user applies.
    void addFolder(QModelIndex parentIdx);
    // Opens the properties dialog of a copy of that folder or entry; the copy is sent on
    // Apply unless the user may not update it.
    void editItem(QModelIndex index);

    // The panel's own actions, for tests.
    LockableQAction* deleteAction() const { return _deleteAction; }
    LockableQAction* renameAction() const { return _renameAction; }
    LockableQAction* cloneAction() const { return _cloneAction; }
    LockableQAction* moveAction() const { return _moveAction; }
    LockableQAction* removeFromCategoryAction() const { return _removeFromCategoryAction; }
    LockableQAction* discardSaveStateAction() const { return _discardSaveStateAction; }
    LockableQAction* setCustomGraphicAction() const { return _setCustomGraphicAction; }
    LockableQAction* rebaseAction() const { return _rebaseAction; }
    LockableQAction* exportAction() const { return _exportAction; }
    LockableQAction* addAction() const { return _addAction; }
    QMenu* contextMenu() const { return _contextMenu; }
    CatalogIconsDelegate* iconsDelegate() const { return _delegate; }
    QsmClient::LockableObjectTargetsHandler* targetsHandler() const { return _targetsHandler; }
    bool updateLocked() const { return _updateLocked; }

Q_SIGNALS:
    void beginTransaction(QPersistentModelIndex index);
    void serverDisconnect();

public Q_SLOTS:
    void catalogLoadedSlot();
    void connected();
    void beginDisconnect();
    void updateTreeViewCell(QPersistentModelIndex index);

private Q_SLOTS:
    void _beginTransactionSlot(QPersistentModelIndex sourceIndex);
    void _focusOnItemSlot(QModelIndex index);
    void _collapsedSlot(QModelIndex index);
    void _expandedSlot(QModelIndex index);
    void _catalogSelectionChanged(QItemSelection selected, QItemSelection deselected);
    void _contextMenuRequested(QPoint pos);
    void _modelDataChangedSlot(QModelIndex topLeft, QModelIndex bottomRight);
    void on_catalogFilterEdit_textChanged(QString currentText);
    void on_action_Add_category_triggered();
    void on_action_Collapse_All_triggered();
    void on_action_Expand_All_triggered();
    void on_action_Properties_triggered();
    void on_action_Show_linked_domains_triggered(bool checked);
    void on_action_Rights_triggered();
    void onActionDeleteTriggered();
    void onActionCloneTriggered();
    void onActionMoveTriggered();
    void onActionRenameTriggered();
    void onActionRemoveFromCategoryTriggered();
    void onActionListTopologiesTriggered();
    void onActionDiscardSaveStateTriggered();
    void onActionSetCustomGraphicTriggered();
    void onActionRebaseTriggered();
    void onActionExportTriggered();
    void _treeDoubleClicked(QModelIndex index);

private:
    QModelIndex _toSource(const QModelIndex& viewIndex) const;
    QModelIndex _fromSource(const QModelIndex& sourceIndex) const;
    void _parseCatalogItem(QModelIndex index, ItemStates* states) const;
    bool _canAddCategory(QModelIndex index, ItemStates* states) const;
    bool _canRead(QModelIndex index, ItemStates* states) const;
    bool _canEdit(QModelIndex index, ItemStates* states) const;
    bool _canDelete(QModelIndex index, ItemStates* states) const;
    bool _canRemoveFromCategory(QModelIndex index, ItemStates* states) const;
    bool _canClone(QModelIndex index, ItemStates* states) const;
    bool _canDiscardSaveState(QModelIndex index, ItemStates* states) const;
    bool _canExport(QModelIndex index, ItemStates* states) const;
    bool _canRebase(QModelIndex index, ItemStates* states) const;
    void _toggleActions();
    void _updateLockTargets();
    QList<QModelIndex> _wholeSelectedRows() const;
    void _expandToDepth1();
    // Selected folders and, per selected entry, the folders it was selected under;
    // returns how many items were collected. Syncing items are left out, locked ones too
    // for a deletion, and root entries unless for a deletion.
    int _parseSelectedItems(QList<qint64>& validFolderIDList, QHash<qint64, QList<qint64>>& validEntityHash,
                            bool forDeletion) const;
    bool _folderHasContent(qint64 folderId) const;
    // Dialogs without a parent here are rejected at disconnection too.
    void _trackDialog(QDialog* dialog);
    QMap<qint64, QsmClient::EntityEntry*> _liveEntries(const QList<qint64>& ids) const;

    Ui_EntityCatalogWidget* _ui;
    QPointer<QsmClient::EntityEntryCatalog> _entityEntryCatalog;
    EntityCatalogModel* _catalogModel = nullptr;
    TreeSortFilterProxyModel* _sortFilterProxy = nullptr;
    LinkedClonesFilterProxyModel* _linkedClonesProxy = nullptr;
    QPointer<QsmClient::Session> _session;
    QMenu* _contextMenu = nullptr;
    LockableQAction* _deleteAction = nullptr;
    LockableQAction* _cloneAction = nullptr;
    LockableQAction* _moveAction = nullptr;
    LockableQAction* _renameAction = nullptr;
    LockableQAction* _removeFromCategoryAction = nullptr;
    LockableQAction* _discardSaveStateAction = nullptr;
    LockableQAction* _setCustomGraphicAction = nullptr;
    LockableQAction* _rebaseAction = nullptr;
    LockableQAction* _exportAction = nullptr;
    LockableQAction* _addAction = nullptr;
    LockableCallback* _updateRightCallback = nullptr;
    std::unique_ptr<QsmClient::LockableObjectsRaiiHelper> _rightsBinding;
    CatalogIconsDelegate* _delegate = nullptr;
    QsmClient::LockableObjectTargetsHandler* _targetsHandler = nullptr;
    QList<QMetaObject::Connection> _catalogConnections;
    QList<QPointer<QDialog>> _openDialogs;
    bool _renameLocked = false;
    bool _updateLocked = false;
    mutable QList<QModelIndex> _selectedRows;
    mutable bool _selectedRowsValid = false;
};

} // namespace Qsv
