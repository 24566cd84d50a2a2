// Defaults and wire forms of the topology and entity value types.

#include "sliceservants.h"
#include "testsupport/iceloopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace sliceservants;

namespace {

using Bytes = std::vector<Ice::Byte>;

// The value is written bare, without an encapsulation header, so a test can compare the exact
// bytes of its members. Class instances need encapsulate() instead, because nothing here writes
// pending instances.
template<class T>
Bytes marshal(const std::shared_ptr<Ice::Communicator>& communicator, const T& value)
{
    Ice::OutputStream out(communicator);
    out.write(value);
    Bytes bytes;
    out.finished(bytes);
    return bytes;
}

// Each test gets its own communicator, which the stream helpers need and which is destroyed even
// when the test fails.
class SliceValues : public ::testing::Test
{
protected:
    void SetUp() override { communicator = Ice::initialize(); }
    void TearDown() override { communicator->destroy(); }

    // Writes a class instance in an encapsulation, as a request parameter travels.
    Bytes encapsulate(const std::shared_ptr<Ice::Value>& value)
    {
        Ice::OutputStream out(communicator);
        out.startEncapsulation();
        out.write(value);
        // Instances still queued by the write must go out before the encapsulation is closed,
        // because closing it fixes the size that the reader relies on.
        out.writePendingValues();
        out.endEncapsulation();
        Bytes bytes;
        out.finished(bytes);
        return bytes;
    }

    // Mirrors encapsulate() step by step. The result has the base type, so callers downcast it and
    // check for null to learn which class was rebuilt. The stream uses the caller's bytes in
    // place, so they must live until this returns; a temporary passed as the argument does.
    std::shared_ptr<Ice::Value> decapsulate(const Bytes& bytes)
    {
        Ice::InputStream in(communicator, bytes);
        in.startEncapsulation();
        std::shared_ptr<Ice::Value> value;
        in.read(value);
        // Reading a class instance may only register where the pointer is to be stored. After this
        // call it is filled in, so value must not be used earlier.
        in.readPendingValues();
        in.endEncapsulation();
        return value;
    }

    std::shared_ptr<Ice::Communicator> communicator;
};

TEST_F(SliceValues, DefaultTopologyLayoutIsThousandByThousandWithoutInstances)
{
    const Qsm::TopologyLayoutOptions options{};
    EXPECT_EQ(options.width, 1000);
    EXPECT_EQ(options.height, 1000);
    EXPECT_TRUE(options.backgroundColor.isEmpty());
    EXPECT_FALSE(options.hasBackgroundImage);

    const Qsm::TopologyLayout layout{};
    EXPECT_EQ(layout.options, options);
    EXPECT_TRUE(layout.entityLayouts.isEmpty());
    EXPECT_TRUE(layout.wireLayouts.isEmpty());
    // 1000 is 0x03e8, sent low byte first as e8 03 00 00, once for the width and once for the
    // height. The last four zeros are the empty color string, the false image flag and the sizes
    // of the two empty layout containers. The nested options struct adds no header of its own.
    EXPECT_EQ(marshal(communicator, layout), (Bytes{0xe8, 0x03, 0, 0, 0xe8, 0x03, 0, 0, 0, 0, 0, 0}));

    Qsm::TopologyLayoutOptions withImage = options;
    withImage.hasBackgroundImage = true;
    EXPECT_NE(withImage, options);
}

TEST_F(SliceValues, CaptureOptionsTravelInDeclarationOrder)
{
    Qsm::CaptureJobOptions options{};
    options.interfaces = {3};
    // The total is 18 bytes: a four-byte zero, eight bytes of time, one size byte for the empty
    // filter, then the plug list as a count of 1 and the four-byte integer 3, low byte first.
    EXPECT_EQ(marshal(communicator, options),
              (Bytes{0, 0, 0, 0, /* time */ 0, 0, 0, 0, 0, 0, 0, 0, /* filter */ 0, /* plugs */ 1, 3, 0, 0, 0}));
}

TEST_F(SliceValues, RecordsDefaultToEmpty)
{
    // Declared without braces, so the values checked come from the type's own initialization and
    // not from the zeroing that {} could add.
    const Qsm::Plug plug;
    EXPECT_EQ(plug.id, 0);
    EXPECT_TRUE(plug.name.isEmpty());
    EXPECT_FALSE(plug.used);

    const Qsm::RemoteDisplayInfo display;
    EXPECT_EQ(display.port, 0);
    EXPECT_EQ(display.type, Qsm::RemoteDisplayType::NONE);
    EXPECT_FALSE(display.secure);
}

TEST_F(SliceValues, LinkWithoutWireKeepsItsEnds)
{
    // A null proxy travels as an empty identity with nothing after it. The two end strings follow
    // it in the stream, so they come back intact only if the reader consumes exactly that much.
    const Qsm::TopologyLink link{nullptr, QStringLiteral("12:3"), QStringLiteral("-1:0")};
    // The stream reads the bytes in place: keep them alive.
    const Bytes bytes = marshal(communicator, link);
    Ice::InputStream in(communicator, bytes);
    Qsm::TopologyLink back;
    in.read(back);
    EXPECT_EQ(back.wire, nullptr);
    EXPECT_EQ(back.entityEndpoint, QStringLiteral("12:3"));
    EXPECT_EQ(back.wireEndpoint, QStringLiteral("-1:0"));
}

// A wire proxy that claims about two billion endpoints: Ice 3.7 reserves room for all of
// them before it reads one, so the read fails by allocation (std::bad_alloc: this program
// compiles in the programs' allocation cap) or by running out of bytes. Either way the client gets an exception, which its reply and push decoders
// catch as std::exception, and no crash. The second row is the input the slice-value fuzz
// target found (a link list with such a proxy, in an encapsulation).
TEST_F(SliceValues, LinkWhoseWireClaimsBillionsOfEndpointsIsRefused)
{
    const Bytes handMade{
        0x01, 'w',  0x00,             // identity: name "w", no category
        0x00, 0x00, 0x00,             // no facet, twoway, not secure
        0x01, 0x00, 0x01, 0x01,       // protocol 1.0, encoding 1.1
        0xff, 0xff, 0xff, 0xff, 0x7f, // 2^31 - 1 endpoints, none follows
    };
    EXPECT_THROW(
        {
            Ice::InputStream in(communicator, handMade);
            Qsm::TopologyLink link;
            in.read(link);
        },
        std::exception);

    const Bytes found{
        0x38, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x12, 0x04,
        0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75, 0x75, 0x75, 0x75, 0xff, 0xff, 0xff, 0xff, 0x75, 0x75,
        0x75, 0x75, 0x75, 0x75, 0x6b, 0x00, 0x00, 0x00, 0x00, 0x17, 0xff, 0xfb, 0xcf, 0x02, 0x31, 0x00, 0x3a,
        0x00, 0x30, 0x00, 0x04, 0x32, 0x00, 0x30, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85,
        0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85,
        0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85,
        0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85,
        0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x00, 0x3a, 0x00, 0x30, 0x00,
    };
    // Unlike the hand-made bytes, this input has to be opened as an encapsulation before the map
    // is read. An exception from any statement in the block satisfies the check.
    EXPECT_THROW(
        {
            Ice::InputStream in(communicator, found);
            in.startEncapsulation();
            Qsm::LongLinkListMap links;
            in.read(links);
            in.endEncapsulation();
        },
        std::exception);
}

TEST_F(SliceValues, TopologyErrorsHaveTheirDefaultReasons)
{
    EXPECT_EQ(Qsm::EntryLockedError().reason, QStringLiteral("generic entry locked error"));
    EXPECT_EQ(Qsm::LinkedDomainError().reason, QStringLiteral("linked domain error"));
    EXPECT_TRUE(Qsm::SaveError().reason.isEmpty());

    const Qsm::LinkedDomainError linked(QStringLiteral("still linked"));
    std::shared_ptr<Ice::UserException> copy = linked.ice_clone();
    // The cast proves that the clone kept its concrete class and was not cut down to the base. The
    // pointer it yields is still owned by copy.
    auto* same = dynamic_cast<Qsm::LinkedDomainError*>(copy.get());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->reason, QStringLiteral("still linked"));
    EXPECT_EQ(copy->ice_id(), "::Qsm::LinkedDomainError");
}

// The exception factories are registered: a stream rebuilds each exception, an empty
// received reason included.
TEST_F(SliceValues, StreamsRebuildTheTopologyErrors)
{
    // Sends an exception through a stream and names the type that is thrown on the other side,
    // followed by its reason. A type without a catch clause here leaves the lambda and fails the
    // test.
    auto roundTrip = [&](const Ice::UserException& sent) -> std::string {
        Ice::OutputStream out(communicator);
        out.startEncapsulation();
        out.writeException(sent);
        out.endEncapsulation();
        Bytes bytes;
        out.finished(bytes);
        Ice::InputStream in(communicator, bytes);
        in.startEncapsulation();
        try {
            in.throwException();
        } catch (const Qsm::EntryLockedError& e) {
            return "locked:" + e.reason.toStdString();
        } catch (const Qsm::LinkedDomainError& e) {
            return "linked:" + e.reason.toStdString();
        } catch (const Qsm::SaveError& e) {
            return "save:" + e.reason.toStdString();
        } catch (const Qsm::EntityEntryUsedException& e) {
            return "used:" + e.reason.toStdString();
        }
        return "nothing";
    };
    // A default-constructed EntryLockedError has a non-empty reason, so getting just "locked:"
    // shows that the received empty string replaced the default.
    EXPECT_EQ(roundTrip(Qsm::EntryLockedError(QString())), "locked:");
    EXPECT_EQ(roundTrip(Qsm::LinkedDomainError()), "linked:linked domain error");
    EXPECT_EQ(roundTrip(Qsm::SaveError(QStringLiteral("full"))), "save:full");
    EXPECT_EQ(roundTrip(Qsm::EntityEntryUsedException(QStringLiteral("in use"))), "used:in use");
}

TEST_F(SliceValues, LayoutsKeepTheirClassAndMembers)
{
    auto wire = std::make_shared<Qsm::WireLayout>();
    wire->entityId = -7;
    wire->labelPolicy = Qsm::LabelPolicy::ForceShow;
    // The two characters outside ASCII take two and three bytes in UTF-8, so a conversion that
    // counts characters instead of bytes would show up.
    wire->color = QStringLiteral("#a0b1c2 \u00e9\u4e2d");
    wire->fromX = 1;
    wire->fromY = 2;
    wire->toX = 3;
    wire->toY = 4;
    wire->angleCount = 2;

    auto back = std::dynamic_pointer_cast<Qsm::WireLayout>(decapsulate(encapsulate(wire)));
    ASSERT_NE(back, nullptr);
    // The tuples compare member values; the two pointers always refer to different objects.
    EXPECT_EQ(back->ice_tuple(), wire->ice_tuple());

    auto clone = std::dynamic_pointer_cast<Qsm::WireLayout>(wire->ice_clone());
    ASSERT_NE(clone, nullptr);
    // Changing the clone must leave the original untouched, which the two checks after these
    // assignments confirm.
    clone->color = QStringLiteral("#000000");
    clone->angleCount = 0;
    EXPECT_EQ(wire->color, QStringLiteral("#a0b1c2 \u00e9\u4e2d"));
    EXPECT_EQ(wire->angleCount, 2);

    // Over the wire, a WireLayout sent where a Layout is declared stays a WireLayout.
    CorvanelTest::IceLoopback net;
    // The test keeps its own pointer to the servant so that it can read lastLayout after the call.
    auto topology = std::make_shared<TopologyI>();
    auto prx = net.serve<Qsm::TopologyPrx>(topology);
    prx->createEntityFromEntryId(11, wire, {});
    auto received = std::dynamic_pointer_cast<Qsm::WireLayout>(topology->lastLayout);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->ice_tuple(), wire->ice_tuple());
}

TEST_F(SliceValues, LabelPolicyOutOfRangeIsNotRead)
{
    for (int policy : {0, 1, 2, 3}) {
        auto layout = std::make_shared<Qsm::EntityLayout>();
        layout->entityId = 0x11223344;
        layout->labelPolicy = Qsm::LabelPolicy::ForceHide;
        Bytes bytes = encapsulate(layout);
        // The id 0x11223344 appears in the stream as 44 33 22 11, directly followed by the policy
        // byte, 2 for ForceHide. This distinctive run locates the policy without relying on the
        // offsets of the headers before it.
        const Bytes marker = {0x44, 0x33, 0x22, 0x11, 0x02};
        auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
        ASSERT_NE(at, bytes.end());
        // Only the policy byte is overwritten. The length stays the same, so the sizes recorded in
        // the stream remain valid and the policy is the only thing that can be refused.
        at[4] = static_cast<Ice::Byte>(policy);

        if (policy <= 2) {
            auto back = std::dynamic_pointer_cast<Qsm::EntityLayout>(decapsulate(bytes));
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(static_cast<int>(back->labelPolicy), policy);
        } else {
            try {
                decapsulate(bytes);
                ADD_FAILURE() << "label policy 3 was read";
            } catch (const Ice::MarshalException& e) {
                // The reason is checked as well, because a MarshalException for some other cause,
                // such as truncated data, must not pass as the range check.
                EXPECT_NE(e.reason.find("enumerator out of range"), std::string::npos) << e.reason;
            }
        }
    }
}

TEST_F(SliceValues, GateDescriptionArrivesAsItsOwnClass)
{
    auto gate = std::make_shared<Qsm::TopoGateDescription>();
    gate->key = QStringLiteral("gate-1");
    gate->isHub = true;
    auto back = std::dynamic_pointer_cast<Qsm::TopoGateDescription>(decapsulate(encapsulate(gate)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->key, QStringLiteral("gate-1"));
    EXPECT_TRUE(back->isHub);
    // isUsed was never set, so it must stay false next to a true isHub; this would catch the two
    // flags being swapped.
    EXPECT_FALSE(back->isUsed);

    // A description with nothing set must still arrive as an object with an empty key, not as a
    // null pointer.
    auto empty = std::dynamic_pointer_cast<Qsm::TopoGateDescription>(
        decapsulate(encapsulate(std::make_shared<Qsm::TopoGateDescription>())));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->key.isEmpty());
    EXPECT_FALSE(empty->isHub);
    EXPECT_FALSE(empty->isUsed);
}

} // namespace
