#pragma once
// The files of the stand-in's catalog importer, in storageRoot()/archives:
//  - "<name>.qsa": an archive (descriptor, the entity entries it lists and its topology
//    entries), written by exportTopologyEntry and by the seed;
//  - "<name>.qse": one entity entry, written by exportEntityEntry.
// Each file is a short header followed by one Ice encapsulation of the values.

#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/topology/topology.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace Standin::Archives {

// The storage area (Standin::confinedPath) of the files.
extern const QString area;
extern const QString archiveSuffix; // ".qsa"
extern const QString entrySuffix;   // ".qse"

// What an archived topology is drawn with: its layout options and the layouts of its
// entities and wires, named by their entry ids in the archived topology entry, and its
// background image (empty: none).
struct Drawing
{
    // Value-initialised: a topology with nothing saved has a drawing of zeros, not garbage.
    Qsm::TopologyLayout layout{};
    QByteArray background;
};

struct Archive
{
    std::shared_ptr<Qsm::ArchiveDescriptor> descriptor;
    // Listed as a TAR archive rather than a folder.
    bool packed = false;
    // The entries the descriptor's entities and topologies stand for.
    QList<std::shared_ptr<Qsm::EntityEntry>> entities;
    QList<std::shared_ptr<Qsm::TopologyEntry>> topologies;
    // One per topology, in the same order (archives of the first format have none).
    QList<Drawing> drawings;
};

// Whole-file writes (a failed write leaves any earlier file as it was). False with a
// reason on failure.
bool writeArchive(const QString& path, const Archive& archive, QString* error);
bool readArchive(const QString& path, Archive* archive, QString* error);
bool writeEntry(const QString& path, const std::shared_ptr<Qsm::EntityEntry>& entry, QString* error);
bool readEntry(const QString& path, std::shared_ptr<Qsm::EntityEntry>* entry, QString* error);

// File names in the area with that suffix, sorted.
QStringList files(const QString& suffix);

// The descriptor of an entity entry as the archive lists it (compressed: kept as
// "<uuid>.tar.gz" inside a TAR archive).
Qsm::EntityDescriptor describe(const std::shared_ptr<Qsm::EntityEntry>& entry, bool compressed);

} // namespace Standin::Archives
