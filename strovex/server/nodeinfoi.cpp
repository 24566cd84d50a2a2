#include "strovex/server/nodeinfoi.h"

#include "rimefold/handoff.h"
#include "strovex/runtime/logcategories.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QThread>

namespace Strovex {

std::shared_ptr<NodeInfoI> NodeInfoI::create(const QString& name, const std::shared_ptr<NodePrx>& node,
                                             const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                                             const std::shared_ptr<Ice::ObjectAdapter>& callbackAdapter)
{
    // The last reference may go in an Ice thread; the Qt object belongs to the
    // application thread, so it is deleted there.
    std::shared_ptr<NodeInfoI> info(new NodeInfoI(name, node, adapter), [](NodeInfoI* p) {
        auto* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            delete p;
        else
            Rimefold::invokeQueued(app, [p] { delete p; });
    });
    info->_nodeSignals = BaseQPrx<ProxyNode, NodePrx>(node, callbackAdapter);
    connect(info->_nodeSignals.get(), &ProxyNode::systemAndServiceInformationUpdated, info.get(), &NodeInfoI::relay);
    return info;
}

NodeInfoI::NodeInfoI(const QString& name, const std::shared_ptr<NodePrx>& node,
                     const std::shared_ptr<Ice::ObjectAdapter>& adapter)
    : _name(name)
    , _node(node)
    , _identity(identityOf(name))
    , _adapter(adapter)
{
    // A node that stops answering must not hold a request thread of the master for good.
    if (_node)
        _queries = _node->ice_invocationTimeout(queryTimeoutMs);
}

NodeInfoI::~NodeInfoI() = default;

Ice::Identity NodeInfoI::identityOf(const QString& name)
{
    Ice::Identity identity;
    identity.name = QStringLiteral("nodeInfo_%1").arg(name).toStdString();
    return identity;
}

std::shared_ptr<NodeInfoPrx> NodeInfoI::proxy() const
{
    return Ice::uncheckedCast<NodeInfoPrx>(_adapter->createProxy(_identity));
}

QString NodeInfoI::getName(const Ice::Current&) const { return _name; }

VersionInfo NodeInfoI::getStrovexVersionInfo(const Ice::Current&) const { return _queries->getStrovexVersionInfo(); }

SystemInfo NodeInfoI::getSystemInfo(const Ice::Current&) const { return _queries->getSystemInfo(); }

ServiceInfo NodeInfoI::getServiceInfo(const Ice::Current&) const
{
    ServiceInfo info = _queries->getServiceInfo();
    info.name = _name;
    return info;
}

void NodeInfoI::relay(const SystemInfo& system, ServiceInfo service)
{
    service.name = _name;
    Q_EMIT systemAndServiceInformationUpdated(system, service);
}

void NodeInfoI::emitNodeRemoved()
{
    _removed = true;
    Q_EMIT nodeRemoved();
}

void NodeInfoI::destroy()
{
    if (_destroyed.exchange(true))
        return;
    // Removed at once rather than queued, so that the node can register again as soon as
    // its removal was announced.
    try {
        // Only this servant: a later registration under the same name is not ours to end.
        if (dynamic_cast<NodeInfoI*>(_adapter->find(_identity).get()) == this)
            _adapter->remove(_identity);
    } catch (const Ice::Exception& e) {
        qCDebug(masterLogCat).noquote() << "NodeInfoI::destroy():" << e.what();
    }
}

} // namespace Strovex

#include "moc_nodeinfoi.cpp"
