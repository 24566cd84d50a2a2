#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topology_p.h"

#include "libqsmclient/jobs/privatefolder.h"
#include "libqsmclient/session/session.h"

#include <QFile>
#include <QFileInfo>

namespace QsmClient {

// ---- Background image ----------------------------------------------------------------

QString Topology::getBackgroundTempPath() const
{
    return privateCacheFolder(QStringLiteral("topologies/") + getUuid().toString(QUuid::WithoutBraces))
        + QStringLiteral("/background.data");
}

void Topology::removeTempBackground()
{
    const QString path = getBackgroundTempPath();
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

void Topology::downloadBackground()
{
    if (d->topologyProxy.isNull())
        return;
    d->transferBackground(TopologyPrivate::BackgroundTransfer::Download, QString());
}

void Topology::uploadBackground(const QString& localFile)
{
    if (d->topologyProxy.isNull()) {
        Q_EMIT backgroundUploadFailed(tr("The topology is not open"));
        return;
    }
    if (!QFileInfo(localFile).isFile()) {
        Q_EMIT backgroundUploadFailed(tr("The image '%1' cannot be read").arg(localFile));
        return;
    }
    d->transferBackground(TopologyPrivate::BackgroundTransfer::Upload, localFile);
}

// Both ways go the same road: the master's transfer handle, a client that replaces a
// running one of the same way, then its end. A download goes to the private cache
// (`localFile` unused) and ends with the changed layout options; an upload reads
// `localFile` and ends by setting the image flag.
void TopologyPrivate::transferBackground(BackgroundTransfer way, const QString& localFile)
{
    topologyProxy->getBackgroundImageProxyAsync(
        guarded(q,
                [this, way, localFile](std::shared_ptr<Strovex::FileTransferPrx> prx) {
                    startBackgroundTransfer(way, localFile, prx);
                }),
        guarded(q, [this, way](std::exception_ptr failure) {
            detail::logFailure(failure, Topology::tr("Transferring the background image of %1").arg(named()));
            backgroundTransferFailed(way, Topology::tr("The background image could not be requested"));
        }));
}

void TopologyPrivate::startBackgroundTransfer(BackgroundTransfer way, const QString& localFile,
                                              const std::shared_ptr<Strovex::FileTransferPrx>& prx)
{
    const bool upload = way == BackgroundTransfer::Upload;
    const QString notStored = Topology::tr("The background image cannot be stored");
    Session* session = Session::instance();
    const QString path = upload ? localFile : q->getBackgroundTempPath();
    if (!prx || !session) {
        backgroundTransferFailed(way, upload ? Topology::tr("The background image could not be requested") : notStored);
        return;
    }
    const QString folder = QFileInfo(path).path();
    if (!upload && (!makePrivateFolder(QFileInfo(folder).path()) || !makePrivateFolder(folder))) {
        backgroundTransferFailed(way, notStored);
        return;
    }
    // One transfer each way at a time: a newer one replaces a running one.
    QPointer<Strovex::FileTransferClient>& running = upload ? backgroundUploadClient : backgroundDownloadClient;
    if (running) {
        running->disconnect(q);
        running->deleteLater();
    }
    // Whatever sits under the name (a planted symlink included) is replaced, never followed.
    const QFileInfo existing(path);
    if (!upload && (existing.exists() || existing.isSymLink()) && (existing.isDir() || !QFile::remove(path))) {
        backgroundTransferFailed(way, notStored);
        return;
    }
    Strovex::FileTransferClient* client = nullptr;
    try {
        // Throws once the session's adapter is gone (a logout meanwhile).
        client = new Strovex::FileTransferClient(prx, session->adapter(), q);
    } catch (...) {
        detail::logFailure(std::current_exception(),
                           Topology::tr("Transferring the background image of %1").arg(named()));
        backgroundTransferFailed(way, upload ? Topology::tr("The background image could not be sent") : notStored);
        return;
    }
    running = client;
    QObject::connect(client, &Strovex::FileTransferClient::transferIsFinished, q, [this, client, upload] {
        client->deleteLater();
        if (!upload) {
            Q_EMIT q->topologyLayoutOptionsChanged();
            return;
        }
        backgroundUploadStored();
    });
    QObject::connect(client, &Strovex::FileTransferClient::transferFailed, q,
                     [this, client, way](const QString& reason) {
                         client->deleteLater();
                         backgroundTransferFailed(way, reason);
                     });
    if (upload)
        client->startUpload(path, false);
    else
        client->start(path, false);
}

// The picture is on the master: only now does the flag say so. The options are read
// back first, so a size or colour sent with the upload is not undone by a stale copy.
// A replaced picture leaves the flag as it was, which pushes nothing: the flag goes
// down, and up again once the master has taken that (two calls in flight may be
// dispatched in either order), for the other clients; this one fetches the new picture
// itself.
void TopologyPrivate::backgroundUploadStored()
{
    if (topologyProxy.isNull())
        return;
    auto failed = guarded(q, [this](std::exception_ptr failure) {
        detail::logFailure(failure, Topology::tr("Saving the background image of %1").arg(named()));
        Q_EMIT q->backgroundUploadFailed(Topology::tr("The background image flag could not be set"));
    });
    topologyProxy->getLayoutOptionsAsync(guarded(q,
                                                 [this, failed](Qsm::TopologyLayoutOptions options) {
                                                     if (topologyProxy.isNull())
                                                         return;
                                                     if (!options.hasBackgroundImage) {
                                                         options.hasBackgroundImage = true;
                                                         sendLayoutOptions(options);
                                                         return;
                                                     }
                                                     Qsm::TopologyLayoutOptions lowered = options;
                                                     lowered.hasBackgroundImage = false;
                                                     topologyProxy->setLayoutOptionsAsync(
                                                         lowered,
                                                         guarded(q,
                                                                 [this, options] {
                                                                     sendLayoutOptions(options);
                                                                     q->downloadBackground();
                                                                 }),
                                                         failed);
                                                 }),
                                         failed);
}

void TopologyPrivate::backgroundTransferFailed(BackgroundTransfer way, const QString& reason)
{
    if (way == BackgroundTransfer::Upload)
        Q_EMIT q->backgroundUploadFailed(reason);
    else
        Q_EMIT q->backgroundDownloadFailed(reason);
}

} // namespace QsmClient
