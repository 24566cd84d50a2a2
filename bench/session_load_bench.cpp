// Login and full load of the client session through a live glacier2router (TLS) + master
// with the stand-in, on loopback: the median over 20 runs, the calls one load makes (call
// log) and those calls times the measured round trip beside it; then again with a 5 ms
// delay on every call the master serves. Each figure line is followed by the last load's
// calls by object and operation. With "users": the same against a store seeded with 10,000
// users (1,000 of them with an API key) beside the shipped store, in the same run: what the
// User Manager's loading adds. "users N" gives the master N dispatch threads instead of the
// shipped two.
//
// "gui [N [RUNS]]": the User Manager window (offscreen) over that store with 1,000 sessions
// opened with its API keys through the router and 5 ms on every call the master serves: the
// user manager's load, filter keystrokes through both proxies, role 259 on every row, the
// user editor's opening and the API key editor's owner list (RUNS runs each, 3 by default);
// with BENCH_OWNERS_SINGLE set, the master refuses the list form of the right tests, as
// one before it did: the reference of single tests.

#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "bench/processcpu.h"
#include "bench/wakingwait.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/common/tableview.h"
#include "gui/shared/widgets/usermanager/apikeyeditdialog.h"
#include "gui/shared/widgets/usermanager/apikeysmanagerwidget.h"
#include "gui/shared/widgets/usermanager/groupsmanagerwidget.h"
#include "gui/shared/widgets/usermanager/usereditdialog.h"
#include "gui/shared/widgets/usermanager/usermanagertabs.h"
#include "gui/shared/widgets/usermanager/usersmanagerwidget.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "strovex/server/accessrightshelper.h"
#include "testsupport/clientfixture.h"
#include "testsupport/liveclientinit.h"
#include "testsupport/seededstore.h"
#include "testsupport/waitfor.h"

#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/passwordhash.h"
#include "strovex/slice/acltarget.h"
#include "strovex/slice/master.h"

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures
{
    double loadMs = 0;
    double loginMs = 0;
    double calls = 0;
    double rttMs = 0;
    // Each run's load over the bound its own calls and round trip give.
    std::vector<double> overBound;
    // The last load's calls by object kind and operation: what repeats per item.
    std::map<std::string, int> operations;
};

// "nodeInfo-node1" and "transfer-<uuid>" count as one kind each.
std::string objectKind(const std::string& name)
{
    const size_t dash = name.find('-');
    return dash == std::string::npos ? name : name.substr(0, dash) + "-*";
}

bool measure(CorvanelTest::ClientServer& live, int runs, Figures* figures)
{
    std::vector<double> loads, logins, calls, rtts;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        auto helper = live.login(&error);
        if (!helper) {
            std::fprintf(stderr, "login: %s\n", qPrintable(error));
            return false;
        }
        logins.push_back(timer.nsecsElapsed() / 1e6);
        // The round trip of one call through the router, as the loading's calls make it.
        auto master = helper->master();
        std::vector<double> pings;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer ping;
            ping.start();
            sync(master->getNameAsync());
            pings.push_back(ping.nsecsElapsed() / 1e6);
        }
        rtts.push_back(median(pings));
        const long long seq = live.lastSeq();
        timer.restart();
        QsmClient::Session::create(helper);
        helper.reset();
        if (!QsmClient::Session::load()) {
            std::fprintf(stderr, "load failed\n");
            return false;
        }
        loads.push_back(timer.nsecsElapsed() / 1e6);
        const auto log = live.calls(seq);
        calls.push_back(double(log.size()));
        figures->overBound.push_back(loads.back() / (1.2 * calls.back() * rtts.back() + 50));
        figures->operations.clear();
        for (const auto& call : log)
            ++figures->operations[objectKind(call.objectName) + "." + call.operation];
        QPointer<QsmClient::Session> session(QsmClient::Session::instance());
        session->disconnectSession();
        TestSupport::waitFor([&] { return session.isNull(); }, 10000);
    }
    figures->loadMs = median(loads);
    figures->loginMs = median(logins);
    figures->calls = median(calls);
    figures->rttMs = median(rtts);
    return true;
}

void print(const char* label, const Figures& f, int runs = 20)
{
    const double bound = 1.2 * f.calls * f.rttMs + 50;
    std::printf("%-22s load %8.1f ms (median of %d)  login %7.1f ms  calls/load %4.0f  RTT %6.2f ms  "
                "calls x RTT %7.1f ms  bound of the medians %7.1f ms\n",
                label, f.loadMs, runs, f.loginMs, f.calls, f.rttMs, f.calls * f.rttMs, bound);
    BenchVerdict::report(BenchGoals::sessionLoadOverBound(), f.overBound, "  ");
    std::vector<std::pair<int, std::string>> byCount;
    for (const auto& [operation, count] : f.operations)
        byCount.emplace_back(count, operation);
    std::sort(byCount.rbegin(), byCount.rend());
    std::printf("  calls of the last load by object and operation:");
    for (const auto& [count, operation] : byCount)
        std::printf(" %s %d,", operation.c_str(), count);
    std::printf("\n");
}

constexpr int seededUsers = 10000;
constexpr int seededKeys = 1000;

// A store holding the administrator (the master adds its initial accounts only to a store
// without users), then `seededUsers` users "user00001"... and an API key for each of the
// first `seededKeys`. Every password is one digest made once: the master's hash is slow on
// purpose.
bool seedUsers(const QString& path, const QString& adminName, const QString& adminPassword, QString* error)
{
    const QString digest = Strovex::PasswordHash::digest(QStringLiteral("Bench-user-password-1"));
    return CorvanelTest::makeSeededStore(
        path,
        {QStringLiteral("INSERT INTO users (id, name, isEnabled, hsetid, firstname, lastname) "
                        "VALUES (1, '%1', 1, 1, '', '')")
             .arg(adminName),
         QStringLiteral("INSERT INTO auth (userName, password, salt) VALUES ('%1', '%2', '')")
             .arg(adminName, Strovex::PasswordHash::digest(adminPassword)),
         QStringLiteral("INSERT INTO acls (target, subject, rights, hsetid) VALUES ('*', 'u.1', '*', 1)"),
         // Created and modified on 2026-12-01: an existing user, whose editor tests his rights.
         QStringLiteral("INSERT INTO users (name, isEnabled, hsetid, firstname, lastname, createdOn, modifiedOn) "
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                        "SELECT printf('user%05d', i), 1, 1, printf('First%d', i), printf('Last%d', i), "
                        "1796083200000, 1796083200000 FROM n")
             .arg(seededUsers),
         QStringLiteral("INSERT INTO auth (userName, password, salt) SELECT name, '%1', '' FROM users "
                        "WHERE name LIKE 'user%'")
             .arg(digest),
         // Keys made from their owner's id (benchKey), so that the bench can log in with them.
         QStringLiteral("INSERT INTO api_keys (key, userId, description) SELECT printf('%08x-0000-4000-8000-%012x', "
                        "id, id), id, 'bench' FROM users WHERE name LIKE 'user%' ORDER BY id LIMIT ")
             // Not arg(): the printf format's "%01" would be taken for its first place.
             + QString::number(seededKeys)},
        error);
}

// The session load against the server `live` runs now, plain and with a 5 ms delay on
// every call.
bool measureBoth(CorvanelTest::ClientServer& live, int runs, int delayedRuns, const char* label)
{
    Figures plain;
    if (!measure(live, runs, &plain))
        return false;
    print(label, plain, runs);
    live.addFault("", "", StandinControl::FaultKind::Delay, -1, 5);
    Figures delayed;
    const bool ok = measure(live, delayedRuns, &delayed);
    live.resetFaults();
    if (ok)
        print((std::string(label) + ", 5 ms delay").c_str(), delayed, delayedRuns);
    return ok;
}

// Starts `live` over a store seeded as above, in `dir`. `masterThreads` 0: the shipped
// master's pool (two threads).
bool startSeeded(CorvanelTest::ClientServer& live, int masterThreads, const QTemporaryDir& dir)
{
    auto options = CorvanelTest::ClientServer::deployedOptions();
    options.masterThreads = masterThreads;
    options.adminPassword = QStringLiteral("Bench-admin-password-1");
    const QString store = dir.filePath(QStringLiteral("strovex.db"));
    QString error;
    QElapsedTimer seeding;
    seeding.start();
    if (!seedUsers(store, options.adminName, options.adminPassword, &error)) {
        std::fprintf(stderr, "seeding: %s\n", qPrintable(error));
        return false;
    }
    std::printf("store seeded with %d users and %d API keys in %.0f ms\n", seededUsers, seededKeys,
                seeding.nsecsElapsed() / 1e6);
    options.masterSettings.insert(QStringLiteral("Strovex/defaultDb"), store);
    if (!live.start(&error, options)) {
        std::fprintf(stderr, "live server over the seeded store: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// `masterThreads` 0: the shipped master's pool (two threads). The stand-in's delay sleeps in
// a dispatch thread, so with that pool the delayed load measures the master's throughput;
// a larger pool leaves the delay as a slow link's round trip.
int usersRun(int masterThreads)
{
    CorvanelTest::ClientServer live;
    QString error;
    auto shipped = CorvanelTest::ClientServer::deployedOptions();
    shipped.masterThreads = masterThreads;
    if (!live.start(&error, shipped)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    if (!measureBoth(live, 5, 3, "shipped store"))
        return 1;

    live.stop();
    QTemporaryDir dir;
    if (!startSeeded(live, masterThreads, dir))
        return 1;
    return measureBoth(live, 3, 1, "10,000 users") ? 0 : 1;
}

// ---- The User Manager window over the seeded store ("gui") ---------------------------

using OffscreenBench::loadAverage;

double msSince(const QElapsedTimer& clock) { return clock.nsecsElapsed() / 1e6; }

// The seeded key of the user with that id (see seedUsers).
std::string benchKey(long long userId)
{
    return QString::asprintf("%08llx-0000-4000-8000-%012llx", userId, userId).toStdString();
}

// Sessions opened with API keys through the router, each on a connection of its own, all
// from one communicator of the bench's own; they heartbeat, so the router keeps them.
class KeySessions
{
public:
    ~KeySessions()
    {
        if (_communicator)
            _communicator->destroy();
    }

    // Opens one session per key, all asked at once; false when one failed or the time ran out.
    bool open(const CorvanelTest::LiveServer& server, const std::vector<std::string>& keys, int timeoutMs)
    {
        _communicator = Ice::initialize(LiveTest::clientInitData(server));
        const auto router = Ice::checkedCast<Glacier2::RouterPrx>(_communicator->getDefaultRouter());
        const int acm = int(router->getACMTimeout());
        const Ice::Context apiKey{{"isApiKey", "1"}};
        // Ice answers in its own threads: each answer wakes this thread's loop.
        auto wake = [] {
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection);
        };
        for (size_t i = 0; i < keys.size(); ++i) {
            const auto own = router->ice_connectionId("key-" + std::to_string(i));
            own->createSessionAsync(
                keys[i], "",
                [this, own, acm, wake](std::shared_ptr<Glacier2::SessionPrx>) {
                    if (acm > 0)
                        own->ice_getCachedConnection()->setACM(acm, Ice::nullopt, Ice::ACMHeartbeat::HeartbeatAlways);
                    ++_opened;
                    wake();
                },
                [this, wake](std::exception_ptr failure) {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& e) {
                        std::lock_guard<std::mutex> lock(_mutex);
                        if (_firstFailure.empty())
                            _firstFailure = e.what();
                    }
                    ++_failed;
                    wake();
                },
                nullptr, apiKey);
        }
        const int asked = int(keys.size());
        BenchWait::runUntil([&] { return _opened + _failed == asked; }, timeoutMs);
        if (_failed > 0)
            std::fprintf(stderr, "%d API-key logins failed, first: %s\n", _failed.load(), _firstFailure.c_str());
        return _opened == asked;
    }

    int opened() const { return _opened; }

private:
    std::shared_ptr<Ice::Communicator> _communicator;
    std::atomic<int> _opened{0};
    std::atomic<int> _failed{0};
    std::mutex _mutex;
    std::string _firstFailure;
};

// Counts the paint events a widget gets.
class Paints : public QObject
{
public:
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Waits for the widget's next paint; false when none came within 10 s.
bool painted(QWidget* widget, Paints& paints, int before)
{
    widget->update();
    return BenchWait::runUntil([&] { return paints.count > before; }, 10000);
}

// One keystroke into the filter box as the keyboard gives it: press and release.
void typeKey(QWidget* box, char c)
{
    const int key = c == '\b'                         ? Qt::Key_Backspace
        : std::isdigit(static_cast<unsigned char>(c)) ? Qt::Key_0 + (c - '0')
                                                      : Qt::Key_A + (std::toupper(static_cast<unsigned char>(c)) - 'A');
    const QString text = c == '\b' ? QString() : QString(QLatin1Char(c));
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(box, &release);
}

// The User Manager window over 10,000 users with 1,000 API-key sessions open, every call
// the master serves delayed by 5 ms: the session's user manager load, the window's
// opening, the filter keystrokes through both proxies, role 259 on every row, the user
// editor's opening and the API key editor's owner list, each run printed with the load.
int guiRun(int masterThreads, int runs)
{
    CorvanelTest::ClientServer live;
    QTemporaryDir dir;
    if (!startSeeded(live, masterThreads, dir))
        return 1;
    const int threads = masterThreads > 0 ? masterThreads : 2;

    KeySessions keySessions;
    {
        std::vector<std::string> keys;
        // Users 2... hold the keys (the administrator is 1).
        for (long long id = 2; id < 2 + seededKeys; ++id)
            keys.push_back(benchKey(id));
        QElapsedTimer clock;
        clock.start();
        if (!keySessions.open(live.server(), keys, 120000)) {
            std::fprintf(stderr, "only %d API-key sessions opened\n", keySessions.opened());
            return 1;
        }
        std::printf("%d API-key sessions opened through the router in %.0f ms (no delay), load %.1f\n",
                    keySessions.opened(), msSince(clock), loadAverage());
    }

    const bool singleTests = qEnvironmentVariableIsSet("BENCH_OWNERS_SINGLE");
    if (singleTests) {
        // The stand-in applies the first fault that matches: the refusal goes before the delay.
        live.addFault("ACLManager", "testRightForObjects", StandinControl::FaultKind::Fail, -1, 0,
                      "::Ice::OperationNotExistException");
        std::printf("the master answers testRightForObjects as an unknown operation: single right tests\n");
    }
    live.addFault("", "", StandinControl::FaultKind::Delay, -1, 5);
    std::printf("every call the master serves now waits 5 ms first; master threads %d\n", threads);

    // (5) The session load, and within it the user manager's own.
    QString error;
    auto helper = live.login(&error);
    if (!helper) {
        std::fprintf(stderr, "login: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    QsmClient::Session::create(helper);
    helper.reset();
    QPointer<QsmClient::Session> session = QsmClient::Session::instance();
    double userManagerStart = -1, userManagerEnd = -1;
    QObject::connect(session, &QsmClient::Session::subInfo, [&](const QString& info, int) {
        if (userManagerStart < 0 && info == QLatin1String("[1/4] Populate 'Session List'"))
            userManagerStart = msSince(clock);
        if (info == QLatin1String("User Manager Loaded : Initialization"))
            userManagerEnd = msSince(clock);
    });
    const long long seq = live.lastSeq();
    if (!QsmClient::Session::load()) {
        std::fprintf(stderr, "session load failed\n");
        return 1;
    }
    const double loadMs = msSince(clock);
    const auto loadLog = live.calls(seq);
    const size_t loadCalls = loadLog.size();
    std::map<std::string, int> loadOperations;
    for (const auto& call : loadLog)
        ++loadOperations[objectKind(call.objectName) + "." + call.operation];
    QsmClient::UserManager* users = session->userManager();
    std::printf("session load %.0f ms, %zu calls; the user manager's part %.0f ms (from %.0f to %.0f ms): "
                "%d users, %d API keys, %d login sessions; load %.1f\n",
                loadMs, loadCalls, userManagerEnd - userManagerStart, userManagerStart, userManagerEnd,
                int(users->getUsers().size()), int(users->getApiKeys().size()), int(users->getSessionList().size()),
                loadAverage());
    std::printf("  calls of the load by object and operation, 100 or more:");
    for (const auto& [operation, count] : loadOperations)
        if (count >= 100)
            std::printf(" %s %d,", operation.c_str(), count);
    std::printf("\n");

    // The window, as the main window builds it: the shared models bound, then the tabs.
    Qsv::UsersModel usersModel;
    Qsv::GroupsModel groupsModel;
    clock.start();
    usersModel.initModel(users);
    groupsModel.initModel(users);
    const double modelsMs = msSince(clock);
    clock.start();
    // No main window here: its shared models are handed to the pages as it would.
    Qsv::UserManagerTabs tabs(nullptr);
    tabs.usersPage()->setUsersModel(&usersModel);
    tabs.groupsPage()->setGroupsModel(&groupsModel);
    tabs.resize(600, 450);
    Qsv::UsersManagerWidget* page = tabs.usersPage();
    Qsv::TableView* view = page->tableView();
    Paints viewPaints(view->viewport());
    tabs.show();
    if (!painted(view->viewport(), viewPaints, 0)) {
        std::fprintf(stderr, "the users table was never painted\n");
        return 1;
    }
    std::printf("models bound %.1f ms; window built and its users table painted %.1f ms; load %.1f\n", modelsMs,
                msSince(clock), loadAverage());

    // (1) Keystrokes in "Filter these resources...": the filter through both proxies, then
    // the table's next paint.
    QLineEdit* filter = page->filterLineEdit();
    QAbstractItemModel* shown = view->model();
    const std::string typed = "user0001";
    double worstTyped = 0, worstErased = 0;
    std::vector<double> keystrokes;
    for (int run = 0; run < runs; ++run) {
        std::printf("keystrokes run %d, load %.1f:", run + 1, loadAverage());
        for (size_t n = 0; n < 2 * typed.size(); ++n) {
            const bool erase = n >= typed.size();
            const int before = viewPaints.count;
            clock.start();
            typeKey(filter, erase ? '\b' : typed[n]);
            const double filtered = msSince(clock);
            if (!painted(view->viewport(), viewPaints, before)) {
                std::fprintf(stderr, "no paint after a keystroke\n");
                return 1;
            }
            const double total = msSince(clock);
            (erase ? worstErased : worstTyped) = std::max(erase ? worstErased : worstTyped, total);
            keystrokes.push_back(total);
            std::printf(" \"%s\" %d rows %.1f/%.1f ms,", qPrintable(filter->text()), shown->rowCount(), filtered, total);
        }
        std::printf("\n");
    }
    std::printf("keystroke (filter/to painted), worst typing %.1f ms, worst erasing %.1f ms\n", worstTyped, worstErased);
    BenchVerdict::report(BenchGoals::everyRunMs("a filter keystroke to the table painted", 50), keystrokes);

    // (2) Role 259 (connected) on every row through both proxies, beside role 257 (the id,
    // no lookup) over the same rows.
    for (int run = 0; run < runs; ++run) {
        const int rows = shown->rowCount();
        clock.start();
        int connected = 0;
        for (int row = 0; row < rows; ++row)
            connected += shown->index(row, 0).data(Qsv::UsersModel::ConnectedRole).toBool() ? 1 : 0;
        const double connectedMs = msSince(clock);
        clock.start();
        long long ids = 0;
        for (int row = 0; row < rows; ++row)
            ids += shown->index(row, 0).data(Qsv::UsersModel::UserIdRole).toLongLong();
        const double idMs = msSince(clock);
        std::printf(
            "role 259 on %d rows: %.2f ms (%d connected); role 257 on the same rows %.2f ms (%lld); load %.1f\n", rows,
            connectedMs, connected, idMs, ids, loadAverage());
    }

    // (3) The user editor over user00001 (it has a key session): its 29 right tests, built
    // and painted, beside the same number of tests asked together by the ACL manager alone.
    QsmClient::ACLManager* acl = session->aclManager();
    const auto cached = users->getUserById(2);
    if (!cached) {
        std::fprintf(stderr, "no user 2\n");
        return 1;
    }
    double worstEditor = 0;
    std::vector<double> editorOpenings;
    for (int run = 0; run < runs; ++run) {
        auto user = std::static_pointer_cast<Strovex::User>(cached->ice_clone());
        QString password;
        clock.start();
        auto* dialog = new Qsv::UserEditDialog(user, password, users->getGroupNamesHash(), page);
        dialog->setWindowFlag(Qt::Window);
        const double built = msSince(clock);
        Paints dialogPaints(dialog);
        dialog->show();
        if (!painted(dialog, dialogPaints, 0)) {
            std::fprintf(stderr, "the user editor was never painted\n");
            return 1;
        }
        const double open = msSince(clock);
        delete dialog;
        worstEditor = std::max(worstEditor, open);
        editorOpenings.push_back(open);
        // 29 rights, as the editor asks: one right for many targets would go as one list.
        QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
        for (const auto& right : acl->helper()->getRightList()) {
            if (tests.size() < 29)
                tests.append({cached, right->name});
        }
        clock.start();
        acl->testEachRight(tests, session->user());
        std::printf("user editor run %d: built %.1f ms, painted %.1f ms; 29 tests alone %.1f ms; load %.1f\n", run + 1,
                    built, open, msSince(clock), loadAverage());
    }
    std::printf("user editor worst %.1f ms\n", worstEditor);
    BenchVerdict::report(BenchGoals::everyRunMs("the user editor to painted", 500), editorOpenings);

    // (4) The API key editor's owner list: one right test per cached user, asked in lists
    // (or one by one with BENCH_OWNERS_SINGLE).
    Qsv::ApiKeysManagerWidget* keysPage = tabs.apiKeysPage();
    const int userCount = int(users->getUsers().size());
    auto ownerList = [&](const char* label, int run) -> double {
        // The stand-in's control calls share its busy dispatch threads: one timing out
        // leaves the call counts unknown, not the figure.
        long long before = -1;
        try {
            before = live.lastSeq();
        } catch (const Ice::Exception& e) {
            std::fprintf(stderr, "call log not read: %s\n", e.what());
        }
        const auto cpuBefore = BenchCpu::byProgram();
        clock.start();
        auto* dialog = new Qsv::ApiKeyEditDialog(-1, Qsv::ApiKeyEditDialog::Add, keysPage);
        const double built = msSince(clock);
        std::string cpu;
        for (const auto& [program, ms] : BenchCpu::spent(cpuBefore, BenchCpu::byProgram()))
            cpu += " " + program + " " + std::to_string(int(ms)) + " ms";
        Paints dialogPaints(dialog);
        dialog->show();
        if (!painted(dialog, dialogPaints, 0)) {
            std::fprintf(stderr, "the API key editor was never painted\n");
            delete dialog;
            return -1;
        }
        const double open = msSince(clock);
        auto* owners = dialog->findChild<QComboBox*>(QStringLiteral("userComboBox"));
        int lists = -1, singles = -1, calls = -1;
        try {
            if (before >= 0) {
                const auto logged = live.calls(before);
                calls = int(logged.size());
                lists = singles = 0;
                for (const auto& call : logged) {
                    lists += call.operation == "testRightForObjects";
                    singles += call.operation == "testRightForObject";
                }
            }
        } catch (const Ice::Exception& e) {
            std::fprintf(stderr, "call log not read: %s\n", e.what());
        }
        std::printf("owner list%s run %d: %d owners of %d users, %d calls (%d lists, %d single tests), built %.0f ms, "
                    "painted %.0f ms; load %.1f\n",
                    label, run + 1, owners ? owners->count() : -1, userCount, calls, lists, singles, built, open,
                    loadAverage());
        std::printf("  CPU spent while the list was built:%s\n", cpu.c_str());
        delete dialog;
        return open;
    };
    double worstOwners = 0;
    std::vector<double> ownerLists;
    for (int run = 0; run < std::min(runs, 2) && session; ++run) {
        const double open = ownerList(singleTests ? ", single tests" : "", run);
        if (open < 0)
            return 1;
        worstOwners = std::max(worstOwners, open);
        ownerLists.push_back(open);
    }
    std::printf("owner list worst %.0f ms\n", worstOwners);
    BenchVerdict::report(BenchGoals::everyRunMs("the API key editor's owner list", 1000), ownerLists);
    if (!session) {
        std::printf("the session was lost; the router's and the master's last output:\n%s\n%s\n",
                    qPrintable(live.server().routerOutput().right(4000)),
                    qPrintable(live.server().masterOutput().right(4000)));
        return 1;
    }

    try {
        live.resetFaults();
    } catch (const Ice::Exception& e) {
        std::fprintf(stderr, "faults not reset: %s\n", e.what());
    }
    tabs.hide();
    QPointer<QsmClient::Session> gone(session);
    session->disconnectSession();
    BenchWait::runUntil([&] { return gone.isNull(); }, 10000);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "gui") {
        // The key sessions' connections count against the file limits of this process and
        // of the router, which inherits them.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        OffscreenBench::Setting setting;
        // Each run's line as it comes, also into a file.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        QApplication app(argc, argv);
        return guiRun(argc > 2 ? std::atoi(argv[2]) : 0, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
    }
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "users")
        return usersRun(argc > 2 ? std::atoi(argv[2]) : 0);
    CorvanelTest::ClientServer live;
    QString error;
    if (!live.start(&error, CorvanelTest::ClientServer::deployedOptions())) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    constexpr int runs = 20;
    Figures plain;
    if (!measure(live, runs, &plain))
        return 1;
    print("loopback", plain);

    // Every call the master serves waits 5 ms first.
    live.addFault("", "", StandinControl::FaultKind::Delay, -1, 5);
    Figures delayed;
    const bool ok = measure(live, runs, &delayed);
    live.resetFaults();
    if (!ok)
        return 1;
    print("5 ms delay per call", delayed);
    return 0;
}
