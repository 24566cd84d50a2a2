// The master program with the stand-in, behind the real router, against callers who ask
// too much: stops that must end cleanly, list requests with repeated or too many ids,
// replies too large for the router, and work without bound (copies, sessions, uploads).

#include "platform/standin/tests/filestestsupport.h"
#include "platform/standin/tests/standinlive.h"

#include "common/helpers/rightslist.h"
#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/entrymaker.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/entrypropertiesmanager.h"
#include "common/slice/services/isomanager.h"
#include "common/slice/topology/topologymanager.h"
#include "platform/standin/files/seedfiles.h"
#include "platform/standin/services/archives.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/requestlimits.h"
#include "strovex/slice/error.h"
#include "strovex/slice/usermanager.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using FilesTest::LiveFiles;
using LiveTest::Client;
using LiveTest::waitFor;

Strovex::LongList repeatedId(long long id, int count)
{
    Strovex::LongList ids;
    for (int i = 0; i < count; ++i)
        ids.append(id);
    return ids;
}

std::shared_ptr<Qsm::EntityCatalogPrx> entityCatalog(const StandinLive::Session& live)
{
    return live.ctx(live.master->getEntityCatalog());
}

long long topologyEntry(const StandinLive::Session& live, const QString& name)
{
    const auto catalog = live.ctx(live.master->getTopologyCatalog());
    for (const long long id : catalog->getEntries()) {
        if (catalog->getTopologyEntry(id)->shortName == name)
            return id;
    }
    return 0;
}

// Uploads `size` bytes as ISO image `name` with the administrator's session; true when
// the transfer ended without failure.
bool uploadIso(LiveFiles& live, const QString& name, int size)
{
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("upload.iso"));
    if (!FilesTest::writeFile(path, QByteArray(size, 'i')))
        return false;
    const auto isos = live.ctx(live.master->getIsoManager());
    auto client = live.transferClient(isos->requestIsoUploadProxy(QStringLiteral("local:/") + name));
    FilesTest::Outcome outcome(client.get());
    client->startUpload(path, false);
    EXPECT_TRUE(waitFor([&] { return outcome.ended(); })) << "the upload of " << name.toStdString() << " never ended";
    return outcome.ended() && outcome.failureList().isEmpty();
}

// --- A clean stop, whatever the master served before

struct StopCase
{
    const char* name;
    std::function<void(LiveFiles&)> before;
};

class MasterStop : public ::testing::TestWithParam<StopCase>
{};

TEST_P(MasterStop, ExitsWithCodeZero)
{
    LiveFiles live;
    QString error;
    ASSERT_TRUE(live.start(&error)) << error.toStdString();
    GetParam().before(live);
    live.server->stop();
    EXPECT_EQ(live.server->masterExitCode(), 0) << live.server->masterOutput().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    After, MasterStop,
    ::testing::Values(StopCase{"a_topology_was_loaded",
                               [](LiveFiles& live) {
                                   const long long entry = topologyEntry(live, QStringLiteral("Small lab"));
                                   ASSERT_GT(entry, 0);
                                   const auto manager = live.ctx(live.master->getTopologyManager());
                                   ASSERT_NE(manager->loadTopology(entry), nullptr);
                               }},
                      StopCase{"a_logout",
                               [](LiveFiles& live) {
                                   const long long before = live.lastSeq();
                                   live.admin.reset();
                                   ASSERT_TRUE(waitFor([&] {
                                       return !live.calls("session", "destroy", before).empty();
                                   })) << "the router never ended the session";
                               }},
                      StopCase{
                          "an_iso_upload",
                          [](LiveFiles& live) { EXPECT_TRUE(uploadIso(live, QStringLiteral("stop.iso"), 300000)); }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// --- List requests and limits, on one master with small limits

class Bounds : public ::testing::Test
{
public:
    // Small enough that the seeded catalog's entries with their ACLs overflow it, large
    // enough for every login and everyday reply; the router takes the same.
    static constexpr int messageSizeMaxKb = 48;
    static constexpr int maxIds = 1000;
    static constexpr int maxSessions = 3;
    static constexpr int maxCloneCount = 5;
    static constexpr int maxStoredItemKb = 8;

protected:
    static void SetUpTestSuite()
    {
        live = new LiveFiles;
        CorvanelTest::LiveServerOptions options;
        options.masterSettings.insert(QStringLiteral("Ice/Ice.MessageSizeMax"), QString::number(messageSizeMaxKb));
        options.routerProperties.insert(QStringLiteral("Ice.MessageSizeMax"), QString::number(messageSizeMaxKb));
        options.masterSettings.insert(QStringLiteral("Strovex/maxIdsPerRequest"), QString::number(maxIds));
        options.masterSettings.insert(QStringLiteral("Strovex/maxSessionsPerUser"), QString::number(maxSessions));
        options.masterSettings.insert(QStringLiteral("Strovex/maxCloneCount"), QString::number(maxCloneCount));
        options.masterSettings.insert(QStringLiteral("Strovex/maxStoredItemKB"), QString::number(maxStoredItemKb));
        QString error;
        startError.clear();
        if (!live->start(&error, {}, options))
            startError = error.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete live;
        live = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(startError.empty()) << startError; }

    static inline LiveFiles* live = nullptr;
    static inline std::string startError;
};

TEST_F(Bounds, ListRequestsAnswerEachIdOnceAndRefuseTooManyIds)
{
    const auto catalog = entityCatalog(*live);
    const Strovex::LongList all = catalog->getEntries();
    ASSERT_FALSE(all.isEmpty());
    const long long id = all.first();
    const long long size = catalog->getEntriesSize({id});

    const Strovex::LongList repeated = repeatedId(id, maxIds);
    const auto records = catalog->getEntityEntriesAndACLs(repeated);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().entry->id, id);
    EXPECT_EQ(catalog->getEntriesSize(repeated), size);

    const Strovex::LongList tooMany = repeatedId(id, maxIds + 1);
    const QString refusal
        = QStringLiteral("A request may name at most %1 ids; %2 were sent.").arg(maxIds).arg(maxIds + 1);
    try {
        catalog->getEntityEntriesAndACLs(tooMany);
        ADD_FAILURE() << "getEntityEntriesAndACLs took too many ids";
    } catch (const Qsm::QsmError& e) {
        EXPECT_EQ(e.reason, refusal);
    }
    EXPECT_THROW(catalog->getEntriesSize(tooMany), Qsm::QsmError);
    const auto users = Ice::uncheckedCast<Strovex::UserManagerPrx>(live->admin->userManager());
    try {
        users->getApiKeysFromIds(tooMany);
        ADD_FAILURE() << "getApiKeysFromIds took too many ids";
    } catch (const Strovex::Error& e) {
        EXPECT_EQ(e.message, refusal);
    }
    try {
        users->getUserNames(tooMany);
        ADD_FAILURE() << "getUserNames took too many ids";
    } catch (const Strovex::Error& e) {
        EXPECT_EQ(e.message, refusal);
    }
    EXPECT_TRUE(live->admin->alive());
}

TEST_F(Bounds, UnknownIdsMakeOneWarningPerRequest)
{
    const auto users = Ice::uncheckedCast<Strovex::UserManagerPrx>(live->admin->userManager());
    Strovex::LongList unknown;
    for (int i = 0; i < maxIds; ++i)
        unknown.append(900000000000LL + i);
    const int before = live->server->masterOutput().size();

    EXPECT_TRUE(users->getApiKeysFromIds(unknown).isEmpty());
    EXPECT_TRUE(entityCatalog(*live)->getEntityEntriesAndACLs(unknown).isEmpty());
    const Strovex::StringList names = users->getUserNames(unknown);
    EXPECT_EQ(names.size(), unknown.size());
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const QString& name) { return name.isEmpty(); }));

    ASSERT_TRUE(waitFor([&] {
        return live->server->masterOutput().mid(before).contains(QStringLiteral("%1 unknown API key ids").arg(maxIds));
    })) << live->server->masterOutput().mid(before).toStdString();
    // One line for the whole request, not one or two per id.
    const QString added = live->server->masterOutput().mid(before);
    EXPECT_EQ(added.count(QStringLiteral("unknown API key ids")), 1) << added.toStdString();
    EXPECT_LE(added.count(QStringLiteral("unknown user ids")), 1) << added.toStdString();
    EXPECT_FALSE(added.contains(QLatin1String("No user with id"))) << added.toStdString();
    EXPECT_LT(added.size(), 2000) << added.toStdString();
    EXPECT_FALSE(added.contains(QLatin1String("Critical"))) << added.toStdString();
}

// --- The work of list requests, with the shipped limits

class ListWork : public StandinLive::SessionSuite<ListWork>
{};

// getUserNames of the most unknown ids one request may name writes one line at most, and
// one session's list requests draw on a budget per minute: once it is spent, each further
// one (of any list operation) is refused with a sentence, while another session of the
// same user is answered.
TEST_F(ListWork, UnknownIdsCostOneLineAndEachSessionHasABudget)
{
    const Strovex::RequestLimits limits;
    Strovex::LongList unknown;
    for (int i = 0; i < limits.maxIds; ++i)
        unknown.append(900000000000LL + i);
    const Client flood(*live->server, live->server->adminName(), live->server->adminPassword());
    const auto users = Ice::uncheckedCast<Strovex::UserManagerPrx>(flood.userManager());
    const int before = live->server->masterOutput().size();
    const Strovex::StringList names = users->getUserNames(unknown);
    ASSERT_EQ(names.size(), unknown.size());
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const QString& name) { return name.isEmpty(); }));
    // Its one line comes after whatever getUserNames wrote.
    EXPECT_TRUE(users->getApiKeysFromIds(unknown).isEmpty());
    ASSERT_TRUE(waitFor([&] {
        return live->server->masterOutput().mid(before).contains(
            QStringLiteral("%1 unknown API key ids").arg(limits.maxIds));
    })) << "wait: the line of getApiKeysFromIds";
    const QString added = live->server->masterOutput().mid(before);
    EXPECT_LE(added.count(QLatin1Char('\n')), 3) << added.left(2000).toStdString();
    EXPECT_FALSE(added.contains(QLatin1String("No user with id"))) << added.left(2000).toStdString();

    // What is left of the minute's budget, then a refusal. The budget refills as time
    // passes, so what is left at a refusal may be refilled by the next call of the other
    // operation: then that call spent it, and the next round leaves too little to refill.
    const auto catalog
        = Ice::uncheckedCast<Qsm::MasterPrx>(flood.master())->getEntityCatalog()->ice_context(flood.context());
    const Strovex::LongList entries = catalog->getEntries();
    ASSERT_FALSE(entries.isEmpty());
    const Strovex::LongList sameEntry = repeatedId(entries.first(), limits.maxIds);
    const qint64 full = limits.maxListIdsPerMinute / limits.maxIds;
    const QString sentence = QStringLiteral("This session has asked for more than %1 ids in the last minute; "
                                            "ask again in ")
                                 .arg(limits.maxListIdsPerMinute);
    int answered = 2;
    QString refusal;
    QString catalogRefusal;
    for (int round = 0; round < 3 && catalogRefusal.isEmpty(); ++round) {
        refusal.clear();
        while (refusal.isEmpty() && answered < 2 * full) {
            try {
                users->getUserNames(unknown);
                ++answered;
            } catch (const Strovex::Error& error) {
                refusal = error.message;
            }
        }
        if (refusal.isEmpty())
            break;
        try {
            catalog->getEntityEntriesAndACLs(sameEntry);
        } catch (const Qsm::QsmError& error) {
            catalogRefusal = error.reason;
        }
    }
    EXPECT_GE(answered, full) << "refused before the budget was spent";
    EXPECT_TRUE(refusal.startsWith(sentence))
        << "answered " << answered << " requests of " << limits.maxIds << " ids; refusal: " << refusal.toStdString();
    EXPECT_TRUE(catalogRefusal.startsWith(sentence))
        << "the catalog's list request was answered after each of three refusals; its refusal: "
        << catalogRefusal.toStdString();
    EXPECT_TRUE(flood.alive());
    // Another session's budget is its own.
    const auto others = Ice::uncheckedCast<Strovex::UserManagerPrx>(live->admin->userManager());
    EXPECT_EQ(others->getUserNames(unknown).size(), unknown.size());
    EXPECT_EQ(entityCatalog(*live)->getEntityEntriesAndACLs({entries.first()}).size(), 1);
}

// A reply above the shared limit fails its own caller with the declared error; the
// router's connection to the master stays, and another user's calls in flight succeed.
TEST_F(Bounds, AReplyTooLargeFailsOnlyItsCaller)
{
    const auto catalog = entityCatalog(*live);
    const Strovex::LongList all = catalog->getEntries();
    ASSERT_GT(all.size(), 1);

    const Client other(*live->server, live->server->adminName(), live->server->adminPassword());
    const auto otherMaster = other.master();
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    std::vector<std::future<QString>> inFlight;
    constexpr int calls = 200;
    // The stand-in holds the first few until the large reply is refused, so that they are
    // surely in flight on the router's connection to the master meanwhile.
    constexpr int held = 4;
    StandinControl::Fault hold;
    hold.objectName = "master";
    hold.operation = "getName";
    hold.kind = StandinControl::FaultKind::Delay;
    hold.delayMs = -1;
    hold.count = held;
    live->control->addFault(hold);
    const long long before = live->lastSeq();
    for (int i = 0; i < calls; ++i)
        inFlight.push_back(otherMaster->getNameAsync());
    ASSERT_TRUE(waitFor([&] { return live->calls("master", "getName", before).size() >= size_t(held); }))
        << "the held calls never reached the master";

    try {
        catalog->getEntityEntriesAndACLs(all);
        ADD_FAILURE() << "a reply above " << messageSizeMaxKb << " KB was sent";
    } catch (const Qsm::QsmError& e) {
        EXPECT_EQ(e.reason, QStringLiteral("The reply to this request would be too large; ask for less."));
    }
    const auto waiting = std::count_if(inFlight.begin(), inFlight.end(), [](const std::future<QString>& call) {
        return call.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    });
    EXPECT_GE(waiting, held) << "held calls were answered before the large reply was refused";
    live->control->releaseDropped();
    for (auto& call : inFlight) {
        try {
            call.get();
            ++succeeded;
        } catch (const Ice::Exception&) {
            ++failed;
        }
    }
    EXPECT_EQ(succeeded, calls);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(live->admin->alive());
    EXPECT_TRUE(other.alive());
    // Smaller requests are still answered.
    EXPECT_EQ(catalog->getEntityEntriesAndACLs({all.first()}).size(), 1);
}

TEST_F(Bounds, CopiesAndSessionsHaveTheirBounds)
{
    const auto users = Ice::uncheckedCast<Strovex::UserManagerPrx>(live->admin->userManager());
    auto user = std::make_shared<Strovex::User>();
    user->name = QStringLiteral("copied");
    user->isEnabled = true;
    const long long id = users->addUser(user, QStringLiteral("pw-copied-9a"));
    ASSERT_GT(id, 0);
    user = users->getUser(id);
    try {
        users->cloneUser(user, 100000, QStringLiteral("pw-copy-1b"), false);
        ADD_FAILURE() << "cloneUser made 100000 copies";
    } catch (const Strovex::Error& e) {
        EXPECT_EQ(e.message,
                  QStringLiteral("At most %1 copies of a user are made at once; 100000 were asked.").arg(maxCloneCount));
    }
    EXPECT_EQ(users->cloneUser(user, maxCloneCount, QStringLiteral("pw-copy-1b"), false).size(), maxCloneCount);

    // The administrator holds one session already.
    std::vector<std::unique_ptr<Client>> sessions;
    for (int i = 1; i < maxSessions; ++i)
        sessions.push_back(
            std::make_unique<Client>(*live->server, live->server->adminName(), live->server->adminPassword()));
    EXPECT_THROW(Client(*live->server, live->server->adminName(), live->server->adminPassword()),
                 Glacier2::CannotCreateSessionException);
    sessions.pop_back();
    EXPECT_TRUE(waitFor([&] {
        try {
            Client again(*live->server, live->server->adminName(), live->server->adminPassword());
            return true;
        } catch (const Glacier2::CannotCreateSessionException&) {
            return false;
        }
    })) << "a session was never free again";
}

// One session makes the master store at most the shipped number of signal subscriptions
// over every object; the next one is refused, the master's log says so in a sentence once,
// and another session keeps its own allowance.
TEST_F(Bounds, OneSessionHoldsAtMostTheShippedNumberOfSubscriptions)
{
    QSettings shipped(CorvanelTest::LiveServer::masterConfigFile(), QSettings::IniFormat);
    const int bound = shipped.value(QStringLiteral("Ice/Rimefold.MaxSubscriptionsPerSession")).toInt();
    ASSERT_EQ(bound, 500000);
    // Every signal of the user manager, so that each request stores nine.
    const std::vector<std::string> signalList{
        "userChanged(Ice::Long)",   "userRemoved(Ice::Long)",   "userAdded(Ice::Long)",
        "groupChanged(Ice::Long)",  "groupRemoved(Ice::Long)",  "groupAdded(Ice::Long)",
        "apiKeyChanged(Ice::Long)", "apiKeyRemoved(Ice::Long)", "apiKeyAdded(Ice::Long)"};
    const auto countNow = [] { return live->control->subscriptions("userManager"); };
    const int before = countNow();
    {
        Client hoarder(*live->server, live->server->adminName(), live->server->adminPassword());
        const std::string category = hoarder.router()->getCategoryForClient();
        const auto adapter = hoarder.routedAdapter();
        const auto batch = hoarder.userManager()->ice_batchOneway();
        auto forwarder = [&](const std::string& name) {
            return Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(adapter->createProxy(Ice::Identity{name, category}));
        };
        // One forwarder more than the bound takes, each with the nine signals.
        const int forwarders = bound / int(signalList.size()) + 1;
        for (int i = 0; i < forwarders; ++i) {
            batch->connectSignals(forwarder("hoard-" + std::to_string(i)), signalList);
            if (i % 2000 == 1999)
                batch->ice_flushBatchRequests();
        }
        batch->ice_flushBatchRequests();
        // The master serves one-way requests on several threads: the last may come first.
        EXPECT_TRUE(waitFor([&] { return countNow() - before >= bound; }, 120000)) << countNow() - before;
        hoarder.userManager()->connect(forwarder("last"), signalList.front());
        EXPECT_EQ(countNow() - before, bound);

        Client other(*live->server, live->server->adminName(), live->server->adminPassword());
        const auto otherAdapter = other.routedAdapter();
        other.userManager()->connect(Ice::uncheckedCast<Rimefold::SignalForwarderPrx>(otherAdapter->createProxy(
                                         Ice::Identity{"theirs", other.router()->getCategoryForClient()})),
                                     signalList.front());
        EXPECT_EQ(countNow() - before, bound + 1);
        const QString log = live->server->masterOutput();
        const QString sentence = QStringLiteral("the session holds %1 subscriptions already, the most one session may "
                                                "hold (Rimefold.MaxSubscriptionsPerSession); it gets no more until "
                                                "it lets some go")
                                     .arg(bound);
        EXPECT_EQ(log.count(sentence), 1) << log.right(2000).toStdString();
        adapter->destroy();
        otherAdapter->destroy();
    }
    // Their ends free them all.
    EXPECT_TRUE(waitFor([&] { return countNow() == before; }, 30000)) << countNow() - before;
}

// An import makes one copy of the archive per option: at most as many as a user's clone
// makes, refused before anything is read or made; the bound itself is let through.
TEST_F(Bounds, AnImportMakesAtMostTheCopiesACloneMay)
{
    const auto importer = live->ctx(live->master->getCatalogImporter());
    auto archive = std::make_shared<Qsm::ImportableArchive>();
    archive->path = QStringLiteral("absent.qsa");
    archive->fileType = Qsm::FileType::TAR;
    const struct
    {
        int options;
        QString refusal;
    } cases[] = {
        {maxCloneCount + 1,
         QStringLiteral("At most %1 copies are imported at once; %2 were asked.")
             .arg(maxCloneCount)
             .arg(maxCloneCount + 1)},
        // As many as the fixture's small message bound carries.
        {1000, QStringLiteral("At most %1 copies are imported at once; 1000 were asked.").arg(maxCloneCount)},
        // Past the bound's check: the archive's own refusal.
        {maxCloneCount, QStringLiteral("No archive 'absent.qsa'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Qsm::ImportOptionsList options;
        for (int i = 0; i < c.options; ++i)
            options.append(Qsm::ImportOptions{QStringLiteral("copy-%1").arg(i), {}, 0});
        try {
            importer->createImportJob(archive, QStringLiteral("local"), QStringLiteral("local"), options);
            ADD_FAILURE() << "an import job of " << c.options << " copies was made";
        } catch (const Qsm::QsmError& e) {
            EXPECT_EQ(e.reason, c.refusal);
        }
    }
}

// Each store of a client's item with a text of its own in it; true when stored.
// Ice 3.7 checks the size a class slice claims for its indirection table with a 32-bit
// sum that overflows for nearly 2^31 entries, and reserves 8 GB for the table before it
// reads one entry. Any class argument can carry such a slice: here an unknown type's, which
// Ice slices off. The master program refuses single allocations of 1 GB and more
// (strovex/runtime/allocationcap.cpp): the call fails alone, at once, the master serves on.
struct ClaimedTable
{
    const char* name;
    int entries;
    const char* refusal;
};

TEST_F(Bounds, AClassArgumentClaimingAHugeIndirectionTableFailsWithoutItsMemory)
{
    const auto properties = live->ctx(live->master->getEntryPropertiesManager());
    const ClaimedTable cases[] = {
        // Past Ice's check by the overflow: refused by the allocation cap.
        {"nearly 2^31 entries", 0x7ffffffe, "bad_alloc"},
        // Caught by Ice's own check.
        {"more entries than bytes", 1000, "UnmarshalOutOfBoundsException"},
    };
    for (const ClaimedTable& c : cases) {
        SCOPED_TRACE(c.name);
        Ice::OutputStream out(properties->ice_getCommunicator());
        out.startEncapsulation(Ice::Encoding_1_1, Ice::FormatType::SlicedFormat);
        out.writeSize(1); // the argument: an instance, written in place
        // Flags: type id as a string, indirection table, slice size, last slice.
        out.write(Ice::Byte(0x01 | 0x08 | 0x10 | 0x20));
        out.write(std::string("::Unknown::Kind"));
        out.write(Ice::Int(4)); // the slice holds nothing but its size
        out.writeSize(c.entries);
        out.endEncapsulation();
        std::vector<Ice::Byte> request;
        out.finished(request);
        std::vector<Ice::Byte> reply;
        try {
            properties->ice_invoke("getProperties", Ice::OperationMode::Normal, request, reply);
            ADD_FAILURE() << "the master read the argument";
        } catch (const Ice::UnknownException& e) {
            EXPECT_NE(e.unknown.find(c.refusal), std::string::npos) << e.unknown;
        }
    }
    EXPECT_NO_THROW(live->master->getName());
    EXPECT_TRUE(live->admin->alive());
}

struct StoreCase
{
    const char* name;
    std::function<bool(LiveFiles&, const QString&)> store;
};

// Stored items come back whole in later replies, many in one: each is refused above the
// bound, as the servant refuses any item it does not store, and the next one is served.
TEST_F(Bounds, ItemsTooLargeToStoreAreRefusedAndSmallerOnesStored)
{
    const auto folder = [](const QString& text) {
        auto f = std::make_shared<Qsm::Folder>();
        f->shortName = QStringLiteral("bounded");
        f->description = text;
        return f;
    };
    const auto userManager = [](LiveFiles& l) {
        return Ice::uncheckedCast<Strovex::UserManagerPrx>(l.admin->userManager());
    };
    int made = 0;
    const std::vector<StoreCase> cases = {
        {"addFolder", [&](LiveFiles& l, const QString& text) { return entityCatalog(l)->addFolder(folder(text)) > 0; }},
        {"updateFolder",
         [&](LiveFiles& l, const QString& text) {
             const auto catalog = entityCatalog(l);
             auto f = catalog->getFolder(catalog->addFolder(folder(QString())));
             if (!f)
                 return false;
             f->longName = text;
             return catalog->updateFolder(f);
         }},
        {"addEntry",
         [&](LiveFiles& l, const QString& text) {
             auto entry = std::make_shared<Qsm::SwitchEntry>();
             entry->shortName = QStringLiteral("bounded-switch");
             entry->description = text;
             entry->ports = 4;
             return entityCatalog(l)->addEntry(entry) > 0;
         }},
        {"addUser",
         [&](LiveFiles& l, const QString& text) {
             auto user = std::make_shared<Strovex::User>();
             user->name = QStringLiteral("bounded%1").arg(++made);
             user->lastname = text;
             return userManager(l)->addUser(user, QStringLiteral("pw-bounded-4c")) > 0;
         }},
        {"addGroup",
         [&](LiveFiles& l, const QString& text) {
             auto group = std::make_shared<Strovex::Group>();
             group->name = QStringLiteral("bounded%1-").arg(++made) + text;
             return userManager(l)->addGroup(group) > 0;
         }},
    };
    // A character of these travels as one byte.
    const QString small(1024, QLatin1Char('s'));
    const QString large(maxStoredItemKb * 1024 + 1, QLatin1Char('l'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.store(*live, large));
        EXPECT_TRUE(c.store(*live, small));
    }
    // An access list has no text of its own that the master takes as it is: the refusal
    // shows in its one warning.
    const QString longSubject = QStringLiteral("u.%1").arg(QString(maxStoredItemKb * 1024, QLatin1Char('9')));
    EXPECT_FALSE(live->admin->aclManager()->setACL(Strovex::anyTarget, longSubject, {}, 1));
    EXPECT_TRUE(waitFor([&] {
        return live->server->masterOutput().contains(
            QStringLiteral("setACL: the list is larger than the %1 KB stored for a client").arg(maxStoredItemKb));
    })) << "no warning of the refused access list";
    EXPECT_TRUE(live->admin->alive());
}

// A user who may export and import, and nothing else.
std::unique_ptr<Client> porter(LiveFiles& live, const QString& name)
{
    const auto users = Ice::uncheckedCast<Strovex::UserManagerPrx>(live.admin->userManager());
    auto user = std::make_shared<Strovex::User>();
    user->name = name;
    user->isEnabled = true;
    const QString password = QStringLiteral("pw-%1-7e").arg(name);
    const long long id = users->addUser(user, password);
    if (id <= 0)
        return nullptr;
    Strovex::LongList rights;
    for (const auto& right : live.admin->aclManager()->getRegisteredRights()) {
        if (right->name == RIGHT_TOPOLOGY_TRANSFER || right->name == RIGHT_ENTITY_TRANSFER)
            rights.append(right->id);
    }
    if (rights.size() != 2
        || !live.admin->aclManager()->setACL(Strovex::anyTarget, QStringLiteral("u.%1").arg(id), rights, 1))
        return nullptr;
    return std::make_unique<Client>(*live.server, name, password);
}

// Stores `store(i)` for i = 0, 1, ... until the master refuses one; the refusal's reason
// (empty when `most` were all stored).
QString storeUntilRefused(int most, const std::function<void(int)>& store, int* stored)
{
    for (*stored = 0; *stored < most; ++*stored) {
        try {
            store(*stored);
        } catch (const Qsm::QsmError& e) {
            return e.reason;
        }
    }
    return QString();
}

// The importer's lists have no pages: what an export stores is bounded, each item and the
// whole list, so that the list stays one reply the router carries. Past a bound an export
// is refused with its reason, and another user still reads the list.
TEST_F(Bounds, ExportsBeyondWhatTheirListCarriesAreRefusedAndTheListStaysReadable)
{
    const auto reader = porter(*live, QStringLiteral("exportreader"));
    ASSERT_TRUE(reader);
    const auto readerImporter
        = Ice::uncheckedCast<Qsm::MasterPrx>(reader->master())->getCatalogImporter()->ice_context(reader->context());
    const auto importer = live->ctx(live->master->getCatalogImporter());
    const int archivesBefore = readerImporter->getArchiveList().size();
    const int entriesBefore = readerImporter->getEntryList().size();
    const QString listBound = QString::number(messageSizeMaxKb - 1);

    const long long lab = topologyEntry(*live, QStringLiteral("Small lab"));
    ASSERT_GT(lab, 0);
    const auto topology = live->ctx(live->master->getTopologyCatalog())->getTopologyEntry(lab);
    // Texts travel as UTF-16: two bytes a character.
    const auto descriptor = [&](const QString& name, int textChars) {
        auto d = std::make_shared<Qsm::ArchiveDescriptor>();
        d->name = name;
        Qsm::TopologyDescriptor described{};
        described.shortName = topology->shortName;
        described.uuid = topology->uuid;
        described.description = QString(textChars, QLatin1Char('d'));
        d->topologies.append(described);
        return d;
    };
    try {
        importer->exportTopologyEntry(descriptor(QStringLiteral("oversized"), maxStoredItemKb * 512 + 1), false);
        ADD_FAILURE() << "a descriptor above " << maxStoredItemKb << " KB was stored";
    } catch (const Qsm::QsmError& e) {
        EXPECT_EQ(e.reason.toStdString(),
                  QStringLiteral("The description of the archive 'oversized' takes %1 KB, more than the %2 KB the "
                                 "master stores; export it with shorter texts.")
                      .arg(maxStoredItemKb + 1)
                      .arg(maxStoredItemKb)
                      .toStdString());
    }
    int archives = 0;
    const QString archiveRefusal = storeUntilRefused(
        20,
        [&](int i) {
            importer->exportTopologyEntry(descriptor(QStringLiteral("filler-%1").arg(i), (maxStoredItemKb - 2) * 512),
                                          false);
        },
        &archives);
    EXPECT_EQ(archiveRefusal.toStdString(),
              QStringLiteral("The archives on the master would take more than the %1 KB one list of them may; export "
                             "under the name of an old archive to replace it, or ask the administrator to remove old "
                             "ones.")
                  .arg(listBound)
                  .toStdString());
    EXPECT_GT(archives, 0);
    // Replacing one takes no more room.
    EXPECT_NO_THROW(importer->exportTopologyEntry(descriptor(QStringLiteral("filler-0"), 1024), false));

    // Entries: each catalog entry is within the stored bound already; the list is not.
    const auto catalog = entityCatalog(*live);
    int entries = 0;
    const QString entryRefusal = storeUntilRefused(
        20,
        [&](int i) {
            auto entry = std::make_shared<Qsm::SwitchEntry>();
            entry->shortName = QStringLiteral("exported-%1").arg(i);
            entry->description = QString((maxStoredItemKb - 3) * 512, QLatin1Char('e'));
            entry->ports = 4;
            const long long id = catalog->addEntry(entry);
            ASSERT_GT(id, 0);
            auto desc = std::make_shared<Qsm::EntityEntryDescriptor>();
            desc->descriptor.uuid = catalog->getEntityEntry(id)->uuid;
            desc->descriptor.fileType = Qsm::FileType::FOLDER;
            importer->exportEntityEntry(desc);
        },
        &entries);
    EXPECT_EQ(entryRefusal.toStdString(),
              QStringLiteral("The exported entries would take more than the %1 KB one list of them may; ask the "
                             "administrator to remove old ones.")
                  .arg(listBound)
                  .toStdString());
    EXPECT_GT(entries, 0);

    // Another user reads both lists through the same router connection to the master.
    const auto archiveList = readerImporter->getArchiveList();
    EXPECT_EQ(archiveList.size(), archivesBefore + archives);
    for (const auto& listed : archiveList)
        EXPECT_NE(listed->descriptor->name, QStringLiteral("oversized"));
    EXPECT_EQ(readerImporter->getEntryList().size(), entriesBefore + entries);

    // Archives put in the folder by hand, each larger than what is left, stay out of the
    // reply, and the log names them.
    for (int i = 0; i < 3; ++i) {
        Standin::Archives::Archive archive;
        archive.descriptor = descriptor(QStringLiteral("by hand %1").arg(i), maxStoredItemKb * 1024);
        QString error;
        ASSERT_TRUE(Standin::Archives::writeArchive(
            live->filePath(QStringLiteral("archives"), QStringLiteral("hand-%1.qsa").arg(i)), archive, &error))
            << error.toStdString();
    }
    const int logged = live->server->masterOutput().size();
    EXPECT_EQ(readerImporter->getArchiveList().size(), archiveList.size());
    EXPECT_TRUE(waitFor([&] {
        return live->server->masterOutput().mid(logged).contains(
            QStringLiteral("Left 3 archives out of the list, which may take %1 KB: hand-0.qsa, hand-1.qsa, hand-2.qsa")
                .arg(listBound));
    })) << live->server->masterOutput().mid(logged).toStdString();
    EXPECT_TRUE(live->admin->alive());
    EXPECT_TRUE(reader->alive());
}

// Upload chunks are larger than the small message limit above: a master of its own.
TEST(UploadBound, AnIsoImageLargerThanTheSettingFailsAndLeavesNothing)
{
    LiveFiles live;
    CorvanelTest::LiveServerOptions options;
    options.masterSettings.insert(QStringLiteral("Standin/maxIsoUploadMB"), QStringLiteral("1"));
    QString error;
    ASSERT_TRUE(live.start(&error, {}, options)) << error.toStdString();

    EXPECT_TRUE(uploadIso(live, QStringLiteral("small.iso"), 1024 * 1024));
    EXPECT_FALSE(uploadIso(live, QStringLiteral("large.iso"), 1024 * 1024 + 1));
    EXPECT_TRUE(QFileInfo::exists(live.filePath(QStringLiteral("iso"), QStringLiteral("small.iso"))));
    EXPECT_FALSE(QFileInfo::exists(live.filePath(QStringLiteral("iso"), QStringLiteral("large.iso"))));
    EXPECT_FALSE(live.ctx(live.master->getIsoManager())->getIsos().contains(QStringLiteral("local:/large.iso")));
}

// Every client mirrors the custom resources at login, and a topology's background comes
// with it: each upload is bounded, and so are the resources' number and their sum.
TEST(UploadBound, CustomResourcesAndBackgroundsHaveTheirBounds)
{
    constexpr int maxKb = 64;
    const int seeded = Standin::seedGraphics().size();
    LiveFiles live;
    CorvanelTest::LiveServerOptions options;
    options.masterSettings.insert(QStringLiteral("Standin/maxCustomResourceKB"), QString::number(maxKb));
    options.masterSettings.insert(QStringLiteral("Standin/maxCustomResources"), QString::number(seeded + 3));
    options.masterSettings.insert(QStringLiteral("Standin/maxCustomResourcesMB"), QStringLiteral("1"));
    options.masterSettings.insert(QStringLiteral("Standin/maxBackgroundKB"), QString::number(maxKb));
    QString error;
    ASSERT_TRUE(live.start(&error, {}, options)) << error.toStdString();
    const auto resources = live.ctx(live.master->getCustomResourceManager());
    ASSERT_EQ(resources->getResourceKeys().size(), seeded);
    QTemporaryDir local;
    QString failure;
    const auto upload = [&](const std::shared_ptr<Strovex::FileTransferPrx>& prx, int size) {
        const QString path = local.filePath(QStringLiteral("upload.bin"));
        if (!prx || !FilesTest::writeFile(path, QByteArray(size, 'r')))
            return false;
        auto client = live.transferClient(prx);
        FilesTest::Outcome outcome(client.get());
        client->startUpload(path, false);
        EXPECT_TRUE(waitFor([&] { return outcome.ended(); })) << "an upload never ended";
        failure = outcome.failureList().join(QStringLiteral("; "));
        return outcome.ended() && outcome.failureList().isEmpty();
    };
    const auto tooLarge = [&](const QString& name) {
        return QStringLiteral("File %1 could not be uploaded: %2 is larger than the %3 KB the server takes for it; "
                              "nothing was stored")
            .arg(local.filePath(QStringLiteral("upload.bin")), name)
            .arg(maxKb)
            .toStdString();
    };
    const auto uploadResource = [&](const QString& key, int size) {
        return upload(resources->getResourceProxy(key, Qsm::ResourceProxyType::Upload), size);
    };
    const auto refusal = [&](const QString& key) {
        try {
            resources->getResourceProxy(key, Qsm::ResourceProxyType::Upload);
        } catch (const Qsm::ResourceAccessError& e) {
            return e.reason;
        }
        return QString();
    };

    EXPECT_FALSE(uploadResource(QStringLiteral("large.png"), maxKb * 1024 + 1));
    EXPECT_EQ(failure.toStdString(), tooLarge(QStringLiteral("large.png")));
    EXPECT_FALSE(QFileInfo::exists(live.filePath(QStringLiteral("resources"), QStringLiteral("large.png"))));
    EXPECT_TRUE(uploadResource(QStringLiteral("one.png"), maxKb * 1024));
    EXPECT_TRUE(uploadResource(QStringLiteral("two.png"), 1));
    EXPECT_TRUE(uploadResource(QStringLiteral("three.png"), 1));
    EXPECT_EQ(refusal(QStringLiteral("four.png")),
              QStringLiteral("The master keeps at most %1 custom resources; delete one before adding \"four.png\".")
                  .arg(seeded + 3));
    // Replacing one is no addition.
    EXPECT_TRUE(uploadResource(QStringLiteral("two.png"), 2));
    EXPECT_EQ(resources->getResourceKeys().size(), seeded + 3);

    const long long lab = topologyEntry(live, QStringLiteral("Small lab"));
    ASSERT_GT(lab, 0);
    const auto topology = live.ctx(live.ctx(live.master->getTopologyManager())->loadTopology(lab));
    ASSERT_TRUE(topology);
    const QString background = live.filePath(QStringLiteral("topology-backgrounds"), QStringLiteral("%1.data").arg(lab));
    EXPECT_FALSE(upload(topology->getBackgroundImageProxy(), maxKb * 1024 + 1));
    EXPECT_EQ(failure.toStdString(), tooLarge(QStringLiteral("%1.data").arg(lab)));
    EXPECT_FALSE(QFileInfo::exists(background));
    EXPECT_TRUE(upload(topology->getBackgroundImageProxy(), maxKb * 1024));
    EXPECT_EQ(QFileInfo(background).size(), maxKb * 1024);
}

// A master of its own: the sum of the resources is its bound.
TEST(UploadBound, CustomResourcesTogetherStayWithinTheirSum)
{
    LiveFiles live;
    CorvanelTest::LiveServerOptions options;
    options.masterSettings.insert(QStringLiteral("Standin/maxCustomResourceKB"), QStringLiteral("700"));
    options.masterSettings.insert(QStringLiteral("Standin/maxCustomResourcesMB"), QStringLiteral("1"));
    QString error;
    ASSERT_TRUE(live.start(&error, {}, options)) << error.toStdString();
    const auto resources = live.ctx(live.master->getCustomResourceManager());
    QTemporaryDir local;
    QString lastFailure;
    const auto uploadResource = [&](const QString& key, int size) {
        const QString path = local.filePath(key);
        if (!FilesTest::writeFile(path, QByteArray(size, 's')))
            return false;
        auto client = live.transferClient(resources->getResourceProxy(key, Qsm::ResourceProxyType::Upload));
        FilesTest::Outcome outcome(client.get());
        client->startUpload(path, false);
        EXPECT_TRUE(waitFor([&] { return outcome.ended(); }))
            << "the upload of " << key.toStdString() << " never ended";
        lastFailure = outcome.failureList().join(QLatin1Char(' '));
        const bool stored = outcome.ended() && outcome.failureList().isEmpty();
        // The next upload's room counts this one as soon as its end is answered.
        if (stored) {
            EXPECT_TRUE(resources->getResourceKeys().contains(key))
                << key.toStdString() << " is not listed once its upload has ended";
        }
        return stored;
    };
    EXPECT_TRUE(uploadResource(QStringLiteral("first.png"), 600 * 1024)) << lastFailure.toStdString();
    // Within its own bound, but past what the sum leaves.
    EXPECT_FALSE(uploadResource(QStringLiteral("second.png"), 600 * 1024));
    EXPECT_FALSE(QFileInfo::exists(live.filePath(QStringLiteral("resources"), QStringLiteral("second.png"))));
    EXPECT_TRUE(uploadResource(QStringLiteral("second.png"), 300 * 1024)) << lastFailure.toStdString();
    // Filled to the last byte, the next one is refused before it starts.
    qint64 used = 0;
    for (const QString& key : resources->getResourceKeys())
        used += QFileInfo(live.filePath(QStringLiteral("resources"), key)).size();
    const qint64 left = 1024 * 1024 - used;
    ASSERT_GT(left, 0);
    EXPECT_TRUE(uploadResource(QStringLiteral("last.png"), int(left))) << lastFailure.toStdString();
    try {
        resources->getResourceProxy(QStringLiteral("more.png"), Qsm::ResourceProxyType::Upload);
        ADD_FAILURE() << "an upload was handed out with no room left";
    } catch (const Qsm::ResourceAccessError& e) {
        EXPECT_EQ(e.reason,
                  QStringLiteral("The custom resources take the 1 MB the master keeps of them; delete some "
                                 "before adding \"more.png\"."));
    }
}

// An entry whose disk images cannot all be handed out for upload is not made: no entry
// waits for images that never come, and the transfers handed out before are taken back.
TEST(TransferBound, AnEntryWhoseUploadsAreRefusedIsNotMade)
{
    constexpr int open = 3;
    LiveFiles live;
    CorvanelTest::LiveServerOptions options;
    options.masterSettings.insert(QStringLiteral("Strovex/openTransfersPerSession"), QString::number(open));
    QString error;
    ASSERT_TRUE(live.start(&error, {}, options)) << error.toStdString();
    const auto resources = live.ctx(live.master->getCustomResourceManager());
    const QString key = resources->getResourceKeys().value(0);
    ASSERT_FALSE(key.isEmpty());
    std::vector<std::shared_ptr<Strovex::FileTransferPrx>> held;
    for (int i = 0; i < open - 1; ++i)
        held.push_back(resources->getResourceProxy(key, Qsm::ResourceProxyType::Download));

    auto entry = std::make_shared<Qsm::DomainEntry>();
    entry->shortName = QStringLiteral("two-disk upload");
    for (int i = 0; i < 2; ++i) {
        Qsm::Disk disk;
        disk.type = QStringLiteral("upload");
        disk.device = QStringLiteral("disk");
        disk.format = QStringLiteral("qcow2");
        disk.source = QStringLiteral("/home/someone/disk%1.qcow2").arg(i);
        entry->disks.append(disk);
    }
    const auto catalog = entityCatalog(live);
    const Strovex::LongList before = catalog->getEntries();
    try {
        live.ctx(live.master->getEntryMaker())->createEntry(entry);
        ADD_FAILURE() << "two uploads were handed out to a session with room for one";
    } catch (const Qsm::QsmError& e) {
        EXPECT_EQ(e.reason,
                  QStringLiteral("This session has %1 file transfers open, the most it may have; let one "
                                 "end and try again.")
                      .arg(open));
    }
    EXPECT_EQ(catalog->getEntries(), before);
    // The upload handed out before the refusal no longer counts.
    EXPECT_TRUE(waitFor([&] {
        try {
            held.push_back(resources->getResourceProxy(key, Qsm::ResourceProxyType::Download));
            return true;
        } catch (const Qsm::ResourceAccessError&) {
            return false;
        }
    })) << "the session's room for a transfer never came back";
    EXPECT_TRUE(live.admin->alive());
}

// The router and the master ship with one message limit.
TEST(ShippedConfiguration, RouterAndMasterShareTheMessageLimit)
{
    QSettings master(CorvanelTest::LiveServer::masterConfigFile(), QSettings::IniFormat);
    const QString masterLimit = master.value(QStringLiteral("Ice/Ice.MessageSizeMax")).toString();
    QFile router(CorvanelTest::LiveServer::routerConfigFile());
    ASSERT_TRUE(router.open(QIODevice::ReadOnly));
    QString routerLimit;
    for (const QByteArray& line : router.readAll().split('\n')) {
        if (line.trimmed().startsWith("Ice.MessageSizeMax="))
            routerLimit = QString::fromUtf8(line.trimmed().mid(int(qstrlen("Ice.MessageSizeMax="))));
    }
    EXPECT_FALSE(masterLimit.isEmpty());
    EXPECT_EQ(routerLimit, masterLimit);
}

// The shipped router keeps every object a session reaches in a large topology (a 5,000-entity
// one reaches some 11,000: each entity and its information): reaching the first ones again,
// as a reopening does, adds none of them to the router a second time. A router that forgot
// the oldest made the client add each again, a round trip apiece.
TEST(ShippedConfiguration, TheRouterKeepsTheObjectsOfALargeTopologyForTheSession)
{
    CorvanelTest::LiveServerOptions options;
    options.routerProperties.insert(QStringLiteral("Glacier2.Trace.RoutingTable"), QStringLiteral("1"));
    CorvanelTest::LiveServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    Client client(server, server.adminName(), server.adminPassword());
    const std::string at = ":" + server.masterEndpoints().toStdString();
    // Each proxy's connection, asked for, makes the client add the object to the router
    // unless it knows the router holds it; false once one is not answered within 30 s.
    const auto reach = [&](int first, int count) {
        std::vector<std::future<std::shared_ptr<Ice::Connection>>> pending;
        const auto settle = [&] {
            for (auto& connection : pending) {
                if (connection.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
                    return false;
                connection.get();
            }
            pending.clear();
            return true;
        };
        for (int i = first; i < first + count; ++i) {
            pending.push_back(client.routed("probe-" + std::to_string(i) + at)->ice_getConnectionAsync());
            if (pending.size() == 500 && !settle())
                return false;
        }
        return settle();
    };
    const int objects = 12000;
    ASSERT_TRUE(reach(0, objects)) << "the router did not take an object within 30 s";
    // Fresh proxies of the first objects, which the router has held longest.
    ASSERT_TRUE(reach(0, 20)) << "the router did not take an object again within 30 s";
    const QString log = server.routerOutput();
    for (int i = 0; i < 20; ++i) {
        const QString added = QStringLiteral("adding proxy to routing table:\n   probe-%1 ").arg(i);
        EXPECT_EQ(log.count(added), 1) << "probe-" << i << " was added " << log.count(added) << " times";
    }
    EXPECT_EQ(log.count(QStringLiteral("adding proxy to routing table:\n   probe-")), objects);
}

} // namespace
