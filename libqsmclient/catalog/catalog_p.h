#pragma once
// The private data every catalog shares.

#include "common/slice/catalogs/catalog.h"

#include <QHash>
#include <QString>

#include <exception>

namespace QsmClient {

class CatalogPrivate
{
public:
    virtual ~CatalogPrivate() { lockedEntries.clear(); }

    // Entry id to lock type; an unlocked entry stays with NotLocked, an unknown one is absent.
    QHash<qlonglong, Qsm::LockType> lockedEntries;
};

// Logs why the clone of the entry `name` could not start; true, with the master's
// `reason`, when the master refused it.
bool logCloneFailure(const std::exception_ptr& failure, const QString& name, QString* reason = nullptr);

} // namespace QsmClient
