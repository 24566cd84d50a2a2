#include "strovex/server/requestlimits.h"

#include <Ice/Properties.h>

#include <QSettings>

#include <mutex>

namespace Strovex {

namespace {

std::mutex limitsMutex;
RequestLimits currentLimits;

// Headers, the reply's status and the encapsulation's own header fit in far less.
constexpr qint64 replyHeaderRoom = 1024;

int positive(const QSettings& settings, const char* key, int fallback)
{
    bool ok = false;
    const int value = settings.value(QLatin1String(key)).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

RequestLimits RequestLimits::read(const QSettings& settings, const std::shared_ptr<Ice::Communicator>& communicator)
{
    RequestLimits limits;
    limits.maxIds = positive(settings, "maxIdsPerRequest", limits.maxIds);
    limits.maxCloneCount = positive(settings, "maxCloneCount", limits.maxCloneCount);
    limits.maxSessionsPerUser = positive(settings, "maxSessionsPerUser", limits.maxSessionsPerUser);
    limits.maxStoredItemBytes = qint64(positive(settings, "maxStoredItemKB", int(limits.maxStoredItemBytes / 1024)))
        * 1024;
    if (communicator) {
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
