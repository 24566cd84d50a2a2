#pragma once
// The client's manager of topologies: the topologies this client holds open, by UUID,
// and the master's topology operations and events.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>

namespace QsmClient {

class EntityInfoHash;
class Topology;
class TopologyEntry;
class TopologyManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// entity information list and builds every topology open on the master; `loaded()` comes
// once, also on failure or abort.
class QSMCLIENT_EXPORT TopologyManager : public QObject
{
    Q_OBJECT

public:
    using TopologyCallback = std::function<void(QsmClient::Topology*)>;

    explicit TopologyManager(QObject* parent);
    ~TopologyManager() override;

    Topology* topologyByUUID(const QUuid& uuid) const;
    Topology* topologyById(qlonglong topologyId) const;
    Topology* topologyByEntryId(qlonglong entryId) const;
    QList<Topology*> topologies() const;

    // Opens the topology whose catalog entry has `uuid`; `callback` gets the registered
    // topology (at once when held), or null when it cannot be opened.
    void loadTopologyByUUID(const QUuid& uuid, TopologyCallback callback);
    // Creates a topology on the master; `callback` gets it once loaded, or null.
    void createTopology(const QString& name, const QString& catalogName, int width, int height, const QString& color,
                        bool flag, TopologyCallback callback);

    // Saves the topology on the master; after a successful save the screenshot goes to
    // the topology's entry. `callback` gets the UUID, the outcome and, on failure, why.
    void saveTopology(Topology* topology, std::function<void(QUuid, bool, QString)> callback,
                      const QByteArray& screenshot);
    // Asks the master to unload the topology; it stays held until the master's push.
    void unloadTopologyByUUID(const QUuid& uuid);
    // Tells the master this client closed its view; the answer is not read.
    void closeTopologyByUUID(const QUuid& uuid);
    // A detached copy of the held topology's entry, owned by `parent`; null when not held.
    TopologyEntry* duplicateEntryByUUID(const QUuid& uuid, QObject* parent) const;

    // Empties the topology on the master (its entities one by one, then saved and
    // unloaded), deletes its entity entries when asked, then deletes it. Blocks with
    // bounded waits; failures of the waits reach the caller.
    void deleteTopologyByUUID(const QUuid& uuid, bool deleteEntries);
    // Sends an edited entry through its held topology, else through the catalog.
    void updateEntry(TopologyEntry* entry);
    // The entity information of the cluster; null before loading.
    EntityInfoHash* entityInfoHash() const;

public Q_SLOTS:
    // Sends a screenshot held back until the catalog knew its entry. Public: the main
    // window is the one to connect the topology-entry catalog's topologyAdded to it.
    void _topologyEntryAddedSlot(QsmClient::TopologyEntry* entry);

Q_SIGNALS:
    void loaded();
    void topologyAdded(QsmClient::Topology* topology);
    void topologyUnloaded(QUuid topologyUUID, bool isDeleted);
    void topologyModified(QUuid topologyUUID, bool isModified);
    void topologyLoaded(QUuid topologyUUID);
    void topologyRemoved(qlonglong topologyId);

private:
    friend class TopologyManagerPrivate;
    friend class Session;
    // A loading topology reads the manager's handles.
    friend class TopologyPrivate;

    void _load(TopologyManagerHandle topologyManager, TopologyCatalogHandle topologyCatalog);
    // The same as unloadTopologyByUUID, waiting (bounded) for the master's answer;
    // failures reach the caller.
    void _unloadTopologySync(Topology* topology);
    // This client's own loaded copy (not registered, child of the manager), or null.
    Topology* _loadTopologyByUUIDSync(const QUuid& uuid);
    TopologyManagerHandle _handle() const;
    TopologyCatalogHandle _topologyCatalog() const;

    TopologyManagerPrivate* d;
};

} // namespace QsmClient
