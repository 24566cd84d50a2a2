// Main of the entry tests: a QGuiApplication, since topology entries hold pixmaps.
#include "strovex/runtime/threadexit.h"
#include "testsupport/crashstack.h"
#include "testsupport/poolwork.h"

#include <gtest/gtest.h>
#include <QGuiApplication>

int main(int argc, char** argv)
{
    TestSupport::printStackOnCrash();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        result = RUN_ALL_TESTS();
        TestSupport::endUnlessPoolSettles(result);
    }
    Strovex::awaitEndingQtThreads();
    return result;
}
