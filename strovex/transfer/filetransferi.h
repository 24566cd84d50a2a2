#pragma once
// Server side of a file transfer: one servant serves one file to one client.

#include "strovex/slice/filetransferServants.h"
#include "strovex/strovex_export.h"
#include "strovex/transfer/datafilterpipeline.h"
#include "strovex/transfer/qmaybevolatile.h"
#include "strovex/transfer/qthreaddeletor.h"

#include <QFlags>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>

class QState;
class QStateMachine;
class QTimer;

namespace Strovex {

// Serves one file of the server's disk for download, upload, stream or removal.
//
// A server builds one with create() for each file it hands out and gives proxy() to the
// client; destroy() takes it off its adapter. The Slice operations are dispatched
// asynchronously: the dispatch thread queues the call and returns, and the servant's own
// call thread runs its calls one at a time in the order they were dispatched, so a chunk
// that waits (a slow disk, a held reply) holds its own transfer only, never the
// adapter's threads nor the other transfers behind one router connection. At most
// maxQueuedCalls wait (a client keeps a small window out); one more is refused. The
// state machine, the idle timer and the queued slots run in the application's main
// thread, and the servant is always deleted there. A stream reads
// the growing file on a thread of its own and keeps at most maxQueuedStreamChunks
// filtered chunks for the client.
//
// An upload's chunks reach the disk in the call thread, in arrival order, while the
// dispatch thread receives the next ones (the client keeps a few writeFile calls in
// flight). A failed write answers -1, and so does every later writeFile of the upload;
// getFileName, the client's last call before it finishes, raises Strovex::Error then,
// and finishTransfer(true) commits nothing.
//
// readChunk and writeFile carry no offset: a chunk's place is the order of the calls.
// Ice dispatches one connection's calls in order when the adapter's thread pool has one
// thread or serializes (ThreadPool.Serialize), so put the servant on such an adapter
// (the master's "MasterTransfer"): the client keeps several calls out, and with more
// threads two of them reach the servant in either order. Calls that are queued
// together are served in the order they were sent (their request ids); a call that
// arrives after a later one of its connection was served ends the transfer with a
// failure (readChunk raises, writeFile answers -1 and nothing is committed) instead of
// a chunk out of place.
//
// Calls run on threads shared by every servant of the process (at most maxThreads at
// once, and maxThreadsPerSession for one session's transfers; setBounds), never on a
// thread per servant. A servant handed out to a session is that session's alone: calls
// of any other session find no such object, and one session holds at most
// maxOpenPerSession transfers that have not ended; create() refuses one more with
// TransferRefused, which the handing-out operation passes on as its own error.
//
// Refusals reach the client as Strovex::Error naming the file by its name only; the
// server's logs carry the full path. With a root, the file's canonical path must lie
// under the root's, checked again at every operation that touches the disk.
class STROVEX_EXPORT FileTransferI : public _Strovex_FileTransfer
{
    Q_OBJECT

public:
    enum Capability {
        CanUpload = 1, // upload, and removal
        CanRemove = 2, // removal only
        CanStream = 4,
    };
    Q_DECLARE_FLAGS(Capabilities, Capability)

    static constexpr int maxQueuedStreamChunks = 16;
    static constexpr int maxQueuedCalls = 16;
    static constexpr int defaultMaxThreads = 16;
    static constexpr int defaultMaxThreadsPerSession = 4;
    static constexpr int defaultMaxOpenPerSession = 64;

    // The bounds of every servant of the process (the master sets them from its
    // properties before it serves).
    static void setBounds(int maxThreads, int maxThreadsPerSession, int maxOpenPerSession);
    static int maxOpenPerSession();
    // Threads the servants' calls run on now; each carries this name (at most 15 bytes).
    static int poolThreads();
    static constexpr const char* poolThreadName = "transfer pool";

    // `timeout` in milliseconds: with no client activity for that long the servant
    // pushes timeout(); 0 or less disables it. `session`: the session the transfer is
    // handed to (QRimeObject::callerSession of the handing-out call); empty: the server's
    // own, reachable by any caller. Throws TransferRefused when that session holds
    // maxOpenPerSession() open transfers already.
    static std::shared_ptr<FileTransferI> create(const QString& path,
                                                 const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                                                 QFlags<Capability> capabilities = {}, int timeout = 0,
                                                 const QString& root = QString(),
                                                 const std::string& session = std::string());
    ~FileTransferI() override;

    std::shared_ptr<FileTransferPrx> proxy() const;
    // An upload that grows past `bytes` fails (its chunk is refused with -1, as any
    // refused chunk) and keeps nothing; 0: no bound. Set it before handing the proxy out.
    void setMaxUploadBytes(qint64 bytes) { _maxUploadBytes = bytes; }
    // Removes the servant from its adapter (in the main thread).
    void destroy();

    using Failure = std::function<void(std::exception_ptr)>;
    void setDataTransferFiltersAsync(QVector<TransferDataFilterType> filters, std::function<void()> response,
                                     Failure failure, const Ice::Current&) override;
    void startTransferAsync(FileTransferType type, std::function<void()> response, Failure failure,
                            const Ice::Current&) override;
    void finishTransferAsync(bool success, std::function<void()> response, Failure failure,
                             const Ice::Current&) override;
    void readChunkAsync(std::function<void(const QByteArray&)> response, Failure failure, const Ice::Current&) override;
    void writeFileAsync(QByteArray data, std::function<void(long long)> response, Failure failure,
                        const Ice::Current&) override;
    void beginStreamAsync(std::function<void()> response, Failure failure, const Ice::Current&) override;
    void removeFileAsync(std::function<void()> response, Failure failure, const Ice::Current&) override;
    void getSizeAsync(std::function<void(long long)> response, Failure failure, const Ice::Current&) override;
    void getFileNameAsync(std::function<void(const QString&)> response, Failure failure, const Ice::Current&) override;

    // The operations' work, run in the calling thread: the queued calls run these.
    void setDataTransferFilters(QVector<TransferDataFilterType> filters, const Ice::Current&);
    void startTransfer(FileTransferType type, const Ice::Current&);
    void finishTransfer(bool success, const Ice::Current&);
    QByteArray readChunk(const Ice::Current&);
    long long writeFile(QByteArray data, const Ice::Current&);
    void beginStream(const Ice::Current&);
    void removeFile(const Ice::Current&);
    long long getSize(const Ice::Current&);
    QString getFileName(const Ice::Current&);

    // Calls dispatched and not yet answered.
    int queuedCalls() const;

    const std::string& session() const { return _session; }

Q_SIGNALS:
    void transferIsFinished(bool success);

    // Internal: only the servant emits these; they drive its state machine.
    void startDownload();
    void startUpload();
    void dataPrepared();
    void chunkTransfered();
    void resetState();

private Q_SLOTS:
    void _checkDataPrepared();
    void _startPrepareData();
    // The machine's idle and ready states entered (its thread).
    void _idleEntered();
    void _readyEntered();
    void _resetTimeout();

protected:
    // Only the session the transfer was handed to subscribes to its signals.
    bool _maySubscribe(const std::string& signal, const Ice::Current& current) const override;

private:
    FileTransferI(const QString& path, const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                  QFlags<Capability> capabilities, int timeout, const QString& root, std::string session);

    class ChunkOrder;
    class CallQueue;
    friend class TransferPool;

    // Whether the call comes from the session the transfer was handed to.
    bool _fromOwner(const Ice::Current& current) const;
    // The transfer no longer counts towards its session's open ones; once.
    void _releaseOpen();

    // Queues `work` (the operation's body) to run in turn and answer with its result; when
    // maxQueuedCalls wait already, `refused` answers instead, as the operation can.
    template<class Work, class Response>
    void _queue(const Ice::Current& current, Work work, Response response, Failure failure,
                const std::function<void()>& refused);
    // Answers of a refused call: the declared error, or for an operation without one
    // (finishTransfer, getFileName, setDataTransferFilters) the failure every call may meet,
    // with the upload spoiled so that nothing of it is kept.
    void _refuseWithError(const Failure& failure) const;
    void _refuseSpoiled(const Failure& failure, const Ice::Current& current);
    void _spoilUpload();

    bool _forceStartSync();
    // False when a write of the running upload failed.
    bool _uploadIntact();
    void _stopUpload();
    // A download's chunk: its bytes after filtering and how many were read (0: none).
    struct ReadResult
    {
        QByteArray filtered;
        int size = 0;
        bool badOffset = false;
        std::exception_ptr error; // of the filters
    };
    // Reads and filters the chunk at `offset` under the buffer lock.
    ReadResult _readAt(long long offset);
    // After a download's chunk was answered: reads the next one unless a call waits.
    void _readNext();
    void _dropNextChunk();
    void _reset();
    void _activity();
    void _onTimeout();
    void _streamBody();
    void _pump();
    bool _insideRoot() const;
    bool _exists() const;
    QString _clientName() const;
    Error _error(const char* text) const;

    QMaybeVolatile _buffer;
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    Ice::Identity _identity;
    QFlags<Capability> _capabilities;
    int _timeout;
    QTimer* _timer = nullptr;
    std::unique_ptr<QThread, QThreadDeletor> _streamThread;
    DataFilterPipeline _transferPipeline;
    DataFilterPipeline _preparationPipeline;
    QStateMachine* _machine = nullptr;
    QState* _idleState = nullptr;
    // The machine has entered its idle state since the last reset; under _idleLock.
    std::atomic<bool> _idle{false};
    // The machine is in its transferring state; set in the main thread.
    std::atomic<bool> _transferring{false};
    // The client's last call (steady clock, ms), and the idle timer runs or is asked to.
    std::atomic<qint64> _lastActivityMs{0};
    std::atomic<bool> _timerArmed{false};
    std::mutex _idleLock;
    std::condition_variable _idleReached;
    long long _readOffset = 0;
    QList<QByteArray> _streamChunks;
    // A standard lock rather than Qt's: the chunks' bytes, written by the stream thread's
    // filters, are read by the dispatch thread, and ThreadSanitizer sees that hand-off only
    // through locks it intercepts (Qt's are futexes inside an uninstrumented library).
    std::shared_mutex _streamLock;
    std::atomic<bool> _streamMode{false};
    // The push of an out-of-order chunk call went out (once per transfer).
    std::atomic<bool> _orderFailureTold{false};

    const QString _path;
    const QString _root;
    // Guards the buffer, the read offset and the transfer pipeline.
    mutable std::mutex _bufferLock;
    // Guards the stream thread handle.
    std::mutex _streamThreadLock;
    // A QObject living in the stream thread while its loop runs; under _streamLock.
    QObject* _streamContext = nullptr;
    std::optional<FileTransferType> _type;
    // An upload runs, and one of its writes failed; under _bufferLock.
    bool _uploading = false;
    // The running upload's failure was pushed to the client (preparationFailure); under
    // _bufferLock.
    bool _uploadReasonTold = false;
    bool _uploadFailed = false;
    std::atomic<bool> _finished{false};
    qint64 _maxUploadBytes = 0;
    // Bytes the running upload received; under _bufferLock.
    qint64 _uploadedBytes = 0;
    std::unique_ptr<ChunkOrder> _order;
    // A download's next chunk, read while the current one travels, and its offset;
    // under _bufferLock.
    std::optional<ReadResult> _nextChunk;
    long long _nextChunkOffset = 0;
    const std::string _session;
    std::atomic<bool> _countedOpen{false};
    // The last caller found to be the owner: its connection and the entries that named
    // its session, checked again at most once a second.
    mutable std::mutex _ownerCacheLock;
    mutable const Ice::Connection* _ownerConnection = nullptr;
    mutable std::string _ownerKey;
    mutable qint64 _ownerCheckedMs = 0;
    // Last: its running call ends before the rest goes.
    std::shared_ptr<CallQueue> _calls;
};

// A transfer the server refuses to hand out (a bound); reason() is for the user.
class STROVEX_EXPORT TransferRefused : public std::runtime_error
{
public:
    explicit TransferRefused(const QString& reason)
        : std::runtime_error(reason.toStdString())
        , _reason(reason)
    {}
    QString reason() const { return _reason; }

private:
    QString _reason;
};

} // namespace Strovex

Q_DECLARE_OPERATORS_FOR_FLAGS(Strovex::FileTransferI::Capabilities)
