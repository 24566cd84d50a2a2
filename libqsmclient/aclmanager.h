#pragma once
// Reading, writing and testing of access-control lists.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class ACLManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the registered rights, then the target types; `loaded()` comes once, also on failure or abort.
class ACLManager : public QObject
{
    Q_OBJECT

public:
    explicit ACLManager(QObject* parent);
    ~ACLManager() override;

    void _load(ACLManagerHandle aclManager);

Q_SIGNALS:
    void loaded();

private:
    ACLManagerPrivate* d;
};

} // namespace QsmClient
