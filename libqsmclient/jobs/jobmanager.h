#pragma once
// The client side of the master's job manager.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>

#include <functional>
#include <utility>

namespace QsmClient {

class Job;
class JobManagerPrivate;

// Created by the session's loading with the session as parent. Its loading makes no
// remote call and emits `loaded()` before `_load` returns. GUI thread.
class QSMCLIENT_EXPORT JobManager : public QObject
{
    Q_OBJECT

public:
    explicit JobManager(QObject* parent);
    ~JobManager() override;

    // Asks the master for job `jobId` and calls `callback` once, later, with the loaded
    // job (a child of this manager), or with nullptr, after a warning, when the master
    // knows no such job or the request failed. Nothing is called once the manager is gone.
    template<class F>
    void getJob(int jobId, F callback)
    {
        _getJob(jobId, std::function<void(Job*)>(std::move(callback)));
    }

Q_SIGNALS:
    void loaded();

private:
    friend class Session;
    friend class JobManagerTest;

    void _load(JobManagerHandle jobManager);

    void _getJob(int jobId, std::function<void(Job*)> callback);

    JobManagerPrivate* d;
};

} // namespace QsmClient
