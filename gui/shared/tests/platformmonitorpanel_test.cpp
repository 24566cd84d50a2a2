// The platform monitor panel and its five frames over a scripted monitor item: the grid,
// the title rules, "N/A" for no item or no value, refreshes on the item's changes and the
// empty state when the item goes.
#include "gui/shared/core/common/platformmonitormodel.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/toolbar.h"
#include "gui/shared/widgets/platformmonitor/monitorframes.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorlists.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorwidget.h"

#include "libqsmclient/platform/platformmonitor.h"

#include "strovex/slice/node.h"
#include "testsupport/qtprinters.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>

#include <ostream>
#include <vector>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// Answers each getter from a table (a missing entry is a null text) and counts the reads.
class ScriptedMonitorItem : public MonitorItem
{
public:
    // The base gets a null argument, as the item here has no source behind it; what the getters
    // give comes from the two members below, which a test may change at any time.
    explicit ScriptedMonitorItem(QString name)
        : MonitorItem(nullptr)
        , name(std::move(name))
    {}

    // Stands outside the table, so reading it does not raise the read count; the count stays a
    // measure of the other texts.
    QString name;
    // Keyed by the short strings that the getters below pass to value(). Changing an entry tells
    // nobody: a test must call changed() or set the item again for the panel to see it.
    QMap<QString, QString> values;
    // Mutable because the getters are const. Tests set it back to 0 after binding an item, so that
    // only later refreshes are counted.
    mutable int reads = 0;

    // All the text getters but getName() go through here. QMap::value() gives a default QString
    // for an unknown key, which is null, while an entry of "" is empty but not null; the panel's
    // "N/A" rule depends on that difference.
    QString value(const char* key) const
    {
        ++reads;
        return values.value(QLatin1String(key));
    }
    QString getName() const override { return name; }
    QString getVersion() const override { return value("version"); }
    // The three structure getters return default objects and leave the count alone, so a refresh
    // is measured by its texts only.
    Strovex::VersionInfo getVersionInfo() const override { return {}; }
    Strovex::SystemInfo getSystemInfo() const override { return {}; }
    Strovex::ServiceInfo getServiceInfo() const override { return {}; }
    QString getServiceCapabilities() const override { return value("capabilities"); }
    QString getServiceHost() const override { return value("host"); }
    QString getSystemKernel() const override { return value("kernel"); }
    QString getSystemProcessor() const override { return value("processor"); }
    QString getSystemMemory() const override { return value("memory"); }
    QString getSystemSwap() const override { return value("swap"); }
    QString getQsmMaxThread() const override { return value("maxthread"); }
    QString getQsmMaxProcessors() const override { return value("maxcpu"); }
    QString getQsmMaxMemory() const override { return value("maxmemory"); }
    QString getSystemUptime() const override { return value("uptime"); }
    QString getSystemCpuLoad() const override { return value("cpu"); }
    QString getSystemMemoryLoad() const override { return value("memoryload"); }
    QString getSystemSwapLoad() const override { return value("swapload"); }
    QString getDisksStatus() const override { return value("disks"); }
    QString getServiceUptime() const override { return value("serviceuptime"); }
    QString getQsmCpuUsage() const override { return value("cpuusage"); }
    QString getQsmMemoryUsage() const override { return value("memoryusage"); }
    QString getQsmDefinedEntities() const override { return value("entities"); }
    QString getQsmNetcards() const override { return value("netcards"); }

    // Lets a test fire the item's change signal by hand. It is direct, so whatever a listener does
    // at once is done when this returns.
    void changed() { Q_EMIT dataChanged(); }

protected:
    QPixmap _getDecorationRole() const override { return {}; }
    QString _getTooltipRole() const override { return name; }
};

// Every value label of the five frames, by "<frame class>/<label name>".
const char* const panelValueLabels[] = {
    "GeneralInformationWidget/nameLabel",         "GeneralInformationWidget/versionLabel",
    "GeneralInformationWidget/capabilitiesLabel", "GeneralInformationWidget/serviceAddressLabel",
    "QuellinSettingsWidget/maxthreadLabel",       "QuellinSettingsWidget/maxcpuLabel",
    "QuellinSettingsWidget/maxmemoryLabel",       "SystemInformationWidget/kernelLabel",
    "SystemInformationWidget/processorLabel",     "SystemInformationWidget/memoryLabel",
    "SystemInformationWidget/swapLabel",          "HardwareMonitoringWidget/uptimeLabel",
    "HardwareMonitoringWidget/cpuLabel",          "HardwareMonitoringWidget/memoryLabel",
    "HardwareMonitoringWidget/swapLabel",         "HardwareMonitoringWidget/disksLabel",
    "QuellinMonitoringWidget/uptimeLabel",        "QuellinMonitoringWidget/processorsLabel",
    "QuellinMonitoringWidget/memoryLabel",        "QuellinMonitoringWidget/entitiesLabel",
    "QuellinMonitoringWidget/netcardLabel",
};

// The frame of a class ("GeneralInformationWidget"); the rounded frame renames its content.
MonitorWidget* panelFrame(QWidget* panel, const QString& className)
{
    // findChildren() also matches derived classes, so the exact frame is picked by its meta-object
    // name, which carries the namespace: "GeneralInformationWidget" is compared as
    // "Qsv::GeneralInformationWidget". With no match the result is null and callers must expect
    // it.
    for (MonitorWidget* frame : panel->findChildren<MonitorWidget*>())
        if (QLatin1String(frame->metaObject()->className()) == QStringLiteral("Qsv::") + className)
            return frame;
    return nullptr;
}

// Resolves a "<frame class>/<label name>" path in two steps, frame first. A search of the whole
// panel would be ambiguous, as "memoryLabel" and "uptimeLabel" each occur in more than one frame.
// Null if either step finds nothing; the path must contain a slash, since the second part is read
// unconditionally.
QLabel* panelLabel(QWidget* panel, const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    QWidget* frame = panelFrame(panel, parts.at(0));
    return frame ? frame->findChild<QLabel*>(parts.at(1)) : nullptr;
}

QString panelTitle(PlatformMonitorWidget& panel) { return panel.titleBar()->title(); }

// Which frame class sits in each grid cell.
QMap<QPair<int, int>, QString> panelCells(PlatformMonitorWidget& panel)
{
    // If the layout is not found the map stays empty, which fails the comparison with the expected
    // cells instead of crashing.
    QMap<QPair<int, int>, QString> cells;
    auto* grid = panel.findChild<QGridLayout*>(QStringLiteral("informationLayout"));
    for (int i = 0; grid && i < grid->count(); ++i) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        // The spans are only asked for because the call needs somewhere to put them; a frame is
        // recorded under its top left cell alone.
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        QLayoutItem* item = grid->itemAt(i);
        QString what = QStringLiteral("spacer");
        // The item's widget is a wrapper, so the frame is looked for among its descendants. mid(5)
        // drops the five characters of "Qsv::". A widget without such a frame would be recorded as
        // "spacer" too.
        if (item->widget())
            if (auto* frame = item->widget()->findChild<MonitorWidget*>())
                what = QString::fromLatin1(frame->metaObject()->className()).mid(5);
        cells.insert({row, column}, what);
    }
    return cells;
}

} // namespace

TEST(PlatformMonitorPanel, FramesStandInTheirCellsAndStartAtNotAvailable)
{
    PlatformMonitorWidget panel;
    // Cell {0, 1} is absent because no item starts there, and row 3 holds only a spacer. As the
    // whole maps are compared, an extra item in a new cell fails as well as a lost one.
    const QMap<QPair<int, int>, QString> expected{
        {{0, 0}, "GeneralInformationWidget"}, {{1, 0}, "SystemInformationWidget"}, {{1, 1}, "QuellinSettingsWidget"},
        {{2, 0}, "HardwareMonitoringWidget"}, {{2, 1}, "QuellinMonitoringWidget"}, {{3, 0}, "spacer"},
    };
    EXPECT_EQ(panelCells(panel), expected);
    EXPECT_EQ(panelTitle(panel), QStringLiteral("Platform monitoring"));
    // No item has been set yet, so this is the panel's state straight from its constructor. The
    // assertion stops the test before a null label is used and prints the path that was not found.
    for (const char* path : panelValueLabels) {
        QLabel* label = panelLabel(&panel, QLatin1String(path));
        ASSERT_TRUE(label) << path;
        EXPECT_EQ(label->text(), QStringLiteral("N/A")) << path;
    }
}

TEST(PlatformMonitorPanel, TitleFollowsTheItemName)
{
    // An item with an empty name still gets the colon and the blank after it, which keeps it apart
    // from the title with no item, "Platform monitoring".
    const QMap<QString, QString> cases{{"node1", "Platform monitoring: node1"}, {"", "Platform monitoring: "}};
    for (auto it = cases.cbegin(); it != cases.cend(); ++it) {
        PlatformMonitorWidget panel;
        // Declared after the panel, so it is destroyed first, while the panel still shows it. The
        // panel must cope with that at the end of each round.
        ScriptedMonitorItem item(it.key());
        panel.setMonitorItem(&item);
        EXPECT_EQ(panelTitle(panel), it.value());
    }
}

TEST(PlatformMonitorPanel, ValuesNullAndEmptyAndMarkup)
{
    PlatformMonitorWidget panel;
    ScriptedMonitorItem item(QStringLiteral("<img src=x> R&D"));
    // One entry for each kind of text: plain, empty, markup and escaped. Keys left out, such as
    // "netcards", come back null.
    item.values = {{"version", "1.2 (rev 7)"},
                   {"kernel", ""},
                   {"processor", "cpu A<br/>cpu B"},
                   {"capabilities", "R&amp;D &lt;caps&gt;"}};
    panel.setMonitorItem(&item);
    // Null: "N/A"; empty: empty; HTML values rendered, escaped text as the text it stands
    // for; the plain name as written.
    const struct
    {
        const char* label;
        QString shown;
    } shown[] = {
        {"GeneralInformationWidget/versionLabel", QStringLiteral("1.2 (rev 7)")},
        {"SystemInformationWidget/kernelLabel", QString()},
        {"SystemInformationWidget/processorLabel", QStringLiteral("cpu A\ncpu B")},
        {"QuellinMonitoringWidget/netcardLabel", QStringLiteral("N/A")},
        {"GeneralInformationWidget/nameLabel", QStringLiteral("<img src=x> R&D")},
        {"GeneralInformationWidget/capabilitiesLabel", QStringLiteral("R&D <caps>")},
    };
    for (const auto& each : shown)
        EXPECT_EQ(Qsv::Test::shownText(panelLabel(&panel, QLatin1String(each.label))), each.shown) << each.label;
    EXPECT_EQ(panelTitle(panel), QStringLiteral("Platform monitoring: <img src=x> R&D"));
    // With the default automatic format a QLabel could take a name such as "<img src=x>" for
    // markup, so the title label has to be fixed to plain text; comparing the title string alone
    // would not show this.
    EXPECT_EQ(panel.titleBar()->findChild<QLabel*>()->textFormat(), Qt::PlainText);
}

TEST(PlatformMonitorPanel, FollowsChangesOfTheCurrentItemOnlyAndEmptiesWhenItGoes)
{
    PlatformMonitorWidget panel;
    // On the heap because it is deleted in the middle of the test, while B, on the stack, lives to
    // the end.
    auto* a = new ScriptedMonitorItem(QStringLiteral("A"));
    ScriptedMonitorItem b(QStringLiteral("B"));
    panel.setMonitorItem(a);
    panel.setMonitorItem(a);
    // Twenty getters call value(), and each is expected to be read once for a refresh. A new text
    // getter that the panel reads changes this number here and in the burst test.
    const int perRefresh = 20; // every getter but the name, once
    // Clears what the two bindings have read, so the next figure belongs to the one change. No
    // event loop runs before the check, so the refresh has to happen inside the signal.
    a->reads = 0;
    a->changed();
    EXPECT_EQ(a->reads, perRefresh) << "the same item set twice refreshes once per change";

    panel.setMonitorItem(&b);
    a->reads = 0;
    a->changed();
    EXPECT_EQ(a->reads, 0) << "an item no longer shown is not read";
    // Deleting an item that was shown earlier must not clear the panel: the title still names B,
    // the current one.
    delete a;
    EXPECT_EQ(panelTitle(panel), QStringLiteral("Platform monitoring: B"));

    b.values.insert(QStringLiteral("uptime"), QStringLiteral("1 day(s), 02:03:04"));
    // The result is waited for rather than checked at once, because a refresh may be put off, as
    // the burst test shows.
    b.changed();
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return panelLabel(&panel, "HardwareMonitoringWidget/uptimeLabel")->text()
                == QStringLiteral("1 day(s), 02:03:04");
        },
        5000))
        << "wait: B's change shown";

    auto* c = new ScriptedMonitorItem(QStringLiteral("C"));
    c->values.insert(QStringLiteral("uptime"), QStringLiteral("0 day(s), 00:00:59"));
    panel.setMonitorItem(c);
    // Here the deleted item is the current one. The checks follow without an event loop, so the
    // panel must let go of it during the deletion: no item, the bare title and every value label
    // back at "N/A", though "uptime" had a text a moment before.
    delete c;
    EXPECT_EQ(panel.monitorItem(), nullptr);
    EXPECT_EQ(panelTitle(panel), QStringLiteral("Platform monitoring"));
    for (const char* path : panelValueLabels)
        EXPECT_EQ(panelLabel(&panel, QLatin1String(path))->text(), QStringLiteral("N/A")) << path;
}

TEST(PlatformMonitorNames, TypesAndSubTypesAndTheHiddenWire)
{
    // Lookup is exact and case sensitive, and an unknown name comes back unchanged. "kvm" is
    // mapped to "KVM", whereas "KVM" and "xen" are simply returned as they are, like
    // "::Qsm::DiodeEntry", which has no display name.
    const QMap<QString, QString> names{
        {"::Qsm::DomainEntry", "Domain"},
        {"::Qsm::SwitchEntry", "Switch"},
        {"::Qsm::HybridNetcardEntry", "Hybrid netcard"},
        {"::Qsm::WifiAPEntry", "Wi-Fi access point"},
        {"kvm", "KVM"},
        {"qemu", "Qemu"},
        {"vmware", "VMware"},
        {"::Qsm::DiodeEntry", "::Qsm::DiodeEntry"},
        {"KVM", "KVM"},
        {"xen", "xen"},
    };
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        EXPECT_EQ(EntityInfoModel::displayName(it.key()), it.value()) << it.key().toStdString();
    EXPECT_TRUE(EntityInfoModel::isHiddenType(QStringLiteral("::Qsm::WireEntry")));
    // Having no display name does not hide a type: "::Qsm::DiodeEntry" falls back to its raw name
    // above and must still be listed.
    for (const char* shown :
         {"::Qsm::DomainEntry", "::Qsm::SwitchEntry", "::Qsm::DiodeEntry", "::Qsm::TopologyGateEntry"})
        EXPECT_FALSE(EntityInfoModel::isHiddenType(QLatin1String(shown))) << shown;
}

TEST(PlatformMonitorModelUnbound, EmptyModelsAndNullMonitor)
{
    PlatformMonitorModel mesh;
    EntityInfoModel entities;
    // Binding null to a model that never had a monitor must be harmless. The mesh model then has
    // no rows but keeps its one column, and an invalid index gives a null item.
    mesh.setMonitor(nullptr);
    entities.setMonitorEntityInfoList(nullptr, nullptr);
    EXPECT_EQ(mesh.rowCount(), 0);
    EXPECT_EQ(mesh.columnCount(), 1);
    EXPECT_EQ(mesh.meshMonitorItem(), nullptr);
    EXPECT_EQ(mesh.monitorItemFromIndex(QModelIndex()), nullptr);
    EXPECT_EQ(entities.rowCount(), 0);
}

TEST(PlatformMonitorItems, AGoneServerReadsNotAvailableAndZeroTotalsNoNan)
{
    // Created on the heap so that it can be deleted below while the item built on it still exists.
    auto* node = new QsmClient::NodeInformation(nullptr);
    NodeMonitorItem item(node, nullptr);
    // Nothing loaded: totals of 0 give "-", never "nan %".
    EXPECT_EQ(item.getQsmCpuUsage(), QStringLiteral("0 (-) of 0"));
    EXPECT_FALSE(item.getQsmMemoryUsage().contains(QStringLiteral("nan"))) << item.getQsmMemoryUsage().toStdString();
    EXPECT_FALSE(item.getSystemSwapLoad().contains(QStringLiteral("nan"))) << item.getSystemSwapLoad().toStdString();
    // Empty lists are no value: the frames show "N/A".
    EXPECT_TRUE(item.getServiceCapabilities().isNull());
    EXPECT_TRUE(item.getQsmNetcards().isNull());
    EXPECT_TRUE(item.getSystemProcessor().isNull());
    EXPECT_EQ(item.getName(), QStringLiteral("Default"));

    // From here the item outlives its node. Each getter in the list, and the tooltip, must notice
    // that and answer "N/A"; the name no longer gives "Default".
    delete node;
    for (const QString& value : {item.getName(), item.getVersion(), item.getSystemKernel(), item.getQsmCpuUsage(),
                                 item.getServiceCapabilities(), item.data(0, Qt::ToolTipRole).toString()})
        EXPECT_EQ(value, QStringLiteral("N/A"));
}

TEST(PlatformMonitorModelSignals, NodeSignalsAreFollowedOnlyWhileTheMonitorIs)
{
    QsmClient::PlatformMonitor monitor(nullptr);
    PlatformMonitorModel model;
    Qsv::Test::attachModelTester(&model);
    // Both spies are set up before the first binding, so the figures below cover both calls of
    // setMonitor().
    QSignalSpy loaded(&model, &PlatformMonitorModel::dataLoaded);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setMonitor(&monitor);
    // Binding the same monitor again reports the data as loaded a second time but must neither
    // reset the model again nor connect its signals twice; the connections are checked further
    // down through the number of dataChanged signals.
    model.setMonitor(&monitor);
    EXPECT_EQ(loaded.count(), 2);
    EXPECT_EQ(resets.count(), 1) << "the second binding resets once";
    // Two rows exist though the monitor knows no node yet. Row 0 is the mesh summary, and the same
    // item is reached through the index and through meshMonitorItem().
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("Mesh summary"));
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Mesh summary"));
    EXPECT_EQ(model.monitorItemFromIndex(model.index(0, 0)), model.meshMonitorItem());

    // A node the monitor does not know adds no row but refreshes the summary, once.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The signal is emitted by hand on the monitor, with a name it has no node for. A doubled
    // connection would make the count 2, and the first argument of dataChanged must point at row
    // 0, the summary.
    Q_EMIT monitor.nodeAdded(QStringLiteral("ghost"));
    EXPECT_EQ(model.rowCount(), 2);
    ASSERT_EQ(changed.count(), 1) << "one connection per signal after two bindings";
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    // Removing a node that has no row changes nothing, not even the summary, so the count stays at
    // 1.
    Q_EMIT monitor.nodeRemoved(QStringLiteral("ghost"));
    EXPECT_EQ(changed.count(), 1);

    model.setMonitor(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.meshMonitorItem(), nullptr);
    // The monitor is still alive, so this shows that unbinding cut the connection: the count stays
    // at 1 and no row returns.
    Q_EMIT monitor.nodeAdded(QStringLiteral("ghost"));
    EXPECT_EQ(changed.count(), 1) << "a monitor no longer followed reaches nothing";
}

TEST(PlatformMonitorPanel, ABurstOfChangesIsShownOnceAtOnceAndOnceWithTheLastValues)
{
    PlatformMonitorWidget panel;
    ScriptedMonitorItem item(QStringLiteral("mesh"));
    panel.setMonitorItem(&item);
    // Set after binding, so the refresh made by setMonitorItem() is left out. That refresh must
    // not start the waiting time either, or the first change of the loop would be put off.
    item.reads = 0;
    // The loop never returns to the event loop, so anything deferred is held back until the wait
    // below. The values run from "1.0 %" to "100.0 %".
    for (int i = 1; i <= 100; ++i) {
        item.values.insert(QStringLiteral("cpu"), QStringLiteral("%1.0 %").arg(i));
        item.changed();
    }
    const int perRefresh = 20;
    // Change 1 is handled inside its signal and reads 20 texts; changes 2 to 100 have read nothing
    // so far, which is why the label still says "1.0 %".
    EXPECT_EQ(item.reads, perRefresh) << "the first change at once, the others wait";
    QLabel* cpu = panelLabel(&panel, "HardwareMonitoringWidget/cpuLabel");
    EXPECT_EQ(cpu->text(), QStringLiteral("1.0 %"));
    EXPECT_TRUE(TestSupport::waitFor([&] { return cpu->text() == QStringLiteral("100.0 %"); }, 5000))
        << "wait: the last value shown";
    // 40 reads in all: 20 for the first change and 20 for one later refresh that stands for the
    // other 99 and takes the newest values.
    EXPECT_EQ(item.reads, 2 * perRefresh);
}

TEST(PlatformMonitorPanel, FramesGrowWithTheirValuesAndTheAreaScrollsToThem)
{
    PlatformMonitorWidget panel;
    panel.resize(740, 700);
    panel.show();
    // Label sizes mean something only once the window is on screen and laid out. The wait after it
    // sets a good starting state, so a squeezed label found later comes from the new values.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(TestSupport::waitFor([&] { return Qsv::Test::squeezedLabels(&panel).isEmpty(); }, 5000))
        << "wait: the N/A frames laid out; squeezed: " << Qsv::Test::squeezedLabels(&panel).join(',').toStdString();

    // Values much taller and wider than "N/A", as the mesh summary gives them.
    const QString lines = QStringLiteral("<b>Master:</b>%1<br/><b>node1:</b>%1<br/><b>node2:</b>%1")
                              .arg(QStringLiteral("Linux 6.18.44 #1 SMP PREEMPT_DYNAMIC x86_64"));
    ScriptedMonitorItem item(QStringLiteral("Mesh summary"));
    // All 20 keys of the scripted item get the long text, so every value label except the name has
    // to grow.
    for (const char* key :
         {"version",   "capabilities",  "host",      "kernel",      "processor", "memory",     "swap",
          "maxthread", "maxcpu",        "maxmemory", "uptime",      "cpu",       "memoryload", "swapload",
          "disks",     "serviceuptime", "cpuusage",  "memoryusage", "entities",  "netcards"})
        item.values.insert(QLatin1String(key), lines);
    panel.setMonitorItem(&item);
    EXPECT_TRUE(TestSupport::waitFor([&] { return Qsv::Test::squeezedLabels(&panel).isEmpty(); }, 5000))
        << "wait: every label at its size; squeezed: " << Qsv::Test::squeezedLabels(&panel).join(',').toStdString();

    // What does not fit scrolls: every frame lies inside the scrolled contents.
    auto* area = panel.findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    QWidget* contents = area->widget();
    for (MonitorWidget* frame : panel.findChildren<MonitorWidget*>()) {
        // Moves the frame's own rectangle into the coordinates of the scrolled widget, so that
        // frames at any depth are compared with the same rectangle. A frame reaching past it could
        // not be scrolled into view completely.
        const QRect inContents(frame->mapTo(contents, QPoint(0, 0)), frame->size());
        EXPECT_TRUE(contents->rect().contains(inContents)) << frame->metaObject()->className();
    }
    EXPECT_GT(contents->width(), area->viewport()->width()) << "the two columns are wider than the viewport";
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    // A visible bar is not enough; a maximum above 0 means there is a distance to scroll.
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);

    // Back to "N/A" and to the new values again: the frames follow each time.
    panel.setMonitorItem(nullptr);
    // Follows the null binding with no event loop between, so the sizes for "N/A" and for the long
    // texts are asked for in one go. The layout must settle on the latter.
    panel.setMonitorItem(&item);
    EXPECT_TRUE(TestSupport::waitFor([&] { return Qsv::Test::squeezedLabels(&panel).isEmpty(); }, 5000))
        << "wait: every label at its size after a reset; squeezed: "
        << Qsv::Test::squeezedLabels(&panel).join(',').toStdString();
}

TEST(PlatformMonitorLists, AnEmptyEntityTreeOpensNoMenu)
{
    EntityInfoListWidget tree;
    tree.show();
    ASSERT_EQ(tree.model()->rowCount(), 0);
    auto* view = tree.findChild<QTreeView*>();
    ASSERT_TRUE(view);
    bool opened = false;
    bool looked = false;
    // Runs inside the menu's own loop if one opens, after this call otherwise.
    QTimer::singleShot(0, [&] {
        if (auto* popup = QApplication::activePopupWidget()) {
            opened = true;
            popup->close();
        }
        // Separates "looked and found no menu" from "has not run yet"; without it the final check
        // could pass too early.
        looked = true;
    });
    // Emits the view's signal directly, so no mouse event or focus is needed.
    Q_EMIT view->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(TestSupport::waitFor([&] { return looked; }, 5000)) << "wait: the look for a menu";
    EXPECT_FALSE(opened);
}

namespace {

// One row of a value grid as the user sees it. The format is part of it because text() returns the
// same string for a label that shows tags literally and one that renders them.
struct PanelTableRow
{
    QString name;
    QString value;
    Qt::TextFormat format;
    // Needed by GoogleTest to compare whole vectors of rows; PrintTo() below makes a mismatch
    // readable.
    bool operator==(const PanelTableRow& o) const { return name == o.name && value == o.value && format == o.format; }
};

void PrintTo(const PanelTableRow& row, std::ostream* out)
{
    *out << "{" << row.name.toStdString() << " | " << row.value.toStdString() << " | " << int(row.format) << "}";
}

// The shown rows of the grid that stands in for a value label, empty when it is hidden.
std::vector<PanelTableRow> panelTable(QWidget* panel, const QString& path, std::vector<QLabel*>* labels = nullptr)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    QWidget* frame = panelFrame(panel, parts.at(0));
    // The grid is found by the label's object name with "Table" added, so "cpuLabel" belongs with
    // "cpuLabelTable". Renaming one without the other makes this return no rows.
    QWidget* table = frame ? frame->findChild<QWidget*>(parts.at(1) + QStringLiteral("Table")) : nullptr;
    std::vector<PanelTableRow> rows;
    // isVisibleTo() asks whether the widget would show if the panel did, so this also works for
    // panels that are never shown. A hidden grid counts as no grid, whatever rows it still holds.
    if (!table || !table->isVisibleTo(panel))
        return rows;
    auto* grid = qobject_cast<QGridLayout*>(table->layout());
    for (int row = 0; grid && row < grid->rowCount(); ++row) {
        QLayoutItem* name = grid->itemAtPosition(row, 0);
        QLayoutItem* value = grid->itemAtPosition(row, 1);
        // QGridLayout does not lower rowCount() when rows are taken out, so rows without both
        // cells are passed over.
        if (!name || !value)
            continue;
        auto* nameLabel = qobject_cast<QLabel*>(name->widget());
        auto* valueLabel = qobject_cast<QLabel*>(value->widget());
        EXPECT_EQ(nameLabel->textFormat(), Qt::PlainText) << "names are plain text";
        EXPECT_TRUE(nameLabel->font().bold());
        rows.push_back({nameLabel->text(), valueLabel->text(), valueLabel->textFormat()});
        // Name and value labels are handed out in turn, row by row, so two calls can be compared
        // by pointer to see whether the grid kept its widgets.
        if (labels) {
            labels->push_back(nameLabel);
            labels->push_back(valueLabel);
        }
    }
    return rows;
}

// Builds the markup the panel recognises as a summary table. The first row gets the class "master"
// and the rest "node", whatever their names are. Names and values go in unescaped, so callers pass
// escaped text where tags are not meant.
QString panelSummaryTable(const QList<QPair<QString, QString>>& rows)
{
    QString table = QStringLiteral("<table class='infoTable' cellspacing='0' width='100%'>");
    bool master = true;
    for (const auto& row : rows) {
        // The form of arg() with several strings replaces all markers in one pass, so a percent
        // sign inside a name or value is never taken for a marker.
        table += QStringLiteral("<tr class=\"%1\"><th width='1%' align='left'>%2:</th><td>%3</td></tr>")
                     .arg(master ? "master" : "node", row.first, row.second);
        master = false;
    }
    return table + QStringLiteral("</table>");
}

} // namespace

// The mesh summary's tables show as a grid of labels: names as plain text, escaped values
// as plain text, markup as rich text; a change touches its own label; rows follow the
// servers; other values go back to the label.
TEST(PlatformMonitorPanel, SummaryTablesShowAsGridsThatFollowTheirRows)
{
    PlatformMonitorWidget panel;
    panel.resize(900, 700);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // A value that is itself a table. Its inner row and table endings come before those of the
    // outer row, so splitting at the first closing tag would cut it short.
    const QString disks = QStringLiteral("<table class='diskTable' cellspacing='0' width='100%'><tr><td><b>Disk</b> "
                                         "</td></tr><tr><td><b>/</b> </td><td>10 GiB</td></tr></table>");
    ScriptedMonitorItem item(QStringLiteral("Mesh summary"));
    item.values = {
        {"cpu",
         panelSummaryTable({{"master", "12.0 %"},
                            {"&lt;img src=x&gt;", "<i>Same server as <b>master</b></i>"},
                            {"node2", "a &amp; b  &lt;i&gt;c&lt;/i&gt;"}})},
        {"disks", panelSummaryTable({{"master", disks}, {"node1", "N/A"}})},
        {"kernel", QStringLiteral("Linux &amp; more")},
    };
    panel.setMonitorItem(&item);

    // The colon stays part of the name. In the third row the entities are decoded and the two
    // blanks become one, giving "a & b <i>c</i>" as plain text with its tags visible; the second
    // row has real tags, so it is kept as given and rendered.
    const std::vector<PanelTableRow> cpu{{"master:", "12.0 %", Qt::PlainText},
                                         {"<img src=x>:", "<i>Same server as <b>master</b></i>", Qt::RichText},
                                         {"node2:", "a & b <i>c</i>", Qt::PlainText}};
    std::vector<QLabel*> labels;
    EXPECT_EQ(panelTable(&panel, "HardwareMonitoringWidget/cpuLabel", &labels), cpu);
    // Grid and label take turns: while one is shown the other is hidden, and the end of this test
    // checks the way back.
    EXPECT_FALSE(panelLabel(&panel, "HardwareMonitoringWidget/cpuLabel")->isVisibleTo(&panel));
    const std::vector<PanelTableRow> disksRows{{"master:", disks, Qt::RichText}, {"node1:", "N/A", Qt::PlainText}};
    EXPECT_EQ(panelTable(&panel, "HardwareMonitoringWidget/disksLabel"), disksRows);
    // A single value stays in its label.
    EXPECT_TRUE(panelTable(&panel, "SystemInformationWidget/kernelLabel").empty());
    EXPECT_EQ(Qsv::Test::shownText(panelLabel(&panel, "SystemInformationWidget/kernelLabel")),
              QStringLiteral("Linux & more"));
    EXPECT_TRUE(TestSupport::waitFor([&] { return Qsv::Test::squeezedLabels(&panel).isEmpty(); }, 5000))
        << "wait: every label at its size; squeezed: " << Qsv::Test::squeezedLabels(&panel).join(',').toStdString();

    // One value changes: the same labels, that one with its new text.
    item.values.insert(QStringLiteral("cpu"),
                       panelSummaryTable({{"master", "13.5 %"},
                                          {"&lt;img src=x&gt;", "<i>Same server as <b>master</b></i>"},
                                          {"node2", "a &amp; b  &lt;i&gt;c&lt;/i&gt;"}}));
    // Setting the same item again refreshes at once, so the new values can be checked without the
    // waiting that a change signal may bring.
    panel.setMonitorItem(&item);
    std::vector<QLabel*> after;
    std::vector<PanelTableRow> changed = cpu;
    changed[0].value = QStringLiteral("13.5 %");
    EXPECT_EQ(panelTable(&panel, "HardwareMonitoringWidget/cpuLabel", &after), changed);
    // Compares pointers, not texts: a grid rebuilt on each refresh would show the right values and
    // still fail here.
    EXPECT_EQ(after, labels) << "the grid keeps its labels";

    // A server goes, then comes back; then the value is no table, then there is no item.
    item.values.insert(QStringLiteral("cpu"), panelSummaryTable({{"master", "1.0 %"}}));
    // Three rows shrink to one. Labels left over from the old rows must not be reported as shown,
    // and the next step must be able to add a row again under another name.
    panel.setMonitorItem(&item);
    EXPECT_EQ(panelTable(&panel, "HardwareMonitoringWidget/cpuLabel"),
              (std::vector<PanelTableRow>{{"master:", "1.0 %", Qt::PlainText}}));
    item.values.insert(QStringLiteral("cpu"), panelSummaryTable({{"master", "1.0 %"}, {"node3", "2.0 %"}}));
    panel.setMonitorItem(&item);
    EXPECT_EQ(panelTable(&panel, "HardwareMonitoringWidget/cpuLabel"),
              (std::vector<PanelTableRow>{{"master:", "1.0 %", Qt::PlainText}, {"node3:", "2.0 %", Qt::PlainText}}));
    item.values.insert(QStringLiteral("cpu"), QStringLiteral("7.0 %"));
    panel.setMonitorItem(&item);
    // "7.0 %" is no table, so the rows go away and the label returns with that text.
    EXPECT_TRUE(panelTable(&panel, "HardwareMonitoringWidget/cpuLabel").empty());
    EXPECT_TRUE(panelLabel(&panel, "HardwareMonitoringWidget/cpuLabel")->isVisibleTo(&panel));
    EXPECT_EQ(panelLabel(&panel, "HardwareMonitoringWidget/cpuLabel")->text(), QStringLiteral("7.0 %"));
    panel.setMonitorItem(nullptr);
    for (const char* path : panelValueLabels) {
        EXPECT_TRUE(panelTable(&panel, QLatin1String(path)).empty()) << path;
        EXPECT_EQ(panelLabel(&panel, QLatin1String(path))->text(), QStringLiteral("N/A")) << path;
    }
}

// Broken or foreign tables are shown as the label's rich text, as given.
TEST(PlatformMonitorPanel, TextsThatAreNoSummaryTableStayInTheLabel)
{
    const QString rowHead = QStringLiteral("<tr class=\"node\"><th width='1%' align='left'>");
    const QString open = QStringLiteral("<table class='infoTable' cellspacing='0' width='100%'>");
    // The texts differ from a summary table in one respect or another: no row at all, no closing
    // table tag, a name without its colon, a stray "x" before the first row, and another table
    // class. The panel must take a table as a whole or not at all, never showing only the rows it
    // could read.
    const QStringList texts{
        open + QStringLiteral("</table>"),
        open + rowHead + QStringLiteral("node1:</th><td>1 %</td></tr>"),
        open + rowHead + QStringLiteral("node1</th><td>1 %</td></tr></table>"),
        open + QStringLiteral("x") + rowHead + QStringLiteral("node1:</th><td>1 %</td></tr></table>"),
        QStringLiteral("<table class='diskTable'><tr><td>/</td></tr></table>"),
    };
    for (const QString& text : texts) {
        PlatformMonitorWidget panel;
        ScriptedMonitorItem item(QStringLiteral("A"));
        item.values.insert(QStringLiteral("cpu"), text);
        panel.setMonitorItem(&item);
        EXPECT_TRUE(panelTable(&panel, "HardwareMonitoringWidget/cpuLabel").empty()) << text.toStdString();
        // Compares the raw text of the label, so the panel may not repair or trim what it did not
        // recognise.
        EXPECT_EQ(panelLabel(&panel, "HardwareMonitoringWidget/cpuLabel")->text(), text);
    }
}
