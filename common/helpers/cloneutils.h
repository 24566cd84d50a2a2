#pragma once
// Which clone kinds a catalog entry allows.

#include "qsmcommon/qsmcommon_export.h"

#include <memory>

namespace Qsm {

class EntityEntry;

// True for a domain entry that is not a model, has no base entry and runs under "kvm"
// or "qemu" (exact spelling). Reads the entry only.
QSMCOMMON_EXPORT bool canHandleLinkedClone(std::shared_ptr<Qsm::EntityEntry> entry);

// The same, for a domain entry that does have a base entry.
QSMCOMMON_EXPORT bool canHandleRebasedClone(std::shared_ptr<Qsm::EntityEntry> entry);

} // namespace Qsm
