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
    GenericEntity::_load(prx, topology);
    if (d->loading)
        d->loadKeptList(&dd()->wifiAPPrx, &dd()->connectedPeers, "connectedPeers",
                        [](auto* typed, auto done, auto failed) { typed->connectedPeersAsync(done, failed); });
}

void WifiAPEntity::_init()
{
    if (Qsm::ProxyWifiAP* proxy = dd()->wifiAPPrx.get()) {
        const Rimefold::SubscriptionBatch batch;
        connect(proxy, &Qsm::ProxyWifiAP::peerJoined, this, [this](const QString& peer) {
            if (PushedTexts::add(dd()->connectedPeers, peer))
                Q_EMIT peerJoined(peer);
        });
        connect(proxy, &Qsm::ProxyWifiAP::peerLeft, this, [this](const QString& peer) {
            if (PushedTexts::remove(dd()->connectedPeers, peer))
                Q_EMIT peerLeft(peer);
        });
    }
    GenericEntity::_init();
}

bool WifiAPEntity::_handleStatusData(Qsm::Status status, std::function<void(QString)> nodeNameCallback)
{
    PushedTexts::clearOnStatus(dd()->connectedPeers, d->status, status,
                               [this](const QString& peer) { Q_EMIT peerLeft(peer); });
    return GenericEntity::_handleStatusData(status, std::move(nodeNameCallback));
}

} // namespace QsmClient

#include "moc_wifiap.cpp"
