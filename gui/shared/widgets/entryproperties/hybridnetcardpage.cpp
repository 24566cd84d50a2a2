#include "gui/shared/widgets/entryproperties/hybridnetcardpage.h"

#include "libqsmclient/entry/hybridcardentry.h"

namespace Qsv {

HybridNetcardPage::HybridNetcardPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties,
                                     FieldFlags flags, bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* card = qobject_cast<QsmClient::HybridNetcardEntry*>(entry);
    if (!card)
        return;
    addTextField(
        tr("Node name"), [card] { return card->getNodeName(); },
        [card](const QString& name) { return card->validateNodeName(name); });
    addTextField(
        tr("Plug index"), [card] { return card->getPlugIndex(); },
        [card](const QString& plug) { return card->validatePlugIndex(plug); });
}

HybridNetcardPage::~HybridNetcardPage() = default;

} // namespace Qsv
