#include "rimefold/qrimeobject.h"
#include "rimefold/asyncwrapper.h"
#include "rimefold/bindingerrors_p.h"
#include "rimefold/rimefoldglobals.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QHash>
#include <QMetaMethod>
#include <QMultiHash>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Rimefold {

namespace detail {

void writeErrorLine(const QByteArray& line) { qCWarning(rimefoldLogCat).noquote() << QString::fromUtf8(line); }

} // namespace detail

namespace {

// The request-context entry that names the caller's session.
const std::string sessionContextKey = "auth";
// Names the router's server endpoints, the only ones a forwarder may carry.
const std::string routerEndpointsProperty = "Rimefold.RouterServerEndpoints";
const std::string maxPerSessionProperty = "Rimefold.MaxSubscriptionsPerSession";
constexpr int defaultMaxPerSession = 10000;

// A caller's text as an error line quotes it: cut, with its length, past a few hundred
// bytes, and control bytes shown as '?', so that no request writes megabytes, or lines of
// its own, into the server's output.
QByteArray clippedForLog(const QByteArray& text)
{
    constexpr int maxBytes = 200;
    int kept = text.size();
    if (kept > maxBytes) {
        kept = maxBytes;
        // Not inside a UTF-8 sequence.
        while (kept > 0 && (static_cast<unsigned char>(text.at(kept)) & 0xc0) == 0x80)
            --kept;
    }
    QByteArray line = text.left(kept);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    if (kept < text.size())
        line += "... (" + QByteArray::number(text.size()) + " bytes)";
    return line;
}

QByteArray describe(const Ice::Identity& identity, const std::shared_ptr<Ice::Communicator>& communicator)
{
    return clippedForLog(QByteArray::fromStdString(communicator ? communicator->identityToString(identity)
                                                                : Ice::identityToString(identity)));
}

// The address part of an endpoint, looking through ssl/ws layers to the IP one.
std::shared_ptr<Ice::IPEndpointInfo> ipInfo(std::shared_ptr<Ice::EndpointInfo> info)
{
    for (; info; info = info->underlying) {
        if (auto ip = std::dynamic_pointer_cast<Ice::IPEndpointInfo>(info)) {
            return ip;
        }
    }
    return nullptr;
}

bool sameAddress(const std::shared_ptr<Ice::Endpoint>& a, const std::shared_ptr<Ice::Endpoint>& b)
{
    const auto ai = a->getInfo();
    const auto bi = b->getInfo();
    if (!ai || !bi || ai->type() != bi->type()) {
        return false;
    }
    const auto aip = ipInfo(ai);
    const auto bip = ipInfo(bi);
    if (aip && bip) {
        return aip->host == bip->host && aip->port == bip->port;
    }
    return a->toString() == b->toString();
}

// The configured router server endpoints, parsed once per communicator and value:
// every subscription is checked against them, and parsing is dear next to the check.
// Null when the value does not parse (logged once).
std::shared_ptr<const Ice::EndpointSeq> routerEndpoints(const std::shared_ptr<Ice::Communicator>& communicator,
                                                        const std::string& configured)
{
    struct Parsed
    {
        std::weak_ptr<Ice::Communicator> communicator;
        std::string configured;
        std::shared_ptr<const Ice::EndpointSeq> endpoints;
    };
    static std::mutex mutex;
    static std::vector<Parsed> cache;
    {
        std::lock_guard<std::mutex> lock(mutex);
        cache.erase(std::remove_if(cache.begin(), cache.end(),
                                   [](const Parsed& parsed) { return parsed.communicator.expired(); }),
                    cache.end());
        for (const Parsed& parsed : cache) {
            if (parsed.communicator.lock() == communicator && parsed.configured == configured) {
                return parsed.endpoints;
            }
        }
    }
    std::shared_ptr<const Ice::EndpointSeq> endpoints;
    try {
        endpoints = std::make_shared<const Ice::EndpointSeq>(
            communicator->stringToProxy("router:" + configured)->ice_getEndpoints());
    } catch (const Ice::Exception& e) {
        detail::writeErrorLine("QRimeObject: invalid " + QByteArray::fromStdString(routerEndpointsProperty) + ": "
                               + e.what());
    }
    std::lock_guard<std::mutex> lock(mutex);
    cache.push_back({communicator, configured, endpoints});
    return endpoints;
}

// True when every endpoint of the forwarder is one of the configured router server
// endpoints. Nothing configured admits nothing.
bool isRouterForwarder(const std::shared_ptr<Ice::ObjectPrx>& forwarder, const Ice::Current& current)
{
    if (!current.adapter) {
        return false;
    }
    const auto communicator = current.adapter->getCommunicator();
    const std::string configured = communicator->getProperties()->getProperty(routerEndpointsProperty);
    if (configured.empty()) {
        return false;
    }
    const auto allowed = routerEndpoints(communicator, configured);
    if (!allowed) {
        return false;
    }
    for (const auto& endpoint : forwarder->ice_getEndpoints()) {
        const bool known = std::any_of(allowed->begin(), allowed->end(),
                                       [&](const auto& candidate) { return sameAddress(endpoint, candidate); });
        if (!known) {
            return false;
        }
    }
    return true;
}

// Whether `name` is the normalized signature of a signal of the class, exactly as its
// meta-object lists it; the only keys a subscription may be stored under. The set of
// each class is built once: the check costs one hash of the name.
bool isSignalOf(const QMetaObject* meta, const std::string& name)
{
    using Names = std::unordered_set<std::string>;
    static std::mutex mutex;
    static auto* known = new QHash<const QMetaObject*, std::shared_ptr<const Names>>; // outlives static servants
    std::shared_ptr<const Names> names;
    {
        std::unique_lock<std::mutex> locker(mutex);
        names = known->value(meta);
    }
    if (!names) {
        auto built = std::make_shared<Names>();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal) {
                built->insert(method.methodSignature().toStdString());
            }
        }
        names = built;
        std::unique_lock<std::mutex> locker(mutex);
        known->insert(meta, names);
    }
    return names->count(name) != 0;
}

// Failures that mean the forwarder's connection is gone for good.
bool isDeadConnection(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Ice::SocketException&) {
        return true;
    } catch (const Ice::DNSException&) {
        return true;
    } catch (const Ice::CloseConnectionException&) {
        return true;
    } catch (const Ice::ConnectionManuallyClosedException&) {
        return true;
    } catch (const Ice::TimeoutException&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

class RouterChannel;

struct Forwarder
{
    std::shared_ptr<SignalForwarderPrx> prx; // one-way over the client's connection, or the router's
    std::string session;                     // the subscribing call's session
    std::shared_ptr<RouterChannel> router;   // set: pushes go through the router's channel
};

// Subscriptions per session over every object, and the session resolver.
struct SessionBook
{
    std::mutex mutex;
    std::unordered_map<std::string, int> counts;
    QRimeObject::SessionResolver resolver;

    // Sessions refused at their bound since they last held less: their refusals are said
    // once, not once per subscription (a large topology's content asks thousands).
    std::unordered_set<std::string> refused;

    // False at the bound; `firstRefusal` then says whether it is the first since the
    // session held less.
    bool take(const std::string& session, int limit, bool* firstRefusal = nullptr)
    {
        if (session.empty())
            return true;
        std::unique_lock<std::mutex> locker(mutex);
        int& count = counts[session];
        if (count >= limit) {
            const bool first = refused.insert(session).second;
            if (firstRefusal)
                *firstRefusal = first;
            return false;
        }
        ++count;
        return true;
    }

    void release(const std::string& session, int n = 1)
    {
        if (session.empty() || n <= 0)
            return;
        std::unique_lock<std::mutex> locker(mutex);
        const auto it = counts.find(session);
        if (it == counts.end())
            return;
        it->second -= n;
        refused.erase(session);
        if (it->second <= 0)
            counts.erase(it);
    }
};

static SessionBook& sessionBook()
{
    static auto* book = new SessionBook; // outlives every static servant
    return *book;
}

struct ForwarderTable
{
    std::shared_mutex _lock; // guards _forwarders and _subscribed
    // Key: subscription key. Most recent subscription first; one entry per identity and key.
    QMultiHash<QString, Forwarder> _forwarders;
    // The (key, identity) pairs of _forwarders: a repeated subscription is found without
    // walking every subscriber of the key (one session may hold thousands).
    std::unordered_set<std::string> _subscribed;

    // Length-prefixed, so that no two pairs give the same text.
    static std::string pairOf(const QString& key, const Ice::Identity& identity)
    {
        const QByteArray k = key.toUtf8();
        std::string text;
        text.reserve(size_t(k.size()) + identity.category.size() + identity.name.size() + 24);
        text += std::to_string(k.size()) + ':';
        text.append(k.constData(), size_t(k.size()));
        text += std::to_string(identity.category.size()) + ':' + identity.category;
        text += identity.name;
        return text;
    }

    // Under the write lock.
    QMultiHash<QString, Forwarder>::iterator erase(QMultiHash<QString, Forwarder>::iterator it)
    {
        _subscribed.erase(pairOf(it.key(), it.value().prx->ice_getIdentity()));
        sessionBook().release(it.value().session);
        return _forwarders.erase(it);
    }

    template<class Pred>
    int eraseIf(Pred pred)
    {
        std::unique_lock<std::shared_mutex> locker(_lock);
        int erased = 0;
        for (auto it = _forwarders.begin(); it != _forwarders.end();) {
            if (pred(it.value())) {
                it = erase(it);
                ++erased;
            } else {
                ++it;
            }
        }
        return erased;
    }
};

namespace {

// Every live table, for dropping a session everywhere.
struct TableRegistry
{
    std::mutex mutex;
    QHash<const ForwarderTable*, std::weak_ptr<ForwarderTable>> tables;
};

TableRegistry& tableRegistry()
{
    static auto* registry = new TableRegistry; // outlives every static servant
    return *registry;
}

void dropDeadForwarder(const std::weak_ptr<ForwarderTable>& weakTable, const std::shared_ptr<SignalForwarderPrx>& prx,
                       std::exception_ptr error)
{
    if (!isDeadConnection(error)) {
        return;
    }
    auto table = weakTable.lock();
    if (!table) {
        return;
    }
    const auto identity = prx->ice_getIdentity();
    const int erased = table->eraseIf([&](const Forwarder& f) { return f.prx->ice_getIdentity() == identity; });
    if (erased > 0) {
        QByteArray reason;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        detail::writeErrorLine("QRimeObject: dropped forwarder " + describe(identity, prx->ice_getCommunicator())
                               + " after a failed push: " + reason);
    }
}

} // namespace

// The way of every push to clients behind one router. A push is a batched one-way call
// on the server's connection to the router's server endpoints, which the router forwards
// batched too (the request context "_fwd" = "O"): what gathers for the router leaves as
// one message, the router passes it on to each client as one message, and the client's
// dispatcher runs that as one event.
//
// Emitting threads only queue their pushes here, in emission order, whatever their object,
// signal or subscriber; one thread of the binding (PushFlusher), woken by each push, writes
// what gathered into the connection's batch and sends it. While it sends, further pushes
// gather, so under load a message carries many, and an idle push leaves at once. The
// connection is opened for the first push and again after it closed (the router going, an
// idle timeout); pushes wait meanwhile.
class RouterChannel : public std::enable_shared_from_this<RouterChannel>
{
public:
    // The channel for the router reached at `forwarder`'s endpoints.
    static std::shared_ptr<RouterChannel> forForwarder(const std::shared_ptr<SignalForwarderPrx>& forwarder)
    {
        static std::mutex mutex;
        static auto* channels = new std::map<std::string, std::weak_ptr<RouterChannel>>; // outlives servants
        const auto communicator = forwarder->ice_getCommunicator();
        std::string key = std::to_string(reinterpret_cast<quintptr>(communicator.get()));
        for (const auto& endpoint : forwarder->ice_getEndpoints()) {
            key += ' ' + endpoint->toString();
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = channels->begin(); it != channels->end();) {
            it = it->second.expired() ? channels->erase(it) : std::next(it);
        }
        auto& slot = (*channels)[key];
        auto channel = slot.lock();
        if (!channel) {
            channel = std::make_shared<RouterChannel>(forwarder);
            slot = channel;
        }
        return channel;
    }

    explicit RouterChannel(std::shared_ptr<SignalForwarderPrx> routable)
        : _routable(std::move(routable))
    {}

    void push(const Ice::Identity& identity, const std::shared_ptr<const std::string>& signal,
              const std::shared_ptr<const std::string>& signature, const QByteArray& payload)
    {
        bool connect = false;
        {
            std::lock_guard<std::mutex> lock(_lock);
            _queue.push_back({identity, signal, signature, payload});
            queued(1);
            if (!_connection && !_connecting) {
                _connecting = connect = true;
            }
        }
        if (connect) {
            this->connect();
        } else {
            flushSoon();
        }
    }

    // Writes what gathered into the connection's batch and sends it, waiting until it is
    // written: meanwhile further pushes gather for the next message. Only the flusher
    // thread calls it.
    void flush()
    {
        std::deque<Push> pushes;
        std::shared_ptr<Ice::Connection> connection;
        bool connect = false;
        {
            std::lock_guard<std::mutex> lock(_lock);
            connection = _connection;
            if (!connection) {
                // Closed since the push that woke us: reopen rather than wait for the next.
                if (!_queue.empty() && !_connecting) {
                    _connecting = connect = true;
                }
            } else {
                pushes.swap(_queue);
            }
        }
        if (connect) {
            this->connect();
            return;
        }
        if (pushes.empty()) {
            return;
        }
        // Subscribers come and go: the proxies of those gone are dropped now and then.
        if (_boundTo != connection || _bound.size() > maxBoundProxies) {
            _bound.clear();
            _boundTo = connection;
        }
        try {
            for (const Push& push : pushes) {
                auto& bound = _bound[push.identity];
                if (!bound) {
                    bound = Ice::uncheckedCast<SignalForwarderPrx>(
                        connection->createProxy(push.identity)->ice_batchOneway()->ice_context({{"_fwd", "O"}}));
                }
                const auto end = Rimefold::callEnd();
                bound->forwardAsync(*push.signal, *push.signature, push.payload,
                                    Rimefold::endOrdered(end, std::function<void()>()),
                                    Rimefold::endOrdered(end, [](std::exception_ptr) {}));
            }
            // Ready once the message is written; failed before that, none of it arrived.
            connection->flushBatchRequestsAsync(Ice::CompressBatch::BasedOnProxy).get();
            _failedFlushes = 0;
            done(pushes.size());
        } catch (const Ice::CommunicatorDestroyedException&) {
            // Shutting down: what was queued goes with the communicator.
            report(std::current_exception(), pushes.size());
            done(pushes.size());
        } catch (const Ice::Exception&) {
            lost(connection, std::current_exception(), std::move(pushes));
        }
    }

private:
    struct Push
    {
        Ice::Identity identity;
        std::shared_ptr<const std::string> signal;
        std::shared_ptr<const std::string> signature;
        QByteArray payload;
    };

    void connect()
    {
        const std::weak_ptr<RouterChannel> self = shared_from_this();
        try {
            // A proxy of its own each time: a proxy keeps the connection it used, closed or not.
            const auto fresh = _routable->ice_identity(Ice::Identity{Ice::generateUUID(), "rimefold-pushes"});
            const auto end = Rimefold::callEnd();
            fresh->ice_getConnectionAsync(Rimefold::endOrdered(end,
                                                               [self](std::shared_ptr<Ice::Connection> connection) {
                                                                   if (auto channel = self.lock()) {
                                                                       channel->connected(std::move(connection));
                                                                   }
                                                               }),
                                          Rimefold::endOrdered(end, [self](std::exception_ptr error) {
                                              if (auto channel = self.lock()) {
                                                  channel->failed(error);
                                              }
                                          }));
        } catch (const Ice::Exception&) {
            failed(std::current_exception());
        }
    }

    void connected(std::shared_ptr<Ice::Connection> connection)
    {
        {
            std::lock_guard<std::mutex> lock(_lock);
            _connecting = false;
            _connection = connection;
        }
        // Called at once if the connection closed meanwhile.
        const std::weak_ptr<RouterChannel> self = shared_from_this();
        const std::weak_ptr<Ice::Connection> weak = connection;
        connection->setCloseCallback([self, weak](const std::shared_ptr<Ice::Connection>&) {
            if (auto channel = self.lock()) {
                channel->closed(weak);
            }
        });
        flushSoon();
    }

    void flushSoon();
    static void queued(size_t count);
    static void done(size_t count);

    void failed(std::exception_ptr error)
    {
        size_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(_lock);
            _connecting = false;
            dropped = _queue.size();
            _queue.clear();
        }
        report(error, dropped);
        done(dropped);
    }

    // Pushes waiting for the connection go on a new one.
    void closed(const std::weak_ptr<Ice::Connection>& which)
    {
        bool connect = false;
        {
            std::lock_guard<std::mutex> lock(_lock);
            if (_connection && _connection == which.lock()) {
                _connection.reset();
                if (!_queue.empty() && !_connecting) {
                    _connecting = connect = true;
                }
            }
        }
        if (connect) {
            this->connect();
        }
    }

    // A flush failed before its message was written (flusher thread). When the connection
    // went (an idle close racing the flush, the router restarting) its pushes go again
    // first, on a new connection; after a few failures in a row, or any other error, they
    // are dropped and reported.
    void lost(const std::shared_ptr<Ice::Connection>& connection, std::exception_ptr error, std::deque<Push> pushes)
    {
        const bool retry = isDeadConnection(error) && ++_failedFlushes <= maxFailedFlushes;
        bool connect = false;
        {
            std::lock_guard<std::mutex> lock(_lock);
            if (_connection == connection) {
                _connection.reset();
            }
            if (retry) {
                _queue.insert(_queue.begin(), std::make_move_iterator(pushes.begin()),
                              std::make_move_iterator(pushes.end()));
                pushes.clear();
                if (!_connection && !_connecting) {
                    _connecting = connect = true;
                }
            }
        }
        if (!retry) {
            _failedFlushes = 0;
            report(error, pushes.size());
            done(pushes.size());
        }
        if (connect) {
            this->connect();
        } else if (retry) {
            flushSoon();
        }
    }

    static void report(std::exception_ptr error, size_t dropped)
    {
        try {
            std::rethrow_exception(error);
        } catch (const Ice::CommunicatorDestroyedException&) {
            // Expected once the communicator is gone; pushes it took with it are not.
            if (dropped) {
                detail::writeErrorLine("QRimeObject: " + QByteArray::number(qulonglong(dropped))
                                       + " pushes to the router dropped: the communicator was destroyed first");
            }
        } catch (const std::exception& e) {
            detail::writeErrorLine(
                "QRimeObject: pushes to the router failed"
                + (dropped ? " (" + QByteArray::number(qulonglong(dropped)) + " dropped)" : QByteArray()) + ": "
                + e.what());
        }
    }

    const std::shared_ptr<SignalForwarderPrx> _routable;
    std::mutex _lock;
    std::deque<Push> _queue;
    std::shared_ptr<Ice::Connection> _connection;
    bool _connecting = false;
    // The flusher's own: batch proxies bound to the connection they were made for, and
    // the flushes that failed in a row.
    static constexpr size_t maxBoundProxies = 4096;
    static constexpr int maxFailedFlushes = 3;
    std::shared_ptr<Ice::Connection> _boundTo;
    std::map<Ice::Identity, std::shared_ptr<SignalForwarderPrx>> _bound;
    int _failedFlushes = 0;
};

// Flushes the router channels that pushes were written to, on a thread of its own. The
// thread starts with the first push and stops, joined, in drain().
class PushFlusher
{
public:
    static PushFlusher& instance()
    {
        static auto* flusher = new PushFlusher; // outlives every static servant
        return *flusher;
    }

    void schedule(const std::shared_ptr<RouterChannel>& channel)
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (std::find(_pending.begin(), _pending.end(), channel) == _pending.end()) {
            _pending.push_back(channel);
        }
        if (!_thread.joinable()) {
            _stop = false;
            _thread = std::thread([this] { run(); });
        } else if (!_busy) {
            _wake.notify_one();
        }
    }

    void queued(size_t count)
    {
        std::lock_guard<std::mutex> lock(_lock);
        _outstanding += count;
    }

    void done(size_t count)
    {
        std::lock_guard<std::mutex> lock(_lock);
        _outstanding -= std::min(count, _outstanding);
        if (_outstanding == 0) {
            _drained.notify_all();
        }
    }

    // Waits until every queued push was sent or dropped, or `bound` passed, then stops the
    // thread. True when nothing was left.
    bool drain(std::chrono::milliseconds bound)
    {
        std::thread thread;
        bool empty = false;
        {
            std::unique_lock<std::mutex> lock(_lock);
            empty = _drained.wait_for(lock, bound, [this] { return _outstanding == 0; });
            _stop = true;
            _wake.notify_one();
            thread.swap(_thread);
        }
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach(); // drained from a push callback: the loop ends on its own
            } else {
                thread.join();
            }
        }
        return empty;
    }

private:
    PushFlusher() = default;

    void run()
    {
        for (;;) {
            std::vector<std::shared_ptr<RouterChannel>> work;
            {
                std::unique_lock<std::mutex> lock(_lock);
                _busy = false;
                _wake.wait(lock, [this] { return _stop || !_pending.empty(); });
                if (_stop) {
                    return;
                }
                _busy = true;
                work.swap(_pending);
            }
            for (const auto& channel : work) {
                channel->flush();
            }
        }
    }

    std::mutex _lock;
    std::condition_variable _wake;
    std::condition_variable _drained;
    std::vector<std::shared_ptr<RouterChannel>> _pending;
    std::thread _thread;
    size_t _outstanding = 0;
    bool _busy = false;
    bool _stop = false;
};

void RouterChannel::flushSoon() { PushFlusher::instance().schedule(shared_from_this()); }
void RouterChannel::queued(size_t count) { PushFlusher::instance().queued(count); }
void RouterChannel::done(size_t count) { PushFlusher::instance().done(count); }

} // namespace Rimefold

using Rimefold::detail::writeErrorLine;

bool QRimeObject::flushRouterPushes(std::chrono::milliseconds bound)
{
    return Rimefold::PushFlusher::instance().drain(bound);
}

QRimeObject::QRimeObject(QObject* parent)
    : QObject(parent)
    , _table(std::make_shared<Rimefold::ForwarderTable>())
{
    {
        auto& registry = Rimefold::tableRegistry();
        std::unique_lock<std::mutex> locker(registry.mutex);
        registry.tables.insert(_table.get(), _table);
    }
    if (auto* app = QCoreApplication::instance()) {
        moveToThread(app->thread());
    }
    QObject::connect(this, &QRimeObject::requestDeletion, this, &QRimeObject::_removeFromAdapter);
    QObject::connect(this, &QRimeObject::removedFromAdapter, this, &QObject::deleteLater);
}

QRimeObject::~QRimeObject()
{
    {
        auto& registry = Rimefold::tableRegistry();
        std::unique_lock<std::mutex> locker(registry.mutex);
        registry.tables.remove(_table.get());
    }
    // Its subscriptions no longer count against their sessions.
    _table->eraseIf([](const Rimefold::Forwarder&) { return true; });
}

void QRimeObject::connect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                          const Ice::Current& current)
{
    _subscribe(forwarder, {std::move(signal)}, current);
}

void QRimeObject::connectSignals(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder,
                                 Rimefold::SignalList signalList, const Ice::Current& current)
{
    _subscribe(forwarder, signalList, current);
}

void QRimeObject::_subscribe(const std::shared_ptr<Rimefold::SignalForwarderPrx>& forwarder,
                             const std::vector<std::string>& requested, const Ice::Current& current)
{
    // A key is the normalized signature of one of the object's signals, as a proxy's
    // subscription names it. Checked first: any other name would never be pushed, yet be
    // stored at any length against the session's allowance.
    std::vector<std::string> signalList;
    signalList.reserve(requested.size());
    std::size_t unknown = 0;
    for (const std::string& signal : requested) {
        if (Rimefold::isSignalOf(metaObject(), signal)) {
            signalList.push_back(signal);
        } else if (++unknown == 1) {
            // Quoted without a copy of the name: it may be megabytes long.
            const auto name = QByteArray::fromRawData(signal.data(), int(signal.size()));
            writeErrorLine("QRimeObject::connect() refused \"" + Rimefold::clippedForLog(name)
                           + "\": the object has no such signal");
        }
    }
    if (unknown > 1) {
        writeErrorLine("QRimeObject::connect() refused " + QByteArray::number(qulonglong(unknown - 1))
                       + " more names that are no signals of the object");
    }
    if (signalList.empty()) {
        return;
    }
    // Named in refusals: the signal, or the first of several and their count.
    const QByteArray key = Rimefold::clippedForLog(QByteArray::fromStdString(signalList.front()))
        + (signalList.size() > 1 ? " and " + QByteArray::number(qulonglong(signalList.size() - 1)) + " more"
                                 : QByteArray());
    if (!forwarder) {
        writeErrorLine("QRimeObject::connect() refused \"" + key + "\": null forwarder");
        return;
    }
    const auto identity = forwarder->ice_getIdentity();
    std::shared_ptr<Ice::ObjectPrx> target;
    if (forwarder->ice_getEndpoints().empty()) {
        // A client behind a bidirectional connection: reach it over that connection only.
        if (!current.con) {
            writeErrorLine("QRimeObject::connect() refused \"" + key + "\": forwarder "
                           + Rimefold::describe(identity, forwarder->ice_getCommunicator())
                           + " has no endpoints and the call came over no connection");
            return;
        }
        target = current.con->createProxy(identity);
    } else if (Rimefold::isRouterForwarder(forwarder, current)) {
        target = forwarder;
    } else {
        // Dialing an address the caller chose would let any client aim the server at
        // any host and port.
        writeErrorLine("QRimeObject::connect() refused \"" + key + "\": forwarder "
                       + Rimefold::describe(identity, forwarder->ice_getCommunicator())
                       + " carries endpoints that are not the router's: "
                       + Rimefold::clippedForLog(QByteArray::fromStdString(forwarder->ice_toString())));
        return;
    }
    auto oneway = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(target->ice_oneway());
    // Pushes through the router gather on its channel; over a client's own connection,
    // where the replies to its calls travel too, each leaves at once.
    auto router = target == forwarder ? Rimefold::RouterChannel::forForwarder(forwarder) : nullptr;

    const std::optional<std::string> session = callerSession(current);
    if (!session) {
        writeErrorLine("QRimeObject::connect() refused \"" + key + "\": the call names no live session");
        return;
    }
    std::vector<const std::string*> allowed;
    allowed.reserve(signalList.size());
    int forbidden = 0;
    for (const std::string& signal : signalList) {
        if (_maySubscribe(signal, current)) {
            allowed.push_back(&signal);
        } else if (++forbidden == 1) {
            writeErrorLine("QRimeObject::connect() refused \""
                           + Rimefold::clippedForLog(QByteArray::fromStdString(signal))
                           + "\": the caller may not receive it");
        }
    }
    if (forbidden > 1) {
        writeErrorLine("QRimeObject::connect() refused " + QByteArray::number(forbidden - 1)
                       + " more signals the caller may not receive");
    }
    int limit = Rimefold::defaultMaxPerSession;
    if (current.adapter) {
        limit = current.adapter->getCommunicator()->getProperties()->getPropertyAsIntWithDefault(
            Rimefold::maxPerSessionProperty, Rimefold::defaultMaxPerSession);
    }

    std::unique_lock<std::shared_mutex> locker(_table->_lock);
    for (const std::string* signal : allowed) {
        const QString qkey = QString::fromStdString(*signal);
        std::string pair = Rimefold::ForwarderTable::pairOf(qkey, identity);
        if (_table->_subscribed.count(pair) != 0) {
            continue;
        }
        bool firstRefusal = false;
        if (!Rimefold::sessionBook().take(*session, limit, &firstRefusal)) {
            if (firstRefusal) {
                writeErrorLine("QRimeObject::connect() refused \""
                               + Rimefold::clippedForLog(QByteArray::fromStdString(*signal)) + "\": the session holds "
                               + QByteArray::number(limit) + " subscriptions already, the most one session may hold ("
                               + QByteArray::fromStdString(Rimefold::maxPerSessionProperty)
                               + "); it gets no more until it lets some go");
            }
            return;
        }
        _table->_subscribed.insert(std::move(pair));
        _table->_forwarders.insert(qkey, Rimefold::Forwarder{oneway, *session, router});
    }
}

void QRimeObject::disconnect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                             const Ice::Current&)
{
    if (!forwarder) {
        writeErrorLine("QRimeObject::disconnect() ignored \""
                       + Rimefold::clippedForLog(QByteArray::fromStdString(signal)) + "\": null forwarder");
        return;
    }
    const auto identity = forwarder->ice_getIdentity();
    const QString key = QString::fromStdString(signal);
    std::unique_lock<std::shared_mutex> locker(_table->_lock);
    auto& forwarders = _table->_forwarders;
    auto drop = [&](QMultiHash<QString, Rimefold::Forwarder>::iterator it) {
        if (it.value().prx->ice_getIdentity() != identity) {
            return std::next(it);
        }
        return _table->erase(it);
    };
    if (key.isEmpty()) {
        for (auto it = forwarders.begin(); it != forwarders.end();) {
            it = drop(it);
        }
    } else {
        for (auto it = forwarders.find(key); it != forwarders.end() && it.key() == key;) {
            it = drop(it);
        }
    }
}

void QRimeObject::emitSignal(const char* signal, const char* signature, const QList<QVariant>& args)
{
    const QString key = QString::fromUtf8(signal);
    QVarLengthArray<Rimefold::Forwarder, 4> targets;
    {
        std::shared_lock<std::shared_mutex> locker(_table->_lock);
        const auto& forwarders = _table->_forwarders;
        for (auto it = forwarders.constFind(key); it != forwarders.cend() && it.key() == key; ++it) {
            targets.append(it.value());
        }
    }
    if (targets.isEmpty()) {
        return;
    }

    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(12);
        out << static_cast<qint32>(args.size());
        for (const QVariant& arg : args) {
            out << arg;
        }
        if (out.status() != QDataStream::Ok) {
            writeErrorLine("error serializing signal \"" + key.toUtf8() + "\" arguments");
            return;
        }
    }

    const std::string wireSignal(signal);
    const std::string wireSignature(signature);
    std::shared_ptr<const std::string> sharedSignal;
    std::shared_ptr<const std::string> sharedSignature;
    const std::weak_ptr<Rimefold::ForwarderTable> table = _table;
    for (const auto& target : targets) {
        const auto& prx = target.prx;
        try {
            if (target.router) {
                if (!sharedSignal) {
                    sharedSignal = std::make_shared<const std::string>(wireSignal);
                    sharedSignature = std::make_shared<const std::string>(wireSignature);
                }
                target.router->push(prx->ice_getIdentity(), sharedSignal, sharedSignature, payload);
                continue;
            }
            const auto end = Rimefold::callEnd();
            prx->forwardAsync(wireSignal, wireSignature, payload, Rimefold::endOrdered(end, std::function<void()>()),
                              Rimefold::endOrdered(end, [table, forwarder = prx](std::exception_ptr error) mutable {
                                  Rimefold::dropDeadForwarder(table, forwarder, error);
                                  // Let go after the last use, through the count the
                                  // sanitizer sees: the emitting thread's copy may be the
                                  // last, and the call object's own count in libIce would
                                  // then be the only order between this use and the proxy's end.
                                  forwarder.reset();
                              }));
        } catch (const Ice::CommunicatorDestroyedException&) {
            // Shutting down: servants may still emit from their last timers.
            return;
        }
    }
}

std::shared_ptr<Ice::Communicator> QRimeObject::_getIceCommunicator() { return Rimefold::iceCommunicator(); }

void QRimeObject::_displayError(const QString& message) { writeErrorLine(message.toUtf8()); }

int QRimeObject::dropSession(const std::string& session)
{
    if (session.empty()) {
        return 0;
    }
    QVector<std::shared_ptr<Rimefold::ForwarderTable>> tables;
    {
        auto& registry = Rimefold::tableRegistry();
        std::unique_lock<std::mutex> locker(registry.mutex);
        tables.reserve(registry.tables.size());
        for (const auto& weak : qAsConst(registry.tables)) {
            if (auto table = weak.lock()) {
                tables.append(std::move(table));
            }
        }
    }
    int dropped = 0;
    for (const auto& table : qAsConst(tables)) {
        dropped += table->eraseIf([&](const Rimefold::Forwarder& f) { return f.session == session; });
    }
    return dropped;
}

std::optional<std::string> QRimeObject::callerSession(const Ice::Current& current)
{
    auto& book = Rimefold::sessionBook();
    std::unique_lock<std::mutex> locker(book.mutex);
    if (book.resolver) {
        const auto resolver = book.resolver;
        locker.unlock();
        return resolver(current);
    }
    const auto entry = current.ctx.find(Rimefold::sessionContextKey);
    return entry != current.ctx.end() ? entry->second : std::string();
}

void QRimeObject::setSessionResolver(SessionResolver resolver)
{
    auto& book = Rimefold::sessionBook();
    std::unique_lock<std::mutex> locker(book.mutex);
    book.resolver = std::move(resolver);
}

bool QRimeObject::_maySubscribe(const std::string&, const Ice::Current&) const { return true; }

int QRimeObject::subscriptionCount() const
{
    std::shared_lock<std::shared_mutex> locker(_table->_lock);
    return _table->_forwarders.size();
}

void QRimeObject::_removeFromAdapter(Ice::ObjectAdapterPtr adapter, Ice::Identity identity)
{
    if (!adapter) {
        return;
    }
    try {
        adapter->remove(identity);
    } catch (const Ice::Exception& e) {
        writeErrorLine("QRimeObject::_removeFromAdapter() failed: " + QByteArray(e.what()));
    }
}

#include "moc_qrimeobject.cpp"
