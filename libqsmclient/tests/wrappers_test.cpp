// Every call wrapper of the Qt proxies the client uses, reached on the live stand-in
// through the router: its declared failure, an empty exception callback, cancel, its
// in-parameters as sent (64-bit values unchanged) and, for the master, its results.

#include "testsupport/clientsuite.h"
#include "testsupport/waitfor.h"

#include "rimefold/baseqprx.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"

#include "common/slice/entities/captureProxies.h"
#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/services/customresourcemanagerProxies.h"
#include "common/slice/entities/domainProxies.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/entities/entityinfoProxies.h"
#include "common/slice/services/entrypropertiesmanagerProxies.h"
#include "common/slice/entities/hybridnetcardProxies.h"
#include "common/slice/services/isomanagerProxies.h"
#include "common/slice/jobs/jobProxies.h"
#include "common/slice/jobs/jobmanagerProxies.h"
#include "common/slice/services/macaddressmanagerProxies.h"
#include "common/slice/services/masterProxies.h"
#include "common/slice/entities/memorydumpProxies.h"
#include "common/slice/services/nodeinfoProxies.h"
#include "common/slice/topology/topogatemanagerProxies.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "common/slice/entities/wifiapProxies.h"
#include "strovex/slice/accessrightsProxies.h"
#include "strovex/slice/hsetmanagerProxies.h"
#include "strovex/slice/masterProxies.h"
#include "strovex/slice/nodeinfoProxies.h"
#include "strovex/slice/sessionManagerProxies.h"
#include "strovex/slice/usermanagerProxies.h"
#include "common/slice/entities/capture.h"
#include "common/slice/catalogs/catalog.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/entities/domain.h"
#include "common/slice/entities/entity.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/services/entrypropertiesmanager.h"
#include "common/slice/entities/hybridnetcard.h"
#include "common/slice/services/isomanager.h"
#include "common/slice/jobs/job.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/master.h"
#include "common/slice/entities/memorydump.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topology.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/entities/wifiap.h"
#include "strovex/slice/accessrights.h"
#include "strovex/slice/hsetmanager.h"
#include "strovex/slice/master.h"
#include "strovex/slice/nodeinfo.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/usermanager.h"
#include <Ice/Ice.h>

#include <cstring>
#include <tuple>
#include <utility>

using StandinControl::FaultKind;

namespace {

constexpr long long bigId = (1LL << 40) + 5;

struct Outcome
{
    int responses = 0;
    int exceptions = 0;
    std::exception_ptr error;
};

// In-parameters: 64-bit integers are 2^40+5, the rest default values.
template<class T>
T inValue()
{
    if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>)
        return T(bigId);
    else
        return T{};
}

template<class F>
struct ResponseOf;
template<class... R>
struct ResponseOf<std::function<void(R...)>>
{
    static std::function<void(R...)> make(const std::shared_ptr<Outcome>& outcome)
    {
        return [outcome](R...) { ++outcome->responses; };
    }
};

template<class C, class P, class... Args, size_t... I>
Rimefold::CancelFunction invokeWith(P* proxy, Rimefold::CancelFunction (C::*wrapper)(Args...),
                                    const std::shared_ptr<Outcome>& outcome, bool withException,
                                    std::index_sequence<I...>)
{
    using Params = std::tuple<std::decay_t<Args>...>;
    constexpr size_t n = sizeof...(I);
    using Response = std::tuple_element_t<n, Params>;
    Rimefold::ExceptionCallback exception;
    if (withException) {
        exception = [outcome](std::exception_ptr error) {
            ++outcome->exceptions;
            outcome->error = error;
        };
    }
    return (proxy->*wrapper)(inValue<std::tuple_element_t<I, Params>>()..., ResponseOf<Response>::make(outcome),
                             exception, nullptr, Ice::noExplicitContext);
}

// Calls `wrapper` with default in-parameters; the callbacks count into `outcome`.
template<class C, class P, class... Args>
Rimefold::CancelFunction invoke(P* proxy, Rimefold::CancelFunction (C::*wrapper)(Args...),
                                const std::shared_ptr<Outcome>& outcome, bool withException)
{
    static_assert(sizeof...(Args) >= 4, "in-parameters, then response, exception, sent and context");
    return invokeWith(proxy, wrapper, outcome, withException, std::make_index_sequence<sizeof...(Args) - 4>());
}

// Whether the wrapper's first in-parameter is a 64-bit integer.
template<class C, class... Args>
constexpr bool firstIsLong(Rimefold::CancelFunction (C::*)(Args...))
{
    if constexpr (sizeof...(Args) > 4) {
        using First = std::tuple_element_t<0, std::tuple<std::decay_t<Args>...>>;
        return std::is_same_v<First, long> || std::is_same_v<First, long long>;
    }
    return false;
}

struct Context
{
    std::shared_ptr<Ice::ObjectPrx> target; // every call goes to the gated master
    std::shared_ptr<Ice::ObjectAdapter> adapter;
};

using Call = std::function<Rimefold::CancelFunction(const Context&, const std::shared_ptr<Outcome>&, bool)>;

struct Row
{
    const char* proxy;
    const char* operation;
    Call call;
    bool firstIsLong;
};

template<class P>
using TypedPrx = typename std::decay_t<decltype(std::declval<P&>()._typedPrx)>::element_type;

// Builds the Qt proxy P over the target, calls, and lets the handle go.
template<class P, class W>
Call callOf(W wrapper)
{
    return [wrapper](const Context& context, const std::shared_ptr<Outcome>& outcome, bool withException) {
        BaseQPrx<P, TypedPrx<P>> handle(Ice::uncheckedCast<TypedPrx<P>>(context.target), context.adapter);
        return invoke(handle.get(), wrapper, outcome, withException);
    };
}

#define ROW(P, op) Row{#P, #op, callOf<P>(&P::op##Async), firstIsLong(&P::op##Async)}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
    ROW(Qsm::ProxyCapture, stop),
    ROW(Qsm::ProxyCapture, remove),
    ROW(Qsm::ProxyCapture, isRunning),
    ROW(Qsm::ProxyCapture, download),
    ROW(Qsm::ProxyCapture, getPcapInfo),
    ROW(Qsm::ProxyCatalog, getEntries),
    ROW(Qsm::ProxyCatalog, getEntriesUUIDs),
    ROW(Qsm::ProxyCatalog, getEntry),
    ROW(Qsm::ProxyCatalog, getEntryByUuid),
    ROW(Qsm::ProxyCatalog, addEntry),
    ROW(Qsm::ProxyCatalog, deleteEntry),
    ROW(Qsm::ProxyCatalog, updateEntry),
    ROW(Qsm::ProxyCatalog, getLockedEntries),
    ROW(Qsm::ProxyCatalog, getFileStorages),
    ROW(Qsm::ProxyCatalog, getACLsForCatalogItem),
    ROW(Qsm::ProxyCatalog, setACLsForCatalogItem),
    ROW(Qsm::ProxyCatalog, getEntriesSize),
    ROW(Qsm::ProxyCustomResourceManager, getResourceKeys),
    ROW(Qsm::ProxyCustomResourceManager, getResourceProxy),
    ROW(Qsm::ProxyDomain, save),
    ROW(Qsm::ProxyDomain, restore),
    ROW(Qsm::ProxyDomain, suspend),
    ROW(Qsm::ProxyDomain, resume),
    ROW(Qsm::ProxyDomain, wakeUp),
    ROW(Qsm::ProxyDomain, startMemoryDump),
    ROW(Qsm::ProxyDomain, getMemoryDumpById),
    ROW(Qsm::ProxyDomain, getMemoryDumps),
    ROW(Qsm::ProxyDomain, commitImmutableChanges),
    ROW(Qsm::ProxyDomain, getDisplayRecords),
    ROW(Qsm::ProxyDomain, getDisplayRecordById),
    ROW(Qsm::ProxyDomain, deleteDisplayRecord),
    ROW(Qsm::ProxyDomain, downloadDisplayRecord),
    ROW(Qsm::ProxyEntityInfo, getStatus),
    ROW(Qsm::ProxyEntityInfo, entryId),
    ROW(Qsm::ProxyEntityInfo, infoData),
    ROW(Qsm::ProxyEntity, getEntry),
    ROW(Qsm::ProxyEntity, updateEntry),
    ROW(Qsm::ProxyEntity, define),
    ROW(Qsm::ProxyEntity, start),
    ROW(Qsm::ProxyEntity, stop),
    ROW(Qsm::ProxyEntity, isDefined),
    ROW(Qsm::ProxyEntity, undefine),
    ROW(Qsm::ProxyEntity, destroy),
    ROW(Qsm::ProxyEntity, shutdown),
    ROW(Qsm::ProxyEntity, getId),
    ROW(Qsm::ProxyEntity, getUserId),
    ROW(Qsm::ProxyEntity, getPlugs),
    ROW(Qsm::ProxyEntity, getAvailablePlugs),
    ROW(Qsm::ProxyEntity, getStatus),
    ROW(Qsm::ProxyEntity, getAllowedStatuses),
    ROW(Qsm::ProxyEntity, getNodeName),
    ROW(Qsm::ProxyEntity, getAvailablePlugsForCapture),
    ROW(Qsm::ProxyEntity, getFlags),
    ROW(Qsm::ProxyEntity, getRemoteDisplayInfo),
    ROW(Qsm::ProxyEntity, createSnapshot),
    ROW(Qsm::ProxyEntity, revertSnapshot),
    ROW(Qsm::ProxyEntity, deleteSnapshot),
    ROW(Qsm::ProxyEntity, getCurrentSnapshotName),
    ROW(Qsm::ProxyEntity, isRemoteDisplayInUse),
    ROW(Qsm::ProxyEntity, setAllDisplaysAsRO),
    ROW(Qsm::ProxyEntity, startCapture),
    ROW(Qsm::ProxyEntity, getCaptureById),
    ROW(Qsm::ProxyEntity, getCaptures),
    ROW(Qsm::ProxyEntryPropertiesManager, getProperties),
    ROW(Qsm::ProxyHybridNetcard, getMacAddresses),
    ROW(Qsm::ProxyIsoManager, getIsoStorages),
    ROW(Qsm::ProxyIsoManager, getIsos),
    ROW(Qsm::ProxyIsoManager, requestIsoUploadProxy),
    ROW(Qsm::ProxyIsoManager, removeIso),
    ROW(Qsm::ProxyMemoryDump, remove),
    ROW(Qsm::ProxyMemoryDump, download),
    ROW(Qsm::ProxyMemoryDump, getDumpInfo),
    ROW(Qsm::ProxyTopoGateManager, getTopoGates),
    ROW(Qsm::ProxyTopoGateManager, addTopoGate),
    ROW(Qsm::ProxyTopoGateManager, editTopoGate),
    ROW(Qsm::ProxyTopoGateManager, removeTopoGate),
    ROW(Qsm::ProxyTopoGateManager, getACLsForKey),
    ROW(Qsm::ProxyTopologyCatalog, getTopologyEntry),
    ROW(Qsm::ProxyTopologyCatalog, getScreenshot),
    ROW(Qsm::ProxyTopologyCatalog, setScreenshot),
    ROW(Qsm::ProxyTopologyCatalog, fixTopologyEntry),
    ROW(Qsm::ProxyTopologyCatalog, cloneTopology),
    ROW(Qsm::ProxyTopologyCatalog, getCloneJobs),
    ROW(Qsm::ProxyTopologyManager, createTopology),
    ROW(Qsm::ProxyTopologyManager, getTopologies),
    ROW(Qsm::ProxyTopologyManager, getTopologyById),
    ROW(Qsm::ProxyTopologyManager, getTopologyByUuid),
    ROW(Qsm::ProxyTopologyManager, loadTopology),
    ROW(Qsm::ProxyTopologyManager, saveTopology),
    ROW(Qsm::ProxyTopologyManager, closeTopology),
    ROW(Qsm::ProxyTopologyManager, unloadTopology),
    ROW(Qsm::ProxyTopologyManager, deleteTopology),
    ROW(Qsm::ProxyTopologyManager, getTopologyUsers),
    ROW(Qsm::ProxyTopologyManager, getEntityInfo),
    ROW(Qsm::ProxyTopologyManager, requestGetEntityInfo),
    ROW(Qsm::ProxyTopologyManager, getListEntityInfo),
    ROW(Qsm::ProxyTopology, createEntityFromEntry),
    ROW(Qsm::ProxyTopology, createEntityFromEntryId),
    ROW(Qsm::ProxyTopology, createEntityFromClonedEntryId),
    ROW(Qsm::ProxyTopology, removeEntity),
    ROW(Qsm::ProxyTopology, plugEntity),
    ROW(Qsm::ProxyTopology, unplugEntity),
    ROW(Qsm::ProxyTopology, getEntities),
    ROW(Qsm::ProxyTopology, getEntity),
    ROW(Qsm::ProxyTopology, getTopologyLinks),
    ROW(Qsm::ProxyTopology, getTopologyLink),
    ROW(Qsm::ProxyTopology, getId),
    ROW(Qsm::ProxyTopology, getEntry),
    ROW(Qsm::ProxyTopology, updateEntry),
    ROW(Qsm::ProxyTopology, isModified),
    ROW(Qsm::ProxyTopology, getLayout),
    ROW(Qsm::ProxyTopology, getLayoutOptions),
    ROW(Qsm::ProxyTopology, setLayoutOptions),
    ROW(Qsm::ProxyTopology, getBackgroundImageProxy),
    ROW(Qsm::ProxyTopology, getEntityLayout),
    ROW(Qsm::ProxyTopology, getWireLayout),
    ROW(Qsm::ProxyTopology, updateEntityLayout),
    ROW(Qsm::ProxyTopology, updateWireLayout),
    ROW(Qsm::ProxyTopology, getBuildableEntriesForNode),
    ROW(Qsm::ProxyTopology, computeDefineInfos),
    ROW(Qsm::ProxyTopology, getBehaviorMap),
    ROW(Qsm::ProxyTopology, getACLs),
    ROW(Qsm::ProxyTopology, setACLs),
    ROW(Qsm::ProxyWifiAP, connectedPeers),
    ROW(Strovex::ProxyACLManager, getRegisteredRights),
    ROW(Strovex::ProxyACLManager, getTargetTypes),
    ROW(Strovex::ProxyACLManager, getACL),
    ROW(Strovex::ProxyACLManager, getSubjectsForTarget),
    ROW(Strovex::ProxyACLManager, setACL),
    ROW(Strovex::ProxyACLManager, removeACL),
    ROW(Strovex::ProxyACLManager, testRightForObject),
    ROW(Strovex::ProxyACLManager, testRight),
    ROW(Strovex::ProxyHSetManager, getHSet),
    ROW(Strovex::ProxyHSetManager, getHSets),
    ROW(Strovex::ProxySessionManager, disconnectUser),
    ROW(Strovex::ProxySessionManager, getSessions),
    ROW(Strovex::ProxySessionManager, getSession),
    ROW(Strovex::ProxyUserManager, addUser),
    ROW(Strovex::ProxyUserManager, cloneUser),
    ROW(Strovex::ProxyUserManager, deleteUser),
    ROW(Strovex::ProxyUserManager, getUser),
    ROW(Strovex::ProxyUserManager, updateUser),
    ROW(Strovex::ProxyUserManager, addGroup),
    ROW(Strovex::ProxyUserManager, deleteGroup),
    ROW(Strovex::ProxyUserManager, getGroup),
    ROW(Strovex::ProxyUserManager, updateGroup),
    ROW(Strovex::ProxyUserManager, addApiKey),
    ROW(Strovex::ProxyUserManager, deleteApiKey),
    ROW(Strovex::ProxyUserManager, getApiKey),
    ROW(Strovex::ProxyUserManager, getApiKeysFromIds),
    ROW(Strovex::ProxyUserManager, updateApiKey),
    ROW(Strovex::ProxyUserManager, getUsers),
    ROW(Strovex::ProxyUserManager, getGroups),
    ROW(Strovex::ProxyUserManager, getApiKeys),
    ROW(Qsm::ProxyEntityCatalog, getEntityEntry),
    ROW(Qsm::ProxyEntityCatalog, getEntityEntriesAndACLs),
    ROW(Qsm::ProxyEntityCatalog, cloneEntityEntry),
    ROW(Qsm::ProxyEntityCatalog, discardSaveState),
    ROW(Qsm::ProxyEntityCatalog, getCloneJobs),
    ROW(Qsm::ProxyEntityCatalog, getFolders),
    ROW(Qsm::ProxyEntityCatalog, getFolder),
    ROW(Qsm::ProxyEntityCatalog, addFolder),
    ROW(Qsm::ProxyEntityCatalog, deleteFolder),
    ROW(Qsm::ProxyEntityCatalog, updateFolder),
    ROW(Qsm::ProxyEntityCatalog, moveEntityEntry),
    ROW(Qsm::ProxyEntityCatalog, downloadDisk),
    ROW(Qsm::ProxyMaster, getEntityCatalog),
    ROW(Qsm::ProxyMaster, getTopologyCatalog),
    ROW(Qsm::ProxyMaster, getTopologyManager),
    ROW(Qsm::ProxyMaster, getEntryPropertiesManager),
    ROW(Qsm::ProxyMaster, getJobManager),
    ROW(Qsm::ProxyMaster, getMacAddressManager),
    ROW(Qsm::ProxyMaster, getEntryNodeInfoMap),
    ROW(Qsm::ProxyMaster, getVersionInfo),
    ROW(Qsm::ProxyMaster, getCatalogImporter),
    ROW(Qsm::ProxyMaster, getCustomResourceManager),
    ROW(Qsm::ProxyMaster, getIsoManager),
    ROW(Qsm::ProxyMaster, getEntryMaker),
    ROW(Qsm::ProxyMaster, getTopoGateManager),
    ROW(Qsm::ProxyMaster, downloadClient),
    ROW(Qsm::ProxyNodeInfo, canBuild),
    ROW(Qsm::ProxyNodeInfo, canBuildAll),
    ROW(Qsm::ProxyNodeInfo, getVersionInfo),
    ROW(Qsm::ProxyNodeInfo, getResourceInfo),
    ROW(Qsm::ProxyNodeInfo, getPlatforms),
    ROW(Qsm::ProxyNodeInfo, getEntityDefineIds),
    ROW(Qsm::ProxyNodeInfo, getNodeMonitor),
    ROW(Strovex::ProxyMaster, addNode),
    ROW(Strovex::ProxyMaster, removeNode),
    ROW(Strovex::ProxyMaster, getAuthManager),
    ROW(Strovex::ProxyMaster, getSessionManager),
    ROW(Strovex::ProxyMaster, getUserManager),
    ROW(Strovex::ProxyMaster, getNodeInfoMap),
    ROW(Strovex::ProxyMaster, getStrovexVersionInfo),
    ROW(Strovex::ProxyMaster, getSystemInfo),
    ROW(Strovex::ProxyMaster, getServiceInfo),
    ROW(Strovex::ProxyMaster, getName),
    ROW(Strovex::ProxyMaster, getACLManager),
    ROW(Strovex::ProxyMaster, getHSetManager),
    ROW(Strovex::ProxyMaster, getCapabilitiesFlags),
    ROW(Strovex::ProxyNodeInfo, getName),
    ROW(Strovex::ProxyNodeInfo, getStrovexVersionInfo),
    ROW(Strovex::ProxyNodeInfo, getSystemInfo),
    ROW(Strovex::ProxyNodeInfo, getServiceInfo),
    ROW(Qsm::ProxyJobManager, getJob),
    ROW(Qsm::ProxyJobManager, removeJob),
    ROW(Qsm::ProxyJob, execute),
    ROW(Qsm::ProxyJob, getProgress),
    ROW(Qsm::ProxyJob, cancel),
    ROW(Qsm::ProxyJob, isRunning),
    ROW(Qsm::ProxyJob, destroy),
    ROW(Qsm::ProxyMacAddressManager, generateRandomAddress),
    ROW(Qsm::ProxyMacAddressManager, getVendorFromPrefix),
    ROW(Qsm::ProxyMacAddressManager, getVendorList),    };
    return table;
}

class WrapperTest : public CorvanelTest::ClientSuite<WrapperTest>
{
protected:
    void SetUp() override
    {
        ClientSuite::SetUp();
        if (HasFatalFailure())
            return;
        QString error;
        helper = live->login(&error);
        ASSERT_TRUE(helper) << error.toStdString();
        context.target = helper->master();
        context.adapter = helper->adapter();
    }
    void TearDown() override
    {
        helper.reset();
        ClientSuite::TearDown();
    }

    // A round trip on the same connection: replies sent before it have been handled.
    void settle()
    {
        sync(context.target->ice_pingAsync());
        QCoreApplication::processEvents();
    }

    QSharedPointer<Strovex::SessionHelper> helper;
    Context context;
};

} // namespace

TEST_F(WrapperTest, EveryWrapperReachesItsOperationAndReportsFailuresAndCancels)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.proxy) + "::" + row.operation + "Async");
        // Failure with the platform's declared error: only the exception callback runs,
        // and the master logged the operation with its in-parameters.
        const long long seq = live->lastSeq();
        live->addFault("master", row.operation, FaultKind::Fail, 1, 0, "::Qsm::QsmError");
        auto failed = std::make_shared<Outcome>();
        row.call(context, failed, true);
        ASSERT_TRUE(TestSupport::waitFor([&] { return failed->exceptions + failed->responses > 0; }));
        settle();
        EXPECT_EQ(failed->responses, 0);
        EXPECT_EQ(failed->exceptions, 1);
        std::vector<StandinControl::Call> logged;
        for (auto& call : live->calls(seq))
            if (call.objectName == "master" && call.operation == row.operation)
                logged.push_back(std::move(call));
        ASSERT_EQ(logged.size(), 1u);
        if (row.firstIsLong) {
            // Encapsulation header (size, major, minor), then the first parameter.
            ASSERT_GE(logged.front().params.size(), 14u);
            long long sent = 0;
            std::memcpy(&sent, logged.front().params.data() + 6, sizeof sent);
            EXPECT_EQ(sent, bigId);
        }

        // An empty exception callback: neither callback runs.
        live->addFault("master", row.operation, FaultKind::Fail, 1, 0, "::Qsm::QsmError");
        auto silent = std::make_shared<Outcome>();
        row.call(context, silent, false);
        settle();
        settle();
        EXPECT_EQ(silent->responses + silent->exceptions, 0);

        // Cancelled while the master holds the call: the exception callback says so.
        live->addFault("master", row.operation, FaultKind::Drop);
        auto cancelled = std::make_shared<Outcome>();
        auto cancel = row.call(context, cancelled, true);
        ASSERT_TRUE(cancel);
        cancel();
        ASSERT_TRUE(TestSupport::waitFor([&] { return cancelled->exceptions > 0; }, 5000));
        EXPECT_EQ(cancelled->responses, 0);
        EXPECT_THROW(std::rethrow_exception(cancelled->error), Ice::InvocationCanceledException);
        live->resetFaults();
    }
}

TEST_F(WrapperTest, TheMastersWrappersDeliverTheirResults)
{
    const std::vector<Row> masterReads = {
        ROW(Qsm::ProxyMaster, getEntityCatalog),      ROW(Qsm::ProxyMaster, getTopologyCatalog),
        ROW(Qsm::ProxyMaster, getTopologyManager),    ROW(Qsm::ProxyMaster, getEntryPropertiesManager),
        ROW(Qsm::ProxyMaster, getJobManager),         ROW(Qsm::ProxyMaster, getMacAddressManager),
        ROW(Qsm::ProxyMaster, getVersionInfo),        ROW(Qsm::ProxyMaster, getCatalogImporter),
        ROW(Qsm::ProxyMaster, getCustomResourceManager), ROW(Qsm::ProxyMaster, getIsoManager),
        ROW(Qsm::ProxyMaster, getEntryMaker),         ROW(Qsm::ProxyMaster, getTopoGateManager),
        ROW(Strovex::ProxyMaster, getAuthManager),    ROW(Strovex::ProxyMaster, getSessionManager),
        ROW(Strovex::ProxyMaster, getUserManager),    ROW(Strovex::ProxyMaster, getNodeInfoMap),
        ROW(Strovex::ProxyMaster, getStrovexVersionInfo), ROW(Strovex::ProxyMaster, getSystemInfo),
        ROW(Strovex::ProxyMaster, getServiceInfo),    ROW(Strovex::ProxyMaster, getName),
        ROW(Strovex::ProxyMaster, getACLManager),     ROW(Strovex::ProxyMaster, getHSetManager),
        ROW(Strovex::ProxyMaster, getCapabilitiesFlags),
    };
    for (const Row& row : masterReads) {
        SCOPED_TRACE(std::string(row.proxy) + "::" + row.operation + "Async");
        auto outcome = std::make_shared<Outcome>();
        row.call(context, outcome, true);
        ASSERT_TRUE(TestSupport::waitFor([&] { return outcome->exceptions + outcome->responses > 0; }));
        settle();
        EXPECT_EQ(outcome->responses, 1);
        EXPECT_EQ(outcome->exceptions, 0);
    }
    // A Strovex wrapper through the platform master's Qt proxy reaches the same object,
    // and a null proxy arrives as an empty pointer.
    live->addFault("master", "getHSetManager", FaultKind::Null);
    BaseQPrx<Qsm::ProxyMaster, Qsm::MasterPrx> master(Ice::uncheckedCast<Qsm::MasterPrx>(context.target),
                                                      context.adapter);
    bool answered = false;
    bool null = false;
    master->getHSetManagerAsync([&](std::shared_ptr<Strovex::HSetManagerPrx> prx) {
        answered = true;
        null = !prx;
    });
    EXPECT_TRUE(TestSupport::waitFor([&] { return answered; }));
    EXPECT_TRUE(null);
}
