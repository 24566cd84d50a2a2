#pragma once
// The platform's nodes as the stand-in describes them: Qsm::NodeInfo and its
// Qsm::NodeMonitor per node, with synthetic monitoring samples.

#include "common/slice/services/nodeinfoServants.h"
#include "common/slice/services/nodemonitorServants.h"

#include <QMap>
#include <QString>

#include <memory>

namespace Standin {

// Keeps the latest samples of the entities defined on one node and pushes the complete
// set after each round.
class NodeMonitorI : public _Qsm_NodeMonitor
{
    Q_OBJECT

public:
    Qsm::EntityMonitorDataMap getEntityMonitorDataMap(const Ice::Current& current) override;

    // One round of samples for `entities` (id -> memory in MiB), replacing the previous
    // set, then the push. `round` moves the figures along.
    void sample(const QMap<long long, long long>& entities, long long round);

private:
    Qsm::EntityMonitorDataMap _data; // under stateMutex()
};

// One node: fixed system figures, the resources of the entities defined on it, and its
// monitor. Entities are defined by whoever starts them (defineEntity), which pushes
// addEntity and resourcesChanged.
class NodeInfoI : public _Qsm_NodeInfo
{
    Q_OBJECT

public:
    NodeInfoI(const QString& name, const Qsm::Resource& maxResources);

    void setMonitor(const std::shared_ptr<NodeMonitorI>& monitor, const std::shared_ptr<Qsm::NodeMonitorPrx>& prx);
    std::shared_ptr<NodeMonitorI> monitor() const { return _monitor; }
    // What getServiceInfo reports in place of the defaults (the name, "Stand-in node",
    // 127.0.0.1); empty keeps a default. Before the node is published.
    void describe(const QString& shortName, const QString& description, const QString& host);

    // `need`: what the entity holds while defined here. Pushes only on a change.
    void defineEntity(long long id, const Qsm::Resource& need);
    void undefineEntity(long long id);
    // Entity id -> memory in MiB.
    QMap<long long, long long> definedEntities() const;

    QString getName(const Ice::Current& current) const override;
    Strovex::VersionInfo getStrovexVersionInfo(const Ice::Current& current) const override;
    Strovex::SystemInfo getSystemInfo(const Ice::Current& current) const override;
    Strovex::ServiceInfo getServiceInfo(const Ice::Current& current) const override;

    bool canBuild(std::shared_ptr<Qsm::EntityEntry> entry, const Ice::Current& current) override;
    bool canBuildAll(std::shared_ptr<Qsm::EntityEntry> entry, Qsm::EntityEntryList alreadyComputedEntries,
                     const Ice::Current& current) override;
    Strovex::VersionInfo getVersionInfo(const Ice::Current& current) override;
    QsmNode::ResourceInfo getResourceInfo(const Ice::Current& current) override;
    Qsm::PlatformInfoMap getPlatforms(const Ice::Current& current) override;
    Strovex::LongList getEntityDefineIds(const Ice::Current& current) override;
    std::shared_ptr<Qsm::NodeMonitorPrx> getNodeMonitor(const Ice::Current& current) override;

private:
    QsmNode::ResourceInfo _resourceInfo() const;

    const QString _name;
    QString _shortName;
    QString _description = QStringLiteral("Stand-in node");
    QString _host = QStringLiteral("127.0.0.1");
    const Qsm::Resource _max;
    const qint64 _startedMs;
    std::shared_ptr<NodeMonitorI> _monitor;
    std::shared_ptr<Qsm::NodeMonitorPrx> _monitorPrx;
    QMap<long long, Qsm::Resource> _entities; // under stateMutex()
};

// Nodes added or taken away while the master runs (control channel), announced by the
// master's nodeAdded / nodeRemoved pushes. An empty string on success, else why not.
QString addPlatformNode(const QString& name, const Qsm::Resource& maxResources);
QString removePlatformNode(const QString& name);

} // namespace Standin
