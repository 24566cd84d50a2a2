#include "gui/shared/widgets/entryproperties/wifiappage.h"

#include "gui/shared/widgets/entryproperties/macaddressmanagerwidget.h"
#include "libqsmclient/entry/wifiapentry.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace Qsv {

QStringList WifiAPPage::channelNames()
{
    QStringList names;
    for (int channel = 1; channel <= 11; ++channel)
        names << QStringLiteral("%1 : 2.%2 GHz").arg(channel).arg(407 + 5 * channel);
    return names;
}

WifiAPPage::WifiAPPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                       bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* ap = qobject_cast<QsmClient::WifiAPEntry*>(entry);
    if (!ap)
        return;
    addTextField(
        QStringLiteral("SSID"), [ap] { return ap->getSsid(); },
        [ap](const QString& ssid) { return ap->validateSsid(ssid); });

    _macAddressManagerWidget = new MacAddressManagerWidget(this);
    _macAddressManagerWidget->hide();
    const auto vendor = _macAddressManagerWidget->getVendorLine();
    _layout->addRow(vendor.first, vendor.second);
    QLabel* macLabel;
    QLineEdit* macLine;
    QToolButton* randomButton;
    std::tie(macLabel, macLine, randomButton) = _macAddressManagerWidget->getAddressLine();
    auto* macRow = new QHBoxLayout;
    macRow->addWidget(macLine, 2);
    macRow->addWidget(randomButton, 0);
    _layout->addRow(macLabel, macRow);
    // The page-wide read-only rule holds for the address too: its edits could never be applied.
    _macAddressManagerWidget->setReadOnly(_isReadOnly(_flags));
    const QString storedMac = ap->getMacAddress();
    if (!storedMac.isEmpty())
        _macAddressManagerWidget->setMacAddress(storedMac);
    else
        _macAddressManagerWidget->generate(QString());
    connect(
        this, &Page::validated, _macAddressManagerWidget,
        [this, ap, macLabel] { _fold(ap->validateMacAddress(_macAddressManagerWidget->macAddress()), macLabel); },
        Qt::DirectConnection);

    const QStringList channels = channelNames();
    addComboBox(
        QStringLiteral("Channel"), channels,
        [ap, channels] {
            const int channel = ap->getChannel();
            return channel >= 1 && channel <= 11 ? channels.at(channel - 1) : QString();
        },
        [ap, channels](const QString& text) {
            const int index = int(channels.indexOf(text));
            // A stored channel the list cannot show goes back as it was.
            return ap->validateChannel(index < 0 ? ap->getChannel() : index + 1);
        });

    auto* passwordRow = new QHBoxLayout;
    _authTypeComboBox = std::get<1>(addComboBox(
        QStringLiteral("Authentication type"),
        {QStringLiteral("NONE"), QStringLiteral("WEP"), QStringLiteral("WPA1"), QStringLiteral("WPA2"),
         QStringLiteral("WPA12")},
        [ap] { return ap->getAuthentificationType(); },
        [ap](const QString& name) { return ap->validateAuthentificationType(name); }));
    connect(_authTypeComboBox, &QComboBox::currentTextChanged, this, &WifiAPPage::_handlePasswordField);

    FieldFlags none;
    _passwordLineEdit = std::get<1>(addLabeledField<QLineEdit>(QString(), none, passwordRow));
    _passwordLineEdit->setText(ap->getPassword());
    _passwordLineEdit->setProperty("class", QStringLiteral("input text-input text-input--darken"));
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    FieldFlags hexaFlags;
    QLabel* hexaLabel;
    std::tie(hexaLabel, _checkBoxHexa, std::ignore) = addLabeledField<QCheckBox>(QStringLiteral("Hexa"), hexaFlags,
                                                                                 passwordRow);
    _checkBoxHexa->setProperty("class", QStringLiteral("checkbox checkbox--darken"));
    auto* passwordLabel = new QLabel(QStringLiteral("Password"), this);
    passwordLabel->setTextFormat(Qt::PlainText);
    _layout->addRow(passwordLabel, passwordRow);

    addBooleanField(
        QStringLiteral("Hidden"), [ap] { return ap->getIsHidden(); },
        [ap](bool hidden) { return ap->validateIsHidden(hidden); });
    _passwordIndication = addIndication();

    connect(
        this, &Page::validated, _passwordLineEdit,
        [this, ap, passwordLabel] {
            // The type commit ran first; "NONE" cleared the passphrase, and the hidden
            // field's text must not come back.
            if (ap->getAuthentificationType() == QLatin1String("NONE"))
                return;
            _fold(ap->validatePassword(_passwordLineEdit->text(), _checkBoxHexa->isChecked()), passwordLabel);
        },
        Qt::DirectConnection);

    _passwordWidgets = {passwordLabel, _passwordLineEdit, hexaLabel, _checkBoxHexa, _passwordIndication};
    // A stored hexadecimal key opens with "Hexa" ticked, so an untouched pass keeps it.
    _activateCheckBoxHexaWhenNeeded();
    _handlePasswordField(ap->getAuthentificationType());
    connect(_checkBoxHexa, &QCheckBox::stateChanged, this,
            [this] { _handlePasswordField(_authTypeComboBox->currentText()); });
    connect(_passwordLineEdit, &QLineEdit::textChanged, this, &WifiAPPage::_activateCheckBoxHexaWhenNeeded);
}

WifiAPPage::~WifiAPPage() = default;

void WifiAPPage::_handlePasswordField(const QString& text)
{
    const bool hidden = text == QLatin1String("NONE");
    for (QWidget* widget : _passwordWidgets)
        widget->setVisible(!hidden);
    const bool hexa = _checkBoxHexa->isChecked();
    if (text == QLatin1String("WEP")) {
        _passwordIndication->setText(hexa ? tr("%1, %2 or %3 hexadecimal digits").arg(10).arg(26).arg(32)
                                          : tr("%1, %2 or %3 characters").arg(5).arg(13).arg(16));
    } else {
        _passwordIndication->setText(hexa ? tr("%1 hexadecimal digits").arg(64)
                                          : tr("between %1 and %2 characters").arg(8).arg(63));
    }
}

void WifiAPPage::_activateCheckBoxHexaWhenNeeded()
{
    auto* ap = qobject_cast<QsmClient::WifiAPEntry*>(_entry);
    const QString passphrase = _passwordLineEdit->text();
    const QString authTypeRequested = _authTypeComboBox->currentText();
    const int n = int(passphrase.size());
    if (n == 10 || n == 26 || n == 32) {
        if (authTypeRequested == QLatin1String("WEP"))
            _checkBoxHexa->setChecked(ap->isHex(passphrase, n));
    } else if (n == 64) {
        if (authTypeRequested.startsWith(QLatin1String("WPA")))
            _checkBoxHexa->setChecked(ap->isHex(passphrase, 64));
    }
}

} // namespace Qsv
