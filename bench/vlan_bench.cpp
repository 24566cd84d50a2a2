// The VLAN table at its largest, offscreen: 4093 VLANs over 99 ports. Times the model's
// build from the entry's map, getVlanMap, removeVlan and updatePorts; opening the pop-up
// with its 99 combo boxes; and painting and scrolling the 4093 rows through the delegate
// (whose sizeHint lays out a text document per call).
// Goals: each model operation under 50 ms, the pop-up open under 300 ms, scrolling at
// 60 frames/s (under 16.7 ms a frame).
#include "gui/shared/widgets/entryproperties/vlanmodel.h"
#include "gui/shared/widgets/entryproperties/vlanpopup.h"

#include "common/slice/entries/switchentry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <cstdio>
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
double bestMs(F&& body)
{
    std::vector<double> times;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        body();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return *std::min_element(times.begin(), times.end());
}

void report(const char* what, double ms, double goal)
{
    std::printf("%-44s %9.2f ms  (goal %.1f ms)%s\n", what, ms, goal, ms <= goal ? "" : "  OVER");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QMap<int, Qsm::Vlan> map = bigMap();

    report("model build (4094 rows)", bestMs([&] { Qsv::VlanModel model(map, nullptr); }), 50);
    Qsv::VlanModel model(map, nullptr);
    model.setPortsNb(Ports);
    report("getVlanMap", bestMs([&] { (void)model.getVlanMap(); }), 50);
    report("removeVlan (a VLAN in the middle)",
           bestMs([&] {
               Qsv::VlanModel copy(map, nullptr);
               copy.removeVlan(Vlans / 2);
           }) - bestMs([&] { Qsv::VlanModel copy(map, nullptr); }),
           50);
    // The pop-up of VLAN 7 with every port made untagged there.
    QList<Qsv::PortItem> before;
    QList<Qsv::PortItem> after;
    for (int port = 0; port < Ports; ++port) {
        before.append({port, model.getVlan(7).ports.contains({port, true}) ? 1 : 0});
        after.append({port, 2});
    }
    report("updatePorts (99 ports to untagged)",
           bestMs([&] {
               Qsv::VlanModel copy(map, nullptr);
               copy.updatePorts(before, after, 7);
           }) - bestMs([&] { Qsv::VlanModel copy(map, nullptr); }),
           50);

    report("pop-up open with 99 combo boxes", bestMs([&] {
               Qsv::VlanPopup popup(model.getVlan(7), Ports, nullptr);
               popup.show();
               QCoreApplication::processEvents();
           }),
           300);

    QTableView table;
    table.setModel(&model);
    table.setItemDelegate(new Qsv::DelegateVlan(QSize(16, 16), &table));
    table.horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table.resize(600, 500);
    table.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = table.verticalScrollBar();
    constexpr int Frames = 120;
    QElapsedTimer timer;
    timer.start();
    for (int frame = 0; frame < Frames; ++frame) {
        bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * frame / (Frames - 1));
        table.viewport()->repaint();
    }
    report("scrolling, one frame", timer.nsecsElapsed() / 1e6 / Frames, 1000.0 / 60);
    return 0;
}
