#pragma once
// Password checks of the router's logins on a small pool of their own, slowed after
// repeated failures per account and per address, without holding a dispatch thread while
// a check waits.

#include "strovex/strovex_export.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QSettings;

namespace Strovex {

// Thread: any; submit() never blocks. Checks run on the gate's own threads.
class STROVEX_EXPORT LoginGate
{
public:
    struct Settings
    {
        // "loginThreads": checks that run at once (each a slow password digest).
        int threads = 2;
        // "loginFreeFailures": failures of an account or an address that cost no delay.
        int freeFailures = 3;
        // "loginDelayMs": the delay after the first costly failure; it doubles with each
        // further one, up to "loginMaxDelayMs".
        int delayMs = 250;
        int maxDelayMs = 8000;
        // "loginForgetAfterS": failures this old no longer count.
        int forgetAfterS = 900;

        // From `settings` (group "Strovex" entered); positive values only.
        static Settings read(const QSettings& settings);
    };

    explicit LoginGate(Settings settings);
    ~LoginGate();
    LoginGate(const LoginGate&) = delete;
    LoginGate& operator=(const LoginGate&) = delete;

    // Runs `check` (true: the password was right) on one of the gate's threads once the
    // delay earned by the recent failures of `account` and of `address` has passed;
    // checks whose account and address have no recent failure go first. A right password
    // forgets the account's failures: its owner is slowed, never locked out. Then
    // `answer` gets the outcome, once it counts: the caller's next check pays for it.
    // After stop(), or when stop() comes first, `dropped` is called instead.
    void submit(const std::string& account, const std::string& address, std::function<bool()> check,
                std::function<void()> dropped, std::function<void(bool passed)> answer = {});

    // How long a check submitted now would wait.
    std::chrono::milliseconds delay(const std::string& account, const std::string& address) const;
    // Checks waiting or running.
    int pending() const;

    // Drops the waiting checks (their `dropped` runs here), lets the running ones end,
    // and joins the threads. Idempotent.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Record
    {
        int failures = 0;
        Clock::time_point last;
    };
    struct Waiting
    {
        Clock::time_point due;
        bool clean = true;
        std::string account;
        std::string address;
        std::function<bool()> check;
        std::function<void()> dropped;
        std::function<void(bool)> answer;
    };

    Clock::duration _penalty(const std::unordered_map<std::string, Record>& records, const std::string& key,
                             Clock::time_point now) const;
    bool _recent(const std::unordered_map<std::string, Record>& records, const std::string& key,
                 Clock::time_point now) const;
    void _record(bool passed, const std::string& account, const std::string& address);
    void _run();

    const Settings _settings;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::unordered_map<std::string, Record> _accounts;
    std::unordered_map<std::string, Record> _addresses;
    // In arrival order.
    std::list<Waiting> _waiting;
    int _running = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

} // namespace Strovex
