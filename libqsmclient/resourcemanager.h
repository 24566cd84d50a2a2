#pragma once
// The local cache of the master's custom graphics.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace Strovex {
class FileTransferPrx;
}

namespace QsmClient {

class ResourceManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// master's resource keys and downloads every graphic, one after the other, into the
// user's private cache folder; `loaded()` comes once, also on failure or abort.
class ResourceManager : public QObject
{
    Q_OBJECT

public:
    explicit ResourceManager(QObject* parent);
    ~ResourceManager() override;

    void _load(ResourceManagerHandle resourceManager);

    // Keys whose file has been downloaded completely.
    QSet<QString> getResourceKeys() const;

    // The private folder of the downloaded graphics, and the file of one key in it; the
    // latter is empty for a key that is no plain file name.
    static QString cacheFolder();
    static QString cachedFilePath(const QString& key);

Q_SIGNALS:
    void loaded();
    void resourceAdded(QString key);

private:
    void _next();
    void _download(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key);
    void _end();

    ResourceManagerPrivate* d;
};

} // namespace QsmClient
