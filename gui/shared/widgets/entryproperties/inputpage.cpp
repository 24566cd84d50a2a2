#include "gui/shared/widgets/entryproperties/inputpage.h"

#include "libqsmclient/entry/domainentry.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"

namespace Qsv {

InputPage::InputPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                     bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain)
        return;
    SubPageContainer::SubPageContainerAttributes attributes;
    attributes.flags = flags;
    attributes.subPageFlags = flags;
    attributes.isDefined = isDefined;
    attributes.creating = creating;
    QList<Qsm::Input> inputs = domain->getInputs();
    if (inputs.isEmpty())
        inputs.append(InputSubPage::defaultValue(0));
    _container = SubPageContainer::create<InputSubPage>(inputs, entry, _properties, attributes, this);
    _layout->addRow(_container);
    connect(
        this, &Page::validated, this,
        [this, domain] {
            bool rejected = false;
            const QList<Qsm::Input> values = _container->validateSubPages<InputSubPage>(rejected);
            if (rejected)
                validationResult = QsmClient::Invalid;
            _fold(domain->validateInputs(values), nullptr, false);
        },
        Qt::DirectConnection);
}

InputPage::~InputPage() = default;

InputSubPage::InputSubPage(const value_type& input, QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties,
                           FieldFlags flags, bool isDefined, bool creating, QWidget* parent)
    : SubPage(entry, std::move(properties), flags, isDefined, creating, parent)
    , _input(std::make_unique<Qsm::Input>(input))
{
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    const QStringList types = descriptor ? QStringList(descriptor->inputTypes) : QStringList();
    const QStringList buses = descriptor ? QStringList(descriptor->inputBuses) : QStringList();
    addComboBox(
        QStringLiteral("Type"), types, [this] { return _input->type; },
        [this](const QString& type) { _input->type = type; });
    addComboBox(
        QStringLiteral("Bus"), buses, [this] { return _input->bus; }, [this](const QString& bus) { _input->bus = bus; });
}

InputSubPage::~InputSubPage() = default;

QString InputSubPage::title(int index) const { return tr("Input %1").arg(index); }
QString InputSubPage::emptyTitle() { return tr("Empty input"); }
QString InputSubPage::emptyMessage() { return tr("<span style=\"color:red\">At least one input is needed !</span>"); }

InputSubPage::value_type InputSubPage::defaultValue(int)
{
    Qsm::Input input;
    input.type = QStringLiteral("tablet");
    input.bus = QStringLiteral("usb");
    return input;
}

InputSubPage::value_type InputSubPage::value() const { return *_input; }

} // namespace Qsv
