// The main window's connection life cycle on a real display against the live stand-in
// behind the real router (TLS): login typed into the real dialog, the loading window,
// logout, a killed router, the "Saving topologies..." wait, and late Ice work.
#include "common/helpers/rightslist.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/jobs/jobmanager.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/common/corvanelstatusbar.h"
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"
#include "gui/shared/widgets/connectiondialog/infodialog.h"
#include "gui/shared/widgets/importdialog/importdialog.h"
#include "gui/shared/widgets/isomanagerdialog/isomanagerdialog.h"
#include "gui/shared/widgets/logmessage/logmessagemodel.h"
#include "gui/shared/widgets/topologycatalog/topologylistwidget.h"
#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "gui/shared/widgets/topologytabs/topologytabbarcontent.h"
#include "gui/shared/widgets/topologytoolbar/topologytoolbars.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"
#include "gui/shared/widgets/topologywidget/overlay.h"
#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"
#include "gui/shared/widgets/topologywidget/topologystartwidget.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "gui/shared/widgets/usbmanagerdialog/usbmanagerdialog.h"
#include "gui/shared/widgets/zoomingview/zoompreview.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/rights/lockableobject.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/slice/master.h"
#include "strovex/slice/usermanager.h"
#include "testsupport/clientsuite.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace Qsv;
using namespace MainWindowTest;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

template<typename Window>
Window* shown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* typed = qobject_cast<Window*>(widget); typed && typed->isVisible())
            return typed;
    return nullptr;
}

// The step of `script` that waits until the catalog's "Small lab" shows its five entities in
// `workspace`, then runs `then`.
void whenSmallLabDrawn(Script& script, TopologyWidget* workspace, std::function<void()> then)
{
    script.step(
        "Small lab drawn",
        [workspace] { return workspace->currentArea() && workspace->currentArea()->entityGraphics().size() == 5; },
        std::move(then));
}

int shownBoxes()
{
    int boxes = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        boxes += qobject_cast<QMessageBox*>(widget) && widget->isVisible();
    return boxes;
}

} // namespace

class LifeCycleTest : public MainWindowTest::MainWindowSuite<LifeCycleTest>
{
protected:
    // Logged in as the administrator, the ISO manager opened and its Add clicked;
    // beforeAdd runs just before the click.
    void loginAndAddAnIso(Script& script, std::function<void()> beforeAdd = {})
    {
        typeAdminLogin(script);
        script.step(
            "connected", [&] { return isConnected(); },
            [&] {
                // Queued: the manager runs a modal loop of its own.
                QTimer::singleShot(0, window, [this] {
                    ASSERT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "action_Iso_Manager")));
                });
            });
        // Add is off until the master has answered its right.
        script.step(
            "the ISO manager with Add usable",
            [] {
                auto* dialog = shown<IsoManagerDialog>();
                auto* add = dialog ? dialog->findChild<QPushButton*>(QStringLiteral("addButton")) : nullptr;
                return add && add->isEnabled();
            },
            [beforeAdd] {
                auto* add = shown<IsoManagerDialog>()->findChild<QPushButton*>(QStringLiteral("addButton"));
                ASSERT_TRUE(add);
                if (beforeAdd)
                    beforeAdd();
                QTimer::singleShot(0, add, &QPushButton::click);
            });
    }

    // Logged in as the administrator with the session's load held at the job manager until
    // the faults are reset; atHeldLoad runs once the loading box shows that step.
    void loginWithTheLoadHeld(Script& script, std::function<void()> atHeldLoad)
    {
        script.step(
            "login dialog", [&] { return dialogShown(); },
            [&] {
                live->addFault("master", "getJobManager", FaultKind::Drop);
                typeLogin(server(), live->server().adminName(), live->server().adminPassword());
            });
        script.step(
            "loading at the job manager",
            [&] {
                return window->loadingDialog() && window->loadingDialog()->shownText().contains(QStringLiteral("Job"));
            },
            std::move(atHeldLoad));
    }

    // After a loss: a fresh platform, then the loss box closed as the user does.
    void restartAndClose(QMessageBox* lostBox)
    {
        live->stop();
        QString error;
        ASSERT_TRUE(live->start(&error)) << error.toStdString();
        live->login(&error).reset();
        QTest::keyClick(lostBox, Qt::Key_Return);
    }
};

TEST_F(LifeCycleTest, TypedLoginShowsLoadingStepsAndConnectsOnce)
{
    QSignalSpy connected(window, &QsvMainWindow::sessionConnected);
    QStringList actionsAtConnected;
    QObject::connect(window, &QsvMainWindow::sessionConnected, window, [&] {
        for (const char* name :
             {"actionConnect", "actionDisconnect", "actionSettings", "actionPlatform_Monitor", "actionUser_Manager"}) {
            actionsAtConnected << QStringLiteral("%1=%2").arg(name).arg(windowAction(window, name)->isEnabled());
        }
    });
    Script script;
    loginWithTheLoadHeld(script, [&] {
        const QString shown = window->loadingDialog()->shownText();
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^Loading Session Step:\\[\\d+/18\\] Loading ")).match(shown).hasMatch())
            << shown.toStdString();
        // Logged in but not loaded: the status bar and the Account menu say so, not
        // "Disconnected".
        EXPECT_EQ(windowAction(window, "actionConnectionStatus")->text(), QStringLiteral("Loading ..."));
        EXPECT_EQ(window->corvanelStatusBar()->connectionStatusWidget()->text(), QStringLiteral("Loading ..."));
        EXPECT_FALSE(Qsv::Test::saveScreenshot(window->loadingDialog(), QStringLiteral("lifecycle-loading")).isEmpty());
        live->resetFaults();
    });
    script.step(
        "connected", [&] { return isConnected(); }, [] {});
    ASSERT_TRUE(script.run());

    const QString status = QStringLiteral("Connected (%1@127.0.0.1)").arg(live->server().adminName());
    EXPECT_EQ(windowAction(window, "actionConnectionStatus")->text(), status);
    EXPECT_EQ(window->corvanelStatusBar()->findChild<QLabel*>(QStringLiteral("messageLabel"))->text(), status);
    EXPECT_EQ(actionsAtConnected,
              QStringList({QStringLiteral("actionConnect=0"), QStringLiteral("actionDisconnect=1"),
                           QStringLiteral("actionSettings=1"), QStringLiteral("actionPlatform_Monitor=1"),
                           QStringLiteral("actionUser_Manager=1")}));
    // The history remembers the server and the user.
    EXPECT_TRUE(dialog()->history().recentServers().contains(server()));
    EXPECT_EQ(dialog()->history().recentUsernames(server()).value(0), live->server().adminName());
    QCoreApplication::processEvents();
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("lifecycle-connected")).isEmpty());
    EXPECT_EQ(connected.count(), 1);
}

// A session load aborted by the user leaves the status bar at "Disconnected", not at the
// load's "Loading ...".
TEST_F(LifeCycleTest, AnAbortedSessionLoadSaysDisconnected)
{
    Script script;
    loginWithTheLoadHeld(script, [&] {
        EXPECT_EQ(window->corvanelStatusBar()->connectionStatusWidget()->text(), QStringLiteral("Loading ..."));
        auto* abort = window->loadingDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Abort);
        QTest::mouseClick(abort, Qt::LeftButton);
    });
    script.step(
        "aborted", [&] { return !window->loadingDialog() && !window->session(); },
        [&] {
            live->resetFaults();
            EXPECT_EQ(windowAction(window, "actionConnectionStatus")->text(), QStringLiteral("Disconnected"));
            EXPECT_EQ(window->corvanelStatusBar()->connectionStatusWidget()->text(), QStringLiteral("Disconnected"));
        });
    EXPECT_TRUE(script.run());
}

TEST_F(LifeCycleTest, WrongPasswordAbortAndCancelledLogin)
{
    QSignalSpy* failed = nullptr;
    BoxCounter boxes;
    // A server that accepts the connection and never answers: the login waits until Abort.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString silentServer = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    const QString denied = QStringLiteral("Permission denied");
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); },
        [&] {
            failed = new QSignalSpy(dialog(), &ConnectionDialog::connectFailed);
            typeLogin(server(), live->server().adminName(), QStringLiteral("wrong"));
        });
    script.step(
        "error box", [&] { return visibleBox(denied) != nullptr; },
        [&] {
            EXPECT_FALSE(
                Qsv::Test::saveScreenshot(visibleBox(denied), QStringLiteral("lifecycle-wrong-password")).isEmpty());
            visibleBox(denied)->accept();
        });
    script.step(
        "connect enabled again", [&] { return failed->count() == 1 && connectButtonOf()->isEnabled(); },
        [&] {
            EXPECT_TRUE(dialog()->isVisible());
            EXPECT_FALSE(window->session());
            EXPECT_FALSE(window->loadingDialog());
            boxes.texts.clear();
            typeLogin(silentServer, QStringLiteral("nobody"), QStringLiteral("secret"));
        });
    script.step(
        "waiting login", [&] { return window->loadingDialog() && !connectButtonOf()->isEnabled(); },
        [&] {
            auto* abort = window->loadingDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Abort);
            QTest::mouseClick(abort, Qt::LeftButton);
        });
    script.step(
        "aborted", [&] { return connectButtonOf()->isEnabled() && !window->loadingDialog(); },
        [&] {
            QCoreApplication::processEvents();
            EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(failed->count(), 1);
            EXPECT_TRUE(dialog()->isVisible());
            // The cancelled login left no trace in the history.
            EXPECT_FALSE(dialog()->history().recentServers().contains(silentServer));
            dialog()->reject();
        });
    EXPECT_TRUE(script.run());
    delete failed;
    EXPECT_FALSE(window->session());
    EXPECT_TRUE(windowAction(window, "actionConnect")->isEnabled());
}

// A step whose action throws fails its scenario with the exception's text, runs no later
// step, and leaves the window as a failed step does: its login dialog closed, a new login
// getting in.
TEST_F(LifeCycleTest, AThrowingStepFailsItsScenarioInWordsAndTheWindowLogsInAfter)
{
    bool laterRan = false;
    Script throwing;
    throwing.step(
        "login dialog", [&] { return dialogShown(); },
        // The stand-in refuses a held call with no operation named.
        [&] { live->addFault("", "", FaultKind::Drop, -1); });
    throwing.step(
        "never", [] { return true; }, [&] { laterRan = true; });
    testing::TestPartResultArray failures;
    bool ran = true;
    {
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        ran = throwing.run();
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(laterRan);
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("step \"login dialog\" threw: "), std::string::npos) << message;
    EXPECT_NE(message.find("ControlError"), std::string::npos) << message;
    EXPECT_TRUE(waitFor([&] { return !dialogShown(); }, 10000)) << "wait: the login dialog closed";
    live->resetFaults();

    Script login;
    login.step(
        "connect usable", [&] { return !dialogShown() && windowAction(window, "actionConnect")->isEnabled(); },
        [&] {
            // Queued: the login dialog runs a modal loop of its own.
            QTimer::singleShot(
                0, window, [this] { EXPECT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "actionConnect"))); });
        });
    login.step(
        "login dialog again", [&] { return dialogShown(); },
        [&] { typeLogin(server(), live->server().adminName(), live->server().adminPassword()); });
    login.step(
        "connected", [&] { return isConnected(); }, [] {});
    EXPECT_TRUE(login.run());
}

// A master that takes the login and then never answers (the session's first calls
// dropped): the login waits with its Abort usable, ends at its time limit in one sentence,
// and once the master answers again the same dialog logs in.
TEST_F(LifeCycleTest, AMasterThatNeverAnswersEndsTheLoginAtItsLimitAndAbortWorksMeanwhile)
{
    BoxCounter boxes;
    const QString silent = QStringLiteral("does not answer");
    const auto sessionAsked = [&] {
        for (const auto& call : live->calls())
            if (call.objectName == "session")
                return true;
        return false;
    };
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); },
        [&] {
            live->control()->clearCalls();
            // Every first question of a login gets no answer, and holds no thread of the
            // master meanwhile.
            for (const char* operation : {"ice_isA", "getMaster", "getInfo"})
                live->addFault("session", operation, FaultKind::Drop, -1);
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "the login waiting for the master's first answers",
        [&] { return window->loadingDialog() && !connectButtonOf()->isEnabled() && sessionAsked(); },
        [&] {
            auto* abort = window->loadingDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Abort);
            ASSERT_TRUE(abort && abort->isEnabled());
            QTest::mouseClick(abort, Qt::LeftButton);
        });
    // The user's click is served during the wait: the login ends at once, not at its limit.
    script.step(
        "aborted, the dialog usable",
        [&] { return connectButtonOf()->isEnabled() && !window->loadingDialog() && dialogShown(); },
        [&] {
            EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
            EXPECT_FALSE(window->session());
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        },
        10000);
    script.step(
        "the login ended by its time limit", [&] { return visibleBox(silent) != nullptr; },
        [&] {
            QMessageBox* box = visibleBox(silent);
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_TRUE(label);
            const QString shown = Qsv::Test::shownText(label);
            EXPECT_TRUE(shown.startsWith(QStringLiteral("The platform at %1 does not answer").arg(server())))
                << shown.toStdString();
            EXPECT_FALSE(shown.contains(QLatin1String("Exception"))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QLatin1String("password"))) << shown.toStdString();
            EXPECT_FALSE(Qsv::Test::saveScreenshot(box, QStringLiteral("login-master-silent")).isEmpty());
            QTest::keyClick(box, Qt::Key_Return);
        },
        90000);
    script.step(
        "connect enabled after the failure",
        [&] {
            return dialogShown() && connectButtonOf()->isEnabled() && !window->loadingDialog() && !visibleBox(silent);
        },
        [&] {
            live->resetFaults();
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "connected once the master answers", [&] { return isConnected(); }, [] {});
    ASSERT_TRUE(script.run());
    EXPECT_EQ(boxes.texts.size(), 1) << boxes.texts.join(QLatin1Char('|')).toStdString();
}

// A login whose first answers fail in ways no table names: a sentence, never the
// exception, and the dialog takes the next login.
TEST_F(LifeCycleTest, ALoginWhoseFirstAnswersFailEndsInASentenceAndTheNextOneGetsIn)
{
    const QString failed = QStringLiteral("The login failed: ");
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); },
        [&] {
            live->addFault("session", "getInfo", FaultKind::Fail, 1, 0, "::Ice::ObjectNotExistException");
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "the failure's box", [&] { return visibleBox(failed) != nullptr; },
        [&] {
            QMessageBox* box = visibleBox(failed);
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_TRUE(label);
            const QString shown = Qsv::Test::shownText(label);
            for (const char* raw : {"Exception", "::", ".cpp"})
                EXPECT_FALSE(shown.contains(QLatin1String(raw))) << shown.toStdString();
            EXPECT_FALSE(box->detailedText().isEmpty());
            QTest::keyClick(box, Qt::Key_Return);
        });
    script.step(
        "connect enabled again",
        [&] {
            return dialogShown() && connectButtonOf()->isEnabled() && !window->loadingDialog() && !visibleBox(failed);
        },
        [&] { typeLogin(server(), live->server().adminName(), live->server().adminPassword()); });
    script.step(
        "connected", [&] { return isConnected(); }, [] {});
    ASSERT_TRUE(script.run());
}

// The master down behind a running router: the router refuses the login for want of
// anyone to ask, which the box tells apart from a wrong password; with the platform back,
// the dialog logs in.
TEST_F(LifeCycleTest, AMasterDownBehindTheRouterIsToldAsSuchNotAsAWrongPassword)
{
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); },
        [&] {
            ::kill(pid_t(live->server().masterProcessId()), SIGKILL);
            ASSERT_TRUE(waitFor([&] { return live->server().masterProcessId() == 0; }, 10000))
                << "the killed master still runs after 10 s";
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "the refusal", [&] { return visibleBox(QString()) != nullptr; },
        [&] {
            QMessageBox* box = visibleBox(QString());
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_TRUE(label);
            const QString shown = Qsv::Test::shownText(label);
            EXPECT_EQ(shown,
                      QStringLiteral("The router at %1 answers, but the server's platform is not running or "
                                     "not answering: try again later or ask its administrator.")
                          .arg(server()));
            EXPECT_FALSE(shown.contains(QLatin1String("password")));
            EXPECT_TRUE(box->detailedText().contains(QLatin1String("internal server error")))
                << box->detailedText().toStdString();
            EXPECT_FALSE(Qsv::Test::saveScreenshot(box, QStringLiteral("login-master-down")).isEmpty());
            QTest::keyClick(box, Qt::Key_Return);
        });
    script.step(
        "the login again, with the platform back",
        [&] { return dialogShown() && connectButtonOf()->isEnabled() && !visibleBox(QString()); },
        [&] {
            live->stop();
            QString error;
            ASSERT_TRUE(live->start(&error)) << error.toStdString();
            live->login(&error).reset();
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "connected", [&] { return isConnected(); }, [] {});
    ASSERT_TRUE(script.run());
}

// The login dialog's box for a disabled account says so, once the master has the right
// password; a wrong password and an unknown name show one text, the name aside.
TEST_F(LifeCycleTest, ADisabledAccountIsToldAsSuchAndOtherRefusalsReadAlike)
{
    struct Attempt
    {
        QString name;
        QString password;
        QString shown; // the box's text, the typed name as <name>
        QString boxClass;
    };
    Attempt attempts[] = {
        {QStringLiteral("walker_1"), QStringLiteral("pw-walker-1-9d"), {}, {}},
        {QStringLiteral("walker_1"), QStringLiteral("wrong"), {}, {}},
        {QStringLiteral("nobody_7"), QStringLiteral("pw-walker-1-9d"), {}, {}},
    };
    const QString denied = QStringLiteral("Permission denied");
    Script script;
    // Added once the window's login dialog is open: a wait before it would run the
    // window's first Connect, whose modal loop no step could then end.
    script.step(
        "the disabled account added", [&] { return dialogShown(); },
        [&] {
            QString error;
            const auto admin = live->login(&error);
            ASSERT_TRUE(admin) << error.toStdString();
            const auto users = sync(admin->master()->getUserManagerAsync());
            auto paused = std::make_shared<Strovex::User>();
            paused->name = QStringLiteral("walker_1");
            paused->isEnabled = false;
            ASSERT_GT(sync(users->addUserAsync(paused, QStringLiteral("pw-walker-1-9d"))), 0);
        });
    for (Attempt& attempt : attempts) {
        script.step(
            "login dialog", [&] { return dialogShown() && connectButtonOf()->isEnabled(); },
            [&] { typeLogin(server(), attempt.name, attempt.password); });
        script.step(
            "refusal box", [&] { return visibleBox(denied) != nullptr; },
            [&] {
                QMessageBox* box = visibleBox(denied);
                attempt.boxClass = QString::fromLatin1(box->metaObject()->className());
                auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                attempt.shown = label ? Qsv::Test::shownText(label).replace(attempt.name, QStringLiteral("<name>"))
                                      : QString();
                QTest::keyClick(box, Qt::Key_Return);
            });
    }
    ASSERT_TRUE(script.run());
    dialog()->reject();
    for (const Attempt& attempt : attempts)
        EXPECT_EQ(attempt.boxClass, QStringLiteral("QMessageBox"));
    EXPECT_TRUE(attempts[0].shown.startsWith(QStringLiteral("Permission denied: User <name> is disabled.")))
        << attempts[0].shown.toStdString();
    EXPECT_TRUE(attempts[1].shown.contains(QLatin1String("did not accept this user name and password")))
        << attempts[1].shown.toStdString();
    EXPECT_EQ(attempts[2].shown, attempts[1].shown);
}

TEST_F(LifeCycleTest, LogoutReopensLoginOnceAndReleasesSubscriptions)
{
    std::unique_ptr<ShowCounter> shows;
    BoxCounter boxes;
    QStringList order;
    // A script that stops while connected leaves the logout to the window's close in the
    // tear-down, after this frame: the recording ends with it.
    QObject recording;
    QObject::connect(window, &QsvMainWindow::sessionDisconnecting, &recording,
                     [&] { order << QStringLiteral("disconnecting"); });
    QObject::connect(window, &QsvMainWindow::sessionDisconnected, &recording,
                     [&] { order << QStringLiteral("disconnected"); });
    Script script;
    typeAdminLogin(script);
    script.step(
        "connected", [&] { return isConnected(); },
        [&] {
            EXPECT_GT(live->control()->subscriptions("topoGateManager"), 0);
            shows = std::make_unique<ShowCounter>(dialog());
            boxes.texts.clear();
            ASSERT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "actionDisconnect")));
        });
    script.step(
        "login dialog again", [&] { return dialogShown(); },
        [&] {
            QCoreApplication::processEvents(); // a second login dialog would be queued by now
            EXPECT_EQ(shows->shows, 1);
            EXPECT_EQ(order, QStringList({QStringLiteral("disconnecting"), QStringLiteral("disconnected")}));
            EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(windowAction(window, "actionConnectionStatus")->text(), QStringLiteral("Disconnected"));
            EXPECT_TRUE(windowAction(window, "actionConnect")->isEnabled());
            EXPECT_FALSE(windowAction(window, "actionDisconnect")->isEnabled());
            // Every object the session followed lets it go: no count is left on the master.
            StandinControl::SubscriptionCounts left;
            EXPECT_TRUE(waitFor([&] {
                left = live->control()->subscribedObjects();
                return left.empty();
            })) << "still subscribed after logout: "
                << CorvanelTest::subscribedText(left);
            // After logout the four Tools actions are disabled.
            for (QAction* action : {windowAction(window, "action_Import"), windowAction(window, "action_Iso_Manager"),
                                    window->createEntityAction(), window->topologyGatesAction()}) {
                EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
            }
            dialog()->reject();
        });
    EXPECT_TRUE(script.run());
}

TEST_F(LifeCycleTest, IceWorkArrivingAfterLogoutRunsHarmlessly)
{
    std::weak_ptr<Ice::Communicator> communicator;
    QPointer<QObject> receiver = new QObject;
    // Shared with the replies, which a script that stops early leaves to come after this
    // frame.
    const auto replied = std::make_shared<bool>(false);
    const auto answered = std::make_shared<bool>(false);
    Script script;
    typeAdminLogin(script);
    script.step(
        "connected", [&] { return isConnected(); },
        [&] {
            auto helper = window->session()->sessionHelper();
            communicator = helper->communicator();
            auto master = Ice::uncheckedCast<Qsm::MasterPrx>(helper->master());
            // A reply that comes after the logout, for a receiver that goes with the session.
            live->addFault("master", "getJobManager", FaultKind::Delay, 1, 1500);
            auto callback = QsmClient::guarded(receiver.data(), [replied](const auto&) { *replied = true; });
            master->getJobManagerAsync(
                [answered, callback](const std::shared_ptr<Qsm::JobManagerPrx>& prx) mutable {
                    *answered = true;
                    callback(prx);
                },
                [answered](std::exception_ptr) { *answered = true; });
            QObject::connect(window, &QsvMainWindow::sessionDisconnected, receiver.data(), &QObject::deleteLater);
            ASSERT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "actionDisconnect")));
        });
    script.step(
        "login dialog again", [&] { return dialogShown(); }, [&] { dialog()->reject(); });
    ASSERT_TRUE(script.run());
    // Every unit of Ice work runs, the guarded one drops its call, and the communicator ends.
    EXPECT_TRUE(waitFor([&] { return *answered; }, 10000));
    EXPECT_TRUE(receiver.isNull());
    EXPECT_FALSE(*replied);
    EXPECT_TRUE(waitFor([&] { return communicator.expired(); }, 15000));

    // A unit posted to the window after the logout runs once.
    const auto runs = std::make_shared<int>(0); // the window may run it after this frame
    QCoreApplication::postEvent(window, new Strovex::DispatchEvent([runs] { ++*runs; }));
    EXPECT_TRUE(waitFor([&] { return *runs == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(*runs, 1);
}

TEST_F(LifeCycleTest, SavingWaitSleepsAndAFailedSaveCancelsTheClose)
{
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); }, [&] { dialog()->reject(); });
    ASSERT_TRUE(script.run());
    // An end after the count is back at 0 leaves it at 0.
    window->remoteProcessEnded();
    EXPECT_EQ(window->runningRemoteProcesses(), 0);

    window->remoteProcessStarted(QString(), QStringLiteral("save 1"));
    window->remoteProcessStarted(QString(), QStringLiteral("save 2"));
    window->remoteProcessEnded();
    ASSERT_EQ(window->runningRemoteProcesses(), 1);
    bool pictured = false;
    QObject picturing; // a close that returns early must not leave the timer running
    QTimer::singleShot(1000, &picturing, [&] {
        if (QMessageBox* box = visibleBox(QStringLiteral("Saving topologies..."))) {
            pictured = !Qsv::Test::saveScreenshot(box, QStringLiteral("lifecycle-saving")).isEmpty();
        }
    });
    QTimer::singleShot(2000, window, [&] { window->_closeTopologiesFailedSlot(); });
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = threadCpuSeconds();
    std::optional<LoopPasses> passes(std::in_place);
    const bool closed = window->close();
    const double perSecond = passes->perSecond();
    passes.reset();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double elapsed = wall.elapsed() / 1000.0;
    EXPECT_GE(elapsed, 1.9);
    EXPECT_LT(perSecond, LoopPasses::sleepingBound)
        << "the wait spins: " << perSecond << " loop passes a second, " << cpu << " s of CPU over " << elapsed << " s";
    EXPECT_TRUE(pictured);
    // The save failed: the window stays open.
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->runningRemoteProcesses(), 0);
}

// A user without the entity-creation right: "Create a new entity" is locked while the
// other Tools actions are offered, Import opening its dialog; the administrator's grant
// and revoke, pushed by the master, unlock and lock it in the running session.
TEST_F(LifeCycleTest, ToolsActionsFollowTheUsersRights)
{
    auto admin = RightsTest::adminClient(*live);
    const long long userId = RightsTest::addUser(*admin, QStringLiteral("gui-limited"), RightsTest::limitedPassword,
                                                 {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(userId, 0);
    const QString self = QStringLiteral("u.%1").arg(userId);
    QAction* create = window->createEntityAction();
    QAction* gates = window->topologyGatesAction();
    QAction* import = windowAction(window, "action_Import");
    QAction* isos = windowAction(window, "action_Iso_Manager");
    for (QAction* action : {create, gates, import, isos}) {
        EXPECT_FALSE(action->isEnabled()) << "before any login: " << action->text().toStdString();
    }
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); },
        [&] { typeLogin(server(), QStringLiteral("gui-limited"), RightsTest::limitedPassword); });
    script.step(
        "connected", [&] { return isConnected(); },
        [&] {
            EXPECT_FALSE(create->isEnabled());
            EXPECT_FALSE(gates->isEnabled());
            EXPECT_TRUE(import->isEnabled());
            EXPECT_TRUE(isos->isEnabled());
            EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("lifecycle-limited-user")).isEmpty());
            QTimer::singleShot(0, import, &QAction::trigger);
        });
    // Tools > Import opens the import dialog over the window.
    script.step(
        "import dialog",
        [] {
            auto* shown = qobject_cast<Qsv::ImportDialog*>(QApplication::activeModalWidget());
            return shown && shown->isVisible();
        },
        [&] {
            auto* shown = qobject_cast<Qsv::ImportDialog*>(QApplication::activeModalWidget());
            EXPECT_EQ(shown->parentWidget(), window);
            shown->reject();
            EXPECT_TRUE(admin->aclManager()->setACL(self, self, {RightsTest::rightId(*admin, RIGHT_ENTITY_CREATE)}, 1));
        });
    script.step(
        "granted", [&] { return create->isEnabled(); },
        [&] {
            EXPECT_FALSE(gates->isEnabled());
            EXPECT_TRUE(admin->aclManager()->removeACL(self, self));
        },
        15000);
    script.step(
        "revoked", [&] { return !create->isEnabled(); },
        [&] {
            EXPECT_TRUE(window->session());
            ASSERT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "actionDisconnect")));
        },
        15000);
    script.step(
        "logged out", [&] { return dialogShown(); },
        [&] {
            // Also once the ended session's manager has gone.
            EXPECT_TRUE(waitFor([] { return QsmClient::LockableObjectManager::current() == nullptr; }));
            for (QAction* action : {create, gates, import, isos}) {
                EXPECT_FALSE(action->isEnabled()) << "after logout: " << action->text().toStdString();
            }
            dialog()->reject();
        });
    EXPECT_TRUE(script.run());
    for (QAction* action : {create, gates, import, isos}) {
        EXPECT_FALSE(action->isEnabled()) << "after logout: " << action->text().toStdString();
    }
}

// The platform's "operator" may not create entities: the demo shows the lock.
TEST_F(LifeCycleTest, OperatorSeesCreateEntityLocked)
{
    QAction* create = window->createEntityAction();
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); },
        [&] { typeLogin(server(), live->server().operatorName(), live->server().operatorPassword()); });
    script.step(
        "connected", [&] { return isConnected(); }, [] {});
    // The right of "Create a new entity" is decided once the next action is registered.
    script.step(
        "rights read",
        [&] {
            auto* manager = QsmClient::LockableObjectManager::current();
            return manager
                && manager->isRegistered(dynamic_cast<QsmClient::LockableObject*>(window->topologyGatesAction()));
        },
        [&] {
            EXPECT_FALSE(create->isEnabled());
            EXPECT_TRUE(windowAction(window, "action_Import")->isEnabled());
            ASSERT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "actionDisconnect")));
        });
    script.step(
        "logged out", [&] { return dialogShown(); }, [&] { dialog()->reject(); });
    EXPECT_TRUE(script.run());
}

// A session lost while its windows are open takes them with it: the ISO manager and the
// file dialog it opened close, so that nothing is left acting on the dead session, and the
// loss box shows alone. The suite's server is started again for the next login.
TEST_F(LifeCycleTest, ALostSessionClosesTheWindowsThatActOnIt)
{
    const QString lost = QStringLiteral("Connection to server lost.");
    const auto shownIsoManager = [] { return shown<IsoManagerDialog>(); };
    const auto shownFileDialog = [] { return shown<QFileDialog>(); };
    Script script;
    loginAndAddAnIso(script);
    script.step(
        "its file dialog", [&] { return shownFileDialog() != nullptr; },
        [&] {
            EXPECT_FALSE(
                Qsv::Test::saveScreenshot(shownFileDialog(), QStringLiteral("lifecycle-iso-file-dialog")).isEmpty());
            ::kill(pid_t(live->server().routerProcessId()), SIGKILL);
        });
    script.step(
        "the loss box alone, the session's windows gone",
        [&] { return visibleBox(lost) && !shownIsoManager() && !shownFileDialog(); },
        [&] {
            EXPECT_EQ(shownBoxes(), 1);
            EXPECT_EQ(QApplication::activeModalWidget(), visibleBox(lost));
            EXPECT_FALSE(
                Qsv::Test::saveScreenshot(window, QStringLiteral("lifecycle-loss-closed-iso-manager")).isEmpty());
            restartAndClose(visibleBox(lost));
        },
        30000);
    script.step(
        "the login after the box", [&] { return dialogShown(); },
        [&] {
            EXPECT_FALSE(shownIsoManager());
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "connected again", [&] { return isConnected(); }, [&] { EXPECT_FALSE(shownIsoManager()); });
    ASSERT_TRUE(script.run());
}

// The router is killed while an image uploads (its first chunk held at the master): the
// loss box alone says which upload stopped and through which address, the exception
// goes under its details and into the log, and no other box follows.
TEST_F(LifeCycleTest, AnUploadCutByTheLostConnectionIsSaidInTheLossBox)
{
    const QString lost = QStringLiteral("Connection to server lost.");
    QTemporaryDir images;
    ASSERT_TRUE(images.isValid());
    {
        QFile image(images.filePath(QStringLiteral("big.iso")));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        // Read as an ISO 9660 image by the client: its signature in the first descriptor.
        QByteArray content(8 * 1024 * 1024, 'i');
        content.replace(16 * 2048, 6, QByteArray("\001CD001"));
        ASSERT_TRUE(image.write(content) == content.size());
    }
    const auto shownIsoManager = [] { return shown<IsoManagerDialog>(); };
    const auto shownFileDialog = [] { return shown<QFileDialog>(); };
    long long since = 0;
    const auto chunkHeld = [&] {
        for (const auto& call : live->calls(since))
            if (call.operation == "writeFile")
                return true;
        return false;
    };
    LogMessageModel* log = window->logMessageModel();
    const auto logged = [&](const QString& text) {
        for (int row = 0; row < log->rowCount(); ++row)
            if (log->index(row).data().toString().contains(text))
                return true;
        return false;
    };
    const QString sentence = QStringLiteral("The upload of big.iso stopped because the connection to %1 was lost.")
                                 .arg(server());
    Script script;
    loginAndAddAnIso(script, [&] {
        since = live->lastSeq();
        live->addFault("", "writeFile", FaultKind::Delay, 1, -1);
    });
    script.step(
        "its file dialog", [&] { return shownFileDialog() != nullptr; },
        [&] {
            QFileDialog* files = shownFileDialog();
            files->setDirectory(images.path());
            auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* buttons = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_TRUE(edit && buttons && buttons->button(QDialogButtonBox::Open));
            edit->setText(QStringLiteral("big.iso"));
            QTimer::singleShot(0, buttons->button(QDialogButtonBox::Open), &QPushButton::click);
        });
    script.step(
        "the first chunk held at the master", [&] { return !shownFileDialog() && chunkHeld(); },
        [&] { ::kill(pid_t(live->server().routerProcessId()), SIGKILL); });
    script.step(
        "the loss box alone, naming the upload",
        [&] { return visibleBox(lost) && !shownIsoManager() && logged(sentence); },
        [&] {
            QMessageBox* box = visibleBox(lost);
            EXPECT_EQ(shownBoxes(), 1);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Connection lost"));
            auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            ASSERT_TRUE(informative);
            EXPECT_EQ(Qsv::Test::shownText(informative), sentence);
            // The upload's end in words, the server named.
            EXPECT_TRUE(box->detailedText().contains(QLatin1String("failed: The connection to 127.0.0.1:")))
                << box->detailedText().toStdString();
            EXPECT_FALSE(box->detailedText().contains(QLatin1String("Ice::"))) << box->detailedText().toStdString();
            EXPECT_FALSE(Qsv::Test::shownText(informative).contains(QLatin1String("Ice::")));
            // One Logs line tells the cut upload: no second one blames the master.
            QStringList told;
            for (int row = 0; row < log->rowCount(); ++row) {
                const QModelIndex at = log->index(row);
                if (at.data(LogMessageModel::TypeRole).toInt() != LogMessageItem::Debug
                    && at.data(LogMessageModel::FullTextRole).toString().contains(QLatin1String("big.iso")))
                    told << at.data(LogMessageModel::FullTextRole).toString();
            }
            ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
            EXPECT_TRUE(told.first().endsWith(sentence)) << told.first().toStdString();
            EXPECT_FALSE(Qsv::Test::saveScreenshot(box, QStringLiteral("lifecycle-upload-cut-by-loss")).isEmpty());
            restartAndClose(box);
        },
        30000);
    script.step(
        "the login after the box", [&] { return dialogShown(); },
        [&] {
            EXPECT_EQ(shownBoxes(), 0) << "no box of the upload after the loss's";
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "connected again", [&] { return isConnected(); },
        [&] { EXPECT_EQ(shownBoxes(), 0) << "no box of the upload after the new login"; });
    ASSERT_TRUE(script.run());
}

// A read of the loading that the master fails is said in the Logs dock once, in words:
// what failed ("Reading the open sessions") and why, no code name, no exception's text.
TEST_F(LifeCycleTest, AFailedLoadingReadIsSaidInWordsInTheLogsDock)
{
    LogMessageModel* log = window->logMessageModel();
    int loginAt = 0;
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); },
        [&] {
            live->addFault("SessionManager", "getSessions", FaultKind::Fail, -1, 0, "::Ice::UnknownException",
                           "disk full");
            loginAt = log->rowCount();
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "connected", [&] { return isConnected(); },
        [&] {
            live->resetFaults();
            QStringList told;
            QStringList raw;
            for (int row = loginAt; row < log->rowCount(); ++row) {
                // What the Logs dock shows by default: no debug lines.
                if (log->index(row).data(LogMessageModel::TypeRole).toInt() == LogMessageItem::Debug)
                    continue;
                const QString text = log->index(row).data().toString();
                if (text.contains(QLatin1String("disk full")))
                    told << text;
                for (const char* forbidden : {"UserManager", "src/", ".cpp:", "::Ice::", "Exception"})
                    if (text.contains(QLatin1String(forbidden)))
                        raw << text;
            }
            ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(told.first().endsWith(
                QLatin1String(" - Reading the open sessions: The master could not do it: disk full.")))
                << told.first().toStdString();
            EXPECT_TRUE(raw.isEmpty()) << raw.join(QLatin1Char('\n')).toStdString();
        });
    ASSERT_TRUE(script.run());
}

// Last: the router is killed, and the suite's server is started again for the new login.
// The loss box shows alone: the login waits until the user has closed it, and the new
// session leaves no box of the loss behind.
TEST_F(LifeCycleTest, RouterKillShowsLossAndLoginAgainWorks)
{
    const QString lost = QStringLiteral("Connection to server lost.");
    LogMessageModel* log = window->logMessageModel();
    int killedAt = 0;
    QString serverBefore;
    QString passwordBefore;
    const auto loginAskedSinceKill = [&] {
        for (int row = killedAt; row < log->rowCount(); ++row) {
            if (log->index(row).data().toString().contains(QLatin1String("connectTriggered")))
                return true;
        }
        return false;
    };
    Script script;
    typeAdminLogin(script);
    script.step(
        "connected", [&] { return isConnected(); },
        [&] {
            killedAt = log->rowCount();
            serverBefore = server();
            passwordBefore = live->server().adminPassword();
            ::kill(pid_t(live->server().routerProcessId()), SIGKILL);
        });
    script.step(
        "lost box alone, the login asked for", [&] { return visibleBox(lost) && loginAskedSinceKill(); },
        [&] {
            EXPECT_FALSE(dialogShown()) << "the login waits for the box";
            EXPECT_EQ(QApplication::activeModalWidget(), visibleBox(lost));
            EXPECT_EQ(visibleBox(lost)->windowTitle(), QStringLiteral("Connection lost"));
            // The box's sentence, once, as a Logs line of the failure.
            QStringList told;
            for (int row = killedAt; row < log->rowCount(); ++row) {
                const QModelIndex line = log->index(row);
                if (line.data().toString().endsWith(QLatin1String(" - ") + lost))
                    told << QString::number(line.data(LogMessageModel::TypeRole).toInt());
            }
            EXPECT_EQ(told, QStringList{QString::number(LogMessageItem::Critical)});
            EXPECT_EQ(windowAction(window, "actionConnectionStatus")->text(), QStringLiteral("Connection lost"));
            EXPECT_FALSE(windowAction(window, "actionDisconnect")->isEnabled());
            EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("lifecycle-connection-lost")).isEmpty());
            restartAndClose(visibleBox(lost));
        },
        30000);
    script.step(
        "the login after the box", [&] { return dialogShown(); },
        [&] {
            EXPECT_FALSE(visibleBox(lost));
            // The calls that fail on the dead session, and its end, are said in one plain line.
            QStringList failures;
            int unreachable = 0;
            for (int row = killedAt; row < log->rowCount(); ++row) {
                const QString text = log->index(row).data().toString();
                // What the Logs dock shows by default: no debug lines.
                if (log->index(row).data(LogMessageModel::TypeRole).toInt() == LogMessageItem::Debug)
                    continue;
                for (const char* raw : {"exception", "src/", ".cpp:", "::Ice::", "Exception"})
                    if (text.contains(QLatin1String(raw)))
                        failures << text;
                unreachable += text.contains(QLatin1String("What needs the master fails until the next login"));
            }
            EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
            EXPECT_LE(unreachable, 1);
            // The dialog is still filled in, as the README says (the suite's server comes
            // back on another port, whose login is typed).
            ConnectionDialog* login = dialog();
            EXPECT_EQ(login->findChild<QLineEdit*>(QStringLiteral("serverEdit"))->text(), serverBefore);
            EXPECT_EQ(login->findChild<QComboBox*>(QStringLiteral("userNameEdit"))->currentText(),
                      live->server().adminName());
            EXPECT_EQ(login->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->text(), passwordBefore);
            typeLogin(server(), live->server().adminName(), live->server().adminPassword());
        });
    script.step(
        "connected again", [&] { return isConnected(); }, [&] { EXPECT_FALSE(visibleBox(lost)); });
    ASSERT_TRUE(script.run());
    QCoreApplication::processEvents();
    EXPECT_TRUE(isConnected());
    EXPECT_TRUE(windowAction(window, "actionDisconnect")->isEnabled());
    EXPECT_TRUE(windowAction(window, "actionConnectionStatus")->text().startsWith(QLatin1String("Connected (")));
}

// After login the catalog opens over the quick-start page; topologies load into pages,
// switch, come to the front again instead of loading twice, show " *" while modified and
// close when the master unloads them; logout goes back to the quick-start page.
TEST_F(LifeCycleTest, TakingReadWriteAccessMakesTheOtherDisplaysReadOnlyAndReopensTheConsole)
{
    using RemoteAccess::RemoteManager;
    catalogCloser.stop();
    // Consoles of a worker that needs no SPICE server.
    RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                    {VanehubTest::TestWorker::staticMetaObject, false});
    RemoteManager* manager = RemoteManager::instance();
    ASSERT_TRUE(manager);
    TopologyTesting::OtherClient other;
    TopologyWidget* workspace = window->topologyWidget();
    QPointer<QsmClient::GenericEntity> domain;
    std::shared_ptr<Qsm::EntityPrx> remote;
    long long seq = 0;
    QStringList order;
    std::unique_ptr<MessageCapture> capture;
    // A script that stops with the console open leaves its end to the tear-down's logout.
    QObject recording;
    QObject::connect(manager, &RemoteManager::connectionEnded, &recording, [&] { order << QStringLiteral("ended"); });
    QObject::connect(manager, &RemoteManager::connectionOpened, &recording, [&] { order << QStringLiteral("opened"); });
    auto readOnlyCalls = [&] {
        int count = 0;
        for (const auto& call : live->calls(seq))
            count += call.objectName == "entity-" + std::to_string(domain->getId())
                && call.operation == "setAllDisplaysAsRO";
        return count;
    };

    Script script;
    loginAndLoad(script, QStringLiteral("Small lab"));
    whenSmallLabDrawn(script, workspace, [&] {
        for (QsmClient::GenericEntity* entity : workspace->currentArea()->topology()->getEntities(false))
            if (entity->iceId() == QString::fromStdString(Qsm::DomainEntry::ice_staticId()))
                domain = entity;
        ASSERT_TRUE(domain);
        ASSERT_TRUE(other.start(*live));
        const auto topology = other.topology(workspace->currentArea()->topology()->topologyId());
        for (const auto& entity : sync(topology->getEntitiesAsync()))
            if (sync(entity->getIdAsync()) == domain->getId())
                remote = entity;
        ASSERT_TRUE(remote);
        ASSERT_TRUE(sync(remote->defineAsync(QStringLiteral("node1"))));
    });
    script.step(
        "defined", [&] { return domain && domain->getStatus() == Qsm::Status::Stopped; },
        [&] { ASSERT_TRUE(sync(remote->startAsync())); });
    script.step(
        "started", [&] { return domain && domain->getStatus() == Qsm::Status::Started; },
        [&] { workspace->currentArea()->createRemoteAccess({domain.data()}); });
    script.step(
        "console open", [&] { return manager->hasClient(domain->getId()); },
        [&] {
            seq = live->lastSeq();
            order.clear();
            MainRemoteDisplayBar* bar = window->findChild<TopologyTabBarContent*>()->currentBar();
            ASSERT_TRUE(bar);
            Q_EMIT bar->RWTaken(domain->getId());
        });
    script.step(
        "reopened", [&] { return order.size() == 2; },
        [&] {
            EXPECT_EQ(order, (QStringList{QStringLiteral("ended"), QStringLiteral("opened")}));
            EXPECT_EQ(readOnlyCalls(), 1);
            EXPECT_TRUE(manager->hasClient(domain->getId()));
            // Refused by the master: said in the log, and the console stays as it is.
            live->addFault("entity-" + std::to_string(domain->getId()), "setAllDisplaysAsRO", FaultKind::Fail, 1, 0,
                           "::Qsm::RightError");
            order.clear();
            capture = std::make_unique<MessageCapture>();
            Q_EMIT window->findChild<TopologyTabBarContent*>()->currentBar()->RWTaken(domain->getId());
        });
    script.step(
        "refusal logged",
        [&] { return capture && !capture->texts(QtCriticalMsg).filter(QStringLiteral("read/write")).isEmpty(); },
        [&] {
            EXPECT_TRUE(capture->texts(QtCriticalMsg)
                            .filter(QStringLiteral("read/write"))
                            .first()
                            .startsWith(QStringLiteral("Unable to take read/write access: ")));
            EXPECT_TRUE(order.isEmpty());
            live->resetFaults();
            sync(remote->stopAsync());
            QTimer::singleShot(0, windowAction(window, "actionDisconnect"), &QAction::trigger);
        });
    script.step(
        "logged out", [&] { return QsmClient::Session::instance() == nullptr; }, [] {});
    EXPECT_TRUE(script.run());
    capture.reset();
    if (remote) {
        EXPECT_TRUE(waitFor([&] { return sync(remote->getStatusAsync()) == Qsm::Status::Stopped; }))
            << "clean-up: the machine never stopped";
        sync(remote->undefineAsync());
    }
    if (other.manager) {
        for (const long long id : sync(other.manager->getTopologiesAsync()))
            sync(other.manager->unloadTopologyAsync(id));
    }
}

// A window sized for a small screen keeps its size when the first topology opens: what
// the topology brings (tabs, docks filled, the view) fits the room it had.
TEST_F(LifeCycleTest, OpeningTheFirstTopologyKeepsTheWindowsSize)
{
    catalogCloser.stop();
    TopologyWidget* workspace = window->topologyWidget();
    int drawn = 0;
    // A load still running when this frame ends (a failed step) ends in the tear-down.
    QObject counting;
    QObject::connect(workspace, &TopologyWidget::topologyOpened, &counting, [&](QsmClient::Topology* topology) {
        QObject::connect(workspace->areaOf(topology->getUuid()), &TopologyViewArea::loadingEnded, &counting,
                         [&] { ++drawn; });
    });
    // 632 px high, or as little as the window may be: any growth then shows.
    const QSize small(1024, qMin(632, window->minimumSizeHint().height()));
    window->resize(small);
    // What asks for room, for the failure message.
    const auto hints = [&] {
        QStringList parts;
        parts << QStringLiteral("window %1").arg(window->minimumSizeHint().height());
        for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isVisible())
                parts << QStringLiteral("%1:%2").arg(child->objectName()).arg(child->minimumSizeHint().height());
        }
        return parts.join(QLatin1Char(' ')).toStdString();
    };
    std::string before;
    Script script;
    // Waited for inside the steps: the window's login dialog opens during any wait.
    script.step(
        "the window at 1024 x 632", [&] { return window->size() == small; }, [&] { before = hints(); }, 5000);
    typeAdminLogin(script);
    script.step(
        "catalog after login", [&] { return visibleCatalog() != nullptr; },
        [&] { loadFromCatalog(visibleCatalog(), QStringLiteral("Small lab")); });
    script.step(
        "Small lab drawn", [&] { return workspace->openTopologies().size() == 1 && drawn == 1; }, [] {});
    ASSERT_TRUE(script.run());
    // Laid out after the load: a growth would come now.
    QTest::qWait(300);
    EXPECT_EQ(window->size(), small) << "before: " << before << "\nafter: " << hints();
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("lifecycle-first-topology-1024x632")).isEmpty());
}

// An opening the master takes long to answer says so over the workspace from the request
// on, until the topology's view is there.
TEST_F(LifeCycleTest, AnOpeningSaysSoUntilTheTopologysViewIsThere)
{
    catalogCloser.stop();
    TopologyWidget* workspace = window->topologyWidget();
    const auto line = [&] { return workspace->findChild<QLabel*>(QStringLiteral("openingProgress")); };
    // Held open by the master from an earlier test, it would come with the session's loading.
    TopologyTesting::OtherClient other;
    Script script;
    // Once the login dialog is open: the window opens it inside any wait before.
    script.step(
        "the master holds no topology", [&] { return dialogShown(); },
        [&] {
            ASSERT_TRUE(other.start(*live));
            other.unloadAll();
            // The opening is held until the line has been seen.
            live->addFault("topologyManager", "loadTopology", FaultKind::Delay, 1, -1);
        });
    loginAndLoad(script, QStringLiteral("Small lab"));
    script.step(
        "opening said", [&] { return line() && line()->isVisible(); },
        [&] {
            EXPECT_EQ(Qsv::Test::shownText(line()), QStringLiteral("Opening the topology \"Small lab\"..."));
            EXPECT_TRUE(workspace->openTopologies().isEmpty());
            EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("lifecycle-opening-said")).isEmpty());
            live->control()->releaseDropped();
        });
    script.step(
        "Small lab open", [&] { return workspace->openTopologies().size() == 1 && workspace->currentArea(); },
        [&] { EXPECT_FALSE(line()->isVisible()); });
    EXPECT_TRUE(script.run());
    live->resetFaults();
}

TEST_F(LifeCycleTest, WorkspaceOpensSwitchesAndFollowsTheMaster)
{
    catalogCloser.stop();
    // Logged in from a step: its login waits in a loop of its own.
    TopologyTesting::OtherClient other;
    TopologyWidget* workspace = window->topologyWidget();
    QAction* open = windowAction(window, "action_Open_topology");
    QAction* create = windowAction(window, "action_New_topology");
    ASSERT_TRUE(open && create);
    EXPECT_FALSE(open->isEnabled());
    EXPECT_FALSE(create->isEnabled());
    QUuid smallLab;
    QUuid campus;

    // Each step waits for the drawn topologies, so that an unload never cuts a load short.
    int drawn = 0;
    // A load still running when this frame ends (a failed step) ends in the tear-down.
    QObject counting;
    QObject::connect(workspace, &TopologyWidget::topologyOpened, &counting, [&](QsmClient::Topology* topology) {
        QObject::connect(workspace->areaOf(topology->getUuid()), &TopologyViewArea::loadingEnded, &counting,
                         [&] { ++drawn; });
    });

    Script script;
    typeAdminLogin(script);
    // New is on once the master has answered its right, which may come after the catalog.
    script.step(
        "catalog after login, New on", [&] { return visibleCatalog() != nullptr && create->isEnabled(); },
        [&] {
            EXPECT_TRUE(open->isEnabled());
            EXPECT_EQ(workspace->currentWidget(), workspace->startWidget());
            TopologyDialog* catalog = visibleCatalog();
            EXPECT_EQ(catalog->windowTitle(), QStringLiteral("Topology catalog"));
            EXPECT_EQ(catalog->findChild<QListView*>(QStringLiteral("listView"))->model()->rowCount(), 2);
            EXPECT_FALSE(Qsv::Test::saveScreenshot(catalog, QStringLiteral("workspace-topology-catalog")).isEmpty());
            loadFromCatalog(catalog, QStringLiteral("Small lab"));
        });
    script.step(
        "Small lab open",
        [&] { return workspace->openTopologies().size() == 1 && workspace->currentArea() && drawn == 1; },
        [&] {
            smallLab = workspace->currentTopologyUuid();
            EXPECT_EQ(openNames(workspace), QStringLiteral("Small lab"));
            EXPECT_EQ(window->runningRemoteProcesses(), 0);
            QTimer::singleShot(0, open, &QAction::trigger);
        });
    script.step(
        "catalog from File, Open", [&] { return visibleCatalog() != nullptr; },
        [&] { loadFromCatalog(visibleCatalog(), QStringLiteral("Campus")); });
    script.step(
        "Campus open", [&] { return workspace->openTopologies().size() == 2 && drawn == 2; },
        [&] {
            campus = workspace->currentTopologyUuid();
            EXPECT_NE(campus, smallLab);
            EXPECT_EQ(openNames(workspace), QStringLiteral("Small lab, Campus"));
            auto* tabs = window->findChild<TopologyTabBarContent*>();
            auto* sideBar = window->findChild<TopologyListWidget*>()->findChild<QTreeView*>();
            MainRemoteDisplayBar* campusBar = tabs->currentBar();
            ASSERT_TRUE(campusBar);
            EXPECT_EQ(campusBar->tabText(0), QStringLiteral("Topology"));
            EXPECT_EQ(sideBar->currentIndex().data(Qt::UserRole).toUuid(), campus);
            // Insert modes reach every open area; grid mode is per topology.
            const QList<QAction*> modes{workspace->selectAndMoveAction(), workspace->drawWireAction(),
                                        workspace->drawWire1AngleAction(), workspace->drawWire2AnglesAction()};
            for (int mode = 3; mode >= 1; --mode) {
                ASSERT_TRUE(modes.at(mode)->isEnabled());
                ASSERT_TRUE(Qsv::Test::triggerAsUser(modes.at(mode)));
                EXPECT_EQ(workspace->areaOf(smallLab)->insertMode(), TopologyView::InsertMode(mode));
                EXPECT_EQ(workspace->areaOf(campus)->insertMode(), TopologyView::InsertMode(mode));
                EXPECT_EQ(workspace->cursor().shape(), Qt::CrossCursor);
            }
            EXPECT_FALSE(workspace->selectAndMoveAction()->isChecked());
            ASSERT_TRUE(Qsv::Test::triggerAsUser(workspace->selectAndMoveAction()));
            ASSERT_TRUE(Qsv::Test::triggerAsUser(workspace->gridModeAction()));
            EXPECT_TRUE(workspace->areaOf(campus)->gridModeEnabled());
            // The status icons go in every open area at once, and the choice is stored.
            workspace->toggleStatusIconsAction()->toggle();
            EXPECT_FALSE(workspace->areaOf(smallLab)->statusIconVisible());
            EXPECT_FALSE(workspace->areaOf(campus)->statusIconVisible());
            EXPECT_FALSE(QSettings().value(QStringLiteral("Topology/DisplayStatus:/icons")).toBool());
            workspace->toggleStatusIconsAction()->toggle();
            EXPECT_TRUE(workspace->areaOf(smallLab)->statusIconVisible());
            QSignalSpy activated(workspace, &TopologyWidget::topologyActivated);
            workspace->setCurrentTopology(smallLab);
            EXPECT_FALSE(workspace->gridModeAction()->isChecked());
            EXPECT_FALSE(workspace->areaOf(smallLab)->gridModeEnabled());
            EXPECT_EQ(workspace->currentArea(), workspace->areaOf(smallLab));
            ASSERT_EQ(activated.count(), 1);
            EXPECT_EQ(activated.at(0).at(0).toUuid(), smallLab);
            EXPECT_NE(tabs->currentBar(), campusBar);
            // The overview hosts the current area's mini-map and gave Campus's back.
            auto* overview = window->findChild<TopologyOverviewWidget*>();
            EXPECT_EQ(overview->hostedPreview(), static_cast<QWidget*>(workspace->areaOf(smallLab)->zoomPreview()));
            EXPECT_EQ(static_cast<QWidget*>(workspace->areaOf(campus)->zoomPreview())->parentWidget(),
                      static_cast<QWidget*>(workspace->areaOf(campus)));
            EXPECT_EQ(tabs->barOf(smallLab), tabs->currentBar());
            EXPECT_EQ(sideBar->currentIndex().data(Qt::UserRole).toUuid(), smallLab);
            // Opening it again only brings it to the front.
            QsmClient::TopologyEntry* entry
                = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(campus);
            QSignalSpy opened(workspace, &TopologyWidget::topologyOpened);
            workspace->openTopology(entry);
            EXPECT_EQ(workspace->currentTopologyUuid(), campus);
            EXPECT_EQ(workspace->openTopologies().size(), 2);
            EXPECT_EQ(opened.count(), 0);
            EXPECT_EQ(window->runningRemoteProcesses(), 0);
            EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("workspace-two-topologies")).isEmpty());
            QsmClient::Topology* topology = QsmClient::Session::instance()->topologyManager()->topologyByUUID(campus);
            CatalogTest::pushSignal(*live, "topology-" + std::to_string(topology->topologyId()), "modified", campus,
                                    true);
        });
    script.step(
        "Campus modified", [&] { return openNames(workspace) == QStringLiteral("Small lab, Campus *"); },
        [&] {
            // Keys in the open-topologies list switch topologies and never close one,
            // not even from the close column.
            auto* sideBar = window->findChild<TopologyListWidget*>()->findChild<QTreeView*>();
            sideBar->setFocus();
            QTest::keyClick(sideBar, Qt::Key_Up);
            EXPECT_EQ(workspace->currentTopologyUuid(), smallLab);
            sideBar->selectionModel()->setCurrentIndex(sideBar->model()->index(0, 1),
                                                       QItemSelectionModel::ClearAndSelect);
            QTest::keyClick(sideBar, Qt::Key_Down);
            EXPECT_EQ(workspace->openTopologies().size(), 2);
            EXPECT_EQ(workspace->currentTopologyUuid(), campus);
            QsmClient::Topology* topology = QsmClient::Session::instance()->topologyManager()->topologyByUUID(campus);
            ASSERT_TRUE(other.start(*live));
            sync(other.manager->unloadTopologyAsync(topology->topologyId()));
        });
    script.step(
        "unload box", [&] { return visibleBox(QStringLiteral("has been unloaded")) != nullptr; },
        [&] {
            EXPECT_EQ(visibleBox(QStringLiteral("has been unloaded"))->text(),
                      QStringLiteral("Topology \"Campus\" has been unloaded."));
            EXPECT_EQ(openNames(workspace), QStringLiteral("Small lab"));
            EXPECT_EQ(workspace->currentTopologyUuid(), smallLab);
            visibleBox(QStringLiteral("has been unloaded"))->accept();
            QTimer::singleShot(0, windowAction(window, "actionDisconnect"), &QAction::trigger);
        });
    script.step(
        "logged out", [&] { return QsmClient::Session::instance() == nullptr; },
        [&] {
            EXPECT_FALSE(open->isEnabled());
            EXPECT_FALSE(create->isEnabled());
            EXPECT_FALSE(workspace->gridModeAction()->isEnabled());
            using GridInfo = QHash<QUuid, bool>;
            const GridInfo stored = QSettings().value(QStringLiteral("Topology/GridInfo")).value<GridInfo>();
            EXPECT_EQ(stored, (GridInfo{{campus, true}}));
            EXPECT_EQ(workspace->currentWidget(), workspace->startWidget());
            EXPECT_TRUE(workspace->openTopologies().isEmpty());
            EXPECT_EQ(workspace->loadedTopologyModel()->rowCount(), 0);
            EXPECT_EQ(window->findChild<TopologyOverviewWidget*>()->hostedPreview(), nullptr);
            EXPECT_EQ(window->findChild<TopologyTabBarContent*>()->currentBar()->tabText(0),
                      QStringLiteral("No topology open"));
        });
    EXPECT_TRUE(script.run());
    if (other.manager) {
        for (const long long id : sync(other.manager->getTopologiesAsync()))
            sync(other.manager->unloadTopologyAsync(id));
    }
}

// A server whose certificate names another address than the one typed: the login's box
// tells it in one plain sentence (the server, why, what to do); the exception is only in
// its details. Closing it leaves the login dialog to try again.
TEST_F(LifeCycleTest, AnUntrustedServerIsToldInOneSentenceWithTheExceptionInItsDetails)
{
    const QString typed = QStringLiteral("localhost:") + server().section(QLatin1Char(':'), 1);
    const QString sentence = QStringLiteral(
                                 "The server %1 cannot be trusted: its certificate was made for another name "
                                 "or address, so no connection was made. If the server was set up again, "
                                 "get its current CA certificate from its administrator, make this computer "
                                 "trust it, and connect again.")
                                 .arg(typed);
    Script script;
    script.step(
        "login dialog", [&] { return dialogShown(); },
        [&] { typeLogin(typed, live->server().adminName(), live->server().adminPassword()); });
    script.step(
        "the refusal", [&] { return visibleBox(QStringLiteral("cannot be trusted")) != nullptr; },
        [&] {
            QMessageBox* box = visibleBox(QStringLiteral("cannot be trusted"));
            EXPECT_EQ(box->text(), sentence);
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_FALSE(box->text().contains(QLatin1String("Exception")));
            EXPECT_TRUE(box->detailedText().contains(QLatin1String("SecurityException")))
                << box->detailedText().toStdString();
            EXPECT_FALSE(box->text().contains(live->server().adminPassword()));
            EXPECT_FALSE(box->detailedText().contains(live->server().adminPassword()));
            EXPECT_FALSE(Qsv::Test::saveScreenshot(box, QStringLiteral("login-untrusted-server")).isEmpty());
            QTest::keyClick(box, Qt::Key_Return);
        });
    script.step(
        "the login again", [&] { return dialogShown() && !visibleBox(QStringLiteral("cannot be trusted")); },
        [&] { EXPECT_FALSE(isConnected()); });
    EXPECT_TRUE(script.run());
}

// A deletion of the topology open in the view, cancelled while its copy loads: the
// deletion's own unload stopped and undefined the machines that ran, and its one report,
// the catalog's end line, names them; no second box says the topology was unloaded, and
// the catalog stays in front.
TEST_F(LifeCycleTest, ACancelledDeletionNamesWhatItsUnloadStoppedInItsOneReport)
{
    catalogCloser.stop();
    TopologyTesting::OtherClient other;
    TopologyWidget* workspace = window->topologyWidget();
    QStringList running;
    BoxCounter boxes;
    QPushButton* cancel = nullptr;
    QLabel* result = nullptr;
    Script script;
    loginAndLoad(script, QStringLiteral("Small lab"));
    whenSmallLabDrawn(script, workspace, [&] {
        ASSERT_TRUE(other.start(*live));
        const auto topology = other.topology(workspace->currentArea()->topology()->topologyId());
        // Two machines run, defined on a node by another client.
        for (const auto& entity : sync(topology->getEntitiesAsync())) {
            const auto entry = sync(entity->getEntryAsync());
            if (running.size() == 2 || !std::dynamic_pointer_cast<Qsm::DomainEntry>(entry))
                continue;
            ASSERT_TRUE(sync(entity->defineAsync(QStringLiteral("node1"))));
            ASSERT_TRUE(sync(entity->startAsync()));
            running << entry->shortName;
        }
        ASSERT_EQ(running.size(), 2);
        std::sort(running.begin(), running.end());
    });
    script.step(
        "both shown running",
        [&] {
            int started = 0;
            for (QsmClient::GenericEntity* entity : workspace->currentArea()->topology()->getEntities(false))
                started += running.contains(entity->getShortName()) && entity->getStatus() == Qsm::Status::Started;
            return started == 2;
        },
        [&] { QTimer::singleShot(0, window, [this] { windowAction(window, "action_Open_topology")->trigger(); }); });
    script.step(
        "the catalog over the view", [] { return visibleCatalog() != nullptr; },
        [&] {
            TopologyDialog* catalog = visibleCatalog();
            auto* list = catalog->findChild<QListView*>(QStringLiteral("listView"));
            const QModelIndexList hits = list->model()->match(list->model()->index(0, 0), Qt::EditRole,
                                                              QStringLiteral("Small lab"), 1, Qt::MatchExactly);
            ASSERT_EQ(hits.size(), 1);
            list->selectionModel()->select(hits.first(), QItemSelectionModel::ClearAndSelect);
            cancel = catalog->findChild<QPushButton*>(QStringLiteral("deletionCancelButton"));
            result = catalog->findChild<QLabel*>(QStringLiteral("deletionResult"));
            ASSERT_TRUE(cancel && result);
        });
    script.step(
        "Delete on", [] { return visibleCatalog()->findChild<QAction*>(QStringLiteral("deleteAction"))->isEnabled(); },
        [&] {
            // The copy's load is held: Cancel is offered meanwhile.
            live->addFault("", "loadTopology", FaultKind::Delay, 1, 3000);
            QAction* remove = visibleCatalog()->findChild<QAction*>(QStringLiteral("deleteAction"));
            QTimer::singleShot(0, remove, [remove] { ASSERT_TRUE(Qsv::Test::triggerAsUser(remove)); });
        });
    script.step(
        "the question", [] { return visibleBox(QStringLiteral("loaded and in use")) != nullptr; },
        [&] {
            QMessageBox* question = visibleBox(QStringLiteral("loaded and in use"));
            for (QAbstractButton* button : question->buttons())
                if (button->text() == QStringLiteral("&Delete topology only"))
                    button->click();
        });
    script.step(
        "the copy loading, Cancel on",
        [&] {
            return workspace->openTopologies().isEmpty() && cancel->isVisible() && cancel->isEnabled()
                && !visibleBox(QStringLiteral("loaded and in use"));
        },
        [&] { QTest::mouseClick(cancel, Qt::LeftButton); });
    script.step(
        "the end told", [&] { return result->isVisible(); },
        [&] {
            EXPECT_EQ(Qsv::Test::shownText(result),
                      QStringLiteral("Deleting 'Small lab': cancelled. Nothing was deleted: the topology is as it was "
                                     "last saved. 'Small lab' was unloaded first: before it, %1 (running), %2 "
                                     "(running) were defined; now they are stopped and undefined.\nIt was open here: "
                                     "its view was closed for the deletion.")
                          .arg(running.at(0), running.at(1)));
            // No other box comes, however long the master's pushes take.
            EXPECT_FALSE(waitFor([&] { return boxes.texts.size() > 1; }, 1500));
            // The question alone, which named them first.
            EXPECT_EQ(boxes.texts,
                      QStringList{QStringLiteral("Delete the topology 'Small lab'? It is loaded and in use.\n\n"
                                                 "Unloading stops and undefines the entities defined on "
                                                 "a node: %1 (running), %2 (running).")
                                      .arg(running.at(0), running.at(1))})
                << boxes.texts.join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(QApplication::activeModalWidget(), visibleCatalog()) << "the catalog went behind";
            EXPECT_FALSE(
                Qsv::Test::saveScreenshot(visibleCatalog(), QStringLiteral("catalog-cancelled-deletion-unloaded"))
                    .isEmpty());
            const auto entry = sync(other.catalog->getTopologyEntryAsync(other.entryId(QStringLiteral("Small lab"))));
            EXPECT_TRUE(entry);
            visibleCatalog()->reject();
        });
    EXPECT_TRUE(script.run());
    live->resetFaults();
}

// The demo platform's own consoles: a machine started from the window as a user does has
// its console served by the platform's qemu, on the port and with the password the
// platform announces; the console tab shows the guest's screen and takes its keys.
class DemoConsoleTest : public MainWindowTest::MainWindowSuite<DemoConsoleTest>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        CorvanelTest::LiveServerOptions options = CorvanelTest::ClientServer::defaultOptions();
        options.masterSettings.insert(QStringLiteral("Standin/qemuConsoles"), QStringLiteral("true"));
        return options;
    }
};

using VanehubTest::litPixelsOfTextRow;
using VanehubTest::xdotool;

TEST_F(DemoConsoleTest, AMachineStartedFromTheWindowShowsItsGuestInTheConsoleAndTakesKeys)
{
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64")).isEmpty(),
                          "qemu-system-x86_64 is not installed");
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool is not installed");
    if (!Qsv::Test::onRealDisplay())
        GTEST_SKIP() << "needs an X server";
    catalogCloser.stop();
    // The program's SPICE consoles, whatever another suite of this process put in place.
    RemoteAccess::RemoteManagerTest::registerWorker(RemoteAccess::RemoteDisplayType::Spice,
                                                    {RemoteAccess::Fennvane::staticMetaObject, false});
    RemoteAccess::RemoteManager* manager = RemoteAccess::RemoteManager::instance();
    ASSERT_TRUE(manager);
    QSignalSpy errors(manager, &RemoteAccess::RemoteManager::connectionError);
    TopologyWidget* workspace = window->topologyWidget();
    QPointer<QsmClient::GenericEntity> pc;
    auto key = [&](Qt::Key k) {
        TopologyView* view = workspace->currentArea()->topologyView();
        QApplication::setActiveWindow(window);
        view->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(view, k);
    };
    auto screen = [&] { return pc ? manager->screenshot(pc->getId()) : QImage(); };
    const ProgramLook look;
    ASSERT_TRUE(look.loaded);
    window->resize(1280, 960);
    Script script;
    loginAndLoad(script, QStringLiteral("Small lab"));
    whenSmallLabDrawn(script, workspace, [&] {
        TopologyViewArea* area = workspace->currentArea();
        for (QsmClient::GenericEntity* entity : area->topology()->getEntities(false))
            if (entity->getShortName() == QStringLiteral("lab-pc1"))
                pc = entity;
        ASSERT_TRUE(pc);
        area->scene()->clearSelection();
        area->entityGraphics().value(pc->getId())->setSelected(true);
    });
    // Define comes on once the master has answered for the selection's status right.
    script.step(
        "Define offered", [&] { return workspace->defineButton()->isEnabled(); }, [&] { key(Qt::Key_F4); });
    script.step(
        "defined (F4)",
        [&] {
            return pc && pc->getStatus() == Qsm::Status::Stopped && workspace->startAction()->isEnabled()
                && !workspace->defineButton()->isEnabled();
        },
        [&] {
            // The window's entity bar: Start on, Define off, each unlike the bar.
            auto* bar = window->findChild<EntityToolBar*>();
            ASSERT_TRUE(bar);
            const auto fill = [](QToolButton* b) { return b->grab().toImage().pixelColor(3, b->height() / 2); };
            const QColor background = bar->grab().toImage().pixelColor(2, bar->height() - 2);
            QToolButton* start = bar->button("startButton");
            ASSERT_TRUE(start);
            EXPECT_NE(fill(start), background) << "an enabled button is not a label";
            EXPECT_NE(fill(start), fill(workspace->defineButton())) << "enabled and disabled differ";
            EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("demo-defined")).isEmpty());
            key(Qt::Key_F5);
        });
    QAction* usbAction = workspace->usbRedirectionAction();
    ASSERT_TRUE(usbAction);
    script.step(
        "started (F5)", [&] { return pc && pc->getStatus() == Qsm::Status::Started; },
        [&] {
            // USB devices go through the console: off, and the tip says so, until it is open.
            EXPECT_FALSE(usbAction->isEnabled());
            EXPECT_EQ(usbAction->toolTip(),
                      QStringLiteral("Open the console of lab-pc1 to redirect a USB device to it."));
            key(Qt::Key_Return);
        });
    ASSERT_TRUE(script.run());
    // SeaBIOS's first lines: "Press ESC for boot menu." on the third. Waited for in an
    // event loop that sleeps until something comes, as the program's does.
    const auto shown = [&] { return !errors.isEmpty() || litPixelsOfTextRow(screen(), 2) > 100; };
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (shown())
                loop.quit();
        });
        poll.start(50);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_TRUE(errors.isEmpty()) << errors.first().at(1).toString().toStdString();
    ASSERT_TRUE(shown()) << "the guest's screen did not come to the console within 60 s";
    EXPECT_EQ(litPixelsOfTextRow(screen(), 6), 0) << "no boot menu yet";
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("demo-console")).isEmpty());
    // The platform's console has a USB channel: redirection comes on, for lab-pc1.
    EXPECT_TRUE(waitFor([&] { return usbAction->isEnabled(); })) << usbAction->toolTip().toStdString();
    EXPECT_EQ(usbAction->toolTip(), QStringLiteral("Redirect a USB device of this computer to lab-pc1"));

    // Esc typed into the focused console opens the boot menu ("Select boot device:").
    RemoteAccess::RemoteView* view = manager->getRemoteView(pc->getId());
    ASSERT_TRUE(view);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); })) << "the window active";
    view->setFocus(Qt::MouseFocusReason);
    const QPoint centre = view->mapToGlobal(view->rect().center());
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    ASSERT_TRUE(waitFor([&] { return QWidget::keyboardGrabber() == view; })) << "the console takes the keyboard";
    // The menu bar says where the keys go and how to get them back.
    QLabel* hint = window->keyboardHint();
    ASSERT_TRUE(hint);
    EXPECT_TRUE(waitFor([&] { return hint->isVisible(); })) << "the keyboard's hint in the menu bar";
    EXPECT_EQ(Qsv::Test::shownText(hint),
              QStringLiteral("Keys go to lab-pc1 (Ctrl+Q too): move the pointer off its console to release them"));
    EXPECT_TRUE(window->menuBar()->geometry().contains(hint->geometry())) << "shown in the menu bar";
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    // "Select boot device:", then the one entry of a machine without disks.
    EXPECT_TRUE(waitFor([&] { return litPixelsOfTextRow(screen(), 6) > 100; }, 30000)) << "no boot menu after Esc";
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("demo-console-boot-menu")).isEmpty());
    // The pointer off the console: the keyboard is the window's again, the hint goes.
    const QPoint off = window->menuBar()->mapToGlobal(QPoint(5, 5));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(off.x()), QString::number(off.y())}));
    EXPECT_TRUE(waitFor([&] { return QWidget::keyboardGrabber() == nullptr && hint->isHidden(); }))
        << "the keyboard released and its hint gone";

    // Detached and full screen, the console offers the USB redirection of its machine,
    // whatever the view has selected, and the button opens that machine's dialog.
    workspace->currentArea()->scene()->clearSelection();
    MainRemoteDisplayBar* bar = window->findChild<TopologyTabBarContent*>()->currentBar();
    ASSERT_TRUE(bar);
    QPointer<RemoteControlSeparateWindow> detached = bar->detachFromId(bar->getTabByEntityId(pc->getId()));
    ASSERT_TRUE(detached);
    detached->toggleFullscreen(false);
    ASSERT_TRUE(detached->toolBarOverlay());
    QToolButton* usb = nullptr;
    for (QToolButton* button : detached->toolBarOverlay()->findChildren<QToolButton*>())
        if (button->defaultAction() && button->defaultAction()->text() == QStringLiteral("USB redirection"))
            usb = button;
    ASSERT_TRUE(usb);
    EXPECT_FALSE(usb->isHidden()) << "the shown machine is in an open topology";
    EXPECT_FALSE(workspace->usbRedirectionAction()->isEnabled()) << "nothing selected in the view";
    EXPECT_FALSE(Qsv::Test::saveScreenshot(detached, QStringLiteral("demo-console-detached")).isEmpty());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(usb->defaultAction()));
    const auto usbDialog = [&] {
        for (UsbManagerDialog* dialog : workspace->currentArea()->findChildren<UsbManagerDialog*>())
            if (dialog->isVisible())
                return dialog;
        return static_cast<UsbManagerDialog*>(nullptr);
    };
    ASSERT_TRUE(waitFor([&] { return usbDialog() != nullptr; })) << "the USB dialog of lab-pc1";
    EXPECT_FALSE(Qsv::Test::saveScreenshot(usbDialog(), QStringLiteral("demo-console-usb")).isEmpty());
    usbDialog()->reject();
    detached->exitFullscreen();
    detached->close();

    // The machine leaves as it came.
    pc->stop();
    EXPECT_TRUE(waitFor([&] { return !pc || pc->getStatus() == Qsm::Status::Stopped; })) << "the stop";
    if (pc)
        pc->undefine();
    EXPECT_TRUE(waitFor([&] { return !pc || !pc->isDefined(); })) << "the undefine";
}
