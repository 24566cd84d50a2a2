#include "strovex/transfer/filetransferi.h"
#include "strovex/server/callerlog.h"

#include "rimefold/handoff.h"
#include "strovex/runtime/logcategories.h"

#include <Ice/LocalException.h>
#include <Ice/ObjectAdapter.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace Strovex {

namespace {

QThread* mainThread()
{
    auto* app = QCoreApplication::instance();
    return app ? app->thread() : QThread::currentThread();
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True when request `a` was sent before `b` on one connection. Ice numbers a connection's
// two-way requests in sending order (1 to 2^31 - 1, then 1 again).
bool sentBefore(int a, int b)
{
    constexpr qint64 modulus = (qint64(1) << 31) - 1;
    qint64 distance = (qint64(b) - qint64(a)) % modulus;
    if (distance < 0) {
        distance += modulus;
    }
    return distance > 0 && distance < modulus / 2;
}

} // namespace

// The threads that run the transfer servants' calls, shared by every servant of the
// process: at most maxThreads run at once, and at most maxPerSession of them for the
// transfers of one session. A thread takes one servant's queue and runs a batch of its
// calls in order, then the next queue; threads come when calls wait and none is free, and
// go after a while without work. Never destroyed: its idle threads may outlive main.
class TransferPool
{
public:
    static TransferPool& instance()
    {
        static auto* pool = new TransferPool;
        return *pool;
    }

    void setBounds(int threads, int perSession)
    {
        std::lock_guard<std::mutex> lock(_lock);
        _maxThreads = std::max(1, threads);
        _maxPerSession = std::max(1, perSession);
        _wake.notify_all();
    }

    int threads() const
    {
        std::lock_guard<std::mutex> lock(_lock);
        return _threads;
    }

    // `queue` has calls to run; it is given to a thread once its session has room.
    void ready(std::shared_ptr<FileTransferI::CallQueue> queue);

private:
    void _work();

    mutable std::mutex _lock;
    std::condition_variable _wake;
    std::deque<std::shared_ptr<FileTransferI::CallQueue>> _ready;
    std::unordered_map<std::string, int> _running; // session -> queues running
    int _threads = 0;
    int _idle = 0;
    // Idle threads told to look again and not yet awake.
    int _wakes = 0;
    int _maxThreads = FileTransferI::defaultMaxThreads;
    int _maxPerSession = FileTransferI::defaultMaxThreadsPerSession;
};

// Runs a servant's calls one at a time, in the order they were dispatched, on the
// threads of the transfer pool; calls of one connection that wait together go in the
// order they were sent.
class FileTransferI::CallQueue : public std::enable_shared_from_this<CallQueue>
{
public:
    // Calls one pool thread runs before it lets another queue have its turn.
    static constexpr int batch = 16;

    explicit CallQueue(std::string session)
        : _session(std::move(session))
    {}
    ~CallQueue() { stop(); }

    const std::string& session() const { return _session; }

    // False (and nothing queued) when maxQueuedCalls wait already or the queue stopped.
    bool post(const Ice::Current& current, std::function<void()> work)
    {
        bool schedule = false;
        {
            std::lock_guard<std::mutex> lock(_lock);
            if (_stopped || int(_calls.size()) >= maxQueuedCalls) {
                return false;
            }
            Call call{current.con.get(), current.requestId, std::move(work)};
            auto at = _calls.end();
            while (at != _calls.begin() && call.id != 0) {
                const auto before = std::prev(at);
                if (before->connection != call.connection || before->id == 0 || !sentBefore(call.id, before->id)) {
                    break;
                }
                at = before;
            }
            _calls.insert(at, std::move(call));
            if (!_scheduled) {
                _scheduled = schedule = true;
            }
        }
        if (schedule) {
            TransferPool::instance().ready(shared_from_this());
        }
        return true;
    }

    int size() const
    {
        std::lock_guard<std::mutex> lock(_lock);
        return int(_calls.size()) + (_running ? 1 : 0);
    }

    // Calls queued and not yet started.
    int waiting() const
    {
        std::lock_guard<std::mutex> lock(_lock);
        return int(_calls.size());
    }

    // Called by the thread that built the servant once it is complete. The dispatch
    // threads reach the servant through Ice's own locks, which ThreadSanitizer cannot
    // see; this lock, taken again by every post, shows it the hand-off.
    void publish() { std::lock_guard<std::mutex> lock(_lock); }

    // Runs up to `batch` calls in a pool thread; true when calls are left for another turn.
    bool runSome()
    {
        std::unique_lock<std::mutex> lock(_lock);
        for (int i = 0; i < batch; ++i) {
            if (_stopped || _calls.empty()) {
                _scheduled = false;
                return false;
            }
            std::function<void()> work = std::move(_calls.front().work);
            _calls.pop_front();
            _running = true;
            _runner = std::this_thread::get_id();
            lock.unlock();
            work();
            work = nullptr; // its answer's hold on the request goes here, unlocked
            lock.lock();
            _running = false;
            _runner = std::thread::id();
            _idle.notify_all();
        }
        if (_stopped || _calls.empty()) {
            _scheduled = false;
            return false;
        }
        return true;
    }

    // Drops the calls still queued and waits for a running one to end (unless it is the
    // caller's own).
    void stop()
    {
        std::deque<Call> dropped;
        {
            std::unique_lock<std::mutex> lock(_lock);
            _stopped = true;
            dropped.swap(_calls);
            if (_runner != std::this_thread::get_id()) {
                _idle.wait(lock, [this] { return !_running; });
            }
        }
        dropped.clear(); // outside the lock: dropping a call releases its request
    }

private:
    struct Call
    {
        const Ice::Connection* connection;
        int id;
        std::function<void()> work;
    };

    const std::string _session;
    mutable std::mutex _lock;
    std::condition_variable _idle;
    std::deque<Call> _calls;
    bool _running = false;
    bool _scheduled = false;
    bool _stopped = false;
    std::thread::id _runner;
};

void TransferPool::ready(std::shared_ptr<FileTransferI::CallQueue> queue)
{
    std::lock_guard<std::mutex> lock(_lock);
    _ready.push_back(std::move(queue));
    // Any idle thread not yet woken can take it: one is enough.
    if (_idle > _wakes) {
        ++_wakes;
        _wake.notify_one();
    } else if (_threads < _maxThreads) {
        ++_threads;
        std::thread([this] {
            // Named so that a process's threads show which are the transfers'.
            pthread_setname_np(pthread_self(), FileTransferI::poolThreadName);
            _work();
        }).detach();
    }
}

void TransferPool::_work()
{
    constexpr auto idleEnd = std::chrono::seconds(30);
    std::unique_lock<std::mutex> lock(_lock);
    auto runnable = [this] {
        return std::find_if(_ready.begin(), _ready.end(), [this](const auto& queue) {
            const auto running = _running.find(queue->session());
            return running == _running.end() || running->second < _maxPerSession;
        });
    };
    for (;;) {
        auto next = runnable();
        if (next == _ready.end()) {
            ++_idle;
            const bool woken = _wake.wait_for(lock, idleEnd, [this] { return _wakes > 0; });
            if (woken) {
                --_wakes;
            }
            --_idle;
            // Work queued while the wait ran out is still this thread's to take; work that
            // must wait for its session is taken by the threads running that session's.
            if (!woken && runnable() == _ready.end()) {
                --_threads;
                return;
            }
            continue;
        }
        std::shared_ptr<FileTransferI::CallQueue> queue = std::move(*next);
        _ready.erase(next);
        const std::string session = queue->session();
        ++_running[session];
        lock.unlock();
        const bool more = queue->runSome();
        if (!more) {
            queue.reset(); // its last reference may go here: outside the lock
        }
        lock.lock();
        if (--_running[session] == 0) {
            _running.erase(session);
        }
        if (more) {
            _ready.push_back(std::move(queue));
        }
        // A slot of that session is free again: a thread that found nothing may now.
        if (!_ready.empty() && _idle > _wakes) {
            ++_wakes;
            _wake.notify_one();
        }
    }
}

// Gives the chunk calls of a transfer their turns, one at a time, in the order their
// connection sent them. Ice numbers a connection's two-way requests in sending order
// (1 to 2^31 - 1, then 1 again).
class FileTransferI::ChunkOrder
{
public:
    class Turn
    {
    public:
        Turn(ChunkOrder& order, const Ice::Current& current)
            : _order(order)
            , _connection(current.con.get())
            , _id(current.requestId)
        {
            _inOrder = _order._enter(_connection, _id);
        }
        ~Turn() { _order._leave(_connection, _id); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // False when a later call was served before this one: the transfer is spoiled.
        bool inOrder() const { return _inOrder; }

    private:
        ChunkOrder& _order;
        const Ice::Connection* _connection;
        int _id;
        bool _inOrder = true;
    };

    // Each transfer starts afresh.
    void reset()
    {
        std::lock_guard<std::mutex> lock(_lock);
        _haveLast = false;
        _broken = false;
    }

private:
    bool _enter(const Ice::Connection* connection, int id)
    {
        std::unique_lock<std::mutex> lock(_lock);
        if (id == 0) {
            // One-way or batched: nothing orders it.
            _changed.wait(lock, [this] { return !_busy; });
            _busy = true;
            return !_broken;
        }
        if (_haveLast && connection == _lastConnection && sentBefore(id, _last)) {
            _broken = true;
        }
        _waiting.push_back({connection, id});
        _changed.wait(lock, [&] {
            if (_busy) {
                return false;
            }
            for (const auto& w : _waiting) {
                if (w.first == connection && sentBefore(w.second, id)) {
                    return false;
                }
            }
            return true;
        });
        _waiting.erase(std::find(_waiting.begin(), _waiting.end(), std::make_pair(connection, id)));
        _busy = true;
        return !_broken;
    }

    void _leave(const Ice::Connection* connection, int id)
    {
        {
            std::lock_guard<std::mutex> lock(_lock);
            _busy = false;
            if (id != 0 && !(_haveLast && connection == _lastConnection && sentBefore(id, _last))) {
                _lastConnection = connection;
                _last = id;
                _haveLast = true;
            }
        }
        _changed.notify_all();
    }

    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::pair<const Ice::Connection*, int>> _waiting;
    const Ice::Connection* _lastConnection = nullptr;
    int _last = 0;
    bool _haveLast = false;
    bool _busy = false;
    bool _broken = false;
};

namespace {

// Transfers handed to each session and not ended yet.
struct OpenTransfers
{
    std::mutex lock;
    std::unordered_map<std::string, int> counts;
    int maxPerSession = FileTransferI::defaultMaxOpenPerSession;

    static OpenTransfers& instance()
    {
        static auto* open = new OpenTransfers;
        return *open;
    }
};

} // namespace

void FileTransferI::setBounds(int maxThreads, int maxThreadsPerSession, int maxOpenPerSession)
{
    TransferPool::instance().setBounds(maxThreads, maxThreadsPerSession);
    auto& open = OpenTransfers::instance();
    std::lock_guard<std::mutex> lock(open.lock);
    open.maxPerSession = std::max(1, maxOpenPerSession);
}

int FileTransferI::maxOpenPerSession()
{
    auto& open = OpenTransfers::instance();
    std::lock_guard<std::mutex> lock(open.lock);
    return open.maxPerSession;
}

int FileTransferI::poolThreads() { return TransferPool::instance().threads(); }

std::shared_ptr<FileTransferI> FileTransferI::create(const QString& path,
                                                     const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                                                     QFlags<Capability> capabilities, int timeout, const QString& root,
                                                     const std::string& session)
{
    if (!session.empty()) {
        auto& open = OpenTransfers::instance();
        std::lock_guard<std::mutex> lock(open.lock);
        int& count = open.counts[session];
        if (count >= open.maxPerSession) {
            qCWarning(fileTransferLogcat).noquote()
                << "Refused a transfer of" << path << ": its session holds" << count << "open transfers";
            throw TransferRefused(tr("This session has %1 file transfers open, the most it may have; let one end "
                                     "and try again.")
                                      .arg(open.maxPerSession));
        }
        ++count;
    }
    // The last reference may go in an Ice thread; the servant's timer, state machine and
    // queued slots live in the main thread, so it is always deleted there.
    std::shared_ptr<FileTransferI> servant(new FileTransferI(path, adapter, capabilities, timeout, root, session),
                                           [](FileTransferI* p) {
                                               auto* app = QCoreApplication::instance();
                                               if (!app || QThread::currentThread() == app->thread()) {
                                                   delete p;
                                               } else {
                                                   Rimefold::invokeQueued(app, [p] { delete p; });
                                               }
                                           });
    servant->_calls->publish();
    adapter->add(namingCallers(servant), servant->_identity);
    return servant;
}

FileTransferI::FileTransferI(const QString& path, const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                             QFlags<Capability> capabilities, int timeout, const QString& root, std::string session)
    : _buffer(path)
    , _adapter(adapter)
    , _capabilities(capabilities)
    , _timeout(timeout)
    , _path(path)
    , _root(root)
    , _order(std::make_unique<ChunkOrder>())
    , _session(std::move(session))
    , _countedOpen(!_session.empty())
    // A transfer of no session runs on the pool as a session of its own.
    , _calls(std::make_shared<CallQueue>(_session.empty() ? "#" + std::to_string(reinterpret_cast<quintptr>(this))
                                                          : _session))
{
    _identity.name = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    _buffer.moveToThread(mainThread());
    _transferPipeline.moveToThread(mainThread());
    _preparationPipeline.moveToThread(mainThread());

    connect(&_preparationPipeline, &DataFilterPipeline::dataReady, this, &FileTransferI::_checkDataPrepared);

    _machine = new QStateMachine;
    auto* idle = new QState(_machine);
    auto* preparing = new QState(_machine);
    auto* ready = new QState(_machine);
    auto* transferring = new QState(_machine);
    auto* failed = new QState(_machine);

    idle->addTransition(this, &FileTransferI::startDownload, preparing);
    idle->addTransition(this, &FileTransferI::startUpload, ready);
    preparing->addTransition(this, &FileTransferI::dataPrepared, ready);
    preparing->addTransition(this, &FileTransferI::preparationFailure, failed);
    ready->addTransition(this, &FileTransferI::chunkTransfered, transferring);
    transferring->addTransition(this, &FileTransferI::timeout, failed);
    // Targetless: the state stays, only the idle timer restarts.
    auto* chunk = new QSignalTransition(this, &FileTransferI::chunkTransfered, transferring);
    connect(chunk, &QSignalTransition::triggered, this, &FileTransferI::_resetTimeout);
    // Idle too: re-entering it is what marks the machine ready for the next transfer.
    for (QState* s : {idle, preparing, ready, transferring, failed}) {
        s->addTransition(this, &FileTransferI::resetState, idle);
    }
    _idleState = idle;

    connect(idle, &QState::entered, this, &FileTransferI::_idleEntered);
    connect(preparing, &QState::entered, this, &FileTransferI::_startPrepareData);
    connect(transferring, &QState::entered, this, [this] { _transferring = true; });
    connect(transferring, &QState::exited, this, [this] { _transferring = false; });
    connect(ready, &QState::entered, this, &FileTransferI::_readyEntered);

    _machine->setInitialState(idle);
    _machine->moveToThread(mainThread());
    // Started from its own thread: what was connected here reaches it with the hand-off.
    Rimefold::invokeQueued(_machine, [machine = _machine] { machine->start(); });

    if (_timeout > 0) {
        _timer = new QTimer;
        connect(_timer, &QTimer::timeout, this, &FileTransferI::_onTimeout);
        _timer->setSingleShot(true);
        _timer->setInterval(_timeout);
        _timer->moveToThread(mainThread());
        _lastActivityMs = steadyMs();
        _timerArmed = true;
        _resetTimeout();
    }
    // Made here, served from the machine's thread: its slots take this up first.
    Rimefold::handOff(this);
}

void FileTransferI::_idleEntered()
{
    Rimefold::takeUp(this);
    {
        std::unique_lock<std::mutex> lock(_idleLock);
        _idle = true;
    }
    _idleReached.notify_all();
}

void FileTransferI::_readyEntered()
{
    Rimefold::takeUp(this);
    long long size;
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        size = _buffer.size();
    }
    Q_EMIT dataReady(size);
}

FileTransferI::~FileTransferI()
{
    _calls->stop();
    _releaseOpen();
    _reset();
    delete _machine;
    _machine = nullptr;
    {
        std::unique_lock<std::shared_mutex> lock(_streamLock);
        _streamChunks.clear();
    }
    _transferPipeline.cancel();
    _preparationPipeline.cancel();
    _streamThread.reset();
    delete _timer;
    _buffer.clean();
}

std::shared_ptr<FileTransferPrx> FileTransferI::proxy() const
{
    return Ice::uncheckedCast<FileTransferPrx>(_adapter->createProxy(_identity));
}

void FileTransferI::destroy()
{
    if (QThread::currentThread() == thread()) {
        Q_EMIT requestDeletion(_adapter, _identity);
        return;
    }
    // From a dispatch thread: the request and its arguments reach the main thread with
    // the hand-off seen (a queued signal's copies go through Qt's unseen queue lock).
    Rimefold::invokeQueued(
        this, [this, adapter = _adapter, identity = _identity] { Q_EMIT requestDeletion(adapter, identity); });
}

// --- Helpers

void FileTransferI::_releaseOpen()
{
    if (!_countedOpen.exchange(false)) {
        return;
    }
    auto& open = OpenTransfers::instance();
    std::lock_guard<std::mutex> lock(open.lock);
    const auto it = open.counts.find(_session);
    if (it != open.counts.end() && --it->second <= 0) {
        open.counts.erase(it);
    }
}

bool FileTransferI::_fromOwner(const Ice::Current& current) const
{
    if (_session.empty()) {
        return true;
    }
    // What names the caller's session: the router's connection entries, or "auth".
    std::string key;
    for (const char* entry : {"_con.remoteAddress", "_con.remotePort", "auth"}) {
        const auto found = current.ctx.find(entry);
        key += found == current.ctx.end() ? std::string("-") : found->second;
        key += '\n';
    }
    const qint64 now = steadyMs();
    {
        std::lock_guard<std::mutex> lock(_ownerCacheLock);
        if (_ownerCheckedMs != 0 && _ownerConnection == current.con.get() && _ownerKey == key
            && now - _ownerCheckedMs < 1000) {
            return true;
        }
    }
    const std::optional<std::string> caller = callerSession(current);
    if (!caller || *caller != _session) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_ownerCacheLock);
    _ownerConnection = current.con.get();
    _ownerKey = std::move(key);
    _ownerCheckedMs = now;
    return true;
}

bool FileTransferI::_maySubscribe(const std::string&, const Ice::Current& current) const { return _fromOwner(current); }

QString FileTransferI::_clientName() const { return QFileInfo(_path).fileName(); }

Error FileTransferI::_error(const char* text) const { return Error(tr(text).arg(_clientName())); }

bool FileTransferI::_insideRoot() const
{
    if (_root.isEmpty()) {
        return true;
    }
    const QString root = QFileInfo(_root).canonicalFilePath();
    if (root.isEmpty()) {
        return false;
    }
    const QFileInfo file(QDir::cleanPath(QFileInfo(_path).absoluteFilePath()));
    QString canonical;
    if (file.exists()) {
        canonical = file.canonicalFilePath();
    } else {
        // A file still to be uploaded: its directory must be inside.
        const QString dir = QFileInfo(file.absolutePath()).canonicalFilePath();
        if (dir.isEmpty() || file.fileName().isEmpty()) {
            return false;
        }
        canonical = dir + QLatin1Char('/') + file.fileName();
    }
    const bool inside = canonical.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
    if (!inside) {
        qCCritical(fileTransferLogcat).noquote()
            << "Refused" << _path << "(" << canonical << "): outside the transfer root" << root;
    }
    return inside;
}

void FileTransferI::_activity()
{
    if (_finished || _timeout <= 0) {
        return;
    }
    _lastActivityMs = steadyMs();
    // A running timer looks at the last activity when it expires (_onTimeout): one trip
    // to the main thread per interval instead of one per call.
    if (!_timerArmed.exchange(true)) {
        _resetTimeout();
    }
}

void FileTransferI::_resetTimeout()
{
    if (_timeout > 0 && _timer) {
        QMetaObject::invokeMethod(_timer, "start", Q_ARG(int, _timeout));
    }
}

void FileTransferI::_onTimeout()
{
    _timerArmed = false;
    const qint64 idle = steadyMs() - _lastActivityMs;
    if (idle < _timeout) {
        if (!_timerArmed.exchange(true)) {
            _timer->start(int(_timeout - idle));
        }
        return;
    }
    _timer->stop();
    qCInfo(fileTransferLogcat).noquote() << tr("Transfer for %1 timed out").arg(_path);
    _releaseOpen();
    Q_EMIT timeout();
}

bool FileTransferI::_forceStartSync()
{
    constexpr int boundMs = 1000;
    if (QThread::currentThread() == _machine->thread()) {
        // The machine moves on in this thread's event loop: run it until idle, bounded.
        if (_idle) {
            return true;
        }
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(_idleState, &QState::entered, &loop, &QEventLoop::quit);
        deadline.start(boundMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        return _idle;
    }
    std::unique_lock<std::mutex> lock(_idleLock);
    const QDeadlineTimer deadline(boundMs);
    while (!_idle) {
        if (_idleReached.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()))
            == std::cv_status::timeout) {
            return _idle;
        }
    }
    return true;
}

// --- Preparation

// Nothing fills the preparation pipeline yet: downloads take the empty branch.
void FileTransferI::_startPrepareData()
{
    if (_preparationPipeline.isEmpty()) {
        Q_EMIT dataPrepared();
        return;
    }
    if (_preparationPipeline.isInMemoryCompatible()) {
        QByteArray all;
        {
            std::unique_lock<std::mutex> lock(_bufferLock);
            all = _buffer.readAll();
        }
        _preparationPipeline.filter(std::move(all));
    } else {
        _preparationPipeline.filter(PipelineFile{_path});
    }
}

void FileTransferI::_checkDataPrepared()
{
    try {
        std::unique_lock<std::mutex> lock(_bufferLock);
        if (_preparationPipeline.isInMemoryCompatible()) {
            _buffer.setData(_preparationPipeline.data());
        } else {
            _buffer.setData(_preparationPipeline.dataFile());
        }
    } catch (const Error& e) {
        Q_EMIT preparationFailure(e.message);
        return;
    } catch (const std::exception& e) {
        Q_EMIT preparationFailure(QString::fromUtf8(e.what()));
        return;
    }
    Q_EMIT dataPrepared();
}

// --- Dispatch

template<class Work, class Response>
void FileTransferI::_queue(const Ice::Current& current, Work work, Response response, Failure failure,
                           const std::function<void()>& refused)
{
    auto call = [current, work = std::move(work), response = std::move(response), failure]() mutable {
        // Answered outside the try: a reply that cannot leave is Ice's to report.
        if constexpr (std::is_void_v<decltype(work(current))>) {
            try {
                work(current);
            } catch (...) {
                failure(std::current_exception());
                return;
            }
            response();
        } else {
            std::optional<decltype(work(current))> result;
            try {
                result.emplace(work(current));
            } catch (...) {
                failure(std::current_exception());
                return;
            }
            response(std::move(*result));
        }
    };
    if (!_fromOwner(current)) {
        // Another session's caller: for it the object does not exist.
        qCWarning(fileTransferLogcat).noquote()
            << "Refused" << QString::fromStdString(current.operation) << "on the transfer of" << _path
            << "from a session it was not handed to";
        failure(std::make_exception_ptr(
            Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation)));
        return;
    }
    if (!_calls->post(current, std::move(call))) {
        qCWarning(fileTransferLogcat).noquote() << "Refused" << QString::fromStdString(current.operation) << "for"
                                                << _path << ": more than" << maxQueuedCalls << "calls wait";
        refused();
    }
}

void FileTransferI::_refuseWithError(const Failure& failure) const
{
    failure(std::make_exception_ptr(_error(QT_TR_NOOP("Too many calls wait for the file %1"))));
}

void FileTransferI::_spoilUpload()
{
    bool tell = false;
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        if (_uploading) {
            _uploadFailed = true;
            tell = !_uploadReasonTold;
            _uploadReasonTold = true;
        }
    }
    if (tell) {
        Q_EMIT preparationFailure(tr("More calls than %1 may wait for %2 were sent; nothing was stored")
                                      .arg(maxQueuedCalls)
                                      .arg(_clientName()));
    }
}

void FileTransferI::_refuseSpoiled(const Failure& failure, const Ice::Current& current)
{
    _spoilUpload();
    failure(std::make_exception_ptr(
        Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation)));
}

int FileTransferI::queuedCalls() const { return _calls->size(); }

void FileTransferI::setDataTransferFiltersAsync(QVector<TransferDataFilterType> filters, std::function<void()> response,
                                                Failure failure, const Ice::Current& current)
{
    _queue(
        current, [this, filters](const Ice::Current& c) { setDataTransferFilters(filters, c); }, std::move(response),
        failure, [this, failure, current] { _refuseSpoiled(failure, current); });
}

void FileTransferI::startTransferAsync(FileTransferType type, std::function<void()> response, Failure failure,
                                       const Ice::Current& current)
{
    _queue(
        current, [this, type](const Ice::Current& c) { startTransfer(type, c); }, std::move(response), failure,
        [this, failure] { _refuseWithError(failure); });
}

void FileTransferI::finishTransferAsync(bool success, std::function<void()> response, Failure failure,
                                        const Ice::Current& current)
{
    _queue(
        current, [this, success](const Ice::Current& c) { finishTransfer(success, c); }, std::move(response), failure,
        [this, failure, current] { _refuseSpoiled(failure, current); });
}

void FileTransferI::readChunkAsync(std::function<void(const QByteArray&)> response, Failure failure,
                                   const Ice::Current& current)
{
    // A refused call reads nothing: an empty chunk, which the client asks for again.
    std::function<void()> refused = [response] { response(QByteArray()); };
    // The next chunk is read once this one is on its way, in this same thread, unless a
    // call waits.
    _queue(
        current, [this](const Ice::Current& c) { return readChunk(c); },
        [this, response = std::move(response)](const QByteArray& chunk) {
            response(chunk);
            _readNext();
        },
        std::move(failure), refused);
}

void FileTransferI::writeFileAsync(QByteArray data, std::function<void(long long)> response, Failure failure,
                                   const Ice::Current& current)
{
    // A refused chunk is a chunk lost: the upload fails, as for any chunk not written.
    std::function<void()> refused = [this, response] {
        _spoilUpload();
        response(-1);
    };
    _queue(
        current,
        [this, data = std::move(data)](const Ice::Current& c) mutable { return writeFile(std::move(data), c); },
        std::move(response), std::move(failure), refused);
}

void FileTransferI::beginStreamAsync(std::function<void()> response, Failure failure, const Ice::Current& current)
{
    _queue(
        current, [this](const Ice::Current& c) { beginStream(c); }, std::move(response), failure,
        [this, failure] { _refuseWithError(failure); });
}

void FileTransferI::removeFileAsync(std::function<void()> response, Failure failure, const Ice::Current& current)
{
    _queue(
        current, [this](const Ice::Current& c) { removeFile(c); }, std::move(response), failure,
        [this, failure] { _refuseWithError(failure); });
}

void FileTransferI::getSizeAsync(std::function<void(long long)> response, Failure failure, const Ice::Current& current)
{
    std::function<void()> refused = [response] { response(-1); };
    _queue(
        current, [this](const Ice::Current& c) { return getSize(c); }, std::move(response), std::move(failure), refused);
}

void FileTransferI::getFileNameAsync(std::function<void(const QString&)> response, Failure failure,
                                     const Ice::Current& current)
{
    _queue(
        current, [this](const Ice::Current& c) { return getFileName(c); }, std::move(response), failure,
        [this, failure, current] { _refuseSpoiled(failure, current); });
}

// --- Slice operations

void FileTransferI::setDataTransferFilters(QVector<TransferDataFilterType> filters, const Ice::Current&)
{
    _activity();
    // A chunk read ahead went through the old filters.
    _dropNextChunk();
    auto pipeline = createDataTransferFilterPipeline(filters);
    std::unique_lock<std::mutex> lock(_bufferLock);
    _transferPipeline = std::move(pipeline);
}

void FileTransferI::startTransfer(FileTransferType type, const Ice::Current&)
{
    // A servant used again: its idle timer runs again.
    _finished = false;
    _activity();
    // A writer left from an earlier upload of this servant must not write into this one.
    _stopUpload();
    // Nor may what an earlier stream left unread, or where an earlier download stopped.
    {
        std::unique_lock<std::shared_mutex> lock(_streamLock);
        _streamChunks.clear();
    }
    _streamMode = false;
    _order->reset();
    _orderFailureTold = false;
    _dropNextChunk();
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        _readOffset = 0;
        const bool inside = _insideRoot();
        if (type == FileTransferType::Download || type == FileTransferType::Stream) {
            if (!inside || !QFileInfo::exists(_path)) {
                throw _error(QT_TR_NOOP("The file %1 does not exist"));
            }
            if (type == FileTransferType::Stream && !(_capabilities & CanStream)) {
                throw _error(QT_TR_NOOP("The current FileTransfer instance cannot stream the file %1"));
            }
            // An empty file is served as an empty download.
            if (!_buffer.open(QIODevice::ReadOnly)) {
                throw _error(QT_TR_NOOP("The file %1 could not be opened"));
            }
        } else {
            if (!(_capabilities & CanUpload)) {
                throw _error(QT_TR_NOOP("The current FileTransfer instance cannot upload the file %1"));
            }
            // Written next to the file and renamed over it by a successful finish.
            if (!inside || !_buffer.openForUpload()) {
                throw _error(QT_TR_NOOP("The file %1 could not be opened"));
            }
        }
        _type = type;
        if (type == FileTransferType::Upload) {
            _uploading = true;
            _uploadFailed = false;
            _uploadedBytes = 0;
        }
    }
    if (!_forceStartSync()) {
        throw _error(QT_TR_NOOP("Transfer for file %1 could not be initiated"));
    }
    if (type == FileTransferType::Download) {
        Q_EMIT startDownload();
    } else if (type == FileTransferType::Upload) {
        Q_EMIT startUpload();
    }
}

bool FileTransferI::_uploadIntact()
{
    std::unique_lock<std::mutex> lock(_bufferLock);
    return !_uploadFailed;
}

void FileTransferI::_stopUpload()
{
    std::unique_lock<std::mutex> lock(_bufferLock);
    _uploading = false;
    _uploadFailed = false;
    _uploadReasonTold = false;
}

void FileTransferI::finishTransfer(bool success, const Ice::Current&)
{
    if (!_uploadIntact()) {
        success = false;
    }
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        if (_buffer.isUploading()) {
            if (success && !_buffer.commitUpload()) {
                qCCritical(fileTransferLogcat).noquote() << "The upload to" << _path << "could not be saved";
                success = false;
            }
        }
    }
    _reset();
    _releaseOpen();
    Q_EMIT transferIsFinished(success);
}

QByteArray FileTransferI::readChunk(const Ice::Current& current)
{
    _activity();
    // Once the machine is transferring, another chunk has nothing to tell it (the idle
    // timer restarts in _activity): no trip to the main thread for every chunk.
    if (!_transferring) {
        Q_EMIT chunkTransfered();
    }
    ChunkOrder::Turn turn(*_order, current);
    if (!turn.inOrder()) {
        // readChunk has no error to raise: the client is told by the push it fails on, and
        // this and every later chunk of the transfer come empty, so nothing is out of place.
        qCCritical(fileTransferLogcat).noquote()
            << "The chunk calls for" << _path << "were dispatched out of order; the transfer fails";
        if (!_orderFailureTold.exchange(true)) {
            Q_EMIT preparationFailure(tr("The chunks of %1 were asked for out of order").arg(_clientName()));
        }
        return QByteArray();
    }
    if (_streamMode) {
        std::unique_lock<std::shared_mutex> lock(_streamLock);
        if (_streamChunks.isEmpty()) {
            return QByteArray();
        }
        const bool wasFull = _streamChunks.size() >= maxQueuedStreamChunks;
        QByteArray chunk = _streamChunks.takeFirst();
        if (wasFull && _streamContext) {
            // The pump stopped at the bound; let it read on.
            Rimefold::invokeQueued(_streamContext, [this] { _pump(); });
        }
        return chunk;
    }

    long long offset;
    std::optional<ReadResult> chunk;
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        offset = _readOffset;
        // The end of the file is read again: it may have grown.
        if (_nextChunk && _nextChunkOffset == offset && (_nextChunk->size > 0 || _nextChunk->error)) {
            chunk = std::move(_nextChunk);
        }
        _nextChunk.reset();
    }
    if (!chunk) {
        chunk = _readAt(offset);
    }
    if (chunk->error) {
        std::rethrow_exception(chunk->error);
    }
    if (chunk->badOffset) {
        qCCritical(fileTransferLogcat) << "The offset is not good";
        return QByteArray();
    }
    if (chunk->size <= 0) {
        qCDebug(fileTransferLogcat).noquote() << tr("No data was read from file %1").arg(_path);
        return QByteArray();
    }
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        _readOffset = offset + chunk->size;
    }
    return std::move(chunk->filtered);
}

void FileTransferI::_readNext()
{
    // A call already waiting reads its chunk itself.
    if (_streamMode || _calls->waiting() > 0) {
        return;
    }
    long long offset;
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        if (_type != FileTransferType::Download || _nextChunk) {
            return;
        }
        offset = _readOffset;
    }
    ReadResult chunk = _readAt(offset);
    std::unique_lock<std::mutex> lock(_bufferLock);
    // A reset or another read meanwhile moved the offset.
    if (_type == FileTransferType::Download && _readOffset == offset) {
        _nextChunk = std::move(chunk);
        _nextChunkOffset = offset;
    }
}

FileTransferI::ReadResult FileTransferI::_readAt(long long offset)
{
    ReadResult chunk;
    std::unique_lock<std::mutex> lock(_bufferLock);
    if (!_buffer.seek(offset)) {
        chunk.badOffset = true;
        return chunk;
    }
    QByteArray raw = _buffer.read(maxTransferChunkSize);
    chunk.size = raw.size();
    if (chunk.size > 0) {
        try {
            chunk.filtered = _transferPipeline.filterSync(std::move(raw));
        } catch (...) {
            chunk.error = std::current_exception();
        }
    }
    return chunk;
}

void FileTransferI::_dropNextChunk()
{
    std::unique_lock<std::mutex> lock(_bufferLock);
    _nextChunk.reset();
}

long long FileTransferI::writeFile(QByteArray data, const Ice::Current& current)
{
    _activity();
    // Once the machine is transferring, another chunk has nothing to tell it (the idle
    // timer restarts in _activity): no trip to the main thread for every chunk.
    if (!_transferring) {
        Q_EMIT chunkTransfered();
    }
    ChunkOrder::Turn turn(*_order, current);
    // writeFile has no error to raise: a failed upload's reason goes to the client in the
    // push it waits for after a -1, sent once the buffer's lock is let go.
    struct Tell
    {
        FileTransferI* self;
        QString reason;
        ~Tell()
        {
            if (!reason.isEmpty()) {
                Q_EMIT self->preparationFailure(reason);
            }
        }
    } tell{this, {}};
    QByteArray plain;
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        const auto refuse = [&](const QString& reason) {
            _buffer.failUpload();
            _uploadFailed = true;
            if (!_uploadReasonTold) {
                _uploadReasonTold = true;
                tell.reason = reason;
            }
            return -1;
        };
        if (!turn.inOrder()) {
            qCCritical(fileTransferLogcat).noquote()
                << "The chunks for" << _path << "were dispatched out of order; the upload fails";
            return refuse(tr("The chunks of %1 arrived out of order; nothing was stored").arg(_clientName()));
        }
        try {
            plain = _transferPipeline.unfilterSync(std::move(data));
        } catch (const std::exception& e) {
            qCCritical(fileTransferLogcat).noquote() << "Refused a chunk for" << _path << ":" << e.what();
            // Nothing of this upload may be committed now, whatever is still queued.
            return refuse(tr("A chunk of %1 could not be restored; nothing was stored").arg(_clientName()));
        }
        if (!_buffer.isUploading() || !_uploading) {
            // Nothing opened for writing: write() gives its own answer (-1, or 0 when empty).
            return _buffer.write(plain);
        }
        _uploadedBytes += plain.size();
        if (_maxUploadBytes > 0 && _uploadedBytes > _maxUploadBytes) {
            qCWarning(fileTransferLogcat).noquote()
                << "Refused the upload to" << _path << ": it passed its bound of" << _maxUploadBytes << "bytes";
            // As any refused chunk: the client's transfer fails and nothing is committed.
            return refuse(tr("%1 is larger than the %2 KB the server takes for it; nothing was stored")
                              .arg(_clientName())
                              .arg((_maxUploadBytes + 1023) / 1024));
        }
        if (_uploadFailed) {
            return -1;
        }
        if (plain.isEmpty()) {
            return 0;
        }
        // Written here, in the call thread: the dispatch thread receives the next chunks
        // meanwhile, and the client keeps a few calls out.
        if (_buffer.write(plain) < 0) {
            qCCritical(fileTransferLogcat).noquote() << "Could not write the upload to" << _path;
            _uploadFailed = true;
            if (!_uploadReasonTold) {
                _uploadReasonTold = true;
                tell.reason = tr("The server could not write %1").arg(_clientName());
            }
            return -1;
        }
    }
    return plain.size();
}

void FileTransferI::beginStream(const Ice::Current&)
{
    _activity();
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        // Only a stream that startTransfer accepted (and so checked) may run.
        if (_type != FileTransferType::Stream) {
            throw _error(QT_TR_NOOP("The current FileTransfer instance cannot stream the file %1"));
        }
    }
    _streamMode = true;
    std::unique_lock<std::mutex> lock(_streamThreadLock);
    _streamThread.reset();
    _streamThread.reset(QThread::create([this] { _streamBody(); }));
    _streamThread->start(QThread::InheritPriority);
}

void FileTransferI::removeFile(const Ice::Current&)
{
    _activity();
    if (!(_capabilities & (CanUpload | CanRemove))) {
        throw _error(QT_TR_NOOP("The current FileTransfer instance cannot remove the file %1"));
    }
    std::unique_lock<std::mutex> lock(_bufferLock);
    if (!_insideRoot() || !QFile::remove(_path)) {
        throw _error(QT_TR_NOOP("The file %1 could not be removed"));
    }
}

bool FileTransferI::_exists() const
{
    // An upload in progress lives in its temporary file until it is committed.
    return _buffer.isUploading() || (_insideRoot() && QFileInfo::exists(_path));
}

long long FileTransferI::getSize(const Ice::Current&)
{
    _activity();
    std::unique_lock<std::mutex> lock(_bufferLock);
    if (!_exists()) {
        qCCritical(fileTransferLogcat).noquote() << tr("The file %1 does not exist").arg(_path);
        return 0;
    }
    return _buffer.size();
}

QString FileTransferI::getFileName(const Ice::Current&)
{
    _activity();
    // The client asks for the name once it has sent the last chunk: a write that failed
    // must reach it here too, not go by as a finished upload.
    if (!_uploadIntact()) {
        throw _error(QT_TR_NOOP("The file %1 could not be written"));
    }
    std::unique_lock<std::mutex> lock(_bufferLock);
    if (!_exists()) {
        qCCritical(fileTransferLogcat).noquote() << tr("The file %1 does not exist").arg(_path);
        return QString();
    }
    return _clientName();
}

// --- Stream

void FileTransferI::_streamBody()
{
    QFileSystemWatcher watcher(QStringList{_path});
    QObject context;
    {
        std::unique_lock<std::shared_mutex> lock(_streamLock);
        _streamContext = &context;
    }
    _pump();
    connect(
        &watcher, &QFileSystemWatcher::fileChanged, &context, [this] { _pump(); }, Qt::DirectConnection);
    QEventLoop loop;
    loop.exec();
    std::unique_lock<std::shared_mutex> lock(_streamLock);
    _streamContext = nullptr;
}

void FileTransferI::_pump()
{
    for (;;) {
        {
            std::shared_lock<std::shared_mutex> lock(_streamLock);
            if (_streamChunks.size() >= maxQueuedStreamChunks) {
                return;
            }
        }
        QByteArray filtered;
        {
            std::unique_lock<std::mutex> lock(_bufferLock);
            QByteArray raw = _buffer.read(maxTransferChunkSize);
            if (raw.isEmpty()) {
                return;
            }
            try {
                filtered = _transferPipeline.filterSync(std::move(raw));
            } catch (const DataFilterError& e) {
                qCCritical(fileTransferLogcat).noquote() << "Stream of" << _path << "stopped:" << e.what();
                return;
            }
        }
        std::unique_lock<std::shared_mutex> lock(_streamLock);
        const long long n = filtered.size();
        _streamChunks.append(std::move(filtered));
        Q_EMIT dataReady(n);
    }
}

// --- Reset

void FileTransferI::_reset()
{
    _finished = true;
    if (_timeout > 0 && _timer) {
        _timerArmed = false;
        QMetaObject::invokeMethod(_timer, "stop");
    }
    {
        std::unique_lock<std::mutex> lock(_streamThreadLock);
        if (_streamThread && _streamThread->isRunning()) {
            _streamThread->quit();
            _streamThread->wait();
            Q_EMIT streamFinished();
        }
    }
    _stopUpload();
    _dropNextChunk();
    {
        std::unique_lock<std::mutex> lock(_bufferLock);
        _buffer.clean();
        _transferPipeline.cancel();
        // The next transfer is plain unless it agrees on filters again.
        _transferPipeline = DataFilterPipeline();
    }
    _preparationPipeline.cancel();
    {
        std::unique_lock<std::mutex> lock(_idleLock);
        _idle = false;
    }
    Q_EMIT resetState();
}

} // namespace Strovex

#include "moc_filetransferi.cpp"
