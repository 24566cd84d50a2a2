#include "libqsmclient/jobmanager.h"

#include "common/slice/jobs/jobmanager.h"
#include "common/slice/jobs/jobmanagerProxies.h"
#include "rimefold/baseqprx.h"

namespace QsmClient {

class JobManagerPrivate
{
public:
    virtual ~JobManagerPrivate() = default;

    JobManagerHandle jobManager;
};

JobManager::JobManager(QObject* parent)
    : QObject(parent)
    , d(new JobManagerPrivate)
{
}

JobManager::~JobManager()
{
    delete d;
}

void JobManager::_load(JobManagerHandle jobManager)
{
    d->jobManager = std::move(jobManager);
    Q_EMIT loaded();
}

} // namespace QsmClient
