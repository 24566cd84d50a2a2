// Pushed signals end to end: a servant in another process, reached directly over
// loopback and through a real glacier2router.
#include "rimefold/subscriptionbatch.h"
#include "rimefold/tests/pushfixture.h"
#include "testsupport/messagecapture.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <future>
#include <vector>

using namespace PushTest;
using RimefoldPushTest::HandProxyPusher;
using RimefoldPushTest::Point;

namespace {

// Scans the raw pushes from the newest back, so a key that was pushed several times yields its
// latest payload. With no match the result is an empty array, which then fails the caller's
// comparison instead of crashing.
QByteArray lastPush(const Handle& handle, const QByteArray& key)
{
    // The pushes are held in a local object because both reverse iterators must come from the same
    // container.
    const auto pushes = handle->rawPushes();
    for (auto it = pushes.crbegin(); it != pushes.crend(); ++it) {
        if (it->first == key) {
            return it->second;
        }
    }
    return {};
}

// The main thread is taken to be the one the application object lives in, so this holds only while
// a QCoreApplication exists.
bool inMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Records the pushes of two subscribers as text, in arrival order: the first one's
// userChanged and nodeAdded, the second one's streamFinished.
void recordAsText(const Handle& first, const Handle& second, const QObject* context, QStringList* received)
{
    // The lambdas copy the list pointer. Capturing by reference would leave them pointing at this
    // function's parameter, which is gone when the first push arrives. The list itself must live
    // as long as pushes can still be delivered to the context.
    QObject::connect(first.get(), &HandProxyPusher::userChanged, context,
                     [received](Ice::Long id) { *received << QStringLiteral("user %1").arg(id); });
    QObject::connect(first.get(), &HandProxyPusher::nodeAdded, context,
                     [received](const QString& name) { *received << QStringLiteral("node ") + name; });
    QObject::connect(second.get(), &HandProxyPusher::streamFinished, context,
                     [received] { *received << QStringLiteral("finished"); });
}

} // namespace

// Subscribes to four signals first, then runs one table row per signal: emit on the servant, wait
// for the slot, and compare both the decoded text and the raw bytes. The bytes pin the wire
// format, which the decoded text alone would not show if both ends changed together.
TEST_P(PushFixture, PushArrivesInTheMainThreadWithTheExactPayload)
{
    auto handle = makeHandle();
    QObject context;
    QStringList received;
    bool allInMainThread = true;
    // Each slot goes through this helper, so the thread is checked for every delivery. The flag
    // can only go from true to false: one push in another thread is remembered to the end of the
    // test.
    auto note = [&](const QString& text) {
        received << text;
        allInMainThread = allInMainThread && inMainThread();
    };
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context,
                     [&](Ice::Long id) { note(QStringLiteral("userChanged %1").arg(id)); });
    QObject::connect(handle.get(), &HandProxyPusher::nodeAdded, &context,
                     [&](const QString& name) { note(QStringLiteral("nodeAdded ") + name); });
    QObject::connect(handle.get(), &HandProxyPusher::streamFinished, &context,
                     [&] { note(QStringLiteral("streamFinished")); });
    QObject::connect(handle.get(), &HandProxyPusher::valuesChanged, &context, [&](const QList<int>& values) {
        QStringList parts;
        for (int v : values) {
            parts << QString::number(v);
        }
        note(QStringLiteral("valuesChanged ") + parts.join(QLatin1Char(',')));
    });
    // Subscriptions travel asynchronously. Each one must be in the servant's log before anything
    // is emitted, or the emission could find no subscriber and the wait below would run out.
    for (const char* key :
         {"userChanged(Ice::Long)", "nodeAdded(QString)", "streamFinished()", "valuesChanged(QList<int>)"}) {
        ASSERT_TRUE(waitForCall(handle, "connect", key)) << key;
    }

    // The literal has 10 characters, and the explicit length of 11 takes in the zero that a plain
    // conversion would leave out. It has to agree with the 0000000B written before the name in the
    // last row.
    const QByteArray listName("QList<int>", 11); // with its terminating zero
    // Each row couples an emission with the bytes and the text it must produce. The integers are
    // big-endian: the 42 of the first row ends its payload as 2A, and the -2 of the last row is
    // FFFFFFFE. A signal without arguments is just a count of zero.
    const struct
    {
        const char* key;
        std::function<void()> emit;
        QByteArray payload;
        QString received;
    } rows[] = {
        {"userChanged(Ice::Long)", [&] { sync(client->pusher->emitUserChangedAsync(42)); },
         hex("00000001 00000004 00 000000000000002A"), "userChanged 42"},
        {"nodeAdded(QString)", [&] { sync(client->pusher->emitNodeAddedAsync(QStringLiteral("ab"))); },
         hex("00000001 0000000A 00 00000004 00610062"), "nodeAdded ab"},
        {"streamFinished()", [&] { sync(client->pusher->emitStreamFinishedAsync()); }, hex("00000000"),
         "streamFinished"},
        {"valuesChanged(QList<int>)",
         [&] {
             sync(client->pusher->emitValuesAsync({1, -2}));
         },
         hex("00000001 0000007F 00 0000000B") + listName + hex("00000002 00000001 FFFFFFFE"), "valuesChanged 1,-2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // Clearing per row lets the comparison below demand exactly one entry, so a push that also
        // reached another signal's slot, if already delivered, would show up as a second one.
        received.clear();
        row.emit();
        // The answer to the emission says nothing about the push having been delivered, so the
        // test waits for the slot itself before it looks at the results.
        ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QStringList{row.received});
        // Both sides are turned into spaced hex so that a failure prints readable bytes.
        EXPECT_EQ(lastPush(handle, row.key).toHex(' '), row.payload.toHex(' '));
    }
    EXPECT_TRUE(allInMainThread);
    release(handle);
}

// Checks the Slice structs twice: as values that reach the slot, then as raw bytes read back from
// the last push. The second half shows that each argument travels on its own, with its own
// encapsulation header.
TEST_P(PushFixture, SliceTypedArgumentsTravelAsEncapsulations)
{
    auto handle = makeHandle();
    QObject context;
    QList<Point> received;
    QObject::connect(handle.get(), &HandProxyPusher::pointsMoved, &context,
                     [&](const Point& a, const Point& b) { received << a << b; });
    // The key is the signal's signature with qualified type names and no space after the comma.
    // The same spelling finds the subscription in the servant's log and, as UTF-8, the payload
    // among the raw pushes.
    const QString key = QStringLiteral("pointsMoved(RimefoldPushTest::Point,RimefoldPushTest::Point)");
    ASSERT_TRUE(waitForCall(handle, "connect", key));

    // The values include a negative number, a character outside ASCII and an empty string, so an
    // error in sign, text encoding or length would change what arrives.
    const Point a{1, -2, QStringLiteral("é")};
    const Point b{300, 400, QString()};
    sync(client->pusher->emitPointsMovedAsync(a, b));
    // One push appends both points, so a size of 2 means the slot ran once. Comparing a and b by
    // position also catches swapped arguments.
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received.value(0), a);
    EXPECT_EQ(received.value(1), b);

    // Count 2, then two QByteArray variants, each one Ice encapsulation 1.1.
    QDataStream in(lastPush(handle, key.toUtf8()));
    // The layout of a QDataStream depends on its version. It is fixed here because reading with
    // the default of the Qt in use could misread what the sender wrote.
    in.setVersion(12);
    qint32 count = 0;
    in >> count;
    EXPECT_EQ(count, 2);
    for (int i = 0; i < 2; ++i) {
        quint32 type = 0;
        qint8 isNull = 1;
        QByteArray encapsulation;
        in >> type >> isNull >> encapsulation;
        EXPECT_EQ(type, 12u);
        EXPECT_EQ(isNull, 0);
        // The checks below read bytes 0 to 5, four of size and two of version, so a shorter array
        // has to end the test here.
        ASSERT_GE(encapsulation.size(), 6);
        // Ice writes the size in little-endian order, unlike the stream around it, and counts the
        // header in it. An encapsulation with no content therefore has size 6, and the value must
        // equal the length of the whole array.
        const quint32 size = qFromLittleEndian<quint32>(encapsulation.constData());
        EXPECT_EQ(size, static_cast<quint32>(encapsulation.size()));
        EXPECT_EQ(encapsulation.at(4), 1);
        EXPECT_EQ(encapsulation.at(5), 1);
    }
    // A good status together with the end of the stream proves that the payload was neither cut
    // short nor followed by extra bytes.
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    release(handle);
}

// Follows one signal through two slots that come and go one at a time, watching both the servant's
// log and the slots' counters. A second signal, nodeAdded, serves only as a marker that shows when
// a round of pushes is complete.
TEST_P(PushFixture, ConnectionsSubscribeAndUnsubscribeSignalBySignal)
{
    auto handle = makeHandle();
    QObject context;
    int first = 0;
    int second = 0;
    int marker = 0;
    const QString key = QStringLiteral("userChanged(Ice::Long)");
    // The connection objects are kept so that each slot can be removed by itself. Disconnecting by
    // sender and signal would take both away at once.
    auto c1 = QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&] { ++first; });
    auto c2 = QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&] { ++second; });
    QObject::connect(handle.get(), &HandProxyPusher::nodeAdded, &context, [&] { ++marker; });
    // Two slots send two subscriptions; the servant keeps one.
    ASSERT_TRUE(waitForCall(handle, "connect", key, 2));
    ASSERT_TRUE(waitForCall(handle, "connect", "nodeAdded(QString)"));

    // Pushes of one forwarder arrive in order, so once the marker is in, so is the rest.
    auto pushAndMark = [&] {
        // The wait is relative to the count before the call, so the helper can be used again: the
        // first use waits for 1, the second for 2. When it returns true, the counters of the
        // userChanged slots are final for that round.
        const int before = marker;
        sync(client->pusher->emitUserChangedAsync(7));
        sync(client->pusher->emitNodeAddedAsync(QStringLiteral("marker")));
        return waitFor([&] { return marker == before + 1; });
    };
    ASSERT_TRUE(pushAndMark());
    // One push reaches the object and Qt hands it to both slots. Had the servant kept two
    // subscriptions, each counter would be 2.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // Removing one of the two unsubscribes the signal on the servant.
    QObject::disconnect(c1);
    // The removal must be in the servant's log before the next emission, otherwise the push could
    // still go out under the old subscription.
    ASSERT_TRUE(waitForCall(handle, "disconnect", key));
    ASSERT_TRUE(pushAndMark());
    // Neither counter moves in this round, although the second slot is still connected locally:
    // the servant has no userChanged subscription left for this object, while the marker still
    // gets through.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // Removing the last one sends its own unsubscription too.
    QObject::disconnect(c2);
    EXPECT_TRUE(waitForCall(handle, "disconnect", key, 2));

    // Any signal subscribes, QObject's own included.
    QObject::connect(handle.get(), &QObject::destroyed, &context, [] {});
    EXPECT_TRUE(waitForCall(handle, "connect", "destroyed(QObject*)"));
    release(handle);
}

// The subscriptions of connections made while batches are open leave when the outermost
// one ends, ahead of the calls made after it.
TEST_P(PushFixture, SubscriptionsOfABatchLeaveWhenTheOutermostBatchEnds)
{
    auto handle = makeHandle();
    const QString name = QString::fromStdString(handle->identity().name);
    // Counts the connect entries of this object only, picked out by its identity name, so
    // subscriptions of other objects in the same log do not matter.
    auto connectsStored = [&] {
        int stored = 0;
        for (const Call& call : calls(client->pusher))
            stored += call.op == QLatin1String("connect") && call.forwarder == name;
        return stored;
    };
    QObject context;
    QList<Ice::Long> users;
    QStringList nodes;
    {
        // The batch lasts as long as this variable, so it needs a name: an unnamed temporary would
        // end on the same line and leave the connections below outside it.
        const Rimefold::SubscriptionBatch outer;
        QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long v) { users << v; });
        {
            // This batch ends at the closing brace while the outer one is still open. The count of
            // 0 that follows shows that ending an inner batch sends nothing, not even the
            // connection made inside it.
            const Rimefold::SubscriptionBatch inner;
            QObject::connect(handle.get(), &HandProxyPusher::nodeAdded, &context,
                             [&](const QString& node) { nodes << node; });
        }
        // The servant handles one request at a time in arrival order: a subscription sent
        // before this call would be in its log by its answer.
        EXPECT_EQ(connectsStored(), 0);
    }
    // No wait for the subscriptions: they left before these calls.
    sync(client->pusher->emitUserChangedAsync(1LL << 40));
    sync(client->pusher->emitNodeAddedAsync(QStringLiteral("first")));
    // The two signals arrive as separate pushes, so the wait covers both lists before they are
    // compared.
    EXPECT_TRUE(waitFor([&] { return !users.isEmpty() && !nodes.isEmpty(); }));
    // The value 1LL << 40 does not fit in 32 bits, so an argument narrowed on the way would not
    // compare equal.
    EXPECT_EQ(users, QList<Ice::Long>{1LL << 40});
    EXPECT_EQ(nodes, QStringList{QStringLiteral("first")});
    // Both subscriptions are in the log now, one connect for each signal, the outer batch's and
    // the inner one's.
    EXPECT_EQ(connectsStored(), 2);
    release(handle);
}

// Every object's subscriptions of one batch share the connection's queue: one message,
// whatever the number of objects, and each object still receives its own pushes.
TEST_P(PushFixture, SubscriptionsOfManyObjectsInABatchLeaveAsOneMessage)
{
    std::vector<Handle> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(makeHandle());
    }
    auto flushes = [&] {
        // Flushes may be counted under either of two operation names, so the sum is used. Looking
        // at one alone could miss a message.
        return client->invocations->count("flushBatchRequests") + client->invocations->count("ice_flushBatchRequests");
    };
    // The counters keep running for the whole life of the client, so the test compares
    // differences. The starting values are read after the objects exist and before the batch
    // opens, to leave out anything their creation sent.
    const int flushesBefore = flushes();
    const int connectsBefore = client->invocations->count("connect");
    const int manyBefore = client->invocations->count("connectSignals");
    QObject context;
    // Both vectors get their full size before any slot refers to them. The slots hold a reference
    // to the vector and a copy of the index, as the loop variable is gone when pushes arrive.
    std::vector<QList<Ice::Long>> users(handles.size());
    std::vector<QStringList> nodes(handles.size());
    {
        const Rimefold::SubscriptionBatch batch;
        for (size_t i = 0; i < handles.size(); ++i) {
            QObject::connect(handles[i].get(), &HandProxyPusher::userChanged, &context,
                             [&users, i](Ice::Long v) { users[i] << v; });
            QObject::connect(handles[i].get(), &HandProxyPusher::nodeAdded, &context,
                             [&nodes, i](const QString& node) { nodes[i] << node; });
        }
    }
    // Six connections on three objects must add exactly one flush. A flush per object would give
    // 3, one per connection 6.
    EXPECT_EQ(flushes() - flushesBefore, 1);
    // One request per object for its two signals.
    EXPECT_EQ(client->invocations->count("connectSignals") - manyBefore, int(handles.size()));
    // The requests were grouped, so no signal may also have left as a single connect.
    EXPECT_EQ(client->invocations->count("connect") - connectsBefore, 0);
    // The requests are one-way: through the router a later two-way call may overtake them,
    // so the pushes are sent once the servant holds every object's subscriptions.
    for (const Handle& handle : handles) {
        // For a grouped request the logged key is the number of signals in it, here 2, and not a
        // signature.
        ASSERT_TRUE(waitForCall(handle, "connectSignals", QStringLiteral("2")));
    }
    sync(client->pusher->emitUserChangedAsync(5));
    sync(client->pusher->emitNodeAddedAsync(QStringLiteral("n")));
    // Waiting for the node lists is enough: userChanged was emitted first and pushes to one object
    // arrive in order, so an object that has its node also has its user.
    EXPECT_TRUE(waitFor(
        [&] { return std::all_of(nodes.begin(), nodes.end(), [](const QStringList& n) { return !n.isEmpty(); }); }));
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(users[i], QList<Ice::Long>{5}) << i;
        EXPECT_EQ(nodes[i], QStringList{QStringLiteral("n")}) << i;
    }
    for (Handle& handle : handles) {
        release(handle);
    }
}

// Follows the teardown of one proxy step by step: the handle is let go, the unsubscription goes
// out, and only its answer removes the object from the adapter and deletes it. The servant's log
// then shows what was sent on the way.
TEST_P(PushFixture, DestroyUnsubscribesEverythingThenRemovesAndDeletesTheProxy)
{
    auto handle = makeHandle();
    QObject context;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [] {});
    ASSERT_TRUE(waitForCall(handle, "connect", "userChanged(Ice::Long)"));
    // The identity is copied and a QPointer taken before the handle is reset, as neither can be
    // obtained through it afterwards. The QPointer does not own the object, it only turns null
    // when the object is deleted.
    const Ice::Identity identity = handle->identity();
    QPointer<HandProxyPusher> object(handle.get());

    handle.reset();
    // The answer to the unsubscription is dispatched to this thread, so it cannot have
    // been handled yet: the proxy is still registered and alive.
    EXPECT_NE(client->adapter->find(identity), nullptr);
    EXPECT_FALSE(object.isNull());

    // The wait lets this thread handle the answer, which leads to the deletion. Once the object is
    // gone, the adapter must no longer find its identity.
    ASSERT_TRUE(waitFor([&] { return object.isNull(); }));
    EXPECT_EQ(client->adapter->find(identity), nullptr);
    QStringList sent;
    for (const Call& call : calls(client->pusher)) {
        if (call.forwarder == QString::fromStdString(identity.name)) {
            // Operation and key are joined with a space, so a disconnect that names no signal
            // appears with the space still at its end.
            sent << call.op + QLatin1Char(' ') + call.key;
        }
    }
    // The removed slot connection sent nothing of its own: only the final disconnect.
    EXPECT_EQ(sent, (QStringList{"connect userChanged(Ice::Long)", "disconnect "}));
}

// Many objects let go together (a topology unloaded) are each unsubscribed and deleted,
// in one message and without a round trip each.
TEST_P(PushFixture, ProxiesDestroyedInABatchUnsubscribeInOneMessageWithoutWaiting)
{
    constexpr int objects = 200;
    std::vector<Handle> handles;
    QSet<QString> names;
    QObject context;
    {
        const Rimefold::SubscriptionBatch batch;
        for (int i = 0; i < objects; ++i) {
            // The objects are made and connected inside one batch as well, so setting up 200
            // subscriptions does not take a message for each.
            handles.push_back(makeHandle());
            names.insert(QString::fromStdString(handles.back()->identity().name));
            QObject::connect(handles.back().get(), &HandProxyPusher::userChanged, &context, [](Ice::Long) {});
        }
    }
    // Counts log entries that match in operation and key and belong to one of this test's objects,
    // so the totals can be compared with the number of objects exactly.
    auto received = [&](const QString& op, const QString& key) {
        int n = 0;
        for (const Call& call : calls(client->pusher))
            n += call.op == op && call.key == key && names.contains(call.forwarder);
        return n;
    };
    // All 200 subscriptions must be stored before the counters are read. Otherwise the teardown
    // could overlap with the setup it is measured against.
    ASSERT_TRUE(waitFor([&] { return received("connect", "userChanged(Ice::Long)") == objects; }))
        << "wait: every subscription stored";
    auto flushes = [&] {
        return client->invocations->count("flushBatchRequests") + client->invocations->count("ice_flushBatchRequests");
    };
    // Three starting values are taken: flushes, disconnects that ask for an answer, and
    // disconnects of any kind. Together they tell one batched message from many and one-way
    // requests from two-way ones.
    const int flushesBefore = flushes();
    const int answeredBefore = client->invocations->twoway("disconnect");
    const int sentBefore = client->invocations->count("disconnect");
    std::vector<QPointer<QObject>> proxies;
    {
        const Rimefold::SubscriptionBatch batch;
        for (Handle& handle : handles) {
            // The QPointer has to be taken from the handle before the reset on the next line,
            // which leaves the handle empty.
            proxies.emplace_back(handle.get());
            handle.reset();
        }
    }
    EXPECT_EQ(flushes() - flushesBefore, 1);
    // There is still one request per object, 200 in all. It is only the sending that is shared, as
    // the single flush above shows.
    EXPECT_EQ(client->invocations->count("disconnect") - sentBefore, objects);
    // None of the disconnects asked for an answer, so unloading many objects costs no round trip
    // for each of them.
    EXPECT_EQ(client->invocations->twoway("disconnect") - answeredBefore, 0);
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(proxies.begin(), proxies.end(), [](const QPointer<QObject>& p) { return p.isNull(); });
    })) << "wait: every Qt proxy deleted";
    // One-way requests give the sender no word of their arrival, so the servant's log is the place
    // to see that all of them got there.
    EXPECT_TRUE(waitFor([&] { return received("disconnect", QString()) == objects; }))
        << "wait: every unsubscription received";
}

// Looks at the proxy the adapter makes for the object under each route, then checks that a push
// really comes through it. The expectations differ by route: no endpoints for a direct client, one
// endpoint of the router for a routed one.
TEST_P(PushFixture, ForwarderIsReachedOnlyOverTheConnectionOrTheRouter)
{
    auto handle = makeHandle();
    const auto forwarder = client->adapter->createProxy(handle->identity());
    if (GetParam() == Route::Direct) {
        // No endpoints: the servant binds it to the connection the subscription came on.
        EXPECT_TRUE(forwarder->ice_getEndpoints().empty());
        EXPECT_TRUE(handle->identity().category.empty());
    } else {
        // The size is asserted, not just expected, because the next check reads the first element.
        ASSERT_EQ(forwarder->ice_getEndpoints().size(), 1u);
        EXPECT_NE(forwarder->ice_getEndpoints().front()->toString().find(std::to_string(router->serverPort())),
                  std::string::npos);
        // Glacier2 finds the client a callback is meant for by the category of its identity. An
        // object with another category could be registered locally and still never be reached
        // through the router.
        EXPECT_EQ(handle->identity().category, client->router->getCategoryForClient());
    }
    QObject context;
    Ice::Long received = 0;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long id) { received = id; });
    ASSERT_TRUE(waitForCall(handle, "connect", "userChanged(Ice::Long)"));
    sync(client->pusher->emitUserChangedAsync(5));
    EXPECT_TRUE(waitFor([&] { return received == 5; }));
    // The servant reports a forwarder it does not accept on its error output, so the absence of
    // that word shows that this endpoint passed its check.
    EXPECT_FALSE(servant->errorOutput().contains(QLatin1String("refused")));
    release(handle);
}

// Two objects on one connection subscribe under different sessions, and then one session is
// dropped. The object that stays subscribed also serves as the marker that the push has been
// through.
TEST_P(PushFixture, EndingASessionDropsItsSubscriptions)
{
    auto dropped = makeHandle();
    auto kept = makeHandle();
    QObject context;
    int lost = 0;
    int marker = 0;
    // The session is set before each connection is made, because the subscription is to carry the
    // session that is current at that point. Setting both first would put the two objects in the
    // same session.
    client->setSession("session-1");
    QObject::connect(dropped.get(), &HandProxyPusher::userChanged, &context, [&] { ++lost; });
    ASSERT_TRUE(waitForCall(dropped, "connect", "userChanged(Ice::Long)"));
    client->setSession("session-2");
    QObject::connect(kept.get(), &HandProxyPusher::userChanged, &context, [&] { ++marker; });
    ASSERT_TRUE(waitForCall(kept, "connect", "userChanged(Ice::Long)"));
    // The first entry in the log is the subscription of the object to be dropped. Checking its
    // session here separates a wrongly tagged subscription from a drop that did not work.
    ASSERT_EQ(calls(client->pusher).first().session, QStringLiteral("session-1"));

    // The call returns how many subscriptions it removed: 1 for this session, as the other
    // object's is kept, and 0 for a name that no subscription carries.
    EXPECT_EQ(sync(client->pusher->dropSessionAsync("session-1")), 1);
    EXPECT_EQ(sync(client->pusher->dropSessionAsync("no-such-session")), 0);
    // Same connection, in order: the kept subscriber getting the push means the dropped
    // one would have had it already.
    sync(client->pusher->emitUserChangedAsync(9));
    ASSERT_TRUE(waitFor([&] { return marker == 1; }));
    EXPECT_EQ(lost, 0);
    release(dropped);
    release(kept);
}

// Sends four broken payloads and follows each with a good push of its own number. The good push
// tells when the broken one has been dealt with, and shows that it did not stop later deliveries.
TEST_P(PushFixture, MalformedPushEmitsNothingAndTheNextGoodOneArrives)
{
    auto handle = makeHandle();
    QObject context;
    QList<Ice::Long> users;
    int lists = 0;
    QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long id) { users << id; });
    QObject::connect(handle.get(), &HandProxyPusher::valuesChanged, &context, [&] { ++lists; });
    ASSERT_TRUE(waitForCall(handle, "connect", "userChanged(Ice::Long)"));
    ASSERT_TRUE(waitForCall(handle, "connect", "valuesChanged(QList<int>)"));

    const std::string user = "userChanged(Ice::Long)";
    const std::string values = "valuesChanged(QList<int>)";
    // These 17 bytes are 4 for the count, 4 for the type, 1 for the null flag and 8 for the value.
    // The first row keeps 10 of them, so it breaks off after one byte of the value.
    const QByteArray good = hex("00000001 00000004 00 000000000000002A");
    // The broken payloads fail at different stages. A truncated one or a false count cannot be
    // read at all, while the wrong type holds a readable string that does not fit a signal taking
    // a number, hence the different message. The last row claims 7FFFFFFF list elements and
    // supplies one.
    const struct
    {
        const char* name;
        std::string key;
        QByteArray payload;
        const char* message;
    } rows[] = {
        {"truncated", user, good.left(10), "error deserializing signal \"userChanged(Ice::Long)\" arguments"},
        {"wrong type", user, hex("00000001 0000000A 00 00000004 00610062"),
         "error forwarding signal \"userChanged(Ice::Long)\""},
        {"huge count", user, hex("7FFFFFFF 00000004 00"), "error deserializing signal"},
        {"huge list count", values,
         hex("00000001 0000007F 00 0000000B") + QByteArray("QList<int>", 11) + hex("7FFFFFFF 00000001"),
         "error deserializing signal \"valuesChanged(QList<int>)\" arguments"},
    };
    StderrCapture captured;
    // Each row uses the next number, starting at 101, so the wait below cannot be satisfied by the
    // good push of an earlier row.
    Ice::Long next = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sync(client->pusher->pushRawAsync(row.key, row.key, row.payload));
        sync(client->pusher->emitUserChangedAsync(++next));
        ASSERT_TRUE(waitFor([&] { return !users.isEmpty() && users.last() == next; }));
        EXPECT_TRUE(captured.text().contains(row.message)) << captured.text().toStdString();
    }
    // The list must hold the four good numbers and nothing else: a broken payload that still
    // reached the slot would add an entry between them.
    EXPECT_EQ(users, (QList<Ice::Long>{101, 102, 103, 104}));
    EXPECT_EQ(lists, 0);
    release(handle);
}

// Pushes of every signal and subscriber leave one queue in emission order, however many
// the servant emits before any of them is sent.
TEST_P(PushFixture, PushesOfDifferentSignalsAndSubscribersArriveInEmissionOrder)
{
    // Two subscribers and three signals write to one shared list, so the list shows the order
    // across all of them and not merely within each.
    auto first = makeHandle();
    auto second = makeHandle();
    QObject context;
    QStringList received;
    recordAsText(first, second, &context, &received);
    ASSERT_TRUE(waitForCall(first, "connect", "userChanged(Ice::Long)"));
    ASSERT_TRUE(waitForCall(first, "connect", "nodeAdded(QString)"));
    ASSERT_TRUE(waitForCall(second, "connect", "streamFinished()"));

    // Sent without waiting; the servant runs them one after the other.
    QStringList expected;
    // Inside this test the name hides the helper function that reads the servant's log.
    std::vector<std::future<void>> calls;
    for (int i = 0; i < 300; ++i) {
        // The three signals take turns: 0 gives "user 0", 1 gives "node 1", 2 gives "finished",
        // and so on to 100 of each. The finished entries carry no number, so their place is told
        // by the numbered ones around them.
        switch (i % 3) {
        case 0:
            calls.push_back(client->pusher->emitUserChangedAsync(i));
            expected << QStringLiteral("user %1").arg(i);
            break;
        case 1:
            calls.push_back(client->pusher->emitNodeAddedAsync(QString::number(i)));
            expected << QStringLiteral("node %1").arg(i);
            break;
        default:
            calls.push_back(client->pusher->emitStreamFinishedAsync());
            expected << QStringLiteral("finished");
            break;
        }
    }
    // The answers are collected only after all 300 calls are out. Waiting inside the loop above
    // would give each push time to leave before the next was emitted.
    for (auto& call : calls) {
        sync(std::move(call));
    }
    // The wait accepts more than the expected number, so a duplicated push ends it and then shows
    // up in the full comparison instead of as a timeout.
    ASSERT_TRUE(waitFor([&] { return received.size() >= expected.size(); }))
        << received.size() << " of " << expected.size();
    EXPECT_EQ(received, expected);
    release(first);
    release(second);
}

// A push with nothing after it arrives on its own. Each round emits one push, or two sent
// without waiting (the second lands somewhere in the router flusher's turn for the first,
// from waking to going idle again), to either of two subscribers, and waits for them
// before the next round: a missed wake-up would hold the last push until the next one.
TEST_P(PushFixture, EachPushArrivesWithoutANextOneBehindIt)
{
    auto first = makeHandle();
    auto second = makeHandle();
    QObject context;
    QStringList received;
    recordAsText(first, second, &context, &received);
    ASSERT_TRUE(waitForCall(first, "connect", "userChanged(Ice::Long)"));
    // Only the two signals that are emitted below need waiting for. The helper connects nodeAdded
    // as well, but this test never emits it.
    ASSERT_TRUE(waitForCall(second, "connect", "streamFinished()"));

    constexpr int rounds = 100;
    QStringList expected;
    for (int i = 0; i < rounds; ++i) {
        std::vector<std::future<void>> calls;
        calls.push_back(client->pusher->emitUserChangedAsync(i));
        expected << QStringLiteral("user %1").arg(i);
        // Even rounds leave a single push with nothing behind it, odd rounds add a second one to
        // the other subscriber. Over 100 rounds this makes 150 pushes.
        if (i % 2 == 1) {
            calls.push_back(client->pusher->emitStreamFinishedAsync());
            expected << QStringLiteral("finished");
        }
        for (auto& call : calls) {
            sync(std::move(call));
        }
        // The expected list grows from round to round, so the wait covers everything emitted so
        // far. Checking inside the loop is what keeps a later push from releasing one that was
        // stuck.
        ASSERT_TRUE(waitFor([&] { return received.size() >= expected.size(); }, 10000))
            << "round " << i << ": " << received.size() << " of " << expected.size() << " pushes arrived";
    }
    EXPECT_EQ(received, expected);
    release(first);
    release(second);
}

// Every test of the fixture above runs once for each route, with the route's name in the test's
// name. The tests below start their own processes because each needs particular servant
// properties.
INSTANTIATE_TEST_SUITE_P(Binding, PushFixture, ::testing::Values(Route::Direct, Route::Router), routeName);

// The servant's connection to the router's server endpoints closes when idle (or when the
// router goes); the next push opens a new one instead of being lost.
TEST(RouterPushes, ResumeAfterTheServantsConnectionToTheRouterClosed)
{
    RimefoldPushTest::registerTestTypes();
    CorvanelTest::Glacier2Router router;
    QString error;
    ASSERT_TRUE(router.start(&error)) << error.toStdString();
    // Idle outgoing connections close after one second, and heartbeats, which would keep them in
    // use, are off. Network tracing writes the closing to the error output, which is how the test
    // learns of it.
    ServantProcess servant({QStringLiteral("Rimefold.RouterServerEndpoints=") + router.serverEndpoints(),
                            QStringLiteral("Ice.ACM.Client.Timeout=1"), QStringLiteral("Ice.ACM.Client.Close=1"),
                            QStringLiteral("Ice.ACM.Client.Heartbeat=0"), QStringLiteral("Ice.Trace.Network=1")});
    ASSERT_TRUE(servant.start(&error)) << error.toStdString();
    Client::Options options;
    options.routerProxy = router.routerProxy();
    Client client(servant.proxy(), options);
    {
        auto handle = client.makeHandle();
        QObject context;
        QList<Ice::Long> received;
        QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [&](Ice::Long id) { received << id; });
        const QString name = QString::fromStdString(handle->identity().name);
        // Repeatedly reads the servant's log until this object's subscription is in it. An
        // emission before that would have no subscriber.
        ASSERT_TRUE(waitFor([&] {
            for (const Call& call : calls(client.pusher)) {
                if (call.op == QLatin1String("connect") && call.forwarder == name) {
                    return true;
                }
            }
            return false;
        }));
        const QString closed = QStringLiteral("closed tcp connection");
        // The first push makes the servant open its connection to the router. Its arrival is
        // confirmed before the test starts to wait for the closing.
        sync(client.pusher->emitUserChangedAsync(1));
        ASSERT_TRUE(waitFor([&] { return received == QList<Ice::Long>{1}; }));
        // Idle for its timeout, the servant's one outgoing connection, to the router, closes.
        ASSERT_TRUE(waitFor([&] { return servant.errorOutput().contains(closed); }, 15000))
            << servant.errorOutput().toStdString();
        sync(client.pusher->emitUserChangedAsync(2));
        EXPECT_TRUE(waitFor([&] {
            // The exact list shows that the second push arrived and that the first was not sent
            // again over the new connection.
            return received == QList<Ice::Long>({1, 2});
        })) << servant.errorOutput().toStdString();
        // The test waits for the deletion while the client, the servant and the router still
        // exist, as they are declared outside this block.
        QPointer<QObject> object(handle.get());
        handle.reset();
        EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
    }
}

// Servant threads emitting at once all queue on the router's one channel: every push
// arrives once, and each thread's pushes in the order it emitted them.
TEST(RouterPushes, PushesEmittedFromSeveralThreadsAllArriveOnce)
{
    RimefoldPushTest::registerTestTypes();
    CorvanelTest::Glacier2Router router;
    QString error;
    ASSERT_TRUE(router.start(&error)) << error.toStdString();
    // With four threads in its server pool the servant can run several of the calls below at the
    // same time. With a single thread they would run one after another and never compete for the
    // channel.
    ServantProcess servant({QStringLiteral("Rimefold.RouterServerEndpoints=") + router.serverEndpoints(),
                            QStringLiteral("Ice.ThreadPool.Server.Size=4")});
    ASSERT_TRUE(servant.start(&error)) << error.toStdString();
    Client::Options options;
    options.routerProxy = router.routerProxy();
    Client client(servant.proxy(), options);
    {
        auto handle = client.makeHandle();
        QObject context;
        // Each push is kept as its own list, so that the check further down can tell one number
        // per push from several numbers merged into one.
        QList<QList<int>> received;
        QObject::connect(handle.get(), &HandProxyPusher::valuesChanged, &context,
                         [&](const QList<int>& values) { received << values; });
        const QString name = QString::fromStdString(handle->identity().name);
        ASSERT_TRUE(waitFor([&] {
            for (const Call& call : calls(client.pusher)) {
                if (call.op == QLatin1String("connect") && call.forwarder == name) {
                    return true;
                }
            }
            return false;
        })) << "the subscription did not reach the servant";

        // Each call emits its own numbers, one push per number, from whichever server
        // thread runs it.
        constexpr int callCount = 40;
        constexpr int perCall = 50;
        std::vector<std::future<void>> pending;
        for (int c = 0; c < callCount; ++c) {
            QList<int> values;
            for (int i = 0; i < perCall; ++i) {
                // Each call gets a range of its own: call 3 emits 150 to 199, and the 40 calls
                // together cover 0 to 1999 without overlap. The number alone therefore tells which
                // call it came from.
                values << c * perCall + i;
            }
            pending.push_back(client.pusher->emitValuesEachAsync(values));
        }
        for (auto& call : pending) {
            sync(std::move(call));
        }
        // Lists the numbers that did not arrive. It is evaluated only when the assertion below
        // fails, so the scan costs nothing in a passing run.
        const auto missing = [&] {
            QSet<int> got;
            for (const QList<int>& push : received)
                got.unite(QSet<int>(push.begin(), push.end()));
            QStringList absent;
            for (int v = 0; v < callCount * perCall; ++v)
                if (!got.contains(v))
                    absent << QString::number(v);
            return absent.join(QLatin1Char(' ')).toStdString();
        };
        ASSERT_TRUE(waitFor([&] { return received.size() >= callCount * perCall; }))
            << received.size() << " of " << callCount * perCall << " pushes arrived; missing: " << missing();
        // Starting at -1 lets the first number of a call pass the comparison below, including the
        // 0 of the first call.
        QVector<int> lastOfCall(callCount, -1);
        QSet<int> seen;
        for (const QList<int>& push : received) {
            ASSERT_EQ(push.size(), 1);
            const int value = push.first();
            EXPECT_FALSE(seen.contains(value)) << value << " arrived twice";
            seen.insert(value);
            // Integer division recovers the call: 163 / 50 is 3. Order is checked within a call
            // only, since calls running in different threads may interleave freely.
            const int c = value / perCall;
            EXPECT_LT(lastOfCall[c], value) << "pushes of one thread out of order";
            lastOfCall[c] = value;
        }
        // As repeated numbers have been ruled out above, a count of 2000 means that each number
        // came exactly once.
        EXPECT_EQ(seen.size(), callCount * perCall);
        QPointer<QObject> object(handle.get());
        handle.reset();
        EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
    }
}

// A server that stops right after emitting sends what it queued for the router before its
// communicator goes, instead of dropping it with the communicator.
TEST(RouterPushes, PushesQueuedWhenTheServerStopsStillArrive)
{
    RimefoldPushTest::registerTestTypes();
    CorvanelTest::Glacier2Router router;
    QString error;
    ASSERT_TRUE(router.start(&error)) << error.toStdString();
    ServantProcess servant({QStringLiteral("Rimefold.RouterServerEndpoints=") + router.serverEndpoints()});
    ASSERT_TRUE(servant.start(&error)) << error.toStdString();
    Client::Options options;
    options.routerProxy = router.routerProxy();
    Client client(servant.proxy(), options);
    auto handle = client.makeHandle();
    QObject context;
    int received = 0;
    int last = -1;
    bool ordered = true;
    // The slot checks the sequence as it arrives: each value must be one more than the last,
    // starting from -1. A gap, a repeat or a swap clears the flag for good, so the 20000 values
    // need not be stored.
    QObject::connect(handle.get(), &HandProxyPusher::valuesChanged, &context, [&](const QList<int>& values) {
        for (int value : values) {
            ordered = ordered && value == last + 1;
            last = value;
            ++received;
        }
    });
    const QString name = QString::fromStdString(handle->identity().name);
    ASSERT_TRUE(waitFor([&] {
        for (const Call& call : calls(client.pusher)) {
            if (call.op == QLatin1String("connect") && call.forwarder == name) {
                return true;
            }
        }
        return false;
    })) << "the subscription did not reach the servant";

    // The more pushes are queued, the longer they take to leave, and the likelier it is that the
    // shutdown finds some still waiting.
    constexpr int count = 20000;
    QList<int> values;
    for (int i = 0; i < count; ++i) {
        values << i;
    }
    // The stop is asked while the pushes are still being written.
    auto emitted = client.pusher->emitValuesEachAsync(values);
    // This answer means that the servant has finished emitting, not that the pushes have reached
    // the client. The shutdown request follows at once.
    sync(std::move(emitted));
    sync(client.pusher->shutdownAsync());
    EXPECT_TRUE(servant.exitedCleanly()) << servant.errorOutput().toStdString();
    // The router and the client outlive the servant, so pushes it handed over before exiting can
    // still arrive after its process has ended.
    EXPECT_TRUE(waitFor([&] { return received == count; }))
        << "the pushes that arrived: " << received << " of " << count
        << "; servant: " << servant.errorOutput().toStdString();
    EXPECT_TRUE(ordered);
    EXPECT_FALSE(servant.errorOutput().contains(QStringLiteral("unsent"))) << servant.errorOutput().toStdString();
}

// The servant dials nothing a client chose: a forwarder with endpoints is refused unless
// they are the configured router server endpoints.
TEST(ForwarderPolicy, ForwarderWithEndpointsOtherThanTheRoutersIsRefused)
{
    RimefoldPushTest::registerTestTypes();
    CorvanelTest::Glacier2Router router;
    QString error;
    ASSERT_TRUE(router.start(&error)) << error.toStdString();
    // The port is picked while the router is already running, so it differs from the one the
    // router listens on.
    const QString otherPort = QString::number(CorvanelTest::freeLoopbackPort());

    // The rows cover both kinds of endpoints and both states of the servant: a client with
    // endpoints of its own, a routed one when no router is configured, and a routed one when the
    // configured port is another.
    const struct
    {
        const char* name;
        QStringList servantProperties;
        bool routed;
    } rows[] = {
        {"own callback endpoints, no router", {}, false},
        {"routed, servant not configured", {}, true},
        {"routed, servant configured with another port",
         {QStringLiteral("Rimefold.RouterServerEndpoints=tcp -h 127.0.0.1 -p ") + otherPort},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts its own servant, because the properties differ and because a refusal
        // printed in an earlier row must not satisfy the check in this one.
        ServantProcess servant(row.servantProperties);
        ASSERT_TRUE(servant.start(&error)) << error.toStdString();
        Client::Options options;
        // A client has either an adapter with its own endpoints or a router, never both, so the
        // refusal can be traced to one cause.
        options.adapterWithEndpoints = !row.routed;
        options.routerProxy = row.routed ? router.routerProxy() : QString();
        Client client(servant.proxy(), options);
        {
            auto handle = client.makeHandle();
            QObject context;
            QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [] {});
            const QString name = QString::fromStdString(handle->identity().name);
            // The refusal shows on the servant's error output, with the signal it concerns. The
            // object's name is looked for as well, to tie the line to this forwarder.
            EXPECT_TRUE(servant.waitForErrorOutput(QStringLiteral("refused \"userChanged(Ice::Long)\"")))
                << servant.errorOutput().toStdString();
            EXPECT_TRUE(servant.errorOutput().contains(name));
            QPointer<QObject> object(handle.get());
            handle.reset();
            // Letting go of an object whose subscription was refused must still end in its
            // deletion, as for any other.
            EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
        }
    }
}

// A forwarder whose connection is gone is dropped at the first failed push instead of
// being pushed to for ever.
TEST(ForwarderPolicy, ForwarderOfAClosedConnectionIsDroppedOnTheFirstFailedPush)
{
    RimefoldPushTest::registerTestTypes();
    ServantProcess servant;
    QString error;
    ASSERT_TRUE(servant.start(&error)) << error.toStdString();
    // A second client with its own connection reads the log and emits the signal after the other
    // client is gone. It subscribes to nothing itself.
    Client control(servant.proxy(), {});
    QString name;
    {
        // The client is held by pointer so that it can be ended before the handle, the reverse of
        // what leaving the block would do.
        auto gone = std::make_unique<Client>(servant.proxy(), Client::Options{});
        auto handle = gone->makeHandle();
        QObject context;
        QObject::connect(handle.get(), &HandProxyPusher::userChanged, &context, [] {});
        // The name is stored outside the block, because the message looked for at the end contains
        // it and the object no longer exists by then.
        name = QString::fromStdString(handle->identity().name);
        ASSERT_TRUE(waitFor([&] {
            for (const Call& call : calls(control.pusher)) {
                if (call.op == QLatin1String("connect") && call.forwarder == name) {
                    return true;
                }
            }
            return false;
        }));
        gone.reset(); // closes the connection without unsubscribing
        // The handle still owns the proxy although its client has ended, so the pointer can be
        // taken from it. The wait then checks that such a proxy is deleted all the same.
        QPointer<QObject> object(handle.get());
        handle.reset();
        EXPECT_TRUE(waitFor([&] { return object.isNull(); }));
    }
    const QString dropped = QStringLiteral("dropped forwarder ") + name;
    // The condition emits anew at each check. The servant may not have noticed the closed
    // connection when the first signal goes out, and it drops the forwarder only when a push to it
    // fails.
    EXPECT_TRUE(waitFor([&] {
        sync(control.pusher->emitUserChangedAsync(1));
        return servant.errorOutput().contains(dropped);
    })) << servant.errorOutput().toStdString();
}
