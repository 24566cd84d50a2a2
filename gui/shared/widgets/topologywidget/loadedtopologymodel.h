#pragma once
// The topologies open in the workspace, in opening order: the short name (with " *" while
// modified) and, under Qt::UserRole, the UUID to switch to.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <QUuid>

namespace QsmClient {
class Topology;
}

namespace Qsv {

// Holds the workspace's topologies without owning them; the workspace removes a row while
// its topology still exists, and a topology deleted first (by another user, say) takes
// its row with it. Read-only and flat. GUI thread only.
class CORVANELGUI_EXPORT LoadedTopologyModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit LoadedTopologyModel(QObject* parent);
    ~LoadedTopologyModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void clear();

public Q_SLOTS:
    void topologyOpenedSlot(QsmClient::Topology* topology);
    void topologyChangedSlot(QsmClient::Topology* topology);
    // Also removes the topology's local copy of its background picture.
    void topologyClosedSlot(QUuid topologyUUID);

private:
    void _dropDeleted();

    QList<QPointer<QsmClient::Topology>> _topologies;
};

} // namespace Qsv
