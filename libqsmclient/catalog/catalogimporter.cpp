/*
 * Passes export requests to the master's importer and turns each outcome into one `done(bool,
 * QString)` call. Without an importer `done` runs before the export method returns, otherwise
 * later from the reply. Progress from the importer is forwarded signal to signal.
 */
#include "libqsmclient/catalog/catalogimporter.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"

#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/catalogimporterProxies.h"
#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/entityentry.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"

namespace QsmClient {

class CatalogImporterPrivate
{
public:
    virtual ~CatalogImporterPrivate() = default;

    CatalogImporterHandle importer;
};

CatalogImporter::CatalogImporter(QObject* parent)
    : QObject(parent)
    , d(new CatalogImporterPrivate)
{}

CatalogImporter::~CatalogImporter() { delete d; }

void CatalogImporter::_load(CatalogImporterHandle importer)
{
    d->importer = std::move(importer);
    if (!d->importer.isNull()) {
        connect(d->importer.get(), &Qsm::ProxyCatalogImporter::progressUpdated, this, &CatalogImporter::progressUpdated);
    }
    // Emitted with a null importer as well. A listener has to be connected before `_load` is
    // called, or it misses the signal.
    Q_EMIT loaded();
}

Qsm::ProxyCatalogImporter* CatalogImporter::proxy() const { return d->importer.isNull() ? nullptr : d->importer.get(); }

// Copies the descriptive fields of the entry's record into a new descriptor. Without an entry or a
// record the descriptor comes back unfilled, not null.
std::shared_ptr<Qsm::EntityEntryDescriptor> CatalogImporter::_createEntityEntryDescriptor(EntityEntry* entry)
{
    auto descriptor = std::make_shared<Qsm::EntityEntryDescriptor>();
    const std::shared_ptr<Qsm::EntityEntry> slice = entry ? entry->entityEntry() : nullptr;
    if (!slice)
        return descriptor;
    Qsm::EntityDescriptor& d = descriptor->descriptor;
    // `ice_id` is virtual, so an entry of a derived type sends its own type id and not that of the
    // base.
    d.typeId = QString::fromStdString(slice->ice_id());
    d.shortName = slice->shortName;
    d.longName = slice->longName;
    d.description = slice->description;
    d.path = slice->path;
    d.uuid = slice->uuid;
    // Set to FOLDER whatever the type of the entry is.
    d.fileType = Qsm::FileType::FOLDER;
    d.tags = slice->tagList;
    return descriptor;
}

void CatalogImporter::exportEntityEntry(EntityEntry* entry, const std::function<void(bool, QString)>& done)
{
    // Both the entry and its record are checked here, so the descriptor built below is a filled
    // one.
    if (d->importer.isNull() || !entry || !entry->entityEntry()) {
        // `done` may be empty, and calling an empty `std::function` throws; hence this test before
        // each call.
        if (done)
            done(false, tr("The client is not connected to the master."));
        return;
    }
    // The handlers hold `done` by value, since they run after this method has returned and the
    // caller's function object may be gone.
    d->importer->exportEntityEntryAsync(_createEntityEntryDescriptor(entry),
                                        guarded(this,
                                                [done] {
                                                    if (done)
                                                        done(true, QString());
                                                }),
                                        guarded(this, [done](std::exception_ptr failure) {
                                            if (done)
                                                done(false, Rimefold::failureText(failure));
                                        }));
}

void CatalogImporter::exportTopology(std::shared_ptr<Qsm::ArchiveDescriptor> descriptor, bool isArchive,
                                     const std::function<void(bool, QString)>& done)
{
    if (d->importer.isNull() || !descriptor) {
        if (done)
            done(false, tr("The client is not connected to the master."));
        return;
    }
    // The descriptor is given away here, so the null check has to stand above this call.
    d->importer->exportTopologyEntryAsync(
        std::move(descriptor), isArchive,
        guarded(this,
                [done] {
                    if (done)
                        done(true, QString());
                }),
        guarded(this, [done](std::exception_ptr failure) {
            // A QsmError gives its own reason. For another kind of failure, or an empty reason,
            // `reason` is empty and the general failure text is used below.
            const QString reason = detail::refusalReason<Qsm::QsmError>(failure).value_or(QString());
            if (done)
                done(false, reason.isEmpty() ? Rimefold::failureText(failure) : reason);
        }));
}

} // namespace QsmClient

#include "moc_catalogimporter.cpp"
