#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/entry/entityentryfactory.h"
#include "libqsmclient/entry/entity.h"
#include "libqsmclient/entry/wire.h"
#include "libqsmclient/guard.h"
#include "libqsmclient/loading_p.h"
#include "libqsmclient/topology.h"

#include "common/slice/entries/entityentry.h"

namespace QsmClient {

namespace {

// Id and entry arrive in either order; the entity counts as loaded once both are in.
struct LoadState
{
    int outstanding = 2;
    bool failed = false;
};

} // namespace

GenericEntity::GenericEntity(GenericEntityPrivate* dd, QObject* parent)
    : QObject(parent)
    , d(dd)
{
}

GenericEntity::~GenericEntity()
{
    delete d;
}

qint64 GenericEntity::getId() const { return d->id; }
EntityEntry* GenericEntity::getEntry() const { return d->entry; }
QString GenericEntity::getShortName() const { return d->entry ? d->entry->getShortName() : QString(); }
Topology* GenericEntity::topology() const { return d->topology; }
bool GenericEntity::isLoaded() const { return d->loaded; }

EntityEntry* GenericEntity::_makeEntry(std::shared_ptr<Qsm::EntityEntry> entry)
{
    return EntryFactory::createEntityEntry(std::move(entry), this);
}

void GenericEntity::entryUpdatedSlot(std::shared_ptr<Qsm::EntityEntry> entry)
{
    if (!entry)
        return;
    EntityEntry* old = d->entry;
    d->entry = _makeEntry(std::move(entry));
    delete old;
    Q_EMIT entryChanged(this);
}

void GenericEntity::_loadFrom(EntityHandle handle, Topology* topology)
{
    d->topology = topology;
    d->handle = std::move(handle);
    auto state = std::make_shared<LoadState>();
    auto step = [this, state](bool ok) {
        state->failed = state->failed || !ok;
        if (--state->outstanding > 0)
            return;
        d->loaded = !state->failed && d->entry;
        Q_EMIT loaded();
    };
    if (d->handle.isNull()) {
        Q_EMIT loaded();
        return;
    }
    auto failed = guarded(this, [step](std::exception_ptr failure) mutable {
        detail::logFailure(failure, QStringLiteral("Entity"));
        step(false);
    });
    d->handle->getIdAsync(guarded(this, [this, step](long id) mutable {
                              d->id = id;
                              step(true);
                          }),
                          failed);
    d->handle->getEntryAsync(guarded(this, [this, step](std::shared_ptr<Qsm::EntityEntry> entry) mutable {
                                 if (entry)
                                     d->entry = _makeEntry(std::move(entry));
                                 step(static_cast<bool>(d->entry));
                             }),
                             failed);
}

Entity::Entity(QObject* parent)
    : GenericEntity(new GenericEntityPrivate, parent)
{
}

Entity::~Entity() = default;

void Entity::_load(EntityHandle handle, Topology* topology)
{
    _loadFrom(std::move(handle), topology);
}

std::shared_ptr<Qsm::EntityLayout> Entity::layout() const
{
    return std::dynamic_pointer_cast<Qsm::EntityLayout>(d->layout);
}

void Entity::_setLayout(const std::shared_ptr<Qsm::EntityLayout>& layout)
{
    // The master carries 32 bits of the id in a layout: compare the same truncation.
    if (!layout || layout == d->layout || layout->entityId != static_cast<qint32>(d->id))
        return;
    d->layout = layout;
    Q_EMIT layoutChanged();
}

DomainEntity::DomainEntity(QObject* parent) : Entity(parent) {}
SwitchEntity::SwitchEntity(QObject* parent) : Entity(parent) {}
HybridNetcardEntity::HybridNetcardEntity(QObject* parent) : Entity(parent) {}
WifiAPEntity::WifiAPEntity(QObject* parent) : Entity(parent) {}
TopologyGateEntity::TopologyGateEntity(QObject* parent) : Entity(parent) {}
DiodeEntity::DiodeEntity(QObject* parent) : Entity(parent) {}

WireEntity::WireEntity(Topology* parent)
    : GenericEntity(new GenericEntityPrivate, parent)
{
}

WireEntity::~WireEntity() = default;

void WireEntity::_loadWire(WireHandle handle, Topology* topology)
{
    d->wireHandle = handle;
    _loadFrom(EntityHandle(handle), topology);
}

WireEntry* WireEntity::wireEntry() const { return qobject_cast<WireEntry*>(d->entry); }

std::shared_ptr<Qsm::WireLayout> WireEntity::layout() const
{
    return std::dynamic_pointer_cast<Qsm::WireLayout>(d->layout);
}

void WireEntity::setLayout(const std::shared_ptr<Qsm::WireLayout>& layout)
{
    if (!layout || layout == d->layout || layout->entityId != static_cast<qint32>(d->id))
        return;
    d->layout = layout;
    Q_EMIT layoutChanged();
}

} // namespace QsmClient
