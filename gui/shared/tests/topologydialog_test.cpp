// The topology catalog dialog and its export panel on small fixtures of topology entries:
// the enabling of every control by statuses and load states, loading, the filter, the
// export table and its check boxes, and the archive descriptor.

#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"
#include "gui/shared/core/topologycatalogmodel/topologyitem.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/accessright/accessrightsubjectmodel.h"
#include "gui/shared/widgets/clonetablewidget/clonetablewidget.h"
#include "gui/shared/widgets/topologydialog/topologiesmodel.h"
#include "gui/shared/widgets/topologydialog/topologyclonedialog.h"
#include "gui/shared/widgets/topologydialog/topologyexportwidget.h"

#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidgetItem>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <gtest/gtest.h>

#include <type_traits>

#include <deque>
#include <memory>

using Qsv::TopologyCatalogModel;
using Qsv::TopologyDialog;
using Qsv::TopologyItem;

namespace Qsv {

// Builds archive descriptors as the widget does, as its friend.
class TopologyExportWidgetTest
{
public:
    // Passes the widget's result straight through: the first member is the archive choice, the
    // second the descriptor. An exception from the widget reaches the caller, which the descriptor
    // test relies on.
    static std::pair<bool, std::shared_ptr<Qsm::ArchiveDescriptor>> descriptor(const TopologyExportWidget& widget,
                                                                               QsmClient::TopologyEntry* entry)
    {
        return widget._createArchiveDescriptor(entry);
    }
};

} // namespace Qsv

namespace {

// One catalog entry as a test describes it. The defaults make `{name}` alone an unloaded topology
// of status 0 without a parent, so a test spells out just what differs.
struct Row
{
    QString name;
    // Cast to Qsm::TopologyEntryStatus by the fixture; the tests use 0 to 5, and 0 is the one
    // status in which they expect Load to be enabled.
    int status = 0;
    bool loaded = false;
    bool linkedParent = false;
};

// A catalog model over fixture entries, with no session: rows are fed as the catalog's
// additions would be.
class Fixture
{
public:
    // Turns every row into a slice, wraps it in a client entry and feeds that to the model, in the
    // order given. The model tester is attached while the model is still empty, so it watches
    // every insertion.
    explicit Fixture(const std::vector<Row>& rows)
    {
        Qsv::Test::attachModelTester(&model);
        // Incremented before use: the first row gets id 101, the second 102. No entry can have id
        // 0, which idOf() returns for an unknown name.
        long long id = 100;
        for (const Row& row : rows) {
            auto slice = std::make_shared<Qsm::TopologyEntry>();
            slice->id = ++id;
            slice->shortName = row.name;
            slice->uuid = QUuid::createUuid();
            slice->status = static_cast<Qsm::TopologyEntryStatus>(row.status);
            // A linked-clone parent is expressed as a domain with one diff uuid among the
            // topology's entities. In the one-topology table this takes away Delete and nothing
            // else.
            if (row.linkedParent) {
                auto base = std::make_shared<Qsm::DomainEntry>();
                base->id = id * 10;
                base->uuid = QUuid::createUuid();
                base->diffUuids << QUuid::createUuid();
                slice->entityEntries.insert(base->id, base);
            }
            // The fixture owns the entry; the model is handed the raw pointer.
            entries.push_back(std::make_unique<QsmClient::TopologyEntry>(slice, QPixmap(), nullptr));
            // Invoked by name, so a renamed slot shows up when the test runs and not when it
            // compiles. Model and test share a thread, so the slot has finished when this returns,
            // and the lookup by id below finds the new item.
            QMetaObject::invokeMethod(&model, "_topologyEntryAddedSlot",
                                      Q_ARG(QsmClient::TopologyEntry*, entries.back().get()));
            // An empty client topology is enough to count as loaded: what matters is that the item
            // has one set.
            if (row.loaded) {
                topologies.push_back(std::make_unique<QsmClient::Topology>());
                model.itemById(id)->setTopology(topologies.back().get());
            }
        }
    }
    // Gives the first entry of that name, so names within one fixture should differ. It reads the
    // fixture's own list, not the model, and still answers for an entry that was removed from the
    // model.
    qlonglong idOf(const QString& name) const
    {
        for (const auto& entry : entries) {
            if (entry->getShortName() == name)
                return entry->getID();
        }
        return 0;
    }

    // Declared before the model on purpose: members are destroyed in reverse order, so the model
    // goes first, while the entries and topologies it was given pointers to still exist.
    std::deque<std::unique_ptr<QsmClient::TopologyEntry>> entries;
    std::deque<std::unique_ptr<QsmClient::Topology>> topologies;
    TopologyCatalogModel model;
};

// The enabled state of the dialog's controls as letters: Load, Rights, Delete, Unload,
// Fix, Clone, Export, Properties; '-' for a disabled one.
QString controls(TopologyDialog& dialog)
{
    // The order here fixes the position of each letter in the expected strings of the tests;
    // moving a pair means rewriting those tables.
    const std::pair<char, QString> names[] = {
        {'L', "loadButton"}, {'R', "actionRights"}, {'D', "deleteAction"}, {'U', "unloadAction"},
        {'F', "fixAction"},  {'C', "cloneAction"},  {'E', "exportAction"}, {'P', "action_Properties"},
    };
    QString result;
    for (const auto& [letter, name] : names) {
        bool enabled = false;
        // Load is a push button and the other controls are actions, so the name is tried as a
        // button first and as an action second.
        if (auto* button = dialog.findChild<QPushButton*>(name)) {
            enabled = button->isEnabled();
        } else if (auto* action = dialog.findChild<QAction*>(name)) {
            enabled = action->isEnabled();
        } else {
            // A missing control is reported but still adds a '-', so the result stays eight
            // characters long and the other positions can be compared.
            ADD_FAILURE() << "no control " << name.toStdString();
        }
        result += enabled ? QChar::fromLatin1(letter) : QChar('-');
    }
    return result;
}

QListView* listOf(TopologyDialog& dialog) { return dialog.findChild<QListView*>(QStringLiteral("listView")); }

// Accepts the next message box once it shows (checked every 10 ms, for at most 5 s); its
// title and text go to `text`.
void answerNextBox(QString* text)
{
    // Call this before the code that opens the box: that code blocks in the box's own event loop,
    // and the timer fires from inside it. The timer has no parent and deletes itself once it has
    // answered or given up. `text` must stay alive until then.
    auto* poll = new QTimer;
    // Shared, because the lambda holds its captures as constants and could not count in a plain
    // copy.
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            *text = box->windowTitle() + QStringLiteral("|") + box->text();
            // The third part appears just for boxes with informative text, giving
            // "title|text|details" instead of "title|text".
            if (!box->informativeText().isEmpty())
                *text += QStringLiteral("|") + box->informativeText();
            // Ends the box's event loop and lets the blocked caller go on, so the texts are read
            // before this.
            box->accept();
        }
        // The count goes up on ticks without a box. 500 ticks of 10 ms make the 5 seconds; the
        // next one stops the polling and leaves `text` untouched.
        if (box || ++*tries > 500) {
            poll->deleteLater();
            poll->stop();
        }
    });
    poll->start(10);
}

struct OneCase
{
    int status;
    bool loaded;
    bool linkedParent;
    // Eight characters in the order used by controls(). "LRDU---P" means Load, Rights, Delete,
    // Unload and Properties are on, and Fix, Clone and Export are off.
    const char* expected;
};

} // namespace

// One selected topology: every status, loaded or not, with or without a linked-clone
// parent.
TEST(TopologyDialogTest, OneSelectedTopologyEnablesByStatusAndLoad)
{
    // Status 0-5, each unloaded and loaded, each without and with a linked-clone parent.
    const OneCase cases[] = {
        {0, false, false, "LRD--CEP"}, {0, false, true, "LR---CEP"},  {0, true, false, "LRDU---P"},
        {0, true, true, "LR-U---P"},   {1, false, false, "-RD-F--P"}, {1, false, true, "-R--F--P"},
        {1, true, false, "-RDUF--P"},  {1, true, true, "-R-UF--P"},   {2, false, false, "-RD-F--P"},
        {2, false, true, "-R--F--P"},  {2, true, false, "-RDUF--P"},  {2, true, true, "-R-UF--P"},
        {3, false, false, "-RD-F--P"}, {3, false, true, "-R--F--P"},  {3, true, false, "-RDUF--P"},
        {3, true, true, "-R-UF--P"},   {4, false, false, "-R-----P"}, {4, false, true, "-R-----P"},
        {4, true, false, "-R-U---P"},  {4, true, true, "-R-U---P"},   {5, false, false, "-R-----P"},
        {5, false, true, "-R-----P"},  {5, true, false, "-R-U---P"},  {5, true, true, "-R-U---P"},
    };
    for (const OneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " loaded " << c.loaded << " parent "
                                        << c.linkedParent);
        // Nothing is selected by hand: the dialog opens with its first entry selected, and here
        // that is the only one. A new fixture per case keeps one case's state out of the next.
        Fixture fixture({{QStringLiteral("Only"), c.status, c.loaded, c.linkedParent}});
        TopologyDialog dialog(&fixture.model);
        EXPECT_EQ(controls(dialog), QString::fromLatin1(c.expected));
        // Export, off, says why on its button.
        const QString tip = c.loaded ? QStringLiteral("Export needs an unloaded topology: unload it first.")
            : c.status != 0 ? QStringLiteral("Export needs an available topology: this one is busy or needs fixing.")
                            : QStringLiteral("Export");
        // Being loaded is looked at before the status. A loaded topology of status 3 is expected
        // to ask for unloading, and an unloaded one of status 3 to say it is busy or needs fixing.
        // The linked-clone parent plays no part in the text.
        EXPECT_EQ(dialog.findChild<QToolButton*>(QStringLiteral("toolButtonExport"))->toolTip(), tip);
    }
}

// Two selected topologies: the rules over all of them; Properties, Fix and Clone never.
TEST(TopologyDialogTest, TwoSelectedTopologiesEnableByAllOfThem)
{
    struct TwoCase
    {
        Row first;
        Row second;
        const char* expected;
    };
    // A control is on when both topologies allow it. With A loaded and B not, both of status 0,
    // the result is "LRD-----": Unload fails on B and Export on A. Rights is stricter than for a
    // single topology: it goes off together with Delete, as when B has a linked-clone parent
    // ("L-----E-") or status 4 ("--------").
    const TwoCase cases[] = {
        {{"A", 0, false, false}, {"B", 0, false, false}, "LRD---E-"},
        {{"A", 0, true, false}, {"B", 0, false, false}, "LRD-----"},
        {{"A", 0, true, false}, {"B", 0, true, false}, "LRDU----"},
        {{"A", 0, false, false}, {"B", 0, false, true}, "L-----E-"},
        {{"A", 0, false, false}, {"B", 2, false, false}, "-RD-----"},
        {{"A", 0, false, false}, {"B", 4, false, false}, "--------"},
        {{"A", 5, true, false}, {"B", 3, true, false}, "---U----"},
        {{"A", 1, false, false}, {"B", 3, false, false}, "-RD-----"},
        {{"A", 1, true, true}, {"B", 2, true, false}, "---U----"},
        {{"A", 0, true, true}, {"B", 0, true, false}, "L--U----"},
        {{"A", 3, false, false}, {"B", 5, false, false}, "--------"},
        {{"A", 4, true, false}, {"B", 4, true, false}, "---U----"},
    };
    for (const TwoCase& c : cases) {
        SCOPED_TRACE(c.expected);
        Fixture fixture({c.first, c.second});
        TopologyDialog dialog(&fixture.model);
        // The dialog opens with one entry selected, so the second has to be added. The controls
        // are updated during this call and can be read right after it.
        listOf(dialog)->selectAll();
        EXPECT_EQ(controls(dialog), QString::fromLatin1(c.expected));
    }

    // An empty catalog has nothing to select on opening, so even Rights and Properties, which a
    // single topology of any status has, are off.
    Fixture empty({});
    TopologyDialog dialog(&empty.model);
    EXPECT_EQ(controls(dialog), QStringLiteral("--------"));
}

// The grid opens on the first name in case-insensitive order; the controls follow status
// changes of the shown entries and a click on empty space.
TEST(TopologyDialogTest, OpensOnTheFirstNameAndFollowsChanges)
{
    // The names tell the two orders apart: ignoring case, "beta" comes first, while a
    // case-sensitive sort would put "Campus" there. Status 3 on "beta" also makes its controls
    // differ from those of the other two.
    Fixture fixture({{QStringLiteral("small lab")}, {QStringLiteral("Campus")}, {QStringLiteral("beta"), 3}});
    TopologyDialog dialog(&fixture.model);
    // Shown so that the list has a laid-out viewport for the mouse click further down.
    dialog.show();
    QListView* list = listOf(dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Topology catalog"));
    EXPECT_EQ(list->iconSize(), QSize(149, 93));
    EXPECT_EQ(list->gridSize(), QSize(163, 111));
    EXPECT_EQ(list->currentIndex().data().toString(), QStringLiteral("beta"));
    EXPECT_EQ(controls(dialog), QStringLiteral("-RD-F--P"));

    // Rows of the list's model count in sorted order, not in the order of the fixture: 0 is
    // "beta", 1 "Campus", 2 "small lab".
    list->setCurrentIndex(list->model()->index(1, 0));
    EXPECT_EQ(list->currentIndex().data().toString(), QStringLiteral("Campus"));
    EXPECT_EQ(controls(dialog), QStringLiteral("LRD--CEP"));
    // Loading it elsewhere in the client repaints its row: the controls follow.
    QsmClient::Topology topology;
    // The selection does not change here, so the new letters can come only from the item's own
    // change. Going from "LRD--CEP" to "LRDU---P", Unload comes on while Clone and Export go off.
    fixture.model.itemById(fixture.idOf(QStringLiteral("Campus")))->setTopology(&topology);
    EXPECT_EQ(controls(dialog), QStringLiteral("LRDU---P"));

    // The point 5 pixels in from the bottom right corner has to be free of items; on an item, the
    // click would select it instead of clearing the selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->viewport()->rect().bottomRight() - QPoint(5, 5));
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(controls(dialog), QStringLiteral("--------"));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("topology-catalog-dialog")).isEmpty());
}

// The filter matches short names only, case-insensitively.
TEST(TopologyDialogTest, FilterMatchesShortNamesOnly)
{
    Fixture fixture({{QStringLiteral("Small lab")}, {QStringLiteral("Campus")}, {QStringLiteral("ABC")}});
    // Given to "Campus", whose name contains neither "lab" nor "rooms". If the filter looked at
    // descriptions, "Campus" would turn up in the first case and in the third.
    fixture.entries.at(1)->topologyEntry()->description = QStringLiteral("a lab of many rooms");
    TopologyDialog dialog(&fixture.model);
    auto* filter = dialog.findChild<QLineEdit*>(QStringLiteral("catalogFilterEdit"));
    ASSERT_TRUE(filter);
    // The cases run one after another on the same dialog. "ab" has to find "ABC" despite the case
    // and "Small lab" in mid-word, listed in sorted order. The empty text comes last and checks
    // that rows hidden by "rooms" return.
    const std::pair<QString, QStringList> cases[] = {
        {QStringLiteral("lab"), {QStringLiteral("Small lab")}},
        {QStringLiteral("ab"), {QStringLiteral("ABC"), QStringLiteral("Small lab")}},
        {QStringLiteral("rooms"), {}},
        {QString(), {QStringLiteral("ABC"), QStringLiteral("Campus"), QStringLiteral("Small lab")}},
    };
    for (const auto& [text, shown] : cases) {
        filter->setText(text);
        QStringList names;
        // Reads the model behind the list, so rows that are filtered out are not there to be
        // counted.
        for (int row = 0; row < listOf(dialog)->model()->rowCount(); ++row)
            names << listOf(dialog)->model()->index(row, 0).data().toString();
        EXPECT_EQ(names, shown) << text.toStdString();
    }
}

// Load takes the available selected topologies in selection order; a removal from the
// catalog afterwards leaves that entry out instead of handing out a freed one.
TEST(TopologyDialogTest, LoadKeepsAvailableSelectionByIdAcrossRemoval)
{
    Fixture fixture({{QStringLiteral("A")}, {QStringLiteral("B"), 2}, {QStringLiteral("C")}});
    TopologyDialog dialog(&fixture.model);
    QListView* list = listOf(dialog);
    // ClearAndSelect drops the entry selected on opening. Without that, "A" would already be first
    // and the order C, B, A could not be built.
    list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::ClearAndSelect);
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select);
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    // B has a problem: Load is disabled for this selection; with A and C only it is not.
    EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("loadButton"))->isEnabled());
    // Takes "B" out of the middle, which must leave the order of the other two as it was: C, then
    // A.
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Deselect);
    auto* load = dialog.findChild<QPushButton*>(QStringLiteral("loadButton"));
    ASSERT_TRUE(load->isEnabled());
    QSignalSpy finished(&dialog, &QDialog::finished);
    load->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Selection order, the reverse of the order in which the list shows them.
    EXPECT_EQ(dialog.selectedEntryIds(), (QList<qlonglong>{fixture.idOf("C"), fixture.idOf("A")}));

    // Removes "C" from the model only; the fixture still owns the entry, so idOf() can name it.
    // selectedEntries() is asked after the removal and must go by the catalog as it is now, not as
    // it was when Load was clicked.
    QMetaObject::invokeMethod(&fixture.model, "_topologyEntryRemovedSlot", Q_ARG(qlonglong, fixture.idOf("C")));
    const QList<QsmClient::TopologyEntry*> entries = dialog.selectedEntries();
    // Asserted rather than expected, since first() on an empty list is not allowed.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first()->getShortName(), QStringLiteral("A"));
}

// A double click loads an available topology and refuses any other with its reason.
TEST(TopologyDialogTest, DoubleClickLoadsOrSaysWhyNot)
{
    for (int status = 1; status <= 5; ++status) {
        Fixture fixture({{QStringLiteral("Busy"), status}});
        TopologyDialog dialog(&fixture.model);
        dialog.show();
        QString shown;
        // Set up beforehand because the slot called next does not return until its message box is
        // closed.
        answerNextBox(&shown);
        QMetaObject::invokeMethod(&dialog, "on_listView_doubleClicked",
                                  Q_ARG(QModelIndex, listOf(dialog)->model()->index(0, 0)));
        // The three parts are the title, the reason for this status and the line naming the
        // topology, joined as answerNextBox() does it.
        EXPECT_EQ(shown,
                  QStringLiteral("Unable to load topology|") + TopologyDialog::statusText(status)
                      + QStringLiteral("|\"Busy\" was not opened."));
        // A refusal leaves the dialog open and hands out no id, although the entry is the one
        // shown as selected.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.selectedEntryIds().isEmpty());
    }
    // The loop takes its expected reason from statusText() itself and would accept any wording, so
    // one text is pinned here.
    EXPECT_EQ(TopologyDialog::statusText(5), QStringLiteral("The topology is currently being cloned"));

    Fixture fixture({{QStringLiteral("Free")}});
    TopologyDialog dialog(&fixture.model);
    dialog.show();
    // No answer is prepared this time: an available topology must load without a question, and a
    // modal box would keep this call from returning.
    QMetaObject::invokeMethod(&dialog, "on_listView_doubleClicked",
                              Q_ARG(QModelIndex, listOf(dialog)->model()->index(0, 0)));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedEntryIds(), QList<qlonglong>{fixture.idOf("Free")});
}

// The export table: names as typed, tool tips escaped, the all row's toggles, and edits
// kept across a refresh of the list.
TEST(TopologiesModelTest, NamesTogglesAndEditsAcrossRefresh)
{
    Fixture fixture({{QStringLiteral("R&D")}, {QStringLiteral("Lab <2>")}});
    // Columns are the topology's name (0), the export name (1), Archive (2) and Compress (3). The
    // topologies take the first rows and the all row comes last.
    Qsv::TopologiesModel model(nullptr);
    Qsv::Test::attachModelTester(&model);
    std::vector<QsmClient::TopologyEntry*> both{fixture.entries.at(0).get(), fixture.entries.at(1).get()};
    model.setTopologyList(both);
    // Two topologies and the all row.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("R&D"));
    EXPECT_EQ(model.index(0, 1).data(Qt::EditRole).toString(), QStringLiteral("R&D"));
    // Qt may show a tool tip as rich text, where "<2>" would be taken for a tag; the cell texts
    // above stay as typed.
    EXPECT_EQ(model.index(1, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Lab &lt;2&gt;"));
    EXPECT_EQ(model.index(2, 0).data().toString(), QStringLiteral("For all topologies"));

    // Writes one pair per row, 'A' for Archive and 'C' for Compress, '-' for a clear box. "AC --
    // -C" reads: first topology archived and compressed, second neither, all row with Compress
    // checked. Any state other than unchecked gives the letter.
    auto state = [&] {
        QString text;
        for (int row = 0; row < model.rowCount(); ++row)
            text += QStringLiteral("%1%2 ").arg(model.index(row, 2).data(Qt::CheckStateRole).toInt() ? "A" : "-",
                                                model.index(row, 3).data(Qt::CheckStateRole).toInt() ? "C" : "-");
        return text.trimmed();
    };
    const Qt::CheckState on = Qt::Checked;
    // Each step: (row, column) clicked to the given state, then the boxes of every row.
    struct Step
    {
        // Rows 0 and 1 are the topologies, 2 is the all row; columns 2 and 3 are Archive and
        // Compress.
        int row;
        int column;
        Qt::CheckState value;
        const char* expected;
    };
    // The third pair is the all row: checked Archive when every row is archived, checked
    // Compress when some row is archived and every archived row is compressed.
    const Step steps[] = {
        {0, 3, on, "-- -- --"}, // Compress needs Archive
        {0, 2, on, "A- -- --"}, {0, 3, on, "AC -- -C"},
        {2, 3, on, "A- -- --"},                         // every archived row compressed: uncompress all
        {2, 3, on, "AC -- -C"}, {2, 2, on, "AC A- A-"}, // archive all keeps compress flags
        {2, 3, on, "AC AC AC"}, {2, 2, on, "-- -- --"}, // all archived: unarchive and uncompress all
        {1, 2, on, "-- A- --"}, {1, 2, Qt::Unchecked, "-- -- --"},
    };
    // Every step starts from the state the previous one left, so their order matters. From "AC --
    // -C", archiving all gives "AC A- A-": the second row is now archived but not compressed, so
    // the all row loses its Compress mark. Compressing all then gives "AC AC AC".
    for (const Step& step : steps) {
        // On the all row the value stands for a click, not for the wanted state: setting Checked
        // on a box that is already checked clears it for all rows. The return value is left alone,
        // as the first step is meant to have no effect.
        model.setData(model.index(step.row, step.column), static_cast<int>(step.value), Qt::CheckStateRole);
        EXPECT_EQ(state(), QString::fromLatin1(step.expected)) << step.row << "," << step.column;
    }
    // The steps end with nothing archived, and Compress can be used just while its own row is
    // archived.
    EXPECT_FALSE(model.flags(model.index(0, 3)).testFlag(Qt::ItemIsEnabled));

    EXPECT_TRUE(model.setData(model.index(0, 1), QStringLiteral("R&D export"), Qt::EditRole));
    // Archive goes before Compress, which would otherwise be ignored as in the first step above.
    model.setData(model.index(0, 2), static_cast<int>(on), Qt::CheckStateRole);
    model.setData(model.index(0, 3), static_cast<int>(on), Qt::CheckStateRole);
    // The same two entries in swapped order: edits kept by row number would now land on the wrong
    // topology, so they have to follow the id. "R&D" moves from row 0 to row 1.
    model.setTopologyList({fixture.entries.at(1).get(), fixture.entries.at(0).get()});
    const Qsv::TopologiesLocalInformation kept = model.getTopoloyExportInfoById(fixture.idOf("R&D"));
    EXPECT_EQ(kept.exportName, QStringLiteral("R&D export"));
    EXPECT_TRUE(kept.archive);
    EXPECT_TRUE(kept.compress);
    EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("R&D export"));
    // An id that is not in the table throws instead of giving default choices; the fixture's ids
    // are 101 and 102.
    EXPECT_THROW(model.getTopoloyExportInfoById(424242), std::runtime_error);
}

// The delegate toggles on a left release inside the box and on Space; a double click and
// a click beside the box change nothing; a disabled Compress cell ignores everything.
TEST(TopologiesModelTest, DelegateTogglesOnlyInsideTheBox)
{
    Fixture fixture({{QStringLiteral("One")}});
    Qsv::TopologiesModel model(nullptr);
    model.setTopologyList({fixture.entries.at(0).get()});
    Qsv::CheckBoxDelegate delegate(nullptr);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 80, 30);
    // Taken from the delegate's own geometry, so the test still hits the box if its size or place
    // in the cell changes. The other point lies near the cell's corner, within the cell but off
    // the box.
    const QPoint inside = Qsv::CheckBoxDelegate::checkBoxRect(option.rect).center();
    const QPoint beside(2, 2);
    // Sends one mouse event straight to the delegate, without a view, and returns whether the
    // delegate handled it.
    auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButton button, int column) {
        QMouseEvent event(type, at, button, button, Qt::NoModifier);
        return delegate.editorEvent(&event, &model, option, model.index(0, column));
    };
    auto archived = [&] { return model.index(0, 2).data(Qt::CheckStateRole).toInt() == Qt::Checked; };

    // Compress in a row that is not archived: position and button are right, and the disabled cell
    // alone is the reason to refuse.
    EXPECT_FALSE(send(QEvent::MouseButtonRelease, inside, Qt::LeftButton, 3));
    EXPECT_FALSE(send(QEvent::MouseButtonRelease, beside, Qt::LeftButton, 2));
    EXPECT_FALSE(send(QEvent::MouseButtonRelease, inside, Qt::RightButton, 2));
    // Checked after the refusals, because a delegate could return false and still have changed the
    // model.
    EXPECT_FALSE(archived());
    EXPECT_TRUE(send(QEvent::MouseButtonRelease, inside, Qt::LeftButton, 2));
    EXPECT_TRUE(archived());
    // Handled, yet without a toggle: here a true result does not mean that the box changed.
    EXPECT_TRUE(send(QEvent::MouseButtonDblClick, inside, Qt::LeftButton, 2));
    EXPECT_TRUE(archived());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    EXPECT_TRUE(delegate.editorEvent(&space, &model, option, model.index(0, 2)));
    // The box was checked before the key, so Space has to toggle it and not merely set it.
    EXPECT_FALSE(archived());
}

// The catalog hands the export panel the selected ids as 64-bit ids; without a catalog
// none of them can be exported and the set stays empty.
TEST(TopologyExportTest, TakesTheSelectedIdsAs64BitIds)
{
    // Settles the parameter type at compile time; with a narrower id type the file would not
    // build.
    static_assert(std::is_same_v<decltype(&Qsv::TopologyExportWidget::setTopologyList),
                                 void (Qsv::TopologyExportWidget::*)(const std::vector<qint64>&)>);
    Qsv::TopologyExportWidget widget(nullptr);
    // 2 to the power of 40 does not fit in 32 bits.
    widget.setTopologyList(std::vector<qint64>{qint64(1) << 40});
    EXPECT_TRUE(widget.exportSet().empty());
}

// The archive descriptor of a topology from the entries it holds.
TEST(TopologyExportTest, DescriptorDescribesTheTopologyAndItsEntries)
{
    Fixture fixture({{QStringLiteral("Small-lab")}});
    QsmClient::TopologyEntry* entry = fixture.entries.at(0).get();
    // The slice is shared with the entry, so what is filled in below is what the widget reads from
    // the entry.
    auto slice = entry->topologyEntry();
    slice->longName = QStringLiteral("The small lab");
    // The comma inside the second tag shows whether tags are passed on as a list: joined and split
    // again at commas, the two would become three.
    slice->tagList = QStringList{QStringLiteral("a"), QStringLiteral("b, c")};
    auto domain = std::make_shared<Qsm::DomainEntry>();
    domain->id = 11;
    domain->uuid = QUuid::createUuid();
    domain->shortName = QStringLiteral("vm");
    // Having resources is what gets this entity described; the third one below qualifies by its
    // path instead.
    domain->hasResources = true;
    domain->customGraphic = QStringLiteral("router.svg");
    // Has neither resources nor a path. The trailing underscore is there because `template` is a
    // keyword.
    auto template_ = std::make_shared<Qsm::SwitchEntry>();
    template_->id = 12;
    template_->uuid = QUuid::createUuid();
    template_->shortName = QStringLiteral("switch");
    auto second = std::make_shared<Qsm::DomainEntry>();
    second->id = 13;
    second->uuid = QUuid::createUuid();
    second->path = QStringLiteral("/images/second");
    // The same graphic as the first domain's, to see that it is listed once.
    second->customGraphic = QStringLiteral("router.svg");
    slice->entityEntries.insert(11, domain);
    slice->entityEntries.insert(12, template_);
    slice->entityEntries.insert(13, second);

    Qsv::TopologyExportWidget widget(nullptr);
    // The entry is not in the widget's table yet, so there are no export choices for it, and that
    // is an error rather than a reason to fall back on defaults.
    EXPECT_THROW(Qsv::TopologyExportWidgetTest::descriptor(widget, entry), std::runtime_error);
    widget.model()->setTopologyList({entry});
    // The typed export name becomes the short name inside the descriptor, while the archive's own
    // name goes on using the topology's name, "Small-lab".
    widget.model()->setData(widget.model()->index(0, 1), QStringLiteral("R&D"), Qt::EditRole);

    struct Case
    {
        bool archive;
        bool compress;
    };
    // Compress without Archive is left out, since the table does not accept it. For the same
    // reason Archive is set first in the loop.
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "archive " << c.archive << " compress " << c.compress);
        widget.model()->setData(widget.model()->index(0, 2), c.archive ? Qt::Checked : Qt::Unchecked,
                                Qt::CheckStateRole);
        widget.model()->setData(widget.model()->index(0, 3), c.compress ? Qt::Checked : Qt::Unchecked,
                                Qt::CheckStateRole);
        const auto [archive, descriptor] = Qsv::TopologyExportWidgetTest::descriptor(widget, entry);
        EXPECT_EQ(archive, c.archive);
        // The name carries the topology's uuid and short name, followed by 8 and 6 digits. These
        // are checked by their number alone, because they differ from run to run.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Topology-%1-Small-lab-\\d{8}-\\d{6}$")
                                           .arg(entry->getUUID().toString(QUuid::WithoutBraces)))
                        .match(descriptor->name)
                        .hasMatch())
            << descriptor->name.toStdString();
        ASSERT_EQ(descriptor->topologies.size(), 1);
        const Qsm::TopologyDescriptor& topology = descriptor->topologies.first();
        EXPECT_EQ(topology.shortName, QStringLiteral("R&D"));
        EXPECT_EQ(topology.longName, QStringLiteral("The small lab"));
        EXPECT_EQ(topology.tags, (QList<QString>{QStringLiteral("a"), QStringLiteral("b, c")}));
        // The template without resources or path is not described, but stays listed.
        EXPECT_EQ(
            topology.entityUuids,
            (QList<QString>{domain->uuid.toString(QUuid::WithoutBraces), template_->uuid.toString(QUuid::WithoutBraces),
                            second->uuid.toString(QUuid::WithoutBraces)}));
        // Two of the three entities: the switch is skipped. Asserted, because the next lines index
        // into the list.
        ASSERT_EQ(descriptor->entities.size(), 2);
        EXPECT_EQ(descriptor->entities.at(0).typeId, QStringLiteral("::Qsm::DomainEntry"));
        EXPECT_EQ(descriptor->entities.at(1).path, QStringLiteral("/images/second"));
        for (const Qsm::EntityDescriptor& entity : descriptor->entities) {
            // Compress alone decides this. A topology that is archived but not compressed still
            // describes folders with an empty location; compressed, the location is the entity's
            // uuid followed by ".tar.gz".
            EXPECT_EQ(entity.fileType, c.compress ? Qsm::FileType::TAR : Qsm::FileType::FOLDER);
            EXPECT_EQ(entity.fileLocation,
                      c.compress ? entity.uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".tar.gz") : QString());
        }
        EXPECT_EQ(descriptor->customResources, QList<QString>{QStringLiteral("router.svg")});
    }
}

namespace {

// A topology entry holding one domain whose network cards have these immutable flags.
std::unique_ptr<QsmClient::TopologyEntry> cloneSource(const QString& name, const QList<bool>& immutableCards)
{
    // Builds an entry without a catalog model, as the clone dialog needs just the entry. The
    // caller owns it and must keep it alive longer than the dialog.
    auto slice = std::make_shared<Qsm::TopologyEntry>();
    slice->id = 41;
    slice->shortName = name;
    slice->uuid = QUuid::createUuid();
    // An empty list means no domain at all, not a domain without cards.
    if (!immutableCards.isEmpty()) {
        auto domain = std::make_shared<Qsm::DomainEntry>();
        domain->id = 410;
        domain->uuid = QUuid::createUuid();
        long long index = 0;
        for (const bool immutable : immutableCards) {
            Qsm::Netcard card;
            card.index = index;
            card.name = QStringLiteral("eth%1").arg(index);
            card.immutable = immutable;
            // The key equals the card's own index: both use the value from before the increment,
            // so the first card is number 0 and is named "eth0".
            domain->netcards.insert(index++, card);
        }
        slice->entityEntries.insert(domain->id, domain);
    }
    return std::make_unique<QsmClient::TopologyEntry>(slice, QPixmap(), nullptr);
}

QStringList cloneNames(Qsv::TopologyCloneDialog& dialog)
{
    QStringList names;
    for (int row = 0; row < dialog.cloneTable()->rowCount(); ++row) {
        QTableWidgetItem* item = dialog.cloneTable()->item(row, 1);
        names << (item ? item->text() : QStringLiteral("<none>"));
    }
    return names;
}

} // namespace

// "Keep MAC addresses" is forced on, and says why, only when no card of the topology may
// change its address; otherwise it is the user's choice.
TEST(TopologyCloneDialogTest, MacAddressesAreKeptWhenNoCardMayChange)
{
    struct Case
    {
        const char* what;
        QList<bool> cards;
        bool enabled;
        Qsm::EntityCloneJobFlags flags;
    };
    // With no cards at all there is also none that may change, so the first case behaves like the
    // second. One mutable card among several is enough to leave the choice to the user.
    const Case cases[] = {
        {"no machine", {}, false, Qsm::EntityCloneJobFlags::KeepMacAddresses},
        {"immutable cards", {true, true}, false, Qsm::EntityCloneJobFlags::KeepMacAddresses},
        {"one mutable card", {true, false}, true, Qsm::EntityCloneJobFlags::NoFlags},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the dialog, which gets a bare pointer to it, and therefore destroyed
        // after it.
        const auto entry = cloneSource(QStringLiteral("Lab"), c.cards);
        Qsv::TopologyCloneDialog dialog(entry.get(), nullptr);
        auto* keep = dialog.findChild<QCheckBox*>(QStringLiteral("keepMacAddressesCheckBox"));
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("keepMacAddressesLabel"));
        ASSERT_TRUE(keep && label);
        EXPECT_EQ(keep->isEnabled(), c.enabled);
        // The box is checked exactly when it is disabled; where the user may choose, it starts
        // unchecked.
        EXPECT_EQ(keep->isChecked(), !c.enabled);
        // The dialog is never shown, so isVisible() would be false in every case; isVisibleTo()
        // tells whether the label would show along with the dialog.
        EXPECT_EQ(label->isVisibleTo(&dialog), !c.enabled);
        EXPECT_EQ(dialog.getEntityCloneFlags(), c.flags);
        if (c.enabled) {
            // The box starts unchecked here, so one click turns the flag on.
            keep->click();
            EXPECT_EQ(dialog.getEntityCloneFlags(), Qsm::EntityCloneJobFlags::KeepMacAddresses);
        }
    }
}

// Untouched, the dialog offers one full clone under the source's own name; the radio
// buttons choose the type, the count numbers the copies, and reading the names twice
// gives the same list.
TEST(TopologyCloneDialogTest, TypeAndNamesAsChosen)
{
    // The markup in the name has to come back unchanged in the names of the copies.
    const auto entry = cloneSource(QStringLiteral("Lab <b>"), {false});
    Qsv::TopologyCloneDialog dialog(entry.get(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Clone Topology"));
    EXPECT_EQ(dialog.size(), QSize(689, 469));
    EXPECT_EQ(dialog.getCloneType(), Qsm::EntryCloneType::FullClone);
    EXPECT_EQ(dialog.getNewNameList(), QStringList{QStringLiteral("Lab <b>")});
    EXPECT_EQ(dialog.getNewNameList(), QStringList{QStringLiteral("Lab <b>")}) << "a fresh list at every call";
    EXPECT_FALSE(dialog.getGroupCloneState());
    EXPECT_FALSE(dialog.groupSelectedPtr());
    auto* groups = dialog.findChild<QComboBox*>(QStringLiteral("boxGroupList"));
    EXPECT_FALSE(groups->isVisibleTo(&dialog));
    EXPECT_TRUE(qobject_cast<Qsv::AccessRightSubjectModel*>(groups->model())) << "an empty subject list first";
    EXPECT_EQ(groups->count(), 0);

    const std::pair<const char*, Qsm::EntryCloneType> types[] = {
        {"radioLinked", Qsm::EntryCloneType::LinkedClone},
        {"radioRebased", Qsm::EntryCloneType::RebasedClone},
        {"radioFull", Qsm::EntryCloneType::FullClone},
    };
    // Full clone is clicked last because it is the initial type: clicked first, it would prove
    // nothing.
    for (const auto& [name, type] : types) {
        dialog.findChild<QRadioButton*>(QLatin1String(name))->click();
        EXPECT_EQ(dialog.getCloneType(), type) << name;
    }

    // With a count of 3 the names get a suffix numbered from 0, whereas the untouched dialog gave
    // the plain source name.
    dialog.cloneTable()->countSpinBox()->setValue(3);
    EXPECT_EQ(dialog.getNewNameList(),
              QStringList({QStringLiteral("Lab <b>_clone_0"), QStringLiteral("Lab <b>_clone_1"),
                           QStringLiteral("Lab <b>_clone_2")}));
    EXPECT_EQ(cloneNames(dialog).size(), 3);
}

// Group mode with no group to choose offers no copy, so OK waits; leaving group mode
// gives one copy back.
TEST(TopologyCloneDialogTest, GroupModeWithoutAGroupOffersNothing)
{
    const auto entry = cloneSource(QStringLiteral("Lab"), {});
    Qsv::TopologyCloneDialog dialog(entry.get(), nullptr);
    auto* group = dialog.findChild<QCheckBox*>(QStringLiteral("cloneGroupCheck"));
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    group->click();
    EXPECT_TRUE(dialog.getGroupCloneState());
    // The group list is empty, so there is nobody to make a copy for; OK is disabled and its tool
    // tip gives the reason.
    EXPECT_TRUE(dialog.getNewNameList().isEmpty());
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(ok->toolTip(), QStringLiteral("No users into group selection !"));
    group->click();
    EXPECT_FALSE(dialog.getGroupCloneState());
    EXPECT_TRUE(ok->isEnabled());
    // Not the plain "Lab" of an untouched dialog: after the return from group mode the single copy
    // carries the numbered suffix.
    EXPECT_EQ(dialog.getNewNameList(), QStringList{QStringLiteral("Lab_clone_0")});
}
