#pragma once
// The catalog entry of a machine: an entity with network cards.

#include "libqsmclient/entry/entityentry.h"
#include "qsmclient/qsmclient_export.h"

#include <QMap>

namespace QsmClient {

class MachineEntryPrivate;

class QSMCLIENT_EXPORT MachineEntry : public EntityEntry
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit MachineEntry(Qsm::EntityEntryPtr entityEntry, QObject* parent = nullptr);
    ~MachineEntry() override;

    std::shared_ptr<Qsm::MachineEntry> machineEntry() const;
    QMap<qlonglong, Qsm::Netcard> getNetcardMap() const;
    // Invalid when two cards carry the same name (case-sensitive, empty names too).
    ValidationResult validateNetcardMap(const QMap<qlonglong, Qsm::Netcard>& netcards);

    // The entity-entry defaults and one empty network card under key 0.
    void initDefault() override;

protected:
    MachineEntry(MachineEntryPrivate* d, Qsm::EntityEntryPtr entry, QObject* parent);
    MachineEntry(MachineEntryPrivate* d, QObject* parent);
};

} // namespace QsmClient
