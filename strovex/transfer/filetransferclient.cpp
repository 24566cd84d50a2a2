#include "strovex/transfer/filetransferclient.h"

#include "rimefold/asyncwrapper.h"
#include "rimefold/failuretext.h"
#include "rimefold/handoff.h"
#include "rimefold/poolrun.h"
#include "rimefold/threadend.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/transfer/datafilterpipeline.h"
#include "strovex/transfer/filetransferstream.h"

#include "strovex/slice/filetransfer.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureSynchronizer>
#include <QMetaMethod>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <mutex>

#include <sys/stat.h>

namespace Strovex {

namespace {

using namespace std::chrono_literals;

// Thrown inside a worker when the client is being stopped.
struct Stopped
{};

// How often a waiting worker looks at its stop flag.
constexpr auto stopPoll = 20ms;
// Longest a worker waits for one reply.
constexpr int workerCallTimeoutMs = 60000;

const QVector<TransferDataFilterType> compressionFilters{TransferDataFilterType::Compression};

// Calls a transfer keeps out once `done` chunks have come back. The first chunks travel
// one at a time, so a transfer of a few chunks makes its calls as it always did and a
// servant that stops answering early has no calls queued behind the stalled one; from
// the third chunk on the window opens by one per chunk.
int windowFor(int done) { return std::clamp(done - 1, 1, FileTransferClient::transferWindow); }

// What tells an upload that its local file changed under it: the file itself (device and
// inode), its size, and its modification and status-change times, which every write moves.
struct FileState
{
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileState of(const struct stat& info)
    {
        FileState state;
        state.known = true;
        state.device = info.st_dev;
        state.inode = info.st_ino;
        state.size = info.st_size;
        state.modified = info.st_mtim;
        state.changed = info.st_ctim;
        return state;
    }
    static FileState ofHandle(int fd)
    {
        struct stat info;
        return fd >= 0 && ::fstat(fd, &info) == 0 ? of(info) : FileState();
    }
    static FileState ofPath(const QString& path)
    {
        struct stat info;
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? of(info) : FileState();
    }
    bool operator==(const FileState& o) const
    {
        return known && o.known && device == o.device && inode == o.inode && size == o.size
            && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
            && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileState& o) const { return !(*this == o); }
};

QString describe(const std::exception& e) { return Rimefold::failureText(e); }

// A connection that went, here or behind the router (which reports its own failure to
// forward as an unknown local exception naming it).
bool isConnectionLoss(const std::exception& e)
{
    if (dynamic_cast<const Ice::ConnectionLostException*>(&e) || dynamic_cast<const Ice::CloseConnectionException*>(&e)
        || dynamic_cast<const Ice::ConnectFailedException*>(&e)
        || dynamic_cast<const Ice::ConnectionManuallyClosedException*>(&e)
        || dynamic_cast<const Ice::CommunicatorDestroyedException*>(&e)
        || dynamic_cast<const Ice::ObjectAdapterDeactivatedException*>(&e)) {
        return true;
    }
    if (const auto* unknown = dynamic_cast<const Ice::UnknownLocalException*>(&e)) {
        for (const char* kind : {"ConnectionLost", "CloseConnection", "ConnectFailed", "ConnectionRefused",
                                 "ConnectionManuallyClosed", "CommunicatorDestroyed"}) {
            if (unknown->unknown.find(kind) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// The answer of a call whose reply nothing waits for, and a failure only logged: their
// ends, in the Ice thread that lets the call go last, after their run.
std::function<void()> ignoredReply() { return Rimefold::endOrdered(Rimefold::callEnd(), std::function<void()>()); }

template<class F>
auto endAfterRun(F f)
{
    return Rimefold::endOrdered(Rimefold::callEnd(), std::move(f));
}

} // namespace

struct FileTransferClient::Private
{
    BaseQPrx<ProxyFileTransfer, FileTransferPrx> proxy;
    std::shared_ptr<FileTransferPrx> prx;
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    QFutureSynchronizer<void> workers;
    QString remoteFileName;
    long long fileSize = 0;
    mutable std::mutex lock; // remote file name, file size and server reason
    // Why the servant failed the upload, from its push.
    QString serverReason;
    std::atomic<bool> stop{false};
    FileTransferStream* stream = nullptr;
    QThread* streamThread = nullptr;
    // A transfer runs that the servant has not been told the end of.
    std::atomic<bool> open{false};
    std::atomic<bool> streamFailed{false};
    // endStream was called: a stream start still under way sends nothing more.
    bool streamEnding = false;
    bool streamPaused = false;
    // Runs from the download's start to its first dataReady.
    QTimer startBound;
    bool startTimedOut = false;
    bool replyTimedOut = false;
    std::atomic<bool> connectionLost{false};

    // The text of a failure that ends the transfer; notes a lost connection.
    QString failure(const std::exception& e)
    {
        if (isConnectionLoss(e)) {
            connectionLost = true;
        }
        return describe(e);
    }

    // Waits for a remote call from a worker; gives up when the client stops, and with
    // Ice::InvocationTimeoutException when no reply came in time (a servant that holds the
    // request, a communicator without invocation timeout).
    template<class T>
    T wait(std::future<T> future)
    {
        QDeadlineTimer deadline(workerCallTimeoutMs);
        while (future.wait_for(stopPoll) != std::future_status::ready) {
            if (stop) {
                throw Stopped();
            }
            if (deadline.hasExpired()) {
                throw Ice::InvocationTimeoutException(__FILE__, __LINE__);
            }
        }
        return future.get();
    }

    // Pauses a worker for `ms`, returning false at once when the client stops.
    bool pause(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (stop) {
                return false;
            }
            QThread::msleep(5);
        }
        return !stop;
    }
};

FileTransferClient::FileTransferClient(std::shared_ptr<FileTransferPrx> prx,
                                       const std::shared_ptr<Ice::ObjectAdapter>& adapter, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->prx = prx;
    d->adapter = adapter;
    d->proxy = BaseQPrx<ProxyFileTransfer, FileTransferPrx>(prx, adapter);
    d->workers.setCancelOnWait(false);
}

FileTransferClient::~FileTransferClient()
{
    d->stop = true;
    if (d->open.exchange(false)) {
        // Let the servant drop the transfer now rather than at its idle timeout; nobody
        // waits for the answer.
        try {
            d->prx->finishTransferAsync(
                false, ignoredReply(), endAfterRun([](std::exception_ptr) {}));
        } catch (const std::exception&) {
        }
    }
    d->workers.waitForFinished();
    for (const QFuture<void>& worker : d->workers.futures())
        Rimefold::takeUpEnd(worker);
    _cleanStreamHelpers();
}

long long FileTransferClient::getSize() const
{
    std::unique_lock<std::mutex> lock(d->lock);
    return d->fileSize;
}

void FileTransferClient::_setFileSize(long long size)
{
    std::unique_lock<std::mutex> lock(d->lock);
    d->fileSize = size;
}

void FileTransferClient::_setRemoteFileName(const QString& name)
{
    std::unique_lock<std::mutex> lock(d->lock);
    d->remoteFileName = name;
}

QString FileTransferClient::_remoteFileName() const
{
    std::unique_lock<std::mutex> lock(d->lock);
    return d->remoteFileName;
}

// --- Subscriptions

// Subscriptions travel one-way, so the servant could push before it has stored one (the
// push is then lost). The same subscriptions sent two-way (the servant keeps one per
// forwarder and signal) are stored once their futures are ready; they travel together.
namespace {

// `f(args...)` in the client's thread while the client exists: a reply may arrive in
// any thread, and after its client is gone. The relay lives there as long as a reply may use it.
template<class F>
auto inClientThread(FileTransferClient* client, F f)
{
    std::shared_ptr<QObject> relay(new QObject, [](QObject* o) { o->deleteLater(); });
    relay->moveToThread(client->thread());
    // Its end, often in the Ice thread that lets the call go last, after its run.
    return Rimefold::endOrdered(Rimefold::callEnd(),
                                [relay, self = QPointer<FileTransferClient>(client), f = std::move(f)](auto... args) {
                                    Rimefold::invokeQueued(relay.get(), [relay, self, f, args...]() mutable {
                                        if (self) {
                                            f(std::move(args)...);
                                        }
                                    });
                                });
}

} // namespace

void FileTransferClient::_subscribeAsync(std::initializer_list<QMetaMethod> signalList, std::function<void()> done,
                                         std::function<void(std::exception_ptr)> failed)
{
    if (!d->adapter || signalList.size() == 0) {
        done();
        return;
    }
    const auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
        d->adapter->createProxy(d->proxy->identity()));
    auto unanswered = std::make_shared<int>(static_cast<int>(signalList.size()));
    auto answered = inClientThread(this, [unanswered, done] {
        if (--*unanswered == 0) {
            done();
        }
    });
    auto refused = inClientThread(this, [failed](std::exception_ptr failure) { failed(failure); });
    for (const QMetaMethod& signal : signalList) {
        d->prx->connectAsync(forwarder, signal.methodSignature().toStdString(), answered, refused);
    }
}

// A start's failure, told once; a start that ran out of time already failed.
void FileTransferClient::_startFailed(std::exception_ptr failure, const QString& what)
{
    d->startBound.stop();
    d->open = false;
    if (d->startTimedOut) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        Q_EMIT transferFailed(e.message);
    } catch (const std::exception& e) {
        d->replyTimedOut = dynamic_cast<const Ice::InvocationTimeoutException*>(&e) != nullptr;
        Q_EMIT transferFailed(tr("File transfer of %1 failed: %2").arg(what, d->failure(e)));
    } catch (...) {
        Q_EMIT transferFailed(tr("File transfer of %1 failed: %2").arg(what, Rimefold::failureText(failure)));
    }
}

std::vector<std::future<void>> FileTransferClient::_sendSubscriptions(std::initializer_list<QMetaMethod> signalList)
{
    std::vector<std::future<void>> pending;
    if (!d->adapter) {
        return pending;
    }
    const auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
        d->adapter->createProxy(d->proxy->identity()));
    for (const QMetaMethod& signal : signalList) {
        pending.push_back(d->prx->connectAsync(forwarder, signal.methodSignature().toStdString()));
    }
    return pending;
}

// --- End and failure paths

// Tells the servant that the transfer ended well. Done before transferIsFinished goes out,
// so that a client deleted on that signal cannot end the transfer as failed first.
bool FileTransferClient::_endOnServer(const QString& what)
{
    d->open = false;
    try {
        d->wait(d->prx->finishTransferAsync(true));
        return true;
    } catch (const Stopped&) {
    } catch (const std::exception& e) {
        qCCritical(fileTransferLogcat).noquote()
            << "Could not end the transfer of" << what << "on the server:" << describe(e);
    }
    return false;
}

void FileTransferClient::_transferFailed(QString reason)
{
    _stopTransfer();
    Q_EMIT transferFailed(reason);
}

void FileTransferClient::_stopTransfer()
{
    d->open = false;
    try {
        if (QThread::currentThread() == thread()) {
            // Nobody waits for the servant here: it only drops what it holds.
            const QString name = _remoteFileName();
            d->prx->finishTransferAsync(
                false, ignoredReply(),
                endAfterRun([name](std::exception_ptr failure) {
                    qCCritical(fileTransferLogcat).noquote() << "Could not end the transfer of" << name
                                                             << "on the server:" << Rimefold::failureText(failure);
                }));
        } else {
            d->wait(d->prx->finishTransferAsync(false));
        }
    } catch (const Stopped&) {
    } catch (const std::exception& e) {
        qCCritical(fileTransferLogcat).noquote()
            << "Could not end the transfer of" << _remoteFileName() << "on the server:" << describe(e);
    }
}

// --- Download

void FileTransferClient::start(const QString& path, bool compress)
{
    connect(this, &FileTransferClient::transferFailedInternal, this, &FileTransferClient::_transferFailed,
            Qt::DirectConnection);
    connect(
        this, &FileTransferClient::transferIsFinished, this,
        [this, path] {
            qCDebug(fileTransferLogcat).noquote()
                << tr("File %1 has been transferred to %2").arg(_remoteFileName(), path);
        },
        Qt::DirectConnection);
    connect(d->proxy.get(), &ProxyFileTransfer::timeout, this, [this] {
        d->startBound.stop();
        d->stop = true;
        d->open = false;
        Q_EMIT transferFailed(tr("File transfer timed out"));
    });
    connect(d->proxy.get(), &ProxyFileTransfer::preparationFailure, this, [this](QString reason) {
        d->startBound.stop();
        d->stop = true;
        d->open = false;
        Q_EMIT transferFailed(reason);
    });
    d->startBound.setSingleShot(true);
    connect(&d->startBound, &QTimer::timeout, this, [this] {
        d->startTimedOut = true;
        d->stop = true;
        _transferFailed(
            tr("The server did not start sending %1 within %2 s: its notifications do not reach this client")
                .arg(_remoteFileName())
                .arg(startTimeoutMs / 1000));
    });
    connect(d->proxy.get(), &ProxyFileTransfer::dataReady, this, [this, path, compress](qlonglong size) {
        // Too late: the download has failed.
        if (d->startTimedOut)
            return;
        d->startBound.stop();
        d->workers.addFuture(
            Rimefold::runInPool([this, path, size, compress] { _getFileThread(path, size, compress); }));
    });

    // Nothing waits: size, name and the subscriptions travel together, one round trip;
    // the download starts on the servant's dataReady push, which must find our subscription.
    struct Start
    {
        long long size = 0;
        QString name;
        int unanswered = 3;
        bool failed = false;
    };
    auto start = std::make_shared<Start>();
    auto failed = [this, start](std::exception_ptr failure) {
        if (start->failed) {
            return;
        }
        start->failed = true;
        _startFailed(failure, _remoteFileName());
    };
    auto answered = [this, start, failed] {
        if (start->failed || --start->unanswered > 0) {
            return;
        }
        // The signals reach receivers: a newer transfer may replace this one meanwhile,
        // and its owner delete this client.
        const QPointer<FileTransferClient> self(this);
        _setFileSize(start->size);
        Q_EMIT fileSize(start->size);
        if (!self) {
            return;
        }
        _setRemoteFileName(start->name);
        Q_EMIT fileName(start->name);
        if (!self) {
            return;
        }
        d->open = true;
        d->startTimedOut = false;
        d->startBound.start(startTimeoutMs);
        d->prx->startTransferAsync(
            FileTransferType::Download, ignoredReply(), inClientThread(this, failed));
    };
    d->prx->getSizeAsync(inClientThread(this,
                                        [start, answered](long long size) {
                                            start->size = size;
                                            answered();
                                        }),
                         inClientThread(this, failed));
    d->prx->getFileNameAsync(inClientThread(this,
                                            [start, answered](QString name) {
                                                start->name = std::move(name);
                                                answered();
                                            }),
                             inClientThread(this, failed));
    _subscribeAsync({QMetaMethod::fromSignal(&ProxyFileTransfer::dataReady),
                     QMetaMethod::fromSignal(&ProxyFileTransfer::preparationFailure)},
                    answered, failed);
}

bool FileTransferClient::timedOut() const { return d->startTimedOut || d->replyTimedOut; }

bool FileTransferClient::connectionLost() const { return d->connectionLost; }

void FileTransferClient::_getFileThread(QString path, long long size, bool compress)
{
    try {
        _download(path, size, compress);
    } catch (const Stopped&) {
    } catch (const std::exception& e) {
        Q_EMIT transferFailedInternal(tr("File transfer of %1 failed: %2").arg(_remoteFileName(), d->failure(e)));
    }
}

void FileTransferClient::_download(const QString& path, long long size, bool compress)
{
    const long long announced = getSize();
    if (announced < 0 || size < 0) {
        const QString text = tr("File %1 is empty").arg(_remoteFileName());
        qCCritical(fileTransferLogcat).noquote() << text;
        Q_EMIT transferFailedInternal(text);
        return;
    }
    // Written beside the destination and renamed over it once complete: a failed or
    // cancelled download leaves the previous file as it was, and no partial one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        const QString text = tr("File %1 cannot be opened").arg(path);
        qCCritical(fileTransferLogcat).noquote() << text;
        Q_EMIT transferFailedInternal(text);
        return;
    }
    DataFilterPipeline pipeline;
    if (compress && size > 0) {
        d->wait(d->prx->setDataTransferFiltersAsync(compressionFilters));
        pipeline = createDataTransferFilterPipeline(compressionFilters);
    }

    // Each chunk goes to disk as it arrives while the next ones travel: at most
    // transferWindow chunks are asked for ahead (see windowFor), so memory holds that
    // many and one being restored and written. The calls carry no offset: the servant
    // hands the chunks out in the order its adapter dispatches the calls, which is the
    // order they were sent (one worker, one connection, a serializing server adapter); a
    // call served out of turn fails the transfer there (FileTransferI).
    long long received = 0;
    int chunksIn = 0;
    QElapsedTimer stalled;
    std::deque<std::future<QByteArray>> pending;
    auto fill = [&] {
        while (!d->stop && static_cast<int>(pending.size()) < windowFor(chunksIn)
               && received + static_cast<long long>(pending.size()) * maxTransferChunkSize < size) {
            pending.push_back(d->prx->readChunkAsync());
        }
    };
    if (size > 0 && !d->stop) {
        Q_EMIT percentTransfer(0);
    }
    fill();
    while (!pending.empty()) {
        QByteArray chunk = d->wait(std::move(pending.front()));
        pending.pop_front();
        // A compressed chunk states its restored size up front: the next ones are asked
        // for before this one is restored. A size that lies fails the restoring below.
        long long restoredSize = chunk.size();
        bool restored = !compress;
        if (compress) {
            restoredSize = chunk.size() >= 4 ? qFromBigEndian<quint32>(chunk.constData()) : 0;
            if (restoredSize == 0) {
                chunk = pipeline.unfilterSync(std::move(chunk));
                restoredSize = chunk.size();
                restored = true;
            }
        }
        if (restoredSize == 0) {
            // Short of the announced size the servant has nothing more (the file
            // shrank): give it a moment, then fail rather than ask for ever.
            if (!stalled.isValid()) {
                stalled.start();
            } else if (stalled.elapsed() >= stallTimeoutMs) {
                Q_EMIT transferFailedInternal(
                    tr("File transfer of %1 stalled: the server sent no more data").arg(_remoteFileName()));
                return;
            }
            if (pending.empty() && !d->pause(50)) {
                return;
            }
            fill();
            continue;
        }
        stalled.invalidate();
        received += restoredSize;
        ++chunksIn;
        if (received < size && !d->stop) {
            Q_EMIT percentTransfer(static_cast<int>(received * 100 / size));
            fill();
        }
        if (!restored) {
            chunk = pipeline.unfilterSync(std::move(chunk));
        }
        if (file.write(chunk) != chunk.size()) {
            Q_EMIT transferFailedInternal(tr("Could not write all data to %1").arg(path));
            return;
        }
        if (d->stop) {
            return;
        }
        if (received >= size) {
            // Calls still out could only bring what the file grew by since it was
            // announced; that was never part of the transfer.
            break;
        }
    }
    if (d->stop) {
        return;
    }
    if (!file.commit()) {
        Q_EMIT transferFailedInternal(tr("Could not write all data to %1").arg(path));
        return;
    }
    // The data is all here: a servant that cannot be told so only delays its clean-up.
    if (!_endOnServer(_remoteFileName()) && d->stop) {
        return;
    }
    Q_EMIT percentTransfer(100);
    Q_EMIT transferIsFinished();
}

// --- Upload

void FileTransferClient::startUpload(const QString& path, bool compress)
{
    connect(this, &FileTransferClient::transferFailedInternal, this, &FileTransferClient::_transferFailed,
            Qt::DirectConnection);
    connect(
        this, &FileTransferClient::transferIsFinished, this,
        [this, path] {
            qCDebug(fileTransferLogcat).noquote()
                << tr("File %1 has been transferred to %2").arg(path, _remoteFileName());
        },
        Qt::DirectConnection);
    connect(d->proxy.get(), &ProxyFileTransfer::timeout, this, [this] {
        d->stop = true;
        d->open = false;
        Q_EMIT transferFailed(tr("File transfer timed out"));
    });
    // Read by the worker once a chunk was refused (_uploadFailure).
    connect(d->proxy.get(), &ProxyFileTransfer::preparationFailure, this, [this](QString reason) {
        std::unique_lock<std::mutex> lock(d->lock);
        d->serverReason = reason;
    });

    // Nothing waits. Subscribed before the first chunk leaves, so that no reason can be missed.
    auto failed = [this, path](std::exception_ptr failure) { _startFailed(failure, path); };
    _subscribeAsync(
        {QMetaMethod::fromSignal(&ProxyFileTransfer::preparationFailure)},
        [this, path, compress, failed] {
            d->open = true;
            d->prx->startTransferAsync(
                FileTransferType::Upload,
                inClientThread(this,
                               [this, path, compress] {
                                   d->workers.addFuture(Rimefold::runInPool(
                                       [this, path, compress] { _uploadFileThread(path, compress); }));
                               }),
                inClientThread(this, failed));
        },
        failed);
}

void FileTransferClient::_uploadFileThread(QString path, bool compress)
{
    try {
        _upload(path, compress);
    } catch (const Stopped&) {
    } catch (const std::exception& e) {
        Q_EMIT transferFailedInternal(tr("File transfer of %1 failed: %2").arg(path, d->failure(e)));
    }
}

void FileTransferClient::_upload(const QString& path, bool compress)
{
    if (path.isEmpty()) {
        Q_EMIT transferFailedInternal(tr("Cannot upload file with empty path"));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Q_EMIT transferFailedInternal(tr("File %1 cannot be opened").arg(path));
        return;
    }
    DataFilterPipeline pipeline;
    if (compress) {
        d->wait(d->prx->setDataTransferFiltersAsync(compressionFilters));
        pipeline = createDataTransferFilterPipeline(compressionFilters);
    }

    // The file as it is when the upload starts: a file that changes while it is read
    // would be stored as neither its old nor its new content.
    const FileState before = FileState::ofHandle(file.handle());
    const long long total = before.known ? static_cast<long long>(before.size) : file.size();
    _setFileSize(total);
    const QString changedText = tr("The file %1 changed while it was uploaded; nothing was stored.")
                                    .arg(QFileInfo(path).fileName());
    // The next chunks are read and filtered while earlier ones travel: at most
    // transferWindow writeFile calls are out (see windowFor), and the servant writes the
    // chunks in the order its adapter dispatches the calls (see _download).
    struct Chunk
    {
        QByteArray data; // filtered
        int size = 0;    // before filtering
        bool ok = true;
    };
    long long readSoFar = 0;
    bool changed = false;
    auto readNext = [&] {
        Chunk chunk;
        if (changed) {
            return chunk;
        }
        const long long left = total - readSoFar;
        // One byte past the announced size tells a file that grew.
        const qint64 want = std::min<long long>(maxTransferChunkSize, std::max<long long>(left, 1));
        QByteArray raw(static_cast<int>(want), Qt::Uninitialized);
        const qint64 n = file.read(raw.data(), want);
        chunk.ok = n >= 0;
        raw.resize(n < 0 ? 0 : static_cast<int>(n));
        readSoFar += raw.size();
        // Short of the size (it shrank), past it (it grew), or written meanwhile.
        if (n >= 0
            && ((n == 0 && readSoFar < total) || readSoFar > total || FileState::ofHandle(file.handle()) != before)) {
            changed = true;
            return Chunk();
        }
        chunk.size = raw.size();
        if (chunk.size > 0) {
            chunk.data = pipeline.filterSync(std::move(raw));
        }
        return chunk;
    };
    struct Sent
    {
        std::future<long long> written;
        int size;
    };
    std::deque<Sent> pending;
    Chunk next = readNext();
    long long sent = 0;
    int chunksDone = 0;
    for (;;) {
        if (d->stop) {
            return;
        }
        if (changed) {
            // The servant is told the upload failed and drops what it received.
            Q_EMIT transferFailedInternal(changedText);
            return;
        }
        while (next.ok && next.size > 0 && static_cast<int>(pending.size()) < windowFor(chunksDone)) {
            const int n = next.size;
            pending.push_back({d->prx->writeFileAsync(std::move(next.data)), n});
            next = readNext();
        }
        if (!next.ok) {
            Q_EMIT transferFailedInternal(tr("Read operation on file %1 failed").arg(path));
            return;
        }
        if (pending.empty()) {
            if (changed) {
                continue;
            }
            break; // every chunk is written
        }
        Sent front = std::move(pending.front());
        pending.pop_front();
        const long long written = d->wait(std::move(front.written));
        // The servant answers the restored byte count; anything else lost data.
        if (written != front.size) {
            Q_EMIT transferFailedInternal(_uploadFailure(path));
            return;
        }
        sent += front.size;
        ++chunksDone;
        // A file that grew since it was measured would go past 100.
        Q_EMIT percentTransfer(total > 0 ? static_cast<int>(qMin<long long>(100, sent * 100 / total)) : 100);
    }
    // What was sent is the whole file as it was at the start, and the file is still that
    // one: not written since, nor replaced under its name.
    if (sent != total || FileState::ofHandle(file.handle()) != before || FileState::ofPath(path) != before) {
        Q_EMIT transferFailedInternal(changedText);
        return;
    }
    _setRemoteFileName(d->wait(d->prx->getFileNameAsync()));
    // The servant keeps the upload only once told it ended well.
    if (!_endOnServer(path)) {
        if (!d->stop) {
            Q_EMIT transferFailed(tr("File %1 could not be uploaded").arg(path));
        }
        return;
    }
    Q_EMIT transferIsFinished();
}

QString FileTransferClient::_uploadFailure(const QString& path)
{
    // The servant pushes why it took no more (its bound, its disk) as it answers -1; the
    // push travels apart from the answer, so it may come a moment later.
    QElapsedTimer waited;
    waited.start();
    QString reason;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(d->lock);
            reason = d->serverReason;
        }
        if (!reason.isEmpty() || waited.elapsed() >= serverReasonWaitMs || !d->pause(10)) {
            break;
        }
    }
    return reason.isEmpty() ? tr("File %1 could not be uploaded").arg(path)
                            : tr("File %1 could not be uploaded: %2").arg(path, reason);
}

// --- Removal

void FileTransferClient::startRemove()
{
    connect(this, &FileTransferClient::transferFailedInternal, this, &FileTransferClient::_transferFailed,
            Qt::DirectConnection);
    // Nothing waits: the name, then the removal, then its end, each on the reply before.
    auto cannot = [this](std::exception_ptr failure) {
        Q_EMIT transferFailed(tr("The file cannot be removed: %1").arg(Rimefold::failureText(failure)));
    };
    auto removed = [this] {
        const QString name = _remoteFileName();
        qCDebug(fileTransferLogcat).noquote() << tr("File %1 has been deleted on the server").arg(name);
        // Told before transferIsFinished goes out, so that a client deleted on that
        // signal cannot end the removal as failed first.
        d->open = false;
        d->prx->finishTransferAsync(true, inClientThread(this, [this] { Q_EMIT transferIsFinished(); }),
                                    inClientThread(this, [this, name](std::exception_ptr failure) {
                                        qCCritical(fileTransferLogcat).noquote()
                                            << "Could not end the removal of" << name
                                            << "on the server:" << Rimefold::failureText(failure);
                                        Q_EMIT transferIsFinished();
                                    }));
    };
    d->prx->getFileNameAsync(inClientThread(this,
                                            [this, removed](QString name) {
                                                _setRemoteFileName(name);
                                                d->open = true;
                                                d->prx->removeFileAsync(
                                                    inClientThread(this, removed),
                                                    inClientThread(this, [this, name](std::exception_ptr) {
                                                        _transferFailed(tr("File %1 cannot be removed").arg(name));
                                                    }));
                                            }),
                             inClientThread(this, cannot));
}

// --- Stream

bool FileTransferClient::startStreamToSignals(bool compress)
{
    d->open = true;
    d->streamEnding = false;
    auto failed = [this](std::exception_ptr failure) {
        d->open = false;
        _cleanStreamHelpers();
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const Error& e) {
            text = e.message;
        } catch (const std::exception& e) {
            // An Ice failure (an expired servant, a lost connection) is the transfer's end too.
            text = tr("File transfer of %1 failed: %2").arg(_remoteFileName(), d->failure(e));
        } catch (...) {
            text = tr("File transfer of %1 failed: %2").arg(_remoteFileName(), Rimefold::failureText(failure));
        }
        qCCritical(fileTransferLogcat).noquote() << text;
        Q_EMIT transferFailed(text);
    };
    auto pipeline = std::make_shared<DataFilterPipeline>();
    // Once the servant streams (and its filters are set): the helpers listen, then the
    // stream begins. An end asked meanwhile sends nothing more.
    auto begin = [this, pipeline, failed] {
        if (d->streamEnding || d->stop) {
            return;
        }
        d->stream = new FileTransferStream(d->proxy);
        d->stream->setPaused(d->streamPaused);
        d->streamThread = new QThread(this);
        d->stream->moveToThread(d->streamThread);
        Rimefold::markEnd(d->streamThread);
        // Connected before its thread starts, which then sees the connections made here.
        d->stream->listen();
        d->streamThread->start(QThread::InheritPriority);
        connect(d->stream, &FileTransferStream::availableStreamData, this, [this, pipeline](QByteArray data) {
            if (d->streamFailed) {
                return;
            }
            try {
                Q_EMIT availableStreamData(pipeline->unfilterSync(std::move(data)));
            } catch (const std::exception& e) {
                d->streamFailed = true;
                _transferFailed(tr("File transfer of %1 failed: %2").arg(_remoteFileName(), d->failure(e)));
            }
            // A receiver may have ended the stream meanwhile.
            if (d->stream) {
                d->stream->chunkTaken();
            }
        });
        connect(d->stream, &FileTransferStream::streamFailed, this, [this](QString reason) {
            if (!d->streamFailed.exchange(true)) {
                _transferFailed(tr("File transfer of %1 failed: %2").arg(_remoteFileName(), reason));
            }
        });
        connect(d->stream, &FileTransferStream::streamFinished, this, [this] {
            d->open = false;
            _cleanStreamHelpers();
            if (d->streamFailed) {
                return;
            }
            Q_EMIT percentTransfer(100);
            Q_EMIT transferIsFinished();
        });
        d->prx->beginStreamAsync(ignoredReply(), inClientThread(this, failed));
    };
    try {
        d->prx->startTransferAsync(
            FileTransferType::Stream,
            inClientThread(this,
                           [this, compress, pipeline, begin, failed] {
                               if (!compress) {
                                   begin();
                                   return;
                               }
                               d->prx->setDataTransferFiltersAsync(
                                   compressionFilters,
                                   inClientThread(this,
                                                  [pipeline, begin] {
                                                      *pipeline = createDataTransferFilterPipeline(compressionFilters);
                                                      begin();
                                                  }),
                                   inClientThread(this, failed));
                           }),
            inClientThread(this, failed));
    } catch (const std::exception& e) {
        d->open = false;
        qCCritical(fileTransferLogcat).noquote()
            << tr("File transfer of %1 failed: %2").arg(_remoteFileName(), d->failure(e));
        return false;
    }
    return true;
}

void FileTransferClient::endStream()
{
    d->open = false;
    d->streamEnding = true;
    try {
        d->prx->finishTransferAsync(
            true, ignoredReply(), inClientThread(this, [this](std::exception_ptr failure) {
                QString text;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    text = d->failure(e);
                } catch (...) {
                    text = Rimefold::failureText(failure);
                }
                Q_EMIT transferFailed(tr("File transfer of %1 failed: %2").arg(_remoteFileName(), text));
            }));
    } catch (const std::exception& e) {
        Q_EMIT transferFailed(tr("File transfer of %1 failed: %2").arg(_remoteFileName(), d->failure(e)));
    }
}

void FileTransferClient::setStreamPaused(bool paused)
{
    d->streamPaused = paused;
    if (d->stream) {
        d->stream->setPaused(paused);
    }
}

void FileTransferClient::_cleanStreamHelpers()
{
    if (d->stream) {
        d->stream->stop();
    }
    if (d->streamThread) {
        d->streamThread->quit();
        // The stream's last signals are seen before it goes.
        Rimefold::joinEnded(d->streamThread, ULONG_MAX);
        delete d->streamThread;
        d->streamThread = nullptr;
    }
    if (d->stream) {
        delete d->stream;
        d->stream = nullptr;
    }
}

// --- FileTransferStream

FileTransferStream::FileTransferStream(BaseQPrx<ProxyFileTransfer, FileTransferPrx> proxy)
    : _proxy(std::move(proxy))
{}

FileTransferStream::~FileTransferStream()
{
    _stop = true;
    if (_dataConnection) {
        disconnect(_dataConnection);
    }
    if (_finishedConnection) {
        disconnect(_finishedConnection);
    }
    _proxy.reset();
}

void FileTransferStream::stop() { _stop = true; }

void FileTransferStream::setPaused(bool paused)
{
    if (_paused.exchange(paused) && !paused) {
        _pullLater();
    }
}

void FileTransferStream::chunkTaken()
{
    if (_inFlight.fetch_sub(1) == maxChunksInFlight) {
        _pullLater();
    }
}

void FileTransferStream::_pullLater()
{
    Rimefold::invokeQueued(this, [this] { _pull(); });
}

void FileTransferStream::listen()
{
    _dataConnection = connect(_proxy.get(), &ProxyFileTransfer::dataReady, this, [this](qlonglong) {
        ++_owed;
        _pull();
    });
    _finishedConnection = connect(_proxy.get(), &ProxyFileTransfer::streamFinished, this, [this] {
        disconnect(_dataConnection);
        // Chunks the servant queued before it stopped are still ours.
        _finishing = true;
        _pull();
    });
}

QByteArray FileTransferStream::_readChunk()
{
    auto prx = Ice::uncheckedCast<FileTransferPrx>(_proxy->emitterProxy());
    auto future = prx->readChunkAsync();
    QDeadlineTimer deadline(workerCallTimeoutMs);
    while (future.wait_for(stopPoll) != std::future_status::ready) {
        if (_stop) {
            throw Stopped();
        }
        if (deadline.hasExpired()) {
            throw Ice::InvocationTimeoutException(__FILE__, __LINE__);
        }
    }
    return future.get();
}

void FileTransferStream::_pull()
{
    bool ended = false;
    try {
        while (!_stop && (_owed > 0 || _finishing)) {
            if (_paused || _inFlight >= maxChunksInFlight) {
                return;
            }
            QByteArray chunk = _readChunk();
            if (_owed > 0) {
                --_owed;
            }
            if (chunk.isEmpty()) {
                if (_finishing) {
                    ended = true;
                    break;
                }
                continue;
            }
            ++_inFlight;
            Q_EMIT availableStreamData(chunk);
        }
        ended = ended || _finishing;
    } catch (const Stopped&) {
        ended = _finishing;
    } catch (const std::exception& e) {
        _stop = true;
        Q_EMIT streamFailed(describe(e));
        ended = _finishing;
    }
    if (ended) {
        _finishing = false;
        Q_EMIT streamFinished();
    }
}

} // namespace Strovex

#include "moc_filetransferclient.cpp"
#include "moc_filetransferstream.cpp"
