// Shared main of the test executables: a Qt application object exists for the whole run,
// so tests can use event loops, timers and queued signals.
#include "testsupport/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TestSupport::setTestEnvironmentDefaults();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // A logged-out session's communicator is destroyed on the pool and waits for work
    // posted to this thread; the application's destructor waits for the pool, so serve
    // that work first (bounded).
    QElapsedTimer served;
    served.start();
    while (QThreadPool::globalInstance()->activeThreadCount() > 0 && served.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return result;
}
