#pragma once
// The state of the master and of its nodes.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>
#include <QString>

namespace QsmClient {

class PlatformMonitorPrivate;

// Created by the session when its loading starts, with the session as parent. Its
// loading reads the master's name; `loaded()` comes once, also on failure or abort.
class PlatformMonitor : public QObject
{
    Q_OBJECT

public:
    explicit PlatformMonitor(QObject* parent);
    ~PlatformMonitor() override;

    void _load(MasterHandle master);
    QString getMasterName() const;

Q_SIGNALS:
    void loaded();

private:
    PlatformMonitorPrivate* d;
};

} // namespace QsmClient
