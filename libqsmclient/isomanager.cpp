#include "libqsmclient/isomanager.h"

#include "libqsmclient/loading_p.h"

#include "common/slice/services/isomanager.h"
#include "common/slice/services/isomanagerProxies.h"
#include "rimefold/baseqprx.h"

namespace QsmClient {

class IsoManagerPrivate
{
public:
    virtual ~IsoManagerPrivate() = default;

    IsoManagerHandle isoManager;
    QList<QString> storages;
    QList<QString> isos;
    detail::LoadOnce loading;
};

IsoManager::IsoManager(QObject* parent)
    : QObject(parent)
    , d(new IsoManagerPrivate)
{
}

IsoManager::~IsoManager()
{
    delete d;
}

void IsoManager::_load(IsoManagerHandle isoManager)
{
    d->isoManager = std::move(isoManager);
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    if (d->isoManager.isNull()) {
        end();
        return;
    }
    // Two tasks, one after the other: the storages, then the files.
    auto readIsos = [this, end] {
        if (detail::sessionAborted()) {
            end();
            return;
        }
        detail::sendSubInfo(tr("Loading ISO files list (2/2)"), 2);
        d->isoManager->getIsosAsync(guarded(this,
                                            [this, end](QList<QString> isos) {
                                                d->isos = std::move(isos);
                                                end();
                                            }),
                                    detail::failureEnds(this, "IsoManager", end));
    };
    detail::sendSubInfo(tr("Loading ISO Storages list (1/2)"), 2);
    d->isoManager->getIsoStoragesAsync(guarded(this,
                                               [this, readIsos](QList<QString> storages) {
                                                   d->storages = std::move(storages);
                                                   readIsos();
                                               }),
                                       detail::failureEnds(this, "IsoManager", readIsos));
}

} // namespace QsmClient
