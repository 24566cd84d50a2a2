#pragma once
// The client's cache of the entity catalog.

#include "libqsmclient/qsmclientfwd.h"
#include "libqsmclient/entry/entryfwd.h"

#include <QObject>

namespace QsmClient {

class EntityEntryCatalogPrivate;

// Created by the session's loading with the session as parent. Its loading keeps the
// catalog and topology manager handles, follows the topology manager's requests for
// entity information and reads the catalog's clone jobs; `loaded()` comes once per
// loading, also on failure or abort.
class EntityEntryCatalog : public QObject
{
    Q_OBJECT

public:
    explicit EntityEntryCatalog(QObject* parent);
    ~EntityEntryCatalog() override;

    void _load(EntityCatalogHandle catalog, TopologyManagerHandle topologyManager);

    // The lock state of the catalog's entries as the master last reported it.
    bool isEntryLocked(qlonglong entryId) const;
    // The stored type while the entry is locked, else NotLocked.
    Qsm::LockType lockType(qlonglong entryId) const;

public Q_SLOTS:
    // Type NotLocked counts as an unlock.
    void _entryLockedSlot(qlonglong entryId, Qsm::LockType lockType);
    void _entryUnlockedSlot(qlonglong entryId);

Q_SIGNALS:
    void loaded();
    // A cached entity entry took a newer version from the master.
    void entityUpdated(QsmClient::EntityEntry* entity);

private:
    void _requestEntityInfo(long long entryId);

    EntityEntryCatalogPrivate* d;
};

} // namespace QsmClient
