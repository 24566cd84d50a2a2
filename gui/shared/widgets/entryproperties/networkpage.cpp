#include "gui/shared/widgets/entryproperties/networkpage.h"

#include "gui/shared/widgets/entryproperties/macaddressmanagerwidget.h"
#include "libqsmclient/entry/domainentry.h"

#include "common/helpers/netcards.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/entries/machineentry.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace Qsv {

NetworkPage::NetworkPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain)
        return;
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    SubPageContainer::SubPageContainerAttributes attributes;
    attributes.flags = _flags;
    attributes.subPageFlags = _flags;
    attributes.isDefined = _isDefined;
    attributes.creating = _creating;
    attributes.maxCount = descriptor ? descriptor->netcardMaxCount : 0;
    _container = SubPageContainer::create<NetworkSubPage>(domain->getNetcardMap().values(), _entry, _properties,
                                                          attributes, this);
    connect(
        this, &Page::validated, this,
        [this, domain] {
            bool rejected = false;
            const QList<Qsm::Netcard> values = _container->validateSubPages<NetworkSubPage>(rejected);
            if (rejected)
                validationResult = QsmClient::Invalid;
            // The cards' names before this pass, as the boot order holds them.
            QSet<QString> oldCardNames;
            for (const Qsm::Netcard& card : domain->getNetcardMap())
                oldCardNames.insert(card.name);
            QHash<QString, QString> renamed;
            QMap<qlonglong, Qsm::Netcard> cards;
            for (int k = 0; k < values.size(); ++k) {
                Qsm::Netcard card = values.at(k);
                const QString name = QStringLiteral("eth%1").arg(k);
                if (!card.name.isEmpty() && !renamed.contains(card.name))
                    renamed.insert(card.name, name);
                card.name = name;
                card.index = k;
                cards.insert(k, card);
            }
            // Every address well formed: together they must not clash either.
            Qsm::NetcardClash clash = rejected ? Qsm::NetcardClash() : Qsm::netcardAddressClash(cards.values());
            if (!rejected && clash.card < 0)
                clash = Qsm::netcardTopologyClash(cards.values(), topologyCardAddresses());
            if (clash.card >= 0) {
                QList<NetworkSubPage*> subPages;
                for (int i = 0; i < _container->count(); ++i) {
                    if (auto* sub = qobject_cast<NetworkSubPage*>(_container->widget(i)))
                        subPages << sub;
                }
                if (NetworkSubPage* sub = subPages.value(clash.card)) {
                    sub->refuseAddress(clash.sentence);
                    _container->setCurrentWidget(sub);
                }
                validationResult = QsmClient::Invalid;
                return;
            }
            const QsmClient::ValidationResult result = domain->validateNetcardMap(cards);
            _fold(result, nullptr, false);
            if (result == QsmClient::Invalid)
                return;
            // The boot order follows the new names; a removed card's name goes.
            QStringList order;
            for (const QString& name : domain->getBootOrder()) {
                if (!oldCardNames.contains(name))
                    order << name;
                else if (renamed.contains(name))
                    order << renamed.value(name);
            }
            _fold(domain->validateBootOrder(order), nullptr, false);
        },
        Qt::DirectConnection);
    _layout->addRow(_container);
}

NetworkPage::~NetworkPage() = default;

QHash<QString, QString> NetworkPage::topologyCardAddresses() const
{
    // Set by the opener of a topology's machine: the other machines' card addresses.
    QHash<QString, QString> addresses;
    const QVariantHash given = _entry ? _entry->property("topologyCardAddresses").toHash() : QVariantHash();
    for (auto it = given.cbegin(); it != given.cend(); ++it)
        addresses.insert(it.key(), it.value().toString());
    return addresses;
}

NetworkSubPage::NetworkSubPage(const value_type& netcard, QsmClient::CatalogItem* entry,
                               Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined, bool creating,
                               QWidget* parent)
    : SubPage(entry, std::move(properties), flags, isDefined, creating, parent)
    , _netcard(std::make_unique<value_type>(netcard))
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    QStringList networkCardsModelsList = descriptor ? descriptor->netcardModels : QStringList();
    FieldFlags modelFlags;
    if (domain && domain->getType() == QLatin1String("qemu")) {
        if (!networkCardsModelsList.contains(_netcard->model)) {
            qDebug() << "show list of netcard model : " << _netcard->model;
            networkCardsModelsList.append(_netcard->model);
            qDebug() << "show networkCardsModelsList : " << networkCardsModelsList;
        }
        modelFlags |= FreeChoice;
    } else if (_netcard->model.isEmpty() && !networkCardsModelsList.isEmpty()) {
        // A card without a model gets the first offered one, which the row then shows.
        _netcard->model = networkCardsModelsList.first();
    }
    addComboBox(
        tr("Model"), networkCardsModelsList, [this] { return _netcard->model; },
        [this](const QString& model) { _netcard->model = model; }, modelFlags);

    _macAddressWidget = new MacAddressManagerWidget(this);
    _macAddressWidget->hide();
    bool macReadOnly = _isDefined;
    if (flags & ReadOnly)
        macReadOnly = true;
    else if (flags & EditableWhenDefined)
        macReadOnly = false;
    const auto vendor = _macAddressWidget->getVendorLine();
    _layout->addRow(vendor.first, vendor.second);
    QLabel* macLabel;
    QLineEdit* macLine;
    QToolButton* randomButton;
    std::tie(macLabel, macLine, randomButton) = _macAddressWidget->getAddressLine();
    auto* macRow = new QHBoxLayout;
    macRow->addWidget(macLine, 2);
    macRow->addWidget(randomButton, 0);
    _layout->addRow(macLabel, macRow);
    _macAddressWidget->setReadOnly(macReadOnly);
    if (_netcard->macAddress.isEmpty())
        _macAddressWidget->generate(QString());
    else
        _macAddressWidget->setMacAddress(_netcard->macAddress);
    connect(
        this, &Page::validated, _macAddressWidget,
        [this, macLabel] {
            const QString address = _macAddressWidget->macAddress();
            if (isValidMacAddress(address)) {
                _netcard->macAddress = address;
                if (validationResult == QsmClient::Unchanged)
                    validationResult = QsmClient::Changed;
                macLabel->setStyleSheet(QString());
            } else {
                macLabel->setStyleSheet(QStringLiteral("color: red;"));
                validationResult = QsmClient::Invalid;
                sayRefused(address.isEmpty()
                               ? tr("The MAC address is empty: type one as six pairs of hexadecimal digits "
                                    "(52:54:00:12:34:56) or make one with the button beside it.")
                               : tr("The MAC address is not complete: type six pairs of hexadecimal digits "
                                    "separated by colons, as 52:54:00:12:34:56."));
            }
        },
        Qt::DirectConnection);
    addBooleanField(
        tr("Immutable"), [this] { return _netcard->immutable; }, [this](bool on) { _netcard->immutable = on; });
    addTextAreaField(
        tr("Description"), [this] { return _netcard->description; },
        [this](const QString& text) { _netcard->description = text; });
}

NetworkSubPage::~NetworkSubPage() = default;

void NetworkSubPage::refuseAddress(const QString& sentence)
{
    std::get<0>(_macAddressWidget->getAddressLine())->setStyleSheet(QStringLiteral("color: red;"));
    validationResult = QsmClient::Invalid;
    sayRefused(sentence);
}

QString NetworkSubPage::title(int index) const { return tr("eth%1").arg(index); }

QString NetworkSubPage::emptyTitle() { return tr("Empty netcard"); }

QString NetworkSubPage::emptyMessage() { return tr("There are no netcards"); }

NetworkSubPage::value_type NetworkSubPage::defaultValue(int) { return value_type(); }

NetworkSubPage::value_type NetworkSubPage::value() const { return *_netcard; }

bool NetworkSubPage::isValidMacAddress(const QString& address)
{
    static const QRegularExpression pattern(QStringLiteral("\\A(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}\\z"));
    return pattern.match(address).hasMatch();
}

} // namespace Qsv
