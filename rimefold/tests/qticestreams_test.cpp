#include "rimefold/failuretext.h"
#include "rimefold/tests/StreamTest.h"
#include "testsupport/iceloopback.h"
#include "testsupport/icewire.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using CorvanelTest::Bytes;

std::shared_ptr<Ice::Communicator> communicator()
{
    static auto c = Ice::initialize();
    return c;
}

struct DestroyCommunicator : ::testing::Environment
{
    void TearDown() override { communicator()->destroy(); }
};
const auto* const destroyer = ::testing::AddGlobalTestEnvironment(new DestroyCommunicator);

template<class T>
Bytes encode(const T& v)
{
    return CorvanelTest::encodeRaw(communicator(), v);
}

template<class T>
T decode(const Bytes& bytes)
{
    return CorvanelTest::decodeRaw<T>(communicator(), bytes);
}

Bytes hex(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<Ice::Byte>(v));
    return b;
}

TEST(QStringStream, GoldenBytes)
{
    EXPECT_EQ(encode(QString("ab")), hex({0x02, 0x61, 0x00, 0x62, 0x00}));
    EXPECT_EQ(encode(QString()), hex({0x00}));
    EXPECT_EQ(encode(QString("")), hex({0x00}));
    // U+1F600 as its surrogate pair D83D DE00.
    EXPECT_EQ(encode(QString::fromUcs4(U"\U0001F600")), hex({0x02, 0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(QStringStream, LongStringUsesFiveByteSize)
{
    const QString s(300, QChar('x'));
    const Bytes b = encode(s);
    ASSERT_EQ(b.size(), 5u + 600u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), hex({0xFF, 0x2C, 0x01, 0x00, 0x00}));
    EXPECT_EQ(decode<QString>(b), s);
}

TEST(QStringStream, RoundTrips)
{
    const QString cases[] = {QString(), QStringLiteral("ab"), QString::fromUtf8("grüße ✓"),
                             QString::fromUcs4(U"a\U0001F600b"), QString(70000, QChar(0xFFFD))};
    for (const QString& s : cases) {
        const QString back = decode<QString>(encode(s));
        EXPECT_EQ(back, s);
        EXPECT_FALSE(back.isNull()); // a null string reads back as empty
    }
}

TEST(QByteArrayStream, GoldenAndRoundTrip)
{
    EXPECT_EQ(encode(QByteArray("\x01\xFF", 2)), hex({0x02, 0x01, 0xFF}));
    EXPECT_EQ(encode(QByteArray()), hex({0x00}));
    const QByteArray big(100000, 'z');
    EXPECT_EQ(decode<QByteArray>(encode(big)), big);
}

TEST(QUuidStream, FieldOrderLittleEndian)
{
    const QUuid id("{00112233-4455-6677-8899-aabbccddeeff}");
    EXPECT_EQ(encode(id),
              hex({0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
    EXPECT_EQ(decode<QUuid>(encode(id)), id);
    EXPECT_EQ(encode(QUuid()).size(), 16u);
}

TEST(QtContainerStream, ListsAndVectors)
{
    const QList<int> list{1, 2, 3};
    EXPECT_EQ(encode(list), hex({0x03, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(decode<QList<int>>(encode(list)), list);
    const QVector<int> vec{7, 8};
    EXPECT_EQ(decode<QVector<int>>(encode(vec)), vec);
    const QList<QString> texts{"a", QString(), "ccc"};
    EXPECT_EQ(decode<QList<QString>>(encode(texts)), (QList<QString>{"a", "", "ccc"}));
    const QList<QUuid> ids{QUuid::createUuid(), QUuid()};
    EXPECT_EQ(encode(ids).size(), 1u + 32u); // no per-element size
    EXPECT_EQ(decode<QList<QUuid>>(encode(ids)), ids);
}

TEST(QtContainerStream, MapGoesOutInKeyOrder)
{
    QMap<int, QString> m;
    m.insert(5, "e");
    m.insert(1, "a");
    EXPECT_EQ(encode(m), hex({0x02, 1, 0, 0, 0, 0x01, 0x61, 0x00, 5, 0, 0, 0, 0x01, 0x65, 0x00}));
    EXPECT_EQ((decode<QMap<int, QString>>(encode(m))), m);

    QHash<QString, int> h{{"x", 1}, {"y", 2}};
    EXPECT_EQ((decode<QHash<QString, int>>(encode(h))), h);
}

TEST(QtContainerStream, RepeatedKeyKeepsLastValue)
{
    // Two entries, both key 7: values "a" then "b".
    const Bytes b = hex({0x02, 7, 0, 0, 0, 0x01, 0x61, 0x00, 7, 0, 0, 0, 0x01, 0x62, 0x00});
    const auto m = decode<QMap<int, QString>>(b);
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m.value(7), "b");
    const auto h = decode<QHash<int, QString>>(b);
    ASSERT_EQ(h.size(), 1);
    EXPECT_EQ(h.value(7), "b");
}

TEST(QtContainerStream, EnumeratorOutOfRangeIsRefused)
{
    Ice::OutputStream out(communicator());
    out.writeSize(1);
    out.writeEnum(3, 2);                             // Colour has 3 enumerators, max value 2
    const Bytes encoded(out.b.begin(), out.b.end()); // the stream reads it in place
    Ice::InputStream in(communicator(), encoded);
    RimefoldTest::ColourList colours;
    try {
        in.read(colours);
        FAIL() << "read an out-of-range enumerator";
    } catch (const Ice::MarshalException& e) {
        EXPECT_NE(std::string(e.what()).find("enumerator out of range"), std::string::npos) << e.what();
    }
    const RimefoldTest::ColourList ok{RimefoldTest::Colour::Blue, RimefoldTest::Colour::Red};
    EXPECT_EQ(decode<RimefoldTest::ColourList>(encode(ok)), ok);
}

// Class instances inside Qt containers are patched through the element's address; one
// instance referenced twice must arrive as one object.
TEST(QtContainerStream, ClassInstancesInContainers)
{
    auto shared = std::make_shared<RimefoldTest::Node>(1, nullptr);
    auto head = std::make_shared<RimefoldTest::Node>(2, shared);
    RimefoldTest::NodeList nodes{head, shared, nullptr};
    RimefoldTest::NodeMap byId{{10, shared}, {20, head}};

    Ice::OutputStream out(communicator());
    out.startEncapsulation();
    out.write(nodes);
    out.write(byId);
    out.writePendingValues();
    out.endEncapsulation();

    const Bytes encoded(out.b.begin(), out.b.end()); // the stream reads it in place
    Ice::InputStream in(communicator(), encoded);
    in.startEncapsulation();
    RimefoldTest::NodeList nodesBack;
    RimefoldTest::NodeMap byIdBack;
    in.read(nodesBack);
    in.read(byIdBack);
    in.readPendingValues();
    in.endEncapsulation();

    ASSERT_EQ(nodesBack.size(), 3);
    ASSERT_TRUE(nodesBack[0] && nodesBack[1]);
    EXPECT_EQ(nodesBack[0]->value, 2);
    EXPECT_EQ(nodesBack[0]->next, nodesBack[1]);
    EXPECT_EQ(nodesBack[2], nullptr);
    ASSERT_EQ(byIdBack.size(), 2);
    EXPECT_EQ(byIdBack.value(10), nodesBack[1]);
    EXPECT_EQ(byIdBack.value(20), nodesBack[0]);
}

TEST(GeneratedRecord, RoundTripWithOptionals)
{
    auto r = std::make_shared<RimefoldTest::Record>();
    r->name = "ab";
    r->data = QByteArray("xyz");
    r->id = QUuid::createUuid();
    r->tags = {"t1", "t2"};
    r->labels = {{1, "one"}};
    r->colours = {RimefoldTest::Colour::Green};
    r->baseId = QUuid::createUuid();
    r->note = QString("n");

    Ice::OutputStream out(communicator());
    out.startEncapsulation();
    out.write(r);
    out.writePendingValues();
    out.endEncapsulation();

    const Bytes encoded(out.b.begin(), out.b.end()); // the stream reads it in place
    Ice::InputStream in(communicator(), encoded);
    in.startEncapsulation();
    std::shared_ptr<RimefoldTest::Record> back;
    in.read(back);
    in.readPendingValues();
    in.endEncapsulation();

    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, r->name);
    EXPECT_EQ(back->data, r->data);
    EXPECT_EQ(back->id, r->id);
    EXPECT_EQ(back->tags, r->tags);
    EXPECT_EQ(back->labels, r->labels);
    EXPECT_EQ(back->colours, r->colours);
    EXPECT_EQ(back->baseId, r->baseId);
    EXPECT_EQ(back->note, r->note);
    EXPECT_FALSE(back->blob);
}

TEST(GeneratedRecord, OptionalUuidIsSixteenBytesWithVSize)
{
    // An optional UUID is a tag byte (tag 0, VSize), the size 16, then the 16 bytes.
    Ice::OutputStream out(communicator());
    out.startEncapsulation();
    const Ice::optional<QUuid> id = QUuid("{00112233-4455-6677-8899-aabbccddeeff}");
    out.writeAll({0}, id);
    out.endEncapsulation();
    const Bytes b(out.b.begin(), out.b.end());
    ASSERT_EQ(b.size(), 6u + 1u + 1u + 16u);
    EXPECT_EQ(b[6], 0x05); // tag 0 << 3 | VSize (5)
    EXPECT_EQ(b[7], 16);
}

TEST(GeneratedRecord, UuidKeyedDictionary)
{
    RimefoldTest::UuidMap m{{QUuid::createUuid(), QUuid::createUuid()}, {QUuid(), QUuid::createUuid()}};
    const Bytes b = encode(m);
    EXPECT_EQ(b.size(), 1u + 2u * 32u);
    EXPECT_EQ(decode<RimefoldTest::UuidMap>(b), m);
}

// --- A malformed value over a call: the peer's error says what was wrong, plainly.

class RepeaterServant : public RimefoldTest::Repeater
{
public:
    QString repeat(QString text, const Ice::Current&) override { return text; }
};

// Answers every request with `reply` as its result.
class ReplyServant : public Ice::Blobject
{
public:
    explicit ReplyServant(Bytes reply)
        : _reply(std::move(reply))
    {}
    bool ice_invoke(std::vector<Ice::Byte>, std::vector<Ice::Byte>& out, const Ice::Current&) override
    {
        out = _reply;
        return true;
    }

private:
    Bytes _reply;
};

// An encapsulation that announces a text of 1000 characters and holds
// two.
Bytes truncatedText(const std::shared_ptr<Ice::Communicator>& c)
{
    Ice::OutputStream out(c);
    out.startEncapsulation();
    out.writeSize(1000);
    for (Ice::Byte b : {0x61, 0x00, 0x62, 0x00})
        out.write(b);
    out.endEncapsulation();
    return Bytes(out.b.begin(), out.b.end());
}

// The error's whole text, as a client that shows what() or the peer's text shows it.
std::string shownText(const Ice::Exception& e)
{
    if (const auto* unknown = dynamic_cast<const Ice::UnknownException*>(&e))
        return unknown->unknown;
    return e.what();
}

TEST(MalformedValues, ThePeersErrorSaysPlainlyWhatWasCutShort)
{
    CorvanelTest::IceLoopback net;
    struct Case
    {
        const char* where;
        std::function<void()> call;
        const char* shown; // what the client tells its user
    };
    const auto repeater = net.serve<RimefoldTest::RepeaterPrx>(std::make_shared<RepeaterServant>());
    const auto badReply = net.serve<RimefoldTest::RepeaterPrx>(
        std::make_shared<ReplyServant>(truncatedText(net.server)));
    const Case cases[] = {
        {"a request the server cannot read",
         [&] {
             std::vector<Ice::Byte> reply;
             repeater->ice_invoke("repeat", Ice::OperationMode::Normal, truncatedText(net.client), reply);
         },
         "The master could not read the request: a text announces 1000 characters, but only 4 bytes are left."},
        {"a reply the client cannot read", [&] { badReply->repeat(QStringLiteral("x")); },
         "The master's answer could not be read: a text announces 1000 characters, but only 4 bytes are left."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::string text;
        QString shown;
        try {
            c.call();
            ADD_FAILURE() << "the malformed text was read";
        } catch (const Ice::UnknownLocalException& e) {
            text = shownText(e); // the server's error, as it sent it
            shown = Rimefold::failureText(e);
        } catch (const Ice::UnmarshalOutOfBoundsException& e) {
            text = shownText(e);
            shown = Rimefold::failureText(e);
        }
        EXPECT_EQ(shown.toStdString(), c.shown);
        EXPECT_NE(text.find("a text announces 1000 characters, but only 4 bytes are left"), std::string::npos) << text;
        EXPECT_EQ(text.find("qticestreams"), std::string::npos) << text;
        EXPECT_EQ(text.find(".h:"), std::string::npos) << text;
    }
    // Sound values still pass both ways.
    EXPECT_EQ(repeater->repeat(QStringLiteral("ab")), QStringLiteral("ab"));
}

// A stream that claims 2^31-1 elements with four bytes behind it.
Bytes hostileCount() { return hex({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}); }

// True when reading the hostile stream as T is refused as running off the end; a
// reservation for the claimed count gives another exception (std::bad_alloc under an
// address-space limit) or none.
template<class T>
bool refused()
{
    const Bytes bytes = hostileCount();
    Ice::InputStream in(communicator(), bytes);
    T v{};
    try {
        in.read(v);
    } catch (const Ice::UnmarshalOutOfBoundsException&) {
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", typeid(T).name(), e.what());
        return false;
    }
    std::fprintf(stderr, "%s: accepted\n", typeid(T).name());
    return false;
}

bool allRefused()
{
    bool all = true;
    all &= refused<QString>();
    all &= refused<QByteArray>();
    all &= refused<QList<int>>();
    all &= refused<QList<QString>>();
    all &= refused<QVector<qint64>>();
    all &= refused<QList<QUuid>>();
    all &= refused<QMap<int, QString>>();
    all &= refused<QHash<QString, QString>>();
    all &= refused<RimefoldTest::NodeList>();
    all &= refused<RimefoldTest::ColourList>();
    return all;
}

// The process's address space now, from /proc/self/statm.
rlim_t addressSpaceBytes()
{
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
}

TEST(HostileStreams, HugeCountsFailWithoutAllocating) { EXPECT_TRUE(allRefused()); }

TEST(HostileStreamsDeathTest, HugeCountsFailUnderATightAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
#endif
    // Resident-set figures miss a reservation whose pages are never touched; a child
    // whose address space may grow by 256 MiB only cannot reserve gigabytes unseen.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        communicator(); // its threads' stacks come before the limit
        const rlimit limit{addressSpaceBytes() + (rlim_t(256) << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        std::_Exit(allRefused() ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
