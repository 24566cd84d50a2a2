/*
 * Picks a rule function by the entry's Slice type id and lets it work out CPUs and memory. Callers
 * enter through getResourceFromEntry; supporting another type means adding its rule to the table.
 */
#include "common/helpers/resourceutils.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/services/resource.h"

#include <QHash>
#include <QString>

#include <functional>

namespace Qsm {

namespace {

using ResourceRule = std::function<Qsm::Resource(const std::shared_ptr<Qsm::EntityEntry>&)>;

// Rules by exact Slice type id; read-only once the library is loaded.
const QHash<QString, ResourceRule>& _getResourceHash()
{
    static const QHash<QString, ResourceRule> rules{
        {QString::fromStdString(Qsm::DomainEntry::ice_staticId()), &_getResourceFromDomainEntry},
    };
    return rules;
}

} // namespace

Qsm::Resource getResourceFromEntry(const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    if (!entry) {
        return Qsm::Resource{0, 0};
    }
    const auto& rules = _getResourceHash();
    // ice_id() names the object's most derived type, so a class derived from DomainEntry finds no
    // rule unless it gets a row of its own.
    const auto rule = rules.constFind(QString::fromStdString(entry->ice_id()));
    if (rule == rules.cend()) {
        return Qsm::Resource{0, 0};
    }
    return (*rule)(entry);
}

Qsm::Resource _getResourceFromDomainEntry(const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    // Covers a direct call with a null pointer or another type.
    const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entry);
    if (!domain) {
        return Qsm::Resource{0, 0};
    }
    // A setting of 2097152 gives 2048; 1536 gives 1.
    return Qsm::Resource{static_cast<long long>(domain->vCpu), static_cast<long long>(domain->memory / 1024)};
}

} // namespace Qsm
