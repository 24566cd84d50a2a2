// The workspace's topology dialogs in the real main window over a logged-in session, on a
// real display against the live stand-in behind the real router, with a second client
// acting on the master: creating a topology from the topology manager, the properties
// and layout properties of an open topology with its background image, and the custom
// graphic of a selected entity.
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/wiregraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicselectordialog.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/settings/applicationsettingsdialog.h"
#include "gui/shared/widgets/topologysizedialog/topologysizedialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "testsupport/modalbox.h"

#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qsv;
using namespace MainWindowTest;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

template<class T>
int workspaceDialogsAlive()
{
    // allWidgets() also lists hidden widgets, so a dialog that was closed but not yet destroyed
    // still counts. That makes the number useful for finding dialogs that pile up, and it means a
    // check for zero after a close may have to wait for the deletion.
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets())
        count += qobject_cast<T*>(widget) != nullptr;
    return count;
}

// Looks at the active modal widget only: the result is null while another modal window lies on
// top, as when a file dialog covers the layout dialog. Step conditions use it as a test, and the
// matching actions call it again and dereference the result without a check, relying on that
// condition having just held.
template<class T>
T* workspaceDialogShown()
{
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// The topology properties editor, open with its fields.
bool propertiesEditorShown()
{
    // Being visible is not enough: the name field must exist as well, since the steps that follow
    // type into it.
    auto* editor = workspaceDialogShown<EntryPropertiesDialog>();
    return editor && editor->shortNameEdit();
}

// A step of `script` that answers the "Warning" box a dialog handler shows, keeping its text.
void answerWarning(Script& script, QString* text)
{
    // The text is written through the caller's pointer when the step runs, so the string must
    // outlive script.run(). Accepting the box ends its event loop and lets the handler that showed
    // it go on.
    script.step(
        "warning",
        [] {
            auto* box = workspaceDialogShown<QMessageBox>();
            return box && box->windowTitle() == QStringLiteral("Warning");
        },
        [text] {
            auto* box = workspaceDialogShown<QMessageBox>();
            *text = box->text();
            box->accept();
        });
}

class WorkspaceDialogsTest : public MainWindowTest::MainWindowSuite<WorkspaceDialogsTest>
{
public:
    // An exported topology stays busy some seconds: long enough for a dialog to open over it.
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        // PropertiesOfTheOpenTopology depends on this hold: within the 4000 ms the window must see
        // the status Exporting and open the editor. It later waits up to 30000 ms for the status
        // to return to Normal, so a longer hold has to stay under that limit.
        auto options = CorvanelTest::ClientServer::defaultOptions();
        options.masterSettings.insert(QStringLiteral("Standin/exportHoldMs"), QStringLiteral("4000"));
        return options;
    }

protected:
    void SetUp() override
    {
        // Before the window: its login dialog opens from the first event loop, which
        // the other client's own waits would run.
        ASSERT_TRUE(live && startError.empty()) << startError;
        ASSERT_TRUE(other.start(*live));
        MainWindowSuite::SetUp();
    }
    void TearDown() override
    {
        // Faults go first, because one left by a test that stopped early would also hit the calls
        // made during the clean-up below.
        live->resetFaults();
        MainWindowSuite::TearDown();
        for (const qlonglong id : qAsConst(made)) {
            // TearDown() runs even when an assertion in SetUp() failed, so the second client may
            // have no manager yet.
            if (other.manager)
                sync(other.manager->deleteTopologyAsync(id));
        }
        other.unloadAll();
    }

    // Logs in as the administrator; the topology manager that every login opens is
    // closed by a step of this scenario, not by the suite's closer.
    bool login()
    {
        // The closer has to stop before the script runs, or it could reject the manager first and
        // leave the last step waiting for a dialog that is already gone. Rejecting the manager
        // here also frees the active modal slot for the dialogs of the test.
        catalogCloser.stop();
        Script script;
        typeAdminLogin(script);
        script.step(
            "manager after the login", [] { return visibleCatalog() != nullptr; }, [] { visibleCatalog()->reject(); });
        // The connection is waited for only if the script ran through; a failure of either gives
        // false, which callers turn into a fatal assertion.
        return script.run() && waitFor([&] { return isConnected(); }, 60000);
    }

    TopologyWidget* workspace() const { return window->topologyWidget(); }

    // A topology made and unloaded by the other client, opened in the workspace.
    QsmClient::Topology* openScratch(const QString& name, int width = 800, int height = 600)
    {
        // Creation goes through the second client, so none of these calls come from the window
        // under test. Every failure returns null, and callers assert on the pointer.
        const auto created = sync(other.manager->createTopologyAsync(
            name, QString(), Qsm::TopologyLayoutOptions{width, height, QStringLiteral("#ffffff"), false}));
        if (!created)
            return nullptr;
        // Unloaded again so that the window's own opening is what loads it.
        sync(other.manager->unloadTopologyAsync(sync(created->getIdAsync())));
        // An id of 0 means the second client's catalog does not list the name yet. The wait
        // matters because both `made` and openNamed() work with that id.
        if (!waitFor([&] { return other.entryId(name) != 0; }))
            return nullptr;
        // Recorded before the opening is tried, so a topology that fails to open is still deleted
        // in TearDown().
        made << other.entryId(name);
        return openNamed(name);
    }
    // Two catalogs take part: the second client turns the name into an id, and the window's
    // session must then list an entry with that id. The topology returned may still be loading its
    // content, so tests that need entities or wires wait for them separately.
    QsmClient::Topology* openNamed(const QString& name)
    {
        QsmClient::TopologyEntry* entry = nullptr;
        if (!waitFor([&] {
                entry = window->session()->topologyEntryCatalog()->topologyEntryByID(other.entryId(name));
                return entry != nullptr;
            }))
            return nullptr;
        // The UUID is copied before opening, so the wait of up to 30 seconds compares a plain
        // value and does not depend on the entry pointer staying valid.
        const QUuid uuid = entry->getUUID();
        workspace()->openTopology(entry);
        // The area is checked together with the UUID because the return line dereferences it.
        if (!waitFor([&] { return workspace()->currentTopologyUuid() == uuid && workspace()->currentArea(); }, 30000))
            return nullptr;
        return workspace()->currentArea()->topology();
    }

    // Filters by operation name alone, not by sender or target object, so a call made by the
    // second client matches too. Where both clients use the same operation, `since` must be taken
    // after the second client's call has completed.
    QList<StandinControl::Call> callsOf(long long since, const std::string& operation) const
    {
        QList<StandinControl::Call> found;
        for (const auto& call : live->calls(since))
            if (call.operation == operation)
                found << call;
        return found;
    }
    // The logged parameters are the raw Ice encapsulation of the request. Reading has to consume
    // it entirely, since endEncapsulation() throws on leftover data, so this suits only an
    // operation whose sole argument is the layout options.
    Qsm::TopologyLayoutOptions sentOptions(const StandinControl::Call& call) const
    {
        Ice::InputStream in(live->control()->ice_getCommunicator(), call.params);
        in.startEncapsulation();
        Qsm::TopologyLayoutOptions options;
        in.read(options);
        in.endEncapsulation();
        return options;
    }
    // A round trip of the other client: whatever this client sent before is logged.
    void roundTrip() const { sync(other.manager->getTopologiesAsync()); }

    // Runs the layout properties dialog; `inside` acts on it and closes it.
    void layoutProperties(std::function<void(TopologySizeDialog*)> inside)
    {
        // Set inside the step, so the last expectation also fails when the dialog did not come up
        // and `inside` was not called.
        bool shown = false;
        Script script;
        script.step(
            "layout properties", [] { return workspaceDialogShown<TopologySizeDialog>() != nullptr; },
            [&] {
                shown = true;
                inside(workspaceDialogShown<TopologySizeDialog>());
            });
        // Queued rather than triggered directly: the action runs a modal dialog and does not
        // return until that closes, so a direct call would block here before the script could
        // start. The references captured above stay valid because run() returns before this
        // function does.
        QTimer::singleShot(0, workspace()->topologyResizeAction(), &QAction::trigger);
        EXPECT_TRUE(script.run());
        EXPECT_TRUE(shown);
    }

    // Reaches the same master over its own connection; its manager is null until start() has
    // succeeded.
    TopologyTestSupport::OtherClient other;
    // Entry ids that TearDown() deletes. A test that deletes one of them itself must take the id
    // out of the list.
    QList<qlonglong> made;
};

} // namespace

// New topology from the topology manager: a cancelled creation goes back to the one
// manager, and a create request there closes it first, so five rounds never stack dialogs;
// the request carries the name, the storage, the size, "#rrggbb" and no background image,
// and the new topology opens. A refused creation says so and ends the running operation.
TEST_F(WorkspaceDialogsTest, CreationTakesTurnsWithTheManagerAndOpensTheTopology)
{
    ASSERT_TRUE(login());
    const long long seq = live->lastSeq();
    // One number per step, counting living managers and creation dialogs together. The first
    // manager adds one entry and each of the five rounds adds two, one for the creation dialog and
    // one for the manager after it, which makes 1 + 5 * 2 = 11.
    QList<int> levels;
    Script script;
    // Counts before it clicks, so the number describes the state the user sees at that moment. A
    // creation dialog that was closed but is still alive would turn the 1 into a 2.
    const auto askForNew = [&] {
        levels << workspaceDialogsAlive<TopologyDialog>() + workspaceDialogsAlive<TopologySizeDialog>();
        workspaceDialogShown<TopologyDialog>()->findChild<QPushButton*>(QStringLiteral("newTopoButton"))->click();
    };
    // The manager's New is off until the master's rights answer comes, as a user sees it.
    const auto managerReady = [] {
        // click() does nothing on a disabled button, so acting too early would lose the request
        // and leave the next step waiting for a creation dialog.
        TopologyDialog* manager = workspaceDialogShown<TopologyDialog>();
        auto* button = manager ? manager->findChild<QPushButton*>(QStringLiteral("newTopoButton")) : nullptr;
        return button && button->isEnabled();
    };
    script.step("manager", managerReady, askForNew);
    // Each round cancels one creation dialog and then asks the returned manager for another, so
    // the fifth round ends with a creation dialog open, which the step after the loop fills in.
    for (int round = 0; round < 5; ++round) {
        script.step(
            "creation dialog", [] { return workspaceDialogShown<TopologySizeDialog>() != nullptr; },
            [&] {
                levels << workspaceDialogsAlive<TopologyDialog>() + workspaceDialogsAlive<TopologySizeDialog>();
                workspaceDialogShown<TopologySizeDialog>()
                    ->findChild<QDialogButtonBox*>()
                    ->button(QDialogButtonBox::Cancel)
                    ->click();
            });
        script.step("manager", managerReady, askForNew);
    }
    script.step(
        "creation dialog, filled", [] { return workspaceDialogShown<TopologySizeDialog>() != nullptr; },
        [&] {
            auto* dialog = workspaceDialogShown<TopologySizeDialog>();
            // The angle brackets make the name look like markup. The request, the row and both
            // tips are later compared with it character for character, so escaping or stripping it
            // anywhere on the way would show.
            dialog->findChild<QLineEdit*>(QStringLiteral("leName"))->setText(QStringLiteral("Made <here>"));
            dialog->findChild<QSpinBox*>(QStringLiteral("sbWidth"))->setValue(1200);
            dialog->findChild<QSpinBox*>(QStringLiteral("sbHeight"))->setValue(900);
            // Three different channel values, so a swapped order would be noticed: 0x12, 0xab and
            // 0xef must arrive as "#12abef".
            dialog->setColor(QColor(0x12, 0xab, 0xef));
            Qsv::Test::saveScreenshot(dialog, QStringLiteral("workspace-new-topology"));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    QTimer::singleShot(0, workspace()->findChild<QAction*>(QStringLiteral("action_Open_topology")), &QAction::trigger);
    ASSERT_TRUE(script.run());
    EXPECT_EQ(levels, QList<int>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})) << "one dialog at a time";

    // The area can be there before its entry is, hence the null checks ahead of the name.
    ASSERT_TRUE(waitFor(
        [&] {
            TopologyViewArea* area = workspace()->currentArea();
            return area && area->topologyEntry()
                && area->topologyEntry()->getShortName() == QStringLiteral("Made <here>");
        },
        30000));
    made << other.entryId(QStringLiteral("Made <here>"));
    // Its name, elided in the Opened Topologies row and the selector, is whole in their tips.
    QAbstractItemModel* opened = workspace()->loadedTopologyModel();
    // match() stops at the first hit by default, so a size of 1 means that the row was found, not
    // that it is the only one.
    const QModelIndexList rows = opened->match(opened->index(0, 0), Qt::DisplayRole, QStringLiteral("Made <here>"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().data(Qt::ToolTipRole).toString(), QStringLiteral("Made <here>"));
    auto* selector = window->findChild<QComboBox*>(QStringLiteral("topologyComboBox"));
    ASSERT_TRUE(selector);
    // Polled, since the selector's tip may be set later than the row in the model.
    EXPECT_TRUE(waitFor([&] { return selector->toolTip() == QStringLiteral("Made <here>"); }))
        << "wait: the selector's tip; it says " << selector->toolTip().toStdString();
    EXPECT_EQ(window->runningRemoteProcesses(), 0);
    const auto creates = callsOf(seq, "createTopology");
    ASSERT_EQ(creates.size(), 1);
    // The arguments have to be read in the order they were written: name, catalog, options. The
    // catalog is read to move the stream on to the options.
    Ice::InputStream in(live->control()->ice_getCommunicator(), creates.first().params);
    in.startEncapsulation();
    QString name, catalog;
    Qsm::TopologyLayoutOptions options;
    in.read(name);
    in.read(catalog);
    in.read(options);
    EXPECT_EQ(name, QStringLiteral("Made <here>"));
    EXPECT_EQ(options.width, 1200);
    EXPECT_EQ(options.height, 900);
    EXPECT_EQ(options.backgroundColor, QStringLiteral("#12abef"));
    EXPECT_FALSE(options.hasBackgroundImage);

    // Refused by the master.
    live->addFault("", "createTopology", FaultKind::Fail);
    // Set up before the action because the failure box appears only when the master's reply comes
    // back, after the script below has finished its single step.
    TestSupport::ModalAnswer failure(QStringLiteral("OK"),
                                     [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; });
    Script refused;
    refused.step(
        "creation dialog", [] { return workspaceDialogShown<TopologySizeDialog>() != nullptr; },
        [&] {
            auto* dialog = workspaceDialogShown<TopologySizeDialog>();
            dialog->findChild<QLineEdit*>(QStringLiteral("leName"))->setText(QStringLiteral("Refused"));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    QTimer::singleShot(0, workspace()->createAction(), &QAction::trigger);
    ASSERT_TRUE(refused.run());
    ASSERT_TRUE(waitFor([&] { return failure.answered(); }, 30000));
    EXPECT_EQ(failure.title(), QStringLiteral("Creation failure..."));
    EXPECT_EQ(failure.text(), QStringLiteral("Failed to create new topology."));
    // Waited for rather than read once, since an answered box does not yet mean that the operation
    // has been taken off the count.
    EXPECT_TRUE(waitFor([&] { return window->runningRemoteProcesses() == 0; }));
}

// File > New topology cancelled: the dialog closes and nothing else opens (the topology
// manager comes back only to a creation started from it); nothing is sent.
TEST_F(WorkspaceDialogsTest, CancelledNewTopologyJustCloses)
{
    ASSERT_TRUE(login());
    const long long seq = live->lastSeq();
    // An event filter on the application sees the events of every object in the GUI thread, so
    // even a manager that opened and closed again in between is counted; a look at the end would
    // miss it. It is installed after login(), which shows a manager itself.
    struct ManagerShows : QObject
    {
        ManagerShows() { qApp->installEventFilter(this); }
        ~ManagerShows() override { qApp->removeEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            count += event->type() == QEvent::Show && qobject_cast<TopologyDialog*>(watched) != nullptr;
            // Returning false passes every event on, so the filter only watches.
            return false;
        }
        int count = 0;
    } managers;
    bool returned = false;
    Script script;
    script.step(
        "creation dialog", [] { return workspaceDialogShown<TopologySizeDialog>() != nullptr; },
        [] {
            workspaceDialogShown<TopologySizeDialog>()
                ->findChild<QDialogButtonBox*>()
                ->button(QDialogButtonBox::Cancel)
                ->click();
        });
    // `returned` is set only once the action's handler has come back, that is after the dialog and
    // whatever the handler did next, which makes the count of managers final. The assertion leaves
    // just this lambda; if it fails, `returned` stays false and the wait below reports it.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(Qsv::Test::triggerAsUser(workspace()->createAction()));
        returned = true;
    });
    ASSERT_TRUE(script.run());
    ASSERT_TRUE(waitFor([&] { return returned; }, 30000)) << "File > New topology did not return after Cancel";
    EXPECT_EQ(managers.count, 0) << "the topology manager opened after Cancel";
    QWidget* modal = QApplication::activeModalWidget();
    // The message is built only when the expectation fails, and then `modal` is not null, so
    // dereferencing it there holds.
    EXPECT_TRUE(!modal || modal == window) << "a window stays open: " << qPrintable(modal->windowTitle());
    EXPECT_EQ(workspaceDialogsAlive<TopologySizeDialog>(), 0);
    EXPECT_TRUE(callsOf(seq, "createTopology").isEmpty());
}

// File > Screenshot: the picture is written and the status bar names its file.
TEST_F(WorkspaceDialogsTest, ScreenshotSaysInTheStatusBarWhereItWent)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(openScratch(QStringLiteral("Shot")));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    // Declared after the temporary directory and therefore destroyed before it: HOME points back
    // to its old value by the time the directory is removed.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });
    // Changed only after login and opening, so that just the screenshot goes to the temporary
    // home. The path check further down proves that the picture landed there.
    qputenv("HOME", home.path().toLocal8Bit());
    QAction* screenshot = workspace()->findChild<QAction*>(QStringLiteral("action_Snapshot_Topology"));
    ASSERT_TRUE(screenshot && screenshot->isEnabled());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(screenshot));
    const QString path = workspace()->currentArea()->lastSnapshotPath();
    ASSERT_FALSE(path.isEmpty()) << "no screenshot written";
    EXPECT_TRUE(path.startsWith(home.path() + QStringLiteral("/Corvanel/Images/"))) << qPrintable(path);
    // A QImage is null when the file is missing or cannot be decoded, so this checks the content
    // as well as the path.
    EXPECT_FALSE(QImage(path).isNull());
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Snapshot saved to %1").arg(path));
    Qsv::Test::saveScreenshot(window, QStringLiteral("workspace-screenshot-status"));
}

// Topology properties of a busy topology open read-only; otherwise they edit a
// copy of the open topology's entry and send it on Apply; another user deleting the
// topology meanwhile closes the editor with a warning.
TEST_F(WorkspaceDialogsTest, PropertiesOfTheOpenTopology)
{
    ASSERT_TRUE(login());
    QsmClient::Topology* topology = openScratch(QStringLiteral("Props"));
    ASSERT_TRUE(topology);

    // Being exported by another user (a loaded topology cannot be cloned, but it can be
    // exported, which marks it busy for a while): the properties open read-only.
    const auto importer = sync(other.master->getCatalogImporterAsync());
    ASSERT_TRUE(importer);
    auto archive = std::make_shared<Qsm::ArchiveDescriptor>();
    archive->name = QStringLiteral("Props export");
    Qsm::TopologyDescriptor described{};
    described.shortName = QStringLiteral("Props");
    described.uuid = other.uuid(QStringLiteral("Props"));
    archive->topologies << described;
    sync(importer->exportTopologyEntryAsync(archive, true));
    // The status as the window's own catalog has it, not as the second client sees it. A missing
    // entry gives LoadingError, a value neither wait below looks for, so an absent topology cannot
    // pass for a busy or a normal one.
    const auto listedStatus = [&] {
        const QsmClient::TopologyEntry* listed = window->session()->topologyEntryCatalog()->topologyEntryByID(
            made.first());
        return listed ? listed->getStatus() : Qsm::TopologyEntryStatus::LoadingError;
    };
    ASSERT_TRUE(waitFor([&] { return listedStatus() == Qsm::TopologyEntryStatus::Exporting; }))
        << "the export never showed";
    // Starts false and is checked after the script, so the test fails both when the editor can be
    // edited and when the step did not run.
    bool busyReadOnly = false;
    Script busy;
    busy.step("editor of the busy topology", propertiesEditorShown, [&] {
        auto* editor = workspaceDialogShown<EntryPropertiesDialog>();
        busyReadOnly = editor->isReadOnly();
        editor->reject();
    });
    QTimer::singleShot(0, workspace()->topologyPropertiesAction(), &QAction::trigger);
    ASSERT_TRUE(busy.run());
    EXPECT_TRUE(busyReadOnly);
    // The next part needs an editable editor, so the export has to be over in the window's catalog
    // before the properties are opened again.
    ASSERT_TRUE(waitFor([&] { return listedStatus() == Qsm::TopologyEntryStatus::Normal; }, 30000))
        << "the export hold never ended";

    long long seq = live->lastSeq();
    Script script;
    script.step("editor", propertiesEditorShown, [&] {
        auto* editor = workspaceDialogShown<EntryPropertiesDialog>();
        EXPECT_FALSE(editor->isReadOnly());
        editor->shortNameEdit()->setText(QStringLiteral("Props renamed"));
        // Apply sends the change and leaves the editor open; the reject() after it only closes the
        // window and does not take the change back.
        editor->applyButton()->click();
        editor->reject();
    });
    QTimer::singleShot(0, workspace()->topologyPropertiesAction(), &QAction::trigger);
    ASSERT_TRUE(script.run());
    EXPECT_TRUE(waitFor([&] { return !callsOf(seq, "updateEntry").isEmpty(); }));
    // The request being logged is not enough: the open area's entry must carry the new name too,
    // because the warning in the next part quotes it.
    EXPECT_TRUE(waitFor([&] {
        return workspace()->currentArea()->topologyEntry()->getShortName() == QStringLiteral("Props renamed");
    }));

    // A fresh sequence number keeps the rename's updateEntry out of the last check, which expects
    // none.
    seq = live->lastSeq();
    const qlonglong id = made.first();
    // decltype only names the type of the future, so no deletion starts here. The step starts it
    // without waiting, which lets that step end and leaves the warning box to the next one; the
    // future is collected after the script.
    decltype(other.manager->deleteTopologyAsync(id)) deletion;
    QString warning;
    Script deleted;
    deleted.step("editor", propertiesEditorShown, [&] {
        // An edit that is not yet applied, so that the final check shows the deletion discards it:
        // no updateEntry may be sent.
        workspaceDialogShown<EntryPropertiesDialog>()->shortNameEdit()->setText(QStringLiteral("Too late"));
        deletion = other.manager->deleteTopologyAsync(id);
    });
    answerWarning(deleted, &warning);
    QTimer::singleShot(0, workspace()->topologyPropertiesAction(), &QAction::trigger);
    ASSERT_TRUE(deleted.run());
    ASSERT_TRUE(deletion.valid());
    EXPECT_NO_THROW(sync(std::move(deletion)));
    // Already deleted, so TearDown() must not try again.
    made.removeOne(id);
    EXPECT_EQ(warning, QStringLiteral("\"Props renamed\" was deleted. Operation aborted."));
    // The box's sentence is one Logs line too.
    LogMessageModel* log = window->logMessageModel();
    QStringList told;
    // All matching rows are collected so that the size check catches a missing line as well as a
    // doubled one. The comparison uses endsWith() because a line may carry text in front of the
    // sentence.
    for (int row = 0; row < log->rowCount(); ++row)
        if (log->index(row).data(LogMessageModel::FullTextRole).toString().contains(QLatin1String("was deleted")))
            told << log->index(row).data(LogMessageModel::FullTextRole).toString();
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told.first().endsWith(warning)) << told.first().toStdString();
    EXPECT_TRUE(waitFor([&] { return workspaceDialogsAlive<EntryPropertiesDialog>() == 0; }));
    EXPECT_TRUE(callsOf(seq, "updateEntry").isEmpty());
}

// Layout properties: accepted as they are, nothing is sent; a size below the items'
// extent is raised; a picture chosen in the file dialog is uploaded and shown, and
// accepting again untouched uploads nothing; a failed replacement is told and leaves the
// old picture on the master and in the view; a stored one replaces it; Clear drops it.
TEST_F(WorkspaceDialogsTest, LayoutPropertiesAndTheBackgroundImage)
{
    ASSERT_TRUE(login());
    // A seeded topology that other tests open too, so it is not in `made`; its layout is put back
    // instead of the topology being deleted.
    QsmClient::Topology* topology = openNamed(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    TopologyViewArea* area = workspace()->currentArea();
    // The extent of the items is measured below, which needs the graphics to be in the scene.
    ASSERT_TRUE(waitFor([&] { return !area->entityGraphics().isEmpty(); }, 60000));
    const auto remote = other.topology(topology->topologyId());
    const auto original = sync(remote->getLayoutOptionsAsync());
    // Used as a scope guard: a shared_ptr built with a deleter calls it even when it holds a null
    // pointer, so the original layout is sent back however the test ends. `remote` and `original`
    // are declared earlier and so still exist when it runs.
    const std::shared_ptr<void> restore(nullptr, [&](void*) { sync(remote->setLayoutOptionsAsync(original)); });

    long long seq = live->lastSeq();
    layoutProperties(
        [](TopologySizeDialog* d) { d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); });
    // Without this an empty list could simply mean that the request had not reached the log yet.
    roundTrip();
    EXPECT_TRUE(callsOf(seq, "setLayoutOptions").isEmpty()) << "nothing changed";

    // Another user shrinks the topology below its items.
    const QRect extent = area->scene()->itemsBoundingRect().toRect();
    sync(remote->setLayoutOptionsAsync(Qsm::TopologyLayoutOptions{100, 100, original.backgroundColor, false}));
    // The dialog must open on the shrunken size, so the second client's change has to arrive here
    // first. Taking the sequence number after it keeps that client's own setLayoutOptions out of
    // the calls examined below.
    ASSERT_TRUE(waitFor([&] { return topology->layout().options.width == 100; }));
    seq = live->lastSeq();
    layoutProperties(
        [](TopologySizeDialog* d) { d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); });
    ASSERT_TRUE(waitFor([&] { return !callsOf(seq, "setLayoutOptions").isEmpty(); }));
    const Qsm::TopologyLayoutOptions raised = sentOptions(callsOf(seq, "setLayoutOptions").first());
    // QRect::right() is the last column inside, left + width - 1, so adding 1 gives the size that
    // just holds it: items from x = 20 with a width of 300 end at 319 and need 320. The
    // rectangle's own width, 300, would cut them off.
    EXPECT_EQ(raised.width, extent.right() + 1);
    EXPECT_EQ(raised.height, extent.bottom() + 1);
    sync(remote->setLayoutOptionsAsync(original));
    ASSERT_TRUE(waitFor([&] { return topology->layout().options.width == original.width; }));

    // A picture in a folder whose name has a space and an accented letter.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("fond d'écran")));
    const QString picturePath = dir.path() + QStringLiteral("/fond d'écran/lab image.png");
    QImage picture(64, 48, QImage::Format_RGB32);
    // One flat colour, so a single pixel identifies the picture, and PNG is lossless, so the
    // comparison can be exact.
    picture.fill(QColor(200, 30, 90));
    ASSERT_TRUE(picture.save(picturePath));
    seq = live->lastSeq();
    {
        Script script;
        script.step(
            "layout properties", [] { return workspaceDialogShown<TopologySizeDialog>() != nullptr; },
            [] {
                QToolButton* image = workspaceDialogShown<TopologySizeDialog>()->findChild<QToolButton*>(
                    QStringLiteral("tbImage"));
                // The file dialog is modal and click() would not return until it closed. Queued,
                // the click lets this step finish so that the next one can fill in the file name.
                QTimer::singleShot(0, image, &QToolButton::click);
            });
        script.step(
            "file dialog", [] { return workspaceDialogShown<QFileDialog>() != nullptr; },
            [&] {
                auto* files = workspaceDialogShown<QFileDialog>();
                // The object name belongs to the line edit inside Qt's own file dialog. A native
                // platform dialog has no such child, hence the check.
                auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_TRUE(edit);
                edit->clear();
                // Inserted as typed text: QTest has no key for the accented letter.
                edit->insert(picturePath);
                QTest::keyClick(edit, Qt::Key_Return);
            });
        // Waits for the same dialog as the first step, so the condition also asks for a newly set
        // picture; it then holds only after the file dialog's choice has been taken over.
        script.step(
            "layout properties with the picture",
            [] {
                auto* dialog = workspaceDialogShown<TopologySizeDialog>();
                return dialog && dialog->isNewBackgroundImageSet();
            },
            [] {
                auto* dialog = workspaceDialogShown<TopologySizeDialog>();
                EXPECT_TRUE(dialog->getBackgroundImageName().endsWith(QStringLiteral("fond d'écran/lab image.png")));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
        QTimer::singleShot(0, workspace()->topologyResizeAction(), &QAction::trigger);
        ASSERT_TRUE(script.run());
    }
    // The flag and the pixmap are waited for separately: the layout options can tell of a picture
    // before the view has it.
    ASSERT_TRUE(waitFor([&] { return topology->layout().options.hasBackgroundImage; }, 30000));
    EXPECT_FALSE(callsOf(seq, "getBackgroundImageProxy").isEmpty());
    ASSERT_TRUE(waitFor([&] { return !area->topologyView()->getBackgroundPixmap().isNull(); }, 30000));
    const QImage shown = area->topologyView()->getBackgroundPixmap().toImage();
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(200, 30, 90)) << "the uploaded picture came back";
    Qsv::Test::saveScreenshot(window, QStringLiteral("workspace-background"));

    // From here a getBackgroundImageProxy call is taken as the sign of an upload, so its absence
    // shows that a picture already stored is not sent a second time.
    seq = live->lastSeq();
    layoutProperties(
        [](TopologySizeDialog* d) { d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); });
    roundTrip();
    EXPECT_TRUE(callsOf(seq, "getBackgroundImageProxy").isEmpty()) << "an untouched picture is not sent again";
    EXPECT_TRUE(callsOf(seq, "setLayoutOptions").isEmpty());
    EXPECT_TRUE(topology->layout().options.hasBackgroundImage);

    // The upload's transfer is refused.
    live->addFault("", "getBackgroundImageProxy", FaultKind::Fail);
    // This name hides the fixture's second client for the rest of the test; below, that client is
    // reached through `remote` and roundTrip().
    QImage other(32, 32, QImage::Format_RGB32);
    other.fill(Qt::green);
    const QString otherPath = dir.path() + QStringLiteral("/other.png");
    ASSERT_TRUE(other.save(otherPath));
    // Matches the exact title, so no other message box is answered in its place.
    TestSupport::ModalAnswer failure(QStringLiteral("OK"), [](QWidget* w) {
        return qobject_cast<QMessageBox*>(w) && w->windowTitle() == "Topology background image upload failed";
    });
    // A size change sent along with the refused picture. It shows that the rest of the dialog was
    // accepted, and it gives the wait below something to observe while the picture stays the same.
    const int widened = topology->layout().options.width + 10;
    seq = live->lastSeq();
    layoutProperties([&](TopologySizeDialog* d) {
        // Set directly, since the way through the file dialog has been covered above.
        d->setBackgroundImageName(otherPath);
        d->findChild<QSpinBox*>(QStringLiteral("sbWidth"))->setValue(widened);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(waitFor([&] { return failure.answered(); }, 30000));
    // The new width is taken; the old picture stays on the master, and so nothing is
    // pushed that would take it from the view.
    ASSERT_TRUE(waitFor([&] { return topology->layout().options.width == widened; }));
    roundTrip();
    // The loop cannot pass for want of calls: the new width has arrived, so at least one request
    // carried it.
    for (const auto& call : callsOf(seq, "setLayoutOptions"))
        EXPECT_TRUE(sentOptions(call).hasBackgroundImage) << "the flag was dropped before the upload";
    const auto kept = sync(remote->getLayoutOptionsAsync());
    EXPECT_TRUE(kept.hasBackgroundImage);
    EXPECT_EQ(kept.width, widened);
    EXPECT_TRUE(topology->layout().options.hasBackgroundImage);
    EXPECT_EQ(area->topologyView()->getBackgroundPixmap().toImage().pixelColor(10, 10), QColor(200, 30, 90));

    // The same replacement, stored this time: the new picture is shown, the size kept.
    live->resetFaults();
    layoutProperties([&](TopologySizeDialog* d) {
        d->setBackgroundImageName(otherPath);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // Only the pixel tells the pictures apart: the flag is already set and the pixmap already
    // filled by the old picture, so a wait for either would end at once.
    EXPECT_TRUE(waitFor(
        [&] {
            const QPixmap shownNow = area->topologyView()->getBackgroundPixmap();
            return !shownNow.isNull() && shownNow.toImage().pixelColor(10, 10) == QColor(Qt::green);
        },
        30000))
        << "the replaced picture is not shown";
    const auto replaced = sync(remote->getLayoutOptionsAsync());
    EXPECT_TRUE(replaced.hasBackgroundImage);
    EXPECT_EQ(replaced.width, widened);

    // Cleared: the flag goes down on the master and the view drops the picture.
    layoutProperties([](TopologySizeDialog* d) {
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("pbClear")), Qt::LeftButton);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(waitFor([&] { return !topology->layout().options.hasBackgroundImage; }));
    EXPECT_FALSE(sync(remote->getLayoutOptionsAsync()).hasBackgroundImage);
    EXPECT_TRUE(waitFor([&] { return area->topologyView()->getBackgroundPixmap().isNull(); }))
        << "the cleared picture is still shown";
}

// The wire colour chosen in the application settings is the colour of the next wire
// drawn in an open topology, as the master receives it.
TEST_F(WorkspaceDialogsTest, TheWireColourOfTheOptionsReachesTheNextDrawnWire)
{
    ASSERT_TRUE(login());
    QsmClient::Topology* topology = openScratch(QStringLiteral("Wire colour scratch"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(waitFor([&] { return topology->isContentLoaded(); }, 60000)) << "wait: the scratch loaded";
    TopologyViewArea* area = workspace()->currentArea();
    QSettings settings;
    const QVariant storedColour = settings.value(QStringLiteral("Topology/WireDefaultColor"));
    // The settings outlast the test, so the stored colour is put back at the end. A key that was
    // not there is removed instead of written, so that the application falls back to its default
    // again.
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        QSettings again;
        if (storedColour.isValid())
            again.setValue(QStringLiteral("Topology/WireDefaultColor"), storedColour);
        else
            again.remove(QStringLiteral("Topology/WireDefaultColor"));
    });

    Script script;
    script.step(
        "settings dialog", [] { return workspaceDialogShown<ApplicationSettingsDialog>() != nullptr; },
        [&] {
            ApplicationSettingsDialog* dialog = workspaceDialogShown<ApplicationSettingsDialog>();
            // Picked in the real colour dialog, which the settings dialog runs modally.
            QTimer::singleShot(0, dialog->findChild<QToolButton*>(QStringLiteral("tbWireColor")), &QToolButton::click);
        });
    script.step(
        "colour dialog", [] { return workspaceDialogShown<QColorDialog>() != nullptr; },
        [&] {
            QColorDialog* picker = workspaceDialogShown<QColorDialog>();
            picker->setCurrentColor(Qt::red);
            picker->accept();
        });
    // Holds again only when the colour dialog has closed, because until then that one is the
    // active modal widget. The label then shows the choice before Ok is pressed.
    script.step(
        "settings dialog again", [] { return workspaceDialogShown<ApplicationSettingsDialog>() != nullptr; },
        [&] {
            ApplicationSettingsDialog* dialog = workspaceDialogShown<ApplicationSettingsDialog>();
            EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("labelWireColor"))->text(), QStringLiteral("#ff0000"));
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        });
    QTimer::singleShot(0, windowAction(window, "action_Options"), &QAction::trigger);
    ASSERT_TRUE(script.run());
    // Checked before drawing, to tell a colour that did not reach the open view from one that is
    // lost on the way to the master.
    EXPECT_EQ(area->topologyView()->getWireColor(), QColor(Qt::red));

    // A free wire drawn across the empty view.
    const long long seq = live->lastSeq();
    area->setInsertMode(TopologyView::DrawWireMode);
    TopologyView* view = area->topologyView();
    // The drag runs from 100 left and 50 above the centre to 100 right and 50 below it, so 200 by
    // 100 pixels. The scratch topology is empty, so neither end can land on an entity and attach
    // to it.
    const QPoint from = view->viewport()->rect().center() - QPoint(100, 50);
    const QPoint to = view->viewport()->rect().center() + QPoint(100, 50);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    // A move has no button of its own but reports the left one as held, which is what makes it
    // part of a drag. sendEvent() delivers it at once, so the view has handled it before the
    // release.
    QMouseEvent move(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(waitFor([&] { return !callsOf(seq, "createEntityFromEntry").isEmpty(); }))
        << "wait: the wire's creation request";
    const StandinControl::Call call = callsOf(seq, "createEntityFromEntry").first();
    Ice::InputStream in(live->control()->ice_getCommunicator(), call.params);
    in.startEncapsulation();
    std::shared_ptr<Qsm::EntityEntry> entry;
    std::shared_ptr<Qsm::Layout> layout;
    Qsm::TopologyLinkList links;
    in.read(entry);
    in.read(layout);
    in.read(links);
    // Ice may fill in class instances only here, so `entry` and `layout` must not be used before
    // this call. The three reads above follow the order of the operation's parameters.
    in.readPendingValues();
    in.endEncapsulation();
    EXPECT_TRUE(std::dynamic_pointer_cast<Qsm::WireEntry>(entry)) << "a wire";
    const auto wire = std::dynamic_pointer_cast<Qsm::WireLayout>(layout);
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->color, QStringLiteral("#ff0000"));
    EXPECT_EQ(links.size(), 2) << "a free wire: two open ends";
    area->setInsertMode(TopologyView::SelectAndMoveMode);
}

// Custom graphic: with a wire in the selection, alone or beside a domain, the action is
// off (a wire has no graphic); a domain alone turns it on, opens the selector, and
// resetting its graphic sends the entity's entry.
TEST_F(WorkspaceDialogsTest, CustomGraphicOfTheSelectedEntity)
{
    ASSERT_TRUE(login());
    QsmClient::Topology* topology = openNamed(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    TopologyViewArea* area = workspace()->currentArea();
    ASSERT_TRUE(waitFor([&] { return !area->entityGraphics().isEmpty() && !area->wireGraphics().isEmpty(); }, 60000));
    QAction* custom = workspace()->findChild<QAction*>(QStringLiteral("action_Custom_Graphic"));
    ASSERT_TRUE(custom);

    // The list holds wires and other entities as well. Entities without an entry are passed over,
    // and if several are domains the last one is used; which one does not matter here.
    QsmClient::Entity* domain = nullptr;
    for (QsmClient::GenericEntity* entity : topology->getEntities(false)) {
        auto* candidate = qobject_cast<QsmClient::Entity*>(entity);
        if (candidate && candidate->getEntry()
            && std::dynamic_pointer_cast<Qsm::DomainEntry>(candidate->getEntry()->entityEntry()))
            domain = candidate;
    }
    ASSERT_TRUE(domain);
    QGraphicsItem* wire = area->wireGraphics().values().first();
    QGraphicsItem* machine = area->entityGraphics().value(domain->getId());
    // value() gives null for an id without a graphic, so this catches a domain that has not been
    // drawn yet.
    ASSERT_TRUE(machine);
    const struct
    {
        const char* name;
        QList<QGraphicsItem*> selected;
    } withWires[] = {{"a wire", {wire}}, {"a wire and a domain", {wire, machine}}};
    for (const auto& c : withWires) {
        SCOPED_TRACE(c.name);
        // From the domain alone, on, to the wire's selection.
        area->scene()->clearSelection();
        machine->setSelected(true);
        // Makes each case start with the action on. The first case leaves it off, so without this
        // the second would pass without having changed anything.
        ASSERT_TRUE(waitFor([&] { return custom->isEnabled(); })) << "waiting for Custom Graphic to be on";
        area->scene()->clearSelection();
        for (QGraphicsItem* item : c.selected)
            item->setSelected(true);
        // Off: its menu entry and tool button take no click (QAction::trigger would still
        // emit, which no user can do).
        EXPECT_TRUE(waitFor([&] { return !custom->isEnabled(); }))
            << "waiting for Custom Graphic to go off; selected: " << area->scene()->selectedItems().size();
    }

    area->scene()->clearSelection();
    machine->setSelected(true);
    ASSERT_TRUE(waitFor([&] { return custom->isEnabled(); })) << "waiting for Custom Graphic to be on";
    const long long seq = live->lastSeq();
    Script script;
    script.step(
        "graphic selector", [] { return workspaceDialogShown<GraphicSelectorDialog>() != nullptr; },
        [&] {
            auto* selector = workspaceDialogShown<GraphicSelectorDialog>();
            auto* buttons = selector->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QAbstractButton* reset = nullptr;
            // The button is found by its role, so the test does not depend on its label.
            for (QAbstractButton* button : buttons->buttons())
                if (buttons->buttonRole(button) == QDialogButtonBox::ResetRole)
                    reset = button;
            ASSERT_TRUE(reset);
            reset->click();
        });
    QTimer::singleShot(0, custom, &QAction::trigger);
    ASSERT_TRUE(script.run());
    ASSERT_TRUE(waitFor([&] { return !callsOf(seq, "updateEntry").isEmpty(); }));
    // The target shows that the entity's own entry was updated: for an entity with id 42 the
    // object name is "entity-42".
    EXPECT_EQ(callsOf(seq, "updateEntry").first().objectName, "entity-" + std::to_string(domain->getId()));

    // Another user removes the entity, and only it, while its selector is open: the warning
    // names the entity, and nothing is sent.
    const auto remote = other.topology(topology->topologyId());
    const long long hubEntry = TopologyTestSupport::entityEntryId(other, QStringLiteral("hub"));
    ASSERT_TRUE(hubEntry);
    // This local hides the fixture's list of topology ids. The hub needs no entry there, since the
    // test removes it itself further down.
    const auto made = sync(remote->createEntityFromEntryIdAsync(hubEntry, std::make_shared<Qsm::EntityLayout>(), {}));
    ASSERT_TRUE(made.entity);
    const long long hubId = sync(made.entity->getIdAsync());
    ASSERT_TRUE(waitFor([&] { return area->entityGraphics().value(hubId) != nullptr; }));
    auto* hub = qobject_cast<QsmClient::Entity*>(topology->getEntityById(hubId));
    ASSERT_TRUE(hub);
    // Read while the entity still exists; after the removal the pointer may no longer be used.
    const QString hubName = hub->getShortName();
    area->scene()->clearSelection();
    area->entityGraphics().value(hubId)->setSelected(true);
    const long long removedSeq = live->lastSeq();
    decltype(remote->removeEntityAsync(hubId)) removal;
    QString warning;
    Script removed;
    // The removal is started while the selector is open and is not waited for here, so the step
    // can end and the next one can answer the warning.
    removed.step(
        "graphic selector", [] { return workspaceDialogShown<GraphicSelectorDialog>() != nullptr; },
        [&] { removal = remote->removeEntityAsync(hubId); });
    answerWarning(removed, &warning);
    QTimer::singleShot(0, custom, &QAction::trigger);
    ASSERT_TRUE(removed.run());
    ASSERT_TRUE(removal.valid());
    EXPECT_TRUE(sync(std::move(removal)));
    EXPECT_TRUE(waitFor([&] { return workspaceDialogsAlive<GraphicSelectorDialog>() == 0; }));
    EXPECT_EQ(warning, QStringLiteral("\"%1\" was deleted. Operation aborted.").arg(hubName));
    roundTrip();
    EXPECT_TRUE(callsOf(removedSeq, "updateEntry").isEmpty());
}

// List topologies on an entry that both seeded topologies use: the box names them and
// offers Open beside Ok, Ok being the default; Ok and Escape open nothing, Open opens both
// in the workspace.
TEST_F(WorkspaceDialogsTest, ListTopologiesOpensTheTopologiesThatUseTheEntry)
{
    ASSERT_TRUE(login());
    // Declared ahead of the scope guards below, so it is destroyed after them and is still there
    // when they call the master.
    std::unique_ptr<LiveTest::Client> admin;
    const auto master = CatalogTest::adminMaster(*live, admin);
    auto domain = std::make_shared<Qsm::DomainEntry>();
    domain->type = QStringLiteral("kvm");
    const long long entryId = CatalogTest::addEntry(master->getEntityCatalog(), QStringLiteral("listed-entry"), 0,
                                                    domain);
    ASSERT_NE(entryId, 0);
    // Runs after the guard that restores the topologies, because guards are destroyed in reverse
    // order; by then the topologies have been put back to a state without the entry.
    auto removeEntry = qScopeGuard([&] { master->getEntityCatalog()->deleteEntry(entryId); });
    QsmClient::TopologyEntryCatalog* topologies = window->session()->topologyEntryCatalog();
    QsmClient::EntityEntryCatalog* entries = window->session()->entityEntryCatalog();
    ASSERT_TRUE(waitFor([&] { return entries->entityEntryById(entryId) != nullptr; })) << "waiting for the entry";
    const auto topologyCatalog = master->getTopologyCatalog();
    std::vector<std::shared_ptr<Qsm::TopologyEntry>> originals;
    const auto used = entries->entityEntryById(entryId)->entityEntry();
    for (QsmClient::TopologyEntry* topology : topologies->getTopologyEntries()) {
        auto stored = topologyCatalog->getTopologyEntry(topology->getID());
        ASSERT_TRUE(stored);
        originals.push_back(stored);
        // Changes go into a clone, so the object kept in `originals` remains what the guard later
        // writes back.
        auto changed = std::dynamic_pointer_cast<Qsm::TopologyEntry>(stored->ice_clone());
        // The key is derived from the topology's own id, so it differs between the two: id 3 gives
        // 900003.
        changed->entityEntries.insert(900000 + changed->id, used);
        ASSERT_TRUE(topologyCatalog->updateEntry(changed));
    }
    ASSERT_EQ(originals.size(), 2u);
    auto restore = qScopeGuard([&] {
        for (const auto& original : originals)
            topologyCatalog->updateEntry(original);
    });
    QStringList names;
    ASSERT_TRUE(waitFor([&] {
        // Cleared on each poll, or names from earlier attempts would add up and reach 2 with only
        // one topology updated.
        names.clear();
        for (QsmClient::TopologyEntry* topology : topologies->getTopologyEntries())
            if (topology->usesEntityEntry(entryId))
                names << topology->getShortName();
        return names.size() == 2;
    })) << "waiting for both topologies to use the entry";

    auto* panel = window->findChild<EntityCatalogWidget*>();
    ASSERT_TRUE(panel);
    auto* tree = panel->findChild<QTreeView*>();
    ASSERT_TRUE(tree);
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] {
        // The entry may sit below other rows, hence the recursive search, and value(0) on an empty
        // result gives an invalid index, so the wait just goes on.
        const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole,
                                                           QStringLiteral("listed-entry"), 1,
                                                           Qt::MatchExactly | Qt::MatchRecursive);
        row = found.value(0);
        return row.isValid();
    })) << "waiting for the entry in the panel";
    tree->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    enum Answer { Ok, Escape, Open };
    // Open comes last on purpose: once both topologies are open, the first two cases could no
    // longer show that Ok and Escape open nothing.
    const struct
    {
        const char* name;
        Answer answer;
    } cases[] = {{"ok", Ok}, {"escape", Escape}, {"open", Open}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString openBefore = openNames(workspace());
        QStringList buttons;
        bool okIsDefault = false;
        QString text;
        Script script;
        script.step(
            "the topology list",
            [] {
                auto* box = workspaceDialogShown<QMessageBox>();
                return box && box->windowTitle() == QStringLiteral("listed-entry topologies");
            },
            [&] {
                auto* box = workspaceDialogShown<QMessageBox>();
                text = box->text();
                for (QAbstractButton* button : box->buttons())
                    buttons << button->text();
                // Both Return and Escape must lead to Ok, the answer that changes nothing.
                okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok)
                    && box->escapeButton() == box->button(QMessageBox::Ok);
                if (c.answer == Escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->button(c.answer == Ok ? QMessageBox::Ok : QMessageBox::Open)->click();
            });
        // The slot is called by name through the meta-object system. It runs inside the timer's
        // call and shows a modal box, so it has to be queued for the script to start; with the
        // panel as context, the timer is dropped if the panel goes away.
        QTimer::singleShot(0, panel, [panel] {
            QMetaObject::invokeMethod(panel, "onActionListTopologiesTriggered", Qt::DirectConnection);
        });
        ASSERT_TRUE(script.run());
        // The order of buttons in a message box depends on the platform's style, so they are
        // sorted before comparing. The "&" marks the shortcut letter and is part of the text.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Op&en")}));
        EXPECT_TRUE(okIsDefault);
        // The box shows a rich-text list, so each name is expected in its escaped form.
        for (const QString& name : qAsConst(names))
            EXPECT_TRUE(text.contains(QStringLiteral("<li>") + name.toHtmlEscaped() + QStringLiteral("</li>")))
                << text.toStdString();
        if (c.answer != Open) {
            // Gives work that the answer may have queued a turn first, so an opening started that
            // way has a chance to show before the names are compared.
            QCoreApplication::processEvents();
            EXPECT_EQ(openNames(workspace()), openBefore);
            continue;
        }
        EXPECT_TRUE(waitFor(
            [&] {
                const QString open = openNames(workspace());
                return open.contains(names.value(0)) && open.contains(names.value(1));
            },
            60000))
            << "open: " << openNames(workspace()).toStdString();
    }
}
