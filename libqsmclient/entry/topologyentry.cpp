#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/entry/catalogitem_p.h"
#include "libqsmclient/entry/entityentry.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/topologyentry.h"

#include <QHash>

namespace QsmClient {

class TopologyEntryPrivate : public EntryPrivate
{
public:
    TopologyEntryPrivate() = default;
    TopologyEntryPrivate(const TopologyEntryPrivate& other, const std::shared_ptr<Qsm::TopologyEntry>& entry,
                         const std::shared_ptr<Qsm::EntryProperties>& properties)
        : EntryPrivate(other, entry, properties)
        , screenshot(other.screenshot)
    {}

    QPixmap screenshot;
};

namespace {

TopologyEntryPrivate* topologyData(CatalogItemPrivate* d) { return static_cast<TopologyEntryPrivate*>(d); }

using Clones = QHash<const Ice::Value*, std::shared_ptr<Ice::Value>>;

// Clones every value once: an instance held under two keys, or in two maps, stays one.
template<class T>
void cloneValues(QMap<long long, std::shared_ptr<T>>& map, Clones& clones)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value())
            continue;
        auto& clone = clones[it.value().get()];
        if (!clone)
            clone = it.value()->ice_clone();
        it.value() = std::dynamic_pointer_cast<T>(clone);
    }
}

} // namespace

TopologyEntry::TopologyEntry(std::shared_ptr<Qsm::TopologyEntry> entry, QPixmap screenshot, QObject* parent)
    : Entry(new TopologyEntryPrivate, std::move(entry), parent)
{
    topologyData(d)->screenshot = std::move(screenshot);
}

TopologyEntry::TopologyEntry(TopologyEntryPrivate* d, QObject* parent)
    : Entry(d, parent)
{}

TopologyEntry::~TopologyEntry() = default;

std::shared_ptr<Qsm::TopologyEntry> TopologyEntry::topologyEntry() const
{
    return std::dynamic_pointer_cast<Qsm::TopologyEntry>(d->item);
}

QPixmap TopologyEntry::getScreenshot() const { return topologyData(d)->screenshot; }

void TopologyEntry::setScreenshot(QPixmap screenshot) { topologyData(d)->screenshot = std::move(screenshot); }

Qsm::TopologyEntryStatus TopologyEntry::getStatus() const { return topologyEntry()->status; }

bool TopologyEntry::getIsPersistent() const { return topologyEntry()->isPersistent; }

ValidationResult TopologyEntry::validateIsPersistent(bool persistent)
{
    return storeIfChanged(topologyEntry()->isPersistent, persistent);
}

bool TopologyEntry::usesEntityEntry(qint64 entryId) const
{
    for (const auto& entity : topologyEntry()->entityEntries) {
        if (entity && entity->id == entryId)
            return true;
    }
    return false;
}

bool TopologyEntry::containsLinkedCloneParent() const
{
    const auto entities = topologyEntry()->entityEntries.values();
    for (const auto& entity : entities) {
        const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entity);
        if (domain && !domain->diffUuids.isEmpty())
            return true;
    }
    return false;
}

bool TopologyEntry::hasMutableNetcard() const
{
    const auto entities = topologyEntry()->entityEntries.values();
    for (const auto& entity : entities) {
        const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entity);
        if (!machine)
            continue;
        for (const Qsm::Netcard& card : machine->netcards) {
            if (!card.immutable)
                return true;
        }
    }
    return false;
}

void TopologyEntry::updateEntityEntry(EntityEntry* entry)
{
    if (!entry)
        return;
    auto& entities = topologyEntry()->entityEntries;
    for (auto it = entities.begin(); it != entities.end(); ++it) {
        if (it.value() && it.value()->id == entry->getID()) {
            it.value() = entry->entityEntry();
            return;
        }
    }
}

CatalogItem* TopologyEntry::duplicateCatalogItem(QObject* parent) const
{
    const auto* data = topologyData(d);
    auto entry = cloneAs<Qsm::TopologyEntry>(data->item);
    // The Slice clone shares the entries it holds; the copy must not edit the cache's.
    Clones clones;
    cloneValues(entry->entityEntries, clones);
    cloneValues(entry->wireEntries, clones);
    auto* copy = new TopologyEntryPrivate(*data, entry, cloneAs<Qsm::EntryProperties>(data->properties));
    return new TopologyEntry(copy, parent ? parent : this->parent());
}

} // namespace QsmClient

#include "moc_topologyentry.cpp"
