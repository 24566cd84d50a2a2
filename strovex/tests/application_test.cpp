// Tests of the GUI application object. This program has its own main: the application
// object under test is the process's one.
#include "strovex/gui/application.h"
#include "strovex/runtime/instance.h"
#include "testsupport/messagecapture.h"
#include "testsupport/sanitizerreports.h"

#include <Ice/LocalException.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Filled in by main() before create() runs; inside a test body the application object already
// exists, so the null state could not be observed there.
bool instanceWasNullBeforeCreate = false;

// Keeps only the strovex.app category, so that messages of other categories cannot upset an exact
// comparison of the list.
QStringList appDebugLines(const MessageCapture& capture)
{
    QStringList texts;
    for (const auto& m : capture.messages(QStringLiteral("strovex.app")))
        texts << m.text;
    return texts;
}

TEST(Application, InstanceIsNullBeforeCreate)
{
    EXPECT_TRUE(instanceWasNullBeforeCreate);
    EXPECT_EQ(Strovex::Application::instance(), qApp);
}

TEST(Application, NamesComeFromTheConfigurationHash)
{
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("guitest"));
    EXPECT_EQ(QCoreApplication::organizationName(), QString()); // key absent
    EXPECT_EQ(Strovex::instance()->appConfigHash().value(QStringLiteral("appConfigName")), QStringLiteral("guitest"));
}

TEST(Application, NotifyReturnsFalseAndReportsAThrowingReceiver)
{
    struct Thrower : QObject
    {
        bool event(QEvent*) override { throw std::runtime_error("widget failed"); }
    } thrower;
    MessageCapture capture;
    QEvent event(QEvent::User);
    // Calling notify() directly shows its return value and keeps the test independent of an event
    // loop.
    EXPECT_FALSE(qApp->notify(&thrower, &event));
    // Comparing with a list of one also proves that the exception was reported once.
    EXPECT_EQ(appDebugLines(capture), QStringList{QStringLiteral("exception caught:\nwidget failed")});
}

TEST(Application, ThrowingClickHandlerLeavesTheProgramRunning)
{
    QPushButton button(QStringLiteral("Press"));
    button.resize(100, 30);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] {
        ++clicks;
        throw std::runtime_error("click failed");
    });

    MessageCapture capture;
    QTest::mouseClick(&button, Qt::LeftButton);
    // The second click shows that the button still delivers events after its handler has thrown
    // once.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(appDebugLines(capture).count(QStringLiteral("exception caught:\nclick failed")), 2);

    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    // A timer that fires afterwards proves that the event loop itself still turns, not just that
    // direct calls return.
    EXPECT_TRUE(QTest::qWaitFor([&ran] { return ran; }, 10000));
}

TEST(Application, LostConnectionInAnEventHandlerIsSignalledOnce)
{
    struct Thrower : QObject
    {
        bool event(QEvent*) override { throw Ice::ConnectionLostException(__FILE__, __LINE__, 0); }
    } thrower;
    QSignalSpy lost(Strovex::instance(), &Strovex::Instance::connectionExceptionCaught);
    // Qt takes ownership of a posted event and deletes it, so it must come from the heap, unlike
    // the stack event passed to notify() above.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // Delivers this receiver's events before returning, so the count can be checked at once.
    QCoreApplication::sendPostedEvents(&thrower);
    EXPECT_EQ(lost.count(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application object, so it also works where no GUI platform can
    // start.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Must stay ahead of create(), or the first test would see the finished object.
    instanceWasNullBeforeCreate = Strovex::Application::instance() == nullptr;
    Strovex::Application* app = Strovex::Application::create(
        argc, argv, {{QStringLiteral("appConfigName"), QStringLiteral("guitest")}});
    if (!app)
        return 1;
    const int result = RUN_ALL_TESTS();
    delete app;
    return TestSupport::withSanitizerReports(result);
}
