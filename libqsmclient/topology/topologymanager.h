#pragma once
// The client's manager of topologies: the topologies this client holds open, by UUID,
// and the master's topology operations and events.

#include "libqsmclient/session/cutwork.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "libqsmclient/topology/deletionjournal.h"
#include "libqsmclient/topology/topologydeletion.h"
#include "qsmclient/qsmclient_export.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <functional>

class QTimer;

namespace Qsm {
class TopologyEntry;
}
#include <memory>

namespace QsmClient {

class EntityInfoHash;
class Topology;
class TopologyDeletion;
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

    // Empties the topology on the master (its wires, then its entities, a few at a time,
    // then saved and unloaded), deletes its entity entries when asked, then deletes it,
    // without waiting: the deletion starts at the next turn of the event loop and tells
    // its end. Each step is noted on this computer (DeletionJournal) until the end is
    // known. Null when the catalog does not know the topology.
    TopologyDeletion* deleteTopologyByUUID(const QUuid& uuid, bool deleteEntries);
    // The deletion of the topology `uuid` that this session runs, or null.
    TopologyDeletion* deletionOf(const QUuid& uuid) const;
    // The deletions in flight, as the box that tells a lost connection names them.
    QList<CutWork> deletionsCutByLoss() const;

    // Deletions of this user on this server that did not end (the connection lost, the
    // client closed, the master restarted), as this computer noted them; those that the
    // session runs now are left out.
    QList<CutDeletion> cutDeletions() const;
    // Sentences saying which topology the cut deletion left, at which step and in what
    // state it is stored now, from what this session holds.
    QString cutDeletionState(const CutDeletion& cut) const;
    // Finishes it: a deletion as deleteTopologyByUUID's that deletes the entries the
    // topology used before it was emptied, and keeps the note of what was stored before
    // until it ends. Null when the catalog no longer has the topology (the note goes).
    TopologyDeletion* finishCutDeletion(const QUuid& uuid);
    // Writes back what was stored before the cut deletion: a copy it left loaded goes
    // unsaved; a topology stored emptied gets its entities, wires, links and drawing back.
    // `done` gets whether it is stored as before, and a report ("Restoring '<name>': ...").
    void restoreCutDeletion(const QUuid& uuid, std::function<void(bool restored, QString report)> done);
    // Drops the note: the user keeps the topology as it is.
    void forgetCutDeletion(const QUuid& uuid);
    // Sends an edited entry through its held topology (a refusal's sentence to `failed`),
    // else through the catalog (a refusal told by its topologyUpdateFailed).
    void updateEntry(TopologyEntry* entry, std::function<void(QString sentence)> failed = {});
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
    friend class TopologyDeletion;
    friend class TopologyRestore;
    friend class Session;
    // A loading topology reads the manager's handles.
    friend class TopologyPrivate;

    void _load(TopologyManagerHandle topologyManager, TopologyCatalogHandle topologyCatalog);
    TopologyManagerHandle _handle() const;
    TopologyCatalogHandle _topologyCatalog() const;

    TopologyManagerPrivate* d;
};

} // namespace QsmClient
