#pragma once
// The "id:port" texts of topology links: the entity side names an entity and its plug,
// the wire side a wire and its end (0 from, 1 to). Every reader of such a text goes
// through parseLinkText so that all of them agree on malformed input.

#include <QString>
#include <QStringList>

namespace Qsv {

struct LinkEnd
{
    qint64 id = 0;
    int port = 0;
};

// Splits at every ':' with empty parts kept: the first part is the 64-bit id, the last
// the port; a part that is not a decimal number reads as 0, so "15" gives id 15, port 15.
inline LinkEnd parseLinkText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    bool ok = false;
    LinkEnd end;
    end.id = parts.first().toLongLong(&ok, 10);
    if (!ok)
        end.id = 0;
    end.port = parts.last().toInt(&ok, 10);
    if (!ok)
        end.port = 0;
    return end;
}

inline QString linkText(qint64 id, int port) { return QStringLiteral("%1:%2").arg(id).arg(port); }

} // namespace Qsv
