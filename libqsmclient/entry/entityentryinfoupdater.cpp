/*
 * Follows the status of the entity made from an entry and writes it into that entry. The
 * constructor asks the topology manager for the entity's info proxy; its arrival starts one status
 * query and a subscription to status changes. Both paths end in _updateEntry(), and the index of
 * the last change decides which report still counts.
 */
#include "libqsmclient/entry/entityentryinfoupdater.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/entityinfoProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <QPointer>

namespace QsmClient {

class EntityEntryInfoUpdaterPrivate
{
public:
    virtual ~EntityEntryInfoUpdaterPrivate()
    {
        // Releases the info handle before the manager; plain member destruction would go in the
        // opposite order.
        entityInfo.reset();
        topologyManager.reset();
    }

    // Turns null by itself when the entry is destroyed, which _updateEntry() checks.
    QPointer<EntityEntry> entry;
    BaseQPrx<Qsm::ProxyEntityInfo, Qsm::EntityInfoPrx> entityInfo;
    TopologyManagerHandle topologyManager;
    // Stays 0 until a status change has been accepted.
    long long lastStatusIndex = 0;
};

EntityEntryInfoUpdater::EntityEntryInfoUpdater(EntityEntry* entry, TopologyManagerHandle topologyManager,
                                               QObject* parent)
    : QObject(parent)
    , d(new EntityEntryInfoUpdaterPrivate)
{
    d->entry = entry;
    d->topologyManager = std::move(topologyManager);
    // The updater then stays idle: no request is made and no status is reported.
    if (!d->entry || d->topologyManager.isNull())
        return;
    d->topologyManager->getEntityInfoAsync(d->entry->getID(),
                                           guarded(this, &EntityEntryInfoUpdater::_getEntityInfoSlot));
}

EntityEntryInfoUpdater::~EntityEntryInfoUpdater() { delete d; }

void EntityEntryInfoUpdater::_getEntityInfoSlot(std::shared_ptr<Qsm::EntityInfoPrx> entityInfo)
{
    Session* session = Session::instance();
    if (!entityInfo || !session)
        return;
    // Building the handle may wait for the connection in a nested loop, where this
    // updater can be deleted.
    QPointer<EntityEntryInfoUpdater> self(this);
    BaseQPrx<Qsm::ProxyEntityInfo, Qsm::EntityInfoPrx> handle;
    try {
        handle = BaseQPrx<Qsm::ProxyEntityInfo, Qsm::EntityInfoPrx>(entityInfo, session->adapter());
    } catch (...) {
        detail::logFailure(std::current_exception(), tr("Reaching the state of an entity"));
        return;
    }
    // `self` is tested first because `d` belongs to the updater and is gone with it; for the same
    // reason the handle is built in a local variable.
    if (!self || handle.isNull())
        return;
    d->entityInfo = std::move(handle);
    d->entityInfo->getStatusAsync(guarded(this, &EntityEntryInfoUpdater::_getStatusSlot));
    connect(d->entityInfo.get(), &Qsm::ProxyEntityInfo::statusChanged, this,
            [this](Qsm::Status status, Ice::Long index) { _statusChangedSlot(status, index); });
}

void EntityEntryInfoUpdater::_statusChangedSlot(Qsm::Status status, long long statusIndex)
{
    // Drops repeated and late notices: after index 7, another 7 or a 5 is ignored.
    if (d->lastStatusIndex >= statusIndex)
        return;
    d->lastStatusIndex = statusIndex;
    _updateEntry(status);
}

void EntityEntryInfoUpdater::_getStatusSlot(Qsm::Status status)
{
    // The reply carries no index, so it may be older than a change already taken. If change 3
    // arrives first, the reply is ignored.
    if (d->lastStatusIndex == 0)
        _updateEntry(status);
}

void EntityEntryInfoUpdater::_updateEntry(Qsm::Status status)
{
    if (!d->entry)
        return;
    // Stored before the signal, so a receiver that reads the entry sees the new status.
    d->entry->setEntityStatus(status);
    Q_EMIT statusChanged(d->entry->getID());
}

} // namespace QsmClient

#include "moc_entityentryinfoupdater.cpp"
