#pragma once
// The text of a question about named items, so that a user sees what the answer acts on:
// `one` with the quoted name for a single item ("Delete the user %1?"), `several` with
// the count and the quoted names for more ("Delete the %1 users %2?"). Past ten names the
// rest are counted, so the box stays on the screen. A non-null `owner` fills the marker
// after the names ("Delete the capture %1 of %2?"), in the same pass: no name is read as
// a marker.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace Qsv {

inline QString namedQuestion(const QString& one, const QString& several, const QStringList& names,
                             const QString& owner = QString())
{
    QStringList quoted;
    for (const QString& name : names) {
        if (quoted.size() == 10) {
            quoted << QCoreApplication::translate("Qsv::namedQuestion", "and %n more", nullptr, names.size() - 10);
            break;
        }
        quoted << QStringLiteral("'%1'").arg(name);
    }
    if (names.size() == 1) {
        return owner.isNull() ? one.arg(quoted.first()) : one.arg(quoted.first(), owner);
    }
    const QString count = QString::number(names.size());
    const QString list = quoted.join(QStringLiteral(", "));
    return owner.isNull() ? several.arg(count, list) : several.arg(count, list, owner);
}

} // namespace Qsv
