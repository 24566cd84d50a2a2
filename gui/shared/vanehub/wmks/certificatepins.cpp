/*
 * Keeps trusted digests as one settings map from host key to hex text: check reads it, pin and
 * forget rewrite it whole, and all go through hostKey so that spellings of a host meet in one
 * entry.
 */
#include "gui/shared/vanehub/wmks/certificatepins.h"

#include <QSettings>
#include <QVariantMap>

namespace RemoteAccess {

namespace {

const QString PinsKey = QStringLiteral("WmksCertificates/pins");

// Trims and lowercases before looking for brackets, so " [FE80::1] " and "fe80::1" both give
// "fe80::1".
QString hostKey(QString host)
{
    host = host.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host;
}

} // namespace

CertificatePins::Verdict CertificatePins::check(const QString& host, const QByteArray& sha256)
{
    const QVariantMap pins = QSettings().value(PinsKey).toMap();
    const auto pin = pins.constFind(hostKey(host));
    if (pin == pins.constEnd())
        return Verdict::Unknown;
    // The isEmpty test matters because an empty stored value decodes to an empty array, which
    // would otherwise equal an empty digest and count as Pinned.
    return QByteArray::fromHex(pin->toByteArray()) == sha256 && !sha256.isEmpty() ? Verdict::Pinned : Verdict::Changed;
}

void CertificatePins::pin(const QString& host, const QByteArray& sha256)
{
    QSettings settings;
    QVariantMap pins = settings.value(PinsKey).toMap();
    pins.insert(hostKey(host), sha256.toHex());
    settings.setValue(PinsKey, pins);
}

void CertificatePins::forget(const QString& host)
{
    QSettings settings;
    QVariantMap pins = settings.value(PinsKey).toMap();
    pins.remove(hostKey(host));
    settings.setValue(PinsKey, pins);
}

QString fingerprintText(const QByteArray& digest) { return QString::fromLatin1(digest.toHex(':').toUpper()); }

} // namespace RemoteAccess
