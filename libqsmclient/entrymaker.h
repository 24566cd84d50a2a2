#pragma once
// The holder of the master's entry maker.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class EntryMakerPrivate;

// Created by the session's loading with the session as parent; no loading of its own.
class EntryMaker : public QObject
{
    Q_OBJECT

public:
    EntryMaker(QObject* parent, EntryMakerHandle entryMaker);
    ~EntryMaker() override;

private:
    EntryMakerPrivate* d;
};

} // namespace QsmClient
