// The client session against the live stand-in behind the real glacier2router (TLS):
// the eighteen loading tasks, their progress lines, failures, aborts and logout.

#include "libqsmclient/tests/sessiontestsupport.h"

#include "libqsmclient/catalog/catalogimporter.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/entrymaker.h"
#include "libqsmclient/catalog/entrypropertiesmanager.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "libqsmclient/platform/isomanager.h"
#include "libqsmclient/platform/macaddressmanager.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/hsetmanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/topology/topogatemanager.h"
#include "libqsmclient/topology/topologymanager.h"

#include "common/slice/entries/entityentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topogatemanager.h"
#include "rimefold/sync.h"
#include "strovex/slice/sessionManager.h"
#include "testsupport/messagecapture.h"

#include <Ice/Ice.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

#include <QRegularExpression>

using namespace SessionTest;
using QsmClient::Session;
using StandinControl::FaultKind;

namespace {

class SessionLoadTest : public CorvanelTest::ClientSuite<SessionLoadTest>
{};

// The master's getters of tasks 1 to 16, in task order; task 0 asks the session.
const std::vector<std::string> taskGetters = {"getUserManager",
                                              "getAuthManager",
                                              "getSessionManager",
                                              "getHSetManager",
                                              "getACLManager",
                                              "getCatalogImporter",
                                              "getEntryPropertiesManager",
                                              "getJobManager",
                                              "getMacAddressManager",
                                              "getEntityCatalog",
                                              "getTopologyCatalog",
                                              "getTopologyManager",
                                              "getCustomResourceManager",
                                              "getIsoManager",
                                              "getEntryMaker",
                                              "getTopoGateManager"};

// Master getters logged since `seq`, in order; a repeat right after its call (Ice
// retrying an idempotent getter that failed) counts once.
std::vector<std::string> masterGetters(const CorvanelTest::ClientServer& live, long long seq)
{
    std::vector<std::string> found;
    for (const auto& call : live.calls(seq)) {
        // The user manager reads every session's information later: only the first counts.
        const bool sessionInfo = call.objectName == "session" && call.operation == "getInfo";
        if (sessionInfo && std::find(found.begin(), found.end(), "session/getInfo") != found.end())
            continue;
        if ((call.objectName == "master" && call.operation.rfind("get", 0) == 0) || sessionInfo) {
            const std::string name = call.objectName + "/" + call.operation;
            if (found.empty() || found.back() != name)
                found.push_back(name);
        }
    }
    return found;
}

// The two-way calls logged since `seq` as "object/operation", in the order the client sent
// them: through the router they share one connection, whose request ids follow that order.
std::vector<std::string> sentOrder(const CorvanelTest::ClientServer& live, long long seq)
{
    auto calls = live.calls(seq);
    // Transfers reach the master's transfer adapter over a connection of their own, whose
    // request ids count apart.
    calls.erase(std::remove_if(
                    calls.begin(), calls.end(),
                    [](const auto& call) { return call.requestId == 0 || call.objectName.rfind("transfer-", 0) == 0; }),
                calls.end());
    std::stable_sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.requestId < b.requestId; });
    std::vector<std::string> names;
    for (const auto& call : calls)
        names.push_back(call.objectName + "/" + call.operation);
    return names;
}

// The session's information and every task's handle, in task order.
std::vector<std::string> sessionGetters()
{
    std::vector<std::string> names{"session/getInfo"};
    for (const auto& getter : taskGetters)
        names.push_back("master/" + getter);
    return names;
}

// The events without the catalogs' per-item detail lines, which their own tests check.
QStringList withoutCatalogDetail(const QStringList& events)
{
    static const QRegularExpression detail(QStringLiteral(
        "^sub\\|[2-5]\\|(\\[\\d+/\\d+\\] Loading (Task|Entries Task|entry ID=)|Loading data of |Entry created : ACL|"
        "Total folders to upload:|Remaining \\d+ - Loading Folder|\\[\\d+/\\d+\\] Managing Entity=)"));
    QStringList kept;
    for (const QString& event : events)
        if (!detail.match(event).hasMatch())
            kept << event;
    return kept;
}

QStringList expectedLoadEvents()
{
    const QChar nbsp(0x00A0);
    QStringList events{
        "step|[1/18] Loading Session Info|",
        "step|[2/18] Loading User Manager|",
        "step|[3/18] Loading Auth Manager|",
        "step|[4/18] Loading Session Manager|[1/2] Loading Proxy",
        "sub|1|[2/2] Loading User Manager",
        "sub|2|User Manager created",
        "sub|3|[1/4] Populate 'Session List'",
        "sub|4|[1/1] Loading 'Sessions' data",
        "sub|3|[2/4] Populate 'Users list'",
        "sub|4|[1/2] Loading 'Users' data",
        "sub|4|[2/2] Loading 'Users' data",
        "sub|3|[3/4] Populate 'Groups list'",
        "sub|3|[4/4] Populate 'API Keys list'",
        "sub|2|User Manager Loaded : Initialization",
        "step|[5/18] Loading HSet Manager|",
        "sub|1|[1/2] HSet Manager created",
        "sub|1|[2/2] HSet Manager loading",
        "step|[6/18] Loading ACL Manager|",
        "sub|2|[1/3] ACLManager created",
        "sub|2|[2/3] Loading Rights list",
        "sub|2|[3/3] Loading Target types map",
        "sub|2|ACLManager Loaded : Initialize...",
        "step|[7/18] Loading Catalog Importer|",
        "sub|2|Catalog Importer created",
        "step|[8/18] Loading Entry Properties Manager|",
        "sub|2|Catalog Importer loaded",
        "step|[9/18] Loading Job Manager|",
        "sub|1|Entry Properties Manager created (& loaded)",
        "sub|1|Job Manager loaded",
        "step|[10/18] Loading Mac Address Manager|",
        "sub|1|[1/2] Mac Address Manager created",
        "sub|1|[2/2] Mac Address Manager loaded",
        "step|[11/18] Loading Entity Catalog|",
        "sub|1|[1/2] Entity Catalog Created",
        QString("sub|1|[2/2]") + nbsp + "Entity Catalog Loaded - File Storage -",
        "step|[12/18] Loading Topology Catalog|[1/3] Creates Proxy",
        "sub|1|[2/3] Loads topology file storage map",
        QString("sub|1|[3/3]") + nbsp + "Loads data",
        "sub|2|[1/2] Load Locked/Unlocked Entries List",
        "step|[13/18] Loading Topology Manager|[1/2] Creates Proxy",
        "sub|1|[2/2] Entity Entry Catalog loading",
        "sub|3|Clone jobs to parse:0",
        "sub|2|Loading TopologyManager data...",
        "sub|3|[1/2] Loading 'Entity Infos List'",
        "sub|4|Entities infos:0",
        "sub|3|[2/2] Loading 'Topologies List'",
        "sub|4|Topologies:0",
        "step|[14/18] Loading Resource Manager|[1/2] Creates Proxy",
        QString("sub|1|[2/2]") + nbsp + "Resource Manager loading",
        "sub|2|ResourceManger Keys list loaded: 4 resources",
        "sub|3|Remaining 3 files - Download: 'firewall.svg'",
        "sub|3|Remaining 2 files - Download: 'router.svg'",
        "sub|3|Remaining 1 files - Download: 'sensor.png'",
        "sub|3|Remaining 0 files - Download: 'server.png'",
        "step|[15/18] Loading ISO Manager|[1/2] Creates Proxy",
        "sub|1|[2/2] ISO Manager loading",
        "sub|2|Loading ISO Storages list (1/2)",
        "sub|2|Loading ISO files list (2/2)",
        "step|[16/18] Loading Entry Maker|",
        "step|[17/18] Loading TopoGate Manager|[1/2] Creates Proxy",
        "sub|1|[2/2] Topogate Manager loading",
        "step|[18/18] Loading Platform Monitor|[1/2] Creates Proxy and Master Information Loader",
        "sub|1|[2/2] Loading Master Loader Data",
    };
    // The master's four steps, its node map, then each node's eight steps and its monitor.
    events << "sub|2|[1/2] Loading 'Master Information Loader'";
    int step = 0;
    for (const char* label : {"Name", "Version", "System", "Service"})
        events << QString("sub|3|[%1/4] Loading '%2'").arg(++step).arg(label);
    events << "sub|2|[2/2] Loading 'Node Info Map'"
           << "sub|3|Node Infos to upload:2";
    for (const char* remaining : {"2", "1"}) {
        events << QString("sub|4|[remaining %1] Loading Node Information").arg(remaining);
        step = 0;
        for (const char* label :
             {"Name", "Version", "System", "Service", "Resource", "Platforms", "Entity defined IDs", "Monitor"})
            events << QString("sub|5|[%1/8] Loading '%2'").arg(++step).arg(label);
        events << "sub|1|[2/2] Loading Entity Monitor Data Map";
    }
    return events << "step|Loading complete|Connection Terminated"
                  << "loaded";
}

// The calls logged since `seq`, one a line, for failure messages.
std::string callLog(const CorvanelTest::ClientServer& live, long long seq)
{
    std::string text;
    for (const auto& call : live.calls(seq))
        text += "\n" + std::to_string(call.seq) + " " + call.objectName + "/" + call.operation;
    return text;
}

QStringList childClasses(const QObject* object)
{
    QStringList names;
    for (const QObject* child : object->children())
        names << QString::fromLatin1(child->metaObject()->className());
    return names;
}

} // namespace

TEST_F(SessionLoadTest, AFullLoadReportsEveryStepInOrderAndLogsOutCleanly)
{
    Recorder recorder;
    Session* session = startSession(*live, recorder);
    ASSERT_TRUE(session);
    const long long seq = live->lastSeq();
    // A symlink planted under a graphic's name is replaced, never written through.
    const QString cache = QsmClient::ResourceManager::cacheFolder();
    ASSERT_TRUE(QDir().mkpath(cache));
    const QString victim = SessionTest::privateCacheHome.dir.filePath("victim");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    ASSERT_TRUE(QFile::link(victim, QsmClient::ResourceManager::cachedFilePath("router.svg")));
    ASSERT_TRUE(QFile::setPermissions(cache, QFileDevice::Permissions(0x7777)));
    EXPECT_EQ(Session::create(nullptr), session); // a second create changes nothing
    ASSERT_TRUE(Session::load());
    EXPECT_TRUE(session->connected());
    EXPECT_EQ(withoutCatalogDetail(recorder.events), expectedLoadEvents())
        << withoutCatalogDetail(recorder.events).join("\n").toStdString();

    // Every graphic is in the user's private cache, readable by the user alone.
    const QStringList graphics{"firewall.svg", "router.svg", "sensor.png", "server.png"};
    EXPECT_EQ(session->resourceManager()->getResourceKeys(), QSet<QString>(graphics.begin(), graphics.end()));
    // Owner, group and others only: the "user" bits restate the owner's for us.
    const auto modeOf = [](const QFileInfo& info) {
        return info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    };
    EXPECT_EQ(modeOf(QFileInfo(cache)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& key : graphics) {
        const QFileInfo info(QsmClient::ResourceManager::cachedFilePath(key));
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << key.toStdString();
        EXPECT_EQ(modeOf(info), QFile::ReadOwner | QFile::WriteOwner) << key.toStdString();
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << key.toStdString();
        const QByteArray content = file.readAll();
        EXPECT_TRUE(key.endsWith(".svg") ? content.contains("<svg") : content.startsWith("\x89PNG\r\n\x1a\n"))
            << key.toStdString();
    }
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("keep"));
    }

    // The managers come in task order: the monitor first, the lockable objects last.
    EXPECT_EQ(childClasses(session),
              QStringList({"QsmClient::PlatformMonitor", "QsmClient::UserManager", "QsmClient::HSetManager",
                           "QsmClient::ACLManager", "QsmClient::CatalogImporter", "QsmClient::EntryPropertiesManager",
                           "QsmClient::JobManager", "QsmClient::MacAddressManager", "QsmClient::TopologyEntryCatalog",
                           "QsmClient::EntityEntryCatalog", "QsmClient::TopologyManager", "QsmClient::ResourceManager",
                           "QsmClient::IsoManager", "QsmClient::EntryMaker", "QsmClient::TopoGateManager",
                           "QsmClient::LockableObjectManager"}));

    // The handles go out together as the loading starts, in task order, before anything a
    // manager reads; each is answered to its task in turn (the steps above). The monitor's
    // reads of the master go out together after them, so the master serves them in any order.
    std::vector<std::string> handles;
    for (const auto& getter : taskGetters)
        handles.push_back("master/" + getter);
    const std::vector<std::string> sent = sentOrder(*live, seq);
    ASSERT_GE(sent.size(), handles.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + long(handles.size())), handles);
    const std::vector<std::string> monitor{"master/getName", "master/getVersionInfo", "master/getSystemInfo",
                                           "master/getServiceInfo", "master/getNodeInfoMap"};
    std::vector<std::string> getters = masterGetters(*live, seq);
    ASSERT_EQ(getters.size(), 1 + handles.size() + monitor.size());
    std::vector<std::string> asked = sessionGetters();
    asked.insert(asked.end(), monitor.begin(), monitor.end());
    std::sort(getters.begin(), getters.end());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(getters, asked);

    // Under TLS the server's address is still the router's.
    EXPECT_EQ(session->sessionInformation().localAddress, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(session->getMasterName().isEmpty());
    EXPECT_EQ(session->entityCatalogStorageMap().keys(), QStringList({"local", "shared"}));
    EXPECT_EQ(session->topologyCatalogStorageMap().keys(), QStringList({"local", "shared"}));
    ASSERT_TRUE(session->macAddressManager() && session->macAddressManager()->getVendorList());
    EXPECT_GT(session->macAddressManager()->getVendorList()->size(), 1);
    EXPECT_EQ(session->macAddressManager()->getVendorList()->first(), QString());
    EXPECT_EQ(session->lockableObjectManager()->aclManager(), session->aclManager());
    EXPECT_EQ(session->userName(), live->server().adminName());
    // The topology entries follow the entity entries (connected once both exist).
    EXPECT_TRUE(QObject::disconnect(session->entityEntryCatalog(), SIGNAL(entityUpdated(QsmClient::EntityEntry*)),
                                    session->topologyEntryCatalog(), SLOT(_entityUpdatedSlot(QsmClient::EntityEntry*))));

    // The master's nodes for an entry; nothing once the session is gone.
    bool answered = false;
    QStringList nodes;
    auto entry = std::make_shared<Qsm::EntityEntry>();
    session->getEntryNodeInfoMap(entry, [&](QMap<QString, std::shared_ptr<Qsm::NodeInfoPrx>> map) {
        nodes = map.keys();
        answered = true;
    });
    EXPECT_TRUE(TestSupport::waitFor([&] { return answered; }));
    EXPECT_EQ(nodes, QStringList({"node1", "node2"}));

    // Logout: disconnecting first, disconnected last, nothing subscribed left behind.
    EXPECT_EQ(live->control()->subscriptions("topoGateManager"), 3);
    QStringList seenAtDisconnecting;
    QObject::connect(session, &Session::disconnecting, &recorder, [&] {
        seenAtDisconnecting << (Session::instance() && session->topoGateManager() ? "managers" : "none");
    });
    QObject::connect(session, &Session::disconnected, &recorder,
                     [&] { seenAtDisconnecting << (Session::instance() ? "instance" : "no instance"); });
    endSession(recorder);
    EXPECT_EQ(seenAtDisconnecting, QStringList({"managers", "no instance"}));
    EXPECT_EQ(recorder.events.mid(recorder.events.size() - 2), QStringList({"disconnecting", "disconnected"}));
    EXPECT_TRUE(TestSupport::waitFor([&] { return live->control()->subscriptions("topoGateManager") == 0; }));
    EXPECT_EQ(live->control()->subscriptions("catalogImporter"), 0);

    // A second login in the same process loads again.
    Recorder again;
    ASSERT_TRUE(startSession(*live, again));
    EXPECT_TRUE(Session::load());
    EXPECT_EQ(withoutCatalogDetail(again.events), expectedLoadEvents());
    endSession(again);
}

TEST_F(SessionLoadTest, AFailedOrNullTaskIsLoggedOnceAndLoadingGoesOn)
{
    using Accessor = std::function<QObject*(Session*)>;
    struct Case
    {
        std::string object;
        std::string operation;
        Accessor missing; // the manager left null; none for tasks that create nothing
    };
    std::vector<Case> cases = {
        {"session", "getInfo", nullptr},
        {"master", "getUserManager", nullptr},
        {"master", "getAuthManager", nullptr},
        {"master", "getSessionManager", [](Session* s) -> QObject* { return s->userManager(); }},
        {"master", "getHSetManager", [](Session* s) -> QObject* { return s->hSetManager(); }},
        {"master", "getACLManager", [](Session* s) -> QObject* { return s->aclManager(); }},
        {"master", "getCatalogImporter", [](Session* s) -> QObject* { return s->catalogImporter(); }},
        {"master", "getEntryPropertiesManager", [](Session* s) -> QObject* { return s->entryPropertiesManager(); }},
        {"master", "getJobManager", [](Session* s) -> QObject* { return s->jobManager(); }},
        {"master", "getMacAddressManager", [](Session* s) -> QObject* { return s->macAddressManager(); }},
        {"master", "getEntityCatalog", nullptr},
        {"master", "getTopologyCatalog", [](Session* s) -> QObject* { return s->topologyEntryCatalog(); }},
        {"master", "getTopologyManager", [](Session* s) -> QObject* { return s->topologyManager(); }},
        {"master", "getCustomResourceManager", [](Session* s) -> QObject* { return s->resourceManager(); }},
        {"master", "getIsoManager", [](Session* s) -> QObject* { return s->isoManager(); }},
        {"master", "getEntryMaker", [](Session* s) -> QObject* { return s->entryMaker(); }},
        {"master", "getTopoGateManager", [](Session* s) -> QObject* { return s->topoGateManager(); }},
        {"entityCatalog", "getFileStorages", nullptr},
        {"topologyCatalog", "getFileStorages", nullptr},
    };
    for (const FaultKind kind : {FaultKind::Fail, FaultKind::Null}) {
        for (const Case& c : cases) {
            if (kind == FaultKind::Null && (c.object != "master"))
                continue; // only the getters answer a proxy
            SCOPED_TRACE((kind == FaultKind::Fail ? "Fail " : "Null ") + c.object + "/" + c.operation);
            Recorder recorder;
            Session* session = startSession(*live, recorder);
            ASSERT_TRUE(session);
            const long long seq = live->lastSeq();
            // Every call (Ice retries idempotent ones once).
            live->addFault(c.object, c.operation, kind, -1);
            MessageCapture capture;
            const bool loaded = Session::load();
            EXPECT_TRUE(loaded);
            const QStringList critical = capture.texts(QtCriticalMsg);
            // A failing session information fails the user manager's read of it too.
            const int failures = kind == FaultKind::Fail && c.object == "session" ? 2 : 1;
            ASSERT_EQ(critical.size(), failures) << critical.join("\n").toStdString() << "\n"
                                                 << recorder.events.join("\n").toStdString() << callLog(*live, seq);
            const char* expectedLine = kind == FaultKind::Fail ? ": The master could not do it" : "answered no";
            EXPECT_TRUE(critical.first().contains(expectedLine)) << critical.first().toStdString();
            if (c.missing) {
                EXPECT_EQ(c.missing(session), nullptr);
            }
            // Every later task still ran: the monitor, the last one, has loaded.
            EXPECT_EQ(recorder.events.filter("Loading Platform Monitor").size(), 1);
            EXPECT_EQ(recorder.count("loaded"), 1);
            if (c.operation == "getFileStorages") {
                // The catalog is there and loaded; its storages are not.
                EXPECT_NE(c.object == "entityCatalog" ? session->entityEntryCatalog()
                                                      : static_cast<QObject*>(session->topologyEntryCatalog()),
                          nullptr);
                EXPECT_TRUE((c.object == "entityCatalog" ? session->entityCatalogStorageMap()
                                                         : session->topologyCatalogStorageMap())
                                .isEmpty());
                if (c.object == "topologyCatalog") {
                    EXPECT_EQ(recorder.events.filter("Load Locked/Unlocked Entries List").size(), 1);
                }
            }
            if (c.operation == "getACLManager") {
                EXPECT_EQ(session->lockableObjectManager()->aclManager(), nullptr);
            }
            live->resetFaults();
            endSession(recorder);
        }
    }
}

TEST_F(SessionLoadTest, AbortWithAnOutstandingTaskEndsAtOnceAndItsLateReplyDoesNothing)
{
    std::vector<std::pair<std::string, std::string>> outstanding{{"session", "getInfo"}};
    for (const auto& getter : taskGetters)
        outstanding.emplace_back("master", getter);
    std::vector<std::string> everyGetter = sessionGetters();
    std::sort(everyGetter.begin(), everyGetter.end());
    auto askedGetters = [&](long long seq) {
        std::vector<std::string> asked = masterGetters(*live, seq);
        std::sort(asked.begin(), asked.end());
        return asked;
    };
    // Requests besides pings and the dropped one (Ice asks an idempotent getter again when
    // its late answer is a failure); one-way subscriptions of the tasks that ended may
    // still come in.
    auto callsBesides = [&](long long seq, const std::string& object, const std::string& operation) {
        const auto calls = live->calls(seq);
        return std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
            return call.requestId != 0 && call.operation != "ice_ping"
                && !(call.objectName == object && call.operation == operation);
        });
    };
    for (size_t task = 0; task < outstanding.size(); ++task) {
        const auto& [object, operation] = outstanding[task];
        SCOPED_TRACE("task " + std::to_string(task) + ": " + object + "/" + operation);
        Recorder recorder;
        QSharedPointer<Strovex::SessionHelper> helper;
        Session* session = startSession(*live, recorder, &helper);
        ASSERT_TRUE(session);
        const long long seq = live->lastSeq();
        live->addFault(object, operation, FaultKind::Drop);

        // Abort once the task has started: it waits for its dropped answer.
        QElapsedTimer sinceAbort;
        const QString announced = QStringLiteral("[%1/18]").arg(task + 1);
        QObject::connect(session, &Session::stepInfo, &recorder, [&](const QString& step) {
            if (step.contains(announced)) {
                QTimer::singleShot(0, &recorder, [&] {
                    sinceAbort.start();
                    EXPECT_EQ(Session::abortCreation(), session);
                });
            }
        });
        EXPECT_FALSE(Session::load());
        ASSERT_TRUE(sinceAbort.isValid());
        // Without the abort the load would end only when the dropped call times out: well
        // before that tells the two apart on any machine.
        const int callBoundMs = helper->communicator()->getProperties()->getPropertyAsInt(
            "Ice.Default.InvocationTimeout");
        ASSERT_GT(callBoundMs, 0);
        EXPECT_LT(sinceAbort.elapsed(), callBoundMs / 2) << "the abort waited for the dropped call's timeout";
        EXPECT_EQ(recorder.count("abortEnded"), 1);
        EXPECT_FALSE(session->connected());

        // Every handle was asked at once, though this task never ended; no later task started.
        EXPECT_TRUE(TestSupport::waitFor([&] { return askedGetters(seq) == everyGetter; }))
            << "waiting for every handle to be asked";
        EXPECT_EQ(recorder.events.filter(QRegularExpression("^step\\|\\[")).size(), int(task) + 1)
            << recorder.events.join("\n").toStdString();
        // A read that an ended task sent just before the abort may still be on its way:
        // once a later ping is answered, it has reached the master.
        EXPECT_NO_THROW(sync(helper->master()->ice_pingAsync()));
        const auto callsAtAbort = callsBesides(seq, object, operation);

        // The dropped reply arrives later: ignored, and still nothing else is asked.
        live->resetFaults();
        EXPECT_NO_THROW(sync(helper->master()->ice_pingAsync()));
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.count("abortEnded"), 1);
        EXPECT_EQ(callsBesides(seq, object, operation), callsAtAbort) << callLog(*live, seq);
        helper.reset();
        endSession(recorder);
    }
}

TEST_F(SessionLoadTest, ASubscriptionConfirmedBeforeTheReadMissesNoPush)
{
    // The gate manager's subscriptions reach the master late; its read waits for them.
    live->addFault("topoGateManager", "connect", FaultKind::Delay, -1, 300);
    live->addFault("topoGateManager", "connectSignals", FaultKind::Delay, -1, 300);
    Recorder recorder;
    QSharedPointer<Strovex::SessionHelper> helper;
    Session* session = startSession(*live, recorder, &helper);
    ASSERT_TRUE(session);
    int storedAtLoaded = -1;
    QObject::connect(session, &Session::subInfo, &recorder, [&](const QString& info, int) {
        if (info == "[2/2] Topogate Manager loading")
            QObject::connect(session->topoGateManager(), &QsmClient::TopoGateManager::loaded, &recorder,
                             [&] { storedAtLoaded = live->control()->subscriptions("topoGateManager"); });
    });
    ASSERT_TRUE(Session::load());
    EXPECT_EQ(storedAtLoaded, 3);
    live->resetFaults();

    // A gate added by anyone right after the read reaches the model.
    auto gates = sync(Ice::uncheckedCast<Qsm::MasterPrx>(helper->master())->getTopoGateManagerAsync());
    sync(gates->addTopoGateAsync(QStringLiteral("gate-after-read"), false, {}));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return session->topoGateManager()->gateKeys().contains(QStringLiteral("gate-after-read")); }));
    sync(gates->removeTopoGateAsync(QStringLiteral("gate-after-read")));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return !session->topoGateManager()->gateKeys().contains(QStringLiteral("gate-after-read")); }));
    // Logout ends the framework session even while someone else still holds its helper.
    endSession(recorder);
    EXPECT_FALSE(helper->isConnected());
}

// Each manager whose read fails logs one line that says in words what failed, and still
// ends its loading once.
TEST_F(SessionLoadTest, AManagerWhoseReadFailsStillEndsItsLoadingOnce)
{
    struct Case
    {
        std::string object;
        std::string operation;
        const char* what; // what failed, in the user's words
    };
    const Case cases[] = {
        {"SessionManager", "getSessions", "Reading the open sessions"},
        {"HSetManager", "getHSets", "Reading the hierarchical sets"},
        {"ACLManager", "getRegisteredRights", "Reading the list of rights"},
        {"ACLManager", "getTargetTypes", "Reading the kinds of objects rights apply to"},
        {"macAddresses", "getVendorList", "Reading the network card vendors"},
        {"topologyCatalog", "getLockedEntries", "Reading which topologies are locked"},
        {"entityCatalog", "getCloneJobs", "Reading the entity catalog's clone jobs"},
        {"topologyManager", "getTopologies", "Reading the open topologies"},
        {"topologyManager", "getListEntityInfo", "Reading the entities' states"},
        {"customResources", "getResourceKeys", "Reading the custom resources"},
        {"isoManager", "getIsoStorages", "Reading the ISO images"},
        {"isoManager", "getIsos", "Reading the ISO images"},
        {"topoGateManager", "getTopoGates", "Reading the topology gates"},
        {"master", "getName", "Reading the master's information"},
        {"master", "getNodeInfoMap", "Reading the list of nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object + "/" + c.operation);
        Recorder recorder;
        Session* session = startSession(*live, recorder);
        ASSERT_TRUE(session);
        live->addFault(c.object, c.operation, FaultKind::Fail, -1);
        MessageCapture capture;
        EXPECT_TRUE(Session::load());
        const QStringList critical = capture.texts(QtCriticalMsg);
        ASSERT_EQ(critical.size(), 1) << critical.join("\n").toStdString();
        EXPECT_TRUE(critical.first().startsWith(QString::fromLatin1(c.what) + ": The master could not do it"))
            << critical.first().toStdString();
        EXPECT_EQ(recorder.count("loaded"), 1);
        if (c.object == "macAddresses") {
            ASSERT_TRUE(session->macAddressManager()->getVendorList());
            EXPECT_EQ(*session->macAddressManager()->getVendorList(), QStringList{QString()});
        }
        live->resetFaults();
        endSession(recorder);
    }
}

TEST_F(SessionLoadTest, QuittingTheApplicationWhileLoadingIsNoSuccess)
{
    Recorder recorder;
    Session* session = startSession(*live, recorder);
    ASSERT_TRUE(session);
    const long long seq = live->lastSeq();
    live->addFault("master", "getJobManager", FaultKind::Drop);
    const auto poll = whenLogged(*live, seq, "master", "getJobManager",
                                 [] { QCoreApplication::exit(0); }); // ends every running loop with 0
    EXPECT_FALSE(Session::load());
    EXPECT_FALSE(session->connected());
    // Qt keeps every new loop from running until the application's own loop has run.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    Session::abortCreation();
    live->resetFaults();
    endSession(recorder);
}

// A loaded session deleted by its owner (a window going with the session still open)
// calls nobody back from its destructor; the framework session still ends on the router.
TEST_F(SessionLoadTest, DeletingALoadedSessionCallsNobodyBack)
{
    Recorder recorder;
    Session* session = startSession(*live, recorder);
    ASSERT_TRUE(session);
    ASSERT_TRUE(Session::load());
    ASSERT_GT(live->control()->subscriptions("topoGateManager"), 0);
    recorder.events.clear();
    delete session;
    EXPECT_EQ(Session::instance(), nullptr);
    EXPECT_TRUE(recorder.events.isEmpty()) << recorder.events.join("\n").toStdString();
    EXPECT_TRUE(TestSupport::waitFor([&] { return live->control()->subscriptions("topoGateManager") == 0; }, 15000));
}

// A receiver of a step's report deletes the session inside load(): load() fails, the loop
// is freed once, and the answers to the handles still in flight find no session.
TEST_F(SessionLoadTest, ASessionDeletedWhileItLoadsFailsTheLoadOnce)
{
    struct Case
    {
        const char* name;
        const char* step;       // the report whose receiver deletes the session
        const char* heldGetter; // a handle whose answer is held meanwhile; none: all answer
    };
    const Case cases[] = {
        {"at its first step", "[1/18]", nullptr},
        {"while the handles are answered", "[3/18]", "getTopoGateManager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        QSharedPointer<Strovex::SessionHelper> helper;
        Session* session = startSession(*live, recorder, &helper);
        ASSERT_TRUE(session);
        if (c.heldGetter)
            live->addFault("master", c.heldGetter, FaultKind::Drop);
        QObject context;
        const QString step = QString::fromLatin1(c.step);
        QObject::connect(session, &Session::stepInfo, &context, [session, &context, step](const QString& info) {
            if (!info.contains(step))
                return;
            QObject::disconnect(session, nullptr, &context, nullptr);
            delete session;
        });
        EXPECT_FALSE(Session::load());
        EXPECT_EQ(Session::instance(), nullptr);
        // The held answer comes now, to no one.
        live->resetFaults();
        EXPECT_NO_THROW(sync(helper->master()->ice_pingAsync()));
        QCoreApplication::processEvents();
        EXPECT_EQ(Session::instance(), nullptr);
        helper.reset();
        EXPECT_TRUE(TestSupport::waitFor([&] { return live->control()->subscriptions("topoGateManager") == 0; }, 15000));
    }
}

TEST_F(SessionLoadTest, WithoutASessionNothingLoadsOrAborts)
{
    ASSERT_EQ(Session::instance(), nullptr);
    MessageCapture capture;
    EXPECT_FALSE(Session::load());
    EXPECT_EQ(capture.texts(QtWarningMsg), QStringList({"Session::load() singleton is NULL!!!"}));
    EXPECT_EQ(Session::abortCreation(), nullptr);
}

TEST(ResourceCacheTest, OnlyAPlainFileNameMapsToAFileOfTheCache)
{
    const QString cache = QsmClient::ResourceManager::cacheFolder();
    EXPECT_EQ(QsmClient::ResourceManager::cachedFilePath("router.svg"), cache + "/router.svg");
    EXPECT_EQ(QsmClient::ResourceManager::cachedFilePath(".hidden"), cache + "/.hidden");
    for (const QString& key : {QString(), QString("."), QString(".."), QString("../escape.svg"), QString("/etc/passwd"),
                               QString("sub/dir.png"), QString("a") + QChar(0) + "b"})
        EXPECT_TRUE(QsmClient::ResourceManager::cachedFilePath(key).isEmpty()) << key.toStdString();
}
