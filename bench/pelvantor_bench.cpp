// Serving an 8 MiB text from the clipboard helper to xclip, in one property write and
// incrementally (4,000-byte chunks).
//
//   pelvantor_bench [--mib N] [--repeat N]
//
// Each mode runs in a child process with its own Xvfb (the helper binds to one display
// per process): a default Xvfb takes the text in one write (its maximum request is
// 16 MiB), one started with -maxbigreqsize 1 (4 MiB) makes the helper go incrementally.
// Prints the time of set_clipboard and, over N reads by `xclip -o`, the median and best
// read time and the median throughput in MB/s (10^6 bytes per second), beside xclip
// itself owning the same text on the same server (the reference). The reads wait for
// xclip's end on its process descriptor, not by polling.
#include "pelvantor/src/lib/pelvantor.h"
#include "testsupport/xtestenv.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace TestSupport;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int runMode(bool incremental, std::size_t bytes, int repeat)
{
    Xvfb server(incremental ? std::vector<std::string>{"-maxbigreqsize", "1"} : std::vector<std::string>{});
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    XPeer peer;
    const uint32_t max = peer.maximumRequestBytes();
    std::string text(bytes, 'x');
    for (std::size_t i = 0; i < bytes; i += 61) {
        text[i] = '\n';
    }

    const Clock::time_point setStart = Clock::now();
    set_clipboard(text.c_str());
    const double setMs = msSince(setStart);

    const RunResult check = xclipRead("clipboard");
    if (!check.finished || check.out != text) {
        std::fprintf(stderr, "xclip did not get the text back intact\n");
        return 1;
    }
    // Median read time in ms over `repeat` reads, the clipboard's owner as it stands;
    // -1 when a read failed.
    const auto timeReads = [&](std::vector<double>* times) {
        for (int i = 0; i < repeat; ++i) {
            const Clock::time_point start = Clock::now();
            const RunResult got = xclipRead("clipboard");
            times->push_back(msSince(start));
            if (!got.finished || got.out.size() != text.size()) {
                std::fprintf(stderr, "read %d failed\n", i);
                return false;
            }
        }
        std::sort(times->begin(), times->end());
        return true;
    };
    std::vector<double> times;
    if (!timeReads(&times)) {
        return 1;
    }
    // The reference: xclip itself owning the same text on the same server, read the same way.
    std::vector<double> reference;
    {
        XclipOwner owner("clipboard", text);
        if (!timeReads(&reference)) {
            return 1;
        }
    }
    const double median = times[times.size() / 2];
    const double refMedian = reference[reference.size() / 2];
    std::printf("%-12s max request %8u B  set_clipboard %7.2f ms  xclip -o: median %8.2f ms, best %8.2f ms, "
                "%7.1f MB/s; xclip owning it (reference) median %8.2f ms, %7.1f MB/s; helper / reference %.2f "
                "(goal <= 1.10: %s)\n",
                incremental ? "incremental" : "single", max, setMs, median, times.front(),
                double(bytes) / (median / 1000.0) / 1e6, refMedian, double(bytes) / (refMedian / 1000.0) / 1e6,
                median / refMedian, median <= 1.10 * refMedian ? "met" : "NOT met");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t mib = 8;
    int repeat = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mib")) {
            mib = std::size_t(std::atoi(argv[i + 1]));
        } else if (!std::strcmp(argv[i], "--repeat")) {
            repeat = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::printf("Serving %zu MiB to xclip, %d reads per mode\n", mib, repeat);
    std::fflush(stdout);
    int failures = 0;
    for (bool incremental : {false, true}) {
        // Forked before this process has any thread or X connection.
        const pid_t child = ::fork();
        if (child == 0) {
            std::_Exit(runMode(incremental, mib * 1024 * 1024, repeat));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failures ? 1 : 0;
}
