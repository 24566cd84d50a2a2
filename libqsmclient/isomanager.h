#pragma once
// The master's ISO images as the client knows them.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class IsoManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the ISO storages, then the ISO files; `loaded()` comes once, also on failure or abort.
class IsoManager : public QObject
{
    Q_OBJECT

public:
    explicit IsoManager(QObject* parent);
    ~IsoManager() override;

    void _load(IsoManagerHandle isoManager);

Q_SIGNALS:
    void loaded();

private:
    IsoManagerPrivate* d;
};

} // namespace QsmClient
