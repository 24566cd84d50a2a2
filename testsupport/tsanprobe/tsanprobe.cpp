// A deliberate data race in this program's own function, reached from two threads in one
// of nineteen ways: ThreadSanitizer must report each with scripts/tsan.supp in force, or the
// suppressions hide races in our code (check.sh runs it). Two more ways are no race: a
// servant's dispatch ordered after its caller's writes, and the caller's after the reply,
// by the requests' observer alone (rimefold/requestorder.h), and a handler's write before
// another thread frees the exception, ordered by the count of its holders alone
// (testsupport/tsanorder/exceptionrefs.cpp); they must stay unreported.
#include "rimefold/poolrun.h"
#include "rimefold/requestorder.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QFutureInterface>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

// Named, as the product's namespaces are: the library templates made for the probe's types
// then stand in the reports by their full names, which the suppressions are matched against.
namespace tsanprobe {

int counter = 0;

// Unlocked on purpose; noinline keeps it a frame of its own in the report.
__attribute__((noinline)) void bumpTheProbeCounter() { ++counter; }

// The same, on a counter of its own: a result's or an exception's.
__attribute__((noinline)) void bumpTheProbeCounter(int& own) { ++own; }

// Two sides' writes made close together whatever the load: ThreadSanitizer sees a race
// only while the earlier access is still in its history, so each side keeps writing until
// the other has written. Relaxed flags order nothing for it; the race stays a race.
class Overlap
{
public:
    void firstSide() { bumpBeside(first, second); }
    void secondSide() { bumpBeside(second, first); }

private:
    static void bumpBeside(std::atomic<bool>& mine, const std::atomic<bool>& theirs)
    {
        bumpTheProbeCounter();
        mine.store(true, std::memory_order_relaxed);
        while (!theirs.load(std::memory_order_relaxed)) {
            bumpTheProbeCounter();
            std::this_thread::yield();
        }
        bumpTheProbeCounter();
    }

    std::atomic<bool> first{false};
    std::atomic<bool> second{false};
};

class Servant : public Ice::Object
{
public:
    explicit Servant(Overlap* overlap = nullptr)
        : overlap(overlap)
    {}
    void ice_ping(const Ice::Current&) const override
    {
        if (overlap)
            overlap->secondSide();
        else
            bumpTheProbeCounter();
    }

private:
    Overlap* const overlap;
};

// Touches nothing of the probe's: the servant of the calls that only carry an order.
class QuietServant : public Ice::Object
{
public:
    explicit QuietServant(int delayMs = 0)
        : delayMs(delayMs)
    {}
    void ice_ping(const Ice::Current&) const override
    {
        if (delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }

private:
    const int delayMs;
};

int qthreadAgainstMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Overlap overlap;
    QThread* thread = QThread::create([&overlap] { overlap.firstSide(); });
    thread->start();
    overlap.secondSide();
    thread->wait();
    delete thread;
    return 0;
}

int concurrentAgainstMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Overlap overlap;
    QFuture<void> task = QtConcurrent::run([&overlap] { overlap.firstSide(); });
    overlap.secondSide();
    task.waitForFinished();
    return 0;
}

int threadAgainstTimerSlot(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::thread thread;
    Overlap overlap;
    QTimer::singleShot(0, &app, [&thread, &overlap] {
        thread = std::thread([&overlap] { overlap.firstSide(); });
        overlap.secondSide();
        thread.join();
        QCoreApplication::quit();
    });
    return app.exec();
}

int servantAgainstThread(int argc, char** argv)
{
    Ice::CommunicatorHolder ice(argc, argv);
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    Overlap overlap;
    auto proxy = adapter->add(std::make_shared<Servant>(&overlap), Ice::stringToIdentity("probe"));
    adapter->activate();
    std::thread thread([&overlap] { overlap.firstSide(); });
    proxy->ice_ping();
    thread.join();
    return 0;
}

std::shared_ptr<Ice::Communicator> orderedCommunicator()
{
    Ice::InitializationData data;
    if (!getenv("PROBE_NO_ORDER")) Rimefold::orderRequests(data);
    return Ice::initialize(data);
}

// The requests' observer orders only what the calling thread did before the request.
int orderedServantAgainstThread(int, char**)
{
    Ice::CommunicatorHolder ice(orderedCommunicator());
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    Overlap overlap;
    auto proxy = adapter->add(std::make_shared<Servant>(&overlap), Ice::stringToIdentity("probe"));
    adapter->activate();
    std::thread thread([&overlap] { overlap.firstSide(); });
    proxy->ice_collocationOptimized(false)->ice_ping();
    thread.join();
    return 0;
}

int callerThenServantThenCaller(int, char**)
{
    Ice::CommunicatorHolder ice(orderedCommunicator());
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    auto proxy = adapter->add(std::make_shared<Servant>(), Ice::stringToIdentity("probe"));
    adapter->activate();
    bumpTheProbeCounter();
    // Over the socket, dispatched in Ice's thread: no collocated call in this one.
    proxy->ice_collocationOptimized(false)->ice_ping();
    bumpTheProbeCounter();
    return 0;
}

// A servant made and added in a thread of ours, in a communicator that orders the servants'
// additions, as the master's does: the addition orders only what came before it, so a write
// of that thread after it still races with the dispatch.
int writtenAfterItsServantWasAdded(int, char**)
{
    Ice::InitializationData data;
    Rimefold::orderAddedServants(data);
    Ice::CommunicatorHolder ice(Ice::initialize(data));
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    adapter->activate();
    std::shared_ptr<Ice::ObjectPrx> proxy;
    std::atomic<bool> added{false};
    std::thread maker([&] {
        proxy = Rimefold::addOrdered(adapter, std::make_shared<Servant>(), Ice::stringToIdentity("probe"));
        added = true;
        bumpTheProbeCounter();
    });
    while (!added)
        std::this_thread::yield();
    proxy->ice_collocationOptimized(false)->ice_ping();
    maker.join();
    return 0;
}

// A value whose copy and whose end run our racing function: Qt and Ice run them inside
// their own functions (a queued argument's copy, a future's result, a call's end).
struct Copied
{
    Overlap* overlap = nullptr;
    bool copySide = true;
    Copied() = default;
    Copied(Overlap* o, bool copies)
        : overlap(o)
        , copySide(copies)
    {}
    Copied(const Copied& other)
        : overlap(other.overlap)
        , copySide(other.copySide)
    {
        if (overlap && copySide)
            overlap->firstSide();
    }
    Copied& operator=(const Copied&) = default;
    ~Copied()
    {
        if (overlap && !copySide)
            overlap->firstSide();
    }
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void take(const Copied&) {}
};

// Qt copies a queued call's argument in the sending thread, inside QMetaType::create.
int queuedArgumentCopy(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Copied>("Copied");
    Receiver receiver;
    Overlap overlap;
    const Copied value(&overlap, true);
    std::thread sender(
        [&] { QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection, Q_ARG(Copied, value)); });
    overlap.secondSide();
    sender.join();
    return 0;
}

// Qt's worker copies a future's result into the future's store, inside addResult.
int futureResultCopy(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Overlap overlap;
    QFuture<Copied> task = QtConcurrent::run([&overlap] { return Copied(&overlap, true); });
    overlap.secondSide();
    task.waitForFinished();
    return 0;
}

// Ice's thread drops the last reference to an answered call and destroys its callbacks,
// and what they captured, inside Ice's own functions.
int callbackEndInIce(int, char**)
{
    Ice::CommunicatorHolder ice(orderedCommunicator());
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    // The answer waits, so that the call is still Ice's when this thread lets it go.
    auto proxy = adapter->add(std::make_shared<QuietServant>(200), Ice::stringToIdentity("probe"))
                     ->ice_collocationOptimized(false);
    adapter->activate();
    proxy->ice_ping(); // the connection is there before the racing call
    Overlap overlap;
    {
        auto ended = std::make_shared<Copied>(&overlap, false);
        proxy->ice_pingAsync([ended] {}, [ended](std::exception_ptr) {});
    }
    overlap.secondSide();
    ice->destroy();
    return 0;
}

// A thread's write, then a call of its own to another communicator, and later a dispatch
// of an unrelated request: only a request's own caller is ordered before its dispatch.
int writeBeforeAnUnrelatedCall(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Ice::CommunicatorHolder served(orderedCommunicator());
    Ice::CommunicatorHolder other(orderedCommunicator());
    auto adapter = served->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    auto proxy = adapter->add(std::make_shared<Servant>(), Ice::stringToIdentity("probe"))
                     ->ice_collocationOptimized(false);
    auto elsewhere = other->createObjectAdapterWithEndpoints("Elsewhere", "tcp -h 127.0.0.1");
    auto unrelated = elsewhere->add(std::make_shared<QuietServant>(), Ice::stringToIdentity("other"))
                         ->ice_collocationOptimized(false);
    adapter->activate();
    elsewhere->activate();
    proxy->ice_ping();
    std::atomic<bool> called{false};
    QThread* thread = QThread::create([&] {
        bumpTheProbeCounter();
        unrelated->ice_ping();
        called.store(true, std::memory_order_relaxed);
    });
    thread->start();
    while (!called.load(std::memory_order_relaxed))
        std::this_thread::yield();
    // Dispatched in Ice's thread, which the thread above never handed anything to.
    proxy->ice_ping();
    thread->wait();
    delete thread;
    return 0;
}

// Two requests dispatched at once on two threads, the first making a nested call before
// the second starts: the nested call orders nothing between them.
class NestingServant : public Ice::Object
{
public:
    NestingServant(std::shared_ptr<Ice::ObjectPrx> nested, std::atomic<int>* step)
        : nested(std::move(nested))
        , step(step)
    {}
    bool ice_isA(std::string, const Ice::Current&) const override
    {
        // The first request: writes, calls a third object, then waits for the second's write.
        bumpTheProbeCounter();
        nested->ice_ping();
        step->store(1, std::memory_order_relaxed);
        while (step->load(std::memory_order_relaxed) < 2)
            std::this_thread::yield();
        return true;
    }
    void ice_ping(const Ice::Current&) const override
    {
        // The second request, sent once the first has made its nested call.
        bumpTheProbeCounter();
        step->store(2, std::memory_order_relaxed);
    }

private:
    std::shared_ptr<Ice::ObjectPrx> nested;
    std::atomic<int>* step;
};

int concurrentDispatchesWithANestedCall(int, char**)
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.ThreadPool.Server.Size", "4");
    data.properties->setProperty("Ice.ThreadPool.Client.Size", "4");
    Rimefold::orderRequests(data);
    // The third object's own pool: a thread that dispatched the nested call is really
    // ordered after the first request's write, and must not be the one that dispatches
    // the second.
    data.properties->setProperty("Third.ThreadPool.Size", "1");
    Ice::CommunicatorHolder ice(Ice::initialize(data));
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    auto thirdAdapter = ice->createObjectAdapterWithEndpoints("Third", "tcp -h 127.0.0.1");
    auto third = thirdAdapter->add(std::make_shared<QuietServant>(), Ice::stringToIdentity("third"))
                     ->ice_collocationOptimized(false);
    thirdAdapter->activate();
    std::atomic<int> step{0};
    auto proxy = adapter->add(std::make_shared<NestingServant>(third, &step), Ice::stringToIdentity("nesting"))
                     ->ice_collocationOptimized(false);
    adapter->activate();
    // Two connections, so that the two requests are read and dispatched apart.
    auto first = proxy->ice_connectionId("first");
    auto second = proxy->ice_connectionId("second");
    first->ice_getConnection();
    second->ice_getConnection();
    auto pending = first->ice_isAAsync("::Ice::Object");
    while (step.load(std::memory_order_relaxed) < 1)
        std::this_thread::yield();
    second->ice_ping();
    pending.get();
    return 0;
}

// A servant that holds its connection's one dispatching thread until the probe says.
class HoldingServant : public Ice::Object
{
public:
    explicit HoldingServant(const std::atomic<bool>* release)
        : release(release)
    {}
    void ice_ping(const Ice::Current&) const override
    {
        while (!release->load(std::memory_order_relaxed))
            std::this_thread::yield();
    }

private:
    const std::atomic<bool>* const release;
};

// A oneway request, its caller's write after it, then a later oneway on the same
// connection, sent before the first is dispatched: the later request's send orders
// nothing before the earlier one's dispatch.
int onewayThenALaterOneway(int, char**)
{
    Ice::CommunicatorHolder ice(orderedCommunicator());
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    std::atomic<bool> release{false};
    auto holding = adapter->add(std::make_shared<HoldingServant>(&release), Ice::stringToIdentity("holding"))
                       ->ice_collocationOptimized(false)
                       ->ice_oneway();
    auto racing = adapter->add(std::make_shared<Servant>(), Ice::stringToIdentity("probe"))
                      ->ice_collocationOptimized(false)
                      ->ice_oneway();
    auto quiet = adapter->add(std::make_shared<QuietServant>(), Ice::stringToIdentity("quiet"))
                     ->ice_collocationOptimized(false)
                     ->ice_oneway();
    adapter->activate();
    // The server's one thread dispatches the requests of the connection in turn.
    holding->ice_ping();
    racing->ice_ping();
    bumpTheProbeCounter();
    quiet->ice_ping();
    release = true;
    // A twoway request after them on the same connection: they have been dispatched.
    quiet->ice_twoway()->ice_ping();
    return 0;
}

// Two batched requests, the caller's write between them, flushed at once.
int batchedWithAWriteBetween(int, char**)
{
    Ice::CommunicatorHolder ice(orderedCommunicator());
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    auto direct = adapter->add(std::make_shared<Servant>(), Ice::stringToIdentity("probe"))
                      ->ice_collocationOptimized(false);
    adapter->add(std::make_shared<QuietServant>(), Ice::stringToIdentity("quiet"));
    adapter->activate();
    // Proxies of the connection itself share its one batch.
    auto connection = direct->ice_getConnection();
    auto racing = connection->createProxy(Ice::stringToIdentity("probe"))->ice_batchOneway();
    auto quiet = connection->createProxy(Ice::stringToIdentity("quiet"))->ice_batchOneway();
    racing->ice_ping();
    bumpTheProbeCounter();
    quiet->ice_ping();
    connection->flushBatchRequests(Ice::CompressBatch::No);
    // A twoway request after them on the same connection: they have been dispatched.
    quiet->ice_twoway()->ice_ping();
    return 0;
}

// Collocated requests through two proxies, each the first of its proxy (Ice numbers them
// by proxy): one thread's request, dispatched there, writes and is answered while the
// other's waits in the adapter's thread; that one's answer orders nothing after the write.
int collocatedThroughTwoProxies(int, char**)
{
    Ice::CommunicatorHolder ice(orderedCommunicator());
    auto adapter = ice->createObjectAdapterWithEndpoints("Probe", "tcp -h 127.0.0.1");
    std::atomic<bool> answered{false};
    auto waiting = adapter->add(std::make_shared<HoldingServant>(&answered), Ice::stringToIdentity("waiting"));
    auto racing = adapter->add(std::make_shared<Servant>(), Ice::stringToIdentity("probe"));
    adapter->activate();
    std::atomic<bool> done{false};
    // Its response runs in the adapter's thread, once the other request was answered.
    waiting->ice_pingAsync(
        [&done] {
            bumpTheProbeCounter();
            done.store(true, std::memory_order_relaxed);
        },
        [&done](std::exception_ptr) { done.store(true, std::memory_order_relaxed); });
    std::thread writer([&] {
        // Synchronous and collocated: dispatched in this thread, whose servant writes.
        racing->ice_ping();
        answered.store(true, std::memory_order_relaxed);
    });
    while (!done.load(std::memory_order_relaxed))
        std::this_thread::yield();
    writer.join();
    return 0;
}

// A pool task's write, then an unrelated task, on another of the pool's threads, whose
// waiter takes its end up.
int unrelatedPoolTask(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::atomic<bool> writerEnded{false};
    QFuture<void> unrelated = Rimefold::runInPool([&writerEnded] {
        while (!writerEnded.load(std::memory_order_relaxed))
            std::this_thread::yield();
    });
    QFuture<void> writer = Rimefold::runInPool([] { bumpTheProbeCounter(); });
    writer.waitForFinished(); // no order taken up: the end of this task is not ours to read
    writerEnded.store(true, std::memory_order_relaxed);
    unrelated.waitForFinished();
    Rimefold::takeUpEnd(unrelated);
    bumpTheProbeCounter();
    return 0;
}

// An exception whose last std::exception_ptr another thread lets go while this thread
// still writes the exception through a reference it kept.
struct ProbeError : std::exception
{
    int count = 0;
};

int exceptionObjectAgainstItsFree(int, char**)
{
    std::exception_ptr error = std::make_exception_ptr(ProbeError());
    ProbeError* object = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (ProbeError& e) {
        object = &e;
    }
    std::atomic<bool> written{false};
    std::thread last([error = std::move(error), &written]() mutable {
        while (!written.load(std::memory_order_relaxed))
            std::this_thread::yield();
        error = nullptr;
    });
    bumpTheProbeCounter(object->count);
    written.store(true, std::memory_order_relaxed);
    last.join();
    return 0;
}

// An exception this thread holds in its handler, throws again and catches again there, and
// then writes, while another thread wrote it and dropped its own std::exception_ptr
// before: the inner handler's end lets nothing go in libstdc++, so nothing orders the two.
int exceptionAfterANestedHandler(int, char**)
{
    std::exception_ptr error = std::make_exception_ptr(ProbeError());
    try {
        std::rethrow_exception(error);
    } catch (ProbeError& e) {
        std::atomic<bool> dropped{false};
        std::thread other([error = std::move(error), object = &e, &dropped]() mutable {
            bumpTheProbeCounter(object->count);
            error = nullptr;
            dropped.store(true, std::memory_order_relaxed);
        });
        while (!dropped.load(std::memory_order_relaxed))
            std::this_thread::yield();
        try {
            throw;
        } catch (ProbeError&) {
        }
        bumpTheProbeCounter(e.count);
        other.join();
    }
    return 0;
}

// No race: this thread writes an exception in its handler, holding it through that handler
// alone, before another thread drops the last std::exception_ptr and frees it. The end
// of the handler lets its hold go through the count libstdc++ keeps, which orders the
// free after it.
int exceptionHandledThenFreedElsewhere(int, char**)
{
    std::exception_ptr error = std::make_exception_ptr(ProbeError());
    std::exception_ptr mine = error;
    std::atomic<bool> ended{false};
    std::thread last([error = std::move(error), &ended]() mutable {
        while (!ended.load(std::memory_order_relaxed))
            std::this_thread::yield();
        error = nullptr;
    });
    try {
        std::rethrow_exception(std::move(mine));
    } catch (ProbeError& e) {
        bumpTheProbeCounter(e.count);
    }
    ended.store(true, std::memory_order_relaxed);
    last.join();
    return 0;
}

// A trivially copyable result, copied by Qt's template into the future's store while this
// thread writes it.
struct Plain
{
    int count = 0;
};

int trivialResultCopy(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Plain value;
    QFutureInterface<Plain> promise;
    promise.reportStarted();
    std::atomic<bool> written{false};
    std::thread worker([&] {
        while (!written.load(std::memory_order_relaxed))
            std::this_thread::yield();
        promise.reportResult(value);
        promise.reportFinished();
    });
    bumpTheProbeCounter(value.count);
    written.store(true, std::memory_order_relaxed);
    worker.join();
    return 0;
}

int threadAgainstThread(int, char**)
{
    Overlap overlap;
    std::thread first([&overlap] { overlap.firstSide(); });
    std::thread second([&overlap] { overlap.secondSide(); });
    first.join();
    second.join();
    return 0;
}

} // namespace tsanprobe

int main(int argc, char** argv)
{
    using namespace tsanprobe;
    struct Way
    {
        const char* name;
        int (*run)(int, char**);
    };
    static const Way ways[] = {{"qthread", qthreadAgainstMain},
                               {"concurrent", concurrentAgainstMain},
                               {"timer", threadAgainstTimerSlot},
                               {"servant", servantAgainstThread},
                               {"ordered", orderedServantAgainstThread},
                               {"threads", threadAgainstThread},
                               {"handed", callerThenServantThenCaller},
                               {"added", writtenAfterItsServantWasAdded},
                               {"queuedcopy", queuedArgumentCopy},
                               {"futurecopy", futureResultCopy},
                               {"callend", callbackEndInIce},
                               {"unrelated", writeBeforeAnUnrelatedCall},
                               {"nested", concurrentDispatchesWithANestedCall},
                               {"oneway", onewayThenALaterOneway},
                               {"batch", batchedWithAWriteBetween},
                               {"collocated", collocatedThroughTwoProxies},
                               {"pooltask", unrelatedPoolTask},
                               {"exception", exceptionObjectAgainstItsFree},
                               {"nestedhandler", exceptionAfterANestedHandler},
                               {"handledthenfreed", exceptionHandledThenFreedElsewhere},
                               {"trivialresult", trivialResultCopy}};
    if (argc >= 2) {
        for (const Way& way : ways) {
            if (std::strcmp(argv[1], way.name) == 0)
                return way.run(argc, argv);
        }
    }
    std::fprintf(stderr,
                 "usage: corvanel_tsanprobe qthread|concurrent|timer|servant|ordered|threads|handed|added|"
                 "queuedcopy|futurecopy|callend|unrelated|nested|oneway|batch|collocated|pooltask|exception|"
                 "nestedhandler|handledthenfreed|trivialresult\n");
    return 2;
}

#include "tsanprobe.moc"
