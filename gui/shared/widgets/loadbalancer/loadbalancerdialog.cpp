/*
 * Lets the user spread a topology's entities over nodes, then defines them there. A hash of
 * records keyed by entity id holds the state; the model shows it, the delegate's editors change
 * it, and a gauge per node adds up the estimates of the rows put on that node. An editor's change
 * comes back through nodeChangeToComboboxSlot or nodeChangeToCheckSlot, which update record,
 * gauges and cells, and writing a cell can call them again. Compute and OK first compare the
 * records with the live topology and nodes, Reset does so after its writes; a difference brings a
 * warning, then a full rebuild.
 */
#include "gui/shared/widgets/loadbalancer/loadbalancerdialog.h"

#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/loadbalancer/listnodedelegate.h"
#include "gui/shared/widgets/loadbalancer/noderesourcewidget.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"

#include "common/helpers/resourceutils.h"
#include "common/slice/services/resource.h"
#include "common/slice/topology/topology.h"

#include "ui_loadbalancerdialog.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpacerItem>

namespace Qsv {

LoadBalancerDialog::LoadBalancerDialog(const QList<QsmClient::GenericEntity*>& entities, QsmClient::Topology* topology,
                                       QWidget* parent)
    : QDialog(parent, Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , _ui(new Ui_LoadBalancerDialog)
    , _topology(topology)
    , _model(new LoadBalancerModel(this))
    , _nodeDelegate(new ListNodeDelegate(LoadBalancerModel::NodeColumn, LoadBalancerModel::CheckColumn, this))
{
    // Without a session no monitor is taken here, so each use of _platformMonitor below tests it
    // first.
    if (QsmClient::Session* session = QsmClient::Session::instance())
        _platformMonitor = session->platformMonitor();
    _ui->setupUi(this);
    _ui->buttonReset->setIcon(Resources::getIcon(ICON_GENERATE));
    _ui->buttonCompute->setIcon(Resources::getIcon(ICON_PLAY));

    // The view works on proxy indexes and the rest of the dialog on indexes of _model. The two
    // differ as soon as the table is sorted, so a row number must not be carried from one to the
    // other.
    auto* proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(_model);
    proxy->setSortRole(LoadBalancerModel::SortRole);
    proxy->setFilterKeyColumn(0);
    _ui->tableView->setModel(proxy);
    _ui->tableView->hideColumn(LoadBalancerModel::CpuColumn);
    _ui->tableView->hideColumn(LoadBalancerModel::MemoryColumn);
    _ui->tableView->sortByColumn(0, Qt::AscendingOrder);
    for (int column = 0; column < LoadBalancerModel::InformationColumn; ++column)
        _ui->tableView->resizeColumnToContents(column);
    _ui->tableView->disabledDoubleClickHeader();
    _ui->tableView->horizontalHeader()->setContextMenuPolicy(Qt::NoContextMenu);
    _ui->tableView->setItemDelegate(_nodeDelegate);
    // Connected before _initData fills the model, and after the delegate is set, so that the first
    // rows get their editors by the same path as later ones.
    connect(proxy, &QAbstractItemModel::modelReset, this, &LoadBalancerDialog::_modelResetSlot);
    connect(proxy, &QAbstractItemModel::rowsInserted, this, &LoadBalancerDialog::_rowsInsertedSlot);
    _ui->tableView->addAction(_ui->actionSelectAll);
    _ui->tableView->addAction(_ui->actionUnselect_All);
    _ui->tableView->addAction(_ui->actionInverse_Selection);
    _ui->tableView->setContextMenuPolicy(Qt::ActionsContextMenu);

    // The layout holds the spacer only between _initNodeWidgets and _cleanAll; the dialog keeps it
    // across rebuilds and deletes it itself.
    _nodeSpacer = new QSpacerItem(2, 4, QSizePolicy::Minimum, QSizePolicy::Expanding);
    _placementNote = new QLabel(this);
    _placementNote->setObjectName(QStringLiteral("placementNote"));
    _placementNote->setWordWrap(true);
    _placementNote->setTextFormat(Qt::PlainText);
    _placementNote->hide();
    _ui->gridLayout->addWidget(_placementNote, 3, 0, 1, 7);
    _createNoNodeLabel();
    _fillCombobox();
    // Comes after the spacer, the note and the label are made, since filling the rows and gauges
    // uses all three.
    _initData(entities);

    // The class properties are set before the style sheet is applied, because Qt does not restyle
    // a widget by itself when a property used in a selector changes later.
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setProperty("class", QStringLiteral("btn--primary"));
    _ui->buttonBox->button(QDialogButtonBox::Cancel)->setProperty("class", QStringLiteral("btn--secondary"));
    _ui->buttonBox->setStyleSheet(qApp->styleSheet());

    if (_platformMonitor) {
        connect(_platformMonitor, &QsmClient::PlatformMonitor::nodeAdded, this, &LoadBalancerDialog::_nodeAddedSlot);
        connect(_platformMonitor, &QsmClient::PlatformMonitor::nodeRemoved, this, &LoadBalancerDialog::_nodeRemovedSlot);
    }
}

LoadBalancerDialog::~LoadBalancerDialog()
{
    // Hidden while its rows and editors still exist: QDialog's own destructor hides a
    // shown dialog after they are gone, and the hiding reaches every child.
    hide();
    // Must run while _ui is alive: it takes the gauges, the label and the spacer out of a layout
    // reached through _ui.
    _cleanAll();
    delete _model;
    _model = nullptr;
    delete _ui;
    // _cleanAll has taken the spacer out of the layout, and removeItem leaves the deletion to the
    // caller. Left in the layout, it would be deleted a second time with it.
    delete _nodeSpacer;
}

// Called by the constructor and again by _initNodeWidgets after a rebuild, as _cleanAll disposes
// of the label. It starts hidden and shows only when there is no gauge.
void LoadBalancerDialog::_createNoNodeLabel()
{
    _noNodeLabel = new QLabel(tr("No node is registered with the master"), this);
    _noNodeLabel->setAlignment(Qt::AlignHCenter);
    _noNodeLabel->setStyleSheet(QStringLiteral("QLabel{color:red;}"));
    _noNodeLabel->hide();
}

// ---- Rows ----------------------------------------------------------------------------

void LoadBalancerDialog::_initData(const QList<QsmClient::GenericEntity*>& entities)
{
    _initEntityList(entities);
    _model->setEntityList(_entityInformationHash.values());
    if (_entityInformationHash.isEmpty()) {
        _ui->actionSelectAll->setEnabled(false);
        _ui->actionUnselect_All->setEnabled(false);
        _ui->actionInverse_Selection->setEnabled(false);
    }
    _initNodeWidgets();
    _updatePlacementNote();
}

// Counts the defined records and picks the sentence. With three rows, three defined gives the
// "nothing to place" text, one defined gives the "greyed rows" text, and none defined gives an
// empty text, which hides the note. An empty table also hides it, since "all" needs at least one
// record.
void LoadBalancerDialog::_updatePlacementNote()
{
    if (!_placementNote)
        return;
    int defined = 0;
    for (const EntityLocalInformation& record : qAsConst(_entityInformationHash))
        defined += record.defined;
    const bool all = !_entityInformationHash.isEmpty() && defined == _entityInformationHash.size();
    _placementNote->setText(all ? tr("Every entity here is already defined on a node, so there is nothing to place. "
                                     "Undefine the ones to place again.")
                                : defined > 0 ? tr("Greyed rows are defined already and stay on their node.")
                                              : QString());
    _placementNote->setVisible(!_placementNote->text().isEmpty());
}

// Gives every entity of the topology a record, then excludes those the caller did not ask for. An
// empty list means no restriction, which is how _resetData rebuilds. The list must hold no null
// pointer.
void LoadBalancerDialog::_initEntityList(const QList<QsmClient::GenericEntity*>& entities)
{
    QSet<qint64> ids;
    for (const QsmClient::GenericEntity* entity : entities)
        ids.insert(entity->getId());
    _entityInformationHash = _getEntitiesFromTopology(true);
    if (ids.isEmpty())
        return;
    for (EntityLocalInformation& record : _entityInformationHash) {
        // Only a row that would be placed automatically is switched off. Defined rows and rows
        // without a node to go to are Fixed and keep that state whatever the caller's list holds.
        if (!ids.contains(record.entityId) && record.node == LoadBalancerNode::automatic()) {
            record.state = EntityLocalInformation::Excluded;
            record.node = LoadBalancerNode::notDefined();
        }
    }
}

// Serves two purposes: with placement it builds the rows, without it a snapshot for
// _validateEntityData to compare them with. A null topology gives an empty hash.
QHash<qint64, EntityLocalInformation> LoadBalancerDialog::_getEntitiesFromTopology(bool withPlacement)
{
    QHash<qint64, EntityLocalInformation> records;
    if (!_topology)
        return records;
    const QHash<qint64, QsmClient::GenericEntity*> entities = _topology->getEntities(false);
    for (QsmClient::GenericEntity* entity : entities) {
        // This runs again at each validation, so the connection must be unique; otherwise one
        // refresh would call the slot once per earlier run, and move the estimates in the gauges
        // each time.
        connect(entity, &QsmClient::GenericEntity::refreshed, this, &LoadBalancerDialog::_entityRefreshedSlot,
                Qt::UniqueConnection);
        const EntityLocalInformation record = _generateEntityLocalInformation(entity, withPlacement);
        // A comparison record is Fixed, so a validation run never changes _canCompute here.
        if (record.state == EntityLocalInformation::Included)
            _canCompute = true;
        records.insert(entity->getId(), record);
    }
    return records;
}

// Turns an entity into a record in one of three forms: defined, which is Fixed on its present
// node; undefined with no possible node, which is Fixed on "not defined" with a text saying so;
// and otherwise Included on automatic. Being defined is tested first, so a defined entity with an
// empty node list still shows its node.
EntityLocalInformation LoadBalancerDialog::_generateEntityLocalInformation(QsmClient::GenericEntity* entity,
                                                                           bool withPlacement)
{
    EntityLocalInformation record;
    QsmClient::EntityEntry* entry = entity->getEntry();
    const Qsm::Resource needs = Qsm::getResourceFromEntry(entry ? entry->entityEntry() : nullptr);
    record.cpu = needs.cpu;
    record.memory = needs.memory;
    record.entityId = entity->getId();
    record.shortName = entity->getShortName();
    record.toolTip = Resources::getToolTip(entity);
    record.nodeList = entity->getNodeList();
    record.defined = entity->isDefined();
    // Without placement the record only serves the comparison: it stays fixed, so it
    // never counts as waiting for the master.
    record.state = EntityLocalInformation::Fixed;
    if (!withPlacement)
        return record;
    record.state = EntityLocalInformation::Included;
    record.node = LoadBalancerNode::automatic();
    record.pixmap = Resources::getClassNamePixmap(entity->iceId(), false);
    if (record.defined) {
        record.state = EntityLocalInformation::Fixed;
        record.node = entity->getNodeName();
    } else if (record.nodeList.isEmpty()) {
        record.state = EntityLocalInformation::Fixed;
        record.node = LoadBalancerNode::notDefined();
        record.information = tr("No node available");
    }
    return record;
}

// Treats a reset as the insertion of all rows: five rows give the range 0 to 4. An empty model
// gives 0 to -1, for which the loop opens nothing.
void LoadBalancerDialog::_modelResetSlot()
{
    QAbstractItemModel* model = _ui->tableView->model();
    _rowsInsertedSlot(QModelIndex(), 0, model->rowCount() - 1);
}

// Opens the editors of the new rows and keeps them open, so combo box and check box show without a
// click. The rows are the proxy's, as the signals come from it.
void LoadBalancerDialog::_rowsInsertedSlot(const QModelIndex& parent, int start, int end)
{
    QAbstractItemModel* model = _ui->tableView->model();
    for (int row = start; row <= end; ++row) {
        for (const int column : {int(LoadBalancerModel::NodeColumn), int(LoadBalancerModel::CheckColumn)}) {
            const QModelIndex index = model->index(row, column, parent);
            if (index.isValid())
                _ui->tableView->openPersistentEditor(index);
        }
    }
    // The node column as wide as its widest choice, so that no node name is cut.
    int widest = 0;
    // Measures all rows, not just the new ones, and only ever widens the column. With the column
    // at 100 and a widest hint of 128, it becomes 130; a later widest of 90 leaves it at 130.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (QWidget* editor = _ui->tableView->indexWidget(model->index(row, LoadBalancerModel::NodeColumn)))
            widest = qMax(widest, editor->sizeHint().width() + 2);
    }
    if (widest > _ui->tableView->columnWidth(LoadBalancerModel::NodeColumn))
        _ui->tableView->setColumnWidth(LoadBalancerModel::NodeColumn, widest);
}

// Merges an entity's fresh data into its row without losing what the user chose. Only what the
// entity itself reports is renewed; needs, state and, while it is undefined, node and information
// come from the old record. The gauges are corrected when the entity became defined or undefined
// in between.
void LoadBalancerDialog::_entityRefreshedSlot(QsmClient::GenericEntity* genericEntity)
{
    if (!genericEntity || !_entityInformationHash.contains(genericEntity->getId()))
        return;
    const qint64 id = genericEntity->getId();
    const EntityLocalInformation old = _entityInformationHash.value(id);
    EntityLocalInformation record = _generateEntityLocalInformation(genericEntity, true);
    // The needs stay as the row was built: the gauges hold those estimates, and the check
    // before Compute, Reset and OK reports a change and rebuilds.
    record.cpu = old.cpu;
    record.memory = old.memory;
    if (!record.defined) {
        // The user's choice survives the refresh.
        record.node = old.node;
        record.information = old.information;
        // Undefined meanwhile: the row is again one to place on the node it keeps, and
        // that node's gauge counts it, as a choice of the user's would.
        if (old.defined && old.state == EntityLocalInformation::Included && LoadBalancerNode::isNode(old.node)) {
            if (NodeResourceWidget* gauge = _nodeWidgetHash.value(old.node))
                gauge->addPrevisionResource(old.cpu, old.memory);
        }
    } else if (!old.defined && LoadBalancerNode::isNode(old.node)) {
        // Defined meanwhile (by another client, say): its estimate leaves the node the row
        // had chosen, since it is not going there.
        if (NodeResourceWidget* gauge = _nodeWidgetHash.value(old.node))
            gauge->removePrevisionResource(old.cpu, old.memory);
    }
    // The state is kept even when the entity has become defined, so an Included row may be
    // defined. Code that places rows must therefore test the defined flag as well as the state.
    record.state = old.state;
    // The record is stored before the model and the delegate hear of it, so that a slot they set
    // off reads the new data.
    _entityInformationHash.insert(id, record);
    _model->changeEntity(id, record);
    const int row = _model->getRowFromID(id);
    _nodeDelegate->changeEntity(id, _model->index(row, LoadBalancerModel::NodeColumn));
    _updatePlacementNote();
}

// Writes one cell of the model by entity id, whatever the sort order; an id without a row is
// ignored. The change can reach the row's editor, whose report enters the dialog's change slots
// again, so callers must not keep iterators into the record hash across this call.
void LoadBalancerDialog::_writeCell(qint64 entityId, int column, const QVariant& value)
{
    const int row = _model->getRowFromID(entityId);
    if (row >= 0)
        _model->setData(_model->index(row, column), value, Qt::EditRole);
}

// ---- Compute, define, reset ----------------------------------------------------------

void LoadBalancerDialog::on_buttonCompute_clicked()
{
    if (_isDataValid())
        _compute();
}

// Sends the rows to place to the topology and returns; the answer comes in one of the two
// callbacks.
void LoadBalancerDialog::_compute()
{
    if (!_topology)
        return;
    QMap<qint64, QString> chosen;
    for (const EntityLocalInformation& record : qAsConst(_entityInformationHash)) {
        // A row defined since it was built keeps its state but has nothing to place.
        if (record.nodeList.isEmpty() || record.state != EntityLocalInformation::Included || record.defined)
            continue;
        // A row on automatic goes with an empty name, a row with a chosen node with that name.
        // Entity 7 on automatic and entity 9 on "n1" are sent as 7 with an empty string and 9 with
        // "n1".
        chosen.insert(record.entityId, LoadBalancerNode::isNode(record.node) ? record.node : QString());
    }
    // The combo box index is used as the map's key. _fillCombobox adds the names in key order, so
    // index and key agree as long as the keys run 0, 1, 2 without a gap. An index that is not a
    // key, such as -1 for an empty box, sends 0.
    const QMap<int, Qsm::BalancingBehaviorInfo>& behaviors = _topology->getMapBehavior();
    const auto behavior = behaviors.constFind(_ui->comboBox->currentIndex());
    const int behaviorValue = behavior == behaviors.cend() ? 0 : int(behavior->behavior);
    // The request's rows go with it: the master may answer for others.
    const QList<qint64> keys = chosen.keys();
    const QSet<qint64> requested(keys.cbegin(), keys.cend());
    // The dialog may be closed and destroyed before the answer; the guarded pointer is then null
    // and the callback does nothing.
    QPointer<LoadBalancerDialog> self(this);
    _topology->computeDefineInfos(
        chosen, behaviorValue,
        [self, requested](const QMap<qint64, QString>& placed) {
            if (self)
                self->_computeDefineInfosSlot(placed, requested);
        },
        [self](const QString& reason) {
            if (self)
                self->_computeFailed(reason);
        });
    // Locks the table during the request, so that the user changes no row the answer is about.
    // Both callbacks unlock it.
    _enableInterface(false, true);
}

// Takes over the nodes of the answer, but only for entities that were in the request. It writes
// just the cells; record and gauges follow when the changed editor reports to
// nodeChangeToComboboxSlot.
void LoadBalancerDialog::_computeDefineInfosSlot(const QMap<qint64, QString>& placed, const QSet<qint64>& requested)
{
    for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
        if (!requested.contains(it.key()))
            continue;
        _writeCell(it.key(), LoadBalancerModel::NodeColumn, it.value());
    }
    _enableInterface(true, false);
}

void LoadBalancerDialog::_computeFailed(const QString& reason)
{
    _enableInterface(true, false);
    // The sentence is the Logs line already.
    openPlainBox(QMessageBox::Critical, tr("Placement not computed"), reason, this);
}

void LoadBalancerDialog::on_buttonBox_accepted()
{
    if (_isDataValid())
        _defineEntity();
}

// Defines the rows that are Included, still undefined and on a real node, then closes the dialog.
// Rows left on automatic are passed over, so they stay undefined unless Compute or the user gave
// them a node first.
void LoadBalancerDialog::_defineEntity()
{
    const QHash<qint64, QsmClient::GenericEntity*> entities = _topology ? _topology->getEntities(false)
                                                                        : QHash<qint64, QsmClient::GenericEntity*>();
    for (const EntityLocalInformation& record : qAsConst(_entityInformationHash)) {
        if (record.defined || !LoadBalancerNode::isNode(record.node) || record.state != EntityLocalInformation::Included)
            continue;
        // The entity is looked up by id among the live ones instead of being kept in the record,
        // so one that has left the topology is skipped.
        if (QsmClient::GenericEntity* entity = entities.value(record.entityId))
            entity->define(record.node);
    }
    accept();
}

// Puts the rows that have a node back on automatic; excluded and defined rows stay as they are.
// The validation after it is called for its effect: it unlocks the interface, or warns and
// rebuilds when the data has changed.
void LoadBalancerDialog::on_buttonReset_clicked()
{
    // Works on a copy, because each write can come back through the editor and change the hash.
    const QList<EntityLocalInformation> records = _entityInformationHash.values();
    for (const EntityLocalInformation& record : records) {
        if (!record.defined && LoadBalancerNode::isNode(record.node) && record.state == EntityLocalInformation::Included)
            _writeCell(record.entityId, LoadBalancerModel::NodeColumn, LoadBalancerNode::automatic());
    }
    _isDataValid();
}

// Empties the dialog for a rebuild or for destruction: the delegate's bookkeeping, the rows, the
// records, then the gauges. _initData can follow directly, since _initNodeWidgets puts the spacer
// back and makes a new label.
void LoadBalancerDialog::_cleanAll()
{
    if (_nodeDelegate)
        _nodeDelegate->clear();
    if (_model)
        _model->clear();
    _entityInformationHash.clear();
    for (NodeResourceWidget* gauge : qAsConst(_nodeWidgetHash)) {
        _ui->verticalLayout_2->removeWidget(gauge);
        delete gauge;
    }
    _nodeWidgetHash.clear();
    _ui->verticalLayout_2->removeItem(_nodeSpacer);
    if (_noNodeLabel) {
        _ui->verticalLayout_2->removeWidget(_noNodeLabel);
        _noNodeLabel->deleteLater();
        _noNodeLabel = nullptr;
    }
    _nodeOverloadHash.clear();
}

void LoadBalancerDialog::_resetData()
{
    _cleanAll();
    // The empty list drops the caller's first selection: after a rebuild, each undefined entity
    // that has a possible node is Included.
    _initData({});
}

// Three combinations are used: enabled without loading when the table can be edited, loading
// without enabled while a placement is computed, and neither when no node exists or a warning is
// open. Cancel is not touched, so the dialog can be left in each of them.
void LoadBalancerDialog::_enableInterface(bool enabled, bool loading)
{
    _ui->progressBar->setVisible(loading);
    _ui->tableView->setEnabled(enabled);
    _ui->comboBox->setEnabled(enabled);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enabled);
    _ui->buttonReset->setEnabled(enabled);
    // Compute also needs something to place. The change slots, which move _canCompute later, read
    // the table's enabled state to apply the same rule.
    _ui->buttonCompute->setEnabled(enabled && _canCompute);
}

void LoadBalancerDialog::_noRessourceWidget()
{
    if (_noNodeLabel)
        _noNodeLabel->show();
    _enableInterface(false, false);
}

// ---- Nodes ---------------------------------------------------------------------------

void LoadBalancerDialog::_fillCombobox()
{
    if (!_topology)
        return;
    // Filled once by the constructor and left alone by _cleanAll, so the chosen behavior outlives
    // a rebuild.
    const QMap<int, Qsm::BalancingBehaviorInfo>& behaviors = _topology->getMapBehavior();
    for (const Qsm::BalancingBehaviorInfo& info : behaviors)
        _ui->comboBox->insertItem(_ui->comboBox->count(), info.name);
}

void LoadBalancerDialog::_initNodeWidgets()
{
    const QHash<QString, QsmClient::NodeInformation*> nodes = _platformMonitor
        ? _platformMonitor->getNodeInformationHash()
        : QHash<QString, QsmClient::NodeInformation*>();
    // Spacer and label go in first and stay the last two items of the layout; _addNodeWidget and
    // _removeNodeWidget count on exactly these two.
    _ui->verticalLayout_2->addItem(_nodeSpacer);
    if (!_noNodeLabel)
        _createNoNodeLabel();
    _ui->verticalLayout_2->addWidget(_noNodeLabel);
    if (nodes.isEmpty()) {
        _noRessourceWidget();
        return;
    }
    QList<QPair<QString, int>> words;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        _addNodeWidget(it.key(), it.value());
        int word = 1;
        // Overload means strictly above the maximum: a node at 400 of 400 is not overloaded, one
        // at 401 is.
        if (it.value()->getQsmCurrentCpu() > it.value()->getQsmMaxCpu())
            word += NodeResourceWidget::CpuOverload;
        if (it.value()->getQsmCurrentMemory() > it.value()->getQsmMaxMemory())
            word += NodeResourceWidget::MemoryOverload;
        words.append({it.key(), word});
    }
    // The slot is called directly because a gauge is connected only after its construction, so
    // nothing it emits while being built is heard. No Included row is on a node yet; this only
    // stores the texts that a row receives when it chooses the node.
    for (const auto& word : qAsConst(words))
        _overloadedSlot(word.first, word.second);
    _enableInterface(true, false);
}

// Adds a node's gauge, replacing the one already there under the same key, so a node that is
// announced twice still has one gauge. A null node changes nothing.
void LoadBalancerDialog::_addNodeWidget(const QString& nodeKey, const QsmClient::NodeInformation* node)
{
    if (!node)
        return;
    // isHidden tells whether the label itself was hidden. isVisible would also be false for a
    // shown label while the dialog is not on screen yet, as during construction.
    if (_noNodeLabel && !_noNodeLabel->isHidden())
        _noNodeLabel->hide();
    if (NodeResourceWidget* old = _nodeWidgetHash.take(nodeKey)) {
        _ui->verticalLayout_2->removeWidget(old);
        old->deleteLater();
    }
    auto* gauge = new NodeResourceWidget(node, this);
    _nodeWidgetHash.insert(nodeKey, gauge);
    // Inserts before the spacer and the label. With three gauges the count is 5, so the new one
    // goes to position 3, right after them.
    _ui->verticalLayout_2->insertWidget(_ui->verticalLayout_2->count() - 2, gauge, 0);
    connect(gauge, &NodeResourceWidget::overloaded, this, &LoadBalancerDialog::_overloadedSlot);
}

void LoadBalancerDialog::_nodeAddedSlot(const QString& nodeKey)
{
    if (!_platformMonitor)
        return;
    _addNodeWidget(nodeKey, _platformMonitor->getNodeInformation(nodeKey));
    // Unlocks a dialog that was locked for want of a node.
    _enableInterface(true, false);
}

void LoadBalancerDialog::_nodeRemovedSlot(const QString& nodeKey) { _removeNodeWidget(nodeKey); }

void LoadBalancerDialog::_removeNodeWidget(const QString& nodeKey)
{
    NodeResourceWidget* gauge = _nodeWidgetHash.take(nodeKey);
    if (!gauge)
        return;
    _ui->verticalLayout_2->removeWidget(gauge);
    // The gauge lives on until the event loop deletes it; cut off now, it can no longer report an
    // overload for a node that is gone.
    disconnect(gauge, nullptr, nullptr, nullptr);
    gauge->deleteLater();
    // Spacer and label make two items, so more than two means a gauge is left. From two gauges,
    // the first removal leaves 3 and ends here; the second leaves 2, and the dialog is locked.
    if (_ui->verticalLayout_2->count() > 2)
        return;
    if (_noNodeLabel)
        _noNodeLabel->show();
    _enableInterface(false, false);
}

// Turns the overload bits into a text, remembers it per node and shows it on the Included rows of
// that node. When the overload ends the text is empty, which clears those cells. An unchanged text
// ends early, so repeated signals cost no writes.
void LoadBalancerDialog::_overloadedSlot(const QString& nodeKey, int overloadState)
{
    const bool cpu = overloadState & NodeResourceWidget::CpuOverload;
    const bool memory = overloadState & NodeResourceWidget::MemoryOverload;
    QString text;
    if (cpu && memory)
        text = QCoreApplication::translate("QObject", "Cpu and Memory overflow");
    else if (cpu)
        text = QCoreApplication::translate("QObject", "Cpu overflow");
    else if (memory)
        text = QCoreApplication::translate("QObject", "Memory overflow");
    const QString current = _nodeOverloadHash.value(nodeKey);
    if (current == text)
        return;
    _nodeOverloadHash.insert(nodeKey, text);
    const QList<EntityLocalInformation> records = _entityInformationHash.values();
    for (const EntityLocalInformation& record : records) {
        if (record.node == nodeKey && record.state == EntityLocalInformation::Included)
            _writeCell(record.entityId, LoadBalancerModel::InformationColumn, _nodeOverloadHash.value(nodeKey));
    }
}

// Tells whether a row is on automatic, either among all records or only among the Included ones.
bool LoadBalancerDialog::_anyAuto(bool includedOnly) const
{
    for (const EntityLocalInformation& record : _entityInformationHash) {
        if (record.node == LoadBalancerNode::automatic()
            && (!includedOnly || record.state == EntityLocalInformation::Included))
            return true;
    }
    return false;
}

// Takes a new node for an entity, whether the user chose it or a write to the node cell brought
// it. It moves the estimate between gauges, renews the information text and brings the check state
// in line with the node.
void LoadBalancerDialog::nodeChangeToComboboxSlot(qlonglong entityId, const QString& node)
{
    auto found = _entityInformationHash.find(entityId);
    if (found == _entityInformationHash.end())
        return;
    const QString old = found->node;
    // Stored before anything is written, so that when the write below reports the same node again,
    // the comparison ends that second call and the gauges are not changed twice.
    found->node = node;
    if (old == node)
        return;
    // The model follows the editor at once: a later row-wide update would otherwise put
    // the editor back on the old choice.
    const int row = _model->getRowFromID(entityId);
    if (row >= 0 && _model->index(row, LoadBalancerModel::NodeColumn).data(LoadBalancerModel::NodeRole) != node)
        _writeCell(entityId, LoadBalancerModel::NodeColumn, node);
    // The write may have come back and changed the hash, so the iterator is fetched anew.
    found = _entityInformationHash.find(entityId);
    _canCompute = node == LoadBalancerNode::automatic() || _anyAuto(false);
    if (row < 0)
        return;
    const qint64 cpu = found->cpu;
    const qint64 memory = found->memory;
    // Moving an entity with a cpu need of 200 from "n1" to "n2" takes 200 off the gauge of "n1"
    // here and adds 200 to that of "n2" below. Automatic and "not defined" have no gauge, so such
    // a side is skipped.
    if (LoadBalancerNode::isNode(old)) {
        _writeCell(entityId, LoadBalancerModel::InformationColumn, QString());
        if (NodeResourceWidget* gauge = _nodeWidgetHash.value(old))
            gauge->removePrevisionResource(cpu, memory);
    }
    // The old node's text has been cleared by now, so the new node's known overload is not wiped
    // out. If the added estimate itself causes an overload, the gauge's signal brings the text
    // through _overloadedSlot.
    if (LoadBalancerNode::isNode(node)) {
        const auto overload = _nodeOverloadHash.constFind(node);
        if (overload != _nodeOverloadHash.cend())
            _writeCell(entityId, LoadBalancerModel::InformationColumn, *overload);
        if (NodeResourceWidget* gauge = _nodeWidgetHash.value(node))
            gauge->addPrevisionResource(cpu, memory);
    }
    // The calls above may have come back here: look the record up again.
    found = _entityInformationHash.find(entityId);
    if (found == _entityInformationHash.end())
        return;
    // Choosing "not defined" unchecks an Included row, and a new choice on an Excluded row checks
    // it again. The state is set before the cell, so the check box's report finds it equal in
    // nodeChangeToCheckSlot and stops there.
    if (found->state == EntityLocalInformation::Included && node == LoadBalancerNode::notDefined()) {
        found->state = EntityLocalInformation::Excluded;
        _writeCell(entityId, LoadBalancerModel::CheckColumn, EntityLocalInformation::Excluded);
    } else if (found->state == EntityLocalInformation::Excluded) {
        found->state = EntityLocalInformation::Included;
        _writeCell(entityId, LoadBalancerModel::CheckColumn, EntityLocalInformation::Included);
    }
    _ui->buttonCompute->setEnabled(_canCompute && _ui->tableView->isEnabled());
}

// Takes a new check state for an entity. Checking puts the row on automatic, not back on an
// earlier node; unchecking takes its estimate off the gauge and makes it "not defined". Defined
// rows and unchanged states are ignored.
void LoadBalancerDialog::nodeChangeToCheckSlot(qlonglong entityId, int state)
{
    auto found = _entityInformationHash.find(entityId);
    if (found == _entityInformationHash.end() || found->defined || found->state == state)
        return;
    found->state = state;
    if (state == EntityLocalInformation::Included) {
        _canCompute = true;
        found->node = LoadBalancerNode::automatic();
    } else if (state == EntityLocalInformation::Excluded) {
        _canCompute = false;
        if (found->node != LoadBalancerNode::automatic()) {
            if (NodeResourceWidget* gauge = _nodeWidgetHash.value(found->node))
                gauge->removePrevisionResource(found->cpu, found->memory);
        }
        // Lowering the gauge can signal an overload change, which writes cells; the iterator is
        // therefore fetched again.
        found = _entityInformationHash.find(entityId);
        found->node = LoadBalancerNode::notDefined();
        // The row is already Excluded here, so Compute stays available only if another Included
        // row is on automatic.
        _canCompute = _anyAuto(true);
    }
    if (_model->getRowFromID(entityId) < 0)
        return;
    const QString node = found->node;
    const bool placeable = !found->nodeList.isEmpty();
    // The record already holds this node, so the combo box's report ends at once in
    // nodeChangeToComboboxSlot and the estimate is not taken off a second time.
    _writeCell(entityId, LoadBalancerModel::NodeColumn, node);
    // The box is unchecked only for a row that could have been placed; one without a possible node
    // shows Included although its node is "not defined".
    _writeCell(entityId, LoadBalancerModel::CheckColumn,
               node == LoadBalancerNode::notDefined() && placeable ? EntityLocalInformation::Excluded
                                                                   : EntityLocalInformation::Included);
    _ui->buttonCompute->setEnabled(_canCompute && _ui->tableView->isEnabled());
}

// Writes only the check cells of the Excluded rows; node, state and gauges follow through
// nodeChangeToCheckSlot. Fixed rows match neither state and are left alone, as in the two actions
// below.
void LoadBalancerDialog::on_actionSelectAll_triggered()
{
    const QList<EntityLocalInformation> records = _entityInformationHash.values();
    for (const EntityLocalInformation& record : records) {
        if (record.state == EntityLocalInformation::Excluded)
            _writeCell(record.entityId, LoadBalancerModel::CheckColumn, EntityLocalInformation::Included);
    }
}

void LoadBalancerDialog::on_actionUnselect_All_triggered()
{
    const QList<EntityLocalInformation> records = _entityInformationHash.values();
    for (const EntityLocalInformation& record : records) {
        if (record.state == EntityLocalInformation::Included)
            _writeCell(record.entityId, LoadBalancerModel::CheckColumn, EntityLocalInformation::Excluded);
    }
}

void LoadBalancerDialog::on_actionInverse_Selection_triggered()
{
    // The states are read from the copy, so a row just switched is not seen in its new state and
    // switched back.
    const QList<EntityLocalInformation> records = _entityInformationHash.values();
    for (const EntityLocalInformation& record : records) {
        if (record.state == EntityLocalInformation::Included)
            _writeCell(record.entityId, LoadBalancerModel::CheckColumn, EntityLocalInformation::Excluded);
        else if (record.state == EntityLocalInformation::Excluded)
            _writeCell(record.entityId, LoadBalancerModel::CheckColumn, EntityLocalInformation::Included);
    }
}

// ---- Validation ----------------------------------------------------------------------

QString LoadBalancerDialog::_validateEntityData()
{
    // A fresh snapshot is compared with the rows, and the first difference found is returned as
    // the message; an empty string means that none was found.
    const QHash<qint64, EntityLocalInformation> fresh = _getEntitiesFromTopology(false);
    for (const EntityLocalInformation& record : qAsConst(_entityInformationHash)) {
        // Names go into the warning's markup as text.
        const QString name = record.shortName.toHtmlEscaped();
        const auto now = fresh.constFind(record.entityId);
        // Rows to be placed are compared in full: a need of 200 when the row was built and 250 now
        // is a change. For the others, only existence and the defined flag count, as their needs
        // are in no request.
        if (record.state == EntityLocalInformation::Included && record.node != LoadBalancerNode::notDefined()) {
            if (now == fresh.cend())
                return tr("Entity \"%1\" does not exist").arg(name);
            if (now->cpu != record.cpu || now->memory != record.memory)
                return tr("Properties of \"%1\" have changed").arg(name);
            if (now->defined != record.defined)
                return now->defined ? tr("\"%1\" is already defined").arg(name) : tr("\"%1\" is not defined").arg(name);
        }
        if (now == fresh.cend())
            return tr("Entity \"%1\" does not exist").arg(name);
        const QsmClient::GenericEntity* entity = _topology ? _topology->getEntityById(record.entityId) : nullptr;
        // A definition already reported by the refreshed signal is in the record and passes; what
        // shows here is a change that the row has not taken over.
        if (!entity || record.defined != entity->isDefined())
            return tr("Status of \"%1\" have changed").arg(name);
    }
    return QString();
}

QString LoadBalancerDialog::_validateNodeData()
{
    const QHash<QString, QsmClient::NodeInformation*> nodes = _platformMonitor
        ? _platformMonitor->getNodeInformationHash()
        : QHash<QString, QsmClient::NodeInformation*>();
    // Goes through the gauges, not the live nodes, so a node without a gauge is no reason to
    // reject the data.
    for (auto it = _nodeWidgetHash.cbegin(); it != _nodeWidgetHash.cend(); ++it) {
        const QString name = it.value()->nodeName().toHtmlEscaped();
        const QsmClient::NodeInformation* node = nodes.value(it.key());
        if (!node)
            return tr("Node \"%1\" does not exist").arg(name);
        // Compared with the gauge's initial figures, because its prevision moves with each choice
        // the user makes.
        if (node->getQsmCurrentCpu() != it.value()->initialCpu()
            || node->getQsmCurrentResources().memory != it.value()->inititalMemory())
            return tr("Node \"%1\" state changed.").arg(name);
    }
    return QString();
}

// More than a test: on failure it warns, locks the interface and arranges the rebuild; on success
// it unlocks the interface. Nodes are checked only when the entities have passed, so one message
// is shown at a time.
bool LoadBalancerDialog::_isDataValid()
{
    QString message = _validateEntityData();
    if (message.isEmpty())
        message = _validateNodeData();
    if (!message.isEmpty()) {
        _displayError(message);
        return false;
    }
    _enableInterface(true, false);
    return true;
}

void LoadBalancerDialog::_displayError(const QString& message)
{
    // The one failure form, in rich text: the message breaks its line and escapes its names.
    QMessageBox* box = makeFailureBox(QMessageBox::Warning, tr("Warning"),
                                      message + tr("<br/>The load balancer will reset."), this);
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The rebuild waits for the user to have read why.
    connect(box, &QDialog::finished, this, &LoadBalancerDialog::_resetData);
    // Locked before the box opens, because open returns at once and the outdated rows must not be
    // edited meanwhile. The rebuild sets the interface again at its end, according to the nodes it
    // finds.
    _enableInterface(false, false);
    box->open();
}

} // namespace Qsv
