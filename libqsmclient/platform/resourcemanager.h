#pragma once
// The local cache of the master's custom graphics.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace Strovex {
class FileTransferPrx;
}

namespace QsmClient {

class FileTransferClient;
class ResourceManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// master's resource keys and downloads every graphic, one after the other, into the
// user's private cache folder (0700, files 0600); `loaded()` comes once, also on failure
// or abort. Afterwards it follows the master's pushed additions and deletions.
// A key is a plain file name; any other key is never downloaded, read or removed.
// GUI thread only.
class QSMCLIENT_EXPORT ResourceManager : public QObject
{
    Q_OBJECT

public:
    // Pictures larger than this on either side are refused: every client would decode them.
    static constexpr int maxPictureSide = 4096;
    // Files larger than this are neither uploaded nor read as a graphic.
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

    explicit ResourceManager(QObject* parent);
    // Removes this process's lock file and, when no other client of the user runs, the
    // downloaded graphics.
    ~ResourceManager() override;

    // Keys whose file has been downloaded completely.
    QSet<QString> getResourceKeys() const;

    // Uploads `filePath` under its file name, which it returns at once. `callback(true)`
    // once the master granted the transfer and the upload started; `callback(false)` when
    // it was refused, the key is already known, or the file is no acceptable picture.
    // The transfer's end comes as resourceUploadFinished.
    QString uploadResource(const QString& filePath, std::function<void(bool)> callback);
    // Asks the master to delete the graphic; the callback as for uploads, the end as
    // resourceRemoveFinished. The key goes when the master pushes its deletion.
    void deleteResource(const QString& key, std::function<void(bool)> callback);

    // The key's raster picture scaled to fit 128 x 128, null without a usable file and for
    // an SVG document (those are drawn by the GUI's bounded renderer, off its thread).
    QPixmap getPixmapResource(const QString& key);
    // The key's picture size before scaling (an SVG document's as its root declares it),
    // 0 x 0 without a usable file.
    QSize originalSize(const QString& key);
    // The key's graphic as an SVG document; empty without a usable file.
    QByteArray getResource(QString key) const;
    // Every known key's SVG document.
    QHash<QString, QByteArray> getResources() const;
    // Any picture file as an SVG document: an SVG file given a viewBox when it has none,
    // any other picture wrapped as a base64 data URL. Empty for a missing file or one over
    // the size limits (with a warning). Cached per path until the file changes.
    static QByteArray getFileAsSvg(const QString& filePath);

    // The private folder of the downloaded graphics, and the file of one key in it; the
    // latter is empty for a key that is no plain file name.
    static QString cacheFolder();
    static QString cachedFilePath(const QString& key);

Q_SIGNALS:
    void loaded();
    void resourceAdded(QString key);
    void resourceDeleted(QString key);
    void resourceUploadFinished(QString key, bool ok, QString reason);
    void resourceRemoveFinished(QString key, bool ok, QString reason);

protected Q_SLOTS:
    void _loadGetResourceKeysSlot(QList<QString> resourceKeys);
    void _resourceAddedSlot(QString key);
    void _resourceDeletedSlot(QString key);

private:
    friend class Session;

    void _load(ResourceManagerHandle remote);

    void _init();
    void _callEnded();
    void _checkLoading();
    void _startDownloads();
    // Asks for the next graphics' transfers, up to the bound of open ones.
    void _askMore();
    void _downloadEnded();
    void _resourceDownloadCb(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key, bool loading);
    void _resourceUploadCb(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key,
                           const QString& filePath);
    void _resourceRemoveCb(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key);
    FileTransferClient* _makeTransfer(const std::shared_ptr<Strovex::FileTransferPrx>& proxy, const QString& key);
    void _forget(const QString& key);
    QString _getGraphicResourceLockTempPath() const;
    static QString _getResourceTempPath();

    ResourceManagerPrivate* d;
};

} // namespace QsmClient
