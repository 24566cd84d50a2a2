// Runs the test host as a child process and ends it with a signal.
#include "strovex/runtime/coreapplication.h"
#include "testsupport/messagecapture.h"
#include "testsupport/readfile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <ostream>

#include <gtest/gtest.h>

using TestSupport::readFile;

namespace {

// One child process with its own directory, configuration and log. The constructor starts it; a
// test then waits for a marker if it has to act at a certain moment, and calls finish() before it
// looks at the exit status. `out` collects standard output across these calls, because each read
// empties the process's buffer.
class Host
{
public:
    explicit Host(const QByteArray& mode, const QByteArray& extraConfig = QByteArray())
    {
        logPath = dir.filePath(QStringLiteral("host.log"));
        const QString configPath = dir.filePath(QStringLiteral("host.ini"));
        QFile config(configPath);
        config.open(QIODevice::WriteOnly);
        // extraConfig follows the [Strovex] keys, so its lines belong to that section unless it
        // opens another.
        config.write("[Strovex]\nLogMethod=File\nLogFile=" + QFile::encodeName(logPath) + "\n" + extraConfig);
        config.close();
        process.start(QStringLiteral(STROVEX_COREAPP_HOST), {configPath, QString::fromLatin1(mode)});
    }
    // A failed ASSERT leaves the test early with the child still running; it is killed here.
    ~Host()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitForStdout(const QByteArray& text)
    {
        QDeadlineTimer deadline(20000);
        while (!out.contains(text) && !deadline.hasExpired()) {
            // A child that has ended may still have unread output, so the loop gives up only when
            // that is gone too.
            if (process.state() == QProcess::NotRunning && !process.bytesAvailable())
                break;
            // The deadline can pass between the loop's test and this call; the wait is then still
            // 1 ms.
            process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            out += process.readAllStandardOutput();
        }
        return out.contains(text);
    }
    // QProcess::waitForFinished() also returns false for a process already known to have ended, so
    // call this once, while the child still counts as running.
    bool finish()
    {
        const bool done = process.waitForFinished(20000);
        out += process.readAllStandardOutput();
        return done;
    }

    // Declared before `process` and so destroyed after it: the directory is removed once the
    // QProcess is gone.
    QTemporaryDir dir;
    QString logPath;
    QProcess process;
    QByteArray out;
};

class HostSignal : public ::testing::TestWithParam<int>
{};

TEST_P(HostSignal, EndsTheEventLoopWithCodeZeroAndOneShutdown)
{
    Host host("plain");
    // The host prints this from inside its event loop, so the signal meets a running loop and not
    // a half-built application.
    ASSERT_TRUE(host.waitForStdout("ready\n")) << host.out.constData();
    ASSERT_EQ(::kill(pid_t(host.process.processId()), GetParam()), 0);
    ASSERT_TRUE(host.finish());

    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);
    EXPECT_EQ(host.out.count("shutdown\n"), 1);
    EXPECT_TRUE(host.out.contains("exit=0 shutdowns=1")) << host.out.constData();

    const QByteArray log = readFile(host.logPath);
    EXPECT_TRUE(log.contains("[   Debug] corehost starting.\n")) << log.constData();
    EXPECT_TRUE(log.contains("[   Debug] corehost stopped.\n")) << log.constData();
    EXPECT_TRUE(log.endsWith("\n\n")); // the logger closed the file
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSignal, ::testing::Values(SIGTERM, SIGINT, SIGQUIT), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGQUIT");
});

TEST(HostShutdown, NoLineIsLostWhileAnotherThreadLogsThroughTheTeardown)
{
    Host host("spam");
    ASSERT_TRUE(host.waitForStdout("ready\n"));
    // Let the logging thread get going through the file logger first.
    QDeadlineTimer deadline(20000);
    while (!readFile(host.logPath).contains("spam 50\n") && !deadline.hasExpired())
        host.process.waitForReadyRead(20);
    ASSERT_EQ(::kill(pid_t(host.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(host.finish());
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);

    const QRegularExpressionMatch sent = QRegularExpression(QStringLiteral("sent=(\\d+)"))
                                             .match(QString::fromLatin1(host.out));
    ASSERT_TRUE(sent.hasMatch()) << host.out.constData();
    const int count = sent.captured(1).toInt();
    EXPECT_GT(count, 50);

    // Each numbered line is in the log file or, after the teardown, on standard error.
    QSet<int> seen;
    const QRegularExpression spam(QStringLiteral("spam (\\d+)\\n"));
    const QString everything = QString::fromUtf8(readFile(host.logPath) + host.process.readAllStandardError());
    for (auto it = spam.globalMatch(everything); it.hasNext();)
        seen.insert(it.next().captured(1).toInt());
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(seen.contains(i)) << "line " << i << " of " << count << " lost";
}

// Qt's pool thread is still running its thread-exit destructors (slowed here) when the
// application object is gone: the end of main waits for it, or the exit handlers overlap it.
struct ThreadExitCase
{
    const char* mode;
    // 0 when the host waited for the thread, 3 when its exit handler found the thread still
    // ending.
    int exitCode;
    friend void PrintTo(const ThreadExitCase& c, std::ostream* os) { *os << c.mode; }
};

class HostThreadExit : public ::testing::TestWithParam<ThreadExitCase>
{};

// These modes quit by themselves through a timer, so no signal is sent. The loop ends with code 0
// in both cases; only what happens after exec() tells them apart.
TEST_P(HostThreadExit, ExitHandlersBeginOnlyOnceThePoolThreadHasEnded)
{
    Host host(GetParam().mode);
    ASSERT_TRUE(host.finish()) << "the host did not end within 20 s";
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), GetParam().exitCode) << host.out.constData();
    EXPECT_TRUE(host.out.contains("exit=0 shutdowns=1")) << host.out.constData();
}

INSTANTIATE_TEST_SUITE_P(Ends, HostThreadExit,
                         ::testing::Values(ThreadExitCase{"slowthreadexit", 0},
                                           // Without the wait, as the fault it closes.
                                           ThreadExitCase{"slowthreadexit-unawaited", 3}),
                         [](const auto& info) {
                             return std::string(info.param.exitCode == 0 ? "Awaited" : "NotAwaited");
                         });

TEST(HostFatal, FatalMessageIsLoggedThenAborts)
{
    // There is no wait for "ready": the host queues the fatal call ahead of the timer that prints
    // it.
    Host host("fatal");
    ASSERT_TRUE(host.finish());
    // qFatal() aborts, and QProcess reports death by a signal as a crash.
    EXPECT_EQ(host.process.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(readFile(host.logPath).contains("[   Fatal] fatal stop\n"));
}

TEST(CoreMessageHandler, WithoutServerApplicationWritesToStandardErrorUnderAHeader)
{
    // This test program's application object is a plain QCoreApplication.
    StderrCapture capture;
    Strovex::CoreApplication::_qtMessageHandler(QtWarningMsg, QMessageLogContext(), QStringLiteral("orphan message"));
    EXPECT_EQ(capture.text(), "*** No logger available. Unable to log the following message:\norphan message\n");
}

} // namespace
