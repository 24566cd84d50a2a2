#pragma once
// The topology workspace (central widget of the main window) and its content panel, in
// their first form: the interface the main window drives, with no topology support yet.

#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

#include <QColor>
#include <QUuid>
#include <QWidget>

namespace Qsv {

class TopologyTabBarContent;

class TopologyWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TopologyWidget(QWidget* parent = nullptr);

    // Called once by the main window after the console manager exists.
    void init(TopologyTabBarContent* tabBarContent);
    void setDefaultWireColor(const QColor& color) { _defaultWireColor = color; }
    QColor defaultWireColor() const { return _defaultWireColor; }

public Q_SLOTS:
    // Closes the topology `id` (every one for a null id); false when one stays open.
    bool closeAllTopologiesSlot(QUuid id);
    void displayTopologyManager();

Q_SIGNALS:
    void topologyClosed(QUuid id);
    void remoteDisplayOpened(int index);
    void topologySaveFailed();

private:
    QColor _defaultWireColor{Qt::black};
    TopologyTabBarContent* _tabBarContent = nullptr;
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
