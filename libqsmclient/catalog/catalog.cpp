/*
 * Holds the lock table and the rights update that the concrete catalogs build on. Pushes from the
 * master reach the lock slots, which store the new type first and then call the derived catalog's
 * virtual method to change the entry object. Rights go out as an asynchronous request whose
 * failures end in `updateACLFailed`.
 */
#include "libqsmclient/catalog/catalog.h"
#include "libqsmclient/catalog/catalog_p.h"

#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/session/guard.h"

#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/services/types.h"
#include "rimefold/failuretext.h"

#include <QDebug>

#include <QMetaMethod>

#include <memory>

namespace QsmClient {

void CatalogPrivate::followEntries(Qsm::ProxyCatalog* proxy, Catalog* catalog, const QList<QMetaMethod>& own,
                                   const char* who, std::function<void()> read, const EntryPushes& entries)
{
    using Qsm::ProxyCatalog;
    // The signals common to all catalogs and the caller's `own` go into one list, so `read`
    // depends on a single subscription.
    pushes.subscribeThenRead(proxy,
                             QList<QMetaMethod>{QMetaMethod::fromSignal(&ProxyCatalog::entryAdded),
                                                QMetaMethod::fromSignal(&ProxyCatalog::entryChanged),
                                                QMetaMethod::fromSignal(&ProxyCatalog::entryRemoved),
                                                QMetaMethod::fromSignal(&ProxyCatalog::entryLocked),
                                                QMetaMethod::fromSignal(&ProxyCatalog::entryUnlocked),
                                                QMetaMethod::fromSignal(&ProxyCatalog::entryACLsChanged)}
                                 + own,
                             catalog, who, std::move(read));
    pushes.connect(proxy, &ProxyCatalog::entryAdded, catalog, entries.added);
    pushes.connect(proxy, &ProxyCatalog::entryChanged, catalog, entries.changed);
    pushes.connect(proxy, &ProxyCatalog::entryRemoved, catalog, entries.removed);
    pushes.connect(proxy, &ProxyCatalog::entryACLsChanged, catalog, entries.acls);
    // Locks go straight to the catalog's own slots, as their handling is shared; the four pushes
    // above go to the handlers the caller supplied.
    pushes.connect(proxy, &ProxyCatalog::entryLocked, catalog,
                   [catalog](Ice::Long id, Qsm::LockType type) { catalog->_entryLockedSlot(id, type); });
    pushes.connect(proxy, &ProxyCatalog::entryUnlocked, catalog,
                   [catalog](Ice::Long id) { catalog->_entryUnlockedSlot(id); });
}

void CatalogPrivate::endHolding(const QObject* catalog)
{
    if (detail::sessionAborted())
        pushes.drop();
    else
        pushes.release(catalog);
}

QString cloneFailureText(const std::exception_ptr& failure, const QString& name)
{
    // The master's reason as it wrote it (a refusal), else the failure in a sentence.
    const QString reason = Rimefold::failureText(failure);
    // The two-argument `arg` fills both places in one pass, so a name that itself contains "%2"
    // stays as it is.
    const QString sentence = Catalog::tr("Could not clone \u201c%1\u201d: %2\nNo copy was made.").arg(name, reason);
    qCritical().noquote() << sentence;
    return sentence;
}

Catalog::Catalog(CatalogPrivate* d, QObject* parent)
    : QObject(parent)
    , d(d)
{}

// The derived catalog's private part is deleted here through its virtual destructor, after the
// derived catalog's own destructor has run.
Catalog::~Catalog() { delete d; }

bool Catalog::isEntryLocked(qlonglong entryId) const
{
    // An id absent from the table reads as NotLocked, the same as an entry that was unlocked.
    return d->lockedEntries.value(entryId, Qsm::LockType::NotLocked) != Qsm::LockType::NotLocked;
}

Qsm::LockType Catalog::lockType(qlonglong entryId) const
{
    return isEntryLocked(entryId) ? d->lockedEntries.value(entryId) : Qsm::LockType::NotLocked;
}

void Catalog::_entryLockedSlot(qlonglong entryId, Qsm::LockType lockType)
{
    auto it = d->lockedEntries.constFind(entryId);
    // Just an equal stored type is a repeat. A change from one lock type to another is passed on,
    // and so is the first report for an unknown id, even NotLocked.
    if (it != d->lockedEntries.constEnd() && it.value() == lockType) {
        return;
    }
    d->lockedEntries.insert(entryId, lockType);
    // Called after the insert because the derived catalog may ask `lockType` for the new value.
    _updateEntryLockedStatus(entryId, lockType != Qsm::LockType::NotLocked);
}

void Catalog::_entryUnlockedSlot(qlonglong entryId)
{
    // Read before the insert below overwrites it; a second unlock then notifies nothing.
    const bool wasLocked = isEntryLocked(entryId);
    d->lockedEntries.insert(entryId, Qsm::LockType::NotLocked);
    if (wasLocked) {
        _updateEntryLockedStatus(entryId, false);
    }
}

void Catalog::_setLockedEntries(const QHash<qlonglong, Qsm::LockType>& lockedEntries)
{
    d->lockedEntries = lockedEntries;
}

QString Catalog::_aclFailureText(const std::exception_ptr& failure, const QString& name)
{
    QString reason;
    try {
        std::rethrow_exception(failure);
    } catch (const Qsm::RightError& e) {
        Rimefold::failureText(failure);
        reason = e.reason;
    } catch (...) {
        reason = Rimefold::failureText(failure);
    }
    return tr("The rights of \u201c%1\u201d were not changed: %2\nNothing was saved.")
        .arg(name, Rimefold::endedSentence(reason));
}

void Catalog::_aclFailed(const QString& sentence)
{
    qCritical().noquote() << sentence;
    Q_EMIT updateACLFailed(sentence);
}

void Catalog::setACLsForCatalogItem(CatalogItem* item)
{
    // Takes ownership before the checks, so the early return deletes the item too.
    std::unique_ptr<CatalogItem> owned(item);
    Qsm::ProxyCatalog* proxy = _catalogProxy();
    if (!item || !proxy) {
        return;
    }
    // The replies come after `item` is deleted, so they work from this copied name.
    const qlonglong id = item->getID();
    const QString name = item->getShortName();
    proxy->setACLsForCatalogItemAsync(
        id, item->aclList(),
        guarded(
            this,
            [this, name](bool ok) {
                // A refusal arrives as a normal reply with false, a failure as an exception in the
                // second handler. Success needs no action here.
                if (!ok)
                    _aclFailed(
                        tr("The rights of \u201c%1\u201d were not changed: the master refused it.\nNothing was saved.")
                            .arg(name));
            }),
        guarded(this,
                [this, name](std::exception_ptr failure) { _aclFailed(_aclFailureText(failure, name)); }));
}

} // namespace QsmClient

#include "moc_catalog.cpp"
