// Pushed signals of the framework interfaces end to end, and the generated call
// wrappers: a server communicator and a client communicator on loopback, the client's
// dispatcher running every dispatch and callback in the main thread.

#include "rimefold/baseqprx.h"
#include "rimefold/rimefoldglobals.h"
#include "strovex/slice/Strovex.h"
#include "strovex/slice/StrovexProxies.h"
#include "strovex/tests/slicestubs.h"
#include "testsupport/iceloopback.h"
#include "testsupport/icewire.h"
#include "testsupport/messagecapture.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <thread>

namespace {

constexpr int waitMs = 15000;

Strovex::SystemInfo sampleSystemInfo()
{
    Strovex::SystemInfo info;
    info.kernelInformation = QStringLiteral("Linux 6.1.0 #1 SMP x86_64");
    info.processors = {QStringLiteral("Xeon"), QStringLiteral("Xeon")};
    info.uptime = 3600;
    info.cpuUsage = 37.5;
    info.freeMemory = 1024;
    info.totalMemory = 4096;
    info.freeSwap = 0;
    info.totalSwap = 2048;
    info.disks = {Strovex::DiskInfo{QStringLiteral("/dev/vda1"), QStringLiteral("/"), 100, 50, 50, 50.0}};
    return info;
}

Strovex::ServiceInfo sampleServiceInfo()
{
    return Strovex::ServiceInfo{QStringLiteral("master"),
                                QStringLiteral("m"),
                                QStringLiteral("the master"),
                                QStringLiteral("127.0.0.1"),
                                QStringLiteral("host"),
                                QStringLiteral("4"),
                                10};
}

class PushTest : public ::testing::Test
{
protected:
    // Serves `servant` and returns the client's typed proxy of it.
    template<class Prx>
    std::shared_ptr<Prx> serve(const std::shared_ptr<Ice::Object>& servant, const std::string& name)
    {
        return loop.serve<Prx>(servant, name);
    }

    // The server's single dispatch thread has handled the one-way subscriptions sent on
    // the connection of `prx`.
    void settle(const std::shared_ptr<Ice::ObjectPrx>& prx) { loop.settle(prx); }

    CorvanelTest::IceLoopback loop{CorvanelTest::IceLoopback::Options{true, {}, {{"Ice.AcceptClassCycles", "1"}}}};
    const std::shared_ptr<Ice::Communicator>& server = loop.server;
    const std::shared_ptr<Ice::ObjectAdapter>& clientAdapter = loop.clientAdapter;
};

TEST_F(PushTest, StructSignalFromAPoolThreadArrivesDecodedInTheMainThread)
{
    auto servant = std::make_shared<StrovexTest::NodeStub>();
    auto prx = serve<Strovex::NodePrx>(servant, "node");
    BaseQPrx<Strovex::ProxyNode, Strovex::NodePrx> node(prx, clientAdapter);

    QList<QPair<Strovex::SystemInfo, Strovex::ServiceInfo>> received;
    QThread* receivingThread = nullptr;
    QObject receiver;
    QObject::connect(node.get(), &Strovex::ProxyNode::systemAndServiceInformationUpdated, &receiver,
                     [&](const Strovex::SystemInfo& system, const Strovex::ServiceInfo& service) {
                         received.append(qMakePair(system, service));
                         receivingThread = QThread::currentThread();
                     });
    settle(prx);

    const auto system = sampleSystemInfo();
    const auto service = sampleServiceInfo();
    QThreadPool::globalInstance()->start([&] { Q_EMIT servant->systemAndServiceInformationUpdated(system, service); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, waitMs));
    EXPECT_EQ(receivingThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(received.first().first, system);
    EXPECT_EQ(received.first().second, service);
    QThreadPool::globalInstance()->waitForDone();
}

TEST_F(PushTest, AServantLetGoOnAnotherThreadRightAfterPushingStillSendsThePush)
{
    auto servant = std::make_shared<StrovexTest::NodeStub>();
    auto prx = serve<Strovex::NodePrx>(servant, "node");
    BaseQPrx<Strovex::ProxyNode, Strovex::NodePrx> node(prx, clientAdapter);
    int received = 0;
    QObject receiver;
    QObject::connect(node.get(), &Strovex::ProxyNode::systemAndServiceInformationUpdated, &receiver,
                     [&](const Strovex::SystemInfo&, const Strovex::ServiceInfo&) { ++received; });
    settle(prx);
    loop.serverAdapter->remove(Ice::stringToIdentity("node"));

    // As when a client's call ends a servant: its last push and its deletion happen on
    // an Ice thread, while the main thread is busy elsewhere.
    std::atomic<QThread*> deletedIn{nullptr};
    QObject::connect(
        servant.get(), &QObject::destroyed, servant.get(), [&deletedIn] { deletedIn = QThread::currentThread(); },
        Qt::DirectConnection);
    std::thread([servant = std::move(servant)]() mutable {
        Q_EMIT servant->systemAndServiceInformationUpdated(sampleSystemInfo(), sampleServiceInfo());
        servant.reset();
    }).join();
    ASSERT_NE(deletedIn.load(), nullptr);
    EXPECT_NE(deletedIn.load(), QThread::currentThread());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received > 0; }, waitMs));
    EXPECT_EQ(received, 1);
}

TEST_F(PushTest, TruncatedEncapsulationEmitsNothing)
{
    auto prx = serve<Strovex::MasterPrx>(std::make_shared<StrovexTest::MasterStub>(), "master");
    BaseQPrx<Strovex::ProxyMaster, Strovex::MasterPrx> master(prx, clientAdapter);
    QSignalSpy spy(master.get(), &Strovex::ProxyMaster::systemAndServiceInformationUpdated);

    auto encode = [&](const auto& value) {
        return CorvanelTest::toQByteArray(CorvanelTest::encodeEncaps(server, value));
    };
    const QByteArray system = encode(sampleSystemInfo());
    const QByteArray service = encode(sampleServiceInfo());

    master->_forward_systemAndServiceInformationUpdated(system, service);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<Strovex::SystemInfo>(), sampleSystemInfo());

    // The header still claims the full size: reading runs off the end. The push is
    // dropped with a warning; nothing leaves the queued call.
    MessageCapture log;
    EXPECT_NO_THROW(master->_forward_systemAndServiceInformationUpdated(system.left(system.size() - 3), service));
    EXPECT_NO_THROW(master->_forward_systemAndServiceInformationUpdated(QByteArray(), service));
    EXPECT_EQ(spy.count(), 1);
    const QStringList warnings = log.texts(QtWarningMsg, QStringLiteral("rimefold"));
    ASSERT_EQ(warnings.size(), 2);
    for (const QString& text : warnings)
        EXPECT_TRUE(text.contains(QLatin1String("UnmarshalOutOfBoundsException"))) << qPrintable(text);
}

TEST_F(PushTest, WithoutCommunicatorTheServantPushesNothingAndSaysWhy)
{
    auto servant = std::make_shared<StrovexTest::NodeInfoStub>();
    auto prx = serve<Strovex::NodeInfoPrx>(servant, "info");
    BaseQPrx<Strovex::ProxyNodeInfo, Strovex::NodeInfoPrx> info(prx, clientAdapter);
    QSignalSpy spy(info.get(), &Strovex::ProxyNodeInfo::systemAndServiceInformationUpdated);
    settle(prx);

    {
        MessageCapture log;
        Rimefold::setIceCommunicator(nullptr);
        Q_EMIT servant->systemAndServiceInformationUpdated(sampleSystemInfo(), sampleServiceInfo());
        Rimefold::setIceCommunicator(server);
        const QStringList criticals = log.texts(QtCriticalMsg, QStringLiteral("rimefold"));
        ASSERT_EQ(criticals.size(), 1);
        EXPECT_EQ(criticals.first(), "\"Unable to serialize signal argument of type 'Strovex::SystemInfo'.\"");
    }

    // One-way pushes from one thread arrive in order: the next push is the first one.
    auto second = sampleSystemInfo();
    second.uptime = 7;
    Q_EMIT servant->systemAndServiceInformationUpdated(second, sampleServiceInfo());
    ASSERT_TRUE(spy.wait(waitMs));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<Strovex::SystemInfo>().uptime, 7);
}

TEST_F(PushTest, PlainSignalsTravelAsThemselvesInOrder)
{
    auto users = std::make_shared<StrovexTest::UserManagerStub>();
    auto transfer = std::make_shared<StrovexTest::FileTransferStub>();
    auto acls = std::make_shared<StrovexTest::ACLManagerStub>();
    auto usersPrx = serve<Strovex::UserManagerPrx>(users, "users");
    auto transferPrx = serve<Strovex::FileTransferPrx>(transfer, "transfer");
    auto aclsPrx = serve<Strovex::ACLManagerPrx>(acls, "acls");
    BaseQPrx<Strovex::ProxyUserManager, Strovex::UserManagerPrx> usersProxy(usersPrx, clientAdapter);
    BaseQPrx<Strovex::ProxyFileTransfer, Strovex::FileTransferPrx> transferProxy(transferPrx, clientAdapter);
    BaseQPrx<Strovex::ProxyACLManager, Strovex::ACLManagerPrx> aclsProxy(aclsPrx, clientAdapter);

    QSignalSpy changed(usersProxy.get(), &Strovex::ProxyUserManager::userChanged);
    QSignalSpy removed(usersProxy.get(), &Strovex::ProxyUserManager::apiKeyRemoved);
    QSignalSpy timeout(transferProxy.get(), &Strovex::ProxyFileTransfer::timeout);
    QSignalSpy ready(transferProxy.get(), &Strovex::ProxyFileTransfer::dataReady);
    QSignalSpy failed(transferProxy.get(), &Strovex::ProxyFileTransfer::preparationFailure);
    QSignalSpy aclAdded(aclsProxy.get(), &Strovex::ProxyACLManager::aclAdded);
    settle(usersPrx);

    Q_EMIT users->userChanged(42);
    Q_EMIT users->userChanged(-(1LL << 40));
    Q_EMIT users->apiKeyRemoved(5);
    Q_EMIT transfer->timeout();
    Q_EMIT transfer->dataReady(1LL << 40);
    Q_EMIT transfer->preparationFailure(QStringLiteral("grüße"));
    Q_EMIT acls->aclAdded(QStringLiteral("user.3"), QStringLiteral("group.1"));

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return changed.count() == 2 && removed.count() == 1 && timeout.count() == 1 && ready.count() == 1
                && failed.count() == 1 && aclAdded.count() == 1;
        },
        waitMs));
    EXPECT_EQ(changed.at(0).at(0).toLongLong(), 42);
    EXPECT_EQ(changed.at(1).at(0).toLongLong(), -(1LL << 40));
    EXPECT_EQ(removed.at(0).at(0).toLongLong(), 5);
    EXPECT_EQ(ready.at(0).at(0).toLongLong(), 1LL << 40);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("grüße"));
    EXPECT_EQ(aclAdded.at(0).at(0).toString(), "user.3");
    EXPECT_EQ(aclAdded.at(0).at(1).toString(), "group.1");
    EXPECT_EQ(changed.count(), 2); // a signal nobody else subscribed to stays quiet
}

TEST_F(PushTest, AsyncWrappersCallBackInTheMainThread)
{
    auto servant = std::make_shared<StrovexTest::MasterStub>();
    servant->capabilities = (1LL << 40) + 5;
    auto prx = serve<Strovex::MasterPrx>(servant, "master");
    BaseQPrx<Strovex::ProxyMaster, Strovex::MasterPrx> master(prx, clientAdapter);

    long flags = 0;
    QString name;
    QThread* thread = nullptr;
    master->getCapabilitiesFlagsAsync([&](long value) {
        flags = value;
        thread = QThread::currentThread();
    });
    master->getNameAsync([&](QString value) { name = value; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return flags != 0 && !name.isEmpty(); }, waitMs));
    EXPECT_EQ(flags, (1L << 40) + 5); // the full 64 bits through a `long` callback
    EXPECT_EQ(name, "master");
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST_F(PushTest, FileTransferWaitedCalls)
{
    auto servant = std::make_shared<StrovexTest::FileTransferStub>();
    servant->size = 1LL << 33;
    servant->fileName = QStringLiteral("disk.qcow2");
    auto prx = serve<Strovex::FileTransferPrx>(servant, "transfer");
    BaseQPrx<Strovex::ProxyFileTransfer, Strovex::FileTransferPrx> transfer(prx, clientAdapter);

    EXPECT_EQ(transfer->getSizeSync(), 1LL << 33);
    EXPECT_EQ(transfer->getFileNameSync(), "disk.qcow2");
    EXPECT_NO_THROW(transfer->startTransferSync(Strovex::FileTransferType::Download));
    EXPECT_NO_THROW(transfer->setDataTransferFiltersSync({Strovex::TransferDataFilterType::Compression}));
    EXPECT_NO_THROW(transfer->beginStreamSync());
    EXPECT_NO_THROW(transfer->finishTransferSync(true));

    servant->refusal = QStringLiteral("The file disk.qcow2 does not exist");
    try {
        transfer->startTransferSync(Strovex::FileTransferType::Upload);
        ADD_FAILURE() << "no Strovex::Error";
    } catch (const Strovex::Error& e) {
        EXPECT_EQ(e.message, "The file disk.qcow2 does not exist");
    }

    // The same refusal through the callback form reaches the exception callback only.
    std::exception_ptr failure;
    bool answered = false;
    transfer->startTransferAsync(
        Strovex::FileTransferType::Stream, [&] { answered = true; }, [&](std::exception_ptr e) { failure = e; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure != nullptr; }, waitMs));
    EXPECT_FALSE(answered);
    EXPECT_THROW(std::rethrow_exception(failure), Strovex::Error);

    // An enumerator out of range never leaves the caller.
    EXPECT_THROW(transfer->startTransferSync(static_cast<Strovex::FileTransferType>(4)), Ice::MarshalException);
}

} // namespace
