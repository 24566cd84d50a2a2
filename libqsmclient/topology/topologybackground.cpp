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
    auto failed = [this](const QString& reason) { Q_EMIT backgroundDownloadFailed(reason); };
    d->topologyProxy->getBackgroundImageProxyAsync(
        guarded(this,
                [this, failed](std::shared_ptr<Strovex::FileTransferPrx> prx) {
                    Session* session = Session::instance();
                    const QString path = getBackgroundTempPath();
                    const QString folder = QFileInfo(path).path();
                    if (!prx || !session || !makePrivateFolder(QFileInfo(folder).path()) || !makePrivateFolder(folder)) {
                        failed(tr("The background image cannot be stored"));
                        return;
                    }
                    // One download at a time: a newer one replaces a running one.
                    if (d->backgroundDownloadClient) {
                        d->backgroundDownloadClient->disconnect(this);
                        d->backgroundDownloadClient->deleteLater();
                    }
                    // Whatever sits under the name (a planted symlink included) is replaced, never followed.
                    const QFileInfo existing(path);
                    if ((existing.exists() || existing.isSymLink()) && (existing.isDir() || !QFile::remove(path))) {
                        failed(tr("The background image cannot be stored"));
                        return;
                    }
                    Strovex::FileTransferClient* client = nullptr;
                    try {
                        // Throws once the session's adapter is gone (a logout meanwhile).
                        client = new Strovex::FileTransferClient(prx, session->adapter(), this);
                    } catch (...) {
                        detail::logFailure(std::current_exception(), QStringLiteral("Topology"));
                        failed(tr("The background image cannot be stored"));
                        return;
                    }
                    d->backgroundDownloadClient = client;
                    connect(client, &Strovex::FileTransferClient::transferIsFinished, this, [this, client] {
                        client->deleteLater();
                        Q_EMIT topologyLayoutOptionsChanged();
                    });
                    connect(client, &Strovex::FileTransferClient::transferFailed, this,
                            [this, client](const QString& reason) {
                                client->deleteLater();
                                Q_EMIT backgroundDownloadFailed(reason);
                            });
                    client->start(path, false);
                }),
        guarded(this, [failed](std::exception_ptr failure) {
            detail::logFailure(failure, QStringLiteral("Topology"));
            failed(tr("The background image could not be requested"));
        }));
}

// ---- Background upload -----------------------------------------------------------------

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
    d->topologyProxy->getBackgroundImageProxyAsync(
        guarded(this,
                [this, localFile](std::shared_ptr<Strovex::FileTransferPrx> prx) {
                    Session* session = Session::instance();
                    if (!prx || !session) {
                        Q_EMIT backgroundUploadFailed(tr("The background image could not be requested"));
                        return;
                    }
                    if (d->backgroundUploadClient) {
                        d->backgroundUploadClient->disconnect(this);
                        d->backgroundUploadClient->deleteLater();
                    }
                    Strovex::FileTransferClient* client = nullptr;
                    try {
                        client = new Strovex::FileTransferClient(prx, session->adapter(), this);
                    } catch (...) {
                        detail::logFailure(std::current_exception(), QStringLiteral("Topology"));
                        Q_EMIT backgroundUploadFailed(tr("The background image could not be sent"));
                        return;
                    }
                    d->backgroundUploadClient = client;
                    connect(client, &Strovex::FileTransferClient::transferIsFinished, this, [this, client] {
                        client->deleteLater();
                        Qsm::TopologyLayoutOptions options = d->layout.options;
                        options.hasBackgroundImage = true;
                        d->sendLayoutOptions(options);
                    });
                    connect(client, &Strovex::FileTransferClient::transferFailed, this,
                            [this, client](const QString& reason) {
                                client->deleteLater();
                                Q_EMIT backgroundUploadFailed(reason);
                            });
                    client->startUpload(localFile, false);
                }),
        guarded(this, [this](std::exception_ptr failure) {
            detail::logFailure(failure, QStringLiteral("Topology"));
            Q_EMIT backgroundUploadFailed(tr("The background image could not be requested"));
        }));
}

} // namespace QsmClient
