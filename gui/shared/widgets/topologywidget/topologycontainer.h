#pragma once
// The page of one open topology in the workspace: a stack whose first page is the
// topology's editor area.

#include <QWidget>

class QStackedWidget;

namespace Qsv {

class TopologyTabBarContent;

// Made by the workspace right after the area, which it takes as page 0. GUI thread only.
class TopologyContainer : public QWidget
{
    Q_OBJECT
public:
    TopologyContainer(QWidget* area, bool mosaicEnabled, TopologyTabBarContent* tabBarContent, QWidget* parent);

    QWidget* topologyViewArea() const { return _topologyViewArea; }
    QStackedWidget* stackedWidget() const { return _stack; }

public Q_SLOTS:
    void currentIndexChangedSlot(int index, int entityId);
    void removeTab(int index);

Q_SIGNALS:
    void remoteDisplayOpened(int id);

private:
    QWidget* _topologyViewArea;
    QStackedWidget* _stack;
};

} // namespace Qsv
