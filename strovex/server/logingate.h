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
#include <unordered_set>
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
    // delay earned by the recent failures of `account` has passed, and that of `address`
    // too when the address failed on this account or the account failed lately. Else the
    // check runs at once, and only a failure waits out the address's delay before it is
    // answered: a right password gets in, a wrong one or an unknown name is slowed alike.
    // One check of an account runs at a time. Checks whose account and address have no
    // recent failure go first, then those from addresses that never failed on the
    // account. A right password forgets the account's failures: its owner is slowed,
    // never locked out. Then `answer` gets the outcome, once it counts: the caller's next
    // check pays for it. After stop(), or when stop() comes first, `dropped` is called
    // instead. An empty `address` counts for nothing. False (and nothing called) when
    // the account already has queuedPerAccountAndAddress checks from that address waiting.
    bool submit(const std::string& account, const std::string& address, std::function<bool()> check,
                std::function<void()> dropped, std::function<void(bool passed)> answer = {});

    // Checks of one account from one address that may wait at once.
    static constexpr int queuedPerAccountAndAddress = 4;

    // How long a check submitted now would wait before it runs.
    std::chrono::milliseconds delay(const std::string& account, const std::string& address) const;
    // How long before a failure of a check submitted now would be answered.
    std::chrono::milliseconds failureDelay(const std::string& account, const std::string& address) const;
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
        // Of an address: the accounts it failed on (all of them once `many`).
        std::unordered_set<std::string> accounts;
        bool many = false;
    };
    using Records = std::unordered_map<std::string, Record>;
    struct Waiting
    {
        Clock::time_point due;
        // A failure is answered no earlier.
        Clock::time_point failureDue;
        // 0: account and address clean; 1: the address never failed on the account; 2.
        int rank = 0;
        // Only the held answer of a failed check is left.
        bool answerOnly = false;
        std::string account;
        std::string address;
        std::function<bool()> check;
        std::function<void()> dropped;
        std::function<void(bool)> answer;
    };

    Clock::duration _penalty(const Records& records, const std::string& key, Clock::time_point now) const;
    bool _recent(const Records& records, const std::string& key, Clock::time_point now) const;
    bool _failedOn(const std::string& address, const std::string& account, Clock::time_point now) const;
    Clock::duration _beforeCheck(const std::string& account, const std::string& address, Clock::time_point now) const;
    void _record(bool passed, const std::string& account, const std::string& address);
    void _run();

    const Settings _settings;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    Records _accounts;
    Records _addresses;
    // Accounts with a check running.
    std::unordered_map<std::string, int> _runningAccounts;
    // In arrival order.
    std::list<Waiting> _waiting;
    int _running = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

} // namespace Strovex
