// The load balancer dialog over "Small lab" grown to 500 entities, on 20 nodes (18 added
// through the stand-in's control channel), offscreen: the dialog's opening over every
// entity (two persistent editors a row), then a computed placement for every row: the
// time from Compute to the controls back, beside the same request's round trip through
// the client alone (the reference), and the node slot's calls per row while the reply is
// applied. Goals: open under 1.5 s, reply under 0.5 s, one call per changed row.
#include "bench/campusclient.h"
#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "gui/shared/widgets/loadbalancer/listnodedelegate.h"
#include "gui/shared/widgets/loadbalancer/loadbalancerdialog.h"
#include "gui/shared/widgets/loadbalancer/loadbalancermodel.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/platform/platformmonitor.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHash>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtPlugin>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Entities = 500;
constexpr int Nodes = 20;
constexpr int Runs = 5;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const OffscreenBench::Setting setting;
    QApplication app(argc, argv);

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
    const auto master = Ice::uncheckedCast<Qsm::MasterPrx>(remote.helper->master());
    remote.manager = sync(master->getTopologyManagerAsync());
    remote.catalog = sync(master->getTopologyCatalogAsync());
    long long entryId = 0;
    const QUuid uuid = remote.uuid(QStringLiteral("Small lab"), &entryId);
    if (!CampusBench::grow(remote, Entities)) {
        std::fprintf(stderr, "could not grow a %d-entity topology\n", Entities);
        return 1;
    }
    sync(remote.manager->unloadTopologyAsync(entryId));
    for (int i = 2; i < Nodes; ++i)
        live.control()->addNode(QStringLiteral("bench%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), 64, 262144);

    if (!CampusBench::loginAndLoad(live))
        return 1;
    QsmClient::PlatformMonitor* monitor = QsmClient::Session::instance()->platformMonitor();
    if (!CampusBench::runUntil([&] { return monitor->getNodeNames().size() == Nodes; }, 60000)) {
        std::fprintf(stderr, "the nodes did not all arrive\n");
        return 1;
    }
    const QPointer<QsmClient::Topology> topology = CampusBench::openTopology(uuid);
    if (topology)
        topology->loadContent();
    if (!topology || !CampusBench::runUntil([&] { return topology->isContentLoaded(); }, 120000)) {
        std::fprintf(stderr, "the topology did not load\n");
        return 1;
    }
    const int entities = topology->getEntities(false).size();

    std::vector<double> opens, replies, roundTrips;
    int rows = 0;
    int changedRows = 0;
    int slotCalls = 0;
    int mostCallsPerRow = 0;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto* dialog = new Qsv::LoadBalancerDialog({}, topology, nullptr);
        dialog->show();
        QCoreApplication::sendPostedEvents();
        opens.push_back(clock.nsecsElapsed() / 1e6);

        auto* table = dialog->findChild<QTableView*>(QStringLiteral("tableView"));
        auto* compute = dialog->findChild<QPushButton*>(QStringLiteral("buttonCompute"));
        auto* progress = dialog->findChild<QProgressBar*>();
        auto* delegate = dialog->findChild<Qsv::ListNodeDelegate*>();
        if (!table || !compute || !progress || !delegate || !compute->isEnabled()) {
            std::fprintf(stderr, "the dialog is not ready to compute\n");
            return 1;
        }
        rows = table->model()->rowCount();
        // Each row's node slot calls while the reply is applied, and the rows whose node
        // text changed.
        QHash<qint64, int> calls;
        QHash<qint64, QString> before;
        for (int row = 0; row < rows; ++row) {
            const qint64 id = table->model()->index(row, 0).data(Qsv::LoadBalancerModel::EntityIdRole).toLongLong();
            const QModelIndex node = table->model()->index(row, Qsv::LoadBalancerModel::NodeColumn);
            before.insert(id, node.data().toString());
            if (Qsv::ComboboxToNode* forwarder = delegate->forwarder(id))
                QObject::connect(forwarder, &Qsv::ComboboxToNode::comboboxChange, dialog, [&calls, id] { ++calls[id]; });
        }
        const auto editing = [&] { return table->isEnabled() && !progress->isVisible(); };
        clock.restart();
        compute->click();
        if (!CampusBench::runUntil(editing, 60000)) {
            std::fprintf(stderr, "no reply came\n");
            return 1;
        }
        replies.push_back(clock.nsecsElapsed() / 1e6);
        changedRows = 0;
        slotCalls = 0;
        for (int row = 0; row < rows; ++row) {
            const qint64 id = table->model()->index(row, 0).data(Qsv::LoadBalancerModel::EntityIdRole).toLongLong();
            const QModelIndex node = table->model()->index(row, Qsv::LoadBalancerModel::NodeColumn);
            changedRows += node.data().toString() != before.value(id);
            slotCalls += calls.value(id);
            mostCallsPerRow = std::max(mostCallsPerRow, calls.value(id));
        }
        // Deleted while shown, after the reply went through its editors (this crashed).
        delete dialog;

        // The same request through the client alone.
        QMap<qint64, QString> request;
        for (QsmClient::GenericEntity* e : topology->getEntities(false))
            request.insert(e->getId(), QString());
        bool answered = false;
        clock.restart();
        topology->computeDefineInfos(
            request, 0, [&](QMap<qint64, QString>) { answered = true; }, [&](QString) { answered = true; });
        CampusBench::runUntil([&] { return answered; }, 60000);
        roundTrips.push_back(clock.nsecsElapsed() / 1e6);
    }

    const double open = median(opens);
    const double reply = median(replies);
    const double trip = median(roundTrips);
    std::printf("topology of %d entities on %d nodes; %d rows; median of %d runs\n", entities, Nodes, rows, Runs);
    std::printf("dialog open: %.1f ms (worst %.1f)\n", open, *std::max_element(opens.begin(), opens.end()));
    BenchVerdict::report(BenchGoals::typicalMs("load balancer dialog open", 1500), opens);
    std::printf("Compute to controls back: %.1f ms; the request's round trip alone: %.1f ms; applying the "
                "reply: %.1f ms\n",
                reply, trip, reply - trip);
    // Applying the reply: each run's Compute less its own round trip.
    std::vector<double> applying;
    for (size_t i = 0; i < replies.size() && i < roundTrips.size(); ++i)
        applying.push_back(replies[i] - roundTrips[i]);
    BenchVerdict::report(BenchGoals::typicalMs("applying the Compute reply", 500), applying);
    std::printf("node slot calls while applying: %d over %d changed rows, at most %d for one row; goal one per "
                "changed row: %s\n",
                slotCalls, changedRows, mostCallsPerRow,
                mostCallsPerRow <= 1 && slotCalls <= changedRows ? "met" : "NOT met");
    return 0;
}
