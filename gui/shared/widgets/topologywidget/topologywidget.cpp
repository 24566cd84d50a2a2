#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include "common/helpers/rightslist.h"
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"
#include "gui/shared/widgets/topologywidget/topologycontainer.h"
#include "gui/shared/widgets/topologywidget/topologystartwidget.h"
#include "libqsmclient/entry/topology.h"
#include "libqsmclient/lockableobjectmanager.h"
#include "libqsmclient/session.h"
#include "libqsmclient/topology.h"
#include "libqsmclient/topologymanager.h"

#include <QAction>
#include <QDialog>
#include <QMessageBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Qsv {

TopologyWidget::TopologyWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("topologyWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(_stack);
}

TopologyWidget::~TopologyWidget()
{
    delete _lockHelper;
    _lockHelper = nullptr;
}

QAction* TopologyWidget::_makeAction(const char* name, const QString& text, const QString& toolTip)
{
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    action->setToolTip(toolTip);
    return action;
}

void TopologyWidget::init(TopologyTabBarContent* tabBarContent)
{
    _tabBarContent = tabBarContent;
    _createAction = new LockableQAction(this);
    _createAction->setObjectName(QStringLiteral("action_New_topology"));
    _createAction->init(this, tr("New topology"), tr("Create new topology"), QString(),
                        &TopologyWidget::onCreateActionTriggered, QStringLiteral("Ctrl+N"), Qt::WindowShortcut);
    _openAction = _makeAction("action_Open_topology", tr("Open topology"), tr("Open a topology"));
    _openAction->setShortcut(QKeySequence::Open);
    connect(_openAction, &QAction::triggered, this, &TopologyWidget::displayTopologyManager);
    _closeAction = _makeAction("action_Close_topology", tr("Close"), tr("Close current topology"));
    connect(_closeAction, &QAction::triggered, this, [this] {
        closeTopologySlot(QUuid(), false);
        if (_topologyAreas.isEmpty()) {
            displayTopologyManager();
        }
    });
    _closeAllAction = _makeAction("action_Close_all_topologies", tr("Close All"), tr("Close all topologies"));
    connect(_closeAllAction, &QAction::triggered, this, [this] {
        closeAllTopologiesSlot(QUuid());
        displayTopologyManager();
    });

    _loadedTopologyModel = new LoadedTopologyModel(this);
    connect(this, &TopologyWidget::topologyOpened, _loadedTopologyModel, &LoadedTopologyModel::topologyOpenedSlot);
    connect(this, &TopologyWidget::topologyChanged, _loadedTopologyModel, &LoadedTopologyModel::topologyChangedSlot);
    connect(this, &TopologyWidget::topologyClosed, _loadedTopologyModel, &LoadedTopologyModel::topologyClosedSlot);
    addAction(_closeAction);
    addAction(_closeAllAction);
    for (QAction* action : {static_cast<QAction*>(_createAction), _openAction, _closeAction, _closeAllAction}) {
        action->setEnabled(false);
    }

    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        connect(window, &QsvMainWindow::sessionConnected, this, &TopologyWidget::_connectedSlot);
        connect(window, &QsvMainWindow::sessionDisconnected, this, &TopologyWidget::_disconnectedSlot);
        window->addFileMenuAction({_closeAction, _closeAllAction});
        window->addFileMenuAction({_createAction, _openAction});
    }
    connect(_stack, &QStackedWidget::currentChanged, this, &TopologyWidget::_currentTopologyChangedSlot);

    _topologyStartWidget = new TopologyStartWidget(this);
    _topologyStartWidget->setActions({_openAction, _createAction});
    _stack->addWidget(_topologyStartWidget);
}

TopologyViewArea* TopologyWidget::currentArea() const
{
    auto* container = qobject_cast<TopologyContainer*>(_stack->currentWidget());
    return container ? qobject_cast<TopologyViewArea*>(container->topologyViewArea()) : nullptr;
}

void TopologyWidget::_connectedSlot()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!session) {
        return;
    }
    disconnect(_unloadedConnection);
    if (QsmClient::TopologyManager* manager = session->topologyManager()) {
        _unloadedConnection = connect(manager, &QsmClient::TopologyManager::topologyUnloaded, this,
                                      &TopologyWidget::_topologyUnloadedSlot);
    }
    _createAction->setEnabled(true);
    _openAction->setEnabled(true);
    delete _lockHelper;
    _lockHelper = new QsmClient::LockableObjectsRaiiHelper(session->lockableObjectManager());
    _lockHelper->setLockOnRightList({{_createAction, RIGHT_TOPOLOGY_CREATE}});
}

void TopologyWidget::_disconnectedSlot()
{
    for (QObject* child : children()) {
        if (auto* dialog = qobject_cast<QDialog*>(child)) {
            dialog->reject();
        }
    }
    for (QAction* action : {static_cast<QAction*>(_createAction), _openAction, _closeAction, _closeAllAction}) {
        if (action) {
            action->setEnabled(false);
        }
    }
    _destroyAllTopologies();
    if (_loadedTopologyModel) {
        _loadedTopologyModel->clear();
    }
    _pendingLoads.clear();
    _currentTopologyUUID = QUuid();
    if (_tabBarContent) {
        _tabBarContent->sessionDisconnected();
    }
    delete _lockHelper;
    _lockHelper = nullptr;
}

void TopologyWidget::displayTopologyManager()
{
    QsvMainWindow* window = QsvMainWindow::instance();
    TopologyCatalogModel* model = window ? window->topologyCatalogModel() : nullptr;
    if (!model || !QsmClient::Session::instance()) {
        return;
    }
    TopologyDialog dialog(model);
    QPointer<TopologyDialog> guard(&dialog);
    connect(&dialog, &TopologyDialog::createTopologyRequested, &dialog, [this, guard] {
        if (guard) {
            guard->reject();
        }
        onCreateActionTriggered();
    });
    dialog.setWindowModality(Qt::ApplicationModal);
    QPointer<TopologyWidget> self(this);
    if (dialog.exec() != QDialog::Accepted || !self) {
        return;
    }
    // Looked up again now: an entry removed while the dialog was open is left out.
    for (QsmClient::TopologyEntry* entry : dialog.selectedEntries()) {
        openTopology(entry);
    }
}

void TopologyWidget::displayTopologyProperties(const QUuid&)
{
    // The properties editor of a topology is not part of the workspace yet.
}

void TopologyWidget::onCreateActionTriggered()
{
    Q_EMIT createTopologyRequested();
}

void TopologyWidget::openTopology(QsmClient::TopologyEntry* entry)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!entry || !session || !session->topologyManager()) {
        return;
    }
    const QUuid uuid = entry->getUUID();
    if (_topologyAreas.contains(uuid)) {
        setCurrentTopology(uuid);
        return;
    }
    // A second open while the first load runs must not build a second area.
    if (_pendingLoads.contains(uuid)) {
        return;
    }
    _pendingLoads.insert(uuid);
    const QString name = entry->getShortName();
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->remoteProcessStarted(tr("Loading session %1").arg(name), tr("Please wait while loading session %1.").arg(name));
    }
    QPointer<TopologyWidget> self(this);
    session->topologyManager()->loadTopologyByUUID(uuid, [self, uuid](QsmClient::Topology* topology) {
        if (!self || !self->_pendingLoads.remove(uuid)) {
            return;
        }
        self->_handleTopology(topology, tr("Loading failure..."),
                              tr("Failed to load topology. Please check that all entities are available for use."));
    });
}

void TopologyWidget::_handleTopology(QsmClient::Topology* topology, const QString& title, const QString& message)
{
    if (QsvMainWindow* window = QsvMainWindow::instance()) {
        window->remoteProcessEnded();
    }
    if (!topology) {
        QMessageBox::warning(this, title, message, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    if (_topologyAreas.contains(topology->getUuid())) {
        setCurrentTopology(topology->getUuid());
        return;
    }
    _initViewArea(topology);
}

TopologyViewArea* TopologyWidget::_createArea(QsmClient::Topology* topology)
{
    auto* area = new TopologyViewArea(topology, this);
    area->setWireColor(_defaultWireColor);
    return area;
}

void TopologyWidget::_initViewArea(QsmClient::Topology* topology)
{
    const QUuid uuid = topology->getUuid();
    TopologyViewArea* area = _createArea(topology);
    _topologyAreas.insert(uuid, area);
    _topologies.insert(uuid, topology);
    QsvMainWindow* window = QsvMainWindow::instance();
    auto* container = new TopologyContainer(area, window && window->canCreateGlContext(), _tabBarContent, this);
    _stack->addWidget(container);
    _topologyContainers.insert(area, container);
    Q_EMIT topologyOpened(topology);
    setCurrentTopology(uuid);
    _updateCloseActions();
}

void TopologyWidget::setCurrentTopology(const QUuid& uuid)
{
    if (uuid == _currentTopologyUUID || !_topologyAreas.contains(uuid)) {
        return;
    }
    _currentTopologyUUID = uuid;
    // Only the current area speaks to the workspace.
    if (TopologyViewArea* previous = currentArea()) {
        disconnect(previous, nullptr, this, nullptr);
    }
    TopologyViewArea* area = _topologyAreas.value(uuid);
    connect(area, &TopologyViewArea::zoomValueChanged, this, &TopologyWidget::zoomValueChanged);
    connect(area, &TopologyViewArea::topologyChanged, this, &TopologyWidget::topologyChanged);
    connect(area, &TopologyViewArea::remoteDisplayOpened, this,
            [this](qint64 id) { Q_EMIT remoteDisplayOpened(static_cast<int>(id)); });
    TopologyContainer* container = _topologyContainers.value(area);
    if (_stack->currentWidget() == container) {
        _currentTopologyChangedSlot(_stack->currentIndex());
    } else {
        _stack->setCurrentWidget(container);
    }
    if (_tabBarContent) {
        _tabBarContent->topologyChanged(uuid, container);
    }
}

void TopologyWidget::_currentTopologyChangedSlot(int)
{
    auto* container = qobject_cast<TopologyContainer*>(_stack->currentWidget());
    QsmClient::Topology* topology = container ? _topologies.value(_currentTopologyUUID) : nullptr;
    if (topology) {
        Q_EMIT topologyChanged(topology);
    }
    Q_EMIT topologyActivated(container ? QVariant(_currentTopologyUUID) : QVariant());
}

bool TopologyWidget::closeTopologySlot(const QUuid& uuid, bool)
{
    const QUuid target = uuid.isNull() ? _currentTopologyUUID : uuid;
    if (!_topologyAreas.contains(target)) {
        return true;
    }
    // Edits live on the master until it unloads the topology: closing the view loses none.
    if (QsmClient::Session* session = QsmClient::Session::instance()) {
        if (QsmClient::TopologyManager* manager = session->topologyManager()) {
            manager->closeTopologyByUUID(target);
        }
    }
    _destroyTopology(target);
    return true;
}

bool TopologyWidget::closeAllTopologiesSlot(QUuid excluded)
{
    bool closed = true;
    for (const QUuid& uuid : _topologyAreas.keys()) {
        if (uuid != excluded) {
            closed = closeTopologySlot(uuid, false) && closed;
        }
    }
    return closed;
}

void TopologyWidget::_topologyUnloadedSlot(QUuid topologyUUID, bool isDeleted)
{
    if (!_topologyAreas.contains(topologyUUID)) {
        return;
    }
    QsmClient::Topology* topology = _topologies.value(topologyUUID);
    const QString name =
        topology && topology->topologyEntry() ? topology->topologyEntry()->getShortName() : QString();
    _destroyTopology(topologyUUID);
    QMessageBox box(QMessageBox::Information, tr("Topology close"),
                    isDeleted ? tr("Topology \"%1\" has been deleted.").arg(name)
                              : tr("Topology \"%1\" has been unloaded.").arg(name),
                    QMessageBox::Ok, this);
    // Another user chose the name.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void TopologyWidget::_destroyTopology(const QUuid& uuid)
{
    TopologyViewArea* area = _topologyAreas.value(uuid);
    if (!area) {
        return;
    }
    // Announced while the client topology still exists.
    Q_EMIT topologyClosed(uuid);
    TopologyContainer* container = _topologyContainers.take(area);
    _topologyAreas.remove(uuid);
    _topologies.remove(uuid);
    disconnect(area, nullptr, this, nullptr);
    area->destroyArea();
    if (container) {
        _stack->removeWidget(container);
        container->deleteLater();
    }
    if (uuid == _currentTopologyUUID) {
        _currentTopologyUUID = QUuid();
        if (auto* next = qobject_cast<TopologyContainer*>(_stack->currentWidget())) {
            setCurrentTopology(_topologyAreas.key(qobject_cast<TopologyViewArea*>(next->topologyViewArea())));
        } else {
            _stack->setCurrentWidget(_topologyStartWidget);
        }
    }
    _updateCloseActions();
}

void TopologyWidget::_destroyAllTopologies()
{
    for (const QUuid& uuid : _topologyAreas.keys()) {
        _destroyTopology(uuid);
    }
}

void TopologyWidget::_updateCloseActions()
{
    const bool any = !_topologyAreas.isEmpty();
    for (QAction* action : {_closeAction, _closeAllAction}) {
        if (action) {
            action->setEnabled(any);
        }
    }
}

TopologyContentWidget::TopologyContentWidget(QWidget* parent)
    : SideBarTreeWidget(parent)
{
}

QString TopologyContentWidget::title()
{
    return tr("Topology content");
}

} // namespace Qsv
