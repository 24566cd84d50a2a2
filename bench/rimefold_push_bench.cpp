// Signal pushes through a real glacier2router: push throughput (signals decoded and
// emitted in the client per second) and emit-to-slot latency, for 1 and 100 subscribers,
// each beside its reference measured in the same run.
//
//   rimefold_push_bench [--runs N]
//
// One process, two communicators: a servant QRimeObject behind the router, and a client
// whose dispatcher runs every dispatch in the main thread, as the real client's does.
// The emitting side runs in a worker thread; the slots run in the main thread.
//
// The reference ("ref") is plain Ice: per emission one one-way `forward` call, with the
// payload a push carries, to each of as many bare SignalForwarder servants on the
// client's router adapter; each call, dispatched in the main thread, reads the send time
// out of the payload and counts. The batched reference ("batch") sends the same calls as
// the pushes travel: queued by the emitting thread, written by a flusher thread of its
// own as batched one-way calls on the connection to the router's server endpoints, which
// the router forwards batched ("_fwd" = "O"), one flush at a time while further calls
// gather. Each run measures both references, then the pushes, and prints them, the
// ratios, the goals with "met"/"NOT met" and the 1-minute load average.
#include "bench/goals.h"
#include "rimefold/baseqprx.h"
#include "rimefold/qrimeobject.h"
#include "rimefold/qrimeobjectproxy.h"
#include "testsupport/glacier2fixture.h"
#include "testsupport/iceserving.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

const char* const tickKey = "tick(qlonglong)";

class TickProxy : public QRimeObjectProxy
{
    Q_OBJECT

public:
    using QRimeObjectProxy::QRimeObjectProxy;
    Q_INVOKABLE void _forward_tick(qlonglong sentAt) { Q_EMIT tick(sentAt); }

Q_SIGNALS:
    void tick(qlonglong sentAt);
};

using Handle = BaseQPrx<TickProxy, Rimefold::SignalEmitterPrx>;

// The servant: subscriptions name one of its own signals.
class TickEmitter : public QRimeObject
{
    Q_OBJECT

Q_SIGNALS:
    void tick(qlonglong sentAt);
};

// The plain-Ice receiver of the reference.
class RefForwarder : public Rimefold::SignalForwarder
{
public:
    explicit RefForwarder(std::function<void(qlonglong)> delivered)
        : _delivered(std::move(delivered))
    {}

    void forward(std::string, std::string, QByteArray data, const Ice::Current&) override
    {
        // The payload: argument count (4 bytes), variant type (4) and null flag (1), value.
        _delivered(data.size() >= 17 ? qFromBigEndian<qint64>(data.constData() + 9) : 0);
    }

private:
    std::function<void(qlonglong)> _delivered;
};

QByteArray tickPayload(qlonglong value)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint32(1) << QVariant::fromValue<qlonglong>(value);
    return payload;
}

// Plain-Ice batching as the pushes do it: calls queued by any thread, a flusher thread
// that writes what gathered as batched one-way calls on one connection and sends them,
// waiting until they are written while the next ones gather.
class BatchFlusher
{
public:
    BatchFlusher(std::shared_ptr<Ice::Connection> connection, std::vector<Ice::Identity> identities)
        : _connection(std::move(connection))
    {
        for (const Ice::Identity& identity : identities)
            _targets.push_back(Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
                _connection->createProxy(identity)->ice_batchOneway()->ice_context({{"_fwd", "O"}})));
        _thread = std::thread([this] { run(); });
    }
    ~BatchFlusher()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        _thread.join();
    }

    // One call to every target with `payload`.
    void emitToAll(const QByteArray& payload)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _queue.push_back(payload);
        }
        _wake.notify_one();
    }

private:
    void run()
    {
        const std::string signal(tickKey);
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
            if (_stopping)
                return;
            std::vector<QByteArray> payloads;
            payloads.swap(_queue);
            lock.unlock();
            try {
                for (const QByteArray& payload : payloads)
                    for (const auto& target : _targets)
                        target->forwardAsync(signal, signal, payload, std::function<void()>(),
                                             [](std::exception_ptr) {});
                _connection->flushBatchRequestsAsync(Ice::CompressBatch::BasedOnProxy).get();
            } catch (const Ice::Exception& e) {
                std::fprintf(stderr, "batched reference: %s\n", e.what());
            }
            lock.lock();
        }
    }

    const std::shared_ptr<Ice::Connection> _connection;
    std::vector<std::shared_ptr<Rimefold::SignalForwarderPrx>> _targets;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<QByteArray> _queue;
    bool _stopping = false;
    std::thread _thread;
};

// Counts deliveries in the main thread and wakes the emitting thread.
struct Deliveries
{
    std::mutex mutex;
    std::condition_variable changed;
    qint64 count = 0;
    std::vector<qint64> latenciesNs;
    bool recording = false;

    void delivered(qlonglong sentAt)
    {
        const qint64 latency = nowNs() - sentAt;
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        if (recording && sentAt > 0) {
            latenciesNs.push_back(latency);
        }
        changed.notify_all();
    }

    bool waitFor(qint64 target, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count >= target; });
    }

    qint64 current()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

double load()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

double percentileUs(std::vector<qint64> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<double>(values[index]) / 1000.0;
}

struct Figures
{
    double throughput = 0; // deliveries per second
    double p50 = 0;
    double p99 = 0;
    size_t samples = 0;
};

// Runs in the worker thread; `emitTick` emits one tick to every subscriber.
bool measure(const std::function<void(qlonglong)>& emitTick, Deliveries& deliveries, int subscribers, int bursts,
             int rounds, Figures& out)
{
    // Subscriptions travel one-way: probe until every subscriber answers.
    for (int attempt = 0;; ++attempt) {
        const qint64 before = deliveries.current();
        emitTick(-1);
        if (deliveries.waitFor(before + subscribers, std::chrono::milliseconds(200))) {
            break;
        }
        if (attempt == 100) {
            std::fprintf(stderr, "subscriptions not confirmed: %lld deliveries\n", deliveries.current());
            return false;
        }
    }

    // Throughput: a burst of back-to-back emissions.
    qint64 start = deliveries.current();
    const auto begin = Clock::now();
    for (int i = 0; i < bursts; ++i) {
        emitTick(-2);
    }
    if (!deliveries.waitFor(start + qint64(bursts) * subscribers, std::chrono::seconds(120))) {
        std::fprintf(stderr, "burst: %lld of %lld deliveries\n", deliveries.current() - start,
                     qint64(bursts) * subscribers);
        return false;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    out.throughput = static_cast<double>(qint64(bursts) * subscribers) / seconds;

    // Latency: one emission at a time, the next once every subscriber has it.
    {
        std::lock_guard<std::mutex> lock(deliveries.mutex);
        deliveries.latenciesNs.clear();
        deliveries.recording = true;
    }
    for (int i = 0; i < rounds; ++i) {
        start = deliveries.current();
        emitTick(nowNs());
        if (!deliveries.waitFor(start + subscribers, std::chrono::seconds(30))) {
            std::fprintf(stderr, "round %d: %lld of %d deliveries\n", i, deliveries.current() - start, subscribers);
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(deliveries.mutex);
    deliveries.recording = false;
    out.p50 = percentileUs(deliveries.latenciesNs, 0.50);
    out.p99 = percentileUs(deliveries.latenciesNs, 0.99);
    out.samples = deliveries.latenciesNs.size();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    CorvanelTest::Glacier2Router router;
    QString error;
    if (!router.start(&error)) {
        std::fprintf(stderr, "cannot start glacier2router: %s\n", qPrintable(error));
        return 1;
    }

    Ice::InitializationData serverInit;
    serverInit.properties = Ice::createProperties();
    serverInit.properties->setProperty("Rimefold.RouterServerEndpoints", router.serverEndpoints().toStdString());
    auto server = Ice::initialize(serverInit);
    Rimefold::setIceCommunicator(server);
    auto serverAdapter = server->createObjectAdapterWithEndpoints("Bench", "tcp -h 127.0.0.1 -p 0");
    serverAdapter->activate();
    auto servant = std::make_shared<TickEmitter>();
    const auto servantPrx = serverAdapter->add(servant, Ice::stringToIdentity("emitter"));

    Ice::InitializationData clientInit;
    clientInit.properties = Ice::createProperties();
    clientInit.properties->setProperty("Ice.Default.Router", router.routerProxy().toStdString());
    clientInit.dispatcher = [](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
    };
    auto client = Ice::initialize(clientInit);
    auto glacier = Ice::uncheckedCast<Glacier2::RouterPrx>(client->getDefaultRouter());
    sync(glacier->createSessionAsync("bench", "bench"));
    auto adapter = client->createObjectAdapterWithRouter("", glacier);
    adapter->activate();
    auto emitter = Ice::uncheckedCast<Rimefold::SignalEmitterPrx>(
        client->stringToProxy(server->proxyToString(servantPrx)));
    const std::string category = glacier->getCategoryForClient();

    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = qMax(1, args[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: rimefold_push_bench [--runs N]\n");
            return 2;
        }
    }

    std::printf("rimefold push through glacier2router (127.0.0.1), payload: one qlonglong\n");
    std::printf("%-6s %-4s %10s %10s %10s %6s %6s %9s %9s %9s %9s %9s %6s\n", "subs", "run", "ref/s", "batch/s",
                "pushes/s", "÷ref", "÷batch", "ref p99", "batch p50", "batch p99", "push p50", "push p99", "load");
    int status = 0;
    // Runs one measurement with the main thread serving the deliveries.
    auto run = [&](const std::function<void(qlonglong)>& emitTick, Deliveries& deliveries, int subscribers,
                   Figures& figures) {
        const int bursts = subscribers == 1 ? 50000 : 1000;
        const int rounds = subscribers == 1 ? 5000 : 500;
        bool ok = false;
        std::thread worker([&] {
            ok = measure(emitTick, deliveries, subscribers, bursts, rounds, figures);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        worker.join();
        return ok;
    };
    for (const int subscribers : {1, 100}) {
        std::vector<double> overBatch, pushP99Ms, rates;
        for (int r = 0; r < runs && status == 0; ++r) {
            Figures ref;
            {
                Deliveries deliveries;
                std::vector<Ice::Identity> identities;
                std::vector<std::shared_ptr<Rimefold::SignalForwarderPrx>> targets;
                for (int i = 0; i < subscribers; ++i) {
                    auto receiver = std::make_shared<RefForwarder>(
                        [&](qlonglong sentAt) { deliveries.delivered(sentAt); });
                    Ice::Identity identity{Ice::generateUUID(), category};
                    const auto prx = adapter->add(receiver, identity);
                    identities.push_back(identity);
                    targets.push_back(Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
                        server->stringToProxy(client->proxyToString(prx))->ice_oneway()));
                }
                const std::string signal(tickKey);
                auto emitTick = [&](qlonglong value) {
                    const QByteArray payload = tickPayload(value);
                    for (const auto& target : targets) {
                        target->forwardAsync(signal, signal, payload, std::function<void()>(),
                                             [](std::exception_ptr) {});
                    }
                };
                if (!run(emitTick, deliveries, subscribers, ref)) {
                    std::fprintf(stderr, "reference timed out with %d subscribers\n", subscribers);
                    status = 1;
                }
                for (const auto& identity : identities) {
                    adapter->remove(identity);
                }
            }
            Figures batch;
            if (status == 0) {
                Deliveries deliveries;
                std::vector<Ice::Identity> identities;
                for (int i = 0; i < subscribers; ++i) {
                    auto receiver = std::make_shared<RefForwarder>(
                        [&](qlonglong sentAt) { deliveries.delivered(sentAt); });
                    Ice::Identity identity{Ice::generateUUID(), category};
                    adapter->add(receiver, identity);
                    identities.push_back(identity);
                }
                // The servant's connection to the router's server endpoints, as pushes take.
                auto routerSide = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
                    server->stringToProxy("batchref:" + router.serverEndpoints().toStdString()));
                {
                    BatchFlusher flusher(routerSide->ice_getConnection(), identities);
                    auto emitTick = [&](qlonglong value) { flusher.emitToAll(tickPayload(value)); };
                    if (!run(emitTick, deliveries, subscribers, batch)) {
                        std::fprintf(stderr, "batched reference timed out with %d subscribers\n", subscribers);
                        status = 1;
                    }
                }
                for (const auto& identity : identities) {
                    adapter->remove(identity);
                }
            }
            Figures push;
            if (status == 0) {
                Deliveries deliveries;
                QObject context;
                std::vector<Handle> handles;
                for (int i = 0; i < subscribers; ++i) {
                    handles.emplace_back(emitter, adapter);
                    QObject::connect(handles.back().get(), &TickProxy::tick, &context,
                                     [&](qlonglong sentAt) { deliveries.delivered(sentAt); });
                }
                auto emitTick = [&](qlonglong value) {
                    servant->emitSignal(tickKey, tickKey, {QVariant::fromValue<qlonglong>(value)});
                };
                if (!run(emitTick, deliveries, subscribers, push)) {
                    std::fprintf(stderr, "pushes timed out with %d subscribers\n", subscribers);
                    status = 1;
                }
                // Let the unsubscriptions finish and the proxies go.
                std::vector<QPointer<QObject>> proxies;
                for (const auto& handle : handles) {
                    proxies.emplace_back(handle.get());
                }
                handles.clear();
                auto anyLeft = [&] {
                    return std::any_of(proxies.begin(), proxies.end(), [](const auto& p) { return !p.isNull(); });
                };
                for (int i = 0; i < 1000 && anyLeft(); ++i) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }
            }
            if (status != 0) {
                break;
            }
            std::printf("%-6d %-4d %10.0f %10.0f %10.0f %6.2f %6.2f %9.1f %9.1f %9.1f %9.1f %9.1f %6.2f\n", subscribers,
                        r + 1, ref.throughput, batch.throughput, push.throughput,
                        ref.throughput > 0 ? push.throughput / ref.throughput : 0,
                        batch.throughput > 0 ? push.throughput / batch.throughput : 0, ref.p99, batch.p50, batch.p99,
                        push.p50, push.p99, load());
            // Pushes travel batched: the like-for-like reference is the batched one.
            overBatch.push_back(batch.throughput > 0 ? push.throughput / batch.throughput : std::nan(""));
            pushP99Ms.push_back(push.p99 / 1000);
            rates.push_back(push.throughput);
            std::fflush(stdout);
        }
        if (status != 0)
            break;
        std::printf("       %d subscriber(s), %zu runs:\n", subscribers, overBatch.size());
        BenchVerdict::report(BenchGoals::pushesOverBatch(), overBatch, "       ");
        BenchVerdict::report(BenchGoals::pushP99(), pushP99Ms, "       ");
        if (subscribers == 1)
            BenchVerdict::report(BenchGoals::singleSubscriberRate(), rates, "       ");
    }
    std::printf("latencies in microseconds, emission to slot; p50/p99 over %d (1 subscriber) and %d (100) deliveries\n",
                5000, 50000);

    // The cost of one subscription as a session's subscriptions to one key grow (the
    // duplicate check runs on each): made directly on the servant, as the router delivers them.
    if (status == 0) {
        constexpr int count = 10000;
        Ice::Current current;
        current.adapter = serverAdapter;
        current.ctx["auth"] = "bench-session";
        const std::string routerSide = router.serverEndpoints().toStdString();
        std::vector<std::shared_ptr<Rimefold::SignalForwarderPrx>> forwarders;
        forwarders.reserve(count);
        for (int i = 0; i < count; ++i) {
            forwarders.push_back(Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
                server->stringToProxy("sub" + std::to_string(i) + ":" + routerSide)));
        }
        QElapsedTimer timer;
        timer.start();
        qint64 lastThousandStart = 0;
        for (int i = 0; i < count; ++i) {
            if (i == count - 1000)
                lastThousandStart = timer.nsecsElapsed();
            servant->connect(forwarders[size_t(i)], "tick(qlonglong)", current);
        }
        const qint64 total = timer.nsecsElapsed();
        std::printf("subscribing %d forwarders to one key in one session: %.1f ms in all, the last 1000 %.2f us each "
                    "(%d held)\n",
                    count, total / 1e6, (total - lastThousandStart) / 1e3 / 1000, servant->subscriptionCount());
        QRimeObject::dropSession("bench-session");
    }

    CorvanelTest::destroyServingEvents(client);
    Rimefold::setIceCommunicator(nullptr);
    server->destroy();
    router.stop();
    return status;
}

#include "rimefold_push_bench.moc"
