#pragma once
// What a lost connection leaves of the open topologies' edits, as the user is told of it.

#include "libqsmclient/session/cutwork.h"
#include "qsmclient/qsmclient_export.h"

#include <QList>

namespace QsmClient {

class Topology;

// One line per topology with changes that are not saved, or moves not known to have
// reached the master, sorted by name; nothing for the others. Each line names its topology
// (CutWork::topology): one loaded here only because another client opened it is the
// caller's to leave out.
QSMCLIENT_EXPORT QList<CutWork> unsavedTopologyWork(const QList<Topology*>& topologies);

} // namespace QsmClient
