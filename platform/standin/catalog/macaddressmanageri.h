#pragma once
// The stand-in's MAC address manager (servant of Qsm::MacAddressManager, published as
// "macAddresses"): a small table of network-card vendors and their prefixes.

#include "common/slice/services/macaddressmanagerServants.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace Qsm {
class Entry;
class EntityEntry;
} // namespace Qsm

namespace Standin {

// A random QEMU/KVM address, upper-case, that `taken` (upper-case addresses) does not
// hold; it is added to `taken`.
QString unusedMacAddress(QSet<QString>& taken);
// Adds the addresses of `entry`'s cards (a machine's), upper-case, to `taken`.
void addMacAddresses(const std::shared_ptr<Qsm::EntityEntry>& entry, QSet<QString>& taken);
// Every address of the machines the master knows of: the catalog's entries and the
// topologies' own ones.
QSet<QString> takenMacAddresses();
// Gives every card of `entry` (a machine's) a new address unused in `taken`.
void renewMacAddresses(const std::shared_ptr<Qsm::EntityEntry>& entry, QSet<QString>& taken);

// Why `entry`'s cards (a machine's, in key order) cannot be stored: an address malformed,
// a group one, or two cards with one address. Logged as a warning of `operation`; empty
// when they can, or for an entry that is no machine's.
QString refusedNetcards(const std::shared_ptr<Qsm::Entry>& entry, const char* operation);
// The same, and an address that another card of the topology has: `others` maps those
// addresses (upper-case) to their owners ("lab-pc2's eth0").
QString refusedNetcards(const std::shared_ptr<Qsm::Entry>& entry, const char* operation,
                        const QHash<QString, QString>& others);

class MacAddressManagerI : public _Qsm_MacAddressManager
{
public:
    // An address with the vendor's prefix (a locally administered unicast one for an
    // unknown or empty vendor) and three random octets, upper-case "HH:HH:HH:HH:HH:HH".
    QString generateRandomAddress(QString vendor, const Ice::Current& current) override;
    // The vendor of a prefix "HH:HH:HH" (any case; a longer address works too); empty
    // when unknown.
    QString getVendorFromPrefix(QString macPrefix, const Ice::Current& current) override;
    Strovex::StringList getVendorList(const Ice::Current& current) override;
};

} // namespace Standin
