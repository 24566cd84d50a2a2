// The BaseQPrx handle: registration, connection binding, sharing, casts and failures.
#include "rimefold/tests/pushfixture.h"

#include "testsupport/messagecapture.h"

#include <QPointer>
#include <QTcpServer>

#include <atomic>

using namespace PushTest;
using RimefoldPushTest::HandProxyPusher;
using RimefoldPushTest::PusherPrx;

namespace {

// A derived Qt proxy that counts its live instances.
class CountingProxy : public HandProxyPusher
{
public:
    CountingProxy(const std::shared_ptr<PusherPrx>& prx, const std::shared_ptr<Ice::ObjectAdapter>& adapter)
        : HandProxyPusher(prx, adapter)
    {
        ++live;
        last = identity();
    }
    ~CountingProxy() override { --live; }
    static std::atomic<int> live;
    static Ice::Identity last;
};
std::atomic<int> CountingProxy::live{0};
Ice::Identity CountingProxy::last;

using CountingHandle = BaseQPrx<CountingProxy, PusherPrx>;

} // namespace

TEST_P(PushFixture, HandlesRegisterTheirOwnProxyAndCopiesShareIt)
{
    auto first = makeHandle();
    auto second = makeHandle();
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first->identity(), second->identity());
    EXPECT_EQ(client->adapter->find(first->identity()).get(), static_cast<Ice::Object*>(first.get()));
    // Bound to the adapter once the connection is there.
    EXPECT_TRUE(waitFor([&] {
        const auto connection = client->pusher->ice_getCachedConnection();
        return connection && connection->getAdapter() == client->adapter;
    }));

    Handle copy = first;
    EXPECT_EQ(copy.get(), first.get());
    QPointer<QObject> object(first.get());
    first.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(object.isNull()); // the copy keeps it
    release(copy);
    release(second);
    EXPECT_TRUE(Handle().isNull());
}

TEST_P(PushFixture, UncheckedCastSharesADerivedProxyOrBuildsANewOne)
{
    CountingHandle derived(client->pusher, client->adapter);
    Handle base = derived; // conversion to the base pair shares
    EXPECT_EQ(base.get(), derived.get());

    auto same = CountingHandle::uncheckedCast(base);
    EXPECT_EQ(same.get(), derived.get());

    auto plain = makeHandle();
    auto widened = CountingHandle::uncheckedCast(plain);
    ASSERT_FALSE(widened.isNull());
    EXPECT_NE(static_cast<HandProxyPusher*>(widened.get()), plain.get());
    EXPECT_NE(widened->identity(), plain->identity());
    EXPECT_NE(client->adapter->find(widened->identity()), nullptr);
    EXPECT_EQ(CountingProxy::live, 2);

    // The cast handle's proxy lives on with its own handle.
    QObject context;
    Ice::Long received = 0;
    QObject::connect(widened.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long v) { received = v; });
    ASSERT_TRUE(waitForCall(widened, "connect", "userChanged(Ice::Long)"));
    release(plain);
    sync(client->pusher->emitUserChangedAsync(4));
    EXPECT_TRUE(waitFor([&] { return received == 4; }));

    Handle widenedBase = widened;
    widened.reset();
    release(widenedBase);
    same.reset();
    base.reset();
    QPointer<QObject> last(derived.get());
    derived.reset();
    EXPECT_TRUE(waitFor([&] { return last.isNull(); }));
    EXPECT_EQ(CountingProxy::live, 0);
}

TEST(BaseQPrx, CollocatedObjectNeedsNoConnection)
{
    RimefoldPushTest::registerTestTypes();
    auto communicator = Ice::initialize();
    {
        auto adapter = communicator->createObjectAdapterWithEndpoints("Local", "tcp -h 127.0.0.1 -p 0");
        adapter->activate();
        auto servant = std::make_shared<RimefoldPushTest::TestPusher>();
        auto prx = Ice::uncheckedCast<PusherPrx>(adapter->add(servant, Ice::stringToIdentity("local")));
        Handle handle(prx, adapter);
        EXPECT_NE(adapter->find(handle->identity()), nullptr);
        EXPECT_EQ(prx->ice_getCachedConnection(), nullptr);
        const Ice::Identity identity = handle->identity();
        QPointer<QObject> object(handle.get());
        handle.reset();
        EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
        EXPECT_EQ(adapter->find(identity), nullptr);
    }
    communicator->destroy();
}

// Building never waits for the connection: a failed one is reported once it fails, and
// the handle's subscriptions and release still end, leaving no servant behind.
TEST(BaseQPrx, AFailedConnectionIsReportedLaterAndLeavesNoServantBehind)
{
    RimefoldPushTest::registerTestTypes();
    auto communicator = Ice::initialize();
    auto adapter = communicator->createObjectAdapter("");
    adapter->activate();
    const quint16 closed = CorvanelTest::freeLoopbackPort();
    auto prx = Ice::uncheckedCast<PusherPrx>(
        communicator->stringToProxy("pusher:tcp -h 127.0.0.1 -p " + std::to_string(closed)));
    StderrCapture captured;
    {
        CountingHandle handle(prx, adapter);
        ASSERT_FALSE(handle.isNull());
        QObject context;
        QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [](Ice::Long) {});
        EXPECT_TRUE(waitFor([&] { return captured.text().contains("no connection to the remote object"); }))
            << captured.text().toStdString();
    }
    EXPECT_TRUE(waitFor([] { return CountingProxy::live == 0; }));
    EXPECT_EQ(adapter->find(CountingProxy::last), nullptr);
    communicator->destroy();
}

TEST(BaseQPrx, NullTypedProxyGivesAnEmptyHandle)
{
    RimefoldPushTest::registerTestTypes();
    auto communicator = Ice::initialize();
    auto adapter = communicator->createObjectAdapter("");
    CountingHandle handle(std::shared_ptr<PusherPrx>(), adapter);
    EXPECT_TRUE(handle.isNull());
    EXPECT_FALSE(handle);
    EXPECT_EQ(CountingProxy::live, 0);
    EXPECT_TRUE(Handle::uncheckedCast(handle).isNull());
    communicator->destroy();
}

TEST_P(PushFixture, DestroyIsIdempotentAndDropsLaterPushes)
{
    auto handle = makeHandle();
    QObject context;
    QList<Ice::Long> received;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long v) { received << v; });
    QPointer<QObject> object(handle.get());
    handle->destroy();
    handle->destroy();
    EXPECT_TRUE(handle->isDestroyed());
    // A push already on its way when the owner let go: dropped, not emitted.
    handle->forward("userChanged", "userChanged(Ice::Long)",
                    QByteArray::fromHex("00000001 00000004 00 000000000000002A"), Ice::Current());
    handle.reset(); // the handle's own destroy() comes third
    EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
    EXPECT_TRUE(received.isEmpty());
}

TEST_P(PushFixture, ConfirmedSubscriptionsAreStoredInOneRoundAndSentOnce)
{
    auto handle = makeHandle();
    int doneCalls = 0;
    bool stored = false;
    handle->confirmSubscriptions({QMetaMethod::fromSignal(&HandProxyPusher::userChanged),
                                  QMetaMethod::fromSignal(&HandProxyPusher::nodeAdded)},
                                 [&](bool ok) {
                                     ++doneCalls;
                                     stored = ok;
                                 });
    ASSERT_TRUE(waitFor([&] { return doneCalls > 0; }));
    EXPECT_TRUE(stored);
    // Both are stored now: a push right after is never lost.
    QObject context;
    QList<Ice::Long> received;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long v) { received << v; });
    QObject::connect(handle.get(), &HandProxyPusher::nodeAdded, &context, [](const QString&) {});
    sync(client->pusher->emitUserChangedAsync(1LL << 40));
    EXPECT_TRUE(waitFor([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.value(0), (1LL << 40));
    // The Qt connections sent no second subscription.
    int connects = 0;
    for (const Call& call : calls(client->pusher)) {
        if (call.op == QLatin1String("connect") && call.forwarder == QString::fromStdString(handle->identity().name))
            ++connects;
    }
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(doneCalls, 1);
    release(handle);
}

TEST_P(PushFixture, TheRouterIsAskedForItsClientCategoryOncePerAdapter)
{
    std::vector<Handle> handles;
    for (int i = 0; i < 5; ++i)
        handles.push_back(makeHandle());
    const int expected = GetParam() == Route::Router ? 1 : 0;
    EXPECT_EQ(client->invocations->count("getCategoryForClient"), expected);
    for (const Handle& handle : handles)
        EXPECT_EQ(handle->identity().category, handles.front()->identity().category);
    EXPECT_EQ(handles.front()->identity().category.empty(), expected == 0);
    for (Handle& handle : handles)
        release(handle);
}

// A handle built inside a reply callback returns at once while its connection is still
// being set up (the peer accepts but never speaks Ice): the dispatching thread goes on,
// and the failure, once the connect bound runs out, still releases everything.
TEST_P(PushFixture, AHandleBuiltInAReplyCallbackDoesNotWaitForAHeldConnection)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto held = Ice::uncheckedCast<PusherPrx>(
        client->communicator
            ->stringToProxy("pusher:tcp -h 127.0.0.1 -t 1000 -p " + std::to_string(silent.serverPort()))
            ->ice_router(nullptr));
    StderrCapture captured;
    CountingHandle handle;
    bool built = false;
    bool threw = false;
    bool settledFirst = false;
    bool replied = false;
    auto heldSettled = std::make_shared<std::atomic<bool>>(false);
    held->ice_getConnectionAsync([heldSettled](const std::shared_ptr<Ice::Connection>&) { *heldSettled = true; },
                                 [heldSettled](std::exception_ptr) { *heldSettled = true; });
    client->pusher->ice_pingAsync([&] {
        replied = true;
        try {
            handle = CountingHandle(held, client->adapter);
            built = true;
        } catch (const std::exception&) {
            threw = true;
        }
        settledFirst = *heldSettled;
    });
    ASSERT_TRUE(waitFor([&] { return replied; }, 30000));
    EXPECT_TRUE(built);
    EXPECT_FALSE(threw);
    EXPECT_FALSE(settledFirst); // built before the connection attempt ended
    QObject context;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [](Ice::Long) {});
    EXPECT_TRUE(waitFor([&] { return captured.text().contains("no connection to the remote object"); }, 15000))
        << captured.text().toStdString();
    handle.reset();
    EXPECT_TRUE(waitFor([] { return CountingProxy::live == 0; }));
}
