// Large files both ways: the bytes arrive intact and memory stays bounded whatever the
// file size. The size is CORVANEL_TRANSFER_TEST_MIB (default 256 MiB; the benchmark
// runs 1 GiB).
#include "strovex/transfer/filetransferclient.h"
#include "testsupport/transferharness.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TransferTest;
using Strovex::FileTransferClient;
using Strovex::FileTransferI;

namespace {

// Growth of the process's peak RSS allowed during one transfer. Servant and client
// share this process, so this bounds both; a transfer holds a few chunks of ~1 MB
// (about 7 MiB measured), while buffering a tenth of a 256 MiB file would need 26 MiB.
constexpr qint64 rssBound = 24ll << 20;

qint64 testSize()
{
    const qint64 mib = qEnvironmentVariableIntValue("CORVANEL_TRANSFER_TEST_MIB");
    return (mib > 0 ? mib : 256) << 20;
}

struct BigCase
{
    const char* name;
    bool random;
    bool compress;
};

void PrintTo(const BigCase& c, std::ostream* os) { *os << c.name; }

class BigFileTransfer : public ::testing::TestWithParam<BigCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeTestFile(dir.filePath("source.bin"), testSize(), GetParam().random, 42));
        sourceHash = sha256Of(dir.filePath("source.bin"));
        ASSERT_TRUE(harness.start(&error)) << error.toStdString();
    }

    // Runs one transfer and returns the growth of the peak RSS during it.
    qint64 transfer(const Served& served, const std::function<void(FileTransferClient&)>& begin)
    {
        const bool reset = resetPeakRss();
        const qint64 before = reset ? peakRss() : 0;
        {
            FileTransferClient client(served.prx, harness.clientAdapter);
            QStringList failures;
            QObject::connect(&client, &FileTransferClient::transferFailed, [&](QString r) { failures << r; });
            begin(client);
            EXPECT_TRUE(waitFor([&] { return !served.finished().isEmpty() || !failures.isEmpty(); }, 600000));
            EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
            EXPECT_EQ(served.finished(), QList<bool>{true});
        }
        if (!reset) {
            ADD_FAILURE() << "cannot reset the peak RSS (/proc/self/clear_refs)";
            return 0;
        }
        return peakRss() - before;
    }

    QTemporaryDir dir;
    Harness harness{Route::Direct};
    QString error;
    QByteArray sourceHash;
};

} // namespace

TEST_P(BigFileTransfer, ArrivesIntactWithBoundedMemory)
{
    const bool compress = GetParam().compress;

    Served download = harness.serve(dir.filePath("source.bin"));
    const qint64 downGrowth = transfer(
        download, [&](FileTransferClient& c) { c.start(dir.filePath("downloaded.bin"), compress); });
    EXPECT_EQ(sha256Of(dir.filePath("downloaded.bin")), sourceHash);
    if (peakRssIsTheProgramsOwn()) {
        EXPECT_LT(downGrowth, rssBound) << "download peak RSS grew by " << downGrowth;
    }
    QFile::remove(dir.filePath("downloaded.bin"));

    Served upload = harness.serve(dir.filePath("uploaded.bin"), FileTransferI::CanUpload);
    const qint64 upGrowth = transfer(
        upload, [&](FileTransferClient& c) { c.startUpload(dir.filePath("source.bin"), compress); });
    EXPECT_EQ(sha256Of(dir.filePath("uploaded.bin")), sourceHash);
    if (peakRssIsTheProgramsOwn()) {
        EXPECT_LT(upGrowth, rssBound) << "upload peak RSS grew by " << upGrowth;
    }
    std::cout << GetParam().name << ": peak RSS growth " << (downGrowth >> 20) << " MiB down, " << (upGrowth >> 20)
              << " MiB up for " << (testSize() >> 20) << " MiB" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Data, BigFileTransfer,
                         ::testing::Values(BigCase{"random_plain", true, false},
                                           BigCase{"random_compressed", true, true},
                                           BigCase{"zeros_plain", false, false},
                                           BigCase{"zeros_compressed", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
