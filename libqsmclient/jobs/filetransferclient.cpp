#include "libqsmclient/jobs/filetransferclient.h"

#include "libqsmclient/jobs/privatefolder.h"

#include "rimefold/handoff.h"
#include "strovex/transfer/filetransferclient.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace QsmClient {

QString temporaryDir() { return privateCacheFolder(QStringLiteral("transfers")) + QLatin1Char('/'); }

class FileTransferClientPrivate
{
public:
    virtual ~FileTransferClientPrivate() { delete client; }

    Strovex::FileTransferClient* client = nullptr;
    QString remoteFileName;
    QString localAbsoluteFileName;

    // The running download: the temporary file the data go to, and where it goes once
    // the transfer has succeeded.
    QString partialPath;
    QString target;
    bool overwrite = false;
};

namespace {

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

bool isPrivateTransferFolder(const QString& folder)
{
    return QDir::cleanPath(folder) == QDir::cleanPath(temporaryDir());
}

// Creates a new, empty file beside `target` that nobody else can have planted (exclusive
// creation, no symlink followed); its path, or empty with `why` set.
QString createPartialFile(const QString& target, QString* why)
{
    const QString folder = folderOf(target);
    const QString base = QFileInfo(target).fileName();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = folder
            + QStringLiteral("/.%1.%2.part").arg(base, QUuid::createUuid().toString(QUuid::Id128).left(12));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
    }
    *why = QStringLiteral("no free temporary name");
    return QString();
}

} // namespace

FileTransferClient::FileTransferClient(Strovex::FileTransferClient* client, QString remoteFileName, QObject* parent)
    : QObject(parent)
    , d(new FileTransferClientPrivate)
{
    d->client = client;
    d->remoteFileName = std::move(remoteFileName);
    // The name comes from the master: only its plain file name is used locally.
    const QString plain = plainFileName(d->remoteFileName);
    d->localAbsoluteFileName = plain.isEmpty() ? QString() : temporaryDir() + plain;
    // The framework reports the size from inside start(), before the download proper.
    if (d->client)
        connect(d->client, &Strovex::FileTransferClient::fileSize, this, &FileTransferClient::_fileSizeSlot);
}

FileTransferClient::~FileTransferClient()
{
    // Stops the transfer and waits for its workers before the partial file goes.
    const QString partial = d->partialPath;
    delete d;
    if (!partial.isEmpty())
        QFile::remove(partial);
}

QString FileTransferClient::remoteFileName() const { return d->remoteFileName; }

QString FileTransferClient::localFileAbsolutePath() const { return d->localAbsoluteFileName; }

void FileTransferClient::setLocalAbsoluteFileName(const QString& name) { d->localAbsoluteFileName = name; }

Strovex::FileTransferClient* FileTransferClient::strovexFileTransfertClient() const { return d->client; }

bool FileTransferClient::localFileExists() const
{
    return !d->localAbsoluteFileName.isEmpty() && QFile::exists(d->localAbsoluteFileName);
}

bool FileTransferClient::connectionLost() const { return d->client && d->client->connectionLost(); }

bool FileTransferClient::canDownload() const
{
    const QString folder = folderOf(d->localAbsoluteFileName);
    QString why;
    const bool made = isPrivateTransferFolder(folder) ? makePrivateFolder(folder, &why)
                                                      : QDir(QString()).mkpath(folder);
    if (!made) {
        qCritical().noquote() << tr("A problem occurred while making the directory %1").arg(folder)
                              << (why.isEmpty() ? QString() : QStringLiteral("(%1)").arg(why));
    }
    return made;
}

void FileTransferClient::_connectTransfer()
{
    if (!d->client)
        return;
    // Once, however many start operations run: no signal reaches this wrapper twice.
    connect(d->client, &Strovex::FileTransferClient::percentTransfer, this, &FileTransferClient::_percentTransferSlot,
            Qt::UniqueConnection);
    connect(d->client, &Strovex::FileTransferClient::transferIsFinished, this,
            &FileTransferClient::_transferIsFinishedSlot, Qt::UniqueConnection);
    connect(d->client, &Strovex::FileTransferClient::transferFailed, this, &FileTransferClient::_transferFailedSlot,
            Qt::UniqueConnection);
}

void FileTransferClient::_failLater(const QString& reason)
{
    qCritical().noquote() << reason;
    Rimefold::invokeQueued(this, [this, reason] { Q_EMIT transferFailed(reason); });
}

bool FileTransferClient::startDownload(bool overwrite)
{
    const QString target = d->localAbsoluteFileName;
    const QFileInfo existing(target);
    if (!overwrite && (existing.exists() || existing.isSymLink())) {
        qWarning().noquote() << tr("File download aborted. File %1 already exists.").arg(target);
        return false;
    }
    // Refused, not failed: receivers of transferFailed would end the running download.
    if (!d->partialPath.isEmpty()) {
        qWarning().noquote() << tr("File %1 is already being downloaded").arg(d->remoteFileName);
        return false;
    }
    _connectTransfer();
    if (!d->client) {
        _failLater(tr("File %1 cannot be downloaded: no transfer").arg(d->remoteFileName));
        return true;
    }
    if (target.isEmpty()) {
        _failLater(tr("File %1 cannot be downloaded: it has no usable local name").arg(d->remoteFileName));
        return true;
    }
    QString why;
    if (isPrivateTransferFolder(folderOf(target)) && !makePrivateFolder(folderOf(target), &why)) {
        _failLater(tr("File %1 cannot be opened (%2)").arg(target, why));
        return true;
    }
    if (existing.isDir()) {
        _failLater(tr("File %1 cannot be opened (a folder)").arg(target));
        return true;
    }
    const QString partial = createPartialFile(target, &why);
    if (partial.isEmpty()) {
        _failLater(tr("File %1 cannot be opened (%2)").arg(target, why));
        return true;
    }
    d->partialPath = partial;
    d->target = target;
    d->overwrite = overwrite;
    d->client->start(partial, false);
    return true;
}

bool FileTransferClient::startUpload()
{
    _connectTransfer();
    if (d->client)
        d->client->startUpload(d->localAbsoluteFileName, false);
    else
        _failLater(tr("File %1 cannot be uploaded: no transfer").arg(d->localAbsoluteFileName));
    return true;
}

bool FileTransferClient::startRemove()
{
    _connectTransfer();
    if (d->client)
        d->client->startRemove();
    else
        _failLater(tr("File %1 cannot be removed: no transfer").arg(d->remoteFileName));
    return true;
}

bool FileTransferClient::startStreamToSignals()
{
    if (!d->client)
        return false;
    connect(d->client, &Strovex::FileTransferClient::transferIsFinished, this,
            &FileTransferClient::_transferIsFinishedSlot, Qt::UniqueConnection);
    // A stream that breaks must say so, or its reader waits for ever.
    connect(d->client, &Strovex::FileTransferClient::transferFailed, this, &FileTransferClient::_transferFailedSlot,
            Qt::UniqueConnection);
    connect(d->client, &Strovex::FileTransferClient::availableStreamData, this,
            &FileTransferClient::availableStreamData, Qt::UniqueConnection);
    return d->client->startStreamToSignals(false);
}

void FileTransferClient::endStream()
{
    if (d->client)
        d->client->endStream();
}

void FileTransferClient::setStreamPaused(bool paused)
{
    if (d->client)
        d->client->setStreamPaused(paused);
}

void FileTransferClient::_percentTransferSlot(int percent) { Q_EMIT transferProgression(percent); }

void FileTransferClient::_transferIsFinishedSlot()
{
    if (!d->partialPath.isEmpty()) {
        const QString partial = std::exchange(d->partialPath, QString());
        const QByteArray from = QFile::encodeName(partial);
        const QByteArray to = QFile::encodeName(d->target);
        // rename() replaces the target itself (a symlink too) in one step; link() keeps a
        // file that appeared meanwhile when overwriting was not asked for.
        const bool placed = d->overwrite ? ::rename(from.constData(), to.constData()) == 0
                                         : ::link(from.constData(), to.constData()) == 0;
        const QString why = placed ? QString() : QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(partial);
        if (!placed) {
            const QString reason = tr("Could not write all data to %1 (%2)").arg(d->target, why);
            qCritical().noquote() << reason;
            Q_EMIT transferFailed(reason);
            return;
        }
    }
    Q_EMIT transferFinished(d->remoteFileName, d->localAbsoluteFileName);
}

void FileTransferClient::_transferFailedSlot(QString reason)
{
    if (!d->partialPath.isEmpty())
        QFile::remove(std::exchange(d->partialPath, QString()));
    Q_EMIT transferFailed(reason);
}

void FileTransferClient::_fileSizeSlot(qlonglong size) { Q_EMIT fileSize(d->remoteFileName, size); }

} // namespace QsmClient

#include "moc_filetransferclient.cpp"
