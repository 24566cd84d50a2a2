#pragma once
// One long-running job of the master (clone, move, import) as the client follows it.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>
#include <QString>

#include <exception>

namespace Qsm {
class JobPrx;
class ProxyJob;
} // namespace Qsm

namespace QsmClient {

using JobHandle = BaseQPrx<Qsm::ProxyJob, Qsm::JobPrx>;

class JobPrivate;

// Reads the job's running flag and progress once (`loaded()` once, when both were
// answered or a read failed), then follows its pushed progress, end and cancellation.
// The stored progress never goes down. Once the job has finished or was cancelled it lets
// its remote handle go (its pushes stop); the object stays valid for its holders. GUI
// thread; made by JobManager::getJob, a child of the job manager.
class QSMCLIENT_EXPORT Job : public QObject
{
    Q_OBJECT

public:
    explicit Job(QObject* parent);
    ~Job() override;

    void load(JobHandle qprx, int jobId);

    int getId() const;
    bool isRunning() const;
    double getProgress() const;
    // Why the job's state could not be read; empty when it could.
    QString getErrorMessage() const;

Q_SIGNALS:
    void loaded();
    void progressUpdated(int jobId, double progress);
    void finished(int jobId);
    void cancelled(int jobId);

private Q_SLOTS:
    void _progressChangedSlot(int jobId, double progress);
    void _finished(int jobId);
    void _cancelled(int jobId);
    void _loadIsRunningSlot(bool isRunning);
    void _loadProgressSlot(double progress);

private:
    void _checkLoading();
    void _callEnded();
    void _init();
    void _readFailed(std::exception_ptr failure);
    void _ended(int jobId, bool wasCancelled);
    void _release();

    JobPrivate* d;
};

} // namespace QsmClient
