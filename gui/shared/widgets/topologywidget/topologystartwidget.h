#pragma once
// The page the workspace shows while no topology is open: the logo, "Quick Start" and one
// button per action handed to it.

#include <QWidget>

#include <vector>

class QAction;
class QVBoxLayout;

namespace Qsv {

class TopologyStartWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TopologyStartWidget(QWidget* parent = nullptr);

    // Appends one text button per action, in order; each follows its action.
    void setActions(const std::vector<QAction*>& actions);

private:
    QVBoxLayout* _actionsLayout;
};

} // namespace Qsv
