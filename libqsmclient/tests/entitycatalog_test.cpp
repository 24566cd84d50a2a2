// The entity catalog against the live stand-in behind the real router: its loading with
// progress and failures, the lookups and folder tree, the pushed changes (scripted on the
// control channel and made for real by the administrator on a connection of its own), and
// the folder and entry operations with their synchronisation states.

#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/sessiontestsupport.h"

#include "libqsmclient/catalog/catalogimporter.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/entityentryinfoupdater.h"
#include "libqsmclient/entry/folder.h"
#include "testsupport/liveclient.h"
#include "testsupport/messagecapture.h"

#include "common/slice/catalogs/catalog.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/services/master.h"
#include "rimefold/sync.h"
#include "strovex/slice/accessrights.h"

#include <Ice/Ice.h>

#include <QDataStream>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace SessionTest;
using QsmClient::EntityEntry;
using QsmClient::EntityEntryCatalog;
using QsmClient::FolderEntry;
using QsmClient::Session;
using QsmClient::SynchronizationStatus;
using StandinControl::FaultKind;
using TestSupport::waitFor;

Q_DECLARE_METATYPE(QsmClient::SynchronizationStatus)

namespace QsmClient {

// The export's description of an entry, as the importer's friend.
class CatalogImporterTest
{
public:
    static std::shared_ptr<Qsm::EntityEntryDescriptor> descriptor(EntityEntry* entry)
    {
        return CatalogImporter::_createEntityEntryDescriptor(entry);
    }
};

} // namespace QsmClient

namespace {

class EntityCatalogTest : public CatalogTest::CatalogSuite<EntityCatalogTest>
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<QsmClient::SynchronizationStatus>();
        qRegisterMetaType<QsmClient::EntityEntry*>();
        qRegisterMetaType<QsmClient::FolderEntry*>();
        CatalogSuite::SetUp();
    }
    // The administrator's own changes go, so that every test starts from the seed.
    void cleanUp() override
    {
        for (const long long id : madeEntries)
            adminCatalog()->deleteEntry(id);
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            adminCatalog()->deleteFolder(*it);
    }

    // Loads the session; the catalog is the session's.
    EntityEntryCatalog* load()
    {
        EXPECT_TRUE(Session::load());
        return Session::instance() ? Session::instance()->entityEntryCatalog() : nullptr;
    }

    std::shared_ptr<Qsm::EntityCatalogPrx> adminCatalog() { return adminMaster()->getEntityCatalog(); }

    long long adminAddFolder(const QString& name, long long parent)
    {
        const long long id = CatalogTest::addFolder(adminCatalog(), name, parent);
        if (id)
            madeFolders << id;
        return id;
    }

    long long adminAddEntry(const QString& name, long long parent)
    {
        const long long id = CatalogTest::addEntry(adminCatalog(), name, parent);
        if (id)
            madeEntries << id;
        return id;
    }

    template<class... Args>
    void push(const std::string& signal, Args... args) const
    {
        CatalogSuite::push("entityCatalog", signal, args...);
    }

    int callCount(const std::string& object, const std::string& operation, long long after = -1) const
    {
        return CatalogTest::callCount(*live, object, operation, after < 0 ? since : after);
    }

    QStringList subInfo(int level) const
    {
        QStringList result;
        const QString prefix = QStringLiteral("sub|%1|").arg(level);
        for (const QString& event : recorder.events)
            if (event.startsWith(prefix))
                result << event.mid(prefix.size());
        return result;
    }

    static long long folderNamed(EntityEntryCatalog* catalog, const QString& name)
    {
        for (FolderEntry* folder : catalog->getFolders())
            if (folder->getShortName() == name)
                return folder->getID();
        return 0;
    }
    static EntityEntry* entryNamed(EntityEntryCatalog* catalog, const QString& name)
    {
        for (EntityEntry* entry : catalog->getEntities())
            if (entry->getShortName() == name)
                return entry;
        return nullptr;
    }

    // The master's folders depth first, parents before children, as the loading walks them:
    // (name, folders still queued with it, total queued so far when it is fetched).
    struct Walked
    {
        QString name;
        int remaining;
    };
    QList<Walked> masterWalk(QStringList* totals, int* count)
    {
        auto catalog = adminCatalog();
        QList<long long> queue = catalog->getFolders(0);
        long long total = queue.size();
        *totals << QStringLiteral("Total folders to upload:%1").arg(total);
        QList<Walked> walk;
        while (!queue.isEmpty()) {
            const int remaining = queue.size();
            const long long id = queue.takeFirst();
            walk << Walked{catalog->getFolder(id)->shortName, remaining};
            const QList<long long> children = catalog->getFolders(id);
            if (!children.isEmpty()) {
                total += children.size();
                *totals << QStringLiteral("Total folders to upload:%1").arg(total);
            }
            queue = children + queue;
        }
        *count = int(total);
        return walk;
    }

    // A user the tests name in access-control lists, and a list granting it the read right.
    long long readerId() { return reader(QStringLiteral("catalog-reader"), readRight()); }
    Strovex::AccessControlList readerACL() { return grant(readerId(), readRight()); }
    static QString readRight() { return QStringLiteral("quellin.entityentry.read"); }

    QList<long long> madeFolders;
    QList<long long> madeEntries;
};

// ---- Loading ----

TEST_F(EntityCatalogTest, LoadsTheSeededTreeDepthFirstWithItsProgressAndOneEntriesCall)
{
    MessageCapture capture;
    // A folder with rights of its own, for the time of the test.
    const long long ruled = adminCatalog()->getFolders(0).first();
    ASSERT_TRUE(adminCatalog()->setACLsForCatalogItem(ruled, {readerACL()}));
    struct Restore
    {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] { adminCatalog()->setACLsForCatalogItem(ruled, {}); }};
    // The folders as the catalog announces them, each with the rights it holds then.
    QStringList added;
    QHash<long long, int> rightsWhenAdded;
    QObject::connect(Session::instance(), &Session::subInfo, &recorder, [&](const QString& info) {
        EntityEntryCatalog* loading = Session::instance()->entityEntryCatalog();
        if (!loading || !info.startsWith(QStringLiteral("Clone jobs to parse")))
            return;
        QObject::connect(loading, &EntityEntryCatalog::folderAdded, &recorder, [&](FolderEntry* folder) {
            added << folder->getShortName();
            rightsWhenAdded.insert(folder->getID(), folder->aclList().size());
        });
    });
    const long long loadingFrom = live->lastSeq();
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    // Each folder is read once, with its rights and its sub-folders.
    const int folderReads = callCount("entityCatalog", "getFolder", loadingFrom);
    const int rightsReads = callCount("entityCatalog", "getACLsForCatalogItem", loadingFrom);
    const int childReads = callCount("entityCatalog", "getFolders", loadingFrom);

    const QStringList tasks = subInfo(2).filter(QStringLiteral("Loading Task"));
    const QStringList expectedTasks{QStringLiteral("[1/3] Loading Task : 'Clone Jobs'"),
                                    QStringLiteral("[2/3] Loading Task : 'Folders'"),
                                    QStringLiteral("[3/3] Loading Task : 'Entries'")};
    EXPECT_EQ(tasks.join(QLatin1Char('|')).toStdString(), expectedTasks.join(QLatin1Char('|')).toStdString());
    QStringList totals;
    int folderCount = 0;
    const QList<Walked> walk = masterWalk(&totals, &folderCount);
    QStringList expected;
    for (const Walked& w : walk)
        expected << QStringLiteral("Remaining %1 - Loading Folder '%2'").arg(w.remaining).arg(w.name);
    EXPECT_EQ(subInfo(4).filter(QStringLiteral("Loading Folder")).join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(subInfo(3).filter(QStringLiteral("Total folders")).join(QLatin1Char('\n')).toStdString(),
              totals.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(walk.first().name, QStringLiteral("Machines"));
    EXPECT_EQ(walk.at(1).name, QStringLiteral("Servers"));
    QStringList walked;
    for (const Walked& w : walk)
        walked << w.name;
    EXPECT_EQ(added, walked);
    EXPECT_EQ(folderReads, folderCount);
    EXPECT_EQ(rightsReads, folderCount);
    EXPECT_EQ(childReads, folderCount + 1);
    // Each folder holds its rights from the moment it is announced.
    for (FolderEntry* folder : catalog->getFolders()) {
        const int rights = adminCatalog()->getACLsForCatalogItem(folder->getID()).size();
        EXPECT_EQ(rightsWhenAdded.value(folder->getID(), -1), rights) << folder->getShortName().toStdString();
    }
    EXPECT_EQ(rightsWhenAdded.value(ruled), 1);
    const QStringList managed = subInfo(3).filter(QStringLiteral("Managing Entity="));
    ASSERT_EQ(managed.size(), catalog->getEntities().size());
    EXPECT_TRUE(managed.first().startsWith(QStringLiteral("[1/%1] Managing Entity='").arg(managed.size())));
    EXPECT_EQ(callCount("entityCatalog", "getEntityEntriesAndACLs"), 1);
    EXPECT_EQ(catalog->getFolders().size(), folderCount);

    const auto tree = catalog->getFolderTree();
    EXPECT_EQ(tree.value(0), QStringLiteral("/"));
    EXPECT_EQ(tree.value(folderNamed(catalog, QStringLiteral("Servers"))), QStringLiteral("/Machines/Servers"));
    EXPECT_EQ(tree.value(folderNamed(catalog, QStringLiteral("Wires"))), QStringLiteral("/Network/Wires"));
    EXPECT_EQ(tree.size(), folderCount + 1);

    // Lookups over the loaded caches.
    EntityEntry* router = entryNamed(catalog, QStringLiteral("router"));
    ASSERT_TRUE(router);
    EXPECT_EQ(catalog->entityEntryByUUID(router->getUUID()), router);
    EXPECT_EQ(catalog->getCatalogItem(router->getID()), router);
    const long long servers = folderNamed(catalog, QStringLiteral("Servers"));
    EXPECT_TRUE(catalog->getEntityChildren(servers).contains(router));
    EXPECT_EQ(catalog->getFolderChildren(folderNamed(catalog, QStringLiteral("Machines"))).size(), 2);
    EXPECT_EQ(catalog->getFolderChildren(0).size(), adminCatalog()->getFolders(0).size());
    EXPECT_TRUE(catalog->getEntityChildren(999999).isEmpty());
    EXPECT_EQ(catalog->entityEntryByUUID(QUuid::createUuid()), nullptr);
    EXPECT_EQ(router->aclList().size(), adminCatalog()->getACLsForCatalogItem(router->getID()).size());
}

// Each loading call that fails is logged and the loading still ends, once.
// Changes another client makes while the catalog loads, after its folders and entry list
// were read (the entries' own read is held meanwhile), show once it has loaded: a new folder
// and a new entry. The catalog's pushes are stored before anything is read.
TEST_F(EntityCatalogTest, ChangesDuringTheLoadShowOnceItHasLoaded)
{
    const auto roots = adminCatalog()->getFolders(0);
    ASSERT_FALSE(roots.isEmpty());
    long long folderId = 0;
    long long entryId = 0;
    ASSERT_TRUE(CatalogTest::loadWhileHeld(*live, "entityCatalog", "getEntityEntriesAndACLs", [&] {
        folderId = adminAddFolder(QStringLiteral("added-folder-during-load"), roots.first());
        entryId = adminAddEntry(QStringLiteral("added-entry-during-load"), roots.first());
    }));
    EntityEntryCatalog* catalog = Session::instance()->entityEntryCatalog();
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(folderId);
    ASSERT_TRUE(entryId);
    EXPECT_TRUE(waitFor([&] { return catalog->folderById(folderId); }))
        << "waiting for the folder added during the load";
    EXPECT_TRUE(waitFor([&] {
        EntityEntry* entry = catalog->entityEntryById(entryId);
        return entry && entry->getShortName() == QStringLiteral("added-entry-during-load");
    })) << "waiting for the entry added during the load";
}

TEST_F(EntityCatalogTest, AFailedLoadingCallIsLoggedAndTheLoadingStillEnds)
{
    QStringList totals;
    int folderCount = 0;
    masterWalk(&totals, &folderCount);
    // A folder and every folder under it.
    std::function<int(long long)> subtree = [&](long long id) {
        int n = 1;
        for (const long long child : adminCatalog()->getFolders(id))
            n += subtree(child);
        return n;
    };
    // The folder id of the first `operation` call the master logged after `after`: the one
    // a fault of count 1 failed (a level's folders are asked for at once, in any order).
    auto firstAsked = [&](const std::string& operation, long long after) {
        for (const auto& call : live->calls(after)) {
            if (call.objectName != "entityCatalog" || call.operation != operation)
                continue;
            long long id = 0;
            // An encapsulation: its size (4 bytes) and encoding (2), then the id.
            if (call.params.size() >= 6 + sizeof(id))
                std::memcpy(&id, call.params.data() + 6, sizeof(id));
            return id;
        }
        return 0LL;
    };
    struct Case
    {
        const char* operation;
        int folders; // cached afterwards; -1: all but the failed folder's subtree
        bool entries;
        const char* what; // the failure's line names the reading in words
    };
    const Case cases[] = {
        {"getCloneJobs", folderCount, true, "Reading the entity catalog's clone jobs"},
        {"getFolders", 0, true, "Reading the entity catalog's folders"},
        {"getFolder", -1, true, "Reading the entity catalog's folders"},
        {"getACLsForCatalogItem", folderCount, true, "Reading the entity catalog's folders"},
        {"getLockedEntries", folderCount, true, "Reading which entity entries are locked"},
        {"getEntries", folderCount, false, "Reading the entity catalog's entries"},
        {"getEntityEntriesAndACLs", folderCount, false, "Reading the entity catalog's entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        if (!Session::instance()) {
            recorder.events.clear();
            ASSERT_TRUE(startSession(*live, recorder, &helper));
        }
        const long long seq = live->lastSeq();
        live->addFault("entityCatalog", c.operation, FaultKind::Fail, 1);
        MessageCapture capture;
        QPointer<EntityEntryCatalog> catalog = load();
        ASSERT_TRUE(catalog);
        const QStringList failures = capture.texts(QtCriticalMsg);
        ASSERT_EQ(failures.size(), 1) << failures.join("\n").toStdString();
        EXPECT_EQ(failures.first(), QString::fromLatin1(c.what) + QStringLiteral(": The master could not do it."));
        const long long failed = firstAsked(c.operation, seq);
        EXPECT_EQ(catalog->getFolders().size(), c.folders >= 0 ? c.folders : folderCount - subtree(failed));
        if (std::string(c.operation) == "getACLsForCatalogItem") {
            // That folder is there, without rights; the others have theirs.
            ASSERT_TRUE(catalog->folderById(failed));
            EXPECT_TRUE(catalog->folderById(failed)->aclList().isEmpty());
        }
        EXPECT_EQ(catalog->getEntities().isEmpty(), !c.entries);
        EXPECT_EQ(recorder.count(QStringLiteral("loaded")), 1);
        live->resetFaults();
        endSession(recorder);
    }
    sessionEnded = true;
}

TEST_F(EntityCatalogTest, AnAbortWhileFoldersLoadEndsTheLoading)
{
    // The abort comes while the first folder is being fetched.
    live->addFault("entityCatalog", "getFolder", FaultKind::Delay, 1, 300);
    auto abort = whenLogged(*live, since, "entityCatalog", "getFolder", [] { Session::abortCreation(); });
    EXPECT_FALSE(Session::load());
    EXPECT_EQ(recorder.count(QStringLiteral("abortEnded")), 1);
}

// The session deleted while a level of folders is being read: the answers that come later
// find no catalog, and the load fails.
TEST_F(EntityCatalogTest, ASessionDeletedWhileFoldersLoadIsSafe)
{
    live->addFault("entityCatalog", "getFolder", FaultKind::Drop, 1);
    QPointer<Session> session(Session::instance());
    auto removal = whenLogged(*live, since, "entityCatalog", "getFolder", [&] { delete session.data(); });
    EXPECT_FALSE(Session::load());
    EXPECT_TRUE(session.isNull());
    EXPECT_EQ(Session::instance(), nullptr);
    live->resetFaults();
    EXPECT_NO_THROW(sync(helper->master()->ice_pingAsync()));
    QCoreApplication::processEvents();
    EXPECT_EQ(Session::instance(), nullptr);
    sessionEnded = true;
}

// ---- Pushed changes ----

TEST_F(EntityCatalogTest, PushedEntryChangesFollowTheMaster)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    QSignalSpy added(catalog, &EntityEntryCatalog::entityAdded);
    QSignalSpy updated(catalog, &EntityEntryCatalog::entityUpdated);
    QSignalSpy removed(catalog, &EntityEntryCatalog::entityRemoved);
    const long long archive = folderNamed(catalog, QStringLiteral("Archive"));

    // A real addition by the other client arrives within one push; the receiver finds it.
    bool foundInHandler = false;
    // The catalog lives on into the tear-down, where pushes still on their way arrive.
    QObject watching;
    QObject::connect(catalog, &EntityEntryCatalog::entityAdded, &watching,
                     [&](EntityEntry* entry) { foundInHandler = catalog->entityEntryById(entry->getID()) == entry; });
    const long long id = adminAddEntry(QStringLiteral("pushed-entry"), archive);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(waitFor([&] { return added.size() == 1; }));
    EXPECT_TRUE(foundInHandler);
    EXPECT_EQ(catalog->entityEntryById(id)->getShortName(), QStringLiteral("pushed-entry"));

    // A scripted repeat of the addition fetches once more and creates nothing; a second
    // repeat while that fetch is out asks nothing more. The fetch is held so that the repeat
    // surely arrives meanwhile; an addition of an id the master does not know comes after
    // both (pushes keep their order) and its own fetch shows they have been handled.
    MessageCapture capture;
    const long long seq = live->lastSeq();
    live->addFault("entityCatalog", "getEntityEntriesAndACLs", FaultKind::Delay, 1, -1);
    push("entryAdded", qlonglong(id));
    push("entryAdded", qlonglong(id));
    push("entryAdded", qlonglong(id + 1000000));
    ASSERT_TRUE(waitFor([&] { return callCount("entityCatalog", "getEntityEntriesAndACLs", seq) >= 2; }))
        << "waiting for the fetch of the unknown entry";
    live->control()->releaseDropped();
    ASSERT_TRUE(waitFor([&] {
        return capture.texts(QtWarningMsg)
            .contains(QStringLiteral("\"Entry with ID %1 already exists, could not create\"").arg(id));
    })) << "waiting for the held fetch's answer";
    live->resetFaults();
    EXPECT_EQ(callCount("entityCatalog", "getEntityEntriesAndACLs", seq), 2);
    EXPECT_EQ(added.size(), 1);

    // A real rename arrives as an update of the same object.
    auto changed = std::dynamic_pointer_cast<Qsm::EntityEntry>(adminCatalog()->getEntityEntry(id));
    changed->shortName = QStringLiteral("renamed-entry");
    ASSERT_TRUE(adminCatalog()->updateEntry(changed));
    ASSERT_TRUE(waitFor([&] { return updated.size() >= 1; }));
    EXPECT_EQ(qvariant_cast<EntityEntry*>(updated.last().at(0)), catalog->entityEntryById(id));
    EXPECT_EQ(catalog->entityEntryById(id)->getShortName(), QStringLiteral("renamed-entry"));

    // A real removal: the receiver no longer finds it; a repeat does nothing.
    bool goneInHandler = false;
    QObject::connect(catalog, &EntityEntryCatalog::entityRemoved, &watching,
                     [&](qlonglong removedId) { goneInHandler = catalog->entityEntryById(removedId) == nullptr; });
    ASSERT_TRUE(adminCatalog()->deleteEntry(id));
    madeEntries.removeAll(id);
    ASSERT_TRUE(waitFor([&] { return removed.size() == 1; }));
    EXPECT_TRUE(goneInHandler);
    push("entryRemoved", qlonglong(id));
    push("entryChanged", qlonglong(id)); // the master has none: handled as a removal
    ASSERT_TRUE(waitFor([&] { return callCount("entityCatalog", "getEntityEntry", seq) >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(removed.size(), 1);
}

TEST_F(EntityCatalogTest, AChangeOrACLPushForAnUnknownEntryBringsItIn)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    EntityEntry* hub = entryNamed(catalog, QStringLiteral("hub"));
    ASSERT_TRUE(hub);
    const long long id = hub->getID();
    QSignalSpy added(catalog, &EntityEntryCatalog::entityAdded);
    QSignalSpy removed(catalog, &EntityEntryCatalog::entityRemoved);

    // The removal is scripted: the master still has the entry.
    push("entryRemoved", qlonglong(id));
    ASSERT_TRUE(waitFor([&] { return removed.size() == 1; }));
    EXPECT_EQ(catalog->entityEntryById(id), nullptr);

    // A change for it: created from the fetched data, without its list.
    long long seq = live->lastSeq();
    push("entryChanged", qlonglong(id));
    ASSERT_TRUE(waitFor([&] { return added.size() == 1; }));
    EXPECT_EQ(callCount("entityCatalog", "getEntityEntriesAndACLs", seq), 0);

    // An ACL push for it once gone again: fetched with its list.
    push("entryRemoved", qlonglong(id));
    ASSERT_TRUE(waitFor([&] { return removed.size() == 2; }));
    seq = live->lastSeq();
    auto acls = adminCatalog()->getACLsForCatalogItem(id);
    acls.append(readerACL());
    ASSERT_TRUE(adminCatalog()->setACLsForCatalogItem(id, acls));
    ASSERT_TRUE(waitFor([&] { return added.size() == 2; }));
    EXPECT_EQ(callCount("entityCatalog", "getEntityEntriesAndACLs", seq), 1);
    EXPECT_EQ(catalog->entityEntryById(id)->aclList().size(), acls.size());

    // Once cached, a change of rights replaces its list in place.
    acls.removeLast();
    ASSERT_TRUE(adminCatalog()->setACLsForCatalogItem(id, acls));
    ASSERT_TRUE(waitFor([&] { return catalog->entityEntryById(id)->aclList().size() == acls.size(); }));
    EXPECT_EQ(added.size(), 2);
}

// A removal that comes while the entry's addition is still being fetched wins: no ghost.
TEST_F(EntityCatalogTest, ARemovalDuringAPendingAdditionLeavesNoGhost)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    EntityEntry* hub = entryNamed(catalog, QStringLiteral("hub"));
    ASSERT_TRUE(hub);
    const long long id = hub->getID();
    QSignalSpy added(catalog, &EntityEntryCatalog::entityAdded);
    push("entryRemoved", qlonglong(id));
    ASSERT_TRUE(waitFor([&] { return !catalog->entityEntryById(id); }));

    // The fetch is held until the removal has been handled: a change of another entry pushed
    // after it (pushes keep their order) shows that with its update.
    EntityEntry* router = entryNamed(catalog, QStringLiteral("router"));
    ASSERT_TRUE(router);
    QSignalSpy updated(catalog, &EntityEntryCatalog::entityUpdated);
    live->addFault("entityCatalog", "getEntityEntriesAndACLs", FaultKind::Delay, 1, -1);
    const long long seq = live->lastSeq();
    push("entryAdded", qlonglong(id));
    ASSERT_TRUE(waitFor([&] { return callCount("entityCatalog", "getEntityEntriesAndACLs", seq) == 1; }))
        << "waiting for the held fetch";
    MessageCapture capture;
    push("entryRemoved", qlonglong(id));
    push("entryChanged", qlonglong(router->getID()));
    ASSERT_TRUE(waitFor([&] { return updated.size() == 1; })) << "waiting for the other entry's update";
    live->resetFaults();
    ASSERT_TRUE(waitFor([&] {
        return capture.texts(QtDebugMsg)
            .contains(QStringLiteral("Entry %1 was removed meanwhile: its data is dropped").arg(id));
    }));
    EXPECT_EQ(added.size(), 0);
    EXPECT_EQ(catalog->entityEntryById(id), nullptr);

    // A failed fetch does not leave the id pending: a later addition still works. The next
    // push goes out only once the client has handled the failure, not when the master saw the call.
    live->addFault("entityCatalog", "getEntityEntriesAndACLs", FaultKind::Fail, 1);
    MessageCapture failure;
    push("entryAdded", qlonglong(id));
    ASSERT_TRUE(waitFor([&] {
        return failure.texts(QtCriticalMsg).filter(QStringLiteral("Reading the new entity entry %1: ").arg(id)).size()
            == 1;
    })) << "the failed fetch was never logged";
    EXPECT_EQ(callCount("entityCatalog", "getEntityEntriesAndACLs", seq), 2);
    push("entryAdded", qlonglong(id));
    ASSERT_TRUE(waitFor([&] { return added.size() == 1; }));
}

TEST_F(EntityCatalogTest, PushedFolderChangesKeepTheTreeWholeAndFinite)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    QSignalSpy folderAdded(catalog, &EntityEntryCatalog::folderAdded);
    QSignalSpy folderRemoved(catalog, &EntityEntryCatalog::folderRemoved);
    QSignalSpy entityRemoved(catalog, &EntityEntryCatalog::entityRemoved);
    QStringList order;
    // Removals still on their way when a wait below fails arrive in the tear-down.
    QObject watching;
    QObject::connect(catalog, &EntityEntryCatalog::folderRemoved, &watching,
                     [&](qlonglong id) { order << QStringLiteral("folder:%1").arg(id); });
    QObject::connect(catalog, &EntityEntryCatalog::entityRemoved, &watching,
                     [&](qlonglong id) { order << QStringLiteral("entry:%1").arg(id); });

    // The other client makes X/Y with an entry in Y: each arrives by its push.
    const long long x = adminAddFolder(QStringLiteral("X"), 0);
    const long long y = adminAddFolder(QStringLiteral("Y"), x);
    ASSERT_TRUE(waitFor([&] { return catalog->folderById(y); }));
    EXPECT_EQ(catalog->getFolderTree().value(y), QStringLiteral("/X/Y"));

    // X alone leaves: Y is an orphan and has no path, the tree is still computed.
    push("folderRemoved", qlonglong(x));
    ASSERT_TRUE(waitFor([&] { return !catalog->folderById(x); }));
    EXPECT_TRUE(catalog->folderById(y));
    EXPECT_FALSE(catalog->getFolderTree().contains(y));
    EXPECT_EQ(catalog->getFolderChildren(x).size(), 1);
    EXPECT_TRUE(catalog->getEntityChildren(x).isEmpty());

    // A loop in the cached parents (as a stale cache could hold) stays finite.
    FolderEntry* archive = catalog->folderById(folderNamed(catalog, QStringLiteral("Archive")));
    FolderEntry* gateways = catalog->folderById(folderNamed(catalog, QStringLiteral("Gateways")));
    archive->folderEntry()->parentID = gateways->getID();
    gateways->folderEntry()->parentID = archive->getID();
    const auto looped = catalog->getFolderTree();
    EXPECT_FALSE(looped.contains(archive->getID()));
    EXPECT_FALSE(looped.contains(gateways->getID()));
    archive->folderEntry()->parentID = 0;
    gateways->folderEntry()->parentID = 0;

    // A scripted addition of X brings it back with what is below it.
    folderAdded.clear();
    push("folderRemoved", qlonglong(y));
    ASSERT_TRUE(waitFor([&] { return !catalog->folderById(y); }));
    push("folderAdded", qlonglong(x));
    ASSERT_TRUE(waitFor([&] { return folderAdded.size() == 2; }));
    EXPECT_EQ(catalog->getFolderTree().value(y), QStringLiteral("/X/Y"));

    // X gone on the master without its push (the fetch answers none): a change of X
    // removes the sub-tree deepest first, each entry before its folder, and hands none
    // of it out again.
    const long long e = adminAddEntry(QStringLiteral("in-y"), y);
    ASSERT_TRUE(waitFor([&] { return catalog->entityEntryById(e); }));
    order.clear();
    folderRemoved.clear();
    entityRemoved.clear();
    live->addFault("entityCatalog", "getFolder", FaultKind::NullValue, 1);
    push("folderChanged", qlonglong(x));
    ASSERT_TRUE(waitFor([&] { return folderRemoved.size() == 2; }));
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("entry:%1").arg(e), QStringLiteral("folder:%1").arg(y),
                           QStringLiteral("folder:%1").arg(x)}));
    EXPECT_EQ(catalog->entityEntryById(e), nullptr);
    EXPECT_EQ(entityRemoved.size(), 1);
}

// Locks follow the pushes; an entity-information push nobody asked for creates nothing.
TEST_F(EntityCatalogTest, LocksAndEntityInformationFollowOnlyThisClientsRequests)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    EntityEntry* hub = entryNamed(catalog, QStringLiteral("hub"));
    EntityEntry* wan = entryNamed(catalog, QStringLiteral("wan-link"));
    ASSERT_TRUE(hub && wan);
    QSignalSpy updated(catalog, &EntityEntryCatalog::entityUpdated);

    auto pushTopologyManager = [&](qlonglong id) {
        CatalogTest::pushSignal(*live, "topologyManager", "requestEntityInfo", id);
    };
    auto updaterOf = [](EntityEntry* entry) {
        return entry->findChildren<QsmClient::EntityEntryInfoUpdater*>(QString(), Qt::FindDirectChildrenOnly).size();
    };

    // Unasked: nothing is created.
    pushTopologyManager(wan->getID());
    push("entryLocked", qlonglong(hub->getID()), int(Qsm::LockType::Exporting));
    ASSERT_TRUE(waitFor([&] { return updated.size() == 1; }));
    EXPECT_EQ(updaterOf(wan), 0);
    EXPECT_TRUE(hub->isLocked());
    EXPECT_EQ(hub->lockType(), Qsm::LockType::Exporting);

    // Locked as used: the information is asked and its answer takes one updater.
    const long long seq = live->lastSeq();
    push("entryLocked", qlonglong(hub->getID()), int(Qsm::LockType::Locked));
    ASSERT_TRUE(waitFor([&] { return callCount("topologyManager", "requestGetEntityInfo", seq) == 1; }));
    pushTopologyManager(hub->getID());
    ASSERT_TRUE(waitFor([&] { return updaterOf(hub) == 1; }));
    // A repeat answers nothing this client still waits for.
    pushTopologyManager(hub->getID());
    pushTopologyManager(wan->getID());
    ASSERT_TRUE(waitFor([&] { return callCount("topologyManager", "getEntityInfo", seq) >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(updaterOf(hub), 1);
    EXPECT_EQ(updaterOf(wan), 0);

    // The same lock again notifies nothing; unlocking drops the updater.
    const int before = updated.size();
    push("entryLocked", qlonglong(hub->getID()), int(Qsm::LockType::Locked));
    push("entryUnlocked", qlonglong(hub->getID()));
    ASSERT_TRUE(waitFor([&] { return !hub->isLocked(); }));
    EXPECT_EQ(updated.size(), before + 1);
    EXPECT_EQ(updaterOf(hub), 0);
}

// ---- Operations ----

TEST_F(EntityCatalogTest, FolderOperationsReportThroughStatesAndFocus)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    QSignalSpy focus(catalog, &EntityEntryCatalog::focusOnFolder);
    QSignalSpy syncing(catalog, &EntityEntryCatalog::folderSyncingStateChanged);

    // Adding: the focus comes once the folder is cached, whichever came first.
    auto* fresh = new FolderEntry(std::make_shared<Qsm::Folder>(), nullptr);
    fresh->validateShortName(QStringLiteral("Made here"));
    catalog->addFolder(fresh);
    ASSERT_TRUE(waitFor([&] { return focus.size() == 1; }));
    const long long made = focus.at(0).at(0).toLongLong();
    madeFolders << made;
    ASSERT_TRUE(catalog->folderById(made));
    EXPECT_EQ(catalog->folderById(made)->getShortName(), QStringLiteral("Made here"));

    // A rename with the list untouched sends no rights, only the data.
    long long seq = live->lastSeq();
    auto* copy = static_cast<FolderEntry*>(catalog->folderById(made)->duplicateCatalogItem(nullptr));
    copy->validateShortName(QStringLiteral("Renamed here"));
    catalog->updateFolder(copy);
    ASSERT_TRUE(waitFor([&] { return catalog->folderById(made)->getShortName() == QStringLiteral("Renamed here"); }));
    ASSERT_TRUE(waitFor([&] { return syncing.size() == 2; }));
    EXPECT_EQ(syncing.at(0).at(1).value<SynchronizationStatus>(), QsmClient::Syncing);
    EXPECT_EQ(syncing.at(1).at(1).value<SynchronizationStatus>(), QsmClient::NotSyncing);
    EXPECT_EQ(callCount("entityCatalog", "setACLsForCatalogItem", seq), 0);
    EXPECT_EQ(callCount("entityCatalog", "updateFolder", seq), 1);

    // Moves: never under itself or its own sub-folder; a real one focuses once it is back.
    const long long machines = folderNamed(catalog, QStringLiteral("Machines"));
    const long long servers = folderNamed(catalog, QStringLiteral("Servers"));
    MessageCapture capture;
    EXPECT_FALSE(catalog->moveFolder(machines, servers));
    EXPECT_FALSE(catalog->moveFolder(machines, machines));
    EXPECT_FALSE(catalog->moveFolder(made, 0));
    EXPECT_FALSE(catalog->moveFolder(4242424, 0));
    EXPECT_EQ(catalog->folderById(machines)->getParentID(), 0);
    focus.clear();
    ASSERT_TRUE(catalog->moveFolder(made, machines));
    ASSERT_TRUE(waitFor([&] { return focus.size() == 1; }));
    EXPECT_EQ(focus.at(0).at(0).toLongLong(), made);
    EXPECT_EQ(catalog->getFolderTree().value(made), QStringLiteral("/Machines/Renamed here"));

    // A refused move puts the cached folder back where the master has it.
    live->addFault("entityCatalog", "updateFolder", FaultKind::Fail, 1, 0, "::Qsm::QsmError");
    syncing.clear();
    ASSERT_TRUE(catalog->moveFolder(made, 0));
    EXPECT_EQ(catalog->folderById(made)->getParentID(), 0);
    ASSERT_TRUE(waitFor([&] { return syncing.size() == 2; }));
    EXPECT_EQ(syncing.at(1).at(1).value<SynchronizationStatus>(), QsmClient::SyncFailed);
    EXPECT_EQ(catalog->folderById(made)->getParentID(), machines);

    // Deleting: the focus goes to the parent; a refusal marks the folder failed.
    focus.clear();
    catalog->deleteFolder(machines); // not empty: refused
    ASSERT_TRUE(waitFor([&] { return focus.size() == 1; }));
    EXPECT_EQ(focus.at(0).at(0).toLongLong(), machines);
    EXPECT_EQ(catalog->folderById(machines)->getSyncStatus(), QsmClient::SyncFailed);
    EXPECT_TRUE(capture.texts(QtCriticalMsg).contains(QStringLiteral("\"Could not delete folder 'Machines'\"")));
    focus.clear();
    catalog->deleteFolder(made);
    ASSERT_TRUE(waitFor([&] { return focus.size() == 1 && !catalog->folderById(made); }));
    EXPECT_EQ(focus.at(0).at(0).toLongLong(), machines);
    madeFolders.removeAll(made);
}

// Rights go first, and only when the user edited them; their refusals end the update.
TEST_F(EntityCatalogTest, EntryUpdatesSendRightsThenDataAndReportRefusals)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    EntityEntry* hub = entryNamed(catalog, QStringLiteral("hub"));
    ASSERT_TRUE(hub);
    const long long id = hub->getID();
    const long long network = hub->getParentID();
    QSignalSpy syncing(catalog, &EntityEntryCatalog::entitySyncingStateChanged);
    QSignalSpy aclFailed(catalog, &EntityEntryCatalog::updateACLFailed);
    QSignalSpy focusEntry(catalog, &EntityEntryCatalog::focusOnEntry);
    auto states = [&] {
        QList<SynchronizationStatus> result;
        for (const auto& args : syncing)
            result << args.at(1).value<SynchronizationStatus>();
        return result;
    };
    auto editedCopy = [&](const QString& name) {
        auto* copy = static_cast<EntityEntry*>(hub->duplicateCatalogItem(nullptr));
        copy->validateShortName(name);
        copy->validateACLList(copy->aclList() + QList<Strovex::AccessControlList>{readerACL()});
        return copy;
    };

    // Accepted: rights, then data; the focus comes at the refresh.
    long long seq = live->lastSeq();
    catalog->updateEntityEntry(editedCopy(QStringLiteral("hub-1")), network);
    ASSERT_TRUE(waitFor([&] { return focusEntry.size() == 1; }));
    EXPECT_EQ(focusEntry.at(0).at(1).toLongLong(), network);
    ASSERT_TRUE(waitFor([&] { return states().size() == 2; }));
    EXPECT_EQ(states(), (QList<SynchronizationStatus>{QsmClient::Syncing, QsmClient::NotSyncing}));
    std::vector<std::string> order;
    for (const auto& call : live->calls(seq))
        if (call.operation == "setACLsForCatalogItem" || call.operation == "updateEntry")
            order.push_back(call.operation);
    EXPECT_EQ(order, (std::vector<std::string>{"setACLsForCatalogItem", "updateEntry"}));
    EXPECT_EQ(catalog->entityEntryById(id)->getShortName(), QStringLiteral("hub-1"));

    // Refused for lack of the right: back to NotSyncing, the master's reason, no data.
    struct Case
    {
        const char* exceptionId;
        QString reason;
        bool reasonAsSent;
    };
    const Case cases[] = {{"::Qsm::RightError", QStringLiteral("no right here"), true},
                          {"::Ice::UnknownException", QStringLiteral("x"), false}};
    // Which entry, why, and that nothing was saved.
    const QString head = QStringLiteral("The rights of \u201chub-1\u201d were not changed: ");
    const QString tail = QStringLiteral("\nNothing was saved.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exceptionId);
        syncing.clear();
        aclFailed.clear();
        seq = live->lastSeq();
        StandinControl::Fault fault;
        fault.objectName = "entityCatalog";
        fault.operation = "setACLsForCatalogItem";
        fault.kind = FaultKind::Fail;
        fault.exceptionId = c.exceptionId;
        fault.reason = c.reason.toStdString();
        fault.count = 1;
        live->control()->addFault(fault);
        catalog->updateEntityEntry(editedCopy(QStringLiteral("hub-2")), 0);
        ASSERT_TRUE(waitFor([&] { return aclFailed.size() == 1; }));
        if (c.reasonAsSent)
            EXPECT_EQ(aclFailed.at(0).at(0).toString(), head + c.reason + QLatin1Char('.') + tail);
        else
            EXPECT_EQ(aclFailed.at(0).at(0).toString(), head + QStringLiteral("The master could not do it: x.") + tail);
        EXPECT_EQ(states(), (QList<SynchronizationStatus>{QsmClient::Syncing, QsmClient::NotSyncing}));
        EXPECT_EQ(callCount("entityCatalog", "updateEntry", seq), 0);
    }

    // The data refused: the entry is marked failed.
    MessageCapture capture;
    syncing.clear();
    live->addFault("entityCatalog", "updateEntry", FaultKind::Fail, 1, 0, "::Qsm::RightError");
    auto* copy = static_cast<EntityEntry*>(hub->duplicateCatalogItem(nullptr));
    catalog->updateEntityEntry(copy, 0);
    ASSERT_TRUE(waitFor([&] { return states().size() == 2; }));
    EXPECT_EQ(states().last(), QsmClient::SyncFailed);
    EXPECT_EQ(capture.texts(QtCriticalMsg).filter(QStringLiteral("Unable to move entity in catalog")).size(), 1);

    // An uncached entry: warned, nothing sent, the copy is the caller's still.
    auto* stray = static_cast<EntityEntry*>(hub->duplicateCatalogItem(nullptr));
    stray->entityEntry()->id = 987654321;
    QPointer<EntityEntry> strayAlive(stray);
    catalog->updateEntityEntry(stray, 0);
    EXPECT_TRUE(strayAlive);
    EXPECT_TRUE(
        capture.texts(QtWarningMsg).contains(QStringLiteral("\"Entity not in cache. Could not request update\"")));
    delete stray;

    // Put the name back for the other tests.
    auto* back = static_cast<EntityEntry*>(catalog->entityEntryById(id)->duplicateCatalogItem(nullptr));
    back->validateShortName(QStringLiteral("hub"));
    catalog->updateEntityEntry(back, 0);
    ASSERT_TRUE(waitFor([&] { return catalog->entityEntryById(id)->getShortName() == QStringLiteral("hub"); }));
}

// A new entry goes as its Slice value; the catalog holds it once the master announces it.
TEST_F(EntityCatalogTest, AddEntrySendsTheSliceValueAsItIs)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    const long long machines = folderNamed(catalog, QStringLiteral("Machines"));
    ASSERT_NE(machines, 0);
    QSignalSpy added(catalog, &EntityEntryCatalog::entityAdded);

    auto domain = std::make_shared<Qsm::DomainEntry>();
    domain->shortName = QStringLiteral("added-here");
    domain->description = QStringLiteral("sent as it is");
    domain->parentID = machines;
    domain->type = QStringLiteral("kvm");
    const long long seq = live->lastSeq();
    catalog->addEntry(std::shared_ptr<Qsm::Entry>(domain));
    ASSERT_TRUE(waitFor([&] { return entryNamed(catalog, QStringLiteral("added-here")) != nullptr; }))
        << "the added entry never reached the catalog";
    EntityEntry* made = entryNamed(catalog, QStringLiteral("added-here"));
    madeEntries << made->getID();
    EXPECT_EQ(callCount("entityCatalog", "addEntry", seq), 1);
    EXPECT_TRUE(qobject_cast<QsmClient::DomainEntry*>(made)) << "built by the entry factory from its type id";
    EXPECT_EQ(made->getDescription(), QStringLiteral("sent as it is"));
    EXPECT_EQ(made->getParentID(), machines);
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.at(0).at(0).value<EntityEntry*>(), made);

    // Nothing to send: no request.
    const long long before = live->lastSeq();
    catalog->addEntry(nullptr);
    EXPECT_EQ(callCount("entityCatalog", "addEntry", before), 0);

    // A failed request is said, and nothing is cached.
    MessageCapture capture;
    live->addFault("entityCatalog", "addEntry", FaultKind::Fail, 1);
    auto refused = std::make_shared<Qsm::DomainEntry>();
    refused->shortName = QStringLiteral("never-added");
    refused->parentID = machines;
    catalog->addEntry(refused);
    ASSERT_TRUE(waitFor([&] {
        return capture.texts(QtWarningMsg).contains(QStringLiteral("\"Unable to add entry 0\""));
    })) << "the failure was not logged";
    EXPECT_FALSE(entryNamed(catalog, QStringLiteral("never-added")));
}

TEST_F(EntityCatalogTest, EntryDeletionsReportTheirOutcome)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    const long long archive = folderNamed(catalog, QStringLiteral("Archive"));
    const long long id = adminAddEntry(QStringLiteral("to-delete"), archive);
    ASSERT_TRUE(waitFor([&] { return catalog->entityEntryById(id); }));
    QSignalSpy failed(catalog, &EntityEntryCatalog::entityDeletionFailed);
    QSignalSpy removed(catalog, &EntityEntryCatalog::entityRemoved);
    MessageCapture capture;

    // In use: the reason is logged and signalled alike; the entry is marked failed and
    // its lock flag is the master's again.
    StandinControl::Fault fault;
    fault.objectName = "entityCatalog";
    fault.operation = "deleteEntry";
    fault.kind = FaultKind::Fail;
    fault.exceptionId = "::Qsm::EntityEntryUsedException";
    fault.reason = "Entry is in use";
    live->control()->addFault(fault);
    catalog->deleteEntity(id, archive);
    EXPECT_TRUE(catalog->entityEntryById(id)->isLocked());
    ASSERT_TRUE(waitFor([&] { return failed.size() == 1; }));
    const QString reason = QStringLiteral("Could not delete the entity \u201cto-delete\u201d: Entry is in use.");
    EXPECT_EQ(failed.at(0).at(0).toString().toStdString(), reason.toStdString());
    EXPECT_TRUE(capture.texts(QtCriticalMsg).contains(reason));
    EXPECT_EQ(catalog->entityEntryById(id)->getSyncStatus(), QsmClient::SyncFailed);
    EXPECT_FALSE(catalog->entityEntryById(id)->isLocked());

    // Accepted: the push removes it.
    catalog->deleteEntity(id, archive);
    ASSERT_TRUE(waitFor([&] { return removed.size() == 1; }));
    EXPECT_EQ(catalog->entityEntryById(id), nullptr);
    madeEntries.removeAll(id);

    // Uncached: warned, nothing sent.
    const long long seq = live->lastSeq();
    catalog->deleteEntity(id, archive);
    EXPECT_TRUE(
        capture.texts(QtWarningMsg).contains(QStringLiteral("\"Entity not in cache. Could not request delete.\"")));
    QCoreApplication::processEvents();
    EXPECT_EQ(callCount("entityCatalog", "deleteEntry", seq), 0);
}

// Moves go one request per entry, in the order given; the cache follows the master's
// pushes, into another folder and into another storage (copied by a job); refusals and
// failures are logged, and an empty list sends nothing.
TEST_F(EntityCatalogTest, EntriesMoveToOtherFoldersAndStoragesAndFailuresAreLogged)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    const long long archive = folderNamed(catalog, QStringLiteral("Archive"));
    const long long target = adminAddFolder(QStringLiteral("Move target"), 0);
    const long long a = adminAddEntry(QStringLiteral("move-a"), archive);
    const long long b = adminAddEntry(QStringLiteral("move-b"), archive);
    ASSERT_TRUE(waitFor([&] {
        return catalog->folderById(target) && catalog->entityEntryById(a) && catalog->entityEntryById(b);
    })) << "waiting for the new folder and entries in the cache";
    const auto storageOf = [&](long long id) {
        // Paths read "<storage>:<rest>" (older ones "<storage>/<rest>").
        return catalog->entityEntryById(id)->getPath().section(QRegularExpression(QStringLiteral("[:/]")), 0, 0);
    };
    const QString storage = storageOf(a);
    const QString other = storage == QStringLiteral("local") ? QStringLiteral("shared") : QStringLiteral("local");
    MessageCapture capture;

    // Into another folder, in the order given.
    long long seq = live->lastSeq();
    catalog->moveEntityEntries({b, a}, storage, target);
    ASSERT_TRUE(waitFor([&] {
        return catalog->entityEntryById(a)->getParentID() == target
            && catalog->entityEntryById(b)->getParentID() == target;
    })) << "waiting for both entries in the target folder";
    std::vector<long long> order;
    for (const auto& call : live->calls(seq)) {
        if (call.operation != "moveEntityEntry")
            continue;
        // The encapsulation's 6-byte header, then the entry id (little endian).
        long long id = 0;
        EXPECT_GE(call.params.size(), 14u);
        if (call.params.size() >= 14)
            std::memcpy(&id, call.params.data() + 6, sizeof id);
        order.push_back(id);
    }
    // Both sent; the master's two dispatch threads may log them either way round.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<long long>{std::min(a, b), std::max(a, b)}));
    EXPECT_EQ(storageOf(a), storage);

    // Into another storage.
    catalog->moveEntityEntry(a, other, target);
    ASSERT_TRUE(waitFor([&] { return storageOf(a) == other; }, 30000))
        << "waiting for the entry in " << other.toStdString();
    EXPECT_EQ(catalog->entityEntryById(a)->getParentID(), target);
    EXPECT_TRUE(capture.texts(QtCriticalMsg).isEmpty()) << capture.texts(QtCriticalMsg).join('\n').toStdString();

    // Refused by the master, and failed on the way: logged, the entry as it was.
    struct Case
    {
        const char* exceptionId; // empty: the master's own refusal (an unknown folder)
        QString logged;
    };
    const Case cases[] = {
        {"", QStringLiteral("\"Entity moving failed with qsm error No folder 777777777.\"")},
        {"::Ice::UnknownException",
         QStringLiteral("\"Entity moving failed with unknown error. The master could not do it")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exceptionId);
        if (*c.exceptionId)
            live->addFault("entityCatalog", "moveEntityEntry", FaultKind::Fail, 1, 0, c.exceptionId);
        MessageCapture failure;
        catalog->moveEntityEntry(b, storage, *c.exceptionId ? archive : 777777777);
        ASSERT_TRUE(waitFor([&] { return !failure.texts(QtCriticalMsg).isEmpty(); }))
            << "waiting for the logged failure";
        EXPECT_TRUE(failure.texts(QtCriticalMsg).first().startsWith(c.logged))
            << failure.texts(QtCriticalMsg).first().toStdString();
        EXPECT_EQ(catalog->entityEntryById(b)->getParentID(), target);
        live->resetFaults();
    }

    // Nothing to move: nothing sent.
    seq = live->lastSeq();
    catalog->moveEntityEntries({}, storage, archive);
    QCoreApplication::processEvents();
    EXPECT_EQ(callCount("entityCatalog", "moveEntityEntry", seq), 0);
}

// The waited deletion returns the master's answer; a failure reaches the caller and
// leaves the entry no longer busy. The queue deletes one item per call, entries first.
TEST_F(EntityCatalogTest, WaitedAndQueuedDeletions)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    const long long archive = folderNamed(catalog, QStringLiteral("Archive"));
    const long long waited = adminAddEntry(QStringLiteral("waited"), archive);
    ASSERT_TRUE(waitFor([&] { return catalog->entityEntryById(waited); }));

    live->addFault("entityCatalog", "deleteEntry", FaultKind::Fail, 1, 0, "::Qsm::EntityEntryUsedException");
    EXPECT_ANY_THROW(catalog->deleteEntity(waited, archive, true));
    EXPECT_NE(catalog->entityEntryById(waited)->getSyncStatus(), QsmClient::Syncing);
    EXPECT_FALSE(catalog->entityEntryById(waited)->isLocked());
    EXPECT_TRUE(catalog->deleteEntity(waited, archive, true));
    madeEntries.removeAll(waited);
    EXPECT_TRUE(waitFor([&] { return !catalog->entityEntryById(waited); }));

    const long long folder = adminAddFolder(QStringLiteral("queued-folder"), archive);
    const long long first = adminAddEntry(QStringLiteral("queued-1"), archive);
    const long long second = adminAddEntry(QStringLiteral("queued-2"), archive);
    ASSERT_TRUE(waitFor([&] {
        return catalog->entityEntryById(first) && catalog->entityEntryById(second) && catalog->folderById(folder);
    }));
    const long long seq = live->lastSeq();
    catalog->deleteItemList({folder}, {{first, {archive}}, {second, {archive}}});
    const QList<std::pair<int, int>> expected{{1, 0}, {2, 0}, {2, 1}, {2, 1}};
    for (int step = 0; step < expected.size(); ++step) {
        SCOPED_TRACE(step);
        if (step > 0)
            catalog->deleteItems();
        ASSERT_TRUE(waitFor([&] {
            return callCount("entityCatalog", "deleteEntry", seq) == expected.at(step).first
                && callCount("entityCatalog", "deleteFolder", seq) == expected.at(step).second;
        }));
    }
    EXPECT_TRUE(waitFor([&] { return !catalog->entityEntryById(first) && !catalog->entityEntryById(second); }));
    EXPECT_TRUE(waitFor([&] { return !catalog->folderById(folder); }));
    madeEntries.removeAll(first);
    madeEntries.removeAll(second);
    madeFolders.removeAll(folder);
}

// A clone job shows on the entry it works on while it runs, with rising progress, and
// resets it when it ends; so does a job already running when the catalog loads. The
// stand-in holds each job before its first step until the test lets it go on, so that the
// job runs for as long as the client needs to find it, however slow the machine.
TEST_F(EntityCatalogTest, CloneJobsShowOnTheirEntryUntilTheyEnd)
{
    // The job running at login first: the session is started, not loaded yet.
    for (const bool atLogin : {true, false}) {
        SCOPED_TRACE(atLogin ? "running at login" : "started by this client");
        long long sourceId = 0;
        for (const long long id : adminCatalog()->getEntries()) {
            if (adminCatalog()->getEntityEntry(id)->shortName == QStringLiteral("office-ap"))
                sourceId = id;
        }
        ASSERT_TRUE(sourceId);
        live->addFault("entityCatalog", "cloneJobRun", FaultKind::Delay, 1, -1);
        if (atLogin) {
            ASSERT_NE(adminCatalog()->cloneEntityEntry(sourceId, Qsm::EntryCloneType::FullClone,
                                                       Qsm::EntityCloneJobFlags::NoFlags, nullptr),
                      0);
        }
        EntityEntryCatalog* catalog = atLogin ? load() : Session::instance()->entityEntryCatalog();
        ASSERT_TRUE(catalog);
        QList<double> progress;
        bool reset = false;
        QObject scope; // the listener goes with this pass
        QObject::connect(catalog, &EntityEntryCatalog::entityUpdated, &scope, [&](EntityEntry* entry) {
            if (entry->getID() != sourceId)
                return;
            if (entry->isCloning()) {
                progress << entry->getCloneProgress();
                EXPECT_EQ(entry->getSyncStatus(), QsmClient::Syncing);
            } else if (!progress.isEmpty() && entry->getCloneProgress() == 0.0
                       && entry->getSyncStatus() == QsmClient::NotSyncing) {
                reset = true;
            }
        });
        if (!atLogin)
            catalog->cloneEntityEntry(sourceId, Qsm::EntryCloneType::FullClone, Qsm::EntityCloneJobFlags::NoFlags,
                                      nullptr);
        ASSERT_TRUE(waitFor(
            [&] {
                const EntityEntry* entry = catalog->entityEntryById(sourceId);
                return entry && entry->isCloning();
            },
            30000))
            << "wait: the held job shown on its entry";
        EXPECT_EQ(catalog->entityEntryById(sourceId)->getSyncStatus(), QsmClient::Syncing);
        EXPECT_FALSE(reset);

        live->control()->releaseDropped();
        ASSERT_TRUE(waitFor([&] { return reset; }, 30000)) << "wait: the entry reset once its job ended";
        // Shown when found, then each step the job took after it was let go.
        ASSERT_GE(progress.size(), 2);
        for (int i = 1; i < progress.size(); ++i)
            EXPECT_GE(progress.at(i), progress.at(i - 1));
        EXPECT_GT(progress.last(), progress.first());
        EXPECT_LT(progress.last(), 1.0);
        EXPECT_FALSE(catalog->entityEntryById(sourceId)->isCloning());
        // The copy arrives in the catalog; it goes with the test.
        EntityEntry* copy = nullptr;
        ASSERT_TRUE(waitFor([&] { return (copy = entryNamed(catalog, QStringLiteral("office-ap (copy)"))); }))
            << "wait: the copy in the catalog";
        madeEntries << copy->getID();
        if (atLogin) {
            EXPECT_TRUE(subInfo(3).contains(QStringLiteral("Clone jobs to parse:1")))
                << subInfo(3).join('\n').toStdString();
        }
        cleanUp();
        madeEntries.clear();
    }
}

// Refused clone requests, and a cancelled job: each logged, the entry left usable.
TEST_F(EntityCatalogTest, RefusedAndCancelledClones)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    EntityEntry* source = entryNamed(catalog, QStringLiteral("office-ap"));
    ASSERT_TRUE(source);
    const long long sourceId = source->getID();
    QSignalSpy failed(catalog, &EntityEntryCatalog::entityCloningFailed);
    {
        MessageCapture capture;
        const long long seq = live->lastSeq();
        catalog->cloneEntityEntry(123456789, Qsm::EntryCloneType::FullClone, Qsm::EntityCloneJobFlags::NoFlags, nullptr);
        EXPECT_EQ(capture.texts(QtCriticalMsg),
                  QStringList{"\"Entity 123456789 could not be found in cache. Clone operation aborted.\""});
        EXPECT_EQ(callCount("entityCatalog", "cloneEntityEntry", seq), 0);

        // The master refuses to rebase what is no linked clone, with its own reason.
        catalog->cloneEntityEntry(sourceId, Qsm::EntryCloneType::RebasedClone, Qsm::EntityCloneJobFlags::NoFlags,
                                  nullptr);
        EXPECT_EQ(source->getSyncStatus(), QsmClient::Syncing);
        ASSERT_TRUE(waitFor([&] { return failed.size() == 1; }));
        const QString reason = QStringLiteral(
            "'office-ap' is not a linked clone of a kvm or qemu domain; only such a clone is rebased");
        const QString sentence = QStringLiteral("Could not clone \u201coffice-ap\u201d: %1\nNo copy was made.")
                                     .arg(reason);
        EXPECT_EQ(failed.at(0).at(0).toString(), sentence);
        EXPECT_TRUE(capture.texts(QtCriticalMsg).contains(sentence))
            << capture.texts(QtCriticalMsg).join('\n').toStdString();
        EXPECT_EQ(source->getSyncStatus(), QsmClient::NotSyncing);
    }

    MessageCapture capture;
    bool reset = false;
    // Updates of the cancelled clone's entries go on past this frame, into the tear-down.
    QObject watching;
    QObject::connect(catalog, &EntityEntryCatalog::entityUpdated, &watching, [&](EntityEntry* entry) {
        reset = reset
            || (entry->getID() == sourceId && !entry->isCloning() && entry->getSyncStatus() == QsmClient::NotSyncing);
    });
    catalog->cloneEntityEntry(sourceId, Qsm::EntryCloneType::FullClone, Qsm::EntityCloneJobFlags::NoFlags, nullptr);
    ASSERT_TRUE(waitFor([&] { return source->isCloning(); }));
    const int jobId = adminCatalog()->getCloneJobs().value(sourceId);
    ASSERT_TRUE(jobId);
    ASSERT_TRUE(adminMaster()->getJobManager()->getJob(jobId)->cancel());
    ASSERT_TRUE(waitFor([&] { return reset; }, 30000));
    EXPECT_TRUE(capture.texts(QtCriticalMsg)
                    .contains(QStringLiteral("\"Clone job %1 for entity entry office-ap (%2) was cancelled\"")
                                  .arg(jobId)
                                  .arg(sourceId)))
        << capture.texts(QtCriticalMsg).join('\n').toStdString();
    EXPECT_EQ(source->getCloneProgress(), 0.0);
}

// An entry's export describes it as the master expects, and each export reports its own
// outcome once: done, refused by the master, or without an entry.
TEST_F(EntityCatalogTest, EntryExportDescribesTheEntryAndReportsItsOutcome)
{
    EntityEntryCatalog* catalog = load();
    ASSERT_TRUE(catalog);
    EntityEntry* entry = entryNamed(catalog, QStringLiteral("office-ap"));
    ASSERT_TRUE(entry);
    const auto descriptor = QsmClient::CatalogImporterTest::descriptor(entry)->descriptor;
    const auto slice = entry->entityEntry();
    EXPECT_EQ(descriptor.typeId, QString::fromStdString(slice->ice_id()));
    EXPECT_EQ(descriptor.shortName, slice->shortName);
    EXPECT_EQ(descriptor.longName, slice->longName);
    EXPECT_EQ(descriptor.description, slice->description);
    EXPECT_EQ(descriptor.path, slice->path);
    EXPECT_EQ(descriptor.uuid, slice->uuid);
    EXPECT_EQ(descriptor.fileType, Qsm::FileType::FOLDER);
    EXPECT_EQ(descriptor.tags, slice->tagList);
    EXPECT_TRUE(descriptor.fileLocation.isEmpty());
    EXPECT_EQ(descriptor.parentId, 0);

    QsmClient::CatalogImporter* importer = Session::instance()->catalogImporter();
    ASSERT_TRUE(importer);
    QList<bool> outcomes;
    importer->exportEntityEntry(entry, [&](bool ok, QString) { outcomes << ok; });
    ASSERT_TRUE(waitFor([&] { return outcomes.size() == 1; }));
    live->addFault("catalogImporter", "exportEntityEntry", FaultKind::Fail, 1, 0, "::Qsm::QsmError");
    importer->exportEntityEntry(entry, [&](bool ok, QString) { outcomes << ok; });
    ASSERT_TRUE(waitFor([&] { return outcomes.size() == 2; }));
    importer->exportEntityEntry(nullptr, [&](bool ok, QString) { outcomes << ok; });
    EXPECT_EQ(outcomes, (QList<bool>{true, false, false}));
}

} // namespace
