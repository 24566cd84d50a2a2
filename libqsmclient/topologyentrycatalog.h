#pragma once
// The client's catalog of topology entries.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class TopologyEntryCatalogPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// master's locked entries; `loaded()` comes once, also when the read fails or the
// session's loading was aborted meanwhile.
class TopologyEntryCatalog : public QObject
{
    Q_OBJECT

public:
    explicit TopologyEntryCatalog(QObject* parent);
    ~TopologyEntryCatalog() override;

    void _load(TopologyCatalogHandle catalog);

public Q_SLOTS:
    // A cached entity entry took a newer version: topology entries that use it follow.
    void _entityUpdatedSlot(QsmClient::EntityEntry* entityEntry);

Q_SIGNALS:
    void loaded();

private:
    TopologyEntryCatalogPrivate* d;
};

} // namespace QsmClient
