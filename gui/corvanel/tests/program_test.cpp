// The real corvanel program on Xvfb (the test command starts the server): first start in
// a fresh settings folder, a screenshot of the real window, then a second run that
// restores the geometry saved by the first. Input goes through xdotool (XTEST).
#include "gui/shared/tests/support/guitest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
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
    // Quits through the Quit shortcut, as a user would, after closing the login dialog
    // that opens at start (it blocks the window while it is shown).
    bool quit(const QString& id)
    {
        const QString login = waitForLogin();
        if (!login.isEmpty()) {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), login});
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            EXPECT_TRUE(TestSupport::waitFor([&] { return xdotool(findLogin()).isEmpty(); }, 10000))
                << "the login dialog stayed after Escape";
        }
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
        return _process.waitForFinished(20000) && _process.exitStatus() == QProcess::NormalExit
            && _process.exitCode() == 0;
    }

private:
    QStringList findLogin() const
    {
        return {QStringLiteral("search"),
                QStringLiteral("--all"),
                QStringLiteral("--onlyvisible"),
                QStringLiteral("--pid"),
                QString::number(_process.processId()),
                QStringLiteral("--name"),
                QStringLiteral("^corvanel - Login window$")};
    }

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
