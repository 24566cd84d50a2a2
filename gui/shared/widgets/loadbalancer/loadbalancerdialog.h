#pragma once
// Places the entities of one open topology on the nodes of the mesh: a row per entity
// (wires aside) with its node choice, a gauge per node, a placement computed by the
// master for the included rows, and on OK the definition of the undefined included rows
// that have a node. Follows nodes joining and leaving while open. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/loadbalancer/loadbalancermodel.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

class QLabel;
class QSpacerItem;
class Ui_LoadBalancerDialog;

namespace QsmClient {
class GenericEntity;
class NodeInformation;
class PlatformMonitor;
class Topology;
} // namespace QsmClient

namespace Qsv {

class ListNodeDelegate;
class NodeResourceWidget;

class CORVANELGUI_EXPORT LoadBalancerDialog : public QDialog
{
    Q_OBJECT

public:
    // `entities`: the selection; undefined entities outside it start excluded (none
    // selected: every placeable undefined entity starts on "Auto").
    LoadBalancerDialog(const QList<QsmClient::GenericEntity*>& entities, QsmClient::Topology* topology, QWidget* parent);
    ~LoadBalancerDialog() override;

public Q_SLOTS:
    void nodeChangeToComboboxSlot(qlonglong entityId, const QString& node);
    void nodeChangeToCheckSlot(qlonglong entityId, int state);

private Q_SLOTS:
    void _modelResetSlot();
    void _rowsInsertedSlot(const QModelIndex& parent, int start, int end);
    void _overloadedSlot(const QString& nodeKey, int overloadState);
    void _nodeAddedSlot(const QString& nodeKey);
    void _nodeRemovedSlot(const QString& nodeKey);
    void _entityRefreshedSlot(QsmClient::GenericEntity* genericEntity);
    void on_buttonBox_accepted();
    void on_buttonCompute_clicked();
    void on_buttonReset_clicked();
    void on_actionSelectAll_triggered();
    void on_actionUnselect_All_triggered();
    void on_actionInverse_Selection_triggered();

private:
    friend class LoadBalancerDialogTest;

    // The reply of a compute, applied to the rows that were in its request only.
    void _computeDefineInfosSlot(const QMap<qint64, QString>& placed, const QSet<qint64>& requested);
    void _computeFailed(const QString& reason);
    void _enableInterface(bool enabled, bool loading);
    void _noRessourceWidget();
    void _resetData();
    void _cleanAll();
    QHash<qint64, EntityLocalInformation> _getEntitiesFromTopology(bool withPlacement);
    EntityLocalInformation _generateEntityLocalInformation(QsmClient::GenericEntity* entity, bool withPlacement);
    void _initData(const QList<QsmClient::GenericEntity*>& entities);
    void _initEntityList(const QList<QsmClient::GenericEntity*>& entities);
    void _compute();
    void _defineEntity();
    void _fillCombobox();
    void _initNodeWidgets();
    void _addNodeWidget(const QString& nodeKey, const QsmClient::NodeInformation* node);
    void _removeNodeWidget(const QString& nodeKey);
    QString _validateEntityData();
    QString _validateNodeData();
    bool _isDataValid();
    void _displayError(const QString& message);
    void _writeCell(qint64 entityId, int column, const QVariant& value);
    bool _anyAuto(bool includedOnly) const;
    void _createNoNodeLabel();
    void _updatePlacementNote();

    Ui_LoadBalancerDialog* _ui;
    // Guarded: the topology may go while the dialog waits for its watcher to close it.
    QPointer<QsmClient::Topology> _topology;
    LoadBalancerModel* _model;
    QHash<qint64, EntityLocalInformation> _entityInformationHash;
    QHash<QString, NodeResourceWidget*> _nodeWidgetHash;
    QHash<QString, QString> _nodeOverloadHash;
    QsmClient::PlatformMonitor* _platformMonitor = nullptr;
    ListNodeDelegate* _nodeDelegate;
    bool _canCompute = false;
    QLabel* _noNodeLabel = nullptr;
    // Says why nothing can be chosen when every row is defined already.
    QLabel* _placementNote = nullptr;
    QSpacerItem* _nodeSpacer = nullptr;
};

} // namespace Qsv
