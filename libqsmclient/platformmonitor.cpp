/*
 * Reads the master's name once into a private state object and then reports the end of loading. A
 * null handle, the answer and a failed call all lead to the same closing step, so whoever waits
 * for `loaded()` is released whichever way the call goes.
 */
#include "libqsmclient/platformmonitor.h"

#include "libqsmclient/loading_p.h"

#include "common/slice/services/master.h"
#include "common/slice/services/masterProxies.h"
#include "rimefold/baseqprx.h"

namespace QsmClient {

class PlatformMonitorPrivate
{
public:
    virtual ~PlatformMonitorPrivate() = default;

    MasterHandle master;
    QString masterName;
    detail::LoadOnce loading;
};

PlatformMonitor::PlatformMonitor(QObject* parent)
    : QObject(parent)
    , d(new PlatformMonitorPrivate)
{
}

PlatformMonitor::~PlatformMonitor()
{
    delete d;
}

void PlatformMonitor::_load(MasterHandle master)
{
    d->master = std::move(master);
    detail::sendSubInfo(tr("[2/2] Loading Master Loader Data"), 1);
    // Shared by the three ways out; after a failed call or with a null handle masterName simply
    // stays empty.
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    if (d->master.isNull()) {
        end();
        return;
    }
    d->master->getNameAsync(guarded(this,
                                    [this, end](QString name) {
                                        d->masterName = std::move(name);
                                        end();
                                    }),
                            detail::failureEnds(this, "PlatformMonitor", end));
}

QString PlatformMonitor::getMasterName() const
{
    return d->masterName;
}

} // namespace QsmClient
