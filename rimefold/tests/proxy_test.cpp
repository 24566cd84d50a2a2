// The client side's decoding of pushes, fed directly to `forward`.
#include "rimefold/failuretext.h"
#include "rimefold/tests/pushfixture.h"
#include "testsupport/messagecapture.h"

#include <QDataStream>

using namespace PushTest;
using RimefoldPushTest::HandProxyPusher;

namespace {

// The header of a variant of a type registered at run time: 127, the null flag, the name.
QByteArray userType(const char* name)
{
    // For "QList<int>" this gives 20 bytes: four for 127, one for the flag, four for the length
    // 11, then the ten characters and the zero.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Set before anything is written, so that the bytes do not depend on the default format of the
    // Qt in use.
    out.setVersion(12);
    out << quint32(127) << qint8(0) << name; // the length counts the terminating zero
    return bytes;
}

// Gives each test a proxy whose signals are written as text into `emitted`. Tests call `forward`
// themselves, so no push has to come over the network.
class ForwardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RimefoldPushTest::registerTestTypes();
        communicator = Ice::initialize();
        // Subscriptions go one-way to an object that does not exist: harmless.
        auto sink = communicator->createObjectAdapterWithEndpoints("Sink", "tcp -h 127.0.0.1 -p 0");
        sink->activate();
        // An adapter without name and endpoints listens on no port; it can serve callbacks over
        // existing connections.
        adapter = communicator->createObjectAdapter("");
        // Unchecked, because a checked cast would ask the remote object for its type, and there is
        // no such object.
        auto prx = Ice::uncheckedCast<RimefoldPushTest::PusherPrx>(sink->createProxy(Ice::stringToIdentity("none")));
        proxy = std::make_unique<HandProxyPusher>(prx, adapter);

        // The handlers below outlive SetUp, so they copy this local lambda; capturing it by
        // reference would leave them dangling.
        auto note = [this](const QString& text) { emitted << text; };
        QObject::connect(proxy.get(), &HandProxyPusher::userChanged, &context,
                         [=](Ice::Long v) { note(QStringLiteral("userChanged %1").arg(v)); });
        // Marks a null string, which would otherwise read like an empty one: null gives "nodeAdded
        // null", empty gives "nodeAdded " with nothing after the space.
        QObject::connect(proxy.get(), &HandProxyPusher::nodeAdded, &context, [=](const QString& v) {
            note(QStringLiteral("nodeAdded %1%2").arg(v.isNull() ? "null" : "", v));
        });
        QObject::connect(proxy.get(), &HandProxyPusher::streamFinished, &context,
                         [=] { note(QStringLiteral("streamFinished")); });
        QObject::connect(proxy.get(), &HandProxyPusher::valuesChanged, &context,
                         [=](const QList<int>& v) { note(QStringLiteral("valuesChanged %1").arg(v.size())); });
        // The first and last arguments are enough to show that ten values came through in order.
        QObject::connect(proxy.get(), &HandProxyPusher::tenInts, &context,
                         [=](int a, int, int, int, int, int, int, int, int, int j) {
                             note(QStringLiteral("tenInts %1..%2").arg(a).arg(j));
                         });
    }

    void TearDown() override
    {
        // The proxy goes while its adapter and communicator still exist. As a plain member it
        // would live on until after TearDown.
        proxy.reset();
        // Harmless after a test that destroyed the communicator itself, as Ice lets destroy be
        // called again.
        communicator->destroy();
    }

    std::shared_ptr<Ice::Communicator> communicator;
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    QObject context;
    std::unique_ptr<HandProxyPusher> proxy;
    QStringList emitted;
};

} // namespace

TEST_F(ForwardTest, PushesAreDecodedCheckedAndQueued)
{
    // A payload is a count followed by one variant per argument: type number, null flag, value.
    // Here each of the eleven is type 2, int, so the tenth reads 00000002 00 0000000A.
    QByteArray elevenInts = hex("0000000B");
    for (int i = 1; i <= 11; ++i) {
        elevenInts += hex("00000002 00") + QByteArray::fromHex(QByteArray::number(i, 16).rightJustified(8, '0'));
    }
    // One argument, up to the point where the list itself starts. The rows append its element
    // count and elements: 00000002 00000001 00000002 is a list of two.
    const QByteArray list = hex("00000001") + userType("QList<int>");
    // Expected when the bytes cannot be read as variants; the other text is for arguments that do
    // not fit the signature.
    const char* const undecodable = "error deserializing signal";
    const char* const mismatch = "error forwarding signal";
    // Several rows announce far more data than follows and must still end in a plain warning. The
    // variant list with length 7FFFFFFF expects a mismatch, so its type has to be judged before
    // its contents are read. `deleteLater()` is a real slot of QObject, and the row expects that
    // pushing its name has no visible effect.
    const struct
    {
        const char* name;
        const char* signature;
        QByteArray payload;
        QString emitted;     // empty: nothing
        const char* message; // null: no message
    } rows[] = {
        {"long long", "userChanged(Ice::Long)", hex("00000001 00000004 00 000000000000002A"), "userChanged 42", nullptr},
        {"string", "nodeAdded(QString)", hex("00000001 0000000A 00 00000004 00610062"), "nodeAdded ab", nullptr},
        {"null string", "nodeAdded(QString)", hex("00000001 0000000A 01 FFFFFFFF"), "nodeAdded null", nullptr},
        {"no argument", "streamFinished()", hex("00000000"), "streamFinished", nullptr},
        {"registered list type", "valuesChanged(QList<int>)", list + hex("00000002 00000001 00000002"),
         "valuesChanged 2", nullptr},
        {"eleven for ten: the first ten pass", "tenInts(int,int,int,int,int,int,int,int,int,int)", elevenInts,
         "tenInts 1..10", nullptr},
        {"empty payload", "userChanged(Ice::Long)", QByteArray(), QString(), undecodable},
        {"truncated value", "userChanged(Ice::Long)", hex("00000001 00000004 00 0000"), QString(), undecodable},
        {"truncated header", "userChanged(Ice::Long)", hex("00000001 000000"), QString(), undecodable},
        {"negative count", "userChanged(Ice::Long)", hex("FFFFFFFF 00000004 00"), QString(), undecodable},
        {"huge count", "userChanged(Ice::Long)", hex("7FFFFFFF 00000004 00 000000000000002A"), QString(), undecodable},
        {"huge string", "nodeAdded(QString)", hex("00000001 0000000A 00 7FFFFFF0 0061"), QString(), undecodable},
        {"odd string length", "nodeAdded(QString)", hex("00000001 0000000A 00 00000003 006100"), QString(), undecodable},
        {"huge list", "valuesChanged(QList<int>)", list + hex("7FFFFFFF 00000001"), QString(), undecodable},
        {"too few arguments", "userChanged(Ice::Long)", hex("00000000"), QString(), mismatch},
        {"too many arguments", "userChanged(Ice::Long)",
         hex("00000002 00000004 00 000000000000002A 00000004 00 000000000000002A"), QString(), mismatch},
        {"string for a long", "userChanged(Ice::Long)", hex("00000001 0000000A 00 00000004 00610062"), QString(),
         mismatch},
        {"int for a long", "userChanged(Ice::Long)", hex("00000001 00000002 00 0000002A"), QString(), mismatch},
        {"variant list for a list", "valuesChanged(QList<int>)", hex("00000001 00000009 00 7FFFFFFF"), QString(),
         mismatch},
        {"unknown type name", "userChanged(Ice::Long)", hex("00000001") + userType("NoSuchType"), QString(), mismatch},
        {"unknown type number", "userChanged(Ice::Long)", hex("00000001 000000FF 00"), QString(), mismatch},
        {"unknown method", "noSuchSignal(int)", hex("00000001 00000002 00 0000002A"), QString(), nullptr},
        {"private method name", "deleteLater()", hex("00000000"), QString(), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        emitted.clear();
        QByteArray text;
        {
            // Covers both the decoding and the queued call, since either could log. The text is
            // fetched before the capture ends.
            StderrCapture captured;
            proxy->forward("key", row.signature, row.payload, Ice::Current());
            EXPECT_TRUE(emitted.isEmpty()) << "emitted before the queued call ran";
            QCoreApplication::processEvents();
            text = captured.text();
        }
        // A row without an expected text needs an empty list here, not a list holding one empty
        // string.
        EXPECT_EQ(emitted, row.emitted.isEmpty() ? QStringList() : QStringList{row.emitted});
        if (row.message) {
            // A warning of the binding's category, which Qt's default handler names.
            EXPECT_TRUE(text.startsWith(QByteArray("rimefold: ") + row.message)) << text.toStdString();
        } else {
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        }
    }
}

// A session that ends between a push's arrival and its queued turn: the handler's calls
// find the communicator destroyed, and that must not escape into the event loop.
TEST_F(ForwardTest, APushWhoseHandlerCallsAfterTheCommunicatorWentStaysInside)
{
    int calls = 0;
    std::exception_ptr escaped;
    QObject::connect(proxy.get(), &HandProxyPusher::streamFinished, &context, [&] {
        // Counted before the call that is expected to fail, so an exception cannot hide that the
        // handler ran.
        ++calls;
        proxy->echoAsync(1, [](long) {});
    });
    // The order matters: the push is queued while the communicator is alive, and its handler runs
    // after the destroy.
    proxy->forward("key", "streamFinished()", hex("00000000"), Ice::Current());
    communicator->destroy();
    try {
        QCoreApplication::processEvents();
    } catch (...) {
        escaped = std::current_exception();
    }
    // Without this check, a push that was dropped on the way would also pass the next one.
    EXPECT_EQ(calls, 1) << "the queued push reached its handler";
    EXPECT_FALSE(escaped) << "the handler's failed call left the event loop: "
                          << (escaped ? Rimefold::failureText(escaped).toStdString() : std::string());
}

TEST_F(ForwardTest, IdentityIsAFreshUuidWithoutCategoryWithoutRouter)
{
    // Shares both the remote proxy and the adapter with the first, so a differing name cannot come
    // from either of them.
    HandProxyPusher other(proxy->typedPrx(), adapter);
    EXPECT_TRUE(proxy->identity().category.empty());
    // A UUID in text form has 32 hex digits and four hyphens.
    EXPECT_EQ(proxy->identity().name.size(), 36u);
    EXPECT_NE(proxy->identity().name, other.identity().name);
    EXPECT_EQ(proxy->_getIceCommunicator(), communicator);
}

TEST_F(ForwardTest, WithoutAnAdapterOrObjectConnectingSaysWhyAndSubscribesNothing)
{
    struct Row
    {
        const char* name;
        bool withPrx;
        const char* says;
    };
    // The adapter is null in both rows. The second lacks the object as well and expects that to be
    // the reason given, so the object has to be checked before the adapter.
    for (const Row& row : {Row{"no adapter", true, "callback adapter"}, Row{"no object", false, "remote object"}}) {
        SCOPED_TRACE(row.name);
        HandProxyPusher lone(row.withPrx ? proxy->typedPrx() : nullptr, nullptr);
        QByteArray text;
        {
            StderrCapture captured;
            QObject receiver;
            // Connecting is what sets off the subscription attempt, through Qt's connectNotify.
            // The disconnect that follows must stay silent, which the count of one line at the end
            // checks.
            QObject::connect(&lone, &HandProxyPusher::userChanged, &receiver, [](Ice::Long) {});
            QObject::disconnect(&lone, &HandProxyPusher::userChanged, &receiver, nullptr);
            text = captured.text();
        }
        EXPECT_TRUE(text.startsWith(
            "rimefold: QRimeObjectProxy::connectNotify() cannot subscribe to \"userChanged(Ice::Long)\""))
            << text.toStdString();
        EXPECT_TRUE(text.contains(row.says)) << text.toStdString();
        EXPECT_EQ(text.count('\n'), 1) << text.toStdString();
    }
}
