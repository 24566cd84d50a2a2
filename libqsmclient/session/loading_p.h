#pragma once
// What every loader of the client model shares: the session's abort state, its progress
// lines, the failure line, and a loaded() that is emitted once.

#include "libqsmclient/session/guard.h"

#include <QString>

#include <exception>

namespace QsmClient::detail {

// True when there is a session and its loading was aborted.
bool sessionAborted();
// Sends a detail line through the session, when there is one.
void sendSubInfo(const QString& info, int level);
// The critical line of a failed remote call: "Caught Ice exception: <id>\n<stack>" for
// Ice exceptions, "Caught exception: <what>" for anything else; `where` prefixes it. A
// server out of reach is said once, as a warning, until serverReachedAgain().
void logFailure(const std::exception_ptr& failure, const QString& where = QString());
// A session has logged in: the next unreachable server is said again.
void serverReachedAgain();

// The failure callback of a loading call: logs the failure as `who`'s, then runs `end`
// (while `context` exists).
template<class End>
auto failureEnds(const QObject* context, const char* who, End end)
{
    return guarded(context, [who, end](std::exception_ptr failure) mutable {
        logFailure(failure, QString::fromLatin1(who));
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

} // namespace QsmClient::detail
