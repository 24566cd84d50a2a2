#pragma once
// The "Opened Topologies" side bar (the workspace's open topologies, each with a close
// button) and the topology overview panel.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

#include <QPointer>
#include <QSizePolicy>
#include <QVariant>

class QAction;

namespace Qsv {

class TopologyWidget;

// Acts through the workspace, given or else the main window's. GUI thread only.
class CORVANELGUI_EXPORT TopologyListWidget : public SideBarTreeWidget
{
    Q_OBJECT
public:
    explicit TopologyListWidget(QWidget* parent = nullptr, TopologyWidget* workspace = nullptr);
    ~TopologyListWidget() override;
    static QString title();

    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void _actionPropertiesTriggeredSlot();
    void _actionCloseTopologyTriggeredSlot();
    void _actionCloseAllTopologiesTriggeredSlot();
    void _actionCloseAllTopologiesExpectTriggeredSlot();
    void _topologyActivatedSlot(QVariant topologyUUID);

protected:
    void _indexClicked(const QModelIndex& index) override;
    void _indexDoubleClicked(const QModelIndex& index) override;
    void _contextMenuRequested(const QModelIndex& index, const QPoint& position) override;

private:
    QString _topologyUUIDFromIndex(const QModelIndex& index) const;
    void _activateTopology(const QString& uuid);
    void _activateTopology(const QModelIndex& index);
    void _displayTopologyProperties(const QString& uuid);
    void _displayTopologyProperties(const QModelIndex& index);
    void _closeTopology(const QString& uuid);
    void _closeTopology(const QModelIndex& index);
    void _closeAllTopologies(const QString& keptUuid);

    QPointer<TopologyWidget> _workspace;
    QAction* _propertiesAction;
    QAction* _closeAction;
    QAction* _closeAllAction;
    QAction* _closeAllButAction;
    // A close button is pressed with the mouse only: a key that lands on its cell
    // never closes.
    bool _mouseInput = false;
};

// Hosts the current topology area's mini-map and gives it back when another topology
// becomes current or when this panel goes (the area owns and deletes it). GUI thread only.
class CORVANELGUI_EXPORT TopologyOverviewWidget : public SideBarSimpleWidget
{
    Q_OBJECT
public:
    explicit TopologyOverviewWidget(QWidget* parent = nullptr, TopologyWidget* workspace = nullptr);
    ~TopologyOverviewWidget() override;
    static QString title();
    QSize sizeHint() const override { return {260, 120}; }
    QWidget* hostedPreview() const { return _hostedPreview; }

private Q_SLOTS:
    void _topologyOverviewChangedSlot();

private:
    void _giveBack();

    QPointer<TopologyWidget> _workspace;
    QPointer<QWidget> _hostedPreview;
    QPointer<QWidget> _savedParent;
    QSizePolicy _savedPolicy;
};

} // namespace Qsv
