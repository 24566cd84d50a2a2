#include "libqsmclient/platform/isomanager.h"

#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/slice/services/isomanager.h"
#include "common/slice/services/isomanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "strovex/transfer/filetransferclient.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace QsmClient {

class IsoManagerPrivate
{
public:
    virtual ~IsoManagerPrivate() = default;

    IsoManagerHandle proxy;
    QList<QString> isoStorages;
    QList<QString> isos;
    // Uploads by remote name, from the request until the end; null until the master has
    // handed out the transfer. No lock: everything runs on the GUI thread, and the
    // transfer's start and the receivers of every signal may come back into this object.
    QHash<QString, FileTransferClient*> uploads;
    // The local file of each of them, and the router they go through.
    QHash<QString, QString> localPaths;
    QString server;
    // Uploads cut by a lost connection, until the loss or the dialog has said so.
    QHash<QString, CutWork> cut;
    int remoteCallCount = 0;
    detail::LoadOnce loading;
};

IsoManager::IsoManager(QObject* parent)
    : QObject(parent)
    , d(new IsoManagerPrivate)
{}

IsoManager::~IsoManager()
{
    // Unfinished uploads stop before the table their handlers use goes away.
    for (auto* client : findChildren<FileTransferClient*>(QString(), Qt::FindDirectChildrenOnly)) {
        client->disconnect(this);
        delete client;
    }
    delete d;
}

QList<QString> IsoManager::getIsoStorages() const { return d->isoStorages; }

QList<QString> IsoManager::getIsos() const { return d->isos; }

void IsoManager::_load(IsoManagerHandle proxy)
{
    d->proxy = std::move(proxy);
    d->remoteCallCount = 2;
    if (d->proxy.isNull()) {
        _init();
        return;
    }
    _checkLoading();
}

void IsoManager::_checkLoading()
{
    // A failed step ends as if answered with an empty list.
    auto failed = detail::failureEnds(this, tr("Reading the ISO images"), [this] { _callEnded(); });
    switch (2 - d->remoteCallCount) {
    case 0:
        detail::sendSubInfo(tr("Loading ISO Storages list (1/2)"), 2);
        d->proxy->getIsoStoragesAsync(guarded(this,
                                              [this](QList<QString> storages) {
                                                  d->isoStorages = std::move(storages);
                                                  _callEnded();
                                              }),
                                      failed);
        break;
    case 1:
        detail::sendSubInfo(tr("Loading ISO files list (2/2)"), 2);
        d->proxy->getIsosAsync(guarded(this,
                                       [this](QList<QString> isos) {
                                           d->isos = std::move(isos);
                                           _callEnded();
                                       }),
                               failed);
        break;
    case 2:
        _init();
        break;
    default:
        qCritical() << "IsoManager::_callEnded() Unexpected remoteCallCount=" << d->remoteCallCount;
    }
}

void IsoManager::_callEnded()
{
    if (d->loading.ended())
        return;
    if (detail::sessionAborted()) {
        _init();
        return;
    }
    --d->remoteCallCount;
    _checkLoading();
}

void IsoManager::_init()
{
    d->loading.end([this] {
        if (!d->proxy.isNull()) {
            connect(d->proxy.get(), &Qsm::ProxyIsoManager::isoRemoved, this, &IsoManager::_isoDeletedSlot);
            connect(d->proxy.get(), &Qsm::ProxyIsoManager::isoAdded, this, &IsoManager::_isoAddedSlot);
        }
        Q_EMIT loaded();
    });
}

void IsoManager::_isoAddedSlot(QString path)
{
    d->isos.append(path);
    Q_EMIT isoFileAdded(path);
}

void IsoManager::_isoDeletedSlot(QString path)
{
    d->isos.removeAll(path);
    Q_EMIT isoFileRemoved(path);
}

namespace {

// The reason of a transfer's failure without the framework's own lead ("File transfer of
// <path> failed: "), which would name the file a second time and by its path.
QString transferReason(const QString& failure)
{
    static const QRegularExpression lead(QStringLiteral("^File transfer of .*? (failed|stalled): "));
    QString reason = failure;
    reason.remove(lead);
    return reason;
}

} // namespace

void IsoManager::addIso(const QString& localFilePath, const QString& remoteFileName,
                        std::function<void(bool, QString&&)> callback)
{
    auto answer = [callback](bool ok, QString text) {
        if (callback)
            callback(ok, std::move(text));
    };
    // The image by its file's name, as the user chose it.
    const QString shown = QFileInfo(localFilePath).fileName();
    // Two uploads of one name would report into one entry.
    if (d->uploads.contains(remoteFileName)) {
        const QString text = tr("The file %1 is already being uploaded").arg(shown);
        qWarning().noquote() << text;
        answer(false, text);
        return;
    }
    if (d->proxy.isNull()) {
        answer(false,
               tr("Could not upload %1: the client is not connected to the master.\nNothing was stored.").arg(shown));
        return;
    }
    d->uploads.insert(remoteFileName, nullptr);
    d->localPaths.insert(remoteFileName, localFilePath);
    if (Session* session = Session::instance())
        d->server = session->serverAddress();
    d->proxy->requestIsoUploadProxyAsync(
        remoteFileName,
        guarded(this,
                [this, localFilePath, remoteFileName, answer](std::shared_ptr<Strovex::FileTransferPrx> endpoint) {
                    // Started as far as the caller is concerned: a failure from here on,
                    // even one reported before this returns, comes as isoUploadFailed.
                    answer(true, QStringLiteral(""));
                    _addIsoCb(endpoint, localFilePath, remoteFileName);
                }),
        guarded(this, [this, shown, remoteFileName, answer](std::exception_ptr error) {
            d->uploads.remove(remoteFileName);
            d->localPaths.remove(remoteFileName);
            // A refusal's reason as the master wrote it, else the failure in a sentence.
            const QString text = tr("Could not upload %1: %2\nNothing was stored.")
                                     .arg(shown, Rimefold::failureText(error));
            qCritical().noquote() << text;
            answer(false, text);
        }));
}

void IsoManager::_addIsoCb(const std::shared_ptr<Strovex::FileTransferPrx>& endpoint, const QString& localFilePath,
                           const QString& remoteFileName)
{
    Strovex::FileTransferClient* transfer = nullptr;
    if (Session* session = Session::instance()) {
        try {
            if (endpoint)
                transfer = new Strovex::FileTransferClient(endpoint, session->adapter(), nullptr);
        } catch (...) {
            detail::logFailure(std::current_exception(), tr("Uploading the ISO image \"%1\"").arg(remoteFileName));
        }
    }
    // Without a transfer the wrapper reports the failure through transferFailed.
    auto* client = new FileTransferClient(transfer, remoteFileName, this);
    d->uploads.insert(remoteFileName, client);
    connect(client, &FileTransferClient::transferFinished, this, &IsoManager::_isoUploadFinishedSlot);
    connect(client, &FileTransferClient::transferProgression, this, &IsoManager::_isoUploadProgress);
    connect(client, &FileTransferClient::transferFailed, this, &IsoManager::_isoUploadFailedSlot);
    client->setLocalAbsoluteFileName(localFilePath);
    // Runs events while it waits for the master, and may report a refusal before it returns.
    client->startUpload();
}

void IsoManager::_isoUploadProgress(int percent)
{
    auto* client = qobject_cast<FileTransferClient*>(sender());
    if (!client || d->uploads.value(client->remoteFileName()) != client)
        return;
    Q_EMIT isoUploadProgressed(client->remoteFileName(), percent);
}

void IsoManager::_isoUploadFinishedSlot(QString remoteFileName, QString)
{
    auto* client = qobject_cast<FileTransferClient*>(sender());
    if (!client)
        return;
    if (d->uploads.value(remoteFileName) == client) {
        d->uploads.remove(remoteFileName);
        d->localPaths.remove(remoteFileName);
    }
    client->deleteLater();
}

void IsoManager::_isoUploadFailedSlot(QString reason)
{
    auto* client = qobject_cast<FileTransferClient*>(sender());
    if (!client)
        return;
    const QString name = client->remoteFileName();
    // Once: a transfer that reports again after its end is not this name's upload any more.
    if (d->uploads.value(name) != client)
        return;
    d->uploads.remove(name);
    const QString local = d->localPaths.take(name);
    const bool lost = client->connectionLost();
    client->deleteLater();
    const QString shown = QFileInfo(local.isEmpty() ? name : local).fileName();
    const QString why = transferReason(reason);
    if (lost) {
        const QString sentence = _cutSentence(local.isEmpty() ? name : local);
        // One line: the loss is the reason, what the transfer said only for the developer.
        qCritical().noquote() << sentence;
        qDebug().noquote() << QStringLiteral("The upload of %1 failed: %2").arg(shown, why);
        d->cut.insert(name, {sentence, reason});
        Q_EMIT isoUploadCut(name, sentence, reason);
        return;
    }
    qCritical().noquote() << tr("The upload of %1 failed: %2").arg(shown, why);
    Q_EMIT isoUploadFailed(name, why);
}

QString IsoManager::_cutSentence(const QString& localPath) const
{
    const QString file = QFileInfo(localPath).fileName();
    return d->server.isEmpty()
        ? tr("The upload of %1 stopped because the connection to the server was lost.").arg(file)
        : tr("The upload of %1 stopped because the connection to %2 was lost.").arg(file, d->server);
}

QList<CutWork> IsoManager::takeUploadsCutByLoss()
{
    QList<CutWork> said = d->cut.values();
    d->cut.clear();
    for (auto it = d->localPaths.cbegin(); it != d->localPaths.cend(); ++it)
        said.append({_cutSentence(it.value()), QString()});
    // What is still running ends without a word of its own: the loss said it.
    for (auto* client : findChildren<FileTransferClient*>(QString(), Qt::FindDirectChildrenOnly))
        client->disconnect(this);
    d->uploads.clear();
    d->localPaths.clear();
    return said;
}

CutWork IsoManager::takeUploadCut(const QString& path) { return d->cut.take(path); }

void IsoManager::removeIso(const QString& name, std::function<void(bool, QString)> callback)
{
    // By the file's own name, as the upload says it, with the master's reason: one line
    // in the Logs, and the same sentence for the caller's box.
    const QString shown = name.contains(QStringLiteral(":/")) ? name.section(QStringLiteral(":/"), 1) : name;
    auto failed = [shown, callback](const QString& why) {
        const QString text = tr("Could not delete the ISO image %1: %2").arg(shown, why);
        qCritical().noquote() << text;
        if (callback)
            callback(false, text);
    };
    if (d->proxy.isNull()) {
        failed(tr("not connected to the master."));
        return;
    }
    d->proxy->removeIsoAsync(
        name,
        guarded(this,
                [callback, failed](bool removed) {
                    if (!removed)
                        return failed(tr("the master refused it."));
                    if (callback)
                        callback(true, QString());
                }),
        guarded(this, [failed](std::exception_ptr error) { failed(Rimefold::failureText(error)); }));
}

} // namespace QsmClient

#include "moc_isomanager.cpp"
