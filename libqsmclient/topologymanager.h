#pragma once
// The client's manager of topologies.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class TopologyManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the list of the master's topologies and the entity information; `loaded()` comes once, also on failure or abort.
class TopologyManager : public QObject
{
    Q_OBJECT

public:
    explicit TopologyManager(QObject* parent);
    ~TopologyManager() override;

    void _load(TopologyManagerHandle topologyManager);

Q_SIGNALS:
    void loaded();

private:
    TopologyManagerPrivate* d;
};

} // namespace QsmClient
