#include "gui/shared/widgets/entryproperties/usbpage.h"

#include "libqsmclient/entry/domainentry.h"

#include "common/slice/entries/domainentryproperties.h"

namespace Qsv {

UsbPage::UsbPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
                 bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain)
        return;
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    const QStringList versions = descriptor ? QStringList(descriptor->usbControllerTypes) : QStringList();
    addComboBox(
        tr("USB controller version"), versions, [domain] { return domain->getUsbControllerType(); },
        [domain](const QString& type) { return domain->validateUsbControllerType(type); });
    addSpinBoxField(
        tr("USB redirections"), [domain] { return domain->getUsbRedirectionCount(); },
        [domain](int count) { return domain->validateUsbRedirectionCount(count); });
}

UsbPage::~UsbPage() = default;

} // namespace Qsv
