#include "strovex/server/logingate.h"

#include <QSettings>

#include <algorithm>

namespace Strovex {

namespace {

// Failure records kept before the stale ones are swept (names and addresses an attacker
// chooses must not grow the tables without bound).
constexpr size_t loginGateSweepAbove = 100000;
// Accounts an address failed on that are told apart; past them, the address slows all.
constexpr size_t loginGateNamesPerAddress = 64;

int loginGatePositive(const QSettings& settings, const char* key, int fallback)
{
    bool ok = false;
    const int value = settings.value(QLatin1String(key)).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

LoginGate::Settings LoginGate::Settings::read(const QSettings& settings)
{
    Settings read;
    read.threads = loginGatePositive(settings, "loginThreads", read.threads);
    bool ok = false;
    const int free = settings.value(QStringLiteral("loginFreeFailures")).toInt(&ok);
    if (ok && free >= 0)
        read.freeFailures = free;
    read.delayMs = loginGatePositive(settings, "loginDelayMs", read.delayMs);
    read.maxDelayMs = std::max(read.delayMs, loginGatePositive(settings, "loginMaxDelayMs", read.maxDelayMs));
    read.forgetAfterS = loginGatePositive(settings, "loginForgetAfterS", read.forgetAfterS);
    return read;
}

LoginGate::LoginGate(Settings settings)
    : _settings(settings)
{
    for (int i = 0; i < std::max(1, _settings.threads); ++i)
        _threads.emplace_back([this] { _run(); });
}

LoginGate::~LoginGate() { stop(); }

bool LoginGate::_recent(const Records& records, const std::string& key, Clock::time_point now) const
{
    const auto found = records.find(key);
    return found != records.end() && found->second.failures > 0
        && now - found->second.last < std::chrono::seconds(_settings.forgetAfterS);
}

LoginGate::Clock::duration LoginGate::_penalty(const Records& records, const std::string& key,
                                               Clock::time_point now) const
{
    if (!_recent(records, key, now))
        return Clock::duration::zero();
    const Record& record = records.at(key);
    const int costly = record.failures - _settings.freeFailures;
    if (costly <= 0)
        return Clock::duration::zero();
    // Doubling, without overflowing.
    long long delay = _settings.delayMs;
    for (int i = 1; i < costly && delay < _settings.maxDelayMs; ++i)
        delay *= 2;
    const auto until = record.last + std::chrono::milliseconds(std::min<long long>(delay, _settings.maxDelayMs));
    return std::max(Clock::duration::zero(), until - now);
}

bool LoginGate::_failedOn(const std::string& address, const std::string& account, Clock::time_point now) const
{
    if (!_recent(_addresses, address, now))
        return false;
    const Record& record = _addresses.at(address);
    return record.many || record.accounts.count(account) > 0;
}

LoginGate::Clock::duration LoginGate::_beforeCheck(const std::string& account, const std::string& address,
                                                   Clock::time_point now) const
{
    // An address that slows its own guesses only: another user behind it (NAT, a proxy,
    // the same host) whose account has no recent failure is not held.
    const auto own = _penalty(_accounts, account, now);
    if (_recent(_accounts, account, now) || _failedOn(address, account, now))
        return std::max(own, _penalty(_addresses, address, now));
    return own;
}

std::chrono::milliseconds LoginGate::delay(const std::string& account, const std::string& address) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return std::chrono::ceil<std::chrono::milliseconds>(_beforeCheck(account, address, Clock::now()));
}

std::chrono::milliseconds LoginGate::failureDelay(const std::string& account, const std::string& address) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto now = Clock::now();
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::max(_beforeCheck(account, address, now), _penalty(_addresses, address, now)));
}

int LoginGate::pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int(_waiting.size()) + _running;
}

bool LoginGate::submit(const std::string& account, const std::string& address, std::function<bool()> check,
                       std::function<void()> dropped, std::function<void(bool)> answer)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_stopping) {
            // Many connections guessing at one account from one address wait in turn, a
            // few at a time: the rest are refused at once, with nothing checked.
            int queued = 0;
            for (const Waiting& other : _waiting) {
                if (!other.answerOnly && other.account == account && other.address == address)
                    ++queued;
            }
            if (queued >= queuedPerAccountAndAddress)
                return false;
            const auto now = Clock::now();
            const bool accountRecent = _recent(_accounts, account, now);
            const bool failedOn = _failedOn(address, account, now);
            Waiting waiting;
            waiting.due = now + _beforeCheck(account, address, now);
            waiting.failureDue = std::max(waiting.due, now + _penalty(_addresses, address, now));
            waiting.rank = !accountRecent && !_recent(_addresses, address, now) ? 0 : failedOn ? 2 : 1;
            waiting.account = account;
            waiting.address = address;
            waiting.check = std::move(check);
            waiting.dropped = std::move(dropped);
            waiting.answer = std::move(answer);
            _waiting.push_back(std::move(waiting));
            _wake.notify_all();
            return true;
        }
    }
    if (dropped)
        dropped();
    return true;
}

void LoginGate::_record(bool passed, const std::string& account, const std::string& address)
{
    const auto now = Clock::now();
    if (passed) {
        _accounts.erase(account);
        return;
    }
    for (auto* records : {&_accounts, &_addresses}) {
        const std::string& key = records == &_accounts ? account : address;
        if (key.empty())
            continue;
        if (records->size() > loginGateSweepAbove) {
            for (auto it = records->begin(); it != records->end();)
                it = _recent(*records, it->first, now) ? std::next(it) : records->erase(it);
        }
        const bool recent = _recent(*records, key, now);
        Record& record = (*records)[key];
        if (!recent) {
            record.failures = 0;
            record.accounts.clear();
            record.many = false;
        }
        ++record.failures;
        record.last = now;
        if (records == &_addresses && !record.many) {
            record.accounts.insert(account);
            // Past this many names it slows every one of them.
            if (record.accounts.size() > loginGateNamesPerAddress) {
                record.many = true;
                record.accounts.clear();
            }
        }
    }
}

void LoginGate::_run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_stopping)
            return;
        const auto now = Clock::now();
        auto chosen = _waiting.end();
        auto earliest = Clock::time_point::max();
        for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
            auto due = it->due;
            if (!it->answerOnly) {
                // One check of an account at a time, each after the delay the last earned.
                if (_runningAccounts.count(it->account))
                    continue;
                due = std::max(due, now + _penalty(_accounts, it->account, now));
            }
            if (due > now) {
                earliest = std::min(earliest, due);
                continue;
            }
            // Held answers first, then the lowest rank, in arrival order.
            const int rank = it->answerOnly ? -1 : it->rank;
            const int chosenRank = chosen == _waiting.end() ? 99 : chosen->answerOnly ? -1 : chosen->rank;
            if (rank < chosenRank)
                chosen = it;
            if (rank <= 0)
                break;
        }
        if (chosen == _waiting.end()) {
            if (earliest == Clock::time_point::max())
                _wake.wait(lock);
            else
                _wake.wait_until(lock, earliest);
            continue;
        }
        Waiting work = std::move(*chosen);
        _waiting.erase(chosen);
        ++_running;
        if (work.answerOnly) {
            lock.unlock();
            try {
                work.answer(false);
            } catch (...) {
            }
            lock.lock();
            --_running;
            continue;
        }
        ++_runningAccounts[work.account];
        lock.unlock();
        bool passed = false;
        try {
            passed = work.check();
        } catch (...) {
            // A throw counts as a failure.
        }
        lock.lock();
        _record(passed, work.account, work.address);
        if (--_runningAccounts[work.account] <= 0)
            _runningAccounts.erase(work.account);
        if (!passed && work.answer && work.failureDue > Clock::now()) {
            // The failure counts now; its answer waits out the address's delay.
            work.answerOnly = true;
            work.due = work.failureDue;
            work.check = nullptr;
            _waiting.push_back(std::move(work));
        } else if (work.answer) {
            lock.unlock();
            try {
                work.answer(passed);
            } catch (...) {
            }
            lock.lock();
        }
        --_running;
        // Checks of this account, and of those held by the failure, may go now.
        _wake.notify_all();
    }
}

void LoginGate::stop()
{
    std::list<Waiting> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        dropped.swap(_waiting);
        threads.swap(_threads);
        _wake.notify_all();
    }
    for (Waiting& waiting : dropped) {
        if (waiting.dropped)
            waiting.dropped();
    }
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace Strovex
