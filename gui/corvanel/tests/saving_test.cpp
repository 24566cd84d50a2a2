// Saving and closing topologies in the main window on a real display against the live
// stand-in: the modified mark, each save outcome's box, the question before a modified
// topology closes, the save-all list, and the logout that waits for saves.
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/corvanel/tests/othertopology.h"

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/topologysavealldialog/topologysavealldialog.h"
#include "gui/shared/widgets/topologysavedialog/topologysavedialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/tests/topologytestsupport.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "testsupport/modalbox.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <future>

using namespace MainWindowTest;
using StandinControl::FaultKind;

namespace {

// The operations of the topology manager and topologies sent since `seq`, in order.
QStringList sentSince(CorvanelTest::ClientServer& live, long long seq)
{
    QStringList sent;
    for (const auto& call : live.calls(seq)) {
        if (call.operation == "saveTopology" || call.operation == "closeTopology" || call.operation == "unloadTopology")
            sent << QString::fromStdString(call.operation);
    }
    return sent;
}

// Makes the next save fail, wait or be refused.
void saveFault(CorvanelTest::ClientServer& live, FaultKind kind, const char* exceptionId = "", const char* reason = "",
               int delayMs = 0)
{
    StandinControl::Fault fault;
    fault.objectName = "topologyManager";
    fault.operation = "saveTopology";
    fault.kind = kind;
    fault.exceptionId = exceptionId;
    fault.reason = reason;
    fault.delayMs = delayMs;
    live.control()->addFault(fault);
}

QMessageBox* questionBox() { return visibleBox(QStringLiteral("has been modified.")); }

TopologySaveAllDialog* visibleSaveAll()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<TopologySaveAllDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class SavingTest : public OtherTopologySuite<SavingTest>
{
protected:
    void TearDown() override
    {
        // Closed unsaved, so that the window closes without asking.
        if (workspace) {
            for (const QUuid& uuid : workspace->openTopologies())
                workspace->closeTopologySlot(uuid, true);
        }
        MainWindowSuite::TearDown();
        saveAndUnloadOthers();
    }

    long long topologyId(const QUuid& uuid) const
    {
        QsmClient::Topology* topology = QsmClient::Session::instance()->topologyManager()->topologyByUUID(uuid);
        return topology ? topology->topologyId() : 0;
    }

    // Another client moves an entity of the open topology: the master marks it modified.
    void modifyElsewhere(const QUuid& uuid)
    {
        const auto remote = other.topology(topologyId(uuid));
        const auto layouts = sync(remote->getLayoutAsync()).entityLayouts;
        ASSERT_FALSE(layouts.isEmpty());
        auto moved = std::make_shared<Qsm::EntityLayout>(*layouts.first());
        moved->x += 10;
        sync(remote->updateEntityLayoutAsync(moved));
    }

    // Moves an entity through the second client and waits for the tab's mark.
    bool modifiedElsewhere(const QUuid& uuid, const QString& name)
    {
        modifyElsewhere(uuid);
        return waitFor([&] { return openNames(workspace) == name + QStringLiteral(" *"); });
    }

    // The master refuses the next save; `script` confirms the save-all list, accepts the
    // refusal's box and waits for the saving box to go.
    void refuseTheSaveAll(Script& script)
    {
        saveFault(*live, FaultKind::Fail, "::Qsm::SaveError", "storage offline");
        script.step(
            "save-all list", [] { return visibleSaveAll() != nullptr; },
            [] { visibleSaveAll()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); });
        script.step(
            "warning", [] { return visibleBox(QStringLiteral("storage offline")) != nullptr; },
            [] { visibleBox(QStringLiteral("storage offline"))->accept(); });
        script.step(
            "wait over", [] { return !visibleBox(QStringLiteral("Saving topologies...")); }, [] {});
    }

    void saveCurrent() { trigger("action_Save_topology"); }

    void trigger(const char* action)
    {
        QAction* found = windowAction(window, action);
        ASSERT_TRUE(found) << action;
        QTimer::singleShot(0, found, &QAction::trigger);
    }
};

// A dragged entity marks the topology modified (" *"); Save sends the save and the mark
// goes; a refusal, a save error and a failed request each give their box and
// topologySaveFailed, and the mark stays.
TEST_F(SavingTest, SaveReportsEachOutcomeAndTheMarkFollowsTheMaster)
{
    ASSERT_TRUE(login());
    TopologyViewArea* area = open(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const QUuid uuid = workspace->currentTopologyUuid();

    EntityGraphics* item = area->entityGraphics().begin().value();
    TopologyView* view = area->topologyView();
    const QPoint grab = view->mapFromScene(item->sceneBoundingRect().center());
    const QPoint drop = grab + QPoint(40, 30);
    Qsv::Test::dragWithMouse(view->viewport(), grab, drop);
    ASSERT_TRUE(waitFor([&] { return openNames(workspace) == QStringLiteral("Small lab *"); }))
        << openNames(workspace).toStdString();
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("saving-modified")).isEmpty());

    BoxCounter boxes;
    QSignalSpy failed(workspace, &TopologyWidget::topologySaveFailed);
    long long seq = live->lastSeq();
    saveCurrent();
    ASSERT_TRUE(waitFor([&] { return openNames(workspace) == QStringLiteral("Small lab"); }));
    EXPECT_EQ(sentSince(*live, seq), QStringList{QStringLiteral("saveTopology")});
    EXPECT_TRUE(waitFor([&] { return window->runningRemoteProcesses() == 0; }));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(workspace->areaOf(uuid), area) << "a save leaves the topology open";

    struct Failure
    {
        const char* name;
        FaultKind kind;
        const char* exceptionId;
        const char* reason;
        QString secondLine;
    };
    // The topology by the name the user knows it by.
    const QString headline = QStringLiteral("Could not save topology \"Small lab\"");
    const QString kept = QStringLiteral("\nIts changes stay open here, unsaved.");
    for (const Failure& f :
         {Failure{"refused", FaultKind::False, "", "", QStringLiteral(": the master refused it.") + kept},
          Failure{"save error", FaultKind::Fail, "::Qsm::SaveError", "<b>disk</b> full",
                  QStringLiteral(": <b>disk</b> full.") + kept},
          Failure{"request failed", FaultKind::Fail, "::Ice::UnknownException", "gone",
                  QStringLiteral(": The master could not do it: gone.") + kept}}) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(modifiedElsewhere(uuid, QStringLiteral("Small lab")));
        saveFault(*live, f.kind, f.exceptionId, f.reason);
        failed.clear();
        seq = live->lastSeq();
        Script script;
        script.step(
            "warning", [&] { return visibleBox(headline) != nullptr; },
            [&] {
                QMessageBox* box = visibleBox(headline);
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Topology not saved"));
                EXPECT_EQ(box->textFormat(), Qt::PlainText);
                EXPECT_EQ(box->text().toStdString(), (headline + f.secondLine).toStdString());
                EXPECT_EQ(failed.count(), 0) << "announced once the box is closed";
                if (f.kind == FaultKind::False)
                    Qsv::Test::saveScreenshot(box, QStringLiteral("saving-refused"));
                box->accept();
            });
        script.step(
            "announced", [&] { return failed.count() == 1; }, [] {});
        saveCurrent();
        ASSERT_TRUE(script.run());
        EXPECT_EQ(sentSince(*live, seq), QStringList{QStringLiteral("saveTopology")});
        EXPECT_EQ(openNames(workspace), QStringLiteral("Small lab *"));
        EXPECT_EQ(window->runningRemoteProcesses(), 0);
        EXPECT_EQ(workspace->areaOf(uuid), area);
    }
}

// Cancel keeps the topology, Discard closes it unsaved, Save closes it once the master saved
// it; closing and unloading asks the master to unload only after the save's answer.
TEST_F(SavingTest, ClosingAModifiedTopologyAsksAndDoesWhatTheAnswerSays)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    const QUuid uuid = workspace->currentTopologyUuid();
    ASSERT_TRUE(modifiedElsewhere(uuid, QStringLiteral("Small lab")));

    long long seq = live->lastSeq();
    Script cancel;
    cancel.step(
        "question", [&] { return questionBox() != nullptr; },
        [&] {
            QMessageBox* box = questionBox();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Changes might be lost..."));
            EXPECT_EQ(box->text(), QStringLiteral("The topology 'Small lab' has been modified."));
            EXPECT_EQ(box->informativeText(), QStringLiteral("Do you want to save your changes?"));
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Save));
            EXPECT_FALSE(Qsv::Test::saveScreenshot(box, QStringLiteral("saving-close-question")).isEmpty());
            box->button(QMessageBox::Cancel)->click();
        });
    cancel.step(
        "answered", [&] { return !questionBox(); }, [] {});
    trigger("action_Close_topology");
    ASSERT_TRUE(cancel.run());
    EXPECT_TRUE(workspace->areaOf(uuid));
    EXPECT_TRUE(sentSince(*live, seq).isEmpty());

    Script discard;
    discard.step(
        "question", [&] { return questionBox() != nullptr; },
        [&] { questionBox()->button(QMessageBox::Discard)->click(); });
    discard.step(
        "closed", [&] { return !workspace->areaOf(uuid); }, [] {});
    trigger("action_Close_topology");
    ASSERT_TRUE(discard.run());
    ASSERT_TRUE(waitFor([&] { return !sentSince(*live, seq).isEmpty(); }));
    EXPECT_EQ(sentSince(*live, seq), QStringList{QStringLiteral("closeTopology")});

    // Still modified on the master.
    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    ASSERT_TRUE(waitFor([&] { return openNames(workspace) == QStringLiteral("Small lab *"); }));
    seq = live->lastSeq();
    saveFault(*live, FaultKind::Delay, "", "", 1500);
    Script save;
    save.step(
        "question", [&] { return questionBox() != nullptr; },
        [&] { questionBox()->button(QMessageBox::Save)->click(); });
    save.step(
        "save sent", [&] { return sentSince(*live, seq).contains(QStringLiteral("saveTopology")); },
        [&] {
            // Until the master answers, the topology stays and nothing else goes out.
            EXPECT_TRUE(workspace->areaOf(uuid));
            EXPECT_EQ(sentSince(*live, seq), QStringList{QStringLiteral("saveTopology")});
            EXPECT_EQ(window->runningRemoteProcesses(), 1);
        });
    save.step(
        "closed after the save", [&] { return !workspace->areaOf(uuid) && sentSince(*live, seq).size() == 3; }, [] {});
    trigger("action_Close_And_Unload_topology");
    ASSERT_TRUE(save.run());
    // Close and unload leave together once the save is answered; the master's threads
    // may log them in either order.
    QStringList sent = sentSince(*live, seq);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.takeFirst(), QStringLiteral("saveTopology"));
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QStringList{QStringLiteral("closeTopology"), QStringLiteral("unloadTopology")}));
    EXPECT_EQ(window->runningRemoteProcesses(), 0);
}

// Close and unload opens the catalog that follows once the action's handler has returned:
// the closed topology's objects are deleted from the event loop, and the catalog's modal
// loop, opened inside the handler, held thousands of them undeleted and walked them at
// each of its turns. The master hears the close and the unload, and the topology opens
// again.
TEST_F(SavingTest, UnloadingLetsTheTopologysObjectsGoBeforeTheCatalogOpens)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    const QUuid uuid = workspace->currentTopologyUuid();
    QsmClient::Topology* topology = QsmClient::Session::instance()->topologyManager()->topologyByUUID(uuid);
    ASSERT_TRUE(topology);
    QList<QPointer<QObject>> entries;
    for (QsmClient::GenericEntity* entity : topology->getEntities(true)) {
        if (entity->getEntry())
            entries << QPointer<QObject>(entity->getEntry());
    }
    ASSERT_FALSE(entries.isEmpty());
    const auto alive = [&] {
        return std::count_if(entries.cbegin(), entries.cend(),
                             [](const QPointer<QObject>& entry) { return !entry.isNull(); });
    };
    // This test answers the catalog itself.
    catalogCloser.stop();
    const long long seq = live->lastSeq();
    long long aliveWhenShown = -1;
    bool inHandler = false;
    bool shownInHandler = false;
    Script script;
    script.step(
        "catalog", [] { return visibleCatalog() != nullptr; },
        [&] {
            shownInHandler = inHandler;
            aliveWhenShown = alive();
            visibleCatalog()->reject();
        });
    script.step(
        "catalog closed", [] { return !visibleCatalog(); }, [] {});
    QAction* unload = windowAction(window, "action_Close_And_Unload_topology");
    ASSERT_TRUE(unload);
    QTimer::singleShot(0, unload, [&] {
        inHandler = true;
        unload->trigger();
        inHandler = false;
    });
    ASSERT_TRUE(script.run());
    catalogCloser.start(10);
    EXPECT_FALSE(shownInHandler) << "the catalog's loop ran inside the action's handler";
    EXPECT_EQ(aliveWhenShown, 0) << "of " << entries.size() << " entries";
    EXPECT_FALSE(workspace->areaOf(uuid));
    ASSERT_TRUE(waitFor([&] { return sentSince(*live, seq).size() == 2; }))
        << "sent: " << sentSince(*live, seq).join(QStringLiteral(", ")).toStdString();
    QStringList sent = sentSince(*live, seq);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QStringList{QStringLiteral("closeTopology"), QStringLiteral("unloadTopology")}));
    ASSERT_TRUE(waitFor([&] { return !QsmClient::Session::instance()->topologyManager()->topologyByUUID(uuid); }))
        << "the unloaded topology is still held";
    EXPECT_TRUE(open(QStringLiteral("Small lab"))) << "the unloaded topology did not open again";
}

// Close and unload of a topology with a machine running asks first, naming it, Cancel the
// default: Cancel keeps the topology open and the machine running, Unload closes and
// unloads it, and the machine is then stopped and undefined, as the box said.
TEST_F(SavingTest, CloseAndUnloadAsksBeforeStoppingWhatRuns)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    const QUuid uuid = workspace->currentTopologyUuid();
    const long long labId = topologyId(uuid);
    QsmClient::Topology* topology = QsmClient::Session::instance()->topologyManager()->topologyByUUID(uuid);
    ASSERT_TRUE(topology);
    QPointer<QsmClient::GenericEntity> pc;
    for (QsmClient::GenericEntity* entity : topology->getEntities(false)) {
        if (entity->getShortName() == QStringLiteral("lab-pc1"))
            pc = entity;
    }
    ASSERT_TRUE(pc);
    // By its entry's name: a topology loaded again numbers its entities anew.
    const auto remoteOf = [&](long long topology) -> std::shared_ptr<Qsm::EntityPrx> {
        for (const auto& entity : sync(other.topology(topology)->getEntitiesAsync())) {
            const auto entry = sync(entity->getEntryAsync());
            if (entry && entry->shortName == QStringLiteral("lab-pc1"))
                return entity;
        }
        return nullptr;
    };
    std::shared_ptr<Qsm::EntityPrx> remote = remoteOf(labId);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(sync(remote->defineAsync(QStringLiteral("node1"))));
    ASSERT_TRUE(sync(remote->startAsync()));
    ASSERT_TRUE(waitFor([&] { return pc && pc->getStatus() == Qsm::Status::Started; })) << "wait: lab-pc1 started";
    const QString asked = QStringLiteral("Do you want to close and unload the topology 'Small lab'?");

    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Unload")}) {
        const long long seq = live->lastSeq();
        Script script;
        script.step(
            "unload question", [&] { return visibleBox(asked) != nullptr; },
            [&] {
                QMessageBox* box = visibleBox(asked);
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Unload Topology"));
                EXPECT_EQ(box->textFormat(), Qt::PlainText);
                EXPECT_EQ(box->informativeText(),
                          QStringLiteral("Unloading stops and undefines the entities defined on a node: "
                                         "lab-pc1 (running)."));
                ASSERT_TRUE(box->defaultButton());
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
                if (answer == QStringLiteral("Unload"))
                    Qsv::Test::saveScreenshot(box, QStringLiteral("saving-unload-running"));
                QAbstractButton* press = TestSupport::findButton(box, answer);
                ASSERT_TRUE(press) << answer.toStdString();
                press->click();
            });
        script.step(
            "answered", [&] { return !visibleBox(asked); }, [] {});
        trigger("action_Close_And_Unload_topology");
        ASSERT_TRUE(script.run()) << answer.toStdString();
        if (answer == QStringLiteral("Cancel")) {
            EXPECT_TRUE(workspace->areaOf(uuid));
            EXPECT_TRUE(sentSince(*live, seq).isEmpty());
            EXPECT_EQ(sync(remote->getStatusAsync()), Qsm::Status::Started) << "Cancel stopped the machine";
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return sentSince(*live, seq).size() == 2; }))
            << "wait: close and unload sent, sent: " << sentSince(*live, seq).join(", ").toStdString();
        EXPECT_FALSE(workspace->areaOf(uuid));
    }
    // Loaded again, the machine is there, undefined.
    ASSERT_TRUE(waitFor([&] { return !sync(other.manager->getTopologiesAsync()).contains(labId); }))
        << "wait: Small lab unloaded on the master";
    const auto reloaded = sync(other.manager->loadTopologyAsync(other.entryId(QStringLiteral("Small lab"))));
    ASSERT_TRUE(reloaded);
    remote = remoteOf(sync(reloaded->getIdAsync()));
    ASSERT_TRUE(remote);
    EXPECT_EQ(sync(remote->getStatusAsync()), Qsm::Status::Undefined);
}

// Close All lists the modified topologies, all ticked; Cancel keeps them; the ticked one is
// saved and closed, the unticked one closed unsaved.
TEST_F(SavingTest, CloseAllListsTheModifiedTopologies)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    const QUuid smallLab = workspace->currentTopologyUuid();
    ASSERT_TRUE(open(QStringLiteral("Campus")));
    const QUuid campus = workspace->currentTopologyUuid();
    const long long campusId = topologyId(campus);
    // Small lab is not the current topology; its row still follows the master.
    QSignalSpy rowChanged(workspace->loadedTopologyModel(), &QAbstractItemModel::dataChanged);
    modifyElsewhere(smallLab);
    ASSERT_TRUE(waitFor([&] { return rowChanged.count() >= 1; }));
    EXPECT_EQ(rowChanged.at(0).at(0).toModelIndex().row(), 0);
    modifyElsewhere(campus);
    ASSERT_TRUE(waitFor([&] { return openNames(workspace) == QStringLiteral("Small lab *, Campus *"); }));

    const auto rows = [](TopologySaveAllDialog* dialog) {
        QStringList texts;
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lwModifiedTopo"));
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text() + (list->item(row)->checkState() == Qt::Checked ? "+" : "-");
        texts.sort();
        return texts;
    };
    long long seq = live->lastSeq();
    Script cancel;
    cancel.step(
        "save-all list", [&] { return visibleSaveAll() != nullptr; },
        [&] {
            TopologySaveAllDialog* dialog = visibleSaveAll();
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Topology"));
            EXPECT_EQ(rows(dialog), (QStringList{QStringLiteral("Campus+"), QStringLiteral("Small lab+")}));
            EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog, QStringLiteral("saving-save-all")).isEmpty());
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
    cancel.step(
        "answered", [&] { return !visibleSaveAll(); }, [] {});
    QTimer::singleShot(0, workspace, [&] { EXPECT_FALSE(workspace->closeAllTopologiesSlot(QUuid())); });
    ASSERT_TRUE(cancel.run());
    EXPECT_EQ(workspace->openTopologies().size(), 2);
    EXPECT_TRUE(sentSince(*live, seq).isEmpty());

    Script choose;
    choose.step(
        "save-all list", [&] { return visibleSaveAll() != nullptr; },
        [&] {
            TopologySaveAllDialog* dialog = visibleSaveAll();
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lwModifiedTopo"));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbDeselectAll")), Qt::LeftButton);
            EXPECT_EQ(rows(dialog), (QStringList{QStringLiteral("Campus-"), QStringLiteral("Small lab-")}));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbSelectAll")), Qt::LeftButton);
            EXPECT_EQ(rows(dialog), (QStringList{QStringLiteral("Campus+"), QStringLiteral("Small lab+")}));
            list->findItems(QStringLiteral("Campus"), Qt::MatchExactly).value(0)->setCheckState(Qt::Unchecked);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    choose.step(
        "both closed", [&] { return workspace->openTopologies().isEmpty(); }, [] {});
    trigger("action_Close_all_topologies");
    ASSERT_TRUE(choose.run());
    QStringList saved;
    for (const auto& call : live->calls(seq)) {
        if (call.operation == "saveTopology" || call.operation == "closeTopology")
            saved << QString::fromStdString(call.operation);
    }
    EXPECT_EQ(saved.count(QStringLiteral("saveTopology")), 1);
    EXPECT_EQ(saved.count(QStringLiteral("closeTopology")), 2);
    // Campus was closed unsaved: still modified on the master.
    EXPECT_TRUE(sync(other.topology(campusId)->isModifiedAsync()));
}

// Logout with a modified topology saves it under "Saving topologies..." and ends; the wait
// runs no loop of its own (input is not held) and does not spin. A failed save cancels the
// logout and the topology stays.
TEST_F(SavingTest, LogoutWaitsForTheSaveAndAFailedSaveCancelsIt)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    QUuid uuid = workspace->currentTopologyUuid();
    const long long id = topologyId(uuid);
    ASSERT_TRUE(modifiedElsewhere(uuid, QStringLiteral("Small lab")));
    saveFault(*live, FaultKind::Delay, "", "", 2000);
    const long long seq = live->lastSeq();

    double cpuAtStart = 0;
    std::optional<LoopPasses> passes;
    QElapsedTimer wall;
    bool pictured = false;
    const int outerLoops = QThread::currentThread()->loopLevel();
    Script logout;
    logout.step(
        "save-all list", [&] { return visibleSaveAll() != nullptr; },
        [&] { visibleSaveAll()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); });
    logout.step(
        "waiting", [&] { return visibleBox(QStringLiteral("Saving topologies...")) != nullptr; },
        [&] {
            EXPECT_EQ(QThread::currentThread()->loopLevel(), outerLoops) << "the wait holds input in a loop of its own";
            cpuAtStart = threadCpuSeconds();
            passes.emplace();
            wall.start();
            QTimer::singleShot(500, [&] {
                if (QMessageBox* box = visibleBox(QStringLiteral("Saving topologies...")))
                    pictured = !Qsv::Test::saveScreenshot(box, QStringLiteral("saving-logout-wait")).isEmpty();
            });
        });
    logout.step(
        "slept through the wait", [&] { return wall.isValid() && wall.elapsed() >= 1500; },
        [&] {
            const double elapsed = wall.elapsed() / 1000.0;
            const double cpu = threadCpuSeconds() - cpuAtStart;
            const double perSecond = passes->perSecond();
            passes.reset();
            EXPECT_TRUE(visibleBox(QStringLiteral("Saving topologies...")));
            EXPECT_LT(perSecond, LoopPasses::sleepingBound)
                << "the wait spins: " << perSecond << " loop passes a second, " << cpu << " s of CPU over " << elapsed
                << " s";
        });
    logout.step(
        "logged out", [&] { return QsmClient::Session::instance() == nullptr; }, [] {});
    // The window offers the login again; the next part runs in a new session.
    logout.step(
        "login dialog again", [&] { return dialogShown(); },
        [&] { typeLogin(server(), live->server().adminName(), live->server().adminPassword()); });
    logout.step(
        "connected again", [&] { return isConnected(); }, [] {});
    trigger("actionDisconnect");
    ASSERT_TRUE(logout.run());
    EXPECT_TRUE(pictured);
    const QStringList sent = sentSince(*live, seq);
    EXPECT_EQ(sent.value(0), QStringLiteral("saveTopology"));
    EXPECT_TRUE(sent.contains(QStringLiteral("closeTopology")));
    EXPECT_FALSE(sync(other.topology(id)->isModifiedAsync()));

    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    uuid = workspace->currentTopologyUuid();
    ASSERT_TRUE(modifiedElsewhere(uuid, QStringLiteral("Small lab")));
    Script refused;
    refuseTheSaveAll(refused);
    trigger("actionDisconnect");
    ASSERT_TRUE(refused.run());
    QCoreApplication::processEvents();
    EXPECT_TRUE(isConnected()) << "the logout was cancelled";
    EXPECT_TRUE(workspace->areaOf(uuid));
    EXPECT_EQ(openNames(workspace), QStringLiteral("Small lab *"));
    EXPECT_EQ(window->runningRemoteProcesses(), 0);
}

// A close refused by a failed save leaves the window open with its session, an area and
// a modified topology; deleting that window then ends the session with it, and the master
// sees every subscription of the session go.
TEST_F(SavingTest, AWindowWhoseCloseWasRefusedIsDeletedWithItsSessionOpen)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    const QUuid uuid = workspace->currentTopologyUuid();
    ASSERT_TRUE(modifiedElsewhere(uuid, QStringLiteral("Small lab")));
    bool closed = true;
    Script refused;
    refuseTheSaveAll(refused);
    QTimer::singleShot(0, window, [&] { closed = window->close(); });
    ASSERT_TRUE(refused.run());
    ASSERT_TRUE(waitFor([&] { return !closed; }));
    ASSERT_TRUE(isConnected());
    ASSERT_TRUE(workspace->areaOf(uuid));
    QPointer<QsmClient::Session> session = window->session();
    EXPECT_GT(live->control()->subscriptions("topologyCatalog"), 0);

    delete window;
    window = nullptr;
    workspace = nullptr;
    EXPECT_TRUE(waitFor([&] { return session.isNull() && QsmClient::Session::instance() == nullptr; }, 15000));
    for (const char* object : {"topoGateManager", "catalogImporter", "entityCatalog", "topologyCatalog"})
        EXPECT_TRUE(waitFor([&] { return live->control()->subscriptions(object) == 0; })) << object;
}

// Another client deletes the topology while its save waits at the master: the area goes
// with a box, and the save, let go after the deletion, only reports the failure. (Campus
// is gone for the tests after this one.)
TEST_F(SavingTest, ATopologyDeletedDuringADelayedSaveIsHarmless)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(open(QStringLiteral("Campus")));
    const QUuid uuid = workspace->currentTopologyUuid();
    const long long entryId = other.entryId(QStringLiteral("Campus"));
    ASSERT_TRUE(modifiedElsewhere(uuid, QStringLiteral("Campus")));
    // Held before it runs (a plain delay would run it at once and hold only the answer).
    saveFault(*live, FaultKind::Delay, "", "", -1);
    const long long seq = live->lastSeq();
    QSignalSpy failed(workspace, &TopologyWidget::topologySaveFailed);
    std::future<bool> deleted;
    Script script;
    script.step(
        "save sent", [&] { return sentSince(*live, seq).contains(QStringLiteral("saveTopology")); },
        [&] { deleted = other.manager->deleteTopologyAsync(entryId); });
    script.step(
        "deleted", [&] { return visibleBox(QStringLiteral("has been deleted")) != nullptr; },
        [&] {
            EXPECT_EQ(visibleBox(QStringLiteral("has been deleted"))->text(),
                      QStringLiteral("Topology \"Campus\" has been deleted."));
            EXPECT_FALSE(workspace->areaOf(uuid));
            visibleBox(QStringLiteral("has been deleted"))->accept();
            live->control()->releaseDropped();
        });
    script.step(
        "late failure", [&] { return visibleBox(QStringLiteral("Could not save topology")) != nullptr; },
        [&] { visibleBox(QStringLiteral("Could not save topology"))->accept(); });
    script.step(
        "announced", [&] { return failed.count() == 1; }, [] {});
    saveCurrent();
    ASSERT_TRUE(script.run());
    EXPECT_TRUE(deleted.get());
    EXPECT_TRUE(workspace->openTopologies().isEmpty());
    EXPECT_EQ(window->runningRemoteProcesses(), 0);
}

// The save-as dialog offers the session's topology storages; the entry's storage, named by
// its key or by the path the dialog itself writes, is chosen and cannot be changed.
TEST_F(SavingTest, SaveAsOffersTheStoragesAndKeepsTheEntrysOwn)
{
    ASSERT_TRUE(login());
    const QMap<QString, QString> storages = QsmClient::Session::instance()->topologyCatalogStorageMap();
    ASSERT_EQ(storages.value(QStringLiteral("local")), QStringLiteral("Local storage"));
    ASSERT_EQ(storages.value(QStringLiteral("shared")), QStringLiteral("Shared storage"));
    struct Case
    {
        const char* path;
        const char* shown;
        bool locked;
    };
    for (const Case& c : {Case{"local", "Local storage", true}, Case{"Shared storage:/", "Shared storage", true},
                          Case{"elsewhere", "Local storage", false}}) {
        SCOPED_TRACE(c.path);
        auto slice = std::make_shared<Qsm::TopologyEntry>();
        slice->shortName = QStringLiteral("Lab");
        slice->path = QString::fromLatin1(c.path);
        QsmClient::TopologyEntry entry(slice, QPixmap(), nullptr);
        TopologySaveDialog dialog(&entry, window);
        auto* paths = dialog.findChild<QComboBox*>(QStringLiteral("pathComboBox"));
        EXPECT_EQ(paths->count(), storages.size());
        EXPECT_EQ(paths->currentText(), QString::fromLatin1(c.shown));
        EXPECT_EQ(paths->isEnabled(), !c.locked);
        if (c.locked)
            continue;
        paths->setCurrentIndex(paths->findText(QStringLiteral("Shared storage")));
        dialog.show();
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(entry.getPath(), QStringLiteral("Shared storage:/"));
        EXPECT_EQ(entry.getShortName(), QStringLiteral("Lab"));
    }
}
