#pragma once
// What the client's catalogs share: the lock state of their entries as the master
// reports it, and sending an item's access-control list.

#include "libqsmclient/entry/entryfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace Qsm {
class ProxyCatalog;
}

namespace QsmClient {

class CatalogItem;
class CatalogPrivate;

// Abstract. GUI thread only.
class QSMCLIENT_EXPORT Catalog : public QObject
{
    Q_OBJECT

public:
    ~Catalog() override;

    // The lock state of the catalog's entries as the master last reported it.
    bool isEntryLocked(qlonglong entryId) const;
    // The stored type while the entry is locked, else NotLocked.
    Qsm::LockType lockType(qlonglong entryId) const;

    // Sends the access-control list of `item`, a detached copy that the catalog takes and
    // deletes before returning. The master's new list comes back by its push.
    void setACLsForCatalogItem(CatalogItem* item);

private Q_SLOTS:
    // Type NotLocked counts as an unlock; the same type again notifies nothing.
    void _entryLockedSlot(qlonglong entryId, Qsm::LockType lockType);
    void _entryUnlockedSlot(qlonglong entryId);

Q_SIGNALS:
    // The master refused or failed an access-control update started here.
    void updateACLFailed(QString errorMessage);

protected:
    Catalog(CatalogPrivate* d, QObject* parent);

    // The remote catalog's Qt proxy; null before loading.
    virtual Qsm::ProxyCatalog* _catalogProxy() const = 0;
    // Applies a lock change to the derived catalog's entry object.
    virtual void _updateEntryLockedStatus(qlonglong entryId, bool locked) = 0;
    // The loaded lock state, replacing every earlier one without notification.
    void _setLockedEntries(const QHash<qlonglong, Qsm::LockType>& lockedEntries);
    // The sentence of a failed rights change of the entry `name`: what was not done, the
    // master's reason (a refused right's own, else the failure in a sentence), and that
    // nothing was saved.
    static QString _aclFailureText(const std::exception_ptr& failure, const QString& name);
    // Tells a failed rights change: its sentence as a Logs line, and to the window
    // (updateACLFailed) for its box.
    void _aclFailed(const QString& sentence);

    CatalogPrivate* const d;

private:
    // The catalogs' private parts connect the master's lock pushes to the slots.
    friend class CatalogPrivate;
    friend class EntityEntryCatalogPrivate;
    friend class TopologyEntryCatalogPrivate;
    friend class CatalogLocksTest;
};

} // namespace QsmClient
