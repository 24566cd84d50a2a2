#pragma once
// The monitoring side bar: the live figures (CPU, memory, network, disks) of the one entity
// selected in the workspace, from the sample its node monitor holds, rewritten in place on
// every push.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/treemodel/treemodel.h"
#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <memory>

namespace Qsm {
class DomainMonitoringData;
} // namespace Qsm

namespace QsmClient {
class GenericEntity;
class NodeMonitor;
} // namespace QsmClient

namespace Qsv {

// One row: a label, and its value with a unit.
class EntityMonitoringNode : public TreeModelItem
{
    Q_OBJECT
public:
    EntityMonitoringNode(QString name, QString unit, QObject* parent);

    // An empty unit keeps the current one.
    void updateValue(const QString& value, const QString& unit);
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(int column, int role) const override;

private:
    QString _name;
    QString _value;
    QString _unit;
};

// A flat list of rows bound to one machine's samples in its node monitor. Rows are never
// removed by a push, only by binding another entity. GUI thread only.
class CORVANELGUI_EXPORT EntityMonitoringModel : public TreeModel
{
    Q_OBJECT
public:
    explicit EntityMonitoringModel(QObject* parent = nullptr);
    ~EntityMonitoringModel() override;

    // Null, or an entity without a machine sample now: empty and unbound.
    void setEntity(QsmClient::GenericEntity* entity);
    qint64 entityId() const { return _entityId; }
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private Q_SLOTS:
    void _monitorDataUpdated();
    void _monitorDestroyedSlot();

private:
    void _updateDomainData(const std::shared_ptr<Qsm::DomainMonitoringData>& data);
    EntityMonitoringNode* _nodeByKey(const QString& key, const QString& unit);
    void _clearRows();

    qint64 _entityId = 0;
    QPointer<QsmClient::NodeMonitor> _monitor;
    QHash<QString, EntityMonitoringNode*> _nodeHash;
    bool _resetting = false;
};

class CORVANELGUI_EXPORT EntityMonitorWidget : public SideBarTreeWidget
{
    Q_OBJECT
public:
    explicit EntityMonitorWidget(QWidget* parent = nullptr);
    ~EntityMonitorWidget() override;
    static QString title();
    EntityMonitoringModel* model() const { return _model; }

protected:
    void _indexClicked(const QModelIndex&) override {}
    void _indexDoubleClicked(const QModelIndex&) override {}
    void _contextMenuRequested(const QModelIndex&, const QPoint&) override {}

private Q_SLOTS:
    void _selectionChangedSlot(QList<QsmClient::GenericEntity*> selectedEntities);
    void _topologyChangedSlot();
    void _currentEntityDestroyed();
    void _currentEntityStatusChanged();

private:
    void _setEntity(QsmClient::GenericEntity* entity);

    EntityMonitoringModel* _model;
    QPointer<QsmClient::GenericEntity> _currentEntity;
};

} // namespace Qsv
