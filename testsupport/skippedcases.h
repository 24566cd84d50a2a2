// A test skipped inside a program that CTest runs as one test (a whole suite on its own
// display) would only leave a line in output CTest throws away when the program passes.
// Each skip is said on its own line, and appended to the file CORVANEL_SKIPPED_CASES
// names, from which scripts/test prints them and adds them to its JUnit file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace TestSupport {

class SkippedCases : public ::testing::EmptyTestEventListener
{
public:
    explicit SkippedCases(const char* program)
        : _program(program)
    {
        const auto slash = _program.rfind('/');
        if (slash != std::string::npos)
            _program.erase(0, slash + 1);
    }

    // CTest runs a discovered test by its exact name, and counts that test's skip itself;
    // a whole-program entry runs a pattern (or every test), even when it matches one test.
    void OnTestProgramStart(const ::testing::UnitTest&) override
    {
        const std::string filter = GTEST_FLAG_GET(filter);
        _wholeProgram = filter.find_first_of("*?:-") != std::string::npos;
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const ::testing::TestResult* result = info.result();
        if (!_wholeProgram || !result || !result->Skipped())
            return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result->GetTestPartResult(i);
            if (part.skipped() && part.message() && *part.message())
                reason = part.message();
        }
        for (char& c : reason)
            if (c == '\n' || c == '\t')
                c = ' ';
        if (reason.empty())
            reason = "(no reason given)";
        const std::string line = _program + '\t' + info.test_suite_name() + '.' + info.name() + '\t' + reason + '\n';
        std::printf("SKIPPED inside %s: %s.%s: %s\n", _program.c_str(), info.test_suite_name(), info.name(),
                    reason.c_str());
        std::fflush(stdout);
        // One write of a short line to a file opened for appending: programs running at
        // once never interleave their lines.
        if (const char* path = std::getenv("CORVANEL_SKIPPED_CASES"); path && *path) {
            const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
                ::close(fd);
            }
        }
    }

private:
    std::string _program;
    bool _wholeProgram = false;
};

inline void reportSkippedCases(const char* program)
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkippedCases(program));
}

} // namespace TestSupport
