#pragma once
// The stand-in's jobs: a common stepping run over Qsm::JobI, and the clone, move and
// import jobs on it.

#include "platform/standin/core/callgate.h"
#include "platform/standin/services/jobmanageri.h"

#include "common/slice/jobs/catalogimporterjobServants.h"
#include "common/slice/jobs/entityclonejobServants.h"
#include "common/slice/jobs/entrymovejobServants.h"
#include "common/slice/jobs/topologyclonejobServants.h"

#include <QEventLoop>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace Standin {

// What the job manager holds of any job.
class ServiceJob
{
public:
    virtual ~ServiceJob() = default;

    virtual Qsm::JobI& jobI() = 0;
    virtual std::shared_ptr<Ice::Object> servant() = 0;
    // Set up before the job is published; `ended` runs once when the job has done its
    // work or given up (any thread, no lock held).
    virtual void setUp(int id, JobManagerI* manager, int stepMs, std::function<void()> ended) = 0;
    // Starts the run (execute); a job that cannot start gives up at once.
    virtual void start() = 0;
    // True once the job has done its work or given up.
    virtual bool settled() const = 0;
    // Ends the run (cancelled, undone) and waits for its thread: a job that had not
    // committed has rolled back when this returns, and no longer reaches its manager.
    virtual void stop() = 0;
};

// The run of every stand-in job: `steps` pauses of stepMs, each followed by a progress
// push (1/steps, 2/steps, ...), then `commit` and progress 1.0. Cancelling or destroying
// the job ends the pauses; a job that ends without committing (cancelled, destroyed,
// never started) runs `rollback` once, when its thread ends. A commit that fails pushes
// cancelled: clients take that for a failed job.
//
// A concrete job derives from SteppedJob<_Qsm_XxxJob>, is final, and calls
// `this->_waitForExecutionThread()` first in its destructor (its members serve the run).
template<class Base>
class SteppedJob
    : public Base
    , public ServiceJob
{
public:
    ~SteppedJob() override { this->_waitForExecutionThread(); }

    Qsm::JobI& jobI() override { return *this; }
    std::shared_ptr<Ice::Object> servant() override = 0;

    void setUp(int id, JobManagerI* manager, int stepMs, std::function<void()> ended) override
    {
        this->setId(id);
        _manager = manager;
        _stepMs = stepMs;
        _ended = std::move(ended);
    }

    void start() override
    {
        this->execute(Ice::Current());
        QThread* thread = this->executionThread();
        if (!thread->isRunning() && !thread->isFinished())
            _giveUp(); // cancelled or destroyed before it could start
    }

    bool settled() const override { return _settled.load(); }

    // Before start: the run waits before its first step until the control channel's
    // releaseDropped() of that `generation` (or CallBook::dropBound), still ended early by a
    // cancel or destroy.
    void holdUntilReleased(unsigned long long generation)
    {
        _held = true;
        _heldGeneration = generation;
    }

    void stop() override
    {
        // Cancelled first, so that a start still to come is refused.
        this->cancel(Ice::Current());
        this->_waitForExecutionThread();
        if (!_settled.load())
            _giveUp(); // never started: nothing else undoes its set-up
        _manager = nullptr;
    }

    // Takes the job off the adapter and the manager; a running job stops and rolls back.
    void destroy(const Ice::Current&) override
    {
        Q_EMIT this->terminateExecutionThreadRequested();
        if (_manager)
            _manager->_forget(this->id());
    }

    void _run() override
    {
        if (_held && !_waitForRelease())
            return;
        const int total = qMax(1, steps());
        for (int step = 1; step < total; ++step) {
            if (!_pause())
                return;
            this->_updateProgress(double(step) / total);
        }
        if (!_pause() || _settled.exchange(true))
            return;
        const bool done = commit();
        if (_ended)
            _ended();
        if (done)
            this->_updateProgress(1.0);
        else
            this->cancel(Ice::Current());
    }

protected:
    // The thread ends after a finish, a cancel or a destroy, or right after a start that
    // came too late: whatever was not committed is undone then.
    void _executionThreadEnded() override { _giveUp(); }

    JobManagerI* manager() const { return _manager; }
    // Number of progress steps; called once, in the job's thread.
    virtual int steps() const { return 10; }
    // The work, at the end; false when it failed (after undoing what it had started).
    virtual bool commit() = 0;
    // Undoes what the job set up (locks) when it ends without committing.
    virtual void rollback() = 0;

private:
    // One pause, ended early by a cancel or destroy; false when the job is to stop.
    bool _pause() { return _pause(_stepMs); }
    bool _pause(int ms)
    {
        QThread* thread = QThread::currentThread();
        if (thread->isInterruptionRequested())
            return false;
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec(); // returns at once after a quit request of the thread
        return !thread->isInterruptionRequested();
    }

    // False when the job is to stop meanwhile.
    bool _waitForRelease()
    {
        const auto until = std::chrono::steady_clock::now() + CallBook::dropBound;
        while (!CallBook::instance().released(_heldGeneration) && std::chrono::steady_clock::now() < until) {
            if (!_pause(qMin(_stepMs, 20)))
                return false;
        }
        return true;
    }

    void _giveUp()
    {
        if (_settled.exchange(true))
            return;
        rollback();
        if (_ended)
            _ended();
    }

    JobManagerI* _manager = nullptr;
    int _stepMs = 150;
    std::function<void()> _ended;
    std::atomic<bool> _settled{false};
    bool _held = false;
    unsigned long long _heldGeneration = 0;
};

// Clone of one entity entry.
class EntityCloneJobI final
    : public SteppedJob<_Qsm_EntityCloneJob>
    , public std::enable_shared_from_this<EntityCloneJobI>
{
public:
    EntityCloneJobI(long long sourceId, std::shared_ptr<Qsm::EntityEntry> original,
                    std::shared_ptr<Qsm::EntityEntry> newEntry, long long folderId,
                    std::function<void(long long)> added);
    ~EntityCloneJobI() override;

    std::shared_ptr<Ice::Object> servant() override { return shared_from_this(); }

    // The source as it was when the clone started; the new entry as stored once the
    // clone is done (before: the requested copy).
    std::shared_ptr<Qsm::EntityEntry> getOriginalEntry(const Ice::Current& current) const override;
    std::shared_ptr<Qsm::EntityEntry> getNewEntry(const Ice::Current& current) const override;

protected:
    bool commit() override;
    void rollback() override;

private:
    const long long _sourceId;
    const std::shared_ptr<Qsm::EntityEntry> _original;
    const long long _folderId;
    const std::function<void(long long)> _added;
    mutable std::mutex _resultMutex;
    std::shared_ptr<Qsm::EntityEntry> _newEntry;
};

// Clone of one topology entry into one or more copies.
class TopologyCloneJobI final
    : public SteppedJob<_Qsm_TopologyCloneJob>
    , public std::enable_shared_from_this<TopologyCloneJobI>
{
public:
    TopologyCloneJobI(long long sourceId, std::shared_ptr<Qsm::TopologyEntry> original,
                      QList<std::shared_ptr<Qsm::TopologyEntry>> copies, std::function<void(long long)> added);
    ~TopologyCloneJobI() override;

    std::shared_ptr<Ice::Object> servant() override { return shared_from_this(); }

    std::shared_ptr<Qsm::TopologyEntry> getOriginalEntry(const Ice::Current& current) const override;
    // The first copy (as stored once the clone is done).
    std::shared_ptr<Qsm::TopologyEntry> getNewEntry(const Ice::Current& current) const override;

protected:
    bool commit() override;
    void rollback() override;

private:
    const long long _sourceId;
    const std::shared_ptr<Qsm::TopologyEntry> _original;
    const std::function<void(long long)> _added;
    mutable std::mutex _resultMutex;
    QList<std::shared_ptr<Qsm::TopologyEntry>> _copies;
};

// Move of one entity entry to another storage and folder.
class EntryMoveJobI final
    : public SteppedJob<_Qsm_EntryMoveJob>
    , public std::enable_shared_from_this<EntryMoveJobI>
{
public:
    EntryMoveJobI(long long entryId, QString dstStorage, long long folderId);
    ~EntryMoveJobI() override;

    std::shared_ptr<Ice::Object> servant() override { return shared_from_this(); }

protected:
    bool commit() override;
    void rollback() override;

private:
    const long long _entryId;
    const QString _dstStorage;
    const long long _folderId;
};

} // namespace Standin
