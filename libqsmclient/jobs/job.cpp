#include "libqsmclient/jobs/job.h"

#include "libqsmclient/session/loading_p.h"

#include "common/slice/jobs/job.h"
#include "common/slice/jobs/jobProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"

#include <QDebug>
#include <QMetaMethod>
#include <QPointer>

#include <utility>

namespace QsmClient {

class JobPrivate
{
public:
    virtual ~JobPrivate() = default;

    JobHandle prx;
    int id = 0;
    bool running = false;
    QString errorMessage;
    double progress = 0.0;
    int remoteCallCount = 0;
    // Finished or cancelled: a late read must not make it run again.
    bool ended = false;
    detail::LoadOnce loading;
};

Job::Job(QObject* parent)
    : QObject(parent)
    , d(new JobPrivate)
{}

Job::~Job() { delete d; }

int Job::getId() const { return d->id; }

bool Job::isRunning() const { return d->running; }

double Job::getProgress() const { return d->progress; }

QString Job::getErrorMessage() const { return d->errorMessage; }

void Job::load(JobHandle qprx, int jobId)
{
    qDebug().noquote() << QStringLiteral("!!! Job::load(job=%1)").arg(jobId);
    d->prx = std::move(qprx);
    d->id = jobId;
    d->remoteCallCount = 2;
    if (d->prx.isNull()) {
        _checkLoading();
    } else {
        // Read once the master has stored the subscriptions: a one-way one may be served
        // after the reads, and an end pushed between them would never be heard.
        d->prx->confirmSubscriptions(
            {QMetaMethod::fromSignal(&Qsm::ProxyJob::progressChanged),
             QMetaMethod::fromSignal(&Qsm::ProxyJob::finished), QMetaMethod::fromSignal(&Qsm::ProxyJob::cancelled)},
            guarded(this, [this](bool stored) {
                if (!stored)
                    qWarning().noquote() << tr("Job %1: its progress and end may not show").arg(d->id);
                _checkLoading();
            }));
        connect(d->prx.get(), &Qsm::ProxyJob::progressChanged, this, &Job::_progressChangedSlot);
        connect(d->prx.get(), &Qsm::ProxyJob::finished, this, &Job::_finished);
        connect(d->prx.get(), &Qsm::ProxyJob::cancelled, this, &Job::_cancelled);
    }
    qDebug().noquote() << QStringLiteral("!!! Job::load(job=%1) ended").arg(jobId);
}

void Job::_checkLoading()
{
    if (d->loading.ended())
        return;
    // A job that ended meanwhile has let its handle go: what is known is all there is.
    if (d->prx.isNull()) {
        _init();
        return;
    }
    auto failed = guarded(this, &Job::_readFailed);
    switch (2 - d->remoteCallCount) {
    case 0:
        d->prx->isRunningAsync(guarded(this, &Job::_loadIsRunningSlot), failed);
        break;
    case 1:
        d->prx->getProgressAsync(guarded(this, &Job::_loadProgressSlot), failed);
        break;
    default:
        _init();
        break;
    }
}

void Job::_callEnded()
{
    if (detail::sessionAborted()) {
        _init();
        return;
    }
    --d->remoteCallCount;
    _checkLoading();
}

void Job::_init()
{
    d->loading.end([this] { Q_EMIT loaded(); });
}

void Job::_loadIsRunningSlot(bool isRunning)
{
    qDebug().noquote() << QStringLiteral("Job::_loadIsRunningSlot(%1) for job=%2")
                              .arg(isRunning ? QStringLiteral("true") : QStringLiteral("false"))
                              .arg(d->id);
    if (!d->ended)
        d->running = isRunning;
    _callEnded();
}

void Job::_loadProgressSlot(double progress)
{
    if (progress >= d->progress)
        d->progress = progress;
    _callEnded();
}

// A read that fails ends the loading with what is known: the job counts as not running.
void Job::_readFailed(std::exception_ptr failure)
{
    detail::logFailure(failure, tr("Reading the job %1").arg(d->id));
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        d->errorMessage = Rimefold::failureText(e);
    } catch (...) {
        d->errorMessage = tr("The state of job %1 could not be read").arg(d->id);
    }
    d->running = false;
    d->ended = true;
    _release();
    _init();
}

void Job::_progressChangedSlot(int jobId, double progress)
{
    // The reported progress never goes down; an equal value is reported again.
    if (progress < d->progress)
        return;
    d->progress = progress;
    Q_EMIT progressUpdated(jobId, progress);
}

void Job::_finished(int jobId) { _ended(jobId, false); }

void Job::_cancelled(int jobId) { _ended(jobId, true); }

// A cancelled job ends too: its holders hear `cancelled`, then `finished`.
void Job::_ended(int jobId, bool wasCancelled)
{
    d->running = false;
    d->ended = true;
    const QPointer<Job> self(this);
    if (wasCancelled)
        Q_EMIT cancelled(jobId);
    if (self)
        Q_EMIT finished(jobId);
    if (!self)
        return;
    _release();
    _checkLoading();
}

// An ended job pushes nothing more: its subscriptions on the master go with the handle.
void Job::_release()
{
    if (d->prx.isNull())
        return;
    disconnect(d->prx.get(), nullptr, this, nullptr);
    d->prx.reset();
}

} // namespace QsmClient

#include "moc_job.cpp"
