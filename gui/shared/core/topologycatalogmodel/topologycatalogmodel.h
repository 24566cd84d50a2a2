#pragma once
// The flat table of the platform's saved topologies: one row per topology entry of the
// client's topology-entry catalog, kept current from the catalog and the topology manager.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QUuid>

class QCompleter;

namespace QsmClient {
class Topology;
class TopologyEntry;
} // namespace QsmClient

namespace Qsv {

class TopologyItem;

// One per process, made by the main window without a parent. initModel binds it to the
// current session; the rows are dropped as soon as that session starts to end, so nothing
// reads the session's entries after they are freed. GUI thread only.
class CORVANELGUI_EXPORT TopologyCatalogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TopologyCatalogModel(QObject* parent = nullptr);
    ~TopologyCatalogModel() override;

    void initModel();
    void resetModel();
    QCompleter* completer() const { return _completer; }
    QList<TopologyItem*> topologyList() const { return _rows; }
    // The row item of an entry id; null when there is none.
    TopologyItem* itemById(qlonglong entryId) const { return _byId.value(entryId); }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Sends the edit of one text cell to the master; the row follows the master's answer.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private Q_SLOTS:
    void _topologyEntryAddedSlot(QsmClient::TopologyEntry* entry);
    void _topologyEntryUpdatedSlot(QsmClient::TopologyEntry* entry);
    void _topologyEntryRemovedSlot(qlonglong topologyEntryID);
    void _topologyLoadedSlot(QUuid topologyUUID);
    void _topologyUnloadedSlot(QUuid topologyUUID);
    void _topologyItemUpdatedSlot(QUuid uuid);
    void _topologyAddedSlot(QsmClient::Topology* topology);

private:
    void _populateCatalog();
    void _createTopologyItem(QsmClient::TopologyEntry* entry);
    void _resetData();
    TopologyItem* _itemByUUID(const QUuid& uuid) const;
    void _itemUpdated(TopologyItem* item);

    QList<TopologyItem*> _rows;
    QHash<qlonglong, TopologyItem*> _byId;
    QCompleter* _completer = nullptr;
    QMetaObject::Connection _sessionEnding;
    QMetaObject::Connection _sessionLost;
};

} // namespace Qsv
