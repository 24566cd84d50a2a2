#include "libqsmclient/session/utility.h"

#include <QObject>

namespace QsmClient {

const QHash<BytesUnitEnum, const char*>& sizeUnitHash()
{
    // Translated at use: no translator is installed while statics are built.
    static const QHash<BytesUnitEnum, const char*> names{{Bytes, QT_TRANSLATE_NOOP("QObject", "B")},
                                                         {KibiBytes, QT_TRANSLATE_NOOP("QObject", "KiB")},
                                                         {MebiBytes, QT_TRANSLATE_NOOP("QObject", "MiB")},
                                                         {GibiBytes, QT_TRANSLATE_NOOP("QObject", "GiB")},
                                                         {TebiBytes, QT_TRANSLATE_NOOP("QObject", "TiB")}};
    return names;
}

QString Utility::unitFromIndex(BytesUnitEnum unit, bool perTimeUnit, const QString& timeUnit)
{
    const char* name = sizeUnitHash().value(unit, nullptr);
    QString text = name ? QObject::tr(name) : QString();
    if (perTimeUnit)
        text += QLatin1Char('/') + timeUnit;
    return text;
}

QPair<QString, BytesUnitEnum> Utility::buildReadableSize(qint64 size, BytesUnitEnum unit)
{
    double x = static_cast<double>(size);
    if (size == -1)
        return {QString(), Bytes};
    int u = unit;
    const int last = sizeUnitHash().size() - 1;
    while (x >= 1024 && u >= 0 && u < last) {
        x /= 1024;
        ++u;
    }
    return {QString::number(x, 'f', 2), static_cast<BytesUnitEnum>(u)};
}

QString Utility::makeSizeReadable(qint64 size, BytesUnitEnum unit)
{
    const auto readable = buildReadableSize(size, unit);
    if (readable.first.isNull())
        return QObject::tr("-");
    return QStringLiteral("%1 %2").arg(readable.first, unitFromIndex(readable.second, false, QStringLiteral("s")));
}

QString Utility::makeTimeReadable(int seconds)
{
    const int days = seconds / 86400;
    const int hours = (seconds % 86400) / 3600;
    const int minutes = (seconds % 3600) / 60;
    const int secs = seconds % 60;
    return QObject::tr("%1 day(s), %2:%3:%4")
        .arg(days)
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

QString Utility::makePercentageReadable(double percent)
{
    return QStringLiteral("%1 %").arg(QString::number(percent, 'f', 1));
}

QString Utility::makePercentageReadable(double part, double total)
{
    // A node without swap or processors has a zero total: no "nan %".
    if (!(total > 0))
        return QObject::tr("-");
    return makePercentageReadable(part * 100.0 / total);
}

QString Utility::makeMemoryLoadReadable(qint64 used, qint64 total)
{
    return QStringLiteral("%1 (%2) of %3")
        .arg(makeSizeReadable(used, KibiBytes), makePercentageReadable(double(used), double(total)),
             makeSizeReadable(total, KibiBytes));
}

QString Utility::readableStringValue(const QString& value, const QString& placeholder)
{
    if (!value.isEmpty())
        return value;
    return placeholder.isNull() ? QObject::tr("Default") : placeholder;
}

QPixmap Utility::pixmapFromByteArray(const QByteArray& data)
{
    QPixmap pixmap;
    pixmap.loadFromData(data, "png");
    return pixmap;
}

} // namespace QsmClient
