#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"

#include "ui_entitycatalogwidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/core/entitycatalogmodel/linkedclonesfilterproxymodel.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/entitycatalogwidget/catalogiconsdelegate.h"
#include "gui/shared/widgets/lockable/lockable.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/catalogitem.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/session.h"

#include <algorithm>
#include <QCompleter>
#include <QDialog>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QUuid>

namespace Qsv {

EntityCatalogWidget::EntityCatalogWidget(QWidget* parent, EntityCatalogModel* model)
    : QWidget(parent)
    , _ui(new Ui_EntityCatalogWidget)
{
    _contextMenu = new QMenu(this);
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("EntityCatalogWidget"));
    }
    _ui->setupUi(this);
    _ui->toolBar->setCloseable(false);
    _ui->toolBar->setBorders(ToolBar::NoBorders);

    QsvMainWindow* window = QsvMainWindow::instance();
    _catalogModel = model ? model : (window ? window->entityCatalogModel() : nullptr);
    if (!_catalogModel) {
        _catalogModel = new EntityCatalogModel(this);
    }

    _sortFilterProxy = new TreeSortFilterProxyModel(this);
    _sortFilterProxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    _sortFilterProxy->setSortRole(TreeModelItem::InternalSortValueRole);
    _sortFilterProxy->sort(0, Qt::AscendingOrder);
    _sortFilterProxy->setDynamicSortFilter(true);
    _sortFilterProxy->setFilterKeyColumn(0);
    _sortFilterProxy->addFilterColumn(0, TreeSortFilterProxyModel::Contains);
    _sortFilterProxy->addFilterColumn(3, TreeSortFilterProxyModel::Contains);
    _sortFilterProxy->addFilterColumn(4, TreeSortFilterProxyModel::StartsWith);
    _sortFilterProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    _sortFilterProxy->setSourceModel(_catalogModel);

    _linkedClonesProxy = new LinkedClonesFilterProxyModel(this);
    _linkedClonesProxy->setSourceModel(_sortFilterProxy);
    _linkedClonesProxy->setDynamicSortFilter(true);

    _delegate = new CatalogIconsDelegate(this);

    connect(_catalogModel, &EntityCatalogModel::beginTransaction, this, &EntityCatalogWidget::_beginTransactionSlot);
    connect(_catalogModel, &EntityCatalogModel::catalogLoaded, this, &EntityCatalogWidget::catalogLoadedSlot);
    connect(this, &EntityCatalogWidget::beginTransaction, _delegate, &CatalogIconsDelegate::transactionStarted);
    connect(_delegate, &CatalogIconsDelegate::requestUpdate, this, &EntityCatalogWidget::updateTreeViewCell);
    connect(this, &EntityCatalogWidget::serverDisconnect, _delegate, &CatalogIconsDelegate::stopTimer);

    QTreeView* tree = _ui->catalogTreeView;
    tree->installEventFilter(this);
    // Drag events go to the viewport: that is where foreign drops are refused.
    tree->viewport()->installEventFilter(this);
    tree->setModel(_linkedClonesProxy);
    tree->setIndentation(8);
    tree->header()->setProperty("class", "tree-header");
    for (int column = 1; column < _catalogModel->columnCount(); ++column) {
        tree->hideColumn(column);
    }
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    connect(tree, &QTreeView::collapsed, this, &EntityCatalogWidget::_collapsedSlot);
    connect(tree, &QTreeView::expanded, this, &EntityCatalogWidget::_expandedSlot);
    tree->setItemDelegate(_delegate);

    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EntityCatalogWidget::_catalogSelectionChanged);
    connect(_catalogModel, &EntityCatalogModel::focusOnItem, this, &EntityCatalogWidget::_focusOnItemSlot);
    connect(tree, &QWidget::customContextMenuRequested, this, &EntityCatalogWidget::_contextMenuRequested,
            Qt::QueuedConnection);
    connect(_linkedClonesProxy, &QAbstractItemModel::dataChanged, this, &EntityCatalogWidget::_modelDataChangedSlot);

    _ui->catalogFilterEdit->setCompleter(_catalogModel->completer());

    _targetsHandler = new QsmClient::LockableObjectTargetsHandler(this);
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { _updateLockTargets(); });

    auto make = [this](const QString& text, const QString& toolTip, const QString& icon,
                       void (EntityCatalogWidget::*slot)(), const QString& shortcut, bool withTargets) {
        auto* action = new LockableQAction(this);
        action->init(this, text, toolTip, icon, slot, shortcut, Qt::WidgetWithChildrenShortcut);
        if (withTargets) {
            action->setTargetsHandler(_targetsHandler);
        }
        return action;
    };
    _deleteAction = make(tr("Delete"), tr("Delete selected item"), ICON_TRASH,
                         &EntityCatalogWidget::onActionDeleteTriggered, QStringLiteral("Del"), true);
    _renameAction = make(tr("Rename"), tr("Rename selected item"), QString(),
                         &EntityCatalogWidget::onActionRenameTriggered, QStringLiteral("F2"), true);
    _cloneAction = make(tr("Clone"), tr("Clone"), ICON_DUPLICATE, &EntityCatalogWidget::onActionCloneTriggered,
                        QString(), true);
    _moveAction = make(tr("Move"), tr("Move"), QString(), &EntityCatalogWidget::onActionMoveTriggered, QString(), true);

    connect(_moveAction->getLockState(), &QsmClient::LockableObjectState::lockStateChanged, this,
            [this](bool locked) { _ui->catalogTreeView->setAcceptDrops(!locked && _moveAction->isEnabled()); });
    connect(_renameAction->getLockState(), &QsmClient::LockableObjectState::lockStateChanged, this,
            [this](bool locked) { _renameLocked = locked; });

    _updateRightCallback = new LockableCallback(this, [this](bool locked) { _updateLocked = locked; });
    _updateRightCallback->setTargetsHandler(_targetsHandler);

    _removeFromCategoryAction = make(tr("Remove from category"), tr("Remove entity from parent category"), QString(),
                                     &EntityCatalogWidget::onActionRemoveFromCategoryTriggered, QString(), true);
    _discardSaveStateAction = make(tr("Discard save state"), tr("Discard save state"), QString(),
                                   &EntityCatalogWidget::onActionDiscardSaveStateTriggered, QString(), true);
    connect(_ui->listTopologiesAction, &QAction::triggered, this, &EntityCatalogWidget::onActionListTopologiesTriggered);
    _setCustomGraphicAction = make(tr("Set custom graphic"), tr("Set custom graphic"), QString(),
                                   &EntityCatalogWidget::onActionSetCustomGraphicTriggered, QString(), true);
    _rebaseAction = make(tr("Rebase"), tr("Rebase"), QString(), &EntityCatalogWidget::onActionRebaseTriggered,
                         QString(), true);
    _exportAction = make(tr("Export"), tr("Export"), ICON_EXPORT, &EntityCatalogWidget::onActionExportTriggered,
                         QString(), false);
    _addAction = make(tr("Add"), tr("Add folder"), ICON_ADD_FOLDER,
                      &EntityCatalogWidget::on_action_Add_category_triggered, QStringLiteral("Ctrl+N+F"), true);

    ToolBar* bar = _ui->toolBar;
    bar->addAction(_addAction);
    bar->addAction(_exportAction);
    bar->addAction(_deleteAction);
    bar->addAction(_cloneAction);
    bar->addSeparator();
    bar->addAction(_ui->action_Properties);
    auto* spacer = new QSplitter;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    bar->addAction(_ui->action_Show_linked_domains);
    bar->addSeparator();
    bar->addAction(_ui->action_Expand_All);
    bar->addAction(_ui->action_Collapse_All);
    _ui->action_Show_linked_domains->setIcon(Resources::getIcon(ICON_LINKED));
    _ui->action_Collapse_All->setIcon(Resources::getIcon(ICON_COLLAPSE));
    _ui->action_Expand_All->setIcon(Resources::getIcon(ICON_EXPAND));
    _ui->action_Properties->setIcon(Resources::getIcon(ICON_COGS));

    for (QAction* action :
         {static_cast<QAction*>(_addAction), static_cast<QAction*>(_renameAction),
          static_cast<QAction*>(_removeFromCategoryAction), static_cast<QAction*>(_deleteAction),
          _ui->action_Properties, static_cast<QAction*>(_cloneAction), static_cast<QAction*>(_moveAction),
          _ui->action_Show_linked_domains, static_cast<QAction*>(_exportAction),
          static_cast<QAction*>(_discardSaveStateAction), static_cast<QAction*>(_setCustomGraphicAction),
          static_cast<QAction*>(_rebaseAction), _ui->listTopologiesAction}) {
        action->setEnabled(false);
    }

    if (window) {
        connect(window, &QsvMainWindow::sessionConnected, this, &EntityCatalogWidget::connected);
        connect(window, &QsvMainWindow::sessionDisconnected, this, &EntityCatalogWidget::beginDisconnect);
    }

    _toggleActions();
    // Shortcuts then act wherever the focus is in the panel.
    QWidget::addActions(bar->actions());
    _expandToDepth1();
}

EntityCatalogWidget::~EntityCatalogWidget()
{
    delete _ui;
    _rightsBinding.reset();
}

QString EntityCatalogWidget::title() { return tr("Entity Catalog"); }

// ---- Session lifecycle ----

void EntityCatalogWidget::connected()
{
    if (_session) {
        beginDisconnect();
    }
    _session = QsmClient::Session::instance();
    _entityEntryCatalog = _session ? _session->entityEntryCatalog() : nullptr;
    QsmClient::LockableObjectManager* manager = _session ? _session->lockableObjectManager() : nullptr;
    _rightsBinding.reset(new QsmClient::LockableObjectsRaiiHelper(manager));
    _rightsBinding->setLockOnRightList({
        {_updateRightCallback, ENTRY_SUFFIX_UPDATE_ENTRY},
        {_renameAction, ENTRY_SUFFIX_UPDATE_ENTRY},
        {_setCustomGraphicAction, ENTRY_SUFFIX_UPDATE_ENTRY},
        {_removeFromCategoryAction, ENTRY_SUFFIX_UPDATE_ENTRY},
        {_deleteAction, ENTRY_SUFFIX_DELETE},
        {_moveAction, ENTRY_SUFFIX_USE_CLONE},
        {_cloneAction, ENTRY_SUFFIX_USE_CLONE},
        {_rebaseAction, ENTRY_SUFFIX_USE_CLONE},
        {_discardSaveStateAction, ENTRY_SUFFIX_USE_DISCARD_SAVE_STATE},
        {_exportAction, RIGHT_ENTITY_TRANSFER},
        {_addAction, ENTRY_SUFFIX_UPDATE_ENTRY},
    });
    _toggleActions();
    _linkedClonesProxy->setUuid(QUuid());
    _expandToDepth1();
    for (const QMetaObject::Connection& connection : qAsConst(_catalogConnections)) {
        disconnect(connection);
    }
    _catalogConnections.clear();
    if (_entityEntryCatalog) {
        _catalogConnections << connect(_entityEntryCatalog, &QsmClient::EntityEntryCatalog::entityDeletionFailed, this,
                                       [this](const QString& reason) {
                                           QMessageBox box(QMessageBox::Critical, tr("Entity deletion failed"), reason,
                                                           QMessageBox::Ok, this);
                                           box.setTextFormat(Qt::PlainText);
                                           box.setDefaultButton(QMessageBox::Ok);
                                           box.exec();
                                       });
    }
}

void EntityCatalogWidget::beginDisconnect()
{
    for (QObject* child : children()) {
        if (auto* dialog = qobject_cast<QDialog*>(child)) {
            dialog->reject();
        }
    }
    _entityEntryCatalog = nullptr;
    _session = nullptr;
    _toggleActions();
    _rightsBinding.reset();
    _targetsHandler->clearTargetList();
    Q_EMIT serverDisconnect();
}

void EntityCatalogWidget::catalogLoadedSlot() { _expandToDepth1(); }

void EntityCatalogWidget::_expandToDepth1() { _ui->catalogTreeView->expandToDepth(1); }

bool EntityCatalogWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _ui->catalogTreeView && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2 && _renameLocked) {
        return true;
    }
    if (watched == _ui->catalogTreeView->viewport()
        && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)) {
        // A drag started by another process has no source here: its payload could name
        // our items and move them in the user's name.
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->source()) {
            drop->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Index spaces ----

QModelIndex EntityCatalogWidget::_toSource(const QModelIndex& viewIndex) const
{
    return _sortFilterProxy->mapToSource(_linkedClonesProxy->mapToSource(viewIndex));
}

QModelIndex EntityCatalogWidget::_fromSource(const QModelIndex& sourceIndex) const
{
    return _linkedClonesProxy->mapFromSource(_sortFilterProxy->mapFromSource(sourceIndex));
}

QModelIndex EntityCatalogWidget::selectedItemIndex() const
{
    const QModelIndex current = _ui->catalogTreeView->selectionModel()->currentIndex();
    return current.isValid() ? current : QModelIndex();
}

QList<QModelIndex> EntityCatalogWidget::selectedItemIndexes() const
{
    return _ui->catalogTreeView->selectionModel()->selectedRows(0);
}

int EntityCatalogWidget::getItemInternalType(QModelIndex index) const
{
    return _catalogModel->getItemInternalType(_toSource(index));
}

bool EntityCatalogWidget::canHandleMimeData(const QMimeData* data, QString& mimeType) const
{
    return _catalogModel->canHandleMimeData(data, mimeType);
}

bool EntityCatalogWidget::canHandleMimeData(const QMimeData* data) const
{
    return _catalogModel->canHandleMimeData(data);
}

// ---- Selection states ----

void EntityCatalogWidget::_parseCatalogItem(QModelIndex index, ItemStates* states) const
{
    states->type = getItemInternalType(index);
    states->isSyncing = index.data(EntryItem::SyncingRole).toBool();
    states->isLocked = index.data(EntryItem::LockedRole).toBool();
    states->isSaved = index.data(EntryItem::SavedRole).toBool();
    states->isValid = index.data(EntryItem::ValidRole).toBool();
    states->isModel = index.data(EntryItem::ModelRole).toBool();
    states->status = quint8(index.data(EntityItem::EntryStatusRole).toInt());
    states->hasLinkedClones = index.data(EntryItem::HasLinkedClonesRole).toInt() != 0;
    states->isLinkedClone = index.data(EntryItem::LinkedCloneRole).toInt() != 0;
}

bool EntityCatalogWidget::_canAddCategory(QModelIndex index, ItemStates* s) const
{
    if (!index.isValid()) {
        return true;
    }
    return s->type == AccountFolderNode || (s->type == FolderNode && !s->isSyncing);
}

bool EntityCatalogWidget::_canRead(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type != AccountFolderNode && !s->isSyncing && s->status == 0;
}

bool EntityCatalogWidget::_canEdit(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type != AccountFolderNode && !s->isSyncing && !s->isLocked;
}

bool EntityCatalogWidget::_canDelete(QModelIndex index, ItemStates* s) const { return _canEdit(index, s); }

bool EntityCatalogWidget::_canRemoveFromCategory(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type != AccountFolderNode && !s->isSyncing && s->status == 0 && s->type == EntityNode
        && getItemInternalType(index.model()->parent(index)) != AccountFolderNode;
}

bool EntityCatalogWidget::_canClone(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type == EntityNode && !s->isModel && !s->isSaved && s->isValid && !s->isLocked
        && !s->isSyncing && s->status == 0;
}

bool EntityCatalogWidget::_canDiscardSaveState(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type == EntityNode && s->isSaved && s->isValid && !s->isLocked && !s->isSyncing;
}

bool EntityCatalogWidget::_canExport(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type == EntityNode && !s->isModel && s->isValid && !s->isLocked && !s->isSyncing
        && s->status == 0;
}

bool EntityCatalogWidget::_canRebase(QModelIndex index, ItemStates* s) const
{
    return _canClone(index, s) && s->isLinkedClone;
}

void EntityCatalogWidget::_toggleActions()
{
    enum { AddCategory, Read, RemoveFromCategory, Edit, Delete, Clone, DiscardSaveState, Export, Rebase, Count };
    bool can[Count] = {};
    bool nonEntitySeen = false;
    bool someHasLinkedClones = false;
    bool someIsLinkedClone = false;
    bool single = true;
    QStringList parentList;
    QList<QUuid> childrenList;

    if (!_session) {
        _ui->action_Show_linked_domains->setChecked(false);
    } else {
        const QList<QModelIndex> rows = selectedItemIndexes();
        single = rows.size() == 1;
        for (const QModelIndex& row : rows) {
            if (!row.model() || !(row.flags() & Qt::ItemIsEnabled)) {
                continue;
            }
            ItemStates s;
            _parseCatalogItem(row, &s);
            can[AddCategory] |= _canAddCategory(row, &s);
            can[Read] |= _canRead(row, &s);
            can[RemoveFromCategory] |= _canRemoveFromCategory(row, &s);
            can[Edit] |= _canEdit(row, &s);
            can[Delete] |= _canDelete(row, &s);
            can[Clone] |= _canClone(row, &s);
            can[DiscardSaveState] |= _canDiscardSaveState(row, &s);
            can[Export] |= _canExport(row, &s);
            can[Rebase] |= _canRebase(row, &s);
            if (s.hasLinkedClones) {
                parentList << row.data(EntityItem::UuidRole).toUuid().toString();
                someHasLinkedClones = true;
            }
            if (s.isLinkedClone) {
                childrenList << row.data(EntityItem::UuidRole).toUuid();
                someIsLinkedClone = true;
            }
            nonEntitySeen |= s.type != EntityNode;
            if (nonEntitySeen && std::all_of(std::begin(can), std::end(can), [](bool b) { return b; })) {
                break;
            }
        }
        // Deleting a base without all of its linked clones would orphan them.
        for (const QString& parent : qAsConst(parentList)) {
            if (!can[Delete]) {
                break;
            }
            auto* domain = _entityEntryCatalog
                ? qobject_cast<QsmClient::DomainEntry*>(_entityEntryCatalog->entityEntryByUUID(QUuid(parent)))
                : nullptr;
            if (!domain) {
                continue;
            }
            for (const QUuid& diff : domain->getDiffUuids()) {
                if (!childrenList.contains(diff)) {
                    can[Delete] = false;
                    break;
                }
            }
        }
    }

    const bool connectedNow = !_session.isNull();
    _ui->action_Collapse_All->setEnabled(connectedNow);
    _ui->action_Expand_All->setEnabled(connectedNow);
    _addAction->setRequestedEnabled(connectedNow && single && can[AddCategory]);
    _renameAction->setRequestedEnabled(connectedNow && single && can[Edit]);
    _removeFromCategoryAction->setRequestedEnabled(connectedNow && can[RemoveFromCategory]);
    _deleteAction->setRequestedEnabled(connectedNow && can[Delete]);
    _ui->action_Properties->setEnabled(connectedNow && single && can[Read]);
    _cloneAction->setRequestedEnabled(connectedNow && can[Read] && can[Clone]);
    _moveAction->setRequestedEnabled(connectedNow && !nonEntitySeen && can[Read] && can[Clone] && !someHasLinkedClones);
    _ui->catalogTreeView->setAcceptDrops(_moveAction->isEnabled());
    _ui->action_Show_linked_domains->setEnabled((connectedNow && single && (someHasLinkedClones || someIsLinkedClone))
                                                || _ui->action_Show_linked_domains->isChecked());
    _exportAction->setRequestedEnabled(connectedNow && single && can[Export] && can[Read]);
    _discardSaveStateAction->setRequestedEnabled(connectedNow && can[DiscardSaveState]);
    _setCustomGraphicAction->setRequestedEnabled(connectedNow && single && can[Edit]);
    _rebaseAction->setRequestedEnabled(connectedNow && single && can[Read] && can[Rebase]);
    _ui->listTopologiesAction->setEnabled(connectedNow && single && can[Read]);
}

void EntityCatalogWidget::_updateLockTargets()
{
    QsmClient::LockableObjectTargetsHandler::TargetList targets;
    if (_entityEntryCatalog) {
        for (const QModelIndex& row : selectedItemIndexes()) {
            const qlonglong id = row.data(EntryItem::IdRole).toLongLong();
            const int type = getItemInternalType(row);
            if (type == FolderNode) {
                if (QsmClient::FolderEntry* folder = _entityEntryCatalog->folderById(id)) {
                    targets.insert({folder->catalogItem(), FOLDER_PREFIX});
                }
            } else if (type == EntityNode) {
                if (QsmClient::EntityEntry* entry = _entityEntryCatalog->entityEntryById(id)) {
                    targets.insert({entry->catalogItem(), ENTITY_ENTRY_PREFIX});
                }
            }
        }
    }
    _targetsHandler->setTargetsList(std::move(targets));
}

void EntityCatalogWidget::_catalogSelectionChanged(QItemSelection, QItemSelection) { _toggleActions(); }

void EntityCatalogWidget::_modelDataChangedSlot(QModelIndex, QModelIndex) { _toggleActions(); }

void EntityCatalogWidget::_contextMenuRequested(QPoint pos)
{
    _contextMenu->clear();
    QTreeView* tree = _ui->catalogTreeView;
    const QModelIndex under = tree->indexAt(pos);
    if (!under.isValid()) {
        return;
    }
    const QList<QModelIndex> rows = selectedItemIndexes();
    if (rows.size() > 1) {
        for (const QModelIndex& row : rows) {
            if (getItemInternalType(row) == EntityNode) {
                _contextMenu->addActions(
                    {_cloneAction, _moveAction, _discardSaveStateAction, _removeFromCategoryAction});
                break;
            }
        }
        _contextMenu->addAction(_ui->action_Rights);
        _contextMenu->addAction(_deleteAction);
    } else {
        switch (getItemInternalType(under)) {
        case AccountFolderNode:
            _contextMenu->addAction(_addAction);
            break;
        case FolderNode:
            _contextMenu->addActions({_addAction, _renameAction});
            _contextMenu->addSeparator();
            _contextMenu->addAction(_deleteAction);
            _contextMenu->addSeparator();
            _contextMenu->addActions({_ui->action_Rights, _ui->action_Properties});
            break;
        case EntityNode:
            _contextMenu->addActions(
                {_cloneAction, _moveAction, _exportAction, _rebaseAction, _discardSaveStateAction, _renameAction});
            _contextMenu->addSeparator();
            _contextMenu->addActions(
                {_setCustomGraphicAction, _removeFromCategoryAction, _ui->listTopologiesAction, _deleteAction});
            _contextMenu->addSeparator();
            _contextMenu->addActions({_ui->action_Rights, _ui->action_Properties});
            break;
        default:
            _contextMenu->addAction(_renameAction);
            _contextMenu->addSeparator();
            _contextMenu->addAction(_deleteAction);
            _contextMenu->addSeparator();
            _contextMenu->addActions({_ui->action_Rights, _ui->action_Properties});
            break;
        }
    }
    if (!_contextMenu->actions().isEmpty()) {
        _contextMenu->popup(tree->viewport()->mapToGlobal(pos));
    }
}

// ---- Navigation, filter, focus and transactions ----

void EntityCatalogWidget::on_catalogFilterEdit_textChanged(QString currentText)
{
    _sortFilterProxy->setFilterFixedString(currentText);
    if (!currentText.isEmpty()) {
        _ui->catalogTreeView->expandAll();
    } else {
        _ui->catalogTreeView->expand(_linkedClonesProxy->index(0, 0));
    }
}

void EntityCatalogWidget::on_action_Collapse_All_triggered()
{
    _ui->catalogTreeView->collapseAll();
    _ui->catalogTreeView->expand(_linkedClonesProxy->index(0, 0));
}

void EntityCatalogWidget::on_action_Expand_All_triggered() { _ui->catalogTreeView->expandAll(); }

void EntityCatalogWidget::_expandedSlot(QModelIndex)
{
    _ui->catalogTreeView->setColumnWidth(0, _ui->catalogTreeView->viewport()->width());
}

void EntityCatalogWidget::_collapsedSlot(QModelIndex index)
{
    if (!index.parent().isValid()) {
        _ui->catalogTreeView->expand(index);
    }
    _ui->catalogTreeView->setColumnWidth(0, _ui->catalogTreeView->viewport()->width());
}

void EntityCatalogWidget::_focusOnItemSlot(QModelIndex index)
{
    const QModelIndex view = _fromSource(index);
    if (!view.isValid()) {
        return;
    }
    const QModelIndex parent = view.model()->parent(view);
    if (parent.isValid()) {
        _ui->catalogTreeView->expand(parent);
    }
    _ui->catalogTreeView->selectionModel()->setCurrentIndex(
        view, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void EntityCatalogWidget::_beginTransactionSlot(QPersistentModelIndex sourceIndex)
{
    Q_EMIT beginTransaction(QPersistentModelIndex(_fromSource(sourceIndex)));
}

void EntityCatalogWidget::updateTreeViewCell(QPersistentModelIndex index) { _ui->catalogTreeView->update(index); }

// ---- Action slots ----

void EntityCatalogWidget::onActionRenameTriggered()
{
    const QModelIndex index = selectedItemIndex();
    if (index.isValid() && !_renameLocked) {
        _ui->catalogTreeView->edit(index.sibling(index.row(), 0));
    }
}

void EntityCatalogWidget::onActionDeleteTriggered()
{
    if (!_entityEntryCatalog) {
        return;
    }
    QList<QPair<int, QPair<qlonglong, qlonglong>>> doomed; // kind, (id, parent id)
    QStringList names;
    for (const QModelIndex& row : selectedItemIndexes()) {
        const int type = getItemInternalType(row);
        if (type != FolderNode && type != EntityNode) {
            continue;
        }
        doomed << qMakePair(
            type,
            qMakePair(row.data(EntryItem::IdRole).toLongLong(), row.parent().data(EntryItem::IdRole).toLongLong()));
        names << row.data(Qt::EditRole).toString();
    }
    if (doomed.isEmpty()) {
        return;
    }
    QMessageBox box(QMessageBox::Question, tr("Confirmation required"),
                    tr("Delete %n item(s)?\n%1", nullptr, doomed.size()).arg(names.join(QStringLiteral(", "))),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    QPointer<EntityCatalogWidget> self(this);
    if (box.exec() != QMessageBox::Yes || !self || !_entityEntryCatalog) {
        return;
    }
    for (const auto& item : qAsConst(doomed)) {
        if (item.first == FolderNode) {
            _entityEntryCatalog->deleteFolder(item.second.first);
        } else {
            _entityEntryCatalog->deleteEntity(item.second.first, item.second.second);
        }
    }
}

void EntityCatalogWidget::on_action_Show_linked_domains_triggered(bool checked)
{
    QUuid uuid;
    if (checked) {
        const QModelIndex index = selectedItemIndex();
        const QUuid base = index.data(EntityItem::BaseUuidRole).toUuid();
        uuid = base.isNull() ? index.data(EntityItem::UuidRole).toUuid() : base;
    }
    _linkedClonesProxy->setUuid(uuid);
    _expandToDepth1();
    if (checked) {
        _ui->catalogTreeView->expandAll();
    }
    _toggleActions();
}

// These open dialogs of their own, which this panel does not hold yet.
void EntityCatalogWidget::on_action_Add_category_triggered() {}
void EntityCatalogWidget::on_action_Properties_triggered() {}
void EntityCatalogWidget::on_action_Rights_triggered() {}
void EntityCatalogWidget::onActionCloneTriggered() {}
void EntityCatalogWidget::onActionMoveTriggered() {}
void EntityCatalogWidget::onActionRemoveFromCategoryTriggered() {}
void EntityCatalogWidget::onActionListTopologiesTriggered() {}
void EntityCatalogWidget::onActionDiscardSaveStateTriggered() {}
void EntityCatalogWidget::onActionSetCustomGraphicTriggered() {}
void EntityCatalogWidget::onActionRebaseTriggered() {}
void EntityCatalogWidget::onActionExportTriggered() {}

} // namespace Qsv
