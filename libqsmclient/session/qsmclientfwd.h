/*
 * Names remote proxies, their wrapper classes and the client's own classes without defining them,
 * and gives wrapper and proxy pairs a Handle alias. The names are enough for pointers, references
 * and function declarations. Code that stores a handle by value, calls through it or deletes one
 * of these objects needs the full definitions, which session.cpp gets from its own includes.
 */
#pragma once
// Forward declarations of the remote types named by the client model's public headers,
// so that those headers stay free of Ice (each Ice header costs seconds per file).

template<class ProxyT, class PrxT>
class BaseQPrx;

namespace Strovex {
class SessionHelper;
class User;
// Has no wrapper class and no Handle alias here: the session keeps this proxy as a plain shared
// pointer.
class AuthManagerPrx;
class UserManagerPrx;
class ProxyUserManager;
class SessionManagerPrx;
class ProxySessionManager;
class HSetManagerPrx;
class ProxyHSetManager;
class ACLManagerPrx;
class ProxyACLManager;
struct SessionInfo;
} // namespace Strovex

namespace Qsm {
class MasterPrx;
class ProxyMaster;
class CatalogImporterPrx;
class ProxyCatalogImporter;
class EntryPropertiesManagerPrx;
class ProxyEntryPropertiesManager;
class JobManagerPrx;
class ProxyJobManager;
class MacAddressManagerPrx;
class ProxyMacAddressManager;
class EntityCatalogPrx;
class ProxyEntityCatalog;
class TopologyCatalogPrx;
class ProxyTopologyCatalog;
class TopologyManagerPrx;
class ProxyTopologyManager;
class TopologyPrx;
class ProxyTopology;
// Paired with its wrapper under the alias ResourceManagerHandle, which leaves out "Custom".
class CustomResourceManagerPrx;
class ProxyCustomResourceManager;
class IsoManagerPrx;
class ProxyIsoManager;
class EntryMakerPrx;
class ProxyEntryMaker;
class TopoGateManagerPrx;
class ProxyTopoGateManager;
class NodeInfoPrx;
class Entry;
// Not the same type as QsmClient::EntityEntry further down: this one is passed to
// getEntryNodeInfoMap(), the other travels in the entityUpdated signal. Code that sees both
// namespaces has to qualify the name.
class EntityEntry;
class EntryProperties;
} // namespace Qsm

namespace QsmClient {

using MasterHandle = BaseQPrx<Qsm::ProxyMaster, Qsm::MasterPrx>;
using UserManagerHandle = BaseQPrx<Strovex::ProxyUserManager, Strovex::UserManagerPrx>;
using SessionManagerHandle = BaseQPrx<Strovex::ProxySessionManager, Strovex::SessionManagerPrx>;
using HSetManagerHandle = BaseQPrx<Strovex::ProxyHSetManager, Strovex::HSetManagerPrx>;
using ACLManagerHandle = BaseQPrx<Strovex::ProxyACLManager, Strovex::ACLManagerPrx>;
using CatalogImporterHandle = BaseQPrx<Qsm::ProxyCatalogImporter, Qsm::CatalogImporterPrx>;
using EntryPropertiesManagerHandle = BaseQPrx<Qsm::ProxyEntryPropertiesManager, Qsm::EntryPropertiesManagerPrx>;
using JobManagerHandle = BaseQPrx<Qsm::ProxyJobManager, Qsm::JobManagerPrx>;
using MacAddressManagerHandle = BaseQPrx<Qsm::ProxyMacAddressManager, Qsm::MacAddressManagerPrx>;
using EntityCatalogHandle = BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx>;
using TopologyCatalogHandle = BaseQPrx<Qsm::ProxyTopologyCatalog, Qsm::TopologyCatalogPrx>;
using TopologyManagerHandle = BaseQPrx<Qsm::ProxyTopologyManager, Qsm::TopologyManagerPrx>;
using TopologyHandle = BaseQPrx<Qsm::ProxyTopology, Qsm::TopologyPrx>;
using ResourceManagerHandle = BaseQPrx<Qsm::ProxyCustomResourceManager, Qsm::CustomResourceManagerPrx>;
using IsoManagerHandle = BaseQPrx<Qsm::ProxyIsoManager, Qsm::IsoManagerPrx>;
using EntryMakerHandle = BaseQPrx<Qsm::ProxyEntryMaker, Qsm::EntryMakerPrx>;
using TopoGateManagerHandle = BaseQPrx<Qsm::ProxyTopoGateManager, Qsm::TopoGateManagerPrx>;

// From here on come the client's own classes. Several share a base name with a remote type above,
// so the namespace and the Prx or Proxy part tell them apart.
class Session;
class SessionPrivate;
class CatalogImporter;
class EntityEntryCatalog;
class EntryPropertiesManager;
class JobManager;
class MacAddressManager;
class PlatformMonitor;
class TopologyEntryCatalog;
class TopologyManager;
class UserManager;
class HSetManager;
class ACLManager;
class ResourceManager;
class IsoManager;
class EntryMaker;
class LockableObjectManager;
class TopoGateManager;
class EntityEntry;

} // namespace QsmClient
