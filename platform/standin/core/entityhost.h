#pragma once
// Where the topology area meets the entity area: topologies hold entities (wires too)
// that the entity area makes and serves.

#include "common/slice/entities/entity.h"

#include <functional>
#include <memory>

namespace Standin {

// One entity of a loaded topology, as its topology sees it. Implemented by the entity
// area; thread-safe.
class EntityHandle
{
public:
    virtual ~EntityHandle();
    virtual long long id() const = 0;
    virtual std::shared_ptr<Qsm::EntityPrx> proxy() const = 0;
    // A copy of the entity's entry.
    virtual std::shared_ptr<Qsm::EntityEntry> entry() const = 0;
    virtual Qsm::PlugMap plugs() const = 0;
    // Marks a plug used or free and pushes plugUsed / plugReleased; false for an unknown plug.
    virtual bool setPlugUsed(long long plugId, bool used) = 0;
    virtual Qsm::Status status() const = 0;
    // Called, without the state lock, each time a client has replaced the entity's entry.
    virtual void onEntryChanged(std::function<void()> changed) = 0;
    // Asked before a client's entry replaces the entity's: a sentence refuses it.
    virtual void onEntryCheck(std::function<QString(const std::shared_ptr<Qsm::EntityEntry>&)> check) = 0;
    // Takes the servant off the adapter; the handle is dead afterwards.
    virtual void release() = 0;
};

struct EntityContext
{
    long long entityId = 0;
    long long topologyId = 0;
    std::shared_ptr<Qsm::EntityEntry> entry;
};

using EntityFactory = std::function<std::shared_ptr<EntityHandle>(const EntityContext&)>;

// Set by the entity area in its init.
void setEntityFactory(EntityFactory factory);

// A display recording of the machine of entity entry `entryId`, number `number`, from
// `startMs` to `endMs`, written where that machine's entity finds its recordings when it
// is made (a sample's seeded recordings). False when it cannot be written.
bool writeDisplayRecord(long long entryId, long long number, qint64 startMs, qint64 endMs);
// A new published entity; null when no factory is set or it refuses the entry's kind.
std::shared_ptr<EntityHandle> createEntity(const EntityContext& context);

} // namespace Standin
