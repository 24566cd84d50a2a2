// The console manager's life cycle of consoles, driven by the test worker and by fetches
// the test answers, fails or never answers.

#include "gui/shared/vanehub/remoteclient.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "testsupport/waitfor.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace RemoteAccess;
using TestSupport::waitFor;
using VanehubTest::TestWorker;

namespace {

// Fetches the test answers by hand.
struct Fetches
{
    // One fetch the manager is waiting for. As long as its callbacks lie here, the manager has
    // heard neither success nor failure.
    struct Pending
    {
        qint64 id;
        RemoteManager::FetchSuccess ok;
        RemoteManager::FetchError fail;
    };
    QList<Pending> pending;
    // Counts every run of a fetch and does not go down when one is answered, unlike the length of
    // pending. Tests compare it before and after a step.
    int started = 0;

    // Building a request fetches nothing; the manager runs r.fetch if it decides to. The lambda
    // keeps a pointer to this object, so the Fetches has to outlive the requests it made. The
    // default status 3 is one of those the manager fetches for.
    RemoteManager::ConsoleRequest request(qint64 id, int status = 3, const QString& name = QStringLiteral("web"))
    {
        RemoteManager::ConsoleRequest r;
        r.id = id;
        r.shortName = name;
        r.status = status;
        r.fetch = [this, id](RemoteManager::FetchSuccess ok, RemoteManager::FetchError fail) {
            ++started;
            // Appended at the end, so index 0 is the oldest open fetch and size() - 1 the newest.
            pending.append({id, std::move(ok), std::move(fail)});
        };
        return r;
    }

    static RemoteDisplayInfo display(RemoteDisplayType type = RemoteDisplayType::Spice)
    {
        RemoteDisplayInfo info;
        info.host = QStringLiteral("127.0.0.1");
        info.port = 5930;
        info.type = type;
        info.password = QStringLiteral("never-logged");
        return info;
    }

    // The entry is taken out of the list before its callback runs, so each fetch is answered once
    // and a callback may add new fetches. The index must be valid: with nothing pending there is
    // nothing to answer.
    void answer(int index = 0, RemoteDisplayInfo info = display()) { pending.takeAt(index).ok(info); }
    void fail(bool rightError, const QString& reason, int index = 0)
    {
        pending.takeAt(index).fail({rightError, reason});
    }
};

// Runs the manager without a platform. Since the test itself calls the fetch callbacks, most
// results can be checked right after the call; waiting is needed only for timers and deferred
// deletions.
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The worker's switches and its list of made workers are static, so without this a test
        // would see what the one before it left.
        TestWorker::reset();
        RemoteManagerTest::registerWorker(RemoteDisplayType::Spice, {TestWorker::staticMetaObject, false});
        RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {TestWorker::staticMetaObject, false});
        RemoteManager::create(&host);
        manager = RemoteManager::instance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override
    {
        // Asks instance() instead of using the member: one test deletes the manager itself, and
        // deleting the null pointer returned then does nothing.
        delete RemoteManager::instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RemoteManagerTest::registerWorker(RemoteDisplayType::Spice, {Fennvane::staticMetaObject, false});
    }

    // Opens console `id` through a fetch the test answers at once.
    void open(qint64 id, qint64 topologyId = 7, const QString& name = QStringLiteral("web"))
    {
        // The manager runs the fetch within newConnection(), so it is the last pending one when
        // the next line answers it. Index 0 would be wrong in tests that still hold an older
        // unanswered fetch.
        manager->newConnection(fetches.request(id, 3, name), {topologyId, QStringLiteral("Small lab")});
        fetches.answer(fetches.pending.size() - 1);
    }

    // The manager gets a pointer to the host. As a member it is still there when TearDown deletes
    // the manager.
    VanehubTest::SessionHost host;
    RemoteManager* manager = nullptr;
    Fetches fetches;
};

} // namespace

TEST_F(ManagerTest, OpensAStartedMachinesConsoleWithOneFetch)
{
    QSignalSpy opened(manager, &RemoteManager::connectionOpened);
    QSignalSpy again(manager, &RemoteManager::needToChangeIndex);
    // 8589934604, which does not fit in 32 bits; cut down to them it would be 12. The signal
    // checks below compare the full value.
    const qint64 id = (qint64(1) << 33) + 12;
    manager->newConnection(fetches.request(id), {7, QStringLiteral("Small lab")});
    EXPECT_TRUE(manager->isRequested(id));
    // The names come from the request, so they are known before the display is.
    EXPECT_EQ(manager->getShortNameWithTopologyById(id), qMakePair(QStringLiteral("web"), QStringLiteral("Small lab")));
    // Asked again while fetching: brought forward, not fetched again.
    manager->newConnection(fetches.request(id), {7, QStringLiteral("Small lab")});
    EXPECT_EQ(fetches.started, 1);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again.front().front().value<qint64>(), id);

    fetches.answer();
    // No waiting: the opening is announced from within the answer.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().front().value<qint64>(), id);
    EXPECT_TRUE(manager->hasClient(id));
    EXPECT_EQ(manager->remoteDisplayInfo(id).port, 5930);
    ASSERT_EQ(TestWorker::made.size(), 1);
    EXPECT_EQ(TestWorker::made.front()->opened, 1);
    EXPECT_EQ(TestWorker::made.front()->info().port, 5930);
    const QImage shot = manager->screenshot(id);
    EXPECT_EQ(shot.size(), QSize(800, 600));
    // An id without a console gives a null image.
    EXPECT_TRUE(manager->screenshot(id + 1).isNull());

    // Open: asked again, brought forward.
    manager->newConnection(fetches.request(id), {7, QStringLiteral("Small lab")});
    // The spy was not cleared, so this is the signal from the fetching phase plus one for the open
    // console.
    EXPECT_EQ(again.size(), 2);
    EXPECT_EQ(fetches.started, 1);
}

TEST_F(ManagerTest, OnlyStartedPausedOrSuspendedMachinesAreFetched)
{
    const struct
    {
        int status;
        bool fetched;
    } rows[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {5, true}, {6, false}, {7, true}};
    qint64 id = 100;
    // Each row takes a new id, 101 to 108, so none is treated as a repeated request. A status that
    // is not fetched, such as 4, must leave neither a request nor a name behind.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        const int before = fetches.started;
        manager->newConnection(fetches.request(++id, row.status), {});
        EXPECT_EQ(fetches.started - before, row.fetched ? 1 : 0);
        EXPECT_EQ(manager->isRequested(id), row.fetched);
        EXPECT_EQ(manager->getShortNameById(id).isEmpty(), !row.fetched);
    }
}

TEST_F(ManagerTest, AFailedRefusedOrUnansweredFetchEndsInAnErrorAndCanBeAskedAgain)
{
    // 300 ms, which the timeout message shows as "0.3 s".
    manager->setFetchTimeout(300);
    enum How { RightError, OtherError, NoAnswer, TypeNone };
    const struct
    {
        const char* name;
        How how;
        const char* message;
    } rows[] = {
        {"rights", RightError, "Unable to open remote display: no right to the display"},
        {"other failure", OtherError, "Unable to open remote display: ::Ice::ConnectionLostException"},
        {"no answer", NoAnswer, "Unable to open remote display: no answer within 0.3 s"},
        {"no protocol", TypeNone, "Cannot handle this type of connection"},
    };
    qint64 id = 40;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ++id;
        QSignalSpy errors(manager, &RemoteManager::connectionError);
        QSignalSpy opened(manager, &RemoteManager::connectionOpened);
        // An answer without a protocol is reported through the signal alone; the other three
        // failures also log their message as critical.
        if (row.how != TypeNone)
            QTest::ignoreMessage(QtCriticalMsg, row.message);
        manager->newConnection(fetches.request(id), {});
        switch (row.how) {
        case RightError:
            fetches.fail(true, QStringLiteral("no right to the display"));
            break;
        case OtherError:
            fetches.fail(false, QStringLiteral("::Ice::ConnectionLostException"));
            break;
        case NoAnswer:
            // The timeout needs a running event loop, which waitFor() supplies. The other cases
            // have already ended when the switch is left.
            ASSERT_TRUE(waitFor([&] { return errors.size() > 0; }, 5000));
            break;
        case TypeNone:
            fetches.answer(0, Fetches::display(RemoteDisplayType::None));
            break;
        }
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.front().at(0).value<qint64>(), id);
        EXPECT_EQ(errors.front().at(1).toString(), QString::fromLatin1(row.message));
        // A failed request has to leave nothing: no opening, no client and no name. Otherwise the
        // second request below could be taken for a repeat and not fetched.
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_FALSE(manager->hasClient(id));
        EXPECT_TRUE(manager->getShortNameById(id).isEmpty());

        // Asked again: fetched again, and this time opened.
        const int before = fetches.started;
        manager->newConnection(fetches.request(id), {});
        EXPECT_EQ(fetches.started, before + 1);
        // In the unanswered case the first fetch still lies at index 0 and the new one at index 1,
        // so the last one is answered.
        fetches.answer(fetches.pending.size() - 1);
        EXPECT_TRUE(manager->hasClient(id));
        // A late answer of the first request changes nothing.
        if (row.how == NoAnswer) {
            // The newer fetch has been taken out, so index 0 is the one that timed out. Its
            // success must not open a second console, and opened stays at 1.
            fetches.answer(0);
            EXPECT_EQ(opened.size(), 1);
        }
        fetches.pending.clear();
    }
}

TEST_F(ManagerTest, AnAnswerAfterCloseOrAfterTheManagerWentOpensNothing)
{
    QSignalSpy opened(manager, &RemoteManager::connectionOpened);
    manager->newConnection(fetches.request(5), {});
    // Closing cancels the request inside the manager, but the test still holds the callbacks and
    // can answer them afterwards.
    manager->closeConnection(5);
    EXPECT_FALSE(manager->isRequested(5));
    EXPECT_TRUE(manager->getShortNameById(5).isEmpty());
    fetches.answer();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(manager->hasClient(5));
    EXPECT_TRUE(TestWorker::made.isEmpty());

    manager->newConnection(fetches.request(6), {});
    // Deleted with a fetch still open. Its callback outlives the manager and must not touch it
    // when called below.
    delete manager;
    manager = nullptr;
    EXPECT_EQ(RemoteManager::instance(), nullptr);
    fetches.answer(); // nothing left to reach
    EXPECT_TRUE(TestWorker::made.isEmpty());
}

TEST_F(ManagerTest, ClosingForgetsTheNameAtOnceAndTheClientAfterItsEnd)
{
    open(9);
    // A QPointer turns null when the worker is destroyed, which makes the deletion visible to the
    // wait below.
    QPointer<TestWorker> worker = TestWorker::made.front();
    QSignalSpy ended(manager, &RemoteManager::connectionEnded);
    manager->closeConnection(9);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_TRUE(manager->getShortNameById(9).isEmpty());
    // False, because the name is already gone although the client still exists.
    EXPECT_FALSE(manager->updateShortname(9, QStringLiteral("x")));
    EXPECT_TRUE(manager->hasClient(9)); // until the deferred deletion ran
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(9) && !worker; }));
    // Still one: freeing the client must not announce the end a second time.
    EXPECT_EQ(ended.size(), 1);
    manager->closeConnection(0); // nothing open: ignored
}

TEST_F(ManagerTest, AnEndWithinTheStartComesBeforeTheOpening)
{
    // The worker reports its end while it is still being opened, before the manager has announced
    // the opening.
    TestWorker::endWithinOpen = true;
    QStringList order;
    // Both signals write into one list, because two separate spies would not show which came
    // first.
    QObject::connect(manager, &RemoteManager::connectionEnded, manager, [&] { order << QStringLiteral("ended"); });
    QObject::connect(manager, &RemoteManager::connectionOpened, manager, [&] { order << QStringLiteral("opened"); });
    open(3);
    EXPECT_EQ(order, (QStringList{QStringLiteral("ended"), QStringLiteral("opened")}));
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(3); }));
}

TEST_F(ManagerTest, ReconnectEndsAndOpensAndTheOldClientsLateEndIsSilent)
{
    // The old worker then stays silent when closed, and the test can send its end later, after the
    // new console is open.
    TestWorker::endOnClose = false;
    open(11);
    QPointer<TestWorker> old = TestWorker::made.front();
    QStringList order;
    // Connected after open(11), so the first opening is not in the list and reconnect() alone
    // accounts for the two entries.
    QObject::connect(manager, &RemoteManager::connectionEnded, manager, [&] { order << QStringLiteral("ended"); });
    QObject::connect(manager, &RemoteManager::connectionOpened, manager, [&] { order << QStringLiteral("opened"); });
    manager->reconnect(11);
    EXPECT_EQ(order, (QStringList{QStringLiteral("ended"), QStringLiteral("opened")}));
    ASSERT_EQ(TestWorker::made.size(), 2);
    EXPECT_EQ(old->closed, 1);
    // No fetch was answered for the new worker: reconnect() uses the display the console was
    // opened with.
    EXPECT_EQ(TestWorker::made.at(1)->info().port, 5930);
    EXPECT_EQ(manager->getShortNameById(11), QStringLiteral("web"));

    // The old worker shares the console id with the new one. If its end were taken for the
    // console's, a third entry would appear and the new client would be dropped.
    Q_EMIT old->connectionEnded(); // the old console ends late
    EXPECT_EQ(order.size(), 2);
    EXPECT_TRUE(manager->hasClient(11));
    // And the old client is freed with its worker.
    ASSERT_TRUE(waitFor([&] { return !old; }));
    EXPECT_TRUE(TestWorker::made.at(1));

    manager->reconnect(12); // nothing open
    EXPECT_EQ(order.size(), 2);
}

TEST_F(ManagerTest, OpeningOverAnOpenConsoleClosesTheFirstClientFirst)
{
    TestWorker::endOnClose = false;
    open(21);
    QPointer<TestWorker> first = TestWorker::made.front();
    // Goes straight to the opening with a given display, without a request or a fetch.
    ASSERT_TRUE(manager->openConnection(21, Fetches::display()));
    EXPECT_EQ(first->closed, 1);
    // Created after the second opening, so it sees only what the first worker's late end sets off.
    QSignalSpy ended(manager, &RemoteManager::connectionEnded);
    Q_EMIT first->connectionEnded();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(manager->hasClient(21));
    ASSERT_TRUE(waitFor([&] { return !first; }));
}

TEST_F(ManagerTest, LogoutEndsEveryConsoleAndForgetsRequestedOnes)
{
    open(1);
    open(2);
    manager->newConnection(fetches.request(3), {});
    // Kept as QPointers, so that the workers' deletion can be seen after the logout.
    QList<QPointer<TestWorker>> workers = TestWorker::made;
    QSignalSpy ended(manager, &RemoteManager::connectionEnded);
    Q_EMIT host.sessionDisconnecting();
    // Two and not three: console 3 was only requested, so it is forgotten without an end.
    EXPECT_EQ(ended.size(), 2);
    // Unlike after closeConnection(), the clients are gone from the manager at once; the workers
    // themselves are freed later, which the wait below covers.
    EXPECT_FALSE(manager->hasClient(1));
    EXPECT_FALSE(manager->hasClient(2));
    EXPECT_FALSE(manager->isRequested(3));
    ASSERT_TRUE(waitFor([&] { return !workers.at(0) && !workers.at(1); }));

    // After a new login the machines' consoles are fetched afresh.
    const int before = fetches.started;
    // The old fetch for 3 is still unanswered in the test's list, but the manager no longer knows
    // of it and fetches again.
    manager->newConnection(fetches.request(3), {});
    manager->newConnection(fetches.request(1), {});
    EXPECT_EQ(fetches.started, before + 2);
}

TEST_F(ManagerTest, PublishesAScreenshotPerConsoleEverySecond)
{
    open(1);
    open(2);
    QSignalSpy shots(manager, &RemoteManager::screenshotChanged);
    ASSERT_TRUE(waitFor([&] { return shots.size() >= 2; }, 3000));
    // A set, because the order of the consoles within one tick does not matter. Two pictures of
    // the same console would leave one id and fail.
    QSet<qint64> ids{shots.at(0).at(0).value<qint64>(), shots.at(1).at(0).value<qint64>()};
    EXPECT_EQ(ids, (QSet<qint64>{1, 2}));
    EXPECT_EQ(shots.at(0).at(1).value<QImage>().size(), QSize(800, 600));

    manager->closeConnection(1);
    manager->closeConnection(2);
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(1) && !manager->hasClient(2); }));
    shots.clear();
    QTest::qWait(1200); // one whole tick without consoles
    EXPECT_TRUE(shots.isEmpty());
}

TEST_F(ManagerTest, RenamesFollowMachinesAndTopologiesWithSixtyFourBitIds)
{
    // 4294967301, whose lower 32 bits are 5, the id used for console 4. If ids were narrowed
    // anywhere, renaming this topology would rename console 4 as well and give four signals
    // instead of three.
    const qint64 topology = (qint64(1) << 32) + 5;
    const qint64 narrowed = 5; // what a 32-bit id would have become
    open(1, topology);
    open(2, topology);
    open(3, topology);
    open(4, narrowed);
    QSignalSpy names(manager, &RemoteManager::nameChanged);
    manager->updateTopologyName(topology, QStringLiteral("Big lab"));
    EXPECT_EQ(names.size(), 3);
    EXPECT_EQ(manager->getShortNameWithTopologyById(2).second, QStringLiteral("Big lab"));
    EXPECT_EQ(manager->getShortNameWithTopologyById(4).second, QStringLiteral("Small lab"));
    names.clear();
    // A topology without consoles is ignored without a signal.
    manager->updateTopologyName(99, QStringLiteral("none"));
    EXPECT_TRUE(names.isEmpty());
    EXPECT_TRUE(manager->updateShortname(4, QStringLiteral("db")));
    EXPECT_EQ(manager->getShortNameById(4), QStringLiteral("db"));
    EXPECT_EQ(names.size(), 1);
    EXPECT_EQ(manager->getShortNameWithTopologyById(77), qMakePair(QString(), QString()));
}

TEST_F(ManagerTest, ViewsAreMadePerRequestAndForgottenWhenDestroyed)
{
    open(8);
    RemoteView* first = manager->createRemoteView(8);
    RemoteView* second = manager->createRemoteView(8);
    ASSERT_TRUE(qobject_cast<ImageRemoteView*>(first));
    EXPECT_NE(first, second);
    EXPECT_EQ(manager->getRemoteView(8), second);
    delete second;
    // The manager remembers the newest view only: with it destroyed it does not fall back to the
    // first one, which still lives.
    EXPECT_EQ(manager->getRemoteView(8), nullptr);
    EXPECT_EQ(manager->getRemoteView(99), nullptr);
    EXPECT_EQ(manager->createRemoteView(99), nullptr);

    // The console ends while its view lives: the view keeps its last picture and loses
    // its display safely.
    manager->closeConnection(8);
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(8); }));
    EXPECT_EQ(first->display(), nullptr);
    // Both would normally reach the display. Without one they must do nothing and not crash.
    first->sendCtrlAltClick(119);
    Q_EMIT first->resized(QSize(100, 100));
    delete first;
}

TEST_F(ManagerTest, UsbDevicesHeldByAnotherConsoleAreFoundByItsId)
{
    UsbDevice key;
    key.manufacturer = QStringLiteral("Acme");
    key.product = QStringLiteral("Key");
    key.bus = QStringLiteral("1");
    key.address = QStringLiteral("4");

    TestWorker::withUsb = true;
    // 4294967297, whose lower 32 bits are 1, the same as the second console's id. Narrowed ids
    // would make the two consoles look like one, and the search could no longer tell the holder
    // from the asker.
    const qint64 first = (qint64(1) << 32) + 1;
    open(first);
    EXPECT_EQ(manager->usbDeviceConnected(key, first), -1); // alone
    EXPECT_EQ(manager->usbManager(first), TestWorker::made.at(0)->usb);

    const qint64 second = 1;
    open(second);
    // The same device as the key, marked as connected. The key stays unconnected, so the match
    // must rest on the device itself and the connected state is taken from the console's own list.
    UsbDevice held = key;
    held.connected = true;
    TestWorker::made.at(1)->usb->setDevices({held});
    // The console given by id is left out of the search, and the result is the id of another one
    // that holds the device, or -1.
    EXPECT_EQ(manager->usbDeviceConnected(key, first), second);
    EXPECT_EQ(manager->usbDeviceConnected(key, second), -1); // its own
    // An id that is not open asks every console.
    EXPECT_EQ(manager->usbDeviceConnected(key, 77), second);

    // A console without a USB manager (WMKS) holds nothing and is skipped.
    TestWorker::withUsb = false;
    open(3);
    EXPECT_EQ(manager->usbManager(3), nullptr);
    EXPECT_EQ(manager->usbDeviceConnected(key, 3), second);
    manager->closeConnection(second);
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(second); }));
    EXPECT_EQ(manager->usbDeviceConnected(key, first), -1);
    EXPECT_EQ(manager->usbManager(second), nullptr);
}

TEST_F(ManagerTest, UsbListChangesAndRedirectionAbilityAreRelayedWithTheConsoleId)
{
    QSignalSpy reset(manager, &RemoteManager::usbDeviceReset);
    QSignalSpy canRedirect(manager, &RemoteManager::canRedirectUsbChanged);
    TestWorker::withUsb = true;
    // Keeps the first worker from ending when its console is opened over, so that it can still
    // send a late list.
    TestWorker::endOnClose = false;
    const qint64 id = (qint64(1) << 40) + 5;
    open(id);
    QPointer<TestWorker> worker = TestWorker::made.front();

    UsbDevice device;
    device.product = QStringLiteral("Key");
    worker->usb->setDevices({device});
    device.connected = true;
    worker->usb->setDevices({device});
    // One signal per setDevices(). The flag is false for the unconnected device and true once the
    // device has become connected.
    ASSERT_EQ(reset.size(), 2);
    EXPECT_EQ(reset.at(0).at(0).value<qint64>(), id);
    EXPECT_FALSE(reset.at(0).at(1).toBool());
    EXPECT_TRUE(reset.at(1).at(1).toBool());

    // Only a SPICE console whose worker has a redirection channel can redirect.
    EXPECT_FALSE(manager->canRedirectUsb(id));
    worker->redirectsUsb = true;
    // The worker's signal carries no id; the manager adds the console's when it passes the signal
    // on.
    Q_EMIT worker->canRedirectUsbChanged();
    ASSERT_EQ(canRedirect.size(), 1);
    EXPECT_EQ(canRedirect.front().front().value<qint64>(), id);
    EXPECT_TRUE(manager->canRedirectUsb(id));

    // Opened again over the old client: the old one's late list is not the new one's.
    ASSERT_TRUE(manager->openConnection(id, Fetches::display()));
    // Cleared after the second opening, so only the two lists set below are counted.
    reset.clear();
    worker->usb->setDevices({});
    EXPECT_TRUE(reset.isEmpty());
    TestWorker::made.at(1)->usb->setDevices({});
    EXPECT_EQ(reset.size(), 1);
    // The ability belongs to the worker: the new one has not been given it, whatever the old one
    // had.
    EXPECT_FALSE(manager->canRedirectUsb(id));
    Q_EMIT worker->connectionEnded();

    // Whatever a WMKS console's worker says, it does not redirect USB.
    open(8);
    // Opened over the SPICE console just made for the same id, so made.last() is the WMKS worker
    // from here on.
    ASSERT_TRUE(manager->openConnection(8, Fetches::display(RemoteDisplayType::Wmks)));
    TestWorker::made.last()->redirectsUsb = true;
    EXPECT_FALSE(manager->canRedirectUsb(8));
    EXPECT_FALSE(manager->canRedirectUsb(9)); // not open
    manager->closeConnection(8);
    // With endOnClose off, closing does not bring the end by itself. The test sends it, so the
    // client can be freed and the wait below can finish.
    Q_EMIT TestWorker::made.last()->connectionEnded();
    ASSERT_TRUE(waitFor([&] { return !manager->hasClient(8); }));
    EXPECT_FALSE(manager->canRedirectUsb(8));
    EXPECT_EQ(manager->usbManager(8), nullptr);
}
