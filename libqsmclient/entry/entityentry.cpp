/*
 * Gives access to the wrapped Slice entity entry and to client-side state about it: the status of
 * its entity, the progress of a clone job and the updater that follows the status. Values of the
 * entry itself are read and written in the Slice object, while the client-side state lives in the
 * private data and is reached through entityData(). An installed updater reports through
 * setEntityStatus(), and removing it puts the status back to -1. Typed entries pass their own
 * private data up through the protected constructors.
 */
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/entityentry_p.h"
#include "libqsmclient/entry/entityentryinfoupdater.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"

namespace QsmClient {

// `infoUpdater` is left out on purpose of ownership: it starts as null in the copy, because each
// private object deletes its own updater and a shared one would be deleted twice.
EntityEntryPrivate::EntityEntryPrivate(const EntityEntryPrivate& other, const std::shared_ptr<Qsm::EntityEntry>& entry,
                                       const std::shared_ptr<Qsm::EntityEntryProperties>& properties)
    : EntryPrivate(other, entry, properties)
    , entityStatus(other.entityStatus)
    , cloneProgress(other.cloneProgress)
    , cloning(other.cloning)
{}

EntityEntryPrivate::~EntityEntryPrivate() { delete infoUpdater; }

namespace {
// Unchecked, but valid here because each EntityEntry constructor creates or takes an
// EntityEntryPrivate or a class derived from it.
EntityEntryPrivate* entityData(CatalogItemPrivate* d) { return static_cast<EntityEntryPrivate*>(d); }
} // namespace

EntityEntry::EntityEntry(std::shared_ptr<Qsm::EntityEntry> entry, QObject* parent)
    : Entry(new EntityEntryPrivate, std::move(entry), parent)
{}

EntityEntry::EntityEntry(EntityEntryPrivate* d, std::shared_ptr<Qsm::EntityEntry> entry, QObject* parent)
    : Entry(d, std::move(entry), parent)
{}

// For private data whose Slice object and properties are already set, as in a duplicate.
EntityEntry::EntityEntry(EntityEntryPrivate* d, QObject* parent)
    : Entry(d, parent)
{}

EntityEntry::~EntityEntry() = default;

std::shared_ptr<Qsm::EntityEntry> EntityEntry::entityEntry() const
{
    return std::dynamic_pointer_cast<Qsm::EntityEntry>(d->item);
}

std::shared_ptr<Qsm::EntityEntryProperties> EntityEntry::entityEntryProperties() const
{
    return std::dynamic_pointer_cast<Qsm::EntityEntryProperties>(entityData(d)->properties);
}

// Kept as an int so that -1 can stand for "no entity" beside the values of the enumeration.
void EntityEntry::setEntityStatus(Qsm::Status status) { entityData(d)->entityStatus = static_cast<int>(status); }

Qsm::Status EntityEntry::getEntityStatus() { return static_cast<Qsm::Status>(entityData(d)->entityStatus); }

bool EntityEntry::isUsedAsEntity() { return entityData(d)->entityStatus != -1; }

void EntityEntry::setIsCloning(bool cloning) { entityData(d)->cloning = cloning; }

bool EntityEntry::isCloning() const { return entityData(d)->cloning; }

void EntityEntry::setCloneProgress(double progress) { entityData(d)->cloneProgress = progress; }

double EntityEntry::getCloneProgress() const { return entityData(d)->cloneProgress; }

// Ownership passes to the entry in each case, and the updater may be deleted before the call
// returns, so the caller should not go on using its pointer.
void EntityEntry::setInfoUpdater(EntityEntryInfoUpdater* updater)
{
    auto* data = entityData(d);
    if (!updater) {
        // Without an updater nothing here would keep the old status current, so it is dropped too.
        data->entityStatus = -1;
        delete data->infoUpdater;
        data->infoUpdater = nullptr;
        return;
    }
    // Must come before the next test, which would otherwise delete the installed updater and leave
    // its pointer dangling.
    if (updater == data->infoUpdater)
        return;
    if (data->infoUpdater) {
        // The installed one keeps following; a second one would only report each change again.
        delete updater;
        return;
    }
    data->infoUpdater = updater;
}

Qsm::EntityEntryStatus EntityEntry::getStatus() const
{
    // The static cast skips the type check that entityEntry() makes; this and the accessors below
    // need a non-null entity entry in `item`.
    return std::static_pointer_cast<Qsm::EntityEntry>(d->item)->status;
}

bool EntityEntry::isSaved() const { return std::static_pointer_cast<Qsm::EntityEntry>(d->item)->saved; }

bool EntityEntry::hasResources() const { return std::static_pointer_cast<Qsm::EntityEntry>(d->item)->hasResources; }

bool EntityEntry::isModel() const { return std::static_pointer_cast<Qsm::EntityEntry>(d->item)->model; }

bool EntityEntry::getTemplate() const { return std::static_pointer_cast<Qsm::EntityEntry>(d->item)->isTemplate; }

ValidationResult EntityEntry::validateTemplate(bool value)
{
    // The reference outlives the temporary pointer safely because `item` keeps the object alive.
    bool& stored = std::static_pointer_cast<Qsm::EntityEntry>(d->item)->isTemplate;
    if (stored == value)
        return Unchanged;
    stored = value;
    return Changed;
}

QString EntityEntry::customGraphic() const
{
    return std::static_pointer_cast<Qsm::EntityEntry>(d->item)->customGraphic;
}

void EntityEntry::setCustomGraphic(const QString& name)
{
    std::static_pointer_cast<Qsm::EntityEntry>(d->item)->customGraphic = name;
}

int EntityEntry::customGraphicWidth() const
{
    return std::static_pointer_cast<Qsm::EntityEntry>(d->item)->customGraphicWidth;
}

void EntityEntry::setCustomGraphicWidth(int width)
{
    std::static_pointer_cast<Qsm::EntityEntry>(d->item)->customGraphicWidth = width;
}

int EntityEntry::customGraphicHeight() const
{
    return std::static_pointer_cast<Qsm::EntityEntry>(d->item)->customGraphicHeight;
}

void EntityEntry::setCustomGraphicHeight(int height)
{
    std::static_pointer_cast<Qsm::EntityEntry>(d->item)->customGraphicHeight = height;
}

bool EntityEntry::hasLinkedClones() const
{
    // Another kind of entry fails the cast and gives false. A domain can have linked clones and be
    // one itself, since the two tests read different fields.
    const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(d->item);
    return domain && !domain->diffUuids.isEmpty();
}

bool EntityEntry::isLinkedClone() const
{
    const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(d->item);
    return domain && domain->baseUuid;
}

void EntityEntry::initDefault()
{
    setCustomGraphicHeight(128);
    setCustomGraphicWidth(128);
}

CatalogItem* EntityEntry::duplicateCatalogItem(QObject* parent) const
{
    const auto* data = entityData(d);
    // Written out instead of calling duplicateEntry(), which could not reach the protected
    // constructor used below. cloneAs() passes a null object or null properties on as null.
    auto* copy = new EntityEntryPrivate(*data, cloneAs<Qsm::EntityEntry>(data->item),
                                        cloneAs<Qsm::EntityEntryProperties>(data->properties));
    return new EntityEntry(copy, parent ? parent : this->parent());
}

} // namespace QsmClient

#include "moc_entityentry.cpp"
