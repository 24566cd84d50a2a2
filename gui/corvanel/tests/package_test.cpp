// The client's Debian package as a user gets it: made by CPack from this build's install
// rules, unpacked into a scratch root, checked by Debian's own tools, and the unpacked
// program started on the display (scripts/on-xvfb) with no library path of its own.
#include "testsupport/clientfixture.h"
#include "testsupport/liveserver.h"
#include "testsupport/waitfor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const QString privateLibDir = QStringLiteral("usr/lib/" CORVANEL_MULTIARCH "/corvanel");
const QStringList libraries = {QStringLiteral("corvanelGui"), QStringLiteral("vanehub"),    QStringLiteral("fennvane"),
                               QStringLiteral("birchvane"),   QStringLiteral("qsmclient"),  QStringLiteral("qsmcommon"),
                               QStringLiteral("strovex"),     QStringLiteral("strovexGui"), QStringLiteral("Rimefold"),
                               QStringLiteral("pelvantor")};

struct Outcome
{
    bool finished = false;
    int code = -1;
    QString output; // standard output and error together
};

// Runs a tool to its end, at most `timeoutMs`; a tool that outlives it is named.
Outcome run(const QString& program, const QStringList& arguments, int timeoutMs = 120000,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome outcome;
    outcome.finished = process.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished(5000);
        std::fprintf(stderr, "%s did not end within %d ms\n", qPrintable(program), timeoutMs);
    }
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.output = QString::fromUtf8(process.readAll());
    return outcome;
}

// A window's place on the screen and its size.
QRect windowRect(const QString& id)
{
    QRect rect;
    const Outcome shell = run(QStringLiteral("xdotool"),
                              {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, 10000);
    for (const QString& line : shell.output.split(QLatin1Char('\n'))) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value);
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value);
    }
    return rect;
}

// No loader path of the test's own reaches the unpacked program.
QProcessEnvironment withoutLibraryPaths()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("LD_PRELOAD"));
    return env;
}

QStringList linesStartingWith(const QString& text, const QString& prefix)
{
    QStringList found;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            found << line;
    return found;
}

class PackageTest : public ::testing::Test
{
protected:
    // One package for the whole suite: CPack and the unpacking take a while.
    static void SetUpTestSuite()
    {
        scratch = new QTemporaryDir;
        const QString out = scratch->filePath(QStringLiteral("package"));
        const Outcome made = run(QStringLiteral(CORVANEL_CPACK),
                                 {QStringLiteral("--config"),
                                  qEnvironmentVariable("CORVANEL_BINARY_DIR") + QStringLiteral("/CPackConfig.cmake"),
                                  QStringLiteral("-B"), out},
                                 300000);
        const QStringList debs = QDir(out).entryList({QStringLiteral("corvanel_*.deb")}, QDir::Files);
        if (made.code != 0 || debs.size() != 1) {
            why = QStringLiteral("cpack failed (%1):\n%2").arg(made.code).arg(made.output);
            return;
        }
        deb = out + QLatin1Char('/') + debs.first();
        root = scratch->filePath(QStringLiteral("root"));
        const Outcome unpacked = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
        if (unpacked.code != 0)
            why = QStringLiteral("dpkg-deb -x failed:\n%1").arg(unpacked.output);
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(why.isEmpty()) << why.toStdString(); }

    static QTemporaryDir* scratch;
    static QString deb;
    static QString root;
    static QString why;
};

QTemporaryDir* PackageTest::scratch = nullptr;
QString PackageTest::deb;
QString PackageTest::root;
QString PackageTest::why;

TEST_F(PackageTest, HoldsTheProgramItsLibrariesAndItsDesktopFilesAndNothingElse)
{
    QStringList expected = {
        QStringLiteral("./usr/bin/corvanel"),
        QStringLiteral("./usr/share/applications/corvanel.desktop"),
        QStringLiteral("./usr/share/metainfo/corvanel.metainfo.xml"),
        QStringLiteral("./usr/share/icons/hicolor/scalable/apps/corvanel.svg"),
        QStringLiteral("./usr/share/man/man1/corvanel.1.gz"),
        QStringLiteral("./usr/share/doc/corvanel/copyright"),
        QStringLiteral("./usr/share/doc/corvanel/changelog.gz"),
    };
    // Each library's file and its soname link; no development link, no header.
    for (const QString& library : libraries) {
        expected << QStringLiteral("./%1/lib%2.so.0").arg(privateLibDir, library)
                 << QStringLiteral("./%1/lib%2.so." CORVANEL_LIBRARY_VERSION).arg(privateLibDir, library);
    }
    const Outcome contents = run(QStringLiteral("sh"),
                                 {QStringLiteral("-c"), QStringLiteral("dpkg-deb -c \"$0\" | awk '{print $6}'"), deb});
    ASSERT_EQ(contents.code, 0) << contents.output.toStdString();
    QStringList files;
    for (const QString& entry : contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!entry.endsWith(QLatin1Char('/')))
            files << entry;
    files.sort();
    expected.sort();
    EXPECT_EQ(files.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());

    const Outcome fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb});
    ASSERT_EQ(fields.code, 0);
    const std::string shown = fields.output.toStdString();
    EXPECT_TRUE(fields.output.contains(QStringLiteral("Package: corvanel\n"))) << shown;
    // The version the program shows in its title and About box.
    EXPECT_TRUE(fields.output.contains(QStringLiteral("Version: 4.6.3\n"))) << shown;
    EXPECT_TRUE(fields.output.contains(QStringLiteral("Architecture: amd64\n"))) << shown;
    // Computed from what the program links, then what it loads at run time.
    for (const char* dependency :
         {"libqt5widgets5", "libzeroc-ice3.7", "libspice-client-glib-2.0-8", "librsvg2-2", "qml-module-qtquick2"})
        EXPECT_TRUE(fields.output.contains(QString::fromLatin1(dependency))) << dependency << "\n" << shown;
    EXPECT_TRUE(fields.output.contains(QStringLiteral("Recommends: wireshark, wireshark-common"))) << shown;
}

TEST_F(PackageTest, EveryProjectLibraryResolvesInsideTheUnpackedTree)
{
    const QString program = root + QStringLiteral("/usr/bin/corvanel");
    const QString libs = QDir::cleanPath(root + QLatin1Char('/') + privateLibDir);
    QStringList objects = {program};
    for (const QString& library : libraries)
        objects << QStringLiteral("%1/lib%2.so.0").arg(libs, library);
    for (const QString& object : objects) {
        SCOPED_TRACE(object.toStdString());
        const Outcome ldd = run(QStringLiteral("ldd"), {object}, 30000, withoutLibraryPaths());
        ASSERT_EQ(ldd.code, 0) << ldd.output.toStdString();
        EXPECT_FALSE(ldd.output.contains(QStringLiteral("not found"))) << ldd.output.toStdString();
        for (const QString& library : libraries) {
            const QRegularExpression line(
                QStringLiteral("lib%1\\.so\\.0 => (\\S+)").arg(QRegularExpression::escape(library)));
            const QRegularExpressionMatch match = line.match(ldd.output);
            // The program needs every one of them, the console plug-ins too.
            if (object == program) {
                EXPECT_TRUE(match.hasMatch()) << "the program does not load lib" << library.toStdString();
            }
            if (match.hasMatch()) {
                EXPECT_EQ(QDir::cleanPath(QFileInfo(match.captured(1)).absolutePath()).toStdString(), libs.toStdString())
                    << "lib" << library.toStdString() << " comes from outside the package";
            }
        }
    }
}

TEST_F(PackageTest, DebiansToolsFindNoError)
{
    const Outcome desktop = run(QStringLiteral("desktop-file-validate"),
                                {root + QStringLiteral("/usr/share/applications/corvanel.desktop")});
    EXPECT_EQ(desktop.code, 0) << desktop.output.toStdString();
    EXPECT_TRUE(desktop.output.trimmed().isEmpty()) << desktop.output.toStdString();

    const Outcome metainfo = run(QStringLiteral("appstreamcli"),
                                 {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--no-color"),
                                  root + QStringLiteral("/usr/share/metainfo/corvanel.metainfo.xml")});
    ASSERT_TRUE(metainfo.finished);
    EXPECT_TRUE(linesStartingWith(metainfo.output, QStringLiteral("E:")).isEmpty()) << metainfo.output.toStdString();
    EXPECT_FALSE(metainfo.output.contains(QStringLiteral("errors:"))) << metainfo.output.toStdString();

    const Outcome lintian = run(QStringLiteral("lintian"),
                                {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb}, 300000);
    ASSERT_TRUE(lintian.finished);
    EXPECT_TRUE(linesStartingWith(lintian.output, QStringLiteral("E:")).isEmpty()) << lintian.output.toStdString();
    std::printf("appstreamcli:\n%s\nlintian:\n%s\n", qPrintable(metainfo.output), qPrintable(lintian.output));
}

// The unpacked program, with no library path and a fresh settings folder, opens its
// window with the login dialog; its window class is the one the desktop entry names.
TEST_F(PackageTest, TheUnpackedProgramShowsItsLoginDialog)
{
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "run through the test command (scripts/on-xvfb)";
    QTemporaryDir home;
    QProcessEnvironment env = withoutLibraryPaths();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(root + QStringLiteral("/usr/bin/corvanel"), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString pid = QString::number(program.processId());
    // The first window id found, or none. A window that goes while xdotool walks the tree
    // ends its search with an X error on the same output: that search found nothing.
    auto find = [&](const QStringList& how) {
        const QString found = run(QStringLiteral("xdotool"),
                                  // --all: xdotool's default takes a window that meets either.
                                  QStringList{QStringLiteral("search"), QStringLiteral("--all"),
                                              QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid}
                                      + how,
                                  10000)
                                  .output;
        static const QRegularExpression windowId(QStringLiteral("^[0-9]+$"), QRegularExpression::MultilineOption);
        return windowId.match(found).captured();
    };
    QString login;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            login = find({QStringLiteral("--name"), QStringLiteral("^corvanel - Login window$")});
            return !login.isEmpty() || program.state() == QProcess::NotRunning;
        },
        60000))
        << "no login dialog";
    // Its own output above says why.
    ASSERT_EQ(program.state(), QProcess::Running) << "the program ended (exit code " << program.exitCode() << ")";
    // The dialog may map before the window under it.
    QString window;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            window = find({QStringLiteral("--name"), QStringLiteral("^corvanel [0-9]")});
            return !window.isEmpty();
        },
        30000))
        << "no main window";
    // StartupWMClass of the desktop entry: the launcher and the window are one.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return !find({QStringLiteral("--class"), QStringLiteral("^corvanel$")}).isEmpty();
        },
        30000))
        << "no window of the class corvanel";

    if (!login.isEmpty() && !window.isEmpty()) {
        const QString dir = qEnvironmentVariable("CORVANEL_BINARY_DIR") + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/package_login.png");
        // What the screen shows where the window is (a grab of one window leaves what
        // another covers undefined). A mapped dialog that has not painted yet shows the
        // window under it, the light workspace; painted, its fields and server list make
        // over a quarter of it dark.
        // The last look, said if the wait expires.
        QString lastLook;
        EXPECT_TRUE(TestSupport::waitFor(
            [&] {
                // Read each time: the window manager may still move either window.
                const QRect shown = windowRect(window);
                const QRect dialog = windowRect(login).translated(-shown.topLeft());
                lastLook = QStringLiteral("window %1,%2 %3x%4, dialog in it %5,%6 %7x%8")
                               .arg(shown.x())
                               .arg(shown.y())
                               .arg(shown.width())
                               .arg(shown.height())
                               .arg(dialog.x())
                               .arg(dialog.y())
                               .arg(dialog.width())
                               .arg(dialog.height());
                QFile::remove(path);
                run(QStringLiteral("import"),
                    {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                     QStringLiteral("%1x%2+%3+%4").arg(shown.width()).arg(shown.height()).arg(shown.x()).arg(shown.y()),
                     QStringLiteral("+repage"), path},
                    10000);
                const QImage shot(path);
                if (shot.isNull() || dialog.isEmpty() || !shot.rect().contains(dialog)) {
                    lastLook += QStringLiteral(", grab %1x%2").arg(shot.width()).arg(shot.height());
                    return false;
                }
                int dark = 0;
                for (int y = dialog.top(); y <= dialog.bottom(); ++y)
                    for (int x = dialog.left(); x <= dialog.right(); ++x)
                        dark += qGray(shot.pixel(x, y)) < 60;
                lastLook += QStringLiteral(", %1 dark pixels").arg(dark);
                return dark > dialog.width() * dialog.height() / 4;
            },
            30000))
            << "the login dialog was never painted; last: " << lastLook.toStdString() << " (grab kept in "
            << path.toStdString() << ")";
    }
    program.kill();
    program.waitForFinished(5000);
}

} // namespace

namespace {

// Starts the unpacked program on `server` with the system store of CAs in `certs` (as
// update-ca-certificates leaves /etc/ssl/certs), types the administrator's login as a user
// would, and tells which window follows: "catalog" (logged in), "refused" (an error box)
// or what was seen instead.
QString loginWithStore(const QString& root, const QString& certs, const QString& address, const QString& user,
                       const QString& password)
{
    QTemporaryDir home;
    QProcessEnvironment env = withoutLibraryPaths();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("SSL_CERT_FILE"));
    env.insert(QStringLiteral("SSL_CERT_DIR"), certs);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(root + QStringLiteral("/usr/bin/corvanel"), {QStringLiteral("--server"), address});
    if (!program.waitForStarted(10000))
        return QStringLiteral("not started");
    const QString pid = QString::number(program.processId());
    auto find = [&](const QString& name) {
        const QString found = run(QStringLiteral("xdotool"),
                                  // --all: the program's window of that name (xdotool's default
                                  // takes any window that meets either).
                                  {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--pid"), pid, QStringLiteral("--name"), name},
                                  10000)
                                  .output;
        static const QRegularExpression windowId(QStringLiteral("^[0-9]+$"), QRegularExpression::MultilineOption);
        return windowId.match(found).captured();
    };
    QString seen = QStringLiteral("no login dialog");
    QString login;
    if (TestSupport::waitFor([&] { return !(login = find(QStringLiteral("^corvanel - Login window$"))).isEmpty(); },
                             60000)) {
        const auto xdotool = [](const QStringList& arguments) {
            return run(QStringLiteral("xdotool"), arguments, 30000).output.trimmed();
        };
        // The main window maps under the dialog; the keys go to the dialog once it holds
        // the keyboard (its focus is then on the user field).
        TestSupport::waitFor([&] { return !find(QStringLiteral("^corvanel [0-9]")).isEmpty(); }, 30000);
        TestSupport::waitFor([&] {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), login});
            return xdotool({QStringLiteral("getwindowfocus")}) == login;
        });
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), user});
        xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        seen = QStringLiteral("neither the catalog nor an error box");
        TestSupport::waitFor(
            [&] {
                // The login dialog gone and the catalog that follows a login shown.
                if (find(QStringLiteral("^corvanel - Login window$")).isEmpty()
                    && !find(QStringLiteral("^Topology catalog$")).isEmpty())
                    seen = QStringLiteral("catalog");
                else if (!find(QStringLiteral("^Error$")).isEmpty())
                    seen = QStringLiteral("refused");
                return seen == QLatin1String("catalog") || seen == QLatin1String("refused");
            },
            60000);
    }
    program.kill();
    program.waitForFinished(10000);
    return seen;
}

} // namespace

// The installed program trusts the system's CAs only: the demo's login is refused until
// its CA is in the system store, as the command scripts/run prints puts it there
// (/usr/local/share/ca-certificates, then update-ca-certificates, which links it by its
// hash in /etc/ssl/certs); then the same login gets in. Nothing else trusts it.
TEST_F(PackageTest, TheUnpackedProgramLogsInOnceTheDemosCaIsInTheSystemStore)
{
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "run through the test command (scripts/on-xvfb)";
    CorvanelTest::LiveServer server(CorvanelTest::ClientServer::defaultOptions());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.routerClientPort());
    QTemporaryDir stores;
    const QString empty = stores.filePath(QStringLiteral("without"));
    const QString certs = stores.filePath(QStringLiteral("with"));
    ASSERT_TRUE(QDir().mkpath(empty) && QDir().mkpath(certs));

    EXPECT_EQ(loginWithStore(root, empty, address, server.adminName(), server.adminPassword()),
              QStringLiteral("refused"));

    ASSERT_TRUE(QFile::copy(QDir(server.certificatePath()).filePath(QStringLiteral("ca.pem")),
                            certs + QStringLiteral("/corvanel-demo-ca.pem")));
    const Outcome rehash = run(QStringLiteral("openssl"), {QStringLiteral("rehash"), certs});
    ASSERT_EQ(rehash.code, 0) << rehash.output.toStdString();
    EXPECT_EQ(loginWithStore(root, certs, address, server.adminName(), server.adminPassword()),
              QStringLiteral("catalog"));
}
