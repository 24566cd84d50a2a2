#pragma once
// The live domain (virtual machine) of a loaded topology.

#include "libqsmclient/entity/entity.h"
#include "qsmclient/qsmclient_export.h"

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

Q_SIGNALS:
    void memoryDumpAdded(int dumpId);
    void memoryDumpChanged(int dumpId);
    void memoryDumpDeleted(int dumpId);
    void immutableChangesCommitted();
    void displayRecordAdded(qint64 recordId);
    void displayRecordDeleted(qint64 recordId);

protected:
    void _load(QsmClient::EntityHandle prx, QsmClient::Topology* topology) override;
    void _init() override;

private:
    DomainEntityPrivate* dd() const;
    friend class DomainData;
};

} // namespace QsmClient
