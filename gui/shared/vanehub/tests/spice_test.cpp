// SPICE consoles against a real server: Debian's qemu with SeaBIOS on loopback, opened
// through the console manager, shown in a real window on Xvfb.

#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#include "gui/shared/vanehub/tests/support/spiceserverprocess.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace RemoteAccess;
using TestSupport::waitFor;
using VanehubTest::QemuOptions;
using VanehubTest::QemuSpice;
using VanehubTest::TestServer;

namespace {

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class SpiceConsoleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RemoteManager::create(&host);
        manager = RemoteManager::instance();
        ASSERT_TRUE(manager);
        errors = std::make_unique<QSignalSpy>(manager, &RemoteManager::connectionError);
        ended = std::make_unique<QSignalSpy>(manager, &RemoteManager::connectionEnded);
        opened = std::make_unique<QSignalSpy>(manager, &RemoteManager::connectionOpened);
    }
    void TearDown() override
    {
        errors.reset();
        ended.reset();
        opened.reset();
        delete RemoteManager::instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void startQemu(const QemuOptions& options = {})
    {
        CORVANEL_REQUIRE_TOOL(!QemuSpice::available(), "qemu-system-x86_64 is not installed");
        QString error;
        ASSERT_TRUE(qemu.start(&error, options)) << error.toStdString();
    }

    RemoteDisplayInfo display(const QString& password = {}) const
    {
        return VanehubTest::spiceDisplay(qemu.port(), password);
    }

    // Asks the manager for console `id`, whose record arrives through the event loop as
    // from the platform.
    void request(qint64 id, const RemoteDisplayInfo& info)
    {
        manager->newConnection(VanehubTest::answeredRequest(id, info), {7, QStringLiteral("Small lab")});
    }

    QString lastError() const { return errors->isEmpty() ? QString() : errors->last().at(1).toString(); }
    QString errorOf(qint64 id) const
    {
        for (const auto& e : *errors)
            if (e.at(0).value<qint64>() == id)
                return e.at(1).toString();
        return {};
    }
    bool hasEnded(qint64 id) const
    {
        for (const auto& e : *ended)
            if (e.at(0).value<qint64>() == id)
                return true;
        return false;
    }
    // What happened so far, for failure messages.
    std::string history() const
    {
        QStringList lines;
        for (const auto& e : *errors)
            lines << QStringLiteral("error %1: %2").arg(e.at(0).value<qint64>()).arg(e.at(1).toString());
        for (const auto& e : *ended)
            lines << QStringLiteral("ended %1").arg(e.at(0).value<qint64>());
        return lines.join(QStringLiteral("; ")).toStdString();
    }

    VanehubTest::SessionHost host;
    RemoteManager* manager = nullptr;
    QemuSpice qemu;
    std::unique_ptr<QSignalSpy> errors, ended, opened;
};

} // namespace

TEST_F(SpiceConsoleTest, TheConsolePictureIsQemusScreenPixelForPixel)
{
    startQemu();
    if (IsSkipped() || HasFatalFailure())
        return;
    const qint64 id = (qint64(1) << 33) + 1;
    request(id, display());
    ASSERT_TRUE(waitFor([&] { return opened->size() == 1; }));
    // The view is made when the console opens, as the console tab does.
    QWidget window;
    auto* view = qobject_cast<ImageRemoteView*>(manager->createRemoteView(id));
    ASSERT_TRUE(view);
    VanehubTest::showInPage(&window, view);

    ASSERT_TRUE(waitFor([&] { return view->size() == QSize(720, 400); }, 30000)) << view->size().width();
    QImage dump;
    ASSERT_TRUE(VanehubTest::waitForQemuPicture(qemu, manager, id, view, &dump))
        << "the console never showed qemu's screen";
    EXPECT_EQ(dump.size(), QSize(720, 400));
    if (Qsv::Test::onRealDisplay()) {
        // The view paints the console's frame one to one.
        const QImage onScreen = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(onScreen, manager->screenshot(id).convertToFormat(QImage::Format_RGB32));
    }
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&window, QStringLiteral("console_seabios")).isEmpty());
    EXPECT_TRUE(errors->isEmpty()) << lastError().toStdString();
    // Painted from the channel's own surface, which goes with the channel.
    QPointer<ImageDisplay> display = qobject_cast<ImageDisplay*>(view->display());
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->showsLentSurface());
    const QImage last = display->getScreenShot();

    // Closing the console: qemu sees the client leave.
    ASSERT_TRUE(waitFor([&] { return qemu.spiceChannels() > 0; }));
    manager->closeConnection(id);
    ASSERT_TRUE(waitFor([&] { return ended->size() == 1; }));
    if (display) {
        // The last picture stays, in memory of the display's own.
        EXPECT_FALSE(display->showsLentSurface());
        EXPECT_EQ(display->getScreenShot(), last);
        EXPECT_EQ(view->grab().toImage().convertToFormat(QImage::Format_RGB32), last);
    }
    ASSERT_TRUE(waitFor([&] { return qemu.spiceChannels() == 0; }, 10000));
    EXPECT_TRUE(waitFor([&] { return !manager->hasClient(id); }));
    delete view;
}

// The worker's own view of its session: the main and inputs channels and the primary
// surface's pixels while qemu's screen is up, none of them once the console has ended.
TEST_F(SpiceConsoleTest, TheWorkerHoldsItsChannelsAndSurfaceOnlyWhileTheSessionLives)
{
    startQemu();
    if (IsSkipped() || HasFatalFailure())
        return;
    Fennvane worker;
    QSignalSpy workerEnded(&worker, &Worker::connectionEnded);
    EXPECT_EQ(worker.imageData(), nullptr);
    EXPECT_EQ(worker.resolution(), QSize(0, 0));
    worker.setInfo(display());
    Q_EMIT worker.openConnection();
    std::unique_ptr<Display> shown(worker.createDisplay());
    ASSERT_TRUE(waitFor([&] { return worker.imageData() && worker.resolution() == QSize(720, 400); }, 30000))
        << "no primary surface of 720 x 400 within 30 s";

    Q_EMIT worker.closeConnection();
    ASSERT_EQ(workerEnded.size(), 1);
    EXPECT_EQ(worker.imageData(), nullptr);
    // The size of the last surface stays for the black picture of that size.
    EXPECT_EQ(worker.resolution(), QSize(720, 400));
    ASSERT_TRUE(waitFor([&] { return qemu.spiceChannels() == 0; }, 10000));
}

TEST_F(SpiceConsoleTest, AWrongPasswordIsAnAuthenticationErrorAndEndsTheConsole)
{
    QemuOptions options;
    options.password = QStringLiteral("right-password");
    startQemu(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    MessageCapture log;
    request(1, display(QStringLiteral("wrong-password")));
    ASSERT_TRUE(waitFor([&] { return ended->size() == 1; }, 30000)) << lastError().toStdString();
    ASSERT_EQ(errors->size(), 1);
    EXPECT_EQ(lastError(), QStringLiteral("Spice authentication error"));

    // The right one opens.
    request(2, display(QStringLiteral("right-password")));
    ASSERT_TRUE(waitFor([&] { return manager->screenshot(2).size() == QSize(720, 400); }, 30000))
        << lastError().toStdString();
    EXPECT_EQ(errors->size(), 1);
    // The opening is logged, its password never.
    EXPECT_TRUE(log.texts(QtDebugMsg).join('|').contains(QStringLiteral("host : 127.0.0.1")));
    for (const CapturedMessage& m : log.messages())
        EXPECT_FALSE(m.text.contains(QStringLiteral("password"))) << m.text.toStdString();
}

TEST_F(SpiceConsoleTest, ARefusedConnectionIsReportedAndTheConsoleStaysUntilClosed)
{
    const int port = VanehubTest::freePort();
    RemoteDisplayInfo info;
    info.host = QStringLiteral("127.0.0.1");
    info.port = port;
    info.type = RemoteDisplayType::Spice;
    request(4, info);
    ASSERT_TRUE(waitFor([&] { return !errors->isEmpty(); }, 30000));
    EXPECT_EQ(lastError(), QStringLiteral("Spice channel failed to connect"));
    EXPECT_TRUE(ended->isEmpty());
    EXPECT_TRUE(manager->hasClient(4));
    manager->closeConnection(4);
    EXPECT_EQ(ended->size(), 1);
}

TEST_F(SpiceConsoleTest, TlsOpensWithTheRightAuthorityOnlyAndNeverInPlainText)
{
    QTemporaryDir tls;
    QString error;
    ASSERT_TRUE(VanehubTest::makeTlsFiles(tls.path(), &error)) << error.toStdString();
    QemuOptions options;
    options.x509Dir = tls.path();
    startQemu(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    RemoteDisplayInfo info = display();
    info.secure = true;
    info.ca = readFile(tls.filePath(QStringLiteral("ca-cert.pem")));
    // qemu serves one client at a time: each console is closed before the next.
    auto opensAndCloses = [&](qint64 id) {
        request(id, info);
        const bool shown = waitFor([&] { return manager->screenshot(id).size() == QSize(720, 400); }, 30000);
        manager->closeConnection(id);
        return shown && waitFor([&] { return hasEnded(id); });
    };
    EXPECT_TRUE(opensAndCloses(1)) << history();
    // The certificate's subject, when given, must match as well.
    info.certSubject = QStringLiteral("CN=127.0.0.1");
    EXPECT_TRUE(opensAndCloses(2)) << history();
    EXPECT_TRUE(errors->isEmpty()) << history();

    // Another authority: refused, said, and the console ends.
    info.certSubject.clear();
    info.ca = readFile(tls.filePath(QStringLiteral("other-ca-cert.pem")));
    request(3, info);
    ASSERT_TRUE(waitFor([&] { return hasEnded(3); }, 30000)) << history();
    EXPECT_EQ(errorOf(3), QStringLiteral("Spice TLS error")) << history();
    EXPECT_TRUE(waitFor([&] { return !manager->hasClient(3); }));

    // Not secure against a TLS-only server: no plain-text link is made.
    request(5, display());
    ASSERT_TRUE(waitFor([&] { return hasEnded(5); }, 30000)) << history();
    EXPECT_EQ(errorOf(5), QStringLiteral("Spice link error"));
}

TEST_F(SpiceConsoleTest, AServerThatDiesEndsTheConsole)
{
    startQemu();
    if (IsSkipped() || HasFatalFailure())
        return;
    request(1, display());
    ASSERT_TRUE(waitFor([&] { return manager->screenshot(1).size() == QSize(720, 400); }, 30000))
        << lastError().toStdString();
    qemu.kill();
    // The main channel closes: the console ends, as after a close, with no error.
    ASSERT_TRUE(waitFor([&] { return hasEnded(1); }, 30000)) << history();
    EXPECT_TRUE(errors->isEmpty()) << history();
    EXPECT_TRUE(waitFor([&] { return !manager->hasClient(1); }));
}

TEST_F(SpiceConsoleTest, TheGuestAgentIsReportedAndGetsTheViewsSizeAsItsMonitor)
{
    TestServer server;
    ASSERT_TRUE(server.start());
    QSignalSpy agent(manager, &RemoteManager::spiceAgentStatusChanged);
    RemoteDisplayInfo info = display();
    info.port = server.port();
    request(1, info);
    ASSERT_TRUE(waitFor([&] { return !agent.isEmpty() && agent.last().at(1).toBool(); })) << history();
    EXPECT_EQ(agent.last().at(0).value<qint64>(), 1);
    ASSERT_TRUE(server.waitForLine(QStringLiteral("agent capabilities")));
    std::unique_ptr<RemoteView> view(manager->createRemoteView(1));
    ASSERT_TRUE(view);
    Q_EMIT view->resized(QSize(1280, 720));
    EXPECT_TRUE(server.waitForLine(QStringLiteral("monitors 1 1280x720+0+0")))
        << server.lines().join('|').toStdString();
}

TEST_F(SpiceConsoleTest, AViewSizeWaitsForTheAgentAndGoesWhenItArrives)
{
    TestServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--no-agent")}));
    QSignalSpy agent(manager, &RemoteManager::spiceAgentStatusChanged);
    RemoteDisplayInfo info = display();
    info.port = server.port();
    request(1, info);
    ASSERT_TRUE(server.waitForLine(QStringLiteral("channel 1 connected")));
    std::unique_ptr<RemoteView> view(manager->createRemoteView(1));
    ASSERT_TRUE(view);
    Q_EMIT view->resized(QSize(0, 720)); // not a size: never sent
    Q_EMIT view->resized(QSize(1280, 720));
    server.command("agent on");
    ASSERT_TRUE(waitFor([&] { return !agent.isEmpty() && agent.last().at(1).toBool(); })) << history();
    // The size asked meanwhile, once the agent is there; never the empty one.
    EXPECT_TRUE(server.waitForLine(QStringLiteral("monitors 1 1280x720+0+0")))
        << server.lines().join('|').toStdString();
    EXPECT_FALSE(server.lines().contains(QStringLiteral("monitors 1 0x720+0+0")));
}

TEST_F(SpiceConsoleTest, ClientMouseModeGivesTheGuestAbsolutePositions)
{
    QemuOptions options;
    options.tablet = true;
    startQemu(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    request(1, display());
    ASSERT_TRUE(waitFor([&] { return manager->screenshot(1).size() == QSize(720, 400); }, 30000)) << history();
    std::unique_ptr<RemoteView> view(manager->createRemoteView(1));
    auto* image = qobject_cast<ImageRemoteView*>(view.get());
    ASSERT_TRUE(image);
    auto move = [&](int x, int y) { Q_EMIT image->mouseEvent(MouseInfo{x, y, NoButton, Move}); };
    // The last value qemu gave the guest on `axis` (0 to 0x7fff over the screen), -1 for none.
    auto last = [&](const QString& axis) {
        static const QRegularExpression abs(
            QStringLiteral("input_event_abs con -?\\d+, axis ([xy]), value (0x[0-9a-fA-F]+|\\d+)"));
        int value = -1;
        for (auto it = abs.globalMatch(qemu.inputTrace()); it.hasNext();) {
            const auto match = it.next();
            if (match.captured(1) == axis)
                value = match.captured(2).toInt(nullptr, 0);
        }
        return value;
    };
    // Client mode comes once qemu offers it to the client.
    bool absolute = false;
    for (int i = 0; i < 100 && !absolute; ++i) {
        move(360, 200 + i % 2);
        absolute = waitFor([&] { return last(QStringLiteral("x")) >= 0; }, 200);
    }
    ASSERT_TRUE(absolute) << qemu.inputTrace().right(2000).toStdString();
    move(719, 399);
    EXPECT_TRUE(waitFor([&] { return last(QStringLiteral("x")) > 32000 && last(QStringLiteral("y")) > 32000; }, 5000))
        << last(QStringLiteral("x")) << " " << last(QStringLiteral("y"));
    move(0, 0);
    EXPECT_TRUE(waitFor([&] { return last(QStringLiteral("x")) == 0 && last(QStringLiteral("y")) == 0; }, 5000))
        << last(QStringLiteral("x")) << " " << last(QStringLiteral("y"));
    move(360, 100);
    EXPECT_TRUE(waitFor(
        [&] { return qAbs(last(QStringLiteral("x")) - 0x4000) < 600 && qAbs(last(QStringLiteral("y")) - 0x2000) < 600; },
        5000))
        << last(QStringLiteral("x")) << " " << last(QStringLiteral("y"));
}

namespace {

using VanehubTest::litPixelsOfTextRow;
using VanehubTest::xdotool;

} // namespace

TEST_F(SpiceConsoleTest, EscTypedIntoTheFocusedConsoleOpensTheBootMenu)
{
    if (!Qsv::Test::onRealDisplay())
        GTEST_SKIP() << "needs an X server";
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool is not installed");
    QemuOptions options;
    options.bootMenuMs = 65000; // qemu's longest
    startQemu(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    request(1, display());
    ASSERT_TRUE(waitFor([&] { return opened->size() == 1; })) << history();
    QWidget window;
    auto* view = qobject_cast<ImageRemoteView*>(manager->createRemoteView(1));
    ASSERT_TRUE(view);
    VanehubTest::showInPage(&window, view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage dump;
    ASSERT_TRUE(VanehubTest::waitForQemuPicture(qemu, manager, 1, view, &dump));
    // "Press ESC for boot menu." and nothing below the cursor's row.
    ASSERT_GT(litPixelsOfTextRow(dump, 2), 100);
    ASSERT_EQ(litPixelsOfTextRow(dump, 6), 0);

    // The user's way in: the console's window active, the view focused, the pointer on it.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
    view->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }));
    const QPoint centre = view->mapToGlobal(view->rect().center());
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QWidget::keyboardGrabber() == view; }));

    // Shift taps, which the firmware ignores, until qemu hears one: the keyboard's way
    // into the guest is open; then Esc, once (a second one would leave the menu).
    auto pressed = [&](const QString& key) {
        const QString trace = qemu.inputTrace();
        return trace.contains(QStringLiteral("qcode %1, down 1").arg(key))
            || trace.contains(QStringLiteral("[%1], down 1").arg(key));
    };
    bool heard = false;
    for (int i = 0; i < 50 && !heard; ++i) {
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift")}));
        heard = waitFor([&] { return pressed(QStringLiteral("shift")); }, 200);
    }
    ASSERT_TRUE(heard) << qemu.inputTrace().right(2000).toStdString();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitFor([&] { return pressed(QStringLiteral("esc")); }, 10000))
        << qemu.inputTrace().right(2000).toStdString();
    // "Select boot device:", then the one entry of a machine without disks.
    ASSERT_TRUE(waitFor([&] { return litPixelsOfTextRow(qemu.screendump(), 6) > 100; }, 30000));
    ASSERT_TRUE(VanehubTest::waitForQemuPicture(qemu, manager, 1, view, &dump));
    EXPECT_GT(litPixelsOfTextRow(dump, 4), 100);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&window, QStringLiteral("console_boot_menu")).isEmpty());
    delete view;
}
