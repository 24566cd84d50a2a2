/*
 * Lists the workspace's loaded topologies with a close button per row, and shows the current
 * topology's zoom preview in a second panel. Clicks and menu actions become a UUID read from the
 * row, then a call on the workspace, which does the actual opening, closing and display. The way
 * back is the workspace's topologyActivated signal: the list moves its selection to the topology
 * named, and the overview panel gives back one preview and takes the next. Both panels hold the
 * workspace through a QPointer and test it before use, so they do nothing once it is gone.
 */
#include "gui/shared/widgets/topologycatalog/topologylistwidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "gui/shared/widgets/zoomingview/zoompreview.h"

#include <QAction>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMenu>
#include <QTreeView>

#include <memory>

namespace Qsv {

TopologyListWidget::TopologyListWidget(QWidget* parent, TopologyWidget* workspace)
    : SideBarTreeWidget(parent)
    , _workspace(workspace)
{
    if (!_workspace && QsvMainWindow::instance()) {
        _workspace = QsvMainWindow::instance()->topologyWidget();
    }
    // The actions are children of this widget, which therefore deletes them. The shortcut text is
    // translated, hence parsed as NativeText; an empty one leaves the action without a shortcut.
    auto makeAction = [this](const QString& text, const QString& tip, const QString& shortcut,
                             void (TopologyListWidget::*slot)()) {
        auto* action = new QAction(text, this);
        action->setToolTip(tip);
        if (!shortcut.isEmpty()) {
            action->setShortcut(QKeySequence(shortcut, QKeySequence::NativeText));
        }
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    _propertiesAction = makeAction(tr("Properties"), tr("Display topology properties"), QString(),
                                   &TopologyListWidget::_actionPropertiesTriggeredSlot);
    _closeAction = makeAction(tr("Close topology"), tr("Close current topology"), tr("Ctrl+W"),
                              &TopologyListWidget::_actionCloseTopologyTriggeredSlot);
    _closeAllAction = makeAction(tr("Close all topologies"), tr("Close all topologies"), tr("Ctrl+Shift+W"),
                                 &TopologyListWidget::_actionCloseAllTopologiesTriggeredSlot);
    _closeAllButAction = makeAction(tr("Close all topologies except this one"),
                                    tr("Close all topologies except current topology"), QString(),
                                    &TopologyListWidget::_actionCloseAllTopologiesExpectTriggeredSlot);
    if (_workspace) {
        setViewModel(_workspace->loadedTopologyModel());
        connect(_workspace, &TopologyWidget::topologyActivated, this, &TopologyListWidget::_topologyActivatedSlot);
    }
    // Column 1 is the close column that _indexClicked tests for; the two numbers have to change
    // together.
    _initCloseDelegate(1);
    // Qt sends the mouse events of a scroll area to its viewport and the key events to the view
    // itself, so the filter has to sit on both for _mouseInput to follow the last device used.
    _view()->installEventFilter(this);
    _view()->viewport()->installEventFilter(this);
}

TopologyListWidget::~TopologyListWidget() { clearModel(); }

QString TopologyListWidget::title() { return tr("Opened Topologies"); }

// Only notes which device acted last, then leaves the event to the base class. A filter runs
// before the view handles the event, so _mouseInput is already up to date when a click reaches
// _indexClicked.
bool TopologyListWidget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        _mouseInput = true;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        _mouseInput = false;
        break;
    default:
        break;
    }
    return SideBarTreeWidget::eventFilter(watched, event);
}

// An invalid index gives an empty string, which the callers' QUuid conversion turns into a null
// id.
QString TopologyListWidget::_topologyUUIDFromIndex(const QModelIndex& index) const
{
    return index.isValid() ? index.data(Qt::UserRole).toString() : QString();
}

void TopologyListWidget::_activateTopology(const QString& uuid)
{
    if (_workspace) {
        _workspace->setCurrentTopology(QUuid(uuid));
    }
}

void TopologyListWidget::_activateTopology(const QModelIndex& index)
{
    _activateTopology(_topologyUUIDFromIndex(index));
}

void TopologyListWidget::_displayTopologyProperties(const QString& uuid)
{
    if (_workspace) {
        _workspace->displayTopologyProperties(QUuid(uuid));
    }
}

void TopologyListWidget::_displayTopologyProperties(const QModelIndex& index)
{
    _displayTopologyProperties(_topologyUUIDFromIndex(index));
}

void TopologyListWidget::_closeTopology(const QString& uuid)
{
    if (_workspace) {
        _workspace->closeTopologySlot(QUuid(uuid), false);
    }
}

void TopologyListWidget::_closeTopology(const QModelIndex& index) { _closeTopology(_topologyUUIDFromIndex(index)); }

// An empty keptUuid becomes a null QUuid: that is how the close-all action says that no topology
// is kept.
void TopologyListWidget::_closeAllTopologies(const QString& keptUuid)
{
    if (_workspace) {
        _workspace->closeAllTopologiesSlot(QUuid(keptUuid));
    }
}

// A click on column 1 closes only when the mouse made it. With the keyboard, the same cell
// activates its topology, as column 0 does.
void TopologyListWidget::_indexClicked(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    if (index.column() == 1 && _mouseInput) {
        // The UUID is copied out first, because closing may remove the row and leave the index
        // stale. NoUpdate moves the current cell without touching the selection.
        const QString uuid = _topologyUUIDFromIndex(index);
        // Keys move through the names from here on, never through the close buttons.
        _view()->selectionModel()->setCurrentIndex(index.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
        _closeTopology(uuid);
        return;
    }
    _activateTopology(index);
}

void TopologyListWidget::_indexDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    // Read once, so that the second call does not depend on the index still being valid after the
    // activation.
    const QString uuid = _topologyUUIDFromIndex(index);
    _activateTopology(uuid);
    _displayTopologyProperties(uuid);
}

void TopologyListWidget::_contextMenuRequested(const QModelIndex& index, const QPoint& position)
{
    if (!index.isValid()) {
        return;
    }
    // The menu lives on the stack and does not own the actions added to it, so they survive for
    // the next request. Their slots work on _currentIndex(); the index passed in only decides
    // whether a menu appears.
    QMenu menu;
    menu.addAction(_closeAction);
    menu.addAction(_closeAllButAction);
    menu.addAction(_closeAllAction);
    menu.addSeparator();
    menu.addAction(_propertiesAction);
    menu.exec(_globalPosition(position));
}

void TopologyListWidget::_actionPropertiesTriggeredSlot() { _displayTopologyProperties(_currentIndex()); }

void TopologyListWidget::_actionCloseTopologyTriggeredSlot() { _closeTopology(_currentIndex()); }

void TopologyListWidget::_actionCloseAllTopologiesTriggeredSlot() { _closeAllTopologies(QString()); }

void TopologyListWidget::_actionCloseAllTopologiesExpectTriggeredSlot()
{
    const QModelIndex current = _currentIndex();
    // This test matters: an invalid index would yield an empty UUID, which _closeAllTopologies
    // takes as "keep none".
    if (current.isValid()) {
        _closeAllTopologies(_topologyUUIDFromIndex(current));
    }
}

void TopologyListWidget::_topologyActivatedSlot(QVariant topologyUUID)
{
    QAbstractItemModel* model = _view()->model();
    if (!model) {
        return;
    }
    const QString text = topologyUUID.toString();
    // No current topology: nothing is selected (every name would "start with" nothing).
    if (text.isEmpty() || QUuid(text).isNull()) {
        _view()->selectionModel()->clear();
        return;
    }
    // Without MatchRecursive the search covers the top-level rows of column 0 only. It stops at
    // the first hit, since a UUID names one topology.
    const QModelIndexList hits = model->match(model->index(0, 0), Qt::UserRole, text, 1,
                                              Qt::MatchStartsWith | Qt::MatchWrap);
    if (!hits.isEmpty()) {
        // Rows extends the selection over the close column too, while the current cell stays in
        // column 0.
        _view()->selectionModel()->setCurrentIndex(hits.first(),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

TopologyOverviewWidget::TopologyOverviewWidget(QWidget* parent, TopologyWidget* workspace)
    : SideBarSimpleWidget(Qt::Vertical, parent)
    , _workspace(workspace)
{
    if (!_workspace && QsvMainWindow::instance()) {
        _workspace = QsvMainWindow::instance()->topologyWidget();
    }
    if (_workspace) {
        connect(_workspace, &TopologyWidget::topologyActivated, this,
                &TopologyOverviewWidget::_topologyOverviewChangedSlot, Qt::DirectConnection);
    }
}

TopologyOverviewWidget::~TopologyOverviewWidget()
{
    // The preview belongs to its area: it must not die with this panel.
    _giveBack();
}

// Undoes what _topologyOverviewChangedSlot did to the preview: connection, layout, size policy,
// parent. With nothing hosted it merely resets the two pointers, so it can be called at any time,
// as the slot does before each change.
void TopologyOverviewWidget::_giveBack()
{
    if (_hostedPreview) {
        disconnect(_hostedPreview, &QObject::destroyed, nullptr, nullptr);
        layout()->removeWidget(_hostedPreview);
        _hostedPreview->setSizePolicy(_savedPolicy);
        _hostedPreview->setParent(_savedParent);
        if (_savedParent) {
            // A change of parent does not mark a widget as hidden by request, so without this call
            // the preview could reappear when its old parent is next shown.
            _hostedPreview->hide();
        }
    }
    _hostedPreview = nullptr;
    _savedParent = nullptr;
}

void TopologyOverviewWidget::_topologyOverviewChangedSlot()
{
    _giveBack();
    TopologyViewArea* area = _workspace ? _workspace->currentArea() : nullptr;
    QWidget* preview = area ? area->zoomPreview() : nullptr;
    if (!preview) {
        return;
    }
    _hostedPreview = preview;
    // Has to be read before addWidget, which makes the preview a child of this panel.
    _savedParent = preview->parentWidget();
    // The context object is the preview, not this panel, so the connection does not end with the
    // panel. _giveBack, also run by the destructor, cuts it before the captured this goes away.
    connect(
        preview, &QObject::destroyed, preview,
        [this] {
            _hostedPreview = nullptr;
            _savedParent = nullptr;
        },
        Qt::DirectConnection);
    // Its scroll bars would ask the dock for a height the window may not have: the first
    // topology opened would then grow a window sized for a small screen. It takes the
    // height the dock has instead.
    _savedPolicy = preview->sizePolicy();
    preview->setSizePolicy(_savedPolicy.horizontalPolicy(), QSizePolicy::Ignored);
    layout()->addWidget(preview);
    preview->show();
}

QString TopologyOverviewWidget::title() { return tr("Topology overview"); }

} // namespace Qsv
