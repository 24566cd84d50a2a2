// The real corvanel program on Xvfb (the test command starts the server): first start in
// a fresh settings folder, a screenshot of the real window, then a second run that
// restores the geometry saved by the first; then quick start, login and quit cycles, and
// a quit after consoles of the demo's qemu, against the live stand-in behind the real
// router. Input goes through xdotool (XTEST).
#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "gui/shared/tests/support/guitest.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "rimefold/sync.h"
#include "testsupport/clientfixture.h"
#include "testsupport/readfile.h"
#include "testsupport/requiredtool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport/waitfor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& arguments) { return run(QStringLiteral("xdotool"), arguments); }

// The window's place on the screen and its size.
QRect windowRect(const QString& id)
{
    QRect rect;
    for (const QString& line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(QLatin1Char('\n'))) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X="))) {
            rect.moveLeft(value);
        } else if (line.startsWith(QLatin1String("Y="))) {
            rect.moveTop(value);
        } else if (line.startsWith(QLatin1String("WIDTH="))) {
            rect.setWidth(value);
        } else if (line.startsWith(QLatin1String("HEIGHT="))) {
            rect.setHeight(value);
        }
    }
    return rect;
}

QSize windowSize(const QString& id) { return windowRect(id).size(); }

// Gives `id` the keyboard (X input focus) and waits until it holds it, so that the keys
// sent next are meant for that window.
bool focusOn(const QString& id)
{
    return TestSupport::waitFor([&] {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        return xdotool({QStringLiteral("getwindowfocus")}) == id;
    });
}

bool loadShownEnabled(const QString& id);

class Program
{
public:
    // Standard error goes to `errorFile` when one is named.
    explicit Program(const QString& configHome, const QStringList& arguments = {},
                     const QMap<QString, QString>& environment = {}, const QString& errorFile = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value());
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedChannels);
        if (!errorFile.isEmpty())
            _process.setStandardErrorFile(errorFile);
        _process.start(QStringLiteral(CORVANEL_PROGRAM), arguments);
    }
    ~Program()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    // The id of the main window once it is mapped, or empty after the bound.
    QString waitForWindow()
    {
        QString id;
        TestSupport::waitFor(
            [&] {
                id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                              QString::number(_process.processId()), QStringLiteral("--name"),
                              QStringLiteral("^corvanel ")})
                         .section(QLatin1Char('\n'), 0, 0);
                return !id.isEmpty();
            },
            30000);
        return id;
    }
    // The id of the login dialog that opens at start, or empty after the bound.
    QString waitForLogin()
    {
        QString id;
        TestSupport::waitFor(
            [&] {
                id = xdotool(findLogin()).section(QLatin1Char('\n'), 0, 0);
                return !id.isEmpty();
            },
            10000);
        return id;
    }
    // Types a login into the dialog that opens at start, as a user would (the focus is on
    // the empty user field); true once the topology catalog that follows a login shows.
    bool login(const QString& user, const QString& password)
    {
        const QString login = waitForLogin();
        if (login.isEmpty())
            return false;
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), login});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), user});
        xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        return TestSupport::waitFor(
            [&] { return xdotool(findLogin()).isEmpty() && !xdotool(find(catalogTitle)).isEmpty(); }, 60000);
    }
    // Quits through the Quit shortcut, as a user would, after closing the dialog that
    // blocks the window: the login dialog that opens at start, or the topology catalog
    // that opens after a login.
    bool quit(const QString& id, bool loggedIn = false)
    {
        const QStringList search = loggedIn ? find(catalogTitle) : findLogin();
        const QString dialog = loggedIn ? xdotool(search).section(QLatin1Char('\n'), 0, 0) : waitForLogin();
        if (!dialog.isEmpty()) {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            EXPECT_TRUE(TestSupport::waitFor([&] { return xdotool(search).isEmpty(); }, 10000))
                << "the dialog stayed after Escape";
        }
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
        return _process.waitForFinished(30000) && _process.exitStatus() == QProcess::NormalExit
            && _process.exitCode() == 0;
    }
    // Types `name` into the topology catalog that shows (its list selects the name typed,
    // Load is the default button), and once Load shows enabled, Return; true once the
    // catalog closed. Load stays greyed until the master has answered the rights on the
    // entry just selected, and a Return meanwhile goes nowhere, as a user sees.
    bool openFromCatalog(const QString& name)
    {
        QString catalog;
        if (!TestSupport::waitFor(
                [&] {
                    catalog = xdotool(find(catalogTitle)).section(QLatin1Char('\n'), 0, 0);
                    return !catalog.isEmpty();
                },
                30000))
            return false;
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), catalog});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), name});
        if (!TestSupport::waitFor([&] { return loadShownEnabled(catalog); }, 30000)) {
            ADD_FAILURE() << "wait: the catalog's Load enabled for " << name.toStdString() << " (program-catalog.png)";
            return false;
        }
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        return TestSupport::waitFor([&] { return xdotool(find(catalogTitle)).isEmpty(); }, 30000);
    }
    // True once the program ended within `ms` with status 0.
    bool ended(int ms)
    {
        return _process.waitForFinished(ms) && _process.exitStatus() == QProcess::NormalExit
            && _process.exitCode() == 0;
    }
    qint64 pid() const { return _process.processId(); }
    QString howItEnded() const
    {
        if (_process.state() != QProcess::NotRunning)
            return QStringLiteral("still running");
        return _process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                            : QStringLiteral("exit status %1").arg(_process.exitCode());
    }

private:
    static constexpr const char* catalogTitle = "^Topology catalog$";

    QStringList find(const char* title) const
    {
        return {QStringLiteral("search"),
                QStringLiteral("--all"),
                QStringLiteral("--onlyvisible"),
                QStringLiteral("--pid"),
                QString::number(_process.processId()),
                QStringLiteral("--name"),
                QString::fromLatin1(title)};
    }
    QStringList findLogin() const { return find("^corvanel - Login window$"); }

    QProcess _process;
};

// What the screen shows where the window is: the login dialog over it included (a grab
// of the window alone leaves the parts another top-level window covers undefined, black
// on Xvfb).
QString screenshot(const QString& id, const QString& name)
{
    const QString dir = qEnvironmentVariable("CORVANEL_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QFile::remove(path);
    const QRect rect = windowRect(id);
    run(QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
         QStringLiteral("%1x%2+%3+%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y()),
         QStringLiteral("+repage"), path});
    return path;
}

// Whether the catalog `id`'s Load button, left of Cancel at its bottom right, shows its
// enabled face: white text (greyed while locked, it has none).
bool loadShownEnabled(const QString& id)
{
    const QImage shot(screenshot(id, QStringLiteral("program-catalog")));
    if (shot.isNull())
        return false;
    const QRect load(shot.width() - 190, shot.height() - 40, 95, 32);
    if (!shot.rect().contains(load))
        return false;
    int white = 0;
    for (int y = load.top(); y <= load.bottom(); ++y) {
        for (int x = load.left(); x <= load.right(); ++x) {
            const QColor color = shot.pixelColor(x, y);
            white += std::min({color.red(), color.green(), color.blue()}) > 200;
        }
    }
    return white >= 20;
}

// The window's screenshot once the window and its login dialog are both painted: the
// dialog's area holds no black pixel (what an unpainted window shows), and the workspace
// below it shows the dark palette's window colour. Null when that did not come.
QImage paintedScreenshot(const QString& id, const QString& loginId, const QString& name, QString* why)
{
    QImage shot;
    const bool painted = TestSupport::waitFor(
        [&] {
            shot = QImage(screenshot(id, name));
            const QRect login = windowRect(loginId).translated(-windowRect(id).topLeft());
            if (shot.isNull() || login.isEmpty() || !shot.rect().contains(login)) {
                *why = QStringLiteral("no screenshot with the login dialog inside");
                return false;
            }
            int black = 0;
            for (int y = login.top(); y <= login.bottom(); ++y) {
                for (int x = login.left(); x <= login.right(); ++x)
                    black += shot.pixelColor(x, y) == QColor(Qt::black);
            }
            const QPoint workspace(login.center().x() - 150, login.bottom() + 60);
            *why = QStringLiteral("%1 black pixels in the login dialog, workspace %2")
                       .arg(black)
                       .arg(shot.pixelColor(workspace).name());
            return black == 0 && shot.pixelColor(workspace) == QColor(89, 89, 89);
        },
        15000);
    return painted ? shot : QImage();
}

} // namespace

TEST(ProgramTest, FirstStartThenLayoutRestoredBySecondRun)
{
    ASSERT_TRUE(Qsv::Test::onRealDisplay()) << "run through the test command (scripts/on-xvfb)";
    QTemporaryDir config;
    const QString conf = config.path() + QStringLiteral("/orbwell/corvanel.conf");
    {
        Program program(config.path());
        const QString id = program.waitForWindow();
        ASSERT_FALSE(id.isEmpty()) << "no window";
        EXPECT_EQ(xdotool({QStringLiteral("getwindowname"), id}),
                  QStringLiteral("corvanel 4.6.3 (rev 39fb1352ba) PRO - ORBWELL"));
        // The designed 1137 x 622, unless the styled topology tool bar needs a few more
        // pixels of height than the form gives it.
        const auto designed = [](const QSize& size) {
            return size.width() == 1137 && size.height() >= 622 && size.height() <= 640;
        };
        EXPECT_TRUE(TestSupport::waitFor([&] { return designed(windowSize(id)); }, 5000))
            << windowSize(id).width() << "x" << windowSize(id).height();
        // The real window once painted, its login dialog over it.
        const QString login = program.waitForLogin();
        ASSERT_FALSE(login.isEmpty()) << "no login dialog";
        QString why;
        const QImage shot = paintedScreenshot(id, login, QStringLiteral("corvanel_first_start"), &why);
        ASSERT_FALSE(shot.isNull()) << "the window was never painted: " << why.toStdString();
        EXPECT_EQ(shot.size(), windowSize(id));
        EXPECT_TRUE(designed(shot.size()));

        xdotool({QStringLiteral("windowsize"), id, QStringLiteral("1300"), QStringLiteral("700")});
        ASSERT_TRUE(TestSupport::waitFor([&] { return windowSize(id) == QSize(1300, 700); }, 5000));
        ASSERT_TRUE(program.quit(id));
    }
    ASSERT_TRUE(QFile::exists(conf));
    {
        QSettings saved(conf, QSettings::IniFormat);
        EXPECT_FALSE(saved.value(QStringLiteral("mainWindowSettings/mainWindowState")).toByteArray().isEmpty());
        EXPECT_FALSE(saved.value(QStringLiteral("mainWindowSettings/mainWindowGeometry")).toByteArray().isEmpty());
    }
    {
        Program program(config.path());
        const QString id = program.waitForWindow();
        ASSERT_FALSE(id.isEmpty()) << "no window on the second run";
        EXPECT_TRUE(TestSupport::waitFor([&] { return windowSize(id) == QSize(1300, 700); }, 5000))
            << windowSize(id).width() << "x" << windowSize(id).height();
        const QString login = program.waitForLogin();
        ASSERT_FALSE(login.isEmpty()) << "no login dialog on the second run";
        QString why;
        const QImage shot = paintedScreenshot(id, login, QStringLiteral("corvanel_second_start"), &why);
        ASSERT_FALSE(shot.isNull()) << "the window was never painted on the second run: " << why.toStdString();
        EXPECT_EQ(shot.size(), QSize(1300, 700));
        ASSERT_TRUE(program.quit(id));
    }
}

namespace {

// The socket inodes the process `pid` holds open.
QSet<QByteArray> socketsOf(qint64 pid)
{
    QSet<QByteArray> inodes;
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:[")))
            inodes << target.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0).toLatin1();
    }
    return inodes;
}

// Established loopback connections of the process `pid` to `port` (a console's SPICE
// server): one per channel of each of its consoles connected to it. Only the program's
// own sockets count: the consoles' ports are free ports any process may meet too.
int connectionsTo(int port, qint64 pid)
{
    int count = 0;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QSet<QByteArray> sockets = socketsOf(pid);
    const QByteArray remote = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st ... uid timeout inode: "01" is ESTABLISHED.
        if (fields.size() > 9 && fields.at(2).endsWith(remote) && fields.at(3) == "01" && sockets.contains(fields.at(9)))
            ++count;
    }
    return count;
}

// The share of black pixels in the middle of the view area of the window (at the top
// left, 1280 x 1000), where the current tab shows either the topology, a white scene, or
// a console's page, the machine's screen: SeaBIOS's menu, black there. From the screen,
// as a user sees it; -1 without a screenshot.
double blackInView(const QString& id, const QString& name)
{
    const QImage shot(screenshot(id, name));
    const QRect middle(520, 380, 200, 100);
    if (shot.isNull() || !shot.rect().contains(middle))
        return -1;
    int black = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QColor color = shot.pixelColor(x, y);
            black += std::max({color.red(), color.green(), color.blue()}) < 32;
        }
    }
    return double(black) / (middle.width() * middle.height());
}

} // namespace

// Two machines' consoles served by the demo's qemu, opened in the real program, one of
// them detached into its own window, then their topology closed and opened again: Ctrl+Q
// ends the program with status 0, without waiting out any bound of its end.
TEST(ProgramTest, QuitAfterConsolesWereOpenedDetachedAndClosedWithTheirTopology)
{
    ASSERT_TRUE(Qsv::Test::onRealDisplay()) << "run through the test command (scripts/on-xvfb)";
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64")).isEmpty(),
                          "qemu-system-x86_64 is not installed");
    CorvanelTest::ClientServer live;
    CorvanelTest::LiveServerOptions options = CorvanelTest::ClientServer::defaultOptions();
    options.masterSettings.insert(QStringLiteral("Standin/qemuConsoles"), QStringLiteral("true"));
    QString error;
    ASSERT_TRUE(live.start(&error, options)) << error.toStdString();

    // lab-pc1 and lab-pc2 of Small lab started by another client; the ports of their
    // consoles' servers.
    TopologyTesting::OtherClient other;
    ASSERT_TRUE(other.start(live));
    const auto topology = sync(other.manager->loadTopologyAsync(other.entryId(QStringLiteral("Small lab"))));
    ASSERT_TRUE(topology);
    std::vector<std::shared_ptr<Qsm::EntityPrx>> machines;
    QList<int> ports;
    for (const auto& entity : sync(topology->getEntitiesAsync())) {
        const QString name = sync(entity->getEntryAsync())->shortName;
        if (name != QLatin1String("lab-pc1") && name != QLatin1String("lab-pc2"))
            continue;
        const auto status = [&] { return sync(entity->getStatusAsync()); };
        ASSERT_TRUE(sync(entity->defineAsync(QStringLiteral("node1"))));
        ASSERT_TRUE(TestSupport::waitFor([&] { return status() == Qsm::Status::Stopped; })) << "defined";
        ASSERT_TRUE(sync(entity->startAsync()));
        ASSERT_TRUE(TestSupport::waitFor([&] { return status() == Qsm::Status::Started; })) << "started";
        machines.push_back(entity);
        ports << sync(entity->getRemoteDisplayInfoAsync()).port;
    }
    ASSERT_EQ(ports.size(), 2);
    struct Stopped
    {
        std::vector<std::shared_ptr<Qsm::EntityPrx>>& machines;
        ~Stopped()
        {
            for (const auto& machine : machines) {
                try {
                    sync(machine->stopAsync());
                    sync(machine->undefineAsync());
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "stopping a machine: " << e.what();
                }
            }
        }
    } stopped{machines};

    const QString address = QStringLiteral("127.0.0.1:%1").arg(live.server().routerClientPort());
    QTemporaryDir home;
    const QString errors = home.filePath(QStringLiteral("stderr.txt"));
    Program program(
        home.path(), {QStringLiteral("--server"), address},
        {{QStringLiteral("SSL_CERT_FILE"), QDir(live.server().certificatePath()).filePath(QStringLiteral("ca.pem"))}},
        errors);
    const auto connected = [&](int port) { return connectionsTo(port, program.pid()) > 0; };
    const QString id = program.waitForWindow();
    ASSERT_FALSE(id.isEmpty()) << "no window";
    ASSERT_TRUE(program.login(live.server().adminName(), live.server().adminPassword()))
        << "no topology catalog after the login\n"
        << TestSupport::readFile(errors).constData();
    ASSERT_TRUE(program.openFromCatalog(QStringLiteral("Small lab"))) << "Small lab did not open";
    // The window where the view's empty room is known: at the top left, 1280 x 1000.
    xdotool({QStringLiteral("windowmove"), id, QStringLiteral("0"), QStringLiteral("0")});
    xdotool({QStringLiteral("windowsize"), id, QStringLiteral("1280"), QStringLiteral("1000")});
    ASSERT_TRUE(TestSupport::waitFor([&] { return windowRect(id) == QRect(0, 0, 1280, 1000); }))
        << "the window's place and size";

    // The view shows the topology, not a console, before any is opened.
    double black = -1;
    ASSERT_TRUE(TestSupport::waitFor([&] {
        black = blackInView(id, QStringLiteral("program-topology"));
        return black >= 0 && black < 0.5;
    })) << "the topology shown, black share in the view "
        << black;

    // Everything selected in the view, Return: the consoles of the two started machines,
    // each on a tab of its own, the last one opened shown; again until they come, as the
    // view may still be drawing what the master sends. The keyboard is given back to the
    // window first: with no window manager on Xvfb, nothing hands it back once the catalog
    // closed, and the keys would go nowhere.
    const auto consoleTabShown = [&] {
        black = blackInView(id, QStringLiteral("program-two-consoles"));
        return black >= 0.9;
    };
    const auto bothOpened = [&] { return connected(ports.at(0)) && connected(ports.at(1)) && consoleTabShown(); };
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            if (!connected(ports.at(0)) && !connected(ports.at(1))) {
                if (!focusOn(id))
                    return false;
                xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("300"),
                         QStringLiteral("click"), QStringLiteral("1")});
                xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
                xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            }
            // The consoles take their time to connect under load: no second Return meanwhile.
            return TestSupport::waitFor(bothOpened, 10000);
        },
        90000))
        << "both consoles connected to their servers, a console's tab shown (black share in the view " << black
        << ", program-two-consoles.png)";

    // Shift+F11 over the console shown detaches it into a full-screen window of its own.
    // The console takes the keys once the pointer is over it in the window that has the
    // keyboard: the window made so, the pointer brought onto the console (again, while it
    // may still be laid out under it).
    ASSERT_TRUE(focusOn(id)) << "the window never had the keyboard";
    const QStringList consoleWindow = {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), QStringLiteral("^Console of ")};
    const auto shown = [&] { return !xdotool(consoleWindow).isEmpty(); };
    ASSERT_TRUE(TestSupport::waitFor([&] {
        for (const char* at : {"100 950", "650 450", "660 450"})
            xdotool(QStringList{QStringLiteral("mousemove")} + QString::fromLatin1(at).split(QLatin1Char(' ')));
        xdotool({QStringLiteral("key"), QStringLiteral("shift+F11")});
        // A second press in the window come meanwhile would leave full screen.
        return TestSupport::waitFor(shown, 5000);
    })) << "the detached console's window";

    // Back to the window, as a user switching windows does (raised over the console's
    // window, the pointer off the consoles, the keyboard there), Ctrl+W: the topology
    // closes with its consoles and their window; the catalog that follows opens it again.
    xdotool({QStringLiteral("windowraise"), id});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("950")});
    ASSERT_TRUE(focusOn(id)) << "the window did not get the keyboard back";
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+w")});
    ASSERT_TRUE(program.openFromCatalog(QStringLiteral("Small lab"))) << "Small lab did not open again\n"
                                                                      << TestSupport::readFile(errors).constData();
    EXPECT_TRUE(TestSupport::waitFor([&] { return !connected(ports.at(0)) && !connected(ports.at(1)); }))
        << "both consoles ended with their topology";
    EXPECT_TRUE(xdotool(consoleWindow).isEmpty()) << "the detached console's window stayed";
    screenshot(id, QStringLiteral("program-reopened"));

    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    QElapsedTimer quitting;
    quitting.start();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    EXPECT_TRUE(program.ended(10000)) << program.howItEnded().toStdString() << "\n"
                                      << TestSupport::readFile(errors).constData();
    const QByteArray text = TestSupport::readFile(errors);
    EXPECT_FALSE(text.contains("still ending at exit")) << text.constData();
    EXPECT_FALSE(text.contains("did not end within")) << text.constData();
    ::testing::Test::RecordProperty("quitMs", int(quitting.elapsed()));
}

// Started, logged in and quit at once, again and again: a session's end leaves Qt's pool
// threads ending as the program exits. Every run ends with status 0 (no abort of the C
// library's heap checks), and its end of main never waits out its bound.
TEST(ProgramTest, QuickLoginAndQuitCyclesEndCleanly)
{
    ASSERT_TRUE(Qsv::Test::onRealDisplay()) << "run through the test command (scripts/on-xvfb)";
    CorvanelTest::LiveServer server(CorvanelTest::ClientServer::defaultOptions());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.routerClientPort());
    const QMap<QString, QString> environment{
        {QStringLiteral("SSL_CERT_FILE"), QDir(server.certificatePath()).filePath(QStringLiteral("ca.pem"))}};
    for (int cycle = 1; cycle <= 6; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // A fresh settings folder: the login dialog starts on the empty user field.
        QTemporaryDir home;
        const QString errors = home.filePath(QStringLiteral("stderr.txt"));
        {
            Program program(home.path(), {QStringLiteral("--server"), address}, environment, errors);
            const QString id = program.waitForWindow();
            ASSERT_FALSE(id.isEmpty()) << "no window";
            ASSERT_TRUE(program.login(server.adminName(), server.adminPassword()))
                << "no topology catalog after the login\n"
                << TestSupport::readFile(errors).constData();
            EXPECT_TRUE(program.quit(id, true)) << program.howItEnded().toStdString() << "\n"
                                                << TestSupport::readFile(errors).constData();
        }
        const QByteArray text = TestSupport::readFile(errors);
        EXPECT_FALSE(text.contains("still ending at exit")) << text.constData();
        EXPECT_FALSE(text.contains("free(")) << text.constData();
        EXPECT_FALSE(text.contains("corruption")) << text.constData();
    }
}
