// The user manager against the live stand-in behind the real glacier2router: its loading
// calls and progress lines, its queries, and how it follows what an administrator does
// on a connection of its own.

#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/sessiontestsupport.h"

#include "libqsmclient/rights/usermanager.h"

#include "rimefold/sync.h"
#include "strovex/client/credentialstore.h"
#include "strovex/client/sessionhelperfactory.h"
#include "strovex/runtime/instance.h"
#include "strovex/slice/master.h"
#include "strovex/slice/sessionManager.h"
#include "strovex/slice/usermanager.h"
#include "testsupport/icewire.h"
#include "testsupport/messagecapture.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

using namespace RightsTest;
using QsmClient::Session;
using QsmClient::UserManager;

namespace {

class UserManagerTest : public CorvanelTest::ClientSuite<UserManagerTest>
{};

// The framework calls of the user manager's loading logged since `seq`, in order.
std::vector<std::string> loadingCalls(const CorvanelTest::ClientServer& live, long long seq)
{
    static const std::set<std::string> operations = {"getSessions", "getInfo",  "getUsers",   "getUser",
                                                     "getGroups",   "getGroup", "getApiKeys", "getApiKeysFromIds"};
    std::vector<std::string> found;
    for (const auto& call : live.calls(seq)) {
        if ((call.objectName == "SessionManager" || call.objectName == "userManager" || call.objectName == "session")
            && operations.count(call.operation))
            found.push_back(call.objectName + "/" + call.operation);
    }
    return found;
}

std::vector<std::string> expectedCalls(int sessions, int users, int groups)
{
    std::vector<std::string> calls{"SessionManager/getSessions"};
    calls.insert(calls.end(), sessions, "session/getInfo");
    calls.push_back("userManager/getUsers");
    calls.insert(calls.end(), users, "userManager/getUser");
    calls.push_back("userManager/getGroups");
    calls.insert(calls.end(), groups, "userManager/getGroup");
    calls.push_back("userManager/getApiKeys");
    calls.push_back("userManager/getApiKeysFromIds");
    return calls;
}

const QString password = QStringLiteral("Test-password-for-users-1");

// A user who sees little: four lists one after another, one item call per listed session,
// user and group, and one batch of keys (sent even when empty); loaded() comes once.
TEST_F(UserManagerTest, LoadingAsksTheListsThenEachItemThenOneBatchOfKeys)
{
    auto admin = adminClient(*live);
    const long long limitedId =
        addUser(*admin, limitedName, limitedPassword, {QStringLiteral("quellin.entityentry.read")});
    ASSERT_TRUE(limitedId);
    // The other tests count the users: they see none of this one, also when it fails.
    const std::shared_ptr<void> removeUser(nullptr,
                                           [&](void*) { EXPECT_TRUE(admin->userManager()->deleteUser(limitedId)); });
    LogoutAtEnd end;
    long long seq = 0;
    int initialised = 0;
    auto* session = loadSession(*live, limitedName, limitedPassword, [&](Session* s) {
        seq = live->lastSeq();
        QObject::connect(s, &Session::subInfo, s, [&initialised](const QString& info, int) {
            if (info == QStringLiteral("User Manager Loaded : Initialization"))
                ++initialised;
        });
    });
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    ASSERT_TRUE(users);
    EXPECT_EQ(initialised, 1);
    EXPECT_TRUE(users->getGroups().isEmpty());
    EXPECT_TRUE(users->getApiKeys().isEmpty());
    // The session's own first task reads its information too.
    auto calls = loadingCalls(*live, seq);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "session/getInfo");
    calls.erase(calls.begin());
    EXPECT_EQ(calls, expectedCalls(users->getSessionList().size(), users->getUsers().size(), 0));
}

// With N sessions open, every session is one progress line; then the users one by one.
// The debug lines name the list replies and one session handler line per session.
TEST_F(UserManagerTest, LoadingReportsEverySessionAndUser)
{
    LogoutAtEnd end;
    auto first = adminClient(*live);
    auto second = adminClient(*live);
    MessageCapture messages;
    QStringList lines;
    long long seq = 0;
    auto* session = loadAdmin(*live, [&](Session* s) {
        seq = live->lastSeq();
        QObject::connect(s, &Session::subInfo, s, [&lines](const QString& info, int level) {
            if (level >= 3 || info.startsWith(QStringLiteral("User Manager")))
                lines << QStringLiteral("%1|%2").arg(level).arg(info);
        });
    });
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    const int userCount = users->getUsers().size();
    ASSERT_EQ(userCount, 2); // the administrator and the operator
    ASSERT_EQ(users->getSessionList().size(), 3);

    const QStringList expected = {
        "2|User Manager created",           "3|[1/4] Populate 'Session List'",        "4|[1/3] Loading 'Sessions' data",
        "4|[2/3] Loading 'Sessions' data",  "4|[3/3] Loading 'Sessions' data",        "3|[2/4] Populate 'Users list'",
        "4|[1/2] Loading 'Users' data",     "4|[2/2] Loading 'Users' data",           "3|[3/4] Populate 'Groups list'",
        "3|[4/4] Populate 'API Keys list'", "2|User Manager Loaded : Initialization",
    };
    // Later managers report at levels 3 and 4 too: only the user manager's part counts.
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    auto calls = loadingCalls(*live, seq);
    calls.erase(calls.begin());
    EXPECT_EQ(calls, expectedCalls(3, userCount, 0));
    const QStringList debug = messages.texts(QtDebugMsg).filter(QStringLiteral("UserManager::_"));
    const struct
    {
        const char* line;
        int count;
    } traced[] = {
        {"UserManager::_loadSessionListSlot(Strovex::SessionList sessionList)", 1},
        {"UserManager::_handleSessionProxySlot() remote=", 3},
        {"UserManager::_loadUsersSlot() remote=", 1},
        {"UserManager::_loadGroupsSlot() remote=", 1},
    };
    for (const auto& t : traced)
        EXPECT_EQ(debug.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(t.line))).size(), t.count)
            << t.line << "\n"
            << debug.join(QLatin1Char('\n')).toStdString();
}

// More groups than the loading keeps in flight at once. With the first fetch held at the
// master, the others still reach it meanwhile (one call at a time would wait), and every
// group is cached once it is let go; with a fetch in the middle of the window failing, the
// failure is logged, loading still ends once, and every other group is cached.
TEST_F(UserManagerTest, LoadingManyItemsInFlightEndsOnceAlsoWhenOneFails)
{
    constexpr int groupCount = 80;
    auto admin = adminClient(*live);
    std::vector<long long> groupIds;
    // The other tests see no group of this one, also when it fails.
    const std::shared_ptr<void> removeGroups(nullptr, [&](void*) {
        for (const long long id : groupIds)
            EXPECT_TRUE(admin->userManager()->deleteGroup(id));
    });
    for (int i = 0; i < groupCount; ++i) {
        auto group = std::make_shared<Strovex::Group>();
        group->name = QStringLiteral("window-%1").arg(i);
        group->hsetid = 1;
        groupIds.push_back(admin->userManager()->addGroup(group));
        ASSERT_GT(groupIds.back(), 0);
    }
    enum class Fault { None, FirstHeld, SixthFails };
    struct Case
    {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {{"every fetch answered", Fault::None},
                          {"the first fetch held", Fault::FirstHeld},
                          {"the sixth fetch fails", Fault::SixthFails}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogoutAtEnd end;
        if (c.fault == Fault::FirstHeld) {
            live->addFault("userManager", "getGroup", StandinControl::FaultKind::Delay, 1, -1);
        } else if (c.fault == Fault::SixthFails) {
            live->addFault("userManager", "getGroup", StandinControl::FaultKind::Delay, 5, 1);
            live->addFault("userManager", "getGroup", StandinControl::FaultKind::Fail, 1);
        }
        MessageCapture messages;
        int initialised = 0;
        long long seq = 0;
        int fetchesWhileHeld = 0;
        QTimer poll;
        QElapsedTimer held;
        const auto groupFetches = [&] {
            const auto calls = loadingCalls(*live, seq);
            return int(std::count(calls.begin(), calls.end(), "userManager/getGroup"));
        };
        auto* session = loadAdmin(*live, [&](Session* s) {
            seq = live->lastSeq();
            QObject::connect(s, &Session::subInfo, s, [&initialised](const QString& info, int) {
                if (info == QStringLiteral("User Manager Loaded : Initialization"))
                    ++initialised;
            });
            if (c.fault != Fault::FirstHeld)
                return;
            // Lets the held fetch go once every other one reached the master, or after 15 s.
            held.start();
            QObject::connect(&poll, &QTimer::timeout, [&] {
                fetchesWhileHeld = groupFetches();
                if (fetchesWhileHeld >= groupCount || held.elapsed() > 15000) {
                    poll.stop();
                    live->control()->releaseDropped();
                }
            });
            poll.start(20);
        });
        ASSERT_TRUE(session);
        UserManager* users = session->userManager();
        EXPECT_EQ(initialised, 1);
        if (c.fault == Fault::FirstHeld) {
            EXPECT_EQ(fetchesWhileHeld, groupCount) << "wait: every group fetch at the master while the first is held";
        }
        EXPECT_EQ(users->getGroups().size(), c.fault == Fault::SixthFails ? groupCount - 1 : groupCount);
        EXPECT_EQ(groupFetches(), groupCount);
        QStringList failures;
        for (const QString& text : messages.texts(QtCriticalMsg))
            if (text.startsWith(QStringLiteral("Reading the group ")))
                failures << text;
        ASSERT_EQ(failures.size(), c.fault == Fault::SixthFails ? 1 : 0) << failures.join("\n").toStdString();
        if (c.fault == Fault::SixthFails) {
            EXPECT_TRUE(failures.front().endsWith(QStringLiteral(": The master could not do it.")))
                << failures.front().toStdString();
        }
    }
}

// A master that lists more users or groups than a client loads (each one a call of its
// own): none of them is fetched, one line names the list and the bound, and the stage ends
// as after a failed call, so the loading goes on and ends once.
TEST_F(UserManagerTest, AListBeyondTheBoundIsNotFetchedAndItsStageEnds)
{
    constexpr int bound = 100000;
    const struct
    {
        const char* operation;
        const char* item;
        const char* what;
    } cases[] = {{"getUsers", "userManager/getUser", "users"}, {"getGroups", "userManager/getGroup", "groups"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        LogoutAtEnd end;
        StandinControl::Fault fault;
        fault.objectName = "userManager";
        fault.operation = c.operation;
        fault.kind = StandinControl::FaultKind::Reply;
        fault.result = CorvanelTest::encapsulate(live->control()->ice_getCommunicator(), [&](Ice::OutputStream& out) {
            out.writeSize(bound + 1);
            for (long long id = 1; id <= bound + 1; ++id)
                out.write(id);
        });
        live->control()->addFault(fault);
        MessageCapture messages;
        long long seq = 0;
        int initialised = 0;
        auto* session = loadAdmin(*live, [&](Session* s) {
            seq = live->lastSeq();
            QObject::connect(s, &Session::subInfo, s, [&initialised](const QString& info, int) {
                if (info == QStringLiteral("User Manager Loaded : Initialization"))
                    ++initialised;
            });
        });
        live->resetFaults();
        ASSERT_TRUE(session) << "the loading ended";
        EXPECT_EQ(initialised, 1);
        const auto calls = loadingCalls(*live, seq);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), c.item), 0) << "nothing of the list was fetched";
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "userManager/getApiKeys"), 1) << "the next stages ran";
        EXPECT_EQ(messages.texts(QtCriticalMsg)
                      .filter(QStringLiteral("The master listed 100001 %1, more than the 100000 a client "
                                             "loads; none of them is loaded.")
                                  .arg(QLatin1String(c.what))),
                  QStringList(QStringLiteral("The master listed 100001 %1, more than the 100000 a client "
                                             "loads; none of them is loaded.")
                                  .arg(QLatin1String(c.what))));
        UserManager* users = session->userManager();
        ASSERT_TRUE(users);
        if (QLatin1String(c.what) == QLatin1String("users"))
            EXPECT_TRUE(users->getUsers().isEmpty());
        else
            EXPECT_TRUE(users->getGroups().isEmpty());
    }
}

// Queries on what was loaded; unknown identifiers give null, -1 or empty.
TEST_F(UserManagerTest, QueriesOverTheLoadedCaches)
{
    LogoutAtEnd end;
    auto other = adminClient(*live);
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    const qlonglong self = session->user()->id;
    const qlonglong unknown = 987654;
    qlonglong operatorId = 0;
    for (const auto& user : users->getUsers())
        if (user->name == live->server().operatorName())
            operatorId = user->id;
    ASSERT_GT(operatorId, 0);

    EXPECT_TRUE(users->userExists(self));
    EXPECT_FALSE(users->userExists(unknown));
    EXPECT_FALSE(users->groupExists(unknown));
    EXPECT_FALSE(users->apiKeyExists(unknown));
    EXPECT_EQ(users->getUserById(self)->name, live->server().adminName());
    EXPECT_EQ(users->getUserById(unknown), nullptr);
    EXPECT_EQ(users->getGroupById(unknown), nullptr);
    EXPECT_EQ(users->getApiKey(unknown), nullptr);
    EXPECT_TRUE(users->getUserNameById(unknown).isNull());
    EXPECT_TRUE(users->getGroupNameById(unknown).isNull());
    EXPECT_TRUE(users->getKeyById(unknown).isNull());
    EXPECT_EQ(users->getUserIndex(unknown), -1);
    EXPECT_EQ(users->getGroupIndex(unknown), -1);
    const int index = users->getUserIndex(operatorId);
    ASSERT_GE(index, 0);
    EXPECT_EQ(users->getUsers().at(index)->id, operatorId);
    EXPECT_EQ(users->getUsernamesFromIdList({operatorId, unknown, self}),
              (QStringList{live->server().operatorName(), live->server().adminName()}));
    EXPECT_TRUE(users->getUsernamesFromIdList({}).isEmpty());
    EXPECT_EQ(users->getUserNamesHash().value(self), live->server().adminName());
    EXPECT_EQ(users->getUserNamesHash().size(), 2);

    const auto missing = users->getSession(QStringLiteral("no such session"));
    EXPECT_EQ(missing.userId, -1);
    EXPECT_EQ(missing.creationTime, 0);
    EXPECT_TRUE(missing.remoteAddress.isEmpty() && missing.localAddress.isEmpty());
    EXPECT_TRUE(users->isUserConnected(self));
    EXPECT_FALSE(users->isUserConnected(operatorId));
    EXPECT_TRUE(users->getUserSessionList(unknown).isEmpty());
    EXPECT_EQ(users->getUserSessionList(self).size(), 2);

    // Sessions are known by an opaque key: the master's identifier, which names the login
    // to the master, is never handed out.
    const QString sessionId = QString::fromStdString(other->sessionId());
    EXPECT_FALSE(users->getSessionList().contains(sessionId));
    EXPECT_EQ(users->getSession(UserManager::sessionKey(sessionId)).userId, self);
    for (const QString& key : users->getSessionList().keys())
        EXPECT_EQ(key.size(), 32);
}

// What the administrator changes on its own connection reaches the caches as pushes.
TEST_F(UserManagerTest, UsersAddedChangedAndRemovedElsewhereAreFollowed)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    QSignalSpy added(users, &UserManager::userAdded);
    QSignalSpy changed(users, &UserManager::userChanged);
    QSignalSpy removed(users, &UserManager::userRemoved);
    auto admin = adminClient(*live);

    const long long id = admin->userManager()->addUser(newUser(QStringLiteral("newcomer")), password);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return added.count() == 1; }, 10000));
    EXPECT_EQ(added.at(0).at(0).toLongLong(), id);
    EXPECT_EQ(users->getUserNameById(id), QStringLiteral("newcomer"));

    auto renamed = admin->userManager()->getUser(id);
    renamed->firstname = QStringLiteral("New");
    ASSERT_TRUE(admin->userManager()->updateUser(renamed, QString()));
    ASSERT_TRUE(TestSupport::waitFor([&] { return users->getUserById(id)->firstname == "New"; }, 10000));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(added.count(), 1);

    ASSERT_TRUE(admin->userManager()->deleteUser(id));
    ASSERT_TRUE(TestSupport::waitFor([&] { return removed.count() == 1; }, 10000));
    EXPECT_FALSE(users->userExists(id));
}

// Changes the administrator makes on its own connection while the user manager loads, after
// the users were read (the groups list is held meanwhile), show once it has loaded: a change
// of a read user and a new user. The managers' pushes are stored before anything is read.
TEST_F(UserManagerTest, ChangesDuringTheLoadShowOnceItHasLoaded)
{
    LogoutAtEnd end;
    auto admin = adminClient(*live);
    const long long changedId = admin->userManager()->addUser(newUser(QStringLiteral("changedinload")), password);
    ASSERT_GT(changedId, 0);
    long long addedId = 0;
    const CatalogTest::HeldDuringLoad hold(*live, "userManager", "getGroups", [&] {
        auto changed = admin->userManager()->getUser(changedId);
        changed->firstname = QStringLiteral("Changed");
        EXPECT_TRUE(admin->userManager()->updateUser(changed, QString()));
        addedId = admin->userManager()->addUser(newUser(QStringLiteral("addedinload")), password);
    });
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(hold.held());
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    EXPECT_TRUE(TestSupport::waitFor([&] {
        const auto user = users->getUserById(changedId);
        return user && user->firstname == QStringLiteral("Changed");
    })) << "waiting for the user changed during the load";
    ASSERT_GT(addedId, 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return users->getUserNameById(addedId) == QStringLiteral("addedinload"); }))
        << "waiting for the user added during the load";
}

// A session created on the master after the user manager's loading has ended, while the
// client session still loads its other managers, is stored and announced once, and does
// not disturb the ended loading.
TEST_F(UserManagerTest, ASessionCreatedAfterTheLoadingEndedIsAnnouncedOnce)
{
    LogoutAtEnd end;
    std::unique_ptr<LiveTest::Client> late;
    std::unique_ptr<QTimer> poll;
    QStringList initialised;
    MessageCapture messages;
    auto* session = loadAdmin(*live, [&](Session* s) {
        const long long seq = live->lastSeq();
        // Keeps the client session loading for a while after the user manager's end.
        live->addFault("master", "getCatalogImporter", StandinControl::FaultKind::Delay, 1, 1500);
        poll = SessionTest::whenLogged(*live, seq, "master", "getACLManager", [&] { late = adminClient(*live); });
        QObject::connect(s, &Session::subInfo, s, [&initialised](const QString& info, int) {
            if (info.startsWith(QStringLiteral("User Manager Loaded")))
                initialised << info;
        });
    });
    ASSERT_TRUE(session);
    ASSERT_TRUE(late);
    UserManager* users = session->userManager();
    const QString key = UserManager::sessionKey(QString::fromStdString(late->sessionId()));
    EXPECT_TRUE(TestSupport::waitFor([&] { return users->getSessionList().contains(key); }, 10000));
    EXPECT_EQ(initialised.size(), 1);
    for (const QString& text : messages.texts(QtCriticalMsg))
        EXPECT_FALSE(text.contains(QStringLiteral("Unexpected"))) << text.toStdString();
}

// Pushes the master's own `signal` of the user manager with one identifier argument.
void pushIdSignal(const CorvanelTest::ClientServer& live, const std::string& signal, long long id)
{
    QByteArray args;
    {
        QDataStream out(&args, QIODevice::WriteOnly);
        out.setVersion(12);
        out << qint32(1) << QVariant::fromValue<qlonglong>(id);
    }
    live.control()->pushSignal("userManager", signal,
                               Ice::ByteSeq(reinterpret_cast<const Ice::Byte*>(args.constData()),
                                            reinterpret_cast<const Ice::Byte*>(args.constData()) + args.size()));
}

// Holds the master's next `fetch` of the user manager, pushes `event` for `id`, and waits
// until the client's fetch reached the master and is held there.
bool pushWithItsFetchHeld(const CorvanelTest::ClientServer& live, const char* fetch, const char* event, long long id)
{
    live.addFault("userManager", fetch, StandinControl::FaultKind::Delay, 1, -1);
    const long long seq = live.lastSeq();
    pushIdSignal(live, event, id);
    return TestSupport::waitFor(
        [&] {
            for (const auto& call : live.calls(seq))
                if (call.objectName == "userManager" && call.operation == fetch)
                    return true;
            return false;
        },
        10000);
}

// An added event for a record already cached is fetched, warned about and not announced
// again: API keys included, whose models would otherwise show the key twice.
TEST_F(UserManagerTest, AddedEventsForCachedRecordsAreNotAnnouncedAgain)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    QSignalSpy keyAdded(users, &UserManager::apiKeyAdded);
    QSignalSpy userAdded(users, &UserManager::userAdded);
    auto admin = adminClient(*live);

    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = session->user()->id;
    key->description = QStringLiteral("robot");
    const long long keyId = admin->userManager()->addApiKey(key);
    ASSERT_GT(keyId, 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return keyAdded.count() == 1; }, 10000));
    EXPECT_EQ(users->getKeyById(keyId), QStringLiteral("robot"));
    EXPECT_EQ(users->getApiKeys(), QList<qlonglong>{keyId});

    MessageCapture messages;
    pushIdSignal(*live, "apiKeyAdded", keyId);
    pushIdSignal(*live, "userAdded", session->user()->id);
    const auto warned = [&](const QString& text) { return messages.texts(QtWarningMsg).contains(text); };
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            return warned(QStringLiteral("API key with ID %1 already registered.").arg(keyId))
                && warned(QStringLiteral("User with ID %1 already registered.").arg(session->user()->id));
        },
        10000))
        << messages.texts(QtWarningMsg).join("\n").toStdString();
    EXPECT_EQ(keyAdded.count(), 1);
    EXPECT_EQ(userAdded.count(), 0);
}

// Another user's new API key is announced to every session, but only those who may read
// it can fetch it: for the others the empty answer is no fault, kept to the debug lines
// and out of the warnings that the user's log shows.
TEST_F(UserManagerTest, AKeyThisUserMayNotReadIsNoWarning)
{
    LogoutAtEnd end;
    auto admin = adminClient(*live);
    const long long owner = addUser(*admin, QStringLiteral("keyowner"), limitedPassword,
                                    {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(owner, 0);
    ASSERT_GT(addUser(*admin, QStringLiteral("keyless"), limitedPassword, {QStringLiteral("quellin.entityentry.read")}),
              0);
    auto* session = loadSession(*live, QStringLiteral("keyless"), limitedPassword);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    QSignalSpy keyAdded(users, &UserManager::apiKeyAdded);
    MessageCapture messages;
    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = owner;
    key->description = QStringLiteral("not for keyless");
    ASSERT_GT(admin->userManager()->addApiKey(key), 0);
    const QString text = QStringLiteral("Could not build API key node. API key data is null");
    ASSERT_TRUE(TestSupport::waitFor([&] { return messages.texts(QtDebugMsg).contains(text); }, 10000))
        << "the empty answer for the announced key did not come";
    EXPECT_FALSE(messages.texts(QtWarningMsg).contains(text));
    EXPECT_EQ(keyAdded.count(), 0);
    EXPECT_TRUE(users->getApiKeys().isEmpty());
}

// A record whose fetch began before its removal was pushed, and whose answer comes after
// it, stays removed: for users, groups and API keys, fetched on an addition or a change.
TEST_F(UserManagerTest, ARecordFetchedAcrossItsRemovalDoesNotComeBack)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    auto admin = adminClient(*live);
    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = session->user()->id;
    key->description = QStringLiteral("held");
    const long long keyId = admin->userManager()->addApiKey(key);
    ASSERT_GT(keyId, 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return users->apiKeyExists(keyId); }, 10000)) << "waiting for the new key";
    auto group = std::make_shared<Strovex::Group>();
    group->name = QStringLiteral("held-group");
    group->hsetid = 1;
    const long long groupId = admin->userManager()->addGroup(group);
    ASSERT_GT(groupId, 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return users->groupExists(groupId); }, 10000))
        << "waiting for the new group";
    // Other users than the one logged in: the master ends the sessions of a removed user.
    const long long changedId = admin->userManager()->addUser(newUser(QStringLiteral("heldchanged")), password);
    const long long addedId = admin->userManager()->addUser(newUser(QStringLiteral("heldadded")), password);
    ASSERT_GT(changedId, 0);
    ASSERT_GT(addedId, 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return users->userExists(changedId) && users->userExists(addedId); }, 10000))
        << "waiting for the new users";

    struct Case
    {
        const char* fetch;   // the operation held on the master
        const char* event;   // pushed first: starts the fetch
        const char* removal; // pushed while the fetch is held
        const char* kind;
        long long id;
        std::function<bool()> cached;
    };
    const Case cases[] = {
        {"getUser", "userChanged", "userRemoved", "User", changedId, [&] { return users->userExists(changedId); }},
        {"getGroup", "groupChanged", "groupRemoved", "Group", groupId, [&] { return users->groupExists(groupId); }},
        {"getApiKey", "apiKeyChanged", "apiKeyRemoved", "API key", keyId, [&] { return users->apiKeyExists(keyId); }},
        // A repeated addition: the fetch brings the record in when it is not cached (any more).
        {"getUser", "userAdded", "userRemoved", "User", addedId, [&] { return users->userExists(addedId); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + c.removal);
        ASSERT_TRUE(pushWithItsFetchHeld(*live, c.fetch, c.event, c.id)) << "waiting for the held " << c.fetch;
        pushIdSignal(*live, c.removal, c.id);
        ASSERT_TRUE(TestSupport::waitFor([&] { return !c.cached(); }, 10000)) << "waiting for the removal";
        MessageCapture messages;
        const QString dropped
            = QStringLiteral("%1 %2 was removed meanwhile: its record is dropped").arg(QLatin1String(c.kind)).arg(c.id);
        live->control()->releaseDropped();
        ASSERT_TRUE(TestSupport::waitFor([&] { return c.cached() || messages.texts(QtDebugMsg).contains(dropped); }, 10000))
            << "waiting for the held answer";
        EXPECT_FALSE(c.cached()) << "the removed record came back";
        live->resetFaults();
    }
    EXPECT_TRUE(admin->userManager()->deleteUser(changedId));
    EXPECT_TRUE(admin->userManager()->deleteUser(addedId));
    EXPECT_TRUE(admin->userManager()->deleteGroup(groupId));
}

// The master answers a record's fetches on several threads: the fetch of a change pushed
// after an addition can answer first. The record is then announced as added, once, when
// that answer brings it in; the addition's own answer after it is dropped without a warning.
TEST_F(UserManagerTest, AChangeAnsweredBeforeItsAdditionAnnouncesTheAdditionOnce)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    auto admin = adminClient(*live);
    const long long userId = admin->userManager()->addUser(newUser(QStringLiteral("answeredlate")), password);
    ASSERT_GT(userId, 0);
    auto group = std::make_shared<Strovex::Group>();
    group->name = QStringLiteral("answered-late");
    group->hsetid = 1;
    const long long groupId = admin->userManager()->addGroup(group);
    ASSERT_GT(groupId, 0);
    auto key = std::make_shared<Strovex::ApiKey>();
    key->userId = session->user()->id;
    key->description = QStringLiteral("answered late");
    const long long keyId = admin->userManager()->addApiKey(key);
    ASSERT_GT(keyId, 0);
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return users->userExists(userId) && users->groupExists(groupId) && users->apiKeyExists(keyId); }, 10000))
        << "waiting for the new records";

    struct Case
    {
        const char* fetch; // held once on the master: the addition's fetch
        const char* added;
        const char* changed;
        const char* removed; // pushed first, so that the stored record is no longer cached
        const char* kind;
        long long id;
        void (UserManager::*announced)(qlonglong);
        std::function<bool()> cached;
    };
    const Case cases[] = {
        {"getUser", "userAdded", "userChanged", "userRemoved", "User", userId, &UserManager::userAdded,
         [&] { return users->userExists(userId); }},
        {"getGroup", "groupAdded", "groupChanged", "groupRemoved", "Group", groupId, &UserManager::groupAdded,
         [&] { return users->groupExists(groupId); }},
        {"getApiKey", "apiKeyAdded", "apiKeyChanged", "apiKeyRemoved", "API key", keyId, &UserManager::apiKeyAdded,
         [&] { return users->apiKeyExists(keyId); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.added) + " answered after " + c.changed);
        pushIdSignal(*live, c.removed, c.id);
        ASSERT_TRUE(TestSupport::waitFor([&] { return !c.cached(); }, 10000)) << "waiting for the removal";
        QSignalSpy announced(users, c.announced);
        ASSERT_TRUE(pushWithItsFetchHeld(*live, c.fetch, c.added, c.id)) << "waiting for the held " << c.fetch;
        pushIdSignal(*live, c.changed, c.id);
        ASSERT_TRUE(TestSupport::waitFor(c.cached, 10000)) << "waiting for the change's answer";
        EXPECT_EQ(announced.count(), 1) << "the record came in without its addition";
        MessageCapture messages;
        const QString noNews = QStringLiteral("%1 %2 came with its change first: its addition is no news")
                                   .arg(QLatin1String(c.kind))
                                   .arg(c.id);
        live->control()->releaseDropped();
        ASSERT_TRUE(TestSupport::waitFor([&] { return messages.texts(QtDebugMsg).contains(noNews); }, 10000))
            << "waiting for the held answer";
        EXPECT_EQ(announced.count(), 1) << "after the addition's own answer";
        EXPECT_FALSE(
            messages.texts(QtWarningMsg)
                .contains(QStringLiteral("%1 with ID %2 already registered.").arg(QLatin1String(c.kind)).arg(c.id)))
            << "the addition's answer warned";
        EXPECT_TRUE(c.cached());
        live->resetFaults();
    }
    EXPECT_TRUE(admin->userManager()->deleteApiKey(keyId));
    EXPECT_TRUE(admin->userManager()->deleteGroup(groupId));
    EXPECT_TRUE(admin->userManager()->deleteUser(userId));
}

// Disconnecting a user with two sessions removes both, one sessionRemoved each, and says
// the user changed (its connected state).
TEST_F(UserManagerTest, DisconnectUserRemovesEverySessionOfTheUser)
{
    LogoutAtEnd end;
    auto admin = adminClient(*live);
    const long long id = addUser(*admin, QStringLiteral("twice"), password,
                                 {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(id, 0);
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    QSignalSpy sessionAdded(users, &UserManager::sessionAdded);
    QSignalSpy sessionRemoved(users, &UserManager::sessionRemoved);
    QSignalSpy changed(users, &UserManager::userChanged);

    LiveTest::Client first(live->server(), QStringLiteral("twice"), password);
    LiveTest::Client second(live->server(), QStringLiteral("twice"), password);
    ASSERT_TRUE(TestSupport::waitFor([&] { return users->getUserSessionList(id).size() == 2; }, 10000));
    EXPECT_EQ(sessionAdded.count(), 2);
    EXPECT_TRUE(users->isUserConnected(id));

    changed.clear();
    users->disconnectUser(id);
    ASSERT_TRUE(TestSupport::waitFor([&] { return sessionRemoved.count() == 2; }, 10000));
    EXPECT_FALSE(users->isUserConnected(id));
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return changed.contains(QVariantList{QVariant::fromValue<qlonglong>(id)}); }, 5000));
    EXPECT_TRUE(users->isUserConnected(session->user()->id));
}

// A user with two sessions stays connected while one of them is left: the connected
// state follows the count of the user's sessions, not the last one to come or go.
TEST_F(UserManagerTest, AUserStaysConnectedUntilHisLastSessionEnds)
{
    LogoutAtEnd end;
    auto admin = adminClient(*live);
    const long long id = addUser(*admin, QStringLiteral("both"), password, {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(id, 0);
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    QSignalSpy sessionRemoved(users, &UserManager::sessionRemoved);
    EXPECT_FALSE(users->isUserConnected(id));

    auto first = std::make_unique<LiveTest::Client>(live->server(), QStringLiteral("both"), password);
    ASSERT_TRUE(TestSupport::waitFor([&] { return users->isUserConnected(id); }, 10000)) << "the first session";
    auto second = std::make_unique<LiveTest::Client>(live->server(), QStringLiteral("both"), password);
    ASSERT_TRUE(TestSupport::waitFor([&] { return users->getUserSessionList(id).size() == 2; }, 10000))
        << "the second session";

    first.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] { return sessionRemoved.count() == 1; }, 10000)) << "the first's end";
    EXPECT_TRUE(users->isUserConnected(id)) << "one session is left";
    EXPECT_EQ(users->getUserSessionList(id).size(), 1);

    second.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] { return sessionRemoved.count() == 2; }, 10000)) << "the second's end";
    EXPECT_FALSE(users->isUserConnected(id));
    EXPECT_TRUE(users->isUserConnected(session->user()->id)) << "the administrator's own session";
}

// Three clones of which the master refuses one (its database rejects that name).
TEST_F(UserManagerTest, ACloneRefusedByTheMasterIsReported)
{
    LogoutAtEnd end;
    auto admin = adminClient(*live);
    const long long id = addUser(*admin, QStringLiteral("src"), password, {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(id, 0);
    const long long otherId = addUser(*admin, QStringLiteral("other"), password,
                                      {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(otherId, 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
        db.setDatabaseName(live->server().databasePath());
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TRIGGER refuse_src_3 BEFORE INSERT ON users "
                                              "WHEN NEW.name = 'src_3' BEGIN SELECT RAISE(ABORT, 'refused'); END")))
            << query.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuse"));

    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    QSignalSpy errors(users, &UserManager::userErrorOccured);
    QSignalSpy added(users, &UserManager::userAdded);
    users->cloneUser(users->getUserById(id), password, 3, false);
    ASSERT_TRUE(TestSupport::waitFor([&] { return errors.count() == 1; }, 10000));
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("Could not clone user src (ID:%1): the master made 2 of the 3 clones asked for.").arg(id));
    EXPECT_TRUE(TestSupport::waitFor([&] { return added.count() == 2; }, 10000));

    // Every clone made: no error.
    errors.clear();
    users->cloneUser(users->getUserById(otherId), password, 2, false);
    EXPECT_TRUE(TestSupport::waitFor([&] { return added.count() == 4; }, 10000));
    EXPECT_EQ(errors.count(), 0);
}

// Groups: a refused delete of a group that still has members gives the two-line error.
TEST_F(UserManagerTest, DeletingANonEmptyGroupGivesTheTwoLineError)
{
    LogoutAtEnd end;
    auto* session = loadAdmin(*live);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    QSignalSpy groupAdded(users, &UserManager::groupAdded);
    QSignalSpy groupErrors(users, &UserManager::groupErrorOccured);

    auto group = std::make_shared<Strovex::Group>();
    group->name = QStringLiteral("members");
    group->hsetid = 1;
    users->addGroup(group);
    ASSERT_TRUE(TestSupport::waitFor([&] { return groupAdded.count() == 1; }, 10000));
    const qlonglong groupId = groupAdded.at(0).at(0).toLongLong();
    EXPECT_EQ(users->getGroupNameById(groupId), QStringLiteral("members"));

    auto admin = adminClient(*live);
    ASSERT_GT(admin->userManager()->addUser(newUser(QStringLiteral("member"), {groupId}), password), 0);
    users->deleteGroup(groupId);
    ASSERT_TRUE(TestSupport::waitFor([&] { return groupErrors.count() == 1; }, 10000));
    EXPECT_EQ(groupErrors.at(0).at(0).toString(),
              QStringLiteral("Could not delete group members (ID:%1): the master refused it. A group is deleted only "
                             "when it is empty, by a user with the right to delete groups on it.")
                  .arg(groupId));
    EXPECT_TRUE(users->groupExists(groupId));

    // Deleting a user the client does not know sends nothing.
    const long long seq = live->lastSeq();
    QSignalSpy userErrors(users, &UserManager::userErrorOccured);
    users->deleteUser(987654);
    EXPECT_NO_THROW(sync(session->sessionHelper()->master()->ice_pingAsync()));
    for (const auto& call : live->calls(seq))
        EXPECT_NE(call.operation, "deleteUser");
    EXPECT_EQ(userErrors.count(), 0);
}

// The current password of the session's own user, checked by the master through the
// router: right or wrong; any other name is refused with one text, even with that user's
// right password, and unknown names alike; no password reaches the master's output.
TEST_F(UserManagerTest, TheMasterChecksOnlyTheSessionsOwnPassword)
{
    LogoutAtEnd end;
    auto admin = adminClient(*live);
    ASSERT_GT(addUser(*admin, QStringLiteral("checker"), password, {QStringLiteral("quellin.entityentry.read")}), 0);
    auto* session = loadSession(*live, QStringLiteral("checker"), password);
    ASSERT_TRUE(session);
    UserManager* users = session->userManager();
    using Check = UserManager::PasswordCheck;
    const QString refusal = QStringLiteral("Only the logged-in user's own password can be checked");
    const QString wrong = QStringLiteral("Not-the-checker-password-2");
    const struct
    {
        const char* what;
        QString name;
        QString password;
        Check result;
        QString refusal;
    } cases[] = {
        {"own, right", QStringLiteral("checker"), password, Check::Right, QString()},
        {"own, wrong", QStringLiteral("checker"), wrong, Check::Wrong, QString()},
        {"another user with his right password", live->server().adminName(), live->server().adminPassword(),
         Check::Refused, refusal},
        {"an unknown name", QStringLiteral("nobody-here"), password, Check::Refused, refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::pair<Check, QString>> answer;
        users->checkPassword(c.name, c.password, users,
                             [&](Check result, const QString& text) { answer = std::make_pair(result, text); });
        ASSERT_TRUE(TestSupport::waitFor([&] { return answer.has_value(); }, 20000)) << "wait: the master's answer";
        EXPECT_EQ(answer->first, c.result);
        EXPECT_EQ(answer->second, c.refusal);
    }
    const QString output = live->server().masterOutput();
    EXPECT_TRUE(output.contains(QLatin1String("Refused a password check for another account"))) << "the checks logged";
    for (const QString& secret : {password, wrong, live->server().adminPassword()})
        EXPECT_FALSE(output.contains(secret)) << secret.toStdString() << " in the master's output";
}

// Over a router without TLS neither the clones' password nor a current password to be
// checked is sent.
class PlainUserManagerTest : public CorvanelTest::ClientSuite<PlainUserManagerTest>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = CorvanelTest::ClientServer::defaultOptions();
        options.tls = false;
        return options;
    }

    // A login over plain TCP: IceSSL still needs its configured CA file to load, so an
    // unrelated one is made there first.
    QSharedPointer<Strovex::SessionHelper> plainLogin()
    {
        const QString ca = QSettings(Strovex::instance()->configFileName(), QSettings::IniFormat)
                               .value(QStringLiteral("Ice/IceSSL.CAs"))
                               .toString();
        EXPECT_FALSE(ca.isEmpty());
        QTemporaryDir keys;
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       keys.filePath(QStringLiteral("other.key")), QStringLiteral("-out"), ca, QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=Some other CA")});
        EXPECT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAll().toStdString();
        const QString endpoints = live->server().routerClientEndpoints();
        const int port
            = endpoints.mid(endpoints.indexOf(QStringLiteral("-p ")) + 3).section(QLatin1Char(' '), 0, 0).toInt();
        Strovex::SessionHelperFactory factory(std::make_shared<Strovex::MemoryCredentialStore>());
        factory.setRouterHost(QStringLiteral("127.0.0.1"));
        factory.setRouterPort(port);
        factory.setAllowInsecureTcp(true);
        QString reason;
        auto helper = factory.connect(live->server().adminName(), live->server().adminPassword(), reason,
                                      live->dispatchTarget());
        EXPECT_TRUE(helper) << reason.toStdString();
        return helper;
    }
};

TEST_F(PlainUserManagerTest, PasswordsAreNotSentUnencrypted)
{
    LogoutAtEnd end;
    auto helper = plainLogin();
    ASSERT_TRUE(helper);
    ASSERT_FALSE(helper->isSecure());
    QsmClient::Session::create(helper);
    ASSERT_TRUE(QsmClient::Session::load());
    Session* session = Session::instance();
    UserManager* users = session->userManager();
    QSignalSpy errors(users, &UserManager::userErrorOccured);
    const long long seq = live->lastSeq();
    users->cloneUser(session->user(), password, 2, false);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().contains(QStringLiteral("not encrypted")));
    // A round trip on the same connection: a request sent before it has been logged.
    EXPECT_NO_THROW(sync(helper->master()->ice_pingAsync()));
    for (const auto& call : live->calls(seq))
        EXPECT_NE(call.operation, "cloneUser");
    // Nor is a current password to be checked: refused at once.
    std::optional<UserManager::PasswordCheck> checked;
    users->checkPassword(session->user()->name, live->server().adminPassword(), users,
                         [&](UserManager::PasswordCheck result, const QString&) { checked = result; });
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, UserManager::PasswordCheck::Refused);
}

} // namespace
