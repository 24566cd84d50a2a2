#include "libqsmclient/catalogimporter.h"

#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/catalogimporterProxies.h"
#include "rimefold/baseqprx.h"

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
{
}

CatalogImporter::~CatalogImporter()
{
    delete d;
}

void CatalogImporter::_load(CatalogImporterHandle importer)
{
    d->importer = std::move(importer);
    if (!d->importer.isNull()) {
        connect(d->importer.get(), &Qsm::ProxyCatalogImporter::progressUpdated, this,
                &CatalogImporter::progressUpdated);
    }
    Q_EMIT loaded();
}

} // namespace QsmClient
