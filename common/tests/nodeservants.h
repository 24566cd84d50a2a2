/*
 * Keeps a log of the calls that reach each fake servant and lets a test turn any of them into an
 * exception. Two templates lay the shared entity and job operations over a generated base, so a
 * concrete class adds just what is its own, while the plug, the factory and the monitor take
 * Recorder directly. Each operation passes through Recorder::hit before it touches state or
 * answers, so a throwing fault leaves the servant's state as it was. Operations run on Ice's
 * dispatch thread while the test reads the log from its own, which is why the log has a mutex.
 */
#pragma once
// Servants of the node-side interfaces for tests, on the generated servant bases (the
// entity plug, which has none, on QRimeObject). Every operation records its name and
// runs the servant's fault, if one is set, so a test can see which operations reached
// the servant and make any of them raise; otherwise they answer default values.

#include "common/slice/node/entityplug.h"
#include "common/slice/node/nodecapturejobServants.h"
#include "common/slice/node/nodediodeServants.h"
#include "common/slice/node/nodedisplayrecordjobServants.h"
#include "common/slice/node/nodedomainServants.h"
#include "common/slice/node/nodeentityServants.h"
#include "common/slice/node/nodeentityfactoryServants.h"
#include "common/slice/node/nodehybridnetcardServants.h"
#include "common/slice/node/nodelocalmonitorServants.h"
#include "common/slice/node/nodemachineServants.h"
#include "common/slice/node/nodeswitchServants.h"
#include "common/slice/node/nodetopologygateServants.h"
#include "common/slice/node/nodewifiapServants.h"
#include "common/slice/node/nodewireServants.h"
#include "rimefold/qrimeobject.h"

#include <QStringList>

#include <functional>
#include <mutex>
#include <string>

namespace nodeservants {

using Cur = const Ice::Current&;

// Mixed in beside a servant base rather than above it. The mutex covers the call log alone: fault
// is read without it, so set fault before the servant is served.
class Recorder
{
public:
    virtual ~Recorder() = default;

    // Runs inside every operation with the operation's name; may throw.
    std::function<void(const std::string&)> fault;

    // Returns a copy made under the lock, so the caller can compare or join it while further
    // operations are being logged.
    QStringList calls() const
    {
        std::unique_lock<std::mutex> locker(_mutex);
        return _calls;
    }

protected:
    // Const because some generated operations, such as getDisplayRecordJob, are const and must
    // still be logged; hence the mutable members. Pass the Slice operation name, since tests
    // compare it with names used on the wire.
    void hit(const char* op) const
    {
        {
            // The inner block releases the mutex before fault runs. A fault that asked this
            // servant for calls() would otherwise deadlock, as std::mutex is not recursive.
            std::unique_lock<std::mutex> locker(_mutex);
            // Logged before fault gets its chance to throw, so an operation that raises still
            // shows up in calls().
            _calls << QString::fromLatin1(op);
        }
        if (fault) {
            fault(op);
        }
    }

private:
    mutable std::mutex _mutex;
    mutable QStringList _calls;
};

// The 24 operations of QsmNode::Entity over any servant base that derives from it.
template<class Base>
class EntityOps
    : public Base
    , public Recorder
{
public:
    // Answers whatever updateEntry stored last, or null if nothing was stored and the test did not
    // preset the field.
    std::shared_ptr<Qsm::EntityEntry> getEntry(Cur) override
    {
        hit("getEntry");
        return entry;
    }
    bool updateEntry(std::shared_ptr<Qsm::EntityEntry> e, Cur) override
    {
        // Comes before the assignment: if fault throws here, the former entry stays in place.
        hit("updateEntry");
        entry = std::move(e);
        return true;
    }
    bool define(Cur) override
    {
        hit("define");
        return true;
    }
    bool start(Cur) override
    {
        hit("start");
        return true;
    }
    bool stop(Cur) override
    {
        hit("stop");
        return true;
    }
    bool undefine(Cur) override
    {
        hit("undefine");
        return true;
    }
    bool createSnapshot(QString, Cur) override
    {
        hit("createSnapshot");
        return true;
    }
    bool revertSnapshot(QString, Cur) override
    {
        hit("revertSnapshot");
        return true;
    }
    bool deleteSnapshot(QString, Cur) override
    {
        hit("deleteSnapshot");
        return true;
    }
    Qsm::Snapshot getSnapshot(QString, Cur) override
    {
        hit("getSnapshot");
        return {};
    }
    QString getCurrentSnapshotName(Cur) override
    {
        hit("getCurrentSnapshotName");
        return {};
    }
    std::shared_ptr<QsmNode::EntityPlugPrx> getPlug(int, Cur) override
    {
        hit("getPlug");
        return nullptr;
    }
    Strovex::IntList getPlugs(Cur) override
    {
        hit("getPlugs");
        return plugs;
    }
    QString getHost(Cur) override
    {
        hit("getHost");
        return QStringLiteral("entity-host");
    }
    // Answers the public field, so a test chooses the status by setting it; Stopped is the
    // default.
    Qsm::Status getStatus(Cur) override
    {
        hit("getStatus");
        return status;
    }
    std::shared_ptr<QsmNode::CaptureJobPrx> createCaptureJob(QString, Cur) override
    {
        hit("createCaptureJob");
        return nullptr;
    }
    Strovex::IntList getAvailablePlugsForCapture(Cur) override
    {
        hit("getAvailablePlugsForCapture");
        return {};
    }
    // The list lands in plugs, which getPlugs answers. After sending {1, 2}, getPlugs gives {1,
    // 2}, while getAvailablePlugsForCapture still gives an empty list.
    void setAvailablePlugsForCapture(Strovex::IntList p, Cur) override
    {
        hit("setAvailablePlugsForCapture");
        plugs = std::move(p);
    }
    void removeInterfaceForCapture(int, Cur) override { hit("removeInterfaceForCapture"); }
    void addInterfaceForCapture(int, Cur) override { hit("addInterfaceForCapture"); }
    Qsm::RemoteDisplayInfo getRemoteDisplayInfo(Cur) override
    {
        hit("getRemoteDisplayInfo");
        return {};
    }
    void setId(long long, Cur) override { hit("setId"); }
    // Does not reflect setId, which is logged but not stored: after setId(7) the answer is still
    // 0.
    long long getId(Cur) override
    {
        hit("getId");
        return 0;
    }
    void setTopologyPath(QString, Cur) override { hit("setTopologyPath"); }

    // This and the two fields below are read and written by the operations without a lock, so
    // touch them from the test only while no call is in progress.
    std::shared_ptr<Qsm::EntityEntry> entry;
    Strovex::IntList plugs;
    Qsm::Status status = Qsm::Status::Stopped;
};

// The five operations of Qsm::Job.
template<class Base>
class JobOps
    : public Base
    , public Recorder
{
public:
    void execute(Cur) override { hit("execute"); }
    double getProgress(Cur) override
    {
        hit("getProgress");
        return 0.0;
    }
    bool cancel(Cur) override
    {
        hit("cancel");
        return true;
    }
    // No job state is tracked: the answer stays false after execute, just as getProgress stays at
    // 0.0.
    bool isRunning(Cur) override
    {
        hit("isRunning");
        return false;
    }
    void destroy(Cur) override { hit("destroy"); }
};

// The body is empty because EntityOps already overrides everything the interface has. The machine,
// switch and diode servants below differ from it only in their base, and so in the type ids they
// answer.
class EntityI : public EntityOps<_QsmNode_Entity>
{};

class MachineI : public EntityOps<_QsmNode_Machine>
{};

class SwitchI : public EntityOps<_QsmNode_Switch>
{};

class DiodeI : public EntityOps<_QsmNode_Diode>
{};

// Adds nine operations to the 24 inherited ones. Only createMemoryDump is asynchronous here; the
// others answer as soon as they are dispatched.
class DomainI : public EntityOps<_QsmNode_Domain>
{
public:
    // Keeps the reply functions: the test answers when it wants to.
    void createMemoryDumpAsync(QString path, std::function<void(int)> response,
                               std::function<void(std::exception_ptr)> exception, Cur) override
    {
        // Runs before dumpMutex is taken, so calls() can already show the dump while the reply
        // functions are not stored yet. A test has to wait for the dispatch to finish before it
        // uses them.
        hit("createMemoryDump");
        std::unique_lock<std::mutex> locker(dumpMutex);
        dumpPath = path;
        // A second dump overwrites the functions of the first, which can then no longer be
        // answered from here. Answer one dump before requesting the next.
        dumpResponse = std::move(response);
        dumpException = std::move(exception);
    }
    bool save(Cur) override
    {
        hit("save");
        return true;
    }
    bool restore(Cur) override
    {
        hit("restore");
        return true;
    }
    bool suspend(Cur) override
    {
        hit("suspend");
        return true;
    }
    bool resume(Cur) override
    {
        hit("resume");
        return true;
    }
    bool wakeUp(Cur) override
    {
        hit("wakeUp");
        return true;
    }
    bool shutdown(Cur) override
    {
        hit("shutdown");
        return true;
    }
    void commitImmutableChanges(Cur) override { hit("commitImmutableChanges"); }
    std::shared_ptr<QsmNode::DisplayRecordJobPrx> getDisplayRecordJob(Cur) const override
    {
        hit("getDisplayRecordJob");
        return nullptr;
    }

    // Guards the three fields below, which the dispatch thread writes and the test reads or calls.
    std::mutex dumpMutex;
    QString dumpPath;
    // Empty until the first createMemoryDump arrives; calling it before that throws
    // std::bad_function_call.
    std::function<void(int)> dumpResponse;
    std::function<void(std::exception_ptr)> dumpException;
};

class WireI : public EntityOps<_QsmNode_Wire>
{
public:
    // Neither the two proxies nor the two numbers are kept, so a test learns only that the call
    // arrived.
    bool setLinkedEntities(std::shared_ptr<QsmNode::EntityPrx>, int, std::shared_ptr<QsmNode::EntityPrx>, int,
                           Cur) override
    {
        hit("setLinkedEntities");
        return true;
    }
};

class WifiAPI : public EntityOps<_QsmNode_WifiAP>
{
public:
    Rimefold::StringList connectedPeers(Cur) override
    {
        hit("connectedPeers");
        return {};
    }
};

class HybridNetcardI : public EntityOps<_QsmNode_HybridNetcard>
{
public:
    Rimefold::StringList getMacAddresses(Cur) override
    {
        hit("getMacAddresses");
        return {};
    }
};

class TopologyGateI : public EntityOps<_QsmNode_TopologyGate>
{
public:
    // Has no result, which lets it be called through a one-way proxy as well.
    void setIsHub(bool, Cur) override { hit("setIsHub"); }
};

// No servant base: a plug pushes nothing.
class EntityPlugI
    : public QRimeObject
    , public virtual QsmNode::EntityPlug
    , public Recorder
{
public:
    // Differs from the "entity-host" of EntityOps, so the reply tells which kind of servant
    // answered.
    QString getHost(Cur) override
    {
        hit("getHost");
        return QStringLiteral("plug-host");
    }
    QString getBridgeName(Cur) override
    {
        hit("getBridgeName");
        return {};
    }
    void plug(Cur) override { hit("plug"); }
    void unplug(Cur) override { hit("unplug"); }
    void setInterface(QString, Cur) override { hit("setInterface"); }
    QString getInterfaceName(Cur) override
    {
        hit("getInterfaceName");
        return {};
    }
    void createVxlan(long long, QString, Cur) override { hit("createVxlan"); }
    void applyProperties(Qsm::WireProperty, Cur) override { hit("applyProperties"); }
    void removeVxlan(Cur) override { hit("removeVxlan"); }
};

class EntityFactoryI
    : public _QsmNode_EntityFactory
    , public Recorder
{
public:
    // Answers a null proxy for any entry, null included; nothing is created that destroyEntity
    // would have to find again.
    std::shared_ptr<QsmNode::EntityPrx> createEntity(std::shared_ptr<Qsm::EntityEntry>, long long, Cur) override
    {
        hit("createEntity");
        return nullptr;
    }
    bool destroyEntity(std::shared_ptr<QsmNode::EntityPrx>, Cur) override
    {
        hit("destroyEntity");
        return true;
    }
    bool canBuild(std::shared_ptr<Qsm::EntityEntry>, Cur) override
    {
        hit("canBuild");
        return true;
    }
    // Looks at neither the entry nor the list, so a false answer or an error seen by the caller
    // does not come from this body.
    bool canBuildAll(std::shared_ptr<Qsm::EntityEntry>, Qsm::EntityEntryList, Cur) override
    {
        hit("canBuildAll");
        return true;
    }
};

class NodeMonitorI
    : public _QsmNode_NodeMonitor
    , public Recorder
{
public:
    Qsm::EntityMonitorDataMap getEntityMonitoringDataMap(Cur) override
    {
        hit("getEntityMonitoringDataMap");
        return {};
    }
};

// Three operations on top of the five of JobOps, which makes eight for the dispatch test to find.
class CaptureJobI : public JobOps<_QsmNode_CaptureJob>
{
public:
    bool setOptions(Qsm::CaptureJobOptions, Cur) override
    {
        hit("setOptions");
        return true;
    }
    QString getCaptureJobFileMixedPath(Cur) override
    {
        hit("getCaptureJobFileMixedPath");
        return {};
    }
    Qsm::PcapInfo getPcapInfo(Cur) override
    {
        hit("getPcapInfo");
        return {};
    }
};

class DisplayRecordJobI : public JobOps<_QsmNode_DisplayRecordJob>
{
public:
    Qsm::DisplayRecordInfo displayRecordInfo(Cur) const override
    {
        hit("displayRecordInfo");
        return {};
    }
};

} // namespace nodeservants
