// The VLAN table at its largest, offscreen: 4093 VLANs over 99 ports. Times the model's
// build from the entry's map, getVlanMap, removeVlan and updatePorts on a bare model (the
// reference), then the same on the VLAN page, where each change also fits the heights of
// the rows it touched (the delegate's sizeHint lays out a text document per row); opening
// the pop-up with its 99 combo boxes; a column resize, which fits every row; and
// painting and scrolling the fitted rows.
// Goals, each in every run: each model operation under 50 ms, the pop-up open under 300 ms, the page's build
// and show under 300 ms, a column resize under 50 ms, scrolling at 60 frames/s (under
// 16.7 ms a frame).
#include "bench/goals.h"
#include "gui/shared/widgets/entryproperties/vlanmodel.h"
#include "gui/shared/widgets/entryproperties/vlanpage.h"
#include "gui/shared/widgets/entryproperties/vlanpopup.h"
#include "libqsmclient/entry/switchentry.h"

#include "common/slice/entries/switchentry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Vlans = 4093;
constexpr int Ports = 99;
constexpr int Runs = 5;

// VLAN 0 holds every port untagged; VLAN n tags port n % 99 and n + 1 % 99.
QMap<int, Qsm::Vlan> bigMap()
{
    QMap<int, Qsm::Vlan> map;
    Qsm::Vlan zero;
    for (int port = 0; port < Ports; ++port)
        zero.ports.insert(port, Qsm::PortTag::Untagged);
    map.insert(0, zero);
    for (int id = 1; id <= Vlans; ++id) {
        Qsm::Vlan vlan;
        vlan.id = id;
        vlan.name = QStringLiteral("vlan %1").arg(id);
        vlan.ports.insert(id % Ports, Qsm::PortTag::Tagged);
        vlan.ports.insert((id + 1) % Ports, Qsm::PortTag::Tagged);
        map.insert(id, vlan);
    }
    return map;
}

template<class F>
std::vector<double> runsMs(F&& body)
{
    return runsMs([] {}, body);
}

// Runs of `body`, each after an untimed `prepare`: every one of them is judged.
template<class P, class F>
std::vector<double> runsMs(P&& prepare, F&& body)
{
    std::vector<double> times;
    for (int run = 0; run < Runs; ++run) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        body();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return times;
}

void report(const char* what, const std::vector<double>& ms, double goal)
{
    std::printf("%-52s median %9.3f ms\n", what, BenchVerdict::median(ms));
    BenchVerdict::report(BenchGoals::vlanOperation(what, goal), ms, "    ");
}

// The pop-up of VLAN 7 accepted with every port made untagged there.
void everyPortUntaggedIn7(const Qsv::VlanModel& model, QList<Qsv::PortItem>& before, QList<Qsv::PortItem>& after)
{
    before.clear();
    after.clear();
    for (int port = 0; port < Ports; ++port) {
        before.append({port, model.getVlan(7).ports.contains({port, true}) ? 1 : 0});
        after.append({port, 2});
    }
}

// Scrolls from top to bottom in Frames repaints; the time of one.
double scrollFrameMs(QTableView& table)
{
    QScrollBar* bar = table.verticalScrollBar();
    constexpr int Frames = 120;
    QElapsedTimer timer;
    timer.start();
    for (int frame = 0; frame < Frames; ++frame) {
        bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * frame / (Frames - 1));
        table.viewport()->repaint();
    }
    return timer.nsecsElapsed() / 1e6 / Frames;
}

// A frame's time in each of Runs scrolls.
std::vector<double> scrollRuns(QTableView& table)
{
    std::vector<double> frames;
    for (int run = 0; run < Runs; ++run)
        frames.push_back(scrollFrameMs(table));
    return frames;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QMap<int, Qsm::Vlan> map = bigMap();
    QList<Qsv::PortItem> before;
    QList<Qsv::PortItem> after;

    std::printf("bare model (reference)\n");
    report("model build (4094 rows)", runsMs([&] { Qsv::VlanModel model(map, nullptr); }), BenchGoals::vlanModelMs);
    Qsv::VlanModel model(map, nullptr);
    model.setPortsNb(Ports);
    report("getVlanMap", runsMs([&] { (void)model.getVlanMap(); }), BenchGoals::vlanModelMs);
    std::unique_ptr<Qsv::VlanModel> copy;
    const auto fresh = [&] { copy = std::make_unique<Qsv::VlanModel>(map, nullptr); };
    report("removeVlan (a VLAN in the middle)", runsMs(fresh, [&] { copy->removeVlan(Vlans / 2); }),
           BenchGoals::vlanModelMs);
    everyPortUntaggedIn7(model, before, after);
    report("updatePorts (99 ports to untagged)", runsMs(fresh, [&] { copy->updatePorts(before, after, 7); }),
           BenchGoals::vlanModelMs);
    copy.reset();

    report("pop-up open with 99 combo boxes", runsMs([&] {
               Qsv::VlanPopup popup(model.getVlan(7), Ports, nullptr);
               popup.show();
               QCoreApplication::processEvents();
           }),
           BenchGoals::vlanPopupMs);

    QTableView table;
    table.setModel(&model);
    table.setItemDelegate(new Qsv::DelegateVlan(QSize(16, 16), &table));
    table.horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table.resize(600, 500);
    table.show();
    QCoreApplication::processEvents();
    report("scrolling unfitted rows, one frame", scrollRuns(table), BenchGoals::vlanFrameMs);

    // The page over a switch holding the map, shown at the dialog's size.
    std::printf("VLAN page (rows fitted to their lists)\n");
    QObject owner;
    auto slice = std::make_shared<Qsm::SwitchEntry>();
    auto* entry = new QsmClient::SwitchEntry(slice, &owner);
    entry->initDefault();
    slice->ports = Ports;
    slice->vlan = map;
    std::unique_ptr<Qsv::VlanPage> page;
    const auto shownPage = [&] {
        page.reset();
        page = std::make_unique<Qsv::VlanPage>(entry, nullptr, Qsv::FieldFlags(), false, false, nullptr);
        page->resize(600, 500);
        page->show();
        QCoreApplication::processEvents();
    };
    report("page build and show", runsMs([&] { page.reset(); }, shownPage), BenchGoals::vlanPageMs);
    report("removeVlan (a VLAN in the middle)", runsMs(shownPage, [&] { page->model()->removeVlan(Vlans / 2); }),
           BenchGoals::vlanModelMs);
    report("updatePorts (99 ports to untagged)",
           runsMs(shownPage, [&] { page->model()->updatePorts(before, after, 7); }), BenchGoals::vlanModelMs);
    shownPage();
    // A width not used before each time, as a dragged dialog edge gives: no row's
    // measure at it is known yet.
    int width = 600;
    int step = 0;
    report("column resize (every row fitted)", runsMs([&] {
               ++step;
               width = width >= 800 ? 600 + step : 800 + step;
               page->resize(width, 500);
               QCoreApplication::processEvents();
           }),
           BenchGoals::vlanResizeMs);
    report("scrolling fitted rows, one frame", scrollRuns(*page->table()), BenchGoals::vlanFrameMs);
    return 0;
}
