#pragma once
// The client's manager of topologies: the topologies this client holds open, by UUID,
// and the master's topology operations and events.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>

namespace QsmClient {

class Topology;
class TopologyEntry;
class TopologyManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// entity information list and builds every topology open on the master; `loaded()` comes
// once, also on failure or abort.
class TopologyManager : public QObject
{
    Q_OBJECT

public:
    using TopologyCallback = std::function<void(QsmClient::Topology*)>;

    explicit TopologyManager(QObject* parent);
    ~TopologyManager() override;

    void _load(TopologyManagerHandle topologyManager, TopologyCatalogHandle topologyCatalog);

    Topology* topologyByUUID(const QUuid& uuid) const;
    Topology* topologyById(qlonglong topologyId) const;
    Topology* topologyByEntryId(qlonglong entryId) const;
    QList<Topology*> topologies() const;

    // Opens the topology whose catalog entry has `uuid`; `callback` gets the registered
    // topology (at once when held), or null when it cannot be opened.
    void loadTopologyByUUID(const QUuid& uuid, TopologyCallback callback);
    // Creates a topology on the master; `callback` gets it once loaded, or null.
    void createTopology(const QString& name, const QString& catalogName, int width, int height,
                        const QString& color, bool flag, TopologyCallback callback);

    TopologyManagerHandle _handle() const;
    TopologyCatalogHandle _topologyCatalog() const;

Q_SIGNALS:
    void loaded();
    void topologyAdded(QsmClient::Topology* topology);
    void topologyUnloaded(QUuid topologyUUID, bool isDeleted);
    void topologyModified(QUuid topologyUUID, bool isModified);
    void topologyLoaded(QUuid topologyUUID);
    void topologyRemoved(qlonglong topologyId);

private:
    friend class TopologyManagerPrivate;
    TopologyManagerPrivate* d;
};

} // namespace QsmClient
