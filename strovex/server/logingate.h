#pragma once
// Password checks of the router's logins on a small pool of their own, slowed after
// repeated failures per account and per address, without holding a dispatch thread while
// a check waits. Checks are of three kinds, each with a guaranteed share of the gate's
// checks while it has work: those with a token of their account (a client that logged in
// before), those over connections that did not fail, and those over connections that did.

#include "strovex/strovex_export.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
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

    // Where a check comes from, as the router tells it.
    struct Origin
    {
        // The client's address; empty for a session's checks of its own password.
        std::string address;
        // The port of the client's connection to the router (one login at a time each).
        std::string port;
        // The token the client was given after its last right login of the account.
        std::string token;
    };

    explicit LoginGate(Settings settings);
    ~LoginGate();
    LoginGate(const LoginGate&) = delete;
    LoginGate& operator=(const LoginGate&) = delete;

    // Runs `check` (true: the password was right) on one of the gate's threads, then calls
    // `answer` with the outcome. Nothing waits before a check for the failures that came
    // before it: a right password is answered as soon as its check has run. A failure is
    // answered only once the delay earned by the recent failures of `account` and of
    // `address` has passed (it counts at once). Waiting checks are served in turn per
    // address, and within an address per account, in arrival order within one account and
    // address: a flood of other accounts or from other addresses puts a check behind one
    // of each, never behind all of them. Checks of an account from an address that failed
    // on it lately (or of an account with recent failures, for an empty address) run only
    // while few of that account and address, of that account and of that address run or
    // wait out their failure's delay: a guesser's concurrent checks end up in line with
    // his held failures, while a first check from an address that did not fail goes at
    // once. A right password forgets the account's failures. After stop(), or when stop()
    // comes first, `dropped` is called instead. An empty `address` counts for nothing.
    // False (and nothing called) when queuedPerAccountAndAddress checks of the account
    // from that address already wait, or queuedPerAccount of the account from anywhere
    // and this is not the first from an address that did not fail on it.
    bool submit(const std::string& account, const std::string& address, std::function<bool()> check,
                std::function<void()> dropped, std::function<void(bool passed)> answer = {});
    // The same, from `origin`. A check that brings a token of its account (one not in use
    // by another check) is of the token kind while its account has fewer than
    // tokenChecksPerAccount such checks in the gate and its address fewer than
    // tokenChecksPerAddress; it passes every bound on guesses and is never refused; its
    // failures are slowed all the same, and a token that failed tokenFailures times is
    // forgotten. A right password uses its token up. The other checks are of the failed
    // kind when their connection failed lately (without a port: their address spent its
    // free failures; without an address: their account failed lately), else of the clean
    // kind. The kinds take turns by shareOfTokens, shareOfClean and shareOfFailed of each
    // cycle of their sum, a kind with nothing to run passing its turn; within a kind,
    // token checks take turns per owner (issueToken's: the user whose session gave the
    // token, so his API keys count as one) and then per address, the others per address
    // and then per account. A
    // check over a connection that has not failed is never held behind held failures nor
    // refused for the checks that wait; past those bounds the oldest waiting check of a
    // failed connection of its account (and address) is refused instead, through its
    // `refused`, once the hold a failure there would earn has passed. With `refused`, a check past the bounds whose failure would be held is refused only
    // once that hold has passed (a guesser's refused connections retry no faster than his
    // failed ones): `refused` runs then, on a gate thread, and submit() returns true.
    bool submit(const std::string& account, const Origin& origin, std::function<bool()> check,
                std::function<void()> dropped, std::function<void(bool passed)> answer = {},
                std::function<void()> refused = {});

    // A new token of `account` for the client of a right login, which it sends with its
    // next login of the account. Only a digest is kept, in memory: the newest
    // tokensPerAccount of each account, for tokenLifetimeDays. `owner` names whose share of
    // the token kind its checks take (the user behind an API key; `account` if empty).
    std::string issueToken(const std::string& account, const std::string& owner = std::string());
    static constexpr int tokensPerAccount = 16;
    static constexpr int tokenLifetimeDays = 30;
    static constexpr int tokenFailures = 3;
    // Checks of the token kind in the gate at once, per owner and per address; the next
    // ones with a token go in line as checks without one.
    static constexpr int tokenChecksPerAccount = 2;
    static constexpr int tokenChecksPerAddress = 4;
    // Of each cycle of shareOfTokens + shareOfClean + shareOfFailed checks run while every
    // kind has work, how many each kind runs.
    static constexpr int shareOfTokens = 4;
    static constexpr int shareOfClean = 3;
    static constexpr int shareOfFailed = 1;
    enum Kind { TokenKind = 0, CleanKind = 1, FailedKind = 2 };

    // Checks of one account from one address that may wait to run at once.
    static constexpr int queuedPerAccountAndAddress = 32;
    // Checks of one account that may wait to run at once, from every address.
    static constexpr int queuedPerAccount = 256;
    // Checks of an account from an address that failed on it that may run or have their
    // failure held at once: per account and address, per account, per address.
    static constexpr int heldPerAccountAndAddress = 4;
    static constexpr int heldPerAccount = 8;
    static constexpr int heldPerAddress = 8;

    // How long a check submitted now would wait before it runs, as far as held failures
    // decide it (not counting the checks ahead of it).
    std::chrono::milliseconds delay(const std::string& account, const std::string& address) const;
    // How long the failure of a check submitted now would be held before it is answered.
    std::chrono::milliseconds failureDelay(const std::string& account, const std::string& address) const;
    // Checks waiting, running or with their failure held.
    int pending() const;
    // Checks started since the gate began (a check's order is judged in these, not in time).
    unsigned long long checksStarted() const;
    // Of the last right password of `account`: how many checks started between its
    // submission and its own start; -1 when none passed lately.
    long long checksAheadOfLastPass(const std::string& account) const;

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
    using Pair = std::pair<std::string, std::string>; // account, address
    struct Token
    {
        std::string digest;
        std::string owner;
        Clock::time_point issued;
        int failures = 0;
        bool inUse = false;
    };
    struct Waiting
    {
        // Arrival order.
        unsigned long long seq = 0;
        // Checks started before it came.
        unsigned long long startedBefore = 0;
        // When the held answer of a failure is due.
        Clock::time_point due;
        // Only the held answer of a failed check is left.
        bool answerOnly = false;
        // Only its held refusal is left; it never entered the flows.
        bool refusal = false;
        std::function<void()> refused;
        // It brought a token of its account (its digest, marked in use).
        bool known = false;
        std::string token;
        // Of the token kind, counted for `owner` and the address.
        bool precedence = false;
        std::string owner;
        std::string account;
        std::string address;
        std::string port;
        std::function<bool()> check;
        std::function<void()> dropped;
        std::function<void(bool)> answer;
    };
    // Of an account, an address or a pair while it has checks in the gate.
    struct Flow
    {
        int waiting = 0;
        // Running, or with the answer of its failure held.
        int held = 0;
        // The turn it was last served in (or came in), per kind: the lowest goes first.
        unsigned long long turn[3] = {0, 0, 0};
    };

    Clock::duration _penalty(const Records& records, const std::string& key, Clock::time_point now) const;
    bool _recent(const Records& records, const std::string& key, Clock::time_point now) const;
    bool _failedOn(const std::string& address, const std::string& account, Clock::time_point now) const;
    Clock::duration _failureHold(const std::string& account, const std::string& address, Clock::time_point now) const;
    bool _costly(const std::string& address, Clock::time_point now) const;
    bool _guessing(const std::string& account, const std::string& address, Clock::time_point now) const;
    bool _connectionFailed(const std::string& address, const std::string& port, Clock::time_point now) const;
    bool _followsFailure(const std::string& account, const std::string& address, const std::string& port,
                         Clock::time_point now) const;
    bool _mayRun(const std::string& account, const std::string& address, const std::string& port,
                 Clock::time_point now) const;
    bool _takeToken(const std::string& account, const std::string& digest, Clock::time_point now,
                    std::string* owner);
    void _endPrecedence(const Waiting& work, bool ran);
    void _settleToken(const Waiting& work, bool passed, bool ran);
    static int _held(const std::map<std::string, Flow>& flows, const std::string& key);
    void _enter(const std::string& account, const std::string& address);
    void _leave(const std::string& account, const std::string& address, bool held);
    std::function<void()> _evictFailed(const std::string& account, const std::string& address, bool ofPair,
                                       Clock::time_point now);
    void _record(bool passed, const std::string& account, const std::string& address, const std::string& port);
    void _run();

    const Settings _settings;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    Records _accounts;
    Records _addresses;
    // Of "address\nport": the connections that failed.
    Records _connections;
    // By the digest of their account.
    std::unordered_map<std::string, std::vector<Token>> _tokens;
    std::map<std::string, Flow> _accountFlows;
    std::map<std::string, Flow> _addressFlows;
    std::map<Pair, Flow> _pairFlows;
    // Of the token kind: per owner, and per address.
    std::map<std::string, Flow> _ownerFlows;
    std::unordered_map<std::string, int> _tokenAddresses;
    // The slot of the kinds' cycle the next check is looked for from.
    int _slot = 0;
    std::list<Waiting> _waiting;
    unsigned long long _seq = 0;
    unsigned long long _turn = 0;
    unsigned long long _started = 0;
    // Of the accounts whose password was right lately: the checks ahead of the last.
    std::unordered_map<std::string, unsigned long long> _aheadOfPass;
    int _running = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

} // namespace Strovex
