#include "libqsmclient/entityentrycatalog.h"

#include "libqsmclient/guard.h"
#include "libqsmclient/loading_p.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <QHash>

namespace QsmClient {

class EntityEntryCatalogPrivate
{
public:
    virtual ~EntityEntryCatalogPrivate() = default;

    EntityCatalogHandle catalog;
    TopologyManagerHandle topologyManager;
    detail::LoadOnce loading;
    QHash<qlonglong, Qsm::LockType> lockTypes;
};

EntityEntryCatalog::EntityEntryCatalog(QObject* parent)
    : QObject(parent)
    , d(new EntityEntryCatalogPrivate)
{
}

EntityEntryCatalog::~EntityEntryCatalog()
{
    delete d;
}

void EntityEntryCatalog::_load(EntityCatalogHandle catalog, TopologyManagerHandle topologyManager)
{
    d->catalog = std::move(catalog);
    d->topologyManager = std::move(topologyManager);
    d->loading = detail::LoadOnce();
    if (!d->topologyManager.isNull()) {
        connect(d->topologyManager.get(), &Qsm::ProxyTopologyManager::requestEntityInfo, this,
                [this](Ice::Long entryId) { _requestEntityInfo(entryId); });
    }
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    if (d->catalog.isNull()) {
        end();
        return;
    }
    d->catalog->getCloneJobsAsync(guarded(this, [end](auto&&) { end(); }),
                                  detail::failureEnds(this, "EntityEntryCatalog", end));
}

bool EntityEntryCatalog::isEntryLocked(qlonglong entryId) const
{
    return d->lockTypes.value(entryId, Qsm::LockType::NotLocked) != Qsm::LockType::NotLocked;
}

Qsm::LockType EntityEntryCatalog::lockType(qlonglong entryId) const
{
    return isEntryLocked(entryId) ? d->lockTypes.value(entryId) : Qsm::LockType::NotLocked;
}

void EntityEntryCatalog::_entryLockedSlot(qlonglong entryId, Qsm::LockType lockType)
{
    d->lockTypes.insert(entryId, lockType);
}

void EntityEntryCatalog::_entryUnlockedSlot(qlonglong entryId)
{
    d->lockTypes.insert(entryId, Qsm::LockType::NotLocked);
}

void EntityEntryCatalog::_requestEntityInfo(long long)
{
}

} // namespace QsmClient
