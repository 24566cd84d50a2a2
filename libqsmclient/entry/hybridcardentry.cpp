#include "libqsmclient/entry/hybridcardentry.h"
#include "libqsmclient/entry/entityentry_p.h"

#include "common/slice/entries/hybridnetcardentry.h"

namespace QsmClient {

class HybridNetcardEntryPrivate : public EntityEntryPrivate
{
public:
    HybridNetcardEntryPrivate() = default;
    HybridNetcardEntryPrivate(const HybridNetcardEntryPrivate& other,
                              const std::shared_ptr<Qsm::HybridNetcardEntry>& entry,
                              const std::shared_ptr<Qsm::EntityEntryProperties>& properties)
        : EntityEntryPrivate(other, entry, properties)
    {}
};

HybridNetcardEntry::HybridNetcardEntry(Qsm::EntityEntryPtr hybridNetcardEntry, QObject* parent)
    : EntityEntry(new HybridNetcardEntryPrivate, std::move(hybridNetcardEntry), parent)
{}

HybridNetcardEntry::HybridNetcardEntry(HybridNetcardEntryPrivate* d, QObject* parent)
    : EntityEntry(d, parent)
{}

HybridNetcardEntry::~HybridNetcardEntry() = default;

std::shared_ptr<Qsm::HybridNetcardEntry> HybridNetcardEntry::hybridNetcardEntry() const
{
    return std::dynamic_pointer_cast<Qsm::HybridNetcardEntry>(d->item);
}

QString HybridNetcardEntry::getNodeName() const { return hybridNetcardEntry()->nodeName; }

ValidationResult HybridNetcardEntry::validateNodeName(const QString& nodeName)
{
    return storeIfChanged(hybridNetcardEntry()->nodeName, nodeName);
}

QString HybridNetcardEntry::getPlugIndex() const { return hybridNetcardEntry()->plugIndex; }

ValidationResult HybridNetcardEntry::validatePlugIndex(const QString& plugIndex)
{
    return storeIfChanged(hybridNetcardEntry()->plugIndex, plugIndex);
}

void HybridNetcardEntry::initDefault()
{
    EntityEntry::initDefault();
    validateShortName(tr("Default hybrid card"));
}

CatalogItem* HybridNetcardEntry::duplicateCatalogItem(QObject* parent) const
{
    return duplicateEntry<HybridNetcardEntry, HybridNetcardEntryPrivate, Qsm::HybridNetcardEntry,
                          Qsm::EntityEntryProperties>(this, static_cast<const HybridNetcardEntryPrivate*>(d), parent);
}

} // namespace QsmClient

#include "moc_hybridcardentry.cpp"
