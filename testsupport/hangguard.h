#pragma once
// Turns a hang of the calling thread into a named failure. A thread stuck in a deadlock
// never returns to a bounded wait, so a watcher thread does the waiting: when the guarded
// scope has not ended within its bound, it says which step hung and aborts the program.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace TestSupport {

class HangGuard
{
public:
    explicit HangGuard(std::string what, std::chrono::milliseconds bound = std::chrono::seconds(60))
        : _watcher([this, what = std::move(what), bound] {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_ended.wait_for(lock, bound, [this] { return _done; }))
                return;
            std::fprintf(stderr, "HANG: %s did not return within %lld ms\n", what.c_str(),
                         static_cast<long long>(bound.count()));
            std::fflush(stderr);
            std::abort();
        })
    {}

    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _ended.notify_all();
        _watcher.join();
    }

    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::mutex _mutex;
    std::condition_variable _ended;
    bool _done = false;
    std::thread _watcher; // last: it reads the members above
};

} // namespace TestSupport
