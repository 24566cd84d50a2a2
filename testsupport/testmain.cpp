// Shared main of the test executables: a Qt application object exists for the whole run,
// so tests can use event loops, timers and queued signals.
#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

void setDefault(const char* name, const char* value)
{
    if (qEnvironmentVariableIsEmpty(name)) {
        qputenv(name, value);
    }
}

} // namespace

int main(int argc, char** argv)
{
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("CORVANEL_SOURCE_DIR", CORVANEL_SOURCE_DIR);
    setDefault("CORVANEL_BINARY_DIR", CORVANEL_BINARY_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
