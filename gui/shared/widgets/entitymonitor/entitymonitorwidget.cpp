/*
 * Shows live CPU, memory, network and disk figures of the entity selected in the workspace, as a
 * two-column tree of names and values. The widget follows the selection and passes one entity to
 * the model, which finds the monitor of that entity's node and subscribes to its updates. Each
 * update fetches a new sample and writes it into rows found by their displayed name, adding those
 * that do not exist yet. Both classes hold plain pointers to objects they do not own, the entity
 * and the node monitor, and rely on the destroyed signal to drop them in time.
 */
#include "gui/shared/widgets/entitymonitor/entitymonitorwidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/session/utility.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/services/monitordata.h"

#include <QHeaderView>
#include <QTreeView>

namespace Qsv {

namespace {

// Null when there is no monitor, when it has no data for the id, or when the data is of another
// kind than a domain's. Callers take null to mean there is nothing to show.
std::shared_ptr<Qsm::DomainMonitoringData> domainSample(QsmClient::NodeMonitor* monitor, qint64 id)
{
    return monitor ? std::dynamic_pointer_cast<Qsm::DomainMonitoringData>(monitor->getEntityMonitoringData(id))
                   : nullptr;
}

// The unit is chosen anew for each value, so a row can move from one unit to another as its figure
// grows. asRate asks for the unit per second.
void writeSize(EntityMonitoringNode* node, qint64 value, QsmClient::BytesUnitEnum unit, bool asRate)
{
    const auto readable = QsmClient::Utility::buildReadableSize(value, unit);
    node->updateValue(readable.first, QsmClient::Utility::unitFromIndex(readable.second, asRate, QStringLiteral("s")));
}

} // namespace

EntityMonitoringNode::EntityMonitoringNode(QString name, QString unit, QObject* parent)
    : TreeModelItem(2, parent)
    , _name(std::move(name))
    , _unit(std::move(unit))
{}

// An empty unit keeps the one the row has, which is how the percentage rows hold on to their "%".
// Only column 1 is announced as changed, since the name does not change.
void EntityMonitoringNode::updateValue(const QString& value, const QString& unit)
{
    if (!unit.isEmpty()) {
        _unit = unit;
    }
    _value = value;
    Q_EMIT itemChanged(this, 1);
}

Qt::ItemFlags EntityMonitoringNode::flags(const QModelIndex& index) const
{
    return (TreeModelItem::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEnabled) & ~Qt::ItemIsEditable;
}

QVariant EntityMonitoringNode::data(int column, int role) const
{
    if (column == 0 || column == 1) {
        if (role == Qt::DisplayRole) {
            // The negative width pads the unit on the right to 10 characters, so "%" is followed
            // by 9 spaces.
            return column == 0 ? _name : QStringLiteral("%1 %2").arg(_value).arg(_unit, -10);
        }
        if (role == Qt::TextAlignmentRole) {
            return int(Qt::AlignLeft);
        }
    }
    return TreeModelItem::data(column, role);
}

EntityMonitoringModel::EntityMonitoringModel(QObject* parent)
    : TreeModel(parent)
{
    _initRootItem(2);
}

EntityMonitoringModel::~EntityMonitoringModel() { _nodeHash.clear(); }

QVariant EntityMonitoringModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && (section == 0 || section == 1)) {
        return section == 0 ? tr("Property") : tr("Value");
    }
    return QAbstractItemModel::headerData(section, orientation, role);
}

// The two must be emptied together: a node left in the hash would be found by _nodeByKey() and
// updated although it is no longer in the tree.
void EntityMonitoringModel::_clearRows()
{
    rootItem()->clear();
    _nodeHash.clear();
}

// Rebuilds the rows for another entity, or empties them for null. An entity without a sample
// leaves _entityId at 0, so calling again with the same entity tries once more; one already
// followed returns at once and keeps its rows.
void EntityMonitoringModel::setEntity(QsmClient::GenericEntity* entity)
{
    if (entity && entity->getId() == _entityId) {
        return;
    }
    beginResetModel();
    // Tells _nodeByKey() that a reset is running, during which a model must not announce single
    // row insertions.
    _resetting = true;
    _clearRows();
    // Drops both connections to the old monitor, or its updates would go on reaching this model.
    if (_monitor) {
        disconnect(_monitor, nullptr, this, nullptr);
    }
    _monitor = nullptr;
    _entityId = 0;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::PlatformMonitor* platform = session ? session->platformMonitor() : nullptr;
    // Each step may be missing, from the session to the node's monitor, and a null at one of them
    // ends in an empty table.
    QsmClient::NodeInformation* node = entity && entity->isDefined() && platform
        ? platform->getNodeInformation(entity->getNodeName())
        : nullptr;
    QsmClient::NodeMonitor* monitor = node ? node->getNodeMonitor() : nullptr;
    // The monitor is followed only if it already has a domain sample for this entity, so the first
    // rows are filled within the reset.
    if (const auto sample = domainSample(monitor, entity ? entity->getId() : 0)) {
        _monitor = monitor;
        _entityId = entity->getId();
        connect(monitor, &QsmClient::NodeMonitor::entityMonitoringDataUpdated, this,
                &EntityMonitoringModel::_monitorDataUpdated);
        connect(monitor, &QObject::destroyed, this, &EntityMonitoringModel::_monitorDestroyedSlot);
        _updateDomainData(sample);
    }
    _resetting = false;
    endResetModel();
}

void EntityMonitoringModel::_monitorDataUpdated()
{
    if (const auto sample = domainSample(_monitor, _entityId)) {
        _updateDomainData(sample);
    } else {
        // The monitor no longer has data for the entity. The reset also unsubscribes and sets the
        // id to 0, so the entity can be taken up again later.
        setEntity(nullptr);
    }
}

// Comes from the monitor's QObject destructor, so the pointer may only be dropped here.
// setEntity() then skips its disconnect.
void EntityMonitoringModel::_monitorDestroyedSlot()
{
    // The rows keep their last values.
    _monitor = nullptr;
}

// The translated label serves as both key and name, so two figures with the same label would share
// a row. The unit counts only when the row is created.
EntityMonitoringNode* EntityMonitoringModel::_nodeByKey(const QString& key, const QString& unit)
{
    if (EntityMonitoringNode* node = _nodeHash.value(key)) {
        return node;
    }
    auto* node = new EntityMonitoringNode(key, unit, this);
    _nodeHash.insert(key, node);
    // Within a reset the node is appended directly; otherwise addItem() is used, for a row that
    // joins a table already on display.
    if (_resetting) {
        rootItem()->appendChild(node);
    } else {
        addItem(rootItem(), node);
    }
    return node;
}

// Adds and rewrites rows but removes none, so an interface or disk missing from a later sample
// keeps its last values until the next reset.
void EntityMonitoringModel::_updateDomainData(const std::shared_ptr<Qsm::DomainMonitoringData>& data)
{
    using QsmClient::BytesUnitEnum;
    const QString percent = QStringLiteral("%");
    // -1 marks a figure that was not measured: its row keeps what it showed.
    if (data->cpuUsage != -1) {
        // Two fixed decimals, so 7.5 shows as "7.50". The empty unit leaves the "%" given at
        // creation.
        _nodeByKey(tr("CPU Usage"), percent)->updateValue(QString::number(data->cpuUsage, 'f', 2), QString());
    }
    if (data->hostCpuUsage != -1) {
        _nodeByKey(tr("Host CPU Usage"), percent)->updateValue(QString::number(data->hostCpuUsage, 'f', 2), QString());
    }
    const QString bytes = QStringLiteral("B");
    const QString rate = QStringLiteral("B/s");
    if (data->allocatedMemory != -1) {
        // Memory figures are passed on as kibibytes, the network and disk ones below as bytes.
        writeSize(_nodeByKey(tr("Allocated Memory"), bytes), data->allocatedMemory, QsmClient::KibiBytes, false);
    }
    if (data->usedMemory != -1) {
        writeSize(_nodeByKey(tr("Used Memory"), bytes), data->usedMemory, QsmClient::KibiBytes, false);
    }
    if (data->availableMemory != -1) {
        // -1 has been ruled out above; other negative figures, such as -512, are shown as 0.
        writeSize(_nodeByKey(tr("Available Memory"), bytes), qMax<qint64>(data->availableMemory, 0),
                  QsmClient::KibiBytes, false);
    }
    // Four rows for each interface, told apart by the map key in front of the label: "eth0" gives
    // "eth0: Input rate" and so on. Disks follow the same pattern.
    for (auto it = data->networkDataMap.cbegin(); it != data->networkDataMap.cend(); ++it) {
        writeSize(_nodeByKey(tr("%1: Input rate").arg(it.key()), rate), it->inputRate, QsmClient::Bytes, true);
        writeSize(_nodeByKey(tr("%1: Output rate").arg(it.key()), rate), it->outputRate, QsmClient::Bytes, true);
        writeSize(_nodeByKey(tr("%1: Received").arg(it.key()), bytes), it->received, QsmClient::Bytes, false);
        writeSize(_nodeByKey(tr("%1: Transmitted").arg(it.key()), bytes), it->transmitted, QsmClient::Bytes, false);
    }
    for (auto it = data->diskDataMap.cbegin(); it != data->diskDataMap.cend(); ++it) {
        writeSize(_nodeByKey(tr("%1: Read rate").arg(it.key()), rate), it->readRate, QsmClient::Bytes, true);
        writeSize(_nodeByKey(tr("%1: Write rate").arg(it.key()), rate), it->writeRate, QsmClient::Bytes, true);
        writeSize(_nodeByKey(tr("%1: Read total").arg(it.key()), bytes), it->readTotal, QsmClient::Bytes, false);
        writeSize(_nodeByKey(tr("%1: Write total").arg(it.key()), bytes), it->writeTotal, QsmClient::Bytes, false);
    }
}

// Without a main window or a workspace the widget stays empty and connects to nothing. Otherwise
// it reads the present selection once by hand, since the signals tell only of later changes.
EntityMonitorWidget::EntityMonitorWidget(QWidget* parent)
    : SideBarTreeWidget(parent)
    , _model(new EntityMonitoringModel(this))
{
    _view()->setSelectionBehavior(QAbstractItemView::SelectRows);
    _view()->header()->setVisible(true);
    setViewModel(_model);
    QsvMainWindow* window = QsvMainWindow::instance();
    TopologyWidget* workspace = window ? window->topologyWidget() : nullptr;
    if (!workspace) {
        return;
    }
    connect(workspace, &TopologyWidget::selectionChanged, this, &EntityMonitorWidget::_selectionChangedSlot);
    connect(workspace, &TopologyWidget::topologyChanged, this, &EntityMonitorWidget::_topologyChangedSlot);
    _selectionChangedSlot(workspace->getCurrentEntitiesSelected(true));
}

// The entity is forgotten first, so a status change arriving during the teardown finds nothing to
// follow.
EntityMonitorWidget::~EntityMonitorWidget()
{
    _currentEntity = nullptr;
    clearModel();
}

QString EntityMonitorWidget::title() { return tr("Monitoring"); }

void EntityMonitorWidget::_selectionChangedSlot(QList<QsmClient::GenericEntity*> selectedEntities)
{
    // Two or more: the one followed stays.
    if (selectedEntities.size() == 1) {
        _setEntity(selectedEntities.first());
    } else if (selectedEntities.isEmpty()) {
        _setEntity(nullptr);
    }
    _view()->resizeColumnToContents(0);
}

// Reads the selection again when the topology changes, as the entity followed may no longer be
// part of it.
void EntityMonitorWidget::_topologyChangedSlot()
{
    QsvMainWindow* window = QsvMainWindow::instance();
    if (TopologyWidget* workspace = window ? window->topologyWidget() : nullptr) {
        _selectionChangedSlot(workspace->getCurrentEntitiesSelected(true));
    }
}

// Entities are compared by id, so the same one selected again keeps its connections and rows.
// Reading the old entity's id relies on _currentEntityDestroyed() having cleared the pointer if
// that object is gone.
void EntityMonitorWidget::_setEntity(QsmClient::GenericEntity* entity)
{
    if (entity && _currentEntity && entity->getId() == _currentEntity->getId()) {
        return;
    }
    if (_currentEntity) {
        // Without this, a status change or the end of the previous entity would still act on the
        // new one.
        disconnect(_currentEntity, nullptr, this, nullptr);
    }
    _currentEntity = entity;
    if (entity) {
        connect(entity, &QObject::destroyed, this, &EntityMonitorWidget::_currentEntityDestroyed);
        connect(entity, &QsmClient::GenericEntity::statusChanged, this,
                &EntityMonitorWidget::_currentEntityStatusChanged);
    }
    _model->setEntity(entity);
}

// The entity is already being destroyed, so its pointer is cleared without a call on it, and the
// model is emptied.
void EntityMonitorWidget::_currentEntityDestroyed()
{
    _currentEntity = nullptr;
    _model->setEntity(nullptr);
}

// Gives an entity that had no data when it was selected another try once it is defined. If the
// model already follows it, setEntity() returns at once. An entity that becomes undefined is left
// to the model, which empties itself when an update brings no sample.
void EntityMonitorWidget::_currentEntityStatusChanged()
{
    if (_currentEntity && _currentEntity->isDefined()) {
        _model->setEntity(_currentEntity);
    }
}

} // namespace Qsv
