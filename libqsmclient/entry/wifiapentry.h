#pragma once
// The catalog entry of a Wi-Fi access point.

#include "libqsmclient/entry/entityentry.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class WifiAPEntryPrivate;

// Authentication types are shown and accepted by name: "NONE", "WEP", "WPA1", "WPA2",
// "WPA12". The passphrase is a secret: only the page that edits it reads getPassword,
// and nothing here logs it.
class QSMCLIENT_EXPORT WifiAPEntry : public EntityEntry
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit WifiAPEntry(Qsm::EntityEntryPtr wifiApEntry, QObject* parent = nullptr);
    WifiAPEntry(WifiAPEntryPrivate* d, QObject* parent);
    ~WifiAPEntry() override;

    std::shared_ptr<Qsm::WifiAPEntry> wifiApEntry() const;

    QString getSsid() const;
    // At most 32 characters, not starting with '!', '#' or ';', without '/', ']', '+',
    // '"' or a tab.
    ValidationResult validateSsid(const QString& ssid);
    bool getIsHidden() const;
    ValidationResult validateIsHidden(bool hidden);
    QString getMacAddress() const;
    // Six colon-separated pairs of hexadecimal digits.
    ValidationResult validateMacAddress(const QString& mac);
    QString getPassword();
    // By the rule of the stored authentication type; `hexa`: given as hexadecimal digits.
    ValidationResult validatePassword(const QString& passphrase, bool hexa);
    int getChannel() const;
    // 1 to 11.
    ValidationResult validateChannel(int channel);
    QString getAuthentificationType() const;
    // "NONE" also clears the passphrase.
    ValidationResult validateAuthentificationType(const QString& name);

    bool isHex(QString text, int count);
    bool checkPassphrase(QString passphrase, QString authType, bool hexa);

    // "Default Wi-Fi AP", WPA2, channel 6, not hidden.
    void initDefault() override;
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;
};

} // namespace QsmClient
