#pragma once
// What an entity will need of a node, from its catalog entry.

#include "qsmcommon/qsmcommon_export.h"

#include <memory>

namespace Qsm {

class EntityEntry;
struct Resource;

// The CPUs and MiB of memory that the entry asks for: the rule of the entry's exact
// Slice type, (0, 0) for a null pointer or a type without a rule (only domain entries
// have one). Thread-safe.
QSMCOMMON_EXPORT Qsm::Resource getResourceFromEntry(const std::shared_ptr<Qsm::EntityEntry>& entry);

// The rule of "::Qsm::DomainEntry": its virtual CPUs, and its memory setting (KiB)
// divided by 1024, truncated. Requires a domain entry; reached through
// getResourceFromEntry.
Qsm::Resource _getResourceFromDomainEntry(const std::shared_ptr<Qsm::EntityEntry>& entry);

} // namespace Qsm
