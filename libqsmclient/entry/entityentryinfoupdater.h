#pragma once
// Keeps the entity status of one catalog entry current while an entity made from it
// exists on the master.

#include "libqsmclient/entry/entryfwd.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>

namespace QsmClient {

class EntityEntry;
class EntityEntryInfoUpdaterPrivate;

// Asks `topologyManager` for the entry's entity information, reads its status once and
// follows the pushed status changes, ordered by their index; the reply, which has no
// index, yields to any applied push. Every applied status is written into the entry and
// announced. The entry owns the updater (EntityEntry::setInfoUpdater); replies that
// arrive after the updater is gone are dropped. Needs a session. GUI thread only.
class QSMCLIENT_EXPORT EntityEntryInfoUpdater : public QObject
{
    Q_OBJECT

public:
    EntityEntryInfoUpdater(EntityEntry* entry, TopologyManagerHandle topologyManager, QObject* parent);
    ~EntityEntryInfoUpdater() override;

Q_SIGNALS:
    void statusChanged(qlonglong entryID);

private:
    void _getEntityInfoSlot(std::shared_ptr<Qsm::EntityInfoPrx> entityInfo);
    void _statusChangedSlot(Qsm::Status status, long long statusIndex);
    void _getStatusSlot(Qsm::Status status);
    void _updateEntry(Qsm::Status status);

    EntityEntryInfoUpdaterPrivate* d;
};

} // namespace QsmClient
