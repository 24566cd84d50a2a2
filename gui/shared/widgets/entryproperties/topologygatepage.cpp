#include "gui/shared/widgets/entryproperties/topologygatepage.h"

#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topogatemanager.h"

namespace Qsv {

TopologyGatePage::TopologyGatePage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr entryProperties,
                                   FieldFlags flags, bool isDefined, bool isCreating, QWidget* parent)
    : Page(entry, std::move(entryProperties), flags, isDefined, isCreating, parent)
{
    auto* gate = qobject_cast<QsmClient::TopologyGateEntry*>(entry);
    if (!gate)
        return;
    // The gate map's keys are the network keys, in key order. Without a session or a gate
    // manager (its loading failed) the list is empty and the stored name is kept.
    QStringList names;
    if (QsmClient::Session* session = QsmClient::Session::instance()) {
        if (QsmClient::TopoGateManager* gates = session->topoGateManager())
            names = gates->gateKeys();
    }
    addComboBox(
        tr("Network"), names, [gate] { return gate->getNetworkName(); },
        [gate](const QString& name) { return gate->validateNetworkName(name); });
}

TopologyGatePage::~TopologyGatePage() = default;

} // namespace Qsv
