/*
 * Exports topologies and entity entries to files in the archives area, lists those files for
 * clients and imports them again as background jobs. An export gathers entries from the catalogs,
 * describes them, checks the result against size limits and writes it; a list reads the files anew
 * and cuts the reply to a budget. createImportJob checks a request and loads the file into an
 * ImportPlan, which CatalogImporterJobI::commit then carries out once per options entry. Archives
 * name entities by the ids and UUIDs they had at export, so an import gives out new ones and
 * rewrites the references between entries, links and drawings. A failed import removes what it had
 * made.
 */
#include "platform/standin/services/catalogimporteri.h"

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/callgate.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/files/seedfiles.h"
#include "platform/standin/services/jobmanageri.h"
#include "platform/standin/topology/topologymanageri.h"

#include "common/helpers/logcategory.h"
#include "common/helpers/rightslist.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/machineentry.h"
#include "common/slice/entries/wireentry.h"
#include "rimefold/handoff.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/loggedtext.h"
#include "strovex/server/requestlimits.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QTimer>

#include <cstdlib>
#include <functional>

namespace Standin {

namespace {

// Import options bit: new MAC addresses for what is imported.
constexpr int newMacAddresses = 0x1;

// Does not return, so the code after a failed check can rely on what was checked without an else
// branch.
[[noreturn]] void fail(const QString& reason) { throw Qsm::QsmError(reason); }

// What a file system keeps of one file name (Linux's NAME_MAX).
constexpr int maxFileNameBytes = 255;

// Null for a null UUID, an unknown one and an entry of another type. The lookup passes an empty
// Ice::Current instead of the client's, so the exports below check the client's read right
// themselves with allowed().
std::shared_ptr<Qsm::EntityEntry> entityByUuid(const QUuid& uuid)
{
    if (uuid.isNull())
        return nullptr;
    return std::dynamic_pointer_cast<Qsm::EntityEntry>(services().entityCatalog->getEntryByUuid(uuid, Ice::Current()));
}

// Reads the configuration file on each call, so a changed value counts from the next export. A
// missing, negative or non-numeric setting gives 0.
int exportHoldMs()
{
    const auto framework = Strovex::instance();
    if (!framework)
        return 0;
    QSettings settings(framework->configFileName(), QSettings::IniFormat);
    return qMax(0, settings.value(QStringLiteral("Standin/exportHoldMs")).toInt());
}

std::shared_ptr<Qsm::TopologyEntry> topologyByUuid(const QUuid& uuid)
{
    if (uuid.isNull())
        return nullptr;
    return std::dynamic_pointer_cast<Qsm::TopologyEntry>(
        services().topologyCatalog->getEntryByUuid(uuid, Ice::Current()));
}

// The folders holding `entries`, with all their ancestors, parents before children.
Qsm::FolderDescriptorList folderDescriptors(const QList<std::shared_ptr<Qsm::EntityEntry>>& entries)
{
    auto& catalog = *services().entityCatalog;
    Qsm::FolderDescriptorList list;
    QSet<long long> seen;
    for (const auto& entry : entries) {
        QList<Qsm::FolderDescriptor> chain;
        // Climbs from the entry's folder to the top and stops at a folder listed already, whose
        // ancestors were dealt with then; this also ends a cycle of parents. With folder 5 in 3
        // and 3 at the top, an entry in 5 gives 3, 5. A later entry in 7, also under 3, adds just
        // 7.
        for (long long id = entry->parentID; id != 0 && !seen.contains(id);) {
            const auto folder = catalog.getFolder(id, Ice::Current());
            // A missing ancestor cuts the chain short. The folders below it stay in the list, and
            // on import _folderFor puts the highest of them at the top.
            if (!folder)
                break;
            seen.insert(id);
            Qsm::FolderDescriptor d{};
            d.shortName = folder->shortName;
            d.longName = folder->longName;
            d.description = folder->description;
            d.tags = folder->tagList;
            d.id = folder->id;
            d.parentId = folder->parentID;
            chain.prepend(d);
            id = folder->parentID;
        }
        list += chain;
    }
    return list;
}

// Fills the descriptor's folders, entities, base UUIDs and custom resources from the
// entries (bases of linked clones added when the catalog has them).
void describeEntities(Archives::Archive& archive, QList<std::shared_ptr<Qsm::EntityEntry>> entries)
{
    QSet<QUuid> listed;
    for (const auto& entry : entries)
        listed.insert(entry->uuid);
    // Runs by index because the loop appends to `entries`: a base added here is visited too, so a
    // clone of a clone brings in its whole chain. A range-based loop would be invalidated by the
    // append.
    for (int i = 0; i < entries.size(); ++i) {
        const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entries.at(i));
        if (!domain || !domain->baseUuid || domain->baseUuid->isNull())
            continue;
        // Recorded even when the base is not in the catalog, so the descriptor still tells what
        // the clone was made from.
        archive.descriptor->baseUuids.insert(domain->uuid, *domain->baseUuid);
        if (listed.contains(*domain->baseUuid))
            continue;
        if (const auto base = entityByUuid(*domain->baseUuid)) {
            listed.insert(base->uuid);
            entries.append(base);
        }
    }
    // Runs after the bases have been added, so that they are described as well. A graphic shared
    // by several entries is named once.
    for (const auto& entry : entries) {
        archive.descriptor->entities.append(Archives::describe(entry, archive.packed));
        if (!entry->customGraphic.isEmpty() && !archive.descriptor->customResources.contains(entry->customGraphic))
            archive.descriptor->customResources.append(entry->customGraphic);
    }
    archive.descriptor->folders = folderDescriptors(entries);
    archive.entities = entries;
}

// `entities` is what the archive holds, not what the topology holds, so call it after the
// archive's entity list is complete.
Qsm::TopologyDescriptor describeTopology(const std::shared_ptr<Qsm::TopologyEntry>& topology,
                                         const QList<std::shared_ptr<Qsm::EntityEntry>>& entities)
{
    Qsm::TopologyDescriptor d{};
    d.shortName = topology->shortName;
    d.longName = topology->longName;
    d.description = topology->description;
    d.path = topology->path;
    d.uuid = topology->uuid;
    d.tags = topology->tagList;
    for (const auto& entity : entities)
        d.entityUuids.append(entity->uuid.toString(QUuid::WithoutBraces));
    return d;
}

// The entity entries a topology uses: the catalog's entry of each UUID, else the
// topology's own copy; each once.
QList<std::shared_ptr<Qsm::EntityEntry>> topologyEntities(const std::shared_ptr<Qsm::TopologyEntry>& topology)
{
    QList<std::shared_ptr<Qsm::EntityEntry>> entities;
    QSet<QUuid> seen;
    for (const auto& embedded : topology->entityEntries) {
        if (!embedded || seen.contains(embedded->uuid))
            continue;
        seen.insert(embedded->uuid);
        const auto stored = entityByUuid(embedded->uuid);
        // The catalog's entry is preferred because it has the current state. The topology's own
        // copy is cloned, so that the archive's entry is an object apart from the one inside the
        // topology.
        entities.append(stored ? stored : std::static_pointer_cast<Qsm::EntityEntry>(embedded->ice_clone()));
    }
    return entities;
}

// Empty for a name that is no plain file name, blank ones included: the suffix alone
// would make a hidden file that no list shows.
QString archivePath(const QString& name)
{
    return name.trimmed().isEmpty() ? QString() : confinedPath(Archives::area, name + Archives::archiveSuffix);
}

// True when `text` holds markup: a '<' opening a tag, a comment or a declaration.
bool holdsMarkup(const QString& text)
{
    // Looks at the character after each '<': "<b>" and "</b" count as markup, while "a < b" and
    // "1<2" do not. A '<' at the very end has nothing after it and does not count either.
    for (int i = text.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < text.size();
         i = text.indexOf(QLatin1Char('<'), i + 1)) {
        const QChar next = text.at(i + 1);
        if (next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!') || next == QLatin1Char('?'))
            return true;
    }
    return false;
}

// Why `descriptor` may not be stored nor listed; empty when it may. Every reader of the
// archive list gets it: its file names are plain names, each custom resource key one the
// resources area could hold, and its texts no markup.
QString descriptorRefusal(const Qsm::ArchiveDescriptor& descriptor)
{
    // The name is tested with its suffix because that is the file name it becomes. A blank name
    // needs the second test, as the suffix could make it look like a plain file name.
    if (!plainFileName(descriptor.name + Archives::archiveSuffix) || descriptor.name.trimmed().isEmpty())
        return QStringLiteral("Invalid archive name '%1'").arg(Strovex::loggedText(descriptor.name));
    const auto plainKey = [](const QString& key) { return plainFileName(key) && !holdsMarkup(key); };
    for (const QString& key : descriptor.customResources) {
        if (!plainKey(key))
            return QStringLiteral("The archive names the custom resource '%1', which is no plain file name")
                .arg(Strovex::loggedText(key));
    }
    // Empty values pass here: they mean that the entity has no custom graphic, or no file of its
    // own in a folder archive.
    for (const auto& entity : descriptor.entities) {
        if ((!entity.customGraphic.isEmpty() && !plainKey(entity.customGraphic))
            || (!entity.fileLocation.isEmpty() && !plainFileName(entity.fileLocation)))
            return QStringLiteral("The archive's entity '%1' names a file that is no plain file name")
                .arg(Strovex::loggedText(entity.shortName));
    }
    const auto marked = [](const QString& text) { return holdsMarkup(text); };
    for (const auto& topology : descriptor.topologies) {
        if (marked(topology.shortName) || marked(topology.longName) || marked(topology.description)
            || std::any_of(topology.tags.cbegin(), topology.tags.cend(), marked))
            return QStringLiteral("The description of the archive '%1' holds markup; export it with plain texts.")
                .arg(Strovex::loggedText(descriptor.name));
    }
    return QString();
}

// Built from the UUID alone, so exporting an entry again replaces its earlier file, even after the
// entry was renamed.
QString entryFileName(const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    return QStringLiteral("entity-%1").arg(entry->uuid.toString(QUuid::WithoutBraces)) + Archives::entrySuffix;
}

long long fileSize(const QString& path) { return QFileInfo(path).size(); }

// ice_clone copies shallowly: members that are shared pointers still point to the same objects as
// in the original. Null gives null, which the loops over layouts and wires rely on.
template<class T>
std::shared_ptr<T> cloneOf(const std::shared_ptr<T>& value)
{
    return value ? std::static_pointer_cast<T>(value->ice_clone()) : nullptr;
}

// Null for a call made inside the process with a default Current, which has no adapter. sizeOf
// then returns 0 and the size limits have no effect.
std::shared_ptr<Ice::Communicator> communicatorOf(const Ice::Current& current)
{
    return current.adapter ? current.adapter->getCommunicator() : nullptr;
}

// What each list of the importer may take in its reply, in bytes: the list has no pages,
// so what is stored is bounded to keep it below the reply bound the router shares.
qint64 listBudget()
{
    // A reply bound of 0 or less counts as none. With an import budget of 1000 bytes, a reply
    // bound of 800 gives 800, and a bound of 4096 or 0 gives 1000.
    const qint64 reply = Strovex::requestLimits().maxReplyBytes;
    const qint64 budget = services().maxImportListBytes;
    return reply > 0 ? qMin(reply, budget) : budget;
}

template<class T>
qint64 sizeOf(const std::shared_ptr<Ice::Communicator>& communicator, const std::shared_ptr<T>& value)
{
    return communicator ? Strovex::marshaledSize(communicator, value) : 0;
}

// Importables, each with its size in a reply and its file's name.
template<class Importable>
struct Listing
{
    // The three lists run in parallel: index i means the same file in each of them. Add to all
    // three together, as listArea does, or sizes will be charged to the wrong file.
    QList<std::shared_ptr<Importable>> items;
    QList<qint64> sizes;
    QStringList names;
};

// The importables of the area's files with `suffix`, read by `read` (null: unreadable,
// logged and left out).
template<class Importable>
Listing<Importable> listArea(const QString& suffix, const std::shared_ptr<Ice::Communicator>& communicator,
                             const std::function<std::shared_ptr<Importable>(const QString&, const QString&)>& read)
{
    Listing<Importable> listing;
    // Reads and measures the files anew on each call, so files added or removed by hand show up in
    // the next list. The price is that a list, and the room check of an export, decodes the whole
    // area for that suffix.
    for (const QString& name : Archives::files(suffix)) {
        auto importable = read(name, confinedPath(Archives::area, name));
        if (!importable)
            continue;
        listing.items.append(importable);
        listing.sizes.append(sizeOf(communicator, importable));
        listing.names.append(name);
    }
    return listing;
}

// The listing as one reply takes it: whatever would pass the budget is left out, once
// logged (files put in the area by hand, or stored under a larger bound before).
template<class Importable>
QList<std::shared_ptr<Importable>> boundedReply(const Listing<Importable>& listing, const char* what)
{
    const qint64 budget = listBudget();
    QList<std::shared_ptr<Importable>> reply;
    qint64 total = 0;
    QStringList left;
    for (int i = 0; i < listing.items.size(); ++i) {
        // Skips the one that does not fit and goes on, so a large archive does not hide the
        // smaller ones after it. With a budget of 100 and sizes 60, 50 and 30, the first and third
        // are sent and the second is left out. Files come sorted by name, so earlier names go
        // first.
        if (total + listing.sizes.at(i) > budget) {
            left.append(listing.names.at(i));
            continue;
        }
        total += listing.sizes.at(i);
        reply.append(listing.items.at(i));
    }
    if (!left.isEmpty())
        qCWarning(Qsm::importLogCat).noquote() << QStringLiteral("Left %1 %2 out of the list, which may take %3 KB: %4")
                                                      .arg(left.size())
                                                      .arg(QLatin1String(what))
                                                      .arg(budget / 1024)
                                                      .arg(Strovex::loggedText(left.join(QStringLiteral(", "))));
    return reply;
}

// Refuses to store `added` (its size in a reply) under file `name` when the list would then
// pass its budget; a file of that name is replaced, so its own size does not count. Two
// exports at once may both pass: boundedReply still keeps the reply within the budget.
template<class Importable>
void requireListRoom(const Listing<Importable>& listing, const QString& name, qint64 added, const QString& refusal)
{
    // With a budget of 100 and files a (40) and b (50), storing b anew at 55 gives 55 + 40 = 95
    // and passes. A new file c of 20 gives 20 + 40 + 50 = 110 and is refused.
    qint64 total = added;
    for (int i = 0; i < listing.items.size(); ++i) {
        if (listing.names.at(i) != name)
            total += listing.sizes.at(i);
    }
    if (total > listBudget())
        fail(refusal.arg(listBudget() / 1024));
}

std::shared_ptr<Qsm::ImportableArchive> readImportableArchive(const QString& name, const QString& path)
{
    Archives::Archive archive;
    QString error;
    if (!Archives::readArchive(path, &archive, &error)) {
        qCWarning(Qsm::importLogCat).noquote() << QStringLiteral("Skipped the archive %1: %2").arg(name, error);
        return nullptr;
    }
    // Checked on reading as well as on export, because the area can hold files that
    // exportTopologyEntry did not write. One refused file is logged and left out, and the rest of
    // the list still goes through.
    const QString refusal = archive.descriptor ? descriptorRefusal(*archive.descriptor)
                                               : QStringLiteral("no descriptor");
    if (!refusal.isEmpty()) {
        qCWarning(Qsm::importLogCat).noquote()
            << QStringLiteral("Skipped the archive %1: %2").arg(Strovex::loggedText(name), refusal);
        return nullptr;
    }
    auto importable = std::make_shared<Qsm::ImportableArchive>();
    // Clients get the bare file name and send it back as Importable::path; createImportJob then
    // resolves it in the area again.
    importable->path = name;
    importable->size = fileSize(path);
    // Tells how the archive is presented. The file has the same format in both cases, with
    // `packed` stored as a value inside it.
    importable->fileType = archive.packed ? Qsm::FileType::TAR : Qsm::FileType::FOLDER;
    importable->descriptor = archive.descriptor;
    return importable;
}

std::shared_ptr<Qsm::ImportableEntry> readImportableEntry(const QString& name, const QString& path)
{
    std::shared_ptr<Qsm::EntityEntry> entry;
    QString error;
    if (!Archives::readEntry(path, &entry, &error)) {
        qCWarning(Qsm::importLogCat).noquote() << QStringLiteral("Skipped the entry file %1: %2").arg(name, error);
        return nullptr;
    }
    auto importable = std::make_shared<Qsm::ImportableEntry>();
    importable->path = name;
    importable->size = fileSize(path);
    importable->fileType = Qsm::FileType::FOLDER;
    importable->entry = entry;
    return importable;
}

Listing<Qsm::ImportableArchive> listArchives(const std::shared_ptr<Ice::Communicator>& communicator)
{
    return listArea<Qsm::ImportableArchive>(Archives::archiveSuffix, communicator, readImportableArchive);
}

Listing<Qsm::ImportableEntry> listEntries(const std::shared_ptr<Ice::Communicator>& communicator)
{
    return listArea<Qsm::ImportableEntry>(Archives::entrySuffix, communicator, readImportableEntry);
}

} // namespace

// A saved topology's drawing and background image, as its archive carries them.
Archives::Drawing drawingOf(long long topologyEntryId)
{
    Archives::Drawing drawing{};
    if (!services().topologyManager)
        return drawing;
    const SavedDrawing saved = services().topologyManager->savedDrawing(topologyEntryId);
    drawing.layout.options = saved.options;
    // Keys stay the entry ids of the archived topology, which is what adoptDrawing later
    // translates. The layouts are cloned so that the archive does not share objects with the saved
    // drawing.
    for (auto it = saved.entityLayouts.cbegin(); it != saved.entityLayouts.cend(); ++it)
        drawing.layout.entityLayouts.insert(it.key(), cloneOf(it.value()));
    for (auto it = saved.wireLayouts.cbegin(); it != saved.wireLayouts.cend(); ++it)
        drawing.layout.wireLayouts.insert(it.key(), cloneOf(it.value()));
    // A topology without an image has no such file. The open then fails and the background stays
    // empty, which stands for none.
    QFile image(TopologyI::backgroundPath(topologyEntryId));
    if (image.open(QIODevice::ReadOnly))
        drawing.background = image.readAll();
    return drawing;
}

// "id:port" with the id renamed by `ids`; any other text as it stands.
QString renamedEnd(const QString& end, const QHash<long long, long long>& ids)
{
    // With ids holding 12 -> 40, "12:0" becomes "40:0". "12" without a colon, ":0", "abc:1" and an
    // end whose id is not in `ids` come back unchanged.
    const int colon = end.indexOf(QLatin1Char(':'));
    bool ok = false;
    const long long id = colon > 0 ? end.leftRef(colon).toLongLong(&ok) : 0;
    if (!ok || !ids.contains(id))
        return end;
    return QString::number(ids.value(id)) + end.mid(colon);
}

// Gives the topology's entities and wires new ids in place and returns the map from old to new,
// which adoptDrawing needs for the layouts. Entities and wires share that one map, so their old
// ids must not overlap. What `adopted` returns is put into the topology as it is, with its id and
// UUID. With no `adopted`, or when it returns null, the entry becomes a clone with a fresh id and
// UUID.
QHash<long long, long long> renameTopologyEntries(
    Qsm::TopologyEntry& topology,
    const std::function<std::shared_ptr<Qsm::EntityEntry>(const std::shared_ptr<Qsm::EntityEntry>&)>& adopted)
{
    // The topology's entries are keyed, and its links and drawing name them, by entry id.
    QHash<long long, long long> ids;
    QMap<long long, std::shared_ptr<Qsm::EntityEntry>> entityEntries;
    // Builds a second map instead of changing the one it walks, so that new keys cannot be
    // mistaken for old ones halfway through. Null entries are dropped, and so get no place in
    // `ids`.
    for (auto it = topology.entityEntries.cbegin(); it != topology.entityEntries.cend(); ++it) {
        if (!it.value())
            continue;
        auto value = adopted ? adopted(it.value()) : nullptr;
        if (!value) {
            value = cloneOf(it.value());
            value->id = nextId();
            value->uuid = QUuid::createUuid();
        }
        // Taken from the map's key, since the links and the drawing refer to that.
        ids.insert(it.key(), value->id);
        entityEntries.insert(value->id, value);
    }
    topology.entityEntries = entityEntries;
    QMap<long long, std::shared_ptr<Qsm::WireEntry>> wireEntries;
    for (auto it = topology.wireEntries.cbegin(); it != topology.wireEntries.cend(); ++it) {
        auto wire = cloneOf(it.value());
        if (!wire)
            continue;
        wire->id = nextId();
        wire->uuid = QUuid::createUuid();
        ids.insert(it.key(), wire->id);
        wireEntries.insert(wire->id, wire);
    }
    topology.wireEntries = wireEntries;
    // Has to wait until both loops above are done: a link names an entity at one end and a wire at
    // the other, so it needs both halves of `ids`.
    for (auto& link : topology.topologyLinks) {
        link.entityEndpoint = renamedEnd(link.entityEndpoint, ids);
        link.wireEndpoint = renamedEnd(link.wireEndpoint, ids);
    }
    return ids;
}

// Gives topology entry `topologyEntryId` the drawing `archived`, its items named by their
// new entry ids (`ids`: old entry id -> new one). False when the background image cannot
// be written.
bool adoptDrawing(long long topologyEntryId, const Archives::Drawing& archived, const QHash<long long, long long>& ids)
{
    SavedDrawing drawing;
    drawing.options = archived.layout.options;
    for (auto it = archived.layout.entityLayouts.cbegin(); it != archived.layout.entityLayouts.cend(); ++it) {
        // A layout whose entry was dropped has no new id and is left out, as is a null one.
        if (ids.contains(it.key()) && it.value())
            drawing.entityLayouts.insert(ids.value(it.key()), cloneOf(it.value()));
    }
    for (auto it = archived.layout.wireLayouts.cbegin(); it != archived.layout.wireLayouts.cend(); ++it) {
        if (ids.contains(it.key()) && it.value())
            drawing.wireLayouts.insert(ids.value(it.key()), cloneOf(it.value()));
    }
    // The importer runs without a topology manager too; the saved layouts are then skipped, but
    // the background image is still written.
    if (services().topologyManager)
        services().topologyManager->setSavedDrawing(topologyEntryId, drawing);
    if (archived.background.isEmpty())
        return true;
    QSaveFile image(TopologyI::backgroundPath(topologyEntryId));
    // The conditions run in order, so a short write never reaches commit, and QSaveFile then
    // throws away its temporary file. The false returned below makes the import job undo
    // everything it has made.
    if (!image.open(QIODevice::WriteOnly) || image.write(archived.background) != archived.background.size()
        || !image.commit()) {
        qCWarning(Qsm::importLogCat).noquote()
            << QStringLiteral("Could not write the background image of topology %1: %2")
                   .arg(topologyEntryId)
                   .arg(image.errorString());
        return false;
    }
    return true;
}

// Draws the layout as a PNG `width` pixels wide: first the fill, then the wires, then the entities
// on top of the wire ends. Works from the layout alone, so the background image does not appear in
// it. `width` must be at least 1, as it is also used for the bound of the height.
QByteArray drawingPreview(const Qsm::TopologyLayout& layout, int width)
{
    // Raises an unset canvas size of 0 to 1, which keeps the division below valid. A layout of
    // zeros at width 200 gets a scale of 200 and a height of 200, a plain square.
    const int canvasWidth = qBound(1, layout.options.width, 100000);
    const int canvasHeight = qBound(1, layout.options.height, 100000);
    const double scale = double(width) / canvasWidth;
    // Rounded to the nearest pixel: a canvas of 1600 x 800 at width 200 has scale 0.125 and height
    // 100. The cap keeps a narrow, tall canvas from needing a huge buffer: 100 x 10000 would be
    // 20000 pixels high and is cut to 800.
    const int height = qBound(1, int(canvasHeight * scale + 0.5), 4 * width);
    // "#rrggbb"; white for anything else.
    const QString colour = layout.options.backgroundColor;
    bool parsed = false;
    // "#ff8000" gives 0xFF8000. A colour name, a short form such as "#f80" or digits that are not
    // hexadecimal leave `parsed` false.
    const quint32 named = colour.size() == 7 && colour.startsWith(QLatin1Char('#'))
        ? colour.midRef(1).toUInt(&parsed, 16)
        : 0;
    const quint32 fill = parsed ? named : 0xFFFFFF;
    // Three bytes per pixel, row after row from the top with no padding; plot computes its offsets
    // from this.
    QByteArray rgb(3 * width * height, '\0');
    const auto plot = [&](int x, int y, quint32 colour) {
        // Layouts may place items partly or wholly outside the canvas. This test clips them, and
        // without it plot would write outside the buffer.
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        char* p = rgb.data() + 3 * (y * width + x);
        p[0] = char((colour >> 16) & 0xFF);
        p[1] = char((colour >> 8) & 0xFF);
        p[2] = char(colour & 0xFF);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            plot(x, y, fill);
    }
    for (const auto& wire : layout.wireLayouts) {
        if (!wire)
            continue;
        // Straight from end to end: enough to tell one network from another.
        int x0 = int(wire->fromX * scale), y0 = int(wire->fromY * scale);
        const int x1 = int(wire->toX * scale), y1 = int(wire->toY * scale);
        // Bresenham's line algorithm in whole numbers, with dy kept negative so that one error
        // term serves both axes. From (0,0) to (2,1) it starts with dx 2, dy -1 and error 1, and
        // plots (0,0), (1,1) and (2,1).
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int error = dx + dy;
        // Bounds the work for a wire whose ends lie far outside the picture. Such a line may stop
        // before it reaches its end, while a wire inside the picture needs fewer steps than this.
        for (int steps = 0; steps <= 2 * (width + height); ++steps) {
            plot(x0, y0, 0x455A64);
            if (x0 == x1 && y0 == y1)
                break;
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x0 += sx;
            }
            if (twice <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    }
    // Entities are squares around their position, 24 canvas units to each side but at least 2
    // pixels, so they remain visible on a large canvas. At scale 0.125 that is 3 pixels to each
    // side, a square of 7 x 7.
    const int half = qMax(2, int(24 * scale));
    for (const auto& entity : layout.entityLayouts) {
        if (!entity)
            continue;
        const int cx = int(entity->x * scale), cy = int(entity->y * scale);
        for (int y = cy - half; y <= cy + half; ++y) {
            for (int x = cx - half; x <= cx + half; ++x) {
                // The outermost pixels get a darker colour, so that neighbouring entities stay
                // distinguishable.
                const bool edge = y == cy - half || y == cy + half || x == cx - half || x == cx + half;
                plot(x, y, edge ? 0x0D47A1 : 0x1565C0);
            }
        }
    }
    return encodeRgbPng(width, height, rgb);
}

CatalogImporterI::CatalogImporterI() = default;

CatalogImporterI::~CatalogImporterI() = default;

// Exports

bool CatalogImporterI::exportTopology(long long topologyId, const QString& name, bool packed, QString* error)
{
    // Takes no Ice::Current, so it checks no client rights and reports a failure through *error
    // instead of throwing. The client's way in, with rights, size limits and the lock, is
    // exportTopologyEntry.
    const auto topology = services().topologyCatalog->topologyEntry(topologyId);
    const QString path = archivePath(name);
    if (!topology || path.isEmpty()) {
        *error = topology ? QStringLiteral("invalid archive name") : QStringLiteral("no such topology");
        return false;
    }
    Archives::Archive archive;
    archive.descriptor = std::make_shared<Qsm::ArchiveDescriptor>();
    archive.descriptor->name = name;
    archive.descriptor->creationDate = QDateTime::currentMSecsSinceEpoch();
    archive.packed = packed;
    // Must come before describeTopology: it fills archive.entities, the bases of linked clones
    // included, and the topology's descriptor lists the UUIDs found there.
    describeEntities(archive, topologyEntities(topology));
    archive.descriptor->topologies.append(describeTopology(topology, archive.entities));
    archive.topologies.append(topology);
    // Drawings and topologies are matched by position on import, so append one drawing for each
    // topology, in the same order.
    archive.drawings.append(drawingOf(topology->id));
    return Archives::writeArchive(path, archive, error);
}

bool CatalogImporterI::exportEntities(const QList<long long>& entryIds, const QString& name, bool packed, QString* error)
{
    const QString path = archivePath(name);
    if (path.isEmpty()) {
        *error = QStringLiteral("invalid archive name");
        return false;
    }
    QList<std::shared_ptr<Qsm::EntityEntry>> entries;
    // Ids the catalog does not know are passed over without an error, so the archive may hold
    // fewer entries than were asked for. It has no topologies, and so an import of it needs no
    // topology storage.
    for (long long id : entryIds) {
        if (const auto entry = services().entityCatalog->entityEntry(id))
            entries.append(entry);
    }
    Archives::Archive archive;
    archive.descriptor = std::make_shared<Qsm::ArchiveDescriptor>();
    archive.descriptor->name = name;
    archive.descriptor->creationDate = QDateTime::currentMSecsSinceEpoch();
    archive.packed = packed;
    describeEntities(archive, entries);
    return Archives::writeArchive(path, archive, error);
}

bool CatalogImporterI::exportEntry(long long entryId, QString* error)
{
    const auto entry = services().entityCatalog->entityEntry(entryId);
    if (!entry) {
        *error = QStringLiteral("no such entry");
        return false;
    }
    return Archives::writeEntry(confinedPath(Archives::area, entryFileName(entry)), entry, error);
}

void CatalogImporterI::exportEntityEntry(std::shared_ptr<Qsm::EntityEntryDescriptor> desc, const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_ENTITY_TRANSFER);
    if (!desc)
        fail(QStringLiteral("No entry to export"));
    const auto entry = entityByUuid(desc->descriptor.uuid);
    // A missing entry and one the client may not read get the same answer, which does not reveal
    // that the second exists.
    if (!entry || !allowed(current, entry, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ))
        fail(QStringLiteral("No entity entry %1").arg(desc->descriptor.uuid.toString(QUuid::WithoutBraces)));
    if (entry->model)
        fail(QStringLiteral("Model entries are not exported"));
    // Every entry file comes back in the one reply of getEntryList.
    const auto communicator = communicatorOf(current);
    const qint64 maxItem = Strovex::requestLimits().maxStoredItemBytes;
    // Built as readImportableEntry would build it after the export, so that its share of a list
    // can be measured before anything is written.
    auto listed = std::make_shared<Qsm::ImportableEntry>();
    listed->path = entryFileName(entry);
    listed->fileType = Qsm::FileType::FOLDER;
    listed->entry = entry;
    const qint64 entrySize = sizeOf(communicator, entry);
    // The entry is first held to the limit for one stored item, then the whole list to its budget.
    // The message rounds the size up: 1025 bytes against a limit of 1024 reads as 2 KB against 1
    // KB, not as two equal numbers.
    if (entrySize > maxItem)
        fail(QStringLiteral("The entry '%1' takes %2 KB, more than the %3 KB the master stores for an export.")
                 .arg(entry->shortName)
                 .arg((entrySize + 1023) / 1024)
                 .arg(maxItem / 1024));
    // Comes before the write, so a refused export leaves the area as it was. The path is the file
    // name used for storing, which lets an earlier export of this entry be left out of the sum.
    requireListRoom(listEntries(communicator), listed->path, sizeOf(communicator, listed),
                    QStringLiteral("The exported entries would take more than the %1 KB one list of them may; "
                                   "ask the administrator to remove old ones."));
    QString error;
    if (!Archives::writeEntry(confinedPath(Archives::area, entryFileName(entry)), entry, &error))
        fail(QStringLiteral("Could not export '%1': %2").arg(entry->shortName, error));
}

// Exports the first topology of `desc` with the entities it lists. The request is checked and the
// archive built in memory, then measured; the file is written last, under the topology's lock.
// Failures before that point throw with nothing to put back. The topology's status returns to
// normal later, through a timer.
void CatalogImporterI::exportTopologyEntry(std::shared_ptr<Qsm::ArchiveDescriptor> desc, bool isArchive,
                                           const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_TOPOLOGY_TRANSFER);
    if (!desc || desc->topologies.isEmpty())
        fail(QStringLiteral("No topology to export"));
    const QString path = archivePath(desc->name);
    if (path.isEmpty())
        fail(QStringLiteral("Invalid archive name '%1'").arg(desc->name));
    // The limit counts bytes of UTF-8, not characters. A name of 130 times "é" has 134 characters
    // with its suffix but takes 264 bytes, and is refused here with a clear reason instead of
    // failing at the write.
    const int nameBytes = (desc->name + Archives::archiveSuffix).toUtf8().size();
    if (nameBytes > maxFileNameBytes)
        fail(QStringLiteral("The archive's file name would take %1 bytes, more than the %2 a file name may have: "
                            "export it under a shorter name.")
                 .arg(nameBytes)
                 .arg(maxFileNameBytes));
    const auto topology = topologyByUuid(desc->topologies.first().uuid);
    if (!topology || !allowed(current, topology, TOPOLOGY_ENTRY_PREFIX + ENTRY_SUFFIX_READ))
        fail(QStringLiteral("No topology entry %1").arg(desc->topologies.first().uuid.toString(QUuid::WithoutBraces)));

    // The archive holds the entries the descriptor lists, as the catalogs have them now,
    // and every archive's descriptor comes back in the one reply of getArchiveList: what
    // the master knows of them (files, resource keys, folders, clones' bases) it describes
    // itself; of the sender's it keeps the name, date and the topology's texts.
    const auto used = topologyEntities(topology);
    Archives::Archive archive;
    archive.descriptor = std::make_shared<Qsm::ArchiveDescriptor>();
    archive.descriptor->name = desc->name;
    archive.descriptor->creationDate = desc->creationDate != 0 ? desc->creationDate
                                                               : QDateTime::currentMSecsSinceEpoch();
    archive.packed = isArchive;
    QSet<QUuid> seen;
    for (const auto& described : desc->entities) {
        // The catalog's entry comes first, then the topology's own copy for a machine that exists
        // only there. An entity found in neither place ends the export, so the client is not left
        // with an archive that lacks something it listed.
        std::shared_ptr<Qsm::EntityEntry> entry = entityByUuid(described.uuid);
        for (int i = 0; !entry && i < used.size(); ++i) {
            if (used.at(i)->uuid == described.uuid)
                entry = used.at(i);
        }
        if (!entry)
            fail(QStringLiteral("No entity entry %1").arg(described.uuid.toString(QUuid::WithoutBraces)));
        // Checked for each entity: the right to read the topology does not by itself give the
        // right to take along the entries it uses.
        if (!allowed(current, entry, ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ))
            throw Qsm::RightError(QStringLiteral("Permission denied: %1").arg(ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ));
        // An entity listed twice would otherwise be stored twice and imported as two entries.
        if (seen.contains(entry->uuid))
            continue;
        seen.insert(entry->uuid);
        archive.entities.append(entry);
        archive.descriptor->entities.append(Archives::describe(entry, isArchive));
        if (!entry->customGraphic.isEmpty() && !archive.descriptor->customResources.contains(entry->customGraphic))
            archive.descriptor->customResources.append(entry->customGraphic);
    }
    // Bases are recorded here but not added, unlike in describeEntities: the archive holds what
    // the client listed. A clone exported without its base keeps pointing at the old base when it
    // is imported.
    for (const auto& entry : qAsConst(archive.entities)) {
        const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entry);
        if (domain && domain->baseUuid && !domain->baseUuid->isNull())
            archive.descriptor->baseUuids.insert(domain->uuid, *domain->baseUuid);
    }
    archive.descriptor->folders = folderDescriptors(archive.entities);
    Qsm::TopologyDescriptor topologyDescribed = describeTopology(topology, archive.entities);
    const Qsm::TopologyDescriptor& sent = desc->topologies.first();
    topologyDescribed.shortName = sent.shortName;
    topologyDescribed.longName = sent.longName;
    topologyDescribed.description = sent.description;
    topologyDescribed.tags = sent.tags;
    archive.descriptor->topologies.append(topologyDescribed);
    archive.topologies.append(topology);
    archive.drawings.append(drawingOf(topology->id));
    // Has to follow the sender's name and texts being filled in above, since those are among what
    // it checks. Lists apply the same check on reading, so an archive that failed it would be
    // stored and then not shown.
    const QString refusal = descriptorRefusal(*archive.descriptor);
    if (!refusal.isEmpty())
        fail(refusal);

    const auto communicator = communicatorOf(current);
    auto listed = std::make_shared<Qsm::ImportableArchive>();
    listed->path = QFileInfo(path).fileName();
    listed->fileType = isArchive ? Qsm::FileType::TAR : Qsm::FileType::FOLDER;
    listed->descriptor = archive.descriptor;
    // Measures the descriptor alone, because lists send descriptors and not the entries,
    // topologies or drawings of the archive.
    const qint64 described = sizeOf(communicator, archive.descriptor);
    const qint64 maxItem = Strovex::requestLimits().maxStoredItemBytes;
    if (described > maxItem)
        fail(QStringLiteral("The description of the archive '%1' takes %2 KB, more than the %3 KB the master "
                            "stores; export it with shorter texts.")
                 .arg(desc->name)
                 .arg((described + 1023) / 1024)
                 .arg(maxItem / 1024));
    // Uses the file name, so exporting under an existing name replaces that archive's share of the
    // list instead of adding to it.
    requireListRoom(listArchives(communicator), listed->path, sizeOf(communicator, listed),
                    QStringLiteral("The archives on the master would take more than the %1 KB one list of them "
                                   "may; export under the name of an old archive to replace it, or ask the "
                                   "administrator to remove old ones."));

    auto& jobs = *services().jobManager;
    jobs.holdLock(JobManagerI::Catalog::Topology, topology->id, Qsm::LockType::Exporting);
    // Clients read busy topologies from the entry's status, not from the lock.
    services().topologyCatalog->setTopologyStatus(topology->id, Qsm::TopologyEntryStatus::Exporting);
    QString error;
    // The result is kept and reported at the very end, so that the lock is released and the status
    // reset is queued after a failed write too.
    const bool written = Archives::writeArchive(path, archive, &error);
    jobs.releaseLock(JobManagerI::Catalog::Topology, topology->id, Qsm::LockType::Exporting);
    const long long topologyId = topology->id;
    // "Standin/exportHoldMs" keeps the status visible a while after the answer (tests).
    // Timers run in the servant's own thread, not in Ice's.
    Rimefold::invokeQueued(this, [this, topologyId] {
        // `this` is the timer's context, so nothing runs once the importer has been destroyed.
        // With a hold of 0 the status is reset on the next pass of the event loop. The id is
        // captured rather than the entry.
        QTimer::singleShot(exportHoldMs(), this, [topologyId] {
            // The master may be stopping: the catalog can be gone already.
            std::shared_ptr<TopologyCatalogI> catalog;
            {
                // Copies the pointer under the lock and uses it after the lock is released: the
                // copy keeps the catalog alive for the call, and the state lock is not held while
                // the catalog works.
                StateLock lock(stateMutex());
                catalog = services().topologyCatalog;
            }
            if (catalog)
                catalog->setTopologyStatus(topologyId, Qsm::TopologyEntryStatus::Normal);
        });
    });
    if (!written)
        fail(QStringLiteral("Could not write the archive '%1': %2").arg(desc->name, error));
}

// Lists

Qsm::ImportableArchiveList CatalogImporterI::getArchiveList(const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_TOPOLOGY_TRANSFER);
    return boundedReply(listArchives(communicatorOf(current)), "archives");
}

Qsm::ImportableEntryList CatalogImporterI::getEntryList(const Ice::Current& current)
{
    requireGlobalRight(current, RIGHT_ENTITY_TRANSFER);
    return boundedReply(listEntries(communicatorOf(current)), "entry files");
}

// Import

int CatalogImporterI::createImportJob(std::shared_ptr<Qsm::Importable> imptbl, QString entityStorage,
                                      QString topologyStorage, Qsm::ImportOptionsList optionsList,
                                      const Ice::Current& current)
{
    if (!imptbl)
        fail(QStringLiteral("Nothing to import"));
    const auto storages = EntityCatalogI::fileStorages();
    // Files, storages and rights are checked here, inside the client's request, so that a bad one
    // is answered at once with a reason. The job starts with a plan that is already loaded and
    // does not read the file again.
    ImportPlan plan;
    plan.entityStorage = entityStorage;
    plan.topologyStorage = topologyStorage;
    plan.options = optionsList;
    QString error;
    // The class of the sent object decides between archive and entry. Apart from that, just its
    // path is used; the content comes from the file on the master.
    if (std::dynamic_pointer_cast<Qsm::ImportableArchive>(imptbl)) {
        requireGlobalRight(current, RIGHT_TOPOLOGY_TRANSFER);
        // Each option is a copy of the whole archive: bounded as the copies of a user are.
        const int maxCopies = Strovex::requestLimits().maxCloneCount;
        if (optionsList.size() > maxCopies)
            fail(QStringLiteral("At most %1 copies are imported at once; %2 were asked.")
                     .arg(maxCopies)
                     .arg(optionsList.size()));
        // The suffix must fit the class sent, so an entry file cannot be asked for as an archive.
        // An empty path stands for a wrong suffix or a name the area does not accept, and both get
        // the same answer as a missing file.
        const QString path = imptbl->path.endsWith(Archives::archiveSuffix) ? confinedPath(Archives::area, imptbl->path)
                                                                            : QString();
        if (path.isEmpty() || !QFileInfo::exists(path))
            fail(QStringLiteral("No archive '%1'").arg(imptbl->path));
        if (!Archives::readArchive(path, &plan.archive, &error))
            fail(QStringLiteral("Unreadable archive '%1': %2").arg(imptbl->path, error));
        // An archive made by exportEntities has no topologies, so its importer need not name a
        // valid topology storage.
        if (!plan.archive.topologies.isEmpty() && !storages.contains(topologyStorage))
            fail(QStringLiteral("No topology storage '%1'").arg(topologyStorage));
        // commit makes one copy per options entry, so an empty list would import nothing and still
        // succeed. One default entry gives one copy.
        if (plan.options.isEmpty())
            plan.options.append(Qsm::ImportOptions{});
    } else if (std::dynamic_pointer_cast<Qsm::ImportableEntry>(imptbl)) {
        requireGlobalRight(current, RIGHT_ENTITY_TRANSFER);
        // What is imported is the file's entry, never the one the client sends along.
        const QString path = imptbl->path.endsWith(Archives::entrySuffix) ? confinedPath(Archives::area, imptbl->path)
                                                                          : QString();
        if (path.isEmpty() || !QFileInfo::exists(path))
            fail(QStringLiteral("No entry file '%1'").arg(imptbl->path));
        if (!Archives::readEntry(path, &plan.entry, &error))
            fail(QStringLiteral("Unreadable entry file '%1': %2").arg(imptbl->path, error));
        // An entry file is imported once, whatever was sent: of three options the first counts,
        // and of none a default one.
        plan.options = {plan.options.value(0, Qsm::ImportOptions{})};
    } else {
        fail(QStringLiteral("Cannot import '%1'").arg(imptbl->path));
    }
    // Placed after both branches because archives and entry files alike put entities into this
    // storage.
    if (!storages.contains(entityStorage))
        fail(QStringLiteral("No entity storage '%1'").arg(entityStorage));

    auto job = std::make_shared<CatalogImporterJobI>(std::move(plan), current);
    // Connected before the launch, so that the first progress is not missed. The direct connection
    // runs the lambda in the thread that reports progress; 0.25 is passed on as 25.
    QObject::connect(
        job.get(), &Qsm::JobI::progressChanged, this,
        [this](int, double progress) { Q_EMIT progressUpdated(int(progress * 100)); }, Qt::DirectConnection);
    return services().jobManager->launch(job);
}

CatalogImporterJobI::CatalogImporterJobI(ImportPlan plan, const Ice::Current& current)
    : _plan(std::move(plan))
    , _current(current)
{}

// The execution thread uses this class's members, so it must have ended before they are destroyed.
// The base class's destructor would be too late, as the members are gone by then.
CatalogImporterJobI::~CatalogImporterJobI() { _waitForExecutionThread(); }

Qsm::ImportedEntityEntryList CatalogImporterJobI::getEntityEntries(const Ice::Current&) const
{
    // commit fills the three result lists from the job's thread while clients may be asking for
    // them, so each getter copies its list under the mutex. Until a commit succeeds the lists are
    // empty.
    std::lock_guard<std::mutex> lock(_resultMutex);
    return _entities;
}

Qsm::ImportedFolderList CatalogImporterJobI::getFolders(const Ice::Current&) const
{
    std::lock_guard<std::mutex> lock(_resultMutex);
    return _folders;
}

Qsm::ImportedTopologyEntryList CatalogImporterJobI::getTopologyEntries(const Ice::Current&) const
{
    std::lock_guard<std::mutex> lock(_resultMutex);
    return _topologies;
}

int CatalogImporterJobI::steps() const
{
    // Two steps plus one per item and copy: three entities and one topology imported twice give 2
    // + 4 * 2 = 10. A single entry gives 3, raised to 4, and large imports are held at 20.
    const int items = _plan.entry ? 1 : _plan.archive.entities.size() + _plan.archive.topologies.size();
    return qBound(4, 2 + items * _plan.options.size(), 20);
}

bool CatalogImporterJobI::commit()
{
    // Leaves before anything has been made, so there is nothing to undo.
    if (CallBook::instance().takeWorkFault("catalogImporter", "importJobCommit"))
        return false;
    // Gathers the ids of all copies, not of one: when the second of three copies fails, the first
    // is removed as well. The import takes effect as a whole or not at all.
    Made made;
    bool done = true;
    for (const auto& options : _plan.options) {
        done = _plan.entry ? _importEntry(options, made) : _importArchiveCopy(options, made);
        if (!done)
            break;
    }
    if (!done) {
        _undo(made);
        return false;
    }

    // Rights are granted and results gathered after all copies have succeeded. The entries are
    // fetched from the catalogs by id, so the client sees what was stored and not the objects
    // handed in.
    auto& entities = *services().entityCatalog;
    auto& topologies = *services().topologyCatalog;
    Qsm::ImportedEntityEntryList entityList;
    Qsm::ImportedFolderList folderList;
    Qsm::ImportedTopologyEntryList topologyList;
    for (long long id : made.entities) {
        const auto entry = entities.entityEntry(id);
        entities.grantCreator(_current, entry);
        entityList.append(entry);
    }
    // Holds the folders this import created; existing folders that it joined are not reported, and
    // their rights are not touched.
    for (long long id : made.folders) {
        const auto folder = entities.getFolder(id, Ice::Current());
        entities.grantCreator(_current, folder);
        folderList.append(folder);
    }
    for (long long id : made.topologies) {
        const auto entry = topologies.topologyEntry(id);
        topologies.grantCreator(_current, entry);
        topologyList.append(entry);
    }
    // The lists are built first and stored together under the mutex, so that a getter does not see
    // one half filled and the catalogs are not called with the mutex held.
    std::lock_guard<std::mutex> lock(_resultMutex);
    _entities = entityList;
    _folders = folderList;
    _topologies = topologyList;
    return true;
}

// Gives the catalog folder for a folder id of the archive, creating it and its missing ancestors
// as needed; 0 is the top. `placed` remembers the answers for one copy of the archive. For folder
// 5 inside 3, the call for 5 first places 3 through recursion and then puts 5 into it, so parents
// enter made.folders before their children.
long long CatalogImporterJobI::_folderFor(long long archiveFolderId, QHash<long long, long long>& placed, Made& made)
{
    if (archiveFolderId == 0)
        return 0;
    if (placed.contains(archiveFolderId))
        return placed.value(archiveFolderId);
    const auto& folders = _plan.archive.descriptor->folders;
    const Qsm::FolderDescriptor* described = nullptr;
    for (const auto& folder : folders) {
        if (folder.id == archiveFolderId) {
            described = &folder;
            break;
        }
    }
    // A folder the descriptor does not list, such as a parent cut off at export, counts as the
    // top.
    if (!described)
        return placed[archiveFolderId] = 0;
    // Placed as 0 first: a cycle of parents ends at the top instead of looping.
    placed.insert(archiveFolderId, 0);
    const long long parent = described->parentId == described->id ? 0 : _folderFor(described->parentId, placed, made);

    // An imported folder joins a catalog folder of the same name and place.
    auto& catalog = *services().entityCatalog;
    // Looks among the children of the parent just placed, so a folder of the same name elsewhere
    // does not match. Joined folders stay out of `made`, which keeps _undo from deleting them. A
    // second copy of the archive joins the folders made for the first.
    for (long long id : catalog.getFolders(parent, Ice::Current())) {
        const auto folder = catalog.getFolder(id, Ice::Current());
        if (folder && folder->shortName == described->shortName)
            return placed[archiveFolderId] = id;
    }
    auto folder = std::make_shared<Qsm::Folder>();
    folder->shortName = described->shortName;
    folder->longName = described->longName;
    folder->description = described->description;
    folder->tagList = described->tags;
    folder->parentID = parent;
    const long long id = catalog.addFolder(folder, Ice::Current());
    // When the catalog refuses the folder, the id is 0 and the entries meant for it go to the top;
    // the import itself goes on.
    if (id)
        made.folders.append(id);
    return placed[archiveFolderId] = id;
}

bool CatalogImporterJobI::_importArchiveCopy(const Qsm::ImportOptions& options, Made& made)
{
    auto& entities = *services().entityCatalog;
    auto& topologies = *services().topologyCatalog;
    const auto& archive = _plan.archive;
    QHash<long long, long long> placed;

    // New UUIDs first, so that linked clones can point at their imported bases.
    QHash<QUuid, QUuid> renamed;
    for (const auto& entry : archive.entities)
        renamed.insert(entry->uuid, QUuid::createUuid());
    QHash<QUuid, std::shared_ptr<Qsm::EntityEntry>> imported;
    // New addresses are unique among every machine the master knows of, these included.
    QSet<QString> taken = (options.flags & newMacAddresses) ? takenMacAddresses() : QSet<QString>();
    for (const auto& source : archive.entities) {
        // The plan serves every options entry, so each copy works on clones. Changing the source
        // would carry one copy's UUIDs and addresses over into the next.
        auto copy = std::static_pointer_cast<Qsm::EntityEntry>(source->ice_clone());
        copy->uuid = renamed.value(source->uuid);
        copy->path = _plan.entityStorage;
        copy->saved = false;
        if (const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(copy)) {
            // A base that is in the archive is replaced by its new UUID, whichever of the two
            // comes first in the list. A base outside the archive keeps its UUID, so the clone
            // still refers to the original.
            if (domain->baseUuid && renamed.contains(*domain->baseUuid))
                domain->baseUuid = renamed.value(*domain->baseUuid);
        }
        if (options.flags & newMacAddresses)
            renewMacAddresses(copy, taken);
        // Folders created for this entry are already recorded in `made` when the entry itself is
        // refused, so _undo removes them too.
        const long long id = entities.addEntityEntry(copy, _folderFor(source->parentID, placed, made));
        if (!id)
            return false;
        made.entities.append(id);
        // Keyed by the UUID from the archive, which the topology's embedded copies still carry.
        // The value is read back from the catalog so that it has the id given there.
        imported.insert(source->uuid, entities.entityEntry(id));
    }

    for (int i = 0; i < archive.topologies.size(); ++i) {
        auto copy = copyTopologyEntry(archive.topologies.at(i));
        // The descriptor's name wins over the entry's, because exportTopologyEntry stores the name
        // the sender chose there and leaves the topology entry unchanged.
        const QString described = i < archive.descriptor->topologies.size()
            ? archive.descriptor->topologies.at(i).shortName
            : copy->shortName;
        copy->shortName = options.name.trimmed().isEmpty() ? described : options.name;
        // One name for several topologies gets a number: "lab" with two topologies gives "lab_0"
        // and "lab_1", and with one it stays "lab". A blank name keeps the described ones.
        if (archive.topologies.size() > 1 && !options.name.trimmed().isEmpty())
            copy->shortName = QStringLiteral("%1_%2").arg(options.name).arg(i);
        copy->uuid = QUuid::createUuid();
        copy->path = _plan.topologyStorage;
        copy->status = Qsm::TopologyEntryStatus::Normal;
        // An entry the archive does not carry stays the topology's own copy, never the
        // catalog entry it was made from.
        const auto ids = renameTopologyEntries(*copy, [&imported](const std::shared_ptr<Qsm::EntityEntry>& entry) {
            // Cloned so that the topology does not share an object with the catalog. An entry that
            // was not imported gives null here, which makes renameTopologyEntries create a copy
            // with a new id and UUID.
            return cloneOf(imported.value(entry->uuid));
        });
        // The topology's own machines, which the archive carries as its copies only.
        if (options.flags & newMacAddresses) {
            // Entries adopted from this import got their new addresses in the first loop. Renewing
            // them again here would give the topology's machine other addresses than its catalog
            // entry, so they are recognised by their new UUIDs and skipped.
            QSet<QUuid> adopted;
            for (const auto& entry : qAsConst(imported))
                adopted.insert(entry->uuid);
            for (auto it = copy->entityEntries.begin(); it != copy->entityEntries.end(); ++it) {
                if (it.value() && !adopted.contains(it.value()->uuid))
                    renewMacAddresses(it.value(), taken);
            }
        }
        const long long id = topologies.addTopologyEntry(copy, 0);
        if (!id)
            return false;
        // Recorded before the drawing is adopted, because a failure there must remove this
        // topology as well.
        made.topologies.append(id);
        if (i < archive.drawings.size() && !adoptDrawing(id, archive.drawings.at(i), ids))
            return false;
        // The catalog shows a picture of every topology; this one has not been drawn by a
        // client yet. Its entities are named by their new ids from here on.
        Qsm::TopologyLayout drawn{};
        // An archive of the first version has no drawings. The layout then stays at zeros, and the
        // preview is an empty white square.
        if (i < archive.drawings.size())
            drawn = archive.drawings.at(i).layout;
        topologies.setScreenshotInternal(id, drawingPreview(drawn));
        // Applied to the topology, not to the entities imported with it. commit calls grantCreator
        // afterwards, so the importing user's grant comes on top of this list.
        if (!options.acls.isEmpty())
            topologies.setACLsForCatalogItem(id, options.acls, Ice::Current());
    }
    return true;
}

bool CatalogImporterJobI::_importEntry(const Qsm::ImportOptions& options, Made& made)
{
    auto& entities = *services().entityCatalog;
    auto copy = std::static_pointer_cast<Qsm::EntityEntry>(_plan.entry->ice_clone());
    // Drops the UUID from the file so that the import is a new entry beside the original. Nothing
    // else in the plan refers to the entry, so no replacement has to be known here, unlike for the
    // linked clones of an archive.
    copy->uuid = QUuid();
    copy->path = _plan.entityStorage;
    copy->saved = false;
    if (!options.name.trimmed().isEmpty())
        copy->shortName = options.name;
    if (options.flags & newMacAddresses) {
        QSet<QString> taken = takenMacAddresses();
        renewMacAddresses(copy, taken);
    }
    // The folder it came from, when the catalog still has it; else the top.
    long long folder = copy->parentID;
    if (folder != 0 && !entities.getFolder(folder, Ice::Current()))
        folder = 0;
    const long long id = entities.addEntityEntry(copy, folder);
    if (!id)
        return false;
    made.entities.append(id);
    if (!options.acls.isEmpty())
        entities.setACLsForCatalogItem(id, options.acls, Ice::Current());
    return true;
}

// Removes in the reverse order of the making: topologies, then the entities they were built from,
// then the folders that held those. Ids not yet made are simply not in the lists, so it fits a
// failure at any step.
void CatalogImporterJobI::_undo(const Made& made)
{
    auto& entities = *services().entityCatalog;
    auto& topologies = *services().topologyCatalog;
    for (long long id : made.topologies) {
        topologies.removeTopologyEntry(id);
        // adoptDrawing writes the image as a separate file beside the catalog, so it is removed
        // separately. For a topology without an image the call does nothing.
        QFile::remove(TopologyI::backgroundPath(id));
    }
    for (long long id : made.entities)
        entities.removeEntityEntry(id);
    // Children were recorded after their parents, so walking backwards deletes the inner folder
    // first: 3 and then 5 inside it are removed as 5, then 3.
    for (int i = made.folders.size() - 1; i >= 0; --i)
        entities.deleteFolder(made.folders.at(i), Ice::Current());
}

} // namespace Standin

#include "moc_catalogimporteri.cpp"
