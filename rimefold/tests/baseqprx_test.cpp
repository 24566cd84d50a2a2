// The BaseQPrx handle: registration, connection binding, sharing, casts and failures.
#include "rimefold/tests/pushfixture.h"

#include <QPointer>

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
        // Reached only once the base constructor has succeeded, so `live` counts complete proxies.
        // The identity is kept in a static because a handle whose construction throws leaves the
        // test no other way to learn which identity to look up.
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
    // The adapter hands back an `Ice::Object` pointer, so the proxy is converted to that same base
    // before the addresses are compared.
    EXPECT_EQ(client->adapter->find(first->identity()).get(), static_cast<Ice::Object*>(first.get()));
    EXPECT_NE(client->pusher->ice_getCachedConnection(), nullptr); // bound to the adapter
    EXPECT_EQ(client->pusher->ice_getCachedConnection()->getAdapter(), client->adapter);

    Handle copy = first;
    EXPECT_EQ(copy.get(), first.get());
    // A QPointer turns null when its object is destroyed, which lets the test watch the proxy
    // without holding it.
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

    // The object behind `base` really is a CountingProxy, so the cast finds it by its dynamic type
    // and shares it; no second proxy is registered.
    auto same = CountingHandle::uncheckedCast(base);
    EXPECT_EQ(same.get(), derived.get());

    auto plain = makeHandle();
    // Here the object is a plain HandProxyPusher, which cannot be viewed as a CountingProxy. The
    // cast therefore builds a new proxy for the same remote object, with an identity and an
    // adapter entry of its own.
    auto widened = CountingHandle::uncheckedCast(plain);
    ASSERT_FALSE(widened.isNull());
    EXPECT_NE(static_cast<HandProxyPusher*>(widened.get()), plain.get());
    EXPECT_NE(widened->identity(), plain->identity());
    EXPECT_NE(client->adapter->find(widened->identity()), nullptr);
    // One instance is shared by `derived`, `base` and `same`, the other belongs to `widened`. The
    // proxy of `plain` is not a CountingProxy and is not counted.
    EXPECT_EQ(CountingProxy::live, 2);

    // The cast handle's proxy lives on with its own handle.
    QObject context;
    Ice::Long received = 0;
    QObject::connect(widened.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long v) { received = v; });
    // The subscription is sent one-way, so the servant must be seen to have it before anything is
    // emitted; otherwise the push could be missed.
    ASSERT_TRUE(waitForCall(widened, "connect", "userChanged(Ice::Long)"));
    // Ending the source handle first proves that the new proxy does not lean on the one it was
    // cast from.
    release(plain);
    sync(client->pusher->emitUserChangedAsync(4));
    EXPECT_TRUE(waitFor([&] { return received == 4; }));

    // Hands the last hold to a handle of the base pair, so that the derived proxy is ended and
    // deleted through its base type.
    Handle widenedBase = widened;
    widened.reset();
    release(widenedBase);
    same.reset();
    base.reset();
    // `derived` is now the last of the three handles sharing this proxy. The watcher has to be
    // taken before the reset, after which the handle no longer leads to the object.
    QPointer<QObject> last(derived.get());
    derived.reset();
    EXPECT_TRUE(waitFor([&] { return last.isNull(); }));
    EXPECT_EQ(CountingProxy::live, 0);
}

// The target lives in an adapter of the same communicator, so Ice calls it without a connection.
// The handle must accept the missing connection and still register its proxy, then remove it again
// when let go.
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
        // Copied because the lookup after the reset needs the identity when the handle is already
        // empty.
        const Ice::Identity identity = handle->identity();
        QPointer<QObject> object(handle.get());
        handle.reset();
        EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
        EXPECT_EQ(adapter->find(identity), nullptr);
    }
    // The inner block has ended by now, so the handle, the servant and the adapter reference are
    // released before the communicator goes down.
    communicator->destroy();
}

TEST(BaseQPrx, FailedConnectionThrowsAndLeavesNoServantBehind)
{
    RimefoldPushTest::registerTestTypes();
    auto communicator = Ice::initialize();
    // An adapter without a name or endpoints listens nowhere; it can only serve calls that come
    // back over a connection bound to it.
    auto adapter = communicator->createObjectAdapter("");
    adapter->activate();
    const quint16 closed = CorvanelTest::freeLoopbackPort();
    auto prx = Ice::uncheckedCast<PusherPrx>(
        communicator->stringToProxy("pusher:tcp -h 127.0.0.1 -p " + std::to_string(closed)));
    // The throw happens inside the handle's constructor, so no handle exists to clean up
    // afterwards: the constructor itself must undo the registration of the proxy it had made.
    EXPECT_THROW(CountingHandle(prx, adapter), Ice::ConnectFailedException);
    // Polled rather than checked at once, since the deletion of the abandoned proxy may be posted
    // to the event loop.
    EXPECT_TRUE(waitFor([] { return CountingProxy::live == 0; }));
    EXPECT_EQ(adapter->find(CountingProxy::last), nullptr);
    communicator->destroy();
}

TEST(BaseQPrx, NoAdapterThrowsAndLeavesNoProxyBehind)
{
    RimefoldPushTest::registerTestTypes();
    auto communicator = Ice::initialize();
    auto prx = Ice::uncheckedCast<PusherPrx>(communicator->stringToProxy("pusher:tcp -h 127.0.0.1 -p 9"));
    // The expected type is `std::invalid_argument`, not a connection failure: the missing adapter
    // has to be noticed before a failed connection attempt could be reported instead.
    EXPECT_THROW(CountingHandle(prx, nullptr), std::invalid_argument);
    EXPECT_TRUE(waitFor([] { return CountingProxy::live == 0; }));
    communicator->destroy();
}

// A null typed proxy is a valid input, unlike a null adapter: nothing is thrown, no Qt proxy is
// built, and casting the empty handle gives another empty one.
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
    // Looked at only after the proxy is gone, so that an emission merely delayed by the event loop
    // would have been recorded by now.
    EXPECT_TRUE(received.isEmpty());
}

// A session ends its handles at once, while the objects built over them may still hold
// copies and let go later, in posted deletions: the Qt proxy falls silent and leaves the
// adapter, and lives until the last copy goes.
TEST_P(PushFixture, AProxyEndedWhileCopiesHoldItLivesUntilTheLastCopyGoes)
{
    auto handle = makeHandle();
    Handle copy = handle;
    QObject context;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [] {});
    // Makes sure the servant holds the subscription, so that the `destroy()` below has something
    // to undo and waits for an answer before the proxy leaves the adapter.
    ASSERT_TRUE(waitForCall(handle, "connect", QStringLiteral("userChanged(Ice::Long)")));
    QPointer<QObject> object(handle.get());
    const Ice::Identity identity = handle->identity();
    handle->destroy();
    handle.reset();
    ASSERT_TRUE(waitFor([&] { return client->adapter->find(identity) == nullptr; }))
        << "wait: the servant's answer to the unsubscription";
    // Runs deferred deletions explicitly, because plain event processing outside a running loop
    // may leave them pending. A deletion posted too early would happen here and show in `object`.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (object.isNull()) {
        new Handle(std::move(copy)); // releasing it would touch the deleted proxy
        FAIL() << "the Qt proxy was deleted while a copy of its handle held it";
    }
    EXPECT_TRUE(copy->isDestroyed());
    copy.reset();
    EXPECT_TRUE(waitFor([&] { return object.isNull(); })) << "wait: the Qt proxy deleted after its last copy";
}

// Only a proxy that subscribed has something to undo on the servant: the end of one that
// never did sends nothing, that of one that did unsubscribes it from everything.
TEST_P(PushFixture, DestroySendsNothingForAProxyThatNeverSubscribed)
{
    auto idle = makeHandle();
    auto used = makeHandle();
    // Both names are copied now; once the handles are released, the proxies that could tell them
    // are gone.
    const QString idleName = QString::fromStdString(idle->identity().name);
    const QString usedName = QString::fromStdString(used->identity().name);
    QObject context;
    QObject::connect(used.get(), &HandProxyPusher::userChanged, &context, [] {});
    ASSERT_TRUE(waitForCall(used, "connect", QStringLiteral("userChanged(Ice::Long)")));
    // Each Qt proxy goes once the servant has answered its end, when it sends one.
    release(idle);
    release(used);
    int fromIdle = 0;
    int usedEnds = 0;
    // Read after both proxies have gone, when no call of theirs can still be on its way to the
    // servant.
    for (const Call& call : calls(client->pusher)) {
        fromIdle += call.forwarder == idleName;
        // A `disconnect` with an empty key means every signal. Each comparison adds 0 or 1, so a
        // second farewell of the same proxy would give 2 and fail the check below.
        usedEnds += call.forwarder == usedName && call.op == "disconnect" && call.key.isEmpty();
    }
    EXPECT_EQ(fromIdle, 0);
    EXPECT_EQ(usedEnds, 1);
}

TEST_P(PushFixture, ConfirmedSubscriptionsAreStoredInOneRoundAndSentOnce)
{
    auto handle = makeHandle();
    int doneCalls = 0;
    bool stored = false;
    // The callback writes to locals by reference, so the test has to wait for it before returning.
    // Counting the calls, rather than setting a flag, lets the final check catch a callback that
    // runs twice.
    handle->confirmSubscriptions(
        {QMetaMethod::fromSignal(&HandProxyPusher::userChanged), QMetaMethod::fromSignal(&HandProxyPusher::nodeAdded)},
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
    // 1 << 40 does not fit in 32 bits, so a value narrowed anywhere between servant and slot would
    // arrive changed.
    sync(client->pusher->emitUserChangedAsync(1LL << 40));
    EXPECT_TRUE(waitFor([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.value(0), (1LL << 40));
    // The Qt connections sent no second subscription.
    int connects = 0;
    for (const Call& call : calls(client->pusher)) {
        if (call.op == QLatin1String("connect") && call.forwarder == QString::fromStdString(handle->identity().name))
            ++connects;
    }
    // One `connect` for each of the two confirmed signals. Had the Qt connections made afterwards
    // subscribed again, the count would be higher.
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(doneCalls, 1);
    release(handle);
}

TEST_P(PushFixture, TheRouterIsAskedForItsClientCategoryOncePerAdapter)
{
    std::vector<Handle> handles;
    for (int i = 0; i < 5; ++i)
        handles.push_back(makeHandle());
    // Five handles on one adapter share a single question to the router; without a router there is
    // nobody to ask.
    const int expected = GetParam() == Route::Router ? 1 : 0;
    EXPECT_EQ(client->invocations->count("getCategoryForClient"), expected);
    for (const Handle& handle : handles)
        EXPECT_EQ(handle->identity().category, handles.front()->identity().category);
    // Compares two conditions: with a router `expected` is 1, so the category must not be empty;
    // on the other routes it is 0 and the category must be empty.
    EXPECT_EQ(handles.front()->identity().category.empty(), expected == 0);
    for (Handle& handle : handles)
        release(handle);
}
