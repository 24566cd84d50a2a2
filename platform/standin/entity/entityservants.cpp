// The typed servants of the entity area: each Slice kind's servant base over the one
// shared EntityCore, the handle the topology area holds, the factory and the area's
// registration.
#include "platform/standin/entity/entitycore.h"

#include "platform/standin/core/standin.h"

#include "common/slice/entities/diodeServants.h"
#include "common/slice/entities/domainServants.h"
#include "common/slice/entities/hybridnetcardServants.h"
#include "common/slice/entities/switchServants.h"
#include "common/slice/entities/topologygateServants.h"
#include "common/slice/entities/wifiapServants.h"
#include "common/slice/entities/wireServants.h"

#include <QHash>

namespace Standin {

namespace {

// Guards `timings`. The struct is copied in and out as a whole under this lock, so a reader on
// another thread sees either the old set of delays or the new one, not a mix.
std::mutex timingsMutex;
EntityTimings timings;

} // namespace

// Hands out a copy, so a caller that keeps it goes on with the old delays after a later
// setEntityTimings; call again to pick up a change.
EntityTimings entityTimings()
{
    std::lock_guard<std::mutex> lock(timingsMutex);
    return timings;
}

// Replaces every field. Passing a fresh EntityTimings with just transitionMs set to 10 also puts
// dumpMs back to 800 and the rest to their defaults, so to change one delay, start from what
// entityTimings() returns.
void setEntityTimings(const EntityTimings& value)
{
    std::lock_guard<std::mutex> lock(timingsMutex);
    timings = value;
}

namespace EntityArea {

namespace {

// Every operation of Qsm::Entity, handed to the core; Base is the kind's servant base.
template<class Base>
class EntityServant : public Base
{
public:
    // The servant holds the core strongly while the core refers back to it through a weak pointer,
    // so the two form no ownership cycle.
    explicit EntityServant(std::shared_ptr<EntityCore> core)
        : _core(std::move(core))
    {}

    // Reads like this one drop the Current, so the core cannot tell who is asking. Operations that
    // depend on the caller's rights or session must pass it on.
    std::shared_ptr<Qsm::EntityEntry> getEntry(const Ice::Current&) const override { return _core->getEntry(); }
    bool updateEntry(std::shared_ptr<Qsm::EntityEntry> e, const Ice::Current& c) override
    {
        return _core->updateEntry(e, c);
    }
    // The result does not come from this call's return: both callbacks move into the core, which
    // answers through them. They are empty here afterwards.
    void defineAsync(QString nodeId, std::function<void(bool)> response,
                     std::function<void(std::exception_ptr)> exception, const Ice::Current& c) override
    {
        _core->define(nodeId, std::move(response), std::move(exception), c);
    }
    bool start(const Ice::Current& c) override { return _core->start(c); }
    bool stop(const Ice::Current& c) override { return _core->stop(c); }
    bool isDefined(const Ice::Current&) const override { return _core->isDefined(); }
    bool undefine(const Ice::Current& c) override { return _core->undefine(c); }
    bool destroy(const Ice::Current& c) override { return _core->destroy(c); }
    bool shutdown(const Ice::Current& c) override { return _core->shutdown(c); }
    long long getId(const Ice::Current&) const override { return _core->getId(); }
    long long getUserId(const Ice::Current&) const override { return _core->getUserId(); }
    Qsm::PlugMap getPlugs(const Ice::Current&) const override { return _core->getPlugs(); }
    Qsm::PlugMap getAvailablePlugs(const Ice::Current&) const override { return _core->getAvailablePlugs(); }
    Qsm::Status getStatus(const Ice::Current&) const override { return _core->getStatus(); }
    Qsm::StatusList getAllowedStatuses(const Ice::Current&) const override { return _core->getAllowedStatuses(); }
    QString getNodeName(const Ice::Current&) const override { return _core->getNodeName(); }
    Strovex::IntList getAvailablePlugsForCapture(const Ice::Current&) const override
    {
        return _core->getAvailablePlugsForCapture();
    }
    int getFlags(const Ice::Current&) const override { return _core->getFlags(); }
    Qsm::RemoteDisplayInfo getRemoteDisplayInfo(const Ice::Current& c) override
    {
        return _core->getRemoteDisplayInfo(c);
    }
    bool createSnapshot(Qsm::Snapshot snapshot, const Ice::Current& c) override
    {
        return _core->createSnapshot(std::move(snapshot), c);
    }
    bool revertSnapshot(QString name, const Ice::Current& c) override { return _core->revertSnapshot(name, c); }
    bool deleteSnapshot(QString name, const Ice::Current& c) override { return _core->deleteSnapshot(name, c); }
    QString getCurrentSnapshotName(const Ice::Current&) override { return _core->getCurrentSnapshotName(); }
    bool isRemoteDisplayInUse(const Ice::Current&) const override { return _core->isRemoteDisplayInUse(); }
    bool setAllDisplaysAsRO(const Ice::Current& c) const override { return _core->setAllDisplaysAsRO(c); }
    int startCapture(Qsm::CaptureJobOptions options, const Ice::Current& c) override
    {
        return _core->startCapture(options, c);
    }
    std::shared_ptr<Qsm::CapturePrx> getCaptureById(int id, const Ice::Current&) const override
    {
        return _core->getCaptureById(id);
    }
    Strovex::IntList getCaptures(const Ice::Current&) const override { return _core->getCaptures(); }

protected:
    // Protected because the derived servants forward their kind's extra operations through the
    // same core.
    std::shared_ptr<EntityCore> _core;
};

class DomainServant : public EntityServant<_Qsm_Domain>
{
public:
    using EntityServant::EntityServant;

    bool save(const Ice::Current& c) override { return _core->save(c); }
    bool restore(const Ice::Current& c) override { return _core->restore(c); }
    bool suspend(const Ice::Current& c) override { return _core->suspend(c); }
    bool resume(const Ice::Current& c) override { return _core->resume(c); }
    bool wakeUp(const Ice::Current& c) override { return _core->wakeUp(c); }
    int startMemoryDump(QString name, const Ice::Current& c) override { return _core->startMemoryDump(name, c); }
    std::shared_ptr<Qsm::MemoryDumpPrx> getMemoryDumpById(int id, const Ice::Current&) override
    {
        return _core->getMemoryDumpById(id);
    }
    Strovex::IntList getMemoryDumps(const Ice::Current&) override { return _core->getMemoryDumps(); }
    void commitImmutableChanges(const Ice::Current& c) override { _core->commitImmutableChanges(c); }
    Strovex::LongList getDisplayRecords(const Ice::Current&) override { return _core->getDisplayRecords(); }
    Qsm::DisplayRecordInfo getDisplayRecordById(long long id, const Ice::Current&) override
    {
        return _core->getDisplayRecordById(id);
    }
    void deleteDisplayRecord(long long id, const Ice::Current& c) override { _core->deleteDisplayRecord(id, c); }
    std::shared_ptr<Strovex::FileTransferPrx> downloadDisplayRecord(long long id, const Ice::Current& current) override
    {
        return _core->downloadDisplayRecord(id, current);
    }
};

// The extra operation reads the same address list in the core that WifiAPServant reports as peers;
// the core's kind decides what the list holds.
class HybridNetcardServant : public EntityServant<_Qsm_HybridNetcard>
{
public:
    using EntityServant::EntityServant;
    Qsm::MacAddressList getMacAddresses(const Ice::Current&) override { return _core->getAddresses(); }
};

class WifiAPServant : public EntityServant<_Qsm_WifiAP>
{
public:
    using EntityServant::EntityServant;
    Strovex::StringList connectedPeers(const Ice::Current&) override { return _core->getAddresses(); }
};

// Ties an entity's life to its holder: dropping the handle releases the entity, even when
// release() was not called first.
class Handle : public EntityHandle
{
public:
    Handle(std::shared_ptr<EntityCore> core, std::shared_ptr<_Qsm_Entity> servant)
        : _core(std::move(core))
        , _servant(std::move(servant))
    {}
    // After an explicit release() this runs it a second time. Removing an absent id from the
    // registry does nothing, and EntityCore::release() has to accept the repeated call.
    ~Handle() override { release(); }

    long long id() const override { return _core->getId(); }
    std::shared_ptr<Qsm::EntityPrx> proxy() const override { return _core->proxy(); }
    std::shared_ptr<Qsm::EntityEntry> entry() const override { return _core->getEntry(); }
    Qsm::PlugMap plugs() const override { return _core->getPlugs(); }
    bool setPlugUsed(long long plugId, bool used) override { return _core->setPlugUsed(plugId, used); }
    Qsm::Status status() const override { return _core->getStatus(); }
    void onEntryChanged(std::function<void()> changed) override
    {
        _core->setEntryChangedCallback(std::move(changed));
    }
    void onEntryCheck(std::function<QString(const std::shared_ptr<Qsm::EntityEntry>&)> check) override
    {
        _core->setEntryCheck(std::move(check));
    }
    void release() override;

private:
    std::shared_ptr<EntityCore> _core;
    // Keeps the servant alive for as long as the handle exists, since the core's own reference to
    // it is weak.
    std::shared_ptr<_Qsm_Entity> _servant;
};

// Live entities by id, for the EntityInfo look-ups.
std::mutex registryMutex;
// Weak, so a listing does not prolong an entity's life. Look-ups must lock the pointer and expect
// null.
QHash<long long, std::weak_ptr<EntityCore>> registry;

// Unlists the entity before tearing it down, so new look-ups no longer find it. The registry lock
// is dropped before the core is called, which keeps registryMutex from being held while the core
// takes its own locks. A look-up that got its strong pointer earlier may still be using the core.
void Handle::release()
{
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry.remove(_core->getId());
    }
    _core->release();
}

// Returns the common base pointer, so each branch of the factory's switch can assign to one
// variable.
template<class Servant>
std::shared_ptr<_Qsm_Entity> makeServant(const std::shared_ptr<EntityCore>& core)
{
    return std::make_shared<Servant>(core);
}

} // namespace

} // namespace EntityArea

// Builds an entity in a fixed order: kind, core, servant, attach, registry, handle. An unknown
// kind returns null before anything has been created or published.
std::shared_ptr<EntityHandle> createEntityServant(const EntityContext& context)
{
    using namespace EntityArea;
    const auto kind = kindOf(context.entry);
    if (!kind)
        return nullptr;
    auto core = std::make_shared<EntityCore>(*kind, context);
    std::shared_ptr<_Qsm_Entity> servant;
    // Wire, Switch, TopologyGate and Diode need no class of their own, as they forward nothing
    // beyond the shared operations. There is no default branch: a Kind added without a case would
    // leave `servant` null on its way to attach().
    switch (*kind) {
    case Kind::Domain:
        servant = makeServant<DomainServant>(core);
        break;
    case Kind::Wire:
        servant = makeServant<EntityServant<_Qsm_Wire>>(core);
        break;
    case Kind::Switch:
        servant = makeServant<EntityServant<_Qsm_Switch>>(core);
        break;
    case Kind::HybridNetcard:
        servant = makeServant<HybridNetcardServant>(core);
        break;
    case Kind::WifiAP:
        servant = makeServant<WifiAPServant>(core);
        break;
    case Kind::TopologyGate:
        servant = makeServant<EntityServant<_Qsm_TopologyGate>>(core);
        break;
    case Kind::Diode:
        servant = makeServant<EntityServant<_Qsm_Diode>>(core);
        break;
    }
    // Separate from the constructor because the core can hand out weak pointers to itself only
    // once a shared_ptr owns it. It comes before the registry insert, so a look-up cannot find a
    // core that is not yet published.
    core->attach(servant);
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        // Handle::release() removes by the core's getId(), so that must equal this key. Inserting
        // an id already listed replaces the earlier listing.
        registry.insert(context.entityId, core);
    }
    return std::make_shared<Handle>(core, servant);
}

std::shared_ptr<Qsm::EntityInfoPrx> entityInfoProxy(long long entityId)
{
    std::shared_ptr<EntityArea::EntityCore> core;
    {
        std::lock_guard<std::mutex> lock(EntityArea::registryMutex);
        // An unknown id yields a default weak pointer, whose lock() is null, so a missing and an
        // expired entity look the same to the caller.
        core = EntityArea::registry.value(entityId).lock();
    }
    return core ? core->infoProxy() : nullptr;
}

// True means a live entity was found and given the display, not that the display is in use now.
bool setEntityRemoteDisplay(long long entityId, const Qsm::RemoteDisplayInfo& display)
{
    std::shared_ptr<EntityArea::EntityCore> core;
    {
        std::lock_guard<std::mutex> lock(EntityArea::registryMutex);
        core = EntityArea::registry.value(entityId).lock();
    }
    if (!core)
        return false;
    core->setRemoteDisplay(display);
    return true;
}

// The registry is keyed by entity id, so this searches by entry. Strong pointers are gathered
// under the lock and questioned after it is released, because entryId() reads the core's own
// guarded state. With entities 3 and 4 made from entries 30 and 40, asking for 40 passes over 3
// and returns the object of 4. If several share an entry, hash order picks one.
std::shared_ptr<Qsm::EntityInfoPrx> entityInfoProxyForEntry(long long entryId)
{
    QList<std::shared_ptr<EntityArea::EntityCore>> cores;
    {
        std::lock_guard<std::mutex> lock(EntityArea::registryMutex);
        for (const auto& weak : EntityArea::registry) {
            if (auto core = weak.lock())
                cores << core;
        }
    }
    for (const auto& core : cores) {
        if (core->entryId() == entryId)
            return core->infoProxy();
    }
    return nullptr;
}

namespace {

// Until this has run, the topology area has no factory to create entities with.
void initEntities(Services&) { setEntityFactory(&createEntityServant); }

void seedEntities(Services&)
{
    // Entities exist only inside loaded topologies; the topology area makes them.
}

// Constructed during static initialisation, so the area is registered without an explicit call. It
// passes just function pointers; no entity is made at this point.
const AreaRegistrar registrar{Area{"entity", 15, &initEntities, &seedEntities, true}};

} // namespace

} // namespace Standin
