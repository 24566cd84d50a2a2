#pragma once
// The main window's live GUI suites: a window over the live stand-in behind the real
// router, the login typed into the real dialog, and scripted steps that run from inside
// the modal loops the window opens.

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"
#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/session/session.h"
#include "testsupport/clientsuite.h"
#include "testsupport/waitfor.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace MainWindowTest {

using namespace Qsv;
using TestSupport::waitFor;

// Closes whatever modal window is open (a login, a box), so that the loops they run
// return to their callers.
inline void closeModals()
{
    QWidget* modal = QApplication::activeModalWidget();
    // The window itself is no box: closing it would end the session under test.
    if (modal && modal != QsvMainWindow::instance()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
}

// A scenario of steps, each run once its condition holds, checked every 10 ms from
// whatever event loop runs (the modal loops of the login, the loading and the boxes
// included: the test's own code is stuck below them meanwhile). A step that does not come
// within its bound fails the scenario, which then closes every modal window until the
// stack is back with the test.
class Script
{
public:
    void step(const char* name, std::function<bool()> condition, std::function<void()> action, int boundMs = 60000)
    {
        _steps.push_back({name, std::move(condition), std::move(action), boundMs});
    }

    // True while some scenario runs.
    static bool running() { return _running > 0; }

    // True when every step ran.
    bool run()
    {
        ++_running;
        const std::shared_ptr<void> leaving(nullptr, [](void*) { --_running; });
        QTimer timer;
        QElapsedTimer sinceStep;
        sinceStep.start();
        bool over = false;
        // The step whose action runs: a modal loop opened below it keeps this timer from
        // coming again (Qt does not re-enter a timer's own slot), so no later step can
        // end that loop. The watchdog, a timer of its own, still runs in it.
        const Step* acting = nullptr;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (over) {
                closeModals();
                return;
            }
            if (_next == _steps.size()) {
                over = true;
                return;
            }
            Step& step = _steps[_next];
            // An exception must not cross Qt's event loop: it fails the scenario here,
            // and the modal loops open above the test close as after any failure.
            const auto threw = [&](const char* what) {
                acting = nullptr;
                ADD_FAILURE() << "step \"" << step.name << "\" threw: " << what;
                over = true;
                closeModals();
            };
            try {
                if (step.condition()) {
                    ++_next;
                    sinceStep.restart();
                    acting = &step;
                    step.action();
                    acting = nullptr;
                } else if (sinceStep.elapsed() > step.boundMs) {
                    ADD_FAILURE() << "step \"" << step.name << "\" did not come";
                    over = true;
                }
            } catch (const std::exception& e) {
                threw(e.what());
            } catch (...) {
                threw("an exception of unknown type");
            }
        });
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (acting && sinceStep.elapsed() > acting->boundMs) {
                ADD_FAILURE() << "the action of step \"" << acting->name << "\" has not returned after "
                              << sinceStep.elapsed() << " ms: a modal loop below it waits for a later step";
                over = true;
                sinceStep.restart();
                closeModals();
            }
        });
        watchdog.start(100);
        timer.start(10);
        // The steps also run while this wait is stuck below a modal loop.
        const bool ended = QTest::qWaitFor([&] { return over; }, 24 * 3600 * 1000);
        return ended && _next == _steps.size();
    }

private:
    struct Step
    {
        const char* name;
        std::function<bool()> condition;
        std::function<void()> action;
        int boundMs;
    };
    std::vector<Step> _steps;
    std::size_t _next = 0;
    static inline int _running = 0;
};

inline QAction* windowAction(QsvMainWindow* window, const char* name)
{
    return window->findChild<QAction*>(QString::fromLatin1(name));
}

// The visible message box whose text contains `text`, if any.
inline QMessageBox* visibleBox(const QString& text)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text().contains(text)) {
            return box;
        }
    }
    return nullptr;
}

// Counts the message boxes shown while it exists.
class BoxCounter : public QObject
{
public:
    BoxCounter() { qApp->installEventFilter(this); }
    ~BoxCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched)) {
            texts << static_cast<QMessageBox*>(watched)->text();
        }
        return false;
    }
    QStringList texts;
};

// Counts how often a widget is shown.
class ShowCounter : public QObject
{
public:
    explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            ++shows;
        }
        return false;
    }
    int shows = 0;
};

inline double threadCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the passes of the GUI thread's event loop while it exists. A wait that sleeps
// passes for its timers and window events, tens of times a second; one that spins passes
// many thousands of times a second, also with a small share of a loaded machine. Unlike a
// CPU share, the load does not move the count towards the bound.
class LoopPasses : public QObject
{
public:
    LoopPasses()
    {
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this,
                         [this] { ++_count; });
        _wall.start();
    }
    double perSecond() const { return _count / std::max(_wall.elapsed() / 1000.0, 0.001); }
    // A sleeping wait stays far below this, a spinning one far above.
    static constexpr double sleepingBound = 1000;

private:
    int _count = 0;
    QElapsedTimer _wall;
};

inline TopologyDialog* visibleCatalog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* catalog = qobject_cast<TopologyDialog*>(widget); catalog && catalog->isVisible())
            return catalog;
    }
    return nullptr;
}

// Selects the topology of that name in the open catalog and presses Load once the master's
// answer on its use right has unlocked it. Returns at once: a script step may run inside
// the wait for an earlier rights answer (that wait runs timers), and that answer, like
// the selection's own test queued behind it, comes only once the step has returned. So a
// timer of its own clicks, and fails the test when Load stays off for 15 s.
inline void loadFromCatalog(TopologyDialog* catalog, const QString& name)
{
    auto* list = catalog->findChild<QListView*>(QStringLiteral("listView"));
    const QModelIndexList hits = list->model()->match(list->model()->index(0, 0), Qt::EditRole, name, 1,
                                                      Qt::MatchExactly);
    ASSERT_EQ(hits.size(), 1) << name.toStdString();
    list->selectionModel()->select(hits.first(), QItemSelectionModel::ClearAndSelect);
    QPointer<QPushButton> load = catalog->findChild<QPushButton*>(QStringLiteral("loadButton"));
    auto* poll = new QTimer(catalog);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(poll, &QTimer::timeout, catalog, [poll, load, since, name] {
        if (load && load->isEnabled()) {
            poll->stop();
            poll->deleteLater();
            load->click();
        } else if (!load || since->elapsed() > 15000) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "Load stayed off for " << name.toStdString();
        }
    });
    poll->start(20);
}

inline QString openNames(TopologyWidget* workspace)
{
    QStringList names;
    QAbstractItemModel* model = workspace->loadedTopologyModel();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    return names.join(QStringLiteral(", "));
}

// The program's own style sheet, which it applies at its start, while this lives.
class ProgramLook
{
public:
    ProgramLook()
    {
        QFile sheet(QStringLiteral(":/styles/style.css"));
        loaded = sheet.open(QIODevice::ReadOnly);
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    ~ProgramLook() { qApp->setStyleSheet(_before); }
    ProgramLook(const ProgramLook&) = delete;
    ProgramLook& operator=(const ProgramLook&) = delete;

    bool loaded = false;

private:
    QString _before = qApp->styleSheet();
};

template<class Derived>
class MainWindowSuite : public CorvanelTest::ClientSuite<Derived>
{
protected:
    void SetUp() override
    {
        CorvanelTest::ClientSuite<Derived>::SetUp();
        // No secret service on the test display: the credential store fails at once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        // The framework instance and the trusted CA of this server.
        QString error;
        this->live->login(&error).reset();
        window = QsvMainWindow::create(nullptr);
        window->init();
        // Every login opens the topology catalog; these tests are about the session.
        QObject::connect(&catalogCloser, &QTimer::timeout, [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* catalog = qobject_cast<TopologyDialog*>(widget); catalog && catalog->isVisible())
                    catalog->reject();
            }
        });
        catalogCloser.start(10);
        // A modal window opened while no scenario runs (the window's first Connect comes
        // inside any wait of the test's own) has no step to end it: named, then closed.
        QObject::connect(&strayModalWatch, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == window || Script::running()) {
                strayModalSince.invalidate();
                return;
            }
            if (!strayModalSince.isValid()) {
                strayModalSince.start();
            } else if (strayModalSince.elapsed() > 60000) {
                ADD_FAILURE() << "a " << modal->metaObject()->className() << " \"" << modal->windowTitle().toStdString()
                              << "\" has been open for 60 s with no scenario running to answer it";
                strayModalSince.invalidate();
                closeModals();
            }
        });
        strayModalWatch.start(500);
    }

    void TearDown() override
    {
        // A login dialog that a queued Connect opens now is closed at once.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, &closeModals);
        closer.start(10);
        if (window) {
            window->close();
            delete window;
        }
        EXPECT_TRUE(waitFor([] { return QsmClient::Session::instance() == nullptr; }, 10000))
            << "tear-down: the session outlived its window by 10 s";
        CorvanelTest::ClientSuite<Derived>::TearDown();
    }

    bool dialogShown() const { return dialog() && dialog()->isVisible(); }

    ConnectionDialog* dialog() const { return window ? window->connectionDialog() : nullptr; }

    QString server() const
    {
        const QString endpoints = this->live->server().routerClientEndpoints();
        const int at = endpoints.indexOf(QStringLiteral("-p "));
        return QStringLiteral("127.0.0.1:") + endpoints.mid(at + 3).section(QLatin1Char(' '), 0, 0);
    }

    // Types into the open login dialog as a user would, then presses Connect.
    void typeLogin(const QString& serverText, const QString& user, const QString& password)
    {
        ConnectionDialog* login = dialog();
        auto* serverEdit = login->findChild<QLineEdit*>(QStringLiteral("serverEdit"));
        auto* userBox = login->findChild<QComboBox*>(QStringLiteral("userNameEdit"));
        auto* passwordEdit = login->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
        serverEdit->selectAll();
        QTest::keyClick(serverEdit, Qt::Key_Backspace);
        QTest::keyClicks(serverEdit, serverText);
        userBox->lineEdit()->selectAll();
        QTest::keyClick(userBox->lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(userBox->lineEdit(), user);
        passwordEdit->selectAll();
        QTest::keyClick(passwordEdit, Qt::Key_Backspace);
        QTest::keyClicks(passwordEdit, password);
        auto* connectButton = connectButtonOf();
        // Out of this call: the login waits in a loop of its own.
        QTimer::singleShot(0, connectButton, [connectButton] { QTest::mouseClick(connectButton, Qt::LeftButton); });
    }

    QPushButton* connectButtonOf() const
    {
        ConnectionDialog* login = dialog();
        return login->findChild<QPushButton*>(QStringLiteral("connectButton"));
    }

    // The step of `script` that types the administrator's login into the dialog the window
    // opens.
    void typeAdminLogin(Script& script)
    {
        script.step(
            "login dialog", [this] { return dialogShown(); },
            [this] { typeLogin(server(), this->live->server().adminName(), this->live->server().adminPassword()); });
    }

    // The administrator's login typed into the dialog the window opens; true once connected.
    bool typeAdminLoginUntilConnected()
    {
        Script script;
        typeAdminLogin(script);
        script.step(
            "connected", [this] { return isConnected(); }, [] {});
        return script.run();
    }

    // A user's first steps: the administrator's login typed into the dialog, then
    // `topology` loaded from the catalog that opens after it.
    void loginAndLoad(Script& script, const QString& topology)
    {
        typeAdminLogin(script);
        script.step(
            "catalog after login", [] { return visibleCatalog() != nullptr; },
            [topology] { loadFromCatalog(visibleCatalog(), topology); });
    }

    void loginAsAdmin()
    {
        typeLogin(server(), this->live->server().adminName(), this->live->server().adminPassword());
        ASSERT_TRUE(waitFor([&] { return isConnected(); }, 60000));
    }

    bool isConnected() const
    {
        return window->session() && window->session()->connected() && !window->loadingDialog()
            && windowAction(window, "actionConnectionStatus")->text().startsWith(QStringLiteral("Connected"));
    }

    QsvMainWindow* window = nullptr;
    QTimer catalogCloser;
    QTimer strayModalWatch;
    QElapsedTimer strayModalSince;
};

} // namespace MainWindowTest
