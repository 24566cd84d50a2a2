#include "libqsmclient/topologymanager.h"

#include "libqsmclient/loading_p.h"

#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"

namespace QsmClient {

class TopologyManagerPrivate
{
public:
    virtual ~TopologyManagerPrivate() = default;

    TopologyManagerHandle topologyManager;
    detail::LoadOnce loading;
};

TopologyManager::TopologyManager(QObject* parent)
    : QObject(parent)
    , d(new TopologyManagerPrivate)
{
}

TopologyManager::~TopologyManager()
{
    delete d;
}

void TopologyManager::_load(TopologyManagerHandle topologyManager)
{
    d->topologyManager = std::move(topologyManager);
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    if (d->topologyManager.isNull()) {
        end();
        return;
    }
    // Two tasks, one after the other: the topologies, then the entity information.
    auto readInfo = [this, end] {
        if (detail::sessionAborted()) {
            end();
            return;
        }
        d->topologyManager->getListEntityInfoAsync(guarded(this, [end](auto&&) { end(); }),
                                                   detail::failureEnds(this, "TopologyManager", end));
    };
    d->topologyManager->getTopologiesAsync(guarded(this, [readInfo](auto&&) { readInfo(); }),
                                           detail::failureEnds(this, "TopologyManager", readInfo));
}

} // namespace QsmClient
