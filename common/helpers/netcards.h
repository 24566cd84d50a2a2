#pragma once
// The addresses a machine's network cards may carry together.

#include "qsmcommon/qsmcommon_export.h"

#include <QHash>
#include <QList>
#include <QString>

namespace Qsm {

struct Netcard;

// The first card, in the order given, whose MAC address cannot go with the others: not six
// colon-separated pairs of hexadecimal digits, a group (multicast) address, which no card
// may have, or the address of an earlier card (in any case). An empty address is none yet
// and passes. `card` is its position, -1 when every address is fine; `sentence` says what
// is wrong and what to do. An all-zero address is no card's and is refused too.
struct NetcardClash
{
    int card = -1;
    QString sentence;
};
QSMCOMMON_EXPORT NetcardClash netcardAddressClash(const QList<Qsm::Netcard>& cards);
// The first card whose address another card of the same topology has: `others` maps
// those addresses (upper-case) to their owners as a sentence names them ("lab-pc2's eth0").
QSMCOMMON_EXPORT NetcardClash netcardTopologyClash(const QList<Qsm::Netcard>& cards,
                                                  const QHash<QString, QString>& others);
// The addresses of `machine`'s cards, upper-case, each with its owner as
// netcardTopologyClash names it.
QSMCOMMON_EXPORT QHash<QString, QString> netcardAddresses(const QString& machine, const QList<Qsm::Netcard>& cards);

} // namespace Qsm
