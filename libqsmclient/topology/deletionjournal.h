#pragma once
// Where a topology's deletion in flight is noted, step by step, so that one cut short (the
// connection lost, the client closed, the master restarted) is found again at the next
// login to the same server as the same user: a file per deletion in a private folder of
// the user's (0700, files 0600) under the client's data folder. The master has no notion
// of a deletion in flight, so the client that runs it keeps the note.

#include "qsmclient/qsmclient_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

namespace QsmClient {

struct CutDeletion
{
    QString server;
    QString user;
    QUuid uuid;
    qlonglong entryId = 0;
    QString name;
    // TopologyDeletion::Step as a number.
    int step = 0;
    bool deleteEntries = false;
    QDateTime updated;
    // The topology as stored before the deletion (its catalog entry with its entities,
    // wires and links) and the drawing of its entities and wires by their entry ids: what
    // a restore writes back. Encoded as the master's own types.
    QByteArray stored;
    QByteArray drawing;
};

namespace DeletionJournal {

// The private folder; empty when it cannot be made private.
QSMCLIENT_EXPORT QString folder();
// Written atomically; false with a sentence in `why`.
QSMCLIENT_EXPORT bool write(const CutDeletion& record, QString* why = nullptr);
QSMCLIENT_EXPORT void remove(const QString& server, const QString& user, const QUuid& uuid);
// The deletions noted for that server and user, oldest first.
QSMCLIENT_EXPORT QList<CutDeletion> read(const QString& server, const QString& user);
QSMCLIENT_EXPORT CutDeletion find(const QString& server, const QString& user, const QUuid& uuid);

} // namespace DeletionJournal

} // namespace QsmClient
