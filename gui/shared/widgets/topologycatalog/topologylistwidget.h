#pragma once
// The opened-topologies list and the topology overview panels, in their first form.

#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

namespace Qsv {

class TopologyListWidget : public SideBarTreeWidget
{
    Q_OBJECT
public:
    explicit TopologyListWidget(QWidget* parent = nullptr);
    static QString title();

protected:
    void _indexClicked(const QModelIndex&) override {}
    void _indexDoubleClicked(const QModelIndex&) override {}
    void _contextMenuRequested(const QModelIndex&, const QPoint&) override {}
};

class TopologyOverviewWidget : public SideBarSimpleWidget
{
    Q_OBJECT
public:
    explicit TopologyOverviewWidget(QWidget* parent = nullptr);
    static QString title();
    QSize sizeHint() const override { return {260, 120}; }
};

} // namespace Qsv
