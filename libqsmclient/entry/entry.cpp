#include "libqsmclient/entry/entry.h"
#include "libqsmclient/entry/catalogitem_p.h"

#include "libqsmclient/catalog/entrypropertiesmanager.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entries/entityentry.h"

namespace QsmClient {

namespace {
EntryPrivate* entryData(CatalogItemPrivate* d) { return static_cast<EntryPrivate*>(d); }
} // namespace

Entry::Entry(EntryPrivate* d, std::shared_ptr<Qsm::Entry> entry, QObject* parent)
    : CatalogItem(d, parent)
{
    d->item = std::move(entry);
    d->locked = false;
}

Entry::Entry(EntryPrivate* d, QObject* parent)
    : CatalogItem(d, parent)
{}

Entry::~Entry() = default;

bool Entry::isLocked() const { return entryData(d)->locked; }

bool Entry::isValid() const { return d->item->ice_id() != Qsm::EntityEntry::ice_staticId(); }

void Entry::setLocked(bool locked) { entryData(d)->locked = locked; }

Qsm::LockType Entry::lockType() const { return entryData(d)->lockType; }

void Entry::setLockType(Qsm::LockType lockType) { entryData(d)->lockType = lockType; }

std::shared_ptr<Qsm::Entry> Entry::entry() const { return std::dynamic_pointer_cast<Qsm::Entry>(d->item); }

QUuid Entry::getUUID() const { return std::static_pointer_cast<Qsm::Entry>(d->item)->uuid; }

QString Entry::getPath() const { return std::static_pointer_cast<Qsm::Entry>(d->item)->path; }

ValidationResult Entry::validatePath(const QString& path)
{
    auto& stored = std::static_pointer_cast<Qsm::Entry>(d->item)->path;
    if (stored == path)
        return Unchanged;
    stored = path;
    return Changed;
}

std::shared_ptr<Qsm::EntryProperties> Entry::entryProperties() const { return entryData(d)->properties; }

void Entry::refreshProperties()
{
    // Late in a teardown there is no session any more: nothing to ask.
    Session* session = Session::instance();
    EntryPropertiesManager* manager = session ? session->entryPropertiesManager() : nullptr;
    if (!manager)
        return;
    manager->getEntryProperties(entry(), guarded(this, [this](std::shared_ptr<Qsm::EntryProperties> properties) {
                                    _getPropertiesSlot(std::move(properties));
                                }));
}

void Entry::_getPropertiesSlot(::Qsm::EntryPropertiesPtr properties)
{
    entryData(d)->properties = std::move(properties);
    _postGetProperties();
}

void Entry::_postGetProperties() {}

} // namespace QsmClient

#include "moc_entry.cpp"
