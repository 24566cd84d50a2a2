/*
 * Answers each set query by passing it to the HSetStorage, whose lock guards the data; the servant
 * keeps only its identity and adapter besides. create() registers the servant and fills the
 * storage. An id the storage does not know is answered with a set of id -1, not with an exception.
 */
#include "strovex/server/hsetmanageri.h"
#include "strovex/server/callerlog.h"

#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/hsetstorage.h"

namespace Strovex {

std::shared_ptr<HSetManagerI> HSetManagerI::create(HSetStorage* storage,
                                                   const std::shared_ptr<Ice::ObjectAdapter>& adapter)
{
    auto servant = std::make_shared<HSetManagerI>(storage, adapter);
    // The adapter holds the interceptor, so servantBehindNaming() is needed to get from it to this
    // servant.
    adapter->add(namingCallers(servant), servant->getIdentity());
    storage->_init();
    return servant;
}

HSetManagerI::HSetManagerI(HSetStorage* storage, const std::shared_ptr<Ice::ObjectAdapter>& adapter)
    : _storage(storage)
    , _adapter(adapter)
{
    _identity.name = hsetManagerIdentity.toStdString();
}

HierarchicalSet HSetManagerI::getHSet(long long id, const Ice::Current&) const { return _storage->getHSet(id); }

HierarchicalSetList HSetManagerI::getHSets(const Ice::Current&) const { return _storage->getHSets(); }

std::shared_ptr<HSetManagerPrx> HSetManagerI::proxy() const
{
    // Unchecked, so no remote call is made to confirm the type.
    return Ice::uncheckedCast<HSetManagerPrx>(_adapter->createProxy(_identity));
}

bool HSetManagerI::reload() { return _storage ? _storage->_reload() : false; }

long long HSetManagerI::highestHSetId() const { return _storage->highestHSetId(); }

long long HSetManagerI::lowestHSetId() const { return _storage->lowestHSetId(); }

} // namespace Strovex

#include "moc_hsetmanageri.cpp"
