// The snapshot tree model, the creation dialog and the manager over a scripted machine
// (its cached list and pushes played by the test; its calls fail, having no master).
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotmanager.h"
#include "gui/shared/widgets/snapshotmanager/snapshottreemodel.h"
#include "libqsmclient/entity/domain.h"
#include "testsupport/messagecapture.h"
#include "testsupport/waitfor.h"

#include "common/slice/services/types.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

using namespace Qsv;

namespace {

// The defaults make a top-level snapshot with a valid date and no description, so a test spells
// out just the fields it is about.
Qsm::Snapshot snapOf(const char* name, const char* parent = "", const char* date = "1000000000",
                     const char* description = "")
{
    Qsm::Snapshot s;
    s.name = QString::fromUtf8(name);
    s.parentName = QString::fromUtf8(parent);
    s.creationDate = QString::fromUtf8(date);
    s.description = QString::fromUtf8(description);
    return s;
}

// A machine whose cached snapshots the test sets.
class SnapScriptedDomain : public QsmClient::DomainEntity
{
public:
    // Both getters read the public fields at the time of the call. Changing a field emits nothing,
    // so a test that plays a push has to emit the signal itself.
    QList<Qsm::Snapshot> snapshotList() const override { return list; }
    QString currentSnapshotName() const override { return current; }
    QList<Qsm::Snapshot> list;
    QString current;
};

// The rows of a tree as "name" lines, children indented by two blanks per level, the
// current row marked with '*'.
QStringList snapTreeLines(const QAbstractItemModel* model, const QModelIndex& parent = {}, int depth = 0)
{
    QStringList lines;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // A row without the mark yields no font, which converts to a default, non-bold QFont; the
        // star therefore tests what data() reports and not the item's flag.
        const bool bold = model->data(index, Qt::FontRole).value<QFont>().bold();
        lines << QString(depth * 2, QLatin1Char(' ')) + index.data().toString()
                + (bold ? QStringLiteral("*") : QString());
        // Children follow their parent's line directly, so the list shows both nesting and sibling
        // order: a with child b reads "a", "  b".
        lines << snapTreeLines(model, index, depth + 1);
    }
    return lines;
}

// Pins the process to UTC for the length of one test, because creationDateText formats in local
// time and the expected texts are fixed. The previous zone comes back in TearDown, which also runs
// after a failed assertion, so later tests in the same process keep their own zone.
class SnapshotsUtc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _tz = qgetenv("TZ");
        qputenv("TZ", "UTC");
        // The C library caches the zone, so it has to be told to read TZ again after each change.
        tzset();
    }
    void TearDown() override
    {
        // An unset and an empty TZ both arrive here as an empty array, and both are put back as
        // unset.
        if (_tz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", _tz);
        tzset();
    }

private:
    QByteArray _tz;
};

} // namespace

// ---- The tree model ------------------------------------------------------------------

TEST_F(SnapshotsUtc, CreationDatesReadAsUnsigned32BitSecondsInLocalTime)
{
    // 4294967295 is the largest value accepted and 4294967296 the first refused. 1000000000
    // seconds are 11574 days and 6400 seconds, and 6400 seconds are 01:46:40.
    const std::pair<const char*, const char*> cases[] = {
        {"1000000000", "09/09/2001-01:46:40"}, {"0", "01/01/1970-00:00:00"},  {"4294967295", "07/02/2106-06:28:15"},
        {"", "01/01/1970-00:00:00"},           {"-1", "01/01/1970-00:00:00"}, {"4294967296", "01/01/1970-00:00:00"},
        {"12abc", "01/01/1970-00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotTreeModelItem::creationDateText(QString::fromLatin1(c.first)), QString::fromLatin1(c.second))
            << c.first;
    SnapshotTreeModel model(3);
    Qsv::Test::attachModelTester(&model);
    // The same date is now read through the model, which ties column 1 to creationDateText; the
    // line break shows that column 2 hands out the description unshortened.
    model.setSnapshots({snapOf("s1", "", "1000000000", "first\nline two")}, QString());
    const QModelIndex row = model.index(0, 0);
    EXPECT_EQ(model.data(row.sibling(0, 1)).toString(), QStringLiteral("09/09/2001-01:46:40"));
    EXPECT_EQ(model.data(row.sibling(0, 2)).toString(), QStringLiteral("first\nline two"));
}

TEST(SnapshotTreeModel, BuildsTheTreeAndSurvivesWhatAMasterMaySend)
{
    struct Case
    {
        const char* what;
        QList<Qsm::Snapshot> list;
        const char* current;
        QStringList lines;
    };
    // Each case gives the list as sent, the name of the current snapshot and the expected rows. In
    // the repeated-name case the second a, which names itself as parent, is dropped, so the first
    // one decides the place. In the cycle case a is placed under b before b is looked at, which is
    // why b ends up on top and not a.
    const Case cases[] = {
        {"children in list order under their parent; unknown parent at top",
         {snapOf("a"), snapOf("b", "a"), snapOf("c", "a"), snapOf("d", "b"), snapOf("e", "gone")},
         "d",
         {"a", "  b", "    d*", "  c", "e"}},
        {"a child listed before its parent", {snapOf("b", "a"), snapOf("a")}, "a", {"a*", "  b"}},
        {"a name met twice is listed once", {snapOf("a"), snapOf("a", "a"), snapOf("b", "a")}, "", {"a", "  b"}},
        {"self-parent at top level", {snapOf("a", "a"), snapOf("b", "a")}, "a", {"a*", "  b"}},
        {"a parent cycle is broken", {snapOf("a", "b"), snapOf("b", "a"), snapOf("c", "c")}, "b", {"b*", "  a", "c"}},
        {"a current name no snapshot has marks nothing", {snapOf("a")}, "zz", {"a"}},
        {"no snapshots", {}, "", {}},
    };
    for (const Case& c : cases) {
        SnapshotTreeModel model(3);
        Qsv::Test::attachModelTester(&model);
        const auto byName = model.setSnapshots(c.list, QString::fromLatin1(c.current));
        EXPECT_EQ(snapTreeLines(&model), c.lines) << c.what;
        // The model's pointer and the bold row are separate state; this requires that they are
        // both there or both absent.
        EXPECT_EQ(model.getCurrentSnapshot() != nullptr, !c.lines.filter(QStringLiteral("*")).isEmpty()) << c.what;
        // Indentation and star are stripped to get the name back, "    d*" becoming "d", and each
        // listed name must be a key of the returned hash.
        for (const QString& line : c.lines)
            EXPECT_TRUE(byName.contains(line.trimmed().remove(QLatin1Char('*')))) << c.what;
    }
}

TEST(SnapshotTreeModel, MovingTheMarkRepaintsBothRowsAndRemovalClearsIt)
{
    SnapshotTreeModel model(3);
    Qsv::Test::attachModelTester(&model);
    // A chain s1, s2, s3 with the mark in the middle, so that the mark can first move up and later
    // sit inside a removed subtree.
    auto items = model.setSnapshots({snapOf("s1"), snapOf("s2", "s1"), snapOf("s3", "s2")}, QStringLiteral("s2"));
    // Created after the tree is filled, so the counts below cover changes of the mark alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setCurrentSnapshot(items.value("s1"));
    ASSERT_EQ(changed.count(), 2);
    QStringList repainted;
    for (const auto& args : changed) {
        const auto first = args.at(0).toModelIndex();
        // The announced range has to reach the last of the three columns, or part of the row would
        // keep its old font.
        EXPECT_EQ(args.at(1).toModelIndex().column(), 2);
        EXPECT_EQ(args.at(2).value<QVector<int>>(), QVector<int>{Qt::FontRole});
        repainted << first.data().toString();
    }
    // The row losing the mark is announced before the one getting it.
    EXPECT_EQ(repainted, (QStringList{"s2", "s1"}));
    EXPECT_EQ(snapTreeLines(&model), (QStringList{"s1*", "  s2", "    s3"}));

    changed.clear();
    model.setCurrentSnapshot(items.value("s1"));
    EXPECT_EQ(changed.count(), 0) << "the same mark again announces nothing";

    // The current row lies inside the removed subtree: the mark goes with it.
    model.setCurrentSnapshot(items.value("s3"));
    // Items are QObjects, so the QPointer turns null when s3 is destroyed, though it is s2 that is
    // passed for deletion.
    QPointer<SnapshotTreeModelItem> s3 = items.value("s3");
    model.deleteItem(items.value("s2"));
    EXPECT_FALSE(s3) << "removed items are deleted";
    EXPECT_EQ(model.getCurrentSnapshot(), nullptr);
    EXPECT_EQ(snapTreeLines(&model), QStringList{"s1"});
    // The pointer is already null, so this returns at once and does not reach for the deleted s3.
    model.setCurrentSnapshot(nullptr);

    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Creation Date"));
    // A section past the last title, another role and the vertical header must each give the same
    // answer as the Qt base class, called here by its qualified name.
    EXPECT_EQ(model.headerData(3, Qt::Horizontal), model.QAbstractItemModel::headerData(3, Qt::Horizontal));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole),
              model.QAbstractItemModel::headerData(0, Qt::Horizontal, Qt::ToolTipRole));
    EXPECT_EQ(model.headerData(0, Qt::Vertical), model.QAbstractItemModel::headerData(0, Qt::Vertical));
}

// ---- The creation dialog -------------------------------------------------------------

TEST(SnapshotCreation, ChecksTheNameAndHandsBackWhatWasTyped)
{
    SnapScriptedDomain machine;
    machine.list = {snapOf("s1")};
    SnapshotCreationDialog dialog(&machine);
    // The widgets are looked up by object name, so renaming one in the form makes the assertion
    // below fail.
    auto* edit = dialog.findChild<WarningLineEdit*>(QStringLiteral("saveLineEdit"));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("saveLabel"));
    auto* description = dialog.findChild<QPlainTextEdit*>(QStringLiteral("descTextEdit"));
    auto* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
    ASSERT_TRUE(edit && label && description && save);
    // The dialog opens with a proposed name of eight digits, a dash and six digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}$")).match(edit->text()).hasMatch())
        << edit->text().toStdString();
    EXPECT_EQ(edit->button()->toolTip(), QStringLiteral("Snapshot name must be unique."));
    // isVisible is true only for widgets whose window is shown, so without this call the
    // visibility checks below would prove nothing.
    dialog.show();
    EXPECT_FALSE(edit->button()->isVisible());

    // Refusals are said above the buttons, in words, until the name changes.
    auto* refusal = dialog.findChild<QLabel*>(QStringLiteral("labelRefusal"));
    ASSERT_TRUE(refusal);
    EXPECT_FALSE(refusal->isVisible());
    // A name of blanks alone is refused just like an empty one.
    for (const char* blank : {"", "   "}) {
        edit->setText(QString::fromLatin1(blank));
        save->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(label->styleSheet(), QStringLiteral("color: red"));
        EXPECT_TRUE(refusal->isVisible()) << "an empty name refused without a word";
        EXPECT_EQ(Qsv::Test::shownText(refusal), QStringLiteral("A snapshot needs a name: type one."));
    }

    {
        // The capture is limited to this block, so it judges the refused duplicate alone.
        MessageCapture log;
        edit->setText(QStringLiteral("s1"));
        // Checked before the click: editing the name is enough to take the old refusal away.
        EXPECT_FALSE(refusal->isVisible()) << "the refusal stays once its cause went";
        save->click();
        EXPECT_TRUE(log.texts(QtCriticalMsg).isEmpty()) << "the user's own input is no Logs error";
    }
    EXPECT_EQ(
        Qsv::Test::shownText(refusal),
        QStringLiteral("This machine has a snapshot named \u201cs1\u201d already: snapshot names must be unique."));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(edit->button()->isVisible());
    // A refused save leaves the result empty, so a caller cannot pick up a name that was turned
    // down.
    EXPECT_TRUE(dialog.snapshot().name.isEmpty());

    // Another client's snapshot taken while the dialog is open counts too.
    machine.list << snapOf("S1");
    edit->setText(QStringLiteral("S1"));
    save->click();
    EXPECT_TRUE(dialog.isVisible());

    // The leading blank counts: " s1" differs from "s1", is accepted, and comes back untrimmed.
    edit->setText(QStringLiteral(" s1"));
    description->setPlainText(QStringLiteral("two\nlines"));
    save->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.snapshot().name, QStringLiteral(" s1"));
    EXPECT_EQ(dialog.snapshot().description, QStringLiteral("two\nlines"));
    // The dialog does not choose a parent; that field stays empty.
    EXPECT_TRUE(dialog.snapshot().parentName.isEmpty());
    EXPECT_TRUE(label->styleSheet().isEmpty()) << "the mark went with its cause";

    // Names differ by case: "S1" beside only "s1" is a new name.
    SnapScriptedDomain lower;
    // A second machine is needed because the first one has held both s1 and S1 since the step
    // above.
    lower.list = {snapOf("s1")};
    SnapshotCreationDialog caseOnly(&lower);
    caseOnly.show();
    caseOnly.findChild<WarningLineEdit*>(QStringLiteral("saveLineEdit"))->setText(QStringLiteral("S1"));
    caseOnly.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(caseOnly.result(), QDialog::Accepted);
    EXPECT_EQ(caseOnly.snapshot().name, QStringLiteral("S1"));

    SnapshotCreationDialog cancelled(&machine);
    cancelled.show();
    cancelled.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    // The proposed name was in the field, yet a cancelled dialog hands back nothing.
    EXPECT_TRUE(cancelled.snapshot().name.isEmpty());
}

// ---- The manager over a scripted machine ---------------------------------------------

class SnapshotManagerScripted : public ::testing::Test
{
protected:
    // The machine's list and current name are set before this call, as the manager takes its first
    // tree from them. The pointers below refer to the manager's own children, so they have to be
    // fetched again for each new manager.
    void open()
    {
        manager = std::make_unique<SnapshotManager>(&machine);
        tree = manager->findChild<QTreeView*>(QStringLiteral("treeView"));
        create = manager->findChild<QAction*>(QStringLiteral("actionCreate_snapshot"));
        revert = manager->findChild<QAction*>(QStringLiteral("actionRevert_to_snapshot"));
        remove = manager->findChild<QAction*>(QStringLiteral("actionDelete_snapshot"));
        warning = manager->findChild<QLabel*>(QStringLiteral("warningLabel"));
        ASSERT_TRUE(tree && create && revert && remove && warning);
        Qsv::Test::attachModelTester(tree->model());
        manager->show();
    }
    // Reads column 0 of the current row, whichever column is current; without a current row the
    // result is an empty text.
    QString selected() const { return tree->currentIndex().sibling(tree->currentIndex().row(), 0).data().toString(); }
    QString enabledActions() const
    {
        // One place per action in the order create, revert, delete, with a dash for a disabled
        // one: "C-D" means that revert alone is off.
        return QStringLiteral("%1%2%3").arg(create->isEnabled() ? "C" : "-", revert->isEnabled() ? "R" : "-",
                                            remove->isEnabled() ? "D" : "-");
    }
    void select(const QString& name)
    {
        // Searches below the top level too. The limit is one hit, so the size check tells found
        // from not found and does not prove the name unique.
        const auto found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        tree->setCurrentIndex(found.first());
    }

    // Declared before the manager and so destroyed after it, since the manager is built on a
    // pointer to this machine.
    SnapScriptedDomain machine;
    std::unique_ptr<SnapshotManager> manager;
    QTreeView* tree = nullptr;
    QAction* create = nullptr;
    QAction* revert = nullptr;
    QAction* remove = nullptr;
    QLabel* warning = nullptr;
};

TEST_F(SnapshotManagerScripted, ShowsTheTreeAndEnablesTheActionsTheSelectionAllows)
{
    machine.list = {snapOf("s1", "", "1", "d1"), snapOf("s2", "s1", "2", "d2"), snapOf("s3", "s1", "3")};
    machine.current = QStringLiteral("s2");
    open();
    EXPECT_EQ(snapTreeLines(tree->model()), (QStringList{"s1", "  s2*", "  s3"}));
    EXPECT_EQ(selected(), QStringLiteral("s2"));
    // s2 is current, so there is nothing to revert to, and it has no children, so it can be
    // deleted.
    EXPECT_EQ(enabledActions(), QStringLiteral("C-D"));
    select(QStringLiteral("s3"));
    // s3 is a leaf but not current: revert becomes possible, and create goes off.
    EXPECT_EQ(enabledActions(), QStringLiteral("-RD"));

    // The details pane shows the selected snapshot once shown, and follows the selection.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(manager->findChild<QAction*>(QStringLiteral("actionDetails"))));
    auto* details = manager->findChild<SnapshotDetails*>(QStringLiteral("details"));
    ASSERT_TRUE(details && details->isVisible());
    // The pane was opened after s3 was selected, so it must fill itself on opening and not wait
    // for the next change of selection.
    EXPECT_EQ(details->name(), QStringLiteral("s3"));
    select(QStringLiteral("s1"));
    EXPECT_EQ(details->name(), QStringLiteral("s1"));
    EXPECT_EQ(details->description(), QStringLiteral("d1"));

    // The filter keeps matching rows and the way to them.
    auto* filter = manager->findChild<FilterLineEdit*>(QStringLiteral("filterLineEdit"));
    ASSERT_TRUE(filter);
    // Upper case on purpose: the filter has to find "s3" regardless of case.
    filter->setText(QStringLiteral("S3"));
    const QModelIndex s1 = tree->model()->index(0, 0);
    // s1 does not match but stays as the way to s3. Below it, row 0 is s2 and is hidden, while row
    // 1 is s3 and stays.
    EXPECT_FALSE(tree->isRowHidden(0, {}));
    EXPECT_TRUE(tree->isRowHidden(0, s1));
    EXPECT_FALSE(tree->isRowHidden(1, s1));
    filter->clear();
    EXPECT_FALSE(tree->isRowHidden(0, s1));
}

// The tree opens expanded; every parent row folds at the first request and opens again.
// (Column resizing run from inside the view's expand-all lost the rows' expanded marks,
// and its writes went to freed memory.)
TEST_F(SnapshotManagerScripted, EveryParentRowOfTheExpandedTreeFoldsAndOpens)
{
    // s1 holds s2 and s4, s2 holds s3, and t1 holds t2, which gives parents at two depths and in
    // two separate branches.
    machine.list = {snapOf("s1"),       snapOf("s2", "s1"), snapOf("s3", "s2"),
                    snapOf("s4", "s1"), snapOf("t1"),       snapOf("t2", "t1")};
    machine.current = QStringLiteral("s3");
    open();
    const QAbstractItemModel* model = tree->model();
    const auto find = [model](const char* name) {
        return model
            ->match(model->index(0, 0), Qt::DisplayRole, QString::fromLatin1(name), 1,
                    Qt::MatchExactly | Qt::MatchRecursive)
            .value(0);
    };
    for (const char* parent : {"s2", "s1", "t1"}) {
        const QModelIndex index = find(parent);
        const QModelIndex child = model->index(0, 0, index);
        ASSERT_TRUE(child.isValid()) << parent;
        EXPECT_TRUE(tree->isExpanded(index)) << parent;
        // The rectangle tells more than isExpanded: a row the view has not laid out gets an empty
        // one, so this shows that the child really has a place in the view.
        EXPECT_TRUE(tree->visualRect(child).isValid()) << parent << " shows its rows";
        tree->collapse(index);
        EXPECT_FALSE(tree->isExpanded(index)) << parent << " folded";
        EXPECT_FALSE(tree->visualRect(child).isValid()) << parent << " hides its rows";
        // Opened again before the next round, because s2 lies inside s1 and each parent is
        // expected to be found expanded.
        tree->expand(index);
        EXPECT_TRUE(tree->visualRect(child).isValid()) << parent << " shows its rows again";
    }
}

TEST_F(SnapshotManagerScripted, NoSnapshotsOrAnUnknownCurrentLeaveCreateEnabled)
{
    open();
    EXPECT_EQ(tree->model()->rowCount(), 0);
    // With an empty tree a first snapshot can still be taken, while the other two actions need a
    // selected row.
    EXPECT_EQ(enabledActions(), QStringLiteral("C--"));
    // Greyed from the start, each says why.
    EXPECT_EQ(revert->toolTip(), QStringLiteral("Select a snapshot to revert to it."));
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Select a snapshot to delete it."));
    // The first manager goes before the machine's data changes, so the second open starts from the
    // new list alone.
    manager.reset();
    machine.list = {snapOf("a")};
    machine.current = QStringLiteral("nothing");
    open();
    // The unknown name marks no row, and so none is selected on opening.
    EXPECT_FALSE(tree->currentIndex().isValid());
    select(QStringLiteral("a"));
    // No row is current here, so create stays on for a selected row, unlike s3 in the test above,
    // where another row held the mark.
    EXPECT_EQ(enabledActions(), QStringLiteral("CRD"));
}

TEST_F(SnapshotManagerScripted, FollowsTheMastersPushes)
{
    machine.list = {snapOf("s1"), snapOf("s2", "s1")};
    machine.current = QStringLiteral("s2");
    open();
    // Attached after opening, so it counts what the pushes cause and not the first fill.
    QSignalSpy repaint(tree->model(), &QAbstractItemModel::dataChanged);

    // A new current snapshot, taken elsewhere, under the previous one.
    Q_EMIT machine.currentSnapshotChanged(snapOf("s3", "s2"));
    EXPECT_EQ(snapTreeLines(tree->model()), (QStringList{"s1", "  s2", "    s3*"}));
    EXPECT_EQ(selected(), QStringLiteral("s3"));
    // Adding the s3 row itself must not count here; the two signals belong to s2 and s3.
    EXPECT_EQ(repaint.count(), 2) << "the rows losing and getting the mark";

    // A name already in the tree moves the mark and adds no second row.
    Q_EMIT machine.currentSnapshotChanged(snapOf("s1"));
    EXPECT_EQ(snapTreeLines(tree->model()), (QStringList{"s1*", "  s2", "    s3"}));

    // A deletion of a subtree's root, then of an unknown name, then the empty current.
    Q_EMIT machine.snapshotDeleted(QStringLiteral("s2"));
    EXPECT_EQ(snapTreeLines(tree->model()), QStringList{"s1*"});
    // Must change nothing; the next comparison of the tree would show it if it did.
    Q_EMIT machine.snapshotDeleted(QStringLiteral("unknown"));
    Q_EMIT machine.currentSnapshotChanged(snapOf("s3", "s2"));
    EXPECT_EQ(snapTreeLines(tree->model()), (QStringList{"s1", "s3*"})) << "a parent gone: top level";
    // A snapshot with an empty name stands for no current snapshot: the mark goes, the rows stay.
    Q_EMIT machine.currentSnapshotChanged(Qsm::Snapshot());
    EXPECT_EQ(snapTreeLines(tree->model()), (QStringList{"s1", "s3"}));
    EXPECT_TRUE(manager->isEnabled());
}

// Restoring and deleting lose something: each asks first, naming the machine, the
// snapshot and its date, with No as the default; No sends nothing (this machine has no
// master: a call sent would fail with a box) and leaves the tree as it was.
TEST_F(SnapshotManagerScripted, RestoreAndDeleteAskFirstAndNoSendsNothing)
{
    // s1 is not current and so can be restored; s2 is a leaf and so can be deleted. One tree
    // serves both cases.
    machine.list = {snapOf("s1", "", "1000"), snapOf("s2", "s1")};
    machine.current = QStringLiteral("s2");
    open();
    // Formatted by the function the tree itself uses, so the expected question holds in whatever
    // time zone the test runs.
    const QString date = SnapshotTreeModelItem::creationDateText(QStringLiteral("1000"));
    const struct
    {
        const char* what;
        QAction* action;
        const char* snapshot;
        QString title;
        QString question;
    } cases[] = {
        {"restore", revert, "s1", QStringLiteral("Restore snapshot"),
         QStringLiteral("Restore %1 to the snapshot 's1' of %2? Its current state is lost.")
             .arg(machine.getShortName(), date)},
        {"delete", remove, "s2", QStringLiteral("Delete snapshot"),
         QStringLiteral("Delete the snapshot 's2' of %1? It cannot be undone.").arg(machine.getShortName())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(QString::fromLatin1(c.snapshot));
        Qsv::Test::QuestionReply reply;
        // Armed before the action is triggered, because the question is modal and has to be
        // answered while the trigger is still running.
        reply.arm(QMessageBox::No);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(c.action));
        EXPECT_EQ(reply.question.title, c.title);
        EXPECT_EQ(reply.question.text, c.question);
        EXPECT_EQ(reply.question.defaultButton, QMessageBox::No);
        // A call sent in spite of No would fail and bring up a second box, whose text would be
        // found here.
        EXPECT_TRUE(reply.after.text.isEmpty()) << "sent: " << reply.after.text.toStdString();
        EXPECT_EQ(snapTreeLines(tree->model()), (QStringList{"s1", "  s2*"}));
        EXPECT_TRUE(manager->isEnabled());
        EXPECT_FALSE(warning->isVisible());
    }
}

TEST_F(SnapshotManagerScripted, RefusalsAndFailuresLeaveTheDialogUsable)
{
    // The third name contains markup, to show that names are displayed as they are and not
    // rendered.
    machine.list = {snapOf("s1"), snapOf("s2", "s1"), snapOf("<b>x</b>")};
    machine.current = QStringLiteral("s2");
    open();
    auto* progress = manager->findChild<QProgressBar*>(QStringLiteral("progressBar"));

    // A snapshot with children cannot be deleted: Delete is off and its tip says why.
    select(QStringLiteral("s1"));
    EXPECT_FALSE(Qsv::Test::userCanTrigger(remove));
    EXPECT_EQ(remove->toolTip(),
              QStringLiteral("A snapshot with children cannot be deleted: delete its children first."));
    // The tip alone explains the disabled action; the warning label is not used for it.
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(manager->isEnabled());

    // Reverting to the current one is not offered, and its tip says why.
    select(QStringLiteral("s2"));
    EXPECT_FALSE(Qsv::Test::userCanTrigger(revert));
    EXPECT_EQ(revert->toolTip(), QStringLiteral("This is the current snapshot: select another one to revert to it."));
    EXPECT_TRUE(Qsv::Test::userCanTrigger(remove));
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Delete snapshot"));
    EXPECT_TRUE(manager->isEnabled());

    // A call that fails (this machine has no master) reports the name as plain text and
    // ends the busy state.
    select(QStringLiteral("<b>x</b>"));
    Qsv::Test::QuestionReply reply;
    // Yes lets the call go out this time, and without a master it fails, which leads to the second
    // box checked below.
    reply.arm(QMessageBox::Yes);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
    EXPECT_EQ(reply.question.format, Qt::PlainText);
    const Qsv::Test::BoxReply& box = reply.after;
    EXPECT_EQ(box.title, QStringLiteral("Snapshot not deleted"));
    // Nothing stands between "of" and the colon because this machine's name is empty. The reason
    // for the failure follows, so only the start is compared.
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Unable to delete snapshot <b>x</b> of : ")))
        << box.text.toStdString();
    // Leaving out the first letter catches both "Exception" and "exception": the user is to read a
    // reason, not the name of an error type.
    EXPECT_FALSE(box.text.contains(QLatin1String("xception"))) << box.text.toStdString();
    EXPECT_EQ(box.format, Qt::PlainText);
    // A failed call has to undo the busy state just as a finished one would, or the window would
    // stay locked with its progress bar showing.
    EXPECT_TRUE(manager->isEnabled());
    EXPECT_FALSE(progress->isVisible());
}
