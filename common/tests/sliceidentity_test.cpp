// Type identities, dispatch tables and operation modes of the topology, entity,
// catalog and job interfaces, probed over loopback against the generated skeletons.

#include "sliceservants.h"
#include "testsupport/iceloopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace sliceservants;

namespace {

using Names = std::vector<std::string>;

// Ice itself answers these four operations on each object. table() adds them to its result, so the
// interface lists below name just what an interface declares for itself.
const Names kObjectOps = {"ice_id", "ice_ids", "ice_isA", "ice_ping"};
// These also go into each table, since each interface probed here derives from
// ::Rimefold::SignalEmitter. Together with kObjectOps that makes six common names: EntryMaker
// declares one operation, so its table has 7.
const Names kEmitterOps = {"connect", "disconnect"};
// Twenty-eight names, which with the six common ones give the 34 expected of Entity and of
// subtypes that add nothing. An operation added to Entity has to be listed here and counted in the
// tableSize of all nine Entity rows in cases().
const Names kEntityOps = {"getEntry",
                          "updateEntry",
                          "define",
                          "start",
                          "stop",
                          "isDefined",
                          "undefine",
                          "destroy",
                          "shutdown",
                          "getId",
                          "getUserId",
                          "getPlugs",
                          "getAvailablePlugs",
                          "getStatus",
                          "getAllowedStatuses",
                          "getNodeName",
                          "getAvailablePlugsForCapture",
                          "getFlags",
                          "getRemoteDisplayInfo",
                          "createSnapshot",
                          "revertSnapshot",
                          "deleteSnapshot",
                          "getCurrentSnapshotName",
                          "isRemoteDisplayInUse",
                          "setAllDisplaysAsRO",
                          "startCapture",
                          "getCaptureById",
                          "getCaptures"};
// Holds what Domain adds to Entity: 13 names on top of 34 give 47. Machine sits between the two
// but adds no operation, so it has no list.
const Names kDomainOps = {"save",
                          "restore",
                          "suspend",
                          "resume",
                          "wakeUp",
                          "startMemoryDump",
                          "getMemoryDumpById",
                          "getMemoryDumps",
                          "commitImmutableChanges",
                          "getDisplayRecords",
                          "getDisplayRecordById",
                          "deleteDisplayRecord",
                          "downloadDisplayRecord"};
// getId, getEntry and updateEntry also occur in kEntityOps. The two lists are never merged into
// one table, so all 27 names count here: 27 + 6 = 33.
const Names kTopologyOps = {"createEntityFromEntry",
                            "createEntityFromEntryId",
                            "createEntityFromClonedEntryId",
                            "removeEntity",
                            "plugEntity",
                            "unplugEntity",
                            "getEntities",
                            "getEntity",
                            "getTopologyLinks",
                            "getTopologyLink",
                            "getId",
                            "getEntry",
                            "updateEntry",
                            "isModified",
                            "getLayout",
                            "getLayoutOptions",
                            "setLayoutOptions",
                            "getBackgroundImageProxy",
                            "getEntityLayout",
                            "getWireLayout",
                            "updateEntityLayout",
                            "updateWireLayout",
                            "getBuildableEntriesForNode",
                            "computeDefineInfos",
                            "getBehaviorMap",
                            "getACLs",
                            "setACLs"};
const Names kTopologyManagerOps = {"createTopology",   "getTopologies",    "getTopologyById", "getTopologyByUuid",
                                   "loadTopology",     "saveTopology",     "closeTopology",   "unloadTopology",
                                   "deleteTopology",   "getTopologyUsers", "getEntityInfo",   "requestGetEntityInfo",
                                   "getListEntityInfo"};
const Names kTopoGateManagerOps = {"getTopoGates", "addTopoGate", "editTopoGate", "removeTopoGate", "getACLsForKey"};
// Used by three rows. Catalog alone expects 12 + 6 = 18, EntityCatalog 18 + 12 = 30 and
// TopologyCatalog 18 + 6 = 24.
const Names kCatalogOps = {"getEntries",
                           "getEntriesUUIDs",
                           "getEntry",
                           "getEntryByUuid",
                           "addEntry",
                           "deleteEntry",
                           "updateEntry",
                           "getLockedEntries",
                           "getFileStorages",
                           "getACLsForCatalogItem",
                           "setACLsForCatalogItem",
                           "getEntriesSize"};
const Names kEntityCatalogOps = {"getEntityEntry",   "getEntityEntriesAndACLs",
                                 "cloneEntityEntry", "discardSaveState",
                                 "getCloneJobs",     "getFolders",
                                 "getFolder",        "addFolder",
                                 "deleteFolder",     "updateFolder",
                                 "moveEntityEntry",  "downloadDisk"};
// getCloneJobs is in this list and in kEntityCatalogOps but not in kCatalogOps: both derived
// catalogs answer it, while a plain Catalog must refuse it.
const Names kTopologyCatalogOps = {"getTopologyEntry", "getScreenshot", "setScreenshot",
                                   "fixTopologyEntry", "cloneTopology", "getCloneJobs"};
const Names kCatalogImporterOps = {"createImportJob", "exportEntityEntry", "exportTopologyEntry", "getArchiveList",
                                   "getEntryList"};
// Base list of the five job rows. Job and EntryMoveJob expect 5 + 6 = 11, the two clone jobs add
// kCloneJobOps for 13, and CatalogImporterJob adds three names for 14.
const Names kJobOps = {"execute", "getProgress", "cancel", "isRunning", "destroy"};
const Names kCloneJobOps = {"getOriginalEntry", "getNewEntry"};

// Builds the expected dispatch table of one interface: the given parts plus the names common to
// all. Lists written in place are spelled Names{...} so that each counts as one part.
Names table(std::initializer_list<Names> parts)
{
    // The set sorts the names and drops duplicates. A name listed twice therefore makes the table
    // shorter than tableSize, and DispatchesExactlyItsTable stops on the count.
    std::set<std::string> all;
    for (const Names& p : parts) {
        all.insert(p.begin(), p.end());
    }
    all.insert(kObjectOps.begin(), kObjectOps.end());
    all.insert(kEmitterOps.begin(), kEmitterOps.end());
    // The order matters to callers: DispatchesExactlyItsTable runs a binary search over this
    // result. Capitals sort before small letters, so "getId" comes before "getcaptures" would.
    return Names(all.begin(), all.end()); // std::string orders by byte value
}

// One row of expectations for one interface. Each test of the suite runs once per row and takes
// everything it compares against from here.
struct Case
{
    // Also becomes the suffix of the generated test names, so it must be unique among the rows and
    // hold only letters, digits or underscores.
    std::string name;
    std::string typeId;
    // The skeleton class and the proxy class each carry a static id of their own. Both are kept as
    // function pointers so that the test can compare each with typeId.
    const std::string& (*staticId)();
    const std::string& (*proxyStaticId)();
    // Makes a fresh servant on each call, so no test sees the call count or the state left by
    // another.
    std::function<std::shared_ptr<Ice::Object>()> make;
    // The full inheritance chain as ice_ids must return it, including ::Ice::Object and the
    // interface itself, in ascending byte order.
    Names ids;
    Names operations;
    // Written by hand rather than taken from operations.size(), which makes it a second count: a
    // name left out of a list above shows up as a mismatch between the two.
    size_t tableSize; // as the interface's definition counts it
    // Names that must be sent in Idempotent mode. An operation missing from this set is expected
    // to be Normal, so an empty set means that the interface declares none.
    std::set<std::string> idempotent;
};

// Hides the concrete servant type behind one signature so that all rows fit in one vector. The
// lambda captures nothing and creates the servant only when a test calls it.
template<class S>
std::function<std::shared_ptr<Ice::Object>()> maker()
{
    return [] { return std::make_shared<S>(); };
}

// Shared by the nine Entity rows. Constness in C++ is no guide to the mode: getId is const in
// EntityI yet expected as Normal, while getRemoteDisplayInfo is not const yet Idempotent.
const std::set<std::string> kEntityIdempotent = {"getStatus", "getRemoteDisplayInfo"};

// A new interface needs a row here, and that alone extends the whole suite: its names join
// universe() and its ids join allTypeIds(), so all other rows are then checked to refuse them.
std::vector<Case> cases()
{
    // Computed once for the six rows whose interface has exactly the operations of Entity: Entity,
    // Machine, Wire, Switch, TopologyGate and Diode.
    const Names entity = table({kEntityOps});
    return {
        {"Entity",
         "::Qsm::Entity",
         &Qsm::Entity::ice_staticId,
         &Qsm::EntityPrx::ice_staticId,
         maker<EntityI>(),
         {"::Ice::Object", "::Qsm::Entity", "::Rimefold::SignalEmitter"},
         entity,
         34,
         kEntityIdempotent},
        {"Machine",
         "::Qsm::Machine",
         &Qsm::Machine::ice_staticId,
         &Qsm::MachinePrx::ice_staticId,
         maker<MachineI>(),
         {"::Ice::Object", "::Qsm::Entity", "::Qsm::Machine", "::Rimefold::SignalEmitter"},
         entity,
         34,
         kEntityIdempotent},
        {"Domain",
         "::Qsm::Domain",
         &Qsm::Domain::ice_staticId,
         &Qsm::DomainPrx::ice_staticId,
         maker<DomainI>(),
         {"::Ice::Object", "::Qsm::Domain", "::Qsm::Entity", "::Qsm::Machine", "::Rimefold::SignalEmitter"},
         table({kEntityOps, kDomainOps}),
         47,
         kEntityIdempotent},
        {"Wire",
         "::Qsm::Wire",
         &Qsm::Wire::ice_staticId,
         &Qsm::WirePrx::ice_staticId,
         maker<WireI>(),
         {"::Ice::Object", "::Qsm::Entity", "::Qsm::Wire", "::Rimefold::SignalEmitter"},
         entity,
         34,
         kEntityIdempotent},
        {"Switch",
         "::Qsm::Switch",
         &Qsm::Switch::ice_staticId,
         &Qsm::SwitchPrx::ice_staticId,
         maker<SwitchI>(),
         {"::Ice::Object", "::Qsm::Entity", "::Qsm::Switch", "::Rimefold::SignalEmitter"},
         entity,
         34,
         kEntityIdempotent},
        {"HybridNetcard",
         "::Qsm::HybridNetcard",
         &Qsm::HybridNetcard::ice_staticId,
         &Qsm::HybridNetcardPrx::ice_staticId,
         maker<HybridNetcardI>(),
         {"::Ice::Object", "::Qsm::Entity", "::Qsm::HybridNetcard", "::Rimefold::SignalEmitter"},
         table({kEntityOps, Names{"getMacAddresses"}}),
         35,
         kEntityIdempotent},
        {"WifiAP",
         "::Qsm::WifiAP",
         &Qsm::WifiAP::ice_staticId,
         &Qsm::WifiAPPrx::ice_staticId,
         maker<WifiAPI>(),
         {"::Ice::Object", "::Qsm::Entity", "::Qsm::WifiAP", "::Rimefold::SignalEmitter"},
         table({kEntityOps, Names{"connectedPeers"}}),
         35,
         kEntityIdempotent},
        {"TopologyGate",
         "::Qsm::TopologyGate",
         &Qsm::TopologyGate::ice_staticId,
         &Qsm::TopologyGatePrx::ice_staticId,
         maker<TopologyGateI>(),
         {"::Ice::Object", "::Qsm::Entity", "::Qsm::TopologyGate", "::Rimefold::SignalEmitter"},
         entity,
         34,
         kEntityIdempotent},
        {"Diode",
         "::Qsm::Diode",
         &Qsm::Diode::ice_staticId,
         &Qsm::DiodePrx::ice_staticId,
         maker<DiodeI>(),
         {"::Ice::Object", "::Qsm::Diode", "::Qsm::Entity", "::Rimefold::SignalEmitter"},
         entity,
         34,
         kEntityIdempotent},
        {"EntityInfo",
         "::Qsm::EntityInfo",
         &Qsm::EntityInfo::ice_staticId,
         &Qsm::EntityInfoPrx::ice_staticId,
         maker<EntityInfoI>(),
         {"::Ice::Object", "::Qsm::EntityInfo", "::Rimefold::SignalEmitter"},
         table({Names{"getStatus", "entryId", "infoData"}}),
         9,
         {"getStatus", "infoData"}},
        {"Capture",
         "::Qsm::Capture",
         &Qsm::Capture::ice_staticId,
         &Qsm::CapturePrx::ice_staticId,
         maker<CaptureI>(),
         {"::Ice::Object", "::Qsm::Capture", "::Rimefold::SignalEmitter"},
         table({Names{"stop", "remove", "isRunning", "download", "getPcapInfo"}}),
         11,
         {}},
        {"MemoryDump",
         "::Qsm::MemoryDump",
         &Qsm::MemoryDump::ice_staticId,
         &Qsm::MemoryDumpPrx::ice_staticId,
         maker<MemoryDumpI>(),
         {"::Ice::Object", "::Qsm::MemoryDump", "::Rimefold::SignalEmitter"},
         table({Names{"remove", "download", "getDumpInfo"}}),
         9,
         {}},
        {"Topology",
         "::Qsm::Topology",
         &Qsm::Topology::ice_staticId,
         &Qsm::TopologyPrx::ice_staticId,
         maker<TopologyI>(),
         {"::Ice::Object", "::Qsm::Topology", "::Rimefold::SignalEmitter"},
         table({kTopologyOps}),
         33,
         {}},
        {"TopologyManager",
         "::Qsm::TopologyManager",
         &Qsm::TopologyManager::ice_staticId,
         &Qsm::TopologyManagerPrx::ice_staticId,
         maker<TopologyManagerI>(),
         {"::Ice::Object", "::Qsm::TopologyManager", "::Rimefold::SignalEmitter"},
         table({kTopologyManagerOps}),
         19,
         {}},
        {"TopoGateManager",
         "::Qsm::TopoGateManager",
         &Qsm::TopoGateManager::ice_staticId,
         &Qsm::TopoGateManagerPrx::ice_staticId,
         maker<TopoGateManagerI>(),
         {"::Ice::Object", "::Qsm::TopoGateManager", "::Rimefold::SignalEmitter"},
         table({kTopoGateManagerOps}),
         11,
         {}},
        {"Catalog",
         "::Qsm::Catalog",
         &Qsm::Catalog::ice_staticId,
         &Qsm::CatalogPrx::ice_staticId,
         maker<CatalogI>(),
         {"::Ice::Object", "::Qsm::Catalog", "::Rimefold::SignalEmitter"},
         table({kCatalogOps}),
         18,
         {}},
        {"EntityCatalog",
         "::Qsm::EntityCatalog",
         &Qsm::EntityCatalog::ice_staticId,
         &Qsm::EntityCatalogPrx::ice_staticId,
         maker<EntityCatalogI>(),
         {"::Ice::Object", "::Qsm::Catalog", "::Qsm::EntityCatalog", "::Rimefold::SignalEmitter"},
         table({kCatalogOps, kEntityCatalogOps}),
         30,
         {}},
        {"TopologyCatalog",
         "::Qsm::TopologyCatalog",
         &Qsm::TopologyCatalog::ice_staticId,
         &Qsm::TopologyCatalogPrx::ice_staticId,
         maker<TopologyCatalogI>(),
         {"::Ice::Object", "::Qsm::Catalog", "::Qsm::TopologyCatalog", "::Rimefold::SignalEmitter"},
         table({kCatalogOps, kTopologyCatalogOps}),
         24,
         {}},
        {"EntryMaker",
         "::Qsm::EntryMaker",
         &Qsm::EntryMaker::ice_staticId,
         &Qsm::EntryMakerPrx::ice_staticId,
         maker<EntryMakerI>(),
         {"::Ice::Object", "::Qsm::EntryMaker", "::Rimefold::SignalEmitter"},
         table({Names{"createEntry"}}),
         7,
         {}},
        {"CatalogImporter",
         "::Qsm::CatalogImporter",
         &Qsm::CatalogImporter::ice_staticId,
         &Qsm::CatalogImporterPrx::ice_staticId,
         maker<CatalogImporterI>(),
         {"::Ice::Object", "::Qsm::CatalogImporter", "::Rimefold::SignalEmitter"},
         table({kCatalogImporterOps}),
         11,
         {}},
        {"Job",
         "::Qsm::Job",
         &Qsm::Job::ice_staticId,
         &Qsm::JobPrx::ice_staticId,
         maker<JobI>(),
         {"::Ice::Object", "::Qsm::Job", "::Rimefold::SignalEmitter"},
         table({kJobOps}),
         11,
         {}},
        {"JobManager",
         "::Qsm::JobManager",
         &Qsm::JobManager::ice_staticId,
         &Qsm::JobManagerPrx::ice_staticId,
         maker<JobManagerI>(),
         {"::Ice::Object", "::Qsm::JobManager", "::Rimefold::SignalEmitter"},
         table({Names{"getJob", "removeJob"}}),
         8,
         {"getJob"}},
        {"TopologyCloneJob",
         "::Qsm::TopologyCloneJob",
         &Qsm::TopologyCloneJob::ice_staticId,
         &Qsm::TopologyCloneJobPrx::ice_staticId,
         maker<TopologyCloneJobI>(),
         {"::Ice::Object", "::Qsm::Job", "::Qsm::TopologyCloneJob", "::Rimefold::SignalEmitter"},
         table({kJobOps, kCloneJobOps}),
         13,
         {}},
        {"EntityCloneJob",
         "::Qsm::EntityCloneJob",
         &Qsm::EntityCloneJob::ice_staticId,
         &Qsm::EntityCloneJobPrx::ice_staticId,
         maker<EntityCloneJobI>(),
         {"::Ice::Object", "::Qsm::EntityCloneJob", "::Qsm::Job", "::Rimefold::SignalEmitter"},
         table({kJobOps, kCloneJobOps}),
         13,
         {}},
        {"EntryMoveJob",
         "::Qsm::EntryMoveJob",
         &Qsm::EntryMoveJob::ice_staticId,
         &Qsm::EntryMoveJobPrx::ice_staticId,
         maker<EntryMoveJobI>(),
         {"::Ice::Object", "::Qsm::EntryMoveJob", "::Qsm::Job", "::Rimefold::SignalEmitter"},
         table({kJobOps}),
         11,
         {}},
        {"CatalogImporterJob",
         "::Qsm::CatalogImporterJob",
         &Qsm::CatalogImporterJob::ice_staticId,
         &Qsm::CatalogImporterJobPrx::ice_staticId,
         maker<CatalogImporterJobI>(),
         {"::Ice::Object", "::Qsm::CatalogImporterJob", "::Qsm::Job", "::Rimefold::SignalEmitter"},
         table({kJobOps, Names{"getEntityEntries", "getFolders", "getTopologyEntries"}}),
         14,
         {}},
    };
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as a dump of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Built on the first call and kept until the program ends, so universe(), allTypeIds() and the
// suite instantiation read the same rows and references into them stay valid.
const std::vector<Case>& allCases()
{
    static const std::vector<Case> all = cases();
    return all;
}

// Every name that some interface here dispatches, plus near misses that none does.
std::set<std::string> universe()
{
    // Near misses differ from real names by case, a trailing blank or a missing last letter:
    // "Start" against "start", "getAvailablePlug" against "getAvailablePlugs". They catch a lookup
    // that ignores case, trims or matches prefixes.
    std::set<std::string> names = {"",       "Start",    "start ",   "getAvailablePlug", "getTopology", "getTopoGate",
                                   "getjob", "ice_Ping", "GetEntry", "getEntityEntries "};
    for (const Case& c : allCases()) {
        names.insert(c.operations.begin(), c.operations.end());
    }
    return names;
}

// Union of the id chains of all rows, 28 ids in total: one for each of the 26 interfaces plus
// ::Ice::Object and ::Rimefold::SignalEmitter.
std::set<std::string> allTypeIds()
{
    std::set<std::string> ids;
    for (const Case& c : allCases()) {
        ids.insert(c.ids.begin(), c.ids.end());
    }
    return ids;
}

Recorder& recorderOf(const std::shared_ptr<Ice::Object>& servant)
{
    // A cross-cast: Ice::Object and Recorder are unrelated, and only the complete servant derives
    // from both. It works while a servant has exactly one Recorder base; with two the cast would
    // be ambiguous and give null.
    auto* r = dynamic_cast<Recorder*>(servant.get());
    if (!r) {
        // Throwing ends the test with a clear message where a null pointer would crash the whole
        // test program.
        throw std::logic_error("servant without recorder");
    }
    return *r;
}

// Sends a request with an empty parameter encapsulation; returns how it ended.
enum class Outcome { Replied, NotExist, ModeRefused, OtherFailure };

// Calls by name without the typed proxy, which is what allows names the interface lacks and modes
// the proxy would not choose. detail, if given, is written only when the request fails.
Outcome probe(const std::shared_ptr<Ice::ObjectPrx>& prx, const std::string& op, Ice::OperationMode mode,
              std::string* detail = nullptr)
{
    std::vector<Ice::Byte> out;
    try {
        prx->ice_invoke(op, mode, std::vector<Ice::Byte>(), out);
        // ice_invoke reports a declared user exception by returning false, not by throwing. The
        // result is ignored here, so such an answer also counts as Replied.
        return Outcome::Replied;
    } catch (const Ice::OperationNotExistException& e) {
        // The exception brings back the operation, identity and facet the server looked up. They
        // are joined with bars so that a caller can compare all three in one string.
        if (detail) {
            *detail = e.operation + "|" + Ice::identityToString(e.id) + "|" + e.facet;
        }
        return Outcome::NotExist;
    } catch (const Ice::UnknownLocalException& e) {
        if (detail) {
            *detail = e.unknown;
        }
        // The server raises a mode mismatch as a local exception, which reaches the client as
        // UnknownLocalException with nothing but a text. That text is the sole way to tell it
        // from, say, a failure to read the parameters, so this depends on Ice's wording.
        return e.unknown.find("unexpected operation mode") != std::string::npos ? Outcome::ModeRefused
                                                                                : Outcome::OtherFailure;
    } catch (const Ice::Exception& e) {
        // Must stay the last handler: Ice::Exception is a base of the two types above and would
        // take their cases too if it came first.
        if (detail) {
            *detail = e.what();
        }
        return Outcome::OtherFailure;
    }
}

class SliceInterface : public ::testing::TestWithParam<Case>
{};

// Checks identity from three sides: the static ids compiled into the skeleton and proxy, the ids
// the served object reports, and its answers to ice_isA.
TEST_P(SliceInterface, AnswersItsTypeIdentity)
{
    const Case& c = GetParam();
    CorvanelTest::IceLoopback net;
    auto prx = net.serve(c.make());

    EXPECT_EQ(c.staticId(), c.typeId);
    EXPECT_EQ(c.proxyStaticId(), c.typeId);
    EXPECT_EQ(prx->ice_id(), c.typeId);
    EXPECT_EQ(prx->ice_ids(), c.ids);
    // Guards the row itself. Together with the equality above it also shows that the ids came back
    // from the server in sorted order.
    EXPECT_TRUE(std::is_sorted(c.ids.begin(), c.ids.end()));
    // Asks for the ids of unrelated interfaces too, so that a wrong yes is noticed as well as a
    // wrong no. For Domain 5 of the 28 ids must be accepted and 23 refused.
    for (const std::string& id : allTypeIds()) {
        const bool mine = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
        EXPECT_EQ(prx->ice_isA(id), mine) << id;
    }
    // allTypeIds() holds real ids only, so the case-sensitivity of the comparison needs a probe of
    // its own.
    EXPECT_FALSE(prx->ice_isA("::Qsm::entity"));
    EXPECT_NO_THROW(prx->ice_ping());
}

// Tests the table in both directions: each listed name must be found, and each other name of
// universe() must be refused before it gets to the servant.
TEST_P(SliceInterface, DispatchesExactlyItsTable)
{
    const Case& c = GetParam();
    // An ASSERT, since a miscounted table would make both loops below judge against wrong
    // expectations.
    ASSERT_EQ(c.operations.size(), c.tableSize);
    CorvanelTest::IceLoopback net;
    auto servant = c.make();
    auto prx = net.serve(servant);

    for (const std::string& op : c.operations) {
        std::string detail;
        // The request carries no parameters, so an operation that expects some may fail while
        // reading them. Any outcome but NotExist proves that the name was found, which is all this
        // loop asks.
        EXPECT_NE(probe(prx, op, Ice::OperationMode::Normal, &detail), Outcome::NotExist) << op << ": " << detail;
    }

    // Taken after the first loop, because the operations without parameters have reached the
    // servant there and raised the count.
    const int before = recorderOf(servant).calls;
    for (const std::string& op : universe()) {
        // Relies on the sorted order made by table(). Names the interface does dispatch were
        // covered by the first loop.
        if (std::binary_search(c.operations.begin(), c.operations.end(), op)) {
            continue;
        }
        std::string detail;
        EXPECT_EQ(probe(prx, op, Ice::OperationMode::Normal, &detail), Outcome::NotExist) << "'" << op << "'";
        if (!detail.empty()) {
            // Nothing stands after the last bar since the proxy addresses the default facet, whose
            // name is empty. The check shows that the refusal names this request and this object.
            EXPECT_EQ(detail, op + "|" + Ice::identityToString(prx->ice_getIdentity()) + "|");
        }
    }
    EXPECT_EQ(recorderOf(servant).calls, before) << "a refused name reached the servant";
}

// The skeleton compares the mode of a request with the declared one. Each operation is sent once
// in the wrong mode and once in the right one, so the refusal is shown to come from the mode
// alone.
TEST_P(SliceInterface, RefusesRequestsSentInTheOtherMode)
{
    const Case& c = GetParam();
    CorvanelTest::IceLoopback net;
    auto servant = c.make();
    auto prx = net.serve(servant);

    for (const std::string& op : c.operations) {
        // The built-in operations are not listed in c.idempotent, so the lines below would wrongly
        // take them for Normal ones.
        if (op.rfind("ice_", 0) == 0) {
            continue;
        }
        const bool idempotent = c.idempotent.count(op) > 0;
        const auto right = idempotent ? Ice::OperationMode::Idempotent : Ice::OperationMode::Normal;
        const auto wrong = idempotent ? Ice::OperationMode::Normal : Ice::OperationMode::Idempotent;

        const int before = recorderOf(servant).calls;
        std::string detail;
        // The parameters are empty here as well, so this outcome also shows that the mode is
        // checked before any parameter is read. Otherwise an operation with arguments would end as
        // OtherFailure.
        EXPECT_EQ(probe(prx, op, wrong, &detail), Outcome::ModeRefused) << op << ": " << detail;
        EXPECT_EQ(recorderOf(servant).calls, before) << op << " reached the servant";
        // Only a mode refusal is ruled out. An operation that expects arguments may still fail for
        // lack of them, and one without arguments now runs in the servant.
        EXPECT_NE(probe(prx, op, right, &detail), Outcome::ModeRefused) << op << ": " << detail;
    }
}

// Runs the three tests for each of the 26 rows. The lambda replaces GoogleTest's numeric suffix
// with the row's name, as in Qsm/SliceInterface.DispatchesExactlyItsTable/Domain.
INSTANTIATE_TEST_SUITE_P(Qsm, SliceInterface, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
