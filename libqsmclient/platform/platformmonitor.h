#pragma once
// The state of the master and of its nodes: version, system, service, resources,
// platforms, hosted entities and their monitoring data.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <map>
#include <memory>

// Slice records, complete where the callers include their Slice headers.
namespace Strovex {
struct VersionInfo;
struct SystemInfo;
struct ServiceInfo;
struct DiskInfo;
class NodeInfoPrx;
} // namespace Strovex

namespace QsmNode {
struct ResourceInfo;
}

namespace Qsm {
struct Resource;
struct PlatformInfo;
class EntityMonitoringData;
class ProxyNodeInfo;
class ProxyNodeMonitor;
class NodeMonitorPrx;
} // namespace Qsm

namespace QsmClient {

using NodeInfoHandle = BaseQPrx<Qsm::ProxyNodeInfo, Qsm::NodeInfoPrx>;
using NodeMonitorHandle = BaseQPrx<Qsm::ProxyNodeMonitor, Qsm::NodeMonitorPrx>;

class ServiceDetailsPrivate;
class MasterInformationPrivate;
class NodeInformationPrivate;
class NodeMonitorPrivate;
class PlatformMonitorPrivate;

// One server process of the platform, the master or a node: its version, host system and
// service records and their display texts. Owned by the platform monitor; GUI thread.
// Texts from the server that the HTML getters interpolate are escaped.
class QSMCLIENT_EXPORT ServiceDetails : public QObject
{
    Q_OBJECT

public:
    ~ServiceDetails() override;

    Strovex::VersionInfo getVersionInfo() const;
    Strovex::SystemInfo getSystemInfo() const;
    Strovex::ServiceInfo getServiceInfo() const;

    QString getVersion() const;
    QString getVersionDescription() const;
    QString getRevision() const;
    QString getVersionInfoAsString() const;

    QString getKernelInformation() const;
    QStringList getSystemProcessors() const;
    QString getSystemProcessorsAsString() const;
    int getSystemUptime() const;
    QString getSystemUptimeAsString() const;
    double getCpuUsage() const;
    QString getCpuUsageAsString() const;
    // KiB.
    qint64 getFreeMemory() const;
    qint64 getTotalMemory() const;
    qint64 getFreeSwap() const;
    qint64 getTotalSwap() const;
    QString getFreeMemoryAsString() const;
    QString getTotalMemoryAsString() const;
    QString getFreeSwapAsString() const;
    QString getTotalSwapAsString() const;
    QString getMemoryLoad() const;
    QString getSwapLoad() const;
    // An HTML table, empty without disks.
    QString getDisksStatusAsString() const;

    QString getName() const;
    QString getShortName() const;
    QString getDescription() const;
    QString getServiceHost() const;
    QString getServiceMaxThread() const;
    int getServiceUptime() const;
    QString getServiceUptimeAsString() const;

Q_SIGNALS:
    void infoChanged();

protected:
    ServiceDetails(ServiceDetailsPrivate* d, QObject* parent);

    // Logs a failed remote call: `what` says what failed in the user's words.
    void _remoteMethodFailedSlot(std::exception_ptr exception, const QString& what);
    void _getSystemInfoSlot(const Strovex::SystemInfo& systemInformation);
    void _getServiceInfoSlot(const Strovex::ServiceInfo& serviceInformation);

    ServiceDetailsPrivate* d_ptr;
};

// The master's service details. Loaded in four calls (name, version, system, service),
// one at a time; then follows the master's pushed updates. `loaded()` once, also when
// calls fail (the record stays empty) or the session's loading is aborted.
class MasterInformation : public ServiceDetails
{
    Q_OBJECT

public:
    explicit MasterInformation(QObject* parent);

Q_SIGNALS:
    void loaded();

private:
    friend class MasterInformationLoader;

    void _load(MasterHandle masterProxy);

    void _checkLoading();
    void _callEnded();
    void _init();
    void _sendTaskInfo(const QString& task);
    void _infoChangedSlot(const Strovex::SystemInfo& systemInformation, const Strovex::ServiceInfo& serviceInformation);

    MasterInformationPrivate* d;
};

// Creates and loads one master information; hands it over with `loaded`, then deletes
// itself later. Deleting it earlier deletes the master information.
class MasterInformationLoader : public QObject
{
    Q_OBJECT

public:
    explicit MasterInformationLoader(QObject* parent);
    ~MasterInformationLoader() override;

    void load(MasterHandle masterProxy);

Q_SIGNALS:
    void loaded(QsmClient::MasterInformation* masterInformation);

private:
    MasterInformation* _masterInformation = nullptr;
};

class NodeMonitor;

// One node of the mesh. Loaded in eight calls, one at a time; a failed call leaves its
// part empty and the loading goes on. The node's pushes are followed from the start of
// the loading: entity additions and removals that arrive meanwhile are kept.
class QSMCLIENT_EXPORT NodeInformation : public ServiceDetails
{
    Q_OBJECT

public:
    enum E_NodeInformationTaskIndexes {
        Name = 0,
        Version,
        System,
        Service,
        Resource,
        Platforms,
        EntityDefinedIds,
        Monitor
    };

    explicit NodeInformation(QObject* parent);

    // Null before the monitor step, and for a node without monitor.
    NodeMonitor* getNodeMonitor() const;
    const QSet<qint64>& getEntityIdList() const;
    QMap<QString, Qsm::PlatformInfo> getPlatforms() const;
    // HTML; unusable platforms in red with their reason.
    QString getPlatformsAsString() const;
    QsmNode::ResourceInfo getQsmResourceInformation() const;
    Qsm::Resource getQsmMaxResources() const;
    Qsm::Resource getQsmCurrentResources() const;
    qint64 getQsmMaxCpu() const;
    qint64 getQsmCurrentCpu() const;
    QString getQsmMaxCpuAsString() const;
    QString getQsmCpuUsage() const;
    // KiB.
    qint64 getQsmMaxMemory() const;
    qint64 getQsmCurrentMemory() const;
    QString getQsmMaxMemoryAsString() const;
    QString getQsmCurrentMemoryAsString() const;
    QString getQsmMemoryUsage() const;
    int getQsmDefinedEntities() const;
    QString getQsmDefinedEntitiesAsString() const;
    // HTML.
    QString getQsmNetcards() const;

Q_SIGNALS:
    void addEntity(long id);
    void removeEntity(long id);
    void loaded();

private:
    friend class NodeInformationLoader;

    void _load(NodeInfoHandle nodeInfoProxy);

    void _checkLoading();
    void _callEnded();
    void _init();
    void _sendTaskInfo(E_NodeInformationTaskIndexes index, const QString& label);
    QString _translatePlatform(const QString& name) const;
    void _updateResourceInfo(const QsmNode::ResourceInfo& resourceInformation);
    void _addEntity(long id);
    void _removeEntity(long id);
    void _loadNodeMonitorPrxSlot(const std::shared_ptr<Qsm::NodeMonitorPrx>& nodeMonitorPrx);
    void _failed(std::exception_ptr exception);
    // Whether the service record, which names the node, was read.
    bool _described() const;
    friend class PlatformMonitor;

    NodeInformationPrivate* d;
};

// Creates and loads one node information (its Qt parent is the loader's parent); reports
// it with `loaded`, then deletes itself later.
class QSMCLIENT_EXPORT NodeInformationLoader : public QObject
{
    Q_OBJECT

public:
    explicit NodeInformationLoader(QObject* parent);

    void load(NodeInfoHandle nodeInfoProxy);
    NodeInformation* nodeInformation() const { return _nodeInformation; }

Q_SIGNALS:
    void loaded(QsmClient::NodeInformation* nodeInformation);

private:
    NodeInformation* _nodeInformation = nullptr;
};

// The latest monitoring data of the entities of one node; replaced whole by each push.
// Entries are shared: one taken stays valid after later pushes.
class QSMCLIENT_EXPORT NodeMonitor : public QObject
{
    Q_OBJECT

public:
    explicit NodeMonitor(QObject* parent);
    ~NodeMonitor() override;

    std::shared_ptr<Qsm::EntityMonitoringData> getEntityMonitoringData(qint64 id) const;
    QMap<qint64, std::shared_ptr<Qsm::EntityMonitoringData>> getEntityMonitoringDataMap() const;

Q_SIGNALS:
    void entityMonitoringDataUpdated();
    void loaded();

private:
    friend class NodeInformation;

    void _load(NodeMonitorHandle monitorProxy);

    void _init();
    void _checkLoading();
    void _callEnded();

    NodeMonitorPrivate* d;
};

// Created by the session when its loading starts, with the session as parent. Its
// loading reads the master information, the master's node map and then each node, one
// at a time; `loaded()` comes once, also on failures (a failed node is skipped) or abort.
// Node additions and removals pushed during the loading are applied after it.
class QSMCLIENT_EXPORT PlatformMonitor : public QObject
{
    Q_OBJECT

public:
    explicit PlatformMonitor(QObject* parent);
    ~PlatformMonitor() override;

    QString getMasterName() const;
    MasterInformation* getMasterInformation() const;
    // In no particular order.
    QStringList getNodeNames() const;
    NodeInformation* getNodeInformation(const QString& name) const;
    QHash<QString, NodeInformation*> getNodeInformationHash() const;

Q_SIGNALS:
    void nodeAdded(QString nodeName);
    void nodeRemoved(QString nodeName);
    void refreshClassName(QString className);
    void loaded();

private:
    friend class Session;

    void _load(MasterHandle masterProxy);

    void _checkLoading();
    void _callEnded();
    void _init();
    void _sendTaskInfo(const QString& task);
    void _loadNextNodeInformation();
    NodeInformationLoader* _createNodeInfoLoader();
    void _clearNodeInfoLoader(NodeInformationLoader* nodeLoader);
    void _loadMasterInformationSlot(MasterInformation* masterInformation);
    void _loadNodeInfoMapSlot(const std::map<QString, std::shared_ptr<Strovex::NodeInfoPrx>>& nodeInformationMap);
    void _loadNodeInformationSlot(NodeInformationLoader* loader, NodeInformation* nodeInformation);
    void _nodeAddedSlot(const QString& nodeInfoProxyString);
    void _nodeRemovedSlot(const QString& nodeName);
    void _nodeInformationLoaderSlot(NodeInformationLoader* loader, NodeInformation* nodeInformation);
    bool _insert(NodeInformation* nodeInformation);

    PlatformMonitorPrivate* d;
};

} // namespace QsmClient
