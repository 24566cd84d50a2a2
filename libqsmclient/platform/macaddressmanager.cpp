/*
 * Reads the vendor names once from the master and keeps them for the life of the object. An
 * answer, a failed call and a null handle all end in _loadVendorListSlot, which builds the list
 * and emits `loaded`.
 */
#include "libqsmclient/platform/macaddressmanager.h"

#include "libqsmclient/session/loading_p.h"

#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/macaddressmanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <memory>

namespace QsmClient {

class MacAddressManagerPrivate
{
public:
    virtual ~MacAddressManagerPrivate() = default;

    MacAddressManagerHandle manager;
    // Null doubles as the mark that the loading has not ended yet.
    std::unique_ptr<QStringList> vendorList;
};

MacAddressManager::MacAddressManager(QObject* parent)
    : QObject(parent)
    , d(new MacAddressManagerPrivate)
{}

MacAddressManager::~MacAddressManager() { delete d; }

void MacAddressManager::_load(MacAddressManagerHandle manager)
{
    d->manager = std::move(manager);
    if (d->manager.isNull()) {
        _loadVendorListSlot({});
        return;
    }
    // A failed request still ends the loading, with no name but the empty one.
    d->manager->getVendorListAsync(
        guarded(this, &MacAddressManager::_loadVendorListSlot),
        detail::failureEnds(this, tr("Reading the network card vendors"), [this] { _loadVendorListSlot({}); }));
}

void MacAddressManager::_loadVendorListSlot(QList<QString> vendorList)
{
    if (d->vendorList) {
        return; // loaded once
    }
    detail::sendSubInfo(tr("[2/2] Mac Address Manager loaded"), 1);
    d->vendorList = std::make_unique<QStringList>();
    // Shifts the master's names by one: {"A", "B"} becomes {"", "A", "B"}, so the master's index 1
    // is index 2 here.
    d->vendorList->append(QString());
    d->vendorList->append(vendorList);
    Q_EMIT loaded();
}

// The list stays owned by this object; callers must not delete it.
QStringList* MacAddressManager::getVendorList() { return d->vendorList.get(); }

MacAddressManagerHandle MacAddressManager::proxy() const { return d->manager; }

} // namespace QsmClient

#include "moc_macaddressmanager.cpp"
