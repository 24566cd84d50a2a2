// A test program for sanitizerreports_test, on the shared test main: each test leaves a
// side thread that faults once released (a read of a freed block under AddressSanitizer,
// an unordered write under ThreadSanitizer), at the moments a process ends. Every one
// that faults must fail its process with its report whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Relaxed: the release orders nothing, so that ThreadSanitizer sees the write race.
std::atomic<bool> released{false};
int shared = 0;

template<typename Condition>
bool waitUpTo(std::chrono::seconds bound, const char* what, Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "latereport: waited %d s for %s\n", int(bound.count()), what);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A thread that waits for the release, then faults.
#if defined(__SANITIZE_THREAD__)
__attribute__((noinline)) void writeSharedOnTheSideThread() { shared = 2; }

void leaveFaultingThread()
{
    std::thread([] {
        if (waitUpTo(std::chrono::seconds(60), "the release", [] { return released.load(std::memory_order_relaxed); }))
            writeSharedOnTheSideThread();
    }).detach();
    shared = 1;
}
#else
__attribute__((noinline)) int readFreedBlockOnTheSideThread(const volatile char* block) { return block[32]; }

void leaveFaultingThread()
{
    auto* block = new char[33];
    std::memset(block, 'x', 33);
    // Through a volatile copy: the compiler would see the read of the freed block.
    static char* volatile kept;
    kept = block;
    delete[] block;
    const char* freed = kept;
    std::thread([freed] {
        if (waitUpTo(std::chrono::seconds(60), "the release", [] { return released.load(std::memory_order_relaxed); }))
            std::printf("%d\n", readFreedBlockOnTheSideThread(freed));
    }).detach();
}
#endif

// True once a report's first lines are in one of the report folder's process folders.
bool reportBegun()
{
    const char* reports = std::getenv("CORVANEL_SANITIZER_REPORTS");
    if (!reports)
        return false;
    bool begun = false;
    DIR* top = opendir(reports);
    while (top && !begun) {
        const dirent* folder = readdir(top);
        if (!folder)
            break;
        // Not "." nor "..": the folder's parent is the system's temporary folder, where
        // any program's log may hold a report.
        if (folder->d_name[0] == '.')
            continue;
        const std::string path = std::string(reports) + '/' + folder->d_name;
        DIR* inner = opendir(path.c_str());
        while (inner && !begun) {
            const dirent* entry = readdir(inner);
            if (!entry)
                break;
            std::ifstream file(path + '/' + entry->d_name, std::ios::binary);
            std::ostringstream text;
            text << file.rdbuf();
            begun = text.str().find("Sanitizer: ") != std::string::npos;
        }
        if (inner)
            closedir(inner);
    }
    if (top)
        closedir(top);
    return begun;
}

// Released by the exit handlers, after the main's own check of the reports: the fault
// comes while the process ends, and this handler returns once its report has begun.
struct ReleasedAtExit
{
    ~ReleasedAtExit()
    {
        released.store(true, std::memory_order_relaxed);
        waitUpTo(std::chrono::seconds(60), "the report to begin", reportBegun);
    }
};

} // namespace

TEST(SideThread, FaultsWhileTheProcessEnds)
{
    leaveFaultingThread();
    static ReleasedAtExit releaser;
}

// The report under way as the main checks the reports.
TEST(SideThread, FaultsAsTheTestsReturn)
{
    leaveFaultingThread();
    released.store(true, std::memory_order_relaxed);
    waitUpTo(std::chrono::seconds(60), "the report to begin", reportBegun);
}

// The same thread, joined before its fault would come.
TEST(SideThread, EndsCleanly)
{
    std::thread([] { shared = 3; }).join();
    EXPECT_EQ(shared, 3);
}
