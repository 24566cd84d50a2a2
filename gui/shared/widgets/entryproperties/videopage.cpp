#include "gui/shared/widgets/entryproperties/videopage.h"

#include "libqsmclient/entry/domainentry.h"

#include "common/slice/entries/domainentryproperties.h"

namespace Qsv {

VideoPage::VideoPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                     bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain)
        return;
    // Without a domain descriptor the list is empty; the stored model is kept (builders).
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    QStringList models = descriptor ? QStringList(descriptor->videoModelTypes) : QStringList();
    FieldFlags flag;
    if (domain->getType() == QLatin1String("qemu")) {
        const QString model = domain->getVideoModelType();
        if (!model.isEmpty() && !models.contains(model))
            models.append(model);
        // An editable box needs a value for its first item to show.
        if (!models.isEmpty())
            flag |= FreeChoice;
    }
    addComboBox(
        tr("Video card"), models, [domain] { return domain->getVideoModelType(); },
        [domain](const QString& model) { return domain->validateVideoModelType(model); }, flag);
}

VideoPage::~VideoPage() = default;

} // namespace Qsv
