/*
 * Holds the running master's limits and charges list requests to a token bucket kept in memory for
 * each session. The limits are replaced and copied out whole under one mutex, so a caller works on
 * a consistent set. The buckets have a mutex of their own, and chargeListRequest() copies the
 * limits before taking it, so the two are not held together.
 */
#include "strovex/server/requestlimits.h"

#include "strovex/server/masteri.h"
#include "strovex/server/sessionmanageri.h"

#include <Ice/Properties.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSettings>

#include <algorithm>
#include <mutex>

namespace Strovex {

namespace {

std::mutex limitsMutex;
RequestLimits currentLimits;

// Headers, the reply's status and the encapsulation's own header fit in far less.
constexpr qint64 replyHeaderRoom = 1024;

// A missing key, text that is no number, zero and a negative value all give the fallback, so a
// setting cannot switch a limit off.
int positive(const QSettings& settings, const char* key, int fallback)
{
    bool ok = false;
    const int value = settings.value(QLatin1String(key)).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

qint64 positive64(const QSettings& settings, const char* key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = settings.value(QLatin1String(key)).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

// What each session may still ask for: a bucket of ids that refills at the limit's pace
// and holds at most a minute's worth.
struct ListBudget
{
    double ids = 0;
    qint64 atMs = 0;
};

std::mutex budgetsMutex;
QHash<QString, ListBudget> budgets;

// Milliseconds since the first call, from an elapsed timer rather than the time of day, so that
// setting the system clock neither fills nor drains the buckets.
qint64 nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

QString tr(const char* text) { return QCoreApplication::translate("Strovex::RequestLimits", text); }

} // namespace

QString chargeListRequest(const Ice::Current& current, qint64 ids)
{
    const RequestLimits limits = requestLimits();
    // Checked before the caller is looked at, so this bound holds for the server's own calls as
    // well; only the budget below is limited to client sessions.
    if (ids > limits.maxIds)
        return tr("A request may name at most %1 ids; %2 were sent.").arg(limits.maxIds).arg(ids);
    if (!isClientCall(current))
        return QString();
    const auto master = MasterI::instance();
    const auto sessions = master ? master->sessionManager() : nullptr;
    const QString session = sessions ? sessions->callerSessionId(current) : QString();
    if (session.isEmpty())
        return QString();
    const double perMinute = double(limits.maxListIdsPerMinute);
    const qint64 now = nowMs();
    std::lock_guard<std::mutex> lock(budgetsMutex);
    // Full buckets are the same as none: dropped once there are many.
    if (budgets.size() > 4096) {
        for (auto it = budgets.begin(); it != budgets.end();) {
            // At 1000000 ids per minute, a bucket last left at 400000 counts as full after 36 s.
            if (it->ids + double(now - it->atMs) * perMinute / 60000.0 >= perMinute)
                it = budgets.erase(it);
            else
                ++it;
        }
    }
    auto budget = budgets.find(session);
    // A session seen for the first time, or whose full bucket was dropped, starts with a whole
    // minute's worth.
    if (budget == budgets.end())
        budget = budgets.insert(session, ListBudget{perMinute, now});
    // Refilled on demand, without a timer: at 1000000 per minute, 3000 ms add 50000 ids. The cap
    // keeps an idle session from saving up more than one minute.
    budget->ids = std::min(perMinute, budget->ids + double(now - budget->atMs) * perMinute / 60000.0);
    budget->atMs = now;
    if (double(ids) <= budget->ids) {
        budget->ids -= double(ids);
        return QString();
    }
    // With 20000 ids left and 50000 asked for, 30000 are short: 1.8 s at the default pace, cut to
    // 1 and raised to 2. A refused request takes nothing from the bucket.
    const qint64 waitS = qint64((double(ids) - budget->ids) * 60.0 / perMinute) + 1;
    return tr("This session has asked for more than %1 ids in the last minute; ask again in %2 s.")
        .arg(limits.maxListIdsPerMinute)
        .arg(waitS);
}

RequestLimits RequestLimits::read(const QSettings& settings, const std::shared_ptr<Ice::Communicator>& communicator)
{
    RequestLimits limits;
    limits.maxIds = positive(settings, "maxIdsPerRequest", limits.maxIds);
    limits.maxCloneCount = positive(settings, "maxCloneCount", limits.maxCloneCount);
    limits.maxSessionsPerUser = positive(settings, "maxSessionsPerUser", limits.maxSessionsPerUser);
    limits.maxApiKeysPerUser = positive(settings, "maxApiKeysPerUser", limits.maxApiKeysPerUser);
    limits.maxListIdsPerMinute = positive64(settings, "maxListIdsPerSessionPerMinute", limits.maxListIdsPerMinute);
    // The setting is in KB and the limit in bytes: the default 256 gives 262144. Widened before
    // the multiplication, since 2097152 KB and more would overflow an int.
    limits.maxStoredItemBytes = qint64(positive(settings, "maxStoredItemKB", int(limits.maxStoredItemBytes / 1024)))
        * 1024;
    if (communicator) {
        // Ice gives this property in KB: 1024 leaves 1048576 - 1024 = 1047552 bytes for the reply.
        // Zero or less leaves maxReplyBytes at 0, which replyFits() takes as no bound.
        const qint64 kilobytes = communicator->getProperties()->getPropertyAsIntWithDefault("Ice.MessageSizeMax", 1024);
        if (kilobytes > 0)
            limits.maxReplyBytes = kilobytes * 1024 - replyHeaderRoom;
    }
    return limits;
}

RequestLimits requestLimits()
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    return currentLimits;
}

void _setRequestLimits(const RequestLimits& limits)
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    currentLimits = limits;
}

} // namespace Strovex
