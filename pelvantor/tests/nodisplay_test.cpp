// Without a reachable display every call returns, nothing is called back, and the
// failure is said once on standard error.
#include "pelvantor/src/lib/pelvantor.h"
#include "testsupport/sanitizerreports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

std::atomic<int> calls{0};

void countCall(char* text, void*)
{
    ++calls;
    release_str(text);
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(PelvantorWithoutDisplay, EveryCallReturnsAndNothingIsCalledBack)
{
    release_str(nullptr); // needs no context

    ::setenv("DISPLAY", ":65000", 1); // nothing listens there
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const int savedStderr = ::dup(2);
    ::dup2(err[1], 2);
    ::close(err[1]);

    get_clipboard(countCall, nullptr);
    set_clipboard("text");
    get_primary_selection(countCall, nullptr);
    set_primary_selection("text");
    set_clipboard(nullptr);

    // The worker, started before the display failed, ends on its own.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd fd{err[0], POLLIN, 0};
    while (count(said, "Error in clipboard handling") == 0) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ::poll(&fd, 1, int(left)) <= 0) {
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        said.append(buffer, std::size_t(n));
    }
    get_clipboard(countCall, nullptr); // after the worker is gone: still no callback, no retry
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    char buffer[512];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, std::size_t(n));
    }
    ::close(err[0]);

    EXPECT_EQ(count(said, "Failed to initialize clipboard context: "), 1) << said;
    EXPECT_EQ(count(said, "Error in clipboard handling\n"), 1) << said;
    EXPECT_EQ(calls.load(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    return TestSupport::withSanitizerReports(RUN_ALL_TESTS());
}
