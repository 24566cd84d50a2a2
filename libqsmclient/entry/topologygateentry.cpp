#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/entry/entityentry_p.h"

#include "common/slice/entries/topologygateentry.h"

namespace QsmClient {

class TopologyGateEntryPrivate : public EntityEntryPrivate
{
public:
    TopologyGateEntryPrivate() = default;
    TopologyGateEntryPrivate(const TopologyGateEntryPrivate& other,
                             const std::shared_ptr<Qsm::TopologyGateEntry>& entry,
                             const std::shared_ptr<Qsm::EntityEntryProperties>& properties)
        : EntityEntryPrivate(other, entry, properties)
    {}
};

TopologyGateEntry::TopologyGateEntry(Qsm::EntityEntryPtr topologyGateEntry, QObject* parent)
    : EntityEntry(new TopologyGateEntryPrivate, std::move(topologyGateEntry), parent)
{}

TopologyGateEntry::TopologyGateEntry(TopologyGateEntryPrivate* d, QObject* parent)
    : EntityEntry(d, parent)
{}

TopologyGateEntry::~TopologyGateEntry() = default;

std::shared_ptr<Qsm::TopologyGateEntry> TopologyGateEntry::topologyGateEntry() const
{
    return std::dynamic_pointer_cast<Qsm::TopologyGateEntry>(d->item);
}

QString TopologyGateEntry::getNetworkName() const { return topologyGateEntry()->networkName; }

ValidationResult TopologyGateEntry::validateNetworkName(const QString& networkName)
{
    if (networkName.isEmpty())
        return Invalid;
    return storeIfChanged(topologyGateEntry()->networkName, networkName);
}

void TopologyGateEntry::initDefault()
{
    EntityEntry::initDefault();
    validateShortName(tr("Default topology gate"));
    validateTemplate(true);
}

CatalogItem* TopologyGateEntry::duplicateCatalogItem(QObject* parent) const
{
    return duplicateEntry<TopologyGateEntry, TopologyGateEntryPrivate, Qsm::TopologyGateEntry,
                          Qsm::EntityEntryProperties>(this, static_cast<const TopologyGateEntryPrivate*>(d), parent);
}

} // namespace QsmClient

#include "moc_topologygateentry.cpp"
