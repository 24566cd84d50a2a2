#pragma once

#include "libqsmclient/entity/wire.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entities/wire.h"
#include "common/slice/entities/wireProxies.h"
#include "common/slice/topology/layout.h"
#include "rimefold/baseqprx.h"

#include <QPointer>

namespace QsmClient {

class GenericEntityPrivate
{
public:
    virtual ~GenericEntityPrivate() = default;

    // The entity's pair of Ice and Qt proxies (a wire keeps its own typed pair).
    EntityHandle handle;
    WireHandle wireHandle;
    QPointer<Topology> topology;
    qint64 id = 0;
    EntityEntry* entry = nullptr;
    bool loaded = false;
    std::shared_ptr<Qsm::Layout> layout;
};

} // namespace QsmClient
