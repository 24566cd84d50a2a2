#include "libqsmclient/entry/machineentry.h"
#include "libqsmclient/entry/machineentry_p.h"

#include <QSet>

namespace QsmClient {

MachineEntry::MachineEntry(Qsm::EntityEntryPtr entityEntry, QObject* parent)
    : EntityEntry(std::move(entityEntry), parent)
{}

MachineEntry::MachineEntry(MachineEntryPrivate* d, Qsm::EntityEntryPtr entry, QObject* parent)
    : EntityEntry(d, std::move(entry), parent)
{}

MachineEntry::MachineEntry(MachineEntryPrivate* d, QObject* parent)
    : EntityEntry(d, parent)
{}

MachineEntry::~MachineEntry() = default;

std::shared_ptr<Qsm::MachineEntry> MachineEntry::machineEntry() const
{
    return std::dynamic_pointer_cast<Qsm::MachineEntry>(d->item);
}

QMap<qlonglong, Qsm::Netcard> MachineEntry::getNetcardMap() const { return machineEntry()->netcards; }

ValidationResult MachineEntry::validateNetcardMap(const QMap<qlonglong, Qsm::Netcard>& netcards)
{
    QSet<QString> names;
    for (const Qsm::Netcard& card : netcards) {
        if (names.contains(card.name))
            return Invalid;
        names.insert(card.name);
    }
    auto& stored = machineEntry()->netcards;
    if (stored == netcards)
        return Unchanged;
    stored = netcards;
    return Changed;
}

void MachineEntry::initDefault()
{
    EntityEntry::initDefault();
    machineEntry()->netcards = {{0, Qsm::Netcard()}};
}

} // namespace QsmClient

#include "moc_machineentry.cpp"
