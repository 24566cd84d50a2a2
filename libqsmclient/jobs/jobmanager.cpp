/*
 * Turns a job number into a loaded Job for the caller. _load stores the master's job manager
 * handle. A request then passes through three asynchronous steps: the master returns a proxy, the
 * proxy becomes a handle on the session's adapter, and a new Job reads its state through that
 * handle. The caller's callback waits until that last step reports loaded, or gets nullptr as soon
 * as an earlier one fails.
 */
#include "libqsmclient/jobs/jobmanager.h"

#include "libqsmclient/jobs/job.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/jobs/job.h"
#include "common/slice/jobs/jobProxies.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/jobs/jobmanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace QsmClient {

class JobManagerPrivate
{
public:
    virtual ~JobManagerPrivate() = default;

    // Null until _load has run; a request made before that is answered with nullptr.
    JobManagerHandle jobManager;
};

JobManager::JobManager(QObject* parent)
    : QObject(parent)
    , d(new JobManagerPrivate)
{}

JobManager::~JobManager() { delete d; }

void JobManager::_load(JobManagerHandle jobManager)
{
    d->jobManager = std::move(jobManager);
    Q_EMIT loaded();
}

// Two handlers share noJob: one takes the master's answer, the other a failed request. A read that
// fails inside the Job itself does not go through noJob: the job still emits loaded, so the
// callback receives a job that is not running and whose getErrorMessage says why.
void JobManager::_getJob(int jobId, std::function<void(Job*)> callback)
{
    qDebug().noquote() << QStringLiteral("!!! JobManager::getJob(job=%1) clbk").arg(jobId);
    // Callers wait for their callback: every way out calls it once.
    auto noJob = [callback, jobId](const QString& why) {
        qWarning().noquote() << tr("Job %1 cannot be followed: %2").arg(jobId).arg(why);
        if (callback)
            callback(nullptr);
    };
    if (d->jobManager.isNull()) {
        // Deferred to the event loop so that the callback does not run inside the caller's own
        // getJob call. With this as the timer's context, the call is dropped if the manager is
        // destroyed first.
        QTimer::singleShot(0, this, [noJob] { noJob(tr("there is no job manager")); });
        return;
    }
    d->jobManager->getJobAsync(jobId,
                               guarded(this,
                                       [this, callback, jobId, noJob](std::shared_ptr<Qsm::JobPrx> prx) {
                                           if (!prx) {
                                               noJob(tr("the master knows no such job"));
                                               return;
                                           }
                                           Session* session = Session::instance();
                                           if (!session) {
                                               noJob(tr("the session has ended"));
                                               return;
                                           }
                                           // Building the handle can run events that delete this
                                           // manager, so both the failure path and the success
                                           // path check this pointer before touching any member.
                                           const QPointer<JobManager> self(this);
                                           JobHandle handle;
                                           try {
                                               // May wait for the connection, running other events meanwhile.
                                               handle = JobHandle(prx, session->adapter());
                                           } catch (...) {
                                               detail::logFailure(std::current_exception(),
                                                                  tr("Reaching the job %1").arg(jobId));
                                               if (self)
                                                   noJob(tr("its handle could not be built"));
                                               return;
                                           }
                                           if (!self)
                                               return;
                                           auto* job = new Job(this);
                                           // Connected before load starts, so loaded cannot be
                                           // emitted unheard. The job is a child of this manager,
                                           // and the callback receives it without taking
                                           // ownership.
                                           connect(job, &Job::loaded, this, [callback, job] {
                                               if (callback)
                                                   callback(job);
                                           });
                                           job->load(std::move(handle), jobId);
                                       }),
                               guarded(this, [noJob, jobId](std::exception_ptr failure) {
                                   detail::logFailure(failure, tr("Reading the job %1").arg(jobId));
                                   noJob(tr("the request failed"));
                               }));
}

} // namespace QsmClient

#include "moc_jobmanager.cpp"
