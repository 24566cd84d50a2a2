// The load balancer's parts on their own: the placement table model, the node gauge and
// the row editors with their forwarders.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/loadbalancer/listnodedelegate.h"
#include "gui/shared/widgets/loadbalancer/loadbalancerdialog.h"
#include "gui/shared/widgets/loadbalancer/loadbalancermodel.h"
#include "gui/shared/widgets/loadbalancer/noderesourcewidget.h"
#include "testsupport/waitfor.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

using namespace Qsv;
using TestSupport::waitFor;

namespace {

// Builds a row with 2 CPUs, 1024 MiB and "node1" as its one possible node unless told otherwise,
// so a test spells out only what it varies. The state numbers used throughout are 0 for a row the
// balancer includes, 1 for one left out and 2 for one that is fixed.
EntityLocalInformation balancerRecord(qint64 id, const QString& name, int state, const QString& node,
                                      const QStringList& nodes = {QStringLiteral("node1")}, bool defined = false)
{
    EntityLocalInformation record;
    record.entityId = id;
    record.shortName = name;
    record.state = state;
    record.node = node;
    record.nodeList = nodes;
    record.defined = defined;
    record.cpu = 2;
    record.memory = 1024;
    return record;
}

// Finds a bar by its object name and gives null when no child has it. Callers use the result at
// once, so the names in the widget and the ones spelled here must change together.
QProgressBar* gaugeBar(NodeResourceWidget& gauge, const char* name)
{
    return gauge.findChild<QProgressBar*>(QLatin1String(name));
}

// The current figures are the load the node already carries, before any estimate is added. Memory
// is in MiB, and an empty name falls back to "node1".
NodeResources gaugeNode(qint64 cpu, qint64 maxCpu, qint64 memory, qint64 maxMemory, const QString& name = {})
{
    NodeResources node;
    node.key = QStringLiteral("node-key");
    node.name = name.isEmpty() ? QStringLiteral("node1") : name;
    node.definedEntities = 3;
    node.currentCpu = cpu;
    node.maxCpu = maxCpu;
    node.currentMemory = memory;
    node.maxMemory = maxMemory;
    return node;
}

} // namespace

// ---- Model ---------------------------------------------------------------------------

TEST(LoadBalancerModelTest, RowsShowTheirChoiceStateAndMessage)
{
    LoadBalancerModel model;
    // Attached while the model is still empty, so the step from no rows to four runs under the
    // tester as well.
    Qsv::Test::attachModelTester(&model);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 6);
    // An id the model does not hold gives -1, which also has to work before any list is set.
    EXPECT_EQ(model.getRowFromID(7), -1);
    EntityLocalInformation big = balancerRecord(1, QStringLiteral("big"), 0, LoadBalancerNode::automatic());
    // Cut to 16 bits, 102400 would read 102400 - 65536 = 36864, so the display check on column 4
    // below would catch it.
    big.memory = 102400; // 100 GiB: no 16-bit wrap
    EntityLocalInformation noNode = balancerRecord(2, QStringLiteral("lonely"), 2, LoadBalancerNode::notDefined(), {});
    EntityLocalInformation defined = balancerRecord(3, QStringLiteral("placed"), 2, QStringLiteral("node1"),
                                                    {QStringLiteral("node1")}, true);
    // A row that is already defined shows "Define on: node1" in the message column, so this text
    // must not appear there.
    defined.information = QStringLiteral("ignored");
    // The node is a null string here, not the notDefined() value of row 1. Column 2 shows "Not
    // defined" for both, while NodeRole hands back the empty string as it is.
    EntityLocalInformation warned = balancerRecord(4, QStringLiteral("warned"), 1, QString());
    warned.information = QStringLiteral("Cpu overflow");
    // Rows follow the order of the list: 0 is included, 1 has no node, 2 is already defined and 3
    // is left out with a message.
    model.setEntityList({big, noNode, defined, warned});

    // The sort keys are "a", "b" and "c" for states 0, 1 and 2, so an ascending sort puts included
    // rows first and fixed ones last. The two NodeRole entries for row 3 keep an empty node in
    // column 2 apart from column 1, which has no node to give and answers with an invalid variant.
    struct Case
    {
        int row;
        int column;
        int role;
        QVariant expected;
    } cases[] = {
        {0, 2, Qt::DisplayRole, QStringLiteral("Auto")},
        {0, 4, Qt::DisplayRole, QStringLiteral("102400")},
        {0, 0, LoadBalancerModel::SortRole, QStringLiteral("a")},
        {3, 0, LoadBalancerModel::SortRole, QStringLiteral("b")},
        {1, 0, LoadBalancerModel::SortRole, QStringLiteral("c")},
        {1, 2, Qt::DisplayRole, QStringLiteral("Not defined")},
        {3, 2, Qt::DisplayRole, QStringLiteral("Not defined")},
        {3, 2, LoadBalancerModel::NodeRole, QString()},
        {3, 1, LoadBalancerModel::NodeRole, QVariant()},
        {2, 5, Qt::DisplayRole, QStringLiteral("Define on: node1")},
        {2, 2, Qt::ToolTipRole,
         QStringLiteral("placed is already defined on node1, so the load balancer leaves it there. Undefine it to "
                        "have it placed again.")},
        {3, 5, Qt::DisplayRole, QStringLiteral("Cpu overflow")},
        {2, 1, LoadBalancerModel::EntityIdRole, qlonglong(3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model.index(c.row, c.column).data(c.role), c.expected)
            << "row " << c.row << " column " << c.column << " role " << c.role;
    }
    // The message icon: defined, no node, a message, none.
    EXPECT_FALSE(model.index(2, 5).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(model.index(1, 5).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(model.index(3, 5).data(Qt::DecorationRole).value<QIcon>().isNull());
    // An included row without a message gives no decoration at all, which is stricter than a null
    // icon; the three checks above would fail on either.
    EXPECT_FALSE(model.index(0, 5).data(Qt::DecorationRole).isValid());

    // Flags by state: only included rows are selectable; fixed rows are inert.
    EXPECT_EQ(model.flags(model.index(0, 2)), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    // A left-out row keeps its first column editable, since that is where it can be included
    // again, while its node column goes dead and its message stays readable. The comparisons are
    // exact, so one extra flag from the model fails them.
    EXPECT_EQ(model.flags(model.index(3, 0)), Qt::ItemIsEditable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(model.index(3, 2)), Qt::NoItemFlags);
    EXPECT_EQ(model.flags(model.index(3, 5)), Qt::ItemIsEnabled);
    // For a fixed row even the first column is inert, unlike the left-out row above.
    EXPECT_EQ(model.flags(model.index(1, 0)), Qt::NoItemFlags);
}

TEST(LoadBalancerModelTest, EditsChangeOnlyWhatTheyName)
{
    LoadBalancerModel model;
    Qsv::Test::attachModelTester(&model);
    EntityLocalInformation first = balancerRecord(10, QStringLiteral("a"), 0, LoadBalancerNode::automatic());
    // The row starts with a message so that the state edit further down has something to clear.
    first.information = QStringLiteral("Cpu overflow");
    model.setEntityList({first, balancerRecord(11, QStringLiteral("b"), 1, LoadBalancerNode::notDefined()),
                         balancerRecord(12, QStringLiteral("c"), 0, LoadBalancerNode::automatic())});
    // The spy comes after the list is set, so its counts cover the edits alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Writing the value a row already has returns false and emits nothing, so listeners are not
    // woken for a change that did not happen.
    EXPECT_FALSE(model.setData(model.index(0, 0), 0)) << "the same state";
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(model.setData(model.index(0, 0), 1));
    ASSERT_EQ(changed.count(), 1);
    // One state edit is reported as a single range over columns 0 to 5, because the message at the
    // far end of the row changes with the state. A narrower range would leave views with stale
    // cells.
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(0, 5));
    EXPECT_EQ(model.index(0, 5).data().toString(), QString()) << "a new state clears the message";
    // Column 1 takes no edits, and column 2 takes them under the edit role only, which is the
    // default of setData(). A write under the display role is turned down and leaves the node
    // alone.
    EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("x")));
    EXPECT_FALSE(model.setData(model.index(0, 2), QStringLiteral("node1"), Qt::DisplayRole));
    // Row 0 has been left out since the edit above, and the node is still accepted: a write from
    // code does not depend on the row being included.
    EXPECT_TRUE(model.setData(model.index(0, 2), QStringLiteral("node1")));
    EXPECT_EQ(model.index(0, 2).data(LoadBalancerModel::NodeRole).toString(), QStringLiteral("node1"));

    // Removing a middle row renumbers the later ones.
    model.removeEntity(11);
    // Id 12 moves from row 2 to row 1. A lookup that kept the old number would point past the last
    // row.
    EXPECT_EQ(model.getRowFromID(11), -1);
    EXPECT_EQ(model.getRowFromID(12), 1);
    EntityLocalInformation changedRecord = balancerRecord(12, QStringLiteral("c2"), 0, LoadBalancerNode::automatic());
    // The record is found by its id and replaced in place, so the row keeps its position.
    model.changeEntity(12, changedRecord);
    EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("c2"));

    // Two records of one id: the later row wins.
    model.setEntityList(
        {balancerRecord(5, QStringLiteral("x"), 0, QString()), balancerRecord(5, QStringLiteral("y"), 0, QString())});
    EXPECT_EQ(model.getRowFromID(5), 1);
}

// ---- Gauge ---------------------------------------------------------------------------

TEST(NodeResourceWidgetTest, BarsReadTheirLoad)
{
    // A bar turns red only above its capacity, so 8 of 8 is full but not over, while 3 of 0 is
    // over. The percentage is left out when the load or the capacity is zero, which also avoids a
    // division by zero. It is cut, not rounded: 2 of 3 is 66.67 and reads 66%. Memory switches
    // from MiB to GiB, so 1024 reads 1.00 GiB.
    struct Case
    {
        qint64 cpu, maxCpu, memory, maxMemory;
        QString cpuText, memoryText;
        bool cpuRed;
    } cases[] = {
        {8, 8, 0, 4096, QStringLiteral("8 / 8 (100%)"), QStringLiteral("0.00 MiB / 4.00 GiB"), false},
        {0, 8, 2048, 4096, QStringLiteral("0 / 8"), QStringLiteral("2.00 GiB / 4.00 GiB (50%)"), false},
        {0, 0, 0, 0, QStringLiteral("0 / 0"), QStringLiteral("0.00 MiB / 0.00 MiB"), false},
        {3, 0, 0, 1024, QStringLiteral("3 / 0"), QStringLiteral("0.00 MiB / 1.00 GiB"), true},
        {2, 3, 102400, 262144, QStringLiteral("2 / 3 (66%)"), QStringLiteral("100.00 GiB / 256.00 GiB (39%)"), false},
    };
    for (const Case& c : cases) {
        NodeResourceWidget gauge(gaugeNode(c.cpu, c.maxCpu, c.memory, c.maxMemory), nullptr);
        SCOPED_TRACE(c.cpuText.toStdString());
        EXPECT_EQ(gaugeBar(gauge, "CPUcurrentProgressBar")->format(), c.cpuText);
        EXPECT_EQ(gaugeBar(gauge, "memoryCurrentProgressBar")->format(), c.memoryText);
        EXPECT_EQ(gaugeBar(gauge, "CPUcurrentProgressBar")->styleSheet().contains(QStringLiteral("red")), c.cpuRed);
        // overloadState() is a set of bits: 2 stands for processors and 4 for memory. The mask
        // keeps this check to processors.
        EXPECT_EQ(gauge.overloadState() & NodeResourceWidget::CpuOverload, c.cpuRed ? 2 : 0);
        // A fresh estimate bar is grey, full, disabled and silent.
        QProgressBar* estimate = gaugeBar(gauge, "CPUPrevisionProgressBar");
        EXPECT_FALSE(estimate->isEnabled());
        EXPECT_EQ(estimate->format(), QString());
        EXPECT_EQ(estimate->value(), 100);
    }
}

TEST(NodeResourceWidgetTest, CrossingCapacitySignalsOnceEachWay)
{
    // Starts below both limits, at 2 of 4 CPUs and 1024 of 4096 MiB, so that each limit can be
    // crossed in both directions. The markup in the name must come out escaped, or it would be
    // rendered as part of the title.
    NodeResourceWidget gauge(gaugeNode(2, 4, 1024, 4096, QStringLiteral("<b>x</b>")), nullptr);
    QSignalSpy overloaded(&gauge, &NodeResourceWidget::overloaded);
    EXPECT_EQ(gauge.findChild<QLabel*>(QStringLiteral("nodeNameLabel"))->text(),
              QStringLiteral("<u>&lt;b&gt;x&lt;/b&gt;</u>"))
        << "the node's name is text inside the title's markup";

    // Estimates are added on top of the current load: 2 + 1 gives 3 CPUs and 1024 + 1024 gives
    // 2048 MiB, both within capacity, so nothing is signalled.
    gauge.addPrevisionResource(1, 1024); // 3 of 4
    EXPECT_EQ(overloaded.count(), 0);
    EXPECT_EQ(gaugeBar(gauge, "CPUPrevisionProgressBar")->format(), QStringLiteral("3 / 4 (75%)"));
    // Both limits are crossed in one call, and each resource sends its own signal. Memory reaches
    // 1024 + 1024 + 102400 = 104448 MiB, which is 102 GiB or 25.5 times the capacity.
    gauge.addPrevisionResource(2, 102400); // 5 of 4 CPUs, memory over as well
    ASSERT_EQ(overloaded.count(), 2);
    // The second argument carries the overload bits at the moment of the signal, and 6 masks both
    // of them. The first signal has the processor bit alone, the second has both, so a receiver
    // sees the state build up.
    EXPECT_EQ(overloaded.at(0).at(1).toInt() & 6, 2) << "processors first";
    EXPECT_EQ(overloaded.at(1).at(1).toInt() & 6, 6);
    EXPECT_EQ(gaugeBar(gauge, "memoryPrevisionProgressBar")->format(), QStringLiteral("102.00 GiB / 4.00 GiB (2550%)"))
        << "sums are 64-bit, never wrapped";
    gauge.addPrevisionResource(1, 0);
    EXPECT_EQ(overloaded.count(), 2) << "no second report while still over";
    // Goes from 6 back to 5 of 4 CPUs, which is still over and so silent. The next call reaches 3
    // of 4 CPUs and 2048 of 4096 MiB, bringing both resources back under their limits at once.
    gauge.removePrevisionResource(1, 0);
    gauge.removePrevisionResource(2, 102400);
    ASSERT_EQ(overloaded.count(), 3) << "one report for both resources coming back";
    EXPECT_EQ(overloaded.at(2).at(1).toInt() & 6, 0);
    // This takes away the last of the estimate. The bar then returns to its disabled look instead
    // of repeating the current load, and the entity count drops its estimated part.
    gauge.removePrevisionResource(1, 1024);
    EXPECT_FALSE(gaugeBar(gauge, "CPUPrevisionProgressBar")->isEnabled()) << "nothing estimated: grey";
    EXPECT_FALSE(
        gauge.findChild<QLabel*>(QStringLiteral("numberEntitieslabel"))->text().contains(QStringLiteral("est")));
}

TEST(NodeResourceWidgetTest, ANodeOverCapacityFromTheStartKeepsItsMark)
{
    // With 6 of 4 CPUs and 8192 of 4096 MiB both bits are set by the constructor, 2 + 4 = 6,
    // before anyone can be connected to the signal. Whoever needs the initial state has to read
    // overloadState().
    NodeResourceWidget gauge(gaugeNode(6, 4, 8192, 4096), nullptr);
    EXPECT_EQ(gauge.overloadState(), 6);
    QSignalSpy overloaded(&gauge, &NodeResourceWidget::overloaded);
    // The estimate goes from 6 to 7 of 4 CPUs and back, so no limit is crossed in either
    // direction.
    gauge.addPrevisionResource(1, 512);
    gauge.removePrevisionResource(1, 512);
    EXPECT_EQ(overloaded.count(), 0) << "still over capacity: nothing changed";
    EXPECT_EQ(gauge.overloadState(), 6);
    // Taking the estimate away must not reset the red mark, since the node's own load is what
    // exceeds the capacity.
    EXPECT_EQ(gauge.findChild<QLabel*>(QStringLiteral("CPUNameLabel"))->styleSheet(),
              QStringLiteral("QLabel{color:red;}"));
}

// ---- Row editors ---------------------------------------------------------------------

namespace {

// A table over a model with the delegate's persistent editors, as the dialog opens them.
struct BalancerEditors
{
    LoadBalancerModel model;
    QTableView view;
    QObject owner;
    // The initializer takes the address of owner, which therefore has to be declared above it;
    // owner then deletes the delegate, as a view does not own the one it is given. The 2 and 0
    // match the columns that combo() and check() read.
    ListNodeDelegate* delegate = new ListNodeDelegate(2, 0, &owner);

    // The order matters: the view needs the model and the delegate before any editor is opened,
    // because the delegate creates the editors, and the rows must exist for the loop to find them.
    explicit BalancerEditors(const QList<EntityLocalInformation>& records)
    {
        view.setModel(&model);
        view.setItemDelegate(delegate);
        model.setEntityList(records);
        for (int row = 0; row < model.rowCount(); ++row) {
            view.openPersistentEditor(model.index(row, 2));
            view.openPersistentEditor(model.index(row, 0));
        }
    }
    // Gives null when the cell has no editor or one of another type, so tests check the pointer
    // where an editor may be gone.
    QComboBox* combo(int row) const { return qobject_cast<QComboBox*>(view.indexWidget(model.index(row, 2))); }
    QCheckBox* check(int row) const { return qobject_cast<QCheckBox*>(view.indexWidget(model.index(row, 0))); }
};

// Reads the data behind each entry rather than its label and turns it into display text. The
// automatic choice and a node named "Auto" therefore look alike in the result and have to be told
// apart by their position.
QStringList comboData(const QComboBox* combo)
{
    QStringList data;
    for (int i = 0; i < combo->count(); ++i)
        data << LoadBalancerNode::displayText(combo->itemData(i).toString());
    return data;
}

} // namespace

TEST(ListNodeDelegateTest, EditorsFollowTheRowAndReportChoicesById)
{
    const QStringList twoNodes{QStringLiteral("Auto"), QStringLiteral("node2")};
    BalancerEditors editors(
        {balancerRecord(1, QStringLiteral("defined"), 2, QStringLiteral("node1"), {QStringLiteral("node1")}, true),
         balancerRecord(2, QStringLiteral("lonely"), 2, LoadBalancerNode::notDefined(), {}),
         balancerRecord(3, QStringLiteral("free"), 0, LoadBalancerNode::automatic(), twoNodes)});
    QComboBox* defined = editors.combo(0);
    ASSERT_TRUE(defined && editors.check(0));
    EXPECT_FALSE(defined->isEnabled());
    // A row that is already defined offers its own node and nothing else, without the "Not
    // defined" and "Auto" entries that a free row gets.
    EXPECT_EQ(defined->count(), 1);
    EXPECT_EQ(defined->currentIndex(), 0) << "the node it is defined on, shown";
    EXPECT_TRUE(Qsv::Test::paintsText(defined, QStringLiteral("node1")));
    EXPECT_FALSE(editors.check(0)->isEnabled());
    EXPECT_FALSE(editors.check(0)->isChecked());
    EXPECT_FALSE(editors.combo(1)->isEnabled());
    EXPECT_EQ(editors.combo(1)->currentText(), QStringLiteral("Not defined"));

    // A node really named "Auto" is a node, not the automatic choice.
    QComboBox* free = editors.combo(2);
    // The two fixed choices come first and the record's nodes follow in their order, so index 1 is
    // the automatic choice and index 2 the node of the same name.
    EXPECT_EQ(comboData(free),
              (QStringList{QStringLiteral("Not defined"), QStringLiteral("Auto"), QStringLiteral("Auto"),
                           QStringLiteral("node2")}));
    EXPECT_EQ(free->currentIndex(), 1);
    // Forwarders are looked up by entity id, here 3, and not by row, here 2, so they still match
    // after rows are removed.
    ComboboxToNode* forwarder = editors.delegate->forwarder(3);
    ASSERT_NE(forwarder, nullptr);
    QSignalSpy chosen(forwarder, &ComboboxToNode::comboboxChange);
    QSignalSpy ticked(forwarder, &ComboboxToNode::checkboxChange);
    free->setCurrentIndex(2);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toLongLong(), 3);
    EXPECT_EQ(chosen.at(0).at(1).toString(), QStringLiteral("Auto")) << "the node named Auto";
    // The stored value for the automatic choice differs from the text shown for it. Comparing
    // display texts in place of values would mix the two up.
    EXPECT_NE(chosen.at(0).at(1).toString(), LoadBalancerNode::automatic());

    // The model's node moves the editor (the dialog's writes reach it this way).
    editors.model.setData(editors.model.index(2, 2), LoadBalancerNode::notDefined());
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(1).at(1).toString(), LoadBalancerNode::notDefined());
    // A row without a node has nothing to choose, so its combo box goes off. Its check box is
    // still ticked, which makes the untick that follows a real change with one signal.
    EXPECT_FALSE(free->isEnabled());
    editors.check(2)->setChecked(false);
    ASSERT_EQ(ticked.count(), 1);
    // The signal carries the row's new state, so unticking reports 1 for left out and not a false
    // or zero from the check box.
    EXPECT_EQ(ticked.at(0).at(1).toInt(), 1);
    // Commits the unticked box by calling the delegate directly, the way a view commits an editor,
    // and the model then holds the same state the signal reported.
    editors.delegate->setModelData(editors.check(2), &editors.model, editors.model.index(2, 0));
    EXPECT_EQ(editors.model.index(2, 0).data(LoadBalancerModel::StateRole).toInt(), 1);
}

TEST(ListNodeDelegateTest, ForwardersGoWithTheirEditors)
{
    BalancerEditors editors({balancerRecord(1, QStringLiteral("a"), 0, LoadBalancerNode::automatic()),
                             balancerRecord(2, QStringLiteral("b"), 0, LoadBalancerNode::automatic())});
    // Four editors are open but there are two forwarders: the combo box and check box of one row
    // share one.
    EXPECT_EQ(editors.delegate->forwarderCount(), 2);
    // A QPointer turns null when its object is deleted, so the wait below can poll it without
    // touching freed memory.
    QPointer<ComboboxToNode> first = editors.delegate->forwarder(1);
    // Only the combo box is closed and the check box of row 0 stays open, yet the forwarder goes.
    // A view deletes a closed editor later from the event loop, hence the wait.
    editors.view.closePersistentEditor(editors.model.index(0, 2));
    ASSERT_TRUE(waitFor([&] { return first.isNull(); }, 5000)) << "the closed combo box's forwarder is deleted";
    EXPECT_EQ(editors.delegate->forwarderCount(), 1);

    // clear() cuts the surviving editors off.
    QPointer<ComboboxToNode> second = editors.delegate->forwarder(2);
    editors.delegate->clear();
    // Checked without a wait: clear() must delete the forwarders before it returns, unlike the
    // closing of an editor above.
    EXPECT_TRUE(second.isNull());
    QCheckBox* check = editors.check(1);
    ASSERT_TRUE(check);
    check->setChecked(false); // reaches nobody, and must not crash
    EXPECT_EQ(editors.delegate->forwarderCount(), 0);
}

// ---- Dialog without nodes ------------------------------------------------------------

TEST(LoadBalancerDialogAlone, WithoutAnyNodeOnlyCancelIsLeft)
{
    LoadBalancerDialog dialog({}, nullptr, nullptr);
    // isVisible() is true only when the parents are shown as well, so the label check below needs
    // the dialog on screen.
    dialog.show();
    QLabel* noNode = nullptr;
    // The label is looked for by its text; if the wording changes the pointer stays null and the
    // assertion after the loop stops the test.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("No node is registered with the master"))
            noNode = label;
    }
    ASSERT_TRUE(noNode);
    EXPECT_TRUE(noNode->isVisible());
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel)->isEnabled());
    for (const char* name : {"buttonCompute", "buttonReset"})
        EXPECT_FALSE(dialog.findChild<QPushButton*>(QLatin1String(name))->isEnabled()) << name;
    EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("tableView"))->isEnabled());
    EXPECT_FALSE(dialog.findChild<QAction*>(QStringLiteral("actionSelectAll"))->isEnabled()) << "no rows";
    buttons->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}
