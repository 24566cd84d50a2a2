// Shared main of the test executables: a Qt application object exists for the whole run,
// so tests can use event loops, timers and queued signals.
#include "strovex/runtime/threadexit.h"
#include "testsupport/crashstack.h"
#include "testsupport/poolwork.h"
#include "testsupport/sanitizerreports.h"
#include "testsupport/skippedcases.h"
#include "testsupport/testenvironment.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    TestSupport::printStackOnCrash();
    TestSupport::setTestEnvironmentDefaults();
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::reportSkippedCases(argv[0]);
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        result = RUN_ALL_TESTS();
        TestSupport::endUnlessPoolSettles(result);
    }
    Strovex::awaitEndingQtThreads();
    return TestSupport::withSanitizerReports(result);
}
