/*
 * Wraps a Slice diode entry as an entity entry that adds no settings of its own, only the cast to
 * the diode type, a default name and a typed duplicate.
 */
#include "libqsmclient/entry/diodeentry.h"
#include "libqsmclient/entry/entityentry_p.h"

#include "common/slice/entries/diodeentry.h"

namespace QsmClient {

class DiodeEntryPrivate : public EntityEntryPrivate
{
public:
    DiodeEntryPrivate() = default;
    DiodeEntryPrivate(const DiodeEntryPrivate& other, const std::shared_ptr<Qsm::DiodeEntry>& entry,
                      const std::shared_ptr<Qsm::EntityEntryProperties>& properties)
        : EntityEntryPrivate(other, entry, properties)
    {}
};

DiodeEntry::DiodeEntry(Qsm::EntityEntryPtr diodeEntry, QObject* parent)
    : EntityEntry(new DiodeEntryPrivate, std::move(diodeEntry), parent)
{}

DiodeEntry::DiodeEntry(DiodeEntryPrivate* d, QObject* parent)
    : EntityEntry(d, parent)
{}

DiodeEntry::~DiodeEntry() = default;

std::shared_ptr<Qsm::DiodeEntry> DiodeEntry::diodeEntry() const
{
    return std::dynamic_pointer_cast<Qsm::DiodeEntry>(d->item);
}

void DiodeEntry::initDefault()
{
    // The base sets the size of the custom graphic; only the name is particular to a diode.
    EntityEntry::initDefault();
    validateShortName(tr("Default diode"));
}

CatalogItem* DiodeEntry::duplicateCatalogItem(QObject* parent) const
{
    // The cast is unchecked: it relies on the constructors, which accept no private data but a
    // DiodeEntryPrivate.
    return duplicateEntry<DiodeEntry, DiodeEntryPrivate, Qsm::DiodeEntry, Qsm::EntityEntryProperties>(
        this, static_cast<const DiodeEntryPrivate*>(d), parent);
}

} // namespace QsmClient

#include "moc_diodeentry.cpp"
