/*
 * Fills a hash of hierarchical sets, keyed by identifier, from one asynchronous request, and
 * answers lookups from that hash alone. Before the reply arrives, or after a failure, a lookup
 * gives the invalid set. Abort, null handle, reply and failure share one ending step, which leads
 * to `loaded()`.
 */
#include "libqsmclient/rights/hsetmanager.h"

#include "libqsmclient/session/loading_p.h"

#include "rimefold/baseqprx.h"
#include "strovex/slice/hsetmanager.h"
#include "strovex/slice/hsetmanagerProxies.h"

namespace QsmClient {

class HSetManagerPrivate
{
public:
    virtual ~HSetManagerPrivate() = default;

    HSetManagerHandle hSetManager;
    QHash<long long, Strovex::HierarchicalSet> cache;
    detail::LoadOnce loading;
};

HSetManager::HSetManager(QObject* parent)
    : QObject(parent)
    , d(new HSetManagerPrivate)
{}

HSetManager::~HSetManager() { delete d; }

Strovex::HierarchicalSet HSetManager::invalidHSet()
{
    return Strovex::HierarchicalSet{-1, 4294967295LL, QString(), QString()};
}

// An unknown identifier raises no error: with only set 7 cached, asking for 8 returns the set
// whose id is -1, so callers have to check the id.
Strovex::HierarchicalSet HSetManager::getHSetById(long long id) const { return d->cache.value(id, invalidHSet()); }

QHash<long long, Strovex::HierarchicalSet> HSetManager::getHsets() const { return d->cache; }

void HSetManager::_load(HSetManagerHandle hSetManager)
{
    // Copied into both callbacks below. It holds a bare `this`, so it may run only while the
    // manager lives.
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
                                              // Tested again because the abort can come while the
                                              // request is under way; the sets are then dropped,
                                              // but the loading still ends.
                                              if (!detail::sessionAborted()) {
                                                  detail::sendSubInfo(tr("[2/2] HSet Manager loading"), 1);
                                                  // Of two sets with one identifier the later stays.
                                                  for (const auto& hSet : hSets) {
                                                      d->cache.insert(hSet.id, hSet);
                                                  }
                                              }
                                              end();
                                          }),
                                  detail::failureEnds(this, tr("Reading the hierarchical sets"), end));
}

} // namespace QsmClient

#include "moc_hsetmanager.cpp"
