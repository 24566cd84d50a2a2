// The platform monitor window over 100 extra nodes added through the stand-in's control
// channel, the mesh summary shown: the time of one panel refresh (every frame re-reads
// the summary tables of all servers), the summary shown from an empty panel with its
// layout and painting, then the GUI thread's CPU share while each node's information
// changes once a second (the client model's infoChanged of each node in turn, 100 a
// second; the panel shows them at most once a second). Goal: a refresh under 20 ms and
// the GUI thread under 25 % busy.
#include "bench/campusclient.h"
#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "gui/shared/core/common/platformmonitormodel.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorlists.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorwidget.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"
#include "testsupport/clientfixture.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtPlugin>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int AddedNodes = 100;
constexpr int Refreshes = 50;
constexpr int LoadSeconds = 10;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const OffscreenBench::Setting setting;
    QApplication app(argc, argv);

    CorvanelTest::ClientServer live;
    if (!CampusBench::startAndLoad(live))
        return 1;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::PlatformMonitor* monitor = session->platformMonitor();
    const int before = monitor->getNodeNames().size();
    for (int i = 0; i < AddedNodes; ++i)
        live.control()->addNode(QStringLiteral("bench%1").arg(i, 3, 10, QLatin1Char('0')).toStdString(), 2, 4096);
    if (!TestSupport::waitFor([&] { return monitor->getNodeNames().size() == before + AddedNodes; }, 120000)) {
        std::fprintf(stderr, "the added nodes did not all arrive\n");
        return 1;
    }

    {
        const double idleStart = threadCpuMs();
        QElapsedTimer idle;
        idle.start();
        QEventLoop loop;
        QTimer::singleShot(LoadSeconds * 500, &loop, &QEventLoop::quit);
        loop.exec();
        std::printf("idle %.1f s without the window: GUI thread %.1f %% busy\n", idle.elapsed() / 1000.0,
                    (threadCpuMs() - idleStart) / double(idle.elapsed()) * 100.0);
    }

    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    window.resize(1003, 748);
    window.show();
    Qsv::PlatformMonitorWidget* panel = window.platformMonitorWidget();
    Qsv::MeshMonitorItem* summary = window.meshListWidget()->model()->meshMonitorItem();
    if (!summary || panel->monitorItem() != summary) {
        std::fprintf(stderr, "the mesh summary is not shown\n");
        return 1;
    }

    std::vector<double> refreshes;
    for (int run = 0; run < Refreshes; ++run) {
        QElapsedTimer clock;
        clock.start();
        panel->setMonitorItem(summary);
        refreshes.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(refreshes.begin(), refreshes.end());
    const double median = refreshes[refreshes.size() / 2];
    std::printf("servers: %d; panel refresh over the mesh summary (median of %d): %.2f ms, worst %.2f ms\n",
                monitor->getNodeNames().size() + 1, Refreshes, median, refreshes.back());
    BenchVerdict::report(BenchGoals::typicalMs("platform monitor panel refresh", 20), refreshes);

    // What a user waits for on picking the summary: shown from an empty panel, laid out
    // and painted. The refresh above leaves the layout to the event loop.
    std::vector<double> shown;
    for (int run = 0; run < Refreshes / 5; ++run) {
        panel->setMonitorItem(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.repaint();
        QElapsedTimer clock;
        clock.start();
        panel->setMonitorItem(summary);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.repaint();
        shown.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(shown.begin(), shown.end());
    std::printf("the summary shown from an empty panel, laid out and painted (median of %d): %.1f ms, worst %.1f ms\n",
                int(shown.size()), shown[shown.size() / 2], shown.back());

    // What the pushes of the platform alone cost, before the changes of the load below.
    int pushed = 0;
    for (QsmClient::NodeInformation* node : monitor->getNodeInformationHash())
        QObject::connect(node, &QsmClient::ServiceDetails::infoChanged, &app, [&pushed] { ++pushed; });
    {
        const double idleStart = threadCpuMs();
        QElapsedTimer idle;
        idle.start();
        QEventLoop loop;
        QTimer::singleShot(LoadSeconds * 500, &loop, &QEventLoop::quit);
        loop.exec();
        std::printf("idle %.1f s with the window: %d node changes pushed, GUI thread %.1f %% busy\n",
                    idle.elapsed() / 1000.0, pushed, (threadCpuMs() - idleStart) / double(idle.elapsed()) * 100.0);
    }

    // Each node's information changes once a second: one node every 1000/N ms.
    const auto nodes = monitor->getNodeInformationHash().values();
    int next = 0;
    QTimer changes;
    changes.setTimerType(Qt::PreciseTimer);
    changes.setInterval(1000 / nodes.size());
    QObject::connect(&changes, &QTimer::timeout, [&] {
        Q_EMIT nodes.at(next % nodes.size())->infoChanged();
        ++next;
    });
    const double cpuStart = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    changes.start();
    // A plain event loop: a test wait sleeps between its checks and would hold the timer back.
    QEventLoop loop;
    QTimer::singleShot(LoadSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    changes.stop();
    const double busy = (threadCpuMs() - cpuStart) / double(wall.elapsed()) * 100.0;
    std::printf("%d changes in %.1f s (%.0f a second): GUI thread %.1f %% busy\n", next, wall.elapsed() / 1000.0,
                next * 1000.0 / wall.elapsed(), busy);
    // One figure over the whole stretch: the verdict is that run's.
    BenchVerdict::report(
        {"GUI thread busy while nodes change", BenchGoals::Bound::AtMost, 25, BenchGoals::Rule::EveryRun, " %"}, {busy});

    QPointer<QsmClient::Session> gone(session);
    session->disconnectSession();
    TestSupport::waitFor([&] { return gone.isNull(); }, 10000);
    return 0;
}
