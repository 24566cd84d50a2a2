#pragma once
// The client side of the master's job manager.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class JobManagerPrivate;

// Created by the session's loading with the session as parent. Its loading makes no remote call and emits `loaded()` before `_load` returns.
class JobManager : public QObject
{
    Q_OBJECT

public:
    explicit JobManager(QObject* parent);
    ~JobManager() override;

    void _load(JobManagerHandle jobManager);

Q_SIGNALS:
    void loaded();

private:
    JobManagerPrivate* d;
};

} // namespace QsmClient
