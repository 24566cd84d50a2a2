/*
 * Implements the generated interfaces with servants that do no real work, layered the way the
 * interfaces inherit: Recorder at the root, EmitterI on top of it, then one class per interface,
 * with derived interfaces building on the servant of their base. A request arrives on an Ice
 * dispatch thread, the override calls hit(), which counts and may throw, and then a fixed answer
 * goes back. Each servant holds exactly one Recorder, so inherited and own operations share one
 * count. EntityI::defineAsync is the exception: it parks its callbacks until a test collects them
 * with takeDefine() and answers. Answers and the fault belong in place before requests arrive, as
 * they are read without a lock.
 */
#pragma once
// Recording servants of the topology, entity, catalog and job interfaces. Every
// operation counts itself and runs the servant's fault, if one is set, so a test can
// tell whether a request reached the servant and make any operation raise any
// exception. They answer default values otherwise.

#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/diode.h"
#include "common/slice/entities/domain.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/hybridnetcard.h"
#include "common/slice/entities/machine.h"
#include "common/slice/entities/memorydump.h"
#include "common/slice/entities/switch.h"
#include "common/slice/entities/topologygate.h"
#include "common/slice/entities/wifiap.h"
#include "common/slice/entities/wire.h"
#include "common/slice/jobs/catalogimporterjob.h"
#include "common/slice/jobs/entityclonejob.h"
#include "common/slice/jobs/entrymovejob.h"
#include "common/slice/jobs/job.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/jobs/topologyclonejob.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sliceservants {

using Cur = const Ice::Current&;

// Shared by every servant below; mutable so that const operations record as well.
class Recorder
{
public:
    virtual ~Recorder() = default;

    // Atomic because dispatch threads raise it while the test thread reads it. Tests compare the
    // value before and after a request, so it is never reset.
    mutable std::atomic<int> calls{0};
    // Runs inside every operation; set it before the servant serves requests.
    std::function<void()> fault;

protected:
    // Called first in an operation, so a request is counted even when the fault throws. The
    // exception then leaves the operation at this point, and neither its answer nor any later
    // assignment takes place.
    void hit() const
    {
        ++calls;
        // No fault is set by default, and calling an empty std::function would throw
        // std::bad_function_call out of each operation.
        if (fault) {
            fault();
        }
    }
};

// Base of all servants below. The interface is a virtual base so that it merges with the one
// reached through a derived interface, while Recorder is a plain base that each servant reaches by
// a single path.
class EmitterI
    : public virtual Rimefold::SignalEmitter
    , public Recorder
{
public:
    void connect(std::shared_ptr<Rimefold::SignalForwarderPrx>, std::string, Cur) override { hit(); }
    void connectSignals(std::shared_ptr<Rimefold::SignalForwarderPrx>, Rimefold::SignalList, Cur) override { hit(); }
    void disconnect(std::shared_ptr<Rimefold::SignalForwarderPrx>, std::string, Cur) override { hit(); }
};

// Serves as the implementation for all interfaces derived from Entity. Its overrides satisfy the
// pure virtual operations that those interfaces inherit.
class EntityI
    : public virtual Qsm::Entity
    , public EmitterI
{
public:
    // Answer of getStatus, free for a test to change. It is a plain field that dispatch threads
    // read, so set it while no request is running.
    Qsm::Status statusAnswer = Qsm::Status::Started;
    // Answer of getAllowedStatuses; an empty list unless a test fills it.
    Qsm::StatusList allowedAnswer;

    // The null pointer goes over the wire as a null class instance, so the caller receives null
    // and no exception.
    std::shared_ptr<Qsm::EntityEntry> getEntry(Cur) const override
    {
        hit();
        return {};
    }
    bool updateEntry(std::shared_ptr<Qsm::EntityEntry>, Cur) override
    {
        hit();
        return true;
    }

    // Keeps the callbacks of the last define; the test answers it from its own thread.
    void defineAsync(QString nodeId, std::function<void(bool)> response,
                     std::function<void(std::exception_ptr)> exception, Cur) override
    {
        // Counts directly instead of through hit(), so a fault set on the servant has no effect on
        // define. Returning from here sends no reply either; the client waits until one of the
        // stored callbacks is called.
        ++calls;
        // The dispatch thread writes these fields while the test thread may be waiting in
        // takeDefine(), so both sides take the mutex.
        std::lock_guard<std::mutex> lock(m_defineMutex);
        m_defineNode = nodeId;
        m_defineResponse = std::move(response);
        m_defineException = std::move(exception);
        // Wakes a waiting takeDefine(), which gets the mutex only once the lock here is released
        // and then sees all three fields set.
        m_defineCv.notify_all();
    }

    // Waits (bounded) until a define arrived and hands out its callbacks.
    bool takeDefine(QString* nodeId, std::function<void(bool)>* response,
                    std::function<void(std::exception_ptr)>* exception)
    {
        // A unique_lock, because the condition variable has to release the mutex while it waits;
        // otherwise defineAsync could not store anything.
        std::unique_lock<std::mutex> lock(m_defineMutex);
        // The predicate is checked before the first wait, so a define that arrived earlier is
        // found at once, and a spurious wake-up goes back to waiting. After 20 seconds without a
        // define the result is false and the three outputs stay untouched.
        if (!m_defineCv.wait_for(lock, std::chrono::seconds(20), [this] { return bool(m_defineResponse); })) {
            return false;
        }
        *nodeId = m_defineNode;
        *response = std::move(m_defineResponse);
        *exception = std::move(m_defineException);
        // A moved-from std::function has an unspecified value and might still test as set.
        // Clearing it makes the next takeDefine() wait for a new define rather than return at once
        // with nothing useful.
        m_defineResponse = nullptr;
        m_defineException = nullptr;
        return true;
    }

    // Changes no state: start and stop succeed whatever statusAnswer says, and getStatus goes on
    // answering that field.
    bool start(Cur) override
    {
        hit();
        return true;
    }
    bool stop(Cur) override
    {
        hit();
        return true;
    }
    bool isDefined(Cur) const override
    {
        hit();
        return true;
    }
    bool undefine(Cur) override
    {
        hit();
        return true;
    }
    bool destroy(Cur) override
    {
        hit();
        return true;
    }
    bool shutdown(Cur) override
    {
        hit();
        return true;
    }
    // Differs from zero, so a test can tell this answer from a value that was merely
    // default-initialised on the client side.
    long long getId(Cur) const override
    {
        hit();
        return 42;
    }
    long long getUserId(Cur) const override
    {
        hit();
        return 0;
    }
    Qsm::PlugMap getPlugs(Cur) const override
    {
        hit();
        return {};
    }
    Qsm::PlugMap getAvailablePlugs(Cur) const override
    {
        hit();
        return {};
    }
    // Reads the field after hit(), so a fault that throws takes precedence over the configured
    // status.
    Qsm::Status getStatus(Cur) const override
    {
        hit();
        return statusAnswer;
    }
    Qsm::StatusList getAllowedStatuses(Cur) const override
    {
        hit();
        return allowedAnswer;
    }
    QString getNodeName(Cur) const override
    {
        hit();
        return {};
    }
    Strovex::IntList getAvailablePlugsForCapture(Cur) const override
    {
        hit();
        return {};
    }
    int getFlags(Cur) const override
    {
        hit();
        return 0;
    }
    Qsm::RemoteDisplayInfo getRemoteDisplayInfo(Cur) override
    {
        hit();
        return {};
    }
    bool createSnapshot(Qsm::Snapshot, Cur) override
    {
        hit();
        return true;
    }
    bool revertSnapshot(QString, Cur) override
    {
        hit();
        return true;
    }
    bool deleteSnapshot(QString, Cur) override
    {
        hit();
        return true;
    }
    QString getCurrentSnapshotName(Cur) override
    {
        hit();
        return {};
    }
    bool isRemoteDisplayInUse(Cur) const override
    {
        hit();
        return false;
    }
    bool setAllDisplaysAsRO(Cur) const override
    {
        hit();
        return true;
    }
    // Nothing is remembered: after this answer of 1, getCaptures still returns an empty list and
    // getCaptureById still returns a null proxy, for 1 as for any other number.
    int startCapture(Qsm::CaptureJobOptions, Cur) override
    {
        hit();
        return 1;
    }
    // A null proxy is a valid reply, so the call itself succeeds. A test has to check the result
    // before it calls anything on it.
    std::shared_ptr<Qsm::CapturePrx> getCaptureById(int, Cur) const override
    {
        hit();
        return {};
    }
    Strovex::IntList getCaptures(Cur) const override
    {
        hit();
        return {};
    }

private:
    // Guards the three fields m_defineNode, m_defineResponse and m_defineException, which are
    // always written and taken together.
    std::mutex m_defineMutex;
    std::condition_variable m_defineCv;
    QString m_defineNode;
    // Doubles as the sign that a define is pending: takeDefine() waits until it is set and clears
    // it afterwards.
    std::function<void(bool)> m_defineResponse;
    std::function<void(std::exception_ptr)> m_defineException;
};

// Needs no body. Qsm::Entity is a shared virtual base, so the overrides in EntityI also fulfil
// what Qsm::Machine inherits; without virtual inheritance there would be two Entity parts and the
// class would stay abstract.
class MachineI
    : public virtual Qsm::Machine
    , public EntityI
{};

// Builds on MachineI and so gets the Entity operations, the define handover and the single
// Recorder two levels down. Only the operations that Domain itself declares are written here.
class DomainI
    : public virtual Qsm::Domain
    , public MachineI
{
public:
    // None of the state operations from save to wakeUp touches statusAnswer, so a test that
    // expects another status after suspend has to set it itself.
    bool save(Cur) override
    {
        hit();
        return true;
    }
    bool restore(Cur) override
    {
        hit();
        return true;
    }
    bool suspend(Cur) override
    {
        hit();
        return true;
    }
    bool resume(Cur) override
    {
        hit();
        return true;
    }
    bool wakeUp(Cur) override
    {
        hit();
        return true;
    }
    // Answers 0 without registering a dump; getMemoryDumps stays empty and getMemoryDumpById
    // returns null for any number.
    int startMemoryDump(QString, Cur) override
    {
        hit();
        return 0;
    }
    std::shared_ptr<Qsm::MemoryDumpPrx> getMemoryDumpById(int, Cur) override
    {
        hit();
        return {};
    }
    Strovex::IntList getMemoryDumps(Cur) override
    {
        hit();
        return {};
    }
    // Has no result, so the count and a fault are the only ways for a test to see that the request
    // arrived.
    void commitImmutableChanges(Cur) override { hit(); }
    Strovex::LongList getDisplayRecords(Cur) override
    {
        hit();
        return {};
    }
    Qsm::DisplayRecordInfo getDisplayRecordById(long long, Cur) override
    {
        hit();
        return {};
    }
    void deleteDisplayRecord(long long, Cur) override { hit(); }
    // Yields a null transfer proxy for each record number, like the other download operations
    // here. No file is opened and no transfer object is created.
    std::shared_ptr<Strovex::FileTransferPrx> downloadDisplayRecord(long long, Cur) override
    {
        hit();
        return {};
    }
};

// Adds no operations to Entity, like the three classes after it. Each still needs a type of its
// own, because the type ids a served object reports come from its most derived interface.
class WireI
    : public virtual Qsm::Wire
    , public EntityI
{};

class SwitchI
    : public virtual Qsm::Switch
    , public EntityI
{};

class TopologyGateI
    : public virtual Qsm::TopologyGate
    , public EntityI
{};

class DiodeI
    : public virtual Qsm::Diode
    , public EntityI
{};

// One operation more than EntityI, which takes the dispatch table from 34 names to 35.
class HybridNetcardI
    : public virtual Qsm::HybridNetcard
    , public EntityI
{
public:
    Qsm::MacAddressList getMacAddresses(Cur) override
    {
        hit();
        return {};
    }
};

// Reports no peers at all; the empty list is a normal reply and not an error.
class WifiAPI
    : public virtual Qsm::WifiAP
    , public EntityI
{
public:
    Strovex::StringList connectedPeers(Cur) override
    {
        hit();
        return {};
    }
};

// Builds on EmitterI and not on EntityI, as EntityInfo is no Entity. Its getStatus is a separate,
// non-const operation that merely shares the name.
class EntityInfoI
    : public virtual Qsm::EntityInfo
    , public EmitterI
{
public:
    // Fixed at Stopped, while EntityI answers Started by default. The two values let a test see
    // which of the two objects replied.
    Qsm::Status getStatus(Cur) override
    {
        hit();
        return Qsm::Status::Stopped;
    }
    long long entryId(Cur) override
    {
        hit();
        return 0;
    }
    Qsm::EntityInfoData infoData(Cur) override
    {
        hit();
        return {};
    }
};

// Keeps no running state: isRunning is false before and after stop, and stop reports success each
// time.
class CaptureI
    : public virtual Qsm::Capture
    , public EmitterI
{
public:
    bool stop(Cur) override
    {
        hit();
        return true;
    }
    void remove(Cur) override { hit(); }
    bool isRunning(Cur) override
    {
        hit();
        return false;
    }
    std::shared_ptr<Strovex::FileTransferPrx> download(bool, Cur) override
    {
        hit();
        return {};
    }
    Qsm::PcapInfo getPcapInfo(Cur) override
    {
        hit();
        return {};
    }
};

// Has a download of its own without the bool that CaptureI::download takes. The two interfaces are
// unrelated, and the shared operation names do not connect them.
class MemoryDumpI
    : public virtual Qsm::MemoryDump
    , public EmitterI
{
public:
    void remove(Cur) override { hit(); }
    std::shared_ptr<Strovex::FileTransferPrx> download(Cur) override
    {
        hit();
        return {};
    }
    Qsm::MemoryDumpInfo getDumpInfo(Cur) const override
    {
        hit();
        return {};
    }
};

// Unlike most servants here it also keeps some arguments, so a test can check what arrived after
// marshalling and not just that a request came in.
class TopologyI
    : public virtual Qsm::Topology
    , public EmitterI
{
public:
    // Holds the argument of the latest computeDefineInfos call. A dispatch thread writes it
    // without a lock, so read it after the call has returned.
    Qsm::LongDefineInfoMap lastDefineInfos;
    // Set by createEntityFromEntryId only; createEntityFromEntry ignores its layout. It stays null
    // until the first such call and becomes null again if a client passes null.
    std::shared_ptr<Qsm::Layout> lastLayout;

    Qsm::EntityTopologyLinkStruct createEntityFromEntry(std::shared_ptr<Qsm::EntityEntry>, std::shared_ptr<Qsm::Layout>,
                                                        Qsm::TopologyLinkList, Cur) override
    {
        hit();
        return {};
    }
    Qsm::EntityTopologyLinkStruct createEntityFromEntryId(long long, std::shared_ptr<Qsm::Layout> l,
                                                          Qsm::TopologyLinkList, Cur) override
    {
        hit();
        // Comes after hit(), so a call that ends in a throwing fault leaves the layout of the
        // previous call in place.
        lastLayout = l;
        return {};
    }
    int createEntityFromClonedEntryId(long long, std::shared_ptr<Qsm::EntityLayout>, long long, Cur) override
    {
        hit();
        return 0;
    }
    bool removeEntity(long long, Cur) override
    {
        hit();
        return true;
    }
    bool plugEntity(long long, int, long long, int, Cur) override
    {
        hit();
        return true;
    }
    bool unplugEntity(long long, int, long long, int, Cur) override
    {
        hit();
        return true;
    }
    // Stays empty even after createEntityFromEntry or plugEntity, since those calls add nothing.
    // getEntity likewise returns a null proxy for each id.
    Qsm::LongEntityMap getEntities(Cur) const override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::EntityPrx> getEntity(long long, Cur) const override
    {
        hit();
        return {};
    }
    Qsm::LongLinkListMap getTopologyLinks(Cur) const override
    {
        hit();
        return {};
    }
    Qsm::TopologyLinkList getTopologyLink(long long, Cur) const override
    {
        hit();
        return {};
    }
    long long getId(Cur) const override
    {
        hit();
        return 0;
    }
    std::shared_ptr<Qsm::TopologyEntry> getEntry(Cur) override
    {
        hit();
        return {};
    }
    bool updateEntry(std::shared_ptr<Qsm::TopologyEntry>, Cur) override
    {
        hit();
        return true;
    }
    bool isModified(Cur) const override
    {
        hit();
        return false;
    }
    Qsm::TopologyLayout getLayout(Cur) const override
    {
        hit();
        return {};
    }
    Qsm::TopologyLayoutOptions getLayoutOptions(Cur) const override
    {
        hit();
        return {};
    }
    void setLayoutOptions(Qsm::TopologyLayoutOptions, Cur) override { hit(); }
    std::shared_ptr<Strovex::FileTransferPrx> getBackgroundImageProxy(Cur) override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::EntityLayout> getEntityLayout(long long, Cur) const override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::WireLayout> getWireLayout(long long, Cur) const override
    {
        hit();
        return {};
    }
    void updateEntityLayout(std::shared_ptr<Qsm::EntityLayout>, Cur) override { hit(); }
    void updateWireLayout(std::shared_ptr<Qsm::WireLayout>, Cur) override { hit(); }
    Strovex::LongList getBuildableEntriesForNode(QString, Cur) override
    {
        hit();
        return {};
    }
    // Sends the map straight back. A test can thus compare three values: what the client passed,
    // what the servant stored and what the client got in return, which covers both directions of
    // marshalling.
    Qsm::LongDefineInfoMap computeDefineInfos(Qsm::LongDefineInfoMap infos, Qsm::BalancingBehavior, Cur) override
    {
        hit();
        lastDefineInfos = infos;
        return infos;
    }
    Qsm::BalancingBehaviorMap getBehaviorMap(Cur) const override
    {
        hit();
        return {};
    }
    Strovex::ACLList getACLs(Cur) const override
    {
        hit();
        return {};
    }
    bool setACLs(Strovex::ACLList, Cur) override
    {
        hit();
        return true;
    }
};

// Holds no topologies. The operations that return a topology give a null proxy for any argument,
// and those that return bool report success for any id, known or not.
class TopologyManagerI
    : public virtual Qsm::TopologyManager
    , public EmitterI
{
public:
    std::shared_ptr<Qsm::TopologyPrx> createTopology(QString, QString, Qsm::TopologyLayoutOptions, Cur) override
    {
        hit();
        return {};
    }
    Strovex::LongList getTopologies(Cur) override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::TopologyPrx> getTopologyById(long long, Cur) override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::TopologyPrx> getTopologyByUuid(QUuid, Cur) override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::TopologyPrx> loadTopology(long long, Cur) override
    {
        hit();
        return {};
    }
    bool saveTopology(long long, Cur) override
    {
        hit();
        return true;
    }
    bool closeTopology(long long, Cur) override
    {
        hit();
        return true;
    }
    bool unloadTopology(long long, Cur) override
    {
        hit();
        return true;
    }
    bool deleteTopology(long long, Cur) override
    {
        hit();
        return true;
    }
    Strovex::LongList getTopologyUsers(long long, Cur) override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::EntityInfoPrx> getEntityInfo(long long, Cur) override
    {
        hit();
        return {};
    }
    // Sends nothing back later, neither a reply value nor a signal; the request ends with the
    // count.
    void requestGetEntityInfo(long long, Cur) override { hit(); }
    Qsm::EntityInfoMap getListEntityInfo(Cur) override
    {
        hit();
        return {};
    }
};

// Does not store gates: after addTopoGate the map from getTopoGates is still empty, and editing or
// removing an unknown key raises no error.
class TopoGateManagerI
    : public virtual Qsm::TopoGateManager
    , public EmitterI
{
public:
    Qsm::TopoGateDescriptionMap getTopoGates(Cur) const override
    {
        hit();
        return {};
    }
    void addTopoGate(QString, bool, Strovex::StringList, Cur) override { hit(); }
    void editTopoGate(QString, bool, Strovex::StringList, Cur) override { hit(); }
    void removeTopoGate(QString, Cur) override { hit(); }
    Strovex::ACLList getACLsForKey(QString, Cur) override
    {
        hit();
        return {};
    }
};

// Common base of both catalog servants below. It has no storage, so lookups give null or empty
// results whatever was added before.
class CatalogI
    : public virtual Qsm::Catalog
    , public EmitterI
{
public:
    Strovex::LongList getEntries(Cur) override
    {
        hit();
        return {};
    }
    Rimefold::UuidList getEntriesUUIDs(Cur) override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::Entry> getEntry(long long, Cur) override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::Entry> getEntryByUuid(QUuid, Cur) override
    {
        hit();
        return {};
    }
    // Answers 0 for each entry, so the result cannot be used to find the entry again: getEntry(0)
    // returns null like any other id.
    long long addEntry(std::shared_ptr<Qsm::Entry>, Cur) override
    {
        hit();
        return 0;
    }
    // Reports success for ids that were never added. A failing deletion has to be simulated with a
    // fault that throws.
    bool deleteEntry(long long, Cur) override
    {
        hit();
        return true;
    }
    bool updateEntry(std::shared_ptr<Qsm::Entry>, Cur) override
    {
        hit();
        return true;
    }
    Qsm::LockTypeLongHash getLockedEntries(Cur) override
    {
        hit();
        return {};
    }
    Strovex::StringStringMap getFileStorages(Cur) override
    {
        hit();
        return {};
    }
    Strovex::ACLList getACLsForCatalogItem(long long, Cur) override
    {
        hit();
        return {};
    }
    bool setACLsForCatalogItem(long long, Strovex::ACLList, Cur) override
    {
        hit();
        return true;
    }
    long long getEntriesSize(Strovex::LongList, Cur) override
    {
        hit();
        return 0;
    }
};

// Reuses CatalogI for the operations shared by the catalogs, so those and the ones below raise the
// same count.
class EntityCatalogI
    : public virtual Qsm::EntityCatalog
    , public CatalogI
{
public:
    std::shared_ptr<Qsm::EntityEntry> getEntityEntry(long long, Cur) override
    {
        hit();
        return {};
    }
    Qsm::EntityEntryAndACLList getEntityEntriesAndACLs(Strovex::LongList, Cur) override
    {
        hit();
        return {};
    }
    // The answer 1 is not linked to other operations; the map from getCloneJobs stays empty after
    // this call.
    int cloneEntityEntry(long long, Qsm::EntryCloneType, Qsm::EntityCloneJobFlags, std::shared_ptr<Qsm::EntityEntry>,
                         Cur) override
    {
        hit();
        return 1;
    }
    bool discardSaveState(long long, Cur) override
    {
        hit();
        return true;
    }
    Qsm::LongIntMap getCloneJobs(Cur) override
    {
        hit();
        return {};
    }
    Strovex::LongList getFolders(long long, Cur) override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::Folder> getFolder(long long, Cur) override
    {
        hit();
        return {};
    }
    long long addFolder(std::shared_ptr<Qsm::Folder>, Cur) override
    {
        hit();
        return 0;
    }
    bool deleteFolder(long long, Cur) override
    {
        hit();
        return true;
    }
    bool updateFolder(std::shared_ptr<Qsm::Folder>, Cur) override
    {
        hit();
        return true;
    }
    void moveEntityEntry(long long, QString, long long, Cur) override { hit(); }
    std::shared_ptr<Strovex::FileTransferPrx> downloadDisk(long long, Qsm::Disk, Cur) override
    {
        hit();
        return {};
    }
};

// Second branch over CatalogI, a sibling of EntityCatalogI. Entries are returned as null and a
// screenshot stored with setScreenshot is dropped.
class TopologyCatalogI
    : public virtual Qsm::TopologyCatalog
    , public CatalogI
{
public:
    std::shared_ptr<Qsm::TopologyEntry> getTopologyEntry(long long, Cur) override
    {
        hit();
        return {};
    }
    Qsm::ScreenshotData getScreenshot(long long, Cur) override
    {
        hit();
        return {};
    }
    bool setScreenshot(long long, Qsm::ScreenshotData, Cur) override
    {
        hit();
        return true;
    }
    bool fixTopologyEntry(std::shared_ptr<Qsm::TopologyEntry>, Cur) override
    {
        hit();
        return true;
    }
    int cloneTopology(long long, Qsm::EntryCloneType, Qsm::EntityCloneJobFlags, Qsm::TopologyNameList, bool,
                      std::shared_ptr<Strovex::Group>, Cur) override
    {
        hit();
        return 1;
    }
    // Overrides an operation of TopologyCatalog itself. EntityCatalog declares one with the same
    // name, but CatalogI has none that both could share.
    Qsm::LongIntMap getCloneJobs(Cur) override
    {
        hit();
        return {};
    }
};

// Smallest servant here, with a single operation. The empty list means that no transfer is offered
// for the entry.
class EntryMakerI
    : public virtual Qsm::EntryMaker
    , public EmitterI
{
public:
    Qsm::FileTransferList createEntry(std::shared_ptr<Qsm::Entry>, Cur) override
    {
        hit();
        return {};
    }
};

// createImportJob starts no job and answers 1 for any importable; both lists stay empty and the
// exports have no result.
class CatalogImporterI
    : public virtual Qsm::CatalogImporter
    , public EmitterI
{
public:
    int createImportJob(std::shared_ptr<Qsm::Importable>, QString, QString, Qsm::ImportOptionsList, Cur) override
    {
        hit();
        return 1;
    }
    void exportEntityEntry(std::shared_ptr<Qsm::EntityEntryDescriptor>, Cur) override { hit(); }
    void exportTopologyEntry(std::shared_ptr<Qsm::ArchiveDescriptor>, bool, Cur) override { hit(); }
    Qsm::ImportableArchiveList getArchiveList(Cur) override
    {
        hit();
        return {};
    }
    Qsm::ImportableEntryList getEntryList(Cur) override
    {
        hit();
        return {};
    }
};

// Base of the four specialised job servants. It has no life cycle: isRunning is false and the
// progress 0.0 even after execute, so a loop that waits for progress to grow would never end on
// it.
class JobI
    : public virtual Qsm::Job
    , public EmitterI
{
public:
    void execute(Cur) override { hit(); }
    double getProgress(Cur) override
    {
        hit();
        return 0.0;
    }
    // Claims success although nothing runs, and may be called repeatedly with the same answer.
    bool cancel(Cur) override
    {
        hit();
        return true;
    }
    bool isRunning(Cur) override
    {
        hit();
        return false;
    }
    void destroy(Cur) override { hit(); }
};

// Knows no jobs: getJob returns a null proxy for each number and removeJob still answers true.
class JobManagerI
    : public virtual Qsm::JobManager
    , public EmitterI
{
public:
    std::shared_ptr<Qsm::JobPrx> getJob(int, Cur) override
    {
        hit();
        return {};
    }
    bool removeJob(int, Cur) override
    {
        hit();
        return true;
    }
};

// Takes the five job operations from JobI and adds the two entry getters, both null.
class TopologyCloneJobI
    : public virtual Qsm::TopologyCloneJob
    , public JobI
{
public:
    std::shared_ptr<Qsm::TopologyEntry> getOriginalEntry(Cur) const override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::TopologyEntry> getNewEntry(Cur) const override
    {
        hit();
        return {};
    }
};

// Repeats the getter names of TopologyCloneJobI with EntityEntry as the result type, which is why
// the two classes cannot share one implementation.
class EntityCloneJobI
    : public virtual Qsm::EntityCloneJob
    , public JobI
{
public:
    std::shared_ptr<Qsm::EntityEntry> getOriginalEntry(Cur) const override
    {
        hit();
        return {};
    }
    std::shared_ptr<Qsm::EntityEntry> getNewEntry(Cur) const override
    {
        hit();
        return {};
    }
};

// Adds nothing to Job, so it differs from JobI only in the type ids it reports.
class EntryMoveJobI
    : public virtual Qsm::EntryMoveJob
    , public JobI
{};

// Its three lists stay empty even after execute, as no import takes place. They can be asked for
// at any time, before, during or after a run.
class CatalogImporterJobI
    : public virtual Qsm::CatalogImporterJob
    , public JobI
{
public:
    Qsm::ImportedEntityEntryList getEntityEntries(Cur) const override
    {
        hit();
        return {};
    }
    Qsm::ImportedFolderList getFolders(Cur) const override
    {
        hit();
        return {};
    }
    Qsm::ImportedTopologyEntryList getTopologyEntries(Cur) const override
    {
        hit();
        return {};
    }
};

} // namespace sliceservants
