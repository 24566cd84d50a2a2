// The main window shell: menus, docks, saved layout, the OpenGL probe, the first Connect
// and the log path from any thread to the log model.
#include "common/helpers/version.h"
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/startup.h"
#include "gui/corvanel/windowplace.h"
#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/common/corvanelstatusbar.h"
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/logmessage/logmessagemodel.h"
#include "gui/shared/widgets/topologytabs/remotetabbar.h"
#include "gui/shared/widgets/topologywidget/overlay.h"
#include "gui/shared/widgets/topologywidget/remotecontrolseparatewindow.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include "testsupport/messagecapture.h"
#include "testsupport/waitfor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <thread>

using namespace Qsv;

namespace {

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The login dialog that opens 100 ms after init is closed at once: these tests
        // are about the window itself.
        QObject::connect(&_loginCloser, &QTimer::timeout, [] {
            if (auto* login = qobject_cast<ConnectionDialog*>(QApplication::activeModalWidget())) {
                login->reject();
            }
        });
        _loginCloser.start(10);
        QSettings().clear();
        QCoreApplication::setApplicationVersion(
            applicationVersionString(Qsm::versionTexts().version, Qsm::versionTexts().revision));
    }
    void TearDown() override { delete QsvMainWindow::instance(); }

    QTimer _loginCloser;

    QsvMainWindow* makeWindow()
    {
        QsvMainWindow* window = QsvMainWindow::create(nullptr);
        window->init();
        return window;
    }

    static QStringList texts(QMenu* menu)
    {
        QStringList result;
        for (QAction* action : menu->actions()) {
            result << (action->isSeparator() ? QStringLiteral("|") : action->text());
        }
        return result;
    }

    static QMenu* menu(QsvMainWindow* window, const char* name)
    {
        return window->findChild<QMenu*>(QString::fromLatin1(name));
    }

    static QStringList visibleDocks(QsvMainWindow* window)
    {
        QStringList names;
        for (QDockWidget* dock : window->dockWidgets()) {
            if (dock->isVisible()) {
                names << dock->objectName();
            }
        }
        return names;
    }
};

} // namespace

TEST_F(MainWindowTest, FirstStartShell)
{
    QsvMainWindow* window = makeWindow();
    for (QAbstractItemModel* model : std::initializer_list<QAbstractItemModel*>{
             window->entityCatalogModel(), window->topologyCatalogModel(), window->logMessageModel(),
             window->usersModel(), window->groupsModel()}) {
        Qsv::Test::attachModelTester(model);
    }
    EXPECT_EQ(QsvMainWindow::create(nullptr), window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("corvanel 4.6.3 (rev 39fb1352ba) PRO - ORBWELL"));
    // The designed size, within the screen's room (offscreen: 800 x 600) as far as the
    // window's minimum allows.
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_EQ(window->size(), QSize(1137, 622).boundedTo(room).expandedTo(window->minimumSizeHint()));
    EXPECT_FALSE(window->canCreateGlContext()); // offscreen
    EXPECT_TRUE(window->canShareUsb());
    EXPECT_EQ(window->corvanelStatusBar()->connectionStatusWidget()->text(), QStringLiteral("Disconnected"));

    EXPECT_EQ(texts(menu(window, "menu_View")),
              (QStringList{"Entity Catalog", "Opened Topologies", "Topology overview", "Topology content", "Monitoring",
                           "Logs", "|", "Restore Default View", "Hide dockable widgets"}));
    EXPECT_EQ(texts(menu(window, "menu_Tools")),
              (QStringList{"&Import", "ISOs &Manager", "Create a new entity", "Manage topology gates"}));
    for (QAction* action : menu(window, "menu_Tools")->actions()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    EXPECT_EQ(texts(menu(window, "menuAccount")),
              (QStringList{"Disconnected", "|", "Connect", "|", "&Disconnect", "|", "&Settings"}));
    QStringList menus;
    for (QAction* action : window->menuBar()->actions()) {
        menus << action->text();
    }
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&Tools", "&View", "&Account", "&Window", "&Help"}));

    QStringList areas;
    for (QDockWidget* dock : window->dockWidgets()) {
        areas << QString::number(window->dockWidgetArea(dock));
    }
    EXPECT_EQ(areas, (QStringList{"1", "2", "2", "2", "2", "8"})); // left, right x4, bottom
    QStringList bars;
    for (QToolBar* bar : window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_FALSE(bar->isMovable());
        EXPECT_EQ(window->toolBarArea(bar), Qt::TopToolBarArea);
        bars << bar->objectName();
    }
    EXPECT_EQ(bars.size(), 3);
    // The window owns the console manager, made before the workspace's init.
    ASSERT_NE(RemoteAccess::RemoteManager::instance(), nullptr);
    EXPECT_EQ(RemoteAccess::RemoteManager::instance()->parent(), window);
    Qsv::Test::saveScreenshot(window, QStringLiteral("mainwindow_offscreen"));
}

// The window fits a 1,024 x 768 screen: its tool bars give up what does not fit to their
// extension menus, which hold it; on a wide screen nothing overflows.
TEST_F(MainWindowTest, FitsA1024By768ScreenWithOverflowingToolBars)
{
    QsvMainWindow* window = makeWindow();
    window->show();
    window->resize(1024, 768);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(1024, 768), 5000);
    EXPECT_LE(window->minimumSizeHint().width(), 1024);
    EXPECT_LE(window->minimumSizeHint().height(), 768);
    QStringList overflowing;
    for (const char* name : {"topologyToolBar", "entityToolBar"}) {
        auto* bar = window->findChild<QToolBar*>(QString::fromLatin1(name));
        ASSERT_TRUE(bar) << name;
        EXPECT_LE(bar->geometry().right(), window->width()) << name;
        auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        ASSERT_TRUE(extension) << name;
        if (extension->isVisible())
            overflowing << QString::fromLatin1(name);
        // Every item is either shown whole inside the bar or left to the extension.
        for (QAction* action : bar->actions()) {
            QWidget* item = bar->widgetForAction(action);
            if (item && item->isVisible()) {
                EXPECT_LE(item->geometry().right(), bar->width()) << name << " " << item->objectName().toStdString();
            }
        }
    }
    EXPECT_EQ(overflowing, (QStringList{"topologyToolBar", "entityToolBar"}));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window, QStringLiteral("mainwindow-1024x768")).isEmpty());

    // "»" opens the rest in rows below, whole and under the pointer where they are drawn.
    for (const char* name : {"topologyToolBar", "entityToolBar"}) {
        SCOPED_TRACE(name);
        auto* bar = window->findChild<QToolBar*>(QString::fromLatin1(name));
        auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QList<QWidget*> hidden;
        for (QAction* action : bar->actions()) {
            QWidget* item = bar->widgetForAction(action);
            if (item && !item->isVisible() && action->isVisible())
                hidden << item;
        }
        ASSERT_FALSE(hidden.isEmpty());
        QTest::mouseClick(extension, Qt::LeftButton);
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return std::all_of(hidden.begin(), hidden.end(), [](QWidget* w) { return w->isVisible(); }); }, 5000))
            << "wait: the rest of the bar shown";
        for (QWidget* item : qAsConst(hidden)) {
            EXPECT_TRUE(bar->rect().contains(item->geometry()))
                << item->objectName().toStdString() << " lies outside its bar, cut off";
            const QPoint center = item->mapTo(window, item->rect().center());
            QWidget* under = window->childAt(center);
            EXPECT_TRUE(under && (under == item || item->isAncestorOf(under)))
                << item->objectName().toStdString() << " is covered by "
                << (under ? under->metaObject()->className() : "nothing");
        }
        if (std::string(name) == "entityToolBar") {
            EXPECT_FALSE(
                Qsv::Test::saveScreenshot(window, QStringLiteral("mainwindow-1024x768-entity-extension")).isEmpty());
        }
        QTest::mouseClick(extension, Qt::LeftButton);
        // Folded back once the bar's own animation has ended.
        EXPECT_TRUE(TestSupport::waitFor(
            [&] {
                return !extension->isChecked() && !hidden.first()->isVisible()
                    && bar->findChildren<QPropertyAnimation*>().isEmpty();
            },
            5000))
            << "wait: the bar closed, its rest hidden again";
    }

    window->resize(1900, 1000);
    ASSERT_TRUE(TestSupport::waitFor([&] { return window->width() == 1900; }, 5000)) << "wait: the window 1,900 wide";
    for (const char* name : {"topologyToolBar", "entityToolBar"}) {
        auto* bar = window->findChild<QToolBar*>(QString::fromLatin1(name));
        EXPECT_TRUE(TestSupport::waitFor(
            [&] { return !bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))->isVisible(); }, 5000))
            << "wait: " << name << " without its extension";
    }
}

TEST_F(MainWindowTest, ConnectFiresAbout100msAfterShow)
{
    QsvMainWindow* window = QsvMainWindow::create(nullptr);
    QElapsedTimer timer;
    timer.start();
    window->init();
    auto* connect = window->findChild<QAction*>(QStringLiteral("actionConnect"));
    QSignalSpy triggered(connect, &QAction::triggered);
    ASSERT_TRUE(triggered.wait(5000));
    EXPECT_GE(timer.elapsed(), 100);
    EXPECT_EQ(triggered.count(), 1);
}

TEST_F(MainWindowTest, MenuInsertions)
{
    QsvMainWindow* window = makeWindow();
    QMenu* file = menu(window, "menu_File");
    const QStringList before = texts(file);
    window->addFileMenuAction({});
    EXPECT_EQ(texts(file), before);
    QAction a(QStringLiteral("a"), nullptr), b(QStringLiteral("b"), nullptr), c(QStringLiteral("c"), nullptr);
    window->addFileMenuAction({&a, &b});
    // At the top, above what the workspace put there and the window's own entries.
    EXPECT_EQ(texts(file), (QStringList{"|", "a", "b"} + before));
    EXPECT_EQ(before.mid(before.size() - 3), (QStringList{"&Options", "|", "&Quit"}));
    window->addEditMenuAction({&c});
    EXPECT_EQ(texts(menu(window, "menu_Edit")), (QStringList{"|", "c", "|", "Topology properties"}));
}

TEST_F(MainWindowTest, HidingDocksAndSavingTheLayout)
{
    {
        QsvMainWindow* window = makeWindow();
        for (QDockWidget* dock : window->dockWidgets()) {
            dock->setVisible(dock->objectName() == QLatin1String("entityCatalogDockWidget")
                             || dock->objectName() == QLatin1String("logMessageDockWidget"));
        }
        const QStringList two = visibleDocks(window);
        ASSERT_EQ(two.size(), 2);
        auto* hide = window->findChild<QAction*>(QStringLiteral("actionHideDockableWidgets"));
        hide->setChecked(true);
        EXPECT_TRUE(visibleDocks(window).isEmpty());
        hide->setChecked(false);
        EXPECT_EQ(visibleDocks(window), two);
        hide->setChecked(true);
        window->close(); // hidden docks are saved as they were before hiding
        delete window;
    }
    {
        QsvMainWindow* window = makeWindow();
        EXPECT_EQ(visibleDocks(window), (QStringList{"entityCatalogDockWidget", "logMessageDockWidget"}));
        ASSERT_TRUE(
            Qsv::Test::triggerAsUser(window->findChild<QAction*>(QStringLiteral("actionRestore_Default_View"))));
        EXPECT_EQ(visibleDocks(window).size(), 6);
    }
}

TEST_F(MainWindowTest, GeometryKeptWhenSizeIsNotSaved)
{
    QSettings settings;
    settings.setValue(QStringLiteral("mainWindowSettings/mainWindowGeometry"), QByteArray("stored"));
    settings.setValue(QStringLiteral("mainWindowSettings/mainWindowSizeIsSaved"), false);
    settings.sync();
    QsvMainWindow* window = makeWindow();
    window->close();
    QSettings after;
    EXPECT_EQ(after.value(QStringLiteral("mainWindowSettings/mainWindowGeometry")).toByteArray(), QByteArray("stored"));
    EXPECT_FALSE(after.value(QStringLiteral("mainWindowSettings/mainWindowState")).toByteArray().isEmpty());
}

// A client started while another of the same settings runs opens beside it, wholly on
// the screen; once the other ended, its place is free again.
TEST_F(MainWindowTest, ASecondClientOpensBesideTheFirstAndOnTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    const QRect saved(area.left() + 20, area.top() + 60, area.width() / 2, area.height() / 2);
    {
        QMainWindow shaped;
        shaped.setGeometry(saved);
        QSettings settings;
        settings.setValue(QStringLiteral("mainWindowSettings/mainWindowGeometry"), shaped.saveGeometry());
        settings.sync();
    }
    const QString folder = QFileInfo(QSettings().fileName()).absolutePath() + QStringLiteral("/windows");
    // The first client holds place 0 while it runs.
    std::unique_ptr<QLockFile> first;
    ASSERT_EQ(WindowPlace::takePlace(folder, &first), 0);
    QsvMainWindow* window = makeWindow();
    EXPECT_EQ(window->geometry().topLeft(), saved.topLeft() + QPoint(WindowPlace::step, WindowPlace::step));
    // On the screen as far as the window's smallest size lets it (the offscreen screen is
    // 800x600).
    const QRect shown = window->geometry();
    EXPECT_TRUE(area.contains(shown.topLeft()));
    EXPECT_TRUE(shown.right() <= area.right() || shown.width() <= window->minimumSizeHint().width()) << shown.width();
    EXPECT_TRUE(shown.bottom() <= area.bottom() || shown.height() <= window->minimumSizeHint().height())
        << shown.height();
    delete window;
    first.reset();
    window = makeWindow();
    EXPECT_EQ(window->geometry().topLeft(), saved.topLeft());
}

TEST(WindowPlaceTest, PlacesAreTakenInOrderAndFreedWithTheirHolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::unique_ptr<QLockFile> a;
    std::unique_ptr<QLockFile> b;
    std::unique_ptr<QLockFile> c;
    EXPECT_EQ(WindowPlace::takePlace(folder.path(), &a), 0);
    EXPECT_EQ(WindowPlace::takePlace(folder.path(), &b), 1);
    a.reset();
    EXPECT_EQ(WindowPlace::takePlace(folder.path(), &c), 0);
    // A place whose holder is gone without unlocking (it crashed) is free.
    {
        QFile stale(QDir(folder.path()).filePath(QStringLiteral("window-2.lock")));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("999999999\ncorvanel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    EXPECT_EQ(WindowPlace::takePlace(folder.path(), &a), 2);
}

TEST(WindowPlaceTest, AWindowStaysOnTheScreenAndOffTheOneBefore)
{
    const QRect screen(0, 0, 1280, 1024);
    struct Case
    {
        const char* name;
        QRect wanted;
        int place;
        QRect expected;
    };
    const Case cases[] = {
        {"first, inside", {100, 100, 800, 600}, 0, {100, 100, 800, 600}},
        {"second, moved", {100, 100, 800, 600}, 1, {140, 140, 800, 600}},
        {"first, partly off the right: moved in", {900, 100, 800, 600}, 0, {480, 100, 800, 600}},
        {"first, above the screen", {100, -300, 800, 600}, 0, {100, 30, 800, 600}},
        {"second of a full-screen window, cut, not back over the first", {0, 30, 1280, 994}, 1, {40, 70, 1240, 954}},
        {"second of one at the far corner: beside the first, cut", {1200, 980, 800, 600}, 1, {520, 464, 760, 560}},
        {"larger than the screen", {0, 0, 2000, 2000}, 0, {0, 30, 1280, 994}},
        {"first, left of the screen", {-500, 100, 800, 600}, 0, {0, 100, 800, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowPlace::placed(c.wanted, screen, c.place, 30), c.expected) << c.name;
}

// Offscreen there is no OpenGL context; with the mosaic off none is tried. Both warn.
TEST_F(MainWindowTest, OpenGlProbeHonoursTheMosaicSetting)
{
    for (bool mosaic : {true, false}) {
        SCOPED_TRACE(mosaic);
        QSettings().setValue(QStringLiteral("Topology/MosaicTabEnabled"), mosaic);
        MessageCapture capture;
        QsvMainWindow* window = makeWindow();
        EXPECT_FALSE(window->canCreateGlContext());
        EXPECT_TRUE(
            capture.texts(QtWarningMsg)
                .contains(QStringLiteral(
                    "Can't create an openGL context. Both the mosaic and the VMware remote viewer are disabled")));
        delete window;
    }
}

TEST_F(MainWindowTest, SingletonIsClearedWithTheWindow)
{
    QsvMainWindow* window = makeWindow();
    EXPECT_EQ(QsvMainWindow::instance(), window);
    delete window;
    EXPECT_EQ(QsvMainWindow::instance(), nullptr);
    qDebug() << "after the window: no crash"; // the window's handler went with it
}

// The platform plugin's warnings (X11 BadWindow) reach the log panel only as debug lines;
// other warnings stay warnings.
TEST_F(MainWindowTest, PlatformPluginWarningsAreDebugLinesInTheLog)
{
    QsvMainWindow* window = makeWindow();
    LogMessageModel* model = window->logMessageModel();
    const QLoggingCategory xcb("qt.qpa.xcb");
    const QLoggingCategory network("qt.network.ssl");
    const struct
    {
        const QLoggingCategory& category;
        const char* text;
        LogMessageItem::MessageType type;
    } rows[] = {
        {xcb, "QXcbConnection: XCB error: 3 (BadWindow)", LogMessageItem::Debug},
        {network, "a warning of the network", LogMessageItem::Warning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const int before = model->rowCount();
        qCWarning(row.category).noquote() << row.text;
        int at = -1;
        ASSERT_TRUE(TestSupport::waitFor(
            [&] {
                for (int r = before; r < model->rowCount() && at < 0; ++r)
                    at = model->index(r).data().toString().endsWith(QString::fromLatin1(row.text)) ? r : -1;
                return at >= 0;
            },
            10000))
            << "no row logged";
        EXPECT_EQ(model->typeAt(at), row.type);
    }
}

// Messages from four threads reach the log model in order; a slot that logs while the
// model takes a row does not make the handler recurse.
TEST_F(MainWindowTest, MessagesFromFourThreadsReachTheLogModel)
{
    qInstallMessageHandler(stderrMessageHandler); // level 2: nothing on stderr
    QsvMainWindow* window = makeWindow();
    LogMessageModel* model = window->logMessageModel();
    const int before = model->rowCount();
    int echoes = 0;
    // After an early return the window logs on in the tear-down, after this frame.
    QObject counting;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &counting, [&echoes](const QModelIndex&, int first, int) {
        ++echoes;
        qDebug() << "echo of row" << first; // logged from inside the model's insertion
    });
    constexpr int perThread = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                qDebug().noquote() << QStringLiteral("thread %1 message %2").arg(t).arg(i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    QTRY_VERIFY_WITH_TIMEOUT(echoes >= 4 * perThread && model->rowCount() - before >= 2 * 4 * perThread, 30000);
    QVector<int> next(4, 0);
    int seen = 0;
    for (int row = before; row < model->rowCount(); ++row) {
        const QString text = model->index(row).data().toString();
        const int at = text.indexOf(QLatin1String("thread "));
        if (at < 0) {
            continue;
        }
        const QStringList parts = text.mid(at).split(QLatin1Char(' '));
        const int t = parts.at(1).toInt();
        EXPECT_EQ(parts.at(3).toInt(), next[t]) << text.toStdString();
        next[t] = parts.at(3).toInt() + 1;
        ++seen;
    }
    EXPECT_EQ(seen, 4 * perThread);
    delete window; // puts the stderr handler back
    qInstallMessageHandler(nullptr);
}

// Threads that log while the window closes and goes: each message reaches the handler
// that was there before the window's, once, and the window's log only while it lives.
TEST_F(MainWindowTest, ThreadsLoggingWhileTheWindowGoesLoseNoMessage)
{
    MessageCapture capture;
    QsvMainWindow* window = makeWindow();
    LogMessageModel* model = window->logMessageModel();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&stop, &sent, t] {
            for (int i = 0; i < 20000 && !stop.load(); ++i) {
                qWarning().noquote() << QStringLiteral("thread %1 line %2").arg(t).arg(i);
                ++sent;
            }
        });
    }
    const auto threadLines = [](const QStringList& texts) {
        return int(std::count_if(texts.begin(), texts.end(),
                                 [](const QString& text) { return text.startsWith(QLatin1String("thread ")); }));
    };
    const bool reachedTheWindow = TestSupport::waitFor(
        [&] {
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->index(row).data().toString().contains(QLatin1String("thread "))) {
                    return true;
                }
            }
            return false;
        },
        10000);
    window->close();
    delete window;
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(reachedTheWindow) << "no thread's line in the window's log";
    EXPECT_EQ(threadLines(capture.texts(QtWarningMsg)), sent.load());
}

namespace {

// Opens what the desktop would open, for the licences test.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

// Triggers the window's action with a recorder in the desktop's place: what it was asked to open.
QList<QUrl> openedBy(QsvMainWindow* window, const char* action)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    EXPECT_TRUE(Qsv::Test::triggerAsUser(window->findChild<QAction*>(QString::fromLatin1(action))));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return recorder.urls;
}

// What the next message box showed; it is accepted once seen (a screenshot saved when named).
struct ShownBox
{
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool seen = false;
};

void acceptNextBox(ShownBox* shown, const QString& screenshot = QString())
{
    QTimer::singleShot(0, [shown, screenshot] {
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 5000));
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // What the box shows: a long name in it may carry the breaks that fit it to the screen.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            *shown = {box->windowTitle(), label ? Qsv::Test::shownText(label) : box->text(), box->textFormat(), true};
            if (!screenshot.isEmpty()) {
                Qsv::Test::saveScreenshot(box, screenshot);
            }
            box->accept();
        }
    });
}

// A copy left by an earlier run (or planted by someone else) where the document goes.
bool plantStaleCopy(const QString& path)
{
    QFile stale(path);
    return stale.open(QIODevice::WriteOnly) && stale.write("<p>planted</p>") > 0;
}

} // namespace

// The licences page is copied into the user's private folder and rewritten on every use:
// a planted or stale copy is never what opens, and the shared temporary folder is not used.
TEST_F(MainWindowTest, LicensesOpenAFreshPrivateCopy)
{
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    QsvMainWindow* window = makeWindow();
    const QString folder = QsvMainWindow::privateDocumentFolder();
    ASSERT_TRUE(folder.startsWith(cache.path())) << folder.toStdString();
    EXPECT_EQ(QFileInfo(folder).permissions()
                  & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther | QFile::ExeGroup
                     | QFile::ExeOther),
              QFile::Permissions());
    const QString copy = folder + QStringLiteral("/licenses_copy.html");
    ASSERT_TRUE(plantStaleCopy(copy));
    const QString sharedCopy = QDir::tempPath() + QStringLiteral("/corvanel/licenses_copy.html");
    const QDateTime sharedBefore = QFileInfo(sharedCopy).lastModified();

    const QList<QUrl> urls = openedBy(window, "action_Licenses");
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls.first().toLocalFile(), copy);
    QFile opened(copy);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    QFile resource(QStringLiteral(":/licenses/licenses.html"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), resource.readAll());
    EXPECT_EQ(QFileInfo(sharedCopy).lastModified(), sharedBefore);
    qunsetenv("XDG_CACHE_HOME");
}

// The user guide goes to the user's private folder as a PDF made afresh on every use, and
// the desktop's viewer is asked to open it.
TEST_F(MainWindowTest, UserGuideOpensAFreshPdf)
{
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    QsvMainWindow* window = makeWindow();
    const QString copy = QsvMainWindow::privateDocumentFolder() + QStringLiteral("/user_guide_copy.pdf");
    ASSERT_TRUE(copy.startsWith(cache.path())) << copy.toStdString();
    ASSERT_TRUE(plantStaleCopy(copy));

    const QList<QUrl> urls = openedBy(window, "action_UserGuide");
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls.first().toLocalFile(), copy);
    QFile opened(copy);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QByteArray pdf = opened.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF-")) << pdf.left(32).toStdString();
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    // The whole guide: six sections take more than one A4 page; fonts embedded.
    const int pages = pdf.lastIndexOf("/Count ");
    ASSERT_GE(pages, 0);
    EXPECT_GE(pdf.mid(pages + 7, 6).split('\n').first().toInt(), 2);
    EXPECT_TRUE(pdf.contains("/FontFile"));
    qunsetenv("XDG_CACHE_HOME");
}

// Every menu path the guide names is one the window has, as it is spelled there.
TEST_F(MainWindowTest, UserGuideNamesOnlyMenuEntriesThatExist)
{
    QsvMainWindow* window = makeWindow();
    QFile guide(QStringLiteral(":/userguide/userGuide-EN.html"));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(guide.readAll());
    const QRegularExpression path(QStringLiteral("<span class=\"menu\">([^<]*)</span>"));
    auto plain = [](QString text) { return text.remove(QLatin1Char('&')); };
    int checked = 0;
    for (auto match = path.globalMatch(html); match.hasNext(); ++checked) {
        const QStringList parts = match.next().captured(1).split(QStringLiteral(" \u25b8 "));
        SCOPED_TRACE(parts.join(QStringLiteral(" > ")).toStdString());
        ASSERT_EQ(parts.size(), 2);
        QMenu* found = nullptr;
        for (QAction* top : window->menuBar()->actions()) {
            if (top->menu() && plain(top->text()) == parts[0]) {
                found = top->menu();
            }
        }
        ASSERT_NE(found, nullptr);
        QStringList entries;
        for (QAction* action : found->actions()) {
            entries << plain(action->text());
        }
        EXPECT_TRUE(entries.contains(parts[1])) << entries.join(QStringLiteral(", ")).toStdString();
    }
    EXPECT_GE(checked, 8);
}

// A document the desktop cannot show is still written, and the user is told where it is.
TEST_F(MainWindowTest, ADocumentTheDesktopCannotOpenIsReported)
{
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    QsvMainWindow* window = makeWindow();
    const struct
    {
        const char* action;
        const char* file;
    } cases[] = {{"action_UserGuide", "user_guide_copy.pdf"}, {"action_Licenses", "licenses_copy.html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // No URL handler, and the offscreen platform opens nothing.
        ShownBox shown;
        acceptNextBox(&shown);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(window->findChild<QAction*>(QString::fromLatin1(c.action))));
        const QString copy = QsvMainWindow::privateDocumentFolder() + QLatin1Char('/') + QString::fromLatin1(c.file);
        ASSERT_TRUE(shown.seen);
        EXPECT_TRUE(shown.text.contains(copy)) << shown.text.toStdString();
        EXPECT_EQ(shown.format, Qt::PlainText);
        EXPECT_GT(QFileInfo(copy).size(), 0);
    }
    qunsetenv("XDG_CACHE_HOME");
}

// The server's reason for a failed access-control update is shown as it stands.
TEST_F(MainWindowTest, AclFailureBoxShowsPlainText)
{
    QsvMainWindow* window = makeWindow();
    ShownBox shown;
    acceptNextBox(&shown, QStringLiteral("mainwindow-acl-failure"));
    QMetaObject::invokeMethod(window, "_updateACLFailedSlot", Q_ARG(QString, QStringLiteral("<b>x</b>")));
    EXPECT_EQ(shown.text, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(shown.format, Qt::PlainText);
}

#include "mainwindow_test.moc"

// The workspace's commands before any login: one object each, owned by the workspace and
// shown by the window's menus, in the starting states the enabling logic builds on (with
// no topology shown, the topology actions are off, grid mode included).
TEST_F(MainWindowTest, WorkspaceActionsBeforeLogin)
{
    QsvMainWindow* window = makeWindow();
    TopologyWidget* workspace = window->topologyWidget();
    struct Row
    {
        const char* name;
        bool enabled;
        bool checked;
    };
    const Row rows[] = {
        {"action_New_topology", false, false},
        {"action_Open_topology", false, false},
        {"action_Save_topology", false, false},
        {"action_Close_topology", false, false},
        {"action_Close_And_Unload_topology", false, false},
        {"action_Close_all_topologies", false, false},
        {"action_Select_and_move", false, true},
        {"action_Draw_wire_2angles", false, false},
        {"action_Grid_mode", false, false},
        {"action_Toggle_Entity_Label", true, true},
        {"action_Toggle_Status_Icons", true, true},
        {"action_Select_all", true, false},
        {"action_Display_Capture_Job", false, false},
        {"action_Start_entity", false, false},
        {"action_Remote_display", false, false},
        {"action_Delete", false, false},
        {"action_Rights", false, false},
        {"action_Print_Topology", false, false},
        {"actionSelect_next_topology", true, false},
        {"action_Custom_Graphic", false, false},
        {"action_Force_to_Show", true, false},
        {"actionCommit_immutable_changes", false, false},
    };
    for (const Row& row : rows) {
        const QList<QAction*> found = workspace->findChildren<QAction*>(QString::fromLatin1(row.name),
                                                                        Qt::FindDirectChildrenOnly);
        ASSERT_EQ(found.size(), 1) << row.name;
        EXPECT_EQ(found.first()->isEnabled(), row.enabled) << row.name;
        EXPECT_EQ(found.first()->isChecked(), row.checked) << row.name;
    }
    EXPECT_TRUE(workspace->deleteAction()->text().isEmpty());
    EXPECT_EQ(workspace->drawWire1AngleAction()->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::Key_1), QKeySequence(Qt::Key_Ampersand)}));
    EXPECT_EQ(workspace->drawWire2AnglesAction()->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::Key_2), QKeySequence(Qt::Key_Eacute)}));
    EXPECT_EQ(texts(menu(window, "menu_File")).mid(0, 12),
              (QStringList{"|", "New topology", "Open topology", "Save topology", "|", "Close",
                           "Close and unload topology      ", "Close All", "|", "Print", "Screenshot", "|"}));
    EXPECT_EQ(texts(menu(window, "menu_Edit")), (QStringList{"|", "Topology properties"}));
    EXPECT_EQ(texts(workspace->labelPolicyMenu()),
              (QStringList{"Force to Default", "Force to Show", "Force to Hide", "|", "Apply custom color"}));
    EXPECT_EQ(texts(workspace->screenshotMenu()),
              (QStringList{"Screenshot", "Screenshot Selection", "Screenshot Current View",
                           "Screenshot Transparent Background"}));
    // One insert mode at a time, and one label policy.
    workspace->drawWireAction()->setEnabled(true);
    ASSERT_TRUE(Qsv::Test::triggerAsUser(workspace->drawWireAction()));
    EXPECT_FALSE(workspace->selectAndMoveAction()->isChecked());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(workspace->labelPolicyMenu()->actions().at(1)));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(workspace->labelPolicyMenu()->actions().at(2)));
    EXPECT_FALSE(workspace->labelPolicyMenu()->actions().at(1)->isChecked());
    EXPECT_EQ(workspace->defineButton()->defaultAction()->objectName(), QStringLiteral("action_Define_entity"));
}

// The full-screen overlay of a console window offers only buttons that act: leave, USB
// redirection of the machine shown, send keys, previous and next, besides its pin.
TEST_F(MainWindowTest, TheConsoleOverlayOffersOnlyButtonsThatAct)
{
    QsvMainWindow* window = makeWindow();
    MainRemoteDisplayBar mainBar(false, nullptr);
    auto* consoles = new RemoteControlSeparateWindow(&mainBar, window);
    consoles->toggleFullscreen(false);
    ToolBarOverlay* overlay = consoles->toolBarOverlay();
    ASSERT_TRUE(overlay);
    QStringList offered;
    QStringList shown;
    for (QToolButton* button : overlay->findChildren<QToolButton*>()) {
        if (button != overlay->pinButton()) {
            ASSERT_TRUE(button->defaultAction());
            EXPECT_NE(button->defaultAction(), window->topologyWidget()->usbRedirectionAction())
                << "the workspace's action follows the selection, not the console shown";
            offered << button->defaultAction()->text();
            if (!button->isHidden())
                shown << button->defaultAction()->text();
        }
    }
    EXPECT_EQ(
        offered,
        (QStringList{"Leave full screen (Shift+F11)", "USB redirection", "Send keys", "Previous tab", "Next tab"}));
    // No console of an open topology's machine: nothing to redirect to.
    EXPECT_EQ(shown, (QStringList{"Leave full screen (Shift+F11)", "Send keys", "Previous tab", "Next tab"}));
    delete consoles;
}

// The status-icon choice and the per-topology grid mode outlive the program.
TEST_F(MainWindowTest, WorkspaceSettingsSurviveARestart)
{
    struct Case
    {
        const char* stored; // null: nothing stored
        bool checked;
    };
    const QUuid grid = QUuid::createUuid();
    for (const Case& c : {Case{nullptr, true}, Case{"false", false}, Case{"true", true}}) {
        QSettings().clear();
        {
            TopologyWidget first;
            QSettings settings;
            if (c.stored) {
                settings.setValue(QStringLiteral("Topology/DisplayStatus:/icons"), QString::fromLatin1(c.stored));
            }
            settings.setValue(QStringLiteral("Topology/GridInfo"),
                              QVariant::fromValue(QHash<QUuid, bool>{{grid, true}}));
        }
        TopologyWidget workspace;
        workspace.init(nullptr);
        EXPECT_EQ(workspace.toggleStatusIconsAction()->isChecked(), c.checked) << (c.stored ? c.stored : "none");
        EXPECT_EQ(QSettings().value(QStringLiteral("Topology/DisplayStatus:/icons")).toBool(), c.checked);
        EXPECT_TRUE(workspace.gridModeOf(grid));
        workspace.toggleStatusIconsAction()->toggle();
        EXPECT_EQ(QSettings().value(QStringLiteral("Topology/DisplayStatus:/icons")).toBool(), !c.checked);
    }
}
