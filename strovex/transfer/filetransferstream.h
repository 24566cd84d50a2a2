#pragma once
// The receiving end of a file-transfer stream, living in a thread of its own.

#include "rimefold/baseqprx.h"
#include "strovex/slice/filetransferProxies.h"
#include "strovex/strovex_export.h"

#include <QByteArray>
#include <QObject>

#include <atomic>

namespace Strovex {

// Reads one chunk per pushed dataReady and hands it on (still filtered); at the pushed
// streamFinished it first reads every chunk the servant still holds. Lives in the
// stream thread, where its blocking readChunk calls run; stop() from any thread makes a
// waiting read give up at once.
//
// The servant only queues a bounded number of chunks ahead of the reads, so not reading
// is the flow control: while paused, or while maxChunksInFlight chunks were handed on
// and not yet taken (chunkTaken), the pushes are only counted and read later.
class STROVEX_EXPORT FileTransferStream : public QObject
{
    Q_OBJECT

public:
    explicit FileTransferStream(BaseQPrx<ProxyFileTransfer, FileTransferPrx> proxy);
    ~FileTransferStream() override;

    // Subscribes to the servant's dataReady and streamFinished.
    void listen();
    void stop();
    // Any thread.
    void setPaused(bool paused);
    // Any thread: the receiver is done with one availableStreamData chunk.
    void chunkTaken();

    static constexpr int maxChunksInFlight = 2;

Q_SIGNALS:
    void availableStreamData(QByteArray data);
    void streamFinished();
    // A chunk could not be read; the stream is over.
    void streamFailed(QString reason);

private:
    // The next chunk, empty when none is left or the stream stopped; throws on failure.
    QByteArray _readChunk();
    // Reads what is owed as far as pause and chunks in flight allow (stream thread).
    void _pull();
    void _pullLater();

    BaseQPrx<ProxyFileTransfer, FileTransferPrx> _proxy;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _paused{false};
    std::atomic<int> _inFlight{0};
    // Stream thread only: pushes not read yet, and a pushed end that waits for them.
    int _owed = 0;
    bool _finishing = false;
    QMetaObject::Connection _dataConnection;
    QMetaObject::Connection _finishedConnection;
};

} // namespace Strovex
