/*
 * Fills three side lists from the client session and points the monitor panel at the item picked
 * in the mesh. Each list has a _bind() that follows the session's disconnected signal and hands
 * the session's data to the model; the constructor, or init() for the mesh, calls it for a session
 * already there, and the connected slot for later ones. The disconnected slot drops that
 * connection and empties the model. The mesh list waits for init() because it first needs the
 * panel from its parent. A clicked mesh index is turned into a MonitorItem, which the panel then
 * shows.
 */
#include "gui/shared/widgets/platformmonitor/platformmonitorlists.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/core/common/platformmonitormodel.h"
#include "gui/shared/core/usermanagermodels/sessionsmodel.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorwidget.h"

#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topologymanager.h"

#include <QAction>
#include <QDebug>
#include <QListView>
#include <QMenu>
#include <QTreeView>

namespace Qsv {

namespace {

// Every later session binds the list again, like the first one.
template<class List, class Slot>
void monitorListFollowSessions(List* list, Slot slot)
{
    // Without a main window nothing is connected, and the list stays with the session it found at
    // the start. The list is the receiver, so Qt drops the connection when the list is destroyed.
    // Qt::UniqueConnection works here because the slots passed are member functions; Qt does not
    // support it for lambdas.
    if (QsvMainWindow* window = QsvMainWindow::instance())
        QObject::connect(window, &QsvMainWindow::sessionConnected, list, slot, Qt::UniqueConnection);
}

} // namespace

// ---- MeshListWidget ----

MeshListWidget::MeshListWidget(QWidget* parent)
    : SideBarListWidget(parent)
    , _model(new PlatformMonitorModel(this))
{
    _setIconSize(QSize(64, 64));
    // Every row is an icon and one line. Each server's row changes with its figures, about
    // once a second, and a list that measured its rows would measure them all at each change.
    _view()->setUniformItemSizes(true);
    setViewModel(_model);
}

MeshListWidget::~MeshListWidget() = default;

QString MeshListWidget::title() const { return tr("Mesh"); }

void MeshListWidget::init()
{
    // A panel already found is kept. Under another kind of parent the cast gives null, the pointer
    // stays empty, and _displayIndex() then ignores picks.
    if (!_platformMonitorWidget)
        if (auto* container = qobject_cast<PlatformMonitorContainer*>(parentWidget()))
            _platformMonitorWidget = container->platformMonitorWidget();
    connect(_model, &PlatformMonitorModel::dataLoaded, this, &MeshListWidget::_dataLoadedSlot, Qt::UniqueConnection);
    // The view moves the selection of a removed row to the next one, which the panel does
    // not show: when the shown row goes, the panel and the list show nothing.
    connect(_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
        MonitorItem* shown = _platformMonitorWidget ? _platformMonitorWidget->monitorItem() : nullptr;
        // Both ends are included: a removal of 2 to 4 checks rows 2, 3 and 4. The signal comes
        // before the removal, so the indexes still lead to their items. The selection is cleared
        // later, at the item's destroyed signal, since the view picks its new current row while
        // the removal is under way.
        for (int row = first; shown && row <= last; ++row)
            if (_model->monitorItemFromIndex(_model->index(row, 0)) == shown)
                connect(shown, &QObject::destroyed, this, [this] { _view()->selectionModel()->clear(); });
    });
    // Data may have been loaded before the connection above was made, so the slot is also run once
    // by hand.
    _dataLoadedSlot();
    if (QsmClient::Session* session = QsmClient::Session::instance())
        _bind(session);
    monitorListFollowSessions(this, &MeshListWidget::_sessionConnectedSlot);
}

void MeshListWidget::_bind(QsmClient::Session* session)
{
    // Ends the link to the session bound before, so that its late disconnected signal cannot empty
    // a list that shows a newer one. At the first bind the connection is a default one, and
    // disconnecting it has no effect.
    disconnect(_disconnectedConnection);
    _disconnectedConnection = connect(session, &QsmClient::Session::disconnected, this,
                                      &MeshListWidget::_sessionDisconnectedSlot);
    _model->setMonitor(session->platformMonitor());
}

void MeshListWidget::_sessionConnectedSlot()
{
    if (QsmClient::Session* session = QsmClient::Session::instance())
        _bind(session);
}

void MeshListWidget::_sessionDisconnectedSlot()
{
    disconnect(_disconnectedConnection);
    _model->setMonitor(nullptr);
}

void MeshListWidget::_dataLoadedSlot()
{
    // Without a mesh item there is no index to activate, and the view is left as it is.
    if (!_model->meshMonitorItem())
        return;
    _activateViewIndexSlot(_model->indexFromNode(_model->meshMonitorItem(), 0));
}

void MeshListWidget::_indexClicked(const QModelIndex& index) { _displayIndex(index); }
void MeshListWidget::_indexDoubleClicked(const QModelIndex& index) { _displayIndex(index); }
void MeshListWidget::_contextMenuRequested(const QModelIndex&, const QPoint&) {}

void MeshListWidget::_displayIndex(const QModelIndex& index)
{
    // The panel pointer is a QPointer: null when init() found no panel, and also once the panel
    // has been deleted.
    if (!index.isValid() || !_platformMonitorWidget)
        return;
    if (MonitorItem* item = _model->monitorItemFromIndex(index))
        _platformMonitorWidget->setMonitorItem(item);
}

// ---- SessionListWidget ----

SessionListWidget::SessionListWidget(QWidget* parent)
    : SideBarListWidget(parent)
    , _model(new SessionsModel(this))
{
    _setIconSize(QSize(16, 16));
    setViewModel(_model);
    // This list needs no panel, so it can bind in its constructor. A session already connected is
    // taken here, since its sessionConnected signal may have passed before the list existed.
    if (QsmClient::Session* session = QsmClient::Session::instance())
        _bind(session);
    monitorListFollowSessions(this, &SessionListWidget::_sessionConnectedSlot);
}

SessionListWidget::~SessionListWidget() = default;

QString SessionListWidget::title() const { return tr("Sessions"); }

void SessionListWidget::_bind(QsmClient::Session* session)
{
    disconnect(_disconnectedConnection);
    _disconnectedConnection = connect(session, &QsmClient::Session::disconnected, this,
                                      &SessionListWidget::_sessionDisconnectedSlot);
    // Without a user manager the model is not touched, while the session's end is followed all the
    // same.
    if (QsmClient::UserManager* users = session->userManager())
        _model->initModel(users);
}

void SessionListWidget::_sessionConnectedSlot()
{
    if (QsmClient::Session* session = QsmClient::Session::instance())
        _bind(session);
}

void SessionListWidget::_sessionDisconnectedSlot()
{
    qDebug() << "SessionListWidget::_sessionDisconnectedSlot()";
    disconnect(_disconnectedConnection);
    _model->resetModel();
    qDebug() << "SessionListWidget::_sessionDisconnectedSlot() end";
}

// ---- EntityInfoListWidget ----

EntityInfoListWidget::EntityInfoListWidget(QWidget* parent)
    : SideBarTreeWidget(parent)
    , _model(new EntityInfoModel(this))
    , _expandAllAction(new QAction(this))
    , _collapseAllAction(new QAction(this))
    , _contextMenu(new QMenu())
{
    _setIconSize(QSize(16, 16));
    setViewModel(_model);
    _view()->setRootIsDecorated(true);
    _view()->setAlternatingRowColors(true);
    _collapseAllAction->setText(tr("Collapse All"));
    _collapseAllAction->setIcon(Resources::getIcon(QStringLiteral(":/icons/collapse--14.svgh")));
    connect(_collapseAllAction, &QAction::triggered, this, &EntityInfoListWidget::_action_CollapseAllSlot);
    _expandAllAction->setText(tr("Expand All"));
    _expandAllAction->setIcon(Resources::getIcon(QStringLiteral(":/icons/expand--14.svgh")));
    connect(_expandAllAction, &QAction::triggered, this, &EntityInfoListWidget::_action_ExpandAllSlot);
    _contextMenu->addAction(_collapseAllAction);
    _contextMenu->addAction(_expandAllAction);
    if (QsmClient::Session* session = QsmClient::Session::instance())
        _bind(session);
    monitorListFollowSessions(this, &EntityInfoListWidget::_sessionConnectedSlot);
}

// The menu was made without a parent, so no parent deletes it. The actions are children of this
// widget and go with it; the menu only refers to them.
EntityInfoListWidget::~EntityInfoListWidget() { delete _contextMenu; }

QString EntityInfoListWidget::title() const { return tr("List Entities"); }

void EntityInfoListWidget::_bind(QsmClient::Session* session)
{
    disconnect(_disconnectedConnection);
    _disconnectedConnection = connect(session, &QsmClient::Session::disconnected, this,
                                      &EntityInfoListWidget::_sessionDisconnectedSlot);
    // A session without a topology manager still binds: the model then gets the monitor and a null
    // hash.
    QsmClient::TopologyManager* topologies = session->topologyManager();
    _model->setMonitorEntityInfoList(session->platformMonitor(), topologies ? topologies->entityInfoHash() : nullptr);
}

void EntityInfoListWidget::_sessionConnectedSlot()
{
    if (QsmClient::Session* session = QsmClient::Session::instance())
        _bind(session);
}

void EntityInfoListWidget::_sessionDisconnectedSlot()
{
    disconnect(_disconnectedConnection);
    _model->setMonitorEntityInfoList(nullptr, nullptr);
}

void EntityInfoListWidget::_action_ExpandAllSlot() { _view()->expandAll(); }
void EntityInfoListWidget::_action_CollapseAllSlot() { _view()->collapseAll(); }

void EntityInfoListWidget::_contextMenuRequested(const QModelIndex& index, const QPoint& position)
{
    // A valid index has at least itself under its parent, so this stops only a click in an empty
    // model, where the parent is the invalid root with 0 rows. Once there are rows, a click beside
    // them still opens the menu.
    if (_model->rowCount(index.parent()) < 1)
        return;
    // exec() runs its own event loop until the menu closes. A chosen action reaches its slot
    // through triggered, so the returned action is not needed.
    _contextMenu->exec(_globalPosition(position));
}

} // namespace Qsv
