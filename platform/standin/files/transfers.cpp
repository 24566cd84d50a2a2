/*
 * Hands out file transfers under generated names and keeps their servants alive in a map from name
 * to servant. handOutTransfer() creates a servant, enters it, connects its signals and publishes
 * it; the end of the transfer, an idle timeout or withdrawTransfer() leads to retire(), which
 * undoes that. liveLock() guards the map only, and unpublish() is called after it is released.
 */
#include "platform/standin/files/transfers.h"

#include "platform/standin/core/standin.h"

#include "strovex/server/masteri.h"

#include <QCoreApplication>
#include <QMap>
#include <QUuid>

#include <mutex>

namespace Standin {

namespace {

// Allocated and never deleted, so it can still be locked while other statics are destroyed at
// exit.
std::mutex& liveLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Published name -> servant; holding it here keeps it alive until retired. Never
// destroyed: releaseTransfers() empties it in order.
QMap<QString, std::shared_ptr<Strovex::FileTransferI>>& live()
{
    static auto* servants = new QMap<QString, std::shared_ptr<Strovex::FileTransferI>>;
    return *servants;
}

void retire(const QString& name)
{
    std::shared_ptr<Strovex::FileTransferI> servant;
    {
        std::unique_lock<std::mutex> lock(liveLock());
        // take() lets just one caller have the servant, so a second retire() of the same name does
        // nothing. The local pointer also keeps the servant alive until it is unpublished.
        servant = live().take(name);
    }
    if (servant) {
        unpublish(name);
    }
}

} // namespace

std::shared_ptr<Strovex::FileTransferPrx> handOutTransfer(const Ice::Current& current, const QString& path,
                                                          Strovex::FileTransferI::Capabilities capabilities,
                                                          std::function<void(bool)> finished, qint64 maxUploadBytes,
                                                          std::function<void(bool)> settled)
{
    const auto master = Strovex::MasterI::instance();
    if (!master || path.isEmpty()) {
        return nullptr;
    }
    const auto adapter = master->transferAdapter();
    // create() may throw TransferRefused; nothing has been entered or published by then.
    auto servant = Strovex::FileTransferI::create(path, adapter, capabilities, transferIdleTimeoutMs, storageRoot(),
                                                  QRimeObject::callerSession(current).value_or(std::string()));
    servant->setMaxUploadBytes(maxUploadBytes);
    // create() put it under a bare identity; it goes out under a stand-in name instead, so
    // that the call log and fault injection see it.
    adapter->remove(servant->proxy()->ice_getIdentity());
    const QString name = QStringLiteral("transfer-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        std::unique_lock<std::mutex> lock(liveLock());
        // Entered and connected before publishing, so that a transfer ending at once finds its
        // entry and its handlers.
        live().insert(name, servant);
    }
    auto* app = QCoreApplication::instance();
    if (settled) {
        // The direct connection runs `settled` inside the emitting call, ahead of the queued
        // handler below.
        QObject::connect(servant.get(), &Strovex::FileTransferI::transferIsFinished, servant.get(), settled,
                         Qt::DirectConnection);
    }
    QObject::connect(
        servant.get(), &Strovex::FileTransferI::transferIsFinished, app,
        [name, finished](bool success) {
            // Queued, so the servant isn't released in the middle of its own signal. The lambda
            // holds the name, not the servant, which would otherwise keep itself alive.
            retire(name);
            if (finished) {
                finished(success);
            }
        },
        Qt::QueuedConnection);
    QObject::connect(
        servant.get(), &Strovex::FileTransferI::timeout, app, [name] { retire(name); }, Qt::QueuedConnection);
    return publishTransfer(servant, name);
}

void withdrawTransfer(const std::shared_ptr<Strovex::FileTransferPrx>& transfer)
{
    // Relies on the proxy's identity name being the key in the map.
    if (transfer)
        retire(QString::fromStdString(transfer->ice_getIdentity().name));
}

int liveTransfers()
{
    std::unique_lock<std::mutex> lock(liveLock());
    // A transfer that has ended still counts until its queued retire() has run.
    return live().size();
}

void releaseTransfers()
{
    QMap<QString, std::shared_ptr<Strovex::FileTransferI>> servants;
    {
        std::unique_lock<std::mutex> lock(liveLock());
        // After the swap a late retire() finds nothing, and the servants live on in the local map
        // until all are unpublished.
        servants.swap(live());
    }
    for (auto it = servants.cbegin(); it != servants.cend(); ++it)
        unpublish(it.key());
}

} // namespace Standin
