#pragma once
// Client side of a file transfer: drives one transfer against one FileTransfer proxy.

#include "strovex/strovex_export.h"

#include <Ice/Config.h>

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Ice {
class ObjectAdapter;
}

namespace Strovex {

class FileTransferPrx;
class FileTransferStream;

// Downloads the server's file to a local path, uploads a local file to it, removes it,
// or streams its content as signals; one object serves one transfer.
//
// Thread: create and use it in the GUI thread. Nothing waits there: start, startUpload,
// startRemove, startStreamToSignals and endStream return at once, their replies answered
// in this object's thread, and every failure of theirs comes later as transferFailed.
// Downloads and uploads run on the global thread pool and emit their signals from there;
// every failure of theirs ends in transferFailed and a finishTransfer(false) to the
// servant, and a failed download leaves the previous local file as it was. Up to
// transferWindow chunks travel at once; memory stays bounded by a few chunks whatever the
// file size. Destroying the object stops a running transfer at its next step, tells the
// servant, waits for the workers and returns.
class STROVEX_EXPORT FileTransferClient : public QObject
{
    Q_OBJECT

public:
    FileTransferClient(std::shared_ptr<FileTransferPrx> prx, const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                       QObject* parent = nullptr);
    ~FileTransferClient() override;

    void start(const QString& path, bool compress);
    void startUpload(const QString& path, bool compress);
    void startRemove();
    // False (logged) only when nothing could be sent; a refusal or failure of the start
    // comes as transferFailed, after this returned.
    bool startStreamToSignals(bool compress);
    // Tells the servant the stream ended; a stream start still under way stops there.
    void endStream();
    // While paused the stream reads nothing more: the servant's queue fills and it stops
    // reading the file, so a slow receiver bounds what waits on both sides. At most
    // FileTransferStream::maxChunksInFlight chunks already read still arrive after the pause.
    void setStreamPaused(bool paused);

    long long getSize() const;

    // A download that receives nothing for this long before the announced size fails.
    static constexpr int stallTimeoutMs = 3000;
    // After a refused chunk, how long an upload waits for the servant's push of why.
    static constexpr int serverReasonWaitMs = 3000;
    // Most readChunk or writeFile calls a download or an upload keeps out at once. The
    // calls carry no offset: the servant's adapter must dispatch one connection's calls
    // in order (one thread, or ThreadPool.Serialize), as the master's transfer adapter
    // does; a servant that sees them out of order fails the transfer (FileTransferI).
    static constexpr int transferWindow = 4;
    // A download whose servant has not pushed dataReady this long after it was started
    // fails: the servant pushes it at once, so the pushes do not reach this client.
    static constexpr int startTimeoutMs = 10000;
    // The download failed that way, or a reply of its start did not come in time.
    bool timedOut() const;
    // The transfer failed because its connection went (the router's, or the one behind it
    // that the router reports): set before transferFailed is emitted.
    bool connectionLost() const;

Q_SIGNALS:
    void percentTransfer(int actualPercentOfTransfer);
    void transferIsFinished();
    void transferFailed(QString reason);
    void fileSize(Ice::Long fileSize);
    void fileName(QString filename);
    void availableStreamData(QByteArray data);

    // Internal: a worker's failure, handled in the worker's thread by _transferFailed.
    void transferFailedInternal(QString reason);

private Q_SLOTS:
    void _transferFailed(QString reason);
    void _stopTransfer();
    bool _endOnServer(const QString& what);

private:
    // Sends the subscriptions two-way; each is stored once its future is ready.
    std::vector<std::future<void>> _sendSubscriptions(std::initializer_list<QMetaMethod> signalList);
    // The same without a wait: `done` once all are answered, or `failed` (either in this
    // object's thread, only while it exists).
    void _subscribeAsync(std::initializer_list<QMetaMethod> signalList, std::function<void()> done,
                         std::function<void(std::exception_ptr)> failed);
    void _startFailed(std::exception_ptr failure, const QString& what);
    struct Private;

    void _getFileThread(QString path, long long size, bool compress);
    void _uploadFileThread(QString path, bool compress);
    void _download(const QString& path, long long size, bool compress);
    void _upload(const QString& path, bool compress);
    void _cleanStreamHelpers();
    void _setFileSize(long long size);
    void _setRemoteFileName(const QString& name);
    QString _remoteFileName() const;
    // The failure text of an upload whose chunk the servant refused, with the reason it
    // pushes when that comes in time.
    QString _uploadFailure(const QString& path);

    std::unique_ptr<Private> d;
};

} // namespace Strovex
