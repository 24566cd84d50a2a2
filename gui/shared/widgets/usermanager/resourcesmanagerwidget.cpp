/*
 * Builds the shared page once in the constructor: the table shows a proxy, and the page's own
 * model later goes under that proxy through setModel(). A selection change takes two paths: at
 * once to onSelectionChanged() with the row count, and later from the event loop to
 * _updateTargets(), which hands the selected records to the targets handler. Enabling and
 * disabling runs through _enableControls(), whether it comes from the main window's session
 * signals, setUserManager() or init(). A page is expected to create its actions with initAction(),
 * place them with populateMenu() and lock them with lockOnRights().
 */
#include "gui/shared/widgets/usermanager/resourcesmanagerwidget.h"

#include "ui_resourcesmanagerwidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/common/tableview.h"
#include "gui/shared/widgets/common/toolbar.h"
#include "libqsmclient/rights/lockableobject.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/rights/usermanager.h"

#include "strovex/slice/acltarget.h"

#include <QDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>

#include <set>

namespace Qsv {

ResourcesManagerWidget::ResourcesManagerWidget(QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui::ResourcesManagerWidget)
    // Without a manager the helper registers with the current session's and again with
    // each later one, so a later login (as anyone) locks the actions by its rights.
    , _lockHelper(new QsmClient::LockableObjectsRaiiHelper(nullptr))
    , _contextMenu(new QMenu(this))
{
    _lockHelper->setParent(this);
    _ui->setupUi(this);
    _filter = new FilterLineEdit;
    connect(_filter, &QLineEdit::textChanged, this, &ResourcesManagerWidget::_filterTextChanged);

    _proxy = new TreeSortFilterProxyModel(this);
    _proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    _proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The view creates its selection model here, so the connections below must come after this
    // call. Setting another model on the view would replace the selection model and silently drop
    // them.
    _ui->resourceManagementTableView->setModel(_proxy);
    _ui->resourceManagementTableView->sortByColumn(0, Qt::AscendingOrder);
    _ui->resourceManagementTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    QItemSelectionModel* selection = _ui->resourceManagementTableView->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, &ResourcesManagerWidget::_selectionChanged);
    connect(_ui->resourceManagementTableView, &QWidget::customContextMenuRequested, this,
            &ResourcesManagerWidget::_customContextMenuRequested);
    _targets = new QsmClient::LockableObjectTargetsHandler(this);
    // Queued: the page sees the new selection count before its actions are judged.
    connect(
        selection, &QItemSelectionModel::selectionChanged, this, [this] { _updateTargets(); }, Qt::QueuedConnection);

    _ui->resourceManagementToolbar->setCloseable(false);
    _filter->setMinimumSize(300, 0);
    _filter->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _filter->setPlaceholderText(tr("Filter these resources..."));
    _filter->setEnabled(false);
    _ui->resourceManagementTableView->setEnabled(false);

    // Without a main window, only setUserManager() and init() enable the page.
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        connect(window, &QsvMainWindow::sessionConnected, this, [this] { _enableControls(true); });
        connect(window, &QsvMainWindow::sessionDisconnected, this, [this] { _enableControls(false); });
    }
}

ResourcesManagerWidget::~ResourcesManagerWidget()
{
    // Unregisters the actions while they still exist.
    delete _lockHelper;
    // The form object is not a QObject, so child cleanup does not reach it; the widgets it points
    // to are children of the page and go later, in the QWidget destructor.
    delete _ui;
}

void ResourcesManagerWidget::setUserManager(QsmClient::UserManager* manager)
{
    // Dialogs opened under the previous manager are turned down before the new one is stored.
    rejectOpenDialogs();
    _userManager = manager;
    _enableControls(manager != nullptr);
}

// Enables the page whether or not a manager has been set.
void ResourcesManagerWidget::init() { _enableControls(true); }

// Held by a QPointer, so this turns null by itself when the manager is destroyed; callers must
// check.
QsmClient::UserManager* ResourcesManagerWidget::getUserManager() const { return _userManager; }

TreeSortFilterProxyModel* ResourcesManagerWidget::getProxyModel() const { return _proxy; }

TableView* ResourcesManagerWidget::tableView() const { return _ui->resourceManagementTableView; }

FilterLineEdit* ResourcesManagerWidget::filterLineEdit() const { return _filter; }

QsmClient::LockableObjectTargetsHandler* ResourcesManagerWidget::getTargetHandler() const { return _targets; }

// These are proxy indexes in view order; map them to the source before using them on the page's
// model.
QList<QModelIndex> ResourcesManagerWidget::getSelectedRows(int column) const
{
    return _ui->resourceManagementTableView->selectionModel()->selectedRows(column);
}

QModelIndex ResourcesManagerWidget::getCurrentIndex() const { return _ui->resourceManagementTableView->currentIndex(); }

void ResourcesManagerWidget::displayErrorMessage(const QString& text, const QString& title)
{
    execFailureBox(QMessageBox::Critical, title, text, this);
}

// Call once per page: each call appends a further separator and spacer.
void ResourcesManagerWidget::populateMenu(const QVector<QAction*>& actions, const QVector<QWidget*>& widgets)
{
    ToolBar* bar = _ui->resourceManagementToolbar;
    for (QAction* action : actions) {
        bar->addAction(action);
    }
    for (QWidget* widget : widgets) {
        bar->addWidget(widget);
    }
    bar->addSeparator();
    auto* spacer = new QWidget(this);
    // The expanding spacer takes the free width and pushes the filter box to the far end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    bar->addWidget(_filter);
}

void ResourcesManagerWidget::_initAction(QAction* action, const QString& text, const QString& iconName,
                                         const QString& shortcut)
{
    action->setText(text);
    action->setToolTip(action->text());
    if (!iconName.isEmpty()) {
        action->setIcon(Resources::getIcon(iconName));
    }
    if (!shortcut.isEmpty()) {
        action->setShortcut(QKeySequence(shortcut, QKeySequence::NativeText));
        // The page's own keys: Del in another page of the window is not this one's.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // A shortcut with this context fires only for an action that belongs to the widget, so
        // being in the tool bar alone would not make the key work from the table.
        addAction(action);
    }
}

void ResourcesManagerWidget::lockOnRights(QVector<QPair<QsmClient::LockableObject*, QString>> pairs)
{
    QsmClient::LockableObjectsRaiiHelper::LockList list;
    for (const auto& pair : pairs) {
        // Null objects are dropped, so a page may pass an action it did not create.
        if (pair.first) {
            list.append(pair);
        }
    }
    _lockHelper->setLockOnRightList(std::move(list));
}

// Only the proxy's source changes; the view keeps its proxy and with it the selection model and
// its connections.
void ResourcesManagerWidget::setModel(QAbstractItemModel* model) { _proxy->setSourceModel(model); }

void ResourcesManagerWidget::setFilteredColumns(const QList<int>& columns) { _proxy->setFilterColumnsList(columns); }

// Call after setModel(): the header ignores hiding a column that does not exist yet.
void ResourcesManagerWidget::hideColumns(const QList<int>& columns)
{
    for (int column : columns) {
        _ui->resourceManagementTableView->hideColumn(column);
    }
}

void ResourcesManagerWidget::rejectOpenDialogs()
{
    // Message boxes are dialogs too: a confirmation open over a lost session answers No.
    for (QDialog* dialog : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        dialog->reject();
    }
}

void ResourcesManagerWidget::_selectionChanged(const QItemSelection&, const QItemSelection&)
{
    // The signal carries only what changed, so the total is read again from the view.
    onSelectionChanged(getSelectedRows(0).size());
}

void ResourcesManagerWidget::_filterTextChanged(const QString& currentText)
{
    // The text is matched literally, not as a pattern: "a.b" does not find "axb". An empty text
    // lets all rows through.
    _proxy->setFilterFixedString(currentText);
}

void ResourcesManagerWidget::_customContextMenuRequested(const QPoint& pos)
{
    TableView* view = _ui->resourceManagementTableView;
    // A click below the last row opens no menu.
    if (!view->indexAt(pos).isValid()) {
        return;
    }
    // The menu is reused, so the entries of the last opening go first. Actions owned by the page
    // survive clear(), which deletes only those the menu itself owns.
    _contextMenu->clear();
    fillContextMenu(*_contextMenu);
    if (!_contextMenu->actions().isEmpty()) {
        _contextMenu->popup(view->viewport()->mapToGlobal(pos));
    }
}

// Connected by name in setupUi(): renaming the slot or the view in the form breaks the link
// without a compile error.
void ResourcesManagerWidget::on_resourceManagementTableView_doubleClicked(const QModelIndex& index)
{
    onDoubleClicked(index);
}

// Calls a pure virtual, so it must not run from this class's constructor, which disables the
// filter and the table directly instead.
void ResourcesManagerWidget::_enableControls(bool enabled)
{
    enableControls(enabled);
    _filter->setEnabled(enabled);
    _ui->resourceManagementTableView->setEnabled(enabled);
}

void ResourcesManagerWidget::_updateTargets()
{
    // The set compares pointers: rows that share one target count once. An empty selection hands
    // over an empty set.
    std::set<std::shared_ptr<Strovex::ACLTarget>> targets;
    for (const QModelIndex& index : getSelectedRows(0)) {
        // A row whose record has gone has no target: it neither grants nor refuses.
        if (std::shared_ptr<Strovex::ACLTarget> target = getModelTargetFromIndex(index)) {
            targets.insert(target);
        }
    }
    _targets->setTargetsList(targets);
}

} // namespace Qsv
