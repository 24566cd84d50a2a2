#pragma once
// The client's cache of the master's topology catalog: one topology entry with its
// screenshot per topology the user may read, loaded once and then following the pushes.

#include "libqsmclient/catalog/catalog.h"
#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QList>
#include <QStringList>
#include <QUuid>

#include <functional>

namespace Strovex {
class Group;
} // namespace Strovex

namespace QsmClient {

class TopologyEntry;
class TopologyEntryCatalogPrivate;

// Created by the session's loading with the session as parent. Entries are loaded one
// after the other (entry, screenshot, rights); `loaded()` comes once, also when a request
// fails or the session's loading was aborted meanwhile. The catalog owns the entries it
// hands out: a pointer stays valid until topologyRemoved for its id. GUI thread only.
class QSMCLIENT_EXPORT TopologyEntryCatalog : public Catalog
{
    Q_OBJECT

public:
    explicit TopologyEntryCatalog(QObject* parent);
    ~TopologyEntryCatalog() override;

    TopologyEntry* topologyEntryByID(qlonglong topologyEntryId);
    TopologyEntry* topologyEntryByUUID(const QUuid& uuid) const;
    QList<TopologyEntry*> getTopologyEntries() const;

    // Sends the entry's data as it is now (the caller keeps the object; nothing refers to
    // it afterwards): its rights first when the user edited them, then its data. A refused
    // or failed rights step leaves the entry as it was and is told by updateACLFailed; a
    // refused or failed data step ends in SyncFailed and is told by topologyUpdateFailed;
    // either sentence is also a Logs line.
    void updateTopologyEntry(TopologyEntry* entry);
    // Asks the master to repair the entry; the mark is cleared on every outcome.
    void fixTopologyEntry(TopologyEntry* entry);
    // Asks the master to clone the entry's topology under `names`; the source entry stays
    // Syncing while the clone job runs.
    void cloneTopologyEntry(TopologyEntry* entry, const QStringList& names, Qsm::EntryCloneType cloneType,
                            Qsm::EntityCloneJobFlags flags, bool groupClone, std::shared_ptr<Strovex::Group> group);
    // Sends new screenshot bytes for a cached entry; false (nothing sent) when not cached.
    bool setScreenshot(qlonglong topologyEntryId, const QByteArray& data);
    // Asks the master for the size in bytes of the entries `ids` together. Exactly one of
    // the two callbacks runs later, and only while this catalog exists.
    void getEntriesSize(const QList<qlonglong>& ids, std::function<void(qint64)> onSize,
                        std::function<void()> onFailure);

private Q_SLOTS:
    // Connected by the session; a cached entity entry took a newer version: topology
    // entries that use it follow.
    void _entityUpdatedSlot(QsmClient::EntityEntry* entityEntry);

Q_SIGNALS:
    void loaded();
    void topologyAdded(QsmClient::TopologyEntry* entry);
    void topologyUpdated(QsmClient::TopologyEntry* entry);
    void topologyRemoved(qlonglong topologyEntryID);
    // A clone request failed or the master refused it: the sentence to show (the topology
    // by name, the master's reason).
    void topologyCloningFailed(QString reason);
    // The user's change of a topology's data was refused or failed: the sentence to show
    // (the topology by name, the master's reason).
    void topologyUpdateFailed(QString sentence);

protected:
    Qsm::ProxyCatalog* _catalogProxy() const override;
    void _updateEntryLockedStatus(qlonglong entryId, bool locked) override;

private:
    friend class TopologyEntryCatalogPrivate;
    friend class Session;
    friend class TopologyManager;
    friend class TopologyDeletion;

    void _load(TopologyCatalogHandle catalog);
    // Marks a cached entry and announces it with topologyUpdated.
    void _setTopologySyncing(qlonglong topologyEntryId, SynchronizationStatus status);
    TopologyEntryCatalogPrivate* p() const;
};

} // namespace QsmClient
