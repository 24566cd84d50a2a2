/*
 * Runs a node process's connection to its master: the constructor builds the communicator and both
 * adapters from configuration, connectToMaster() registers the node, and _shutdown() withdraws it
 * and tears the communicator down. Between construction and registration the host has to supply
 * the node and ping proxies, because addNode sends the first and getPingNodeProxy() answers with
 * the second. A non-null _master stands for "registered": it locks the setters and makes
 * _shutdown() call removeNode. The Slice getters answer from the shared ServiceDetails object.
 */
#include "strovex/server/nodei.h"
#include "strovex/server/icecurrent.h"

#include "strovex/runtime/instance.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/loggeri.h"
#include "strovex/server/servicedetails.h"
#include "strovex/slice/master.h"

#include "rimefold/qrimeobject.h"
#include "rimefold/rimefoldglobals.h"

#include <Ice/Ice.h>

#include <QSettings>

#include <mutex>

namespace Strovex {

namespace {

// Guards the pointer below, not the node it points to.
std::mutex nodeInstanceMutex;
std::shared_ptr<NodeI> nodeInstance;

// Also the prefix of the adapter's Ice properties, so the endpoint lookup and the thread pool size
// both depend on this spelling.
const char* const pingAdapterName = "PingAdapter";

// "PingAdapter.Endpoints" when configured; else the node adapter's transport (ssl, with the
// node's certificate, when the platform runs TLS) on its host, never on every interface of a
// host whose node was confined to one.
std::string pingEndpoints(const std::shared_ptr<Ice::ObjectAdapter>& nodeAdapter)
{
    const auto properties = nodeAdapter->getCommunicator()->getProperties();
    const std::string configured = properties->getProperty(std::string(pingAdapterName) + ".Endpoints");
    if (!configured.empty())
        return configured;
    // With a secure first endpoint on host "alpha" the result is `ssl -h "alpha"`; with no host it
    // is just `ssl`. Neither carries a port, so the system picks a free one.
    const auto endpoints = nodeAdapter->getEndpoints();
    const auto info = endpoints.empty() ? nullptr : endpoints.front()->getInfo();
    const std::string transport = info && info->secure() ? "ssl" : "tcp";
    const QString host = endpoints.empty() ? QString() : endpointHost(endpoints.front());
    return host.isEmpty() ? transport : transport + " -h \"" + host.toStdString() + "\"";
}

} // namespace

NodeI::NodeI()
{
    _settings = new QSettings(Strovex::instance()->configFileName(), QSettings::IniFormat, this);
    _settings->setIniCodec("UTF-8");
    if (instance())
        qFatal("Only one node instance is allowed.");

    Ice::InitializationData data;
    data.properties = Strovex::instance()->props();
    data.logger = std::make_shared<LoggerI>();
    // Has to be set before the adapter is created, which is when Ice sets up the adapter's own
    // pool. It replaces any configured size.
    data.properties->setProperty(QStringLiteral("%1.ThreadPool.Size").arg(QLatin1String(pingAdapterName)).toStdString(),
                                 "1");
    _communicator = Ice::initialize(data, ICE_INT_VERSION);
    Rimefold::setIceCommunicator(_communicator);

    _adapter = _communicator->createObjectAdapter("Node");
    // Ice can create an adapter that has no endpoints, so this is checked here, before the ping
    // endpoints are derived from the first one.
    if (_adapter->getEndpoints().empty())
        qFatal("Node.Endpoints names no endpoint: the node could not be reached.");
    _pingAdapter = _communicator->createObjectAdapterWithEndpoints(pingAdapterName, pingEndpoints(_adapter));

    _settings->beginGroup(QStringLiteral("Strovex"));
    // Read inside the group entered above, which stays entered on _settings afterwards.
    _key = _settings->value(QStringLiteral("Key")).toString();
    if (_key.isEmpty())
        qFatal("The node key identifier was not found in the settings.");

    // The key is a secret: the node is known by its machine's name instead.
    _serviceDetails = new ServiceDetails(QString(), _adapter);
    QString name = _serviceDetails->getServiceInfo().hostName;
    if (name.isEmpty())
        name = QStringLiteral("node");
    _serviceDetails->setName(name);
    connect(_serviceDetails, &ServiceDetails::systemAndServiceInformationUpdated, this,
            &NodeI::systemAndServiceInformationUpdated);
}

NodeI::~NodeI()
{
    // The details are deleted last because getters running on Ice threads read them.
    _shutdown();
    delete _serviceDetails;
}

std::shared_ptr<NodeI> NodeI::instance()
{
    // The copy is made under the lock, so the caller's reference stays valid even if another
    // thread replaces the instance.
    std::lock_guard<std::mutex> lock(nodeInstanceMutex);
    return nodeInstance;
}

void NodeI::_setInstance(const std::shared_ptr<NodeI>& node)
{
    std::lock_guard<std::mutex> lock(nodeInstanceMutex);
    // The stored pointer shares ownership: the node lives at least until another pointer, or null,
    // is stored here.
    nodeInstance = node;
}

bool NodeI::connectToMaster()
{
    QString error;
    bool accepted = false;
    try {
        // checkedCast asks the remote object for its type, so an unreachable master already throws
        // here; a missing property or another type gives null.
        _master = Ice::checkedCast<MasterPrx>(_communicator->propertyToProxy("MasterProxy"));
        if (!_master) {
            error = tr("No master to connect to: the property MasterProxy is missing or names no master");
        } else {
            // Comes before addNode because the master may start pinging as soon as it has
            // registered the node.
            _pingAdapter->activate();
            accepted = _master->addNode(_nodeProxy, key());
        }
    } catch (const Ice::ConnectionRefusedException&) {
        error = tr("Connection refused while connecting to the master");
    } catch (const Ice::ConnectFailedException&) {
        error = tr("Connection failed while connecting to the master");
    } catch (const Ice::DNSException&) {
        error = tr("Connection failed, DNS exception while connecting to the master");
    } catch (...) {
        error = tr("Unhandled error while connecting to the master");
    }
    if (!error.isEmpty()) {
        qCCritical(nodeLogCat).noquote() << error;
        // Cleared so that the setters work again before another attempt and _shutdown() does not
        // withdraw a node that never registered.
        _master.reset();
        return false;
    }
    if (!accepted) {
        _master.reset();
        qCCritical(nodeLogCat) << "Unable to add node to master";
        return false;
    }
    _masterFlags = _master->getCapabilitiesFlags();
    return true;
}

void NodeI::_shutdown()
{
    try {
        if (_master)
            _master->removeNode(_nodeProxy, key());
        _adapter.reset();
        _pingAdapter.reset();
        if (_communicator) {
            // Pushes still queued need the communicator, so they get up to two seconds before it
            // is destroyed.
            if (!QRimeObject::flushRouterPushes(std::chrono::seconds(2)))
                qCWarning(nodeLogCat) << "Pushes to clients still unsent after 2 s are dropped";
            _communicator->destroy();
            _communicator.reset();
        }
    } catch (...) {
        // Shutting down: what could not be released stays as it is.
    }
}

QString NodeI::key() const { return _key; }

void NodeI::setKey(const QString& key)
{
    // removeNode sends the key again, so it must still be the one addNode registered with. The new
    // key is kept in memory only; the settings file is not written.
    if (_master) {
        qCCritical(nodeLogCat) << "Illegal operation. Node key can not be changed when connection to master is "
                                  "already established.";
        return;
    }
    _key = key;
}

void NodeI::setShortName(const QString& shortName)
{
    if (_master) {
        qCCritical(nodeLogCat) << "Illegal operation. Node short name can not be changed when connection to "
                                  "master is already established.";
        return;
    }
    _serviceDetails->setShortName(shortName);
}

void NodeI::setDescription(const QString& description)
{
    if (_master) {
        qCCritical(nodeLogCat) << "Illegal operation. Node description can not be changed when connection to "
                                  "master is already established.";
        return;
    }
    _serviceDetails->setDescription(description);
}

QString NodeI::getHost() const { return _serviceDetails->getServiceInfo().host; }

QString NodeI::getName(const Ice::Current&) const { return _serviceDetails->getName(); }

VersionInfo NodeI::getStrovexVersionInfo(const Ice::Current&) const { return _serviceDetails->getStrovexVersionInfo(); }

SystemInfo NodeI::getSystemInfo(const Ice::Current&) const { return _serviceDetails->getSystemInfo(); }

ServiceInfo NodeI::getServiceInfo(const Ice::Current&) const { return _serviceDetails->getServiceInfo(); }

// Null until the host has called setPingProxy().
std::shared_ptr<NodePrx> NodeI::getPingNodeProxy(const Ice::Current&) const { return _pingProxy; }

} // namespace Strovex

#include "moc_nodei.cpp"
