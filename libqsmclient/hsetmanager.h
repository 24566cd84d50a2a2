#pragma once
// The client's list of hierarchical sets.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class HSetManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the master's hierarchical sets; `loaded()` comes once, at once when the session's loading was aborted, and also on failure.
class HSetManager : public QObject
{
    Q_OBJECT

public:
    explicit HSetManager(QObject* parent);
    ~HSetManager() override;

    void _load(HSetManagerHandle hSetManager);

Q_SIGNALS:
    void loaded();

private:
    HSetManagerPrivate* d;
};

} // namespace QsmClient
