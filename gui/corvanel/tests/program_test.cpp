// The real corvanel program on Xvfb (the test command starts the server): first start in
// a fresh settings folder, a screenshot of the real window, then a second run that
// restores the geometry saved by the first. Input goes through xdotool (XTEST).
#include "gui/shared/tests/support/guitest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport/waitfor.h"

#include <gtest/gtest.h>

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

QSize windowSize(const QString& id)
{
    int width = 0, height = 0;
    for (const QString& line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WIDTH="))) {
            width = line.mid(6).toInt();
        } else if (line.startsWith(QLatin1String("HEIGHT="))) {
            height = line.mid(7).toInt();
        }
    }
    return {width, height};
}

class Program
{
public:
    explicit Program(const QString& configHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedChannels);
        _process.start(QStringLiteral(CORVANEL_PROGRAM), {});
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
    // Quits through the Quit shortcut, as a user would, after closing the login dialog
    // that opens at start (it blocks the window while it is shown).
    bool quit(const QString& id)
    {
        const QStringList findLogin = {QStringLiteral("search"),
                                       QStringLiteral("--all"),
                                       QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--pid"),
                                       QString::number(_process.processId()),
                                       QStringLiteral("--name"),
                                       QStringLiteral("^corvanel - Login window$")};
        TestSupport::waitFor([&] { return !xdotool(findLogin).isEmpty(); }, 10000);
        const QString login = xdotool(findLogin).section(QLatin1Char('\n'), 0, 0);
        if (!login.isEmpty()) {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), login});
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            TestSupport::waitFor([&] { return xdotool(findLogin).isEmpty(); }, 10000);
        }
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
        return _process.waitForFinished(20000) && _process.exitStatus() == QProcess::NormalExit
            && _process.exitCode() == 0;
    }

private:
    QProcess _process;
};

QString screenshot(const QString& id, const QString& name)
{
    const QString dir = qEnvironmentVariable("CORVANEL_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QFile::remove(path);
    run(QStringLiteral("import"), {QStringLiteral("-window"), id, path});
    return path;
}

QImage paintedScreenshot(const QString& id, const QString& name)
{
    QImage shot;
    TestSupport::waitFor(
        [&] {
            shot = QImage(screenshot(id, name));
            return !shot.isNull() && shot.pixelColor(shot.width() / 2, shot.height() / 2 - 60) == QColor(89, 89, 89);
        },
        15000);
    return shot;
}

} // namespace

TEST(ProgramTest, FirstStartThenLayoutRestoredBySecondRun)
{
    ASSERT_TRUE(Qsv::Test::onRealDisplay()) << "run through the test command (xvfb-run)";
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
        // The real window once painted: the workspace shows the dark palette's window colour.
        const QImage shot = paintedScreenshot(id, QStringLiteral("corvanel_first_start"));
        ASSERT_FALSE(shot.isNull());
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
        EXPECT_EQ(paintedScreenshot(id, QStringLiteral("corvanel_second_start")).size(), QSize(1300, 700));
        ASSERT_TRUE(program.quit(id));
    }
}
