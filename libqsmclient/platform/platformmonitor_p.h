#pragma once
// The private parts of the platform monitor and its service details.

#include "libqsmclient/platform/platformmonitor.h"

#include "common/slice/services/master.h"
#include "common/slice/services/masterProxies.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodeinfoProxies.h"
#include "common/slice/services/nodemonitor.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "libqsmclient/session/loading_p.h"
#include "rimefold/baseqprx.h"

#include <QPointer>

namespace QsmClient {

class ServiceDetailsPrivate
{
public:
    virtual ~ServiceDetailsPrivate() = default;

    // Value-initialised: Slice structs leave their numbers undefined otherwise.
    Strovex::VersionInfo versionInfo{};
    Strovex::SystemInfo systemInfo{};
    Strovex::ServiceInfo serviceInfo{};
};

class MasterInformationPrivate : public ServiceDetailsPrivate
{
public:
    ~MasterInformationPrivate() override { masterProxy = MasterHandle(); }

    MasterHandle masterProxy;
    int remoteCallCount = 0;
    bool loaded = false;
    // The four reads, asked together; keyed by remoteCallCount.
    detail::InOrder replies;
};

class NodeInformationPrivate : public ServiceDetailsPrivate
{
public:
    ~NodeInformationPrivate() override
    {
        nodeInfoProxy = NodeInfoHandle();
        if (nodeMonitor) {
            nodeMonitor->deleteLater();
            nodeMonitor = nullptr;
        }
    }

    NodeInfoHandle nodeInfoProxy;
    QsmNode::ResourceInfo resourceInfo{};
    Qsm::PlatformInfoMap platforms;
    QSet<qint64> entityIds;
    int remoteCallCount = 0;
    QPointer<NodeMonitor> nodeMonitor;
    bool loaded = false;
    bool serviceRead = false;
    // Entity pushes received before the entity ids were read, replayed over them:
    // (true, id) added, (false, id) removed.
    QList<QPair<bool, qint64>> entityPushes;
    bool entityIdsRead = false;
    // The reads, asked together; keyed by remoteCallCount.
    detail::InOrder replies;
};

class NodeMonitorPrivate
{
public:
    virtual ~NodeMonitorPrivate() = default;

    NodeMonitorHandle monitorProxy;
    Qsm::EntityMonitorDataMap data;
    int remoteCallCount = 0;
    bool loaded = false;
};

class PlatformMonitorPrivate
{
public:
    virtual ~PlatformMonitorPrivate();

    MasterInformation* masterInformation = nullptr;
    QHash<QString, NodeInformation*> nodes;
    MasterHandle masterProxy;
    int remoteCalls = 0;
    QList<NodeInformationLoader*> loaders;

    QPointer<MasterInformationLoader> masterLoader;
    int currentTask = 0;
    QList<std::shared_ptr<Strovex::NodeInfoPrx>> pendingNodes;
    bool loaded = false;
    // Node pushes received while loading, applied after it: (true, proxy) added,
    // (false, name) removed.
    QList<QPair<bool, QString>> queuedPushes;
    // Per running node loader: the names removed since it started, whose result is dropped.
    QHash<NodeInformationLoader*, QSet<QString>> removedWhileLoading;
};

} // namespace QsmClient
