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
class STROVEX_EXPORT FileTransferStream : public QObject
{
    Q_OBJECT

public:
    explicit FileTransferStream(BaseQPrx<ProxyFileTransfer, FileTransferPrx> proxy);
    ~FileTransferStream() override;

    // Subscribes to the servant's dataReady and streamFinished.
    void listen();
    void stop();

Q_SIGNALS:
    void availableStreamData(QByteArray data);
    void streamFinished();
    // A chunk could not be read; the stream is over.
    void streamFailed(QString reason);

private:
    // The next chunk, empty when none is left or the stream stopped; throws on failure.
    QByteArray _readChunk();
    void _drain();

    BaseQPrx<ProxyFileTransfer, FileTransferPrx> _proxy;
    std::atomic<bool> _stop{false};
    QMetaObject::Connection _dataConnection;
    QMetaObject::Connection _finishedConnection;
};

} // namespace Strovex
