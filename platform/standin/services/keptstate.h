#pragma once
// The stand-in's state kept from one start of the master to the next (the demo): entity
// folders and entries, topology entries, their saved drawings and screenshots, the seeded
// topologies' ids and the topology gates, in one file under storageRoot()/kept. Files the
// areas keep themselves (ISO images, custom graphics, backgrounds, disks, archives) are
// already in the storage folder. Loaded topologies and running entities are not kept: a
// restarted platform starts with every topology closed, as its saved entries stand.

namespace Standin {

struct Services;

namespace KeptState {

// Reads the kept state into the empty catalogs and managers after every area's init;
// false when there is none (a new state: the areas seed it). A file that cannot be read
// is set aside under a name that says so, logged, and the areas seed anew.
bool restore(Services& s);
// Saves now, then every two seconds when something changed. Main thread.
void startSaving();
// Saves a last time and stops. Main thread.
void stopSaving();

} // namespace KeptState

} // namespace Standin
