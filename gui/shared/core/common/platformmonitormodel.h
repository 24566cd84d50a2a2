#pragma once
// The platform monitor's models: the mesh list (a summary row, the master, the nodes)
// whose items answer the monitor panels' getters, and the tree of the entities defined
// on each node by type and sub-type. Both mirror client objects of the session that they
// do not own and follow their signals. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/treemodel/treemodel.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

namespace Strovex {
struct VersionInfo;
struct SystemInfo;
struct ServiceInfo;
} // namespace Strovex

namespace QsmClient {
class PlatformMonitor;
class ServiceDetails;
class NodeInformation;
class EntityInfo;
class EntityInfoHash;
} // namespace QsmClient

namespace Qsv {

// One row of the mesh list. The getters give display texts: plain values escaped for
// rich-text labels, HTML values as the client builds them (escaped there); "N/A" for a
// value the row has not, or once its server is gone. getName() is plain text.
class CORVANELGUI_EXPORT MonitorItem : public TreeModelItem
{
    Q_OBJECT
public:
    explicit MonitorItem(QObject* parent);

    QVariant data(int column, int role) const override;

    virtual QString getName() const = 0;
    virtual QString getVersion() const = 0;
    virtual Strovex::VersionInfo getVersionInfo() const = 0;
    virtual Strovex::SystemInfo getSystemInfo() const = 0;
    virtual Strovex::ServiceInfo getServiceInfo() const = 0;
    virtual QString getServiceCapabilities() const = 0;
    virtual QString getServiceHost() const = 0;
    virtual QString getSystemKernel() const = 0;
    virtual QString getSystemProcessor() const = 0;
    virtual QString getSystemMemory() const = 0;
    virtual QString getSystemSwap() const = 0;
    virtual QString getQsmMaxThread() const = 0;
    virtual QString getQsmMaxProcessors() const = 0;
    virtual QString getQsmMaxMemory() const = 0;
    virtual QString getSystemUptime() const = 0;
    virtual QString getSystemCpuLoad() const = 0;
    virtual QString getSystemMemoryLoad() const = 0;
    virtual QString getSystemSwapLoad() const = 0;
    virtual QString getDisksStatus() const = 0;
    virtual QString getServiceUptime() const = 0;
    virtual QString getQsmCpuUsage() const = 0;
    virtual QString getQsmMemoryUsage() const = 0;
    virtual QString getQsmDefinedEntities() const = 0;
    virtual QString getQsmNetcards() const = 0;

Q_SIGNALS:
    void dataChanged();

protected Q_SLOTS:
    void _infoChangedSlot();

protected:
    virtual QPixmap _getDecorationRole() const = 0;
    virtual QString _getTooltipRole() const = 0;
};

// A master or node row: forwards to its server's details, held through a guard.
class CORVANELGUI_EXPORT ServiceMonitorItem : public MonitorItem
{
    Q_OBJECT
public:
    QString getName() const override;
    QString getVersion() const override;
    Strovex::VersionInfo getVersionInfo() const override;
    Strovex::SystemInfo getSystemInfo() const override;
    Strovex::ServiceInfo getServiceInfo() const override;
    QString getServiceHost() const override;
    QString getSystemKernel() const override;
    QString getSystemProcessor() const override;
    QString getSystemMemory() const override;
    QString getSystemSwap() const override;
    QString getQsmMaxThread() const override;
    QString getSystemUptime() const override;
    QString getSystemCpuLoad() const override;
    QString getSystemMemoryLoad() const override;
    QString getSystemSwapLoad() const override;
    QString getDisksStatus() const override;
    QString getServiceUptime() const override;

protected:
    ServiceMonitorItem(QsmClient::ServiceDetails* details, QObject* parent);
    QsmClient::ServiceDetails* _details() const;

private:
    QPointer<QsmClient::ServiceDetails> _serviceDetails;
};

class CORVANELGUI_EXPORT MasterMonitorItem : public ServiceMonitorItem
{
    Q_OBJECT
public:
    MasterMonitorItem(QsmClient::ServiceDetails* masterInformation, QObject* parent);

    QString getServiceCapabilities() const override;
    QString getQsmMaxProcessors() const override;
    QString getQsmMaxMemory() const override;
    QString getQsmCpuUsage() const override;
    QString getQsmMemoryUsage() const override;
    QString getQsmDefinedEntities() const override;
    QString getQsmNetcards() const override;

protected:
    QPixmap _getDecorationRole() const override;
    QString _getTooltipRole() const override;
};

class CORVANELGUI_EXPORT NodeMonitorItem : public ServiceMonitorItem
{
    Q_OBJECT
public:
    NodeMonitorItem(QsmClient::NodeInformation* nodeInformation, QObject* parent);

    QString getServiceCapabilities() const override;
    QString getQsmMaxProcessors() const override;
    QString getQsmMaxMemory() const override;
    QString getQsmCpuUsage() const override;
    QString getQsmMemoryUsage() const override;
    QString getQsmDefinedEntities() const override;
    QString getQsmNetcards() const override;

protected:
    QPixmap _getDecorationRole() const override;
    QString _getTooltipRole() const override;

private:
    QPointer<QsmClient::NodeInformation> _nodeInformation;
};

// The whole mesh: every table getter answers one HTML table with a row per server,
// master first then the nodes by name; machine values are shown once per host.
class CORVANELGUI_EXPORT MeshMonitorItem : public MonitorItem
{
    Q_OBJECT
public:
    MeshMonitorItem(QsmClient::PlatformMonitor* monitor, QObject* parent);

    QString getName() const override;
    QString getVersion() const override;
    Strovex::VersionInfo getVersionInfo() const override;
    Strovex::SystemInfo getSystemInfo() const override;
    Strovex::ServiceInfo getServiceInfo() const override;
    QString getServiceCapabilities() const override;
    QString getServiceHost() const override;
    QString getSystemKernel() const override;
    QString getSystemProcessor() const override;
    QString getSystemMemory() const override;
    QString getSystemSwap() const override;
    QString getQsmMaxThread() const override;
    QString getQsmMaxProcessors() const override;
    QString getQsmMaxMemory() const override;
    QString getSystemUptime() const override;
    QString getSystemCpuLoad() const override;
    QString getSystemMemoryLoad() const override;
    QString getSystemSwapLoad() const override;
    QString getDisksStatus() const override;
    QString getServiceUptime() const override;
    QString getQsmCpuUsage() const override;
    QString getQsmMemoryUsage() const override;
    QString getQsmDefinedEntities() const override;
    QString getQsmNetcards() const override;

    // One server's display value (HTML-safe).
    using ServiceQuery = QString (*)(const QsmClient::ServiceDetails&);
    using NodeQuery = QString (*)(const QsmClient::NodeInformation&);

protected:
    QPixmap _getDecorationRole() const override;
    QString _getTooltipRole() const override;

private:
    struct Line
    {
        QString name;
        QString value;
        QString rowClass;
    };

    QList<Line> _buildDataList(ServiceQuery query, bool perService) const;
    QList<Line> _buildDataList(NodeQuery query) const;
    // A server's own value, as a line shows it.
    struct Shown
    {
        QString host;
        QString name;
        QString value;
    };
    // The value, or the note naming the first server met on `host` that shows that value.
    static QString _checkLineValue(const QString& host, const QString& name, const QString& value, QList<Shown>& shown);
    QString _buildInfoTable(const QList<Line>& lines) const;
    static QString _buildInfoTableLine(const QString& name, const QString& value, const QString& rowClass);

    QPointer<QsmClient::PlatformMonitor> _monitor;
};

class CORVANELGUI_EXPORT PlatformMonitorModel : public TreeModel
{
    Q_OBJECT
public:
    explicit PlatformMonitorModel(QObject* parent = nullptr);
    ~PlatformMonitorModel() override;

    // Follows `monitor` (null: none) and rebuilds the rows; the previous monitor's
    // signals no longer reach the model.
    void setMonitor(QsmClient::PlatformMonitor* monitor);
    MonitorItem* monitorItemFromIndex(const QModelIndex& index) const;
    MeshMonitorItem* meshMonitorItem() const { return _meshItem; }

Q_SIGNALS:
    void dataLoaded();

protected Q_SLOTS:
    void _itemDataChanged();
    void _nodeAddedSlot(QString nodeName);
    void _nodeRemovedSlot(QString nodeName);

private:
    void _populateModel();
    void _resetModel();
    void _addNodeMonitorItem(QsmClient::NodeInformation* nodeInformation);
    void _connectItem(MonitorItem* item);
    void _refreshItem(MonitorItem* item);

    QPointer<QsmClient::PlatformMonitor> _monitor;
    MeshMonitorItem* _meshItem = nullptr;
    MasterMonitorItem* _masterItem = nullptr;
    QMap<QString, NodeMonitorItem*> _nodeItems;
    QList<QMetaObject::Connection> _monitorConnections;
};

class EntityInfoModel;

// An entity: short name, run-state picture, long name as tooltip; base roles alone once
// its information is gone.
class CORVANELGUI_EXPORT EntityInfoItem : public TreeModelItem
{
    Q_OBJECT
public:
    EntityInfoItem(EntityInfoModel* model, QsmClient::EntityInfo* info, qint64 entityId, QObject* parent);
    ~EntityInfoItem() override;

    QVariant data(int column, int role) const override;
    qint64 entityId() const { return _entityId; }

Q_SIGNALS:
    void infoUpdate();

private:
    QPointer<QsmClient::EntityInfo> _entityInfo;
    qint64 _entityId;
};

// A type, or a sub-type one level below it.
class CORVANELGUI_EXPORT TypeInfoItem : public TreeModelItem
{
    Q_OBJECT
public:
    TypeInfoItem(const QString& name, EntityInfoModel* model, QObject* parent);
    ~TypeInfoItem() override;

    QVariant data(int column, int role) const override;
    QString name() const { return _name; }

    void addEntityInfo(qint64 entityId, QsmClient::EntityInfo* info, bool useSubType);
    // False once the item holds no entity and no sub-type.
    bool removeEntityInfo(qint64 entityId);
    void cleanup();

private:
    QString _name;
    QMap<qint64, EntityInfoItem*> _entityItems;
    QMap<QString, TypeInfoItem*> _subTypeItems;
    EntityInfoModel* _model;
    QHash<qint64, QString> _entitySubTypes;
};

class CORVANELGUI_EXPORT NodeInfoItem : public TreeModelItem
{
    Q_OBJECT
public:
    NodeInfoItem(const QString& nodeName, QsmClient::EntityInfoHash* entityInfoHash,
                 QsmClient::PlatformMonitor* monitor, EntityInfoModel* model, QObject* parent);
    ~NodeInfoItem() override;

    QVariant data(int column, int role) const override;
    QString nodeName() const { return _nodeName; }

    void populate();
    void cleanup();

Q_SIGNALS:
    void addEntity(QString nodeName, qint64 entityId);
    void removeEntity(qint64 entityId);

public Q_SLOTS:
    void removeEntitySlot(qint64 entityId);

private:
    void _addEntitySlot(qint64 entityId);

    QString _nodeName;
    QMap<QString, TypeInfoItem*> _typeItems;
    QPointer<QsmClient::EntityInfoHash> _entityInfoHash;
    QPointer<QsmClient::PlatformMonitor> _platformMonitor;
    EntityInfoModel* _model;
    QHash<qint64, QString> _entityTypes;
};

class CORVANELGUI_EXPORT EntityInfoModel : public TreeModel
{
    Q_OBJECT
public:
    explicit EntityInfoModel(QObject* parent = nullptr);
    ~EntityInfoModel() override;

    // Binds to both (and fills the tree), or with a null argument stays empty and unbound.
    void setMonitorEntityInfoList(QsmClient::PlatformMonitor* monitor, QsmClient::EntityInfoHash* entityInfoHash);

    // The display name of a type or sub-type string, the string itself when unnamed.
    static QString displayName(const QString& typeOrSubType);
    // Whether entities of the type are left out of the tree.
    static bool isHiddenType(const QString& type);

Q_SIGNALS:
    void dataLoaded();

private Q_SLOTS:
    void _nodeAddedSlot(QString nodeName);
    void _nodeRemovedSlot(QString nodeName);
    void _entityRemoveSlot(qlonglong entityId);
    void _entityAddSlot(QString nodeName, qint64 entityId);
    void _entityRemoveByNodeSlot(qint64 entityId);

private:
    friend class NodeInfoItem;
    friend class TypeInfoItem;
    friend class EntityInfoItem;

    void _populateModel();
    void _resetModel();
    // Repaints the item's row while it is in the tree.
    void _refreshItem(TreeModelItem* item);
    // Takes the item out of the tree and frees it later.
    void _dropItem(TreeModelItem* item);

    QPointer<QsmClient::PlatformMonitor> _platformMonitor;
    QPointer<QsmClient::EntityInfoHash> _entityInfoHash;
    QMap<QString, NodeInfoItem*> _nodeItems;
    QHash<qint64, QString> _entityNodes;
    QList<QMetaObject::Connection> _connections;
};

} // namespace Qsv
