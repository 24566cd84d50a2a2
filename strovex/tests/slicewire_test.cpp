// Wire forms of the framework's Slice types: the bytes each peer must produce.

#include "strovex/slice/StrovexMetaTypes.h"
#include "strovex/tests/slicestubs.h"
#include "testsupport/icewire.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using CorvanelTest::Bytes;

std::shared_ptr<Ice::Communicator> makeCommunicator(bool acceptCycles)
{
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    if (acceptCycles) {
        init.properties->setProperty("Ice.AcceptClassCycles", "1");
    }
    return Ice::initialize(init);
}

std::shared_ptr<Ice::Communicator> communicator()
{
    static auto c = makeCommunicator(true);
    return c;
}

struct DestroyCommunicator : ::testing::Environment
{
    void TearDown() override { communicator()->destroy(); }
};
const auto* const destroyer = ::testing::AddGlobalTestEnvironment(new DestroyCommunicator);

// Builds expected bytes in the Ice 1.1 encoding.
class Wire
{
public:
    Wire& byte(int v)
    {
        b.push_back(static_cast<Ice::Byte>(v));
        return *this;
    }
    Wire& size(int n)
    {
        if (n < 255) {
            return byte(n);
        }
        byte(255);
        return i32(n);
    }
    Wire& i32(qint32 v) { return raw(&v, 4); }
    Wire& i64(qint64 v) { return raw(&v, 8); }
    Wire& f64(double v) { return raw(&v, 8); }
    // A QString of the framework: UTF-16 code units as a sequence of shorts.
    Wire& qstr(const QString& s)
    {
        size(s.size());
        for (QChar c : s) {
            byte(c.unicode() & 0xFF).byte(c.unicode() >> 8);
        }
        return *this;
    }
    // A plain Ice string (type ids): UTF-8.
    Wire& istr(const std::string& s)
    {
        size(static_cast<int>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Wire& longs(const QList<long long>& v)
    {
        size(v.size());
        for (long long x : v) {
            i64(x);
        }
        return *this;
    }
    // An encapsulation header in front of what was built so far.
    Bytes encapsulated() const
    {
        Wire w;
        w.i32(static_cast<qint32>(b.size() + 6)).byte(1).byte(1);
        w.b.insert(w.b.end(), b.begin(), b.end());
        return w.b;
    }

    Bytes b;

private:
    Wire& raw(const void* p, int n)
    {
        // The test machines are little-endian, as the Ice encoding.
        const auto* c = static_cast<const Ice::Byte*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

template<class T>
Bytes encode(const T& v)
{
    return CorvanelTest::encodeRaw(communicator(), v);
}

template<class T>
Bytes encodeEncapsulated(const T& v)
{
    return CorvanelTest::encodeEncaps(communicator(), v);
}

template<class T>
T decodeEncapsulated(const Bytes& bytes, const std::shared_ptr<Ice::Communicator>& c = communicator())
{
    return CorvanelTest::decodeEncaps<T>(c, bytes);
}

// The ACLTarget slice, marked last: id, hsetid, additionalFields.
void aclTargetSlice(Wire& w, long long id, long long hsetid, const QMap<QString, QString>& fields)
{
    w.byte(0x20).i64(id).i64(hsetid).size(fields.size());
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        w.qstr(it.key()).qstr(it.value());
    }
}

// --- classes ---------------------------------------------------------------------------

TEST(SliceClasses, UserGoldenBytes)
{
    auto user = std::make_shared<Strovex::User>();
    user->id = 7;
    user->hsetid = 3;
    user->additionalFields = {{"k", "v"}};
    user->name = "ann";
    user->isEnabled = true;
    user->createdOn = 1000;
    user->modifiedOn = 2000;
    user->groups = {5, 6};
    user->firstname = "A";
    user->lastname = "B";

    Wire w;
    w.byte(1);                            // instance follows inline
    w.byte(0x01).istr("::Strovex::User"); // first slice: type id as a string
    w.qstr("ann").byte(1).i64(1000).i64(2000).longs({5, 6}).qstr("A").qstr("B");
    aclTargetSlice(w, 7, 3, {{"k", "v"}});
    EXPECT_EQ(encodeEncapsulated(user), w.encapsulated());

    auto back = decodeEncapsulated<std::shared_ptr<Strovex::User>>(w.encapsulated());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "ann");
    EXPECT_TRUE(back->isEnabled);
    EXPECT_EQ(back->groups, (QList<long long>{5, 6}));
    EXPECT_EQ(back->id, 7);
    EXPECT_EQ(back->hsetid, 3);
    EXPECT_EQ(back->additionalFields.value("k"), "v");
}

TEST(SliceClasses, GroupWritesItsOptionalParentOnlyWhenSet)
{
    auto group = std::make_shared<Strovex::Group>();
    group->id = 4;
    group->name = "ops";
    group->createdOn = 1;
    group->modifiedOn = 2;
    group->users = {9};

    Wire unset;
    unset.byte(1).byte(0x01).istr("::Strovex::Group");
    unset.qstr("ops").i64(1).i64(2).longs({9});
    aclTargetSlice(unset, 4, -1, {});
    EXPECT_EQ(encodeEncapsulated(group), unset.encapsulated());
    auto back = decodeEncapsulated<std::shared_ptr<Strovex::Group>>(unset.encapsulated());
    EXPECT_FALSE(back->parentGroup);

    // A parent of 0 is set, and distinct from none: tag 0, format F8, end marker, and
    // the slice flagged as holding optional members.
    group->parentGroup = 0;
    Wire set;
    set.byte(1).byte(0x05).istr("::Strovex::Group");
    set.qstr("ops").i64(1).i64(2).longs({9});
    set.byte(0x03).i64(0).byte(0xFF);
    aclTargetSlice(set, 4, -1, {});
    EXPECT_EQ(encodeEncapsulated(group), set.encapsulated());
    back = decodeEncapsulated<std::shared_ptr<Strovex::Group>>(set.encapsulated());
    ASSERT_TRUE(back->parentGroup);
    EXPECT_EQ(*back->parentGroup, 0);
}

TEST(SliceClasses, ApiKeyGoldenBytes)
{
    auto key = std::make_shared<Strovex::ApiKey>();
    key->id = 2;
    key->key = "s3cr";
    key->userId = 11;
    key->description = "ci";

    Wire w;
    w.byte(1).byte(0x01).istr("::Strovex::ApiKey");
    w.qstr("s3cr").i64(11).qstr("ci");
    aclTargetSlice(w, 2, -1, {});
    EXPECT_EQ(encodeEncapsulated(key), w.encapsulated());
}

TEST(SliceClasses, DefaultsOfTheTargetClasses)
{
    const std::shared_ptr<Strovex::ACLTarget> targets[] = {
        std::make_shared<Strovex::ACLTarget>(), std::make_shared<Strovex::User>(), std::make_shared<Strovex::Group>(),
        std::make_shared<Strovex::ApiKey>()};
    for (const auto& t : targets) {
        EXPECT_EQ(t->id, 0) << t->ice_id();
        EXPECT_EQ(t->hsetid, -1) << t->ice_id();
        EXPECT_TRUE(t->additionalFields.isEmpty()) << t->ice_id();
    }
    Strovex::AccessRight right;
    EXPECT_EQ(right.id, 0);
    EXPECT_TRUE(right.name.isEmpty());
    EXPECT_FALSE(right.parent);
    EXPECT_TRUE(right.children.isEmpty());
}

TEST(SliceClasses, CloneCopiesListsAndMaps)
{
    auto user = std::make_shared<Strovex::User>();
    user->groups = {1, 2};
    user->additionalFields = {{"a", "b"}};
    auto copy = std::dynamic_pointer_cast<Strovex::User>(user->ice_clone());
    ASSERT_TRUE(copy);
    user->groups.append(3);
    user->additionalFields.insert("c", "d");
    EXPECT_EQ(copy->groups, (QList<long long>{1, 2}));
    EXPECT_EQ(copy->additionalFields.size(), 1);
}

// --- structures ------------------------------------------------------------------------

TEST(SliceStructs, SessionInfoGoldenBytes)
{
    Strovex::SessionInfo info{"10.0.0.1", "", 42, 1700000000000LL};
    Wire w;
    w.qstr("10.0.0.1").qstr("").i64(42).i64(1700000000000LL);
    EXPECT_EQ(encode(info), w.b);
}

TEST(SliceStructs, SystemInfoGoldenBytes)
{
    Strovex::SystemInfo info;
    info.kernelInformation = "Linux";
    info.processors = {"cpu0", "cpu1"};
    info.uptime = 60;
    info.cpuUsage = 12.5;
    info.freeMemory = 1;
    info.totalMemory = 2;
    info.freeSwap = 3;
    info.totalSwap = 4;
    info.disks = {Strovex::DiskInfo{"/dev/sda1", "/", 100, 40, 60, 40.0}};

    Wire w;
    w.qstr("Linux").size(2).qstr("cpu0").qstr("cpu1").i32(60).f64(12.5);
    w.i64(1).i64(2).i64(3).i64(4);
    w.size(1).qstr("/dev/sda1").qstr("/").i64(100).i64(40).i64(60).f64(40.0);
    EXPECT_EQ(encode(info), w.b);

    info.disks.clear();
    const Bytes noDisks = encode(info);
    EXPECT_EQ(noDisks.back(), 0); // an empty disk list is the size byte 0
}

// --- enumerations ----------------------------------------------------------------------

TEST(SliceEnums, ValuesOnTheWire)
{
    EXPECT_EQ(encode(Strovex::FileTransferType::Download), Bytes{1});
    EXPECT_EQ(encode(Strovex::FileTransferType::Stream), Bytes{3});
    EXPECT_EQ(encode(Strovex::TransferDataFilterTypeList{Strovex::TransferDataFilterType::Compression,
                                                         Strovex::TransferDataFilterType::Compression}),
              (Bytes{2, 1, 1}));
    EXPECT_EQ(sizeof(Strovex::FileTransferType), 1u);
}

std::string marshalReason(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Ice::MarshalException& e) {
        return e.reason;
    }
    return "no exception";
}

TEST(SliceEnums, OutOfRangeIsRefusedBothWays)
{
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };
    auto writeTransfer = [](int v) { return [v] { encode(static_cast<Strovex::FileTransferType>(v)); }; };
    auto readTransfer = [](int v) {
        return [v] {
            // The stream reads the vector in place: it must outlive the stream.
            const Bytes bytes{static_cast<Ice::Byte>(v)};
            Ice::InputStream in(communicator(), bytes);
            Strovex::FileTransferType t;
            in.read(t);
        };
    };
    auto writeFilter = [](int v) { return [v] { encode(static_cast<Strovex::TransferDataFilterType>(v)); }; };
    auto readFilter = [](int v) {
        return [v] {
            const Bytes bytes{static_cast<Ice::Byte>(v)};
            Ice::InputStream in(communicator(), bytes);
            Strovex::TransferDataFilterType t;
            in.read(t);
        };
    };
    const Case cases[] = {
        {"write transfer 0", writeTransfer(0)}, {"write transfer 4", writeTransfer(4)},
        {"read transfer 0", readTransfer(0)},   {"read transfer 4", readTransfer(4)},
        {"write filter 0", writeFilter(0)},     {"write filter 2", writeFilter(2)},
        {"read filter 0", readFilter(0)},       {"read filter 2", readFilter(2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(marshalReason(c.run), "enumerator out of range") << c.name;
    }
}

// --- access rights ---------------------------------------------------------------------

// A root "*" (id 1) and its child "strovex" (id 2), linked both ways.
Strovex::AccessRightList rootAndChild()
{
    auto root = std::make_shared<Strovex::AccessRight>();
    root->id = 1;
    root->name = "*";
    auto child = std::make_shared<Strovex::AccessRight>();
    child->id = 2;
    child->name = "strovex";
    child->parent = root;
    root->children.append(child);
    return Strovex::AccessRightList{root, child};
}

TEST(AccessRights, RootAndChildRoundTrip)
{
    const Bytes bytes = encodeEncapsulated(rootAndChild());
    auto list = decodeEncapsulated<Strovex::AccessRightList>(bytes);
    ASSERT_EQ(list.size(), 2);
    const auto& root = list[0];
    const auto& child = list[1];
    EXPECT_EQ(root->id, 1);
    EXPECT_EQ(root->name, "*");
    EXPECT_FALSE(root->parent);
    ASSERT_EQ(root->children.size(), 1);
    EXPECT_EQ(root->children[0], child); // the very same instance, not a copy
    EXPECT_EQ(child->id, 2);
    EXPECT_EQ(child->name, "strovex");
    EXPECT_EQ(child->parent, root);
    EXPECT_TRUE(child->children.isEmpty());
}

TEST(AccessRights, ReceiverWithoutAcceptClassCyclesRejectsTheTree)
{
    const Bytes bytes = encodeEncapsulated(rootAndChild());
    auto strict = makeCommunicator(false);
    EXPECT_THROW(
        {
            Ice::InputStream in(strict, bytes);
            Strovex::AccessRightList list;
            in.startEncapsulation();
            in.read(list);
            in.readPendingValues();
        },
        Ice::MarshalException);
    strict->destroy();
}

struct Watched
{
    std::weak_ptr<Strovex::AccessRight> root;
    std::weak_ptr<Strovex::AccessRight> child;
    bool alive() const { return !root.expired() || !child.expired(); }
};

Watched watch(const Strovex::AccessRightList& list) { return Watched{list[0], list[1]}; }

TEST(AccessRights, ReleasingTheListFreesTheCycle)
{
    Watched w;
    {
        auto list = decodeEncapsulated<Strovex::AccessRightList>(encodeEncapsulated(rootAndChild()));
        w = watch(list);
        ASSERT_TRUE(w.alive());
    }
    EXPECT_FALSE(w.alive());

    {
        auto built = rootAndChild();
        w = watch(built);
    }
    EXPECT_FALSE(w.alive());
}

TEST(AccessRights, AGraphStillHeldElsewhereStaysIntact)
{
    Watched w;
    std::shared_ptr<Strovex::AccessRight> kept;
    {
        auto list = rootAndChild();
        w = watch(list);
        kept = list[1];
    }
    ASSERT_TRUE(w.alive());
    EXPECT_EQ(kept->parent, w.root.lock()); // links untouched while a node is held
    ASSERT_EQ(kept->parent->children.size(), 1);
    kept->parent->children.clear(); // whoever keeps single nodes breaks their cycle
    kept.reset();
    EXPECT_FALSE(w.alive());
}

TEST(AccessRights, ACopyOfTheListKeepsTheGraphUntilItGoes)
{
    Watched w;
    Strovex::AccessRightList copy;
    {
        auto list = rootAndChild();
        w = watch(list);
        copy = list;
    }
    ASSERT_TRUE(w.alive());
    EXPECT_EQ(copy[1]->parent, copy[0]);
    copy = Strovex::AccessRightList(); // replacing the last copy frees the graph
    EXPECT_FALSE(w.alive());

    auto cleared = rootAndChild();
    w = watch(cleared);
    cleared.clear();
    EXPECT_FALSE(w.alive());
}

// --- type ids --------------------------------------------------------------------------

TEST(SliceTypeIds, InterfacesListTheirIdsSorted)
{
    using Ids = std::vector<std::string>;
    const std::string emitter = "::Rimefold::SignalEmitter";
    struct Case
    {
        std::shared_ptr<Ice::Object> servant;
        Ids ids;
    };
    const Case cases[] = {
        {std::make_shared<StrovexTest::MasterStub>(), {"::Ice::Object", emitter, "::Strovex::Master"}},
        {std::make_shared<StrovexTest::AuthManagerStub>(),
         {"::Glacier2::PermissionsVerifier", "::Ice::Object", "::Strovex::AuthManager"}},
        {std::make_shared<StrovexTest::SessionStub>(), {"::Glacier2::Session", "::Ice::Object", "::Strovex::Session"}},
        {std::make_shared<StrovexTest::SessionManagerStub>(),
         {"::Glacier2::SessionManager", "::Ice::Object", emitter, "::Strovex::SessionManager"}},
        {std::make_shared<StrovexTest::UserManagerStub>(), {"::Ice::Object", emitter, "::Strovex::UserManager"}},
        {std::make_shared<StrovexTest::NodeStub>(), {"::Ice::Object", emitter, "::Strovex::Node"}},
        {std::make_shared<StrovexTest::NodeInfoStub>(), {"::Ice::Object", emitter, "::Strovex::NodeInfo"}},
        {std::make_shared<StrovexTest::FileTransferStub>(), {"::Ice::Object", emitter, "::Strovex::FileTransfer"}},
        {std::make_shared<StrovexTest::HSetManagerStub>(), {"::Ice::Object", emitter, "::Strovex::HSetManager"}},
        {std::make_shared<StrovexTest::ACLManagerStub>(), {"::Ice::Object", emitter, "::Strovex::ACLManager"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.servant->ice_ids(Ice::emptyCurrent), c.ids) << c.ids.back();
        EXPECT_EQ(c.servant->ice_id(Ice::emptyCurrent), c.ids.back());
        EXPECT_TRUE(c.servant->ice_isA("::Ice::Object", Ice::emptyCurrent));
        EXPECT_FALSE(c.servant->ice_isA("::Qsm::Master", Ice::emptyCurrent));
    }
}

TEST(SliceTypeIds, ClassesAndTheException)
{
    EXPECT_EQ(Strovex::ACLTarget::ice_staticId(), "::Strovex::ACLTarget");
    EXPECT_EQ(Strovex::User::ice_staticId(), "::Strovex::User");
    EXPECT_EQ(Strovex::Group::ice_staticId(), "::Strovex::Group");
    EXPECT_EQ(Strovex::ApiKey::ice_staticId(), "::Strovex::ApiKey");
    EXPECT_EQ(Strovex::AccessRight::ice_staticId(), "::Strovex::AccessRight");
    EXPECT_EQ(Strovex::Error::ice_staticId(), "::Strovex::Error");
    EXPECT_EQ(Strovex::Error("gone").message, "gone");

    // One slice after its flags byte: the type id, then the message.
    Ice::OutputStream out(communicator());
    out.startEncapsulation();
    out.writeException(Strovex::Error("x"));
    out.endEncapsulation();
    Wire w;
    w.istr("::Strovex::Error").qstr("x");
    const Bytes header = Wire().encapsulated();
    const Bytes written(out.b.begin(), out.b.end());
    ASSERT_EQ(written.size(), header.size() + 1 + w.b.size());
    EXPECT_EQ(Bytes(written.begin() + header.size() + 1, written.end()), w.b);
}

TEST(SliceTypeIds, FactoriesOfEveryClassAreKnown)
{
    // A reader must create each class from its id alone: read a base-typed reference.
    const std::shared_ptr<Strovex::ACLTarget> values[] = {
        std::make_shared<Strovex::ACLTarget>(), std::make_shared<Strovex::User>(), std::make_shared<Strovex::Group>(),
        std::make_shared<Strovex::ApiKey>()};
    for (const auto& v : values) {
        auto back = decodeEncapsulated<std::shared_ptr<Strovex::ACLTarget>>(encodeEncapsulated(v));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ice_id(), v->ice_id());
    }
}

} // namespace
