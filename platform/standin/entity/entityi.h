#pragma once
// The entity area of the stand-in: one servant per entity (and wire) of a loaded
// topology, of the Slice kind its entry asks for, with its status machine, plugs,
// snapshots, captures, memory dumps, display records and light EntityInfo object.
//
// The topology area reaches it through Standin::createEntity (core/entityhost.h); this
// header adds what that interface does not carry.

#include "platform/standin/core/entityhost.h"

#include <memory>

namespace Qsm {
class EntityInfoPrx;
}

namespace Standin {

// Delays of the simulated platform, in milliseconds. Tests shorten them.
struct EntityTimings
{
    int transitionMs = 300;  // an entity stays Busy this long before reaching its target
    int captureTickMs = 200; // between two bursts of captured packets
    int packetsPerTick = 3;
    int dumpMs = 800;        // a memory dump is being written this long
    int peersMs = 400;       // Wi-Fi peers and hybrid-card addresses show up after a start
    int streamGraceMs = 300; // a live capture stream stays open this long after the capture ends
};

EntityTimings entityTimings();
void setEntityTimings(const EntityTimings& timings);

// The factory the area registers with setEntityFactory; null for an entry of no known kind.
std::shared_ptr<EntityHandle> createEntityServant(const EntityContext& context);

// The EntityInfo object of a live entity, by entity id or by the id of its entry; null
// when there is none.
std::shared_ptr<Qsm::EntityInfoPrx> entityInfoProxy(long long entityId);
std::shared_ptr<Qsm::EntityInfoPrx> entityInfoProxyForEntry(long long entryId);
// Points the live entity's consoles at `display`; false when no entity has that id.
bool setEntityRemoteDisplay(long long entityId, const Qsm::RemoteDisplayInfo& display);

} // namespace Standin
