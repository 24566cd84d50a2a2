#include "strovex/runtime/threadexit.h"

#include "rimefold/poolrun.h"
#include "rimefold/threadend.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Strovex {

namespace {

// Whether a thread of this process other than the caller is a thread of Qt's or ending.
// The thread list is the kernel's: Qt's threads are detached, so nothing else knows
// when one is really gone.
bool qtThreadLeft()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    const pid_t self = ::gettid();
    bool left = false;
    while (const dirent* task = ::readdir(tasks)) {
        const int tid = std::atoi(task->d_name);
        if (tid <= 0 || tid == self)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // gone meanwhile
        char name[32] = {};
        const ssize_t size = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        if (size > 0 && name[size - 1] == '\n')
            name[size - 1] = '\0';
        // Qt names its threads after their object, else their class (the framework's
        // own, such as the master's node poller, start "Strovex::"); a thread that has
        // ended and is not reaped yet reads empty.
        if (size <= 0 || name[0] == '\0' || std::strcmp(name, "Thread (pooled)") == 0
            || std::strcmp(name, "QThread") == 0 || std::strncmp(name, "Strovex::", 9) == 0) {
            left = true;
            break;
        }
    }
    ::closedir(tasks);
    return left;
}

} // namespace

bool awaitEndingQtThreads(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (qtThreadLeft()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "a thread of Qt's was still ending at exit\n");
            std::fflush(stderr);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Every pool task and marked thread has ended: what they last did (dropping the last
    // reference to a communicator, say) comes before what the exit handlers free.
    Rimefold::takeUp(Rimefold::everyPoolTaskEnd());
    Rimefold::takeUp(Rimefold::threadEnd());
    return true;
}

} // namespace Strovex
