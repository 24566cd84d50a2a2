// The servant side in one process: a QRimeObject on one communicator pushing to Qt
// proxies of a second communicator over loopback TCP.
#include "rimefold/handoff.h"
#include "rimefold/subscriptionbatch.h"
#include "rimefold/tests/pushfixture.h"
#include "testsupport/messagecapture.h"

#include <QPointer>
#include <QtEndian>

#include <functional>
#include <thread>

using namespace PushTest;
using RimefoldPushTest::HandProxyPusher;
using RimefoldPushTest::Point;
using RimefoldPushTest::TestPusher;

namespace {

struct Opaque
{
    int value = 0;
};

// A message handler is a plain function pointer and cannot capture, so what it records has to live
// at namespace scope. Tests clear the list before each use.
QStringList qtMessages;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) { qtMessages << message; }

// Tests reach the servant in two ways: directly through `servant`, where a subscription is stored
// or refused by the time the call returns, and over TCP through `pusher`, where one-way
// subscriptions need `flushSubscriptions()` first. Pushes come back to the client's dispatcher and
// are seen only while the test thread processes events.
class EmitterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RimefoldPushTest::registerTestTypes();
        Ice::InitializationData clientInit;
        clientInit.properties = Ice::createProperties();
        clientInit.properties->setProperty("Callback.Endpoints", "tcp -h 127.0.0.1 -p 0");
        // Ice calls the dispatcher from its own threads; queueing the call to the application
        // object moves it to the thread where the Qt proxies and the test live.
        clientInit.dispatcher = [](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
            Rimefold::invokeQueued(QCoreApplication::instance(), std::move(call));
        };
        client = Ice::initialize(clientInit);
        callback = client->createObjectAdapter("Callback");
        callback->activate();

        // The callback adapter's endpoints play the router's server endpoints here.
        Ice::InitializationData serverInit;
        serverInit.properties = Ice::createProperties();
        // The servant accepts forwarders with these endpoints and refuses others. The callback
        // adapter must therefore exist, with its real port chosen, before the server communicator
        // is configured.
        serverInit.properties->setProperty("Rimefold.RouterServerEndpoints",
                                           callback->getEndpoints().front()->toString());
        server = Ice::initialize(serverInit);
        serverAdapter = server->createObjectAdapterWithEndpoints("Emitter", "tcp -h 127.0.0.1 -p 0");
        serverAdapter->activate();
        servant = std::make_shared<TestPusher>();
        auto prx = serverAdapter->add(servant, Ice::stringToIdentity("pusher"));
        // A proxy belongs to the communicator that made it. Going through a string rebuilds it in
        // the client's, so that calls really travel over TCP instead of being served in place by
        // the server's own adapter.
        pusher = Ice::uncheckedCast<RimefoldPushTest::PusherPrx>(client->stringToProxy(server->proxyToString(prx)));
        Rimefold::setIceCommunicator(server);
    }

    void TearDown() override
    {
        // Withdrawn first, so that nothing can pick up a communicator that is about to be
        // destroyed.
        Rimefold::setIceCommunicator(nullptr);
        // The client's incoming calls are queued to this very thread, so it has to go on serving
        // events while the client shuts down.
        destroyServingEvents(client);
        // Also reached when a test has destroyed the server itself; destroying an Ice communicator
        // twice is allowed.
        server->destroy();
    }

    Handle makeHandle() { return Handle(pusher, callback); }

    // The handle's forwarder as the servant's communicator sees it.
    std::shared_ptr<Rimefold::SignalForwarderPrx> forwarderOf(const Handle& handle) const
    {
        // Builds a proxy from the identity and the callback adapter's endpoints, then carries it
        // as a string into the server's communicator, which is the one that will push through it.
        const auto prx = callback->createProxy(handle->identity());
        return Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(server->stringToProxy(client->proxyToString(prx)));
    }

    // Fills in the adapter alone: a call made with it has no connection and no session in its
    // context. Tests about sessions add `auth` to their own copy.
    Ice::Current current() const
    {
        Ice::Current c;
        c.adapter = serverAdapter;
        return c;
    }

    // Two-way on the same connection as the one-way subscriptions: once it returns, the
    // servant has handled every subscription sent before it.
    void flushSubscriptions() { sync(pusher->callsAsync()); }

    // Expects the last handle of the proxy; while another copy lives, the proxy does too and the
    // wait fails. Waiting here keeps proxies from outliving the communicators that the fixture
    // tears down.
    void release(Handle& handle)
    {
        QPointer<QObject> object(handle.get());
        handle.reset();
        EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
    }

    std::shared_ptr<Ice::Communicator> client;
    std::shared_ptr<Ice::ObjectAdapter> callback;
    std::shared_ptr<Ice::Communicator> server;
    std::shared_ptr<Ice::ObjectAdapter> serverAdapter;
    std::shared_ptr<TestPusher> servant;
    std::shared_ptr<RimefoldPushTest::PusherPrx> pusher;
};

} // namespace

// Specializes a Qt template, so it has to stand at global scope and ahead of the first
// `QVariant::fromValue` on this type.
Q_DECLARE_METATYPE(Opaque)

TEST_F(EmitterTest, EmissionWithoutSubscribersSerializesNothing)
{
    qRegisterMetaType<Opaque>("Opaque"); // no stream operators: writing it warns
    const QVariant opaque = QVariant::fromValue(Opaque{1});
    const char* key = "userChanged(Ice::Long)";
    qtMessages.clear();
    const auto previous = qInstallMessageHandler(recordMessage);
    servant->emitSignal(key, key, {opaque});
    qInstallMessageHandler(previous);
    // Writing the value is bound to produce a message, so silence shows that the emission stopped
    // before encoding its arguments.
    EXPECT_TRUE(qtMessages.isEmpty()) << qtMessages.join('\n').toStdString();

    // The same emission with a subscriber is written, and Qt complains about the value.
    auto handle = makeHandle();
    // Subscribed by a direct call rather than a Qt connection, so the subscription is in place as
    // soon as this returns.
    servant->connect(forwarderOf(handle), key, current());
    qtMessages.clear();
    qInstallMessageHandler(recordMessage);
    servant->emitSignal(key, key, {opaque});
    qInstallMessageHandler(previous);
    EXPECT_TRUE(qtMessages.join('\n').contains(QLatin1String("unable to save type")))
        << qtMessages.join('\n').toStdString();
    release(handle);
}

TEST_F(EmitterTest, EmittingAfterTheCommunicatorIsDestroyedIsQuiet)
{
    auto handle = makeHandle();
    servant->connect(forwarderOf(handle), "userChanged(Ice::Long)", current());
    // The subscription outlives its communicator on purpose: the emission below finds a forwarder
    // it can no longer push through and must keep that failure to itself.
    server->destroy();
    EXPECT_NO_THROW(Q_EMIT servant->userChanged(4));
    release(handle);
}

TEST_F(EmitterTest, LaterSubscriberIsServedFirstAndEachForwarderOnce)
{
    auto first = makeHandle();
    auto second = makeHandle();
    QObject context;
    QStringList order;
    QObject::connect(first.get(), &HandProxyPusher::userChanged, &context, [&] { order << "first"; });
    QObject::connect(first.get(), &HandProxyPusher::userChanged, &context, [&] { order << "first again"; });
    QObject::connect(second.get(), &HandProxyPusher::userChanged, &context, [&] { order << "second"; });
    // A repeated subscription of the same forwarder, made directly, changes nothing.
    servant->connect(forwarderOf(first), "userChanged(Ice::Long)", current());
    // Whether the direct subscription of `first` or its one-way twin is stored first, it stands
    // ahead of that of `second`, whose message was sent later.
    flushSubscriptions();

    Q_EMIT servant->userChanged(3);
    ASSERT_TRUE(waitFor([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (QStringList{"second", "first", "first again"}));
    // Three slots ran from two pushes: one for `second`, and one for `first`, which Qt passes to
    // both of its connections in the order they were made.
    EXPECT_EQ(first->rawPushes().size(), 1);
    release(first);
    release(second);
}

TEST_F(EmitterTest, DisconnectWithEmptyKeyRemovesTheForwarderFromEverySignal)
{
    auto leaving = makeHandle();
    auto staying = makeHandle();
    auto never = makeHandle();
    QObject context;
    QStringList seen;
    QObject::connect(leaving.get(), &HandProxyPusher::userChanged, &context, [&] { seen << "leaving user"; });
    QObject::connect(leaving.get(), &HandProxyPusher::nodeAdded, &context, [&] { seen << "leaving node"; });
    QObject::connect(staying.get(), &HandProxyPusher::userChanged, &context, [&] { seen << "staying user"; });
    flushSubscriptions();

    servant->disconnect(forwarderOf(never), "", current()); // not subscribed: no change
    servant->disconnect(forwarderOf(leaving), "", current());
    // Emitted ahead of `userChanged`, so that a push to a forwarder wrongly kept under this signal
    // would be on its way before the one that ends the wait.
    Q_EMIT servant->nodeAdded(QStringLiteral("n"));
    Q_EMIT servant->userChanged(1);
    ASSERT_TRUE(waitFor([&] { return seen.contains("staying user"); }));
    EXPECT_EQ(seen, QStringList{"staying user"});
    release(leaving);
    release(staying);
    release(never);
}

TEST_F(EmitterTest, RefusedSubscriptionsAreNotStored)
{
    auto handle = makeHandle();
    const auto identity = handle->identity();
    const quint16 elsewhere = CorvanelTest::freeLoopbackPort();
    // Takes the identity of the real forwarder but a port outside the configured router endpoints,
    // so the endpoint is the only ground for refusal.
    const auto foreign = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(server->stringToProxy(
        server->identityToString(identity) + ":tcp -h 127.0.0.1 -p " + std::to_string(elsewhere)));
    const auto unbound = Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(foreign->ice_endpoints({}));
    const std::string key = "userChanged(Ice::Long)";
    {
        StderrCapture captured;
        servant->connect(nullptr, key, current());
        servant->connect(foreign, key, current());
        servant->connect(unbound, key, current()); // no endpoints and no connection
        const QByteArray text = captured.text();
        EXPECT_TRUE(text.contains("refused \"userChanged(Ice::Long)\": null forwarder")) << text.toStdString();
        EXPECT_TRUE(text.contains("carries endpoints that are not the router's")) << text.toStdString();
        EXPECT_TRUE(text.contains("has no endpoints and the call came over no connection")) << text.toStdString();
    }
    // Had one of them been stored, this subscription of the same identity would be
    // ignored and the push would go elsewhere.
    QObject context;
    Ice::Long received = 0;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long id) { received = id; });
    flushSubscriptions();
    Q_EMIT servant->userChanged(11);
    EXPECT_TRUE(waitFor([&] { return received == 11; }));
    release(handle);
}

// One session cannot make the server's tables grow without bound: it holds at most the
// configured number of subscriptions over every object, and its end frees them.
TEST_F(EmitterTest, OneSessionHoldsAtMostTheConfiguredNumberOfSubscriptions)
{
    // Set after the communicator was created, so the test relies on the limit being looked up
    // later than at startup.
    server->getProperties()->setProperty("Rimefold.MaxSubscriptionsPerSession", "3");
    const std::string routerSide = callback->getEndpoints().front()->toString();
    // Each number gives a distinct identity at the accepted endpoint. No such object is served
    // there, which does not matter as nothing is emitted in this test.
    auto forwarder = [&](int i) {
        return Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
            server->stringToProxy("forwarder" + std::to_string(i) + ":" + routerSide));
    };
    Ice::Current mine = current();
    // The `auth` entry of the call context tells sessions apart; the two copies differ in nothing
    // else.
    mine.ctx["auth"] = "session-a";
    Ice::Current theirs = current();
    theirs.ctx["auth"] = "session-b";
    const std::string key = "userChanged(Ice::Long)";
    auto other = std::make_shared<TestPusher>();
    {
        StderrCapture captured;
        for (int i = 0; i < 5; ++i)
            servant->connect(forwarder(i), key, mine);
        // The session is already full after forwarders 0, 1 and 2, with 3 and 4 refused. This one
        // goes to a different object and must be refused too, since the limit covers all objects
        // together.
        other->connect(forwarder(5), key, mine);
        EXPECT_TRUE(captured.text().contains("the session holds 3 subscriptions already"))
            << captured.text().toStdString();
    }
    EXPECT_EQ(servant->subscriptionCount(), 3);
    EXPECT_EQ(other->subscriptionCount(), 0);
    // Another session has an allowance of its own.
    servant->connect(forwarder(6), key, theirs);
    other->connect(forwarder(7), key, theirs);
    // The three of the first session plus one of the second: a full session does not stop another.
    EXPECT_EQ(servant->subscriptionCount(), 4);
    EXPECT_EQ(other->subscriptionCount(), 1);

    // The result is the number of subscriptions removed. Those of the other session stay, so
    // `other` still holds one, and the connect that follows brings it to two.
    EXPECT_EQ(QRimeObject::dropSession("session-a"), 3);
    other->connect(forwarder(8), key, mine);
    EXPECT_EQ(other->subscriptionCount(), 2);
    // `dropSession` is static and works across objects, so session records are not tied to this
    // fixture; both are ended here to leave nothing for later tests.
    QRimeObject::dropSession("session-a");
    QRimeObject::dropSession("session-b");
    server->getProperties()->setProperty("Rimefold.MaxSubscriptionsPerSession", "");
}

// Several signals in one request subscribe as the same `connect` calls would: the ones held
// already count once, the session's allowance stops the rest, and each stored one pushes.
TEST_F(EmitterTest, SeveralSignalsInOneRequestSubscribeAsSeparateCallsWould)
{
    server->getProperties()->setProperty("Rimefold.MaxSubscriptionsPerSession", "3");
    const std::string routerSide = callback->getEndpoints().front()->toString();
    auto forwarder = [&](const std::string& name) {
        return Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(server->stringToProxy(name + ":" + routerSide));
    };
    Ice::Current mine = current();
    mine.ctx["auth"] = "session-many";
    const std::string user = "userChanged(Ice::Long)";
    const std::string node = "nodeAdded(QString)";
    const std::string stream = "streamFinished()";
    // The repeated name is the same key and identity as the first, so three names give two
    // subscriptions and use two of the three places.
    servant->connectSignals(forwarder("f1"), {user, node, user}, mine);
    EXPECT_EQ(servant->subscriptionCount(), 2) << "a signal named twice is held once";
    servant->connectSignals(forwarder("f1"), {}, mine);
    EXPECT_EQ(servant->subscriptionCount(), 2);
    {
        StderrCapture captured;
        // `userChanged` takes the third and last place. The next name, `nodeAdded`, is the first
        // to find the session full, which is why the warning names it.
        servant->connectSignals(forwarder("f2"), {user, node, stream}, mine);
        EXPECT_TRUE(captured.text().contains("refused \"nodeAdded(QString)\": the session holds 3 subscriptions"))
            << captured.text().toStdString();
        // The warning names the first signal and counts the others: two requested, hence "and 1
        // more".
        servant->connectSignals(nullptr, {user, node}, mine);
        EXPECT_TRUE(captured.text().contains("refused \"userChanged(Ice::Long) and 1 more\": null forwarder"))
            << captured.text().toStdString();
    }
    EXPECT_EQ(servant->subscriptionCount(), 3);
    EXPECT_EQ(QRimeObject::dropSession("session-many"), 3);
    server->getProperties()->setProperty("Rimefold.MaxSubscriptionsPerSession", "");

    // Through the client: the signals connected in one batch reach the object in one
    // request, and each of them pushes.
    auto handle = makeHandle();
    QObject context;
    QStringList seen;
    {
        // Its scope is what matters: the subscriptions are queued while it lives and sent by its
        // destructor, so the flush has to come after the closing brace.
        const Rimefold::SubscriptionBatch batch;
        QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&] { seen << "user"; });
        QObject::connect(handle.get(), &HandProxyPusher::nodeAdded, &context, [&] { seen << "node"; });
        // Connected and let go before the batch ends: never sent.
        const auto gone = QObject::connect(handle.get(), &HandProxyPusher::streamFinished, &context,
                                           [&] { seen << "stream"; });
        QObject::disconnect(gone);
    }
    flushSubscriptions();
    Q_EMIT servant->userChanged(1);
    Q_EMIT servant->nodeAdded(QStringLiteral("n"));
    Q_EMIT servant->streamFinished();
    EXPECT_TRUE(waitFor([&] { return seen.size() == 2; })) << seen.join(',').toStdString();
    // A further round trip and event pass give an unwanted `streamFinished` push time to arrive
    // before its absence is checked.
    sync(pusher->echoAsync(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(seen.contains(QStringLiteral("stream")));
    const QString name = QString::fromStdString(handle->identity().name);
    int requests = 0;
    for (const QString& call : servant->calls(current()))
        requests += call.startsWith(QStringLiteral("connectSignals|2|") + name);
    // The recorded text carries the number of signals ahead of the forwarder's name. The prefix
    // asks for 2, not 3, because the connection undone inside the batch must have been taken out
    // of the request.
    EXPECT_EQ(requests, 1);
    release(handle);
}

// A subscription is stored only under a signal of the object: any other name, of any
// length, is refused in one short line and takes nothing of the session's allowance.
TEST_F(EmitterTest, NamesThatAreNotSignalsOfTheObjectAreRefusedAndTakeNoAllowance)
{
    // With room for just one subscription, a refused name that used up the allowance would make
    // the valid one further down fail.
    server->getProperties()->setProperty("Rimefold.MaxSubscriptionsPerSession", "1");
    auto handle = makeHandle();
    const auto forwarder = forwarderOf(handle);
    Ice::Current mine = current();
    mine.ctx["auth"] = "session-names";
    const std::string user = "userChanged(Ice::Long)";
    // 8 << 20 is 8,388,608 characters, far more than a log line may repeat.
    const std::string megabytes(8 << 20, 'x');
    // The rows are near misses as well as nonsense. Those that begin with a real signal catch a
    // comparison of prefixes only; the one with a NUL, built with an explicit length so that the
    // NUL stays in the string, catches a comparison that stops there.
    const struct
    {
        const char* what;
        std::string name;
    } unknown[] = {
        {"empty", ""},
        {"wildcard", "*"},
        {"method name alone", "userChanged"},
        {"other parameter types", "userChanged(qlonglong)"},
        {"not normalized", "userChanged( Ice::Long )"},
        {"a slot", "_emit_userChanged(Ice::Long)"},
        {"a signal, a NUL and more", user + std::string(1, '\0') + "more"},
        {"a signal and a forged line", user + "\nQRimeObject::connect() stored it"},
        {"eight megabytes", megabytes},
        {"a signal and eight megabytes", user + megabytes},
    };
    for (const auto& row : unknown) {
        SCOPED_TRACE(row.what);
        // A fresh capture for each row, so that the checks on the start, the end and the number of
        // lines concern this refusal alone.
        StderrCapture captured;
        // Past the test servant, which keeps every name it is sent for its call list.
        servant->QRimeObject::connect(forwarder, row.name, mine);
        const QByteArray text = captured.text();
        // A warning of the binding's category, which Qt's default handler names.
        EXPECT_TRUE(text.startsWith("rimefold: QRimeObject::connect() refused \"")) << text.left(400).toStdString();
        EXPECT_TRUE(text.endsWith(": the object has no such signal\n")) << text.left(400).toStdString();
        // Both sides are booleans: the size is mentioned exactly when the name is long. Only the
        // two rows with eight megabytes exceed 1000 characters.
        EXPECT_EQ(text.contains(" bytes)"), row.name.size() > 1000) << text.left(400).toStdString();
        // A single line break, the final one, shows that the break inside the forged name was not
        // written as it stands and cannot pass for a log entry of its own.
        EXPECT_EQ(text.count('\n'), 1) << text.left(400).toStdString();
        EXPECT_LT(text.size(), 400);
        EXPECT_EQ(servant->subscriptionCount(), 0);
    }

    // The session's one subscription is still free for a signal, and then taken.
    servant->connect(forwarder, user, mine);
    EXPECT_EQ(servant->subscriptionCount(), 1);
    {
        StderrCapture captured;
        servant->connect(forwarder, "nodeAdded(QString)", mine);
        EXPECT_TRUE(captured.text().contains("the session holds 1 subscriptions already"))
            << captured.text().toStdString();
    }
    EXPECT_EQ(QRimeObject::dropSession("session-names"), 1);
    server->getProperties()->setProperty("Rimefold.MaxSubscriptionsPerSession", "");

    // The same forwarder, subscribed by its Qt connection, is pushed to.
    QObject context;
    Ice::Long received = 0;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long id) { received = id; });
    flushSubscriptions();
    // The session's entry was dropped just above, so this one is the subscription that came over
    // the wire from the Qt connection.
    EXPECT_EQ(servant->subscriptionCount(), 1);
    Q_EMIT servant->userChanged(12);
    EXPECT_TRUE(waitFor([&] { return received == 12; })) << "the push to the signal subscribed after the refusals";
    release(handle);
}

// A repeated subscription is recognised per key and identity, takes no allowance, and
// every way a subscription ends lets the same forwarder subscribe again.
TEST_F(EmitterTest, RepeatsAreIgnoredAndEndedSubscriptionsCanBeMadeAgain)
{
    server->getProperties()->setProperty("Rimefold.MaxSubscriptionsPerSession", "2");
    const std::string routerSide = callback->getEndpoints().front()->toString();
    auto forwarder = [&](int i) {
        return Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(
            server->stringToProxy("again" + std::to_string(i) + ":" + routerSide));
    };
    Ice::Current mine = current();
    mine.ctx["auth"] = "session-again";
    const std::string user = "userChanged(Ice::Long)";
    const std::string node = "nodeAdded(QString)";
    // The same key and identity three times use one of the two places; a repeat that was counted
    // would exhaust the allowance and refuse the `nodeAdded` subscription below.
    for (int i = 0; i < 3; ++i)
        servant->connect(forwarder(0), user, mine);
    EXPECT_EQ(servant->subscriptionCount(), 1);
    servant->connect(forwarder(0), node, mine); // the same identity under another key counts
    EXPECT_EQ(servant->subscriptionCount(), 2);
    {
        StderrCapture captured;
        // A different identity under a key already in use is no repeat. It needs a place of its
        // own, and both are taken.
        servant->connect(forwarder(1), user, mine);
        EXPECT_TRUE(captured.text().contains("the session holds 2 subscriptions already"))
            << captured.text().toStdString();
    }

    // Each row ends subscriptions in one way and tells how many of the two remain: one after a
    // single key, none after every key or after the whole session.
    const struct
    {
        const char* how;
        std::function<void()> end;
        int left;
    } endings[] = {
        {"disconnect of one key", [&] { servant->disconnect(forwarder(0), user, mine); }, 1},
        {"disconnect of every key", [&] { servant->disconnect(forwarder(0), "", mine); }, 0},
        {"end of the session", [&] { QRimeObject::dropSession("session-again"); }, 0},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.how);
        ending.end();
        EXPECT_EQ(servant->subscriptionCount(), ending.left);
        // After the first row only this call stores something, as `nodeAdded` is still held and
        // its connect is a repeat: 1 + 1 = 2. After the other rows both are stored anew. Either
        // way the next row starts from two, and a place not given back would leave the count
        // short.
        servant->connect(forwarder(0), user, mine);
        servant->connect(forwarder(0), node, mine);
        EXPECT_EQ(servant->subscriptionCount(), 2);
    }
    QRimeObject::dropSession("session-again");
    EXPECT_EQ(servant->subscriptionCount(), 0);
    server->getProperties()->setProperty("Rimefold.MaxSubscriptionsPerSession", "");
}

TEST_F(EmitterTest, SerializedValueIsOneEncapsulationThatDecodesBack)
{
    auto handle = makeHandle();
    const Point point{7, 8, QStringLiteral("seven")};
    std::vector<Ice::Byte> bytes;
    ASSERT_TRUE(servant->_serializeData(point, bytes));
    // An Ice encapsulation starts with a six-byte header: four bytes of size, then the major and
    // minor encoding version.
    ASSERT_GE(bytes.size(), 6u);
    // The size is little-endian and counts the header too, so it equals the length of the whole
    // buffer when nothing stands before or after the encapsulation.
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.data()), bytes.size());
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 1);

    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    Point decoded;
    ASSERT_TRUE(handle->_deserializeData(data, decoded));
    EXPECT_EQ(decoded, point);

    Point ignored;
    // The size field still announces the full length, one byte more than the data now holds, so
    // decoding must stop at the bounds instead of reading on.
    EXPECT_THROW(handle->_deserializeData(data.left(data.size() - 1), ignored), Ice::UnmarshalOutOfBoundsException);
    QByteArray future = data;
    future[4] = 2; // encoding 2.1
    EXPECT_THROW(handle->_deserializeData(future, ignored), Ice::UnsupportedEncodingException);
    // The size field says 3, less than the header that contains it. The explicit length of 6 is
    // needed because the literal holds zero bytes, where a plain C string would end.
    EXPECT_THROW(handle->_deserializeData(QByteArray("\x03\x00\x00\x00\x01\x01", 6), ignored), Ice::Exception);

    // Comes last because the encoding above depends on it. Without a communicator `_serializeData`
    // reports failure by its result and one log line, not by an exception.
    Rimefold::setIceCommunicator(nullptr);
    StderrCapture captured;
    EXPECT_FALSE(servant->_serializeData(point, bytes));
    EXPECT_EQ(captured.text(),
              QByteArray("rimefold: error while serializing Ice::ObjectPtr. Rimefold::iceCommunicator is not "
                         "initialized.\n"));
    release(handle);
}

TEST_F(EmitterTest, RequestDeletionRemovesFromTheAdapterAndRemovedFromAdapterDeletes)
{
    QPointer<TestPusher> object(new TestPusher);
    const auto identity = Ice::stringToIdentity("leaving");
    // The empty deleter means the adapter does not own the object: removing it from the adapter
    // drops the reference without deleting, and the object stays until it is told to go.
    serverAdapter->add(std::shared_ptr<TestPusher>(object.data(), [](TestPusher*) {}), identity);
    ASSERT_NE(serverAdapter->find(identity), nullptr);

    // From another thread, as a servant's destroy operation does.
    std::thread([&] { Q_EMIT object->requestDeletion(serverAdapter, identity); }).join();
    // `join()` shows only that the emission has returned in the other thread. The removal may
    // still be queued for the object's own thread, so it is awaited with events running.
    EXPECT_TRUE(waitFor([&] { return serverAdapter->find(identity) == nullptr; }));
    // Leaving the adapter and being deleted are separate steps; the object must survive the first,
    // since calls already dispatched to it may still be running.
    EXPECT_FALSE(object.isNull());

    std::thread([&] { Q_EMIT object->removedFromAdapter(); }).join();
    // Waits for the deletion too, as the signal came from a thread other than the one the object
    // lives in.
    EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
}
