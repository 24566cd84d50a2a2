/*
 * Builds two trees from the client's platform data. The first lists a mesh summary, the master and
 * the nodes, each row an item whose getters return text or HTML for the panels. The second groups
 * entities under node, type and, where there is one, subtype. In both, changes in the client
 * objects arrive as signals at the items, and the model turns them into dataChanged for that row.
 * Setting a monitor resets the model, connects it and fills it from the current nodes; later nodes
 * come and go through slots, and the lookup maps must change together with the tree.
 */
#include "gui/shared/core/common/platformmonitormodel.h"

#include "gui/shared/resources.h"

#include "libqsmclient/catalog/entityinfo.h"
#include "libqsmclient/platform/platformmonitor.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "strovex/slice/node.h"

#include <QDebug>
#include <QIcon>
#include <QSet>

#include <algorithm>

namespace Qsv {

namespace {

const QString monitorIconMesh = QStringLiteral(":/icons/mesh--32.svgh");
const QString monitorIconMaster = QStringLiteral(":/icons/master--32.svgh");
const QString monitorIconNode = QStringLiteral(":/icons/node--32.svgh");

QString monitorStaticId(const std::string& id) { return QString::fromStdString(id); }

// Built once, on first use: the type ids come from the generated classes.
const QHash<QString, QString>& monitorNameHash()
{
    // Type ids and subtype names share this map, since displayName() is asked for both. The texts
    // are translated at the first call and kept from then on.
    static const QHash<QString, QString> names{
        {monitorStaticId(Qsm::DomainEntry::ice_staticId()), QObject::tr("Domain")},
        {monitorStaticId(Qsm::SwitchEntry::ice_staticId()), QObject::tr("Switch")},
        {monitorStaticId(Qsm::HybridNetcardEntry::ice_staticId()), QObject::tr("Hybrid netcard")},
        {monitorStaticId(Qsm::WifiAPEntry::ice_staticId()), QObject::tr("Wi-Fi access point")},
        {QStringLiteral("kvm"), QObject::tr("KVM")},
        {QStringLiteral("qemu"), QObject::tr("Qemu")},
        {QStringLiteral("vmware"), QObject::tr("VMware")},
    };
    return names;
}

const QSet<QString>& monitorBlackList()
{
    // Entities of the types listed here get no row in the entity tree.
    static const QSet<QString> hidden{monitorStaticId(Qsm::WireEntry::ice_staticId())};
    return hidden;
}

QString monitorNotAvailable() { return QObject::tr("N/A"); }

// An empty list reads "N/A" in the panels (a null text), not a blank.
QString monitorListOrNull(const QString& text) { return text.isEmpty() ? QString() : text; }

} // namespace

// ---- MonitorItem ----

MonitorItem::MonitorItem(QObject* parent)
    : TreeModelItem(1, parent)
{}

QVariant MonitorItem::data(int column, int role) const
{
    // The items have a single column; any other column is left to the base class.
    if (column != 0)
        return TreeModelItem::data(column, role);
    switch (role) {
    case Qt::DisplayRole:
        return getName();
    case Qt::DecorationRole:
        return QIcon(_getDecorationRole());
    case Qt::ToolTipRole:
        return _getTooltipRole();
    default:
        return TreeModelItem::data(column, role);
    }
}

// Links the client's signal to the model: infoChanged arrives here, dataChanged leaves, and the
// model repaints the row of the item that sent it.
void MonitorItem::_infoChangedSlot() { Q_EMIT dataChanged(); }

// ---- ServiceMonitorItem ----

ServiceMonitorItem::ServiceMonitorItem(QsmClient::ServiceDetails* details, QObject* parent)
    : MonitorItem(parent)
    , _serviceDetails(details)
{
    // Null details are allowed: nothing is connected and the getters answer "N/A".
    if (details)
        connect(details, &QsmClient::ServiceDetails::infoChanged, this, &ServiceMonitorItem::_infoChangedSlot,
                Qt::UniqueConnection);
}

QsmClient::ServiceDetails* ServiceMonitorItem::_details() const { return _serviceDetails.data(); }

// Defines one getter per use. The expression may use `s`, which is known to be non-null when it is
// evaluated; without details the getter gives "N/A". The pointer is read again at each call, so a
// getter keeps no value of its own.
#define MONITOR_FORWARD(getter, expression) \
    QString ServiceMonitorItem::getter() const \
    { \
        const QsmClient::ServiceDetails* s = _serviceDetails.data(); \
        return s ? (expression) : monitorNotAvailable(); \
    }

QString ServiceMonitorItem::getName() const
{
    // Left unescaped, as this is also the plain display text of the row. Code that puts a name
    // into HTML escapes it there.
    return _serviceDetails ? _serviceDetails->getShortName() : monitorNotAvailable();
}
// The panels take these as HTML, so the values that come as plain text are escaped here and the
// rest are passed on as they are. The same getters are escaped in the mesh helpers further down;
// the two sets should stay alike.
MONITOR_FORWARD(getVersion, s->getVersionInfoAsString().toHtmlEscaped())
MONITOR_FORWARD(getServiceHost, s->getServiceHost().toHtmlEscaped())
MONITOR_FORWARD(getSystemKernel, s->getKernelInformation().toHtmlEscaped())
MONITOR_FORWARD(getSystemProcessor, monitorListOrNull(s->getSystemProcessorsAsString()))
MONITOR_FORWARD(getSystemMemory, s->getTotalMemoryAsString())
MONITOR_FORWARD(getSystemSwap, s->getTotalSwapAsString())
MONITOR_FORWARD(getQsmMaxThread, s->getServiceMaxThread().toHtmlEscaped())
MONITOR_FORWARD(getSystemUptime, s->getSystemUptimeAsString())
MONITOR_FORWARD(getSystemCpuLoad, s->getCpuUsageAsString())
MONITOR_FORWARD(getSystemMemoryLoad, s->getMemoryLoad())
MONITOR_FORWARD(getSystemSwapLoad, s->getSwapLoad())
MONITOR_FORWARD(getDisksStatus, s->getDisksStatusAsString())
MONITOR_FORWARD(getServiceUptime, s->getServiceUptimeAsString())
#undef MONITOR_FORWARD

Strovex::VersionInfo ServiceMonitorItem::getVersionInfo() const
{
    // Without details a default-constructed value is returned, so a caller cannot tell it from
    // real data by a null check.
    return _serviceDetails ? _serviceDetails->getVersionInfo() : Strovex::VersionInfo();
}
Strovex::SystemInfo ServiceMonitorItem::getSystemInfo() const
{
    return _serviceDetails ? _serviceDetails->getSystemInfo() : Strovex::SystemInfo();
}
Strovex::ServiceInfo ServiceMonitorItem::getServiceInfo() const
{
    return _serviceDetails ? _serviceDetails->getServiceInfo() : Strovex::ServiceInfo();
}

// ---- MasterMonitorItem ----

MasterMonitorItem::MasterMonitorItem(QsmClient::ServiceDetails* masterInformation, QObject* parent)
    : ServiceMonitorItem(masterInformation, parent)
{}

// These figures are read from NodeInformation in the node item. The master item has only
// ServiceDetails, which is why its answers are fixed.
QString MasterMonitorItem::getServiceCapabilities() const { return tr("N/A"); }
QString MasterMonitorItem::getQsmMaxProcessors() const { return tr("N/A"); }
QString MasterMonitorItem::getQsmMaxMemory() const { return tr("N/A"); }
QString MasterMonitorItem::getQsmCpuUsage() const { return tr("N/A"); }
QString MasterMonitorItem::getQsmMemoryUsage() const { return tr("N/A"); }
QString MasterMonitorItem::getQsmDefinedEntities() const { return tr("N/A"); }
QString MasterMonitorItem::getQsmNetcards() const { return tr("N/A"); }
QPixmap MasterMonitorItem::_getDecorationRole() const { return getCachedPixmap(monitorIconMaster); }

QString MasterMonitorItem::_getTooltipRole() const
{
    // A span keeps an escaped name from being read as plain text with entities.
    return _details() ? QStringLiteral("<span>%1</span>").arg(_details()->getName().toHtmlEscaped())
                      : monitorNotAvailable();
}

// ---- NodeMonitorItem ----

NodeMonitorItem::NodeMonitorItem(QsmClient::NodeInformation* nodeInformation, QObject* parent)
    : ServiceMonitorItem(nodeInformation, parent)
    , _nodeInformation(nodeInformation)
{}

// Same pattern as the service getters, but with `n` for the node's own type. The item keeps this
// second pointer because the base class holds the same object only as ServiceDetails.
#define MONITOR_NODE_FORWARD(getter, expression) \
    QString NodeMonitorItem::getter() const \
    { \
        const QsmClient::NodeInformation* n = _nodeInformation.data(); \
        return n ? (expression) : monitorNotAvailable(); \
    }

MONITOR_NODE_FORWARD(getServiceCapabilities, monitorListOrNull(n->getPlatformsAsString()))
MONITOR_NODE_FORWARD(getQsmMaxProcessors, n->getQsmMaxCpuAsString())
MONITOR_NODE_FORWARD(getQsmMaxMemory, n->getQsmMaxMemoryAsString())
MONITOR_NODE_FORWARD(getQsmCpuUsage, n->getQsmCpuUsage())
MONITOR_NODE_FORWARD(getQsmMemoryUsage, n->getQsmMemoryUsage())
MONITOR_NODE_FORWARD(getQsmDefinedEntities, n->getQsmDefinedEntitiesAsString())
MONITOR_NODE_FORWARD(getQsmNetcards, monitorListOrNull(n->getQsmNetcards()))
#undef MONITOR_NODE_FORWARD

QPixmap NodeMonitorItem::_getDecorationRole() const { return getCachedPixmap(monitorIconNode); }

QString NodeMonitorItem::_getTooltipRole() const
{
    if (!_nodeInformation)
        return monitorNotAvailable();
    // Name and description are escaped before they go into the markup. The description line is
    // added only when there is one, so the tip does not end in an empty label.
    QString tip = tr("<b>Key:&nbsp;</b><i>%1</i>").arg(_nodeInformation->getName().toHtmlEscaped());
    const QString description = _nodeInformation->getDescription();
    if (!description.isEmpty())
        tip += tr("<br/><b>Description:&nbsp;</b><i>%1</i>").arg(description.toHtmlEscaped());
    return tip;
}

// ---- MeshMonitorItem ----

MeshMonitorItem::MeshMonitorItem(QsmClient::PlatformMonitor* monitor, QObject* parent)
    : MonitorItem(parent)
    , _monitor(monitor)
{
    // The item also works without a monitor: its tables then read "N/A".
    if (!monitor)
        return;
    // The model ties every node it lists to this row (nodes come and go).
    if (QsmClient::ServiceDetails* master = monitor->getMasterInformation())
        connect(master, &QsmClient::ServiceDetails::infoChanged, this, &MeshMonitorItem::_infoChangedSlot,
                Qt::UniqueConnection);
}

QString MeshMonitorItem::getName() const { return tr("Mesh summary"); }
QPixmap MeshMonitorItem::_getDecorationRole() const { return getCachedPixmap(monitorIconMesh); }
QString MeshMonitorItem::_getTooltipRole() const { return tr("Mesh summary"); }

Strovex::VersionInfo MeshMonitorItem::getVersionInfo() const
{
    // The summary covers several services but this call can return one value, so it gives the
    // master's and logs that the answer is partial.
    qWarning().noquote() << tr("Requested version details is incomplete.");
    auto* master = _monitor ? _monitor->getMasterInformation() : nullptr;
    return master ? static_cast<QsmClient::ServiceDetails*>(master)->getVersionInfo() : Strovex::VersionInfo();
}

Strovex::SystemInfo MeshMonitorItem::getSystemInfo() const
{
    qWarning().noquote() << tr("Requested system detail is incomplete.");
    auto* master = _monitor ? _monitor->getMasterInformation() : nullptr;
    return master ? static_cast<QsmClient::ServiceDetails*>(master)->getSystemInfo() : Strovex::SystemInfo();
}

Strovex::ServiceInfo MeshMonitorItem::getServiceInfo() const
{
    qWarning().noquote() << tr("Requested service detail is incomplete.");
    auto* master = _monitor ? _monitor->getMasterInformation() : nullptr;
    return master ? static_cast<QsmClient::ServiceDetails*>(master)->getServiceInfo() : Strovex::ServiceInfo();
}

namespace {

// Plain values are escaped here; the others are HTML that the client escaped already.
QString meshVersion(const QsmClient::ServiceDetails& s) { return s.getVersionInfoAsString().toHtmlEscaped(); }
// These small functions share one signature so that _buildDataList() can take any of them as its
// query and run it on the master and on each node alike.
QString meshHost(const QsmClient::ServiceDetails& s) { return s.getServiceHost().toHtmlEscaped(); }
QString meshKernel(const QsmClient::ServiceDetails& s) { return s.getKernelInformation().toHtmlEscaped(); }
QString meshProcessors(const QsmClient::ServiceDetails& s) { return s.getSystemProcessorsAsString(); }
QString meshMemory(const QsmClient::ServiceDetails& s) { return s.getTotalMemoryAsString(); }
QString meshSwap(const QsmClient::ServiceDetails& s) { return s.getTotalSwapAsString(); }
QString meshMaxThread(const QsmClient::ServiceDetails& s) { return s.getServiceMaxThread().toHtmlEscaped(); }
QString meshSystemUptime(const QsmClient::ServiceDetails& s) { return s.getSystemUptimeAsString(); }
QString meshCpuLoad(const QsmClient::ServiceDetails& s) { return s.getCpuUsageAsString(); }
QString meshMemoryLoad(const QsmClient::ServiceDetails& s) { return s.getMemoryLoad(); }
QString meshSwapLoad(const QsmClient::ServiceDetails& s) { return s.getSwapLoad(); }
QString meshDisks(const QsmClient::ServiceDetails& s) { return s.getDisksStatusAsString(); }
QString meshServiceUptime(const QsmClient::ServiceDetails& s) { return s.getServiceUptimeAsString(); }
// From here on the functions need NodeInformation, so they go to the overload that lists nodes
// without the master.
QString meshPlatforms(const QsmClient::NodeInformation& n) { return n.getPlatformsAsString(); }
QString meshMaxCpu(const QsmClient::NodeInformation& n) { return n.getQsmMaxCpuAsString(); }
QString meshMaxMemory(const QsmClient::NodeInformation& n) { return n.getQsmMaxMemoryAsString(); }
QString meshCpuUsage(const QsmClient::NodeInformation& n) { return n.getQsmCpuUsage(); }
QString meshMemoryUsage(const QsmClient::NodeInformation& n) { return n.getQsmMemoryUsage(); }
QString meshEntities(const QsmClient::NodeInformation& n) { return n.getQsmDefinedEntitiesAsString(); }
QString meshNetcards(const QsmClient::NodeInformation& n) { return n.getQsmNetcards(); }

// The nodes ordered by their unique name.
QList<QsmClient::NodeInformation*> meshSortedNodes(const QsmClient::PlatformMonitor* monitor)
{
    // The hash has no stable order, so its keys are sorted to keep the table rows in place between
    // calls. The order is by character: "node10" comes before "node2". Null entries are skipped.
    const auto hash = monitor->getNodeInformationHash();
    QStringList names = hash.keys();
    std::sort(names.begin(), names.end());
    QList<QsmClient::NodeInformation*> nodes;
    for (const QString& name : names)
        if (QsmClient::NodeInformation* node = hash.value(name))
            nodes << node;
    return nodes;
}

} // namespace

// Makes one line for the master, then one for each node in name order. With perService true, a
// node's value is shown as it is, because it belongs to the service itself. With false it
// describes the machine, and a repeat from the same host is replaced by a reference to the earlier
// service.
QList<MeshMonitorItem::Line> MeshMonitorItem::_buildDataList(ServiceQuery query, bool perService) const
{
    QList<Line> lines;
    if (!_monitor)
        return lines;
    // Collects the values already shown during this one call, so that later lines can refer to
    // them.
    QList<Shown> shown;
    if (QsmClient::ServiceDetails* master = _monitor->getMasterInformation()) {
        const QString name = master->getShortName();
        // The list is still empty here, so the master's value comes back unchanged. The call is
        // needed to record it for the nodes that follow.
        lines << Line{name, _checkLineValue(master->getServiceHost(), name, query(*master), shown),
                      QStringLiteral("master")};
    }
    for (QsmClient::NodeInformation* node : meshSortedNodes(_monitor)) {
        const QString name = node->getShortName();
        QString value = query(*node);
        // Example: the master and node "a" run on the same host and report the same kernel. The
        // master's line shows the kernel, the line of "a" says it is the same server as the
        // master.
        if (!perService)
            value = _checkLineValue(node->getServiceHost(), name, value, shown);
        lines << Line{name, value, QStringLiteral("node")};
    }
    return lines;
}

QList<MeshMonitorItem::Line> MeshMonitorItem::_buildDataList(NodeQuery query) const
{
    QList<Line> lines;
    if (!_monitor)
        return lines;
    // No comparison between hosts here: each node shows its own value. Without nodes the list is
    // empty and the table becomes "N/A".
    for (QsmClient::NodeInformation* node : meshSortedNodes(_monitor))
        lines << Line{node->getShortName(), query(*node), QStringLiteral("node")};
    return lines;
}

QString MeshMonitorItem::_checkLineValue(const QString& host, const QString& name, const QString& value,
                                         QList<Shown>& shown)
{
    // Services on one host may still describe their machine apart: only an equal value
    // is named after the server that showed it first.
    for (const Shown& earlier : qAsConst(shown)) {
        // Host and value must both match. Two services on one host that report a CPU load of 10%
        // and 12% each keep their own line, and both values are then recorded, so a third service
        // can match either.
        if (earlier.host == host && earlier.value == value)
            return tr("<i>Same server as <b>%1</b></i>").arg(earlier.name.toHtmlEscaped());
    }
    // The name is stored unescaped and escaped when it is put into a reference.
    shown.append(Shown{host, name, value});
    return value;
}

QString MeshMonitorItem::_buildInfoTable(const QList<Line>& lines) const
{
    if (lines.isEmpty())
        return tr("N/A");
    QString table = QStringLiteral("<table class='infoTable' cellspacing='0' width='100%'>");
    // Only the name is escaped. The value is HTML by now, possibly with the italic reference, and
    // escaping it again would show its tags as text.
    for (const Line& line : lines)
        table += _buildInfoTableLine(line.name.toHtmlEscaped(), line.value, line.rowClass);
    return table + QStringLiteral("</table>");
}

QString MeshMonitorItem::_buildInfoTableLine(const QString& name, const QString& value, const QString& rowClass)
{
    const QString open = rowClass.isEmpty() ? QStringLiteral("<tr>")
                                            : QStringLiteral("<tr class=\"%1\">").arg(rowClass);
    // Both texts go in with one arg() call. With two chained calls, a "%2" inside the name would
    // be taken for the place of the value.
    return open + tr("<th width='1%' align='left'>%1:</th><td>%2</td></tr>").arg(name, value);
}

// The flag passed by these getters separates values of the service (version, host, threads,
// service uptime: true) from values of the machine it runs on (kernel, processor, memory, load,
// disks: false).
QString MeshMonitorItem::getVersion() const { return _buildInfoTable(_buildDataList(&meshVersion, true)); }
QString MeshMonitorItem::getServiceHost() const { return _buildInfoTable(_buildDataList(&meshHost, true)); }
QString MeshMonitorItem::getSystemKernel() const { return _buildInfoTable(_buildDataList(&meshKernel, false)); }
QString MeshMonitorItem::getSystemProcessor() const { return _buildInfoTable(_buildDataList(&meshProcessors, false)); }
QString MeshMonitorItem::getSystemMemory() const { return _buildInfoTable(_buildDataList(&meshMemory, false)); }
QString MeshMonitorItem::getSystemSwap() const { return _buildInfoTable(_buildDataList(&meshSwap, false)); }
QString MeshMonitorItem::getQsmMaxThread() const { return _buildInfoTable(_buildDataList(&meshMaxThread, true)); }
QString MeshMonitorItem::getSystemUptime() const { return _buildInfoTable(_buildDataList(&meshSystemUptime, false)); }
QString MeshMonitorItem::getSystemCpuLoad() const { return _buildInfoTable(_buildDataList(&meshCpuLoad, false)); }
QString MeshMonitorItem::getSystemMemoryLoad() const { return _buildInfoTable(_buildDataList(&meshMemoryLoad, false)); }
QString MeshMonitorItem::getSystemSwapLoad() const { return _buildInfoTable(_buildDataList(&meshSwapLoad, false)); }
QString MeshMonitorItem::getDisksStatus() const { return _buildInfoTable(_buildDataList(&meshDisks, false)); }
QString MeshMonitorItem::getServiceUptime() const { return _buildInfoTable(_buildDataList(&meshServiceUptime, true)); }
// From here on the values exist for nodes only, so the overload without the flag is used.
QString MeshMonitorItem::getServiceCapabilities() const { return _buildInfoTable(_buildDataList(&meshPlatforms)); }
QString MeshMonitorItem::getQsmMaxProcessors() const { return _buildInfoTable(_buildDataList(&meshMaxCpu)); }
QString MeshMonitorItem::getQsmMaxMemory() const { return _buildInfoTable(_buildDataList(&meshMaxMemory)); }
QString MeshMonitorItem::getQsmCpuUsage() const { return _buildInfoTable(_buildDataList(&meshCpuUsage)); }
QString MeshMonitorItem::getQsmMemoryUsage() const { return _buildInfoTable(_buildDataList(&meshMemoryUsage)); }
QString MeshMonitorItem::getQsmDefinedEntities() const { return _buildInfoTable(_buildDataList(&meshEntities)); }
QString MeshMonitorItem::getQsmNetcards() const { return _buildInfoTable(_buildDataList(&meshNetcards)); }

// ---- PlatformMonitorModel ----

PlatformMonitorModel::PlatformMonitorModel(QObject* parent)
    : TreeModel(parent)
{
    _initRootItem(1);
}

// Reset while this class is still whole: the connections to the monitor are cut and the tree is
// emptied before the base destructor runs.
PlatformMonitorModel::~PlatformMonitorModel() { _resetModel(); }

void PlatformMonitorModel::setMonitor(QsmClient::PlatformMonitor* monitor)
{
    // The old tree and connections go first, also when the same monitor is set again. A null
    // monitor therefore just empties the model.
    if (_monitor || _meshItem)
        _resetModel();
    _monitor = monitor;
    if (!monitor)
        return;
    // The connections are kept in a list so that a reset can cut exactly these.
    _monitorConnections << connect(monitor, &QsmClient::PlatformMonitor::nodeAdded, this,
                                   &PlatformMonitorModel::_nodeAddedSlot, Qt::UniqueConnection);
    _monitorConnections << connect(monitor, &QsmClient::PlatformMonitor::nodeRemoved, this,
                                   &PlatformMonitorModel::_nodeRemovedSlot, Qt::UniqueConnection);
    _populateModel();
}

MonitorItem* PlatformMonitorModel::monitorItemFromIndex(const QModelIndex& index) const
{
    // The model is checked before the pointer is read: in an index of another model, such as a
    // proxy, the internal pointer is not one of these items.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return qobject_cast<MonitorItem*>(static_cast<TreeModelItem*>(index.internalPointer()));
}

void PlatformMonitorModel::_connectItem(MonitorItem* item)
{
    // The slot finds the row through sender(), so it has to be connected to the item's own signal.
    connect(item, &MonitorItem::dataChanged, this, &PlatformMonitorModel::_itemDataChanged, Qt::UniqueConnection);
}

void PlatformMonitorModel::_populateModel()
{
    // The summary comes first, the master second and the nodes after them. Needs a non-null
    // _monitor, which setMonitor() has checked.
    _meshItem = new MeshMonitorItem(_monitor, this);
    addItem(rootItem(), _meshItem);
    _connectItem(_meshItem);
    _masterItem = new MasterMonitorItem(_monitor->getMasterInformation(), this);
    addItem(rootItem(), _masterItem);
    _connectItem(_masterItem);
    const auto nodes = _monitor->getNodeInformationHash();
    QStringList names = nodes.keys();
    std::sort(names.begin(), names.end());
    for (const QString& name : names)
        _addNodeMonitorItem(nodes.value(name));
    Q_EMIT dataLoaded();
}

void PlatformMonitorModel::_addNodeMonitorItem(QsmClient::NodeInformation* nodeInformation)
{
    if (!nodeInformation)
        return;
    const QString name = nodeInformation->getName();
    auto* item = new NodeMonitorItem(nodeInformation, this);
    // A name has one row at most. An earlier item under the same name is taken out of the tree
    // before it is deleted, so that views drop the row while the item still exists.
    if (NodeMonitorItem* previous = _nodeItems.value(name)) {
        removeItem(previous);
        delete previous;
    }
    _nodeItems.insert(name, item);
    // The new item is added at the end, then the ones that sort after it are moved behind it. With
    // "a" and "c" listed, adding "b" gives a, c, b; upperBound("b") finds "c", and moving it gives
    // a, b, c. This relies on the map being sorted by name.
    addItem(rootItem(), item);
    // Rows stay in name order: the nodes that sort after the new one follow it.
    for (auto it = _nodeItems.upperBound(name); it != _nodeItems.end(); ++it)
        moveItem(rootItem(), it.value());
    _connectItem(item);
    // The summary lists this node too: its changes refresh that row.
    if (MeshMonitorItem* mesh = _meshItem)
        connect(nodeInformation, &QsmClient::ServiceDetails::infoChanged, mesh, [mesh] { Q_EMIT mesh->dataChanged(); });
}

void PlatformMonitorModel::_nodeAddedSlot(QString nodeName)
{
    // Names already listed are ignored, so a node that was there at the first fill is not added
    // twice.
    if (!_monitor || !_meshItem || _nodeItems.contains(nodeName))
        return;
    _addNodeMonitorItem(_monitor->getNodeInformation(nodeName));
    // The summary's tables list the nodes, so its row is refreshed when one is added, and likewise
    // when one is removed.
    Q_EMIT _meshItem->dataChanged();
}

void PlatformMonitorModel::_nodeRemovedSlot(QString nodeName)
{
    if (!_meshItem || !_nodeItems.contains(nodeName))
        return;
    // Taken out of the map first, so that the map does not refer to the item while it is removed
    // and deleted.
    NodeMonitorItem* item = _nodeItems.take(nodeName);
    if (item) {
        removeItem(item);
        delete item;
    }
    Q_EMIT _meshItem->dataChanged();
}

void PlatformMonitorModel::_resetModel()
{
    beginResetModel();
    // Connections are cut first, so no monitor signal can add a row to a tree that is being
    // emptied. The item pointers and the map are then cleared before the tree itself, which leaves
    // none of them pointing at a row that has gone.
    for (const QMetaObject::Connection& connection : std::as_const(_monitorConnections))
        disconnect(connection);
    _monitorConnections.clear();
    _monitor = nullptr;
    _meshItem = nullptr;
    _masterItem = nullptr;
    _nodeItems.clear();
    rootItem()->clear();
    endResetModel();
}

void PlatformMonitorModel::_refreshItem(MonitorItem* item)
{
    // An item without a parent is not in the tree and has no row to report.
    if (!item || !item->parentItem())
        return;
    const QModelIndex first = indexFromNode(item, 0);
    Q_EMIT TreeModel::dataChanged(first, indexFromNode(item, item->columnCount() - 1), {});
}

// Works only when called by an item's signal; otherwise sender() gives no item and the refresh
// returns at once.
void PlatformMonitorModel::_itemDataChanged() { _refreshItem(qobject_cast<MonitorItem*>(sender())); }

// ---- Entity information items ----

EntityInfoItem::EntityInfoItem(EntityInfoModel* model, QsmClient::EntityInfo* info, qint64 entityId, QObject* parent)
    : TreeModelItem(1, parent)
    , _entityInfo(info)
    , _entityId(entityId)
{
    // Entry and status changes both end in infoUpdate, as either can alter the name, tip or status
    // icon of the row.
    if (info) {
        connect(info, &QsmClient::EntityInfo::entryChanged, this, [this] { Q_EMIT infoUpdate(); });
        connect(info, &QsmClient::EntityInfo::statusChanged, this, [this] { Q_EMIT infoUpdate(); });
    }
    // The model is the context object, so the connection ends with whichever of the two is
    // destroyed first.
    connect(this, &EntityInfoItem::infoUpdate, model, [model, this] { model->_refreshItem(this); });
}

EntityInfoItem::~EntityInfoItem() = default;

QVariant EntityInfoItem::data(int column, int role) const
{
    // Once the information is gone the row may stay for a while; it then shows only what the base
    // class gives.
    if (column != 0 || !_entityInfo)
        return TreeModelItem::data(column, role);
    switch (role) {
    case Qt::DisplayRole:
        return _entityInfo->getShortName();
    case Qt::DecorationRole:
        return QIcon(Resources::getStatusPixmap(_entityInfo->getStatus()));
    case Qt::ToolTipRole:
        return _entityInfo->getLongName();
    default:
        return TreeModelItem::data(column, role);
    }
}

TypeInfoItem::TypeInfoItem(const QString& name, EntityInfoModel* model, QObject* parent)
    : TreeModelItem(1, parent)
    , _name(name)
    , _model(model)
{}

// The tree deletes the rows below; nothing is announced from a destructor.
TypeInfoItem::~TypeInfoItem() = default;

QVariant TypeInfoItem::data(int column, int role) const
{
    if (column != 0)
        return TreeModelItem::data(column, role);
    switch (role) {
    case Qt::DisplayRole:
        return EntityInfoModel::displayName(_name);
    case Qt::DecorationRole:
        // The same item class serves types and subtypes. A name with a class pixmap uses that, any
        // other falls back to the type icon.
        return QIcon(Resources::hasClassNamePixmap(_name) ? Resources::getClassNamePixmap(_name, false)
                                                          : Resources::getTypeIcon(_name));
    default:
        return TreeModelItem::data(column, role);
    }
}

// Adds the entity below this row, or one level deeper when it has a subtype. The inner call passes
// false, so the nesting ends there. Example: entity 12 with subtype "kvm" goes under a "kvm" row,
// which is made if this is the first such entity; one without a subtype goes directly below the
// type. `info` must not be null.
void TypeInfoItem::addEntityInfo(qint64 entityId, QsmClient::EntityInfo* info, bool useSubType)
{
    const QString subType = info->getSubType();
    if (useSubType && !subType.isEmpty()) {
        TypeInfoItem* subItem = _subTypeItems.value(subType);
        if (!subItem) {
            subItem = new TypeInfoItem(subType, _model, this);
            _subTypeItems.insert(subType, subItem);
            _model->addItem(this, subItem);
        }
        // The subtype is remembered by id because removal gets only the id and must find the same
        // row again.
        _entitySubTypes.insert(entityId, subType);
        subItem->addEntityInfo(entityId, info, false);
        return;
    }
    auto* item = new EntityInfoItem(_model, info, entityId, this);
    _model->addItem(this, item);
    _entityItems.insert(entityId, item);
}

// Returns whether this row still has anything below it. On false the caller drops the row from its
// own map and from the tree, so empty groups do not stay behind.
bool TypeInfoItem::removeEntityInfo(qint64 entityId)
{
    if (EntityInfoItem* item = _entityItems.take(entityId)) {
        _model->_dropItem(item);
    } else if (_entitySubTypes.contains(entityId)) {
        const QString subType = _entitySubTypes.take(entityId);
        TypeInfoItem* subItem = _subTypeItems.value(subType);
        // If entity 12 was the last under "kvm", the inner call returns false and the "kvm" row
        // goes too. If nothing else is left here, this call also returns false and the node item
        // drops the type row.
        if (subItem && !subItem->removeEntityInfo(entityId)) {
            _subTypeItems.remove(subType);
            _model->_dropItem(subItem);
        }
    }
    return !_entityItems.isEmpty() || !_subTypeItems.isEmpty();
}

void TypeInfoItem::cleanup()
{
    _entitySubTypes.clear();
    // The map is copied and cleared before the rows go, so code that runs in reaction to a removal
    // finds this item already without them. The subtypes below are handled in the same way.
    const auto entities = _entityItems;
    _entityItems.clear();
    for (EntityInfoItem* item : entities)
        _model->_dropItem(item);
    const auto subTypes = _subTypeItems;
    _subTypeItems.clear();
    for (TypeInfoItem* item : subTypes) {
        // Emptied from the bottom up: the entity rows below a subtype go before the subtype row
        // itself.
        item->cleanup();
        _model->_dropItem(item);
    }
}

NodeInfoItem::NodeInfoItem(const QString& nodeName, QsmClient::EntityInfoHash* entityInfoHash,
                           QsmClient::PlatformMonitor* monitor, EntityInfoModel* model, QObject* parent)
    : TreeModelItem(1, parent)
    , _nodeName(nodeName)
    , _entityInfoHash(entityInfoHash)
    , _platformMonitor(monitor)
    , _model(model)
{
    // A node unknown to the monitor, or a null monitor, leaves the item without these connections.
    if (QsmClient::NodeInformation* node = monitor ? monitor->getNodeInformation(nodeName) : nullptr) {
        connect(node, &QsmClient::NodeInformation::addEntity, this, [this](long id) { _addEntitySlot(qint64(id)); });
        connect(node, &QsmClient::NodeInformation::removeEntity, this,
                [this](long id) { removeEntitySlot(qint64(id)); });
    }
    // An entity's information may come after the node listed it.
    if (entityInfoHash) {
        // The hash announces entities of all nodes, so each item checks that its own node lists
        // the id. The node is looked up by name at that moment and not captured, as the object may
        // have changed or gone.
        connect(entityInfoHash, &QsmClient::EntityInfoHash::entityInfoAdded, this, [this](qlonglong id) {
            QsmClient::NodeInformation* node = _platformMonitor ? _platformMonitor->getNodeInformation(_nodeName)
                                                                : nullptr;
            if (node && node->getEntityIdList().contains(id))
                _addEntitySlot(id);
        });
    }
}

NodeInfoItem::~NodeInfoItem() = default;

QVariant NodeInfoItem::data(int column, int role) const
{
    if (column != 0)
        return TreeModelItem::data(column, role);
    switch (role) {
    case Qt::DisplayRole:
        return _nodeName;
    case Qt::DecorationRole:
        return QIcon(getCachedPixmap(monitorIconNode));
    default:
        return TreeModelItem::data(column, role);
    }
}

// Separate from the constructor because it adds rows and emits addEntity: the model must have
// connected the item and put it into the tree before.
void NodeInfoItem::populate()
{
    QsmClient::NodeInformation* node = _platformMonitor ? _platformMonitor->getNodeInformation(_nodeName) : nullptr;
    if (!node)
        return;
    // A set has no order; sorting the ids makes the first fill come out the same each time.
    const QSet<qint64> ids = node->getEntityIdList();
    QList<qint64> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    for (qint64 id : sorted)
        _addEntitySlot(id);
}

void NodeInfoItem::_addEntitySlot(qint64 entityId)
{
    QsmClient::EntityInfo* info = _entityInfoHash ? _entityInfoHash->getEntityInfo(entityId) : nullptr;
    // Not an error: the entity is tried again when entityInfoAdded reports its information.
    if (!info)
        return;
    const QString type = info->getType();
    // The same entity can be reported by the node, by the hash and by populate(), so an id already
    // listed is skipped.
    if (EntityInfoModel::isHiddenType(type) || _entityTypes.contains(entityId))
        return;
    TypeInfoItem* typeItem = _typeItems.value(type);
    if (!typeItem) {
        typeItem = new TypeInfoItem(type, _model, this);
        _typeItems.insert(type, typeItem);
        _model->addItem(this, typeItem);
    }
    typeItem->addEntityInfo(entityId, info, true);
    // Kept for removal, when the information that held the type may no longer be there.
    _entityTypes.insert(entityId, type);
    // Tells the model which node the entity is under.
    Q_EMIT addEntity(_nodeName, entityId);
}

void NodeInfoItem::removeEntitySlot(qint64 entityId)
{
    // Ids that were never shown, such as those of hidden types, end here.
    if (!_entityTypes.contains(entityId))
        return;
    const QString type = _entityTypes.take(entityId);
    TypeInfoItem* typeItem = _typeItems.value(type);
    if (typeItem && !typeItem->removeEntityInfo(entityId)) {
        _typeItems.remove(type);
        _model->_dropItem(typeItem);
    }
    // Lets the model forget the id when the node reported the removal. If the model started it,
    // the id is already out of its map and this has no effect.
    Q_EMIT removeEntity(entityId);
}

void NodeInfoItem::cleanup()
{
    // Drops the whole branch without emitting removeEntity for the entities in it.
    const auto types = _typeItems;
    _typeItems.clear();
    _entityTypes.clear();
    for (TypeInfoItem* item : types) {
        item->cleanup();
        _model->_dropItem(item);
    }
}

// ---- EntityInfoModel ----

EntityInfoModel::EntityInfoModel(QObject* parent)
    : TreeModel(parent)
{
    _initRootItem(1);
}

EntityInfoModel::~EntityInfoModel() { _resetModel(); }

QString EntityInfoModel::displayName(const QString& typeOrSubType)
{
    // A type or subtype without an entry in the map is shown under its raw name.
    return monitorNameHash().value(typeOrSubType, typeOrSubType);
}

bool EntityInfoModel::isHiddenType(const QString& type) { return monitorBlackList().contains(type); }

void EntityInfoModel::setMonitorEntityInfoList(QsmClient::PlatformMonitor* monitor,
                                               QsmClient::EntityInfoHash* entityInfoHash)
{
    // Clears any earlier state before the new sources are stored, since the reset sets both
    // pointers to null.
    if (_platformMonitor || _entityInfoHash || !_nodeItems.isEmpty())
        _resetModel();
    _platformMonitor = monitor;
    _entityInfoHash = entityInfoHash;
    // Both sources are needed; with either one missing the model stays empty.
    if (!monitor || !entityInfoHash)
        return;
    _connections << connect(monitor, &QsmClient::PlatformMonitor::nodeAdded, this, &EntityInfoModel::_nodeAddedSlot);
    _connections << connect(monitor, &QsmClient::PlatformMonitor::nodeRemoved, this, &EntityInfoModel::_nodeRemovedSlot);
    // The hash reports removals to the model, which passes them to the right node. Removals
    // reported by a node go to its item directly.
    _connections << connect(entityInfoHash, &QsmClient::EntityInfoHash::entityInfoRemoved, this,
                            &EntityInfoModel::_entityRemoveSlot);
    _populateModel();
}

void EntityInfoModel::_populateModel()
{
    QStringList names = _platformMonitor->getNodeInformationHash().keys();
    std::sort(names.begin(), names.end());
    // Uses the slot itself, so the first fill and later nodes follow the same steps and the same
    // check for duplicates.
    for (const QString& name : names)
        _nodeAddedSlot(name);
    Q_EMIT dataLoaded();
}

void EntityInfoModel::_nodeAddedSlot(QString nodeName)
{
    if (!_platformMonitor || !_entityInfoHash || _nodeItems.contains(nodeName))
        return;
    // The order matters from here: the item is connected and added to the tree before populate(),
    // so that the model records each entity it reports and views see the rows arrive below an
    // existing node.
    auto* item = new NodeInfoItem(nodeName, _entityInfoHash, _platformMonitor, this, nullptr);
    _nodeItems.insert(nodeName, item);
    connect(item, &NodeInfoItem::addEntity, this, &EntityInfoModel::_entityAddSlot);
    connect(item, &NodeInfoItem::removeEntity, this, &EntityInfoModel::_entityRemoveByNodeSlot);
    addItem(rootItem(), item);
    item->populate();
}

void EntityInfoModel::_nodeRemovedSlot(QString nodeName)
{
    NodeInfoItem* item = _nodeItems.take(nodeName);
    if (!item)
        return;
    // The item is deleted later and still lives for a moment; cutting its signals keeps it from
    // changing the model's map in that time.
    disconnect(item, nullptr, this, nullptr);
    item->cleanup();
    _dropItem(item);
}

void EntityInfoModel::_entityRemoveSlot(qlonglong entityId)
{
    if (!_entityNodes.contains(entityId))
        return;
    // The node may have gone before its entity; the lookup then gives null and only the map entry
    // is removed.
    if (NodeInfoItem* node = _nodeItems.value(_entityNodes.take(entityId)))
        node->removeEntitySlot(entityId);
}

// This map leads from entity to node, because the hash reports a removal with nothing but the id.
void EntityInfoModel::_entityAddSlot(QString nodeName, qint64 entityId) { _entityNodes.insert(entityId, nodeName); }

void EntityInfoModel::_entityRemoveByNodeSlot(qint64 entityId) { _entityNodes.remove(entityId); }

void EntityInfoModel::_refreshItem(TreeModelItem* item)
{
    if (!item || !item->parentItem())
        return;
    Q_EMIT TreeModel::dataChanged(indexFromNode(item, 0), indexFromNode(item, item->columnCount() - 1), {});
}

void EntityInfoModel::_dropItem(TreeModelItem* item)
{
    if (!item)
        return;
    // Removed from the tree now, so views drop the row at once, but deleted only when control
    // returns to the event loop. Code of the item that is still running on the call stack can
    // finish.
    if (item->parentItem())
        removeItem(item);
    item->deleteLater();
}

void EntityInfoModel::_resetModel()
{
    beginResetModel();
    for (const QMetaObject::Connection& connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _platformMonitor = nullptr;
    _entityInfoHash = nullptr;
    // The tree goes at once: no item that is still attached may outlive the reset.
    const auto nodes = _nodeItems;
    // The maps are emptied before the tree is cleared; the copy is used only to cut the signals of
    // the node items, so none of them reaches the model during the clearing.
    _nodeItems.clear();
    _entityNodes.clear();
    for (NodeInfoItem* node : nodes)
        disconnect(node, nullptr, this, nullptr);
    rootItem()->clear();
    endResetModel();
}

} // namespace Qsv
