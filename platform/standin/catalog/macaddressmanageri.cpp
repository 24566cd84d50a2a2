#include "platform/standin/catalog/macaddressmanageri.h"

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/standin.h"

#include "common/helpers/netcards.h"
#include "common/slice/entries/machineentry.h"
#include "strovex/runtime/loggedtext.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace Standin {

namespace {

struct Vendor
{
    const char* name;
    const char* prefix;
};

// A few well-known organisationally unique identifiers.
const Vendor vendors[] = {
    {"QEMU/KVM", "52:54:00"}, {"Xensource", "00:16:3E"}, {"VMware", "00:50:56"}, {"VirtualBox", "08:00:27"},
    {"Intel", "00:1B:21"},    {"Realtek", "00:E0:4C"},   {"Cisco", "00:1A:A1"},  {"Broadcom", "00:10:18"},
};

QString octet(quint32 value) { return QStringLiteral("%1").arg(value & 0xff, 2, 16, QLatin1Char('0')).toUpper(); }

} // namespace

QString refusedNetcards(const std::shared_ptr<Qsm::Entry>& entry, const char* operation)
{
    const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entry);
    if (!machine)
        return QString();
    return refusedNetcards(entry, operation, {});
}

QString refusedNetcards(const std::shared_ptr<Qsm::Entry>& entry, const char* operation,
                        const QHash<QString, QString>& others)
{
    const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entry);
    if (!machine)
        return QString();
    Qsm::NetcardClash clash = Qsm::netcardAddressClash(machine->netcards.values());
    if (clash.card < 0)
        clash = Qsm::netcardTopologyClash(machine->netcards.values(), others);
    if (clash.card < 0)
        return QString();
    qWarning().noquote() << QStringLiteral("%1: \"%2\" refused:")
                                .arg(QLatin1String(operation), Strovex::loggedText(machine->shortName))
                         << Strovex::loggedText(clash.sentence, 400);
    return clash.sentence;
}

QString unusedMacAddress(QSet<QString>& taken)
{
    // 2^24 addresses under one prefix: a taken one is redrawn.
    auto* random = QRandomGenerator::global();
    QString address;
    do {
        const quint32 low = random->generate();
        address = QStringLiteral("52:54:00:") + octet(low >> 16) + QLatin1Char(':') + octet(low >> 8) + QLatin1Char(':')
            + octet(low);
    } while (taken.contains(address));
    taken.insert(address);
    return address;
}

void addMacAddresses(const std::shared_ptr<Qsm::EntityEntry>& entry, QSet<QString>& taken)
{
    if (const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entry)) {
        for (const auto& card : machine->netcards) {
            if (!card.macAddress.isEmpty())
                taken.insert(card.macAddress.toUpper());
        }
    }
}

QSet<QString> takenMacAddresses()
{
    StateLock lock(stateMutex());
    QSet<QString> taken;
    if (const auto entities = services().entityCatalog) {
        for (const long long id : entities->entityEntryIds())
            addMacAddresses(entities->entityEntry(id), taken);
    }
    if (const auto topologies = services().topologyCatalog) {
        for (const long long id : topologies->topologyEntryIds()) {
            if (const auto topology = topologies->topologyEntry(id)) {
                for (const auto& entry : topology->entityEntries)
                    addMacAddresses(entry, taken);
            }
        }
    }
    return taken;
}

void renewMacAddresses(const std::shared_ptr<Qsm::EntityEntry>& entry, QSet<QString>& taken)
{
    if (const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entry)) {
        for (auto& card : machine->netcards)
            card.macAddress = unusedMacAddress(taken);
    }
}

QString MacAddressManagerI::generateRandomAddress(QString vendor, const Ice::Current&)
{
    QString prefix;
    for (const auto& v : vendors) {
        if (vendor.compare(QLatin1String(v.name), Qt::CaseInsensitive) == 0)
            prefix = QLatin1String(v.prefix);
    }
    auto* random = QRandomGenerator::global();
    if (prefix.isEmpty()) {
        // Locally administered, unicast: bit 1 set, bit 0 clear in the first octet.
        const quint32 first = (random->generate() & 0xfc) | 0x02;
        prefix = octet(first) + QLatin1Char(':') + octet(random->generate()) + QLatin1Char(':')
            + octet(random->generate());
    }
    return prefix + QLatin1Char(':') + octet(random->generate()) + QLatin1Char(':') + octet(random->generate())
        + QLatin1Char(':') + octet(random->generate());
}

QString MacAddressManagerI::getVendorFromPrefix(QString macPrefix, const Ice::Current&)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){2}"));
    const auto match = form.match(macPrefix.trimmed());
    if (!match.hasMatch())
        return QString();
    const QString prefix = match.captured(0).toUpper().replace(QLatin1Char('-'), QLatin1Char(':'));
    for (const auto& v : vendors) {
        if (prefix == QLatin1String(v.prefix))
            return QLatin1String(v.name);
    }
    return QString();
}

Strovex::StringList MacAddressManagerI::getVendorList(const Ice::Current&)
{
    Strovex::StringList names;
    for (const auto& v : vendors)
        names.append(QLatin1String(v.name));
    return names;
}

} // namespace Standin
