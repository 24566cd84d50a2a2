#include "common/helpers/version.h"

#include "strovex/slice/node.h"

namespace Qsm {

const Strovex::VersionInfo& versionInfo()
{
    static const Strovex::VersionInfo info{QStringLiteral("4.6.3"), QString(), QStringLiteral("39fb1352ba")};
    return info;
}

VersionTexts versionTexts()
{
    const Strovex::VersionInfo& info = versionInfo();
    return {info.version, info.versionDescription, info.revision};
}

} // namespace Qsm
