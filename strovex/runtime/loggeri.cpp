#include "strovex/runtime/loggeri.h"
#include "strovex/runtime/logcategories.h"

namespace Strovex {

void LoggerI::print(const std::string& message)
{
    if (iceLogCat().isInfoEnabled())
        qCInfo(iceLogCat, "Ice: %s", message.c_str());
}

void LoggerI::trace(const std::string& category, const std::string& message)
{
    if (iceLogCat().isDebugEnabled())
        qCDebug(iceLogCat, "Ice: %s: %s", category.c_str(), message.c_str());
}

void LoggerI::warning(const std::string& message)
{
    if (iceLogCat().isWarningEnabled())
        qCWarning(iceLogCat, "Ice: %s", message.c_str());
}

void LoggerI::error(const std::string& message)
{
    if (iceLogCat().isCriticalEnabled())
        qCCritical(iceLogCat, "Ice: %s", message.c_str());
}

std::string LoggerI::getPrefix() { return std::string(); }

std::shared_ptr<Ice::Logger> LoggerI::cloneWithPrefix(const std::string&) { return shared_from_this(); }

} // namespace Strovex
