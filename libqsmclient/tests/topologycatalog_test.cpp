// The topology-entry catalog against the live stand-in behind the real router: its
// one-by-one loading with progress and failures, the pushed events (scripted on the
// control channel and made for real by the administrator on a connection of its own),
// following the entity catalog, and updates.

#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/sessiontestsupport.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/jobs/job.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "testsupport/liveclient.h"
#include "testsupport/messagecapture.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/services/master.h"
#include "strovex/slice/accessrights.h"

#include <Ice/Ice.h>

#include <QDataStream>
#include <QPointer>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>

using namespace SessionTest;
using QsmClient::Session;
using QsmClient::SynchronizationStatus;
using QsmClient::TopologyEntry;
using QsmClient::TopologyEntryCatalog;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// "subject:rights" of each list, in order (the master fills in the target).
QStringList aclText(const QList<Strovex::AccessControlList>& acls)
{
    QStringList text;
    for (const auto& acl : acls) {
        QStringList rights;
        for (const auto right : acl.rights)
            rights << QString::number(right);
        text << QStringLiteral("%1:%2").arg(acl.subject, rights.join(QLatin1Char(',')));
    }
    return text;
}

class TopologyCatalogTest : public CatalogTest::CatalogSuite<TopologyCatalogTest>
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<QsmClient::TopologyEntry*>();
        CatalogSuite::SetUp();
    }
    void cleanUp() override
    {
        for (const long long id : made)
            topologies()->deleteEntry(id);
    }

    TopologyEntryCatalog* load()
    {
        EXPECT_TRUE(Session::load());
        return Session::instance() ? Session::instance()->topologyEntryCatalog() : nullptr;
    }

    std::shared_ptr<Qsm::TopologyCatalogPrx> topologies() { return adminMaster()->getTopologyCatalog(); }

    long long addTopology(const QString& name)
    {
        auto entry = std::make_shared<Qsm::TopologyEntry>();
        entry->shortName = name;
        const long long id = topologies()->addEntry(entry);
        if (id)
            made << id;
        return id;
    }

    void pushTopology(const std::string& signal, qlonglong id) const { push("topologyCatalog", signal, id); }

    int callCount(const std::string& operation, long long after) const
    {
        return CatalogTest::callCount(*live, "topologyCatalog", operation, after);
    }

    static TopologyEntry* named(TopologyEntryCatalog* catalog, const QString& name)
    {
        for (TopologyEntry* entry : catalog->getTopologyEntries())
            if (entry->getShortName() == name)
                return entry;
        return nullptr;
    }

    QList<long long> made;
};

TEST_F(TopologyCatalogTest, EntriesLoadOneAfterAnotherWithTheirProgress)
{
    const auto ids = topologies()->getEntries();
    ASSERT_GE(ids.size(), 2);
    QStringList names;
    for (const long long id : ids)
        names << topologies()->getTopologyEntry(id)->shortName;
    const long long seq = live->lastSeq();
    TopologyEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->getTopologyEntries().size(), ids.size());

    QStringList expected{QStringLiteral("sub|2|[1/2] Load Locked/Unlocked Entries List"),
                         QStringLiteral("sub|2|[2/2] Loading Entries Task")};
    for (int i = 0; i < ids.size(); ++i) {
        expected << QStringLiteral("sub|3|[%2/%3] Loading entry ID=%1").arg(ids.at(i)).arg(i + 1).arg(ids.size())
                 << QStringLiteral("sub|4|Loading data of %1").arg(names.at(i))
                 << QStringLiteral("sub|5|Entry created : ACL Management");
    }
    QStringList seen;
    for (const QString& event : recorder.events) {
        if (event.contains(QStringLiteral("Load Locked")) || event.contains(QStringLiteral("Loading Entries Task"))
            || event.contains(QStringLiteral("Loading entry ID")) || event.contains(QStringLiteral("Loading data of"))
            || event.contains(QStringLiteral("Entry created : ACL")))
            seen << event;
    }
    EXPECT_EQ(seen.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());

    // Strictly one request at a time: entry, screenshot, rights, then the next entry.
    std::vector<std::string> order;
    for (const auto& call : live->calls(seq)) {
        if (call.objectName == "topologyCatalog"
            && (call.operation == "getTopologyEntry" || call.operation == "getScreenshot"
                || call.operation == "getACLsForCatalogItem"))
            order.push_back(call.operation);
    }
    std::vector<std::string> triplets;
    for (int i = 0; i < ids.size(); ++i)
        triplets.insert(triplets.end(), {"getTopologyEntry", "getScreenshot", "getACLsForCatalogItem"});
    EXPECT_EQ(order, triplets);

    TopologyEntry* lab = named(catalog, QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    EXPECT_EQ(catalog->topologyEntryByID(lab->getID()), lab);
    EXPECT_EQ(catalog->topologyEntryByUUID(lab->getUUID()), lab);
    EXPECT_EQ(catalog->topologyEntryByUUID(QUuid::createUuid()), nullptr);
}

// Changes another client makes while the catalog loads, after it has read what they change
// (the first entry's rights are held meanwhile), show once it has loaded: a rename of the
// first entry and a new entry. The catalog's pushes are stored before anything is read.
TEST_F(TopologyCatalogTest, ChangesDuringTheLoadShowOnceItHasLoaded)
{
    const auto ids = topologies()->getEntries();
    ASSERT_FALSE(ids.isEmpty());
    const long long first = ids.first();
    const QString name = topologies()->getTopologyEntry(first)->shortName;
    long long addedId = 0;
    ASSERT_TRUE(CatalogTest::loadWhileHeld(*live, "topologyCatalog", "getACLsForCatalogItem", [&] {
        auto changed = topologies()->getTopologyEntry(first);
        changed->shortName = QStringLiteral("Renamed during the load");
        EXPECT_TRUE(topologies()->updateEntry(changed));
        addedId = addTopology(QStringLiteral("Added during the load"));
    }));
    TopologyEntryCatalog* catalog = Session::instance()->topologyEntryCatalog();
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(waitFor([&] {
        TopologyEntry* entry = catalog->topologyEntryByID(first);
        return entry && entry->getShortName() == QStringLiteral("Renamed during the load");
    })) << "waiting for the entry renamed during the load";
    ASSERT_TRUE(addedId);
    EXPECT_TRUE(waitFor([&] { return catalog->topologyEntryByID(addedId); }))
        << "waiting for the entry added during the load";
    EXPECT_EQ(catalog->getTopologyEntries().size(), ids.size() + 1);

    auto restored = topologies()->getTopologyEntry(first);
    restored->shortName = name;
    EXPECT_TRUE(topologies()->updateEntry(restored));
}

// Each loading request that fails is logged and the loading still ends, once.
TEST_F(TopologyCatalogTest, AFailedLoadingRequestIsLoggedAndTheLoadingStillEnds)
{
    const int total = topologies()->getEntries().size();
    struct Case
    {
        const char* operation;
        int cached;
        const char* what;
    };
    // The failure's line names the reading in words.
    const Case cases[] = {{"getLockedEntries", total, "Reading which topologies are locked: "},
                          {"getEntries", 0, "Reading the topology catalog: "},
                          {"getTopologyEntry", total - 1, "Reading the topology "},
                          {"getScreenshot", total - 1, "Reading the topology "},
                          {"getACLsForCatalogItem", total, "Reading the rights of the topology \""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        if (!Session::instance()) {
            recorder.events.clear();
            ASSERT_TRUE(startSession(*live, recorder, &helper));
        }
        live->addFault("topologyCatalog", c.operation, FaultKind::Fail, 1);
        MessageCapture capture;
        TopologyEntryCatalog* catalog = load();
        ASSERT_TRUE(catalog);
        EXPECT_FALSE(capture.texts(QtCriticalMsg).filter(QString::fromLatin1(c.what)).isEmpty())
            << capture.texts(QtCriticalMsg).join("\n").toStdString();
        EXPECT_EQ(catalog->getTopologyEntries().size(), c.cached);
        EXPECT_EQ(recorder.count(QStringLiteral("loaded")), 1);
        live->resetFaults();
        endSession(recorder);
    }
    sessionEnded = true;
}

TEST_F(TopologyCatalogTest, PushedEventsFollowTheSignalTable)
{
    TopologyEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    QSignalSpy added(catalog, &TopologyEntryCatalog::topologyAdded);
    QSignalSpy updated(catalog, &TopologyEntryCatalog::topologyUpdated);
    QSignalSpy removed(catalog, &TopologyEntryCatalog::topologyRemoved);

    // Added by the other client: announced after its entry and screenshot.
    const long long id = addTopology(QStringLiteral("Pushed topology"));
    ASSERT_NE(id, 0);
    ASSERT_TRUE(waitFor([&] { return added.size() == 1; }));
    TopologyEntry* entry = catalog->topologyEntryByID(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(qvariant_cast<TopologyEntry*>(added.at(0).at(0)), entry);

    // Added again while cached: one request, dropped, nothing announced; a repeat while that
    // request is out asks nothing more. The request is held so that the repeat surely comes
    // meanwhile; the change comes after the repeat (pushes keep their order), so its update
    // shows the repeat has been handled.
    long long seq = live->lastSeq();
    live->addFault("topologyCatalog", "getTopologyEntry", FaultKind::Delay, 1, -1);
    pushTopology("entryAdded", id);
    ASSERT_TRUE(waitFor([&] { return callCount("getTopologyEntry", seq) == 1; })) << "waiting for the held fetch";
    pushTopology("entryAdded", id);
    pushTopology("entryChanged", id);
    ASSERT_TRUE(waitFor([&] { return updated.size() == 1; })) << "waiting for the change's update";
    EXPECT_EQ(callCount("getTopologyEntry", seq), 2);
    live->resetFaults();
    EXPECT_EQ(callCount("getScreenshot", seq), 0);
    EXPECT_EQ(added.size(), 1);

    // A real rename arrives as an update of the same object.
    auto changed = topologies()->getTopologyEntry(id);
    changed->shortName = QStringLiteral("Renamed topology");
    ASSERT_TRUE(topologies()->updateEntry(changed));
    ASSERT_TRUE(waitFor([&] { return entry->getShortName() == QStringLiteral("Renamed topology"); }));

    // Locks: the same type twice announces once; an unlock of a never locked one nothing.
    updated.clear();
    push("topologyCatalog", "entryLocked", qlonglong(id), int(Qsm::LockType::Locked));
    push("topologyCatalog", "entryLocked", qlonglong(id), int(Qsm::LockType::Locked));
    pushTopology("entryUnlocked", id);
    ASSERT_TRUE(waitFor([&] { return updated.size() == 2; }));
    EXPECT_FALSE(entry->isLocked());

    // Screenshot pushed: fetched and announced.
    updated.clear();
    seq = live->lastSeq();
    pushTopology("screenshotUpdated", id);
    ASSERT_TRUE(waitFor([&] { return updated.size() == 1; }));
    EXPECT_EQ(callCount("getScreenshot", seq), 1);

    // Its rights changed by the administrator: the cached entry takes the pushed list in
    // place, nothing is fetched and nothing announced as new.
    const QString readRight = QStringLiteral("quellin.topologyentry.read");
    const long long readerId = reader(QStringLiteral("topology-reader"), readRight);
    ASSERT_GT(readerId, 0);
    Strovex::ACLList acls = topologies()->getACLsForCatalogItem(id);
    acls.append(grant(readerId, readRight));
    seq = live->lastSeq();
    ASSERT_TRUE(topologies()->setACLsForCatalogItem(id, acls));
    ASSERT_TRUE(waitFor([&] { return entry->aclList().size() == acls.size(); }))
        << "the pushed list never reached the cached entry";
    EXPECT_EQ(aclText(entry->aclList()), aclText(acls));
    EXPECT_EQ(callCount("getTopologyEntry", seq), 0);
    EXPECT_EQ(callCount("getACLsForCatalogItem", seq), 0);
    EXPECT_EQ(added.size(), 1);

    // Removed (scripted: the master keeps it), then changed: added back.
    pushTopology("entryRemoved", id);
    ASSERT_TRUE(waitFor([&] { return removed.size() == 1; }));
    EXPECT_EQ(catalog->topologyEntryByID(id), nullptr);
    pushTopology("entryRemoved", id);
    pushTopology("entryChanged", id);
    ASSERT_TRUE(waitFor([&] { return added.size() == 2; }));
    EXPECT_EQ(removed.size(), 1);

    // Removed again, then its rights change: an entry the catalog does not hold is
    // fetched whole and added, with the new list.
    pushTopology("entryRemoved", id);
    ASSERT_TRUE(waitFor([&] { return removed.size() == 2; }));
    acls.removeLast();
    seq = live->lastSeq();
    ASSERT_TRUE(topologies()->setACLsForCatalogItem(id, acls));
    ASSERT_TRUE(waitFor([&] { return added.size() == 3; })) << "the rights push did not bring the entry back";
    entry = catalog->topologyEntryByID(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(qvariant_cast<TopologyEntry*>(added.at(2).at(0)), entry);
    EXPECT_EQ(aclText(entry->aclList()), aclText(acls));
    EXPECT_EQ(callCount("getTopologyEntry", seq), 1);

    // Removed for real: the change afterwards finds nothing and removes nothing more.
    ASSERT_TRUE(topologies()->deleteEntry(id));
    made.removeAll(id);
    ASSERT_TRUE(waitFor([&] { return removed.size() == 3; }));
    seq = live->lastSeq();
    pushTopology("entryChanged", id);
    ASSERT_TRUE(waitFor([&] { return callCount("getTopologyEntry", seq) == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(removed.size(), 3);
}

// A removal that comes while an addition is fetched wins; a failed addition can be retried.
TEST_F(TopologyCatalogTest, ARemovalDuringAnAdditionLeavesNoGhost)
{
    TopologyEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    TopologyEntry* campus = named(catalog, QStringLiteral("Campus"));
    ASSERT_TRUE(campus);
    const long long id = campus->getID();
    QSignalSpy added(catalog, &TopologyEntryCatalog::topologyAdded);
    pushTopology("entryRemoved", id);
    ASSERT_TRUE(waitFor([&] { return !catalog->topologyEntryByID(id); }));

    // The screenshot is held until the removal has been handled: a change of another entry
    // pushed after it (pushes keep their order) shows that with its update.
    TopologyEntry* lab = named(catalog, QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    QSignalSpy updated(catalog, &TopologyEntryCatalog::topologyUpdated);
    live->addFault("topologyCatalog", "getScreenshot", FaultKind::Delay, 1, -1);
    long long seq = live->lastSeq();
    pushTopology("entryAdded", id);
    ASSERT_TRUE(waitFor([&] { return callCount("getScreenshot", seq) == 1; })) << "waiting for the held screenshot";
    MessageCapture capture;
    pushTopology("entryRemoved", id);
    pushTopology("entryChanged", lab->getID());
    ASSERT_TRUE(waitFor([&] { return updated.size() == 1; })) << "waiting for the other entry's update";
    live->resetFaults();
    ASSERT_TRUE(waitFor([&] {
        return capture.texts(QtDebugMsg)
            .contains(QStringLiteral("Topology entry %1 was removed meanwhile: its data is dropped").arg(id));
    }));
    EXPECT_EQ(added.size(), 0);
    EXPECT_EQ(catalog->topologyEntryByID(id), nullptr);
    // The addition has ended: a new one is fetched again.
    pushTopology("entryAdded", id);
    ASSERT_TRUE(waitFor([&] { return added.size() == 1; }));
    EXPECT_EQ(callCount("getScreenshot", seq), 2);
}

// Topology entries follow the entity entries they hold.
TEST_F(TopologyCatalogTest, EntityEntryChangesReachTheTopologiesUsingThem)
{
    TopologyEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    QsmClient::EntityEntryCatalog* entities = Session::instance()->entityEntryCatalog();
    ASSERT_TRUE(entities);
    TopologyEntry* lab = named(catalog, QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    QsmClient::EntityEntry* used = nullptr;
    for (QsmClient::EntityEntry* entry : entities->getEntities()) {
        if (lab->usesEntityEntry(entry->getID())) {
            used = entry;
            break;
        }
    }
    ASSERT_TRUE(used);
    int using_ = 0;
    for (TopologyEntry* topology : catalog->getTopologyEntries())
        using_ += topology->usesEntityEntry(used->getID());
    QSignalSpy updated(catalog, &TopologyEntryCatalog::topologyUpdated);
    push("entityCatalog", "entryChanged", qlonglong(used->getID()));
    ASSERT_TRUE(waitFor([&] { return updated.size() == using_; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(updated.size(), using_);

    // Every entry it uses changed in one pass of the event loop (an opening or an unload
    // locks or unlocks them all, one push each): the topology is said updated once, after it.
    updated.clear();
    int changed = 0;
    for (QsmClient::EntityEntry* entry : entities->getEntities()) {
        if (lab->usesEntityEntry(entry->getID())) {
            Q_EMIT entities->entityUpdated(entry);
            ++changed;
        }
    }
    ASSERT_GE(changed, 2);
    EXPECT_TRUE(updated.isEmpty());
    const auto labUpdates = [&] {
        return std::count_if(updated.cbegin(), updated.cend(),
                             [&](const QList<QVariant>& args) { return args.at(0).value<TopologyEntry*>() == lab; });
    };
    ASSERT_TRUE(waitFor([&] { return labUpdates() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(labUpdates(), 1);
}

TEST_F(TopologyCatalogTest, UpdatesSendRightsThenDataAndReportRefusals)
{
    TopologyEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    const long long id = addTopology(QStringLiteral("Updated topology"));
    ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByID(id); }));
    TopologyEntry* entry = catalog->topologyEntryByID(id);
    QSignalSpy aclFailed(catalog, &TopologyEntryCatalog::updateACLFailed);

    const QString readRight = QStringLiteral("quellin.topologyentry.read");
    const long long readerId = reader(QStringLiteral("topology-reader"), readRight);
    ASSERT_GT(readerId, 0);
    const Strovex::AccessControlList readerACL = grant(readerId, readRight);
    auto editedCopy = [&](const QString& name) {
        std::unique_ptr<TopologyEntry> copy(static_cast<TopologyEntry*>(entry->duplicateCatalogItem(nullptr)));
        copy->validateShortName(name);
        copy->validateACLList(copy->aclList() + QList<Strovex::AccessControlList>{readerACL});
        return copy;
    };

    // Accepted: rights, then data; the copy may go at once.
    long long seq = live->lastSeq();
    catalog->updateTopologyEntry(editedCopy(QStringLiteral("Updated 1")).get());
    EXPECT_EQ(entry->getSyncStatus(), QsmClient::Syncing);
    ASSERT_TRUE(waitFor([&] { return entry->getShortName() == QStringLiteral("Updated 1"); }));
    ASSERT_TRUE(waitFor([&] { return entry->getSyncStatus() == QsmClient::NotSyncing; }));
    std::vector<std::string> order;
    for (const auto& call : live->calls(seq))
        if (call.operation == "setACLsForCatalogItem" || call.operation == "updateEntry")
            order.push_back(call.operation);
    EXPECT_EQ(order, (std::vector<std::string>{"setACLsForCatalogItem", "updateEntry"}));

    // Rights refused, refused for lack of the right, or failed on the way: no data is
    // sent and the entry is as it was (not syncing, not failed); each goes to the GUI with
    // the master's reason or the error's text, and its sentence is the Logs line too.
    struct Case
    {
        FaultKind kind;
        const char* exceptionId;
        const char* reason;
        QString signalled; // start of updateACLFailed's text, null: not emitted
        QString logged;    // critical text, null: none
    };
    const Case cases[] = {
        {FaultKind::False, "", "",
         QStringLiteral("The topology \u201cUpdated 1\u201d was not changed: the master refused it."),
         QStringLiteral("The topology \u201cUpdated 1\u201d was not changed: the master refused it.")},
        {FaultKind::Fail, "::Qsm::RightError", "not yours",
         QStringLiteral("The rights of \u201cUpdated 1\u201d were not changed: not yours.\nNothing was saved."),
         QStringLiteral("The rights of \u201cUpdated 1\u201d were not changed: not yours.\nNothing was saved.")},
        {FaultKind::Fail, "::Ice::UnknownException", "",
         QStringLiteral("The rights of \u201cUpdated 1\u201d were not changed: The master could not do it.\nNothing "
                        "was saved."),
         QStringLiteral("The rights of \u201cUpdated 1\u201d were not changed: The master could not do it.\nNothing "
                        "was saved.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exceptionId);
        StandinControl::Fault fault;
        fault.objectName = "topologyCatalog";
        fault.operation = "setACLsForCatalogItem";
        fault.kind = c.kind;
        fault.exceptionId = c.exceptionId;
        fault.reason = c.reason;
        live->control()->addFault(fault);
        aclFailed.clear();
        MessageCapture refusal;
        seq = live->lastSeq();
        catalog->updateTopologyEntry(editedCopy(QStringLiteral("Updated 2")).get());
        EXPECT_EQ(entry->getSyncStatus(), QsmClient::Syncing);
        ASSERT_TRUE(waitFor([&] { return entry->getSyncStatus() != QsmClient::Syncing; }))
            << "waiting for the rights step's end";
        EXPECT_EQ(entry->getSyncStatus(), QsmClient::NotSyncing);
        if (c.signalled.isNull()) {
            EXPECT_TRUE(aclFailed.isEmpty());
        } else {
            ASSERT_EQ(aclFailed.size(), 1);
            EXPECT_TRUE(aclFailed.at(0).at(0).toString().startsWith(c.signalled))
                << aclFailed.at(0).at(0).toString().toStdString();
        }
        if (c.logged.isNull())
            EXPECT_TRUE(refusal.texts(QtCriticalMsg).isEmpty())
                << refusal.texts(QtCriticalMsg).join('\n').toStdString();
        else
            EXPECT_EQ(refusal.texts(QtCriticalMsg), QStringList{c.logged});
        EXPECT_EQ(callCount("updateEntry", seq), 0);
        EXPECT_EQ(entry->getShortName(), QStringLiteral("Updated 1"));
        live->resetFaults();
    }

    // Data refused or failed: marked failed, and told to the GUI by the name with the
    // master's reason, the same sentence as the one Logs line.
    QSignalSpy updateFailed(catalog, &TopologyEntryCatalog::topologyUpdateFailed);
    std::unique_ptr<TopologyEntry> plain(static_cast<TopologyEntry*>(entry->duplicateCatalogItem(nullptr)));
    const struct
    {
        FaultKind kind;
        const char* reason;
        QString told;
    } dataCases[] = {
        {FaultKind::False, "",
         QStringLiteral("The topology \u201cUpdated 1\u201d was not changed: the master refused it.")},
        {FaultKind::Fail, "the name is taken",
         QStringLiteral("The topology \u201cUpdated 1\u201d was not changed: the name is taken.")},
    };
    for (const auto& c : dataCases) {
        SCOPED_TRACE(c.reason);
        live->addFault("topologyCatalog", "updateEntry", c.kind, 1, 0, "::Qsm::RightError", c.reason);
        updateFailed.clear();
        MessageCapture told;
        catalog->updateTopologyEntry(plain.get());
        ASSERT_TRUE(waitFor([&] { return !updateFailed.isEmpty(); })) << "wait: the data step's failure told";
        EXPECT_EQ(updateFailed.size(), 1);
        EXPECT_EQ(updateFailed.at(0).at(0).toString(), c.told);
        EXPECT_EQ(told.texts(QtCriticalMsg), QStringList{c.told});
        EXPECT_EQ(entry->getSyncStatus(), QsmClient::SyncFailed);
        live->resetFaults();
    }
    MessageCapture capture;

    // Uncached: warned, nothing sent.
    plain->entry()->id = 99999999;
    catalog->updateTopologyEntry(plain.get());
    EXPECT_TRUE(
        capture.texts(QtWarningMsg).contains(QStringLiteral("\"Topology not in cache. Could not request update\"")));
}

// A repair and a screenshot mark the entry while they are out and clear the mark on every
// outcome; an entry the catalog does not hold is warned about and nothing is sent.
TEST_F(TopologyCatalogTest, FixAndScreenshotClearTheirMarks)
{
    TopologyEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    TopologyEntry* entry = named(catalog, QStringLiteral("Campus"));
    ASSERT_TRUE(entry);
    const long long id = entry->getID();
    const QByteArray before = topologies()->getScreenshot(id);

    struct Case
    {
        const char* operation;
        const char* exceptionId; // empty: no fault
        SynchronizationStatus after;
    };
    const Case cases[] = {
        {"fixTopologyEntry", "", QsmClient::NotSyncing},
        {"fixTopologyEntry", "::Ice::UnknownException", QsmClient::SyncFailed},
        {"setScreenshot", "::Ice::UnknownException", QsmClient::SyncFailed},
        {"setScreenshot", "", QsmClient::NotSyncing},
    };
    const QByteArray png("new-screenshot");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.exceptionId);
        if (*c.exceptionId)
            live->addFault("topologyCatalog", c.operation, FaultKind::Fail, 1, 0, c.exceptionId);
        const long long seq = live->lastSeq();
        if (std::string(c.operation) == "fixTopologyEntry")
            catalog->fixTopologyEntry(entry);
        else
            EXPECT_TRUE(catalog->setScreenshot(id, png));
        EXPECT_EQ(entry->getSyncStatus(), QsmClient::Syncing);
        ASSERT_TRUE(waitFor([&] { return entry->getSyncStatus() != QsmClient::Syncing; }));
        EXPECT_EQ(entry->getSyncStatus(), c.after);
        EXPECT_EQ(callCount(c.operation, seq), 1);
        live->resetFaults();
    }
    EXPECT_EQ(topologies()->getScreenshot(id), png);

    MessageCapture capture;
    const long long seq = live->lastSeq();
    EXPECT_FALSE(catalog->setScreenshot(987654321, png));
    EXPECT_TRUE(
        capture.texts(QtWarningMsg).contains(QStringLiteral("\"Topology not in cache. Could not set screenshot fix\"")));
    QCoreApplication::processEvents();
    EXPECT_EQ(callCount("setScreenshot", seq), 0);
    // The seed's picture back for the other tests.
    topologies()->setScreenshot(id, before);
}

// Cloning marks the source entry while its job runs and clears the mark when it ends; a
// job the master did not start, or a refusal, ends it at once with the reason logged.
TEST_F(TopologyCatalogTest, CloningMarksTheSourceWhileItsJobRuns)
{
    TopologyEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    TopologyEntry* source = named(catalog, QStringLiteral("Campus"));
    ASSERT_TRUE(source);

    struct Case
    {
        QStringList names;
        const char* exceptionId; // empty: no fault
        SynchronizationStatus after;
        const char* logged; // critical text start, empty: none
    };
    const Case cases[] = {
        {{QStringLiteral("Campus twin")}, "", QsmClient::NotSyncing, ""},
        {{}, "", QsmClient::SyncFailed, "Could not clone \u201cCampus\u201d: the master did not start the copy."},
        {{QStringLiteral("Never")},
         "::Qsm::RightError",
         QsmClient::NotSyncing,
         "Could not clone \u201cCampus\u201d: The master refused it without giving a reason.\nNo copy was made."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(',').toStdString() + c.exceptionId);
        if (*c.exceptionId)
            live->addFault("topologyCatalog", "cloneTopology", FaultKind::Fail, 1, 0, c.exceptionId);
        MessageCapture capture;
        QList<SynchronizationStatus> states;
        QObject scope;
        QObject::connect(catalog, &TopologyEntryCatalog::topologyUpdated, &scope, [&](TopologyEntry* entry) {
            if (entry == source)
                states << entry->getSyncStatus();
        });
        catalog->cloneTopologyEntry(source, c.names, Qsm::EntryCloneType::FullClone, Qsm::EntityCloneJobFlags::NoFlags,
                                    false, nullptr);
        ASSERT_TRUE(waitFor([&] { return states.size() >= 2 && states.last() == c.after; }, 30000)) << states.size();
        EXPECT_EQ(states.first(), QsmClient::Syncing);
        if (*c.logged) {
            EXPECT_TRUE(capture.texts(QtCriticalMsg).join('\n').contains(QString::fromUtf8(c.logged)))
                << capture.texts(QtCriticalMsg).join('\n').toStdString();
        }
        if (!c.names.isEmpty() && !*c.exceptionId) {
            TopologyEntry* twin = nullptr;
            ASSERT_TRUE(waitFor([&] { return (twin = named(catalog, c.names.first())); }));
            made << twin->getID();
        }
        live->resetFaults();
    }

    // Not cached: a warning and no request.
    MessageCapture capture;
    auto* stray = qobject_cast<TopologyEntry*>(source->duplicateCatalogItem(nullptr));
    stray->topologyEntry()->id = 987654321;
    const long long seq = live->lastSeq();
    catalog->cloneTopologyEntry(stray, {QStringLiteral("x")}, Qsm::EntryCloneType::FullClone,
                                Qsm::EntityCloneJobFlags::NoFlags, false, nullptr);
    delete stray;
    EXPECT_TRUE(
        capture.texts(QtWarningMsg).contains(QStringLiteral("\"Topology not in cache. Could not request clone\"")));
    QCoreApplication::processEvents();
    EXPECT_EQ(callCount("cloneTopology", seq), 0);
}

// A clone job the catalog does not follow (it had ended when it was loaded) is freed at
// once, like a followed one at its end: neither is kept until the logout.
TEST_F(TopologyCatalogTest, CloneJobsTheCatalogDoesNotFollowAreFreed)
{
    TopologyEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    TopologyEntry* source = named(catalog, QStringLiteral("Campus"));
    ASSERT_TRUE(source);
    QsmClient::JobManager* manager = Session::instance()->jobManager();
    ASSERT_TRUE(manager);
    const auto jobsKept = [&] { return manager->findChildren<QsmClient::Job*>().size(); };

    const long long seq = live->lastSeq();
    catalog->cloneTopologyEntry(source, {QStringLiteral("Campus copy")}, Qsm::EntryCloneType::FullClone,
                                Qsm::EntityCloneJobFlags::NoFlags, false, nullptr);
    TopologyEntry* copy = nullptr;
    ASSERT_TRUE(waitFor([&] { return (copy = named(catalog, QStringLiteral("Campus copy"))); }, 30000))
        << "waiting for the clone";
    made << copy->getID();
    ASSERT_TRUE(waitFor([&] { return source->getSyncStatus() == QsmClient::NotSyncing && jobsKept() == 0; }))
        << "waiting for the followed job's end";
    // The job's number, as the client asked the master for it.
    int jobId = 0;
    for (const auto& call : live->calls(seq)) {
        // The encapsulation's 6-byte header, then the job number (little endian).
        if (call.objectName == "jobManager" && call.operation == "getJob" && call.params.size() >= 10)
            std::memcpy(&jobId, call.params.data() + 6, sizeof jobId);
    }
    ASSERT_GT(jobId, 0);

    // Announced again once it has ended: loaded, not followed, freed.
    struct Births : QObject
    {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::ChildAdded;
            return false;
        }
    } births;
    manager->installEventFilter(&births);
    QSignalSpy updated(catalog, &TopologyEntryCatalog::topologyUpdated);
    push("topologyCatalog", "cloneJobStarted", qlonglong(source->getID()), int(jobId));
    ASSERT_TRUE(waitFor([&] { return births.count == 1 && !updated.isEmpty(); }))
        << "waiting for the ended job's loading";
    EXPECT_EQ(source->getSyncStatus(), QsmClient::NotSyncing);
    EXPECT_TRUE(waitFor([&] { return jobsKept() == 0; })) << "waiting for the unfollowed job to be freed";
    manager->removeEventFilter(&births);
}

// Clone jobs that stay at their first step until the master ends them.
class StillCloneTest : public CatalogTest::CatalogSuite<StillCloneTest>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = CorvanelTest::ClientServer::defaultOptions();
        options.masterSettings.insert(QStringLiteral("Standin/jobStepMs"), QStringLiteral("600000"));
        return options;
    }
};

// A clone whose job the master cancels (the administrator removes it) is reported with
// the source's name, and the source's mark goes once the job has ended.
TEST_F(StillCloneTest, ACancelledCloneIsReportedAndClearsTheSourcesMark)
{
    ASSERT_TRUE(Session::load());
    TopologyEntryCatalog* catalog = Session::instance()->topologyEntryCatalog();
    TopologyEntry* source = nullptr;
    for (TopologyEntry* entry : catalog->getTopologyEntries())
        if (entry->getShortName() == QStringLiteral("Campus"))
            source = entry;
    ASSERT_TRUE(source);
    QList<SynchronizationStatus> states;
    // A wait that fails below leaves the job running into the tear-down, after this frame.
    QObject watching;
    QObject::connect(catalog, &TopologyEntryCatalog::topologyUpdated, &watching, [&](TopologyEntry* entry) {
        if (entry == source)
            states << entry->getSyncStatus();
    });
    MessageCapture capture;
    const long long seq = live->lastSeq();
    catalog->cloneTopologyEntry(source, {QStringLiteral("Campus never")}, Qsm::EntryCloneType::FullClone,
                                Qsm::EntityCloneJobFlags::NoFlags, false, nullptr);

    // The catalog follows the job the master started: its number shows in the reads.
    int jobId = 0;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : live->calls(seq)) {
            if (call.objectName.rfind("job-", 0) == 0 && call.operation == "getProgress")
                jobId = std::stoi(call.objectName.substr(4));
        }
        return jobId > 0 && live->control()->subscriptions("job-" + std::to_string(jobId)) >= 3;
    })) << "the catalog never followed the clone's job";
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(source->getSyncStatus(), QsmClient::Syncing);

    ASSERT_TRUE(adminMaster()->getJobManager()->removeJob(jobId));
    ASSERT_TRUE(waitFor([&] { return source->getSyncStatus() == QsmClient::NotSyncing; }))
        << "the source stayed marked after its job ended";
    EXPECT_EQ(states.last(), QsmClient::NotSyncing);
    const QString cancelled = QStringLiteral("\"Clone job %1 for topology entry Campus (%2) was cancelled\"")
                                  .arg(jobId)
                                  .arg(source->getID());
    EXPECT_EQ(capture.texts(QtCriticalMsg).count(cancelled), 1)
        << capture.texts(QtCriticalMsg).join('\n').toStdString();
}

} // namespace
