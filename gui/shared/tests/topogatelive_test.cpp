// The topology gate manager and gate dialogs against the live stand-in behind the real
// router: additions and changes sent once and shown when the master pushes them, the
// master's refusals in plain text, sharing lists, the question before a removal, the
// manager closing with the session, and a late failure after Close that shows nothing.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/topogatedialog/topogatedialogs.h"

#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/topology/topogatemanager.h"
#include "testsupport/icewire.h"

#include "common/helpers/rightslist.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topogatemanager.h"

#include "testsupport/clientsuite.h"
#include "testsupport/modalbox.h"
#include "testsupport/qtprinters.h"
#include "testsupport/waitfor.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QToolBar>

#include <QTimer>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

using StandinControl::FaultKind;

namespace {

class TopoGateLive : public CorvanelTest::ClientSuite<TopoGateLive>
{
protected:
    // The session ends before the base class tears down. Some tests have already logged out by
    // then, so logout() also runs here with no session left.
    void TearDown() override
    {
        RightsTest::logout();
        ClientSuite::TearDown();
    }

    // Texts from top to bottom, so comparing the result with a list checks the order as well as
    // the content.
    static QStringList listed(QListWidget* list)
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    }
    static QStringList candidates(QComboBox* box)
    {
        QStringList texts;
        for (int row = 0; row < box->count(); ++row)
            texts << box->itemText(row);
        return texts;
    }
    // Finds an action by its exact visible text and returns null when none matches. Rewording an
    // action in the dialog therefore breaks these tests, and several callers pass the result
    // straight on without a check.
    static QAction* action(QDialog& dialog, const QString& text)
    {
        for (QAction* a : dialog.findChildren<QAction*>())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Exact match on the key in column 0. The -1 serves both as "not pushed yet" and as "already
    // gone", so the waits poll it in either direction. Rows shift as gates come and go, so callers
    // look the row up again instead of keeping it.
    static int rowOf(QAbstractItemModel* model, const QString& key)
    {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == key)
                return row;
        return -1;
    }
    // The (key, hub, subjects) of each addTopoGate or editTopoGate sent since `since`.
    struct GateRequest
    {
        QString key;
        bool isHub = false;
        QStringList subjects;
    };
    // Decodes the recorded parameter bytes of each matching call, in the order the calls came. It
    // fits only operations whose parameters begin with key, hub flag and subjects; for others,
    // such as removeTopoGate, use calls(), which decodes nothing.
    QList<GateRequest> sent(long long since, const std::string& operation) const
    {
        QList<GateRequest> requests;
        for (const auto& call : live->calls(since)) {
            if (call.objectName != "topoGateManager" || call.operation != operation)
                continue;
            Ice::InputStream in(live->control()->ice_getCommunicator(), call.params);
            in.startEncapsulation();
            GateRequest request;
            QList<QString> subjects;
            // Ice writes parameters without names, so the reads must keep the order key, flag,
            // subjects. Swapping two of them would misread the bytes.
            in.read(request.key);
            in.read(request.isHub);
            in.read(subjects);
            in.endEncapsulation();
            request.subjects = subjects;
            requests << request;
        }
        return requests;
    }
    // Counts calls by name alone, so it works for any operation of the gate manager, whatever its
    // parameters.
    int calls(long long since, const std::string& operation) const
    {
        int count = 0;
        for (const auto& call : live->calls(since))
            if (call.objectName == "topoGateManager" && call.operation == operation)
                ++count;
        return count;
    }
};

TEST_F(TopoGateLive, AddEditAndRemoveThroughTheDialogs)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::TopoGateManager* gates = session->topoGateManager();
    Qsv::TopoGateManagerDialog manager;
    manager.show();
    auto* view = manager.findChild<QTableView*>(QStringLiteral("topoGateView"));
    // The view has to sit directly on the session's gate manager, with no proxy model between
    // them: below, row numbers found in gates are passed to view->selectRow() as they are.
    ASSERT_TRUE(view && view->model() == gates);
    QAction* add = action(manager, QStringLiteral("Add a new topology gate"));
    QAction* edit = action(manager, QStringLiteral("Edit selected topology gate"));
    QAction* remove = action(manager, QStringLiteral("Remove selected topology gate"));
    ASSERT_TRUE(add && edit && remove);
    // Nothing is selected yet, and both actions need a selected gate.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(remove->isEnabled());

    // A new gate: the current user alone, Remove off, candidates sorted; hub, shared with
    // everyone.
    QStringList sharedAtStart, candidatesAtStart;
    bool removeAtStart = true;
    const long long since = live->lastSeq();
    // The matcher picks the dialog by its type, and the last function works in it before OK is
    // pressed. What it reads is copied into locals, so the checks after the trigger need not touch
    // the dialog's widgets.
    TestSupport::ModalAnswer create(
        QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<Qsv::TopoGateCreateDialog*>(w) != nullptr; },
        [&](QWidget* w) {
            auto* list = w->findChild<QListWidget*>(QStringLiteral("lwSubjects"));
            auto* box = w->findChild<QComboBox*>(QStringLiteral("cbSubject"));
            sharedAtStart = listed(list);
            candidatesAtStart = candidates(box);
            removeAtStart = w->findChild<QPushButton*>(QStringLiteral("pbRemove"))->isEnabled();
            w->findChild<QLineEdit*>(QStringLiteral("leGateKey"))->setText(QStringLiteral("lab-gate"));
            w->findChild<QCheckBox*>(QStringLiteral("cbIsHub"))->setChecked(true);
            box->setCurrentIndex(box->findText(QStringLiteral("Everyone")));
            w->findChild<QPushButton*>(QStringLiteral("pbShare"))->click();
            Qsv::Test::saveScreenshot(w, QStringLiteral("topogate-create-dialog"));
        });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(add));
    EXPECT_TRUE(create.answered());
    EXPECT_EQ(sharedAtStart, QStringList{QStringLiteral("User/admin")});
    EXPECT_FALSE(removeAtStart);
    QStringList sorted = candidatesAtStart;
    sorted.sort();
    EXPECT_EQ(candidatesAtStart, sorted);
    EXPECT_TRUE(candidatesAtStart.contains(QStringLiteral("Everyone")));
    // A subject is in one list or the other: the current user is already shared with, so he must
    // not be offered again.
    EXPECT_FALSE(candidatesAtStart.contains(QStringLiteral("User/admin")));
    // This has to stay ahead of the first waitFor(), which lets the push arrive. A row at this
    // point would mean the client had added it by itself.
    EXPECT_EQ(rowOf(gates, QStringLiteral("lab-gate")), -1) << "a row before the master's push";
    ASSERT_TRUE(TestSupport::waitFor([&] { return rowOf(gates, QStringLiteral("lab-gate")) >= 0; }, 15000))
        << "wait: lab-gate's row";
    const QList<GateRequest> added = sent(since, "addTopoGate");
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.first().key, QStringLiteral("lab-gate"));
    EXPECT_TRUE(added.first().isHub);
    // The subjects as the master names them: the user, then everyone.
    const QStringList subjects{QStringLiteral("u.%1").arg(session->user()->id), QStringLiteral("o")};
    EXPECT_EQ(added.first().subjects, subjects);
    const int row = rowOf(gates, QStringLiteral("lab-gate"));
    EXPECT_EQ(gates->index(row, 1).data().toString(), QStringLiteral("Yes"));

    // The same key again: the master's reason, literally.
    TestSupport::ModalAnswer again(
        QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<Qsv::TopoGateCreateDialog*>(w) != nullptr; },
        [](QWidget* w) { w->findChild<QLineEdit*>(QStringLiteral("leGateKey"))->setText(QStringLiteral("lab-gate")); });
    // Two answers are armed at once, and each takes only the box its matcher accepts: first the
    // gate dialog, then the box titled Error. The refusal comes back from the master later, hence
    // the wait on refused but not on again.
    TestSupport::ModalAnswer refused(QStringLiteral("OK"),
                                     [](QWidget* w) { return w->windowTitle() == QStringLiteral("Error"); });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(add));
    EXPECT_TRUE(again.answered());
    EXPECT_TRUE(TestSupport::waitFor([&] { return refused.answered(); }, 15000)) << "wait: the refusal box";
    EXPECT_EQ(refused.text(), QStringLiteral("Unable to add topology gate: Topology gate 'lab-gate' already exists"));

    // Edit: the selected key, the gate's sharing from the master; the hub flag goes off.
    view->selectRow(rowOf(gates, QStringLiteral("lab-gate")));
    EXPECT_TRUE(edit->isEnabled());
    QStringList sharedOnEdit;
    bool keyReadOnly = false;
    TestSupport::ModalAnswer change(
        QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<Qsv::TopoGateCreateDialog*>(w) != nullptr; },
        [&](QWidget* w) {
            sharedOnEdit = listed(w->findChild<QListWidget*>(QStringLiteral("lwSubjects")));
            keyReadOnly = w->findChild<QLineEdit*>(QStringLiteral("leGateKey"))->isReadOnly();
            w->findChild<QCheckBox*>(QStringLiteral("cbIsHub"))->setChecked(false);
            Qsv::Test::saveScreenshot(w, QStringLiteral("topogate-edit-dialog"));
        });
    const long long beforeEdit = live->lastSeq();
    // The sharing is read without a wait: with the master holding it, the manager takes
    // input meanwhile, and the gate dialog opens on the answer.
    live->addFault("topoGateManager", "getACLsForKey", FaultKind::Delay, 1, -1);
    // The fault set above applies to one read, and its delay of -1 sets no time: the answer stays
    // back until resetFaults() further down.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(edit));
    // First make sure the read has reached the master. Only then does the missing gate dialog show
    // that it waits for the answer, and not merely that nothing has happened yet.
    ASSERT_TRUE(TestSupport::waitFor([&] { return calls(beforeEdit, "getACLsForKey") == 1; }, 15000))
        << "wait: the held read";
    EXPECT_FALSE(change.answered()) << "the gate dialog opened before the sharing came";
    view->clearSelection();
    EXPECT_FALSE(edit->isEnabled()) << "the manager did not follow its selection meanwhile";
    // The gate is selected again before the read is let go, so the manager has the same selection
    // when the answer comes as when Edit was triggered.
    view->selectRow(rowOf(gates, QStringLiteral("lab-gate")));
    EXPECT_TRUE(edit->isEnabled());
    live->resetFaults();
    EXPECT_TRUE(TestSupport::waitFor([&] { return change.answered(); }, 15000)) << "wait: the gate dialog";
    EXPECT_TRUE(keyReadOnly);
    EXPECT_TRUE(sharedOnEdit.contains(QStringLiteral("Everyone"))) << sharedOnEdit.join(", ").toStdString();
    // The hub column shows "Yes" for a hub and "-" otherwise. If the row were missing for a
    // moment, rowOf() would give -1 and the invalid index an empty text, so the wait would simply
    // go on.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return gates->index(rowOf(gates, QStringLiteral("lab-gate")), 1).data().toString() == "-"; }, 15000))
        << "wait: the hub flag off";
    const QList<GateRequest> edited = sent(beforeEdit, "editTopoGate");
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.first().key, QStringLiteral("lab-gate"));
    EXPECT_FALSE(edited.first().isHub);
    // Only the hub flag was changed, yet the request carries the whole sharing list, in the order
    // it had when the gate was added.
    EXPECT_EQ(edited.first().subjects, subjects);

    // Remove asks first: No sends nothing, Yes sends.
    view->selectRow(rowOf(gates, QStringLiteral("lab-gate")));
    const long long beforeRemove = live->lastSeq();
    {
        // The inner block ends this answer before the one for Yes is set up, so the second
        // question cannot be answered with No.
        TestSupport::ModalAnswer no(QStringLiteral("No"));
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        EXPECT_EQ(no.text(), QStringLiteral("Remove the topology gate 'lab-gate'?"));
    }
    EXPECT_EQ(calls(beforeRemove, "removeTopoGate"), 0);
    TestSupport::ModalAnswer yes(QStringLiteral("Yes"));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
    EXPECT_TRUE(yes.answered());
    EXPECT_EQ(yes.text(), QStringLiteral("Remove the topology gate 'lab-gate'?"));
    EXPECT_TRUE(TestSupport::waitFor([&] { return rowOf(gates, QStringLiteral("lab-gate")) < 0; }, 15000))
        << "wait: lab-gate's row gone";
    // The view may move the selection to the next row; the actions follow the selection.
    EXPECT_EQ(remove->isEnabled(), view->selectionModel()->hasSelection())
        << "rows selected: " << view->selectionModel()->selectedRows().size();
    // Whether a row is still selected after the removal depends on what other gates the server
    // holds. Clearing the selection gives a known state for the two checks that follow.
    view->clearSelection();
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(edit->isEnabled());
    Qsv::Test::saveScreenshot(&manager, QStringLiteral("topogate-manager-dialog"));
}

TEST_F(TopoGateLive, ALateFailureAfterCloseShowsNothingAndTheSessionEndClosesTheManager)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::TopoGateManager* gates = session->topoGateManager();
    // The server may already hold gates from other tests, so the row count is compared with this
    // start value and not with zero.
    const int before = gates->rowCount();
    gates->addTopoGate(QStringLiteral("late-gate"), false, {}, {});
    ASSERT_TRUE(TestSupport::waitFor([&] { return gates->rowCount() == before + 1; }, 15000)) << "wait: late-gate";

    // On the heap, because the test deletes the dialog while its request is still under way.
    auto* manager = new Qsv::TopoGateManagerDialog;
    manager->show();
    auto* view = manager->findChild<QTableView*>(QStringLiteral("topoGateView"));
    view->selectRow(rowOf(gates, QStringLiteral("late-gate")));
    // The master answers two seconds later, with a failure: the gate is gone by then.
    live->addFault("topoGateManager", "removeTopoGate", FaultKind::Delay, 1, 2000);
    {
        TestSupport::ModalAnswer yes(QStringLiteral("Yes"));
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action(*manager, QStringLiteral("Remove selected topology gate"))));
        EXPECT_TRUE(yes.answered());
    }
    // The delay covers one call, and the dialog's removal has used it up. This second removal goes
    // through at once, so the delayed one later finds no gate and fails.
    gates->removeTopoGate(QStringLiteral("late-gate"), {});
    // The dialog goes while its removal is still unanswered, so the late failure arrives with no
    // manager left to show it.
    delete manager;
    // The watch for a box starts only after this wait and lasts 3000 ms, longer than the 2000 ms
    // delay, so the late failure falls within the time watched.
    ASSERT_TRUE(TestSupport::waitFor([&] { return rowOf(gates, QStringLiteral("late-gate")) < 0; }, 15000))
        << "wait: late-gate removed";
    // The delayed request now fails on a gate that no longer exists: no box may show.
    EXPECT_FALSE(TestSupport::waitFor([] { return QApplication::activeModalWidget() != nullptr; }, 3000))
        << "wait: a box after Close (none expected)";

    // The QPointer turns null if the dialog is destroyed by something else, and deleting null does
    // nothing, so the delete at the end is right in both cases.
    QPointer<Qsv::TopoGateManagerDialog> open = new Qsv::TopoGateManagerDialog;
    open->show();
    QSignalSpy rejected(open.data(), &QDialog::rejected);
    RightsTest::logout();
    // There is no wait between logout() and this check: the manager must close within the logout
    // itself, and by rejection, exactly once.
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(open->isVisible());
    delete open.data();
}

TEST_F(TopoGateLive, AFailedSharingReadShowsAnErrorAndNoGateDialog)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::TopoGateManager* gates = session->topoGateManager();
    gates->addTopoGate(QStringLiteral("read-gate"), true, {}, {});
    ASSERT_TRUE(TestSupport::waitFor([&] { return rowOf(gates, QStringLiteral("read-gate")) >= 0; }, 15000))
        << "wait: read-gate";
    Qsv::TopoGateManagerDialog manager;
    manager.show();
    // Selected once for both cases below: a failed read changes no gate, so the row stays selected
    // for the next Edit.
    manager.findChild<QTableView*>(QStringLiteral("topoGateView"))->selectRow(rowOf(gates, QStringLiteral("read-gate")));
    // The master's reason as it stands; a failure of the master in a sentence, what Ice said
    // under Details.
    struct Case
    {
        const char* exception;
        const char* reason;
        const char* shown;
        // Null where no details are expected; the closer check of the failure box is then skipped
        // and only the text is compared.
        const char* details;
    };
    // The first reason contains tags, which must come back unchanged in the text. The second is a
    // general Ice failure: its reason "disk full" is set into a sentence, and the exception's name
    // is looked for under Details.
    const Case cases[] = {
        {"::Qsm::QsmError", "no <b>lists</b>", "Unable to read the sharing of topology gate read-gate: no <b>lists</b>",
         nullptr},
        {"::Ice::UnknownException", "disk full",
         "Unable to read the sharing of topology gate read-gate: The master could not do it: disk full.",
         "UnknownException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exception);
        // Set for one call only, so each pass through the loop uses up its own fault and the next
        // case starts without it.
        live->addFault("topoGateManager", "getACLsForKey", FaultKind::Fail, 1, 0, c.exception, c.reason);
        bool gateDialogShown = false;
        TestSupport::ModalAnswer error(
            QStringLiteral("OK"),
            [&](QWidget* w) {
                // The matcher doubles as a watch: it notes any gate dialog it is offered but does
                // not accept it. The flag is never set back within a case, so a dialog shown
                // before the error box still counts.
                gateDialogShown = gateDialogShown || qobject_cast<Qsv::TopoGateCreateDialog*>(w) != nullptr;
                return w->windowTitle() == QStringLiteral("Error");
            },
            [&](QWidget* w) {
                if (c.details)
                    Qsv::Test::expectFailureBox(w, QString::fromLatin1(c.shown), QString::fromLatin1(c.details));
            });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action(manager, QStringLiteral("Edit selected topology gate"))));
        EXPECT_TRUE(TestSupport::waitFor([&] { return error.answered(); }, 15000)) << "wait: the error box";
        EXPECT_FALSE(gateDialogShown);
        EXPECT_EQ(error.text().toStdString(), c.shown);
    }
    // The server is shared by the suite, so the gate is taken away again.
    gates->removeTopoGate(QStringLiteral("read-gate"), {});
}

// OK in the gate dialog after the session ended sends nothing.
TEST_F(TopoGateLive, OkAfterTheSessionEndedSendsNothing)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    Qsv::TopoGateManagerDialog manager;
    manager.show();
    const long long since = live->lastSeq();
    // The step runs before the button is pressed: the dialog opens with a session, loses it in the
    // middle, and only then gets its OK.
    TestSupport::ModalAnswer create(
        QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<Qsv::TopoGateCreateDialog*>(w) != nullptr; },
        [](QWidget* w) {
            w->findChild<QLineEdit*>(QStringLiteral("leGateKey"))->setText(QStringLiteral("orphan-gate"));
            RightsTest::logout();
        });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(action(manager, QStringLiteral("Add a new topology gate"))));
    EXPECT_TRUE(create.answered());
    EXPECT_EQ(QsmClient::Session::instance(), nullptr);
    EXPECT_EQ(calls(since, "addTopoGate"), 0);
}

// Share while a candidate is left, Remove while two or more are shared, after every change.
TEST_F(TopoGateLive, ShareAndRemoveFollowTheListsAfterEachChange)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    Qsv::TopoGateManagerDialog manager;
    manager.show();
    // One snapshot of the dialog after a step. The step's name is part of the comparison, so a
    // snapshot missing or out of order fails too.
    struct State
    {
        QString step;
        int shared;
        int candidates;
        bool share;
        bool remove;
        bool operator==(const State& o) const
        {
            return step == o.step && shared == o.shared && candidates == o.candidates && share == o.share
                && remove == o.remove;
        }
    };
    std::vector<State> states;
    int subjects = 0;
    const long long since = live->lastSeq();
    TestSupport::ModalAnswer create(
        QStringLiteral("Cancel"), [](QWidget* w) { return qobject_cast<Qsv::TopoGateCreateDialog*>(w) != nullptr; },
        [&](QWidget* w) {
            auto* list = w->findChild<QListWidget*>(QStringLiteral("lwSubjects"));
            auto* box = w->findChild<QComboBox*>(QStringLiteral("cbSubject"));
            auto* share = w->findChild<QPushButton*>(QStringLiteral("pbShare"));
            auto* remove = w->findChild<QPushButton*>(QStringLiteral("pbRemove"));
            auto note = [&](const char* step) {
                states.push_back(
                    {QLatin1String(step), list->count(), box->count(), share->isEnabled(), remove->isEnabled()});
            };
            // A subject moves between the list and the box and is never in both, so this sum stays
            // the same throughout. With four subjects the dialog opens with 1 and 3, has 2 and 2
            // after one share, and 4 and 0 once all are shared.
            subjects = list->count() + box->count();
            note("opened");
            box->setCurrentIndex(box->findText(QStringLiteral("Everyone")));
            share->click();
            note("shared one");
            // Row 0 is the current user; Everyone, just shared, was added after him at row 1.
            list->setCurrentRow(1);
            remove->click();
            note("removed it");
            // Ends only because each click moves one candidate out of the box, which needs the box
            // to have a current entry again after every share.
            while (box->count() > 0)
                share->click();
            note("shared all");
            list->setCurrentRow(0);
            remove->click();
            note("removed one of all");
            // Row 0 goes each time, the current user included, so the entry left at the end need
            // not be his. The dialog keeps a last subject, not a particular one.
            while (list->count() > 1) {
                list->setCurrentRow(0);
                remove->click();
            }
            note("removed all but one");
            // A Remove that would empty the list does nothing.
            list->setCurrentRow(0);
            // Remove is already disabled here, and Qt ignores click() on a disabled button, so the
            // counts must match those of the step before.
            remove->click();
            note("removed the last");
        });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(action(manager, QStringLiteral("Add a new topology gate"))));
    ASSERT_TRUE(create.answered());
    // With only two subjects, "shared one" would leave n - 2 = 0 candidates and Share would be
    // off, against the table below. Three is the smallest number for which every row holds.
    ASSERT_GE(subjects, 3) << "the current user, everyone and at least one more subject";
    const int n = subjects;
    const std::vector<State> expected{
        {"opened", 1, n - 1, true, false},
        {"shared one", 2, n - 2, true, true},
        {"removed it", 1, n - 1, true, false},
        {"shared all", n, 0, false, true},
        {"removed one of all", n - 1, 1, true, true},
        {"removed all but one", 1, n - 1, true, false},
        {"removed the last", 1, n - 1, true, false},
    };
    // The sizes must agree first, since the loop indexes both lists with the same i.
    ASSERT_EQ(states.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const State& got = states[i];
        const State& want = expected[i];
        EXPECT_TRUE(got == want) << want.step.toStdString() << " wanted: shared " << want.shared << ", candidates "
                                 << want.candidates << ", Share " << want.share << ", Remove " << want.remove
                                 << "; got " << got.step.toStdString() << ": shared " << got.shared << ", candidates "
                                 << got.candidates << ", Share " << got.share << ", Remove " << got.remove;
    }
    EXPECT_EQ(calls(since, "addTopoGate"), 0) << "Cancel sends nothing";
}

// The manager's table in key order, for the gates listed when it opens and for those the
// master pushes while it is open, with the hub column beside each key.
TEST_F(TopoGateLive, TheTableStaysSortedByKeyAsGatesComeAndGo)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::TopoGateManager* gates = session->topoGateManager();
    const int before = gates->rowCount();
    gates->addTopoGate(QStringLiteral("m-gate"), true, {}, {});
    gates->addTopoGate(QStringLiteral("x-gate"), false, {}, {});
    ASSERT_TRUE(TestSupport::waitFor([&] { return gates->rowCount() == before + 2; }, 15000))
        << "wait: m-gate and x-gate";
    // Opened after the first two gates have arrived, so the check before the steps covers gates
    // listed at opening, and the steps cover those pushed later.
    Qsv::TopoGateManagerDialog manager;
    manager.show();
    auto* view = manager.findChild<QTableView*>(QStringLiteral("topoGateView"));
    ASSERT_TRUE(view);
    // Rows as the view shows them, top to bottom: "key hub".
    auto shown = [&] {
        QStringList rows;
        for (int visual = 0; visual < view->model()->rowCount(); ++visual) {
            // Goes through the header's visual order, so the result is what the user sees even
            // where that differs from the model's rows.
            const int row = view->verticalHeader()->logicalIndex(visual);
            rows << view->model()->index(row, 0).data().toString() + ' '
                    + view->model()->index(row, 1).data().toString();
        }
        return rows;
    };
    // Sorts a copy by the text before the first space, so "n-gate Yes" counts as "n-gate" and the
    // hub text plays no part. QString compares by character code, so capitals come before small
    // letters.
    auto inKeyOrder = [](QStringList rows) {
        std::sort(rows.begin(), rows.end(),
                  [](const QString& a, const QString& b) { return a.section(' ', 0, 0) < b.section(' ', 0, 0); });
        return rows;
    };
    EXPECT_EQ(shown(), inKeyOrder(shown()));
    struct Step
    {
        const char* key;
        bool add;
    };
    // Chosen for position among our own gates: b-gate goes in front, z-gate at the end, n-gate
    // between m-gate and x-gate; then m-gate leaves the middle and a-gate becomes the new first.
    const Step steps[] = {{"b-gate", true}, {"z-gate", true}, {"n-gate", true}, {"m-gate", false}, {"a-gate", true}};
    for (const Step& step : steps) {
        const QString key = QLatin1String(step.key);
        const int rows = view->model()->rowCount();
        if (step.add)
            gates->addTopoGate(key, key == QStringLiteral("n-gate"), {}, {});
        else
            gates->removeTopoGate(key, {});
        EXPECT_TRUE(TestSupport::waitFor([&] { return view->model()->rowCount() == rows + (step.add ? 1 : -1); }, 15000))
            << "wait: " << step.key << (step.add ? " added" : " removed");
        EXPECT_EQ(shown(), inKeyOrder(shown())) << "after " << step.key;
    }
    // Ours in order, m-gate gone; other tests' gates may sit between them.
    const QStringList keys{"a-gate", "b-gate", "m-gate", "n-gate", "x-gate", "z-gate"};
    QStringList listed;
    for (const QString& row : shown())
        if (keys.contains(row.section(' ', 0, 0)))
            listed << row;
    // n-gate is the only hub among those left, so a hub text that ended up beside another key
    // would show.
    const QStringList ours{"a-gate -", "b-gate -", "n-gate Yes", "x-gate -", "z-gate -"};
    EXPECT_EQ(listed, ours);
    for (const char* key : {"a-gate", "b-gate", "n-gate", "x-gate", "z-gate"})
        gates->removeTopoGate(QLatin1String(key), {});
    EXPECT_TRUE(TestSupport::waitFor([&] { return gates->rowCount() == before; }, 15000)) << "wait: our gates gone";
}

// The manager's buttons follow the user's right to manage gates, ticked in his own list
// as the users page keeps it: taken away while the manager is open, they lock, and the
// master refuses the same user a new gate; given back, they open again.
TEST_F(TopoGateLive, TheManagersButtonsFollowTheRightLive)
{
    // A second client, logged in as the administrator, changes the rights while the user's own
    // session keeps the manager open.
    auto admin = RightsTest::adminClient(*live);
    const QString password = QStringLiteral("Gates-test-password-1");
    const long long userId = admin->userManager()->addUser(RightsTest::newUser(QStringLiteral("gatekeeper")), password);
    ASSERT_GT(userId, 0);
    const QString self = QStringLiteral("u.%1").arg(userId);
    const long long right = RightsTest::rightId(*admin, RIGHT_TOPO_GATES_MANAGE);
    // The list as it was before the right is added. setACL() is given a full list each time, so
    // the right is taken away by sending defaults alone and given by sending defaults plus the
    // right.
    const QList<long long> defaults = admin->aclManager()->getACL(self, self).rights;
    ASSERT_TRUE(admin->aclManager()->setACL(self, self, defaults + QList<long long>{right}, -1));

    QsmClient::Session* session = RightsTest::loadSession(*live, QStringLiteral("gatekeeper"), password);
    ASSERT_TRUE(session);
    Qsv::TopoGateManagerDialog manager;
    manager.show();
    auto* bar = manager.findChild<QToolBar*>(QStringLiteral("toolbar"));
    QAction* add = action(manager, QStringLiteral("Add a new topology gate"));
    ASSERT_TRUE(bar && add);
    // The test asks the button on the toolbar, not the action, as state and tooltip are to be
    // checked where the user meets them. Qt returns null for an action that is not on the bar.
    QWidget* addButton = bar->widgetForAction(add);
    ASSERT_TRUE(addButton);
    EXPECT_TRUE(TestSupport::waitFor([&] { return addButton->isEnabled(); }, 10000))
        << "wait: Add open for a user holding the right";

    ASSERT_TRUE(admin->aclManager()->setACL(self, self, defaults, -1));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !addButton->isEnabled(); }, 10000))
        << "wait: Add locking once the right is taken away";
    // Off, it says why, naming the right as the User Manager does.
    EXPECT_EQ(addButton->toolTip(),
              QStringLiteral("You do not have the right \"Manage topology gates\"; an "
                             "administrator can give it in the User Manager."));
    Qsv::Test::saveScreenshot(&manager, QStringLiteral("topogate-manager-locked"));
    // The same user logs in once more and calls the master directly, past the locked button, so
    // the refusal can only come from the master.
    LiveTest::Client same(live->server(), QStringLiteral("gatekeeper"), password);
    // An unchecked cast asks the server nothing, and the context set here goes with every call
    // made through this proxy.
    const auto gates
        = Ice::uncheckedCast<Qsm::MasterPrx>(same.master())->getTopoGateManager()->ice_context(same.context());
    EXPECT_THROW(gates->addTopoGate(QStringLiteral("kept-out"), false, {}), Qsm::RightError);

    ASSERT_TRUE(admin->aclManager()->setACL(self, self, defaults + QList<long long>{right}, -1));
    EXPECT_TRUE(TestSupport::waitFor([&] { return addButton->isEnabled(); }, 10000))
        << "wait: Add open again with the right";
    EXPECT_EQ(addButton->toolTip(), QStringLiteral("Add a new topology gate"));
    // The same proxy that was refused before now gets through, which ties the refusal to the right
    // and not to this login.
    EXPECT_NO_THROW(gates->addTopoGate(QStringLiteral("let-in"), false, {}));
}

// Last: the router dies, so the suite's server is of no further use.
TEST_F(TopoGateLive, TheRouterKilledClosesTheManager)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    const qint64 router = live->server().routerProcessId();
    // This must hold before the kill: on POSIX a process id of 0 would send the signal to the
    // test's own process group.
    ASSERT_GT(router, 0);
    QPointer<Qsv::TopoGateManagerDialog> manager = new Qsv::TopoGateManagerDialog;
    bool killed = false;
    // A zero timer fires only once exec() below runs its event loop, so the router dies while the
    // manager is open and waiting.
    QTimer::singleShot(0, manager.data(), [&] {
        killed = true;
        ::kill(pid_t(router), SIGKILL);
    });
    // Bound: a manager still open after 30 s is closed as accepted, which fails below.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, manager.data(), &QDialog::accept);
    bound.start(30000);
    // Blocks until the dialog closes, and the result tells the two ways apart: Rejected when the
    // lost session closes it, Accepted when the timer had to.
    const int result = manager->exec();
    EXPECT_TRUE(killed);
    EXPECT_EQ(result, QDialog::Rejected) << "wait: the session loss within 30 s";
    // The session may go a little after the dialog has closed, so this is waited for and not
    // checked at once.
    EXPECT_TRUE(TestSupport::waitFor([] { return QsmClient::Session::instance() == nullptr; }, 15000))
        << "wait: the session gone";
    delete manager.data();
}

} // namespace
