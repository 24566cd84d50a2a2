/*
 * Fills a private cache folder with the graphics the master lists, one download at a time. The key
 * list becomes a queue; _next takes one key and asks for its transfer proxy, _download runs the
 * transfer, and success and failure alike lead back to _next. Once the queue is empty or the
 * session aborts, _end emits `loaded()`. The transfers' handlers use the private state object, so
 * they have to be cut off before it is deleted.
 */
#include "libqsmclient/resourcemanager.h"

#include "libqsmclient/loading_p.h"
#include "libqsmclient/privatefolder.h"
#include "libqsmclient/session.h"

#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/customresourcemanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "strovex/transfer/filetransferclient.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <utility>

namespace QsmClient {

class ResourceManagerPrivate
{
public:
    virtual ~ResourceManagerPrivate() = default;

    ResourceManagerHandle resourceManager;
    QList<QString> pendingKeys;
    // Filled by finished transfers, so a listed key whose download failed is absent here.
    QSet<QString> knownKeys;
    detail::LoadOnce loading;
};

ResourceManager::ResourceManager(QObject* parent)
    : QObject(parent)
    , d(new ResourceManagerPrivate)
{
}

ResourceManager::~ResourceManager()
{
    // A running download stops here, before the state its handlers use goes away.
    for (auto* client : findChildren<Strovex::FileTransferClient*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Left to the QObject base destructor, these children would go only after `d`.
        // Disconnecting first keeps a signal sent during their deletion from starting the next
        // download.
        client->disconnect(this);
        delete client;
    }
    delete d;
}

QSet<QString> ResourceManager::getResourceKeys() const
{
    return d->knownKeys;
}

QString ResourceManager::cacheFolder()
{
    return privateCacheFolder(QStringLiteral("resources/graphics"));
}

QString ResourceManager::cachedFilePath(const QString& key)
{
    // Keys come from the master: only a plain file name maps to a file of the cache.
    if (!isPlainFileName(key))
        return QString();
    return cacheFolder() + QLatin1Char('/') + key;
}

void ResourceManager::_load(ResourceManagerHandle resourceManager)
{
    d->resourceManager = std::move(resourceManager);
    if (d->resourceManager.isNull()) {
        _end();
        return;
    }
    d->resourceManager->getResourceKeysAsync(guarded(this,
                                                     [this](QList<QString> keys) {
                                                         if (!detail::sessionAborted()) {
                                                             detail::sendSubInfo(
                                                                 tr("ResourceManger Keys list loaded: %1 resources")
                                                                     .arg(keys.size()),
                                                                 2);
                                                             d->pendingKeys = std::move(keys);
                                                         }
                                                         // After an abort the queue is left unfilled, and
                                                         // _next then ends the loading.
                                                         _next();
                                                     }),
                                             detail::failureEnds(this, "ResourceManager", [this] { _end(); }));
}

void ResourceManager::_end()
{
    d->pendingKeys.clear();
    d->loading.end([this] { Q_EMIT loaded(); });
}

// One graphic at a time: the next key is taken only once the previous one has ended.
void ResourceManager::_next()
{
    if (detail::sessionAborted() || d->pendingKeys.isEmpty()) {
        _end();
        return;
    }
    const QString key = d->pendingKeys.takeFirst();
    // The key has already left the queue, so with three keys the first message counts 2 remaining
    // files.
    detail::sendSubInfo(tr("Remaining %2 files - Download: '%1'").arg(key).arg(d->pendingKeys.size()), 3);
    // A failed request costs this one key: its failure handler goes on with the next.
    d->resourceManager->getResourceProxyAsync(
        key, Qsm::ResourceProxyType::Download,
        guarded(this, [this, key](std::shared_ptr<Strovex::FileTransferPrx> proxy) { _download(proxy, key); }),
        detail::failureEnds(this, "ResourceManager", [this] { _next(); }));
}

void ResourceManager::_download(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key)
{
    // The abort may have come while the proxy was awaited, so it is tested again before anything
    // touches the disk.
    if (detail::sessionAborted()) {
        _end();
        return;
    }
    const QString path = cachedFilePath(key);
    Session* session = Session::instance();
    if (!proxy || path.isEmpty() || !session || !makePrivateFolder(cacheFolder())) {
        detail::sendSubInfo(tr("KO: Can't download"), 4);
        _next();
        return;
    }
    // Whatever sits under the name (a planted symlink included) is replaced, never followed.
    const QFileInfo existing(path);
    // exists() follows a link and is false when its target is missing, hence the separate
    // isSymLink(). A directory under the name is left in place and the key is skipped.
    if ((existing.exists() || existing.isSymLink()) && (existing.isDir() || !QFile::remove(path))) {
        detail::sendSubInfo(tr("KO: Can't download"), 4);
        _next();
        return;
    }
    Strovex::FileTransferClient* client = nullptr;
    try {
        // Throws once the session's adapter is gone (a logout mid-load).
        client = new Strovex::FileTransferClient(proxy, session->adapter(), this);
    } catch (...) {
        detail::logFailure(std::current_exception(), QStringLiteral("ResourceManager"));
        detail::sendSubInfo(tr("KO: Can't download"), 4);
        _next();
        return;
    }
    // A transfer ends once, either way.
    auto ended = std::make_shared<bool>(false);
    connect(client, &Strovex::FileTransferClient::transferIsFinished, this, [this, client, ended, key, path] {
        // exchange returns the previous value, so the first signal wins. A second one would call
        // _next again and run two download chains side by side.
        if (std::exchange(*ended, true))
            return;
        // Narrowed to the owner before resourceAdded tells listeners that the file is there.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        d->knownKeys.insert(key);
        // Not deleted directly, because this handler runs inside a signal of the same client.
        client->deleteLater();
        Q_EMIT resourceAdded(key);
        _next();
    });
    connect(client, &Strovex::FileTransferClient::transferFailed, this,
            [this, client, ended, path](const QString& reason) {
                if (std::exchange(*ended, true))
                    return;
                qCritical().noquote() << tr("Resource %1 couldn't be downloaded: %2").arg(path, reason);
                client->deleteLater();
                _next();
            });
    // Started after both connections are made, so an end reported at once still finds its handler.
    client->start(path, false);
}

} // namespace QsmClient
