#pragma once
// The radio settings of a Wi-Fi access point: SSID, MAC address, channel,
// authentication type and passphrase (with its hexadecimal mode), hidden flag. The
// passphrase is a secret: it is never logged, and under "NONE" it is not committed.

#include "gui/shared/widgets/entryproperties/page.h"

#include <QVector>

namespace Qsv {

class MacAddressManagerWidget;

class CORVANELGUI_EXPORT WifiAPPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/earth--32.svgh")

public:
    Q_INVOKABLE WifiAPPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                           bool isDefined, bool creating, QWidget* parent = nullptr);
    ~WifiAPPage() override;

    // The channel list: "1 : 2.412 GHz" to "11 : 2.462 GHz".
    static QStringList channelNames();

private Q_SLOTS:
    void _handlePasswordField(const QString& text);
    void _activateCheckBoxHexaWhenNeeded();

private:
    QVector<QWidget*> _passwordWidgets;
    MacAddressManagerWidget* _macAddressManagerWidget = nullptr;
    QCheckBox* _checkBoxHexa = nullptr;
    QLabel* _passwordIndication = nullptr;
    QLineEdit* _passwordLineEdit = nullptr;
    QComboBox* _authTypeComboBox = nullptr;

    friend class WifiAPPageTest;
};

} // namespace Qsv
