#include "rimefold/qrimeobject.h"
#include "rimefold/bindingerrors_p.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QVector>
#include <QWriteLocker>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Rimefold {

namespace detail {

void writeErrorLine(const QByteArray& line)
{
    QByteArray text = line;
    text.append('\n');
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace detail

namespace {

// The request-context entry that names the caller's session.
const std::string sessionContextKey = "auth";
// Names the router's server endpoints, the only ones a forwarder may carry.
const std::string routerEndpointsProperty = "Rimefold.RouterServerEndpoints";
const std::string maxPerSessionProperty = "Rimefold.MaxSubscriptionsPerSession";
constexpr int defaultMaxPerSession = 10000;

QByteArray describe(const Ice::Identity& identity, const std::shared_ptr<Ice::Communicator>& communicator)
{
    return QByteArray::fromStdString(communicator ? communicator->identityToString(identity)
                                                  : Ice::identityToString(identity));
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

struct Forwarder
{
    std::shared_ptr<SignalForwarderPrx> prx; // one-way
    std::string session;                     // the subscribing call's session
};

// Subscriptions per session over every object, and the session resolver.
struct SessionBook
{
    QMutex mutex;
    std::unordered_map<std::string, int> counts;
    QRimeObject::SessionResolver resolver;

    bool take(const std::string& session, int limit)
    {
        if (session.empty())
            return true;
        QMutexLocker locker(&mutex);
        int& count = counts[session];
        if (count >= limit)
            return false;
        ++count;
        return true;
    }

    void release(const std::string& session, int n = 1)
    {
        if (session.empty() || n <= 0)
            return;
        QMutexLocker locker(&mutex);
        const auto it = counts.find(session);
        if (it == counts.end())
            return;
        it->second -= n;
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
    QReadWriteLock _lock; // non-recursive; guards _forwarders
    // Key: subscription key. Most recent subscription first; one entry per identity and key.
    QMultiHash<QString, Forwarder> _forwarders;

    template<class Pred>
    int eraseIf(Pred pred)
    {
        QWriteLocker locker(&_lock);
        int erased = 0;
        for (auto it = _forwarders.begin(); it != _forwarders.end();) {
            if (pred(it.value())) {
                sessionBook().release(it.value().session);
                it = _forwarders.erase(it);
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
    QMutex mutex;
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

} // namespace Rimefold

using Rimefold::detail::writeErrorLine;

QRimeObject::QRimeObject(QObject* parent)
    : QObject(parent)
    , _table(std::make_shared<Rimefold::ForwarderTable>())
{
    {
        auto& registry = Rimefold::tableRegistry();
        QMutexLocker locker(&registry.mutex);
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
        QMutexLocker locker(&registry.mutex);
        registry.tables.remove(_table.get());
    }
    // Its subscriptions no longer count against their sessions.
    _table->eraseIf([](const Rimefold::Forwarder&) { return true; });
}

void QRimeObject::connect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                          const Ice::Current& current)
{
    const QByteArray key = QByteArray::fromStdString(signal);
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
                       + QByteArray::fromStdString(forwarder->ice_toString()));
        return;
    }
    auto oneway = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(target->ice_oneway());

    std::optional<std::string> session;
    {
        auto& book = Rimefold::sessionBook();
        QMutexLocker locker(&book.mutex);
        if (book.resolver) {
            const auto resolver = book.resolver;
            locker.unlock();
            session = resolver(current);
        } else {
            const auto entry = current.ctx.find(Rimefold::sessionContextKey);
            session = entry != current.ctx.end() ? entry->second : std::string();
        }
    }
    if (!session) {
        writeErrorLine("QRimeObject::connect() refused \"" + key + "\": the call names no live session");
        return;
    }
    if (!_maySubscribe(signal, current)) {
        writeErrorLine("QRimeObject::connect() refused \"" + key + "\": the caller may not receive it");
        return;
    }
    int limit = Rimefold::defaultMaxPerSession;
    if (current.adapter) {
        limit = current.adapter->getCommunicator()->getProperties()->getPropertyAsIntWithDefault(
            Rimefold::maxPerSessionProperty, Rimefold::defaultMaxPerSession);
    }

    const QString qkey = QString::fromUtf8(key);
    QWriteLocker locker(&_table->_lock);
    auto& forwarders = _table->_forwarders;
    for (auto it = forwarders.constFind(qkey); it != forwarders.cend() && it.key() == qkey; ++it) {
        if (it.value().prx->ice_getIdentity() == identity) {
            return;
        }
    }
    if (!Rimefold::sessionBook().take(*session, limit)) {
        writeErrorLine("QRimeObject::connect() refused \"" + key + "\": the session holds " + QByteArray::number(limit)
                       + " subscriptions already");
        return;
    }
    forwarders.insert(qkey, Rimefold::Forwarder{std::move(oneway), std::move(*session)});
}

void QRimeObject::disconnect(std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder, std::string signal,
                             const Ice::Current&)
{
    if (!forwarder) {
        writeErrorLine("QRimeObject::disconnect() ignored \"" + QByteArray::fromStdString(signal)
                       + "\": null forwarder");
        return;
    }
    const auto identity = forwarder->ice_getIdentity();
    const QString key = QString::fromStdString(signal);
    QWriteLocker locker(&_table->_lock);
    auto& forwarders = _table->_forwarders;
    auto drop = [&](QMultiHash<QString, Rimefold::Forwarder>::iterator it) {
        if (it.value().prx->ice_getIdentity() != identity) {
            return std::next(it);
        }
        Rimefold::sessionBook().release(it.value().session);
        return forwarders.erase(it);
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
    QVector<std::shared_ptr<Rimefold::SignalForwarderPrx>> targets;
    {
        QReadLocker locker(&_table->_lock);
        const auto& forwarders = _table->_forwarders;
        for (auto it = forwarders.constFind(key); it != forwarders.cend() && it.key() == key; ++it) {
            targets.append(it.value().prx);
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
    const std::weak_ptr<Rimefold::ForwarderTable> table = _table;
    for (const auto& prx : targets) {
        try {
            prx->forwardAsync(
                wireSignal, wireSignature, payload, std::function<void()>(),
                [table, prx](std::exception_ptr error) { Rimefold::dropDeadForwarder(table, prx, error); });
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
        QMutexLocker locker(&registry.mutex);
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

void QRimeObject::setSessionResolver(SessionResolver resolver)
{
    auto& book = Rimefold::sessionBook();
    QMutexLocker locker(&book.mutex);
    book.resolver = std::move(resolver);
}

bool QRimeObject::_maySubscribe(const std::string&, const Ice::Current&) const { return true; }

int QRimeObject::subscriptionCount() const
{
    QReadLocker locker(&_table->_lock);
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
