#pragma once
// The private data every catalog shares.

#include "libqsmclient/session/loading_p.h"

#include "common/slice/catalogs/catalog.h"
#include "strovex/slice/accessrights.h"

#include <QHash>
#include <QString>

#include <exception>
#include <functional>

namespace Qsm {
class ProxyCatalog;
}

namespace QsmClient {

class Catalog;

class CatalogPrivate
{
public:
    virtual ~CatalogPrivate() { lockedEntries.clear(); }

    // Entry id to lock type; an unlocked entry stays with NotLocked, an unknown one is absent.
    QHash<qlonglong, Qsm::LockType> lockedEntries;
    // Pushes that come while the catalog loads wait for its end.
    detail::HeldPushes pushes;

    // What each kind of catalog does with the pushes every catalog has.
    struct EntryPushes
    {
        std::function<void(qlonglong)> added;
        std::function<void(qlonglong)> changed;
        std::function<void(qlonglong)> removed;
        std::function<void(qlonglong, const Strovex::ACLList&)> acls;
    };
    // Subscribes the signals every catalog has and `own`, in one confirmed request, then runs
    // `read`; the lock pushes go to `catalog`, the others to `entries`.
    void followEntries(Qsm::ProxyCatalog* proxy, Catalog* catalog, const QList<QMetaMethod>& own, const char* who,
                       std::function<void()> read, const EntryPushes& entries);
    // Once the load has ended: the held pushes, unless the session was aborted.
    void endHolding(const QObject* catalog);
};

// Why the clone of the entry `name` could not start, in a sentence that names it, says no
// copy was made and holds the master's reason; logged once as a critical line.
QString cloneFailureText(const std::exception_ptr& failure, const QString& name);

} // namespace QsmClient
