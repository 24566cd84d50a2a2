#include "strovex/server/logingate.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>
#include <tuple>

namespace Strovex {

namespace {

// Failure records kept before the stale ones are swept (names and addresses an attacker
// chooses must not grow the tables without bound).
constexpr size_t loginGateSweepAbove = 100000;
// Accounts an address failed on that are told apart; past them, the address slows all.
constexpr size_t loginGateNamesPerAddress = 64;

std::string loginGateDigest(const std::string& token)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256).toStdString();
}

std::string loginGateConnection(const std::string& address, const std::string& port)
{
    return address.empty() || port.empty() ? std::string() : address + '\n' + port;
}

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

LoginGate::Clock::duration LoginGate::_failureHold(const std::string& account, const std::string& address,
                                                   Clock::time_point now) const
{
    return std::max(_penalty(_accounts, account, now), _penalty(_addresses, address, now));
}

int LoginGate::_held(const std::map<std::string, Flow>& flows, const std::string& key)
{
    const auto found = flows.find(key);
    return found == flows.end() ? 0 : found->second.held;
}

bool LoginGate::_costly(const std::string& address, Clock::time_point now) const
{
    return _recent(_addresses, address, now) && _addresses.at(address).failures > _settings.freeFailures;
}

bool LoginGate::_guessing(const std::string& account, const std::string& address, Clock::time_point now) const
{
    // A session's own checks come with no address, and their account's failures are its.
    // From an address, a check is no guess worth holding until the address has spent its
    // free failures and one of them was on this account: a typo does not make the owner
    // a guesser.
    if (address.empty())
        return _recent(_accounts, account, now);
    return _failedOn(address, account, now) && _costly(address, now);
}

bool LoginGate::_connectionFailed(const std::string& address, const std::string& port, Clock::time_point now) const
{
    const std::string key = loginGateConnection(address, port);
    return !key.empty() && _recent(_connections, key, now);
}

bool LoginGate::_mayRun(const std::string& account, const std::string& address, const std::string& port,
                        Clock::time_point now) const
{
    if (!_guessing(account, address, now))
        return true;
    if (_held(_accountFlows, account) >= heldPerAccount)
        return false;
    // A connection that has not failed is held by the account's bound only: another
    // client behind a guesser's address is not kept behind his held failures there.
    if (!port.empty() && !address.empty() && !_connectionFailed(address, port, now))
        return true;
    const auto pair = _pairFlows.find(Pair(account, address));
    const int pairHeld = pair == _pairFlows.end() ? 0 : pair->second.held;
    return pairHeld < heldPerAccountAndAddress && (address.empty() || _held(_addressFlows, address) < heldPerAddress);
}

std::string LoginGate::issueToken(const std::string& account)
{
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    const std::string token = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                  .toStdString();
    std::lock_guard<std::mutex> lock(_mutex);
    const auto now = Clock::now();
    // By digest: an API key's account is the key itself.
    auto& tokens = _tokens[loginGateDigest(account)];
    const auto lifetime = std::chrono::hours(24 * tokenLifetimeDays);
    tokens.erase(std::remove_if(tokens.begin(), tokens.end(),
                                [&](const Token& held) { return !held.inUse && now - held.issued > lifetime; }),
                 tokens.end());
    // The oldest one not in use makes room.
    while (int(tokens.size()) >= tokensPerAccount) {
        const auto oldest = std::find_if(tokens.begin(), tokens.end(), [](const Token& held) { return !held.inUse; });
        if (oldest == tokens.end())
            return std::string();
        tokens.erase(oldest);
    }
    Token made;
    made.digest = loginGateDigest(token);
    made.issued = now;
    tokens.push_back(std::move(made));
    return token;
}

bool LoginGate::_takeToken(const std::string& account, const std::string& digest, Clock::time_point now)
{
    const auto found = _tokens.find(loginGateDigest(account));
    if (found == _tokens.end())
        return false;
    for (Token& held : found->second) {
        if (held.digest != digest)
            continue;
        if (held.inUse || now - held.issued > std::chrono::hours(24 * tokenLifetimeDays))
            return false;
        held.inUse = true;
        return true;
    }
    return false;
}

void LoginGate::_settleToken(const Waiting& work, bool passed, bool ran)
{
    if (!work.known)
        return;
    const auto found = _tokens.find(loginGateDigest(work.account));
    if (found == _tokens.end())
        return;
    auto& tokens = found->second;
    const auto held = std::find_if(tokens.begin(), tokens.end(),
                                   [&](const Token& token) { return token.digest == work.token; });
    if (held == tokens.end())
        return;
    held->inUse = false;
    // Used up by a right password: the new session's client is given a new one.
    if (ran && (passed || ++held->failures >= tokenFailures))
        tokens.erase(held);
    if (tokens.empty())
        _tokens.erase(found);
}

void LoginGate::_enter(const std::string& account, const std::string& address)
{
    // A flow that comes in takes its turn after those already served.
    const auto enter = [this](auto& flows, const auto& key) {
        const auto found = flows.find(key);
        Flow& flow = found == flows.end() ? flows[key] : found->second;
        if (found == flows.end())
            flow.turn = _turn;
        ++flow.waiting;
    };
    enter(_accountFlows, account);
    enter(_addressFlows, address);
    enter(_pairFlows, Pair(account, address));
}

void LoginGate::_leave(const std::string& account, const std::string& address, bool held)
{
    const auto leave = [held](auto& flows, const auto& key) {
        const auto found = flows.find(key);
        if (found == flows.end())
            return;
        --(held ? found->second.held : found->second.waiting);
        if (found->second.held <= 0 && found->second.waiting <= 0)
            flows.erase(found);
    };
    leave(_accountFlows, account);
    leave(_addressFlows, address);
    leave(_pairFlows, Pair(account, address));
}

std::chrono::milliseconds LoginGate::delay(const std::string& account, const std::string& address) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto now = Clock::now();
    if (_mayRun(account, address, std::string(), now))
        return std::chrono::milliseconds::zero();
    // Until the first held failure that may free its place.
    auto first = Clock::time_point::max();
    for (const Waiting& held : _waiting) {
        if (held.answerOnly && !held.refusal && (held.account == account || held.address == address))
            first = std::min(first, held.due);
    }
    if (first == Clock::time_point::max())
        return std::chrono::milliseconds::zero();
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(Clock::duration::zero(), first - now));
}

std::chrono::milliseconds LoginGate::failureDelay(const std::string& account, const std::string& address) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return std::chrono::ceil<std::chrono::milliseconds>(_failureHold(account, address, Clock::now()));
}

int LoginGate::pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int(_waiting.size()) + _running;
}

bool LoginGate::submit(const std::string& account, const std::string& address, std::function<bool()> check,
                       std::function<void()> dropped, std::function<void(bool)> answer)
{
    Origin origin;
    origin.address = address;
    return submit(account, origin, std::move(check), std::move(dropped), std::move(answer));
}

bool LoginGate::submit(const std::string& account, const Origin& origin, std::function<bool()> check,
                       std::function<void()> dropped, std::function<void(bool)> answer, std::function<void()> refused)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_stopping) {
            const auto now = Clock::now();
            const std::string& address = origin.address;
            Waiting waiting;
            if (!origin.token.empty()) {
                waiting.token = loginGateDigest(origin.token);
                waiting.known = _takeToken(account, waiting.token, now);
            }
            // Many connections at one account wait in turn, up to a bound; past it the rest
            // are refused at once, with nothing checked, but never a client that holds a
            // token of the account, nor the first check from an address that is no guesser
            // of the account.
            const auto pair = _pairFlows.find(Pair(account, address));
            const int pairWaiting = pair == _pairFlows.end() ? 0 : pair->second.waiting;
            const auto accountFlow = _accountFlows.find(account);
            const int accountWaiting = accountFlow == _accountFlows.end() ? 0 : accountFlow->second.waiting;
            const bool first = pairWaiting == 0 && !address.empty() && !_guessing(account, address, now);
            if (!waiting.known
                && (pairWaiting >= queuedPerAccountAndAddress || (accountWaiting >= queuedPerAccount && !first))) {
                const auto hold = _failureHold(account, address, now);
                if (!refused || hold <= Clock::duration::zero())
                    return false;
                waiting.answerOnly = true;
                waiting.refusal = true;
                waiting.due = now + hold;
                waiting.seq = ++_seq;
                waiting.dropped = std::move(dropped);
                waiting.refused = std::move(refused);
                _waiting.push_back(std::move(waiting));
                _wake.notify_all();
                return true;
            }
            waiting.seq = ++_seq;
            waiting.account = account;
            waiting.address = address;
            waiting.port = origin.port;
            waiting.check = std::move(check);
            waiting.dropped = std::move(dropped);
            waiting.answer = std::move(answer);
            _enter(account, address);
            _waiting.push_back(std::move(waiting));
            _wake.notify_all();
            return true;
        }
    }
    if (dropped)
        dropped();
    return true;
}

void LoginGate::_record(bool passed, const std::string& account, const std::string& address, const std::string& port)
{
    const auto now = Clock::now();
    if (passed) {
        _accounts.erase(account);
        return;
    }
    const std::string connection = loginGateConnection(address, port);
    for (auto* records : {&_accounts, &_addresses, &_connections}) {
        const std::string& key = records == &_accounts ? account : records == &_addresses ? address : connection;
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
        // Held answers once due; then the checks with a token of their account, oldest
        // first; then those that follow no failures of their address or connection before
        // those that do; among equals the address served longest ago, within it the
        // account served longest ago, within them the oldest check.
        using Rank = std::tuple<int, int, int, unsigned long long, unsigned long long, unsigned long long>;
        Rank best{3, 2, 2, ~0ULL, ~0ULL, ~0ULL};
        for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
            if (it->answerOnly) {
                if (it->due <= now) {
                    chosen = it;
                    break;
                }
                earliest = std::min(earliest, it->due);
                continue;
            }
            if (it->known) {
                const Rank key{0, 0, 0, 0, 0, it->seq};
                if (key < best) {
                    best = key;
                    chosen = it;
                }
                continue;
            }
            if (!_mayRun(it->account, it->address, it->port, now))
                continue;
            const Rank key{1,
                           _costly(it->address, now) ? 1 : 0,
                           _connectionFailed(it->address, it->port, now) ? 1 : 0,
                           _addressFlows[it->address].turn,
                           _pairFlows[Pair(it->account, it->address)].turn,
                           it->seq};
            if (key < best) {
                best = key;
                chosen = it;
            }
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
            if (!work.refusal)
                _leave(work.account, work.address, true);
            lock.unlock();
            try {
                if (work.refusal)
                    work.refused();
                else if (work.answer)
                    work.answer(false);
            } catch (...) {
            }
            lock.lock();
            --_running;
            _wake.notify_all();
            continue;
        }
        {
            // Counted from waiting to held; the address and the pair go behind the others.
            const auto pair = Pair(work.account, work.address);
            Flow& account = _accountFlows[work.account];
            Flow& address = _addressFlows[work.address];
            Flow& both = _pairFlows[pair];
            for (Flow* flow : {&account, &address, &both}) {
                --flow->waiting;
                ++flow->held;
            }
            address.turn = both.turn = ++_turn;
        }
        lock.unlock();
        bool passed = false;
        try {
            passed = work.check();
        } catch (...) {
            // A throw counts as a failure.
        }
        lock.lock();
        // What the failures before this one earned; this one counts at once.
        const auto hold = passed ? Clock::duration::zero() : _failureHold(work.account, work.address, Clock::now());
        _record(passed, work.account, work.address, work.port);
        _settleToken(work, passed, true);
        if (!passed && hold > Clock::duration::zero() && !_stopping) {
            // Its answer, and its place among its account's and address's, wait the delay.
            work.answerOnly = true;
            work.due = Clock::now() + hold;
            work.check = nullptr;
            _waiting.push_back(std::move(work));
        } else {
            _leave(work.account, work.address, true);
            lock.unlock();
            try {
                if (!passed && hold > Clock::duration::zero()) {
                    if (work.dropped)
                        work.dropped();
                } else if (work.answer) {
                    work.answer(passed);
                }
            } catch (...) {
            }
            lock.lock();
        }
        --_running;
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
        _accountFlows.clear();
        _addressFlows.clear();
        _pairFlows.clear();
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
