#pragma once
// Makes the typed client entry of a Slice entity entry.

#include "libqsmclient/entry/entryfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>

namespace QsmClient {

class EntityEntry;

class QSMCLIENT_EXPORT EntryFactory : public QObject
{
    Q_OBJECT

public:
    // The client class of the entry's kind (a plain EntityEntry for kinds without one),
    // over the same Slice object, with the lock state of the session's entity catalog
    // (unlocked without one). Null only for a null entry. GUI thread only.
    static EntityEntry* createEntityEntry(std::shared_ptr<Qsm::EntityEntry> entry, QObject* parent);

private:
    EntryFactory() = delete;
};

} // namespace QsmClient
