#pragma once
// Server-side base of remote jobs (Qsm::Job).

#include "common/slice/jobs/jobServants.h"
#include "qsmcommon/qsmcommon_export.h"

#include <Ice/Identity.h>

#include <atomic>
#include <memory>
#include <shared_mutex>

class QThread;

namespace Qsm {

// A long-running operation served as a Qsm::Job. A concrete job overrides `_run` with
// its work and reports through `_updateProgress`; clients start it (`execute`), watch
// the pushed signals or poll, `cancel` it and `destroy` it.
//
// Set-up by the creator, before the proxy is handed out: `setId`, `setIdentity`,
// `_setAdapter`, then add the servant to that adapter under that identity.
//
// Threads: remote calls arrive on Ice's threads. `_run` runs in `executionThread()`,
// started by the first accepted `execute`; the thread then keeps its event loop until
// the job finishes, is cancelled or destroyed, so objects that `_run` creates there may
// go on working. The job object itself stays in the application thread. Signals are
// pushed to subscribers directly from the thread that emits them.
//
// Cancelling: `cancel` pushes `cancelled` and asks the thread to end: it requests
// interruption and quits its event loops (which ends the base `_run` at once). A long
// `_run` checks `QThread::currentThread()->isInterruptionRequested()` and returns.
// Progress reported after a cancel is dropped: no `finished` follows a `cancelled`.
//
// Lifetime: `destroy` ends the thread and removes the servant from its adapter (with no
// adapter it only marks the job destroyed: its holder owns it). Destruction waits for the work to return; a derived
// job whose `_run` uses its own members calls `_waitForExecutionThread()` first thing in
// its destructor.
class QSMCOMMON_EXPORT JobI : public _Qsm_Job
{
    Q_OBJECT

public:
    JobI();
    ~JobI() override;

    void setId(int id) { _id = id; }
    int id() const { return _id; }
    void setIdentity(const Ice::Identity& identity) { _identity = identity; }
    void _setAdapter(std::shared_ptr<Ice::ObjectAdapter> adapter) { _adapter = std::move(adapter); }
    QThread* executionThread() const { return _executionThread; }

    // Starts the work once; any later call (running, cancelled, finished or destroyed
    // job) only logs why it was refused.
    void execute(const Ice::Current& current) override;
    // The fraction done, from 0.0 to 1.0.
    double getProgress(const Ice::Current& current) override;
    // Always true; pushes `cancelled` on every call.
    bool cancel(const Ice::Current& current) override;
    // Started, and neither finished nor cancelled.
    bool isRunning(const Ice::Current& current) override;
    void destroy(const Ice::Current& current) override;

    // Whether `execute` would start the job now; logs the reason when not.
    bool _canBeExecuted();

Q_SIGNALS:
    // Connected directly to `_terminateExecutionThread`.
    void terminateExecutionThreadRequested();

public Q_SLOTS:
    // The work, in the execution thread. The base waits three seconds, or until the job
    // is cancelled or destroyed, and leaves the progress untouched.
    virtual void _run();
    // Stores `value`, clamped to [0, 1], and pushes `progressChanged`; reaching 1.0
    // finishes the job (`finished` pushed, thread asked to end). Ignored when the value
    // is unchanged or not a number, and once the job is finished or cancelled. Any thread;
    // do not call it from a slot connected directly to this job's signals.
    void _updateProgress(double value);
    // Asks the execution thread to end its event loops; the thread ends once `_run` has
    // returned. Nothing when the thread is not running.
    void _terminateExecutionThread();

protected:
    // Asks the work to stop and waits until the execution thread has ended (not when
    // called from that thread). Safe to call more than once.
    void _waitForExecutionThread();
    // Runs in the execution thread as it ends, after `_run`, before a wait for the thread
    // returns.
    virtual void _executionThreadEnded() {}

private:
    bool _startRefusedLocked() const;
    void _runInExecutionThread();

    int _id = 0;
    double _progress = 0.0;
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    QThread* _executionThread;
    bool _cancelled = false;
    bool _running = false;
    bool _destroyed = false;
    Ice::Identity _identity;
    // std::shared_mutex, whose waits ThreadSanitizer sees (Debian's Qt is not instrumented)
    std::shared_mutex _progressLock; // guards _progress; taken before _stateLock
    std::shared_mutex _stateLock;    // guards _running, _cancelled, _destroyed
    // Stored by the execution thread last, read once a wait for it returned: the order that
    // QThread::wait gives, which ThreadSanitizer does not see (a futex inside Qt), is
    // stated so, for the destructors that run after it.
    std::atomic<bool> _executionThreadDone{false};
};

} // namespace Qsm
