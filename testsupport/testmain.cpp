// Shared main of the test executables: a Qt application object exists for the whole run,
// so tests can use event loops, timers and queued signals; the client's data folder is a
// fresh temporary one.
#include "strovex/client/credentialstore.h"
#include "strovex/runtime/threadexit.h"
#include "testsupport/crashstack.h"
#include "testsupport/poolwork.h"
#include "testsupport/sanitizerreports.h"
#include "testsupport/skippedcases.h"
#include "testsupport/testenvironment.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    TestSupport::printStackOnCrash();
    TestSupport::setTestEnvironmentDefaults();
    // No desktop key store here: secrets the client keeps stay in this run's memory.
    Strovex::setDefaultCredentialStore(std::make_shared<Strovex::MemoryCredentialStore>());
    // What the client keeps between runs (notes of deletions in flight) stays in this run.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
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
