#pragma once
// Inside the entity area: the state and status machine of one live entity, shared by
// its typed servant, its EntityInfo object, its captures and memory dumps. Only the
// area's own sources and its test include this.

#include "platform/standin/entity/capturefilter.h"
#include "platform/standin/entity/entityi.h"

#include "common/slice/entities/captureServants.h"
#include "common/slice/entities/entityServants.h"
#include "common/slice/entities/entityinfoServants.h"
#include "common/slice/entities/memorydumpServants.h"
#include "common/slice/services/resource.h"
#include "strovex/slice/filetransferServants.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Qsm {
class DomainEntry;
}

namespace Standin::EntityArea {

enum class Kind { Domain, Wire, Switch, HybridNetcard, WifiAP, TopologyGate, Diode };

// The kind an entry asks for; nullopt for an entry of no known kind.
std::optional<Kind> kindOf(const std::shared_ptr<Qsm::EntityEntry>& entry);

// Runs `fn` on the main thread after `ms` (callable from any thread).
void laterOnMain(int ms, std::function<void()> fn);

// The same, unless `owner` is gone by then.
template<class T>
void later(const std::weak_ptr<T>& owner, int ms, std::function<void(T&)> fn)
{
    laterOnMain(ms, [owner, fn = std::move(fn)] {
        if (auto o = owner.lock())
            fn(*o);
    });
}

// Serves one file of the stand-in's storage to one client (download, or a live stream
// when `stream`), published under a fresh name. `root` is the folder the file must stay in.
class TransferSet
{
public:
    ~TransferSet();
    // The transfer is the session of `current`'s alone (the call that hands it out);
    // Strovex::TransferRefused when that session holds its most open transfers.
    std::shared_ptr<Strovex::FileTransferPrx> serve(const std::shared_ptr<Ice::Communicator>& communicator,
                                                    const QString& path, const QString& root, bool stream,
                                                    const Ice::Current& current);
    // Ends the live streams (their clients read what is left, then see the end).
    void finishStreams();
    void releaseAll();

private:
    struct Entry;
    std::mutex _mutex;
    QList<std::shared_ptr<Entry>> _entries;
};

class EntityCore;

class CaptureI
    : public _Qsm_Capture
    , public std::enable_shared_from_this<CaptureI>
{
public:
    CaptureI(std::weak_ptr<EntityCore> owner, long long entityId, int id, const Qsm::CaptureJobOptions& options,
             const QString& path);
    ~CaptureI() override;

    bool stop(const Ice::Current&) override;
    void remove(const Ice::Current&) override;
    bool isRunning(const Ice::Current&) override;
    std::shared_ptr<Strovex::FileTransferPrx> download(bool stream, const Ice::Current&) override;
    Qsm::PcapInfo getPcapInfo(const Ice::Current&) override;

    // Internal (the owner's side).
    void begin(std::shared_ptr<Ice::Communicator> communicator, const QString& name);
    bool running() const;
    int plug() const;
    // Stops recording (no-op when stopped); pushes the new description and tells the owner.
    void end();
    void release();
    QString publishedName() const { return _name; }

private:
    void _tick();

    std::weak_ptr<EntityCore> _owner;
    const long long _entityId;
    const int _id;
    const Qsm::CaptureJobOptions _options;
    const Pcap::Filter _filter;
    const QString _path;
    QString _name;
    std::shared_ptr<Ice::Communicator> _communicator;
    Qsm::PcapInfo _info;
    bool _running = false;
    bool _released = false;
    qint64 _startMs = 0;
    int _generated = 0; // packets made, captured or not
    TransferSet _transfers;
};

class MemoryDumpI
    : public _Qsm_MemoryDump
    , public std::enable_shared_from_this<MemoryDumpI>
{
public:
    MemoryDumpI(std::weak_ptr<EntityCore> owner, int id, const QString& name, const QString& fileName,
                const QString& path);

    void remove(const Ice::Current&) override;
    std::shared_ptr<Strovex::FileTransferPrx> download(const Ice::Current&) override;
    Qsm::MemoryDumpInfo getDumpInfo(const Ice::Current&) const override;

    // Internal.
    void begin(std::shared_ptr<Ice::Communicator> communicator, const QString& name);
    void complete();
    void release();
    bool finished() const;
    QString publishedName() const { return _name; }

private:
    std::weak_ptr<EntityCore> _owner;
    const int _id;
    const QString _path;
    QString _name;
    std::shared_ptr<Ice::Communicator> _communicator;
    Qsm::MemoryDumpInfo _info;
    TransferSet _transfers;
};

class EntityInfoI : public _Qsm_EntityInfo
{
public:
    explicit EntityInfoI(std::weak_ptr<EntityCore> owner);
    Qsm::Status getStatus(const Ice::Current&) override;
    long long entryId(const Ice::Current&) override;
    Qsm::EntityInfoData infoData(const Ice::Current&) override;

private:
    std::weak_ptr<EntityCore> _owner;
};

struct DisplayRecord
{
    Qsm::DisplayRecordInfo info;
    QString path;
};

// One live entity. Every member below is guarded by Standin::stateMutex(); pushes go
// out after the lock is released, in order, under _pushMutex.
class EntityCore : public std::enable_shared_from_this<EntityCore>
{
public:
    EntityCore(Kind kind, const EntityContext& context);
    ~EntityCore();

    // Publishes the servant and the EntityInfo object; called once by the factory.
    void attach(const std::shared_ptr<_Qsm_Entity>& servant);

    // Qsm::Entity.
    std::shared_ptr<Qsm::EntityEntry> getEntry() const;
    bool updateEntry(const std::shared_ptr<Qsm::EntityEntry>& e, const Ice::Current& current);
    void setEntryChangedCallback(std::function<void()> changed);
    void setEntryCheck(std::function<QString(const std::shared_ptr<Qsm::EntityEntry>&)> check);
    void define(const QString& nodeId, std::function<void(bool)> response,
                std::function<void(std::exception_ptr)> exception, const Ice::Current& current);
    bool start(const Ice::Current& current);
    bool stop(const Ice::Current& current);
    bool isDefined() const;
    bool undefine(const Ice::Current& current);
    bool destroy(const Ice::Current& current);
    bool shutdown(const Ice::Current& current);
    long long getId() const { return _id; }
    long long getUserId() const;
    Qsm::PlugMap getPlugs() const;
    Qsm::PlugMap getAvailablePlugs() const;
    Qsm::Status getStatus() const;
    Qsm::StatusList getAllowedStatuses() const;
    QString getNodeName() const;
    Strovex::IntList getAvailablePlugsForCapture() const;
    int getFlags() const;
    Qsm::RemoteDisplayInfo getRemoteDisplayInfo(const Ice::Current& current);
    // What getRemoteDisplayInfo gives while the entity is a started domain, instead of
    // the stand-in's own display (keymap from the entry when the override has none).
    void setRemoteDisplay(const Qsm::RemoteDisplayInfo& display);
    bool createSnapshot(Qsm::Snapshot snapshot, const Ice::Current& current);
    bool revertSnapshot(const QString& name, const Ice::Current& current);
    bool deleteSnapshot(const QString& name, const Ice::Current& current);
    QString getCurrentSnapshotName() const;
    bool isRemoteDisplayInUse() const;
    bool setAllDisplaysAsRO(const Ice::Current& current) const;
    int startCapture(const Qsm::CaptureJobOptions& c, const Ice::Current& current);
    std::shared_ptr<Qsm::CapturePrx> getCaptureById(int id) const;
    Strovex::IntList getCaptures() const;

    // Qsm::Domain.
    bool save(const Ice::Current& current);
    bool restore(const Ice::Current& current);
    bool suspend(const Ice::Current& current);
    bool resume(const Ice::Current& current);
    bool wakeUp(const Ice::Current& current);
    int startMemoryDump(const QString& name, const Ice::Current& current);
    std::shared_ptr<Qsm::MemoryDumpPrx> getMemoryDumpById(int id) const;
    Strovex::IntList getMemoryDumps() const;
    void commitImmutableChanges(const Ice::Current& current);
    Strovex::LongList getDisplayRecords() const;
    Qsm::DisplayRecordInfo getDisplayRecordById(long long id) const;
    void deleteDisplayRecord(long long id, const Ice::Current& current);
    std::shared_ptr<Strovex::FileTransferPrx> downloadDisplayRecord(long long id, const Ice::Current& current);

    // Qsm::HybridNetcard and Qsm::WifiAP: the addresses or peers seen while started.
    QStringList getAddresses() const;

    // EntityInfo.
    Qsm::EntityInfoData infoData() const;
    long long entryId() const;

    // The topology's side (EntityHandle).
    std::shared_ptr<Qsm::EntityPrx> proxy() const;
    std::shared_ptr<Qsm::EntityInfoPrx> infoProxy() const;
    bool setPlugUsed(long long plugId, bool used);
    void release();
    Kind kind() const { return _kind; }

    // From captures and dumps.
    void captureEnded(int id);
    void captureRemoved(int id);
    void dumpCompleted(int id);
    void dumpRemoved(int id);

private:
    enum class Right { ChangeStatus, RemoteDisplay, ReadWrite, UpdateEntry };
    bool _allowed(const Ice::Current& current, Right right) const;
    void _require(const Ice::Current& current, Right right) const;
    std::shared_ptr<Strovex::ACLTarget> _target() const;

    // Moves to Busy now and to `target` after the transition delay, then runs `done`
    // with true (false when the entity went away meanwhile). False when the entity is
    // already Busy or released. Holds the state lock on entry.
    bool _beginTransition(Qsm::Status target, std::function<void(bool)> done = {});
    void _arrive(Qsm::Status target, std::function<void(bool)> done);
    // Starts or stops the demo's console of a machine arriving at `target`.
    void _followConsole(Qsm::Status target);
    // The loopback port announced for the console.
    int _displayPort() const;
    void _pushStatus(Qsm::Status status);
    void _pushCapturable();
    Strovex::IntList _capturableLocked() const;
    void _stopCapturesLocked(QList<std::shared_ptr<CaptureI>>& ended);
    void _endRecordingLocked(QList<long long>& added);
    // The recordings of this machine's entry that earlier entities of it made (and the
    // seeded ones): a machine's recordings outlive its topology's unload and a restart.
    void _loadRecordsLocked();
    QString _recordNameLocked(long long number) const;
    void _clearAddressesLocked(QStringList& gone);
    Qsm::PlugMap _plugsFor(const std::shared_ptr<Qsm::EntityEntry>& entry) const;
    std::shared_ptr<Qsm::DomainEntry> _domainEntryLocked() const;
    // What the entity holds on its node while defined there.
    Qsm::Resource _needLocked() const;
    QString _storage(const QString& area, const QString& name) const;

    const Kind _kind;
    const long long _id;
    std::shared_ptr<Qsm::EntityEntry> _entry;
    std::function<void()> _entryChanged; // under stateMutex()
    std::function<QString(const std::shared_ptr<Qsm::EntityEntry>&)> _entryCheck; // under stateMutex()
    Qsm::Status _status = Qsm::Status::Undefined;
    QString _nodeName;
    Qsm::PlugMap _plugs;
    long long _userId = 0;
    QString _displayPassword;
    int _consolePort = 0; // the demo console's, chosen at each start
    std::optional<Qsm::RemoteDisplayInfo> _displayOverride;
    bool _released = false;

    QMap<int, std::shared_ptr<CaptureI>> _captures;
    int _nextCaptureId = 1;
    QMap<int, std::shared_ptr<MemoryDumpI>> _dumps;
    int _nextDumpId = 1;
    QMap<long long, DisplayRecord> _records;
    long long _nextRecordId = 1;
    std::optional<DisplayRecord> _recording;
    QStringList _addresses;
    TransferSet _transfers;

    std::weak_ptr<_Qsm_Entity> _servant;
    std::shared_ptr<Qsm::EntityPrx> _prx;
    std::shared_ptr<EntityInfoI> _info;
    std::shared_ptr<Qsm::EntityInfoPrx> _infoPrx;
    std::shared_ptr<Ice::Communicator> _communicator;
    QString _servantName;
    QString _infoName;

    mutable std::mutex _pushMutex;
    long long _statusIndex = 0;
};

} // namespace Standin::EntityArea
