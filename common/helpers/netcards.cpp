#include "common/helpers/netcards.h"

#include "common/slice/entries/machineentry.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

namespace Qsm {

namespace {

QString netcardText(const char* text) { return QCoreApplication::translate("Qsm::Netcards", text); }

QString netcardName(const Qsm::Netcard& card, int position)
{
    return card.name.isEmpty() ? QStringLiteral("eth%1").arg(position) : card.name;
}

} // namespace

NetcardClash netcardAddressClash(const QList<Qsm::Netcard>& cards)
{
    static const QRegularExpression pattern(QStringLiteral("\\A(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}\\z"));
    QHash<QString, int> seen;
    for (int i = 0; i < cards.size(); ++i) {
        const Qsm::Netcard& card = cards.at(i);
        const QString name = netcardName(card, i);
        if (card.macAddress.isEmpty())
            continue;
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
        const auto earlier = seen.constFind(key);
        if (earlier != seen.constEnd()) {
            return {i,
                    netcardText("%1 has the MAC address of %2 (%3): each card of a machine needs its own address.")
                        .arg(name, netcardName(cards.at(earlier.value()), earlier.value()), key)};
        }
        seen.insert(key, i);
    }
    return {};
}

} // namespace Qsm
