#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/entry/wifiapentry.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"

#include <QDebug>

namespace QsmClient {

WifiAPEntity::WifiAPEntity(QObject* parent)
    : Entity(new WifiAPEntityPrivate, parent)
{}

WifiAPEntity::~WifiAPEntity() = default;

WifiAPEntityPrivate* WifiAPEntity::dd() const { return static_cast<WifiAPEntityPrivate*>(d); }

QList<QString> WifiAPEntity::connectedPeers() const { return dd()->connectedPeers; }

QString WifiAPEntity::getSSID() const
{
    const auto* entry = qobject_cast<const WifiAPEntry*>(d->entry);
    return entry ? entry->getSsid() : QString();
}

void WifiAPEntity::createCaptureJob(const Qsm::CaptureJobOptions& options) { _startCapture(options); }

void WifiAPEntity::_load(EntityHandle prx, Topology* topology)
{
    if (!d->loadStarted)
        dd()->wifiAPPrx = GenericEntityPrivate::typedHandle<decltype(dd()->wifiAPPrx)>(prx, d->id);
    GenericEntity::_load(dd()->wifiAPPrx ? EntityHandle(dd()->wifiAPPrx) : std::move(prx), topology);
}

void WifiAPEntity::_followPushes()
{
    GenericEntity::_followPushes();
    if (Qsm::ProxyWifiAP* proxy = dd()->wifiAPPrx.get()) {
        d->pushes.subscribe(proxy, &Qsm::ProxyWifiAP::peerJoined, this, [this](const QString& peer) {
            if (PushedTexts::add(dd()->connectedPeers, peer))
                Q_EMIT peerJoined(peer);
        });
        d->pushes.subscribe(proxy, &Qsm::ProxyWifiAP::peerLeft, this, [this](const QString& peer) {
            if (PushedTexts::remove(dd()->connectedPeers, peer))
                Q_EMIT peerLeft(peer);
        });
    }
}

void WifiAPEntity::_startReading()
{
    GenericEntity::_startReading();
    if (d->loading)
        d->loadKeptList(dd()->wifiAPPrx, &dd()->connectedPeers, tr("Reading the peers of %1").arg(d->named()),
                        [](auto* typed, auto done, auto failed) { typed->connectedPeersAsync(done, failed); });
}

bool WifiAPEntity::_handleStatusData(Qsm::Status status, std::function<void(QString)> nodeNameCallback)
{
    PushedTexts::clearOnStatus(dd()->connectedPeers, d->status, status,
                               [this](const QString& peer) { Q_EMIT peerLeft(peer); });
    return GenericEntity::_handleStatusData(status, std::move(nodeNameCallback));
}

} // namespace QsmClient

#include "moc_wifiap.cpp"
