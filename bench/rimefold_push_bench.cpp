// Signal pushes through a real glacier2router: push throughput (signals decoded and
// emitted in the client per second) and emit-to-slot latency, for 1 and 100 subscribers.
//
// One process, two communicators: a servant QRimeObject behind the router, and a client
// whose dispatcher runs every dispatch in the main thread, as the real client's does.
// The emitting side runs in a worker thread; the slots run in the main thread.
#include "rimefold/baseqprx.h"
#include "rimefold/qrimeobject.h"
#include "rimefold/qrimeobjectproxy.h"
#include "testsupport/glacier2fixture.h"
#include "testsupport/iceserving.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

// Runs in the worker thread.
bool measure(QRimeObject& servant, Deliveries& deliveries, int subscribers, int bursts, int rounds, Figures& out)
{
    auto emitTick = [&](qlonglong value) {
        servant.emitSignal(tickKey, tickKey, {QVariant::fromValue<qlonglong>(value)});
    };
    // Subscriptions travel one-way: probe until every subscriber answers.
    for (int attempt = 0;; ++attempt) {
        const qint64 before = deliveries.current();
        emitTick(-1);
        if (deliveries.waitFor(before + subscribers, std::chrono::milliseconds(200))) {
            break;
        }
        if (attempt == 100) {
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
    auto servant = std::make_shared<QRimeObject>();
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

    std::printf("rimefold push through glacier2router (127.0.0.1), payload: one qlonglong\n");
    std::printf("%-12s %16s %12s %12s %9s\n", "subscribers", "pushes/s", "p50 (us)", "p99 (us)", "samples");
    int status = 0;
    for (const int subscribers : {1, 100}) {
        Deliveries deliveries;
        QObject context;
        std::vector<Handle> handles;
        for (int i = 0; i < subscribers; ++i) {
            handles.emplace_back(emitter, adapter);
            QObject::connect(handles.back().get(), &TickProxy::tick, &context,
                             [&](qlonglong sentAt) { deliveries.delivered(sentAt); });
        }
        const int bursts = subscribers == 1 ? 50000 : 1000;
        const int rounds = subscribers == 1 ? 5000 : 500;
        Figures figures;
        bool ok = false;
        std::thread worker([&] {
            ok = measure(*servant, deliveries, subscribers, bursts, rounds, figures);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        worker.join();
        if (!ok) {
            std::fprintf(stderr, "timed out with %d subscribers\n", subscribers);
            status = 1;
            break;
        }
        std::printf("%-12d %16.0f %12.1f %12.1f %9zu\n", subscribers, figures.throughput, figures.p50, figures.p99,
                    figures.samples);
        std::fflush(stdout);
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

    CorvanelTest::destroyServingEvents(client);
    Rimefold::setIceCommunicator(nullptr);
    server->destroy();
    router.stop();
    return status;
}

#include "rimefold_push_bench.moc"
