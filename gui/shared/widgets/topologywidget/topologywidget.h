#pragma once
// The topology workspace (central widget of the main window): the quick-start page and
// one page per open topology, opening from the topology catalog, switching, closing, and
// following the login session.

#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QVariant>
#include <QWidget>

class QAction;
class QStackedWidget;

namespace QsmClient {
class LockableObjectsRaiiHelper;
class Topology;
class TopologyEntry;
} // namespace QsmClient

namespace Qsv {

class LoadedTopologyModel;
class LockableQAction;
class TopologyContainer;
class TopologyStartWidget;
class TopologyTabBarContent;
class TopologyViewArea;

// Only the current topology's area is connected to the workspace. Areas and containers
// are owned by the workspace's page stack. GUI thread only.
class TopologyWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TopologyWidget(QWidget* parent = nullptr);
    ~TopologyWidget() override;

    // Called once by the main window after the console manager exists, before any login.
    void init(TopologyTabBarContent* tabBarContent);
    void setDefaultWireColor(const QColor& color) { _defaultWireColor = color; }
    QColor defaultWireColor() const { return _defaultWireColor; }

    LoadedTopologyModel* loadedTopologyModel() const { return _loadedTopologyModel; }
    QUuid currentTopologyUuid() const { return _currentTopologyUUID; }
    // The editor area of the current topology; null on the quick-start page.
    TopologyViewArea* currentArea() const;
    TopologyViewArea* areaOf(const QUuid& uuid) const { return _topologyAreas.value(uuid); }
    QList<QUuid> openTopologies() const { return _topologyAreas.keys(); }
    QStackedWidget* stack() const { return _stack; }
    TopologyStartWidget* startWidget() const { return _topologyStartWidget; }

    // Opens the topology of the entry in a new page, or shows it when it is open.
    void openTopology(QsmClient::TopologyEntry* entry);
    void setCurrentTopology(const QUuid& uuid);

public Q_SLOTS:
    // Closes the topology `uuid` (the current one for a null id); false when it stays open.
    bool closeTopologySlot(const QUuid& uuid, bool forceClose);
    // Closes every topology except `excluded` (all for a null id); false when one stays open.
    bool closeAllTopologiesSlot(QUuid excluded);
    void displayTopologyManager();
    void displayTopologyProperties(const QUuid& uuid);
    void onCreateActionTriggered();

Q_SIGNALS:
    void topologyOpened(QsmClient::Topology* topology);
    void topologyChanged(QsmClient::Topology* topology);
    void topologyClosed(QUuid id);
    void topologyActivated(QVariant topologyUUID);
    void remoteDisplayOpened(int index);
    void zoomValueChanged(int value);
    void topologySaveFailed();
    void createTopologyRequested();

private Q_SLOTS:
    void _connectedSlot();
    void _disconnectedSlot();
    void _currentTopologyChangedSlot(int index);
    void _topologyUnloadedSlot(QUuid topologyUUID, bool isDeleted);

private:
    // The one place that makes a topology's editor area.
    TopologyViewArea* _createArea(QsmClient::Topology* topology);
    void _handleTopology(QsmClient::Topology* topology, const QString& title, const QString& message);
    void _initViewArea(QsmClient::Topology* topology);
    void _destroyTopology(const QUuid& uuid);
    void _destroyAllTopologies();
    void _updateCloseActions();
    QAction* _makeAction(const char* name, const QString& text, const QString& toolTip);

    QColor _defaultWireColor{Qt::black};
    TopologyTabBarContent* _tabBarContent = nullptr;
    QStackedWidget* _stack = nullptr;
    TopologyStartWidget* _topologyStartWidget = nullptr;
    LoadedTopologyModel* _loadedTopologyModel = nullptr;
    QHash<QUuid, TopologyViewArea*> _topologyAreas;
    QHash<QWidget*, TopologyContainer*> _topologyContainers;
    QHash<QUuid, QsmClient::Topology*> _topologies;
    // Loads asked for and not answered yet: a second open of one waits for the first.
    QSet<QUuid> _pendingLoads;
    QUuid _currentTopologyUUID;
    LockableQAction* _createAction = nullptr;
    QAction* _openAction = nullptr;
    QAction* _closeAction = nullptr;
    QAction* _closeAllAction = nullptr;
    QsmClient::LockableObjectsRaiiHelper* _lockHelper = nullptr;
    QMetaObject::Connection _unloadedConnection;
};

class TopologyContentWidget : public SideBarTreeWidget
{
    Q_OBJECT
public:
    explicit TopologyContentWidget(QWidget* parent = nullptr);
    static QString title();

protected:
    void _indexClicked(const QModelIndex&) override {}
    void _indexDoubleClicked(const QModelIndex&) override {}
    void _contextMenuRequested(const QModelIndex&, const QPoint&) override {}
};

} // namespace Qsv
