// The load balancer dialog over "Small lab" against the live stand-in behind the real
// router, with a second client acting on the master: rows and gauges, a computed
// placement applied to the asked rows only, the definition on OK, live nodes, failures,
// a late reply and stale rows.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/widgets/loadbalancer/loadbalancerdialog.h"
#include "gui/shared/widgets/loadbalancer/noderesourcewidget.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"
#include "testsupport/icewire.h"
#include "testsupport/messagecapture.h"
#include "testsupport/qtprinters.h"

#include "common/helpers/resourceutils.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/services/resource.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

namespace Qsv {

// The dialog's rows and gauges, as its friend.
class LoadBalancerDialogTest
{
public:
    // Rows are keyed by entity id. QHash::value gives a default-constructed record for an unknown
    // id, so a missing row reads as default fields rather than failing here.
    static EntityLocalInformation record(const LoadBalancerDialog& d, qint64 id)
    {
        return d._entityInformationHash.value(id);
    }
    static QStringList gaugeKeys(const LoadBalancerDialog& d)
    {
        // QHash hands out its keys in no fixed order, so they are sorted before tests compare them
        // with a literal list.
        QStringList keys = d._nodeWidgetHash.keys();
        keys.sort();
        return keys;
    }
    static NodeResourceWidget* gauge(const LoadBalancerDialog& d, const QString& key)
    {
        // An unknown key yields a null pointer; the tests use that to wait for a gauge to appear
        // or to go.
        return d._nodeWidgetHash.value(key);
    }
};

} // namespace Qsv

using namespace Qsv;
using QsmClient::GenericEntity;
using Qsv::Test::LiveArea;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// Fixture that drives the dialog through its widgets and reads its rows through the friend class
// above. The base class depends on Ids, so inherited names are reached through this->. A test
// normally calls showLoaded(), then entity(), then open(); the helpers that look into the dialog
// need open() to have run.
template<class Ids>
class LoadBalancerLive : public LiveArea<Ids, true>
{
protected:
    void TearDown() override
    {
        // The dialog was given raw pointers to the topology and the area, so it goes before the
        // base class tears down. If a test has deleted it already, the QPointer is null and the
        // delete does nothing.
        delete dialog.data();
        // Nodes go one by one with their own catch, so a node the test removed itself, as "tiny"
        // is, does not stop the rest from being removed.
        for (const std::string& node : addedNodes) {
            try {
                this->live->control()->removeNode(node);
            } catch (const std::exception&) {
                // Already gone.
            }
        }
        // Last, because the loop above still needs the live connection.
        LiveArea<Ids, true>::TearDown();
    }

    // EXPECT_TRUE records a failure but does not leave the test, so null can be returned. Callers
    // therefore assert the pointers before using them.
    GenericEntity* entity(const char* name) const
    {
        GenericEntity* found = this->named(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // A node on the master, known to the client's monitor and, for `buildable`, in that
    // entity's node list.
    bool addNode(const std::string& name, int cpus, long long memoryMiB, GenericEntity* buildable = nullptr)
    {
        this->live->control()->addNode(name, cpus, memoryMiB);
        // Noted before the wait, so TearDown removes the node even when the client does not learn
        // of it in time.
        addedNodes.push_back(name);
        const QString key = QString::fromStdString(name);
        QsmClient::PlatformMonitor* monitor = QsmClient::Session::instance()->platformMonitor();
        // The monitor and the entity's node list are separate things to wait for: the gauges show
        // nodes, while a row can be put on a node only if its list offers it. False means the wait
        // ran out.
        return waitFor(
            [&] { return monitor->getNodeInformation(key) && (!buildable || buildable->getNodeList().contains(key)); });
    }
    // An empty selection puts the placeable rows on Auto; otherwise rows outside the selection
    // start excluded. show() returns at once, unlike exec(), so the test can go on acting while
    // the dialog is open.
    LoadBalancerDialog* open(const QList<GenericEntity*>& selection)
    {
        dialog = new LoadBalancerDialog(selection, this->topology, this->area);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
        return dialog;
    }
    QTableView* table() const { return dialog->findChild<QTableView*>(QStringLiteral("tableView")); }
    // Finds the row by entity id, so callers need not know the row order. An entity without a row
    // gives an invalid index, whose data() reads as an empty string.
    QModelIndex cell(const GenericEntity* e, int column) const
    {
        QAbstractItemModel* model = table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            // The id is read from the same cell that is returned, so the model has to answer
            // EntityIdRole in the columns asked for here.
            const QModelIndex index = model->index(row, column);
            if (index.data(LoadBalancerModel::EntityIdRole).toLongLong() == e->getId())
                return index;
        }
        return {};
    }
    QComboBox* nodeBox(const GenericEntity* e) const
    {
        // The combo box is an index widget laid over the cell, not model data. No row or no widget
        // gives null, which choose() checks.
        return qobject_cast<QComboBox*>(table()->indexWidget(cell(e, LoadBalancerModel::NodeColumn)));
    }
    QCheckBox* tick(const GenericEntity* e) const
    {
        return qobject_cast<QCheckBox*>(table()->indexWidget(cell(e, LoadBalancerModel::CheckColumn)));
    }
    // Picks a node as the user would, but by item data rather than by shown text, so the marker
    // for Auto can be passed as well as a node name. The ASSERTs leave only this helper: the
    // calling test runs on after a failure.
    void choose(const GenericEntity* e, const QString& node) const
    {
        QComboBox* box = nodeBox(e);
        ASSERT_TRUE(box);
        const int index = box->findData(node);
        ASSERT_GE(index, 0) << node.toStdString();
        // QComboBox signals a change only when the index differs, so choosing the node a row is
        // already on has no effect.
        box->setCurrentIndex(index);
    }
    QPushButton* compute() const { return dialog->findChild<QPushButton*>(QStringLiteral("buttonCompute")); }
    QPushButton* standard(QDialogButtonBox::StandardButton which) const
    {
        return dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which);
    }
    // True when the dialog takes input: the table is enabled and the progress bar hidden. Compute
    // turns this off during the click itself, so waiting for it afterwards waits for the reply.
    bool editing() const { return table()->isEnabled() && !dialog->findChild<QProgressBar*>()->isVisible(); }
    QMessageBox* shownBox() const
    {
        // A closed box can remain a child of the dialog, so only a visible one counts; null means
        // no message is being shown.
        for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
    // Returns a copy taken now, so code that waits for a change has to call it again.
    EntityLocalInformation row(const GenericEntity* e) const
    {
        return LoadBalancerDialogTest::record(*dialog, e->getId());
    }
    // The text of a gauge's estimate bar, the CPU one unless another is named. An empty text means
    // that nothing is estimated there, so a missing gauge gets a text of its own to keep the two
    // apart.
    QString estimate(const QString& node, const char* bar = "CPUPrevisionProgressBar") const
    {
        NodeResourceWidget* gauge = LoadBalancerDialogTest::gauge(*dialog, node);
        return gauge ? gauge->findChild<QProgressBar*>(QLatin1String(bar))->format() : QStringLiteral("no gauge");
    }
    // The decoded placement requests since `since`.
    QList<std::pair<Qsm::LongDefineInfoMap, Qsm::BalancingBehavior>> computeRequests(long long since) const
    {
        QList<std::pair<Qsm::LongDefineInfoMap, Qsm::BalancingBehavior>> requests;
        for (const auto& call : this->live->calls(since)) {
            if (call.operation != "computeDefineInfos")
                continue;
            // The recorded parameters are the raw Ice encapsulation of the call. They must be read
            // in the order the operation declares them: first the map, then the behaviour.
            Ice::InputStream in(this->live->control()->ice_getCommunicator(), call.params);
            in.startEncapsulation();
            std::pair<Qsm::LongDefineInfoMap, Qsm::BalancingBehavior> request;
            in.read(request.first);
            in.read(request.second);
            in.endEncapsulation();
            requests << request;
        }
        return requests;
    }
    // Short names of the entities on which define was called after `since`. An entity defined
    // twice is listed twice, so comparing the whole list also catches a repeated call.
    QStringList defined(long long since) const
    {
        QStringList names;
        for (const auto& call : this->live->calls(since)) {
            if (call.operation != "define")
                continue;
            for (GenericEntity* e : this->topology->getEntities(false)) {
                // The recorded object name carries the entity's id, as in "entity-" followed by
                // the number, and is matched against the ids this client knows.
                if (call.objectName == "entity-" + std::to_string(e->getId()))
                    names << e->getShortName();
            }
        }
        // Sorted, so the order in which the calls were made does not matter to the comparison.
        names.sort();
        return names;
    }
    // The same entity seen through the second client's connection. Changes made with this proxy
    // reach the client under test as another user's. uncheckedCast asks the server nothing about
    // the type.
    std::shared_ptr<Qsm::EntityPrx> remote(const GenericEntity* e) const
    {
        return Ice::uncheckedCast<Qsm::EntityPrx>(
            sync(this->other.topology(this->topology->topologyId())->getEntityAsync(e->getId())));
    }

    // Becomes null when the dialog is deleted, which lets a test delete it early.
    QPointer<LoadBalancerDialog> dialog;
    // Nodes added through addNode() and still to be removed in TearDown.
    std::vector<std::string> addedNodes;
};

// Ids above 2^32: the rows, the request and the reply carry them whole.
TYPED_TEST_SUITE(LoadBalancerLive, ::testing::Types<TopologyTestSupport::HighIds>);

} // namespace

// First of the suite: node1 and node2 have no entities defined yet, so they may leave
// and come back as they were.
TYPED_TEST(LoadBalancerLive, LargeFiguresReadWholeAndTheLastNodeGoneLeavesOnlyCancel)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    GenericEntity* pc1 = this->entity("lab-pc1");
    GenericEntity* pc3 = this->entity("lab-pc3");
    GenericEntity* pc4 = this->entity("lab-pc4");
    ASSERT_TRUE(pc1 && pc3 && pc4);
    // lab-pc3 edited by the other client to 100 GiB (the entry counts KiB).
    const auto remote = this->remote(pc3);
    // getEntry returns a base type; memory can be edited only after the cast to a domain entry,
    // which gives null for another kind of entity.
    auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(sync(remote->getEntryAsync()));
    ASSERT_TRUE(entry);
    // Reads this client's own copy of the entry, in MiB, so waiting on it shows that the other
    // client's edit has arrived.
    const auto memoryMiB = [&] { return Qsm::getResourceFromEntry(pc3->getEntry()->entityEntry()).memory; };
    const long long oldMemory = entry->memory;
    // 102400 MiB times 1024 is 104857600 KiB, which is 100 GiB.
    entry->memory = 102400LL * 1024;
    ASSERT_TRUE(sync(remote->updateEntryAsync(entry)));
    // The dialog takes an entity's needs when it builds the row, so the edit has to arrive before
    // open().
    ASSERT_TRUE(waitFor([&] { return memoryMiB() == 102400; })) << "the edit arrived";
    // 262144 MiB is 256 GiB. Passing pc3 also waits until its node list holds "big", without which
    // choose() would not find the item.
    ASSERT_TRUE(this->addNode("big", 64, 262144, pc3)) << "a node of 64 CPUs and 256 GiB joined";

    LoadBalancerDialog* dialog = this->open({pc3});
    EXPECT_EQ(this->row(pc3).memory, 102400);
    EXPECT_EQ(this->cell(pc3, LoadBalancerModel::MemoryColumn).data().toString(), QStringLiteral("102400"));
    NodeResourceWidget* big = LoadBalancerDialogTest::gauge(*dialog, QStringLiteral("big"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->findChild<QProgressBar*>(QStringLiteral("CPUcurrentProgressBar"))->format(),
              QStringLiteral("0 / 64"));
    EXPECT_EQ(big->findChild<QProgressBar*>(QStringLiteral("memoryCurrentProgressBar"))->format(),
              QStringLiteral("0.00 MiB / 256.00 GiB"));
    // 100 of 256 GiB is 39.06 percent, shown as 39%. The node is otherwise empty, so the estimate
    // is this row's memory alone.
    this->choose(pc3, QStringLiteral("big"));
    EXPECT_EQ(this->estimate(QStringLiteral("big"), "memoryPrevisionProgressBar"),
              QStringLiteral("100.00 GiB / 256.00 GiB (39%)"));
    EXPECT_EQ(this->cell(pc3, LoadBalancerModel::InformationColumn).data().toString(), QString());
    // Moving the row must clear the estimate on "big" and put the load on node2, where 102400 MiB
    // exceeds 65536 MiB and marks the row.
    this->choose(pc3, QStringLiteral("node2"));
    EXPECT_EQ(this->estimate(QStringLiteral("big"), "memoryPrevisionProgressBar"), QString());
    EXPECT_EQ(this->cell(pc3, LoadBalancerModel::InformationColumn).data().toString(), QStringLiteral("Memory overflow"))
        << "100 GiB over node2's 64 GiB";

    // Inverse Selection swaps the included and excluded rows and leaves the fixed ones.
    QMap<qint64, int> before;
    // The states as these tests read them: 0 is included, 1 excluded, 2 fixed because the entity
    // is defined already. They are stored first, as the action changes them in place.
    for (GenericEntity* e : this->topology->getEntities(false))
        before.insert(e->getId(), this->row(e).state);
    EXPECT_EQ(before.value(pc3->getId()), 0);
    EXPECT_EQ(before.value(pc1->getId()), 1);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(dialog->findChild<QAction*>(QStringLiteral("actionInverse_Selection"))));
    for (GenericEntity* e : this->topology->getEntities(false)) {
        const int was = before.value(e->getId());
        // 0 becomes 1, 1 becomes 0, and 2 stays 2.
        EXPECT_EQ(this->row(e).state, was == 0 ? 1 : was == 1 ? 0 : was) << e->getShortName().toStdString();
    }
    // pc3 was included, so the swap excludes it: it loses its node, and the overflow mark goes
    // with it.
    EXPECT_EQ(this->nodeBox(pc3)->currentText(), QStringLiteral("Not defined"));
    EXPECT_EQ(this->cell(pc3, LoadBalancerModel::InformationColumn).data().toString(), QString())
        << "the unticked row left node2";

    // Every node leaves: only Cancel is left.
    for (const char* node : {"big", "node1", "node2"})
        this->live->control()->removeNode(node);
    // "big" is gone already, so TearDown has nothing left to remove.
    this->addedNodes.clear();
    ASSERT_TRUE(waitFor([&] { return LoadBalancerDialogTest::gaugeKeys(*dialog).isEmpty(); })) << "every gauge went";
    // The label is found by its text, so a change of wording makes the assertion below fail.
    QLabel* none = nullptr;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("No node is registered with the master"))
            none = label;
    }
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isVisible());
    EXPECT_FALSE(this->compute()->isEnabled());
    EXPECT_FALSE(this->standard(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("buttonReset"))->isEnabled());
    EXPECT_FALSE(this->table()->isEnabled());
    EXPECT_TRUE(this->standard(QDialogButtonBox::Cancel)->isEnabled());

    // node1 and node2 come back as the stand-in made them, for the tests after this one.
    this->live->control()->addNode("node1", 32, 131072);
    this->live->control()->addNode("node2", 16, 65536);
    // Two entities are checked because the nodes serve different ones: node1 has to be back in
    // pc1's list and node2 in pc4's.
    ASSERT_TRUE(waitFor([&] {
        return pc1->getNodeList().contains(QStringLiteral("node1"))
            && pc4->getNodeList().contains(QStringLiteral("node2"));
    })) << "node1 and node2 back";
    ASSERT_TRUE(waitFor([&] { return LoadBalancerDialogTest::gaugeKeys(*dialog).size() == 2; })) << "their gauges";
    EXPECT_FALSE(none->isVisible());
    EXPECT_TRUE(this->standard(QDialogButtonBox::Cancel)->isEnabled());
    // The entry was kept from the start with only its memory changed, so putting the old figure
    // back and sending it restores the entity.
    entry->memory = oldMemory;
    ASSERT_TRUE(sync(remote->updateEntryAsync(entry)));
    // The entry counts KiB and the client's figure is MiB, hence the division by 1024.
    EXPECT_TRUE(waitFor([&] { return memoryMiB() == oldMemory / 1024; })) << "lab-pc3 as it was";
}

// Sets up one row of each kind before Compute: pc2 fixed on node1, pc3 excluded by its tick, pc1
// put on node2 by hand, the switch and pc4 left on Auto. The request, the rows after the reply and
// the define calls are then checked against that split.
TYPED_TEST(LoadBalancerLive, ComputePlacesTheAskedRowsAndOkDefinesThem)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    GenericEntity* sw = this->entity("lab-switch");
    GenericEntity* pc1 = this->entity("lab-pc1");
    GenericEntity* pc2 = this->entity("lab-pc2");
    GenericEntity* pc3 = this->entity("lab-pc3");
    GenericEntity* pc4 = this->entity("lab-pc4");
    ASSERT_TRUE(sw && pc1 && pc2 && pc3 && pc4);
    this->select({pc2});
    // Defined before the dialog opens, so that its row is built as fixed.
    this->area->defineSelected(QStringLiteral("node1"));
    ASSERT_TRUE(this->reaches(pc2, Qsm::Status::Stopped)) << "lab-pc2 defined on node1";
    this->select({});

    LoadBalancerDialog* dialog = this->open({});
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Load Balancing"));
    EXPECT_EQ(dialog->size(), QSize(900, 400));
    Qsv::Test::attachModelTester(this->table()->model());
    EXPECT_EQ(this->table()->model()->rowCount(), 5) << "every entity but the wires";
    EXPECT_EQ(LoadBalancerDialogTest::gaugeKeys(*dialog),
              (QStringList{QStringLiteral("node1"), QStringLiteral("node2")}));
    EXPECT_EQ(this->row(pc1).node, LoadBalancerNode::automatic()) << "nothing selected: every placeable row is on Auto";
    EXPECT_EQ(this->row(pc3).state, 0);
    EXPECT_EQ(this->row(pc2).state, 2);
    EXPECT_EQ(this->row(pc2).node, QStringLiteral("node1"));
    EXPECT_TRUE(this->compute()->isEnabled());
    Qsv::Test::saveScreenshot(dialog, QStringLiteral("loadbalancer-dialog"));
    // The defined row says why it is greyed: its node shown, a line under the table and
    // the reason on the row.
    EXPECT_TRUE(Qsv::Test::paintsText(this->nodeBox(pc2), QStringLiteral("node1")));
    // A box narrower than its size hint would cut the name short.
    EXPECT_GE(this->nodeBox(pc2)->width(), this->nodeBox(pc2)->sizeHint().width()) << "node1 whole, not cut";
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("placementNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(Qsv::Test::shownText(note), QStringLiteral("Greyed rows are defined already and stay on their node."));
    const QAbstractItemModel* rows = this->table()->model();
    // The row is looked up by name, since the row order is not assumed.
    for (int r = 0; r < rows->rowCount(); ++r) {
        if (rows->index(r, LoadBalancerModel::NameColumn).data().toString() != QStringLiteral("lab-pc2"))
            continue;
        EXPECT_EQ(rows->index(r, LoadBalancerModel::InformationColumn).data().toString(),
                  QStringLiteral("Define on: node1"));
        EXPECT_TRUE(rows->index(r, LoadBalancerModel::NodeColumn)
                        .data(Qt::ToolTipRole)
                        .toString()
                        .startsWith(QStringLiteral("lab-pc2 is already defined on node1")));
    }
    // Every gauge's figure fits its bar whole ("(0%)" not cut to "(0%").
    for (QProgressBar* bar : dialog->findChildren<QProgressBar*>()) {
        // Hidden bars and bars without a figure have nothing to fit.
        if (!bar->isVisible() || bar->format().isEmpty())
            continue;
        EXPECT_LE(bar->fontMetrics().horizontalAdvance(bar->text()), bar->contentsRect().width())
            << bar->objectName().toStdString() << ": " << bar->text().toStdString();
    }

    // A row moved by hand carries its estimate from gauge to gauge.
    const qint64 cpu = this->row(pc1).cpu;
    ASSERT_GT(cpu, 0);
    // The load node2 already carries, which the estimate must include: with 3 CPUs in use and a
    // row needing 2, its text has to begin with 5.
    const qint64 node2Cpu = QsmClient::Session::instance()
                                ->platformMonitor()
                                ->getNodeInformation(QStringLiteral("node2"))
                                ->getQsmCurrentCpu();
    this->choose(pc1, QStringLiteral("node1"));
    EXPECT_NE(this->estimate(QStringLiteral("node1")), QString());
    this->choose(pc1, QStringLiteral("node2"));
    EXPECT_EQ(this->estimate(QStringLiteral("node1")), QString()) << "node1 gave the estimate back";
    // section() takes the text before the first space, which is the estimated number of CPUs
    // without the capacity and percentage behind it.
    EXPECT_EQ(this->estimate(QStringLiteral("node2")).section(QLatin1Char(' '), 0, 0), QString::number(node2Cpu + cpu));
    // Unticking excludes the row and takes its node away, so it must be missing from the request.
    this->tick(pc3)->click();
    EXPECT_EQ(this->row(pc3).state, 1);
    EXPECT_EQ(this->nodeBox(pc3)->currentText(), QStringLiteral("Not defined"));

    // The request holds the included rows; the stand-in answers for every entity.
    QMap<QString, QString> estimatesBefore;
    // Taken before Compute, so that a difference afterwards can be put down to the reply.
    for (const QString& node : LoadBalancerDialogTest::gaugeKeys(*dialog))
        estimatesBefore.insert(node, this->estimate(node));
    // Taken just before the click, so calls recorded earlier are not counted.
    long long seq = this->live->lastSeq();
    this->compute()->click();
    ASSERT_TRUE(waitFor([&] { return this->editing(); })) << "the placement's reply brought the controls back";
    const auto requests = this->computeRequests(seq);
    ASSERT_EQ(requests.size(), 1);
    const Qsm::LongDefineInfoMap& asked = requests.first().first;
    QList<qint64> expectedKeys{sw->getId(), pc1->getId(), pc4->getId()};
    // The keys are compared as an ordered list, while the ids of these entities come in no order
    // the test knows.
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(asked.keys(), expectedKeys) << "excluded and fixed rows are absent";
    EXPECT_EQ(asked.value(pc1->getId()).nodeName, QStringLiteral("node2")) << "the row set by hand";
    // Auto travels as an empty node name together with the requested flag, which leaves the choice
    // to the master.
    EXPECT_EQ(asked.value(sw->getId()).nodeName, QString()) << "Auto";
    EXPECT_TRUE(asked.value(sw->getId()).requested);
    EXPECT_EQ(requests.first().second, this->topology->getMapBehavior().value(0).behavior);
    // The reply also names entities that were not asked for; those answers must change neither the
    // excluded row nor the fixed one.
    EXPECT_EQ(this->row(pc3).state, 1) << "the excluded row is not ticked back in";
    EXPECT_EQ(this->row(pc3).node, LoadBalancerNode::notDefined());
    EXPECT_FALSE(this->tick(pc3)->isChecked());
    EXPECT_EQ(this->row(pc2).node, QStringLiteral("node1")) << "the fixed row keeps its node";
    EXPECT_EQ(this->row(pc1).node, QStringLiteral("node2"));
    EXPECT_TRUE(LoadBalancerNode::isNode(this->row(sw).node)) << "the master placed the switch";
    // The rows placed by the reply carry their estimates to the gauges of their nodes.
    const QString pc4Node = this->row(pc4).node;
    // isNode() tells a real node from the Auto and "Not defined" markers. Without a real node
    // there would be no gauge to compare below.
    ASSERT_TRUE(LoadBalancerNode::isNode(pc4Node)) << "the master placed lab-pc4";
    ASSERT_GT(this->row(pc4).cpu, 0);
    EXPECT_NE(this->estimate(pc4Node), estimatesBefore.value(pc4Node)) << pc4Node.toStdString();

    // OK defines the included undefined rows that have a node, then closes.
    seq = this->live->lastSeq();
    this->standard(QDialogButtonBox::Ok)->click();
    // The dialog is accepted within the click, while the define calls may still be on their way;
    // hence the wait that follows.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // At least three rather than exactly three: a surplus call should show up in the full
    // comparison below instead of making this wait run out.
    ASSERT_TRUE(waitFor([&] { return this->defined(seq).size() >= 3; })) << "three define calls";
    // A further round trip to the master leaves time for a stray fourth define to be recorded
    // before the lists are compared.
    sync(this->other.topology(this->topology->topologyId())->getIdAsync());
    EXPECT_EQ(this->defined(seq),
              (QStringList{QStringLiteral("lab-pc1"), QStringLiteral("lab-pc4"), QStringLiteral("lab-switch")}));
}

// A node joins and leaves under an open dialog, and the marks on the rows must follow the sum of
// what is placed on it.
TYPED_TEST(LoadBalancerLive, NodesComeAndGoAndOverloadsMarkTheirRows)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    GenericEntity* pc1 = this->entity("lab-pc1");
    GenericEntity* pc3 = this->entity("lab-pc3");
    ASSERT_TRUE(pc1 && pc3);
    LoadBalancerDialog* dialog = this->open({pc1, pc3});
    EXPECT_EQ(this->row(this->entity("lab-pc2")).state, 1) << "outside the selection: excluded";

    // A node with one processor joins while the dialog is open.
    ASSERT_TRUE(this->addNode("tiny", 1, 1048576, pc3)) << "tiny joined and can host lab-pc3";
    ASSERT_TRUE(waitFor([&] { return LoadBalancerDialogTest::gauge(*dialog, QStringLiteral("tiny")); }))
        << "its gauge appears";
    // addNode() waited for pc3's list only, so pc1's combo box is awaited separately.
    ASSERT_TRUE(waitFor([&] { return this->nodeBox(pc1)->findData(QStringLiteral("tiny")) >= 0; }))
        << "the rows offer it";
    const qint64 needs = this->row(pc1).cpu + this->row(pc3).cpu;
    // Makes the case valid: two rows needing 1 CPU apiece come to 2, over the single CPU of
    // "tiny".
    ASSERT_GT(needs, 1);
    const auto information = [&](const GenericEntity* e) {
        return this->cell(e, LoadBalancerModel::InformationColumn).data().toString();
    };
    this->choose(pc1, QStringLiteral("tiny"));
    this->choose(pc3, QStringLiteral("tiny"));
    // The overflow belongs to the node's total, so both rows on it are marked, even if one of them
    // alone would fit.
    EXPECT_EQ(information(pc1), QStringLiteral("Cpu overflow"));
    EXPECT_EQ(information(pc3), QStringLiteral("Cpu overflow"));
    this->choose(pc3, LoadBalancerNode::automatic());
    // With pc3 gone, pc1 stands alone on "tiny": a need of 1 fits and clears the mark, a need of 2
    // keeps it.
    EXPECT_EQ(information(pc1), this->row(pc1).cpu > 1 ? QStringLiteral("Cpu overflow") : QString())
        << "back within capacity clears the mark";
    // A row on Auto loads no node, so it has nothing to overflow.
    EXPECT_EQ(information(pc3), QString());

    // The selection actions leave the fixed rows alone.
    QAction* unselect = dialog->findChild<QAction*>(QStringLiteral("actionUnselect_All"));
    QAction* selectAll = dialog->findChild<QAction*>(QStringLiteral("actionSelectAll"));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(unselect));
    EXPECT_EQ(this->row(pc1).state, 1);
    EXPECT_EQ(this->estimate(QStringLiteral("tiny")), QString()) << "an unticked row leaves its gauge";
    ASSERT_TRUE(Qsv::Test::triggerAsUser(selectAll));
    // Rows with an empty node list are expected to be fixed and the others included, so the
    // expectation comes from the row itself and not from a list of names.
    for (GenericEntity* e : this->topology->getEntities(false))
        EXPECT_EQ(this->row(e).state, this->row(e).nodeList.isEmpty() ? 2 : 0) << e->getShortName().toStdString();

    // The node leaves: its gauge goes.
    this->live->control()->removeNode("tiny");
    ASSERT_TRUE(waitFor([&] { return !LoadBalancerDialogTest::gauge(*dialog, QStringLiteral("tiny")); }))
        << "its gauge goes";
    EXPECT_TRUE(this->compute()->isEnabled());
}

// Runs through Compute's outcomes in one dialog: refused, stopped by changed needs, stopped by a
// changed node, and answered after the dialog is gone. The steps build on one another, so their
// order matters.
TYPED_TEST(LoadBalancerLive, FailuresLateRepliesAndStaleRows)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    GenericEntity* pc3 = this->entity("lab-pc3");
    ASSERT_TRUE(pc3);
    // A name that looks like markup.
    const auto remote = this->remote(pc3);
    auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(sync(remote->getEntryAsync()));
    ASSERT_TRUE(entry);
    entry->shortName = QStringLiteral("<b>x</b>");
    ASSERT_TRUE(sync(remote->updateEntryAsync(entry)));
    // Awaited before open(), so the rows are built with the new name.
    ASSERT_TRUE(waitFor([&] { return pc3->getShortName() == QStringLiteral("<b>x</b>"); })) << "the rename arrived";
    LoadBalancerDialog* dialog = this->open({});

    // A failed placement brings the controls back and says why: a refusal with the
    // master's reason; one the operation does not declare (an unknown exception) in a
    // fixed text; the master's own failure in a sentence; never Ice's type names.
    const struct
    {
        // The Ice type id to raise, the text it carries, and the ending the user should see. "no
        // room" must come out as "no room.", with the full stop added.
        const char* exception;
        const char* reason;
        QString shown;
    } failures[] = {
        {"::Qsm::QsmError", "no room", QStringLiteral("no room.")},
        {"::Qsm::SaveError", "not declared", QStringLiteral("the master refused the placement.")},
        {"::Ice::UnknownException", "disk full", QStringLiteral("The master could not do it: disk full.")},
    };
    QMessageBox* box = nullptr;
    for (const auto& f : failures) {
        SCOPED_TRACE(f.exception);
        // A new capture in each round, so the log line counted below belongs to this failure.
        MessageCapture capture;
        this->live->addFault("", "computeDefineInfos", FaultKind::Fail, 1, 0, f.exception, f.reason);
        this->compute()->click();
        ASSERT_TRUE(waitFor([&] { return this->shownBox(); })) << "the failure is shown";
        box = this->shownBox();
        // The entities by name (their order is the request's), the reason, one Logs line.
        const QString told = box->text();
        EXPECT_TRUE(told.startsWith(QStringLiteral("Could not compute where to define "))) << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("<b>x</b>"))) << told.toStdString();
        EXPECT_TRUE(told.endsWith(QStringLiteral(": ") + f.shown + QStringLiteral("\nNothing was defined.")))
            << told.toStdString();
        // A list of exactly one entry: the failure is logged once, in the words shown to the user.
        EXPECT_EQ(capture.texts(QtCriticalMsg).filter(f.shown), QStringList{told});
        // Plain text keeps a name such as <b>x</b> from being drawn as bold.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_TRUE(this->editing());
        EXPECT_TRUE(this->compute()->isEnabled());
        box->accept();
        // Without this wait the next round could take the old box for its own.
        ASSERT_TRUE(waitFor([&] { return !this->shownBox(); })) << "the box closed";
    }

    // The other client gives an included entity more memory meanwhile: the row keeps the
    // needs it was built with, and Compute warns (the name as text) and rebuilds.
    entry->memory += 1024 * 1024;
    ASSERT_TRUE(sync(remote->updateEntryAsync(entry)));
    const auto needs = [&] { return Qsm::getResourceFromEntry(pc3->getEntry()->entityEntry()).memory; };
    ASSERT_TRUE(waitFor([&] { return needs() == this->row(pc3).memory + 1024; })) << "the new needs arrived";
    long long seq = this->live->lastSeq();
    this->compute()->click();
    ASSERT_TRUE(waitFor([&] { return this->shownBox(); })) << "the warning shows";
    box = this->shownBox();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Warning"));
    // This box uses <br/>, so it is rich text and the name has to be escaped, unlike in the
    // plain-text failure box above.
    EXPECT_EQ(box->text(),
              QStringLiteral("Properties of \"&lt;b&gt;x&lt;/b&gt;\" have changed<br/>The load balancer will reset."));
    Qsv::Test::saveScreenshot(box, QStringLiteral("loadbalancer-stale-row"));
    box->accept();
    // The dialog rebuilds after the box is accepted; the row then matches the entry again.
    ASSERT_TRUE(waitFor([&] { return this->row(pc3).memory == needs(); })) << "rebuilt with the new needs";
    EXPECT_TRUE(this->computeRequests(seq).isEmpty()) << "nothing was sent";

    // The other client defines an included entity: its row follows at once, on the node it
    // is now defined on, in the state it had.
    ASSERT_EQ(this->row(pc3).state, 0);
    ASSERT_TRUE(sync(remote->defineAsync(QStringLiteral("node1"))));
    ASSERT_TRUE(this->reaches(pc3, Qsm::Status::Stopped)) << "lab-pc3 defined by the other client";
    ASSERT_TRUE(waitFor([&] { return this->row(pc3).defined; })) << "the row followed the define";
    EXPECT_EQ(this->row(pc3).node, QStringLiteral("node1"));
    // Defined, yet still in state 0: a define that happens while the dialog is open updates the
    // row but does not make it fixed. The rebuild further down does that.
    EXPECT_EQ(this->row(pc3).state, 0);
    EXPECT_EQ(this->cell(pc3, LoadBalancerModel::InformationColumn).data().toString(),
              QStringLiteral("Define on: node1"));
    EXPECT_TRUE(Qsv::Test::paintsText(this->nodeBox(pc3), QStringLiteral("node1")));
    Qsv::Test::saveScreenshot(dialog, QStringLiteral("loadbalancer-defined-elsewhere"));
    // node1 now carries it: Compute finds the node changed and rebuilds, the row fixed.
    seq = this->live->lastSeq();
    this->compute()->click();
    ASSERT_TRUE(waitFor([&] { return this->shownBox(); })) << "the node's warning shows";
    box = this->shownBox();
    EXPECT_EQ(box->text(), QStringLiteral("Node \"node1\" state changed.<br/>The load balancer will reset."));
    box->accept();
    // Both parts are needed: the row was defined before the rebuild, so only state 2 shows that it
    // has happened.
    ASSERT_TRUE(waitFor([&] { return this->row(pc3).defined && this->row(pc3).state == 2; })) << "rebuilt";
    EXPECT_TRUE(this->computeRequests(seq).isEmpty()) << "nothing was sent";

    // A late reply after Cancel reaches nothing.
    this->live->addFault("", "computeDefineInfos", FaultKind::Delay, 1, 3000);
    this->compute()->click();
    // Checked straight after the click, with the reply held back: the controls are off while the
    // request is pending.
    EXPECT_FALSE(this->editing());
    this->standard(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // Deleted with the reply still outstanding, so a callback that used the dialog would now be
    // using freed memory.
    delete this->dialog.data();
    bool answered = false;
    // Served in order: this answer comes after the delayed one.
    this->topology->computeDefineInfos(
        QMap<qint64, QString>{}, 0, [&](const QMap<qint64, QString>&) { answered = true; },
        [&](const QString&) { answered = true; });
    // A longer limit than usual, because the delayed reply has to come first.
    ASSERT_TRUE(waitFor([&] { return answered; }, 20000)) << "the next placement's answer";
}

// Another client defines and then undefines an entity whose row the user had put on a
// node, and the user picks a node again: each gauge counts the rows it carries, never
// below zero. Defined, the row leaves node1's estimate; undefined, it stays on node2,
// where it was defined, and node2 counts it; picked for node1, it moves there.
TYPED_TEST(LoadBalancerLive, AnEntityDefinedAndUndefinedElsewhereKeepsTheGaugesTrue)
{
    ASSERT_TRUE(this->showLoaded(QStringLiteral("Small lab")));
    GenericEntity* pc3 = this->entity("lab-pc3");
    ASSERT_TRUE(pc3);
    // The case begins with an undefined entity; a defined one would have a fixed row that cannot
    // be put on a node.
    ASSERT_FALSE(pc3->isDefined());
    const auto remote = this->remote(pc3);
    LoadBalancerDialog* dialog = this->open({});
    ASSERT_TRUE(dialog);
    // The text of the gauge's entity count, which also holds the estimated rows, such as "(+1)"
    // for one of them.
    const auto entities = [&](const char* node) {
        NodeResourceWidget* gauge = LoadBalancerDialogTest::gauge(*dialog, QString::fromLatin1(node));
        return gauge ? Qsv::Test::shownText(gauge->findChild<QLabel*>(QStringLiteral("numberEntitieslabel")))
                     : QStringLiteral("no gauge");
    };
    const auto counted = [&](const char* node) { return entities(node).contains(QLatin1String("(+1)")); };
    // "est" is looked for instead of "(+0)": a gauge without estimated rows must not mention an
    // estimate at all.
    const auto none = [&](const char* node) { return !entities(node).contains(QLatin1String("est")); };
    // Looks for a minus sign in the entity count and in the CPU estimate of both nodes. A row
    // subtracted twice, or from a node that did not count it, would show up here.
    const auto noneBelowZero = [&] {
        for (const char* node : {"node1", "node2"}) {
            EXPECT_FALSE(entities(node).contains(QLatin1Char('-'))) << node << ": " << entities(node).toStdString();
            EXPECT_FALSE(this->estimate(QString::fromLatin1(node)).contains(QLatin1Char('-')))
                << node << ": " << this->estimate(QString::fromLatin1(node)).toStdString();
        }
    };

    this->choose(pc3, QStringLiteral("node1"));
    EXPECT_TRUE(counted("node1")) << entities("node1").toStdString();
    EXPECT_TRUE(none("node2")) << entities("node2").toStdString();

    // Deliberately not the node the user chose: the row has to leave node1's estimate, and on
    // node2 it is now real load and not an estimate.
    ASSERT_TRUE(sync(remote->defineAsync(QStringLiteral("node2"))));
    ASSERT_TRUE(waitFor([&] { return this->row(pc3).defined; })) << "wait: the row followed the define";
    EXPECT_EQ(this->row(pc3).node, QStringLiteral("node2"));
    EXPECT_TRUE(none("node1")) << entities("node1").toStdString();
    EXPECT_TRUE(none("node2")) << entities("node2").toStdString();
    noneBelowZero();

    ASSERT_TRUE(sync(remote->undefineAsync()));
    ASSERT_TRUE(waitFor([&] { return !this->row(pc3).defined; })) << "wait: the row followed the undefine";
    EXPECT_EQ(this->row(pc3).node, QStringLiteral("node2"));
    EXPECT_TRUE(none("node1")) << entities("node1").toStdString();
    // No longer defined, the row is an estimate again, on the node it was last defined on.
    EXPECT_TRUE(counted("node2")) << entities("node2").toStdString();
    noneBelowZero();

    // The move takes the row off node2's estimate and adds it to node1's. Had the undefine not
    // counted it on node2, this step would push node2 below zero.
    this->choose(pc3, QStringLiteral("node1"));
    EXPECT_TRUE(counted("node1")) << entities("node1").toStdString();
    EXPECT_TRUE(none("node2")) << entities("node2").toStdString();
    noneBelowZero();
    Qsv::Test::saveScreenshot(dialog, QStringLiteral("loadbalancer-undefined-elsewhere"));
}

// The topology deleted by the other user while the dialog runs: a warning naming it, then
// the dialog closes.
TYPED_TEST(LoadBalancerLive, TheDialogClosesWhenItsTopologyIsDeleted)
{
    const QString name = QStringLiteral("Balancer scratch");
    const auto made = sync(this->other.manager->createTopologyAsync(
        name, QString(), Qsm::TopologyLayoutOptions{800, 600, QStringLiteral("#ffffff"), false}));
    ASSERT_TRUE(made);
    sync(this->other.manager->unloadTopologyAsync(sync(made->getIdAsync())));
    // Deletion goes by the entry's id, which is looked up by name through the other client and is
    // not the topology's own id.
    const long long entryId = this->other.entryId(name);
    ASSERT_TRUE(this->show(name)) << "the scratch topology opened";
    // The topology pointer can still be null at first, so it is tested before its content.
    ASSERT_TRUE(waitFor([&] { return this->topology && this->topology->isContentLoaded(); })) << "its content";
    QStringList warnings;
    bool asked = false;
    QTimer poll;
    // The dialog runs modally below and blocks this function, so the test acts from a timer that
    // fires inside the dialog's event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // `asked` keeps later ticks from sending the deletion again while the dialog is still the
        // active modal widget.
        if (qobject_cast<LoadBalancerDialog*>(modal) && !asked) {
            asked = true;
            this->other.manager->deleteTopologyAsync(entryId);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Title and text are joined in one string, so a single comparison covers both.
            // Accepting the box lets the dialog go on to close.
            warnings << box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    poll.start(50);
    QPointer<TopologyViewArea> area = this->area;
    // Returns once the dialog has closed; until then the timer does the work.
    area->loadBalancerSelected();
    poll.stop();
    EXPECT_TRUE(asked);
    // The full list is compared, so a second warning would fail as well.
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Warning|\"Balancer scratch\" was deleted. Operation aborted.")});
    EXPECT_TRUE(QApplication::activeModalWidget() == nullptr);
}
