#include "libqsmclient/resourcemanager.h"

#include "libqsmclient/loading_p.h"

#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/customresourcemanagerProxies.h"
#include "rimefold/baseqprx.h"

namespace QsmClient {

class ResourceManagerPrivate
{
public:
    virtual ~ResourceManagerPrivate() = default;

    ResourceManagerHandle resourceManager;
    QList<QString> keys;
    detail::LoadOnce loading;
};

ResourceManager::ResourceManager(QObject* parent)
    : QObject(parent)
    , d(new ResourceManagerPrivate)
{
}

ResourceManager::~ResourceManager()
{
    delete d;
}

void ResourceManager::_load(ResourceManagerHandle resourceManager)
{
    d->resourceManager = std::move(resourceManager);
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    if (d->resourceManager.isNull()) {
        end();
        return;
    }
    d->resourceManager->getResourceKeysAsync(guarded(this,
                                                     [this, end](QList<QString> keys) {
                                                         d->keys = std::move(keys);
                                                         end();
                                                     }),
                                             detail::failureEnds(this, "ResourceManager", end));
}

} // namespace QsmClient
