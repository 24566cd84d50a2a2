// Opening a topology in the view area, through a live glacier2router (TLS) + master with
// the stand-in, on loopback: for "Campus" and for a topology of 1,000 entities, the client
// model's own opening (topology and content) beside the area's (every item drawn, then the
// first paint of the whole topology), both from the topology asked for, and the process's
// resident memory. Model and area in turns, each pair a share; offscreen unless a display is chosen. Then, on the 1,000-entity
// topology over the stand-in's two nodes, selectAll() plus getSelectionStatus() per call.
// Then a snapshot file of "Campus" at its own size: time and peak resident growth. Then 50
// catalog entries dropped at once on "Campus": to the 50 creation requests logged by the
// master and to the 50th entity item, beside the same 50 creations asked for through the
// client model alone.

#include "bench/campusclient.h"
#include "bench/goals.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "testsupport/clientfixture.h"
#include "testsupport/waitfor.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"

#include <Ice/Ice.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace Qsv {

// The view's drop handling past the payload, as its friend: what a drop of these ids at
// one point asks for.
class TopologyViewDropTest
{
public:
    static void request(TopologyView& view, const QList<qint64>& ids, QPoint at)
    {
        view._requestDroppedEntries(ids, at);
    }
    static QHash<qint64, QPoint> positions(const TopologyView& view, const QList<qint64>& ids, QPoint at)
    {
        return view._calculatePosition(ids, at);
    }
};

} // namespace Qsv

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

struct Run
{
    // Each from the opening's start (the topology asked for), as the model's own.
    double openMs = 0;  // topology opened and its content loaded, model only
    double itemsMs = 0; // to the area's drawn (every item made)
    double paintMs = 0; // to the end of the first paint after drawn
    double rssDeltaMiB = 0;
    int entities = 0;
};

bool measureOnce(CorvanelTest::ClientServer& live, const QUuid& uuid, bool withArea, Run* run)
{
    if (!CampusBench::loginAndLoad(live))
        return false;
    const double rssBefore = rssMiB();
    QElapsedTimer timer;
    timer.start();
    QPointer<QsmClient::Topology> topology = CampusBench::openTopology(uuid);
    if (!topology)
        return false;

    bool contentLoaded = false; // with the area: every item drawn
    bool painted = false;
    qint64 loadedAt = 0;
    std::unique_ptr<QWidget> window;
    if (withArea) {
        window = std::make_unique<QWidget>();
        window->resize(1280, 900);
        auto* area = new Qsv::TopologyViewArea(topology, window.get());
        area->resize(window->size());
        window->show();
        // The area draws its items over passes of the event loop; it says when the last is in.
        QObject::connect(area, &Qsv::TopologyViewArea::drawn, window.get(), [&, area] {
            run->itemsMs = timer.nsecsElapsed() / 1e6;
            contentLoaded = true;
            area->topologyView()->viewport()->update();
        });
        // Under callgrind (--instr-atstart=no), what the area adds is counted alone: from
        // its content's arrival to the end of the first paint of the whole topology.
        QObject::connect(area, &Qsv::TopologyViewArea::loadingEnded, window.get(),
                         [] { CALLGRIND_START_INSTRUMENTATION; });
        // The first paint once every item is drawn: the whole topology on screen.
        QObject::connect(area->topologyView(), &Qsv::ZoomingView::viewPainted, window.get(), [&] {
            if (!contentLoaded || painted)
                return;
            painted = true;
            // Posted now, served once this paint is over.
            QTimer::singleShot(0, window.get(), [&] {
                run->paintMs = timer.nsecsElapsed() / 1e6;
                CALLGRIND_STOP_INSTRUMENTATION;
            });
        });
    } else {
        QObject::connect(topology, &QsmClient::Topology::contentLoaded, topology, [&] {
            loadedAt = timer.nsecsElapsed();
            contentLoaded = true;
        });
        topology->loadContent();
    }
    const bool done = CampusBench::runUntil([&] { return contentLoaded && (!withArea || run->paintMs > 0); }, 120000);
    if (!withArea)
        run->openMs = loadedAt / 1e6;
    run->entities = topology ? topology->getEntities(false).size() : 0;
    run->rssDeltaMiB = rssMiB() - rssBefore;
    window.reset();
    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    session->disconnectSession();
    TestSupport::waitFor([&] { return session.isNull(); }, 10000);
    return done;
}

void report(const char* name, CorvanelTest::ClientServer& live, const QUuid& uuid, int runs)
{
    std::vector<double> opens, items, paints, shares, rssModel, rssArea;
    int entities = 0;
    bool failed = false;
    // The model alone (the reference) and the area in turns, each pair its own share.
    BenchVerdict::inTurns(
        runs,
        [&](int) {
            Run area;
            if (failed || !measureOnce(live, uuid, true, &area)) {
                failed = true;
                return;
            }
            items.push_back(area.itemsMs);
            paints.push_back(area.paintMs);
            rssArea.push_back(area.rssDeltaMiB);
            entities = area.entities;
        },
        [&](int) {
            Run model;
            if (failed || !measureOnce(live, uuid, false, &model)) {
                failed = true;
                return;
            }
            opens.push_back(model.openMs);
            rssModel.push_back(model.rssDeltaMiB);
        });
    if (failed) {
        std::fprintf(stderr, "%s: a run failed\n", name);
        return;
    }
    for (size_t i = 0; i < paints.size() && i < opens.size(); ++i) {
        // What the area adds to the model's opening, both counted from the opening's start.
        shares.push_back(opens[i] > 0 ? 100.0 * (paints[i] - opens[i]) / opens[i] : std::nan(""));
        std::printf("%-10s run %zu: model open %8.1f ms; area: drawn %7.1f ms, whole topology painted %7.1f ms "
                    "(+%.0f %% over the model)\n",
                    name, i + 1, opens[i], items[i], paints[i], shares.back());
    }
    const double open = median(opens);
    const double paint = median(paints);
    std::printf("%-10s %5d entities  model open %8.1f ms  area: drawn %7.1f ms, whole topology painted %7.1f ms "
                "(+%.0f %%)  RSS growth model %6.1f MiB, with area %6.1f MiB\n",
                name, entities, open, median(items), paint, open > 0 ? 100.0 * (paint - open) / open : 0.0,
                median(rssModel),
                median(rssArea));
    BenchGoals::Goal goal = BenchGoals::viewAreaShare();
    goal.figure = std::string(name) + ": " + goal.figure;
    BenchVerdict::report(goal, shares);
}

// selectAll() and getSelectionStatus() over every entity of the topology, all undefined
// (so the node map is built), in an area that has drawn them.
void reportSelection(CorvanelTest::ClientServer& live, const QUuid& uuid, int calls)
{
    QString error;
    auto helper = live.login(&error);
    if (!helper) {
        std::fprintf(stderr, "login: %s\n", qPrintable(error));
        return;
    }
    QsmClient::Session::create(helper);
    if (!QsmClient::Session::load())
        return;
    QPointer<QsmClient::Topology> topology = CampusBench::openTopology(uuid);
    if (!topology)
        return;
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 900);
    auto* area = new Qsv::TopologyViewArea(topology, window.get());
    window->show();
    bool ended = false;
    QObject::connect(area, &Qsv::TopologyViewArea::loadingEnded, window.get(), [&] { ended = true; });
    if (CampusBench::runUntil([&] { return ended; }, 120000)) {
        // The items are made right after the loading ends.
        QCoreApplication::processEvents();
        std::vector<double> perCall;
        int selected = 0;
        int nodes = 0;
        for (int i = 0; i < calls; ++i) {
            area->scene()->clearSelection();
            QElapsedTimer clock;
            clock.start();
            area->selectAll();
            const Qsv::SelectionStatus status = area->getSelectionStatus();
            perCall.push_back(clock.nsecsElapsed() / 1e3);
            selected = area->getSelectedEntities(false).size();
            nodes = status.nodeMap.size();
        }
        std::printf("selection  %5d selected entities over %d nodes: selectAll + getSelectionStatus %8.0f us per call "
                    "(median of %d)\n",
                    selected, nodes, median(perCall), calls);
    }
    window.reset();
    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    session->disconnectSession();
    TestSupport::waitFor([&] { return session.isNull(); }, 10000);
}

double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// A snapshot file of the whole topology at its own size, into a private home folder: the
// time of snapshotTopology() and how far the peak resident size rises above the resident
// size before it (the goal: under 1 s, and at most two copies of the picture alive).
void reportSnapshot(CorvanelTest::ClientServer& live, const QUuid& uuid, int runs)
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    if (!CampusBench::loginAndLoad(live))
        return;
    QPointer<QsmClient::Topology> topology = CampusBench::openTopology(uuid);
    if (!topology)
        return;
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 900);
    auto* area = new Qsv::TopologyViewArea(topology, window.get());
    window->show();
    bool ended = false;
    QObject::connect(area, &Qsv::TopologyViewArea::loadingEnded, window.get(), [&] { ended = true; });
    if (CampusBench::runUntil([&] { return ended; }, 120000)) {
        QCoreApplication::processEvents();
        std::vector<double> times, growths, referenceTimes;
        QSize size;
        // Each run timed beside the reference: the same picture, filled, drawn to once and
        // written the same way by plain Qt, without the scene.
        for (int i = 0; i < runs; ++i) {
            QFile refs(QStringLiteral("/proc/self/clear_refs"));
            if (refs.open(QIODevice::WriteOnly))
                refs.write("5"); // the peak starts again from the present size
            refs.close();
            const double before = rssMiB();
            QElapsedTimer clock;
            clock.start();
            area->snapshotTopology();
            times.push_back(clock.nsecsElapsed() / 1e6);
            growths.push_back(peakRssMiB() - before);
            size = QImage(area->lastSnapshotPath()).size();

            clock.restart();
            QPixmap reference(size);
            reference.fill(Qt::white);
            {
                QPainter painter(&reference);
                painter.drawLine(0, 0, size.width(), size.height());
            }
            reference.toImage().save(home.path() + QStringLiteral("/reference.png"), nullptr, 89);
            referenceTimes.push_back(clock.nsecsElapsed() / 1e6);
        }
        const double picture = size.width() * size.height() * 4 / (1024.0 * 1024.0);
        // The first run's growth is the one that counts: the heap keeps what it freed, so
        // later runs seldom grow at all.
        std::printf("snapshot   %dx%d (%.1f MiB a copy): first run %8.1f ms, peak RSS growth %6.1f MiB;"
                    " median of %d %8.1f ms, largest growth %6.1f MiB; reference (plain fill and save) %8.1f ms\n",
                    size.width(), size.height(), picture, times.front(), growths.front(), runs, median(times),
                    *std::max_element(growths.begin(), growths.end()), median(referenceTimes));
    }
    window.reset();
    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    session->disconnectSession();
    TestSupport::waitFor([&] { return session.isNull(); }, 10000);
    qputenv("HOME", savedHome);
}

// Adds `count` copies of the catalog entry "office-ap" to the entity catalog; their ids,
// empty on failure.
QList<qint64> addDropEntries(const std::shared_ptr<Qsm::MasterPrx>& master, int count)
{
    const auto catalog = sync(master->getEntityCatalogAsync());
    std::shared_ptr<Qsm::EntityEntry> seed;
    for (const long long id : sync(catalog->getEntriesAsync())) {
        const auto entry = sync(catalog->getEntityEntryAsync(id));
        if (entry && entry->shortName == QStringLiteral("office-ap"))
            seed = entry;
    }
    QList<qint64> ids;
    if (!seed)
        return ids;
    for (int i = 0; i < count; ++i) {
        auto copy = std::static_pointer_cast<Qsm::EntityEntry>(seed->ice_clone());
        copy->shortName = QStringLiteral("drop-%1").arg(i);
        copy->uuid = QUuid::createUuid();
        copy->isTemplate = false;
        const long long id = sync(catalog->addEntryAsync(copy));
        if (id <= 0)
            return {};
        ids << id;
    }
    return ids;
}

int loggedCreations(const CorvanelTest::ClientServer& live, long long since)
{
    int n = 0;
    for (const auto& call : live.calls(since))
        n += call.operation == "createEntityFromEntryId";
    return n;
}

struct DropRun
{
    double requestsMs = 0; // to the last creation request logged by the master
    double shownMs = 0;    // to the last entity item made (or, for the model, entity created)
};

// One session over "Campus": the entries dropped on an area's view, or (`viaArea` false)
// asked for one by one through the topology at the same points. The master's topologies
// are unloaded afterwards, which takes the new entities away and frees the entries.
bool measureDrop(CorvanelTest::ClientServer& live, const CampusBench::Remote& remote, const QUuid& uuid,
                 const QList<qint64>& ids, bool viaArea, DropRun* run)
{
    if (!CampusBench::loginAndLoad(live))
        return false;
    QPointer<QsmClient::Topology> topology = CampusBench::openTopology(uuid);
    bool ready = false;
    std::unique_ptr<QWidget> window;
    Qsv::TopologyViewArea* area = nullptr;
    if (topology && viaArea) {
        window = std::make_unique<QWidget>();
        window->resize(1280, 900);
        area = new Qsv::TopologyViewArea(topology, window.get());
        area->resize(window->size());
        window->show();
        QObject::connect(area, &Qsv::TopologyViewArea::loadingEnded, window.get(), [&] { ready = true; });
    } else if (topology) {
        QObject::connect(topology, &QsmClient::Topology::contentLoaded, topology, [&] { ready = true; });
        topology->loadContent();
    }
    bool done = topology && CampusBench::runUntil([&] { return ready; }, 120000);
    if (done) {
        QCoreApplication::processEvents(); // the items follow the end of the loading
        const QPoint at(topology->layout().options.width / 2, topology->layout().options.height / 2);
        // The points a drop there gives, from a view of the same scene size, made untimed.
        Qsv::TopologyView probe;
        probe.setSceneRect(0, 0, topology->layout().options.width, topology->layout().options.height, false);
        const QHash<qint64, QPoint> places = Qsv::TopologyViewDropTest::positions(probe, ids, at);
        int created = 0;
        QObject::connect(topology, &QsmClient::Topology::entityCreated, topology, [&] { ++created; });
        const int itemsBefore = area ? area->entityGraphics().size() : 0;
        const long long seq = live.lastSeq();
        QElapsedTimer timer;
        timer.start();
        if (area) {
            Qsv::TopologyViewDropTest::request(*area->topologyView(), ids, at);
        } else {
            for (qint64 id : ids) {
                auto layout = std::make_shared<Qsm::EntityLayout>();
                layout->x = places.value(id).x();
                layout->y = places.value(id).y();
                topology->createEntity(id, layout, {});
            }
        }
        const int count = ids.size();
        bool logged = false;
        done = CampusBench::runUntil(
            [&] {
                if (!logged && loggedCreations(live, seq) >= count) {
                    logged = true;
                    run->requestsMs = timer.nsecsElapsed() / 1e6;
                }
                const bool shown = area ? area->entityGraphics().size() >= itemsBefore + count : created >= count;
                if (logged && shown && run->shownMs == 0)
                    run->shownMs = timer.nsecsElapsed() / 1e6;
                return logged && shown;
            },
            60000);
    }
    window.reset();
    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    session->disconnectSession();
    TestSupport::waitFor([&] { return session.isNull(); }, 10000);
    for (const long long id : sync(remote.manager->getTopologiesAsync()))
        sync(remote.manager->unloadTopologyAsync(id));
    return done;
}

void reportDrop(CorvanelTest::ClientServer& live, const CampusBench::Remote& remote, const QUuid& uuid,
                const QList<qint64>& ids, int runs)
{
    std::vector<double> modelRequests, modelCreated, areaRequests, areaShown;
    for (int i = 0; i < runs; ++i) {
        DropRun model;
        DropRun area;
        if (!measureDrop(live, remote, uuid, ids, false, &model) || !measureDrop(live, remote, uuid, ids, true, &area)) {
            std::fprintf(stderr, "drop: a run failed\n");
            return;
        }
        modelRequests.push_back(model.requestsMs);
        modelCreated.push_back(model.shownMs);
        areaRequests.push_back(area.requestsMs);
        areaShown.push_back(area.shownMs);
    }
    std::printf("drop       %d entries on Campus (median of %d): dropped on the view: last request %7.1f ms, "
                "last item %7.1f ms; model alone: last request %7.1f ms, last entity %7.1f ms "
                "(the goal: under 1000 and 3000 ms)\n",
                ids.size(), runs, median(areaRequests), median(areaShown), median(modelRequests), median(modelCreated));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    CorvanelTest::ClientServer live;
    QString error;
    if (!live.start(&error, CorvanelTest::ClientServer::deployedOptions())) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    CampusBench::Remote remote;
    remote.helper = live.login(&error);
    if (!remote.helper) {
        std::fprintf(stderr, "login: %s\n", qPrintable(error));
        return 1;
    }
    auto master = Ice::uncheckedCast<Qsm::MasterPrx>(remote.helper->master());
    remote.manager = sync(master->getTopologyManagerAsync());
    remote.catalog = sync(master->getTopologyCatalogAsync());

    std::printf("view area opening, %d runs in turns with the model alone (the goal: the area adds at most 20 %%, "
                "to the first paint after the whole topology is drawn)\n",
                runs);
    report("Campus", live, remote.uuid(QStringLiteral("Campus")), runs);
    reportSnapshot(live, remote.uuid(QStringLiteral("Campus")), runs);
    for (const long long id : sync(remote.manager->getTopologiesAsync()))
        sync(remote.manager->unloadTopologyAsync(id));
    const QList<qint64> dropped = addDropEntries(master, 50);
    if (dropped.size() != 50) {
        std::fprintf(stderr, "could not add 50 catalog entries\n");
        return 1;
    }
    reportDrop(live, remote, remote.uuid(QStringLiteral("Campus")), dropped, runs);
    if (!CampusBench::grow(remote, 1000)) {
        std::fprintf(stderr, "could not grow a 1,000-entity topology\n");
        return 1;
    }
    report("1000", live, remote.uuid(QStringLiteral("Small lab")), runs);
    reportSelection(live, remote.uuid(QStringLiteral("Small lab")), 20);
    return 0;
}
