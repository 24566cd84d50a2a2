#pragma once
// The live monitoring panel of one entity, in its first form.

#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

namespace Qsv {

class EntityMonitorWidget : public SideBarTreeWidget
{
    Q_OBJECT
public:
    explicit EntityMonitorWidget(QWidget* parent = nullptr);
    static QString title();

protected:
    void _indexClicked(const QModelIndex&) override {}
    void _indexDoubleClicked(const QModelIndex&) override {}
    void _contextMenuRequested(const QModelIndex&, const QPoint&) override {}
};

} // namespace Qsv
