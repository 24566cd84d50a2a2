// The meta-objects of every Qt signal proxy and job servant base of the platform and
// node interfaces against the wire tables. Subscription keys (signal signatures) and
// method strings (_forward_ signatures) are compared byte for byte with the master's
// and the nodes', so every row below is wire data, not a description.

#include "common/tests/proxytestsupport.h"
#include "testsupport/messagecapture.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/catalogProxies.h"
#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/catalogimporterProxies.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entitycatalogProxies.h"
#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/entrymakerProxies.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/catalogs/topologycatalogProxies.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/captureProxies.h"
#include "common/slice/entities/diode.h"
#include "common/slice/entities/diodeProxies.h"
#include "common/slice/entities/domain.h"
#include "common/slice/entities/domainProxies.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entities/entityProxies.h"
#include "common/slice/entities/entityinfo.h"
#include "common/slice/entities/entityinfoProxies.h"
#include "common/slice/entities/hybridnetcard.h"
#include "common/slice/entities/hybridnetcardProxies.h"
#include "common/slice/entities/machine.h"
#include "common/slice/entities/machineProxies.h"
#include "common/slice/entities/memorydump.h"
#include "common/slice/entities/memorydumpProxies.h"
#include "common/slice/entities/switch.h"
#include "common/slice/entities/switchProxies.h"
#include "common/slice/entities/topologygate.h"
#include "common/slice/entities/topologygateProxies.h"
#include "common/slice/entities/wifiap.h"
#include "common/slice/entities/wifiapProxies.h"
#include "common/slice/entities/wire.h"
#include "common/slice/entities/wireProxies.h"
#include "common/slice/jobs/catalogimporterjob.h"
#include "common/slice/jobs/catalogimporterjobProxies.h"
#include "common/slice/jobs/catalogimporterjobServants.h"
#include "common/slice/jobs/entityclonejob.h"
#include "common/slice/jobs/entityclonejobProxies.h"
#include "common/slice/jobs/entityclonejobServants.h"
#include "common/slice/jobs/entrymovejob.h"
#include "common/slice/jobs/entrymovejobProxies.h"
#include "common/slice/jobs/entrymovejobServants.h"
#include "common/slice/jobs/job.h"
#include "common/slice/jobs/jobProxies.h"
#include "common/slice/jobs/jobServants.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/jobs/jobmanagerProxies.h"
#include "common/slice/jobs/topologyclonejob.h"
#include "common/slice/jobs/topologyclonejobProxies.h"
#include "common/slice/jobs/topologyclonejobServants.h"
#include "common/slice/node/nodecapturejob.h"
#include "common/slice/node/nodecapturejobProxies.h"
#include "common/slice/node/nodediode.h"
#include "common/slice/node/nodediodeProxies.h"
#include "common/slice/node/nodedisplayrecordjob.h"
#include "common/slice/node/nodedisplayrecordjobProxies.h"
#include "common/slice/node/nodedomain.h"
#include "common/slice/node/nodedomainProxies.h"
#include "common/slice/node/nodeentity.h"
#include "common/slice/node/nodeentityProxies.h"
#include "common/slice/node/nodeentityfactory.h"
#include "common/slice/node/nodeentityfactoryProxies.h"
#include "common/slice/node/nodehybridnetcard.h"
#include "common/slice/node/nodehybridnetcardProxies.h"
#include "common/slice/node/nodelocalmonitor.h"
#include "common/slice/node/nodelocalmonitorProxies.h"
#include "common/slice/node/nodemachine.h"
#include "common/slice/node/nodemachineProxies.h"
#include "common/slice/node/nodeswitch.h"
#include "common/slice/node/nodeswitchProxies.h"
#include "common/slice/node/nodetopologygate.h"
#include "common/slice/node/nodetopologygateProxies.h"
#include "common/slice/node/nodewifiap.h"
#include "common/slice/node/nodewifiapProxies.h"
#include "common/slice/node/nodewire.h"
#include "common/slice/node/nodewireProxies.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/customresourcemanagerProxies.h"
#include "common/slice/services/entrypropertiesmanager.h"
#include "common/slice/services/entrypropertiesmanagerProxies.h"
#include "common/slice/services/isomanager.h"
#include "common/slice/services/isomanagerProxies.h"
#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/macaddressmanagerProxies.h"
#include "common/slice/services/master.h"
#include "common/slice/services/masterProxies.h"
#include "common/slice/services/node.h"
#include "common/slice/services/nodeProxies.h"
#include "common/slice/services/nodeinfo.h"
#include "common/slice/services/nodeinfoProxies.h"
#include "common/slice/services/nodemonitor.h"
#include "common/slice/services/nodemonitorProxies.h"
#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topogatemanagerProxies.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologyProxies.h"
#include "common/slice/topology/topologymanager.h"
#include "common/slice/topology/topologymanagerProxies.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace {

// One pushed signal: the subscription key, the method string, and for a signal with
// encoded arguments the type name that the no-communicator message prints.
struct Row
{
    // Holds the signature exactly as the meta-object reports it, with no space after the comma,
    // since the comparison is by bytes.
    QByteArray key;
    // Without the _forward_ prefix, which the tests put in front when they look the method up.
    QByteArray method;
    // Empty when all arguments travel as they are; the second test chooses its expectation by
    // that. Otherwise it repeats the type as the signal spells it, so ::Qsm::Status has leading
    // colons and Qsm::LockType has none.
    QString failureType;
};

struct ProxyClass
{
    const char* className;
    const QMetaObject* meta;
    const char* superClass;
    // Lists only what the class declares itself, in the order of the interface. Inherited signals
    // belong to the entry of the base class, and an empty list states that the class adds none.
    std::vector<Row> rows;
    // Builds the proxy over an unconnected typed proxy and no adapter (no communicator).
    std::function<QRimeObjectProxy*(const std::shared_ptr<Ice::Communicator>&)> make;
};

// A proxy without an adapter: it has no communicator, and connections to its signals
// stay local instead of subscribing on a remote object.
template<class P>
class Unplugged : public P
{
public:
    using P::P;

protected:
    // A QSignalSpy connects like any other receiver and would trigger the subscription of the real
    // proxy. There is no remote object behind these proxies, so the hook does nothing.
    void connectNotify(const QMetaMethod&) override {}
    void disconnectNotify(const QMetaMethod&) override {}
};

// Returns a factory and not a proxy, so the table can be built before a communicator exists and
// each test case creates only the object it needs.
template<class P, class Prx>
std::function<QRimeObjectProxy*(const std::shared_ptr<Ice::Communicator>&)> maker()
{
    return [](const std::shared_ptr<Ice::Communicator>& communicator) -> QRimeObjectProxy* {
        // Parsing the string and the unchecked cast open no connection, so nothing has to listen
        // at this endpoint.
        auto prx = Ice::uncheckedCast<Prx>(communicator->stringToProxy("remote:tcp -h 127.0.0.1 -p 9"));
        // The caller takes ownership of the returned object. The null adapter is what leaves the
        // proxy without a communicator.
        return new Unplugged<P>(prx, nullptr);
    };
}

// The class is written once and used both as text and as a type, so the expected name and the
// meta-object cannot drift apart. The preprocessor splits a braced row list at its commas, and
// __VA_ARGS__ puts it together again.
#define PROXY(Cls, Prx, super, ...) \
    ProxyClass { #Cls, &Cls::staticMetaObject, super, __VA_ARGS__, maker < Cls, Prx>() }

// For a signal without encoded arguments the key and the method string are identical and no
// failure type is given.
Row same(const char* signature) { return {signature, signature, {}}; }

// The IntList signal is a `same` row although it carries a list: whether a type is encoded is a
// property of the wire format and cannot be told from how complex it looks.
const std::vector<Row> qsmEntityRows = {
    {"statusChanged(::Qsm::Status,Ice::Long)", "statusChanged(QByteArray,Ice::Long)", "::Qsm::Status"},
    {"plugListChanged(::Qsm::PlugMap)", "plugListChanged(QByteArray)", "::Qsm::PlugMap"},
    same("plugUsed(Ice::Long)"),
    same("plugReleased(Ice::Long)"),
    same("entryChanged()"),
    same("interfaceUsed(Ice::Int)"),
    same("interfaceReleased(Ice::Int)"),
    same("captureJobDelete(Ice::Int)"),
    same("capturableInterfacesListChanged(::Strovex::IntList)"),
    {"currentSnapshotChanged(::Qsm::Snapshot)", "currentSnapshotChanged(QByteArray)", "::Qsm::Snapshot"},
    same("snapshotDeleted(QString)"),
    same("allowedStatusListChanged()"),
    same("remoteDisplayTaken()"),
    same("remoteDisplayReleased()"),
};

// The spellings differ on purpose of the wire and must not be unified: ProxyDomain has ::Ice::Long
// where ProxyEntity has Ice::Long, and Qsm::ProxyNode has entityAdded(long,QString) where
// ProxyTopology has entityAdded(Ice::Long,Ice::Long). A new signal needs its row at the position
// it has in the interface, because the test compares by index.
std::vector<ProxyClass> proxyClasses()
{
    return {
        // Entities, captures, memory dumps.
        PROXY(Qsm::ProxyEntity, Qsm::EntityPrx, "QRimeObjectProxy", qsmEntityRows),
        PROXY(Qsm::ProxyMachine, Qsm::MachinePrx, "Qsm::ProxyEntity", {}),
        PROXY(Qsm::ProxyDomain, Qsm::DomainPrx, "Qsm::ProxyMachine",
              {same("memoryDumpAdded(::Ice::Long)"), same("memoryDumpChanged(::Ice::Long)"),
               same("memoryDumpDeleted(::Ice::Long)"), same("displayRecordAdded(::Ice::Long)"),
               same("displayRecordDeleted(::Ice::Long)")}),
        PROXY(Qsm::ProxyEntityInfo, Qsm::EntityInfoPrx, "QRimeObjectProxy",
              {{"statusChanged(::Qsm::Status,Ice::Long)", "statusChanged(QByteArray,Ice::Long)", "::Qsm::Status"},
               {"entryChanged(::Qsm::EntityInfoData)", "entryChanged(QByteArray)", "::Qsm::EntityInfoData"}}),
        PROXY(Qsm::ProxyWire, Qsm::WirePrx, "Qsm::ProxyEntity", {}),
        PROXY(Qsm::ProxySwitch, Qsm::SwitchPrx, "Qsm::ProxyEntity", {}),
        PROXY(Qsm::ProxyHybridNetcard, Qsm::HybridNetcardPrx, "Qsm::ProxyEntity",
              {same("newMacAddr(QString)"), same("macAddrGone(QString)")}),
        PROXY(Qsm::ProxyWifiAP, Qsm::WifiAPPrx, "Qsm::ProxyEntity",
              {same("peerLeft(QString)"), same("peerJoined(QString)")}),
        PROXY(Qsm::ProxyTopologyGate, Qsm::TopologyGatePrx, "Qsm::ProxyEntity", {}),
        PROXY(Qsm::ProxyDiode, Qsm::DiodePrx, "Qsm::ProxyEntity", {}),
        PROXY(Qsm::ProxyCapture, Qsm::CapturePrx, "QRimeObjectProxy",
              {{"pcapInfoChanged(::Qsm::PcapInfo)", "pcapInfoChanged(QByteArray)", "::Qsm::PcapInfo"}}),
        PROXY(Qsm::ProxyMemoryDump, Qsm::MemoryDumpPrx, "QRimeObjectProxy", {}),

        // Catalogs.
        PROXY(Qsm::ProxyCatalog, Qsm::CatalogPrx, "QRimeObjectProxy",
              {same("entryChanged(Ice::Long)"),
               same("entryRemoved(Ice::Long)"),
               same("entryAdded(Ice::Long)"),
               {"entryLocked(Ice::Long,Qsm::LockType)", "entryLocked(Ice::Long,QByteArray)", "Qsm::LockType"},
               same("entryUnlocked(Ice::Long)"),
               {"entryACLsChanged(Ice::Long,Strovex::ACLList)", "entryACLsChanged(Ice::Long,QByteArray)",
                "Strovex::ACLList"}}),
        PROXY(Qsm::ProxyEntityCatalog, Qsm::EntityCatalogPrx, "Qsm::ProxyCatalog",
              {same("folderChanged(Ice::Long)"),
               same("folderRemoved(Ice::Long)"),
               same("folderAdded(Ice::Long)"),
               same("entryJobStarted(Ice::Long,Ice::Int)"),
               same("entryJobSucceeded(Ice::Long,Ice::Int)"),
               {"folderACLsChanged(Ice::Long,Strovex::ACLList)", "folderACLsChanged(Ice::Long,QByteArray)",
                "Strovex::ACLList"}}),
        PROXY(Qsm::ProxyTopologyCatalog, Qsm::TopologyCatalogPrx, "Qsm::ProxyCatalog",
              {same("screenshotUpdated(Ice::Long)"), same("cloneJobStarted(Ice::Long,Ice::Int)")}),
        PROXY(Qsm::ProxyEntryMaker, Qsm::EntryMakerPrx, "QRimeObjectProxy", {}),
        PROXY(Qsm::ProxyCatalogImporter, Qsm::CatalogImporterPrx, "QRimeObjectProxy", {same("progressUpdated(int)")}),

        // Topologies.
        PROXY(Qsm::ProxyTopology, Qsm::TopologyPrx, "QRimeObjectProxy",
              {same("modified(QUuid,bool)"),
               same("entryModified(QUuid)"),
               same("entityAdded(Ice::Long,Ice::Long)"),
               same("wireAdded(Ice::Long,Ice::Long)"),
               same("entityRemoved(Ice::Long)"),
               same("wireRemoved(Ice::Long)"),
               same("layoutChanged()"),
               same("layoutOptionsChanged()"),
               {"entityLayoutChanged(std::shared_ptr<Qsm::EntityLayout>)", "entityLayoutChanged(QByteArray)",
                "std::shared_ptr<Qsm::EntityLayout>"},
               {"wireLayoutChanged(std::shared_ptr<Qsm::WireLayout>)", "wireLayoutChanged(QByteArray)",
                "std::shared_ptr<Qsm::WireLayout>"},
               same("entityPlugged(QString,QString)"),
               same("entityUnplugged(QString,QString)"),
               {"aclsChanged(Strovex::ACLList)", "aclsChanged(QByteArray)", "Strovex::ACLList"}}),
        PROXY(Qsm::ProxyTopologyManager, Qsm::TopologyManagerPrx, "QRimeObjectProxy",
              {same("topologyLoaded(QUuid,Ice::Long)"), same("topologyUnloaded(QUuid,Ice::Long,bool)"),
               same("topologyModified(QUuid,bool)"), same("userOpenedTopology(Ice::Long,Ice::Long)"),
               same("userClosedTopology(Ice::Long,Ice::Long)"), same("requestEntityInfo(Ice::Long)"),
               same("addEntityInfo(Ice::Long,QString)"), same("removeEntityInfo(Ice::Long)")}),
        PROXY(Qsm::ProxyTopoGateManager, Qsm::TopoGateManagerPrx, "QRimeObjectProxy",
              {{"gateAdded(Qsm::TopoGateDescriptionPtr)", "gateAdded(QByteArray)", "Qsm::TopoGateDescriptionPtr"},
               same("gateRemoved(QString)"),
               {"gateChanged(Qsm::TopoGateDescriptionPtr)", "gateChanged(QByteArray)", "Qsm::TopoGateDescriptionPtr"}}),

        // Master and platform services.
        PROXY(Qsm::ProxyMaster, Qsm::MasterPrx, "Strovex::ProxyMaster", {same("refreshClassName(QString)")}),
        PROXY(Qsm::ProxyMacAddressManager, Qsm::MacAddressManagerPrx, "QRimeObjectProxy", {}),
        PROXY(Qsm::ProxyEntryPropertiesManager, Qsm::EntryPropertiesManagerPrx, "QRimeObjectProxy", {}),
        PROXY(Qsm::ProxyCustomResourceManager, Qsm::CustomResourceManagerPrx, "QRimeObjectProxy",
              {same("resourceAdded(QString)"), same("resourceDeleted(QString)")}),
        PROXY(Qsm::ProxyIsoManager, Qsm::IsoManagerPrx, "QRimeObjectProxy",
              {same("isoRemoved(QString)"), same("isoAdded(QString)")}),
        PROXY(Qsm::ProxyNodeMonitor, Qsm::NodeMonitorPrx, "QRimeObjectProxy",
              {{"entityDataChanged(Qsm::EntityMonitorDataMap)", "entityDataChanged(QByteArray)",
                "Qsm::EntityMonitorDataMap"}}),

        // Jobs.
        PROXY(Qsm::ProxyJob, Qsm::JobPrx, "QRimeObjectProxy",
              {same("progressChanged(Ice::Int,Ice::Double)"), same("finished(Ice::Int)"), same("cancelled(Ice::Int)")}),
        PROXY(Qsm::ProxyJobManager, Qsm::JobManagerPrx, "QRimeObjectProxy", {}),
        PROXY(Qsm::ProxyTopologyCloneJob, Qsm::TopologyCloneJobPrx, "Qsm::ProxyJob", {}),
        PROXY(Qsm::ProxyEntityCloneJob, Qsm::EntityCloneJobPrx, "Qsm::ProxyJob", {}),
        PROXY(Qsm::ProxyEntryMoveJob, Qsm::EntryMoveJobPrx, "Qsm::ProxyJob", {}),
        PROXY(Qsm::ProxyCatalogImporterJob, Qsm::CatalogImporterJobPrx, "Qsm::ProxyJob", {}),

        // Nodes: entity ids are Qt's long here.
        PROXY(Qsm::ProxyNode, Qsm::NodePrx, "Strovex::ProxyNode",
              {same("refreshClassName(QString)"),
               {"resourcesChanged(QsmNode::ResourceInfo)", "resourcesChanged(QByteArray)", "QsmNode::ResourceInfo"},
               same("addEntity(long)"),
               same("removeEntity(long)"),
               same("entityAdded(long,QString)"),
               same("entityRemoved(long,QString)")}),
        PROXY(Qsm::ProxyNodeInfo, Qsm::NodeInfoPrx, "Strovex::ProxyNodeInfo",
              {{"resourcesChanged(QsmNode::ResourceInfo)", "resourcesChanged(QByteArray)", "QsmNode::ResourceInfo"},
               same("addEntity(long)"),
               same("removeEntity(long)")}),

        // The node side.
        PROXY(QsmNode::ProxyEntity, QsmNode::EntityPrx, "QRimeObjectProxy",
              {{"statusChanged(::Qsm::Status,Ice::Long)", "statusChanged(QByteArray,Ice::Long)", "::Qsm::Status"},
               same("capturableInterfacesListChanged(::Strovex::IntList)"),
               {"monitoringDataUpdated(::Qsm::EntityMonitoringDataPtr)", "monitoringDataUpdated(QByteArray)",
                "::Qsm::EntityMonitoringDataPtr"}}),
        PROXY(QsmNode::ProxyMachine, QsmNode::MachinePrx, "QsmNode::ProxyEntity", {}),
        PROXY(QsmNode::ProxyDomain, QsmNode::DomainPrx, "QsmNode::ProxyMachine", {same("displayRecordStarted()")}),
        PROXY(QsmNode::ProxyWire, QsmNode::WirePrx, "QsmNode::ProxyEntity", {}),
        PROXY(QsmNode::ProxyWifiAP, QsmNode::WifiAPPrx, "QsmNode::ProxyEntity",
              {same("peerLeft(QString)"), same("peerJoined(QString)")}),
        PROXY(QsmNode::ProxySwitch, QsmNode::SwitchPrx, "QsmNode::ProxyEntity", {}),
        PROXY(QsmNode::ProxyHybridNetcard, QsmNode::HybridNetcardPrx, "QsmNode::ProxyEntity",
              {same("newMacAddr(QString)"), same("macAddrGone(QString)")}),
        PROXY(QsmNode::ProxyTopologyGate, QsmNode::TopologyGatePrx, "QsmNode::ProxyEntity", {}),
        PROXY(QsmNode::ProxyDiode, QsmNode::DiodePrx, "QsmNode::ProxyEntity", {}),
        PROXY(QsmNode::ProxyEntityFactory, QsmNode::EntityFactoryPrx, "QRimeObjectProxy", {}),
        PROXY(QsmNode::ProxyNodeMonitor, QsmNode::NodeMonitorPrx, "QRimeObjectProxy",
              {{"entityDataChanged(Qsm::EntityMonitorDataMap)", "entityDataChanged(QByteArray)",
                "Qsm::EntityMonitorDataMap"}}),
        PROXY(QsmNode::ProxyCaptureJob, QsmNode::CaptureJobPrx, "Qsm::ProxyJob", {}),
        PROXY(QsmNode::ProxyDisplayRecordJob, QsmNode::DisplayRecordJobPrx, "Qsm::ProxyJob", {}),
    };
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProxyClass& c, std::ostream* os) { *os << c.className; }

// GoogleTest does not accept colons in a parameter name, and the names must be unique. The
// namespace is kept for that reason: Qsm::ProxyEntity becomes Qsm_ProxyEntity and
// QsmNode::ProxyEntity becomes QsmNode_ProxyEntity.
std::string className(const ::testing::TestParamInfo<ProxyClass>& info)
{
    QByteArray name(info.param.className);
    name.replace("::", "_");
    return name.toStdString();
}

// Holds no state of its own; all that a case needs comes from its ProxyClass entry, so the cases
// do not depend on one another.
class ProxySignatures : public ::testing::TestWithParam<ProxyClass>
{};

// Checks the static meta-object alone, so no proxy is created. The position of a method matters as
// much as its text, since the loop addresses signals and forward methods by index.
TEST_P(ProxySignatures, SignalsThenForwardMethodsByteForByte)
{
    const ProxyClass& c = GetParam();
    const QMetaObject* meta = c.meta;
    EXPECT_STREQ(meta->className(), c.className);
    // Must hold before the next line reads the name through this pointer.
    ASSERT_NE(meta->superClass(), nullptr);
    EXPECT_STREQ(meta->superClass()->className(), c.superClass);

    // The class's own methods: all signals first, then the _forward_ methods, in the
    // interface's signal order.
    const int own = meta->methodCount() - meta->methodOffset();
    // Each row stands for a signal and its forward method. ProxyDomain with 5 rows has 10 own
    // methods, the signals at 0 to 4 and the forward methods at 5 to 9. A mismatch stops the test
    // here, as the indexes below would then be off.
    ASSERT_EQ(own, static_cast<int>(2 * c.rows.size()));
    const int n = static_cast<int>(c.rows.size());
    for (int i = 0; i < n; ++i) {
        const Row& row = c.rows[i];
        const QMetaMethod signal = meta->method(meta->methodOffset() + i);
        EXPECT_EQ(signal.methodSignature(), row.key);
        EXPECT_EQ(signal.methodType(), QMetaMethod::Signal) << row.key.constData();
        EXPECT_EQ(signal.access(), QMetaMethod::Public) << row.key.constData();
        EXPECT_EQ(QByteArray(signal.typeName()), "void");

        const QMetaMethod forward = meta->method(meta->methodOffset() + n + i);
        // Index n + i pairs the forward method with signal i. For ProxyDomain, signal 2
        // memoryDumpDeleted belongs to method 5 + 2 = 7.
        EXPECT_EQ(forward.methodSignature(), "_forward_" + row.method);
        // QMetaMethod::Method stands for an invokable that is neither a signal nor a slot, so
        // declaring it as a slot would fail here.
        EXPECT_EQ(forward.methodType(), QMetaMethod::Method) << row.method.constData();
        EXPECT_EQ(forward.access(), QMetaMethod::Public) << row.method.constData();
        QList<QByteArray> names;
        for (int p = 0; p < forward.parameterCount(); ++p) {
            // The parameters are expected to be called _0, _1 and so on. For
            // entryLocked(Ice::Long,QByteArray) the list is _0, _1.
            names << "_" + QByteArray::number(p);
        }
        EXPECT_EQ(forward.parameterNames(), names) << row.method.constData();
        // forward() finds it by the method string it receives.
        EXPECT_EQ(meta->indexOfMethod(("_forward_" + row.method).constData()), meta->methodOffset() + n + i);
    }
}

// Calls each forward method directly, as an arriving push would, on a proxy that cannot decode. A
// row without encoded arguments has to emit its signal; a row with one has to log the type and
// stay silent.
TEST_P(ProxySignatures, WithoutCommunicatorEncodedArgumentsAreLoggedByTypeAndNothingIsEmitted)
{
    const ProxyClass& c = GetParam();
    // Needed only to create the typed proxy. The Qt proxy built over it still has no communicator,
    // as the check on _getIceCommunicator() confirms.
    auto communicator = Ice::initialize();
    std::unique_ptr<QRimeObjectProxy> proxy(c.make(communicator));
    // Unplugged has no Q_OBJECT and so reports the meta-object of the class it wraps. The method
    // indexes from the table therefore hold for this object as well.
    ASSERT_EQ(proxy->metaObject(), c.meta);
    EXPECT_EQ(proxy->_getIceCommunicator(), nullptr);

    const QMetaObject* meta = c.meta;
    const int n = static_cast<int>(c.rows.size());
    for (int i = 0; i < n; ++i) {
        const Row& row = c.rows[i];
        const QMetaMethod forward = meta->method(meta->methodOffset() + n + i);
        // Default values of the method's own parameter types, and for each encoded one
        // a byte that is not even an encapsulation: without a communicator it must not
        // be read at all.
        QList<QVariant> values;
        for (int p = 0; p < forward.parameterCount(); ++p) {
            // The id is known only for types registered with the Qt meta-type system. The variant
            // built from it below holds a default-constructed value of exactly that type, as the
            // invocation demands.
            const int type = forward.parameterType(p);
            // For entryLocked(Ice::Long,QByteArray) this gives the values 0 and the single byte
            // 0x01.
            values << (type == QMetaType::QByteArray ? QVariant(QByteArray("\x01", 1)) : QVariant(type, nullptr));
        }
        // invoke() takes up to ten arguments. The entries that stay default-constructed are empty
        // and mark the end of the list.
        std::vector<QGenericArgument> args(10);
        for (int p = 0; p < values.size(); ++p) {
            // A QGenericArgument only points to the type name and data of the variant. `values` is
            // therefore completed first, in a loop of its own, and must stay unchanged until the
            // call returns.
            args[p] = QGenericArgument(values[p].typeName(), values[p].constData());
        }
        // The leading "2" is the code that the SIGNAL() macro puts before a signature. The text
        // form is used because the signal is known only from the table and not as a member
        // pointer.
        QSignalSpy spy(proxy.get(), ("2" + row.key).constData());
        // A spy on an unknown signal would count 0 forever, and the check that nothing is emitted
        // would then pass without having tested anything.
        ASSERT_TRUE(spy.isValid()) << row.key.constData();

        // Created anew for each row, so the messages compared below come from this one call.
        MessageCapture log;
        // A direct connection runs the method before invoke() returns, so the log and the spy can
        // be checked at once. The result says that the call matched the method, not that the
        // arguments could be decoded.
        ASSERT_TRUE(forward.invoke(proxy.get(), Qt::DirectConnection, args[0], args[1], args[2], args[3], args[4],
                                   args[5], args[6], args[7], args[8], args[9]))
            << row.method.constData();
        // For plugUsed(Ice::Long) one emission and no message are expected. For
        // plugListChanged(QByteArray) the message must name ::Qsm::PlugMap and the spy must stay
        // empty.
        if (row.failureType.isEmpty()) {
            EXPECT_TRUE(log.texts(QtCriticalMsg, QStringLiteral("rimefold")).isEmpty()) << row.method.constData();
            EXPECT_EQ(spy.count(), 1) << row.method.constData();
        } else {
            // One string into the critical stream, which quotes it.
            EXPECT_EQ(
                log.texts(QtCriticalMsg, QStringLiteral("rimefold")),
                QStringList{
                    QStringLiteral("\"Unable to deserialize signal argument of type '%1'.\"").arg(row.failureType)})
                << row.method.constData();
            // The signal must not go out with a default value in place of the argument that was
            // not decoded.
            EXPECT_EQ(spy.count(), 0) << row.method.constData();
        }
    }
    // The proxy still holds an Ice proxy that belongs to the communicator, so it goes first. The
    // communicator then has to be destroyed explicitly; dropping the pointer is not enough in Ice.
    proxy.reset();
    communicator->destroy();
}

// Creates one case per table entry for each test of the suite, named for example
// Platform/ProxySignatures.SignalsThenForwardMethodsByteForByte/Qsm_ProxyEntity.
INSTANTIATE_TEST_SUITE_P(Platform, ProxySignatures, ::testing::ValuesIn(proxyClasses()), className);

} // namespace

namespace {

// The derived jobs' servant bases sit on the server's job class, itself on _Qsm_Job.
#define JOB_SERVANT_QT_BASE "Qsm::JobI"

// The servant bases of the jobs: _Qsm_Job publishes the three job signals; the bases of
// the derived jobs add nothing and inherit them.
struct ServantClass
{
    const QMetaObject* meta;
    // Serves as the expected meta-object name and, through servantName(), as the name of the test
    // case.
    const char* className;
    // The superclass as Qt sees it, from the class declared with Q_OBJECT. The Ice interface that
    // the servant implements does not appear in this chain.
    const char* superClass;
    const char* servantName;
    // The own methods in index order, each with its kind. The expected access is not listed,
    // because the test derives it from the kind.
    std::vector<std::pair<QMetaMethod::MethodType, QByteArray>> methods;
};

class JobServantBases : public ::testing::TestWithParam<ServantClass>
{};

// Compares the static meta-objects and creates no servant. Own methods are checked by index,
// inherited signals by lookup.
TEST_P(JobServantBases, PublishTheJobSignalsThroughProtectedEmitSlots)
{
    const ServantClass& c = GetParam();
    EXPECT_STREQ(c.meta->className(), c.className);
    ASSERT_NE(c.meta->superClass(), nullptr);
    EXPECT_STREQ(c.meta->superClass()->className(), c.superClass);
    // Counts from methodOffset(), which leaves out what the bases declare: 6 for _Qsm_Job and 0
    // for each derived base. A derived base that declared a signal again would fail here.
    ASSERT_EQ(c.meta->methodCount() - c.meta->methodOffset(), static_cast<int>(c.methods.size()));
    for (size_t i = 0; i < c.methods.size(); ++i) {
        const QMetaMethod m = c.meta->method(c.meta->methodOffset() + static_cast<int>(i));
        EXPECT_EQ(m.methodType(), c.methods[i].first) << c.methods[i].second.constData();
        EXPECT_EQ(m.methodSignature(), c.methods[i].second);
        // Signals are always public in Qt 5. The _emit_ slots have to be protected, so that code
        // outside the servant uses the signal and does not call the slot.
        EXPECT_EQ(m.access(), m.methodType() == QMetaMethod::Signal ? QMetaMethod::Public : QMetaMethod::Protected)
            << c.methods[i].second.constData();
    }
    // Every derived job still offers the three signals.
    for (const char* signal : {"progressChanged(Ice::Int,Ice::Double)", "finished(Ice::Int)", "cancelled(Ice::Int)"}) {
        // Unlike the loop above, indexOfSignal() also searches the base classes, so a derived job
        // passes with signals that it only inherits.
        EXPECT_GE(c.meta->indexOfSignal(signal), 0) << signal;
    }
}

// Only _Qsm_Job lists methods: three signals, then one _emit_ slot for each in the same order with
// the same parameters. A signal added to the job interface needs an entry in both halves, and the
// name has to be added to the loop in the test as well.
std::vector<ServantClass> servantClasses()
{
    return {
        {&_Qsm_Job::staticMetaObject,
         "_Qsm_Job",
         "QRimeObject",
         "::Qsm::Job",
         {{QMetaMethod::Signal, "progressChanged(Ice::Int,Ice::Double)"},
          {QMetaMethod::Signal, "finished(Ice::Int)"},
          {QMetaMethod::Signal, "cancelled(Ice::Int)"},
          {QMetaMethod::Slot, "_emit_progressChanged(Ice::Int,Ice::Double)"},
          {QMetaMethod::Slot, "_emit_finished(Ice::Int)"},
          {QMetaMethod::Slot, "_emit_cancelled(Ice::Int)"}}},
        {&_Qsm_TopologyCloneJob::staticMetaObject,
         "_Qsm_TopologyCloneJob",
         JOB_SERVANT_QT_BASE,
         "::Qsm::TopologyCloneJob",
         {}},
        {&_Qsm_EntityCloneJob::staticMetaObject, "_Qsm_EntityCloneJob", JOB_SERVANT_QT_BASE, "::Qsm::EntityCloneJob", {}},
        {&_Qsm_EntryMoveJob::staticMetaObject, "_Qsm_EntryMoveJob", JOB_SERVANT_QT_BASE, "::Qsm::EntryMoveJob", {}},
        {&_Qsm_CatalogImporterJob::staticMetaObject,
         "_Qsm_CatalogImporterJob",
         JOB_SERVANT_QT_BASE,
         "::Qsm::CatalogImporterJob",
         {}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ServantClass.
void PrintTo(const ServantClass& c, std::ostream* os) { *os << c.className; }

// The servant names consist of letters and underscores, so unlike the proxy names they need no
// replacement.
std::string servantName(const ::testing::TestParamInfo<ServantClass>& info) { return info.param.className; }

INSTANTIATE_TEST_SUITE_P(Jobs, JobServantBases, ::testing::ValuesIn(servantClasses()), servantName);

} // namespace
