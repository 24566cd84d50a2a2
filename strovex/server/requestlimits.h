#pragma once
// Bounds on what one client request may ask of the master, read from the master's
// settings (group "Strovex"), so that no caller can hold a server thread, the log or the
// router's one connection to the master for everyone else.

#include "strovex/strovex_export.h"

#include <Ice/Communicator.h>
#include <Ice/OutputStream.h>

#include <QList>
#include <QSet>
#include <QtGlobal>

#include <memory>

class QSettings;

namespace Strovex {

struct RequestLimits
{
    // "maxIdsPerRequest": ids one list request may carry (repeats included); a 10,000-entry
    // catalog is asked for in one request.
    int maxIds = 50000;
    // "maxCloneCount": users one cloneUser call may create.
    int maxCloneCount = 100;
    // "maxSessionsPerUser": login sessions one account may hold at once (API-key logins
    // included); each holds subscriptions of its own.
    int maxSessionsPerUser = 32;
    // "maxApiKeysPerUser": API keys one account may own; each is a login of its own.
    int maxApiKeysPerUser = 100;
    // "maxStoredItemKB": the largest item (a folder, an entry with its names and lists) a
    // client may have stored, as marshaled; without it one user could grow the master's
    // memory without bound and make later replies that hold his items too large to send.
    qint64 maxStoredItemBytes = 256 * 1024;
    // "maxListIdsPerSessionPerMinute": ids the list requests of one session may name, over
    // any minute (a budget that refills at that pace); one session then holds a request
    // thread for a small share of its time, however it spreads or repeats its requests.
    qint64 maxListIdsPerMinute = 1000000;
    // The largest reply a list request may send, in bytes: below Ice.MessageSizeMax, which
    // the router shares (glacier2router.conf), with room for the protocol's headers.
    qint64 maxReplyBytes = 0;

    // From `settings` (group "Strovex" entered) and the communicator's message limit.
    static RequestLimits read(const QSettings& settings, const std::shared_ptr<Ice::Communicator>& communicator);
};

// The limits of the running master; the defaults (and no reply bound) without one.
STROVEX_EXPORT RequestLimits requestLimits();
void _setRequestLimits(const RequestLimits& limits);

// Charges a client's list request naming `ids` ids (repeats included) to the budget of
// its session (maxIds per request, maxListIdsPerMinute per session); the refusal, as a
// sentence for the caller, when the request is over either, else an empty string. The
// server's own calls are not charged.
STROVEX_EXPORT QString chargeListRequest(const Ice::Current& current, qint64 ids);

// `ids` each once, in the order first given.
template<class Id>
QList<Id> uniqueIds(const QList<Id>& ids)
{
    QList<Id> unique;
    QSet<Id> seen;
    unique.reserve(ids.size());
    for (const Id& id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    }
    return unique;
}

// The size `value` takes on the wire in a reply of `communicator`.
template<class T>
qint64 marshaledSize(const std::shared_ptr<Ice::Communicator>& communicator, const T& value)
{
    Ice::OutputStream stream(communicator);
    stream.startEncapsulation();
    stream.write(value);
    stream.writePendingValues();
    stream.endEncapsulation();
    return qint64(stream.b.size());
}

// True when `value` is small enough to be stored for a client (maxStoredItemBytes).
template<class T>
bool storedItemFits(const std::shared_ptr<Ice::Communicator>& communicator, const T& value)
{
    return !communicator || marshaledSize(communicator, value) <= requestLimits().maxStoredItemBytes;
}

// True when a reply holding `value` stays within requestLimits().maxReplyBytes.
template<class T>
bool replyFits(const std::shared_ptr<Ice::Communicator>& communicator, const T& value)
{
    const qint64 max = requestLimits().maxReplyBytes;
    return max <= 0 || !communicator || marshaledSize(communicator, value) <= max;
}

} // namespace Strovex
