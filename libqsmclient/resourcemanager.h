#pragma once
// The local cache of the master's custom graphics.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class ResourceManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the master's resource keys; `loaded()` comes once, also on failure or abort.
class ResourceManager : public QObject
{
    Q_OBJECT

public:
    explicit ResourceManager(QObject* parent);
    ~ResourceManager() override;

    void _load(ResourceManagerHandle resourceManager);

Q_SIGNALS:
    void loaded();

private:
    ResourceManagerPrivate* d;
};

} // namespace QsmClient
