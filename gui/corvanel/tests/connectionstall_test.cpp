// A master that stalls behind its running router, and a router that goes, in the main
// window on a real display against the live stand-in: a stall keeps the sessions and their
// edits and is said in the status bar while it lasts; a lost connection names the
// topologies whose changes only the platform's loaded copy holds.
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/corvanel/tests/othertopology.h"

#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/connectionstatuswidget.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/topology/deletionjournal.h"
#include "libqsmclient/topology/topologymanager.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "strovex/client/sessionhelper.h"
#include "testsupport/stoppedprocess.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologylink.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <QDir>
#include <QListView>
#include <QSignalSpy>
#include <QTime>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace MainWindowTest;

namespace {

using Positions = QMap<int, QPoint>;

Positions positionsOf(const std::shared_ptr<Qsm::TopologyPrx>& topology)
{
    Positions positions;
    for (const auto& layout : sync(topology->getLayoutAsync()).entityLayouts)
        positions.insert(layout->entityId, QPoint(layout->x, layout->y));
    return positions;
}

} // namespace

class ConnectionStallTest : public OtherTopologySuite<ConnectionStallTest>
{
protected:
    void TearDown() override
    {
        if (workspace && window->session()) {
            for (const QUuid& uuid : workspace->openTopologies())
                workspace->closeTopologySlot(uuid, true);
        }
        MainWindowSuite::TearDown();
        saveAndUnloadOthers();
    }

    // Drags the entity `entityId` of `area` by `by`, as a user does.
    static void drag(TopologyViewArea* area, qint64 entityId, QPoint by)
    {
        EntityGraphics* item = area->entityGraphics().value(entityId);
        ASSERT_TRUE(item);
        TopologyView* view = area->topologyView();
        // In the middle of the view: grabbed where the user sees it, with room to move.
        view->centerOn(item);
        QCoreApplication::processEvents();
        const QPoint grab = view->mapFromScene(item->sceneBoundingRect().center());
        ASSERT_TRUE(view->viewport()->rect().contains(grab));
        Qsv::Test::dragWithMouse(view->viewport(), grab, grab + by);
    }

    static qint64 firstEntity(TopologyViewArea* area)
    {
        const QList<qint64> ids = area->entityGraphics().keys();
        return ids.isEmpty() ? 0 : *std::min_element(ids.begin(), ids.end());
    }

    QString statusText() const
    {
        auto* status = window->findChild<ConnectionStatusWidget*>();
        auto* label = status ? status->findChild<QLabel*>(QStringLiteral("messageLabel")) : nullptr;
        return label ? Qsv::Test::shownText(label) : QString();
    }
};

// The master stopped for 10 s, then continued, while this window and a second client each
// hold an unsaved move: both sessions stay, both say within 5 s that the platform does not
// answer (the window in its status bar, with the time it stopped answering) and stop
// saying it once it answers, no box comes, the window takes a drag meanwhile, and every
// move is on the master after, the topologies still modified.
TEST_F(ConnectionStallTest, AStalledMasterCostsNoSessionAndNoEditAndIsSaidWhileItLasts)
{
    ASSERT_TRUE(login());
    TopologyViewArea* area = open(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    const QUuid labUuid = workspace->currentTopologyUuid();
    QsmClient::Topology* lab = QsmClient::Session::instance()->topologyManager()->topologyByUUID(labUuid);
    ASSERT_TRUE(lab);
    const auto labOnMaster = other.topology(lab->topologyId());
    const Positions labSeed = positionsOf(labOnMaster);
    const qint64 moved = firstEntity(area);
    drag(area, moved, QPoint(40, 30));
    ASSERT_TRUE(waitFor([&] { return openNames(workspace) == QStringLiteral("Small lab *"); }))
        << openNames(workspace).toStdString();
    ASSERT_TRUE(waitFor([&] { return positionsOf(labOnMaster) != labSeed; }))
        << "wait: the window's move on the master";

    // The second client's own unsaved move, in another topology.
    const auto campus = sync(other.manager->loadTopologyAsync(other.entryId(QStringLiteral("Campus"))));
    ASSERT_TRUE(campus);
    const auto campusLayouts = sync(campus->getLayoutAsync()).entityLayouts;
    ASSERT_FALSE(campusLayouts.isEmpty());
    auto campusMove = std::make_shared<Qsm::EntityLayout>(*campusLayouts.first());
    campusMove->x += 17;
    sync(campus->updateEntityLayoutAsync(campusMove));
    ASSERT_TRUE(sync(campus->isModifiedAsync()));
    const Positions campusBefore = positionsOf(campus);
    const Positions labBefore = positionsOf(labOnMaster);

    QSignalSpy otherStalled(other.helper.data(), &Strovex::SessionHelper::notAnswering);
    QSignalSpy otherAnswering(other.helper.data(), &Strovex::SessionHelper::answering);
    QSignalSpy otherLost(other.helper.data(), &Strovex::SessionHelper::disconnected);
    QSignalSpy windowLost(window, &QsvMainWindow::sessionDisconnected);
    BoxCounter boxes;
    const QString connectedText = statusText();
    ASSERT_TRUE(connectedText.startsWith(QStringLiteral("Connected"))) << connectedText.toStdString();

    const auto master = pid_t(live->server().masterProcessId());
    ASSERT_GT(master, 0);
    const QString stoppedAt = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    ASSERT_EQ(::kill(master, SIGSTOP), 0);
    const std::shared_ptr<void> resumed(nullptr, [master](void*) { ::kill(master, SIGCONT); });
    ASSERT_TRUE(waitFor([&] { return TestSupport::allThreadsStopped(master); }, 10000)) << "wait: the master stopped";
    QElapsedTimer stopped;
    stopped.start();

    const QString said = QStringLiteral("The platform has not answered since ");
    ASSERT_TRUE(waitFor([&] { return statusText().startsWith(said); }, 5000))
        << "wait: the window's line within 5 s; shown: " << statusText().toStdString();
    const QString line = statusText();
    // The time it stopped answering: the first refresh left unanswered, at most a second
    // or so after the stop.
    const QTime since = QTime::fromString(line.mid(said.size()), QStringLiteral("HH:mm:ss"));
    ASSERT_TRUE(since.isValid()) << line.toStdString();
    const int late = QTime::fromString(stoppedAt, QStringLiteral("HH:mm:ss")).secsTo(since);
    EXPECT_GE(late, 0) << line.toStdString();
    EXPECT_LE(late, 3) << line.toStdString();
    EXPECT_TRUE(waitFor([&] { return otherStalled.count() == 1; }, std::max<qint64>(0, 5000 - stopped.elapsed())))
        << "wait: the second client's stall within 5 s";
    EXPECT_TRUE(windowAction(window, "actionDisconnect")->isEnabled());
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("stall-not-answering")).isEmpty());

    // The window takes input meanwhile: a drag, whose move waits at the router.
    drag(area, moved, QPoint(-25, 20));
    waitFor([&] { return stopped.elapsed() >= 10000; }, 11000);
    EXPECT_EQ(windowLost.count(), 0);
    EXPECT_EQ(otherLost.count(), 0);
    ASSERT_EQ(::kill(master, SIGCONT), 0);

    EXPECT_TRUE(waitFor([&] { return statusText().startsWith(QStringLiteral("Connected")); }, 15000))
        << "wait: the line cleared once the master answers; shown: " << statusText().toStdString();
    EXPECT_TRUE(waitFor([&] { return otherAnswering.count() == 1; }, 15000)) << "wait: the second client's answer";
    EXPECT_EQ(statusText(), connectedText);
    EXPECT_TRUE(window->session() && window->session()->connected());
    EXPECT_TRUE(other.helper->isConnected());
    EXPECT_EQ(windowLost.count(), 0);
    EXPECT_EQ(otherLost.count(), 0);
    EXPECT_EQ(otherStalled.count(), 1) << "one stall, told once";
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QStringLiteral(" | ")).toStdString();

    // Every edit is there: the second client's as it was, the window's first move and the
    // one made while the master was stopped.
    EXPECT_EQ(positionsOf(campus), campusBefore);
    EXPECT_TRUE(sync(campus->isModifiedAsync()));
    EXPECT_TRUE(waitFor([&] { return positionsOf(labOnMaster).value(int(moved)) != labBefore.value(int(moved)); }))
        << "wait: the move made during the stall on the master";
    Positions labAfter = positionsOf(labOnMaster);
    EXPECT_NE(labAfter.value(int(moved)), labSeed.value(int(moved)));
    labAfter.remove(int(moved));
    Positions labOthers = labBefore;
    labOthers.remove(int(moved));
    EXPECT_EQ(labAfter, labOthers);
    EXPECT_TRUE(sync(labOnMaster->isModifiedAsync()));
    EXPECT_EQ(openNames(workspace), QStringLiteral("Small lab *"));
}

// The router killed while a topology open here holds an unsaved move: the session ends
// at once, and the loss box, first saying the connection was lost, names that topology and
// where its changes are, a line the Logs have too. A move the master has taken is kept by
// its loaded topology, and is there, unsaved, at the next login through the router started
// again; one sent while the master was stopped may never have reached it. A topology
// loaded here only because another client opened it is not named.
TEST_F(ConnectionStallTest, AKilledRouterEndsTheSessionAndTheLossBoxNamesTheUnsavedTopology)
{
    struct Case
    {
        const char* name;
        bool masterStopped;
        QString line;
    };
    const Case cases[] = {
        {"a move the master took", false,
         QStringLiteral("\"Small lab\" has changes that are not saved: a platform still running keeps them while "
                        "the topology stays loaded, one that stopped has lost them; open it after logging in again "
                        "and save it.")},
        {"a move sent to a stopped master", true,
         QStringLiteral("\"Small lab\": its last moves had not reached the platform when the connection went and "
                        "may be lost: open it after logging in again, check it and save it.")},
    };
    bool first = true;
    // The move the master took before the first loss, and where it put the entity.
    qint64 keptEntity = 0;
    QPoint keptAt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window opens the login itself at its start; later the test asks for it.
        if (!first)
            QTimer::singleShot(0, window, &QsvMainWindow::connectTriggered);
        first = false;
        ASSERT_TRUE(login());
        TopologyViewArea* area = open(QStringLiteral("Small lab"));
        ASSERT_TRUE(area);
        QsmClient::TopologyManager* manager = QsmClient::Session::instance()->topologyManager();
        QsmClient::Topology* lab = manager->topologyByUUID(workspace->currentTopologyUuid());
        ASSERT_TRUE(lab);
        if (keptEntity) {
            EXPECT_EQ(openNames(workspace), QStringLiteral("Small lab *"));
            EXPECT_EQ(positionsOf(other.topology(lab->topologyId())).value(int(keptEntity)), keptAt);
        }
        // Another client's unsaved move in a topology this window shows nothing of.
        const QUuid campusUuid = other.uuid(QStringLiteral("Campus"));
        const auto campus = sync(other.manager->loadTopologyAsync(other.entryId(QStringLiteral("Campus"))));
        auto campusMove = std::make_shared<Qsm::EntityLayout>(*sync(campus->getLayoutAsync()).entityLayouts.first());
        campusMove->x += 17;
        sync(campus->updateEntityLayoutAsync(campusMove));
        ASSERT_TRUE(waitFor([&] {
            QsmClient::Topology* loaded = manager->topologyByUUID(campusUuid);
            return loaded && loaded->isModified();
        })) << "wait: the other client's topology, modified, in this client";

        const qint64 moved = firstEntity(area);
        const QPoint movedFrom = positionsOf(other.topology(lab->topologyId())).value(int(moved));
        const auto master = pid_t(live->server().masterProcessId());
        const std::shared_ptr<void> resumed(nullptr, [master](void*) { ::kill(master, SIGCONT); });
        if (c.masterStopped) {
            ASSERT_EQ(::kill(master, SIGSTOP), 0);
            ASSERT_TRUE(waitFor([&] { return TestSupport::allThreadsStopped(master); }, 10000))
                << "wait: the master stopped";
        }
        drag(area, moved, QPoint(40, 30));
        if (c.masterStopped) {
            ASSERT_TRUE(waitFor([&] { return lab->unconfirmedEdits() > 0; })) << "wait: the move sent";
        } else {
            ASSERT_TRUE(waitFor([&] { return openNames(workspace) == QStringLiteral("Small lab *"); }))
                << openNames(workspace).toStdString();
            ASSERT_TRUE(waitFor([&] { return lab->unconfirmedEdits() == 0; })) << "wait: the move taken by the master";
            keptEntity = moved;
            keptAt = positionsOf(other.topology(lab->topologyId())).value(int(moved));
            EXPECT_NE(keptAt, movedFrom);
        }

        const QString lost = QStringLiteral("Connection to server lost.");
        LogMessageModel* log = window->logMessageModel();
        const int killedAt = log->rowCount();
        QElapsedTimer sinceKill;
        qint64 toldAfterMs = -1;
        Script script;
        script.step(
            "killed", [] { return true; },
            [&] {
                sinceKill.start();
                ::kill(pid_t(live->server().routerProcessId()), SIGKILL);
            });
        script.step(
            "the loss box naming the topology", [&] { return visibleBox(lost) != nullptr; },
            [&] {
                toldAfterMs = sinceKill.elapsed();
                QMessageBox* box = visibleBox(lost);
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Connection lost"));
                EXPECT_TRUE(box->text().startsWith(lost)) << box->text().toStdString();
                auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                ASSERT_TRUE(informative);
                EXPECT_EQ(Qsv::Test::shownText(informative).toStdString(), c.line.toStdString());
                QStringList logged;
                for (int row = killedAt; row < log->rowCount(); ++row)
                    logged << log->index(row).data().toString();
                EXPECT_EQ(logged.filter(c.line).size(), 1) << logged.join(QLatin1Char('\n')).toStdString();
                EXPECT_FALSE(Qsv::Test::saveScreenshot(
                                 box, QStringLiteral("stall-loss-names-unsaved-%1").arg(c.masterStopped ? 2 : 1))
                                 .isEmpty());
                ::kill(master, SIGCONT);
                other = TopologyTesting::OtherClient();
                QString error;
                ASSERT_TRUE(live->server().restartRouter(&error)) << error.toStdString();
                QTest::keyClick(box, Qt::Key_Return);
            },
            30000);
        script.step(
            "the login after the box", [&] { return dialogShown(); }, [&] { dialog()->reject(); });
        ASSERT_TRUE(script.run());
        // At once: a closed connection, not a refresh's bound or a session timeout.
        EXPECT_GE(toldAfterMs, 0);
        EXPECT_LT(toldAfterMs, Strovex::SessionPoller::refreshTimeoutMs) << toldAfterMs << " ms";
    }
}

// The router killed at each step of a deletion made from the catalog, that step's request
// held at the master: the loss box names the deletion and its step whichever the window
// hears first, the connection's end or the step's failed call, and the Logs say so once,
// never as a refusal of the master's. The next login's catalog asks about it.
TEST_F(ConnectionStallTest, ARouterKilledAtEachStepOfADeletionHasTheLossBoxNameItAndItsStep)
{
    const auto& steps = TopologyTesting::deletionSteps;
    catalogCloser.stop();
    bool first = true;
    int made = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.held);
        if (!first)
            QTimer::singleShot(0, window, &QsvMainWindow::connectTriggered);
        first = false;
        {
            Script script;
            typeAdminLogin(script);
            script.step(
                "the catalog after the login", [] { return visibleCatalog() != nullptr; },
                [] { visibleCatalog()->reject(); });
            script.step(
                "connected", [&] { return !visibleCatalog() && isConnected(); }, [] {});
            ASSERT_TRUE(script.run());
        }
        if (!other.manager)
            ASSERT_TRUE(other.start(*live));
        // Two access points of entries of their own and a wire between them, stored, loaded nowhere.
        const QString name = QStringLiteral("Killed at %1").arg(++made);
        ASSERT_EQ(other.storeWiredPair(name, QStringLiteral("killed-ap-%1").arg(made)).size(), 2);
        const QUuid uuid = other.uuid(name);
        ASSERT_TRUE(waitFor([&] {
            return QsmClient::Session::instance()
                && QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(uuid);
        })) << "wait: the new topology in this client's catalog";

        const QString lost = QStringLiteral("Connection to server lost.");
        const QString cut = QStringLiteral("Deleting '%1' was cut while %2:").arg(name, QLatin1String(s.phrase));
        LogMessageModel* log = window->logMessageModel();
        int loggedFrom = 0;
        long long seq = 0;
        Script script;
        script.step(
            "Open", [] { return true; },
            [&] { QTimer::singleShot(0, window, [this] { windowAction(window, "action_Open_topology")->trigger(); }); });
        script.step(
            "the catalog", [] { return visibleCatalog() != nullptr; },
            [&] {
                auto* list = visibleCatalog()->findChild<QListView*>(QStringLiteral("listView"));
                const QModelIndexList hits = list->model()->match(list->model()->index(0, 0), Qt::EditRole, name, 1,
                                                                  Qt::MatchExactly);
                ASSERT_EQ(hits.size(), 1);
                list->selectionModel()->select(hits.first(), QItemSelectionModel::ClearAndSelect);
            });
        script.step(
            "Delete on",
            [] { return visibleCatalog()->findChild<QAction*>(QStringLiteral("deleteAction"))->isEnabled(); },
            [&] {
                // The step's request reaches the master at once; its answer would come long after the cut.
                live->addFault("", s.held, StandinControl::FaultKind::Delay, 1, 30000);
                seq = live->lastSeq();
                QAction* remove = visibleCatalog()->findChild<QAction*>(QStringLiteral("deleteAction"));
                QTimer::singleShot(0, remove, [remove] { ASSERT_TRUE(Qsv::Test::triggerAsUser(remove)); });
            });
        script.step(
            "the question", [] { return visibleBox(QStringLiteral("Delete the topology")) != nullptr; },
            [&] {
                for (QAbstractButton* button : visibleBox(QStringLiteral("Delete the topology"))->buttons())
                    if (button->text() == QStringLiteral("Delete topology and its &entities in catalog"))
                        QTimer::singleShot(0, button, &QAbstractButton::click);
            });
        script.step(
            "the step's request at the master",
            [&] {
                for (const auto& call : live->calls(seq))
                    if (call.operation == s.held)
                        return true;
                return false;
            },
            [&] {
                loggedFrom = log->rowCount();
                ::kill(pid_t(live->server().routerProcessId()), SIGKILL);
            },
            30000);
        script.step(
            "the loss box", [&] { return visibleBox(lost) != nullptr; },
            [&] {
                QMessageBox* box = visibleBox(lost);
                auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                ASSERT_TRUE(informative);
                const QString said = Qsv::Test::shownText(informative);
                EXPECT_TRUE(said.startsWith(cut)) << said.toStdString();
                QStringList logged;
                // What a user reads: the developer's debug lines aside.
                for (int row = loggedFrom; row < log->rowCount(); ++row)
                    if (const QString line = log->index(row).data().toString();
                        !line.contains(QStringLiteral("] Debug - ")))
                        logged << line;
                EXPECT_EQ(logged.filter(cut).size(), 1) << logged.join(QLatin1Char('\n')).toStdString();
                EXPECT_EQ(logged.filter(QStringLiteral("the master did not")), QStringList());
                EXPECT_EQ(logged.filter(QStringLiteral("refused")), QStringList());
                live->resetFaults();
                other = TopologyTesting::OtherClient();
                QString error;
                ASSERT_TRUE(live->server().restartRouter(&error)) << error.toStdString();
                QTest::keyClick(box, Qt::Key_Return);
            },
            60000);
        script.step(
            "the login after the box", [&] { return dialogShown(); }, [&] { dialog()->reject(); });
        ASSERT_TRUE(script.run());
        // The note is what the next login asks about; this test asks no more of it.
        ASSERT_FALSE(QsmClient::DeletionJournal::folder().isEmpty());
        QDir notes(QsmClient::DeletionJournal::folder());
        EXPECT_EQ(notes.entryList({QStringLiteral("*.json")}, QDir::Files).size(), 1);
        for (const QString& file : notes.entryList({QStringLiteral("*.json")}, QDir::Files))
            notes.remove(file);
    }
}

// Properties asked while the master is stopped: the pointer shows the wait; the router
// going meanwhile ends the session, and no properties dialog opens over the loss box.
TEST_F(ConnectionStallTest, PropertiesAskedDuringAStallOpenNothingOnceTheSessionIsLost)
{
    ASSERT_TRUE(login());
    TopologyViewArea* area = open(QStringLiteral("Small lab"));
    ASSERT_TRUE(area);
    area->scene()->clearSelection();
    EntityGraphics* item = area->entityGraphics().value(firstEntity(area));
    ASSERT_TRUE(item);
    item->setSelected(true);
    QAction* properties = workspace->entityPropertiesAction();
    ASSERT_TRUE(waitFor([&] { return properties->isEnabled(); })) << "wait: Properties on";
    QString why;
    ASSERT_TRUE(Qsv::Test::userCanTrigger(properties, &why)) << why.toStdString();
    const auto master = pid_t(live->server().masterProcessId());
    const std::shared_ptr<void> resumed(nullptr, [master](void*) { ::kill(master, SIGCONT); });
    ASSERT_EQ(::kill(master, SIGSTOP), 0);
    ASSERT_TRUE(waitFor([&] { return TestSupport::allThreadsStopped(master); }, 10000)) << "wait: the master stopped";
    // As the user presses it during the stall (its rights were answered before).
    properties->trigger();
    EXPECT_NE(QApplication::overrideCursor(), nullptr) << "nothing shows the wait for the master";
    // Any properties dialog that shows is seen, and closed so that the test goes on.
    QStringList opened;
    QTimer watching;
    QObject::connect(&watching, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<EntryPropertiesDialog*>(top); dialog && dialog->isVisible()) {
                opened << dialog->windowTitle();
                dialog->reject();
            }
        }
    });
    watching.start(10);
    const QString lost = QStringLiteral("Connection to server lost.");
    Script script;
    script.step(
        "killed", [] { return true; }, [&] { ::kill(pid_t(live->server().routerProcessId()), SIGKILL); });
    script.step(
        "the loss box", [&] { return visibleBox(lost) != nullptr; },
        [&] {
            ::kill(master, SIGCONT);
            other = TopologyTesting::OtherClient();
            QString error;
            ASSERT_TRUE(live->server().restartRouter(&error)) << error.toStdString();
            QTest::keyClick(visibleBox(lost), Qt::Key_Return);
        },
        30000);
    script.step(
        "the login after the box", [&] { return dialogShown(); }, [&] { dialog()->reject(); });
    ASSERT_TRUE(script.run());
    // Nor later, once the session has had its moment to say it was lost.
    EXPECT_FALSE(waitFor([&] { return !opened.isEmpty(); }, 2500)) << opened.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the pointer still waits";
}
