/*
 * Produces an entity's packet captures and memory dumps and hands their files to clients. A
 * capture is driven by a repeating timer tick that appends synthetic packets to a pcap file until
 * a limit, a stop or a release, and a dump is written in one go when its delay is over. Downloads
 * pass through a TransferSet, which publishes a transfer servant under its own name and, for a
 * live capture, wraps it so that the stream ends after the last byte. Capture and dump state is
 * guarded by the shared recursive state mutex, while signals, owner callbacks and transfer work
 * run after it is released. Both objects must be owned by a shared_ptr and begun before use.
 */
#include "platform/standin/entity/entitycore.h"
#include "platform/standin/entity/pcapwriter.h"

#include "platform/standin/core/standin.h"

#include "common/helpers/logcategory.h"
#include "strovex/transfer/filetransferi.h"

#include <Ice/Communicator.h>
#include <Ice/ObjectAdapter.h>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace Standin::EntityArea {

namespace {

// Transfer servants live on an adapter nobody can reach; clients reach them only
// through their published name.
std::shared_ptr<Ice::ObjectAdapter> privateAdapter(const std::shared_ptr<Ice::Communicator>& communicator)
{
    static std::mutex mutex;
    static std::shared_ptr<Ice::ObjectAdapter> adapter;
    std::lock_guard<std::mutex> lock(mutex);
    // The adapter is kept for later transfers and made anew when the communicator has changed or
    // the adapter was deactivated, as happens when a server is restarted within one process.
    // Without this test a second server would get servants on a dead adapter.
    if (!adapter || adapter->getCommunicator() != communicator || adapter->isDeactivated())
        adapter = communicator->createObjectAdapter(std::string());
    return adapter;
}

} // namespace

// A live capture stream (outside the anonymous namespace: TransferSet::Entry holds one).
// The framework's servant does the work; this one ends the stream once the capture has
// stopped growing, which the framework's servant cannot tell.
class CaptureStreamI
    : public _Strovex_FileTransfer
    , public std::enable_shared_from_this<CaptureStreamI>
{
public:
    // Shares ownership of the inner servant, which does the reading. The path is kept just to
    // measure the file once the capture has stopped and to touch it.
    CaptureStreamI(std::shared_ptr<Strovex::FileTransferI> inner, QString path)
        : _inner(std::move(inner))
        , _path(std::move(path))
    {
        // Direct: the inner servant's emissions become ours, from whatever thread.
        QObject::connect(_inner.get(), &_Strovex_FileTransfer::streamFinished, this,
                         &_Strovex_FileTransfer::streamFinished, Qt::DirectConnection);
        QObject::connect(_inner.get(), &_Strovex_FileTransfer::timeout, this, &_Strovex_FileTransfer::timeout,
                         Qt::DirectConnection);
        QObject::connect(_inner.get(), &_Strovex_FileTransfer::dataReady, this, &_Strovex_FileTransfer::dataReady,
                         Qt::DirectConnection);
        QObject::connect(_inner.get(), &_Strovex_FileTransfer::preparationFailure, this,
                         &_Strovex_FileTransfer::preparationFailure, Qt::DirectConnection);
    }

    // The last reference may go in an Ice thread, and the inner servant's own last one goes
    // to the main thread to be deleted there: the connections to it end while it is still
    // held, or this object's QObject destructor would look at the inner one as it is freed.
    ~CaptureStreamI() override { QObject::disconnect(_inner.get(), nullptr, this, nullptr); }

    using Failure = std::function<void(std::exception_ptr)>;

    // Notes whether a filter is in force before the call is passed on, because _drained() cannot
    // compare filtered chunks with the file's size. An empty list switches byte counting on again.
    void setDataTransferFiltersAsync(QVector<Strovex::TransferDataFilterType> filters, std::function<void()> response,
                                     Failure failure, const Ice::Current& c) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _filtered = !filters.isEmpty();
        }
        _inner->setDataTransferFiltersAsync(std::move(filters), std::move(response), std::move(failure), c);
    }
    void startTransferAsync(Strovex::FileTransferType type, std::function<void()> response, Failure failure,
                            const Ice::Current& c) override
    {
        _inner->startTransferAsync(type, std::move(response), std::move(failure), c);
    }
    void finishTransferAsync(bool success, std::function<void()> response, Failure failure,
                             const Ice::Current& c) override
    {
        _inner->finishTransferAsync(success, std::move(response), std::move(failure), c);
    }
    void readChunkAsync(std::function<void(const QByteArray&)> response, Failure failure, const Ice::Current& c) override
    {
        // The callback holds a strong reference, so the counters it updates outlive a release of
        // the stream that happens while the read is pending.
        const auto self = shared_from_this();
        _inner->readChunkAsync(
            [self, response = std::move(response)](const QByteArray& chunk) {
                bool endNow = false;
                {
                    std::lock_guard<std::mutex> lock(self->_mutex);
                    self->_delivered += chunk.size();
                    // _live must be tested before _drained(): until sourceEnded() runs, _endSize
                    // is 0 and _drained() is true for any count. With an end size of 1000 and 600
                    // bytes delivered, a chunk of 400 brings the count to 1000 and ends the
                    // stream.
                    endNow = self->_begun && !self->_live && self->_drained();
                }
                // Outside the lock, since _endLater() takes the same non-recursive mutex. The end
                // itself comes from a later timer, so scheduling it before the response does not
                // cut off this chunk.
                if (endNow)
                    self->_endLater();
                response(chunk);
            },
            std::move(failure), c);
    }
    void writeFileAsync(QByteArray data, std::function<void(long long)> response, Failure failure,
                        const Ice::Current& c) override
    {
        _inner->writeFileAsync(std::move(data), std::move(response), std::move(failure), c);
    }
    // A stream may be begun after its capture has stopped. Then nobody else will end it: either
    // there is nothing left to read and the end is scheduled here, or the stall watch that
    // sourceEnded() leaves out for an unbegun stream is started here.
    void beginStreamAsync(std::function<void()> response, Failure failure, const Ice::Current& c) override
    {
        const auto self = shared_from_this();
        _inner->beginStreamAsync(
            [self, response = std::move(response)] {
                bool endNow = false;
                bool ended = false;
                {
                    std::lock_guard<std::mutex> lock(self->_mutex);
                    self->_begun = true;
                    ended = !self->_live;
                    endNow = ended && self->_drained();
                }
                if (endNow)
                    self->_endLater();
                else if (ended)
                    self->_watchStall(-1, 0);
                response();
            },
            std::move(failure), c);
    }
    void removeFileAsync(std::function<void()> response, Failure failure, const Ice::Current& c) override
    {
        _inner->removeFileAsync(std::move(response), std::move(failure), c);
    }
    void getSizeAsync(std::function<void(long long)> response, Failure failure, const Ice::Current& c) override
    {
        _inner->getSizeAsync(std::move(response), std::move(failure), c);
    }
    void getFileNameAsync(std::function<void(const QString&)> response, Failure failure, const Ice::Current& c) override
    {
        _inner->getFileNameAsync(std::move(response), std::move(failure), c);
    }

    // The capture stopped: a begun stream ends once its reader has had the whole file.
    void sourceEnded()
    {
        bool endNow = false;
        bool begun = false;
        {
            // Called after the capture has cleared its running flag, so the file no longer grows
            // and the size taken here is final. It can run again for the same stream, because a
            // later stream download of a stopped capture calls it for the whole set; _ending lets
            // just one end through.
            std::lock_guard<std::mutex> lock(_mutex);
            _live = false;
            _endSize = QFileInfo(_path).size();
            begun = _begun;
            endNow = _begun && _drained();
        }
        if (endNow) {
            _endLater();
            return;
        }
        // The stream reads on the file's change events: a touch makes it read the capture's
        // last bytes even where their event was folded into one it had already served.
        QFile file(_path);
        // The file must be open for its time to be set, and ReadWrite opens it without truncating
        // what was captured.
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        // The watch starts with -1, which no byte count can equal, so the first check merely sets
        // the baseline.
        if (begun)
            _watchStall(-1, 0);
    }

    void setLive(bool live)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _live = live;
    }

    std::shared_ptr<Strovex::FileTransferI> inner() const { return _inner; }

private:
    // Every byte of the ended capture was read. Compressed chunks do not count file bytes:
    // such a stream ends on the grace alone.
    bool _drained() const { return _filtered || _delivered >= _endSize; }
    // An ended capture's stream whose reader gets nothing more for stallEndMs ends all the
    // same: its client must not wait without end for bytes that will not come. A slow
    // reader still takes bytes now and then (the client's pauses are short).
    static constexpr int stallCheckMs = 500;
    static constexpr int stallEndMs = 10000;
    // Each check schedules the next with the count it saw. At 500 ms a check and a limit of 10000
    // ms, 20 quiet checks in a row are needed; the first check only records the count, so a reader
    // that takes nothing is ended after 21 checks, about 10.5 seconds. Any new byte sets the quiet
    // count back to 0.
    void _watchStall(qint64 seen, int quiet)
    {
        // A weak reference, so that a waiting check does not keep a released stream alive.
        const std::weak_ptr<CaptureStreamI> weak = weak_from_this();
        laterOnMain(stallCheckMs, [weak, seen, quiet] {
            const auto self = weak.lock();
            if (!self)
                return;
            qint64 delivered = 0;
            qint64 endSize = 0;
            {
                std::lock_guard<std::mutex> lock(self->_mutex);
                // The end is already scheduled, so this chain of checks stops here.
                if (self->_ending)
                    return;
                delivered = self->_delivered;
                endSize = self->_endSize;
            }
            const int stillQuiet = delivered == seen ? quiet + 1 : 0;
            if (stillQuiet * stallCheckMs >= stallEndMs) {
                qWarning().noquote() << "Capture stream of" << self->_path << "ended with" << delivered << "of"
                                     << endSize << "bytes read: nothing more came for" << stallEndMs << "ms";
                self->_endLater();
                return;
            }
            self->_watchStall(delivered, stillQuiet);
        });
    }
    // Schedules the end once, however many of the read, begin, stop and stall paths ask for it.
    // The grace period gives the reader time to take the last chunk before the transfer is
    // finished.
    void _endLater()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_ending)
                return;
            _ending = true;
        }
        // If the set is released during the grace period the inner servant may be gone, and then
        // there is nothing left to finish.
        std::weak_ptr<Strovex::FileTransferI> weak = _inner;
        laterOnMain(entityTimings().streamGraceMs, [weak] {
            if (auto inner = weak.lock())
                inner->finishTransfer(true, Ice::Current());
        });
    }

    std::shared_ptr<Strovex::FileTransferI> _inner;
    QString _path;
    // Guards the flags and counters below, which Ice callbacks and main-thread timers both touch.
    // It is not recursive: release it before calling _endLater().
    std::mutex _mutex;
    bool _begun = false;
    bool _live = true;
    bool _filtered = false;
    bool _ending = false;
    qint64 _delivered = 0;
    // Means something only once _live is false; until then it is 0.
    qint64 _endSize = 0;
};

// --- TransferSet

struct TransferSet::Entry
{
    // The published name, needed to unpublish the servant later. `stream` stays null for a plain
    // download, which is how finishStreams() tells the two apart.
    QString name;
    std::shared_ptr<Strovex::FileTransferI> inner;
    std::shared_ptr<CaptureStreamI> stream;
};

TransferSet::~TransferSet() { releaseAll(); }

// Returns null without a communicator. Strovex::TransferRefused can leave this method before
// anything is published or listed, and the callers turn it into their own kind of failure.
std::shared_ptr<Strovex::FileTransferPrx> TransferSet::serve(const std::shared_ptr<Ice::Communicator>& communicator,
                                                             const QString& path, const QString& root, bool stream,
                                                             const Ice::Current& current)
{
    if (!communicator)
        return nullptr;
    auto entry = std::make_shared<Entry>();
    // A new UUID for each transfer lets the same file be downloaded several times at once without
    // two servants sharing a name.
    entry->name = QStringLiteral("transfer-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // An abandoned download goes after a minute without activity; a stream stays until
    // its capture goes.
    entry->inner = Strovex::FileTransferI::create(
        path, privateAdapter(communicator),
        stream ? Strovex::FileTransferI::CanStream : Strovex::FileTransferI::Capabilities(), stream ? 0 : 60000, root,
        QRimeObject::callerSession(current).value_or(std::string()));
    std::shared_ptr<Strovex::FileTransferPrx> prx;
    if (stream) {
        entry->stream = std::make_shared<CaptureStreamI>(entry->inner, path);
        prx = publishTransfer(entry->stream, entry->name);
    } else {
        prx = publishTransfer(entry->inner, entry->name);
        const QString name = entry->name;
        // The callback is stored in a connection of the inner servant itself, so a strong
        // reference here would be a cycle that keeps the servant alive for good.
        std::weak_ptr<Strovex::FileTransferI> weak = entry->inner;
        auto done = [name, weak] {
            unpublish(name);
            if (auto inner = weak.lock())
                inner->destroy();
        };
        QObject::connect(entry->inner.get(), &Strovex::FileTransferI::transferIsFinished, entry->inner.get(), done);
        QObject::connect(entry->inner.get(), &_Strovex_FileTransfer::timeout, entry->inner.get(), done);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _entries << entry;
    return prx;
}

// Works on a copy of the list, so the file access and timers of sourceEnded() run without the
// set's lock. The shared pointers in the copy keep the entries valid if releaseAll() empties the
// set meanwhile.
void TransferSet::finishStreams()
{
    QList<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        entries = _entries;
    }
    for (const auto& entry : entries) {
        if (entry->stream)
            entry->stream->sourceEnded();
    }
}

// The swap empties the set under the lock, so a second call, such as the one from the destructor,
// finds nothing to do. The name goes before the servant is destroyed, so that clients cannot look
// up a servant already on its way out.
void TransferSet::releaseAll()
{
    QList<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        entries.swap(_entries);
    }
    for (const auto& entry : entries) {
        unpublish(entry->name);
        entry->inner->destroy();
    }
}

// --- CaptureI

namespace {

// The entity refused the filters that do not read before it made the capture.
Pcap::Filter readFilter(const QString& text)
{
    QString error;
    return Pcap::Filter::parse(text, &error);
}

} // namespace

CaptureI::CaptureI(std::weak_ptr<EntityCore> owner, long long entityId, int id, const Qsm::CaptureJobOptions& options,
                   const QString& path)
    : _owner(std::move(owner))
    , _entityId(entityId)
    , _id(id)
    , _options(options)
    , _filter(readFilter(options.filters))
    , _path(path)
{
    _info.path = QFileInfo(path).fileName();
    // One interface is reported by its number and several as -1: {2} gives 2, {0, 1} gives -1.
    // _tick() makes its packets for interface 0 when this is negative.
    _info.interface = options.interfaces.size() == 1 ? options.interfaces.first() : -1;
    _info.timeLimit = int(options.timeLimit);
    _info.packetLimit = options.packetLimit;
    _info.packetNumber = 0;
    _info.size = 0;
    _info.startDateTime = 0;
    // Stays -1 until end() sets the real time.
    _info.endDateTime = -1;
    _info.filters = options.filters;
}

CaptureI::~CaptureI() = default;

// The pcap header is written before the first tick is scheduled, because ticks only append records
// and a file without the header cannot be read. It also makes a capture with no packets yet a
// valid file.
void CaptureI::begin(std::shared_ptr<Ice::Communicator> communicator, const QString& name)
{
    QFile file(_path);
    const QByteArray header = Pcap::globalHeader();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(header);
    file.close();
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        _communicator = std::move(communicator);
        _name = name;
        _startMs = nowMs();
        _info.startDateTime = _startMs;
        _info.size = header.size();
        _running = true;
    }
    publish<Qsm::CapturePrx>(shared_from_this(), name);
    // The timer holds a weak reference, so a pending tick does not prolong the capture's life.
    later<CaptureI>(weak_from_this(), entityTimings().captureTickMs, [](CaptureI& c) { c._tick(); });
}

void CaptureI::_tick()
{
    bool finished = false;
    Qsm::PcapInfo info;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // A tick scheduled before the stop or release still fires; it ends here and schedules no
        // other.
        if (!_running || _released)
            return;
        const EntityTimings timings = entityTimings();
        // How many packets this tick may keep. With 10 packets a tick, a limit of 25 and 20
        // already written, count becomes 5, so the file ends at exactly 25.
        int count = std::max(1, timings.packetsPerTick);
        if (_options.packetLimit > 0)
            count = std::min(count, _options.packetLimit - _info.packetNumber);
        QByteArray data;
        const qint64 baseUs = nowMs() * 1000;
        // The packets that pass the filter, of as many as the wire carries in a tick.
        int kept = 0;
        // The loop is bounded by the packets generated as well as by those kept, so a filter that
        // matches nothing cannot hold it. _generated moves on for rejected packets too. Timestamps
        // step by 250 microseconds per generated packet, so a packet kept at i = 4 lies 1000
        // microseconds after the base, and rejected ones leave gaps.
        for (int i = 0; i < std::max(1, timings.packetsPerTick) && kept < count; ++i) {
            const Pcap::Packet packet = Pcap::syntheticPacket(_entityId, _info.interface < 0 ? 0 : _info.interface,
                                                              _generated++);
            if (_filter.matches(packet)) {
                data += Pcap::record(baseUs + i * 250, packet);
                ++kept;
            }
        }
        count = kept;
        QFile file(_path);
        // The totals rise only if the file could be opened, so they do not count packets that had
        // nowhere to go.
        if (count > 0 && file.open(QIODevice::Append)) {
            file.write(data);
            file.close();
            _info.packetNumber += count;
            _info.size += data.size();
        }
        // A limit of 0 means none. The time limit is in seconds, so 5 is compared as 5000 ms; it
        // is looked at once a tick, and the capture can run over by up to about one tick.
        finished = (_options.packetLimit > 0 && _info.packetNumber >= _options.packetLimit)
            || (_options.timeLimit > 0 && nowMs() - _startMs >= _options.timeLimit * 1000);
        info = _info;
    }
    // end() emits a signal and calls the streams and the owner, so it runs after the lock is
    // released.
    if (finished) {
        end();
        return;
    }
    Q_EMIT pcapInfoChanged(info);
    later<CaptureI>(weak_from_this(), entityTimings().captureTickMs, [](CaptureI& c) { c._tick(); });
}

void CaptureI::end()
{
    Qsm::PcapInfo info;
    {
        // Clearing _running under the lock makes the end happen once, whether a limit, stop(),
        // remove() or the entity's own change of state asks first. As _tick() appends under the
        // same lock, no bytes are added afterwards, and finishStreams() can rely on the size it
        // reads.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (!_running)
            return;
        _running = false;
        _info.endDateTime = nowMs();
        info = _info;
    }
    Q_EMIT pcapInfoChanged(info);
    _transfers.finishStreams();
    if (auto owner = _owner.lock())
        owner->captureEnded(_id);
}

bool CaptureI::running() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _running;
}

int CaptureI::plug() const { return _options.interfaces.isEmpty() ? -1 : _options.interfaces.first(); }

// Withdraws the capture without ending it in the eyes of clients: no info push and no
// captureEnded(), because the entity itself is going. The file stays on disk. A later end() does
// nothing, since _running is already false.
void CaptureI::release()
{
    QString name;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_released)
            return;
        _released = true;
        _running = false;
        name = _name;
    }
    _transfers.releaseAll();
    if (!name.isEmpty())
        unpublish(name);
}

bool CaptureI::stop(const Ice::Current&)
{
    // False for a capture that has already stopped, also when it reached its own limit.
    if (!running())
        return false;
    end();
    return true;
}

void CaptureI::remove(const Ice::Current&)
{
    // The order matters: end() has the owner announce the freed interface while the capture is
    // still known, release() closes the transfers that read the file, and only then is the file
    // deleted and the capture dropped from the owner's list.
    end();
    release();
    QFile::remove(_path);
    if (auto owner = _owner.lock())
        owner->captureRemoved(_id);
}

bool CaptureI::isRunning(const Ice::Current&) { return running(); }

std::shared_ptr<Strovex::FileTransferPrx> CaptureI::download(bool stream, const Ice::Current& current)
{
    std::shared_ptr<Ice::Communicator> communicator;
    bool live = false;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_released)
            return nullptr;
        communicator = _communicator;
        live = _running;
    }
    std::shared_ptr<Strovex::FileTransferPrx> prx;
    try {
        prx = _transfers.serve(communicator, _path, QFileInfo(_path).absolutePath(), stream, current);
    } catch (const Strovex::TransferRefused& refused) {
        // The operation declares no error: no transfer, and the master's log says why.
        qCWarning(Qsm::masterLogCat).noquote() << "No capture transfer:" << refused.reason();
        return nullptr;
    }
    // The capture ended before this stream existed, so nothing else would tell the stream. Marking
    // it ended now lets it finish once its reader has had the whole file.
    if (stream && !live)
        _transfers.finishStreams();
    return prx;
}

Qsm::PcapInfo CaptureI::getPcapInfo(const Ice::Current&)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _info;
}

// --- MemoryDumpI

MemoryDumpI::MemoryDumpI(std::weak_ptr<EntityCore> owner, int id, const QString& name, const QString& fileName,
                         const QString& path)
    : _owner(std::move(owner))
    , _id(id)
    , _path(path)
{
    _info.fileName = fileName;
    _info.name = name;
    _info.date = nowMs();
    // A size of -1 goes with finished = false until complete() fills both in.
    _info.size = -1;
    _info.finished = false;
}

void MemoryDumpI::begin(std::shared_ptr<Ice::Communicator> communicator, const QString& name)
{
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        _communicator = std::move(communicator);
        // The name also marks the dump as live: complete() gives up when it is empty, so it must
        // be set before the delayed completion can run.
        _name = name;
    }
    publish<Qsm::MemoryDumpPrx>(shared_from_this(), name);
}

void MemoryDumpI::complete()
{
    // A stand-in image: a header and a recognisable pattern.
    QByteArray data = QByteArrayLiteral("STANDIN-MEMORY-DUMP\n");
    // Appends "0 1 2 ..." until the image has at least 65536 bytes; the last number may carry it a
    // little past that.
    for (int i = 0; data.size() < 64 * 1024; ++i)
        data += QByteArray::number(i) + ' ';
    QFile file(_path);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    file.close();
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // The dump was released while it waited, so its owner is not told of a completion.
        if (_name.isEmpty())
            return;
        _info.finished = true;
        // A failed write still finishes the dump, with size 0, so that clients do not wait for it
        // and remove() accepts it.
        _info.size = written ? data.size() : 0;
    }
    if (auto owner = _owner.lock())
        owner->dumpCompleted(_id);
}

bool MemoryDumpI::finished() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _info.finished;
}

void MemoryDumpI::release()
{
    QString name;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        name = _name;
        _name.clear();
    }
    _transfers.releaseAll();
    if (!name.isEmpty())
        unpublish(name);
}

void MemoryDumpI::remove(const Ice::Current&)
{
    // complete() writes the file without asking whether the dump was removed, so deleting an
    // unfinished one would only see its file come back.
    if (!finished())
        throw Qsm::QsmError(QStringLiteral("The memory dump is still being written"));
    release();
    QFile::remove(_path);
    if (auto owner = _owner.lock())
        owner->dumpRemoved(_id);
}

// Plain download without streaming, since the image no longer changes once it is finished. Unlike
// a capture's download, a refusal reaches the client as a QsmError with its reason.
std::shared_ptr<Strovex::FileTransferPrx> MemoryDumpI::download(const Ice::Current& current)
{
    std::shared_ptr<Ice::Communicator> communicator;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (!_info.finished || !QFileInfo::exists(_path))
            throw Qsm::QsmError(QStringLiteral("The memory dump is not ready"));
        communicator = _communicator;
    }
    try {
        return _transfers.serve(communicator, _path, QFileInfo(_path).absolutePath(), false, current);
    } catch (const Strovex::TransferRefused& refused) {
        throw Qsm::QsmError(refused.reason());
    }
}

Qsm::MemoryDumpInfo MemoryDumpI::getDumpInfo(const Ice::Current&) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _info;
}

} // namespace Standin::EntityArea
