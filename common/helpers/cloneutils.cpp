#include "common/helpers/cloneutils.h"

#include "common/slice/entries/domainentry.h"

namespace Qsm {

namespace {

// A non-model qemu/kvm domain entry whose base UUID is set exactly when `withBase`.
bool isCloneableDomain(const std::shared_ptr<Qsm::EntityEntry>& entry, bool withBase)
{
    if (!entry || entry->model) {
        return false;
    }
    const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entry);
    if (!domain || static_cast<bool>(domain->baseUuid) != withBase) {
        return false;
    }
    return domain->type == QLatin1String("kvm") || domain->type == QLatin1String("qemu");
}

} // namespace

bool canHandleLinkedClone(std::shared_ptr<Qsm::EntityEntry> entry) { return isCloneableDomain(entry, false); }

bool canHandleRebasedClone(std::shared_ptr<Qsm::EntityEntry> entry) { return isCloneableDomain(entry, true); }

} // namespace Qsm
