#include "rimefold/qrimeobjectproxy.h"
#include "rimefold/asyncwrapper.h"
#include "rimefold/bindingerrors_p.h"
#include "rimefold/handoff.h"
#include "rimefold/subscriptionbatch.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QMetaMethod>
#include <QVariant>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using Rimefold::detail::writeErrorLine;

namespace {

// Qt passes at most ten arguments to an invoked method.
constexpr int maxArguments = 10;
// Smallest variant on the wire: type number and null flag.
constexpr qint64 minVariantSize = 5;
constexpr quint32 nullLength = 0xFFFFFFFF;

enum class Decoded { Ok, Corrupt, Mismatch };

// The Qt 5 type of a QDataStream version 12 (Qt 4) type number, or UnknownType.
int typeOfWireNumber(quint32 number, QDataStream& in)
{
    if (number == 127) {
        QByteArray name;
        in >> name;
        return in.status() == QDataStream::Ok ? QMetaType::type(name.constData()) : QMetaType::UnknownType;
    }
    if (number > 0 && number < 31) {
        return static_cast<int>(number);
    }
    // Qt 4 numbered the later core types from 128: Qt 5's 31 and up, plus 97.
    if (number >= 31 + 97 && number <= QMetaType::LastCoreType + 97) {
        return static_cast<int>(number) - 97;
    }
    return QMetaType::UnknownType;
}

// Values whose stream form starts with a 32-bit byte or element count.
bool startsWithCount(int type)
{
    switch (type) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QByteArrayList:
        return true;
    default:
        break;
    }
    if (type < QMetaType::User) {
        return false;
    }
    const QByteArray name = QMetaType::typeName(type);
    return QMetaType::hasRegisteredConverterFunction(type, qMetaTypeId<QtMetaTypePrivate::QSequentialIterableImpl>())
        || QMetaType::hasRegisteredConverterFunction(type, qMetaTypeId<QtMetaTypePrivate::QAssociativeIterableImpl>())
        || name.startsWith("QList<") || name.startsWith("QVector<") || name.startsWith("QMap<")
        || name.startsWith("QHash<") || name.startsWith("QSet<");
}

QByteArray typeLabel(int type)
{
    const char* name = QMetaType::typeName(type);
    return name ? QByteArray(name) : QByteArray("an unknown type");
}

// Reads the payload as the arguments of `method`. Each variant's type is checked
// against the parameter it will be passed to before its value is read, and every count
// against the bytes left before anything is allocated, so a hostile payload can neither
// reach a method with the wrong types nor make the process allocate.
Decoded readArguments(const QByteArray& data, const QMetaMethod& method, QList<QVariant>& args, QByteArray& why)
{
    QDataStream in(data);
    in.setVersion(12);
    const qint64 size = data.size();
    auto left = [&] { return size - in.device()->pos(); };

    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count * minVariantSize > left()) {
        return Decoded::Corrupt;
    }
    // Arguments past the tenth are never passed, so they are not read either.
    const int passed = qMin<int>(count, maxArguments);
    if (passed != method.parameterCount()) {
        why = "carries " + QByteArray::number(count) + " arguments for " + QByteArray::number(method.parameterCount())
            + " parameters";
        return Decoded::Mismatch;
    }
    args.reserve(passed);
    for (int i = 0; i < passed; ++i) {
        const qint64 start = in.device()->pos();
        // Type number, null flag, then the name of a type registered at run time.
        quint32 number = 0;
        qint8 isNull = 0;
        in >> number >> isNull;
        const int type = typeOfWireNumber(number, in);
        if (in.status() != QDataStream::Ok) {
            return Decoded::Corrupt;
        }
        const int expected = method.parameterType(i);
        if (type == QMetaType::UnknownType || type != expected) {
            why = "argument " + QByteArray::number(i + 1) + " is " + typeLabel(type) + ", the method expects "
                + (expected == QMetaType::UnknownType ? "unregistered type " + method.parameterTypes().value(i)
                                                      : typeLabel(expected));
            return Decoded::Mismatch;
        }
        if (startsWithCount(type)) {
            quint32 n = 0;
            in >> n;
            if (in.status() != QDataStream::Ok || (n != nullLength && n > left())) {
                return Decoded::Corrupt;
            }
        }
        in.device()->seek(start);
        QVariant value;
        in >> value;
        if (in.status() != QDataStream::Ok || value.userType() != expected) {
            return Decoded::Corrupt;
        }
        args.append(std::move(value));
    }
    return Decoded::Ok;
}

// The router's client category is fixed for the life of a Glacier2 session, and so for
// the callback adapter bound to it: asking once per adapter spares every further proxy a
// blocking round trip through the router.
std::string clientCategory(const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                           const std::shared_ptr<Ice::RouterPrx>& router)
{
    static std::mutex mutex;
    static std::map<const Ice::ObjectAdapter*, std::pair<std::weak_ptr<Ice::ObjectAdapter>, std::string>> known;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = known.begin(); it != known.end();) {
            it = it->second.first.expired() ? known.erase(it) : std::next(it);
        }
        const auto it = known.find(adapter.get());
        if (it != known.end() && it->second.first.lock() == adapter) {
            return it->second.second;
        }
    }
    std::string category = Ice::uncheckedCast<Glacier2::RouterPrx>(router)->getCategoryForClient();
    std::lock_guard<std::mutex> lock(mutex);
    known[adapter.get()] = {adapter, category};
    return category;
}

// The subscriptions queued by the batches open in this thread, flushed by the outermost.
struct OpenBatches
{
    // A batch queue to flush: a connection's, or a proxy's own while it has no connection.
    struct Queue
    {
        std::shared_ptr<Ice::Connection> connection;
        std::shared_ptr<Ice::ObjectPrx> proxy;
    };
    // The signals one proxy subscribed to while the batch was open: they leave as one
    // request for the object.
    struct Subscription
    {
        std::shared_ptr<Rimefold::SignalEmitterPrx> prx;
        std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder;
        std::vector<std::string> signalList;
    };
    int depth = 0;
    std::vector<Queue> queued; // in first-use order
    std::set<const void*> known;
    std::vector<Subscription> subscriptions;                // in first-use order
    std::unordered_map<std::string, size_t> subscriptionOf; // by forwarder name
    // Ends of Qt proxies whose unsubscriptions wait in the batch: they leave the adapter
    // once those are on their way.
    std::vector<std::function<void()>> ends;
};

thread_local OpenBatches openBatches;

// The proxies that have sent or queued a subscription: destroy() of any other has nothing
// to undo on the servant and sends nothing.
std::mutex subscribedMutex;
std::set<const QRimeObjectProxy*> subscribedProxies;

void noteSubscribed(const QRimeObjectProxy* proxy)
{
    std::lock_guard<std::mutex> lock(subscribedMutex);
    subscribedProxies.insert(proxy);
}

bool takeSubscribed(const QRimeObjectProxy* proxy)
{
    std::lock_guard<std::mutex> lock(subscribedMutex);
    return subscribedProxies.erase(proxy) > 0;
}

void queueSubscription(const std::shared_ptr<Ice::Connection>& connection, const std::shared_ptr<Ice::ObjectPrx>& proxy)
{
    const void* queue = connection ? static_cast<const void*>(connection.get()) : proxy.get();
    if (openBatches.known.insert(queue).second) {
        openBatches.queued.push_back({connection, connection ? nullptr : proxy});
    }
}

// The batch-oneway proxy a subscription to `prx` queues on. A routed proxy keeps a batch
// queue of its own, flushed as one message per proxy; a proxy bound to the connection
// queues on the connection, so that one flush sends the subscriptions of every object
// that uses it (the router forwards them by identity, like those of the routed proxy).
// Without a connection yet, the proxy's own queue.
std::shared_ptr<Rimefold::SignalEmitterPrx> batchProxy(const std::shared_ptr<Rimefold::SignalEmitterPrx>& prx,
                                                       const std::shared_ptr<Ice::Connection>& connection)
{
    if (!connection) {
        return prx->ice_batchOneway();
    }
    auto bound = connection->createProxy(prx->ice_getIdentity());
    if (!prx->ice_getFacet().empty()) {
        bound = bound->ice_facet(prx->ice_getFacet());
    }
    if (!prx->ice_getContext().empty()) {
        bound = bound->ice_context(prx->ice_getContext());
    }
    if (prx->ice_getEncodingVersion() != bound->ice_getEncodingVersion()) {
        bound = bound->ice_encodingVersion(prx->ice_getEncodingVersion());
    }
    return Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(bound->ice_batchOneway());
}

} // namespace

Rimefold::SubscriptionBatch::SubscriptionBatch() { ++openBatches.depth; }

Rimefold::SubscriptionBatch::~SubscriptionBatch()
{
    if (--openBatches.depth > 0) {
        return;
    }
    std::vector<OpenBatches::Subscription> subscriptions;
    subscriptions.swap(openBatches.subscriptions);
    openBatches.subscriptionOf.clear();
    for (auto& subscription : subscriptions) {
        if (subscription.signalList.empty()) {
            continue;
        }
        try {
            const auto connection = subscription.prx->ice_getCachedConnection();
            const auto batch = batchProxy(subscription.prx, connection);
            if (subscription.signalList.size() == 1) {
                (void)batch->connectAsync(subscription.forwarder, subscription.signalList.front(),
                                          Rimefold::endOrdered(Rimefold::callEnd(), std::function<void()>()));
            } else {
                (void)batch->connectSignalsAsync(subscription.forwarder, subscription.signalList,
                                                 Rimefold::endOrdered(Rimefold::callEnd(), std::function<void()>()));
            }
            queueSubscription(connection, batch);
        } catch (const Ice::Exception& e) {
            writeErrorLine(QByteArray("SubscriptionBatch: queueing a subscription failed: ") + e.what());
        }
    }
    std::vector<OpenBatches::Queue> queued;
    queued.swap(openBatches.queued);
    openBatches.known.clear();
    std::vector<std::function<void()>> ends;
    ends.swap(openBatches.ends);
    // Failures of sending are those of one-way subscriptions: nobody hears of them.
    const auto ignored = [](std::exception_ptr) {};
    for (const auto& queue : queued) {
        try {
            if (queue.connection) {
                queue.connection->flushBatchRequestsAsync(Ice::CompressBatch::BasedOnProxy, ignored);
            } else {
                queue.proxy->ice_flushBatchRequestsAsync(ignored);
            }
        } catch (const Ice::Exception& e) {
            writeErrorLine(QByteArray("SubscriptionBatch: flushing the subscriptions failed: ") + e.what());
        }
    }
    for (const auto& end : ends) {
        end();
    }
}

QRimeObjectProxy::QRimeObjectProxy(const std::shared_ptr<Rimefold::SignalEmitterPrx>& prx,
                                   const std::shared_ptr<Ice::ObjectAdapter>& adapter)
    : QObject(nullptr)
    , _prx(prx)
    , _adapter(adapter)
{
    if (auto* app = QCoreApplication::instance()) {
        moveToThread(app->thread());
    }
    _identity.name = Ice::generateUUID();
    if (_adapter) {
        if (auto router = _adapter->getCommunicator()->getDefaultRouter()) {
            _identity.category = clientCategory(_adapter, router);
        }
    }
}

void QRimeObjectProxy::askClientCategory(const std::shared_ptr<Ice::ObjectAdapter>& adapter)
{
    if (auto router = adapter->getCommunicator()->getDefaultRouter()) {
        clientCategory(adapter, router);
    }
}

QRimeObjectProxy::~QRimeObjectProxy()
{
    // Its last end may have come in an Ice thread (_endOne).
    Rimefold::takeUp(this);
    takeSubscribed(this);
}

std::shared_ptr<Ice::Communicator> QRimeObjectProxy::_getIceCommunicator() const
{
    return _adapter ? _adapter->getCommunicator() : nullptr;
}

void QRimeObjectProxy::connectNotify(const QMetaMethod& signal)
{
    if (_destroyed || _confirmed.contains(signal.methodSignature())) {
        return;
    }
    if (!_prx || !_adapter) {
        // No object to subscribe to, or nowhere to receive pushes: the signal stays silent.
        writeErrorLine("QRimeObjectProxy::connectNotify() cannot subscribe to \"" + signal.methodSignature()
                       + "\": the proxy has no " + (_prx ? "callback adapter" : "remote object"));
        return;
    }
    try {
        auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(_adapter->createProxy(_identity));
        const std::string name = signal.methodSignature().toStdString();
        noteSubscribed(this);
        if (openBatches.depth > 0) {
            const auto [it, added] = openBatches.subscriptionOf.emplace(_identity.name,
                                                                        openBatches.subscriptions.size());
            if (added) {
                openBatches.subscriptions.push_back({_prx, forwarder, {}});
            }
            openBatches.subscriptions[it->second].signalList.push_back(name);
            return;
        }
        // One-way, and nothing to hear back: no callback, and no future whose state Ice's
        // thread would set while this one drops it.
        (void)_prx->ice_oneway()->connectAsync(forwarder, name,
                                               Rimefold::endOrdered(Rimefold::callEnd(), std::function<void()>()));
    } catch (const Ice::Exception& e) {
        writeErrorLine(QByteArray("QRimeObjectProxy::connectNotify() _prx->connect() failed: ") + e.what());
    }
}

void QRimeObjectProxy::disconnectNotify(const QMetaMethod& signal)
{
    if (_destroyed || !_prx || !_adapter) {
        return;
    }
    // A later connection subscribes again.
    _confirmed.remove(signal.methodSignature());
    const std::string name = signal.methodSignature().toStdString();
    if (openBatches.depth > 0) {
        // Still waiting in the batch: it leaves without this one.
        const auto it = openBatches.subscriptionOf.find(_identity.name);
        if (it != openBatches.subscriptionOf.end()) {
            auto& queued = openBatches.subscriptions[it->second].signalList;
            queued.erase(std::remove(queued.begin(), queued.end(), name), queued.end());
        }
    }
    try {
        auto oneway = _prx->ice_oneway();
        auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(_adapter->createProxy(_identity));
        (void)oneway->disconnectAsync(forwarder, signal.methodSignature().toStdString(),
                                      Rimefold::endOrdered(Rimefold::callEnd(), std::function<void()>()));
    } catch (const Ice::Exception&) {
        writeErrorLine("QRimeObjectProxy::disconnectNotify() _prx->disconnect() failed");
    }
}

void QRimeObjectProxy::forward(std::string signal, std::string signature, QByteArray data, const Ice::Current&)
{
    if (_destroyed) {
        return; // late push to a proxy whose owner has let it go
    }
    const QByteArray methodName = "_forward_" + QByteArray::fromStdString(signature);
    const QMetaObject* meta = metaObject();
    const int index = meta->indexOfMethod(methodName.constData());
    if (index < 0) {
        return; // not a signal of this proxy
    }
    const QMetaMethod method = meta->method(index);

    QList<QVariant> args;
    QByteArray why;
    switch (readArguments(data, method, args, why)) {
    case Decoded::Ok:
        break;
    case Decoded::Corrupt:
        writeErrorLine("error deserializing signal \"" + QByteArray::fromStdString(signal) + "\" arguments");
        return;
    case Decoded::Mismatch:
        writeErrorLine("error forwarding signal \"" + QByteArray::fromStdString(signal) + "\" to " + methodName + ": "
                       + why);
        return;
    }

    // Run in this object's thread, the values with it: posted with the hand-off seen (a
    // queued invoke's copies would go through Qt's unseen queue lock).
    Rimefold::invokeQueued(this, [this, method, args = std::move(args)] {
        std::array<QGenericArgument, maxArguments> generic;
        for (int i = 0; i < args.size(); ++i) {
            generic[i] = QGenericArgument(args[i].typeName(), args[i].constData());
        }
        try {
            method.invoke(this, Qt::DirectConnection, generic[0], generic[1], generic[2], generic[3], generic[4],
                          generic[5], generic[6], generic[7], generic[8], generic[9]);
        } catch (const Ice::CommunicatorDestroyedException&) {
            // The session ended after the push came: the calls its handlers start have
            // nowhere to go, and nothing above this queued call would take the exception.
        }
    });
}

void QRimeObjectProxy::destroy()
{
    // Called by the handles' deleter, or on an object nobody shares: nothing holds it
    // after this. Called early while handles still share it (a session ending its own):
    // it falls silent now, and is deleted once the last of them lets go.
    if (weak_from_this().expired() && !_released.exchange(true)) {
        _endOne();
    }
    if (_destroyed.exchange(true)) {
        return;
    }
    if (openBatches.depth > 0) {
        // Its subscriptions still waiting in this thread's batch would outlive it.
        const auto it = openBatches.subscriptionOf.find(_identity.name);
        if (it != openBatches.subscriptionOf.end()) {
            openBatches.subscriptions[it->second].signalList.clear();
        }
    }
    auto finish = [adapter = _adapter, identity = _identity, self = this] {
        if (adapter) {
            try {
                adapter->remove(identity);
            } catch (const Ice::Exception&) {
                // Never registered, or the adapter is gone: nothing holds the object.
            }
        }
        self->_endOne();
    };
    try {
        if (!takeSubscribed(this) || !_prx || !_adapter) {
            finish();
            return;
        }
        auto forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(_adapter->createProxy(_identity));
        if (openBatches.depth > 0) {
            // Many objects ending together (a topology unloaded) share one message and wait
            // for no answer each.
            const auto connection = _prx->ice_getCachedConnection();
            const auto batch = batchProxy(_prx, connection);
            (void)batch->disconnectAsync(forwarder, std::string(),
                                         Rimefold::endOrdered(Rimefold::callEnd(), std::function<void()>()));
            queueSubscription(connection, batch);
            openBatches.ends.push_back(std::move(finish));
            return;
        }
        const auto end = Rimefold::callEnd();
        _prx->disconnectAsync(forwarder, std::string(), Rimefold::endOrdered(end, finish),
                              Rimefold::endOrdered(end, [finish](std::exception_ptr) { finish(); }));
    } catch (const Ice::Exception&) {
        // The adapter or the communicator is already destroyed.
        finish();
    }
}

void QRimeObjectProxy::_endOne()
{
    if (--_endsLeft == 0) {
        Rimefold::handOff(this);
        deleteLater();
    }
}

void QRimeObjectProxy::confirmSubscriptions(const QList<QMetaMethod>& signalList, std::function<void(bool)> done)
{
    if (_destroyed || !_prx || !_adapter || signalList.isEmpty()) {
        if (done) {
            done(signalList.isEmpty() && !_destroyed);
        }
        return;
    }
    // Replies may come on several Ice threads when no dispatcher serialises them.
    struct Pending
    {
        std::atomic<int> left{0};
        std::atomic<bool> ok{true};
        std::function<void(bool)> done;
    };
    auto pending = std::make_shared<Pending>();
    pending->left = 1;
    pending->done = std::move(done);
    auto ended = [pending](bool ok) {
        if (!ok) {
            pending->ok = false;
        }
        if (--pending->left == 0 && pending->done) {
            pending->done(pending->ok);
        }
    };
    std::shared_ptr<Rimefold::SignalForwarderPrx> forwarder;
    try {
        forwarder = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(_adapter->createProxy(_identity));
    } catch (const Ice::Exception& e) {
        writeErrorLine(QByteArray("QRimeObjectProxy::confirmSubscriptions() failed: ") + e.what());
        if (pending->done) {
            pending->done(false);
        }
        return;
    }
    // One request for them all; failures, even of sending, reach the exception callback.
    noteSubscribed(this);
    std::vector<std::string> names;
    names.reserve(size_t(signalList.size()));
    for (const QMetaMethod& signal : signalList) {
        _confirmed.insert(signal.methodSignature());
        names.push_back(signal.methodSignature().toStdString());
    }
    const auto end = Rimefold::callEnd();
    if (names.size() == 1) {
        _prx->connectAsync(forwarder, names.front(), Rimefold::endOrdered(end, [ended] { ended(true); }),
                           Rimefold::endOrdered(end, [ended](std::exception_ptr) { ended(false); }));
    } else {
        _prx->connectSignalsAsync(forwarder, names, Rimefold::endOrdered(end, [ended] { ended(true); }),
                                  Rimefold::endOrdered(end, [ended](std::exception_ptr) { ended(false); }));
    }
}

#include "moc_qrimeobjectproxy.cpp"
