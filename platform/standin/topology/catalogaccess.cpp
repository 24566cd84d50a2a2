#include "platform/standin/topology/catalogaccess.h"

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/services/jobmanageri.h"

namespace Standin::Catalogs {

namespace {

TopologyCatalogI* topologies() { return services().topologyCatalog.get(); }

EntityCatalogI* entities() { return services().entityCatalog.get(); }

} // namespace

std::shared_ptr<Qsm::TopologyEntry> topologyEntry(long long id)
{
    return topologies() ? topologies()->topologyEntry(id) : nullptr;
}

std::shared_ptr<Qsm::EntityEntry> entityEntry(long long id)
{
    return entities() ? entities()->entityEntry(id) : nullptr;
}

QList<long long> topologyEntryIds() { return topologies() ? topologies()->topologyEntryIds() : QList<long long>(); }

long long addTopologyEntry(const QString& name, const QString& catalogName, const Ice::Current& current, QString* error)
{
    if (!topologies()) {
        *error = QStringLiteral("No topology catalog");
        return 0;
    }
    // The catalog is one of the file storages, named by its key or by its text; an
    // empty name takes the first.
    const auto storages = TopologyCatalogI::fileStorages();
    QString storage;
    for (auto it = storages.cbegin(); it != storages.cend(); ++it) {
        if (catalogName.isEmpty() || it.key() == catalogName || it.value() == catalogName) {
            storage = it.key();
            break;
        }
    }
    if (storage.isEmpty()) {
        *error = QStringLiteral("Unknown catalog '%1'").arg(catalogName);
        return 0;
    }
    auto entry = std::make_shared<Qsm::TopologyEntry>();
    entry->shortName = name;
    entry->longName = name;
    entry->path = storage;
    entry->isPersistent = false;
    entry->status = Qsm::TopologyEntryStatus::Normal;
    // As for an entry a client adds to the catalog: it goes in its creator's own set,
    // where he gets the default rights of a topology entry.
    const auto creator = caller(current);
    if (creator)
        entry->hsetid = creator->hsetid;
    const long long id = topologies()->addTopologyEntry(entry, 0);
    if (!id) {
        *error = QStringLiteral("The topology catalog refused '%1'").arg(name);
        return 0;
    }
    topologies()->grantCreator(current, topologies()->topologyEntry(id));
    return id;
}

bool storeTopologyEntry(const std::shared_ptr<Qsm::TopologyEntry>& entry)
{
    return topologies() && topologies()->updateTopologyEntryInternal(entry);
}

bool storeEntityEntry(const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    const auto stored = entities() && entry ? entities()->entityEntry(entry->id) : nullptr;
    if (!stored || stored->ice_id() != entry->ice_id())
        return false;
    auto update = std::static_pointer_cast<Qsm::EntityEntry>(entry->ice_clone());
    update->parentID = stored->parentID;
    update->path = stored->path;
    return entities()->updateEntityEntryInternal(update);
}

bool deleteTopologyEntry(long long id, const Ice::Current& current)
{
    (void)current;
    return topologies() && topologies()->removeTopologyEntry(id);
}

long long addEntityEntry(const std::shared_ptr<Qsm::EntityEntry>& entry, long long folderId, const Ice::Current& current)
{
    if (!entities())
        return 0;
    if (const auto creator = caller(current))
        entry->hsetid = creator->hsetid;
    const long long id = entities()->addEntityEntry(entry, folderId);
    if (id)
        entities()->grantCreator(current, entities()->entityEntry(id));
    return id;
}

int startEntityClone(long long sourceId, const std::shared_ptr<Qsm::EntityEntry>& copy, long long folderId,
                     const Ice::Current& current, std::function<void(long long)> added)
{
    const auto jobs = services().jobManager;
    if (!entities() || !jobs || !copy)
        return 0;
    const auto creator = caller(current);
    if (creator)
        copy->hsetid = creator->hsetid;
    return jobs->startEntityClone(sourceId, copy, folderId, [creator, added = std::move(added)](long long newId) {
        if (!entities())
            return;
        entities()->grantUser(creator, entities()->entityEntry(newId));
        if (added)
            added(newId);
    });
}

void lockTopologyEntry(long long id, Qsm::LockType type)
{
    if (topologies())
        topologies()->setEntryLock(id, type);
}

void unlockTopologyEntry(long long id) { lockTopologyEntry(id, Qsm::LockType::NotLocked); }

void lockEntityEntry(long long id, Qsm::LockType type)
{
    if (entities())
        entities()->setEntryLock(id, type);
}

void unlockEntityEntry(long long id) { lockEntityEntry(id, Qsm::LockType::NotLocked); }

Qsm::LockType entityEntryLock(long long id) { return entities() ? entities()->lockType(id) : Qsm::LockType::NotLocked; }

Strovex::ACLList acls(long long entryId, const Ice::Current& current)
{
    return topologies() ? topologies()->getACLsForCatalogItem(entryId, current) : Strovex::ACLList();
}

bool setAcls(long long entryId, const Strovex::ACLList& list, const Ice::Current& current)
{
    return topologies() && topologies()->setACLsForCatalogItem(entryId, list, current);
}

} // namespace Standin::Catalogs
