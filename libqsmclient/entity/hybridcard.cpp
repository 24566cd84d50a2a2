/*
 * Keeps the card's address list in step with the master and tells listeners about changes to it.
 * Loading first makes a typed handle, which the subscriptions and the list read then both use;
 * without one, both are skipped and the card loads as a plain entity. The read replaces the list
 * silently, while pushes change it one address at a time and emit a signal only when it really
 * changed.
 */
#include "libqsmclient/entity/entity_p.h"

#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"

#include <QDebug>

namespace QsmClient {

bool PushedTexts::add(QList<QString>& list, const QString& text)
{
    if (list.contains(text))
        return false;
    list.append(text);
    return true;
}

bool PushedTexts::remove(QList<QString>& list, const QString& text) { return list.removeAll(text) > 0; }

HybridNetcardEntity::HybridNetcardEntity(QObject* parent)
    : Entity(new HybridNetcardEntityPrivate, parent)
{}

HybridNetcardEntity::~HybridNetcardEntity() = default;

HybridNetcardEntityPrivate* HybridNetcardEntity::dd() const { return static_cast<HybridNetcardEntityPrivate*>(d); }

QList<QString> HybridNetcardEntity::getMacAddresses() const { return dd()->macAddresses; }

void HybridNetcardEntity::createCaptureJob(const Qsm::CaptureJobOptions& options) { _startCapture(options); }

void HybridNetcardEntity::_load(EntityHandle prx, Topology* topology)
{
    // Must come before the base call, because _followPushes and _startReading take the typed
    // handle from here. A repeated call keeps the handle that already carries the subscriptions.
    if (!d->loadStarted)
        dd()->hybridNetcardPrx = GenericEntityPrivate::typedHandle<decltype(dd()->hybridNetcardPrx)>(prx, d->id);
    GenericEntity::_load(dd()->hybridNetcardPrx ? EntityHandle(dd()->hybridNetcardPrx) : std::move(prx), topology);
}

void HybridNetcardEntity::_followPushes()
{
    GenericEntity::_followPushes();
    if (Qsm::ProxyHybridNetcard* proxy = dd()->hybridNetcardPrx.get()) {
        d->pushes.subscribe(proxy, &Qsm::ProxyHybridNetcard::newMacAddr, this, [this](const QString& address) {
            if (PushedTexts::add(dd()->macAddresses, address))
                Q_EMIT macAddressAdded(address);
        });
        d->pushes.subscribe(proxy, &Qsm::ProxyHybridNetcard::macAddrGone, this, [this](const QString& address) {
            if (PushedTexts::remove(dd()->macAddresses, address))
                Q_EMIT macAddressRemoved(address);
        });
    }
}

void HybridNetcardEntity::_startReading()
{
    GenericEntity::_startReading();
    // Checked after the base call, which may have ended the loading. A failed read is logged and
    // still ends its counted call, so loading goes on without the addresses.
    if (d->loading)
        d->loadKeptList(dd()->hybridNetcardPrx, &dd()->macAddresses,
                        tr("Reading the network addresses of %1").arg(d->named()),
                        [](auto* typed, auto done, auto failed) { typed->getMacAddressesAsync(done, failed); });
}

bool HybridNetcardEntity::_handleStatusData(Qsm::Status status, std::function<void(QString)> nodeNameCallback)
{
    // Runs before the base handles the status, since it compares the new one with the old one in
    // d->status. A running card with two addresses that becomes stopped emits two removals;
    // stopped again emits none.
    PushedTexts::clearOnStatus(dd()->macAddresses, d->status, status,
                               [this](const QString& address) { Q_EMIT macAddressRemoved(address); });
    return GenericEntity::_handleStatusData(status, std::move(nodeNameCallback));
}

} // namespace QsmClient

#include "moc_hybridcard.cpp"
