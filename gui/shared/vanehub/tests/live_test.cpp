// Consoles of the stand-in's machines, through the real router: the display record is
// fetched the way the client entity fetches it, with faults injected on the way, and a
// started domain of "Small lab" pointed at qemu opens a console showing qemu's screen.

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/entityconsole.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "libqsmclient/session/guard.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"
#include "testsupport/clientsuite.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <memory>

using namespace RemoteAccess;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// What the client entity offers the console manager, over the master's entity proxy:
// its answers run through the guard and, for SPICE, connect to the address the
// platform received the session on.
class LiveEntity : public QObject
{
public:
    // The id and name are handed in as plain values, so getId() and getShortName() answer at once
    // without a call to the platform.
    LiveEntity(std::shared_ptr<Qsm::EntityPrx> prx, qint64 id, QString name, QString localAddress)
        : _prx(std::move(prx))
        , _id(id)
        , _name(std::move(name))
        , _localAddress(std::move(localAddress))
    {}

    qint64 getId() const { return _id; }
    QString getShortName() const { return _name; }
    // The status starts as Started and changes only through setStatus(); it is not read from the
    // platform. A domain that was never started therefore still looks started to the console
    // manager, which the last part of the fetch test relies on.
    Qsm::Status getStatus() const { return _status; }
    void setStatus(Qsm::Status status) { _status = status; }
    int getFlags() const { return 0x02; }
    bool isRemoteDisplayUsed() const { return false; }

    template<class Success, class Failure>
    void getRemoteDisplayInfo(Success success, Failure failure)
    {
        // Returns before the answer is there: one of the two callbacks runs later. The first
        // lambda reads _localAddress through this, so the entity has to live as long as a fetch
        // may still be answered.
        _prx->getRemoteDisplayInfoAsync(QsmClient::guarded(this,
                                                           [this, success](Qsm::RemoteDisplayInfo info) {
                                                               if (info.type == Qsm::RemoteDisplayType::SPICE)
                                                                   info.host = _localAddress;
                                                               success(info);
                                                           }),
                                        QsmClient::guarded(this, [failure](std::exception_ptr e) { failure(e); }));
    }

private:
    std::shared_ptr<Qsm::EntityPrx> _prx;
    qint64 _id;
    QString _name;
    QString _localAddress;
    Qsm::Status _status = Qsm::Status::Started;
};

class ConsoleLiveTest : public CorvanelTest::ClientSuite<ConsoleLiveTest>
{
protected:
    // Each step needs the one before: login gives the master, its catalog gives the entry id, the
    // topology manager loads that entry, and the loaded topology gives the domains. The manager
    // and its spies come last.
    void SetUp() override
    {
        ClientSuite::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, not this one. Without
        // this check the code would go on to use a login helper that may not be set up.
        if (HasFatalFailure())
            return;
        QString error;
        helper = live->login(&error);
        ASSERT_TRUE(helper) << error.toStdString();
        master = Ice::uncheckedCast<Qsm::MasterPrx>(helper->master());
        localAddress = sync(helper->session()->getInfoAsync()).localAddress;
        const auto catalog = sync(master->getTopologyCatalogAsync());
        // Zero stands for "not found" and is refused by the assertion after the loop. The loop
        // does not stop at a match, so of two entries with the same name the last one would be
        // taken.
        long long entryId = 0;
        for (const long long id : sync(catalog->getEntriesAsync()))
            if (sync(catalog->getTopologyEntryAsync(id))->shortName == QStringLiteral("Small lab"))
                entryId = id;
        ASSERT_NE(entryId, 0);
        topology = sync(sync(master->getTopologyManagerAsync())->loadTopologyAsync(entryId));
        ASSERT_TRUE(topology);
        topologyId = sync(topology->getIdAsync());
        // Keeps the entities whose catalog entry is exactly a DomainEntry. The type ids are
        // compared as strings, so an entry of a derived type would be left out.
        for (const auto& entity : sync(topology->getEntitiesAsync()))
            if (sync(entity->getEntryAsync())->ice_id() == Qsm::DomainEntry::ice_staticId())
                domains.push_back(entity);
        // The tests start domains.front() and leave domains.at(1) as it was loaded, as the machine
        // without a display.
        ASSERT_GE(domains.size(), 2u);
        RemoteManager::create(&host);
        manager = RemoteManager::instance();
        errors = std::make_unique<QSignalSpy>(manager, &RemoteManager::connectionError);
        opened = std::make_unique<QSignalSpy>(manager, &RemoteManager::connectionOpened);
    }
    // Also runs when SetUp stopped halfway, hence the checks on started and topology. The spies
    // and the manager go first, then the domain is stopped and undefined, then the topology is
    // unloaded; the login helper is released last because the calls before it still need the
    // session.
    void TearDown() override
    {
        errors.reset();
        opened.reset();
        delete RemoteManager::instance();
        // No event loop runs at this point, so objects handed to deleteLater() would stay alive.
        // This delivers their pending deletions now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        try {
            if (started) {
                sync(started->stopAsync());
                sync(started->undefineAsync());
            }
            if (topology)
                sync(sync(master->getTopologyManagerAsync())->unloadTopologyAsync(topologyId));
        } catch (const std::exception& e) {
            // Records the failure without leaving the function, so the helper is still released
            // and the base TearDown still runs.
            ADD_FAILURE() << "cleaning up: " << e.what();
        }
        helper.reset();
        ClientSuite::TearDown();
    }

    // Defines and starts `domain` on the stand-in.
    bool start(const std::shared_ptr<Qsm::EntityPrx>& domain)
    {
        // Asks the platform anew on each call. Defining and starting may finish after their calls
        // have returned, so the true result of a call is not enough and the status has to be
        // waited for.
        auto status = [&] { return sync(domain->getStatusAsync()); };
        if (!sync(domain->defineAsync(QStringLiteral("node1")))
            || !waitFor([&] { return status() == Qsm::Status::Stopped; }))
            return false;
        if (!sync(domain->startAsync()) || !waitFor([&] { return status() == Qsm::Status::Started; }))
            return false;
        // Set only after the domain has reached Started; TearDown stops and undefines the domain
        // remembered here.
        started = domain;
        return true;
    }

    // The id comes from the platform, the name is the caller's choice. The caller owns the result
    // and has to keep it while a fetch is under way.
    std::unique_ptr<LiveEntity> entity(const std::shared_ptr<Qsm::EntityPrx>& domain, const QString& name = "web")
    {
        return std::make_unique<LiveEntity>(domain, sync(domain->getIdAsync()), name, localAddress);
    }

    int displayCalls(qint64 id, long long sinceSeq) const
    {
        int count = 0;
        for (const auto& call : live->calls(sinceSeq))
            if (call.objectName == "entity-" + std::to_string(id) && call.operation == "getRemoteDisplayInfo")
                ++count;
        return count;
    }

    // The second argument of connectionError is the message. Empty when no error came, so it can
    // be streamed into an assertion at any time.
    QString lastError() const { return errors->isEmpty() ? QString() : errors->last().at(1).toString(); }

    QSharedPointer<Strovex::SessionHelper> helper;
    std::shared_ptr<Qsm::MasterPrx> master;
    std::shared_ptr<Qsm::TopologyPrx> topology;
    qint64 topologyId = 0;
    std::vector<std::shared_ptr<Qsm::EntityPrx>> domains;
    std::shared_ptr<Qsm::EntityPrx> started;
    QString localAddress;
    VanehubTest::SessionHost host;
    RemoteManager* manager = nullptr;
    std::unique_ptr<QSignalSpy> errors, opened;
};

} // namespace

TEST_F(ConsoleLiveTest, AStartedDomainsConsoleShowsQemusScreen)
{
    CORVANEL_REQUIRE_TOOL(!VanehubTest::QemuSpice::available(), "qemu-system-x86_64 is not installed");
    VanehubTest::QemuSpice qemu;
    QString error;
    ASSERT_TRUE(qemu.start(&error)) << error.toStdString();
    const auto domain = domains.front();
    ASSERT_TRUE(start(domain));
    StandinControl::RemoteDisplay display;
    display.host = "192.0.2.1"; // replaced by the session's address for SPICE
    display.port = qemu.port();
    display.type = 1;
    live->control()->setRemoteDisplay(sync(domain->getIdAsync()), display);
    // Fetches once past the manager, to show that type 1 arrives as SPICE. This call is recorded
    // as well, which is why lastSeq() is read after it.
    ASSERT_EQ(sync(domain->getRemoteDisplayInfoAsync()).type, Qsm::RemoteDisplayType::SPICE);

    // What the topology view does on a double click on the machine.
    const auto web = entity(domain);
    const long long seq = live->lastSeq();
    const QList<qint64> asked = createRemoteAccess<LiveEntity>(nullptr, {web.get()},
                                                               {topologyId, QStringLiteral("Small lab")});
    EXPECT_EQ(asked, QList<qint64>{web->getId()});
    // The fetch goes over the network, so the opening comes after createRemoteAccess() has
    // returned and has to be waited for.
    ASSERT_TRUE(waitFor([&] { return opened->size() == 1; })) << lastError().toStdString();
    EXPECT_EQ(displayCalls(web->getId(), seq), 1);
    EXPECT_EQ(manager->remoteDisplayInfo(web->getId()).host, localAddress);

    QWidget window;
    auto* view = qobject_cast<ImageRemoteView*>(manager->createRemoteView(web->getId()));
    ASSERT_TRUE(view);
    VanehubTest::showInPage(&window, view);
    QImage dump;
    ASSERT_TRUE(VanehubTest::waitForQemuPicture(qemu, manager, web->getId(), view, &dump));
    EXPECT_EQ(dump.size(), QSize(720, 400));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&window, QStringLiteral("console_small_lab")).isEmpty());
    // Goes before the window and before TearDown deletes the manager that made it. A destroyed
    // widget leaves its parent, so the window does not delete it a second time.
    delete view;
}

TEST_F(ConsoleLiveTest, FetchFailuresOfThePlatformEndInAnErrorAndTheConsoleCanBeAskedAgain)
{
    // In milliseconds: 1500 gives the "1.5 s" of the lost reply's message. It also has to stay
    // above the 300 ms delay used further down.
    manager->setFetchTimeout(1500);
    const auto domain = domains.front();
    ASSERT_TRUE(start(domain));
    StandinControl::RemoteDisplay display;
    display.host = "127.0.0.1";
    display.port = VanehubTest::freePort();
    display.type = 2; // served by the test worker: no server needed
    live->control()->setRemoteDisplay(sync(domain->getIdAsync()), display);
    RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {VanehubTest::TestWorker::staticMetaObject, false});
    const auto web = entity(domain);
    const std::string object = "entity-" + std::to_string(web->getId());

    // Each message is expected twice, as the critical log line and as the text of connectionError.
    // Only the rights row shows the fault's reason; for the other exception the text is a fixed
    // sentence, and a dropped reply ends in the timeout.
    const struct
    {
        const char* name;
        FaultKind kind;
        const char* exception;
        const char* message;
    } rows[] = {
        {"rights", FaultKind::Fail, "::Qsm::RightError", "Unable to open remote display: no display for you"},
        {"other failure", FaultKind::Fail, "::Ice::ObjectNotExistException",
         "Unable to open remote display: The master no longer knows this object: it may have been deleted meanwhile."},
        {"lost reply", FaultKind::Drop, "", "Unable to open remote display: no answer within 1.5 s"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        errors->clear();
        opened->clear();
        StandinControl::Fault fault;
        fault.objectName = object;
        fault.operation = "getRemoteDisplayInfo";
        fault.kind = row.kind;
        fault.exceptionId = row.exception;
        fault.reason = "no display for you";
        live->control()->addFault(fault);
        const long long seq = live->lastSeq();
        // Has to be announced before newConnection(), since the message is logged while the
        // request fails.
        QTest::ignoreMessage(QtCriticalMsg, row.message);
        newConnection(web.get(), {topologyId, QStringLiteral("Small lab")});
        // Ten seconds leave room for the row that fails only once the 1.5 s timeout has passed.
        ASSERT_TRUE(waitFor([&] { return !errors->isEmpty(); }, 10000));
        EXPECT_EQ(lastError(), QString::fromLatin1(row.message));
        EXPECT_EQ(displayCalls(web->getId(), seq), 1);
        // The second request must reach the platform undisturbed, so the fault is taken away
        // first.
        live->resetFaults();

        // Asked again: fetched again and opened.
        const long long again = live->lastSeq();
        newConnection(web.get(), {topologyId, QStringLiteral("Small lab")});
        ASSERT_TRUE(waitFor([&] { return opened->size() == 1; })) << lastError().toStdString();
        EXPECT_GE(displayCalls(web->getId(), again), 1);
        manager->closeConnection(web->getId());
        // The client outlives closeConnection() for a while. The next row uses the same id and
        // would otherwise meet the old console.
        ASSERT_TRUE(waitFor([&] { return !manager->hasClient(web->getId()); }));
    }

    // Asked twice while the platform takes its time: one fetch, the second brought forward.
    StandinControl::Fault delay;
    delay.objectName = object;
    delay.operation = "getRemoteDisplayInfo";
    delay.kind = FaultKind::Delay;
    delay.delayMs = 300;
    live->control()->addFault(delay);
    QSignalSpy again(manager, &RemoteManager::needToChangeIndex);
    opened->clear();
    const long long seq = live->lastSeq();
    newConnection(web.get(), {topologyId, QStringLiteral("Small lab")});
    newConnection(web.get(), {topologyId, QStringLiteral("Small lab")});
    // Checked without waiting: the signal comes from within the second newConnection(), while the
    // first fetch is still held back by the 300 ms delay.
    EXPECT_EQ(again.size(), 1);
    ASSERT_TRUE(waitFor([&] { return opened->size() == 1; }));
    EXPECT_EQ(displayCalls(web->getId(), seq), 1);

    // A machine the client still believes started, which the platform has no display of.
    const auto stopped = entity(domains.at(1), QStringLiteral("db"));
    errors->clear();
    newConnection(stopped.get(), {topologyId, QStringLiteral("Small lab")});
    ASSERT_TRUE(waitFor([&] { return !errors->isEmpty(); }));
    EXPECT_EQ(lastError(), QStringLiteral("Cannot handle this type of connection"));
    EXPECT_TRUE(manager->getShortNameById(stopped->getId()).isEmpty());
    RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {VanehubTest::TestWorker::staticMetaObject, true});
}
