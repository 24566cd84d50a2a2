#pragma once

#include "strovex/slice/hsetmanagerServants.h"
#include "strovex/strovex_export.h"

#include <Ice/Ice.h>

namespace Strovex {

class HSetStorage;

// Serves the hierarchical sets read-only (identity "HSetManager") and answers the other
// servants' rank questions. Thread-safe: every call reads the storage under its lock.
class STROVEX_EXPORT HSetManagerI : public _Strovex_HSetManager
{
    Q_OBJECT

public:
    // Adds the servant to the adapter, then loads the sets (ending the process when
    // there is no valid set).
    static std::shared_ptr<HSetManagerI> create(HSetStorage* storage,
                                                const std::shared_ptr<Ice::ObjectAdapter>& adapter);
    HSetManagerI(HSetStorage* storage, const std::shared_ptr<Ice::ObjectAdapter>& adapter);

    HierarchicalSet getHSet(long long id, const Ice::Current& current) const override;
    HierarchicalSetList getHSets(const Ice::Current& current) const override;

    std::shared_ptr<HSetManagerPrx> proxy() const;
    Ice::Identity getIdentity() const { return _identity; }
    bool reload();
    long long highestHSetId() const;
    long long lowestHSetId() const;

private:
    HSetStorage* _storage;
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    Ice::Identity _identity;
};

} // namespace Strovex
