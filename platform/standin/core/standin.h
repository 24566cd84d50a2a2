#pragma once
// The platform stand-in: the master's platform services (the Qsm interfaces) kept in
// memory inside the master program, for the tests and the local demo. Not the platform:
// it answers and pushes what clients expect, with state small enough to read.
//
// Areas (catalog, entity, topology, services, files) each register one AreaRegistrar;
// the master runs every area's init, then every area's seed, on the main thread before
// the adapter serves.

#include "common/slice/services/master.h"
#include "strovex/server/requestlimits.h"
#include "strovex/slice/filetransfer.h"

#include <Ice/Ice.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class QRimeObject;

namespace Strovex {
class ACLManagerI;
class ACLTarget;
class User;
} // namespace Strovex

namespace Standin {

class MasterI;
// Catalog area.
class EntityCatalogI;
class TopologyCatalogI;
class EntryPropertiesManagerI;
class EntryMakerI;
class MacAddressManagerI;
// Topology area.
class TopologyManagerI;
class TopoGateManagerI;
// Services area.
class JobManagerI;
class CatalogImporterI;
// Files area.
class CustomResourceManagerI;
class IsoManagerI;
class NodeInfoI;

// The manager servants and their proxies; filled by the areas' init, read-only after.
struct Services
{
    std::shared_ptr<EntityCatalogI> entityCatalog;
    std::shared_ptr<Qsm::EntityCatalogPrx> entityCatalogPrx;
    std::shared_ptr<TopologyCatalogI> topologyCatalog;
    std::shared_ptr<Qsm::TopologyCatalogPrx> topologyCatalogPrx;
    std::shared_ptr<EntryPropertiesManagerI> entryProperties;
    std::shared_ptr<Qsm::EntryPropertiesManagerPrx> entryPropertiesPrx;
    std::shared_ptr<EntryMakerI> entryMaker;
    std::shared_ptr<Qsm::EntryMakerPrx> entryMakerPrx;
    std::shared_ptr<MacAddressManagerI> macAddresses;
    std::shared_ptr<Qsm::MacAddressManagerPrx> macAddressesPrx;

    std::shared_ptr<TopologyManagerI> topologyManager;
    std::shared_ptr<Qsm::TopologyManagerPrx> topologyManagerPrx;
    std::shared_ptr<TopoGateManagerI> topoGates;
    std::shared_ptr<Qsm::TopoGateManagerPrx> topoGatesPrx;

    std::shared_ptr<JobManagerI> jobManager;
    std::shared_ptr<Qsm::JobManagerPrx> jobManagerPrx;
    std::shared_ptr<CatalogImporterI> catalogImporter;
    std::shared_ptr<Qsm::CatalogImporterPrx> catalogImporterPrx;

    std::shared_ptr<CustomResourceManagerI> customResources;
    std::shared_ptr<Qsm::CustomResourceManagerPrx> customResourcesPrx;
    std::shared_ptr<IsoManagerI> isoManager;
    std::shared_ptr<Qsm::IsoManagerPrx> isoManagerPrx;
    // By node name ("node1", "node2"); under stateMutex(), as nodes come and go at run time.
    QMap<QString, std::shared_ptr<NodeInfoI>> nodeInfos;
    QMap<QString, std::shared_ptr<Qsm::NodeInfoPrx>> nodeInfoPrxs;
    // The configuration authorizes node programs: the master's node map lists them
    // (they register themselves) instead of the nodes above.
    bool realNodes = false;
    // The largest ISO image a client may upload, in bytes (setting "Standin/maxIsoUploadMB").
    qint64 maxIsoUploadBytes = 16LL * 1024 * 1024 * 1024;
    // Custom resources, which every client mirrors at login: the largest one, how many, and
    // all of them together ("Standin/maxCustomResourceKB", "maxCustomResources",
    // "maxCustomResourcesMB").
    qint64 maxCustomResourceBytes = 10LL * 1024 * 1024;
    int maxCustomResources = 1000;
    qint64 maxCustomResourcesTotalBytes = 256LL * 1024 * 1024;
    // The largest background image of a topology ("Standin/maxBackgroundKB").
    qint64 maxBackgroundBytes = 16LL * 1024 * 1024;
    // What the importer's lists of archives and of entry files may take, each in its one
    // reply ("Standin/maxImportListKB"); below the reply bound whatever the setting.
    qint64 maxImportListBytes = 16LL * 1024 * 1024;
    // Master::downloadClient; null: the master refuses.
    std::function<std::shared_ptr<Strovex::FileTransferPrx>(Qsm::ClientType, const Ice::Current&)> downloadClient;
};

Services& services();

// One lock for the shared state of every area. Never hold it across a remote call or a
// wait: pushes are one-way and never block, so emitting signals under it is fine.
std::recursive_mutex& stateMutex();
using StateLock = std::lock_guard<std::recursive_mutex>;

// Ids unique across the stand-in, increasing, never reused.
long long nextId();
// The last id handed out (the next is above it).
long long lastId();
// Ids from here on start above `base` (setting "Standin/idBase"; ids above 2^32 test
// the 64-bit paths of clients).
void raiseIdBase(long long base);
// Drawings carry 32 bits of an entity id: `wire` is the id truncated to them, the same
// truncation as on the client side. Always true; a topology refuses an id whose
// truncation another of its items already has (TopologyI::addItem).
bool toWireEntityId(long long id, int* wire);

// The folder the stand-in owns (setting "Standin/storageRoot"; default: "standin" beside
// the framework database). Created on first use. Without one set (servants used without a
// master), a private temporary folder of this process.
QString storageRoot();
// False when `name` is no plain file name: empty, starting with a dot (".", "..", or a
// hidden file no list shows), or holding '/', '\\', a control character or a line or
// paragraph separator.
bool plainFileName(const QString& name);
// The absolute path of `name` under storageRoot()/`area` (the folder is created), or an
// empty string when `name` is not a plain file name. Every name that comes from a client
// goes through it.
QString confinedPath(const QString& area, const QString& name);

// The framework's ACL manager, null while no master runs.
std::shared_ptr<Strovex::ACLManagerI> aclManager();

// Rights of the calling user, checked with the framework's ACL manager. Calls made inside
// the process (empty Current) are always allowed.
std::shared_ptr<Strovex::User> caller(const Ice::Current& current);
bool allowed(const Ice::Current& current, const std::shared_ptr<Strovex::ACLTarget>& target, const QString& right);
bool allowedGlobal(const Ice::Current& current, const QString& right);
// Throw Qsm::RightError("Permission denied: <right>") when not allowed.
void requireRight(const Ice::Current& current, const std::shared_ptr<Strovex::ACLTarget>& target, const QString& right);
void requireGlobalRight(const Ice::Current& current, const QString& right);

// Bounds of one request (Strovex::requestLimits()). Throw Qsm::QsmError when a request
// carries more ids than one may, or than its session may still ask for this minute, or when `value` would make a reply too large to send (the
// router would drop its connection to the master, failing every user's calls on it).
void requireIdCount(const Ice::Current& current, int count);
template<class T>
void requireReplyFits(const Ice::Current& current, const T& value)
{
    if (!Strovex::replyFits(current.adapter ? current.adapter->getCommunicator() : nullptr, value))
        throw Qsm::QsmError(QStringLiteral("The reply to this request would be too large; ask for less."));
}

// False when a client's item is too large to be stored
// (Strovex::requestLimits().maxStoredItemBytes): the servant refuses it as it refuses
// any item it does not store.
template<class T>
bool storedFits(const Ice::Current& current, const T& value)
{
    return Strovex::storedItemFits(current.adapter ? current.adapter->getCommunicator() : nullptr, value);
}

// Adds `servant` to the master's public adapter under {name, "standin"}, behind the
// call log and fault injection, and returns its proxy. Thread-safe.
// With `transfer`, on the master's transfer adapter instead, which dispatches each
// connection's calls in order (the chunk calls of a file transfer carry no offset).
std::shared_ptr<Ice::ObjectPrx> publishObject(const std::shared_ptr<Ice::Object>& servant, const QString& name,
                                              bool transfer = false);
template<class Prx>
std::shared_ptr<Prx> publish(const std::shared_ptr<Ice::Object>& servant, const QString& name)
{
    return Ice::uncheckedCast<Prx>(publishObject(servant, name));
}
// A file transfer's servant (or one in front of it), on the transfer adapter.
inline std::shared_ptr<Strovex::FileTransferPrx> publishTransfer(const std::shared_ptr<Ice::Object>& servant,
                                                                 const QString& name)
{
    return Ice::uncheckedCast<Strovex::FileTransferPrx>(publishObject(servant, name, true));
}
// Makes a servant that is already on an adapter (the master) known to rimeObject().
void _remember(const QString& name, const std::shared_ptr<Ice::Object>& servant);
// Takes a published servant off the adapter; nothing when unknown.
void unpublish(const QString& name);
// The published servant `name` as a signal emitter, or null.
std::shared_ptr<QRimeObject> rimeObject(const QString& name);
// The names of every published servant.
QStringList rimeObjectNames();
// The identity of a published name.
Ice::Identity identityOf(const QString& name);

// An area of the stand-in. Registered by a static object in one of the area's files.
struct Area
{
    const char* name;
    int order;
    void (*init)(Services&);
    void (*seed)(Services&);
    // Seeds also when the kept state was read back (files the state folder already holds
    // stay as they are); else only over a new state.
    bool seedOverKeptState = false;
};

class AreaRegistrar
{
public:
    explicit AreaRegistrar(const Area& area);
};

// Milliseconds since the epoch, now: the stand-in's creation, modification and capture dates.
qint64 nowMs();

// Runs every registered area's init in order, then every seed. Called by the master.
// With the state kept, a state read back takes the place of the seeds (but those marked
// seedOverKeptState) and is saved from then on.
void initAreas();

// Whether the catalogs, their folders, the saved drawings and screenshots, and the gates
// outlive the master (setting "Standin/keepState", the demo's): saved under storageRoot()
// while it runs and at its stop, read back at its next start (services/keptstate.h).
void _setKeepState(bool on);
bool keepsState();

// Set by the master while it starts; the public adapter publish() adds to, and the
// transfer adapter publishTransfer() adds to (the public one when null).
void _setAdapter(const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                 const std::shared_ptr<Ice::ObjectAdapter>& transferAdapter = nullptr);
void _setStorageRoot(const QString& path);

// Lets go of every servant the areas hold (services(), the published names, handed-out
// transfers), in that order, while the registries they call into on their way out still
// live. The master calls it once its communicator is destroyed; nothing is published
// afterwards. The registries themselves are never destroyed, so no exit path depends on
// the order of static destruction.
void releaseAll();

} // namespace Standin
