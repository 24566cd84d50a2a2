// The master's platform services over a real loopback connection: declared and
// undeclared exceptions, subclasses the caller does not know, enumeration ranges on
// both sides, operation modes, and class instances in requests and replies.
#include "qsmwirebytes.h"

#include "testsupport/iceloopback.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/switchentryproperties.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/entrypropertiesmanager.h"
#include "common/slice/services/isomanager.h"
#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/master.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodemonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace {

using namespace qsmwire;

// Signal subscriptions are not under test here.
#define NO_SIGNALS \
    void connect(std::shared_ptr<Rimefold::SignalForwarderPrx>, std::string, const Ice::Current&) override {} \
    void connectSignals(std::shared_ptr<Rimefold::SignalForwarderPrx>, Rimefold::SignalList, const Ice::Current&) \
        override \
    {} \
    void disconnect(std::shared_ptr<Rimefold::SignalForwarderPrx>, std::string, const Ice::Current&) override {}

class ResourceManagerI : public Qsm::CustomResourceManager
{
public:
    NO_SIGNALS

    Strovex::StringList getResourceKeys(const Ice::Current&) override { return {}; }

    std::shared_ptr<Strovex::FileTransferPrx> getResourceProxy(QString key, Qsm::ResourceProxyType type,
                                                               const Ice::Current&) override
    {
        ++calls;
        lastType = type;
        if (key == "right")
            throw Qsm::RightError("no right on " + key);
        if (key == "access")
            throw Qsm::ResourceAccessError("cannot read " + key);
        if (key == "entity")
            throw Qsm::EntityError("not declared", "details");
        return nullptr;
    }

    std::atomic<int> calls{0};
    Qsm::ResourceProxyType lastType = Qsm::ResourceProxyType::Download;
};

class NodeInfoI : public Qsm::NodeInfo
{
public:
    NO_SIGNALS

    QString getName(const Ice::Current&) const override { return "node1"; }
    Strovex::VersionInfo getStrovexVersionInfo(const Ice::Current&) const override { return {}; }
    Strovex::SystemInfo getSystemInfo(const Ice::Current&) const override { return {}; }
    Strovex::ServiceInfo getServiceInfo(const Ice::Current&) const override { return {}; }

    bool canBuild(std::shared_ptr<Qsm::EntityEntry> entry, const Ice::Current&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        received = {entry};
        return entry != nullptr;
    }
    bool canBuildAll(std::shared_ptr<Qsm::EntityEntry> entry, Qsm::EntityEntryList done, const Ice::Current&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        received = done;
        received.prepend(entry);
        return true;
    }
    Strovex::VersionInfo getVersionInfo(const Ice::Current&) override { return {"1.2.3", "", "abc"}; }
    QsmNode::ResourceInfo getResourceInfo(const Ice::Current&) override
    {
        return {{8, 16384}, {2, 4096}, {{"eth1", "enp3s0"}}, 2};
    }
    Qsm::PlatformInfoMap getPlatforms(const Ice::Current&) override
    {
        return {{"WifiAP", {"WifiAP", false, ""}}, {"HybridNetcard", {"HybridNetcard", true, ""}}};
    }
    Strovex::LongList getEntityDefineIds(const Ice::Current&) override { return {1LL << 40, -1}; }
    std::shared_ptr<Qsm::NodeMonitorPrx> getNodeMonitor(const Ice::Current&) override { return nullptr; }

    std::mutex mutex;
    Qsm::EntityEntryList received;
};

class PropertiesManagerI : public Qsm::EntryPropertiesManager
{
public:
    NO_SIGNALS

    std::shared_ptr<Qsm::EntryProperties> getProperties(std::shared_ptr<Qsm::Entry> e, const Ice::Current&) override
    {
        received = e;
        if (std::dynamic_pointer_cast<Qsm::WireEntry>(e)) {
            return nullptr;
        }
        auto props = std::make_shared<Qsm::SwitchEntryProperties>();
        props->supportedImplementation.insert(Qsm::SwitchType::StandardSwitch, "standard");
        return props;
    }

    std::shared_ptr<Qsm::Entry> received;
};

// Answers every request with scripted bytes and records the mode it was sent with.
class ScriptedServant : public Ice::Blobject
{
public:
    bool ice_invoke(std::vector<Ice::Byte>, std::vector<Ice::Byte>& out, const Ice::Current& current) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastOperation = current.operation;
        lastMode = current.mode;
        out = reply;
        return replyOk;
    }

    std::mutex mutex;
    Bytes reply;
    bool replyOk = true;
    std::string lastOperation;
    Ice::OperationMode lastMode = Ice::OperationMode::Normal;
};

// A QsmError subclass that no process here knows, in the sliced format.
Bytes unknownSubclassOfQsmError(const QString& reason)
{
    Wire reasonText;
    reasonText.text(reason);
    return Wire()
        .byte(SliceSize)
        .iceString("::QsmTest::NotKnownHere")
        .i32(4 + 4)
        .i32(77)
        .byte(SliceSize | LastSlice)
        .iceString("::Qsm::QsmError")
        .i32(4 + static_cast<std::int32_t>(reasonText.b.size()))
        .append(reasonText)
        .encapsulated()
        .b;
}

TEST(QsmErrors, DeclaredErrorsArriveAsThemselves)
{
    CorvanelTest::IceLoopback net;
    auto servant = std::make_shared<ResourceManagerI>();
    auto crm = net.serve<Qsm::CustomResourceManagerPrx>(servant);

    try {
        crm->getResourceProxy("right", Qsm::ResourceProxyType::Upload);
        FAIL() << "no exception";
    } catch (const Qsm::RightError& e) {
        EXPECT_EQ(e.reason, "no right on right");
        EXPECT_EQ(e.ice_id(), "::Qsm::RightError");
    }
    // Both are QsmErrors: one handler catches them together.
    for (const char* key : {"right", "access"}) {
        try {
            crm->getResourceProxy(key, Qsm::ResourceProxyType::Delete);
            FAIL() << "no exception";
        } catch (const Qsm::QsmError& e) {
            EXPECT_FALSE(e.reason.isEmpty());
        }
    }
    EXPECT_THROW(crm->getResourceProxy("access", Qsm::ResourceProxyType::Download), Qsm::ResourceAccessError);
    // EntityError is a QsmError, but this operation does not declare it.
    EXPECT_THROW(crm->getResourceProxy("entity", Qsm::ResourceProxyType::Download), Ice::UnknownUserException);
    EXPECT_EQ(crm->getResourceProxy("null", Qsm::ResourceProxyType::Delete), nullptr);
    EXPECT_EQ(servant->lastType, Qsm::ResourceProxyType::Delete);
}

TEST(QsmErrors, ExceptionSlicesCarryTheirMembers)
{
    // A default EntityError: its own slice with an empty text, then QsmError's. Every
    // exception slice carries its type id; Ice sets no slice flags in the compact format.
    Ice::OutputStream out(communicator());
    out.startEncapsulation();
    out.writeException(Qsm::EntityError());
    out.endEncapsulation();
    const Bytes expected = Wire()
                               .byte(0)
                               .iceString("::Qsm::EntityError")
                               .size(0)
                               .byte(0)
                               .iceString("::Qsm::QsmError")
                               .size(0)
                               .encapsulated()
                               .b;
    EXPECT_EQ(hex(Bytes(out.b.begin(), out.b.end())), hex(expected));

    const Qsm::QsmError& base = Qsm::EntityError("r", "d");
    EXPECT_EQ(base.ice_id(), "::Qsm::EntityError");
}

TEST(QsmErrors, ServantSendsTheDeclaredErrorsSliced)
{
    // With slice sizes, a caller that lacks a subclass can still skip to a base it knows.
    CorvanelTest::IceLoopback net;
    auto crm = net.serve<Qsm::CustomResourceManagerPrx>(std::make_shared<ResourceManagerI>());
    Ice::OutputStream params(net.client);
    params.startEncapsulation();
    params.write(QString("right"));
    params.write(Qsm::ResourceProxyType::Download);
    params.endEncapsulation();
    std::vector<Ice::Byte> reply;
    ASSERT_FALSE(crm->ice_invoke("getResourceProxy", Ice::OperationMode::Normal,
                                 std::vector<Ice::Byte>(params.b.begin(), params.b.end()), reply));
    ASSERT_GT(reply.size(), 7u);
    EXPECT_TRUE(reply[6] & SliceSize) << hex(reply);
}

TEST(QsmErrors, UnknownSubclassArrivesAsQsmErrorWithItsReason)
{
    CorvanelTest::IceLoopback net;
    auto scripted = std::make_shared<ScriptedServant>();
    scripted->reply = unknownSubclassOfQsmError("kept reason");
    scripted->replyOk = false;
    auto master = net.serve<Qsm::MasterPrx>(scripted);
    try {
        master->downloadClient(Qsm::ClientType::Windows);
        FAIL() << "no exception";
    } catch (const Qsm::RightError&) {
        FAIL() << "arrived as an unrelated subclass";
    } catch (const Qsm::QsmError& e) {
        EXPECT_EQ(e.ice_id(), "::Qsm::QsmError");
        EXPECT_EQ(e.reason, "kept reason");
    }
    EXPECT_EQ(scripted->lastOperation, "downloadClient");
}

TEST(QsmEnumerations, RefusedBeforeSendingAndWhenReceived)
{
    CorvanelTest::IceLoopback net;
    auto servant = std::make_shared<ResourceManagerI>();
    auto crm = net.serve<Qsm::CustomResourceManagerPrx>(servant);

    try {
        crm->getResourceProxy("k", static_cast<Qsm::ResourceProxyType>(3));
        FAIL() << "sent an out-of-range value";
    } catch (const Ice::MarshalException& e) {
        EXPECT_EQ(e.reason, "enumerator out of range");
    }
    EXPECT_EQ(servant->calls, 0);

    // The same request built by hand reaches the servant, which refuses to read it.
    Ice::OutputStream params(net.client);
    params.startEncapsulation();
    params.write(QString("k"));
    params.writeEnum(3, 3); // a peer whose enumeration goes further
    params.endEncapsulation();
    std::vector<Ice::Byte> reply;
    try {
        crm->ice_invoke("getResourceProxy", Ice::OperationMode::Normal,
                        std::vector<Ice::Byte>(params.b.begin(), params.b.end()), reply);
        FAIL() << "the servant read an out-of-range value";
    } catch (const Ice::UnknownLocalException& e) {
        EXPECT_NE(e.unknown.find("enumerator out of range"), std::string::npos) << e.unknown;
    }
    EXPECT_EQ(servant->calls, 0);

    crm->getResourceProxy("k", Qsm::ResourceProxyType::Delete);
    EXPECT_EQ(servant->calls, 1);
}

TEST(QsmModes, ProxiesSendTheDeclaredModes)
{
    using Mode = Ice::OperationMode;
    CorvanelTest::IceLoopback net;
    auto scripted = std::make_shared<ScriptedServant>();
    // Every call fails on the reply; only what was sent matters here.
    scripted->reply = Wire().encapsulated().b;
    scripted->replyOk = false;
    auto master = net.serve<Qsm::MasterPrx>(scripted);
    auto nodeInfo = Ice::uncheckedCast<Qsm::NodeInfoPrx>(master);
    auto monitor = Ice::uncheckedCast<Qsm::NodeMonitorPrx>(master);
    auto macs = Ice::uncheckedCast<Qsm::MacAddressManagerPrx>(master);
    auto props = Ice::uncheckedCast<Qsm::EntryPropertiesManagerPrx>(master);
    auto crm = Ice::uncheckedCast<Qsm::CustomResourceManagerPrx>(master);
    auto isos = Ice::uncheckedCast<Qsm::IsoManagerPrx>(master);

    struct Row
    {
        const char* operation;
        Mode mode;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"getEntityCatalog", Mode::Normal, [&] { master->getEntityCatalog(); }},
        {"getTopologyCatalog", Mode::Normal, [&] { master->getTopologyCatalog(); }},
        {"getTopologyManager", Mode::Normal, [&] { master->getTopologyManager(); }},
        {"getEntryPropertiesManager", Mode::Normal, [&] { master->getEntryPropertiesManager(); }},
        {"getJobManager", Mode::Idempotent, [&] { master->getJobManager(); }},
        {"getMacAddressManager", Mode::Idempotent, [&] { master->getMacAddressManager(); }},
        {"getEntryNodeInfoMap", Mode::Normal, [&] { master->getEntryNodeInfoMap(nullptr); }},
        {"getVersionInfo", Mode::Idempotent, [&] { master->getVersionInfo(); }},
        {"getCatalogImporter", Mode::Idempotent, [&] { master->getCatalogImporter(); }},
        {"getCustomResourceManager", Mode::Idempotent, [&] { master->getCustomResourceManager(); }},
        {"getIsoManager", Mode::Idempotent, [&] { master->getIsoManager(); }},
        {"getEntryMaker", Mode::Idempotent, [&] { master->getEntryMaker(); }},
        {"getTopoGateManager", Mode::Idempotent, [&] { master->getTopoGateManager(); }},
        {"downloadClient", Mode::Idempotent, [&] { master->downloadClient(Qsm::ClientType::Linux); }},
        {"canBuild", Mode::Normal, [&] { nodeInfo->canBuild(nullptr); }},
        {"canBuildAll", Mode::Normal, [&] { nodeInfo->canBuildAll(nullptr, {}); }},
        {"getVersionInfo", Mode::Idempotent, [&] { nodeInfo->getVersionInfo(); }},
        {"getResourceInfo", Mode::Idempotent, [&] { nodeInfo->getResourceInfo(); }},
        {"getPlatforms", Mode::Normal, [&] { nodeInfo->getPlatforms(); }},
        {"getEntityDefineIds", Mode::Normal, [&] { nodeInfo->getEntityDefineIds(); }},
        {"getNodeMonitor", Mode::Normal, [&] { nodeInfo->getNodeMonitor(); }},
        {"getEntityMonitorDataMap", Mode::Normal, [&] { monitor->getEntityMonitorDataMap(); }},
        {"generateRandomAddress", Mode::Normal, [&] { macs->generateRandomAddress(""); }},
        {"getVendorFromPrefix", Mode::Normal, [&] { macs->getVendorFromPrefix("00:11:22"); }},
        {"getVendorList", Mode::Normal, [&] { macs->getVendorList(); }},
        {"getProperties", Mode::Normal, [&] { props->getProperties(nullptr); }},
        {"getResourceKeys", Mode::Normal, [&] { crm->getResourceKeys(); }},
        {"getResourceProxy", Mode::Normal, [&] { crm->getResourceProxy("k", Qsm::ResourceProxyType::Upload); }},
        {"getIsoStorages", Mode::Normal, [&] { isos->getIsoStorages(); }},
        {"getIsos", Mode::Normal, [&] { isos->getIsos(); }},
        {"requestIsoUploadProxy", Mode::Normal, [&] { isos->requestIsoUploadProxy("iso:/a.iso"); }},
        {"removeIso", Mode::Normal, [&] { isos->removeIso("iso:/a.iso"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        EXPECT_THROW(row.call(), Ice::Exception);
        std::lock_guard<std::mutex> lock(scripted->mutex);
        EXPECT_EQ(scripted->lastOperation, row.operation);
        EXPECT_EQ(scripted->lastMode, row.mode);
    }
}

TEST(QsmModes, ServantRefusesAnotherMode)
{
    CorvanelTest::IceLoopback net;
    auto servant = std::make_shared<ResourceManagerI>();
    auto crm = net.serve<Qsm::CustomResourceManagerPrx>(servant);
    const Bytes empty = Wire().encapsulated().b;
    std::vector<Ice::Byte> reply;
    EXPECT_TRUE(crm->ice_invoke("getResourceKeys", Ice::OperationMode::Normal, empty, reply));
    EXPECT_THROW(crm->ice_invoke("getResourceKeys", Ice::OperationMode::Idempotent, empty, reply), Ice::Exception);

    auto nodeInfo = net.serve<Qsm::NodeInfoPrx>(std::make_shared<NodeInfoI>());
    EXPECT_TRUE(nodeInfo->ice_invoke("getVersionInfo", Ice::OperationMode::Idempotent, empty, reply));
    EXPECT_THROW(nodeInfo->ice_invoke("getVersionInfo", Ice::OperationMode::Normal, empty, reply), Ice::Exception);
    EXPECT_THROW(nodeInfo->ice_invoke("getPlatforms", Ice::OperationMode::Idempotent, empty, reply), Ice::Exception);
}

// The node proxies push entity ids as `long` (addEntity, removeEntity); on this target
// that is the full 64 bits of the Slice id.
static_assert(sizeof(long) == sizeof(qint64), "entity ids pushed as long would be narrowed");

TEST(QsmNodeInfo, EntriesKeepTheirClassesAndTypeIdsMatch)
{
    CorvanelTest::IceLoopback net;
    auto servant = std::make_shared<NodeInfoI>();
    auto nodeInfo = net.serve<Qsm::NodeInfoPrx>(servant);

    EXPECT_TRUE(nodeInfo->ice_isA("::Strovex::NodeInfo"));
    EXPECT_TRUE(nodeInfo->ice_isA("::Rimefold::SignalEmitter"));
    EXPECT_FALSE(nodeInfo->ice_isA("::Qsm::NodeMonitor"));
    EXPECT_EQ(nodeInfo->ice_ids(),
              (std::vector<std::string>{"::Ice::Object", "::Qsm::NodeInfo", "::Rimefold::SignalEmitter",
                                        "::Strovex::NodeInfo"}));

    auto domain = std::make_shared<Qsm::DomainEntry>();
    domain->shortName = "vm";
    auto wire = std::make_shared<Qsm::WireEntry>();
    EXPECT_TRUE(nodeInfo->canBuildAll(domain, {wire, domain, nullptr}));
    {
        std::lock_guard<std::mutex> lock(servant->mutex);
        ASSERT_EQ(servant->received.size(), 4);
        EXPECT_TRUE(std::dynamic_pointer_cast<Qsm::DomainEntry>(servant->received[0]));
        EXPECT_TRUE(std::dynamic_pointer_cast<Qsm::WireEntry>(servant->received[1]));
        EXPECT_EQ(servant->received[0], servant->received[2]); // one instance, sent once
        EXPECT_EQ(servant->received[3], nullptr);
    }
    EXPECT_FALSE(nodeInfo->canBuild(nullptr));

    const auto platforms = nodeInfo->getPlatforms();
    EXPECT_EQ(platforms.keys(), (QList<QString>{"HybridNetcard", "WifiAP"}));
    EXPECT_FALSE(platforms.value("WifiAP").available);
    EXPECT_EQ(nodeInfo->getResourceInfo().maxResources.memory, 16384);
    EXPECT_EQ(nodeInfo->getEntityDefineIds(), (QList<long long>{1LL << 40, -1})); // 64-bit ids intact
    EXPECT_EQ(nodeInfo->getNodeMonitor(), nullptr);
    EXPECT_EQ(nodeInfo->getName(), "node1");
}

TEST(QsmEntryProperties, ReplyKeepsItsClassAndWrongClassesFail)
{
    CorvanelTest::IceLoopback net;
    auto servant = std::make_shared<PropertiesManagerI>();
    auto manager = net.serve<Qsm::EntryPropertiesManagerPrx>(servant);

    auto domain = std::make_shared<Qsm::DomainEntry>();
    domain->baseUuid = QUuid::createUuid();
    const auto props = manager->getProperties(domain);
    const auto switchProps = std::dynamic_pointer_cast<Qsm::SwitchEntryProperties>(props);
    ASSERT_TRUE(switchProps);
    EXPECT_EQ(switchProps->supportedImplementation.value(Qsm::SwitchType::StandardSwitch), "standard");
    const auto received = std::dynamic_pointer_cast<Qsm::DomainEntry>(servant->received);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->baseUuid, domain->baseUuid);

    EXPECT_EQ(manager->getProperties(std::make_shared<Qsm::WireEntry>()), nullptr);

    // A reply holding a class that is not EntryProperties fails the call.
    auto scripted = std::make_shared<ScriptedServant>();
    scripted->reply = encodeEncaps(std::make_shared<Qsm::Folder>());
    auto wrong = net.serve<Qsm::EntryPropertiesManagerPrx>(scripted);
    EXPECT_THROW(wrong->getProperties(nullptr), Ice::UnexpectedObjectException);
}

} // namespace
