#include "strovex/server/logingate.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QScopeGuard>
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
// Accounts whose last right check's place is kept (only right passwords get there).
constexpr size_t loginGatePassesKept = 4096;
// The kinds' turns, each kind as often as its share, spread out: of 8 checks run while
// every kind has work, 4 with a token (never more than 1 other between them), 3 clean
// (at most 3 others between them), 1 that follows failures.
constexpr LoginGate::Kind loginGateCycle[] = {LoginGate::TokenKind, LoginGate::CleanKind,  LoginGate::TokenKind,
                                              LoginGate::CleanKind, LoginGate::TokenKind,  LoginGate::FailedKind,
                                              LoginGate::TokenKind, LoginGate::CleanKind};
constexpr int loginGateCycleLength = int(sizeof loginGateCycle / sizeof loginGateCycle[0]);
static_assert(loginGateCycleLength
                  == LoginGate::shareOfTokens + LoginGate::shareOfClean + LoginGate::shareOfFailed,
              "the cycle gives each kind its share");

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

bool LoginGate::_followsFailure(const std::string& account, const std::string& address, const std::string& port,
                                Clock::time_point now) const
{
    if (address.empty())
        return _recent(_accounts, account, now);
    if (port.empty())
        return _costly(address, now);
    return _connectionFailed(address, port, now);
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
    // A connection that has not failed is never held behind held failures: another client
    // behind a guesser's address, or the owner while guessers of his account fill its
    // bounds, waits only for the checks in line before his. Its own failure is held all
    // the same, and it carries one check at a time: a guesser who opens a connection per
    // guess guesses no faster than his connections allow.
    if (!port.empty() && !address.empty() && !_connectionFailed(address, port, now))
        return true;
    const auto pair = _pairFlows.find(Pair(account, address));
    const int accountHeld = _held(_accountFlows, account);
    if (accountHeld >= heldPerAccount)
        return false;
    const int pairHeld = pair == _pairFlows.end() ? 0 : pair->second.held;
    return pairHeld < heldPerAccountAndAddress && (address.empty() || _held(_addressFlows, address) < heldPerAddress);
}

std::string LoginGate::issueToken(const std::string& account, const std::string& owner)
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
    made.owner = owner.empty() ? account : owner;
    made.issued = now;
    tokens.push_back(std::move(made));
    return token;
}

bool LoginGate::_takeToken(const std::string& account, const std::string& digest, Clock::time_point now,
                           std::string* owner)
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
        *owner = held.owner;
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

void LoginGate::_endPrecedence(const Waiting& work, bool ran)
{
    if (!work.precedence)
        return;
    const auto owner = _ownerFlows.find(work.owner);
    if (owner != _ownerFlows.end()) {
        --(ran ? owner->second.held : owner->second.waiting);
        if (owner->second.held <= 0 && owner->second.waiting <= 0)
            _ownerFlows.erase(owner);
    }
    const auto address = _tokenAddresses.find(work.address);
    if (address != _tokenAddresses.end() && --address->second <= 0)
        _tokenAddresses.erase(address);
}

void LoginGate::_enter(const std::string& account, const std::string& address)
{
    // A flow that comes in takes its turn after those already served.
    const auto enter = [this](auto& flows, const auto& key) {
        const auto found = flows.find(key);
        Flow& flow = found == flows.end() ? flows[key] : found->second;
        if (found == flows.end())
            std::fill(std::begin(flow.turn), std::end(flow.turn), _turn);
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

unsigned long long LoginGate::checksStarted() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _started;
}

long long LoginGate::checksAheadOfLastPass(const std::string& account) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _aheadOfPass.find(account);
    return found == _aheadOfPass.end() ? -1 : static_cast<long long>(found->second);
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
    std::function<void()> evicted;
    // Refused outside the lock, after this check is in line.
    const auto refuseEvicted = qScopeGuard([&evicted] {
        if (!evicted)
            return;
        try {
            evicted();
        } catch (...) {
        }
    });
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_stopping) {
            const auto now = Clock::now();
            const std::string& address = origin.address;
            Waiting waiting;
            if (!origin.token.empty()) {
                waiting.token = loginGateDigest(origin.token);
                waiting.known = _takeToken(account, waiting.token, now, &waiting.owner);
            }
            // Many connections at one account wait in turn, up to a bound; past it the rest
            // are refused at once, with nothing checked, but never a client that holds a
            // token of the account, nor the first check from an address that is no guesser
            // of the account.
            const auto pair = _pairFlows.find(Pair(account, address));
            const int pairWaiting = pair == _pairFlows.end() ? 0 : pair->second.waiting;
            const auto accountFlow = _accountFlows.find(account);
            const int accountWaiting = accountFlow == _accountFlows.end() ? 0 : accountFlow->second.waiting;
            // Nor a check over a connection that has not failed: the owner's new connection
            // is not refused for a spray of his account over connections that failed.
            // A check over a connection that never failed is always let in line: one check
            // at a time per connection, and the router host's caps on connections, bound
            // them. Where its account and address are past their bound, the oldest waiting
            // check of a connection that failed makes room.
            const bool fresh = !address.empty() && !origin.port.empty() && !_connectionFailed(address, origin.port, now);
            const bool first = !address.empty() && (fresh || (pairWaiting == 0 && !_guessing(account, address, now)));
            if (fresh && !waiting.known
                && (pairWaiting >= queuedPerAccountAndAddress || accountWaiting >= queuedPerAccount))
                evicted = _evictFailed(account, address, pairWaiting >= queuedPerAccountAndAddress, now);
            if (!waiting.known && !fresh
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
            waiting.startedBefore = _started;
            waiting.account = account;
            waiting.address = address;
            waiting.port = origin.port;
            waiting.check = std::move(check);
            waiting.dropped = std::move(dropped);
            waiting.answer = std::move(answer);
            waiting.refused = std::move(refused);
            if (waiting.known) {
                // Precedence for a few at once of one owner and of one address; the rest
                // go in line as checks without a token.
                const auto owner = _ownerFlows.find(waiting.owner);
                const int ownerChecks =
                    owner == _ownerFlows.end() ? 0 : owner->second.waiting + owner->second.held;
                const auto tokens = _tokenAddresses.find(address);
                const int addressChecks = tokens == _tokenAddresses.end() ? 0 : tokens->second;
                if (ownerChecks < tokenChecksPerAccount && addressChecks < tokenChecksPerAddress) {
                    waiting.precedence = true;
                    Flow& flow = owner == _ownerFlows.end() ? _ownerFlows[waiting.owner] : owner->second;
                    if (owner == _ownerFlows.end())
                        std::fill(std::begin(flow.turn), std::end(flow.turn), _turn);
                    ++flow.waiting;
                    ++_tokenAddresses[address];
                }
            }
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

std::function<void()> LoginGate::_evictFailed(const std::string& account, const std::string& address, bool ofPair,
                                              Clock::time_point now)
{
    // The oldest that waits to run (not its held answer), of a connection that failed,
    // with no token, and that can be told it was refused.
    auto oldest = _waiting.end();
    for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
        if (it->answerOnly || it->known || !it->refused || it->account != account
            || (ofPair && it->address != address) || !_followsFailure(it->account, it->address, it->port, now))
            continue;
        if (oldest == _waiting.end() || it->seq < oldest->seq)
            oldest = it;
    }
    if (oldest == _waiting.end())
        return {};
    _leave(oldest->account, oldest->address, false);
    // Refused once the hold a failure there would earn has passed, as past the bounds.
    const auto hold = _failureHold(oldest->account, oldest->address, now);
    if (hold <= Clock::duration::zero()) {
        std::function<void()> refused = std::move(oldest->refused);
        _waiting.erase(oldest);
        return refused;
    }
    oldest->answerOnly = true;
    oldest->refusal = true;
    oldest->due = now + hold;
    oldest->check = nullptr;
    oldest->answer = nullptr;
    _wake.notify_all();
    return {};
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
        // Held answers once due; then, of the kind whose turn it is (or the next one with a
        // check that may run), within the token kind the owner served longest ago, then
        // the address; within the others the address served longest ago, then the account;
        // among equals the oldest check.
        using Rank = std::tuple<unsigned long long, unsigned long long, unsigned long long>;
        std::list<Waiting>::iterator best[3] = {_waiting.end(), _waiting.end(), _waiting.end()};
        Rank bestRank[3];
        for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
            if (it->answerOnly) {
                if (it->due <= now) {
                    chosen = it;
                    break;
                }
                earliest = std::min(earliest, it->due);
                continue;
            }
            Rank rank;
            int kind = TokenKind;
            if (it->precedence) {
                rank = Rank{_ownerFlows[it->owner].turn[TokenKind], _addressFlows[it->address].turn[TokenKind],
                            it->seq};
            } else {
                if (!_mayRun(it->account, it->address, it->port, now))
                    continue;
                kind = _followsFailure(it->account, it->address, it->port, now) ? FailedKind : CleanKind;
                rank = Rank{_addressFlows[it->address].turn[kind], _pairFlows[Pair(it->account, it->address)].turn[kind],
                            it->seq};
            }
            if (best[kind] == _waiting.end() || rank < bestRank[kind]) {
                best[kind] = it;
                bestRank[kind] = rank;
            }
        }
        int kind = TokenKind;
        if (chosen == _waiting.end()) {
            for (int i = 0; i < loginGateCycleLength; ++i) {
                const int slot = (_slot + i) % loginGateCycleLength;
                if (best[loginGateCycle[slot]] != _waiting.end()) {
                    kind = loginGateCycle[slot];
                    chosen = best[kind];
                    _slot = (slot + 1) % loginGateCycleLength;
                    break;
                }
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
        unsigned long long ahead = 0;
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
            // Counted from waiting to held; the flows served go behind the others of its kind.
            const auto pair = Pair(work.account, work.address);
            Flow& account = _accountFlows[work.account];
            Flow& address = _addressFlows[work.address];
            Flow& both = _pairFlows[pair];
            for (Flow* flow : {&account, &address, &both}) {
                --flow->waiting;
                ++flow->held;
            }
            ++_turn;
            ahead = _started++ - work.startedBefore;
            if (work.precedence) {
                Flow& owner = _ownerFlows[work.owner];
                --owner.waiting;
                ++owner.held;
                owner.turn[TokenKind] = address.turn[TokenKind] = _turn;
            } else {
                address.turn[kind] = both.turn[kind] = _turn;
            }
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
        if (passed) {
            if (_aheadOfPass.size() >= loginGatePassesKept && !_aheadOfPass.count(work.account))
                _aheadOfPass.clear();
            _aheadOfPass[work.account] = ahead;
        }
        _settleToken(work, passed, true);
        _endPrecedence(work, true);
        work.precedence = false;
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
        _ownerFlows.clear();
        _tokenAddresses.clear();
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
