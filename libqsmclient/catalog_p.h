#pragma once
// The private data every catalog shares.

#include "common/slice/catalogs/catalog.h"

#include <QHash>

namespace QsmClient {

class CatalogPrivate
{
public:
    virtual ~CatalogPrivate() { lockedEntries.clear(); }

    // Entry id to lock type; an unlocked entry stays with NotLocked, an unknown one is absent.
    QHash<qlonglong, Qsm::LockType> lockedEntries;
};

} // namespace QsmClient
