// Every call wrapper of the Qt proxies the client uses, reached on the live stand-in
// through the router: its results (every value the master chose, 64-bit values
// unchanged), the platform's error, an empty exception callback, cancel, and its
// in-parameters as sent. The rows come from the generated wrapper lists, so an operation
// added to a Slice file joins the table by itself.

#include "testsupport/clientsuite.h"
#include "testsupport/waitfor.h"

#include "rimefold/baseqprx.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/catalogOperations.h"
#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/catalogimporterOperations.h"
#include "common/slice/catalogs/catalogimporterProxies.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogOperations.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/entrymakerOperations.h"
#include "common/slice/catalogs/entrymakerProxies.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogOperations.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/captureOperations.h"
#include "common/slice/entities/captureProxies.h"
#include "common/slice/entities/domain.h"
#include "common/slice/entities/domainOperations.h"
#include "common/slice/entities/domainProxies.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityOperations.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/entityinfoOperations.h"
#include "common/slice/entities/entityinfoProxies.h"
#include "common/slice/entities/hybridnetcard.h"
#include "common/slice/entities/hybridnetcardOperations.h"
#include "common/slice/entities/hybridnetcardProxies.h"
#include "common/slice/entities/memorydump.h"
#include "common/slice/entities/memorydumpOperations.h"
#include "common/slice/entities/memorydumpProxies.h"
#include "common/slice/entities/wifiap.h"
#include "common/slice/entities/wifiapOperations.h"
#include "common/slice/entities/wifiapProxies.h"
#include "common/slice/jobs/job.h"
#include "common/slice/jobs/jobOperations.h"
#include "common/slice/jobs/jobProxies.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/jobs/jobmanagerOperations.h"
#include "common/slice/jobs/jobmanagerProxies.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/customresourcemanagerOperations.h"
#include "common/slice/services/customresourcemanagerProxies.h"
#include "common/slice/services/entrypropertiesmanager.h"
#include "common/slice/services/entrypropertiesmanagerOperations.h"
#include "common/slice/services/entrypropertiesmanagerProxies.h"
#include "common/slice/services/isomanager.h"
#include "common/slice/services/isomanagerOperations.h"
#include "common/slice/services/isomanagerProxies.h"
#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/macaddressmanagerOperations.h"
#include "common/slice/services/macaddressmanagerProxies.h"
#include "common/slice/services/master.h"
#include "common/slice/services/masterOperations.h"
#include "common/slice/services/masterProxies.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodeinfoOperations.h"
#include "common/slice/services/nodeinfoProxies.h"
#include "common/slice/services/nodemonitor.h"
#include "common/slice/services/nodemonitorOperations.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topogatemanagerOperations.h"
#include "common/slice/topology/topogatemanagerProxies.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologyOperations.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerOperations.h"
#include "common/slice/topology/topologymanagerProxies.h"
#include "strovex/slice/accessrights.h"
#include "strovex/slice/accessrightsOperations.h"
#include "strovex/slice/accessrightsProxies.h"
#include "strovex/slice/hsetmanager.h"
#include "strovex/slice/hsetmanagerOperations.h"
#include "strovex/slice/hsetmanagerProxies.h"
#include "strovex/slice/master.h"
#include "strovex/slice/masterOperations.h"
#include "strovex/slice/masterProxies.h"
#include "strovex/slice/nodeinfo.h"
#include "strovex/slice/nodeinfoOperations.h"
#include "strovex/slice/nodeinfoProxies.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/sessionManagerOperations.h"
#include "strovex/slice/sessionManagerProxies.h"
#include "strovex/slice/usermanager.h"
#include "strovex/slice/usermanagerOperations.h"
#include "strovex/slice/usermanagerProxies.h"
#include <Ice/Ice.h>

#include <QUuid>

#include <cstring>
#include <optional>
#include <sstream>
#include <tuple>
#include <type_traits>
#include <utility>

using StandinControl::FaultKind;

namespace {

constexpr long long bigId = (1LL << 40) + 5;

struct Outcome
{
    int responses = 0;
    int exceptions = 0;
    std::exception_ptr error;
    // The results as the wrapper delivered them, encoded again.
    std::vector<Ice::Byte> results;
    // A result that is a Slice long, as delivered.
    std::optional<long long> longResult;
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

template<class T, class = void>
struct HasTuple : std::false_type
{};
template<class T>
struct HasTuple<T, std::void_t<decltype(std::declval<const T&>().ice_tuple())>> : std::true_type
{};
template<class T, class = void>
struct IsMapLike : std::false_type
{};
template<class T>
struct IsMapLike<T, std::void_t<typename T::key_type, typename T::mapped_type>> : std::true_type
{};
template<class T, class = void>
struct IsSequenceLike : std::false_type
{};
template<class T>
struct IsSequenceLike<T, std::void_t<decltype(std::declval<T&>().push_back(std::declval<typename T::value_type>()))>>
    : std::true_type
{};
template<class T>
struct IsOptional : std::false_type
{};
template<class T>
struct IsOptional<Ice::optional<T>> : std::true_type
{};
template<class T>
struct SharedTarget
{
    using type = void;
};
template<class T>
struct SharedTarget<std::shared_ptr<T>>
{
    using type = T;
};
template<class>
struct NoSample : std::false_type
{};

// A value of any Slice type with every member set, no two scalars alike (a swapped or
// dropped member shows) and every 64-bit integer above 2^32, the first exactly 2^40+5.
class Samples
{
public:
    explicit Samples(std::shared_ptr<Ice::Communicator> communicator)
        : _communicator(std::move(communicator))
    {}

    template<class T>
    T make(int depth = 0)
    {
        if constexpr (std::is_same_v<T, bool>) {
            return true;
        } else if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(Ice::StreamableTraits<T>::maxValue);
        } else if constexpr (std::is_integral_v<T>) {
            if constexpr (sizeof(T) == 8)
                return T(_nextLong++);
            else
                return T(1 + _next++ % 100);
        } else if constexpr (std::is_floating_point_v<T>) {
            return T(_next++) + T(0.25);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return "sample-" + std::to_string(_next++);
        } else if constexpr (std::is_same_v<T, QString>) {
            return QStringLiteral("sample-%1 \u00e9\u2713").arg(_next++);
        } else if constexpr (std::is_same_v<T, QByteArray>) {
            return QByteArray("\0bytes-", 7) + QByteArray::number(_next++);
        } else if constexpr (std::is_same_v<T, QUuid>) {
            return QUuid(uint(0x5a000000 + _next++), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
        } else if constexpr (IsOptional<T>::value) {
            return T(make<typename T::value_type>(depth + 1));
        } else if constexpr (!std::is_void_v<typename SharedTarget<T>::type>) {
            using V = typename SharedTarget<T>::type;
            if constexpr (std::is_base_of_v<Ice::ObjectPrx, V>) {
                const std::string name = "sample-" + std::to_string(_next++);
                return Ice::uncheckedCast<V>(_communicator->stringToProxy(name + ":tcp -h 127.0.0.1 -p 4063"));
            } else if constexpr (std::is_abstract_v<V> || std::is_same_v<V, Ice::Value>) {
                return nullptr;
            } else {
                // Class graphs that nest themselves end in a null after a few levels.
                if (depth > maxDepth)
                    return nullptr;
                auto value = std::make_shared<V>();
                fillMembers(*value, depth + 1);
                return value;
            }
        } else if constexpr (IsMapLike<T>::value) {
            // One entry: hash containers would not keep the order of two.
            T map;
            if (depth <= maxDepth) {
                auto key = make<typename T::key_type>(depth + 1);
                map[key] = make<typename T::mapped_type>(depth + 1);
            }
            return map;
        } else if constexpr (IsSequenceLike<T>::value) {
            T sequence;
            const int count = depth < 2 ? 2 : depth <= maxDepth ? 1 : 0;
            for (int i = 0; i < count; ++i)
                sequence.push_back(make<typename T::value_type>(depth + 1));
            return sequence;
        } else if constexpr (HasTuple<T>::value) {
            T value{};
            fillMembers(value, depth + 1);
            return value;
        } else {
            static_assert(NoSample<T>::value, "a Slice type without a sample");
        }
    }

private:
    static constexpr int maxDepth = 4;

    template<class T>
    void fillMembers(T& value, int depth)
    {
        // ice_tuple() ties every member, the base classes' first; a type without members
        // has none.
        if constexpr (HasTuple<T>::value) {
            std::apply(
                [&](const auto&... member) {
                    ((const_cast<std::decay_t<decltype(member)>&>(member) = make<std::decay_t<decltype(member)>>(depth)),
                     ...);
                },
                value.ice_tuple());
        }
    }

    std::shared_ptr<Ice::Communicator> _communicator;
    int _next = 0;
    long long _nextLong = bigId;
};

template<class T>
void writeResult(Ice::OutputStream& out, const T& value)
{
    // A Slice long reaches a wrapper's callback as `long`; on the wire it is Ice::Long.
    if constexpr (std::is_same_v<T, long>)
        out.write(static_cast<Ice::Long>(value));
    else
        out.write(value);
}

// The results of an operation as its reply carries them: one encapsulation.
template<class... R>
std::vector<Ice::Byte> encodeResults(const std::shared_ptr<Ice::Communicator>& communicator, const R&... results)
{
    Ice::OutputStream out(communicator);
    out.startEncapsulation();
    (writeResult(out, results), ...);
    out.writePendingValues();
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return bytes;
}

template<class F>
struct ResponseOf;
template<class... R>
struct ResponseOf<std::function<void(R...)>>
{
    static_assert(sizeof...(R) <= 1, "no operation has out-parameters");

    static std::function<void(R...)> make(const std::shared_ptr<Outcome>& outcome,
                                          const std::shared_ptr<Ice::Communicator>& communicator)
    {
        return [outcome, communicator](R... results) {
            ++outcome->responses;
            outcome->results = encodeResults(communicator, results...);
            if constexpr (sizeof...(R) == 1) {
                using First = std::decay_t<std::tuple_element_t<0, std::tuple<R...>>>;
                if constexpr (std::is_same_v<First, long> || std::is_same_v<First, long long>)
                    outcome->longResult = (results, ...);
            }
        };
    }

    static std::vector<Ice::Byte> sample(const std::shared_ptr<Ice::Communicator>& communicator)
    {
        Samples samples(communicator);
        return encodeResults(communicator, samples.make<std::decay_t<R>>()...);
    }
};

template<class... Args>
using ResponseOfWrapper = ResponseOf<std::tuple_element_t<sizeof...(Args) - 4, std::tuple<std::decay_t<Args>...>>>;

struct Context
{
    std::shared_ptr<Ice::ObjectPrx> target; // every call goes to the gated master
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    std::shared_ptr<Ice::Communicator> communicator;
};

template<class C, class P, class... Args, size_t... I>
Rimefold::CancelFunction invokeWith(P* proxy, Rimefold::CancelFunction (C::*wrapper)(Args...), const Context& context,
                                    const std::shared_ptr<Outcome>& outcome, bool withException,
                                    std::index_sequence<I...>)
{
    using Params = std::tuple<std::decay_t<Args>...>;
    Rimefold::ExceptionCallback exception;
    if (withException) {
        exception = [outcome](std::exception_ptr error) {
            ++outcome->exceptions;
            outcome->error = error;
        };
    }
    return (proxy->*wrapper)(inValue<std::tuple_element_t<I, Params>>()...,
                             ResponseOfWrapper<Args...>::make(outcome, context.communicator), exception, nullptr,
                             Ice::noExplicitContext);
}

// Calls `wrapper` with default in-parameters; the callbacks count into `outcome`.
template<class C, class P, class... Args>
Rimefold::CancelFunction invoke(P* proxy, Rimefold::CancelFunction (C::*wrapper)(Args...), const Context& context,
                                const std::shared_ptr<Outcome>& outcome, bool withException)
{
    static_assert(sizeof...(Args) >= 4, "in-parameters, then response, exception, sent and context");
    return invokeWith(proxy, wrapper, context, outcome, withException, std::make_index_sequence<sizeof...(Args) - 4>());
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

// The encoded sample results of the wrapper's operation.
template<class C, class... Args>
std::vector<Ice::Byte> sampleResults(Rimefold::CancelFunction (C::*)(Args...),
                                     const std::shared_ptr<Ice::Communicator>& communicator)
{
    return ResponseOfWrapper<Args...>::sample(communicator);
}

using Call = std::function<Rimefold::CancelFunction(const Context&, const std::shared_ptr<Outcome>&, bool)>;

struct Row
{
    const char* proxy;
    const char* operation;
    Call call;
    bool firstIsLong;
    std::function<std::vector<Ice::Byte>(const std::shared_ptr<Ice::Communicator>&)> sample;
};

template<class P>
using TypedPrx = typename std::decay_t<decltype(std::declval<P&>()._typedPrx)>::element_type;

// Builds the Qt proxy P over the target, calls, and lets the handle go.
template<class P, class W>
Call callOf(W wrapper)
{
    return [wrapper](const Context& context, const std::shared_ptr<Outcome>& outcome, bool withException) {
        BaseQPrx<P, TypedPrx<P>> handle(Ice::uncheckedCast<TypedPrx<P>>(context.target), context.adapter);
        return invoke(handle.get(), wrapper, context, outcome, withException);
    };
}

#define ROW(P, op) \
    Row{#P, #op, callOf<P>(&P::op##Async), firstIsLong(&P::op##Async), \
        [](const std::shared_ptr<Ice::Communicator>& communicator) { \
            return sampleResults(&P::op##Async, communicator); \
        }},

// Every Qt proxy the client holds a handle of; each with all its wrappers.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        RIMEFOLD_WRAPPERS_Qsm_Capture(ROW) RIMEFOLD_WRAPPERS_Qsm_Catalog(ROW) RIMEFOLD_WRAPPERS_Qsm_CatalogImporter(
            ROW) RIMEFOLD_WRAPPERS_Qsm_CustomResourceManager(ROW) RIMEFOLD_WRAPPERS_Qsm_Domain(ROW)
            RIMEFOLD_WRAPPERS_Qsm_Entity(ROW) RIMEFOLD_WRAPPERS_Qsm_EntityCatalog(ROW) RIMEFOLD_WRAPPERS_Qsm_EntityInfo(
                ROW) RIMEFOLD_WRAPPERS_Qsm_EntryMaker(ROW) RIMEFOLD_WRAPPERS_Qsm_EntryPropertiesManager(ROW)
                RIMEFOLD_WRAPPERS_Qsm_HybridNetcard(ROW) RIMEFOLD_WRAPPERS_Qsm_IsoManager(ROW)
                    RIMEFOLD_WRAPPERS_Qsm_Job(ROW) RIMEFOLD_WRAPPERS_Qsm_JobManager(ROW)
                        RIMEFOLD_WRAPPERS_Qsm_MacAddressManager(ROW) RIMEFOLD_WRAPPERS_Qsm_Master(ROW)
                            RIMEFOLD_WRAPPERS_Qsm_MemoryDump(ROW) RIMEFOLD_WRAPPERS_Qsm_NodeInfo(ROW)
                                RIMEFOLD_WRAPPERS_Qsm_NodeMonitor(ROW) RIMEFOLD_WRAPPERS_Qsm_TopoGateManager(ROW)
                                    RIMEFOLD_WRAPPERS_Qsm_Topology(ROW) RIMEFOLD_WRAPPERS_Qsm_TopologyCatalog(ROW)
                                        RIMEFOLD_WRAPPERS_Qsm_TopologyManager(ROW) RIMEFOLD_WRAPPERS_Qsm_WifiAP(ROW)
                                            RIMEFOLD_WRAPPERS_Strovex_ACLManager(ROW)
                                                RIMEFOLD_WRAPPERS_Strovex_HSetManager(ROW)
                                                    RIMEFOLD_WRAPPERS_Strovex_Master(ROW)
                                                        RIMEFOLD_WRAPPERS_Strovex_NodeInfo(ROW)
                                                            RIMEFOLD_WRAPPERS_Strovex_SessionManager(ROW)
                                                                RIMEFOLD_WRAPPERS_Strovex_UserManager(ROW)};
    return table;
}

// Where two encodings first differ, for a readable failure.
std::string firstDifference(const std::vector<Ice::Byte>& expected, const std::vector<Ice::Byte>& actual)
{
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    std::ostringstream text;
    text << "sent " << expected.size() << " bytes, read back " << actual.size() << ", first difference at byte " << at;
    return text.str();
}

// The platform's error arrives named, as itself where the operation declares it and as an
// unknown user exception where it does not.
bool isPlatformError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Qsm::QsmError& e) {
        return e.reason == QStringLiteral("refused");
    } catch (const Ice::UnknownUserException& e) {
        return e.unknown.find("::Qsm::QsmError") != std::string::npos;
    } catch (...) {
    }
    return false;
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
        context.communicator = helper->communicator();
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

    void addFailure(const char* operation) const
    {
        StandinControl::Fault fault;
        fault.objectName = "master";
        fault.operation = operation;
        fault.kind = FaultKind::Fail;
        fault.exceptionId = "::Qsm::QsmError";
        fault.reason = "refused";
        live->control()->addFault(fault);
    }

    QSharedPointer<Strovex::SessionHelper> helper;
    Context context;
};

} // namespace

TEST_F(WrapperTest, EveryWrapperReachesItsOperationAndReportsFailuresAndCancels)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.proxy) + "::" + row.operation + "Async");
        // Failure with the platform's error: only the exception callback runs, and the
        // master logged the operation with its in-parameters.
        const long long seq = live->lastSeq();
        addFailure(row.operation);
        auto failed = std::make_shared<Outcome>();
        row.call(context, failed, true);
        ASSERT_TRUE(TestSupport::waitFor([&] { return failed->exceptions + failed->responses > 0; }));
        settle();
        EXPECT_EQ(failed->responses, 0);
        ASSERT_EQ(failed->exceptions, 1);
        EXPECT_TRUE(isPlatformError(failed->error));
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
        addFailure(row.operation);
        auto silent = std::make_shared<Outcome>();
        const long long silentSeq = live->lastSeq();
        row.call(context, silent, false);
        // The failure must be spent on this call before the next case arms its own.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            for (const auto& call : live->calls(silentSeq))
                if (call.objectName == "master" && call.operation == row.operation)
                    return true;
            return false;
        }));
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

TEST_F(WrapperTest, EveryWrapperDeliversTheResultsTheMasterSent)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.proxy) + "::" + row.operation + "Async");
        // The master answers chosen results; what the response callback gets, encoded
        // again, is what was sent: every value, in its place, 64-bit integers whole.
        const std::vector<Ice::Byte> sent = row.sample(context.communicator);
        StandinControl::Fault fault;
        fault.objectName = "master";
        fault.operation = row.operation;
        fault.kind = FaultKind::Reply;
        fault.result = sent;
        live->control()->addFault(fault);
        auto outcome = std::make_shared<Outcome>();
        row.call(context, outcome, true);
        ASSERT_TRUE(TestSupport::waitFor([&] { return outcome->exceptions + outcome->responses > 0; }));
        settle();
        if (outcome->error) {
            try {
                std::rethrow_exception(outcome->error);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "failed: " << e.what();
            }
        }
        ASSERT_EQ(outcome->responses, 1);
        EXPECT_EQ(outcome->exceptions, 0);
        EXPECT_TRUE(outcome->results == sent) << firstDifference(sent, outcome->results);
        if (outcome->longResult) {
            EXPECT_EQ(*outcome->longResult, bigId);
        }
    }
}

TEST_F(WrapperTest, TheMastersOwnReadsAnswer)
{
    const std::vector<Row> masterReads = {
        ROW(Qsm::ProxyMaster, getEntityCatalog) ROW(Qsm::ProxyMaster, getTopologyCatalog)
            ROW(Qsm::ProxyMaster, getTopologyManager) ROW(Qsm::ProxyMaster, getEntryPropertiesManager)
                ROW(Qsm::ProxyMaster, getJobManager) ROW(Qsm::ProxyMaster, getMacAddressManager)
                    ROW(Qsm::ProxyMaster, getVersionInfo) ROW(Qsm::ProxyMaster, getCatalogImporter)
                        ROW(Qsm::ProxyMaster, getCustomResourceManager) ROW(Qsm::ProxyMaster, getIsoManager)
                            ROW(Qsm::ProxyMaster, getEntryMaker) ROW(Qsm::ProxyMaster, getTopoGateManager)
                                ROW(Strovex::ProxyMaster, getAuthManager) ROW(Strovex::ProxyMaster, getSessionManager)
                                    ROW(Strovex::ProxyMaster, getUserManager) ROW(Strovex::ProxyMaster, getNodeInfoMap)
                                        ROW(Strovex::ProxyMaster, getStrovexVersionInfo) ROW(Strovex::ProxyMaster,
                                                                                             getSystemInfo)
                                            ROW(Strovex::ProxyMaster, getServiceInfo) ROW(Strovex::ProxyMaster, getName)
                                                ROW(Strovex::ProxyMaster, getACLManager)
                                                    ROW(Strovex::ProxyMaster, getHSetManager)
                                                        ROW(Strovex::ProxyMaster, getCapabilitiesFlags)};
    for (const Row& row : masterReads) {
        SCOPED_TRACE(std::string(row.proxy) + "::" + row.operation + "Async");
        auto outcome = std::make_shared<Outcome>();
        row.call(context, outcome, true);
        ASSERT_TRUE(TestSupport::waitFor([&] { return outcome->exceptions + outcome->responses > 0; }));
        settle();
        EXPECT_EQ(outcome->responses, 1);
        EXPECT_EQ(outcome->exceptions, 0);
    }
}

TEST_F(WrapperTest, AFrameworkWrapperThroughThePlatformMasterReadsANullProxyAsEmpty)
{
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
