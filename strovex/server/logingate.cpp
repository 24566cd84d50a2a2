#include "strovex/server/logingate.h"

#include <QSettings>

#include <algorithm>

namespace Strovex {

namespace {

// Failure records kept before the stale ones are swept (names and addresses an attacker
// chooses must not grow the tables without bound).
constexpr size_t loginGateSweepAbove = 100000;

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

bool LoginGate::_recent(const std::unordered_map<std::string, Record>& records, const std::string& key,
                        Clock::time_point now) const
{
    const auto found = records.find(key);
    return found != records.end() && found->second.failures > 0
        && now - found->second.last < std::chrono::seconds(_settings.forgetAfterS);
}

LoginGate::Clock::duration LoginGate::_penalty(const std::unordered_map<std::string, Record>& records,
                                               const std::string& key, Clock::time_point now) const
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

std::chrono::milliseconds LoginGate::delay(const std::string& account, const std::string& address) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto now = Clock::now();
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::max(_penalty(_accounts, account, now), _penalty(_addresses, address, now)));
}

int LoginGate::pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int(_waiting.size()) + _running;
}

void LoginGate::submit(const std::string& account, const std::string& address, std::function<bool()> check,
                       std::function<void()> dropped, std::function<void(bool)> answer)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_stopping) {
            const auto now = Clock::now();
            Waiting waiting;
            waiting.due = now + std::max(_penalty(_accounts, account, now), _penalty(_addresses, address, now));
            waiting.clean = !_recent(_accounts, account, now) && !_recent(_addresses, address, now);
            waiting.account = account;
            waiting.address = address;
            waiting.check = std::move(check);
            waiting.dropped = std::move(dropped);
            waiting.answer = std::move(answer);
            _waiting.push_back(std::move(waiting));
            _wake.notify_one();
            return;
        }
    }
    if (dropped)
        dropped();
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
        if (records->size() > loginGateSweepAbove) {
            for (auto it = records->begin(); it != records->end();)
                it = _recent(*records, it->first, now) ? std::next(it) : records->erase(it);
        }
        const bool recent = _recent(*records, key, now);
        Record& record = (*records)[key];
        if (!recent)
            record.failures = 0;
        ++record.failures;
        record.last = now;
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
            if (it->due > now) {
                earliest = std::min(earliest, it->due);
                continue;
            }
            // The first clean one, else the first due.
            if (chosen == _waiting.end() || (it->clean && !chosen->clean))
                chosen = it;
            if (chosen->clean)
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
        lock.unlock();
        bool passed = false;
        try {
            passed = work.check();
        } catch (...) {
            // A throw counts as a failure.
        }
        lock.lock();
        _record(passed, work.account, work.address);
        if (work.answer) {
            lock.unlock();
            try {
                work.answer(passed);
            } catch (...) {
            }
            lock.lock();
        }
        --_running;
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
