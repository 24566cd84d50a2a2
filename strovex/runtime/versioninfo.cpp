#include "strovex/runtime/utils.h"

#include "strovex/slice/node.h" // declares VersionInfo

namespace Strovex {

namespace {

// Plain flag, still readable after static destruction has run.
bool versionRecordDestroyed = false;

struct VersionRecord
{
    VersionInfo info;
    ~VersionRecord() { versionRecordDestroyed = true; }
};

} // namespace

const VersionInfo* versionInfo()
{
    if (versionRecordDestroyed)
        return nullptr;
    static VersionRecord record{VersionInfo{QStringLiteral("3.4.0"), QString(), QStringLiteral("1dcf3e073c")}};
    return &record.info;
}

} // namespace Strovex
