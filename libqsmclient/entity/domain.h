#pragma once
// The live domain (virtual machine) of a loaded topology.

#include "libqsmclient/entity/entity.h"
#include "qsmclient/qsmclient_export.h"

#include <exception>

namespace Qsm {
class DomainPrx;
class ProxyDomain;
struct DisplayRecordInfo;
} // namespace Qsm

namespace QsmClient {

class MemoryDump;
class DomainEntityPrivate;

// Adds what only a machine has: resume/restore/wake-up through start, save, suspend,
// the commit of an immutable domain, snapshots (from the master's entry), memory dumps
// and display records. loaded() comes after the dumps and the records have been read.
class QSMCLIENT_EXPORT DomainEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DomainEntity(QObject* parent = nullptr);
    ~DomainEntity() override;

    // A paused, saved or pm-suspended domain is resumed, restored or woken up when the
    // master allows started; otherwise the plain start.
    void start() override;
    void save();
    void suspend();
    // No local check: the master decides; success emits immutableChangesCommitted().
    void commitImmutableChanges();
    // False / 0 before the entry is known.
    bool isImmutable() const;
    virtual int usbRedirectionCount() const;
    void createCaptureJob(const Qsm::CaptureJobOptions& options) override;

    // Snapshots of the master's entry (not of the local edited copy).
    virtual QString currentSnapshotName() const;
    virtual QStringList snapshotNameList() const;
    virtual QList<Qsm::Snapshot> snapshotList() const;
    // The master's answer comes to `result` with the snapshot's name; `failure` gets a
    // call that ended without one. The tree itself changes through the pushed
    // currentSnapshotChanged and snapshotDeleted. Both callbacks are dropped once the
    // entity is gone (callers guard them on their own receiver too).
    using SnapshotResult = std::function<void(bool done, const QString& snapshotName)>;
    using CallFailure = std::function<void(std::exception_ptr failure)>;
    void createSnapshot(const Qsm::Snapshot& snapshot, SnapshotResult result, CallFailure failure);
    void revertSnapshot(const QString& snapshotName, SnapshotResult result, CallFailure failure);
    void deleteSnapshot(const QString& snapshotName, SnapshotResult result, CallFailure failure);
    // The master's dump id (negative when it refused); the dump itself arrives with
    // memoryDumpAdded.
    void startMemoryDump(const QString& name, std::function<void(int dumpId)> result, CallFailure failure);

    // Memory dumps: objects owned by the entity, by dump id.
    MemoryDump* getMemoryDump(int dumpId) const;
    QHash<int, MemoryDump*> getDumpsHash() const;
    bool hasAnyMemoryDumpRunning() const;

    // Display records by record id; an unknown id gives the default record.
    QHash<qint64, Qsm::DisplayRecordInfo> getRecordsHash() const;
    Qsm::DisplayRecordInfo getDisplayRecordInfo(qint64 recordId) const;
    // Asks the master to delete the record; it goes (with displayRecordDeleted) when the
    // master reports the deletion. A refusal is logged and the record stays.
    void deleteDisplayRecord(qint64 recordId);
    // Asks the master for the record's file and hands a new FileTransferClient for
    // `localPath` (a child of this entity) to `receiver`'s method `slot` (a bare name;
    // one QsmClient::FileTransferClient* argument). A refusal or failure reaches it as
    // nullptr; a receiver gone before the answer gets nothing. Nothing is started here.
    void downloadDisplayRecord(qint64 recordId, const QString& localPath, QObject* receiver, const char* slot);

Q_SIGNALS:
    void memoryDumpAdded(int dumpId);
    void memoryDumpChanged(int dumpId);
    void memoryDumpDeleted(int dumpId);
    void immutableChangesCommitted();
    void displayRecordAdded(qint64 recordId);
    void displayRecordDeleted(qint64 recordId);

protected:
    void _load(QsmClient::EntityHandle prx, QsmClient::Topology* topology) override;
    void _followPushes() override;
    void _init() override;

private:
    DomainEntityPrivate* dd() const;
    friend class DomainData;
};

} // namespace QsmClient
