#pragma once
// The client side of the master's catalog importer.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Qsm {
class EntityEntryDescriptor;
class ArchiveDescriptor;
} // namespace Qsm

namespace QsmClient {

class CatalogImporterPrivate;

// Created by the session's loading; loading makes no remote call and emits `loaded()`
// before `_load` returns.
class QSMCLIENT_EXPORT CatalogImporter : public QObject
{
    Q_OBJECT

public:
    explicit CatalogImporter(QObject* parent);
    ~CatalogImporter() override;

    // Exports to the master's archives; `done` gets true once the master has done it, false
    // on any refusal or failure (also without an importer).
    void exportEntityEntry(EntityEntry* entry, const std::function<void(bool, QString)>& done);
    // `done` gets the failure in a sentence when it failed (for a topology, the master's
    // reason when it gave one); empty on success.
    void exportTopology(std::shared_ptr<Qsm::ArchiveDescriptor> descriptor, bool isArchive,
                        const std::function<void(bool, QString)>& done);
    // The master's importer for calls of its own (lists, import jobs); null without one.
    Qsm::ProxyCatalogImporter* proxy() const;

Q_SIGNALS:
    void loaded();
    void progressUpdated(int progress);

private:
    friend class Session;
    friend class CatalogImporterTest;

    void _load(CatalogImporterHandle importer);
    // The master's description of `entry` for its export.
    static std::shared_ptr<Qsm::EntityEntryDescriptor> _createEntityEntryDescriptor(EntityEntry* entry);

    CatalogImporterPrivate* d;
};

} // namespace QsmClient
