#pragma once
// The stand-in's catalog importer (servant of Qsm::CatalogImporter, published as
// "catalogImporter"): exports entries and topologies to files under
// storageRoot()/archives (see archives.h), lists them, and imports them again as jobs.
//
// Rights: archives (getArchiveList, exportTopologyEntry, importing an archive) need
// "catalogImporter.topologies"; single entries (getEntryList, exportEntityEntry,
// importing an entry) "catalogImporter.entities". File names from clients are plain
// names inside the archive folder (Standin::confinedPath); anything else is refused.

#include "platform/standin/services/archives.h"
#include "platform/standin/services/jobs.h"

#include "common/slice/catalogs/catalogimporterServants.h"

#include <QHash>

#include <functional>

namespace Standin {

// A saved topology's drawing and background image, as its archive carries them.
Archives::Drawing drawingOf(long long topologyEntryId);

// Gives every entry of `topology` a new id, in its entries, its links and the returned
// map (old id -> new one) that adoptDrawing takes: an entity takes the entry `adopted`
// returns for it, kept with its id, or else becomes the topology's own copy under a new
// id and UUID; a wire gets a new id and UUID.
QHash<long long, long long> renameTopologyEntries(
    Qsm::TopologyEntry& topology,
    const std::function<std::shared_ptr<Qsm::EntityEntry>(const std::shared_ptr<Qsm::EntityEntry>&)>& adopted);

// Gives topology entry `topologyEntryId` the drawing `archived`, its items named by their
// new ids (`ids`, as renameTopologyEntries returns it). False when the background image
// cannot be written.
bool adoptDrawing(long long topologyEntryId, const Archives::Drawing& archived, const QHash<long long, long long>& ids);

// A catalog preview of a drawing, PNG: the canvas in its colour, wires as lines and
// entities as boxes where they stand, scaled to a width of `width` pixels.
QByteArray drawingPreview(const Qsm::TopologyLayout& layout, int width = 320);

class CatalogImporterI : public _Qsm_CatalogImporter
{
    Q_OBJECT

public:
    CatalogImporterI();
    ~CatalogImporterI() override;

    // Pushes progressUpdated (0..100) while the job runs.
    int createImportJob(std::shared_ptr<Qsm::Importable> imptbl, QString entityStorage, QString topologyStorage,
                        Qsm::ImportOptionsList optionsList, const Ice::Current& current) override;
    // Writes "entity-<uuid>.qse" for the catalog entry of that UUID.
    void exportEntityEntry(std::shared_ptr<Qsm::EntityEntryDescriptor> desc, const Ice::Current& current) override;
    // Writes "<desc->name>.qsa" with the topology of the descriptor's first topology
    // (by UUID) and the entity entries it lists; isArchive lists it as a TAR archive.
    void exportTopologyEntry(std::shared_ptr<Qsm::ArchiveDescriptor> desc, bool isArchive,
                             const Ice::Current& current) override;
    Qsm::ImportableArchiveList getArchiveList(const Ice::Current& current) override;
    Qsm::ImportableEntryList getEntryList(const Ice::Current& current) override;

    // In-process: writes an archive of topology entry `topologyId` (its entity entries,
    // their folders and the bases of its linked clones) as "<name>.qsa". For the seed.
    bool exportTopology(long long topologyId, const QString& name, bool packed, QString* error);
    // In-process: writes an archive of entity entries (with their folders), no topology.
    bool exportEntities(const QList<long long>& entryIds, const QString& name, bool packed, QString* error);
    // In-process: writes "entity-<uuid>.qse" of entity entry `entryId`.
    bool exportEntry(long long entryId, QString* error);
};

// What one import creates, copy by copy.
struct ImportPlan
{
    Archives::Archive archive;               // for an archive import
    std::shared_ptr<Qsm::EntityEntry> entry; // for an entry import
    QString entityStorage;
    QString topologyStorage;
    Qsm::ImportOptionsList options; // one per copy (an entry: one)
};

class CatalogImporterJobI final
    : public SteppedJob<_Qsm_CatalogImporterJob>
    , public std::enable_shared_from_this<CatalogImporterJobI>
{
public:
    // `current`: the creating call, kept to give its user the rights on what is created.
    CatalogImporterJobI(ImportPlan plan, const Ice::Current& current);
    ~CatalogImporterJobI() override;

    std::shared_ptr<Ice::Object> servant() override { return shared_from_this(); }

    // What the import created; empty until it is done.
    Qsm::ImportedEntityEntryList getEntityEntries(const Ice::Current& current) const override;
    Qsm::ImportedFolderList getFolders(const Ice::Current& current) const override;
    Qsm::ImportedTopologyEntryList getTopologyEntries(const Ice::Current& current) const override;

protected:
    int steps() const override;
    bool commit() override;
    void rollback() override {}

private:
    struct Made
    {
        QList<long long> entities;
        QList<long long> folders; // created here, in creation order
        QList<long long> topologies;
    };
    long long _folderFor(long long archiveFolderId, QHash<long long, long long>& placed, Made& made);
    bool _importArchiveCopy(const Qsm::ImportOptions& options, Made& made);
    bool _importEntry(const Qsm::ImportOptions& options, Made& made);
    void _undo(const Made& made);

    const ImportPlan _plan;
    const Ice::Current _current;
    mutable std::mutex _resultMutex;
    Qsm::ImportedEntityEntryList _entities;
    Qsm::ImportedFolderList _folders;
    Qsm::ImportedTopologyEntryList _topologies;
};

} // namespace Standin
