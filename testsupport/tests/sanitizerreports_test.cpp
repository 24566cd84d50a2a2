// A sanitizer report fails the process that wrote it, with the report whole, also when a
// side thread faults while the process ends: the shared test main run as its own process
// (latereport.cpp) under the run's options, into a report folder of its own.
#include "testsupport/readfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char* test;
    bool faults;
    // The sanitizer waits a few seconds between its report and the end it makes, as a
    // report of a big program on a busy machine takes its time: the process must not end
    // meanwhile with status 0.
    bool slowHalt;
};

class LateReport : public ::testing::TestWithParam<Case>
{};

#if defined(__SANITIZE_THREAD__)
const char* const reportStart = "WARNING: ThreadSanitizer: data race";
const char* const faultingFunction = "writeSharedOnTheSideThread";
const char* const reportSummary = "SUMMARY: ThreadSanitizer: data race";
const char* const otherSide = "Previous write of size 4";
#else
const char* const reportStart = "ERROR: AddressSanitizer: heap-use-after-free";
const char* const faultingFunction = "readFreedBlockOnTheSideThread";
const char* const reportSummary = "SUMMARY: AddressSanitizer: heap-use-after-free";
const char* const otherSide = "freed by thread T0 here:";
#endif

TEST_P(LateReport, FailsItsProcessWithTheReportWhole)
{
    const Case& c = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Beside the report folder, as in the system's temporary folder, another program's
    // log holds a report: not the test program's.
    QFile other(scratch.filePath(QStringLiteral("other.log")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray("==1==") + reportStart + " on address 0x1\n" + reportSummary + "\n");
    other.close();
    ASSERT_TRUE(QDir(scratch.path()).mkdir(QStringLiteral("reports")));
    const QDir reports(scratch.filePath(QStringLiteral("reports")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANEL_SANITIZER_REPORTS"), reports.path());
    // The run's options, but the program's reports in this folder only (the later
    // setting counts), so that the run does not count them as its own.
    for (const QString& variable : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("TSAN_OPTIONS")})
        env.insert(variable,
                   env.value(variable) + QStringLiteral(" log_path=") + reports.path() + QStringLiteral("/stray")
                       + (c.slowHalt ? QStringLiteral(" sleep_before_dying=5") : QString()));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(CORVANEL_LATE_REPORT_PROGRAM),
                  {QStringLiteral("--gtest_filter=SideThread.") + QLatin1String(c.test)});
    const bool ended = program.waitForFinished(240000);
    const QByteArray output = program.readAll();
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the test program did not end within 240 s\n" << output.constData();

    QByteArray written;
    QStringList files;
    for (const QFileInfo& folder : QDir(reports.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QFileInfo& file : QDir(folder.filePath()).entryInfoList(QDir::Files)) {
            files << folder.fileName() + QLatin1Char('/') + file.fileName();
            written += TestSupport::readFile(file.filePath());
        }
    }
    for (const QFileInfo& file : QDir(reports.path()).entryInfoList(QDir::Files)) {
        files << file.fileName();
        written += TestSupport::readFile(file.filePath());
    }
    const std::string report = written.toStdString();
    if (!c.faults) {
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << output.constData();
        EXPECT_TRUE(written.isEmpty()) << report;
        return;
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_NE(program.exitCode(), 0) << "a report and exit status 0\n" << output.constData() << "\n" << report;
    EXPECT_NE(report.find(reportStart), std::string::npos) << "no report in " << files.join(", ").toStdString() << "\n"
                                                           << output.constData();
    EXPECT_NE(report.find(faultingFunction), std::string::npos) << "the report has no stack:\n" << report;
    EXPECT_NE(report.find(otherSide), std::string::npos) << "the report stops early:\n" << report;
    EXPECT_NE(report.find(reportSummary), std::string::npos) << "the report stops early:\n" << report;
}

INSTANTIATE_TEST_SUITE_P(SideThread, LateReport,
                         ::testing::Values(Case{"FaultsWhileTheProcessEnds", true, false},
                                           Case{"FaultsWhileTheProcessEnds", true, true},
                                           Case{"FaultsAsTheTestsReturn", true, false},
                                           Case{"FaultsAsTheTestsReturn", true, true},
                                           Case{"EndsCleanly", false, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.test) + (info.param.slowHalt ? "_SlowHalt" : "");
                         });

} // namespace
