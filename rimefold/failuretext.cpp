#include "rimefold/failuretext.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace Rimefold {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("Rimefold", text); }

// "::Ice::MarshalException" -> "MarshalException".
QString typeName(const std::string& id)
{
    QString name = QString::fromStdString(id);
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

// An Ice error as Ice prints it: "[file:line: ]::Ice::Type:\ndescription[:\nreason]".
// The reason when there is one, else the description; no position, no type.
QString plainReason(const std::string& printed)
{
    QStringList lines = QString::fromStdString(printed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression position(QStringLiteral("^\\S+:\\d+: "));
    for (QString& line : lines) {
        line.remove(position);
        if (line.endsWith(QLatin1Char(':')))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines.first().startsWith(QLatin1String("::")))
        lines.removeFirst();
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

} // namespace

QString failureText(const std::exception& error)
{
    if (const auto* unknown = dynamic_cast<const Ice::UnknownLocalException*>(&error)) {
        const QString reason = plainReason(unknown->unknown);
        if (unknown->unknown.find("MarshalException") != std::string::npos
            || unknown->unknown.find("OutOfBoundsException") != std::string::npos)
            return tr("The server could not read the request: %1.").arg(reason);
        return reason.isEmpty() ? tr("The server failed to handle the request.")
                                : tr("The server failed to handle the request: %1.").arg(reason);
    }
    if (const auto* unknown = dynamic_cast<const Ice::UnknownException*>(&error)) {
        const QString reason = plainReason(unknown->unknown);
        return reason.isEmpty() ? tr("The server failed to handle the request.")
                                : tr("The server failed to handle the request: %1.").arg(reason);
    }
    if (const auto* marshal = dynamic_cast<const Ice::MarshalException*>(&error)) {
        const QString reason = marshal->reason.empty() ? plainReason(marshal->what())
                                                       : QString::fromStdString(marshal->reason);
        return tr("The answer could not be read: %1.").arg(reason);
    }
    if (const auto* ice = dynamic_cast<const Ice::Exception*>(&error))
        return typeName(ice->ice_id());
    return QString();
}

} // namespace Rimefold
