#pragma once
// The stand-in's topology manager: loaded topologies, who has them open, saving into the
// topology catalog, and the live entity information of every loaded entity.

#include "common/slice/entities/entityinfo.h"
#include "common/slice/topology/topologymanagerServants.h"
#include "platform/standin/topology/topologyi.h"

#include <QList>
#include <QMap>
#include <QSet>

#include <memory>

namespace Standin {

class TopologyManagerI : public _Qsm_TopologyManager
{
    Q_OBJECT

public:
    TopologyManagerI();
    ~TopologyManagerI() override;

    // Seeding and tests: the drawing kept for a topology entry.
    void setSavedDrawing(long long topologyEntryId, const SavedDrawing& drawing);
    SavedDrawing savedDrawing(long long topologyEntryId) const;
    // The topology entries that have a drawing kept.
    QList<long long> savedDrawingIds() const;
    std::shared_ptr<TopologyI> topology(long long topologyId) const;
    // The users of the loaded topologies that the user may read.
    QSet<long long> usersMetBy(long long userId) const;

    // Called by the topologies (under stateMutex()).
    void topologyModifiedChanged(const QUuid& uuid, bool modified);
    // The information object of an entity that joined, or left, a loaded topology
    // (addEntityInfo, removeEntityInfo pushed).
    void entityInfoAdded(long long entityId, const std::shared_ptr<Qsm::EntityInfoPrx>& info);
    void entityInfoRemoved(long long entityId);

    // Qsm::TopologyManager
    std::shared_ptr<Qsm::TopologyPrx> createTopology(QString name, QString catalogName,
                                                     Qsm::TopologyLayoutOptions layoutOptions,
                                                     const Ice::Current& current) override;
    QList<long long> getTopologies(const Ice::Current& current) override;
    std::shared_ptr<Qsm::TopologyPrx> getTopologyById(long long id, const Ice::Current& current) override;
    std::shared_ptr<Qsm::TopologyPrx> getTopologyByUuid(QUuid uuid, const Ice::Current& current) override;
    std::shared_ptr<Qsm::TopologyPrx> loadTopology(long long topologyEntryId, const Ice::Current& current) override;
    bool saveTopology(long long topologyId, const Ice::Current& current) override;
    bool closeTopology(long long topologyId, const Ice::Current& current) override;
    bool unloadTopology(long long topologyId, const Ice::Current& current) override;
    bool deleteTopology(long long entryId, const Ice::Current& current) override;
    QList<long long> getTopologyUsers(long long topologyId, const Ice::Current& current) override;
    std::shared_ptr<Qsm::EntityInfoPrx> getEntityInfo(long long entryId, const Ice::Current& current) override;
    void requestGetEntityInfo(long long entryId, const Ice::Current& current) override;
    Qsm::EntityInfoMap getListEntityInfo(const Ice::Current& current) override;

private:
    struct Loaded
    {
        std::shared_ptr<TopologyI> topology;
        QList<long long> users; // in the order they opened it
    };

    std::shared_ptr<Qsm::TopologyPrx> open(const std::shared_ptr<Qsm::TopologyEntry>& entry,
                                           const Ice::Current& current);
    void addUser(long long topologyId, const Ice::Current& current);
    // Under stateMutex(): takes the topology out and releases it.
    void unload(long long topologyId, bool deleted);

    QMap<long long, Loaded> _loaded;                             // by topology id
    QMap<long long, SavedDrawing> _drawings;                     // by topology entry id
    QMap<long long, std::shared_ptr<Qsm::EntityInfoPrx>> _infos; // by entity id
};

} // namespace Standin
