/*
 * Builds the side panels' layouts and wires their views to the hooks that a concrete panel
 * implements. Mouse signals of a view arrive in slots that pass them on to these hooks, while an
 * event filter on the view turns the release of a navigation key into the same call as a click on
 * the current row. The list panel also treats activation as a click unless a subclass overrides
 * that. A model is set from outside after construction, so the helpers that read the selection
 * model first check that there is one.
 */
#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

#include "gui/shared/widgets/common/roundedframe.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QTreeView>

namespace Qsv {

namespace {

// Relies on the order of the Qt::Key values: Home, End, Left, Up, Right, Down, PageUp and PageDown
// are consecutive, so one range test covers all eight.
bool isNavigationKey(int key) { return key >= Qt::Key_Home && key <= Qt::Key_PageDown; }

} // namespace

SideBarSimpleWidget::SideBarSimpleWidget(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
{
    _initLayout(orientation);
}

SideBarSimpleWidget::~SideBarSimpleWidget() = default;

void SideBarSimpleWidget::_initLayout(Qt::Orientation orientation)
{
    // The casts give both branches one common type. Passing this installs the layout on the
    // widget, which is where layout() finds it in _initChildren.
    QBoxLayout* layout = orientation == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                                       : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Adds the widgets in list order, and the layout makes them children of this panel. The tree and
// list panels call it from their constructors, where a further subclass's override is not reached
// yet.
void SideBarSimpleWidget::_initChildren(QList<QWidget*> children)
{
    for (QWidget* child : qAsConst(children)) {
        layout()->addWidget(child);
    }
}

SideBarTreeWidget::SideBarTreeWidget(QWidget* parent)
    : SideBarSimpleWidget(Qt::Vertical, parent)
    , _treeView(new QTreeView(this))
{
    _treeView->setFrameShape(QFrame::NoFrame);
    _treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    _treeView->setRootIsDecorated(false);
    _treeView->header()->setVisible(false);
    _initChildren({_treeView});
    connect(_treeView, &QTreeView::clicked, this, &SideBarTreeWidget::_viewClickedSlot);
    connect(_treeView, &QTreeView::doubleClicked, this, &SideBarTreeWidget::_viewDoubleClickedSlot);
    connect(_treeView, &QTreeView::customContextMenuRequested, this, &SideBarTreeWidget::_viewContextMenuRequestedSlot);
    connect(_treeView, &QTreeView::collapsed, this, &SideBarTreeWidget::_collapsedSlot);
    connect(_treeView, &QTreeView::expanded, this, &SideBarTreeWidget::_expandedSlot);
    // While the view has the focus, key events go to it and not to this panel, so the panel has to
    // watch them through a filter.
    _treeView->installEventFilter(this);
}

// Deleting a child takes it out of its parent's child list, so the QWidget destructor does not
// delete it a second time.
SideBarTreeWidget::~SideBarTreeWidget() { delete _treeView; }

// The view does not take ownership of the model. It creates a new selection model on this call, so
// connections made to the previous one do not carry over.
void SideBarTreeWidget::setViewModel(QAbstractItemModel* model) { _treeView->setModel(model); }

void SideBarTreeWidget::clearModel() { _treeView->setModel(nullptr); }

void SideBarTreeWidget::focusOnIndex(QModelIndex index, bool selectIndex)
{
    // A top-level index has an invalid parent and needs no expanding. Only the direct parent is
    // expanded here, not the levels above it.
    if (index.isValid() && index.parent().isValid()) {
        _treeView->expand(index.parent());
    }
    // Selecting from code emits no clicked signal, so _indexClicked is not called for this change.
    if (selectIndex && _treeView->selectionModel()) {
        _treeView->selectionModel()->setCurrentIndex(index,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void SideBarTreeWidget::_viewClickedSlot(const QModelIndex& index) { _indexClicked(index); }

void SideBarTreeWidget::_viewDoubleClickedSlot(const QModelIndex& index) { _indexDoubleClicked(index); }

void SideBarTreeWidget::_viewContextMenuRequestedSlot(QPoint position)
{
    // Over empty space indexAt() gives an invalid index, which is passed on so that a panel can
    // still offer a general menu.
    _contextMenuRequested(_treeView->indexAt(position), position);
}

void SideBarTreeWidget::_collapsedSlot(QModelIndex) { _treeView->resizeColumnToContents(0); }

void SideBarTreeWidget::_expandedSlot(QModelIndex) {}

bool SideBarTreeWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release because the view has moved its current index by then, on the press.
    if (watched == _treeView && event->type() == QEvent::KeyRelease) {
        _refreshData(static_cast<QKeyEvent*>(event));
    }
    // The base returns false, so the view still handles the event itself.
    return QObject::eventFilter(watched, event);
}

QModelIndex SideBarTreeWidget::_currentIndex() const
{
    return _treeView->selectionModel() ? _treeView->selectionModel()->currentIndex() : QModelIndex();
}

QPoint SideBarTreeWidget::_globalPosition(QPoint viewportPosition) const
{
    return _treeView->viewport()->mapToGlobal(viewportPosition);
}

void SideBarTreeWidget::_setIconSize(QSize size) { _treeView->setIconSize(size); }

void SideBarTreeWidget::_refreshData(QKeyEvent* event)
{
    // With nothing current, the hook receives an invalid index.
    if (isNavigationKey(event->key())) {
        _viewClickedSlot(_treeView->currentIndex());
    }
}

// Needs the model to be set already, because the header's sections come from it. For example, with
// column 1 of two columns, section 0 stretches over the free width and section 1 stays fixed at 16
// pixels.
void SideBarTreeWidget::_initCloseDelegate(int column)
{
    _treeView->setItemDelegate(new CloseButtonDelegate(column, this));
    QHeaderView* header = _treeView->header();
    const int columns = _treeView->model() ? _treeView->model()->columnCount() : 0;
    // With the close column alone there is no section before it to stretch.
    if (columns == column + 1 && columns >= 2) {
        header->setStretchLastSection(false);
        header->setSectionResizeMode(columns - 2, QHeaderView::Stretch);
    }
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    // The style's minimum section size (about 30 px) would widen the column.
    header->setMinimumSectionSize(qMin(header->minimumSectionSize(), 16));
    // Comes after the minimum is lowered, since a header does not resize a section below its
    // minimum.
    header->resizeSection(column, 16);
    _treeView->viewport()->setAttribute(Qt::WA_Hover);
}

SideBarListWidget::SideBarListWidget(QWidget* parent)
    : SideBarSimpleWidget(Qt::Vertical, parent)
    , _listView(new QListView(this))
{
    _listView->setContextMenuPolicy(Qt::CustomContextMenu);
    _listView->setFrameShape(QFrame::NoFrame);
    _initChildren({_listView});
    connect(_listView, &QListView::clicked, this, &SideBarListWidget::_viewClickedSlot);
    connect(_listView, &QListView::doubleClicked, this, &SideBarListWidget::_viewDoubleClickedSlot);
    connect(_listView, &QListView::customContextMenuRequested, this, &SideBarListWidget::_viewContextMenuRequestedSlot);
    // One mouse gesture can cause both a click and an activation, so by default _indexClicked may
    // run more than once for it.
    connect(_listView, &QListView::activated, this, &SideBarListWidget::_viewActivatedSlot);
    _listView->installEventFilter(this);
}

SideBarListWidget::~SideBarListWidget() { delete _listView; }

void SideBarListWidget::setViewModel(QAbstractItemModel* model) { _listView->setModel(model); }

void SideBarListWidget::clearModel() { _listView->setModel(nullptr); }

void SideBarListWidget::_viewClickedSlot(const QModelIndex& index) { _indexClicked(index); }

void SideBarListWidget::_viewDoubleClickedSlot(const QModelIndex& index) { _indexDoubleClicked(index); }

void SideBarListWidget::_viewContextMenuRequestedSlot(QPoint position)
{
    _contextMenuRequested(_listView->indexAt(position), position);
}

void SideBarListWidget::_viewActivatedSlot(const QModelIndex& index) { _indexActivated(index); }

void SideBarListWidget::_indexActivated(const QModelIndex& index) { _indexClicked(index); }

void SideBarListWidget::_activateViewIndexSlot(const QModelIndex& index)
{
    // A valid index of the view's own model also proves that a model is set, so the selection
    // model can be used below without a check.
    if (!index.isValid() || index.model() != _listView->model()) {
        return;
    }
    _listView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Called directly, because the selection change above emits no clicked signal.
    _indexClicked(index);
}

bool SideBarListWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _listView && event->type() == QEvent::KeyRelease) {
        _refreshData(static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

QModelIndex SideBarListWidget::_currentIndex() const
{
    return _listView->selectionModel() ? _listView->selectionModel()->currentIndex() : QModelIndex();
}

QPoint SideBarListWidget::_globalPosition(QPoint viewportPosition) const
{
    return _listView->viewport()->mapToGlobal(viewportPosition);
}

void SideBarListWidget::_setIconSize(QSize size) { _listView->setIconSize(size); }

void SideBarListWidget::_refreshData(QKeyEvent* event)
{
    if (isNavigationKey(event->key())) {
        _viewClickedSlot(_listView->currentIndex());
    }
}

} // namespace Qsv
