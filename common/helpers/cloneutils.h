#pragma once
// Which clone kinds a catalog entry allows.

#include <memory>

namespace Qsm {

class EntityEntry;

// True for a domain entry that is not a model, has no base entry and runs under "kvm"
// or "qemu" (exact spelling). Reads the entry only.
bool canHandleLinkedClone(std::shared_ptr<Qsm::EntityEntry> entry);

// The same, for a domain entry that does have a base entry.
bool canHandleRebasedClone(std::shared_ptr<Qsm::EntityEntry> entry);

} // namespace Qsm
