/*
 * Runs the entity catalog panel: a tree over the catalog model, its filter box, tool bar, context
 * menu and the commands on selected items. Indexes pass from the model through a sort and text
 * filter proxy, then a linked-clones proxy, to the view. Each selection or data change drops the
 * cached rows and makes _toggleActions() work out anew which commands are on and why not.
 * connected() and beginDisconnect() set and clear the session pointers. Commands that open a
 * dialog run a nested event loop, so they check the widget and the catalog again afterwards.
 */
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/namedquestion.h"

#include "ui_entitycatalogwidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/core/entitycatalogmodel/linkedclonesfilterproxymodel.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/entitycatalogwidget/catalogiconsdelegate.h"
#include "gui/shared/widgets/entitycatalogwidget/entityclonedialog.h"
#include "gui/shared/widgets/entitycatalogwidget/entitymovedialog.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicselectordialog.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include "common/helpers/rightslist.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/catalogitem.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "libqsmclient/catalog/catalogimporter.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/session.h"

#include <algorithm>
#include <vector>
#include <QCompleter>
#include <QDebug>
#include <QDialog>
#include <QDropEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QUuid>

namespace Qsv {

// The order of the steps matters: proxies before the view, the view's model before its selection
// model is used, and the cache-dropping connections before the handlers that read the selection.
// Actions must exist before _toggleActions() runs at the end.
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
    // A model passed in wins, then the main window's shared one. Only when neither exists does the
    // widget create its own, as its child.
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
    // Columns 3 and 4 take part in the text filter although the tree hides every column except 0.
    // Column 4 is registered to match from the start of its text, the other two anywhere in it.
    _sortFilterProxy->addFilterColumn(0, TreeSortFilterProxyModel::Contains);
    _sortFilterProxy->addFilterColumn(3, TreeSortFilterProxyModel::Contains);
    _sortFilterProxy->addFilterColumn(4, TreeSortFilterProxyModel::StartsWith);
    _sortFilterProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    _sortFilterProxy->setSourceModel(_catalogModel);
    // A catalog filled under a filter would keep the folders it hid before their entries
    // came (Qt's proxy decides a row once): it fills unfiltered, and the kept search text
    // applies once it is whole.
    connect(_catalogModel, &QAbstractItemModel::modelReset, this,
            [this] { _sortFilterProxy->setFilterFixedString(QString()); });
    connect(_catalogModel, &EntityCatalogModel::catalogLoaded, this,
            [this] { _sortFilterProxy->setFilterFixedString(_ui->catalogFilterEdit->text()); });

    // Stacked on top of the text filter, so the view's indexes belong to this proxy. Anything that
    // comes from the catalog model must go through _fromSource() before the view can use it, and
    // through _toSource() on the way back.
    _linkedClonesProxy = new LinkedClonesFilterProxyModel(this);
    _linkedClonesProxy->setSourceModel(_sortFilterProxy);
    _linkedClonesProxy->setDynamicSortFilter(true);

    _delegate = new CatalogIconsDelegate(this);

    connect(_catalogModel, &EntityCatalogModel::beginTransaction, this, &EntityCatalogWidget::_beginTransactionSlot);
    // Qt calls slots in the order they were connected. This one comes after the lambda that puts
    // the search text back, so the tree is expanded with the filter already applied.
    connect(_catalogModel, &EntityCatalogModel::catalogLoaded, this, &EntityCatalogWidget::catalogLoadedSlot);
    // The widget's own signal carries a view index, translated by _beginTransactionSlot(). The
    // delegate needs that kind, since paint() looks up the frame by the index the view hands it.
    connect(this, &EntityCatalogWidget::beginTransaction, _delegate, &CatalogIconsDelegate::transactionStarted);
    connect(_delegate, &CatalogIconsDelegate::requestUpdate, this, &EntityCatalogWidget::updateTreeViewCell);
    connect(this, &EntityCatalogWidget::serverDisconnect, _delegate, &CatalogIconsDelegate::stopTimer);

    QTreeView* tree = _ui->catalogTreeView;
    tree->installEventFilter(this);
    // Drag events go to the viewport: that is where foreign drops are refused.
    tree->viewport()->installEventFilter(this);
    // Must come before every use of selectionModel() below: setModel() gives the view a new
    // selection model, and connections made to an earlier one would not follow.
    tree->setModel(_linkedClonesProxy);
    tree->setIndentation(8);
    tree->header()->setProperty("class", "tree-header");
    for (int column = 1; column < _catalogModel->columnCount(); ++column) {
        tree->hideColumn(column);
    }
    tree->setRootIsDecorated(false);
    // The view then measures one row and uses its height for all. That holds as long as the
    // delegate's extra pictures change only the width of the size hint, as they do.
    tree->setUniformRowHeights(true);
    connect(tree, &QTreeView::collapsed, this, &EntityCatalogWidget::_collapsedSlot);
    connect(tree, &QTreeView::expanded, this, &EntityCatalogWidget::_expandedSlot);
    tree->setItemDelegate(_delegate);
    connect(tree, &QAbstractItemView::doubleClicked, this, &EntityCatalogWidget::_treeDoubleClicked);

    // The selected rows are worked out once per change, before the handlers below read them.
    const auto forgetSelectedRows = [this] { _selectedRowsValid = false; };
    // Connected before _catalogSelectionChanged() and _updateLockTargets(), so the cache is
    // already marked stale when they ask for the selected rows. Connected later, they would work
    // on the previous selection.
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, forgetSelectedRows);
    connect(_linkedClonesProxy, &QAbstractItemModel::modelReset, this, forgetSelectedRows);
    connect(_linkedClonesProxy, &QAbstractItemModel::layoutChanged, this, forgetSelectedRows);
    connect(_linkedClonesProxy, &QAbstractItemModel::rowsInserted, this, forgetSelectedRows);
    connect(_linkedClonesProxy, &QAbstractItemModel::rowsRemoved, this, forgetSelectedRows);
    connect(_linkedClonesProxy, &QAbstractItemModel::rowsMoved, this, forgetSelectedRows);
    connect(_linkedClonesProxy, &QAbstractItemModel::columnsInserted, this, forgetSelectedRows);
    connect(_linkedClonesProxy, &QAbstractItemModel::columnsRemoved, this, forgetSelectedRows);
    // Changed data can change item flags, and with them which columns count as selectable. This
    // also has to run before _modelDataChangedSlot(), which reads the rows again.
    connect(_linkedClonesProxy, &QAbstractItemModel::dataChanged, this, forgetSelectedRows);
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EntityCatalogWidget::_catalogSelectionChanged);
    connect(_catalogModel, &EntityCatalogModel::focusOnItem, this, &EntityCatalogWidget::_focusOnItemSlot);
    // Queued, so the menu is built from the event loop after the handler that raised the request
    // has returned, not inside it.
    connect(tree, &QWidget::customContextMenuRequested, this, &EntityCatalogWidget::_contextMenuRequested,
            Qt::QueuedConnection);
    connect(_linkedClonesProxy, &QAbstractItemModel::dataChanged, this, &EntityCatalogWidget::_modelDataChangedSlot);

    _ui->catalogFilterEdit->setCompleter(_catalogModel->completer());

    _targetsHandler = new QsmClient::LockableObjectTargetsHandler(this);
    // Runs after _toggleActions() on the same signal. The commands first get their wished state
    // from the selection, then the lock targets follow, on which the rights are judged.
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { _updateLockTargets(); });

    // Builds one lockable command. The shortcut reaches the whole panel, and withTargets ties the
    // command to the shared handler, so its right is judged on the items that _updateLockTargets()
    // puts there.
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

    // Dropping on the tree moves entities, so it follows the move command: its lock state here,
    // and its enabled state again at the end of _toggleActions().
    connect(_moveAction->getLockState(), &QsmClient::LockableObjectState::lockStateChanged, this,
            [this](bool locked) { _ui->catalogTreeView->setAcceptDrops(!locked && _moveAction->isEnabled()); });
    // Mirrored into a flag because the tree can begin editing without the action. eventFilter()
    // and onActionRenameTriggered() both test it.
    connect(_renameAction->getLockState(), &QsmClient::LockableObjectState::lockStateChanged, this,
            [this](bool locked) { _renameLocked = locked; });

    // A lockable without any command behind it. It records whether the update right on the
    // selected items is missing, and editItem() uses that to open the properties read-only and to
    // refuse a result.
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
    // The one lockable command without a targets handler: connected() binds it to
    // RIGHT_ENTITY_TRANSFER, while the others get an ENTRY_SUFFIX right that belongs to the
    // selected items.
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
    // Its key (Alt+Return, shown in the menus) works wherever the focus is in the catalog,
    // not only in its tool bar.
    QWidget::addAction(_ui->action_Properties);
    // An empty splitter that only serves as stretch: its expanding width pushes the actions added
    // after it to the far end of the bar.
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

    // The casts bring lockable and plain actions to one pointer type, which a braced list in a
    // range loop needs.
    for (QAction* action :
         {static_cast<QAction*>(_addAction), static_cast<QAction*>(_renameAction),
          static_cast<QAction*>(_removeFromCategoryAction), static_cast<QAction*>(_deleteAction),
          _ui->action_Properties, static_cast<QAction*>(_cloneAction), static_cast<QAction*>(_moveAction),
          _ui->action_Show_linked_domains, static_cast<QAction*>(_exportAction),
          static_cast<QAction*>(_discardSaveStateAction), static_cast<QAction*>(_setCustomGraphicAction),
          static_cast<QAction*>(_rebaseAction), _ui->listTopologiesAction}) {
        GreyedTip::setEnabled(action, false, tr("Log in to a master first (Connect)."));
    }

    // Without a main window nothing in this constructor connects the session signals, and the
    // panel stays in its logged-out state until connected() is called in some other way.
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
    // Frees only the structure that holds the pointers. The widgets it names are children of this
    // one and go later, in QWidget's destructor.
    delete _ui;
    // Released here, while the actions it binds still exist: they are children of this widget and
    // are deleted only by the base class destructor.
    _rightsBinding.reset();
}

QString EntityCatalogWidget::title() { return tr("Entity Catalog"); }

// ---- Session lifecycle ----

void EntityCatalogWidget::connected()
{
    // A new session may arrive without the old one having been announced as closed. Tearing it
    // down first rejects its open dialogs and releases its rights bindings before the pointers are
    // replaced.
    if (_session) {
        beginDisconnect();
    }
    _session = QsmClient::Session::instance();
    _entityEntryCatalog = _session ? _session->entityEntryCatalog() : nullptr;
    QsmClient::LockableObjectManager* manager = _session ? _session->lockableObjectManager() : nullptr;
    _rightsBinding.reset(new QsmClient::LockableObjectsRaiiHelper(manager));
    // Pairs each lockable with the right that unlocks it. The targets from _updateLockTargets()
    // carry the folder or entity prefix that goes with these suffixes. A new lockable command
    // needs a line here, or no right is bound to it.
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
    // A null id switches the linked-clones view off, so a new session does not start narrowed to a
    // family of clones from the previous one.
    _linkedClonesProxy->setUuid(QUuid());
    _expandToDepth1();
    // These connections outlive beginDisconnect(). If they were kept and the same catalog came
    // back, each failure would be shown twice.
    for (const QMetaObject::Connection& connection : qAsConst(_catalogConnections)) {
        disconnect(connection);
    }
    _catalogConnections.clear();
    if (_entityEntryCatalog) {
        _catalogConnections << connect(_entityEntryCatalog, &QsmClient::EntityEntryCatalog::entityDeletionFailed, this,
                                       [this](const QString& reason) {
                                           execFailureBox(QMessageBox::Critical, tr("Entity deletion failed"), reason,
                                                          this);
                                       });
        _catalogConnections << connect(_entityEntryCatalog, &QsmClient::EntityEntryCatalog::entityCloningFailed, this,
                                       [this](const QString& reason) {
                                           execFailureBox(QMessageBox::Critical, tr("Entity cloning failed"), reason,
                                                          this);
                                       });
    }
}

void EntityCatalogWidget::beginDisconnect()
{
    // reject() only ends a dialog's nested loop. The command that opened it carries on after this
    // method has returned, when the catalog pointer is already null. That is why every command
    // tests _entityEntryCatalog again after exec().
    for (QObject* child : children()) {
        if (auto* dialog = qobject_cast<QDialog*>(child)) {
            dialog->reject();
        }
    }
    // The properties and rights dialogs have no parent here.
    const QList<QPointer<QDialog>> open = _openDialogs;
    // The list is copied and emptied first, so the loop below is not disturbed if _openDialogs
    // changes while dialogs close.
    _openDialogs.clear();
    for (const QPointer<QDialog>& dialog : open) {
        if (dialog) {
            dialog->reject();
        }
    }
    _entityEntryCatalog = nullptr;
    _session = nullptr;
    // Called once the session pointer is null, so every command goes off with the log-in hint and
    // the linked-clones box is unchecked.
    _toggleActions();
    _rightsBinding.reset();
    _targetsHandler->clearTargetList();
    // Stops the delegate's animation timer.
    Q_EMIT serverDisconnect();
}

void EntityCatalogWidget::catalogLoadedSlot() { _expandToDepth1(); }

// Depth 1 opens the top rows and their children, so items down to the third level come into view.
void EntityCatalogWidget::_expandToDepth1() { _ui->catalogTreeView->expandToDepth(1); }

bool EntityCatalogWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The tree can open its inline editor on F2 by itself, without going through the rename
    // action. With renaming locked, the key is swallowed here before the tree sees it.
    if (watched == _ui->catalogTreeView && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2 && _renameLocked) {
        return true;
    }
    // Enter and move events derive from QDropEvent, so a single cast serves all three. Refusing
    // the drag from its first event on, not just the drop, also shows the user that nothing can be
    // dropped.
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
    // The last proxy is undone first. Swapping the two calls would hand each proxy an index that
    // belongs to the other.
    return _sortFilterProxy->mapToSource(_linkedClonesProxy->mapToSource(viewIndex));
}

// The result is invalid when either proxy hides the item, so callers have to expect that.
// _focusOnItemSlot() tests for it before using the index.
QModelIndex EntityCatalogWidget::_fromSource(const QModelIndex& sourceIndex) const
{
    return _linkedClonesProxy->mapFromSource(_sortFilterProxy->mapFromSource(sourceIndex));
}

// Gives the current index, which need not be selected: a Ctrl+click that deselects a row leaves it
// current. Commands on one item use this, those on several use selectedItemIndexes().
QModelIndex EntityCatalogWidget::selectedItemIndex() const
{
    const QModelIndex current = _ui->catalogTreeView->selectionModel()->currentIndex();
    return current.isValid() ? current : QModelIndex();
}

// The rows are worked out on the first request after a change and then kept. The connections made
// in the constructor reset the flag; any new source of change in the view's model has to do the
// same.
QList<QModelIndex> EntityCatalogWidget::selectedItemIndexes() const
{
    if (!_selectedRowsValid) {
        _selectedRows = _wholeSelectedRows();
        _selectedRowsValid = true;
    }
    return _selectedRows;
}

// The rows whose every selectable column is selected, at column 0, in the order
// QItemSelectionModel::selectedRows() gives them (ranges in turn, top to bottom, each row
// once). That one tests every row against every range: with 1,000 Ctrl+clicked rows it
// held input for a tenth of a second. Here the ranges are walked once.
QList<QModelIndex> EntityCatalogWidget::_wholeSelectedRows() const
{
    // Works in two passes. The first notes, for each row, the column spans of all ranges that
    // cover it. The second sorts those spans and sweeps the columns once to see whether any
    // selectable one is left out.
    QItemSelectionModel* selectionModel = _ui->catalogTreeView->selectionModel();
    const QAbstractItemModel* model = selectionModel->model();
    QList<QModelIndex> rows;
    if (!model) {
        return rows;
    }
    struct Row
    {
        QModelIndex parent;
        int row;
        std::vector<std::pair<int, int>> columns; // [left, right] of each range over it
    };
    std::vector<Row> seen;
    // Maps parent and row to a position in seen. A row met again in a later range adds its span to
    // the existing record, so it is reported once and at its first place.
    QHash<QPair<QModelIndex, int>, size_t> where;
    const QItemSelection selection = selectionModel->selection();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid()) {
            continue;
        }
        const QModelIndex parent = range.parent();
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const auto key = qMakePair(parent, row);
            auto found = where.constFind(key);
            if (found == where.constEnd()) {
                found = where.insert(key, seen.size());
                seen.push_back({parent, row, {}});
            }
            seen[*found].columns.emplace_back(range.left(), range.right());
        }
    }
    for (Row& entry : seen) {
        const QModelIndex& parent = entry.parent;
        const int columnCount = model->columnCount(parent);
        // Sorting by left edge lets the sweep move in one direction only. With 5 columns, spans
        // [0,0] and [1,4] cover the row: column 1 steps past the first span and the second holds
        // to the end. With [0,0] alone, column 1 finds no span and the row is dropped.
        std::sort(entry.columns.begin(), entry.columns.end());
        bool whole = true;
        bool anySelectable = false;
        auto range = entry.columns.cbegin();
        for (int column = 0; column < columnCount && whole; ++column) {
            // Columns that cannot be selected are not demanded. A row made up only of such columns
            // is not reported either, which is what anySelectable is for.
            if (!(model->index(entry.row, column, parent).flags() & Qt::ItemIsSelectable)) {
                continue;
            }
            anySelectable = true;
            // A span that ends before this column cannot cover a later one, so it is left behind
            // for good.
            while (range != entry.columns.cend() && range->second < column) {
                ++range;
            }
            whole = range != entry.columns.cend() && range->first <= column;
        }
        if (whole && anySelectable) {
            rows.append(model->index(entry.row, 0, parent));
        }
    }
    return rows;
}

// Takes a view index and translates it first. Passing an index of the catalog model itself would
// send it through proxies it does not belong to.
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
    // Snapshots the roles that the _can...() rules need. The index is a view index, and roles are
    // read straight through the proxies; only the type needs the mapping back to the catalog
    // model.
    states->type = getItemInternalType(index);
    states->isSyncing = index.data(EntryItem::SyncingRole).toBool();
    states->isLocked = index.data(EntryItem::LockedRole).toBool();
    states->isSaved = index.data(EntryItem::SavedRole).toBool();
    states->isValid = index.data(EntryItem::ValidRole).toBool();
    states->isModel = index.data(EntryItem::ModelRole).toBool();
    // Keeps the low byte only, as the delegate does when it tests for its conflict picture: 257
    // becomes 1.
    states->status = quint8(index.data(EntityItem::EntryStatusRole).toInt());
    states->hasLinkedClones = index.data(EntryItem::HasLinkedClonesRole).toInt() != 0;
    states->isLinkedClone = index.data(EntryItem::LinkedCloneRole).toInt() != 0;
}

// An invalid index means the top level and is accepted. The folder of an account is accepted even
// while synchronising, an ordinary folder only when it is not.
bool EntityCatalogWidget::_canAddCategory(QModelIndex index, ItemStates* s) const
{
    if (!index.isValid()) {
        return true;
    }
    return s->type == AccountFolderNode || (s->type == FolderNode && !s->isSyncing);
}

// A locked item can still be read, but one with a non-zero status cannot. _canEdit() has it the
// other way round.
bool EntityCatalogWidget::_canRead(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type != AccountFolderNode && !s->isSyncing && s->status == 0;
}

// The status is not looked at here, so an item that _canRead() refuses for its status can still be
// renamed or deleted.
bool EntityCatalogWidget::_canEdit(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type != AccountFolderNode && !s->isSyncing && !s->isLocked;
}

// Only the rule for a single item. Whether a base of linked clones may go depends on the whole
// selection and is settled in _toggleActions().
bool EntityCatalogWidget::_canDelete(QModelIndex index, ItemStates* s) const { return _canEdit(index, s); }

// The parent decides as well: an entity directly in the folder of an account has no category to be
// taken out of.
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

// Differs from _canClone() in one point: a saved state does not stop an export.
bool EntityCatalogWidget::_canExport(QModelIndex index, ItemStates* s) const
{
    return index.isValid() && s->type == EntityNode && !s->isModel && s->isValid && !s->isLocked && !s->isSyncing
        && s->status == 0;
}

bool EntityCatalogWidget::_canRebase(QModelIndex index, ItemStates* s) const
{
    return _canClone(index, s) && s->isLinkedClone;
}

// Each flag is set as soon as one selected row fits, so a command can be on for a mixed selection.
// The handlers therefore filter the rows again before they act. Commands that take a single item
// also need `single`, and the reason for a disabled command comes from the first selected item.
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
    // The first selected item, whose state says why a command is off.
    ItemStates first;
    QString firstName;
    bool firstInAccount = false;
    int selected = 0;

    if (!_session) {
        // The box has to be unchecked here, because further down a checked box keeps its action
        // enabled.
        _ui->action_Show_linked_domains->setChecked(false);
    } else {
        const QList<QModelIndex> rows = selectedItemIndexes();
        // False for an empty selection as well, so single-item commands are off then too.
        single = rows.size() == 1;
        for (const QModelIndex& row : rows) {
            // Disabled rows count neither for the flags nor in `selected`. With only such rows
            // selected, the hints read as if nothing were selected.
            if (!row.model() || !(row.flags() & Qt::ItemIsEnabled)) {
                continue;
            }
            ItemStates s;
            _parseCatalogItem(row, &s);
            if (selected++ == 0) {
                first = s;
                firstName = row.data(Qt::DisplayRole).toString();
                firstInAccount = getItemInternalType(row.model()->parent(row)) == AccountFolderNode;
            }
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
            // With a base that has clones A and B, selecting the base and A leaves B out of
            // childrenList, and deletion goes off. Selecting all three leaves it on.
            for (const QUuid& diff : domain->getDiffUuids()) {
                if (!childrenList.contains(diff)) {
                    // can[Edit] is left as it was. Since both flags otherwise follow the same
                    // rule, an editable selection that cannot be deleted tells the hint below that
                    // the links are the cause.
                    can[Delete] = false;
                    break;
                }
            }
        }
    }

    const bool connectedNow = !_session.isNull();
    // Why a command is off: no session, nothing or too much selected, or the first rule the
    // first selected item breaks (the same rules as the state).
    enum Need : unsigned {
        // One bit per rule, so that a command can pass its set of rules as a single number. The
        // values do not set the order in which the rules are tested; the chain in `why` does.
        NotAccount = 1,
        NotSyncing = 2,
        NotLocked = 4,
        Fixed = 8,
        Entity = 16,
        NotModel = 32,
        Valid = 64,
        Unsaved = 128,
        Saved = 256,
        LinkedClone = 512,
        InCategory = 1024,
        Folder = 2048,
        HasLinks = 4096,
    };
    // Finds the first thing that stands in the way: no session, nothing selected, too many
    // selected, then the first rule in `needs` that the first item breaks. A rule outside `needs`
    // is not mentioned, even if the item breaks it.
    const auto why = [&](unsigned needs, bool one, const QString& select) -> QString {
        if (!connectedNow)
            return tr("Log in to a master first (Connect).");
        if (selected == 0)
            return select;
        if (one && selected > 1)
            return tr("Several items are selected: select only one.");
        const QString& name = firstName;
        QString reason;
        // Broad reasons come before narrow ones, so a folder is told to be a folder before its
        // missing saved state is brought up. HasLinks is tested twice: first for an item without
        // any links, then for one that has them, where only an incomplete set of clones is left as
        // the cause.
        if ((needs & Folder) && first.type != FolderNode && first.type != AccountFolderNode)
            reason = tr("%1 is not a folder: select the folder to add the new folder to.").arg(name);
        else if ((needs & NotAccount) && first.type == AccountFolderNode)
            reason = tr("%1 is the folder of an account: it does not take this.").arg(name);
        else if ((needs & NotSyncing) && first.isSyncing)
            reason = tr("%1 is being synchronised with the master: wait until that ends.").arg(name);
        else if ((needs & Entity) && first.type != EntityNode)
            reason = tr("%1 is a folder: select an entity.").arg(name);
        else if ((needs & NotLocked) && first.isLocked)
            reason = tr("%1 is locked while it is in use: wait until it is free.").arg(name);
        else if ((needs & Fixed) && first.status != 0)
            reason = tr("%1 needs fixing first.").arg(name);
        else if ((needs & NotModel) && first.isModel)
            reason = tr("%1 is a model: a model is neither cloned nor exported.").arg(name);
        else if ((needs & Valid) && !first.isValid)
            reason = tr("%1 is not valid: correct its properties first.").arg(name);
        else if ((needs & Unsaved) && first.isSaved)
            reason = tr("%1 has a saved state: discard it first (Discard save state).").arg(name);
        else if ((needs & Saved) && !first.isSaved)
            reason = tr("%1 has no saved state to discard.").arg(name);
        else if ((needs & LinkedClone) && !first.isLinkedClone)
            reason = tr("%1 is not a linked clone: there is nothing to rebase.").arg(name);
        else if ((needs & InCategory) && firstInAccount)
            reason = tr("%1 sits in an account's folder, not in a category.").arg(name);
        else if ((needs & HasLinks) && !first.hasLinkedClones && !first.isLinkedClone)
            reason = tr("%1 has no linked clones and is none.").arg(name);
        else if (needs & HasLinks)
            reason = tr("A base of linked clones is selected with only some of its clones: select them all.");
        else
            reason = tr("%1 does not take this now.").arg(name);
        // With several items selected the reason covers only the first, so it is given as an
        // example of why none fits.
        return selected > 1 ? tr("None of the selected items fits: %1").arg(reason) : reason;
    };
    // These sets have to mirror _canRead(), _canEdit() and _canClone(). A rule added to one of
    // those without a bit here would disable the command with just the general "does not take this
    // now" text.
    const unsigned readable = NotAccount | NotSyncing | Fixed;
    const unsigned editable = NotAccount | NotSyncing | NotLocked;
    const unsigned cloneable = Entity | NotModel | Unsaved | Valid | NotLocked | NotSyncing | Fixed;
    const QString logIn = tr("Log in to a master first (Connect).");
    GreyedTip::setEnabled(_ui->action_Collapse_All, connectedNow, logIn);
    GreyedTip::setEnabled(_ui->action_Expand_All, connectedNow, logIn);
    // A lockable one keeps the wish while its right locks it: through its own type.
    const auto set = [](auto* action, bool enabled, const QString& reason) {
        // An enabled command gets an empty reason, so a hint from an earlier selection does not
        // stay on it.
        GreyedTip::setWhy(action, enabled ? QString() : reason);
        action->setRequestedEnabled(enabled);
    };
    set(_addAction, connectedNow && single && can[AddCategory],
        why(Folder | NotSyncing, true, tr("Select a folder to add a folder to it.")));
    set(_renameAction, connectedNow && single && can[Edit], why(editable, true, tr("Select an item to rename it.")));
    set(_removeFromCategoryAction, connectedNow && can[RemoveFromCategory],
        why(readable | Entity | InCategory, false, tr("Select an entity of a category to remove it from there.")));
    set(_deleteAction, connectedNow && can[Delete],
        why(editable | (can[Edit] ? HasLinks : 0u), false, tr("Select the items to delete.")));
    // Not a lockable action: a missing update right does not switch it off, it makes the dialog in
    // editItem() read-only instead.
    GreyedTip::setEnabled(_ui->action_Properties, connectedNow && single && can[Read],
                          why(readable, true, tr("Select an item to see its properties.")));
    set(_cloneAction, connectedNow && can[Read] && can[Clone],
        why(readable | cloneable, false, tr("Select an entity to clone it.")));
    set(_moveAction, connectedNow && !nonEntitySeen && can[Read] && can[Clone] && !someHasLinkedClones,
        nonEntitySeen && selected > 0 ? tr("A folder is selected: only entities are moved.")
            : someHasLinkedClones     ? tr("A base of linked clones stays where its clones find it: it is not moved.")
                                      : why(readable | cloneable, false, tr("Select the entities to move.")));
    // Has to follow the call that sets the move command, as it reads that command's resulting
    // state.
    _ui->catalogTreeView->setAcceptDrops(_moveAction->isEnabled());
    // Stays enabled as long as it is checked, whatever is selected. Otherwise selecting another
    // item in the narrowed tree would leave no way to switch the narrowing off.
    GreyedTip::setEnabled(_ui->action_Show_linked_domains,
                          (connectedNow && single && (someHasLinkedClones || someIsLinkedClone))
                              || _ui->action_Show_linked_domains->isChecked(),
                          why(HasLinks, true, tr("Select a linked clone, or the base of linked clones, to show them.")));
    set(_exportAction, connectedNow && single && can[Export] && can[Read],
        why(readable | Entity | NotModel | Valid | NotLocked, true, tr("Select an entity to export it.")));
    set(_discardSaveStateAction, connectedNow && can[DiscardSaveState],
        why(Entity | Saved | Valid | NotLocked | NotSyncing, false, tr("Select an entity with a saved state.")));
    set(_setCustomGraphicAction, connectedNow && single && can[Edit],
        why(editable, true, tr("Select an item to give it a graphic of your own.")));
    set(_rebaseAction, connectedNow && single && can[Read] && can[Rebase],
        why(readable | cloneable | LinkedClone, true, tr("Select a linked clone to rebase it.")));
    GreyedTip::setEnabled(_ui->listTopologiesAction, connectedNow && single && can[Read],
                          why(readable, true, tr("Select an entity to list the topologies that use it.")));
}

void EntityCatalogWidget::_updateLockTargets()
{
    // Folders and entities are paired with their own right prefix. Other rows, such as the folder
    // of an account, and ids the catalog no longer knows add no target. Without a catalog the list
    // is empty, which clears the previous targets.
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

// Fills one menu anew for each request from the same actions the tool bar uses, so their enabled
// state and hints come from _toggleActions() and are not decided here.
void EntityCatalogWidget::_contextMenuRequested(QPoint pos)
{
    // Deletes the separators, which the menu owns. The commands belong to the panel or its form
    // and are only taken out.
    _contextMenu->clear();
    QTreeView* tree = _ui->catalogTreeView;
    const QModelIndex under = tree->indexAt(pos);
    if (!under.isValid()) {
        return;
    }
    const QList<QModelIndex> rows = selectedItemIndexes();
    // With several rows selected their types decide, not the row under the pointer. One entity
    // among them is enough for the entity commands to appear, and single-item commands such as
    // rename and properties are left out.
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
        // A row of any other type gets only the general commands, without those for folders or
        // entities.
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
        // popup() returns at once, so the menu has to outlive this call, which is why it is a
        // member. The position comes in viewport coordinates and is mapped from there.
        _contextMenu->popup(tree->viewport()->mapToGlobal(pos));
    }
}

// ---- Navigation, filter, focus and transactions ----

void EntityCatalogWidget::on_catalogFilterEdit_textChanged(QString currentText)
{
    // Not connected in the constructor: setupUi() connects it through its name,
    // on_<object>_<signal>. Renaming the slot or the edit field would silently cut the filter off.
    _sortFilterProxy->setFilterFixedString(currentText);
    if (!currentText.isEmpty()) {
        // Matches may sit in collapsed folders, so everything is opened while a filter is active.
        // Clearing the text only makes sure that the first top row is open and leaves the other
        // rows as they are.
        _ui->catalogTreeView->expandAll();
    } else {
        _ui->catalogTreeView->expand(_linkedClonesProxy->index(0, 0));
    }
}

void EntityCatalogWidget::on_action_Collapse_All_triggered()
{
    _ui->catalogTreeView->collapseAll();
    // The first top row is opened again, so its children stay in view instead of a single closed
    // line.
    _ui->catalogTreeView->expand(_linkedClonesProxy->index(0, 0));
}

void EntityCatalogWidget::on_action_Expand_All_triggered() { _ui->catalogTreeView->expandAll(); }

void EntityCatalogWidget::_expandedSlot(QModelIndex)
{
    // Opening a row can bring in a scroll bar and change the space available. Keeping column 0
    // exactly as wide as the viewport holds the delegate's pictures, drawn at the cell's right
    // end, at the visible edge.
    _ui->catalogTreeView->setColumnWidth(0, _ui->catalogTreeView->viewport()->width());
}

void EntityCatalogWidget::_collapsedSlot(QModelIndex index)
{
    // Top rows are kept open. The tree is set not to decorate its roots, so a closed one would
    // show no arrow to open it with.
    if (!index.parent().isValid()) {
        _ui->catalogTreeView->expand(index);
    }
    _ui->catalogTreeView->setColumnWidth(0, _ui->catalogTreeView->viewport()->width());
}

void EntityCatalogWidget::_focusOnItemSlot(QModelIndex index)
{
    // The model sends its own index. If a filter hides the item, there is nothing to focus and the
    // selection stays untouched.
    const QModelIndex view = _fromSource(index);
    if (!view.isValid()) {
        return;
    }
    const QModelIndex parent = view.model()->parent(view);
    if (parent.isValid()) {
        _ui->catalogTreeView->expand(parent);
    }
    // Sets the current index and the selection in one call. Commands on one item read the first
    // and _toggleActions() the second, so the two have to agree.
    _ui->catalogTreeView->selectionModel()->setCurrentIndex(
        view, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void EntityCatalogWidget::_beginTransactionSlot(QPersistentModelIndex sourceIndex)
{
    // The index may be invalid if a filter hides the item. The delegate then finds no
    // synchronising state for it and drops it at its first tick.
    Q_EMIT beginTransaction(QPersistentModelIndex(_fromSource(sourceIndex)));
}

// Repaints a single cell. This is the far end of the delegate's timer tick and happens for each
// animated item at every tick, so it should stay this cheap.
void EntityCatalogWidget::updateTreeViewCell(QPersistentModelIndex index) { _ui->catalogTreeView->update(index); }

// ---- Selection parsing ----

int EntityCatalogWidget::_parseSelectedItems(QList<qint64>& validFolderIDList,
                                             QHash<qint64, QList<qint64>>& validEntityHash, bool forDeletion) const
{
    // Counts entity and parent pairs, not entities. Entity 7 selected under folders 3 and 4 gives
    // one key with the list [3, 4] and counts 2; with a folder selected as well the method returns
    // 3.
    int pairs = 0;
    for (const QModelIndex& index : selectedItemIndexes()) {
        ItemStates states;
        _parseCatalogItem(index, &states);
        // Synchronising items are left out in both modes, locked ones only when deleting.
        if (states.isSyncing || (forDeletion && states.isLocked)) {
            continue;
        }
        const qint64 id = index.data(EntryItem::IdRole).toLongLong();
        if (states.type == FolderNode) {
            validFolderIDList.append(id);
        } else if (states.type == EntityNode) {
            const qint64 parentId = index.model()->parent(index).data(EntryItem::IdRole).toLongLong();
            // Parent 0 is the root. An entity there can be deleted, but there is no category to
            // remove it from, so it is skipped in the other mode.
            if (forDeletion || parentId != 0) {
                validEntityHash[id].append(parentId);
                ++pairs;
            }
        }
    }
    return validFolderIDList.size() + pairs;
}

bool EntityCatalogWidget::_folderHasContent(qint64 folderId) const
{
    if (!_entityEntryCatalog) {
        return false;
    }
    // Looks one level down: an empty subfolder already counts as content. Folders are found by
    // scanning them all for this parent, entities by asking the catalog directly.
    const QHash<qlonglong, QsmClient::FolderEntry*> folders = _entityEntryCatalog->getFolders();
    for (QsmClient::FolderEntry* folder : folders) {
        if (folder && folder->getParentID() == folderId) {
            return true;
        }
    }
    return !_entityEntryCatalog->getEntityChildren(folderId).isEmpty();
}

void EntityCatalogWidget::_trackDialog(QDialog* dialog)
{
    // Removes the entries whose dialog is gone and whose pointer has become null, so the list does
    // not grow with every dialog opened.
    _openDialogs.removeAll(QPointer<QDialog>());
    _openDialogs.append(dialog);
}

// The map is sorted by id and holds an entity selected under two folders once. Its pointers belong
// to the catalog and may die while a dialog runs, so after exec() the callers use only the keys.
QMap<qint64, QsmClient::EntityEntry*> EntityCatalogWidget::_liveEntries(const QList<qint64>& ids) const
{
    QMap<qint64, QsmClient::EntityEntry*> entries;
    if (!_entityEntryCatalog) {
        return entries;
    }
    // An id the catalog dropped since the selection was made has nothing to show.
    for (const qint64 id : ids) {
        if (QsmClient::EntityEntry* entry = _entityEntryCatalog->entityEntryById(id)) {
            entries.insert(id, entry);
        }
    }
    return entries;
}

// ---- Folder and entry editing ----

void EntityCatalogWidget::on_action_Add_category_triggered()
{
    const QModelIndex current = selectedItemIndex();
    // The current row counts only if it is also selected. Otherwise the new folder goes under the
    // first top row.
    if (current.isValid() && _ui->catalogTreeView->selectionModel()->isSelected(current)) {
        addFolder(current);
    } else {
        addFolder(_ui->catalogTreeView->model()->index(0, 0));
    }
}

void EntityCatalogWidget::addFolder(QModelIndex parentIdx)
{
    if (!_entityEntryCatalog) {
        return;
    }
    // Stays 0, the root, when the parent is the folder of an account. An ordinary folder gives its
    // own id, where -1 is refused, and any other type ends the method.
    qint64 parentId = 0;
    const int type = getItemInternalType(parentIdx);
    if (type == FolderNode) {
        parentId = parentIdx.data(EntryItem::IdRole).toLongLong();
        if (parentId == -1) {
            return;
        }
    } else if (type != AccountFolderNode) {
        return;
    }
    auto folder = std::make_shared<Qsm::Folder>();
    folder->parentID = parentId;
    folder->shortName = tr("New folder");
    // Created without a parent object, so this method owns the entry until the catalog takes it.
    // The guarded pointer turns null if the entry is deleted elsewhere, which the final delete
    // depends on.
    QPointer<QsmClient::FolderEntry> entry(new QsmClient::FolderEntry(folder, nullptr));
    bool validated = false;
    {
        EntryPropertiesDialog dialog(entry, this, false, false);
        dialog.setWindowModality(Qt::ApplicationModal);
        connect(&dialog, &EntryPropertiesDialog::entryValidated, this, [&validated] { validated = true; });
        dialog.exec();
    }
    // Handed over once the dialog that edits it is gone; the catalog frees it.
    if (validated && entry && _entityEntryCatalog) {
        _entityEntryCatalog->addFolder(entry.data());
    }
    // Frees the entry if the dialog was cancelled, the catalog is gone or the entry still exists
    // after addFolder(). If the catalog has already deleted it, the pointer is null and this does
    // nothing.
    delete entry.data();
}

void EntityCatalogWidget::onActionRenameTriggered()
{
    const QModelIndex index = selectedItemIndex();
    if (index.isValid() && !_renameLocked) {
        // The current index can be in any column, and column 0 is the only one shown, so the
        // editor is opened there.
        _ui->catalogTreeView->edit(index.sibling(index.row(), 0));
    }
}

void EntityCatalogWidget::on_action_Properties_triggered()
{
    // The command acts on the current index, so it first makes sure that exactly one row is
    // selected.
    if (selectedItemIndexes().size() != 1) {
        return;
    }
    const QModelIndex index = selectedItemIndex();
    if (index.isValid()) {
        editItem(index);
    }
}

void EntityCatalogWidget::_treeDoubleClicked(QModelIndex index)
{
    if ((index.flags() & Qt::ItemIsEnabled) && getItemInternalType(index) == FolderNode) {
        return; // the tree expands or collapses it
    }
    // Goes by the state of the action, so a double click cannot open what the menu refuses, such
    // as an item that is being synchronised.
    if (_ui->action_Properties->isEnabled()) {
        on_action_Properties_triggered();
    }
}

// Edits a duplicate, never the catalog's own object. The change is sent only if the dialog was
// validated and the catalog still knows the id. Inner blocks end each dialog before the duplicate
// it shows is freed.
void EntityCatalogWidget::editItem(QModelIndex index)
{
    if (!(index.flags() & Qt::ItemIsEnabled) || !_entityEntryCatalog) {
        return;
    }
    const int type = getItemInternalType(index);
    const qint64 id = index.data(EntryItem::IdRole).toLongLong();
    const QString deletedMessage = tr("\"%1\" was deleted. Operation aborted.");
    if (type == FolderNode) {
        QsmClient::FolderEntry* folder = _entityEntryCatalog->folderById(id);
        if (!folder) {
            return;
        }
        QPointer<QsmClient::CatalogItem> copy(folder->duplicateCatalogItem(this));
        bool validated = false;
        {
            EntryPropertiesDialog dialog(copy, nullptr, _updateLocked, false);
            auto* handler = new QsvDialogHandler(folder, &dialog, this);
            handler->setSourceDestroyedMessage(deletedMessage.arg(folder->getShortName()));
            // The right is read at the moment of validation, not when the dialog opened, because
            // it can be withdrawn while the dialog is up.
            connect(&dialog, &EntryPropertiesDialog::entryValidated, this,
                    [this, &validated] { validated = !_updateLocked; });
            dialog.setWindowModality(Qt::ApplicationModal);
            _trackDialog(&dialog);
            QPointer<EntityCatalogWidget> self(this);
            dialog.exec();
            // If the panel was destroyed during exec(), no member may be touched. The duplicate
            // was its child and has gone with it, so there is nothing left to free.
            if (!self) {
                return;
            }
        }
        // The reaction reads the catalog of now: a disconnection may have dropped it.
        if (validated && copy && _entityEntryCatalog && _entityEntryCatalog->folderById(id)) {
            _entityEntryCatalog->updateFolder(qobject_cast<QsmClient::FolderEntry*>(copy.data()));
        }
        // Null if the catalog has already deleted the duplicate; otherwise it is freed here,
        // whether or not it was sent.
        delete copy.data();
    } else if (type == EntityNode) {
        QsmClient::EntityEntry* entry = _entityEntryCatalog->entityEntryById(id);
        if (!entry) {
            return;
        }
        QPointer<QsmClient::CatalogItem> copy(entry->duplicateCatalogItem(this));
        // Fixed when the dialog opens. Besides a missing right, a lock, linked clones or running
        // synchronisation, a status of 1 makes it read-only; that is the value for which the
        // delegate paints its conflict picture.
        const bool readOnly = _updateLocked || entry->isLocked() || entry->hasLinkedClones() || entry->isSyncing()
            || int(entry->getStatus()) == 1;
        const bool isDefined = entry->isUsedAsEntity() ? true : entry->isSaved();
        // Copied now, because the validation handler may need the name after the entry itself is
        // gone.
        const QString name = entry->getShortName();
        bool validated = false;
        {
            EntryPropertiesDialog dialog(copy, nullptr, readOnly, isDefined);
            auto* handler = new QsvDialogHandler(entry, &dialog, this);
            handler->setSourceDestroyedMessage(deletedMessage.arg(name));
            connect(&dialog, &EntryPropertiesDialog::entryValidated, this, [this, id, name, &validated] {
                // Looks the entry up by id rather than using the pointer from above, which may no
                // longer be valid when the user validates.
                QsmClient::EntityEntry* cached = _entityEntryCatalog ? _entityEntryCatalog->entityEntryById(id)
                                                                     : nullptr;
                // The entity may have been locked or started synchronising since the dialog
                // opened. The change is then dropped with a message, and `validated` stays false.
                if (cached && (cached->isLocked() || cached->isSyncing())) {
                    qCritical().noquote() << tr("%1 is currently used and can not be updated anymore.").arg(name);
                    return;
                }
                validated = cached && !_updateLocked;
            });
            dialog.setWindowModality(Qt::ApplicationModal);
            _trackDialog(&dialog);
            QPointer<EntityCatalogWidget> self(this);
            dialog.exec();
            if (!self) {
                return;
            }
        }
        if (validated && copy && _entityEntryCatalog && _entityEntryCatalog->entityEntryById(id)) {
            _entityEntryCatalog->updateEntityEntry(qobject_cast<QsmClient::EntityEntry*>(copy.data()), 0);
        }
        delete copy.data();
    }
}

void EntityCatalogWidget::onActionDeleteTriggered()
{
    if (!_entityEntryCatalog) {
        return;
    }
    QList<qint64> folderIds;
    QHash<qint64, QList<qint64>> entries;
    // From here on only ids are carried. The question below runs an event loop in which entries
    // can vanish, and pointers taken now might not survive it.
    const int count = _parseSelectedItems(folderIds, entries, true);
    if (count < 1) {
        return;
    }
    bool hasContent = false;
    for (const qint64 id : qAsConst(folderIds)) {
        hasContent |= _folderHasContent(id);
    }
    QStringList topologiesUsingEntries;
    if (QsmClient::TopologyEntryCatalog* topologies = _session ? _session->topologyEntryCatalog() : nullptr) {
        for (QsmClient::TopologyEntry* topology : topologies->getTopologyEntries()) {
            for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
                // One hit is enough, so a topology that uses several of the selected entities is
                // listed once.
                if (topology->usesEntityEntry(it.key())) {
                    // Names are other users' text: never markup here.
                    topologiesUsingEntries << topology->getShortName().toHtmlEscaped();
                    break;
                }
            }
        }
    }
    // A single entity in use stops the whole deletion, including the items that nothing uses.
    if (!topologiesUsingEntries.isEmpty()) {
        // The one failure form, in rich text: the names are escaped above.
        QPointer<QMessageBox> box = makeFailureBox(
            QMessageBox::Warning, tr("Cannot delete used entities"),
            tr("One or more selected items are used in the following topologies: %1.<br />Cannot proceed "
               "while entities are being used.")
                .arg(topologiesUsingEntries.join(QStringLiteral(", "))),
            this, QMessageBox::Cancel);
        box->setTextFormat(Qt::RichText);
        setFailureOutcome(box, tr("Nothing was deleted."));
        box->setDefaultButton(QMessageBox::Cancel);
        box->exec();
        // The box is a child of the panel and may have been deleted along with it during exec().
        // The guarded pointer is null then, and the delete does nothing.
        delete box;
        return;
    }
    // The question names what goes: folders first, then entries.
    QStringList names;
    for (const qint64 id : qAsConst(folderIds)) {
        if (QsmClient::FolderEntry* folder = _entityEntryCatalog->folderById(id))
            names << folder->getShortName();
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (QsmClient::EntityEntry* entry = _entityEntryCatalog->entityEntryById(it.key()))
            names << entry->getShortName();
    }
    // Two items or more are counted and listed; a single one is asked for by name, as an entry or
    // as a folder. Names that could not be looked up are missing from the count.
    QString message = names.size() != 1 ? namedQuestion(QString(), tr("Delete the %1 catalog items %2?"), names)
        : folderIds.isEmpty()           ? namedQuestion(tr("Delete the entry %1?"), QString(), names)
                                        : namedQuestion(tr("Delete the folder %1?"), QString(), names);
    // The two warnings are independent: entities bring the one about disk resources, folders that
    // are not empty the one about their content. A selection of both kinds can show both.
    if (!entries.isEmpty()) {
        message += tr("\n\nWARNING: This operation can not be undone.\nAny resources on disk will be deleted "
                      "permanently.");
    }
    if (hasContent) {
        message += tr("\n\nWARNING: This operation will delete the content of selected folders.");
    }
    QMessageBox box(QMessageBox::Warning, tr("Confirmation required"), message, QMessageBox::Yes | QMessageBox::No,
                    this);
    // Names are shown as typed. Without this the box could take a name that looks like markup for
    // rich text.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    QPointer<EntityCatalogWidget> self(this);
    // The tests run from left to right: if the panel is gone, `self` is null and the member after
    // it is not read.
    if (box.exec() != QMessageBox::Yes || !self || !_entityEntryCatalog) {
        return;
    }
    _entityEntryCatalog->deleteItemList(folderIds, entries);
}

void EntityCatalogWidget::onActionRemoveFromCategoryTriggered()
{
    if (!_entityEntryCatalog) {
        return;
    }
    QList<qint64> folderIds;
    QHash<qint64, QList<qint64>> entries;
    // The method returns folders plus pairs, and folders are not moved here: 2 folders and 3 pairs
    // give 5 - 2 = 3.
    const int toMove = _parseSelectedItems(folderIds, entries, false) - folderIds.size();
    if (toMove < 1) {
        return;
    }
    QMessageBox box(QMessageBox::Question, tr("Confirmation required"),
                    toMove == 1 ? tr("Do you really want to place the selected item into the root category ?")
                                : tr("Do you really want to place the selected items into the root category ?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    QPointer<EntityCatalogWidget> self(this);
    if (box.exec() != QMessageBox::Yes || !self || !_entityEntryCatalog) {
        return;
    }
    // One update per entity, even if it was selected under several folders, since they share one
    // key. Each entry is looked up again, as it may have gone while the question was open.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        QsmClient::EntityEntry* entry = _entityEntryCatalog->entityEntryById(it.key());
        if (!entry) {
            continue;
        }
        auto* copy = qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(this));
        if (!copy) {
            continue;
        }
        // Parent 0 is the root. It is set on the duplicate, so the catalog's own entry is not
        // altered by this method.
        copy->entityEntry()->parentID = 0;
        QPointer<QsmClient::EntityEntry> guard(copy);
        _entityEntryCatalog->updateEntityEntry(copy, 0);
        delete guard.data(); // refused: still ours
    }
}

// ---- Saved states, rebase, export, linked domains ----

void EntityCatalogWidget::onActionDiscardSaveStateTriggered()
{
    if (!_entityEntryCatalog) {
        return;
    }
    QList<qint64> entityList;
    for (const QModelIndex& index : selectedItemIndexes()) {
        ItemStates s;
        _parseCatalogItem(index, &s);
        // The same rule as _canDiscardSaveState(). The command is on as soon as one row fits, so
        // the others are sorted out here.
        if (s.type == EntityNode && !s.isSyncing && !s.isLocked && s.isSaved && s.isValid) {
            entityList.append(index.data(EntryItem::IdRole).toLongLong());
        }
    }
    if (entityList.isEmpty()) {
        return;
    }
    QMessageBox box(QMessageBox::Question, tr("Confirmation required"),
                    entityList.size() == 1
                        ? tr("Do you really want to discard the save state from the selected entity ?")
                        : tr("Do you really want to discard the save state from the selected entities ?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    QPointer<EntityCatalogWidget> self(this);
    if (box.exec() != QMessageBox::Yes || !self || !_entityEntryCatalog) {
        return;
    }
    for (const qint64 id : qAsConst(entityList)) {
        _entityEntryCatalog->discardSaveState(id);
    }
}

void EntityCatalogWidget::onActionRebaseTriggered()
{
    const QModelIndex index = selectedItemIndex();
    if (!index.isValid() || !_entityEntryCatalog) {
        return;
    }
    ItemStates s;
    _parseCatalogItem(index, &s);
    // Checked again at the moment of use, because the item may have changed since the command was
    // last enabled.
    if (s.isSyncing || s.isLocked || s.isSaved || !s.isValid || s.type != EntityNode) {
        return;
    }
    QsmClient::EntityEntry* entry = _entityEntryCatalog->entityEntryById(index.data(EntryItem::IdRole).toLongLong());
    if (!entry) {
        return;
    }
    // A rebase is ordered as a clone job of its own kind, for the entry itself and without a
    // description of a new one.
    _entityEntryCatalog->cloneEntityEntry(entry->getID(), Qsm::EntryCloneType::RebasedClone,
                                          Qsm::EntityCloneJobFlags::NoFlags, nullptr);
}

void EntityCatalogWidget::onActionExportTriggered()
{
    const QModelIndex index = selectedItemIndex();
    if (!index.isValid() || getItemInternalType(index) != EntityNode || !_entityEntryCatalog) {
        return;
    }
    const qint64 id = index.data(EntryItem::IdRole).toLongLong();
    // Avoids asking about an entity that is already gone. The entry is fetched once more after the
    // question.
    if (!_entityEntryCatalog->entityEntryById(id)) {
        return;
    }
    QMessageBox box(QMessageBox::Question, tr("Confirmation required"),
                    tr("Are you sure you want to export this entity ?\nMake sure that you have enough free disk space "
                       "available."),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    QPointer<EntityCatalogWidget> self(this);
    if (box.exec() != QMessageBox::Yes || !self) {
        return;
    }
    // The box's loop may have seen the entry or the whole session go.
    QsmClient::EntityEntry* entry = _entityEntryCatalog ? _entityEntryCatalog->entityEntryById(id) : nullptr;
    if (!entry) {
        return;
    }
    QsmClient::CatalogImporter* importer = _session ? _session->catalogImporter() : nullptr;
    if (!importer) {
        execFailureBox(QMessageBox::Critical, tr("Export failed"),
                       tr("\u201c%1\u201d was not exported: the session has ended.").arg(entry->getShortName()), this);
        return;
    }
    const QString name = entry->getShortName();
    // The result may arrive long after this method has returned. The callback therefore holds a
    // guarded pointer to the panel and a copy of the name, not the entry or a bare `this`.
    importer->exportEntityEntry(entry, [self, name](bool succeeded, QString why) {
        if (!self) {
            return;
        }
        if (succeeded) {
            QMessageBox result(QMessageBox::Information, tr("Success"), tr("Export has succeeded."), QMessageBox::Ok,
                               self.data());
            result.setTextFormat(Qt::PlainText);
            result.exec();
            return;
        }
        // The entity by name and the master's reason, what Ice said under Details.
        execFailureBox(QMessageBox::Critical, tr("Export failed"),
                       tr("The export of \u201c%1\u201d failed: %2").arg(name, why), self.data());
    });
}

void EntityCatalogWidget::on_action_Show_linked_domains_triggered(bool checked)
{
    if (!checked) {
        // A null id ends the narrowing and shows the whole catalog again.
        _linkedClonesProxy->setUuid(QUuid());
    } else {
        const QModelIndex index = selectedItemIndex();
        if (!index.isValid() || getItemInternalType(index) != EntityNode) {
            return;
        }
        // Both ways lead to the same family: a clone passes the id of its base, a base its own.
        // Selecting base X or any clone of X therefore sets the id of X.
        if (index.data(EntryItem::LinkedCloneRole).toBool()) {
            _linkedClonesProxy->setUuid(index.data(EntityItem::BaseUuidRole).toUuid());
        } else if (index.data(EntryItem::HasLinkedClonesRole).toBool()) {
            _linkedClonesProxy->setUuid(index.data(EntityItem::UuidRole).toUuid());
        } else {
            return;
        }
    }
    _expandToDepth1();
    if (checked) {
        _ui->catalogTreeView->expandAll();
    }
    // Needed because the checked state is part of the rule that keeps this action enabled.
    _toggleActions();
}

// ---- Clone, move, topologies, rights ----

void EntityCatalogWidget::onActionCloneTriggered()
{
    // Collects the ids of the rows that can be cloned and passes over the rest, since the command
    // is on as soon as one row fits. The job ends quietly if nothing usable is left.
    QList<qint64> ids;
    for (const QModelIndex& index : selectedItemIndexes()) {
        ItemStates s;
        _parseCatalogItem(index, &s);
        if (!s.isSyncing && !s.isLocked && !s.isSaved && s.isValid && s.type == EntityNode) {
            ids.append(index.data(EntryItem::IdRole).toLongLong());
        }
    }
    const QMap<qint64, QsmClient::EntityEntry*> entries = _liveEntries(ids);
    if (entries.isEmpty()) {
        return;
    }
    EntityCloneDialog dialog(entries, this);
    dialog.setWindowModality(Qt::ApplicationModal);
    // The table reads the sources' names while the dialog lives: a source that goes closes it.
    auto* handler = new QsvDialogHandler(QVector<QsmClient::EntityEntry*>::fromList(entries.values()), &dialog, this);
    handler->setSourceDestroyedMessage(tr("One of the selected entities was deleted. Operation aborted."));
    QPointer<EntityCatalogWidget> self(this);
    // Accepted alone is not enough: the panel may have been destroyed or the session closed while
    // the dialog was open.
    if (dialog.exec() != QDialog::Accepted || !self || !_entityEntryCatalog) {
        return;
    }
    const auto kind = dialog.isLinkedCloneChecked() ? Qsm::EntryCloneType::LinkedClone : Qsm::EntryCloneType::FullClone;
    const auto flags = dialog.isKeepMacAddressesChecked() ? Qsm::EntityCloneJobFlags::KeepMacAddresses
                                                          : Qsm::EntityCloneJobFlags::NoFlags;
    // Keyed by the id of the source, with one description for each copy to make. A source with
    // three descriptions leads to three clone orders, all with the same kind and flags.
    const QMultiMap<qint64, std::shared_ptr<Qsm::EntityEntry>> newEntries = dialog.getNewEntries();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // values() gives the last row first.
        for (const std::shared_ptr<Qsm::EntityEntry>& description : newEntries.values(it.key())) {
            _entityEntryCatalog->cloneEntityEntry(it.key(), kind, flags, description);
        }
    }
}

void EntityCatalogWidget::onActionMoveTriggered()
{
    QList<qint64> ids;
    for (const QModelIndex& index : selectedItemIndexes()) {
        ItemStates s;
        _parseCatalogItem(index, &s);
        // The rule for one row is the same as for cloning. That no folder and no base of linked
        // clones is part of the selection has already been settled when _toggleActions() enabled
        // the command.
        if (s.type == EntityNode && !s.isSyncing && !s.isLocked && !s.isSaved && s.isValid) {
            ids.append(index.data(EntryItem::IdRole).toLongLong());
        }
    }
    const QMap<qint64, QsmClient::EntityEntry*> entries = _liveEntries(ids);
    if (entries.isEmpty()) {
        return;
    }
    EntityMoveDialog dialog(entries, this);
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* handler = new QsvDialogHandler(QVector<QsmClient::EntityEntry*>::fromList(entries.values()), &dialog, this);
    handler->setSourceDestroyedMessage(tr("One of the selected entities was deleted. Operation aborted."));
    QPointer<EntityCatalogWidget> self(this);
    if (dialog.exec() != QDialog::Accepted || !self || !_entityEntryCatalog) {
        return;
    }
    const qint64 folderId = dialog.folderId();
    const QString storage = dialog.destinationStorage();
    // Sends the keys only, since the entries behind the pointers may have gone while the dialog
    // was open. All entities go in one order with the same folder and storage.
    _entityEntryCatalog->moveEntityEntries(entries.keys(), storage, folderId);
}

void EntityCatalogWidget::onActionListTopologiesTriggered()
{
    const QModelIndex index = selectedItemIndex();
    if (!index.isValid() || getItemInternalType(index) != EntityNode || !_entityEntryCatalog) {
        return;
    }
    const qint64 id = index.data(EntryItem::IdRole).toLongLong();
    QsmClient::EntityEntry* entry = _entityEntryCatalog->entityEntryById(id);
    if (!entry) {
        return;
    }
    QList<QUuid> uuids;
    QStringList names;
    if (QsmClient::TopologyEntryCatalog* topologies = _session ? _session->topologyEntryCatalog() : nullptr) {
        for (QsmClient::TopologyEntry* topology : topologies->getTopologyEntries()) {
            // The id of the topology is kept for opening it later, its name only for display. The
            // name is escaped because it becomes part of an HTML list.
            if (topology->usesEntityEntry(id)) {
                uuids << topology->getUUID();
                names << topology->getShortName().toHtmlEscaped();
            }
        }
    }
    const QString entryName = entry->getShortName();
    const QString message = names.isEmpty()
        ? tr("<html><body><p>%1 doesn't belong to any accessible topology</p></body></html>")
              .arg(entryName.toHtmlEscaped())
        : tr("<html><body><p>%1 belongs to these topologies:</p><ul><li>").arg(entryName.toHtmlEscaped())
            + names.join(QStringLiteral("</li><li>")) + QStringLiteral("</li></ul></body></html>");
    // The title is plain text and takes the name as it is; inside the message the same name has to
    // be escaped.
    QMessageBox box(QMessageBox::Information, tr("%1 topologies").arg(entryName), message, QMessageBox::NoButton, this);
    box.setTextFormat(Qt::RichText);
    // Stays null when no topology uses the entity. The box then has only OK, and the test after
    // exec() ends the method there.
    QAbstractButton* open = nullptr;
    if (!names.isEmpty()) {
        open = box.addButton(QMessageBox::Open);
        open->setText(tr("Op&en"));
    }
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    // Closing the box or pressing Escape counts as OK, so that neither can open the topologies.
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    QPointer<EntityCatalogWidget> self(this);
    box.exec();
    if (!self || !open || box.clickedButton() != open || !_session) {
        return;
    }
    // Looked up again: the box's loop may have seen topologies go.
    QsmClient::TopologyEntryCatalog* topologies = _session->topologyEntryCatalog();
    QsvMainWindow* window = QsvMainWindow::instance();
    TopologyWidget* workspace = window ? window->topologyWidget() : nullptr;
    if (!topologies || !workspace) {
        return;
    }
    for (const QUuid& uuid : qAsConst(uuids)) {
        // A topology that went away while the box was open is passed over, and the rest are still
        // opened.
        if (QsmClient::TopologyEntry* topology = topologies->topologyEntryByUUID(uuid)) {
            workspace->openTopology(topology);
        }
    }
}

void EntityCatalogWidget::on_action_Rights_triggered()
{
    if (!_entityEntryCatalog) {
        return;
    }
    QVector<QsmClient::CatalogItem*> sources;
    QVector<QsmClient::CatalogItem*> copies;
    for (const QModelIndex& index : selectedItemIndexes()) {
        if (!index.isValid() || !(index.model()->flags(index) & Qt::ItemIsEnabled)) {
            continue;
        }
        QsmClient::CatalogItem* item = _entityEntryCatalog->getCatalogItem(index.data(EntryItem::IdRole).toLongLong());
        // One item that cannot be found cancels the whole command. Rights are set on the selection
        // as a unit, so the duplicates made so far are freed and nothing is shown.
        if (!item) {
            qDeleteAll(copies);
            return;
        }
        sources.append(item);
        copies.append(item->duplicateCatalogItem(this));
    }
    if (copies.isEmpty()) {
        return;
    }
    // The dialog gets bare pointers, while these guards tell afterwards which duplicates still
    // exist.
    QList<QPointer<QsmClient::CatalogItem>> guards;
    for (QsmClient::CatalogItem* copy : qAsConst(copies)) {
        guards.append(copy);
    }
    bool accepted = false;
    {
        AccessRightDialog dialog(copies, nullptr);
        auto* handler = new QsvDialogHandler(sources, &dialog, this);
        handler->setSourceDestroyedMessage(tr("One of the selected entities was deleted. Operation aborted."));
        dialog.setWindowModality(Qt::ApplicationModal);
        _trackDialog(&dialog);
        QPointer<EntityCatalogWidget> self(this);
        accepted = dialog.exec() == QDialog::Accepted;
        // The duplicates are children of the panel. If it was destroyed, they went with it, and
        // neither they nor any member may be touched.
        if (!self) {
            return;
        }
    }
    for (const QPointer<QsmClient::CatalogItem>& copy : qAsConst(guards)) {
        if (!copy) {
            continue;
        }
        // Without a catalog (disconnected meanwhile) the copies are only freed.
        if (accepted && _entityEntryCatalog) {
            // An accepted duplicate is handed to the catalog and not freed here afterwards. The
            // other branch frees it, so each duplicate takes exactly one of the two ways.
            _entityEntryCatalog->setACLsForCatalogItem(copy.data());
        } else {
            delete copy.data();
        }
    }
}

void EntityCatalogWidget::onActionSetCustomGraphicTriggered()
{
    const QModelIndex index = selectedItemIndex();
    if (!index.isValid() || getItemInternalType(index) != EntityNode || !_entityEntryCatalog) {
        return;
    }
    QsmClient::EntityEntry* entry = _entityEntryCatalog->entityEntryById(index.data(EntryItem::IdRole).toLongLong());
    if (!entry) {
        return;
    }
    // Created without a parent, unlike the duplicates of the other commands, so the panel does not
    // free it. The handler below does so when the catalog leaves it alive.
    auto* copy = qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(nullptr));
    if (!copy) {
        return;
    }
    GraphicSelectorDialog dialog(copy, this);
    connect(&dialog, &GraphicSelectorDialog::entryUpdated, this, [this](QsmClient::EntityEntry* updated) {
        // Set before the update, because the catalog may delete the entry during the call. The
        // guard is null then, and the delete that follows does nothing.
        QPointer<QsmClient::EntityEntry> guard(updated);
        if (_entityEntryCatalog) {
            _entityEntryCatalog->updateEntityEntry(updated, 0);
        }
        delete guard.data(); // not taken: disconnected, or the entry left the catalog
    });
    // Watches the catalog's own entry, not the duplicate: if that entry is deleted, the dialog is
    // closed with this message.
    auto* handler = new QsvDialogHandler(entry, &dialog, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(entry->getShortName()));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

} // namespace Qsv
