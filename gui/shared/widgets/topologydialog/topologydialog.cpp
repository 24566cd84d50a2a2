/*
 * Shows the topology catalog as a filtered icon list and turns the selection into commands. A
 * selection change has two effects: _updateSelectedItems derives the state and tooltip of the
 * commands from the items' status, and a queued _refreshTargets passes the selected entries to the
 * handler behind the rights locks. Load and double click collect ids in _selectedEntries and
 * accept; the caller resolves them through selectedEntries(). Delete and Unload first read what is
 * defined in the loaded topologies, then ask, then act on UUIDs taken before the question.
 * Deletions run one after another through _startDeletions, _deleteNext and _endDeletions; these
 * share a queue and the _deleting flag, which a restore also sets and which blocks commands and
 * closing meanwhile.
 */
#include "gui/shared/widgets/topologydialog/topologydialog.h"

#include "common/helpers/rightslist.h"
#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"
#include "gui/shared/core/topologycatalogmodel/topologyitem.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/namedquestion.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologydialog/topologyclonedialog.h"
#include "gui/shared/widgets/topologydialog/topologyexportwidget.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/entry.h"
#include "common/slice/entries/topologyentry.h"
#include "strovex/slice/acltarget.h"

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace Qsv {

TopologyListView::TopologyListView(QWidget* parent)
    : QListView(parent)
{}

// A press beside the items leaves nothing selected, even where the base class would keep the
// selection because a modifier key is held. The clearing runs after the base call, so that its
// result is the one that stands.
void TopologyListView::mousePressEvent(QMouseEvent* event)
{
    QListView::mousePressEvent(event);
    if (!indexAt(event->localPos().toPoint()).isValid()) {
        clearSelection();
    }
}

// The order matters: _setupUi creates the widgets, the proxy is configured and given to the view,
// and only then can the view's selection model be connected. The command state is computed near
// the end, once the actions exist.
TopologyDialog::TopologyDialog(TopologyCatalogModel* model, QWidget* parent)
    : QDialog(parent)
    , _model(model)
{
    _lockHelper = new QsmClient::LockableObjectsRaiiHelper(nullptr);
    _lockHelper->setParent(this);
    _setupUi();

    _proxyModel = new TreeSortFilterProxyModel(this);
    _proxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    _proxyModel->setDynamicSortFilter(true);
    _proxyModel->setFilterKeyColumn(0);
    _proxyModel->addSelectableColumn(0);
    _proxyModel->addFilterColumn(0, TreeSortFilterProxyModel::Contains);
    _proxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    _proxyModel->setSourceModel(_model);
    _proxyModel->sort(0, Qt::AscendingOrder);

    // setModel gives the view a new selection model. The connections to selectionModel() below
    // therefore have to come later, and another setModel would leave them attached to the old one.
    _listView->setModel(_proxyModel);
    // Selects the first row in sorted order. In an empty catalog index(0, 0) is invalid and
    // nothing is selected. No selection slot is connected yet, which is why the constructor calls
    // _updateCurrentItem itself further down.
    _listView->setCurrentIndex(_proxyModel->index(0, 0));
    _listView->setResizeMode(QListView::Adjust);
    _filterEdit->setCompleter(_model->completer());

    // A topology that starts an export or gets loaded keeps its row and its selection, so
    // selectionChanged stays silent. The data change has to recompute the commands.
    connect(_proxyModel, &QAbstractItemModel::dataChanged, this, &TopologyDialog::_sourceDataChanged);
    // Rows that come or go (pushes, a session reset) change what is selected too.
    connect(_proxyModel, &QAbstractItemModel::rowsRemoved, this, [this] { _updateSelectedItems(); });
    connect(_proxyModel, &QAbstractItemModel::modelReset, this, [this] { _updateSelectedItems(); });
    connect(_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TopologyDialog::_listViewSelectionChangedSlot);

    _propertiesFormAction->setIcon(Resources::getIcon(ICON_COG));

    _targetsHandler = new QsmClient::LockableObjectTargetsHandler(this);
    // Raised at once, while the refresh connected below is queued. In between, the lock states
    // still answer for the previous selection; on_action_Properties_triggered reads this flag to
    // notice that.
    connect(_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { _targetsPending = true; });
    connect(_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TopologyDialog::_refreshTargets,
            Qt::QueuedConnection);

    // These actions are made after connectSlotsByName ran in _setupUi, so their slots are passed
    // to init instead of being found by object name.
    auto makeAction = [this](const char* name) {
        auto* action = new LockableQAction(this);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    _exportAction = makeAction("exportAction");
    _exportAction->init(this, tr("Export"), tr("Export"), ICON_EXPORT, &TopologyDialog::_exportSlot);
    _unloadAction = makeAction("unloadAction");
    _unloadAction->init(this, tr("Unload"), tr("Unload selected topology"), ICON_UNLOAD,
                        &TopologyDialog::onActionUnloadTriggered);
    _deleteAction = makeAction("deleteAction");
    // With the window as its context, Del also works while another widget of the dialog, such as a
    // button, has the focus, not just from the list.
    _deleteAction->init(this, tr("Delete"), tr("Delete selected topology"), ICON_TRASH,
                        &TopologyDialog::onActionDeleteTriggered, QStringLiteral("Del"), Qt::WindowShortcut);
    _cloneAction = makeAction("cloneAction");
    _cloneAction->init(this, tr("Clone"), tr("Clone selected topology"), ICON_DUPLICATE,
                       &TopologyDialog::onActionCloneTriggered);
    _fixAction = makeAction("fixAction");
    _fixAction->init(this, tr("Fix"), tr("Fix selected topology"), ICON_WRENCH_14,
                     &TopologyDialog::onActionFixTriggered);
    // The locks of these four follow the selected entries. Export and New topology are given no
    // targets handler, so a new selection is not passed to their locks.
    for (LockableObject* object :
         std::initializer_list<LockableObject*>{_unloadAction, _deleteAction, _cloneAction, _fixAction}) {
        object->setTargetsHandler(_targetsHandler);
    }

    // Stands for the update right without a widget of its own. The mirrored flag is read where no
    // lockable control sits in between: F2 in eventFilter, and the read-only choice and the final
    // check of the properties editor.
    _updateLockCallback = new LockableCallback(this, [this](bool locked) { _updateLocked = locked; });
    _updateLockCallback->setTargetsHandler(_targetsHandler);
    _loadButton->setTargetsHandler(_targetsHandler);
    // Double click loads without going through the button, so it needs its own copy of the
    // button's lock state.
    connect(_loadButton->getLockState(), &QsmClient::LockableObjectState::lockStateChanged, this,
            [this](bool locked) { _loadLocked = locked; });

    const QString use = ENTRY_SUFFIX_USE;
    const QString update = ENTRY_SUFFIX_UPDATE_ENTRY;
    _lockHelper->setLockOnRightList({{_loadButton, use},
                                     {_newTopoButton, RIGHT_TOPOLOGY_CREATE},
                                     {_fixAction, update},
                                     {_cloneAction, update},
                                     {_deleteAction, ENTRY_SUFFIX_DELETE},
                                     {_unloadAction, ENTRY_SUFFIX_UNLOAD},
                                     {_updateLockCallback, update},
                                     {_exportAction, RIGHT_TOPOLOGY_TRANSFER}});

    // Export depends on the transfer right and on the selection (status 0, not loaded). When the
    // right changes, the selection rules run again so that state and tooltip match both.
    connect(_exportAction->getLockState(), &QsmClient::LockableObjectState::lockStateChanged, this,
            &TopologyDialog::_updateSelectedItems);
    // The names must match the list in _setupUi: findChild returns null for a name it does not
    // find, and the result is dereferenced right here. The buttons have no text, icon or slot
    // until they get their action.
    findChild<QToolButton*>(QStringLiteral("propertiesButton"))->setDefaultAction(_propertiesFormAction);
    findChild<QToolButton*>(QStringLiteral("deleteButton"))->setDefaultAction(_deleteAction);
    findChild<QToolButton*>(QStringLiteral("unloadButton"))->setDefaultAction(_unloadAction);
    findChild<QToolButton*>(QStringLiteral("cloneButton"))->setDefaultAction(_cloneAction);
    findChild<QToolButton*>(QStringLiteral("toolButtonExport"))->setDefaultAction(_exportAction);

    _listView->setFocus();
    TopologyItem* first = _getSelectedItem();
    _exportWidget = new TopologyExportWidget(this);
    _exportWidget->setObjectName(QStringLiteral("exportWidget"));
    // The panel goes under the tool buttons, so both stay usable while it is shown.
    _gridLayout->addWidget(_exportWidget, 1, 1);
    _exportWidget->hide();
    // The row selected above raised no connected signal, so the first state is set by hand. A null
    // item, from an empty catalog, is allowed and greys the commands with a hint to select
    // something.
    _updateCurrentItem(first);
    // Queued like every later refresh: reading rights may wait for the master, which
    // must not happen inside the constructor of a dialog that is about to run modally.
    QMetaObject::invokeMethod(this, &TopologyDialog::_refreshTargets, Qt::QueuedConnection);

    _listView->installEventFilter(this);
    _listView->setViewMode(QListView::IconMode);
    _listView->setFlow(QListView::LeftToRight);
    // A cell is 14 pixels wider (163 - 149) and 18 higher (111 - 93) than the icon. That remainder
    // is what the name and the margins share, so grid size and icon size have to be changed
    // together.
    _listView->setGridSize(QSize(163, 111));
    _listView->setIconSize(QSize(149, 93));
    _listView->setWrapping(true);
    _listView->setWordWrap(true);

    // The view uses ActionsContextMenu, so the order of these calls is the order of its context
    // menu. Adding Properties here also makes Alt+Return work in the list, because its
    // WidgetShortcut context needs a focused widget that holds the action.
    _listView->addAction(_propertiesFormAction);
    _listView->addAction(_rightsFormAction);
    _listView->addAction(_unloadAction);
    _listView->addAction(_deleteAction);
    _listView->addAction(_fixAction);
    _listView->addAction(_cloneAction);
    _listView->addAction(_exportAction);

    if (QsmClient::Session* session = QsmClient::Session::instance()) {
        if (QsmClient::TopologyEntryCatalog* catalog = session->topologyEntryCatalog()) {
            connect(catalog, &QsmClient::Catalog::updateACLFailed, this, &TopologyDialog::_updateACLFailedSlot);
            // From the master's reply: told without a loop of its own.
            connect(catalog, &QsmClient::TopologyEntryCatalog::topologyCloningFailed, this, [this](const QString& text) {
                openPlainBox(QMessageBox::Critical, tr("Topology cloning failed"), text, this);
            });
            // A rename or a change of its properties the master did not take.
            connect(catalog, &QsmClient::TopologyEntryCatalog::topologyUpdateFailed, this, [this](const QString& text) {
                openPlainBox(QMessageBox::Critical, tr("Topology not changed"), text, this);
            });
        }
        // Nothing here may outlive the session's entries.
        const auto ending = [this] {
            // Set before reject(), which otherwise refuses to close while a deletion or a restore
            // is running.
            _sessionEnding = true;
            reject();
        };
        connect(session, &QsmClient::Session::disconnecting, this, ending);
        connect(session, &QsmClient::Session::disconnected, this, ending);
    }
}

// Escape, the Cancel button and closing the window arrive here, since QDialog turns a close into
// reject(). _deleting also covers a restore, so that one cannot be closed away either. The end of
// the session overrides both.
void TopologyDialog::reject()
{
    // Closed meanwhile, the deletion would go on unseen and its end be told nowhere.
    if (_deleting && !_sessionEnding) {
        return;
    }
    QDialog::reject();
}

TopologyDialog::~TopologyDialog()
{
    // The objects unregister before the actions and buttons they name go.
    delete _lockHelper;
    // The helper is also a child of the dialog. A QObject deleted by hand leaves its parent's
    // list, so the later cleanup of the children does not free it a second time.
    _lockHelper = nullptr;
}

// Builds the widgets in two parts: _content, which is disabled as a whole during a deletion, and
// below it the progress row and the result label. The object names are part of the wiring, for
// findChild and for the slots connected by name at the end.
void TopologyDialog::_setupUi()
{
    setObjectName(QStringLiteral("TopologyDialog"));
    setWindowTitle(tr("Topology catalog"));
    // Its usual size, within the screen it opens on (a long name must not push it past).
    QSize size(1037, 493);
    // boundedTo takes the smaller value in each dimension. With 1024 x 768 available the limit is
    // 984 x 708, so the dialog opens at 984 x 493.
    if (const QScreen* shown = screen())
        size = size.boundedTo(shown->availableGeometry().size() - QSize(40, 60));
    resize(size);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(1);
    setSizePolicy(policy);

    _propertiesFormAction = new QAction(tr("Properties"), this);
    _propertiesFormAction->setObjectName(QStringLiteral("action_Properties"));
    _propertiesFormAction->setToolTip(tr("Display topology properties"));
    _propertiesFormAction->setShortcut(QKeySequence(QStringLiteral("Alt+Return")));
    _propertiesFormAction->setShortcutContext(Qt::WidgetShortcut);
    _rightsFormAction = new QAction(tr("Rights"), this);
    _rightsFormAction->setObjectName(QStringLiteral("actionRights"));

    auto* top = new QVBoxLayout(this);
    // Everything but the deletion's line, which stays usable while the rest is busy.
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("content"));
    top->addWidget(_content);
    auto* outer = new QVBoxLayout(_content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    // Created with the dialog as parent, but the layout of _content takes it over, as it does the
    // list and the buttons below. That is how _content->setEnabled(false) reaches them.
    _filterEdit = new FilterLineEdit(this);
    _filterEdit->setObjectName(QStringLiteral("catalogFilterEdit"));
    _filterEdit->setPlaceholderText(tr("Search ..."));
    outer->addWidget(_filterEdit);

    _gridLayout = new QGridLayout;
    _gridLayout->setObjectName(QStringLiteral("gridLayout"));
    _listView = new TopologyListView(this);
    _listView->setObjectName(QStringLiteral("listView"));
    QSizePolicy viewPolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Expanding);
    viewPolicy.setHorizontalStretch(1);
    _listView->setSizePolicy(viewPolicy);
    _listView->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Renaming in place starts from the edit key alone, which leaves double click free for
    // loading. eventFilter holds back F2 while the update right is locked.
    _listView->setEditTriggers(QAbstractItemView::EditKeyPressed);
    _listView->setDropIndicatorShown(false);
    _listView->setDragDropMode(QAbstractItemView::DragDrop);
    _listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list spans both rows of column 0. Beside it, row 0 takes the tool buttons and row 1 the
    // export panel that the constructor adds later.
    _gridLayout->addWidget(_listView, 0, 0, 2, 1);

    _toolColumn = new QWidget(this);
    _toolColumn->setObjectName(QStringLiteral("widget"));
    auto* tools = new QVBoxLayout(_toolColumn);
    tools->setObjectName(QStringLiteral("verticalLayout_3"));
    // The same five names are used again for the tab order below and in the constructor, where the
    // actions are assigned. A change has to be made in these places together.
    for (const char* name : {"toolButtonExport", "unloadButton", "cloneButton", "propertiesButton", "deleteButton"}) {
        auto* button = new QToolButton(_toolColumn);
        button->setObjectName(QLatin1String(name));
        button->setAutoRaise(true);
        tools->addWidget(button);
    }
    tools->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    _gridLayout->addWidget(_toolColumn, 0, 1, Qt::AlignTop | Qt::AlignHCenter);
    outer->addLayout(_gridLayout);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    _newTopoButton = new LockableQPushButton(tr("New topology"), this);
    _newTopoButton->setObjectName(QStringLiteral("newTopoButton"));
    _newTopoButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    _newTopoButton->setProperty("class", QStringLiteral("btn btn--secondary"));
    buttons->addWidget(_newTopoButton);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _loadButton = new LockableQPushButton(tr("Load"), this);
    _loadButton->setObjectName(QStringLiteral("loadButton"));
    _loadButton->setProperty("class", QStringLiteral("btn btn--primary"));
    _loadButton->setDefault(true);
    buttons->addWidget(_loadButton);
    _cancelButton = new QPushButton(tr("Cancel"), this);
    _cancelButton->setObjectName(QStringLiteral("cancelButton"));
    _cancelButton->setProperty("class", QStringLiteral("btn btn--secondary"));
    buttons->addWidget(_cancelButton);
    outer->addLayout(buttons);

    _deletionRow = new QWidget(this);
    _deletionRow->setObjectName(QStringLiteral("deletionRow"));
    auto* deletion = new QHBoxLayout(_deletionRow);
    deletion->setContentsMargins(0, 0, 0, 0);
    _deletionLine = new QLabel(_deletionRow);
    _deletionLine->setObjectName(QStringLiteral("deletionLine"));
    _deletionLine->setTextFormat(Qt::PlainText);
    deletion->addWidget(_deletionLine, 1);
    _deletionBar = new QProgressBar(_deletionRow);
    _deletionBar->setObjectName(QStringLiteral("deletionProgress"));
    _deletionBar->setTextVisible(false);
    deletion->addWidget(_deletionBar);
    _deletionCancel = new QPushButton(tr("Cancel"), _deletionRow);
    _deletionCancel->setObjectName(QStringLiteral("deletionCancelButton"));
    _deletionCancel->setProperty("class", QStringLiteral("btn btn--secondary"));
    deletion->addWidget(_deletionCancel);
    _deletionRow->hide();
    top->addWidget(_deletionRow);
    _deletionResult = new QLabel(this);
    _deletionResult->setObjectName(QStringLiteral("deletionResult"));
    // Names come from other users.
    _deletionResult->setTextFormat(Qt::PlainText);
    _deletionResult->setWordWrap(true);
    // Its lines only: the list keeps the rest.
    _deletionResult->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    _deletionResult->hide();
    top->addWidget(_deletionResult);
    top->setStretch(top->indexOf(_content), 1);
    connect(_deletionCancel, &QPushButton::clicked, this, [this] {
        // The topologies not yet begun are left alone; the running one stops only while
        // stopping keeps it as it was stored.
        _deletionCancelled = true;
        // The flag is set before cancel() is called: should the running deletion end at once,
        // _deleteNext already sees it and starts no other one.
        if (_deletion && _deletion->canCancel()) {
            _deletion->cancel();
        }
        _updateDeletionCancel();
    });

    setTabOrder(_filterEdit, _listView);
    setTabOrder(_listView, _newTopoButton);
    setTabOrder(_newTopoButton, _loadButton);
    // Chains the tool buttons one behind another after Load, so that Tab goes through them in the
    // order they appear in and reaches Cancel last.
    QWidget* previous = _loadButton;
    for (const char* name : {"toolButtonExport", "unloadButton", "cloneButton", "propertiesButton", "deleteButton"}) {
        QWidget* next = _toolColumn->findChild<QWidget*>(QLatin1String(name));
        setTabOrder(previous, next);
        previous = next;
    }
    setTabOrder(previous, _cancelButton);

    // Load accepts before its own slot appends the entries.
    connect(_loadButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Connects the slots named on_<object name>_<signal>, such as on_loadButton_clicked or
    // on_actionRights_triggered. It has to run after the named objects exist. An object renamed
    // above loses its slot without a compile error.
    QMetaObject::connectSlotsByName(this);
}

// Text for a status that keeps a topology from being loaded. Codes 1 to 3 are cleared by Fix, 4
// and 5 last as long as a job runs, and 0 means available and gives an empty string. busyWhy and
// the command rules group the codes the same way, so a new code needs a place there too.
QString TopologyDialog::statusText(int status)
{
    switch (status) {
    case 1:
        return tr("The topology contains entities with UUID conflicts");
    case 2:
        return tr("The topology has an UUID conflict");
    case 3:
        return tr("The topology has a loading error. Please check that all entities are available for use.");
    case 4:
        return tr("The topology is currently being exported");
    case 5:
        return tr("The topology is currently being cloned");
    default:
        return QString();
    }
}

// Resolves the ids collected by Load or double click at the time of the call. An id found neither
// in the catalog nor in the model is left out, so the list can be shorter than the selection was,
// or empty. The entries are not handed over to the caller.
QList<QsmClient::TopologyEntry*> TopologyDialog::selectedEntries() const
{
    QList<QsmClient::TopologyEntry*> entries;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyEntryCatalog* catalog = session ? session->topologyEntryCatalog() : nullptr;
    for (const qlonglong id : _selectedEntries) {
        QsmClient::TopologyEntry* entry = catalog ? catalog->topologyEntryByID(id) : nullptr;
        if (!entry) {
            // Without a catalog the model's row is the only holder left.
            TopologyItem* item = _model->itemById(id);
            entry = item ? item->topologyEntry() : nullptr;
        }
        if (entry) {
            entries << entry;
        }
    }
    return entries;
}

// The index must come from _model, whose internal pointer is the item. A proxy index has to go
// through mapToSource first, as _getItemFromProxyIndex does, or the cast would yield a pointer to
// something else.
TopologyItem* TopologyDialog::_getItemFromIndex(const QModelIndex& index)
{
    return index.isValid() ? static_cast<TopologyItem*>(index.internalPointer()) : nullptr;
}

TopologyItem* TopologyDialog::_getItemFromProxyIndex(const QModelIndex& proxyIndex) const
{
    return proxyIndex.isValid() ? _getItemFromIndex(_proxyModel->mapToSource(proxyIndex)) : nullptr;
}

// The order is that of the selection model, not necessarily that of the rows. The pointers are
// good until events run again, since a push may remove an item; code that opens a box keeps ids,
// UUIDs or guarded pointers instead.
QVector<TopologyItem*> TopologyDialog::_getSelectedItems() const
{
    QVector<TopologyItem*> items;
    for (const QModelIndex& index : _listView->selectionModel()->selectedIndexes()) {
        if (TopologyItem* item = _getItemFromProxyIndex(index)) {
            items << item;
        }
    }
    return items;
}

// With several items selected this gives whichever the selection model lists first. The commands
// built on it (Properties, Fix, Clone) are greyed in that case by _updateCurrentItems.
TopologyItem* TopologyDialog::_getSelectedItem() const
{
    const QModelIndexList selected = _listView->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : _getItemFromProxyIndex(selected.first());
}

// Two sets of rules: a single item, or none, gets reasons that name it, while several are judged
// together and get a common reason.
void TopologyDialog::_updateSelectedItems()
{
    const QVector<TopologyItem*> items = _getSelectedItems();
    if (items.size() > 1) {
        _updateCurrentItems(items);
    } else {
        _updateCurrentItem(items.isEmpty() ? nullptr : items.first());
    }
}

namespace {

// Why a topology's state keeps a command off; empty when it does not.
QString busyWhy(const QString& name, int status)
{
    if (status == 4)
        return TopologyDialog::tr("%1 is being exported: wait until that ends.").arg(name);
    if (status == 5)
        return TopologyDialog::tr("%1 is being cloned: wait until that ends.").arg(name);
    if (status >= 1 && status <= 3)
        return TopologyDialog::tr("%1 needs fixing first (Fix).").arg(name);
    return {};
}

} // namespace

// Sets the commands for one item, or for none when the item is null. For instance, an unloaded
// topology with status 2 can be fixed and deleted, while Load, Clone and Export are off and say
// that it needs fixing. With status 5, Load, Delete, Fix, Clone and Export are off, but Properties
// and Rights stay on.
void TopologyDialog::_updateCurrentItem(TopologyItem* item)
{
    const bool any = item != nullptr;
    // -1 stands for no item. It equals none of the codes tested below, and busyWhy is not asked
    // about it.
    const int status = any ? item->status() : -1;
    const bool loaded = any && item->isLoaded();
    // Blocks deletion even when the topology is idle. Its reason is told before a busy state,
    // because waiting would not remove it.
    const bool linkedParent = any && item->topologyEntry() && item->topologyEntry()->containsLinkedCloneParent();
    const QString name = any && item->topologyEntry() ? item->topologyEntry()->getShortName() : QString();
    const QString busy = any ? busyWhy(name, status) : QString();
    // Each reason for when the command is off, from the same rules as its state.
    GreyedTip::setEnabled(_propertiesFormAction, any, tr("Select a topology to see its properties."));
    GreyedTip::setEnabled(_rightsFormAction, any, tr("Select a topology to change its rights."));
    GreyedTip::setEnabled(_loadButton, any && status == 0, any ? busy : tr("Select a topology to load it."));
    GreyedTip::setEnabled(_deleteAction, any && status != 4 && status != 5 && !linkedParent,
                          !any ? tr("Select a topology to delete it.")
                              : linkedParent
                              ? tr("%1 holds the parent of linked clones: delete the clones first.").arg(name)
                              : busy);
    // Depends on the loaded state alone: a loaded topology can be unloaded whatever its status is.
    GreyedTip::setEnabled(_unloadAction, loaded,
                          any ? tr("%1 is not loaded: there is nothing to unload.").arg(name)
                              : tr("Select a loaded topology to unload it."));
    GreyedTip::setEnabled(_fixAction, any && status >= 1 && status <= 3,
                          !any              ? tr("Select a topology that needs fixing.")
                              : status == 0 ? tr("%1 needs no fixing.").arg(name)
                                            : busy);
    const QString unloadFirst = tr("%1 is loaded: unload it first.").arg(name);
    // A status other than 0 is told before the loaded state, so a topology that is both loaded and
    // in need of fixing shows the Fix hint here. Export tells the two in the opposite order.
    GreyedTip::setEnabled(_cloneAction, any && status == 0 && !loaded,
                          !any ? tr("Select an available, unloaded topology to clone it.")
                               : (status != 0 ? busy : unloadFirst));
    GreyedTip::setEnabled(_exportAction, any && status == 0 && !loaded, _exportWhy(any, status == 0, loaded));
}

// Shared by the single and the multiple selection, hence the wording without a name. Being loaded
// is told before being unavailable, and the result is empty when nothing stands in the way.
QString TopologyDialog::_exportWhy(bool any, bool available, bool loaded)
{
    if (!any)
        return tr("Select a topology to export it.");
    if (loaded)
        return tr("Export needs an unloaded topology: unload it first.");
    if (!available)
        return tr("Export needs an available topology: this one is busy or needs fixing.");
    return {};
}

// Combines the items with "and": a command stays on if no selected item speaks against it. The
// list must not be empty, because the flags start as true and would then switch commands on for
// nothing; _updateSelectedItems calls this for two items or more.
void TopologyDialog::_updateCurrentItems(const QVector<TopologyItem*>& items)
{
    const QString one = tr("Several topologies are selected: select only one.");
    GreyedTip::setEnabled(_propertiesFormAction, false, one);
    GreyedTip::setEnabled(_fixAction, false, one);
    GreyedTip::setEnabled(_cloneAction, false, one);
    bool allAvailable = true;
    bool noneBusyOrParent = true;
    bool allLoaded = true;
    // Not the opposite of allLoaded. With one loaded and one unloaded topology both are false, so
    // neither Unload nor Export is offered, while Load still is if both have status 0.
    bool noneLoaded = true;
    for (TopologyItem* item : items) {
        const int status = item->status();
        const bool linkedParent = item->topologyEntry() && item->topologyEntry()->containsLinkedCloneParent();
        allAvailable = allAvailable && status == 0;
        noneBusyOrParent = noneBusyOrParent && status != 4 && status != 5 && !linkedParent;
        allLoaded = allLoaded && item->isLoaded();
        noneLoaded = noneLoaded && !item->isLoaded();
    }
    const QString busy = tr("One of the selected topologies is busy or needs fixing.");
    const QString busyOrParent = tr("One of the selected topologies is busy or holds the parent of linked clones.");
    GreyedTip::setEnabled(_loadButton, allAvailable, busy);
    // Stricter than for a single item, where Rights needs nothing but a selection: here one busy
    // topology, or one holding the parent of linked clones, switches it off.
    GreyedTip::setEnabled(_rightsFormAction, noneBusyOrParent, busyOrParent);
    GreyedTip::setEnabled(_deleteAction, noneBusyOrParent, busyOrParent);
    GreyedTip::setEnabled(_unloadAction, allLoaded,
                          tr("One of the selected topologies is not loaded: select only loaded ones to unload them."));
    GreyedTip::setEnabled(_exportAction, allAvailable && noneLoaded, _exportWhy(true, allAvailable, !noneLoaded));
}

void TopologyDialog::_refreshTargets()
{
    // Cleared before the list is handed over. That call may wait for the master, and a selection
    // that changes meanwhile must be able to raise the flag again.
    _targetsPending = false;
    QsmClient::LockableObjectTargetsHandler::TargetList targets;
    for (TopologyItem* item : _getSelectedItems()) {
        // An item without an entry adds no target. With nothing selected an empty list is set,
        // which replaces the targets of the previous selection.
        if (const QsmClient::TopologyEntry* entry = item->topologyEntry()) {
            targets.insert({std::shared_ptr<Strovex::ACLTarget>(entry->entry()), TOPOLOGY_ENTRY_PREFIX});
        }
    }
    _targetsHandler->setTargetsList(std::move(targets));
}

void TopologyDialog::_listViewSelectionChangedSlot(QItemSelection, QItemSelection) { _updateSelectedItems(); }

void TopologyDialog::_sourceDataChanged(QModelIndex, QModelIndex) { _updateSelectedItems(); }

// Rows that no longer match leave the proxy and with it the selection. The rowsRemoved connection
// then updates the commands, so none keeps acting on a hidden topology.
void TopologyDialog::on_catalogFilterEdit_textChanged(QString currentText)
{
    _proxyModel->setFilterFixedString(currentText);
}

// Tests the status again, since it may have changed after the button was last updated; items that
// are not available are skipped. Ids are stored because the caller resolves them later, when an
// item pointer might no longer be good.
void TopologyDialog::on_loadButton_clicked()
{
    for (TopologyItem* item : _getSelectedItems()) {
        if (item->status() == 0) {
            _selectedEntries << item->getID();
        }
    }
}

void TopologyDialog::on_newTopoButton_clicked() { Q_EMIT createTopologyRequested(); }

void TopologyDialog::on_listView_doubleClicked(QModelIndex index)
{
    // The double click does not pass through the disabled button, so the missing right to use the
    // topology has to stop it here.
    if (_loadLocked) {
        return;
    }
    TopologyItem* item = _getItemFromProxyIndex(index);
    if (!item) {
        return;
    }
    const int status = item->status();
    if (status == 0) {
        _selectedEntries << item->getID();
        accept();
        return;
    }
    // The box is a child of this dialog and runs its own event loop. If the dialog goes meanwhile,
    // the box goes with it, the guarded pointer becomes null and the delete below does nothing.
    QPointer<QMessageBox> box = makeFailureBox(QMessageBox::Warning, tr("Unable to load topology"), statusText(status),
                                               this);
    // Names come from other users.
    setFailureOutcome(box, tr("\"%1\" was not opened.").arg(item->getShortName()));
    box->setDefaultButton(QMessageBox::Ok);
    box->exec();
    delete box;
}

// Returning true swallows F2 before the view sees it, so renaming does not open while the update
// right is locked. Other keys, and F2 with the right granted, go on as usual.
bool TopologyDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _listView && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2
        && _updateLocked) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TopologyDialog::_updateACLFailedSlot(QString errorMessage)
{
    // The message carries names that other users chose.
    execFailureBox(QMessageBox::Critical, tr("Rights not changed"), errorMessage, this);
}

// Hands the panel the ids selected at this moment. A later change of the selection is not passed
// on from here; Export has to be triggered again for that.
void TopologyDialog::_exportSlot()
{
    std::vector<qint64> ids;
    for (TopologyItem* item : _getSelectedItems()) {
        ids.push_back(item->getID());
    }
    if (ids.empty()) {
        return;
    }
    _exportWidget->setTopologyList(ids);
    _exportWidget->show();
}

namespace {

// Names for the questions before Unload and Delete. With users 3, 8 and 9 connected, where 3 is
// the session's own and the list knows just 8, the result is the own name, the name of 8 and "1
// other user(s)".
QStringList userNames(const TopologyItem* item)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    const std::shared_ptr<Strovex::User> self = session ? session->user() : nullptr;
    // The session's own user by his name even where the user list is not readable; the
    // others the list does not name yet are counted, never left out.
    QStringList names;
    int unnamed = 0;
    for (const qlonglong id : item->connectedUsers()) {
        const QString name = self && self->id == id ? session->userName()
            : users                                 ? users->getUserNameById(id)
                                                    : QString();
        if (name.isEmpty())
            ++unnamed;
        else
            names << name;
    }
    if (unnamed > 0)
        names << TopologyDialog::tr("%n other user(s)", nullptr, unnamed);
    return names;
}

// Decides whether the delete question offers to remove the entities from the catalog as well. An
// item without an entry counts as using none.
bool usesEntityEntries(const TopologyItem* item)
{
    QsmClient::TopologyEntry* entry = item->topologyEntry();
    const std::shared_ptr<Qsm::TopologyEntry> slice = entry ? entry->topologyEntry() : nullptr;
    return slice && !slice->entityEntries.empty();
}

// Taken before a box runs: an item may go while it is open, its id stays usable.
QList<QUuid> uuidsOf(const QVector<TopologyItem*>& items)
{
    QList<QUuid> uuids;
    for (const TopologyItem* item : items) {
        // Items without an entry are left out, so the result can be shorter than the list passed
        // in and must not be matched to it by position.
        if (QsmClient::TopologyEntry* entry = item->topologyEntry()) {
            uuids << entry->getUUID();
        }
    }
    return uuids;
}

} // namespace

void TopologyDialog::on_action_Properties_triggered()
{
    if (_deleting) {
        return;
    }
    // The update right of this very selection: targets still queued behind a selection
    // change are asked now, so the editor never opens on the previous selection's answer.
    if (_targetsPending) {
        // The refresh may wait for the master and run events, during which this dialog can be
        // destroyed. The guard is tested before another member is touched.
        QPointer<TopologyDialog> self(this);
        _refreshTargets();
        if (!self) {
            return;
        }
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    QPointer<QsmClient::TopologyManager> manager = session ? session->topologyManager() : nullptr;
    // Fetched after the refresh on purpose: the events it may run can change the selection or
    // remove the item, so a pointer taken earlier could be stale.
    TopologyItem* item = _getSelectedItem();
    QsmClient::TopologyEntry* entry = item ? item->topologyEntry() : nullptr;
    if (!manager || !entry) {
        return;
    }
    // The copy belongs to this call: the entry may leave the catalog while it is shown.
    QObject owner;
    // The owner is declared before the editor and so destroyed after it, which keeps the copy
    // alive for as long as the editor shows it. A null copy means there is nothing to edit.
    QsmClient::TopologyEntry* copy = manager->duplicateEntryByUUID(entry->getUUID(), &owner);
    if (!copy) {
        return;
    }
    // Without the update right, or with a status other than 0, the properties can be looked at but
    // not changed.
    const bool readOnly = _updateLocked || static_cast<int>(copy->getStatus()) != 0;
    EntryPropertiesDialog editor(copy, nullptr, readOnly, false);
    auto* handler = new QsvDialogHandler(item, &editor, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(item->getShortName()));
    connect(&editor, &EntryPropertiesDialog::entryValidated, this, [this, manager, copy] {
        // The right may have been withdrawn while the editor was open.
        if (!_updateLocked && manager) {
            // The master's answer may come after this dialog has closed, so the callback holds a
            // guarded pointer and says nothing when it is null.
            QPointer<TopologyDialog> self(this);
            manager->updateEntry(copy, [self](const QString& sentence) {
                if (self)
                    openPlainBox(QMessageBox::Critical, tr("Topology not changed"), sentence, self);
            });
        }
    });
    editor.setWindowModality(Qt::ApplicationModal);
    editor.exec();
}

// The editor works on copies of the catalog items, and the originals change only through the
// catalog once the edit is accepted. ids and copies grow together, one of each for every item that
// has a catalog item; the checks after the editor rely on that.
void TopologyDialog::on_actionRights_triggered()
{
    if (_deleting) {
        return;
    }
    const QVector<TopologyItem*> items = _getSelectedItems();
    QList<qlonglong> ids;
    QVector<QsmClient::CatalogItem*> copies;
    for (TopologyItem* item : items) {
        QsmClient::CatalogItem* source = item->catalogItem();
        if (!source) {
            continue;
        }
        ids << item->getID();
        copies << source->duplicateCatalogItem(this);
    }
    if (copies.isEmpty()) {
        return;
    }
    // The copies are children of this dialog, and the editor runs its own event loop. The guarded
    // pointers show afterwards which copies still exist, where a plain pointer would dangle.
    QList<QPointer<QsmClient::CatalogItem>> guards;
    for (QsmClient::CatalogItem* copy : qAsConst(copies)) {
        guards << copy;
    }
    bool accepted = false;
    QPointer<TopologyDialog> self(this);
    {
        // The block ends the editor's life before the copies it was given are handed to the
        // catalog or deleted below.
        AccessRightDialog dialog(copies, this);
        auto* handler = new QsvDialogHandler(items, &dialog, this);
        handler->setSourceDestroyedMessage(tr("One of the selected topologies was deleted. Operation aborted."));
        dialog.setWindowModality(Qt::WindowModal);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (!self) {
        return;
    }
    // A topology that went while the editor was open makes the whole edit void, as the
    // handler said; so does a session that ended.
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyEntryCatalog* catalog = session ? session->topologyEntryCatalog() : nullptr;
    for (const qlonglong id : qAsConst(ids)) {
        if (!catalog || !catalog->topologyEntryByID(id)) {
            accepted = false;
        }
    }
    // Settles the ownership of the copies that are left: accepted ones go to the catalog, the
    // others are deleted here. Without that they would pile up as children of the dialog until it
    // closes.
    for (const QPointer<QsmClient::CatalogItem>& copy : qAsConst(guards)) {
        if (!copy) {
            continue;
        }
        // The catalog cannot be null in this branch. ids holds one entry per copy and is not
        // empty, so a missing catalog would have cleared accepted in the loop above.
        if (accepted) {
            // Taken and freed by the catalog.
            catalog->setACLsForCatalogItem(copy.data());
        } else {
            delete copy.data();
        }
    }
}

// First of three steps: read what is defined in the loaded topologies, ask in _askDelete, then run
// in _startDeletions. Time may pass between the steps, so the later ones check their conditions
// again.
void TopologyDialog::onActionDeleteTriggered()
{
    if (_deleting) {
        return;
    }
    const QVector<TopologyItem*> items = _getSelectedItems();
    if (items.isEmpty() || !QsmClient::Session::instance()) {
        return;
    }
    // A loaded one is unloaded on its way out, which stops and undefines what is defined
    // in it: read before the question, as Unload does.
    _readDefinedThen(items, &TopologyDialog::_askDelete);
}

// Runs directly when none of the topologies is loaded, otherwise after the master's answers. That
// is why it takes ids and looks the items up anew: one removed meanwhile drops out of the
// question, and if none is left nothing is asked.
void TopologyDialog::_askDelete(const QList<qlonglong>& ids, const QHash<qlonglong, QStringList>& defined,
                                const QStringList& failures)
{
    QVector<TopologyItem*> items;
    for (const qlonglong id : ids) {
        if (TopologyItem* item = _model->itemById(id)) {
            items << item;
        }
    }
    if (items.isEmpty() || _deleting || !QsmClient::Session::instance()) {
        return;
    }
    const bool one = items.size() == 1;
    QStringList names;
    QStringList connected;
    for (const TopologyItem* item : items) {
        names << item->getShortName();
        if (item->isLoaded()) {
            connected << QStringLiteral("%1: %2").arg(item->getShortName(), userNames(item).join(QLatin1Char(',')));
        }
    }
    // The question names what goes.
    QString text = connected.isEmpty()
        ? namedQuestion(tr("Delete the topology %1?"), tr("Delete the %1 topologies %2?"), names)
        : namedQuestion(tr("Delete the topology %1? It is loaded and in use."),
                        tr("Delete the %1 topologies %2? At least one of them is loaded and in use."), names);
    // For a single topology the entities stand alone, as in "vm1, vm2". For several, each line
    // starts with its topology, as in "Lab: vm1, vm2", so that it is clear which one stops what.
    QStringList stopped;
    for (const TopologyItem* item : items) {
        const QStringList entities = item->topologyEntry() ? defined.value(item->topologyEntry()->getID())
                                                           : QStringList();
        if (!entities.isEmpty()) {
            stopped << (one ? entities.join(QStringLiteral(", "))
                            : QStringLiteral("%1: %2").arg(item->getShortName(), entities.join(QStringLiteral(", "))));
        }
    }
    // When several reads failed, the first failure stands for them. An empty sentence means there
    // is nothing to add, and the question stays as it is.
    const QString stops = unloadStopsSentence(stopped, failures.isEmpty() ? QString() : failures.first());
    if (!stops.isEmpty()) {
        text += QStringLiteral("\n\n") + stops;
    }
    QMessageBox box(QMessageBox::Warning, one ? tr("Delete Topology") : tr("Delete Topologies"), text,
                    QMessageBox::NoButton, this);
    // Names come from other users.
    box.setTextFormat(Qt::PlainText);
    QPushButton* no = box.addButton(QMessageBox::No);
    QPushButton* deleteButton = box.addButton(QMessageBox::Yes);
    deleteButton->setText(one ? tr("&Delete topology") : tr("&Delete topologies"));
    QPushButton* withEntities = nullptr;
    // The second delete button exists only if at least one selected topology uses entity entries.
    // The first is then renamed to "only", so that the two say how they differ.
    if (std::any_of(items.cbegin(), items.cend(), usesEntityEntries)) {
        withEntities = box.addButton(QMessageBox::Yes);
        withEntities->setText(one ? tr("Delete topology and its &entities in catalog")
                                  : tr("Delete topologies and their &entities in catalog"));
        withEntities->setIcon(QIcon());
        deleteButton->setText(one ? tr("&Delete topology only") : tr("&Delete topologies only"));
    }
    auto* handler = new QsvDialogHandler(nullptr, &box, this);
    // The handler is given the items one by one, because the removal of a single one while the box
    // is open already voids the question.
    for (TopologyItem* item : items) {
        handler->addSourceObject(item);
    }
    handler->setSourceDestroyedMessage(one ? tr("The selected topology was deleted. Operation aborted.")
                                           : tr("One of the selected topologies was deleted. Operation aborted."));
    box.setDefaultButton(no);
    if (!connected.isEmpty()) {
        box.setDetailedText(tr("Connected users:\n %1").arg(connected.join(QLatin1Char('\n'))));
    }
    const QList<QUuid> uuids = uuidsOf(items);
    box.setWindowModality(Qt::ApplicationModal);
    QPointer<TopologyDialog> self(this);
    box.exec();
    // Both delete buttons were added as the standard Yes button, so the result of exec() cannot
    // tell them apart. The button that was clicked can.
    QAbstractButton* clicked = box.clickedButton();
    const bool entities = withEntities && clicked == withEntities;
    // No, Escape and a box closed without a click end here. The test that withEntities exists
    // keeps a null clicked button from being taken for that choice.
    if (!self || (clicked != deleteButton && !entities)) {
        return;
    }
    _startDeletions(uuids, entities);
}

// Resets the state of the whole run before the first step, since _deleteNext and the signal
// handlers read it. A plain deletion comes here from _askDelete, a cut one that is to be finished
// from _offerNextCut with a single UUID.
void TopologyDialog::_startDeletions(const QList<QUuid>& uuids, bool entities)
{
    // One topology after another, each sent without waiting: the rest of the dialog is
    // busy until the last has ended, the progress line and its Cancel stay usable.
    _deleting = true;
    _deletionCancelled = false;
    _deletionQueue = uuids;
    _deletionCount = int(uuids.size());
    _deletionEntities = entities;
    _deletionReports.clear();
    // Stays true until one topology ends otherwise than asked. _endDeletions uses it to choose
    // between the quiet result label and a warning box.
    _deletionsAsAsked = true;
    _deletionResult->hide();
    _deletionResult->clear();
    _content->setEnabled(false);
    _deletionCancel->setEnabled(true);
    _deletionCancel->setToolTip(QString());
    // An empty range shows a bar that is busy without a measure, until the first progress signal
    // brings a total.
    _deletionBar->setRange(0, 0);
    _deletionLine->setText(QString());
    _deletionRow->show();
    _deleteNext();
}

// One step of the run: takes the next UUID, starts its deletion and returns. The finished signal
// calls it again, so two topologies are not deleted at the same time. An empty queue, a cancel or
// a lost session leads to _endDeletions.
void TopologyDialog::_deleteNext()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    if (_deletionQueue.isEmpty() || _deletionCancelled || !session || !session->topologyManager()) {
        _endDeletions();
        return;
    }
    const QUuid uuid = _deletionQueue.takeFirst();
    // Position counted from 1, after the UUID was taken from the queue. With three topologies the
    // first leaves two waiting, so 3 - 2 gives 1, and the last gives 3 - 0 = 3.
    const int index = _deletionCount - int(_deletionQueue.size());
    // removeAll returns how many marks it removed. Not zero means the user chose to finish this
    // cut deletion, and the mark is used up by the same call. _deletionEntities plays no part in
    // that case.
    _deletion = _finishing.removeAll(uuid) ? session->topologyManager()->finishCutDeletion(uuid)
                                           : session->topologyManager()->deleteTopologyByUUID(uuid, _deletionEntities);
    if (!_deletion) {
        _deletionReports << tr("A selected topology is no longer in the catalog: it was not deleted.");
        // Goes on through the event loop instead of calling itself, so a long row of vanished
        // topologies does not nest calls.
        QTimer::singleShot(0, this, &TopologyDialog::_deleteNext);
        return;
    }
    connect(_deletion, &QsmClient::TopologyDeletion::progress, this, [this, index](int done, int total, QString line) {
        _deletionLine->setText(
            _deletionCount > 1 ? tr("%1 (topology %2 of %3)").arg(line).arg(index).arg(_deletionCount) : line);
        _deletionBar->setRange(0, total);
        _deletionBar->setValue(done);
        _updateDeletionCancel();
    });
    // The lambda keeps its own pointer, because _deletion is replaced as soon as the next step
    // starts, and the report must come from the deletion that ended.
    QsmClient::TopologyDeletion* deletion = _deletion;
    connect(deletion, &QsmClient::TopologyDeletion::finished, this, [this, deletion] {
        _deletionReports << deletion->report();
        // A cancelled deletion that left its topology untouched did what the user asked and counts
        // as a success. One that was cancelled after something had changed, or that did not
        // complete, leads to the warning box.
        if (!deletion->complete() && !(deletion->cancelled() && deletion->untouched())) {
            _deletionsAsAsked = false;
        }
        _deleteNext();
    });
}

// Cancel is useful while the running deletion can still stop or others are waiting. On the second
// of three, past the point of stopping, it stays enabled and the tooltip gives the refusal and
// says that the rest can still be spared. On the last one it is greyed and only the refusal is
// shown.
void TopologyDialog::_updateDeletionCancel()
{
    const bool current = _deletion && _deletion->canCancel();
    const bool later = !_deletionQueue.isEmpty();
    _deletionCancel->setEnabled(!_deletionCancelled && (current || later));
    QString tip;
    if (_deletion && !current && !_deletionCancelled) {
        tip = _deletion->cancelRefusal();
        if (later && !tip.isEmpty()) {
            tip += QLatin1Char(' ') + tr("Cancel leaves the other selected topologies undeleted.");
        }
    }
    _deletionCancel->setToolTip(tip);
}

// Single exit of a run, whether finished, cancelled or cut off by the end of the session. It frees
// the dialog first and reports afterwards, so that the window is usable while the result is read.
void TopologyDialog::_endDeletions()
{
    _deletion = nullptr;
    _deleting = false;
    _deletionRow->hide();
    _content->setEnabled(true);
    // Added only when something was still waiting. A cancel during the last topology is covered by
    // that deletion's own report.
    if (_deletionCancelled && !_deletionQueue.isEmpty()) {
        _deletionReports << tr("The deletion was cancelled before the other selected topologies: they were not "
                               "deleted.");
    }
    _deletionQueue.clear();
    // A mark left over from a cancelled run would make a later ordinary deletion of the same
    // topology take the finishing path.
    _finishing.clear();
    // The next deletion cut short is asked about once this one is told.
    QTimer::singleShot(0, this, &TopologyDialog::_offerNextCut);
    if (_deletionReports.isEmpty()) {
        return;
    }
    // When everything went as asked, the reports appear in the label under the list and need no
    // click. The label stays until the next deletion or restore hides it.
    if (_deletionsAsAsked) {
        _deletionResult->setText(_deletionReports.join(QLatin1Char('\n')));
        _deletionResult->show();
        _deletionReports.clear();
        return;
    }
    // Not waited for: the dialog goes on while the box is read.
    // Names come from other users: plain text.
    QMessageBox* box = makeFailureBox(QMessageBox::Warning,
                                      _deletionCount > 1 ? tr("Delete Topologies") : tr("Delete Topology"),
                                      _deletionReports.join(QStringLiteral("\n\n")), this);
    // open() returns at once and no variable keeps the box, so it has to delete itself when it is
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    _deletionReports.clear();
    box->open();
}

// Entry point for deletions that were cut short. It notes their UUIDs and starts the questions,
// which then follow one another; calling it again starts over with the current list.
void TopologyDialog::offerCutDeletions()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyManager* manager = session ? session->topologyManager() : nullptr;
    if (!manager) {
        return;
    }
    _cuts.clear();
    for (const QsmClient::CutDeletion& cut : manager->cutDeletions()) {
        _cuts << cut.uuid;
    }
    _offerNextCut();
}

// Asks about one cut deletion and returns. While a deletion or a restore runs it gives up without
// touching _cuts, and the end of that run calls it again, so no question is lost and none opens
// over a running job.
void TopologyDialog::_offerNextCut()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyManager* manager = session ? session->topologyManager() : nullptr;
    if (!manager || _deleting || _sessionEnding || _cuts.isEmpty()) {
        return;
    }
    const QUuid uuid = _cuts.takeFirst();
    // The list was noted earlier, and the previous answers may have changed things since. The note
    // is looked up again, and a UUID that stays null means it no longer exists, so the next one is
    // tried.
    QsmClient::CutDeletion cut;
    for (const QsmClient::CutDeletion& noted : manager->cutDeletions()) {
        if (noted.uuid == uuid) {
            cut = noted;
        }
    }
    if (cut.uuid.isNull()) {
        return _offerNextCut();
    }
    QsmClient::TopologyEntryCatalog* catalog = session->topologyEntryCatalog();
    const bool gone = !catalog || !catalog->topologyEntryByUUID(uuid);
    // Names come from other users: plain text.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Deletion not ended"), manager->cutDeletionState(cut),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    // With the topology gone from the catalog there is no choice to offer. The box only informs,
    // and closing it in whatever way drops the note and moves on to the next.
    if (gone) {
        box->addButton(QMessageBox::Ok);
        connect(box, &QMessageBox::finished, this, [this, uuid] {
            // The session is asked for again, because it may have ended while the box was open.
            if (QsmClient::Session* now = QsmClient::Session::instance(); now && now->topologyManager()) {
                now->topologyManager()->forgetCutDeletion(uuid);
            }
            QTimer::singleShot(0, this, &TopologyDialog::_offerNextCut);
        });
        box->open();
        return;
    }
    QPushButton* finish = box->addButton(tr("&Finish the deletion"), QMessageBox::DestructiveRole);
    // Restore writes back what the note sealed: not offered when that cannot be read.
    QPushButton* restore = cut.unreadable.isEmpty()
        ? box->addButton(tr("&Restore it as it was saved"), QMessageBox::AcceptRole)
        : nullptr;
    QPushButton* later = box->addButton(tr("Decide &later"), QMessageBox::RejectRole);
    // Return and Escape both postpone the decision: the note is kept, and neither the deletion nor
    // the restore starts by accident.
    box->setDefaultButton(later);
    box->setEscapeButton(later);
    // Copied because the answer comes after this method has returned, when the local note no
    // longer exists.
    const QString name = cut.name;
    connect(box, &QMessageBox::finished, this, [this, box, finish, restore, uuid, name] {
        // Null when the box was closed without a click. The restore branch therefore tests its
        // pointer first: with no Restore button both would be null and would compare equal.
        QAbstractButton* clicked = box->clickedButton();
        if (clicked == finish) {
            // The mark has to be set before _startDeletions, whose first step already reads it to
            // choose finishing over a new deletion. The entities argument is not used on that
            // path.
            _finishing << uuid;
            _startDeletions({uuid}, false);
        } else if (restore && clicked == restore) {
            _restoreCut(uuid, name);
        } else {
            QTimer::singleShot(0, this, &TopologyDialog::_offerNextCut);
        }
    });
    box->open();
}

// Borrows the row and the _deleting flag of the deletions, so the dialog is blocked in the same
// way, but with Cancel greyed. The callback releases it again and then offers the next cut
// deletion.
void TopologyDialog::_restoreCut(const QUuid& uuid, const QString& name)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyManager* manager = session ? session->topologyManager() : nullptr;
    if (!manager || _deleting) {
        return;
    }
    _deleting = true;
    _deletionResult->hide();
    _content->setEnabled(false);
    _deletionCancel->setEnabled(false);
    _deletionCancel->setToolTip(tr("A restore goes on to its end."));
    _deletionBar->setRange(0, 0);
    _deletionLine->setText(tr("Restoring '%1' as it was saved before its deletion").arg(name));
    _deletionRow->show();
    QPointer<TopologyDialog> self(this);
    manager->restoreCutDeletion(uuid, [self](bool restored, const QString& report) {
        if (!self) {
            return;
        }
        // Cleared before the next offer is scheduled, because _offerNextCut returns early while
        // the flag is set.
        self->_deleting = false;
        self->_deletionRow->hide();
        self->_content->setEnabled(true);
        if (restored) {
            self->_deletionResult->setText(report);
            self->_deletionResult->show();
        } else {
            QMessageBox* box = makeFailureBox(QMessageBox::Warning, tr("Restore Topology"), report, self.data());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->open();
        }
        QTimer::singleShot(0, self.data(), &TopologyDialog::_offerNextCut);
    });
}

void TopologyDialog::onActionUnloadTriggered()
{
    if (_deleting) {
        return;
    }
    const QVector<TopologyItem*> items = _getSelectedItems();
    if (items.isEmpty() || !QsmClient::Session::instance()) {
        return;
    }
    // The master stops and undefines what is defined in them: read before the question.
    _readDefinedThen(items, &TopologyDialog::_askUnload);
}

// Collects what is defined in the loaded topologies and then calls the given question once. Items
// without an entry are dropped. With nothing loaded the question is asked directly; otherwise it
// waits for the last answer and is skipped if the dialog has gone by then.
void TopologyDialog::_readDefinedThen(const QVector<TopologyItem*>& items, Ask ask)
{
    struct Reading
    {
        QList<qlonglong> ids;
        QHash<qlonglong, QStringList> defined;
        QStringList failures;
        int awaited = 0;
    };
    // Shared by the callbacks, which run after this method has returned. The last one to go frees
    // it.
    auto reading = std::make_shared<Reading>();
    QList<QsmClient::Topology*> loaded;
    for (TopologyItem* item : items) {
        if (QsmClient::TopologyEntry* entry = item->topologyEntry()) {
            reading->ids << entry->getID();
            if (item->topology()) {
                loaded << item->topology();
            }
        }
    }
    if (loaded.isEmpty()) {
        (this->*ask)(reading->ids, {}, {});
        return;
    }
    // Set to the full number before the first request goes out. Counted up in the loop instead, a
    // first answer that came at once would bring it to zero and ask too early. With three loaded,
    // the answers take it to 2, 1 and 0, and the last one triggers the question.
    reading->awaited = loaded.size();
    QPointer<TopologyDialog> self(this);
    auto answered = [self, reading, ask] {
        if (--reading->awaited == 0 && self) {
            // From the master's reply: the question's own loop runs from the event loop.
            QTimer::singleShot(0, self.data(), [self, reading, ask] {
                if (self) {
                    (self.data()->*ask)(reading->ids, reading->defined, reading->failures);
                }
            });
        }
    };
    for (QsmClient::Topology* topology : qAsConst(loaded)) {
        const qlonglong id = topology->topologyEntry() ? topology->topologyEntry()->getID() : 0;
        topology->readDefinedEntities([reading, id, answered](const QStringList& names, const QString& failure) {
            // A failed read counts as an answer too, or the question would not come. Topologies
            // with nothing defined get no key, and looking them up later gives an empty list.
            if (!failure.isEmpty()) {
                reading->failures << failure;
            } else if (!names.isEmpty()) {
                reading->defined.insert(id, names);
            }
            answered();
        });
    }
}

// Like _askDelete it looks the items up anew by id, as the answers may have taken a while. It
// opens the box and returns; the unloading itself happens in the finished handler.
void TopologyDialog::_askUnload(const QList<qlonglong>& ids, const QHash<qlonglong, QStringList>& defined,
                                const QStringList& failures)
{
    QVector<TopologyItem*> items;
    for (const qlonglong id : ids) {
        if (TopologyItem* item = _model->itemById(id)) {
            items << item;
        }
    }
    if (items.isEmpty() || _deleting) {
        return;
    }
    const bool one = items.size() == 1;
    QStringList lines;
    QStringList stopped;
    for (const TopologyItem* item : items) {
        const QStringList names = userNames(item);
        // One line per topology for the details: "Lab: ann, bob", or just "Lab" when no user is
        // connected.
        lines << item->getShortName()
                + (names.isEmpty() ? QString() : QStringLiteral(": %1").arg(names.join(QStringLiteral(", "))));
        const QStringList entities = defined.value(item->topologyEntry()->getID());
        if (!entities.isEmpty()) {
            stopped << (one ? entities.join(QStringLiteral(", "))
                            : QStringLiteral("%1: %2").arg(item->getShortName(), entities.join(QStringLiteral(", "))));
        }
    }
    QString text = one ? tr("This topology is currently used, are you sure you want to unload it?")
                       : tr("These topologies are currently used, are you sure you want to unload them?");
    const QString stops = unloadStopsSentence(stopped, failures.isEmpty() ? QString() : failures.first());
    if (!stops.isEmpty()) {
        text += QStringLiteral("\n\n") + stops;
    }
    // Opened without a nested loop (the lists may come with the master's replies), modal
    // to the catalog and the window under it.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Unload Topology"), text, QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setDetailedText(tr("Topologies and users:\n\n%1").arg(lines.join(QLatin1Char('\n'))));
    // Opens with the details shown.
    for (QAbstractButton* button : box->buttons()) {
        // setDetailedText has added the details button with the ActionRole. The loop runs before
        // Unload and Cancel are added, and clicking that button unfolds the text.
        if (box->buttonRole(button) == QMessageBox::ActionRole) {
            button->click();
            break;
        }
    }
    QPushButton* unload = box->addButton(QStringLiteral("Unload"), QMessageBox::AcceptRole);
    unload->setProperty("class", QStringLiteral("btn btn--primary"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setProperty("class", QStringLiteral("btn btn--secondary"));
    // Stopping machines is not undone: Return alone does not unload.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setStyleSheet(qApp->styleSheet());
    auto* handler = new QsvDialogHandler(nullptr, box, this);
    for (TopologyItem* item : items) {
        handler->addSourceObject(item);
    }
    handler->setSourceDestroyedMessage(tr("One of the selected topology was deleted. Operation aborted."));
    const QList<QUuid> uuids = uuidsOf(items);
    // Guarded and tested for null in the handler, so that a vanished button and a box closed
    // without a click are not taken for a match.
    QPointer<QPushButton> chosen = unload;
    connect(box, &QDialog::finished, this, [box, chosen, uuids] {
        // Runs long after this method has returned, so it works from the copied UUIDs and asks for
        // the session again. Cancel, Escape and a box closed for a removed topology unload
        // nothing.
        QsmClient::Session* session = QsmClient::Session::instance();
        if (!chosen || box->clickedButton() != chosen || !session || !session->topologyManager()) {
            return;
        }
        for (const QUuid& uuid : uuids) {
            session->topologyManager()->unloadTopologyByUUID(uuid);
        }
    });
    box->open();
}

void TopologyDialog::onActionFixTriggered()
{
    if (_deleting) {
        return;
    }
    TopologyItem* item = _getSelectedItem();
    if (!item) {
        return;
    }
    // The entry can leave the catalog while the question is open. The guarded pointer is then null
    // and the fix is dropped.
    QPointer<QsmClient::TopologyEntry> entry = item->topologyEntry();
    QMessageBox box(QMessageBox::Warning, tr("Fix Topology"),
                    tr("Do you really want to fix this topology?\n\nWARNING: This operation can not be undone.\n"
                       "Any missing entities will be removed from the topology permanently."),
                    QMessageBox::Yes | QMessageBox::No, nullptr);
    auto* handler = new QsvDialogHandler(item, &box, this);
    handler->setSourceDestroyedMessage(
        tr("\"%1\" has already been fixed. Operation aborted.").arg(item->getShortName()));
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    QPointer<TopologyDialog> self(this);
    const int answer = box.exec();
    QsmClient::Session* session = QsmClient::Session::instance();
    // Checked after the box, since its event loop may have seen the dialog, the entry or the
    // session go. Whatever is not an explicit Yes changes nothing.
    if (!self || answer != QMessageBox::Yes || !entry || !session || !session->topologyEntryCatalog()) {
        return;
    }
    session->topologyEntryCatalog()->fixTopologyEntry(entry);
}

// The clone dialog only gathers the choices; the request is sent here, after it was accepted. The
// entry must exist at the start, because the dialog reads its name and network cards while it is
// built.
void TopologyDialog::onActionCloneTriggered()
{
    if (_deleting) {
        return;
    }
    TopologyItem* item = _getSelectedItem();
    QsmClient::TopologyEntry* entry = item ? item->topologyEntry() : nullptr;
    if (!entry) {
        return;
    }
    // Kept in place of the pointer, which may be stale after exec(). The id is enough to find the
    // entry again or to learn that it is gone.
    const qlonglong id = entry->getID();
    TopologyCloneDialog dialog(entry, this);
    auto* handler = new QsvDialogHandler(item, &dialog, this);
    handler->setSourceDestroyedMessage(tr("\"%1\" was deleted. Operation aborted.").arg(item->getShortName()));
    dialog.setWindowModality(Qt::ApplicationModal);
    QPointer<TopologyDialog> self(this);
    if (dialog.exec() != QDialog::Accepted || !self) {
        return;
    }
    // Looked up again: a removal may have raced the click that accepted.
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyEntryCatalog* catalog = session ? session->topologyEntryCatalog() : nullptr;
    QsmClient::TopologyEntry* current = catalog ? catalog->topologyEntryByID(id) : nullptr;
    if (!current) {
        return;
    }
    // The choices are read while the dialog still exists on the stack. The catalog needs no test
    // of its own, because the entry was just found through it.
    catalog->cloneTopologyEntry(current, dialog.getNewNameList(), dialog.getCloneType(), dialog.getEntityCloneFlags(),
                                dialog.getGroupCloneState(), dialog.groupSelectedPtr());
}

} // namespace Qsv
