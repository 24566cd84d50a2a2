#pragma once
// Display texts of sizes, durations, percentages and loads, shared by the client model
// and the GUI. Numbers always use "." and no group separators, whatever the locale.

#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QPair>
#include <QPixmap>
#include <QString>

namespace QsmClient {

// The unit a byte quantity is expressed in; every step is a factor of 1024.
enum BytesUnitEnum { Bytes = 0, KibiBytes = 1, MebiBytes = 2, GibiBytes = 3, TebiBytes = 4 };

// Unit names by unit, untranslated ("B" ... "TiB"); translated at use.
const QHash<BytesUnitEnum, const char*>& sizeUnitHash();

// Stateless; any thread, except pixmapFromByteArray (GUI thread).
class QSMCLIENT_EXPORT Utility
{
public:
    // The unit's name, with "/" and `timeUnit` appended when `perTimeUnit`; empty for an
    // unknown unit.
    static QString unitFromIndex(BytesUnitEnum unit, bool perTimeUnit, const QString& timeUnit);
    // `size` (in `unit`) scaled up by 1024 while at least 1024, at most to TiB: the number
    // with two decimals and the unit reached. A size of -1 gives a null text and Bytes.
    static QPair<QString, BytesUnitEnum> buildReadableSize(qint64 size, BytesUnitEnum unit);
    // "1.50 KiB"; "-" for a size of -1.
    static QString makeSizeReadable(qint64 size, BytesUnitEnum unit);
    // "%1 day(s), %2:%3:%4".
    static QString makeTimeReadable(int seconds);
    // "12.3 %".
    static QString makePercentageReadable(double percent);
    // The part's percentage of the total; "-" when the total is not positive.
    static QString makePercentageReadable(double part, double total);
    // "1.00 GiB (25.0 %) of 4.00 GiB", both amounts in KiB.
    static QString makeMemoryLoadReadable(qint64 used, qint64 total);
    // `value`, or the placeholder when it is empty; a null placeholder means "Default".
    static QString readableStringValue(const QString& value, const QString& placeholder = QString());
    // PNG bytes as a pixmap; null when they don't decode.
    static QPixmap pixmapFromByteArray(const QByteArray& data);
};

} // namespace QsmClient
