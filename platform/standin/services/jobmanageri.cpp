#include "platform/standin/services/jobmanageri.h"

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/callgate.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/services/jobs.h"

#include "common/helpers/logcategory.h"

#include <algorithm>

namespace Standin {

namespace {

QString jobName(int id) { return QStringLiteral("job-%1").arg(id); }

} // namespace

JobManagerI::JobManagerI() = default;

JobManagerI::~JobManagerI()
{
    // A job outlives its manager on the adapter, and its end releases its locks here: the
    // jobs end now, while this is whole, outside the state lock that their ends take.
    QMap<int, std::shared_ptr<ServiceJob>> jobs;
    {
        StateLock lock(stateMutex());
        jobs = _jobs;
    }
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
        it.value()->stop();
        unpublish(jobName(it.key()));
    }
}

std::shared_ptr<Qsm::JobPrx> JobManagerI::getJob(int id, const Ice::Current&)
{
    StateLock lock(stateMutex());
    return _proxies.value(id);
}

bool JobManagerI::removeJob(int id, const Ice::Current&)
{
    const auto found = job(id);
    if (!found)
        return false;
    Qsm::JobI& job = found->jobI();
    if (job.isRunning(Ice::Current()))
        job.cancel(Ice::Current());
    job.destroy(Ice::Current());
    return true;
}

std::shared_ptr<ServiceJob> JobManagerI::job(int id) const
{
    StateLock lock(stateMutex());
    return _jobs.value(id);
}

int JobManagerI::launch(const std::shared_ptr<ServiceJob>& job, const std::function<void(int)>& announce,
                        std::function<void()> ended)
{
    const int id = ++_lastId;
    job->setUp(id, this, stepInterval(), std::move(ended));
    const auto proxy = publish<Qsm::JobPrx>(job->servant(), jobName(id));
    {
        StateLock lock(stateMutex());
        if (_stopped) {
            unpublish(jobName(id));
            throw Qsm::QsmError(QStringLiteral("The master is stopping; no job starts now."));
        }
        _jobs.insert(id, job);
        _proxies.insert(id, proxy);
    }
    if (announce)
        announce(id);
    job->start();
    return id;
}

int JobManagerI::launchHolding(const std::shared_ptr<ServiceJob>& job, Catalog catalog, long long entryId,
                               Qsm::LockType type, const std::function<void(int)>& announce,
                               std::function<void()> ended)
{
    try {
        return launch(job, announce, std::move(ended));
    } catch (...) {
        // Never published (the adapter is gone): the job will not run to release it.
        if (!job->settled())
            releaseLock(catalog, entryId, type);
        throw;
    }
}

void JobManagerI::_forget(int id)
{
    std::shared_ptr<ServiceJob> gone;
    {
        StateLock lock(stateMutex());
        gone = _jobs.take(id);
        _proxies.remove(id);
    }
    unpublish(jobName(id));
    // `gone` may be the last reference: it goes here, outside the state lock, since a
    // job's destruction waits for its thread, which may want that lock.
}

void JobManagerI::stopJobs()
{
    QList<std::shared_ptr<ServiceJob>> running;
    {
        StateLock lock(stateMutex());
        _stopped = true;
        running = _jobs.values();
    }
    // Outside the lock: an ending job takes it to give its locks back.
    for (const auto& job : running)
        job->stop();
}

void JobManagerI::holdLock(Catalog catalog, long long entryId, Qsm::LockType type)
{
    auto& s = services();
    StateLock lock(stateMutex());
    HeldLock& held = _heldLocks[qMakePair(int(catalog), entryId)];
    if (held.count++ > 0)
        return;
    if (catalog == Catalog::Entity) {
        held.previous = s.entityCatalog->lockType(entryId);
        s.entityCatalog->setEntryLock(entryId, type);
    } else {
        held.previous = s.topologyCatalog->lockType(entryId);
        s.topologyCatalog->setEntryLock(entryId, type);
    }
}

void JobManagerI::releaseLock(Catalog catalog, long long entryId, Qsm::LockType type)
{
    auto& s = services();
    StateLock lock(stateMutex());
    const auto key = qMakePair(int(catalog), entryId);
    auto it = _heldLocks.find(key);
    if (it == _heldLocks.end())
        return;
    if (--it->count > 0)
        return;
    const Qsm::LockType previous = it->previous;
    _heldLocks.erase(it);
    // The catalogs are gone once the master has let its services go.
    if (catalog == Catalog::Entity) {
        if (s.entityCatalog && s.entityCatalog->lockType(entryId) == type)
            s.entityCatalog->setEntryLock(entryId, previous);
    } else {
        if (s.topologyCatalog && s.topologyCatalog->lockType(entryId) == type)
            s.topologyCatalog->setEntryLock(entryId, previous);
    }
}

void JobManagerI::_trackClone(QMultiHash<long long, int>& table, long long entryId, int jobId)
{
    StateLock lock(stateMutex());
    table.insert(entryId, jobId);
}

void JobManagerI::_untrackClone(QMultiHash<long long, int>& table, long long entryId, int jobId)
{
    StateLock lock(stateMutex());
    table.remove(entryId, jobId);
}

Qsm::LongIntMap JobManagerI::_latestClones(const QMultiHash<long long, int>& table)
{
    Qsm::LongIntMap jobs;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        jobs[it.key()] = std::max(jobs.value(it.key()), it.value());
    return jobs;
}

int JobManagerI::startEntityClone(long long sourceId, const std::shared_ptr<Qsm::EntityEntry>& newEntry,
                                  long long folderId, std::function<void(long long)> added)
{
    auto& s = services();
    const auto original = s.entityCatalog->entityEntry(sourceId);
    auto job = std::make_shared<EntityCloneJobI>(sourceId, original, newEntry, folderId, std::move(added));
    // A test's hold, taken now: a release that comes after the request lets the job go.
    unsigned long long generation = 0;
    if (CallBook::instance().takeWorkHold("entityCatalog", "cloneJobRun", &generation))
        job->holdUntilReleased(generation);
    holdLock(Catalog::Entity, sourceId, Qsm::LockType::Cloning);
    auto jobId = std::make_shared<std::atomic<int>>(0);
    return launchHolding(
        job, Catalog::Entity, sourceId, Qsm::LockType::Cloning,
        [this, sourceId, jobId](int id) {
            *jobId = id;
            _trackClone(_entityClones, sourceId, id);
            Q_EMIT services().entityCatalog->entryJobStarted(sourceId, id);
        },
        [this, sourceId, jobId] { _untrackClone(_entityClones, sourceId, *jobId); });
}

int JobManagerI::startTopologyClone(long long sourceId, const QList<std::shared_ptr<Qsm::TopologyEntry>>& copies,
                                    std::function<void(long long)> added)
{
    auto& s = services();
    const auto original = s.topologyCatalog->topologyEntry(sourceId);
    auto job = std::make_shared<TopologyCloneJobI>(sourceId, original, copies, std::move(added));
    holdLock(Catalog::Topology, sourceId, Qsm::LockType::Cloning);
    // Clients read a topology being cloned from its status; the job puts it back.
    s.topologyCatalog->setTopologyStatus(sourceId, Qsm::TopologyEntryStatus::Cloning);
    auto jobId = std::make_shared<std::atomic<int>>(0);
    return launchHolding(
        job, Catalog::Topology, sourceId, Qsm::LockType::Cloning,
        [this, sourceId, jobId](int id) {
            *jobId = id;
            _trackClone(_topologyClones, sourceId, id);
            Q_EMIT services().topologyCatalog->cloneJobStarted(sourceId, id);
        },
        [this, sourceId, jobId] { _untrackClone(_topologyClones, sourceId, *jobId); });
}

int JobManagerI::startEntryMove(long long entryId, const QString& dstStorage, long long folderId)
{
    auto job = std::make_shared<EntryMoveJobI>(entryId, dstStorage, folderId);
    holdLock(Catalog::Entity, entryId, Qsm::LockType::Moving);
    return launchHolding(job, Catalog::Entity, entryId, Qsm::LockType::Moving, {}, {});
}

Qsm::LongIntMap JobManagerI::entityCloneJobs() const
{
    StateLock lock(stateMutex());
    return _latestClones(_entityClones);
}

Qsm::LongIntMap JobManagerI::topologyCloneJobs() const
{
    StateLock lock(stateMutex());
    return _latestClones(_topologyClones);
}

} // namespace Standin

#include "moc_jobmanageri.cpp"
