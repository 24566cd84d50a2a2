#pragma once
// The topology and entity tool bars of the main window, in their first form.

#include <QToolBar>
#include <QWidget>

namespace Qsv {

class TopologyToolBarContent : public QWidget
{
    Q_OBJECT
public:
    explicit TopologyToolBarContent(QWidget* parent = nullptr);
    void init();
};

class EntityToolBar : public QToolBar
{
    Q_OBJECT
public:
    explicit EntityToolBar(QWidget* parent = nullptr);
    void init();
};

} // namespace Qsv
