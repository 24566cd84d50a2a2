#include "gui/shared/widgets/entryproperties/detailspage.h"

#include "gui/shared/resources.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/switchentry.h"

#include "common/slice/entries/domainentry.h"

#include <QHBoxLayout>

namespace Qsv {

DetailsPage::DetailsPage(QsmClient::CatalogItem* item, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent)
    : Page(item, std::move(properties), flags, isDefined, creating, parent)
{
    auto* asEntry = qobject_cast<QsmClient::Entry*>(item);
    auto* asEntity = qobject_cast<QsmClient::EntityEntry*>(item);
    auto* asSwitch = qobject_cast<QsmClient::SwitchEntry*>(item);
    auto* asDomain = qobject_cast<QsmClient::DomainEntry*>(item);
    // The page is offered for entries only; anything else shows nothing.
    if (!asEntry)
        return;

    addIndication(tr("Name"), asEntry->getShortName());
    if (asDomain) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(this);
        icon->setFixedSize(24, 24);
        icon->setScaledContents(true);
        icon->setPixmap(Resources::getTypeIcon(asDomain->getType()));
        auto* type = new QLabel(this);
        type->setTextFormat(Qt::PlainText);
        type->setText(asDomain->getType());
        row->addWidget(icon);
        row->addWidget(type);
        auto* caption = new QLabel(this);
        caption->setTextFormat(Qt::PlainText);
        caption->setText(tr("Type"));
        _layout->addRow(caption, row);
        const QString arch = asDomain->getOperatingSystem().arch;
        if (!arch.isEmpty())
            addIndication(tr("Arch"), arch);
    }
    if (asSwitch) {
        addIndication(tr("Use as hub"), asSwitch->getIsHub() ? tr("Yes") : tr("No"));
        addIndication(tr("Spanning Tree Protocol"), asSwitch->getStpEnabled() ? tr("Enabled") : tr("Disabled"));
    }
    QLabel* uuid = std::get<1>(addIndication(tr("UUID"), asEntry->getUUID().toString(QUuid::WithoutBraces)));
    uuid->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    addIndication(tr("Path"), asEntry->getPath());
    addIndication(tr("Created"), asEntry->getCreationDate());
    addIndication(tr("Last modified"), asEntry->getModificationDate());
    if (asEntity && !asEntity->isUsedAsEntity()) {
        addBooleanField(
            tr("Template"), [asEntity] { return asEntity->getTemplate(); },
            [asEntity](bool value) { return asEntity->validateTemplate(value); });
    }
}

DetailsPage::~DetailsPage() = default;

} // namespace Qsv
