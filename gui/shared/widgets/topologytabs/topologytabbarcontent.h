#pragma once
// The bar of open remote displays, in its first form.

#include <QUuid>
#include <QWidget>

namespace Qsv {

class TopologyTabBarContent : public QWidget
{
    Q_OBJECT
public:
    explicit TopologyTabBarContent(QWidget* parent = nullptr);

public Q_SLOTS:
    void topologyClosedSlot(QUuid id);
    void remoteDisplayOpenedSlot(int index);
};

} // namespace Qsv
