// Opening a topology in the view area, through a live glacier2router (TLS) + master with
// the stand-in, on loopback: for "Campus" and for a topology of 1,000 entities, the client
// model's own opening (topology and content) beside what the area adds once the content
// has arrived (items made, then the first paint), and the process's resident memory.
// Medians over the runs; offscreen unless a display is chosen. Then, on the 1,000-entity
// topology over the stand-in's two nodes, selectAll() plus getSelectionStatus() per call.
// Last, a snapshot file of "Campus" at its own size: time and peak resident growth.

#include "bench/campusclient.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "testsupport/clientfixture.h"
#include "testsupport/waitfor.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/topologyentry.h"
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
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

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

struct Remote
{
    QSharedPointer<Strovex::SessionHelper> helper;
    std::shared_ptr<Qsm::TopologyManagerPrx> manager;
    std::shared_ptr<Qsm::TopologyCatalogPrx> catalog;

    QUuid uuid(const QString& name, long long* entryId = nullptr) const
    {
        for (const long long id : sync(catalog->getEntriesAsync())) {
            const auto entry = sync(catalog->getTopologyEntryAsync(id));
            if (entry->shortName == name) {
                if (entryId)
                    *entryId = id;
                return entry->uuid;
            }
        }
        return QUuid();
    }
};

// Grows "Small lab" to `count` entities with copies of one of its domains, on a grid.
bool grow(const Remote& remote, int count)
{
    long long entryId = 0;
    if (remote.uuid(QStringLiteral("Small lab"), &entryId).isNull())
        return false;
    const auto topology = sync(remote.manager->loadTopologyAsync(entryId));
    if (!topology)
        return false;
    std::shared_ptr<Qsm::DomainEntry> domain;
    int have = 0;
    const auto entities = sync(topology->getEntitiesAsync());
    const auto links = sync(topology->getTopologyLinksAsync());
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        if (links.contains(it.key()))
            continue;
        ++have;
        if (!domain)
            domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(sync(it.value()->getEntryAsync()));
    }
    if (!domain)
        return false;
    sync(topology->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{6000, 4200, QStringLiteral("#ffffff"), false}));
    for (int i = have; i < count; ++i) {
        auto copy = std::static_pointer_cast<Qsm::DomainEntry>(domain->ice_clone());
        copy->shortName = QStringLiteral("bench-%1").arg(i);
        auto layout = std::make_shared<Qsm::EntityLayout>();
        layout->x = 20 + (i % 40) * 145;
        layout->y = 20 + (i / 40) * 160;
        sync(topology->createEntityFromEntryAsync(copy, layout, {}));
    }
    return true;
}

struct Run
{
    double openMs = 0;  // topology opened and its content loaded, model only
    double itemsMs = 0; // contentLoaded to the end of the area's item making
    double paintMs = 0; // contentLoaded to the end of the first paint after it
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

    bool contentLoaded = false;
    bool painted = false;
    qint64 loadedAt = 0;
    std::unique_ptr<QWidget> window;
    if (withArea) {
        window = std::make_unique<QWidget>();
        window->resize(1280, 900);
        auto* area = new Qsv::TopologyViewArea(topology, window.get());
        area->resize(window->size());
        window->show();
        // Runs after the area's own handling of the same signal.
        QObject::connect(topology, &QsmClient::Topology::contentLoaded, window.get(), [&, area] {
            run->itemsMs = (timer.nsecsElapsed() - loadedAt) / 1e6;
            contentLoaded = true;
            area->topologyView()->viewport()->update();
        });
        QObject::connect(area, &Qsv::TopologyViewArea::loadingEnded, window.get(),
                         [&] { loadedAt = timer.nsecsElapsed(); });
        QObject::connect(area->topologyView(), &Qsv::ZoomingView::viewPainted, window.get(), [&] {
            if (!contentLoaded || painted)
                return;
            painted = true;
            // Posted now, served once this paint is over.
            QTimer::singleShot(0, window.get(), [&] { run->paintMs = (timer.nsecsElapsed() - loadedAt) / 1e6; });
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
    std::vector<double> opens, items, paints, rssModel, rssArea;
    int entities = 0;
    for (int i = 0; i < runs; ++i) {
        Run model;
        Run area;
        if (!measureOnce(live, uuid, false, &model) || !measureOnce(live, uuid, true, &area)) {
            std::fprintf(stderr, "%s: a run failed\n", name);
            return;
        }
        opens.push_back(model.openMs);
        items.push_back(area.itemsMs);
        paints.push_back(area.paintMs);
        rssModel.push_back(model.rssDeltaMiB);
        rssArea.push_back(area.rssDeltaMiB);
        entities = area.entities;
    }
    const double open = median(opens);
    const double paint = median(paints);
    std::printf("%-10s %5d entities  model open %8.1f ms  area: items %7.1f ms, first paint %7.1f ms (+%.0f %%)"
                "  RSS growth model %6.1f MiB, with area %6.1f MiB\n",
                name, entities, open, median(items), paint, open > 0 ? 100.0 * paint / open : 0.0, median(rssModel),
                median(rssArea));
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
    Remote remote;
    remote.helper = live.login(&error);
    if (!remote.helper) {
        std::fprintf(stderr, "login: %s\n", qPrintable(error));
        return 1;
    }
    auto master = Ice::uncheckedCast<Qsm::MasterPrx>(remote.helper->master());
    remote.manager = sync(master->getTopologyManagerAsync());
    remote.catalog = sync(master->getTopologyCatalogAsync());

    std::printf("view area opening, median of %d runs (the goal: the area adds at most 20 %%)\n", runs);
    report("Campus", live, remote.uuid(QStringLiteral("Campus")), runs);
    reportSnapshot(live, remote.uuid(QStringLiteral("Campus")), runs);
    if (!grow(remote, 1000)) {
        std::fprintf(stderr, "could not grow a 1,000-entity topology\n");
        return 1;
    }
    report("1000", live, remote.uuid(QStringLiteral("Small lab")), runs);
    reportSelection(live, remote.uuid(QStringLiteral("Small lab")), 20);
    return 0;
}
