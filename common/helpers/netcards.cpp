/*
 * Looks for MAC addresses that cannot stand, within one list of cards or against a table of
 * addresses used elsewhere, and returns the first card at fault with a translated message.
 * Addresses are compared in upper case, so that spelling does not hide a duplicate. The table maps
 * an address to a description of its holder; netcardAddresses builds one in the form
 * netcardTopologyClash looks up.
 */
#include "common/helpers/netcards.h"

#include "common/slice/entries/machineentry.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

namespace Qsm {

namespace {

QString netcardText(const char* text) { return QCoreApplication::translate("Qsm::Netcards", text); }

// An unnamed card is called after its place in the list, counted from zero: the third is eth2.
QString netcardName(const Qsm::Netcard& card, int position)
{
    return card.name.isEmpty() ? QStringLiteral("eth%1").arg(position) : card.name;
}

} // namespace

NetcardClash netcardAddressClash(const QList<Qsm::Netcard>& cards)
{
    // \z, unlike $, does not match before a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("\\A(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}\\z"));
    QHash<QString, int> seen;
    for (int i = 0; i < cards.size(); ++i) {
        const Qsm::Netcard& card = cards.at(i);
        const QString name = netcardName(card, i);
        if (card.macAddress.isEmpty())
            continue;
        // Must precede the group test, which reads the first two characters as hexadecimal.
        if (!pattern.match(card.macAddress).hasMatch()) {
            return {
                i,
                netcardText("The MAC address \"%1\" of %2 is not six pairs of hexadecimal digits separated by colons, "
                            "as 52:54:00:12:34:56.")
                    .arg(card.macAddress, name)};
        }
        // The low bit of the first octet marks a group address.
        if (card.macAddress.leftRef(2).toInt(nullptr, 16) & 1) {
            return {i,
                    netcardText("The MAC address %1 of %2 is a group (multicast) address, which no card may have: its "
                                "first pair must be even, as 52:54:00:12:34:56.")
                        .arg(card.macAddress.toUpper(), name)};
        }
        const QString key = card.macAddress.toUpper();
        if (key == QLatin1String("00:00:00:00:00:00")) {
            return {i, netcardText("The MAC address of %1 is all zeros, which is no card's address: draw one with the "
                                   "button beside it, or type one as 52:54:00:12:34:56.")
                           .arg(name)};
        }
        const auto earlier = seen.constFind(key);
        if (earlier != seen.constEnd()) {
            // The later card of the pair is reported: if cards 0 and 2 share an address, the index
            // is 2 and the text names card 0 as its holder.
            return {i,
                    netcardText("%1 has the MAC address of %2 (%3): each card of a machine needs its own address.")
                        .arg(name, netcardName(cards.at(earlier.value()), earlier.value()), key)};
        }
        seen.insert(key, i);
    }
    return {};
}

// Keys of `others` must be in upper case, or a match is missed. Address form and duplicates within
// `cards` are left to netcardAddressClash.
NetcardClash netcardTopologyClash(const QList<Qsm::Netcard>& cards, const QHash<QString, QString>& others)
{
    for (int i = 0; i < cards.size(); ++i) {
        const QString key = cards.at(i).macAddress.toUpper();
        const auto other = key.isEmpty() ? others.constEnd() : others.constFind(key);
        if (other != others.constEnd()) {
            return {i, netcardText("%1 has the MAC address of %2 (%3), in the same topology: each card of a topology "
                                   "needs its own address.")
                           .arg(netcardName(cards.at(i), i), other.value(), key)};
        }
    }
    return {};
}

QHash<QString, QString> netcardAddresses(const QString& machine, const QList<Qsm::Netcard>& cards)
{
    QHash<QString, QString> addresses;
    for (int i = 0; i < cards.size(); ++i) {
        // insert replaces, so of two cards with the same address the later one is named.
        if (!cards.at(i).macAddress.isEmpty())
            addresses.insert(cards.at(i).macAddress.toUpper(),
                             QStringLiteral("%1's %2").arg(machine, netcardName(cards.at(i), i)));
    }
    return addresses;
}

} // namespace Qsm
