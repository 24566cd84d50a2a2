#include "libqsmclient/topologyentrycatalog.h"

#include "libqsmclient/guard.h"
#include "libqsmclient/loading_p.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "rimefold/baseqprx.h"

namespace QsmClient {

class TopologyEntryCatalogPrivate
{
public:
    virtual ~TopologyEntryCatalogPrivate() = default;

    TopologyCatalogHandle catalog;
    detail::LoadOnce loading;
};

TopologyEntryCatalog::TopologyEntryCatalog(QObject* parent)
    : QObject(parent)
    , d(new TopologyEntryCatalogPrivate)
{
}

TopologyEntryCatalog::~TopologyEntryCatalog()
{
    delete d;
}

void TopologyEntryCatalog::_load(TopologyCatalogHandle catalog)
{
    d->catalog = std::move(catalog);
    detail::sendSubInfo(tr("[1/2] Load Locked/Unlocked Entries List"), 2);
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    if (d->catalog.isNull()) {
        end();
        return;
    }
    d->catalog->getLockedEntriesAsync(guarded(this, [end](auto&&) { end(); }),
                                      detail::failureEnds(this, "TopologyEntryCatalog", end));
}

void TopologyEntryCatalog::_entityUpdatedSlot(EntityEntry*)
{
}

} // namespace QsmClient
