// The snapshot tools opened from the editor area against the live stand-in behind the
// real router: the manager over a started machine (create, revert, delete, refusals,
// failures, another client's deletion, the machine removed meanwhile) and the view's
// own snapshot creation with its outcome boxes.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotmanager.h"
#include "gui/shared/widgets/snapshotmanager/snapshottreemodel.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/domain.h"
#include "testsupport/messagecapture.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/topology/topology.h"
#include "rimefold/sync.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Qsv;
using QsmClient::GenericEntity;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// Flattens the tree depth first into one string per row: two spaces of indent per level, then the
// name, then a star if the row's font is bold. A root s1 with the current snapshot s2 under it
// gives "s1" and "  s2*". Comparing the whole list therefore checks nesting, order and the current
// mark at once, and an empty model gives an empty list.
QStringList snapLiveLines(const QAbstractItemModel* model, const QModelIndex& parent = {}, int depth = 0)
{
    QStringList lines;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // A row without a font of its own yields a default-constructed QFont, so it counts as bold
        // only if the application font is.
        const bool bold = model->data(index, Qt::FontRole).value<QFont>().bold();
        lines << QString(depth * 2, QLatin1Char(' ')) + index.data().toString()
                + (bold ? QStringLiteral("*") : QString());
        // Streaming a list into a QStringList appends its elements, so the result stays flat
        // whatever the depth.
        lines << snapLiveLines(model, index, depth + 1);
    }
    return lines;
}

} // namespace

class SnapshotToolsLive : public Qsv::Test::LiveArea<TopologyTestSupport::SmallIds>
{
protected:
    // Small lab open with lab-pc1 selected and brought to `status`.
    QsmClient::DomainEntity* machineAt(Qsm::Status status)
    {
        // Any step that does not succeed returns null, so a caller has to assert the result before
        // using the machine.
        if (!showLoaded(QStringLiteral("Small lab")))
            return nullptr;
        auto* pc = qobject_cast<QsmClient::DomainEntity*>(named(QStringLiteral("lab-pc1")));
        if (!pc)
            return nullptr;
        // The selection comes first because defineSelected and startSelected act on it. It is also
        // left in place, and the tests open the manager or create a snapshot on it without
        // selecting again.
        select({pc});
        area->defineSelected(QStringLiteral("node1"));
        if (!reaches(pc, Qsm::Status::Stopped))
            return nullptr;
        // The machine has passed through Stopped by now, so starting is requested only on a
        // defined machine. Asking for Stopped skips this block.
        if (status == Qsm::Status::Started) {
            area->startSelected();
            if (!reaches(pc, Qsm::Status::Started))
                return nullptr;
        }
        return pc;
    }
    // Proxy to the same entity through the second client, so a call on it does not pass through
    // the area under test. The unchecked cast asks the server nothing about the type.
    std::shared_ptr<Qsm::EntityPrx> remoteEntity(qint64 id) const
    {
        return Ice::uncheckedCast<Qsm::EntityPrx>(sync(other.topology(topology->topologyId())->getEntityAsync(id)));
    }
    // Key under which addFault targets a single entity: the id 7 gives "entity-7".
    static std::string servant(const GenericEntity* e) { return "entity-" + std::to_string(e->getId()); }
    // Counts the recorded calls of one operation from the mark `since`, a value taken from
    // lastSeq() before the step under test. Zero shows that a refused action sent nothing.
    int callCount(long long since, const std::string& operation) const
    {
        int n = 0;
        for (const auto& call : live->calls(since))
            n += call.operation == operation ? 1 : 0;
        return n;
    }
    // Names the next creation dialog `name` and saves it; checks its proposed name.
    void nameNextSnapshot(const QString& name)
    {
        // Has to be armed before the action is triggered, because the dialog then runs its own
        // event loop. The name is captured by value since this function has returned by the time
        // the callback runs.
        creation.arm([name](SnapshotCreationDialog* dialog) {
            auto* edit = dialog->findChild<WarningLineEdit*>(QStringLiteral("saveLineEdit"));
            // The proposed name must be exactly eight digits, a hyphen and six digits; the anchors
            // reject anything before or after, so "12345678-123456" passes and "s-12345678-123456"
            // does not.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}$")).match(edit->text()).hasMatch())
                << edit->text().toStdString();
            edit->setText(name);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        });
    }

    // A member rather than a local of nameNextSnapshot, so that it is still alive when the dialog
    // appears. It is armed again for each creation.
    Qsv::Test::ModalDriver<SnapshotCreationDialog> creation;
};

// One long scenario in which each step starts from the tree the previous one left: s1 and s2, then
// s1 alone, then s1 and s3, then s1 again. Moving or dropping a step changes the lists expected
// after it.
TEST_F(SnapshotToolsLive, TheManagerCreatesRevertsAndDeletesOnAStartedMachine)
{
    QsmClient::DomainEntity* pc = machineAt(Qsm::Status::Started);
    ASSERT_TRUE(pc);
    Qsv::Test::ModalDriver<SnapshotManager> opened;
    // The scenario runs in here because displaySnapshotManager blocks while the dialog is open.
    // Capturing locals by reference works for the same reason: they outlive the call.
    opened.arm([&](SnapshotManager* manager) {
        auto* tree = manager->findChild<QTreeView*>(QStringLiteral("treeView"));
        Qsv::Test::attachModelTester(tree->model());
        auto action = [manager](const char* name) { return manager->findChild<QAction*>(QLatin1String(name)); };
        auto lines = [tree] { return snapLiveLines(tree->model()); };
        // Reads the name from column 0 whichever column holds the current index.
        auto selected = [tree] { return tree->currentIndex().siblingAtColumn(0).data().toString(); };
        // Searches nested rows too and takes the first exact match. An unknown name leaves the
        // current row as it was, so the mistake shows up in the checks that follow.
        auto select = [tree](const QString& name) {
            const auto found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                    Qt::MatchExactly | Qt::MatchRecursive);
            if (!found.isEmpty())
                tree->setCurrentIndex(found.first());
        };
        auto* warning = manager->findChild<QLabel*>(QStringLiteral("warningLabel"));
        EXPECT_EQ(manager->windowTitle(), QStringLiteral("lab-pc1 snapshot"));

        // Two snapshots: the second under the first, bold and selected.
        nameNextSnapshot(QStringLiteral("s1"));
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionCreate_snapshot")));
        EXPECT_TRUE(waitFor([&] { return lines() == QStringList{"s1*"}; })) << "s1 created";
        nameNextSnapshot(QStringLiteral("s2"));
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionCreate_snapshot")));
        EXPECT_TRUE(waitFor([&] { return lines() == (QStringList{"s1", "  s2*"}); })) << "s2 created under s1";
        EXPECT_EQ(selected(), QStringLiteral("s2"));

        // Revert to s1, once asked and answered: the mark moves, both rows are repainted,
        // and the dialog says it is done.
        select(QStringLiteral("s1"));
        // Read before the revert, because the question quotes the date from column 1 of the
        // selected row.
        const QString s1Date = tree->currentIndex().siblingAtColumn(1).data().toString();
        // Attached after both creations, so it records only the repaints that come from the revert
        // onwards.
        QSignalSpy repainted(tree->model(), &QAbstractItemModel::dataChanged);
        Qsv::Test::BoxReply restore;
        // The question blocks inside the trigger, so its answer has to be prepared beforehand.
        restore.arm(QMessageBox::Yes);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionRevert_to_snapshot")));
        EXPECT_EQ(restore.title, QStringLiteral("Restore snapshot"));
        EXPECT_EQ(restore.text,
                  QStringLiteral("Restore lab-pc1 to the snapshot 's1' of %1? Its current state is lost.").arg(s1Date));
        // The mark and the enabled state are awaited together: the following steps trigger actions
        // and need a dialog that accepts them.
        EXPECT_TRUE(waitFor([&] {
            return lines() == (QStringList{"s1*", "  s2"}) && manager->isEnabled();
        })) << "reverted to s1";
        EXPECT_TRUE(warning->isVisible());
        EXPECT_EQ(Qsv::Test::shownText(warning), QStringLiteral("lab-pc1 is back at the snapshot 's1'."));
        QStringList rows;
        // Only the first argument, the top-left index of each change, is kept. The expected order
        // is the row that loses the mark, s2, and then the row that gains it, s1.
        for (const auto& args : repainted)
            rows << args.at(0).toModelIndex().data().toString();
        EXPECT_EQ(rows, (QStringList{"s2", "s1"}));

        // s1 has a child: Delete is off and says why. s2, not current, goes and the dialog
        // is usable.
        const long long before = live->lastSeq();
        EXPECT_FALSE(Qsv::Test::userCanTrigger(action("actionDelete_snapshot")));
        EXPECT_EQ(action("actionDelete_snapshot")->toolTip(),
                  QStringLiteral("A snapshot with children cannot be deleted: delete its children first."));
        EXPECT_EQ(callCount(before, "deleteSnapshot"), 0);
        // After the revert s2 is a leaf and not the current snapshot, so this deletion leaves the
        // mark on s1.
        select(QStringLiteral("s2"));
        Qsv::Test::BoxReply deletion;
        deletion.arm(QMessageBox::Yes);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionDelete_snapshot")));
        EXPECT_EQ(deletion.text, QStringLiteral("Delete the snapshot 's2' of lab-pc1? It cannot be undone."));
        // Checked before waiting: the message of the earlier revert must be gone when the deletion
        // starts, or it could be taken for its outcome.
        EXPECT_FALSE(warning->isVisible());
        EXPECT_TRUE(waitFor([&] { return lines() == QStringList{"s1*"} && manager->isEnabled(); }))
            << "s2 deleted, dialog usable";
        EXPECT_EQ(Qsv::Test::shownText(warning), QStringLiteral("The snapshot 's2' is deleted."));
        EXPECT_FALSE(Qsv::Test::saveScreenshot(manager, QStringLiteral("snapshot_manager_deleted")).isEmpty());

        // A failed creation: its box names the snapshot, the machine and the master's
        // reason; nothing is added.
        live->addFault(servant(pc), "createSnapshot", FaultKind::Fail, 1, 0, "::Ice::UnknownException",
                       "the snapshot store is read-only");
        nameNextSnapshot(QStringLiteral("s4"));
        Qsv::Test::BoxReply notCreated;
        notCreated.arm();
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionCreate_snapshot")));
        // The failure arrives after the trigger has returned, so the box is polled for rather than
        // read at once.
        EXPECT_TRUE(waitFor([&] { return !notCreated.text.isEmpty(); })) << "creation failure shown";
        EXPECT_EQ(notCreated.title, QStringLiteral("Snapshot not created"));
        EXPECT_EQ(notCreated.text,
                  QStringLiteral("Unable to create snapshot s4 of lab-pc1: The master could not do "
                                 "it: the snapshot store is read-only."));
        EXPECT_EQ(lines(), QStringList{"s1*"});

        // A failed revert: the box, then the dialog back.
        nameNextSnapshot(QStringLiteral("s3"));
        // The fault set above was used up by s4, so this creation goes through and puts s3 under
        // s1 as the current snapshot.
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionCreate_snapshot")));
        EXPECT_TRUE(waitFor([&] { return lines() == (QStringList{"s1", "  s3*"}); })) << "s3 created";
        live->addFault(servant(pc), "revertSnapshot", FaultKind::Fail, 1, 0, "::Ice::UnknownException", "node1 is busy");
        select(QStringLiteral("s1"));
        // Two boxes follow each other here: the question, answered with Yes, and the failure box,
        // whose content ends up in `after`.
        Qsv::Test::QuestionReply failing;
        failing.arm(QMessageBox::Yes);
        const Qsv::Test::BoxReply& box = failing.after;
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionRevert_to_snapshot")));
        // Waiting for the enabled state as well proves that a failed revert gives the dialog back
        // to the user.
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty() && manager->isEnabled(); })) << "revert failure shown";
        EXPECT_FALSE(warning->isVisible()) << "no word of success";
        EXPECT_EQ(box.title, QStringLiteral("Snapshot not restored"));
        EXPECT_EQ(box.text,
                  QStringLiteral("Unable to restore lab-pc1 to the snapshot s1: The master could not do it: "
                                 "node1 is busy."));
        // Plain text matters because the box contains the master's reason, whose characters must
        // not be rendered as markup.
        EXPECT_EQ(box.format, Qt::PlainText);
        EXPECT_EQ(lines(), (QStringList{"s1", "  s3*"}));

        // Another client deletes the current snapshot: its row goes, the mark moves up.
        EXPECT_TRUE(sync(remoteEntity(pc->getId())->deleteSnapshotAsync(QStringLiteral("s3"))));
        EXPECT_TRUE(waitFor([&] { return lines() == QStringList{"s1*"}; })) << "s3 deleted elsewhere";

        // The details are switched on before the row is selected, and must then show the name of
        // that row.
        action("actionDetails")->setChecked(true);
        select(QStringLiteral("s1"));
        EXPECT_TRUE(manager->findChild<SnapshotDetails*>()->isVisible());
        EXPECT_EQ(manager->findChild<SnapshotDetails*>()->name(), QStringLiteral("s1"));
        EXPECT_FALSE(Qsv::Test::saveScreenshot(manager, QStringLiteral("snapshot_manager_details")).isEmpty());
        // Ends the dialog's event loop; without it displaySnapshotManager would not return on this
        // path.
        manager->reject();
    });
    area->displaySnapshotManager();
    // If the dialog had not opened, none of the expectations in the callback would have run, and
    // the test would pass without checking them.
    EXPECT_TRUE(opened.seen);
    EXPECT_TRUE(waitFor([&] { return pc->currentSnapshotName() == QStringLiteral("s1"); }))
        << "the machine's entry follows";
}

TEST_F(SnapshotToolsLive, TheManagerOpensOnlyOverAMachineAndClosesWhenItGoes)
{
    QsmClient::DomainEntity* pc = machineAt(Qsm::Status::Stopped);
    ASSERT_TRUE(pc);
    GenericEntity* sw = named(QStringLiteral("lab-switch"));
    ASSERT_TRUE(sw);

    // A switch first, or nothing selected: nothing opens (the call would block otherwise).
    {
        // The callback rejects a dialog that opens by mistake, so the test fails on `seen` instead
        // of hanging. The block's scope retires this driver before the one for the real opening is
        // armed.
        Qsv::Test::ModalDriver<SnapshotManager> none;
        none.arm([](SnapshotManager* manager) { manager->reject(); });
        select({sw});
        area->displaySnapshotManager();
        select({});
        area->displaySnapshotManager();
        EXPECT_FALSE(none.seen);
    }

    // The second client removes the machine while its manager is open.
    select({pc});
    // Read now, because the entity is about to be removed and its pointer should not be needed for
    // the removal.
    const qint64 id = pc->getId();
    Qsv::Test::BoxReply warning;
    Qsv::Test::ModalDriver<SnapshotManager> opened;
    // Nothing in this callback closes the manager. That displaySnapshotManager returns at all
    // shows that the removal closed it.
    opened.arm([&](SnapshotManager*) {
        warning.arm();
        // Sent without waiting, so that the callback returns and the dialog's own event loop can
        // handle the removal.
        other.topology(topology->topologyId())->removeEntityAsync(id);
    });
    area->displaySnapshotManager();
    EXPECT_TRUE(opened.seen);
    EXPECT_EQ(warning.title, QStringLiteral("Warning"));
    EXPECT_EQ(warning.text, QStringLiteral("\"lab-pc1\" was deleted."));
}

TEST_F(SnapshotToolsLive, TheViewReportsTheOutcomeOfASnapshotItCreates)
{
    QsmClient::DomainEntity* pc = machineAt(Qsm::Status::Stopped);
    ASSERT_TRUE(pc);
    struct Case
    {
        const char* name;
        FaultKind fault;
        bool faulted;
        const char* title;
        const char* text;
    };
    // The `fault` of v1 is ignored, since `faulted` is false. A False answer gives the fixed
    // wording "the master refused it", while Fail quotes the reason passed to addFault; "no room
    // left" therefore appears for v3 but not for v2.
    const Case cases[] = {
        {"v1", FaultKind::Fail, false, "Success", "Snapshot v1 successfully created"},
        {"v2", FaultKind::False, true, "Snapshot not created",
         "Unable to create snapshot v2 of lab-pc1: the master refused it."},
        {"v3", FaultKind::Fail, true, "Snapshot not created",
         "Unable to create snapshot v3 of lab-pc1: The master could not do it: no room left."},
    };
    for (const Case& c : cases) {
        if (c.faulted)
            live->addFault(servant(pc), "createSnapshot", c.fault, 1, 0, "::Ice::UnknownException", "no room left");
        Qsv::Test::BoxReply box;
        // The outcome box is armed before Save is clicked, so it is in place however fast the
        // answer comes.
        creation.arm([&](SnapshotCreationDialog* dialog) {
            box.arm();
            dialog->findChild<WarningLineEdit*>()->setText(QString::fromLatin1(c.name));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        });
        area->createSnapshot();
        EXPECT_TRUE(creation.seen) << c.name;
        // createSnapshot returns once the name dialog closes; the outcome follows later and has to
        // be awaited.
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); })) << "outcome box for " << c.name;
        EXPECT_EQ(box.title, QString::fromLatin1(c.title)) << c.name;
        EXPECT_EQ(box.text, QString::fromLatin1(c.text)) << c.name;
        EXPECT_EQ(box.format, Qt::PlainText) << c.name;
    }
    EXPECT_TRUE(pc->snapshotNameList().contains(QStringLiteral("v1")));

    // A machine and a switch: the warning line and nothing opens.
    {
        Qsv::Test::ModalDriver<SnapshotCreationDialog> none;
        none.arm([](SnapshotCreationDialog* dialog) { dialog->reject(); });
        select({pc, named(QStringLiteral("lab-switch"))});
        // Created after the selection change, so the captured warnings come from createSnapshot
        // alone.
        MessageCapture log;
        area->createSnapshot();
        EXPECT_FALSE(none.seen);
        EXPECT_TRUE(log.texts(QtWarningMsg).contains(QStringLiteral("Not supported yet. Please select one entity")));
    }

    // The answer comes after the area is gone: no box. The next snapshot's box, over a
    // new area, is the first one shown after the late answer.
    select({pc});
    // Kept for the query through the second client below, when the area and this entity pointer
    // can no longer be used.
    const qint64 id = pc->getId();
    const long long before = live->lastSeq();
    live->addFault(servant(pc), "createSnapshot", FaultKind::Delay, 1, -1);
    creation.arm([](SnapshotCreationDialog* dialog) {
        dialog->findChild<WarningLineEdit*>()->setText(QStringLiteral("late"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    area->createSnapshot();
    ASSERT_TRUE(creation.seen);
    ASSERT_TRUE(waitFor([&] { return callCount(before, "createSnapshot") == 1; })) << "late call sent";
    Qsv::Test::BoxReply box;
    // Armed before the area is destroyed, on purpose. A box for the late answer would be caught
    // here first, and the final comparison would then find the text for "late" instead of "after".
    box.arm();
    area->destroyArea();
    // Lifts the delay only once the area has been destroyed, which fixes the order under test:
    // area first, answer second.
    live->resetFaults();
    EXPECT_TRUE(waitFor([&] {
        // The entry is read through the second client because the first one's area is gone. The
        // cast gives null for an entry of another kind, and the wait then continues.
        const auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(sync(remoteEntity(id)->getEntryAsync()));
        return !area && entry
            && std::any_of(entry->snapshotList.begin(), entry->snapshotList.end(),
                           [](const Qsm::Snapshot& s) { return s.name == QStringLiteral("late"); });
    })) << "late snapshot taken, area gone";
    // Opens the lab again and so provides the new area that the next creation needs.
    ASSERT_TRUE(machineAt(Qsm::Status::Stopped));
    select({named(QStringLiteral("lab-pc1"))});
    creation.arm([](SnapshotCreationDialog* dialog) {
        dialog->findChild<WarningLineEdit*>()->setText(QStringLiteral("after"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    area->createSnapshot();
    EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); })) << "a box after the late answer";
    EXPECT_EQ(box.text, QStringLiteral("Snapshot after successfully created"));
}
