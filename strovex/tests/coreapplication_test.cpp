// In-process tests of the server application object. This program has its own main: the
// application object under test is the process's one.
#include "strovex/runtime/coreapplication.h"
#include "strovex/runtime/instance.h"
#include "testsupport/sanitizerreports.h"

#include <Ice/LocalException.h>

#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Points at a local of main(), so it is valid only while the tests run.
QTemporaryDir* workDir = nullptr;
QString logPath;

// Gives the whole log so far, or nothing if it cannot be opened. The tests share one log file, so
// each must look for a text of its own.
QByteArray readLog()
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Queues `call` through a queued connection, then runs a local loop until a later
// queued call ends it: the loop only ends if it survived `call`.
bool runQueuedThenContinue(const std::function<void()>& call)
{
    QObject sender;
    QObject receiver;
    QEventLoop loop;
    bool continued = false;
    // A change of the object name serves as a ready-made signal. The queued connection makes
    // `call` run from the event loop, where an exception has to pass through the application
    // object.
    QObject::connect(
        &sender, &QObject::objectNameChanged, &receiver, [&] { call(); }, Qt::QueuedConnection);
    sender.setObjectName(QStringLiteral("go"));
    QTimer::singleShot(0, &receiver, [&] {
        continued = true;
        loop.quit();
    });
    // Ends the wait after 20 s if the second call never comes; `continued` is then still false.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return continued;
}

TEST(CoreApplication, InitNamesTheApplicationFromTheHash)
{
    auto* app = Strovex::CoreApplication::instance();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(QCoreApplication::organizationName(), QString()); // key absent
    ASSERT_NE(Strovex::instance(), nullptr);
    EXPECT_EQ(Strovex::instance()->configFileName(), workDir->filePath(QStringLiteral("server.ini")));
}

TEST(CoreApplication, LogFilterRulesAreSplitAtSemicolons)
{
    // Both levels are checked for each category: the first loses only debug, the second only
    // warnings. Were the text taken as a single rule, the second category would keep its warnings.
    EXPECT_FALSE(QLoggingCategory("strovex.test.first").isDebugEnabled());
    EXPECT_TRUE(QLoggingCategory("strovex.test.first").isWarningEnabled());
    EXPECT_FALSE(QLoggingCategory("strovex.test.second").isWarningEnabled());
    EXPECT_TRUE(QLoggingCategory("strovex.test.second").isDebugEnabled());
}

TEST(CoreApplication, QtMessagesGoToTheConfiguredLogger)
{
    qWarning("disk full");
    EXPECT_TRUE(readLog().contains(" [ Warning] disk full\n"));
}

TEST(CoreApplication, ThrowingQueuedSlotDoesNotStopTheEventLoop)
{
    EXPECT_TRUE(runQueuedThenContinue([] { throw std::runtime_error("slot failed"); }));
    // One message, one line: its own line break is written as an escape.
    EXPECT_TRUE(readLog().contains(" [   Debug] exception caught:\\nslot failed\n")) << readLog().constData();
}

TEST(CoreApplication, LostConnectionInASlotReachesTheInstanceSignalOnce)
{
    QSignalSpy lost(Strovex::instance(), &Strovex::Instance::connectionExceptionCaught);
    EXPECT_TRUE(runQueuedThenContinue([] { throw Ice::ConnectionLostException(__FILE__, __LINE__, 0); }));
    EXPECT_EQ(lost.count(), 1);
}

TEST(CoreApplication, NotifyReportsFalseForAThrowingReceiver)
{
    struct Thrower : QObject
    {
        // An int is no std::exception, so there is no reason text to read and the message for
        // unknown exceptions is expected.
        bool event(QEvent*) override { throw 7; }
    } thrower;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::instance()->notify(&thrower, &event));
    EXPECT_TRUE(readLog().contains(" [   Debug] unknown exception caught\n"));
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Declared before the application object is created and destroyed after it is deleted, because
    // the open log file lies in this directory.
    QTemporaryDir dir;
    workDir = &dir;
    logPath = dir.filePath(QStringLiteral("server.log"));
    const QString configPath = dir.filePath(QStringLiteral("server.ini"));
    {
        // The inner block ends the QFile before init() is given the path.
        QFile config(configPath);
        config.open(QIODevice::WriteOnly);
        // The filter value is quoted because INI readers such as QSettings take a bare semicolon
        // for the start of a comment.
        config.write("[Strovex]\nLogMethod=File\nLogFile=" + QFile::encodeName(logPath)
                     + "\nLogFilter=\"strovex.test.first.debug=false;strovex.test.second.warning=false\"\n");
    }
    auto* app = Strovex::CoreApplication::create(argc, argv);
    app->init({{QStringLiteral("appConfigName"), QStringLiteral("coretest")},
               {QStringLiteral("appConfigFilename"), configPath}});
    const int result = RUN_ALL_TESTS();
    delete app;
    return TestSupport::withSanitizerReports(result);
}
