// Main of the entry tests: a QGuiApplication, since topology entries hold pixmaps.
#include "strovex/client/credentialstore.h"
#include "strovex/runtime/threadexit.h"
#include "testsupport/crashstack.h"
#include "testsupport/poolwork.h"
#include "testsupport/sanitizerreports.h"
#include "testsupport/testenvironment.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    TestSupport::printStackOnCrash();
    // Offscreen, and the build folder whose shared test certificates and cheap password
    // hashes the live servers use.
    TestSupport::setTestEnvironmentDefaults();
    // No desktop key store here: secrets the client keeps stay in this run's memory.
    Strovex::setDefaultCredentialStore(std::make_shared<Strovex::MemoryCredentialStore>());
    // What the client keeps between runs (notes of deletions in flight) stays in this run:
    // tests run at once share no note.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        result = RUN_ALL_TESTS();
        TestSupport::endUnlessPoolSettles(result);
    }
    Strovex::awaitEndingQtThreads();
    return TestSupport::withSanitizerReports(result);
}
