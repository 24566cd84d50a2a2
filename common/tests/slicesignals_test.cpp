// The pushed-signal declarations of the topology, entity, catalog and job interfaces.
// Their subscription keys are wire data compared character by character with the
// master's, so each is checked here against the spelling the clients subscribe with.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <map>

namespace {

// Interface name -> its own signal keys, in declaration order.
using Declared = std::map<QString, QStringList>;

// The parse is purely textual, and an interface without a matching metadata block gets no entry in
// the map. The caller therefore has to treat a missing entry as an empty key list.
Declared declaredIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and the caller goes on with an empty map. For a row that expects no keys, this
        // record is what tells an unreadable file from one without signals.
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    // Group 1 spans the whole list body and group 2 is the interface name. The bracket list must
    // hold signal strings only and be followed by the interface keyword with nothing but white
    // space between. A string of another kind in the list, or a comment before the keyword, keeps
    // the block from matching.
    static const QRegularExpression block(
        QStringLiteral(R"re(\[((?:\s*"rimefold:signal:[^"]*"\s*,?)+)\]\s*interface\s+(\w+))re"));
    static const QRegularExpression key(QStringLiteral(R"re("rimefold:signal:([^"]*)")re"));
    Declared found;
    auto blocks = block.globalMatch(text);
    while (blocks.hasNext()) {
        const auto b = blocks.next();
        QStringList keys;
        // A repeated group keeps only its last repetition, so the list body is scanned again to
        // collect every key. From "rimefold:signal:entryChanged()" this takes entryChanged(),
        // without the prefix and the quotes.
        auto keysIt = key.globalMatch(b.captured(1));
        while (keysIt.hasNext()) {
            keys << keysIt.next().captured(1);
        }
        // The name is stored without its module, and a later block for the same name in the file
        // would replace the earlier one.
        found[b.captured(2)] = keys;
    }
    return found;
}

struct Expected
{
    // Path below the slice directory, without the .ice suffix, which the loop appends.
    const char* file;
    const char* interface;
    // Order counts: the lists are compared position by position, so moving a signal in the .ice
    // file means moving it here too.
    QStringList keys;
};

TEST(SliceSignals, KeysAreSpelledAsTheClientsSubscribe)
{
    const QDir common(QStringLiteral(QSMCOMMON_SLICE_DIR));
    // Stopping here turns a wrong directory into one failure instead of one for each row.
    ASSERT_TRUE(common.exists(QStringLiteral("entities/entity.ice"))) << QSMCOMMON_SLICE_DIR;

    // Spellings are deliberately not unified: Entity uses Ice::Long where Domain uses ::Ice::Long,
    // and the two count as different keys. Changing either form for consistency would fail the
    // comparison. An empty list means that no signal block is expected on that interface.
    const std::vector<Expected> expected = {
        {"entities/entity",
         "Entity",
         {"statusChanged(::Qsm::Status,Ice::Long)", "plugListChanged(::Qsm::PlugMap)", "plugUsed(Ice::Long)",
          "plugReleased(Ice::Long)", "entryChanged()", "interfaceUsed(Ice::Int)", "interfaceReleased(Ice::Int)",
          "captureJobDelete(Ice::Int)", "capturableInterfacesListChanged(::Strovex::IntList)",
          "currentSnapshotChanged(::Qsm::Snapshot)", "snapshotDeleted(QString)", "allowedStatusListChanged()",
          "remoteDisplayTaken()", "remoteDisplayReleased()"}},
        {"entities/machine", "Machine", {}},
        {"entities/domain",
         "Domain",
         {"memoryDumpAdded(::Ice::Long)", "memoryDumpChanged(::Ice::Long)", "memoryDumpDeleted(::Ice::Long)",
          "displayRecordAdded(::Ice::Long)", "displayRecordDeleted(::Ice::Long)"}},
        {"entities/entityinfo",
         "EntityInfo",
         {"statusChanged(::Qsm::Status,Ice::Long)", "entryChanged(::Qsm::EntityInfoData)"}},
        {"entities/wire", "Wire", {}},
        {"entities/switch", "Switch", {}},
        {"entities/topologygate", "TopologyGate", {}},
        {"entities/diode", "Diode", {}},
        {"entities/hybridnetcard", "HybridNetcard", {"newMacAddr(QString)", "macAddrGone(QString)"}},
        {"entities/wifiap", "WifiAP", {"peerLeft(QString)", "peerJoined(QString)"}},
        {"entities/capture", "Capture", {"pcapInfoChanged(::Qsm::PcapInfo)"}},
        {"entities/memorydump", "MemoryDump", {}},
        {"topology/topology",
         "Topology",
         {"modified(QUuid,bool)", "entryModified(QUuid)", "entityAdded(Ice::Long,Ice::Long)",
          "wireAdded(Ice::Long,Ice::Long)", "entityRemoved(Ice::Long)", "wireRemoved(Ice::Long)", "layoutChanged()",
          "layoutOptionsChanged()", "entityLayoutChanged(std::shared_ptr<Qsm::EntityLayout>)",
          "wireLayoutChanged(std::shared_ptr<Qsm::WireLayout>)", "entityPlugged(QString,QString)",
          "entityUnplugged(QString,QString)", "aclsChanged(Strovex::ACLList)"}},
        {"topology/topologymanager",
         "TopologyManager",
         {"topologyLoaded(QUuid,Ice::Long)", "topologyUnloaded(QUuid,Ice::Long,bool)", "topologyModified(QUuid,bool)",
          "userOpenedTopology(Ice::Long,Ice::Long)", "userClosedTopology(Ice::Long,Ice::Long)",
          "requestEntityInfo(Ice::Long)", "addEntityInfo(Ice::Long,QString)", "removeEntityInfo(Ice::Long)"}},
        {"topology/topogatemanager",
         "TopoGateManager",
         {"gateAdded(Qsm::TopoGateDescriptionPtr)", "gateRemoved(QString)", "gateChanged(Qsm::TopoGateDescriptionPtr)"}},
        {"catalogs/catalog",
         "Catalog",
         {"entryChanged(Ice::Long)", "entryRemoved(Ice::Long)", "entryAdded(Ice::Long)",
          "entryLocked(Ice::Long,Qsm::LockType)", "entryUnlocked(Ice::Long)",
          "entryACLsChanged(Ice::Long,Strovex::ACLList)"}},
        {"catalogs/entitycatalog",
         "EntityCatalog",
         {"folderChanged(Ice::Long)", "folderRemoved(Ice::Long)", "folderAdded(Ice::Long)",
          "entryJobStarted(Ice::Long,Ice::Int)", "entryJobSucceeded(Ice::Long,Ice::Int)",
          "folderACLsChanged(Ice::Long,Strovex::ACLList)"}},
        {"catalogs/topologycatalog",
         "TopologyCatalog",
         {"screenshotUpdated(Ice::Long)", "cloneJobStarted(Ice::Long,Ice::Int)"}},
        {"catalogs/entrymaker", "EntryMaker", {}},
        {"catalogs/catalogimporter", "CatalogImporter", {"progressUpdated(int)"}},
        {"jobs/job", "Job", {"progressChanged(Ice::Int,Ice::Double)", "finished(Ice::Int)", "cancelled(Ice::Int)"}},
        {"jobs/jobmanager", "JobManager", {}},
        {"jobs/topologyclonejob", "TopologyCloneJob", {}},
        {"jobs/entityclonejob", "EntityCloneJob", {}},
        {"jobs/entrymovejob", "EntryMoveJob", {}},
        {"jobs/catalogimporterjob", "CatalogImporterJob", {}},
    };

    for (const Expected& e : expected) {
        const Declared declared = declaredIn(common.filePath(QString::fromLatin1(e.file) + QStringLiteral(".ice")));
        const auto it = declared.find(QString::fromLatin1(e.interface));
        const QStringList keys = it == declared.end() ? QStringList() : it->second;
        // A non-fatal check lets the remaining rows run, so one run reports every interface that
        // differs. The message prints the keys that were found, joined by blanks.
        EXPECT_EQ(keys, e.keys) << e.interface << ": " << keys.join(QLatin1Char(' ')).toStdString();
        // Qt normalizes signatures without blanks; a blank would make another key.
        for (const QString& k : keys) {
            EXPECT_FALSE(k.contains(QLatin1Char(' '))) << k.toStdString();
        }
    }
}

} // namespace
