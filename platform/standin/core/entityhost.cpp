/*
 * Keeps one process-wide entity factory behind a mutex and makes entities through it; until one is
 * set, createEntity returns null.
 */
#include "platform/standin/core/entityhost.h"

#include <mutex>

namespace Standin {

namespace {

std::mutex factoryMutex;
EntityFactory& factory()
{
    static EntityFactory instance;
    return instance;
}

} // namespace

EntityHandle::~EntityHandle() = default;

void setEntityFactory(EntityFactory newFactory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    factory() = std::move(newFactory);
}

std::shared_ptr<EntityHandle> createEntity(const EntityContext& context)
{
    // Copied under the lock but called outside it, so a factory may itself use these functions
    // without deadlock.
    EntityFactory make;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        make = factory();
    }
    return make ? make(context) : nullptr;
}

} // namespace Standin
