#pragma once
// The master's representative of one registered node.

#include "strovex/slice/nodeProxies.h"
#include "strovex/slice/nodeinfoServants.h"
#include "strovex/strovex_export.h"

#include "rimefold/baseqprx.h"

#include <QString>

#include <atomic>
#include <memory>

namespace Strovex {

// Serves Strovex::NodeInfo for one node under the identity "nodeInfo_<name>": answers
// getName from the name the master publishes the node under, forwards the other queries
// to the node, and relays the node's pushed system and service information to its own
// subscribers. Whatever it passes on carries that name, never the node's key.
//
// Made by create() and put on its adapter by the caller; whoever registered it calls
// destroy() to take it off again. Lives in the application thread; queries run on
// Ice threads and block them until the node replies, at most 10000 ms.
class STROVEX_EXPORT NodeInfoI : public _Strovex_NodeInfo
{
    Q_OBJECT

public:
    // Subscribes, over `callbackAdapter` (one without endpoints, bound to the connection to
    // the node), to the node's updates; `adapter` is where the caller puts the servant
    // (under identity()). Ice errors of the subscription propagate. The last owner deletes
    // it in the application thread.
    static std::shared_ptr<NodeInfoI> create(const QString& name, const std::shared_ptr<NodePrx>& node,
                                             const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                                             const std::shared_ptr<Ice::ObjectAdapter>& callbackAdapter);
    ~NodeInfoI() override;

    static Ice::Identity identityOf(const QString& name);

    QString getName(const Ice::Current& current) const override;
    VersionInfo getStrovexVersionInfo(const Ice::Current& current) const override;
    SystemInfo getSystemInfo(const Ice::Current& current) const override;
    ServiceInfo getServiceInfo(const Ice::Current& current) const override;

    QString name() const { return _name; }
    std::shared_ptr<NodePrx> node() const { return _node; }
    Ice::Identity identity() const { return _identity; }
    std::shared_ptr<NodeInfoPrx> proxy() const;

    // Sets the removed flag, then emits nodeRemoved().
    void emitNodeRemoved();
    bool hasNodeBeenRemoved() const { return _removed; }
    // Takes the servant off its adapter now (any thread); later calls do nothing.
    void destroy();

    static constexpr int queryTimeoutMs = 10000;

Q_SIGNALS:
    void nodeRemoved();

private:
    NodeInfoI(const QString& name, const std::shared_ptr<NodePrx>& node,
              const std::shared_ptr<Ice::ObjectAdapter>& adapter);
    void relay(const SystemInfo& system, ServiceInfo service);

    QString _name;
    std::shared_ptr<NodePrx> _node;
    std::shared_ptr<NodePrx> _queries;
    Ice::Identity _identity;
    std::atomic<bool> _removed{false};
    std::atomic<bool> _destroyed{false};
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    BaseQPrx<ProxyNode, NodePrx> _nodeSignals;
};

} // namespace Strovex
