#pragma once
// The framework service of a node process.

#include "strovex/slice/nodeServants.h"
#include "strovex/strovex_export.h"

#include <QString>

#include <memory>

class QSettings;

namespace Ice {
class Communicator;
class ObjectAdapter;
} // namespace Ice

namespace Strovex {

class MasterPrx;
class ServiceDetails;

// A node of the cluster: owns the node's communicator and two adapters ("Node", from the
// Ice properties under that name, and "PingAdapter", at "PingAdapter.Endpoints" or else
// over the node adapter's transport and host on a system-chosen port, with a single
// thread of its own so that busy request threads never delay a ping), registers with the
// master under the node key (group "Strovex", "Key", required), answers the
// Slice operations of Strovex::Node and pushes its system and service information to
// its subscribers every second.
//
// The key is a secret shared with the master: it travels only in addNode and removeNode
// and is never logged or answered. The node names itself by its host name ("/etc/hostname",
// else "node"); the master publishes it under the name of its own configuration.
//
// The host program fills in the node and ping proxies, puts servants behind them,
// activates the node adapter, stores the object with _setInstance(), calls
// connectToMaster() and, at the end, _shutdown() (or destroys the object).
//
// One per process; lives in the application thread; Slice calls run on Ice threads.
class STROVEX_EXPORT NodeI : public _Strovex_Node
{
    Q_OBJECT

public:
    NodeI();
    ~NodeI() override;

    static std::shared_ptr<NodeI> instance();
    static void _setInstance(const std::shared_ptr<NodeI>& node);

    // Registers with the master named by the Ice property "MasterProxy"; blocking. True
    // when the master accepted the node; otherwise the reason is logged on "strovex.node"
    // and the node stays unregistered (it may try again).
    bool connectToMaster();

    QString key() const;
    // Allowed only while unregistered; otherwise logged and ignored.
    void setKey(const QString& key);
    void setShortName(const QString& shortName);
    void setDescription(const QString& description);

    QString getHost() const;
    std::shared_ptr<Ice::Communicator> communicator() const { return _communicator; }
    std::shared_ptr<Ice::ObjectAdapter> adapter() const { return _adapter; }
    std::shared_ptr<Ice::ObjectAdapter> pingAdapter() const { return _pingAdapter; }
    std::shared_ptr<MasterPrx> master() const { return _master; }
    long long getMasterFlags() const { return _masterFlags; }
    ServiceDetails* serviceDetails() const { return _serviceDetails; }

    std::shared_ptr<NodePrx> nodeProxy() const { return _nodeProxy; }
    void setNodeProxy(const std::shared_ptr<NodePrx>& proxy) { _nodeProxy = proxy; }
    std::shared_ptr<NodePrx> pingProxy() const { return _pingProxy; }
    void setPingProxy(const std::shared_ptr<NodePrx>& proxy) { _pingProxy = proxy; }

    // Strovex::Node
    QString getName(const Ice::Current& current) const override;
    VersionInfo getStrovexVersionInfo(const Ice::Current& current) const override;
    SystemInfo getSystemInfo(const Ice::Current& current) const override;
    ServiceInfo getServiceInfo(const Ice::Current& current) const override;
    std::shared_ptr<NodePrx> getPingNodeProxy(const Ice::Current& current) const override;

private Q_SLOTS:
    // Withdraws the node from the master and destroys the communicator; errors are
    // swallowed. Safe to call twice.
    void _shutdown();

private:
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    std::shared_ptr<Ice::ObjectAdapter> _pingAdapter;
    std::shared_ptr<NodePrx> _nodeProxy;
    std::shared_ptr<NodePrx> _pingProxy;
    std::shared_ptr<Ice::Communicator> _communicator;
    std::shared_ptr<MasterPrx> _master;
    QSettings* _settings = nullptr;
    long long _masterFlags = 0;
    ServiceDetails* _serviceDetails = nullptr;
    QString _key;
};

} // namespace Strovex
