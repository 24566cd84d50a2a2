#include "gui/shared/widgets/entryproperties/keyboardpage.h"

#include "libqsmclient/entry/domainentry.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"

namespace Qsv {

KeyboardPage::KeyboardPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                           bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain)
        return;
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    const QStringList keymaps = descriptor ? QStringList(descriptor->keymaps) : QStringList();
    addComboBox(
        tr("Keyboard layout"), keymaps, [domain] { return domain->getGraphics().keymap; },
        [domain](const QString& keymap) { return domain->validateKeymap(keymap); }, OptionalChoice);
}

KeyboardPage::~KeyboardPage() = default;

} // namespace Qsv
