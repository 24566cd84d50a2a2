// Shared main of the test executables: a Qt application object exists for the whole run,
// so tests can use event loops, timers and queued signals.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
