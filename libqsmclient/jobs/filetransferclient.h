#pragma once
// The client model's handle on one file transfer of the framework.

#include "qsmclient/qsmclient_export.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Strovex {
class FileTransferClient;
}

namespace QsmClient {

// The default folder of every transfer, with a trailing separator: the user's private
// cache folder "transfers" (created private at first download). Needs the application
// names set.
QSMCLIENT_EXPORT QString temporaryDir();

class FileTransferClientPrivate;

// Wraps one Strovex::FileTransferClient (which it owns and deletes; it must have no Qt
// parent) with the remote file name and a local path, by default temporaryDir() followed
// by the remote name reduced to a plain file name. Re-emits the framework's signals with
// the names attached. GUI thread; the framework's worker signals arrive queued.
//
// A download goes to a temporary file beside the target, which replaces the target only
// once the transfer has succeeded: a failed transfer leaves an old file as it was, and
// whatever sits at the target (a symlink included) is replaced, never written through.
class QSMCLIENT_EXPORT FileTransferClient : public QObject
{
    Q_OBJECT

public:
    FileTransferClient(Strovex::FileTransferClient* client, QString remoteFileName, QObject* parent);
    ~FileTransferClient() override;

    QString remoteFileName() const;
    QString localFileAbsolutePath() const;
    // Callers set it before starting.
    void setLocalAbsoluteFileName(const QString& name);
    Strovex::FileTransferClient* strovexFileTransfertClient() const;

    bool localFileExists() const;
    // The transfer failed because its connection went (see Strovex::FileTransferClient).
    bool connectionLost() const;
    // Makes sure the local file's folder exists (private when it is temporaryDir()).
    bool canDownload() const;

    // False, with a warning, when the local file exists and `overwrite` is false, or when
    // this client's download is still running (which goes on untouched).
    bool startDownload(bool overwrite);
    bool startUpload();
    bool startRemove();
    // True when its start was sent (nothing waits for the master); a refused start and
    // failures of the stream arrive as transferFailed.
    bool startStreamToSignals();
    void endStream();
    // A slow reader of availableStreamData pauses the stream while it catches up; the
    // master then holds the rest. A chunk or two already on the way still arrives.
    void setStreamPaused(bool paused);

Q_SIGNALS:
    void fileSize(QString remoteFileName, qlonglong size);
    void transferProgression(int progress);
    void transferFinished(QString remoteFileName, QString localFileName);
    void transferFailed(QString reason);
    void availableStreamData(QByteArray data);

private Q_SLOTS:
    void _percentTransferSlot(int percent);
    void _transferIsFinishedSlot();
    void _transferFailedSlot(QString reason);
    void _fileSizeSlot(qlonglong size);

private:
    void _connectTransfer();
    void _failLater(const QString& reason);

    FileTransferClientPrivate* d;
};

} // namespace QsmClient
