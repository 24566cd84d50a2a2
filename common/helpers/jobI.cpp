#include "common/helpers/jobI.h"
#include "common/helpers/logcategory.h"

#include <Ice/Ice.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <mutex>

namespace Qsm {

JobI::JobI()
    : _executionThread(new QThread)
{
    _executionThread->setObjectName(QStringLiteral("job"));
    // The work must run in its own thread whatever thread the job object lives in, so
    // `_run` is called directly from the thread's start, never queued to the job's thread.
    QObject::connect(
        _executionThread, &QThread::started, this, [this] { _runInExecutionThread(); }, Qt::DirectConnection);
    QObject::connect(
        _executionThread, &QThread::finished, this,
        [this] {
            _executionThreadEnded();
            _executionThreadDone.store(true, std::memory_order_release);
        },
        Qt::DirectConnection);
    QObject::connect(this, &JobI::terminateExecutionThreadRequested, this, &JobI::_terminateExecutionThread,
                     Qt::DirectConnection);
}

JobI::~JobI()
{
    _waitForExecutionThread();
    if (QThread::currentThread() == _executionThread) {
        // Deleted from its own work: the thread object goes once the thread has ended.
        QObject::connect(_executionThread, &QThread::finished, _executionThread, &QObject::deleteLater);
    } else {
        delete _executionThread;
    }
}

void JobI::_waitForExecutionThread()
{
    _executionThread->requestInterruption();
    _executionThread->quit();
    if (QThread::currentThread() != _executionThread) {
        _executionThread->wait();
        (void)_executionThreadDone.load(std::memory_order_acquire);
    }
}

bool JobI::_startRefusedLocked() const
{
    if (_running) {
        qCWarning(jobLogCat).noquote() << tr("Cannot execute an already running job");
        return true;
    }
    if (_cancelled) {
        qCWarning(jobLogCat).noquote() << tr("Cannot execute a cancelled job");
        return true;
    }
    if (_progress >= 1.0) {
        qCWarning(jobLogCat).noquote() << tr("Cannot execute an already finished job");
        return true;
    }
    if (_destroyed) {
        qCWarning(jobLogCat).noquote() << tr("Cannot execute a destroyed job");
        return true;
    }
    return false;
}

bool JobI::_canBeExecuted()
{
    std::shared_lock<std::shared_mutex> progress(_progressLock);
    std::shared_lock<std::shared_mutex> state(_stateLock);
    return !_startRefusedLocked();
}

void JobI::execute(const Ice::Current&)
{
    // The check and the start are one step, so that of two racing calls one starts the
    // job and the other is refused as running.
    std::shared_lock<std::shared_mutex> progress(_progressLock);
    std::unique_lock<std::shared_mutex> state(_stateLock);
    if (_startRefusedLocked()) {
        return;
    }
    _running = true;
    _executionThread->start(QThread::InheritPriority);
}

void JobI::_runInExecutionThread()
{
    {
        std::shared_lock<std::shared_mutex> state(_stateLock);
        if (_cancelled || _destroyed) {
            return; // stopped between the start and this point
        }
    }
    _run();
}

void JobI::_run()
{
    QEventLoop loop;
    QTimer::singleShot(3000, Qt::CoarseTimer, &loop, &QEventLoop::quit);
    // A quit request that came before the loop makes it return at once.
    loop.exec();
}

double JobI::getProgress(const Ice::Current&)
{
    std::shared_lock<std::shared_mutex> progress(_progressLock);
    return _progress;
}

bool JobI::isRunning(const Ice::Current&)
{
    std::shared_lock<std::shared_mutex> state(_stateLock);
    return _running && !_cancelled;
}

void JobI::_updateProgress(double value)
{
    if (std::isnan(value)) {
        qCWarning(jobLogCat) << "Ignored a progress of job" << _id << "that is not a number";
        return;
    }
    value = qBound(0.0, value, 1.0);

    std::unique_lock<std::shared_mutex> progress(_progressLock);
    std::unique_lock<std::shared_mutex> state(_stateLock);
    if (_cancelled || _progress >= 1.0 || value == _progress) {
        return;
    }
    _progress = value;
    if (jobLogCat().isDebugEnabled()) {
        qCDebug(jobLogCat).noquote() << tr("progress of job %2 updated to %1").arg(_progress * 100).arg(_id);
    }
    Q_EMIT progressChanged(_id, _progress);
    if (_progress >= 1.0) {
        _running = false;
        Q_EMIT finished(_id);
        _terminateExecutionThread();
    }
}

bool JobI::cancel(const Ice::Current&)
{
    std::unique_lock<std::shared_mutex> state(_stateLock);
    _cancelled = true;
    Q_EMIT cancelled(_id);
    Q_EMIT terminateExecutionThreadRequested();
    return true;
}

void JobI::_terminateExecutionThread()
{
    if (!_executionThread->isRunning()) {
        return;
    }
    _executionThread->requestInterruption();
    _executionThread->quit();
}

void JobI::destroy(const Ice::Current&)
{
    {
        std::unique_lock<std::shared_mutex> state(_stateLock);
        _destroyed = true;
    }
    Q_EMIT terminateExecutionThreadRequested();
    if (!_adapter) {
        // Not served: whoever holds the job owns it, and lets it go.
        return;
    }
    // Removed here, in the calling thread: a removal queued to the job's thread would
    // depend on that thread's event loop.
    try {
        _adapter->remove(_identity);
    } catch (const Ice::NotRegisteredException&) {
        // Destroyed twice, or never added: nothing left to remove.
    } catch (const Ice::ObjectAdapterDeactivatedException&) {
        // The adapter is going away with all its servants.
    } catch (const Ice::Exception& e) {
        qCWarning(jobLogCat) << "Job" << _id << "could not be removed from its adapter:" << e.what();
    }
}

} // namespace Qsm

#include "moc_jobI.cpp"
