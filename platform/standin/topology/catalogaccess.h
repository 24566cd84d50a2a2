#pragma once
// What the topology area asks of the catalog area, in one place.

#include "common/slice/catalogs/catalog.h"
#include "common/slice/entries/topologyentry.h"

#include <Ice/Current.h>

#include <QList>
#include <QString>

#include <functional>

#include <memory>

namespace Standin::Catalogs {

// Copies of the catalogs' entries; null when unknown.
std::shared_ptr<Qsm::TopologyEntry> topologyEntry(long long id);
std::shared_ptr<Qsm::EntityEntry> entityEntry(long long id);
QList<long long> topologyEntryIds();

// A new, empty topology entry named `name` in the topology catalog `catalogName`; 0 with
// a reason when the catalog refuses it. A calling client gets a creator's rights on it.
long long addTopologyEntry(const QString& name, const QString& catalogName, const Ice::Current& current, QString* error);
// Stores the content of a saved topology (the catalog pushes its change).
bool storeTopologyEntry(const std::shared_ptr<Qsm::TopologyEntry>& entry);
bool deleteTopologyEntry(long long id, const Ice::Current& current);
// Stores what a saved topology's entity holds as its catalog entry; the entry keeps its
// place (folder, storage) and identity. False when the catalog has no such entry.
bool storeEntityEntry(const std::shared_ptr<Qsm::EntityEntry>& entry);
// A new entity entry in folder `folderId` of the entity catalog; its id (0: refused). A
// calling client gets a creator's rights on it.
long long addEntityEntry(const std::shared_ptr<Qsm::EntityEntry>& entry, long long folderId,
                         const Ice::Current& current);
// Starts a clone job of the job manager that stores `copy` as a new entity entry in
// folder `folderId`, the calling client getting a creator's rights on it, then calls
// `added` with its id (in the job's thread, no lock held). The job's id; 0 when refused.
int startEntityClone(long long sourceId, const std::shared_ptr<Qsm::EntityEntry>& copy, long long folderId,
                     const Ice::Current& current, std::function<void(long long)> added);

// Locks shown to clients while a topology uses its entries (Qsm::LockType).
void lockTopologyEntry(long long id, Qsm::LockType type);
void unlockTopologyEntry(long long id);
void lockEntityEntry(long long id, Qsm::LockType type);
void unlockEntityEntry(long long id);
Qsm::LockType entityEntryLock(long long id);

// Access-control list of a topology entry, through the topology catalog's own checks.
Strovex::ACLList acls(long long entryId, const Ice::Current& current);
bool setAcls(long long entryId, const Strovex::ACLList& list, const Ice::Current& current);

} // namespace Standin::Catalogs
