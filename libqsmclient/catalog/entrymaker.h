#pragma once
// The holder of the master's entry maker.

#include "libqsmclient/session/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class EntryMakerPrivate;

// Created by the session's loading with the session as parent; no loading of its own.
// The creation wizard reaches the master's entry maker through `d->proxy`
// (entrymaker_p.h) and calls its createEntryAsync.
class EntryMaker : public QObject
{
    Q_OBJECT

public:
    EntryMaker(QObject* parent, EntryMakerHandle proxy);
    ~EntryMaker() override;

    EntryMakerPrivate* d;
};

} // namespace QsmClient
