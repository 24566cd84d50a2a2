#pragma once
// The platform's version record.

namespace Strovex {
struct VersionInfo;
}

namespace Qsm {

// The platform's version ("4.6.3"), an empty description and the source revision.
// Read-only; any thread; valid until the process ends.
const Strovex::VersionInfo& versionInfo();

} // namespace Qsm
