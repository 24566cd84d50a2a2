#pragma once
// The stand-in's job manager (servant of Qsm::JobManager, published as "jobManager") and
// the entry points through which the catalogs start their long operations as jobs.
//
// Every job is a Qsm::JobI published as "job-<id>"; it runs at once (clients never call
// execute), advances in steps of stepInterval() milliseconds pushing progressChanged,
// does its work at the end (through the catalogs' in-process API, which pushes the
// entries' changes) and pushes progress 1.0 and finished. A cancelled job pushes
// cancelled and changes nothing; a job whose work fails at the end pushes cancelled too.
// While a job works on an entry that entry carries a lock (Cloning, Moving), and gets its
// earlier lock back afterwards.

#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/jobs/jobmanagerServants.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace Qsm {
class EntityEntry;
class TopologyEntry;
} // namespace Qsm

namespace Standin {

class ServiceJob;

class JobManagerI : public _Qsm_JobManager
{
    Q_OBJECT

public:
    JobManagerI();
    // Its jobs end first (see ServiceJob::stop) and leave the adapter.
    ~JobManagerI() override;

    // Qsm::JobManager. getJob: null for a number that names no job (or a destroyed one).
    // removeJob: destroys the job (cancelled first when it still runs); false when unknown.
    std::shared_ptr<Qsm::JobPrx> getJob(int id, const Ice::Current& current) override;
    bool removeJob(int id, const Ice::Current& current) override;

    // In-process entry points for the catalog area; the caller has checked the rights and
    // prepared what is to be created. Each returns the new job's number (never 0).

    // Clone of entity entry `sourceId`: when the job ends, `newEntry` (a prepared copy:
    // names, kind, content; no id) is added to folder `folderId` of the entity catalog and
    // `added` runs with its id (in the job's thread, no lock held; e.g. to grant the
    // creator). The source is locked Cloning meanwhile. The entity catalog pushes
    // entryJobStarted(sourceId, job) now and entryJobSucceeded(sourceId, job) once the
    // copy is in the catalog.
    int startEntityClone(long long sourceId, const std::shared_ptr<Qsm::EntityEntry>& newEntry, long long folderId,
                         std::function<void(long long newId)> added = {});
    // Clone of topology entry `sourceId` into `copies` (prepared entries, one per new
    // name), added to the topology catalog when the job ends; `added` runs for each. The
    // source is locked Cloning meanwhile; the topology catalog pushes
    // cloneJobStarted(sourceId, job) now.
    int startTopologyClone(long long sourceId, const QList<std::shared_ptr<Qsm::TopologyEntry>>& copies,
                           std::function<void(long long newId)> added = {});
    // Move of entity entry `entryId` to storage `dstStorage` (a key of the catalog's file
    // storages) and folder `folderId`: the entry is locked Moving meanwhile and updated
    // (path "<dstStorage>/<uuid>", parent folder) when the job ends. moveEntityEntry
    // answers no job number, so nothing is announced.
    int startEntryMove(long long entryId, const QString& dstStorage, long long folderId);

    // Running clone jobs: source entry id -> job number, the latest one where several
    // clones of an entry run (the catalogs' getCloneJobs).
    Qsm::LongIntMap entityCloneJobs() const;
    Qsm::LongIntMap topologyCloneJobs() const;

    // Gives `job` a new number, publishes it as "job-<number>", runs `announce` with the
    // number, starts the job and returns the number. `ended` runs once when the job has
    // done its work or given up.
    int launch(const std::shared_ptr<ServiceJob>& job, const std::function<void(int id)>& announce = {},
               std::function<void()> ended = {});
    // The job of that number, null when none.
    std::shared_ptr<ServiceJob> job(int id) const;

    // Milliseconds between two progress steps (setting "Standin/jobStepMs", default 150).
    int stepInterval() const { return _stepMs.load(); }
    void setStepInterval(int ms) { _stepMs.store(ms < 1 ? 1 : ms); }

    // Locks an entry for a job: the first hold stores the entry's lock and sets `type`,
    // the last release puts the stored lock back (unless someone else changed it since).
    enum class Catalog { Entity, Topology };
    void holdLock(Catalog catalog, long long entryId, Qsm::LockType type);
    void releaseLock(Catalog catalog, long long entryId, Qsm::LockType type);

    // Called by a destroyed job: takes it off the adapter and forgets it.
    void _forget(int id);

    // The master stops: every job is cancelled, undone and its thread joined while the
    // catalogs it works on still live; no job starts after. Idempotent.
    void stopJobs();

private:
    struct HeldLock
    {
        Qsm::LockType previous = Qsm::LockType::NotLocked;
        int count = 0;
    };

    // launch() for a job that holds `entryId`'s lock: released again when it cannot start.
    int launchHolding(const std::shared_ptr<ServiceJob>& job, Catalog catalog, long long entryId, Qsm::LockType type,
                      const std::function<void(int)>& announce, std::function<void()> ended);
    // Several clones of one entry may run at once: each is tracked until it ends.
    void _trackClone(QMultiHash<long long, int>& table, long long entryId, int jobId);
    void _untrackClone(QMultiHash<long long, int>& table, long long entryId, int jobId);
    static Qsm::LongIntMap _latestClones(const QMultiHash<long long, int>& table);

    // Guarded by stateMutex().
    QMap<int, std::shared_ptr<ServiceJob>> _jobs;
    QMap<int, std::shared_ptr<Qsm::JobPrx>> _proxies;
    QMultiHash<long long, int> _entityClones;
    QMultiHash<long long, int> _topologyClones;
    QHash<QPair<int, long long>, HeldLock> _heldLocks;
    bool _stopped = false;
    std::atomic<int> _lastId{0};
    std::atomic<int> _stepMs{150};
};

} // namespace Standin
