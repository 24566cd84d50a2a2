// A deliberate data race in this program's own function, reached from two threads in one
// of seven ways: ThreadSanitizer must report each with scripts/tsan.supp in force, or the
// suppressions hide races in our code (check.sh runs it). One more way is no race: a
// servant's dispatch ordered after its caller's writes, and the caller's after the reply,
// by the requests' observer alone (rimefold/requestorder.h); it must stay unreported.
#include "rimefold/requestorder.h"

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int counter = 0;

// Unlocked on purpose; noinline keeps it a frame of its own in the report.
__attribute__((noinline)) void bumpTheProbeCounter() { ++counter; }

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
    Rimefold::orderRequests(data);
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

int threadAgainstThread(int, char**)
{
    Overlap overlap;
    std::thread first([&overlap] { overlap.firstSide(); });
    std::thread second([&overlap] { overlap.secondSide(); });
    first.join();
    second.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    struct Way
    {
        const char* name;
        int (*run)(int, char**);
    };
    static const Way ways[] = {{"qthread", qthreadAgainstMain},          {"concurrent", concurrentAgainstMain},
                               {"timer", threadAgainstTimerSlot},        {"servant", servantAgainstThread},
                               {"ordered", orderedServantAgainstThread}, {"threads", threadAgainstThread},
                               {"handed", callerThenServantThenCaller},  {"added", writtenAfterItsServantWasAdded}};
    if (argc >= 2) {
        for (const Way& way : ways) {
            if (std::strcmp(argv[1], way.name) == 0)
                return way.run(argc, argv);
        }
    }
    std::fprintf(stderr, "usage: corvanel_tsanprobe qthread|concurrent|timer|servant|ordered|threads|handed|added\n");
    return 2;
}
