#pragma once
// Where a topology's deletion in flight is noted, step by step, so that one cut short (the
// connection lost, the client closed, the master restarted) is found again at the next
// login to the same server as the same user: a file per deletion in a private folder of
// the user's (0700, files 0600) under the client's data folder. The master has no notion
// of a deletion in flight, so the client that runs it keeps the note. What was stored
// holds secrets (Wi-Fi passphrases...): the file keeps it sealed (AES-256-GCM) under a
// key of its own kept in the credential store, and in the clear only what the next login
// names (topology, step, time, server, user, uuid, the master's refusal if it refused),
// which the seal also covers.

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
    // Why the master refused the deletion, when it did and what it emptied is being put
    // back: the next login says that, not a cut.
    QString refused;
    // The topology as stored before the deletion (its catalog entry with its entities,
    // wires and links) and the drawing of its entities and wires by their entry ids: what
    // a restore writes back. Encoded as the master's own types.
    QByteArray stored;
    QByteArray drawing;
    // Read back only: why `stored` and `drawing` could not be unsealed (its key gone,
    // the file changed), as a sentence; empty when they were.
    QString unreadable;
};

namespace DeletionJournal {

// The private folder; empty when it cannot be made private.
QSMCLIENT_EXPORT QString folder();
// Written atomically; false with a sentence in `why`.
QSMCLIENT_EXPORT bool write(const CutDeletion& record, QString* why = nullptr);
// The note goes with its key.
QSMCLIENT_EXPORT void remove(const QString& server, const QString& user, const QUuid& uuid);
// The deletions noted for that server and user, oldest first.
QSMCLIENT_EXPORT QList<CutDeletion> read(const QString& server, const QString& user);
QSMCLIENT_EXPORT CutDeletion find(const QString& server, const QString& user, const QUuid& uuid);
// The note's item in the credential store (Strovex::defaultCredentialStore()): its key.
QSMCLIENT_EXPORT QString keyServer(const QString& server);
QSMCLIENT_EXPORT QString keyUser(const QString& user, const QUuid& uuid);
// Drops the keys this run holds in memory, as the process's end does: the next read asks
// the store.
QSMCLIENT_EXPORT void forgetKeys();

} // namespace DeletionJournal

} // namespace QsmClient
