#pragma once
// Private data of the entity entries.

#include "libqsmclient/entry/catalogitem_p.h"
#include "libqsmclient/entry/entityentry.h"

#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/entityentryproperties.h"

namespace QsmClient {

class EntityEntryPrivate : public EntryPrivate
{
public:
    EntityEntryPrivate() = default;
    // Copies the client-side state; the updater is never shared.
    EntityEntryPrivate(const EntityEntryPrivate& other, const std::shared_ptr<Qsm::EntityEntry>& entry,
                       const std::shared_ptr<Qsm::EntityEntryProperties>& properties);
    ~EntityEntryPrivate() override;

    EntityEntryInfoUpdater* infoUpdater = nullptr;
    int entityStatus = -1;
    double cloneProgress = 0;
    bool cloning = false;
};

// The duplicate of a typed entry: deep copies of the Slice entry and of its properties,
// over a copy of the private data. The parent defaults to the source's.
template<class Entry, class Private, class Slice, class Properties>
Entry* duplicateEntry(const Entry* source, const Private* d, QObject* parent)
{
    auto* copy = new Private(*d, cloneAs<Slice>(d->item), cloneAs<Properties>(d->properties));
    return new Entry(copy, parent ? parent : source->parent());
}

} // namespace QsmClient
