// The stand-in's jobs and catalog importer: in-process over loopback for the course of a
// job (steps, end, cancel, destroy, locks), the archive files and the import; live behind
// the real glacier2router for what a client does with them and the rights it needs.

#include "platform/standin/catalog/entitycatalogi.h"
#include "platform/standin/catalog/topologycatalogi.h"
#include "platform/standin/core/callgate.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/services/archives.h"
#include "platform/standin/services/catalogimporteri.h"
#include "platform/standin/services/jobmanageri.h"
#include "rimefold/handoff.h"
#include "rimefold/requestorder.h"
#include "testsupport/liveclient.h"

#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/catalogs/catalogimporterProxies.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/jobs/catalogimporterjob.h"
#include "common/slice/jobs/entityclonejob.h"
#include "common/slice/jobs/jobProxies.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/jobs/topologyclonejob.h"
#include "common/slice/services/master.h"
#include "common/slice/services/types.h"
#include "common/slice/topology/layout.h"
#include "rimefold/baseqprx.h"
#include "rimefold/rimefoldglobals.h"
#include "rimefold/sync.h"
#include "strovex/runtime/strovexconstants.h"
#include "testsupport/casename.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <tuple>

using LiveTest::Client;
using LiveTest::waitFor;

namespace {

// An upper limit in milliseconds. A wait ends as soon as its condition holds, so the length costs
// time only when something goes wrong.
constexpr int serviceWaitMs = 15000;

// What one client saw of one job, in arrival order: "progress <fraction>", "finished",
// "cancelled".
class JobWatch
{
public:
    // Subscribes first and returns once the job has answered. Steps that the job took before then
    // are not recorded, so for a job already under way `progress` may begin in the middle.
    JobWatch(const std::shared_ptr<Qsm::JobPrx>& job, const std::shared_ptr<Ice::ObjectAdapter>& callbacks)
        : prx(job, callbacks)
        , remote(job)
    {
        auto* proxy = prx.get();
        // Stored before anything is asked of the job: a one-way subscription may be
        // dispatched after later calls on the same connection (the master serves it with
        // several threads), and a push sent meanwhile is lost. The answer may come on an
        // Ice thread, and after the wait has given up.
        const auto answer = std::make_shared<std::atomic<int>>(0); // 1: stored, 2: failed
        // The three signals are confirmed in one request, so a single answer tells that all of
        // them are stored. The callback owns a share of `answer` and uses nothing else, which lets
        // it run after this constructor has returned.
        proxy->confirmSubscriptions({QMetaMethod::fromSignal(&Qsm::ProxyJob::progressChanged),
                                     QMetaMethod::fromSignal(&Qsm::ProxyJob::finished),
                                     QMetaMethod::fromSignal(&Qsm::ProxyJob::cancelled)},
                                    [answer](bool ok) { *answer = ok ? 1 : 2; });
        // With no answer the value stays 0, and both this check and the next fail. With a refusal
        // it is 2, and only the next one fails, so the messages tell the two apart.
        EXPECT_TRUE(waitFor([&] { return *answer != 0; }, serviceWaitMs))
            << "the job's subscriptions were not answered";
        EXPECT_EQ(*answer, 1) << "the job refused its subscriptions";
        // Each push is kept twice: as a number for the growth check, and as a line in `events`
        // that keeps the order among progress, finished and cancelled. The lambdas hold `this`, so
        // a watch must stay at its address.
        QObject::connect(proxy, &Qsm::ProxyJob::progressChanged, &receiver, [this](Ice::Int, Ice::Double p) {
            progress << p;
            events << QStringLiteral("progress %1").arg(p);
        });
        QObject::connect(proxy, &Qsm::ProxyJob::finished, &receiver,
                         [this](Ice::Int id) { events << QStringLiteral("finished %1").arg(id); });
        QObject::connect(proxy, &Qsm::ProxyJob::cancelled, &receiver,
                         [this](Ice::Int id) { events << QStringLiteral("cancelled %1").arg(id); });
    }

    bool saw(const QString& event) const
    {
        // Searches all that has been recorded, so an event that came before the call counts at
        // once.
        return waitFor([&] { return events.contains(event); }, serviceWaitMs);
    }

    // Progress pushes only ever grow, stay inside (0, 1), and the last one is 1.0
    // followed by finished.
    void expectRanToTheEnd(int id) const
    {
        // A failed ASSERT leaves this method and not the calling test, which goes on with its own
        // checks.
        ASSERT_TRUE(saw(QStringLiteral("finished %1").arg(id))) << events.join(", ").toStdString();
        // The closing 1.0 is one of the two, so at least one step must have been seen before the
        // end. A job that finished before its watch was ready would fail here.
        ASSERT_GE(progress.size(), 2) << "no step before the end: " << events.join(", ").toStdString();
        for (int i = 1; i < progress.size(); ++i)
            EXPECT_GT(progress.at(i), progress.at(i - 1)) << events.join(", ").toStdString();
        EXPECT_GT(progress.first(), 0.0);
        // Compared exactly: steps adding up to something like 0.9999 would not do, and the end has
        // to be reported as 1.0.
        EXPECT_EQ(progress.last(), 1.0);
        EXPECT_EQ(events.last(), QStringLiteral("finished %1").arg(id));
        // Looks for the word in the joined text, so a cancelled line with any id counts, also one
        // that came before the finish.
        EXPECT_FALSE(events.join(',').contains(QStringLiteral("cancelled")));
    }

    // For the signals; `remote` beside it is the plain proxy that tests call directly.
    BaseQPrx<Qsm::ProxyJob, Qsm::JobPrx> prx;
    std::shared_ptr<Qsm::JobPrx> remote;
    QObject receiver;
    QList<double> progress;
    QStringList events;
};

// ---- In-process: the catalogs, the job manager and the importer on a loopback adapter.

class ServicesLoopbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Set before the services are made, since these write below it. The tests read the
        // exported archives from its archives folder.
        Standin::_setStorageRoot(root.path());
        Ice::InitializationData serverInit;
        Rimefold::orderRequests(serverInit);
        server = Ice::initialize(serverInit);
        Rimefold::setIceCommunicator(server);
        // Port 0 lets the system choose a free port, so several runs can go side by side, and the
        // address keeps the server on the loopback.
        serverAdapter = server->createObjectAdapterWithEndpoints("Services", "tcp -h 127.0.0.1 -p 0");
        serverAdapter->activate();
        // publish is handed no adapter, so this has to be set before the first call of it below.
        Standin::_setAdapter(serverAdapter);

        // One record for the whole process. The job manager is told nothing of the catalogs when a
        // clone starts, so everything has to be entered here before a test begins, and TearDown
        // has to empty it for the next one.
        auto& s = Standin::services();
        s.entityCatalog = std::make_shared<Standin::EntityCatalogI>();
        s.entityCatalogPrx = Standin::publish<Qsm::EntityCatalogPrx>(s.entityCatalog, QStringLiteral("entityCatalog"));
        s.topologyCatalog = std::make_shared<Standin::TopologyCatalogI>();
        s.topologyCatalogPrx = Standin::publish<Qsm::TopologyCatalogPrx>(s.topologyCatalog,
                                                                         QStringLiteral("topologyCatalog"));
        s.jobManager = std::make_shared<Standin::JobManagerI>();
        // Short steps keep the jobs that run to their end quick. Tests that must catch a job on
        // its way set a longer interval before they start it.
        s.jobManager->setStepInterval(30);
        s.jobManagerPrx = Standin::publish<Qsm::JobManagerPrx>(s.jobManager, QStringLiteral("jobManager"));
        s.catalogImporter = std::make_shared<Standin::CatalogImporterI>();
        s.catalogImporterPrx = Standin::publish<Qsm::CatalogImporterPrx>(s.catalogImporter,
                                                                         QStringLiteral("catalogImporter"));

        // A second communicator in the same process. Ice does not take the short cut inside one
        // communicator between the two, so calls and pushes really travel over the loopback
        // connection.
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        // Passes what the client communicator dispatches to the thread of the Qt application. The
        // recorders below therefore run on the test's own thread and need no lock, but they run
        // only while that thread handles events, as it does inside waitFor.
        init.dispatcher = [](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
            Rimefold::invokeQueued(QCoreApplication::instance(), std::move(call));
        };
        Rimefold::orderRequests(init);
        client = Ice::initialize(init);
        // An adapter without a name or endpoints accepts no connections of its own. The pushes
        // reach its objects over the connection that the client opened.
        clientAdapter = client->createObjectAdapter("");
        clientAdapter->activate();

        entitySignals = BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx>(routed(s.entityCatalogPrx),
                                                                                 clientAdapter);
        auto* entities = entitySignals.get();
        // The pushes of both catalogs go into one list as text, in order of arrival, so a test can
        // compare positions, for example that an unlock follows an add. Those of the topology
        // catalog carry a prefix, because an id alone would not tell the catalogs apart.
        QObject::connect(entities, &Qsm::ProxyCatalog::entryAdded, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("added %1").arg(id); });
        QObject::connect(entities, &Qsm::ProxyCatalog::entryChanged, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("changed %1").arg(id); });
        QObject::connect(entities, &Qsm::ProxyCatalog::entryLocked, &receiver, [this](Ice::Long id, Qsm::LockType t) {
            pushes << QStringLiteral("locked %1 %2").arg(id).arg(int(t));
        });
        QObject::connect(entities, &Qsm::ProxyCatalog::entryUnlocked, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("unlocked %1").arg(id); });
        QObject::connect(entities, &Qsm::ProxyEntityCatalog::entryJobStarted, &receiver,
                         [this](Ice::Long id, Ice::Int job) { pushes << QStringLiteral("job %1 %2").arg(id).arg(job); });
        QObject::connect(
            entities, &Qsm::ProxyEntityCatalog::entryJobSucceeded, &receiver,
            [this](Ice::Long id, Ice::Int job) { pushes << QStringLiteral("succeeded %1 %2").arg(id).arg(job); });
        topologySignals = BaseQPrx<Qsm::ProxyTopologyCatalog, Qsm::TopologyCatalogPrx>(routed(s.topologyCatalogPrx),
                                                                                       clientAdapter);
        auto* topologies = topologySignals.get();
        QObject::connect(topologies, &Qsm::ProxyCatalog::entryAdded, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("topology added %1").arg(id); });
        QObject::connect(
            topologies, &Qsm::ProxyTopologyCatalog::cloneJobStarted, &receiver,
            [this](Ice::Long id, Ice::Int job) { pushes << QStringLiteral("topology job %1 %2").arg(id).arg(job); });
        importerSignals = BaseQPrx<Qsm::ProxyCatalogImporter, Qsm::CatalogImporterPrx>(routed(s.catalogImporterPrx),
                                                                                       clientAdapter);
        QObject::connect(importerSignals.get(), &Qsm::ProxyCatalogImporter::progressUpdated, &receiver,
                         [this](int value) { importProgress << value; });
        // A two-way ping sent after the subscriptions; the test body starts only when it has been
        // answered. The live fixture further down confirms its subscriptions by name instead, for
        // the reason given there.
        sync(entitySignals->emitterProxy()->ice_pingAsync());
    }

    void TearDown() override
    {
        // The watches and signal proxies go first, while the client communicator that they use
        // still stands.
        watches.clear();
        entitySignals = {};
        topologySignals = {};
        importerSignals = {};
        // destroy() waits for calls that are still being dispatched, and those are queued to this
        // very thread, so calling it here directly could wait for itself. It runs on another
        // thread while this one keeps handling events. The lambda holds its own copy of the
        // pointer.
        auto destroyed = std::async(std::launch::async, [c = client] { c->destroy(); });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return destroyed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, serviceWaitMs));
        // Passes on an exception that destroy() may have thrown on the other thread.
        destroyed.get();
        // Jobs still running stop here; their ends may still queue pushes.
        auto& s = Standin::services();
        // A fresh manager counts its jobs from 1, and no test starts anywhere near 999 of them.
        // Ids without a job are skipped.
        for (int id = 1; id < 1000; ++id) {
            if (s.jobManager->job(id))
                s.jobManager->removeJob(id, Ice::Current());
        }
        QCoreApplication::sendPostedEvents();
        // Objects given to deleteLater may stay behind after a plain sendPostedEvents, since no
        // event loop follows here. They are therefore asked for by their event type, after the
        // queued calls that may have scheduled them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The order matters: the servants are let go while their adapter still stands, then the
        // global pointers are cleared, and the communicator is destroyed last, so that nothing
        // global points at something already gone.
        s = Standin::Services();
        Standin::_setAdapter(nullptr);
        Rimefold::setIceCommunicator(nullptr);
        server->destroy();
    }

    // Turns a proxy of the server's communicator into one of the client's by way of its string
    // form. Called as it is, the proxy would use the server's own communicator and not cross the
    // connection under test. `prx` must not be null.
    template<class Prx>
    std::shared_ptr<Prx> routed(const std::shared_ptr<Prx>& prx)
    {
        return Ice::uncheckedCast<Prx>(client->stringToProxy(prx->ice_toString()));
    }

    // Follows job `id` as a client does: getJob, subscribe.
    JobWatch& watchJob(int id)
    {
        const auto prx = routed(Standin::services().jobManagerPrx)->getJob(id);
        // An ASSERT cannot be used in a method that returns a value, so a job that is not found is
        // reported here without ending the test.
        EXPECT_TRUE(prx) << "job " << id;
        // Owned through a pointer: the vector moves its elements when it grows, while the returned
        // reference and the watch's connections need the object to stay where it is until
        // TearDown.
        watches.push_back(std::make_unique<JobWatch>(prx, clientAdapter));
        return *watches.back();
    }

    bool pushed(const QString& text)
    {
        // The list is not emptied between the steps of a test, so a push that came earlier is
        // found at once. A text that may occur twice does not prove a second push.
        return waitFor([&] { return pushes.contains(text); }, serviceWaitMs);
    }
    QString seen() const { return pushes.join(", "); }

    // Unless one is given, all domains made here share one MAC address. The import test builds on
    // this: an address that was kept is known in advance, and a newly drawn one must differ from
    // it.
    static std::shared_ptr<Qsm::DomainEntry> domain(const QString& name,
                                                    const QString& mac = QStringLiteral("52:54:00:00:00:01"))
    {
        auto d = std::make_shared<Qsm::DomainEntry>();
        d->shortName = name;
        d->longName = name;
        d->type = QStringLiteral("kvm");
        d->memory = 1048576;
        Qsm::Netcard card{};
        card.index = 0;
        card.macAddress = mac;
        card.name = QStringLiteral("eth0");
        // The map key repeats the card's index; the tests read the card back with value(0).
        d->netcards.insert(0, card);
        return d;
    }

    long long addDomain(const QString& name, long long folder = 0)
    {
        const long long id = Standin::services().entityCatalog->addEntityEntry(domain(name), folder);
        // Ids start above 0, so 0 would mean that the catalog did not take the entry.
        EXPECT_GT(id, 0);
        return id;
    }

    // A topology entry of two domains from the entity catalog.
    long long addTopology(const QString& name, long long folder = 0)
    {
        auto& s = Standin::services();
        auto topology = std::make_shared<Qsm::TopologyEntry>();
        topology->shortName = name;
        for (const QString& member : {name + QStringLiteral("-a"), name + QStringLiteral("-b")}) {
            const long long id = addDomain(member, folder);
            // Read back from the catalog, so the topology holds the entries as they were stored,
            // with the uuids given there, and keyed by their catalog ids. The name lab gives the
            // members lab-a and lab-b.
            const auto entry = s.entityCatalog->entityEntry(id);
            topology->entityEntries.insert(id, entry);
        }
        const long long id = s.topologyCatalog->addTopologyEntry(topology, 0);
        EXPECT_GT(id, 0);
        return id;
    }

    // Declared first and so destroyed last: the folder is removed after the pointers to the
    // servants and communicators are gone.
    QTemporaryDir root;
    std::shared_ptr<Ice::Communicator> server;
    std::shared_ptr<Ice::ObjectAdapter> serverAdapter;
    std::shared_ptr<Ice::Communicator> client;
    std::shared_ptr<Ice::ObjectAdapter> clientAdapter;
    BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx> entitySignals;
    BaseQPrx<Qsm::ProxyTopologyCatalog, Qsm::TopologyCatalogPrx> topologySignals;
    BaseQPrx<Qsm::ProxyCatalogImporter, Qsm::CatalogImporterPrx> importerSignals;
    // Emptied at the start of TearDown; until then the references handed out by watchJob stay
    // valid.
    std::vector<std::unique_ptr<JobWatch>> watches;
    QObject receiver;
    QStringList pushes;
    QList<int> importProgress;
};

TEST_F(ServicesLoopbackTest, AnEntityCloneStepsToItsEndThenAddsTheCopyAndFreesTheSource)
{
    auto& s = Standin::services();
    // Twice the step of SetUp, which leaves time to read the running job's lock and its entry in
    // the job list before it ends.
    s.jobManager->setStepInterval(60);
    const long long source = addDomain(QStringLiteral("web"));
    auto copy = domain(QStringLiteral("web-copy"));
    long long announced = 0;
    // The last argument is called in process with the id of the copy. The test later compares it
    // with the id that a client reads through the job's proxy.
    const int id = s.jobManager->startEntityClone(source, copy, 0, [&](long long newId) { announced = newId; });
    ASSERT_GT(id, 0);
    JobWatch& job = watchJob(id);
    EXPECT_TRUE(pushed(QStringLiteral("job %1 %2").arg(source).arg(id))) << seen().toStdString();
    EXPECT_EQ(s.jobManager->entityCloneJobs().value(source), id);
    // Read from the catalog itself: the source is locked as soon as the job is accepted, not at
    // its first step.
    EXPECT_EQ(s.entityCatalog->lockType(source), Qsm::LockType::Cloning);

    job.expectRanToTheEnd(id);
    // Unlike uncheckedCast, this asks the remote object for its type and gives null if it is no
    // entity clone job.
    const auto made = Ice::checkedCast<Qsm::EntityCloneJobPrx>(job.remote);
    ASSERT_TRUE(made);
    const auto newEntry = std::dynamic_pointer_cast<Qsm::DomainEntry>(made->getNewEntry());
    ASSERT_TRUE(newEntry) << "the copy keeps its kind";
    EXPECT_EQ(newEntry->shortName, QStringLiteral("web-copy"));
    EXPECT_EQ(newEntry->id, announced);
    EXPECT_EQ(made->getOriginalEntry()->id, source);
    ASSERT_TRUE(pushed(QStringLiteral("succeeded %1 %2").arg(source).arg(id))) << seen().toStdString();

    // The copy is in the catalog before the source is free and the job says it is done.
    const int added = pushes.indexOf(QStringLiteral("added %1").arg(announced));
    const int unlocked = pushes.indexOf(QStringLiteral("unlocked %1").arg(source));
    ASSERT_GE(added, 0) << seen().toStdString();
    EXPECT_GT(unlocked, added) << seen().toStdString();
    EXPECT_EQ(s.entityCatalog->lockType(source), Qsm::LockType::NotLocked);
    EXPECT_TRUE(s.jobManager->entityCloneJobs().isEmpty());
    EXPECT_FALSE(job.remote->isRunning());
    // The job can still be asked after its end. It stays known to the manager and keeps its last
    // progress.
    EXPECT_EQ(job.remote->getProgress(), 1.0);
}

TEST_F(ServicesLoopbackTest, ATopologyCloneAddsEveryCopyAndAMoveChangesStorageAndFolder)
{
    auto& s = Standin::services();
    const long long topology = addTopology(QStringLiteral("lab"));
    QList<std::shared_ptr<Qsm::TopologyEntry>> copies;
    for (const QString& name : {QStringLiteral("lab-1"), QStringLiteral("lab-2")}) {
        // Asked for anew in each round, so the two copies are two objects. The final list still
        // holds lab, which shows that renaming them did not touch the source.
        auto copy = s.topologyCatalog->topologyEntry(topology);
        copy->shortName = name;
        // Cleared so that the copy does not claim the identity of its source.
        copy->uuid = QUuid();
        copies << copy;
    }
    // One job makes both copies, so there is one id to follow and one lock on the source.
    const int cloneId = s.jobManager->startTopologyClone(topology, copies);
    JobWatch& clone = watchJob(cloneId);
    EXPECT_TRUE(pushed(QStringLiteral("topology job %1 %2").arg(topology).arg(cloneId))) << seen().toStdString();
    clone.expectRanToTheEnd(cloneId);
    QStringList names;
    for (long long id : s.topologyCatalog->topologyEntryIds())
        names << s.topologyCatalog->topologyEntry(id)->shortName;
    // Sorted, because the order of the ids is not what is tested here.
    names.sort();
    EXPECT_EQ(names, (QStringList{"lab", "lab-1", "lab-2"}));
    EXPECT_EQ(s.topologyCatalog->lockType(topology), Qsm::LockType::NotLocked);
    const auto made = Ice::checkedCast<Qsm::TopologyCloneJobPrx>(clone.remote);
    ASSERT_TRUE(made);
    // The job has made two entries; this call gives the first of them.
    EXPECT_EQ(made->getNewEntry()->shortName, QStringLiteral("lab-1"));
    // The object knows its own kind: asked for as an entity clone job, a topology clone job gives
    // null.
    EXPECT_FALSE(Ice::checkedCast<Qsm::EntityCloneJobPrx>(clone.remote));

    const long long folder = s.entityCatalog->addFolderInternal(QStringLiteral("Moved"), 0);
    const long long entry = addDomain(QStringLiteral("mover"));
    // Both parts of the move are changed in one job: the storage, which shows as the start of the
    // path, and the folder, which shows as the parent.
    const int moveId = s.jobManager->startEntryMove(entry, QStringLiteral("shared"), folder);
    JobWatch& move = watchJob(moveId);
    EXPECT_TRUE(pushed(QStringLiteral("locked %1 %2").arg(entry).arg(int(Qsm::LockType::Moving))))
        << seen().toStdString();
    move.expectRanToTheEnd(moveId);
    const auto moved = s.entityCatalog->entityEntry(entry);
    EXPECT_EQ(moved->parentID, folder);
    EXPECT_TRUE(moved->path.startsWith(QStringLiteral("shared:/"))) << moved->path.toStdString();
    EXPECT_TRUE(pushed(QStringLiteral("unlocked %1").arg(entry))) << seen().toStdString();
    // The entry is announced as changed before its lock is lifted, so a client that acts on the
    // unlock finds the new place.
    EXPECT_GT(pushes.indexOf(QStringLiteral("unlocked %1").arg(entry)),
              pushes.indexOf(QStringLiteral("changed %1").arg(entry)));
}

// A cancelled or destroyed job of any kind creates nothing and gives the entry its lock back.
enum class Stop { Cancel, Destroy, RemoveJob };
// stopCaseName uses the values of both enumerations as indexes into its tables, so a new value has
// to be added at the same position there.
enum class Kind { EntityClone, TopologyClone, Move };

struct StopCase
{
    Kind kind;
    Stop stop;
};

// Joins the two names, for example TopologyClone and RemoveJob into TopologyCloneRemoveJob. gtest
// allows only letters, digits and underscores here, and each name may occur once.
std::string stopCaseName(const ::testing::TestParamInfo<StopCase>& info)
{
    static const char* kinds[] = {"EntityClone", "TopologyClone", "Move"};
    static const char* stops[] = {"Cancel", "Destroy", "RemoveJob"};
    return std::string(kinds[int(info.param.kind)]) + stops[int(info.param.stop)];
}

class StoppedJobTest
    : public ServicesLoopbackTest
    , public ::testing::WithParamInterface<StopCase>
{};

TEST_P(StoppedJobTest, LeavesTheCatalogAsItWasAndTheEntryUnlocked)
{
    auto& s = Standin::services();
    s.jobManager->setStepInterval(200); // long enough to be stopped on its way
    const long long entry = addDomain(QStringLiteral("kept"));
    const long long topology = addTopology(QStringLiteral("kept-lab"));
    // An earlier lock comes back, not NotLocked.
    s.entityCatalog->setEntryLock(entry, Qsm::LockType::InUse);
    // These lists and the path are taken after the entries and the lock are set up and before the
    // job starts, so that the comparison at the end covers just what the job did.
    const auto entitiesBefore = s.entityCatalog->entityEntryIds();
    const auto topologiesBefore = s.topologyCatalog->topologyEntryIds();
    const auto pathBefore = s.entityCatalog->entityEntry(entry)->path;

    int id = 0;
    long long locked = entry;
    switch (GetParam().kind) {
    case Kind::EntityClone:
        id = s.jobManager->startEntityClone(entry, domain(QStringLiteral("never")), 0);
        break;
    case Kind::TopologyClone:
        id = s.jobManager->startTopologyClone(topology, {s.topologyCatalog->topologyEntry(topology)});
        locked = topology;
        break;
    case Kind::Move:
        // The move starts from an unlocked entry, so the lock set above is taken off again.
        // NotLocked is then what has to come back.
        s.entityCatalog->setEntryLock(entry, Qsm::LockType::NotLocked);
        id = s.jobManager->startEntryMove(entry, QStringLiteral("shared"), 0);
        break;
    }
    const auto catalogLock = [&]() -> Qsm::LockType {
        return locked == topology ? s.topologyCatalog->lockType(locked) : s.entityCatalog->lockType(locked);
    };
    // The entity clone was started over InUse and must give that back. The topology, and the entry
    // to be moved, were free before their jobs.
    const Qsm::LockType before = GetParam().kind == Kind::EntityClone ? Qsm::LockType::InUse : Qsm::LockType::NotLocked;
    // Shows that the job has put its own lock on. Otherwise the wait for the old lock at the end
    // would be met without the job doing anything.
    EXPECT_NE(catalogLock(), before);
    JobWatch& job = watchJob(id);
    // The stop has to hit a job that has begun, so at least one step is awaited first. At 200 ms a
    // step, the job is then still on its way.
    ASSERT_TRUE(waitFor([&] { return !job.progress.isEmpty(); }, serviceWaitMs)) << "the job did not step";
    const auto prx = job.remote;
    switch (GetParam().stop) {
    case Stop::Cancel:
        // A cancelled job stays known: its proxy still answers, now with isRunning false. After
        // the other two ways to stop it, getJob gives null.
        EXPECT_TRUE(prx->cancel());
        EXPECT_TRUE(job.saw(QStringLiteral("cancelled %1").arg(id)));
        EXPECT_FALSE(prx->isRunning());
        break;
    case Stop::Destroy:
        prx->destroy();
        // The job's object leaves the adapter, so even a ping on a proxy held from before finds
        // nothing.
        EXPECT_THROW(prx->ice_ping(), Ice::ObjectNotExistException);
        EXPECT_EQ(routed(s.jobManagerPrx)->getJob(id), nullptr);
        break;
    case Stop::RemoveJob:
        EXPECT_TRUE(routed(s.jobManagerPrx)->removeJob(id));
        // The second removal answers false and does not throw, so removing a job that is already
        // gone is harmless to the caller.
        EXPECT_FALSE(routed(s.jobManagerPrx)->removeJob(id));
        EXPECT_TRUE(job.saw(QStringLiteral("cancelled %1").arg(id)));
        EXPECT_EQ(routed(s.jobManagerPrx)->getJob(id), nullptr);
        break;
    }
    // Polled, because the answer to the stop may arrive before the job has finished giving up.
    EXPECT_TRUE(waitFor([&] { return catalogLock() == before; }, serviceWaitMs)) << int(catalogLock());
    // The lock comes back when the job has given up: from then on it can make nothing.
    const double reached = job.progress.isEmpty() ? 0.0 : job.progress.last();
    EXPECT_EQ(s.entityCatalog->entityEntryIds(), entitiesBefore);
    EXPECT_EQ(s.topologyCatalog->topologyEntryIds(), topologiesBefore);
    EXPECT_EQ(s.entityCatalog->entityEntry(entry)->path, pathBefore);
    // Taken from the pushes seen up to the time the lock came back. A 1.0 among them would mean
    // that the job had run to its end after all.
    EXPECT_LT(reached, 1.0);
    EXPECT_FALSE(job.events.join(',').contains(QStringLiteral("finished")));
    EXPECT_TRUE(s.jobManager->entityCloneJobs().isEmpty());
    EXPECT_TRUE(s.jobManager->topologyCloneJobs().isEmpty());
}

// Six of the nine combinations: each kind of job is cancelled, and each is also ended in one of
// the two harder ways.
INSTANTIATE_TEST_SUITE_P(Stops, StoppedJobTest,
                         ::testing::Values(StopCase{Kind::EntityClone, Stop::Cancel},
                                           StopCase{Kind::EntityClone, Stop::Destroy},
                                           StopCase{Kind::TopologyClone, Stop::Cancel},
                                           StopCase{Kind::TopologyClone, Stop::RemoveJob},
                                           StopCase{Kind::Move, Stop::Cancel}, StopCase{Kind::Move, Stop::Destroy}),
                         stopCaseName);

// The master's end lets its job manager go while a job may still run, held by the
// adapter: the job ends first, and puts its lock back through the manager while it is whole.
TEST_F(ServicesLoopbackTest, AJobManagerThatGoesEndsItsRunningJobsFirst)
{
    auto& s = Standin::services();
    const long long source = addDomain(QStringLiteral("left-running"));
    // A manager of the test's own, not the one in the services record, so that letting it go here
    // does not disturb TearDown.
    auto manager = std::make_shared<Standin::JobManagerI>();
    // Ten minutes, so no step can fall into the test and the end can only come from the manager's
    // going.
    manager->setStepInterval(600000);
    const int id = manager->startEntityClone(source, domain(QStringLiteral("never-made")), 0);
    ASSERT_GT(id, 0);
    // Held beyond the manager, as an adapter would hold it, so the state of the job can be read
    // afterwards.
    const auto job = manager->job(id);
    ASSERT_TRUE(job);
    ASSERT_EQ(s.entityCatalog->lockType(source), Qsm::LockType::Cloning);
    // From here on nothing may call the manager. The lock has to be given back before this line is
    // done, which the check on it relies on: there is no wait.
    manager.reset();
    EXPECT_TRUE(job->settled());
    EXPECT_EQ(s.entityCatalog->lockType(source), Qsm::LockType::NotLocked);
    EXPECT_EQ(s.entityCatalog->entityEntryIds(), QList<long long>{source}) << "nothing made";
}

TEST_F(ServicesLoopbackTest, TwoClonesOfOneEntryHoldItsLockUntilTheLastEnds)
{
    auto& s = Standin::services();
    const long long source = addDomain(QStringLiteral("shared-base"));
    s.entityCatalog->setEntryLock(source, Qsm::LockType::InUse);
    // Started with SetUp's 30 ms a step and the next one with 90 ms, so that the second clone
    // still runs when the first has ended.
    const int first = s.jobManager->startEntityClone(source, domain(QStringLiteral("one")), 0);
    s.jobManager->setStepInterval(90);
    const int second = s.jobManager->startEntityClone(source, domain(QStringLiteral("two")), 0);
    JobWatch& one = watchJob(first);
    JobWatch& two = watchJob(second);
    one.expectRanToTheEnd(first);
    EXPECT_EQ(s.entityCatalog->lockType(source), Qsm::LockType::Cloning) << "the second clone still runs";
    // The list names a running job for each source. With the first clone over, it has to name the
    // second, not an ended job and not nothing.
    EXPECT_EQ(s.jobManager->entityCloneJobs().value(source), second);
    two.expectRanToTheEnd(second);
    // The lock from before both clones comes back. The second clone started while the entry was
    // already locked as Cloning, and if it restored what it had found, the entry would stay in
    // Cloning for good.
    EXPECT_EQ(s.entityCatalog->lockType(source), Qsm::LockType::InUse);
    EXPECT_TRUE(s.jobManager->entityCloneJobs().isEmpty());
    // An id that no job has gives a null proxy and no exception.
    EXPECT_EQ(routed(s.jobManagerPrx)->getJob(12345), nullptr);
}

TEST_F(ServicesLoopbackTest, ArchivesKeepEntriesOfEveryKindAndUnreadableFilesAreLeftOut)
{
    auto& s = Standin::services();
    const long long folder = s.entityCatalog->addFolderInternal(QStringLiteral("Lab"), 0);
    // A folder inside a folder, and a topology whose entities lie in the inner one: the archive
    // has to bring the whole chain of folders and not only the nearest.
    const long long inner = s.entityCatalog->addFolderInternal(QStringLiteral("Inner"), folder);
    const long long topology = addTopology(QStringLiteral("net"), inner);
    auto sw = std::make_shared<Qsm::SwitchEntry>();
    sw->shortName = QStringLiteral("sw");
    sw->ports = 12;
    const long long switchId = s.entityCatalog->addEntityEntry(sw, 0);

    QString error;
    // The third argument decides the file type that the list later shows: with true the archive is
    // listed as TAR, with false, as below, as FOLDER.
    ASSERT_TRUE(s.catalogImporter->exportTopology(topology, QStringLiteral("net archive"), true, &error))
        << error.toStdString();
    ASSERT_TRUE(s.catalogImporter->exportEntities({switchId}, QStringLiteral("switches"), false, &error))
        << error.toStdString();
    ASSERT_TRUE(s.catalogImporter->exportEntry(switchId, &error)) << error.toStdString();
    // Not archives: a broken one, and a file of another kind.
    const QString dir = root.path() + QStringLiteral("/archives/");
    QFile broken(dir + QStringLiteral("broken.qsa"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Begins with a marker that archives carry, so the reader gets past the marker and has to fail
    // on the contents.
    broken.write("QSA1 not an encapsulation");
    broken.close();
    QFile other(dir + QStringLiteral("notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    const auto archives = s.catalogImporter->getArchiveList(Ice::Current());
    // Four files lie in the archives folder from the exports of archives and the two made by hand,
    // and two are listed. The others neither show up nor stop the listing.
    ASSERT_EQ(archives.size(), 2);
    const auto net = archives.at(0);
    EXPECT_EQ(net->path, QStringLiteral("net archive.qsa"));
    EXPECT_EQ(net->fileType, Qsm::FileType::TAR);
    EXPECT_GT(net->size, 0);
    EXPECT_EQ(net->descriptor->name, QStringLiteral("net archive"));
    ASSERT_EQ(net->descriptor->topologies.size(), 1);
    EXPECT_EQ(net->descriptor->topologies.first().shortName, QStringLiteral("net"));
    EXPECT_EQ(net->descriptor->topologies.first().entityUuids.size(), 2);
    ASSERT_EQ(net->descriptor->entities.size(), 2);
    EXPECT_EQ(net->descriptor->entities.first().typeId, QStringLiteral("::Qsm::DomainEntry"));
    // The location names a packed file because this archive was exported as TAR.
    EXPECT_TRUE(net->descriptor->entities.first().fileLocation.endsWith(QStringLiteral(".tar.gz")));
    // Both folders, the parent first.
    ASSERT_EQ(net->descriptor->folders.size(), 2);
    EXPECT_EQ(net->descriptor->folders.at(0).id, folder);
    // With the parent before its child, a reader that makes the folders in list order finds each
    // parent already made.
    EXPECT_EQ(net->descriptor->folders.at(1).parentId, folder);
    EXPECT_EQ(archives.at(1)->fileType, Qsm::FileType::FOLDER);

    Standin::Archives::Archive read;
    ASSERT_TRUE(Standin::Archives::readArchive(dir + QStringLiteral("switches.qsa"), &read, &error));
    ASSERT_EQ(read.entities.size(), 1);
    // The list holds pointers to the base class. The number of ports survives only if the entry
    // was written as the class it really is.
    const auto readSwitch = std::dynamic_pointer_cast<Qsm::SwitchEntry>(read.entities.first());
    ASSERT_TRUE(readSwitch) << "an entry keeps its kind";
    EXPECT_EQ(readSwitch->ports, 12);

    const auto entries = s.catalogImporter->getEntryList(Ice::Current());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<Qsm::SwitchEntry>(entries.first()->entry));

    // A process without a communicator of its own still reads them.
    Rimefold::setIceCommunicator(nullptr);
    Standin::Archives::Archive again;
    const bool readAlone = Standin::Archives::readArchive(dir + QStringLiteral("net archive.qsa"), &again, &error);
    // Put back before the result is checked. An ASSERT that failed in between would leave the rest
    // of the test and TearDown without it, which is why the result is held in `readAlone`.
    Rimefold::setIceCommunicator(server);
    ASSERT_TRUE(readAlone) << error.toStdString();
    EXPECT_EQ(again.topologies.size(), 1);
    EXPECT_EQ(again.entities.size(), 2);
}

// The catalog picture of an imported topology: its canvas in its colour, scaled to 320
// pixels wide, its entities as boxes where they stand and its wires as lines.
TEST(DrawingPreview, ShowsTheCanvasItsEntitiesAndItsWires)
{
    Qsm::TopologyLayout layout{};
    // 320 pixels for a width of 1000 give a scale of 0.32, so a height of 500 becomes 160 pixels.
    layout.options.width = 1000;
    layout.options.height = 500;
    layout.options.backgroundColor = QStringLiteral("#ffeedd");
    for (const auto& [id, x, y] : {std::tuple{1, 100, 100}, std::tuple{2, 900, 400}}) {
        auto entity = std::make_shared<Qsm::EntityLayout>();
        entity->entityId = id;
        entity->x = x;
        entity->y = y;
        layout.entityLayouts.insert(id, entity);
    }
    auto wire = std::make_shared<Qsm::WireLayout>();
    wire->fromX = 100;
    wire->fromY = 100;
    wire->toX = 900;
    wire->toY = 400;
    layout.wireLayouts.insert(3, wire);
    const QRgb box = qRgb(0x15, 0x65, 0xC0);
    const QRgb line = qRgb(0x45, 0x5A, 0x64);
    // Points of the picture, at 0.32 of the canvas: the entity at 100,100 is looked for at 32,32,
    // the one at 900,400 at 288,128, and the middle of the wire, 500,250, at 160,80. The point
    // 5,150 lies away from all three and shows the bare canvas.
    const struct
    {
        const char* name;
        QPoint at;
        QRgb colour;
    } cases[] = {
        {"the canvas", {5, 150}, qRgb(0xff, 0xee, 0xdd)},
        {"the first entity", {32, 32}, box},
        {"the second entity", {288, 128}, box},
        {"the wire between them", {160, 80}, line},
    };
    // The preview is the bytes of a PNG picture, decoded here as a client would. Bytes that are no
    // picture give a null image.
    const QImage preview = QImage::fromData(Standin::drawingPreview(layout), "PNG");
    ASSERT_FALSE(preview.isNull());
    EXPECT_EQ(preview.size(), QSize(320, 160)) << "the canvas's proportions";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preview.pixel(c.at), c.colour);
    }
    // A colour that is no "#rrggbb" gives white; a canvas of no size still gives a picture.
    layout.options.backgroundColor = QStringLiteral("red");
    layout.options.width = 0;
    // Neither a width of 0 nor a negative height can be scaled by division, so the drawing has to
    // fall back to sizes of its own. The width of the picture is still 320.
    layout.options.height = -4;
    const QImage odd = QImage::fromData(Standin::drawingPreview(layout), "PNG");
    ASSERT_FALSE(odd.isNull());
    EXPECT_EQ(odd.width(), 320);
}

// An archive written before archives carried drawings still reads, and lists no drawing.
TEST_F(ServicesLoopbackTest, AnArchiveOfTheFirstFormatReadsWithoutDrawings)
{
    const long long topology = addTopology(QStringLiteral("older"));
    auto descriptor = std::make_shared<Qsm::ArchiveDescriptor>();
    descriptor->name = QStringLiteral("older");
    // Written by hand, because the exporter writes the present format. The order of the fields is
    // the format itself: descriptor, a boolean, the entities, the topologies. It has to stay as it
    // is, whatever the exporter writes later.
    Ice::OutputStream out(server);
    out.startEncapsulation();
    out.write(descriptor);
    out.write(false);
    out.write(Qsm::EntityEntryList());
    out.write(Qsm::ImportedTopologyEntryList{Standin::services().topologyCatalog->topologyEntry(topology)});
    // Ice asks for this call when class instances were written to the stream, and it belongs
    // before the encapsulation is closed.
    out.writePendingValues();
    out.endEncapsulation();
    const QString path = root.path() + QStringLiteral("/archives/older.qsa");
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/archives")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The marker stands outside the encapsulation, as the first four bytes of the file. The reader
    // tells the format by it.
    file.write("QSA1");
    file.write(reinterpret_cast<const char*>(out.b.begin()), qint64(out.b.size()));
    file.close();

    Standin::Archives::Archive read;
    QString error;
    ASSERT_TRUE(Standin::Archives::readArchive(path, &read, &error)) << error.toStdString();
    // The older format has to give the full entries and not just the descriptor: the name checked
    // next comes from the stored topology itself.
    ASSERT_EQ(read.topologies.size(), 1);
    EXPECT_EQ(read.topologies.first()->shortName, QStringLiteral("older"));
    EXPECT_TRUE(read.drawings.isEmpty());
}

TEST_F(ServicesLoopbackTest, AnImportMakesEachCopyWithItsNameAndItsOwnEntities)
{
    auto& s = Standin::services();
    const long long folder = s.entityCatalog->addFolderInternal(QStringLiteral("Imported"), 0);
    const long long topology = addTopology(QStringLiteral("web"), folder);
    QString error;
    ASSERT_TRUE(s.catalogImporter->exportTopology(topology, QStringLiteral("web"), false, &error))
        << error.toStdString();
    // Counted after the export and after the original entries were made, so the difference at the
    // end is what the import added.
    const auto entitiesBefore = s.entityCatalog->entityEntryIds().size();
    const auto foldersBefore = s.entityCatalog->folderIds().size();

    // value(0) gives a null pointer for an empty list and does not read past its end; the next
    // line reports it.
    auto archive = s.catalogImporter->getArchiveList(Ice::Current()).value(0);
    ASSERT_TRUE(archive);
    Qsm::ImportOptionsList options;
    // One element for each copy wanted, with the name of its topology. The last field is 0 to keep
    // the addresses and 1 to draw new ones.
    options.append(Qsm::ImportOptions{QStringLiteral("web-a"), {}, 0});
    options.append(Qsm::ImportOptions{QStringLiteral("web-b"), {}, 1}); // new MAC addresses
    // The two storages differ on purpose. The first is for the entities and the second for the
    // topologies, so having them the wrong way round would show in the paths checked below.
    const int id = routed(s.catalogImporterPrx)
                       ->createImportJob(archive, QStringLiteral("local"), QStringLiteral("shared"), options);
    JobWatch& job = watchJob(id);
    job.expectRanToTheEnd(id);
    // The importer's own progress is counted to 100, apart from the job's, which ends at 1.0.
    EXPECT_TRUE(waitFor([&] { return importProgress.contains(100); }, serviceWaitMs))
        << "importer progress pushes reach 100";

    const auto made = Ice::checkedCast<Qsm::CatalogImporterJobPrx>(job.remote);
    ASSERT_TRUE(made);
    const auto topologies = made->getTopologyEntries();
    ASSERT_EQ(topologies.size(), 2);
    EXPECT_EQ(topologies.at(0)->shortName, QStringLiteral("web-a"));
    EXPECT_EQ(topologies.at(1)->shortName, QStringLiteral("web-b"));
    EXPECT_TRUE(topologies.at(1)->path.startsWith(QStringLiteral("shared:/")));
    EXPECT_TRUE(made->getFolders().isEmpty()) << "the archive's folder joins the catalog's of that name";
    EXPECT_EQ(s.entityCatalog->folderIds().size(), foldersBefore);
    const auto entities = made->getEntityEntries();
    // Two copies of a topology with two domains each.
    ASSERT_EQ(entities.size(), 4);
    EXPECT_EQ(s.entityCatalog->entityEntryIds().size(), entitiesBefore + 4);
    // The copy that keeps its addresses has the archive's; the other gets new ones, each
    // unlike every address the master knew of and in QEMU's range.
    const QRegularExpression qemuRange(QStringLiteral("^52:54:00(:[0-9A-F]{2}){3}$"));
    QSet<QString> drawn;
    for (int copy = 0; copy < 2; ++copy) {
        // Each copy's topology uses that copy's entries, as the catalog has them.
        QSet<QUuid> own;
        QHash<QUuid, QString> addresses;
        for (int i = 0; i < 2; ++i) {
            // The entries stand copy by copy: 0 and 1 belong to web-a, 2 and 3 to web-b.
            const auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(entities.at(copy * 2 + i));
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->parentID, folder);
            EXPECT_TRUE(entry->path.startsWith(QStringLiteral("local:/")));
            const QString address = entry->netcards.value(0).macAddress;
            if (copy == 0) {
                EXPECT_EQ(address, QStringLiteral("52:54:00:00:00:01"));
            } else {
                EXPECT_TRUE(qemuRange.match(address).hasMatch()) << address.toStdString();
                EXPECT_NE(address, QStringLiteral("52:54:00:00:00:01"));
                drawn.insert(address);
            }
            own.insert(entry->uuid);
            // Remembered by uuid, so that the same machine inside the topology can be compared
            // below: the catalog and the topology must not show different addresses for it.
            addresses.insert(entry->uuid, address);
        }
        QSet<QUuid> used;
        for (const auto& entry : topologies.at(copy)->entityEntries) {
            used.insert(entry->uuid);
            const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entry);
            ASSERT_TRUE(machine);
            EXPECT_EQ(machine->netcards.value(0).macAddress, addresses.value(entry->uuid)) << "as the catalog has it";
        }
        // Compared as sets, since the order does not matter. A topology that still pointed at the
        // originals, or at the entries of the other copy, would bring uuids that are not in `own`.
        EXPECT_EQ(used, own);
        EXPECT_TRUE(pushed(QStringLiteral("topology added %1").arg(topologies.at(copy)->id))) << seen().toStdString();
    }
    // Both domains of the archive carry the same address. Drawing one new address for each old one
    // would give the two machines of the copy a common one, so the set has to hold two.
    EXPECT_EQ(drawn.size(), 2) << "no address drawn twice";
    // Each imported topology has a catalog picture (of its drawing: a bare canvas here).
    for (const auto& topologyEntry : topologies) {
        const QImage preview = QImage::fromData(s.topologyCatalog->screenshotInternal(topologyEntry->id), "PNG");
        ASSERT_FALSE(preview.isNull()) << topologyEntry->shortName.toStdString();
        EXPECT_EQ(preview.size(), QSize(320, 320));
        EXPECT_EQ(preview.pixel(160, 160), qRgb(255, 255, 255));
    }
}

// The test hook for a failed import: the next import job ends cancelled and creates
// nothing; the one after it runs as usual.
TEST_F(ServicesLoopbackTest, AnImportJobMadeToFailEndsCancelled)
{
    auto& s = Standin::services();
    const long long topology = addTopology(QStringLiteral("web"));
    QString error;
    ASSERT_TRUE(s.catalogImporter->exportTopology(topology, QStringLiteral("web"), false, &error))
        << error.toStdString();
    const auto archive = s.catalogImporter->getArchiveList(Ice::Current()).value(0);
    ASSERT_TRUE(archive);
    const auto entitiesBefore = s.entityCatalog->entityEntryIds();
    const auto topologiesBefore = s.topologyCatalog->topologyEntryIds().size();

    // The fault is named by object and operation and strikes when the job is about to commit. Its
    // count is left at the default, and one failed import uses it up, as the second import shows.
    StandinControl::Fault fault;
    fault.objectName = "catalogImporter";
    fault.operation = "importJobCommit";
    fault.kind = StandinControl::FaultKind::Fail;
    Standin::CallBook::instance().addFault(fault);
    // The book of faults is one for the whole process. The destructor clears it also when a failed
    // ASSERT leaves the test early, so that a fault left over does not strike in a later test.
    struct LeftoverFaultsCleared
    {
        ~LeftoverFaultsCleared() { Standin::CallBook::instance().clearFaults(); }
    } cleared;
    const Qsm::ImportOptionsList options{Qsm::ImportOptions{QStringLiteral("web-x"), {}, 0}};
    const int failed = routed(s.catalogImporterPrx)
                           ->createImportJob(archive, QStringLiteral("local"), QStringLiteral("local"), options);
    JobWatch& job = watchJob(failed);
    ASSERT_TRUE(job.saw(QStringLiteral("cancelled %1").arg(failed))) << job.events.join(", ").toStdString();
    // Nothing may announce success. The cancelled line is awaited first, so both possible ends had
    // their chance to arrive.
    EXPECT_FALSE(job.events.contains(QStringLiteral("finished %1").arg(failed)));
    EXPECT_EQ(s.entityCatalog->entityEntryIds(), entitiesBefore);
    EXPECT_EQ(s.topologyCatalog->topologyEntryIds().size(), topologiesBefore);

    const int next = routed(s.catalogImporterPrx)
                         ->createImportJob(archive, QStringLiteral("local"), QStringLiteral("local"), options);
    watchJob(next).expectRanToTheEnd(next);
    // The archive and the options are the same as in the failed import, so the fault alone made
    // the difference.
    EXPECT_EQ(s.topologyCatalog->topologyEntryIds().size(), topologiesBefore + 1);
}

// The test hook for a job held from its start: the next entity clone takes no step until
// the control channel releases it, then runs to its end; a held job still ends on a cancel
// and adds nothing.
TEST_F(ServicesLoopbackTest, AHeldCloneJobWaitsForItsReleaseAndStillEndsOnACancel)
{
    auto& s = Standin::services();
    // With steps this short, an unheld job would be over at once. That the job still stands at 0.0
    // below can then only come from the hold.
    s.jobManager->setStepInterval(1);
    const long long source = addDomain(QStringLiteral("held"));
    StandinControl::Fault hold;
    hold.objectName = "entityCatalog";
    hold.operation = "cloneJobRun";
    hold.kind = StandinControl::FaultKind::Delay;
    // A delay of -1 has no end of its own: the job waits until releaseDropped is called. The count
    // of 2 covers both clones of this test, the one released and the one cancelled.
    hold.delayMs = -1;
    hold.count = 2;
    Standin::CallBook::instance().addFault(hold);
    struct LeftoverFaultsCleared
    {
        ~LeftoverFaultsCleared()
        {
            // The order matters: with the faults cleared first, nothing released by the next call
            // can be held again. A job still held when the test stops early is let go.
            Standin::CallBook::instance().clearFaults();
            Standin::CallBook::instance().releaseDropped();
        }
    } cleared;

    long long made = 0;
    // `made` is filled by the callback when the copy exists, so it stays 0 while the job is held.
    const int released = s.jobManager->startEntityClone(source, domain(QStringLiteral("held-copy")), 0,
                                                        [&](long long id) { made = id; });
    JobWatch& job = watchJob(released);
    // Unheld, a job of 1 ms steps would most likely be over before its subscriptions are answered.
    EXPECT_TRUE(job.remote->isRunning());
    EXPECT_EQ(job.remote->getProgress(), 0.0);
    EXPECT_TRUE(job.progress.isEmpty()) << job.events.join(", ").toStdString();
    Standin::CallBook::instance().releaseDropped();
    job.expectRanToTheEnd(released);
    // Looked up by the announced id: the release lets the job do all its work and not merely
    // report its end.
    EXPECT_TRUE(s.entityCatalog->entityEntry(made));

    const auto entitiesBefore = s.entityCatalog->entityEntryIds();
    // The hold's second use. This job is not released, so the cancel meets it before its first
    // step.
    const int cancelled = s.jobManager->startEntityClone(source, domain(QStringLiteral("never")), 0);
    JobWatch& stopped = watchJob(cancelled);
    EXPECT_TRUE(stopped.remote->isRunning());
    EXPECT_TRUE(stopped.remote->cancel());
    ASSERT_TRUE(stopped.saw(QStringLiteral("cancelled %1").arg(cancelled))) << stopped.events.join(", ").toStdString();
    // No step was seen, so the job was still held when it ended. The cancel did not let it run
    // first.
    EXPECT_TRUE(stopped.progress.isEmpty()) << stopped.events.join(", ").toStdString();
    EXPECT_EQ(s.entityCatalog->entityEntryIds(), entitiesBefore);
    // Polled, since the cancelled push may arrive a moment before the lock is given back.
    EXPECT_TRUE(waitFor([&] { return s.entityCatalog->lockType(source) == Qsm::LockType::NotLocked; }, serviceWaitMs))
        << "wait: the source unlocked after the cancel";
}

struct RefusedImport
{
    const char* what;
    // Null sends no importable at all, which is a case of its own beside a path that leads
    // nowhere.
    const char* path;
    // Chooses the class sent with the path: an archive if true, a single entry if false.
    bool archive;
    const char* entityStorage;
};

// Test lists show the case by what it is, not by its pointers' bytes.
void PrintTo(const RefusedImport& refused, std::ostream* out) { *out << refused.what; }

class RefusedImportTest
    : public ServicesLoopbackTest
    , public ::testing::WithParamInterface<RefusedImport>
{};

TEST_P(RefusedImportTest, IsAnErrorAndStartsNoJob)
{
    auto& s = Standin::services();
    QString error;
    ASSERT_TRUE(
        s.catalogImporter->exportTopology(addTopology(QStringLiteral("t")), QStringLiteral("good"), false, &error));
    // A readable archive outside the archive folder, which no name may reach.
    Standin::Archives::Archive outside;
    ASSERT_TRUE(Standin::Archives::readArchive(root.path() + QStringLiteral("/archives/good.qsa"), &outside, &error));
    // A copy of a valid archive. When ../outside.qsa is refused, the cause cannot be that the file
    // is missing or unreadable.
    ASSERT_TRUE(Standin::Archives::writeArchive(root.path() + QStringLiteral("/outside.qsa"), outside, &error));
    const auto entitiesBefore = s.entityCatalog->entityEntryIds();

    std::shared_ptr<Qsm::Importable> importable;
    if (GetParam().path) {
        // The first branch is converted to the base pointer explicitly, because the two classes
        // share no pointer type to which the expression could otherwise settle.
        importable = GetParam().archive ? std::shared_ptr<Qsm::Importable>(std::make_shared<Qsm::ImportableArchive>())
                                        : std::make_shared<Qsm::ImportableEntry>();
        importable->path = QString::fromUtf8(GetParam().path);
        importable->fileType = Qsm::FileType::FOLDER;
    }
    try {
        routed(s.catalogImporterPrx)
            ->createImportJob(importable, QString::fromUtf8(GetParam().entityStorage), QStringLiteral("local"), {});
        ADD_FAILURE() << "accepted: " << GetParam().what;
    } catch (const Qsm::QsmError& e) {
        // The refusal has to carry a text, not only the type of the exception.
        EXPECT_FALSE(e.reason.isEmpty());
    }
    // The manager counts from 1 and this fixture starts no other job, so no job 1 means that none
    // was started.
    EXPECT_EQ(s.jobManager->job(1), nullptr);
    EXPECT_EQ(s.entityCatalog->entityEntryIds(), entitiesBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedImportTest,
                         ::testing::Values(RefusedImport{"nothing", nullptr, true, "local"},
                                           RefusedImport{"parent path", "../outside.qsa", true, "local"},
                                           RefusedImport{"absolute path", "/etc/passwd", true, "local"},
                                           RefusedImport{"sub folder", "sub/good.qsa", true, "local"},
                                           RefusedImport{"missing", "gone.qsa", true, "local"},
                                           RefusedImport{"archive as entry", "good.qsa", false, "local"},
                                           RefusedImport{"unknown storage", "good.qsa", true, "elsewhere"}),
                         [](const ::testing::TestParamInfo<RefusedImport>& info) {
                             // The descriptions hold spaces, which gtest does not allow in test
                             // names, so the name is built from the index and the text.
                             return CorvanelTest::caseName(info.index, info.param.what);
                         });

TEST_F(ServicesLoopbackTest, AnExportNamedOutsideTheArchiveFolderIsRefused)
{
    auto& s = Standin::services();
    const long long topology = addTopology(QStringLiteral("t"));
    const auto entry = s.topologyCatalog->topologyEntry(topology);
    // A leading dot would make a hidden file that no list shows.
    // Nor a control character: a line break would make a line of its own in every list.
    for (const QString& name :
         {QStringLiteral("../escaped"), QStringLiteral("a/b"), QString(), QStringLiteral("  "), QStringLiteral("."),
          QStringLiteral(".."), QStringLiteral(".x"), QStringLiteral("line\nbreak"), QStringLiteral("return\r"),
          QStringLiteral("tab\there"), QStringLiteral("nul") + QChar(0), QStringLiteral("sep") + QChar(0x2028),
          QStringLiteral("del") + QChar(0x7f)}) {
        // Apart from its name the descriptor is in order: it lists a stored topology by its uuid.
        // The name is thus the only thing that can be refused.
        auto desc = std::make_shared<Qsm::ArchiveDescriptor>();
        desc->name = name;
        Qsm::TopologyDescriptor t{};
        t.uuid = entry->uuid;
        desc->topologies.append(t);
        EXPECT_THROW(s.catalogImporter->exportTopologyEntry(desc, true, Ice::Current()), Qsm::QsmError)
            << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/escaped.qsa")));
    EXPECT_TRUE(s.catalogImporter->getArchiveList(Ice::Current()).isEmpty());
    // Searches all folders below the root, hidden files included. The list of archives alone would
    // miss a file stored under a dotted name or in another folder.
    QDirIterator stored(root.path(), {QStringLiteral("*.qsa")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
    // The message is built only when the check fails, and then there is a next file to name.
    EXPECT_FALSE(stored.hasNext()) << stored.next().toStdString();
}

// What an export stores of its descriptor is what the master knows of the entries it
// lists: a sender's lying file names, resource keys, types and paths are not kept, and the
// list hands out what was stored. Markup in the topology's texts is refused, and an
// archive put in the folder by hand with a lying descriptor is left out of the list.
TEST_F(ServicesLoopbackTest, AnExportsDescriptorIsTheMastersOwnAndALyingOneIsNeverListed)
{
    auto& s = Standin::services();
    const long long topologyId = addTopology(QStringLiteral("described"));
    const auto topology = s.topologyCatalog->topologyEntry(topologyId);
    // Builds a new descriptor at each call, so a change made for one case does not carry over into
    // the next. The uuids are right, since the master finds the entries by them; types, paths,
    // file places and keys are not.
    const auto lying = [&] {
        auto desc = std::make_shared<Qsm::ArchiveDescriptor>();
        desc->name = QStringLiteral("described archive");
        desc->customResources = {QStringLiteral("../../etc/passwd"), QStringLiteral("<img src=x onerror=alert(1)>")};
        Qsm::TopologyDescriptor t{};
        t.uuid = topology->uuid;
        t.shortName = QStringLiteral("described");
        // Holds the signs < and > with spaces around them, which is plain text and has to be
        // stored unchanged. The texts in `marked` have the same signs as tags and are refused.
        t.description = QStringLiteral("a < b, and b > c");
        t.path = QStringLiteral("/etc");
        t.entityUuids = {QStringLiteral("not-a-uuid")};
        desc->topologies.append(t);
        for (const auto& entry : topology->entityEntries) {
            Qsm::EntityDescriptor e{};
            e.uuid = entry->uuid;
            e.typeId = QStringLiteral("::Qsm::SomethingElse");
            e.path = QStringLiteral("/etc/shadow");
            e.fileType = Qsm::FileType::TAR;
            e.fileLocation = QStringLiteral("/etc/shadow");
            e.customGraphic = QStringLiteral("../x.png");
            desc->entities.append(e);
        }
        return desc;
    };
    s.catalogImporter->exportTopologyEntry(lying(), false, Ice::Current());
    const auto archives = s.catalogImporter->getArchiveList(Ice::Current());
    ASSERT_EQ(archives.size(), 1);
    // Refers into `archives`, which stays until the end of the test. The descriptors written by
    // hand further down are copies of it.
    const auto& stored = *archives.first()->descriptor;
    EXPECT_EQ(stored.name, QStringLiteral("described archive"));
    EXPECT_TRUE(stored.customResources.isEmpty()) << stored.customResources.join(", ").toStdString();
    ASSERT_EQ(stored.entities.size(), topology->entityEntries.size());
    for (const auto& entity : stored.entities) {
        std::shared_ptr<Qsm::EntityEntry> entry;
        // The descriptor knows the uuid but the catalog is asked by id. The keys of the topology's
        // map are those ids, so the pair found here leads from one to the other.
        for (auto it = topology->entityEntries.cbegin(); it != topology->entityEntries.cend(); ++it) {
            if (it.value()->uuid == entity.uuid)
                entry = s.entityCatalog->entityEntry(it.key());
        }
        ASSERT_TRUE(entry);
        // Compared as a whole with what the archive code itself says of the catalog's entry, so a
        // field taken over from the sender would show, whichever it is. The false is the same
        // choice as in the export above.
        EXPECT_TRUE(entity == Standin::Archives::describe(entry, false)) << entity.shortName.toStdString();
    }
    ASSERT_EQ(stored.topologies.size(), 1);
    EXPECT_EQ(stored.topologies.first().description, QStringLiteral("a < b, and b > c"));
    EXPECT_EQ(stored.topologies.first().path, topology->path);
    // The sender gave a single id that is no uuid; stored are those of the topology's own
    // entities.
    EXPECT_EQ(stored.topologies.first().entityUuids.size(), topology->entityEntries.size());

    const struct
    {
        const char* what;
        std::function<void(Qsm::TopologyDescriptor&)> lie;
    } marked[] = {
        {"a tag in the description", [](Qsm::TopologyDescriptor& t) { t.description = QStringLiteral("<b>bold</b>"); }},
        {"a script in the name", [](Qsm::TopologyDescriptor& t) { t.shortName = QStringLiteral("<script>x</script>"); }},
        {"a comment in a tag", [](Qsm::TopologyDescriptor& t) { t.tags = {QStringLiteral("<!-- x -->")}; }},
    };
    for (const auto& c : marked) {
        SCOPED_TRACE(c.what);
        auto desc = lying();
        desc->name = QStringLiteral("marked");
        // One field is changed in a descriptor that was accepted before, under another name, so
        // the markup is the cause of the refusal.
        c.lie(desc->topologies.first());
        // Caught by hand and not with EXPECT_THROW, because the text has to name the archive.
        try {
            s.catalogImporter->exportTopologyEntry(desc, false, Ice::Current());
            ADD_FAILURE() << "stored";
        } catch (const Qsm::QsmError& e) {
            EXPECT_EQ(e.reason,
                      QStringLiteral("The description of the archive 'marked' holds markup; export it with "
                                     "plain texts."));
        }
    }

    // Put in the folder by hand: left out of the list.
    const struct
    {
        const char* file;
        std::function<void(Qsm::ArchiveDescriptor&)> lie;
    } byHand[] = {
        {"key.qsa", [](Qsm::ArchiveDescriptor& d) { d.customResources = {QStringLiteral("../x.png")}; }},
        {"location.qsa",
         [](Qsm::ArchiveDescriptor& d) { d.entities.first().fileLocation = QStringLiteral("/etc/shadow"); }},
        {"name.qsa", [](Qsm::ArchiveDescriptor& d) { d.name = QStringLiteral("two\nlines"); }},
    };
    for (const auto& c : byHand) {
        Standin::Archives::Archive archive;
        // Starts from a descriptor that the list does show and spoils one field of it, so that
        // each file is left out for that field alone.
        archive.descriptor = std::make_shared<Qsm::ArchiveDescriptor>(stored);
        c.lie(*archive.descriptor);
        QString error;
        // Writes the file directly and so goes past the checks of the export. The list has to do
        // its own checking when it reads the folder.
        ASSERT_TRUE(Standin::Archives::writeArchive(root.path() + QStringLiteral("/archives/") + c.file, archive, &error))
            << error.toStdString();
    }
    // The one archive of the accepted export. Neither the three refused exports nor the three
    // files written here add to it.
    EXPECT_EQ(s.catalogImporter->getArchiveList(Ice::Current()).size(), 1);
}

// The descriptor of an export of `entry` with its entities, as folders, named `name`.
std::shared_ptr<Qsm::ArchiveDescriptor> exportOf(const std::shared_ptr<Qsm::TopologyEntry>& entry, const QString& name)
{
    auto desc = std::make_shared<Qsm::ArchiveDescriptor>();
    desc->name = name;
    // The braces set all fields to empty or zero, so what is not filled in below is sent empty and
    // not undefined.
    Qsm::TopologyDescriptor described{};
    described.shortName = entry->shortName;
    described.uuid = entry->uuid;
    desc->topologies.append(described);
    for (const auto& entity : entry->entityEntries) {
        Qsm::EntityDescriptor e{};
        // The Slice type id of the actual entry, so a switch is described as a switch and a domain
        // as a domain.
        e.typeId = QString::fromStdString(entity->ice_id());
        e.shortName = entity->shortName;
        e.uuid = entity->uuid;
        // Goes with the callers below, which both ask for an export that is not packed.
        e.fileType = Qsm::FileType::FOLDER;
        desc->entities.append(e);
    }
    return desc;
}

// ---- Live: the master program behind the real router.

template<class Derived>
class LiveServicesSuite : public LiveTest::LiveSuite<Derived>
{
public:
    static constexpr bool adminCallbacks = true;

    static CorvanelTest::LiveServerOptions withJobStep(int ms)
    {
        CorvanelTest::LiveServerOptions options;
        // The master runs as a program of its own, so setStepInterval is out of reach here. The
        // length of a step is handed over as a setting when the server starts.
        options.masterSettings.insert(QStringLiteral("Standin/jobStepMs"), QString::number(ms));
        return options;
    }

protected:
    using LiveSuite = LiveTest::LiveSuite<Derived>;
    using LiveSuite::admin;
    using LiveSuite::callbacks;
    using LiveSuite::server;

    void TearDown() override
    {
        // The watches and signal proxies go before the suite's own TearDown, while the
        // administrator's connection that they use is still there.
        watches.clear();
        entities = {};
        topologies = {};
        importer = {};
        // Asked first, because the server may not have come up, or may have ended during the test;
        // there are then no faults to clear and nobody to ask.
        if (admin && server && server->isRunning()) {
            // An exception becomes a failure of this test, and the suite's TearDown below is still
            // reached.
            try {
                // The faults live in the master and would outlast the test, for example the two
                // that delaySubscriptionsOf adds.
                control()->clearFaults();
            } catch (const Ice::Exception& e) {
                ADD_FAILURE() << "the faults were not cleared: " << e.what();
            }
        }
        LiveSuite::TearDown();
    }

    // The stand-in's control channel, reached directly on the loopback.
    std::shared_ptr<StandinControl::ControlPrx> control() const
    {
        // ice_router(nullptr) takes the client's router off the proxy, so the call goes straight
        // to the address it names and not through Glacier2.
        return Ice::uncheckedCast<StandinControl::ControlPrx>(
            admin->communicator()->stringToProxy(server->controlProxy().toStdString())->ice_router(nullptr));
    }

    // The master stores job `id`'s subscriptions only `ms` after they arrive, while it
    // serves the connection's later calls meanwhile.
    void delaySubscriptionsOf(int id, int ms) const
    {
        // Both operations get the delay, so it works whether the signals are subscribed one by one
        // or together.
        for (const char* operation : {"connect", "connectSignals"}) {
            StandinControl::Fault late;
            // The job's object is addressed by its name, which is made from the id: job 4 is
            // job-4.
            late.objectName = "job-" + std::to_string(id);
            late.operation = operation;
            late.kind = StandinControl::FaultKind::Delay;
            late.delayMs = ms;
            late.count = -1;
            control()->addFault(late);
        }
    }

    std::shared_ptr<Qsm::MasterPrx> master(const Client& client) const
    {
        // ice_context gives a new proxy that sends the client's context with each call. Proxies
        // received from such calls do not inherit it, so it has to be set again on the catalogs,
        // the importer and the jobs.
        return Ice::uncheckedCast<Qsm::MasterPrx>(client.master())->ice_context(client.context());
    }

    // The admin's catalogs and importer, subscribed to their pushes.
    void subscribe()
    {
        entities = BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx>(
            master(*admin)->getEntityCatalog()->ice_context(admin->context()), callbacks);
        QObject::connect(entities.get(), &Qsm::ProxyCatalog::entryAdded, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("added %1").arg(id); });
        QObject::connect(entities.get(), &Qsm::ProxyEntityCatalog::entryJobStarted, &receiver,
                         [this](Ice::Long id, Ice::Int job) { pushes << QStringLiteral("job %1 %2").arg(id).arg(job); });
        QObject::connect(
            entities.get(), &Qsm::ProxyEntityCatalog::entryJobSucceeded, &receiver,
            [this](Ice::Long id, Ice::Int job) { pushes << QStringLiteral("succeeded %1 %2").arg(id).arg(job); });
        topologies = BaseQPrx<Qsm::ProxyTopologyCatalog, Qsm::TopologyCatalogPrx>(
            master(*admin)->getTopologyCatalog()->ice_context(admin->context()), callbacks);
        QObject::connect(topologies.get(), &Qsm::ProxyCatalog::entryAdded, &receiver,
                         [this](Ice::Long id) { pushes << QStringLiteral("topology added %1").arg(id); });
        importer = BaseQPrx<Qsm::ProxyCatalogImporter, Qsm::CatalogImporterPrx>(
            master(*admin)->getCatalogImporter()->ice_context(admin->context()), callbacks);
        QObject::connect(importer.get(), &Qsm::ProxyCatalogImporter::progressUpdated, &receiver,
                         [this](int value) { importProgress << value; });
        // A ping would not do: the master may serve it before the one-way subscriptions.
        LiveTest::confirmSubscriptions(*entities,
                                       {QMetaMethod::fromSignal(&Qsm::ProxyCatalog::entryAdded),
                                        QMetaMethod::fromSignal(&Qsm::ProxyEntityCatalog::entryJobStarted),
                                        QMetaMethod::fromSignal(&Qsm::ProxyEntityCatalog::entryJobSucceeded)});
        LiveTest::confirmSubscriptions(*topologies, {QMetaMethod::fromSignal(&Qsm::ProxyCatalog::entryAdded)});
        LiveTest::confirmSubscriptions(*importer,
                                       {QMetaMethod::fromSignal(&Qsm::ProxyCatalogImporter::progressUpdated)});
    }

    JobWatch& watchJob(int id)
    {
        // Both the manager's proxy and the job's need the context set, the latter two lines down,
        // since it does not come with the proxy that getJob returns.
        const auto prx = master(*admin)->getJobManager()->ice_context(admin->context())->getJob(id);
        EXPECT_TRUE(prx) << "job " << id;
        watches.push_back(std::make_unique<JobWatch>(prx->ice_context(admin->context()), callbacks));
        return *watches.back();
    }

    bool pushed(const QString& text)
    {
        // Looks through all pushes since the start of the test, so it does not matter whether the
        // push came before or after the answer to the call that caused it.
        return waitFor([&] { return pushes.contains(text); }, serviceWaitMs);
    }
    QString seen() const { return pushes.join(", "); }

    static std::shared_ptr<Qsm::ImportableArchive> archiveNamed(const Qsm::ImportableArchiveList& list,
                                                                const QString& name)
    {
        // Gives the first match, or null. An archive without a descriptor is passed over.
        for (const auto& archive : list)
            if (archive->descriptor && archive->descriptor->name == name)
                return archive;
        return nullptr;
    }

    BaseQPrx<Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx> entities;
    BaseQPrx<Qsm::ProxyTopologyCatalog, Qsm::TopologyCatalogPrx> topologies;
    BaseQPrx<Qsm::ProxyCatalogImporter, Qsm::CatalogImporterPrx> importer;
    std::vector<std::unique_ptr<JobWatch>> watches;
    QObject receiver;
    QStringList pushes;
    QList<int> importProgress;
};

class LiveServicesTest : public LiveServicesSuite<LiveServicesTest>
{
public:
    // Slow enough to follow; quick enough for a test.
    static CorvanelTest::LiveServerOptions serverOptions() { return withJobStep(150); }
};

// Jobs that stay at their first step until cancelled: a cancel always finds them running.
class LiveStillServicesTest : public LiveServicesSuite<LiveStillServicesTest>
{
public:
    // Ten minutes a step against waits of at most 15 seconds, so the job cannot end while a test
    // looks at it.
    static CorvanelTest::LiveServerOptions serverOptions() { return withJobStep(600000); }
};

TEST_F(LiveServicesTest, ACloneIsFollowedToItsEndAndItsCopyIsPushed)
{
    subscribe();
    // The plain proxy behind the signals, with the administrator's context already set; it serves
    // for the direct calls.
    const auto catalog = Ice::uncheckedCast<Qsm::EntityCatalogPrx>(entities->emitterProxy());
    // A domain entry nothing holds.
    const auto locked = catalog->getLockedEntries();
    // The first suitable entry wins, since later ones are passed over once this is set. An entry
    // that is locked already would not do: the last check needs the source to be free again after
    // the clone.
    long long source = 0;
    for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries()))
        if (std::dynamic_pointer_cast<Qsm::DomainEntry>(record.entry) && !record.entry->model
            && !locked.contains(record.entry->id) && !source)
            source = record.entry->id;
    ASSERT_GT(source, 0);
    // A copy of the whole entry as a client holds it, changed only in its name, so the clone is
    // asked for with all of the source's settings.
    auto request = std::static_pointer_cast<Qsm::EntityEntry>(catalog->getEntityEntry(source)->ice_clone());
    request->shortName = QStringLiteral("live-clone");
    const int id = catalog->cloneEntityEntry(source, Qsm::EntryCloneType::FullClone, Qsm::EntityCloneJobFlags::NoFlags,
                                             request);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(pushed(QStringLiteral("job %1 %2").arg(source).arg(id))) << seen().toStdString();
    JobWatch& job = watchJob(id);
    // At 150 ms a step the job is still on its way after the watch was set up. The list of clone
    // jobs is read in the same stretch of time.
    EXPECT_TRUE(job.remote->isRunning());
    EXPECT_EQ(catalog->getCloneJobs().value(source), id);
    job.expectRanToTheEnd(id);
    ASSERT_TRUE(pushed(QStringLiteral("succeeded %1 %2").arg(source).arg(id))) << seen().toStdString();

    long long made = 0;
    // The push carries no name, only the id, so the last added entry is taken and its name is
    // checked afterwards. mid(6) drops the word and the space: "added 42" gives 42.
    for (const QString& push : pushes)
        if (push.startsWith(QStringLiteral("added ")))
            made = push.mid(6).toLongLong();
    ASSERT_GT(made, 0) << seen().toStdString();
    EXPECT_EQ(catalog->getEntityEntry(made)->shortName, QStringLiteral("live-clone"));
    EXPECT_TRUE(catalog->getCloneJobs().isEmpty());
    EXPECT_FALSE(catalog->getLockedEntries().contains(source));
}

// The clone dialog sends one request per copy at once; the Rebase action sends a rebased
// clone of a linked clone, with no entry.
TEST_F(LiveServicesTest, CopiesOfOneEntryAreMadeTogetherAndALinkedCloneIsRebasedOntoItsBase)
{
    subscribe();
    const auto catalog = Ice::uncheckedCast<Qsm::EntityCatalogPrx>(entities->emitterProxy());
    auto base = std::make_shared<Qsm::DomainEntry>();
    base->shortName = QStringLiteral("rebase-base");
    base->type = QStringLiteral("kvm");
    Qsm::Netcard card;
    card.index = 0;
    card.name = QStringLiteral("eth0");
    // In small letters, while the master writes new addresses in capitals. Comparisons below are
    // therefore made in capitals.
    card.macAddress = QStringLiteral("52:54:00:aa:00:07");
    base->netcards.insert(0, card);
    const long long baseId = catalog->addEntry(base);
    ASSERT_GT(baseId, 0);
    // Read back from the catalog, which gives the entry its uuid. The linked copies refer to their
    // base by it.
    const QUuid baseUuid = catalog->getEntityEntry(baseId)->uuid;
    ASSERT_FALSE(baseUuid.isNull());
    // Asks the catalog anew at each call, so it finds copies made in the meantime and shows the
    // entry as it is now. Null if none has the name or if the entry is no domain.
    const auto made = [&](const QString& name) {
        for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries()))
            if (record.entry->shortName == name)
                return std::dynamic_pointer_cast<Qsm::DomainEntry>(record.entry);
        return std::shared_ptr<Qsm::DomainEntry>();
    };

    // Three linked copies asked together: three jobs, three copies on the base.
    QList<int> jobs;
    // The next clone is asked for without waiting for the one before, so the jobs overlap on the
    // same base.
    for (int i = 0; i < 3; ++i) {
        auto request = std::make_shared<Qsm::DomainEntry>();
        request->shortName = QStringLiteral("linked-%1").arg(i);
        jobs << catalog->cloneEntityEntry(baseId, Qsm::EntryCloneType::LinkedClone, Qsm::EntityCloneJobFlags::NoFlags,
                                          request);
        ASSERT_GT(jobs.last(), 0) << i;
    }
    // A set drops repeated values, so three elements mean three different job ids.
    EXPECT_EQ(QSet<int>(jobs.cbegin(), jobs.cend()).size(), 3);
    for (const int id : jobs)
        EXPECT_TRUE(pushed(QStringLiteral("succeeded %1 %2").arg(baseId).arg(id))) << seen().toStdString();
    QSet<QString> addresses;
    for (int i = 0; i < 3; ++i) {
        const auto copy = made(QStringLiteral("linked-%1").arg(i));
        ASSERT_TRUE(copy) << i;
        // Checked before it is read in the next line, because an entry that stands alone has no
        // value here.
        ASSERT_TRUE(copy->baseUuid) << i;
        EXPECT_EQ(*copy->baseUuid, baseUuid);
        const QString address = copy->netcards.value(0).macAddress;
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^52:54:00(:[0-9A-F]{2}){3}$")).match(address).hasMatch())
            << "a new MAC address without the flag: " << address.toStdString();
        // Without toUpper the base's own address would pass as a new one merely by being written
        // in capitals.
        EXPECT_NE(address.toUpper(), QStringLiteral("52:54:00:AA:00:07"));
        addresses.insert(address.toUpper());
    }
    EXPECT_EQ(addresses.size(), 3) << "each copy its own address";
    // Polled, since the push of success may come before the lock is lifted. The base is free only
    // when the last of the three jobs has let go.
    EXPECT_TRUE(waitFor([&] { return !catalog->getLockedEntries().contains(baseId); }, serviceWaitMs))
        << "the base stays locked after its last copy";
    EXPECT_TRUE(catalog->getCloneJobs().isEmpty());

    // A rebase of the first copy: a new clone of the same base that carries the copy's own
    // settings; the copy itself stays.
    auto linked = made(QStringLiteral("linked-0"));
    ASSERT_TRUE(linked);
    // A figure unlike the base's, so the check on the rebased copy tells whether its settings came
    // from the linked clone or from the base.
    linked->memory = 777 * 1024;
    ASSERT_TRUE(catalog->updateEntry(linked));
    // No entry is sent along, so the master names the new clone itself, after the copy with
    // "(rebased)" behind it.
    const int rebase = catalog->cloneEntityEntry(linked->id, Qsm::EntryCloneType::RebasedClone,
                                                 Qsm::EntityCloneJobFlags::NoFlags, nullptr);
    ASSERT_GT(rebase, 0);
    EXPECT_TRUE(pushed(QStringLiteral("succeeded %1 %2").arg(linked->id).arg(rebase))) << seen().toStdString();
    const auto rebased = made(QStringLiteral("linked-0 (rebased)"));
    ASSERT_TRUE(rebased) << seen().toStdString();
    EXPECT_NE(rebased->id, linked->id);
    EXPECT_NE(rebased->uuid, linked->uuid);
    ASSERT_TRUE(rebased->baseUuid);
    // The rebased clone stands on the same base as the copy it came from and not on the copy.
    EXPECT_EQ(*rebased->baseUuid, baseUuid);
    EXPECT_EQ(rebased->memory, 777 * 1024);
    EXPECT_EQ(rebased->parentID, linked->parentID);
    EXPECT_TRUE(made(QStringLiteral("linked-0")));

    // A full copy of a linked clone stands alone.
    auto full = std::make_shared<Qsm::DomainEntry>();
    full->shortName = QStringLiteral("linked-1 full");
    const auto second = made(QStringLiteral("linked-1"));
    ASSERT_TRUE(second);
    // Made from a linked clone on purpose: the copy has to lose the link, although its source has
    // one.
    const int fullJob = catalog->cloneEntityEntry(second->id, Qsm::EntryCloneType::FullClone,
                                                  Qsm::EntityCloneJobFlags::NoFlags, full);
    EXPECT_TRUE(pushed(QStringLiteral("succeeded %1 %2").arg(second->id).arg(fullJob))) << seen().toStdString();
    ASSERT_TRUE(made(QStringLiteral("linked-1 full")));
    EXPECT_FALSE(made(QStringLiteral("linked-1 full"))->baseUuid);

    // Refused with their reason, and no job: a rebase of an entry that is no linked clone,
    // and of a clone whose base went.
    const auto refusal = [&](long long id) -> std::string {
        // Returns the text of the refusal, or "accepted" if there was none, so that a wrong
        // acceptance shows in the comparison as well. The return type is spelled out because the
        // two results would otherwise differ in type.
        try {
            catalog->cloneEntityEntry(id, Qsm::EntryCloneType::RebasedClone, Qsm::EntityCloneJobFlags::NoFlags, nullptr);
        } catch (const Qsm::QsmError& e) {
            return e.reason.toStdString();
        }
        return "accepted";
    };
    EXPECT_EQ(refusal(baseId),
              "'rebase-base' is not a linked clone of a kvm or qemu domain; only such a clone "
              "is rebased");
    auto orphan = std::make_shared<Qsm::DomainEntry>();
    orphan->shortName = QStringLiteral("orphan");
    orphan->type = QStringLiteral("qemu");
    // A fresh uuid belongs to no entry in the catalog, which leaves the clone in the same state as
    // if its base had been removed.
    orphan->baseUuid = QUuid::createUuid();
    const long long orphanId = catalog->addEntry(orphan);
    EXPECT_EQ(refusal(orphanId), "The base domain of 'orphan' is no longer in the catalog, so it cannot be rebased");
    // Neither refusal may leave a job behind.
    EXPECT_TRUE(catalog->getCloneJobs().isEmpty());
}

// The topology clone dialog's choices: whether the machines keep their MAC addresses,
// and whether each domain is fully cloned, linked to its source, or, for a linked clone,
// rebased onto its base.
TEST_F(LiveServicesTest, ATopologyCloneKeepsOrDrawsMacAddressesAndLinksOrRebasesItsDomains)
{
    subscribe();
    const auto catalog = Ice::uncheckedCast<Qsm::EntityCatalogPrx>(entities->emitterProxy());
    const auto topologyCatalog = Ice::uncheckedCast<Qsm::TopologyCatalogPrx>(topologies->emitterProxy());
    int mac = 0;
    const auto domain = [&](const QString& name, const QString& type, int cards,
                            Ice::optional<QUuid> base) -> std::shared_ptr<Qsm::DomainEntry> {
        auto entry = std::make_shared<Qsm::DomainEntry>();
        entry->shortName = name;
        entry->type = type;
        entry->baseUuid = base;
        for (int i = 0; i < cards; ++i) {
            Qsm::Netcard card;
            card.index = i;
            card.name = QStringLiteral("eth%1").arg(i);
            // The counter runs on over all domains, as two hexadecimal digits, so no two cards
            // share an address: the outside base gets 01, the base 02 and 03, the linked clone 04,
            // the next one 05, the container 06 and 07.
            card.macAddress = QStringLiteral("52:54:00:77:00:%1").arg(++mac, 2, 16, QLatin1Char('0'));
            entry->netcards.insert(i, card);
        }
        const long long id = catalog->addEntry(entry);
        EXPECT_GT(id, 0) << name.toStdString();
        // Read back, because the uuid comes from the catalog and later domains name it as their
        // base.
        return std::static_pointer_cast<Qsm::DomainEntry>(catalog->getEntityEntry(id));
    };
    // A base and its linked clone both in the topology, a linked clone of a base outside
    // it, a container, and a card whose address is immutable.
    const auto outside = domain(QStringLiteral("clone-outside-base"), QStringLiteral("kvm"), 1, Ice::nullopt);
    const auto base = domain(QStringLiteral("clone-base"), QStringLiteral("kvm"), 2, Ice::nullopt);
    const auto linked = domain(QStringLiteral("clone-linked"), QStringLiteral("kvm"), 1, base->uuid);
    const auto onOutside = domain(QStringLiteral("clone-on-outside"), QStringLiteral("qemu"), 1, outside->uuid);
    auto container = domain(QStringLiteral("clone-container"), QStringLiteral("lxc"), 2, Ice::nullopt);
    // The container's second card. The object changed here also goes into the topology below, so
    // the catalog and the topology agree on it.
    container->netcards[1].immutable = true;
    ASSERT_TRUE(catalog->updateEntry(container));
    auto network = std::make_shared<Qsm::TopologyEntry>();
    network->shortName = QStringLiteral("clone-lab");
    for (const auto& entry : {base, linked, onOutside, container})
        network->entityEntries.insert(entry->id, entry);
    const long long networkId = topologyCatalog->addEntry(network);
    ASSERT_GT(networkId, 0);

    // The copies of `networkId` named `names`, once their job has ended: entry short name ->
    // entry, per copy.
    const auto cloned = [&](long long sourceId, Qsm::EntryCloneType type, Qsm::EntityCloneJobFlags flags,
                            const QStringList& names) {
        QList<QMap<QString, std::shared_ptr<Qsm::DomainEntry>>> made;
        // One job makes all the copies named in the list, so there is one job to follow, however
        // many names there are.
        const int job = topologyCatalog->cloneTopology(sourceId, type, flags, names, false, nullptr);
        EXPECT_GT(job, 0);
        watchJob(job).expectRanToTheEnd(job);
        for (const QString& name : names) {
            std::shared_ptr<Qsm::TopologyEntry> copy;
            // The copy is looked up by name until it appears. `copy` is set from within the
            // condition and stays null if the wait runs out.
            EXPECT_TRUE(waitFor(
                [&] {
                    for (const long long id : topologyCatalog->getEntries()) {
                        const auto entry = topologyCatalog->getTopologyEntry(id);
                        if (entry && entry->shortName == name)
                            copy = entry;
                    }
                    return copy != nullptr;
                },
                serviceWaitMs))
                << "no copy " << name.toStdString();
            QMap<QString, std::shared_ptr<Qsm::DomainEntry>> byName;
            if (copy) {
                // Keyed by name, since each copied machine keeps the name of its source while its
                // id and uuid are its own.
                for (const auto& entry : copy->entityEntries)
                    byName.insert(entry->shortName, std::dynamic_pointer_cast<Qsm::DomainEntry>(entry));
            }
            made << byName;
        }
        // The source must be free and back to Normal before this returns, because the next call
        // clones the same topology again.
        EXPECT_TRUE(waitFor(
            [&] {
                return topologyCatalog->getTopologyEntry(sourceId)->status == Qsm::TopologyEntryStatus::Normal
                    && !topologyCatalog->getLockedEntries().contains(sourceId);
            },
            serviceWaitMs))
            << "the source stays busy after its clone";
        return made;
    };
    // A QMap lists its keys in sorted order, so the names of a copy and those of the sources can
    // be compared as plain lists.
    const auto sources = QMap<QString, std::shared_ptr<Qsm::DomainEntry>>{{base->shortName, base},
                                                                          {linked->shortName, linked},
                                                                          {onOutside->shortName, onOutside},
                                                                          {container->shortName, container}};

    // Kept: every card has its source's address.
    const auto kept = cloned(networkId, Qsm::EntryCloneType::FullClone, Qsm::EntityCloneJobFlags::KeepMacAddresses,
                             {QStringLiteral("clone-lab kept")});
    ASSERT_EQ(kept.size(), 1);
    ASSERT_EQ(kept.first().keys(), sources.keys());
    for (const auto& source : sources) {
        SCOPED_TRACE(source->shortName.toStdString());
        const auto copy = kept.first().value(source->shortName);
        ASSERT_TRUE(copy);
        // A kept address does not mean a kept identity: the copy is an entry with its own uuid.
        EXPECT_NE(copy->uuid, source->uuid);
        ASSERT_EQ(copy->netcards.keys(), source->netcards.keys());
        for (const auto& card : source->netcards)
            EXPECT_EQ(copy->netcards.value(card.index).macAddress, card.macAddress) << card.index;
    }

    // Not kept, two copies at once: new addresses, each unlike every other one the master
    // knows of; an immutable address stays.
    QSet<QString> known;
    // Gathered from the entity catalog and from the machines inside all topologies, the kept copy
    // among them, just before the new clone. All are put in capitals, so the spelling cannot hide
    // a match.
    for (const auto& record : catalog->getEntityEntriesAndACLs(catalog->getEntries())) {
        if (const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(record.entry))
            for (const auto& card : machine->netcards)
                known.insert(card.macAddress.toUpper());
    }
    for (const long long id : topologyCatalog->getEntries()) {
        const auto topology = topologyCatalog->getTopologyEntry(id);
        for (const auto& entry : topology->entityEntries)
            if (const auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entry))
                for (const auto& card : machine->netcards)
                    known.insert(card.macAddress.toUpper());
    }
    const auto drawn = cloned(networkId, Qsm::EntryCloneType::FullClone, Qsm::EntityCloneJobFlags::NoFlags,
                              {QStringLiteral("clone-lab new 1"), QStringLiteral("clone-lab new 2")});
    ASSERT_EQ(drawn.size(), 2);
    QSet<QString> fresh;
    int cards = 0;
    const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    for (const auto& copies : drawn) {
        ASSERT_EQ(copies.keys(), sources.keys());
        for (const auto& source : sources) {
            SCOPED_TRACE(source->shortName.toStdString());
            const auto copy = copies.value(source->shortName);
            ASSERT_TRUE(copy);
            ASSERT_EQ(copy->netcards.keys(), source->netcards.keys());
            for (const auto& card : source->netcards) {
                const QString address = copy->netcards.value(card.index).macAddress;
                // An immutable card has to keep its address even though the flag for keeping them
                // is not given. It is left out of the count.
                if (card.immutable) {
                    EXPECT_EQ(address, card.macAddress) << "an immutable address changed";
                    continue;
                }
                ++cards;
                EXPECT_TRUE(form.match(address).hasMatch()) << address.toStdString();
                EXPECT_FALSE(known.contains(address.toUpper())) << address.toStdString() << " is in use";
                fresh.insert(address.toUpper());
            }
        }
    }
    // Five cards of each copy get a new address: two of the base, one of each linked clone and the
    // container's first. The container's second card is immutable.
    EXPECT_EQ(cards, 2 * 5);
    EXPECT_EQ(fresh.size(), cards) << "an address was drawn twice";

    // The clone kinds, by what each domain's copy stands on (null: it stands alone).
    struct Kind
    {
        Qsm::EntryCloneType type;
        const char* name;
        QMap<QString, QString> bases; // copy -> the entry its base is, "copy of X" for the clone's own
    };
    // A machine that a kind does not list stands alone in its copy, as the container does each
    // time. A linked copy of clone-linked stands on clone-base itself, not on clone-linked. In a
    // rebased clone, clone-linked moves onto the new copy of clone-base, while clone-on-outside
    // stays on its base, which the topology does not hold.
    const QList<Kind> kinds{
        {Qsm::EntryCloneType::FullClone, "full", {}},
        {Qsm::EntryCloneType::LinkedClone,
         "linked",
         {{"clone-base", "clone-base"}, {"clone-linked", "clone-base"}, {"clone-on-outside", "clone-outside-base"}}},
        {Qsm::EntryCloneType::RebasedClone,
         "rebased",
         {{"clone-linked", "copy of clone-base"}, {"clone-on-outside", "clone-outside-base"}}},
    };
    const QMap<QString, QUuid> catalogUuids{{"clone-base", base->uuid}, {"clone-outside-base", outside->uuid}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto made = cloned(networkId, kind.type, Qsm::EntityCloneJobFlags::NoFlags,
                                 {QStringLiteral("clone-lab %1").arg(QLatin1String(kind.name))});
        ASSERT_EQ(made.size(), 1);
        const auto copies = made.first();
        ASSERT_EQ(copies.keys(), sources.keys());
        for (const auto& source : sources) {
            SCOPED_TRACE(source->shortName.toStdString());
            const auto copy = copies.value(source->shortName);
            ASSERT_TRUE(copy);
            const QString expected = kind.bases.value(source->shortName);
            if (expected.isEmpty()) {
                // The uuid in the message is read only when the check fails, that is, when there
                // is one.
                EXPECT_FALSE(copy->baseUuid) << "stands on " << copy->baseUuid->toString().toStdString();
                continue;
            }
            ASSERT_TRUE(copy->baseUuid);
            // mid(8) drops the words "copy of " with their last space, and the rest names a
            // machine of the same copy. Other names stand for entries of the catalog.
            const QUuid wanted = expected.startsWith(QLatin1String("copy of ")) ? copies.value(expected.mid(8))->uuid
                                                                                : catalogUuids.value(expected);
            EXPECT_EQ(*copy->baseUuid, wanted) << expected.toStdString();
        }
    }

    // A linked clone whose base left the catalog is not rebased: the clone is refused with
    // the reason, and makes nothing.
    const auto orphan = domain(QStringLiteral("clone-orphan"), QStringLiteral("kvm"), 1, QUuid::createUuid());
    auto stranded = std::make_shared<Qsm::TopologyEntry>();
    stranded->shortName = QStringLiteral("clone-stranded");
    // The topology holds nothing but the domain without a base, so the refusal can only be about
    // it.
    stranded->entityEntries.insert(orphan->id, orphan);
    const long long strandedId = topologyCatalog->addEntry(stranded);
    ASSERT_GT(strandedId, 0);
    // Taken after the stranded topology was added, so that it is part of the list to compare with.
    const auto before = topologyCatalog->getEntries();
    try {
        topologyCatalog->cloneTopology(strandedId, Qsm::EntryCloneType::RebasedClone, Qsm::EntityCloneJobFlags::NoFlags,
                                       {QStringLiteral("never")}, false, nullptr);
        ADD_FAILURE() << "the rebase was accepted";
    } catch (const Qsm::QsmError& e) {
        EXPECT_EQ(e.reason,
                  QStringLiteral("The base domain of 'clone-orphan' in the topology 'clone-stranded' is no "
                                 "longer in the catalog, so it cannot be rebased"));
    }
    EXPECT_EQ(topologyCatalog->getEntries(), before);
    EXPECT_TRUE(topologyCatalog->getCloneJobs().isEmpty());
}

TEST_F(LiveServicesTest, AnArchiveIsListedImportedAndExportedAgain)
{
    subscribe();
    const auto catalogImporter = Ice::uncheckedCast<Qsm::CatalogImporterPrx>(importer->emitterProxy());
    const auto archives = catalogImporter->getArchiveList();
    const auto lab = archiveNamed(archives, QStringLiteral("Small lab archive"));
    // The message tells how many archives there were, which separates an empty list from a missing
    // name.
    ASSERT_TRUE(lab) << archives.size() << " archives";
    EXPECT_EQ(lab->fileType, Qsm::FileType::TAR);
    ASSERT_EQ(lab->descriptor->topologies.size(), 1);
    EXPECT_FALSE(lab->descriptor->entities.isEmpty());
    EXPECT_TRUE(archiveNamed(archives, QStringLiteral("Starter entries")));
    EXPECT_FALSE(catalogImporter->getEntryList().isEmpty());

    const int id = catalogImporter->createImportJob(lab, QStringLiteral("local"), QStringLiteral("local"),
                                                    {Qsm::ImportOptions{QStringLiteral("imported lab"), {}, 0}});
    ASSERT_GT(id, 0);
    JobWatch& job = watchJob(id);
    job.expectRanToTheEnd(id);
    EXPECT_TRUE(waitFor([&] { return importProgress.contains(100); }, serviceWaitMs));
    const auto topologyCatalog = Ice::uncheckedCast<Qsm::TopologyCatalogPrx>(topologies->emitterProxy());
    // Found by the name given in the import options; the topology added push is then checked
    // against its id.
    long long imported = 0;
    for (long long topology : topologyCatalog->getEntries())
        if (topologyCatalog->getTopologyEntry(topology)->shortName == QStringLiteral("imported lab"))
            imported = topology;
    ASSERT_GT(imported, 0);
    EXPECT_TRUE(pushed(QStringLiteral("topology added %1").arg(imported))) << seen().toStdString();

    // Exported again under a name of the client's, it is offered for import.
    const auto entry = topologyCatalog->getTopologyEntry(imported);
    // The uuid in the name keeps it unlike that of any other archive. The braces are left out, as
    // they would only clutter the file's name.
    const auto desc = exportOf(entry,
                               QStringLiteral("Topology-%1-again").arg(entry->uuid.toString(QUuid::WithoutBraces)));
    catalogImporter->exportTopologyEntry(desc, false);
    const auto again = archiveNamed(catalogImporter->getArchiveList(), desc->name);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fileType, Qsm::FileType::FOLDER);
    // One descriptor for each machine of the imported topology, so the second export lost none of
    // them.
    EXPECT_EQ(again->descriptor->entities.size(), entry->entityEntries.size());
}

TEST_F(LiveStillServicesTest, ACancelledImportMakesNothing)
{
    subscribe();
    const auto catalogImporter = Ice::uncheckedCast<Qsm::CatalogImporterPrx>(importer->emitterProxy());
    const auto lab = archiveNamed(catalogImporter->getArchiveList(), QStringLiteral("Small lab archive"));
    ASSERT_TRUE(lab);
    // Taken before the job starts, for the comparison at the end.
    const auto before = Ice::uncheckedCast<Qsm::TopologyCatalogPrx>(topologies->emitterProxy())->getEntries();
    const int id = catalogImporter->createImportJob(lab, QStringLiteral("local"), QStringLiteral("local"),
                                                    {Qsm::ImportOptions{QStringLiteral("never imported"), {}, 0}});
    ASSERT_GT(id, 0);
    // Its watch is stored after the calls that follow it were served: the push of the
    // cancel still reaches the watch.
    delaySubscriptionsOf(id, 300);
    JobWatch& job = watchJob(id);
    const auto prx = job.remote;
    ASSERT_TRUE(prx->isRunning());
    EXPECT_TRUE(prx->cancel());
    ASSERT_TRUE(job.saw(QStringLiteral("cancelled %1").arg(id))) << job.events.join(", ").toStdString();
    EXPECT_FALSE(prx->isRunning());
    // The job was stopped on its way, so its progress must not be set to 1.0 to mark the end.
    EXPECT_LT(prx->getProgress(), 1.0);
    prx->execute(); // refused: a cancelled job stays cancelled
    EXPECT_FALSE(prx->isRunning());
    const auto made = Ice::checkedCast<Qsm::CatalogImporterJobPrx>(prx);
    ASSERT_TRUE(made);
    // The job can still be asked after the cancel and answers with an empty list.
    EXPECT_TRUE(made->getTopologyEntries().isEmpty());
    EXPECT_EQ(Ice::uncheckedCast<Qsm::TopologyCatalogPrx>(topologies->emitterProxy())->getEntries(), before);
    EXPECT_FALSE(job.events.join(',').contains(QStringLiteral("finished")));
}

TEST_F(LiveServicesTest, AUserWithoutTheTransferRightsIsRefused)
{
    auto user = std::make_shared<Strovex::User>();
    user->name = QStringLiteral("porter");
    user->isEnabled = true;
    const QString password = QStringLiteral("pw-porter-51c2");
    const long long userId = admin->userManager()->addUser(user, password);
    ASSERT_GT(userId, 0);
    // Logs in as the new user, so the calls below are made with that user's session and context.
    Client porter(*server, user->name, password);
    const auto catalogImporter = master(porter)->getCatalogImporter()->ice_context(porter.context());
    // Fetched by the administrator, so the porter has a real archive to send. A refusal then
    // concerns the rights and not the argument.
    const auto lab = archiveNamed(master(*admin)->getCatalogImporter()->ice_context(admin->context())->getArchiveList(),
                                  QStringLiteral("Small lab archive"));
    ASSERT_TRUE(lab);

    const auto refused = [](const std::function<void()>& call, const char* right) {
        try {
            call();
            ADD_FAILURE() << "no refusal for " << right;
        } catch (const Qsm::RightError& e) {
            // The text names the right that is wanting. Importing and exporting topologies and
            // listing archives all hang on one right, the calls on single entries on another.
            EXPECT_EQ(e.reason, QStringLiteral("Permission denied: %1").arg(QLatin1String(right)));
        }
    };
    refused([&] { catalogImporter->getArchiveList(); }, "catalogImporter.topologies");
    refused([&] { catalogImporter->getEntryList(); }, "catalogImporter.entities");
    refused([&] { catalogImporter->createImportJob(lab, "local", "local", {}); }, "catalogImporter.topologies");
    refused([&] { catalogImporter->exportTopologyEntry(lab->descriptor, true); }, "catalogImporter.topologies");
    auto entryDesc = std::make_shared<Qsm::EntityEntryDescriptor>();
    entryDesc->descriptor.fileType = Qsm::FileType::FOLDER;
    refused([&] { catalogImporter->exportEntityEntry(entryDesc); }, "catalogImporter.entities");

    // Given the archive right, the user lists archives; entries stay closed.
    ASSERT_TRUE(admin->aclManager()->setACL(Strovex::anyTarget, QStringLiteral("u.%1").arg(userId),
                                            {rightId(QStringLiteral("catalogImporter.topologies"))}, 1));
    // Called through the proxy from before the change: the new right counts at once, without
    // another login.
    EXPECT_TRUE(archiveNamed(catalogImporter->getArchiveList(), QStringLiteral("Small lab archive")));
    // The right just given does not reach further than the archives.
    refused([&] { catalogImporter->getEntryList(); }, "catalogImporter.entities");
}

// ---- Live: the master stops while a job runs

// The job kinds a client can have running when the master is told to stop. Each holds its
// job at its first step (or its export's status) far longer than the test lasts.
enum class RunningWork { EntityClone, TopologyClone, Import, Export };

// The name goes into the test's name and so has to be made of letters, digits or underscores.
struct RunningWorkCase
{
    RunningWork work;
    const char* name;
};

class MasterStopDuringJobTest : public testing::TestWithParam<RunningWorkCase>
{};

// Each case starts a server of its own and does not share one as the suites above do, because the
// test ends by stopping it.
TEST_P(MasterStopDuringJobTest, TheMasterStopsWithCodeZero)
{
    CorvanelTest::LiveServerOptions options;
    options.masterSettings.insert(QStringLiteral("Standin/jobStepMs"), QStringLiteral("600000"));
    // An export is no job that a client could follow, so it is held by a setting of its own.
    options.masterSettings.insert(QStringLiteral("Standin/exportHoldMs"), QStringLiteral("600000"));
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    {
        // The client lives in this block only, so it is gone when the server is told to stop.
        const Client admin(server, server.adminName(), server.adminPassword());
        const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(admin.master())->ice_context(admin.context());
        const auto entities = master->getEntityCatalog()->ice_context(admin.context());
        const auto topologies = master->getTopologyCatalog()->ice_context(admin.context());
        const auto importer = master->getCatalogImporter()->ice_context(admin.context());
        const Strovex::LongList topologyIds = topologies->getEntries();
        ASSERT_FALSE(topologyIds.isEmpty());
        const auto topology = topologies->getTopologyEntry(topologyIds.first());
        int job = 0;
        switch (GetParam().work) {
        // The braces give `source` and `request` their own scope. Without them the later cases
        // would jump past their initialisation, which the language forbids.
        case RunningWork::EntityClone: {
            long long source = 0;
            for (const auto& record : entities->getEntityEntriesAndACLs(entities->getEntries()))
                if (std::dynamic_pointer_cast<Qsm::DomainEntry>(record.entry) && !record.entry->model && !source)
                    source = record.entry->id;
            ASSERT_GT(source, 0);
            // A full copy of the source as the request, with a name of its own.
            auto request = std::static_pointer_cast<Qsm::EntityEntry>(entities->getEntityEntry(source)->ice_clone());
            request->shortName = QStringLiteral("clone-at-stop");
            job = entities->cloneEntityEntry(source, Qsm::EntryCloneType::FullClone, Qsm::EntityCloneJobFlags::NoFlags,
                                             request);
            break;
        }
        case RunningWork::TopologyClone:
            job = topologies->cloneTopology(topology->id, Qsm::EntryCloneType::FullClone,
                                            Qsm::EntityCloneJobFlags::NoFlags, {QStringLiteral("clone-at-stop")}, false,
                                            nullptr);
            break;
        case RunningWork::Import: {
            std::shared_ptr<Qsm::ImportableArchive> lab;
            for (const auto& archive : importer->getArchiveList())
                if (archive->descriptor && archive->descriptor->name == QStringLiteral("Small lab archive"))
                    lab = archive;
            // An ASSERT, since the import needs the archive; without it no work would be pending
            // at the stop.
            ASSERT_TRUE(lab);
            job = importer->createImportJob(lab, QStringLiteral("local"), QStringLiteral("local"),
                                            {Qsm::ImportOptions{QStringLiteral("import-at-stop"), {}, 0}});
            break;
        }
        case RunningWork::Export: {
            importer->exportTopologyEntry(exportOf(topology, QStringLiteral("export-at-stop")), false);
            // Its status is held: the export's work is still pending when the stop comes.
            EXPECT_EQ(topologies->getTopologyEntry(topology->id)->status, Qsm::TopologyEntryStatus::Exporting);
            break;
        }
        }
        // The export gives no job id, and its status was checked in its own case. The other three
        // must have a job that is seen running, or the stop would not meet any work.
        if (GetParam().work != RunningWork::Export) {
            ASSERT_GT(job, 0);
            const auto prx = master->getJobManager()->ice_context(admin.context())->getJob(job);
            ASSERT_TRUE(prx);
            EXPECT_TRUE(prx->ice_context(admin.context())->isRunning()) << "the job was not running at the stop";
        }
    }
    // The work is left as it is: nothing is cancelled first, so the master has to end it by
    // itself.
    server.stop();
    // A crash on the way out would give another code. The last 4000 characters of the master's
    // output go into the message, where the reason is most likely to stand.
    EXPECT_EQ(server.masterExitCode(), 0) << server.masterOutput().right(4000).toStdString();
}

// The names are valid test names already and are used as they are.
INSTANTIATE_TEST_SUITE_P(EveryJobKind, MasterStopDuringJobTest,
                         testing::Values(RunningWorkCase{RunningWork::EntityClone, "EntityClone"},
                                         RunningWorkCase{RunningWork::TopologyClone, "TopologyClone"},
                                         RunningWorkCase{RunningWork::Import, "Import"},
                                         RunningWorkCase{RunningWork::Export, "Export"}),
                         [](const testing::TestParamInfo<RunningWorkCase>& info) { return info.param.name; });

} // namespace
