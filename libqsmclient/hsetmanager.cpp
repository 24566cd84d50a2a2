#include "libqsmclient/hsetmanager.h"

#include "libqsmclient/loading_p.h"

#include "rimefold/baseqprx.h"
#include "strovex/slice/hsetmanager.h"
#include "strovex/slice/hsetmanagerProxies.h"

namespace QsmClient {

class HSetManagerPrivate
{
public:
    virtual ~HSetManagerPrivate() = default;

    HSetManagerHandle hSetManager;
    Strovex::HierarchicalSetList hSets;
    detail::LoadOnce loading;
};

HSetManager::HSetManager(QObject* parent)
    : QObject(parent)
    , d(new HSetManagerPrivate)
{
}

HSetManager::~HSetManager()
{
    delete d;
}

void HSetManager::_load(HSetManagerHandle hSetManager)
{
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    if (detail::sessionAborted()) {
        end();
        return;
    }
    d->hSetManager = std::move(hSetManager);
    if (d->hSetManager.isNull()) {
        end();
        return;
    }
    d->hSetManager->getHSetsAsync(guarded(this,
                                          [this, end](Strovex::HierarchicalSetList hSets) {
                                              detail::sendSubInfo(tr("[2/2] HSet Manager loading"), 1);
                                              d->hSets = std::move(hSets);
                                              end();
                                          }),
                                  detail::failureEnds(this, "HSetManager", end));
}

} // namespace QsmClient
