/*
 * Turns a Slice entity entry into the client object of its kind and gives it the current lock
 * state. The type id of the Slice object selects a Qt meta-object from a table, and that creates
 * the typed entry at run time. When no typed entry results, a plain EntityEntry wraps the object
 * instead, so the later steps always have an entry to work on.
 */
#include "libqsmclient/entry/entityentryfactory.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/diodeentry.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/hybridcardentry.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/entry/wifiapentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include <QDebug>
#include <QHash>

namespace QsmClient {

namespace {

// Slice type id to the client class of the kind; machines and plain entity entries
// have no row.
const QHash<QString, const QMetaObject*>& entryObjectHash()
{
    // Built once, on the first call. A new kind needs a row here and an invokable constructor in
    // its client class.
    static const QHash<QString, const QMetaObject*> table = {
        {QString::fromStdString(Qsm::DomainEntry::ice_staticId()), &DomainEntry::staticMetaObject},
        {QString::fromStdString(Qsm::SwitchEntry::ice_staticId()), &SwitchEntry::staticMetaObject},
        {QString::fromStdString(Qsm::HybridNetcardEntry::ice_staticId()), &HybridNetcardEntry::staticMetaObject},
        {QString::fromStdString(Qsm::WifiAPEntry::ice_staticId()), &WifiAPEntry::staticMetaObject},
        {QString::fromStdString(Qsm::WireEntry::ice_staticId()), &WireEntry::staticMetaObject},
        {QString::fromStdString(Qsm::TopologyGateEntry::ice_staticId()), &TopologyGateEntry::staticMetaObject},
        {QString::fromStdString(Qsm::DiodeEntry::ice_staticId()), &DiodeEntry::staticMetaObject},
    };
    return table;
}

} // namespace

EntityEntry* EntryFactory::createEntityEntry(std::shared_ptr<Qsm::EntityEntry> entry, QObject* parent)
{
    if (!entry) {
        qWarning() << "EntryFactory: no entity entry to wrap";
        return nullptr;
    }
    EntityEntry* result = nullptr;
    // ice_id() names the object's own class, not a base, so a kind without a row is not matched to
    // its parent's row; value() then gives null.
    if (const QMetaObject* meta = entryObjectHash().value(QString::fromStdString(entry->ice_id()))) {
        // Qt finds the constructor by the argument type names given here. A typed entry therefore
        // has to keep a Q_INVOKABLE constructor taking Qsm::EntityEntryPtr and QObject*; otherwise
        // this returns null and the plain entry is used.
        QObject* object = meta->newInstance(Q_ARG(Qsm::EntityEntryPtr, entry), Q_ARG(QObject*, parent));
        result = qobject_cast<EntityEntry*>(object);
        // An object that is no EntityEntry would otherwise stay behind unused; deleting null does
        // nothing.
        if (!result)
            delete object;
    }
    if (!result)
        result = new EntityEntry(entry, parent);

    Session* session = Session::instance();
    // Without a session or its catalog the entry keeps its initial state, unlocked and NotLocked.
    if (EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr) {
        const qlonglong id = result->getID();
        result->setLocked(catalog->isEntryLocked(id));
        // The lock type is looked up only for a locked entry.
        if (result->isLocked())
            result->setLockType(catalog->lockType(id));
    }
    return result;
}

} // namespace QsmClient

#include "moc_entityentryfactory.cpp"
