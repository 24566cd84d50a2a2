// The services area of the stand-in: the job manager and the catalog importer, and the
// sample archives offered for import.

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/services/catalogimporteri.h"
#include "platform/standin/services/jobmanageri.h"

#include "common/helpers/logcategory.h"
#include "strovex/runtime/instance.h"

#include <QSettings>

namespace Standin {

namespace {

int settingsStepMs()
{
    const auto framework = Strovex::instance();
    if (!framework)
        return 0;
    QSettings settings(framework->configFileName(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Standin/jobStepMs")).toInt();
}

void initServices(Services& s)
{
    s.jobManager = std::make_shared<JobManagerI>();
    if (const int stepMs = settingsStepMs(); stepMs > 0)
        s.jobManager->setStepInterval(stepMs);
    s.jobManagerPrx = publish<Qsm::JobManagerPrx>(s.jobManager, QStringLiteral("jobManager"));
    s.catalogImporter = std::make_shared<CatalogImporterI>();
    s.catalogImporterPrx = publish<Qsm::CatalogImporterPrx>(s.catalogImporter, QStringLiteral("catalogImporter"));
}

// Two archives (the small topology with its entities, packed; a few entries with their
// folders) and one single entry, written anew at each start.
void seedServices(Services& s)
{
    if (!s.entityCatalog || !s.topologyCatalog)
        return;
    QList<long long> entries;
    for (long long id : s.entityCatalog->entityEntryIds()) {
        const auto entry = s.entityCatalog->entityEntry(id);
        if (entry && !entry->model && entries.size() < 3)
            entries.append(id);
    }
    QString error;
    const QList<long long> topologies = s.topologyCatalog->seededTopologyIds();
    if (!topologies.isEmpty()
        && !s.catalogImporter->exportTopology(topologies.first(), QStringLiteral("Small lab archive"), true, &error))
        qCWarning(Qsm::importLogCat).noquote() << "Sample archive not written:" << error;
    if (!entries.isEmpty()
        && !s.catalogImporter->exportEntities(entries, QStringLiteral("Starter entries"), false, &error))
        qCWarning(Qsm::importLogCat).noquote() << "Sample archive not written:" << error;
    if (!entries.isEmpty() && !s.catalogImporter->exportEntry(entries.first(), &error))
        qCWarning(Qsm::importLogCat).noquote() << "Sample entry not written:" << error;
}

const AreaRegistrar registrar{Area{"services", 30, &initServices, &seedServices}};

} // namespace

} // namespace Standin
