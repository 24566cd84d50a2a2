#include "gui/shared/widgets/entryproperties/topologypage.h"

#include "libqsmclient/entry/topologyentry.h"

namespace Qsv {

TopologyPage::TopologyPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                           bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* topology = qobject_cast<QsmClient::TopologyEntry*>(entry);
    if (!topology)
        return;
    addBooleanField(
        tr("Persistent"), [topology] { return topology->getIsPersistent(); },
        [topology](bool persistent) { return topology->validateIsPersistent(persistent); });
}

TopologyPage::~TopologyPage() = default;

} // namespace Qsv
