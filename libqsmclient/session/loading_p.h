#pragma once
// What every loader of the client model shares: the session's abort state, its progress
// lines, the failure line, and a loaded() that is emitted once.

#include "libqsmclient/session/guard.h"

#include <QList>
#include <QMap>
#include <QMetaMethod>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QRimeObjectProxy;
namespace Ice {
class ObjectPrx;
}

namespace QsmClient::detail {

// True when there is a session and its loading was aborted.
bool sessionAborted();
// Sends a detail line through the session, when there is one.
void sendSubInfo(const QString& info, int level);
// The critical line of a failed remote call: "<where>: <the failure in a sentence>"
// (Rimefold::failureText), `where` saying what failed in the user's words ("Adding the
// user "walker""); what Ice said, with its stack, only at debug level. A server out
// of reach is said once, as a warning, until serverReachedAgain(); a closed connection
// or an ended communicator only at debug level.
void logFailure(const std::exception_ptr& failure, const QString& where = QString());

// The master's reason when `failure` is a `Refusal` (a user exception with a reason); none
// for any other failure.
template<class Refusal>
std::optional<QString> refusalReason(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Refusal& e) {
        return e.reason;
    } catch (...) {
    }
    return std::nullopt;
}
// A session has logged in: the next unreachable server is said again.
void serverReachedAgain();
// Opens `prx`'s route now, answer ignored: a routed proxy's first call waits until the
// router has learnt its object (one round trip). Proxies answered together open their
// routes together rather than each in its loading step's turn.
void openRoute(const std::shared_ptr<Ice::ObjectPrx>& prx);

// The most items one list of the master's may name for a loader to fetch: far above any
// platform's, far below what would keep the client fetching for hours.
constexpr int maxListedItems = 100000;
// False, with a critical line naming `what` ("users"), when the master listed
// more than maxListedItems: the loader then takes the list as a failed call.
bool listedCountAccepted(qsizetype count, const QString& what);

// The failure callback of a loading call: logs that `what` failed (the reading in the
// user's words: "Reading the users"), then runs `end` (while `context` exists).
template<class End>
auto failureEnds(const QObject* context, QString what, End end)
{
    return guarded(context, [what = std::move(what), end](std::exception_ptr failure) mutable {
        logFailure(failure, what);
        end();
    });
}

// Ends a loading once: the first end() runs `emitLoaded`, later ones do nothing.
class LoadOnce
{
public:
    template<class F>
    void end(F emitLoaded)
    {
        if (!_ended) {
            _ended = true;
            emitLoaded();
        }
    }
    bool ended() const { return _ended; }

private:
    bool _ended = false;
};

// The replies of calls sent together, handed on in the order of their steps: a reply
// that comes before its step waits for take(); take() before the reply waits for it.
class InOrder
{
public:
    void answered(int step, std::function<void()> deliver)
    {
        if (step == _waiting) {
            _waiting = -1;
            deliver();
            return;
        }
        _answers.insert(step, std::move(deliver));
    }
    // The reply callback of `step`, run while `context` exists: in the step's turn `apply`
    // takes the value, then `next` runs.
    template<class Apply, class Next>
    auto reply(const QObject* context, int step, Apply apply, Next next)
    {
        return guarded(context, [this, step, apply, next](auto value) {
            answered(step, [apply, next, value]() mutable {
                apply(std::move(value));
                next();
            });
        });
    }
    void take(int step)
    {
        if (const std::function<void()> deliver = claim(step))
            deliver();
    }
    // The reply of `step` for the caller to run, when it has come; else `step` waits for it
    // and gets it in answered().
    std::function<void()> claim(int step)
    {
        const auto it = _answers.find(step);
        if (it == _answers.end()) {
            _waiting = step;
            return {};
        }
        std::function<void()> deliver = std::move(it.value());
        _answers.erase(it);
        return deliver;
    }
    // Forgets the kept replies and the waiting step.
    void clear()
    {
        _answers.clear();
        _waiting = -1;
    }

private:
    QMap<int, std::function<void()>> _answers;
    int _waiting = -1;
};

// A loader's pushes. Its signals are subscribed in one confirmed request before it reads
// anything, so that a change made after a read is still pushed; pushes that come while it
// loads are held and applied in their order once it has loaded. The handlers must do
// nothing when a push repeats what the reads already hold.
class HeldPushes
{
public:
    // Holds pushes from now; subscribes `signalList` on `proxy`, then runs `read` while
    // `context` exists, also when the subscription failed (a warning names `who`, what the
    // pushes are of in the user's words: "the topology").
    void subscribeThenRead(QRimeObjectProxy* proxy, const QList<QMetaMethod>& signalList, const QObject* context,
                           const char* who, std::function<void()> read);
    // The same for several objects, one request each, sent together: `read` runs once all
    // have answered.
    using Signals = std::pair<QRimeObjectProxy*, QList<QMetaMethod>>;
    void subscribeThenRead(const QList<Signals>& objects, const QObject* context, const char* who,
                           std::function<void()> read);
    // Notes `signal` of `sender` for subscribeThenRead(context, who, read), which connects
    // it to `apply` (run with its arguments through follow() while `context` exists).
    template<class Sender, class... SignalArgs, class F>
    void subscribe(Sender* sender, void (Sender::*signal)(SignalArgs...), const QObject* context, F apply)
    {
        _noted << Noted{sender, QMetaMethod::fromSignal(signal),
                        [this, sender, signal, context, apply] { connect(sender, signal, context, apply); }};
    }
    // Subscribes what subscribe() noted, one request per object, then connects it.
    void subscribeThenRead(const QObject* context, const char* who, std::function<void()> read);
    // A push: applied now, or held until release().
    void follow(std::function<void()> apply);
    // Stops holding and applies the held pushes, each while `context` exists and `still`
    // (when given) is true: a handler may end the loader.
    void release(const QObject* context, const std::function<bool()>& still = {});
    // Stops holding; the held pushes are dropped.
    void drop();

    // Connects `signal` to `slot`; each push goes through follow().
    template<class Sender, class... SignalArgs, class Receiver, class... SlotArgs>
    void connect(Sender* sender, void (Sender::*signal)(SignalArgs...), Receiver* receiver,
                 void (Receiver::*slot)(SlotArgs...))
    {
        QObject::connect(sender, signal, receiver, [this, receiver, slot](SignalArgs... args) {
            follow([receiver, slot, args...] { (receiver->*slot)(args...); });
        });
    }

    // Connects `signal` to `apply`, run with its arguments through follow() while `context` exists.
    template<class Sender, class... SignalArgs, class F>
    void connect(Sender* sender, void (Sender::*signal)(SignalArgs...), const QObject* context, F apply)
    {
        QObject::connect(sender, signal, context,
                         [this, apply](SignalArgs... args) { follow([apply, args...] { apply(args...); }); });
    }

private:
    struct Noted
    {
        QRimeObjectProxy* sender;
        QMetaMethod signal;
        std::function<void()> connect;
    };
    bool _holding = false;
    QList<std::function<void()>> _held;
    QList<Noted> _noted;
};

} // namespace QsmClient::detail
