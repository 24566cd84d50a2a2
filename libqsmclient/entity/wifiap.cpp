#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/entry/wifiap.h"
#include "libqsmclient/guard.h"
#include "libqsmclient/loading_p.h"

#include <QDebug>

namespace QsmClient {

WifiAPEntity::WifiAPEntity(QObject* parent)
    : Entity(new WifiAPEntityPrivate, parent)
{
}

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
    if (!d->loading)
        return;
    try {
        dd()->wifiAPPrx
            = BaseQPrx<Qsm::ProxyWifiAP, Qsm::WifiAPPrx>::uncheckedCast(d->entityPrx);
    } catch (const std::exception& e) {
        qWarning().noquote() << tr("Wi-Fi access point %1 could not be reached: %2")
                                    .arg(getId())
                                    .arg(QString::fromUtf8(e.what()));
    }
    if (dd()->wifiAPPrx.isNull())
        return;
    _addLoadingCall();
    dd()->wifiAPPrx->connectedPeersAsync(guarded(this,
                                                         [this](QList<QString> peers) {
                                                             dd()->connectedPeers = peers;
                                                             _callEnded();
                                                         }),
                                                 guarded(this, [this](std::exception_ptr failure) {
                                                     detail::logFailure(failure, QStringLiteral("connectedPeers"));
                                                     _callEnded();
                                                 }));
}

void WifiAPEntity::_init()
{
    if (Qsm::ProxyWifiAP* proxy = dd()->wifiAPPrx.get()) {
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
