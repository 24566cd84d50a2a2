// Large topologies through a live glacier2router (TLS) + master with the stand-in, with the
// real client model and workspace (offscreen): for each size (default 5,000 and 10,000
// entities, one wire per five entities), "Small lab" grown to it on the master;
// - the login and session load while the master holds it, beside the same login while
//   the master holds no topology, in the same run (goal: within 2 s, whatever the size);
// - its first open in the workspace, then its close and unload, then its reopening: the
//   first progress line on screen (goal: within 0.5 s), the longest stretch with none, the
//   view made, drawn, and idle (no reply or push handled for 250 ms; goal: drawn and idle
//   within 3 s), with the CPU each program spent.
//
// topology_reopen_bench [N...] [--runs R] (logins per median, default 3) [--login-only]
//     [--router-property KEY=VALUE]... (a router setting to measure, over the shipped file)

#include "bench/campusclient.h"
#include "bench/goals.h"
#include "bench/processcpu.h"
#include "bench/wakingwait.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/catalog/entityinfo.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "testsupport/clientfixture.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"

#include <Ice/Ice.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <vector>

namespace {

using BenchWait::runUntil;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Replies and pushes the GUI thread handles (the framework posts them as events, one for
// the units that wait together).
class DispatchCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == Strovex::DispatchEvent::EventType) {
            ++count;
            last.start();
        }
        return false;
    }
    qint64 count = 0;
    QElapsedTimer last;
};

DispatchCounter* dispatches = nullptr;

// The GUI thread's longest stretch without turning its event loop (a 5 ms timer's gaps),
// in all and by the phase of an opening in which it began.
struct StallWatch
{
    enum Phase { Loading, Drawing, Settling, Phases };
    QTimer tick;
    QElapsedTimer since;
    qint64 worst = 0;
    Phase phase = Loading;
    Phase gapBegan = Loading;
    qint64 worstIn[Phases] = {};

    StallWatch()
    {
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 gap = since.restart();
            worst = std::max(worst, gap);
            worstIn[gapBegan] = std::max(worstIn[gapBegan], gap);
            gapBegan = phase;
        });
    }
    void start()
    {
        worst = 0;
        phase = gapBegan = Loading;
        std::fill(std::begin(worstIn), std::end(worstIn), 0);
        since.start();
        tick.start();
    }
    double stop()
    {
        tick.stop();
        return double(worst);
    }
};

// Runs until nothing was dispatched for quietMs (at most boundMs); the time of the last
// dispatch on `clock`, in ms.
double waitIdle(const QElapsedTimer& clock, int quietMs, int boundMs)
{
    dispatches->last.start();
    qint64 lastAt = clock.elapsed();
    qint64 seen = dispatches->count;
    QElapsedTimer bound;
    bound.start();
    QTimer tick;
    tick.start(10);
    runUntil(
        [&] {
            if (dispatches->count != seen) {
                seen = dispatches->count;
                lastAt = clock.elapsed();
            }
            return clock.elapsed() - lastAt >= quietMs || bound.elapsed() > boundMs;
        },
        boundMs + quietMs);
    return double(lastAt);
}

// The bench's own connection, and "Small lab" there.
struct Remote : CampusBench::Remote
{
    long long entryId = 0;
    QUuid smallLab;
};

// Grows "Small lab" on the master to `count` entities (copies of one of its domains, 100
// requests in flight) and one wire between each pair of new entities up to count / 5
// wires; then saves it, so that closing it asks nothing.
bool grow(const Remote& remote, int count)
{
    const auto topology = sync(remote.manager->loadTopologyAsync(remote.entryId));
    if (!topology)
        return false;
    int have = 0;
    QSet<QString> taken;
    const std::shared_ptr<Qsm::DomainEntry> domain = CampusBench::firstDomain(topology, &have, &taken);
    if (!domain)
        return false;
    const int side = 80;
    sync(topology->setLayoutOptionsAsync(
        Qsm::TopologyLayoutOptions{20 + side * 145, 20 + (count / side + 1) * 160, QStringLiteral("#ffffff"), false}));
    std::deque<std::future<Qsm::EntityTopologyLinkStruct>> inFlight;
    auto collect = [&] {
        inFlight.front().get();
        inFlight.pop_front();
    };
    for (int i = have; i < count; ++i) {
        const auto copy = CampusBench::freshCopy(domain, QStringLiteral("bench-%1").arg(i), taken);
        auto layout = std::make_shared<Qsm::EntityLayout>();
        layout->x = 20 + (i % side) * 145;
        layout->y = 20 + (i / side) * 160;
        inFlight.push_back(topology->createEntityFromEntryAsync(copy, layout, {}));
        if (inFlight.size() >= 100)
            collect();
    }
    while (!inFlight.empty())
        collect();
    // Wires between pairs of entities that have none yet.
    const auto now = sync(topology->getEntitiesAsync());
    const auto linked = sync(topology->getTopologyLinksAsync());
    int wires = 0;
    for (auto it = linked.cbegin(); it != linked.cend(); ++it)
        wires += it.value().isEmpty() ? 0 : 1;
    QList<long long> unwired;
    QSet<QString> plugged;
    for (auto it = linked.cbegin(); it != linked.cend(); ++it) {
        for (const Qsm::TopologyLink& link : it.value())
            plugged.insert(link.entityEndpoint.section(QLatin1Char(':'), 0, 0));
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (!linked.contains(it.key()) && !plugged.contains(QString::number(it.key())))
            unwired << it.key();
    }
    std::deque<std::future<Qsm::EntityTopologyLinkStruct>> wiring;
    for (int i = 0; wires < count / 5 && i + 1 < unwired.size(); i += 2, ++wires) {
        auto wire = std::make_shared<Qsm::WireEntry>();
        wire->shortName = QStringLiteral("Wire");
        auto layout = std::make_shared<Qsm::WireLayout>();
        layout->fromX = 20 + (i % side) * 145;
        layout->fromY = 20 + (i / side) * 160;
        layout->toX = layout->fromX + 100;
        layout->toY = layout->fromY + 60;
        const Qsm::TopologyLinkList ends{
            Qsm::TopologyLink{nullptr, QStringLiteral("%1:0").arg(unwired.at(i)), QStringLiteral("-1:0")},
            Qsm::TopologyLink{nullptr, QStringLiteral("%1:0").arg(unwired.at(i + 1)), QStringLiteral("-1:1")}};
        wiring.push_back(topology->createEntityFromEntryAsync(wire, layout, ends));
        if (wiring.size() >= 100) {
            wiring.front().get();
            wiring.pop_front();
        }
    }
    while (!wiring.empty()) {
        wiring.front().get();
        wiring.pop_front();
    }
    sync(remote.manager->saveTopologyAsync(sync(topology->getIdAsync())));
    const auto links = sync(topology->getTopologyLinksAsync());
    std::printf("the master holds %d entities and %d wires\n",
                int(sync(topology->getEntitiesAsync()).size() - links.size()), int(links.size()));
    return true;
}

// Login and full session load; its wall time in ms, or -1.
double loginAndLoad(CorvanelTest::ClientServer& live)
{
    QElapsedTimer clock;
    clock.start();
    QString error;
    auto helper = live.login(&error);
    if (!helper) {
        std::fprintf(stderr, "login: %s\n", qPrintable(error));
        return -1;
    }
    QsmClient::Session::create(helper);
    // BENCH_STEPS=1: when each loading step began, for where the time goes.
    if (qEnvironmentVariableIsSet("BENCH_STEPS")) {
        QObject::connect(QsmClient::Session::instance(), &QsmClient::Session::stepInfo,
                         [clock](const QString& step, const QString&) {
                             std::printf("          %8.1f ms  %s\n", clock.nsecsElapsed() / 1e6, qPrintable(step));
                         });
        QObject::connect(
            QsmClient::Session::instance(), &QsmClient::Session::subInfo, [clock](const QString& info, int level) {
                if (level <= 4)
                    std::printf("          %8.1f ms    %s\n", clock.nsecsElapsed() / 1e6, qPrintable(info));
            });
    }
    if (!QsmClient::Session::load()) {
        std::fprintf(stderr, "session load failed\n");
        return -1;
    }
    return clock.nsecsElapsed() / 1e6;
}

void logout()
{
    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    if (!session)
        return;
    session->disconnectSession();
    runUntil([&] { return session.isNull(); }, 20000);
}

// The control channel on a connection of its own: a load's call log is larger than Ice's
// default 1 MB reply.
std::shared_ptr<StandinControl::ControlPrx> control;

// The calls the master logged since `seq`, the most frequent first.
void printCalls(const char* what, long long seq)
{
    std::map<std::string, int> counts;
    long long total = 0;
    for (const auto& call : control->calls(seq)) {
        const std::string kind = call.objectName.substr(0, call.objectName.find('-'));
        ++counts[kind + "/" + call.operation];
        ++total;
    }
    std::vector<std::pair<int, std::string>> byCount;
    for (const auto& [name, count] : counts)
        byCount.emplace_back(count, name);
    std::sort(byCount.rbegin(), byCount.rend());
    std::printf("        calls logged by the master during the %s: %lld;", what, total);
    for (size_t i = 0; i < byCount.size() && i < 40; ++i)
        std::printf(" %s %d,", byCount[i].second.c_str(), byCount[i].first);
    std::printf("\n");
}

long long lastSeq()
{
    const auto calls = control->calls(0);
    return calls.empty() ? 0 : calls.back().seq;
}

double medianLogin(CorvanelTest::ClientServer& live, int runs, std::vector<double>* all)
{
    for (int i = 0; i < runs; ++i) {
        const long long seq = lastSeq();
        const auto cpuBefore = BenchCpu::byProgram();
        const double ms = loginAndLoad(live);
        if (i == 0) {
            printCalls("login and session load", seq);
            std::printf("        CPU ms:");
            for (const auto& [program, spent] : BenchCpu::spent(cpuBefore, BenchCpu::byProgram()))
                std::printf(" %s %.0f", BenchCpu::role(program), spent);
            std::printf("\n");
        }
        logout();
        if (ms < 0) {
            all->push_back(std::nan("")); // a failed login is a run over any goal
            return -1;
        }
        all->push_back(ms);
    }
    return median(*all);
}

struct Opening
{
    double progressMs = -1;  // the first progress line painted
    double longestGapMs = 0; // the longest stretch before the drawing with no line shown
    double areaMs = -1;
    double drawnMs = -1;
    double idleMs = -1;
    double longestStallMs = 0; // the GUI thread's, from the request to idle
    // The same by where it began: before the content came, while drawing, drawn to idle.
    double stallMs[StallWatch::Phases] = {};
    int items = 0;
    std::map<std::string, double> cpu;
};

// Opens the topology in the workspace; each figure from the request on.
bool open(Qsv::TopologyWidget* workspace, const QUuid& uuid, Opening* run)
{
    QsmClient::TopologyEntry* entry = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(uuid);
    if (!entry) {
        std::fprintf(stderr, "no catalog entry\n");
        return false;
    }
    // The bench's own read of the master's log (megabytes after a large load) stays
    // outside the clock and the CPU figures.
    const long long seq = lastSeq();
    const auto cpuBefore = BenchCpu::byProgram();
    QElapsedTimer clock;
    clock.start();
    bool drawn = false;
    QObject watch;
    qint64 lastShown = 0;
    // A progress line shown: the workspace's opening line or the view's own.
    auto lineShown = [&] {
        for (auto* label : workspace->findChildren<QLabel*>()) {
            const QString name = label->objectName();
            if ((name == QLatin1String("openingProgress") || name == QLatin1String("drawingProgress"))
                && label->isVisible())
                return true;
        }
        return false;
    };
    // Paints of either line: the first is when a user sees it.
    struct PaintSpy : QObject
    {
        std::function<void()> painted;
        bool eventFilter(QObject* receiver, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && painted
                && (receiver->objectName() == QLatin1String("openingProgress")
                    || receiver->objectName() == QLatin1String("drawingProgress")))
                painted();
            return false;
        }
    } spy;
    // On the application: a line may be shown and painted inside the opening's own call.
    qApp->installEventFilter(&spy);
    spy.painted = [&] {
        if (run->progressMs < 0)
            run->progressMs = clock.nsecsElapsed() / 1e6;
    };
    StallWatch stalls;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &watch, [&] {
        if (drawn)
            return;
        const qint64 now = clock.elapsed();
        if (lineShown())
            lastShown = now;
        else
            run->longestGapMs = std::max(run->longestGapMs, double(now - lastShown));
    });
    sampler.start(10);
    QMetaObject::Connection opened = QObject::connect(
        workspace, &Qsv::TopologyWidget::topologyOpened, &watch, [&](QsmClient::Topology* topology) {
            if (topology->getUuid() != uuid)
                return;
            run->areaMs = clock.nsecsElapsed() / 1e6;
            Qsv::TopologyViewArea* area = workspace->areaOf(uuid);
            QObject::connect(area, &Qsv::TopologyViewArea::drawn, &watch, [&] {
                run->drawnMs = clock.nsecsElapsed() / 1e6;
                drawn = true;
                stalls.phase = StallWatch::Settling;
            });
            // Ahead of the area's own handler, which makes the first items.
            if (topology->isContentLoaded())
                stalls.phase = StallWatch::Drawing;
            else
                QObject::connect(topology, &QsmClient::Topology::contentLoaded, &watch, [&] {
                    if (!drawn)
                        stalls.phase = StallWatch::Drawing;
                });
        });
    stalls.start();
    workspace->openTopology(entry);
    // Held open already: the area may have been made inside the call.
    const bool ok = runUntil([&] { return drawn; }, 180000);
    QObject::disconnect(opened);
    if (!ok) {
        // The session may be gone: a GUI thread busy past the router's session timeout.
        QsmClient::Session* session = QsmClient::Session::instance();
        QsmClient::TopologyManager* manager = session ? session->topologyManager() : nullptr;
        QsmClient::Topology* held = manager ? manager->topologyByUUID(uuid) : nullptr;
        std::fprintf(stderr,
                     "not drawn within 180 s: session %s, view made %s, the topology %s, its content %s, opening "
                     "line %s\n",
                     session && session->connected() ? "connected" : "gone", run->areaMs >= 0 ? "yes" : "no",
                     held ? "held" : "not held", held && held->isContentLoaded() ? "loaded" : "not loaded",
                     lineShown() ? "shown" : "hidden");
        return false;
    }
    run->idleMs = std::max(run->drawnMs, waitIdle(clock, 250, 60000));
    run->longestStallMs = stalls.stop();
    for (int phase = 0; phase < StallWatch::Phases; ++phase)
        run->stallMs[phase] = double(stalls.worstIn[phase]);
    run->cpu = BenchCpu::spent(cpuBefore, BenchCpu::byProgram());
    printCalls("opening", seq);
    if (Qsv::TopologyViewArea* area = workspace->areaOf(uuid))
        run->items = area->entityGraphics().size();
    return true;
}

void printOpening(const char* what, int size, const Opening& run)
{
    std::printf("%-7s %6d entities (%d items): progress line painted %8.1f ms, longest without one %7.1f ms; view "
                "made %8.1f ms, drawn %8.1f ms, idle %8.1f ms; the GUI thread's longest stall %.1f ms (begun "
                "loading %.1f, drawing %.1f, drawn to idle %.1f)\n",
                what, size, run.items, run.progressMs, run.longestGapMs, run.areaMs, run.drawnMs, run.idleMs,
                run.longestStallMs, run.stallMs[StallWatch::Loading], run.stallMs[StallWatch::Drawing],
                run.stallMs[StallWatch::Settling]);
    std::printf("        CPU ms:");
    double total = 0;
    for (const auto& [program, ms] : run.cpu) {
        std::printf(" %s %.0f", BenchCpu::role(program), ms);
        total += ms;
    }
    std::printf(" (all %.0f)\n", total);
}

// A window with the workspace, as the client shows it.
std::unique_ptr<QMainWindow> makeWindow(Qsv::TopologyWidget** workspace)
{
    auto window = std::make_unique<QMainWindow>();
    *workspace = new Qsv::TopologyWidget(window.get());
    (*workspace)->init(nullptr);
    window->setCentralWidget(*workspace);
    window->resize(1500, 900);
    window->show();
    return window;
}

} // namespace

// BENCH_SLOW_EVENTS=MS: every event the GUI thread took longer than MS to deliver, with its
// receiver (and the receiver's parent), for where a stall comes from.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    qint64 slowMs = qEnvironmentVariableIntValue("BENCH_SLOW_EVENTS");

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (slowMs <= 0)
            return QApplication::notify(receiver, event);
        // Read first: the event may delete its receiver.
        const int type = event->type();
        const char* kind = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const char* parent = receiver->parent() ? receiver->parent()->metaObject()->className() : "-";
        QElapsedTimer took;
        took.start();
        const bool done = QApplication::notify(receiver, event);
        if (took.elapsed() >= slowMs)
            std::fprintf(stderr, "slow event %lld ms: type %d to %s \"%s\" (in %s)\n", (long long)took.elapsed(), type,
                         kind, qPrintable(name), parent);
        return done;
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    std::vector<int> sizes;
    int runs = 3;
    bool loginOnly = false;
    CorvanelTest::LiveServerOptions options = CorvanelTest::ClientServer::deployedOptions();
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--login-only")
            loginOnly = true;
        else if (QByteArray(argv[i]) == "--router-property" && i + 1 < argc) {
            const QString setting = QString::fromLocal8Bit(argv[++i]);
            options.routerProperties.insert(setting.section(QLatin1Char('='), 0, 0),
                                            setting.section(QLatin1Char('='), 1));
        } else if (QByteArray(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (atoi(argv[i]) > 0)
            sizes.push_back(atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = {5000, 10000};
    dispatches = new DispatchCounter;
    app.installEventFilter(dispatches);

    CorvanelTest::ClientServer live;
    QString error;
    if (!live.start(&error, options)) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    Ice::InitializationData controlData;
    controlData.properties = Ice::createProperties();
    controlData.properties->setProperty("Ice.MessageSizeMax", "262144");
    Ice::CommunicatorHolder controlHolder(controlData);
    control = Ice::uncheckedCast<StandinControl::ControlPrx>(
        controlHolder.communicator()->stringToProxy(live.control()->ice_toString()));
    Remote remote;
    if (!CampusBench::connectRemote(live, &remote))
        return 1;
    remote.smallLab = remote.uuid(QStringLiteral("Small lab"), &remote.entryId);
    if (!remote.entryId) {
        std::fprintf(stderr, "no seeded topology \"Small lab\"\n");
        return 1;
    }
    for (const long long id : sync(remote.manager->getTopologiesAsync()))
        sync(remote.manager->unloadTopologyAsync(id));

    std::vector<double> emptyLogins;
    const double empty = medianLogin(live, runs, &emptyLogins);
    std::printf("login and session load, no topology on the master: median %.1f ms of %d\n", empty, runs);

    for (const int size : sizes) {
        QElapsedTimer growing;
        growing.start();
        // A call the master or the router fails ends the run with what failed, not an abort.
        bool grown = false;
        try {
            grown = grow(remote, size);
        } catch (const Ice::Exception& e) {
            std::fprintf(stderr, "growing \"Small lab\" to %d entities failed: %s\n", size, e.what());
        }
        if (!grown) {
            std::fprintf(stderr, "could not grow \"Small lab\" to %d entities\n", size);
            return 1;
        }
        std::printf("grown to %d entities in %.1f s\n", size, growing.elapsed() / 1000.0);
        std::fflush(stdout);

        std::vector<double> logins;
        const double held = medianLogin(live, runs, &logins);
        std::printf("login   %6d entities held by the master: median %.1f ms of %d (", size, held, runs);
        for (size_t i = 0; i < logins.size(); ++i)
            std::printf("%s%.1f", i ? ", " : "", logins[i]);
        std::printf("), %.2f x the empty platform's %.1f ms\n", empty > 0 ? held / empty : 0, empty);
        BenchVerdict::report(BenchGoals::everyRunMs("login and session load, the topology held by the master", 2000),
                             logins);
        std::fflush(stdout);
        if (loginOnly)
            continue;

        if (loginAndLoad(live) < 0)
            return 1;
        Qsv::TopologyWidget* workspace = nullptr;
        auto window = makeWindow(&workspace);
        Opening first;
        if (!open(workspace, remote.smallLab, &first))
            return 1;
        printOpening("open", size, first);
        // Closed and unloaded as the user does it, to the master's push and the client
        // quiet again.
        QElapsedTimer unloading;
        unloading.start();
        StallWatch unloadStalls;
        unloadStalls.start();
        workspace->closeAndUnloadTopologySlot();
        QsmClient::TopologyManager* manager = QsmClient::Session::instance()->topologyManager();
        if (!runUntil([&] { return manager->topologyByUUID(remote.smallLab) == nullptr; }, 120000)) {
            std::fprintf(stderr, "not unloaded within 120 s\n");
            return 1;
        }
        const double unloaded = unloading.nsecsElapsed() / 1e6;
        const double quiet = waitIdle(unloading, 250, 60000);
        std::printf("unload  %6d entities: the master's push %.1f ms, the client idle %.1f ms; the GUI thread's "
                    "longest stall %.1f ms\n",
                    size, unloaded, quiet, unloadStalls.stop());
        Opening again;
        if (!open(workspace, remote.smallLab, &again))
            return 1;
        printOpening("reopen", size, again);
        // The line is the user's first sight of any opening; drawn and idle is the reopening's.
        const auto ms = [](double v) { return v >= 0 ? v : std::nan(""); };
        BenchVerdict::report(BenchGoals::everyRunMs("the progress line painted, each opening", 500),
                             {ms(first.progressMs), ms(again.progressMs)});
        BenchVerdict::report(BenchGoals::everyRunMs("the reopening drawn and idle", 3000), {ms(again.idleMs)});
        std::fflush(stdout);
        window.reset();
        logout();
    }
    return 0;
}
