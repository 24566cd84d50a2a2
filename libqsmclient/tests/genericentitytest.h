#pragma once
// The entity kinds' loading steps, as their friend: tests and benchmarks make entities
// without a topology (an id and no entry, or a handle of their own).

#include "libqsmclient/entity/entity.h"

#include <memory>

namespace QsmClient {

class GenericEntityTest
{
public:
    static void preload(GenericEntity& entity, qint64 id, std::shared_ptr<Qsm::EntityEntry> entry = nullptr)
    {
        entity._preload(id, std::move(entry));
    }
    // Handles are templates here: callers that load have the proxies' headers, others need not.
    template<class Handle>
    static void load(GenericEntity& entity, Handle prx)
    {
        entity._load(std::move(prx), nullptr);
    }
    template<class Handle>
    static bool loadWire(WireEntity& wire, Handle prx)
    {
        return wire._loadWire(std::move(prx), nullptr);
    }
    static void splitWireEndInfo(const QString& info, qint64& entityId, int& plugId)
    {
        WireEntity::_splitWireEndInfo(info, entityId, plugId);
    }
    static void setLayout(Entity& entity, const std::shared_ptr<Qsm::EntityLayout>& layout)
    {
        entity._setLayout(layout);
    }
};

} // namespace QsmClient
