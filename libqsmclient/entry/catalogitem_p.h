#pragma once
// Private data of the catalog items: the wrapped Slice object and the client-only state.

#include "libqsmclient/entry/catalogitem.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/entries/catalogitem.h"
#include "common/slice/entries/entry.h"
#include "common/slice/entries/entryproperties.h"
#include "strovex/slice/acltarget.h"

#include <QList>

#include <memory>

namespace QsmClient {

class CatalogItemPrivate
{
public:
    CatalogItemPrivate() = default;
    // Copies the client-side state; the copy's Slice object is set by the derived class.
    CatalogItemPrivate(const CatalogItemPrivate& other);
    CatalogItemPrivate& operator=(const CatalogItemPrivate&) = delete;
    virtual ~CatalogItemPrivate();

    std::shared_ptr<Qsm::CatalogItem> item;
    SynchronizationStatus syncStatus = NotSyncing;
    QList<Strovex::AccessControlList> acls;
    bool aclsEdited = false;
};

class EntryPrivate : public CatalogItemPrivate
{
public:
    EntryPrivate() = default;
    EntryPrivate(const EntryPrivate& other, const std::shared_ptr<Qsm::Entry>& entry,
                 const std::shared_ptr<Qsm::EntryProperties>& properties);

    bool locked = false;
    Qsm::LockType lockType = Qsm::LockType::NotLocked;
    std::shared_ptr<Qsm::EntryProperties> properties;
};

// The common end of a validating setter: Unchanged when equal, else stored.
template<class T, class V>
ValidationResult storeIfChanged(T& field, const V& value)
{
    if (field == value)
        return Unchanged;
    field = value;
    return Changed;
}

// A deep copy of a Slice value, as `T` (null when it is none).
template<class T, class V>
std::shared_ptr<T> cloneAs(const std::shared_ptr<V>& value)
{
    return value ? std::dynamic_pointer_cast<T>(value->ice_clone()) : nullptr;
}

} // namespace QsmClient
