#include "libqsmclient/entry/wifiapentry.h"
#include "libqsmclient/entry/entityentry_p.h"

#include "common/slice/entries/wifiapentry.h"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace QsmClient {

class WifiAPEntryPrivate : public EntityEntryPrivate
{
public:
    WifiAPEntryPrivate() = default;
    WifiAPEntryPrivate(const WifiAPEntryPrivate& other, const std::shared_ptr<Qsm::WifiAPEntry>& entry,
                       const std::shared_ptr<Qsm::EntityEntryProperties>& properties)
        : EntityEntryPrivate(other, entry, properties)
    {}
};

namespace {

using Auth = Qsm::AuthTypeEnum;

const std::array<std::pair<Auth, QLatin1String>, 5> authTypeNames = {{
    {Auth::NONE, QLatin1String("NONE")},
    {Auth::WEP, QLatin1String("WEP")},
    {Auth::WPA1, QLatin1String("WPA1")},
    {Auth::WPA2, QLatin1String("WPA2")},
    {Auth::WPA12, QLatin1String("WPA12")},
}};

QString authTypeName(Auth type)
{
    for (const auto& row : authTypeNames) {
        if (row.first == type)
            return row.second;
    }
    return QString();
}

} // namespace

WifiAPEntry::WifiAPEntry(Qsm::EntityEntryPtr wifiApEntry, QObject* parent)
    : EntityEntry(new WifiAPEntryPrivate, std::move(wifiApEntry), parent)
{}

WifiAPEntry::WifiAPEntry(WifiAPEntryPrivate* d, QObject* parent)
    : EntityEntry(d, parent)
{}

WifiAPEntry::~WifiAPEntry() = default;

std::shared_ptr<Qsm::WifiAPEntry> WifiAPEntry::wifiApEntry() const
{
    return std::dynamic_pointer_cast<Qsm::WifiAPEntry>(d->item);
}

QString WifiAPEntry::getSsid() const { return wifiApEntry()->ssid; }

ValidationResult WifiAPEntry::validateSsid(const QString& ssid)
{
    static const QRegularExpression leading(QStringLiteral("^(!|#|;)"));
    static const QRegularExpression forbidden(QStringLiteral("[/\\]+\"\\t]"));
    if (leading.match(ssid).hasMatch() || forbidden.match(ssid).hasMatch() || ssid.size() > 32)
        return Invalid;
    return storeIfChanged(wifiApEntry()->ssid, ssid);
}

bool WifiAPEntry::getIsHidden() const { return wifiApEntry()->isHidden; }

ValidationResult WifiAPEntry::validateIsHidden(bool hidden) { return storeIfChanged(wifiApEntry()->isHidden, hidden); }

QString WifiAPEntry::getMacAddress() const { return wifiApEntry()->macAddress; }

ValidationResult WifiAPEntry::validateMacAddress(const QString& mac)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}")));
    if (!pattern.match(mac).hasMatch())
        return Invalid;
    return storeIfChanged(wifiApEntry()->macAddress, mac);
}

QString WifiAPEntry::getPassword() { return wifiApEntry()->password; }

ValidationResult WifiAPEntry::validatePassword(const QString& passphrase, bool hexa)
{
    if (!checkPassphrase(passphrase, getAuthentificationType(), hexa))
        return Invalid;
    return storeIfChanged(wifiApEntry()->password, passphrase);
}

int WifiAPEntry::getChannel() const { return wifiApEntry()->channel; }

ValidationResult WifiAPEntry::validateChannel(int channel)
{
    auto& stored = wifiApEntry()->channel;
    if (stored == channel)
        return Unchanged;
    if (channel < 1 || channel > 11)
        return Invalid;
    stored = channel;
    return Changed;
}

QString WifiAPEntry::getAuthentificationType() const { return authTypeName(wifiApEntry()->authentificationType); }

ValidationResult WifiAPEntry::validateAuthentificationType(const QString& name)
{
    Auth type = Auth::NONE;
    bool known = false;
    for (const auto& row : authTypeNames) {
        if (row.second == name) {
            type = row.first;
            known = true;
        }
    }
    const auto entry = wifiApEntry();
    if (type == entry->authentificationType)
        return Unchanged;
    if (!known)
        return Invalid;
    entry->authentificationType = type;
    if (type == Auth::NONE)
        entry->password.clear();
    return Changed;
}

bool WifiAPEntry::isHex(QString text, int count)
{
    const QRegularExpression pattern(QStringLiteral("^(\\d|[a-f]|[A-F]){%1}$").arg(count));
    return pattern.match(text).hasMatch();
}

bool WifiAPEntry::checkPassphrase(QString passphrase, QString authType, bool hexa)
{
    const int length = passphrase.size();
    if (authType == QLatin1String("WEP")) {
        if (hexa)
            return (length == 10 || length == 26 || length == 32) && isHex(passphrase, length);
        return length == 5 || length == 13 || length == 16;
    }
    if (authType == QLatin1String("WPA1") || authType == QLatin1String("WPA2") || authType == QLatin1String("WPA12")) {
        if (length <= 7 || length > 64)
            return false;
        if (length <= 63)
            return !hexa;
        return hexa && isHex(passphrase, 64);
    }
    return true;
}

void WifiAPEntry::initDefault()
{
    EntityEntry::initDefault();
    validateShortName(tr("Default Wi-Fi AP"));
    const auto entry = wifiApEntry();
    entry->authentificationType = Auth::WPA2;
    entry->channel = 6;
    entry->isHidden = false;
}

CatalogItem* WifiAPEntry::duplicateCatalogItem(QObject* parent) const
{
    return duplicateEntry<WifiAPEntry, WifiAPEntryPrivate, Qsm::WifiAPEntry, Qsm::EntityEntryProperties>(
        this, static_cast<const WifiAPEntryPrivate*>(d), parent);
}

} // namespace QsmClient

#include "moc_wifiapentry.cpp"
