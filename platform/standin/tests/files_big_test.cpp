// A large file downloaded through router and master: it arrives with the same SHA-256,
// and the client's memory stays within a fixed bound whatever the size.
//
// Label "big": four downloads (random and zero data, compression on and off) of
// CORVANEL_TRANSFER_TEST_MIB (default 256 MiB, as the framework's own big transfers).
#include "platform/standin/tests/filestestsupport.h"
#include "testsupport/transferharness.h"

#include "common/slice/services/customresourcemanagerProxies.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <iostream>

using namespace FilesTest;
using LiveTest::waitFor;

namespace {

// Growth of this process's peak RSS allowed during one download. Only the client runs
// here; it holds a few chunks of ~1 MB, while a tenth of a 256 MiB file would be 26 MiB.
constexpr qint64 rssBound = 24ll << 20;

qint64 fileSize()
{
    const qint64 mib = qEnvironmentVariableIntValue("CORVANEL_TRANSFER_TEST_MIB");
    return (mib > 0 ? mib : 256) << 20;
}

struct BigCase
{
    const char* name;
    const char* key;
    bool compress;
};

void PrintTo(const BigCase& c, std::ostream* os) { *os << c.name; }

class BigDownloadTest : public ::testing::TestWithParam<BigCase>
{
protected:
    static void SetUpTestSuite()
    {
        // Only the files that the selected cases download: ctest runs each case in a
        // process of its own, and every file is large on disk.
        bool random = false;
        bool zeros = false;
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        for (int i = 0; suite && i < suite->total_test_count(); ++i) {
            const auto* info = suite->GetTestInfo(i);
            if (info->should_run() && info->value_param()) {
                const std::string param = info->value_param();
                random = random || param.rfind("random", 0) == 0;
                zeros = zeros || param.rfind("zeros", 0) == 0;
            }
        }
        live = new LiveFiles;
        QString error;
        const bool started = live->start(&error, [random, zeros](const QDir& storage) {
            storage.mkpath("resources");
            if (random)
                TransferTest::writeTestFile(storage.filePath("resources/random.bin"), fileSize(), true, 11);
            if (zeros)
                TransferTest::writeTestFile(storage.filePath("resources/zeros.bin"), fileSize(), false);
        });
        ASSERT_TRUE(started) << error.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete live;
        live = nullptr;
    }

    QTemporaryDir local;
    static LiveFiles* live;
};

LiveFiles* BigDownloadTest::live = nullptr;

TEST_P(BigDownloadTest, ArrivesIntactWithBoundedClientMemory)
{
    ASSERT_TRUE(live && live->server && live->server->isRunning());
    const BigCase& c = GetParam();
    const QString served = live->filePath("resources", c.key);
    ASSERT_EQ(QFileInfo(served).size(), fileSize());
    auto resources = live->master->getCustomResourceManager()->ice_context(live->admin->context());
    const QString target = local.filePath(c.key);

    const bool reset = TransferTest::resetPeakRss();
    const qint64 before = reset ? TransferTest::peakRss() : 0;
    QElapsedTimer clock;
    clock.start();
    {
        auto client = live->transferClient(resources->getResourceProxy(c.key, Qsm::ResourceProxyType::Download));
        Outcome outcome(client.get());
        client->start(target, c.compress);
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }, 900000));
        EXPECT_TRUE(outcome.failureList().isEmpty()) << outcome.failureList().join("; ").toStdString();
        EXPECT_EQ(outcome.finishedCount(), 1);
    }
    const qint64 seconds = clock.elapsed() / 1000;
    ASSERT_TRUE(reset) << "cannot reset the peak RSS (/proc/self/clear_refs)";
    const qint64 growth = TransferTest::peakRss() - before;
    if (TransferTest::peakRssIsTheProgramsOwn()) {
        EXPECT_LT(growth, rssBound) << "peak RSS grew by " << growth;
    }
    EXPECT_EQ(TransferTest::sha256Of(target), TransferTest::sha256Of(served));
    std::cout << c.name << ": " << seconds << " s, peak RSS +" << (growth >> 20) << " MiB" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Data, BigDownloadTest,
                         ::testing::Values(BigCase{"random_plain", "random.bin", false},
                                           BigCase{"random_compressed", "random.bin", true},
                                           BigCase{"zeros_plain", "zeros.bin", false},
                                           BigCase{"zeros_compressed", "zeros.bin", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
